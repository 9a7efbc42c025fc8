// Filters against SQLite on the common subset: random conditions over a random table give the
// same rows through our filter (index path and record-by-record) as SQLite's WHERE with the same
// indexes. Intended differences, checked on their own below:
//  - an empty text is a blank (NULL) value here, and a blank text sorts as the empty text, so
//    Name < 'M' includes blank names (SQLite: NULL < 'M' is NULL);
//  - NOT of a comparison with a blank operand is TRUE here (comparisons are never NULL);
//  - Name = 'Sm*' is a prefix comparison here (the filter's partial-match option).

#include "dbengine/filter/DataFilter.h"

#include "tests/dbengine/FilterTestSupport.h"

#include <gtest/gtest.h>

#ifdef VORN_HAVE_SQLITE
#include <sqlite3.h>

#include <random>

namespace vorn {
namespace {

using namespace filtertest;

// Holds an in-memory SQLite database that supplies the expected rows for a condition. Select
// returns ascending rowids, so its vector can be compared directly with the one Ours builds.
class TSqliteTable {
public:
    TSqliteTable() {
        sqlite3_open(":memory:", &Db);
        Exec("PRAGMA case_sensitive_like = ON");
    }
    ~TSqliteTable() { sqlite3_close(Db); }
    void Exec(const std::string& sql) {
        char* err = nullptr;
        sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, &err);
        // A failed ASSERT leaves only this function, so the caller carries on after a bad
        // statement.
        ASSERT_EQ(err, nullptr) << err << " in " << sql;
    }
    std::vector<uint32_t> Select(const std::string& where) {
        std::vector<uint32_t> out;
        sqlite3_stmt* st = nullptr;
        std::string sql = "SELECT rowid FROM t WHERE " + where + " ORDER BY rowid";
        // If the statement does not prepare, st stays null: the test is marked as failed, the loop
        // is skipped, sqlite3_finalize(nullptr) does nothing and the result is empty.
        EXPECT_EQ(sqlite3_prepare_v2(Db, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
            << sqlite3_errmsg(Db) << sql;
        while (st && sqlite3_step(st) == SQLITE_ROW)
            out.push_back(static_cast<uint32_t>(sqlite3_column_int64(st, 0)));
        sqlite3_finalize(st);
        return out;
    }
    sqlite3* Db = nullptr;
};

// The set is sized to the table and filled before BuildResultSet runs, so the filter starts from
// all records. Reading it from 1 upward gives the same ascending order as Select.
std::vector<uint32_t> Ours(TMemTable& t, const std::string& text, TFilter::TPath path) {
    TFilter f(&t, PrepareText(text), true, false, true, true, nullptr, {});
    f.SetPath(path);
    f.ResultSet()->Resize(static_cast<uint32_t>(t.Rows.size()));
    f.ResultSet()->SetAll();
    bool retry = false;
    f.BuildResultSet(retry);
    std::vector<uint32_t> out;
    for (uint32_t n = 1; n <= t.Rows.size(); ++n)
        if (f.ResultSet()->IsRecordSet(n)) out.push_back(n);
    return out;
}

// Keeps both tables in step: record n of Mem is rowid n of Lite. Rows have to go in through Add,
// or the numbers the tests compare stop matching.
struct TFixture {
    TMemTable Mem;
    TSqliteTable Lite;

    void Add(const TRow& row) {
        // The row is stored first so that Rows.size() below is already its number; the first row
        // gets rowid 1.
        Mem.Rows.push_back(row);
        auto text = [&](const char* c) {
            auto it = row.find(c);
            if (it == row.end() || it->second == "NULL" || (it->second.empty())) return std::string("NULL");
            bool quoted = std::string(c) == "Name" || std::string(c) == "A";
            // Text is quoted but not escaped, so a Name or A value must not contain an apostrophe.
            return quoted ? "'" + it->second + "'" : it->second;
        };
        Lite.Exec("INSERT INTO t(rowid, Name, A, Qty, Small, W, Price) VALUES (" +
                  std::to_string(Mem.Rows.size()) + ", " + text("Name") + ", " + text("A") + ", " +
                  text("Qty") + ", " + text("Small") + ", " + text("W") + ", " + text("Price") + ")");
    }

    TFixture() {
        Lite.Exec("CREATE TABLE t(Name TEXT, A TEXT, Qty INTEGER, Small INTEGER, W INTEGER, Price REAL)");
        // Column A gets no index on either side, so the random conditions mix indexed and
        // unindexed columns.
        for (const char* c : {"Name", "Qty", "Small", "W", "Price"}) {
            Mem.AddIndex(c);
            Lite.Exec(std::string("CREATE INDEX i") + c + " ON t(" + c + ")");
        }
    }
};

TEST(FilterSqliteDiffTest, SameRowsOnTheCommonSubset) {
    TFixture fx;
    std::mt19937 r(42);
    // No name is empty or contains '*', and each random row fills all six columns. This keeps the
    // random rows clear of the intended differences.
    const char* names[] = {"Sm", "Smith", "smith", "SMITH", "S", "Zed", "a", "b c", "M", "Ma", "~"};
    for (int i = 0; i < 300; ++i) {
        // r() is unsigned, so without the cast to int 3 - 10 would wrap to a huge number. Price
        // joins text: -4 gives -4.5 and 0 gives 0.5, halves that a binary REAL holds exactly.
        fx.Add({{"Name", names[r() % 11]},
                {"A", names[r() % 11]},
                {"Qty", std::to_string(int(r() % 21) - 10)},
                {"Small", std::to_string(int(r() % 7) - 3)},
                {"W", std::to_string(r() % 5)},
                {"Price", std::to_string(int(r() % 9) - 4) + ".5"}});
    }
    fx.Mem.Rebuild();
    auto leaf = [&]() -> std::string {
        static const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
        static const char* cols[] = {"Qty", "Small", "W", "Price", "Name", "A"};
        std::string c = cols[r() % 6];
        bool text = c == "Name" || c == "A";
        auto constant = [&]() -> std::string {
            if (text) return std::string("'") + names[r() % 11] + "'";
            switch (r() % 3) {
            case 0:
                return std::to_string(int(r() % 25) - 12);
            case 1:
                return std::to_string(int(r() % 25) - 12) + ".5";
            default:
                // Gives 0 to 160000 in steps of 40000, mostly far above any stored number.
                return std::to_string(int(r() % 5) * 40000);
            }
        };
        switch (r() % 6) {
        case 0:
            return c + " IN (" + constant() + ", " + constant() + ")";
        case 1:
            // The bounds are not sorted: BETWEEN 5 AND 1 matches nothing and NOT BETWEEN 5 AND 1
            // matches every row here.
            return c + (r() % 2 ? " BETWEEN " : " NOT BETWEEN ") + constant() + " AND " + constant();
        case 2:
            if (text) return c + (r() % 2 ? " LIKE 'S%'" : " NOT LIKE 'Sm%'");
            [[fallthrough]];
        default:
            return c + " " + ops[r() % 6] + " " + constant();
        }
    };
    // A std::function because the lambda calls itself. Depth 3 allows at most 8 leaves, and each
    // operand is parenthesised so that operator precedence plays no part.
    std::function<std::string(int)> tree = [&](int depth) -> std::string {
        if (depth == 0 || r() % 3 == 0) return leaf();
        switch (r() % 4) {
        case 0:
            return "NOT (" + tree(depth - 1) + ")";
        case 1:
            return "(" + tree(depth - 1) + ") OR (" + tree(depth - 1) + ")";
        default:
            return "(" + tree(depth - 1) + ") AND (" + tree(depth - 1) + ")";
        }
    };
    for (int i = 0; i < 400; ++i) {
        std::string text = tree(3);
        SCOPED_TRACE(text);
        auto lite = fx.Lite.Select(text);
        EXPECT_EQ(Ours(fx.Mem, text, TFilter::TPath::Evaluate), lite);
        EXPECT_EQ(Ours(fx.Mem, text, TFilter::TPath::Index), lite);
    }
}

TEST(FilterSqliteDiffTest, IntendedDifferences) {
    TFixture fx;
    fx.Add({{"Name", "Ann"}, {"Qty", "1"}});
    fx.Add({{"Name", ""}, {"Qty", "NULL"}});
    fx.Add({{"Name", "Smith"}, {"Qty", "5"}});
    fx.Mem.Rebuild();
    // Ours is expected from both paths. For NOT (Qty > 2), record 2 has a blank Qty: the
    // comparison is false here and NOT makes it true, while SQLite gets NULL and drops the row.
    struct {
        const char* Filter;
        std::vector<uint32_t> Ours;
        std::vector<uint32_t> Sqlite;
    } cases[] = {
        {"Name < 'M'", {1, 2}, {1}},
        {"NOT (Qty > 2)", {1, 2}, {1}},
        {"Name = 'Sm*'", {3}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Filter);
        EXPECT_EQ(Ours(fx.Mem, c.Filter, TFilter::TPath::Evaluate), c.Ours);
        EXPECT_EQ(Ours(fx.Mem, c.Filter, TFilter::TPath::Index), c.Ours);
        EXPECT_EQ(fx.Lite.Select(c.Filter), c.Sqlite);
    }
}

} // namespace
} // namespace vorn

#endif
