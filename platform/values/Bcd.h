#pragma once
// The 34-byte binary-coded decimal of the engine's BCD fields.
//
// Layout (stored as is in records): a precision byte (number of digits, 0..64; 0 means the value
// 0), a byte holding the sign in its high bit and the decimal places in its low six bits (bit 6
// marks a special value and is kept but not interpreted), and 32 bytes of packed digits, two per
// byte, the first digit in the high nibble of the first byte. Of the precision digits the last
// "places" are decimals.

#include "platform/values/Currency.h"
#include "platform/values/NumberText.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

constexpr int MaxBcdDigits = 64;

struct TBcd {
    std::uint8_t Precision = 0;
    std::uint8_t SignSpecialPlaces = 0;
    std::uint8_t Fraction[32] = {};

    bool IsNegative() const { return (SignSpecialPlaces & 0x80) != 0; }
    int Places() const { return SignSpecialPlaces & 0x3F; }
    // Digit i (0-based from the most significant) of the packed digits.
    int Digit(int index) const {
        std::uint8_t b = Fraction[index / 2];
        return (index % 2 == 0) ? (b >> 4) : (b & 0x0F);
    }
};
static_assert(sizeof(TBcd) == 34, "the BCD value is 34 bytes on disk");

// A value with precision 0 or with a nibble above 9 or more places than digits is not valid;
// every conversion below refuses it (returns false / raises).
bool IsValidBcd(const TBcd& value);

// Text: "-" when negative, the digits with a "." before the decimals, leading zeros of the whole
// part and trailing zeros of the decimals dropped ("1.5", "-0.25", "0"). Raises EConvertError
// "Invalid BCD value" for an invalid value (precision 0 gives "0").
std::string BcdToStr(const TBcd& value);
// Reads [blanks][+|-]digits[.digits][blanks] with at most 64 significant digits; the result has
// precision = digits of the whole part (at least 1) + decimals, places = decimals (at most 63).
bool TryStrToBcd(std::string_view text, TBcd& result);
// Raises EConvertError "'<text>' is not a valid BCD value".
TBcd StrToBcd(std::string_view text);

// Rounds (half away from zero) or pads to `places` decimals and sets the precision to
// `precision` digits; false when the whole part does not fit (precision - places digits) or the
// arguments are out of range (1 <= precision <= 64, 0 <= places <= min(precision, 63)).
bool NormalizeBcd(const TBcd& in, TBcd& out, int precision, int places);

// Exact comparison by value: -1, 0 or 1 (precision 0 counts as 0; -0 equals 0).
int BcdCompare(const TBcd& a, const TBcd& b);
bool BcdIsZero(const TBcd& value);

// Currency: the BCD of a currency value with `places` decimals (0..4, rounded half away from
// zero when fewer than 4) and the given precision; false when it does not fit.
bool CurrToBcd(Currency value, TBcd& result, int precision = 32, int places = 4);
// The value rounded half away from zero to four decimals; precision 0 gives 0; false when invalid
// or out of range.
bool BcdToCurr(const TBcd& value, Currency& result);

bool Int64ToBcd(std::int64_t value, TBcd& result, int precision = 32, int places = 0);
// The whole part, truncated toward zero; false when out of range or invalid.
bool BcdToInt64(const TBcd& value, std::int64_t& result);

// Through the shortest exact text of the double, rounded to `places` decimals; false for NaN,
// infinities and values needing more than `precision` digits.
bool DoubleToBcd(double value, TBcd& result, int precision = 32, int places = 4);
// The nearest double; false only for an invalid value.
bool BcdToDouble(const TBcd& value, double& result);

} // namespace vorn
