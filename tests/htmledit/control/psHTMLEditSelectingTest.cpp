// Selecting on loaded pages with Shift and the cursor keys and with the mouse, as the control gets
// them: beside images, on lines that hold nothing but the cursor, across line and block edges,
// around nested tables and column edges. No consistency check fails, the selection holds what lies
// between the anchor and the cursor, and selecting alone leaves the saved page as it was.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "htmledit/nodes/psImageNode.h"
#include "htmledit/nodes/psTableNode.h"
#include "tests/htmledit/CheckFailures.h"
#include "tests/htmledit/control/EditorSupport.h"

namespace vorn {
namespace {

const std::string Image = "<img src=\"a.png\" width=\"120\" height=\"20\">";
const std::string Nested = "<table><tr><td>Hi</td></tr></table>";

// The first window of the kind in the tree, depth first.
template <class T> T* FindNode(TpsWindow* w) {
    if (auto* found = dynamic_cast<T*>(w)) return found;
    for (int i = 0; w && i < w->ChildCount(); ++i)
        if (T* found = FindNode<T>(w->Child(i))) return found;
    return nullptr;
}

TpsPoint CentreOf(TpsHTMLEditBase& e, TpsWindow& w) {
    return {w.AbsoluteLeft() + w.Width() / 2, w.AbsoluteTop() + w.Height() / 2 - e.ScrollPosition()};
}

// A point on the first column edge of the first row (a catch area of the row).
TpsPoint ColumnEdge(TpsHTMLEditBase& e) {
    auto* row = FindNode<TpsTableRowNode>(e.Manager().Root());
    if (!row) return {-1, -1};
    const int y = row->AbsoluteTop() + row->Height() / 2;
    for (int x = row->AbsoluteLeft(); x <= row->AbsoluteRight(); ++x) {
        int index = -1;
        if (e.Manager().CatchAreaAt({x, y}, index) == row) return {x, y - e.ScrollPosition()};
    }
    return {-1, -1};
}

void Click(TpsHTMLEditBase& e, const TpsPoint& p, bool twice = false) {
    e.MouseDown(0, ssLeft, p);
    e.MouseUp(0, 0, p);
    if (!twice) return;
    e.MouseDown(0, ssLeft, p, true);
    e.MouseUp(0, 0, p);
}

struct TCase {
    const char* Name;
    std::string Html;
    std::function<void(test::TEditor&)> Select;
    std::string Selected; // the selected text after Select
    // A key pressed on the selection, and the page saved after it (empty: none).
    int Key;
    std::string AfterKey;
};

TEST(HTMLEditSelectingTest, ShiftKeysFromLineEdgesAndLinesWithoutText) {
    const TCase cases[] = {
        // The cursor after an image that ends the document: the line holds no character.
        {"Shift+Left over an image that is a cell's only content",
         "<table><tr><td>A</td><td>" + Image + "</td></tr></table>",
         [](test::TEditor& e) {
             e.Key(pkEnd, false, true);
             e.Key(pkLeft, true);
         },
         "", pkDelete, "<table><tr><td>A</td><td>&nbsp;</td></tr></table>"},
        {"Shift+PageUp from after an image that ends the document",
         "<p>Top</p><table><tr><td>" + Image + "</td></tr></table>",
         [](test::TEditor& e) {
             e.Key(pkEnd, false, true);
             e.Key(pkPageUp, true);
         },
         "Top", 0, ""},
        // What Ctrl+X leaves: a line with nothing but the cursor.
        {"Shift+Up from a line that a cut emptied", "<p>Ab</p><p>Cd</p>",
         [](test::TEditor& e) {
             e.Key(pkEnd, false, true);
             e.Key(pkHome, true);
             e.Key('X', false, true);
             e.Key(pkUp, true);
         },
         "Ab", pkDelete, "<p>&nbsp;</p><p>&nbsp;</p>"},
        // At a line's start the element before the cursor is in the line above.
        {"Shift+Up from the start of a block to the start of the one above", "<p>A</p><p>Bc</p>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkDown);
             e.Key(pkUp, true);
         },
         "A", 0, ""},
        {"Shift+Left over a block's end selects no character", "<p>A</p><p>Bc</p>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkDown);
             e.Key(pkLeft, true);
         },
         "", 0, ""},
        {"Shift+Down and Shift+Right from a block's end", "<p>Ab</p><p>Cd</p><p>Ef</p>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkEnd);
             e.Key(pkDown, true);
             e.Key(pkRight, true);
         },
         "Cd", 0, ""},
        // Back at the anchor nothing is selected; the anchor stays for the next Shift key.
        {"Shift+Right then Shift+Left back to the anchor", "<p>abc</p>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkRight);
             e.Key(pkRight, true);
             e.Key(pkLeft, true);
         },
         "", 0, ""},
        {"and on past the anchor", "<p>abc</p>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkRight);
             e.Key(pkRight, true);
             e.Key(pkLeft, true);
             e.Key(pkLeft, true);
         },
         "a", 0, ""},
        // A Shift key that moved nothing leaves an anchor; a plain key takes it away.
        {"a plain key drops an anchor that selected nothing", "<p>abc</p>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkLeft, true);
             e.Times(2, pkRight);
             e.Key(pkRight, true);
         },
         "c", 0, ""},
        // Down out of a nested table with nothing in its block below makes a line there.
        {"Shift+Left and Shift+Up from the line Down made below a nested table",
         "<table><tr><td>Text" + Nested + "</td></tr></table>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkDown);
             e.Key(pkRight, true);
             e.Key(pkDown);
             e.Key(pkLeft, true);
             e.Key(pkUp, true);
             e.Key(pkHome, true);
         },
         "TextHi", 0, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TCheckFailures failures;
        test::TEditor e;
        e.Load(c.Html);
        const std::string loaded = e.Flat();
        try {
            c.Select(e);
            EXPECT_EQ(e->GetSelectedText(), c.Selected);
            if (c.Key) {
                EXPECT_TRUE(e->HasSelection());
                e.Key(c.Key);
                EXPECT_EQ(e.Flat(), c.AfterKey);
            }
        } catch (const std::exception& x) {
            ADD_FAILURE() << "escaped: " << x.what();
        }
        EXPECT_EQ(failures.Take(), std::vector<std::string>{});
        // Selecting alone changes nothing (the line made beside a nested table is not the
        // selection's).
        if (!c.Key && c.Html.find(Nested) == std::string::npos) EXPECT_EQ(e.Flat(), loaded);
    }
}

