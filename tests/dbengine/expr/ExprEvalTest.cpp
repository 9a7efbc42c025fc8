// Evaluating bound expressions over records.

#include "tests/dbengine/ExprTestSchema.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using namespace exprtest;

// One text to evaluate and the result it must print. Type and value are checked together by one
// string comparison: '7' in quotes is a string, a bare 7 a number and bcd:7 a decimal.
struct EvalCase {
    const char* Text;
    // Times and timestamps show their seconds only when these are not zero, so 10:01 and 10:20:30
    // are both complete results.
    const char* Expected;
};

// Each case is evaluated on its own against the same row. EXPECT_EQ lets the remaining cases run
// after a mismatch, and the expression text is printed because the line number is the same for
// every case.
void Check(const std::vector<EvalCase>& cases, const TRow& row = {}) {
    for (const EvalCase& c : cases)
        EXPECT_EQ(Evaluate(c.Text, row), c.Expected) << c.Text;
}

// Comparisons give TRUE or FALSE even on null: null equals null and sorts below any value, so Qty
// > 5 is FALSE and Name < 'a' is TRUE. Arithmetic passes null on, but concatenation treats it as
// empty text, so Name || 'x' gives 'x'. A null boolean counts as false, which makes NOT Active
// TRUE.
TEST(ExprEvalTest, NullRules) {
    // Columns left out of the row, such as Qty, Small and Active, read as null. The empty Name
    // acts as null too, which is why LENGTH(Name) gives NULL and not 0.
    TRow row = {{"Name", ""}, {"B", "b"}};
    // IN follows the same equality rule: a null Qty is found in (1, 2, NULL), while 'b' is not
    // found in ('a', NULL). IFNULL takes its second argument when the first is null and its third
    // otherwise.
    Check(
        {
            {"Qty = 5", "FALSE"},
            {"Qty <> 5", "TRUE"},
            {"Qty > 5", "FALSE"},
            {"Qty + 1", "NULL"},
            {"Qty IS NULL", "TRUE"},
            {"Qty IS NOT NULL", "FALSE"},
            {"Qty = Small", "TRUE"},
            {"Qty <> Small", "FALSE"},
            {"Qty >= Small", "TRUE"},
            {"Qty > Small", "FALSE"},
            {"Name < 'a'", "TRUE"},
            {"Name || 'x'", "'x'"},
            {"Name = ''", "TRUE"},
            {"Name LIKE '%'", "FALSE"},
            {"Name NOT LIKE 'a'", "TRUE"},
            {"NOT Active", "TRUE"},
            {"Active OR B = 'b'", "TRUE"},
            {"Qty IN (1, 2, NULL)", "TRUE"},
            {"B IN ('a', NULL)", "FALSE"},
            {"LENGTH(Name)", "NULL"},
            {"POS('a' IN Name)", "0"},
            {"COALESCE(Qty, Small, 7)", "7"},
            {"IFNULL(Qty, 1, 2)", "1"},
            {"IF(Active, 1, 2)", "2"},
            {"ABS(Qty)", "NULL"},
            {"-Qty", "NULL"},
            {"EXTRACT(YEAR FROM OrderDate)", "NULL"},
        },
        row);
}

