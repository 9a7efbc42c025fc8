// Binding of parsed expression trees: column resolution, the type rules of operators and
// predicates, and the binder's side of the SQL function table.

#include "dbengine/expr/ExprBinding.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/ValueTexts.h"
#include "dbengine/expr/SqlFunctions.h"
#include "platform/Exceptions.h"
#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vorn {

// Counts ftFloat and ftBcd as numbers beside the four integer types. Operator checks, result types
// and the numeric aggregates rely on this one list, so a new number type must be added here and
// also given its rows in BinaryResultType.
bool IsNumericType(uint8_t t) {
    return t == ftSmallInt || t == ftInteger || t == ftFloat || t == ftBcd || t == ftWord || t == ftLargeInt;
}

// The narrower list matters for dates and times: only these types may shift one. A date plus an
// ftInteger passes CheckOperatorTypes, a date plus an ftFloat does not.
bool IsIntegerType(uint8_t t) {
    return t == ftSmallInt || t == ftInteger || t == ftWord || t == ftLargeInt;
}

// The subtype is looked at only for ftBlob: a memo counts as text, a BLOB of another subtype does
// not. Callers must pass type and subtype of the same node.
bool IsTextType(uint8_t t, uint8_t sub) {
    return t == ftString || (t == ftBlob && sub == fstMemo);
}

