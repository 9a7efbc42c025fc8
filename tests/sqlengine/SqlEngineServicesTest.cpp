// The statement's life and the services the expression parser calls: sub-selects and parameters
// for a statement, the refusing defaults for anything else, the nesting bound, and hostile sizes.

#include "SqlTestSupport.h"

#include "dbengine/expr/ExprParser.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vorn {
namespace {

using sqltest::ParseOutcome;

TEST(SqlEngineServices, ParametersAreListedInTheOrderTheParserMetThem) {
    TQueryStatement statement(nullptr);
    statement.Parse("UPDATE t SET a = ?, b = ? + 1 WHERE c = ? AND d IN (SELECT e FROM u WHERE f = ?)");
    ASSERT_EQ(statement.Parameters().size(), 4u);
    const TDataQuery* main = statement.MainQuery();
    EXPECT_EQ(statement.Parameters()[0], main->UpdateValues[0]->Tree.get());
    EXPECT_EQ(statement.Parameters()[1], main->UpdateValues[1]->Tree->Left);
    EXPECT_EQ(statement.Parameters()[2], main->WhereTree->Left->Right);
    EXPECT_EQ(statement.Parameters()[3], statement.Queries()[1]->WhereTree->Right);
}

TEST(SqlEngineServices, SubSelectNodeRefersToItsQuery) {
    TQueryStatement statement(nullptr);
    statement.Parse("SELECT a FROM t WHERE a NOT IN (SELECT b FROM u) OR a IN (SELECT c FROM v)");
    ASSERT_EQ(statement.Queries().size(), 3u);
    const TExpToken* where = statement.MainQuery()->WhereTree.get();
    EXPECT_EQ(where->Left->GetArgument(1)->Query, statement.Queries()[1].get());
    EXPECT_EQ(where->Right->GetArgument(1)->Query, statement.Queries()[2].get());
    EXPECT_TRUE(statement.Queries()[1]->SubSelect);
    EXPECT_TRUE(statement.Queries()[1]->LiveRequested);
}

// A table filter is no statement: it still refuses sub-selects and ignores parameters, also once
// the SQL engine's services are registered.
TEST(SqlEngineServices, OtherOwnersGetTheRefusingDefaults) {
    TQueryStatement registersServices(nullptr);
    TExprOwner filterOwner;
    TExpressionParser parser(&filterOwner);
    try {
        TExpToken* tree = parser.ParseText("x IN (SELECT a FROM t)", poAllowPredicates | poAllowSubSelects);
        FreeExpressionTree(tree);
        FAIL() << "a filter parsed a sub-select";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ContextDetail, "Sub-select queries are not allowed in filter expression");
    }
}

TEST(SqlEngineServices, ContextOfTheOuterClauseComesBackAfterASubSelect) {
    EXPECT_EQ(ParseOutcome("SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE b = 1 x"),
              "ERROR 11949: Expected right parentheses for IN operator, instead found 'x' in WHERE clause");
}

TEST(SqlEngineServices, StatementOnADirectoryNamesBareTablesAfterIt) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vorn_sql_directory";
    std::filesystem::create_directories(folder);
    TDataSession session;
    TDataDirectory* directory = session.OpenDirectory("db", folder.string());
    {
        TQueryStatement statement(directory);
        statement.Parse("SELECT a FROM t, other\\u, MEMORY m");
        const auto& tables = statement.MainQuery()->SourceTables;
        EXPECT_EQ(tables[0]->Database + "/", directory->Path());
        EXPECT_EQ(tables[1]->Database, "other");
        EXPECT_EQ(tables[2]->Database, "Memory");
        statement.SetRowLimit(10);
        EXPECT_EQ(statement.MainQuery()->RowLimit, 10);
    }
    session.CloseDirectory(directory);
    std::filesystem::remove_all(folder);
}

// A remote statement is the server's: without a connection there is none.
TEST(SqlEngineServices, RemoteStatementNeedsAConnection) {
    TDataSession session;
    session.SetRemote(true);
    TDataDirectory directory(&session, &session, "db", "");
    try {
        TQueryStatement statement(&directory);
        FAIL() << "a remote statement was made";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_REMOTENOLOGIN);
    }
}

// Hostile sizes: a long UNION chain is read in a loop, deep IN (SELECT ...) nesting is refused at
// the parser's nesting limit; neither may exhaust the stack.
TEST(SqlEngineServices, HostileSizesGiveAResultOrTheSqlError) {
    std::string unions = "SELECT a FROM t";
    for (int i = 1; i < 100000; ++i)
        unions += " UNION SELECT a FROM t";
    {
        TQueryStatement statement(nullptr);
        statement.Parse(unions);
        EXPECT_EQ(statement.Queries().size(), 100000u);
        EXPECT_EQ(statement.Queries().back()->PreviousPart, statement.Queries()[99998].get());
    }

    std::string nested;
    for (int i = 0; i < 10000; ++i)
        nested += "SELECT a FROM t WHERE a IN (";
    nested += "SELECT a FROM t" + std::string(10000, ')');
    EXPECT_EQ(ParseOutcome(nested), "ERROR 11949: Expression nesting exceeds 128 levels in WHERE clause");

    std::string allowed;
    for (int i = 0; i < MaxParseNesting; ++i)
        allowed += "SELECT a FROM t WHERE a IN (";
    allowed += "SELECT a FROM t" + std::string(MaxParseNesting, ')');
    EXPECT_EQ(ParseOutcome(allowed).rfind("#0 SELECT", 0), 0u);

    // Names beyond 255 bytes are cut, never handed whole to the path helpers (which refuse them).
    const std::string longName(300, 'q');
    EXPECT_EQ(ParseOutcome("SELECT " + longName + ".b FROM " + longName + ", 'd\\" + longName + "'")
                  .rfind("#0 SELECT", 0),
              0u);
    EXPECT_EQ(
        ParseOutcome("UPDATE t SET a = 1 FROM " + longName).rfind("ERROR 11949: The first source table", 0),
        0u);

    // A sub-select's condition is bounded like the statement's own.
    std::string deep = "SELECT a FROM t WHERE a IN (SELECT a FROM t WHERE a = 1";
    for (int i = 0; i < 1000; ++i)
        deep += " AND a = 1";
    EXPECT_EQ(ParseOutcome(deep + ")"), "ERROR 11949: Expression nesting exceeds 400 levels in WHERE clause");
}

} // namespace
} // namespace vorn
