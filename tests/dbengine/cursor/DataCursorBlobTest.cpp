#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/CursorHooks.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/BlobFile.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/repair/TableRepair.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"
#include "platform/os/ScopeGuards.h"
#include "tests/dbengine/TableTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn {
namespace {

class DataCursorBlobTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        InitializeEngine();
        char tmpl[] = "/tmp/vorn-blob-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        session = std::make_unique<TDataSession>();
        directory = session->OpenDirectory("Test", folder);
        TTableCreateParams p;
        TFieldDescriptor id, name, memo;
        id.FieldNumber = 1, id.Name = "ID", id.FieldType = ftInteger, id.SubType = fstAutoInc;
        name.FieldNumber = 2, name.Name = "Name", name.FieldType = ftString, name.Size = 20;
        memo.FieldNumber = 3, memo.Name = "Memo", memo.FieldType = ftBlob, memo.SubType = fstMemo;
        p.Fields = {id, name, memo};
        TIndexDescriptor primary;
        primary.FieldNumbers[0] = 1;
        p.PrimaryIndex = primary;
        p.BlobBlockSize = 512;
        TDataCursor creator(directory);
        creator.SetTableName("blobs");
        creator.SetExclusive(true);
        creator.CreateTable(p, true, {}, false);
        cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName("blobs");
        cursor->OpenCursor();
        rec = cursor->NewRecordBuffer();
    }
    void TearDown() override {
        cursor.reset();
        session.reset();
        std::filesystem::remove_all(folder);
    }
    static std::string Pattern(size_t size, char seed) {
        std::string s(size, ' ');
        for (size_t i = 0; i < size; ++i)
            s[i] = static_cast<char>(seed + i % 23);
        return s;
    }
    // Appends a record whose memo holds the text.
    void AppendWith(const std::string& value) {
        cursor->InitRecordBuffer(rec.data());
        SetFieldString(rec.data(), cursor->GetFieldDesc(2), "r", 0, 0);
        uint32_t size = 0;
        ASSERT_EQ(cursor->OpenBlob(3, rec.data(), 2, false, true, size), 0);
        ASSERT_EQ(cursor->PutBlob(3, rec.data(), 0, value.data(), static_cast<uint32_t>(value.size()), false),
                  0);
        cursor->AppendRecord(rec.data(), true);
    }
    std::string ReadMemo(TDataCursor& c, uint8_t* record) {
        uint32_t size = 0;
        EXPECT_EQ(c.OpenBlob(3, record, 1, false, false, size), 0);
        std::string value(size, '\0');
        uint32_t got = 0;
        EXPECT_EQ(c.GetBlob(3, record, 0, value.data(), size, got, false), 0);
        EXPECT_EQ(c.FreeBlob(3, record, false), 0);
        return value;
    }

    std::string folder;
    std::unique_ptr<TDataSession> session;
    TDataDirectory* directory = nullptr;
    std::unique_ptr<TDataCursor> cursor;
    std::vector<uint8_t> rec;
};

