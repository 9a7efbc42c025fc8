// Numbers to text and back in one fixed, locale-independent form.

#include "platform/values/NumberText.h"

#include "platform/Exceptions.h"
#include "platform/values/DecimalNumber.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace vorn {

namespace {

// Lays out scientific digits "d.ddde±x" (as written by to_chars) in the general form.
std::string GeneralForm(const char* first, const char* last) {
    // The text must contain an "e", so callers send infinities and NaN to SpecialText first.
    std::string_view sci(first, static_cast<std::size_t>(last - first));
    bool negative = false;
    if (!sci.empty() && sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp10 = 0;
    std::string_view expText = sci.substr(e + 1);
    // from_chars does not accept a leading "+", and exp10 would stay 0 if it were left in.
    if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
    const std::size_t last1 = digits.find_last_not_of('0');
    // All digits are zero only for a zero value; returning here also drops the sign of -0.0.
    if (last1 == std::string::npos) return "0";
    digits.erase(last1 + 1);

    std::string text = negative ? "-" : "";
    // For 1234.5 the digits are "12345" and exp10 is 3, so the point goes after 4 digits. For
    // 0.0001 exp10 is -4 and pointPos -3, the last value still written in fixed notation, with
    // three zeros after "0.".
    const int pointPos = exp10 + 1; // digits before the decimal point
    if (pointPos > 15 || pointPos < -3) {
        text += digits[0];
        if (digits.size() > 1) {
            text += '.';
            text.append(digits, 1);
        }
        text += 'E';
        text += std::to_string(exp10);
    } else if (pointPos <= 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-pointPos), '0');
        text += digits;
    } else if (static_cast<std::size_t>(pointPos) >= digits.size()) {
        // The digits end before the point, so the zeros stripped above are put back: 120 has
        // digits "12" and pointPos 3.
        text += digits;
        text.append(static_cast<std::size_t>(pointPos) - digits.size(), '0');
    } else {
        text.append(digits, 0, static_cast<std::size_t>(pointPos));
        text += '.';
        text.append(digits, static_cast<std::size_t>(pointPos));
    }
    return text;
}

std::string SpecialText(double value) {
    // NaN has to be tested first, since its comparison with 0 is false and it would come out as
    // "INF".
    if (std::isnan(value)) return "NAN";
    return value < 0 ? "-INF" : "INF";
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Shared by both integer widths; result is written only on success. Blanks are skipped in front
// only, so a trailing blank fails.
bool ParseInteger(std::string_view text, std::int64_t minValue, std::int64_t maxValue, std::int64_t& result) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Requires a digit right after the optional sign, which rejects an empty text, a lone sign and
    // a second sign.
    if (i == text.size() || text[i] < '0' || text[i] > '9') return false;
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), magnitude);
    // Fails when the digits exceed 64 unsigned bits or when anything follows them.
    if (ec != std::errc() || ptr != text.data() + text.size()) return false;
    if (negative) {
        // The limit is the magnitude of minValue, computed by way of minValue + 1 because negating
        // the lowest 64-bit value directly would overflow. For the 32-bit minimum it is
        // 2147483648.
        if (magnitude > static_cast<std::uint64_t>(-(minValue + 1)) + 1) return false;
        // Subtracting 1 before the conversion and again after the negation reaches the lowest
        // 64-bit value without overflow. Zero is handled apart because magnitude - 1 would wrap.
        result = magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
    } else {
        if (magnitude > static_cast<std::uint64_t>(maxValue)) return false;
        result = static_cast<std::int64_t>(magnitude);
    }
    return true;
}

std::string Quoted(std::string_view text, const char* tail) {
    return "'" + std::string(text) + "' " + tail;
}

} // namespace

std::string FloatToStr(double value) {
    if (!std::isfinite(value)) return SpecialText(value);
    char buf[64];
    // One digit before the point and 14 after it make the 15 significant digits; rounding happens
    // here, and GeneralForm only rearranges the digits.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    return GeneralForm(buf, res.ptr);
}

std::string FloatToStrExact(double value) {
    if (!std::isfinite(value)) return SpecialText(value);
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back to the same double.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    return GeneralForm(buf, res.ptr);
}

bool TryStrToFloat(std::string_view text, double& result) {
    DecimalNumber num;
    // The shift limit only needs to cover the double range (and the digits typed with it).
    if (!ParseDecimal(text, true, num, 100000)) return false;
    if (num.IsZero()) {
        // ToText drops the sign of a zero, so "-0" gets its negative zero here instead of through
        // from_chars.
        result = num.Negative ? -0.0 : 0.0;
        return true;
    }
    // ParseDecimal has already checked the syntax, so from_chars sees only a plain form: " +.5 "
    // arrives as "0.5", without blanks, plus sign or exponent.
    std::string plain = num.ToText();
    const auto [ptr, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), result);
    if (ec == std::errc::result_out_of_range) {
        // Out of range covers both ends, and the whole part tells them apart: "1e400" has one and
        // fails, while "1e-500" has only a fraction and reads as a zero with its sign.
        if (!num.Whole.empty()) return false; // overflow
        result = num.Negative ? -0.0 : 0.0;   // underflow
        return true;
    }
    return ec == std::errc() && ptr == plain.data() + plain.size();
}

// An overflow raises the same error as a malformed text; an underflow returns zero.
double StrToFloat(std::string_view text) {
    double result = 0;
    if (!TryStrToFloat(text, result))
        throw EConvertError(Quoted(text, "is not a valid floating point value"));
    return result;
}

bool TryStrToInt(std::string_view text, std::int32_t& result) {
    std::int64_t v = 0;
    if (!ParseInteger(text, std::numeric_limits<std::int32_t>::min(),
                      std::numeric_limits<std::int32_t>::max(), v))
        return false;
    // ParseInteger has already held v within the 32-bit limits, so the cast loses nothing.
    result = static_cast<std::int32_t>(v);
    return true;
}

bool TryStrToInt64(std::string_view text, std::int64_t& result) {
    return ParseInteger(text, std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max(), result);
}

// A number outside the 32-bit range raises the same error as a text that is no number, and the
// message quotes the text as given, blanks included.
std::int32_t StrToInt(std::string_view text) {
    std::int32_t result = 0;
    if (!TryStrToInt(text, result)) throw EConvertError(Quoted(text, "is not a valid integer value"));
    return result;
}

std::int64_t StrToInt64(std::string_view text) {
    std::int64_t result = 0;
    if (!TryStrToInt64(text, result)) throw EConvertError(Quoted(text, "is not a valid integer value"));
    return result;
}

} // namespace vorn
