/*
 * Checks the table cursor end to end against real files: each test creates tables in a fresh
 * temporary folder, writes records through one cursor and reads them back through the same cursor,
 * another one, or another process. The fixture owns a session, the directory opened from it and a
 * list of cursors, which have to go before the session they hang on. Fill turns a small Row into a
 * full record, so expected values can be worked out again from its name and count. Refusals are
 * checked as engine error codes, often along with the file bytes or counts they must leave
 * unchanged.
 */
#include "dbengine/cursor/DataCursor.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"
#include "platform/text/Utf8.h"
#include "platform/values/Bcd.h"
#include "platform/values/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace vorn {
namespace {

// The remaining members keep the values TFieldDescriptor gives them; a test that needs a scale, a
// default or limits sets them on the finished list.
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

// Field numbers go into FieldNumbers from slot 0 in key order, and the slots after them keep the
// descriptor's initial value. The list has to fit that array.
TIndexDescriptor Index(const std::string& name, std::initializer_list<uint16_t> fields, bool unique,
                       bool caseInsensitive = false) {
    TIndexDescriptor d;
    d.Name = name;
    d.Unique = unique ? 1 : 0;
    d.CaseInsensitive = caseInsensitive ? 1 : 0;
    int i = 0;
    for (uint16_t f : fields)
        d.FieldNumbers[i++] = f;
    return d;
}

// A table with a field of every kind the cursor can write today.
TTableCreateParams AllTypes() {
    TTableCreateParams p;
    p.Fields = {Field(1, "ID", ftInteger, 0, fstAutoInc),
                Field(2, "Name", ftString, 30),
                Field(3, "Born", ftDate),
                Field(4, "Flag", ftBoolean),
                Field(5, "Count", ftInteger),
                Field(6, "Small", ftSmallInt),
                Field(7, "Ratio", ftFloat),
                Field(8, "Amount", ftBcd),
                Field(9, "At", ftTimeStamp),
                Field(10, "Clock", ftTime),
                Field(11, "Big", ftLargeInt),
                Field(12, "W", ftWord),
                Field(13, "Raw", ftBytes, 8),
                Field(14, "Notes", ftBlob, 0, fstMemo)};
    // The vector counts from 0 and field numbers from 1, so this is field 8, Amount. Fill writes
    // four decimals into it, as in 7.0625.
    p.Fields[7].Scale = 4;
    // Fill leaves Born alone, so this default has to come out of InitRecordBuffer; the read-back
    // test expects it in each record.
    p.Fields[2].DefaultValue = "2001-02-03";
    // The primary index has an empty name, and SetIndexName("") selects it later. Being unique on
    // ID, it refuses a repeated id.
    p.PrimaryIndex = Index("", {1}, true);
    // ByName ignores case and allows equal keys. ByCount is unique, so tests use a repeated count
    // to provoke a key violation.
    p.SecondaryIndexes = {Index("ByName", {2}, false, true), Index("ByCount", {5}, true)};
    // Memo sizes in the tests depend on this: with 512-byte blocks, 494 bytes of memo fit one
    // block and 495 take two.
    p.BlobBlockSize = 512;
    return p;
}

struct Row {
    std::string Name;
    int32_t Count;
};

// Appended order, name order and count order all differ, so reading by the wrong index shows.
// "Adams" and "adams" are equal keys in ByName, while the counts are distinct because ByCount is
// unique.
const Row kRows[] = {{"mueller", 7}, {"Adams", 3}, {"zeta", 11}, {"Baker", 1}, {"adams", 5}};

// Tests share the folder, session, directory and cursors below. Connect replaces everything but
// the folder, which stands for closing the program and starting it again on the same files.
class DataCursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        InitializeEngine();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vorn-cursor-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        Connect();
    }
    void TearDown() override {
        // Cursors are released before the session whose directory they were given, and the folder
        // goes last, when nothing here has its tables open.
        cursors.clear();
        session.reset();
        std::filesystem::remove_all(folder);
    }
    // References from NewCursor are dead after this call, since the cursors are destroyed. The
    // directory pointer is renewed as well, because it came from the old session.
    void Connect() {
        cursors.clear();
        session = std::make_unique<TDataSession>();
        directory = session->OpenDirectory("Test", folder);
    }
    // Returns a closed cursor with just the table name set; callers set flags such as exclusive
    // before opening it. The reference survives growth of the vector because the elements are
    // pointers, and ends with Connect or TearDown.
    TDataCursor& NewCursor(const std::string& table = "people") {
        cursors.push_back(std::make_unique<TDataCursor>(directory));
        cursors.back()->SetTableName(table);
        return *cursors.back();
    }
    void Create(const std::string& table = "people", TTableCreateParams params = AllTypes()) {
        TDataCursor& c = NewCursor(table);
        // CreateTable refuses a cursor without exclusive access; LifeCycleErrors checks that with
        // CELLAR_NEEDEXCLACCESS.
        c.SetExclusive(true);
        c.CreateTable(params, true, {}, false);
    }
    // Derives every written field from the row, leaving out ID, Born and Notes. For {"mueller", 7}
    // it stores Small -7, Ratio 1.75, Amount 7.0625, Clock 7000, W 7 and Flag 1. The buffer is
    // initialised first, so a value meant to survive, such as an id of the test's own, must be set
    // after this call.
    static void Fill(TDataCursor& c, std::vector<uint8_t>& rec, const Row& row) {
        c.InitRecordBuffer(rec.data());
        SetFieldString(rec.data(), c.GetFieldDesc(2), row.Name, 0, 0);
        // One scratch buffer serves all fields; each write replaces just the leading bytes its
        // type needs.
        uint8_t v[ValueBufferSize] = {};
        WriteInt32LE(v, row.Count);
        c.SetFieldValue(5, rec.data(), false, false, v);
        WriteInt16LE(v, static_cast<int16_t>(-row.Count));
        c.SetFieldValue(6, rec.data(), false, false, v);
        // Quarters are exact in binary floating point, so the reader can compare with != and needs
        // no tolerance.
        WriteFloat64LE(v, row.Count / 4.0);
        c.SetFieldValue(7, rec.data(), false, false, v);
        TBcd bcd = StrToBcd(std::to_string(row.Count) + ".0625");
        std::memset(v, 0, sizeof v);
        std::memcpy(v, &bcd, sizeof bcd);
        c.SetFieldValue(8, rec.data(), false, false, v);
        // A whole number far below 2 to the power 53, so a double holds it exactly and two
        // neighbouring counts stay distinct.
        WriteFloat64LE(v, 63000000000000.0 + row.Count);
        c.SetFieldValue(9, rec.data(), false, false, v);
        WriteInt32LE(v, row.Count * 1000);
        c.SetFieldValue(10, rec.data(), false, false, v);
        // The shift binds tighter than the bar, giving bit 40 combined with the count. A value cut
        // to 32 bits on its way through the file would lose that bit and fail the comparison.
        WriteInt64LE(v, int64_t{1} << 40 | row.Count);
        c.SetFieldValue(11, rec.data(), false, false, v);
        WriteUInt16LE(v, static_cast<uint16_t>(row.Count));
        c.SetFieldValue(12, rec.data(), false, false, v);
        // The second byte is zero, so code that treated the field as a terminated string would
        // lose the rest. The length is given explicitly for the same reason.
        std::memcpy(v, "\x01\x00\x02\xFFRAWB", 8);
        c.SetFieldValue(13, rec.data(), false, false, v);
        WriteUInt16LE(v, static_cast<uint16_t>(row.Count % 2));
        c.SetFieldValue(4, rec.data(), false, false, v);
    }
    // Appends every row of kRows; returns the buffer, holding the last row.
    static std::vector<uint8_t> AppendRows(TDataCursor& c) {
        std::vector<uint8_t> rec = c.NewRecordBuffer();
        for (const Row& r : kRows) {
            Fill(c, rec, r);
            c.AppendRecord(rec.data(), true);
        }
        return rec;
    }
    // Walks the whole table in the order of the index now selected. SetToBegin stands before the
    // first record, so the first GetNextRecord delivers it; the loop stops at the first non-zero
    // code and leaves the cursor at that end.
    std::vector<std::string> ReadNames(TDataCursor& c) {
        std::vector<std::string> names;
        std::vector<uint8_t> rec = c.NewRecordBuffer();
        c.SetToBegin();
        while (c.GetNextRecord(rec.data()) == 0)
            names.push_back(GetFieldString(rec.data(), c.GetFieldDesc(2)));
        return names;
    }
    // Reads through a stream of its own, apart from the engine, to compare a file before and after
    // an action. A file that cannot be opened gives an empty string.
    std::string FileBytes(const std::string& name) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Returns 0 when the action throws nothing, so success and refusal can be compared in one
    // EXPECT_EQ. Exceptions of other types pass through and fail the test.
    static uint16_t CodeOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const ECellarEngineError& e) {
            return e.ErrorCode;
        }
        return 0;
    }

    std::string folder;
    std::unique_ptr<TDataSession> session;
    // Borrowed from the session and valid as long as it; Connect sets it anew.
    TDataDirectory* directory = nullptr;
    // Declared after session, so even without TearDown the cursors would be destroyed first.
    std::vector<std::unique_ptr<TDataCursor>> cursors;
};