namespace {

bool In(uint8_t v, std::initializer_list<uint8_t> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

// Works by range, so the comparison codes must stay contiguous from ocEqual to ocLessEqual. A code
// inserted between them would be treated as a comparison and given a boolean result.
bool IsComparison(uint8_t op) {
    return op >= ocEqual && op <= ocLessEqual;
}

uint8_t Canonical(uint8_t t) {
    return t == ftVarBytes ? ftBytes : t; // type 15 behaves exactly like 9
}

} // namespace

// Decides whether an operator accepts its operand types; BinaryResultType then names the type of
// the result. Mind the parameter order: the right subtype comes before the right type, unlike in
// BinaryResultSubtype. All four are uint8_t, so the compiler does not notice a swap.
bool CheckOperatorTypes(uint8_t op, uint8_t lt, uint8_t ls, uint8_t rs, uint8_t rt) {
    lt = Canonical(lt);
    rt = Canonical(rt);
    // The check is not symmetric. An untyped left operand is refused for every operator, while an
    // untyped right one (type 0) is accepted wherever the left type fits the operator. So a column
    // compared with an untyped NULL on its right passes.
    if (lt == ftUnknown) return false;
    const bool lText = IsTextType(lt, ls);
    const bool rText = IsTextType(rt, rs);
    const bool lBlob = lt == ftBlob && !lText;
    switch (op) {
    case ocEqual:
    case ocNotEqual:
        if (lText) return rt == 0 || rText;
        // A BLOB that is not a memo has no comparable value, so only an untyped right operand gets
        // through.
        if (lBlob) return rt == 0;
        if (lt == ftDate || lt == ftTimeStamp) return In(rt, {0, ftDate, ftTimeStamp});
        if (lt == ftBoolean) return In(rt, {0, ftBoolean});
        if (IsNumericType(lt)) return rt == 0 || IsNumericType(rt);
        if (lt == ftBytes) return In(rt, {0, ftBytes});
        if (lt == ftTime) return In(rt, {0, ftTime});
        return false;
    case ocGreater:
    case ocLess:
    case ocGreaterEqual:
    case ocLessEqual:
        // Ordering takes fewer types than equality: ftBoolean and ftBytes have no branch here and
        // end at false, so two booleans can be tested for equality but not with a greater-than.
        if (lText) return rt == 0 || rText;
        if (lBlob) return rt == 0;
        if (lt == ftDate || lt == ftTimeStamp) return In(rt, {0, ftDate, ftTimeStamp});
        if (IsNumericType(lt)) return rt == 0 || IsNumericType(rt);
        if (lt == ftTime) return In(rt, {0, ftTime});
        return false;
    case ocAnd:
    case ocOr:
        return lt == ftBoolean && In(rt, {0, ftBoolean});
    case ocAdd:
        if (lText) return rt == 0 || rText;
        if (lBlob) return rt == 0;
        // Only whole numbers move a date, time or timestamp. The next line allows the same sum
        // with the integer on the left, so both orders of date and integer pass, but a float or
        // BCD on the left takes numbers only.
        if (In(lt, {ftDate, ftTime, ftTimeStamp})) return rt == 0 || IsIntegerType(rt);
        if (IsIntegerType(lt)) return rt == 0 || In(rt, {ftDate, ftTime, ftTimeStamp}) || IsNumericType(rt);
        if (lt == ftFloat || lt == ftBcd) return rt == 0 || IsNumericType(rt);
        return false;
    case ocSubtract:
        // A date minus a timestamp is refused here, whereas a timestamp minus a date is accepted
        // by the ftTimeStamp line below. The left operand decides which differences exist.
        if (lt == ftDate) return rt == 0 || rt == ftDate || IsIntegerType(rt);
        if (IsNumericType(lt)) return rt == 0 || IsNumericType(rt);
        if (lt == ftTime) return rt == 0 || rt == ftTime || IsIntegerType(rt);
        if (lt == ftTimeStamp) return rt == 0 || In(rt, {ftDate, ftTime, ftTimeStamp}) || IsIntegerType(rt);
        return false;
    case ocMultiply:
    case ocDivide:
        return IsNumericType(lt) && (rt == 0 || IsNumericType(rt));
    default:
        return false;
    }
}

namespace {

// The type of l * r, and of l - r, for a number l: small integers widen to the other operand's
// number type; 0 when r is no fitting number.
uint8_t NumberProductType(uint8_t l, uint8_t r) {
    const bool rInt = IsIntegerType(r);
    // Two small integers always give ftInteger, even two ftSmallInt, because a product can outgrow
    // two bytes: 300 * 300 is 90000.
    if (In(l, {ftSmallInt, ftInteger, ftWord})) {
        if (In(r, {ftSmallInt, ftInteger, ftWord})) return ftInteger;
        if (In(r, {ftFloat, ftBcd, ftLargeInt})) return r;
        return 0;
    }
    if (l == ftLargeInt) return rInt ? ftLargeInt : (In(r, {ftFloat, ftBcd}) ? r : 0);
    if (l == ftFloat) return IsNumericType(r) ? ftFloat : 0;
    // BCD stays BCD with an integer or another BCD, but gives way to ftFloat when the other side
    // is a float. The float line above gives ftFloat for any number, so the order of the operands
    // does not change that outcome.
    if (l == ftBcd) return (rInt || r == ftBcd) ? ftBcd : (r == ftFloat ? ftFloat : 0);
    return 0;
}

} // namespace

// Works on the bare types, without subtypes, and returns 0 for a pair with no defined result. It
// does not repeat the checks of CheckOperatorTypes, so callers run that first, as BindBinary does.
// An arithmetic operator with an untyped right operand can pass that check and still yield 0 here.
uint8_t BinaryResultType(uint8_t op, uint8_t l, uint8_t r) {
    if (IsComparison(op) || op == ocAnd || op == ocOr) return ftBoolean;
    const bool rSmall = In(r, {ftSmallInt, ftInteger, ftWord}); // 5, 6, 12
    const bool rInt = IsIntegerType(r);                         // 5, 6, 12, 18
    const bool lSmall = In(l, {ftSmallInt, ftInteger, ftWord});
    switch (op) {
    case ocAdd:
        // Text joined with a BLOB becomes a BLOB whichever side the BLOB is on; only string plus
        // string stays a string. BinaryResultSubtype marks that BLOB as a memo.
        if (l == ftString) return r == ftString ? ftString : (r == ftBlob ? ftBlob : 0);
        if (l == ftBlob) return (r == ftString || r == ftBlob) ? ftBlob : 0;
        if (l == ftDate) return rInt ? ftDate : 0;
        // With a small integer on the left the right operand sets the type: ftInteger plus
        // ftTimeStamp is ftTimeStamp, ftInteger plus ftBcd is ftBcd, and two small integers give
        // ftInteger.
        if (lSmall) {
            if (r == ftDate) return ftDate;
            if (rSmall) return ftInteger;
            if (In(r, {ftFloat, ftBcd, ftTime, ftTimeStamp, ftLargeInt})) return r;
            return 0;
        }
        if (l == ftLargeInt) {
            if (r == ftDate) return ftDate;
            if (rInt) return ftLargeInt;
            if (In(r, {ftFloat, ftBcd, ftTime, ftTimeStamp})) return r;
            return 0;
        }
        if (l == ftFloat) return IsNumericType(r) ? ftFloat : 0;
        if (l == ftBcd) return (rInt || r == ftBcd) ? ftBcd : (r == ftFloat ? ftFloat : 0);
        if (l == ftTime) return rInt ? ftTime : 0;
        if (l == ftTimeStamp) return rInt ? ftTimeStamp : 0;
        return 0;
    case ocSubtract:
        // The difference of two dates is a plain ftInteger, while a date less an integer is again
        // a date.
        if (l == ftDate) return r == ftDate ? ftInteger : (rInt ? ftDate : 0);
        if (IsNumericType(l)) return NumberProductType(l, r);
        if (l == ftTime) return rInt ? ftTime : (r == ftTime ? ftInteger : 0);
        // Three outcomes: less a date or a time gives ftInteger, less an integer stays a
        // timestamp, and less another timestamp gives ftFloat, which has the eight bytes a
        // timestamp itself takes.
        if (l == ftTimeStamp) {
            if (r == ftDate || r == ftTime) return ftInteger;
            if (rInt) return ftTimeStamp;
            if (r == ftTimeStamp) return ftFloat;
        }
        return 0;
    case ocMultiply:
        return IsNumericType(l) ? NumberProductType(l, r) : 0;
    case ocDivide:
        // Dividing integers gives a float, never an integer, so 7 / 2 can keep its half. Only a
        // BCD divisor keeps the quotient in BCD.
        if (IsIntegerType(l)) return (rInt || r == ftFloat) ? ftFloat : (r == ftBcd ? ftBcd : 0);
        if (l == ftFloat) return IsNumericType(r) ? ftFloat : 0;
        if (l == ftBcd) return (rInt || r == ftBcd) ? ftBcd : (r == ftFloat ? ftFloat : 0);
        return 0;
    default:
        return 0;
    }
}

// Carries the memo and money marks to the result. The parameters run type, subtype, type, subtype
// here, not in the order CheckOperatorTypes uses.
uint8_t BinaryResultSubtype(uint8_t op, uint8_t lt, uint8_t ls, uint8_t rt, uint8_t rs) {
    if (IsComparison(op) || op == ocAnd || op == ocOr) return 0;
    if (op == ocAdd) {
        if (lt == ftString) return rt == ftBlob ? fstMemo : 0;
        if (lt == ftBlob) return fstMemo;
    }
    if (op == ocAdd || op == ocMultiply) {
        // For sums and products money on either side can mark the result: a plain number times
        // money is money, and money times a number is money. A left operand with any other subtype
        // gives 0.
        if (ls == 0) return rs == fstMoney ? fstMoney : 0;
        if (ls == fstMoney) return IsNumericType(rt) ? fstMoney : 0;
        return 0;
    }
    // For differences and quotients only the left side counts: money divided by an integer stays
    // money, an integer divided by money does not become money.
    if (op == ocSubtract || op == ocDivide) return (ls == fstMoney && IsNumericType(rt)) ? fstMoney : 0;
    return 0;
}

// Fills in type, subtype, size and scale from operands that are already bound. It checks nothing:
// an unsuitable pair just gets type 0. For types the switch does not list, the node keeps the
// DataSize it had.
void SetBinaryResultType(TExpToken* node, const TExpToken* left, const TExpToken* right) {
    node->DataType = BinaryResultType(node->Code, left->DataType, right->DataType);
    node->SubType =
        BinaryResultSubtype(node->Code, left->DataType, left->SubType, right->DataType, right->SubType);
    node->Scale = 0;
    const bool texts = (left->DataType == ftString || left->DataType == ftBlob) &&
                       (right->DataType == ftString || right->DataType == ftBlob);
    if (node->Code == ocAdd && texts) {
        // Text sizes include one extra byte, as the string case of CheckBlobTypeArgument shows,
        // and the result needs it only once. Sizes 11 and 21, for texts of 10 and 20 bytes, give
        // 11 + 21 - 1 = 31. The lower bound of 1 keeps an operand of size 0 from making the result
        // too short.
        node->DataSize = std::max(1, left->DataSize) + std::max(1, right->DataSize) - 1;
        return;
    }
    switch (node->DataType) {
    case ftDate:
    case ftInteger:
    case ftTime:
        node->DataSize = 4;
        break;
    case ftFloat:
    case ftTimeStamp:
    case ftLargeInt:
        node->DataSize = 8;
        break;
    case ftBoolean:
    case ftSmallInt:
    case ftWord:
        node->DataSize = 2;
        break;
    // BCD is the one type here with a scale, and the larger of the two is kept: operands of scale
    // 2 and 4 give 4.
    case ftBcd:
        node->DataSize = 34;
        node->Scale = std::max(left->Scale, right->Scale);
        break;
    default:
        break;
    }
}

bool CheckUnaryOperandType(uint8_t op, uint8_t t) {
    switch (op) {
    case ocIsNull:
    case ocIsNotNull:
    case ocNot:
        return t == ftBoolean;
    case ocNegate:
        return In(t, {0, ftDate, ftSmallInt, ftInteger, ftFloat, ftBcd, ftTime, ftTimeStamp, ftLargeInt});
    case ocPlusSign:
        return In(
            t, {0, ftDate, ftSmallInt, ftInteger, ftFloat, ftBcd, ftTime, ftTimeStamp, ftWord, ftLargeInt});
    default:
        return false;
    }
}

// The logical operators turn into a boolean; a sign keeps the operand's type.
// CheckUnaryOperandType has to accept the operand first, since this maps any type without
// complaint.
uint8_t UnaryResultType(uint8_t op, uint8_t t) {
    return (op == ocIsNull || op == ocIsNotNull || op == ocNot) ? ftBoolean : t;
}

uint8_t UnaryResultSubtype(uint8_t op, uint8_t sub) {
    return (op == ocIsNull || op == ocIsNotNull || op == ocNot) ? 0 : sub;
}

// Says which source types a cast accepts, by type alone; whether a particular text converts is not
// decided here. An untyped or ftVarBytes source passes before the target is even looked at, so the
// final false applies to other sources only.
bool CheckCastTypes(uint8_t target, uint8_t source) {
    if (source == ftUnknown || source == ftVarBytes) return true;
    switch (target) {
    case ftString:
    case ftBlob:
    case ftBytes:
    case ftVarBytes:
        return true;
    case ftDate:
        return In(source, {ftString, ftDate, ftBytes, ftTimeStamp});
    // The number types that a boolean converts to and from differ: ftFloat is no source for
    // ftBoolean, and of the number targets only ftSmallInt and ftWord take ftBoolean as source.
    case ftBoolean:
        return In(source, {ftString, ftBoolean, ftSmallInt, ftInteger, ftBcd, ftBytes, ftWord, ftLargeInt});
    case ftSmallInt:
    case ftWord:
        return In(source,
                  {ftString, ftBoolean, ftSmallInt, ftInteger, ftFloat, ftBcd, ftBytes, ftWord, ftLargeInt});
    case ftInteger:
    case ftFloat:
    case ftBcd:
    case ftLargeInt:
        return In(source, {ftString, ftSmallInt, ftInteger, ftFloat, ftBcd, ftBytes, ftWord, ftLargeInt});
    case ftTime:
        return In(source, {ftString, ftBytes, ftTime, ftTimeStamp});
    case ftTimeStamp:
        return In(source, {ftString, ftDate, ftBytes, ftTime, ftTimeStamp});
    default:
        return false;
    }
}

// Looks at the low 16 bits only and folds every nonzero value to 1: 5 gives 1, while 0x10000 gives
// 0 because its low half is empty.
uint16_t NormalizeBoolean(uint32_t value) {
    uint16_t low = static_cast<uint16_t>(value & 0xFFFF);
    return low <= 1 ? low : 1;
}

// Replaces a node's text value by its binary date, time or timestamp value. The conversion runs
// before anything is stored, so after a false return the node still holds its text and another
// type can be tried, as BindExtractCall does. Other types return true with nothing done. DataType
// is left to the caller, which must set it after a success.
bool TextToDateTimeValue(TExpToken* node, uint8_t type) {
    if (type != ftDate && type != ftTime && type != ftTimeStamp) return true;
    std::string text = node->TextValue();
    try {
        if (type == ftDate) {
            TTimeStamp ts = DateTimeToTimeStamp(TextToDate(text));
            node->SetDataSize(4);
            node->SetInt32(ts.Date);
        } else if (type == ftTime) {
            TTimeStamp ts = DateTimeToTimeStamp(TextToTime(text));
            node->SetDataSize(4);
            node->SetInt32(ts.Time);
        } else {
            // A timestamp is kept as a count of milliseconds in an eight-byte float, whereas a
            // date or a time alone is a four-byte integer.
            double ms = TimeStampToMSecs(DateTimeToTimeStamp(TextToDateTime(text)));
            node->SetDataSize(8);
            node->SetFloat(ms);
        }
    } catch (const EConvertError&) {
        // Only a text that does not convert becomes a false result; any other exception passes on
        // to the caller.
        return false;
    }
    return true;
}

// Turns a boolean operand X into the comparison X = True. The node keeps its address and becomes
// the '=' itself, so its parent's pointer stays valid; what it held moves to a new left child.
// Anyone holding a pointer to the node finds a binary operator there afterwards, not the column or
// function it was.
void WrapBooleanAsComparison(TExpToken* node) {
    TExpToken* copy = NewExpToken();
    TExpToken* truth = NewExpToken();
    copy->Assign(*node);
    copy->Parent = node;
    // The children still name the old node as their parent. They hang under the copy now, and
    // MaybeWrap decides by the parent link, so it must follow.
    for (TExpToken* child : {copy->Left, copy->Right})
        if (child) child->Parent = copy;
    for (TExpToken* arg : copy->Arguments)
        if (arg) arg->Parent = copy;
    truth->Kind = ekConstant;
    truth->Text = "True";
    truth->DataType = ftBoolean;
    truth->SetBoolean(true);
    truth->Parent = node;

    node->Kind = ekBinary;
    node->Code = ocEqual;
    node->Text = "=";
    node->DataType = ftBoolean;
    node->SubType = 0;
    node->Scale = 0;
    // The value and the column, source and query links are cleared because they described the
    // operand that now lives in the copy. The node's Parent is left alone on purpose: its place in
    // the tree has not changed.
    node->ZeroValue();
    node->DataSize = 2;
    node->IsNull = false;
    node->ColumnName.clear();
    node->TableName.clear();
    node->FieldNo = 0;
    node->FromConstant = false;
    node->Source = nullptr;
    node->Query = nullptr;
    node->Arguments.clear();
    node->Left = copy;
    node->Right = truth;
}

namespace {

// Matches only the untyped NULL constant. An empty text is marked null too but has type ftString,
// so it does not match, and neither does a parameter that has no value yet.
bool IsNullLiteral(const TExpToken* n) {
    return n && n->Kind == ekConstant && n->IsNull && n->DataType == ftUnknown && !n->IsParam;
}

// Used for the wording of type errors only. Kinds that have no word here, such as predicates and
// sub-selects, give an empty text.
const char* KindWord(const TExpToken* n) {
    switch (n->Kind) {
    case ekUnary:
    case ekBinary:
    case ekTextCompare:
        return "expression";
    case ekColumn:
        return "column";
    case ekConstant:
        return "constant";
    case ekFunction:
        return "function";
    default:
        return "";
    }
}

} // namespace

// The walk over one tree; the function entries of the SQL function table use its members.
class TExprBinder {
public:
    // The binder is filled by brace initialisation in BindExpression and CheckBlobTypeArgument, so
    // the order of these members is part of their code: a new or moved member must be matched in
    // both places.
    uint16_t ErrorCode;
    std::string Database;
    std::string Table;
    std::string Context;
    bool WrapBooleans;
    // Held by reference: the lookup must outlive the binder. It may be empty, in which case no
    // names are resolved and columns are not checked.
    const TColumnLookup& Lookup;
    TExprOwner* Owner;

