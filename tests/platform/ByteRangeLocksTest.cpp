#include "platform/os/ByteRangeLocks.h"
#include "platform/os/OsError.h"
#include "platform/os/OsFiles.h"

#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>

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
    EXPECT_TRUE(LockOSRegion(a, 0xFFFFFFFFull, 1));
    EXPECT_FALSE(LockOSRegion(b, 0xFFFFFFFFull, 1));
    EXPECT_EQ(MapOSError(), 11013);
    EXPECT_FALSE(LockOSRegion(r1, 0xFFFFFFFFull, 1));
    EXPECT_TRUE(LockOSRegion(b, 0xFFFFFFFEull, 1));
    // Read-only descriptors share read locks with each other but not with a writer.
    EXPECT_TRUE(LockOSRegion(r1, 100, 1));
    EXPECT_TRUE(LockOSRegion(r2, 100, 1));
    EXPECT_FALSE(LockOSRegion(a, 100, 1));
    // Closing another descriptor of the file leaves a's lock in place.
    close(r2);
    EXPECT_FALSE(LockOSRegion(b, 0xFFFFFFFFull, 1));
    EXPECT_TRUE(UnlockOSRegion(a, 0xFFFFFFFFull, 1));
    EXPECT_TRUE(LockOSRegion(b, 0xFFFFFFFFull, 1));
    close(a);
    close(b);
    close(r1);
}

} // namespace
} // namespace vorn