// A memo of several BLOB blocks for each row.
std::string MemoOf(const Row& r) {
    // Whole lines are added until 1200 bytes are reached. For "mueller" and 7 a line has 19 bytes,
    // so 64 lines give 1216 bytes, well past the 494 that fit one block.
    std::string memo;
    while (memo.size() < 1200)
        memo += "memo of " + r.Name + " #" + std::to_string(r.Count) + "\n";
    return memo;
}

// Writes the rows with memos, then has a forked child compare every field from the files alone.
// The parent afterwards reads the names in each index order.
TEST_F(DataCursorTest, CreateAppendCloseReopenInAnotherProcess) {
    Create();
    {
        TDataCursor& c = NewCursor();
        c.OpenCursor();
        std::vector<uint8_t> rec = c.NewRecordBuffer();
        for (const Row& r : kRows) {
            Fill(c, rec, r);
            const std::string memo = MemoOf(r);
            uint32_t size = 0;
            // The memo is opened on the record buffer and written before the append, so record and
            // memo are stored together. Mode 2 is used here for writing, mode 1 in the child for
            // reading.
            ASSERT_EQ(c.OpenBlob(14, rec.data(), 2, false, true, size), 0);
            ASSERT_EQ(c.PutBlob(14, rec.data(), 0, memo.data(), static_cast<uint32_t>(memo.size()), false),
                      0);
            c.AppendRecord(rec.data(), true);
            EXPECT_EQ(GetFieldString(rec.data(), c.GetFieldDesc(2)), r.Name);
        }
        EXPECT_EQ(c.GetRecordCount(), 5);
        c.CloseCursor(false);
    }
    // Drops the session before the fork, so the child inherits no open table and has to take
    // everything from the files.
    Connect();

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child reads the table back through its own session.
        int failures = 0;
        try {
            TDataSession s;
            TDataDirectory* d = s.OpenDirectory("Test", folder);
            TDataCursor c(d);
            c.SetTableName("people.dat");
            c.OpenCursor();
            TTableCreateParams expect = AllTypes();
            failures += c.GetFieldCount() != 14;
            for (int i = 1; i <= c.GetFieldCount(); ++i) {
                // GetFieldDesc counts from 1, the parameter list from 0.
                failures += c.GetFieldDesc(i).Name != expect.Fields[i - 1].Name;
                failures += c.GetFieldDesc(i).FieldType != expect.Fields[i - 1].FieldType;
            }
            std::vector<uint8_t> rec = c.NewRecordBuffer();
            int32_t id = 0;
            for (const Row& r : kRows) {
                failures += c.GetNextRecord(rec.data()) != 0;
                failures += GetFieldString(rec.data(), c.GetFieldDesc(2)) != r.Name;
                // A new table hands out ids from 1 in append order, so the rows must carry 1 to 5.
                // The increment sits in the comparison and runs once for each row.
                failures += GetRecordId(rec.data()) != ++id;
                // Starts as true, so a call that left the flag untouched would count as a failure
                // below.
                bool blank = true;
                uint8_t v[ValueBufferSize];
                c.GetFieldValue(5, rec.data(), blank, v);
                failures += blank || ReadInt32LE(v) != r.Count;
                c.GetFieldValue(6, rec.data(), blank, v);
                failures += ReadInt16LE(v) != -r.Count;
                c.GetFieldValue(7, rec.data(), blank, v);
                failures += ReadFloat64LE(v) != r.Count / 4.0;
                c.GetFieldValue(8, rec.data(), blank, v);
                TBcd bcd;
                std::memcpy(&bcd, v, sizeof bcd);
                failures += BcdToStr(bcd) != std::to_string(r.Count) + ".0625";
                c.GetFieldValue(9, rec.data(), blank, v);
                failures += ReadFloat64LE(v) != 63000000000000.0 + r.Count;
                c.GetFieldValue(10, rec.data(), blank, v);
                failures += ReadInt32LE(v) != r.Count * 1000;
                c.GetFieldValue(11, rec.data(), blank, v);
                failures += ReadInt64LE(v) != (int64_t{1} << 40 | r.Count);
                c.GetFieldValue(12, rec.data(), blank, v);
                failures += ReadUInt16LE(v) != r.Count;
                c.GetFieldValue(13, rec.data(), blank, v);
                failures += std::memcmp(v, "\x01\x00\x02\xFFRAWB", 8) != 0;
                c.GetFieldValue(4, rec.data(), blank, v);
                failures += ReadUInt16LE(v) != r.Count % 2;
                c.GetFieldValue(3, rec.data(), blank, v); // the default
                failures += blank || ReadInt32LE(v) != DateTimeToTimeStamp(EncodeDate(2001, 2, 3)).Date;
                uint32_t size = 0, read = 0;
                failures += c.OpenBlob(14, rec.data(), 1, false, false, size) != 0;
                // OpenBlob has reported the memo's length in size, which sets the buffer; the text
                // comparison below then checks length and content together.
                std::string memo(size, '\0');
                failures += c.GetBlob(14, rec.data(), 0, memo.data(), size, read, false) != 0;
                failures += memo != MemoOf(r);
                failures += c.FreeBlob(14, rec.data(), false) != 0;
            }
            // After the five rows the table must report its end, which rules out a sixth record.
            failures += c.GetNextRecord(rec.data()) != CELLAR_EOF;
            c.CloseCursor(false);
        } catch (...) {
            // Pushes the count past 99, so an exception ends as status 99 however many comparisons
            // had failed before.
            failures += 100;
        }
        // _exit skips destructors and the fixture's TearDown, which would delete the folder the
        // parent still needs. The cap matters because an exit status keeps 8 bits: 256 failures
        // would arrive as 0.
        _exit(failures > 99 ? 99 : failures);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // False when a signal ended the child; the exit status means nothing in that case.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Index orders: the name index ignores case, the count index is unique.
    TDataCursor& c = NewCursor();
    c.OpenCursor();
    // Index names are found regardless of case: this selects ByName.
    c.SetIndexName("byname");
    std::vector<std::string> names = ReadNames(c);
    ASSERT_EQ(names.size(), 5u);
    // "Adams" and "adams" are equal keys here, so the test compares them in upper case and does
    // not fix which comes first.
    EXPECT_EQ(Utf8UpperCase(names[0]), "ADAMS");
    EXPECT_EQ(Utf8UpperCase(names[1]), "ADAMS");
    EXPECT_EQ(names[2], "Baker");
    EXPECT_EQ(names[3], "mueller");
    EXPECT_EQ(names[4], "zeta");
    c.SetIndexName("ByCount");
    // By count the rows run 1, 3, 5, 7, 11.
    EXPECT_EQ(ReadNames(c), (std::vector<std::string>{"Baker", "Adams", "adams", "mueller", "zeta"}));
    c.SetCurrentIndex(RecordOrderIndex);
    EXPECT_EQ(ReadNames(c), (std::vector<std::string>{"mueller", "Adams", "zeta", "Baker", "adams"}));
    EXPECT_EQ(CodeOf([&] { c.SetIndexName("nope"); }), CELLAR_INVALIDINDEXNAME);
}

