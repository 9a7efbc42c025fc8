// The lock and sharing contract between processes and between users of one process, with a
// real second process (tests/tools/EngineFileHelper) running the same file layer.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/FileLayer.h"
#include "dbengine/files/TableLocks.h"

#include "tests/dbengine/EngineHelperProcess.h"
#include "tests/dbengine/EngineTestSupport.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <sys/stat.h>

namespace vorn {
namespace {

using test::CodeOf;
using test::ReadFileBytes;
using test::TEngineHelperProcess;
using test::TScratchFolder;

// The last byte covered is Offset + Length - 1. Name only goes into the trace text and takes no
// part in locking.
struct TRange {
    const char* Name;
    uint64_t Offset;
    uint64_t Length;
};

// The ranges the data, index and BLOB files take.
TRange Record(uint64_t n) {
    // Records count downwards, one byte each: record 1 is byte 0xFFFFFFFD and record 2 is
    // 0xFFFFFFFC.
    return {"record", 0xFFFFFFFEull - n, 1};
}
// Covers the bytes of records 1 to 200000001 at once: its first byte is 0xFFFFFFFE - 200000001 and
// its last is 0xFFFFFFFD. Record 200000002 lies one byte below and stays free.
constexpr TRange TableLock{"table", 0xF4143DFDull, 200000001};
constexpr TRange HeaderLock{"header", 0xFFFFFFFFull, 1};
TRange ReadSlot(uint64_t s) {
    // Slot s has the same byte as record s - 1: slot 5 and record 4 both give 0xFFFFFFFA. The two
    // schemes would collide on one file, and the matrix has no row that mixes them.
    return {"read slot", 0xFFFFFFFFull - s, 1};
}
// Runs from 0xFFFEFFFF to 0xFFFFFFFE, just below the header byte, and so overlaps every read slot
// from 1 to 65535. One held slot is enough to refuse it.
constexpr TRange WriteRange{"write range", 0xFFFEFFFFull, 65536};

// The map the shared table takes its locks by is the one whose conflicts are tested here.
static_assert(RecordLockRange(1).Offset == 0xFFFFFFFEull - 1 && RecordLockRange(1).Length == 1);
static_assert(TableLockRange.Offset == TableLock.Offset && TableLockRange.Length == TableLock.Length);
static_assert(HeaderLockRange.Offset == HeaderLock.Offset && HeaderLockRange.Length == HeaderLock.Length);
static_assert(ReadSlotRange(7).Offset == 0xFFFFFFFFull - 7 && ReadSlotCount == 65535);
static_assert(WriteLockRange.Offset == WriteRange.Offset && WriteLockRange.Length == WriteRange.Length);

// Conflict tells whether Asked must be refused while Held is locked, no matter which of the two
// users holds and which asks.
struct TMatrixCase {
    TRange Held;
    TRange Asked;
    bool Conflict;
};

// Two ranges conflict exactly when they share a byte. The rows with the table lock probe its lower
// edge: record 200000001 is the lowest byte inside, record 200000002 the first outside.
const TMatrixCase Matrix[] = {
    {Record(1), Record(1), true},         {Record(1), Record(2), false},
    {Record(1), TableLock, true},         {TableLock, Record(7), true},
    {TableLock, Record(200000001), true}, {TableLock, Record(200000002), false},
    {Record(1), HeaderLock, false},       {TableLock, HeaderLock, false},
    {TableLock, TableLock, true},         {HeaderLock, HeaderLock, true},
    {ReadSlot(5), WriteRange, true},      {WriteRange, ReadSlot(65535), true},
    {WriteRange, ReadSlot(1), true},      {ReadSlot(5), ReadSlot(5), true},
    {ReadSlot(5), ReadSlot(6), false},    {WriteRange, WriteRange, true},
    {WriteRange, HeaderLock, false},
};

std::string Describe(const TMatrixCase& c) {
    std::ostringstream out;
    out << c.Held.Name << "@" << c.Held.Offset << " vs " << c.Asked.Name << "@" << c.Asked.Offset;
    return out.str();
}

// Gives for example "lock 0 4294967293 1" for record 1. The 0 is the number used in "open 0", so
// the helper must have opened the file under it first.
std::string LockCommand(const char* verb, const TRange& r) {
    return std::string(verb) + " 0 " + std::to_string(r.Offset) + " " + std::to_string(r.Length);
}

class EngineLocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        InitializeEngine();
        // Ten bytes are enough although the ranges lie near 4 GiB, because a byte-range lock may
        // cover offsets past the end of the file.
        table = dir.Write("Table.DAT", "0123456789");
    }
    void TearDown() override { EngineShutdown(); }

    std::unique_ptr<TFileHandler> Open(const std::string& name, bool exclusive = false) {
        auto h = std::make_unique<TFileHandler>();
        // Name and sharing mode have to be set before OpenFile, which works from them.
        h->FileName = name;
        h->Exclusive = exclusive;
        h->OpenFile();
        return h;
    }

    TScratchFolder dir;
    std::string table;
};

