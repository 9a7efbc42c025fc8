#pragma once
// Where the locks that coordinate processes and sessions on one table lie in its files, and how
// long they are waited for. The shared table (dbengine/table/DataTable.h) is the only place that
// takes and releases them; its header carries the map of who locks what.
//
// Every range lies beyond any byte the file can hold (no table file grows past 4,000,000,000
// bytes), so a lock never keeps a process from reading or writing data.

#include <chrono>
#include <cstdint>

namespace vorn {

// One byte range of a table file.
struct TLockRange {
    uint64_t Offset = 0;
    uint64_t Length = 1;
};

// ---- Data file ----
// Record n locks the byte 0xFFFFFFFE - n.
inline constexpr uint64_t RecordLockBase = 0xFFFFFFFEull;
// The whole table: exactly the record bytes of records 1 to 200,000,001, so that it conflicts
// with every record lock and not with the header byte.
inline constexpr TLockRange TableLockRange{0xF4143DFDull, 200000001ull};
// The data-header byte serialises writers (write lock and transaction lock).
inline constexpr TLockRange HeaderLockRange{0xFFFFFFFFull, 1};

constexpr TLockRange RecordLockRange(int32_t n) {
    return {RecordLockBase - static_cast<uint64_t>(n), 1};
}

// ---- Index and BLOB files ----
// A reader holds one slot byte 0xFFFFFFFF - s, s drawn at random from 1 to ReadSlotCount; the
// write range covers every slot, so a writer waits until no reader holds one and the reverse.
inline constexpr uint64_t ReadSlotBase = 0xFFFFFFFFull;
inline constexpr uint32_t ReadSlotCount = 65535;
inline constexpr TLockRange WriteLockRange{0xFFFEFFFFull, 65536};

constexpr TLockRange ReadSlotRange(uint16_t slot) {
    return {ReadSlotBase - slot, 1};
}

// ---- Attempts and waits ----
// The settings below are counted as attempts and pauses; the shared table turns them into a
// deadline (retries x wait, (tries - 1) x pause) and within it waits with growing pauses
// (TLockBackoff in platform/os/ByteRangeLocks.h), so that a lock given up is taken soon after.
// Record and table locks: a session's retries after the first attempt and the pause between
// two attempts, unless the session sets others.
inline constexpr int DefaultLockRetryCount = 15;
inline constexpr int DefaultLockWaitTime = 100; // ms
// The same as a count of attempts (the swap lock, which has no retries of its own).
inline constexpr int DefaultLockAttempts = DefaultLockRetryCount + 1;
// Header byte, read slots and write ranges: attempts, and the pause between two of them.
inline constexpr int DefaultSystemLockTries = 32767;
inline constexpr uint32_t SystemLockPause = 3; // ms

// ---- Reads without the lock ----
// A cache miss reads without the read lock when the shared headers show no change before and
// after the read (TDataTable::SharedHeadsUnchanged); a change check copies another process's
// headers between two such looks (TDataTable::CheckForChanges). A write unit that is taken back puts every
// byte back and clears the marker with the very header it began with, so that nothing would tell
// such a reader of the bytes it saw in between. Hence the take-back waits TakeBackGrace before
// it clears the marker, and a read whose two checks lie further apart than UnlockedReadLimit
// counts as overlapped: a read that saw a byte of the unit then always finds the marker still set.
inline constexpr std::chrono::microseconds UnlockedReadLimit{200};
inline constexpr std::chrono::microseconds TakeBackGrace{1000};

} // namespace vorn
