#pragma once
// TSessionModule: the data module of the tables "profile" (message profiles), "mailing_session"
// (one row per mailing) and "mailing_trail" (one row per distinct recipient of a mailing). Made
// and freed by one owner and used by one thread at a time; several modules share the table files
// through the engine's locks. Database errors are the engine's exceptions and reach the caller;
// operations that look a row up report a missing row by returning false and change nothing.

#include "common/Records.h"
#include "common/SorvoFolder.h"
#include "dbengine/components/CellarTable.h"

#include <exception>
#include <functional>
#include <string>

namespace vorn {

// The outcome of one batch of a mailing as the session row records it.
struct TBatchResult {
    int32_t LastIndex = -1;  // last trail index reached
    int32_t TrailSize = 0;   // trail rows of the session
    int32_t ReplyErrors = 0; // reply errors of this batch
    bool Continued = false;  // the batch began at a start index above 0 (not recorded)
    bool Halted = false;
    bool HadErrors = false;
    bool Stopped = false; // the batch ended before its size was reached (not recorded)
};

// What the row step of ForEachTrailRow asks for its row.
struct TTrailRowOutcome {
    bool Record = false; // write the outcome into the row (a row not recorded fills no batch)
    TStatusClass StatusClass = scNotTried;
    int32_t ErrorNo = 0;
    std::string ErrorText;
    bool Stop = false;         // the batch ends after this row
    std::exception_ptr Raised; // raised again once the outcome is recorded
};

// The last mailing sent to an address: session id (0 none) and the names it was sent with.
struct TSessionData {
    int32_t SessionId = 0;
    std::string FirstName, LastName;
};

// Where a session stands (mailing_session.send_stage; the numbers are stored).
enum class TSessionStage : int {
    Interrupted = 1, // cancelled with rows left: found again for resume
    InProgress = 2,
    Completed = 3,
    BouncesChecked = 4, // completed and checked for immediate bounces
};

// The stage of the sessions whose drafts lie in that folder: interrupted, sending and sent hold
// those of stage Interrupted, InProgress and Completed; false for any other folder.
bool DraftFolderStage(TDraftFolderKind folderKind, TSessionStage& stage);

// Address-book codes of CreateSession and the text stored in mailing_session.address_book.
inline constexpr int abNone = 0, abSorvo = 1, abVorn = 2, abDsv = 3, abVornDsv = 4, abWab = 5, abOutlook = 6;
// "", "sorvo", "vorn", "dsv", "vorn+dsv", "wab", "outlook"; any other code "".
std::string AddressBookCodeText(int code);

class TSessionModule {
public:
    // The row step of ForEachTrailRow: (position, the row's status class, the number of rows) ->
    // what to record.
    using TTrailRowStep = std::function<TTrailRowOutcome(int position, TStatusClass rowClass, int count)>;
    using TNotifyEvent = std::function<void(TSessionModule& sender)>;
    // Address -> keep the row.
    using TKeepTest = std::function<bool(const std::string& address)>;

    // The three tables with their persistent fields (the schemas); nothing is opened.
    TSessionModule();
    TSessionModule(const TSessionModule&) = delete;
    TSessionModule& operator=(const TSessionModule&) = delete;

    TCellarTable ProfileTable;
    TCellarTable SessionTable;
    TCellarTable TrailTable;
    // Called by ForEachProfile for every profile row.
    TNotifyEvent OnEachProfile;

    // ---- Opening: each points its table(s) at the tables folder, creates what is missing
    // (EnsureTableExists) and opens (OpenSharedTable).
    void OpenProfiles(const std::string& folder);
    void OpenTrail(const std::string& folder);
    void OpenTables(const std::string& folder);
    void CloseTables();

    // ---- Profiles
    // The current profile row into the record.
    void ReadProfile(TNewsletterProfile& profile);
    // The record into the current row, which must be in edit or insert state; the id is kept.
    // An address its column would cut raises EAddressTooLong (CellarUtils.h) before the other
    // fields are written.
    void WriteProfile(const TNewsletterProfile& profile);
    // Calls OnEachProfile for every row in title order (nothing when it is not set).
    void ForEachProfile();
    // False for a blank title or one that exists (exact key); else appends a row of that title.
    bool AddProfile(const std::string& title);
    // False for a blank new title, an existing new title or a missing old one.
    bool RenameProfile(const std::string& oldTitle, const std::string& newTitle);
    bool DeleteProfile(const std::string& title);
    // Writes the profile into the row of its title; when it is the default, every other row
    // loses its default flag, so at most one profile is the default.
    void SaveProfile(const TNewsletterProfile& profile);
    bool FindProfile(const std::string& title, TNewsletterProfile& profile);
    // The current profile row accepts automated registrations: reg_automated 1 and a subscribe
    // or unsubscribe address that is not blank.
    bool HasSubscribeInfo();
    // The current row's from_address (after OpenProfiles: the lowest id); false and "" when
    // there is no profile.
    bool GetFirstFromAddress(std::string& address);

