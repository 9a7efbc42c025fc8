// Re-entrant sections, sleeping and the random generator.

#include "platform/os/OsSync.h"

#include "tests/support/ThreadState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vorn {
namespace {

using test::IsAsleep;

TEST(OsSyncTest, SectionsAreReentrantAndExclusive) {
    TLockSection* section = CreateLockSection();
    InitLockSection(section);
    EnterLockSection(section);
    EnterLockSection(section); // the same thread again
    std::atomic<pid_t> otherTid{0};
    std::latch started(1);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        otherTid = gettid();
        started.count_down();
        EnterLockSection(section);
        entered = true;
        LeaveLockSection(section);
    });
    // Wait until the other thread is at the lock: blocked in it, or (wrongly) through it.
    started.wait();
    EXPECT_TRUE(test::WaitUntilAsleep(otherTid, [&] { return entered.load(); }));
    EXPECT_FALSE(entered.load());
    LeaveLockSection(section);
    // Still held once: the other thread must still be blocked, not woken to come in.
    EXPECT_TRUE(IsAsleep(otherTid));
    EXPECT_FALSE(entered.load());
    LeaveLockSection(section);
    other.join();
    EXPECT_TRUE(entered.load());
    DeleteLockSection(section);
    FreeLockSection(section);
    EXPECT_EQ(section, nullptr);
}

TEST(OsSyncTest, RandomNumbersStayInRangeFromManyThreads) {
    RandomizeGenerator();
    EXPECT_EQ(RandomNumber(0), 0u);
    EXPECT_EQ(RandomNumber(1), 0u);
    std::vector<std::thread> threads;
    std::atomic<bool> outOfRange{false};
    std::mutex seenLock;
    std::set<uint32_t> seen;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const uint32_t n = RandomNumber(65536);
                if (n >= 65536) outOfRange = true;
                std::lock_guard<std::mutex> guard(seenLock);
                seen.insert(n);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(outOfRange.load());
    EXPECT_GT(seen.size(), 7000u); // 8000 draws over 65,536 values rarely repeat
}

} // namespace
} // namespace vorn
