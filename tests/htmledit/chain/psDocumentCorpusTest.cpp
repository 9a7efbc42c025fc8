// Whole documents through clean-up, a checked parse, saving and loading again: the saved document
// is a fixed point after one round and the chains agree; real-world newsletters keep the visible
// text html5lib reads from them; html5lib reads every saved document to our chain's structure.

#include <gtest/gtest.h>

#include <set>

#include "platform/text/Utf8.h"
#include "tests/htmledit/HtmlDocumentSupport.h"
#include "tests/htmledit/HtmlOracle.h"

namespace vorn {
namespace {

// Newsletters as mail programs and template builders write them.
const std::vector<std::string>& Corpus() {
    static const std::vector<std::string> corpus = {
        // A mail template: conditional comments, nested layout tables, inline styles with "#fff"
        // and "50%", a font tag between table and tr, a comment without a space.
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\">\r\n"
        "<html><head><meta charset=utf-8><meta name=\"viewport\" content=\"width=device-width\">\r\n"
        "<title>News &amp; Views</title>\r\n"
        "<style type=\"text/css\">\r\n\tbody { background: #fff; }\r\n\t.col { width: 50%; }\r\n</style>\r\n"
        "<!--[if mso]><style>table {border-collapse:collapse;}</style><![endif]-->\r\n"
        "</head>\r\n<body style=\"margin:0; background-color:#fff\">\r\n"
        "<!--[if mso]><table width=\"600\"><tr><td><![endif]-->\r\n"
        "<table width=\"100%\" cellpadding=\"0\" style=\"width:50%; color:#333\">\r\n"
        "<font face=\"Arial\">\r\n<tr><td class=\"col\" style=\"padding:10px\">\r\n"
        "<h1>Spring issue</h1><!--hero-->\r\n<p>It&rsquo;s here &#x2019; &mdash; at last.</p>\r\n"
        "<table><tr><td>Inner <b>bold</b></td><td><img src=\"a.png\" width=120 "
        "alt=\"A\"></td></tr></table>\r\n"
        "</td></tr></font>\r\n</table>\r\n<!--[if mso]></td></tr></table><![endif]-->\r\n</body></html>\r\n",
        // Omitted end tags, br, center, a stray "<", LF line ends, Polish and Greek.
        "<html>\n<body>\n<center><p>Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 "
        "ja\xC5\xBA\xC5\x84"
        "<p>\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xE1\xBD\xB3\xCF\x81\xCE\xB1<br>a < b and c > d\n"
        "<p>Emoji \xF0\x9F\x8E\x89 and &nbsp;spaces&nbsp;&nbsp;here.</p></center>\n"
        "<ul><li>one<li>two <i>italic</ul>\n"
        "<table><tr><td>1<td>2<tr><td>3</table>\n</body>\n</html>\n",
        // A fragment with list items outside a list, script and title in the body, a link and a
        // comment without a space, CR LF and a trailing unclosed inline tag.
        "<div>Intro<li>loose item</li><script>var a = '<p>x</p>';</script>"
        "<title>hidden</title><a href=\"http://example.org/?a=1&amp;b=2\">link</a>"
        "<!--x--><p>Last <span style=\"color:#f00\">words\r\n",
        // Text directly in a table, tags in the wrong order, an unknown tag, entities of every kind.
        "<body><table>Stray<tr><td>cell</td></tr></table><p><b><i>crossed</b> tags</i></p>"
        "<blink>old</blink> &copy; &euro; &#8482; &lt;tag&gt; &quot;q&quot; 100%</body>",
    };
    return corpus;
}

// Small documents for the round trip: the edge cases of the units.
const std::vector<std::string>& Snippets() {
    static const std::vector<std::string> snippets = {
        "<p></p>",
        "<p> </p><p>&nbsp;</p>",
        "<table><tr><td></td><td>x</td></tr></table>",
        "<p>a&amp;b&nbsp;c &lt;&gt; &trade;</p>",
        "<p>" + std::string(30, 'w') + " " + std::string(30, 'v') + " " + std::string(30, 'u') + "</p>",
        "<ul><li>a<ol><li>b</li></ol></li></ul>",
        "<blockquote><p>q <br /> r</p></blockquote>",
        "<p><a name=\"top\"></a>x<!-- comment > with gt --></p>",
        "<html><head><title>T &lt;1&gt;</title><style>\tp { x: url(\"&amp;\") "
        "}</style></head><body><p>x</p></body></html>",
        "<p>\t tab</p>",
    };
    return snippets;
}

std::string VisibleText(const TpsDataChunk& body) {
    std::string text;
    bool hidden = false;
    for (TpsElement* e = body.Head(); e; e = e->Next) {
        const int code = TpsDataChunk::CodeOf(e);
        if (code == tcStyle || code == tcTitle || (code == tcUnknown && e->Tag->Name() == "script"))
            hidden = e->Tag->Kind() == tkStart;
        else if (TpsDataChunk::IsChar(e) && !hidden)
            text += CharToUtf8(e->Char);
    }
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
        if (space) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The oracle's structure format for our chain of a whole document.
std::string OracleStructure(const test::TLoadedDocument& loaded) {
    auto whole = loaded.Document->Chain()->Clone(false);
    auto body = loaded.Body->Clone(false);
    body->PutNbspIntoEmptyBlocks(); // as it was written
    whole->InsertChunk(*body, whole->FindTag(tcBody, tkStart, true, nullptr), true);
    std::vector<std::string> tokens;
    std::string text;
    auto collapse = [](const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                if (!out.empty() && out.back() != ' ') out += ' ';
            } else {
                out += c;
            }
        }
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out;
    };
    auto flush = [&] {
        const std::string run = collapse(text);
        if (!run.empty()) tokens.push_back("#" + run);
        text.clear();
    };
    for (TpsElement* e = whole->Head(); e; e = e->Next) {
        if (TpsDataChunk::IsChar(e)) {
            text += CharToUtf8(e->Char);
            continue;
        }
        if (!TpsDataChunk::IsTag(e)) continue;
        flush();
        TpsHtmlTag& tag = *e->Tag;
        if (tag.TagCode() == tcComment) continue;
        if (tag.Kind() == tkEnd) {
            tokens.push_back("</" + tag.Name() + ">");
            continue;
        }
        std::string token = "<" + tag.Name();
        for (int i = 0; i < tag.AttributeCount(); ++i) {
            std::string value = collapse(" " + DecodeEntities(tag.GetAttributeValue(i)) + "x");
            value = value.substr(0, value.size() - 1); // keeps a leading and trailing space as html5lib does
            token += " " + tag.GetAttributeName(i) + "=" + value;
        }
        tokens.push_back(token + ">");
        static const std::set<std::string> voids = {"area",  "base",   "br",    "col",  "embed",
                                                    "hr",    "img",    "input", "link", "meta",
                                                    "param", "source", "track", "wbr"};
        if (tag.Kind() == tkEmpty && !voids.count(tag.Name())) tokens.push_back("</" + tag.Name() + ">");
    }
    flush();
    std::string out;
    for (const std::string& t : tokens)
        out += (out.empty() ? "" : "\t") + t;
    return out;
}

struct TRound {
    std::string Saved;
    test::TLoadedDocument Loaded, Reloaded;
};

// Clean-up, checked parse, save; then load the saved document (checked) and save it again.
TRound RoundTrip(const std::string& input) {
    TRound r;
    const std::string cleaned = test::CleanUp(input);
    r.Loaded = test::LoadDocument(cleaned, true);
    r.Saved = test::SaveDocument(r.Loaded);
    r.Reloaded = test::LoadDocument(r.Saved, true);
    return r;
}

TEST(psDocumentCorpusTest, SavedDocumentsAreFixedPoints) {
    std::vector<std::string> all = Snippets();
    all.insert(all.end(), Corpus().begin(), Corpus().end());
    for (const std::string& input : all) {
        SCOPED_TRACE(input);
        TRound r;
        ASSERT_NO_THROW(r = RoundTrip(input)) << test::CleanUp(input);
        EXPECT_TRUE(IsValidUtf8(r.Saved));
        EXPECT_EQ(test::SaveDocument(r.Reloaded), r.Saved);
        EXPECT_EQ(test::DocumentStructure(r.Reloaded), test::DocumentStructure(r.Loaded));
        test::ExpectSound(*r.Reloaded.Body);
        test::ExpectSound(*r.Reloaded.Document->Chain());
    }
}

TEST(psDocumentCorpusTest, VisibleTextMatchesHtml5lib) {
    std::vector<std::string> ours;
    for (const std::string& input : Corpus())
        ours.push_back(VisibleText(*RoundTrip(input).Loaded.Body));
    const auto theirs = test::OracleLines("html_document.py", "text", Corpus());
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(ours[i], theirs[i]) << Corpus()[i];
}

TEST(psDocumentCorpusTest, Html5libReadsSavedDocumentsAsOurChains) {
    std::vector<std::string> all = Snippets();
    all.insert(all.end(), Corpus().begin(), Corpus().end());
    std::vector<std::string> saved, ours;
    for (const std::string& input : all) {
        TRound r = RoundTrip(input);
        saved.push_back(r.Saved);
        ours.push_back(OracleStructure(r.Reloaded));
    }
    const auto theirs = test::OracleLines("html_document.py", "structure", saved);
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(ours[i], theirs[i]) << saved[i];
}

// Where html5lib reads differently on purpose, one case each.
TEST(psDocumentCorpusTest, IntendedDifferencesFromHtml5lib) {
    // Table rows are written without tbody; html5lib adds it (the oracle removes it again).
    const TRound table = RoundTrip("<table><tr><td>x</td></tr></table>");
    EXPECT_EQ(table.Saved.find("tbody"), std::string::npos);
    const auto tree = test::OracleLines("html_markup.py", "tree", {table.Saved + "\x1f" + table.Saved});
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0], "html(body(table(tr(td()))))\thtml(body(table(tr(td()))))");
    // The clean-up keeps a list inside an open paragraph (html5lib closes the paragraph first).
    const TRound list = RoundTrip("<p>a<ul><li>b</li></ul>");
    const auto lists = test::OracleLines("html_markup.py", "tree", {list.Saved + "\x1f" + list.Saved});
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], "html(body(p() ul(li()) p()))\thtml(body(p(ul(li()))))");
}

} // namespace
} // namespace vorn
