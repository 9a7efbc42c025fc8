// Tables laid out from small documents: golden geometry of column widths (automatic, percentages
// adding to 150, pixels and percent mixed, pixels sharing the rest, spacing and padding), ragged
// rows, the widening pass for a nested table and its bound, collapsed and virtual borders; column
// positions; the row's resize areas and a drag that posts the resize to the root.

#include "htmledit/nodes/psTableNode.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>

#include "tests/htmledit/nodes/BlockLayoutSupport.h"

namespace vorn {
namespace {

// The geometry dump with each node's frame (left, top, right, bottom) and border style.
void DumpWithFrames(const TpsWindow& window, std::ostream& out, int depth = 0) {
    // Two blanks per level show the nesting, then come the absolute position and the size. The
    // golden files of this test file are made of these lines, so a change of the format
    // invalidates them together.
    out << std::string(static_cast<size_t>(depth) * 2, ' ') << test::ClassName(window) << ' '
        << window.AbsoluteLeft() << ',' << window.AbsoluteTop() << ' ' << window.Width() << 'x'
        << window.Height();
    // Windows that are not document nodes have no frame or border fields, so their line ends after
    // the size.
    if (auto* node = dynamic_cast<const TpsDocumentNode*>(&window))
        out << " frame " << node->FrameLeft << ',' << node->FrameTop << ',' << node->FrameRight << ','
            << node->FrameBottom << " border " << node->BorderLeft << ',' << node->BorderTop << ','
            << node->BorderRight << ',' << node->BorderBottom << " style " << node->BorderStyle;
    out << '\n';
    // Parents are written before their children and children in index order, which makes the dump
    // a pre-order walk of the window tree.
    for (int i = 0; i < window.ChildCount(); ++i)
        DumpWithFrames(*window.Child(i), out, depth + 1);
}

// Holds the table options for the golden cases. Dumps copies them into the host of each document
// it makes, so a test has to change them before it calls Dumps; tests that build their own
// document set the host's options directly.
class TableNodeTest : public ::testing::Test {
protected:
    // Each case laid out alone; the dumps one after the other under their titles.
    std::string Dumps(const std::vector<std::pair<std::string, std::string>>& cases) {
        std::ostringstream out;
        for (const auto& [title, html] : cases) {
            // A new document per case keeps widths and options of one case out of the next. The
            // options go to the host before Load, because Load already lays the tables out and the
            // dump follows at once.
            test::TLaidOutDocument doc;
            doc.Host.TableOptions = options;
            doc.Load(html);
            out << "== " << title << '\n' << html << '\n';
            DumpWithFrames(*doc.Body, out);
        }
        return out.str();
    }
    TpsTables options;
};

TEST_F(TableNodeTest, ColumnWidthsGolden) {
    // Virtual borders are on by default and would add their pixels to the cells, so they are
    // switched off to leave the plain column arithmetic in the dump.
    options.VirtualBorders.Enabled = false;
    // With three columns of 50% the sum is 150, so each counts as a third of the width. 301 does
    // not divide by three, so the golden text also fixes where the odd pixel goes. In the case
    // without a table width the columns of 120 and 80 add up to 200.
    const std::string dump = Dumps({
        {"automatic: one cell without width makes all columns equal",
         "<table><tr><td></td><td width=\"100\"></td><td></td></tr></table>"},
        {"percentages adding to 150 scaled to 100",
         "<table width=\"301\"><tr><td width=\"50%\"></td><td width=\"50%\"></td><td "
         "width=\"50%\"></td></tr></table>"},
        {"pixels and percent mixed: zero widths but the last",
         "<table width=\"300\"><tr><td width=\"100\"></td><td width=\"20%\"></td><td "
         "width=\"50\"></td></tr></table>"},
        {"pixels share the rest of the table's width",
         "<table width=\"400\"><tr><td width=\"100\"></td><td width=\"50\"></td></tr></table>"},
        {"pixels only and no table width: the sum",
         "<table><tr><td width=\"120\"></td><td width=\"80\"></td></tr></table>"},
        {"percent of the offered width, spacing and padding",
         "<table width=\"50%\" cellspacing=\"4\" "
         "cellpadding=\"3\"><tr><td></td><td></td></tr><tr><td></td><td></td></tr></table>"},
        {"ragged: the longest row counts",
         "<table width=\"300\"><tr><td width=\"100\"></td></tr><tr><td></td><td></td><td></td></tr></table>"},
        {"a first row without cells", "<table width=\"300\"><tr></tr><tr><td></td><td></td></tr></table>"},
    });
    // Titles, HTML and order of the cases are part of the compared text, so adding or moving a
    // case changes the golden file too.
    test::ExpectGolden("table_widths.txt", dump);
}

TEST_F(TableNodeTest, BordersGolden) {
    // The options stay at their defaults here, so virtual borders are enabled. The second case
    // shows that a table and cell with borders of their own keep them, which the border and style
    // columns of the dump make visible.
    const std::string dump = Dumps({
        {"virtual borders: 1 pixel each, dashed grey",
         "<table width=\"200\"><tr><td></td><td></td></tr></table>"},
        {"own borders stay", "<table width=\"200\" style=\"border:2px solid black\"><tr><td "
                             "style=\"border:3px solid red\"></td></tr></table>"},
        {"collapsed: no top and left borders, none at the last row and cell",
         "<table width=\"200\" style=\"border-collapse:collapse\"><tr><td style=\"border:2px solid "
         "black\"></td>"
         "<td style=\"border:2px solid black\"></td></tr><tr><td style=\"border:2px solid black\"></td>"
         "<td style=\"border:2px solid black\"></td></tr></table>"},
    });
    test::ExpectGolden("table_borders.txt", dump);
}

TEST_F(TableNodeTest, RowsOfEqualHeightCellsGolden) {
    // The first row takes its padding of 2 from the table's attribute, while a cell in the second
    // row sets its own to 0. The second document checks that one long word does not push its
    // column wider.
    const std::string dump = Dumps({
        {"the tallest cell sets the row; the text wraps in its column",
         "<table width=\"300\" cellpadding=\"2\"><tr><td>short</td><td>a much longer text that wraps over "
         "several "
         "lines in this narrow cell</td></tr><tr><td style=\"padding:0px\">own "
         "padding</td><td></td></tr></table>"},
        {"a word wider than its cell is broken inside it",
         "<table width=\"200\"><tr><td>Supercalifragilisticexpialidocious</td><td>b</td></tr></table>"},
    });
    test::ExpectGolden("table_rows.txt", dump);
}

TEST_F(TableNodeTest, BgcolorBecomesTheTablesBackground) {
    test::TLaidOutDocument doc;
    doc.Load("<table bgcolor=\"#ff0000\"><tr><td></td></tr></table><table "
             "bgcolor=\"nonsense\"><tr><td></td></tr></table>");
    // The two tables are direct children of the body in document order, so the index tells the
    // valid colour from the invalid one.
    auto* red = dynamic_cast<TpsTableNode*>(doc.Body->Child(0));
    auto* none = dynamic_cast<TpsTableNode*>(doc.Body->Child(1));
    ASSERT_TRUE(red && none);
    // Colours keep red in the lowest byte: #ff0000 is read as 0x0000FF. A text that is no colour
    // leaves the background transparent instead of black.
    EXPECT_EQ(red->BackgroundColor(), 0x0000FFu);
    EXPECT_EQ(none->BackgroundColor(), pscTransparent);
}

TEST_F(TableNodeTest, NestedTablesWidenTheirColumnInABoundedPass) {
    options.VirtualBorders.Enabled = false;
    // In the first case the nested 160 pixels do not fit a third of 300. In the second the inner
    // table asks for the full cell plus a margin of 5 on both sides, so it is too wide by 10
    // however far the cell grows; the passes need a bound to end.
    const std::string dump = Dumps({
        {"a nested table wider than its cell widens that column and moves the next",
         "<table width=\"300\"><tr><td></td><td><table "
         "width=\"160\"><tr><td></td></tr></table></td><td></td></tr></table>"},
        {"a nested table of 100 % with a margin: bounded passes keep the last layout",
         "<table width=\"300\"><tr><td><table width=\"100%\" "
         "style=\"margin:5px\"><tr><td></td></tr></table></td></tr></table>"},
    });
    test::ExpectGolden("table_overflow.txt", dump);

    // The same document is loaded again to read the counters that the dump does not contain.
    test::TLaidOutDocument doc;
    doc.Host.TableOptions.VirtualBorders.Enabled = false;
    doc.Load(
        "<table width=\"300\"><tr><td><table width=\"100%\" style=\"margin:5px\"><tr><td></td></tr></table>"
        "</td></tr></table>");
    auto* outer = dynamic_cast<TpsTableNode*>(doc.Body->Child(0));
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->OverflowPasses(), 1) << "the same overflow again ends the passes";
    // The margins of 5 left and 5 right make the 10 pixels of the single widening pass.
    EXPECT_EQ(outer->ExtraWidth(), 10);
    // The widening lives in the layout alone: the width attributes come back unchanged, and only
    // the style text gains its closing semicolon.
    EXPECT_EQ(doc.Html(),
              "<table width=\"300\"><tr><td><table width=\"100%\" style=\"margin:5px;\"><tr><td></td></tr>"
              "</table></td></tr></table>")
        << "the passes keep the chain whole";
}

TEST_F(TableNodeTest, ColumnPositionsOfRaggedAndCelllessRowsStayInside) {
    test::TLaidOutDocument doc;
    doc.Load("<table width=\"300\" cellspacing=\"2\"><tr></tr><tr><td></td><td></td><td></td></tr></table>");
    auto* table = dynamic_cast<TpsTableNode*>(doc.Body->Child(0));
    ASSERT_NE(table, nullptr);
    // The first row has no cells, so the count has to come from the longest row.
    EXPECT_EQ(table->ColumnCount(), 3);
    int left = 0, right = 0;
    // Columns count from 0 and the right edge is inclusive. Two gaps of 2 leave 96 of the 100
    // pixels; column 2 starts at 2 * (32 + 2) = 68 and ends at 68 + 32 - 1 = 99.
    table->ColumnPosition(2, 100, left, right);
    // Inner 96 shared by three: 32 each, 2 apart.
    EXPECT_EQ(left, 68);
    EXPECT_EQ(right, 99) << "the last column reaches the row's end";
    // For an index beyond the last column the answer is the whole row, 0 to 99, so a caller still
    // gets positions inside it.
    table->ColumnPosition(7, 100, left, right);
    EXPECT_EQ(left, 0) << "a column the table does not have";
    EXPECT_EQ(right, 99);
}

TEST_F(TableNodeTest, DraggingAColumnBoundaryPostsTheResize) {
    test::TLaidOutDocument doc;
    doc.Host.TableOptions.VirtualBorders.Enabled = false;
    doc.Load("<table width=\"300\" cellpadding=\"5\"><tr><td width=\"100\"></td><td "
             "width=\"200\"></td></tr></table>");
    auto* table = dynamic_cast<TpsTableNode*>(doc.Body->Child(0));
    ASSERT_NE(table, nullptr);
    auto* row = dynamic_cast<TpsTableRowNode*>(table->Child(0));
    ASSERT_NE(row, nullptr);
    TpsWindowManager& mgr = doc.Host.Mgr;
    // The middle between the right edge of one cell and the left edge of the next is a point that
    // falls into the resize area of their boundary.
    const int boundary = (row->Child(0)->AbsoluteRight() + row->Child(1)->AbsoluteLeft()) / 2;
    int index = -1;
    // The window that owns the area is returned, and the index of the boundary comes back through
    // the reference argument: 0 lies after the first column.
    EXPECT_EQ(mgr.CatchAreaAt({boundary, table->AbsoluteTop()}, index), row);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(mgr.CatchAreaAt({table->InnerRightEdge(), table->AbsoluteTop()}, index), row)
        << "all columns of one kind: the last boundary too";
    EXPECT_EQ(index, 1);

    // The message names no receiver, so the manager has to find the row by itself, and the test
    // covers that routing too. Processing at once lets the next line check the outcome of this one
    // step.
    auto mouse = [&](int code, int x, uint8_t shift) {
        auto m = TpsMessage::Create(mkMouse, code);
        m->SetPosition(x, table->AbsoluteTop());
        m->Shift = shift;
        mgr.Post(std::move(m));
        mgr.ProcessMessages();
    };
    mouse(pscMouseMove, boundary, 0);
    EXPECT_EQ(doc.Host.Pointer, crHSplit);
    mouse(pscMouseDown, boundary, ssLeft);
    ASSERT_TRUE(row->IsResizing());
    EXPECT_EQ(doc.Host.Log.back(), "auto-scroll off") << "the drag stops the auto-scroll timer";
    mouse(pscMouseMove, boundary + 20, ssLeft);
    EXPECT_TRUE(row->IsDragAllowed(0, boundary + 20));
    // Moving the boundary that far would leave the second column no room for its content, so the
    // row refuses it.
    EXPECT_FALSE(row->IsDragAllowed(0, row->Child(1)->AbsoluteRight())) << "past the next column's content";
    // Clearing the log ensures that the entry checked at the end was written after this point.
    doc.Host.Log.clear();
    mouse(pscMouseMove, boundary, ssLeft); // no change: no resize is posted
    mouse(pscMouseUp, boundary, 0);
    EXPECT_TRUE(doc.Host.Logged("auto-scroll on"));
}

// Needs a cursor in the document, which only a text line holds.
TEST_F(TableNodeTest, ADraggedBoundaryResizesTheColumns) {
    test::TLaidOutDocument doc;
    doc.Host.TableOptions.VirtualBorders.Enabled = false;
    doc.Load("<table width=\"300\" cellpadding=\"5\"><tr><td width=\"100\">a<!--c--></td><td "
             "width=\"200\">b</td></tr>"
             "</table>");
    auto* table = dynamic_cast<TpsTableNode*>(doc.Body->Child(0));
    ASSERT_NE(table, nullptr);
    auto* row = table->Child(0);
    TpsWindowManager& mgr = doc.Host.Mgr;
    const int boundary = (row->Child(0)->AbsoluteRight() + row->Child(1)->AbsoluteLeft()) / 2;
    // Press, drag by 20 and release. The first tuple fixes the element type of the list and the
    // two braced ones are converted to it.
    for (auto [code, x, shift] : {std::tuple{pscMouseDown, boundary, ssLeft},
                                  {pscMouseMove, boundary + 20, ssLeft},
                                  {pscMouseUp, boundary + 20, uint8_t(0)}}) {
        auto m = TpsMessage::Create(mkMouse, code);
        m->SetPosition(x, table->AbsoluteTop());
        m->Shift = shift;
        mgr.Post(std::move(m));
        mgr.ProcessMessages();
    }
    // The body carries out the resize (4680 on the table's chain) and lays the document out again.
    EXPECT_EQ(doc.Html(),
              "<table width=\"300\" cellpadding=\"5\"><tr><td width=\"120\">a|</td><td width=\"180\">b</td>"
              "</tr></table>");
}

// An image dropped at the top of a cell whose content is not in a div: the content is wrapped in
// a div first, and the image goes into a centred block before it.
TEST_F(TableNodeTest, ADropIntoABareCellWrapsItsContentInADiv) {
    test::TLaidOutDocument doc;
    doc.Load(
        "<p>x<img src=\"a\" width=\"10\" height=\"10\"><!--c--></p><table><tr><td>cell</td></tr></table>");
    auto* table = dynamic_cast<TpsTableNode*>(doc.Body->Child(1));
    ASSERT_NE(table, nullptr);
    TpsWindow* cell = table->Child(0)->Child(0);
    int imageId = 0;
    // The drop message names the image by its element id, which is given out on loading, so it is
    // looked up in the document's chain. An id still 0 after the walk means that no image tag was
    // found.
    const auto chain = doc.Body->GetChunk(true);
    for (TpsElement* e = chain->Head(); e; e = e->Next)
        if (TpsDataChunk::IsImageTag(e)) imageId = static_cast<int>(e->Id);
    ASSERT_NE(imageId, 0);
    // This message has to come first: it chooses the drop mode from the position, here the top of
    // the cell, and the drop that follows acts on that mode.
    auto mode = TpsMessage::Create(mkInternal, pscDropModeFromMouse, cell);
    mode->SetPosition(0, 0);
    doc.Host.Mgr.PostAndProcess(std::move(mode));
    auto drop = TpsMessage::Create(mkInternal, pscDropAtBar, cell);
    drop->ElementId = imageId;
    doc.Host.Mgr.PostAndProcess(std::move(drop));
    // The image has left its paragraph, and the cursor, which stood behind it there, is now at the
    // start of the cell's text.
    EXPECT_EQ(doc.Html(),
              "<p>x</p><table><tr><td><div style=\"margin:0px;padding:0px;border:0px;text-align:center;\">"
              "<img src=\"a\" width=\"10\" height=\"10\" /></div>"
              "<div style=\"margin:0px;padding:0px;border:0px;\">|cell</div></td></tr></table>");
}

} // namespace
} // namespace vorn
