// Parsing expression texts into trees, and the parser's messages.

#include "dbengine/expr/ExprParser.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

// Aggregates, parameters and the * symbol are refused under these options.
constexpr uint8_t FilterOpts = poAllowPredicates;
// Sub-selects are not included, so even these options leave them out.
constexpr uint8_t AllOpts = poAllowAggregates | poAllowAllColumns | poAllowPredicates | poAllowParams;

// A text, the options it is parsed with and what must come out. The tree is written in prefix
// form, operator first, so grouping can be read from the parentheses: a - b - c gives (- (- a b)
// c).
struct ParseCase {
    const char* Text;
    uint8_t Options;
    const char* Expected; // tree dump, or the error detail when Error is set
    bool Error = false;
};

// Turns both outcomes into a string: the dump of the tree, or the error detail behind "ERROR: ".
// The error code is written to code only when parsing fails, so a caller should set a starting
// value first.
std::string ParseDump(const ParseCase& c, uint16_t* code = nullptr) {
    // A fresh parser for each case keeps the position and options of one text from reaching the
    // next.
    TExpressionParser parser;
    try {
        TExpToken* tree = parser.ParseText(c.Text, c.Options);
        std::string dump = DumpExpressionTree(tree);
        // The caller of ParseText owns the tree, and the dump is a separate string, so the tree
        // can go before returning.
        FreeExpressionTree(tree);
        return dump;
    } catch (const ECellarEngineError& e) {
        if (code) *code = e.ErrorCode;
        return "ERROR: " + e.ContextDetail;
    }
}

void RunCases(const std::vector<ParseCase>& cases) {
    for (const ParseCase& c : cases) {
        // The prefix keeps the two outcomes apart: a case that expects an error cannot be met by a
        // tree, nor the reverse.
        std::string expected = c.Error ? std::string("ERROR: ") + c.Expected : c.Expected;
        EXPECT_EQ(ParseDump(c), expected) << "text: " << c.Text;
    }
}

// From loosest to tightest: OR, AND, NOT, comparison, sum, product, sign. NOT a = 1 therefore
// negates the whole comparison. Concatenation shares the level of + and becomes the same node, so
// a || 'x' + b groups from the left. In NOT NOT = 1 the second NOT is taken as a column name.
TEST(ExprParserTest, PrecedenceAndAssociativity) {
    RunCases({
        {"a = 1", FilterOpts, "(= a 1)"},
        {"NOT a = 1 AND b = 2", FilterOpts, "(AND (NOT (= a 1)) (= b 2))"},
        {"a = 1 OR b = 2 AND c = 3", FilterOpts, "(OR (= a 1) (AND (= b 2) (= c 3)))"},
        {"a - b - c", FilterOpts, "(- (- a b) c)"},
        {"a + b * c", FilterOpts, "(+ a (* b c))"},
        {"(a + b) * c / d", FilterOpts, "(/ (* (+ a b) c) d)"},
        {"-a * +b", FilterOpts, "(* (NEG a) (POS b))"},
        {"a || 'x' + b", FilterOpts, "(+ (+ a 'x') b)"},
        {"12-3", FilterOpts, "(- 12 3)"},
        {"a <> b", FilterOpts, "(<> a b)"},
        {"a < > b", FilterOpts, "(<> a b)"},
        {"a <= b", FilterOpts, "(<= a b)"},
        {"a >= b", FilterOpts, "(>= a b)"},
        {"a < b", FilterOpts, "(< a b)"},
        {"a > b", FilterOpts, "(> a b)"},
        {"a /* note */ = /* x */ 1", FilterOpts, "(= a 1)"},
        {"NOT NOT = 1", FilterOpts, "(NOT (= NOT 1))"},
    });
}