TEST_F(DataCursorBlobTest, OpenCountsEdgesAndErrors) {
    cursor->InitRecordBuffer(rec.data());
    uint32_t size = 99;
    ASSERT_EQ(cursor->OpenBlob(3, rec.data(), 2, false, false, size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_LT(ReadInt32LE(rec.data() + cursor->GetFieldDesc(3).Offset + 1), 0);
    ASSERT_EQ(cursor->OpenBlob(3, rec.data(), 1, false, false, size), 0);
    EXPECT_EQ(cursor->OpenBlobCount(), 1u);

    // Five bytes at offset 10 of an empty value: 15 bytes, the first 10 zero.
    ASSERT_EQ(cursor->PutBlob(3, rec.data(), 10, "hello", 5, false), 0);
    ASSERT_EQ(cursor->GetBlobSize(3, rec.data(), size, false), 0);
    EXPECT_EQ(size, 15u);
    std::string got(15, 'x');
    uint32_t read = 0;
    ASSERT_EQ(cursor->GetBlob(3, rec.data(), 0, got.data(), 15, read, false), 0);
    EXPECT_EQ(got, std::string(10, '\0') + "hello");

    const std::string hundred = Pattern(100, 'a');
    ASSERT_EQ(cursor->TruncateBlob(3, rec.data(), 0, false), 0);
    ASSERT_EQ(cursor->PutBlob(3, rec.data(), 0, hundred.data(), 100, false), 0);
    struct {
        uint32_t offset;
        uint32_t bytes;
    } edges[] = {{90, 10}, {99, 1}, {100, 0}, {150, 0}};
    for (auto& e : edges) {
        std::string buffer(100, '\0');
        EXPECT_EQ(cursor->GetBlob(3, rec.data(), e.offset, buffer.data(), 100, read, false),
                  CELLAR_ENDOFBLOB);
        EXPECT_EQ(read, e.bytes) << e.offset;
        EXPECT_EQ(buffer.substr(0, read), hundred.substr(std::min<size_t>(e.offset, 100), read));
    }

    // Two opens: the first free keeps the buffer, the second drops it.
    EXPECT_EQ(cursor->FreeBlob(3, rec.data(), false), 0);
    EXPECT_EQ(cursor->OpenBlobCount(), 1u);
    EXPECT_EQ(cursor->FreeBlob(3, rec.data(), false), 0);
    EXPECT_EQ(cursor->OpenBlobCount(), 0u);
    EXPECT_EQ(ReadInt32LE(rec.data() + cursor->GetFieldDesc(3).Offset + 1), 0);
    EXPECT_EQ(cursor->FreeBlob(3, rec.data(), false), CELLAR_INVALIDBLOBHANDLE);

    EXPECT_EQ(cursor->OpenBlob(2, rec.data(), 1, false, false, size), CELLAR_NOTABLOB);
    WriteInt32LE(rec.data() + cursor->GetFieldDesc(3).Offset + 1, -4711);
    EXPECT_EQ(cursor->OpenBlob(3, rec.data(), 1, false, false, size), CELLAR_INVALIDBLOBOFFSET);
    EXPECT_EQ(cursor->GetBlobSize(3, rec.data(), size, false), CELLAR_INVALIDBLOBHANDLE);

    // 128 open values at once, not one more.
    std::vector<std::vector<uint8_t>> records(129, cursor->NewRecordBuffer());
    for (size_t i = 0; i < 128; ++i)
        ASSERT_EQ(cursor->OpenBlob(3, records[i].data(), 1, false, false, size), 0) << i;
    EXPECT_EQ(cursor->OpenBlob(3, records[128].data(), 1, false, false, size), CELLAR_OPENBLOBLIMIT);
    cursor->FreeAllBlobs(true);
    EXPECT_EQ(cursor->OpenBlobCount(), 0u);
}

TEST_F(DataCursorBlobTest, ValuesSurviveReopenAndShrinkingFreesTheTail) {
    const std::string big = Pattern(1400, 'A'); // three blocks of 494 bytes
    AppendWith(big);
    AppendWith("short");
    TBlobFile& blobs = cursor->Table()->BlobFile();
    EXPECT_EQ(blobs.BlockCount(), 4);
    EXPECT_EQ(blobs.GetFreeBlockNumber(), blobs.Header().NextBlockNumber);

    // A record buffer holding a first block it did not open is refused: two records would share
    // a chain.
    std::vector<uint8_t> copy = rec;
    try {
        cursor->AppendRecord(copy.data(), false);
        ADD_FAILURE() << "shared chain accepted";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_INVALIDBLOBHANDLE);
    }

    cursor->CloseCursor(false);
    cursor->OpenCursor();
    ASSERT_EQ(cursor->GetNextRecord(rec.data()), 0);
    EXPECT_EQ(ReadMemo(*cursor, rec.data()), big);

    // Shrink the first value to one block: it goes into a new block (the old chain stays whole
    // until the record on the file points away from it), and all three old blocks become free.
    ASSERT_EQ(cursor->GetCurrentRecord(rec.data(), true), 0);
    uint32_t size = 0;
    ASSERT_EQ(cursor->OpenBlob(3, rec.data(), 2, false, true, size), 0);
    ASSERT_EQ(size, 1400u);
    ASSERT_EQ(cursor->TruncateBlob(3, rec.data(), 300, false), 0);
    cursor->ModifyRecord(rec.data(), true, true);
    EXPECT_EQ(cursor->OpenBlobCount(), 0u);
    EXPECT_NE(blobs.GetFreeBlockNumber(), blobs.Header().NextBlockNumber);
    ASSERT_EQ(cursor->GetCurrentRecord(rec.data(), false), 0);
    EXPECT_EQ(ReadMemo(*cursor, rec.data()), big.substr(0, 300));

    EXPECT_EQ(blobs.BlockCount(), 5);
    // A new two-block value takes freed blocks: the file does not grow.
    AppendWith(Pattern(900, 'k'));
    EXPECT_EQ(blobs.BlockCount(), 5);

    // Truncated to nothing and posted: reference 0, flag 0, chain freed.
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(rec.data()), 0);
    ASSERT_EQ(cursor->GetCurrentRecord(rec.data(), true), 0);
    ASSERT_EQ(cursor->OpenBlob(3, rec.data(), 2, false, true, size), 0);
    ASSERT_EQ(cursor->TruncateBlob(3, rec.data(), 0, false), 0);
    cursor->ModifyRecord(rec.data(), true, true);
    ASSERT_EQ(cursor->GetCurrentRecord(rec.data(), false), 0);
    const TFieldDescriptor& memo = cursor->GetFieldDesc(3);
    EXPECT_EQ(ReadInt32LE(rec.data() + memo.Offset + 1), 0);
    EXPECT_EQ(rec[memo.Offset], 0);

    // Deleting a record frees its chain.
    ASSERT_EQ(cursor->GetNextRecord(rec.data()), 0);
    const int32_t freeBefore = blobs.GetFreeBlockNumber();
    cursor->DeleteRecord(rec.data(), true);
    EXPECT_NE(blobs.GetFreeBlockNumber(), freeBefore);
}