    // ---- Sessions
    // The current session row's report date and time become the UTC date and time now.
    void StampReportTime();
    // Appends a session "in progress"; id becomes its id.
    bool CreateSession(int addressBookCode, int32_t draftCounter, int32_t& id,
                       const std::string& mailingLists, const std::string& subject, TDateTime draftDate);
    // Records a batch in session id (looked up on the current index); false when missing.
    bool UpdateSession(int32_t id, TStatusClass statusClass, const TBatchResult& batch);
    // One more resume of session id: report_retry_count becomes the resumes so far (the -1 of a
    // new session counts as none); false when the row is missing.
    bool CountRetry(int32_t id);
    // send_stage of session id; false when missing.
    bool SetSessionStage(int32_t id, TSessionStage stage);
    // Date and counter of the dated draft name into session id; false, nothing written, when the
    // row is missing or the name holds no "-" (a malformed one raises ParseDatedFileName's
    // conversion error). The row is looked up, never taken from the cursor's position: after a
    // mailing that failed early the current row may be another mailing's.
    // A draft in the interrupted, sending or sent folder also sets the stage of that folder
    // (DraftFolderStage), so FindSessionByDraft finds the session where its draft lies.
    bool SetSessionDraft(int32_t id, const std::string& draftFileName);
    // send_stage of session id; false when the row is missing.
    bool SessionStage(int32_t id, TSessionStage& stage);
    // The session of a draft in the interrupted, sending or sent folder (stage Interrupted,
    // InProgress, Completed).
    bool FindSessionByDraft(const std::string& draftPath, int32_t& id);
    // True when session id exists, no batch has been recorded in it (report_trail_size -1) and
    // none of its trail rows was tried (a row that failed while the trail was built was not): its trail may
    // be incomplete (a run ended while building it) and nothing of it was recorded as sent.
    bool TrailUnstarted(int32_t id);
    // Deletes all trail rows of the session.
    void ClearTrail(int32_t id);
    // How many trail rows of the session record a failure (status class 2-10), over all its
    // batches and runs. No range is left behind.
    int32_t TrailErrorCount(int32_t id);
    // Deletes the session row and all its trail rows.
    bool DeleteSession(int32_t id);
    // The subject of mailing_session id (primary key); false when the row is missing.
    bool SessionSubject(int32_t id, std::string& subject);
    // The display_title of profile id (primary key); false when the row is missing.
    bool ProfileTitle(int32_t id, std::string& title);

    // ---- Trail (primary index: session_id;address, without regard to case)
    // A new row, or one more list overlap for an address the session has already. An address
    // longer than the trail's column is never sent: its row keeps the part that fits, status class
    // scTrailRelatedError and an error text that names the whole address.
    void AddTrailRecipient(int32_t sessionId, const TTrailRecipient& recipient, int32_t addressId);
    void AddTrailRecipientCsv(int32_t sessionId, const TTrailRecipient& recipient, const std::string& csv);
    // The last sent row (sent 1) of the address (any case) by index ndxSentAddresses: its
    // session id with the names it was sent with; session 0 and empty names when there is none
    // (also for an address longer than the column, which no row holds whole).
    // The trail must be open; no range is left behind.
    TSessionData FindTrailRecipient(const std::string& address);
    // Deletes the session's rows whose address the test does not keep; rows that failed while the
    // trail was built are kept without asking.
    void ScreenTrail(int32_t sessionId, const TKeepTest& keep);
    // Hands the session's rows from startIndex on to the step until batchSize rows were
    // recorded (below 1: all) or the step stops; true when the step stopped. What the step asks
    // for is recorded before its Raised exception continues; a step that throws itself records
    // nothing. No range is left behind.
    bool ForEachTrailRow(int32_t sessionId, int startIndex, int batchSize, const TTrailRowStep& step,
                         const TNotifyEvent& onFailedRow);

private:
    void AddTrail(int32_t sessionId, const TTrailRecipient& recipient, int32_t addressId,
                  const std::string* csv);
};

} // namespace vorn
