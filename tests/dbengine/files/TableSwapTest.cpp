// Table file swaps: a crash after the marker, staged files without one, and live or crashed
// swaps met by an open.
#include "dbengine/files/TableSwap.h"

#include "platform/os/OsLockFile.h"

#include "tests/dbengine/RestructureTestSupport.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// A swap of a table's files left half done is settled by the next plain open, unless the
// process doing it is still alive.

namespace vorn::test {
namespace {

class TableSwapTest : public RestructureFixture {
protected:
    std::string LockPath() const { return TableSwapLockPath(PathOf("people.DAT")); }

    // Leaves the folder as a swap of "people" by a copy of "fresh" leaves it when its process
    // dies: the lock file, the staged files, and from `marked` on the marker; `finished` of the
    // finishing renames done (0 none, 1 the old data file moved to its backup, 2 the new data
    // file in place too). Returns the people of the new table.
    TPeople CrashedSwap(bool marked, int finished = 0) {
        const TPeople fresh = CreatePeople(7, false, "fresh");
        session.reset(); // every file closed
        WriteFile(std::filesystem::path(LockPath()).filename().string(), {});
        for (auto [from, to] :
             {std::pair{"fresh.DAT", "people.DNW"}, {"fresh.IDX", "people.INW"}, {"fresh.BLB", "people.BNW"}})
            std::filesystem::rename(PathOf(from), PathOf(to));
        if (marked) {
            const std::string text = "swap 1 keep blob\n";
            WriteFile("people.RSW", std::vector<uint8_t>(text.begin(), text.end()));
        }
        if (finished >= 1) std::filesystem::rename(PathOf("people.DAT"), PathOf("people.DBK"));
        if (finished >= 2) std::filesystem::rename(PathOf("people.DNW"), PathOf("people.DAT"));
        Connect();
        return fresh;
    }

    bool AnyLeftover() const {
        for (const char* name : {"people.DNW", "people.INW", "people.BNW", "people.RSW"})
            if (Exists(name)) return true;
        return std::filesystem::exists(LockPath());
    }
};

TEST_F(TableSwapTest, CrashAfterTheMarkerIsFinishedByThePlainOpen) {
    for (int finished = 0; finished <= 2; ++finished) {
        SCOPED_TRACE(finished);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(privateFolder);
        Connect();
        const TPeople old = CreatePeople(20);
        const TPeople fresh = CrashedSwap(true, finished);
        ASSERT_NE(old, fresh);
        // The probe for the table settles it too: a data file under its backup name is not a
        // missing table.
        if (finished == 1) {
            EXPECT_TRUE(directory->TableExists("people", false));
        }
        EXPECT_EQ(ReadPeople(), fresh);
        EXPECT_FALSE(AnyLeftover());
        // The old files are kept as the marker asked.
        EXPECT_TRUE(Exists("people.DBK") && Exists("people.IBK") && Exists("people.BBK"));
    }
}

TEST_F(TableSwapTest, StagedFilesWithoutMarkerGoAtOpen) {
    const TPeople old = CreatePeople(20);
    CrashedSwap(false);
    EXPECT_EQ(ReadPeople(), old);
    EXPECT_FALSE(AnyLeftover());
    EXPECT_FALSE(Exists("people.DBK"));
}

TEST_F(TableSwapTest, ALiveSwapIsLeftAloneAndACrashedOneSettled) {
    for (bool marked : {false, true}) {
        SCOPED_TRACE(marked);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(privateFolder);
        Connect();
        const TPeople old = CreatePeople(20);
        const TPeople fresh = CrashedSwap(marked);
        session->SetLockRetryCount(1);
        session->SetLockWaitTime(10);

        // A second process holding the swap lock, as one in the middle of its swap does.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const std::string lockPath = LockPath();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = AcquireOSLockFile(lockPath, 1, 0);
            const char ok = fd >= 0 ? '1' : '0';
            (void)!write(ready[1], &ok, 1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char ok = 0;
        ASSERT_EQ(read(ready[0], &ok, 1), 1);
        close(ready[0]);
        ASSERT_EQ(ok, '1');

        if (marked) {
            // Past its marker the table may be half swapped: it does not open meanwhile.
            try {
                ReadPeople();
                ADD_FAILURE() << "opened during a live swap";
            } catch (const ECellarEngineError& e) {
                EXPECT_EQ(e.ErrorCode, CELLAR_LOCKTIMEOUT);
            }
            EXPECT_TRUE(Exists("people.RSW"));
        } else {
            // Before it the old table is whole and opens; the staged files stay for their owner.
            EXPECT_EQ(ReadPeople(), old);
        }
        EXPECT_TRUE(Exists("people.DNW") && Exists("people.INW") && Exists("people.BNW"));
        EXPECT_TRUE(std::filesystem::exists(lockPath));

        // The process dies (its lock with it): the next open settles what it left.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(ReadPeople(), marked ? fresh : old);
        EXPECT_FALSE(AnyLeftover());
    }
}

} // namespace
} // namespace vorn::test
