#pragma once
// The fixed-point currency number: a signed 64-bit count of ten-thousandths.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

constexpr std::int64_t CurrencyScale = 10000;

struct Currency {
    std::int64_t Value = 0; // ten-thousandths: 1.5 is 15000

    static constexpr Currency FromScaled(std::int64_t scaled) { return Currency{scaled}; }
    // Whole units; the caller keeps |units| below 922337203685477.
    static constexpr Currency FromUnits(std::int64_t units) { return Currency{units * CurrencyScale}; }
    friend constexpr bool operator==(Currency, Currency) = default;
    friend constexpr auto operator<=>(Currency, Currency) = default;
};

constexpr Currency MinCurrency{INT64_MIN};
constexpr Currency MaxCurrency{INT64_MAX};

// Shortest exact text: "-" when negative, the whole units, and when the fraction is not 0 a "."
// and its digits without trailing zeros ("1.5", "-0.0001", "100"). Never depends on the locale.
std::string CurrToStr(Currency value);

// Reads [blanks][+|-]digits[.digits][(e|E)[+|-]digits][blanks] (digits may be missing on one side
// of the "."); the separator is always ".". More than four decimals round half away from zero.
// False on any other text or when the value does not fit.
bool TryStrToCurr(std::string_view text, Currency& result);
// Raises EConvertError "'<text>' is not a valid floating point value".
Currency StrToCurr(std::string_view text);

// value * 10000 rounded half away from zero; false for NaN, infinities and values out of range.
bool TryDoubleToCurr(double value, Currency& result);
// Raises EConvertError "Invalid floating point operation" when TryDoubleToCurr fails.
Currency DoubleToCurr(double value);
// The nearest double to value / 10000.
double CurrToDouble(Currency value);

} // namespace vorn
