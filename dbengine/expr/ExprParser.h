#pragma once
// The expression lexer and recursive-descent parser shared by table filters and the SQL engine.
// What a caller may write is governed by option bits; the tree carries provisional types that
// binding completes. Every error raises an engine error with the parser's ErrorCode, the message
// as detail and DatabaseName / TableName as context; a partly built tree is freed, never returned.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/expr/ExprTokens.h"
#include "dbengine/expr/SqlFunctions.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// Option bits, passed down every rule.
inline constexpr uint8_t poAllowAggregates = 1;
inline constexpr uint8_t poAllowAllColumns = 2;
inline constexpr uint8_t poAllowPredicates = 4;
inline constexpr uint8_t poAllowParams = 8;
inline constexpr uint8_t poAllowSubSelects = 16;

// Token kinds; any other value is the code of the single character forming the token.
inline constexpr uint8_t tkEnd = 0;
inline constexpr uint8_t tkIdentifier = 1;
inline constexpr uint8_t tkBracketed = 2;    // [ ... ]
inline constexpr uint8_t tkSingleQuoted = 3; // ' ... '
inline constexpr uint8_t tkDoubleQuoted = 4; // " ... "
inline constexpr uint8_t tkCharConst = 5;    // # and digits
inline constexpr uint8_t tkInteger = 6;
inline constexpr uint8_t tkFloat = 7;

// Parentheses, function arguments and the like may nest this deep; deeper text is refused with
// "Expression nesting exceeds ... levels in <context>" instead of exhausting the stack.
inline constexpr int MaxParseNesting = 128;

class TExpressionParser {
public:
    explicit TExpressionParser(TExprOwner* owner = nullptr);
    TExpressionParser(const TExpressionParser&) = delete;
    TExpressionParser& operator=(const TExpressionParser&) = delete;

    TExprOwner* Owner;
    uint16_t ErrorCode = CELLAR_INVALIDFILTER; // CELLAR_SQLPARSE for SQL
    std::string DatabaseName;
    std::string TableName;
    std::string ContextName = "filter expression"; // "SQL statement" for SQL
    int32_t TextSize = 0; // private copy including its terminating zero; 0 without text

    // Copies the text (up to a zero byte, if any); scanning starts with one NextToken.
    void SetText(std::string_view text);
    // Scans the next token and returns its kind.
    uint8_t NextToken();
    uint8_t TokenKind() const { return Kind; }
    // Current token's text: delimiters of kinds 2 to 4 removed and doubled quotes collapsed.
    std::string GetTokenText() const;
    bool TokenIsName() const;                     // kinds 1 to 4
    bool TokenIs(std::string_view keyword) const; // an identifier equal to keyword, any case
    bool TokenKindIs(int kind) const;
    void MarkStart();
    // Source text from the mark to just after the previous token, line breaks removed.
    std::string GetMarkedText() const;

    // Grammar rules, lowest precedence first. Each leaves the first token it cannot use current.
    TExpToken* ParseExpression(uint8_t options);
    TExpToken* ParseAnd(uint8_t options);
    TExpToken* ParseNot(uint8_t options);
    TExpToken* ParseComparison(uint8_t options);
    TExpToken* ParseSum(uint8_t options);
    TExpToken* ParseTerm(uint8_t options);
    TExpToken* ParseSigned(uint8_t options);
    TExpToken* ParsePrimary(uint8_t options);
    // Reads a data type into node's DataType / SubType and arguments 1 and 2; when optional and no
    // type keyword is current, consumes nothing.
    void ParseDataType(TExpToken* node, uint8_t options, bool optional);

    // A whole expression text: SetText, NextToken, ParseExpression, and then the end of the text
    // is required (a token left over raises the unexpected-symbol message).
    TExpToken* ParseText(std::string_view text, uint8_t options);

    // Raises the parser's engine error with detail as message.
    [[noreturn]] void RaiseParseError(const std::string& detail) const;
    // Message pattern A: fixedText + current token text + "'" + " in " + context name.
    [[noreturn]] void RaiseExpected(const std::string& fixedText) const;

private:
    std::string Buffer; // the private copy, zero-terminated
    size_t Cur = 0;
    size_t TokenStart = 0;
    size_t TokenEnd = 0;
    size_t MarkPos = 0;
    size_t ScanStart = 0;
    uint8_t Kind = tkEnd;
    int Nesting = 0;   // ParsePrimary recursion
    int RuleDepth = 0; // public rule calls in progress: the outermost checks the tree's depth

    unsigned char At(size_t pos) const {
        return pos < Buffer.size() ? static_cast<unsigned char>(Buffer[pos]) : 0;
    }
    TExpToken* CheckDepth(TExpToken* tree);
    TExpToken* DoParseExpression(uint8_t options);
    TExpToken* DoParseAnd(uint8_t options);
    TExpToken* DoParseNot(uint8_t options);
    TExpToken* DoParseComparison(uint8_t options);
    TExpToken* DoParseSum(uint8_t options);
    TExpToken* DoParseTerm(uint8_t options);
    TExpToken* DoParseSigned(uint8_t options);
    TExpToken* DoParsePrimary(uint8_t options);
    TExpToken* ParsePredicate(TExpTreeHolder& tested, uint8_t options, bool negated);
    TExpToken* ParseFunction(uint8_t options, bool& handled);
    TExpToken* ParseCall(const TSqlFunction& named, const std::string& word, uint8_t options);
    void ParseCallArgument(TExpToken* call, TSqlArgForm form, uint8_t options);
    TExpToken* ParseNameOrColumn(uint8_t options);
    TExpToken* ParseQualifiedColumn(const std::string& qualifier, uint8_t options);
    void ExpectChar(char ch, const std::string& fixedText);
    void ExpectKeyword(std::string_view keyword, const std::string& fixedText);
};

// 23 SUM, 24 RUNSUM, 28 AVG, 26 MIN, 27 MAX, 25 COUNT (any case); 0 for anything else.
uint8_t AggregateCode(std::string_view name);

// Readable form of a tree for tests and diagnostics, e.g. "(AND (= Qty 5) (LIKE Name 'a%'))".
std::string DumpExpressionTree(const TExpToken* tree);

} // namespace vorn
