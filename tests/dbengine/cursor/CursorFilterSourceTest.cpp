// Filters over a real table: the index path (the index file walked page by page) and record by
// record evaluation give the same records, also after deletes and for random filter trees over
// random rows of every column type, and the cursor's filter list counts them.

#include "dbengine/cursor/CursorFilterSource.h"
#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/filter/FilterPrep.h"
#include "dbengine/index/IndexKeys.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"

#include "tests/dbengine/FilledTable.h"
#include "tests/dbengine/FilterTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include <unistd.h>

namespace vorn {
namespace {

// Checks filter results on real tables in a temporary folder by comparing lists of record numbers.
// A filter text is parsed, bound, normalised and prepared into a tree, and a TFilter then builds a
// record set from it by a forced path. The first fixture holds 600 repeatable rows with fixed
// filter texts, key range counts and a filter list on top. The second builds a table per seed and
// compares random trees with an oracle worked out from the rows in memory. In both, cursors must
// be gone before the session, and the session before the folder.
class CursorFilterSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        InitializeEngine();
        char tmpl[] = "/tmp/vorn-filter-XXXXXX";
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
        // FieldNumbers refers to the FieldNumber values above, so ByQty is on field 3 and both
        // name indexes are on field 2. Price gets no index, which makes a condition on it the
        // unindexed half of the mixed filters below.
        TIndexDescriptor primary, byQty, byName, byNameCi;
        primary.FieldNumbers[0] = 1;
        byQty.Name = "ByQty", byQty.FieldNumbers[0] = 3;
        byName.Name = "ByName", byName.FieldNumbers[0] = 2;
        byNameCi.Name = "ByNameCi", byNameCi.CaseInsensitive = 1, byNameCi.FieldNumbers[0] = 2;
        p.PrimaryIndex = primary;
        p.SecondaryIndexes = {byQty, byName, byNameCi};
        {
            // The creating cursor lives in its own block, so it is destroyed before the second
            // cursor asks for the same table exclusively.
            TDataCursor creator(directory);
            creator.SetTableName("items");
            creator.SetExclusive(true);
            creator.CreateTable(p, true, {}, false);
        }
        cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName("items");
        cursor->SetExclusive(true);
        cursor->OpenCursor();
        // The fixed seed gives the same rows in every run, so a failing filter text can be
        // repeated.
        std::mt19937 r(5);
        const char* names[] = {"", "Ann", "ann", "Bob", "Sm", "Smith", "smith", "Zed"};
        std::vector<uint8_t> rec = cursor->NewRecordBuffer();
        for (int i = 0; i < 600; ++i) {
            cursor->InitRecordBuffer(rec.data());
            const char* n = names[r() % 8];
            // An empty name is not written at all: the field stays as InitRecordBuffer left it,
            // for about one row in eight.
            if (*n) SetFieldString(rec.data(), cursor->GetFieldDesc(2), n, 0, 0);
            uint8_t v[ValueBufferSize] = {};
            // About one row in six keeps its initial Qty. The others get -10 to 39: a draw of 3
            // becomes -7, a draw of 49 becomes 39.
            if (r() % 6) {
                WriteInt32LE(v, static_cast<int32_t>(r() % 50) - 10);
                cursor->SetFieldValue(3, rec.data(), false, false, v);
            }
            // Prices run from 0 to 9.5 in steps of 0.5, which a double holds exactly, so
            // comparisons such as Price < 2 have no rounding cases. The copy overwrites all eight
            // bytes that the Qty value may have used.
            double price = static_cast<int>(r() % 20) * 0.5;
            std::memcpy(v, &price, 8);
            cursor->SetFieldValue(4, rec.data(), false, false, v);
            cursor->AppendRecord(rec.data(), false);
        }
    }
    void TearDown() override {
        // The cursor was opened on a directory that came from the session, so it goes first; the
        // files are removed once nothing holds them open.
        cursor.reset();
        session.reset();
        std::filesystem::remove_all(folder);
    }

