// Index keys: the fixed encodings, key sizes and system keys, and the order of keys of every
// field type against the values they stand for.
#include "dbengine/index/IndexKeys.h"

#include "dbengine/base/FieldTypes.h"
#include "platform/text/Collation.h"
#include "platform/text/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

// Two upper-case digits a byte with single spaces between; empty input gives an empty string. The
// buffer fits exactly two digits, the space and the terminator.
std::string Hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (uint8_t x : b) {
        std::snprintf(buf, sizeof buf, "%02X ", x);
        s += buf;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

// memcmp and string::compare promise only a sign, so results are folded to -1, 0 or 1 before they
// are compared for equality or negated.
int Sign(int c) {
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// One field's segment (flag + value bytes) from the stored bytes of a value.
Bytes Segment(uint8_t type, uint8_t size, const Bytes& stored, bool hasValue = true, bool descending = false,
              bool caseInsensitive = false, uint16_t language = 0) {
    // One byte more than the value for the flag in front. Starting from zeros gives any byte the
    // encoder leaves alone a known content.
    Bytes seg(KeyLength(type, size) + 1, 0);
    // The flag has to be in place before MakeKeyValue runs, since a descending segment inverts it
    // along with the value: 01 becomes FE.
    seg[0] = hasValue ? 1 : 0;
    Bytes value = stored;
    // Pads a short input to the size the field has in a record, so the encoder can read the whole
    // field. A longer input is left as it is.
    value.resize(std::max(value.size(), PhysicalFieldSize(type, size)), 0);
    MakeKeyValue(type, size, value.data(), seg.data(), caseInsensitive, descending, language, 0);
    return seg;
}

// Copies the raw object, so T must be trivially copyable. The same helper serves plain numbers and
// whole TBcd structures.
template <typename T> Bytes Stored(T v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v); // little-endian, as in a record
    return b;
}

// The text is cut to size bytes and at least one zero byte follows it. The cut ignores character
// boundaries, so callers with long UTF-8 text shorten it by Utf8CutLength first.
Bytes StoredText(const std::string& s, uint8_t size) {
    Bytes b(size + 1, 0);
    std::memcpy(b.data(), s.data(), std::min<size_t>(s.size(), size));
    return b;
}

TEST(IndexKeysTest, FixedEncodings) {
    struct Case {
        Bytes Got;
        const char* Expected;
    };
    // Numbers are stored high byte first, signed ones with the top bit flipped: -1 is FF FF FF FF
    // and becomes 7F FF FF FF, just below 80 00 00 00 for 0. A positive float flips its sign bit
    // too (1.0, 3F F0, gives BF F0), while a negative one inverts all bits (-1.0, BF F0, gives 40
    // 0F FF), so larger magnitudes sort lower. Both zeros share one key.
    const Case cases[] = {
        {Segment(ftInteger, 0, Stored<int32_t>(-1)), "01 7F FF FF FF"},
        {Segment(ftInteger, 0, Stored<int32_t>(0)), "01 80 00 00 00"},
        {Segment(ftInteger, 0, Stored<int32_t>(1)), "01 80 00 00 01"},
        {Segment(ftSmallInt, 0, Stored<int16_t>(-32768)), "01 00 00"},
        {Segment(ftSmallInt, 0, Stored<int16_t>(32767)), "01 FF FF"},
        {Segment(ftWord, 0, Stored<uint16_t>(65535)), "01 FF FF"},
        {Segment(ftBoolean, 0, Stored<uint16_t>(1)), "01 00 01"},
        {Segment(ftFloat, 0, Stored<double>(0.0)), "01 80 00 00 00 00 00 00 00"},
        {Segment(ftFloat, 0, Stored<double>(-0.0)), "01 80 00 00 00 00 00 00 00"},
        {Segment(ftFloat, 0, Stored<double>(-1.0)), "01 40 0F FF FF FF FF FF FF"},
        {Segment(ftFloat, 0, Stored<double>(1.0)), "01 BF F0 00 00 00 00 00 00"},
        {Segment(ftLargeInt, 0, Stored<int64_t>(15000)), "01 80 00 00 00 00 00 3A 98"},
        {Segment(ftInteger, 0, Stored<int32_t>(1), true, true), "FE 7F FF FF FE"}, // descending
        {Segment(ftString, 4, StoredText("ab", 4)), "01 61 62 00 00 00"},
        {Segment(ftString, 4, StoredText("ab", 4), true, true), "FE 9E 9D FF FF 00"},
        {Segment(ftString, 4, StoredText("ab", 4), true, false, true), "01 41 42 00 00 00"},
        {Segment(ftBytes, 3, Bytes{9, 8, 7}), "01 09 08 07"},
    };
    // In the descending rows the whole segment is inverted, except that a text's last byte stays
    // 00: 01 61 62 00 00 00 turns into FE 9E 9D FF FF 00.
    for (const Case& c : cases)
        EXPECT_EQ(Hex(c.Got), c.Expected);
    // Ignoring case is done in the key bytes themselves by upper-casing, so the two segments are
    // identical and need no special comparison.
    EXPECT_EQ(Segment(ftString, 5, StoredText("abc", 5), true, false, true),
              Segment(ftString, 5, StoredText("ABC", 5), true, false, true));
}

TEST(IndexKeysTest, SizesAndSystemKeys) {
    EXPECT_EQ(PhysicalFieldSize(ftString, 20), 21u);
    EXPECT_EQ(PhysicalFieldSize(ftBcd, 0), 34u);
    EXPECT_EQ(PhysicalFieldSize(14, 0), 10u);
    EXPECT_EQ(PhysicalFieldSize(ftVarBytes, 17), 17u);
    EXPECT_EQ(KeyLength(ftBcd, 0), 34u);

    TIndexKeyLayout index;
    index.Unique = false;
    index.FieldCount = 2;
    index.Fields[0] = {ftString, 0, 20, 9, false};
    index.Fields[1] = {ftInteger, 0, 0, 31, false};
    // A text segment of 21 + 1 bytes, an integer segment of 4 + 1, and 4 bytes of record id that a
    // non-unique index appends: 31 in all.
    EXPECT_EQ(IndexKeySize(index), 21u + 1 + 4 + 1 + 4);
    // The system index number overrides the field list. Its fixed 68 bytes are 3 in front of the
    // word, 61 for the word and 4 for the record id.
    index.IndexNumber = SysTextIndex;
    EXPECT_EQ(IndexKeySize(index), 68u);

    Bytes deleted(5);
    BuildDeletedKey(1, 7, deleted.data());
    EXPECT_EQ(Hex(deleted), "01 80 00 00 07");

    Bytes text(68);
    // The field number follows the first byte, high byte first, and the word is upper-cased: ü (C3
    // BC) becomes Ü (C3 9C), while ß stays as it is. The record id fills the last four bytes with
    // its top bit flipped.
    BuildTextKey(0x0102, "grüße", 0, 0, 5, text.data());
    EXPECT_EQ(Hex(Bytes(text.begin(), text.begin() + 11)), "01 01 02 47 52 C3 9C C3 9F 45 00");
    EXPECT_EQ(Hex(Bytes(text.begin() + 64, text.end())), "80 00 00 05");
    // A word longer than 61 bytes keeps its whole characters only.
    BuildTextKey(1, std::string(60, 'x') + "é", 0, 0, 5, text.data());
    // The word starts at byte 3, so its sixtieth letter is byte 62. One byte of the 61 is left,
    // too few for É, and it stays zero instead of taking half a character.
    EXPECT_EQ(text[62], 'X');
    EXPECT_EQ(text[63], 0); // the two bytes of "É" did not fit
    EXPECT_EQ(text[64], 0x80);
}

TEST(IndexKeysTest, CompareKeyBytes) {
    const uint8_t a[] = {1, 2, 3};
    const uint8_t b[] = {1, 2, 4};
    // The result is exactly -1, 0 or 1, and the last argument reverses it. Only the given length
    // counts: the keys differ in their third byte, so a length of 2 finds them equal. A null first
    // key compares as the greater one.
    EXPECT_EQ(CompareKeyBytes(a, b, 3, false), -1);
    EXPECT_EQ(CompareKeyBytes(a, b, 3, true), 1);
    EXPECT_EQ(CompareKeyBytes(a, b, 2, false), 0);
    EXPECT_EQ(CompareKeyBytes(nullptr, b, 3, false), 1);
    EXPECT_EQ(CompareKeyBytes(b, a, 3, false), 1);
}

// ---- Property tests: byte order of keys equals value order ----

struct TValue {
    // When set, Stored may be empty; CheckOrder then encodes zero bytes of the field's size
    // instead.
    bool Null = false;
    Bytes Stored;
};

// Checks, for random pairs, that memcmp of the segments (ascending and descending, language 0)
// gives the order `compare` gives the values, with NULL first ascending and last descending.
void CheckOrder(uint8_t type, uint8_t size, const std::vector<TValue>& values,
                const std::function<int(const TValue&, const TValue&)>& compare,
                bool caseInsensitive = false) {
    // NULLs are settled here, equal to each other and below every value, so compare is called only
    // for two real values and may load Stored without a check.
    auto valueOrder = [&](const TValue& a, const TValue& b) {
        if (a.Null || b.Null) return a.Null == b.Null ? 0 : (a.Null ? -1 : 1);
        return Sign(compare(a, b));
    };
    std::vector<Bytes> asc, desc;
    for (const TValue& v : values) {
        Bytes stored = v.Null ? Bytes(PhysicalFieldSize(type, size), 0) : v.Stored;
        asc.push_back(Segment(type, size, stored, !v.Null, false, caseInsensitive));
        desc.push_back(Segment(type, size, stored, !v.Null, true, caseInsensitive));
    }
    for (size_t i = 0; i < values.size(); ++i) {
        // Each value meets itself and the 39 after it, which keeps the cost linear. Callers
        // shuffle the list first, so these neighbours are random pairs.
        for (size_t j = i; j < values.size() && j < i + 40; ++j) {
            int expected = valueOrder(values[i], values[j]);
            size_t n = asc[i].size();
            ASSERT_EQ(Sign(std::memcmp(asc[i].data(), asc[j].data(), n)), expected)
                << "type " << int(type) << ": " << Hex(asc[i]) << " vs " << Hex(asc[j]);
            // Negating also covers equality: values that compare equal must have identical key
            // bytes in both directions, such as 0.0 and -0.0 or 1.5 and 1.500.
            ASSERT_EQ(Sign(std::memcmp(desc[i].data(), desc[j].data(), n)), -expected)
                << "type " << int(type) << " descending: " << Hex(desc[i]) << " vs " << Hex(desc[j]);
        }
    }
}

// Copies instead of casting because the byte vector carries no alignment promise for T. Stored
// must hold at least sizeof(T) bytes, so a NULL with empty bytes must not get here.
template <typename T> T Load(const TValue& v) {
    T x;
    std::memcpy(&x, v.Stored.data(), sizeof x);
    return x;
}

// Mixes the special values with 400 generated ones and two NULLs, two so that NULL can also meet
// NULL. The fixed shuffle spreads the specials, which would otherwise stand together at the front.
template <typename T, typename Gen> std::vector<TValue> RandomValues(Gen gen, std::vector<T> specials) {
    std::vector<TValue> values;
    for (T s : specials)
        values.push_back({false, Stored(s)});
    for (int i = 0; i < 400; ++i)
        values.push_back({false, Stored(gen())});
    values.push_back({true, {}});
    values.push_back({true, {}});
    std::shuffle(values.begin(), values.end(), std::mt19937(99));
    return values;
}

TEST(IndexKeysTest, IntegerDateAndTimeKeysSortAsValues) {
    std::mt19937_64 rng(1);
    // The random shift varies the magnitude: a shift of 39 leaves at most 25 bits, while small
    // shifts fill all 32 and give negative numbers too.
    auto i32 = [&] { return static_cast<int32_t>(rng() >> (rng() % 40)); };
    // Compares instead of subtracting, since INT32_MIN - INT32_MAX would overflow. When a is not
    // less, the second comparison yields 1 or 0.
    auto cmp32 = [](const TValue& a, const TValue& b) {
        return Load<int32_t>(a) < Load<int32_t>(b) ? -1 : Load<int32_t>(a) > Load<int32_t>(b);
    };
    std::vector<int32_t> s32{INT32_MIN, INT32_MAX, 0, -1, 1};
    CheckOrder(ftInteger, 0, RandomValues<int32_t>(i32, s32), cmp32);
    // Dates, and times below, reuse the integer specials, so negative and extreme numbers must
    // sort as signed integers for these types too.
    CheckOrder(ftDate, 0, RandomValues<int32_t>([&] { return static_cast<int32_t>(rng() % 3000000); }, s32),
               cmp32);
    CheckOrder(ftTime, 0, RandomValues<int32_t>([&] { return static_cast<int32_t>(rng() % 86400000); }, s32),
               cmp32);

    // Both operands are promoted to int, so the difference of two 16-bit values cannot overflow.
    // The unsigned version below relies on the same promotion to get a negative result.
    auto cmp16 = [](const TValue& a, const TValue& b) { return Load<int16_t>(a) - Load<int16_t>(b); };
    CheckOrder(
        ftSmallInt, 0,
        RandomValues<int16_t>([&] { return static_cast<int16_t>(rng()); }, {INT16_MIN, INT16_MAX, 0, -1}),
        cmp16);
    auto cmpU16 = [](const TValue& a, const TValue& b) { return Load<uint16_t>(a) - Load<uint16_t>(b); };
    CheckOrder(ftWord, 0, RandomValues<uint16_t>([&] { return static_cast<uint16_t>(rng()); }, {0, 65535}),
               cmpU16);
    CheckOrder(ftBoolean, 0, RandomValues<uint16_t>([&] { return static_cast<uint16_t>(rng() % 2); }, {0, 1}),
               cmpU16);

    auto cmp64 = [](const TValue& a, const TValue& b) {
        return Load<int64_t>(a) < Load<int64_t>(b) ? -1 : Load<int64_t>(a) > Load<int64_t>(b);
    };
    CheckOrder(ftLargeInt, 0,
               RandomValues<int64_t>([&] { return static_cast<int64_t>(rng()) >> (rng() % 60); },
                                     {INT64_MIN, INT64_MAX, 0, -1}),
               cmp64);
}

TEST(IndexKeysTest, FloatAndTimestampKeysSortAsValues) {
    std::mt19937_64 rng(2);
    auto gen = [&] {
        // Random bits reach the whole range of exponents, which random decimals would not. A NaN
        // has no order against other values and is replaced. About a quarter of the results are
        // 32-bit integers divided by 1024 instead, to cover ordinary magnitudes up to about two
        // million.
        double x = std::bit_cast<double>(rng());
        if (std::isnan(x)) x = 0.5;
        return rng() % 4 == 0 ? std::ldexp(static_cast<double>(static_cast<int32_t>(rng())), -10) : x;
    };
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> specials{0.0,
                                 -0.0,
                                 1.0,
                                 -1.0,
                                 inf,
                                 -inf,
                                 std::numeric_limits<double>::denorm_min(),
                                 -std::numeric_limits<double>::denorm_min(),
                                 std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::lowest()};
    auto cmp = [](const TValue& a, const TValue& b) {
        double x = Load<double>(a), y = Load<double>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    };
    CheckOrder(ftFloat, 0, RandomValues<double>(gen, specials), cmp);
    // Whole numbers below 3e14 are far under 2^53, so the conversion to double is exact and
    // distinct values stay distinct.
    CheckOrder(ftTimeStamp, 0,
               RandomValues<double>([&] { return static_cast<double>(rng() % 300000000000000ull); }, {0.0}),
               cmp);
    // A NaN (never a stored value) sorts after +infinity rather than among the numbers.
    EXPECT_GT(Segment(ftFloat, 0, Stored(std::nan(""))), Segment(ftFloat, 0, Stored(inf)));
}

// A BCD from sign, digit string and places, as records hold them.
TBcd MakeBcd(bool negative, const std::string& digits, int places) {
    TBcd b;
    b.Precision = static_cast<uint8_t>(digits.size());
    // The sign takes the top bit and the places the low bits of the same byte, so callers keep
    // places at 63 or less.
    b.SignSpecialPlaces = static_cast<uint8_t>((negative ? 0x80 : 0) | places);
    // Two digits share a byte, the first in the high half, so "15" gives 0x15 and with one place
    // means 1.5. The digits are ORed in, which relies on Fraction starting as zeros.
    for (size_t i = 0; i < digits.size(); ++i)
        b.Fraction[i / 2] |= static_cast<uint8_t>((digits[i] - '0') << (i % 2 == 0 ? 4 : 0));
    return b;
}

// Exact order of two BCD values, independent of the code under test.
int CompareBcdExactly(const TBcd& a, const TBcd& b) {
    // Splits the digits at the decimal point, drops leading zeros of the whole part and trailing
    // zeros of the fraction, and tells whether anything is left. 1500 with three places gives "1"
    // and "5", the same as 15 with one. Places must not exceed Precision, or the second substr
    // would start beyond the string.
    auto parts = [](const TBcd& v, std::string& whole, std::string& frac) {
        std::string d;
        for (int i = 0; i < v.Precision; ++i)
            d.push_back(static_cast<char>('0' + v.Digit(i)));
        whole = d.substr(0, d.size() - v.Places());
        frac = d.substr(d.size() - v.Places());
        whole.erase(0, whole.find_first_not_of('0') == std::string::npos ? whole.size()
                                                                         : whole.find_first_not_of('0'));
        while (!frac.empty() && frac.back() == '0')
            frac.pop_back();
        return !whole.empty() || !frac.empty();
    };
    std::string wa, fa, wb, fb;
    bool nza = parts(a, wa, fa), nzb = parts(b, wb, fb);
    // A value without digits left gets sign 0 whatever its sign bit says, which makes -0 equal to
    // 0.
    int sa = nza ? (a.IsNegative() ? -1 : 1) : 0;
    int sb = nzb ? (b.IsNegative() ? -1 : 1) : 0;
    if (sa != sb) return sa < sb ? -1 : 1;
    if (sa == 0) return 0;
    int mag;
    // Without leading zeros, the longer whole part is the larger number.
    if (wa.size() != wb.size())
        mag = wa.size() < wb.size() ? -1 : 1;
    else {
        // With whole parts of equal length, fractions padded to the same length compare digit by
        // digit as text: 1.5 against 1.25 becomes "150" against "125".
        size_t n = std::max(fa.size(), fb.size());
        fa.resize(n, '0');
        fb.resize(n, '0');
        mag = Sign((wa + fa).compare(wb + fb));
    }
    // For two negative numbers the larger magnitude is the smaller value.
    return sa * mag;
}

TEST(IndexKeysTest, BcdKeysSortAsValuesAndKeepAllDigits) {
    std::mt19937 rng(3);
    std::vector<TValue> values;
    auto add = [&](const TBcd& b) {
        TValue v;
        v.Stored.resize(sizeof b);
        std::memcpy(v.Stored.data(), &b, sizeof b);
        values.push_back(v);
    };
    for (int i = 0; i < 500; ++i) {
        // About one number in three may use all 64 digits; the others stay at 12 or fewer.
        int precision = 1 + rng() % (rng() % 3 == 0 ? 64 : 12);
        // Bounded by the digit count, which the split in CompareBcdExactly needs, and by 63, the
        // most places used here.
        int places = rng() % (std::min(precision, 63) + 1);
        std::string digits;
        // A quarter of the digits are forced to zero on top of the random ones, so leading and
        // trailing zeros, which must not affect the key, turn up often.
        for (int d = 0; d < precision; ++d)
            digits.push_back(static_cast<char>('0' + (rng() % 4 == 0 ? 0 : rng() % 10)));
        add(MakeBcd(rng() % 2, digits, places));
    }
    // Values the currency form could not tell apart or could not hold.
    add(MakeBcd(false, "100001", 5)); // 1.00001
    add(MakeBcd(false, "100002", 5)); // 1.00002
    add(MakeBcd(false, "15", 1));     // 1.5
    add(MakeBcd(false, "1500", 3));   // 1.500
    add(MakeBcd(true, "0", 0));       // -0
    add(MakeBcd(false, "0", 0));
    add(MakeBcd(false, std::string(20, '9'), 0)); // 99999999999999999999
    add(MakeBcd(true, std::string(20, '9'), 0));
    add(MakeBcd(false, "1" + std::string(62, '0'), 63)); // smallest exponent
    add(MakeBcd(false, std::string(64, '9'), 0));        // largest
    values.push_back({true, {}});
    std::shuffle(values.begin(), values.end(), rng);
    CheckOrder(ftBcd, 0, values, [](const TValue& a, const TValue& b) {
        return CompareBcdExactly(Load<TBcd>(a), Load<TBcd>(b));
    });

    auto key = [](const TBcd& b) { return Segment(ftBcd, 0, Stored(b)); };
    // The shuffled window of CheckOrder need not bring these particular pairs together, so they
    // are compared directly.
    EXPECT_NE(key(MakeBcd(false, "100001", 5)), key(MakeBcd(false, "100002", 5)));
    EXPECT_EQ(key(MakeBcd(false, "15", 1)), key(MakeBcd(false, "1500", 3)));
    EXPECT_EQ(key(MakeBcd(true, "000", 2)), key(TBcd{})); // -0 and precision 0 are 0
}

// Joins up to six pieces of one to four UTF-8 bytes each, so a text can be empty or reach 24
// bytes. That is more than a field of 20 holds, hence the cuts made by the callers.
std::string RandomText(std::mt19937& rng) {
    static const char* pieces[] = {"a", "b", "z", "A", "Z", "0", " ", "é", "É", "ß", "ж", "Ж", "€", "😀", "~"};
    std::string s;
    for (int n = rng() % 7; n > 0; --n)
        s += pieces[rng() % std::size(pieces)];
    return s;
}

TEST(IndexKeysTest, StringKeysSortAsBytesUnderLanguageZero) {
    std::mt19937 rng(4);
    const uint8_t size = 20;
    std::vector<TValue> values;
    for (int i = 0; i < 400; ++i) {
        std::string s = RandomText(rng);
        s.resize(Utf8CutLength(s, size));
        values.push_back({s.empty(), StoredText(s, size)}); // an empty string is NULL in a record
    }
    values.push_back({true, {}});
    // Reads up to the first zero byte, which StoredText guarantees by its extra byte. It runs only
    // for values that are not NULL.
    auto text = [](const TValue& v) { return std::string(reinterpret_cast<const char*>(v.Stored.data())); };
    // string::compare orders char data as unsigned bytes, as memcmp does, so bytes of 128 and
    // above agree on both sides.
    CheckOrder(ftString, size, values,
               [&](const TValue& a, const TValue& b) { return text(a).compare(text(b)); });
    CheckOrder(
        ftString, size, values,
        [&](const TValue& a, const TValue& b) {
            return Utf8UpperCase(text(a)).compare(Utf8UpperCase(text(b)));
        },
        true);
}

// A two-field non-unique index (integer, then a descending string) under language 0: memcmp of
// whole keys gives the tuple order, and the record id breaks ties.
TEST(IndexKeysTest, WholeKeysOfARecordSortAsTuples) {
    TIndexKeyLayout index;
    index.Unique = false;
    index.FieldCount = 2;
    index.Fields[0] = {ftInteger, 0, 0, 9, false};
    index.Fields[1] = {ftString, 0, 8, 14, true};
    // Nine bytes precede the fields, with the record id at 5 to 8. The integer has its flag at 9
    // and value at 10 to 13; the text has its flag at 14 and its eight bytes plus terminator at 15
    // to 23. The layout's offsets 9 and 14 therefore point at the flags, not at the values.
    const size_t recordSize = 9 + 5 + 10;
    struct TRow {
        int32_t Number;
        std::string Text;
        int32_t Id;
    };
    std::mt19937 rng(5);
    std::vector<TRow> rows;
    std::vector<Bytes> keys;
    for (int i = 0; i < 300; ++i) {
        // Five numbers and nine texts over 300 rows make ties common, so the second field and the
        // record id often decide.
        TRow r{static_cast<int32_t>(rng() % 5) - 2,
               std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 3)),
               static_cast<int32_t>(rng() % 1000)};
        Bytes record(recordSize, 0);
        std::memcpy(record.data() + 5, &r.Id, 4);
        record[9] = 1;
        std::memcpy(record.data() + 10, &r.Number, 4);
        record[14] = 1;
        std::memcpy(record.data() + 15, r.Text.data(), r.Text.size());
        Bytes key(IndexKeySize(index));
        BuildRecordKey(index, record.data(), key.data());
        rows.push_back(r);
        keys.push_back(key);
    }
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        const TRow &a = rows[i], &b = rows[i + 1];
        // Only the text is reversed, as its field is descending; the record id after it still
        // ascends.
        int expected = a.Number != b.Number ? (a.Number < b.Number ? -1 : 1)
                       : a.Text != b.Text   ? -Sign(a.Text.compare(b.Text))
                       : a.Id != b.Id       ? (a.Id < b.Id ? -1 : 1)
                                            : 0;
        ASSERT_EQ(CompareIndexKeys(index, keys[i].data(), keys[i + 1].data(), keys[i].size()), expected);
        // Under language 0 the direction is already in the key bytes, so a plain memcmp must agree
        // with the layout-aware comparison.
        ASSERT_EQ(Sign(std::memcmp(keys[i].data(), keys[i + 1].data(), keys[i].size())), expected);
    }
    // A partial key of the first field matches every key with that number, whatever follows.
    Bytes partial(5, 0);
    // Flag and four number bytes are exactly the first segment, and the length passed below limits
    // the comparison to them.
    partial[0] = 1;
    EncodeInt32Key(rows[0].Number, partial.data() + 1);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].Number == rows[0].Number)
            ASSERT_EQ(CompareIndexKeys(index, partial.data(), keys[i].data(), partial.size()), 0);
}

