// The sending threads: the single e-mail and the list mailings with their list checks, session,
// trail, screening, batches, pauses, progress and resume.
#include "mailengine/MailingThreads.h"

#include <chrono>
#include <utility>

namespace vorn {

uint32_t TickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---- TMsgThread ---------------------------------------------------------------------------

TMsgThread::TMsgThread(TSyncDispatcher& dispatcher)
    : TWorkerThread(dispatcher), engineSession_(std::make_unique<TCellarSession>(this, "MailingThread")),
      sessionModule_(std::make_unique<TSessionModule>()), smtpModule_(std::make_unique<TSmtpModule>()) {
    // Sessions are never shared between threads: this thread's tables use its own.
    engineSession_->SetAutoSessionName(true);
    for (TCellarTable* t :
         {&sessionModule_->ProfileTable, &sessionModule_->SessionTable, &sessionModule_->TrailTable})
        t->SetSessionName(engineSession_->SessionName());
    smtpModule_->SetModule(sessionModule_.get());
    smtpModule_->OnProgress = [this](TSmtpModule&) { SyncProgress(); };
    smtpModule_->OnReplyError = [this](TSmtpModule&) { SyncError(); };
}

TMsgThread::~TMsgThread() {
    Terminate();
    WaitFor();
    smtpModule_.reset();
    sessionModule_.reset();
    engineSession_.reset();
}

void TMsgThread::SyncProgress() {
    const uint32_t now = TickCount();
    // The first e-mail of a run is always reported, also when a resumed run begins past row 0.
    if (progressReported_ && smtpModule_->NextIndex > 1 && now - lastProgress_ < 200) return;
    if (OnProgress) Synchronize([this] { OnProgress(*this); });
    progressReported_ = true;
    lastProgress_ = now;
}

void TMsgThread::SyncError() {
    Synchronize([this] {
        if (OnError) OnError(*this);
        if (smtpModule_->Halted && OnHalted) OnHalted(*this);
    });
}

// ---- TSendThread --------------------------------------------------------------------------

TSendThread::~TSendThread() {
    Terminate();
    WaitFor();
}

void TSendThread::Execute() {
    MarkProgressTime();
    SetState(5);
    SmtpModule().SendSingle();
    if (SmtpModule().AllDone) SetState(7);
}

// ---- Screening ----------------------------------------------------------------------------

bool TAbstractScreeningMediator::IsBlocked(const std::string&) {
    ++AddressesAsked;
    return false;
}

TScreenModuleMediator::TScreenModuleMediator(TCellarSession* session, std::string tablesFolder)
    : session_(session), tablesFolder_(std::move(tablesFolder)) {}

TScreenModuleMediator::~TScreenModuleMediator() {
    if (screen_) screen_->BouncedTable.Close();
}

TScreenModule& TScreenModuleMediator::EnsureModule() {
    if (!screen_) {
        auto screen = std::make_unique<TScreenModule>();
        screen->BindTables(session_, tablesFolder_);
        screen_ = std::move(screen);
    }
    return *screen_;
}

bool TScreenModuleMediator::IsBlocked(const std::string& address) {
    TAbstractScreeningMediator::IsBlocked(address);
    if (!EnsureModule().IsAddressDisabled(address)) return false;
    ++AddressesBlocked;
    return true;
}

// ---- TAbstractMailingThread ---------------------------------------------------------------

TAbstractMailingThread::TAbstractMailingThread(TSyncDispatcher& dispatcher) : TMsgThread(dispatcher) {
    vornTrail_.SetModule(&SessionModule());
    sorvoTrail_.SetModule(&SessionModule());
    wabTrail_.SetModule(&SessionModule());
}

TAbstractMailingThread::~TAbstractMailingThread() {
    Terminate();
    WaitFor();
}

bool TAbstractMailingThread::Prepare() {
    SetState(1);
    MarkProgressTime();
    return SmtpModule().DraftCounter != -1;
}

bool TAbstractMailingThread::NeedsTrail() {
    if (SessionId == 0) return true;
    // A run killed while building the trail left a session that may lack rows; nothing of it was
    // sent, so the trail is built again from the lists.
    if (!SessionModule().TrailUnstarted(SessionId)) return false;
    SessionModule().ClearTrail(SessionId);
    return true;
}

bool TAbstractMailingThread::CreateSession(int addressBookCode, const std::string& lists) {
    int32_t id = 0;
    if (!SmtpModule().CreateSession(addressBookCode, lists, id)) return false;
    SessionId = id;
    return true;
}

void TAbstractMailingThread::CollectMissingLists() {
    for (int32_t index : missingIndexes_) {
        MissingLists.push_back(Lists.at(static_cast<size_t>(index)).Name);
        if (index < FirstKindCount) ++MissingFirstKind;
    }
}

void TAbstractMailingThread::ScreenTrail() {
    if (!mediator_) return;
    SessionModule().ScreenTrail(
        SessionId, [this](const std::string& address) { return !mediator_->IsBlocked(address); });
}

void TAbstractMailingThread::SyncPause() {
    Synchronize([this] {
        if (OnPause) OnPause(*this);
    });
}

void TAbstractMailingThread::TerminateRequested() {
    // Taking the mutex orders this wake after a waiter's test of the flag.
    const TMutexGuard guard(pauseMutex_);
    pauseWake_.NotifyAll();
}

void TAbstractMailingThread::Pause(int32_t seconds) {
    if (seconds < 1) return;
    PauseMilliseconds = seconds * 1000;
    SyncPause();
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        const TMutexGuard guard(pauseMutex_);
        while (!Terminated() && pauseWake_.WaitUntil(pauseMutex_, deadline)) {
        }
    }
    PauseMilliseconds = 0;
    SyncPause();
}

