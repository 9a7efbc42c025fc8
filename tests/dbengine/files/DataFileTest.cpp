// The data file: header and descriptor writes, the record cache, the free-record chain, limits,
// encrypted tables, change detection between processes, and repair of damaged files.

#include "dbengine/files/DataFile.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/files/FileLayer.h"
#include "platform/values/DateTime.h"

#include "tests/dbengine/AllTypesRecord.h"
#include "tests/dbengine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vorn {
namespace {

using test::CodeOf;
using test::Hex;
using TFakeTable = test::TFakeFileTable;

// Stands in for the cursor that a data file consults while it reads. Tests set Refresh and Ahead
// to steer the file's decisions, then look at Misses and Lines to see how often it asked and what
// it reported.
class TFakeCursor : public TCursorHooks {
public:
    bool RefreshOnCacheMiss() override {
        // Counts before answering, so a miss that stops the read is counted just like one that
        // lets it go on.
        ++Misses;
        return Refresh;
    }
    // The answer is capped at max: with Ahead = 50 and a limit of 81 the file is told 50, and with
    // Ahead = 200 it would be told 81.
    int32_t RecordsAhead(int32_t, bool, int32_t max) override { return std::min(Ahead, max); }
    void ReportLogLine(const std::string& line) override { Lines.push_back(line); }

    bool Refresh = false;
    int Misses = 0;
    int32_t Ahead = 1;
    std::vector<std::string> Lines;
};

// Counts the reads and writes that reach the file layer.
class TCountingDataFile : public TDataFile {
public:
    using TDataFile::TDataFile;
    // Counts first and forwards afterwards, so a call that throws is still counted. The size kept
    // is the number of bytes asked for, which may be more than a partial read delivers.
    int64_t ReadBuffer(void* buffer, int64_t count, bool allowPartial) override {
        ++Reads;
        ReadSizes.push_back(count);
        return TDataFile::ReadBuffer(buffer, count, allowPartial);
    }
    void WriteBuffer(const void* buffer, int64_t count) override {
        ++Writes;
        WriteSizes.push_back(count);
        TDataFile::WriteBuffer(buffer, count);
    }
    // Called just before the step under test, because creating, opening and filling a table may
    // reach the file layer as well and would blur the expected counts.
    void ResetCounts() {
        Reads = Writes = 0;
        ReadSizes.clear();
        WriteSizes.clear();
    }
    int Reads = 0;
    int Writes = 0;
    std::vector<int64_t> ReadSizes;
    std::vector<int64_t> WriteSizes;
};

// Builds a descriptor with only the properties a caller chooses; offsets and physical sizes are
// worked out when the table is created. Size stays 0 for types of fixed length: a size of 4 on an
// integer field is one of the damages the repair test plants.
TFieldDescriptor Field(uint16_t number, std::string name, uint8_t type, uint8_t subtype = 0,
                       uint8_t size = 0) {
    TFieldDescriptor d;
    d.FieldNumber = number;
    d.Name = std::move(name);
    d.FieldType = type;
    d.SubType = subtype;
    d.Size = size;
    return d;
}

// A constant clock, needed because a new table's header stores the time. The golden header holds
// it as the double -647593.75, which is 46000.25 - 693594, so changing this value breaks that byte
// comparison.
TDateTime FixedNow() {
    return 46000.25;
}

class DataFileTest : public test::TEngineFileTest {
protected:
    void SetUp() override {
        TEngineFileTest::SetUp();
        SetNowFunction(&FixedNow);
    }
    void TearDown() override {
        // The clock function is set for the whole process, so it must be taken back here or the
        // fixed time would carry over into tests that run later.
        SetNowFunction(nullptr);
        TEngineFileTest::TearDown();
    }

    // Creates a table of the given fields with `records` records (each field's first byte set to
    // the record number), flushed and closed.
    void MakeTable(const std::string& name, const std::vector<TFieldDescriptor>& fields, int records,
                   bool encrypted = false, const std::string& password = {}) {
        TDataFile file(nullptr, &m_table);
        file.FileName = Path(name);
        file.CreateDataFile(0, 0, 1, 0, encrypted, password, "test table", 0, fields);
        for (int n = 1; n <= records; ++n) {
            TRecord* r = nullptr;
            // Asking for the number one past the last record appends it, which is why the loop
            // must count up from 1 without gaps. A failed ASSERT leaves only this helper, not the
            // calling test, so the caller then goes on with an incomplete table.
            ASSERT_TRUE(file.GetRecord(nullptr, n, false, false, true, r));
            r->SetRecordId(file.NextRecordId());
            for (const auto& d : file.FieldDescs()) {
                // The cast keeps the low byte only: record 700 gets 700 - 2 x 256 = 188. Tests
                // that compare this byte directly with the record number therefore stay at or
                // below 255 records.
                const uint8_t v = static_cast<uint8_t>(n);
                if (d.HasStorage()) SetFieldBytes(r->Buffer(), d, &v, 1);
            }
            r->MarkModified();
            file.ReleaseRecord(r);
        }
        file.WriteModifiedRecords();
        file.WriteFieldDescs();
        // The header is written after the loop because appending raises the next record number and
        // NextRecordId raises the last id, and both are stored in the header.
        file.WriteHeader(false);
        file.CloseFile();
    }

