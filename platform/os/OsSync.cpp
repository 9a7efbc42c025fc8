// The engine's critical sections, sleeping and the seeded process-wide pseudo-random generator.
#include "platform/os/OsSync.h"

#include <chrono>
#include <random>
#include <thread>

#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorn {

TLockSection* CreateLockSection() {
    return new TLockSection();
}

// Nothing is left to do here, since the constructor already made the mutex usable.
void InitLockSection(TLockSection*) {}

void EnterLockSection(TLockSection* section) {
    section->Enter();
}

void LeaveLockSection(TLockSection* section) {
    section->Leave();
}

// Frees nothing: the memory stays with the section until FreeLockSection.
void DeleteLockSection(TLockSection*) {}

// No thread may still hold the section, as destroying a held mutex is undefined behaviour.
void FreeLockSection(TLockSection*& section) {
    delete section;
    section = nullptr;
}

void TCondition::Wait(TMutex& mutex) {
    // The caller has already locked the mutex, so the lock adopts it; locking again would
    // deadlock.
    std::unique_lock<std::mutex> lock(mutex.m_mutex, std::adopt_lock);
    m_condition.wait(lock);
    lock.release(); // the caller still holds the mutex
}

bool TCondition::WaitUntil(TMutex& mutex, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex.m_mutex, std::adopt_lock);
    // True may also mean a spurious wake-up, so the caller checks its guarded state again. The
    // mutex is held on return either way.
    const bool woken = m_condition.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
}

int32_t CurrentProcessId() {
    return static_cast<int32_t>(getpid());
}

int64_t CurrentThreadId() {
    return static_cast<int64_t>(syscall(SYS_gettid));
}

void Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace {

struct TRandomState {
    TMutex Lock;
    std::mt19937_64 Engine GUARDED_BY(Lock);
    bool Seeded GUARDED_BY(Lock) = false;
};

TRandomState& RandomState() {
    // Built on the first call, under the language's thread-safe initialisation, so static
    // initialisers elsewhere can draw numbers too.
    static TRandomState state;
    return state;
}

void SeedLocked(TRandomState& state) REQUIRES(state.Lock) {
    // The clock alone repeats between processes started together: mix in the pid and, when the
    // kernel gives it, fresh entropy.
    uint64_t entropy[2] = {0, 0};
    // GRND_NONBLOCK fails instead of waiting when the kernel's pool is not ready. Both words are
    // then zero, and the clocks and pid alone make the seed.
    if (getrandom(entropy, sizeof(entropy), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(entropy))) {
        entropy[0] = 0;
        entropy[1] = 0;
    }
    const auto ticks = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto wall = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // seed_seq keeps 32 bits of each value, so the 64-bit ones go in as two halves.
    std::seed_seq seq{static_cast<uint32_t>(ticks),
                      static_cast<uint32_t>(ticks >> 32),
                      static_cast<uint32_t>(wall),
                      static_cast<uint32_t>(wall >> 32),
                      static_cast<uint32_t>(getpid()),
                      static_cast<uint32_t>(entropy[0]),
                      static_cast<uint32_t>(entropy[0] >> 32),
                      static_cast<uint32_t>(entropy[1]),
                      static_cast<uint32_t>(entropy[1] >> 32)};
    state.Engine.seed(seq);
    state.Seeded = true;
}

} // namespace

void RandomizeGenerator() {
    TRandomState& state = RandomState();
    TMutexGuard guard(state.Lock);
    // Seeds again even when a seed exists, which starts a new sequence for every thread.
    SeedLocked(state);
}

uint32_t RandomNumber(uint32_t range) {
    if (range == 0) return 0;
    TRandomState& state = RandomState();
    TMutexGuard guard(state.Lock);
    // Tested under the lock, so two first callers cannot both seed.
    if (!state.Seeded) SeedLocked(state);
    // Both bounds are inclusive: range 6 draws 0 to 5. Range 0 would wrap to 4294967295 here,
    // hence the early return.
    std::uniform_int_distribution<uint32_t> dist(0, range - 1);
    return dist(state.Engine);
}

} // namespace vorn
