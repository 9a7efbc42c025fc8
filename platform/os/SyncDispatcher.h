#pragma once
// The one road from worker threads into the owner (GUI) thread: a worker hands a call over and
// waits while the owner thread runs it. Shutting the dispatcher down drops what is pending and
// releases every waiting worker, so a closing program never hangs on a worker's report.

#include "platform/os/OsSync.h"

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

namespace vorn {

class TSyncDispatcher {
public:
    TSyncDispatcher(const TSyncDispatcher&) = delete;
    TSyncDispatcher& operator=(const TSyncDispatcher&) = delete;
    virtual ~TSyncDispatcher() = default;

    // Runs call on the owner thread and waits until it has run; on the owner thread itself it runs
    // at once. An exception of call is thrown again here. Returns false, without running call,
    // when the dispatcher is shut down before the call starts (also while waiting).
    bool Synchronize(std::function<void()> call) EXCLUDES(m_mutex);
    // Runs call on the owner thread later, in order with the synchronised calls; dropped at
    // shutdown. An exception of a queued call is lost to the caller and goes to OnQueuedError.
    void Queue(std::function<void()> call) EXCLUDES(m_mutex);
    // Drops the pending calls, releases waiting workers and refuses new calls. Any thread; a call
    // that is running when it comes still completes.
    void Shutdown() EXCLUDES(m_mutex);
    bool IsShutDown() const EXCLUDES(m_mutex);
    bool IsOwnerThread() const { return std::this_thread::get_id() == m_owner; }

    // Owner thread: runs the pending calls (also those added while running); returns how many ran.
    size_t RunPending() EXCLUDES(m_mutex);
    // Owner thread: runs pending calls until done() holds, waiting in between for a call or a
    // Nudge. Lets the owner wait for a worker that may itself be waiting in Synchronize.
    void RunPendingUntil(const std::function<bool()>& done) EXCLUDES(m_mutex);
    // Wakes RunPendingUntil to test its condition again (a worker calls it when it finishes).
    void Nudge() EXCLUDES(m_mutex);

    // Receives the exception of a queued call (standard error when unset).
    std::function<void(std::exception_ptr)> OnQueuedError;

protected:
    // The owner is the constructing thread.
    TSyncDispatcher();
    // A call was added: make the owner thread run RunPending soon. Called with the dispatcher's
    // lock held (so none is under way once Shutdown returns); must not call back into it.
    virtual void Wake() REQUIRES(m_mutex) = 0;

private:
    struct TWaiter {
        bool Done = false;    // ran, or dropped
        bool Dropped = false; // never ran
        std::exception_ptr Error;
    };
    struct TPending {
        std::function<void()> Call;
        std::shared_ptr<TWaiter> Waiter; // null for queued calls
    };

    // Takes the next pending call, or false when none is left.
    bool TakeNext(TPending& next) EXCLUDES(m_mutex);

    const std::thread::id m_owner;
    mutable TMutex m_mutex;
    TCondition m_finished; // a waiter's call ran or was dropped
    TCondition m_arrived;  // a call was added, or a Nudge came
    std::deque<TPending> m_pending GUARDED_BY(m_mutex);
    bool m_shutDown GUARDED_BY(m_mutex) = false;
    size_t m_nudges GUARDED_BY(m_mutex) = 0;
};

// The dispatcher of a program without an event loop (tools, tests): the owner thread runs the
// calls when it calls RunPending or RunPendingUntil.
class TPlainDispatcher final : public TSyncDispatcher {
public:
    TPlainDispatcher() = default;
    ~TPlainDispatcher() override { Shutdown(); }

protected:
    void Wake() override {}
};

} // namespace vorn