    TFakeTable m_table;
    TFakeCursor m_cursor;
};

// A record of 100 bytes: 9 + (90 + 1).
std::vector<TFieldDescriptor> HundredByteFields() {
    // The field starts at offset 9 with one byte ahead of its value, so its first data byte is
    // Buffer()[10]. Tests below use that index and later ones such as [11] and [20] directly.
    return {Field(1, "Data", ftBytes, 0, 90)};
}

TEST_F(DataFileTest, NewTableFileMatchesHandWrittenBytes) {
    // One field of every type the engine stores.
    std::vector<TFieldDescriptor> fields = {
        Field(1, "Name", ftString, 0, 20),
        Field(2, "Id", ftInteger, fstAutoInc),
        Field(3, "Born", ftDate),
        Field(4, "Photo", ftBlob, fstGraphic),
        Field(5, "Active", ftBoolean),
        Field(6, "Small", ftSmallInt),
        Field(7, "Count", ftInteger),
        Field(8, "Price", ftFloat, fstMoney),
        Field(9, "Amount", ftBcd),
        Field(10, "Raw", ftBytes, 0, 3),
        Field(11, "At", ftTime),
        Field(12, "Stamp", ftTimeStamp),
        Field(13, "W", ftWord),
        Field(14, "VB", ftVarBytes, 0, 5),
        Field(15, "Big", ftLargeInt),
    };
    fields[0].DefaultValue = "abc";
    fields[8].Scale = 2;
    TDataFile file(nullptr, &m_table);
    file.FileName = Path("golden.DAT");
    // The table is not encrypted, so the password passed here must leave no trace: the expected
    // header has zeros in the password area. The 2 shows up again at header offset 107 and the 512
    // at offset 4.
    file.CreateDataFile(0, 0, 2, 0, false, "ignored", "Members", 512, fields);
    // 9 bytes of record head, then one byte plus the physical size for each field except Id, which
    // takes no room of its own. The last field, Big, starts at 127 and takes 1 + 8 bytes, which
    // gives 136.
    ASSERT_EQ(file.RecordSize(), 136u);

    TRecord* r = nullptr;
    ASSERT_TRUE(file.GetRecord(nullptr, 1, false, false, true, r));
    r->SetRecordId(file.NextRecordId());
    uint8_t* rec = r->Buffer();
    // Takes positions counted from 1, as GetFieldDesc does. Position 2 is not filled below: Id is
    // auto-incremented and its offset 5 lies inside the 9-byte record head, so it shows the record
    // id set above.
    auto put = [&](int position, const void* bytes, size_t n) {
        SetFieldBytes(rec, file.GetFieldDesc(position), bytes, n);
    };
    uint8_t v[8];
    put(1, "HELLO", 5);
    WriteInt32LE(v, 738000);
    put(3, v, 4);
    WriteBlobReference(v, {3, 9});
    put(4, v, 8);
    WriteUInt16LE(v, 1);
    put(5, v, 2);
    WriteInt16LE(v, -2);
    put(6, v, 2);
    WriteInt32LE(v, 100000);
    put(7, v, 4);
    WriteFloat64LE(v, 19.99);
    put(8, v, 8);
    const uint8_t bcd[4] = {4, 2, 0x12, 0x34};
    put(9, bcd, 4);
    put(10, "\xAA\xBB\xCC", 3);
    // Milliseconds since midnight: 3,600,000 + 2 x 60,000 + 3 x 1,000 + 4 = 3,723,004, which is
    // 01:02:03.004.
    WriteInt32LE(v, 3723004);
    put(11, v, 4);
    // The day number of Born in milliseconds plus the time of At: 63,763,200,000,000 + 3,723,004.
    // The sum is below 2^53, so the double holds it exactly and the byte comparison is sound.
    WriteFloat64LE(v, 738000.0 * 86400000.0 + 3723004.0);
    put(12, v, 8);
    WriteUInt16LE(v, 65535);
    put(13, v, 2);
    put(14, "\x01\x02", 2);
    WriteInt64LE(v, -1);
    put(15, v, 8);
    file.ReleaseRecord(r);
    EXPECT_TRUE(file.WriteModifiedRecords());
    EXPECT_TRUE(file.WriteFieldDescs());
    EXPECT_TRUE(file.WriteHeader(false));
    // Plain auto makes this a copy, so the list stays valid after CloseFile and can be compared
    // with what a second object reads back.
    const auto written = file.FieldDescs();
    file.CloseFile();

    const auto bytes = FileBytes("golden.DAT");
    // Header, 15 descriptors and one record follow each other without gaps: 127 + 11,520 + 136 =
    // 11,783 bytes.
    ASSERT_EQ(bytes.size(), 127u + 15 * 768 + 136);
    const auto header =
        Hex("01 00 00 00  00 02 00 00  05  00 00 00 00  02 00 00 00  01 00 00 00  88 00  0f 00  01 00"
            "00 00 00 80 53 c3 23 c1"
            "07 4d 65 6d 62 65 72 73"
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
            "00 00 00 00 00 00 00 00 00 00 00 00 00"
            "00"
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
            "00 00  00 00  02 00  00 00  01  00 00 00 00  e8 80 00 00 00 00 00 00  00 00 00");
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 127), header);
    // Each descriptor: number, name, type, subtype, size, scale, physical size and scale, offset.
    struct Desc {
        int Position;
        const char* Name;
        const char* Layout; // +84 to +91
    };
    // All numbers are little-endian. In the first row, type 1, subtype 0, size 0x14 = 20 and scale
    // 0 are followed by physical size 0x15 = 21, physical scale 0 and offset 9. The next stored
    // field then starts at 9 + 1 + 21 = 31, the 0x1f of position 3.
    const Desc descs[] = {
        {1, "04 4e 61 6d 65", "01 00 14 00 15 00 09 00"},
        {2, "02 49 64", "06 1d 00 00 04 00 05 00"},
        {3, "04 42 6f 72 6e", "02 00 00 00 04 00 1f 00"},
        {4, "05 50 68 6f 74 6f", "03 1a 00 00 08 00 24 00"},
        {5, "06 41 63 74 69 76 65", "04 00 00 00 02 00 2d 00"},
        {6, "05 53 6d 61 6c 6c", "05 00 00 00 02 00 30 00"},
        {7, "05 43 6f 75 6e 74", "06 00 00 00 04 00 33 00"},
        {8, "05 50 72 69 63 65", "07 15 00 00 08 00 38 00"},
        {9, "06 41 6d 6f 75 6e 74", "08 00 00 02 22 02 41 00"},
        {10, "03 52 61 77", "09 00 03 00 03 00 64 00"},
        {11, "02 41 74", "0a 00 00 00 04 00 68 00"},
        {12, "05 53 74 61 6d 70", "0b 00 00 00 08 00 6d 00"},
        {13, "01 57", "0c 00 00 00 02 00 76 00"},
        {14, "02 56 42", "0f 00 05 00 05 00 79 00"},
        {15, "03 42 69 67", "12 00 00 00 08 00 7f 00"},
    };
    for (const auto& d : descs) {
        // Starts from zeros and compares all 768 bytes, so stray data in the unused parts of a
        // descriptor fails the test too.
        std::vector<uint8_t> expected(768, 0);
        expected[0] = static_cast<uint8_t>(d.Position);
        std::ranges::copy(Hex(d.Name), expected.begin() + 2);
        std::ranges::copy(Hex(d.Layout), expected.begin() + 84);
        // Stored as a length byte followed by the text, like the name at +2. Only the first field
        // was given a default value.
        if (d.Position == 1) std::ranges::copy(Hex("03 61 62 63"), expected.begin() + 196); // default "abc"
        const auto at = bytes.begin() + 127 + (d.Position - 1) * 768;
        EXPECT_EQ(std::vector<uint8_t>(at, at + 768), expected) << "descriptor " << d.Position;
    }
    const auto record = test::AllTypesRecordBytes(1);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 136, bytes.end()), record);

    // And read back.
    TDataFile again(nullptr, &m_table);
    // A second object has to learn everything from the file, so these checks cover reading as well
    // as writing.
    again.FileName = Path("golden.DAT");
    again.OpenFile();
    EXPECT_EQ(again.FieldCount(), 15);
    EXPECT_EQ(again.BlobFieldCount(), 1);
    EXPECT_EQ(again.GetDescription(), "Members");
    EXPECT_EQ(again.FieldDescs(), written);
    EXPECT_EQ(again.GetFieldDesc(1).DefaultValue, "abc");
    // The field was created as "Photo", so finding it under "photo" shows that names are matched
    // without regard to case.
    EXPECT_EQ(again.FindFieldPosition("photo"), 4);
    // Offset 51 is the 0x33 in the layout row of position 7.
    EXPECT_EQ(again.FindFieldDescByNumber(7)->Offset, 51);
    TRecord* back = nullptr;
    ASSERT_TRUE(again.GetRecord(nullptr, 1, false, false, true, back));
    EXPECT_EQ(std::vector<uint8_t>(back->Buffer(), back->Buffer() + 136), record);
    EXPECT_EQ(ReadInt32LE(FieldValuePtr(back->Buffer(), again.GetFieldDesc(2))), 1); // autoinc = record id
    again.ReleaseRecord(back);
    again.VerifyStructure();
}

