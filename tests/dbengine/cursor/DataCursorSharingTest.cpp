// Cursors over a table another process writes: under the default settings (no strict change
// detection) the next FindKey, count and step see that process's append, modify and delete.
#include "dbengine/cursor/DataCursor.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"

#include <gtest/gtest.h>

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
    static void Append(TDataCursor& c, const std::string& name, int32_t count) {
        std::vector<uint8_t> rec = c.NewRecordBuffer();
        Fill(c, rec, name, count);
        c.AppendRecord(rec.data(), false);
    }
    static void Fill(TDataCursor& c, std::vector<uint8_t>& rec, const std::string& name, int32_t count) {
        c.InitRecordBuffer(rec.data());
        SetFieldString(rec.data(), c.GetFieldDesc(2), name, 0, 0);
        uint8_t v[ValueBufferSize] = {};
        WriteInt32LE(v, count);
        c.SetFieldValue(3, rec.data(), false, false, v);
    }
    static int32_t CountOf(const TDataCursor& c, const std::vector<uint8_t>& rec) {
        bool blank = true;
        uint8_t v[ValueBufferSize] = {};
        c.GetFieldValue(3, rec.data(), blank, v);
        return blank ? -1 : ReadInt32LE(v);
    }
    // Runs the work in another process with its own session on the same folder.
    void InOtherProcess(const std::function<void(TDataCursor&)>& work) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int code = 0;
            try {
                TDataSession s;
                TDataCursor other(s.OpenDirectory("Test", folder));
                other.SetTableName("members");
                other.OpenCursor();
                other.SetIndexName("ByCount");
                work(other);
                other.CloseCursor(false);
            } catch (const ECellarEngineError& e) {
                code = e.ErrorCode % 250 + 1;
            } catch (...) {
                code = 255;
            }
            _exit(code);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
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

} // namespace
} // namespace vorn
