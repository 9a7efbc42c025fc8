// Calendar functions against Python's datetime, BCD arithmetic against Python's decimal module.

#include "tests/dbengine/ExprTestSchema.h"
#include "tests/support/PythonOracle.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vorn {
namespace {

using namespace exprtest;

// Evaluates one bound tree for many rows.
class TBoundExpression {
public:
    // Parsing and binding happen once here, so a run over thousands of rows pays only for
    // evaluation.
    explicit TBoundExpression(const std::string& text) : Tree(ParseAndBind(text)) {}
    // The callback holds the row by reference, which is enough because it is used only during this
    // call. The text is copied out before the token is released.
    std::string operator()(const TRow& row) const {
        TColumnCallback callback = [&row](TExprSource*, const uint8_t*, TExpToken* r) { FillColumn(row, r); };
        TExpToken* result = EvaluateExpression(Tree.get(), nullptr, nullptr, 0, 0, callback);
        std::string v = ValueText(result);
        ReleaseExpToken(result);
        return v;
    }

private:
    TExpTreeHolder Tree;
};

// Six calendar parts are joined into one string, so a single evaluation per day compares them
// together.
TEST(ExprOracleTest, ExtractMatchesPythonCalendar) {
    test::TOracleResult oracle = test::RunOracle("dates.py", {"401"});
    ASSERT_EQ(oracle.ExitCode, 0);
    // One day number in, the parts out; the date column is set through its day number.
    TBoundExpression parts(
        "CAST(EXTRACT(YEAR FROM OrderDate) AS CHAR(10)) || ' ' || CAST(EXTRACT(MONTH FROM OrderDate) "
        "AS CHAR(10)) || ' ' || CAST(EXTRACT(DAY FROM OrderDate) AS CHAR(10)) || ' ' || "
        "CAST(EXTRACT(WEEK FROM OrderDate) AS CHAR(10)) || ' ' || CAST(EXTRACT(DAYOFWEEK FROM "
        "OrderDate) AS CHAR(10)) || ' ' || CAST(EXTRACT(DAYOFYEAR FROM OrderDate) AS CHAR(10))");
    std::istringstream in(oracle.Output);
    int64_t ordinal;
    // isoYear is read only to keep the input columns in step; it is not part of the comparison.
    int year, month, day, isoYear, isoWeek, isoDay, yday;
    int lines = 0;
    while (in >> ordinal >> year >> month >> day >> isoYear >> isoWeek >> isoDay >> yday) {
        std::string date = std::to_string(year);
        // The year needs four digits to form a date text: 7 becomes 0007.
        while (date.size() < 4)
            date.insert(date.begin(), '0');
        date +=
            (month < 10 ? "-0" : "-") + std::to_string(month) + (day < 10 ? "-0" : "-") + std::to_string(day);
        // Numbers are unpadded, as CAST to CHAR gives them. 2005-01-01 must yield '2005 1 1 53 6
        // 1'.
        std::string expected = "'" + std::to_string(year) + " " + std::to_string(month) + " " +
                               std::to_string(day) + " " + std::to_string(isoWeek) + " " +
                               std::to_string(isoDay) + " " + std::to_string(yday) + "'";
        // ASSERT stops at the first wrong day, since one calendar mistake could otherwise report
        // thousands.
        ASSERT_EQ(parts({{"OrderDate", date}}), expected) << "day number " << ordinal;
        ++lines;
    }
    // A loop that read nothing would pass unnoticed without this count.
    EXPECT_GT(lines, 10000);
}

// The second operand travels as text in Name and is cast to a decimal with two places, since the
// row has one Amount.
TEST(ExprOracleTest, BcdArithmeticMatchesPythonDecimal) {
    test::TOracleResult oracle = test::RunOracle("expr_decimal.py", {"3000"});
    ASSERT_EQ(oracle.ExitCode, 0);
    TBoundExpression sum("Amount + CAST(Name AS DECIMAL(20,2))");
    TBoundExpression product("Amount * CAST(Name AS DECIMAL(20,2))");
    TBoundExpression quotient("Amount / CAST(Name AS DECIMAL(20,2))");
    TBoundExpression round1("ROUND(Amount TO 1)");
    TBoundExpression round0("ROUND(Amount)");
    std::istringstream in(oracle.Output);
    std::string a, b, s, p, q, r1, r0;
    int lines = 0;
    // Values stay strings from input to comparison, so no double can disturb the last digit.
    while (in >> a >> b >> s >> p >> q >> r1 >> r0) {
        TRow row = {{"Amount", a}, {"Name", b}};
        EXPECT_EQ(sum(row), "bcd:" + s) << a << " + " << b;
        EXPECT_EQ(product(row), "bcd:" + p) << a << " * " << b;
        // A zero divisor would give NULL, which no bcd: text matches, so the oracle's rows must
        // not contain one.
        EXPECT_EQ(quotient(row), "bcd:" + q) << a << " / " << b;
        EXPECT_EQ(round1(row), "bcd:" + r1) << "ROUND(" << a << " TO 1)";
        EXPECT_EQ(round0(row), "bcd:" + r0) << "ROUND(" << a << ")";
        ++lines;
    }
    // A short or malformed line ends the loop early, which only this count reveals.
    EXPECT_EQ(lines, 3000);
}

} // namespace
} // namespace vorn
