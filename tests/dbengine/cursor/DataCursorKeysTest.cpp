/*
 * Checks how a table cursor finds keys, keeps to ranges, numbers its records, returns to bookmarks
 * and hides filtered rows, with the same cases run at several table sizes. The fixture builds a
 * fresh table in a temporary folder for each test and leaves one exclusive cursor open on it.
 * Tests put search keys and new rows into one shared record buffer, hand it to the cursor, and
 * read back where the cursor stands. Expected values are computed from the record count, since the
 * i-th record holds 2 x i, so a position can be predicted without reading the table.
 */
#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"
#include "platform/text/Utf8.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace vorn {
namespace {

// Turns an engine error into a comparable number. A call that throws nothing gives 0, so expecting
// a nonzero code also proves that the call threw. Exceptions of other types pass through to the
// test framework.
uint16_t CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ECellarEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// Tables of 0, 1 and 1,000 records: Count = 2 x i, Name = "name" + two digits of i % 100.
class DataCursorKeysTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        EngineStartup();
        InitializeEngine();
        // mkdtemp writes the unique name over the X's, so the template has to be a writable array
        // and not a pointer to a literal.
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
        // ByCount and Down order the same unique field in opposite directions. A record numbered n
        // in one is numbered Count() + 1 - n in the other, which later expectations rely on.
        byCount.Name = "ByCount", byCount.Unique = 1, byCount.FieldNumbers[0] = 3;
        byName.Name = "ByName", byName.CaseInsensitive = 1, byName.FieldNumbers[0] = 2;
        down.Name = "Down", down.Unique = 1, down.Descending = 1, down.FieldNumbers[0] = 3;
        p.PrimaryIndex = primary;
        p.SecondaryIndexes = {byCount, byName, down};
        {
            // The inner scope destroys the creating cursor before the fixture's own cursor opens
            // the same table exclusively.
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
            // Odd records get the upper-case stem and even ones the lower-case stem. As 100 is
            // even, a given two-digit suffix always has the same case: 7, 107 and 207 are all
            // "NAME07". A search in another case therefore succeeds only if the index ignores
            // case.
            Make(i % 2 ? "NAME" : "name", i % 100, 2 * i);
            cursor->AppendRecord(rec.data(), false);
        }
    }
    void TearDown() override {
        // The cursor works on a directory that the session opened, so it goes first, then the
        // session, and the files are removed last.
        cursor.reset();
        session.reset();
        std::filesystem::remove_all(folder);
    }
    // Rebuilds the shared buffer rec from scratch, so whatever an earlier call left there is lost;
    // a test that needs two keys at once must copy the first. Where only Count is searched, stem
    // and number are filler.
    void Make(const std::string& stem, int number, int32_t count) {
        cursor->InitRecordBuffer(rec.data());
        std::string digits = std::to_string(number);
        // Two digits make text order agree with number order: "name02" sorts before "name10",
        // while "name2" would not.
        if (digits.size() < 2) digits = "0" + digits;
        SetFieldString(rec.data(), cursor->GetFieldDesc(2), stem + digits, 0, 0);
        uint8_t v[ValueBufferSize] = {};
        WriteInt32LE(v, count);
        cursor->SetFieldValue(3, rec.data(), false, false, v);
    }
    // Reads into a buffer of its own, so a key prepared in rec survives the call. Gives -1 when
    // the cursor stands on no record, a value that no test stores as a count.
    int32_t CurrentCount() {
        std::vector<uint8_t> r = cursor->NewRecordBuffer();
        if (cursor->GetCurrentRecord(r.data(), false) != 0) return -1;
        bool blank = false;
        uint8_t v[ValueBufferSize];
        cursor->GetFieldValue(3, r.data(), blank, v);
        return ReadInt32LE(v);
    }
    std::string CurrentName() {
        std::vector<uint8_t> r = cursor->NewRecordBuffer();
        if (cursor->GetCurrentRecord(r.data(), false) != 0) return {};
        return GetFieldString(r.data(), cursor->GetFieldDesc(2));
    }
    int32_t Count() { return GetParam(); }

    std::string folder;
    std::unique_ptr<TDataSession> session;
    TDataDirectory* directory = nullptr;
    std::unique_ptr<TDataCursor> cursor;
    std::vector<uint8_t> rec;
};

