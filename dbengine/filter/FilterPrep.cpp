// Preparation of a bound filter tree for one cursor: constants computed and converted once, text
// options applied, prefix-only LIKE patterns turned into prefix comparisons.
#include "dbengine/filter/FilterPrep.h"

#include "dbengine/base/FieldTypes.h"
#include "dbengine/expr/ExprBinding.h"
#include "platform/values/Bcd.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace vorn {

namespace {

// Copies through memcpy because the value buffers are plain bytes: reading them through a cast
// pointer could break alignment and aliasing rules. The caller guarantees sizeof(T) readable bytes
// at p.
template <typename T> T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void Put(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

bool IsIntegral(uint8_t t) {
    return t == ftSmallInt || t == ftInteger || t == ftWord || t == ftLargeInt;
}

// Widens a stored integer by its type code, which settles sign and width: bytes FF FF give -1 as
// ftSmallInt but 65535 as ftWord. A type not named here reads eight bytes, so callers test
// IsIntegral first.
int64_t IntegralOf(uint8_t t, const uint8_t* p) {
    switch (t) {
    case ftSmallInt:
        return Load<int16_t>(p);
    case ftWord:
        return Load<uint16_t>(p);
    case ftInteger:
        return Load<int32_t>(p);
    default:
        return Load<int64_t>(p);
    }
}

// Truncation toward zero into 64 bits; values beyond the range saturate (never undefined).
int64_t TruncToInt64(double v) {
    // NaN fails both range tests below and would reach the cast, whose result is undefined for it.
    if (std::isnan(v)) return 0;
    // As a double this literal is 2^63, the first value that does not fit, so the test has to
    // include equality.
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::trunc(v));
}

// Truncates through the decimal text: "-12.75" is cut to "-12" and parsed again, so digits are
// dropped and not rounded. False when the whole part cannot be parsed or does not convert to 64
// bits.
bool BcdTruncated(const uint8_t* p, int64_t& out) {
    TBcd b = Load<TBcd>(p);
    TBcd whole;
    // Scale 0 after dropping the fraction: BcdToInt64 then sees an integral value.
    std::string text = BcdToStr(b);
    auto dot = text.find('.');
    if (dot != std::string::npos) text.resize(dot);
    // A value below one printed without a leading zero leaves nothing (".5") or a lone sign
    // ("-.5") after the cut; both mean zero.
    if (text.empty() || text == "-") text.assign(1, '0');
    if (!TryStrToBcd(text, whole)) return false;
    return BcdToInt64(whole, out);
}

// Keeps the low bits of a value that is too large: 100000 into ftSmallInt is stored as -31072.
// Fold discards such a result through SameValue, while EvaluateForField keeps it.
void PutIntegral(uint8_t t, int64_t v, uint8_t* out) {
    switch (t) {
    case ftSmallInt:
        Put<int16_t>(out, static_cast<int16_t>(static_cast<uint16_t>(v)));
        break;
    case ftWord:
        Put<uint16_t>(out, static_cast<uint16_t>(v));
        break;
    case ftInteger:
        Put<int32_t>(out, static_cast<int32_t>(static_cast<uint32_t>(v)));
        break;
    default:
        Put<int64_t>(out, v);
        break;
    }
}

// Holds the options and evaluation context for one recursive copy. Prepare rebuilds nodes that
// need a record, Operand sends the others to Fold. Column is a reference, so the callback must
// outlive this object.
struct TPrepare {
    TExprSource* Cursor;
    const TColumnCallback& Column;
    bool NoPartial;
    bool CaseInsensitive;
    uint16_t SortId;
    uint16_t LanguageId;

    TExpToken* Evaluate(TExpToken* expression) {
        return EvaluateExpression(expression, nullptr, Cursor, SortId, LanguageId, Column);
    }

    // True when the evaluator finds a and b equal (both not NULL).
    bool SameValue(const TExpToken* a, const TExpToken* b) {
        // NULLs are settled before the evaluator runs: two of them count as the same value, one
        // against a real value does not.
        if (a->IsNull || b->IsNull) return a->IsNull == b->IsNull;
        // Types that cannot be tested for equality count as different, so Fold keeps the constant
        // as computed.
        if (!CheckOperatorTypes(ocEqual, a->DataType, a->SubType, b->SubType, b->DataType)) return false;
        std::unique_ptr<TExpToken, void (*)(TExpToken*)> r(NewExpToken(),
                                                           [](TExpToken* n) { ReleaseExpToken(n); });
        r->Kind = ekConstant;
        SetBinaryResultType(r.get(), a, b);
        EvaluateBinary(ocEqual, a, b, SortId, LanguageId, r.get());
        return !r->IsNull && r->Data && r->Data[0] != 0;
    }

