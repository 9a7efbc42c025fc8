#pragma once
// TScreenModule: the data module of the report tables the screening program fills while it reads
// the mailbox: "report_bounce" (delivery-status bounces), "report_subscribe" (subscribe and
// unsubscribe requests) and "report_reject" (rejections). The mailer and the address book ask it
// only whether an address is disabled: its latest bounce row says so. The screening program
// records bounces and requests through it (with a copy of each recorded message in the data
// root's log folders), files requests into list files and reads the rows back for its pages.
// Made and freed by one user and used by one thread at a time; database errors are the engine's
// exceptions.

#include "common/SessionModule.h"
#include "dbengine/components/CellarTable.h"
#include "platform/values/DateTime.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vorn {

class TCellarSession;

// The mirror row of a screened message: its UID and when it first came into the mirror (UTC).
struct TReceiveData {
    std::string Uid;
    TDateTime UtcDateIn = 0;
    TDateTime UtcTimeIn = 0;
};

// The facts of one bounce as report_bounce stores them.
struct TBounceData {
    TDateTime EmailDate = 0; // the message's Date in local time (as the mirror stores it); 0 none
    TDateTime EmailTime = 0;
    std::string To;     // the bounce's To list as text
    std::string Report; // the delivery-status text; not empty for every bounce
    std::string BouncedAddress;
    std::string StatusCode;
    bool BouncedAddressInReport = false;
    bool MsgAttached = false;
    bool PossibleOriginalAttached = false;
    std::string MailingIdDate; // the eight digits of X-Mailing-Id
    int32_t MailingIdNumber = 0;
    bool Delayed = false;        // the report still tries: never disables the address
    bool UnknownAddress = false; // a permanent failure worded as an unknown or unroutable address
};

// One subscribe or unsubscribe request as report_subscribe stores it.
struct TSubscriptionData {
    int32_t NewsletterId = 0; // 0 when no single profile matched
    std::string NewsletterTitle;
    bool Unsubscribe = false;
    std::string FirstName, LastName, FullName;
    std::string SubscriberAddress;
    TDateTime EmailDate = 0;
    TDateTime EmailTime = 0;
    std::string To, From, Subject;
};

// A bounce row handed to the page: id, score_no, the disable and advice flags.
struct TScoreRecord {
    int32_t Id = 0;
    int32_t ScoreNo = 0;
    bool Disabled = false;
    bool Advice = false;
};

// A report_reject row.
struct TRejectData {
    TDateTime SendDate = 0, SendTime = 0;
    std::string Report, RejectAddress, StatusCode;
};

// Filing results of a request (report_subscribe.filing_result_ord, remote.subscription_filed_ord).
enum TFilingResult : int {
    frNone = 0,               // not filed: no request, or no valid subscriber address
    frNoAddressBook = 1,      // "No address book": no list file named, or no single profile matched
    frInvalidBook = 2,        // "Invalid address book ": the list file does not exist
    frSubscribed = 3,         // "Subscribed"
    frIgnoredSubscribe = 4,   // "Ignored redundant subscribe": the address has a line already
    frUnsubscribed = 5,       // "Unsubscribed": its line commented out
    frIgnoredUnsubscribe = 6, // "Ignored redundant unsubscribe": no line; a commented row appended
};
// The page's text of a filing result; "" for 0 and any value outside 1-6.
std::string FilingResultText(int result);
// 1-6 kept, anything else 0.
int FilingResultCode(int result);

// True for a status code of exactly 5 characters whose first is "5" and third "1" ("5.1.x"), but
// for "5.1.7" and "5.1.8" (the sender's address refused).
bool IsAddressingFailure(const std::string& statusCode);
// folder + "/" + the id formatted "%.9d" (its first nine digits when longer) in three groups of
// three joined by "-" + ".eml" (id 417: "000-000-417.eml"). With create a missing folder is made
// (0700, with parents); false only when that fails.
bool LogCopyFileName(const std::string& folder, int32_t id, bool create, std::string& fileName);
// LogCopyFileName in DeliveryErrorFolder / SubscriberEmailFolder of the data root, with create.
bool DeliveryErrorCopyName(int32_t id, std::string& fileName);
bool SubscriberEmailCopyName(int32_t id, std::string& fileName);
// Copies the file (mode 0600, replacing one of that name); false, nothing raised, on failure.
bool CopyLogFile(const std::string& source, const std::string& target);

