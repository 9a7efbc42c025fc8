/*
 * Checks key searches, ranges, record numbers and bookmarks of a table cursor against answers
 * worked out from the row count. The fixture creates a table in a temporary folder for each size
 * and keeps one cursor and one shared record buffer. Make refills that buffer both for rows to
 * append and for search keys, so a key that must outlive the next Make has to be copied. The tests
 * choose an index, move the cursor and read back where it stands through CurrentCount and
 * CurrentName.
 */
#include "dbengine/DataCursor.h"
#include "dbengine/DataDirectory.h"
#include "dbengine/EngineErrors.h"
#include "dbengine/EngineGlobals.h"
#include "dbengine/EngineSession.h"
#include "dbengine/RecordBuffer.h"
#include "platform/text/Utf8.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace vorn {
namespace {

// Tables of 0, 1 and 1,000 records: Count = 2 x i, Name = "name" + two digits of i % 100.
class DataCursorKeysTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        EngineStartup();
        InitializeEngine();
        char tmpl[] = "/tmp/vorn-keys-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        session = std::make_unique<TDataSession>();
        directory = session->OpenDirectory("Test", folder);
        TTableCreateParams p;
        TFieldDescriptor id, name, count;
        id.FieldNumber = 1, id.Name = "ID", id.FieldType = ftInteger, id.SubType = fstAutoInc;
        name.FieldNumber = 2, name.Name = "Name", name.FieldType = ftString, name.Size = 20;
        count.FieldNumber = 3, count.Name = "Count", count.FieldType = ftInteger;
        p.Fields = {id, name, count};
        TIndexDescriptor primary, byCount, byName, down;
        primary.FieldNumbers[0] = 1;
        // ByCount and Down are unique indexes over the same field in opposite directions. The
        // counts 2 x i are distinct, so no append breaks the uniqueness.
        byCount.Name = "ByCount", byCount.Unique = 1, byCount.FieldNumbers[0] = 3;
        // Not unique, as names repeat every 100 rows: with 1,000 rows each name occurs ten times.
        byName.Name = "ByName", byName.CaseInsensitive = 1, byName.FieldNumbers[0] = 2;
        down.Name = "Down", down.Unique = 1, down.Descending = 1, down.FieldNumbers[0] = 3;
        p.PrimaryIndex = primary;
        p.SecondaryIndexes = {byCount, byName, down};
        {
            // This cursor must be gone before the fixture's own cursor opens the table
            // exclusively, hence the block.
            TDataCursor creator(directory);
            creator.SetTableName("keys");
            creator.SetExclusive(true);
            creator.CreateTable(p, true, {}, false);
        }
        cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName("keys");
        cursor->SetExclusive(true);
        cursor->OpenCursor();
        rec = cursor->NewRecordBuffer();
        for (int i = 0; i < GetParam(); ++i) {
            // Odd rows get the upper-case stem, so row 7 is "NAME07" and row 8 "name08".
            // Neighbours in the name index therefore differ in case.
            Make(i % 2 ? "NAME" : "name", i % 100, 2 * i);
            cursor->AppendRecord(rec.data(), false);
        }
    }
    void TearDown() override
    {
        cursor.reset();
        session.reset();
        std::filesystem::remove_all(folder);
    }
    void Make(const std::string& stem, int number, int32_t count)
    {
        cursor->InitRecordBuffer(rec.data());
        std::string digits = std::to_string(number);
        // The leading zero keeps text order equal to number order: "07" sorts before "10", where
        // "7" would not.
        if (digits.size() < 2)
            digits = "0" + digits;
        SetFieldString(rec.data(), cursor->GetFieldDesc(2), stem + digits, 0, 0);
        uint8_t v[ValueBufferSize] = {};
        WriteInt32LE(v, count);
        cursor->SetFieldValue(3, rec.data(), false, false, v);
    }
    int32_t CurrentCount()
    {
        std::vector<uint8_t> r = cursor->NewRecordBuffer();
        // Stored counts are never negative, so -1 clearly means that there is no current record.
        if (cursor->GetCurrentRecord(r.data(), false) != 0)
            return -1;
        bool blank = false;
        uint8_t v[ValueBufferSize];
        cursor->GetFieldValue(3, r.data(), blank, v);
        return ReadInt32LE(v);
    }
    std::string CurrentName()
    {
        std::vector<uint8_t> r = cursor->NewRecordBuffer();
        if (cursor->GetCurrentRecord(r.data(), false) != 0)
            return {};
        return GetFieldString(r.data(), cursor->GetFieldDesc(2));
    }
    int32_t Count() { return GetParam(); }

    std::string folder;
    std::unique_ptr<TDataSession> session;
    TDataDirectory* directory = nullptr;
    std::unique_ptr<TDataCursor> cursor;
    std::vector<uint8_t> rec;
};

