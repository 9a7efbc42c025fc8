// The expression lexer and recursive-descent parser; function calls are read as the table of SQL
// functions describes them.

#include "dbengine/expr/ExprParser.h"

#include "dbengine/base/EngineUtils.h"
#include "dbengine/base/ValueTexts.h"
#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"
#include "platform/values/NumberText.h"

#include <cstring>
#include <vector>

namespace vorn {

namespace {

// Turns expression text into a tree of pool nodes for later binding and evaluation. SetText loads
// the text and NextToken scans one token at a time into shared position and kind fields; the
// grammar rules look at that current token and advance past what they consume, so each rule starts
// on its first token and leaves the token after its last. Precedence follows from the call order:
// OR, AND, NOT, comparison, sum, term, sign, primary. Partial trees sit in holders, so an error
// raised midway frees them. The text form at the end prints a tree in prefix notation.
bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// The caller owns the node. Type, data and children keep whatever NewExpToken gives them; the
// rules fill in only what the text tells them.
TExpToken* NewNode(uint8_t kind, uint8_t code, std::string text) {
    TExpToken* n = NewExpToken();
    n->Kind = kind;
    n->Code = code;
    n->Text = std::move(text);
    return n;
}

// Counts ParsePrimary nesting; refuses text nested deeper than MaxParseNesting.
class TNestingGuard {
public:
    // The count is taken back before raising because a constructor that throws never runs its
    // destructor. Without that step the parser's counter would stay one too high after the error.
    TNestingGuard(int& counter, const TExpressionParser& parser) : Counter(counter) {
        if (++Counter > MaxParseNesting) {
            --Counter;
            parser.RaiseParseError("Expression nesting exceeds " + std::to_string(MaxParseNesting) +
                                   " levels in " + parser.ContextName);
        }
    }
    ~TNestingGuard() { --Counter; }

private:
    int& Counter;
};

// Counts how many public rules are active, so that only the outermost one measures the finished
// tree. Measuring at each inner rule as well would walk the same subtrees again and again.
class TRuleGuard {
public:
    explicit TRuleGuard(int& counter) : Counter(counter) { ++Counter; }
    ~TRuleGuard() { --Counter; }
    bool Outermost() const { return Counter == 1; }

private:
    int& Counter;
};

} // namespace

// The owner is only stored here; the parser hands it on to the SQL services when it meets a
// sub-select or a parameter.
TExpressionParser::TExpressionParser(TExprOwner* owner) : Owner(owner) {}

// The parse errors of this parser all end here. Callers rely on it not returning: several continue
// as if the checked condition holds, and DoParsePrimary has no return after its last raise.
void TExpressionParser::RaiseParseError(const std::string& detail) const {
    RaiseTableError(ErrorCode, DatabaseName, TableName, {}, {}, detail);
}

// Completes the message with the current token and a closing quote, so fixedText must end with an
// opening quote, as in "instead found '". Call it while the offending token is still current.
void TExpressionParser::RaiseExpected(const std::string& fixedText) const {
    RaiseParseError(fixedText + GetTokenText() + "'" + " in " + ContextName);
}

void TExpressionParser::SetText(std::string_view text) {
    // A zero character means end of text to NextToken, so the text is cut at the first one;
    // Buffer.size() then agrees with the place where scanning stops.
    size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    Buffer.assign(text);
    TextSize = static_cast<int32_t>(Buffer.size() + 1);
    // No token is current yet: Kind stays tkEnd until the first NextToken, which has to come
    // before any rule is called.
    Cur = TokenStart = TokenEnd = 0;
    Kind = tkEnd;
    MarkPos = ScanStart = 0;
    Nesting = RuleDepth = 0;
}

uint8_t TExpressionParser::NextToken() {
    // Remembered before blanks and comments are skipped, so it marks the end of the previous
    // token. GetMarkedText uses it to leave out the space in front of the current token.
    ScanStart = Cur;
    // Blanks and comments.
    for (;;) {
        unsigned char c = At(Cur);
        if (c >= 1 && c <= 32) {
            ++Cur;
            continue;
        }
        if (c == '/' && At(Cur + 1) == '*') {
            size_t end = Buffer.find("*/", Cur + 2);
            if (end == std::string::npos) {
                // The token fields are put in a consistent end state before raising, so the
                // scanner does not stay in the middle of the open comment.
                TokenStart = Cur;
                Cur = TokenEnd = Buffer.size();
                Kind = tkEnd;
                RaiseParseError("Missing ending comment slash and asterisk in " + ContextName);
            }
            Cur = end + 2;
            continue;
        }
        break;
    }
    TokenStart = Cur;
    TokenEnd = Cur;
    unsigned char c = At(Cur);
    if (c == 0) {
        Kind = tkEnd;
        return Kind;
    }
    // Keywords are not told apart here; they arrive as tkIdentifier and the rules recognize them
    // with TokenIs or by looking up the word.
    if (IsIdentifierStart(c)) {
        ++Cur;
        while (IsIdentifierChar(At(Cur)) || IsIdentifierSymbol(At(Cur)))
            ++Cur;
        Kind = tkIdentifier;
    } else if (c == '#') {
        ++Cur;
        while (IsDigit(At(Cur)))
            ++Cur;
        Kind = tkCharConst;
    } else if (c == '\'' || c == '"' || c == '[') {
        char close = c == '[' ? ']' : static_cast<char>(c);
        size_t p = Cur + 1;
        bool closed = false;
        while (p < Buffer.size()) {
            if (Buffer[p] == close) {
                // Doubling works for both quote characters but not for brackets: 'it''s' is one
                // token, while in [a]]b] the token ends at the first right bracket.
                if (c != '[' && p + 1 < Buffer.size() && Buffer[p + 1] == close) {
                    p += 2; // a doubled quote stands for one
                    continue;
                }
                closed = true;
                break;
            }
            ++p;
        }
        Kind = c == '[' ? tkBracketed : (c == '\'' ? tkSingleQuoted : tkDoubleQuoted);
        if (!closed) {
            // The message quotes everything after the opening delimiter.
            Cur = TokenEnd = Buffer.size() + 1;
            const char* fixed =
                c == '[' ? "Missing right bracket after '"
                         : (c == '\'' ? "Missing single quote after '" : "Missing double quote after '");
            std::string text = GetTokenText();
            Cur = TokenEnd = Buffer.size();
            RaiseParseError(fixed + text + "'" + " in " + ContextName);
        }
        Cur = TokenEnd = p + 1;
    } else if (IsDigit(c) || (c == '.' && IsDigit(At(Cur + 1)))) {
        bool dotSeen = c == '.';
        Kind = dotSeen ? tkFloat : tkInteger;
        ++Cur;
        for (;;) {
            unsigned char d = At(Cur);
            if (IsDigit(d)) {
                ++Cur;
            } else if (d == '.' && !dotSeen) {
                ++Cur;
                Kind = tkFloat;
            } else if (d == '.' && dotSeen && c != '.') {
                ++Cur; // 1.2.3: a text that fails later as a number
                Kind = tkFloat;
            } else if (d == 'E' || d == 'e') {
                ++Cur;
                Kind = tkFloat;
            } else if ((d == '+' || d == '-') && (At(Cur - 1) == 'E' || At(Cur - 1) == 'e')) {
                ++Cur;
                Kind = tkFloat;
            } else {
                break;
            }
            if (At(Cur - 1) == '.') dotSeen = true;
        }
    } else {
        ++Cur;
        // Any other character is its own token kind, which is why the rules compare Kind with '('
        // or ','. Operators of two characters therefore arrive as two tokens and are put together
        // by the rules.
        Kind = c;
    }
    // The quoted and bracketed branch has already set TokenEnd, to just behind its closing
    // delimiter.
    if (Kind != tkSingleQuoted && Kind != tkDoubleQuoted && Kind != tkBracketed) TokenEnd = Cur;
    return Kind;
}

std::string TExpressionParser::GetTokenText() const {
    if (TokenEnd <= TokenStart) return {};
    // TokenEnd may be one past the buffer for an unclosed token, so the view itself is limited to
    // the buffer while end keeps the mark for the test on the closing delimiter below.
    size_t end = std::min(TokenEnd, Buffer.size() + 1);
    std::string_view raw(Buffer.data() + TokenStart, std::min(end, Buffer.size()) - TokenStart);
    switch (Kind) {
    case tkBracketed:
    case tkSingleQuoted:
    case tkDoubleQuoted: {
        // Delimiters removed: the first character and, when the token was closed, the last.
        std::string_view inner = raw.substr(1);
        if (end <= Buffer.size() && !inner.empty()) inner.remove_suffix(1);
        // Brackets pass 0 as the quote because the scanner knows no doubled form for them.
        char quote = Kind == tkSingleQuoted ? '\'' : (Kind == tkDoubleQuoted ? '"' : 0);
        return CollapseDoubledQuotes(quote, inner);
    }
    default:
        return CollapseDoubledQuotes(0, raw);
    }
}

// Relies on the numeric order of the token kinds: everything from tkIdentifier to tkDoubleQuoted
// counts as a name. Inserting or reordering kinds changes what may follow a "." in
// ParseQualifiedColumn.
bool TExpressionParser::TokenIsName() const {
    return Kind >= tkIdentifier && Kind <= tkDoubleQuoted;
}

// Only a bare identifier can be a keyword. [AND] or 'AND' never matches, so a column whose name is
// a keyword can be written in brackets. Letter case is ignored for ASCII letters.
bool TExpressionParser::TokenIs(std::string_view keyword) const {
    if (Kind != tkIdentifier) return false;
    return SameWord(std::string_view(Buffer).substr(TokenStart, TokenEnd - TokenStart), keyword);
}

bool TExpressionParser::TokenKindIs(int kind) const {
    return Kind == kind;
}

void TExpressionParser::MarkStart() {
    MarkPos = TokenStart;
}

// The source text from the marked token to the end of the last consumed one, without the blanks
// before the current token. For "a + b , c" marked at a, with the comma current, it gives "a + b".
// Empty when no token was consumed since MarkStart.
std::string TExpressionParser::GetMarkedText() const {
    if (ScanStart <= MarkPos) return {};
    return RemoveLineBreaks(std::string_view(Buffer).substr(MarkPos, ScanStart - MarkPos));
}

// Accepts the text only if one expression uses it up. In "a b" the expression ends after a, and
// the leftover b raises the error while the holder frees the tree.
TExpToken* TExpressionParser::ParseText(std::string_view text, uint8_t options) {
    SetText(text);
    NextToken();
    TExpTreeHolder tree(ParseExpression(options));
    if (Kind != tkEnd)
        RaiseParseError("Unknown or unexpected symbol '" + GetTokenText() + "'" + " found in " + ContextName);
    return tree.release();
}

// Takes ownership: the tree is returned or freed before the error. This limit is needed besides
// TNestingGuard because a chain like 1+1+1+1 adds one tree level per operator without any nested
// call, and code that walks the tree recursively would go as deep as the chain is long.
TExpToken* TExpressionParser::CheckDepth(TExpToken* tree) {
    if (ExpressionTreeDepth(tree, MaxExpressionDepth) > MaxExpressionDepth) {
        FreeExpressionTree(tree);
        RaiseParseError("Expression nesting exceeds " + std::to_string(MaxExpressionDepth) + " levels in " +
                        ContextName);
    }
    return tree;
}

// Each public rule wraps its Do version and checks the tree depth only when no other public rule
// is active. Rules in this parser call the Do versions among themselves; a public rule entered
// from within another one, as from ParseDataType, skips the check and leaves it to the outer rule.
#define VORN_RULE(Name)                                                                                      \
    TExpToken* TExpressionParser::Name(uint8_t options) {                                                    \
        TRuleGuard guard(RuleDepth);                                                                         \
        TExpToken* tree = Do##Name(options);                                                                 \
        return guard.Outermost() ? CheckDepth(tree) : tree;                                                  \
    }
VORN_RULE(ParseExpression)
VORN_RULE(ParseAnd)
VORN_RULE(ParseNot)
VORN_RULE(ParseComparison)
VORN_RULE(ParseSum)
VORN_RULE(ParseTerm)
VORN_RULE(ParseSigned)
VORN_RULE(ParsePrimary)
#undef VORN_RULE

TExpToken* TExpressionParser::DoParseExpression(uint8_t options) {
    // Operators of equal rank group to the left: a OR b OR c becomes (a OR b) OR c, because each
    // new node takes the tree so far as its left child.
    TExpTreeHolder tree(DoParseAnd(options));
    while (TokenIs("OR")) {
        TExpToken* n = NewNode(ekBinary, ocOr, GetTokenText());
        n->DataType = ftBoolean;
        // The order matters: the old tree is released into the new node before reset, which would
        // otherwise free it, and the new node is held before the right side is parsed, so an error
        // there frees both. The other binary rules follow the same pattern.
        n->Left = tree.release();
        tree.reset(n);
        NextToken();
        n->Right = DoParseAnd(options);
    }
    return tree.release();
}

TExpToken* TExpressionParser::DoParseAnd(uint8_t options) {
    TExpTreeHolder tree(DoParseNot(options));
    while (TokenIs("AND")) {
        TExpToken* n = NewNode(ekBinary, ocAnd, GetTokenText());
        n->DataType = ftBoolean;
        n->Left = tree.release();
        tree.reset(n);
        NextToken();
        n->Right = DoParseNot(options);
    }
    return tree.release();
}

TExpToken* TExpressionParser::DoParseNot(uint8_t options) {
    // The operand is a whole comparison, so NOT a = 1 means NOT (a = 1), while NOT a AND b negates
    // only a.
    if (!TokenIs("NOT")) return DoParseComparison(options);
    TExpTreeHolder n(NewNode(ekUnary, ocNot, GetTokenText()));
    n->DataType = ftBoolean;
    NextToken();
    n->Left = DoParseComparison(options);
    return n.release();
}

TExpToken* TExpressionParser::DoParseComparison(uint8_t options) {
    TExpTreeHolder left(DoParseSum(options));
    uint8_t code = 0;
    std::string text;
    // At most one comparison is read per call, with sums on both sides. In a = b = c the second
    // "=" is left to the caller; parentheses are needed to compare a comparison's result.
    if (Kind == '=') {
        code = ocEqual;
        text = "=";
        NextToken();
    } else if (Kind == '<') {
        NextToken();
        // "<" and ">" are separate tokens here, so blanks between them are accepted and "< >"
        // means the same as "<>". Text takes the spaced form however it was written.
        if (Kind == '>') {
            code = ocNotEqual;
            text = "< >";
            NextToken();
        } else if (Kind == '=') {
            code = ocLessEqual;
            text = "< =";
            NextToken();
        } else {
            code = ocLess;
            text = "<";
        }
    } else if (Kind == '>') {
        NextToken();
        if (Kind == '=') {
            code = ocGreaterEqual;
            text = "> =";
            NextToken();
        } else {
            code = ocGreater;
            text = ">";
        }
    }
    if (code != 0) {
        TExpToken* n = NewNode(ekBinary, code, text);
        n->DataType = ftBoolean;
        n->Left = left.release();
        left.reset(n);
        n->Right = DoParseSum(options);
        return left.release();
    }
    if (TokenIs("NOT") || TokenIs("LIKE") || TokenIs("BETWEEN") || TokenIs("IN") || TokenIs("IS")) {
        // Checked before any predicate word is consumed, so the context decides whether LIKE,
        // BETWEEN, IN and IS can be used at all. Plain comparisons need no option.
        if (!(options & poAllowPredicates))
            RaiseParseError("Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in " +
                            ContextName);
        if (TokenIs("IS")) {
            std::string words = GetTokenText();
            NextToken();
            // IS NULL is built as "=" with an untyped NULL constant, and IS NOT NULL as "<>". This
            // works because of the NULL rules of evaluation, where "=" is true for two NULLs and
            // false for one.
            uint8_t isCode = ocEqual;
            if (TokenIs("NOT")) {
                words += " " + GetTokenText();
                isCode = ocNotEqual;
                NextToken();
            }
            if (!TokenIs("NULL"))
                RaiseParseError("Unknown or unexpected symbol '" + GetTokenText() + "'" + " found in " +
                                ContextName);
            words += " " + GetTokenText();
            TExpToken* n = NewNode(ekBinary, isCode, words);
            n->DataType = ftBoolean;
            n->Left = left.release();
            left.reset(n);
            TExpToken* nullNode = NewNode(ekConstant, 0, GetTokenText());
            nullNode->IsNull = true;
            n->Right = nullNode;
            NextToken();
            return left.release();
        }
        bool negated = false;
        std::string notText;
        if (TokenIs("NOT")) {
            notText = GetTokenText();
            NextToken();
            // After an operand, NOT can only introduce one of these three words; a leading NOT has
            // been taken by DoParseNot before this rule runs.
            if (!TokenIs("LIKE") && !TokenIs("BETWEEN") && !TokenIs("IN"))
                RaiseParseError("Unknown or unexpected symbol '" + GetTokenText() + "'" + " in " +
                                ContextName);
            negated = true;
        }
        TExpToken* pred = ParsePredicate(left, options, negated);
        // ParsePredicate names the node after the current word alone, so the word NOT, as the user
        // wrote it, is put in front afterwards.
        if (negated) pred->Text = notText + " " + pred->Text;
        return pred;
    }
    return left.release();
}

// The current token is LIKE, BETWEEN or IN; the tested expression becomes argument 0.
TExpToken* TExpressionParser::ParsePredicate(TExpTreeHolder& tested, uint8_t options, bool negated) {
    // From here the predicate node owns the tested expression, which leaves the caller's holder
    // empty.
    TExpTreeHolder pred(NewNode(ekPredicate, 0, GetTokenText()));
    TExpToken* n = pred.get();
    n->DataType = ftBoolean;
    n->SetArgument(0, tested.release());
    const std::string notPrefix = negated ? "NOT " : "";
    if (TokenIs("LIKE")) {
        n->Code = negated ? pcNotLike : pcLike;
        NextToken();
        n->SetArgument(1, DoParseSum(options));
    } else if (TokenIs("BETWEEN")) {
        n->Code = negated ? pcNotBetween : pcBetween;
        NextToken();
        // The bounds are sums, not full expressions, so the AND between them is not taken as a
        // logical operator. In a BETWEEN 1 AND 5 AND b = 2 the first AND separates the bounds and
        // the second goes back to DoParseAnd.
        n->SetArgument(1, DoParseSum(options));
        if (!TokenIs("AND"))
            RaiseExpected("Expected AND operator in " + notPrefix + "BETWEEN operator, instead found '");
        NextToken();
        n->SetArgument(2, DoParseSum(options));
    } else { // IN
        NextToken();
        if (Kind != '(')
            RaiseExpected("Expected left parentheses for " + notPrefix + "IN operator, instead found '");
        NextToken();
        if (TokenIs("SELECT")) {
            if (!(options & poAllowSubSelects))
                RaiseParseError("Sub-select queries are not allowed in " + ContextName);
            n->Code = negated ? pcNotInSelect : pcInSelect;
            TExpToken* sub = NewNode(ekSubSelect, 0, GetTokenText());
            // Attached to the predicate before the query is parsed, so an error inside the
            // sub-select frees this node with the rest of the tree.
            n->SetArgument(1, sub);
            // The nested parse works on this same parser with SELECT still the current token, and
            // has to leave the right parenthesis as the current one.
            sub->Query = GetSqlServices().ParseSubSelect(Owner, *this);
            if (Kind != ')')
                RaiseExpected("Expected right parentheses for " + notPrefix + "IN operator, instead found '");
            NextToken();
        } else {
            n->Code = negated ? pcNotInList : pcInList;
            // At least one value is needed: for IN () the right parenthesis reaches
            // DoParsePrimary, which refuses it. List values follow the tested expression, so x IN
            // (1, 2, 3) has four arguments.
            n->SetArgument(1, DoParseSum(options));
            while (Kind == ',') {
                NextToken();
                n->SetArgument(n->ArgumentCount(), DoParseSum(options));
            }
            if (Kind != ')')
                RaiseExpected("Expected right parentheses after " + notPrefix +
                              "IN operator, instead found '");
            NextToken();
        }
    }
    return pred.release();
}

TExpToken* TExpressionParser::DoParseSum(uint8_t options) {
    TExpTreeHolder tree(DoParseTerm(options));
    for (;;) {
        uint8_t code = 0;
        std::string text;
        if (Kind == '+' || Kind == '-') {
            code = Kind == '+' ? ocAdd : ocSubtract;
            text = GetTokenText();
        } else if (Kind == '|') {
            NextToken();
            if (Kind != '|')
                RaiseExpected(
                    "Second concatenation symbol '|' expected after first concatentation symbol, instead "
                    "found '");
            code = ocAdd;
            text = "||";
        } else {
            break;
        }
        NextToken();
        TExpToken* n = NewNode(ekBinary, code, text);
        n->Left = tree.release();
        // The left operand's type is taken before the right side is read. It stays open when the
        // left side is a column, which gets no type from this parser.
        n->DataType = n->Left->DataType;
        tree.reset(n);
        n->Right = DoParseTerm(options);
    }
    return tree.release();
}

TExpToken* TExpressionParser::DoParseTerm(uint8_t options) {
    TExpTreeHolder tree(DoParseSigned(options));
    // Called for each operand of a sum, so 2 + 3 * 4 becomes 2 + (3 * 4), and 8 / 4 / 2 groups as
    // (8 / 4) / 2.
    while (Kind == '*' || Kind == '/') {
        TExpToken* n = NewNode(ekBinary, Kind == '*' ? ocMultiply : ocDivide, GetTokenText());
        n->Left = tree.release();
        n->DataType = n->Left->DataType;
        tree.reset(n);
        NextToken();
        n->Right = DoParseSigned(options);
    }
    return tree.release();
}

TExpToken* TExpressionParser::DoParseSigned(uint8_t options) {
    // Only one sign is read, and it stays a node of its own: -5 is a negation over the constant 5.
    // In 2 - -3 the first minus belongs to DoParseSum and the second is read here.
    if (Kind != '+' && Kind != '-') return DoParsePrimary(options);
    TExpTreeHolder n(NewNode(ekUnary, Kind == '+' ? ocPlusSign : ocNegate, GetTokenText()));
    NextToken();
    n->Left = DoParsePrimary(options);
    n->DataType = n->Left->DataType;
    return n.release();
}

// Checks and consumes in one step, so after a call the token behind ch is current. The text
// follows RaiseExpected's rule of ending with an opening quote.
void TExpressionParser::ExpectChar(char ch, const std::string& fixedText) {
    if (Kind != static_cast<unsigned char>(ch)) RaiseExpected(fixedText);
    NextToken();
}

void TExpressionParser::ExpectKeyword(std::string_view keyword, const std::string& fixedText) {
    if (!TokenIs(keyword)) RaiseExpected(fixedText);
    NextToken();
}

TExpToken* TExpressionParser::DoParsePrimary(uint8_t options) {
    // Every recursion within the grammar, whether through parentheses, call arguments or list
    // values, passes through here, so this one counter bounds the stack use of the rules.
    TNestingGuard nesting(Nesting, *this);
    switch (Kind) {
    case tkIdentifier: {
        bool handled = false;
        // Function names and keyword constants are tried first; an identifier that is neither is
        // read as a column.
        TExpToken* f = ParseFunction(options, handled);
        if (handled) return f;
        return ParseNameOrColumn(options);
    }
    case tkBracketed:
    case tkSingleQuoted:
    case tkDoubleQuoted:
        return ParseNameOrColumn(options);
    case tkCharConst: {
        // The number after # is a character code: #65 gives the text "A", stored as the byte 65
        // and a closing zero, hence the data size of 2. A bare # and #256 are both refused.
        std::string digits = GetTokenText().substr(1);
        int32_t value = -1;
        if (digits.empty() || !TryStrToInt(digits, value) || value < 0 || value > 255)
            RaiseParseError(std::string("Character constants (#) must be within the range of ") + "0" +
                            " to " + "255" + " in " + ContextName);
        TExpTreeHolder n(NewNode(ekConstant, 0, GetTokenText()));
        n->DataType = ftString;
        n->SetDataSize(2);
        n->Data[0] = static_cast<uint8_t>(value);
        n->Data[1] = 0;
        NextToken();
        return n.release();
    }
    case tkInteger:
    case tkFloat: {
        std::string text = GetTokenText();
        TExpTreeHolder n(NewNode(ekConstant, 0, text));
        // The first fitting type wins: 32 bits, then 64 bits, then floating point. A text the
        // scanner let through, such as 1.2.3, fails these tests and raises the error below.
        if (Kind == tkInteger && IsValidIntegerText(text)) {
            int32_t v = 0;
            TryStrToInt(text, v);
            n->DataType = ftInteger;
            n->SetDataSize(4);
            n->SetInt32(v);
        } else if (Kind == tkInteger && IsValidLargeIntText(text)) {
            int64_t v = 0;
            TryStrToInt64(text, v);
            n->DataType = ftLargeInt;
            n->SetDataSize(8);
            n->SetInt64(v);
        } else if (IsValidFloatText(text)) {
            n->DataType = ftFloat;
            n->SetDataSize(8);
            n->SetFloat(TextToFloat(text));
        } else {
            RaiseParseError("Constant '" + text + "'" + " is not a valid number " + " in " + ContextName);
        }
        NextToken();
        return n.release();
    }
    case '(': {
        NextToken();
        // A complete expression is allowed inside, with the same options, which is how OR can
        // become an operand of a stronger operator. No node records the parentheses; the tree's
        // shape does.
        TExpTreeHolder inner(DoParseExpression(options));
        ExpectChar(')', "Right parentheses expected, instead found '");
        return inner.release();
    }
    // Reached only where an operand is expected; a star after an operand is taken as
    // multiplication by DoParseTerm.
    case '*': {
        if (!(options & poAllowAllColumns))
            RaiseParseError("* (all columns) symbol is not allowed in " + ContextName);
        TExpTreeHolder n(NewNode(ekColumn, 0, "*"));
        n->ColumnName = "*";
        NextToken();
        return n.release();
    }
    case '?': {
        if (!(options & poAllowParams)) RaiseParseError("Parameters are not allowed in " + ContextName);
        TExpTreeHolder n(NewNode(ekConstant, 0, "?"));
        n->IsParam = true;
        NextToken();
        // The services get the node's address while the tree keeps ownership. The node has no type
        // or value from the parser, only the IsParam mark.
        GetSqlServices().AddParameter(Owner, n.get());
        return n.release();
    }
    default:
        RaiseParseError("Unknown or unexpected symbol '" + GetTokenText() + "'" + " found in " + ContextName);
    }
}

TExpToken* TExpressionParser::ParseNameOrColumn(uint8_t options) {
    // Saved because NextToken overwrites Kind, and how the name was written decides its meaning
    // below.
    uint8_t kind = Kind;
    std::string name = GetTokenText();
    NextToken();
    // Only a bare identifier counts as a function name; known functions were handled by
    // ParseFunction before this point.
    if (kind == tkIdentifier && Kind == '(')
        RaiseParseError("Unknown or unexpected function '" + name + "'" + " found in " + ContextName);
    // Tested before the quoted case, so 'orders'.id is a column with a qualifier, while 'orders'
    // alone is a string constant. [orders] alone is a column.
    if (Kind == '.') return ParseQualifiedColumn(name, options);
    if (kind == tkSingleQuoted || kind == tkDoubleQuoted) {
        TExpToken* n = NewNode(ekConstant, 0, name);
        n->DataType = ftString;
        n->SetTextValue(name);
        // An empty string constant is NULL, so comparing with '' follows the NULL rules.
        n->IsNull = name.empty();
        return n;
    }
    TExpToken* n = NewNode(ekColumn, 0, name);
    n->ColumnName = Utf8Cut(name, MaxEngineText);
    return n;
}

TExpToken* TExpressionParser::ParseQualifiedColumn(const std::string& qualifier, uint8_t options) {
    NextToken(); // past "."
    std::string column;
    // A bare word after the dot is taken as a column name even if it is a keyword or function
    // name, since ParseFunction is not asked here.
    if (TokenIsName()) {
        column = GetTokenText();
    } else if (Kind == '*') {
        if (!(options & poAllowAllColumns))
            RaiseParseError("* (all columns) symbol is not allowed in " + ContextName);
        column = "*";
    } else {
        RaiseExpected(
            "Symbol or string expression expected after table correlation name separator '.', instead "
            "found '");
    }
    NextToken();
    // Text keeps the qualifier and column at full length, while ColumnName and TableName are cut
    // to the engine's limit.
    TExpToken* n = NewNode(ekColumn, 0, qualifier + "." + column);
    n->ColumnName = Utf8Cut(column, MaxEngineText);
    // Cut first: the path helpers refuse a path longer than 255 bytes with an OS error.
    n->TableName =
        Utf8Cut(ExtractBaseName(ConvertSlashes(Utf8Cut(qualifier, MaxEngineText)), ".DAT"), MaxEngineText);
    return n;
}

namespace {

// One SQL type keyword, the type and subtype it stands for, and what may follow in parentheses:
// nothing, an optional one or two arguments, a required length, or an optional BLOB pair.
struct TDataTypeEntry {
    const char* Keyword;
    uint8_t Type;
    uint8_t SubType;
    enum { None, OptionalPair, RequiredLength, Blob } Args;
};

// TokenIs compares whole words, so INT and INTEGER do not interfere and the order of the rows has
// no effect. Several keywords lead to the same type, such as CHAR and VARCHAR.
constexpr TDataTypeEntry DataTypes[] = {
    {"SMALLINT", ftSmallInt, 0, TDataTypeEntry::None},
    {"WORD", ftWord, 0, TDataTypeEntry::None},
    {"INTEGER", ftInteger, 0, TDataTypeEntry::None},
    {"INT", ftInteger, 0, TDataTypeEntry::None},
    {"LARGEINT", ftLargeInt, 0, TDataTypeEntry::None},
    {"AUTOINC", ftInteger, fstAutoInc, TDataTypeEntry::None},
    {"DECIMAL", ftBcd, 0, TDataTypeEntry::OptionalPair},
    {"NUMERIC", ftBcd, 0, TDataTypeEntry::OptionalPair},
    {"FLOAT", ftFloat, 0, TDataTypeEntry::OptionalPair},
    {"MONEY", ftFloat, fstMoney, TDataTypeEntry::None},
    {"CHARACTER", ftString, 0, TDataTypeEntry::RequiredLength},
    {"CHAR", ftString, 0, TDataTypeEntry::RequiredLength},
    {"VARCHAR", ftString, 0, TDataTypeEntry::RequiredLength},
    {"BYTES", ftBytes, 0, TDataTypeEntry::RequiredLength},
    {"VARBYTES", ftBytes, 0, TDataTypeEntry::RequiredLength},
    {"BINARY", ftBytes, 0, TDataTypeEntry::RequiredLength},
    {"VARBINARY", ftBytes, 0, TDataTypeEntry::RequiredLength},
    {"DATE", ftDate, 0, TDataTypeEntry::None},
    {"TIME", ftTime, 0, TDataTypeEntry::None},
    {"TIMESTAMP", ftTimeStamp, 0, TDataTypeEntry::None},
    {"BOOLEAN", ftBoolean, 0, TDataTypeEntry::None},
    {"BOOL", ftBoolean, 0, TDataTypeEntry::None},
    {"BIT", ftBoolean, 0, TDataTypeEntry::None},
    {"BLOB", ftBlob, fstBinary, TDataTypeEntry::Blob},
    {"LONGVARBINARY", ftBlob, fstBinary, TDataTypeEntry::None},
    {"LONGVARCHAR", ftBlob, fstMemo, TDataTypeEntry::None},
    {"MEMO", ftBlob, fstMemo, TDataTypeEntry::None},
    {"GRAPHIC", ftBlob, fstGraphic, TDataTypeEntry::None},
};

} // namespace

// Sets the type on node itself and puts the type's arguments in slots 1 and 2, leaving slot 0 to
// the value in a call: for x as DECIMAL(10, 2) the arguments are x, 10 and 2. With optional set, a
// token that is no type keyword leaves node and position unchanged.
void TExpressionParser::ParseDataType(TExpToken* node, uint8_t options, bool optional) {
    const TDataTypeEntry* entry = nullptr;
    for (const TDataTypeEntry& e : DataTypes)
        if (TokenIs(e.Keyword)) {
            entry = &e;
            break;
        }
    if (!entry) {
        if (optional) return;
        RaiseExpected("SQL data type keyword expected, instead found '");
    }
    const std::string k = entry->Keyword;
    node->DataType = entry->Type;
    node->SubType = entry->SubType;
    NextToken();
    // Uses the public ParsePrimary so that the depth check still takes place when no other rule is
    // active; inside a call the outer rule makes it.
    auto argument = [&](int slot) { node->SetArgument(slot, ParsePrimary(options)); };
    switch (entry->Args) {
    case TDataTypeEntry::None:
        break;
    case TDataTypeEntry::OptionalPair:
        // DECIMAL, DECIMAL(10) and DECIMAL(10, 2) are all accepted; slots for arguments left out
        // are not set.
        if (Kind != '(') break;
        NextToken();
        argument(1);
        if (Kind == ',') {
            NextToken();
            argument(2);
        } else if (Kind != ')') {
            RaiseExpected("Comma expected after first " + k + " argument, instead found '");
        }
        ExpectChar(')', "Right parentheses expected after " + k + " data type arguments, instead found '");
        break;
    case TDataTypeEntry::RequiredLength:
        ExpectChar('(', "Left parentheses expected after " + k + " data type, instead found '");
        argument(1);
        ExpectChar(')', "Right parentheses expected after " + k + " data type arguments, instead found '");
        break;
    case TDataTypeEntry::Blob:
        // Unlike DECIMAL, an opened parenthesis here requires both arguments; plain BLOB keeps the
        // binary subtype from the table.
        if (Kind != '(') break;
        node->SubType = 0; // binding derives it from the BLOB type argument
        NextToken();
        argument(1);
        ExpectChar(',', "Comma expected after first BLOB argument, instead found '");
        argument(2);
        ExpectChar(')', "Right parentheses expected after BLOB data type arguments, instead found '");
        break;
    }
}

// Gives 0 both for an unknown name and for a function that is not an aggregate.
uint8_t AggregateCode(std::string_view name) {
    const TSqlFunction* f = SqlFunctionNamed(name);
    return f && f->Aggregate ? f->Code : 0;
}

// Function keywords and keyword constants; handled is false for any other identifier.
TExpToken* TExpressionParser::ParseFunction(uint8_t options, bool& handled) {
    handled = true;
    const std::string word = GetTokenText();
    const std::string kw = AsciiUpperCase(word);
    // A bare word found in the function table is always read as a call, so a column of the same
    // name needs brackets or a table qualifier.
    const TSqlFunction* function = SqlFunctionNamed(word);

    if (function && function->Aggregate) {
        if (!(options & poAllowAggregates))
            RaiseParseError("Aggregate functions are not allowed in " + ContextName);
        NextToken();
        if (Kind != '(')
            RaiseParseError("Left parentheses expected after aggregate function '" + word + "'" +
                            ", instead found " + "'" + GetTokenText() + "'" + " in " + ContextName);
        NextToken();
        TExpTreeHolder n(NewNode(ekFunction, function->Code, word));
        // Exactly one argument is read, with the caller's options: a * as the argument is accepted
        // only if poAllowAllColumns is set too.
        n->SetArgument(0, DoParseSum(options));
        if (Kind != ')')
            RaiseParseError("Right parentheses expected after aggregate " + word +
                            " function argument, instead found " + "'" + GetTokenText() + "'" + " in " +
                            ContextName);
        NextToken();
        return n.release();
    }

    // Keyword constants.
    if (kw == "TRUE" || kw == "FALSE") {
        TExpTreeHolder n(NewNode(ekConstant, 0, word));
        n->DataType = ftBoolean;
        n->SetBoolean(kw == "TRUE");
        NextToken();
        return n.release();
    }
    if (kw == "NULL") {
        TExpTreeHolder n(NewNode(ekConstant, 0, word));
        // No type is set here. Typed and untyped NULLs differ later: the tree's text form prints
        // only the untyped one as NULL.
        n->IsNull = true;
        NextToken();
        return n.release();
    }
    if (kw == "CURRENT_DATE" || kw == "CURRENT_TIME" || kw == "CURRENT_TIMESTAMP") {
        TExpTreeHolder n(NewNode(ekConstant, 0, word));
        // The clock is read while parsing and the result stored as a constant, so all records
        // evaluated with this tree see the same moment. Each occurrence in the text reads the
        // clock for itself.
        TTimeStamp now = DateTimeToTimeStamp(Now());
        if (kw == "CURRENT_DATE") {
            n->DataType = ftDate;
            n->SetDataSize(4);
            n->SetInt32(now.Date);
        } else if (kw == "CURRENT_TIME") {
            n->DataType = ftTime;
            n->SetDataSize(4);
            n->SetInt32(now.Time);
        } else {
            n->DataType = ftTimeStamp;
            n->SetDataSize(8);
            n->SetFloat(TimeStampToMSecs(now));
        }
        NextToken();
        // The empty parentheses are optional: CURRENT_DATE and CURRENT_DATE() give the same
        // constant.
        if (Kind == '(') {
            NextToken();
            ExpectChar(')', "Right parentheses expected after first " + kw +
                                " function parentheses, instead found '");
        }
        return n.release();
    }

    if (!function) {
        // Nothing was consumed, so the caller can read the same token again as a column name.
        handled = false;
        return nullptr;
    }
    return ParseCall(*function, word, options);
}

namespace {

const char* Ordinal(uint8_t n) {
    return n == 1 ? "first" : "second";
}

// "A, B, or C": the selectors of the rows named like first, in table order.
std::string SelectorList(const TSqlFunction& first) {
    std::vector<const char*> selectors;
    for (const TSqlFunction& f : SqlFunctions())
        if (f.Selector && std::string_view(f.Name) == first.Name) selectors.push_back(f.Selector);
    std::string list;
    for (size_t i = 0; i < selectors.size(); ++i) {
        // For three rows A, B and C this gives "A, B, or C"; for two it gives "A, or B".
        if (i > 0) list += i + 1 == selectors.size() ? ", or " : ", ";
        list += selectors[i];
    }
    return list;
}

} // namespace

// A call written as its row says: "(", the selector keyword if the function has one, the argument
// slots with their leading keywords, ")".
TExpToken* TExpressionParser::ParseCall(const TSqlFunction& named, const std::string& word, uint8_t options) {
    const std::string kw = AsciiUpperCase(word);
    TExpTreeHolder n(NewNode(ekFunction, 0, word));
    NextToken();
    ExpectChar('(', "Left parentheses expected after " + kw + " keyword, instead found '");
    const TSqlFunction* function = &named;
    // Functions with a selector have one row per selector under the same name. The lookup by name
    // gave just one of them, so the row is chosen again by the keyword after the parenthesis, and
    // its code and slots apply from here on.
    if (named.Selector) {
        function = nullptr;
        for (const TSqlFunction& f : SqlFunctions())
            if (f.Selector && std::string_view(f.Name) == named.Name && TokenIs(f.Selector)) function = &f;
        if (!function)
            RaiseExpected(SelectorList(named) + " keyword expected after " + kw +
                          " keyword, instead found '");
        NextToken();
    }
    TExpToken* f = n.get();
    f->Code = function->Code;
    // Set before the arguments are read, because a data type argument writes the call's type
    // itself and has to have the last word.
    if (function->ParsedType != TypeOfFirstArgument) f->DataType = function->ParsedType;
    for (const TSqlArgSlot& slot : function->Slots) {
        if (slot.Form == TSqlArgForm::None) break;
        if (slot.Lead) {
            // A slot with a leading keyword is read only when that keyword, or a comma where
            // allowed, is present. If it is absent, LeadAfter decides: 0 makes the slot optional
            // and skips it, another value names the argument after which the keyword was due.
            if (TokenIs(slot.Lead) || (slot.CommaLeads && Kind == ','))
                NextToken();
            else if (slot.LeadAfter == 0)
                continue;
            else
                RaiseExpected(std::string(slot.Lead) + " keyword" + (slot.CommaLeads ? " or comma" : "") +
                              " expected after " + Ordinal(slot.LeadAfter) + " " + kw +
                              " function argument, instead found '");
        }
        ParseCallArgument(f, slot.Form, options);
        // Stops at the row's maximum even if a comma follows; the check for the right parenthesis
        // below then reports that comma.
        while (slot.Repeats && Kind == ',' &&
               (function->MaxArguments == AnyArgumentCount || f->ArgumentCount() < function->MaxArguments)) {
            NextToken();
            ParseCallArgument(f, slot.Form, options);
        }
    }
    // Possible only now that the arguments exist. A row with this setting must have a slot that is
    // always read, since argument 0 is used without a test.
    if (function->ParsedType == TypeOfFirstArgument) {
        f->DataType = f->Arguments[0]->DataType;
        f->DataSize = f->Arguments[0]->DataSize;
        f->Scale = f->Arguments[0]->Scale;
    }
    // All three cases demand the right parenthesis and differ only in the wording of the message.
    switch (function->Close) {
    case TSqlCallClose::Argument:
        ExpectChar(')', "Right parentheses expected after " + kw + " function argument, instead found '");
        break;
    case TSqlCallClose::Arguments:
        ExpectChar(')', "Right parentheses expected after " + kw + " function arguments, instead found '");
        break;
    case TSqlCallClose::ExpressionArguments:
        ExpectChar(')', "Expected right parentheses after " + kw + " expression arguments, instead found '");
        break;
    }
    return n.release();
}

// Appends one argument to the call (a data type sets the call's type and arguments 1 and 2).
void TExpressionParser::ParseCallArgument(TExpToken* call, TSqlArgForm form, uint8_t options) {
    const int slot = call->ArgumentCount();
    switch (form) {
    case TSqlArgForm::Sum:
        call->SetArgument(slot, DoParseSum(options));
        break;
    case TSqlArgForm::Primary:
        call->SetArgument(slot, DoParsePrimary(options));
        break;
    case TSqlArgForm::Condition:
        // Predicates become legal within this argument even where the context forbids them. The
        // changed options go down with this call only; the arguments after it get the original
        // ones.
        call->SetArgument(slot, DoParseExpression(static_cast<uint8_t>(options | poAllowPredicates)));
        break;
    case TSqlArgForm::Expression:
        call->SetArgument(slot, DoParseExpression(options));
        break;
    case TSqlArgForm::DataType:
        // Does not use slot: the type's arguments go to the fixed places 1 and 2, so the value has
        // to be argument 0 already.
        ParseDataType(call, options, false);
        break;
    case TSqlArgForm::None:
        break;
    }
}

namespace {

// Names for the text form only. A parsed IS NULL shows as "=", since the parser builds it from
// that code, and ISNULL appears only for a node that carries ocIsNull.
const char* OperatorName(uint8_t code) {
    switch (code) {
    case ocIsNull:
        return "ISNULL";
    case ocIsNotNull:
        return "NOTNULL";
    case ocEqual:
        return "=";
    case ocNotEqual:
        return "<>";
    case ocGreater:
        return ">";
    case ocLess:
        return "<";
    case ocGreaterEqual:
        return ">=";
    case ocLessEqual:
        return "<=";
    case ocNot:
        return "NOT";
    case ocAnd:
        return "AND";
    case ocOr:
        return "OR";
    case ocNegate:
        return "NEG";
    case ocPlusSign:
        return "POS";
    case ocAdd:
        return "+";
    case ocSubtract:
        return "-";
    case ocMultiply:
        return "*";
    case ocDivide:
        return "/";
    default:
        return "?op";
    }
}

const char* CallName(uint8_t code) {
    // The function table is asked first, so a predicate code that equals a function code would
    // print under the function's label. The two sets of codes have to stay apart.
    if (const TSqlFunction* f = SqlFunctionOfCode(code)) return f->Label;
    switch (code) {
    case pcLike:
        return "LIKE";
    case pcNotLike:
        return "NOTLIKE";
    case pcBetween:
        return "BETWEEN";
    case pcNotBetween:
        return "NOTBETWEEN";
    case pcInList:
        return "IN";
    case pcNotInList:
        return "NOTIN";
    case pcInSelect:
        return "IN-SELECT";
    case pcNotInSelect:
        return "NOTIN-SELECT";
    default:
        return "?call";
    }
}

// Appends the tree in prefix form. The text a + 2 * b > 10 gives (> (+ a (* 2 b)) 10), so grouping
// can be read without knowing the precedence.
void Dump(const TExpToken* t, std::string& out) {
    if (!t) {
        out += "nil";
        return;
    }
    switch (t->Kind) {
    case ekColumn:
        out += t->TableName.empty() ? t->ColumnName : t->TableName + "." + t->ColumnName;
        // Marks a column that was bound from a constant.
        if (t->FromConstant) out += "!c";
        return;
    case ekConstant:
        // Tested before the NULL and type cases, so a parameter prints as ? whatever type or value
        // it holds.
        if (t->IsParam) {
            out += "?";
            return;
        }
        // Only the untyped NULL prints as the bare word. A typed one prints its value and the mark
        // ~null, so the constant '' comes out as ''~null.
        if (t->IsNull && t->DataType == ftUnknown) {
            out += "NULL";
            return;
        }
        switch (t->DataType) {
        case ftString:
            out += "'" + t->TextValue() + "'";
            break;
        case ftBoolean:
            out += (t->Data[0] ? "TRUE" : "FALSE");
            break;
        case ftSmallInt: {
            // Copied with memcpy because Data is a byte buffer, where reading through a cast
            // pointer could break alignment and aliasing rules. The letters added to numbers show
            // the type: s5, w5, 5, 5L and 5f are five different constants.
            int16_t v;
            std::memcpy(&v, t->Data, 2);
            out += "s" + std::to_string(v);
            break;
        }
        case ftWord: {
            uint16_t v;
            std::memcpy(&v, t->Data, 2);
            out += "w" + std::to_string(v);
            break;
        }
        case ftInteger:
            out += std::to_string(t->Int32Value());
            break;
        case ftLargeInt:
            out += std::to_string(t->Int64Value()) + "L";
            break;
        case ftFloat:
            out += FloatToStr(t->FloatValue()) + "f";
            break;
        case ftDate:
            out += "date:" + std::to_string(t->Int32Value());
            break;
        case ftTime:
            out += "time:" + std::to_string(t->Int32Value());
            break;
        case ftTimeStamp:
            out += "ts:" + FloatToStrExact(t->FloatValue());
            break;
        default:
            out += "const:" + std::to_string(t->DataType);
            break;
        }
        if (t->IsNull && t->DataType != ftUnknown) out += "~null";
        return;
    case ekSubSelect:
        // The query inside is not printed, so two trees that differ only there give the same text.
        out += "(SELECT)";
        return;
    case ekUnary:
    case ekBinary:
    case ekTextCompare:
        out += "(";
        out += OperatorName(t->Code);
        // The mark # tells a text comparison node from an ordinary "=" or "<>" with the same code.
        if (t->Kind == ekTextCompare) out += "#";
        out += " ";
        Dump(t->Left, out);
        if (t->Kind != ekUnary) {
            out += " ";
            Dump(t->Right, out);
        }
        out += ")";
        return;
    case ekFunction:
    case ekPredicate:
        out += "(";
        out += CallName(t->Code);
        // A cast's target is held in the call node's own type fields, not in an argument, so it is
        // printed with the name; length or scale arguments follow as ordinary arguments.
        if (t->Code == fcCast) out += ":" + std::to_string(t->DataType) + "/" + std::to_string(t->SubType);
        for (const TExpToken* a : t->Arguments) {
            out += " ";
            Dump(a, out);
        }
        out += ")";
        return;
    default:
        out += "?kind" + std::to_string(t->Kind);
    }
}

} // namespace

// Accepts a null tree, which prints as nil. Ownership stays with the caller.
std::string DumpExpressionTree(const TExpToken* tree) {
    std::string out;
    Dump(tree, out);
    return out;
}

} // namespace vorn