// Values whose length fills their 512-byte blocks exactly (494 bytes of data a block), and one
// byte either side: each chain takes the blocks its length needs, no more, a fresh session reads
// every value back whole, and verification finds each chain sound.
TEST_F(DataCursorBlobTest, ValuesThatFillTheirBlocksExactlyReadBackWhole) {
    const size_t perBlock = cursor->Table()->BlobFile().DataBytesPerBlock();
    ASSERT_EQ(perBlock, 494u);
    // The exact ones last: the file ends with a chain that fills its last block.
    const size_t sizes[] = {perBlock - 1,     perBlock + 1, 2 * perBlock - 1,
                            2 * perBlock + 1, perBlock,     2 * perBlock};
    std::vector<std::string> values;
    int32_t blocks = 0;
    for (size_t size : sizes) {
        values.push_back(Pattern(size, static_cast<char>('a' + values.size())));
        AppendWith(values.back());
        cursor->FreeAllBlobs(true);
        blocks += static_cast<int32_t>((size + perBlock - 1) / perBlock);
    }
    EXPECT_EQ(cursor->Table()->BlobFile().BlockCount(), blocks);
    cursor.reset();
    session = std::make_unique<TDataSession>();
    directory = session->OpenDirectory("Fresh", folder);
    cursor = std::make_unique<TDataCursor>(directory);
    cursor->SetTableName("blobs");
    cursor->OpenCursor();
    cursor->SetToBegin();
    for (const std::string& value : values) {
        SCOPED_TRACE(value.size());
        ASSERT_EQ(cursor->GetNextRecord(rec.data()), 0);
        EXPECT_EQ(ReadMemo(*cursor, rec.data()), value);
    }
    EXPECT_NE(cursor->GetNextRecord(rec.data()), 0);
    cursor->CloseCursor(false);
    TDataCursor verifier(directory);
    verifier.SetTableName("blobs");
    verifier.SetExclusive(true);
    std::string lines;
    TCursorCallbacks callbacks;
    callbacks.SetLogCallback(nullptr,
                             [&](void*, TDataCursor*, const std::string& line) { lines += line + "\n"; });
    EXPECT_TRUE(RepairTable(verifier, callbacks, {.VerifyOnly = true})) << lines;
}

