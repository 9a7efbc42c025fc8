#pragma once
// TpsDocumentAccess: the lock that serialises the editor's document between the GUI thread and
// the smart-tag worker. One monitor (a mutex and a condition) holds the GUI thread's count, who holds the
// document, the yield request (set while the GUI thread waits) and the worker's stop request. Re-entrant for
// the GUI thread; the worker (the owner thread) takes it through its own calls, only once the GUI
// thread has let it be for a moment, and ends a pass early when asked to yield. The time-out and
// the clock are injectable for tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/os/OsSync.h"

namespace vorn {

inline constexpr const char* DocumentAccessTimeoutMessage =
    "TpsDocumentAccess.Acquire: probably a dead-lock in the SmartTag thread.";

class TpsDocumentAccess {
public:
    // A clock in milliseconds (steady).
    using TClock = std::function<int64_t()>;

    TpsDocumentAccess();
    TpsDocumentAccess(const TpsDocumentAccess&) = delete;
    TpsDocumentAccess& operator=(const TpsDocumentAccess&) = delete;

    // GUI side. Acquire: nothing on the owner thread; else re-entrant. From a count of 0 it waits
    // (setting the yield request meanwhile) until the worker has let go; after TimeoutMs it raises
    // EpsHtmlEditException with DocumentAccessTimeoutMessage, holding nothing. The notification
    // runs whenever the count leaves 0, outside the monitor. Release: nothing on the owner thread;
    // a release without an acquire raises EpsAssertionFailure.
    void Acquire();
    void Release();
    int Count() const;
    bool HeldByGui() const;

    // Worker side (the owner thread). WorkerAcquire waits until the document is free, and the GUI
    // thread has let it be for QuietMs, or a stop is requested; false (holding nothing) on stop. ShouldYield:
    // whether the GUI thread waits or a stop is requested (a pass ends early then). WorkerRelease gives the
    // document back.
    bool WorkerAcquire();
    void WorkerRelease();
    bool ShouldYield() const;
    bool YieldRequested() const;
    bool HeldByWorker() const;
    void RequestStop();
    void ClearStop();
    bool StopRequested() const;

    // The worker's thread id, written once by the worker when it starts.
    std::atomic<std::thread::id> OwnerThread{};
    // Called whenever the GUI thread takes the lock from a count of 0.
    std::function<void()> OnAcquired;
    // Called (outside the monitor) when the GUI thread starts waiting for the worker; set by the
    // worker before its first pass so that its own waits end with the yield request.
    std::function<void()> OnYieldRequested;
    int TimeoutMs = 5000;
    // A walk taken up between the events of one action (a key, its repaint) or between the keys of
    // a quick run of them would make the next one wait for it to give way.
    int QuietMs = 5;
    // Milliseconds of a steady clock; tests may give a fake one (the wait then polls it).
    TClock Clock;

private:
    enum class THolder { None, Gui, Worker };
    bool OnOwnerThread() const { return OwnerThread.load() == std::this_thread::get_id(); }

    mutable TMutex M;
    TCondition Changed;
    int GuiCount GUARDED_BY(M) = 0;
    THolder Holder GUARDED_BY(M) = THolder::None;
    bool Yield GUARDED_BY(M) = false;
    bool Stop GUARDED_BY(M) = false;
    std::chrono::steady_clock::time_point GuiLeft GUARDED_BY(M); // the GUI thread's last release
};

// Holds the GUI side of the lock for a scope.
class TpsDocumentLock {
public:
    explicit TpsDocumentLock(TpsDocumentAccess& access) : Access(access) { Access.Acquire(); }
    ~TpsDocumentLock() { Access.Release(); }
    TpsDocumentLock(const TpsDocumentLock&) = delete;
    TpsDocumentLock& operator=(const TpsDocumentLock&) = delete;

private:
    TpsDocumentAccess& Access;
};

} // namespace vorn