void TAbstractMailingThread::SendBatches(bool dsv) {
    TSmtpModule& smtp = SmtpModule();
    SetState(5);
    int start = 0;
    for (;;) {
        bool stop = false;
        TBatchResult result;
        try {
            smtp.RunBatch(&TerminatedFlag(), SessionId, start, dsv, Resend, stop, result);
        } catch (...) {
            smtp.UpdateSession(SessionId, result);
            throw;
        }
        smtp.UpdateSession(SessionId, result);
        if (stop && Terminated()) {
            // Cancelled with rows left: the session is an interrupted one, which the draft moved
            // to the interrupted folder finds again for resume.
            SessionModule().SetSessionStage(SessionId, 1);
            return;
        }
        if (smtp.LastIndex < smtp.RowCount - 1) {
            start = smtp.LastIndex + 1;
            SetState(6);
            Pause(smtp.SmtpProfile.BatchInterval);
            SetState(5);
        } else {
            break;
        }
    }
    if (smtp.AllDone) SetState(7);
}

// ---- TSorvoMailingThread ------------------------------------------------------------------

TSorvoMailingThread::TSorvoMailingThread(TSyncDispatcher& dispatcher, TQuellModule& addressTables,
                                         std::string tablesFolder)
    : TAbstractMailingThread(dispatcher), tablesFolder_(std::move(tablesFolder)) {
    SorvoTrail().SetModule(&addressTables);
}

TSorvoMailingThread::~TSorvoMailingThread() {
    Terminate();
    WaitFor();
}

namespace {

// Opens the main window's address tables for one synchronised step and closes them afterwards.
class TAddressTablesOpen {
public:
    TAddressTablesOpen(TQuellModule& module, const std::string& folder) : module_(module) {
        module_.OpenAddressTables(folder);
    }
    ~TAddressTablesOpen() { module_.CloseTables(); }
    TAddressTablesOpen(const TAddressTablesOpen&) = delete;
    TAddressTablesOpen& operator=(const TAddressTablesOpen&) = delete;

private:
    TQuellModule& module_;
};

} // namespace