TEST_F(DataCursorBlobTest, ChainRewrittenByAnotherProcessGives8708) {
    AppendWith(Pattern(700, 'p'));
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(rec.data()), 0);
    const std::vector<uint8_t> stale = rec;

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 0;
        try {
            TDataSession s;
            TDataCursor other(s.OpenDirectory("Test", folder));
            other.SetTableName("blobs");
            other.OpenCursor();
            std::vector<uint8_t> r = other.NewRecordBuffer();
            other.GetNextRecord(r.data());
            other.GetCurrentRecord(r.data(), true);
            uint32_t size = 0;
            code = other.OpenBlob(3, r.data(), 2, false, true, size);
            const std::string value = "rewritten";
            if (code == 0) code = other.TruncateBlob(3, r.data(), 0, false);
            if (code == 0)
                code =
                    other.PutBlob(3, r.data(), 0, value.data(), static_cast<uint32_t>(value.size()), false);
            if (code == 0) other.ModifyRecord(r.data(), true, true);
        } catch (const ECellarEngineError& e) {
            code = e.ErrorCode;
        } catch (...) {
            code = 1;
        }
        _exit(code == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    session->SetStrictChangeDetection(true);
    std::vector<uint8_t> mine = stale;
    uint32_t size = 0;
    EXPECT_EQ(cursor->OpenBlob(3, mine.data(), 1, false, false, size), CELLAR_KEYORRECDELETED);
    // The fresh record reads the new value.
    cursor->Refresh();
    ASSERT_EQ(cursor->GetCurrentRecord(rec.data(), false), 0);
    EXPECT_EQ(ReadMemo(*cursor, rec.data()), "rewritten");
}

// The writer of OutOfMemoryCopyingTheValuesLetsGoOfTheWriteLock, started as a process of its own
// (a forked one would share the test's open files, and with them its locks; a fresh heap has no
// memory freed by earlier tests where a second copy of the value could go). It reads a byte on fd 3
// before each step and reports the outcome of its first append on fd 4: 'm' out of memory.
constexpr size_t OutOfMemoryValueSize = size_t{24} << 20;

int RunOutOfMemoryWriter(const std::string& folder) {
    char step = 0;
    if (read(3, &step, 1) != 1) return 2;
    const std::string value(OutOfMemoryValueSize, 'o');
    TDataSession s;
    TDataCursor writer(s.OpenDirectory("Test", folder));
    writer.SetTableName("blobs");
    writer.OpenCursor();
    std::vector<uint8_t> r = writer.NewRecordBuffer();
    writer.InitRecordBuffer(r.data());
    SetFieldString(r.data(), writer.GetFieldDesc(2), "child", 0, 0);
    uint32_t size = 0;
    if (writer.OpenBlob(3, r.data(), 2, false, true, size) != 0 ||
        writer.PutBlob(3, r.data(), 0, value.data(), static_cast<uint32_t>(value.size()), false) != 0)
        return 3;
    // Room for small allocations only: a second copy of the value does not fit.
    malloc_trim(0);
    rlimit before{};
    if (getrlimit(RLIMIT_AS, &before) != 0) return 4;
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit tight = before;
    tight.rlim_cur =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{8} << 20);
    if (setrlimit(RLIMIT_AS, &tight) != 0) return 4;
    char outcome = 'x';
    try {
        writer.AppendRecord(r.data(), true);
    } catch (const std::bad_alloc&) {
        outcome = 'm';
    } catch (...) {
        outcome = 'e';
    }
    if (setrlimit(RLIMIT_AS, &before) != 0) return 4;
    // The test writes now; then the same values go in.
    if (write(4, &outcome, 1) != 1 || read(3, &step, 1) != 1) return 2;
    writer.AppendRecord(r.data(), true);
    if (writer.GetRecordCount() != 2) return 5;
    if (writer.OpenBlob(3, r.data(), 1, false, false, size) != 0 || size != value.size()) return 6;
    return 0;
}

