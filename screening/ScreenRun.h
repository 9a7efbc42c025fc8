#pragma once
// The mailbox page's screening of an account: a screening thread run in the background over the
// account's cached messages (bounces and subscription requests recorded), the popup analysis of
// one message on the calling thread (nothing recorded), and the summary page of a cached message
// for the preview (TCachedEmailPage).

#include "platform/os/SyncDispatcher.h"
#include "screening/PopMisc.h"
#include "screening/PopMod.h"

#include <functional>
#include <memory>
#include <string>

namespace vorn {

class TScreenThread;

class TScreenRun {
public:
    explicit TScreenRun(TSyncDispatcher& dispatcher);
    // Stops a running thread after its current message and waits for it.
    ~TScreenRun();
    TScreenRun(const TScreenRun&) = delete;
    TScreenRun& operator=(const TScreenRun&) = delete;

    // Progress: current and total; the end: bounce count, subscription count, the account's row
    // total (0 when there were none), and whether another run over the account (another process)
    // was under way so that this one did nothing. Both on the dispatcher's owner thread.
    std::function<void(int current, int total)> OnProgress;
    std::function<void(int bounces, int subscriptions, int rows, bool alreadyRunning)> OnDone;

    bool Busy() const { return FBusy; }
    // Nothing while busy; else screens the account's cached messages in a thread of its own.
    void Start(const TPopDataRec& account);
    // At close: the thread stops after its current message; Join waits for it.
    void Abandon();
    void Join();

    // Screens one cached file on the calling thread with a session of its own; nothing is
    // written. Raises when the file cannot be read.
    static bool AnalyzeOne(const TPopDataRec& account, const std::string& file, TBounceSummary& bounce,
                           TSubscribeSummary& subscription);

private:
    TSyncDispatcher& FDispatcher;
    std::unique_ptr<TScreenThread> FThread;
    bool FBusy = false;
};

// The summary page of a cached message (every text from the message escaped).
class TCachedEmailPage {
public:
    explicit TCachedEmailPage(TPopModule& mailbox) : FMailbox(mailbox) {}
    // Loads and analyses the file; raises when it cannot be read.
    void LoadFile(const std::string& fileName);
    void GetPage(std::string& html) const;

private:
    struct TMsg;
    TPopModule& FMailbox;
    std::shared_ptr<TMsg> FMsg;
};

} // namespace vorn
