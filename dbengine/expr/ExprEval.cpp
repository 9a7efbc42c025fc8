// Evaluation of bound expression trees for one record: value conversions, comparison, arithmetic,
// predicates, and the evaluator's side of the SQL function table.

#include "dbengine/expr/ExprEval.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/base/Languages.h"
#include "dbengine/base/ValueTexts.h"
#include "dbengine/expr/ExprBinding.h"
#include "dbengine/expr/SqlFunctions.h"
#include "platform/Exceptions.h"
#include "platform/text/LocaleText.h"
#include "platform/text/Utf8.h"
#include "platform/values/Bcd.h"
#include "platform/values/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vorn {

namespace {

using int128 = __int128;

// Walks a bound tree recursively and returns the value of a node as a new token that the caller
// owns; the tree's nodes are copied from, not written to. TExprEvaluator::Eval evaluates the
// operands first, then hands them to the unary, binary, text, predicate or function code, which
// writes into a result token already carrying the node's type. That type steers the Store helpers
// and Arithmetic, so it must be set before they run. BCD arithmetic goes through 128-bit integers
// scaled by 10,000, and conversions between types meet in ConvertInPlace. Comparisons and
// predicates give TRUE or FALSE even for NULL operands, while arithmetic on NULL gives NULL.
constexpr int64_t Scale4 = 10000;
// Kept as a double so that dividing an integer time by it gives a fraction of a day: 43,200,000 /
// MsPerDay is 0.5, where integer division would give 0.
constexpr double MsPerDay = 86400000.0;

// ---- Reading and writing values -------------------------------------------------------------

template <typename T> T Load(const uint8_t* p) {
    // Copied bytewise because p points into a raw byte buffer that need not be aligned for T.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A value of the node's buffer; 0 when the buffer is too small to hold one.
template <typename T> T LoadOf(const TExpToken* n) {
    // Capacity is tested, not DataSize, so the width read depends on T alone.
    if (!n->Data || n->Capacity < static_cast<int32_t>(sizeof(T))) return T{};
    return Load<T>(n->Data);
}

// Days 1 January 0001 to 31 December 9999: the range the calendar functions handle.
constexpr int64_t MinDayNumber = 1;
constexpr int64_t MaxDayNumber = 3652059;

bool ValidDay(int64_t day) {
    return day >= MinDayNumber && day <= MaxDayNumber;
}

bool ValidTimeOfDay(int64_t ms) {
    return ms >= 0 && ms < 86400000;
}

bool ValidStampMs(double ms) {
    // The upper bound is the first millisecond after the last day and is excluded, so the whole of
    // the last day passes. A NaN fails both comparisons and is refused.
    return ms >= MinDayNumber * 86400000.0 && ms < (MaxDayNumber + 1) * 86400000.0;
}

// A double as int64, saturated; NaN gives 0.
int64_t SaturatedInt64(long double v) {
    if (!(v == v)) return 0;
    // Both ends are clamped before the cast, because converting an out-of-range floating value to
    // an integer is undefined in C++.
    if (v <= -9223372036854775808.0L) return INT64_MIN;
    if (v >= 9223372036854775807.0L) return INT64_MAX;
    return static_cast<int64_t>(v);
}

// Writes sizeof(T) bytes without a capacity check, so the caller must have made room first, as
// StoreInt does with SetCapacity(8).
template <typename T> void Store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Integer value of the integer-like types (also booleans, dates and times).
int64_t IntOf(const TExpToken* n) {
    switch (n->DataType) {
    case ftSmallInt:
        return LoadOf<int16_t>(n);
    case ftWord:
    case ftBoolean:
        return LoadOf<uint16_t>(n);
    case ftInteger:
    case ftDate:
    case ftTime:
        return LoadOf<int32_t>(n);
    case ftLargeInt:
        return LoadOf<int64_t>(n);
    default:
        // Floats, BCDs, timestamps and texts give 0 here; their values have to be read through
        // FloatOf, ScaledOf, LoadOf or TextOf.
        return 0;
    }
}

// Copies the BCD out of the buffer; a buffer too small for one gives a default-constructed TBcd.
TBcd BcdOf(const TExpToken* n) {
    TBcd b;
    if (n->Data && n->Capacity >= static_cast<int32_t>(sizeof b)) std::memcpy(&b, n->Data, sizeof b);
    return b;
}

// An int128 holds powers of ten up to 10^38, so n must not exceed 38; zero or a negative n gives
// 1.
int128 Pow10(int n) {
    int128 v = 1;
    for (int i = 0; i < n; ++i)
        v *= 10;
    return v;
}

// Rounds a / b half away from zero (b > 0).
int128 DivRound(int128 a, int128 b) {
    // BCD division passes divisors of either sign. Flipping both signs makes b positive and leaves
    // the quotient unchanged, which the remainder test below relies on.
    if (b < 0) {
        a = -a;
        b = -b;
    }
    int128 q = a / b;
    int128 r = a % b;
    // The remainder takes the sign of a, so its absolute value is compared, and the correction
    // follows a rather than q because q may be 0. DivRound(-25, 10) has q = -2 and r = 5, which
    // gives -3; DivRound(-7, 10) has q = 0 and r = 7, which gives -1.
    if (r < 0) r = -r;
    if (r >= b - r) // 2r >= b without overflowing
        q += a < 0 ? -1 : 1;
    return q;
}

// A BCD value scaled by 10,000, exactly (rounded half away from zero beyond four decimals);
// false for an invalid value or one too large for 128 bits.
bool BcdToScaled(const TBcd& b, int128& scaled) {
    scaled = 0;
    // A precision of 0 stands for the value zero and is accepted before IsValidBcd is asked; the
    // BCD branch of ConvertInPlace treats it the same way.
    if (b.Precision == 0) return true;
    if (!IsValidBcd(b)) return false;
    int128 mantissa = 0;
    const int128 limit = Pow10(34); // scaled by 10^4 it still fits in 128 bits
    for (int i = 0; i < b.Precision; ++i) {
        mantissa = mantissa * 10 + b.Digit(i);
        // Tested after each digit, so the next multiplication by ten starts from at most 10^34 and
        // cannot overflow.
        if (mantissa > limit) return false;
    }
    // The digits are read as one integer and then moved to four decimals. 123.45 has mantissa
    // 12345 and 2 places, so it becomes 12345 * 100 = 1,234,500; 1.234567 has 6 places, so
    // 1,234,567 / 100 rounds to 12,346.
    int places = b.Places();
    if (places <= 4)
        scaled = mantissa * Pow10(4 - places);
    else
        scaled = DivRound(mantissa, Pow10(places - 4));
    if (b.IsNegative()) scaled = -scaled;
    return true;
}

// Writes a scaled value as decimal text with exactly four decimals, the exact intermediate form
// ScaledToBcd parses.
std::string ScaledText(int128 scaled) {
    bool negative = scaled < 0;
    // The lowest int128 has no positive counterpart, so one is added before negating and added
    // back in the unsigned type.
    unsigned __int128 u =
        negative ? static_cast<unsigned __int128>(-(scaled + 1)) + 1 : static_cast<unsigned __int128>(scaled);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    } while (u != 0);
    // Padding to five digits guarantees one digit before the point: 25 becomes "00025" and then
    // "0.0025".
    while (digits.size() < 5)
        digits.insert(digits.begin(), '0');
    std::string text =
        (negative ? "-" : "") + digits.substr(0, digits.size() - 4) + "." + digits.substr(digits.size() - 4);
    return text;
}

// A scaled value as BCD of precision 32 with `places` decimals; false when it does not fit.
bool ScaledToBcd(int128 scaled, int places, TBcd& out) {
    TBcd exact;
    if (!TryStrToBcd(ScaledText(scaled), exact)) return false;
    // A scaled value carries four decimals, so asking for more places adds no digits of value.
    return NormalizeBcd(exact, out, 32, std::clamp(places, 0, 32));
}

// The value of a numeric operand scaled by 10,000 (integers and BCD).
bool ScaledOf(const TExpToken* n, int128& scaled) {
    if (n->DataType == ftBcd) return BcdToScaled(BcdOf(n), scaled);
    // Widened before the multiplication, since a large 64-bit integer times 10,000 does not fit in
    // 64 bits.
    scaled = static_cast<int128>(IntOf(n)) * Scale4;
    return true;
}

// Reads a numeric or timestamp operand as floating point. A BCD passes through the scaled form and
// so contributes at most four decimals; types without a case of their own go through IntOf.
long double FloatOf(const TExpToken* n) {
    switch (n->DataType) {
    case ftFloat:
    case ftTimeStamp:
        return LoadOf<double>(n);
    case ftBcd: {
        int128 s;
        if (!BcdToScaled(BcdOf(n), s)) return 0;
        return static_cast<long double>(s) / Scale4;
    }
    default:
        return static_cast<long double>(IntOf(n));
    }
}

// Clears the value as well as setting the flag and assigns no type, so the result keeps the one
// given by binding.
void MakeNull(TExpToken* r) {
    r->ZeroValue();
    r->IsNull = true;
}

// Stores v in the result's type (integers wrap to the type's width).
void StoreInt(TExpToken* r, int64_t v) {
    r->IsNull = false;
    // Room for the widest integer is made up front; the case taken then sets the DataSize of the
    // type actually stored.
    r->SetCapacity(8);
    switch (r->DataType) {
    case ftSmallInt:
        // Out-of-range values keep their low 16 bits: 40,000 is stored in a ftSmallInt as -25,536.
        Store<int16_t>(r->Data, static_cast<int16_t>(static_cast<uint16_t>(v)));
        r->DataSize = 2;
        break;
    case ftWord:
        Store<uint16_t>(r->Data, static_cast<uint16_t>(v));
        r->DataSize = 2;
        break;
    case ftBoolean:
        Store<uint16_t>(r->Data, NormalizeBoolean(static_cast<uint32_t>(v)));
        r->DataSize = 2;
        break;
    case ftLargeInt:
        Store<int64_t>(r->Data, v);
        r->DataSize = 8;
        break;
    // Dates and times land here together with ftInteger, since they share the 32-bit form.
    default:
        Store<int32_t>(r->Data, static_cast<int32_t>(static_cast<uint32_t>(v)));
        r->DataSize = 4;
        break;
    }
}

// Calculations run in long double and are rounded to double once, here. The type is not set, so r
// must already be a float or timestamp.
void StoreFloat(TExpToken* r, long double v) {
    r->IsNull = false;
    r->SetDataSize(8);
    Store<double>(r->Data, static_cast<double>(v));
}

// Sets the type itself, unlike StoreInt and StoreFloat, because a comparison result is boolean
// whatever type r held before.
void StoreBool(TExpToken* r, bool v) {
    r->IsNull = false;
    r->DataType = ftBoolean;
    r->SetBoolean(v);
}

// r must already have type ftBcd. A value that does not fit precision 32 with the requested places
// becomes NULL instead of being cut.
void StoreScaledBcd(TExpToken* r, int128 scaled, int places) {
    TBcd b;
    if (!ScaledToBcd(scaled, places, b)) {
        MakeNull(r);
        return;
    }
    r->IsNull = false;
    r->SetDataSize(34);
    std::memcpy(r->Data, &b, sizeof b);
}

// An empty text is stored as NULL, so functions ending here cannot return a non-NULL empty string.
void StoreText(TExpToken* r, std::string_view text) {
    r->SetTextValue(text);
    r->IsNull = text.empty();
}

std::string TextOf(const TExpToken* n) {
    return n->TextValue();
}

// A BLOB counts as text whatever its subtype, which is wider than IsTextType used in binding.
bool IsText(const TExpToken* n) {
    return n->DataType == ftString || n->DataType == ftBlob;
}

// Says nothing about NULL, which callers test separately. A non-boolean value without data is
// false; otherwise a nonzero 16-bit value is true.
bool BoolOf(const TExpToken* n) {
    if (n->DataSize <= 0 && n->DataType != ftBoolean) return false;
    return LoadOf<uint16_t>(n) != 0;
}

// Day numbers start with 1 for 1 January 0001 while TDateTime counts from its own zero day;
// DateDelta is the distance between the two.
TDateTime DateOfDay(int64_t day) {
    return static_cast<TDateTime>(day - DateDelta);
}

// ---- Comparison ------------------------------------------------------------------------------

int Sign(long double d) {
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// A NaN is neither less nor greater than anything, so comparing with one gives 0 and counts as
// equal.
template <typename T> int Cmp(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Turns the three-way order of CompareValues into the answer for op; an operator that is not a
// comparison gives false.
bool Decide(uint8_t op, int c) {
    switch (op) {
    case ocEqual:
        return c == 0;
    case ocNotEqual:
        return c != 0;
    case ocGreater:
        return c > 0;
    case ocLess:
        return c < 0;
    case ocGreaterEqual:
        return c >= 0;
    case ocLessEqual:
        return c <= 0;
    default:
        return false;
    }
}

// Order of two non-NULL values of comparable types.
int CompareValues(const TExpToken* l, const TExpToken* r, uint16_t sortId, uint16_t languageId) {
    uint8_t lt = l->DataType, rt = r->DataType;
    if (IsText(l) && IsText(r)) return CompareLocaleText(languageId, sortId, TextOf(l), TextOf(r), false);
    if (IsIntegerType(lt) && IsIntegerType(rt))
        return Cmp(IntOf(l), IntOf(r)); // exact, never narrowed to either side's width
    if (lt == ftBcd || rt == ftBcd) {
        // BCDs and integers are compared exactly on the common scale: the integer 3 and the BCD
        // 3.00 both become 30,000. Going through floating point could make two large values that
        // differ look equal.
        if ((lt == ftBcd || IsIntegerType(lt)) && (rt == ftBcd || IsIntegerType(rt))) {
            int128 a, b;
            if (ScaledOf(l, a) && ScaledOf(r, b)) return Cmp(a, b);
        }
        return Sign(FloatOf(l) * Scale4 - FloatOf(r) * Scale4);
    }
    if (IsNumericType(lt) && IsNumericType(rt)) return Cmp(FloatOf(l), FloatOf(r));
    // Brings a date and a timestamp to the same unit, with a date standing for its midnight: day 2
    // becomes 172,800,000 ms and equals a timestamp holding that number.
    auto asMs = [](const TExpToken* n) -> long double {
        if (n->DataType == ftDate) return static_cast<long double>(IntOf(n)) * MsPerDay;
        return LoadOf<double>(n);
    };
    if ((lt == ftDate || lt == ftTimeStamp) && (rt == ftDate || rt == ftTimeStamp)) {
        if (lt == ftDate && rt == ftDate) return Cmp(IntOf(l), IntOf(r));
        return Cmp(asMs(l), asMs(r));
    }
    if (lt == ftTime && rt == ftTime) return Cmp(IntOf(l), IntOf(r));
    if (lt == ftBoolean && rt == ftBoolean) return Cmp(BoolOf(l) ? 1 : 0, BoolOf(r) ? 1 : 0);
    if ((lt == ftBytes || lt == ftVarBytes) && (rt == ftBytes || rt == ftVarBytes)) {
        // The length is bounded by the capacity, so a DataSize larger than the buffer cannot make
        // memcmp read past its end.
        size_t n = l->Data ? static_cast<size_t>(std::clamp(l->DataSize, 0, l->Capacity)) : 0;
        size_t m = r->Data ? static_cast<size_t>(std::clamp(r->DataSize, 0, r->Capacity)) : 0;
        // With no common bytes memcmp is skipped, because one of the pointers may then be null.
        int c = std::min(n, m) ? std::memcmp(l->Data, r->Data, std::min(n, m)) : 0;
        if (c != 0) return c < 0 ? -1 : 1;
        // Equal up to the shorter length, the longer value is the greater: the bytes 1, 2 sort
        // before 1, 2, 0.
        return Cmp(n, m);
    }
    // A pair without a rule above compares as equal, so the code depends on binding having refused
    // such pairs.
    return 0;
}

// Stores a plain TRUE or FALSE in res, not NULL. The order of the tests matters: equality has its
// own NULL rule, texts come next, and the remaining types follow.
void Compare(uint8_t op, const TExpToken* l, const TExpToken* r, uint16_t sortId, uint16_t languageId,
             TExpToken* res) {
    const bool ln = l->IsNull, rn = r->IsNull;
    const bool untyped = l->DataType == ftUnknown || r->DataType == ftUnknown;
    if (op == ocEqual || op == ocNotEqual) {
        // Two NULLs are equal and NULL differs from a value, so NULL = NULL is TRUE and NULL <> 5
        // is TRUE.
        if (ln || rn || untyped) {
            bool equal = ln && rn;
            if (!ln && !rn) // an untyped operand is always the NULL literal
                equal = false;
            StoreBool(res, op == ocEqual ? equal : !equal);
            return;
        }
        StoreBool(res, Decide(op, CompareValues(l, r, sortId, languageId)));
        return;
    }
    // Placed before the NULL tests, so for the ordering operators a NULL text takes part with
    // whatever text TextOf gives for it.
    if (IsText(l) && IsText(r)) {
        StoreBool(res, Decide(op, CompareValues(l, r, sortId, languageId)));
        return;
    }
    // One NULL operand makes an ordering comparison false. An untyped operand does so even when
    // both sides are NULL, which is why this test comes before the next one.
    if (untyped || ln != rn) {
        StoreBool(res, false);
        return;
    }
    if (ln && rn) {
        // Two typed NULLs rank as equal, so >= and <= hold while > and < do not.
        StoreBool(res, op == ocGreaterEqual || op == ocLessEqual);
        return;
    }
    StoreBool(res, Decide(op, CompareValues(l, r, sortId, languageId)));
}

// ---- Arithmetic ------------------------------------------------------------------------------

void Arithmetic(uint8_t op, const TExpToken* l, const TExpToken* r, TExpToken* res) {
    const uint8_t lt = l->DataType, rt = r->DataType;
    if (res->DataType == ftString || res->DataType == ftBlob) { // concatenation
        // Concatenation comes before the NULL test below, so one NULL operand does not by itself
        // make the result NULL; the result is NULL when the joined text is empty.
        std::string text = TextOf(l) + TextOf(r);
        res->SetTextValue(text);
        res->IsNull = text.empty();
        return;
    }
    if (l->IsNull || r->IsNull || res->DataType == ftUnknown) {
        MakeNull(res);
        return;
    }
    // IntOf gives 0 for floats, BCDs and timestamps, so reading both here does no harm; the cases
    // for those types use their own readers.
    const int64_t li = IntOf(l), ri = IntOf(r);
    switch (res->DataType) {
    case ftInteger: {
        int64_t v;
        // Date and time pairs give a difference, whatever op says. The unsigned subtraction wraps
        // and StoreInt restores the sign: day 10 minus day 12 is 4,294,967,294, stored as -2. A
        // timestamp is first reduced to its day number against a date, or to its milliseconds
        // within the day against a time.
        if (lt == ftDate && rt == ftDate)
            v = static_cast<int64_t>(static_cast<uint32_t>(li) - static_cast<uint32_t>(ri));
        else if (lt == ftTime && rt == ftTime)
            v = static_cast<int64_t>(static_cast<uint32_t>(li) - static_cast<uint32_t>(ri));
        else if (lt == ftTimeStamp && rt == ftDate)
            v = static_cast<int64_t>(
                static_cast<uint32_t>(SaturatedInt64(std::floor(LoadOf<double>(l) / MsPerDay))) -
                static_cast<uint32_t>(ri));
        else if (lt == ftTimeStamp && rt == ftTime)
            v = static_cast<int64_t>(
                static_cast<uint32_t>(SaturatedInt64(std::fmod(LoadOf<double>(l), MsPerDay))) -
                static_cast<uint32_t>(ri));
        else {
            // Unsigned operands make overflow wrap instead of being undefined: 2,147,483,647 + 1
            // gives -2,147,483,648.
            uint32_t a = static_cast<uint32_t>(li), b = static_cast<uint32_t>(ri);
            switch (op) {
            case ocAdd:
                v = static_cast<int32_t>(a + b);
                break;
            case ocSubtract:
                v = static_cast<int32_t>(a - b);
                break;
            case ocMultiply:
                v = static_cast<int32_t>(a * b);
                break;
            default:
                MakeNull(res);
                return;
            }
        }
        StoreInt(res, v);
        return;
    }
    case ftLargeInt: {
        uint64_t a = static_cast<uint64_t>(li), b = static_cast<uint64_t>(ri);
        // Wraps modulo 2^64 like the 32-bit case; an operator other than addition or subtraction
        // is taken as multiplication.
        uint64_t v = op == ocAdd ? a + b : (op == ocSubtract ? a - b : a * b);
        StoreInt(res, static_cast<int64_t>(v));
        return;
    }
    case ftFloat: {
        long double a = FloatOf(l), b = FloatOf(r), v;
        switch (op) {
        case ocAdd:
            v = a + b;
            break;
        case ocSubtract:
            v = a - b;
            break;
        case ocMultiply:
            v = a * b;
            break;
        case ocDivide:
            // Division by zero gives NULL instead of an infinity, the same rule as for BCD.
            if (b == 0) {
                MakeNull(res);
                return;
            }
            v = a / b;
            break;
        default:
            MakeNull(res);
            return;
        }
        StoreFloat(res, v);
        return;
    }
    case ftBcd: {
        int128 a, b;
        if (!ScaledOf(l, a) || !ScaledOf(r, b)) {
            MakeNull(res);
            return;
        }
        const bool lBcd = lt == ftBcd, rBcd = rt == ftBcd;
        // The result takes its number of decimals from the left operand when that is a BCD,
        // otherwise from the right one.
        int places = lBcd ? BcdOf(l).Places() : BcdOf(r).Places();
        int128 v;
        // Every step is checked: a result beyond 128 bits is far beyond what a BCD holds, and
        // gives NULL like any other value that does not fit.
        bool overflow = false;
        switch (op) {
        case ocAdd:
            overflow = __builtin_add_overflow(a, b, &v);
            break;
        case ocSubtract:
            overflow = __builtin_sub_overflow(a, b, &v);
            break;
        case ocMultiply:
            // Two scaled factors give a product scaled by 10^8, so one scale is divided out: 1.5 *
            // 2.0 is 15,000 * 20,000 = 300,000,000, then 30,000. An integer factor is used
            // unscaled and needs no correction: 1.5 * 3 is 15,000 * 3 = 45,000.
            if (lBcd && rBcd) {
                int128 product;
                overflow = __builtin_mul_overflow(a, b, &product);
                if (!overflow) v = DivRound(product, Scale4);
            } else {
                overflow = __builtin_mul_overflow(lBcd ? a : b, static_cast<int128>(lBcd ? ri : li), &v);
            }
            break;
        case ocDivide: {
            // b is the right operand times 10,000 when that is an integer, so this also rules out
            // a zero ri in the division below.
            if (b == 0) {
                MakeNull(res);
                return;
            }
            int128 numerator;
            if (lBcd && rBcd) {
                // Dividing two scaled values cancels the scale, so the numerator is scaled once
                // more: 1 / 4 is 10,000 * 10,000 / 40,000 = 2,500, which is 0.25.
                overflow = __builtin_mul_overflow(a, static_cast<int128>(Scale4), &numerator);
                if (!overflow) v = DivRound(numerator, b);
            } else if (lBcd) {
                // A scaled value divided by a plain integer keeps its scale: 4.5 / 3 is 45,000 / 3
                // = 15,000.
                v = DivRound(a, ri);
            } else {
                // The integer is scaled twice, once for the divisor and once for the result: 1 /
                // 0.5 is 100,000,000 / 5,000 = 20,000. A 64-bit integer times 10^8 fits in 128
                // bits, so no overflow check is needed.
                v = DivRound(static_cast<int128>(li) * Scale4 * Scale4, b);
            }
            break;
        }
        default:
            MakeNull(res);
            return;
        }
        // v may be unset after an overflow, so this test has to come before it is stored.
        if (overflow) {
            MakeNull(res);
            return;
        }
        StoreScaledBcd(res, v, places);
        return;
    }
    case ftDate:
    case ftTime: {
        // A date or time plus or minus the low 32 bits of an integer.
        const bool leftIsValue = lt == ftDate || lt == ftTime;
        // The date or time may stand on either side, so the operands are picked by type. No range
        // is enforced on the result; ConvertInPlace and Extract test it when they need a real
        // calendar date or time of day.
        uint32_t base = static_cast<uint32_t>(leftIsValue ? li : ri);
        uint32_t delta = static_cast<uint32_t>(leftIsValue ? ri : li);
        StoreInt(res, static_cast<int32_t>(op == ocSubtract ? base - delta : base + delta));
        return;
    }
    case ftTimeStamp: {
        const bool leftIsValue = lt == ftTimeStamp;
        double ms = LoadOf<double>(leftIsValue ? l : r);
        // The integer operand counts days and takes part with its low 32 bits read as signed, so a
        // negative number moves the timestamp back.
        long double days =
            static_cast<long double>(static_cast<int32_t>(static_cast<uint32_t>(leftIsValue ? ri : li)));
        StoreFloat(res, op == ocSubtract ? ms - days * MsPerDay : ms + days * MsPerDay);
        return;
    }
    default:
        MakeNull(res);
    }
}

// ---- Text helpers counting UTF-8 characters --------------------------------------------------

// Byte offset of character index `chars` (0-based) in text, text.size() beyond the end.
size_t ByteOffsetOfChar(std::string_view text, int64_t chars) {
    size_t pos = 0;
    while (chars > 0 && pos < text.size()) {
        pos += Utf8CharLength(text, pos);
        --chars;
    }
    // Limits the result in case the length given for the last character reaches past the end of
    // the text.
    return std::min(pos, text.size());
}

// start is 1-based and counts characters. For "abcde" with start 2 and length 3, from is 1 and to
// is 4, which gives "bcd". A start below 1 becomes 1 without shortening length, and a start beyond
// the text gives an empty result.
std::string Substring(std::string_view text, int64_t start, int64_t length, bool hasLength) {
    int64_t count = static_cast<int64_t>(Utf8CharCount(text));
    if (start < 1) start = 1;
    if (!hasLength) length = count - start + 1;
    if (length < 0) length = 0;
    if (start > count) return {};
    size_t from = ByteOffsetOfChar(text, start - 1);
    // The second offset is counted from from, hence the addition; a length running past the end
    // stops at the end of the text.
    size_t to = ByteOffsetOfChar(text.substr(from), length) + from;
    return std::string(text.substr(from, to - from));
}

std::string TrimSequence(std::string_view text, std::string_view ch, bool leading, bool trailing) {
    // An empty ch would match without shortening the text and the loops below would not end.
    if (ch.empty()) return std::string(text);
    if (leading)
        while (text.size() >= ch.size() && text.substr(0, ch.size()) == ch)
            text.remove_prefix(ch.size());
    if (trailing)
        while (text.size() >= ch.size() && text.substr(text.size() - ch.size()) == ch)
            text.remove_suffix(ch.size());
    return std::string(text);
}

// ---- Conversion ------------------------------------------------------------------------------

std::string CutToSize(std::string_view text, int32_t targetSize) {
    // targetSize includes the terminating zero, so a size of 11 leaves room for 10 bytes, and a
    // size of 1 or less gives an empty text.
    size_t room = targetSize > 1 ? static_cast<size_t>(targetSize - 1) : 0;
    return std::string(text.substr(0, Utf8CutLength(text, room)));
}

void PutText(std::vector<uint8_t>& buf, std::string_view text, int32_t targetSize) {
    // The text is copied out before the buffer is cleared, so it may point into buf itself.
    std::string cut = CutToSize(text, targetSize);
    std::fill(buf.begin(), buf.end(), 0);
    // Growing keeps room for the terminating zero but may move the buffer, so pointers into it
    // taken earlier, such as p in ConvertInPlace, must not be used afterwards.
    if (buf.size() < cut.size() + 1) buf.resize(cut.size() + 1, 0);
    std::memcpy(buf.data(), cut.data(), cut.size());
}

std::string DecimalText(int64_t v) {
    return std::to_string(v);
}

// Replaces the source value at the start of buf with the target value. Fixed-width values are
// loaded and stored without a size check, so buf must hold the widest of them; both callers pass
// at least ConvertBufferSize bytes. On false the contents of buf are not defined, and the callers
// clear them or return NULL.
bool ConvertInPlace(uint8_t st, int32_t ss, uint8_t sscale, std::vector<uint8_t>& buf, uint8_t tscale,
                    int32_t ts, uint8_t tt) {
    if (st == ftVarBytes) st = ftBytes;
    const bool targetBytes = tt == ftBytes || tt == ftVarBytes;
    uint8_t* p = buf.data();
    // Clearing removes leftovers of a wider source value, so the source has to be loaded from p
    // before this is called.
    auto zero = [&] { std::fill(buf.begin(), buf.end(), 0); };
    // Stores an integer in the target type, wrapping to its width; a boolean target tests the
    // whole value against zero. Dates, times and texts have no case and are refused.
    auto putInt = [&](int64_t v) {
        zero();
        switch (tt) {
        case ftSmallInt:
            Store<int16_t>(p, static_cast<int16_t>(static_cast<uint16_t>(v)));
            return true;
        case ftWord:
            Store<uint16_t>(p, static_cast<uint16_t>(v));
            return true;
        case ftBoolean:
            Store<uint16_t>(p, static_cast<uint16_t>(v != 0));
            return true;
        case ftInteger:
            Store<int32_t>(p, static_cast<int32_t>(static_cast<uint32_t>(v)));
            return true;
        case ftLargeInt:
            Store<int64_t>(p, v);
            return true;
        case ftFloat:
            Store<double>(p, static_cast<double>(v));
            return true;
        case ftBcd: {
            TBcd b;
            if (!Int64ToBcd(v, b, 32, tscale)) return false;
            std::memcpy(p, &b, sizeof b);
            return true;
        }
        default:
            return false;
        }
    };
    // Limited by source size, target size and buffer, with zeros after the kept bytes.
    auto raw = [&]() {
        // The bytes stay; cut to the target size.
        size_t keep = static_cast<size_t>(std::clamp(std::min(ss, ts), 0, static_cast<int32_t>(buf.size())));
        std::fill(buf.begin() + static_cast<std::ptrdiff_t>(keep), buf.end(), 0);
        return true;
    };

    // Equal types need no change except for length, so texts and bytes are cut to the target size.
    // BCD is left out because its scale may still have to change.
    if (st == tt && st != ftBcd) {
        if (st == ftString)
            PutText(buf,
                    std::string(reinterpret_cast<const char*>(p),
                                strnlen(reinterpret_cast<const char*>(p), buf.size())),
                    ts);
        else if (st == ftBytes)
            raw();
        return true;
    }
    if (st == ftString) {
        // Taken as a separate string since the branches below overwrite the buffer; strnlen bounds
        // the read when the bytes hold no terminating zero.
        std::string text(reinterpret_cast<const char*>(p),
                         strnlen(reinterpret_cast<const char*>(p), buf.size()));
        if (targetBytes) {
            zero();
            size_t n = std::min(text.size(), static_cast<size_t>(std::max(0, ts)));
            std::memcpy(p, text.data(), n);
            return true;
        }
        try {
            switch (tt) {
            case ftDate: {
                int32_t day = DateTimeToTimeStamp(TextToDate(text)).Date;
                zero();
                Store<int32_t>(p, day);
                return true;
            }
            case ftTime: {
                int32_t ms = DateTimeToTimeStamp(TextToTime(text)).Time;
                zero();
                Store<int32_t>(p, ms);
                return true;
            }
            case ftTimeStamp: {
                double ms = TimeStampToMSecs(DateTimeToTimeStamp(TextToDateTime(text)));
                zero();
                Store<double>(p, ms);
                return true;
            }
            case ftBoolean: {
                bool v = TextToBool(text);
                return putInt(v ? 1 : 0);
            }
            // The small types are parsed like an integer and then wrapped by putInt, so the text
            // "70000" becomes 4,464 in a ftSmallInt.
            case ftSmallInt:
            case ftInteger:
            case ftWord:
                return putInt(StrToInt(text));
            case ftLargeInt:
                return putInt(StrToInt64(text));
            case ftFloat: {
                double v = TextToFloat(text);
                zero();
                Store<double>(p, v);
                return true;
            }
            case ftBcd: {
                // The text passes through Currency, which holds four decimals, before it gets the
                // target scale.
                Currency c = TextToCurrency(text);
                TBcd b;
                zero();
                if (!CurrToBcd(c, b, 32, tscale)) return false;
                std::memcpy(p, &b, sizeof b);
                return true;
            }
            default:
                return false;
            }
        } catch (const EConvertError&) {
            return false;
        }
    }
    if (st == ftBytes) {
        if (tt == ftBlob) return false;
        if (tt == ftString) {
            // One byte is kept free for the terminating zero, both in the target size and in the
            // buffer. This cut counts bytes, not characters.
            size_t n = static_cast<size_t>(
                std::clamp(std::min(ss, ts - 1), 0, static_cast<int32_t>(buf.size()) - 1));
            std::fill(buf.begin() + static_cast<std::ptrdiff_t>(n), buf.end(), 0);
            return true;
        }
        return raw();
    }
    // Remaining source types go into a byte target in their internal form: the stored bytes, not a
    // readable text.
    if (targetBytes) return raw();
    if (tt == ftString) {
        std::string text;
        switch (st) {
        case ftDate:
            // Dates, times and timestamps are range-checked before they reach the calendar
            // functions; a value outside the range fails the conversion.
            if (!ValidDay(Load<int32_t>(p))) return false;
            text = DateToText(DateOfDay(Load<int32_t>(p)));
            break;
        case ftTime:
            if (!ValidTimeOfDay(Load<int32_t>(p))) return false;
            text = TimeToText(true, Load<int32_t>(p) / MsPerDay);
            break;
        case ftTimeStamp:
            if (!ValidStampMs(Load<double>(p))) return false;
            text = DateTimeToText(true, TimeStampToDateTime(MSecsToTimeStamp(Load<double>(p))));
            break;
        case ftBoolean:
            text = BoolToText(Load<uint16_t>(p) != 0);
            break;
        case ftSmallInt:
            text = DecimalText(Load<int16_t>(p));
            break;
        case ftWord:
            text = DecimalText(Load<uint16_t>(p));
            break;
        case ftInteger:
            text = DecimalText(Load<int32_t>(p));
            break;
        case ftLargeInt:
            text = DecimalText(Load<int64_t>(p));
            break;
        case ftFloat:
            text = FloatToText(Load<double>(p));
            break;
        case ftBcd: {
            TBcd b;
            std::memcpy(&b, p, sizeof b);
            Currency c;
            // Written through Currency, so the text carries at most four decimals and a value too
            // large for Currency fails.
            if (!BcdToCurr(b, c)) return false;
            text = CurrToStr(c);
            break;
        }
        default:
            return true; // untyped, BLOB: unchanged
        }
        PutText(buf, text, ts);
        return true;
    }
    switch (st) {
    case ftDate:
        if (tt == ftTimeStamp) {
            // The result is midnight of that day: day 1 becomes 86,400,000, the lowest value
            // ValidStampMs accepts.
            double ms = Load<int32_t>(p) * MsPerDay;
            zero();
            Store<double>(p, ms);
            return true;
        }
        return false;
    case ftBoolean:
        // putInt would accept a float target, so this combination has to be refused before it.
        if (tt == ftFloat) return false;
        return putInt(Load<uint16_t>(p) != 0 ? 1 : 0);
    case ftSmallInt:
        return putInt(Load<int16_t>(p));
    case ftWord:
        return putInt(Load<uint16_t>(p));
    case ftInteger:
        return putInt(Load<int32_t>(p));
    case ftLargeInt:
        return putInt(Load<int64_t>(p));
    case ftFloat: {
        double v = Load<double>(p);
        if (tt == ftBcd) {
            Currency c;
            TBcd b;
            if (!TryDoubleToCurr(v, c) || !CurrToBcd(c, b, 32, tscale)) return false;
            zero();
            std::memcpy(p, &b, sizeof b);
            return true;
        }
        // Tested before the fraction is dropped, so 0.5 converts to TRUE and not to 0.
        if (tt == ftBoolean) return putInt(v != 0 ? 1 : 0);
        double t = std::trunc(v);
        // The test is written in the negative so that NaN fails too. The upper bound is excluded
        // because 2^63 itself is not an int64; 2.9 becomes 2 and -2.9 becomes -2.
        if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return false;
        return putInt(static_cast<int64_t>(t));
    }
    case ftBcd: {
        TBcd b;
        std::memcpy(&b, p, sizeof b);
        if (tt == ftBcd) {
            TBcd out;
            // Precision 0 is let through as zero and rewritten as a proper zero with the target
            // scale; other values are moved to that scale or refused.
            if (!IsValidBcd(b) && b.Precision != 0) return false;
            if (b.Precision == 0)
                return Int64ToBcd(0, out, 32, tscale) && (std::memcpy(p, &out, sizeof out), true);
            if (!NormalizeBcd(b, out, 32, tscale)) return false;
            std::memcpy(p, &out, sizeof out);
            return true;
        }
        if (tt == ftFloat) {
            double d;
            if (!BcdToDouble(b, d)) return false;
            zero();
            Store<double>(p, d);
            return true;
        }
        int64_t whole = 0;
        // The whole part has to fit an int64 even for a boolean target, which then looks at the
        // full value, so 0.5 gives TRUE although whole is 0.
        if (b.Precision != 0 && !BcdToInt64(b, whole)) return false;
        if (tt == ftBoolean) return putInt(BcdIsZero(b) ? 0 : 1);
        return putInt(whole);
    }
    case ftTime:
        if (tt == ftTimeStamp) {
            // A time has no day of its own, so it is placed on day DateDelta, the zero day of
            // TDateTime.
            double ms = DateDelta * MsPerDay + Load<int32_t>(p);
            zero();
            Store<double>(p, ms);
            return true;
        }
        return false;
    case ftTimeStamp: {
        if (!ValidStampMs(Load<double>(p))) return false;
        // Splits the timestamp into day number and milliseconds, of which a date or a time target
        // keeps one.
        TTimeStamp stamp = MSecsToTimeStamp(Load<double>(p));
        if (tt == ftDate || tt == ftTime) {
            zero();
            Store<int32_t>(p, tt == ftDate ? stamp.Date : stamp.Time);
            return true;
        }
        return false;
    }
    default:
        (void)sscale;
        return true; // untyped, BLOB: unchanged
    }
}

} // namespace

// ---- The tree walk ---------------------------------------------------------------------------

// The walk over one tree for one record; the function entries of the SQL function table use its
// members.
class TExprEvaluator {
public:
    const uint8_t* Record;
    TExprSource* Cursor;
    uint16_t SortId;
    uint16_t LanguageId;
    // Held by reference, so the callback must outlive the evaluator; EvaluateExpression creates
    // one per call.
    const TColumnCallback& Column;

    // Owns one token and releases it at the end of the scope, also when evaluation throws. Copying
    // is disabled because two holders would release the same token; release() hands the token to
    // the caller and leaves the holder empty.
    struct THeld {
        TExpToken* Node = nullptr;
        THeld() = default;
        explicit THeld(TExpToken* n) : Node(n) {}
        THeld(const THeld&) = delete;
        THeld& operator=(const THeld&) = delete;
        ~THeld() { ReleaseExpToken(Node); }
        TExpToken* operator->() const { return Node; }
        TExpToken* get() const { return Node; }
        TExpToken* release() {
            TExpToken* n = Node;
            Node = nullptr;
            return n;
        }
    };

    TExpToken* Eval(TExpToken* node) {
        THeld res(NewExpToken());
        TExpToken* r = res.get();
        r->Assign(*node);
        // The result is a leaf of its own, so links to the children, which belong to the tree, are
        // dropped after the copy.
        r->Left = r->Right = nullptr;
        r->Arguments.clear();
        // An evaluated sub-select turns into a column node so that the IN predicate can use it as
        // the column side of its condition.
        r->Kind = node->Kind == ekSubSelect ? ekColumn : ekConstant;
        switch (node->Kind) {
        case ekUnary: {
            THeld op(Eval(node->Left));
            EvaluateUnary(node->Code, op.get(), r);
            break;
        }
        case ekBinary:
            if (node->Code == ocAnd || node->Code == ocOr) {
                // The right side is evaluated first, and the left is skipped when the right
                // already decides: FALSE for AND, TRUE for OR. A NULL operand counts as FALSE.
                THeld right(Eval(node->Right));
                bool rv = !right->IsNull && BoolOf(right.get());
                if (node->Code == ocAnd ? !rv : rv) {
                    StoreBool(r, rv);
                    break;
                }
                THeld left(Eval(node->Left));
                bool lv = !left->IsNull && BoolOf(left.get());
                StoreBool(r, node->Code == ocAnd ? (lv && rv) : (lv || rv));
                break;
            }
            [[fallthrough]];
        case ekTextCompare: {
            THeld left(Eval(node->Left));
            THeld right(Eval(node->Right));
            if (node->Kind == ekTextCompare && (left->DataType == ftString || left->DataType == ftBlob)) {
                EvaluateTextEquality(node->Code, node->PartialLength, node->CaseInsensitive, SortId,
                                     LanguageId, r, right.get(), left.get());
            } else {
                // The result type is worked out again from the evaluated operands, and this must
                // precede EvaluateBinary because Arithmetic chooses its case by res->DataType.
                SetBinaryResultType(r, left.get(), right.get());
                EvaluateBinary(node->Code, left.get(), right.get(), SortId, LanguageId, r);
            }
            break;
        }
        case ekColumn:
            // The callback fills r with the column's value for this record. Without one, a column
            // node is accepted when it came from a constant and so already carries its value.
            if (Column) {
                Column(Cursor, Record, r);
            } else if (!node->FromConstant) {
                RaiseEngineError(CELLAR_SQLPARSE, {}, {}, {}, {}, {}, {},
                                 "Internal error: Column '" + node->ColumnName + "'" +
                                     " specified illegally");
            }
            r->Kind = ekConstant;
            break;
        case ekConstant:
        case ekSubSelect:
            break;
        case ekFunction:
            Function(node, r);
            break;
        case ekPredicate:
            Predicate(node, r);
            break;
        default:
            break;
        }
        // Booleans may come from record data or functions with other nonzero patterns; they are
        // brought to 0 or 1 before anyone sees them.
        if (r->DataType == ftBoolean && r->Data && r->Capacity >= 2)
            Store<uint16_t>(r->Data, NormalizeBoolean(LoadOf<uint16_t>(r)));
        return res.release();
    }

    // The returned token belongs to the caller in both branches, so call sites wrap it in THeld.
    TExpToken* EvalArg(TExpToken* node, int i) {
        TExpToken* a = node->GetArgument(i);
        if (!a) { // a tree that skipped binding; treat a missing operand as NULL
            TExpToken* n = NewExpToken();
            n->Kind = ekConstant;
            n->IsNull = true;
            return n;
        }
        return Eval(a);
    }

    // The function table supplies the code for node->Code, and r already carries the type given by
    // binding; an unknown code gives NULL.
    void Function(TExpToken* node, TExpToken* r) {
        if (const TSqlFunction* function = SqlFunctionOfCode(node->Code))
            function->Eval(*this, node, r);
        else
            MakeNull(r);
    }

    // Reads one calendar or clock part. Values outside the calendar range and types without a date
    // or time give 0, as does the year, month or day of a time and the hour, minute or second of a
    // date.
    static int64_t Extract(uint8_t code, const TExpToken* a) {
        TDateTime value = 0;
        bool hasDate = true, hasTime = true;
        switch (a->DataType) {
        case ftDate:
            if (!ValidDay(IntOf(a))) return 0;
            value = DateOfDay(IntOf(a));
            hasTime = false;
            break;
        case ftTime:
            if (!ValidTimeOfDay(IntOf(a))) return 0;
            value = IntOf(a) / MsPerDay;
            hasDate = false;
            break;
        case ftTimeStamp:
            if (!ValidStampMs(LoadOf<double>(a))) return 0;
            value = TimeStampToDateTime(MSecsToTimeStamp(LoadOf<double>(a)));
            break;
        default:
            return 0;
        }
        int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        DecodeDateTime(value, y, m, d, h, mi, s, ms);
        switch (code) {
        case fcExtractYear:
            return hasDate ? y : 0;
        case fcExtractMonth:
            return hasDate ? m : 0;
        case fcExtractDay:
            return hasDate ? d : 0;
        case fcExtractHour:
            return hasTime ? h : 0;
        case fcExtractMinute:
            return hasTime ? mi : 0;
        case fcExtractSecond:
            return hasTime ? s : 0;
        case fcExtractWeek:
            return WeekOfYear(value);
        case fcExtractDayOfWeek:
            return DayOfWeekIso(value);
        case fcExtractDayOfYear:
            return DayOfYear(value);
        default:
            return 0;
        }
    }

    // The NOT forms are the exact opposite of the plain ones, since a NULL operand leads to TRUE
    // or FALSE and not to NULL.
    void Predicate(TExpToken* node, TExpToken* r) {
        switch (node->Code) {
        case pcLike:
        case pcNotLike: {
            THeld v(EvalArg(node, 0));
            THeld p(EvalArg(node, 1));
            // A NULL on either side is no match, so NULL LIKE 'a' is FALSE and NULL NOT LIKE 'a'
            // is TRUE.
            bool match =
                !v->IsNull && !p->IsNull && LikeMatch(LanguageId, SortId, TextOf(v.get()), TextOf(p.get()));
            StoreBool(r, node->Code == pcLike ? match : !match);
            break;
        }
        case pcInList:
        case pcNotInList: {
            THeld v(EvalArg(node, 0));
            bool found = false;
            THeld cmp(NewExpToken());
            // Members are evaluated one at a time until the first match. Compare treats two NULLs
            // as equal, so a NULL value is found in a list holding NULL.
            for (int i = 1; i < node->ArgumentCount() && !found; ++i) {
                THeld m(EvalArg(node, i));
                Compare(ocEqual, v.get(), m.get(), SortId, LanguageId, cmp.get());
                found = BoolOf(cmp.get());
            }
            StoreBool(r, node->Code == pcInList ? found : !found);
            break;
        }
        case pcBetween:
        case pcNotBetween: {
            THeld v(EvalArg(node, 0));
            THeld cmp(NewExpToken());
            bool inside;
            {
                THeld low(EvalArg(node, 1));
                Compare(ocGreaterEqual, v.get(), low.get(), SortId, LanguageId, cmp.get());
                inside = BoolOf(cmp.get());
            }
            // The upper bound is not evaluated when the lower one already fails. A NULL value
            // against non-NULL, non-text bounds fails here, so BETWEEN is FALSE and NOT BETWEEN is
            // TRUE.
            if (inside) {
                THeld high(EvalArg(node, 2));
                Compare(ocLessEqual, v.get(), high.get(), SortId, LanguageId, cmp.get());
                inside = BoolOf(cmp.get());
            }
            StoreBool(r, node->Code == pcBetween ? inside : !inside);
            break;
        }
        case pcInSelect:
        case pcNotInSelect: {
            THeld v(EvalArg(node, 0));
            THeld sub(EvalArg(node, 1));
            // The condition the sub-query is restricted by: value = the sub-select's column.
            THeld cond(NewExpToken());
            cond->Kind = ekBinary;
            cond->Code = ocEqual;
            cond->Text = "=";
            cond->DataType = ftBoolean;
            // cond borrows the two operands, which stay owned by v and sub.
            cond->Left = v.get();
            cond->Right = sub.get();
            int64_t count = GetSqlServices().CountSubSelectMatches(sub->Query, cond.get());
            // Unlinked before the holders go out of scope, so that cond does not keep or release
            // tokens owned by v and sub.
            cond->Left = cond->Right = nullptr;
            StoreBool(r, node->Code == pcInSelect ? count > 0 : count <= 0);
            break;
        }
        default:
            StoreBool(r, false);
        }
        r->DataType = ftBoolean;
        r->DataSize = 2;
    }
};

// ---- The function entries of the SQL function table ---------------------------------------------

using THeld = TExprEvaluator::THeld;

// The row's own value: the aggregation over rows happens above the evaluator.
void EvalAggregateCall(TExprEvaluator& e, TExpToken* node, TExpToken* r) {
    THeld a(e.EvalArg(node, 0));
    ConvertResultValue(r, a.get());
}

// Gives 1 for a row whose argument is not NULL and 0 otherwise, so adding up the rows yields the
// count.
void EvalCountCall(TExprEvaluator& e, TExpToken* node, TExpToken* r) {
    THeld a(e.EvalArg(node, 0));
    StoreInt(r, a->IsNull ? 0 : 1);
    r->IsNull = false;
}

void EvalCaseCall(TExprEvaluator& e, TExpToken* node, TExpToken* r) {
    THeld a(e.EvalArg(node, 0));
    std::string text = TextOf(a.get());
    if (node->Code == fcUpper)
        UpperCaseLocale(e.LanguageId, e.SortId, text);
    else
        LowerCaseLocale(e.LanguageId, e.SortId, text);
    StoreText(r, text);
    // Set after StoreText, which decides by the text alone; a NULL argument must stay NULL
    // whatever its text was.
    r->IsNull = a->IsNull || text.empty();
}

void EvalSubstringCall(TExprEvaluator& e, TExpToken* node, TExpToken* r) {
    THeld a(e.EvalArg(node, 0));
    THeld from(e.EvalArg(node, 1));
    int64_t start = IntOf(from.get());
    int64_t length = 0;
    // Asked of the tree, because EvalArg would turn a missing length into a NULL token, which
    // would read as length 0 instead of "to the end".
    bool hasLength = node->GetArgument(2) != nullptr;
    if (hasLength) {
        THeld len(e.EvalArg(node, 2));
        length = IntOf(len.get());
    }
    StoreText(r, Substring(TextOf(a.get()), start, length, hasLength));
}

void EvalReplaceCall(TExprEvaluator& e, TExpToken* node, TExpToken* r) {
    THeld search(e.EvalArg(node, 0));
    THeld with(e.EvalArg(node, 1));
    THeld target(e.EvalArg(node, 2));
    StoreText(r, ReplaceAllText(TextOf(search.get()), TextOf(with.get()), TextOf(target.get())));
}

void EvalSearchCall(TExprEvaluator& e, TExpToken* node, TExpToken* r) {
    THeld search(e.EvalArg(node, 0));
    THeld target(e.EvalArg(node, 1));
    std::string s = TextOf(search.get()), t = TextOf(target.get());
    int64_t v = 0;
    // A NULL target gives 0, not NULL.
    if (!target->IsNull) {
        if (node->Code == fcOccurs) {
            v = static_cast<int64_t>(CountOccurrences(s, t));
        } else {
            // PosText gives a 1-based byte position, and the characters before it are counted to
            // get the character position. Searching "a" in "éa" finds byte 3; the two bytes before
            // it are one character, so the result is 2.
            size_t bytePos = PosText(s, t);
            v = bytePos == 0
                    ? 0
                    : static_cast<int64_t>(Utf8CharCount(std::string_view(t).substr(0, bytePos - 1))) + 1;
        }
    }
    StoreInt(r, v);
}

void EvalTrimCall(TExprEvaluator& e, TExpToken* node, TExpToken* r) {
    TExpToken* chNode = node->GetArgument(0);
    // The trim character is read straight from the node without evaluation, so it has to be a
    // constant there. Its first character is used, and a missing one leaves the text untrimmed.
    std::string ch = chNode ? chNode->TextValue() : std::string();
    ch = ch.substr(0, ch.empty() ? 0 : Utf8CharLength(ch, 0));
    THeld text(e.EvalArg(node, 1));
    // Each end is trimmed unless the code names the opposite end, so the form for both ends passes
    // both tests.
    StoreText(
        r, TrimSequence(TextOf(text.get()), ch, node->Code != fcTrimTrailing, node->Code != fcTrimLeading));
}

void EvalLengthCall(TExprEvaluator& e, TExpToken* node, TExpToken* r) {
    THeld a(e.EvalArg(node, 0));
    if (a->IsNull)
        MakeNull(r);
    else
        StoreInt(r, static_cast<int64_t>(Utf8CharCount(TextOf(a.get()))));
}

// r was copied from the node and so carries the target type, size and scale; a value that cannot
// be converted becomes NULL.
void EvalCastCall(TExprEvaluator& e, TExpToken* node, TExpToken* r) {
    THeld a(e.EvalArg(node, 0));
    ConvertResultValue(r, a.get());
}

void EvalExtractCall(TExprEvaluator& e, TExpToken* node, TExpToken* r) {
    THeld a(e.EvalArg(node, 0));
    if (a->IsNull) {
        MakeNull(r);
        return;
    }
    StoreInt(r, TExprEvaluator::Extract(node->Code, a.get()));
}

void EvalIfCall(TExprEvaluator& e, TExpToken* node, TExpToken* r) {
    THeld c(e.EvalArg(node, 0));
    // A NULL condition selects the third argument, and the branch not chosen is not evaluated.
    bool yes = !c->IsNull && BoolOf(c.get());
    THeld v(e.EvalArg(node, yes ? 1 : 2));
    ConvertResultValue(r, v.get());
}

void EvalIfNullCall(TExprEvaluator& e, TExpToken* node, TExpToken* r) {
    THeld t(e.EvalArg(node, 0));
    // Takes three arguments: the first is tested, the second is the result when it is NULL, the
    // third when it is not.
    THeld v(e.EvalArg(node, t->IsNull ? 1 : 2));
    ConvertResultValue(r, v.get());
}

void EvalCoalesceCall(TExprEvaluator& e, TExpToken* node, TExpToken* r) {
    // Stays NULL when no argument has a value. The arguments after the first non-NULL one are not
    // evaluated.
    MakeNull(r);
    for (int i = 0; i < node->ArgumentCount(); ++i) {
        THeld v(e.EvalArg(node, i));
        if (!v->IsNull) {
            ConvertResultValue(r, v.get());
            break;
        }
    }
}

void EvalAbsCall(TExprEvaluator& e, TExpToken* node, TExpToken* r) {
    THeld a(e.EvalArg(node, 0));
    if (a->IsNull) {
        MakeNull(r);
        return;
    }
    // Taken from the evaluated argument and set before StoreInt, which picks the width by this
    // type.
    r->DataType = a->DataType;
    switch (a->DataType) {
    case ftFloat:
        StoreFloat(r, std::fabs(LoadOf<double>(a.get())));
        break;
    case ftBcd: {
        int128 s;
        if (!BcdToScaled(BcdOf(a.get()), s)) {
            MakeNull(r);
            break;
        }
        StoreScaledBcd(r, s < 0 ? -s : s, a->Scale);
        break;
    }
    case ftWord:
        StoreInt(r, IntOf(a.get()));
        break;
    case ftLargeInt: {
        // Negated as unsigned, so the lowest 64-bit value wraps to itself instead of overflowing.
        uint64_t u = static_cast<uint64_t>(IntOf(a.get()));
        StoreInt(r, static_cast<int64_t>(IntOf(a.get()) < 0 ? 0 - u : u));
        break;
    }
    default: {
        int64_t v = IntOf(a.get());
        StoreInt(r, v < 0 ? -v : v); // wraps to the type's width: ABS of the minimum stays
        break;
    }
    }
}

void EvalRoundCall(TExprEvaluator& e, TExpToken* node, TExpToken* r) {
    THeld a(e.EvalArg(node, 0));
    if (a->IsNull) {
        MakeNull(r);
        return;
    }
    int n = 0;
    // The number of places is read from the node without evaluation and limited to 0 to 32;
    // without a second argument the value is rounded to a whole number.
    if (TExpToken* places = node->GetArgument(1)) n = std::clamp(places->Int32Value(), 0, 32);
    if (a->DataType == ftBcd) {
        int128 c;
        if (!BcdToScaled(BcdOf(a.get()), c)) {
            MakeNull(r);
            return;
        }
        // Rounds to a multiple of f. For 2.345 and 2 places, c is 23,450 and f is 100; DivRound
        // gives 235, so q is 23,500, which is 2.35. Four or more places make f 1 and leave c
        // unchanged.
        int128 f = Pow10(4 - std::min(n, 4));
        int128 q = DivRound(c, f) * f;
        StoreScaledBcd(r, q, r->Scale);
    } else {
        long double x = LoadOf<double>(a.get());
        if (x == 0) {
            StoreFloat(r, 0);
            return;
        }
        long double step = 1;
        for (int i = 0; i < n; ++i)
            step *= 0.1L;
        // Half a step is added away from zero before truncating: 2.5 with no places becomes 3.0
        // and gives 3, and -2.5 gives -3.
        long double scaled = x / step + (x < 0 ? -0.5L : 0.5L);
        StoreFloat(r, std::trunc(scaled) * step);
    }
}

void EvalTextSearchCall(TExprEvaluator& e, TExpToken* node, TExpToken* r) {
    THeld s(e.EvalArg(node, 0));
    THeld col(e.EvalArg(node, 1));
    // The search is delegated to the source the column came from, which gets the field number
    // along with the row's text; without a source the answer is FALSE or 0.
    TExprSource* source = col->Source;
    if (node->Code == fcTextSearch)
        StoreBool(r, source ? source->TextSearch(col->FieldNo, TextOf(s.get()), TextOf(col.get())) : false);
    else
        StoreInt(r, source ? source->TextOccurs(col->FieldNo, TextOf(s.get()), TextOf(col.get())) : 0);
}

void EvalAutoIncCall(TExprEvaluator& /*e*/, TExpToken* node, TExpToken* r) {
    StoreInt(r, node->Source ? node->Source->LastAutoIncValue() : 0);
}

void EvaluateUnary(uint8_t op, const TExpToken* a, TExpToken* r) {
    switch (op) {
    case ocIsNull:
        StoreBool(r, a->IsNull);
        return;
    case ocIsNotNull:
        StoreBool(r, !a->IsNull);
        return;
    case ocNot:
        // NULL counts as FALSE, so NOT NULL is TRUE.
        StoreBool(r, a->IsNull || !BoolOf(a));
        return;
    default:
        break;
    }
    // Type, subtype and scale come from the evaluated operand and must be set before the Store
    // helpers below use them.
    r->DataType = a->DataType;
    r->SubType = a->SubType;
    r->Scale = a->Scale;
    if (a->IsNull) {
        MakeNull(r);
        return;
    }
    r->SetDataSize(std::max(a->DataSize, 0));
    if (op == ocPlusSign) {
        if (a->DataSize > 0 && a->Data)
            std::memcpy(r->Data, a->Data, static_cast<size_t>(std::min(a->DataSize, a->Capacity)));
        r->IsNull = false;
        // A BCD is stored again in precision 32 with the operand's scale; if it cannot be scaled,
        // the copied bytes stay as the result.
        if (a->DataType == ftBcd) {
            int128 s;
            if (BcdToScaled(BcdOf(a), s)) StoreScaledBcd(r, s, a->Scale);
        }
        return;
    }
    switch (a->DataType) { // negation
    case ftFloat:
    case ftTimeStamp:
        StoreFloat(r, -static_cast<long double>(LoadOf<double>(a)));
        return;
    case ftBcd: {
        int128 s;
        if (!BcdToScaled(BcdOf(a), s)) {
            MakeNull(r);
            return;
        }
        StoreScaledBcd(r, -s, a->Scale);
        return;
    }
    case ftLargeInt:
        StoreInt(r, static_cast<int64_t>(0 - static_cast<uint64_t>(IntOf(a))));
        return;
    default:
        // Unsigned negation followed by the cut to the type's width: a ftSmallInt of -32,768
        // becomes 32,768 and is stored as -32,768 again.
        StoreInt(r, static_cast<int64_t>(0 - static_cast<uint64_t>(IntOf(a))));
        return;
    }
}

void EvaluateBinary(uint8_t op, const TExpToken* l, const TExpToken* r, uint16_t sortId, uint16_t languageId,
                    TExpToken* res) {
    switch (op) {
    case ocEqual:
    case ocNotEqual:
    case ocGreater:
    case ocLess:
    case ocGreaterEqual:
    case ocLessEqual:
        Compare(op, l, r, sortId, languageId, res);
        return;
    case ocAnd:
    case ocOr: {
        // Works on two values already computed; Eval handles AND and OR itself so that it can skip
        // the left side.
        bool lv = !l->IsNull && BoolOf(l), rv = !r->IsNull && BoolOf(r);
        StoreBool(res, op == ocAnd ? (lv && rv) : (lv || rv));
        return;
    }
    default:
        Arithmetic(op, l, r, res);
        return;
    }
}

// Follows the same NULL rule as Compare. An op other than ocEqual is answered as inequality, and
// the right operand comes before the left in the parameters.
void EvaluateTextEquality(uint8_t op, int32_t partialLength, bool caseInsensitive, uint16_t sortId,
                          uint16_t languageId, TExpToken* res, const TExpToken* right,
                          const TExpToken* left) {
    if (left->IsNull || right->IsNull) {
        bool equal = left->IsNull && right->IsNull;
        StoreBool(res, op == ocEqual ? equal : !equal);
        return;
    }
    const bool equal =
        TextsEqualOver(languageId, sortId, caseInsensitive, TextOf(left), TextOf(right), partialLength);
    StoreBool(res, op == ocEqual ? equal : !equal);
}

bool TextsEqualOver(uint16_t languageId, uint16_t sortId, bool caseInsensitive, std::string_view a,
                    std::string_view b, int32_t partialLength) {
    // A positive partialLength limits both sides to that many characters, so "abcdef" and "abcxyz"
    // are equal over 3; zero or less compares the full texts.
    if (partialLength > 0) {
        a = a.substr(0, ByteOffsetOfChar(a, partialLength));
        b = b.substr(0, ByteOffsetOfChar(b, partialLength));
    }
    return CompareLocaleText(languageId, sortId, a, b, caseInsensitive) == 0;
}

bool ConvertValue(uint8_t sourceType, int32_t sourceSize, uint8_t sourceScale, uint8_t* buffer,
                  uint8_t targetScale, int32_t targetSize, uint8_t targetType) {
    // buffer must span ConvertBufferSize bytes, since that many are read here and written back
    // below whatever the value's size. The work is done on a copy because a long text may make the
    // vector grow.
    std::vector<uint8_t> buf(buffer, buffer + ConvertBufferSize);
    bool ok = false;
    try {
        ok = ConvertInPlace(sourceType, sourceSize, sourceScale, buf, targetScale, targetSize, targetType);
    } catch (const std::exception&) {
        ok = false;
    }
    // A failed conversion leaves an all-zero buffer, so no half-converted value reaches the
    // caller.
    if (!ok) std::fill(buf.begin(), buf.end(), 0);
    std::memcpy(buffer, buf.data(), ConvertBufferSize);
    return ok;
}

// node supplies the target type, size and scale and receives the value. A source that is NULL or
// cannot be converted makes it NULL.
void ConvertResultValue(TExpToken* node, const TExpToken* source) {
    if (source->IsNull) {
        MakeNull(node);
        return;
    }
    node->IsNull = false;
    // BLOBs bypass ConvertInPlace: their bytes are copied at their actual length, and a text
    // target takes them up to the first zero byte and cuts them to its size.
    if (node->DataType == ftBlob || source->DataType == ftBlob) {
        size_t held =
            source->Data ? static_cast<size_t>(std::clamp(source->DataSize, 0, source->Capacity)) : 0;
        std::string bytes(held ? reinterpret_cast<const char*>(source->Data) : "", held);
        if (node->DataType == ftString) {
            std::string text = bytes.substr(0, bytes.find('\0'));
            std::string cut = CutToSize(text, node->DataSize);
            node->SetTextValue(cut);
        } else {
            // The result grows or shrinks to the source's length, so the DataSize a BLOB node had
            // before does not limit it.
            node->SetDataSize(static_cast<int32_t>(bytes.size()));
            node->ZeroValue();
            if (!bytes.empty()) std::memcpy(node->Data, bytes.data(), bytes.size());
        }
        if (node->DataType == ftBlob)
            node->IsNull = bytes.empty() || (node->SubType == fstMemo && bytes[0] == '\0');
        return;
    }
    // Values longer than the usual buffer (long texts) keep their bytes too.
    int32_t size = std::max({ConvertBufferSize, source->DataSize + 1, node->DataSize + 1});
    // The extra byte in size leaves a zero after the longest text, which the reads with strnlen
    // rely on.
    std::vector<uint8_t> buf(static_cast<size_t>(size), 0);
    if (source->DataSize > 0 && source->Data)
        std::memcpy(buf.data(), source->Data,
                    static_cast<size_t>(std::min(source->DataSize, source->Capacity)));
    bool ok = false;
    try {
        ok = ConvertInPlace(source->DataType, source->DataSize, source->Scale, buf, node->Scale,
                            node->DataSize, node->DataType);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        MakeNull(node);
        return;
    }
    if (node->DataType == ftString) {
        std::string text(reinterpret_cast<const char*>(buf.data()),
                         strnlen(reinterpret_cast<const char*>(buf.data()), buf.size()));
        // A DataSize of 0 means no declared limit, so the size passed is the text's length plus
        // one for the terminating zero and nothing is cut.
        node->SetTextValue(
            CutToSize(text, node->DataSize > 0 ? node->DataSize : static_cast<int32_t>(text.size()) + 1));
        node->IsNull = text.empty();
        return;
    }
    // For the other types the declared DataSize decides how many bytes are copied, so it has to
    // match the target type beforehand.
    int32_t n = std::max(node->DataSize, 0);
    node->SetDataSize(n);
    node->ZeroValue();
    if (n > 0) std::memcpy(node->Data, buf.data(), static_cast<size_t>(std::min(n, size)));
}

TExpToken* EvaluateExpression(TExpToken* node, const uint8_t* record, TExprSource* cursor, uint16_t sortId,
                              uint16_t languageId, const TColumnCallback& columnCallback) {
    // An absent expression gives nullptr, not a NULL token, so callers have to tell the two apart;
    // a returned token is theirs to release.
    if (!node) return nullptr;
    TExprEvaluator evaluator{record, cursor, sortId, languageId, columnCallback};
    return evaluator.Eval(node);
}

} // namespace vorn