    // Does not return. Nodes already bound, converted or wrapped at that moment keep their
    // changes; nothing undoes them, so a tree whose binding failed is left half bound.
    [[noreturn]] void Fail(const std::string& detail) const {
        RaiseTableError(ErrorCode, Database, Table, {}, {}, detail);
    }
    // Message + " in " + context.
    [[noreturn]] void FailIn(const std::string& message) const { Fail(message + " in " + Context); }

    // The lookup receives the node itself and can change it; the binder goes on with the type the
    // node has afterwards. An empty lookup counts as not found.
    bool FindColumn(TExpToken* n) const { return Lookup && Lookup(Owner, n); }

    // Wraps a boolean that stands as a condition of its own, that is at the root or directly under
    // NOT, AND or OR. In Active AND Total > 5, the column Active becomes Active = True. Under '='
    // or as a function argument it is a value and stays. Since the wrapped operand has '=' as
    // parent, binding the tree again does not wrap it twice.
    void MaybeWrap(TExpToken* n) const {
        if (!WrapBooleans || n->DataType != ftBoolean) return;
        const TExpToken* p = n->Parent;
        if (!p || ((p->Kind == ekUnary || p->Kind == ekBinary) &&
                   (p->Code == ocNot || p->Code == ocAnd || p->Code == ocOr)))
            WrapBooleanAsComparison(n);
    }

