#pragma once
// TAccountModule: the data module of the table "account", the mail-server accounts of the system
// (SMTP accounts of the mailer, protocol "smtp"; POP3 accounts of the screening program, "pop").
// Titles are unique within a protocol. Made and freed by one user, used by one thread at a time.
//
// The table holds login passwords, so it alone is encrypted with the engine's table cipher. Its
// table password is a random key kept in the key file ("Vorn/account.key" in the user's
// configuration folder, 0600 in a 0700 folder), made together with the table. OpenTable hands the
// key to the table's engine session, so every reader of the module sees plain values; the table
// files never hold a password in the clear. Database errors are the engine's exceptions;
// look-ups report a missing row by returning false and change nothing.

#include "common/Records.h"
#include "dbengine/components/CellarTable.h"
#include "platform/Exceptions.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

// The key file of the account table is missing, damaged or does not fit the table. The table
// has not been touched; the message names the key file.
class EAccountKeyError : public Exception {
public:
    using Exception::Exception;
};

// The default key file: the configuration folder (GetConfigFolder) + "/Vorn/account.key"; empty
// when there is no configuration folder.
std::string AccountKeyPath();

// The POP options of an account row: new messages marked for retrieval, and which new messages
// are marked for deletion.
enum class TPopDeleteKind { None = 0, All = 1, Recognised = 2 };
struct TPopOptions {
    bool Retrieve = false;                            // account.pop_retrieve = 1
    TPopDeleteKind DeleteKind = TPopDeleteKind::None; // account.pop_delete_ord
};
// pop_delete_ord to the delete kind: 1 all, 2 recognised, anything else none.
TPopDeleteKind PopDeleteKind(int popDeleteOrd);

// One POP account in the list of the mailbox combo: title and id.
using TPopAccountList = std::vector<std::pair<std::string, int32_t>>;

class TAccountModule {
public:
    using TNotifyEvent = std::function<void(TAccountModule& sender)>;

    // The table with its persistent fields (the schema); nothing is opened. KeyFile :=
    // AccountKeyPath().
    TAccountModule();
    TAccountModule(const TAccountModule&) = delete;
    TAccountModule& operator=(const TAccountModule&) = delete;

    TCellarTable AccountTable;
    // Called by ForEachAccount for every row of the protocol.
    TNotifyEvent OnEachAccount;
    // The key file; may be pointed elsewhere before OpenTable (tests, a second configuration).
    std::string KeyFile;

    // Points the table at the tables folder, reads the key (making key file and table at first
    // use: a missing key file is made only while the table is missing too), adds the key to the
    // table's session, creates the table when missing (encrypted) and opens it unless doNotOpen.
    // EAccountKeyError naming the key file when the key file is missing while the table exists,
    // cannot be read, or holds a key that does not open the table; the table is left untouched.
    // The session's password question is not asked for this table (no dialog offers a key).
    void OpenTable(const std::string& folder, bool doNotOpen = false);
    void CloseTable();

    // Calls OnEachAccount (when set) for every row whose protocol equals protocol exactly, in
    // title order. No range is left behind, also on an exception.
    void ForEachAccount(const std::string& protocol);
    // False for a blank title or one the protocol has (exact key); else appends a row of that
    // protocol and title with TLS on (use_ssl 1) and no batching.
    bool AddAccount(const std::string& protocol, const std::string& title);
    // The same operation under the name the composer's and the screening dialogs use.
    bool AddSmtpAccount(const std::string& protocol, const std::string& title) {
        return AddAccount(protocol, title);
    }
    // False for a blank or taken new title or a missing old one; else renames the row.
    bool RenameAccount(const std::string& protocol, const std::string& oldTitle, const std::string& newTitle);
    bool DeleteAccount(const std::string& protocol, const std::string& title);

    // The current row's login part, and with it its SMTP part.
    void ReadLoginAccount(TLoginAccount& login);
    void ReadSmtpAccount(TLoginAccount& login, TSmtpAccount& smtp);
    // The "smtp" row of that title (exact); false when missing.
    bool FindSmtpAccount(const std::string& title, TLoginAccount& login, TSmtpAccount& smtp);
    // Into the current row, which must be in edit or insert state; id and protocol are kept.
    void WriteLoginAccount(const TLoginAccount& login);
    void WriteSmtpAccount(const TSmtpAccount& smtp);
    // Writes over the "smtp" row of the login's title; a default account clears the default flag
    // of every other "smtp" row, so at most one stays the default. "pop" rows are not touched.
    void SaveSmtpAccount(const TLoginAccount& login, const TSmtpAccount& smtp);

    // ---- POP accounts (protocol "pop") ----
    // The "pop" rows' titles with their ids, in server and then user order; true when there is
    // one. The table is opened for the call when it is closed (on the folder it was pointed at)
    // and closed again.
    bool ListPopAccounts(TPopAccountList& list);
    // The row of that id, opened and closed as ListPopAccounts; false when missing.
    bool ReadPopAccount(int32_t id, TLoginAccount& login, TPopOptions& options);
    // The current row's login part and its POP options.
    void ReadPopOptions(TLoginAccount& login, TPopOptions& options);
    // The "pop" row of that title (exact); false when missing.
    bool FindPopAccount(const std::string& title, TLoginAccount& login, TPopOptions& options);
    // Into the current row, which must be in edit or insert state.
    void WritePopOptions(const TPopOptions& options);
    // Writes over every "pop" row whose title equals the login's title (with case).
    void SavePopAccount(const TLoginAccount& login, const TPopOptions& options);

private:
    // Opens the table for one call when it is closed, and closes it again.
    class TOpenForCall;
    std::string AccountKey();
    void OpenWithKey(const std::string& key);
};

} // namespace vorn