TEST_F(DataFileTest, NewTableHeaderAndHeaderWrites) {
    TDataFile file(nullptr, &m_table);
    file.FileName = Path("t.DAT");
    file.CreateDataFile(0, 0, 1, 0, false, {}, {}, 0, HundredByteFields());
    EXPECT_EQ(file.NextRecordNumber(), 1);
    EXPECT_EQ(file.FreeHead(), 0);
    EXPECT_EQ(file.LastRecordId(), 0);
    // Creation was given a block size of 0 and chose 512 itself.
    EXPECT_EQ(file.BlobBlockSize(), 512u);
    EXPECT_EQ(file.ReadAheadSize(), 81); // 8192 / 100
    EXPECT_TRUE(file.WriteFieldDescs());
    // The first call cleared the changed state, so the second has nothing to write and says so by
    // returning false.
    EXPECT_FALSE(file.WriteFieldDescs());
    EXPECT_TRUE(file.WriteHeader(false));
    // The file holds the header and one descriptor, 895 bytes; there is no record yet.
    EXPECT_EQ(file.GetFileSize(), 127 + 768);
    EXPECT_EQ(file.ChangeCounter(), 1);
    EXPECT_FALSE(file.WriteHeader(false)); // nothing changed: nothing written
    EXPECT_EQ(file.ChangeCounter(), 1);

    // Appending record 1 raises the next record number and marks the header changed.
    TRecord* r = nullptr;
    ASSERT_TRUE(file.GetRecord(nullptr, 1, false, false, true, r));
    file.ReleaseRecord(r);
    EXPECT_EQ(file.NextRecordNumber(), 2);
    EXPECT_TRUE(file.HeaderChanged());
    EXPECT_TRUE(file.WriteHeader(false));
    EXPECT_EQ(file.ChangeCounter(), 2);

    // Marking (inside a transaction) raises the counter without writing.
    const int changed = m_table.ChangedCount;
    file.MarkHeaderChanged();
    // The counter in memory is now one ahead of the file: the object says 3 while the first four
    // bytes on disk, checked below, still hold 2 from the last header write.
    EXPECT_EQ(file.ChangeCounter(), 3);
    EXPECT_GT(m_table.ChangedCount, changed);
    EXPECT_EQ(ReadInt32LE(FileBytes("t.DAT").data()), 2);
}

TEST_F(DataFileTest, ReadAheadAndCoalescedWritesCountFileCalls) {
    // 1 MiB has room for more than ten thousand records of 100 bytes, so all 200 stay cached and
    // no eviction writes them before the counted flush.
    m_table.Settings.RecordBufferBytes = 1 << 20;
    TCountingDataFile file(nullptr, &m_table);
    file.FileName = Path("t.DAT");
    file.CreateDataFile(0, 0, 1, 0, false, {}, {}, 0, HundredByteFields());
    for (int n = 1; n <= 200; ++n) {
        TRecord* r = nullptr;
        ASSERT_TRUE(file.GetRecord(nullptr, n, false, false, true, r));
        // MarkModified is not called here. A newly appended record already counts as modified, as
        // the single write of all 200 records shows.
        r->Buffer()[10] = static_cast<uint8_t>(n);
        file.ReleaseRecord(r);
    }
    file.ResetCounts();
    EXPECT_TRUE(file.WriteModifiedRecords());
    EXPECT_EQ(file.Writes, 1); // 200 consecutive records, one write
    EXPECT_EQ(file.WriteSizes[0], 200 * 100);
    EXPECT_FALSE(file.WriteModifiedRecords());
    file.WriteFieldDescs();
    file.WriteHeader(true);

    // Forward reading with read-ahead: runs of 81 records.
    file.ClearCache();
    file.ResetCounts();
    for (int n = 1; n <= 200; ++n) {
        TRecord* r = nullptr;
        ASSERT_TRUE(file.GetRecord(&m_cursor, n, true, false, true, r));
        ASSERT_EQ(r->Buffer()[10], n);
        file.ReleaseRecord(r);
    }
    EXPECT_EQ(file.Reads, 3);
    EXPECT_EQ(file.ReadSizes, (std::vector<int64_t>{8100, 8100, 3800}));

    // Without read-ahead: one read per record.
    file.ClearCache();
    file.ResetCounts();
    for (int n = 1; n <= 20; ++n) {
        TRecord* r = nullptr;
        ASSERT_TRUE(file.GetRecord(&m_cursor, n, false, false, true, r));
        file.ReleaseRecord(r);
    }
    EXPECT_EQ(file.Reads, 20);

    // Backward with the cursor's count: one run ending at the asked record.
    file.ClearCache();
    file.ResetCounts();
    // Reading backward, the cursor's count limits the run: 50 records ending at 200 are records
    // 151 to 200, read with a single call of 5,000 bytes. Record 151 is then found in the cache,
    // so Reads stays at 1.
    m_cursor.Ahead = 50;
    TRecord* r = nullptr;
    ASSERT_TRUE(file.GetRecord(&m_cursor, 200, true, true, false, r));
    file.ReleaseRecord(r);
    EXPECT_EQ(file.ReadSizes, (std::vector<int64_t>{5000}));
    EXPECT_EQ(file.CachedRecordCount(), 50u);
    ASSERT_TRUE(file.GetRecord(&m_cursor, 151, false, false, true, r));
    file.ReleaseRecord(r);
    EXPECT_EQ(file.Reads, 1);

    // Modified 5, 6, 7 and 9, in another order: two writes, of three records and of one.
    file.ClearCache();
    // The records are changed out of order on purpose. The write has to sort them by number to see
    // that 5, 6 and 7 are neighbours and fit one write of 300 bytes; 9 stands apart because 8 is
    // unchanged.
    for (int n : {9, 6, 5, 7}) {
        ASSERT_TRUE(file.GetRecord(&m_cursor, n, false, false, true, r));
        r->Buffer()[11] = 0xAB;
        r->MarkModified();
        file.ReleaseRecord(r);
    }
    // Reset after the records were fetched, so that only the write calls are looked at.
    file.ResetCounts();
    EXPECT_TRUE(file.WriteModifiedRecords());
    EXPECT_EQ(file.WriteSizes, (std::vector<int64_t>{300, 100}));
    EXPECT_EQ(m_table.BeforeWrites > 0, true);
}