TEST(DataCursorBlobOutOfMemoryWriter, DISABLED_Main) {
    const char* folder = getenv("VORN_BLOB_OOM_WRITER");
    if (!folder) GTEST_SKIP() << "runs only as the writer of the out-of-memory test";
    EngineStartup();
    InitializeEngine();
    int code = 1;
    try {
        code = RunOutOfMemoryWriter(folder);
    } catch (...) {
        code = 7;
    }
    _exit(code);
}

// A write whose BLOB values cannot be copied (the process runs out of memory right after taking
// the write lock) lets go of the lock: another process writes at once, and the same values can be
// posted again once memory is there.
TEST_F(DataCursorBlobTest, OutOfMemoryCopyingTheValuesLetsGoOfTheWriteLock) {
    int toWriter[2], fromWriter[2];
    ASSERT_EQ(pipe2(toWriter, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(fromWriter, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toWriter[0], 3);
    posix_spawn_file_actions_adddup2(&actions, fromWriter[1], 4);
    const pid_t writer = test::SpawnSelfTest("DataCursorBlobOutOfMemoryWriter.DISABLED_Main",
                                             "VORN_BLOB_OOM_WRITER=" + folder, actions);
    posix_spawn_file_actions_destroy(&actions);
    close(toWriter[0]);
    close(fromWriter[1]);
    // However the test ends, the writer sees its pipe closed and is reaped.
    int status = -1;
    TScopeExit reap([&] {
        close(toWriter[1]);
        close(fromWriter[0]);
        if (writer > 0 && status == -1) waitpid(writer, &status, 0);
    });
    ASSERT_GT(writer, 0);
    // One attempt at each lock: a write lock the writer kept fails this append at once.
    cursor->Table()->SystemLockTries = 1;
    const char step = 's';
    ASSERT_EQ(write(toWriter[1], &step, 1), 1);
    char outcome = 0;
    ASSERT_EQ(read(fromWriter[0], &outcome, 1), 1);
    ASSERT_EQ(outcome, 'm') << "the writer's append did not run out of memory";
    EXPECT_NO_THROW(AppendWith("parent"));
    ASSERT_EQ(write(toWriter[1], &step, 1), 1);
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

TEST_F(DataCursorBlobTest, CopyOfARecordOwnsItsValues) {
    const std::string value = Pattern(1000, 'c');
    AppendWith(value);
    std::vector<uint8_t> copy = cursor->NewRecordBuffer();
    ASSERT_EQ(cursor->CopyCurrentRecord(copy.data()), 0);
    cursor->AppendRecord(copy.data(), true);
    cursor->SetToBegin();
    std::vector<int32_t> firstBlocks;
    while (cursor->GetNextRecord(rec.data()) == 0) {
        firstBlocks.push_back(ReadInt32LE(rec.data() + cursor->GetFieldDesc(3).Offset + 1));
        EXPECT_EQ(ReadMemo(*cursor, rec.data()), value);
        EXPECT_EQ(GetFieldString(rec.data(), cursor->GetFieldDesc(2)), "r");
    }
    ASSERT_EQ(firstBlocks.size(), 2u);
    EXPECT_NE(firstBlocks[0], firstBlocks[1]);
    cursor->SetToBegin();
    EXPECT_EQ(cursor->CopyCurrentRecord(copy.data()), CELLAR_NOCURRREC);
}

} // namespace
} // namespace vorn
