// The engine's process-wide state: start-up and shutdown, the engine's own session and the current one.
#include "dbengine/cursor/EngineGlobals.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/RecordsBitmap.h"
#include "dbengine/expr/ExprTokens.h"
#include "dbengine/files/FileLayer.h"
#include "dbengine/table/EngineSession.h"
#include "platform/os/OsSync.h"

#include <memory>

namespace vorn {

namespace {

// Keeps one lock-guarded record of whether the engine is up, which session it owns and which is
// current; the functions below reach it through State(). InitializeEngine builds the file list and
// then the owned session, and ShutdownEngine takes them down in reverse. Current only borrows its
// pointer, so it is cleared before the session it names is destroyed here.
struct TEngineState {
    TLockSection Lock; // re-entrant: EngineShutdown calls ShutdownEngine under it
    bool StartedUp GUARDED_BY(Lock) = false;
    bool Initialized GUARDED_BY(Lock) = false;
    std::unique_ptr<TDataSession> EngineSession GUARDED_BY(Lock); // made by InitializeEngine
    TDataSession* Current GUARDED_BY(Lock) = nullptr;
};

TEngineState& State() {
    // Constructed on the first call; the language makes concurrent first callers wait until that
    // is done.
    static TEngineState state;
    return state;
}

} // namespace

void EngineStartup() {
    TEngineState& state = State();
    TLockSectionGuard guard(state.Lock);
    if (state.StartedUp) return;
    state.StartedUp = true;
    state.Current = nullptr;
    RandomizeGenerator();
}

void EngineShutdown() {
    TEngineState& state = State();
    TLockSectionGuard guard(state.Lock);
    ShutdownEngine();
    state.StartedUp = false;
}

void InitializeEngine() {
    TEngineState& state = State();
    TLockSectionGuard guard(state.Lock);
    if (state.Initialized) return;
    state.Initialized = true;
    CreateFileList();
    state.EngineSession = std::make_unique<TDataSession>();
    state.Current = state.EngineSession.get();
}

void ShutdownEngine() {
    TEngineState& state = State();
    TLockSectionGuard guard(state.Lock);
    if (!state.Initialized) return;
    state.Current = nullptr;
    state.EngineSession.reset();
    FreeFileList();
    RecordsBitmapPool().Clear();
    ClearExpTokenPool();
    // Cleared last, so code on this thread that asks during the teardown still sees an initialised
    // engine, though with no current session.
    state.Initialized = false;
}

bool IsEngineInitialized() {
    TEngineState& state = State();
    TLockSectionGuard guard(state.Lock);
    return state.Initialized;
}

TDataSession* GetEngineSession() {
    TEngineState& state = State();
    TLockSectionGuard guard(state.Lock);
    if (!state.Initialized) RaiseEngineError(CELLAR_NOTINITIALIZED);
    // Can be null even when initialised, for example after the current session was freed.
    return state.Current;
}

TDataSession* GetEngineOwnSession() {
    TEngineState& state = State();
    TLockSectionGuard guard(state.Lock);
    return state.EngineSession.get();
}

void SetCurrentSession(TDataSession* session) {
    TEngineState& state = State();
    TLockSectionGuard guard(state.Lock);
    // Ownership does not move: the session must outlive its time as current.
    state.Current = session;
}

void CreateDataSession(TDataSession*& session) {
    // Overwrites the incoming pointer without freeing it, and leaves the current session
    // unchanged.
    session = new TDataSession();
}

void FreeDataSession(TDataSession*& session) {
    if (session == nullptr) return;
    TEngineState& state = State();
    {
        TLockSectionGuard guard(state.Lock);
        if (state.EngineSession.get() == session) {
            // The engine's own session goes with ShutdownEngine, never twice.
            session = nullptr;
            return;
        }
        if (state.Current == session) state.Current = nullptr;
    }
    // Runs after the lock is released, so a lengthy destructor does not hold up other threads that
    // need the state.
    delete session;
    session = nullptr;
}

} // namespace vorn
