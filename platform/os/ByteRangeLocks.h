#pragma once
// Byte-range locks with the semantics the engine's upper layers rely on: exclusive, never
// waiting, refused on any overlap (also from the same process and the same handle), released
// only by the exact range that was locked, at 64-bit offsets beyond the end of the file, and
// released by the kernel when the holding process dies.
//
// Inside one process the ranges are kept in a TByteRangeLockList (one per shared file object).
// Between processes each granted range is mirrored as an open-file-description lock
// (F_OFD_SETLK): such locks belong to the descriptor, not to the process, so closing some other
// descriptor of the same file never drops them, and they are gone when the descriptor or the
// process goes. Classic fcntl locks are never used: they never conflict inside a process and
// one close drops them all.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>

namespace vorn {

// The ranges held inside one process on one file; not thread-safe (the owning file object
// serialises its calls).
class TByteRangeLockList {
public:
    // Adds [offset, offset + length - 1]; false when length is 0, the range passes 2^63 - 1,
    // or it overlaps a held range.
    bool Lock(uint64_t offset, uint64_t length);
    // Removes the held range with exactly this start and length; false when there is none.
    bool Unlock(uint64_t offset, uint64_t length);
    // True when [offset, offset + length - 1] overlaps a held range.
    bool Overlaps(uint64_t offset, uint64_t length) const;
    bool IsLocked(uint64_t offset, uint64_t length) const;
    size_t Count() const { return m_ranges.size(); }
    void Clear() { m_ranges.clear(); }

private:
    std::map<uint64_t, uint64_t> m_ranges; // start -> length
};

// Takes an OFD lock on the range without waiting: a write lock on a descriptor open for writing,
// a read lock on one opened read-only (the caller says which: no system call to ask it). False
// when another descriptor holds a conflicting lock or the call fails (OS error captured; EAGAIN
// for a conflict).
bool LockOSRegion(int handle, uint64_t offset, uint64_t length, bool readOnlyHandle);

// Releases the OFD lock on exactly that range; false when the call fails (OS error captured).
bool UnlockOSRegion(int handle, uint64_t offset, uint64_t length);

// Waiting for a range someone else holds, bounded by a deadline. A blocking kernel wait has no
// deadline short of a signal, and it would not see this process's own lock list, which is checked
// under the file object's lock that a waiter must not hold; so the caller repeats its non-waiting
// attempt, pausing in between: first about LockBackoffFirst, then twice as long each time up to
// LockBackoffLast. A range given up is taken within one pause; one never given up fails after a
// last attempt at the deadline.
// The first pause trades hand-over time against batching: a writer that takes the lock again
// before the others return keeps its caches, where a change seen from another process drops
// them. With four processes appending, a first pause of 50 us halved the appends per second
// against 500 us (bench/lock_bench.cpp), for a hand-over no shorter once a lock is held long.
inline constexpr std::chrono::microseconds LockBackoffFirst{500};
inline constexpr std::chrono::microseconds LockBackoffLast{4000};

class TLockBackoff {
public:
    // patience: the time from the first attempt to the last; zero allows a single attempt.
    explicit TLockBackoff(std::chrono::microseconds patience);
    // Called after a failed attempt: sleeps until the next attempt and returns true, or returns
    // false at once when the deadline has passed.
    bool Pause();
    // The attempts made so far, counting the one that follows the last successful Pause.
    int Attempts() const { return m_pauses + 1; }

private:
    std::chrono::steady_clock::time_point m_deadline;
    std::chrono::microseconds m_next = LockBackoffFirst;
    int m_pauses = 0;
};

// Process-wide counts of the OFD lock attempts LockOSRegion made and of those another holder
// refused, for benchmarks and diagnostics.
struct TOSLockStats {
    uint64_t Attempts = 0;
    uint64_t Refusals = 0;
};
TOSLockStats OSLockStats();

// Largest offset + length a range may reach (off_t is signed).
inline constexpr uint64_t MaxLockEnd = 0x7FFFFFFFFFFFFFFFull;

} // namespace vorn
