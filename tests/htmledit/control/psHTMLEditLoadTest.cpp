// Loading and saving through the editor control: the corpus round trip, blanks, load errors and
// their readable failure, Windows-1252 input, the doctype, custom tags, the document's own style
// element, saving hooks and the style sheet's internal styles.

#include <gtest/gtest.h>

#include <algorithm>

#include "htmledit/base/psStrings.h"
#include "htmledit/nodes/psImageCache.h"
#include "platform/text/Utf8.h"
#include "tests/htmledit/HtmlCorpus.h"
#include "tests/htmledit/control/EditorSupport.h"

namespace vorn {
namespace {

struct TLoadEvents {
    int Errors = 0;
    std::string ClassName, Message;
    void Attach(TpsHTMLEditBase& edit) {
        edit.OnDocumentLoadingError = [this](TpsHTMLEditBase&, const std::string& c, const std::string& m) {
            ++Errors;
            ClassName = c;
            Message = m;
        };
    }
};

TEST(HTMLEditLoadTest, CorpusRoundTripsThroughTheControl) {
    std::vector<std::string> all = test::Snippets();
    all.insert(all.end(), test::Corpus().begin(), test::Corpus().end());
    for (const std::string& input : all) {
        SCOPED_TRACE(input);
        test::TEditor e;
        TLoadEvents events;
        events.Attach(*e);
        e->LoadFromString(input, false, true);
        EXPECT_EQ(events.Errors, 0) << events.ClassName << ": " << events.Message;
        const std::string full = e->SaveToString(true, true);
        const std::string body = e->SaveToString(false, true);
        EXPECT_TRUE(IsValidUtf8(full));
        // The saved document loads to the same document.
        e->LoadFromString(full, false, true);
        EXPECT_EQ(events.Errors, 0) << events.ClassName << ": " << events.Message;
        EXPECT_TRUE(e->SaveToString(true, true) == full);
        EXPECT_EQ(e->SaveToString(false, true), body);
        // And so does the body alone, as the composer keeps it (after one round: clean-up of a
        // body without its document drops comments between blocks).
        e->LoadFromString(body, true, true);
        const std::string again = e->SaveToString(false, true);
        e->LoadFromString(again, true, true);
        EXPECT_EQ(e->SaveToString(false, true), again);
    }
}

// A case of load and save as the composer does them: the first save's body on one line, and two
// more rounds of load and save that write it again byte for byte.
struct TSaveCase {
    const char* What;
    std::string Html, Saved;
};

void ExpectSavesAlike(const std::vector<TSaveCase>& cases) {
    for (const TSaveCase& c : cases) {
        SCOPED_TRACE(c.What);
        test::TEditor e;
        e.Load(c.Html);
        const std::string once = e.Html();
        EXPECT_EQ(test::TEditor::FlatOf(once), c.Saved);
        std::string saved = once;
        for (int round = 2; round <= 3; ++round) {
            e.Load(saved);
            saved = e.Html();
            EXPECT_EQ(saved, once) << "save " << round;
        }
    }
}

// Published templates: tabs and line ends are blanks (never no-break spaces, text or cells), a
// quoted value holds ">" and merge tags, a style's entities are decoded before it is read, and an
// attribute without a value keeps itself and every attribute after it. Each saves as a fixed point.
TEST(HTMLEditLoadTest, TemplateMarkupSurvivesLoadAndSave) {
    ExpectSavesAlike({
        {"a cell indented with tabs",
         "<table><tr>\r\n\t\t<td>\r\n\t\t\tHello\r\n\t\t</td>\r\n\t</tr></table>",
         "<table><tr><td>Hello</td></tr></table>"},
        {"tabs between cells and rows",
         "<table>\r\n\t<tr>\r\n\t\t<td>a</td>\r\n\t\t<td>b</td>\r\n\t</tr>\r\n\t<tr>\r\n\t\t<td>c</"
         "td>\t\t<td>d</td>"
         "\r\n\t</tr>\r\n</table>",
         "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>"},
        {"a > in a title and a merge tag in an address",
         "<p><a title=\"a > b\" href=\"<%asm_global_unsubscribe_raw_url%>\" "
         "style=\"color:#2277ee\">Unsubscribe</a></p>",
         "<p><a title=\"a > b\" href=\"<%asm_global_unsubscribe_raw_url%>\" "
         "style=\"color:#2277ee\">Unsubscribe</a></p>"},
        {"&quot; inside a style",
         "<p style=\"font-family: &quot;Source Sans Pro&quot;, sans-serif; font-size:16px\">x</p>",
         "<p style=\"font-family:&quot;Source Sans Pro&quot;, sans-serif;font-size:16px;\">x</p>"},
        {"nowrap before style and align",
         "<table><tr><td nowrap style=\"color:#333333\" align=\"right\">x</td></tr></table>",
         "<table><tr><td nowrap style=\"color:#333333;\" align=\"right\">x</td></tr></table>"},
        {"itemscope, hidden and allowfullscreen",
         "<div itemscope style=\"border:1px solid #cccccc\"><p hidden class=\"note\">x</p>"
         "<p><img allowfullscreen src=\"a.png\" alt=\"A\"></p></div>",
         "<div itemscope style=\"border:1px solid #cccccc;\"><p hidden class=\"note\">x</p><p><img "
         "allowfullscreen src=\"a.png\" alt=\"A\" /></p></div>"},
    });
}

// A saved page is the same at every later save. An empty row stays an empty row (an NBSP written
// straight into it read back as a new row with a cell at each load); an NBSP beside a comment or
// between line breaks stays (the load took it for a blank before an empty tag); a blank that a
// saved line end would drop goes at the first load; an empty inline pair goes at the load, with one
// of the blanks around it, as the text lines drop it later.
TEST(HTMLEditLoadTest, PagesSaveTheSameEveryTime) {
    ExpectSavesAlike({
        {"an empty row", "<table><tr></tr><tr><td>b</td></tr></table>",
         "<table><tr></tr><tr><td>b</td></tr></table>"},
        {"a stray row start", "<table><tr><td>a</td></tr></td><tr><tr><td>b</td></tr></table>",
         "<table><tr><td>a</td></tr><tr></tr><tr><td>b</td></tr></table>"},
        {"an empty table and list", "<table></table><ul></ul><p>x</p>", "<table></table><ul></ul><p>x</p>"},
        {"an NBSP before a comment", "<table><tr><td>&nbsp;<!--c--></td></tr></table>",
         "<table><tr><td>&nbsp;<!--c--></td></tr></table>"},
        {"an NBSP between line breaks", "<table><tr><td><br>&nbsp;<br></td></tr></table>",
         "<table><tr><td><br />&nbsp;<br /></td></tr></table>"},
        {"&#xA0; and a blank before a comment", "<table><tr><td>&#xA0; <!--c--></td></tr></table>",
         "<table><tr><td>&nbsp;<!--c--></td></tr></table>"},
        {"a blank before a line break at an item's end", "<ul><li>word <br></li></ul>",
         "<ul><li>word<br /></li></ul>"},
        {"an empty span between blanks", "<p>a <span style=\"color:red\"></span> b</p>", "<p>a b</p>"},
        {"a blank before a line break before a block", "<div>a <br><p>b</p></div>",
         "<div>a<br /><p>b</p></div>"},
        {"a blank before a comment before a block", "<div>a <!--c--><p>b</p></div>",
         "<div>a<!--c--><p>b</p></div>"},
        {"a no-break space beside an empty span", "<p>a&nbsp;<span></span> b</p>", "<p>a&nbsp; b</p>"},
        {"an image's end tag", "<p>a<img src=\"a.png\" width=\"20\" height=\"20\"></img>b</p>",
         "<p>a<img src=\"a.png\" width=\"20\" height=\"20\" />b</p>"},
        {"a blank before the editing position and a line break",
         "<p>a <!-- EDITING POSITION --><br></p><p>b <!-- EDITING POSITION --><!--c--></p>",
         "<p>a<br /></p><p>b<!--c--></p>"},
    });
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The template as the composer keeps it (its body): saved twice alike, with its rows, cells, one
// no-break space of its own, its merge tags, minimised attribute and font family.
TEST(HTMLEditLoadTest, NewsletterTemplateSavesAsAFixedPoint) {
    const std::string& input = test::NewsletterTemplate();
    test::TEditor e;
    e.Load(input);
    const std::string once = e.Html();
    e.Load(once);
    const std::string twice = e.Html();
    EXPECT_EQ(twice, once);
    e.Load(twice);
    EXPECT_EQ(e.Html(), once);
    for (const char* part : {"<tr", "<td", "<table", "&nbsp;", "<%asm_global_unsubscribe_raw_url%>"})
        EXPECT_EQ(Count(once, part), Count(input, part)) << part;
    for (const char* part : {"href=\"<%asm_preferences_raw_url%>\"", " nowrap ",
                             "&quot;Source Sans Pro&quot;", "title=\"Open &gt; in browser\"", "browser</a>"})
        EXPECT_NE(once.find(part), std::string::npos) << part;
}

TEST(HTMLEditLoadTest, BlanksLoadAsAnEmptyParagraph) {
    for (const char* text : {"", "   ", "\t \t"}) {
        SCOPED_TRACE(text);
        test::TEditor e;
        e->CodeGeneratorOptions().SetPutNBSPIntoEmptyBlocks(false);
        TLoadEvents events;
        events.Attach(*e);
        e->LoadFromString(text, true, true);
        EXPECT_EQ(e.Flat(), "<p></p>");
        EXPECT_EQ(events.Errors, 0);
        EXPECT_FALSE(e->LoadFailed());
    }
}

TEST(HTMLEditLoadTest, LoadErrorsLeaveAnEmptyParagraphAndAReadableFailure) {
    struct TCase {
        const char* Html;
        const char* ClassName;
    };
    // Without clean-up the parser's syntax check refuses these.
    const TCase cases[] = {
        {"<p>a<br>b</p>", "EpsHtmlEditParserSyntaxError"},
        {"<b>x</b>", "EpsHtmlEditParserSyntaxError"},
        {"<p>open", "EpsHtmlEditParserSyntaxError"},
        {"<li>a</li>", "EpsHtmlEditParserSyntaxError"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Html);
        test::TEditor e;
        e->CodeGeneratorOptions().SetPutNBSPIntoEmptyBlocks(false);
        e.Load("<p>draft</p>");
        e.Key(pkReturn);
        ASSERT_TRUE(e->CanUndo());
        TLoadEvents events;
        events.Attach(*e);
        e->LoadFromString(c.Html, true, false);
        EXPECT_EQ(e.Flat(), "<p></p>");
        EXPECT_EQ(events.Errors, 1);
        EXPECT_EQ(events.ClassName, c.ClassName);
        EXPECT_FALSE(events.Message.empty());
        EXPECT_TRUE(e->LoadFailed());
        EXPECT_EQ(e->LoadErrorClass(), c.ClassName);
        EXPECT_EQ(e->LoadErrorMessage(), events.Message);
        EXPECT_FALSE(e->CanUndo());
        // The editor still works, and the next good load clears the failure.
        e.Type("ok");
        EXPECT_EQ(e.Flat(), "<p>ok</p>");
        e.Load("<p>fine</p>");
        EXPECT_FALSE(e->LoadFailed());
        EXPECT_EQ(e->LoadErrorMessage(), "");
        EXPECT_EQ(events.Errors, 1);
    }
}

TEST(HTMLEditLoadTest, FailedLoadOfADocumentWithImagesLeavesAnEmptyUsableEditor) {
    // A document the strict parser refuses after its images were met (a stray end tag), loaded
    // without clean-up: its images are not asked for, and the editor stays empty and usable.
    test::TEditor e;
    e->CodeGeneratorOptions().SetPutNBSPIntoEmptyBlocks(false);
    std::vector<std::string> requested;
    e->OnRequestImage = [&](TpsHTMLEditBase& edit, int id, int, int, std::unique_ptr<QImage>&,
                            std::unique_ptr<TpsGraphicOwner>&) {
        requested.push_back(edit.GetImageSource(id));
    };
    e.Load("<p><img src=\"shared.png\" width=\"5\" height=\"6\">before</p>");
    const std::string good = e->SaveToString(true, true);
    ASSERT_EQ(requested, std::vector<std::string>{"shared.png"});
    requested.clear();
    std::string refused = good;
    const size_t bodyEnd = refused.find("</body>");
    ASSERT_NE(bodyEnd, std::string::npos);
    refused.insert(bodyEnd,
                   "<p><img src=\"failed-a.png\" width=\"30\" height=\"20\"><img src=\"failed-b.png\"></p>"
                   "</div><p>after</p>");
    TLoadEvents events;
    events.Attach(*e);
    e->LoadFromString(refused, true, false);
    EXPECT_TRUE(e->LoadFailed());
    EXPECT_EQ(events.Errors, 1);
    EXPECT_EQ(e->LoadErrorClass(), "EpsHtmlEditParserSyntaxError");
    EXPECT_EQ(e.Flat(), "<p></p>");
    // Only what the cache held before the failed load may be asked for again.
    for (const std::string& source : requested)
        EXPECT_EQ(source, "shared.png");
    ASSERT_NE(e->ImageCache(), nullptr);
    EXPECT_LT(e->ImageCache()->IdOfSource("failed-a.png"), 0);
    EXPECT_LT(e->ImageCache()->IdOfSource("failed-b.png"), 0);
    e.Type("k");
    e.Key(pkReturn);
    e.Type("m");
    EXPECT_EQ(e.Flat(), "<p>k</p><p>m</p>");
    // The same document with clean-up loads, and asks for its images with their sizes.
    requested.clear();
    e->LoadFromString(refused, true, true);
    EXPECT_FALSE(e->LoadFailed());
    EXPECT_NE(std::find(requested.begin(), requested.end(), "failed-a.png"), requested.end());
    EXPECT_NE(e.Flat().find("after"), std::string::npos);
}

TEST(HTMLEditLoadTest, TextThatIsNotUtf8IsWindows1252) {
    test::TEditor e;
    e.Load("<p>caf\xE9 \x80 \x93q\x94</p>");
    EXPECT_EQ(e.Flat(), "<p>caf&eacute; \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D</p>");
    e.Load("<p>\xC5\x82\xC3\xB3"
           "d\xC5\xBA</p>"); // valid UTF-8 stays
    EXPECT_EQ(e.Flat(), "<p>\xC5\x82&oacute;d\xC5\xBA</p>");
}

TEST(HTMLEditLoadTest, DoctypeAndFullDocument) {
    test::TEditor e;
    e.Load("<html><head><title>T</title></head><body><p>x</p></body></html>");
    std::string full = e->SaveToString(true, true);
    EXPECT_TRUE(full.starts_with("<html>")) << full;
    EXPECT_NE(full.find("<title>T</title>"), std::string::npos);
    EXPECT_EQ(e->DocumentTitle(), "T");
    e->CodeGeneratorOptions().SetDocType("html");
    full = e->SaveToString(true, true);
    EXPECT_TRUE(full.starts_with("<!DOCTYPE html>\r\n<html>")) << full;
    // The body alone has no doctype, html, head or body tags.
    const std::string body = e->SaveToString(false, true);
    EXPECT_EQ(body.find("DOCTYPE"), std::string::npos);
    EXPECT_EQ(body.find("<body"), std::string::npos);
    EXPECT_EQ(e.Flat(), "<p>x</p>");
}

TEST(HTMLEditLoadTest, CustomTags) {
    test::TEditor e;
    e->OnSupportedCustomTag = [](TpsHTMLEditBase&, TpsMarkupTag& tag, bool& keep) {
        keep = tag.Name() == "greeting" || tag.Name() == "box";
    };
    // Without a handler the pair is written as its start tag, stored content and end tag,
    // whatever the text between has become by editing.
    e.Load("<p>a <greeting name=\"x\">Hello</greeting> b<blink>c</blink></p>");
    EXPECT_EQ(e.Flat(), "<p>a <greeting name=\"x\">Hello</greeting> bc</p>");
    e.Key(pkEnd, false, true);
    e.Type("!");
    EXPECT_EQ(e.Flat(), "<p>a <greeting name=\"x\">Hello</greeting> bc!</p>");
    // Not keeping custom tags drops the wrappers.
    EXPECT_EQ(e->SaveToString(false, false).find("greeting"), std::string::npos);
    // The handler sees the written content and may change the tag.
    std::vector<std::string> written;
    e->OnRecreateCustomTag = [&](TpsHTMLEditBase&, TpsMarkupTag& tag, const std::string& content) {
        written.push_back(content);
        tag.SetAttribute("name", "y");
    };
    EXPECT_EQ(e.Flat(), "<p>a <greeting name=\"y\">Hello</greeting> bc!</p>");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], "Hello");
    // A pair with nothing between gives empty written content; a start tag without its end tag
    // is saved alone.
    written.clear();
    e.Load("<p>a<greeting></greeting>b<box id=\"1\">c</p>");
    EXPECT_EQ(e.Flat(), "<p>a<greeting name=\"y\"></greeting>b<box id=\"1\" name=\"y\">c</p>");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], "");
}