    // Runs one filter text by the given path and returns the matching record numbers in ascending
    // order, so two runs can be compared as plain vectors. The count flag is handed to TFilter;
    // callers expect the same records with and without it.
    std::vector<uint32_t> Run(TCursorFilterSource& source, TCursorFilters& list, const std::string& text,
                              TFilter::TPath path, bool count) {
        // The holder keeps the parsed tree alive until the end of the call. Binding has to come
        // before the normalising and preparing steps, which work on the bound tree.
        TExpTreeHolder parsed(list.ParseFilterText(text));
        list.BindFilterTree(parsed.get());
        NormalizeTopComparison(parsed.get());
        TColumnCallback cb = [&](TExprSource*, const uint8_t* rec, TExpToken* n) {
            source.FilterColumnValue(rec, n);
        };
        TFilter f(&source, PrepareFilterTree(parsed.get(), nullptr, cb, false, false, 0, 0), true, false,
                  true, count, nullptr, {});
        f.SetPath(path);
        bool retry = false;
        TRecordsBitmap active;
        // The result set starts as the active records, and the build then works on that set. This
        // has to be assigned before BuildResultSet runs.
        source.FilterActiveRecords(active, retry);
        f.ResultSet()->Assign(active);
        f.BuildResultSet(retry);
        EXPECT_FALSE(retry);
        std::vector<uint32_t> out;
        // Record numbers start at 1, so the loop includes Size() itself; stopping one earlier
        // would lose the last record.
        for (uint32_t n = 1; n <= f.ResultSet()->Size(); ++n)
            if (f.ResultSet()->IsRecordSet(n)) out.push_back(n);
        return out;
    }

    std::string folder;
    std::unique_ptr<TDataSession> session;
    TDataDirectory* directory = nullptr;
    std::unique_ptr<TDataCursor> cursor;
};

TEST_F(CursorFilterSourceTest, IndexPathMatchesEvaluationOnTheTable) {
    ASSERT_EQ(cursor->GetTableLanguageId(), 0);
    TCursorFilterSource source(*cursor);
    TCursorFilters list(&source);
    // The texts sit on the edges of the data. Qty <= 2.5 compares an integer column with a
    // fraction, so 2 must stay and 3 must go; 100 in the IN list is above the largest Qty of 39;
    // Qty >= -10 takes in every row that has a Qty. The last ones mix indexed columns with each
    // other or with Price, which has no index.
    const char* filters[] = {
        "Qty < 5",
        "Qty <= 2.5",
        "Qty > 30",
        "Qty = 7",
        "Qty <> 7",
        "Qty IN (1, 3, 100)",
        "Qty NOT IN (1, 3)",
        "Qty BETWEEN 0 AND 9",
        "Qty IS NULL",
        "Qty IS NOT NULL",
        "Qty >= -10",
        "Name < 'B'",
        "Name = 'Sm*'",
        "Name LIKE 'S%'",
        "Name NOT LIKE 'S%'",
        "Name <> 'Ann'",
        "Name >= ''",
        "UPPER(Name) = UPPER('smith')",
        "Qty > 3 AND Price < 2",
        "Qty > 3 OR Name = 'Zed'",
        "NOT (Qty > 3 AND Name = 'Bob')",
        "Price > 5",
    };
    // The conditions on indexed columns are answered from the indexes.
    for (const char* text :
         {"Qty < 5", "Name = 'Sm*'", "UPPER(Name) = UPPER('smith')", "Qty IN (1, 3, 100)"}) {
        std::string t = text;
        TFilter* f = list.AddFilter(nullptr, &t, nullptr, {});
        EXPECT_EQ(f->OptLevel(), 2) << text;
    }
    list.DropFilter(nullptr);
    for (const char* text : filters) {
        SCOPED_TRACE(text);
        // Evaluation without counting is the reference here. The three runs below differ from it
        // in path or count flag, so an unequal list points at the path and not at the parsing or
        // preparing, which all four share.
        auto expected = Run(source, list, text, TFilter::TPath::Evaluate, false);
        EXPECT_EQ(Run(source, list, text, TFilter::TPath::Index, false), expected);
        EXPECT_EQ(Run(source, list, text, TFilter::TPath::Index, true), expected);
        EXPECT_EQ(Run(source, list, text, TFilter::TPath::Normal, true), expected);
    }
    // Deleted records drop out of every path.
    cursor->SetToBegin();
    std::vector<uint8_t> rec = cursor->NewRecordBuffer();
    // Removes the first fifty records in the cursor's order. DeleteRecord is given the buffer just
    // read, so each read is asserted before its delete.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(cursor->GetNextRecord(rec.data()), 0);
        cursor->DeleteRecord(rec.data(), true);
    }
    for (const char* text : {"Qty < 5", "Qty <> 7", "Name NOT LIKE 'S%'"}) {
        SCOPED_TRACE(text);
        // The reference is worked out anew, since the earlier lists still hold the deleted
        // records. The same source object is used as before the deletes, so it has to notice them
        // without being rebuilt.
        auto expected = Run(source, list, text, TFilter::TPath::Evaluate, false);
        EXPECT_EQ(Run(source, list, text, TFilter::TPath::Index, true), expected);
    }
}