TEST(HTMLEditSelectingTest, PressesThatLayTheTableOrImageOutAnewEndTheTextSelection) {
    test::TCheckFailures failures;
    {
        // Selecting an image ends the text selection: dragging it lays the lines out anew.
        test::TEditor e;
        e.Load("<p>Some text</p><p>" + Image + "</p>");
        e.Key(pkHome, false, true);
        e.Key(pkEnd, true);
        ASSERT_EQ(e->GetSelectedText(), "Some text");
        auto* image = FindNode<TpsImageNode>(e->Manager().Root());
        ASSERT_NE(image, nullptr);
        Click(*e, CentreOf(*e, *image));
        EXPECT_TRUE(e->IsImageSelected());
        EXPECT_FALSE(e->HasSelection());
        EXPECT_EQ(e->GetSelectedText(), "");
    }
    const std::string table = "<table><tr><td>Left cell</td><td>Right cell</td></tr></table><p>Below</p>";
    {
        // A drag on a column edge resizes the table; the range it would free is gone first.
        test::TEditor e;
        e.Load(table);
        e.Key(pkEnd, false, true);
        e.Key(pkHome, true);
        ASSERT_EQ(e->GetSelectedText(), "Below");
        const TpsPoint edge = ColumnEdge(*e);
        ASSERT_GE(edge.X, 0);
        e->MouseDown(0, ssLeft, edge);
        e->MouseMove(ssLeft, {edge.X + 30, edge.Y});
        e->MouseUp(0, 0, {edge.X + 30, edge.Y});
        EXPECT_FALSE(e->HasSelection());
        EXPECT_EQ(e->GetSelectedText(), "");
        e.Key(pkLeft, true);
        Click(*e, {5, 5});
    }
    {
        // A double click on a column edge is the row's alone: no line takes the press as well.
        test::TEditor e;
        e.Load(table);
        const std::string loaded = e.Flat();
        const TpsPoint edge = ColumnEdge(*e);
        ASSERT_GE(edge.X, 0);
        Click(*e, edge, true);
        Click(*e, edge);
        EXPECT_EQ(e.Flat(), loaded);
    }
    EXPECT_EQ(failures.Take(), std::vector<std::string>{});
}

} // namespace
} // namespace vorn
