// Status texts and the retrieval and send-deletes displays of the mailbox page.

#include "screening/PopView.h"

#include "common/SorvoFolder.h"

#include <cstdio>

namespace vorn {

namespace {

// Turns the numbers a worker thread reports into status texts, and runs the retrieval and
// send-deletes threads for the mailbox page. A display's Start copies the account, hooks its
// handlers to a new thread, hands the thread to Keep and starts it. Stage reports then pass
// through StageText to SetStatus, and the end event reaches Finished, which sets the final text,
// calls OnOwner and only then clears Busy. The thread's callbacks capture the display, so each
// display's destructor stops and joins its thread first.
template <typename... TArgs> std::string Format(const char* format, TArgs... args) {
    char buffer[256];
    // snprintf cuts the text at 255 characters plus the terminator. Texts of unknown length, such
    // as reasons and addresses, are therefore appended outside this function.
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

} // namespace

std::optional<std::string> RetrieveStageText(const TRemoteThread& t) {
    // Stage travels as a plain int, so a number outside the enumeration ends in the default case
    // and yields no text.
    switch (static_cast<TRetrieveStage>(t.Stage)) {
    case TRetrieveStage::Connecting:
        return "Connecting...";
    case TRetrieveStage::Connected:
        return "Connected";
    case TRetrieveStage::Counted:
        return Format("Found %d emails on server", t.CountOnServer);
    case TRetrieveStage::NewCounted:
        return Format("Found %d -new- emails on server", t.CountNew);
    case TRetrieveStage::Downloading:
        return Format("Downloading email #%d out of %d emails", t.DownloadIndex, t.CountNew);
    case TRetrieveStage::Disconnecting:
        return "Disconnecting...";
    default:
        return std::nullopt;
    }
}

std::string CleaningUpText(int current, int total) {
    return "Cleaning up " + std::to_string(current) + "/" + std::to_string(total);
}

std::optional<std::string> RequestStageText(const TRemoteThread& t) {
    // Marked messages whose copy failed are not deleted, so they leave the total: 5 marked with 2
    // failed copies shows "Deleting email 1/3".
    const int deletable = t.MarkedDelete - t.CopyFailuresMarkedDelete;
    std::string text;
    switch (static_cast<TRequestStage>(t.Stage)) {
    case TRequestStage::Counted:
        return Format("Retrieve %d, delete %d", t.MarkedRetrieve, t.MarkedDelete);
    case TRequestStage::Copying:
        return Format("Copying email #%d (%d|%d)", t.CurrentNumber, t.CopiedCount, t.MarkedDelete);
    case TRequestStage::Copied:
        return Format("Copied email #%d (%d|%d)", t.CurrentNumber, t.CopiedCount, t.MarkedDelete);
    case TRequestStage::CopyFailed:
        return Format("Failure copying email #%d", t.CurrentNumber);
    case TRequestStage::Connecting:
        return "Connecting...";
    case TRequestStage::Connected:
        text = "Connected";
        break;
    case TRequestStage::Deleting:
        text = Format("Deleting email %d/%d (#%d)", t.DeletedCount, deletable, t.CurrentNumber);
        break;
    case TRequestStage::Deleted:
        text = Format("Deleted email %d/%d (#%d)", t.DeletedCount, deletable, t.CurrentNumber);
        break;
    case TRequestStage::Disconnecting:
        return "Disconnecting...";
    case TRequestStage::Disconnected:
        return "Disconnected";
    default:
        return std::nullopt;
    }
    // Only the stages that break out of the switch get here; the others have returned without a
    // prefix. One finished connection means the second is running, so 1 gives "Batch 2: ".
    if (t.FinishedConnections > 0) text = Format("Batch %d: ", t.FinishedConnections + 1) + text;
    return text;
}

std::string ProcessedText(int current, int total) {
    return Format("Processed %d out of %d", current, total);
}

// The format must hold exactly one %d, as n is the only argument passed.
std::string CountText(int n, const std::string& singular, const std::string& format) {
    return n == 1 ? singular : Format(format.c_str(), n);
}

std::string ScreenDoneText(int b, int s, int t) {
    if (t == 0) return "No emails.";
    std::string text = t == 1 ? "Processed one email. " : Format("Processed %d emails. ", t);
    // The four cases keep the sentence whole when one count is zero. With b = 1, s = 2, t = 3 the
    // result is "Processed 3 emails. Found 2 subscriptions, one bounce report."
    if (b == 0 && s == 0)
        text += "No new subscriptions or bounces found.";
    else if (s == 0)
        text += CountText(b, "Found one bounce report.", "Found %d bounce reports.");
    else if (b > 0)
        text += CountText(s, "Found one subscription, ", "Found %d subscriptions, ") +
                CountText(b, "one bounce report.", "%d bounce reports.");
    else
        text += CountText(s, "Found one subscription email.", "Found %d subscription emails.");
    return text;
}

std::string CatchText(bool bounce, const std::string& address) {
    if (address.empty()) return "";
    return (bounce ? "Bounce: " : "List: ") + address;
}

std::string AnalyzeFindingText(const TBounceSummary& bounce, const TSubscribeSummary& subscription) {
    // A bounce takes precedence: when one was found, the subscription is not looked at.
    if (bounce.Found) return CatchText(true, bounce.BouncedAddress);
    if (subscription.Kind != TRequestKind::None) {
        std::string text = CatchText(false, subscription.SubscriberAddress);
        // A request without an address falls through to the general text below.
        if (!text.empty()) return text;
    }
    return "No new subscriptions or bounces found.";
}

std::string SelectionText(int columnTexts, const std::string& lastText) {
    if (columnTexts == 0) return "no sub items";
    // lastText is joined on after formatting, so percent signs in it are harmless and its length
    // is not limited by the buffer.
    return Format("Count %d: ", columnTexts) + lastText;
}

std::string FailureText(const std::exception_ptr& failure) {
    if (!failure) return {};
    try {
        // Rethrowing is the way to get at the exception's type and text. ESocketError has to be
        // caught before the general handler, or its cancel code could not be told from a real
        // failure.
        std::rethrow_exception(failure);
    } catch (const ESocketError& e) {
        if (e.Code() == kSocketCancelled) return {};
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

std::string RetrieveDoneText(int skipped, const std::string& reason) {
    if (skipped <= 0) return "Done";
    // Three skipped messages give "Done. 3 emails were not downloaded, the last: " and the reason;
    // only the last reason is kept, hence the wording.
    return CountText(skipped, "Done. One email was not downloaded: ",
                     "Done. %d emails were not downloaded, the last: ") +
           reason;
}

std::string KeptOnServerText(int kept) {
    if (kept <= 0) return {};
    return CountText(kept, "One email marked for deletion was kept on the server: ",
                     "%d emails marked for deletion were kept on the server: ") +
           "marked Retrieve, it could not be copied (it was not downloaded; press Update first).";
}

// ---- TPopDisplay --------------------------------------------------------------------------

void TPopDisplay::SetStatus(const std::string& text) {
    StatusText = text;
    if (OnStatus) OnStatus(text);
}

void TPopDisplay::Abandon() {
    if (!FThread || FThread->Finished()) return;
    // The stop flag is set before the network call is broken off, so the job finds it set when the
    // call returns.
    FThread->Terminate();
    FThread->CancelNetwork();
}

void TPopDisplay::Join() {
    if (FThread) FThread->WaitFor();
}

void TPopDisplay::Keep(std::unique_ptr<TRemoteThread> thread) {
    // Replacing the pointer destroys the old thread object, so that thread must have ended
    // completely.
    if (FThread) FThread->WaitFor(); // ended already: its end event has run
    FThread = std::move(thread);
}

// ---- TRetrieveDisplay ---------------------------------------------------------------------

TRetrieveDisplay::TRetrieveDisplay(TSyncDispatcher& dispatcher) : TPopDisplay(dispatcher) {}

TRetrieveDisplay::~TRetrieveDisplay() {
    *FAlive = false;
    Abandon();
    Join();
}

void TRetrieveDisplay::Start(const TPopDataRec& account) {
    // Busy stays true until Finished has listed the last rows, so a Start from within OnOwner does
    // nothing.
    if (Busy) return;
    StopRequested = false;
    Busy = true;
    Account = account;
    // Starts below zero so that even a first report with number 0 counts as an advance in
    // StageText.
    ListedPosition = -1;
    Done = false;
    auto thread = std::make_unique<TRetrieveThread>(FDispatcher);
    thread->SetTablesFolder(TablesFolder);
    thread->SetAccount(account, RemoteInFolder);
    thread->PrepareClient = PrepareClient;
    thread->OnStage = [this](TRemoteThread& t) { StageText(t); };
    thread->OnProgress = [this](TRemoteThread&, int current, int total) {
        SetStatus(CleaningUpText(current, total));
    };
    thread->OnTerminate = [this](TWorkerThread& t) { Finished(t); };
    // Keep takes the ownership, so a plain pointer is held to start the thread. The display owns
    // it before it runs, and all handlers are set by then.
    TRemoteThread* started = thread.get();
    Keep(std::move(thread));
    started->Start();
}

void TRetrieveDisplay::StageText(TRemoteThread& thread) {
    std::optional<std::string> text = RetrieveStageText(thread);
    if (!text) return;
    SetStatus(*text);
    // Reports can repeat a number, for instance when only the stage changes. With 4 listed, a
    // report of 7 posts one listing and a second report of 7 posts none.
    if (thread.CurrentNumber > ListedPosition) {
        ListedPosition = thread.CurrentNumber;
        PostOwner();
    }
    // Stop only sets the flag; it takes effect here, with the next report that gets through the
    // thread's 300 ms limit and has a text.
    if (StopRequested) thread.Terminate();
}

void TRetrieveDisplay::PostOwner() {
    std::weak_ptr<bool> alive = FAlive;
    FDispatcher.Queue([this, alive] {
        // The queued call may run after the display is gone. The weak pointer has then expired,
        // and it is tested before any member is touched.
        if (alive.lock() && OnOwner) OnOwner();
    });
}

void TRetrieveDisplay::Finished(TWorkerThread& thread) {
    auto& t = static_cast<TRemoteThread&>(thread);
    // An empty Failure stands for success or a cancel; both show the normal end text and skip
    // OnFailure.
    Failure = FailureText(t.FatalException());
    SetStatus(Failure.empty() ? RetrieveDoneText(t.SkippedCount, t.SkipReason) : "Update failed: " + Failure);
    // The run is over, so every number up to the server's count may be listed, including those
    // whose reports were held back by the time limit.
    ListedPosition = t.CountOnServer;
    Done = true;
    if (OnOwner) OnOwner(); // the last rows are listed before the display leaves the busy state
    Busy = false;
    if (!Failure.empty() && OnFailure) OnFailure(Failure);
}

// ---- TRequestsDisplay ---------------------------------------------------------------------

TRequestsDisplay::~TRequestsDisplay() {
    // Done here and not left to the base class, because the handlers use members of this class
    // that are gone once the base destructor runs.
    Abandon();
    Join();
}

void TRequestsDisplay::Start(const TPopDataRec& account) {
    // A second run is refused while one is going, since Keep would otherwise block the GUI thread
    // until that run ended.
    if (Busy) return;
    Busy = true;
    Account = account;
    Done = false;
    auto thread = std::make_unique<TRequestThread>(FDispatcher);
    thread->SetTablesFolder(TablesFolder);
    thread->SetAccount(account, RemoteInFolder);
    thread->PrepareClient = PrepareClient;
    thread->OnStage = [this](TRemoteThread& t) { StageText(t); };
    thread->OnTerminate = [this](TWorkerThread& t) { Finished(t); };
    TRemoteThread* started = thread.get();
    Keep(std::move(thread));
    started->Start();
}

void TRequestsDisplay::Stop() {
    // Terminates at once instead of waiting for a report. The network call is not cancelled, so
    // the job stops at its next check.
    if (Busy && Thread()) Thread()->Terminate();
}

void TRequestsDisplay::StageText(TRemoteThread& thread) {
    // A stage without a text leaves the previous status standing.
    if (std::optional<std::string> text = RequestStageText(thread)) SetStatus(*text);
}

void TRequestsDisplay::Finished(TWorkerThread& thread) {
    auto& t = static_cast<TRemoteThread&>(thread);
    Failure = FailureText(t.FatalException());
    // Set before OnOwner so the page can read it there. It is filled for a failed run too, as the
    // counts are copied even then.
    Kept = KeptOnServerText(t.CopyFailuresMarkedDelete);
    SetStatus(Failure.empty() ? "Done" : "Send Deletes failed: " + Failure);
    Done = true;
    if (OnOwner) OnOwner();
    Busy = false;
    if (!Failure.empty() && OnFailure) OnFailure(Failure);
}

} // namespace vorn