TEST_F(CursorFilterSourceTest, KeyCountsEqualScans) {
    TCursorFilterSource source(*cursor);
    // The index on Qty must be selected before the key calls, because the bytes built below follow
    // the layout of that index's keys.
    ASSERT_TRUE(SelectIndexForColumn(source, 3, false, false));
    const size_t keySize = 1 + 4 + 4;
    // Nineteen starting values times four widths, against data from -10 to 39. Width 0 asks for a
    // single value, -12 with width 60 spans -12 to 48 and so every Qty, and 42 with any width lies
    // past the data and must count nothing.
    for (int lo = -12; lo <= 42; lo += 3)
        for (int width : {0, 1, 7, 60}) {
            TRangeKey start{}, end;
            end.fill(0xFF);
            // Both bounds get 1 in the first byte and the encoded number in the next four. The
            // four bytes after it are zero in the start and 0xFF in the end, so duplicates of
            // either boundary value fall inside the range.
            start[0] = end[0] = 1;
            EncodeInt32Key(lo, start.data() + 1);
            EncodeInt32Key(lo + width, end.data() + 1);
            std::fill(start.begin() + 5, start.begin() + keySize, 0);
            bool retry = false;
            TRecordsBitmap set;
            // The set is sized to the physical record count before the scan marks records in it.
            set.Resize(static_cast<uint32_t>(source.FilterPhysicalRecordCount()));
            source.FilterScanKeys(start.data(), end.data(), retry, set);
            // The count comes from the keys and CountSet from the records marked by the scan. They
            // agree because a record has one key in this index, so no record is marked twice.
            EXPECT_EQ(source.FilterCountKeys(start.data(), end.data(), retry), set.CountSet())
                << lo << " " << width;
            EXPECT_FALSE(retry);
        }
    TRangeKey lowest{}, highest;
    highest.fill(0xFF);
    bool retry = false;
    // All 600 appended rows are counted, so rows without a Qty have keys in the index too.
    EXPECT_EQ(source.FilterCountKeys(lowest.data(), highest.data(), retry), 600);
    // Reversed bounds must give zero, not a negative number.
    EXPECT_EQ(source.FilterCountKeys(highest.data(), lowest.data(), retry), 0);
}

TEST_F(CursorFilterSourceTest, FilterListCountsTheTable) {
    TCursorFilterSource source(*cursor);
    TCursorFilters list(&source);
    std::string text = "Qty >= 0 AND Name = 'Sm*'";
    TFilter* f = list.AddFilter(nullptr, &text, nullptr, {});
    list.ActivateFilter(f);
    // The expected number is worked out by testing both conditions by hand on each record, without
    // the filter code.
    int32_t expected = 0;
    cursor->SetToBegin();
    std::vector<uint8_t> rec = cursor->NewRecordBuffer();
    while (cursor->GetNextRecord(rec.data()) == 0) {
        bool blank = false;
        uint8_t v[ValueBufferSize] = {};
        cursor->GetFieldValue(3, rec.data(), blank, v);
        int32_t qty;
        std::memcpy(&qty, v, 4);
        // Worked out before the name is read, because that read reuses both blank and v. A blank
        // Qty never counts, whatever bytes are in v.
        bool qtyOk = !blank && qty >= 0;
        cursor->GetFieldValue(2, rec.data(), blank, v);
        std::string name = blank ? "" : reinterpret_cast<const char*>(v);
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // prefix test like 'Sm*'. Case counts: Sm and Smith match, smith does not.
        if (qtyOk && name.rfind("Sm", 0) == 0) ++expected;
    }
    // Without this, a filter and a loop that both found nothing would pass as equal.
    EXPECT_GT(expected, 0);
    EXPECT_EQ(list.VisibleCount, expected);
    std::string bad = "Nope > 1";
    // A name that is no column of the table is refused when the filter is added, before any
    // activation.
    EXPECT_THROW(list.AddFilter(nullptr, &bad, nullptr, {}), ECellarEngineError);
}

