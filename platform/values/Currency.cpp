// The fixed-point currency number in ten-thousandths.

#include "platform/values/Currency.h"

#include "platform/Exceptions.h"
#include "platform/values/DecimalNumber.h"
#include "platform/values/NumberText.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vorn {

namespace {

// A decimal number rounded to four places, as a count of ten-thousandths.
bool DecimalToCurrency(DecimalNumber num, Currency& result) {
    // Four places make the joined digits the scaled count: 1.5 becomes 1 and 5000, hence 15000.
    num.RoundTo(4);
    const std::string digits = num.Whole + num.Fraction;
    // The largest int64 has 19 digits, and any 19-digit number fits in uint64, so the parse cannot
    // overflow.
    if (digits.size() > 19) return false;
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return false;
    if (num.Negative) {
        // The negative side reaches one further than the positive, to 2^63.
        if (magnitude > (std::uint64_t{1} << 63)) return false;
        // Subtracting 1 before the cast and again after negating yields INT64_MIN for 2^63 without
        // a signed overflow.
        result.Value = magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
    } else {
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return false;
        result.Value = static_cast<std::int64_t>(magnitude);
    }
    return true;
}

} // namespace

std::string CurrToStr(Currency value) {
    const bool negative = value.Value < 0;
    // Adding 1 before negating keeps INT64_MIN in range: it becomes INT64_MAX, and the unsigned +
    // 1 then gives 2^63.
    const std::uint64_t magnitude = negative ? static_cast<std::uint64_t>(-(value.Value + 1)) + 1
                                             : static_cast<std::uint64_t>(value.Value);
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / CurrencyScale);
    std::uint64_t fraction = magnitude % CurrencyScale;
    if (fraction != 0) {
        // Adding 10000 keeps the leading zeros: a fraction of 500 becomes 10500, then 0500, then
        // 05, so 10500 ten-thousandths read 1.05.
        std::string digits = std::to_string(fraction + CurrencyScale).substr(1); // four digits
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.';
        text += digits;
    }
    return text;
}

bool TryStrToCurr(std::string_view text, Currency& result) {
    DecimalNumber num;
    // Beyond 10^40 no non-zero value fits; below 10^-40 every value rounds to 0.
    if (!ParseDecimal(text, true, num, 1000)) return false;
    return DecimalToCurrency(std::move(num), result);
}

Currency StrToCurr(std::string_view text) {
    Currency result;
    if (!TryStrToCurr(text, result))
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return result;
}

bool TryDoubleToCurr(double value, Currency& result) {
    if (!std::isfinite(value)) return false;
    // Through the shortest exact text: 1.00005 is the decimal the user meant, not 1.0000499999...
    DecimalNumber num;
    if (!ParseDecimal(FloatToStrExact(value), true, num, 1000)) return false;
    return DecimalToCurrency(std::move(num), result);
}

Currency DoubleToCurr(double value) {
    Currency result;
    if (!TryDoubleToCurr(value, result)) throw EConvertError("Invalid floating point operation");
    return result;
}

double CurrToDouble(Currency value) {
    constexpr std::int64_t exactLimit = std::int64_t{1} << 53;
    // Below 2^53 the count and the scale are both exact doubles, so only the division rounds.
    // Larger counts could be rounded on conversion and again by the division, so they go through
    // the text and from_chars, which rounds once. The switch comes near 900 thousand million
    // units.
    if (value.Value > -exactLimit && value.Value < exactLimit)
        return static_cast<double>(value.Value) / static_cast<double>(CurrencyScale); // one rounding
    const std::string text = CurrToStr(value);
    double result = 0;
    std::from_chars(text.data(), text.data() + text.size(), result);
    return result;
}

} // namespace vorn
