// Binding expressions: column resolution, typing and the binder's messages.

#include "tests/dbengine/ExprTestSchema.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using namespace exprtest;

// Binds a text and returns the tree as prefix text, operator first, as in "(= Active TRUE)". The
// dump is taken into a string before the tree is freed, so callers own nothing. If ParseAndBind
// throws, no tree has been handed over and the exception passes through to the test.
std::string Bound(const std::string& text) {
    TExpToken* t = ParseAndBind(text);
    std::string dump = DumpExpressionTree(t);
    FreeExpressionTree(t);
    return dump;
}

// A quoted text becomes a column when it names one and stays a constant otherwise, and this holds
// for double and single quotes alike. A comparison needs care when both sides name columns,
// because then only the left one stays a column.
TEST(ExprBindingTest, QuotedTextsNameColumnsOrStayConstants) {
    TExpToken* t = ParseAndBind("\"Name\" = 'Smith'");
    EXPECT_EQ(t->Left->Kind, ekColumn);
    // The column still remembers that it was written as a quoted text; this mark is what tells it
    // apart from a plain column name.
    EXPECT_TRUE(t->Left->FromConstant);
    EXPECT_EQ(t->Left->DataType, ftString);
    EXPECT_EQ(t->Right->Kind, ekConstant);
    FreeExpressionTree(t);

    // Neither text names a column of the test schema, so both sides stay constants.
    EXPECT_EQ(Bound("'x' = 'y'"), "(= 'x' 'y')");
    // Both name columns: the right one is turned back into its constant.
    t = ParseAndBind("'Name' = 'A'");
    EXPECT_EQ(t->Left->Kind, ekColumn);
    EXPECT_EQ(t->Right->Kind, ekConstant);
    // Turning the right side back must undo the whole resolution, not just the kind: text, type
    // and size have to be those of the constant again. The size is 2 for "A", one character plus a
    // terminator.
    EXPECT_EQ(t->Right->TextValue(), "A");
    EXPECT_EQ(t->Right->DataType, ftString);
    EXPECT_EQ(t->Right->DataSize, 2);
    FreeExpressionTree(t);
}

// A text constant compared with a date, time or timestamp is converted at bind time to the type of
// the other side, whichever side it stands on. A text that cannot be converted is a binding error,
// not a comparison of strings.
TEST(ExprBindingTest, DateTextsMeetingDatesAreConverted) {
    TExpToken* t = ParseAndBind("OrderDate > '2004-01-31'");
    EXPECT_EQ(t->Right->DataType, ftDate);
    // Days count from 0001-01-01 as day 1: the 2003 full years give 731095 + 485 leap days =
    // 731580, and January 31 adds 31, which makes 731611.
    EXPECT_EQ(t->Right->Int32Value(), 731611); // day number of 2004-01-31
    FreeExpressionTree(t);
    t = ParseAndBind("'2004-01-31' < OrderDate");
    EXPECT_EQ(t->Left->DataType, ftDate);
    FreeExpressionTree(t);
    t = ParseAndBind("TS >= '2004-01-31 10:00'");
    EXPECT_EQ(t->Right->DataType, ftTimeStamp);
    // A timestamp is held as milliseconds: the day number times 86400000, plus the time of day.
    // Here 10:00 is 10 * 3600000 = 36000000, and the seconds may be left out of the text.
    EXPECT_DOUBLE_EQ(t->Right->FloatValue(), 731611.0 * 86400000.0 + 36000000.0);
    FreeExpressionTree(t);
    t = ParseAndBind("OrderDate IN ('2004-01-31', '2004-02-01')");
    // Looks at the second date of the list, so converting just the first entry would not pass.
    EXPECT_EQ(t->Arguments[2]->DataType, ftDate);
    FreeExpressionTree(t);
    // The text has the right shape but names no real day, since February 2004 ends on the 29th.
    // The message quotes the text as written.
    EXPECT_EQ(
        BindError("OrderDate > '2004-02-30'"),
        "Date, time, or timestamp expression expected, instead found '2004-02-30' in filter expression");
    // The lower bound '10:00' converts, so the message has to name the upper bound that failed.
    EXPECT_EQ(BindError("T BETWEEN '10:00' AND 'noon'"),
              "Date, time, or timestamp expression expected, instead found 'noon' in filter expression");
}

