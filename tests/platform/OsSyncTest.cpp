#include "platform/os/OsSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace vorn {
namespace {

TEST(OsSyncTest, SectionsAreReentrantAndExclusive) {
    TLockSection* section = CreateLockSection();
    InitLockSection(section);
    EnterLockSection(section);
    EnterLockSection(section); // the same thread again
    std::atomic<bool> entered{false};
    std::thread other([&] {
        EnterLockSection(section);
        entered = true;
        LeaveLockSection(section);
    });
    LeaveLockSection(section);
    EXPECT_FALSE(entered.load()); // still held once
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