    // Undoes the step in Bind that read a quoted text as a column. Only nodes with FromConstant
    // set may come here, because the Saved fields are filled for those alone.
    void TurnBack(TExpToken* col) const {
        col->Kind = ekConstant;
        col->ColumnName.clear();
        col->FieldNo = 0;
        col->FromConstant = false;
        col->Source = nullptr;
        col->DataType = col->SavedType;
        col->SubType = col->SavedSubType;
        col->DataSize = static_cast<int32_t>(col->SavedSize);
        col->Scale = col->SavedScale;
    }

    // A constant text meeting a date, time or timestamp takes that type.
    void ConvertDateText(TExpToken* text, const TExpToken* other) const {
        uint8_t type = other->DataType;
        if (text->IsNull) { // '' is the NULL of any type
            text->ZeroValue();
            text->DataSize = type == ftTimeStamp ? 8 : 4;
        } else if (!TextToDateTimeValue(text, type)) {
            FailIn("Date, time, or timestamp expression expected, instead found '" + text->Text + "'");
        }
        text->DataType = type;
        text->SubType = 0;
        text->DataSize = type == ftTimeStamp ? 8 : 4;
        text->Scale = 0;
    }

    static bool IsDateTimeType(uint8_t t) { return t == ftDate || t == ftTime || t == ftTimeStamp; }

    // For arguments that must be there: a missing one is an error, so callers use the result
    // without a test. Optional arguments are fetched with GetArgument and tested by the caller.
    TExpToken* Arg(TExpToken* n, int i) const {
        TExpToken* a = n->GetArgument(i);
        if (!a) FailIn("Missing argument of " + AsciiUpperCase(n->Text) + " function");
        return a;
    }

    // Binds from the leaves up: operands get their types first, then the node derives its own from
    // them. A null node is passed over here, and the callers that need an operand report its
    // absence.
    void Bind(bool constantsAsColumns, TExpToken* parent, TExpToken* n) {
        if (!n) return;
        // Set before anything else because MaybeWrap reads it further down; a stale parent could
        // wrap a boolean that is only a value, or miss one that is a condition.
        n->Parent = parent;
        // With constantsAsColumns a quoted text is first tried as a column name and stays a
        // constant when no column has that name. Parameters are exempt.
        if (constantsAsColumns && n->Kind == ekConstant && n->DataType == ftString && !n->IsParam) {
            n->ColumnName = Utf8Cut(n->Text, MaxEngineText);
            if (!n->ColumnName.empty() && n->ColumnName != "*") {
                // Saved before the lookup can overwrite them, since BindBinary may still decide
                // that the text was meant as a constant and call TurnBack.
                n->SavedType = n->DataType;
                n->SavedSubType = n->SubType;
                n->SavedSize = static_cast<uint32_t>(n->DataSize);
                n->SavedScale = n->Scale;
                if (FindColumn(n)) {
                    n->Kind = ekColumn;
                    n->FromConstant = true;
                } else {
                    n->ColumnName.clear();
                }
            } else {
                n->ColumnName.clear();
            }
        }
        switch (n->Kind) {
        case ekUnary: {
            Bind(constantsAsColumns, n, n->Left);
            TExpToken* op = n->Left;
            // Tests for a missing operand first; the message below then shows an empty name for
            // it.
            if (!op || !CheckUnaryOperandType(n->Code, op->DataType))
                FailIn("Type mismatch between '" + n->Text + "'" + " operator and " + "'" +
                       (op ? op->Text : "") + "'");
            n->DataType = UnaryResultType(n->Code, op->DataType);
            n->SubType = UnaryResultSubtype(n->Code, op->SubType);
            n->DataSize = op->DataSize;
            n->Scale = op->Scale;
            // The size copied from the operand is wrong once the result is a boolean, which takes
            // two bytes whatever was tested.
            if (n->DataType == ftBoolean) n->DataSize = 2;
            break;
        }
        case ekBinary:
        case ekTextCompare:
            Bind(constantsAsColumns, n, n->Left);
            Bind(constantsAsColumns, n, n->Right);
            BindBinary(n);
            break;
        case ekColumn:
            // A node found through a quoted text was looked up a moment ago, so FromConstant skips
            // a second lookup. The name '*' stands for no single column and passes unresolved.
            if (n->ColumnName != "*" && Lookup && !n->FromConstant && !FindColumn(n))
                Fail("Invalid column name '" + n->ColumnName + "'" + " or table correlation name " + "'" +
                     n->TableName + "'" + " specified in " + Context);
            MaybeWrap(n);
            break;
        case ekSubSelect:
            // Used as a value, a sub-select may deliver one column only. Its own expressions are
            // not walked here; the SQL services fill in this node from that column.
            if (GetSqlServices().SubSelectFieldCount(n->Query) > 1)
                Fail("More than 1 column for sub-select  specified in " + Context);
            if (!GetSqlServices().BindSubSelectColumn(n->Query, n))
                Fail("Invalid column name '" + n->ColumnName + "'" + " or table correlation name " + "'" +
                     n->TableName + "'" + " specified in " + Context);
            break;
        case ekFunction:
            BindFunction(constantsAsColumns, n);
            break;
        case ekPredicate:
            BindPredicate(constantsAsColumns, n);
            break;
        default:
            break;
        }
    }

