// Table data access: rows and cells of one table (nested tables left alone), rows and columns
// inserted and deleted (ragged tables included), widths that stay at least 1 pixel or 1 percent,
// the cursor moved between cells; and the common attribute finder of a multi-block selection.

#include "htmledit/chain/psTableDataAccess.h"

#include <gtest/gtest.h>

#include <functional>

#include "htmledit/chain/psCommonAttributeFinder.h"
#include "tests/htmledit/HtmlDocumentSupport.h"

namespace vorn {
namespace {

using test::Chain;
using test::Describe;

// Runs the operation on the first table of the chain and returns the chain.
std::string AfterTable(const std::string& html, const std::function<void(TpsTableDataAccess&)>& operation) {
    // The chain is parsed anew from the string on each call, so what one operation changes cannot
    // reach the next case.
    auto chain = Chain(html);
    // The search takes the first table start tag, which for nested tables is the outer one; its
    // matching end tag then closes the range handed to the access object.
    TpsElement* start = chain->FindTag(tcTable, tkStart, true, nullptr);
    {
        // The inner scope destroys the access object before the chain is checked and described, so
        // the result also covers whatever its destructor does to the chain.
        TpsTableDataAccess access(chain.get(), start, chain->FindMatchingTag(start, nullptr), nullptr, false);
        operation(access);
    }
    // Checked for every operation, including those expected to change nothing or to throw.
    test::ExpectSound(*chain);
    return Describe(*chain);
}

TEST(psTableDataAccessTest, RowsAndColumns) {
    // Only the first row has widths, so an inserted row shows which row its tags were copied from.
    // The cursor stands in cell 0,0, which makes a move to cell 1,1 visible.
    const std::string twoByTwo = "<table><tr><td width=\"10\">a<!--c--></td><td width=\"20\">b</td></tr>"
                                 "<tr><td>c</td><td>d</td></tr></table>";
    struct Case {
        const char* Name;
        std::string Html;
        // The operation works on the access object alone; the cursor comment in Html decides which
        // row or column counts as the current one.
        std::function<void(TpsTableDataAccess&)> Operation;
        // Written in the notation of Describe, where the cursor comment appears as |. Resizing
        // keeps the sum of two neighbours: columns of 10 and 20 pixels moved by -50 stop at 1 and
        // give 29 to the right one. Without widths, four columns first get 25% each; 50 pixels of
        // 500 are 10%, so column 1 becomes 35% and column 2 becomes 15%.
        std::string Expected;
    } cases[] = {
        {"InsertRowBelow copies the row's tags", twoByTwo, [](TpsTableDataAccess& t) { t.InsertRowBelow(); },
         "<table><tr><td width=\"10\">a|</td><td width=\"20\">b</td></tr><tr><td width=\"10\"></td><td "
         "width=\"20\"></td></tr><tr><td>c</td><td>d</td></tr></table>"},
        {"InsertRowAbove", twoByTwo, [](TpsTableDataAccess& t) { t.InsertRowAbove(); },
         "<table><tr><td width=\"10\"></td><td width=\"20\"></td></tr><tr><td width=\"10\">a|</td><td "
         "width=\"20\">b</td></tr><tr><td>c</td><td>d</td></tr></table>"},
        {"DeleteCurrentRow in a one-row table changes nothing", "<table><tr><td>a<!--c--></td></tr></table>",
         [](TpsTableDataAccess& t) { t.DeleteCurrentRow(); }, "<table><tr><td>a|</td></tr></table>"},
        {"DeleteCurrentRow in the last row moves the cursor up",
         "<table><tr><td>a</td></tr><tr><td>b<!--c--></td></tr></table>",
         [](TpsTableDataAccess& t) { t.DeleteCurrentRow(); }, "<table><tr><td>|a</td></tr></table>"},
        {"InsertColumnRight skips rows that lack the cell",
         "<table><tr><td>a</td><td>b<!--c--></td></tr><tr><td>c</td></tr></table>",
         [](TpsTableDataAccess& t) { t.InsertColumnRight(); },
         "<table><tr><td>a</td><td>b|</td><td></td></tr><tr><td>c</td></tr></table>"},
        {"DeleteColumn skips rows that lack the cell",
         "<table><tr><td>a</td><td>b<!--c--></td></tr><tr><td>c</td></tr></table>",
         [](TpsTableDataAccess& t) { t.DeleteCurrentColumn(); },
         "<table><tr><td>|a</td></tr><tr><td>c</td></tr></table>"},
        {"A nested table is not the outer table's rows",
         "<table><tr><td><table><tr><td>n</td></tr><tr><td>m</td></tr></table><!--c--></td></tr></table>",
         [](TpsTableDataAccess& t) {
             // The inner table has two rows, so a count of 1 proves that its rows are not taken
             // for the outer table's.
             EXPECT_EQ(t.RowCount(), 1);
             EXPECT_EQ(t.GetRow(0).CellCount(), 1);
             // The new row must follow the outer row, after the inner table's end, and leave the
             // inner rows as they were.
             t.InsertRowBelow();
         },
         "<table><tr><td><table><tr><td>n</td></tr><tr><td>m</td></tr></table>|</td></tr><tr><td></td></tr></"
         "table>"},
        {"InsertColumnLeft shares percentages",
         "<table><tr><td width=\"40%\">a</td><td width=\"30%\">b<!--c--></td><td "
         "width=\"30%\">c</td></tr></table>",
         [](TpsTableDataAccess& t) { t.InsertColumnLeft(); },
         "<table><tr><td width=\"32%\">a</td><td width=\"24%\"></td><td width=\"22%\">b|</td><td "
         "width=\"22%\">c</td></tr></table>"},
        {"MoveCursorToCell", twoByTwo, [](TpsTableDataAccess& t) { t.MoveCursorToCell(1, 1); },
         "<table><tr><td width=\"10\">a</td><td "
         "width=\"20\">b</td></tr><tr><td>c</td><td>|d</td></tr></table>"},
        {"ResizeColumn with mixed kinds changes nothing",
         "<table><tr><td width=\"10\">a</td><td width=\"20%\">b</td></tr></table>",
         [](TpsTableDataAccess& t) { t.ResizeColumn(0, 5, 100); },
         "<table><tr><td width=\"10\">a</td><td width=\"20%\">b</td></tr></table>"},
        {"ResizeColumn without widths gives equal shares first",
         "<table><tr><td>a</td><td>b</td><td>c</td><td>d</td></tr></table>",
         [](TpsTableDataAccess& t) { t.ResizeColumn(1, 50, 500); },
         "<table><tr><td width=\"25%\">a</td><td width=\"35%\">b</td><td width=\"15%\">c</td><td "
         "width=\"25%\">d</td></tr></table>"},
        {"Pixel columns stay at least 1 pixel wide",
         "<table><tr><td width=\"10\">a</td><td width=\"20\">b</td></tr></table>",
         [](TpsTableDataAccess& t) { t.ResizeColumn(0, -50, 100); },
         "<table><tr><td width=\"1\">a</td><td width=\"29\">b</td></tr></table>"},
        {"Percent columns stay at least 1 percent wide",
         "<table><tr><td width=\"50%\">a</td><td width=\"50%\">b</td></tr></table>",
         [](TpsTableDataAccess& t) { t.ResizeColumn(0, 900, 100); },
         "<table><tr><td width=\"99%\">a</td><td width=\"1%\">b</td></tr></table>"},
        {"ResizeTable of a percent table", "<table width=\"50%\"><tr><td>a</td></tr></table>",
         [](TpsTableDataAccess& t) { t.ResizeTable(-300, 250, 0, 500); },
         "<table width=\"1%\"><tr><td>a</td></tr></table>"},
        {"ResizeTable of pixel columns grows the last cell",
         "<table><tr><td width=\"10\">a</td><td width=\"20\">b</td></tr></table>",
         [](TpsTableDataAccess& t) { t.ResizeTable(7, 30, 0, 500); },
         "<table><tr><td width=\"10\">a</td><td width=\"27\">b</td></tr></table>"},
    };
    // The name is printed on a mismatch, since the HTML of several cases is alike.
    for (const Case& c : cases)
        EXPECT_EQ(AfterTable(c.Html, c.Operation), c.Expected) << c.Name;
}

TEST(psTableDataAccessTest, ChecksItsIndexes) {
    AfterTable("<table><tr><td>a</td></tr></table>", [](TpsTableDataAccess& t) {
        // With a single row, 1 is the first index past the end and -1 the last one before the
        // start, so both bounds are tested at their edge.
        EXPECT_THROW(t.GetRow(1), EpsAssertionFailure);
        EXPECT_THROW(t.GetRow(-1), EpsAssertionFailure);
        EXPECT_THROW(t.GetRow(0).GetCell(1), EpsAssertionFailure);
        // Both are output arguments and stay unset: the call throws and nothing reads them.
        int width;
        TpsColumnWidthKind kind;
        EXPECT_THROW(t.GetColumnWidth(3, width, kind), EpsAssertionFailure);
        // Cell 0,0 exists, so the exception comes from the missing cursor and not from the index.
        EXPECT_THROW(t.MoveCursorToCell(0, 0), EpsAssertionFailure) << "no cursor in the table";
        // Asking for the row without a cursor is allowed and gives -1, unlike moving the cursor.
        EXPECT_EQ(t.CursorRow(), -1);
    });
    // One column of each kind: percent, pixels and no width at all.
    auto chain = Chain("<table><tr><td width=\"30%\">a</td><td width=\"120\">b</td><td>c</td></tr></table>");
    TpsColumnWidthList list;
    LoadColumnWidthsFromChunk(list, *chain);
    // An assertion that ends the test, because the lines below index the list up to 2.
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetKind(0), cwkPercent);
    EXPECT_EQ(list.GetWidth(1), 120);
    EXPECT_EQ(list.GetKind(2), cwkNone);
    test::ExpectSound(*chain);
}

TEST(psTableDataAccessTest, CommonAttributeFinder) {
    using List = std::vector<std::string>;
    TpsCommonAttributeFinder one;
    // The repeated tag is listed once in the result, and a single list has nothing to differ from.
    one.AddList({"<b>", "<i>", "<b>"});
    EXPECT_EQ(one.Common(), (List{"<b>", "<i>"}));
    EXPECT_TRUE(one.Differing().empty());
    TpsCommonAttributeFinder two;
    two.AddList({"<b>", "<i>"});
    two.AddList({"<i>", "<u>"});
    EXPECT_EQ(two.Common(), List{"<i>"});
    // The comparison depends on order: the tag new in the second list comes first, then the one
    // that dropped out of the common tags.
    EXPECT_EQ(two.Differing(), (List{"<u>", "<b>"}));
    // An empty list counts as a block without tags, so nothing can remain common.
    two.AddList({});
    EXPECT_TRUE(two.Common().empty());
    // The lists come from the blocks of a selection.
    auto chain = Chain("<p><b><i>a</i> b</b></p><p><i><b>c</b></i></p>");
    chain->SetSelected(true, 0, 0, false, nullptr, nullptr);
    TpsCommonAttributeFinder blocks;
    // The chain begins with the first paragraph; each step searches on from the current
    // paragraph's end tag, and a null result ends the loop.
    for (TpsElement* p = chain->Head(); p;
         p = chain->FindTag(tcP, tkStart, true, chain->FindMatchingTag(p, nullptr))) {
        chain->FocusBlock(p);
        blocks.AddList(chain->CommonInlineTags(nullptr));
        // The focus is lifted before the loop step looks for the next paragraph, which lies
        // outside this one.
        chain->Unfocus();
    }
    // In the first paragraph <b> covers all the text but <i> only the "a", so it yields <b> alone;
    // the second yields both. That leaves <b> common and <i> differing.
    EXPECT_EQ(blocks.Common(), List{"<b>"});
    EXPECT_EQ(blocks.Differing(), List{"<i>"});
    test::ExpectSound(*chain);
    TpsCommonAttributeFinder emptyFirst;
    // An empty first list must not be mistaken for no list yet: otherwise the <b> added next would
    // become common instead of differing.
    emptyFirst.AddList({});
    emptyFirst.AddList({"<b>"});
    EXPECT_TRUE(emptyFirst.Common().empty());
    EXPECT_EQ(emptyFirst.Differing(), List{"<b>"});
}

} // namespace
} // namespace vorn
