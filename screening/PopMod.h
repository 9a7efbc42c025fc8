#pragma once
// TPopModule: the mirror of one POP3 mailbox, one row per message in the table "remote" and one
// cached file per downloaded message, and the three remote jobs (retrieval, send deletes and the
// screening loop). Each worker thread makes its own module on its own engine session; the GUI
// thread uses one on the main session for the list, the delete marks and the cache.
//
// Cache files and folders are made 0600/0700; a message is written beside its name and renamed
// into place when complete. Passwords are never logged.

#include "common/ScreenMod.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/components/CellarTable.h"
#include "platform/net/Pop3Client.h"
#include "platform/values/DateTime.h"
#include "screening/PopMisc.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn {

// One list row for the mailbox page.
struct TRemoteEmail {
    bool Retrieve = false;
    bool Delete = false;
    std::string From;
    std::string Subject; // the UID when the subject is empty
    int32_t OrderNo = 0;
    int64_t Size = 0;
    bool Bounce = false;
    std::string BouncedOrSubscriberAddress;
    TDateTime EmailDateTime = 0; // local time; 0 when the message had no usable Date
};

// The row handed to the screening of one message: TReceiveData (common/ScreenMod.h).
struct TBounceSummary {
    bool Found = false;
    std::string BouncedAddress;
};
// What a screened message asked for (the numbers are those the mailbox page stores).
enum class TRequestKind : int { None = 0, Subscribe = 1, Unsubscribe = 2 };

struct TSubscribeSummary {
    int32_t NewsletterId = 0;
    TRequestKind Kind = TRequestKind::None;
    int Filing = 0; // 0-6
    std::string SubscriberAddress;
    std::string SubscriberName;
};

// The cache folder of an account: base followed by the id with at least three digits.
std::string AccountCacheFolder(int32_t accountId, const std::string& base);
// True when the folder exists; else, when asked, makes it (0700, with parents) and reports
// whether it made it (created).
bool EnsureAccountCacheFolder(int32_t accountId, const std::string& base, bool create,
                              bool* created = nullptr);
// Removes the folder and everything below it (symbolic links removed, not followed); false for
// a missing folder or a failure.
bool DeleteFolderTree(const std::string& folder);
// A moment as the mirror stores a message's Date: in local time (the computer's offset then).
TDateTime LocalDateTime(std::chrono::system_clock::time_point when);
// An engine session without owner named "ThreadSession<n>", n counted process-wide under
// ThreadSessionLock. The caller frees it.
std::unique_ptr<TCellarSession> CreateThreadSession();

// The stages a retrieval reports (the numbers are those its page knows).
enum class TRetrieveStage : int {
    Connecting = 0,
    Connected = 1,
    Counted = 2,    // CountOnServer is known
    NewCounted = 3, // CountNew is known
    Downloading = 4,
    Disconnecting = 5,
};

// The stages the sending of delete marks and copy requests reports.
enum class TRequestStage : int {
    Counted = 0, // MarkedRetrieve and MarkedDelete are known
    Copying = 1,
    Copied = 2,
    CopyFailed = 3,
    Connecting = 4,
    Connected = 5,
    Deleting = 6,
    Deleted = 7,
    Disconnecting = 8,
    Disconnected = 9,
};

class TPopModule {
public:
    TPopModule();
    TPopModule(const TPopModule&) = delete;
    TPopModule& operator=(const TPopModule&) = delete;

    TCellarTable RemoteTable;
    // The POP3 client (time-outs and trusted certificates may be set on its connection).
    TPop3Client& Client() { return client_; }

    // The account (SetAccount).
    int32_t AccountId = 0;
    std::string CacheFolder;
    bool RetrieveByDefault = false, DeleteAll = false, DeleteRecognised = false;
    // Set by the owning thread; tested before each download and each delete.
    std::atomic<bool> Stop{false};