TEST_P(DataCursorKeysTest, FindKeyCases) {
    // The highest count in the table: 1998 for 1,000 records, 0 for one record, and -2 for an
    // empty table, where it matches nothing.
    const int32_t last = 2 * (Count() - 1);
    // Odd counts are absent, so 501 can only be approached. With nearest set, the cursor goes to
    // the entry that follows the key in index order: 502 in ByCount, but 500 in Down. A key past
    // the end of the index lands on its last entry, which in Down is count 0. Without nearest, a
    // miss must not move the cursor.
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
        {"ByCount", 10000000, true, false, Count() > 0 ? last : -1},
        {"Down", 501, true, false, Count() > 251 ? 500 : (Count() > 0 ? last : -1)},
        {"Down", -5, true, false, Count() > 0 ? 0 : -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.index) + " " + std::to_string(c.count) + (c.nearest ? " nearest" : ""));
        cursor->SetIndexName(c.index);
        cursor->SetToBegin();
        // Puts the cursor on the index's first record, so that a miss has a known place to keep.
        // In an empty table there is none and the count read next is -1.
        cursor->GetNextRecord(nullptr);
        const int32_t before = CurrentCount();
        Make("x", 0, c.count);
        EXPECT_EQ(cursor->FindKey(false, rec.data(), 1, c.nearest, 0, nullptr), c.found);
        EXPECT_EQ(CurrentCount(), c.standsOn == -1 ? before : c.standsOn);
    }
    // Prefix searches over the non-unique, case-insensitive name index stand on the first match.
    cursor->SetIndexName("ByName");
    // The stored spelling is "NAME07", so an exact match needs the index's case-insensitive
    // comparison.
    Make("NaMe", 7, 0);
    EXPECT_EQ(cursor->FindKey(false, rec.data(), 1, false, 0, nullptr), Count() > 7);
    if (Count() > 7) {
        EXPECT_EQ(Utf8UpperCase(CurrentName()), "NAME07");
        // With 1,000 records ten rows share the name ending in 07. Finding 06 one step back shows
        // that the search stopped on the first of them.
        ASSERT_EQ(cursor->GetPriorRecord(nullptr), 0);
        EXPECT_EQ(Utf8UpperCase(CurrentName()), "NAME06");
    }
    Make("name", 9, 0); // "name09": its first five bytes "name0"
    // Here the key is limited by length, five bytes, instead of by a number of whole fields.
    // "name0" covers 00 to 09, so the first match is 00 and not the 09 in the buffer.
    EXPECT_EQ(cursor->FindKey(false, rec.data(), 0, false, 5, nullptr), Count() > 0);
    if (Count() > 0) {
        EXPECT_EQ(Utf8UpperCase(CurrentName()), "NAME00");
    }
}

