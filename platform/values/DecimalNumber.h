#pragma once
// Exact decimal numbers as digit strings: the common ground of the currency, BCD and float texts.
// Internal to platform/values.

#include <string>
#include <string_view>

namespace vorn {

struct DecimalNumber {
    bool Negative = false;
    std::string Whole;    // digits of the whole part, no leading zeros ("" for 0)
    std::string Fraction; // digits of the fraction, as many as the number carries

    bool IsZero() const;
    // Drops trailing zeros of the fraction.
    void TrimFraction();
    // Rounds half away from zero to `places` decimals (pads with zeros when it has fewer).
    void RoundTo(int places);
    // "-" when negative and not zero, whole part ("0" when empty), "." and the fraction when any.
    std::string ToText() const;
};

// Reads [blanks][+|-]digits[.digits][(e|E)[+|-]digits][blanks]; digits may be missing on one side
// of the "." but not both; the exponent only when allowExponent. An exponent shifts the digits;
// false when its magnitude exceeds maxShift (a larger shift of non-zero digits means no fit).
bool ParseDecimal(std::string_view text, bool allowExponent, DecimalNumber& result, int maxShift = 400);

// Compares by value: -1, 0, 1.
int CompareDecimal(const DecimalNumber& a, const DecimalNumber& b);

} // namespace vorn
