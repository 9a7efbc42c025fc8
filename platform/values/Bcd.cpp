// The 34-byte decimal of BCD fields: conversions, arithmetic and texts.

#include "platform/values/Bcd.h"

#include "platform/Exceptions.h"
#include "platform/values/DecimalNumber.h"

#include <charconv>
#include <cstring>
#include <system_error>

namespace vorn {

namespace {

// Converts between packed BCD and text, currency, integers and doubles, with DecimalNumber as the
// common form in between. Reading goes through BcdToDecimal, which unpacks the digits into whole
// and fraction strings; writing goes through DecimalToBcd, which rounds, checks the size and
// packs. No state is shared, and failure is reported by a false result, except that StrToBcd and
// BcdToStr raise.
bool BcdToDecimal(const TBcd& value, DecimalNumber& result) {
    result = DecimalNumber{};
    if (value.Precision == 0) return true;
    if (!IsValidBcd(value)) return false;
    // With precision 5, places 2 and digits 01250, the whole part is 012 and the fraction 50; the
    // leading zero then goes, leaving 12. A whole part of zeros only becomes empty.
    const int wholeDigits = value.Precision - value.Places();
    std::string digits;
    for (int i = 0; i < value.Precision; ++i)
        digits += static_cast<char>('0' + value.Digit(i));
    result.Whole = digits.substr(0, static_cast<std::size_t>(wholeDigits));
    result.Fraction = digits.substr(static_cast<std::size_t>(wholeDigits));
    const std::size_t first = result.Whole.find_first_not_of('0');
    result.Whole.erase(0, first == std::string::npos ? result.Whole.size() : first);
    result.Negative = value.IsNegative();
    return true;
}

bool DecimalToBcd(DecimalNumber num, int precision, int places, TBcd& result) {
    // Places stop at 63 because only six bits hold them.
    if (precision < 1 || precision > MaxBcdDigits || places < 0 || places > precision || places > 63)
        return false;
    // Rounding precedes the size check because a carry can add a digit: 9.99 to one place becomes
    // 10.0 and needs two whole digits.
    num.RoundTo(places);
    const int wholeDigits = precision - places;
    if (static_cast<int>(num.Whole.size()) > wholeDigits) return false;
    // Pads on the left: 12.50 at precision 5 gives 01250, packed as bytes 01 25 00.
    std::string digits(static_cast<std::size_t>(wholeDigits) - num.Whole.size(), '0');
    digits += num.Whole;
    digits += num.Fraction;
    TBcd out;
    out.Precision = static_cast<std::uint8_t>(precision);
    // The sign is decided after rounding, so -0.001 at two places is stored as 0 without a sign.
    out.SignSpecialPlaces = static_cast<std::uint8_t>(places | ((num.Negative && !num.IsZero()) ? 0x80 : 0));
    for (int i = 0; i < precision; ++i) {
        const std::uint8_t d = static_cast<std::uint8_t>(digits[static_cast<std::size_t>(i)] - '0');
        out.Fraction[i / 2] |= (i % 2 == 0) ? static_cast<std::uint8_t>(d << 4) : d;
    }
    result = out;
    return true;
}

// Precision and places that hold a number exactly: its whole digits (at least one) and decimals.
bool DecimalToBcdExact(const DecimalNumber& num, TBcd& result) {
    const int places = static_cast<int>(num.Fraction.size());
    int precision = static_cast<int>(num.Whole.size()) + places;
    if (num.Whole.empty() && precision < MaxBcdDigits) ++precision; // room for the "0." of the text
    if (precision == 0) precision = 1;
    return DecimalToBcd(num, precision, places, result);
}

} // namespace

bool IsValidBcd(const TBcd& value) {
    // The precision test comes first: it keeps Digit inside the 32 bytes. Nibbles past the
    // precision are not looked at.
    if (value.Precision < 1 || value.Precision > MaxBcdDigits || value.Places() > value.Precision)
        return false;
    for (int i = 0; i < value.Precision; ++i)
        if (value.Digit(i) > 9) return false;
    return true;
}

std::string BcdToStr(const TBcd& value) {
    DecimalNumber num;
    if (!BcdToDecimal(value, num)) throw EConvertError("Invalid BCD value");
    num.TrimFraction();
    return num.ToText();
}

bool TryStrToBcd(std::string_view text, TBcd& result) {
    DecimalNumber num;
    if (!ParseDecimal(text, false, num)) return false;
    return DecimalToBcdExact(num, result);
}

TBcd StrToBcd(std::string_view text) {
    TBcd result;
    if (!TryStrToBcd(text, result))
        throw EConvertError("'" + std::string(text) + "' is not a valid BCD value");
    return result;
}

bool NormalizeBcd(const TBcd& in, TBcd& out, int precision, int places) {
    DecimalNumber num;
    // The input is fully unpacked before out is written, so both may be the same object.
    if (!BcdToDecimal(in, num)) return false;
    return DecimalToBcd(std::move(num), precision, places, out);
}

int BcdCompare(const TBcd& a, const TBcd& b) {
    DecimalNumber da, db;
    // The return value is ignored: BcdToDecimal clears its output first, so an invalid operand
    // compares as 0.
    BcdToDecimal(a, da);
    BcdToDecimal(b, db);
    return CompareDecimal(da, db);
}

bool BcdIsZero(const TBcd& value) {
    DecimalNumber num;
    // An invalid value counts as zero too.
    return !BcdToDecimal(value, num) || num.IsZero();
}

bool CurrToBcd(Currency value, TBcd& result, int precision, int places) {
    DecimalNumber num;
    if (!ParseDecimal(CurrToStr(value), false, num)) return false;
    return DecimalToBcd(std::move(num), precision, places, result);
}

bool BcdToCurr(const TBcd& value, Currency& result) {
    DecimalNumber num;
    if (!BcdToDecimal(value, num)) return false;
    return TryStrToCurr(num.ToText(), result);
}

bool Int64ToBcd(std::int64_t value, TBcd& result, int precision, int places) {
    DecimalNumber num;
    if (!ParseDecimal(std::to_string(value), false, num)) return false;
    return DecimalToBcd(std::move(num), precision, places, result);
}

bool BcdToInt64(const TBcd& value, std::int64_t& result) {
    DecimalNumber num;
    if (!BcdToDecimal(value, num)) return false;
    // Only the whole digits are used, so -7.9 gives -7. Keeping the sign in the text lets the
    // lowest int64 through without negating a positive that does not fit.
    const std::string whole = (num.Negative ? "-" : "") + (num.Whole.empty() ? std::string("0") : num.Whole);
    return TryStrToInt64(whole, result);
}

bool DoubleToBcd(double value, TBcd& result, int precision, int places) {
    DecimalNumber num;
    if (!ParseDecimal(FloatToStrExact(value), true, num)) return false; // also refuses NAN and INF
    return DecimalToBcd(std::move(num), precision, places, result);
}

bool BcdToDouble(const TBcd& value, double& result) {
    DecimalNumber num;
    if (!BcdToDecimal(value, num)) return false;
    const std::string text = num.ToText();
    // Parsing the full decimal text rounds once, and from_chars takes the "." whatever the locale.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
    return ec == std::errc();
}

} // namespace vorn