// An integer constant takes the smallest type that holds it: 2147483647 stays 32-bit, 2147483648
// becomes 64-bit (L) and one too large for that becomes a float (f). The empty string is marked as
// null, while #0 is not. Brackets turn a function name such as POS into a column, and a quoted
// table path is reduced to its bare name, orders.
TEST(ExprParserTest, ConstantsAndNames) {
    RunCases({
        {"Name = 'O''Brien'", FilterOpts, "(= Name 'O'Brien')"},
        {"Name = ''", FilterOpts, "(= Name ''~null)"},
        {"Name = #65", FilterOpts, "(= Name 'A')"},
        {"Name = #0", FilterOpts, "(= Name '')"},
        {"[First Name] = \"x\"\"y\"", FilterOpts, "(= First Name 'x\"y')"},
        {"[POS] = 1", FilterOpts, "(= POS 1)"},
        {"x = 2147483647", FilterOpts, "(= x 2147483647)"},
        {"x = 2147483648", FilterOpts, "(= x 2147483648L)"},
        {"x = 99999999999999999999", FilterOpts, "(= x 1E20f)"},
        {"x = 1.5", FilterOpts, "(= x 1.5f)"},
        {"x = .5", FilterOpts, "(= x 0.5f)"},
        {"x = 1e-5", FilterOpts, "(= x 1E-5f)"},
        {"x = TRUE OR y = false", FilterOpts, "(OR (= x TRUE) (= y FALSE))"},
        {"x = NULL", FilterOpts, "(= x NULL)"},
        {"orders.Qty = 1", FilterOpts, "(= orders.Qty 1)"},
        {"\"data/orders.dat\".Qty = 1", FilterOpts, "(= orders.Qty 1)"},
        {"t.[my col] = 1", FilterOpts, "(= t.my col 1)"},
        {"t.* = 1", AllOpts, "(= t.* 1)"},
        {"COUNT(*) > 1", AllOpts, "(> (COUNT *) 1)"},
        {"x = ?", AllOpts, "(= x ?)"},
        {"\u00e9t\u00e9 = 1", FilterOpts, "(= \u00e9t\u00e9 1)"},
    });
}

// The first AND after BETWEEN belongs to it and only the next one joins conditions. The negated
// forms have operators of their own instead of a NOT node above. IS NULL becomes a plain
// comparison with NULL, which relies on the evaluator treating null as equal to null.
TEST(ExprParserTest, Predicates) {
    RunCases({
        {"Name LIKE 'a%'", FilterOpts, "(LIKE Name 'a%')"},
        {"Name NOT LIKE 'a%'", FilterOpts, "(NOTLIKE Name 'a%')"},
        {"x BETWEEN 1 AND 5 AND y = 2", FilterOpts, "(AND (BETWEEN x 1 5) (= y 2))"},
        {"x NOT BETWEEN 1 AND 5", FilterOpts, "(NOTBETWEEN x 1 5)"},
        {"x IN (1, 2, 3)", FilterOpts, "(IN x 1 2 3)"},
        {"x NOT IN (1)", FilterOpts, "(NOTIN x 1)"},
        {"x IS NULL", FilterOpts, "(= x NULL)"},
        {"x IS NOT NULL", FilterOpts, "(<> x NULL)"},
    });
}

