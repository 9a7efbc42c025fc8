// Cursors over a table another process writes: under the default settings (no strict change
// detection) the next FindKey, count and step see that process's append, modify and delete.
#include "dbengine/cursor/DataCursor.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"
#include "platform/os/ScopeGuards.h"
#include "tests/dbengine/TableTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace vorn {
namespace {

TFieldDescriptor Field(uint16_t number, const std::string& name, uint8_t type, uint8_t size = 0,
                       uint8_t subType = 0) {
    TFieldDescriptor d;
    d.FieldNumber = number;
    d.Name = name;
    d.FieldType = type;
    d.Size = size;
    d.SubType = subType;
    return d;
}

TTableCreateParams Members() {
    TTableCreateParams p;
    p.Fields = {Field(1, "ID", ftInteger, 0, fstAutoInc), Field(2, "Name", ftString, 20),
                Field(3, "Count", ftInteger)};
    TIndexDescriptor primary;
    primary.Unique = 1;
    primary.FieldNumbers[0] = 1;
    p.PrimaryIndex = primary;
    TIndexDescriptor byCount;
    byCount.Name = "ByCount";
    byCount.Unique = 1;
    byCount.FieldNumbers[0] = 3;
    p.SecondaryIndexes = {byCount};
    return p;
}

void Fill(TDataCursor& c, std::vector<uint8_t>& rec, const std::string& name, int32_t count) {
    c.InitRecordBuffer(rec.data());
    SetFieldString(rec.data(), c.GetFieldDesc(2), name, 0, 0);
    uint8_t v[ValueBufferSize] = {};
    WriteInt32LE(v, count);
    c.SetFieldValue(3, rec.data(), false, false, v);
}
void Append(TDataCursor& c, const std::string& name, int32_t count) {
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    Fill(c, rec, name, count);
    c.AppendRecord(rec.data(), false);
}
int32_t CountOf(const TDataCursor& c, const std::vector<uint8_t>& rec) {
    bool blank = true;
    uint8_t v[ValueBufferSize] = {};
    c.GetFieldValue(3, rec.data(), blank, v);
    return blank ? -1 : ReadInt32LE(v);
}
std::string NameOf(const TDataCursor& c, const std::vector<uint8_t>& rec) {
    bool blank = true;
    uint8_t v[ValueBufferSize] = {};
    c.GetFieldValue(2, rec.data(), blank, v);
    return blank ? std::string() : std::string(reinterpret_cast<const char*>(v));
}

// Opens the table in a session of its own and runs the work: 0, or the engine error's code
// folded into 1..250, or 255 for any other failure (an exit code).
int RunInOwnSession(const std::string& folder, const std::function<void(TDataCursor&)>& work) {
    try {
        TDataSession s;
        TDataCursor other(s.OpenDirectory("Test", folder));
        other.SetTableName("members");
        other.OpenCursor();
        other.SetIndexName("ByCount");
        work(other);
        other.CloseCursor(false);
    } catch (const ECellarEngineError& e) {
        return e.ErrorCode % 250 + 1;
    } catch (...) {
        return 255;
    }
    return 0;
}

// Waits for the process (flags: 0 or WNOHANG); false while it still runs.
bool ExpectSucceeded(pid_t pid, int flags) {
    int status = 0;
    if (waitpid(pid, &status, flags) == 0) return false;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return true;
}

// Rows 1000, 2000 .. 4000000 that the writer below never touches: their index takes many times
// the pages a cursor's cache holds, so that reads miss it all the time.
constexpr int32_t FixedRows = 4000;
constexpr int32_t WriterTurns = 3000;

// The i-th row the writer adds: unique, between two fixed rows, the turns spread over the range.
int32_t BetweenFixed(int32_t i) {
    const int32_t j = static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % (3 * FixedRows));
    return 1000 * (1 + j % FixedRows) + 1 + j / FixedRows;
}

