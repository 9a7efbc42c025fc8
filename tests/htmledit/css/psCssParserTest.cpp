// The CSS reader: rules, selectors and declarations, STOP, line and column of errors by
// strictness, and a differential reading against tinycss2.

#include "htmledit/css/psCssParser.h"
#include "htmledit/css/psCssParserHtmlEdit.h"

#include <gtest/gtest.h>

#include <random>

#include "htmledit/base/psStrings.h"
#include "tests/htmledit/HtmlOracle.h"

namespace vorn {
namespace {

// Flattens each delivered declaration to "selector|property|value" in the order of delivery, so
// that one comparison covers content, count and order. The callback ignores the context and never
// throws, so strictness 0 has no refusal to act on here.
std::vector<std::string> Calls(std::string_view css) {
    std::vector<std::string> calls;
    ParseCss(
        css,
        [&](const std::string& s, const std::string& p, const std::string& v, const TpsCssParseContext&) {
            calls.push_back(s + "|" + p + "|" + v);
        },
        nullptr, 0);
    return calls;
}

TEST(psCssParserTest, RulesAndDeclarations) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Calls("p { color: red; margin: 0 }"), (V{"p|color|red", "p|margin|0"}));
    // A grouped rule is unrolled: one declaration under two selectors makes two calls, in the
    // order of the list.
    EXPECT_EQ(Calls("h1, .h1 { font-weight: bold; }"), (V{"h1|font-weight|bold", ".h1|font-weight|bold"}));
    EXPECT_EQ(Calls("a:hover { color: blue }"), (V{"a:hover|color|blue"}));
    EXPECT_EQ(Calls("p { background: url('x:y') }"), (V{"p|background|url('x:y')"}));
    // STOP in selector position ends the reading for good. The valid rule for p after it is lost
    // too, while the next case shows that rules read before it stay delivered.
    EXPECT_EQ(Calls("STOP { color: red } p { color: blue }"), V{});
    EXPECT_EQ(Calls("p { color: red } STOP {} q { x: y }"), (V{"p|color|red"}));
    // The gap between two commas counts as a selector and is delivered as an empty string. A rule
    // with no selector text at all, as in the next case, delivers nothing.
    EXPECT_EQ(Calls("a,,b { x: 1 }"), (V{"a|x|1", "|x|1", "b|x|1"}));
    EXPECT_EQ(Calls("{ x: 1 }"), V{});
    // A piece without a colon is not dropped at its ";". The property runs up to the next ":", so
    // "foo; color" arrives as one name.
    EXPECT_EQ(Calls("p { foo; color: red }"), (V{"p|foo; color|red"}));
    EXPECT_EQ(Calls("p { color: red"), V{}); // a last declaration without an end is not delivered
    // Blanks around property and value are cut off, and a run of blanks inside the value, line
    // ends included, shrinks to one space.
    EXPECT_EQ(Calls("p\r\n{\r\n  font-family :\tTimes  New\r\nRoman ;\r\n}"),
              (V{"p|font-family|Times New Roman"}));
}

// Provokes a refusal at the property named failing and returns where the parser placed it. The
// callback throws with a message only, so Line and Column in the caught exception have been filled
// in by ParseCss.
TpsCssParseContext FailAt(std::string_view css, int strictness, const std::string& failing) {
    try {
        ParseCss(
            css,
            [&](const std::string&, const std::string& p, const std::string&, const TpsCssParseContext&) {
                if (p == failing) throw EpsHtmlEditCssParserInvalidAttributeValueException("bad value");
            },
            nullptr, strictness);
    } catch (const EpsHtmlEditCssParserException& e) {
        return {nullptr, e.Line, e.Column, strictness};
    }
    // Reached when nothing was thrown. The -1 cannot be mistaken for a real position, since lines
    // count from 0 and columns from 1.
    return {nullptr, -1, -1, strictness};
}

// Lines end at CR LF, CR or LF alike; the column is that of the ";" or "}" ending the declaration.
TEST(psCssParserTest, ErrorPositions) {
    // Lines count from 0, columns from 1. In "c { bad: 3; }" the ";" is the eleventh character of
    // the third line, which gives 2 and 11. In the last case the two-byte letter is character 7,
    // and the "}" that ends the declaration is character 9.
    struct Case {
        std::string Css;
        int Line, Column;
    } cases[] = {
        {"a { x: 1; }\r\nb { y: 2; }\r\nc { bad: 3; }", 2, 11},
        {"a { x: 1; }\nb { y: 2; }\nc { bad: 3; }", 2, 11},
        {"a { x: 1; }\rb { y: 2; }\rc { bad: 3; }", 2, 11},
        {"a {\n\n bad: \xC3\xA9 }", 2, 9}, // a character of two bytes counts once
    };
    for (const Case& c : cases) {
        const TpsCssParseContext at = FailAt(c.Css, 0, "bad");
        EXPECT_EQ(at.Line, c.Line) << c.Css;
        EXPECT_EQ(at.Column, c.Column) << c.Css;
    }
    try {
        ParseCss(
            "p {\r\n x: 1;\r\n}",
            [](const std::string&, const std::string&, const std::string&, const TpsCssParseContext&) {
                throw EpsHtmlEditCssParserInvalidAttributeValueException("no");
            },
            nullptr, 0);
        FAIL();
    } catch (const EpsHtmlEditCssParserException& e) {
        EXPECT_STREQ(e.what(), "Error parsing CSS file:\rno\rin Line 1 Column 6");
    }
}

