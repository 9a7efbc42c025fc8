// Comments in a loaded page, and style elements in its body: never drawn, and the page draws the
// same without them wherever they stand (between and before cells, around nested tables, between
// blocks); no key joins, types into or moves them; the save keeps them.

#include <gtest/gtest.h>

#include <QImage>
#include <string>
#include <vector>

#include "htmledit/base/psStrings.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psTextNode.h"
#include "tests/htmledit/HtmlCorpus.h"
#include "tests/htmledit/control/EditorSupport.h"
#include "tests/htmledit/control/PageDrawing.h"
#include "tests/htmledit/nodes/Goldens.h"

namespace vorn {
namespace {

using test::Draw;
using test::TDrawn;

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

// A style element in the body (first, in a cell, between and inside paragraphs) is drawn as if it
// were not there, and its rules stay out of the editor's sheet: the composer's load imports no
// document styles. The save keeps it where it stood, its CSS as it was.
TEST(HTMLEditCommentsTest, AStyleElementInTheBodyIsNeverDrawn) {
    const std::string style = "<style>p { color: #ff0000 }\na { color: purple!important; }</style>";
    const std::string pages[] = {
        "<body>" + style + "<p>Hello</p></body>",
        "<table><tr><td>" + style + "Cell text</td><td><p>A</p>" + style + "<p>B</p></td></tr></table>",
        "<p>Hello</p>" + style + "<p>World</p>",
        "<div><p>Hello " + style + " world</p>" + style + "</div>",
    };
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        std::string without = page;
        for (size_t at; (at = without.find(style)) != std::string::npos;)
            without.erase(at, style.size());
        const TDrawn with = Draw(page), plain = Draw(without);
        EXPECT_EQ(with.Layout, plain.Layout);
        EXPECT_TRUE(with.Picture == plain.Picture);
        EXPECT_NE(with.Saved.find(style), std::string::npos) << with.Saved;
        EXPECT_EQ(Draw(with.Saved).Saved, with.Saved);
    }
}

// Keys beside a style element of the body: the cursor never stands in it, typing never lands in its
// CSS, and Backspace, Delete and Enter join and split the lines around it, never it. A line of
// comments alone between two blocks is passed over the same way.
TEST(HTMLEditCommentsTest, KeysBesideStyleElementsAndCommentsLeaveThemAsTheyAre) {
    struct TCase {
        const char* Page;
        std::vector<int> Keys; // after Ctrl+Home, then "W" is typed
        const char* Saved;
    };
    const TCase cases[] = {
        {"<body><style>a {color:red}</style><p>Hello</p>", {}, "<style>a {color:red}</style><p>WHello</p>"},
        {"<body><style>a {color:red}</style><p>Hello</p>",
         {pkEnd, pkDelete},
         "<style>a {color:red}</style><p>HelloW</p>"},
        {"<body><style>a {color:red}</style><p>Hello</p>",
         {pkBackspace, pkUp, pkLeft},
         "<style>a {color:red}</style><p>WHello</p>"},
        {"<p>Hello</p><style>p {color:red}</style><p>World</p>",
         {pkEnd, pkDelete},
         "<p>HelloWWorld</p><style>p {color:red}</style>"},
        {"<p>Hello</p><style>p {color:red}</style><p>World</p>",
         {pkDown, pkHome, pkBackspace},
         "<p>HelloWWorld</p><style>p {color:red}</style>"},
        {"<p>Hello</p><style>p {color:red}</style><p>World</p>",
         {pkEnd, pkReturn},
         "<p>Hello</p><p>W</p><style>p {color:red}</style><p>World</p>"},
        {"<p>Hello</p><style>p {color:red}</style><p>World</p>",
         {pkDown, pkHome, pkReturn},
         "<p>Hello</p><style>p {color:red}</style><p>&nbsp;</p><p>WWorld</p>"},
        {"<p>Hello</p><style>p {color:red}</style><p>World</p>",
         {pkEnd, pkRight},
         "<p>Hello</p><style>p {color:red}</style><p>WWorld</p>"},
        {"<p>Hello</p><style>p {color:red}</style><p>World</p>",
         {pkDown, pkHome, pkLeft},
         "<p>HelloW</p><style>p {color:red}</style><p>World</p>"},
        {"<table><tr><td><style>x{}</style>Cell</td></tr></table>",
         {pkBackspace},
         "<table><tr><td><style>x{}</style>WCell</td></tr></table>"},
        {"<table><tr><td><p>A</p><style>x{}</style><p>Cell</p></td></tr></table>",
         {pkDown, pkHome, pkBackspace},
         "<table><tr><td><p>AWCell</p><style>x{}</style></td></tr></table>"},
        {"<div><p>Hello</p><style>p{}</style><p>World</p></div>",
         {pkEnd, pkDelete},
         "<div><p>HelloWWorld</p><style>p{}</style></div>"},
        {"<div><p>Hello</p><!-- c --><p>World</p></div>",
         {pkEnd, pkDelete},
         "<div><p>HelloWWorld</p><!-- c --></div>"},
        {"<div><p>Hello</p><!-- c --><p>World</p></div>",
         {pkDown, pkHome, pkBackspace},
         "<div><p>HelloWWorld</p><!-- c --></div>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Page);
        test::TEditor e;
        e.Load(c.Page);
        e.Key(pkHome, false, true);
        for (int key : c.Keys)
            e.Key(key);
        e.Type("W");
        EXPECT_EQ(e.Flat(), c.Saved);
    }
}

} // namespace
} // namespace vorn