// The random trees of FilterDiffTest over a real table of the same rows (every column type, NULLs,
// blanks, duplicates, case; some rows deleted), through the cursor itself and through
// TCursorFilterSource, each path forced: every path gives the rows that evaluating the prepared
// tree on the row values gives.
class FilterRealTableDiffTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        InitializeEngine();
        char tmpl[] = "/tmp/vorn-filterdiff-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        session = std::make_unique<TDataSession>();
        directory = session->OpenDirectory("Test", folder);
    }
    void TearDown() override {
        session.reset();
        std::filesystem::remove_all(folder);
    }

    // The table of the Domains() columns with the indexes of FilterDiffTest's table and two
    // descending ones, filled with rows; the rows flagged deleted are deleted afterwards.
    std::unique_ptr<TDataCursor> Build(const std::string& name, const std::vector<exprtest::TRow>& rows,
                                       const std::vector<bool>& deleted) {
        TTableCreateParams p;
        uint16_t number = 0;
        // Looks the number up in p.Fields, so it works after the loop below has filled them. An
        // unknown column gives 0, which is no field's number as numbering starts at 1.
        auto fieldOf = [&](const char* column) -> uint16_t {
            for (const auto& f : p.Fields)
                if (f.Name == column) return f.FieldNumber;
            return 0;
        };
        for (const auto& [column, values] : filtertest::Domains()) {
            // ColumnNumber counts from 1 and Columns() from 0. The table numbers its own fields in
            // Domains() order, so the two numbers need not be equal.
            const auto& c = exprtest::Columns()[filtertest::ColumnNumber(column) - 1];
            TFieldDescriptor d;
            d.FieldNumber = ++number;
            d.Name = c.Name;
            d.FieldType = c.Type;
            d.SubType = c.SubType;
            d.Size = static_cast<uint8_t>(c.Type == ftString ? c.Size - 1 : 0);
            d.Scale = c.Scale;
            p.Fields.push_back(d);
        }
        auto index = [&](const char* column, bool ci) {
            TIndexDescriptor i;
            i.Name = std::string("By") + column + (ci ? "Ci" : "");
            i.CaseInsensitive = ci ? 1 : 0;
            i.FieldNumbers[0] = fieldOf(column);
            p.SecondaryIndexes.push_back(i);
        };
        // Descending ones first (a whole descending index, a descending leading field): conditions
        // on their columns are evaluated or taken from an ascending index.
        index("F", false);
        // The lambda appends to the list, so back() is the index just added; this line has to
        // follow its call directly.
        p.SecondaryIndexes.back().Descending = 1;
        index("TS", false);
        // Renamed because the loop below adds an ascending index on the same column, which takes
        // the name ByTS.
        p.SecondaryIndexes.back().Name = "ByTSDown";
        p.SecondaryIndexes.back().FieldDescending[0] = 1;
        for (const char* c :
             {"Name", "Qty", "Small", "W", "Big", "Price", "Amount", "OrderDate", "TS", "Active"})
            index(c, false);
        index("Name", true);
        index("A", true);
        return filtertest::MakeFilledTable(directory, name, p, rows, deleted);
    }

    std::string folder;
    std::unique_ptr<TDataSession> session;
    TDataDirectory* directory = nullptr;
};

// One build of a prepared tree on a source over its active records.
std::vector<uint32_t> RunOn(TFilterListCursor& source, const TExpToken* tree, TFilter::TPath path,
                            bool count) {
    // The filter gets its own copy, so the caller's prepared tree stays unchanged and can be run
    // again by the next path.
    TFilter f(&source, CopyExpressionTree(tree), true, false, true, count, nullptr, {});
    f.SetPath(path);
    bool retry = false;
    TRecordsBitmap active;
    active.Resize(static_cast<uint32_t>(source.FilterPhysicalRecordCount())); // the cursor fills a sized set
    source.FilterActiveRecords(active, retry);
    f.ResultSet()->Assign(active);
    f.BuildResultSet(retry);
    EXPECT_FALSE(retry);
    return filtertest::Members(*f.ResultSet());
}

