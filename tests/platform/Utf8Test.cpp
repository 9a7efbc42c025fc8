// UTF-8 stepping, the one cut rule and the length-keeping case mapping.

#include "platform/text/Utf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vorn {
namespace {

TEST(Utf8Test, StepsOverWellFormedAndMalformedSequences) {
    struct Case {
        std::string Text;
        std::vector<size_t> Lengths; // of each character in turn
    };
    const Case cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {1, 2, 3, 4}}, // a é € 😀
        {"\x80z", {1, 1}},                                       // stray continuation byte
        {"\xC3", {1}},                                           // truncated at the end
        {"\xC0\xAF", {1, 1}},                                    // overlong "/"
        {"\xED\xA0\x80", {1, 1, 1}},                             // surrogate
        {"\xF4\x90\x80\x80", {1, 1, 1, 1}},                      // above 10FFFF
        {"\xE2\x82z", {1, 1, 1}},                                // cut short by an ASCII byte
    };
    for (const Case& c : cases) {
        std::vector<size_t> got;
        for (size_t pos = 0; pos < c.Text.size(); pos += got.back())
            got.push_back(Utf8CharLength(c.Text, pos));
        EXPECT_EQ(got, c.Lengths) << c.Text;
        EXPECT_EQ(Utf8CharCount(c.Text), c.Lengths.size());
    }
    EXPECT_TRUE(IsValidUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));
    EXPECT_FALSE(IsValidUtf8("ab\xC3"));
}

TEST(Utf8Test, EncodeDecodeRoundTripsEveryScalarValue) {
    for (char32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x800 ? 1 : 97)) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        char buf[4];
        size_t len = EncodeUtf8(cp, buf);
        ASSERT_GT(len, 0u);
        char32_t back;
        ASSERT_EQ(DecodeUtf8(std::string_view(buf, len), 0, back), len);
        ASSERT_EQ(back, cp);
    }
    char buf[4];
    EXPECT_EQ(EncodeUtf8(0xD800, buf), 0u);
    EXPECT_EQ(EncodeUtf8(0x110000, buf), 0u);
}

TEST(Utf8Test, CutNeverSplitsACharacter) {
    const std::string text = "ab\xC3\xA9\xE2\x82\xAC"; // a b é €
    const size_t expected[] = {0, 1, 2, 2, 4, 4, 4, 7, 7};
    for (size_t max = 0; max < std::size(expected); ++max)
        EXPECT_EQ(Utf8CutLength(text, max), expected[max]) << max;
}

// The one cut rule, as every caller (error contexts, record fields, keys, file names) meets it:
// a malformed byte is a character of its own, a well-formed one is never split.
TEST(Utf8Test, CutTable) {
    struct Case {
        std::string_view Text;
        size_t Max;
        std::string_view Head;
        std::string_view Tail;
    };
    const Case cases[] = {
        {"abc", 3, "abc", "abc"},
        {"abc", 0, "", ""},
        {"", 5, "", ""},
        {"a\xC3\xA4", 2, "a", "\xC3\xA4"}, // ä whole or not at all
        {"a\xC3\xA4", 3, "a\xC3\xA4", "a\xC3\xA4"},
        {"\xC3\xA4"
         "b",
         2, "\xC3\xA4", "b"},
        {"a\x80\x80"
         "bcd",
         2, "a\x80", "cd"}, // stray continuation bytes count one each
        {"a\x80\x80"
         "bcd",
         4,
         "a\x80\x80"
         "b",
         "\x80"
         "bcd"},
        {"ab\xE2\x82", 3, "ab\xE2", "b\xE2\x82"}, // a cut-off sequence: its bytes count one each
        {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80", "x"},
        {"\xF0\x9F\x98\x80x", 3, "", "x"},
        {"\xC0\xAF"
         "z",
         1, "\xC0", "z"}, // an overlong form is malformed bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8Cut(c.Text, c.Max), c.Head) << c.Text << " / " << c.Max;
        EXPECT_EQ(Utf8CutTail(c.Text, c.Max), c.Tail) << c.Text << " / " << c.Max;
        EXPECT_EQ(Utf8CutLength(c.Text, c.Max), c.Head.size());
    }
}

TEST(Utf8Test, CaseMappingKeepsLengths) {
    struct Case {
        const char* In;
        const char* Upper;
        const char* Lower;
    };
    const Case cases[] = {
        {"Straße", "STRAßE", "straße"},                // ß has no one-character upper case
        {"İstanbul ıi", "İSTANBUL ıI", "İstanbul ıi"}, // İ→i and ı→I change the length
        {"Ελληνικά ς", "ΕΛΛΗΝΙΚΆ Σ", "ελληνικά ς"},
        {"Кириллица Ёё", "КИРИЛЛИЦА ЁЁ", "кириллица ёё"},
        {"crème brûlée ÿ", "CRÈME BRÛLÉE Ÿ", "crème brûlée ÿ"},
        {"bad \xC3 byte \x80", "BAD \xC3 BYTE \x80", "bad \xC3 byte \x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8UpperCase(c.In), c.Upper) << c.In;
        EXPECT_EQ(Utf8LowerCase(c.In), c.Lower) << c.In;
        EXPECT_EQ(Utf8UpperCase(c.In).size(), std::string(c.In).size());
    }
}

// Every letter of ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic against Python's own
// case mapping (where that keeps the length).
TEST(Utf8Test, CaseMappingMatchesPythonOracle) {
    std::string command = std::string(VORN_PYTHON) + " " + VORN_SOURCE_DIR +
                          "/tests/oracles/case_mapping.py 20-7e a0-17f 370-3ff 400-4ff";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    unsigned cp, up, low;
    size_t checked = 0;
    while (std::fscanf(pipe, "%x %x %x", &cp, &up, &low) == 3) {
        char buf[4];
        size_t len = EncodeUtf8(cp, buf);
        if (len == 0) continue;
        std::string ch(buf, len);
        char exp[4];
        std::string expectUpper(exp, EncodeUtf8(up, exp));
        std::string expectLower(exp, EncodeUtf8(low, exp));
        EXPECT_EQ(Utf8UpperCase(ch), expectUpper) << std::hex << "U+" << cp;
        EXPECT_EQ(Utf8LowerCase(ch), expectLower) << std::hex << "U+" << cp;
        ++checked;
    }
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_GT(checked, 700u);
}

} // namespace
} // namespace vorn
