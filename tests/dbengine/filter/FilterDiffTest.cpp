// Filters: the index path and the record-by-record path give the same records for every
// condition, and the complement shortcut gives them from fewer keys.

#include "dbengine/filter/DataFilter.h"

#include "tests/dbengine/FilterTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace vorn {
namespace {

using namespace filtertest;

// A table of random rows with about one in nine deleted. A single generator supplies values and
// deletions in turn, so a seed fixes the whole table, and changing the order of the draws changes
// every table.
struct TDiffTable : TMemTable {
    explicit TDiffTable(uint32_t seed, int rows) {
        std::mt19937 r(seed);
        for (int i = 0; i < rows; ++i) {
            TRow row;
            for (const auto& [col, values] : Domains())
                row[col] = values[r() % values.size()];
            Rows.push_back(row);
        }
        Deleted.assign(Rows.size(), false);
        for (size_t i = 0; i < Rows.size(); ++i)
            Deleted[i] = r() % 9 == 0;
        for (const char* c :
             {"Name", "Qty", "Small", "W", "Big", "Price", "Amount", "OrderDate", "TS", "Active"})
            AddIndex(c);
        AddIndex("Name", true);
        AddIndex("A", true);
        // Comes after the rows, the deletions and the index definitions, so that the indexes are
        // filled from the finished table.
        Rebuild();
    }

    TRecordsBitmap Active() const {
        TRecordsBitmap s;
        s.Resize(static_cast<uint32_t>(Rows.size()));
        for (size_t i = 0; i < Rows.size(); ++i)
            if (!Deleted[i]) s.IncludeRecord(static_cast<uint32_t>(i + 1));
        return s;
    }

    // Runs a copy of the tree, so one tree can serve several runs. The result set must hold the
    // active records beforehand, because building it narrows what is there. The path picks index,
    // evaluation or the normal choice, and count switches the complement shortcut.
    std::vector<uint32_t> Run(TExpToken* tree, TFilter::TPath path, bool count) {
        TFilter f(this, CopyExpressionTree(tree), true, false, true, count, nullptr, {});
        f.SetPath(path);
        f.ResultSet()->Assign(Active());
        bool retry = false;
        f.BuildResultSet(retry);
        EXPECT_FALSE(retry);
        return Members(*f.ResultSet());
    }
};

// Evaluation is checked against an oracle first, and the index paths are then checked against
// evaluation. This way a mistake shared by the filter's own paths is still noticed.
TEST(FilterDiffTest, IndexAndEvaluationAgreeOnRandomTrees) {
    int indexed = 0, refused = 0;
    // Twelve tables of 47 to 124 rows with 150 conditions each give 1800 trees. The two counters
    // show at the end that enough of them were really tested.
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        TDiffTable t(seed, 40 + static_cast<int>(seed) * 7);
        TGen g(seed * 7919);
        for (int i = 0; i < 150; ++i) {
            std::string text = g.Tree(3);
            const bool noPartial = g.Pick(4) == 0, ci = g.Pick(4) == 0;
            SCOPED_TRACE(text + (noPartial ? " [no partial]" : "") + (ci ? " [case-insensitive]" : ""));
            // Conditions that do not bind are skipped but counted, since a generator producing
            // mostly invalid text would make the test pass without testing anything.
            if (!exprtest::BindError(text).empty()) {
                ++refused;
                continue;
            }
            TExpTreeHolder tree(PrepareText(text, noPartial, ci));
            auto expected = t.Run(tree.get(), TFilter::TPath::Evaluate, false);
            // Oracle: the prepared tree on every active record, one by one.
            std::vector<uint32_t> oracle;
            for (uint32_t n = 1; n <= t.Rows.size(); ++n) {
                if (t.Deleted[n - 1]) continue;
                TColumnCallback cb = [&](TExprSource*, const uint8_t*, TExpToken* r) {
                    exprtest::FillColumn(t.Rows[n - 1], r);
                };
                TExpToken* r = EvaluateExpression(tree.get(), nullptr, nullptr, 0, 0, cb);
                // NULL does not pass, so the record is taken only for a result that is present and
                // true.
                if (!r->IsNull && r->Data[0]) oracle.push_back(n);
                ReleaseExpToken(r);
            }
            // This one is an ASSERT because every later comparison uses expected as its reference.
            ASSERT_EQ(expected, oracle);
            // The optimiser writes its findings into the nodes, so it works on a copy and the tree
            // for the runs below stays as prepared. A level above 0 means that an index serves at
            // least part of the condition.
            TExpTreeHolder optimised(CopyExpressionTree(tree.get()));
            if (OptimizeNode(t, optimised.get(), false, false) > 0) ++indexed;
            EXPECT_EQ(t.Run(tree.get(), TFilter::TPath::Index, false), expected);
            EXPECT_EQ(t.Run(tree.get(), TFilter::TPath::Index, true), expected);
            EXPECT_EQ(t.Run(tree.get(), TFilter::TPath::Normal, true), expected);
            // Index scans switch the table's current index. A filter that failed to switch back
            // would move a real cursor to another order.
            EXPECT_EQ(t.Current, 255) << "current index not restored";
        }
    }
    EXPECT_LT(refused, 100); // the binder refuses some generated pairs (NULL against a column)
    EXPECT_GT(indexed, 600); // most trees reach an index somewhere
}

