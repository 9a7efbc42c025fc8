// The mailbox page's screening runs and the summary page of a cached message.

#include "screening/ScreenRun.h"

#include "common/SorvoFolder.h"
#include "screening/MsgMod.h"
#include "screening/ScreenThr.h"

namespace vorn {

// ---- TScreenRun -------------------------------------------------------------------------------

TScreenRun::TScreenRun(TSyncDispatcher& dispatcher) : FDispatcher(dispatcher) {}

// The thread's handlers capture this object, so the thread has to end before the members go.
// Abandon comes first because a bare Join would wait for the whole mailbox.
TScreenRun::~TScreenRun() {
    Abandon();
    Join();
}

void TScreenRun::Start(const TPopDataRec& account) {
    // A refused start is silent: OnDone is not called for it.
    if (FBusy) return;
    if (FThread) FThread->WaitFor(); // ended already: its end event has run
    FBusy = true;
    FThread = std::make_unique<TScreenThread>(FDispatcher);
    FThread->SetTablesFolder(TablesFolder);
    FThread->SetAccount(account, RemoteInFolder);
    FThread->OnProgress = [this](TRemoteThread&, int current, int total) {
        // The member is looked up at each report, so the owner may set or replace OnProgress while
        // a run is under way.
        if (OnProgress) OnProgress(current, total);
    };
    FThread->OnTerminate = [this](TWorkerThread& t) {
        // The cast holds because this handler is attached to nothing but the TScreenThread created
        // above.
        auto& thread = static_cast<TScreenThread&>(t);
        // Cleared before OnDone, so a handler that asks Busy already sees false.
        FBusy = false;
        if (OnDone)
            OnDone(thread.BounceCount, thread.SubscriptionCount, thread.RowTotal, thread.AlreadyRunning);
    };
    FThread->Start();
}

void TScreenRun::Abandon() {
    // The run stops after its current message.
    if (FThread && !FThread->Finished()) FThread->Terminate();
}

void TScreenRun::Join() {
    if (FThread) FThread->WaitFor();
}

bool TScreenRun::AnalyzeOne(const TPopDataRec& account, const std::string& file, TBounceSummary& bounce,
                            TSubscribeSummary& subscription) {
    TPlainDispatcher dispatcher; // its reports run at once, on this thread
    TScreenThreadCracker cracker(dispatcher);
    cracker.SetTablesFolder(TablesFolder);
    cracker.SetAccount(account, RemoteInFolder);
    const TMessageFindings found = cracker.Screen(file);
    bounce.Found = found.IsBounce();
    // A report can name several recipients; the popup shows the first. The test also keeps front()
    // off an empty list.
    bounce.BouncedAddress = found.IsBounce() ? found.Bounces.front().BouncedAddress : "";
    const TSubscriptionData& data = found.Subscription;
    // A bounce takes precedence: a message found to be both is shown as a bounce with request kind
    // None.
    subscription.Kind = !found.IsBounce() && found.IsSubscription
                            ? (data.Unsubscribe ? TRequestKind::Unsubscribe : TRequestKind::Subscribe)
                            : TRequestKind::None;
    subscription.SubscriberAddress = subscription.Kind != TRequestKind::None ? data.SubscriberAddress : "";
    return true;
}

// ---- TCachedEmailPage -----------------------------------------------------------------------

struct TCachedEmailPage::TMsg {
    TMsgModule Module;
};

void TCachedEmailPage::LoadFile(const std::string& fileName) {
    // A new module for each load, so nothing of the previously shown message can carry over into
    // the next page.
    FMsg = std::make_shared<TMsg>();
    FMsg->Module.LoadMessage(fileName);
}

void TCachedEmailPage::GetPage(std::string& html) const {
    // Before the first LoadFile there is no message, and the page is empty.
    html = FMsg ? FMsg->Module.SummaryPage() : std::string();
}

} // namespace vorn