// A refused append has to be complete in its refusal: same file bytes, no lock left, no id used
// up.
TEST_F(DataCursorTest, UniqueViolationLeavesTheFilesAsTheyWere) {
    Create();
    TDataCursor& c = NewCursor();
    c.OpenCursor();
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    Fill(c, rec, {"first", 1});
    c.AppendRecord(rec.data(), true);
    // Taken while the cursor is still open, so the first append must already have reached the
    // files for the later comparison to mean anything.
    const std::string dat = FileBytes("people.DAT"), idx = FileBytes("people.IDX"),
                      blb = FileBytes("people.BLB");
    // The name is new and the count 1 is taken, so ByCount is the index that must refuse; the
    // exception is expected to name it.
    Fill(c, rec, {"second", 1});
    try {
        c.AppendRecord(rec.data(), true);
        // Needed because the try block would otherwise end quietly when the append goes through.
        ADD_FAILURE() << "duplicate accepted";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_KEYVIOL);
        EXPECT_EQ(e.ContextIndex, "ByCount");
    }
    // The refused write gave back its write lock and took no record lock.
    EXPECT_FALSE(c.Table()->WriteLocked());
    EXPECT_EQ(c.Table()->HeldLockCount(), 0u);
    EXPECT_EQ(FileBytes("people.DAT"), dat);
    EXPECT_EQ(FileBytes("people.IDX"), idx);
    EXPECT_EQ(FileBytes("people.BLB"), blb);
    // The next append gets the next id: the refused one used none.
    Fill(c, rec, {"second", 2});
    c.AppendRecord(rec.data(), true);
    EXPECT_EQ(GetRecordId(rec.data()), 2);
    EXPECT_EQ(c.GetRecordCount(), 2);
}

TEST_F(DataCursorTest, CallbacksFlagsAndTableInformation) {
    Create();
    TDataCursor& c = NewCursor();
    std::vector<std::string> lines;
    // Its address serves as the owner token; the log callback checks that the same pointer comes
    // back.
    int owner = 0;
    // Marks lines sent by any cursor other than c, which is how the clone's use of the same
    // callback becomes visible.
    c.SetLogCallback(&owner, [&](void* o, TDataCursor* from, const std::string& line) {
        EXPECT_EQ(o, &owner);
        lines.push_back(line + (from == &c ? "" : " (other)"));
    });
    int steps = 0;
    c.SetSteppedProgressCallback(&owner, [&](void*, TDataCursor*, const std::string&, int) { ++steps; });
    EXPECT_FALSE(c.AskPassword()); // no password callback

    // Closed: the header comes from the file; a missing table gives the file error.
    const std::vector<uint8_t> closed = c.ReadDataHeader();
    ASSERT_EQ(closed.size(), 127u);
    EXPECT_EQ(closed[8], 5);
    EXPECT_EQ(CodeOf([&] { NewCursor("missing").ReadDataHeader(); }), CELLAR_OSENOENT);
    EXPECT_EQ(CodeOf([&] { c.VerifyTableHeaders(true); }), CELLAR_NOTINITIALIZED);

    c.SetQuerySource(true);
    c.OpenCursor();
    const std::vector<uint8_t> open = c.ReadDataHeader(); // the open table's copy (its counters move)
    ASSERT_EQ(open.size(), 127u);
    // Compares just the first 32 bytes, since the open table's copy holds counters that may
    // already have moved.
    EXPECT_TRUE(std::equal(open.begin(), open.begin() + 32, closed.begin()));
    EXPECT_EQ(CodeOf([&] { c.SetQuerySource(false); }), CELLAR_TABLEOPEN);
    EXPECT_EQ(CodeOf([&] { c.SetTemporary(true); }), CELLAR_TABLEOPEN);
    // Accepted on an open cursor, unlike the query-source and temporary flags refused just above.
    c.SetResultCursor(true);
    EXPECT_TRUE(c.SqlFlags().QuerySource && c.SqlFlags().ResultCursor && !c.SqlFlags().Temporary);
    const TTableHeaderCheck check = c.VerifyTableHeaders(true);
    EXPECT_TRUE(check.DataSound && check.IndexSound && check.BlobSound);
    EXPECT_EQ(c.BlobBlocksFor(0), 0);
    // The boundary of one block: 494 bytes fit and one more needs a second, so 18 of the 512 bytes
    // are not available to the memo.
    EXPECT_EQ(c.BlobBlocksFor(494), 1);
    EXPECT_EQ(c.BlobBlocksFor(495), 2);
    size_t place = 0;
    // The list is in ascending order. When the number is found, place is its position; otherwise
    // it is where the number would go in, so 5 in {2, 4, 8} gives 2, between 4 and 8.
    EXPECT_TRUE(TDataCursor::FindRepairRecord({2, 4, 8}, 4, place));
    EXPECT_EQ(place, 1u);
    EXPECT_FALSE(TDataCursor::FindRepairRecord({2, 4, 8}, 5, place));
    EXPECT_EQ(place, 2u);

    // The log slot is forwarded; a clone takes the callbacks; closing clears them.
    c.ReportLogLine("one");
    c.ReportStep("step", 50);
    // Cloned before the close, so it holds the callbacks itself and its log line still counts.
    std::unique_ptr<TDataCursor> clone = c.CloneCursor();
    clone->ReportLogLine("two");
    c.CloseCursor(false);
    // This line and the step after it must go nowhere, because closing cleared the callbacks. That
    // leaves two log lines and one step.
    c.ReportLogLine("three");
    c.ReportStep("step", 60);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two (other)"}));
    EXPECT_EQ(steps, 1);
    clone.reset();
}

// A clone works on the same exclusively opened table, so the record count seen by one cursor must
// follow the other's appends: 1, then 2, then 3.
TEST_F(DataCursorTest, ExclusiveClonesSeeEachOthersWrites) {
    Create();
    TDataCursor& c = NewCursor();
    c.SetExclusive(true);
    c.OpenCursor();
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    Fill(c, rec, {"one", 1});
    c.AppendRecord(rec.data(), true);
    std::unique_ptr<TDataCursor> clone = c.CloneCursor();
    EXPECT_EQ(clone->GetRecordCount(), 1);
    Fill(*clone, rec, {"two", 2});
    clone->AppendRecord(rec.data(), true);
    EXPECT_EQ(c.GetRecordCount(), 2);
    Fill(c, rec, {"three", 3});
    c.AppendRecord(rec.data(), true);
    EXPECT_EQ(clone->GetRecordCount(), 3);
    clone->SetToBegin();
    int seen = 0;
    // Without a buffer the call just moves on to the next record, which is enough for counting.
    while (clone->GetNextRecord(nullptr) == 0)
        ++seen;
    EXPECT_EQ(seen, 3);
    clone.reset();
}

TEST_F(DataCursorTest, KeptAutoIncrementValues) {
    Create();
    TDataCursor& c = NewCursor();
    c.OpenCursor();
    c.SetKeepAutoInc(true);
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    // The id is set after Fill, which initialises the buffer, and read back from the same buffer
    // after the append to see what the engine kept or assigned.
    auto append = [&](int32_t id, const Row& row) {
        Fill(c, rec, row);
        uint8_t v[ValueBufferSize] = {};
        WriteInt32LE(v, id);
        c.SetFieldValue(1, rec.data(), false, false, v);
        c.AppendRecord(rec.data(), true);
        bool blank = false;
        c.GetFieldValue(1, rec.data(), blank, v);
        return ReadInt32LE(v);
    };
    EXPECT_EQ(append(40, {"forty", 40}), 40);
    // An id below the last value is accepted and does not lower it: the append further down still
    // gets 41.
    EXPECT_EQ(append(7, {"seven", 7}), 7);
    // Count 8 is unused, so the clash can come from the id alone.
    EXPECT_EQ(CodeOf([&] { append(7, {"again", 8}); }), CELLAR_KEYVIOL);
    c.SetKeepAutoInc(false);
    // With the flag off the 0 passed in is replaced by the next value.
    EXPECT_EQ(append(0, {"next", 9}), 41); // the last value was raised to 40
    EXPECT_EQ(c.GetRecordCount(), 3);
}

