// Differential test: the expression evaluator against SQLite (case_sensitive_like on) over the
// common subset, on non-NULL ASCII values. Where the two differ by design the test says so below.

#include "tests/dbengine/ExprTestSchema.h"

#include <gtest/gtest.h>

#ifdef VORN_HAVE_SQLITE
#include <sqlite3.h>

#include <cmath>
#include <random>

namespace vorn {
namespace {

using namespace exprtest;

// Intended differences, each checked on its own:
//  - NULL = NULL (two typed NULLs) is TRUE here, NULL in SQLite; an empty text is NULL here.
//  - "a" LIKE "a%%" is FALSE here: a "%" is only taken while value characters remain.
//  - 7 / 2 is 3.5 here (integer division yields FLOAT), 3 in SQLite.
//  - CAST('12x' AS INTEGER) is NULL here, 12 in SQLite.
//  - 32-bit INTEGER arithmetic wraps here; SQLite computes in 64 bits.
//  - SUBSTRING FROM 0 is taken as FROM 1 here.
//  - POS('' IN x): the empty search text is NULL here.
struct TIntended {
    const char* Ours;
    const char* Sqlite;
    const char* OursResult;
    const char* SqliteResult;
};

class TSqlite {
public:
    TSqlite() {
        sqlite3_open(":memory:", &Db);
        Exec("PRAGMA case_sensitive_like = ON");
    }
    ~TSqlite() { sqlite3_close(Db); }
    void Exec(const char* sql) { sqlite3_exec(Db, sql, nullptr, nullptr, nullptr); }