// Single conditions on a table of every value, checked one by one (the cases that differ between a
// plain index range and evaluation: blanks under < and <=, constants of another type, texts longer
// than the field, steps past the lowest and highest values).
TEST(FilterDiffTest, EdgeConditions) {
    // Each row fills just one column and leaves the others out, so every condition also meets rows
    // that have no value in its column.
    TMemTable t;
    for (const auto& [col, values] : Domains())
        for (const char* v : values) {
            TRow row;
            row[col] = v;
            t.Rows.push_back(row);
        }
    for (const char* c : {"Name", "Qty", "Small", "W", "Big", "Price", "Amount", "OrderDate", "TS", "Active"})
        t.AddIndex(c);
    t.AddIndex("A", true);
    t.Rebuild();
    const char* conditions[] = {
        "Name < 'M'",
        "Name <= 'M'",
        "Name < ''",
        "Name <= ''",
        "Name >= ''",
        "Name > ''",
        "Name = ''",
        "Name <> ''",
        "Name > '~'",
        "Name > 'Sm'",
        "Name = 'abcdefghijklmnopqrstuvwxyz0123456789'",
        "Name < 'abcdefghijklmnopqrstuvwxyz0123456789'",
        "Name BETWEEN '' AND 'M'",
        "Name NOT BETWEEN 'A' AND 'T'",
        "Name = NULL",
        "Name <> NULL",
        "Name IN ('Sm', 'Zed')",
        "Name NOT IN ('Sm', '')",
        "Name = 'Sm*'",
        "Name <> 'Sm*'",
        "Name LIKE 'M%'",
        "Name NOT LIKE 'M%'",
        "Qty < 0",
        "Qty <= 2.5",
        "Qty >= 2.5",
        "Qty > 2147483647",
        "Qty < -2147483648",
        "Qty >= -2147483648",
        "Small = 100000",
        "Small < 100000",
        "Small > -100000",
        "Small <> 100000",
        "W > 65535",
        "W = -1",
        "Big > 9223372036854775807",
        "Big < 1.5",
        "Price > 0",
        "Price >= -0.5",
        "Price < 1e300",
        "Amount < 1.5",
        "Amount <> 2",
        "OrderDate = CAST('2024-01-02 10:00:00' AS TIMESTAMP)",
        "OrderDate >= CAST('2024-01-02 10:00:00' AS TIMESTAMP)",
        "TS = CAST('2024-01-02' AS DATE)",
        "Active = TRUE",
        "Active <> TRUE",
        "NOT (Qty > 1)",
        "Qty IS NULL",
        "Qty IS NOT NULL",
        "UPPER(A) = UPPER('x')",
        "UPPER(A) >= UPPER('x')",
        "UPPER(A) LIKE UPPER('x%')",
    };
    t.Deleted.assign(t.Rows.size(), false);
    TRecordsBitmap all;
    all.Resize(static_cast<uint32_t>(t.Rows.size()));
    all.SetAll();
    for (const char* c : conditions) {
        SCOPED_TRACE(c);
        ASSERT_EQ(exprtest::BindError(c), "");
        for (bool ci : {false, true}) {
            TExpTreeHolder tree(PrepareText(c, false, ci));
            std::vector<std::vector<uint32_t>> results;
            // The results come in a fixed order: evaluation without and with count, then index
            // without and with count. Entry 0 is the reference, and the number in a failure
            // message is the position in this order.
            for (auto path : {TFilter::TPath::Evaluate, TFilter::TPath::Index})
                for (bool count : {false, true}) {
                    TFilter f(&t, CopyExpressionTree(tree.get()), true, false, true, count, nullptr, {});
                    f.SetPath(path);
                    f.ResultSet()->Assign(all);
                    bool retry = false;
                    f.BuildResultSet(retry);
                    results.push_back(Members(*f.ResultSet()));
                }
            for (size_t i = 1; i < results.size(); ++i)
                EXPECT_EQ(results[i], results[0]) << "path " << i << (ci ? " ci" : "");
        }
    }
}

