// Grammar differential against SQLite: generated statements of the subset both dialects share
// that sqlite3_prepare_v2 accepts over the same schema parse here too; a table lists statements
// that one side accepts and the other refuses, with the reason.

#ifdef VORN_HAVE_SQLITE

#include "SqlTestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

namespace vorn {
namespace {

using sqltest::ParseOutcome;

// Holds an in-memory SQLite database with the two tables the statements name, and tells whether
// SQLite can compile a statement against them. It can't be copied because the destructor closes
// the handle, and a copy would close it a second time.
class TSchema {
public:
    TSchema() {
        sqlite3_open(":memory:", &Db);
        sqlite3_exec(Db, "CREATE TABLE t (a INTEGER, b INTEGER, s TEXT); CREATE TABLE u (a INTEGER, c TEXT)",
                     nullptr, nullptr, nullptr);
    }
    ~TSchema() { sqlite3_close(Db); }
    TSchema(const TSchema&) = delete;
    TSchema& operator=(const TSchema&) = delete;
    bool Accepts(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        // The statement is prepared but not stepped, so an accepted INSERT or DELETE changes no
        // rows, and each statement is checked against the same schema.
        const bool ok = sqlite3_prepare_v2(Db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK;
        // After a failed prepare st is null, which sqlite3_finalize takes as a no-op, so both
        // outcomes share this path.
        sqlite3_finalize(st);
        return ok;
    }
    sqlite3* Db = nullptr;
};

class TCommonSql {
public:
    explicit TCommonSql(uint32_t seed) : Random(seed) {}

