// The synchronised-call dispatcher: a queue of calls for the owner thread and the waits of the
// workers that handed them over.
#include "platform/os/SyncDispatcher.h"

#include <cstdio>
#include <utility>

namespace vorn {

TSyncDispatcher::TSyncDispatcher() : m_owner(std::this_thread::get_id()) {}

bool TSyncDispatcher::Synchronize(std::function<void()> call) {
    if (IsOwnerThread()) {
        // Runs at once, ahead of calls still pending: queueing it and waiting would block the very
        // thread that has to run it.
        if (IsShutDown()) return false;
        call();
        return true;
    }
    // Shared, because the worker may return as soon as Done is set while RunPending still holds
    // its entry.
    auto waiter = std::make_shared<TWaiter>();
    {
        TMutexGuard guard(m_mutex);
        if (m_shutDown) return false;
        // Added under the same lock as the shutdown test; otherwise Shutdown could empty the queue
        // in between and this worker would wait forever.
        m_pending.push_back({std::move(call), waiter});
        Wake();
    }
    m_arrived.NotifyAll();
    {
        TMutexGuard guard(m_mutex);
        // All workers share m_finished, so a wake may be meant for another one; each tests its own
        // Done.
        while (!waiter->Done)
            m_finished.Wait(m_mutex);
    }
    if (waiter->Error) std::rethrow_exception(waiter->Error);
    return !waiter->Dropped;
}

void TSyncDispatcher::Queue(std::function<void()> call) {
    {
        TMutexGuard guard(m_mutex);
        if (m_shutDown) return;
        m_pending.push_back({std::move(call), nullptr});
        Wake();
    }
    m_arrived.NotifyAll();
}

void TSyncDispatcher::Shutdown() {
    std::deque<TPending> dropped;
    {
        TMutexGuard guard(m_mutex);
        m_shutDown = true;
        // A call that TakeNext has already removed is not in here, so it completes and its worker
        // gets true.
        dropped.swap(m_pending);
        for (TPending& pending : dropped) {
            if (pending.Waiter) {
                pending.Waiter->Dropped = true;
                pending.Waiter->Done = true;
            }
        }
    }
    m_finished.NotifyAll();
    m_arrived.NotifyAll();
    // The dropped calls' captures are destroyed here, outside the lock.
}

bool TSyncDispatcher::IsShutDown() const {
    TMutexGuard guard(m_mutex);
    return m_shutDown;
}

// Holds the lock only for the removal, so the call itself runs unlocked and may use the
// dispatcher.
bool TSyncDispatcher::TakeNext(TPending& next) {
    TMutexGuard guard(m_mutex);
    if (m_pending.empty()) return false;
    next = std::move(m_pending.front());
    m_pending.pop_front();
    return true;
}

size_t TSyncDispatcher::RunPending() {
    size_t ran = 0;
    TPending next;
    while (TakeNext(next)) {
        std::exception_ptr error;
        try {
            next.Call();
        } catch (...) {
            error = std::current_exception();
        }
        ++ran;
        if (next.Waiter) {
            {
                TMutexGuard guard(m_mutex);
                // Set before Done and under the lock, since the worker reads Error without the
                // lock once it has seen Done.
                next.Waiter->Error = error;
                next.Waiter->Done = true;
            }
            m_finished.NotifyAll();
        } else if (error) {
            if (OnQueuedError) {
                OnQueuedError(error);
            } else {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "queued call failed: %s\n", e.what());
                } catch (...) {
                    std::fprintf(stderr, "queued call failed\n");
                }
            }
        }
        // Frees the call's captures now; left in place, they would be destroyed inside TakeNext
        // under the lock, or only on return when the queue is empty.
        next = TPending();
    }
    return ran;
}

void TSyncDispatcher::RunPendingUntil(const std::function<bool()>& done) {
    for (;;) {
        size_t nudges = 0;
        {
            // Taken before done() is asked, so a nudge that comes after the answer is not missed.
            TMutexGuard guard(m_mutex);
            nudges = m_nudges;
        }
        RunPending();
        if (done()) return;
        TMutexGuard guard(m_mutex);
        // With nudges read as 4, a Nudge during done() makes m_nudges 5, so the wait is skipped
        // and done() is asked again.
        while (m_pending.empty() && m_nudges == nudges)
            m_arrived.Wait(m_mutex);
    }
}

void TSyncDispatcher::Nudge() {
    {
        TMutexGuard guard(m_mutex);
        // Whatever done() tests must be changed before this, or the owner may test too early and
        // sleep again.
        ++m_nudges;
    }
    m_arrived.NotifyAll();
}

} // namespace vorn