    // expression evaluated once and, when exact, converted to target's type.
    TExpToken* Fold(const TExpToken* target, TExpToken* expression) {
        TExpTreeHolder plain(Evaluate(expression));
        if (plain->IsNull || plain->DataType == ftString || plain->DataType == target->DataType)
            return plain.release();
        TExpTreeHolder converted(NewExpToken());
        converted->Assign(*plain.get());
        // The result must be a leaf: child pointers shared with plain would be released together
        // with it.
        converted->Left = converted->Right = nullptr;
        converted->Arguments.clear();
        converted->SetCapacity(ConvertBufferSize + 1);
        std::vector<uint8_t> out(ConvertBufferSize + 1, 0);
        if (!ConvertNumericValue(plain.get(), plain->Data, target, out.data())) return plain.release();
        // The type fields are set before the check below, because SameValue reads each node by its
        // own type.
        converted->DataType = target->DataType;
        converted->SubType = target->SubType;
        converted->DataSize = target->DataSize;
        converted->Scale = target->Scale;
        converted->ZeroValue();
        std::memcpy(converted->Data, out.data(), ConvertBufferSize);
        // The conversion stays only if it compares equal to the original: for an integer column
        // 7.0 becomes 7, while 7.9 truncates to 7, fails the test and remains a FLOAT constant.
        if (!SameValue(converted.get(), plain.get())) return plain.release();
        return converted.release();
    }

    // An operand that refers to a column is copied for evaluation per record; any other one
    // becomes a constant now, converted toward target's type where that is exact.
    TExpToken* Operand(const TExpToken* target, TExpToken* operand) {
        if (!operand) return nullptr;
        if (ContainsColumnRef(operand)) return Prepare(operand);
        return Fold(target, operand);
    }

    // Removes the trailing wildcards of a text constant; each removal sets PartialLength to the
    // characters left (the evaluator compares that many leading characters).
    static void TrimWildcards(TExpToken* node, TExpToken* constant, char wildcard) {
        std::string text = constant->TextValue();
        // For "ab**" the loop runs twice and ends with "ab" and PartialLength 2. Without a
        // trailing wildcard PartialLength stays as the caller set it.
        while (!text.empty() && text.back() == wildcard) {
            text.pop_back();
            int32_t chars = 0;
            // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte
            // letter counts as one character.
            for (unsigned char c : text)
                if ((c & 0xC0) != 0x80) ++chars;
            node->PartialLength = chars;
            constant->SetTextValue(text);
        }
    }

    // Holds for a column inside a case function compared with the same function of something else,
    // as in UPPER(Name) = UPPER('x'). Different function codes do not match.
    static bool CaseMatchedPair(const TExpToken* tested, const TExpToken* other) {
        return IsCaseFunctionOfColumn(tested) && IsUpperFunction(other) && other->Code == tested->Code;
    }