    // Three of the six draws fall to default, so about half of the statements are SELECTs.
    std::string Statement() {
        switch (Pick(6)) {
        case 0:
            return "INSERT INTO t (a, b) VALUES (" + Value() + ", " + Value() + ")";
        case 1:
            return "UPDATE t SET b = " + Value() + Where();
        case 2:
            return "DELETE FROM t" + Where();
        default:
            return Select(0);
        }
    }

private:
    std::mt19937 Random;
    // Gives 0 to n - 1. n must be above zero, since the remainder by zero is undefined.
    int Pick(int n) { return static_cast<int>(Random() % static_cast<uint32_t>(n)); }
    std::string Value() {
        static const char* const values[] = {"1", "-2", "3.5", "'x'", "NULL", "a + 1", "b * 2"};
        return values[Pick(5)];
    }
    std::string Column() {
        static const char* const columns[] = {"a", "b", "t.a", "s"};
        return columns[Pick(4)];
    }
    std::string Predicate(int depth) {
        // Cases 10 and 11 call back into Predicate and can be drawn only below depth 2, which ends
        // the recursion. Two levels of two branches give at most four simple conditions in one
        // predicate.
        switch (Pick(depth < 2 ? 12 : 10)) {
        case 0:
            return Column() + " = " + Value();
        case 1:
            return "a <> 2";
        case 2:
            return "a BETWEEN 1 AND 5";
        case 3:
            return "b NOT BETWEEN 1 AND 5";
        case 4:
            return "a IN (1, 2, 3)";
        case 5:
            return "s LIKE 'x%'";
        case 6:
            return "s NOT LIKE '%y'";
        case 7:
            return "a IS NULL";
        case 8:
            // The sub-select appears only in a predicate that stands directly under WHERE; inside
            // OR or NOT the same draw gives a plain NULL test.
            return depth < 1 ? "a IN (SELECT a FROM u WHERE c = 'q')" : "b IS NOT NULL";
        case 9:
            return "UPPER(s) = 'X'";
        case 10:
            return "(" + Predicate(depth + 1) + " OR " + Predicate(depth + 1) + ")";
        default:
            return "NOT (" + Predicate(depth + 1) + ") AND " + Predicate(depth + 1);
        }
    }
    // Two draws in three give a WHERE clause; the third gives an empty string, so callers can
    // append the result as it is.
    std::string Where() { return Pick(3) ? " WHERE " + Predicate(0) : ""; }
    // Builds the text in clause order, each part with its own leading space. Some combinations are
    // refused by SQLite, such as a bare "a" over "t, u", where both tables have that column; the
    // test skips those.
    std::string Select(int depth) {
        static const char* const items[] = {"a",        "t.a",    "b AS x", "a + b", "UPPER(s)",
                                            "COUNT(*)", "SUM(a)", "MAX(b)", "'txt'", "CAST(a AS VARCHAR(10))",
                                            "s"};
        std::string sql = "SELECT ";
        if (Pick(5) == 0) sql += "DISTINCT ";
        const int n = 1 + Pick(3);
        for (int i = 0; i < n; ++i)
            sql += (i ? ", " : "") + std::string(items[Pick(11)]);
        switch (Pick(4)) {
        case 0:
            sql += " FROM t, u";
            break;
        case 1:
            sql += " FROM t JOIN u ON t.a = u.a";
            break;
        case 2:
            sql += " FROM t LEFT OUTER JOIN u ON t.a = u.a";
            break;
        default:
            sql += " FROM t";
        }
        sql += Where();
        if (Pick(4) == 0) sql += " GROUP BY a";
        // The second half has one column, so SQLite refuses the union when two or three items were
        // drawn. Returning here also keeps ORDER BY out of unions.
        if (depth == 0 && Pick(5) == 0) return sql + " UNION SELECT a FROM u";
        // Position 1 exists whatever items were drawn, since there is at least one.
        if (Pick(3) == 0) sql += std::string(" ORDER BY 1") + (Pick(2) ? " DESC" : "");
        return sql;
    }
};

TEST(GrammarSqliteDiff, WhatSqliteAcceptsParsesHere) {
    TSchema schema;
    TCommonSql generator(20261214);
    int accepted = 0;
    for (int n = 0; n < 2000; ++n) {
        const std::string sql = generator.Statement();
        // The comparison goes one way only: a statement SQLite refuses says nothing about this
        // parser, so it is left out.
        if (!schema.Accepts(sql)) continue;
        ++accepted;
        SCOPED_TRACE(sql);
        EXPECT_EQ(ParseOutcome(sql).rfind("ERROR", 0), std::string::npos) << ParseOutcome(sql);
    }
    // Without this floor the test would still pass if SQLite refused nearly everything and hardly
    // any statement reached the parser.
    EXPECT_GT(accepted, 1000);
}

// Statements the two dialects treat differently.
TEST(GrammarSqliteDiff, KnownDifferences) {
    TSchema schema;
    // Each row fixes the verdict of both sides, so a change in either one shows up. Why takes no
    // part in the checks; it is printed with a failure.
    const struct {
        const char* Sql;
        bool Sqlite;
        bool Ours;
        const char* Why;
    } cases[] = {
        {"SELECT a FROM t LIMIT 2", true, false, "the row count is TOP n after the clauses"},
        {"SELECT a FROM t ORDER BY a TOP 2", false, true, "TOP is this dialect's row limit"},
        {"SELECT a FROM t WHERE a == 1", true, false, "== is no operator here"},
        {"SELECT a FROM t WHERE s GLOB 'x*'", true, false, "no GLOB"},
        {"SELECT a INTO r FROM t", false, true, "INTO names a result table"},
        {"SELECT a FROM t ORDER BY a WITH LOCKS", false, true, "statement options after the clauses"},
        {"SELECT a FROM t WHERE a IS 1", true, false, "IS only before NULL"},
        {"SELECT a FROM t ORDER BY a NULLS FIRST", true, false, "NULLs always sort first"},
        {"SELECT a FROM t WHERE a IN (SELECT a, c FROM u)", false, true,
         "the sub-select's column count is checked when it is bound, not parsed"},
        {"SELECT a FROM t ORDER BY a NOCASE", false, true, "NOCASE orders texts without case"},
        {"SELECT a FROM t WHERE EXISTS (SELECT a FROM u)", true, false, "no EXISTS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        SCOPED_TRACE(c.Why);
        EXPECT_EQ(schema.Accepts(c.Sql), c.Sqlite);
        // An outcome that doesn't start with "ERROR" counts as parsed.
        EXPECT_EQ(ParseOutcome(c.Sql).rfind("ERROR", 0) == std::string::npos, c.Ours) << ParseOutcome(c.Sql);
    }
}

} // namespace
} // namespace vorn

#endif