// Integer results wrap instead of failing: 65536 * 65536 is 2 to the 32nd, whose low 32 bits are
// 0. Dividing two integers gives a fraction, and dividing by zero gives NULL. Decimal products and
// quotients are rounded to two places here, so 10.25 / 3 = 3.41666 becomes 3.42.
TEST(ExprEvalTest, ArithmeticAndComparisons) {
    // The values sit on type limits. 100000 cut to 16 signed bits is 100000 - 131072 = -31072, so
    // Small = 100000 would turn TRUE if the constant were narrowed to the column. W = 65535 would
    // read as -1 if taken as signed. Big and the constant one below it become the same number in a
    // double, so they must be compared as integers.
    TRow row = {{"Qty", "2"},
                {"Small", "-31072"},
                {"Amount", "10.25"},
                {"F", "2.5"},
                {"Big", "9223372036854775807"},
                {"W", "65535"},
                {"OrderDate", "2004-03-01"},
                {"TS", "2004-02-29 13:30"},
                {"T", "10:00"}};
    // Dates count in days and times in milliseconds: TS - T is 13:30 minus 10:00, or 3.5 * 3600000
    // = 12600000. When a date meets a timestamp, subtraction works on whole days, so February 29
    // at 13:30 minus March 1 is -1. The dates straddle a leap day, which gives 29 days back to
    // February 1.
    Check(
        {
            {"7 / 2", "3.5"},
            {"7 / 0", "NULL"},
            {"7.0 / 0", "NULL"},
            {"Amount / (Amount - Amount)", "NULL"},
            {"2147483647 + 1", "-2147483648"},
            {"-2147483647 - 2", "2147483647"},
            {"65536 * 65536", "0"},
            {"Big + 1", "-9223372036854775808"},
            {"W + 1", "65536"},
            {"Qty * 2.5", "5"},
            {"Qty >= 2.5", "FALSE"},
            {"Qty < 2.5", "TRUE"},
            {"Small = 100000", "FALSE"},
            {"Small = -31072", "TRUE"},
            {"W > 65534", "TRUE"},
            {"Big > 9223372036854775806", "TRUE"},
            {"Amount * 2", "bcd:20.5"},
            {"Amount + 1", "bcd:11.25"},
            {"Amount / 3", "bcd:3.42"},
            {"10 / Amount", "bcd:0.98"},
            {"Amount * Amount", "bcd:105.06"},
            {"Amount = 10.25", "TRUE"},
            {"Amount > Qty", "TRUE"},
            {"-Amount", "bcd:-10.25"},
            {"OrderDate - CAST('2004-02-01' AS DATE)", "29"},
            {"OrderDate - 1", "2004-02-29"},
            {"1 + OrderDate", "2004-03-02"},
            {"TS + 1", "2004-03-01 13:30"},
            {"TS - 1", "2004-02-28 13:30"},
            {"TS - OrderDate", "-1"},
            {"TS - T", "12600000"},
            {"TS > OrderDate", "FALSE"},
            {"TS < OrderDate", "TRUE"},
            {"OrderDate = CAST('2004-03-01 00:00' AS TIMESTAMP)", "TRUE"},
            {"T + 60000", "10:01"},
            {"T - CAST('09:00' AS TIME)", "3600000"},
            {"'abc' < 'abd'", "TRUE"},
            {"'x' > 'abc'", "TRUE"},
            {"TRUE = TRUE", "TRUE"},
            {"F * 2 = 5", "TRUE"},
        },
        row);
}

// Positions and lengths count characters from 1, not bytes. A start of 0 is treated as 1 without
// shortening the piece, and an empty result is NULL. OCCURS does not count overlapping matches, so
// 'ana' is found once in 'banana'.
TEST(ExprEvalTest, TextFunctionsCountCharacters) {
    // Name has three characters but five bytes in UTF-8, so byte counting would give a length of 5
    // and could cut an accented letter in half.
    TRow row = {{"Name", "\u00e9t\u00e9"}, {"Notes", "banana split"}};
    Check(
        {
            {"SUBSTRING('abcdef' FROM 3 FOR 2)", "'cd'"},
            {"SUBSTRING('abcdef' FROM 0 FOR 2)", "'ab'"},
            {"SUBSTRING('abcdef' FROM 10)", "NULL"},
            {"SUBSTRING('abcdef' FROM 4)", "'def'"},
            {"SUBSTRING('abcdef' FROM 2 FOR -1)", "NULL"},
            {"REPLACE('a' WITH 'bb' IN 'banana')", "'bbbnbbnbb'"},
            {"REPLACE('x' WITH 'y' IN 'banana')", "'banana'"},
            {"REPLACE('banana' WITH '' IN 'banana')", "NULL"},
            {"POS('na' IN 'banana')", "3"},
            {"POS('x' IN 'banana')", "0"},
            {"OCCURS('ana' IN 'banana')", "1"},
            {"OCCURS('a' IN Notes)", "3"},
            {"TRIM(BOTH 'x' FROM 'xxaxx')", "'a'"},
            {"TRIM(LEADING 'x' FROM 'xxaxx')", "'axx'"},
            {"TRIM(TRAILING 'x' FROM 'xxaxx')", "'xxa'"},
            {"TRIM(BOTH 'x' FROM 'xxx')", "NULL"},
            {"UPPER('abc') || LOWER('DEF')", "'ABCdef'"},
            {"LENGTH(Name)", "3"},
            {"SUBSTRING(Name FROM 2 FOR 1)", "'t'"},
            {"SUBSTRING(Name FROM 3)", "'\u00e9'"},
            {"POS('t' IN Name)", "2"},
            {"UPPER(Name)", "'\u00c9T\u00c9'"},
            {"TRIM(BOTH '\u00e9' FROM Name)", "'t'"},
            {"Name LIKE '_t_'", "TRUE"},
            {"LENGTH(Notes)", "12"},
        },
        row);
}

