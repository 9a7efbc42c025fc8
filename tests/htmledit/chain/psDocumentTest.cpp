// The document skeleton and the output: HTML of elements (UTF-8, entities, numeric references),
// the NBSP passes, plain text, the beautifier, head text that survives saving and loading, meta
// tags that do not multiply.

#include "htmledit/chain/psDocument.h"

#include <gtest/gtest.h>

#include "htmledit/chain/psHtmlBeautifier.h"
#include "tests/htmledit/HtmlDocumentSupport.h"

namespace vorn {
namespace {

using test::Chain;
using test::Describe;
using test::ExpectSound;

std::string Html(const TpsDataChunk& chain, bool numeric = false, std::string_view cursorText = {}) {
    std::string out;
    chain.ToHtml(nullptr, nullptr, out, numeric, cursorText, nullptr);
    return out;
}

TEST(psDocumentTest, ElementsAsHtml) {
    auto chain = Chain("<p>a&amp;b&nbsp;&trade;\xC5\xBC<!--m1--><!--c--></p>");
    EXPECT_EQ(Html(*chain), "<p>a&amp;b&nbsp;&trade;\xC5\xBC</p>");
    EXPECT_EQ(Html(*chain, true), "<p>a&#38;b&#160;&#8482;\xC5\xBC</p>");
    EXPECT_EQ(Html(*chain, false, DefaultEditingPositionComment),
              "<p>a&amp;b&nbsp;&trade;\xC5\xBC<!-- EDITING POSITION --></p>");
    auto custom = Chain("<p><foo a=1>x</foo><!--y--></p>");
    EXPECT_EQ(Html(*custom), "<p><foo a=1>x</foo><!--y--></p>");
    custom->RemoveCustomTags();
    EXPECT_EQ(Html(*custom), "<p>x<!--y--></p>");
}

TEST(psDocumentTest, EmptyBlocksSurviveSaveAndLoad) {
    struct Case {
        const char* Chain;
        const char* Saved;
    } cases[] = {
        {"<p></p>", "<p>~</p>"},
        {"<table><tr><td></td></tr></table>", "<table><tr><td>~</td></tr></table>"},
        {"<p> </p>", "<p> ~</p>"},
        {"<p>&nbsp;</p>", "<p>~~</p>"},
        {"<ul><li></li></ul>", "<ul><li>~</li></ul>"},
        {"<p><!--c--></p>", "<p>|~</p>"},
        // Blanks around the NBSPs: the one taken out on load is the one the save put in.
        {"<p>&nbsp; &nbsp;</p>", "<p>~ ~~</p>"},
        // A table, row or list holds no text: an NBSP written there read back as a new cell or
        // item, and a row grew the table at every save. One found there is content.
        {"<table><tr></tr><tr><td>b</td></tr></table>", "<table><tr></tr><tr><td>b</td></tr></table>"},
        {"<table></table><ul></ul><ol> </ol>", "<table></table><ul></ul><ol> </ol>"},
        {"<table><tr>&nbsp;</tr></table>", "<table><tr>~</tr></table>"},
    };
    for (const Case& c : cases) {
        auto chain = Chain(c.Chain);
        const std::string before = Describe(*chain);
        chain->PutNbspIntoEmptyBlocks();
        EXPECT_EQ(Describe(*chain), c.Saved) << c.Chain;
        chain->RemoveNbspOfEmptyBlocks();
        EXPECT_EQ(Describe(*chain), before) << c.Chain;
        ExpectSound(*chain);
    }
}

// What a load does to the body before the layout: a space or tab before a br or comment that has
// a blank (or a block's edge, where a saved document puts a line end) after it goes, and one
// before a table between blanks; an NBSP is shown and always stays. Every empty inline pair goes
// but a named anchor, with one of the blanks it stood between. The NBSP a save put into an empty
// block comes out.
TEST(psDocumentTest, LoadPassesKeepEveryNbsp) {
    struct Case {
        const char* Chain;
        const char* Loaded;
    } cases[] = {
        {"<p>a <br /> b</p>", "<p>a<br /> b</p>"},
        {"<p>a <br /></p><ul><li>b <!--x--></li></ul>", "<p>a<br /></p><ul><li>b<!--x--></li></ul>"},
        {"<p>a&nbsp;<br /> b</p>", "<p>a~<br /> b</p>"},
        {"<table><tr><td><br />&nbsp;<br /> </td></tr></table>",
         "<table><tr><td><br />~<br /> </td></tr></table>"},
        {"<table><tr><td>&nbsp;<!--x--> </td></tr></table>", "<table><tr><td>~<!--x--> </td></tr></table>"},
        {"<table><tr><td>&nbsp; <!--x--></td></tr></table>", "<table><tr><td>~<!--x--></td></tr></table>"},
        {"<p>x <img src=\"i\"> y</p>", "<p>x <img src=\"i\" /> y</p>"},
        {"<div>x <table><tr><td>t</td></tr></table> y</div>",
         "<div>x<table><tr><td>t</td></tr></table> y</div>"},
        {"<div>x&nbsp;<table><tr><td>t</td></tr></table> y</div>",
         "<div>x~<table><tr><td>t</td></tr></table> y</div>"},
        {"<p>a <span class=\"em_br\"></span> b<b><i></i></b>c</p>", "<p>a bc</p>"},
        {"<p><span><a href=\"#\"></a></span><a name=\"n\"></a>x<b><!--c--></b></p>",
         "<p><a name=\"n\"></a>x<b>|</b></p>"},
        {"<p>&nbsp;</p><p>&nbsp;<!--x--></p>", "<p></p><p>~<!--x--></p>"},
    };
    for (const Case& c : cases) {
        auto chain = Chain(c.Chain);
        chain->PrepareLoadedBody();
        EXPECT_EQ(Describe(*chain), c.Loaded) << c.Chain;
        ExpectSound(*chain);
    }
}

TEST(psDocumentTest, PlainText) {
    struct Case {
        const char* Html;
        const char* Text;
    } cases[] = {
        {"<p>one<br />two</p><p>three</p>", "one\r\ntwo\r\nthree"},
        {"<p>one<br /></p><p>two</p>", "one\r\n\r\ntwo"},
        {"<p></p><p>t</p>", "\r\nt"},
        {"<p>a<ul><li>b</li><li>c<br />d</li></ul></p>", "a\r\n    b\r\n    c\r\n    d"},
    };
    for (const Case& c : cases) {
        std::string text;
        Chain(c.Html)->GetPlainText(text);
        EXPECT_EQ(text, c.Text) << c.Html;
    }
    std::string text;
    Chain("<p>a&nbsp;<b>b</b></p>")->GetTextWithTags(text);
    EXPECT_EQ(text, "<p>a <b>b</b></p>");
}

TEST(psDocumentTest, Beautifier) {
    std::string out;
    BeautifyHtml("<p>Hello <b>world</b></p>", 2, 80, out);
    EXPECT_EQ(out, "<p>\r\n  Hello <b>world</b>\r\n</p>\r\n\r\n");
    BeautifyHtml("<div><p>" + std::string(10, 'a') + " bbbb cc</p></div>", 2, 12, out);
    EXPECT_EQ(out, "<div>\r\n  <p>\r\n    aaaaaaaaaa\r\n    bbbb cc\r\n  </p>\r\n</div>\r\n\r\n");
    // A comment is copied whole, whatever it holds.
    BeautifyHtml("<p>a<!--[if mso]><table><tr><![endif]--></p>", 2, 80, out);
    EXPECT_EQ(out, "<p>\r\n  a<!--[if mso]><table><tr><![endif]-->\r\n</p>\r\n\r\n");
    // Style content is raw text: not broken, indented or read as tags.
    BeautifyHtml("<div><style>p > a { x: y }  <b></style></div>", 2, 8, out);
    EXPECT_EQ(out, "<div>\r\n  <style>p > a { x: y }  <b></style>\r\n</div>\r\n\r\n");
    BeautifyHtml("<p>a<b", 2, 80, out);
    EXPECT_EQ(out, "<p>\r\n  a<b");
}

TEST(psDocumentTest, SkeletonAndBody) {
    struct Case {
        const char* Html;
        const char* Document;
        const char* Body;
    } cases[] = {
        {"<p>x</p>", "<html><head></head><body></body></html>", "<p>x</p>"},
        {"<html><p>x</p></html>", "<head></head><body></body>", "<html><p>x</p></html>"},
        {"<html><head><title>t</title></head><body></body></html>",
         "<html><head><title>t</title></head><body></body></html>", ""},
    };
    for (const Case& c : cases) {
        test::TLoadedDocument loaded = test::LoadDocument(c.Html, false);
        EXPECT_EQ(Describe(*loaded.Body), c.Body) << c.Html;
        EXPECT_EQ(Describe(*loaded.Document->Chain()), c.Document) << c.Html;
        ExpectSound(*loaded.Document->Chain());
    }
    TpsStyleSheet sheet;
    EXPECT_THROW(TpsDocument(nullptr, test::PlainCallbacks(), &sheet), EpsAssertionFailure);
}

TEST(psDocumentTest, HeadValues) {
    test::TLoadedDocument loaded =
        test::LoadDocument("<html><head><title>a</title></head><body></body></html>", false);
    TpsDocument& doc = *loaded.Document;
    doc.SetTitle("Fish & Chips");
    doc.SetStyleText("p {\r\n\tfont-family: \"A&B\";\r\n}");
    TpsMarkupTagList metas;
    metas.Add(std::make_unique<TpsMarkupTag>("<meta charset=\"utf-8\" />", false, false, false));
    metas.Add(std::make_unique<TpsMarkupTag>("<meta name=\"x\" content=\"y\" />", false, false, false));
    doc.SetMetaTags(metas);
    std::string head;
    doc.GetHeadHtml(nullptr, head);
    EXPECT_EQ(head,
              "<html><head><meta charset=\"utf-8\" /><meta name=\"x\" content=\"y\" /><title>Fish &amp; "
              "Chips</title><style type=\"text/css\">p {\n\tfont-family: \"A&B\";\n}</style></head><body>");
    std::string style;
    EXPECT_TRUE(doc.GetStyleText(style));
    EXPECT_EQ(style, "p {\n\tfont-family: \"A&B\";\n}");
    doc.SetTitle("");
    doc.SetStyleText("");
    doc.EmptyTitles = true;
    doc.SetTitle("");
    doc.GetHeadHtml(nullptr, head);
    EXPECT_EQ(head, "<html><head><title></title><meta charset=\"utf-8\" /><meta name=\"x\" content=\"y\" "
                    "/></head><body>");
    ExpectSound(*doc.Chain());
}

// Saving and loading again changes nothing in the head: the title is not encoded twice, style text
// stays CSS, tabs stay, and a meta tag read as a start tag is replaced, not doubled.
TEST(psDocumentTest, HeadTextRoundTrips) {
    const std::string html = "<html><head><meta charset=utf-8><title>Tom &amp; Jerry</title>"
                             "<style type=\"text/css\">\tb { background: url(\"a.png\") }\r\n</style></head>"
                             "<body><p>x</p></body></html>";
    test::TLoadedDocument first = test::LoadDocument(html, true);
    TpsMarkupTagList metas;
    metas.Add(std::make_unique<TpsMarkupTag>("<meta charset=\"utf-8\" />", false, false, false));
    first.Document->SetMetaTags(metas);
    first.Document->SetTitle("Tom & Jerry");
    const std::string saved = test::SaveDocument(first);
    EXPECT_NE(saved.find("<title>Tom &amp; Jerry</title>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\tb { background: url(\"a.png\") }\n</style>"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("charset"), saved.rfind("charset")) << saved;
    test::TLoadedDocument unknown = test::LoadDocument(
        "<html><head><script src='x'></script><foo bar=1></head><body></body></html>", true);
    EXPECT_NE(test::SaveDocument(unknown).find("<script src='x'></script><foo bar=1></head>"),
              std::string::npos)
        << "unknown head tags are written as they were read";
    test::TLoadedDocument second = test::LoadDocument(saved, true);
    second.Document->SetMetaTags(metas);
    second.Document->SetTitle("Tom & Jerry");
    EXPECT_EQ(test::SaveDocument(second), saved);
}

// A document the checked parse accepts saves as a fixed point: a body end tag left in the head used
// to be taken for the body's own, so each save wrote the body pair once more; a stray end tag of an
// unknown name was written inside a custom tag of its name; a script's text ended at "</scriptl",
// so a script left open read back otherwise and gained an end tag on every save.
TEST(psDocumentTest, AcceptedDocumentsSaveAsFixedPoints) {
    struct Case {
        const char* Html;
        const char* Saved;
    } cases[] = {
        {"<head></body><body></body>", "<html><head></body><body></body></html>"},
        {"<html><head><title>t</title></body><body><p>x</p></body></html>",
         "<html><head><title>t</title></body><body><p>\r\n  x\r\n</p>\r\n\r\n</body></html>"},
        // A stray end tag of an unknown name read inside a custom tag that lies in another of that
        // name would, written there, close the outer one when read back: it closes nothing, so it
        // is left out.
        {"<foo><o:p></foo></foo/o></o:p>", "<html><head></head><body><foo><o:p></o:p></foo></body></html>"},
        {"<foo><o:p></foo></FOO x></o:p>", "<html><head></head><body><foo><o:p></o:p></foo></body></html>"},
        {"<foo><o:p></foo><bar></foo></o:p></bar>",
         "<html><head></head><body><foo><o:p></o:p><bar></bar></foo></body></html>"},
        {"<foo></foo></foo><bar></bar>",
         "<html><head></head><body><foo></foo></foo><bar></bar></body></html>"},
        // Script text runs to the script's own end tag, not to one whose name only begins alike,
        // when read and when laid out.
        {"<html><script></scriptl></html>",
         "<head></head><body><html><script></scriptl></html></script></body>"},
        {"<html><script></scriptp><p>", "<head></head><body><html><script></scriptp><p></script></body>"},
        {"<head><script>x</scriptl></script></head><body>y</body>",
         "<html><head><script>x</scriptl></script></head><body>y</body></html>"},
        // A custom tag whose unquoted value is a "/" is a start tag, and its end tag is written.
        {"<f a=/></f>", "<html><head></head><body><f a=/></f></body></html>"},
        // A block of blanks and NBSPs: the NBSP taken out on load is the one a save put in, so the
        // beautifier's line breaks around it do not merge the blanks left (a space read back
        // between the first NBSPs, and lost on the next save, before).
        {"<p>\xC2\xA0 \xC2\xA0\xC2\xA0</p>",
         "<html><head></head><body><p>\r\n  &nbsp; &nbsp;&nbsp;\r\n</p>\r\n\r\n</body></html>"},
    };
    for (const Case& c : cases) {
        const std::string saved = test::SaveDocument(test::LoadDocument(c.Html, true));
        EXPECT_EQ(saved, c.Saved) << c.Html;
        EXPECT_EQ(test::SaveDocument(test::LoadDocument(saved, false)), saved) << c.Html;
    }
}

} // namespace
} // namespace vorn
