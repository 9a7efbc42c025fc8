#include "platform/os/SharedFileHead.h"

#include "platform/os/SharedFileView.h"

#include <atomic>
#include <cstring>

#include <sys/mman.h>
#include <sys/stat.h>

namespace vorn {

bool TSharedFileHead::Map(int handle, size_t needed) {
    Unmap();
    struct stat st {};
    if (needed > Bytes || fstat(handle, &st) != 0 || st.st_size < static_cast<off_t>(needed)) return false;
    void* base = mmap(nullptr, Bytes, PROT_READ, MAP_SHARED, handle, 0);
    if (base == MAP_FAILED) return false;
    m_base = base;
    return true;
}

void TSharedFileHead::Unmap() {
    if (m_base) munmap(const_cast<void*>(m_base), Bytes);
    m_base = nullptr;
}

bool TSharedFileHead::Read(size_t offset, void* out, size_t count) const {
    const bool copied = CopyCatchingBusErrors(out, static_cast<const uint8_t*>(m_base) + offset, count);
    // What the caller reads next (cached pages it now trusts, or the file) comes after this copy.
    std::atomic_thread_fence(std::memory_order_acquire);
    return copied;
}

} // namespace vorn