TEST_F(EngineLocksTest, LockMatrixBetweenTwoProcesses) {
    TEngineHelperProcess other;
    ASSERT_TRUE(other.Running());
    ASSERT_EQ(other.Send("open 0 " + table + " 0"), "ok");
    auto mine = Open(table);
    for (const auto& c : Matrix) {
        SCOPED_TRACE(Describe(c));
        // Held here, asked there; then held there, asked here.
        ASSERT_TRUE(mine->LockRegion(true, c.Held.Offset, c.Held.Length));
        EXPECT_EQ(other.Send(LockCommand("lock", c.Asked)), c.Conflict ? "no" : "ok");
        // Only a granted lock is given back, so each row starts with nothing held on either side.
        if (!c.Conflict) EXPECT_EQ(other.Send(LockCommand("unlock", c.Asked)), "ok");
        ASSERT_TRUE(mine->LockRegion(false, c.Held.Offset, c.Held.Length));

        ASSERT_EQ(other.Send(LockCommand("lock", c.Held)), "ok");
        EXPECT_EQ(mine->LockRegion(true, c.Asked.Offset, c.Asked.Length), !c.Conflict);
        if (!c.Conflict) EXPECT_TRUE(mine->LockRegion(false, c.Asked.Offset, c.Asked.Length));
        ASSERT_EQ(other.Send(LockCommand("unlock", c.Held)), "ok");
    }
}

// Classic POSIX record locks belong to the process and would never conflict between two handles
// here, so the locks must be owned per open file. Even then the kernel grants an owner its own
// range again, so refusing the same handle takes bookkeeping in the file layer.
TEST_F(EngineLocksTest, LockMatrixBetweenTwoUsersOfOneProcess) {
    auto first = Open(table);
    auto second = Open(table);
    for (const auto& c : Matrix) {
        SCOPED_TRACE(Describe(c));
        ASSERT_TRUE(first->LockRegion(true, c.Held.Offset, c.Held.Length));
        EXPECT_EQ(second->LockRegion(true, c.Asked.Offset, c.Asked.Length), !c.Conflict);
        if (!c.Conflict) EXPECT_TRUE(second->LockRegion(false, c.Asked.Offset, c.Asked.Length));
        // The same handle is refused just the same.
        EXPECT_EQ(first->LockRegion(true, c.Asked.Offset, c.Asked.Length), !c.Conflict);
        if (!c.Conflict) EXPECT_TRUE(first->LockRegion(false, c.Asked.Offset, c.Asked.Length));
        ASSERT_TRUE(first->LockRegion(false, c.Held.Offset, c.Held.Length));
    }
    // Unlocking a range that is not held fails, also a part of a held one.
    EXPECT_FALSE(first->LockRegion(false, HeaderLock.Offset, 1));
    ASSERT_TRUE(first->LockRegion(true, WriteRange.Offset, WriteRange.Length));
    // The kernel itself would accept this and split the range. The handler must refuse it and keep
    // the whole range held, which is why slot 9, inside that range, is still denied to the second
    // handler.
    EXPECT_FALSE(first->LockRegion(false, WriteRange.Offset, 1));
    EXPECT_FALSE(second->LockRegion(true, ReadSlot(9).Offset, 1));
}

TEST_F(EngineLocksTest, AKilledHolderReleasesItsLocks) {
    auto mine = Open(table);
    {
        TEngineHelperProcess holder;
        ASSERT_EQ(holder.Send("open 0 " + table + " 0"), "ok");
        ASSERT_EQ(holder.Send(LockCommand("lock", HeaderLock)), "ok");
        ASSERT_EQ(holder.Send(LockCommand("lock", TableLock)), "ok");
        EXPECT_FALSE(mine->LockRegion(true, HeaderLock.Offset, 1));
        EXPECT_FALSE(mine->LockRegion(true, Record(3).Offset, 1));
        // The holder never unlocks anything; its locks go because the kernel closes the
        // descriptors of a dead process.
        holder.Kill();
    }
    EXPECT_TRUE(mine->LockRegion(true, HeaderLock.Offset, 1));
    EXPECT_TRUE(mine->LockRegion(true, TableLock.Offset, TableLock.Length));
}