// Under a language: key order is the collator's order of the texts, NULL first; a descending
// field or index reverses it exactly.
TEST(IndexKeysTest, LocaleKeysFollowTheCollator) {
    std::mt19937 rng(6);
    const uint8_t size = 24;
    TIndexKeyLayout asc;
    asc.LanguageId = 0x040C; // French
    asc.Unique = false;
    asc.FieldCount = 1;
    asc.Fields[0] = {ftString, 0, size, 9, false};
    // The keys are built once, from asc, and compared under all three layouts, since with a
    // language the comparison applies the direction.
    TIndexKeyLayout descField = asc, descIndex = asc;
    descField.Fields[0].Descending = true;
    descIndex.Descending = true;
    std::vector<std::string> texts;
    std::vector<Bytes> keys;
    for (int i = 0; i < 150; ++i) {
        std::string s = RandomText(rng);
        s.resize(Utf8CutLength(s, size));
        Bytes record(9 + size + 2, 0);
        // Ids rise with the position, so two texts the collator holds equal are ordered by i and
        // j.
        int32_t id = i;
        std::memcpy(record.data() + 5, &id, 4);
        record[9] = s.empty() ? 0 : 1;
        std::memcpy(record.data() + 10, s.data(), s.size());
        Bytes key(IndexKeySize(asc));
        BuildRecordKey(asc, record.data(), key.data());
        texts.push_back(s);
        keys.push_back(key);
    }
    size_t n = IndexKeySize(asc);
    for (size_t i = 0; i < keys.size(); ++i) {
        for (size_t j = 0; j < keys.size(); ++j) {
            int c = CompareIndexKeys(asc, keys[i].data(), keys[j].data(), n);
            // The collator is asked only when both texts are present; an empty text is stored as
            // NULL and sorts before all others.
            int expected = texts[i].empty() || texts[j].empty()
                               ? (texts[i].empty() == texts[j].empty() ? 0 : (texts[i].empty() ? -1 : 1))
                               : CollateUtf8(0x040C, 0, false, texts[i], texts[j]);
            if (expected == 0) expected = i < j ? -1 : (i > j ? 1 : 0); // the record id suffix
            ASSERT_EQ(c, expected) << texts[i] << " / " << texts[j];
            // A descending index reverses the whole key, the record id included, so the negation
            // holds for every pair.
            ASSERT_EQ(CompareIndexKeys(descIndex, keys[i].data(), keys[j].data(), n), -c);
            // A descending field leaves the record id ascending. The reversal therefore holds only
            // where the text itself differs, which comparing without the last four bytes finds
            // out.
            if (i != j && CompareIndexKeys(asc, keys[i].data(), keys[j].data(), n - 4) != 0)
                ASSERT_EQ(CompareIndexKeys(descField, keys[i].data(), keys[j].data(), n), -c);
        }
    }
}

