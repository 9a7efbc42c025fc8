#pragma once
// Locks inside one process (plain mutexes and re-entrant critical sections, both known to
// clang's thread-safety analysis), sleeping and the process-wide pseudo-random generator.
// Between processes the engine relies on byte-range locks (ByteRangeLocks.h).

#include "platform/os/ThreadAnnotations.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vorn {

// A plain (not re-entrant) mutex that the thread-safety analysis knows: state it guards is
// declared GUARDED_BY it. Usable as a global: it needs no dynamic initialisation.
class CAPABILITY("mutex") TMutex {
public:
    constexpr TMutex() noexcept = default;
    TMutex(const TMutex&) = delete;
    TMutex& operator=(const TMutex&) = delete;

    void Lock() ACQUIRE() { m_mutex.lock(); }
    void Unlock() RELEASE() { m_mutex.unlock(); }

private:
    friend class TCondition;
    std::mutex m_mutex;
};

// A condition variable over a TMutex: waiters hold the mutex, which the wait releases and takes
// back. Wake-ups may be spurious: wait in a loop on the guarded state.
class TCondition {
public:
    void Wait(TMutex& mutex) REQUIRES(mutex);
    // As Wait, giving up at the deadline: false when it passed.
    bool WaitUntil(TMutex& mutex, std::chrono::steady_clock::time_point deadline) REQUIRES(mutex);
    void NotifyOne() { m_condition.notify_one(); }
    void NotifyAll() { m_condition.notify_all(); }

private:
    std::condition_variable m_condition;
};

// Holds a TMutex for one scope.
class SCOPED_CAPABILITY TMutexGuard {
public:
    explicit TMutexGuard(TMutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~TMutexGuard() RELEASE() { m_mutex.Unlock(); }
    TMutexGuard(const TMutexGuard&) = delete;
    TMutexGuard& operator=(const TMutexGuard&) = delete;

private:
    TMutex& m_mutex;
};

// A re-entrant critical section: the thread that holds it may enter it again and must leave it
// as often as it entered. The thread-safety analysis counts the section as held inside a
// TLockSectionGuard only: Enter and Leave serve callers that hold a section across calls, which
// the analysis cannot follow (state such a caller touches is not declared GUARDED_BY it).
class CAPABILITY("mutex") TLockSection {
public:
    void Enter() { m_mutex.lock(); }
    void Leave() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// The engine's calls on sections; the section is usable from CreateLockSection on
// (InitLockSection and DeleteLockSection are kept for callers written against the pairs).
TLockSection* CreateLockSection();
void InitLockSection(TLockSection* section);
void EnterLockSection(TLockSection* section);
void LeaveLockSection(TLockSection* section);
void DeleteLockSection(TLockSection* section);
// Frees the section and sets the pointer to nullptr; nothing for nullptr.
void FreeLockSection(TLockSection*& section);

// Holds a section for one scope.
class SCOPED_CAPABILITY TLockSectionGuard {
public:
    explicit TLockSectionGuard(TLockSection& section) ACQUIRE(section) : m_section(section) {
        m_section.Enter();
    }
    ~TLockSectionGuard() RELEASE() { m_section.Leave(); }
    TLockSectionGuard(const TLockSectionGuard&) = delete;
    TLockSectionGuard& operator=(const TLockSectionGuard&) = delete;

private:
    TLockSection& m_section;
};

// The system's ids of this process and of the calling thread (the thread's is unique in the
// system while the thread runs).
int32_t CurrentProcessId();
int64_t CurrentThreadId();

// Suspends the calling thread for at least the given number of milliseconds.
void Sleep(uint32_t milliseconds);

// Seeds the process-wide generator from the clock, the process id and the system's entropy, so
// that two processes started in the same clock tick draw different sequences. Start-up calls it;
// RandomNumber seeds on first use when nobody did.
void RandomizeGenerator();

// A uniform pseudo-random number from 0 to range - 1 (0 when range is 0). Thread-safe.
uint32_t RandomNumber(uint32_t range);

} // namespace vorn