    // Settles the operands in a fixed order: first which quoted texts are columns, then date
    // conversion, then the type check, then the result type. A text turned back into a constant
    // can thus still be converted to a date.
    void BindBinary(TExpToken* n) {
        TExpToken* l = n->Left;
        TExpToken* r = n->Right;
        if (!l || !r) FailIn("Missing operand of '" + n->Text + "'");
        // Two quoted texts that both name columns: the right one is meant as a constant.
        if ((IsComparison(n->Code) || n->Code == ocAdd) && (l->Kind == ekColumn || l->Kind == ekFunction) &&
            (r->Kind == ekColumn || r->Kind == ekFunction) && ContainsColumnRef(l) && ContainsColumnRef(r)) {
            TExpToken* lc = FirstColumnRef(l);
            TExpToken* rc = FirstColumnRef(r);
            // The right side gives way first: in "Name" = "City" with both being columns, City
            // becomes the text 'City'. When only the left came from a quoted text, that one is
            // turned back. Two columns written as columns stay as they are.
            if (rc->FromConstant)
                TurnBack(rc);
            else if (lc->FromConstant)
                TurnBack(lc);
        }
        // Lets a date column be compared with a quoted date: the text takes the column's type,
        // where ftDate against ftString would be a mismatch. It applies to every operator, so a
        // date column minus '2024-01-31' becomes date minus date and yields ftInteger.
        if (l->Kind == ekConstant || r->Kind == ekConstant) {
            if (l->DataType == ftString && l->Kind == ekConstant && IsDateTimeType(r->DataType))
                ConvertDateText(l, r);
            else if (r->DataType == ftString && r->Kind == ekConstant && IsDateTimeType(l->DataType))
                ConvertDateText(r, l);
        }
        if (!CheckOperatorTypes(n->Code, l->DataType, l->SubType, r->SubType, r->DataType))
            FailIn(std::string("Type mismatch between ") + KindWord(l) + " " + "'" + l->Text + "'" + " and " +
                   KindWord(r) + " " + "'" + r->Text + "'");
        SetBinaryResultType(n, l, r);
    }

    void RequireText(const TExpToken* a, const std::string& message) const {
        if (!IsTextType(a->DataType, a->SubType)) FailIn(message);
    }

    // The result of a text function is a memo when its source is one, otherwise a string, and has
    // the source's size. The source must have passed RequireText, since any type but a memo comes
    // out as ftString.
    void TextResult(TExpToken* n, const TExpToken* from) const {
        bool memo = from->DataType == ftBlob && from->SubType == fstMemo;
        n->DataType = memo ? ftBlob : ftString;
        n->SubType = memo ? fstMemo : 0;
        n->DataSize = from->DataSize;
        n->Scale = 0;
    }

    void IntegerResult(TExpToken* n) const {
        n->DataType = ftInteger;
        n->SubType = 0;
        n->DataSize = 4;
        n->Scale = 0;
    }

    void CopyType(TExpToken* n, const TExpToken* from) const {
        n->DataType = from->DataType;
        n->SubType = from->SubType;
        n->DataSize = from->DataSize;
        n->Scale = from->Scale;
    }

    // Bind does not walk the arguments of a function itself. Each entry of the function table
    // binds its own, because it decides which of them may read a quoted text as a column name.
    void BindFunction(bool cac, TExpToken* n) {
        const TSqlFunction* function = SqlFunctionOfCode(n->Code);
        if (!function) FailIn("Unknown function '" + n->Text + "'");
        function->Bind(*this, cac, n);
    }

    void BindPredicate(bool cac, TExpToken* n) {
        std::string name;
        switch (n->Code) {
        case pcLike:
            name = "LIKE";
            break;
        case pcNotLike:
            name = "NOT LIKE";
            break;
        case pcBetween:
            name = "BETWEEN";
            break;
        case pcNotBetween:
            name = "NOT BETWEEN";
            break;
        case pcInList:
        case pcInSelect:
            name = "IN";
            break;
        case pcNotInList:
        case pcNotInSelect:
            name = "NOT IN";
            break;
        default:
            FailIn("Unknown predicate '" + n->Text + "'");
        }
        auto mismatch = [&](const TExpToken* a) {
            FailIn("Type mismatch between " + name + " operator and expression " + "'" + a->Text + "'");
        };
        // Argument 0 is the tested expression in every predicate; what follows it depends on the
        // code.
        TExpToken* tested = Arg(n, 0);
        switch (n->Code) {
        case pcLike:
        case pcNotLike: {
            Bind(cac, n, tested);
            if (!IsTextType(tested->DataType, tested->SubType)) mismatch(tested);
            TExpToken* pattern = Arg(n, 1);
            // Bound with false so that a quoted pattern stays a text even when a column has that
            // name. Unlike the tested expression, the pattern may not be a memo.
            Bind(false, n, pattern);
            if (pattern->DataType != ftString) mismatch(pattern);
            break;
        }
        case pcInSelect:
        case pcNotInSelect: {
            Bind(cac, n, tested);
            TExpToken* sub = Arg(n, 1);
            Bind(cac, n, sub);
            // IN follows the rules of equality, with the tested value on the left and the
            // sub-select's column on the right.
            if (!CheckOperatorTypes(ocEqual, tested->DataType, tested->SubType, sub->SubType, sub->DataType))
                mismatch(sub);
            break;
        }
        // BETWEEN and the IN lists share this branch: each further argument must be comparable by
        // equality with the tested one. Quoted values are never read as columns here, and those
        // meeting a date, time or timestamp are converted before the check.
        default: {
            Bind(cac, n, tested);
            if (n->ArgumentCount() < 2) mismatch(tested);
            for (int i = 1; i < n->ArgumentCount(); ++i) {
                TExpToken* a = Arg(n, i);
                Bind(false, n, a);
                if (IsDateTimeType(tested->DataType) && a->Kind == ekConstant && a->DataType == ftString)
                    ConvertDateText(a, tested);
                if (!CheckOperatorTypes(ocEqual, tested->DataType, tested->SubType, a->SubType, a->DataType))
                    mismatch(a);
            }
            break;
        }
        }
        n->DataType = ftBoolean;
        n->SubType = 0;
        n->DataSize = 2;
        n->Scale = 0;
    }

