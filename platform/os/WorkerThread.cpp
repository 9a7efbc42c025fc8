// Worker threads: start, stop flag, end event through the dispatcher, free-on-end.
#include "platform/os/WorkerThread.h"

#include "platform/os/OsSync.h"

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

namespace vorn {
namespace {

// Linux keeps a nice value per thread; a higher one is a lower priority.
void LowerPriority(TThreadPriority priority) {
    int raise = 0;
    switch (priority) {
    case TThreadPriority::Normal:
        return;
    case TThreadPriority::Lower:
        raise = 2;
        break;
    case TThreadPriority::Lowest:
        raise = 5;
        break;
    case TThreadPriority::Idle:
        raise = 19;
        break;
    }
    const auto tid = static_cast<id_t>(CurrentThreadId());
    const int current = getpriority(PRIO_PROCESS, tid);
    setpriority(PRIO_PROCESS, tid, current + raise); // best effort: a failure leaves it as it is
}

} // namespace

TWorkerThread::TWorkerThread(TSyncDispatcher& dispatcher) : m_dispatcher(dispatcher) {}

TWorkerThread::~TWorkerThread() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        Terminate();
        WaitFor();
    }
}

void TWorkerThread::Start() {
    if (m_started.exchange(true)) return;
    if (FreeOnTerminate) {
        // The thread may delete this object at any moment from here on.
        std::thread([this] { Run(); }).detach();
        return;
    }
    m_thread = std::thread([this] { Run(); });
}

void TWorkerThread::Terminate() {
    m_terminated.store(true);
    TerminateRequested();
}

void TWorkerThread::WaitFor() {
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id()) return;
    if (m_dispatcher.IsOwnerThread()) m_dispatcher.RunPendingUntil([this] { return m_finished.load(); });
    m_thread.join();
}

void TWorkerThread::Run() {
    LowerPriority(Priority);
    try {
        Execute();
    } catch (...) {
        m_fatal = std::current_exception();
    }
    if (OnTerminate) {
        try {
            m_dispatcher.Synchronize([this] { OnTerminate(*this); });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "thread end event failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "thread end event failed\n");
        }
    }
    if (FreeOnTerminate) {
        delete this;
        return;
    }
    m_finished.store(true);
    m_dispatcher.Nudge();
}

} // namespace vorn