// The records announced to a write unit are the ones the next write takes, unless records were
// handed out since: a record modified after the announcement is written too, as it stands then.
TEST_F(DataFileTest, RecordsModifiedAfterTheAnnouncementAreWrittenToo) {
    MakeTable("t.DAT", HundredByteFields(), 4);
    TCountingDataFile file(nullptr, &m_table);
    file.FileName = Path("t.DAT");
    file.OpenFile();
    auto modify = [&](int32_t n, uint8_t value) {
        TRecord* r = nullptr;
        ASSERT_TRUE(file.GetRecord(nullptr, n, false, false, true, r));
        r->Buffer()[20] = value;
        r->MarkModified();
        file.ReleaseRecord(r);
    };
    // All cached first: the later changes find their records without reading them.
    uint8_t unchanged = 0;
    for (int32_t n = 1; n <= 3; ++n) {
        TRecord* r = nullptr;
        ASSERT_TRUE(file.GetRecord(nullptr, n, false, false, true, r));
        // MakeTable sets only the first data byte, so this byte is taken from the record itself
        // instead of being assumed. It is compared at the end to show that record 2 was left
        // alone.
        if (n == 2) unchanged = r->Buffer()[20];
        file.ReleaseRecord(r);
    }
    modify(1, 0xA1);
    // With true the call only announces the modified records, here record 1. The next plain call
    // must not rely on that list alone, since record 1 changes again and record 3 is modified for
    // the first time.
    EXPECT_TRUE(file.WriteModifiedRecords(true));
    modify(1, 0xB1);
    modify(3, 0xB3);
    file.ResetCounts();
    EXPECT_TRUE(file.WriteModifiedRecords());
    // Two writes, not one of 300 bytes, because the unmodified record 2 lies between them. The
    // call that follows returns false, so nothing is left marked as modified.
    EXPECT_EQ(file.WriteSizes, (std::vector<int64_t>{100, 100}));
    EXPECT_FALSE(file.WriteModifiedRecords());
    // Without this the comparison would see the cached buffers and prove nothing about the file.
    file.ClearCache();
    for (auto [n, value] : {std::pair<int32_t, uint8_t>{1, 0xB1}, {2, unchanged}, {3, 0xB3}}) {
        TRecord* r = nullptr;
        ASSERT_TRUE(file.GetRecord(nullptr, n, false, false, true, r));
        EXPECT_EQ(r->Buffer()[20], value) << "record " << n;
        file.ReleaseRecord(r);
    }
}

TEST_F(DataFileTest, CacheSizeFollowsSessionAndEvictsLeastRecentlyUsed) {
    // Record size 9000: read one at a time and cache one (16,384 / 9000).
    std::vector<TFieldDescriptor> big;
    for (int i = 0; i < 35; ++i)
        big.push_back(Field(static_cast<uint16_t>(i + 1), "F" + std::to_string(i), ftBytes, 0, 249));
    big.push_back(Field(36, "G", ftBytes, 0, 240)); // 9 + 35 x 250 + 241
    MakeTable("big.DAT", big, 3);
    TCountingDataFile file(nullptr, &m_table);
    file.FileName = Path("big.DAT");
    file.OpenFile();
    ASSERT_EQ(file.RecordSize(), 9000u);
    // 8192 / 9000 is 0 in whole numbers, so the read-ahead has a lower bound of one record.
    EXPECT_EQ(file.ReadAheadSize(), 1);
    EXPECT_EQ(file.CacheCapacity(), 1u);
    file.ResetCounts();
    TRecord* r = nullptr;
    // Each fetch pushes out the record before it, so the second request for record 1 has to read
    // the file again. That gives four reads for three different records, even though read-ahead is
    // asked for.
    for (int n : {1, 2, 3, 1}) {
        ASSERT_TRUE(file.GetRecord(&m_cursor, n, true, false, true, r));
        EXPECT_EQ(r->Buffer()[10], n);
        file.ReleaseRecord(r);
        EXPECT_EQ(file.CachedRecordCount(), 1u);
    }
    EXPECT_EQ(file.Reads, 4);

    // A record in use is never evicted: the cache grows instead.
    TRecord* held = nullptr;
    // Record 1 is still cached but released, so it makes way for record 2. Record 2 stays in use
    // while 3 is fetched and cannot be dropped, which leaves two records in a cache meant for one.
    ASSERT_TRUE(file.GetRecord(&m_cursor, 2, false, false, true, held));
    ASSERT_TRUE(file.GetRecord(&m_cursor, 3, false, false, true, r));
    EXPECT_EQ(file.CachedRecordCount(), 2u);
    EXPECT_EQ(held->RecordNumber(), 2);
    file.ReleaseRecord(r);
    file.ReleaseRecord(held);
    // Growing past the capacity is temporary: once both records are released, trimming brings the
    // cache back to one.
    file.TrimCache();
    EXPECT_EQ(file.CachedRecordCount(), 1u);

    // A miss asks the cursor to check for changes first (unless detection is strict).
    m_cursor.Misses = 0;
    file.ClearCache();
    // The cursor now answers that the table changed. GetRecord then gives up, returns false and
    // sets the record to nullptr, so a caller must test the result before using the pointer.
    m_cursor.Refresh = true;
    EXPECT_FALSE(file.GetRecord(&m_cursor, 1, false, false, true, r));
    EXPECT_EQ(r, nullptr);
    m_table.Settings.StrictChangeDetection = true;
    EXPECT_TRUE(file.GetRecord(&m_cursor, 1, false, false, true, r));
    file.ReleaseRecord(r);
    // Still 1 from the first attempt: with strict detection the file did not ask the cursor,
    // although Refresh was still true and the cache empty.
    EXPECT_EQ(m_cursor.Misses, 1);
}

// A scan hands over every record as GetRecord gives it, plain and encrypted: from long reads of
// the file, a record the cache holds (changed, not yet written) from the cache, a freed record with
// its status; a miss that finds the table changed stops it before anything is handed over.
TEST_F(DataFileTest, ScanRecordsGivesWhatGetRecordGives) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        const std::string name = encrypted ? "scanenc.DAT" : "scan.DAT";
        // The password is known to the session before the file is opened, so OpenFile unlocks the
        // encrypted table by itself and one loop body serves both cases.
        m_table.Passwords = {"Secret"};
        MakeTable(name, HundredByteFields(), 1500, encrypted, "Secret");
        TCountingDataFile file(nullptr, &m_table);
        file.FileName = Path(name);
        file.OpenFile();
        ASSERT_TRUE(file.Unlocked());
        TRecord* r = nullptr;
        ASSERT_TRUE(file.GetRecord(nullptr, 700, false, false, true, r));
        r->Buffer()[10] = 77; // changed in the cache only
        r->MarkModified();
        file.ReleaseRecord(r);
        ASSERT_TRUE(file.GetRecord(nullptr, 9, false, false, true, r));
        file.FreeRecord(r);
        file.ReleaseRecord(r);

        std::vector<std::vector<uint8_t>> scanned;
        std::vector<int32_t> numbers;
        file.ResetCounts();
        // The counter belongs to the process and already includes earlier tests, so only the
        // difference means anything.
        const uint64_t readsBefore = DataRecordReadCount();
        ASSERT_TRUE(file.ScanRecords(&m_cursor, 2, 1500, [&](int32_t n, const uint8_t* image) {
            numbers.push_back(n);
            // Copies the image while the callback runs, so the test does not depend on how long
            // the scan's buffer stays valid.
            scanned.emplace_back(image, image + file.RecordSize());
        }));
        // A run of 65,536 bytes holds 655 whole records, so 1,499 records need three runs; the
        // bound leaves room for one more.
        EXPECT_LE(file.Reads, 4);                              // 1,499 records of 100 bytes in runs of 64 KB
        EXPECT_EQ(DataRecordReadCount() - readsBefore, 1499u); // handed out, as GetRecord counts them
        ASSERT_EQ(numbers.size(), 1499u);
        // The scan began at record 2, so record n is at index n - 2. The value 77 exists only in
        // the cache at this point and shows that the scan prefers the cached record to the file.
        EXPECT_EQ(scanned[700 - 2][10], 77);
        EXPECT_NE(GetRecordStatus(scanned[9 - 2].data()), rsInUse);
        for (int32_t n = 2; n <= 1500; ++n) {
            ASSERT_EQ(numbers[size_t(n - 2)], n);
            // Passing no cursor means nobody is asked about changes on a miss, so the comparison
            // reads each record without being stopped.
            ASSERT_TRUE(file.GetRecord(nullptr, n, false, false, true, r));
            ASSERT_EQ(std::vector<uint8_t>(r->Buffer(), r->Buffer() + file.RecordSize()),
                      scanned[size_t(n - 2)])
                << "record " << n;
            file.ReleaseRecord(r);
        }

        file.WriteModifiedRecords();
        // The cache must be empty here: the cursor is asked only on a miss, and the stop is what
        // this part tests.
        file.ClearCache();
        m_cursor.Refresh = true;
        int handed = 0;
        EXPECT_FALSE(file.ScanRecords(&m_cursor, 1, 1500, [&](int32_t, const uint8_t*) { ++handed; }));
        EXPECT_EQ(handed, 0);
        // The cursor is shared by both rounds; left at true, it would stop the encrypted round's
        // first scan.
        m_cursor.Refresh = false;
        file.CloseFile();
    }
}

