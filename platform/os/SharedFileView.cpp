#include "platform/os/SharedFileView.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

#include <sys/mman.h>
#include <sys/stat.h>

namespace vorn {

namespace {

// Views grow in steps this large at least, so that a growing file is mapped again rarely (an
// unmapping flushes the address translations of every thread).
constexpr size_t ViewStep = size_t{64} << 20;
constexpr int PageShift = 12; // counted per 4 KB, whatever the kernel's page size

// The copy a fault ends early: set only for the length of a copy into a view, by its thread.
// Initial-exec: the handler reads it, and a first access of another model may allocate.
[[gnu::tls_model("initial-exec")]] thread_local sigjmp_buf* t_copyFault = nullptr;
struct sigaction g_previous {};

void OnBusError(int signal, siginfo_t* info, void* context) {
    if (sigjmp_buf* resume = t_copyFault) {
        t_copyFault = nullptr;
        siglongjmp(*resume, 1);
    }
    // Not a copy of ours: whoever handled it before does, else the default ends the process.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) {
            g_previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (g_previous.sa_handler != SIG_IGN && g_previous.sa_handler != SIG_DFL &&
               g_previous.sa_handler) {
        g_previous.sa_handler(signal);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGBUS, &fallback, nullptr);
    // A fault comes again when the handler returns; a signal sent by someone must be raised.
    if (info == nullptr || info->si_code <= 0) raise(SIGBUS);
}

void CatchBusErrors() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        // Left by a long jump, the handler must not leave the signal blocked.
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &g_previous);
    });
}

// The copy, or false when it faulted. Kept out of line: the jump buffer's frame is this one.
[[gnu::noinline]] bool GuardedCopy(void* to, const void* from, size_t count) {
    sigjmp_buf resume;
    // Without the signal mask: saving it would cost a system call per copy.
    if (sigsetjmp(resume, 0) != 0) return false;
    t_copyFault = &resume;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(to, from, count);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_copyFault = nullptr;
    return true;
}

} // namespace

bool CopyCatchingBusErrors(void* to, const void* from, size_t count) {
    CatchBusErrors();
    return GuardedCopy(to, from, count);
}

TSharedFileView::TResult TSharedFileView::Write(int handle, uint64_t offset, const void* bytes,
                                                size_t count) {
    const uint64_t end = offset + count;
    if (count == 0 || m_refused || !Warm(offset, end)) return TResult::NotMapped;
    if (end > m_length) {
        CatchBusErrors();
        // As far as the file reaches already: widening again costs the faults once more.
        // Without touching the thread's last error: the write goes on whatever this finds.
        struct stat st {};
        const uint64_t size =
            fstat(handle, &st) == 0 ? static_cast<uint64_t>(std::max<off_t>(st.st_size, 0)) : 0;
        const uint64_t reach = std::max({end, uint64_t{m_length} * 2, size});
        const size_t length = (reach + ViewStep - 1) / ViewStep * ViewStep;
        Release();
        void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, handle, 0);
        if (base == MAP_FAILED) {
            m_refused = true;
            return TResult::NotMapped;
        }
        m_base = base;
        m_length = length;
    }
    // Another process sees these bytes after everything this one wrote before them, and before
    // what it writes next, as with a system call's write.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const bool copied = GuardedCopy(static_cast<uint8_t*>(m_base) + offset, bytes, count);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return copied ? TResult::Written : TResult::Failed;
}

bool TSharedFileView::Warm(uint64_t offset, uint64_t end) {
    const uint64_t first = offset >> PageShift, last = (end - 1) >> PageShift;
    if (last >= m_writes.size()) m_writes.resize(last + 1);
    bool warm = true;
    for (uint64_t page = first; page <= last; ++page) {
        if (m_writes[page] < m_writesBeforeMapping) {
            ++m_writes[page];
            warm = false;
        }
    }
    return warm;
}

void TSharedFileView::Unmap() {
    Release();
    // A descriptor that could not be mapped (for now) is tried again once it was closed.
    m_refused = false;
    m_writes.clear();
}

void TSharedFileView::Release() {
    if (m_base) munmap(m_base, m_length);
    m_base = nullptr;
    m_length = 0;
}

} // namespace vorn