// Appends rows between the fixed ones, moves earlier ones to the front of the index and
// deletes them, splitting and merging the pages the fixed rows stand in.
void ChurnAroundFixedRows(TDataCursor& c) {
    std::vector<uint8_t> row = c.NewRecordBuffer();
    std::vector<uint8_t> key = c.NewRecordBuffer();
    const auto find = [&](int32_t count) {
        Fill(c, key, "", count);
        if (!c.FindKey(false, key.data(), 1, false, 0, row.data()))
            throw std::runtime_error("row " + std::to_string(count) + " not found");
    };
    for (int32_t i = 0; i < WriterTurns; ++i) {
        Append(c, "row" + std::to_string(BetweenFixed(i)), BetweenFixed(i));
        if (i < 40) continue;
        const int32_t old = BetweenFixed(i - 40);
        find(old);
        if (i % 2 == 0) {
            c.DeleteRecord(row.data(), true);
            continue;
        }
        SetFieldString(row.data(), c.GetFieldDesc(2), "row" + std::to_string(-old), 0, 0);
        uint8_t v[ValueBufferSize] = {};
        WriteInt32LE(v, -old);
        c.SetFieldValue(3, row.data(), false, false, v);
        c.ModifyRecord(row.data(), true, true);
        find(-old);
        c.DeleteRecord(row.data(), true);
    }
}

// The writer of ReadsWhileAnotherProcessWritesNeverSeeAHalfWrittenChange, started as a process
// of its own: a forked one would share the reader's open files, and with them its locks.
TEST(DataCursorSharingWriter, DISABLED_Main) {
    const char* folder = getenv("VORN_SHARING_WRITER");
    if (!folder) GTEST_SKIP() << "runs only as the writer of the sharing tests";
    EngineStartup();
    InitializeEngine();
    _exit(RunInOwnSession(folder, ChurnAroundFixedRows));
}

class DataCursorSharingTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        InitializeEngine();
        char tmpl[] = "/tmp/vorn-sharing-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        session = std::make_unique<TDataSession>();
        directory = session->OpenDirectory("Test", folder);
        TDataCursor creator(directory);
        creator.SetTableName("members");
        creator.SetExclusive(true);
        creator.CreateTable(Members(), true, {}, false);
        reader = std::make_unique<TDataCursor>(directory);
        reader->SetTableName("members");
        reader->OpenCursor();
        reader->SetIndexName("ByCount");
        for (int32_t count : {10, 20, 30, 40})
            Append(*reader, "row" + std::to_string(count), count);
    }
    void TearDown() override {
        reader.reset();
        session.reset();
        std::filesystem::remove_all(folder);
    }
    // Runs the work in another process with its own session on the same folder.
    void InOtherProcess(const std::function<void(TDataCursor&)>& work) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(RunInOwnSession(folder, work));
        ASSERT_TRUE(ExpectSucceeded(pid, 0));
    }
    bool Find(int32_t count) {
        std::vector<uint8_t> key = reader->NewRecordBuffer();
        Fill(*reader, key, "", count);
        return reader->FindKey(false, key.data(), 1, false, 0, nullptr);
    }
    std::vector<int32_t> Counts() {
        std::vector<int32_t> out;
        std::vector<uint8_t> rec = reader->NewRecordBuffer();
        reader->SetToBegin();
        while (reader->GetNextRecord(rec.data()) == 0)
            out.push_back(CountOf(*reader, rec));
        return out;
    }

    std::string folder;
    std::unique_ptr<TDataSession> session;
    TDataDirectory* directory = nullptr;
    std::unique_ptr<TDataCursor> reader;
};