// Under a language, text segments compare through the locale and descending order comes from the
// comparison; NULL still sorts first ascending and last descending.
TEST(IndexKeysTest, LocaleKeyComparison) {
    TIndexKeyLayout index;
    index.LanguageId = 0x0407;
    index.SortId = 1; // phone book
    index.FieldCount = 2;
    index.Fields[0] = {ftString, 0, 10, 9, false};
    index.Fields[1] = {ftInteger, 0, 0, 20, false};
    // Builds the key by hand: the text segment takes bytes 0 to 11 (flag, ten bytes, terminator),
    // the integer's flag is byte 12 and its value starts at 13. The lambda reads index by
    // reference, so the later changes to its options affect both how keys are made and how they
    // are compared.
    auto key = [&](const char* text, int32_t n, bool null = false) {
        Bytes k(IndexKeySize(index), 0);
        k[0] = null ? 0 : 1;
        Bytes stored = StoredText(text, 10);
        MakeKeyValue(ftString, 10, stored.data(), k.data(), index.CaseInsensitive, index.Descending,
                     index.LanguageId, index.SortId);
        k[12] = 1;
        EncodeInt32Key(n, k.data() + 13);
        return k;
    };
    auto cmp = [&](const Bytes& a, const Bytes& b) {
        return CompareIndexKeys(index, a.data(), b.data(), a.size());
    };
    EXPECT_EQ(cmp(key("Müller", 1), key("Mueller", 1)), 0); // ü = ue in the phone book
    EXPECT_EQ(cmp(key("Müller", 1), key("Mueller", 2)), -1);
    EXPECT_EQ(cmp(key("apfel", 1), key("Birne", 1)), -1);  // not byte order
    EXPECT_EQ(cmp(key("", 1, true), key("apfel", 1)), -1); // NULL first
    Bytes partial = key("Mue", 0);
    // Four bytes cover the flag and "Mue", which must match as a prefix of "Mueller"; the flag
    // alone matches any text. The temporary key lives until the end of the statement, so its
    // pointer stays valid for the call.
    EXPECT_EQ(CompareIndexKeys(index, partial.data(), key("Mueller", 7).data(), 1 + 3), 0);
    EXPECT_EQ(CompareIndexKeys(index, partial.data(), key("Mueller", 7).data(), 1), 0);

    index.Fields[0].Descending = true;
    EXPECT_EQ(cmp(key("apfel", 1), key("Birne", 1)), 1);
    EXPECT_EQ(cmp(key("", 1, true), key("apfel", 1)), 1); // NULL last
    index.Fields[0].Descending = false;
    // A descending index turns round the integer as well, so with equal texts 1 now sorts after 2.
    index.Descending = true;
    EXPECT_EQ(cmp(key("apfel", 1), key("Birne", 1)), 1);
    EXPECT_EQ(cmp(key("apfel", 1), key("apfel", 2)), 1);
    index.Descending = false;
    EXPECT_EQ(cmp(key("Müller", 1), key("MUELLER", 1)), -1); // case counts
    index.CaseInsensitive = true;
    EXPECT_EQ(cmp(key("Müller", 1), key("mueller", 1)), 0);
    EXPECT_EQ(cmp(key("apfel", 1), key("APFEL", 1)), 0);

    TIndexKeyLayout text;
    text.IndexNumber = SysTextIndex;
    text.LanguageId = 0x0407;
    text.SortId = 1;
    Bytes t1(68), t2(68);
    // The two words differ in case and in ü against UE, yet the keys compare equal. The record id
    // then separates 9 from 10, and in the last check field number 3 goes before 4 although "A"
    // and id 0 would sort first.
    BuildTextKey(3, "müller", 0x0407, 1, 9, t1.data());
    BuildTextKey(3, "MUELLER", 0x0407, 1, 9, t2.data());
    EXPECT_EQ(CompareIndexKeys(text, t1.data(), t2.data(), 68), 0);
    BuildTextKey(3, "MUELLER", 0x0407, 1, 10, t2.data());
    EXPECT_EQ(CompareIndexKeys(text, t1.data(), t2.data(), 68), -1);
    BuildTextKey(4, "A", 0x0407, 1, 0, t2.data());
    EXPECT_EQ(CompareIndexKeys(text, t1.data(), t2.data(), 68), -1); // the field number first
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// The fourth value of each field is its offset in a record, while the notes beside the fields give
// positions in the key. The key is 7 + 5 + 4 = 16 bytes long.
TIndexKeyLayout NameQtyLayout(uint16_t languageId) {
    TIndexKeyLayout l;
    l.IndexNumber = 1;
    l.Unique = false;
    l.LanguageId = languageId;
    l.FieldCount = 2;
    l.Fields[0] = {ftString, 0, 5, 1, false};  // segment: bytes 0 to 6
    l.Fields[1] = {ftInteger, 0, 0, 8, false}; // bytes 7 to 11, the suffix 12 to 15
    return l;
}

TEST(IndexKeysTest, CharacterOrderOfAMap) {
    TCharMap identity;
    BuildCharMap(0, 0, identity);
    EXPECT_EQ(CharRank(identity, 'a'), 'a');
    EXPECT_EQ(NextChar(0, 0, identity, 'a'), 'b');
    EXPECT_EQ(PriorChar(0, 0, identity, 'a'), '`');
    // A step beyond either end stays on the same character instead of wrapping.
    EXPECT_EQ(NextChar(0, 0, identity, 255), 255);
    EXPECT_EQ(PriorChar(0, 0, identity, 0), 0);
    EXPECT_TRUE(IsLowestChar(0, 0, identity, 0));
    EXPECT_TRUE(IsHighestChar(0, 0, identity, 255));
    EXPECT_FALSE(IsHighestChar(0, 0, identity, 254));

    const uint16_t german = 0x0407;
    TCharMap map;
    BuildCharMap(german, 0, map);
    for (int c = 0; c < 256; ++c) {
        const uint8_t ch = static_cast<uint8_t>(c);
        // The map lists the characters in locale order and CharRank is its inverse.
        EXPECT_EQ(map[CharRank(map, ch)], ch);
        // The next and prior characters are the nearest ones the locale orders apart.
        const uint8_t next = NextChar(german, 0, map, ch), prior = PriorChar(german, 0, map, ch);
        // The last character can also be the answer when nothing sorts higher, so the strict
        // comparison is left out for it, and likewise for the first one below.
        if (next != map.back()) EXPECT_EQ(CompareLocaleChar(german, 0, next, ch), 1) << c;
        if (prior != map.front()) EXPECT_EQ(CompareLocaleChar(german, 0, prior, ch), -1) << c;
        // Whatever NextChar passed over must be equal to ch in the locale; otherwise it would have
        // skipped a real neighbour.
        for (int k = CharRank(map, ch) + 1; k < CharRank(map, next); ++k)
            EXPECT_EQ(CompareLocaleChar(german, 0, map[k], ch), 0) << c;
    }
    // Bytes of 128 and above are no characters on their own: all alike, and last.
    EXPECT_TRUE(IsHighestChar(german, 0, map, 0x80));
    EXPECT_EQ(NextChar(german, 0, map, 0x80), map.back());
    EXPECT_LT(PriorChar(german, 0, map, 0x80), 0x80);
    EXPECT_LE(CompareLocaleChar(german, 0, NextChar(german, 0, map, 'y'), 'z'), 0);
}

TEST(IndexKeysTest, LowestAndHighestKeysAndByteKinds) {
    TCharMap identity, map;
    BuildCharMap(0, 0, identity);
    BuildCharMap(0x0407, 0, map);
    const TIndexKeyLayout ansi = NameQtyLayout(0), german = NameQtyLayout(0x0407);
    ASSERT_EQ(IndexKeySize(ansi), 16u);
    Bytes low(16), high(16);
    LowestKey(ansi, identity, low.data());
    HighestKey(ansi, identity, high.data());
    EXPECT_EQ(low, Bytes(16, 0));
    EXPECT_EQ(high, Bytes(16, 0xFF));
    LowestKey(german, map, low.data());
    HighestKey(german, map, high.data());
    const uint8_t a = map.front(), z = map.back();
    // Under a language the six text bytes, terminator included, take the lowest or highest
    // character of the map, since 0 or FF need not be the extreme there. Flags go to 0 or 1, and
    // the integer and the record id keep plain 0 or FF bytes.
    EXPECT_EQ(Hex(low), Hex({0, a, a, a, a, a, a, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Hex(high), Hex({1, z, z, z, z, z, z, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Every key of the index lies between them.
    for (const char* text : {"", "a", "Zz", "\xC3\x9F", "~~~~~", "M\xC3\xBC"}) {
        Bytes key(16, 0);
        uint8_t record[16] = {};
        // An empty text is stored as NULL, so the lowest key is also held against a key whose
        // first flag is 0.
        record[1] = text[0] ? 1 : 0;
        std::memcpy(record + 2, text, std::strlen(text));
        record[8] = 1;
        record[9] = 7;
        BuildRecordKey(german, record, key.data());
        EXPECT_LE(CompareIndexKeys(german, low.data(), key.data(), 16), 0) << text;
        EXPECT_GE(CompareIndexKeys(german, high.data(), key.data(), 16), 0) << text;
    }
    TIndexKeyLayout text = german;
    text.IndexNumber = SysTextIndex;
    Bytes words(SysTextKeySize);
    HighestKey(text, map, words.data());
    // The first byte and the field number are filled with FF, the 61 bytes of the word with the
    // highest character, and the record id with FF again.
    EXPECT_EQ(Bytes(words.begin(), words.begin() + 3), Bytes(3, 0xFF));
    EXPECT_EQ(Bytes(words.begin() + 3, words.begin() + 64), Bytes(61, z));
    EXPECT_EQ(Bytes(words.begin() + 64, words.end()), Bytes(4, 0xFF));

    // Kinds by prefix length: a segment's end still counts for its field.
    for (auto [position, kind] : {std::pair{0, ftString},
                                  {1, ftString},
                                  {7, ftString},
                                  {8, ftInteger},
                                  {12, ftInteger},
                                  {13, ftInteger},
                                  {16, ftInteger}})
        EXPECT_EQ(KeyByteKind(ansi, static_cast<size_t>(position)), kind) << position;
    // The positions are prefix lengths: up to 3 the key ends in the field number, from 4 to 64 in
    // the word, and beyond that in the record id.
    for (auto [position, kind] :
         {std::pair{0, ftWord}, {3, ftWord}, {4, ftString}, {64, ftString}, {65, ftInteger}, {68, ftInteger}})
        EXPECT_EQ(KeyByteKind(text, static_cast<size_t>(position)), kind) << position;
    text.IndexNumber = SysDeletedIndex;
    EXPECT_EQ(KeyByteKind(text, 1), ftInteger);
}

TEST(IndexKeysTest, NextAndPriorKeyStepInIndexOrder) {
    TCharMap identity, map;
    BuildCharMap(0, 0, identity);
    BuildCharMap(0x0407, 0, map);
    const TIndexKeyLayout ansi = NameQtyLayout(0);
    // The prefix steps like one big number with carry: 01 FF FF plus one is 02 00 00, and going
    // back borrows the same way.
    Bytes k = {1, 0xFF, 0xFF};
    EXPECT_TRUE(NextKey(ansi, identity, k.data(), 3));
    EXPECT_EQ(k, (Bytes{2, 0, 0}));
    EXPECT_TRUE(PriorKey(ansi, identity, k.data(), 3));
    EXPECT_EQ(k, (Bytes{1, 0xFF, 0xFF}));
    Bytes top(16, 0xFF), bottom(16, 0);
    // Lies outside the four bytes stepped below, so the step has to fail on the prefix alone,
    // whatever follows it.
    top[5] = 3;
    EXPECT_FALSE(NextKey(ansi, identity, top.data(), 4));
    EXPECT_EQ(Bytes(top.begin(), top.begin() + 4), Bytes(4, 0xFF));
    EXPECT_FALSE(PriorKey(ansi, identity, bottom.data(), 4));

    // Under a language the text bytes step through the map; a text that fills its segment then
    // orders like the map.
    TIndexKeyLayout german = NameQtyLayout(0x0407);
    // With one field and no record id the key is four bytes. The step covers the first three, so
    // it starts at the last text byte and not at the terminator.
    german.Fields[0].Size = 2; // flag, two text bytes, the terminator
    german.FieldCount = 1;
    german.Unique = true;
    for (const char* text : {"ab", "aA", "Mz", "a~"}) {
        Bytes before = {1, static_cast<uint8_t>(text[0]), static_cast<uint8_t>(text[1]), 0};
        Bytes after = before;
        ASSERT_TRUE(NextKey(german, map, after.data(), 3)) << text;
        EXPECT_EQ(after[2], NextChar(0x0407, 0, map, before[2])) << text;
        EXPECT_LT(CompareIndexKeys(german, before.data(), after.data(), 4), 0) << text;
        ASSERT_TRUE(PriorKey(german, map, after.data(), 3)) << text;
        // Going forward and back need not restore the same byte, because several characters can
        // share a place in the locale. The result only must not sort after the start.
        EXPECT_LE(CompareIndexKeys(german, after.data(), before.data(), 4), 0) << text;
    }
    // A highest character wraps to the lowest and carries into the byte before.
    Bytes carry = {1, 'a', map.back(), 0};
    ASSERT_TRUE(NextKey(german, map, carry.data(), 3));
    EXPECT_EQ(carry[1], NextChar(0x0407, 0, map, 'a'));
    EXPECT_EQ(carry[2], map.front());
    // Past the first byte: the rest of the key is padded from the highest key.
    Bytes full = {0xFF, map.back(), map.back(), 9};
    EXPECT_FALSE(NextKey(german, map, full.data(), 3));
    EXPECT_EQ(full[3], map.back());
}

} // namespace
} // namespace vorn