TEST_F(DataFileTest, TransactionsKeepWritesInTheCache) {
    m_table.Settings.RecordBufferBytes = 1000; // 10 records of 100 bytes
    TCountingDataFile file(nullptr, &m_table);
    file.FileName = Path("t.DAT");
    file.CreateDataFile(0, 0, 1, 0, false, {}, {}, 0, HundredByteFields());
    EXPECT_EQ(file.CacheCapacity(), 10u);
    m_table.InTransaction = true;
    file.ResetCounts();
    for (int n = 1; n <= 15; ++n) {
        // Appending marks each record as modified. Such records may not reach the file inside a
        // transaction, so the cache has to grow at the eleventh one instead of evicting: 10 + 64 =
        // 74.
        TRecord* r = nullptr;
        ASSERT_TRUE(file.GetRecord(nullptr, n, false, false, true, r));
        file.ReleaseRecord(r);
    }
    EXPECT_EQ(file.Writes, 0); // nothing evicted, the cache grew by 64
    EXPECT_EQ(file.CacheCapacity(), 74u);
    // Trimming in a transaction must leave all 15 records in place, because dropping one would
    // lose its change.
    file.TrimCache();
    EXPECT_EQ(file.CachedRecordCount(), 15u);
    EXPECT_EQ(file.Writes, 0);
    // After the commit an eviction writes the modified records first, in one run.
    m_table.InTransaction = false;
    // The 15 modified records are neighbours and go out in one write of 1,500 bytes. Only then can
    // five of them be dropped, which brings the cache and its capacity back to 10.
    file.TrimCache();
    EXPECT_EQ(file.WriteSizes, (std::vector<int64_t>{1500}));
    EXPECT_EQ(file.CachedRecordCount(), 10u);
    EXPECT_EQ(file.CacheCapacity(), 10u);
}

TEST_F(DataFileTest, FreeChainIsReusedMostRecentFirst) {
    MakeTable("t.DAT", HundredByteFields(), 10);
    TDataFile file(nullptr, &m_table);
    file.FileName = Path("t.DAT");
    file.OpenFile();
    TRecord* r = nullptr;
    // Each freed record links to the previous head and becomes the new head. After 7 and then 3
    // the chain is 3 -> 7 -> 0, where 0 ends it.
    for (int n : {7, 3}) {
        ASSERT_TRUE(file.GetRecord(nullptr, n, false, false, true, r));
        file.FreeRecord(r);
        // If the second call linked the record again, record 3 would point to itself and the chain
        // would never end.
        file.FreeRecord(r); // twice is harmless
        file.ReleaseRecord(r);
    }
    EXPECT_EQ(file.FreeHead(), 3);
    file.WriteModifiedRecords();
    file.WriteHeader(false);
    const auto bytes = FileBytes("t.DAT");
    // Record numbers count from 1: the first record starts at 127 + 768 = 895, so record 3 is at
    // 1,095 and record 7 at 1,495.
    auto rec = [&](int n) { return bytes.data() + 127 + 768 + (n - 1) * 100; };
    EXPECT_EQ(GetRecordStatus(rec(3)), rsDeleted);
    EXPECT_EQ(GetRecordLink(rec(3)), 7);
    EXPECT_EQ(GetRecordStatus(rec(7)), rsDeleted);
    EXPECT_EQ(GetRecordLink(rec(7)), 0);
    // The head of the chain is the 4-byte number at header offset 9.
    EXPECT_EQ(ReadInt32LE(bytes.data() + 9), 3);

    // A table that always appends ignores the chain.
    m_table.Appends = true;
    // Records 3 and 7 are free, yet the answer is 11, one past the ten existing records. The chain
    // is left as it is, so the allocations that follow still find 3 and 7.
    EXPECT_EQ(file.GetFreeRecordNumber(), 11);
    m_table.Appends = false;

    ASSERT_TRUE(file.AllocateRecord(nullptr, r));
    EXPECT_EQ(r->RecordNumber(), 3);
    EXPECT_EQ(file.FreeHead(), 7);
    // A reused record comes from the chain with a deleted status, so the caller has to mark it as
    // in use.
    r->SetStatus(rsInUse);
    file.ReleaseRecord(r);
    ASSERT_TRUE(file.AllocateRecord(nullptr, r));
    EXPECT_EQ(r->RecordNumber(), 7);
    EXPECT_EQ(file.FreeHead(), 0);
    r->SetStatus(rsInUse);
    file.ReleaseRecord(r);
    // With the chain empty, allocation falls back to appending.
    ASSERT_TRUE(file.AllocateRecord(nullptr, r));
    EXPECT_EQ(r->RecordNumber(), 11);
    file.ReleaseRecord(r);
    EXPECT_EQ(file.RecordCount(), 11);
}

TEST_F(DataFileTest, DamagedFreeChainNeverHandsOutALiveRecord) {
    MakeTable("t.DAT", HundredByteFields(), 5);
    TDataFile file(nullptr, &m_table);
    file.FileName = Path("t.DAT");
    file.OpenFile();
    file.SetFreeHead(2); // record 2 is in use
    TRecord* r = nullptr;
    // The chain may lead only to deleted records. The status is checked before the record is
    // handed out, as otherwise a live record would be overwritten.
    EXPECT_EQ(CodeOf([&] { file.AllocateRecord(nullptr, r); }), CELLAR_FILECORRUPT);
    file.SetFreeHead(99); // past the end
    // The two damages get different codes: a head outside the table is an error in the header,
    // while a head that leads to a live record is an error in the file.
    EXPECT_EQ(CodeOf([&] { file.AllocateRecord(nullptr, r); }), CELLAR_HEADERCORRUPT);
    EXPECT_EQ(CodeOf([&] { file.GetRecord(nullptr, 0, false, false, true, r); }), CELLAR_FILECORRUPT);
    // The table has 5 records, so 6 is the one number that would append. A number beyond that
    // would leave a gap and is refused, as is 0, because records count from 1.
    EXPECT_EQ(CodeOf([&] { file.GetRecord(nullptr, 9, false, false, true, r); }), CELLAR_FILECORRUPT);
}

