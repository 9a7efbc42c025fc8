// Comments in a loaded page: never drawn, and the page draws the same without them wherever they
// stand (between and before cells, around nested tables, between blocks); the save keeps them.

#include <gtest/gtest.h>

#include <QImage>
#include <sstream>
#include <string>
#include <vector>

#include "htmledit/base/psStrings.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psTextNode.h"
#include "tests/htmledit/HtmlCorpus.h"
#include "tests/htmledit/control/EditorSupport.h"
#include "tests/htmledit/nodes/Goldens.h"

namespace vorn {
namespace {

// The page with its comments taken out: "<!--" through the next "-->" (a conditional comment is
// one, whatever markup it holds) and the "<![if ...]>", "<![endif]-->" marks of downlevel-revealed
// ones. A comment without its end takes the rest of the page, as the parser reads it.
std::string WithoutComments(const std::string& html) {
    std::string out;
    size_t i = 0;
    while (i < html.size()) {
        size_t end = std::string::npos;
        if (html.compare(i, 4, "<!--") == 0)
            end = html.find("-->", i + 4);
        else if (html.compare(i, 3, "<![") == 0)
            end = html.find('>', i + 3);
        else {
            out += html[i++];
            continue;
        }
        i = end == std::string::npos ? html.size() : end + (html[end] == '>' ? 1 : 3);
    }
    return out;
}

// What is drawn: every node with its class and absolute box, a line with its characters; lines
// that draw nothing and take no room are left out.
void DumpDrawn(TpsWindow& w, std::ostream& out, int depth = 0) {
    auto* line = dynamic_cast<TpsTextNode*>(&w);
    if (!(line && line->Items().Count() == 0 && w.Height() == 0)) {
        out << std::string(static_cast<size_t>(depth) * 2, ' ') << test::ClassName(w) << ' '
            << w.AbsoluteLeft() << ',' << w.AbsoluteTop() << ' ' << w.Width() << 'x' << w.Height();
        if (line) {
            out << " \"";
            for (int i = 0; i < line->Items().CharCount(); ++i)
                out << CharToUtf8(line->Items().CharItem(i).Element->Char);
            out << '"';
        }
        out << '\n';
    }
    for (int i = 0; i < w.ChildCount(); ++i)
        DumpDrawn(*w.Child(i), out, depth + 1);
}

struct TDrawn {
    std::string Layout;
    QImage Picture;
    std::string Saved;
};

TDrawn Draw(const std::string& html) {
    test::TEditor e;
    e.Load(html);
    TDrawn d;
    std::ostringstream out;
    if (e->Root()) DumpDrawn(*e->Root(), out);
    d.Layout = out.str();
    e->Resize(600, std::max(1, std::min(e->DocumentHeight(), 20000)));
    e->RepaintAll();
    d.Picture = e->BackingImage().copy();
    d.Saved = e.Html();
    return d;
}

// The characters a line shows (blanks have no items, so words run together).
std::string Shown(TpsTextNode& line) {
    std::string text;
    for (int i = 0; i < line.Items().CharCount(); ++i)
        text += CharToUtf8(line.Items().CharItem(i).Element->Char);
    return text;
}

TpsTextNode* LineShowing(TpsWindow& w, const std::string& text) {
    if (auto* line = dynamic_cast<TpsTextNode*>(&w); line && Shown(*line).find(text) != std::string::npos)
        return line;
    for (int i = 0; i < w.ChildCount(); ++i)
        if (TpsTextNode* found = LineShowing(*w.Child(i), text)) return found;
    return nullptr;
}

TEST(HTMLEditCommentsTest, NestedTableAfterACommentInItsRowIsOnScreen) {
    test::TEditor e;
    e.Load("<table><tr><!-- c2 --><td><table><tr><td>B nested td, comment in outer "
           "row</td></tr></table></td></tr></table>");
    e->Resize(600, 200);
    e->RepaintAll();
    TpsTextNode* line = LineShowing(*e->Root(), "Bnestedtd");
    ASSERT_NE(line, nullptr);
    // The line's box in the picture holds ink: nothing was painted over it.
    const TpsRect view = e->Canvas().ViewRect();
    const QImage& picture = e->BackingImage();
    int ink = 0;
    for (int y = line->AbsoluteTop(); y <= line->AbsoluteBottom(); ++y)
        for (int x = line->AbsoluteLeft(); x <= line->AbsoluteRight(); ++x)
            if (qGray(picture.pixel(x - view.Left, y - view.Top)) < 128) ++ink;
    EXPECT_GT(ink, 50);
    // The text's cell is a cell of the outer row, beside nothing else that takes room.
    EXPECT_EQ(test::ClassName(*line->Parent()), "TpsTableDataNode");
    EXPECT_EQ(e.Flat(), "<table><tr><!-- c2 --><td><table><tr><td>B nested td, comment in outer "
                        "row</td></tr></table></td></tr></table>");
}

// Every comment of the page, in order.
std::vector<std::string> CommentsOf(const std::string& html) {
    std::vector<std::string> comments;
    for (size_t at = html.find("<!--"); at != std::string::npos; at = html.find("<!--", at + 4)) {
        const size_t end = html.find("-->", at + 4);
        comments.push_back(html.substr(at, end == std::string::npos ? std::string::npos : end + 3 - at));
        if (end == std::string::npos) break;
        at = end;
    }
    return comments;
}

TEST(HTMLEditCommentsTest, PageDrawsTheSameWithoutItsComments) {
    const char* const pages[] = {
        // In a row before its cell, the cell holding a nested table.
        "<table><tr><!-- c --><td><table><tr><td>nested</td></tr></table></td><td>B</td></tr></table>",
        // Between cells, between rows and after the last row of a spaced table.
        "<table cellspacing=\"4\"><tr><td>A</td><!-- between --><td>B</td></tr><!-- gap --><tr><td>C</td>"
        "<td>D</td></tr><!-- end --></table><p>after</p>",
        // Before the first row.
        "<table cellspacing=\"6\"><!-- first --><tr><td>A</td></tr><tr><td>B</td></tr></table><p>x</p>",
        // First in a cell before a block; after a nested table.
        "<table><tr><td><!-- first --><p>para</p></td><td><table><tr><td>n</td></tr></table><!-- after "
        "--></td></tr></table>",
        // Before a nested table (a button) in a centred cell.
        "<table width=\"100%\"><tr><td align=\"center\"><!-- button --><table><tr><td><a "
        "href=\"#\">Button</a></td></tr></table></td></tr></table>",
        // Conditional comments around an image.
        "<table width=\"100%\"><tr><td align=\"center\"><!--[if mso]><table><tr><td><![endif]--><img "
        "src=\"a.png\" width=\"100\" height=\"40\"><!--[if "
        "mso]></td></tr></table><![endif]--></td></tr></table>",
        // Before a hidden preheader in a div with padding.
        "<div style=\"padding:20px\"><!-- pre --><div style=\"font-size:0\">preheader</div><p>body</p></div>",
        // Before a heading.
        "<table><tr><td><!-- title --><h2>Title</h2><p>text</p></td></tr></table>",
        // Before a block of another alignment.
        "<div style=\"text-align:center\"><!-- c --><p style=\"text-align:left\">left</p><img src=\"b.png\" "
        "width=\"50\" height=\"50\"></div>",
        // After a br at the end of a cell.
        "<table><tr><td>a<br><!-- c --></td><td>b</td></tr></table>",
        // Downlevel-revealed.
        "<table><tr><td><!--[if !mso]><!-->shown<!--<![endif]--></td></tr></table>",
        // Between blocks, between list items, between tables in a cell.
        "<div><p>one</p><!-- section --><p>two</p></div>",
        "<ul><!-- c --><li>one</li><!-- d --><li>two</li></ul>",
        "<table><tr><td><table><tr><td>1</td></tr></table><!-- c "
        "--><table><tr><td>2</td></tr></table></td></tr>"
        "</table>",
    };
    for (const char* page : pages) {
        SCOPED_TRACE(page);
        const TDrawn with = Draw(page), without = Draw(WithoutComments(page));
        EXPECT_EQ(with.Layout, without.Layout);
        EXPECT_TRUE(with.Picture == without.Picture);
        // The comments stay where they stand, and the save reads back as itself.
        EXPECT_EQ(CommentsOf(with.Saved), CommentsOf(page));
        EXPECT_EQ(Draw(with.Saved).Saved, with.Saved);
    }
}

// A page whose comment-free copy loses an NBSP at load: a block of blanks and a comment keeps the
// NBSP that a block of blanks alone gives back to the save (and does not show).
bool NbspBesideCommentInBlankBlock(const std::string& page) {
    return page.find("&nbsp;<!--spacer-->") != std::string::npos;
}

TEST(HTMLEditCommentsTest, CorpusDrawsTheSameWithoutItsComments) {
    std::vector<std::string> pages = test::Corpus();
    pages.insert(pages.end(), test::Snippets().begin(), test::Snippets().end());
    int differing = 0;
    for (const std::string& page : pages) {
        SCOPED_TRACE(page.substr(0, 120));
        const TDrawn with = Draw(page), without = Draw(WithoutComments(page));
        const bool same = with.Layout == without.Layout && with.Picture == without.Picture;
        if (NbspBesideCommentInBlankBlock(page)) {
            EXPECT_FALSE(same) << "drawn alike now: the page needs no exception";
            continue;
        }
        EXPECT_EQ(with.Layout, without.Layout);
        EXPECT_TRUE(with.Picture == without.Picture);
        differing += same ? 0 : 1;
    }
    EXPECT_EQ(differing, 0);
}

TEST(HTMLEditCommentsTest, LineOfCommentsTakesNoCaret) {
    struct TCase {
        const char* Page;
        const char* Saved; // after typing at the load's cursor, and at the line above the last
    };
    const TCase cases[] = {
        {"<table><tr><!-- c --><td>A</td><td>B</td></tr></table><p>x</p>",
         "<table><tr><!-- c --><td>zAu</td><td>B</td></tr></table><p>xy</p>"},
        {"<div><!-- c --><p>A</p></div><p>x</p>", "<div><!-- c --><p>zAu</p></div><p>xy</p>"},
        {"<p>a</p><div><p>b</p><!-- c --></div><p>x</p>", "<p>za</p><div><p>bu</p><!-- c --></div><p>xy</p>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Page);
        test::TEditor e;
        e.Load(c.Page);
        e.Type("z");
        e.Key(pkEnd, false, true);
        e.Type("y");
        e.Key(pkUp);
        e.Type("u");
        EXPECT_EQ(e.Flat(), c.Saved);
    }
}

} // namespace
} // namespace vorn
