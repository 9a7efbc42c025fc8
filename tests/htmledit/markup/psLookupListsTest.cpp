// Fixed tables: tag codes, colours (against tinycss2's keyword values), entities (against
// Python's html.unescape) and the edit-message list.

#include "htmledit/markup/psLookupLists.h"

#include <gtest/gtest.h>

#include <random>

#include "htmledit/base/psStrings.h"
#include "tests/htmledit/HtmlOracle.h"

namespace vorn {
namespace {

// Checks the lookup tables in both directions, name to value and back, and the parsers and
// encoders that use them. Fixed cases pin single entries, table sizes and the results for bad
// input. Two broader tests send their input to a Python script and compare the answers by
// position, so they first assert that the number of lines agrees. Colours keep red in the lowest
// byte, and the system colours pinned here have 0xFF in the top byte.
TEST(psLookupListsTest, TagCodes) {
    EXPECT_EQ(TagCodeOfName("TD"), 24);
    EXPECT_EQ(TagCodeOfName("font"), 38);
    EXPECT_EQ(TagCodeOfName("@drv"), 29);
    EXPECT_EQ(TagCodeOfName("!--"), 30);
    EXPECT_EQ(TagNameOfCode(29), "");
    EXPECT_EQ(TagNameOfCode(38), "");
    EXPECT_EQ(TagNameOfCode(-1), "");
    for (int code = 0; code < 38; ++code) {
        // Code 29 is reached from "@drv" but gives back an empty name, so it cannot make the round
        // trip. Code 38 is the same, which is why the loop stops before it.
        if (code != 29) {
            EXPECT_EQ(TagCodeOfName(TagNameOfCode(code)), code) << code;
        }
    }
}

TEST(psLookupListsTest, ColorNames) {
    EXPECT_EQ(ColorFromName("ButtonFace"), 0xFF00000Fu);
    EXPECT_EQ(ColorToName(0xFF000014), "buttonhighlight");
    EXPECT_EQ(ColorToName(0xFF00000F), "buttonface"); // not threedface: the first entry wins
    // Read from the low byte up this is red 0x93, green 0x70, blue 0xDB, the reverse of the CSS
    // order #9370DB.
    EXPECT_EQ(ColorFromName("mediumpurple"), 0x00DB7093u);
    EXPECT_EQ(ColorFromName("highlighttext"), clNone);
    EXPECT_EQ(ColorFromName("hightlighttext"), 0xFF00000Eu);
    EXPECT_EQ(ColorFromName("threedlightshadow"), 0xFF000014u);
    EXPECT_EQ(ColorFromName("threedhighlight"), 0xFF000016u);
    EXPECT_EQ(ColorToName(0x00FFFF00), "aqua");
    EXPECT_EQ(ColorFromName("bisque"), clNone);
    EXPECT_EQ(ColorFromName("transparent"), clTransparent);
    // 136 of these are ordinary colours, as ColorValuesMatchCss asserts; the other 29 are system
    // colours or transparent.
    EXPECT_EQ(ColorTableEntries().size(), 165u);
}

TEST(psLookupListsTest, SystemColorsResolveToFixedClassicValues) {
    EXPECT_EQ(ResolveSystemColor(ColorFromName("buttonface")), RgbColor(212, 208, 200));
    EXPECT_EQ(ResolveSystemColor(ColorFromName("window")), RgbColor(255, 255, 255));
    EXPECT_EQ(ResolveSystemColor(ColorFromName("infobackground")), RgbColor(255, 255, 225));
    // An ordinary colour passes through unchanged, so callers need not test for a system colour
    // first.
    EXPECT_EQ(ResolveSystemColor(RgbColor(1, 2, 3)), RgbColor(1, 2, 3));
    // No entry resolves to another system colour, so one call is enough.
    for (const auto& [name, value] : ColorTableEntries())
        EXPECT_FALSE(IsSystemColor(ResolveSystemColor(value))) << name;
}

// Every ordinary colour name has the value CSS gives it.
TEST(psLookupListsTest, ColorValuesMatchCss) {
    std::string names;
    std::vector<std::pair<std::string, TpsColor>> ordinary;
    for (const auto& entry : ColorTableEntries())
        if (!IsSystemColor(entry.second) && entry.second != clTransparent) {
            ordinary.push_back(entry);
            // One name per line, in the same order as the vector, since the answers are matched by
            // index alone.
            names += entry.first + "\n";
        }
    ASSERT_EQ(ordinary.size(), 136u);
    const auto expected = test::OracleLinesOfText("css_tinycss2.py", "colors", names);
    ASSERT_EQ(expected.size(), ordinary.size());
    for (size_t i = 0; i < ordinary.size(); ++i) {
        const TpsColor v = ordinary[i].second;
        // Taking the low byte first gives the CSS order: 0x00DB7093 is written as 93, 70, DB.
        EXPECT_EQ(ByteToHex(v & 0xFF) + ByteToHex(v >> 8 & 0xFF) + ByteToHex(v >> 16 & 0xFF), expected[i])
            << ordinary[i].first;
    }
}

TEST(psLookupListsTest, ColorTexts) {
    // Three-digit hex doubles each digit, so #abc is AA, BB, CC, while five digits or a non-hex
    // digit give clNone. rgb() needs exactly three plain numbers; 256 is refused, not clamped.
    struct Case {
        std::string Text;
        TpsColor Expected;
    } cases[] = {
        {"#ff0000", RgbColor(255, 0, 0)},
        {"#F00", RgbColor(255, 0, 0)}, // three-digit hex is a colour
        {"#abc", RgbColor(0xAA, 0xBB, 0xCC)},
        {"#ff00zz", clNone},
        {"#ff000", clNone},
        {"rgb(255, 0, 0)", RgbColor(255, 0, 0)},
        {"RGB( 1 , 2 , 3 )", RgbColor(1, 2, 3)},
        {"rgb(256,0,0)", clNone},
        {"rgb(1,2)", clNone},
        {"rgb(1,2,3,4)", clNone},
        {"rgb(10%,0,0)", clNone},
        {"Red", RgbColor(255, 0, 0)},
        {"inherit", clNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseCssColor(c.Text), c.Expected) << c.Text;
    EXPECT_TRUE(IsValidCssColor("#fff"));
    EXPECT_EQ(ColorToCssText(clNone), "");
    // A colour with a name is written as that name; others become six lower-case hex digits with
    // leading zeros kept.
    EXPECT_EQ(ColorToCssText(RgbColor(255, 0, 0)), "red");
    EXPECT_EQ(ColorToCssText(RgbColor(1, 2, 0xAB)), "#0102ab");
}

TEST(psLookupListsTest, EntityTable) {
    const TpsHtmlCodeTable& table = HtmlCodeTable();
    EXPECT_EQ(table.Count(), 101);
    // Names are case-sensitive here. Zero, a surrogate such as D800 and 1114112, one past the last
    // code point, all give U+FFFD, while 153 is read as the Windows-1252 trade mark sign. A failed
    // lookup sets the code to -1.
    struct Case {
        std::string Text;
        bool Ok;
        char32_t Code;
    } cases[] = {
        {"&amp;", true, 38},
        {"&AMP;", false, char32_t(-1)},
        {"&#8364;", true, 8364},
        {"&#;", false, char32_t(-1)},
        {"&#x41;", true, 0x41},
        {"&#X1F600;", true, 0x1F600},
        {"&#0;", true, 0xFFFD},
        {"&#xD800;", true, 0xFFFD},
        {"&#1114112;", true, 0xFFFD},
        {"&#153;", true, 0x2122},
        {"&trade;", true, 0x2122},
        {"&yuml;", true, 0xFF},
        {"&rsquo;", false, char32_t(-1)},
        {"&#12a;", false, char32_t(-1)},
    };
    for (const Case& c : cases) {
        char32_t code = 0;
        EXPECT_EQ(table.EntityToChar(c.Text, code), c.Ok) << c.Text;
        EXPECT_EQ(code, c.Code) << c.Text;
    }
    std::string text;
    EXPECT_TRUE(table.CharToEntity(0x2122, text));
    EXPECT_EQ(text, "&trade;");
    EXPECT_FALSE(table.CharToEntity(39, text));
    // The string still held "&trade;" from the call above, so a failed lookup clears its output.
    EXPECT_EQ(text, "");
    EXPECT_EQ(table.NbspChar(), 0xA0u);
}

TEST(psLookupListsTest, DecodeAndEncodeEntities) {
    EXPECT_EQ(DecodeEntities("a &amp; b &bogus; c &#65;"), "a & b &bogus; c A");
    // Names missing from the output table decode by the HTML list instead of staying as text.
    EXPECT_EQ(DecodeEntities("&rsquo;&euro;&hellip;"), "\xE2\x80\x99\xE2\x82\xAC\xE2\x80\xA6");
    // The decoder accepts "&AMP;" although EntityToChar refuses it. An ampersand that starts no
    // reference stays as text.
    EXPECT_EQ(DecodeEntities("&AMP;&#x1F600;& ;&"), "&\xF0\x9F\x98\x80& ;&");
    EXPECT_EQ(EncodeEntities("a<b \xC2\xA9 \xE2\x84\xA2 \xC3\xA9 \xE2\x82\xAC", false),
              "a&lt;b &copy; &trade; &eacute; \xE2\x82\xAC");
    // With true, characters are written as decimal references instead of names, so the no-break
    // space becomes &#160;.
    EXPECT_EQ(EncodeEntities("\"\xC2\xA0\"", true), "&#34;&#160;&#34;");
    // A byte that is not valid UTF-8 is passed through, neither dropped nor replaced.
    EXPECT_EQ(EncodeEntities("bad\xFF byte", false), "bad\xFF byte");
}

// Writes each character as lower-case hex with spaces between, the form the Python script answers
// in: "a" followed by U+00E9 gives "61 e9", and empty text gives an empty string.
std::string CodePoints(std::string_view utf8) {
    std::string out;
    for (char32_t c : DecodeUtf8ToChars(utf8)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(c));
        out += (out.empty() ? "" : " ") + std::string(buf);
    }
    return out;
}

// Texts built from references of every sort decode as Python's html.unescape decodes them.
TEST(psLookupListsTest, DecodeEntitiesMatchesPython) {
    // Each reference here ends in a semicolon; Python also decodes some unclosed names, such as
    // "&amp", which these pieces never produce. "&notin;" begins with the shorter name "&not", so
    // the whole name has to win.
    const std::vector<std::string> pieces = {
        "a",        " ",        "\xC3\xA9",        ";",          "& ",
        "&bogus;",  "&xyz;",    "&amp;",           "&lt;",       "&rsquo;",
        "&euro;",   "&hellip;", "&AMP;",           "&nbsp;",     "&Eacute;",
        "&trade;",  "&notin;",  "&NotEqualTilde;", "&#65;",      "&#x41;",
        "&#X20AC;", "&#0;",     "&#xD800;",        "&#1114112;", "&#99999999999999;",
        "&#153;",   "&#150;",   "&#129;",          "&#x1F600;",  "&#;",
        "&#x;"};
    // The fixed seed and plain remainders give the same 300 texts on every run, so a failure can
    // be repeated.
    std::mt19937 random(7);
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) {
        std::string t;
        // Zero to five pieces, so empty texts occur too and must still get an answer line of their
        // own.
        const int n = static_cast<int>(random() % 6);
        for (int k = 0; k < n; ++k)
            t += pieces[random() % pieces.size()];
        texts.push_back(t);
    }
    const auto expected = test::OracleLines("html_markup.py", "unescape", texts);
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(CodePoints(DecodeEntities(texts[i])), expected[i]) << texts[i];
}

TEST(psLookupListsTest, EditMessages) {
    EXPECT_TRUE(IsEditingMessage(97));
    EXPECT_TRUE(IsEditingMessage(4690));
    // 97 and 4690 are listed but 98 is not, so the list cannot be replaced by one range check.
    EXPECT_FALSE(IsEditingMessage(98));
    EXPECT_EQ(TpsEditMessageList().Count(), 69);
}

} // namespace
} // namespace vorn
