// Differential of live results against SQLite: the same table (integers, floats, texts,
// booleans, NULLs and duplicates, the same indexes) in both, seeded generated one-table SELECTs
// that plan live; the rows must be equal as multisets and, under ORDER BY an index's field, in
// key order. The same statement with live requested off plans a result table of the same
// columns and names.
//
// Intended differences, written into the SQLite side of each predicate:
// - the engine's filters are two-valued: a comparison with one NULL is false, except "<>" (true);
//   texts compare NULL as the empty text in ordering comparisons; NOT, AND and OR take NULL as
//   false. SQLite's three-valued predicates are wrapped in COALESCE(..., the engine's value).
// - [NOT] IN (SELECT ...) asks whether an equal value exists: NOT IN over a sub-select holding a
//   NULL is true here for a value not found (SQLite: NULL), and a NULL value is never IN.

#ifdef VORN_HAVE_SQLITE

#include "PlanTestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vorn {
namespace {

using plantest::TPlanDatabase;
using plantest::TValue;

class TSqlite {
public:
    TSqlite() {
        sqlite3_open(":memory:", &Db);
        Exec("PRAGMA case_sensitive_like = ON");
    }
    ~TSqlite() { sqlite3_close(Db); }
    TSqlite(const TSqlite&) = delete;
    TSqlite& operator=(const TSqlite&) = delete;
    void Exec(const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
    }
    std::vector<std::string> Rows(const std::string& sql) {
        std::vector<std::string> rows;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(Db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i) line += "|";
                switch (sqlite3_column_type(st, i)) {
                case SQLITE_NULL:
                    line += "NULL";
                    break;
                case SQLITE_INTEGER:
                    line += std::to_string(sqlite3_column_int64(st, i));
                    break;
                case SQLITE_FLOAT: {
                    char text[64];
                    std::snprintf(text, sizeof text, "%.15g", sqlite3_column_double(st, i));
                    line += text;
                    break;
                }
                default:
                    line += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                }
            }
            rows.push_back(line);
        }
        sqlite3_finalize(st);
        return rows;
    }
    sqlite3* Db = nullptr;
};

// One predicate in the engine's SQL and in SQLite's, with the same two-valued meaning.
struct TPredicate {
    std::string Ours;
    std::string Theirs;
};

class TGenerator {
public:
    explicit TGenerator(uint32_t seed) : Random(seed) {}

    TPredicate Predicate(int depth = 0) {
        const int pick = Pick(depth < 2 ? 12 : 9);
        if (pick == 9 || pick == 10) {
            const TPredicate a = Predicate(depth + 1), b = Predicate(depth + 1);
            const char* op = pick == 9 ? " AND " : " OR ";
            return {"(" + a.Ours + op + b.Ours + ")", "(" + a.Theirs + op + b.Theirs + ")"};
        }
        if (pick == 11) {
            const TPredicate a = Predicate(depth + 1);
            return {"NOT (" + a.Ours + ")", "NOT (" + a.Theirs + ")"};
        }
        return Atom();
    }

    std::string OrderBy() {
        switch (Pick(4)) {
        case 0:
            return " ORDER BY i";
        case 1:
            return " ORDER BY s";
        default:
            return "";
        }
    }

private:
    std::mt19937 Random;
    int Pick(int n) { return static_cast<int>(Random() % static_cast<uint32_t>(n)); }
    std::string Int() { return std::to_string(Pick(24) - 4); }
    std::string Float() { return std::to_string(Pick(40) - 8) + ".25"; }
    std::string Text() {
        static const char* const texts[] = {"a", "ab", "abc", "B", "b", "ba", "c", "Ab"};
        return std::string("'") + texts[Pick(8)] + "'";
    }
    std::string Op() {
        static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
        return ops[Pick(6)];
    }
    static TPredicate Compare(const std::string& column, const std::string& op, const std::string& value,
                              bool text) {
        const std::string ours = column + " " + op + " " + value;
        if (op == "<>") return {ours, "COALESCE(" + ours + ", 1)"};
        if (op == "=" || !text) return {ours, "COALESCE(" + ours + ", 0)"};
        return {ours, "COALESCE(" + column + ", '') " + op + " " + value};
    }
    TPredicate Atom() {
        switch (Pick(11)) {
        case 0:
        case 1:
            return Compare("i", Op(), Int(), false);
        case 2:
            return Compare("f", Op(), Float(), false);
        case 3:
            return Compare("s", Op(), Text(), true);
        case 4: {
            static const char* const patterns[] = {"'a%'", "'A%'", "'%b'", "'a_'", "'b%'"};
            const std::string ours = std::string("s LIKE ") + patterns[Pick(5)];
            return {ours, "COALESCE(" + ours + ", 0)"};
        }
        case 5: {
            const int low = Pick(20) - 4;
            const std::string ours =
                "i BETWEEN " + std::to_string(low) + " AND " + std::to_string(low + Pick(8));
            return {ours, "COALESCE(" + ours + ", 0)"};
        }
        case 6: {
            const std::string ours = "i IN (" + Int() + ", " + Int() + ", " + Int() + ")";
            return {ours, "COALESCE(" + ours + ", 0)"};
        }
        case 7:
            return {"i IN (SELECT k FROM e)", "COALESCE(i IN (SELECT k FROM e), 0)"};
        case 8:
            return {"i NOT IN (SELECT k FROM e)", "NOT COALESCE(i IN (SELECT k FROM e), 0)"};
        case 9:
            return {"b = TRUE", "COALESCE(b = 1, 0)"};
        default:
            return {"s IN (SELECT t FROM e WHERE k > 3)", "COALESCE(s IN (SELECT t FROM e WHERE k > 3), 0)"};
        }
    }
};

