// The currency number and its texts.

#include "platform/values/Currency.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Value counts ten-thousandths, so 15000 reads 1.5. Both ends of the 64-bit range are in the table
// because the negative end reaches one unit further than the positive one.
TEST(CurrencyTest, TextRoundTripsExactly) {
    struct Case {
        std::int64_t scaled;
        const char* text;
    } cases[] = {
        {0, "0"},
        {15000, "1.5"},
        {-1, "-0.0001"},
        {1000000, "100"},
        {123456789, "12345.6789"},
        {INT64_MAX, "922337203685477.5807"},
        {INT64_MIN, "-922337203685477.5808"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CurrToStr(Currency::FromScaled(c.scaled)), c.text);
        Currency back;
        ASSERT_TRUE(TryStrToCurr(c.text, back)) << c.text;
        EXPECT_EQ(back.Value, c.scaled) << c.text;
    }
}

// 1.00005 is 10000.5 units and rounds to 10001, while 1.00004999 stays at 10000. The range is
// checked after rounding: 922337203685477.58075 would round to one unit past the maximum and
// fails, but -922337203685477.58084 rounds back to INT64_MIN and passes.
TEST(CurrencyTest, ParsesAndRoundsHalfAwayFromZero) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t scaled;
    } cases[] = {
        {"1.00005", true, 10001},
        {"-1.00005", true, -10001},
        {"1.00004999", true, 10000},
        {"0.99999", true, 10000},
        {" +2.5 ", true, 25000},
        {".5", true, 5000},
        {"1e3", true, 10000000},
        {"1.5E-3", true, 15},
        {"1e-9", true, 0},
        {"0e999", true, 0},
        {"922337203685477.58075", false, 0},
        {"-922337203685477.58084", true, INT64_MIN},
        {"1e15", false, 0},
        {"", false, 0},
        {"1,5", false, 0},
        {"abc", false, 0},
        {"1.2.3", false, 0},
    };
    for (const Case& c : cases) {
        // No row expects -7, so a parse that reported success without storing a result would be
        // caught.
        Currency v{-7};
        EXPECT_EQ(TryStrToCurr(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v.Value, c.scaled) << c.text;
        }
    }
    try {
        StrToCurr("12x");
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'12x' is not a valid floating point value");
    }
}

TEST(CurrencyTest, DoubleConversions) {
    struct Case {
        double value;
        std::int64_t scaled;
    } cases[] = {
        {1.5, 15000},     {0.285, 2850}, // the decimal meant, though 0.285 * 10000 < 2850 in binary
        {1.00005, 10001}, {-1.00005, -10001}, {-0.00005, -1}, {0.00004, 0}, {123456.78901, 1234567890},
    };
    for (const Case& c : cases) {
        Currency v;
        ASSERT_TRUE(TryDoubleToCurr(c.value, v)) << c.value;
        EXPECT_EQ(v.Value, c.scaled) << c.value;
    }
    Currency v;
    // 1e16 in ten-thousandths is 1e20, too large for 64 bits. NaN needs a refusal of its own kind,
    // because ordered comparisons with it are false and a plain "too big or too small" test would
    // let it through.
    EXPECT_FALSE(TryDoubleToCurr(1e16, v));
    EXPECT_FALSE(TryDoubleToCurr(std::numeric_limits<double>::quiet_NaN(), v));
    EXPECT_THROW(DoubleToCurr(1e300), EConvertError);
    EXPECT_EQ(CurrToDouble(Currency::FromScaled(15000)), 1.5);
    EXPECT_EQ(CurrToDouble(Currency::FromScaled(1)), 0.0001);
    // The literal has 19 digits, more than a double can hold, so both sides are the nearest double
    // and not the exact amount.
    EXPECT_EQ(CurrToDouble(MaxCurrency), 922337203685477.5807);
}

} // namespace
} // namespace vorn
