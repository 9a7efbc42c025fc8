// Number texts both ways, whatever the locale.

#include "platform/values/NumberText.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace vorn {
namespace {

// Checks number texts in both directions: doubles to a short general form, doubles to an exact
// form that must survive reading back, and texts to floats and integers. The Try functions report
// a bad text by their result, while StrToFloat and StrToInt throw EConvertError with the text
// quoted in the message.
TEST(NumberTextTest, FloatToStrGeneralForm) {
    // Fifteen significant digits are kept, so 0.1 + 0.2 shortens to 0.3. 123456789012345 still
    // fits in plain form, whereas 1e15 needs a sixteenth digit and takes the exponent form; minus
    // zero loses its sign.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {-1234.5, "-1234.5"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.5e-7, "1.5E-7"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1e100, "1E100"},
        {-2.5e-10, "-2.5E-10"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::nan(""), "NAN"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
}

TEST(NumberTextTest, ExactTextReadsBackBitForBit) {
    EXPECT_EQ(FloatToStrExact(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(FloatToStrExact(0.1), "0.1");
    // The fixed seed repeats the same bit patterns on each run, so a failure can be reproduced.
    std::mt19937_64 rng(42);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // Random bits can form infinities and NaNs, whose texts TryStrToFloat refuses.
        if (!std::isfinite(v)) continue;
        double back = 0;
        ASSERT_TRUE(TryStrToFloat(FloatToStrExact(v), back)) << FloatToStrExact(v);
        // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
        ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << FloatToStrExact(v);
    }
}

TEST(NumberTextTest, StrToFloatGrammar) {
    // Too small a number is accepted as 0 (1e-400), but too large a one is refused (1e309). Spaces
    // may surround the number but not split it.
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"1.5", true, 1.5},  {" -2.25 ", true, -2.25}, {"+3", true, 3},         {".5", true, 0.5},
        {"5.", true, 5},     {"1e3", true, 1000},      {"1.5E-2", true, 0.015}, {"1e-400", true, 0},
        {"1e309", false, 0}, {"", false, 0},           {".", false, 0},         {"1,5", false, 0},
        {"inf", false, 0},   {"nan", false, 0},        {"0x10", false, 0},      {"1e", false, 0},
        {"1.2.3", false, 0}, {"- 1", false, 0},        {"1 2", false, 0},
    };
    for (const Case& c : cases) {
        double v = -99;
        EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    try {
        StrToFloat("x");
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'x' is not a valid floating point value");
    }
}

TEST(NumberTextTest, StrToIntRanges) {
    std::int32_t i = 0;
    EXPECT_TRUE(TryStrToInt("-2147483648", i));
    EXPECT_EQ(i, INT32_MIN);
    EXPECT_TRUE(TryStrToInt(" +17", i));
    EXPECT_EQ(i, 17);
    // A leading space is accepted above, yet the trailing one in "1 " is refused, unlike in
    // TryStrToFloat.
    for (const char* bad : {"2147483648", "-2147483649", "", "-", "1 ", "1.0", "12x", "0x1"})
        EXPECT_FALSE(TryStrToInt(bad, i)) << bad;
    std::int64_t l = 0;
    EXPECT_TRUE(TryStrToInt64("-9223372036854775808", l));
    EXPECT_EQ(l, INT64_MIN);
    EXPECT_TRUE(TryStrToInt64("9223372036854775807", l));
    EXPECT_EQ(l, INT64_MAX);
    EXPECT_FALSE(TryStrToInt64("9223372036854775808", l));
    EXPECT_FALSE(TryStrToInt64("99999999999999999999", l));
    try {
        StrToInt("abc");
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
}

} // namespace
} // namespace vorn