TEST_F(DataFileTest, GrowthLimitsAndIds) {
    // Record 200,000,001 cannot be added.
    std::vector<uint8_t> header(127, 0);
    TDataHeader h;
    h.Version = 5;
    h.RecordSize = 9;
    h.NextRecordNumber = 200000001;
    EncodeDataHeader(h, header.data());
    PutFileBytes("full.DAT", header);
    TDataFile file(nullptr, &m_table);
    file.FileName = Path("full.DAT");
    file.OpenFile();
    TRecord* r = nullptr;
    EXPECT_EQ(CodeOf([&] { file.GetRecord(nullptr, 200000001, false, false, true, r); }), CELLAR_TABLEFULL);
    file.CloseFile();

    // Nor may the file pass 4,000,000,000 bytes.
    h.RecordSize = 65535;
    // 127 + 61,037 x 65,535 = 4,000,059,922, just above the limit. One record fewer gives
    // 3,999,994,387 and would still fit, so this is the first record that must be refused.
    h.NextRecordNumber = 61037; // 127 + 61037 x 65535 > 4e9
    EncodeDataHeader(h, header.data());
    PutFileBytes("wide.DAT", header);
    file.FileName = Path("wide.DAT");
    file.OpenFile();
    EXPECT_EQ(CodeOf([&] { file.GetRecord(nullptr, 61037, false, false, true, r); }), CELLAR_TABLEFULL);

    // Record ids are never reused: the last one is 2,147,483,647.
    file.SetLastRecordId(INT32_MAX - 1);
    EXPECT_EQ(file.NextRecordId(), INT32_MAX);
    EXPECT_EQ(CodeOf([&] { file.NextRecordId(); }), CELLAR_TABLEFULL);
    // The refused call leaves the last id untouched; wrapping round would hand out ids already in
    // use.
    EXPECT_EQ(file.LastRecordId(), INT32_MAX);
    // BLOB revisions only tell versions apart and wrap.
    for (int i = 0; i < 2; ++i)
        file.NextBlobRevision();
    EXPECT_EQ(file.Header().LastBlobRevision, 2);
    file.CloseFile();

    // Creation limits: a record above 65,535 bytes, a 129th BLOB field.
    TDataFile create(nullptr, &m_table);
    create.FileName = Path("new.DAT");
    std::vector<TFieldDescriptor> wide;
    // A string of 250 takes 1 + 251 bytes, so 262 of them plus the 9-byte head make 66,033, above
    // the limit of 65,535.
    for (int i = 0; i < 262; ++i)
        wide.push_back(Field(static_cast<uint16_t>(i + 1), "F" + std::to_string(i), ftString, 0, 250));
    EXPECT_EQ(CodeOf([&] { create.CreateDataFile(0, 0, 1, 0, false, {}, {}, 0, wide); }), CELLAR_RECTOOBIG);
    std::vector<TFieldDescriptor> blobs;
    // The record itself would be small, 9 + 129 x 9 = 1,170 bytes, so only the number of BLOB
    // fields can cause the refusal.
    for (int i = 0; i < 129; ++i)
        blobs.push_back(Field(static_cast<uint16_t>(i + 1), "B" + std::to_string(i), ftBlob));
    EXPECT_EQ(CodeOf([&] { create.CreateDataFile(0, 0, 1, 0, false, {}, {}, 0, blobs); }), CELLAR_BLOBLIMIT);
    // 65,535 bytes exactly is fine: 9 + 260 x (1 + 251) + (1 + 5).
    wide.resize(260);
    wide.push_back(Field(261, "Last", ftBytes, 0, 5));
    // The same object was refused twice before this call, so the success also shows that a failed
    // creation leaves it usable.
    create.CreateDataFile(0, 0, 1, 0, false, {}, {}, 0, wide);
    EXPECT_EQ(create.RecordSize(), 65535u);
}

TEST_F(DataFileTest, ChangesByAnotherProcessAreSeenThroughTheChangeCounter) {
    MakeTable("t.DAT", HundredByteFields(), 3);
    TDataFile file(nullptr, &m_table);
    file.FileName = Path("t.DAT");
    file.OpenFile();
    EXPECT_FALSE(file.CheckHeaderChanged());

    // The table is opened before the fork, so the parent's copy of the header is older than what
    // the child writes.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A process of its own: a fresh file list, as another program would have.
        int status = 0;
        // An exception must not leave this block: it would unwind into the child's copy of the
        // test runner. A failure is turned into a bit of the exit status, the only result the
        // parent looks at.
        try {
            FreeFileList();
            CreateFileList();
            TFakeTable table;
            TDataFile other(nullptr, &table);
            other.FileName = Path("t.DAT");
            other.OpenFile();
            TRecord* r = nullptr;
            // The table has three records, so asking for number 4 appends one, and the header
            // write below raises the change counter in the file.
            other.GetRecord(nullptr, 4, false, false, true, r);
            r->Buffer()[10] = 44;
            other.ReleaseRecord(r);
            other.WriteModifiedRecords();
            other.WriteHeader(false);
            other.CloseFile();
        } catch (...) {
            status |= 16;
        }
        // _exit ends the child without running destructors, exit handlers or the fixture's
        // TearDown, which would otherwise act on files the parent is still using.
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only if the child ended by itself, so this is checked before
    // WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_TRUE(file.CheckHeaderChanged());
    EXPECT_FALSE(file.CheckHeaderChanged()); // taken over: the same counter again
    // The parent never added a record itself; the fourth comes from the header it took over in the
    // first check.
    EXPECT_EQ(file.RecordCount(), 4);
    file.ClearCache();
    TRecord* r = nullptr;
    ASSERT_TRUE(file.GetRecord(nullptr, 4, false, false, true, r));
    EXPECT_EQ(r->Buffer()[10], 44);
    file.ReleaseRecord(r);
}

