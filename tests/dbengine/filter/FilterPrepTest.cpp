/*
 * Checks how PrepareFilterTree rewrites a bound filter, without a table: filters are parsed and
 * bound against the test schema and evaluated on rows given as text. One group of tests looks at
 * the shape, constant types and flags of the prepared tree. Another evaluates the bound and the
 * prepared tree on the same rows and wants the same answer, since preparation may change the form
 * of a filter but not its result. The rest cover the input tree staying untouched and the helpers
 * for prefix patterns and numeric conversion.
 */
#include "dbengine/filter/FilterPrep.h"

#include "tests/dbengine/ExprTestSchema.h"

#include <gtest/gtest.h>

#include <memory>

namespace vorn {
namespace {

using namespace exprtest;

// Parses, binds, normalises and prepares in the order a filter needs, under language 0 and sort 0.
// The bound tree is freed on return, so the result has to stand on its own. The caller owns it and
// puts it in a TExpTreeHolder.
TExpToken* Prepared(const std::string& text, bool noPartial = false, bool caseInsensitive = false) {
    TExpTreeHolder bound(ParseAndBind(text));
    NormalizeTopComparison(bound.get());
    return PrepareFilterTree(bound.get(), nullptr, {}, noPartial, caseInsensitive, 0, 0);
}

// Tells whether the row is selected: a null result counts as not selected, just like false. The
// result token is released here, while the tree stays with the caller.
bool Passes(TExpToken* tree, const TRow& row) {
    TColumnCallback callback = [&row](TExprSource*, const uint8_t*, TExpToken* r) { FillColumn(row, r); };
    TExpToken* r = EvaluateExpression(tree, nullptr, nullptr, 0, 0, callback);
    bool pass = !r->IsNull && r->Data[0] != 0;
    ReleaseExpToken(r);
    return pass;
}

struct TShapeCase {
    const char* Text;
    bool NoPartial;
    bool CaseInsensitive;
    // In the dumps, =# and <># stand for text comparisons (ekTextCompare), s7 is a small integer
    // constant and 5f a float one.
    const char* Dump; // of the prepared tree
    uint8_t RootKind;
    // Counts characters, not bytes: the prefix 'M\xC3\xBC' is three bytes long and has the length
    // 2. It is 0 where the whole text is compared.
    int32_t Partial; // root's PartialLength
    bool RootCase;   // root's CaseInsensitive
};

// NoPartial keeps the star of = as an ordinary character, but LIKE 'Sm%' still becomes a prefix
// comparison, and CaseInsensitive leaves LIKE alone too. A lone star becomes the empty text with
// length 0. UPPER on both sides makes the root case-insensitive; LOWER against UPPER does not.
TEST(FilterPrepTest, PreparedShapes) {
    const TShapeCase cases[] = {
        {"Name = 'Sm*'", false, false, "(=# Name 'Sm')", ekTextCompare, 2, false},
        {"Name = 'Sm*'", true, false, "(=# Name 'Sm*')", ekTextCompare, 0, false},
        {"Name = 'smith'", false, true, "(=# Name 'smith')", ekTextCompare, 0, true},
        {"Name = '*'", false, true, "(=# Name '')", ekTextCompare, 0, true},
        {"Name = 'M\xC3\xBC**'", false, false, "(=# Name 'M\xC3\xBC')", ekTextCompare, 2, false},
        {"Name = 'a*b'", false, false, "(= Name 'a*b')", ekBinary, 0, false},
        {"Name <> 'Sm*'", false, false, "(<># Name 'Sm')", ekTextCompare, 2, false},
        {"Name LIKE 'Sm%'", false, false, "(=# Name 'Sm')", ekTextCompare, 2, false},
        {"Name NOT LIKE 'Sm%'", false, false, "(<># Name 'Sm')", ekTextCompare, 2, false},
        {"Name LIKE 'S_m%'", false, false, "(LIKE Name 'S_m%')", ekPredicate, 0, false},
        {"Name LIKE '%ith'", false, false, "(LIKE Name '%ith')", ekPredicate, 0, false},
        {"Name LIKE 'Sm%'", true, true, "(=# Name 'Sm')", ekTextCompare, 2, false},
        {"UPPER(Name) = UPPER('smith')", false, false, "(= (UPPER Name) 'SMITH')", ekBinary, 0, true},
        {"LOWER(Name) = UPPER('smith')", false, false, "(= (LOWER Name) 'SMITH')", ekBinary, 0, false},
        {"UPPER(Name) LIKE UPPER('sm%')", false, false, "(=# (UPPER Name) 'SM')", ekTextCompare, 2, true},
        {"UPPER(Name) IN (UPPER('a'), UPPER('b'))", false, false, "(IN (UPPER Name) 'A' 'B')", ekPredicate, 0,
         true},
        {"5 < Price", false, false, "(> Price 5f)", ekBinary, 0, false},
        {"Qty = Small", false, false, "(= Qty Small)", ekBinary, 0, false},
        {"Qty IN (1, 2.7)", false, false, "(IN Qty 1 2.7f)", ekPredicate, 0, false},
        {"Small = 100000", false, false, "(= Small 100000)", ekBinary, 0, false},
        {"Small = 7", false, false, "(= Small s7)", ekBinary, 0, false},
        {"Qty >= 2.5", false, false, "(>= Qty 2.5f)", ekBinary, 0, false},
        {"Qty >= 2.0", false, false, "(>= Qty 2)", ekBinary, 0, false},
        {"Qty BETWEEN 1 + 1 AND 9", false, false, "(BETWEEN Qty 2 9)", ekPredicate, 0, false},
        {"NOT (Qty = 1 + 2)", false, false, "(NOT (= Qty 3))", ekUnary, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TExpTreeHolder p(Prepared(c.Text, c.NoPartial, c.CaseInsensitive));
        EXPECT_EQ(DumpExpressionTree(p.get()), c.Dump);
        EXPECT_EQ(p->Kind, c.RootKind);
        EXPECT_EQ(p->PartialLength, c.Partial);
        EXPECT_EQ(p->CaseInsensitive, c.RootCase);
    }
}

// A constant takes the column's type when its value survives unchanged. 2.0 becomes an integer for
// Qty, while 2.5 stays a float; 100000 is too large for Small and -1 too small for the unsigned W,
// so both stay ftInteger, and 65535 just fits W.
TEST(FilterPrepTest, FoldedConstantsTakeTheColumnsTypeWhenExact) {
    struct {
        const char* Text;
        uint8_t RightType;
    } cases[] = {
        {"Amount > 10 + 5", ftBcd},    {"Small = 7", ftSmallInt}, {"Big = 7", ftLargeInt},
        {"Price = 7", ftFloat},        {"Qty >= 2.0", ftInteger}, {"Qty >= 2.5", ftFloat},
        {"Small = 100000", ftInteger}, {"W = -1", ftInteger},     {"W = 65535", ftWord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TExpTreeHolder p(Prepared(c.Text));
        // Stops before the null operand would be dereferenced below.
        ASSERT_TRUE(p->Right);
        EXPECT_EQ(p->Right->Kind, ekConstant);
        EXPECT_EQ(p->Right->DataType, c.RightType);
    }
    TExpTreeHolder amount(Prepared("Amount > 10 + 5"));
    EXPECT_EQ(amount->Right->Scale, 2);
    EXPECT_EQ(ValueText(amount->Right), "bcd:15");
}

// Preparation never changes which records pass (without the text options, which change it on
// purpose): the prepared tree and the bound tree agree on every row.
TEST(FilterPrepTest, PreparationKeepsTheResult) {
    const char* filters[] = {
        "Qty >= 2.5",
        "Qty > 2.5",
        "Qty < 2.5",
        "Qty = 2.5",
        "Qty <> 2.5",
        "Qty IN (1, 2.7)",
        "Qty NOT IN (1, 2.7)",
        "Qty BETWEEN 1.5 AND 3.5",
        "Small = 100000",
        "Small <> 100000",
        "Small < 100000",
        "Small > -100000",
        "W = -1",
        "W >= 65535.5",
        "Big > 1.5",
        "Amount >= 1.005",
        "Amount = 2",
        "Amount < 2.5",
        "OrderDate = CAST('2024-01-02 10:00:00' AS TIMESTAMP)",
        "OrderDate >= CAST('2024-01-02 10:00:00' AS TIMESTAMP)",
        "TS = CAST('2024-01-02' AS DATE)",
        "Price = 3",
        "F < 1 + 1",
        "Name = 'Sm'",
        "Name LIKE 'Sm%'",
        "Name NOT LIKE 'Sm%'",
        "UPPER(Name) LIKE UPPER('sm%')",
        "5 < Qty",
        "2.5 <= Qty",
        "Qty + 1 > 2.5",
        "NOT (Qty >= 2.5)",
        "Qty >= 2.5 OR Small = 100000",
    };
    std::vector<TRow> rows;
    const char* names[] = {"NULL", "", "Sm", "Smith", "sm", "S", "Sm%", "Zed"};
    // 100000 - 65536 = 34464, which read as a signed 16-bit number is -31072. With these values
    // among the rows, a constant 100000 wrongly cut to 16 bits would match a row and be noticed.
    const char* qtys[] = {"NULL", "1", "2", "3", "-2", "100000", "-31072", "34464", "65535"};
    const char* amounts[] = {"NULL", "1", "1.01", "2", "2.5", "2.49"};
    const char* dates[] = {"NULL", "2024-01-02", "2024-01-03"};
    for (size_t i = 0; i < 9; ++i) {
        TRow r;
        r["Name"] = names[i % 8];
        r["Qty"] = r["Big"] = qtys[i];
        // Rows 5, 7 and 8 hold 100000, 34464 and 65535, which a signed 16-bit column cannot store.
        r["Small"] = i == 5 || i == 7 || i == 8 ? "NULL" : qtys[i];
        r["W"] = i == 4 || i == 6 ? "NULL" : qtys[i];
        r["Amount"] = amounts[i % 6];
        r["OrderDate"] = dates[i % 3];
        // The midnight row can equal a plain date, while the 10:00 row shares that date but not
        // the time, so losing the time part in a conversion would change the result.
        r["TS"] = i % 3 == 1 ? "2024-01-02 00:00:00" : (i % 3 == 2 ? "2024-01-02 10:00:00" : "NULL");
        r["Price"] = r["F"] = i % 2 ? "3" : "0.5";
        rows.push_back(r);
    }
    for (const char* f : filters) {
        SCOPED_TRACE(f);
        TExpTreeHolder bound(ParseAndBind(f));
        TExpTreeHolder prepared(Prepared(f));
        for (const auto& row : rows)
            EXPECT_EQ(Passes(prepared.get(), row), Passes(bound.get(), row))
                << "Qty=" << row.at("Qty") << " Name=" << row.at("Name") << " Amount=" << row.at("Amount");
    }
}

// Callers go on using the bound tree, so folding 1 + 1 and cutting the star must happen in a copy.
// The last check makes sure that the copy's Parent links lead into the copy and not back to the
// input.
TEST(FilterPrepTest, InputTreeIsLeftAlone) {
    TExpTreeHolder bound(ParseAndBind("Name = 'Sm*' AND Qty IN (1 + 1, 3)"));
    std::string before = DumpExpressionTree(bound.get());
    TExpTreeHolder prepared(PrepareFilterTree(bound.get(), nullptr, {}, false, true, 0, 0));
    EXPECT_EQ(DumpExpressionTree(bound.get()), before);
    EXPECT_EQ(DumpExpressionTree(prepared.get()), "(AND (=# Name 'Sm') (IN Qty 2 3))");
    EXPECT_EQ(prepared->Left->Parent, prepared.get());
}

// A prefix pattern has at least one character, then one or more stars at the end and none before
// them. So "ab**" counts, while "*" and "a*b*" do not.
TEST(FilterPrepTest, PrefixPatterns) {
    struct {
        const char* Text;
        bool Prefix;
    } cases[] = {{"abc*", true},  {"ab**", true}, {"a*", true}, {"*abc", false}, {"a*b*", false},
                 {"a**b", false}, {"abc", false}, {"", false},  {"*", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsPrefixPattern(c.Text, '*'), c.Prefix) << c.Text;
}

// Unlike constant folding, this conversion narrows without complaint: 100000 keeps its low 16
// bits, 34464 when read as unsigned. A float loses its fraction towards zero, -2.7 giving -2, and
// a string source is refused with false.
TEST(FilterPrepTest, ConvertNumericValueKeepsLowBitsForStoredValues) {
    TExpTreeHolder small(NewExpToken());
    small->DataType = ftSmallInt;
    TExpTreeHolder src(NewExpToken());
    src->DataType = ftInteger;
    src->SetInt32(100000);
    uint8_t out[ConvertBufferSize + 1] = {};
    ASSERT_TRUE(ConvertNumericValue(src.get(), src->Data, small.get(), out));
    int16_t v;
    std::memcpy(&v, out, 2);
    EXPECT_EQ(static_cast<uint16_t>(v), 34464);
    src->DataType = ftFloat;
    src->SetFloat(-2.7);
    ASSERT_TRUE(ConvertNumericValue(src.get(), src->Data, small.get(), out));
    std::memcpy(&v, out, 2);
    EXPECT_EQ(v, -2);
    src->DataType = ftString;
    EXPECT_FALSE(ConvertNumericValue(src.get(), src->Data, small.get(), out));
}

} // namespace
} // namespace vorn
