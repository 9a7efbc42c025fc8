// The BCD number: conversions, arithmetic and texts.

#include "platform/values/Bcd.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vorn {
namespace {

// StrToBcd throws EConvertError on text it cannot read, so a mistyped literal fails the test that
// uses it instead of passing as some other number.
TBcd Bcd(const char* text) {
    return StrToBcd(text);
}

TEST(BcdTest, LayoutOfThePackedDigits) {
    const TBcd v = Bcd("-12.345");
    EXPECT_EQ(v.Precision, 5);
    // The sign is the top bit and the number of decimals sits in the low bits, so a negative value
    // with three decimals reads 0x83.
    EXPECT_EQ(v.SignSpecialPlaces, 0x80 | 3);
    EXPECT_EQ(v.Fraction[0], 0x12);
    EXPECT_EQ(v.Fraction[1], 0x34);
    // Digits are packed two to a byte from the left, high nibble first. An odd count leaves the
    // low nibble of the last used byte at zero, here 0x50 for the fifth digit.
    EXPECT_EQ(v.Fraction[2], 0x50);
    for (int i = 3; i < 32; ++i)
        EXPECT_EQ(v.Fraction[i], 0);

    TBcd c;
    // 15000 ten-thousandths is 1.5. The requested 32 digits and 2 places are kept as given, so the
    // value is stored as 1.50 with leading zeros. Counting digits from 0, digit k lies in byte k /
    // 2: the 1 is digit 29, in byte 14.
    ASSERT_TRUE(CurrToBcd(Currency::FromScaled(15000), c, 32, 2));
    EXPECT_EQ(c.Precision, 32);
    EXPECT_EQ(c.Places(), 2);
    EXPECT_EQ(c.Fraction[14], 0x01); // digits 29 and 30 of 32: "...0001" "50"
    EXPECT_EQ(c.Fraction[15], 0x50);
}

TEST(BcdTest, TextRoundTrip) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"0", "0"},
        {"1.50", "1.5"},
        {"-0.25", "-0.25"},
        {"-0", "0"},
        {"007.000", "7"},
        {" 42 ", "42"},
        {"0.0001", "0.0001"},
        {"1234567890123456789012345678901234567890.123456789012345678901",
         "1234567890123456789012345678901234567890.123456789012345678901"},
    };
    // The text form is canonical: needless zeros on both sides and the sign of zero are dropped.
    // The long row has 40 whole digits and 21 decimals, 61 of the 64 that fit.
    for (const Case& c : cases)
        EXPECT_EQ(BcdToStr(Bcd(c.in)), c.out) << c.in;
    TBcd v;
    // An exponent is refused here, although TryStrToCurr accepts one. The last text has 65 digits,
    // one more than the 32 bytes of Fraction can hold.
    for (const char* bad : {"", "1e3", "1,5", "--1", "12a", "1.2.3",
                            "12345678901234567890123456789012345678901234567890123456789012345"})
        EXPECT_FALSE(TryStrToBcd(bad, v)) << bad;
    try {
        StrToBcd("x");
        // Reached only if nothing was thrown; without it a StrToBcd that accepted the text would
        // pass unnoticed.
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'x' is not a valid BCD value");
    }
}

TEST(BcdTest, NormaliseRoundsAndChecksTheWholePart) {
    TBcd out;
    // An exact half moves away from zero, which is why the negative twin below gives -1.01 and not
    // -1.00.
    ASSERT_TRUE(NormalizeBcd(Bcd("1.005"), out, 32, 2));
    EXPECT_EQ(BcdToStr(out), "1.01");
    ASSERT_TRUE(NormalizeBcd(Bcd("-1.005"), out, 32, 2));
    EXPECT_EQ(BcdToStr(out), "-1.01");
    // Precision 4 with 2 places leaves two whole digits. The carry turns 9.995 into 10.00, which
    // just fits.
    ASSERT_TRUE(NormalizeBcd(Bcd("9.995"), out, 4, 2));
    EXPECT_EQ(BcdToStr(out), "10");
    EXPECT_FALSE(NormalizeBcd(Bcd("99.995"), out, 4, 2)); // 100.00 needs five digits
    ASSERT_TRUE(NormalizeBcd(Bcd("-0.001"), out, 10, 2));
    EXPECT_FALSE(out.IsNegative()); // no negative zero
    // Precision stops at 64 digits, and the places may not exceed the precision.
    EXPECT_FALSE(NormalizeBcd(Bcd("1"), out, 65, 0));
    EXPECT_FALSE(NormalizeBcd(Bcd("1"), out, 4, 5));
}

