#pragma once
// A worker thread in the manner the programs expect: created suspended, started once, asked to
// stop by a flag it polls, reporting to the owner thread only through the dispatcher, with an end
// event run on the owner thread and an optional free-on-end.

#include "platform/os/OsSync.h"
#include "platform/os/SyncDispatcher.h"

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

namespace vorn {

enum class TThreadPriority { Normal, Lower, Lowest, Idle };

class TWorkerThread {
public:
    // dispatcher carries Synchronize and the end event; it must outlive the thread.
    explicit TWorkerThread(TSyncDispatcher& dispatcher);
    TWorkerThread(const TWorkerThread&) = delete;
    TWorkerThread& operator=(const TWorkerThread&) = delete;
    // Asks a running thread to stop and waits for it (running pending calls when destroyed on the
    // owner thread). A derived class whose Execute uses its own members or waits must do the same
    // in its own destructor, before they go. Not for a started FreeOnTerminate thread: it frees
    // itself.
    virtual ~TWorkerThread();

    // Starts Execute on a new thread; once only.
    void Start();
    // Sets the stop flag and calls TerminateRequested, so a waiting Execute wakes at once.
    void Terminate();
    bool Terminated() const { return m_terminated.load(); }
    // The stop flag itself, for code below the thread that polls it (lives as long as the thread).
    const std::atomic<bool>& TerminatedFlag() const { return m_terminated; }
    // Waits until Execute and the end event are over. On the dispatcher's owner thread it runs
    // the synchronised calls meanwhile, so a worker waiting in Synchronize cannot deadlock it.
    void WaitFor();
    bool Finished() const { return m_finished.load(); }
    // The exception that ended Execute, if any (set before the end event runs).
    std::exception_ptr FatalException() const { return m_fatal; }

    // Before Start: lowers the thread's scheduling priority once it runs.
    TThreadPriority Priority = TThreadPriority::Normal;
    // Runs on the owner thread through the dispatcher after Execute (dropped when the dispatcher
    // is shut down).
    std::function<void(TWorkerThread&)> OnTerminate;
    // The thread deletes itself after the end event. Set before Start; never WaitFor such a thread.
    bool FreeOnTerminate = false;

protected:
    virtual void Execute() = 0;
    // Called by Terminate on the calling thread: wake any wait of Execute (condition variables).
    virtual void TerminateRequested() {}
    // The dispatcher's Synchronize; false when the call was dropped by shutdown.
    bool Synchronize(std::function<void()> call) { return m_dispatcher.Synchronize(std::move(call)); }
    TSyncDispatcher& Dispatcher() { return m_dispatcher; }

private:
    void Run();

    TSyncDispatcher& m_dispatcher;
    std::thread m_thread;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
    std::exception_ptr m_fatal; // written by the thread before m_finished is set
};

} // namespace vorn
