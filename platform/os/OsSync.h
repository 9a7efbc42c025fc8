#pragma once
// Critical sections, sleeping and the process-wide pseudo-random generator of the engine.
// The engine's only locks inside one process are these re-entrant sections; between processes
// it relies on byte-range locks (ByteRangeLocks.h).

#include <cstdint>
#include <mutex>

namespace vorn {

// A re-entrant critical section: the thread that holds it may enter it again and must leave it
// as often as it entered.
class TLockSection {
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
class TLockSectionGuard {
public:
    explicit TLockSectionGuard(TLockSection& section) : m_section(section) { m_section.Enter(); }
    ~TLockSectionGuard() { m_section.Leave(); }
    TLockSectionGuard(const TLockSectionGuard&) = delete;
    TLockSectionGuard& operator=(const TLockSectionGuard&) = delete;

private:
    TLockSection& m_section;
};

// Suspends the calling thread for at least the given number of milliseconds.
void Sleep(uint32_t milliseconds);

// Seeds the process-wide generator from the clock, the process id and the system's entropy, so
// that two processes started in the same clock tick draw different sequences. Start-up calls it;
// RandomNumber seeds on first use when nobody did.
void RandomizeGenerator();

// A uniform pseudo-random number from 0 to range - 1 (0 when range is 0). Thread-safe.
uint32_t RandomNumber(uint32_t range);

} // namespace vorn