TEST(HTMLEditLoadTest, DocumentStyles) {
    const std::string html =
        "<html><head><style>p { color: #ff0000 } .note { font-weight: bold }</style></head>"
        "<body><p>x</p></body></html>";
    test::TEditor e;
    e->SetDefaultStyleSheet({".fromdefault { color: green }"});
    EXPECT_NE(e->StyleSheet().FindStyle(".fromdefault"), nullptr);
    // Ignoring the document's styles leaves the paragraph style alone.
    const std::string before = e->StyleSheet().FindStyle("p")->GetDeclarations();
    e->LoadFromString(html, true, true);
    EXPECT_EQ(e->StyleSheet().FindStyle("p")->GetDeclarations(), before);
    EXPECT_EQ(e->StyleSheet().FindStyle(".note"), nullptr);
    // Importing them rebuilds the sheet: the document's rules in, DefaultStyleSheet's out.
    e->LoadFromString(html, false, true);
    EXPECT_NE(e->StyleSheet().FindStyle("p")->GetDeclarations().find("color:red"), std::string::npos)
        << e->StyleSheet().FindStyle("p")->GetDeclarations();
    EXPECT_NE(e->StyleSheet().FindStyle(".note"), nullptr);
    EXPECT_EQ(e->StyleSheet().FindStyle(".fromdefault"), nullptr);
}