    // Gives a function with alternative results one common type. f is the first argument that
    // counts: IF and IFNULL pass 1 to leave out the one they test, COALESCE passes 0. The
    // arguments must be bound already.
    void CheckCommonArgumentType(const std::string& name, TExpToken* n, int f) {
        bool anyValue = false;
        for (int i = f; i < n->ArgumentCount(); ++i)
            if (!IsNullLiteral(Arg(n, i))) anyValue = true;
        if (!anyValue)
            Fail("At least one of the " + name + " expression " + "arguments in " + Context +
                 " must be a non-NULL value");
        // Checks neighbours in pairs, each as left = right, and not every argument against the
        // first.
        for (int i = f; i + 1 < n->ArgumentCount(); ++i) {
            const TExpToken* a = Arg(n, i);
            const TExpToken* b = Arg(n, i + 1);
            if (!CheckOperatorTypes(ocEqual, a->DataType, a->SubType, b->SubType, b->DataType))
                FailIn("Type mismatch between " + name + " expression arguments");
        }
        const TExpToken* first = Arg(n, f);
        n->DataType = first->DataType;
        n->SubType = first->SubType;
        n->DataSize = first->DataSize;
        n->Scale = first->Scale;
        if (first->DataType == ftString) {
            bool anyBlob = false;
            int32_t size = 0;
            uint8_t scale = 0;
            // The result must hold whichever string is chosen, so it takes the widest: strings of
            // size 3 and 11 give 11. If a BLOB is among them, the first argument's size is kept.
            for (int i = f; i < n->ArgumentCount(); ++i) {
                const TExpToken* a = Arg(n, i);
                anyBlob = anyBlob || a->DataType == ftBlob;
                size = std::max(size, a->DataSize);
                scale = std::max(scale, a->Scale);
            }
            if (!anyBlob) {
                n->DataSize = size;
                n->Scale = scale;
            }
        }
        MaybeWrap(n);
    }

    // An integer constant written in a data type, or nullptr when the argument is something else.
    static const TExpToken* IntegerConstant(const TExpToken* a) {
        return a && a->Kind == ekConstant && a->DataType == ftInteger && !a->IsParam && !a->IsNull ? a
                                                                                                   : nullptr;
    }