    // The holder owns the copy until the end, so an evaluation that throws halfway releases the
    // partial tree and leaves the input as it was.
    TExpToken* Prepare(const TExpToken* node) {
        if (!node) return nullptr;
        TExpTreeHolder copy(NewExpToken());
        TExpToken* n = copy.get();
        n->Assign(*node);
        // Cleared before anything below can throw, so that releasing the copy can never reach
        // nodes of the input tree.
        n->Left = n->Right = n->Third = nullptr;
        n->Arguments.clear();
        n->Parent = nullptr;
        switch (node->Kind) {
        case ekUnary:
            n->Left = Prepare(node->Left);
            break;
        case ekBinary:
        case ekTextCompare:
            if (node->Code >= ocEqual && node->Code <= ocLessEqual) {
                if (CaseMatchedPair(node->Left, node->Right)) n->CaseInsensitive = true;
                n->Left = Prepare(node->Left);
                // Only the right side is folded toward the other side's type. A constant on the
                // left is merely copied, unless the operands were exchanged first as
                // NormalizeTopComparison does.
                n->Right = Operand(node->Left, node->Right);
                TExpToken* r = n->Right;
                if (node->Kind == ekBinary && r && r->Kind == ekConstant && !r->IsNull &&
                    r->DataType == ftString && (node->Code == ocEqual || node->Code == ocNotEqual)) {
                    std::string text = r->TextValue();
                    if (CaseInsensitive || IsPrefixPattern(text, '*')) {
                        n->Kind = ekTextCompare;
                        n->CaseInsensitive = CaseInsensitive;
                        n->PartialLength = 0;
                        if (!NoPartial) TrimWildcards(n, r, '*');
                    }
                }
            } else {
                n->Left = Prepare(node->Left);
                n->Right = Prepare(node->Right);
            }
            break;
        case ekFunction:
            for (int i = 0; i < node->ArgumentCount(); ++i) {
                TExpToken* a = node->GetArgument(i);
                // A constant argument has no column to match, so it is folded with itself as the
                // target.
                n->SetArgument(i, a ? (ContainsColumnRef(a) ? Prepare(a) : Fold(a, a)) : nullptr);
            }
            break;
        case ekPredicate:
            PreparePredicate(node, n);
            break;
        default:
            break;
        }
        // Parents are set last because PreparePredicate may have moved arguments to Left and
        // Right.
        if (n->Left) n->Left->Parent = n;
        if (n->Right) n->Right->Parent = n;
        for (TExpToken* a : n->Arguments)
            if (a) a->Parent = n;
        return copy.release();
    }

    void PreparePredicate(const TExpToken* node, TExpToken* n) {
        TExpToken* tested = node->GetArgument(0);
        switch (node->Code) {
        case pcLike:
        case pcNotLike: {
            if (CaseMatchedPair(tested, node->GetArgument(1))) n->CaseInsensitive = true;
            n->SetArgument(0, Prepare(tested));
            for (int i = 1; i < node->ArgumentCount(); ++i)
                n->SetArgument(i, Operand(tested, node->GetArgument(i)));
            TExpToken* pattern = n->GetArgument(1);
            // With a further argument the node stays a LIKE, since the prefix test below looks at
            // the pattern text alone.
            if (n->ArgumentCount() == 2 && pattern && pattern->Kind == ekConstant && !pattern->IsNull &&
                pattern->DataType == ftString) {
                std::string text = pattern->TextValue();
                // 'ab%' becomes a comparison of the first two characters. 'a_%' stays a LIKE
                // because '_' stands for any character, and 'a%b' because it also fixes what
                // follows.
                if (IsPrefixPattern(text, '%') && text.find('_') == std::string::npos) {
                    n->Kind = ekTextCompare;
                    n->Code = node->Code == pcLike ? ocEqual : ocNotEqual;
                    n->Left = n->GetArgument(0);
                    n->Right = pattern;
                    // The two nodes now hang from Left and Right; leaving them in Arguments too
                    // would give each two places in the tree and release it twice.
                    n->Arguments.clear();
                    n->PartialLength = 0;
                    TrimWildcards(n, pattern, '%');
                }
            }
            break;
        }
        case pcBetween:
        case pcNotBetween:
        case pcInList:
        case pcNotInList: {
            // One operand without the matching case function, as 'B' in UPPER(Name) IN
            // (UPPER('a'), 'B'), keeps the whole predicate case-sensitive.
            bool ci = IsCaseFunctionOfColumn(tested) && node->ArgumentCount() > 1;
            for (int i = 1; ci && i < node->ArgumentCount(); ++i) {
                const TExpToken* a = node->GetArgument(i);
                if (!IsUpperFunction(a) || a->Code != tested->Code) ci = false;
            }
            if (ci) n->CaseInsensitive = true;
            n->SetArgument(0, Prepare(tested));
            for (int i = 1; i < node->ArgumentCount(); ++i)
                n->SetArgument(i, Operand(tested, node->GetArgument(i)));
            break;
        }
        default:
            for (int i = 0; i < node->ArgumentCount(); ++i)
                n->SetArgument(i, Prepare(node->GetArgument(i)));
            break;
        }
    }
};

} // namespace