TEST_F(DataFileTest, EncryptedTableKeepsAVerifierNotThePassword) {
    {
        TDataFile file(nullptr, &m_table);
        file.FileName = Path("enc.DAT");
        file.CreateDataFile(0, 0, 1, 0, true, "Secret", "Club members", 0,
                            {Field(1, "Name", ftString, 0, 20)});
        for (int n = 1; n <= 2; ++n) {
            TRecord* r = nullptr;
            ASSERT_TRUE(file.GetRecord(nullptr, n, false, false, true, r));
            SetFieldBytes(r->Buffer(), file.GetFieldDesc(1), "HELLOWORLD", 10);
            file.ReleaseRecord(r);
        }
        file.WriteModifiedRecords();
        file.WriteFieldDescs();
        file.WriteHeader(false);
        // Changing the table's information requires the current password, and a wrong one is
        // refused. The call after it passes the right one and goes through.
        EXPECT_EQ(CodeOf([&] { file.SetTableInfo("Other", "x", 0, 1, 0); }), CELLAR_INVALIDPASSWORD);
        file.SetTableInfo("Secret", "Club members", 0, 1, 0);
        file.CloseFile();
    }
    const auto bytes = FileBytes("enc.DAT");
    const std::string raw(bytes.begin(), bytes.end());
    EXPECT_EQ(bytes[86], 1);
    for (const char* plain : {"Secret", "HELLOWORLD", "Club members", "Name"})
        EXPECT_EQ(raw.find(plain), std::string::npos) << plain;
    // Two records with equal contents do not look alike on disk.
    EXPECT_NE(raw.substr(127 + 768 + 9, 22), raw.substr(127 + 768 + 31 + 9, 22));

    // Without a known password nothing but the header can be read.
    TDataFile file(nullptr, &m_table);
    file.FileName = Path("enc.DAT");
    // Opening without a password is not an error. The field count comes from the readable part of
    // the header, while descriptors and description stay empty until a password is accepted.
    file.OpenFile();
    EXPECT_FALSE(file.Unlocked());
    EXPECT_EQ(file.FieldCount(), 1);
    EXPECT_TRUE(file.FieldDescs().empty());
    EXPECT_EQ(file.GetDescription(), "");
    TRecord* r = nullptr;
    EXPECT_EQ(CodeOf([&] { file.GetRecord(nullptr, 1, false, false, true, r); }), CELLAR_NOTSUFFTABLERIGHTS);
    EXPECT_FALSE(file.CheckPassword("secret")); // case counts
    // CheckPassword only compares. The table is unlocked by UsePassword, after which the
    // description and descriptors appear.
    EXPECT_TRUE(file.CheckPassword("Secret"));
    // A longer text that merely begins with the right password must not pass.
    EXPECT_FALSE(file.UsePassword("Secret-and-more-than-15"));
    EXPECT_TRUE(file.UsePassword("Secret"));
    EXPECT_EQ(file.GetDescription(), "Club members");
    ASSERT_EQ(file.FieldDescs().size(), 1u);
    EXPECT_EQ(file.GetFieldDesc(1).Name, "Name");
    ASSERT_TRUE(file.GetRecord(nullptr, 2, false, false, true, r));
    // The text takes 10 of the field's 21 bytes, so a zero byte follows it and it can be compared
    // as a C string.
    EXPECT_STREQ(reinterpret_cast<const char*>(FieldValuePtr(r->Buffer(), file.GetFieldDesc(1))),
                 "HELLOWORLD");
    file.ReleaseRecord(r);
    file.CloseFile();

    // A password the session knows opens it at once.
    m_table.Passwords = {"other", "Secret"};
    file.OpenFile();
    EXPECT_TRUE(file.Unlocked());
    file.VerifyStructure();
    file.CloseFile();

    // A table that is not encrypted keeps no password at all.
    MakeTable("plain.DAT", HundredByteFields(), 0, false, "Secret");
    const auto plain = FileBytes("plain.DAT");
    // These 17 bytes are the encryption flag at offset 86 and the 16 bytes after it.
    EXPECT_TRUE(std::all_of(plain.begin() + 86, plain.begin() + 103, [](uint8_t b) { return b == 0; }));
}

TEST_F(DataFileTest, DamagedFilesGiveCorruptionErrors) {
    MakeTable("base.DAT", {Field(1, "Name", ftString, 0, 20), Field(2, "Count", ftInteger)}, 2);
    const auto base = FileBytes("base.DAT");
    struct Case {
        const char* What;
        std::function<void(std::vector<uint8_t>&)> Damage;
        uint16_t Code;
    };
    const Case cases[] = {
        {"truncated header", [](auto& b) { b.resize(50); }, CELLAR_HEADERCORRUPT},
        {"too many fields", [](auto& b) { WriteUInt16LE(b.data() + 23, 2000); }, CELLAR_HEADERCORRUPT},
        {"old version", [](auto& b) { b[8] = 4; }, CELLAR_OLDVERSION},
        {"truncated descriptors", [](auto& b) { b.resize(127 + 768 + 100); }, CELLAR_HEADERCORRUPT},
    };
    // Each case damages a fresh copy of the good file, so the damages cannot add up or hide one
    // another.
    for (const auto& c : cases) {
        auto bytes = base;
        c.Damage(bytes);
        PutFileBytes("bad.DAT", bytes);
        TDataFile file(nullptr, &m_table);
        file.FileName = Path("bad.DAT");
        // A field count the file cannot hold opens with no descriptors (a repair learns the
        // count from the files); the structure check refuses it.
        EXPECT_EQ(CodeOf([&] {
                      file.OpenFile();
                      file.VerifyStructure();
                  }),
                  c.Code)
            << c.What;
        // Whichever stage refuses the file, no half-read descriptors may remain in the object.
        EXPECT_TRUE(file.FieldDescs().empty()) << c.What;
    }
}

// Offsets of the base table's bytes used below.
constexpr size_t Desc1 = 127, Desc2 = 127 + 768;