TEST(LiveSqliteDiff, GeneratedOneTableSelectsMatch) {
    TPlanDatabase db;
    TSqlite lite;
    std::mt19937 random(20261214);
    std::vector<std::vector<TValue>> rows;
    static const char* const texts[] = {"a", "ab", "abc", "B", "b", "ba", "c", "Ab", "bb", "ca"};
    auto maybe = [&](std::string v) -> TValue { return random() % 7 == 0 ? TValue() : TValue(std::move(v)); };
    for (int n = 0; n < 300; ++n) {
        rows.push_back(
            {maybe(std::to_string(static_cast<int>(random() % 24) - 4)),
             maybe(std::to_string(static_cast<int>(random() % 40) - 8) + (random() % 2 ? ".25" : ".5")),
             maybe(texts[random() % 10]), maybe(random() % 2 ? "1" : "0")});
    }
    db.CreateTable("d", {{"i", ftInteger}, {"f", ftFloat}, {"s", ftString, 8}, {"b", ftBoolean}},
                   {{"ByI", {1}}, {"ByS", {3}}}, rows);
    db.CreateTable(
        "e", {{"k", ftInteger}, {"t", ftString, 8}}, {},
        {{"1", "a"}, {"3", "B"}, {"5", "abc"}, {"5", "c"}, {std::nullopt, "bb"}, {"12", std::nullopt}});
    lite.Exec("CREATE TABLE d (i INTEGER, f REAL, s TEXT, b INTEGER)");
    lite.Exec("CREATE INDEX ByI ON d (i)");
    lite.Exec("CREATE INDEX ByS ON d (s)");
    lite.Exec("CREATE TABLE e (k INTEGER, t TEXT)");
    auto sqlValue = [](const TValue& v, bool text) {
        return !v ? std::string("NULL") : text ? "'" + *v + "'" : *v;
    };
    for (const auto& row : rows)
        lite.Exec("INSERT INTO d VALUES (" + sqlValue(row[0], false) + ", " + sqlValue(row[1], false) + ", " +
                  sqlValue(row[2], true) + ", " + sqlValue(row[3], false) + ")");
    lite.Exec("INSERT INTO e VALUES (1, 'a'), (3, 'B'), (5, 'abc'), (5, 'c'), (NULL, 'bb'), (12, NULL)");

    TGenerator generator(7);
    int compared = 0;
    size_t rowsSeen = 0;
    for (int n = 0; n < 250; ++n) {
        const TPredicate p = generator.Predicate();
        const std::string order = generator.OrderBy();
        const std::string ours = "SELECT i, f, s, b FROM d WHERE " + p.Ours + order;
        const std::string theirs = "SELECT i, f, s, b FROM d WHERE " + p.Theirs + order;
        SCOPED_TRACE(ours);
        std::unique_ptr<TQueryStatement> statement;
        ASSERT_NO_THROW(statement = db.Prepare(ours));
        ASSERT_TRUE(statement->LiveResult);
        std::vector<std::string> got = TPlanDatabase::Rows(*statement->ResultCursor());
        std::vector<std::string> want = lite.Rows(theirs);
        if (!order.empty()) {
            // Key order: the ordering column's values come in the same sequence.
            const size_t column = order == " ORDER BY i" ? 0 : 2;
            auto keys = [&](const std::vector<std::string>& lines) {
                std::vector<std::string> out;
                for (const std::string& line : lines) {
                    size_t start = 0;
                    for (size_t c = 0; c < column; ++c)
                        start = line.find('|', start) + 1;
                    out.push_back(line.substr(start, line.find('|', start) - start));
                }
                return out;
            };
            EXPECT_EQ(keys(got), keys(want));
        }
        rowsSeen += got.size();
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        ++compared;

        // Without live the same statement plans a result table of the same columns and names.
        auto table = db.Prepare(ours, false);
        ASSERT_FALSE(table->LiveResult);
        TDataCursor& result = *table->ResultCursor();
        ASSERT_EQ(result.GetFieldCount(), 4);
        for (int i = 1; i <= 4; ++i) {
            EXPECT_EQ(result.GetFieldDesc(i).Name, statement->ResultCursor()->GetFieldDesc(i).Name);
            EXPECT_EQ(result.GetFieldDesc(i).FieldType, statement->ResultCursor()->GetFieldDesc(i).FieldType);
        }
    }
    EXPECT_EQ(compared, 250);
    // The predicates are not all empty or all full.
    EXPECT_GT(rowsSeen, 250u * 20);
    EXPECT_LT(rowsSeen, 250u * 280);
}

} // namespace
} // namespace vorn

#endif