TEST_F(FilterRealTableDiffTest, IndexAndEvaluationAgreeOnRandomTrees) {
    int indexed = 0, trees = 0;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        std::mt19937 r(seed);
        // The tables grow with the seed: 80, 100, 120 and 140 rows.
        std::vector<exprtest::TRow> rows(60 + seed * 20);
        for (auto& row : rows)
            for (const auto& [col, values] : filtertest::Domains())
                row[col] = values[r() % values.size()];
        std::vector<bool> deleted(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            deleted[i] = r() % 9 == 0;
        // All four tables are made in the one folder of the fixture, so each needs its own name.
        auto cursor = Build("diff" + std::to_string(seed), rows, deleted);
        ASSERT_EQ(cursor->GetRecordCount(),
                  static_cast<int32_t>(std::count(deleted.begin(), deleted.end(), false)));
        TCursorFilterSource source(*cursor);
        TCursorFilters list(cursor.get());
        filtertest::TGen g(seed * 7919);
        for (int i = 0; i < 120; ++i) {
            const std::string text = g.Tree(3);
            const bool noPartial = g.Pick(4) == 0, ci = g.Pick(4) == 0;
            SCOPED_TRACE(text + (noPartial ? " [no partial]" : "") + (ci ? " [case-insensitive]" : ""));
            TExpTreeHolder parsed;
            try {
                parsed.reset(list.ParseFilterText(text));
                list.BindFilterTree(parsed.get());
            } catch (const ECellarEngineError&) {
                continue; // the binder refuses some generated pairs (NULL against a column)
            }
            ++trees;
            NormalizeTopComparison(parsed.get());
            TColumnCallback column = [&](TExprSource*, const uint8_t* rec, TExpToken* n) {
                cursor->FilterColumnValue(rec, n);
            };
            // The partial match and case options go into the prepared tree. The oracle and all the
            // runs below start from this one tree, so they can differ in how it is answered but
            // not in what it asks.
            TExpTreeHolder tree(PrepareFilterTree(parsed.get(), nullptr, column, noPartial, ci, 0, 0));
            // Oracle: the prepared tree on the row values of every record that is not deleted.
            std::vector<uint32_t> oracle;
            for (uint32_t n = 1; n <= rows.size(); ++n) {
                if (deleted[n - 1]) continue;
                // Fills column values from the row in memory and ignores the record pointer, so
                // the oracle reads nothing from the table. Record n stands for rows[n - 1].
                TColumnCallback cb = [&](TExprSource*, const uint8_t*, TExpToken* t) {
                    exprtest::FillColumn(rows[n - 1], t);
                };
                TExpToken* result = EvaluateExpression(tree.get(), nullptr, nullptr, 0, 0, cb);
                // A NULL result does not select the record, just like false; the data byte is
                // looked at only when the result is not NULL.
                if (!result->IsNull && result->Data[0]) oracle.push_back(n);
                ReleaseExpToken(result);
            }
            // Optimising works on a copy, so its marks cannot reach the tree that the runs below
            // use.
            TExpTreeHolder optimised(CopyExpressionTree(tree.get()));
            if (OptimizeNode(*cursor, optimised.get(), false, false) > 0) ++indexed;
            for (TFilterListCursor* s :
                 {static_cast<TFilterListCursor*>(cursor.get()), static_cast<TFilterListCursor*>(&source)}) {
                SCOPED_TRACE(s == &source ? "filter source" : "cursor");
                // An assertion, unlike the next three: if plain evaluation already differs from
                // the oracle, comparing the index paths would add nothing.
                ASSERT_EQ(RunOn(*s, tree.get(), TFilter::TPath::Evaluate, false), oracle);
                EXPECT_EQ(RunOn(*s, tree.get(), TFilter::TPath::Index, false), oracle);
                EXPECT_EQ(RunOn(*s, tree.get(), TFilter::TPath::Index, true), oracle);
                EXPECT_EQ(RunOn(*s, tree.get(), TFilter::TPath::Normal, true), oracle);
            }
        }
    }
    // At most 4 times 120, or 480, trees can be counted. This fails once 80 or more are refused by
    // the binder, so the test cannot pass on a handful of trees.
    EXPECT_GT(trees, 400);
    EXPECT_GT(indexed, trees / 2); // most trees reach an index somewhere
}

} // namespace
} // namespace vorn