void TSorvoMailingThread::Execute() {
    if (!Prepare()) return;
    if (NeedsTrail()) {
        SetState(2);
        Lists = MailingListLines(SmtpModule().OutRec.List);
        if (Lists.empty()) return;
        FirstKindCount = static_cast<int32_t>(Lists.size());
        TQuellModule* tables = SorvoTrail().AddressModule();
        if (!tables) return;
        if (!Synchronize([&] {
                const TAddressTablesOpen open(*tables, tablesFolder_);
                ListsFound = SorvoTrail().FindLists(Lists, missingIndexes_);
            }))
            return;
        if (!ListsFound) {
            CollectMissingLists();
            return;
        }
        SetState(3);
        if (SessionId == 0 && !CreateSession(abSorvo, SmtpModule().OutRec.List)) return;
        SetState(4);
        if (!Synchronize([&] {
                const TAddressTablesOpen open(*tables, tablesFolder_);
                SorvoTrail().AddLists(SessionId, Lists);
            }))
            return;
        ScreenTrail();
    }
    SendBatches(false);
}

// ---- TImportMailingThread -----------------------------------------------------------------

TImportMailingThread::~TImportMailingThread() {
    Terminate();
    WaitFor();
}

int TImportMailingThread::CollectLists() {
    const TEmailOutRec& out = SmtpModule().OutRec;
    Lists = MailingListLines(out.List);
    FirstKindCount = static_cast<int32_t>(Lists.size());
    const TMailingLists files = MailingListLines(out.File);
    Lists.insert(Lists.end(), files.begin(), files.end());
    if (FirstKindCount > 0 && files.empty()) return abVorn;
    if (FirstKindCount == 0 && !files.empty()) return abDsv;
    if (FirstKindCount > 0) return abVornDsv;
    return abNone;
}

void TImportMailingThread::Execute() {
    if (!Prepare()) return;
    if (NeedsTrail()) {
        SetState(2);
        const int code = CollectLists();
        if (code == abNone) return;
        if (!VornTrail().FindMissingFiles(Lists, missingIndexes_)) {
            CollectMissingLists();
            return;
        }
        SetState(3);
        if (SessionId == 0 && !CreateSession(code, MailingListsText(Lists))) return;
        SetState(4);
        VornTrail().AddListFiles(SessionId, Lists);
        ScreenTrail();
    }
    SendBatches(true);
}

// ---- TWabMailingThread --------------------------------------------------------------------

TWabMailingThread::~TWabMailingThread() {
    Terminate();
    WaitFor();
}

TOutlookMailingThread::~TOutlookMailingThread() {
    Terminate();
    WaitFor();
}

void TWabMailingThread::CollectLists() {
    const TEmailOutRec& out = SmtpModule().OutRec;
    Lists = MailingListLines(out.List);
    FirstKindCount = static_cast<int32_t>(Lists.size());
    const TMailingLists folders = MailingListLines(out.Folder);
    Lists.insert(Lists.end(), folders.begin(), folders.end());
}

bool TWabMailingThread::CheckLists() {
    return WabTrail().FindLists(Lists, FirstKindCount, missingIndexes_);
}

void TWabMailingThread::BuildTrail() {
    WabTrail().AddLists(SessionId, Lists, FirstKindCount);
}

void TWabMailingThread::Execute() {
    MarkProgressTime();
    if (!Prepare()) return;
    if (NeedsTrail()) {
        SetState(2);
        CollectLists();
        if (Lists.empty()) return;
        if (!CheckLists()) {
            CollectMissingLists();
            return;
        }
        SetState(3);
        if (SessionId == 0 && !CreateSession(abWab, MailingListsText(Lists))) return;
        SetState(4);
        BuildTrail();
        ScreenTrail();
    }
    SendBatches(true);
}

} // namespace vorn