TEST(psCssParserTest, StrictnessDecidesWhichFailuresStop) {
    // Returns the number of callback calls, negated when the parse ended in an exception. Thus -1
    // means stopped at a, and 2 means a was passed over and b still delivered.
    auto run = [](int strictness, bool unknown) {
        int delivered = 0;
        try {
            ParseCss(
                "p { a: 1; b: 2 }",
                [&](const std::string&, const std::string& p, const std::string&, const TpsCssParseContext&) {
                    // Counted before the throw, so that a refused declaration counts as well.
                    // Otherwise a stop at a would give 0, which has no sign to tell it from a
                    // parse that ran through.
                    ++delivered;
                    if (p == "a" && unknown) throw EpsHtmlEditCssParserUnknownAttributeException("u");
                    if (p == "a") throw EpsHtmlEditCssParserInvalidAttributeValueException("i");
                },
                nullptr, strictness);
        } catch (const EpsHtmlEditCssParserException&) {
            return -delivered;
        }
        return delivered;
    };
    // Strictness 0 stops on both kinds of refusal, 1 passes over unknown properties but stops on
    // invalid values, and 2 passes over both.
    EXPECT_EQ(run(0, true), -1);
    EXPECT_EQ(run(1, true), 2);
    EXPECT_EQ(run(2, true), 2);
    EXPECT_EQ(run(0, false), -1);
    EXPECT_EQ(run(1, false), -1);
    EXPECT_EQ(run(2, false), 2);
    // Strictness covers the parser's own refusals only. A foreign exception ends the parse even at
    // 2, and reaches the caller as EpsHtmlEditCssParserException instead of the std::runtime_error
    // that was thrown.
    EXPECT_THROW(ParseCss(
                     "p { a: 1 }",
                     [](const std::string&, const std::string&, const std::string&,
                        const TpsCssParseContext&) { throw std::runtime_error("other"); },
                     nullptr, 2),
                 EpsHtmlEditCssParserException);
}

// An editor receives each declaration once per selector; a value it refuses under strictness 0
// stops the import with the line, the declarations before it kept.
TEST(psCssParserTest, IntoEditorCallsSetStyleAttribute) {
    // Stands in for an editor and records what it accepts. The check for "bad" comes before the
    // push, so a refused declaration leaves no entry in Calls.
    struct TEditor : TpsCssStyleTarget {
        std::vector<std::string> Calls;
        void SetStyleAttribute(const std::string& s, const std::string& p, const std::string& v) override {
            if (v == "bad") throw EpsHtmlEditCssParserInvalidAttributeValueException("no " + p);
            Calls.push_back(s + "|" + p + "|" + v);
        }
    } editor;
    ParseCssIntoEditor("h1, .h1 { font-weight: bold }\r\np { color: red }", editor, 0);
    EXPECT_EQ(editor.Calls,
              (std::vector<std::string>{"h1|font-weight|bold", ".h1|font-weight|bold", "p|color|red"}));
    editor.Calls.clear();
    try {
        ParseCssIntoEditor("p { color: red }\rq { color: bad }", editor, 0);
        FAIL() << "no parse error";
    } catch (const EpsHtmlEditCssParserException& e) {
        EXPECT_EQ(e.Line, 1);
    }
    EXPECT_EQ(editor.Calls, std::vector<std::string>{"p|color|red"});
}

// Generated sheets without comments or at-rules give the triples tinycss2 gives.
TEST(psCssParserTest, TriplesMatchTinycss2) {
    // The fixed seed makes a given build generate the same sheet on each run, so a mismatch can be
    // reproduced.
    std::mt19937 random(5);
    auto pick = [&](const std::vector<std::string>& options) { return options[random() % options.size()]; };
    const std::vector<std::string> selectors = {"p",     ".h1",     "a:hover", "div p",    "ul > li",
                                                "#main", "a[href]", "TD",      "img:left", "h1"};
    const std::vector<std::string> properties = {"color",  "margin",           "font-family", "Font-Size",
                                                 "border", "background-image", "x-unknown",   "text-align"};
    const std::vector<std::string> values = {
        "red",          "0 10px",       "Times New Roman", "Arial, sans-serif", "1.5em", "#fff",
        "rgb(1, 2, 3)", "url(a/b.gif)", "1px solid #ccc",  "bold !important",   "-5px",  "50%",
        "auto"};
    // The empty string lets separators touch their neighbours, and the lone "\r" has to count as
    // white space just as the other line ends do.
    const std::vector<std::string> blanks = {"", " ", "  ", "\r\n", "\n\t", "\r"};
    std::string css;
    for (int r = 0; r < 120; ++r) {
        css += pick(blanks) + pick(selectors);
        if (random() % 3 == 0) css += pick(blanks) + "," + pick(blanks) + pick(selectors);
        css += pick(blanks) + "{" + pick(blanks);
        const int n = 1 + static_cast<int>(random() % 4);
        for (int d = 0; d < n; ++d) {
            css += pick(properties) + pick(blanks) + ":" + pick(blanks) + pick(values) + pick(blanks);
            // The last declaration gets its ";" only about half the time, so that "}" is exercised
            // as its end as well.
            if (d + 1 < n || random() % 2) css += ";" + pick(blanks);
        }
        css += "}";
    }
    std::vector<std::string> ours;
    ParseCss(
        css,
        [&](const std::string& s, const std::string& p, const std::string& v, const TpsCssParseContext&) {
            // Only the property is lowered, because mixed-case names such as Font-Size are drawn.
            // Selector and value are compared just as the parser delivers them.
            ours.push_back(s + "\t" + AsciiLower(p) + "\t" + v);
        },
        nullptr, 0);
    EXPECT_EQ(ours, test::OracleLinesOfText("css_tinycss2.py", "triples", css));
}

} // namespace
} // namespace vorn
