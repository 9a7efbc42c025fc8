#include "platform/os/SharedFileHead.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>

namespace vorn {

bool TSharedFileHead::Map(int handle, size_t needed) {
    Unmap();
    struct stat st {};
    if (needed > Bytes || fstat(handle, &st) != 0 || st.st_size < static_cast<off_t>(needed)) return false;
    // Writable where the descriptor allows it (a read-only one is refused with EACCES).
    void* base = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_SHARED, handle, 0);
    m_writable = base != MAP_FAILED;
    if (base == MAP_FAILED) base = mmap(nullptr, Bytes, PROT_READ, MAP_SHARED, handle, 0);
    if (base == MAP_FAILED) return false;
    m_base = base;
    return true;
}

void TSharedFileHead::Unmap() {
    if (m_base) munmap(m_base, Bytes);
    m_base = nullptr;
    m_writable = false;
}

void TSharedFileHead::Read(size_t offset, void* out, size_t count) const {
    std::memcpy(out, static_cast<const uint8_t*>(m_base) + offset, count);
    // What the caller reads next (cached pages it now trusts, or the file) comes after this copy.
    std::atomic_thread_fence(std::memory_order_acquire);
}

void TSharedFileHead::Write(size_t offset, const void* bytes, size_t count) {
    // Another process sees these bytes after everything this one wrote before them, and before
    // what it writes next, as with a system call's write.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::memcpy(static_cast<uint8_t*>(m_base) + offset, bytes, count);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

} // namespace vorn