TEST(BcdTest, ComparesByValue) {
    EXPECT_EQ(BcdCompare(Bcd("1.50"), Bcd("1.5")), 0);
    EXPECT_EQ(BcdCompare(Bcd("-0"), Bcd("0.000")), 0);
    EXPECT_EQ(BcdCompare(Bcd("-2"), Bcd("1")), -1);
    // Between two negatives the order of the magnitudes turns round: 2 is less than 10, so -2 is
    // the greater.
    EXPECT_EQ(BcdCompare(Bcd("-2"), Bcd("-10")), 1);
    // Packed digits cannot be compared byte by byte from the left, since 10 starts with 1 and
    // 9.9999 with 9. The decimal points have to be lined up first.
    EXPECT_EQ(BcdCompare(Bcd("10"), Bcd("9.9999")), 1);
    EXPECT_EQ(BcdCompare(Bcd("0.12"), Bcd("0.121")), -1);
    EXPECT_EQ(BcdCompare(TBcd{}, Bcd("0")), 0);
    EXPECT_TRUE(BcdIsZero(TBcd{}));
    EXPECT_FALSE(BcdIsZero(Bcd("0.0001")));
}

TEST(BcdTest, CurrencyIntegerAndDouble) {
    Currency c;
    ASSERT_TRUE(BcdToCurr(Bcd("1.5"), c));
    EXPECT_EQ(c.Value, 15000);
    // Half of the smallest unit rounds away from zero, to -1 and not to 0.
    ASSERT_TRUE(BcdToCurr(Bcd("-0.00005"), c));
    EXPECT_EQ(c.Value, -1);
    ASSERT_TRUE(BcdToCurr(TBcd{}, c));
    EXPECT_EQ(c.Value, 0);
    // 10^15 in ten-thousandths is 10^19, past the 64-bit limit of about 9.22 * 10^18.
    EXPECT_FALSE(BcdToCurr(Bcd("1000000000000000"), c));

    TBcd v;
    ASSERT_TRUE(CurrToBcd(Currency::FromScaled(-123456), v, 32, 4));
    EXPECT_EQ(BcdToStr(v), "-12.3456");
    ASSERT_TRUE(CurrToBcd(Currency::FromScaled(-123456), v, 32, 2));
    EXPECT_EQ(BcdToStr(v), "-12.35");
    ASSERT_TRUE(CurrToBcd(MinCurrency, v));
    ASSERT_TRUE(BcdToCurr(v, c));
    EXPECT_EQ(c, MinCurrency);

    std::int64_t i = 0;
    // INT64_MIN has no positive counterpart in 64 bits, so code that simply negated it to get the
    // digits would overflow.
    ASSERT_TRUE(Int64ToBcd(INT64_MIN, v));
    ASSERT_TRUE(BcdToInt64(v, i));
    EXPECT_EQ(i, INT64_MIN);
    // The conversion to an integer cuts the decimals off, unlike BcdToCurr, which rounds.
    ASSERT_TRUE(BcdToInt64(Bcd("-7.9"), i));
    EXPECT_EQ(i, -7);
    EXPECT_FALSE(BcdToInt64(Bcd("9223372036854775808"), i));

    double d = 0;
    // The double nearest to 0.285 lies slightly below it, so rounding its exact binary value would
    // give 0.28. The result follows the decimal that was meant.
    ASSERT_TRUE(DoubleToBcd(0.285, v, 32, 2));
    EXPECT_EQ(BcdToStr(v), "0.29");
    ASSERT_TRUE(BcdToDouble(Bcd("-1234.5678"), d));
    EXPECT_EQ(d, -1234.5678);
    EXPECT_FALSE(DoubleToBcd(std::numeric_limits<double>::infinity(), v));
    // With 4 of 32 digits kept for decimals, 28 remain for the whole part, and 1e40 needs 41.
    EXPECT_FALSE(DoubleToBcd(1e40, v, 32, 4));
}

TEST(BcdTest, RefusesMalformedValues) {
    TBcd bad = Bcd("12");
    bad.Fraction[0] = 0x1A; // a nibble above 9
    EXPECT_FALSE(IsValidBcd(bad));
    EXPECT_THROW(BcdToStr(bad), EConvertError);
    Currency c;
    EXPECT_FALSE(BcdToCurr(bad, c));
    TBcd places = Bcd("12");
    places.SignSpecialPlaces = 3; // more decimals than digits
    EXPECT_FALSE(IsValidBcd(places));
    TBcd wide{};
    wide.Precision = 65;
    EXPECT_FALSE(IsValidBcd(wide));
    EXPECT_EQ(BcdToStr(TBcd{}), "0");
}

} // namespace
} // namespace vorn
