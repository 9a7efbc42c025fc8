// Filters over a real table: the index path (the index file walked page by page) and record by
// record evaluation give the same records, also after deletes, and the cursor's filter list counts
// them.

#include "dbengine/CursorFilterSource.h"
#include "dbengine/DataCursor.h"
#include "dbengine/DataDirectory.h"
#include "dbengine/EngineErrors.h"
#include "dbengine/EngineGlobals.h"
#include "dbengine/FilterPrep.h"
#include "dbengine/IndexKeys.h"
#include "dbengine/EngineSession.h"
#include "dbengine/RecordBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include <unistd.h>

namespace vorn {
namespace {

// Builds a table of 600 pseudo-random rows with indexes on the ID, Qty and Name, the last both
// case-sensitive and case-insensitive. Price has no index, so filters that name it mix indexed and
// unindexed conditions. Run puts one filter text through a chosen path and returns the matching
// record numbers, which the tests compare between paths.
class CursorFilterSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EngineStartup();
        InitializeEngine();
        char tmpl[] = "/tmp/vorn-filter-XXXXXX";
        // mkdtemp writes the final name over the X characters, so tmpl has to be a writable array
        // and not a pointer to a literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        session = std::make_unique<TDataSession>();
        directory = session->OpenDirectory("Test", folder);
        TTableCreateParams p;
        TFieldDescriptor id, name, qty, price;
        id.FieldNumber = 1, id.Name = "ID", id.FieldType = ftInteger, id.SubType = fstAutoInc;
        name.FieldNumber = 2, name.Name = "Name", name.FieldType = ftString, name.Size = 20;
        qty.FieldNumber = 3, qty.Name = "Qty", qty.FieldType = ftInteger;
        price.FieldNumber = 4, price.Name = "Price", price.FieldType = ftFloat;
        p.Fields = {id, name, qty, price};
        TIndexDescriptor primary, byQty, byName, byNameCi;
        primary.FieldNumbers[0] = 1;
        byQty.Name = "ByQty", byQty.FieldNumbers[0] = 3;
        byName.Name = "ByName", byName.FieldNumbers[0] = 2;
        byNameCi.Name = "ByNameCi", byNameCi.CaseInsensitive = 1, byNameCi.FieldNumbers[0] = 2;
        p.PrimaryIndex = primary;
        p.SecondaryIndexes = {byQty, byName, byNameCi};
        {
            // The inner block destroys the creating cursor before the next one asks for exclusive
            // use of the same table.
            TDataCursor creator(directory);
            creator.SetTableName("items");
            creator.SetExclusive(true);
            creator.CreateTable(p, true, {}, false);
        }
        cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName("items");
        cursor->SetExclusive(true);
        cursor->OpenCursor();
        // The fixed seed gives the same rows on each run. The draws are taken in the order name,
        // Qty, price, so adding or moving a call to r() changes the table.
        std::mt19937 r(5);
        const char* names[] = {"", "Ann", "ann", "Bob", "Sm", "Smith", "smith", "Zed"};
        std::vector<uint8_t> rec = cursor->NewRecordBuffer();
        for (int i = 0; i < 600; ++i) {
            cursor->InitRecordBuffer(rec.data());
            // The empty name skips SetFieldString, leaving the field as InitRecordBuffer set it;
            // about one row in eight is like this.
            const char* n = names[r() % 8];
            if (*n)
                SetFieldString(rec.data(), cursor->GetFieldDesc(2), n, 0, 0);
            uint8_t v[ValueBufferSize] = {};
            // About one row in six gets no Qty, which gives the IS NULL filters something to find.
            if (r() % 6) {
                // The remainder is cast to a signed type before 10 is taken off, so a draw of 3
                // gives -7 and not a huge unsigned number. Values run from -10 to 39.
                WriteInt32LE(v, static_cast<int32_t>(r() % 50) - 10);
                cursor->SetFieldValue(3, rec.data(), false, false, v);
            }
            // Prices go from 0 to 9.5 in halves, which a double holds exactly, so comparisons such
            // as Price < 2 meet no rounding.
            double price = static_cast<int>(r() % 20) * 0.5;
            std::memcpy(v, &price, 8);
            cursor->SetFieldValue(4, rec.data(), false, false, v);
            cursor->AppendRecord(rec.data(), false);
        }
    }
    void TearDown() override
    {
        // The cursor goes before the session whose directory it was made from, and the folder is
        // removed last, after both have been destroyed.
        cursor.reset();
        session.reset();
        std::filesystem::remove_all(folder);
    }

