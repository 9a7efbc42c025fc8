#include "platform/os/ByteRangeLocks.h"
#include "platform/os/OsError.h"
#include "platform/os/OsFiles.h"

#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace vorn {
namespace {

TEST(ByteRangeLocksTest, ListRefusesEveryOverlap) {
    const struct {
        uint64_t Offset;
        uint64_t Length;
        bool Granted; // against the held range 10..19
    } cases[] = {
        {15, 10, false}, {5, 6, false},  {19, 1, false},         {10, 10, false},
        {0, 100, false}, {12, 2, false}, {20, 10, true},         {0, 10, true},
        {9, 1, true},    {0, 0, false},  {MaxLockEnd, 2, false},
    };
    for (const auto& c : cases) {
        TByteRangeLockList list;
        ASSERT_TRUE(list.Lock(10, 10));
        EXPECT_EQ(list.Lock(c.Offset, c.Length), c.Granted) << c.Offset << "+" << c.Length;
    }
}

TEST(ByteRangeLocksTest, ListUnlocksOnlyTheExactRange) {
    TByteRangeLockList list;
    ASSERT_TRUE(list.Lock(10, 10));
    ASSERT_TRUE(list.Lock(0xFFFFFFFFull, 1));
    EXPECT_FALSE(list.Unlock(10, 5));
    EXPECT_FALSE(list.Unlock(11, 9));
    EXPECT_FALSE(list.Unlock(30, 1));
    EXPECT_TRUE(list.Unlock(10, 10));
    EXPECT_FALSE(list.Unlock(10, 10));
    EXPECT_TRUE(list.IsLocked(0xFFFFFFFFull, 1));
    EXPECT_EQ(list.Count(), 1u);
}

// The kernel's side: two descriptors of one process conflict (classic fcntl locks would not),
// a read-only descriptor takes a read lock, and unlocking needs no overlap bookkeeping.
TEST(ByteRangeLocksTest, OFDLocksConflictBetweenDescriptorsOfOneProcess) {
    test::TScratchFolder dir;
    const std::string name = dir.Write("t.dat", "x");
    const int a = open(name.c_str(), O_RDWR | O_CLOEXEC);
    const int b = open(name.c_str(), O_RDWR | O_CLOEXEC);
    const int r1 = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    const int r2 = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(a >= 0 && b >= 0 && r1 >= 0 && r2 >= 0);
    EXPECT_TRUE(LockOSRegion(a, 0xFFFFFFFFull, 1, false));
    EXPECT_FALSE(LockOSRegion(b, 0xFFFFFFFFull, 1, false));
    EXPECT_EQ(MapOSError(), 11013);
    EXPECT_FALSE(LockOSRegion(r1, 0xFFFFFFFFull, 1, true));
    EXPECT_TRUE(LockOSRegion(b, 0xFFFFFFFEull, 1, false));
    // Read-only descriptors share read locks with each other but not with a writer.
    EXPECT_TRUE(LockOSRegion(r1, 100, 1, true));
    EXPECT_TRUE(LockOSRegion(r2, 100, 1, true));
    EXPECT_FALSE(LockOSRegion(a, 100, 1, false));
    // Closing another descriptor of the file leaves a's lock in place.
    close(r2);
    EXPECT_FALSE(LockOSRegion(b, 0xFFFFFFFFull, 1, false));
    EXPECT_TRUE(UnlockOSRegion(a, 0xFFFFFFFFull, 1));
    EXPECT_TRUE(LockOSRegion(b, 0xFFFFFFFFull, 1, false));
    close(a);
    close(b);
    close(r1);
}

// The deadline: no patience is one attempt; otherwise Pause keeps saying "try again" until the
// patience has passed, and never after.
TEST(ByteRangeLocksTest, BackoffEndsAtItsDeadline) {
    TLockBackoff once(std::chrono::microseconds(0));
    EXPECT_EQ(once.Attempts(), 1);
    EXPECT_FALSE(once.Pause());
    EXPECT_EQ(once.Attempts(), 1);

    const auto patience = std::chrono::milliseconds(20);
    const auto start = std::chrono::steady_clock::now();
    TLockBackoff wait(patience);
    int pauses = 0;
    while (wait.Pause())
        ++pauses;
    EXPECT_GE(std::chrono::steady_clock::now() - start, patience);
    EXPECT_EQ(wait.Attempts(), pauses + 1);
    // Growing pauses: more than one, and fewer than a third of what steps of the first pause
    // (at least half of it each) would make.
    const auto firstSteps = patience / (LockBackoffFirst / 2);
    EXPECT_GE(pauses, 2);
    EXPECT_LT(pauses, firstSteps / 3);
    EXPECT_FALSE(wait.Pause());
}

// Waiting on the kernel's refusal: another descriptor gives the range up while the back-off
// waits, and the next attempt gets it.
TEST(ByteRangeLocksTest, BackoffTakesARangeGivenUpMeanwhile) {
    test::TScratchFolder dir;
    const std::string name = dir.Write("t.dat", "x");
    const int holder = open(name.c_str(), O_RDWR | O_CLOEXEC);
    const int wanting = open(name.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_TRUE(holder >= 0 && wanting >= 0);
    ASSERT_TRUE(LockOSRegion(holder, 0xFFFFFFFFull, 1, false));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        UnlockOSRegion(holder, 0xFFFFFFFFull, 1);
    });
    TLockBackoff wait(std::chrono::seconds(10));
    bool taken = false;
    do {
        taken = LockOSRegion(wanting, 0xFFFFFFFFull, 1, false);
    } while (!taken && wait.Pause());
    releaser.join();
    EXPECT_TRUE(taken);
    EXPECT_GT(wait.Attempts(), 1);
    close(holder);
    close(wanting);
}

} // namespace
} // namespace vorn
