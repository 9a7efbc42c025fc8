// Foreign-HTML clean-up: structure, blocks and inline tags, font tags, scripts and unsafe
// attributes, stray "<", plain-text import, and the nesting of the output against html5lib.

#include "htmledit/markup/psHtmlImporter.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tests/htmledit/HtmlOracle.h"

namespace vorn {
namespace {

std::string Clean(std::string_view html, bool addEmptyParagraph = true) {
    TpsHtmlImporter importer;
    return importer.Import(html, addEmptyParagraph);
}

TEST(psHtmlImporterTest, StructureBlocksAndInlineTags) {
    struct Case {
        std::string Input;
        std::string Expected;
    } cases[] = {
        {"<html><p>a</p><p>b</p></html>", "<html><body><p>a</p><p>b</p></body></html>"},
        {"<b>x</b>", "<p><b>x</b></p>"},
        {"text<b>x</b>", "text<p><b>x</b></p>"}, // text before the first tag of a fragment stays outside
        {"<p>a<p>b", "<p>a</p><p>b</p>"},
        {"<table><td>x", "<table><tr><td>x</td></tr></table>"}, // a row but no tbody
        {"<ul><li>a<li>b</ul>", "<ul><li>a</li><li>b</li></ul>"},
        {"<table><tr><td>a<td>b<tr><td>c</table>",
         "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>"},
        {"<p>a<b>b<i>c</p>d", "<p>a<b>b<i>c</i></b></p>d"},
        {"<p>a</b>b</p>", "<p>ab</p>"}, // an end tag that is not open is dropped
        // An end tag does not reach out of a table cell or a nested list.
        {"<div><table><tr><td>a</div>b</table></div>", "<div><table><tr><td>ab</td></tr></table></div>"},
        {"<ul><li>a<ol><li>b</li></li></ol></ul>", "<ul><li>a<ol><li>b</li></ol></li></ul>"},
        {"<P CLASS=x>y</P>", "<p class=\"x\">y</p>"},
        {"<html><head><title>t</title></head><body>x</body></html>",
         "<html><head><title>t</title></head><body><p>x</p></body></html>"},
        {"<html><head><meta name=a></head><body><meta name=b><p>x</p></body></html>",
         "<html><head><meta name=\"a\" /></head><body><p>x</p></body></html>"},
        {"<html><head><style>p { color: red }</style></head><body><p>x</p></body></html>",
         "<html><head><style>p { color: red }</style></head><body><p>x</p></body></html>"},
        {"<p>a<br>b<img src=x></p>", "<p>a<br />b<img src=\"x\" /></p>"},
        // An image's end tag closes nothing and goes; a line break's end tag is a line break.
        {"</img><p>a<img src=x></img>b</br></p>", "<p>a<img src=\"x\" />b<br /></p>"},
        {"<p>a<custom x=1>b</custom></p>", "<p>ab</p>"},
        {"<body><p>a<!-- note -->b</p></body>", "<body><p>a<!-- note -->b</p></body>"},
        // A body's content without its document (a saved draft) keeps its comments as the body did;
        // a comment inside html but outside the body goes.
        {"<p>a<!--[if mso]>x<![endif]-->b</p>", "<p>a<!--[if mso]>x<![endif]-->b</p>"},
        {"<html><!-- outside a body --><p>a</p></html>", "<html><body><p>a</p></body></html>"},
        {"<!DOCTYPE html><p>x</p>", "<p>x</p>"},
        {"<html><body></body></html>", "<html><body><p></p></body></html>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Clean(c.Input), c.Expected) << c.Input;
    EXPECT_EQ(Clean(""), "<p></p>");
    EXPECT_EQ(Clean("", false), "");
}

// An inline tag open where a block starts goes on inside the block, around its text and images,
// and after it: a link around a table (a template's button) links the table's text, never an
// empty link before it. The start tag that would hold nothing is not written; an id or name goes
// on the first copy only; an anchor without an address is not repeated; a link inside ends the
// outer one (links never nest); an inline tag ends with the block it was opened in. A paragraph
// the clean-up opened ends where a block starts.
TEST(psHtmlImporterTest, InlineTagsGoOnOverTheBlocksInside) {
    const std::pair<std::string, std::string> cases[] = {
        {"<a href=u><table><tr><td>Go</td></tr></table></a>",
         "<table><tr><td><a href=\"u\">Go</a></td></tr></table>"},
        {"<table><tr><td><span><a "
         "href=u>\r\n<table><tr><td>Buy</td></tr></table>\r\n</a></span></td></tr></table>",
         "<table><tr><td>\r\n<table><tr><td><span><a "
         "href=\"u\">Buy</a></span></td></tr></table>\r\n</td></tr></table>"},
        {"<a href=u><table><tr><td><img src=i></td><td>Shop</td></tr></table></a>",
         "<table><tr><td><a href=\"u\"><img src=\"i\" /></a></td><td><a "
         "href=\"u\">Shop</a></td></tr></table>"},
        {"<a href=u><ul><li>a<li>b</ul></a>",
         "<ul><li><a href=\"u\">a</a></li><li><a href=\"u\">b</a></li></ul>"},
        {"<a href=u><table><tr><td><a href=v>x</a> y</td></tr></table></a>",
         "<table><tr><td><a href=\"v\">x</a> y</td></tr></table>"},
        {"<b>x<div>y</div>z</b>", "<p><b>x</b></p><div><b>y</b></div><p><b>z</b></p>"},
        {"<a href=u id=k>x<div>y</div></a>",
         "<p><a href=\"u\" id=\"k\">x</a></p><div><a href=\"u\">y</a></div>"},
        {"<a href=u name=n><div>y</div><div>z</div></a>",
         "<div><a href=\"u\" name=\"n\">y</a></div><div><a href=\"u\">z</a></div>"},
        {"<a name=top><div>x</div>", "<p><a name=\"top\"></a></p><div>x</div>"},
        {"<div><a href=u>x</div><p>y</p>", "<div><a href=\"u\">x</a></div><p>y</p>"},
        {"<table><tr><td><a href=u>x<td>y</table>",
         "<table><tr><td><a href=\"u\">x</a></td><td>y</td></tr></table>"},
        {"<html><body><a href=u><h1>T</h1></a></body></html>",
         "<html><body><h1><a href=\"u\">T</a></h1></body></html>"},
        {"<body>text<div>x</div></body>", "<body><p>text</p><div>x</div></body>"},
        // A link holding only a blank (a coloured dot) that its cell closes stays, and so does an
        // empty one the input ends in.
        {"<table><tr><td><a class=dot href=#one style=\"background-color:#e33\"> </td></tr></table>",
         "<table><tr><td><a class=\"dot\" href=\"#one\" style=\"background-color:#e33\"> "
         "</a></td></tr></table>"},
        {"<p>Text<a href=u>", "<p>Text<a href=\"u\"></a></p>"},
    };
    for (const auto& [html, cleaned] : cases) {
        EXPECT_EQ(Clean(html), cleaned) << html;
        EXPECT_EQ(Clean(cleaned), cleaned) << html;
    }
}

TEST(psHtmlImporterTest, FontBecomesStyledSpan) {
    EXPECT_EQ(Clean("<font face=\"Arial\" size=\"5\" color=\"red\">x</font>"),
              "<p><span style=\"font-family:Arial;font-size:18pt;color:red\">x</span></p>");
    EXPECT_EQ(Clean("<p><font color=\"nocolour\" style=\"x:y\">a</font></p>"),
              "<p><span style=\"x:y\">a</span></p>");
    EXPECT_EQ(Clean("<p><font>a</font><font/>b</p>"), "<p><span>a</span>b</p>");
    // The tag's own style wins over its attributes: one declaration per property, no empty one.
    EXPECT_EQ(
        Clean("<p><font face=\"Arial\" color=\"red\" size=\"1\" style=\"FONT-SIZE:10px;\">a</font></p>"),
        "<p><span style=\"FONT-SIZE:10px;font-family:Arial;color:red\">a</span></p>");
    struct Case {
        std::string Size, Css;
    } sizes[] = {{"1", "10px"},   {"+1", "10px"}, {"-3", "10px"},
                 {"4", "0.19in"}, {"9", "36pt"},  {"big", "big"}};
    for (const Case& c : sizes)
        EXPECT_EQ(FontSizeToCss(c.Size), c.Css) << c.Size;
}

TEST(psHtmlImporterTest, ScriptsDisappear) {
    EXPECT_EQ(Clean("<p>a</p><script>if (a<b) alert('<p>x</p>')</script><p>b</p>"), "<p>a</p><p>b</p>");
    EXPECT_EQ(Clean("<html><script>x()</script><p>b</p></html>"),
              "<html><head></head><body><p>b</p></body></html>");
    // An unterminated script ends with the input, and it is no content of the document.
    EXPECT_EQ(Clean("<html><head><title>t</title><script>if (a<b"),
              "<html><head><title>t</title></head><body><p></p></body></html>");
    EXPECT_EQ(Clean("<script>x()</script>"), "<p></p>");
    // Style content is raw text up to its end tag.
    EXPECT_EQ(Clean("<html><head><style>p<b { }</style></head><body><p>x</p></body></html>"),
              "<html><head><style>p<b { }</style></head><body><p>x</p></body></html>");
}

TEST(psHtmlImporterTest, BogusTagsAndEmptyBodies) {
    EXPECT_EQ(Clean("<?xml version=\"1.0\"?><p>a</ x>b</p>"), "<p>ab</p>");
    EXPECT_EQ(Clean("<body></body>", false), "<body></body>"); // a paste adds no empty paragraph
    EXPECT_EQ(Clean("<body></body>", true), "<body><p></p></body>");
}

// Mailed to every recipient: kept tags lose event handlers and script addresses.
TEST(psHtmlImporterTest, UnsafeAttributesAreRemoved) {
    EXPECT_EQ(Clean("<p onclick=\"x()\"><a href=\"javascript:alert(1)\" title=\"t\">a</a>"
                    "<img src=\" JaVa\tScRiPt:x\" onError=y></p>"),
              "<p><a title=\"t\">a</a><img /></p>");
    TpsHtmlImporter importer;
    importer.OnUnknownTag = [](TpsMarkupTag&, bool& keep) { keep = true; };
    EXPECT_EQ(importer.Import("<p><x-tag onmouseover=a data=\"vbscript:b\" ok=1>c</x-tag></p>", true),
              "<p><x-tag ok=\"1\">c</x-tag></p>");
    EXPECT_EQ(Clean("<p><a href=\"java_script:x\">a</a></p>"), "<p><a href=\"java_script:x\">a</a></p>");
}

// A "<" that opens no tag used to swallow the text up to the next ">".
TEST(psHtmlImporterTest, LessThanWithoutATagIsText) {
    EXPECT_EQ(Clean("<p>I <3 it > you</p>"), "<p>I &lt;3 it > you</p>");
    EXPECT_EQ(Clean("<p>a < b</p><p>c</p>"), "<p>a &lt; b</p><p>c</p>");
    EXPECT_EQ(Clean("<p>x<</p>"), "<p>x&lt;</p>");
}

// An unterminated tag or comment at the end used to drop the rest of the input.
TEST(psHtmlImporterTest, UnterminatedTagOrCommentKeepsItsText) {
    EXPECT_EQ(Clean("<p>a</p><p>b <a href='x"), "<p>a</p><p>b &lt;a href='x</p>");
    EXPECT_EQ(Clean("<p>a<!-- b <i>c</i>"), "<p>a&lt;!-- b <i>c</i></p>");
}

// A second clean-up changes nothing: an unterminated title outside the head used to swallow the
// empty paragraph that the next clean-up then added, and "<title/>" in the body was kept as a
// title that the next clean-up dropped; quoted values keep ">" and merge tags; "</style/>" was
// read as an empty style tag, so the style stayed open and the output did not parse; an empty body
// closed by "</html>" got its empty paragraph after the document.
TEST(psHtmlImporterTest, CleanUpIsAFixedPoint) {
    const std::pair<std::string, std::string> cases[] = {
        {"e<hkeis<head><title>t</tit", "e<p></p>"},
        {"<p>a<title/>b</title>c</p>", "<p>ac</p>"},
        {"<style></style/><p>x</p>", "<style></style><p>x</p>"},
        {"\r<html><body></html>", "\r<html><body><p></p></body></html>"},
        {"<html><head></head><body></html>", "<html><head></head><body><p></p></body></html>"},
        {"<table>\r\n\t<tr>\r\n\t\t<td nowrap align=right>\t<a title=\"a > b\" href=\"<%x%>\">u</a></td>",
         "<table>\r\n\t<tr>\r\n\t\t<td nowrap align=\"right\">\t<a title=\"a > b\" "
         "href=\"<%x%>\">u</a></td></tr>"
         "</table>"},
    };
    for (const auto& [html, cleaned] : cases) {
        EXPECT_EQ(Clean(html), cleaned) << html;
        EXPECT_EQ(Clean(cleaned), cleaned) << html;
    }
}

TEST(psHtmlImporterTest, UnknownTagsAskTheHost) {
    TpsHtmlImporter importer;
    std::vector<std::string> asked;
    importer.OnUnknownTag = [&](TpsMarkupTag& tag, bool& keep) {
        asked.push_back(tag.GetText());
        keep = tag.Name() == "x-keep";
    };
    EXPECT_EQ(importer.Import("<p><x-keep a='1'>k</x-keep><x-drop>d</x-drop></p>", true),
              "<p><x-keep a=\"1\">k</x-keep>d</p>");
    EXPECT_EQ(asked, (std::vector<std::string>{"<x-keep a=\"1\">", "</x-keep>", "<x-drop>", "</x-drop>"}));
}

TEST(psHtmlImporterTest, PlainText) {
    EXPECT_EQ(PlainTextToHtml("a < b\r\n\r\nc", false), "<p>a &lt; b</p>\r\n\r\n<p>c</p>\r\n");
    EXPECT_EQ(PlainTextToHtml("a\nb\r\rc\r\n", false), "<p>a\r\nb</p>\r\n\r\n<p>c</p>\r\n");
    EXPECT_EQ(PlainTextToHtml("a\nb\r\n\r\nc", true), "<p>a</p>\r\n<p>b</p>\r\n\r\n<p>c</p>\r\n");
    EXPECT_EQ(PlainTextToHtml("", true), "");
}

// Documents with omitted end tags and missing html, head or body nest as html5lib reads them.
TEST(psHtmlImporterTest, NestingMatchesHtml5lib) {
    std::mt19937 random(31);
    auto pick = [&](std::initializer_list<const char*> options) {
        return std::string(options.begin()[random() % options.size()]);
    };
    auto inlineContent = [&] {
        return pick({"w", "<b>x</b>", "<i>y<b>z</b></i>", "<a href='u'>a</a>", "w<br>v", "<img src='i'>",
                     "<span class=c>s</span>"});
    };
    auto omit = [&] { return random() % 2 == 0; };
    std::function<std::string(int)> block = [&](int depth) -> std::string {
        switch (random() % (depth > 1 ? 4 : 7)) {
        case 0:
        case 1:
            return "<p>" + inlineContent() + "</p>";
        case 2:
            return "<h2>" + inlineContent() + "</h2>";
        case 3: {
            // Paragraphs whose end tags are left out where a next paragraph or the container ends them.
            std::string s;
            const int n = 1 + static_cast<int>(random() % 3);
            for (int i = 0; i < n; ++i)
                s += "<p>" + inlineContent() + (omit() ? "" : "</p>");
            return "<div>" + s + "</div>";
        }
        case 4: {
            const std::string list = pick({"ul", "ol"});
            std::string s = "<" + list + ">";
            const int n = 1 + static_cast<int>(random() % 3);
            for (int i = 0; i < n; ++i) {
                s += "<li>" + inlineContent();
                if (random() % 4 == 0) s += block(depth + 1);
                if (!omit()) s += "</li>";
            }
            return s + "</" + list + ">";
        }
        case 5: {
            std::string s = "<table>";
            const int rows = 1 + static_cast<int>(random() % 3);
            for (int r = 0; r < rows; ++r) {
                if (r > 0 || !omit()) s += "<tr>";
                const int cells = 1 + static_cast<int>(random() % 3);
                for (int c = 0; c < cells; ++c) {
                    s += pick({"<td>", "<th>"}) + inlineContent();
                    if (random() % 4 == 0) s += block(depth + 1);
                    if (!omit()) s += "</td>";
                }
                if (!omit()) s += "</tr>";
            }
            return s + "</table>";
        }
        default: {
            std::string s;
            const int n = 1 + static_cast<int>(random() % 2);
            for (int i = 0; i < n; ++i)
                s += "<p>" + inlineContent() + (i + 1 < n && omit() ? "" : "</p>");
            return "<blockquote>" + s + "</blockquote>";
        }
        }
    };
    std::vector<std::string> inputs, cases;
    for (int i = 0; i < 300; ++i) {
        const std::string prefix =
            pick({"", "<html>", "<html><head><title>t</title></head>", "<html><head><title>t</title>",
                  "<html><title>t</title>", "<head><title>t</title></head><body>", "<html><body>", "<body>",
                  "<html><head></head><body>"});
        std::string body;
        const int n = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < n; ++k) {
            std::string b = block(0);
            // A last paragraph may end with the document.
            if (k + 1 == n && b.starts_with("<p>") && omit()) b.resize(b.size() - 4);
            body += b;
        }
        const std::string suffix = prefix.find("<html>") != std::string::npos
                                       ? pick({"", "</body></html>", "</html>"})
                                   : prefix.find("<body>") != std::string::npos ? pick({"", "</body>"})
                                                                                : "";
        inputs.push_back(prefix + body + suffix);
        const std::string cleaned = Clean(inputs.back());
        EXPECT_EQ(Clean(cleaned), cleaned) << "a second clean-up changes nothing: " << inputs.back();
        cases.push_back(inputs.back() + "\x1f" + cleaned);
    }
    const auto trees = test::OracleLines("html_markup.py", "tree", cases);
    ASSERT_EQ(trees.size(), cases.size());
    for (size_t i = 0; i < trees.size(); ++i) {
        const size_t tab = trees[i].find('\t');
        ASSERT_NE(tab, std::string::npos) << trees[i];
        EXPECT_EQ(trees[i].substr(tab + 1), trees[i].substr(0, tab))
            << "input:  " << inputs[i] << "\noutput: " << Clean(inputs[i]);
    }
}

// Where the clean-up nests on purpose unlike HTML, one case each: font becomes span, body text is
// wrapped in a paragraph, a div inside a paragraph keeps the paragraph open, unknown tags go, a
// link around a block goes inside it.
TEST(psHtmlImporterTest, IntendedDifferencesFromHtml5lib) {
    struct Case {
        std::string Input, Html5lib, Ours;
    } cases[] = {
        {"<p><font color=red>x</font></p>", "html(body(p(font())))", "html(body(p(span())))"},
        {"<body>hello</body>", "html(body())", "html(body(p()))"},
        {"<p>a<div>b</div>c", "html(body(p() div()))", "html(body(p(div())))"},
        {"<p><custom>x</custom></p>", "html(body(p(custom())))", "html(body(p()))"},
        {"<a href=u><div>x</div></a>", "html(body(a(div())))", "html(body(div(a())))"},
    };
    std::vector<std::string> texts;
    for (const Case& c : cases)
        texts.push_back(c.Input + "\x1f" + Clean(c.Input));
    const auto trees = test::OracleLines("html_markup.py", "tree", texts);
    ASSERT_EQ(trees.size(), std::size(cases));
    for (size_t i = 0; i < trees.size(); ++i)
        EXPECT_EQ(trees[i], cases[i].Html5lib + "\t" + cases[i].Ours) << cases[i].Input;
    EXPECT_EQ(Clean("<table><tr><td>x</td></tr></table>").find("tbody"), std::string::npos);
}

} // namespace
} // namespace vorn
