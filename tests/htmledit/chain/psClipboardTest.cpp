// The clipboard's HTML data: the CF_HTML block byte for byte, its reading (spaces around values,
// a first line without ":", offsets outside the data), the text/html form with fragment comments,
// and the lines of a plain-text paste after line-end normalisation.

#include "htmledit/chain/psClipboard.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(psClipboardTest, CfHtmlIsWrittenByteForByte) {
    std::string html(200, 'x');
    const std::string data = BuildCfHtml(html, 120, 180);
    EXPECT_EQ(data.substr(0, 163), "Version:1.0\r\n"
                                   "StartHTML:000000000\r\n"
                                   "EndHTML:000000000\r\n"
                                   "StartFragment:000000282\r\n"
                                   "EndFragment:000000343\r\n"
                                   "StartSelection:000000000\r\n"
                                   "EndSelection:000000000\r\n"
                                   "SourceURL:\r\n");
    EXPECT_EQ(data.substr(163), html + "\r\n");
    // The offsets select the body: positions 120 to 180 of the html.
    html = std::string(119, 'h') + std::string(61, 'B') + std::string(20, 't');
    std::string fragment;
    ASSERT_TRUE(GetCfHtmlFragment(BuildCfHtml(html, 120, 180), fragment));
    EXPECT_EQ(fragment, std::string(61, 'B'));
}

TEST(psClipboardTest, CfHtmlIsRead) {
    int start = 0, end = 0;
    EXPECT_TRUE(
        FindCfHtmlFragmentOffsets("Version:1.0\r\nStartFragment:  42 \r\nEndFragment:44\r\n<p>", start, end));
    EXPECT_EQ(start, 43);
    EXPECT_EQ(end, 44);
    EXPECT_FALSE(FindCfHtmlFragmentOffsets("<html>\r\nStartFragment:1\r\nEndFragment:2\r\n", start, end));
    EXPECT_FALSE(
        FindCfHtmlFragmentOffsets("Version:1.0\r\nStartFragment:x\r\nEndFragment:2\r\n", start, end));
    std::string name, value;
    EXPECT_TRUE(ParseCfHtmlHeaderLine(" SourceURL : http://a:b ", name, value));
    EXPECT_EQ(name, "SourceURL");
    EXPECT_EQ(value, "http://a:b");
    EXPECT_FALSE(ParseCfHtmlHeaderLine("no colon", name, value));
    EXPECT_EQ(name + value, "");
    // Offsets beyond the data are clamped; an end before the start gives nothing.
    std::string fragment;
    EXPECT_TRUE(
        GetCfHtmlFragment("Version:1.0\r\nStartFragment:30\r\nEndFragment:999999\r\n<p>tail", fragment));
    EXPECT_EQ(fragment,
              std::string("Version:1.0\r\nStartFragment:30\r\nEndFragment:999999\r\n<p>tail").substr(30));
    EXPECT_FALSE(GetCfHtmlFragment("StartFragment:-5\r\nEndFragment:-9\r\n", fragment));
    EXPECT_EQ(fragment, "");
}

TEST(psClipboardTest, TextHtmlCarriesFragmentComments) {
    const std::string html = "<html><body>abc</body></html>";
    const std::string data = BuildClipboardHtml(html, 13, 15);
    EXPECT_EQ(data, "<html><body><!--StartFragment-->abc<!--EndFragment--></body></html>");
    struct Case {
        std::string Text, Pasted;
    } cases[] = {
        {data, "abc"},
        {"<html><body class=x>\r\n<p>b</p></body></html>", "\r\n<p>b</p>"},
        {"<p>plain fragment</p>", "<p>plain fragment</p>"},
        {BuildCfHtml("<html><body><p>z</p></body></html>", 13, 20), "<p>z</p>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPastedHtml(c.Text), c.Pasted) << c.Text;
}

TEST(psClipboardTest, PastedLines) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(SplitPastedLines("a  b\r\n\r\nc"), (Lines{"a b\r", "\r", "c"}));
    EXPECT_EQ(SplitPastedLines("a  b\n\nc"), (Lines{"a b\r", "\r", "c"})) << "a lone LF is a line end";
    EXPECT_EQ(SplitPastedLines("  x \t\ny\n"), (Lines{"x\r", "y\r"}));
    EXPECT_EQ(NormalizeLineEnds("a\r\nb\nc\rd"), "a\rb\rc\rd");
}

} // namespace
} // namespace vorn