// A modify that keeps auto-increment values moves the record's id with its record-index key;
// without the flag (or for 0) the record keeps its own id.
TEST_F(DataCursorTest, KeptAutoIncrementValuesOnModify) {
    Create();
    TDataCursor& c = NewCursor();
    c.OpenCursor();
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    for (int i = 1; i <= 3; ++i) {
        Fill(c, rec, {"r" + std::to_string(i), i});
        c.AppendRecord(rec.data(), false);
    }
    // Reads the ID field, not the record's internal id, so the test sees the value the primary
    // index is built on.
    auto idOf = [&](const uint8_t* r) {
        bool blank = false;
        uint8_t v[ValueBufferSize] = {};
        c.GetFieldValue(1, r, blank, v);
        return ReadInt32LE(v);
    };
    // Stands on the record of that count, then modifies it with the id given.
    auto modify = [&](int count, int32_t id) {
        c.SetIndexName("ByCount");
        uint8_t key[ValueBufferSize] = {};
        // A separate buffer for the key: just the count needs to be set, because the search uses
        // one field of ByCount. The record found goes into rec, ready to be changed.
        std::vector<uint8_t> search = c.NewRecordBuffer();
        WriteInt32LE(key, count);
        c.SetFieldValue(5, search.data(), false, false, key);
        EXPECT_TRUE(c.FindKey(false, search.data(), 1, false, 0, rec.data()));
        uint8_t v[ValueBufferSize] = {};
        WriteInt32LE(v, id);
        c.SetFieldValue(1, rec.data(), false, false, v);
        c.ModifyRecord(rec.data(), true, true);
        // Reads the record again from the table, so the id returned is the stored one and not what
        // the caller put in the buffer.
        EXPECT_EQ(c.GetCurrentRecord(rec.data(), false), 0);
        return idOf(rec.data());
    };
    EXPECT_EQ(modify(2, 90), 2); // the flag is off: the record keeps its id
    c.SetKeepAutoInc(true);
    // The id 0 does not replace anything even with the flag on; the record stays at 2.
    EXPECT_EQ(modify(2, 0), 2);
    EXPECT_EQ(modify(2, 50), 50);
    EXPECT_EQ(CodeOf([&] { modify(1, 3); }), CELLAR_KEYVIOL); // record 3 has that id
    // A record may be given the id it already has, which must not count as a clash with itself.
    EXPECT_EQ(modify(1, 1), 1);
    c.SetKeepAutoInc(false);
    Fill(c, rec, {"r4", 4});
    c.AppendRecord(rec.data(), true);
    EXPECT_EQ(idOf(rec.data()), 51); // the last value was raised to 50

    // The primary index (on the id) and the record index follow: ids in order, and the table
    // verifies sound after a reopen.
    c.SetIndexName("");
    std::vector<int32_t> ids;
    c.SetToBegin();
    while (c.GetNextRecord(rec.data()) == 0)
        ids.push_back(idOf(rec.data()));
    // Record 2 became 50, records 1 and 3 kept their ids and the append got 51. The old id 2 must
    // be gone from the index.
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 3, 50, 51}));
    // The check below opens the table exclusively, so this cursor has to let go of it first.
    c.CloseCursor(false);
    TDataCursor& v = NewCursor();
    v.SetExclusive(true);
    std::vector<std::string> lines;
    v.SetLogCallback(nullptr, [&](void*, TDataCursor*, const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(v.RepairTable({.VerifyOnly = true, .LogWanted = true}));
    // A sound table logs two lines here, so any further line means a complaint. The second line is
    // printed to help when the count is off.
    EXPECT_EQ(lines.size(), 2u) << (lines.size() > 1 ? lines[1] : "");
}

// Encryption and the record and block counts of the table information.
TEST_F(DataCursorTest, EncryptionAndPhysicalCounts) {
    TTableCreateParams locked = AllTypes();
    locked.Encrypted = true;
    locked.Password = "secret";
    Create("locked", locked);
    Create("plain");
    TTableCreateParams noBlobs = AllTypes();
    // Notes is the last field and the only BLOB, so this table has none and its block count must
    // be 0.
    noBlobs.Fields.pop_back();
    Create("noblobs", noBlobs);
    Connect();

    // Closed, whether a table is encrypted needs no password and asks for none.
    TDataCursor& l = NewCursor("locked");
    int asked = 0;
    // The condition is false on each call, so the callback counts the question and refuses it. The
    // count has to stay 0 while the closed table is asked whether it is encrypted.
    l.SetPasswordCallback(nullptr, [&](void*, TDataCursor*) { return ++asked < 0; });
    EXPECT_TRUE(l.IsEncrypted());
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(NewCursor("plain").IsEncrypted());
    EXPECT_EQ(CodeOf([&] { NewCursor("missing").IsEncrypted(); }), CELLAR_OSENOENT);
    EXPECT_EQ(CodeOf([&] { l.GetPhysicalRecordCount(); }), CELLAR_NOTINITIALIZED);
    EXPECT_EQ(CodeOf([&] { l.GetBlobBlockCount(); }), CELLAR_NOTINITIALIZED);
    session->AddPassword("secret");
    l.OpenCursor();
    EXPECT_TRUE(l.IsEncrypted());
    l.CloseCursor(false);

    // Deleted records keep their slots; a memo of several blocks shows in the block count.
    TDataCursor& c = NewCursor("plain");
    c.OpenCursor();
    EXPECT_FALSE(c.IsEncrypted());
    EXPECT_EQ(c.GetPhysicalRecordCount(), 0);
    // The count of the empty table is taken as the base, so the test does not assume that it
    // starts at 0.
    const int32_t emptyBlocks = c.GetBlobBlockCount();
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    for (int i = 1; i <= 5; ++i) {
        Fill(c, rec, {"n" + std::to_string(i), i});
        // Just the last row gets a memo; the growth in blocks can then be compared with
        // BlobBlocksFor(2000) alone.
        if (i == 5) {
            uint32_t size = 0;
            ASSERT_EQ(c.OpenBlob(14, rec.data(), 2, false, true, size), 0);
            const std::string memo(2000, 'm');
            ASSERT_EQ(c.PutBlob(14, rec.data(), 0, memo.data(), static_cast<uint32_t>(memo.size()), false),
                      0);
        }
        c.AppendRecord(rec.data(), true);
    }
    EXPECT_EQ(c.GetBlobBlockCount(), emptyBlocks + c.BlobBlocksFor(2000));
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(rec.data()), 0);
    // The live count drops from 5 to 4, while the physical count stays at 5 because the slot
    // remains in the file.
    c.DeleteRecord(rec.data(), true);
    EXPECT_EQ(c.GetRecordCount(), 4);
    EXPECT_EQ(c.GetPhysicalRecordCount(), 5);
    c.CloseCursor(false);

    TDataCursor& n = NewCursor("noblobs");
    n.OpenCursor();
    EXPECT_EQ(n.GetBlobBlockCount(), 0);
}

// Own descriptors: checked as for a new table, refused when they do not describe the records,
// taken by a clone, and qualified with the table's name.
TEST_F(DataCursorTest, OwnFieldDescriptors) {
    Create();
    TDataCursor& c = NewCursor();
    c.OpenCursor();
    EXPECT_EQ(c.GetFieldDesc(2).QualifiedName, "people.Name");
    EXPECT_EQ(c.GetFieldDesc(2).SourceFieldNumber, 2);

    // Each case changes a copy of the cursor's descriptors and names the code expected from
    // SetFieldDescs, with 0 for acceptance.
    struct TCase {
        const char* What;
        std::function<void(std::vector<TFieldDescriptor>&)> Change;
        uint16_t Code;
    };
    // Index 4 is field 5, Count, and index 1 is field 2, Name. The accepted case stands first, so
    // the refused ones after it also show that they do not disturb its default.
    const TCase cases[] = {
        {"another default", [](auto& f) { f[4].DefaultValue = "17"; }, 0},
        {"name too long", [](auto& f) { f[1].Name = std::string(31, 'n'); }, CELLAR_INVALIDFIELDNAME},
        {"bad minimum", [](auto& f) { f[4].MinValue = "many"; }, CELLAR_INVALIDVCHKSTRUCT},
        {"another offset", [](auto& f) { f[4].Offset += 1; }, CELLAR_INVALIDFLDTYPE},
        {"another type", [](auto& f) { f[4].FieldType = ftLargeInt; }, CELLAR_INVALIDFLDTYPE},
        {"unknown source field",
         [](auto& f) {
             f[4].FieldNumber = 99;
             f[4].SourceFieldNumber = 99;
         },
         CELLAR_INVALIDFLDTYPE},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.What);
        // Taken afresh for each case, so one case's bad change does not carry over into the next.
        std::vector<TFieldDescriptor> fields = c.FieldDescs();
        tc.Change(fields);
        EXPECT_EQ(CodeOf([&] { c.SetFieldDescs(fields); }), tc.Code);
    }
    // The accepted default stands; a refused set left it so.
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    // The default is put in when a buffer is initialised, so 17 here proves that the accepted
    // descriptors are the ones in use.
    c.InitRecordBuffer(rec.data());
    bool blank = true;
    uint8_t v[ValueBufferSize] = {};
    c.GetFieldValue(5, rec.data(), blank, v);
    EXPECT_FALSE(blank);
    EXPECT_EQ(ReadInt32LE(v), 17);
    std::unique_ptr<TDataCursor> clone = c.CloneCursor();
    EXPECT_EQ(clone->GetFieldDesc(5).DefaultValue, "17");
    clone.reset();
}

