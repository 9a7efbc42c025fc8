// Expression nodes, their pool and freeing trees of any depth.

#include "dbengine/expr/ExprTokens.h"
#include "dbengine/expr/ExprParser.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn {
namespace {

// The caller owns the returned tree. Nodes come from a shared pool, so a tree that is not freed
// also keeps its nodes out of that pool.
TExpToken* Parse(const char* text) {
    TExpressionParser parser;
    return parser.ParseText(text, poAllowPredicates);
}

TEST(ExprTokensTest, PoolParksAtMost256Nodes) {
    // The pool outlives a single test, so it is emptied first to make the count below exact: of
    // 300 released nodes 256 are parked and 44 are not.
    ClearExpTokenPool();
    std::vector<TExpToken*> nodes;
    for (int i = 0; i < 300; ++i)
        nodes.push_back(NewExpToken());
    // The loop variable is a reference because ReleaseExpToken sets the caller's pointer to null,
    // here the vector's element.
    for (TExpToken*& n : nodes) {
        ReleaseExpToken(n);
        EXPECT_EQ(n, nullptr);
    }
    EXPECT_EQ(ParkedExpTokenCount(), 256);
    TExpToken* none = nullptr;
    ReleaseExpToken(none);
    EXPECT_EQ(ParkedExpTokenCount(), 256);

    // A reused node comes back cleared.
    TExpToken* n = NewExpToken();
    n->Text = "x";
    // 1000 bytes do not fit the default capacity of 256, so the checks below also show that a node
    // with a grown buffer comes back at its default size.
    n->SetDataSize(1000);
    n->Data[0] = 7;
    n->OptCount = 5;
    ReleaseExpToken(n);
    n = NewExpToken();
    EXPECT_TRUE(n->Text.empty());
    EXPECT_EQ(n->Capacity, 256);
    EXPECT_EQ(n->Data[0], 0);
    EXPECT_EQ(n->DataSize, 0);
    // The cleared value of OptCount is -1, not 0.
    EXPECT_EQ(n->OptCount, -1);
    ReleaseExpToken(n);
}

TEST(ExprTokensTest, CapacityAndArguments) {
    TExpToken* n = NewExpToken();
    // Capacity is rounded up, here from 300 to 512. A smaller non-zero request leaves it alone;
    // only the request for 0 drops the buffer.
    n->SetCapacity(300);
    EXPECT_EQ(n->Capacity, 512);
    n->SetCapacity(100);
    EXPECT_EQ(n->Capacity, 512);
    EXPECT_EQ(n->Data[511], 0);
    n->SetCapacity(0);
    EXPECT_EQ(n->Capacity, 0);
    EXPECT_EQ(n->Data, nullptr);

    EXPECT_EQ(n->GetArgument(0), nullptr);
    TExpToken* a = NewExpToken();
    // Setting index 2 in an empty list fills slots 0 and 1 with null, giving a count of 3. Reading
    // past the end also yields null.
    n->SetArgument(2, a);
    EXPECT_EQ(n->ArgumentCount(), 3);
    EXPECT_EQ(n->GetArgument(0), nullptr);
    EXPECT_EQ(n->GetArgument(1), nullptr);
    EXPECT_EQ(n->GetArgument(2), a);
    EXPECT_EQ(n->GetArgument(3), nullptr);
    // The node owns its arguments, so this frees a as well and has to cope with the two null
    // slots.
    FreeExpressionTree(n);
    EXPECT_EQ(n, nullptr);
}

TEST(ExprTokensTest, CopyIsDeepWithItsOwnParentLinks) {
    TExpToken* tree = Parse("a = 1 AND SUBSTRING(b FROM 2) = 'x'");
    tree->Left->Parent = tree; // as binding would link it
    TExpToken* sub = tree->Left;
    // The source has a parent, but the copy is a root of its own and must not point back into the
    // old tree. Links below it lead to copied nodes.
    TExpToken* copy = CopyExpressionTree(sub);
    EXPECT_EQ(copy->Parent, nullptr);
    EXPECT_NE(copy->Left, sub->Left);
    EXPECT_EQ(copy->Left->Parent, copy);
    EXPECT_EQ(copy->Right->Parent, copy);
    EXPECT_TRUE(SameExpressionTree(copy, sub));
    FreeExpressionTree(copy);

    TExpToken* whole = CopyExpressionTree(tree);
    EXPECT_TRUE(SameExpressionTree(whole, tree));
    TExpToken* fn = whole->Right->Left;
    // Parent links are set for entries of the argument list too, not just for Left and Right.
    EXPECT_EQ(fn->Arguments[0]->Parent, fn);
    EXPECT_NE(fn->Arguments[0], tree->Right->Left->Arguments[0]);
    FreeExpressionTree(whole);
    FreeExpressionTree(tree);
}

TEST(ExprTokensTest, SameExpressionTree) {
    EXPECT_TRUE(SameExpressionTree(nullptr, nullptr));
    TExpToken* a = Parse("x = 1");
    TExpToken* b = Parse("X = 1");
    TExpToken* c = Parse("x = 2");
    TExpToken* f2 = Parse("COALESCE(x, 1) = 1");
    TExpToken* f3 = Parse("COALESCE(x, 1, 2) = 1");
    EXPECT_FALSE(SameExpressionTree(a, nullptr));
    EXPECT_TRUE(SameExpressionTree(a, b));  // names compare without case
    EXPECT_FALSE(SameExpressionTree(a, c)); // constants differ in value only
    // The two calls share their first two arguments, so the extra third one has to make them
    // differ.
    EXPECT_FALSE(SameExpressionTree(f2, f3));
    for (TExpToken* t : {a, b, c, f2, f3})
        FreeExpressionTree(t);
}

TEST(ExprTokensTest, TreeQueries) {
    TExpToken* t = Parse("NOT (1 = 2 OR UPPER(Name) = 'A') AND TEXTSEARCH('x' IN Notes)");
    EXPECT_TRUE(ContainsColumnRef(t));
    EXPECT_EQ(FirstColumnRef(t)->ColumnName, "Name");
    EXPECT_FALSE(ContainsAggregate(t));
    EXPECT_TRUE(IsAndNode(t));
    EXPECT_TRUE(IsOrNode(t->Left)); // NOT answers for its operand
    // The path runs from the AND through NOT and OR to the second comparison, whose Left is the
    // UPPER call.
    EXPECT_TRUE(IsCaseFunctionOfColumn(t->Left->Left->Right->Left));
    EXPECT_TRUE(IsUpperFunction(t->Left->Left->Right->Left));
    EXPECT_TRUE(IsTextSearchFunction(t->Right));
    TExpToken* orNode = t->Left->Left;
    // IsUnderNot gets only the node and can reach the NOT above it only through Parent, so the
    // link is set by hand.
    orNode->Parent = t->Left;
    EXPECT_TRUE(IsUnderNot(orNode));
    EXPECT_FALSE(IsUnderNot(nullptr));
    FreeExpressionTree(t);

    TExpToken* constant = Parse("1 = 2");
    EXPECT_FALSE(ContainsColumnRef(constant));
    EXPECT_EQ(FirstColumnRef(constant), nullptr);
    FreeExpressionTree(constant);
}

TEST(ExprTokensTest, SwapComparisonMirrors) {
    TExpToken* t = Parse("a >= 5");
    // Operands and operator change together to keep the meaning: a >= 5 becomes 5 <= a, while =
    // stays as it is.
    SwapComparison(t);
    EXPECT_EQ(DumpExpressionTree(t), "(<= 5 a)");
    FreeExpressionTree(t);
    t = Parse("a = 5");
    SwapComparison(t);
    EXPECT_EQ(DumpExpressionTree(t), "(= 5 a)");
    FreeExpressionTree(t);
    t = Parse("a < 5");
    SwapComparison(t);
    EXPECT_EQ(DumpExpressionTree(t), "(> 5 a)");
    FreeExpressionTree(t);
}

TEST(ExprTokensTest, ExchangeNodesAndAddConjunct) {
    TExpToken* t = Parse("(a = 1) AND (b = 2)");
    TExpToken* x = t->Left->Left;
    TExpToken* y = t->Right->Right;
    // ExchangeNodes is given no root, so it needs the Parent links to find the places to swap.
    // Here x is the column a and y the constant 2.
    x->Parent = t->Left;
    y->Parent = t->Right;
    ExchangeNodes(x, y);
    EXPECT_EQ(DumpExpressionTree(t), "(AND (= 2 1) (= b a))");
    EXPECT_EQ(x->Parent, t->Right);
    EXPECT_EQ(y->Parent, t->Left);
    FreeExpressionTree(t);

    TExpToken* root = nullptr;
    TExpToken* first = Parse("a = 1");
    // With a null root the condition itself becomes the root. The next call joins both under a new
    // AND, which then owns them, so freeing root is enough.
    AddConjunct(root, first);
    EXPECT_EQ(root, first);
    AddConjunct(root, Parse("b = 2"));
    EXPECT_EQ(DumpExpressionTree(root), "(AND (= a 1) (= b 2))");
    EXPECT_EQ(root->DataType, ftBoolean);
    FreeExpressionTree(root);
}

TEST(ExprTokensTest, FreeHandlesVeryDeepTrees) {
    TExpToken* root = nullptr;
    for (int i = 0; i < 200000; ++i) {
        TExpToken* n = NewExpToken();
        n->Kind = ekUnary;
        n->Code = ocNot;
        // The chain grows upwards: each new NOT takes the previous root as its operand, and the
        // innermost one has none.
        n->Left = root;
        root = n;
    }
    // The depth count gives up just past its limit, so 1001 means deeper than 1000, not the real
    // depth of 200000.
    EXPECT_EQ(ExpressionTreeDepth(root, 1000), 1001);
    // Freeing with one nested call per level would need 200000 stack frames here.
    FreeExpressionTree(root);
    EXPECT_EQ(root, nullptr);
}

} // namespace
} // namespace vorn