// Equality is allowed more widely than ordering: Raw = Raw binds but Raw > Raw does not, and
// Active > FALSE is refused. NULL is refused as an operand of "=", while IS NULL takes even Pic,
// which cannot be compared with a text. In "Qty + Name = 1" the addition is reported, not the
// comparison around it.
TEST(ExprBindingTest, TypeRulesOfOperators) {
    struct Case {
        const char* Text;
        const char* Error; // "" when accepted
    } cases[] = {
        {"NULL = Name", "Type mismatch between constant 'NULL' and column 'Name' in filter expression"},
        {"Name = 1", "Type mismatch between column 'Name' and constant '1' in filter expression"},
        {"Qty + Name = 1", "Type mismatch between column 'Qty' and column 'Name' in filter expression"},
        {"Active > FALSE", "Type mismatch between column 'Active' and constant 'FALSE' in filter expression"},
        {"-Name = 'x'", "Type mismatch between '-' operator and 'Name' in filter expression"},
        {"Pic = 'x'", "Type mismatch between column 'Pic' and constant 'x' in filter expression"},
        {"Notes = 'x'", ""},
        {"Name IS NULL AND Qty IS NULL AND Pic IS NULL AND Raw IS NOT NULL", ""},
        {"OrderDate + 1 > OrderDate - 1", ""},
        {"TS - OrderDate > 1", ""},
        {"Qty * 2.5 > Amount / 3", ""},
        {"Raw = Raw", ""},
        {"Raw > Raw", "Type mismatch between column 'Raw' and column 'Raw' in filter expression"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BindError(c.Text), c.Error) << c.Text;
}

// Pins the type, size and scale that binding gives to each expression. Division of integers gives
// a float, a float operand wins over BCD, and the difference of two dates is an integer while a
// date minus a number stays a date. The money subtype is kept in "Price * 2" but lost in "2 -
// Price". "Qty + NULL" has no type at all, so its fields are all 0.
TEST(ExprBindingTest, ResultTypesFollowTheTables) {
    struct Case {
        const char* Text;
        uint8_t Type, SubType;
        // For strings the size counts a terminator: CHAR(20) gives 21, and joining Name with B
        // gives 30 + 10 + 1 = 41, with one terminator for the result rather than two.
        int32_t Size;
        // Stays that of the type, not of the rounding: "ROUND(Amount TO 1)" still reports 2.
        uint8_t Scale;
    } cases[] = {
        {"Qty + Small", ftInteger, 0, 4, 0},
        {"Qty + Big", ftLargeInt, 0, 8, 0},
        {"Qty / 2", ftFloat, 0, 8, 0},
        {"Qty - Amount", ftBcd, 0, 34, 2},
        {"Amount * F", ftFloat, 0, 8, 0},
        {"OrderDate - OrderDate", ftInteger, 0, 4, 0},
        {"OrderDate - 1", ftDate, 0, 4, 0},
        {"T - T", ftInteger, 0, 4, 0},
        {"TS - TS", ftFloat, 0, 8, 0},
        {"TS - T", ftInteger, 0, 4, 0},
        {"1 + TS", ftTimeStamp, 0, 8, 0},
        {"Price * 2", ftFloat, fstMoney, 8, 0},
        {"2 - Price", ftFloat, 0, 8, 0},
        {"Name || B", ftString, 0, 41, 0},
        {"Name + Notes", ftBlob, fstMemo, 38, 0},
        {"Qty + NULL", 0, 0, 0, 0},
        {"UPPER(Notes)", ftBlob, fstMemo, 8, 0},
        {"SUBSTRING(Name FROM 2)", ftString, 0, 31, 0},
        {"SUM(Qty)", ftLargeInt, 0, 8, 0},
        {"SUM(Small)", ftInteger, 0, 4, 0},
        {"AVG(Qty)", ftFloat, 0, 8, 0},
        {"MAX(Id)", ftInteger, 0, 4, 0},
        {"COALESCE(A, B, C)", ftString, 0, 31, 0},
        {"IF(Qty > 1, B, C)", ftString, 0, 21, 0},
        {"CAST(Qty AS CHAR(20))", ftString, 0, 21, 0},
        {"CAST(Qty AS DECIMAL(10,2))", ftBcd, 0, 34, 2},
        {"CAST(Name AS BLOB(512, 1))", ftBlob, fstMemo, 31, 0},
        {"ROUND(Amount TO 1)", ftBcd, 0, 34, 2},
        {"EXTRACT(YEAR FROM '2004-01-31')", ftInteger, 0, 4, 0},
    };
    for (const Case& c : cases) {
        TExpToken* t = ParseAndBind(c.Text, poAllowPredicates | poAllowAggregates);
        // These are EXPECT and not ASSERT checks, because a failing ASSERT would leave the test at
        // once, skipping the release of the tree and the remaining rows.
        EXPECT_EQ(t->DataType, c.Type) << c.Text;
        EXPECT_EQ(t->SubType, c.SubType) << c.Text;
        EXPECT_EQ(t->DataSize, c.Size) << c.Text;
        EXPECT_EQ(t->Scale, c.Scale) << c.Text;
        FreeExpressionTree(t);
    }
}

// Many rows sit just past a limit: CHAR(251) against 250, scale 5 against 4, 33 places against 32.
// COALESCE depends on order, as NULL is refused ahead of 'a' but accepted after it. ROUND has
// separate messages for a constant out of range and for a non-constant argument. The TRIM limit
// counts characters, so the accented letter passes although UTF-8 stores it in two bytes.
TEST(ExprBindingTest, FunctionAndPredicateMessages) {
    struct Case {
        const char* Text;
        const char* Error;
    } cases[] = {
        {"COALESCE(NULL, 'a') = 'a'",
         "Type mismatch between COALESCE expression arguments in filter expression"},
        {"COALESCE('a', NULL) = 'a'", ""},
        {"COALESCE(NULL) = 'a'",
         "At least one of the COALESCE expression arguments in filter expression must be a non-NULL value"},
        {"CAST(Qty AS CHAR(251)) = 'a'", "Length argument must be an integer greater than 0 and less than or "
                                         "equal to 250 in filter expression"},
        {"CAST(Qty AS DECIMAL(10,5)) = 1", "Scale argument must be an integer less than or equal to 4 but "
                                           "greater than or equal to 0 for the BCD data type "
                                           "filter expression"},
        {"CAST(Name AS BLOB(512,4)) = 'a'",
         "BLOB type argument must be an integer with a value of 1,2,3,5, or 7 in filter expression"},
        {"CAST(OrderDate AS INTEGER) = 1",
         "Type mismatch between column 'OrderDate' and AS argument in filter expression"},
        {"SUBSTRING(Name FROM '2') = 'a'",
         "FROM argument of SUBSTRING function must be an integer value in filter expression"},
        {"SUBSTRING(Qty FROM 2) = 'a'",
         "Expression argument of SUBSTRING function must be a string or memo in filter expression"},
        {"UPPER(Qty) = 'a'",
         "Type mismatch between UPPER function and function argument in filter expression"},
        {"LENGTH(Qty) = 1",
         "Type mismatch between LENGTH function and function argument in filter expression"},
        {"POS(1 IN Name) = 1",
         "Type mismatch between POS function and search string argument in filter expression"},
        {"OCCURS('a' IN Qty) = 1",
         "Type mismatch between OCCURS function and IN argument in filter expression"},
        {"REPLACE('a' WITH 'b' IN Qty) = 'x'",
         "IN argument of REPLACE function must be a string or memo in filter expression"},
        {"TRIM(BOTH 'ab' FROM Name) = 'x'",
         "Trim character argument of TRIM function must be a single character constant in filter expression"},
        {"TRIM(BOTH '\u00e9' FROM Name) = 'x'", ""},
        {"EXTRACT(YEAR FROM Qty) = 1",
         "FROM argument of EXTRACT function must be a date, time, or timestamp in filter expression"},
        {"IF(Qty, 1, 2) = 1",
         "First expression argument of IF function must be a boolean type in filter expression"},
        {"ABS(Name) = 1", "Expression argument of ABS function must be an integer, floating-point, or BCD "
                          "type in filter expression"},
        {"ROUND(Qty) = 1",
         "Expression argument of ROUND function must be a floating-point or BCD type in filter expression"},
        {"ROUND(F TO 33) = 1", "Decimal places argument of ROUND function must be an integer constant "
                               "between 0 and 32 in filter expression"},
        {"ROUND(F TO Qty) = 1",
         "Decimal places argument of ROUND function must be an integer constant in filter expression"},
        {"TEXTSEARCH(Name IN Notes)",
         "TEXTSEARCH search text function argument must be a string constant in filter expression"},
        {"TEXTSEARCH('x' IN 'y')",
         "TEXTSEARCH function column argument must be a valid column name in filter expression"},
        {"TEXTOCCURS('x' IN Qty) = 1",
         "Type mismatch between TEXTOCCURS function and column function argument in filter expression"},
        {"LASTAUTOINC(Qty) = 1",
         "Type mismatch between LASTAUTOINC function and table name function argument in filter expression"},
        {"LASTAUTOINC('orders') = 0", ""},
        {"Qty LIKE 'a'", "Type mismatch between LIKE operator and expression 'Qty' in filter expression"},
        {"Name NOT LIKE 1",
         "Type mismatch between NOT LIKE operator and expression '1' in filter expression"},
        {"Qty BETWEEN 1 AND 'x'",
         "Type mismatch between BETWEEN operator and expression 'x' in filter expression"},
        {"Qty NOT IN (1, 'x')",
         "Type mismatch between NOT IN operator and expression 'x' in filter expression"},
        {"Nope = 1",
         "Invalid column name 'Nope' or table correlation name '' specified in filter expression"},
        {"t.Nope = 1",
         "Invalid column name 'Nope' or table correlation name 't' specified in filter expression"},
        {"SUM(Name) > 1", "SUM aggregate function must contain a numeric expression in filter expression"},
        {"MIN(Name) > 1", "MIN aggregate function must contain a numeric, date, time, or timestamp "
                          "expression in filter expression"},
    };
    for (const Case& c : cases) {
        // Starts empty for each row, so an accepted expression compares equal to the "" in the
        // table, and a row that should fail but binds is reported as well.
        std::string error;
        try {
            TExpToken* t = ParseAndBind(c.Text, poAllowPredicates | poAllowAggregates);
            FreeExpressionTree(t);
        } catch (const ECellarEngineError& e) {
            error = e.ContextDetail;
            // Binding errors share one code and carry the table name; the specific message is in
            // ContextDetail.
            EXPECT_EQ(e.ErrorCode, CELLAR_INVALIDFILTER);
            EXPECT_EQ(e.ContextTable, "orders");
        }
        EXPECT_EQ(error, c.Error) << c.Text;
    }
}

// Where a condition is expected, a bare boolean operand is wrapped in a comparison with TRUE: at
// the root, under NOT, and on either side of AND or OR. An operand that is already a comparison,
// such as "Active = FALSE", is left as it is.
TEST(ExprBindingTest, BareBooleansBecomeComparisonsWithTrue) {
    EXPECT_EQ(Bound("Active"), "(= Active TRUE)");
    EXPECT_EQ(Bound("NOT Active"), "(NOT (= Active TRUE))");
    EXPECT_EQ(Bound("Active AND Price > 10"), "(AND (= Active TRUE) (> Price 10))");
    EXPECT_EQ(Bound("Active = FALSE"), "(= Active FALSE)");
    EXPECT_EQ(Bound("CAST(Qty AS BOOLEAN) OR TEXTSEARCH('x' IN Notes)"),
              "(OR (= (CAST:4/0 Qty) TRUE) (= (TEXTSEARCH 'x' Notes) TRUE))");
    TExpToken* t = ParseAndBind("Active AND Active");
    // Wrapping puts a new node between AND and the column, so parent links must be rewired at both
    // levels: the comparison points to AND, and the column and the added TRUE point to the
    // comparison.
    EXPECT_EQ(t->Left->Parent, t);
    EXPECT_EQ(t->Left->Left->Parent, t->Left);
    EXPECT_EQ(t->Left->Right->Parent, t->Left);
    EXPECT_EQ(t->Left->Left->Kind, ekColumn);
    FreeExpressionTree(t);
}

TEST(ExprBindingTest, CastTableAndHelpers) {
    EXPECT_TRUE(CheckCastTypes(ftString, ftTimeStamp));
    EXPECT_TRUE(CheckCastTypes(ftDate, ftTimeStamp));
    EXPECT_FALSE(CheckCastTypes(ftDate, ftTime));
    EXPECT_TRUE(CheckCastTypes(ftBoolean, ftInteger));
    EXPECT_FALSE(CheckCastTypes(ftFloat, ftBoolean));
    EXPECT_TRUE(CheckCastTypes(ftInteger, ftVarBytes));
    // Type 0, the type that "Qty + NULL" binds to, is accepted here as well.
    EXPECT_TRUE(CheckCastTypes(ftTime, 0));
    EXPECT_EQ(NormalizeBoolean(0), 0);
    EXPECT_EQ(NormalizeBoolean(1), 1);
    EXPECT_EQ(NormalizeBoolean(7), 1);
    // Bit 16 does not count: the low 16 bits of 0x10000 are zero, so the result is 0 although the
    // full value is not, whereas 7 becomes 1.
    EXPECT_EQ(NormalizeBoolean(0x10000), 0);
}

} // namespace
} // namespace vorn
