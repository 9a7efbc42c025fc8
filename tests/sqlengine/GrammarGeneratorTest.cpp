// Random valid statements of every kind all parse; with one token changed, removed or added each
// still parses or fails with the SQL error, and every node comes back to the pool.

#include "SqlGrammarGenerator.h"
#include "SqlTestSupport.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using sqltest::ParseOutcome;
using sqltest::TSqlGenerator;

TEST(GrammarGenerator, ValidStatementsOfEveryKindParse) {
    TSqlGenerator generator(20261214);
    for (int round = 0; round < 300; ++round) {
        for (int kind = 1; kind <= 12; ++kind) {
            const std::string sql = TSqlGenerator::Text(generator.Statement(kind));
            SCOPED_TRACE(sql);
            const std::string outcome = ParseOutcome(sql);
            // rfind with start 0 tests for a prefix. The outcome must begin with "#0 " and the
            // name of the kind asked for, so a statement that parses as some other kind fails here
            // too.
            ASSERT_EQ(outcome.rfind("#0 " + StatementKindName(static_cast<uint8_t>(kind)), 0), 0u) << outcome;
        }
    }
}

TEST(GrammarGenerator, OneTokenChangedParsesOrFailsWithTheSqlError) {
    TSqlGenerator generator(4711);
    for (int round = 0; round < 300; ++round) {
        for (int kind = 1; kind <= 12; ++kind) {
            TSqlGenerator::TTokens tokens = generator.Statement(kind);
            const size_t at = static_cast<size_t>(generator.Number(0, static_cast<int>(tokens.size()) - 1));
            switch (generator.Number(0, 2)) {
            case 0:
                tokens[at] = generator.AnyToken();
                break;
            case 1:
                tokens.erase(tokens.begin() + static_cast<long>(at));
                break;
            default:
                // The new token goes in front of the one at this index, so the last token stays
                // last.
                tokens.insert(tokens.begin() + static_cast<long>(at), generator.AnyToken());
                break;
            }
            const std::string sql = TSqlGenerator::Text(tokens);
            SCOPED_TRACE(sql);
            // The pool is set up before each parse, so the count checked below belongs to this one
            // statement. A node kept back by a failed parse would leave it short of 250.
            sqltest::FillNodePool(250);
            const std::string outcome = ParseOutcome(sql);
            if (outcome.rfind("ERROR", 0) == 0) {
                // A refusal is fine, but only with code 11949; another engine error fails the
                // test.
                EXPECT_EQ(outcome.rfind("ERROR 11949: ", 0), 0u) << outcome;
            }
            EXPECT_EQ(ParkedExpTokenCount(), 250);
        }
    }
}

} // namespace
} // namespace vorn