    // Sets size and scale for the data type already in the node, reading argument 0 as the source
    // value, which may be absent, and arguments 1 and 2 as the numbers written after the type
    // name. What is given must be a literal integer, since sizes are fixed at binding time.
    void CheckBlobTypeArgument(TExpToken* n) {
        const TExpToken* source = n->GetArgument(0);
        const TExpToken* a1 = n->GetArgument(1);
        const TExpToken* a2 = n->GetArgument(2);
        const std::string lengthMessage =
            "Length argument must be an integer greater than 0 and less than or equal to " +
            std::string("250");
        n->Scale = 0;
        switch (n->DataType) {
        case ftString: {
            if (a1) {
                const TExpToken* c = IntegerConstant(a1);
                if (!c) FailIn("Length argument must be an integer");
                int32_t v = c->Int32Value();
                if (v < 1 || v > 250) FailIn(lengthMessage);
                // One byte more than the length asked for, so a length of 20 gives 21 and the
                // largest allowed, 250, gives 251. Without a length the source's size, which
                // already has that byte, is taken over, or 10 when there is no source.
                n->DataSize = v + 1;
            } else {
                n->DataSize = source ? std::max(1, source->DataSize) : 10;
            }
            break;
        }
        case ftDate:
        case ftInteger:
        case ftTime:
            n->DataSize = 4;
            break;
        case ftBoolean:
        case ftSmallInt:
        case ftWord:
            n->DataSize = 2;
            break;
        case ftFloat:
        case ftTimeStamp:
        case ftLargeInt:
            n->DataSize = 8;
            break;
        case ftBcd:
            n->DataSize = 34;
            // The scale is read only when both numbers are given; otherwise it stays the 0 set
            // above. The first number is not evaluated, as the value takes 34 bytes in any case.
            if (a1 && a2) {
                const TExpToken* c = IntegerConstant(a2);
                if (!c) FailIn("Scale argument must be an integer");
                int32_t v = c->Int32Value();
                if (v < 0 || v > 4)
                    Fail("Scale argument must be an integer less than or equal to 4 but greater than or "
                         "equal to 0 for "
                         "the BCD data type " +
                         Context);
                n->Scale = static_cast<uint8_t>(v);
            }
            break;
        case ftBytes:
        case ftVarBytes: {
            int32_t size;
            if (a1) {
                const TExpToken* c = IntegerConstant(a1);
                if (!c) FailIn("Length argument must be an integer");
                size = c->Int32Value();
            } else {
                size = source ? source->DataSize : 10;
            }
            // No extra byte for binary types, and the limit also covers a size inherited from the
            // source: a source of more than 250 bytes needs an explicit length.
            if (size < 1 || size > 250) FailIn(lengthMessage);
            n->DataSize = size;
            break;
        }
        case ftBlob:
            if (source) n->DataSize = source->DataSize;
            // A subtype already set is final. Only without one are the two arguments needed, and
            // IntegerConstant returns null for a missing argument, so leaving either out raises
            // its message.
            if (n->SubType != 0) break;
            {
                const TExpToken* c1 = IntegerConstant(a1);
                if (!c1) FailIn("First BLOB type argument must be an integer");
                const TExpToken* c2 = IntegerConstant(a2);
                if (!c2) FailIn("BLOB type argument must be an integer");
                int32_t t = c2->Int32Value();
                if (t != 1 && t != 2 && t != 3 && t != 5 && t != 7)
                    FailIn("BLOB type argument must be an integer with a value of 1,2,3,5, or 7");
                // The written number is shifted to the stored subtype: 1 gives 22, 3 gives 24 and
                // 7 gives 28. The first argument has to be an integer but its value is not used.
                n->SubType = static_cast<uint8_t>(t + 21);
            }
            break;
        default:
            break;
        }
        // These arguments never go through Bind, which would set their parent, so it is set here.
        for (int i = 1; i <= 2; ++i)
            if (TExpToken* a = n->GetArgument(i)) a->Parent = n;
    }
};

// ---- The function entries of the SQL function table ---------------------------------------------

void BindSumCall(TExprBinder& b, bool cac, TExpToken* n) {
    TExpToken* a = b.Arg(n, 0);
    b.Bind(cac, n, a);
    if (!IsNumericType(a->DataType))
        b.FailIn(AsciiUpperCase(n->Text) + " aggregate function " + "must contain a numeric expression");
    if (a->DataType == ftSmallInt || a->DataType == ftWord) {
        b.IntegerResult(n);
    } else if (a->DataType == ftInteger) {
        n->DataType = ftLargeInt;
        n->SubType = 0;
        n->DataSize = 8;
        n->Scale = 0;
    } else {
        b.CopyType(n, a);
    }
}

// The argument may be of any type, and '*' passes as well because Bind does not look it up. The
// count is always ftInteger.
void BindCountCall(TExprBinder& b, bool cac, TExpToken* n) {
    b.Bind(cac, n, b.Arg(n, 0));
    b.IntegerResult(n);
}

void BindMinMaxAvgCall(TExprBinder& b, bool cac, TExpToken* n) {
    TExpToken* a = b.Arg(n, 0);
    b.Bind(cac, n, a);
    if (!(a->DataType == ftDate || IsNumericType(a->DataType) || a->DataType == ftTime ||
          a->DataType == ftTimeStamp))
        b.FailIn(AsciiUpperCase(n->Text) + " aggregate function " +
                 "must contain a numeric, date, time, or timestamp expression");
    // The average of integers is a float, so that 1 and 2 can give 1.5. For the other accepted
    // types the result has the type of the argument.
    if (n->Code == fcAvg && IsIntegerType(a->DataType)) {
        n->DataType = ftFloat;
        n->SubType = 0;
        n->DataSize = 8;
        n->Scale = 0;
    } else {
        b.CopyType(n, a);
        // The smallest or largest value of an auto-increment column is an ordinary number, so the
        // mark is dropped.
        if (n->Code != fcAvg && n->SubType == fstAutoInc) n->SubType = 0;
    }
}

void BindCaseCall(TExprBinder& b, bool cac, TExpToken* n) {
    TExpToken* a = b.Arg(n, 0);
    b.Bind(cac, n, a);
    b.RequireText(a, "Type mismatch between " + AsciiUpperCase(n->Text) + " function and function argument");
    b.TextResult(n, a);
}

void BindSubstringCall(TExprBinder& b, bool cac, TExpToken* n) {
    TExpToken* a = b.Arg(n, 0);
    b.Bind(cac, n, a);
    b.RequireText(a, "Expression argument of SUBSTRING function must be a string or memo");
    TExpToken* from = b.Arg(n, 1);
    // Position and length may be any expression of type ftInteger, not only constants; the other
    // integer types are refused. The result keeps the full size of the source text, as the length
    // need not be known at binding.
    b.Bind(false, n, from);
    if (from->DataType != ftInteger) b.FailIn("FROM argument of SUBSTRING function must be an integer value");
    if (TExpToken* len = n->GetArgument(2)) {
        b.Bind(false, n, len);
        if (len->DataType != ftInteger)
            b.FailIn("FOR argument of SUBSTRING function must be an integer value");
    }
    b.TextResult(n, a);
}

void BindReplaceCall(TExprBinder& b, bool cac, TExpToken* n) {
    // The arguments are stored as search text, replacement, then the text worked on. Only the last
    // may be a quoted column name; the other two are bound with false and stay texts.
    TExpToken* target = b.Arg(n, 2);
    b.Bind(cac, n, target);
    b.RequireText(target, "IN argument of REPLACE function must be a string or memo");
    TExpToken* search = b.Arg(n, 0);
    b.Bind(false, n, search);
    if (search->DataType != ftString)
        b.FailIn("Type mismatch between REPLACE function and search string argument");
    TExpToken* with = b.Arg(n, 1);
    b.Bind(false, n, with);
    if (with->DataType != ftString) b.FailIn("Type mismatch between REPLACE function and WITH argument");
    b.TextResult(n, target);
}

void BindSearchCall(TExprBinder& b, bool cac, TExpToken* n) {
    const std::string k = AsciiUpperCase(n->Text);
    // The text searched is argument 1 and what is looked for is argument 0. The first may be a
    // memo, the second only a string.
    TExpToken* target = b.Arg(n, 1);
    b.Bind(cac, n, target);
    b.RequireText(target, "Type mismatch between " + k + " function and IN argument");
    TExpToken* search = b.Arg(n, 0);
    b.Bind(false, n, search);
    if (search->DataType != ftString)
        b.FailIn("Type mismatch between " + k + " function and search string argument");
    b.IntegerResult(n);
}

void BindTrimCall(TExprBinder& b, bool cac, TExpToken* n) {
    TExpToken* text = b.Arg(n, 1);
    b.Bind(cac, n, text);
    b.RequireText(text, "FROM argument of TRIM function must be a string or memo");
    TExpToken* ch = b.Arg(n, 0);
    // The trim character is not bound, since it must be a constant anyway, so its parent is set by
    // hand.
    ch->Parent = n;
    // One character: a single byte, or one UTF-8 character of several bytes.
    std::string value = ch->Kind == ekConstant ? ch->TextValue() : std::string();
    // The emptiness test has to come before the UTF-8 length is taken at position 0. An accented
    // letter of two bytes passes because its character length equals the text's size; 'ab' fails
    // with 1 against 2.
    if (ch->Kind != ekConstant || ch->DataType != ftString || value.empty() ||
        Utf8CharLength(value, 0) != value.size())
        b.FailIn("Trim character argument of TRIM function must be a single character constant");
    b.TextResult(n, text);
}

void BindLengthCall(TExprBinder& b, bool cac, TExpToken* n) {
    TExpToken* a = b.Arg(n, 0);
    b.Bind(cac, n, a);
    b.RequireText(a, "Type mismatch between LENGTH function and function argument");
    b.IntegerResult(n);
}

// The target type must be in the node's DataType before the call; it is read here, not derived.
void BindCastCall(TExprBinder& b, bool cac, TExpToken* n) {
    TExpToken* a = b.Arg(n, 0);
    b.Bind(cac, n, a);
    if (!IsNullLiteral(a) && !CheckCastTypes(n->DataType, a->DataType))
        b.FailIn(std::string("Type mismatch between ") + KindWord(a) + " " + "'" + a->Text + "'" +
                 " and AS argument");
    // Runs after the argument is bound, because a missing length is taken from the argument's
    // size, and before MaybeWrap, which may turn this node into a comparison that has no
    // arguments.
    b.CheckBlobTypeArgument(n);
    b.MaybeWrap(n);
}

void BindExtractCall(TExprBinder& b, bool cac, TExpToken* n) {
    TExpToken* a = b.Arg(n, 0);
    b.Bind(cac, n, a);
    if (a->DataType == ftString && a->Kind == ekConstant && !a->IsNull) {
        // Tries the three types in turn and keeps the first that the text converts to. This relies
        // on TextToDateTimeValue leaving the text untouched when it fails. A text that fits none
        // stays ftString and is refused below.
        for (uint8_t t : {ftDate, ftTime, ftTimeStamp}) {
            if (TextToDateTimeValue(a, t)) {
                a->DataType = t;
                a->SubType = 0;
                a->DataSize = t == ftTimeStamp ? 8 : 4;
                a->Scale = 0;
                break;
            }
        }
    }
    if (!TExprBinder::IsDateTimeType(a->DataType))
        b.FailIn("FROM argument of EXTRACT function must be a date, time, or timestamp");
    b.IntegerResult(n);
}

void BindIfCall(TExprBinder& b, bool cac, TExpToken* n) {
    TExpToken* c = b.Arg(n, 0);
    b.Bind(cac, n, c);
    if (c->DataType != ftBoolean) b.FailIn("First expression argument of IF function must be a boolean type");
    // Both results are bound with true whatever the caller passed, so a quoted text there can name
    // a column. Only the condition follows the caller's choice.
    b.Bind(true, n, b.Arg(n, 1));
    b.Bind(true, n, b.Arg(n, 2));
    b.CheckCommonArgumentType("IF", n, 1);
}

void BindIfNullCall(TExprBinder& b, bool cac, TExpToken* n) {
    // The tested argument may have any type and is not compared with the two results, which alone
    // must agree.
    b.Bind(cac, n, b.Arg(n, 0));
    b.Bind(true, n, b.Arg(n, 1));
    b.Bind(true, n, b.Arg(n, 2));
    b.CheckCommonArgumentType("IFNULL", n, 1);
}

// Quoted texts are never column names here. Without any arguments the shared check raises its
// error about a missing non-NULL value.
void BindCoalesceCall(TExprBinder& b, bool /*cac*/, TExpToken* n) {
    for (int i = 0; i < n->ArgumentCount(); ++i)
        b.Bind(false, n, b.Arg(n, i));
    b.CheckCommonArgumentType("COALESCE", n, 0);
}

void BindAbsCall(TExprBinder& b, bool cac, TExpToken* n) {
    TExpToken* a = b.Arg(n, 0);
    b.Bind(cac, n, a);
    if (!IsNumericType(a->DataType))
        b.FailIn("Expression argument of ABS function must be an integer, floating-point, or BCD type");
    b.CopyType(n, a);
}

void BindRoundCall(TExprBinder& b, bool cac, TExpToken* n) {
    TExpToken* a = b.Arg(n, 0);
    b.Bind(cac, n, a);
    if (a->DataType != ftFloat && a->DataType != ftBcd)
        b.FailIn("Expression argument of ROUND function must be a floating-point or BCD type");
    // The number of places is optional and, when given, must be a literal from 0 to 32. It is not
    // bound, hence the parent set by hand. The result keeps the argument's type and scale,
    // whatever the number of places.
    if (TExpToken* places = n->GetArgument(1)) {
        places->Parent = n;
        if (places->Kind != ekConstant || places->DataType != ftInteger || places->IsParam)
            b.FailIn("Decimal places argument of ROUND function must be an integer constant");
        int32_t v = places->Int32Value();
        if (v < 0 || v > 32)
            b.FailIn("Decimal places argument of ROUND function must be an integer constant between 0 "
                     "and 32");
    }
    n->DataType = a->DataType;
    n->SubType = a->SubType;
    n->DataSize = a->DataSize;
    n->Scale = a->Scale;
}

void BindTextSearchCall(TExprBinder& b, bool cac, TExpToken* n) {
    const std::string k = AsciiUpperCase(n->Text);
    TExpToken* s = b.Arg(n, 0);
    b.Bind(false, n, s);
    if (!IsTextType(s->DataType, s->SubType))
        b.FailIn("Type mismatch between " + k + " function and search text function argument");
    // The type test alone would let a text column through; the search text must be a constant.
    if (s->Kind != ekConstant) b.FailIn(k + " search text function argument must be a string constant");
    TExpToken* col = b.Arg(n, 1);
    b.Bind(cac, n, col);
    // Tested after binding on purpose: a quoted name that was found has become ekColumn by now,
    // and one that was not found is still a constant and is refused.
    if (col->Kind != ekColumn) b.FailIn(k + " function column argument must be a valid column name");
    if (!IsTextType(col->DataType, col->SubType))
        b.FailIn("Type mismatch between " + k + " function and column function argument");
    if (n->Code == fcTextSearch) {
        n->DataType = ftBoolean;
        n->SubType = 0;
        n->DataSize = 2;
        n->Scale = 0;
        // The boolean variant can stand as a condition by itself and then becomes a comparison
        // with True. The other variant yields an integer.
        b.MaybeWrap(n);
    } else {
        b.IntegerResult(n);
    }
}

void BindAutoIncCall(TExprBinder& b, bool /*cac*/, TExpToken* n) {
    const std::string k = AsciiUpperCase(n->Text);
    TExpToken* a = b.Arg(n, 0);
    b.Bind(false, n, a);
    if (a->DataType != ftString)
        b.FailIn("Type mismatch between " + k + " function and " + "table name function argument");
    if (a->Kind != ekConstant) b.FailIn(k + " table name function argument must " + "be a string constant");
    // Binding has an effect beyond the tree here: the named table is opened for the binder's owner
    // and kept in the node's Source. The name must therefore be a constant, known before any
    // record is read.
    n->Source = GetSqlServices().OpenSourceTable(b.Owner, a->TextValue());
    b.IntegerResult(n);
}

// Binds the tree under node in place; a null node does nothing. The binder lives for this call
// only, so lookup and owner need to stay valid no longer than that, as far as the binder goes.
void BindExpression(uint16_t errorCode, std::string_view databaseName, std::string_view tableName,
                    bool constantsAsColumns, bool wrapBooleans, const TColumnLookup& lookup,
                    TExprOwner* owner, TExpToken* parent, TExpToken* node, std::string_view contextName) {
    TExprBinder binder{errorCode,
                       std::string(databaseName),
                       std::string(tableName),
                       std::string(contextName),
                       wrapBooleans,
                       lookup,
                       owner};
    binder.Bind(constantsAsColumns, parent, node);
}

void CheckBlobTypeArgument(uint16_t errorCode, std::string_view databaseName, std::string_view tableName,
                           TExpToken* node, std::string_view contextName) {
    // A named local because the binder holds a reference to it. The type check resolves no names
    // and wraps nothing, so an empty lookup and a null owner are enough.
    const TColumnLookup noLookup;
    TExprBinder binder{errorCode,
                       std::string(databaseName),
                       std::string(tableName),
                       std::string(contextName),
                       false,
                       noLookup,
                       nullptr};
    binder.CheckBlobTypeArgument(node);
}

} // namespace vorn
