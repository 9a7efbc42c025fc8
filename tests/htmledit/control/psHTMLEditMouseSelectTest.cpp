// Selecting with the mouse through the widget's own Qt events: a drag selects from the press to the
// pointer in either direction, across lines, blocks and within a cell, and scrolls by the timer
// past the view's edges; a double click selects the word. Typing, Delete, Ctrl+B and a link then
// act on the range exactly as on the same range selected with Shift and the keys.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>
#include <QThread>
#include <functional>
#include <string>
#include <vector>

#include "htmledit/control/psHTMLEdit.h"
#include "tests/htmledit/CheckFailures.h"
#include "tests/htmledit/control/EditorSupport.h"
#include "tests/htmledit/control/WidgetSupport.h"

namespace vorn {
namespace {

using test::TEditor;

using test::TSpot;

// The widget of 600 pixels' page width and 300 high.
class TWidget : public test::TEditorWidget {
public:
    TWidget() : TEditorWidget(600, 300, true) {}
};

TEST(HTMLEditMouseSelectTest, DragsAndDoubleClicksSelectAsShiftAndTheKeysDo) {
    const std::string hello = "<p>Hello wonderful world</p>";
    const std::string twoParagraphs = "<p>Hello wonderful world</p><p>Second line here</p>";
    const std::string cells = "<table><tr><td>alpha beta gamma</td><td>other</td></tr></table>";
    auto typeQ = [](TEditor& e) { e.Type("Q"); };
    auto del = [](TEditor& e) { e.Key(pkDelete); };
    auto boldX = [](TEditor& e) {
        e.Key('B', false, true);
        e.Type("X");
    };
    auto link = [](TEditor& e) { e->WrapSelection("<a href=\"https://example.org/\">"); };
    struct TCase {
        const char* Name;
        std::string Html;
        // The mouse: a drag from one spot to another, or a double click at the first.
        TSpot From, To;
        bool Double;
        // The same range with the keys: a click at the spot, then the keys.
        TSpot KeyFrom;
        std::function<void(TEditor&)> Keys;
        std::function<void(TEditor&)> Then;
        std::string Expected;
    };
    const std::vector<TCase> cases = {
        {"drag within a line",
         hello,
         {"Hello", 6},
         {"Hello", 15},
         false,
         {"Hello", 6},
         [](TEditor& e) { e.Times(9, pkRight, true); },
         typeQ,
         "<p>Hello Q world</p>"},
        {"drag to the line's end",
         hello,
         {"Hello", 5},
         {"Hello", 99},
         false,
         {"Hello", 5},
         [](TEditor& e) { e.Key(pkEnd, true); },
         typeQ,
         "<p>HelloQ</p>"},
        {"drag backward",
         hello,
         {"Hello", 99},
         {"Hello", 5},
         false,
         {"Hello", 5},
         [](TEditor& e) { e.Key(pkEnd, true); },
         typeQ,
         "<p>HelloQ</p>"},
        {"drag into the next block",
         twoParagraphs,
         {"Hello", 6},
         {"Second", 6},
         false,
         {"Hello", 6},
         [](TEditor& e) {
             e.Key(pkEnd, true);
             e.Times(7, pkRight, true);
         },
         typeQ,
         "<p>Hello</p><p>Q line here</p>"},
        {"drag up from the next block",
         twoParagraphs,
         {"Second", 6},
         {"Hello", 6},
         false,
         {"Hello", 6},
         [](TEditor& e) {
             e.Key(pkEnd, true);
             e.Times(7, pkRight, true);
         },
         del,
         "<p>Hello</p><p>line here</p>"},
        // The pointer's x counts from the line under it, whose left edge is not the pressed line's.
        {"drag into the next cell",
         "<table><tr><td>alpha beta gamma</td><td>other words here</td></tr></table>",
         {"alpha", 6},
         {"other", 6},
         false,
         {"alpha", 6},
         [](TEditor& e) {
             e.Key(pkEnd, true);
             e.Times(7, pkRight, true);
         },
         typeQ,
         "<table><tr><td>alpha</td><td>Qwords here</td></tr></table>"},
        {"drag into an indented paragraph",
         "<p>Hello wonderful world</p><p style=\"margin-left:200px\">Second line here</p>",
         {"Hello", 6},
         {"Second", 6},
         false,
         {"Hello", 6},
         [](TEditor& e) {
             e.Key(pkEnd, true);
             e.Times(7, pkRight, true);
         },
         typeQ,
         "<p>Hello</p><p style=\"margin-left:200px;\">Q line here</p>"},
        {"drag inside a cell",
         cells,
         {"alpha", 6},
         {"alpha", 10},
         false,
         {"alpha", 6},
         [](TEditor& e) { e.Times(4, pkRight, true); },
         del,
         "<table><tr><td>alpha gamma</td><td>other</td></tr></table>"},
        {"drag, Ctrl+B, type",
         hello,
         {"Hello", 6},
         {"Hello", 15},
         false,
         {"Hello", 6},
         [](TEditor& e) { e.Times(9, pkRight, true); },
         boldX,
         "<p>Hello <b>X</b> world</p>"},
        {"drag, link",
         hello,
         {"Hello", 6},
         {"Hello", 15},
         false,
         {"Hello", 6},
         [](TEditor& e) { e.Times(9, pkRight, true); },
         link,
         "<p>Hello <a href=\"https://example.org/\">wonderful</a> world</p>"},
        {"double click on a plain word",
         hello,
         {"Hello", 9},
         {},
         true,
         {"Hello", 6},
         [](TEditor& e) { e.Times(9, pkRight, true); },
         typeQ,
         "<p>Hello Q world</p>"},
        {"double click on a bold word",
         "<p>Hello <b>wonderful</b> world</p>",
         {"Hello", 9},
         {},
         true,
         {"Hello", 6},
         [](TEditor& e) { e.Times(9, pkRight, true); },
         typeQ,
         "<p>Hello <b>Q</b> world</p>"},
        {"double click on a word of the second paragraph",
         twoParagraphs,
         {"Second", 8},
         {},
         true,
         {"Second", 7},
         [](TEditor& e) { e.Times(4, pkRight, true); },
         typeQ,
         "<p>Hello wonderful world</p><p>Second Q here</p>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TCheckFailures failures;
        TWidget mouse;
        mouse.Load(c.Html);
        if (c.Double)
            mouse.DoubleClick(mouse.At(c.From));
        else
            mouse.Drag(mouse.At(c.From), mouse.At(c.To));
        EXPECT_TRUE(mouse.Widget->HasSelection());
        c.Then(mouse.Editor);
        TWidget keys;
        keys.Load(c.Html);
        keys.Click(keys.At(c.KeyFrom));
        c.Keys(keys.Editor);
        c.Then(keys.Editor);
        EXPECT_EQ(mouse.Editor.Flat(), keys.Editor.Flat());
        EXPECT_EQ(mouse.Editor.Flat(), c.Expected);
        EXPECT_TRUE(failures.None()) << failures.Take().front();
    }
}

// A press and release without a move selects nothing; a drag back to the press point leaves
// nothing selected either, and a click afterwards still places the caret.
TEST(HTMLEditMouseSelectTest, ADragBackToThePressSelectsNothing) {
    TWidget w;
    w.Load("<p>Hello wonderful world</p>");
    const QPoint from = w.At({"Hello", 6}), far = w.At({"Hello", 15});
    w.Click(from);
    EXPECT_FALSE(w.Widget->HasSelection());
    w.Send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    w.Send(QEvent::MouseMove, far, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.Widget->GetSelectedText(), "wonderful");
    w.Send(QEvent::MouseMove, from, Qt::NoButton, Qt::LeftButton);
    w.Send(QEvent::MouseButtonRelease, from, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(w.Widget->HasSelection());
    // A move without the button held selects nothing.
    w.Send(QEvent::MouseMove, far, Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(w.Widget->HasSelection());
    w.Editor.Type("Q");
    EXPECT_EQ(w.Editor.Flat(), "<p>Hello Qwonderful world</p>");
}

// Past the view's edge the drag scrolls by the timer alone: a move there selects to the line
// under the pointer and no further; held, every tick scrolls by the pointer's distance past the
// edge (one more below the bottom), the selection follows the line under the pointer and the host
// hears that the cursor moved; the release or the pointer back inside stops it. The same past the
// top.
TEST(HTMLEditMouseSelectTest, ADragPastAnEdgeScrollsByTheTimer) {
    TWidget w;
    std::string html;
    for (int i = 0; i < 120; ++i)
        html += "<p>Paragraph " + std::to_string(i) + " of the page</p>";
    w.Load(html);
    const int height = w.Widget->viewport()->height();
    // The paragraphs whose line may be under the document's y: the one there, or the two around
    // the gap between them.
    auto linesAt = [&](int y) {
        std::vector<int> lines;
        for (int i = 0; i < 120; ++i) {
            TpsTextNode* line = test::LineWith(*w.Widget, "Paragraph " + std::to_string(i) + " ");
            if (!line) continue;
            if (line->AbsoluteTop() <= y && y < line->AbsoluteTop() + line->Height())
                return std::vector<int>{i};
            if (line->AbsoluteTop() > y) return i == 0 ? std::vector<int>{0} : std::vector<int>{i - 1, i};
        }
        return std::vector<int>{119};
    };
    // Whether paragraph n's line may be the one under the document's y.
    auto lineUnder = [&](int n, int y) -> testing::AssertionResult {
        const std::vector<int> lines = linesAt(y);
        if (std::find(lines.begin(), lines.end(), n) != lines.end()) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "paragraph " << n << " is not under y " << y;
    };
    // The paragraphs wholly selected, first and last: the drag ends at the start of the pointer's
    // line (the press stood before the first character of its line).
    auto selected = [&] {
        const std::string text = w.Widget->GetSelectedText();
        int first = 1000, last = -1;
        for (size_t at = text.find("Paragraph "); at != std::string::npos;
             at = text.find("Paragraph ", at + 1)) {
            const int n = std::atoi(text.c_str() + at + 10);
            first = std::min(first, n);
            last = std::max(last, n);
        }
        return std::pair{first, last};
    };
    auto waitForScroll = [&](int from) {
        QElapsedTimer waited;
        waited.start();
        while (w.Widget->ScrollPosition() == from && waited.elapsed() < 5000) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        return w.Widget->ScrollPosition();
    };
    auto settle = [] {
        for (int i = 0; i < 15; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
    };
    const QPoint from = w.At({"Paragraph 3 ", 0});
    const QPoint below(from.x(), height + 40), inside(from.x(), height / 2), above(from.x(), -30);

    // One move below and the release at once: the line under the pointer, no scroll.
    w.Send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    w.Send(QEvent::MouseMove, below, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.Widget->ScrollPosition(), 0);
    EXPECT_EQ(selected().first, 3);
    EXPECT_TRUE(lineUnder(selected().second + 1, height + 40));
    w.Send(QEvent::MouseButtonRelease, below, Qt::LeftButton, Qt::NoButton);
    settle();
    EXPECT_EQ(w.Widget->ScrollPosition(), 0);

    // Held below: steps of 41 pixels, the selection along, each one told to the host.
    int cursorMoves = 0;
    w.Widget->OnCursorMoved = [&](TpsHTMLEditBase&) { ++cursorMoves; };
    w.Send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    w.Send(QEvent::MouseMove, below, Qt::NoButton, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int before = w.Widget->ScrollPosition(), movesBefore = cursorMoves;
        ASSERT_EQ(waitForScroll(before), before + 41);
        EXPECT_EQ(selected().first, 3);
        EXPECT_TRUE(lineUnder(selected().second + 1, before + 41 + height + 40));
        EXPECT_GT(cursorMoves, movesBefore);
    }
    // Back inside: the timer stops, the selection ends at the line under the pointer there.
    w.Send(QEvent::MouseMove, inside, Qt::NoButton, Qt::LeftButton);
    const int stopped = w.Widget->ScrollPosition();
    settle();
    EXPECT_EQ(w.Widget->ScrollPosition(), stopped);
    EXPECT_TRUE(lineUnder(selected().second + 1, stopped + height / 2));
    // Below again, then the release: a step or none, then no more.
    w.Send(QEvent::MouseMove, below, Qt::NoButton, Qt::LeftButton);
    waitForScroll(stopped);
    w.Send(QEvent::MouseButtonRelease, below, Qt::LeftButton, Qt::NoButton);
    const int released = w.Widget->ScrollPosition();
    settle();
    EXPECT_EQ(w.Widget->ScrollPosition(), released);

    // Past the top, from a line in the view: steps of 30 pixels up, the selection growing upward.
    const QPoint low = w.At({"Paragraph 20 ", 0});
    w.Send(QEvent::MouseButtonPress, low, Qt::LeftButton, Qt::LeftButton);
    w.Send(QEvent::MouseMove, above, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(w.Widget->ScrollPosition(), released);
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE("up step " + std::to_string(step));
        const int before = w.Widget->ScrollPosition();
        ASSERT_EQ(waitForScroll(before), before - 30);
        // The selection runs from the pointer's line (before its first character) to the press.
        EXPECT_TRUE(lineUnder(selected().first, before - 30 - 30));
        EXPECT_EQ(selected().second, 19);
    }
    w.Send(QEvent::MouseButtonRelease, above, Qt::LeftButton, Qt::NoButton);
    const int top = w.Widget->ScrollPosition();
    settle();
    EXPECT_EQ(w.Widget->ScrollPosition(), top);
}

// A drag beside the text, in the page's left margin, selects to the start of the line at the
// pointer's height, in the view and past its edge.
TEST(HTMLEditMouseSelectTest, ADragBesideTheTextFollowsTheLineAtItsHeight) {
    TWidget w;
    std::string html;
    for (int i = 0; i < 60; ++i)
        html += "<p>Paragraph " + std::to_string(i) + " of the page</p>";
    w.Load(html);
    TpsTextNode* sixth = test::LineWith(*w.Widget, "Paragraph 6 ");
    ASSERT_TRUE(sixth && sixth->AbsoluteLeft() > 3);
    w.Send(QEvent::MouseButtonPress, w.At({"Paragraph 3 ", 0}), Qt::LeftButton, Qt::LeftButton);
    w.Send(QEvent::MouseMove, QPoint(1, sixth->AbsoluteTop() + 2), Qt::NoButton, Qt::LeftButton);
    std::string selected = w.Widget->GetSelectedText();
    EXPECT_EQ(selected.rfind("Paragraph 3 of the page", 0), 0u) << selected;
    EXPECT_NE(selected.find("Paragraph 5 of the page"), std::string::npos) << selected;
    EXPECT_EQ(selected.find("Paragraph 6"), std::string::npos) << selected;
    const int height = w.Widget->viewport()->height();
    w.Send(QEvent::MouseMove, QPoint(1, height + 10), Qt::NoButton, Qt::LeftButton);
    TpsTextNode* under = nullptr;
    for (int i = 0; i < 60 && !under; ++i)
        if (TpsTextNode* line = test::LineWith(*w.Widget, "Paragraph " + std::to_string(i) + " ");
            line && line->AbsoluteTop() + line->Height() > height + 10)
            under = line;
    ASSERT_NE(under, nullptr);
    selected = w.Widget->GetSelectedText();
    EXPECT_EQ(selected.find(test::LineText(*under)), std::string::npos) << selected;
    w.Send(QEvent::MouseButtonRelease, QPoint(1, height + 10), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(w.Widget->ScrollPosition(), 0);
}

// A column edge dragged past the view's edge resizes the column and scrolls nothing; the drag of
// text after it scrolls again.
TEST(HTMLEditMouseSelectTest, AColumnEdgeDraggedPastTheEdgeDoesNotScroll) {
    TWidget w;
    std::string html = "<table cellspacing=\"12\"><tr><td>Left</td><td>Right</td></tr></table>";
    for (int i = 0; i < 60; ++i)
        html += "<p>Paragraph " + std::to_string(i) + " of the page</p>";
    w.Load(html);
    TpsDivNode *left = test::BlockOf(*w.Widget, tcTd, 0), *right = test::BlockOf(*w.Widget, tcTd, 1);
    ASSERT_TRUE(left && right);
    // The middle of the gap between the cells is the column edge's drag area.
    const QPoint edge((left->AbsoluteRight() + right->AbsoluteLeft()) / 2, left->AbsoluteTop() + 3);
    const QPoint below(edge.x(), w.Widget->viewport()->height() + 40);
    auto hold = [] {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
    };
    const int leftWidth = left->Width();
    w.Send(QEvent::MouseButtonPress, edge, Qt::LeftButton, Qt::LeftButton);
    w.Send(QEvent::MouseMove, below + QPoint(60, 0), Qt::NoButton, Qt::LeftButton);
    hold();
    EXPECT_EQ(w.Widget->ScrollPosition(), 0);
    w.Send(QEvent::MouseButtonRelease, below, Qt::LeftButton, Qt::NoButton);
    EXPECT_NE(test::BlockOf(*w.Widget, tcTd, 0)->Width(), leftWidth); // resized
    const QPoint from = w.At({"Paragraph 0 ", 0});
    w.Send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    w.Send(QEvent::MouseMove, below, Qt::NoButton, Qt::LeftButton);
    hold();
    EXPECT_GT(w.Widget->ScrollPosition(), 0);
    w.Send(QEvent::MouseButtonRelease, below, Qt::LeftButton, Qt::NoButton);
}

// A click in the page's margin beside a row of cells takes the cell on its side, as a click past
// the end (before the start) of that cell's text does: beside each of its lines, the nearest by
// height. The caret stands below the table first, so a click that moves nothing shows.
TEST(HTMLEditMouseSelectTest, AClickBesideARowOfCellsTakesTheCellOnItsSide) {
    struct TCase {
        const char* What;
        std::string Cells;
        bool Right;
        // The line beside which the clicks fall, and the cells as the saved page has them after Q.
        const char* Beside;
        std::string Typed;
    };
    const std::string two = "<td>Left words here</td><td>Right words here</td>",
                      three = "<td>One</td><td>Two</td><td>Three</td>",
                      lines = "<td>Left</td><td>Right one<br />Right two</td>";
    const TCase cases[] = {
        {"right of two cells", two, true, "Right words",
         "<td>Left words here</td><td>Right words hereQ</td>"},
        {"left of two cells", two, false, "Left words", "<td>QLeft words here</td><td>Right words here</td>"},
        {"right of three cells", three, true, "Three", "<td>One</td><td>Two</td><td>ThreeQ</td>"},
        {"left of three cells", three, false, "One", "<td>QOne</td><td>Two</td><td>Three</td>"},
        {"right of a cell's first line", lines, true, "Right one",
         "<td>Left</td><td>Right oneQ<br />Right two</td>"},
        {"right of a cell's second line", lines, true, "Right two",
         "<td>Left</td><td>Right one<br />Right twoQ</td>"},
    };
    test::TEditorWidget w(800, 600);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string page = "<table width=\"100%\"><tr>" + c.Cells + "</tr></table><p>Below</p>";
        w.Load(page);
        TpsDivNode* table = test::BlockOf(*w.Widget, tcTable);
        TpsTextNode* line = test::LineWith(*w.Widget, c.Beside);
        ASSERT_TRUE(table && line);
        // Clear of the table's edge (a press within 3 pixels of it takes the column's width).
        const int margin = c.Right ? w.Widget->viewport()->width() - 1 - (table->AbsoluteRight() + 4)
                                   : table->AbsoluteLeft() - 1;
        ASSERT_GE(margin, 0);
        const int near = c.Right ? table->AbsoluteRight() + 4 : table->AbsoluteLeft() - 1;
        const int far = c.Right ? near + margin : 0;
        // Over the line's height, and over the row's for a one-line cell.
        const bool oneLine = std::string(c.Beside).find("Right ") != 0;
        const int top = oneLine ? table->AbsoluteTop() : line->AbsoluteTop(),
                  bottom = oneLine ? table->AbsoluteBottom() : line->AbsoluteBottom();
        for (int x : {near, far})
            for (int y = top; y <= bottom; y += 3) {
                w.Load(page);
                QTest::keyClick(w.Widget, Qt::Key_End, Qt::ControlModifier);
                // Ctrl+End may scroll the page's last pixel into the view.
                w.Click(QPoint(x, y - w.Widget->ScrollPosition()));
                QTest::keyClicks(w.Widget, "Q");
                EXPECT_EQ(w.Editor.Flat(),
                          "<table width=\"100%\"><tr>" + c.Typed + "</tr></table><p>Below</p>")
                    << "click at " << x << ", " << y;
            }
    }
}

} // namespace
} // namespace vorn
