// Routes reported exceptions to the GUI thread's handler only on that thread.

#include "platform/db/ExceptionHandler.h"

#include "platform/Exceptions.h"
#include "platform/os/OsSync.h"

#include <cstdio>
#include <thread>

namespace vorn {

namespace {

// Keeps one process-wide handler tied to the thread that installed it, plus one handler per
// thread, and picks between them when an exception is reported. The lock covers the shared pair;
// the thread-local handler needs none.
TMutex g_lock;
TExceptionHandler g_guiHandler GUARDED_BY(g_lock);
std::thread::id g_guiThread GUARDED_BY(g_lock);
thread_local TExceptionHandler t_threadHandler;

void WriteToStderr(const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
}

} // namespace

void SetApplicationExceptionHandler(TExceptionHandler handler) {
    TMutexGuard guard(g_lock);
    g_guiHandler = std::move(handler);
    g_guiThread = g_guiHandler ? std::this_thread::get_id() : std::thread::id();
}

void SetThreadExceptionHandler(TExceptionHandler handler) {
    t_threadHandler = std::move(handler);
}

void ApplicationHandleException(const std::exception& e) {
    TExceptionHandler handler;
    {
        TMutexGuard guard(g_lock);
        // Copied under the lock but called after its release, so a running handler does not block
        // other threads that report or install one.
        if (g_guiHandler && g_guiThread == std::this_thread::get_id()) handler = g_guiHandler;
    }
    if (!handler) handler = t_threadHandler;
    if (!handler) {
        WriteToStderr(e);
        return;
    }
    try {
        handler(e);
    } catch (const std::exception& inner) {
        WriteToStderr(inner);
    }
}

void ApplicationHandleCurrentException() {
    try {
        // Rethrows the exception in flight to recover its type; with none in flight, a bare throw
        // ends the program through std::terminate.
        throw;
    } catch (const std::exception& e) {
        ApplicationHandleException(e);
    } catch (...) {
        ApplicationHandleException(Exception("Unknown exception"));
    }
}

} // namespace vorn