class TScreenModule {
public:
    // The three tables with their persistent fields (the schemas); nothing is opened.
    TScreenModule();
    TScreenModule(const TScreenModule&) = delete;
    TScreenModule& operator=(const TScreenModule&) = delete;

    TCellarTable BouncedTable;
    TCellarTable SubscribeTable;
    TCellarTable RejectTable;

    // Binds the three tables to the session by its name (none keeps the default session), points
    // them at the tables folder and creates the missing ones (EnsureTableExists). Opens nothing.
    void BindTables(TCellarSession* session, const std::string& folder);
    // Opens report_bounce when it is closed (OpenSharedTable: a damaged table is repaired).
    void OpenBounces();
    // True when the address's latest bounce row (latest first-seen date and time; the address
    // matched whole, without regard to case) has score_disable_ord 1; false for an address longer
    // than the column, which no row holds. The range on the address stays set; the next call
    // replaces it.
    bool IsAddressDisabled(const std::string& address);

    // ---- The screening program's writers and readers
    // The account of the rows written from now on (and its cache folder).
    void SetAccount(int32_t accountId, const std::string& cacheFolder);
    int32_t AccountId() const { return accountId_; }
    // Writes the report_bounce row of (bounced address, UID), the address whole (never cut)
    // and matched without regard to case. A new row gets score_no = the address's rows + 1, the
    // first-seen date and time of receive, the session data, and a copy of file in the delivery
    // error log (a failed copy is ignored). An existing row keeps its score_no, session data and
    // its disable and advice marks (the user may have switched them); every other field is
    // written anew. A new row gets score_disable_ord and score_advice_ord 1 for a failure (not a
    // delay) that is an addressing failure or names an unknown address, else 0. Then the address's row of the
    // latest first receipt carries score_recent_entry 1 and the row before it loses it. Engine errors reach
    // the caller.
    // False, nothing written, for an address its column cannot hold whole; a status code its
    // column cannot hold (a table another program held narrow) is written empty, never cut.
    bool RecordBounce(const std::string& file, const TReceiveData& receive, const TSessionData& session,
                      const TBounceData& bounce);
    // Writes the report_subscribe row of (subscriber address, UID); a new row gets the first-seen
    // date and time and a copy of file in the subscriber log. False, nothing written, for a
    // subscriber address its column cannot hold whole. The To, From and subject texts are cut to
    // their columns as the report page shows them.
    bool RecordSubscription(const std::string& file, const TReceiveData& receive, int filingResult,
                            const TSubscriptionData& data);
    // True when the request of message uid from the address was recorded already (a run before
    // this one filed it): filingResult := its stored result. False for an address longer than
    // the column.
    bool FindRecordedFiling(const std::string& subscriberAddress, const std::string& uid, int& filingResult);
    // Files the request into the list file of listName (a list name under the data root's
    // "Address/Delimited" folder): frNone for an invalid subscriber address, frNoAddressBook for
    // an empty list name, frInvalidBook for a missing file, else the result of subscribing or
    // unsubscribing. The file is replaced (same mode) only when it changed; a file that cannot be
    // read raises EFOpenError, one that cannot be written EFCreateError, the old list kept.
    int FileSubscription(const std::string& listName, const TSubscriptionData& data);

    using TBounceCallback = std::function<void(const TScoreRecord&, const TSessionData&, const TBounceData&)>;
    using TSubscriptionCallback = std::function<void(const TSubscriptionData&, int filingResult)>;
    using TRejectCallback = std::function<void(const TScoreRecord&, const TSessionData&, const TRejectData&)>;
    // The latest bounce row of every address (score_recent_entry 1), in order of first receipt.
    void EnumerateLastBounces(const TBounceCallback& callback);
    // Flips score_disable_ord of the row (1 when it was below 1, else 0); false when missing.
    bool ToggleBounceDisable(int32_t id);
    // Every report_subscribe row in id order, the filing result 0 outside 0-6.
    void EnumerateSubscriptions(const TSubscriptionCallback& callback);
    // The latest report_reject row of every address.
    void EnumerateLastRejects(const TRejectCallback& callback);
    void OpenSubscriptions();
    void OpenRejects();

private:
    int32_t accountId_ = 0;
    std::string cacheFolder_;
};

} // namespace vorn
