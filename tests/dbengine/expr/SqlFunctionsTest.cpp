// The SQL function table walked row by row: every function code once, and each row read back by
// the parser, reached by the binder and carried by the legacy serialised layout as it says.

#include "dbengine/expr/SqlFunctions.h"

#include "dbengine/expr/ExprSerial.h"
#include "platform/text/Charset.h"
#include "tests/dbengine/ExprTestSchema.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vorn {
namespace {

using namespace exprtest;

// Every function code the node kinds know.
const uint8_t FunctionCodes[] = {
    fcSum,
    fcRunSum,
    fcCount,
    fcMin,
    fcMax,
    fcAvg,
    fcUpper,
    fcLower,
    fcSubstring,
    fcReplace,
    fcPos,
    fcOccurs,
    fcTrimLeading,
    fcTrimTrailing,
    fcTrimBoth,
    fcLength,
    fcCast,
    fcExtractYear,
    fcExtractMonth,
    fcExtractWeek,
    fcExtractDay,
    fcExtractDayOfWeek,
    fcExtractDayOfYear,
    fcExtractHour,
    fcExtractMinute,
    fcExtractSecond,
    fcIf,
    fcCoalesce,
    fcIfNull,
    fcAbs,
    fcRound,
    fcTextSearch,
    fcTextOccurs,
    fcLastAutoInc,
    fcIdentCurrent,
};

std::string Lower(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// A call written as the row describes it, the name in lower case. Short: optional arguments left
// out and the shortest data type; full: every optional argument, a list of three, a data type with
// two arguments, and a comma wherever one may stand for a keyword.
std::string CallText(const TSqlFunction& f, bool full) {
    std::string text = Lower(f.Name) + "(";
    if (f.Selector) text += std::string(f.Selector) + " ";
    for (const TSqlArgSlot& slot : f.Slots) {
        if (slot.Form == TSqlArgForm::None) break;
        if (slot.Lead && slot.LeadAfter == 0 && !full) continue;
        if (slot.Lead) text += slot.CommaLeads && full ? ", " : std::string(" ") + slot.Lead + " ";
        if (slot.Form == TSqlArgForm::DataType)
            text += full ? "DECIMAL(10, 2)" : "INTEGER";
        else
            text += "Qty";
        if (slot.Repeats && full) text += ", Qty, Qty";
    }
    return text + ")";
}

TEST(SqlFunctionsTest, EveryFunctionCodeHasExactlyOneRow) {
    std::set<uint8_t> codes(std::begin(FunctionCodes), std::end(FunctionCodes));
    ASSERT_EQ(codes.size(), std::size(FunctionCodes));
    std::set<uint8_t> seen;
    for (const TSqlFunction& f : SqlFunctions()) {
        EXPECT_TRUE(codes.count(f.Code)) << f.Label << " has a code the node kinds do not know";
        EXPECT_TRUE(seen.insert(f.Code).second) << f.Label << " appears twice";
        EXPECT_EQ(SqlFunctionOfCode(f.Code), &f) << f.Label;
    }
    EXPECT_EQ(seen, codes);
    // Operator and predicate codes, and unused ones, are no function.
    for (int code = 0; code < 256; ++code) {
        if (!codes.count(static_cast<uint8_t>(code))) {
            EXPECT_EQ(SqlFunctionOfCode(static_cast<uint8_t>(code)), nullptr) << code;
        }
    }
}

TEST(SqlFunctionsTest, RowsAreConsistent) {
    std::set<std::string> labels;
    const auto rows = SqlFunctions();
    for (size_t i = 0; i < rows.size(); ++i) {
        const TSqlFunction& f = rows[i];
        SCOPED_TRACE(f.Label);
        EXPECT_TRUE(labels.insert(f.Label).second);
        EXPECT_NE(f.Bind, nullptr);
        EXPECT_NE(f.Eval, nullptr);
        EXPECT_GE(f.MinArguments, 1);
        EXPECT_LE(f.MinArguments, f.MaxArguments);
        EXPECT_NE(f.Slots[0].Form, TSqlArgForm::None);
        EXPECT_EQ(AsciiUpperCase(f.Name), f.Name); // looked up by the upper-case form of a name
        EXPECT_EQ(SqlFunctionNamed(Lower(f.Name))->Name, std::string(f.Name));
        EXPECT_EQ(AggregateCode(f.Name), f.Aggregate ? f.Code : 0);
        // Rows of one name stand together and are told apart by their selectors.
        const TSqlFunction& first = *SqlFunctionNamed(f.Name);
        size_t firstIndex = static_cast<size_t>(&first - rows.data());
        for (size_t j = firstIndex; j < i; ++j)
            EXPECT_STREQ(rows[j].Name, f.Name);
        if (&first != &f) {
            ASSERT_NE(f.Selector, nullptr);
            ASSERT_NE(first.Selector, nullptr);
        }
    }
    EXPECT_EQ(SqlFunctionNamed("SUMX"), nullptr);
    EXPECT_EQ(SqlFunctionNamed(""), nullptr);
}

TEST(SqlFunctionsTest, ParserReadsEveryRowWithItsArgumentCounts) {
    for (const TSqlFunction& f : SqlFunctions()) {
        for (bool full : {false, true}) {
            const std::string text = CallText(f, full);
            SCOPED_TRACE(text);
            TExpressionParser parser;
            TExpTreeHolder tree(parser.ParseText(text, poAllowAggregates | poAllowPredicates));
            ASSERT_EQ(tree->Kind, ekFunction);
            EXPECT_EQ(tree->Code, f.Code);
            EXPECT_EQ(DumpExpressionTree(tree.get()).rfind(std::string("(") + f.Label, 0), 0u);
            if (!full)
                EXPECT_EQ(tree->ArgumentCount(), f.MinArguments);
            else if (f.MaxArguments == AnyArgumentCount)
                EXPECT_EQ(tree->ArgumentCount(), 3);
            else
                EXPECT_EQ(tree->ArgumentCount(), f.MaxArguments);
        }
    }
}

// Nodes reachable through Left, Right and Third below node.
int LinkedNodes(const TExpToken* node) {
    int count = 0;
    for (const TExpToken* child : {node->Left, node->Right, node->Third})
        if (child) count += 1 + LinkedNodes(child);
    return count;
}

TEST(SqlFunctionsTest, LegacyLayoutCarriesEveryArgument) {
    for (const TSqlFunction& f : SqlFunctions()) {
        const std::string text = CallText(f, true);
        SCOPED_TRACE(text);
        TExpressionParser parser;
        TExpTreeHolder tree(parser.ParseText(text, poAllowAggregates | poAllowPredicates));
        const int arguments = tree->ArgumentCount();
        ConvertToLegacyTree(tree.get());
        if (f.Legacy == TSqlLegacyLayout::Kept) {
            EXPECT_EQ(tree->ArgumentCount(), arguments);
            EXPECT_EQ(LinkedNodes(tree.get()), 0);
        } else {
            EXPECT_EQ(tree->ArgumentCount(), 0);
            EXPECT_EQ(LinkedNodes(tree.get()), arguments);
        }
    }
}

TEST(SqlFunctionsTest, BinderReachesEveryRowsEntry) {
    // A call without its arguments (as a malformed serialised tree brings it) reaches the row's
    // own checks; a code of no function is refused by name.
    for (const TSqlFunction& f : SqlFunctions()) {
        TExpTreeHolder call(NewExpToken());
        call->Kind = ekFunction;
        call->Code = f.Code;
        call->Text = f.Name;
        try {
            BindExpression(CELLAR_INVALIDFILTER, "", "orders", true, true, TColumnLookup(Lookup), nullptr,
                           nullptr, call.get(), "filter expression");
            ADD_FAILURE() << f.Label << " bound without arguments";
        } catch (const ECellarEngineError& e) {
            EXPECT_EQ(e.ContextDetail.find("Unknown function"), std::string::npos) << f.Label;
        }
    }
    TExpTreeHolder unknown(NewExpToken());
    unknown->Kind = ekFunction;
    unknown->Code = pcLike;
    unknown->Text = "Like";
    try {
        BindExpression(CELLAR_INVALIDFILTER, "", "orders", true, true, TColumnLookup(Lookup), nullptr,
                       nullptr, unknown.get(), "filter expression");
        ADD_FAILURE() << "a predicate code bound as a function";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ContextDetail, "Unknown function 'Like' in filter expression");
    }
}

} // namespace
} // namespace vorn