TEST(HTMLEditLoadTest, InternalStyles) {
    test::TEditor e;
    const int count = e->StyleSheet().Count();
    const int first = e->InternalStyleId("color: red");
    EXPECT_EQ(e->StyleSheet().Styles(first).Name, "internal-" + std::to_string(count));
    EXPECT_EQ(e->InternalStyleId("color: red"), first);
    EXPECT_EQ(e->StyleSheet().Count(), count + 1);
    EXPECT_EQ(e->InternalStyleId(""), -1);
    // The default sheet holds the 18 tag styles and the compiled-in rules.
    EXPECT_GT(count, 18);
    EXPECT_NE(e->StyleSheet().FindStyle("blockquote"), nullptr);
    EXPECT_NE(e->StyleSheet().FindStyle(".h1"), nullptr);
    EXPECT_THROW(e->SetStyleAttribute(".", "color", "red"), EpsHtmlEditException);
    // An inline style survives loading and saving.
    e.Load("<p style=\"color: red\">x</p>");
    EXPECT_EQ(e.Flat(), "<p style=\"color:red;\">x</p>");
}

TEST(HTMLEditLoadTest, FontSavesAsASpanWithOneDeclarationPerProperty) {
    test::TEditor e;
    e.Load(
        "<p><font face=\"Verdana\" color=\"#333333\" size=\"1\" style=\"font-size:10px\">small</font></p>");
    EXPECT_EQ(e.Flat(),
              "<p><span style=\"font-size:10px;font-family:Verdana;color:#333333\">small</span></p>");
}

TEST(HTMLEditLoadTest, SaveTagAndExternalStylesheetEvents) {
    test::TEditor e;
    e->OnSaveTag = [](TpsHTMLEditBase&, TpsMarkupTag& tag, bool& remove) { remove = tag.Name() == "b"; };
    e.Load("<p>a<b>bold</b>c</p>");
    EXPECT_EQ(e.Flat(), "<p>aboldc</p>");
    std::vector<std::string> sheets;
    e->OnLoadExternalStylesheet = [&](TpsHTMLEditBase&, TpsMarkupTag& tag) {
        sheets.push_back(tag.GetAttribute("href"));
    };
    e->LoadFromString("<html><head><link rel=\"Stylesheet\" href=\"one.css\"><link rel=\"stylesheet\" "
                      "href=\"two.css\"></head><body><p>x</p></body></html>",
                      true, true);
    EXPECT_EQ(sheets, std::vector<std::string>{"one.css"});
    EXPECT_EQ(e->LinkTags().Count(), 2);
}

} // namespace
} // namespace vorn