    // Parses and binds the text, builds a filter from it and forces the given path. Record numbers
    // come back in ascending order, so two results can be compared directly as vectors.
    std::vector<uint32_t> Run(TCursorFilterSource& source, TCursorFilters& list, const std::string& text,
                              TFilter::TPath path, bool count)
    {
        TExpTreeHolder parsed(list.ParseFilterText(text));
        list.BindFilterTree(parsed.get());
        NormalizeTopComparison(parsed.get());
        TColumnCallback cb = [&](TExprSource*, const uint8_t* rec, TExpToken* n) { source.FilterColumnValue(rec, n); };
        TFilter f(&source, PrepareFilterTree(parsed.get(), nullptr, cb, false, false, 0, 0), true, false, true, count,
                  nullptr, {});
        f.SetPath(path);
        bool retry = false;
        // The result set is loaded with the active records before BuildResultSet runs, so deleted
        // ones are already out of the starting set.
        TRecordsBitmap active;
        source.FilterActiveRecords(active, retry);
        f.ResultSet()->Assign(active);
        f.BuildResultSet(retry);
        EXPECT_FALSE(retry);
        std::vector<uint32_t> out;
        // Record numbers start at 1, hence the inclusive upper bound.
        for (uint32_t n = 1; n <= f.ResultSet()->Size(); ++n)
            if (f.ResultSet()->IsRecordSet(n))
                out.push_back(n);
        return out;
    }

    std::string folder;
    std::unique_ptr<TDataSession> session;
    TDataDirectory* directory = nullptr;
    std::unique_ptr<TDataCursor> cursor;
};

TEST_F(CursorFilterSourceTest, IndexPathMatchesEvaluationOnTheTable)
{
    ASSERT_EQ(cursor->GetTableLanguageId(), 0);
    TCursorFilterSource source(*cursor);
    TCursorFilters list(&source);
    // The list includes edge cases for this data: 2.5 lies between two integer keys, 100 is above
    // the highest Qty of 39, and -10 is the lowest value that can be drawn.
    const char* filters[] = {
        "Qty < 5", "Qty <= 2.5", "Qty > 30", "Qty = 7", "Qty <> 7", "Qty IN (1, 3, 100)", "Qty NOT IN (1, 3)",
        "Qty BETWEEN 0 AND 9", "Qty IS NULL", "Qty IS NOT NULL", "Qty >= -10", "Name < 'B'", "Name = 'Sm*'",
        "Name LIKE 'S%'", "Name NOT LIKE 'S%'", "Name <> 'Ann'", "Name >= ''", "UPPER(Name) = UPPER('smith')",
        "Qty > 3 AND Price < 2", "Qty > 3 OR Name = 'Zed'", "NOT (Qty > 3 AND Name = 'Bob')", "Price > 5",
    };
    // The conditions on indexed columns are answered from the indexes.
    for (const char* text : {"Qty < 5", "Name = 'Sm*'", "UPPER(Name) = UPPER('smith')", "Qty IN (1, 3, 100)"}) {
        std::string t = text;
        TFilter* f = list.AddFilter(nullptr, &t, nullptr, true, {}, false, true, true, false, false);
        EXPECT_EQ(f->OptLevel(), 2) << text;
    }
    list.DropFilter(nullptr);
    for (const char* text : filters) {
        SCOPED_TRACE(text);
        // Record by record evaluation is the reference, and the other paths have to return the
        // same numbers, with counting on or off.
        auto expected = Run(source, list, text, TFilter::TPath::Evaluate, false);
        EXPECT_EQ(Run(source, list, text, TFilter::TPath::Index, false), expected);
        EXPECT_EQ(Run(source, list, text, TFilter::TPath::Index, true), expected);
        EXPECT_EQ(Run(source, list, text, TFilter::TPath::Normal, true), expected);
    }
    // Deleted records drop out of every path.
    cursor->SetToBegin();
    std::vector<uint8_t> rec = cursor->NewRecordBuffer();
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(cursor->GetNextRecord(rec.data()), 0);
        cursor->DeleteRecord(rec.data(), true);
    }
    for (const char* text : {"Qty < 5", "Qty <> 7", "Name NOT LIKE 'S%'"}) {
        SCOPED_TRACE(text);
        // The reference is computed again because the deletes changed the table; the earlier lists
        // would no longer apply.
        auto expected = Run(source, list, text, TFilter::TPath::Evaluate, false);
        EXPECT_EQ(Run(source, list, text, TFilter::TPath::Index, true), expected);
    }
}