TEST_F(DataFileTest, VerifyAndRepairReportEachProblem) {
    MakeTable("base.DAT", {Field(1, "Name", ftString, 0, 20), Field(2, "Count", ftInteger)}, 3);
    const auto base = FileBytes("base.DAT");
    // Writes the length byte and the characters but leaves the rest of the old name in place. An
    // empty text therefore sets the length to 0 while the old letters stay behind it, so a reader
    // has to go by the length.
    auto name = [](std::vector<uint8_t>& b, size_t desc, const std::string& text) {
        b[desc + 2] = static_cast<uint8_t>(text.size());
        std::memcpy(b.data() + desc + 3, text.data(), text.size());
    };
    struct Case {
        const char* Verify;
        const char* Repair; // nullptr: the same text + ", error fixed"
        std::function<void(std::vector<uint8_t>&)> Damage;
        bool Fixable = true;
        int32_t RecordsAfter = 3;
        // A field number apart from its position is opened (a restructure leaves such numbers
        // until the fields are renumbered); a repeated one is not.
        bool RefusedAtOpen = true;
        // The layout would no longer give the record size: the header repair refuses (8961) and
        // changes nothing; the table's repair settles the layout first (FieldLayout.h).
        bool RepairRefuses = false;
    };
    const std::string longName(35, 'a');
    // The base table has Name at offset 9 and Count at 9 + 1 + 21 = 31, which gives records of 31
    // + 1 + 4 = 36 bytes. Each entry departs from this in one place, such as 40 for the offset of
    // Count or 50 for the record size.
    const Case cases[] = {
        {"Invalid field name (blank) for field # 1 in table header", nullptr,
         [&](auto& b) { name(b, Desc1, ""); }},
        {"Invalid field name (first character) for field 9abc in table header", nullptr,
         [&](auto& b) { name(b, Desc1, "9abc"); }},
        {"Invalid field name (too long) for field aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa in table header",
         nullptr, [&](auto& b) { name(b, Desc1, longName); }},
        {"Invalid field name (duplicate) for field Name in table header", nullptr,
         [&](auto& b) { name(b, Desc2, "NAME"); }},
        {"Invalid field data type (Unknown) for field Count in table header",
         "Invalid field data type (Unknown) for field Count in table header, error cannot be fixed",
         [](auto& b) { b[Desc2 + 84] = 0; }, false, 3, true, true},
        {"Invalid field length for field Name in table header (0)",
         "Invalid field length for field Name in table header (0), error cannot be fixed",
         [](auto& b) { b[Desc1 + 86] = 0; }, false, 3, true, true},
        {"Invalid field length for field Name in table header (255)",
         "Invalid field length for field Name in table header (255), error fixed",
         [](auto& b) { b[Desc1 + 86] = 255; }, false, 3, true, true},
        {"Invalid field length for field Count in table header", nullptr, [](auto& b) { b[Desc2 + 86] = 4; }},
        {"Invalid default value for field Count in table header", nullptr,
         [](auto& b) {
             // The literal is split because a hex escape takes every hex digit that follows:
             // "\x03abc" would be read as one oversized character instead of a length byte and
             // three letters.
             std::memcpy(b.data() + Desc2 + 196,
                         "\x03"
                         "abc",
                         4);
         }},
        {"Invalid minimum value for field Count in table header", nullptr,
         [](auto& b) {
             std::memcpy(b.data() + Desc2 + 94,
                         "\x02"
                         "1x",
                         3);
         }},
        {"Invalid maximum value for field Count in table header", nullptr,
         [](auto& b) {
             std::memcpy(b.data() + Desc2 + 145,
                         "\x01"
                         "z",
                         2);
         }},
        {"Invalid field decimals for field Count in table header", nullptr,
         [](auto& b) { b[Desc2 + 87] = 2; }},
        {"Invalid field offset for field Count in table header", nullptr,
         [](auto& b) { b[Desc2 + 90] = 40; }},
        {"Invalid field number for field Count in table header", nullptr, [](auto& b) { b[Desc2 + 0] = 7; },
         true, 3, false},
        {"Invalid field number for field Count in table header", nullptr, [](auto& b) { b[Desc2 + 0] = 1; }},
        {"Invalid physical record length in table header", nullptr, [](auto& b) { b[21] = 50; }, false, 3,
         true, true},
        {"Physical records not aligned on even record size boundaries", nullptr,
         [](auto& b) { b.insert(b.end(), 5, 0xEE); }},
        {"Physical record count not correct", nullptr, [](auto& b) { b[13] = 9; }},
        {"Physical record count not correct", nullptr, [](auto& b) { b.resize(127 + 2 * 768); }, true, 0},
        {"Invalid next free record pointer", nullptr, [](auto& b) { b[9] = 99; }},
        {"Invalid BLOB field count in table header", nullptr, [](auto& b) { b[25] = 3; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Verify);
        // The damaged bytes are kept for later, since both the check and a refused repair must
        // leave the file exactly as it was.
        auto bytes = base;
        c.Damage(bytes);
        PutFileBytes("bad.DAT", bytes);
        const std::string repairText = c.Repair ? c.Repair : std::string(c.Verify) + ", error fixed";
        {
            TDataFile file(nullptr, &m_table);
            file.FileName = Path("bad.DAT");
            file.OpenFile();
            // A code of 0 means that nothing was thrown, which is expected only where the field
            // number differs from its position without being repeated.
            EXPECT_EQ(CodeOf([&] { file.VerifyStructure(); }), c.RefusedAtOpen ? CELLAR_HEADERCORRUPT : 0);
            TFakeCursor cursor;
            EXPECT_FALSE(file.VerifyOrRepairHeader(&cursor, true));
            ASSERT_FALSE(cursor.Lines.empty());
            // Only the first line is compared, since one damage may cause further messages.
            EXPECT_EQ(cursor.Lines[0], c.Verify);
            EXPECT_EQ(FileBytes("bad.DAT"), bytes); // verifying changes nothing
        }
        // Repair starts with a new object and a newly opened file, so nothing found during the
        // check above can influence it.
        TDataFile file(nullptr, &m_table);
        file.FileName = Path("bad.DAT");
        file.OpenFile();
        TFakeCursor cursor;
        if (c.RepairRefuses) {
            EXPECT_EQ(CodeOf([&] { file.VerifyOrRepairHeader(&cursor, false); }), CELLAR_HEADERCORRUPT);
            file.CloseFile();
            EXPECT_EQ(FileBytes("bad.DAT"), bytes);
            continue;
        }
        // False means that problems were found, even when all of them could be fixed. Only a new
        // check can confirm the repair, and that is done after reopening.
        EXPECT_FALSE(file.VerifyOrRepairHeader(&cursor, false));
        ASSERT_FALSE(cursor.Lines.empty());
        EXPECT_EQ(cursor.Lines[0], repairText);
        // Puts the repaired descriptors and header into the file, so that the check after
        // reopening judges what is stored and not what is in memory.
        file.WriteFieldDescs();
        file.WriteHeader(false);
        file.CloseFile();
        if (!c.Fixable) continue;
        file.OpenFile();
        TFakeCursor again;
        EXPECT_TRUE(file.VerifyOrRepairHeader(&again, true)) << (again.Lines.empty() ? "" : again.Lines[0]);
        file.VerifyStructure();
        // This is 3 except where the file was cut off after the descriptors: no record is left
        // there, and the repair has to bring the count down to 0.
        EXPECT_EQ(file.RecordCount(), c.RecordsAfter);
    }
}

TEST_F(DataFileTest, ValueTextsByType) {
    struct Case {
        const char* Text;
        uint8_t Type;
        bool Valid;
    };
    // An empty text is valid because it means no value, and type 17, which the check does not
    // know, accepts any text. 2004 is a leap year, so February 29 passes and 30 fails; 32768 is
    // one above the largest 16-bit signed number. A time stamp may be given as a date, a time or
    // both.
    const Case cases[] = {{"", ftInteger, true},
                          {"anything", ftString, true},
                          {"current_date", ftDate, true},
                          {"2004-02-29", ftDate, true},
                          {"2004-02-30", ftDate, false},
                          {"true", ftBoolean, true},
                          {"yes", ftBoolean, false},
                          {"32768", ftSmallInt, false},
                          {"-5", ftInteger, true},
                          {"1.5", ftFloat, true},
                          {"12.345", ftBcd, true},
                          {"1,5", ftBcd, false},
                          {"CURRENT_TIME", ftTime, true},
                          {"12:10 am", ftTime, true},
                          {"CURRENT_DATE", ftTimeStamp, true},
                          {"2004-02-29 13:00", ftTimeStamp, true},
                          {"13:00", ftTimeStamp, true},
                          {"x", ftTimeStamp, false},
                          {"-1", ftWord, false},
                          {"9223372036854775807", ftLargeInt, true},
                          {"x", 17, true}};
    for (const auto& c : cases)
        EXPECT_EQ(IsValidValueText(c.Text, c.Type), c.Valid) << c.Text << " / " << int(c.Type);
}

} // namespace
} // namespace vorn
