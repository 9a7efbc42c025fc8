// Byte-range locks: an in-process lock list per file object, mirrored as OFD locks between processes.

#include "platform/os/ByteRangeLocks.h"

#include "platform/os/OsError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <random>
#include <thread>

#include <fcntl.h>

namespace vorn {

namespace {

// Keeps byte ranges from overlapping within a list, sets and clears the matching kind of range on
// a file handle through fcntl, and paces callers who retry. The three parts do not call one
// another; the list and the handle locks share only this range check. It subtracts rather than
// adds, so a huge offset and length cannot wrap round and pass.
bool ValidRange(uint64_t offset, uint64_t length) {
    return length > 0 && offset <= MaxLockEnd && length <= MaxLockEnd - offset;
}

} // namespace

bool TByteRangeLockList::Overlaps(uint64_t offset, uint64_t length) const {
    if (length == 0) return false;
    const uint64_t last = offset + length - 1;
    // The first range starting after our start, and the one before it.
    auto next = m_ranges.upper_bound(offset);
    // The stored ranges are disjoint, so only the two neighbours can touch the new one. With
    // 10..14 held, a request at 14 meets the previous range, and one at 15 is free.
    if (next != m_ranges.end() && next->first <= last) return true;
    if (next != m_ranges.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second - 1 >= offset) return true;
    }
    return false;
}

bool TByteRangeLockList::IsLocked(uint64_t offset, uint64_t length) const {
    auto it = m_ranges.find(offset);
    return it != m_ranges.end() && it->second == length;
}

bool TByteRangeLockList::Lock(uint64_t offset, uint64_t length) {
    if (!ValidRange(offset, length) || Overlaps(offset, length)) return false;
    m_ranges.emplace(offset, length);
    return true;
}

bool TByteRangeLockList::Unlock(uint64_t offset, uint64_t length) {
    auto it = m_ranges.find(offset);
    // Only the exact pair given to Lock is released; part of a range is not.
    if (it == m_ranges.end() || it->second != length) return false;
    m_ranges.erase(it);
    return true;
}

namespace {

std::atomic<uint64_t> g_osLockAttempts{0};
std::atomic<uint64_t> g_osLockRefusals{0};

bool SetOFDLock(int handle, short type, uint64_t offset, uint64_t length) {
    // A length of 0 would mean "to the end of the file" to fcntl, so it must not get through.
    if (!ValidRange(offset, length)) {
        errno = EINVAL;
        CaptureOSError();
        return false;
    }
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0; // required for OFD locks
    if (fcntl(handle, F_OFD_SETLK, &fl) != 0) {
        CaptureOSError();
        return false;
    }
    return true;
}

} // namespace

bool LockOSRegion(int handle, uint64_t offset, uint64_t length, bool readOnlyHandle) {
    // A write lock needs a handle open for writing. Read locks do not exclude each other, so two
    // read-only handles can hold the same region.
    const short type = readOnlyHandle ? F_RDLCK : F_WRLCK;
    g_osLockAttempts.fetch_add(1, std::memory_order_relaxed);
    if (SetOFDLock(handle, type, offset, length)) return true;
    // Counts conflicts only, and relies on errno still being what SetOFDLock left.
    if (errno == EAGAIN || errno == EACCES) g_osLockRefusals.fetch_add(1, std::memory_order_relaxed);
    return false;
}

bool UnlockOSRegion(int handle, uint64_t offset, uint64_t length) {
    return SetOFDLock(handle, F_UNLCK, offset, length);
}

TLockBackoff::TLockBackoff(std::chrono::microseconds patience)
    : m_deadline(std::chrono::steady_clock::now() + std::max(patience, std::chrono::microseconds(0))) {}

bool TLockBackoff::Pause() {
    const auto now = std::chrono::steady_clock::now();
    if (now >= m_deadline) return false;
    // Between half and all of the step, so that waiters who failed together do not come back
    // together.
    thread_local std::minstd_rand jitter(std::random_device{}());
    const auto half = m_next.count() / 2;
    // A step of 1000 gives 500 plus 0 to 500 microseconds.
    auto pause =
        std::chrono::microseconds(half + static_cast<int64_t>(jitter() % static_cast<uint32_t>(half + 1)));
    // The last pause is cut to the time left, rounded up so that it does not end before the
    // deadline; the caller gets one more try, and the next Pause returns false.
    pause = std::min<std::chrono::microseconds>(
        pause, std::chrono::ceil<std::chrono::microseconds>(m_deadline - now));
    std::this_thread::sleep_for(pause);
    m_next = std::min(m_next * 2, LockBackoffLast);
    ++m_pauses;
    return true;
}

TOSLockStats OSLockStats() {
    // The two loads are separate, so under load the counts may belong to slightly different
    // moments.
    return {g_osLockAttempts.load(std::memory_order_relaxed),
            g_osLockRefusals.load(std::memory_order_relaxed)};
}

} // namespace vorn