TEST_F(DataCursorSharingTest, AnotherProcesssAppendShowsInTheNextFindCountAndStep) {
    ASSERT_TRUE(Find(20));
    std::vector<uint8_t> rec = reader->NewRecordBuffer();
    InOtherProcess([](TDataCursor& c) { Append(c, "new", 25); });
    // Standing on 20, the next step reaches the new row.
    ASSERT_EQ(reader->GetNextRecord(rec.data()), 0);
    EXPECT_EQ(CountOf(*reader, rec), 25);
    EXPECT_EQ(reader->GetRecNo(), 3);
    EXPECT_EQ(reader->GetRecordCount(), 5);
    InOtherProcess([](TDataCursor& c) { Append(c, "newer", 35); });
    EXPECT_TRUE(Find(35));
    EXPECT_EQ(reader->GetRecNo(), 5);
    EXPECT_EQ(reader->GetRecordCount(), 6);
    EXPECT_EQ(Counts(), (std::vector<int32_t>{10, 20, 25, 30, 35, 40}));
}

TEST_F(DataCursorSharingTest, AnotherProcesssModifyAndDeleteShowInTheNextFindCountAndStep) {
    ASSERT_TRUE(Find(10));
    std::vector<uint8_t> rec = reader->NewRecordBuffer();
    // 30 becomes 15: it moves in front of 20.
    InOtherProcess([](TDataCursor& c) {
        std::vector<uint8_t> key = c.NewRecordBuffer();
        Fill(c, key, "", 30);
        std::vector<uint8_t> row = c.NewRecordBuffer();
        if (!c.FindKey(false, key.data(), 1, false, 0, row.data())) throw std::runtime_error("row not found");
        uint8_t v[ValueBufferSize] = {};
        WriteInt32LE(v, 15);
        c.SetFieldValue(3, row.data(), false, false, v);
        c.ModifyRecord(row.data(), true, true);
    });
    EXPECT_FALSE(Find(30));
    EXPECT_TRUE(Find(15));
    ASSERT_EQ(reader->GetNextRecord(rec.data()), 0);
    EXPECT_EQ(CountOf(*reader, rec), 20);
    EXPECT_EQ(reader->GetRecNo(), 3);
    EXPECT_EQ(reader->GetRecordCount(), 4);

    // Standing on 20, another process deletes it: the cursor stands on the entry that follows
    // its key.
    InOtherProcess([](TDataCursor& c) {
        std::vector<uint8_t> key = c.NewRecordBuffer();
        Fill(c, key, "", 20);
        std::vector<uint8_t> row = c.NewRecordBuffer();
        if (!c.FindKey(false, key.data(), 1, false, 0, row.data())) throw std::runtime_error("row not found");
        c.DeleteRecord(row.data(), true);
    });
    EXPECT_EQ(reader->GetRecordCount(), 3);
    ASSERT_EQ(reader->GetCurrentRecord(rec.data(), false), 0);
    EXPECT_EQ(CountOf(*reader, rec), 40);
    ASSERT_EQ(reader->GetPriorRecord(rec.data()), 0);
    EXPECT_EQ(CountOf(*reader, rec), 15);
    EXPECT_FALSE(Find(20));
    EXPECT_EQ(Counts(), (std::vector<int32_t>{10, 15, 40}));
}