// Opening a table whose index file is gone must build a new one from the data file. The cursor
// then stands in record order, and a deleted record must not come back.
TEST_F(DataCursorTest, LostIndexFileIsRecreatedWithTheRecordIndex) {
    Create();
    {
        TDataCursor& c = NewCursor();
        c.OpenCursor();
        std::vector<uint8_t> rec = AppendRows(c);
        c.SetToBegin();
        ASSERT_EQ(c.GetNextRecord(rec.data()), 0);
        c.DeleteRecord(rec.data(), true);
        c.CloseCursor(false);
    }
    // Releases the session before the index file is removed, so the next open starts from what is
    // on disk.
    Connect();
    ASSERT_TRUE(std::filesystem::remove(folder + "/people.IDX"));
    TDataCursor& c = NewCursor();
    c.OpenCursor();
    EXPECT_TRUE(c.IsRecordOrder());
    // Five rows were appended and the first deleted, which leaves 4.
    const int32_t expected = static_cast<int32_t>(std::size(kRows)) - 1;
    EXPECT_EQ(c.GetRecordCount(), expected);
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    int32_t seen = 0;
    c.SetToBegin();
    while (c.GetNextRecord(rec.data()) == 0)
        ++seen;
    EXPECT_EQ(seen, expected);
    Fill(c, rec, {"after", 99});
    c.AppendRecord(rec.data(), true);
    EXPECT_EQ(c.GetRecordCount(), expected + 1);
    c.CloseCursor(false);
    // A second open checks that the new index file is usable itself and that the append went into
    // it.
    c.OpenCursor();
    EXPECT_EQ(c.GetRecordCount(), expected + 1);
}

TEST_F(DataCursorTest, LifeCycleErrors) {
    EXPECT_EQ(CodeOf([&] { NewCursor("missing").OpenCursor(); }), CELLAR_OSENOENT);
    // NewCursor put the failing cursor at the back of the list, so this looks at the one that just
    // threw.
    EXPECT_FALSE(cursors.back()->Opened());

    Create();
    // The table exists by now, and creating it again is refused without replacing it.
    EXPECT_EQ(CodeOf([&] { Create(); }), CELLAR_TABLEEXISTS);
    EXPECT_EQ(CodeOf([&] { NewCursor("other").CreateTable(AllTypes(), true, {}, false); }),
              CELLAR_NEEDEXCLACCESS);

    TDataCursor& c = NewCursor();
    c.OpenCursor();
    EXPECT_EQ(CodeOf([&] { c.SetExclusive(true); }), CELLAR_TABLEOPEN);
    EXPECT_EQ(CodeOf([&] { c.SetReadOnly(true); }), CELLAR_TABLEOPEN);
    EXPECT_EQ(CodeOf([&] { c.SetTableName("x"); }), CELLAR_TABLEOPEN);
    EXPECT_EQ(CodeOf([&] { c.DeleteTable(); }), CELLAR_TABLEOPEN);
    // Cursor c still has the table open, so a second, closed cursor cannot delete it either.
    EXPECT_EQ(CodeOf([&] { NewCursor().DeleteTable(); }), CELLAR_OSEACCES);

    // Empty table: before the first record, no record at all.
    std::vector<uint8_t> rec(c.GetPhysicalRecordSize(), 0xAA);
    EXPECT_EQ(c.GetCurrentRecord(rec.data(), false), CELLAR_NOCURRREC);
    EXPECT_EQ(rec, std::vector<uint8_t>(rec.size(), 0));
    Fill(c, rec, {"one", 1});
    c.AppendRecord(rec.data(), true);
    c.SetToBegin();
    // With a record in the table, the same position before the first record gives CELLAR_BOF
    // instead of CELLAR_NOCURRREC.
    EXPECT_EQ(c.GetCurrentRecord(rec.data(), false), CELLAR_BOF);

    TDataCursor& ro = NewCursor();
    ro.SetReadOnly(true);
    ro.OpenCursor();
    // Filling works on the caller's buffer alone, so a read-only cursor allows it; the writes
    // below are what it refuses.
    Fill(ro, rec, {"two", 2});
    EXPECT_EQ(CodeOf([&] { ro.AppendRecord(rec.data(), true); }), CELLAR_OSEACCES);
    EXPECT_EQ(CodeOf([&] { ro.ModifyRecord(rec.data(), true, true); }), CELLAR_OSEACCES);

    // Both cursors have to be closed before the table can be deleted.
    c.CloseCursor(false);
    ro.CloseCursor(false);
    NewCursor().DeleteTable();
    EXPECT_FALSE(std::filesystem::exists(folder + "/people.DAT"));
}