    // The value of one expression as ours would show it: NULL, TRUE/FALSE for comparisons, numbers,
    // 'text'.
    std::string Value(const std::string& expr, bool boolean) {
        sqlite3_stmt* st = nullptr;
        std::string sql = "SELECT " + expr;
        if (sqlite3_prepare_v2(Db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return "prepare failed: " + std::string(sqlite3_errmsg(Db));
        std::string out = "no row";
        if (sqlite3_step(st) == SQLITE_ROW) {
            switch (sqlite3_column_type(st, 0)) {
            case SQLITE_NULL:
                out = "NULL";
                break;
            case SQLITE_INTEGER: {
                sqlite3_int64 v = sqlite3_column_int64(st, 0);
                out = boolean ? (v ? "TRUE" : "FALSE") : std::to_string(v);
                break;
            }
            case SQLITE_FLOAT:
                out = FloatToStr(sqlite3_column_double(st, 0));
                break;
            default: {
                std::string text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                out = text.empty() ? "NULL" : "'" + text + "'"; // an empty text is NULL here
            }
            }
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* Db = nullptr;
};

// Ours: parsed and bound without columns (every quoted text stays a constant).
std::string Ours(const std::string& expr) {
    try {
        TExpressionParser parser;
        TExpTreeHolder tree(parser.ParseText(expr, poAllowPredicates));
        BindExpression(CELLAR_INVALIDFILTER, "", "", false, false, {}, nullptr, nullptr, tree.get(),
                       "filter expression");
        TExpToken* result = EvaluateExpression(tree.get(), nullptr, nullptr, 0, 0, {});
        std::string v = ValueText(result);
        ReleaseExpToken(result);
        return v;
    } catch (const ECellarEngineError& e) {
        return "error: " + e.ContextDetail;
    }
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

TEST(ExprSqliteDiffTest, CommonSubsetAgrees) {
    TSqlite sqlite;
    std::mt19937 rng(4711);
    auto num = [&](int range) { return static_cast<int>(rng() % (2 * range + 1)) - range; };
    auto word = [&](const char* alphabet, int maxLength, int minLength) {
        std::string s;
        int n = minLength + static_cast<int>(rng() % static_cast<unsigned>(maxLength - minLength + 1));
        size_t k = std::strlen(alphabet);
        for (int i = 0; i < n; ++i)
            s += alphabet[rng() % k];
        return s;
    };
    auto pattern = [&]() {
        std::string p;
        do {
            p = word("ab%_", 5, 1);
        } while (p.find("%%") != std::string::npos); // "%%" is an intended difference, tested below
        return p;
    };
    int compared = 0;
    for (int round = 0; round < 400; ++round) {
        int a = num(1000), b = num(1000), c = num(1000);
        if (b == 0) b = 7;
        std::string s = word("abcAB x", 8, 1), t = word("abx", 3, 1), u = word("xyz", 3, 0);
        auto lit = [](std::string n) { return n[0] == '-' ? "(" + n + ")" : n; };
        std::string ra = std::to_string(a);
        std::string sa = lit(ra), sb = lit(std::to_string(b)), sc = lit(std::to_string(c));
        double f = num(100000) / 64.0;
        std::string rf = FloatToStr(f);
        std::string sf = lit(rf);
        int from = 1 + static_cast<int>(rng() % 9), len = static_cast<int>(rng() % 6);
        struct Pair {
            std::string Ours, Sqlite;
            bool Boolean;
        } pairs[] = {
            {sa + " + " + sb + " * " + sc, sa + " + " + sb + " * " + sc, false},
            {sa + " - " + sb + " - " + sc, sa + " - " + sb + " - " + sc, false},
            {"-" + sa + " * " + sb, "-" + sa + " * " + sb, false},
            {sa + " / " + sb, "CAST(" + sa + " AS REAL) / " + sb, false},
            {sf + " * " + sb + " - " + sf, sf + " * " + sb + " - " + sf, false},
            {sa + " < " + sb, sa + " < " + sb, true},
            {sa + " >= " + sf, sa + " >= " + sf, true},
            {sa + " = " + sb + " OR " + sb + " <> " + sc, sa + " = " + sb + " OR " + sb + " <> " + sc, true},
            {"NOT " + sa + " > " + sb + " AND " + sc + " <= " + sa,
             "NOT " + sa + " > " + sb + " AND " + sc + " <= " + sa, true},
            {sa + " BETWEEN " + sb + " AND " + sc, sa + " BETWEEN " + sb + " AND " + sc, true},
            {sa + " NOT IN (" + sb + ", " + sc + ", 5)", sa + " NOT IN (" + sb + ", " + sc + ", 5)", true},
            {"ABS(" + sa + ")", "abs(" + sa + ")", false},
            {Quote(s) + " < " + Quote(t), Quote(s) + " < " + Quote(t), true},
            {Quote(s) + " = " + Quote(t), Quote(s) + " = " + Quote(t), true},
            {Quote(s) + " || " + Quote(t), Quote(s) + " || " + Quote(t), false},
            {Quote(s) + " LIKE " + Quote(pattern()), "", true},
            {"SUBSTRING(" + Quote(s) + " FROM " + std::to_string(from) + " FOR " + std::to_string(len) + ")",
             "substr(" + Quote(s) + ", " + std::to_string(from) + ", " + std::to_string(len) + ")", false},
            {"SUBSTRING(" + Quote(s) + " FROM " + std::to_string(from) + ")",
             "substr(" + Quote(s) + ", " + std::to_string(from) + ")", false},
            {"LENGTH(" + Quote(s) + ")", "length(" + Quote(s) + ")", false},
            {"UPPER(" + Quote(s) + ") || LOWER(" + Quote(s) + ")",
             "upper(" + Quote(s) + ") || lower(" + Quote(s) + ")", false},
            {"POS(" + Quote(t) + " IN " + Quote(s) + ")", "instr(" + Quote(s) + ", " + Quote(t) + ")", false},
            {"REPLACE(" + Quote(t) + " WITH " + Quote(u) + " IN " + Quote(s) + ")",
             "replace(" + Quote(s) + ", " + Quote(t) + ", " + Quote(u) + ")", false},
            {"TRIM(BOTH 'a' FROM " + Quote(s) + ")", "trim(" + Quote(s) + ", 'a')", false},
            {"TRIM(LEADING 'a' FROM " + Quote(s) + ")", "ltrim(" + Quote(s) + ", 'a')", false},
            {"TRIM(TRAILING 'a' FROM " + Quote(s) + ")", "rtrim(" + Quote(s) + ", 'a')", false},
            {"CAST(" + Quote(ra) + " AS INTEGER) + 1", "CAST(" + Quote(ra) + " AS INTEGER) + 1", false},
            {"CAST(" + sf + " AS INTEGER)", "CAST(" + sf + " AS INTEGER)", false},
            {"CAST(" + sa + " AS CHAR(20)) || 'x'", "CAST(" + sa + " AS TEXT) || 'x'", false},
            {"CAST(" + Quote(rf) + " AS FLOAT)", "CAST(" + Quote(rf) + " AS REAL)", false},
            {"COALESCE(" + sa + ", " + sb + ")", "coalesce(" + sa + ", " + sb + ")", false},
        };
        for (Pair& p : pairs) {
            if (p.Sqlite.empty()) p.Sqlite = p.Ours;
            std::string ours = Ours(p.Ours);
            std::string theirs = sqlite.Value(p.Sqlite, p.Boolean);
            // Integral FLOAT results print alike; integers from SQLite's REAL division likewise.
            EXPECT_EQ(ours, theirs) << p.Ours << "  vs SQLite  " << p.Sqlite;
            ++compared;
        }
    }
    EXPECT_GT(compared, 10000);
}

TEST(ExprSqliteDiffTest, IntendedDifferences) {
    TSqlite sqlite;
    const TIntended cases[] = {
        {"CAST(NULL AS INTEGER) = CAST(NULL AS INTEGER)", "CAST(NULL AS INTEGER) = CAST(NULL AS INTEGER)",
         "TRUE", "NULL"},
        {"'a' LIKE 'a%%'", "'a' LIKE 'a%%'", "FALSE", "TRUE"},
        {"7 / 2", "7 / 2", "3.5", "3"},
        {"CAST('12x' AS INTEGER)", "CAST('12x' AS INTEGER)", "NULL", "12"},
        {"2147483647 + 1", "2147483647 + 1", "-2147483648", "2147483648"},
        {"SUBSTRING('abc' FROM 0 FOR 2)", "substr('abc', 0, 2)", "'ab'", "'a'"},
        {"7 / 0", "7 / 0", "NULL", "NULL"}, // the same: both give NULL
    };
    for (const TIntended& c : cases) {
        EXPECT_EQ(Ours(c.Ours), c.OursResult) << c.Ours;
        bool boolean = std::string(c.OursResult) == "TRUE" || std::string(c.OursResult) == "FALSE";
        EXPECT_EQ(sqlite.Value(c.Sqlite, boolean), c.SqliteResult) << c.Sqlite;
    }
}

} // namespace
} // namespace vorn

#else
TEST(ExprSqliteDiffTest, CommonSubsetAgrees) {
    GTEST_SKIP() << "SQLite development files are not installed";
}
#endif