    // Retrieval report.
    TRetrieveStage RetrieveStage = TRetrieveStage::Connecting;
    int CurrentNumber = 0;
    int DownloadIndex = 0;
    bool Forced = false;
    int CountOnServer = -1;
    int CountNew = -1;
    // Messages of the last retrieval that the server refused or sent larger than it said; each
    // keeps its row (its subject says why) without a cached file, and the retrieval goes on.
    int SkippedCount = 0;
    std::string LastSkipReason;
    // Request report.
    TRequestStage RequestStage = TRequestStage::Counted;
    int CopiedCount = 0, DeletedCount = 0, CopyFailures = 0, CopyFailuresMarkedDelete = 0;
    int MarkedRetrieve = 0, MarkedDelete = 0;

    std::function<void(TPopModule&)> OnRetrieveStage;
    std::function<void(TPopModule&, int current, int total)> OnProgress;
    std::function<void(TPopModule&, TRequestStage stage)> OnRequestStage;
    std::function<void(TPopModule&, const std::string& uid, bool& success)> OnCopyMessage;
    std::function<void(TPopModule&, const std::string& file, const TReceiveData&, TBounceSummary&,
                       TSubscribeSummary&)>
        OnScreenMessage;

    // Gives the table the session's name (when one is passed) and the folder; creates it when
    // missing.
    void BindTables(TCellarSession* session, const std::string& tablesFolder);
    // Server, port (when above 0), user, password and TLS; the account's id, flags and cache
    // folder; the forced flag cleared.
    void SetAccount(const TPopDataRec& account, const std::string& cacheBase);
    // Opens the table, or cancels its range when it is open.
    void OpenRemoteTable();

    // Brings the mirror up to date with the server. Connection, login, protocol and engine
    // errors end the job by an exception after the closing stage (Disconnecting) was reported.
    void Retrieve();
    // Sends the delete marks (by UID) and answers the copy requests; only with OnRequestStage.
    void ApplyRequests();
    // Screens every row of the account; only with OnScreenMessage.
    void ScreenCachedMessages();
    // Calls back for every row of the account in number order (from or to 0 or less: all), or of
    // the numbers from..to.
    void EnumerateMessages(int from, int to,
                           const std::function<void(TPopModule&, const TRemoteEmail&)>& callback);
    bool ToggleDeleteMark(int32_t accountId, int32_t number);
    bool FindCachedFile(int32_t accountId, int32_t number, std::string& path);
    void ClearAccountRows(int32_t accountId);
    std::string CachedFileName(const std::string& uid) const;

    // Parts of the retrieval, public for the tests. With appendNew false a new message gets its
    // row when it is downloaded (one write for row and header; a message not downloaded leaves
    // no row, as a stopped retrieval wants).
    void SyncUidList(const std::vector<std::string>& lines, TUIDArray& download, bool appendNew = true);
    void IndexHeader(const std::string& uid, const std::string& file);
    // The same for the header block as text (lines ended by CR LF or LF).
    void IndexHeaderText(const std::string& uid, const std::string& head);

private:
    void RetrieveStageReport(TRetrieveStage stage, bool forced);
    void RequestStageReport(TRequestStage stage, bool forced);
    // The retrieval between connecting and the closing stage.
    void RetrieveFromServer();
    // Connects, deletes the marked messages the server still lists.
    void DeleteOnServer();
    void DownloadMessage(int number, const std::string& uid, std::uint64_t size);
    void SkipMessage(const std::string& uid, const std::string& reason);
    void AppendRow(const TUIDRec& rec);
    // Puts the row of uid into edit (or append) state; false when it has none.
    bool EditRow(const std::string& uid);
    void DeleteUndownloaded(const TUIDArray& download, std::size_t from);
    void CountRequests();
    void CopyMarkedMessages();
    void DeleteMarkedMessages();
    void SetAccountRange(TCellarTable& t);

    TPop3Client client_;
    std::string cacheBase_;
    std::unordered_map<std::string, TUIDRec> newRows_; // listed, new, row not yet written
    TDateTime utcArrival_ = 0;
};

} // namespace vorn