// Each quantity from 0 to 249 occurs twice. Qty >= 3 therefore holds for 247 * 2 = 494 rows, and
// its complement, the quantities 0 to 2, for only 6.
TEST(FilterDiffTest, ComplementShortcutReadsFewerKeys) {
    TMemTable t;
    for (int i = 0; i < 500; ++i) {
        TRow row;
        row["Qty"] = std::to_string(i % 250);
        t.Rows.push_back(row);
    }
    t.AddIndex("Qty");
    t.Rebuild();
    TExpTreeHolder tree(PrepareText("Qty >= 3"));
    std::vector<uint32_t> rows[2];
    int64_t read[2];
    for (bool count : {false, true}) {
        TFilter f(&t, CopyExpressionTree(tree.get()), true, false, true, count, nullptr, {});
        f.SetPath(TFilter::TPath::Index);
        // The set must start full: the shortcut reads the keys that fail and takes their records
        // out, which gives the right answer only if all the others are already in.
        f.ResultSet()->Resize(500);
        f.ResultSet()->SetAll();
        // Reset for each round, so that the two key counts can be compared.
        t.KeysRead = 0;
        bool retry = false;
        f.BuildResultSet(retry);
        rows[count] = Members(*f.ResultSet());
        read[count] = t.KeysRead;
    }
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_EQ(rows[0].size(), 494u);
    EXPECT_EQ(read[0], 494);
    EXPECT_EQ(read[1], 6);
}

