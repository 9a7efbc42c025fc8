// The HTML parser, its syntax checker, the markup scanner and the img-tag pass: states, comments
// (also without a space, and the conditional comments of mail templates), custom tags, run-time
// variables, blanks and quoted values, the abort query, error texts and the input's encoding.

#include "htmledit/markup/psHtmlParser.h"

#include <gtest/gtest.h>

#include "htmledit/markup/psHtmlEditHtmlSyntaxChecker.h"
#include "htmledit/markup/psHtmlImporter.h"

namespace vorn {
namespace {

TpsHtmlTagStyleCallbacks Callbacks() {
    TpsHtmlTagStyleCallbacks c;
    c.InlineStyleToId = [](const std::string&) { return 1; };
    c.StyleNameToId = [](const std::string&) { return -1; };
    c.StyleIdToDeclarations = [](int) { return std::string(); };
    c.StyleIdToName = [](int) { return std::string(); };
    return c;
}

// Records what the parser delivers: tags as "[text]" (comments "[!text]", custom wrappers with their
// record "[@cust:source|content|closed]"), text as it comes, raw text as "{raw}", the cursor as "|".
class TRecorder : public TpsHtmlParserSink {
public:
    void AppendTag(std::unique_ptr<TpsHtmlTag> tag) override {
        if (tag->TagCode() == tcComment) {
            Out += "[!" + tag->CommentText + "]";
        } else if (tag->TagCode() == tcCust) {
            Out += std::string("[") + (tag->Kind() == tkEnd ? "/" : "") + "@cust:" + tag->CustomTagText +
                   "|" + tag->CustomTagContent + "|" + (tag->CustomTagClosed ? "1" : "0") + "]";
        } else {
            Out += "[" + tag->GetText() + "]";
        }
    }
    void AppendText(std::string_view text) override { Out += text; }
    void AppendRawText(std::string_view text) override { Out += "{" + std::string(text) + "}"; }
    void AppendCursor() override { Out += "|"; }
    std::string Out;
};

struct TParse {
    std::unique_ptr<TpsHtmlParser> Parser = std::make_unique<TpsHtmlParser>("<!-- EDITING POSITION -->");
    TParse() {
        Parser->StyleCallbacks = Callbacks();
        Parser->OnCustomTag = [](TpsHtmlParser&, TpsMarkupTag&, std::string&) {};
    }
    std::string Run(std::string_view html, bool checking = false) {
        TRecorder recorder;
        Parser->Parse(html, checking, recorder);
        return recorder.Out;
    }
};

TEST(psHtmlParserTest, StatesCommentsAndText) {
    struct Case {
        const char* Html;
        const char* Events;
    } cases[] = {
        {"abc", "abc"},
        {"<html><head><title>T &amp; U</title></head><body><p>x</p></body></html>",
         "[<html>][<head>][<title>]T & U[</title>][</head>][<body>][<p>]x[</p>][</body>][</html>]"},
        // Every "<!--" is a comment, also without a space; conditional comments stay whole.
        {"<p><!--x-->a<!-- y --></p>", "[<p>][!<!--x-->]a[!<!-- y -->][</p>]"},
        {"<!--[if mso]><table><tr><td><![endif]--><p>a</p>",
         "[!<!--[if mso]><table><tr><td><![endif]-->][<p>]a[</p>]"},
        {"<!DOCTYPE html><p>a</p>", "[!<!DOCTYPE html>][<p>]a[</p>]"},
        {"<p>a<!-- b > c -->d</p>", "[<p>]a[!<!-- b > c -->]d[</p>]"},
        // Style content is raw text to its end tag; head text keeps tabs and is not decoded but
        // for the title.
        {"<html><head><style>p > a { x:url(\"&amp;\") }\r\n\tb{}</style></head></html>",
         "[<html>][<head>][<style>]{p > a { x:url(\"&amp;\") }\r\n\tb{}}[</style>][</head>][</html>]"},
        // An end tag right at the start of the content ends it: the content is empty, what follows is
        // the page.
        {"<html><head><style></style></head><body><p>x</p><p>y</p></body></html>",
         "[<html>][<head>][<style>]{}[</style>][</head>][<body>][<p>]x[</p>][<p>]y[</p>][</body>][</html>]"},
        {"<p>a</p><style></style><p>b</p>", "[<p>]a[</p>][!<style></style>][<p>]b[</p>]"},
        {"<p>50% off</p>", "[<p>]50% off[</p>]"},
        {"<p>%NAME%</p>", "[<p>]%NAME%[</p>]"},
        {"<p>a<!-- EDITING POSITION -->b<!-- editing position --></p>", "[<p>]a|b[</p>]"},
        {"<img src=x>", "[<img src=\"x\" />]"},
        // An image's end tag closes nothing: it goes, the image before it stays.
        {"<p>a<img src=x></img>b</img></p>", "[<p>]a[<img src=\"x\" />]b[</p>]"},
    };
    for (const Case& c : cases) {
        TParse parse;
        EXPECT_EQ(parse.Run(c.Html), c.Events) << c.Html;
    }
}

// Tabs and line ends reach the chain as blanks to fold, never as no-break spaces; a quoted value
// holds ">" and "<" (a merge tag); a quote broken by the next tag leaves its tag at the first ">".
TEST(psHtmlParserTest, BlanksAndQuotedValues) {
    const std::pair<std::string, std::string> cases[] = {
        {"<p>a\t\r\n\tb</p>", "[<p>]a\t\r\n\tb[</p>]"},
        {"<p><a title=\"a > b\" href=\"<%asm_global_unsubscribe_raw_url%>\">x</a></p>",
         "[<p>][<a title=\"a > b\" href=\"<%asm_global_unsubscribe_raw_url%>\">]x[</a>][</p>]"},
        {"<p><a title='say \"hi\" >'>x</a></p>", "[<p>][<a title=\"say &quot;hi&quot; >\">]x[</a>][</p>]"},
        {"<p><a title='open>x</a><b c=\">\">y</b></p>",
         "[<p>][<a title=\"open\">]x[</a>][<b c=\">\">]y[</b>][</p>]"},
    };
    for (const auto& [html, events] : cases) {
        TParse parse;
        EXPECT_EQ(parse.Run(html), events) << html;
    }
}

TEST(psHtmlParserTest, RunTimeVariablesAndCustomTags) {
    TParse parse;
    parse.Parser->OnRunTimeVariable = [](TpsHtmlParser&, const std::string& name, std::string& value) {
        if (name == "NAME") value = "Ann";
    };
    EXPECT_EQ(parse.Run("<p>%NAME% 50%</p>"), "[<p>][<@drv name=\"NAME\">]Ann[</@drv>] 50%[</p>]");
    EXPECT_EQ(parse.Run("<p>%OTHER%</p>"), "[<p>]%OTHER%[</p>]");

    EXPECT_EQ(parse.Run("<foo a='1'>x</foo>"), "[@cust:<foo a='1'>|x|1]x[/@cust:<foo a='1'>|x|1]");
    EXPECT_EQ(parse.Run("<foo>x"), "[@cust:<foo />||0][/@cust:<foo />||0]x");
    // Nested custom tags keep their own records; a variable inside a custom tag is replaced too.
    EXPECT_EQ(parse.Run("<foo><bar>%NAME%</bar></foo>"),
              "[@cust:<foo>|<bar>%NAME%</bar>|1][@cust:<bar>|%NAME%|1][<@drv name=\"NAME\">]Ann[</@drv>]"
              "[/@cust:<bar>|%NAME%|1][/@cust:<foo>|<bar>%NAME%</bar>|1]");
    // The host's replacement becomes document content.
    parse.Parser->OnCustomTag = [](TpsHtmlParser&, TpsMarkupTag& tag, std::string& replacement) {
        if (tag.Name() == "greeting") replacement = "<b>Hi</b>";
    };
    EXPECT_EQ(parse.Run("<greeting/>"), "[@cust:<greeting/>||1][<b>]Hi[</b>][/@cust:<greeting/>||1]");
}

TEST(psHtmlParserTest, SyntaxChecking) {
    struct Case {
        const char* Html;
        bool Accepted;
    } cases[] = {
        {"<p>a<b>b</b></p>", true},
        {"<b>x</b>", false},
        {"<ul><li>a</li></ul>", true},
        {"<li>a</li>", false},
        {"<table><tr><th><b>H</b></th></tr></table>", true},
        {"<p>x</div>", false},
        {"<p>a<br />b</p>", true},
        {"<p>a<br>b</p>", false},
        {"<p><s>a</s><!--x--></p>", true},
        {"<html><body><p>a</p></body></html>", true},
        {"<html><body><p>a</body></html>", false},
        {"<table><tr><b>x</b></tr></table>", false},
        {"<s>a</s><img src=x>", false},
        {"<p>a", false},
        {"<p>One</p></style><p>Two</p>", false},
    };
    for (const Case& c : cases) {
        TParse parse;
        if (c.Accepted) {
            EXPECT_NO_THROW(parse.Run(c.Html, true)) << c.Html;
        } else {
            EXPECT_THROW(parse.Run(c.Html, true), EpsHtmlEditParserSyntaxError) << c.Html;
        }
        EXPECT_NO_THROW(parse.Run(c.Html, false)) << c.Html;
    }
    TpsHtmlSyntaxCheckerStack stack;
    EXPECT_THROW(stack.PopTag(), EpsHtmlEditException);
}

TEST(psHtmlParserTest, ErrorsQuoteTheLastCharactersRead) {
    TParse parse;
    try {
        parse.Run("<p>" + std::string(60, 'x') + "<a href=x");
        FAIL();
    } catch (const EpsHtmlEditParserSyntaxError&) {
        FAIL() << "not a syntax error";
    } catch (const EpsHtmlEditParserError& e) {
        EXPECT_EQ(std::string(e.what()), "Parsing error: \"" + std::string(ParserEndOfInputMessage) +
                                             "\" near \"" + std::string(41, 'x') + "<a href=x\".");
    }
    try {
        parse.Run("<p>\xC5\xBC\xC3\xB3\xC5\x82w</div>", true);
        FAIL();
    } catch (const EpsHtmlEditParserSyntaxError& e) {
        EXPECT_EQ(std::string(e.what()), "Parsing error: \"Tag is not valid in current context\" near "
                                         "\"<p>\xC5\xBC\xC3\xB3\xC5\x82w</div>\".");
    }
    EXPECT_THROW(parse.Run("<p>a</p></body>"), EpsHtmlEditParserError);
}

TEST(psHtmlParserTest, InputIsUtf8OrWindows1252) {
    TParse parse;
    EXPECT_EQ(parse.Run("<p>\xCE\xB1\xF0\x9F\x98\x80</p>"), "[<p>]\xCE\xB1\xF0\x9F\x98\x80[</p>]");
    EXPECT_EQ(parse.Run("<p>caf\xE9 \x93q\x94</p>"), "[<p>]caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D[</p>]");
    EXPECT_EQ(parse.Run("<p>&rsquo;&#x2019;&trade;</p>"), "[<p>]\xE2\x80\x99\xE2\x80\x99\xE2\x84\xA2[</p>]");
}

TEST(psHtmlParserTest, AbortQueryIsAskedEvery101Tokens) {
    TParse parse;
    int asked = 0;
    parse.Parser->OnAbortQuery = [&](TpsHtmlParser&) {
        ++asked;
        return false;
    };
    std::string html;
    for (int i = 0; i < 125; ++i)
        html += "<b>x"; // 250 tokens
    parse.Run(html);
    EXPECT_EQ(asked, 2);
    parse.Parser->OnAbortQuery = [](TpsHtmlParser&) { return true; };
    TRecorder recorder;
    EXPECT_FALSE(parse.Parser->Parse(html, false, recorder));
}

TEST(psHtmlParserTest, HeadTagsGoToTheirHandlers) {
    TParse parse;
    std::vector<std::string> metas, links;
    parse.Parser->OnMetaTag = [&](TpsHtmlParser&, std::unique_ptr<TpsMarkupTag> tag) {
        metas.push_back(tag->GetText());
    };
    parse.Parser->OnLinkTag = [&](TpsHtmlParser&, std::unique_ptr<TpsMarkupTag> tag) {
        links.push_back(tag->GetText());
    };
    int images = 0, imageTags = 0;
    parse.Parser->OnImageAdded = [&](TpsHtmlParser&, TpsHtmlTag&) { ++images; };
    parse.Parser->OnImageTag = [&](TpsHtmlParser&, TpsMarkupTag& tag) {
        ++imageTags;
        tag.SetAttribute("src", "cid:1");
    };
    // An image's end tag is no image for the handlers.
    EXPECT_EQ(
        parse.Run("<html><head><meta charset=utf-8><link rel=x></head><body><p><img src=a></img></p></body>"
                  "</html>"),
        "[<html>][<head>][<meta charset=\"utf-8\">][<link rel=\"x\">][</head>][<body>][<p>][<img "
        "src=\"cid:1\" />][</p>][</body>][</html>]");
    EXPECT_EQ(metas, std::vector<std::string>{"<meta charset=\"utf-8\">"});
    EXPECT_EQ(links, std::vector<std::string>{"<link rel=\"x\">"});
    EXPECT_EQ(images, 1);
    EXPECT_EQ(imageTags, 1);
}

TEST(psHtmlParserTest, ImageTagProcessorRewritesOnlyImages) {
    TpsDocumentImageTagProcessor processor;
    processor.OnImage = [](TpsMarkupTag& tag, std::string&) { tag.SetAttribute("src", "new.png"); };
    EXPECT_EQ(processor.Process("<p>50% <imgx>a<img src='old.png' alt=x>%b%</p>"),
              "<p>50% <imgx>a<img src=\"new.png\" alt=\"x\">%b%</p>");
    processor.OnImage = [](TpsMarkupTag&, std::string& text) { text = "<img>"; };
    EXPECT_EQ(processor.Process("<img src=a>"), "<img>");
    // An image's end tag is no image: it passes as it is, for the clean-up to drop.
    EXPECT_EQ(processor.Process("<img src=a></img>"), "<img></img>");
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// The clean-up writes only what a checked parse accepts; where it used to write what the checker
// rejects, it changes the document as browsers would read it.
TEST(psHtmlParserTest, CleanUpOutputPassesTheChecker) {
    struct Case {
        const char* Input;
        const char* Cleaned;
    } cases[] = {
        // An inline tag directly in a table or row is dropped.
        {"<table><font color=red><tr><td>x</td></tr></font></table>", "<table><tr><td>x</td></tr></table>"},
        // Text directly in a table or row goes into a cell of a row of its own.
        {"<table>Stray<tr><td>x</td></tr></table>",
         "<table><tr><td>Stray</td></tr><tr><td>x</td></tr></table>"},
        {"<table><tr><td>a</td>b<td>c</td></tr></table>",
         "<table><tr><td>a</td></tr><tr><td>b</td><td>c</td></tr></table>"},
        // A block directly in a row gets a cell; a list item outside a list gets a list.
        {"<table><tr><p>x</p></tr></table>", "<table><tr><td><p>x</p></td></tr></table>"},
        {"<div><li>a<li>b</div>", "<div><ul><li>a</li><li>b</li></ul></div>"},
        // A title outside the head goes with its text; a head or html tag inside content goes.
        {"<p>a</p><title>t <b>x</b></title>", "<p>a</p>"},
        {"<html><body><p>a<head><title>t</title></head>b</p></body></html>",
         "<html><body><p>a</p><p>b</p></body></html>"},
        {"<table><tr><td><html><body>x</td></tr></table>", "<table><tr><td>x</td></tr></table>"},
        // meta and link are empty tags; a whole comment is kept, in a body's content too.
        {"<meta charset=utf-8><p>a<!-- x <!---></p>", "<meta charset=\"utf-8\" /><p>a<!-- x <!---></p>"},
        {"<body><p>a<!--x--></p></body>", "<body><p>a<!--x--></p></body>"},
    };
    for (const Case& c : cases) {
        TpsHtmlImporter importer;
        const std::string cleaned = importer.Import(c.Input, false);
        EXPECT_EQ(cleaned, c.Cleaned) << c.Input;
        TParse parse;
        EXPECT_NO_THROW(parse.Run(cleaned, true)) << cleaned;
    }
}

TEST(psHtmlParserTest, DocumentsLeftOpenAreClosedOrRejected) {
    TParse parse;
    // "<>" names no element: it is text.
    EXPECT_EQ(parse.Run("<p>a<>b</p>"), "[<p>]a<>b[</p>]");
    // A style left open is closed at the end of the input.
    EXPECT_EQ(parse.Run("<html><head><style>p{}</body>"), "[<html>][<head>][<style>]{p{}</body>}[</style>]");
    // So is a body's style element, read whole, in a checked parse and in a fragment.
    EXPECT_EQ(parse.Run("<p>One</p><style>p{color:red}", true),
              "[<p>]One[</p>][!<style>p{color:red}</style>]");
    EXPECT_EQ(parse.Run("Two<style>p{}"), "Two[!<style>p{}</style>]");
    // A stray style end tag starts no style element: the text after it stays text.
    EXPECT_EQ(parse.Run("<b>One</b></style> Two"), "[<b>]One[</b>][</style>] Two");
    // A stray end tag of an unknown name is kept as it is, without content.
    EXPECT_EQ(parse.Run("<p>a</foo>b</p>"), "[<p>]a[@cust:</foo>||0][/@cust:</foo>||0]b[</p>]");
    // "< !x>" is a declaration all the same.
    EXPECT_EQ(parse.Run("<p>a< !x>b</p>"), "[<p>]a[!< !x>]b[</p>]");
    // Head text is decoded as it is encoded on output.
    EXPECT_EQ(parse.Run("<html><head>x &amp; y</head></html>"), "[<html>][<head>]x & y[</head>][</html>]");
}

} // namespace
} // namespace vorn
