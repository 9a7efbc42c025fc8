#pragma once
// The mailbox page's side of the worker threads: the status texts of their reports, and the two
// display objects that start a retrieval or a send-deletes run, turn its synchronised reports
// into texts and tell the page when rows may be listed. They run on the GUI thread; the threads
// reach them only through the dispatcher.
//
// A display owns its thread object. At close, Abandon tells a running thread to stop and cancels
// its blocked network call; the owner shuts the dispatcher down first (so no report is waited
// for) and then Join waits for the thread, which ends within the network time-out.

#include "platform/os/SyncDispatcher.h"
#include "screening/PopMisc.h"
#include "screening/PopMod.h"
#include "screening/RemoteThread.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorn {

// ---- Texts ---------------------------------------------------------------------------------

// The retrieval's stages 0-5; nothing for another stage.
std::optional<std::string> RetrieveStageText(const TRemoteThread& thread);
// "Cleaning up <current>/<total>".
std::string CleaningUpText(int current, int total);
// The send-deletes run's stages 0-9 ("Batch n: " before 5, 6 and 7 after n > 0 finished
// connections); nothing for another stage.
std::optional<std::string> RequestStageText(const TRemoteThread& thread);
// "Processed <current> out of <total>".
std::string ProcessedText(int current, int total);
// The singular text for n = 1, else the format with n.
std::string CountText(int n, const std::string& singular, const std::string& format);
// The status at the end of a screening run: b bounces, s subscriptions, t rows.
std::string ScreenDoneText(int bounces, int subscriptions, int rows);
// The Catch column: empty without an address, "Bounce: " or "List: " and the address.
std::string CatchText(bool bounce, const std::string& address);
// What the popup "Analyze" found in one message: worded like the Catch column, else
// "No new subscriptions or bounces found.".
std::string AnalyzeFindingText(const TBounceSummary& bounce, const TSubscribeSummary& subscription);
// "yes" or "no".
inline std::string YesNoText(bool value) {
    return value ? "yes" : "no";
}
// The selection's status: "no sub items" without column texts, else "Count <n>: <last>".
std::string SelectionText(int columnTexts, const std::string& lastText);
// The reason a job ended by its exception; "" for none and for a cancel (the program closing).
std::string FailureText(const std::exception_ptr& failure);
// The end of a retrieval: "Done", with the skipped messages when there were any.
std::string RetrieveDoneText(int skipped, const std::string& reason);
// What a send-deletes run left on the server because its copy failed; "" when nothing.
std::string KeptOnServerText(int copyFailuresMarkedDelete);

// ---- Displays ------------------------------------------------------------------------------

class TPopDisplay {
public:
    explicit TPopDisplay(TSyncDispatcher& dispatcher) : FDispatcher(dispatcher) {}
    virtual ~TPopDisplay() = default;
    TPopDisplay(const TPopDisplay&) = delete;
    TPopDisplay& operator=(const TPopDisplay&) = delete;

    std::string StatusText;
    bool Busy = false;
    bool Done = true;
    // Shows a status text.
    std::function<void(const std::string&)> OnStatus;
    // The page's reaction to the display (rows to list, the run's end).
    std::function<void()> OnOwner;
    // A run that failed (connection, login, protocol): the reason, after the status shows it.
    std::function<void(const std::string&)> OnFailure;
    // The reason the last run failed; "" when it did not.
    std::string Failure;
    TPopDataRec Account;
    // Run on the worker before the job (time-outs, trusted certificates).
    std::function<void(TPop3Client&)> PrepareClient;

    // Stores the text and calls OnStatus.
    void SetStatus(const std::string& text);
    // At close: the running thread is told to stop and its network call cancelled.
    void Abandon();
    // Waits for the thread (after Abandon and the dispatcher's shutdown).
    void Join();

protected:
    // Waits for and frees the previous thread, then keeps the new one.
    void Keep(std::unique_ptr<TRemoteThread> thread);
    TRemoteThread* Thread() { return FThread.get(); }
    TSyncDispatcher& FDispatcher;

private:
    std::unique_ptr<TRemoteThread> FThread;
};

class TRetrieveDisplay : public TPopDisplay {
public:
    explicit TRetrieveDisplay(TSyncDispatcher& dispatcher);
    ~TRetrieveDisplay() override;

    bool StopRequested = false;
    // The highest message number that may be listed; -1 before the first report.
    int ListedPosition = -1;

    // Nothing while busy; else a retrieval of the account into the tables and cache folders
    // of the data root.
    void Start(const TPopDataRec& account);
    // The running retrieval stops at its next report.
    void Stop() { StopRequested = true; }

private:
    void StageText(TRemoteThread& thread);
    void Finished(TWorkerThread& thread);
    // Posts OnOwner (the rows reported so far are listed after the report returns).
    void PostOwner();
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

class TRequestsDisplay : public TPopDisplay {
public:
    using TPopDisplay::TPopDisplay;
    ~TRequestsDisplay() override;

    // Nothing while busy (an earlier run has not ended); else a send-deletes run.
    void Start(const TPopDataRec& account);
    // After a run: what it left on the server and why (KeptOnServerText).
    std::string Kept;
    // The running thread is told to terminate.
    void Stop();

private:
    void StageText(TRemoteThread& thread);
    void Finished(TWorkerThread& thread);
};

} // namespace vorn
