#pragma once
// What another thread of the test is doing, read from /proc: a thread that announced it is about
// to block (through a latch) and is then asleep in the kernel is blocked there. Lets a test check
// that a lock or a wait holds a thread back without sleeping a guessed while first.

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/types.h>
#include <thread>

namespace vorn::test {

// Whether the thread (a gettid() of this process) is asleep in the kernel (state S).
inline bool IsAsleep(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');
    return name != std::string::npos && stat.compare(name, 4, ") S ") == 0;
}

// Waits until the thread is asleep, or until through() holds (it went past where it should have
// blocked). False when neither came within a minute: a hang fails instead of blocking the run.
template <class TThrough> bool WaitUntilAsleep(pid_t tid, TThrough through) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!through() && !IsAsleep(tid)) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace vorn::test