// Arguments become children in the order written, and an optional one left out is simply missing:
// SUBSTRING(a FROM 2) has two children, not three. Keywords such as BOTH or DAYOFWEEK go into the
// node's operator. IF accepts THEN and ELSE or commas, and its condition may use LIKE even with
// options 0, where a bare LIKE is refused.
TEST(ExprParserTest, Functions) {
    RunCases({
        {"UPPER(a) = LOWER(b)", FilterOpts, "(= (UPPER a) (LOWER b))"},
        {"LENGTH(a) > 2", FilterOpts, "(> (LENGTH a) 2)"},
        {"SUBSTRING(a FROM 2 FOR 3) = 'x'", FilterOpts, "(= (SUBSTRING a 2 3) 'x')"},
        {"SUBSTRING(a FROM 2) = 'x'", FilterOpts, "(= (SUBSTRING a 2) 'x')"},
        {"REPLACE('a' WITH 'b' IN c) = 'x'", FilterOpts, "(= (REPLACE 'a' 'b' c) 'x')"},
        {"POS('a' IN c) = OCCURS('b' IN c)", FilterOpts, "(= (POS 'a' c) (OCCURS 'b' c))"},
        {"TRIM(BOTH ' ' FROM a) = 'x'", FilterOpts, "(= (TRIM-BOTH ' ' a) 'x')"},
        {"TRIM(LEADING '0' FROM a) = 'x'", FilterOpts, "(= (TRIM-LEADING '0' a) 'x')"},
        {"EXTRACT(DAYOFWEEK FROM d) = 7", FilterOpts, "(= (DAYOFWEEK d) 7)"},
        {"CAST(a AS VARCHAR(20)) = 'x'", FilterOpts, "(= (CAST:1/0 a 20) 'x')"},
        {"CAST(a AS DECIMAL(10)) = 1", FilterOpts, "(= (CAST:8/0 a 10) 1)"},
        {"CAST(a AS DECIMAL(10,2)) = 1", FilterOpts, "(= (CAST:8/0 a 10 2) 1)"},
        {"CAST(a AS BLOB) = 1", FilterOpts, "(= (CAST:3/23 a) 1)"},
        {"CAST(a AS BLOB(512, 1)) = 1", FilterOpts, "(= (CAST:3/0 a 512 1) 1)"},
        {"CAST(a AS MONEY) = 1", FilterOpts, "(= (CAST:7/21 a) 1)"},
        {"ROUND(a TO 2) = ABS(b)", FilterOpts, "(= (ROUND a 2) (ABS b))"},
        {"IF(a = 1 THEN 'x' ELSE 'y') = 'x'", 0, "(= (IF (= a 1) 'x' 'y') 'x')"},
        {"IF(a LIKE 'b', 1, 2) = 1", 0, "(= (IF (LIKE a 'b') 1 2) 1)"},
        {"IFNULL(a, 1, 2) = 1", FilterOpts, "(= (IFNULL a 1 2) 1)"},
        {"COALESCE(a, b, 'c') = 'c'", FilterOpts, "(= (COALESCE a b 'c') 'c')"},
        {"TEXTSEARCH('red wine' IN Notes)", FilterOpts, "(TEXTSEARCH 'red wine' Notes)"},
        {"TEXTOCCURS('red' IN Notes) > 1", FilterOpts, "(> (TEXTOCCURS 'red' Notes) 1)"},
        {"LASTAUTOINC('orders') = IDENT_CURRENT('x')", FilterOpts,
         "(= (LASTAUTOINC 'orders') (IDENT_CURRENT 'x'))"},
        {"SUM(a) + AVG(b) > MIN(c) - MAX(d) + RUNSUM(e)", AllOpts,
         "(> (+ (SUM a) (AVG b)) (+ (- (MIN c) (MAX d)) (RUNSUM e)))"},
    });
}

