// Whole documents through clean-up, a checked parse, saving and loading again: the saved document
// is a fixed point after one round and the chains agree; real-world newsletters keep the visible
// text html5lib reads from them; html5lib reads every saved document to our chain's structure.

#include <gtest/gtest.h>

#include <set>

#include "platform/text/Utf8.h"
#include "tests/htmledit/HtmlCorpus.h"
#include "tests/htmledit/HtmlDocumentSupport.h"
#include "tests/htmledit/HtmlOracle.h"

namespace vorn {
namespace {

using test::Corpus;
using test::Snippets;

std::string VisibleText(const TpsDataChunk& body) {
    std::string text;
    bool hidden = false;
    for (TpsElement* e = body.Head(); e; e = e->Next) {
        const int code = TpsDataChunk::CodeOf(e);
        if (code == tcStyle || code == tcTitle || (code == tcUnknown && e->Tag->Name() == "script"))
            hidden = e->Tag->Kind() == tkStart;
        else if (TpsDataChunk::IsChar(e) && !hidden)
            text += CharToUtf8(e->Char);
        else if (TpsDataChunk::IsTagOf(e, tcTable, tkStart))
            text += ' '; // a table stands apart: the load drops a blank before one between blanks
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
    for (const std::string& input : Corpus()) {
        auto body = RoundTrip(input).Loaded.Body->Clone(false);
        body->PutNbspIntoEmptyBlocks(); // as it is written
        ours.push_back(VisibleText(*body));
    }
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