// A condition without columns has one answer for all records, so the set is kept or emptied as a
// whole. The read counter is checked after both texts and must still be 0.
TEST(FilterDiffTest, NoColumnFiltersReadNothing) {
    TMemTable t;
    for (int i = 0; i < 10; ++i)
        t.Rows.push_back({{"Qty", std::to_string(i)}});
    t.Rebuild();
    for (auto [text, size] : {std::pair{"1 = 1", 10u}, std::pair{"1 = 0", 0u}}) {
        TFilter f(&t, PrepareText(text), true, false, true, true, nullptr, {});
        f.ResultSet()->Resize(10);
        f.ResultSet()->SetAll();
        bool retry = false;
        f.BuildResultSet(retry);
        EXPECT_EQ(f.ResultSet()->CountSet(), size) << text;
    }
    EXPECT_EQ(t.RecordsRead, 0);
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

using namespace filtertest;

TEST(FilterOptimizerTest, LevelsOrderAndEstimates) {
    TMemTable t;
    for (int i = 0; i < 100; ++i)
        t.Rows.push_back(
            {{"Qty", std::to_string(i)}, {"F", std::to_string(i % 3)}, {"Name", i % 2 ? "Ann" : "Bob"}});
    t.AddIndex("Qty");
    t.AddIndex("Name");
    t.Rebuild();
    // Level 2 appears where an index answers the whole condition and level 1 where it answers only
    // one side of an AND, leaving the rest to evaluation. An OR with one unindexed side drops to
    // 0, because that side could pass any record.
    struct {
        const char* Text;
        bool SourceSwitch;
        uint8_t Level;
        const char* Ordered; // the tree after ordering
    } cases[] = {
        {"Qty < 10", false, 2, "(< Qty 10)"},
        {"F = 1 AND Qty < 10", false, 1, "(AND (< Qty 10) (= F 1f))"},
        {"F = 1 OR Qty < 10", false, 0, "(OR (= F 1f) (< Qty 10))"},
        {"Qty < 50 OR Name = 'Ann'", false, 2, "(OR (< Qty 50) (= Name 'Ann'))"},
        {"Qty IS NULL", false, 2, "(= Qty NULL)"},
        {"Qty >= 2.5", false, 0, "(>= Qty 2.5f)"},
        {"Qty > 5", true, 0, "(> Qty 5)"}, // 94 of 100: too broad for an SQL source
        {"Qty > 5 AND Qty < 8", true, 2, "(AND (< Qty 8) (> Qty 5))"}, // rescued, cheapest first
        {"Name = 'Ann' AND F = 1 AND Qty = 3", false, 1, "(AND (= Qty 3) (AND (= Name 'Ann') (= F 1f)))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TExpTreeHolder tree(PrepareText(c.Text));
        TExpToken* root = tree.get();
        t.Current = 255;
        EXPECT_EQ(OptimizeNode(t, root, true, c.SourceSwitch), c.Level);
        EXPECT_EQ(t.Current, 255);
        // Has to follow OptimizeNode, whose estimates decide the order. In the last case Qty = 3
        // matches 1 row and Name = 'Ann' 50, while F has no index, so they are placed in that
        // order.
        OrderAndChains(root);
        EXPECT_EQ(DumpExpressionTree(root), c.Ordered);
    }
    TExpTreeHolder eq(PrepareText("Qty = 3"));
    OptimizeNode(t, eq.get(), true, false);
    // Only one row has quantity 3, so the estimate is one record at the cost of reading a single
    // key.
    EXPECT_EQ(eq->OptCount, 1);
    EXPECT_EQ(eq->OptCost, t.Indexes[0].Desc.KeySize);
}

// Keys count as one large number with the last byte lowest. Adding 1 to 01 FF FF carries through
// to 02 00 00, and PriorKey borrows back to 01 FF FF.
TEST(FilterOptimizerTest, KeyArithmetic) {
    uint8_t k[3] = {1, 0xFF, 0xFF};
    EXPECT_TRUE(NextKey(k, 3));
    EXPECT_EQ(k[0], 2);
    EXPECT_EQ(k[1], 0);
    EXPECT_TRUE(PriorKey(k, 3));
    EXPECT_EQ(k[0], 1);
    EXPECT_EQ(k[2], 0xFF);
    // The highest key has no successor and the lowest no predecessor. Both calls report false and
    // leave the bytes as they were instead of wrapping round, which would turn a scan bound into
    // its opposite.
    uint8_t top[2] = {0xFF, 0xFF}, bottom[2] = {0, 0};
    EXPECT_FALSE(NextKey(top, 2));
    EXPECT_FALSE(PriorKey(bottom, 2));
    EXPECT_EQ(top[0], 0xFF);
    EXPECT_EQ(bottom[1], 0);
}

} // namespace
} // namespace vorn
