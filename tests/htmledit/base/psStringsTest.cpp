// String helpers: white space, splitting, positions, UTF-8 decoding (against Python's decoder),
// the ring buffer and the token parser.

#include "htmledit/base/psStrings.h"

#include <gtest/gtest.h>

#include <random>

#include "htmledit/base/psGlobals.h"
#include "tests/htmledit/HtmlOracle.h"

namespace vorn {
namespace {

// The helpers differ in what they treat as blank: TrimSpaces stops at a tab, while the leading and
// trailing blank trimmers remove spaces and tabs alike.
TEST(psStringsTest, WhiteSpaceHelpers) {
    EXPECT_EQ(CollapseWhiteSpace("  a \r\n b  "), "a b");
    EXPECT_EQ(CollapseWhiteSpace("\t\t"), "");
    // Each run shrinks to its own first character: space, tab, space, space gives a space, but
    // tab, space gives a tab.
    EXPECT_EQ(CollapseBlanks("a \t  b\t c"), "a b\tc");
    EXPECT_EQ(TrimSpaces("\t a \t"), "\t a \t");
    EXPECT_EQ(TrimSpaces("  a b  "), "a b");
    EXPECT_EQ(TrimLeadingBlanks(" \ta "), "a ");
    EXPECT_EQ(TrimTrailingBlanks(" a\t "), " a");
    // A tab becomes a fixed number of fill characters, whatever column it stands in. A count of 0
    // simply deletes it.
    EXPECT_EQ(ReplaceTabsBySpaces("a\tb", '.', 3), "a...b");
    EXPECT_EQ(ReplaceTabsBySpaces("a\tb", '.', 0), "ab");
    // Three spaces: two non-breaking spaces and one plain space at the end of the run.
    EXPECT_EQ(DoubleSpacesToNbsp("a   b"), "a\xC2\xA0\xC2\xA0 b");
    EXPECT_EQ(DoubleSpacesToNbsp(" x "), " x ");
}

// DeleteAll rescans its result, while ReplaceAll doesn't look again at text it has inserted. If it
// did, replacing "a" by "aa" would never end. An empty search text leaves the input unchanged.
TEST(psStringsTest, ReplaceAndDelete) {
    EXPECT_EQ(DeleteAll("aabbb", "ab"), "b"); // "aabbb" -> "abb" -> "b": repeated until none is left
    EXPECT_EQ(DeleteAll("xaabby", "ab"), "xy");
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

TEST(psStringsTest, SplittingAndJoining) {
    // Empty items between separators are kept, so positions stay meaningful, but an empty text
    // gives no items rather than one empty item.
    EXPECT_EQ(SplitTrimmed(" a , b ,,c ", ','), (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_TRUE(SplitTrimmed("", ',').empty());
    EXPECT_EQ(StringsToText({"a", "b"}), "a\r\nb\r\n");
    // Only the pair CR LF ends a line. A lone CR or LF stays inside its line, and a final CR LF
    // adds no empty line.
    EXPECT_EQ(TextToStrings("a\r\nb\rc\nd\r\n"), (std::vector<std::string>{"a", "b\rc\nd"}));
    EXPECT_EQ(TextToStrings("a\r\n\r\nb"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(AppendWithSemicolon("", "a"), "a");
    EXPECT_EQ(AppendWithSemicolon("a", "b"), "a;b");
    // A separator already at the end, even with a space after it, isn't doubled.
    EXPECT_EQ(AppendWithSemicolon("a; ", "b"), "a;b");
    EXPECT_EQ(AppendWithSemicolon(" ;", "b"), " ;b");
    // Names come back in lower case, empty declarations are skipped, and a name without a colon
    // still counts.
    EXPECT_EQ(DeclarationNames(" Color: red;;font-SIZE:1px; x "),
              (std::vector<std::string>{"color", "font-size", "x"}));
    EXPECT_TRUE(DeclarationNames("").empty());
}

// TakeInteger cuts the first item and its comma off the text, so repeated calls walk a list. The
// item is consumed even when it isn't a number: "x,5" fails and leaves "5", which lets a caller go
// on.
TEST(psStringsTest, TakeInteger) {
    struct Case {
        std::string Text;
        bool Ok;
        int Value;
        std::string Rest;
    } cases[] = {
        {" 12 ,34", true, 12, "34"}, {"34", true, 34, ""},
        {",5", false, 0, ""}, // a comma at the start: the whole text is read
        {"x,5", false, 0, "5"},      {"-7", true, -7, ""},
    };
    for (const Case& c : cases) {
        std::string text = c.Text;
        int value = -99;
        EXPECT_EQ(TakeInteger(text, value), c.Ok) << c.Text;
        // The output value is checked only on success; after a failure the test promises nothing
        // about it.
        if (c.Ok) {
            EXPECT_EQ(value, c.Value) << c.Text;
        }
        EXPECT_EQ(text, c.Rest) << c.Text;
    }
}

// Positions count from 0 and CopyRange includes both ends, so 1 to 3 gives three characters. An
// end beyond the text raises an assertion failure instead of being cut short.
TEST(psStringsTest, PositionsAndRanges) {
    EXPECT_EQ(TextBetween("a(bc)d", '(', ')'), "bc");
    EXPECT_EQ(TextBetween("a()d", '(', ')'), "");
    // A closing character before the opening one doesn't count, and the result is empty.
    EXPECT_EQ(TextBetween(")a(", '(', ')'), "");
    EXPECT_EQ(CopyRange("abcdef", 1, 3), "bcd");
    EXPECT_THROW(CopyRange("abc", 1, 5), EpsAssertionFailure);
    // The search begins at the given index: from 2 the b at 1 is passed over and the one at 4
    // found. Backwards from 3 it reaches the b at 1.
    EXPECT_EQ(FindCharForward("abcabc", 'b', 2), 4);
    EXPECT_EQ(FindCharBackward("abcabc", 'b', 3), 1);
    EXPECT_EQ(FindCharForward("abc", 'z', 0), -1);
    EXPECT_EQ(FindCharNotIn("  \tx", " \t", 0), 3);
    EXPECT_EQ(PsPosFrom("abcabc", "bc", 2), 4);
    EXPECT_EQ(PsLastPos("abcabc", "ab"), 3);
    EXPECT_EQ(FirstNonSpace("   a", 0), 3);
    EXPECT_THROW(PsPosFrom("abc", "", 0), EpsAssertionFailure);
}

// PadLeftZeros only lengthens, so "1234" keeps its four digits at width 3, and a negative count
// gives no spaces.
TEST(psStringsTest, SmallConversions) {
    int64_t h = 0;
    EXPECT_TRUE(HexToInt(" ff ", h));
    EXPECT_EQ(h, 255);
    EXPECT_FALSE(HexToInt("fg", h));
    EXPECT_EQ(ByteToHex(0x0A), "0a");
    EXPECT_EQ(Spaces(-2), "");
    EXPECT_EQ(PadLeftZeros("7", 3), "007");
    EXPECT_EQ(PadLeftZeros("1234", 3), "1234");
    int v = 0;
    EXPECT_TRUE(TryStrToIntSafe("+42", v));
    EXPECT_EQ(v, 42);
    EXPECT_FALSE(TryStrToIntSafe("4 2", v));
    // This number has only digits but exceeds the range of int, so it fails rather than wrapping
    // around.
    EXPECT_FALSE(TryStrToIntSafe("99999999999", v));
    EXPECT_EQ(CharClass(' '), 0);
    EXPECT_EQ(CharClass('#'), 1);
    EXPECT_EQ(CharClass('a'), 2);
    EXPECT_TRUE(IsQuote('\''));
}

// The word url matches in any case and blanks around the whole are ignored. Every form not
// accepted yields an empty string, not an exception.
TEST(psStringsTest, ParseCssUrlTakesOnlyDoubleQuotedAddresses) {
    EXPECT_EQ(ParseCssUrl(" URL(\"a/b.gif\") "), "a/b.gif");
    EXPECT_EQ(ParseCssUrl("url('a.gif')"), "");
    EXPECT_EQ(ParseCssUrl("url(a.gif)"), "");
    EXPECT_EQ(ParseCssUrl("uri(\"a.gif\")"), "");
}

TEST(psStringsTest, Utf8DecodingNeverReadsPastTheEnd) {
    EXPECT_EQ(DecodeUtf8ToChars("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), U"a\u00E9\u20AC\U0001F600");
    EXPECT_EQ(DecodeUtf8ToChars("\xE2\x82"), U"\uFFFD");       // truncated: one replacement
    EXPECT_EQ(DecodeUtf8ToChars("\xC0\x80"), U"\uFFFD\uFFFD"); // overlong lead bytes are never valid
    EXPECT_EQ(DecodeUtf8ToChars("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD"); // surrogate
    EXPECT_EQ(CharsToUtf8(U"\U0001F600"), "\xF0\x9F\x98\x80");
    // A lone surrogate has no UTF-8 form, so the encoder writes the three bytes of U+FFFD.
    EXPECT_EQ(CharToUtf8(0xD800), "\xEF\xBF\xBD");
}

// Random byte strings (biased towards UTF-8 lead and continuation bytes) decode as Python does.
TEST(psStringsTest, Utf8DecodingMatchesPython) {
    // The fixed seed yields the same byte strings in each run, so a failure can be repeated.
    std::mt19937 random(4711);
    const unsigned char pool[] = {'a',  0x80, 0x8F, 0x9F, 0xA0, 0xBF, 0xC2, 0xC3, 0xDF, 0xE0, 0xE2, 0xED,
                                  0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xC0, 0xC1, 0x90, 0xF1, 0xF8, 0x00, 0x7F};
    std::vector<std::string> hexCases, texts;
    for (int i = 0; i < 400; ++i) {
        std::string bytes, hex;
        // Lengths run from 0 to 8, so empty input and sequences cut off at the end both occur.
        const int n = static_cast<int>(random() % 9);
        for (int k = 0; k < n; ++k) {
            const unsigned char b = pool[random() % sizeof pool];
            bytes += static_cast<char>(b);
            // The oracle gets hex digits because its cases are separated by NUL and the pool
            // contains a zero byte.
            hex += ByteToHex(b);
        }
        texts.push_back(bytes);
        hexCases.push_back(hex);
    }
    const std::vector<std::string> expected = test::OracleLines("html_markup.py", "utf8", hexCases);
    // The sizes must agree before the loop indexes both lists. An empty case still needs its own,
    // empty, answer line.
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string mine;
        for (char32_t c : DecodeUtf8ToChars(texts[i])) {
            if (!mine.empty()) mine += ' ';
            char buf[16];
            // Code points are written as lower-case hex without padding, with one space between
            // them, to match the oracle's line exactly.
            std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(c));
            mine += buf;
        }
        EXPECT_EQ(mine, expected[i]) << "bytes " << hexCases[i];
    }
}

TEST(psStringsTest, RingBufferKeepsTheLastCharacters) {
    TpsStringRingBuffer ring(3);
    ring.AddText("ab");
    EXPECT_EQ(ring.GetText(), "ab");
    // The literal is split because a hex escape takes as many hex digits as follow, and d is one.
    // The capacity counts characters, not bytes: c, é and d fill the three places although they
    // take four bytes.
    ring.AddText("c\xC3\xA9"
                 "d");
    EXPECT_EQ(ring.GetText(), "c\xC3\xA9"
                              "d");
    EXPECT_THROW(TpsStringRingBuffer(256), EpsAssertionFailure);
}

// Unlike SplitTrimmed, the parser never returns an empty token here: leading and doubled commas
// are skipped, and the trailing one gives no third token.
TEST(psStringsTest, TokenParserSkipsRunsOfSeparators) {
    TpsTokenParser parser(",,a,,bc,");
    std::string token;
    EXPECT_TRUE(parser.NextToken(',', token));
    EXPECT_EQ(token, "a");
    EXPECT_TRUE(parser.NextToken(',', token));
    EXPECT_EQ(token, "bc");
    EXPECT_FALSE(parser.NextToken(',', token));
}

} // namespace
} // namespace vorn