TEST_P(DataCursorKeysTest, RangesRecNoAndBookmarks) {
    cursor->SetIndexName("ByCount");
    std::vector<uint8_t> low = cursor->NewRecordBuffer(), high = cursor->NewRecordBuffer();
    // Copies the key out of rec, because the next Make overwrites it.
    auto set = [&](std::vector<uint8_t>& b, int32_t count) {
        Make("x", 0, count);
        b = rec;
    };
    // Clamps the bounds to the counts the table can hold, then counts the even ones. With 1,000
    // records, 100..200 gives 51, and 1990 upward gives 5 (1990 to 1998). In an empty table the
    // upper bound is -2, so the loop does not run.
    auto expect = [&](int32_t from, int32_t to) { // even counts from..to that exist
        int32_t n = 0;
        for (int32_t c = std::max(from, 0); c <= std::min(to, 2 * (Count() - 1)); ++c)
            n += c % 2 == 0;
        return n;
    };
    // A side whose flag is false is passed to SetRange as a null pointer, leaving it open, and its
    // number is ignored. The pair 201, 199 is inverted and must act as an empty range.
    struct Case {
        int32_t from, to;
        bool hasFrom, hasTo;
    } cases[] = {{100, 200, true, true},
                 {1990, 0, true, false},
                 {0, 10, false, true},
                 {201, 199, true, true},
                 {-100, 100000, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        set(low, c.from);
        set(high, c.to);
        cursor->SetRange(false, c.hasFrom ? low.data() : nullptr, 1, c.hasTo ? high.data() : nullptr, 1);
        const int32_t n = expect(c.hasFrom ? c.from : INT32_MIN / 2, c.hasTo ? c.to : INT32_MAX / 2);
        // Set to its beginning before anything counted it, the cursor still knows whether the
        // range is empty, and counts its record numbers when asked.
        cursor->SetToBegin();
        EXPECT_EQ(cursor->AtEOF(), n == 0);
        if (n > 0) {
            ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
            EXPECT_EQ(cursor->GetRecNo(), 1);
        }
        EXPECT_EQ(cursor->GetRecordCount(), n);
        cursor->SetToBegin();
        // Walks the range to check that counts rise strictly, which rules out repeats, and that
        // record numbers start at 1 within the range: count 100 is number 1 here, though it is
        // number 51 in the whole index.
        int32_t seen = 0;
        int32_t prior = INT32_MIN;
        while (cursor->GetNextRecord(nullptr) == 0) {
            const int32_t count = CurrentCount();
            EXPECT_GT(count, prior);
            prior = count;
            ++seen;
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
    // The bounds follow index order, so in Down the starting key is the larger count, 200.
    cursor->SetRange(false, low.data(), 1, high.data(), 1);
    EXPECT_EQ(cursor->GetRecordCount(), expect(100, 200));
    if (Count() > 100) {
        cursor->SetToBegin();
        cursor->GetNextRecord(nullptr);
        EXPECT_EQ(CurrentCount(), 200);
    }
    cursor->ResetRange();

    // Record numbers and bookmarks.
    // One past the last stands after it; further is refused and leaves the cursor where it was.
    EXPECT_EQ(cursor->SetToRecNo(Count() + 1), CELLAR_NOCURRREC);
    EXPECT_TRUE(cursor->AtEOF());
    // Stepping back from behind the last record lands on the last one. That gives the refused move
    // below a known place to leave untouched.
    EXPECT_EQ(cursor->GetPriorRecord(nullptr), Count() > 0 ? 0 : CELLAR_BOF);
    if (Count() > 0) EXPECT_EQ(cursor->GetRecNo(), Count());
    EXPECT_EQ(cursor->SetToRecNo(Count() + 2), CELLAR_NOCURRREC);
    if (Count() > 0) EXPECT_EQ(cursor->GetRecNo(), Count());
    if (Count() >= 10) {
        ASSERT_EQ(cursor->SetToRecNo(10), 0);
        EXPECT_EQ(cursor->GetRecNo(), 10);
        // Down is still the active index, so number 10 is the tenth highest count: 2 x 990 = 1980
        // with 1,000 records.
        EXPECT_EQ(CurrentCount(), 2 * (Count() - 10));
        const TDataCursor::TBookmark mark = cursor->GetBookmark();
        cursor->SetToBegin();
        EXPECT_TRUE(cursor->SetToBookmark(mark));
        EXPECT_EQ(cursor->GetRecNo(), 10);
        std::vector<uint8_t> r = cursor->NewRecordBuffer();
        ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0);
        // Deletes the very record the bookmark names, so returning to it has to report failure.
        cursor->DeleteRecord(r.data(), true);
        EXPECT_FALSE(cursor->SetToBookmark(mark));
    }
}

// Record number 0 stands before the first record; a bookmark is the entry's key, compared by
// the index; another cursor's record is found by its key, and a bookmark whose record another
// cursor deleted leads to the entry after it.
TEST_P(DataCursorKeysTest, RecordNumberZeroBookmarksAndOtherCursors) {
    cursor->SetIndexName("ByCount");
    EXPECT_EQ(cursor->SetToRecNo(0), 0);
    EXPECT_TRUE(cursor->AtBOF());
    EXPECT_EQ(cursor->GetRecNo(), 0);
    // The size must hold even here, where the cursor stands before the first record or the table
    // is empty.
    EXPECT_EQ(cursor->GetBookmarkSize(), cursor->GetBookmark().size());
    // The steps below need records 5 and 6 and neighbours after them, so the smallest tables stop
    // here.
    if (Count() < 10) {
        EXPECT_EQ(cursor->GetNextRecord(nullptr), Count() > 0 ? 0 : CELLAR_EOF);
        return;
    }
    ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
    EXPECT_EQ(CurrentCount(), 0);
    // In ByCount record n holds 2 x (n - 1), so number 5 is count 8 and number 6 is count 10.
    ASSERT_EQ(cursor->SetToRecNo(5), 0);
    const TDataCursor::TBookmark five = cursor->GetBookmark();
    ASSERT_EQ(cursor->SetToRecNo(6), 0);
    const TDataCursor::TBookmark six = cursor->GetBookmark();
    EXPECT_EQ(cursor->CompareBookmarks(five, six), -1);
    EXPECT_EQ(cursor->CompareBookmarks(six, five), 1);
    EXPECT_EQ(cursor->CompareBookmarks(five, five), 0);

    std::unique_ptr<TDataCursor> other = cursor->CloneCursor();
    other->SetIndexName("Down");
    // Moves the clone to the record the first cursor stands on, although the two use different
    // indexes. With 1,000 records, 994 counts lie above 10, so its number in Down is 995.
    other->SetToCursor(*cursor);
    EXPECT_EQ(other->GetRecNo(), Count() - 5); // count 10 in descending order
    std::vector<uint8_t> r = other->NewRecordBuffer();
    ASSERT_EQ(other->GetCurrentRecord(r.data(), false), 0);
    other->DeleteRecord(r.data(), false);
    // Count 10 is gone, so the return fails, yet the cursor still moves, to the next key, 12.
    EXPECT_FALSE(cursor->SetToBookmark(six));
    EXPECT_EQ(CurrentCount(), 12);
    EXPECT_TRUE(cursor->SetToBookmark(five));
    EXPECT_EQ(CurrentCount(), 8);

    // A key padded after its flag byte finds the lowest or the highest value.
    std::vector<uint8_t> key = cursor->GetBookmark();
    cursor->PadKeyLow(key.data(), 1);
    EXPECT_FALSE(cursor->FindKey(true, key.data(), 0, true, 0, nullptr));
    EXPECT_EQ(CurrentCount(), 0);
    cursor->PadKeyHigh(key.data(), 1);
    EXPECT_FALSE(cursor->FindKey(true, key.data(), 0, true, 0, nullptr));
    EXPECT_EQ(CurrentCount(), 2 * (Count() - 1));

    // A cursor whose range leaves out the record does not find it.
    other->SetIndexName("ByCount");
    // The first cursor stands on the highest count, far outside 0..4, so the clone cannot be
    // placed on that record and the call throws.
    Make("x", 0, 0);
    const std::vector<uint8_t> low = rec;
    Make("x", 0, 4);
    other->SetRange(false, low.data(), 1, rec.data(), 1);
    EXPECT_EQ(CodeOf([&] { other->SetToCursor(*cursor); }), CELLAR_RECNOTFOUND);
}

TEST_P(DataCursorKeysTest, FindKeyKeepsItsPlaceInARange) {
    cursor->SetIndexName("ByCount");
    std::vector<uint8_t> low = cursor->NewRecordBuffer(), high = cursor->NewRecordBuffer();
    Make("x", 0, 100);
    low = rec;
    Make("x", 0, 200);
    high = rec;
    cursor->SetRange(false, low.data(), 1, high.data(), 1);
    // Counts 100 to 200 belong to i = 50 to 100, which makes 51 records when all of them exist and
    // fewer when the table ends earlier.
    const int32_t inRange = Count() > 100 ? 51 : (Count() > 50 ? Count() - 50 : 0);
    ASSERT_EQ(cursor->GetRecordCount(), inRange);
    // Places are counted within the range: 150 is number (150 - 100) / 2 + 1 = 26, and 151 moves
    // on to 152, number 27. A nearest search from outside must stop at the range's edge and not
    // leave it, so 50 leads to 100 and 500 leads to 200.
    struct Case {
        int32_t count;
        bool nearest;
        bool found;
        int32_t recNo;    // after the call; 0 when the cursor did not move from before the first
        int32_t standsOn; // -1: no record
    } cases[] = {
        {150, false, Count() > 75, Count() > 75 ? 26 : 0, Count() > 75 ? 150 : -1},
        {151, true, false, Count() > 76 ? 27 : inRange,
         Count() > 76 ? 152 : (inRange ? 2 * (Count() - 1) : -1)},
        {50, true, false, inRange ? 1 : 0, inRange ? 100 : -1}, // below the range: its first record
        {500, true, false, inRange, inRange ? 2 * std::min(Count() - 1, 100) : -1}, // above: its last
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count));
        // Returns to before the first record, so that a search that finds nothing shows as record
        // number 0.
        cursor->SetToBegin();
        Make("x", 0, c.count);
        EXPECT_EQ(cursor->FindKey(false, rec.data(), 1, c.nearest, 0, nullptr), c.found);
        EXPECT_EQ(cursor->GetRecNo(), c.recNo);
        EXPECT_EQ(CurrentCount(), c.standsOn);
    }
    cursor->ResetRange();
    // Without a range the place is the key's rank in the whole index.
    if (Count() > 300) {
        // Count 600 belongs to i = 300, and 300 smaller counts come before it, hence number 301.
        Make("x", 0, 600);
        EXPECT_TRUE(cursor->FindKey(false, rec.data(), 1, false, 0, nullptr));
        EXPECT_EQ(cursor->GetRecNo(), 301);
        ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
        EXPECT_EQ(CurrentCount(), 602);
    }
}

