// The account module: the mail-server accounts in the encrypted table "account", whose table
// password is a random key in the user's configuration folder.

#include "common/AccountMod.h"

#include "common/AccountModColumns.h"
#include "common/CellarUtils.h"
#include "common/StrUtil.h"
#include "dbengine/base/EngineErrors.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/DataCursor.h"
#include "platform/db/Fields.h"
#include "platform/os/KeyFiles.h"
#include "platform/os/UserFolders.h"
#include "platform/text/Charset.h"

namespace vorn {
namespace {

// The engine counts a table password up to 15 bytes.
constexpr size_t AccountKeyLength = 15;

// Starts with a semicolon because callers append it to a finished message.
std::string KeyAdvice() {
    return "; put back the key file the account table was made with";
}

} // namespace

// An empty result means there is no configuration folder. Joining the parts anyway would point at
// "/Vorn" in the root directory; AccountKey turns the empty path into an EAccountKeyError instead.
std::string AccountKeyPath() {
    const std::string config = GetConfigFolder();
    return config.empty() ? std::string() : config + "/Vorn/account.key";
}

// Sets the key path, the table name and the column definitions but opens nothing; the folder
// arrives with OpenTable, which creates the table from these definitions if it does not exist.
TAccountModule::TAccountModule() : KeyFile(AccountKeyPath()) {
    TCellarTable& t = AccountTable;
    t.SetTableName("account");
    AddTableField(t, cols::account::Id, TFieldType::ftAutoInc);
    AddTableField(t, cols::account::Protocol, TFieldType::ftString, 4);
    AddTableField(t, cols::account::Port, TFieldType::ftSmallint);
    AddTableField(t, cols::account::Server, TFieldType::ftString, 50);
    AddTableField(t, cols::account::User, TFieldType::ftString, 40);
    AddTableField(t, cols::account::Password, TFieldType::ftString, 40);
    AddTableField(t, cols::account::UseSsl, TFieldType::ftSmallint);
    AddTableField(t, cols::account::DisplayTitle, TFieldType::ftString, 50);
    AddTableField(t, cols::account::PopRetrieve, TFieldType::ftSmallint);
    AddTableField(t, cols::account::PopDeleteOrd, TFieldType::ftSmallint);
    AddTableField(t, cols::account::SendDefaultTitle, TFieldType::ftSmallint);
    AddTableField(t, cols::account::SendBatchMax, TFieldType::ftInteger);
    AddTableField(t, cols::account::SendBatchInterval, TFieldType::ftInteger);
    AddTableField(t, cols::account::SendFromAddress, TFieldType::ftString, AddressFieldSize);
}

// ---- Opening ----

std::string TAccountModule::AccountKey() {
    if (TrimText(KeyFile).empty())
        throw EAccountKeyError("No configuration folder for the key file of the account table");
    // Returns true with a usable key and false only for a missing file. A damaged or unreadable
    // file throws, so it cannot lead to a new key that would not fit the existing table.
    auto read = [this](std::string& key) {
        switch (ReadKeyFile(KeyFile, key)) {
        case TKeyFileState::Read:
            // A key of 1 to 15 bytes is accepted. A longer one is refused because the engine would
            // not count the bytes past the fifteenth.
            if (key.empty() || key.size() > AccountKeyLength)
                throw EAccountKeyError("The key file \"" + KeyFile + "\" is damaged" + KeyAdvice());
            return true;
        case TKeyFileState::Unreadable:
            throw EAccountKeyError("The key file \"" + KeyFile + "\" cannot be read");
        case TKeyFileState::Missing:
            break;
        }
        return false;
    };
    std::string key;
    if (read(key)) return key;
    // A new key only for a new table: an existing table needs the key it was made with. Another
    // program may have made both since the read above, so the file is looked at once more.
    if (AccountTable.Exists()) {
        if (read(key)) return key;
        throw EAccountKeyError("The key file \"" + KeyFile + "\" is missing" + KeyAdvice());
    }
    // Reached only when the file and the table are both missing. The key used from here on is the
    // one CreateKeyFile returns, not the random text passed in.
    return CreateKeyFile(KeyFile, RandomKeyText(AccountKeyLength));
}

// Opens the table and translates one engine error, insufficient table rights, into an
// EAccountKeyError that names the key file. Other engine errors pass through unchanged, so a
// locked or broken table is not reported as a wrong key.
void TAccountModule::OpenWithKey(const std::string& key) {
    TCellarSession& session = GetSession(AccountTable.SessionName());
    // The account table's key comes from the key file only, never from a dialog.
    const TNoPasswordQuestion noQuestion(session);
    try {
        OpenSharedTable(AccountTable, key);
    } catch (const ECellarEngineError& e) {
        if (e.ErrorCode != CELLAR_NOTSUFFTABLERIGHTS) throw;
        throw EAccountKeyError("The key in \"" + KeyFile + "\" does not open the account table" +
                               KeyAdvice());
    }
}

// Fetches the key, registers it with the session, makes sure the table exists and then opens it.
// With doNotOpen the table is created if needed but left closed. Errors about the key come before
// any table is created.
void TAccountModule::OpenTable(const std::string& folder, bool doNotOpen) {
    AccountTable.SetDatabaseName(folder);
    if (TrimText(folder).empty()) {
        // Nothing to create; the open raises the engine's error.
        if (!doNotOpen) AccountTable.Open();
        return;
    }
    const std::string key = AccountKey();
    TCellarSession& session = GetSession(AccountTable.SessionName());
    // The session is opened first because the password list checked next belongs to its engine
    // session.
    session.Open();
    // OpenTable can run many times in one session, as TOpenForCall does; the check keeps the same
    // password from being added again.
    if (!session.EngineSession()->PasswordExists(key)) session.AddPassword(key);
    EnsureTableExists(AccountTable, key);
    if (doNotOpen) return;
    OpenWithKey(key);
    // Both conditions are needed: an unencrypted table that already holds rows is left as it is,
    // because deleting it would lose the accounts.
    if (!AccountTable.Handle()->IsEncrypted() && AccountTable.IsEmpty()) {
        // A creation cut short between making the table and encrypting it: make it again.
        AccountTable.Close();
        // The table has to be closed before it can be deleted, and afterwards it is created and
        // opened again with the same key.
        AccountTable.DeleteTable();
        EnsureTableExists(AccountTable, key);
        OpenWithKey(key);
    }
}

void TAccountModule::CloseTable() {
    AccountTable.Close();
}

// ---- Rows ----

void TAccountModule::ForEachAccount(const std::string& protocol) {
    // Without a handler there is nothing to report, so index and range stay untouched.
    if (!OnEachAccount) return;
    TCellarTable& t = AccountTable;
    t.SetIndexName("ndxProtTitle");
    // Only the first field of the index is given, so the range covers all titles of one protocol,
    // in title order.
    t.SetRange({Variant(protocol)}, {Variant(protocol)});
    const TRangeGuard guard(t);
    // The exact comparison has the last word, whatever the index's own text comparison lets into
    // the range. The handler gets the module with the cursor on the account's row, so it can call
    // ReadLoginAccount and the like, but it must leave the cursor and index in place for the loop
    // to go on.
    for (t.First(); !t.Eof(); t.Next())
        if (t.FieldByName(cols::account::Protocol).AsString() == protocol) OnEachAccount(*this);
}

// Adds a row with protocol, title and starting values. Returns false for a blank title or when the
// pair of protocol and title is already there. Server, user and password are not set here;
// SaveSmtpAccount or SavePopAccount fills them in later, finding the row by its title.
bool TAccountModule::AddAccount(const std::string& protocol, const std::string& title) {
    if (TrimText(title).empty()) return false;
    TCellarTable& t = AccountTable;
    t.SetIndexName("ndxProtTitle");
    if (t.FindKey({Variant(protocol), Variant(title)})) return false;
    t.Append();
    t.FieldByName(cols::account::UseSsl).SetAsInteger(1); // TLS on for a new account
    t.FieldByName(cols::account::Protocol).SetAsString(protocol);
    t.FieldByName(cols::account::DisplayTitle).SetAsString(title);
    t.FieldByName(cols::account::SendBatchMax).SetAsInteger(0);
    t.FieldByName(cols::account::SendBatchInterval).SetAsInteger(0);
    t.Post();
    return true;
}

// Changes only the title. Returns false for a blank new title, one already in use within the
// protocol, or an old title that is not found. Renaming an account to its present title also
// returns false, since the first lookup finds the account itself.
bool TAccountModule::RenameAccount(const std::string& protocol, const std::string& oldTitle,
                                   const std::string& newTitle) {
    if (TrimText(newTitle).empty()) return false;
    TCellarTable& t = AccountTable;
    t.SetIndexName("ndxProtTitle");
    // The order matters: the lookup of the old title comes last so that it leaves the cursor on
    // the row that Edit changes.
    if (t.FindKey({Variant(protocol), Variant(newTitle)}) ||
        !t.FindKey({Variant(protocol), Variant(oldTitle)}))
        return false;
    t.Edit();
    t.FieldByName(cols::account::DisplayTitle).SetAsString(newTitle);
    t.Post();
    return true;
}

// The successful FindKey places the cursor on the row that Delete removes; without a match nothing
// is touched.
bool TAccountModule::DeleteAccount(const std::string& protocol, const std::string& title) {
    AccountTable.SetIndexName("ndxProtTitle");
    if (!AccountTable.FindKey({Variant(protocol), Variant(title)})) return false;
    AccountTable.Delete();
    return true;
}

// Reads from the row the cursor stands on and does no positioning, so the caller must have found
// or reached the account first. The port passes through PortOfColumn because the column is a
// Smallint; WriteLoginAccount uses PortToColumn for the way back.
void TAccountModule::ReadLoginAccount(TLoginAccount& login) {
    TCellarTable& t = AccountTable;
    login.DisplayTitle = t.FieldByName(cols::account::DisplayTitle).AsString();
    login.Id = t.FieldByName(cols::account::Id).AsInteger();
    login.Port = PortOfColumn(t.FieldByName(cols::account::Port).AsInteger());
    login.Server = t.FieldByName(cols::account::Server).AsString();
    login.User = t.FieldByName(cols::account::User).AsString();
    login.Password = t.FieldByName(cols::account::Password).AsString();
    login.UseSsl = t.FieldByName(cols::account::UseSsl).AsInteger() > 0;
}

void TAccountModule::ReadSmtpAccount(TLoginAccount& login, TSmtpAccount& smtp) {
    ReadLoginAccount(login);
    TCellarTable& t = AccountTable;
    smtp.IsDefault = t.FieldByName(cols::account::SendDefaultTitle).AsInteger() > 0;
    smtp.SendFromAddress = t.FieldByName(cols::account::SendFromAddress).AsString();
    smtp.BatchMax = t.FieldByName(cols::account::SendBatchMax).AsInteger();
    smtp.BatchInterval = t.FieldByName(cols::account::SendBatchInterval).AsInteger();
}

// Needs the table to be open already. When no account has the title, login and smtp keep their
// former contents.
bool TAccountModule::FindSmtpAccount(const std::string& title, TLoginAccount& login, TSmtpAccount& smtp) {
    AccountTable.SetIndexName("ndxProtTitle");
    if (!AccountTable.FindKey({Variant("smtp"), Variant(title)})) return false;
    ReadSmtpAccount(login, smtp);
    return true;
}

// Sets fields of the current row, so it has to run between Edit and Post, as in the two Save
// methods. Id and Protocol are not written: the row keeps its own, whatever login.Id holds.
void TAccountModule::WriteLoginAccount(const TLoginAccount& login) {
    TCellarTable& t = AccountTable;
    t.FieldByName(cols::account::DisplayTitle).SetAsString(login.DisplayTitle);
    t.FieldByName(cols::account::Port).SetAsInteger(PortToColumn(login.Port));
    t.FieldByName(cols::account::Server).SetAsString(login.Server);
    t.FieldByName(cols::account::User).SetAsString(login.User);
    t.FieldByName(cols::account::Password).SetAsString(login.Password);
    t.FieldByName(cols::account::UseSsl).SetAsInteger(login.UseSsl ? 1 : 0);
}

void TAccountModule::WriteSmtpAccount(const TSmtpAccount& smtp) {
    TCellarTable& t = AccountTable;
    t.FieldByName(cols::account::SendDefaultTitle).SetAsInteger(smtp.IsDefault ? 1 : 0);
    // The sender goes through SetAddressField, unlike the plain text columns, which are set
    // directly.
    SetAddressField(t, cols::account::SendFromAddress, smtp.SendFromAddress);
    t.FieldByName(cols::account::SendBatchMax).SetAsInteger(smtp.BatchMax);
    t.FieldByName(cols::account::SendBatchInterval).SetAsInteger(smtp.BatchInterval);
}

// Walks through the SMTP accounts once, writing the one with the login's title and, if it is to be
// the default, clearing the flag on the others. With A as default, saving B as default sets A to 0
// and B to 1 in the same pass. A title that matches no row adds none.
void TAccountModule::SaveSmtpAccount(const TLoginAccount& login, const TSmtpAccount& smtp) {
    TCellarTable& t = AccountTable;
    t.SetIndexName("ndxProtTitle");
    for (t.First(); !t.Eof(); t.Next()) {
        if (t.FieldByName(cols::account::Protocol).AsString() != "smtp") continue;
        if (t.FieldByName(cols::account::DisplayTitle).AsString() == login.DisplayTitle) {
            // The title written is equal to the one already there, so the row keeps its place in
            // the title index and the loop neither skips nor repeats rows.
            t.Edit();
            WriteLoginAccount(login);
            WriteSmtpAccount(smtp);
            t.Post();
        } else if (smtp.IsDefault && t.FieldByName(cols::account::SendDefaultTitle).AsInteger() == 1) {
            t.Edit();
            t.FieldByName(cols::account::SendDefaultTitle).SetAsInteger(0);
            t.Post();
        }
    }
}

// ---- POP accounts ----

TPopDeleteKind PopDeleteKind(int popDeleteOrd) {
    // Numbers other than 1 and 2 become None, so an unexpected column value does not select a
    // deleting option. WritePopOptions stores the enumerator's own number, so All and Recognised
    // must keep the values 1 and 2 for a saved choice to read back unchanged.
    switch (popDeleteOrd) {
    case 1:
        return TPopDeleteKind::All;
    case 2:
        return TPopDeleteKind::Recognised;
    default:
        return TPopDeleteKind::None;
    }
}

// Lets a method work whether or not the table is open: it opens a closed table for the length of
// the call and closes it on every way out, while a table the caller had open stays open.
class TAccountModule::TOpenForCall {
public:
    // The state is noted before OpenTable runs, since afterwards the table would be active in
    // either case. The folder is the one the table was last given; if it is blank, OpenTable lets
    // the engine raise its error.
    explicit TOpenForCall(TAccountModule& m) : m_(m), opened_(!m.AccountTable.Active()) {
        if (opened_) m.OpenTable(m.AccountTable.DatabaseName());
    }
    ~TOpenForCall() {
        if (opened_) m_.CloseTable();
    }
    // A copy would close the table a second time, possibly while the original is still using it.
    TOpenForCall(const TOpenForCall&) = delete;
    TOpenForCall& operator=(const TOpenForCall&) = delete;

private:
    TAccountModule& m_;
    bool opened_;
};

// Fills the list with title and id pairs in the order of the server and user index, and returns
// false when there are none. The id is what ReadPopAccount takes.
bool TAccountModule::ListPopAccounts(TPopAccountList& list) {
    list.clear();
    const TOpenForCall open(*this);
    TCellarTable& t = AccountTable;
    t.SetIndexName("ndxProtServerUser");
    t.SetRange({Variant("pop")}, {Variant("pop")});
    // Declared after open, so it is destroyed first, while the table is still open.
    const TRangeGuard guard(t);
    for (t.First(); !t.Eof(); t.Next())
        if (t.FieldByName(cols::account::Protocol).AsString() == "pop")
            list.emplace_back(t.FieldByName(cols::account::DisplayTitle).AsString(),
                              t.FieldByName(cols::account::Id).AsInteger());
    return !list.empty();
}

bool TAccountModule::ReadPopAccount(int32_t id, TLoginAccount& login, TPopOptions& options) {
    const TOpenForCall open(*this);
    TCellarTable& t = AccountTable;
    // The lookup is by id, so the title or server index left by an earlier call has to be replaced
    // first.
    t.SetIndexName("");
    if (!t.FindKey({Variant(id)})) return false;
    ReadPopOptions(login, options);
    return true;
}

// Works on the current row like ReadLoginAccount; ReadPopAccount and FindPopAccount both position
// the cursor before calling it.
void TAccountModule::ReadPopOptions(TLoginAccount& login, TPopOptions& options) {
    ReadLoginAccount(login);
    TCellarTable& t = AccountTable;
    options.Retrieve = t.FieldByName(cols::account::PopRetrieve).AsInteger() == 1;
    options.DeleteKind = PopDeleteKind(t.FieldByName(cols::account::PopDeleteOrd).AsInteger());
}

// Unlike ReadPopAccount this does not open the table itself, so the caller must have it open. On
// false both output parameters are unchanged.
bool TAccountModule::FindPopAccount(const std::string& title, TLoginAccount& login, TPopOptions& options) {
    AccountTable.SetIndexName("ndxProtTitle");
    if (!AccountTable.FindKey({Variant("pop"), Variant(title)})) return false;
    ReadPopOptions(login, options);
    return true;
}

// Counterpart of ReadPopOptions; the row must be in edit mode and the caller posts it.
void TAccountModule::WritePopOptions(const TPopOptions& options) {
    TCellarTable& t = AccountTable;
    t.FieldByName(cols::account::PopRetrieve).SetAsInteger(options.Retrieve ? 1 : 0);
    t.FieldByName(cols::account::PopDeleteOrd).SetAsInteger(static_cast<int>(options.DeleteKind));
}

// Rewrites the POP account whose title equals the login's exactly; if there is none, nothing is
// written. To change a title, RenameAccount has to run first, because the title is what finds the
// row here.
void TAccountModule::SavePopAccount(const TLoginAccount& login, const TPopOptions& options) {
    TCellarTable& t = AccountTable;
    t.SetIndexName("ndxProtTitle");
    t.SetRange({Variant("pop")}, {Variant("pop")});
    const TRangeGuard guard(t);
    for (t.First(); !t.Eof(); t.Next()) {
        if (t.FieldByName(cols::account::Protocol).AsString() != "pop" ||
            t.FieldByName(cols::account::DisplayTitle).AsString() != login.DisplayTitle)
            continue;
        t.Edit();
        WriteLoginAccount(login);
        WritePopOptions(options);
        t.Post();
    }
}

} // namespace vorn