TEST_F(DataCursorSharingTest, AFindThatMissesAfterAnotherProcesssChangeStaysOnTheRecordAsChanged) {
    // The find skips standing again on the old record until it knows it misses; then the cursor
    // is where a refresh puts it: on its record as the other process left it, at its new place,
    // or on the entry that took the place of a deleted one.
    struct TCase {
        const char* What;
        std::function<void(TDataCursor&)> Change;
        int32_t Count;
        const char* Name;
        int32_t RecNo;
    };
    // The other process's cursor on row 20, and the row.
    const auto row20 = [](TDataCursor& c) {
        std::vector<uint8_t> key = c.NewRecordBuffer();
        Fill(c, key, "", 20);
        std::vector<uint8_t> row = c.NewRecordBuffer();
        if (!c.FindKey(false, key.data(), 1, false, 0, row.data())) throw std::runtime_error("no 20");
        return row;
    };
    const TCase cases[] = {
        {"renamed, a row added in front",
         [&](TDataCursor& c) {
             std::vector<uint8_t> row = row20(c);
             SetFieldString(row.data(), c.GetFieldDesc(2), "renamed", 0, 0);
             c.ModifyRecord(row.data(), true, true);
             Append(c, "row15", 15);
         },
         20, "renamed", 3},
        {"deleted",
         [&](TDataCursor& c) {
             std::vector<uint8_t> row = row20(c);
             c.DeleteRecord(row.data(), true);
         },
         30, "row30", 2},
    };
    bool first = true;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        if (!first) {
            // A fresh table of 10, 20, 30 and 40 for each case.
            TearDown();
            SetUp();
        }
        first = false;
        ASSERT_TRUE(Find(20));
        InOtherProcess(test.Change);
        std::vector<uint8_t> rec = reader->NewRecordBuffer();
        EXPECT_FALSE(Find(99));
        EXPECT_EQ(reader->GetRecNo(), test.RecNo);
        ASSERT_EQ(reader->GetCurrentRecord(rec.data(), false), 0);
        EXPECT_EQ(CountOf(*reader, rec), test.Count);
        EXPECT_EQ(NameOf(*reader, rec), test.Name);
        ASSERT_EQ(reader->GetNextRecord(rec.data()), 0);
        EXPECT_EQ(CountOf(*reader, rec), test.Count == 20 ? 30 : 40);
    }
}

TEST_F(DataCursorSharingTest, ReadsWhileAnotherProcessWritesNeverSeeAHalfWrittenChange) {
    // Each row's name tells its count, so a record read half-written, or an index page read in
    // the middle of a write beside pages cached before it, shows as a missing, misplaced or
    // mismatched row.
    for (int32_t k = 1; k <= FixedRows; ++k)
        Append(*reader, "row" + std::to_string(k * 1000), k * 1000);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const pid_t writer = test::SpawnSelfTest("DataCursorSharingWriter.DISABLED_Main",
                                             "VORN_SHARING_WRITER=" + folder, actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(writer, 0);
    bool done = false;
    TScopeExit stopWriter([&] {
        if (done) return;
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
    });
    std::vector<uint8_t> rec = reader->NewRecordBuffer();
    int rounds = 0;
    while (!done) {
        done = ExpectSucceeded(writer, WNOHANG);
        ++rounds;
        for (int32_t k = 1 + rounds % 7; k <= FixedRows; k += 23) {
            ASSERT_TRUE(Find(k * 1000)) << "round " << rounds << ": " << k * 1000 << " not found";
            ASSERT_EQ(reader->GetCurrentRecord(rec.data(), false), 0);
            ASSERT_EQ(CountOf(*reader, rec), k * 1000) << "round " << rounds;
            ASSERT_EQ(NameOf(*reader, rec), "row" + std::to_string(k * 1000)) << "round " << rounds;
        }
        // A walk of the whole index: every row whole. (A step after the row the cursor stood on
        // was deleted goes on from the record that took its place, so the order is checked once
        // the writer is done.)
        reader->SetToBegin();
        while (reader->GetNextRecord(rec.data()) == 0)
            ASSERT_EQ(NameOf(*reader, rec), "row" + std::to_string(CountOf(*reader, rec)))
                << "round " << rounds;
    }
    reader->SetToBegin();
    int32_t last = INT32_MIN;
    int32_t fixedSeen = 0;
    while (reader->GetNextRecord(rec.data()) == 0) {
        const int32_t count = CountOf(*reader, rec);
        ASSERT_GT(count, last);
        ASSERT_EQ(NameOf(*reader, rec), "row" + std::to_string(count));
        if (count >= 1000 && count % 1000 == 0) ++fixedSeen;
        last = count;
    }
    EXPECT_EQ(fixedSeen, FixedRows);
    EXPECT_GT(rounds, 1);
}

} // namespace
} // namespace vorn
