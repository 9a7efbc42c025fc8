// The statement model's own operations: naming of source tables, result column names, the join
// list the planner builds, reset, and ownership of a shared result cursor.

#include "SqlTestSupport.h"

#include "dbengine/cursor/DataCursor.h"
#include "dbengine/expr/ExprParser.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"

#include <gtest/gtest.h>

#include <memory>

namespace vorn {
namespace {

TEST(QueryModel, SetTableNameSplitsPathBaseNameAndExtension) {
    struct TNameCase {
        const char* Name;
        bool InMemory;
        const char* Database;
        const char* Table;
    };
    // The part before the last slash or backslash becomes the database. Only a "dat" extension is
    // dropped, in upper or lower case, so "orders.idx" stays whole, and the dot in "d.dir/orders"
    // belongs to the folder.
    const TNameCase cases[] = {
        {"orders", false, "", "orders"},
        {"orders.DAT", false, "", "orders"},
        {"orders.dAt", false, "", "orders"},
        {"orders.idx", false, "", "orders.idx"},
        {"data\\orders.dat", false, "data", "orders"},
        {"/srv/data/orders", false, "/srv/data", "orders"},
        {"c:orders", false, "", "c:orders"}, // ":" is no drive letter
        {"d.dir/orders", false, "d.dir", "orders"},
        {"/orders", false, "", "orders"},
        {"data/orders", true, "Memory", "orders"},
    };
    TQueryStatement statement(nullptr);
    for (const TNameCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSourceTable table(statement.MainQuery());
        // Set before the name, because the split depends on it: "data/orders" then gives the
        // database "Memory" instead of "data".
        table.InMemory = c.InMemory;
        table.SetTableName(c.Name);
        EXPECT_EQ(table.Database, c.Database);
        EXPECT_EQ(table.TableName, c.Table);
        EXPECT_EQ(table.CorrelationName, c.Table);
    }
}

TEST(QueryModel, NamesAreCutWithoutSplittingACharacter) {
    TQueryStatement statement(nullptr);
    TSourceTable table(statement.MainQuery());
    // 200 one-byte characters followed by 40 of two bytes make 280 bytes, so the name is too long
    // and the cut falls among the two-byte ones.
    std::string name = "a" + std::string(199, 'x');
    for (int i = 0; i < 40; ++i)
        name += "\xC3\xA9"; // two bytes each
    table.SetTableName(name);
    // 27 whole characters add 54 bytes. The next would end at byte 256, and a cut at 255 would
    // keep only half of it.
    EXPECT_EQ(table.TableName.size(), 254u); // 200 + 27 whole characters

    table.SetCorrelationName(name);
    EXPECT_EQ(table.CorrelationName, table.TableName);
}

TEST(QueryModel, ResultColumnTakesItsNameOnceAndNeverFromTheStar) {
    TResultField star(nullptr);
    star.SetColumnName("*");
    EXPECT_EQ(star.ColumnName, "*");
    EXPECT_EQ(star.ResultName, "");
    TResultField plain(nullptr);
    plain.SetColumnName("a");
    // The second call replaces ColumnName, but ResultName keeps the first name it was given.
    plain.SetColumnName("b");
    EXPECT_EQ(plain.ColumnName, "b");
    EXPECT_EQ(plain.ResultName, "a");
}

// Returns a bare pointer that the caller must hand on; the tests below pass it straight to a join,
// which owns it as its Condition.
TExpToken* Condition(const char* text) {
    TExpressionParser parser;
    return parser.ParseText(text, poAllowPredicates);
}

TEST(QueryModel, AddJoinMergesIntoAPlainOrSameTypedJoin) {
    TQueryStatement statement(nullptr);
    TSourceTable a(statement.MainQuery()), b(statement.MainQuery()), c(statement.MainQuery());
    a.SetTableName("a");
    b.SetTableName("b");
    c.SetTableName("c");
    a.AddJoin(jtPlain, nullptr, &b);
    // The plain join to b has no condition yet, so it is turned into this left outer join and the
    // list stays at one entry.
    a.AddJoin(jtLeftOuter, Condition("a.k = b.k"), &b);
    ASSERT_EQ(a.JoinList.size(), 1u);
    EXPECT_EQ(a.JoinList[0]->JoinType, jtLeftOuter);
    // Same type and same table: the new condition is tied to the old one with AND instead of
    // making a second join.
    a.AddJoin(jtLeftOuter, Condition("a.j = b.j"), &b);
    ASSERT_EQ(a.JoinList.size(), 1u);
    EXPECT_EQ(DumpExpressionTree(a.JoinList[0]->Condition.get()), "(AND (= a.k b.k) (= a.j b.j))");
    // An inner join can't merge into a left outer one, so it gets an entry of its own.
    a.AddJoin(jtInner, Condition("a.m = b.m"), &b);
    ASSERT_EQ(a.JoinList.size(), 2u);
    EXPECT_TRUE(a.HasJoin(jtInner, &b));
    EXPECT_FALSE(a.HasJoin(jtRightOuter, &b));
    EXPECT_EQ(a.FindJoin(jtInner, &b), a.JoinList[1].get());

    b.AddJoin(jtInner, Condition("b.x = c.x"), &c);
    a.Level = 1;
    // Levels are handed down along the joins from the level set by hand: a is 1, b, joined to a,
    // gets 2, and c, joined to b, gets 3.
    a.SetChildLevels();
    EXPECT_EQ(b.Level, 2);
    EXPECT_EQ(c.Level, 3);

    TJoin probe(&a, &c, Condition("c.y < b.y"), jtInner);
    // The condition also names b, and position 2 puts the join behind both entries that bring b
    // in.
    EXPECT_EQ(a.JoinInsertPosition(probe), 2);
    // Swapping the sides turns the operator round as well: c.y < b.y becomes b.y > c.y, which
    // means the same.
    probe.Reverse();
    EXPECT_EQ(DumpExpressionTree(probe.Condition.get()), "(> b.y c.y)");
}

TEST(QueryModel, ResetKeepsLiveRequestAndRowLimitButNotTheOptions) {
    TQueryStatement statement(nullptr);
    statement.Parse("SELECT a FROM t TOP 5 ENCRYPTED WITH 'pw'");
    TDataQuery* q = statement.MainQuery();
    q->LiveRequested = true;
    // The limit is kept apart from the parsed TOP: after Reset the 7 is still there, while Top
    // goes from 5 back to -1, its value when no TOP is given.
    q->RowLimit = 7;
    q->Reset();
    EXPECT_TRUE(q->LiveRequested);
    EXPECT_EQ(q->RowLimit, 7);
    EXPECT_EQ(q->Top, -1);
    EXPECT_TRUE(q->Password.empty());
    EXPECT_FALSE(q->EncryptionGiven);
    EXPECT_EQ(q->ResultColumns.size(), 1u); // clause lists stay
}

TEST(QueryModel, SharedResultCursorIsFreedOnceWithItsSourceTable) {
    TDataSession session;
    TDataDirectory* directory = session.OpenDirectory("Memory", "Memory");
    {
        // The inner block destroys the statement and its cursors before the directory they were
        // made on is closed.
        TQueryStatement statement(directory);
        statement.Parse("SELECT * FROM MEMORY t");
        TDataQuery* q = statement.MainQuery();
        TSourceTable* source = q->SourceTables[0].get();
        source->Cursor = std::make_unique<TDataCursor>(directory);
        q->SetOwnedResultCursor(std::make_unique<TDataCursor>(directory));
        // The query already owns a result cursor at this point, so sharing has to replace it. From
        // here the source table is the only owner, and the end of the block would show a second
        // delete.
        q->ShareResultCursor(source->Cursor.get());
        EXPECT_TRUE(q->SharedResult);
        EXPECT_EQ(q->ResultCursor(), source->Cursor.get());
    }
    session.CloseDirectory(directory);
}

} // namespace
} // namespace vorn
