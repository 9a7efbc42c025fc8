#pragma once
// TSmtpModule: sends the e-mail of a mailing thread, the single e-mail typed in the composer or
// a list mailing in batches over the trail rows of a mailing session. Per trail row it merges
// the recipient's values, builds the MIME message, connects, sends, disconnects and records the
// outcome as a status class in the trail row; after a batch the session row is updated.
//
// The composer fills the module in the main thread before the mailing thread starts; from then
// on the module belongs to that thread, except Cancel (any thread) and the reads the main thread
// makes inside the thread's synchronised calls.
//
// The envelope sender is the message profile's return path when set, else the From address, so
// that bounces reach the mailbox the screening program reads.

#include "common/Records.h"
#include "common/SessionModule.h"
#include "mailengine/RigMod.h"
#include "platform/net/SmtpClient.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

// One recorded error of a batch or of the single e-mail.
struct TMailingError {
    TStatusClass StatusClass = scNotTried;
    int32_t Index = 0;      // trail position; 0 for the single e-mail
    int32_t ErrorNo = 0;    // socket error code, SMTP reply code, or 0
    std::string Message;    // the exception's message, trimmed
    std::string Recipients; // the To addresses of the message
};

class TMailingErrors {
public:
    void Add(TStatusClass statusClass, int32_t index, int32_t errorNo, const std::string& message,
             const std::string& recipients);
    void Clear() { items_.clear(); }
    int Count() const { return static_cast<int>(items_.size()); }
    const TMailingError& Items(int index) const { return items_.at(static_cast<std::size_t>(index)); }
    // None when empty.
    const TMailingError* Last() const { return items_.empty() ? nullptr : &items_.back(); }

private:
    std::vector<TMailingError> items_;
};

// Where the send of one e-mail stands; the numbers are those the failure reports know.
enum class TSendStage : uint8_t {
    None = 0,
    RowBegun = 1, // checking the next trail row
    Composing = 2,
    Connecting = 3,
    Sending = 4,
    Sent = 5,
};

// How one batch of a list mailing runs.
struct TBatchRun {
    int32_t SessionId = 0;
    int StartIndex = 0;                            // the trail position the batch begins at
    bool ListFileRows = false;                     // the rows carry list-file columns to merge
    bool Resend = false;                           // rows that failed for good are tried again
    const std::atomic<bool>* Terminated = nullptr; // the thread's "told to terminate" flag; none
};

// "X-Mailing-Id: " + the UTC date of when as YYYYMMDD + "-" + the session id in decimal.
std::string MailingIdHeader(int32_t sessionId, std::chrono::system_clock::time_point when);
// The same for now.
std::string MailingIdHeader(int32_t sessionId);

class TSmtpModule {
public:
    using TNotifyEvent = std::function<void(TSmtpModule& sender)>;

    TSmtpModule();
    TSmtpModule(const TSmtpModule&) = delete;
    TSmtpModule& operator=(const TSmtpModule&) = delete;

    // The SMTP client every send uses (time-outs and trusted certificates live on it).
    TSmtpClient& IdSMTP1() { return client_; }
    const TSmtpClient& IdSMTP1() const { return client_; }
    // The message every send uses.
    TMimeMessage& Message() { return rig_.Message(); }

    // ---- Set-up by the composer, before the thread starts.
    // The thread's session module (not owned).
    void SetModule(TSessionModule* module) { sessionModule_ = module; }
    // Folder against which relative image paths of the HTML body are resolved.
    void SetBaseFolder(const std::string& folder) { rig_.SetBaseFolder(folder); }
    // Copies the profile; the client gets server, user, password, the TLS setting, and the
    // port when above 0.
    void SetSmtpProfile(const TSmtpProfile& profile);
    void SetMessageProfile(const TNewsletterProfile& profile) { MessageProfile = profile; }
    // DraftDate and DraftCounter from the dated draft name; DraftCounter -1 for a name without
    // "-" (a malformed name raises EConvertError).
    void SetDraftName(const std::string& draftFileName);

    // ---- Used by the mailing threads.
    // TSessionModule::CreateSession with the code, DraftCounter, the lists, OutRec's subject and
    // DraftDate.
    bool CreateSession(int addressBookCode, const std::string& lists, int32_t& sessionId);
    // Sends OutRec to its To, Cc and Bcc lines. True when the server took it. A message that
    // cannot be composed records class 4 and raises; errors of connecting and sending are
    // recorded and raised as in the table of SendMessage (a reply error gives false).
    bool SendSingle();
    // One batch over the trail of the session. Exceptions that end the mailing leave after the
    // row was recorded and result filled (result.Stopped: the batch stopped before its size was
    // reached).
    void RunBatch(const TBatchRun& run, TBatchResult& result);
    // The session row after a batch (status class from Halted, Errors and Stage).
    bool UpdateSession(int32_t sessionId, const TBatchResult& result);
    // From the main thread: ends a blocking network wait of the client at once; every later
    // connect of this module fails too (the thread is ending).
    void Cancel() { client_.Cancel(); }

    // ---- Inner steps, open for the tests.
    // From, Reply-To, Sender, Organization, the mailer text and the extra header lines.
    void SetupHeaders(bool list);
    // Connects, sends the complete message and disconnects (in a list batch after a success
    // only once the row is written: the next row or the batch's end does); records the
    // outcome in Errors.
    // Class 4 (the message cannot be written or an address cannot go out): false, nothing
    // sent. Connect failures (class 6) and socket (8), other network (9) and other (10)
    // errors while sending are raised again; a reply error (7) gives false.
    bool SendMessage(int index);

    // ---- State (read by the thread and, inside synchronised calls, by the composer).
    TSendStage Stage = TSendStage::None;
    int32_t LastIndex = 0;
    int32_t NextIndex = 0;
    int32_t RowCount = 0;
    TEmailOutRec OutRec;
    TSmtpProfile SmtpProfile;
    TNewsletterProfile MessageProfile;
    TDateTime DraftDate = 0;
    int32_t DraftCounter = -1;
    bool IsDsv = false;
    bool Resend = false;
    int32_t ConsecutiveReplyErrors = 0;
    int32_t ReplyErrors = 0;
    TMailingErrors Errors;
    bool AllDone = false;
    bool Halted = false;
    TNotifyEvent OnProgress;
    TNotifyEvent OnReplyError;

private:
    TTrailRowOutcome SendRecipient(int position, TStatusClass rowClass, int count);
    void HandleRowFailed();
    void MergeFields(TEmailMerger& merger);
    void MergeBody(TEmailMerger& merger);
    void MergeBodyDsv(TDSVMerger& merger);
    bool SendToTrailRow(int position);
    void SetStage(TSendStage stage) { Stage = stage; }

    TSmtpClient client_;
    TSessionModule* sessionModule_ = nullptr;
    TRigModule rig_;
    std::unique_ptr<TEmailMerger> merger_;
    const std::atomic<bool>* terminated_ = nullptr;
    // In a list batch a sent message's connection stays open until its trail row is written,
    // so that a kill between the server's 250 and the QUIT does not send it again.
    bool quitAfterRecord_ = false;
};

} // namespace vorn