TEST_F(CursorFilterSourceTest, KeyCountsEqualScans)
{
    TCursorFilterSource source(*cursor);
    // The index on column 3 has to be selected first, since the keys below are built for Qty.
    ASSERT_TRUE(SelectIndexForColumn(source, 3, false, false));
    // One leading byte, four bytes of encoded Qty and four trailing bytes make 9.
    const size_t keySize = 1 + 4 + 4;
    // The starts run from -12 to 42 and so pass both ends of the stored -10 to 39. Width 0 asks
    // for a single value, and 60 covers more than the whole spread.
    for (int lo = -12; lo <= 42; lo += 3)
        for (int width : {0, 1, 7, 60}) {
            TRangeKey start{}, end;
            // The 0xFF tail against the zero tail in start makes both ends inclusive: with lo 3
            // and width 7, entries for 3 and for 10 are inside whatever their last four bytes are.
            end.fill(0xFF);
            start[0] = end[0] = 1;
            EncodeInt32Key(lo, start.data() + 1);
            EncodeInt32Key(lo + width, end.data() + 1);
            std::fill(start.begin() + 5, start.begin() + keySize, 0);
            bool retry = false;
            TRecordsBitmap set;
            // The bitmap is sized by physical records before the scan, so that it has a bit for
            // any record number the scan sets.
            set.Resize(static_cast<uint32_t>(source.FilterPhysicalRecordCount()));
            source.FilterScanKeys(start.data(), end.data(), retry, set);
            EXPECT_EQ(source.FilterCountKeys(start.data(), end.data(), retry), set.CountSet()) << lo << " " << width;
            EXPECT_FALSE(retry);
        }
    TRangeKey lowest{}, highest;
    highest.fill(0xFF);
    bool retry = false;
    // Rows with a blank Qty are in the index too, so the widest span counts the full 600.
    EXPECT_EQ(source.FilterCountKeys(lowest.data(), highest.data(), retry), 600);
    // Bounds in the wrong order give zero, not a negative count.
    EXPECT_EQ(source.FilterCountKeys(highest.data(), lowest.data(), retry), 0);
}

TEST_F(CursorFilterSourceTest, FilterListCountsTheTable)
{
    TCursorFilterSource source(*cursor);
    TCursorFilters list(&source);
    std::string text = "Qty >= 0 AND Name = 'Sm*'";
    TFilter* f = list.AddFilter(nullptr, &text, nullptr, true, {}, false, true, true, false, false);
    list.ActivateFilter(f);
    int32_t expected = 0;
    cursor->SetToBegin();
    std::vector<uint8_t> rec = cursor->NewRecordBuffer();
    while (cursor->GetNextRecord(rec.data()) == 0) {
        bool blank = false;
        uint8_t v[ValueBufferSize] = {};
        cursor->GetFieldValue(3, rec.data(), blank, v);
        int32_t qty;
        std::memcpy(&qty, v, 4);
        // Decided before the next GetFieldValue call, which reuses both blank and v for the name.
        bool qtyOk = !blank && qty >= 0;
        cursor->GetFieldValue(2, rec.data(), blank, v);
        std::string name = blank ? "" : reinterpret_cast<const char*>(v);
        // rfind with position 0 is a prefix test: "Sm" and "Smith" pass, "smith" does not,
        // matching the case-sensitive pattern 'Sm*'.
        if (qtyOk && name.rfind("Sm", 0) == 0)
            ++expected;
    }
    // Without this check, two zero counts would agree and prove nothing.
    EXPECT_GT(expected, 0);
    EXPECT_EQ(list.VisibleCount, expected);
    // A column the table lacks is refused when the filter is added, before any record is read.
    std::string bad = "Nope > 1";
    EXPECT_THROW(list.AddFilter(nullptr, &bad, nullptr, true, {}, false, true, true, false, false), ECellarEngineError);
}

} // namespace
} // namespace vorn