// A clone stands on the same record as its source. After another process appends, Refresh shows
// the new record without moving the cursor.
TEST_F(DataCursorTest, CloneAndRefreshSeeOtherWriters) {
    Create();
    TDataCursor& c = NewCursor();
    c.OpenCursor();
    std::vector<uint8_t> rec = AppendRows(c);
    c.SetToBegin();
    // Two steps from the start stand on the second row, "Adams", so a clone that began at the
    // first record would be noticed.
    c.GetNextRecord(nullptr);
    c.GetNextRecord(nullptr);
    std::unique_ptr<TDataCursor> clone = c.CloneCursor();
    std::vector<uint8_t> a = c.NewRecordBuffer(), b = c.NewRecordBuffer();
    ASSERT_EQ(c.GetCurrentRecord(a.data(), false), 0);
    ASSERT_EQ(clone->GetCurrentRecord(b.data(), false), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(GetFieldString(b.data(), clone->GetFieldDesc(2)), "Adams");
    clone.reset();

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 0;
        try {
            TDataSession s;
            TDataCursor other(s.OpenDirectory("Test", folder));
            other.SetTableName("people");
            other.OpenCursor();
            std::vector<uint8_t> r = other.NewRecordBuffer();
            Fill(other, r, {"from the child", 99});
            other.AppendRecord(r.data(), true);
            other.CloseCursor(false);
        } catch (const ECellarEngineError& e) {
            // Maps an engine error to 1 to 250, so it cannot arrive as 0, which means success, or
            // as 255, used for other exceptions.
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

    c.Refresh();
    EXPECT_EQ(c.GetRecordCount(), 6);
    ASSERT_EQ(c.GetCurrentRecord(b.data(), false), 0);
    EXPECT_EQ(a, b); // still on the same record
    c.SetToEnd();
    // SetToEnd stands after the last record, so one step back gives the highest id, which is the
    // child's append.
    ASSERT_EQ(c.GetPriorRecord(b.data()), 0);
    EXPECT_EQ(GetFieldString(b.data(), c.GetFieldDesc(2)), "from the child");
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// Random appends, modifies and deletes against a model, checked after each batch and after
// reopening.
TEST_F(DataCursorTest, RandomWritesMatchAModel) {
    Create();
    TDataCursor& c = NewCursor();
    c.OpenCursor();
    // Mirrors the table: updated just when the engine accepts a write, so a refused write that
    // still left a trace shows up in verify.
    std::map<int32_t, Row> model; // record id -> row
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    // A fixed seed repeats the same sequence of operations on every run, so a failure can be
    // reproduced.
    uint32_t seed = 12345;
    auto next = [&](uint32_t bound) {
        // Unsigned arithmetic wraps by definition. The low 8 bits are dropped because they repeat
        // quickly in a generator of this kind. The first draw from 12345 gives 13884438, so the
        // first count, modulo 200, is 38.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    // Compares a cursor with the model three ways: by record id, forwards by count and backwards
    // by count. An ASSERT in here leaves the lambda, not the test.
    auto verify = [&](TDataCursor& cur) {
        std::map<int32_t, Row> seen;
        std::vector<uint8_t> r = cur.NewRecordBuffer();
        cur.SetCurrentIndex(RecordOrderIndex);
        cur.SetToBegin();
        while (cur.GetNextRecord(r.data()) == 0) {
            bool blank = false;
            uint8_t v[ValueBufferSize];
            cur.GetFieldValue(5, r.data(), blank, v);
            seen[GetRecordId(r.data())] = Row{GetFieldString(r.data(), cur.GetFieldDesc(2)), ReadInt32LE(v)};
        }
        ASSERT_EQ(seen.size(), model.size());
        for (auto& [id, row] : model) {
            ASSERT_TRUE(seen.count(id)) << id;
            EXPECT_EQ(seen[id].Name, row.Name);
            EXPECT_EQ(seen[id].Count, row.Count);
        }
        // The unique count index walks the counts in order.
        cur.SetIndexName("ByCount");
        std::vector<int32_t> counts;
        cur.SetToBegin();
        while (cur.GetNextRecord(r.data()) == 0) {
            bool blank = false;
            uint8_t v[ValueBufferSize];
            cur.GetFieldValue(5, r.data(), blank, v);
            counts.push_back(ReadInt32LE(v));
        }
        std::vector<int32_t> expected;
        for (auto& [id, row] : model)
            expected.push_back(row.Count);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(counts, expected);
        // Backwards gives the same in reverse.
        std::vector<int32_t> back;
        cur.SetToEnd();
        while (cur.GetPriorRecord(r.data()) == 0) {
            bool blank = false;
            uint8_t v[ValueBufferSize];
            cur.GetFieldValue(5, r.data(), blank, v);
            // Inserting at the front turns the backward walk round, so it can be compared with the
            // same ascending list.
            back.insert(back.begin(), ReadInt32LE(v));
        }
        EXPECT_EQ(back, expected);
        // Back to the primary index, since the next batch steps through the records in id order.
        cur.SetCurrentIndex(0);
    };
    for (int batch = 0; batch < 6; ++batch) {
        for (int op = 0; op < 40; ++op) {
            // With an empty model there is nothing to modify or delete, so an append is forced.
            // This also keeps next from being called with a bound of 0 below.
            const uint32_t kind = model.empty() ? 0 : next(3);
            // A range of 200 over 240 operations makes repeated counts frequent, so refusals are
            // tested along with successes.
            const int32_t count = static_cast<int32_t>(next(200));
            const bool duplicate =
                std::any_of(model.begin(), model.end(), [&](auto& e) { return e.second.Count == count; });
            if (kind == 0) {
                Row row{"n" + std::to_string(next(1000)), count};
                Fill(c, rec, row);
                const uint16_t code = CodeOf([&] { c.AppendRecord(rec.data(), true); });
                EXPECT_EQ(code, duplicate ? CELLAR_KEYVIOL : 0);
                if (code == 0) model[GetRecordId(rec.data())] = row;
            } else {
                // Stand on a random record in primary (id) order.
                c.SetToBegin();
                // One to size steps from before the first record, which lands on an existing
                // record each time.
                const uint32_t steps = next(static_cast<uint32_t>(model.size())) + 1;
                for (uint32_t s = 0; s < steps; ++s)
                    ASSERT_EQ(c.GetNextRecord(rec.data()), 0);
                const int32_t id = GetRecordId(rec.data());
                ASSERT_TRUE(model.count(id));
                if (kind == 1) {
                    // Reads the record again and locks it, so the modify below works on a held
                    // record.
                    ASSERT_EQ(c.GetCurrentRecord(rec.data(), true), 0);
                    Row row{"m" + std::to_string(next(1000)), count};
                    Fill(c, rec, row);
                    // A record may keep its own count: a count of 38 that belongs to this very
                    // record is no clash.
                    const bool clash = duplicate && model[id].Count != count;
                    const uint16_t code = CodeOf([&] { c.ModifyRecord(rec.data(), true, true); });
                    EXPECT_EQ(code, clash ? CELLAR_KEYVIOL : 0);
                    if (code == 0)
                        model[id] = row;
                    else
                        c.CancelRecord();
                } else {
                    EXPECT_EQ(CodeOf([&] { c.DeleteRecord(rec.data(), true); }), 0);
                    model.erase(id);
                }
            }
        }
        verify(c);
    }
    c.CloseCursor(false);
    Connect();
    // Connect destroyed the earlier cursors, so the last check runs through a new one and depends
    // on what the files hold.
    TDataCursor& again = NewCursor();
    again.OpenCursor();
    verify(again);
}

TEST_F(DataCursorTest, ValidityChecks) {
    TTableCreateParams p = AllTypes();
    // Field 2, Name, becomes required; an empty string counts as missing, as the second case
    // shows.
    p.Fields[1].Required = 1;
    // The limits belong to field 5, Count, and include both ends: 1 and 100 are accepted, 0 and
    // 101 refused.
    p.Fields[4].MinValue = "1";
    p.Fields[4].MaxValue = "100";
    Create("checked", p);
    TDataCursor& c = NewCursor("checked");
    c.OpenCursor();
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    struct {
        Row row;
        uint16_t code;
    } cases[] = {{{"ok", 1}, 0},
                 {{"", 5}, CELLAR_REQDERR},
                 {{"low", 0}, CELLAR_MINVALERR},
                 {{"high", 101}, CELLAR_MAXVALERR},
                 {{"top", 100}, 0}};
    for (auto& k : cases) {
        Fill(c, rec, k.row);
        EXPECT_EQ(CodeOf([&] { c.AppendRecord(rec.data(), true); }), k.code) << k.row.Name;
    }
    // Just the two accepted rows may have been stored.
    EXPECT_EQ(c.GetRecordCount(), 2);
}

// Locks and changes across processes: the child holds a lock or changes a record between the
// parent's steps, driven through two pipes.
TEST_F(DataCursorTest, TwoProcessLocksAndChanges) {
    Create();
    {
        TDataCursor& c = NewCursor();
        c.OpenCursor();
        std::vector<uint8_t> rec = AppendRows(c);
        c.CloseCursor(false);
    }
    // The parent writes to toChild and the child to toParent. Each side blocks on a read until the
    // other has finished its step, which fixes the order without sleeping.
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Each process closes the ends it does not use. If one side dies, the other's read then
        // returns instead of waiting for a writer that is its own copy.
        close(toChild[1]);
        close(toParent[0]);
        int code = 0;
        try {
            TDataSession s;
            TDataCursor other(s.OpenDirectory("Test", folder));
            other.SetTableName("people");
            other.OpenCursor();
            std::vector<uint8_t> r = other.NewRecordBuffer();
            char step = 0;
            // 1: lock the first record and hold it.
            other.GetNextRecord(r.data());
            if (other.GetCurrentRecord(r.data(), true) != 0) code = 2;
            // Sent after the lock is held, so the parent cannot try for the record too early.
            write(toParent[1], "1", 1);
            read(toChild[0], &step, 1);
            // 2: change it and let go.
            Fill(other, r, {"changed", 50});
            other.ModifyRecord(r.data(), true, true);
            write(toParent[1], "2", 1);
            // Keeps the child and its open table alive until the parent has finished its checks.
            read(toChild[0], &step, 1);
        } catch (const ECellarEngineError& e) {
            // Engine errors become 3 to 252, apart from 2, which means the lock was not granted,
            // and 255 for other exceptions.
            code = e.ErrorCode % 250 + 3;
        } catch (...) {
            code = 255;
        }
        _exit(code);
    }
    close(toChild[0]);
    close(toParent[1]);
    // One retry and a short wait, so the expected lock failure is reported quickly. The child has
    // its own session and is not affected.
    session->SetLockRetryCount(1);
    session->SetLockWaitTime(5);
    TDataCursor& c = NewCursor();
    c.OpenCursor();
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    // Must happen before the child is told to go on: this is the old state of the record that the
    // modify below is measured against.
    ASSERT_EQ(c.GetNextRecord(rec.data()), 0);
    char step = 0;
    ASSERT_EQ(read(toParent[0], &step, 1), 1);
    EXPECT_EQ(CodeOf([&] { c.GetCurrentRecord(rec.data(), true); }), CELLAR_RECLOCKFAILED);
    write(toChild[1], "g", 1);
    ASSERT_EQ(read(toParent[0], &step, 1), 1);
    // Under optimistic locking the change made during our edit is refused, not overwritten.
    session->SetLockProtocol(lpOptimistic);
    // Count 60 is unused, so the refusal cannot be a key violation.
    Fill(c, rec, {"mine", 60});
    EXPECT_EQ(CodeOf([&] { c.ModifyRecord(rec.data(), true, true); }), CELLAR_KEYORRECDELETED);
    c.CancelRecord();
    // After a refresh the change is seen.
    c.Refresh();
    ASSERT_EQ(c.GetCurrentRecord(rec.data(), false), 0);
    EXPECT_EQ(GetFieldString(rec.data(), c.GetFieldDesc(2)), "changed");
    // Has to come before waitpid, because the child is blocked in its second read and would not
    // end.
    write(toChild[1], "g", 1);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(toChild[1]);
    close(toParent[0]);
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

TEST_F(DataCursorTest, EncryptedTableAsksForThePassword) {
    TTableCreateParams p = AllTypes();
    p.Encrypted = true;
    // The spaces around the password do not count: the table opens later with the bare word.
    p.Password = " secret ";
    Create("locked", p);
    Connect();

    TDataCursor& c = NewCursor("locked");
    int asked = 0;
    // Returns true twice and false on the third call, so the open must ask three times and then
    // give up with a rights error.
    c.SetPasswordCallback(nullptr, [&](void*, TDataCursor*) { return ++asked < 3; });
    EXPECT_EQ(CodeOf([&] { c.OpenCursor(); }), CELLAR_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(c.Opened());

    asked = 0;
    // Each call adds a password to the session and returns true, which makes the open try again.
    // The first one is wrong, so two questions are needed.
    c.SetPasswordCallback(nullptr, [&](void*, TDataCursor*) {
        session->AddPassword(++asked == 1 ? "wrong" : "secret");
        return true;
    });
    c.OpenCursor();
    EXPECT_EQ(asked, 2);
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    Fill(c, rec, {"hidden", 4});
    c.AppendRecord(rec.data(), true);
    c.CloseCursor(false);

    // The name does not stand in the file in clear.
    EXPECT_EQ(FileBytes("locked.DAT").find("hidden"), std::string::npos);
    c.OpenCursor();
    ASSERT_EQ(c.GetNextRecord(rec.data()), 0);
    EXPECT_EQ(GetFieldString(rec.data(), c.GetFieldDesc(2)), "hidden");
    c.CloseCursor(false);

    // Deleting or renaming needs the password too.
    Connect();
    TDataCursor& d = NewCursor("locked");
    d.SetPasswordCallback(nullptr, [](void*, TDataCursor*) { return false; });
    EXPECT_EQ(CodeOf([&] { d.DeleteTable(); }), CELLAR_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(CodeOf([&] { d.RenameTable("other"); }), CELLAR_NOTSUFFTABLERIGHTS);
    EXPECT_TRUE(std::filesystem::exists(folder + "/locked.DAT"));
    session->AddPassword("secret");
    d.DeleteTable();
    EXPECT_FALSE(std::filesystem::exists(folder + "/locked.DAT"));
}

// A thousand records through an exclusive cursor, read in every order both ways.
TEST_F(DataCursorTest, ThousandRecordsInEveryOrder) {
    TTableCreateParams p = AllTypes();
    // The same field as ByCount in descending order; both indexes are kept up by the same appends
    // and can be compared with one sorted list.
    TIndexDescriptor down = Index("Down", {5}, true);
    down.Descending = 1;
    p.SecondaryIndexes.push_back(down);
    Create("many", p);
    TDataCursor& c = NewCursor("many");
    c.SetExclusive(true);
    c.OpenCursor();
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    std::vector<int32_t> counts;
    for (int i = 0; i < 1000; ++i) {
        // 7919 shares no factor with 1000, so the thousand products leave a thousand different
        // remainders, and the unique indexes accept every row. The counts run from -500 to 499 in
        // a scattered order: -500, 419, 338 and so on.
        const int32_t count = (i * 7919) % 1000 - 500;
        counts.push_back(count);
        Fill(c, rec, {"r" + std::to_string(i), count});
        c.AppendRecord(rec.data(), false);
    }
    c.CloseCursor(false);
    // Possible because the cursor is closed; an open one refuses the change. The reading then goes
    // through a shared open.
    c.SetExclusive(false);
    c.OpenCursor();
    EXPECT_EQ(c.GetRecordCount(), 1000);
    auto walk = [&](bool forward) {
        std::vector<int32_t> seen;
        if (forward)
            c.SetToBegin();
        else
            c.SetToEnd();
        while ((forward ? c.GetNextRecord(rec.data()) : c.GetPriorRecord(rec.data())) == 0) {
            bool blank = false;
            uint8_t v[ValueBufferSize];
            c.GetFieldValue(5, rec.data(), blank, v);
            seen.push_back(ReadInt32LE(v));
        }
        // A backward walk is turned round, so both directions are compared with the same expected
        // list.
        if (!forward) std::reverse(seen.begin(), seen.end());
        return seen;
    };
    EXPECT_EQ(walk(true), counts); // primary: the ids, in append order
    EXPECT_EQ(walk(false), counts);
    std::vector<int32_t> sorted = counts;
    std::sort(sorted.begin(), sorted.end());
    c.SetIndexName("ByCount");
    EXPECT_EQ(walk(true), sorted);
    std::reverse(sorted.begin(), sorted.end());
    c.SetIndexName("Down");
    EXPECT_EQ(walk(true), sorted);
    EXPECT_EQ(walk(false), sorted);
    // Switching the index keeps the current record.
    c.SetToBegin();
    // In the descending index the first record is the one with count 499; the switch to ByName
    // must stay on it.
    ASSERT_EQ(c.GetNextRecord(rec.data()), 0);
    const std::vector<uint8_t> current = rec;
    c.SetIndexName("ByName");
    ASSERT_EQ(c.GetCurrentRecord(rec.data(), false), 0);
    EXPECT_EQ(rec, current);
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

TEST_F(DataCursorTest, RecordIdsNeverWrap) {
    Create();
    TDataCursor& c = NewCursor();
    c.OpenCursor();
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    Fill(c, rec, {"one", 1});
    c.AppendRecord(rec.data(), true);
    // Taken before the id counter is raised, so the comparison also shows that the raised value
    // did not reach the files.
    const std::string dat = FileBytes("people.DAT"), idx = FileBytes("people.IDX");
    // Sets the last id to the largest 32-bit value, 2147483647. The next append would need an id
    // beyond that and has to be refused with CELLAR_TABLEFULL.
    c.Table()->DataFile().SetLastRecordId(INT32_MAX);
    Fill(c, rec, {"two", 2});
    EXPECT_EQ(CodeOf([&] { c.AppendRecord(rec.data(), true); }), CELLAR_TABLEFULL);
    EXPECT_EQ(FileBytes("people.IDX"), idx);
    EXPECT_EQ(FileBytes("people.DAT"), dat);
    EXPECT_EQ(c.GetRecordCount(), 1);
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

TEST_F(DataCursorTest, RenameAndBackup) {
    Create();
    TDataCursor& c = NewCursor();
    c.RenameTable("folks");
    EXPECT_FALSE(std::filesystem::exists(folder + "/people.DAT"));
    EXPECT_EQ(c.TableName(), "people"); // the cursor keeps its old name
    EXPECT_EQ(CodeOf([&] { c.OpenCursor(); }), CELLAR_OSENOENT);
    // Finds the renamed files despite other letter case and an extension. The qualified field name
    // below uses the spelling given here, without the extension.
    TDataCursor& f = NewCursor("FOLKS.dat");
    f.OpenCursor();
    EXPECT_EQ(f.GetFieldCount(), 14);
    EXPECT_EQ(f.GetFieldDesc(2).QualifiedName, "FOLKS.Name");
    // The table has 14 fields and positions count from 1, so 15 is the first one out of range.
    EXPECT_EQ(CodeOf([&] { f.GetFieldDesc(15); }), CELLAR_OUTOFRANGE);
    // Field names are found without regard to case or surrounding spaces.
    EXPECT_EQ(f.GetTableFieldNumber(" count "), 5);
    f.CloseCursor(false);
    f.RenameToBackup();
    // The backup may take its letter case from the file or from the cursor's name; the test
    // accepts both.
    EXPECT_TRUE(std::filesystem::exists(folder + "/folks.DBK") ||
                std::filesystem::exists(folder + "/FOLKS.DBK"));
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// Two cursors of one process share the table's byte-range locks, which never exclude each other:
// the table's bookkeeping keeps them apart.
TEST_F(DataCursorTest, CursorsOfOneProcessCannotBothLockARecord) {
    Create();
    TDataCursor& a = NewCursor();
    a.OpenCursor();
    std::vector<uint8_t> rec = a.NewRecordBuffer();
    Fill(a, rec, {"one", 1});
    a.AppendRecord(rec.data(), true);
    ASSERT_EQ(a.GetCurrentRecord(rec.data(), true), 0);
    EXPECT_EQ(a.LockedRecordNo(), 1);

    TDataCursor& b = NewCursor();
    b.OpenCursor();
    std::vector<uint8_t> other = b.NewRecordBuffer();
    // A plain read works while the other cursor holds the lock; locking, deleting and modifying
    // are refused.
    ASSERT_EQ(b.GetNextRecord(other.data()), 0);
    EXPECT_EQ(CodeOf([&] { b.GetCurrentRecord(other.data(), true); }), CELLAR_RECLOCKFAILED);
    EXPECT_EQ(CodeOf([&] { b.DeleteRecord(other.data(), true); }), CELLAR_RECLOCKFAILED);
    // The count stays that of the record itself, so a refusal here is about the lock and not about
    // ByCount.
    Fill(b, other, {"mine", 1});
    EXPECT_EQ(CodeOf([&] { b.ModifyRecord(other.data(), true, true); }), CELLAR_RECLOCKFAILED);

    // Gives the record lock back, after which b can take it and write.
    a.CancelRecord();
    EXPECT_EQ(a.LockedRecordNo(), 0);
    ASSERT_EQ(b.GetCurrentRecord(other.data(), false), 0);
    ASSERT_EQ(b.GetCurrentRecord(other.data(), true), 0);
    Fill(b, other, {"mine", 1});
    b.ModifyRecord(other.data(), true, true);
    // The first cursor sees the change on its next read.
    ASSERT_EQ(a.GetCurrentRecord(rec.data(), false), 0);
    EXPECT_EQ(GetFieldString(rec.data(), a.GetFieldDesc(2)), "mine");
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

TEST_F(DataCursorTest, InMemoryTable) {
    // A directory with an empty path. The cursors in this test are locals, so they end before
    // TearDown releases the session that owns the directory.
    TDataDirectory* memory = session->OpenDirectory("Memory", "");
    TDataCursor creator(memory);
    creator.SetTableName("scratch");
    creator.SetInMemory(true);
    creator.SetExclusive(true);
    creator.CreateTable(AllTypes(), true, {}, false);
    TDataCursor c(memory);
    c.SetTableName("scratch");
    c.SetInMemory(true);
    c.OpenCursor();
    std::vector<uint8_t> rec = AppendRows(c);
    c.CloseCursor(false);
    // The rows must survive closing and reopening, although no file is written to the test folder.
    c.OpenCursor();
    EXPECT_EQ(c.GetRecordCount(), 5);
    EXPECT_FALSE(std::filesystem::exists(folder + "/scratch.DAT"));
    c.CloseCursor(false);
    // A cursor on the disk directory without the in-memory flag must not find the table of the
    // same name.
    TDataCursor onDisk(directory);
    onDisk.SetTableName("scratch");
    EXPECT_EQ(CodeOf([&] { onDisk.OpenCursor(); }), CELLAR_OSENOENT);
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// A computed field follows the stored fields it is made of through append, modify and reading,
// takes no part in the stored record and ignores writes.
TEST_F(DataCursorTest, ComputedFieldsFollowTheRecord) {
    Create();
    TDataCursor& c = NewCursor();
    c.OpenCursor();
    const uint32_t stored = c.GetPhysicalRecordSize();
    int twice = 0;
    // Caught here to print the engine's detail text, which names what was wrong with the
    // expression.
    try {
        twice = c.AddComputedField("Twice", ftInteger, 0, "W * 2 + 1");
    } catch (const ECellarEngineError& e) {
        FAIL() << e.what() << " / " << e.ContextDetail;
    }
    const int label = c.AddComputedField("Label", ftString, 40, "UPPER(Name) || '!'");
    // Computed fields take the positions after the 14 stored ones, 15 and 16, and GetFieldCount
    // goes on counting the stored fields alone.
    EXPECT_EQ(twice, c.GetFieldCount() + 1);
    EXPECT_EQ(label, c.GetFieldCount() + 2);
    // The integer adds 1 + 4 bytes and the string of 40 adds 1 + 41, so this cursor's buffers grow
    // by 47. Buffers have to be allocated after the fields are added.
    EXPECT_EQ(c.GetPhysicalRecordSize(), stored + 5 + 42); // flag + value each
    // Gives -1 for a blank value, which the expression W * 2 + 1 cannot produce from an unsigned
    // word.
    auto intOf = [&](const std::vector<uint8_t>& rec, int position) {
        bool blank = true;
        uint8_t v[ValueBufferSize] = {};
        c.GetFieldValue(position, rec.data(), blank, v);
        return blank ? -1 : ReadInt32LE(v);
    };

    std::vector<uint8_t> rec = c.NewRecordBuffer();
    Fill(c, rec, {"ada", 20});
    EXPECT_EQ(intOf(rec, twice), 41); // set while filling
    uint8_t v[ValueBufferSize] = {};
    WriteInt32LE(v, 7);
    c.SetFieldValue(twice, rec.data(), false, false, v); // not writable
    EXPECT_EQ(intOf(rec, twice), 41);
    c.AppendRecord(rec.data(), true);
    Fill(c, rec, {"bob", 5});
    c.AppendRecord(rec.data(), true);

    // Read back in a new cursor: values computed on reading, nothing stored.
    TDataCursor& r = NewCursor();
    r.OpenCursor();
    EXPECT_EQ(r.GetPhysicalRecordSize(), stored);
    r.AddComputedField("Twice", ftInteger, 0, "W * 2 + 1");
    r.AddComputedField("Label", ftString, 40, "UPPER(Name) || '!'");
    std::vector<uint8_t> got = r.NewRecordBuffer();
    r.SetToBegin();
    // Keyed by the computed number, so the order of reading does not matter: bob with 5 gives 11,
    // ada with 20 gives 41.
    std::map<int32_t, std::string> seen;
    while (r.GetNextRecord(got.data()) == 0)
        seen[intOf(got, twice)] = GetFieldString(got.data(), r.GetFieldDesc(label));
    EXPECT_EQ(seen, (std::map<int32_t, std::string>{{11, "BOB!"}, {41, "ADA!"}}));

    // Modify through the first cursor: the computed value follows.
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(rec.data()), 0);
    // Remembers which record came first, so the label check further down does not assume it.
    const std::string name = GetFieldString(rec.data(), c.GetFieldDesc(2));
    WriteUInt16LE(v, 100);
    c.SetFieldValue(12, rec.data(), false, false, v);
    // 100 * 2 + 1: setting W recomputes the value in the buffer before anything is stored.
    EXPECT_EQ(intOf(rec, twice), 201);
    c.ModifyRecord(rec.data(), true, true);
    ASSERT_EQ(c.GetCurrentRecord(rec.data(), false), 0);
    EXPECT_EQ(intOf(rec, twice), 201);
    EXPECT_EQ(GetFieldString(rec.data(), c.GetFieldDesc(label)), name == "ada" ? "ADA!" : "BOB!");
    // The second cursor has its own computed fields, so after the refresh it works out 201 from
    // the stored W and not from a value passed on by the first.
    r.Refresh();
    r.SetToBegin();
    seen.clear();
    while (r.GetNextRecord(got.data()) == 0)
        seen[intOf(got, twice)] = GetFieldString(got.data(), r.GetFieldDesc(label));
    EXPECT_TRUE(seen.count(201)) << "modified value seen by another cursor";

    c.CloseCursor(false);
    c.OpenCursor();
    EXPECT_EQ(c.GetPhysicalRecordSize(), stored); // dropped with the cursor's close
}

// A refused definition must leave the cursor as it was: same record size and no computed field.
TEST_F(DataCursorTest, BadComputedFieldDefinitions) {
    Create();
    TDataCursor& c = NewCursor();
    c.OpenCursor();
    const uint32_t stored = c.GetPhysicalRecordSize();
    struct {
        const char* name;
        uint8_t type;
        uint8_t size;
        const char* expression;
        uint16_t code;
    } cases[] = {
        {"Bad", ftInteger, 0, "W +", CELLAR_INVALIDFLDTYPE},         // does not parse
        {"Bad", ftInteger, 0, "", CELLAR_INVALIDFLDTYPE},            // empty
        {"Bad", ftInteger, 0, "Missing + 1", CELLAR_INVALIDFLDTYPE}, // unknown column
        {"Bad", ftInteger, 0, "Name + 1", CELLAR_INVALIDFLDTYPE},    // types do not meet
        {"Name", ftInteger, 0, "W", CELLAR_INVALIDFIELDNAME},        // name taken
        {"9x", ftInteger, 0, "W", CELLAR_INVALIDFIELDNAME},
        {"S", ftString, 0, "Name", CELLAR_INVALIDFLDTYPE}, // string without size
        {"M", ftBlob, 0, "Name", CELLAR_INVALIDFLDTYPE},   // never stored: no BLOB
    };
    for (auto& k : cases) {
        std::string message;
        uint16_t code = 0;
        try {
            c.AddComputedField(k.name, k.type, k.size, k.expression);
        } catch (const ECellarEngineError& e) {
            code = e.ErrorCode;
            // Joins the text and the detail, because the field name may stand in either of them.
            message = std::string(e.what()) + " / " + e.ContextDetail;
        }
        EXPECT_EQ(code, k.code) << k.expression << ": " << message;
        // For these errors the message has to name the field, so that a caller adding several can
        // tell which one failed.
        if (code == CELLAR_INVALIDFLDTYPE) {
            EXPECT_NE(message.find(k.name), std::string::npos) << message;
        }
    }
    EXPECT_EQ(c.GetPhysicalRecordSize(), stored);
    EXPECT_EQ(c.GetComputedFieldCount(), 0);
}

} // namespace
} // namespace vorn
