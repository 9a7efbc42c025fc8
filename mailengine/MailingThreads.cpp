// The sending threads: the single e-mail and the list mailings with their list checks, session,
// trail, screening, batches, pauses, progress and resume.
#include "mailengine/MailingThreads.h"

#include "platform/os/ScopeGuards.h"

#include <chrono>
#include <utility>

namespace vorn {

// Runs mailings on worker threads, from the list checks to the last batch, and reports to the main
// thread through Synchronize. TAbstractMailingThread::Execute fixes the order of the steps, and
// the subclasses supply those that depend on the kind of list; a single e-mail takes the short
// path in TSendThread. The steps hand on their results in members: CollectLists fills Lists,
// CheckLists fills missingIndexes_, and SessionId ties the trail to the batches. A step that fails
// ends the run, and the state last set tells how far it came.
uint32_t TickCount() {
    using namespace std::chrono;
    // The cast keeps the low 32 bits, so the count wraps after about 49.7 days. Unsigned
    // subtraction still gives the right span: from 4294967290 to 10 is 16 ms.
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---- TMsgThread ---------------------------------------------------------------------------

TMsgThread::TMsgThread(TSyncDispatcher& dispatcher)
    : TWorkerThread(dispatcher), engineSession_(std::make_unique<TCellarSession>(this, "MailingThread")),
      sessionModule_(std::make_unique<TSessionModule>()), smtpModule_(std::make_unique<TSmtpModule>()) {
    // Sessions are never shared between threads: this thread's tables use its own.
    engineSession_->SetAutoSessionName(true);
    // This must follow the automatic naming above, since the tables find their session by the name
    // copied here.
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
    // The modules go in reverse order of dependence: the SMTP module refers to the session module,
    // whose tables use the engine session.
    smtpModule_.reset();
    sessionModule_.reset();
    engineSession_.reset();
}

void TMsgThread::SyncProgress() {
    // The time is taken before the handler runs, so the handler's own time counts towards the 200
    // ms.
    const uint32_t now = TickCount();
    // The first e-mail of a run is always reported, also when a resumed run begins past row 0.
    if (progressReported_ && smtpModule_->NextIndex > 1 && now - lastProgress_ < 200) return;
    if (OnProgress) Synchronize([this] { OnProgress(*this); });
    progressReported_ = true;
    lastProgress_ = now;
}

void TMsgThread::SyncError() {
    Synchronize([this] {
        // Halted is tested after OnError returns, within the same synchronised call, so a halt set
        // by that handler is reported as well.
        if (OnError) OnError(*this);
        if (smtpModule_->Halted && OnHalted) OnHalted(*this);
    });
}

// ---- TSendThread --------------------------------------------------------------------------

TSendThread::~TSendThread() {
    // Each class in the hierarchy stops and joins the thread in its own destructor. Once a derived
    // part is destroyed, its overrides and members are gone, and a thread still inside Execute
    // would lose them.
    Terminate();
    WaitFor();
}

void TSendThread::Execute() {
    MarkProgressTime();
    SetState(TThreadState::Sending);
    SmtpModule().SendSingle();
    if (SmtpModule().AllDone) SetState(TThreadState::Finished);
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
        // The module is stored after its tables are bound. If binding raises, screen_ stays null
        // and the next question starts afresh.
        auto screen = std::make_unique<TScreenModule>();
        screen->BindTables(session_, tablesFolder_);
        screen_ = std::move(screen);
    }
    return *screen_;
}

bool TScreenModuleMediator::IsBlocked(const std::string& address) {
    // Called for its count alone; the base's answer is ignored.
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
    SetState(TThreadState::PreliminaryChecks);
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
        // Lists holds the first kind in front, so the index tells the kind. With FirstKindCount 2
        // and missing indexes 1 and 3, two names are stored and MissingFirstKind becomes 1.
        if (index < FirstKindCount) ++MissingFirstKind;
    }
}

void TAbstractMailingThread::ScreenTrail() {
    if (!mediator_) return;
    // The callback answers whether a row stays, hence the negation of IsBlocked.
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
    // Set before the event, so that OnPause can read the length of the pause: 30 seconds give
    // 30000.
    PauseMilliseconds = seconds * 1000;
    SyncPause();
    {
        // One fixed deadline serves the whole loop, so a wake without a terminate waits for the
        // remaining time and does not start the interval again.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        const TMutexGuard guard(pauseMutex_);
        while (!Terminated() && pauseWake_.WaitUntil(pauseMutex_, deadline)) {
        }
    }
    // Zero tells OnPause that the pause is over. The inner block has already released pauseMutex_,
    // which matters because SyncPause waits for the main thread, and a terminate coming from there
    // needs the same mutex in TerminateRequested.
    PauseMilliseconds = 0;
    SyncPause();
}

