// The tag parser and writer: the lenient grammar's edge cases, the mended faults, rendering as a
// fixed point, and a differential reading against Python's html.parser.

#include "htmledit/markup/psTagParser.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/htmledit/HtmlOracle.h"

namespace vorn {
namespace {

TpsMarkupTag Tag(std::string_view text, bool deleteEmpty = false, bool strict = false) {
    return TpsMarkupTag(text, false, deleteEmpty, strict);
}

// name, kind and attributes as "name<TAB>kind<TAB>a=v<TAB>..." (the oracle's format).
std::string Reading(TpsMarkupTag& tag, bool withEndAttributes = true) {
    std::string out = tag.Name() + "\t" + std::to_string(tag.Kind());
    if (tag.Kind() == tkEnd && !withEndAttributes) return out;
    for (int i = 0; i < tag.AttributeCount(); ++i)
        out += "\t" + tag.GetAttributeName(i) + "=" + tag.GetAttributeValue(i);
    return out;
}

TEST(psTagParserTest, GrammarEdgeCases) {
    struct Case {
        std::string Text;
        std::string Expected;
    } cases[] = {
        {"<BR>", "br\t0"},
        {"</P>", "p\t1"},
        {"</style/>", "style\t1"}, // an end tag whatever its "/"
        {"<br/>", "br\t2"},
        {"<br />", "br\t2"},
        {"<td nowrap width=5>", "td\t0\tnowrap=\twidth=5"}, // a minimised attribute is kept
        {"<td width=5 nowrap>", "td\t0\twidth=5\tnowrap="}, // an unquoted value ends at white space
        {"<input checked/>", "input\t2\tchecked="},
        {"<img src='a.gif' alt=x>", "img\t0\tsrc=a.gif\talt=x"},
        {"<img src=a.gif/>", "img\t2\tsrc=a.gif"},
        {"<a title=two words href=x>", "a\t0\ttitle=two\twords=\thref=x"},
        {"<p class=a class=b>", "p\t0\tclass=b"},
        {"<a href='x>", "a\t0\thref=x"},
        {"<a href=\"x/y", "\t0"}, // no ">": no tag
        {"x > <a>", "\t0"},       // the first ">" stands before the first "<"
        {"<a href = \"x\" >", "a\t0\thref=x"},
        {"<a href=>", "a\t0\thref="},
        {"<a href=\"unclosed/x>", "a\t0\thref=unclosed"}, // runs to the last "/", which stays
        {"<a x=\"1\" / y=\"2\">", "a\t2\tx=1"},           // anything after the "/" is dropped
        {"<a b=c\"d\">", "a\t0\tb=c\"d\""},
        {"<a title=\"a > b\" x='<%y%>'>", "a\t0\ttitle=a > b\tx=<%y%>"}, // quoted values hold ">"
        {"<a title=\"a > b>", "a\t0\ttitle=a "},                         // unless they never close
        {"<  >", "\t0"},
        {"< /x a=1>", "x\t1\ta=1"},
    };
    for (const Case& c : cases) {
        TpsMarkupTag tag = Tag(c.Text);
        EXPECT_EQ(Reading(tag), c.Expected) << c.Text;
    }
}

TEST(psTagParserTest, StrictQuoting) {
    struct Case {
        std::string Text;
        std::string Expected;
    } cases[] = {
        {"<a href=x title='t'>", "a\t0"},
        {"<a title=' t' href=\"x\">", "a\t0\ttitle=t\thref=x"},
        {"<a title='t>", "a\t0"},
    };
    for (const Case& c : cases) {
        TpsMarkupTag tag = Tag(c.Text, false, true);
        EXPECT_EQ(Reading(tag), c.Expected) << c.Text;
    }
}

TEST(psTagParserTest, EmptyValuesAndAttributeOperations) {
    TpsMarkupTag deleting = Tag("<a href=''>", true);
    EXPECT_EQ(deleting.AttributeCount(), 0);
    TpsMarkupTag keeping = Tag("<a href=''>");
    EXPECT_TRUE(keeping.HasAttribute("HREF"));

    TpsMarkupTag tag = Tag("<a href=x title=y>", true);
    int changes = 0;
    tag.OnChange = [&](TpsMarkupTagParser&) { ++changes; };
    tag.SetAttribute("title", "");
    EXPECT_FALSE(tag.HasAttribute("title"));
    tag.SetAttribute("Width", "12");
    EXPECT_EQ(tag.GetAttributeName(1), "width");
    int width = 0;
    EXPECT_TRUE(tag.GetIntAttribute("width", width));
    EXPECT_EQ(width, 12);
    EXPECT_FALSE(tag.GetIntAttribute("href", width));
    EXPECT_EQ(width, -1);
    EXPECT_EQ(changes, 2);
    tag.SetAttributeValue(5, "ignored");
    tag.DeleteAttribute("HREF");
    EXPECT_EQ(tag.AttributeCount(), 1);
    EXPECT_EQ(changes, 2); // neither fires OnChange
    EXPECT_EQ(tag.GetAttributeName(7), "");
    tag.ClearAttributes();
    EXPECT_EQ(tag.GetText(), "<a>");
}

TEST(psTagParserTest, RenderingWritesAttributesForEveryKind) {
    TpsMarkupTag end = Tag("</td width=5>");
    EXPECT_EQ(end.GetText(), "</td width=\"5\">");
    TpsMarkupTag empty = Tag("<IMG SRC=a.gif />");
    EXPECT_EQ(empty.GetText(), "<img src=\"a.gif\" />");
    TpsMarkupTag none = Tag("no tag");
    int built = 0;
    none.OnTextBuilt = [&](TpsMarkupTag&, std::string& text) {
        ++built;
        text += "!";
    };
    EXPECT_EQ(none.GetText(), "!");
    EXPECT_EQ(built, 1);
}

// A value read from single quotes used to be written back unescaped between double quotes, which
// turned its text into new attributes of mailed HTML. ">" and a merge tag stay as they are (the
// mail must carry "<%name%>" unchanged); a "<" that would start a tag is written as an entity.
TEST(psTagParserTest, RenderedValuesEscapeQuotesAndTagStarts) {
    TpsMarkupTag tag = Tag("<img alt='x\" onerror=\"alert(1)'>");
    EXPECT_EQ(tag.GetAttribute("alt"), "x\" onerror=\"alert(1)");
    tag.SetAttribute("title", "a>b<c <%d%>");
    const std::string text = tag.GetText();
    EXPECT_EQ(text, "<img alt=\"x&quot; onerror=&quot;alert(1)\" title=\"a>b&lt;c <%d%>\">");
    TpsMarkupTag again = Tag(text);
    EXPECT_EQ(again.AttributeCount(), 2);
    EXPECT_FALSE(again.HasAttribute("onerror"));
    EXPECT_EQ(again.GetText(), text);
}

// An attribute written without a value used to end the list, dropping itself and every attribute
// after it; it is written back as its name alone.
TEST(psTagParserTest, MinimisedAttributesAreKept) {
    TpsMarkupTag tag = Tag("<td nowrap style=\"color:red\" align=\"right\" hidden>");
    EXPECT_EQ(tag.GetText(), "<td nowrap style=\"color:red\" align=\"right\" hidden>");
    tag.SetAttribute("nowrap", "nowrap");
    EXPECT_EQ(tag.GetText(), "<td nowrap=\"nowrap\" style=\"color:red\" align=\"right\" hidden>");
    TpsMarkupTag deleting = Tag("<table itemscope border=\"0\">", true);
    EXPECT_EQ(deleting.GetText(), "<table itemscope border=\"0\">");
}

// An unquoted value holding "=" used to drop itself and every later attribute.
TEST(psTagParserTest, UnquotedValueWithEqualsRunsToWhiteSpace) {
    struct Case {
        std::string Text;
        std::string Expected;
    } cases[] = {
        {"<a href=page?id=5 target=_blank>", "a\t0\thref=page?id=5\ttarget=_blank"},
        {"<a href=page?id=5>", "a\t0\thref=page?id=5"},
        {"<a title=two words href=page?a=1&b=2>", "a\t0\ttitle=two\twords=\thref=page?a=1&b=2"},
        {"<a b=c=d>", "a\t0\tb=c=d"},
        {"<a href=/index.html>", "a\t0\thref=/index.html"},
    };
    for (const Case& c : cases) {
        TpsMarkupTag tag = Tag(c.Text);
        EXPECT_EQ(Reading(tag), c.Expected) << c.Text;
    }
}

// Rendering is a fixed point after one round, for any text at all.
TEST(psTagParserTest, RenderingIsAFixedPoint) {
    std::mt19937 random(17);
    const std::string alphabet = "<>/=\"' \tabcAB1-&;x\n";
    for (int i = 0; i < 5000; ++i) {
        std::string text;
        const int n = static_cast<int>(random() % 30);
        for (int k = 0; k < n; ++k)
            text += alphabet[random() % alphabet.size()];
        TpsMarkupTag first = Tag(text);
        const std::string once = first.GetText();
        TpsMarkupTag second = Tag(once);
        EXPECT_EQ(second.GetText(), once) << text;
    }
}

TEST(psTagParserTest, TagListOwnsItsTags) {
    TpsMarkupTagList list;
    EXPECT_EQ(list.Add(std::make_unique<TpsMarkupTag>("<meta a=1>", false, true, false)), 0);
    EXPECT_EQ(list.GetTag(0).Name(), "meta");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(IsInlineStartTagCode(9, tkStart));
    EXPECT_FALSE(IsInlineStartTagCode(10, tkStart));
    EXPECT_TRUE(IsInlineEndTagCode(0, tkEnd));
    EXPECT_FALSE(IsInlineEndTagCode(0, tkEmpty));
}

// Generated quoted tags read as Python's html.parser reads them.
TEST(psTagParserTest, QuotedTagsReadLikePythonsParser) {
    std::mt19937 random(2024);
    const std::vector<std::string> names = {"a", "IMG", "td", "p", "Div", "br", "span", "x-custom", "h1"};
    const std::vector<std::string> attrs = {"href",  "SRC",    "alt",   "title",
                                            "class", "data-x", "width", "style"};
    const std::vector<std::string> blanks = {" ", "  ", "\t", "\n", " \r\n "};
    const std::vector<std::string> valueChars = {"a", "b", "X", "0", "9",  " ",       "-", "_",
                                                 ".", "/", ":", ";", "?",  "=",       "!", "#",
                                                 "%", "(", ",", "'", "\"", "\xC3\xA9"};
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) {
        const int kind = static_cast<int>(random() % 3);
        std::string text = std::string(kind == 1 ? "</" : "<") + names[random() % names.size()];
        if (kind != 1) {
            const int count = static_cast<int>(random() % 4);
            for (int a = 0; a < count; ++a) {
                const char quote = random() % 2 ? '"' : '\'';
                std::string value;
                const int len = static_cast<int>(random() % 8);
                for (int k = 0; k < len; ++k) {
                    const std::string& c = valueChars[random() % valueChars.size()];
                    if (c[0] != quote) value += c;
                }
                text += blanks[random() % blanks.size()] + attrs[random() % attrs.size()];
                if (random() % 3 == 0) text += " ";
                text += "=";
                if (random() % 3 == 0) text += " ";
                text += quote + value + quote;
            }
        }
        if (kind == 2) text += random() % 2 ? "/" : " /";
        text += ">";
        texts.push_back(text);
    }
    const auto expected = test::OracleLines("html_markup.py", "tags", texts);
    ASSERT_EQ(expected.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        TpsMarkupTag tag = Tag(texts[i]);
        EXPECT_EQ(Reading(tag, false), expected[i]) << texts[i];
    }
}

// Minimised attributes and unquoted values read as HTML reads them; values keep their entities,
// which Python decodes.
TEST(psTagParserTest, MinimisedAndUnquotedReadLikePythonsParser) {
    const std::vector<std::string> texts = {"<td nowrap width=\"5\">", "<a title=two words href=x>",
                                            "<a title=\"&amp;\">"};
    const auto python = test::OracleLines("html_markup.py", "tags", texts);
    ASSERT_EQ(python.size(), 3u);
    const std::string ours[] = {"td\t0\tnowrap=\twidth=5", "a\t0\ttitle=two\twords=\thref=x",
                                "a\t0\ttitle=&amp;"};
    const std::string theirs[] = {ours[0], ours[1], "a\t0\ttitle=&"};
    for (size_t i = 0; i < texts.size(); ++i) {
        TpsMarkupTag tag = Tag(texts[i]);
        EXPECT_EQ(Reading(tag), ours[i]);
        EXPECT_EQ(python[i], theirs[i]);
    }
}

} // namespace
} // namespace vorn