// LIKE is case-sensitive and must cover the whole value: 'a%b' fails on abc because the c is left
// over. BETWEEN includes both bounds. With NULL as upper bound it is FALSE, because Qty <= NULL is
// FALSE when null sorts lowest.
TEST(ExprEvalTest, LikeInBetween) {
    TRow row = {{"Name", "abc"}, {"Qty", "1"}};
    Check(
        {
            {"Name LIKE 'a%'", "TRUE"},
            {"Name LIKE '_b_'", "TRUE"},
            {"Name LIKE 'A%'", "FALSE"},
            {"Name LIKE 'a%c'", "TRUE"},
            {"Name LIKE 'a%b'", "FALSE"},
            {"Name NOT LIKE 'a%b'", "TRUE"},
            {"'a' LIKE 'a%%'", "FALSE"},
            {"Qty IN (3, 2, 1)", "TRUE"},
            {"Qty NOT IN (3, 2)", "TRUE"},
            {"Qty BETWEEN 1 AND NULL", "FALSE"},
            {"Qty BETWEEN 0 AND 1", "TRUE"},
            {"Qty NOT BETWEEN 2 AND 3", "TRUE"},
            {"Name BETWEEN 'a' AND 'b'", "TRUE"},
        },
        row);
}

// Weeks follow ISO 8601, so Saturday 2005-01-01 still belongs to week 53 of 2004, and days run
// from Monday = 1 to Sunday = 7. Parts that a value does not carry, such as the year of a time,
// come out as 0.
TEST(ExprEvalTest, CalendarAndRounding) {
    TRow row = {{"OrderDate", "2005-01-01"},
                {"TS", "2004-01-04 23:59:58"},
                {"T", "13:14:15"},
                {"Amount", "-2.55"},
                {"F", "2.5"}};
    // Halves round away from zero: 2.5 gives 3, -2.5 gives -3 and -2.55 to one place gives -2.6.
    // ABS of the smallest 32-bit integer returns it unchanged, since 2147483648 does not fit.
    Check(
        {
            {"EXTRACT(WEEK FROM OrderDate)", "53"},
            {"EXTRACT(DAYOFWEEK FROM '2004-01-04')", "7"},
            {"EXTRACT(DAYOFYEAR FROM '2004-12-31')", "366"},
            {"EXTRACT(YEAR FROM TS)", "2004"},
            {"EXTRACT(SECOND FROM TS)", "58"},
            {"EXTRACT(HOUR FROM T)", "13"},
            {"EXTRACT(YEAR FROM T)", "0"},
            {"EXTRACT(HOUR FROM OrderDate)", "0"},
            {"EXTRACT(DAYOFWEEK FROM T)", "6"},
            {"ROUND(F)", "3"},
            {"ROUND(-F)", "-3"},
            {"ROUND(1.23456 TO 2)", "1.23"},
            {"ROUND(0.0)", "0"},
            {"ROUND(Amount TO 1)", "bcd:-2.6"},
            {"ROUND(Amount)", "bcd:-3"},
            {"ABS(Amount)", "bcd:2.55"},
            {"ABS(-2147483647 - 1)", "-2147483648"},
        },
        row);
}