void TAbstractMailingThread::SendBatches(bool dsv) {
    TSmtpModule& smtp = SmtpModule();
    SetState(TThreadState::Sending);
    int start = 0;
    for (;;) {
        // A fresh result for each batch keeps the figures of one batch out of the next session
        // update.
        TBatchResult result;
        // The session row is updated also after a batch that raises.
        RunThenFinish(
            [&] {
                smtp.RunBatch({SessionId, start, dsv, Resend, &TerminatedFlag()}, result);
            },
            [&] { smtp.UpdateSession(SessionId, result); });
        if (result.Stopped && Terminated()) {
            // Cancelled with rows left: the session is an interrupted one, which the draft moved
            // to the interrupted folder finds again for resume.
            SessionModule().SetSessionStage(SessionId, TSessionStage::Interrupted);
            return;
        }
        // LastIndex counts from 0. With 250 rows and a batch ending at 99, 99 is below 249 and the
        // next batch starts at 100; a batch ending at 249 leaves the loop.
        if (smtp.LastIndex < smtp.RowCount - 1) {
            start = smtp.LastIndex + 1;
            SetState(TThreadState::Pausing);
            Pause(smtp.SmtpProfile.BatchInterval);
            SetState(TThreadState::Sending);
        } else {
            break;
        }
    }
    // Reaching the last row is not enough for Finished; without AllDone the state stays at
    // Sending.
    if (smtp.AllDone) SetState(TThreadState::Finished);
}

// ---- One run for every kind of list ---------------------------------------------------------

void TAbstractMailingThread::Execute() {
    if (!Prepare()) return;
    // A resumed session with a usable trail skips the whole block, so its lists are not read,
    // checked or screened again.
    if (NeedsTrail()) {
        SetState(TThreadState::CheckingRecipients);
        const int code = CollectLists();
        if (code == abNone) return;
        if (!CheckLists()) {
            CollectMissingLists();
            return;
        }
        SetState(TThreadState::CheckingSession);
        // A resumed run whose trail is being rebuilt already has a session and keeps it; a second
        // one would separate the trail from the session being resumed.
        if (SessionId == 0 && !CreateSession(code, SessionListsText())) return;
        SetState(TThreadState::PreparingTrail);
        if (!BuildTrail()) return;
        // Screening comes before the first batch, so rows of blocked addresses are gone when
        // sending starts.
        ScreenTrail();
    }
    SendBatches(ListFileRows());
}

// ---- TSorvoMailingThread ------------------------------------------------------------------

TSorvoMailingThread::TSorvoMailingThread(TSyncDispatcher& dispatcher, TQuellModule& addressTables,
                                         std::string tablesFolder)
    : TAbstractMailingThread(dispatcher), tablesFolder_(std::move(tablesFolder)) {
    // Besides the session module bound by the base constructor, this trail needs the address
    // tables it reads from.
    SorvoTrail().SetModule(&addressTables);
}

TSorvoMailingThread::~TSorvoMailingThread() {
    Terminate();
    WaitFor();
}

bool TSorvoMailingThread::WithAddressTables(const std::function<void(TQuellModule&)>& step) {
    TQuellModule* tables = SorvoTrail().AddressModule();
    if (!tables) return false;
    // Capturing by reference works because the call waits for the main thread to finish the step.
    return Synchronize([&] {
        tables->OpenAddressTables(tablesFolder_);
        // Closes the tables also when the step raises. It is set up after the opening, so a failed
        // opening does not reach it.
        const TScopeExit close([tables] { tables->CloseTables(); });
        step(*tables);
    });
}

int TSorvoMailingThread::CollectLists() {
    Lists = MailingListLines(SmtpModule().OutRec.List);
    FirstKindCount = static_cast<int32_t>(Lists.size());
    return Lists.empty() ? abNone : abSorvo;
}

bool TSorvoMailingThread::CheckLists() {
    // Two conditions in one: the call was carried out, and it found every list. When it was
    // dropped, ListsFound is not consulted and missingIndexes_ stays empty.
    return WithAddressTables(
               [this](TQuellModule&) { ListsFound = SorvoTrail().FindLists(Lists, missingIndexes_); }) &&
           ListsFound;
}

std::string TSorvoMailingThread::SessionListsText() const {
    return SmtpModule().OutRec.List;
}

bool TSorvoMailingThread::BuildTrail() {
    return WithAddressTables([this](TQuellModule&) { SorvoTrail().AddLists(SessionId, Lists); });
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
    // The code tells which kinds are present: two list lines and no file give abVorn, files alone
    // abDsv, one of each abVornDsv. By the third test either both kinds are present or neither, so
    // testing one count is enough.
    if (FirstKindCount > 0 && files.empty()) return abVorn;
    if (FirstKindCount == 0 && !files.empty()) return abDsv;
    if (FirstKindCount > 0) return abVornDsv;
    return abNone;
}

bool TImportMailingThread::CheckLists() {
    return VornTrail().FindMissingFiles(Lists, missingIndexes_);
}

bool TImportMailingThread::BuildTrail() {
    VornTrail().AddListFiles(SessionId, Lists);
    return true;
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

int TWabMailingThread::CollectLists() {
    const TEmailOutRec& out = SmtpModule().OutRec;
    Lists = MailingListLines(out.List);
    FirstKindCount = static_cast<int32_t>(Lists.size());
    const TMailingLists folders = MailingListLines(out.Folder);
    Lists.insert(Lists.end(), folders.begin(), folders.end());
    return Lists.empty() ? abNone : abWab;
}

bool TWabMailingThread::CheckLists() {
    // FirstKindCount marks where the folders begin: with two distribution lists and three folders,
    // indexes 0 and 1 are lists and 2 to 4 are folders.
    return WabTrail().FindLists(Lists, FirstKindCount, missingIndexes_);
}

bool TWabMailingThread::BuildTrail() {
    WabTrail().AddLists(SessionId, Lists, FirstKindCount);
    return true;
}

} // namespace vorn