// The current date and time become constants in the tree, so every record evaluated with it sees
// the same moment. A tree kept for later use keeps the old moment.
TEST(ExprParserTest, CurrentMomentIsTakenAtParseTime) {
    std::string dump =
        ParseDump({"d = CURRENT_DATE() OR t = CURRENT_TIME OR s = CURRENT_TIMESTAMP", FilterOpts, ""});
    // Only the kind of constant is checked, because its value depends on the clock.
    EXPECT_NE(dump.find("(= d date:"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(= t time:"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(= s ts:"), std::string::npos) << dump;
}

// Messages are compared whole, down to spacing and spelling, so rewording one in the parser means
// changing it here too. An empty '' in a message stands for the end of the text.
TEST(ExprParserTest, ErrorsCarryExactMessages) {
    // Several cases fix where parsing stops. Comparisons do not chain, so the second = in a = b =
    // c is left over and refused, as is abc after 12abc has been split into a number and a name.
    // Only one sign may precede an operand. An IN list with SELECT gives the same message with and
    // without poAllowSubSelects.
    std::vector<ParseCase> cases = {
        {"", FilterOpts, "Unknown or unexpected symbol '' found in filter expression", true},
        {" /* only */ ", FilterOpts, "Unknown or unexpected symbol '' found in filter expression", true},
        {"a = 1 /* open", FilterOpts, "Missing ending comment slash and asterisk in filter expression", true},
        {"a = 'abc", FilterOpts, "Missing single quote after 'abc' in filter expression", true},
        {"a = \"abc", FilterOpts, "Missing double quote after 'abc' in filter expression", true},
        {"[abc = 1", FilterOpts, "Missing right bracket after 'abc = 1' in filter expression", true},
        {"a = #256", FilterOpts,
         "Character constants (#) must be within the range of 0 to 255 in filter expression", true},
        {"a = #", FilterOpts,
         "Character constants (#) must be within the range of 0 to 255 in filter expression", true},
        {"POS = 1", FilterOpts,
         "Left parentheses expected after POS keyword, instead found '=' in filter expression", true},
        {"foo(1) = 1", FilterOpts, "Unknown or unexpected function 'foo' found in filter expression", true},
        {"x IN (SELECT a FROM t)", FilterOpts, "Sub-select queries are not allowed in filter expression",
         true},
        {"x IN (SELECT a FROM t)", FilterOpts | poAllowSubSelects,
         "Sub-select queries are not allowed in filter expression", true},
        {"SUM(x) > 1", FilterOpts, "Aggregate functions are not allowed in filter expression", true},
        {"x = ?", FilterOpts, "Parameters are not allowed in filter expression", true},
        {"x = *", FilterOpts, "* (all columns) symbol is not allowed in filter expression", true},
        {"t.* = 1", FilterOpts, "* (all columns) symbol is not allowed in filter expression", true},
        {"t.= 1", FilterOpts,
         "Symbol or string expression expected after table correlation name separator '.', instead found '=' "
         "in filter "
         "expression",
         true},
        {"x LIKE 'a'", 0,
         "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter expression",
         true},
        {"x IS 1", FilterOpts, "Unknown or unexpected symbol '1' found in filter expression", true},
        {"x IS NOT 1", FilterOpts, "Unknown or unexpected symbol '1' found in filter expression", true},
        {"x NOT = 1", FilterOpts, "Unknown or unexpected symbol '=' in filter expression", true},
        {"x BETWEEN 1 OR 2", FilterOpts,
         "Expected AND operator in BETWEEN operator, instead found 'OR' in filter expression", true},
        {"x NOT BETWEEN 1 OR 2", FilterOpts,
         "Expected AND operator in NOT BETWEEN operator, instead found 'OR' in filter expression", true},
        {"x IN 1", FilterOpts,
         "Expected left parentheses for IN operator, instead found '1' in filter expression", true},
        {"x NOT IN 1", FilterOpts,
         "Expected left parentheses for NOT IN operator, instead found '1' in filter expression", true},
        {"x IN (1, 2", FilterOpts,
         "Expected right parentheses after IN operator, instead found '' in filter expression", true},
        {"x NOT IN (1 2)", FilterOpts,
         "Expected right parentheses after NOT IN operator, instead found '2' in filter expression", true},
        {"a | b", FilterOpts,
         "Second concatenation symbol '|' expected after first concatentation symbol, instead found 'b' in "
         "filter "
         "expression",
         true},
        {"- -1 = 1", FilterOpts, "Unknown or unexpected symbol '-' found in filter expression", true},
        {"(a = 1", FilterOpts, "Right parentheses expected, instead found '' in filter expression", true},
        {"x = 1.2.3", FilterOpts, "Constant '1.2.3' is not a valid number  in filter expression", true},
        {"x = 1e", FilterOpts, "Constant '1e' is not a valid number  in filter expression", true},
        {"Qty = 12abc", FilterOpts, "Unknown or unexpected symbol 'abc' found in filter expression", true},
        {"a = 1 )", FilterOpts, "Unknown or unexpected symbol ')' found in filter expression", true},
        {"a = b = c", FilterOpts, "Unknown or unexpected symbol '=' found in filter expression", true},
        {"LOWER(a", FilterOpts,
         "Right parentheses expected after LOWER function argument, instead found '' in filter expression",
         true},
        {"SUBSTRING(a, 1)", FilterOpts,
         "FROM keyword expected after first SUBSTRING function argument, instead found ',' in filter "
         "expression",
         true},
        {"REPLACE(a IN b)", FilterOpts,
         "WITH keyword expected after first REPLACE function argument, instead found 'IN' in filter "
         "expression",
         true},
        {"REPLACE(a WITH b c)", FilterOpts,
         "IN keyword expected after second REPLACE function argument, instead found 'c' in filter expression",
         true},
        {"CAST(a , INTEGER)", FilterOpts,
         "AS keyword expected after first CAST function argument, instead found ',' in filter expression",
         true},
        {"CAST(a AS)", FilterOpts, "SQL data type keyword expected, instead found ')' in filter expression",
         true},
        {"CAST(a AS DECIMAL(10 2))", FilterOpts,
         "Comma expected after first DECIMAL argument, instead found '2' in filter expression", true},
        {"CAST(a AS FLOAT(10, 2 3))", FilterOpts,
         "Right parentheses expected after FLOAT data type arguments, instead found '3' in filter expression",
         true},
        {"CAST(a AS CHAR)", FilterOpts,
         "Left parentheses expected after CHAR data type, instead found ')' in filter expression", true},
        {"CAST(a AS BLOB(1))", FilterOpts,
         "Comma expected after first BLOB argument, instead found ')' in filter expression", true},
        {"TRIM(a)", FilterOpts,
         "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found 'a' in filter "
         "expression",
         true},
        {"EXTRACT(CENTURY FROM a)", FilterOpts,
         "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected after "
         "EXTRACT keyword, "
         "instead found 'CENTURY' in filter expression",
         true},
        {"IF(a = 1 'x' ELSE 'y')", FilterOpts,
         "THEN keyword or comma expected after first IF function argument, instead found 'x' in filter "
         "expression",
         true},
        {"COALESCE(a b)", FilterOpts,
         "Expected right parentheses after COALESCE expression arguments, instead found 'b' in filter "
         "expression",
         true},
        {"COUNT x", AllOpts,
         "Left parentheses expected after aggregate function 'COUNT', instead found 'x' in filter expression",
         true},
        {"SUM(x", AllOpts,
         "Right parentheses expected after aggregate SUM function argument, instead found '' in filter "
         "expression",
         true},
        {"CURRENT_DATE(1", FilterOpts,
         "Right parentheses expected after first CURRENT_DATE function parentheses, instead found '1' in "
         "filter expression",
         true},
    };
    RunCases(cases);
}

// Callers other than filters set their own code and wording on the parser, and errors must carry
// these instead of the filter defaults.
TEST(ExprParserTest, ErrorCodeAndContextFollowTheParser) {
    TExpressionParser parser;
    // These fields have to be set before ParseText, since the exception is built from them while
    // parsing.
    parser.ErrorCode = CELLAR_SQLPARSE;
    parser.ContextName = "SQL statement";
    parser.DatabaseName = "db";
    parser.TableName = "";
    try {
        // The text ends where an operand is due, so the call should throw. If it returned, the
        // tree would be freed before FAIL reports the missing error.
        FreeExpressionTree(*std::make_unique<TExpToken*>(parser.ParseText("a = ", 0)));
        FAIL() << "no error";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_SQLPARSE);
        // ContextName replaces "filter expression" at the end of the message.
        EXPECT_EQ(e.ContextDetail, "Unknown or unexpected symbol '' found in SQL statement");
        EXPECT_EQ(e.ContextDatabase, "db");
    }
    // Starting from 0 makes the check below fail if parsing succeeds, because ParseDump then
    // leaves the variable alone.
    uint16_t code = 0;
    ParseDump({"a =", FilterOpts, ""}, &code);
    EXPECT_EQ(code, CELLAR_INVALIDFILTER);
}

