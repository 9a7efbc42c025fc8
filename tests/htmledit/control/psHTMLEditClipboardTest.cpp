// Copy and paste through a clipboard in memory: UTF-8 both ways, foreign text/html with fragment
// markers, plain text as lines, and pasted images with local sources.

#include <gtest/gtest.h>

#include "platform/text/Utf8.h"
#include "tests/htmledit/control/EditorSupport.h"

namespace vorn {
namespace {

// Both formats sit in public strings, so a test can fill them as another program's copy would, or
// read what the editor put there.
class FakeClipboard : public TpsEditorClipboard {
public:
    // A format is present exactly when its string is not empty, so clearing one string leaves the
    // other as the only thing to paste.
    bool HasText() const override { return !PlainText.empty(); }
    bool HasHtml() const override { return !HtmlText.empty(); }
    std::string Text() const override { return PlainText; }
    std::string Html() const override { return HtmlText; }
    // Replaces both formats together, so a copy leaves nothing of an earlier one behind.
    void SetTextAndHtml(const std::string& text, const std::string& html) override {
        PlainText = text;
        HtmlText = html;
    }
    std::string PlainText, HtmlText;
};

class View : public TpsEditorView {
public:
    // The view keeps ownership of the board and hands out a pointer to it, valid as long as the
    // view lives.
    TpsEditorClipboard* Clipboard() override { return &Board; }
    FakeClipboard Board;
};

class ClipboardTest : public ::testing::Test {
protected:
    ClipboardTest() { e->SetView(&view); }
    // Detaches the view while both members still exist. Members are destroyed in reverse order, so
    // the editor goes first and the view it pointed to outlives it.
    ~ClipboardTest() override { e->SetView(nullptr); }
    // Ctrl+End leaves the caret behind the last character, so pasted content is expected right
    // after the document's own text.
    void LoadAtEnd(const std::string& html) {
        e.Load(html);
        e.Key(pkEnd, false, true);
    }
    View view;
    test::TEditor e;
};

TEST_F(ClipboardTest, UnicodeRoundTrip) {
    // Characters of two, three and four bytes, so a conversion that cuts or widens single bytes
    // would show.
    const std::string text =
        "\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9C \xE2\x80\x9D \xC5\x82 \xCE\xA9 \xF0\x9F\x98\x80";
    e.Load("<p>" + text + "</p>");
    e.Key('A', false, true);
    e.Key('C', false, true);
    EXPECT_EQ(view.Board.PlainText, text);
    EXPECT_TRUE(IsValidUtf8(view.Board.HtmlText));
    EXPECT_NE(view.Board.HtmlText.find("<!--StartFragment-->"), std::string::npos);
    EXPECT_NE(view.Board.HtmlText.find("<!--EndFragment-->"), std::string::npos);
    // The load replaces the document but not the board, which still holds what Ctrl+C put there.
    LoadAtEnd("<p>x</p>");
    e.Key('V', false, true);
    EXPECT_EQ(e->GetPlainText(), "x" + text);
    // The save writes the first character as a named entity and the others as plain UTF-8, so the
    // expected markup is not simply the copied text.
    EXPECT_EQ(e.Flat(),
              "<p>x&eacute; \xE2\x82\xAC \xE2\x80\x9C \xE2\x80\x9D \xC5\x82 \xCE\xA9 \xF0\x9F\x98\x80</p>");
    // The plain text pastes unchanged too.
    view.Board.HtmlText.clear();
    LoadAtEnd("<p>x</p>");
    // Shift+Insert, the other paste key; with the HTML cleared it has to take the plain text.
    e.Key(pkInsert, true);
    EXPECT_EQ(e->GetPlainText(), "x" + text);
}

TEST_F(ClipboardTest, PasteCases) {
    struct TCase {
        const char* Name;
        const char* Document;
        const char* Html;
        const char* Text;
        const char* Expected;
    };
    // Where several blocks or lines are pasted, the first joins the caret's paragraph and the rest
    // follow as paragraphs: "one" and "two" after "ab" give "abone" and "two".
    const TCase cases[] = {
        {"foreign text/html: only what the markers enclose", "<p>ab</p>",
         "<html><body><div>junk</div><!--StartFragment--><b>bold</b> text<!--EndFragment--><p>more "
         "junk</p></body></html>",
         "", "<p>ab<b>bold</b> text</p>"},
        {"foreign blocks become split blocks", "<p>ab</p>",
         "<html><body><!--StartFragment--><p>one</p><p>two</p><!--EndFragment--></body></html>", "",
         "<p>abone</p><p>two</p>"},
        {"LF-only text pastes as lines", "<p>ab</p>", "", "one\ntwo\nthree",
         "<p>abone</p><p>two</p><p>three</p>"},
        {"CR LF text as well", "<p>ab</p>", "", "one\r\ntwo", "<p>abone</p><p>two</p>"},
        {"a tab with TabStops 0 is one NBSP", "<p>ab</p>", "", "a\tb", "<p>aba&nbsp;b</p>"},
        {"foreign local image sources are dropped, web ones kept", "<p>ab</p>",
         "<!--StartFragment--><img src=\"/etc/passwd\" alt=\"1\"><img src=\"file:///home/u/secret.png\" "
         "alt=\"2\"><img src=\"C:\\x.png\" alt=\"3\"><img src=\"http://example.org/a.png\" "
         "alt=\"4\"><!--EndFragment-->",
         "", "<p>ab<img src=\"http://example.org/a.png\" alt=\"4\" /></p>"},
        {"a local source the document already uses is kept", "<p><img src=\"own.png\" alt=\"o\" />ab</p>",
         "<!--StartFragment--><img src=\"own.png\" alt=\"copy\"><img src=\"other.png\" "
         "alt=\"x\"><!--EndFragment-->",
         "", "<p><img src=\"own.png\" alt=\"o\" />ab<img src=\"own.png\" alt=\"copy\" /></p>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        LoadAtEnd(c.Document);
        // Both formats are set for every case, since the board is shared and would otherwise keep
        // the last case's content.
        view.Board.HtmlText = c.Html;
        view.Board.PlainText = c.Text;
        ASSERT_TRUE(e->CanPasteFromClipboard());
        e->PasteFromClipboard();
        EXPECT_EQ(e.Flat(), c.Expected);
        // A paste is one undo step.
        e->Undo();
        // A single Undo must bring back the whole document, even after a paste of three lines.
        // Both sides go through FlatOf, so differences in how the markup is written out do not
        // count.
        EXPECT_EQ(test::TEditor::FlatOf(e->SaveToString(false, true)), test::TEditor::FlatOf(c.Document));
    }
}

TEST_F(ClipboardTest, HostsHooks) {
    LoadAtEnd("<p>ab</p>");
    view.Board.HtmlText = "<!--StartFragment--><img src=\"pic.png\"><!--EndFragment-->";
    // What the hook leaves in code goes into the document in place of the image, here "[pic.png]".
    e->OnPasteImageFromClipboard = [](TpsHTMLEditBase&, TpsMarkupTag& tag, std::string& code) {
        code = "[" + tag.GetAttribute("src") + "]";
    };
    e->PasteFromClipboard();
    EXPECT_EQ(e.Flat(), "<p>ab[pic.png]</p>");
    bool asked = false;
    e->OnPasteFromClipboard = [&](TpsHTMLEditBase&, bool& handled) {
        asked = true;
        // Marks the paste as done by the host: the board still holds the image, but the document
        // must not change.
        handled = true;
    };
    e->PasteFromClipboard();
    EXPECT_TRUE(asked);
    EXPECT_EQ(e.Flat(), "<p>ab[pic.png]</p>");
    e->OnCanPasteFromClipboard = [](TpsHTMLEditBase&, bool& can) { can = false; };
    EXPECT_FALSE(e->CanPasteFromClipboard());
    // Inside a link nothing is pasted.
    e->OnPasteFromClipboard = nullptr;
    // With the hooks left in place they would block the paste themselves, and the link case would
    // prove nothing.
    e->OnCanPasteFromClipboard = nullptr;
    e.Load("<p><a href=\"http://x/\">link</a></p>");
    // One step to the right puts the caret behind the l, inside the link.
    e.Key(pkRight);
    view.Board.PlainText = "zz";
    view.Board.HtmlText.clear();
    e->PasteFromClipboard();
    EXPECT_EQ(e.Flat(), "<p><a href=\"http://x/\">link</a></p>");
}

} // namespace
} // namespace vorn
