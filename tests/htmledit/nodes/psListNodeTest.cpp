// Lists laid out from small documents: the list queries, item numbers that skip other children,
// the markers of ordered, unordered and square lists, nested lists, and Enter in an empty item.

#include "htmledit/nodes/psListNode.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "platform/ui/Fonts.h"
#include "tests/htmledit/nodes/BlockLayoutSupport.h"

namespace vorn {
namespace {

class ListNodeTest : public ::testing::Test {
protected:
    test::TLaidOutDocument doc;
};

TEST_F(ListNodeTest, QueriesNumbersAndMarkers) {
    // The p between the items has to be passed over in counting, and the square list lies inside
    // the third item, so numbering and nesting are tried on the same tree.
    doc.Load("<ol><li></li><p></p><li></li><li><ul style=\"list-style-type:square\"><li></li></ul></li></ol>"
             "<ul><li></li></ul>");
    auto* ordered = dynamic_cast<TpsListNode*>(doc.Body->Child(0));
    auto* unordered = dynamic_cast<TpsListNode*>(doc.Body->Child(1));
    ASSERT_NE(ordered, nullptr);
    ASSERT_NE(unordered, nullptr);
    bool isOrdered = false;
    EXPECT_TRUE(ordered->IsList(isOrdered));
    EXPECT_TRUE(isOrdered);
    EXPECT_TRUE(unordered->IsList(isOrdered));
    EXPECT_FALSE(isOrdered);
    EXPECT_FALSE(ordered->IsListItem());

    EXPECT_EQ(ListItemCount(*ordered), 3) << "the p is no item";
    // ListItemAt counts from 0 and ListItemNumber from 1: index 2 is item 3, although it is the
    // fourth child of the list. An index past the last item answers null.
    TpsDocumentNode* third = ListItemAt(*ordered, 2);
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(third->IsListItem());
    EXPECT_EQ(ListItemAt(*ordered, 3), nullptr);
    EXPECT_EQ(ListItemNumber(*third), 3);
    EXPECT_EQ(ListMarkerOf(*third).Text(), "3.");
    EXPECT_EQ(ListMarkerOf(*ListItemAt(*ordered, 0)).Text(), "1.");

    TpsDocumentNode* nested = ChildList(*third);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(ListMarkerOf(*ListItemAt(*nested, 0)).Text(), "\u25A0") << "square";
    EXPECT_EQ(ListMarkerOf(*ListItemAt(*unordered, 0)).Text(), "\u25CF");
    // Just the list's own children count here: the ul lies within an item, so the outer list has
    // no child list.
    EXPECT_EQ(ChildList(*ordered), nullptr);
    // An item that holds a list and no text of its own has no first line.
    EXPECT_EQ(FirstTextLine(*third), nullptr);
    // The style comes back with a closing semicolon, so the output is not letter for letter the
    // input.
    EXPECT_EQ(doc.Html(),
              "<ol><li></li><p></p><li></li><li><ul style=\"list-style-type:square;\"><li></li></ul></li>"
              "</ol><ul><li></li></ul>");
}

TEST_F(ListNodeTest, ListsInsideTableCellsKnowIt) {
    doc.Load("<table><tr><td><ul><li></li></ul></td></tr></table><ul><li></li></ul>");
    auto* table = doc.Body->Child(0);
    // From the table down to its row and then its cell; the list is the cell's first child.
    TpsWindow* cell = table->Child(0)->Child(0);
    auto* item = ListItemAt(*cell->Child(0), 0);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->IsInsideTable());
    // The second list stands beside the table in the same body, so being near a table is not
    // enough.
    EXPECT_FALSE(ListItemAt(*doc.Body->Child(1), 0)->IsInsideTable());
}

// The markers of lists at two depths, placed as a first line of 18 pixels would place them at its
// content's left edge, measured in DejaVu Sans 14 px (the line's 16 px less 2).
TEST_F(ListNodeTest, MarkerGeometryGolden) {
    const std::string html =
        "<ol style=\"padding-left:40px\"><li></li><li style=\"padding-left:6px; border:2px solid "
        "black\"></li><li><ul style=\"padding-left:30px\"><li></li><li "
        "style=\"list-style-type:square\"></li></ul></li></ol>";
    doc.Load(html);
    TFontSpec font;
    font.Name = "DejaVu Sans";
    font.PixelHeight = 14;
    TTextMeasure measure(MakeQFont(font));
    std::ostringstream out;
    // The golden file begins with its own input, which lets a difference be read without the test
    // at hand.
    out << html << '\n';
    // A std::function and not auto, because the lambda has to call itself by name. The depth just
    // indents the output.
    std::function<void(TpsWindow&, int)> walk = [&](TpsWindow& w, int depth) {
        for (int i = 0; i < w.ChildCount(); ++i) {
            auto* node = dynamic_cast<TpsDocumentNode*>(w.Child(i));
            // A window that is no document node is left out together with what lies below it.
            if (!node) continue;
            if (node->IsListItem()) {
                const TpsListMarker marker = ListMarkerOf(*node);
                const std::string text = marker.Text();
                // The content starts behind the item's left frame, so the padding and border of
                // the second item shift the edge its marker is placed from.
                const int firstX = node->AbsoluteLeft() + node->FrameLeft;
                const TpsPoint p = ListMarkerPosition(*node, marker, firstX, node->AbsoluteTop(), 18,
                                                      measure.TextWidth(text), measure.Height());
                out << std::string(static_cast<size_t>(depth) * 2, ' ') << "li " << node->AbsoluteLeft()
                    << ',' << node->AbsoluteTop() << " content x " << firstX << " marker \"" << text
                    << "\" at " << p.X << ',' << p.Y << " width " << measure.TextWidth(text) << '\n';
            }
            // The walk goes on below items as well, or the inner list in the third one would not
            // be reached.
            walk(*node, depth + 1);
        }
    };
    walk(*doc.Body, 0);
    test::ExpectGolden("list_markers.txt", out.str());
}

// Enter reaches the item from its empty first line, which only a text line holds.
TEST_F(ListNodeTest, EnterInAnEmptyItemEndsTheList) {
    // The comment <!--c--> sets the cursor in the input; the output shows it as a bar.
    doc.Load("<ul><li>a</li><li><!--c--></li></ul>");
    auto* list = doc.Body->Child(0);
    auto* item = dynamic_cast<TpsListItemNode*>(list->Child(1));
    ASSERT_NE(item, nullptr);
    // The key is sent straight to the item. The empty item disappears and the cursor goes into a
    // new paragraph behind the list.
    auto enter = TpsMessage::Create(mkKey, pscKeyEnter, item);
    doc.Host.Mgr.PostAndProcess(std::move(enter));
    EXPECT_EQ(doc.Html(), "<ul><li>a</li></ul><p>|</p>");
}

TEST_F(ListNodeTest, BackspaceAtAnItemsStartMakesItAParagraph) {
    struct TCase {
        std::string Html, Expected;
    };
    const TCase cases[] = {
        {"<ul><li>a</li><li><!--c-->b</li></ul>", "<ul><li>a</li></ul><p>|b</p>"},
        // The item's own list moves out with it, item by item.
        {"<ul><li><!--c-->a<ul><li>b</li><li>c</li></ul></li></ul>",
         "<p>|a</p><ul><li>b</li><li>c</li></ul>"},
    };
    for (const TCase& c : cases) {
        // Each case loads a document of its own, as the edit before has changed the last one.
        test::TLaidOutDocument one;
        one.Load(c.Html);
        TpsListItemNode* item = nullptr;
        std::function<void(TpsWindow&)> find = [&](TpsWindow& w) {
            // The search stops at the first item that holds the cursor; without the check of item
            // a later match could replace it.
            for (int i = 0; i < w.ChildCount() && !item; ++i) {
                auto* li = dynamic_cast<TpsListItemNode*>(w.Child(i));
                // GetChunk(true) answers a copy, so looking for the cursor leaves the item's
                // content in the document.
                const auto chain = li ? li->GetChunk(true) : nullptr;
                if (chain && chain->SearchCursor(false)) item = li;
                find(*w.Child(i));
            }
        };
        find(*one.Body);
        ASSERT_NE(item, nullptr) << c.Html;
        item->BackspaceAtStart();
        EXPECT_EQ(one.Html(), c.Expected) << c.Html;
    }
}

// An empty item in the middle splits the list: the paragraph goes between the two halves. In a
// table cell the same happens as long as an item follows; when the empty item is the last one in
// the cell, the cursor stays behind the list without a paragraph.
TEST_F(ListNodeTest, EnterInAMiddleItemOrInACellItem) {
    struct TCase {
        std::string Html, Expected;
    };
    const TCase cases[] = {
        {"<ul><li>a</li><li><!--c--></li><li>b</li></ul>", "<ul><li>a</li></ul><p>|</p><ul><li>b</li></ul>"},
        // The last item in a cell: no paragraph, the cursor stays where the list was cut.
        {"<table><tr><td><ul><li>a</li><li><!--c--></li></ul></td></tr></table>",
         "<table><tr><td><ul><li>a</li></ul>|</td></tr></table>"},
        {"<table><tr><td><ul><li>a</li><li><!--c--></li><li>b</li></ul></td></tr></table>",
         "<table><tr><td><ul><li>a</li></ul><p>|</p><ul><li>b</li></ul></td></tr></table>"},
    };
    for (const TCase& c : cases) {
        test::TLaidOutDocument one;
        one.Load(c.Html);
        TpsListItemNode* item = nullptr;
        std::function<void(TpsWindow&)> find = [&](TpsWindow& w) {
            for (int i = 0; i < w.ChildCount(); ++i) {
                auto* li = dynamic_cast<TpsListItemNode*>(w.Child(i));
                // The item is found by its number and not by the cursor, which works because each
                // of these documents has a single list with an empty second item. A nested list
                // would let a later match replace the first.
                if (li && ListItemNumber(*li) == 2) item = li;
                find(*w.Child(i));
            }
        };
        find(*one.Body);
        ASSERT_NE(item, nullptr) << c.Html;
        one.Host.Mgr.PostAndProcess(TpsMessage::Create(mkKey, pscKeyEnter, item));
        EXPECT_EQ(one.Html(), c.Expected) << c.Html;
    }
}

} // namespace
} // namespace vorn