TEST_P(DataCursorKeysTest, FindKeyCases)
{
    // 1998 for 1,000 rows and 0 for one. For an empty table it is -2, which the cases avoid by
    // testing Count() first.
    const int32_t last = 2 * (Count() - 1);
    // Stored counts are even, so 501 is never found. With nearest set, the cursor stands on the
    // next key in index order: 502 in ByCount, which row 251 holds, and 500 in Down. Past the end
    // of the index it stands on the last key, so -5 in Down lands on 0.
    struct Case {
        const char* index;
        int32_t count;
        bool nearest;
        bool found;
        int32_t standsOn; // -1: unchanged from the first record
    } cases[] = {
        {"ByCount", 0, false, Count() > 0, Count() > 0 ? 0 : -1},
        {"ByCount", last, false, Count() > 0, Count() > 0 ? last : -1},
        {"ByCount", 501, false, false, -1},
        {"ByCount", 501, true, false, Count() > 251 ? 502 : (Count() > 0 ? last : -1)},
        {"ByCount", 100000, true, false, Count() > 0 ? last : -1},
        {"Down", 501, true, false, Count() > 251 ? 500 : (Count() > 0 ? last : -1)},
        {"Down", -5, true, false, Count() > 0 ? 0 : -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.index) + " " + std::to_string(c.count) + (c.nearest ? " nearest" : ""));
        cursor->SetIndexName(c.index);
        // Puts the cursor on the first record, so that a failed search without nearest can be seen
        // to leave it there. In an empty table, before is -1.
        cursor->SetToBegin();
        cursor->GetNextRecord(nullptr);
        const int32_t before = CurrentCount();
        Make("x", 0, c.count);
        // A nearest search that lands on another key still returns false; the position is checked
        // separately.
        EXPECT_EQ(cursor->FindKey(false, rec.data(), 1, c.nearest, 0, nullptr), c.found);
        EXPECT_EQ(CurrentCount(), c.standsOn == -1 ? before : c.standsOn);
    }
    // Prefix searches over the non-unique, case-insensitive name index stand on the first match.
    cursor->SetIndexName("ByName");
    Make("NaMe", 7, 0);
    EXPECT_EQ(cursor->FindKey(false, rec.data(), 1, false, 0, nullptr), Count() > 7);
    if (Count() > 7) {
        EXPECT_EQ(Utf8UpperCase(CurrentName()), "NAME07");
        // The step back proves that the search stood on the first of the equal names. From a later
        // duplicate, the prior record would be NAME07 again.
        ASSERT_EQ(cursor->GetPriorRecord(nullptr), 0);
        EXPECT_EQ(Utf8UpperCase(CurrentName()), "NAME06");
    }
    Make("name", 9, 0); // "name09": its first five bytes "name0"
    // Zero whole fields and five bytes compare just the start of the name, so "name0" matches
    // name00 to name09 and the first of them is expected.
    EXPECT_EQ(cursor->FindKey(false, rec.data(), 0, false, 5, nullptr), Count() > 0);
    if (Count() > 0) {
        EXPECT_EQ(Utf8UpperCase(CurrentName()), "NAME00");
    }
}

