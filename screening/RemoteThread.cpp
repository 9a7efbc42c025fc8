// The retrieval and send-deletes threads of the mailbox mirror.

#include "screening/RemoteThread.h"

#include "common/ScreenMod.h"
#include "common/SorvoFolder.h"
#include "platform/os/ScopeGuards.h"

namespace vorn {

namespace {
// Runs the two mailbox jobs on worker threads, each with its own engine session and module.
// Execute passes RunJob a set-up step and the job; RunJob builds session and module, publishes the
// POP3 client for CancelNetwork and clears it again at the end. Module stage events come back
// through OnModuleStage, which passes on the stop request, copies the counts into the thread and
// reports them by Synchronize. Unforced reports are limited by this interval, while the mutex
// guards the client pointer and the cancel flag shared with the other thread.
constexpr std::chrono::milliseconds kReportInterval{300};
} // namespace

TRemoteThread::~TRemoteThread() {
    // Execute uses this object's members: stop and wait before they go.
    if (!Finished()) {
        Terminate();
        WaitFor();
    }
}
// The base destructor would wait too late: by then this class's part, with its Execute, is already
// destroyed.
TRetrieveThread::~TRetrieveThread() {
    if (!Finished()) {
        Terminate();
        WaitFor();
    }
}
TRequestThread::~TRequestThread() {
    if (!Finished()) {
        Terminate();
        WaitFor();
    }
}

// Call before the thread starts: the worker reads these members without a lock.
void TRemoteThread::SetAccount(const TPopDataRec& account, const std::string& cacheBase) {
    account_ = account;
    cacheBase_ = cacheBase;
    EnsureAccountCacheFolder(account.Id, cacheBase, true);
}

void TRemoteThread::RunJob(const std::function<void(TPopModule&)>& setUp,
                           const std::function<void(TPopModule&)>& job) {
    lastReport_ = std::chrono::steady_clock::now();
    // The session outlives the module whose table uses it.
    std::unique_ptr<TCellarSession> session = CreateThreadSession();
    TPopModule module;
    setUp(module);
    module.OnProgress = [this](TPopModule& m, int current, int total) { ReportProgress(m, current, total); };
    module.BindTables(session.get(), tablesFolder_);
    module.SetAccount(account_, cacheBase_);
    // Runs after SetAccount, so its settings come on top of the account's, and before the client
    // can be cancelled from outside.
    if (PrepareClient) PrepareClient(module.Client());
    {
        const std::lock_guard<std::mutex> lock(clientMutex_);
        client_ = &module.Client();
        // A cancel may arrive before the client exists. CancelNetwork then only leaves its flag,
        // which is honoured here; the mutex ensures that one side sees the other.
        if (cancelled_) client_->Cancel();
    }
    // Declared after the module, so it runs before the module is destroyed, also when the job
    // throws. CancelNetwork then finds null instead of a dead client, and the table closes while
    // its session still exists.
    const TScopeExit close([this, &module] {
        {
            const std::lock_guard<std::mutex> lock(clientMutex_);
            client_ = nullptr;
        }
        module.RemoteTable.Close();
    });
    job(module);
}

void TRemoteThread::CancelNetwork() {
    const std::lock_guard<std::mutex> lock(clientMutex_);
    cancelled_ = true;
    if (client_) client_->Cancel();
}

bool TRemoteThread::ReportDue(bool forced) const {
    // An unforced report 120 ms after the last one is dropped, one after 300 ms passes.
    return forced || std::chrono::steady_clock::now() - lastReport_ >= kReportInterval;
}

void TRemoteThread::Report() {
    Synchronize([this] {
        if (OnStage) OnStage(*this);
    });
    // Taken after the handler has run, so a slow handler still leaves the worker a full interval
    // before the next unforced report.
    lastReport_ = std::chrono::steady_clock::now();
}

void TRemoteThread::ReportProgress(TPopModule&, int current, int total) {
    // Progress is never forced and shares its clock with the stage reports, so any step, even the
    // last, may go unshown.
    if (!OnProgress || !ReportDue(false)) return;
    ProgressCurrent = current;
    ProgressTotal = total;
    Synchronize([this] { OnProgress(*this, ProgressCurrent, ProgressTotal); });
    lastReport_ = std::chrono::steady_clock::now();
}

void TRetrieveThread::Execute() {
    RunJob([this](TPopModule& m) { m.OnRetrieveStage = [this](TPopModule& mm) { OnModuleStage(mm); }; },
           [this](TPopModule& m) {
               // The counts are the owner's also when the job fails.
               const TScopeExit copy([this, &m] {
                   // Stage reports can be dropped, so the final counts are copied here. The skip
                   // count and reason reach the owner only this way.
                   CountOnServer = m.CountOnServer;
                   CountNew = m.CountNew;
                   SkippedCount = m.SkippedCount;
                   SkipReason = m.LastSkipReason;
               });
               m.Retrieve();
           });
}

void TRetrieveThread::OnModuleStage(TPopModule& module) {
    // Comes before both returns, so a stop request gets through even when no report is due.
    if (Terminated()) module.Stop = true;
    if (!OnStage) return;
    if (!ReportDue(module.Forced)) return;
    Stage = static_cast<int>(module.RetrieveStage);
    Forced = module.Forced;
    CurrentNumber = module.CurrentNumber;
    DownloadIndex = module.DownloadIndex;
    CountOnServer = module.CountOnServer;
    CountNew = module.CountNew;
    Report();
}

void TRequestThread::Execute() {
    FinishedConnections = 0;
    RunJob(
        [this](TPopModule& m) {
            m.OnRequestStage = [this](TPopModule& mm, TRequestStage stage) { OnModuleStage(mm, stage); };
            // A message marked Retrieve is kept before the server may delete it: its cached
            // copy goes to the account's folder under "In/Body/". One that was never
            // downloaded cannot be kept, so it stays on the server.
            m.OnCopyMessage = [](TPopModule& mm, const std::string& uid, bool& success) {
                // Success is claimed only once the copy is made. For account 7 the target is
                // BodyInFolder followed by "007/", the UID and ".eml".
                success = false;
                if (!EnsureAccountCacheFolder(mm.AccountId, BodyInFolder, true)) return;
                success = CopyLogFile(mm.CachedFileName(uid),
                                      AccountCacheFolder(mm.AccountId, BodyInFolder) + "/" + uid + ".eml");
            };
        },
        [this](TPopModule& m) {
            // The counts are the owner's also when the job fails.
            const TScopeExit copy([this, &m] {
                MarkedRetrieve = m.MarkedRetrieve;
                MarkedDelete = m.MarkedDelete;
                CopiedCount = m.CopiedCount;
                DeletedCount = m.DeletedCount;
                CopyFailures = m.CopyFailures;
                CopyFailuresMarkedDelete = m.CopyFailuresMarkedDelete;
            });
            m.ApplyRequests();
        });
}

void TRequestThread::OnModuleStage(TPopModule& module, TRequestStage stage) {
    module.Stop = Terminated();
    if (!OnStage) return;
    // Counted before the time limit is tested, so a dropped report does not upset the batch number
    // shown for the next connection.
    if (stage == TRequestStage::Disconnected) ++FinishedConnections;
    if (!ReportDue(module.Forced)) return;
    Stage = static_cast<int>(stage);
    Forced = module.Forced;
    CurrentNumber = module.CurrentNumber;
    CopiedCount = module.CopiedCount;
    DeletedCount = module.DeletedCount;
    CopyFailures = module.CopyFailures;
    CopyFailuresMarkedDelete = module.CopyFailuresMarkedDelete;
    MarkedRetrieve = module.MarkedRetrieve;
    MarkedDelete = module.MarkedDelete;
    Report();
}

} // namespace vorn
