#pragma once
// The mailer's sending threads: TSendThread sends the single e-mail; the list mailings
// (TSorvoMailingThread for the own address tables, TImportMailingThread for list files,
// TWabMailingThread for the address book, TOutlookMailingThread) check their lists, create the
// mailing session, build and screen its trail and send it batch after batch with pauses, or
// resume an existing session. A thread never touches a window: it reports through the
// dispatcher's synchronised calls, whose handlers run on the main thread.
//
// Each thread owns an engine session of its own, its session module (bound to that session) and
// its SMTP module. The creator fills the SMTP module, opens the session module's tables
// (OpenTables) and sets SessionId, Resend, the mediator and the events on the main thread, then
// calls Start.
//
// A run that returns early keeps the state it reached (CheckingRecipients with MissingLists
// filled: lists were missing; Sending: cancelled, halted or ended by an exception, which
// FatalException then holds).

#include "common/ScreenMod.h"
#include "common/SessionModule.h"
#include "dbengine/components/CellarSession.h"
#include "mailengine/SmtpMod.h"
#include "mailengine/SmtpTrails.h"
#include "platform/os/OsSync.h"
#include "platform/os/WorkerThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

// Where a sending thread stands; the numbers are those the failure reports know.
enum class TThreadState : uint8_t {
    None = 0,
    PreliminaryChecks = 1,
    CheckingRecipients = 2,
    CheckingSession = 3,
    PreparingTrail = 4,
    Sending = 5,
    Pausing = 6, // between batches
    Finished = 7,
};

// Milliseconds of a steady clock, wrapping at 32 bits (differences are taken unsigned).
uint32_t TickCount();

class TMsgThread : public TWorkerThread {
public:
    using TNotifyEvent = std::function<void(TMsgThread& sender)>;

    // Suspended; makes the engine session, the session module bound to it and the SMTP module
    // bound to the session module, with its progress and reply-error events routed here.
    explicit TMsgThread(TSyncDispatcher& dispatcher);
    ~TMsgThread() override;

    // The thread's engine session (its tables and those of a mediator's screen module use it).
    TCellarSession& EngineSession() { return *engineSession_; }
    TSessionModule& SessionModule() { return *sessionModule_; }
    TSmtpModule& SmtpModule() { return *smtpModule_; }
    const TSmtpModule& SmtpModule() const { return *smtpModule_; }

    TThreadState State() const { return state_.load(); }

    // Called on the main thread through the dispatcher.
    TNotifyEvent OnError;
    TNotifyEvent OnProgress;
    TNotifyEvent OnHalted;

protected:
    void SetState(TThreadState state) { state_.store(state); }
    // OnProgress for the first e-mail of a run (NextIndex 1), afterwards at most once per 200 ms.
    void SyncProgress();
    // OnError, then OnHalted when the SMTP module is halted.
    void SyncError();
    void MarkProgressTime() { lastProgress_ = TickCount(); }

private:
    // Declared first, freed last: the tables of the modules belong to it.
    std::unique_ptr<TCellarSession> engineSession_;
    std::unique_ptr<TSessionModule> sessionModule_;
    std::unique_ptr<TSmtpModule> smtpModule_;
    std::atomic<TThreadState> state_{TThreadState::None};
    uint32_t lastProgress_ = 0;
    bool progressReported_ = false;
};

// The single e-mail of the composer: Sending -> Finished.
class TSendThread : public TMsgThread {
public:
    using TMsgThread::TMsgThread;
    ~TSendThread() override;

protected:
    void Execute() override;
};

// Asked for every trail address before sending; this base blocks nothing and only counts.
class TAbstractScreeningMediator {
public:
    TAbstractScreeningMediator() = default;
    virtual ~TAbstractScreeningMediator() = default;
    TAbstractScreeningMediator(const TAbstractScreeningMediator&) = delete;
    TAbstractScreeningMediator& operator=(const TAbstractScreeningMediator&) = delete;

    // Counts the question; true blocks the address.
    virtual bool IsBlocked(const std::string& address);

    int32_t AddressesAsked = 0;
    int32_t AddressesBlocked = 0;
};

// Blocks the addresses the screening program has disabled (their latest bounce says so), asking a
// screen module of its own on the mailing thread's engine session. The module is made on the
// first question, on the thread that asks: a mailing that screens nothing never touches the
// report tables.
class TScreenModuleMediator : public TAbstractScreeningMediator {
public:
    // The report tables will be bound to the session (null: the default session) in the tables
    // folder; the session must outlive the mediator.
    TScreenModuleMediator(TCellarSession* session, std::string tablesFolder);
    ~TScreenModuleMediator() override;
    bool IsBlocked(const std::string& address) override;

    // Whether the screen module was made (a question was asked).
    bool HasModule() const { return screen_ != nullptr; }

protected:
    // The screen module, made and bound (its missing tables created) on the first call.
    TScreenModule& EnsureModule();

private:
    TCellarSession* session_;
    std::string tablesFolder_;
    std::unique_ptr<TScreenModule> screen_;
};

// The list mailings share one run (Execute): preliminary checks; for a new session (or a resumed
// one whose trail was never finished) the lists, their check, the session, the trail and its
// screening; then the batches. The kinds of list differ only in the steps below.
class TAbstractMailingThread : public TMsgThread {
public:
    explicit TAbstractMailingThread(TSyncDispatcher& dispatcher);
    ~TAbstractMailingThread() override;