bool IsPrefixPattern(std::string_view text, char wildcard) {
    if (text.empty() || text.front() == wildcard) return false;
    size_t first = text.find(wildcard);
    if (first == std::string_view::npos) return false;
    return text.find_first_not_of(wildcard, first) == std::string_view::npos;
}

bool ConvertNumericValue(const TExpToken* valueNode, const uint8_t* value, const TExpToken* target,
                         uint8_t* out) {
    const uint8_t s = valueNode->DataType, t = target->DataType;
    if (!value || !out) return false;
    if (t == ftDate && s == ftTimeStamp) {
        double ms = Load<double>(value);
        // Rounds down and not toward zero, so that a time before day 0 gets its own day: half a
        // day earlier is -0.5 and gives day -1.
        Put<int32_t>(out, static_cast<int32_t>(std::floor(ms / MillisecondsPerDay)));
        return true;
    }
    if (t == ftTimeStamp && s == ftDate) {
        Put<double>(out, static_cast<double>(Load<int32_t>(value)) * MillisecondsPerDay);
        return true;
    }
    const bool sourceNumber = IsIntegral(s) || s == ftFloat || s == ftBcd;
    // Equal types are refused as well; Fold and EvaluateForField return such values before they
    // call this.
    if (!sourceNumber || s == t) return false;
    if (IsIntegral(t)) {
        int64_t v = 0;
        if (IsIntegral(s))
            v = IntegralOf(s, value);
        else if (s == ftFloat)
            v = TruncToInt64(Load<double>(value));
        else if (!BcdTruncated(value, v))
            return false;
        PutIntegral(t, v, out);
        return true;
    }
    if (t == ftFloat) {
        double d = 0;
        if (IsIntegral(s))
            d = static_cast<double>(IntegralOf(s, value));
        else if (!BcdToDouble(Load<TBcd>(value), d))
            return false;
        Put<double>(out, d);
        return true;
    }
    if (t == ftBcd) {
        TBcd b;
        bool ok =
            IsIntegral(s) ? Int64ToBcd(IntegralOf(s, value), b) : DoubleToBcd(Load<double>(value), b, 32, 4);
        TBcd scaled;
        // Both steps must succeed before out is written, so a value that cannot take the target's
        // scale leaves it unchanged.
        if (!ok || !NormalizeBcd(b, scaled, 32, target->Scale)) return false;
        Put<TBcd>(out, scaled);
        return true;
    }
    return false;
}

TExpToken* EvaluateForField(const TExpToken* target, TExpToken* expression, TExprSource* cursor,
                            uint16_t sortId, uint16_t languageId, const TColumnCallback& columnCallback) {
    TExpTreeHolder r(EvaluateExpression(expression, nullptr, cursor, sortId, languageId, columnCallback));
    if (r->IsNull || r->DataType == ftString || r->DataType == target->DataType) return r.release();
    std::vector<uint8_t> out(ConvertBufferSize + 1, 0);
    std::memcpy(out.data(), r->Data, std::min<size_t>(ConvertBufferSize, static_cast<size_t>(r->Capacity)));
    if (ConvertNumericValue(r.get(), r->Data, target, out.data())) {
        // The node was sized for its own type, so it grows before the copy; the converted bytes
        // wait in out because growing may replace the buffer.
        r->SetCapacity(ConvertBufferSize + 1);
        r->ZeroValue();
        std::memcpy(r->Data, out.data(), ConvertBufferSize);
    }
    r->DataType = target->DataType;
    r->SubType = target->SubType;
    r->DataSize = target->DataSize;
    r->Scale = target->Scale;
    return r.release();
}

TExpToken* PrepareFilterTree(const TExpToken* bound, TExprSource* cursor,
                             const TColumnCallback& columnCallback, bool noPartialCompare,
                             bool caseInsensitive, uint16_t sortId, uint16_t languageId) {
    TPrepare p{cursor, columnCallback, noPartialCompare, caseInsensitive, sortId, languageId};
    return p.Prepare(bound);
}

void NormalizeTopComparison(TExpToken* tree) {
    TExpToken* n = tree;
    while (n && n->Kind == ekUnary)
        n = n->Left;
    if (!n || n->Kind != ekBinary || n->Code < ocEqual || n->Code > ocLessEqual) return;
    if (!ContainsColumnRef(n->Left) && ContainsColumnRef(n->Right)) SwapComparison(n);
}

} // namespace vorn