// Two limits guard the stack, one on nesting while parsing and one on the depth of the finished
// expression. Either must end in an ordinary error, as running out of stack cannot be caught.
TEST(ExprParserTest, DeepNestingIsRefusedNotOverflowed) {
    // Each parenthesis opens a new level before any operand is read, so the limit of 128 is
    // reached long before the end of the text.
    std::string deep(100000, '(');
    EXPECT_EQ(ParseDump({deep.c_str(), FilterOpts, ""}),
              "ERROR: Expression nesting exceeds 128 levels in filter expression");
    // There are no parentheses here, but each AND puts another node on top of the tree. Code that
    // walks the tree recursively would go 20000 levels deep, hence the separate limit of 400.
    std::string chain = "a = 1";
    for (int i = 0; i < 20000; ++i)
        chain += " AND a = 1";
    EXPECT_EQ(ParseDump({chain.c_str(), FilterOpts, ""}),
              "ERROR: Expression nesting exceeds 400 levels in filter expression");
    // A hundred ANDs stay well below 400, which shows that long but reasonable conditions are
    // still accepted.
    std::string ok = "a = 1";
    for (int i = 0; i < 100; ++i)
        ok += " AND a = 1";
    // rfind with position 0 looks only at the start of the string and returns 0 exactly when the
    // dump begins with ERROR.
    EXPECT_NE(ParseDump({ok.c_str(), FilterOpts, ""}).rfind("ERROR", 0), 0u);
}