TEST_P(DataCursorKeysTest, RangesRecNoAndBookmarks)
{
    cursor->SetIndexName("ByCount");
    std::vector<uint8_t> low = cursor->NewRecordBuffer(), high = cursor->NewRecordBuffer();
    // Copies the buffer after Make, because the second key would otherwise overwrite the first.
    auto set = [&](std::vector<uint8_t>& b, int32_t count) {
        Make("x", 0, count);
        b = rec;
    };
    auto expect = [&](int32_t from, int32_t to) { // even counts from..to that exist
        int32_t n = 0;
        // Clamping to the stored counts keeps the loop short for open or oversized ranges. In an
        // empty table the upper end is -2 and the loop does not run.
        for (int32_t c = std::max(from, 0); c <= std::min(to, 2 * (Count() - 1)); ++c)
            n += c % 2 == 0;
        return n;
    };
    // With 1,000 rows these give 51, 5, 6, 0 and 1,000 records. The fourth range is reversed and
    // has to come out empty.
    struct Case {
        int32_t from, to;
        bool hasFrom, hasTo;
    } cases[] = {{100, 200, true, true}, {1990, 0, true, false}, {0, 10, false, true}, {201, 199, true, true},
                 {-100, 100000, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        set(low, c.from);
        set(high, c.to);
        // A null buffer leaves that side of the range open.
        cursor->SetRange(false, c.hasFrom ? low.data() : nullptr, 1, c.hasTo ? high.data() : nullptr, 1);
        const int32_t n = expect(c.hasFrom ? c.from : INT32_MIN / 2, c.hasTo ? c.to : INT32_MAX / 2);
        EXPECT_EQ(cursor->GetRecordCount(), n);
        cursor->SetToBegin();
        int32_t seen = 0;
        int32_t prior = INT32_MIN;
        while (cursor->GetNextRecord(nullptr) == 0) {
            const int32_t count = CurrentCount();
            EXPECT_GT(count, prior);
            prior = count;
            ++seen;
            // Record numbers count within the range: the row with count 100 is number 1 in the
            // range 100..200.
            EXPECT_EQ(cursor->GetRecNo(), seen);
        }
        EXPECT_EQ(seen, n);
    }
    cursor->ResetRange();
    EXPECT_EQ(cursor->GetRecordCount(), Count());

    // A descending range runs from the high key down.
    cursor->SetIndexName("Down");
    set(low, 200);
    set(high, 100);
    // Down sorts from high to low, so the starting key is the larger value, 200, despite the
    // buffer names.
    cursor->SetRange(false, low.data(), 1, high.data(), 1);
    EXPECT_EQ(cursor->GetRecordCount(), expect(100, 200));
    // Count 200 belongs to row 100, so it takes at least 101 rows.
    if (Count() > 100) {
        cursor->SetToBegin();
        cursor->GetNextRecord(nullptr);
        EXPECT_EQ(CurrentCount(), 200);
    }
    cursor->ResetRange();

    // Record numbers and bookmarks.
    EXPECT_EQ(cursor->SetToRecNo(Count() + 1), CELLAR_NOCURRREC);
    if (Count() >= 10) {
        ASSERT_EQ(cursor->SetToRecNo(10), 0);
        EXPECT_EQ(cursor->GetRecNo(), 10);
        // Down is still the current index, so position 10 counts from the highest value: 1998 is
        // first and 1980 tenth.
        EXPECT_EQ(CurrentCount(), 2 * (Count() - 10));
        const TDataCursor::TBookmark mark = cursor->GetBookmark();
        // Moves away first, so that the bookmark has to bring the cursor back.
        cursor->SetToBegin();
        EXPECT_TRUE(cursor->SetToBookmark(mark));
        EXPECT_EQ(cursor->GetRecNo(), 10);
        std::vector<uint8_t> r = cursor->NewRecordBuffer();
        ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0);
        cursor->DeleteRecord(r.data(), true);
        // A bookmark to a deleted record is refused.
        EXPECT_FALSE(cursor->SetToBookmark(mark));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DataCursorKeysTest, ::testing::Values(0, 1, 1000));

} // namespace
} // namespace vorn
