// Statements planned against a small indexed database on disk: the plan dump or the exact
// message; live results over the real table; result tables and what they leave behind; the
// sub-select services.

#include "PlanTestSupport.h"
#include "tests/dbengine/IndexUseSupport.h"
#include "tests/support/RacingProcesses.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorn {
namespace {

using plantest::TPlanDatabase;

// Plans SQL text against the sample tables and compares what comes out, as text, with recorded
// expectations. Most checks go through the helper object: one call turns a statement into its plan
// dump or error line, another prepares a statement and hands it back so that its cursor can be
// read row by row. The fixture object and its tables are built anew for each test, so edits, added
// rows and new tables stay inside the test that made them. The last test builds a database of its
// own, since it needs many rows and counts the records read.
class QueryPlan : public ::testing::Test {
protected:
    void SetUp() override { plantest::CreateSampleTables(db); }
    TPlanDatabase db;
};

// One row of the table-driven test. Live may be left out of an initializer because it has a
// default; the row that turns it off shows a plain two-column select getting a result table where
// no live result was asked for.
struct TCase {
    const char* Sql;
    // "!" and the exact message, or lines the plan dump must contain (in this order).
    const char* Expect;
    bool Live = true;
};

// The rows run in array order against one database, so what a statement leaves on disk is there
// for the next. Two naming rules can be traced here. A column name keeps its last 30 characters:
// the 36-character alias loses "abcdef". A repeated name gets "_1", "_2" on the earlier columns
// while the last keeps the bare name, and the suffix counts towards the 30: the doubled
// 30-character alias loses "ab" to make room for "_1". The count field of an AVG comes after the
// listed columns, hence count=4 and count=5 for a list of three.
const TCase Statements[] = {
    // WHERE split: an equality between two tables joins them; the rest stays on its table.
    {"SELECT p.name, o.amount FROM people p, orders o WHERE p.id = o.pid AND o.amount > 5",
     "plan #0 result\n  drive p level=1\n  drive o level=2\n  join p->o INNER on (= p.id o.pid) "
     "index=ByPerson\n"
     "  cond o (> o.amount 5) scan"},
    {"SELECT p.name FROM people p, orders o WHERE p.id = o.pid OR o.amount > 5",
     "  join p->o PLAIN\n  postjoin (OR (= p.id o.pid) (> o.amount 5))"},
    // A NOT over a join condition goes whole after the join; it never becomes the join.
    {"SELECT p.name FROM people p, orders o WHERE NOT (p.id = o.pid)",
     "  join p->o PLAIN\n  postjoin (NOT (= p.id o.pid))"},
    {"SELECT p.name FROM people p, orders o WHERE p.age > 1 AND NOT (p.id = o.pid AND o.amount > 1)",
     "  cond p (> p.age 1) scan\n  postjoin (NOT (AND (= p.id o.pid) (> o.amount 1)))"},
    // The null-supplying table's conditions are tested after the join.
    {"SELECT p.name FROM people p LEFT OUTER JOIN orders o ON p.id = o.pid WHERE o.amount > 2 AND p.age > 3",
     "  join p->o LEFT on (= p.id o.pid) index=ByPerson\n  cond p (> p.age 3) scan\n  postjoin (> o.amount "
     "2)"},
    {"SELECT p.name, o.amount FROM people p RIGHT OUTER JOIN orders o ON p.id = o.pid",
     "  drive o level=1\n  drive p level=2\n  join o->p LEFT on (= o.pid p.id) index=primary"},
    {"SELECT p.id, o.amount FROM people p, orders o WHERE p.id = o.pid AND p.age = o.oid",
     "  join p->o INNER on (AND (= p.id o.pid) (= p.age o.oid)) index=ByPerson"},
    {"SELECT p.name FROM people p JOIN orders o ON o.amount > 1",
     "!Internal join error - JOIN clause expression for table \"o\" is invalid"},
    {"SELECT p.name FROM people p, orders o WHERE p.id + o.oid = o.pid",
     "!The join condition cannot contain multiple table correlation names in either the left or right "
     "operand "
     "in WHERE or JOIN clause"},
    // Index use.
    {"SELECT id FROM people WHERE id = 3", "  cond people (= people.id 3) index=primary"},
    {"SELECT name FROM people WHERE name LIKE 'A%' AND age BETWEEN 1 AND 50",
     "  cond people (LIKE people.name 'A%') index=ByName\n  cond people (BETWEEN people.age 1 50) scan"},
    {"SELECT id FROM people WHERE name >= 'B' AND score <> 2",
     "  cond people (>= people.name 'B') index=ByName\n  cond people (<> people.score 2) scan"},
    // Live or result table.
    {"SELECT id, name FROM people WHERE age > 20 ORDER BY name", "plan #0 live index=ByName"},
    {"SELECT id, name FROM people ORDER BY name NOCASE", "plan #0 live index=ByNameNoCase"},
    {"SELECT id, name FROM people ORDER BY id", "plan #0 live index=primary"},
    {"SELECT id, name FROM people ORDER BY name DESC", "plan #0 result"},
    {"SELECT id, name FROM people ORDER BY name TOP 2", "plan #0 result"},
    {"SELECT id, UPPER(name) AS u FROM people ORDER BY u", "plan #0 result"},
    {"SELECT DISTINCT name FROM people", "plan #0 result"},
    {"SELECT id, name FROM people", "plan #0 result", false},
    {"SELECT name INTO MEMORY FROM people", "plan #0 result"},
    {"SELECT name INTO kept FROM people", "plan #0 result"},
    {"SELECT name FROM people WHERE id IN (SELECT id + 1 FROM people)", "plan #1 result"},
    {"SELECT name FROM people WHERE id IN (SELECT pid FROM orders)", "plan #1 live"},
    {"SELECT id + 1 AS next, name FROM people",
     "  field 1 next <- expr id + 1 type=6/4\n  field 2 name <- people.name"},
    // Naming.
    {"SELECT * FROM people p, tags t", "  field 6 note <- p.note type=3/4\n  field 7 pid <- t.pid type=6/4"},
    {"SELECT p.id, o.pid, t.pid FROM people p, orders o, tags t",
     "  field 2 pid_1 <- o.pid type=6/4\n  field 3 pid <- t.pid"},
    {"SELECT p.pid, o.pid, t.pid FROM tags p, orders o, tags t",
     "  field 1 pid_1 <- p.pid type=6/4\n  field 2 pid_2 <- o.pid"},
    {"SELECT name AS abcdefghijklmnopqrstuvwxyz0123456789 FROM people",
     "  field 1 ghijklmnopqrstuvwxyz0123456789 <- people.name"},
    {"SELECT id AS abcdefghijklmnopqrstuvwxyz0123, name AS abcdefghijklmnopqrstuvwxyz0123 FROM people",
     "  field 1 cdefghijklmnopqrstuvwxyz0123_1 <- people.id"},
    {"SELECT AVG(age), name, AVG(score) FROM people GROUP BY name",
     "  field 1 Average Of age <- people.age type=7/8 count=4\n  field 2 name <- people.name type=1/21\n"
     "  field 3 Average Of score <- people.score type=7/8 count=5"},
    {"SELECT COUNT(*), SUM(age + 1) FROM people", "  field 2 Sum Of Expr <- expr SUM(age + 1)"},
    {"SELECT COUNT(*) FROM people", "plan #0 result aggregatesonly countstaronly"},
    // ORDER BY, GROUP BY, DISTINCT.
    {"SELECT name, COUNT(*) FROM people GROUP BY 1 ORDER BY 1", "plan #0 result orderimplied"},
    {"SELECT name, COUNT(*) FROM people GROUP BY 1 ORDER BY 1 DESC", "plan #0 result\n"},
    {"SELECT DISTINCT name, id FROM people ORDER BY name, id", "plan #0 result orderimplied"},
    {"SELECT name FROM people ORDER BY 9", "!Invalid column number '9' specified in ORDER BY clause"},
    {"SELECT name, note FROM people ORDER BY 2", "!Invalid column number '2' specified in ORDER BY clause"},
    {"SELECT name, note FROM people ORDER BY note", "plan #0 result"},
    {"SELECT name FROM people ORDER BY age",
     "!Invalid column name 'age' or table correlation name '' specified in ORDER BY clause"},
    {"SELECT note, COUNT(*) FROM people GROUP BY note",
     "!Invalid BLOB column 'note' specified in GROUP BY clause"},
    {"SELECT note, COUNT(*) FROM people GROUP BY 1",
     "!Invalid BLOB column 'note' specified in GROUP BY clause"},
    {"SELECT name, COUNT(*) FROM people GROUP BY 3",
     "!Invalid column number '3' specified in GROUP BY clause"},
    {"SELECT DISTINCT note FROM people", "!Invalid BLOB column 'note' specified in DISTINCT clause"},
    // Select-list messages.
    {"SELECT name, COUNT(*) FROM people",
     "!Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
    {"SELECT name FROM people HAVING name = 'a'",
     "!A GROUP BY clause must exist in order to use the HAVING clause"},
    {"SELECT NULL FROM people",
     "!Column expression cannot be a NULL constant, use the CAST() function to specify a data type"},
    {"SELECT x.* FROM people p",
     "!Invalid column name '*' or table correlation name 'x' specified in source columns"},
    {"SELECT nothing FROM people",
     "!Invalid column name 'nothing' or table correlation name '' specified in source columns"},
    {"SELECT name FROM people UNION SELECT oid FROM orders",
     "!Type mismatch between column expression 'oid' in the UNION ALL query and column expression 'name' in "
     "the "
     "master query"},
    {"SELECT name, id FROM people UNION SELECT tag FROM tags",
     "!The number of columns  in the UNION ALL query must match the  number of columns in the master query"},
    {"SELECT name, MIN(age) FROM people GROUP BY name HAVING MIN(age) > 1",
     "  having (> people.Min Of age 1)"},
    {"SELECT id, MIN(age) FROM people GROUP BY id HAVING MAX(id) > 1",
     "!Expression in HAVING clause not found in source columns"},
    {"SELECT name, MIN(age) FROM people GROUP BY name HAVING MIN(age) + 1",
     "!HAVING clause must be a boolean expression"},
    // INSERT, UPDATE, DELETE and the definitions.
    {"INSERT INTO tags VALUES (5, 'q')", "  field pid corr=tags display=pid\n  field tag corr=tags"},
    {"INSERT INTO tags (pid) VALUES (5, 'q')",
     "!The number of values must match the number of table columns"},
    {"INSERT INTO tags (nope) VALUES (5)",
     "!Invalid column name 'nope' or table correlation name '' specified in table columns"},
    {"INSERT INTO tags (pid) VALUES ('x')",
     "!Type mismatch between column 'pid' and constant ''x'' in update values"},
    {"UPDATE people SET name = 'x' WHERE id = 1",
     "plan #0 none\n  drive people level=1\n  cond people (= people.id 1) index=primary"},
    {"UPDATE people SET nope = 1",
     "!Invalid column name 'nope' or table correlation name '' specified in table columns"},
    {"DELETE FROM people WHERE id IN (SELECT pid FROM orders)", "plan #0 none\n"},
    {"INSERT INTO tags SELECT id, name FROM people",
     "  value id tree=people.id\n  value name tree=people.name"},
    {"DROP TABLE people", "plan #0 target"},
    {"CREATE TABLE fresh (a INTEGER)", "plan #0 target"},
    {"COMMIT", "plan #0 none"},
};

TEST_F(QueryPlan, StatementsGiveTheirPlanOrMessage) {
    for (const TCase& tc : Statements) {
        // Names the statement in a failure report; without it a failure inside the loop would not
        // tell which row it belongs to.
        SCOPED_TRACE(tc.Sql);
        const std::string outcome = db.Outcome(tc.Sql, tc.Live);
        const std::string expect = tc.Expect;
        // A message has to match whole, with the error code put in front. A plan is searched as
        // one substring, so several expected lines must stand next to each other in the dump. The
        // search also makes a closing line break meaningful: "plan #0 result" matches with or
        // without flags after it, while "plan #0 result\n" matches only when "orderimplied" and
        // the like are absent.
        if (expect[0] == '!')
            EXPECT_EQ(outcome, "ERROR 11949: " + expect.substr(1));
        else
            EXPECT_NE(outcome.find(expect), std::string::npos) << outcome;
    }
}

TEST_F(QueryPlan, DateTextForADateColumnMustConvert) {
    // One date column, no index and no rows: the statements below need just the column's type.
    db.CreateTable("dated", {{"d", ftDate}}, {}, {});
    EXPECT_EQ(db.Outcome("INSERT INTO dated VALUES ('no date')"),
              "ERROR 11949: Date, time, or timestamp expression expected, instead found ''no date'' in "
              "update values");
    // 29 February exists in 2024, a leap year, so the text converts. The check asks for the
    // absence of an error and leaves the form of the dump open.
    EXPECT_EQ(db.Outcome("INSERT INTO dated VALUES ('2024-02-29')").find("ERROR"), std::string::npos);
}

TEST_F(QueryPlan, PreparingAgainStartsFromAnEmptyModel) {
    TQueryStatement statement(db.Directory);
    // Set before the first Prepare and not again, so the request for a live result has to survive
    // preparing a second time.
    statement.LiveRequested = true;
    statement.Prepare("SELECT id, name FROM people WHERE id = 1");
    // Selects fewer columns than the first text and another row, so anything left over shows up: a
    // second query in the list, extra result columns, or a row other than bob.
    statement.Prepare("SELECT name FROM people WHERE id = 2");
    EXPECT_EQ(statement.Queries().size(), 1u);
    EXPECT_EQ(statement.MainQuery()->ResultColumns.size(), 1u);
    EXPECT_EQ(TPlanDatabase::Rows(*statement.ResultCursor()), (std::vector<std::string>{"bob"}));
}

TEST_F(QueryPlan, PreparedCallbackAndRowLimit) {
    TQueryStatement statement(db.Directory);
    statement.SetRowLimit(5);
    // Written past the setter, so that the next call shows whether the setter touched the query: 9
    // stays if it did nothing, 5 comes back if it wrote.
    statement.MainQuery()->RowLimit = 9;
    statement.SetRowLimit(5); // the same value changes nothing
    EXPECT_EQ(statement.MainQuery()->RowLimit, 9);
    std::string told;
    // The callback turns its arguments into one string, the kind number followed by the name of
    // each flag that was true, so a single comparison checks all four. The lambda holds a
    // reference to the string, which therefore has to be alive while Prepare runs.
    statement.SetPreparedCallback(nullptr, [&](void*, TQueryStatement*, uint8_t kind, bool all, bool shared,
                                               bool live) {
        told = std::to_string(kind) + (all ? " all" : "") + (shared ? " shared" : "") + (live ? " live" : "");
    });
    statement.LiveRequested = true;
    statement.Prepare("SELECT * FROM people");
    EXPECT_EQ(told, "1 all shared live");
    // The 9 written directly is gone: Prepare builds a new main query and gives it the limit held
    // by the statement.
    EXPECT_EQ(statement.MainQuery()->RowLimit, 5);
}

// ---- Live results ------------------------------------------------------------------------------

TEST_F(QueryPlan, LiveResultIsTheTablesCursorUnderResultNames) {
    auto statement =
        db.Prepare("SELECT name AS who, id, age * 2 AS twice, age FROM people WHERE age >= 25 ORDER BY name");
    // Refers to the cursor held by the statement, so it must not be used once the statement has
    // been reset further down.
    TDataCursor& c = *statement->ResultCursor();
    ASSERT_TRUE(statement->LiveResult);
    EXPECT_EQ(c.GetFieldCount(), 4);
    EXPECT_EQ(c.GetFieldDesc(1).Name, "who");
    EXPECT_EQ(c.GetFieldDesc(1).QualifiedName, "people.name");
    // Result names are found regardless of case: the alias was written "twice".
    EXPECT_EQ(c.GetFieldPosition("TWICE"), 3);
    EXPECT_EQ(c.GetFieldPosition("age"), 4);
    // Position 0 means not found. The column was renamed to "who", so its table name no longer
    // leads to it.
    EXPECT_EQ(c.GetFieldPosition("name"), 0);
    EXPECT_TRUE(c.IsComputedField(3));
    // The third value is computed from the fourth, 31 * 2 = 62 for Ann. Capitals sort before small
    // letters in this index, which puts bob after Cid here and after the names added later.
    EXPECT_EQ(TPlanDatabase::Rows(c),
              (std::vector<std::string>{"Ann|1|62|31", "Cid|3|80|40", "bob|2|50|25"}));

    // Rows added by another session: a matching one appears after refresh, another one not.
    {
        // A separate session with its own directory and cursor, so the rows do not pass through
        // the cursor under test and it has to find them by refreshing.
        TDataSession other;
        TDataDirectory* directory = other.OpenDirectory("", db.Folder.Path());
        TDataCursor writer(directory);
        writer.SetTableName("people");
        writer.OpenCursor();
        std::vector<uint8_t> record = writer.NewRecordBuffer();
        // Age 60 passes the WHERE (age >= 25) and age 3 fails it. The values fill the first three
        // columns, id, name and age; the other columns stay as the buffer was initialized.
        for (const auto& row :
             std::vector<std::vector<plantest::TValue>>{{"5", "Dee", "60"}, {"6", "Eve", "3"}}) {
            // The buffer is reused, so it is reset for each row; otherwise a column not set below
            // would keep what the row before left in it.
            writer.InitRecordBuffer(record.data());
            for (size_t i = 0; i < row.size(); ++i)
                plantest::PutValue(writer, static_cast<int>(i + 1), record.data(), row[i]);
            writer.AppendRecord(record.data(), false);
        }
        // The cursor is closed before the directory it was opened on.
        writer.CloseCursor(false);
        other.CloseDirectory(directory);
    }
    c.Refresh();
    // Dee takes her place by name, between Cid and bob, and not at the end where she was appended:
    // the rows still come in index order.
    EXPECT_EQ(TPlanDatabase::Rows(c),
              (std::vector<std::string>{"Ann|1|62|31", "Cid|3|80|40", "Dee|5|120|60", "bob|2|50|25"}));
    // And by another process.
    const std::string folder = db.Folder.Path();
    test::RunRacingProcesses(1, [&](int) {
        // The session is made inside the callback, so the writing process works with its own
        // handles and not with those of the session under test.
        TDataSession other;
        TDataDirectory* directory = other.OpenDirectory("", folder);
        TDataCursor writer(directory);
        writer.SetTableName("people");
        writer.OpenCursor();
        std::vector<uint8_t> record = writer.NewRecordBuffer();
        // Again one row on either side of the condition: 33 passes and 9 fails.
        for (const auto& row :
             std::vector<std::vector<plantest::TValue>>{{"7", "Fay", "33"}, {"8", "Gus", "9"}}) {
            writer.InitRecordBuffer(record.data());
            for (size_t i = 0; i < row.size(); ++i)
                plantest::PutValue(writer, static_cast<int>(i + 1), record.data(), row[i]);
            writer.AppendRecord(record.data(), false);
        }
        writer.CloseCursor(false);
        other.CloseDirectory(directory);
        return 0;
    });
    // The row was written by another process, so it can reach this cursor only through the shared
    // files.
    c.Refresh();
    EXPECT_EQ(TPlanDatabase::Rows(c), (std::vector<std::string>{"Ann|1|62|31", "Cid|3|80|40", "Dee|5|120|60",
                                                                "Fay|7|66|33", "bob|2|50|25"}));

    // An edit through the result reaches the file; the expression column refuses writes; a
    // row edited out of the WHERE leaves the result.
    std::vector<uint8_t> record = c.NewRecordBuffer();
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    // The new name still sorts before Cid ("Ada" as "Ann" did). The changed key therefore leaves
    // the record first in the index, and the next read after the modification meets Cid.
    plantest::PutValue(c, 1, record.data(), std::string("Ada"));
    plantest::PutValue(c, 3, record.data(), std::string("7"));
    // The value put into the computed column is dropped in the buffer already, before anything is
    // written: 62 is still 31 * 2, not 7.
    EXPECT_EQ(plantest::GetText(c, 3, record.data()), "62");
    c.ModifyRecord(record.data(), true, true);
    ASSERT_EQ(c.GetNextRecord(record.data()), 0);
    ASSERT_EQ(plantest::GetText(c, 1, record.data()), "Cid");
    // Field 4 is the age itself, not the computed column, so it takes the write. With age 1 the
    // row no longer meets age >= 25.
    plantest::PutValue(c, 4, record.data(), std::string("1"));
    c.ModifyRecord(record.data(), true, true);
    c.Refresh();
    EXPECT_EQ(TPlanDatabase::Rows(c),
              (std::vector<std::string>{"Ada|1|62|31", "Dee|5|120|60", "Fay|7|66|33", "bob|2|50|25"}));
    {
        // Reads the table through a plain cursor, so the new name is seen in the stored record and
        // not merely in the result.
        TDataCursor reader(db.Directory);
        reader.SetTableName("people");
        reader.OpenCursor();
        // Columns come in table order here, id first. "1|Ada|31|" is nine characters long, which
        // cuts off the columns that the test does not care about.
        EXPECT_EQ(TPlanDatabase::Rows(reader).front().substr(0, 9), "1|Ada|31|");
        // Closed here so that no cursor but the statement's could stand in the way of the
        // exclusive open that follows.
        reader.CloseCursor(false);
    }
    // Destroying the statement closes the cursor once: the table can be had exclusively again.
    statement.reset();
    TDataCursor exclusive(db.Directory);
    exclusive.SetTableName("people");
    exclusive.SetExclusive(true);
    EXPECT_NO_THROW(exclusive.OpenCursor());
}

// ---- Result tables -----------------------------------------------------------------------------

TEST_F(QueryPlan, TemporaryResultsLeaveNothingBehind) {
    // Counts the directory entries afresh on each call, so the same lambda serves before and after
    // a statement's end.
    auto privateFiles = [&] {
        int n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(db.PrivatePath()))
            ++n;
        return n;
    };
    {
        // The enclosing block ends the statement's life before the files are counted again; the
        // temporary files exist as long as it does.
        auto statement = db.Prepare("SELECT DISTINCT name FROM people");
        ASSERT_FALSE(statement->LiveResult);
        EXPECT_GT(privateFiles(), 0);
        // Prepare creates the result table but puts no rows into it, although people has rows to
        // offer.
        EXPECT_EQ(statement->ResultCursor()->GetRecordCount(), 0);
    }
    EXPECT_EQ(privateFiles(), 0);
    // A failed creation (too many fields with the AVG count) leaves nothing either, and the
    // engine's limit speaks.
    std::string sql = "SELECT AVG(age)";
    // AVG(age) and 1023 ids make 1024 listed columns, and the count that goes with the average
    // adds one more, 1025. The excess thus comes from a field that the statement does not mention.
    for (int i = 0; i < 1023; ++i)
        sql += ", id";
    sql += " FROM people GROUP BY 2";
    // The code differs from the 11949 of the SQL messages above: the statement parses and plans,
    // and the failure comes from making the table.
    EXPECT_EQ(db.Outcome(sql).substr(0, 10), "ERROR 9492");
    EXPECT_EQ(privateFiles(), 0);
}

TEST_F(QueryPlan, IntoAnExistingNameAndEncryptedTargets) {
    EXPECT_EQ(db.Outcome("SELECT name INTO tags FROM people").substr(0, 11), "ERROR 13060");
    // The refused INTO must not have emptied or replaced the table that already had the name: its
    // two rows are still there.
    EXPECT_EQ(TPlanDatabase::Rows(*db.Prepare("SELECT * FROM tags")->ResultCursor()).size(), 2u);
    {
        // The block destroys the statement first, because the checks after it concern what remains
        // in the session and on disk.
        auto statement = db.Prepare("SELECT name INTO secret FROM people ENCRYPTED WITH 'pw1'");
        EXPECT_TRUE(statement->ResultCursor()->Opened());
    }
    // The password given in the statement must not stay behind in the session, where later opens
    // could use it.
    EXPECT_FALSE(db.Session.PasswordExists("pw1"));
    // Unlike a temporary result, a table named by INTO outlives its statement and lies in the
    // database folder.
    EXPECT_TRUE(std::filesystem::exists(db.Folder.File("secret.DAT")));
}

TEST_F(QueryPlan, UnionColumnIsAsWideAsItsWidestPart) {
    // Much wider than tag and used in the second part of the UNION, so taking the width from the
    // first part would give a smaller size than 60.
    db.CreateTable("wide", {{"w", ftString, 60}}, {}, {});
    auto statement = db.Prepare("SELECT tag FROM tags UNION SELECT w FROM wide");
    EXPECT_EQ(statement->ResultCursor()->GetFieldDesc(1).Size, 60);
}

// ---- Sub-selects -------------------------------------------------------------------------------

// The outer value converts only when exact: 2.5 is no integer 2, 'abcdef' no 'abc' of a
// three-byte column; the sub-select's own WHERE stays in force beside the equality.
TEST_F(QueryPlan, SubSelectMatchesOnlyExactValues) {
    // The first two cases split ids 1 to 4 between them: what IN leaves out, NOT IN returns. The
    // two amount conditions differ in one number and give different rows, 1 and 2 against 2 alone,
    // so a sub-select whose own WHERE was ignored would fail at least one of them.
    const struct {
        const char* Sql;
        std::vector<std::string> Rows;
    } cases[] = {
        {"SELECT id FROM people WHERE score IN (SELECT pid FROM orders)", {"2"}},
        {"SELECT id FROM people WHERE score NOT IN (SELECT pid FROM orders)", {"1", "3", "4"}},
        {"SELECT id FROM people WHERE name IN (SELECT tag FROM tags)", {}},
        {"SELECT id FROM people WHERE id IN (SELECT pid FROM orders WHERE amount > 2)", {"1", "2"}},
        {"SELECT id FROM people WHERE id IN (SELECT pid FROM orders WHERE amount > 6)", {"2"}},
        {"SELECT id FROM people WHERE id IN (SELECT pid FROM tags)", {"1", "3"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.Sql);
        auto statement = db.Prepare(tc.Sql);
        // Stops at once if the result is not live: the rows are read straight after Prepare, which
        // leaves a result table unfilled.
        ASSERT_TRUE(statement->LiveResult);
        EXPECT_EQ(TPlanDatabase::Rows(*statement->ResultCursor()), tc.Rows);
    }
}

// ---- Index use ---------------------------------------------------------------------------------

// On 100,000 rows a live point query reads no more data records than the index has levels plus
// the row itself; a condition no index answers reads every record.
TEST(QueryIndexUse, PointQueryReadsIndexDepthPlusOneRecordsAScanAll) {
    constexpr int Rows = 100000;
    TPlanDatabase db;
    std::vector<std::vector<plantest::TValue>> rows;
    rows.reserve(Rows);
    // Gives each row a different k: 1000003 is prime and i stays below it, so i * 7919 cannot
    // repeat a remainder. Neighbouring ids get keys far apart, so the order of ByK is not the
    // order of insertion. The product is taken in 64 bits; at 100,000 rows it reaches 791,900,000,
    // but from 271,182 rows on it would overflow a 32-bit int.
    for (int i = 1; i <= Rows; ++i)
        rows.push_back({std::to_string(i), std::to_string(static_cast<int>((i * 7919LL) % 1000003)),
                        std::to_string(i % 1000)});
    // The unnamed index on id is number 0 and ByK is number 1, the numbers used in the cases
    // below. Column v has no index, which is what forces a scan.
    db.CreateTable("big", {{"id", ftInteger}, {"k", ftInteger}, {"v", ftInteger}},
                   {{"", {1}, true}, {"ByK", {2}}}, rows);
    const std::string indexFile = db.Folder.File("big.IDX");
    // v is i % 1000, so 777 occurs 100 times, first at id 777, and 1000 cannot occur at all. Row
    // 54321 has v = 321.
    const struct {
        const char* Sql;
        int Index; // -1: no index answers it
        // This member shares its name with the constant above, but inside the struct only; the
        // bound for scans further down uses the constant.
        size_t Rows;
        const char* First;
    } cases[] = {
        {"SELECT id, v FROM big WHERE id = 54321", 0, 1, "54321|321"},
        {"SELECT id FROM big WHERE k = 918979", 1, 1, "1000"}, // 1000 * 7919 - 7 * 1000003
        {"SELECT id FROM big WHERE v = 777", -1, 100, "777"},
        {"SELECT id FROM big WHERE v = 1000", -1, 0, ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.Sql);
        // Taken before Prepare, so records read while planning and opening count towards the limit
        // as well as those read while fetching.
        const uint64_t before = test::DataRecordReadCount();
        {
            auto statement = db.Prepare(tc.Sql);
            ASSERT_TRUE(statement->LiveResult);
            const std::vector<std::string> got = TPlanDatabase::Rows(*statement->ResultCursor());
            ASSERT_EQ(got.size(), tc.Rows);
            // An empty result has no front element to look at; the case without matches ends with
            // the size check.
            if (!got.empty()) EXPECT_EQ(got.front(), tc.First);
        }
        const uint64_t reads = test::DataRecordReadCount() - before;
        if (tc.Index >= 0) {
            const int depth = test::IndexDepth(indexFile, tc.Index);
            // Guards the test itself: with a single level the lookup would not pass through branch
            // pages, and the bound below would say little about the index.
            EXPECT_GE(depth, 2) << "the index should have branch levels";
            // With three levels, for example, at most 4 records may be read, against 100,000 for a
            // scan.
            EXPECT_LE(reads, static_cast<uint64_t>(depth + 1));
            // A counter that had stopped counting would report 0 and slip under the upper bound;
            // at least the matching row must have been read.
            EXPECT_GE(reads, 1u);
        } else {
            // A lower bound, since a scan may read a record more than once. It holds for the value
            // without matches too: its absence is known only after the last row.
            EXPECT_GE(reads, static_cast<uint64_t>(Rows));
        }
    }
}

} // namespace
} // namespace vorn