TEST_F(EngineLocksTest, ProcLocksShowsTheRangesAtTheirOffsets) {
    std::ifstream probe("/proc/locks");
    if (!probe) GTEST_SKIP() << "/proc/locks is not readable here";
    auto mine = Open(table);
    ASSERT_TRUE(mine->LockRegion(true, HeaderLock.Offset, HeaderLock.Length));
    // Byte 0xFFFFFFFE lies between record 1 and the header byte. Without that gap the kernel would
    // merge the two locks into one entry, and the exact pairs looked up below would be missing.
    ASSERT_TRUE(mine->LockRegion(true, Record(1).Offset, 1));
    ASSERT_TRUE(mine->LockRegion(true, ReadSlot(300).Offset, 1));
    struct stat st {};
    ASSERT_EQ(stat(table.c_str(), &st), 0);
    // The device column reads major:minor:inode, so an entry is matched by its tail. The colon
    // keeps inode 12 from matching one that ends in 112.
    const std::string inode = ":" + std::to_string(st.st_ino);
    std::set<std::pair<uint64_t, uint64_t>> ranges;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos) continue; // waiters
        std::istringstream in(line);
        std::string index, kind, advisory, type, pid, device, start, end;
        in >> index >> kind >> advisory >> type >> pid >> device >> start >> end;
        // OFDLCK marks locks owned by an open file description instead of a process. Other kinds
        // of lock on the same file are passed over.
        if (kind != "OFDLCK" || device.size() < inode.size() ||
            device.compare(device.size() - inode.size(), inode.size(), inode) != 0) {
            continue;
        }
        EXPECT_EQ(type, "WRITE");
        // Both ends are inclusive, so a one-byte lock shows the same number twice.
        ranges.emplace(std::stoull(start), std::stoull(end));
    }
    EXPECT_TRUE(ranges.count({0xFFFFFFFFull, 0xFFFFFFFFull})) << "header byte";
    EXPECT_TRUE(ranges.count({0xFFFFFFFDull, 0xFFFFFFFDull})) << "record 1";
    EXPECT_TRUE(ranges.count({0xFFFFFFFFull - 300, 0xFFFFFFFFull - 300})) << "read slot 300";
}

TEST_F(EngineLocksTest, SharingHoldsBetweenProcesses) {
    TEngineHelperProcess other;
    ASSERT_EQ(other.Send("open 0 " + table + " 0"), "ok");
    auto h = std::make_unique<TFileHandler>();
    h->FileName = table;
    h->Exclusive = true;
    EXPECT_EQ(CodeOf([&] { h->OpenFile(); }), CELLAR_OSEACCES);
    h->Exclusive = false;
    // Linux lets an open file be unlinked or renamed, so these refusals have to come from the file
    // layer's own sharing check.
    EXPECT_EQ(CodeOf([&] { h->DeleteFile(); }), CELLAR_OSEACCES);
    EXPECT_EQ(CodeOf([&] { h->RenameFile(dir.File("Moved.DAT")); }), CELLAR_OSEACCES);
    EXPECT_EQ(CodeOf([&] { h->CreateFile(); }), CELLAR_OSEACCES);
    // The refused CreateFile must not have truncated the file, nor the refused rename changed the
    // handler's name.
    EXPECT_EQ(ReadFileBytes(table), "0123456789");
    EXPECT_EQ(h->FileName, table);
    h->OpenFile(); // shared beside shared is fine
    h->CloseFile();

    // The other way round: our handle is exclusive, theirs fails.
    ASSERT_EQ(other.Send("close 0"), "ok");
    h->Exclusive = true;
    h->OpenFile();
    EXPECT_EQ(other.Send("open 1 " + table + " 0"), "err 11013");
    // The file was written as Table.DAT, so a name in another case must still lead to the same
    // file and its sharing state.
    EXPECT_EQ(other.Send("open 1 " + dir.File("table.dat") + " 1"), "err 11013");
    EXPECT_EQ(other.Send("create 1 " + table), "err 11013");
    EXPECT_EQ(other.Send("delete " + table), "err 11013");
    EXPECT_EQ(other.Send("rename " + table + " " + dir.File("x.dat")), "err 11013");
    h->CloseFile();
    EXPECT_EQ(ReadFileBytes(table), "0123456789");
    EXPECT_EQ(other.Send("delete " + dir.File("TABLE.dat")), "ok");
    EXPECT_FALSE(h->FileExists());
}

// An open file description lock lasts until the last descriptor for it is closed. A child that
// inherited one would keep the header lock alive after this process had closed the file, so
// descriptors must close on exec.
TEST_F(EngineLocksTest, NoDescriptorIsInheritedAcrossExec) {
    auto h = Open(table);
    ASSERT_TRUE(h->LockRegion(true, HeaderLock.Offset, 1));
    auto m = std::make_unique<TFileHandler>();
    m->FileName = dir.File("created.dat");
    m->CreateFile();
    // The child lists its own descriptors after exec.
    const std::string listing = dir.File("fds.txt");
    const std::string command = "ls -l /proc/self/fd/ > '" + listing + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string fds = ReadFileBytes(listing);
    EXPECT_NE(fds.find("/proc/"), std::string::npos) << fds; // the listing itself worked
    EXPECT_EQ(fds.find(table), std::string::npos) << fds;
    EXPECT_EQ(fds.find("created.dat"), std::string::npos) << fds;
}

// The helpers start back to back, so a generator seeded from a coarse clock alone could give both
// the same numbers.
TEST_F(EngineLocksTest, TwoProcessesStartedTogetherDrawDifferentNumbers) {
    TEngineHelperProcess a;
    TEngineHelperProcess b;
    const std::string first = a.Send("random 8");
    const std::string second = b.Send("random 8");
    ASSERT_EQ(first.rfind("ok ", 0), 0u);
    EXPECT_NE(first, second);
}

} // namespace
} // namespace vorn