TEST(ExprEvalTest, CastGivesValues) {
    TRow row = {{"Qty", "7"},
                {"Amount", "12.34"},
                {"Big", "5"},
                {"OrderDate", "2004-03-01"},
                {"TS", "2004-03-01 10:20:30"},
                {"Active", "TRUE"},
                {"F", "-1.9"}};
    // '1.005' must reach the decimal without passing through a double, where it lies just below
    // 1.005 and would round to 1.00 instead of 1.01.
    Check(
        {
            {"CAST('12x' AS INTEGER)", "NULL"},
            {"CAST(1.9 AS INTEGER)", "1"},
            {"CAST(F AS INTEGER)", "-1"},
            {"CAST('42' AS INTEGER) + 1", "43"},
            {"CAST(Qty AS CHAR(10))", "'7'"},
            {"CAST('abcdef' AS CHAR(3))", "'abc'"},
            {"CAST('\u00e9\u00e9' AS CHAR(3))", "'\u00e9'"},
            {"CAST(Qty AS BOOLEAN)", "TRUE"},
            {"CAST(Amount AS BOOLEAN)", "TRUE"},
            {"CAST(Big AS BOOLEAN)", "TRUE"},
            {"CAST(0 AS BOOLEAN)", "FALSE"},
            {"CAST(Active AS SMALLINT)", "1"},
            {"CAST(Amount AS INTEGER)", "12"},
            {"CAST(Amount AS FLOAT)", "12.34"},
            {"CAST(Amount AS CHAR(20))", "'12.34'"},
            {"CAST(Qty AS DECIMAL(10,2))", "bcd:7"},
            {"CAST('1.005' AS DECIMAL(10,2))", "bcd:1.01"},
            {"CAST(OrderDate AS CHAR(20))", "'2004-03-01'"},
            {"CAST(TS AS DATE)", "2004-03-01"},
            {"CAST(TS AS TIME)", "10:20:30"},
            {"CAST(TS AS CHAR(30))", "'2004-03-01 10:20:30'"},
            {"CAST(OrderDate AS TIMESTAMP)", "2004-03-01 00:00"},
            {"CAST('true' AS BOOLEAN)", "TRUE"},
            {"CAST(70000 AS SMALLINT)", "4464"},
            {"CAST(NULL AS INTEGER)", "NULL"},
        },
        row);
}

// Binding succeeds because the column exists; the error can only come from evaluation, when a
// value is needed and the callback is empty.
TEST(ExprEvalTest, ColumnWithoutCallbackIsAnInternalError) {
    TExpTreeHolder tree(ParseAndBind("Qty = 1"));
    try {
        // make_unique only supplies a modifiable place for the returned pointer and frees that
        // place, not the token. The token would be released by ReleaseExpToken if the evaluation
        // returned.
        ReleaseExpToken(
            *std::make_unique<TExpToken*>(EvaluateExpression(tree.get(), nullptr, nullptr, 0, 0, {})));
        // Without this a missing exception would let the test pass.
        FAIL();
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_SQLPARSE);
        EXPECT_EQ(e.ContextDetail, "Internal error: Column 'Qty' specified illegally");
    }
}

TEST(ExprEvalTest, TextSearchAsksTheColumnsSource) {
    struct TSource : TExprSource {
        bool TextSearch(uint16_t fieldNo, std::string_view search, std::string_view value) override {
            // TRUE is reached only if the evaluator hands over field number 10 for Notes, so the
            // number must agree with the test schema.
            return fieldNo == 10 && search == "red" && value.find("red") != std::string_view::npos;
        }
        // The word occurs once in the text below, so a count of 3 can only have come from the
        // source.
        int32_t TextOccurs(uint16_t, std::string_view, std::string_view) override { return 3; }
    } source;
    TExpTreeHolder tree(ParseAndBind("TEXTSEARCH('red' IN Notes) AND TEXTOCCURS('red' IN Notes) = 3"));
    // The callback stands in for reading a record: it fills in the value and also names the source
    // that text searches on this column are sent to. The source is a local that must outlive the
    // evaluation.
    TColumnCallback callback = [&](TExprSource*, const uint8_t*, TExpToken* r) {
        FillColumn({{"Notes", "a red wine"}}, r);
        r->Source = &source;
    };
    TExpToken* result = EvaluateExpression(tree.get(), nullptr, nullptr, 0, 0, callback);
    EXPECT_EQ(ValueText(result), "TRUE");
    ReleaseExpToken(result);
    EXPECT_EQ(Evaluate("TEXTSEARCH('red' IN Notes)", {{"Notes", "red"}}), "FALSE"); // no source
    EXPECT_EQ(Evaluate("LASTAUTOINC('orders')"), "0");
}

// The left side is true and the right side false, so the order shows in the count: left first
// would read both columns and give 2.
TEST(ExprEvalTest, AndOrTestTheRightOperandFirst) {
    int calls = 0;
    TExpTreeHolder tree(ParseAndBind("Qty = 1 AND Name = 'x'"));
    TColumnCallback callback = [&](TExprSource*, const uint8_t*, TExpToken* r) {
        ++calls;
        FillColumn({{"Qty", "1"}, {"Name", "y"}}, r);
    };
    TExpToken* result = EvaluateExpression(tree.get(), nullptr, nullptr, 0, 0, callback);
    EXPECT_EQ(ValueText(result), "FALSE");
    EXPECT_EQ(calls, 1); // Name decided it; Qty was never read
    ReleaseExpToken(result);
}

} // namespace
} // namespace vorn