TEST_P(DataCursorKeysTest, FiltersNarrowNavigationAndCounts) {
    cursor->SetIndexName("ByCount");
    auto expected = [&](int32_t from, int32_t to, int mod) { // counts 2i in [from, to] with 2i % mod == 0
        int32_t n = 0;
        for (int32_t i = 0; i < Count(); ++i)
            n += 2 * i >= from && 2 * i <= to && (2 * i) % mod == 0;
        return n;
    };
    // Steps through the visible records, checking each against the condition, and returns how many
    // there were. The number check, c / 2 + 1, holds only while the range begins at count 0 and no
    // odd counts have been added, so a walk has to come before the appends below.
    auto walk = [&](std::function<bool(int32_t)> pass) {
        cursor->SetToBegin();
        int32_t seen = 0, prior = INT32_MIN;
        while (cursor->GetNextRecord(nullptr) == 0) {
            const int32_t c = CurrentCount();
            EXPECT_TRUE(pass(c)) << c;
            EXPECT_GT(c, prior);
            prior = c;
            ++seen;
            // Filters do not renumber: the place counts every entry of the range (all start at 0).
            EXPECT_EQ(cursor->GetRecNo(), c / 2 + 1);
        }
        return seen;
    };
    const std::string text = "\"Count\" > 100"; // quoted: COUNT is also an aggregate
    TFilter* f = cursor->AddFilter(nullptr, &text, nullptr, {});
    EXPECT_EQ(cursor->GetRecordCount(), Count()); // added, not active
    cursor->ActivateFilter(f);
    // With 1,000 records this is 102 to 1998, or 949 records; a divisor of 1 leaves out nothing.
    const int32_t above = expected(101, INT32_MAX, 1);
    EXPECT_EQ(cursor->GetRecordCount(), above);
    EXPECT_EQ(walk([](int32_t c) { return c > 100; }), above);
    if (Count() > 60) {
        // A hidden place goes on to the next visible record.
        ASSERT_EQ(cursor->SetToRecNo(3), 0);
        EXPECT_EQ(CurrentCount(), 102);
        EXPECT_EQ(cursor->GetRecNo(), 52);
    }

    // A late callback filter sees only what the expression filter passed.
    int asked = 0;
    // The callback refers to the local counter asked, so the filter must be dropped before the
    // test returns.
    TFilter* cb = cursor->AddFilter(nullptr, nullptr, nullptr,
                                    [&](void*, TFilterCursor*, const uint8_t* record, int32_t) {
                                        ++asked;
                                        bool blank = false;
                                        uint8_t v[ValueBufferSize] = {};
                                        cursor->GetFieldValue(3, record, blank, v);
                                        return ReadInt32LE(v) % 4 == 0;
                                    },
                                    {.Late = true});
    cursor->ActivateFilter(cb);
    // Activation alone has already asked about each record that the expression passed, exactly
    // once. This has to be checked before further counting or writing can raise the number.
    EXPECT_EQ(asked, above);
    EXPECT_EQ(cursor->GetRecordCount(), expected(101, INT32_MAX, 4));

    // A clone takes the range and both filters.
    {
        std::unique_ptr<TDataCursor> clone = cursor->CloneCursor();
        EXPECT_EQ(clone->GetRecordCount(), expected(101, INT32_MAX, 4));
    }

    // With a range the three combine.
    std::vector<uint8_t> low, high;
    // The low bound is count 0, so record numbers in the range equal those in the whole index and
    // the check inside walk still holds.
    Make("x", 0, 0);
    low = rec;
    Make("x", 0, 400);
    high = rec;
    cursor->SetRange(false, low.data(), 1, high.data(), 1);
    // With 1,000 records the multiples of 4 from 104 to 400 remain, 75 in all.
    EXPECT_EQ(cursor->GetRecordCount(), expected(101, 400, 4));
    EXPECT_EQ(walk([](int32_t c) { return c > 100 && c <= 400 && c % 4 == 0; }), expected(101, 400, 4));

    // Own writes: a record that fails a filter is not visible, one that passes is.
    const int32_t before = cursor->GetRecordCount();
    Make("y", 1, 101); // odd: fails the callback filter
    cursor->AppendRecord(rec.data(), true);
    EXPECT_EQ(cursor->GetRecordCount(), before);
    // 2000104 passes both filters, being above 100 and divisible by 4, so only the range keeps it
    // out.
    Make("y", 2, 104 + 2 * 1000000); // above the range
    cursor->AppendRecord(rec.data(), true);
    EXPECT_EQ(cursor->GetRecordCount(), before);
    Make("y", 3, 396 + 1); // odd count, outside the even ones, inside range but fails the callback
    cursor->AppendRecord(rec.data(), true);
    EXPECT_EQ(cursor->GetRecordCount(), before);
    // Count 396 belongs to i = 198, so in the larger tables the unique index already holds it.
    if (Count() < 200) {
        Make("y", 4, 396); // passes all three, not yet present in small tables
        cursor->AppendRecord(rec.data(), true);
        EXPECT_EQ(cursor->GetRecordCount(), before + 1);
        EXPECT_EQ(CurrentCount(), 396);
        std::vector<uint8_t> r = cursor->NewRecordBuffer();
        ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0);
        uint8_t v[ValueBufferSize] = {};
        // 400 is divisible by 4 and is the range's upper bound, which is included.
        WriteInt32LE(v, 400); // still passes: stays visible after the modify
        cursor->SetFieldValue(3, r.data(), false, false, v);
        cursor->ModifyRecord(r.data(), false, true);
        EXPECT_EQ(cursor->GetRecordCount(), before + 1);
        ASSERT_EQ(cursor->GetCurrentRecord(r.data(), false), 0);
        // 399 leaves a remainder of 3. The row drops out of view but stays in the table, and the
        // total below counts it.
        WriteInt32LE(v, 399); // fails the callback now
        cursor->SetFieldValue(3, r.data(), false, false, v);
        cursor->ModifyRecord(r.data(), false, true);
        EXPECT_EQ(cursor->GetRecordCount(), before);
    }

    // A null pointer stands for all filters here, as it does for DropFilter below.
    cursor->DeactivateFilter(nullptr);
    cursor->ResetRange();
    // Three rows were appended at every size, and a fourth only in the small tables. All of them
    // reappear once nothing hides them.
    EXPECT_EQ(cursor->GetRecordCount(), Count() + (Count() < 200 ? 4 : 3));
    cursor->DropFilter(f);
    EXPECT_EQ(CodeOf([&] { cursor->DropFilter(f); }), CELLAR_NOSUCHFILTER);
    // A blank text and an expression that yields a number instead of a condition are both refused
    // when added, before any activation.
    const std::string empty = " ", number = "\"Count\"";
    EXPECT_EQ(CodeOf([&] { cursor->AddFilter(nullptr, &empty, nullptr, {}); }), CELLAR_INVALIDFILTER);
    EXPECT_EQ(CodeOf([&] { cursor->AddFilter(nullptr, &number, nullptr, {}); }), CELLAR_INVALIDFILTER);
    cursor->DropFilter(nullptr);
    EXPECT_EQ(cursor->Filters().Filters().size(), 0u);
}

// Sizes 0 and 1 cover the empty and single-record edges and skip the guarded blocks that need more
// rows; the two large sizes run those blocks.
INSTANTIATE_TEST_SUITE_P(Sizes, DataCursorKeysTest, ::testing::Values(0, 1, 1000, 100000));

} // namespace
} // namespace vorn
