#pragma once
// Numbers to text and back in one fixed form: "." is the decimal separator, whatever the locale.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// The general float form of the platform: the value rounded to 15 significant digits, trailing
// zeros dropped; fixed notation while the decimal exponent lies in -3..15 ("0.0001",
// "123456789012345"), else scientific with the shortest exponent ("1E15", "1.5E-5", "-2E-10").
// "0" for zero, "INF", "-INF" and "NAN" for the special values.
std::string FloatToStr(double value);
// Shortest text that reads back to exactly the same double (up to 17 significant digits), in the
// same notation rules as FloatToStr. For texts that must not lose a bit.
std::string FloatToStrExact(double value);

// Reads [blanks][+|-]digits[.digits][(e|E)[+|-]digits][blanks]; digits may be missing on one side
// of the "." but not both. No hexadecimal, "inf" or "nan". An underflow reads as 0; an overflow
// fails.
bool TryStrToFloat(std::string_view text, double& result);
// Raises EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text);

// Reads [blanks][+|-]digits in decimal; nothing may follow. False when the value does not fit.
bool TryStrToInt(std::string_view text, std::int32_t& result);
bool TryStrToInt64(std::string_view text, std::int64_t& result);
// Raise EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);
std::int64_t StrToInt64(std::string_view text);

} // namespace vorn