// The scanner is lenient and leaves judgement to the parser: 1.2.3 is one float token and a lone #
// one character constant, though both are refused later. A minus belongs to a number only inside
// an exponent, so 1e-5 is one token and 12-3 is three. Quotes and brackets are removed and doubled
// quotes become one.
TEST(ExprParserTest, TokenScanning) {
    TExpressionParser p;
    p.SetText("x12$@ 12-3 1e-5 1.2.3 .5 # #7 [a]b 'it''s' \"q\"\"q\" |");
    // Kinds are kept as int because a symbol such as '-' or '|' is its own character code, while
    // the other tokens use the tk constants.
    std::vector<std::pair<int, std::string>> tokens;
    // NextToken makes the next token current and returns its kind; TokenKind and GetTokenText then
    // describe that token. The end token stops the loop and is not recorded.
    while (p.NextToken() != tkEnd)
        tokens.emplace_back(p.TokenKind(), p.GetTokenText());
    std::vector<std::pair<int, std::string>> expected = {
        {tkIdentifier, "x12$@"},  {tkInteger, "12"},  {'-', "-"},          {tkInteger, "3"},
        {tkFloat, "1e-5"},        {tkFloat, "1.2.3"}, {tkFloat, ".5"},     {tkCharConst, "#"},
        {tkCharConst, "#7"},      {tkBracketed, "a"}, {tkIdentifier, "b"}, {tkSingleQuoted, "it's"},
        {tkDoubleQuoted, "q\"q"}, {'|', "|"},
    };
    EXPECT_EQ(tokens, expected);
    // Keywords are words only: a quoted or bracketed NOT is no keyword.
    p.SetText("[NOT] not");
    // SetText only loads the text. A token has to be fetched before TokenIs has anything to look
    // at.
    p.NextToken();
    EXPECT_FALSE(p.TokenIs("NOT"));
    p.NextToken();
    EXPECT_TRUE(p.TokenIs("NOT"));
}

// The marked text is the source of an expression as written, tidied up: the line break and the
// blanks around it shrink to one space, and the comment and blanks before FROM are left out.
TEST(ExprParserTest, MarkedTextEndsBeforeTrailingBlanks) {
    TExpressionParser p;
    p.SetText("SELECT a +\r\n b  /* c */ FROM t");
    // The first call reads SELECT and the second makes a current, so the mark is set at the first
    // token of the expression. Marking one call earlier would include SELECT.
    p.NextToken();
    p.NextToken();
    p.MarkStart();
    // ParseSum starts from the current token and stops at the first one that cannot continue a
    // sum, leaving FROM current for the caller.
    TExpToken* t = p.ParseSum(0);
    EXPECT_EQ(p.GetMarkedText(), "a + b");
    EXPECT_TRUE(p.TokenIs("FROM"));
    // ParseSum hands over a tree just as ParseText does, so it is freed here.
    FreeExpressionTree(t);
}

// Names match without regard to case, and 0 means that the name is no aggregate.
TEST(ExprParserTest, AggregateCodes) {
    EXPECT_EQ(AggregateCode("sum"), fcSum);
    EXPECT_EQ(AggregateCode("RunSum"), fcRunSum);
    EXPECT_EQ(AggregateCode("COUNT"), fcCount);
    EXPECT_EQ(AggregateCode("avg"), fcAvg);
    EXPECT_EQ(AggregateCode("Min"), fcMin);
    EXPECT_EQ(AggregateCode("MAX"), fcMax);
    // The whole name has to match; beginning with SUM is not enough.
    EXPECT_EQ(AggregateCode("SUMX"), 0);
}

} // namespace
} // namespace vorn
