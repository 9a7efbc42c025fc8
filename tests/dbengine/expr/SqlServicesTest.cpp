// The SQL services seen from the expression code: the refusing default, and a registered
// implementation reached by the parser, the binder and the evaluator.

#include "dbengine/expr/SqlServices.h"
#include "tests/dbengine/ExprTestSchema.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vorn {
namespace {

using namespace exprtest;

// Runs one expression through the parser, the binder and the evaluator with a fake SQL
// implementation behind them, after checking what the default does when no fake is registered. The
// parser hands sub-selects and ? parameters to the fake, the binder gets the sub-select's column
// type from it, and the evaluator leaves the counting of matches to it. The nodes hold plain
// pointers to queries the fake owns, so the tree has to be gone before the fake is. Registration
// outlives a test's scope and is undone at its end.
constexpr uint8_t AllOptions() {
    return poAllowAggregates | poAllowAllColumns | poAllowPredicates | poAllowParams | poAllowSubSelects;
}

struct TFakeQuery : TSubQuery {
    std::vector<int32_t> Values;
};

struct TFakeStatement : TExprOwner {
    std::vector<TExpToken*> Parameters;
};

struct TFakeSource : TExprSource {
    int32_t LastAutoIncValue() override { return 42; }
};

class TFakeServices : public TSqlServices {
public:
    std::vector<std::unique_ptr<TFakeQuery>> Queries; // the statement would own them
    TFakeSource Source;
    std::string OpenedTable;

    // Takes "SELECT <numbers...>" up to the closing parenthesis.
    TSubQuery* ParseSubSelect(TExprOwner*, TExpressionParser& parser) override {
        // Held by unique_ptr, a query keeps its address when the vector grows, so the pointer
        // returned for the first sub-select survives the second.
        Queries.push_back(std::make_unique<TFakeQuery>());
        // Stops on the first token that is no integer, here the closing parenthesis, and leaves it
        // current for the calling parser.
        while (parser.NextToken() == tkInteger)
            Queries.back()->Values.push_back(std::stoi(parser.GetTokenText()));
        return Queries.back().get();
    }
    void AddParameter(TExprOwner* owner, TExpToken* node) override {
        // The owner is the statement the parser was built with; for another owner, or null, the
        // cast gives null and the parameter is dropped.
        if (auto* st = dynamic_cast<TFakeStatement*>(owner)) st->Parameters.push_back(node);
    }
    int32_t SubSelectFieldCount(TSubQuery*) override { return 1; }
    bool BindSubSelectColumn(TSubQuery*, TExpToken* node) override {
        node->DataType = ftInteger;
        node->DataSize = 4;
        return true;
    }
    TExprSource* OpenSourceTable(TExprOwner*, std::string_view tableName) override {
        OpenedTable = tableName;
        return &Source;
    }
    int64_t CountSubSelectMatches(TSubQuery* query, TExpToken* condition) override {
        int64_t n = 0;
        // Left is the operand before IN. Qty 2 against 1 2 3 counts 1, so IN holds; Qty 7 against
        // 7 counts 1, so NOT IN fails.
        for (int32_t v : static_cast<TFakeQuery*>(query)->Values)
            n += condition->Left->Int32Value() == v;
        return n;
    }
};

TEST(SqlServicesTest, DefaultRefusesLikeAFilter) {
    EXPECT_EQ(GetSqlServices().OpenSourceTable(nullptr, "t"), nullptr);
    EXPECT_EQ(GetSqlServices().SubSelectFieldCount(nullptr), 0);
    TExpressionParser parser;
    try {
        // ParseText is expected to throw, so the freeing runs only if a tree comes back after all.
        FreeExpressionTree(*std::make_unique<TExpToken*>(parser.ParseText("x IN (SELECT 1)", AllOptions())));
        FAIL();
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ContextDetail, "Sub-select queries are not allowed in filter expression");
    }
}

TEST(SqlServicesTest, RegisteredServicesServeParserBinderAndEvaluator) {
    TFakeServices services;
    RegisterSqlServices(&services);
    TFakeStatement statement;
    {
        TExpressionParser parser(&statement);
        parser.ErrorCode = CELLAR_SQLPARSE;
        parser.ContextName = "SQL statement";
        TExpTreeHolder tree(parser.ParseText("Qty IN (SELECT 1 2 3) AND Qty NOT IN (SELECT 7) AND "
                                             "LASTAUTOINC('orders') = 42 AND Small = ?",
                                             AllOptions()));
        ASSERT_EQ(statement.Parameters.size(), 1u);
        EXPECT_TRUE(statement.Parameters[0]->IsParam);
        BindExpression(CELLAR_SQLPARSE, "", "", false, true, TColumnLookup(Lookup), &statement, nullptr,
                       tree.get(), "SQL statement");
        EXPECT_EQ(services.OpenedTable, "orders");
        // Filled after binding and before the first evaluation, which compares Small with it.
        statement.Parameters[0]->DataType = ftInteger; // the statement fills its parameter
        statement.Parameters[0]->SetDataSize(4);
        statement.Parameters[0]->SetInt32(5);
        EXPECT_EQ(services.Queries.size(), 2u);
        for (const char* qty : {"2", "3"}) {
            TColumnCallback callback = [qty](TExprSource*, const uint8_t*, TExpToken* r) {
                FillColumn({{"Qty", qty}, {"Small", "5"}}, r);
            };
            // One bound tree serves several evaluations; each result is released by the caller.
            TExpToken* result = EvaluateExpression(tree.get(), nullptr, nullptr, 0, 0, callback);
            EXPECT_EQ(ValueText(result), "TRUE") << qty;
            ReleaseExpToken(result);
        }
        TColumnCallback callback = [](TExprSource*, const uint8_t*, TExpToken* r) {
            FillColumn({{"Qty", "7"}, {"Small", "5"}}, r);
        };
        TExpToken* result = EvaluateExpression(tree.get(), nullptr, nullptr, 0, 0, callback);
        EXPECT_EQ(ValueText(result), "FALSE");
        ReleaseExpToken(result);
    }
    // The fake is a local, so a pointer left registered would dangle in later tests.
    RegisterSqlServices(nullptr);
}

} // namespace
} // namespace vorn