    // The mediator that screens the trail (owned); none by default.
    void SetMediator(std::unique_ptr<TAbstractScreeningMediator> mediator) {
        mediator_ = std::move(mediator);
    }
    TAbstractScreeningMediator* Mediator() const { return mediator_.get(); }

    // The trail builders (bound to the session module).
    TVornTrail& VornTrail() { return vornTrail_; }
    TSorvoTrail& SorvoTrail() { return sorvoTrail_; }
    TWabTrail& WabTrail() { return wabTrail_; }

    // Set by the creator before Start.
    bool Resend = false;   // handed to every batch: rows that failed for good are tried again
    int32_t SessionId = 0; // the mailing session; 0: a new one is made
    TNotifyEvent OnPause;  // a pause began or ended (PauseMilliseconds 0); main thread

    // Read on the main thread in the events and after the end.
    std::atomic<int32_t> PauseMilliseconds{0};
    TMailingLists Lists;        // first the lines of the first kind, then the others
    int32_t FirstKindCount = 0; // how many of Lists are of the first kind
    std::vector<std::string> MissingLists;
    int32_t MissingFirstKind = 0; // how many of MissingLists are of the first kind

protected:
    void Execute() final;

    // ---- The steps that differ by the kind of list.
    // Lists and FirstKindCount from the outgoing message; the session's address-book code, abNone
    // when there is nothing to mail (the run ends).
    virtual int CollectLists() = 0;
    // Whether every list is there; false names the others in missingIndexes_ (none named: the
    // check could not run).
    virtual bool CheckLists() = 0;
    // The lists text of a new session.
    virtual std::string SessionListsText() const { return MailingListsText(Lists); }
    // The trail rows of the session; false when it could not run (the run ends).
    virtual bool BuildTrail() = 0;
    // Whether the trail rows carry list-file columns to merge.
    virtual bool ListFileRows() const { return true; }

    // ---- Shared steps.
    // Preliminary checks; true unless the draft name had no counter (nothing is written then).
    bool Prepare();
    // True for a new session, and for a resumed one whose trail was never finished (its rows are
    // deleted then, to be built again); false for a resume that goes straight to sending.
    bool NeedsTrail();
    // A new session of the lists text; SessionId := its id.
    bool CreateSession(int addressBookCode, const std::string& lists);
    // Moves the names of the lists not found into MissingLists.
    void CollectMissingLists();
    // Deletes the trail rows whose address the mediator blocks (nothing without a mediator).
    void ScreenTrail();
    // Waits the batch interval; a terminate ends the wait at once.
    void Pause(int32_t seconds);
    // Batches from row 0 until the trail is done, with pauses between them; Finished when all is
    // done. Returns early (Sending) when told to terminate; the session row is updated after
    // every batch, also when the batch raises.
    void SendBatches(bool dsv);
    void TerminateRequested() override;

    std::vector<int32_t> missingIndexes_;

private:
    void SyncPause();

    std::unique_ptr<TAbstractScreeningMediator> mediator_;
    TVornTrail vornTrail_;
    TSorvoTrail sorvoTrail_;
    TWabTrail wabTrail_;
    TMutex pauseMutex_;
    TCondition pauseWake_;
};

// Lists of the own address tables (List lines of the outgoing message). The address tables
// belong to the main window: the list checks and the trail run inside synchronised calls, which
// open the tables in the folder given and close them again.
class TSorvoMailingThread : public TAbstractMailingThread {
public:
    TSorvoMailingThread(TSyncDispatcher& dispatcher, TQuellModule& addressTables, std::string tablesFolder);
    ~TSorvoMailingThread() override;

    bool ListsFound = false;

protected:
    int CollectLists() override;
    bool CheckLists() override;
    // The List lines as the message holds them.
    std::string SessionListsText() const override;
    bool BuildTrail() override;
    bool ListFileRows() const override { return false; }

private:
    // Runs step on the main thread with the address tables open; false when the call was dropped.
    bool WithAddressTables(const std::function<void(TQuellModule&)>& step);

    std::string tablesFolder_;
};

// List files: the List lines (paths, merged per row with their extra columns) and the File lines.
class TImportMailingThread : public TAbstractMailingThread {
public:
    using TAbstractMailingThread::TAbstractMailingThread;
    ~TImportMailingThread() override;

protected:
    int CollectLists() override;
    bool CheckLists() override;
    bool BuildTrail() override;
};

// The address book: distribution lists (List lines) and folders (Folder lines).
class TWabMailingThread : public TAbstractMailingThread {
public:
    using TAbstractMailingThread::TAbstractMailingThread;
    ~TWabMailingThread() override;

protected:
    int CollectLists() override;
    bool CheckLists() override;
    bool BuildTrail() override;
};

// Outlook has no interface on this platform: its mailing ends in CheckingRecipients with no
// missing list named and no session made.
class TOutlookMailingThread : public TWabMailingThread {
public:
    using TWabMailingThread::TWabMailingThread;
    ~TOutlookMailingThread() override;

protected:
    bool CheckLists() override { return false; }
    bool BuildTrail() override { return true; }
};

} // namespace vorn
