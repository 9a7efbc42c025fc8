// Selecting with the mouse through the widget's own Qt events: a drag selects from the press to the
// pointer in either direction, across lines, blocks and within a cell, and scrolls at the view's
// bottom edge; a double click selects the word. Typing, Delete, Ctrl+B and a link then act on the
// range exactly as on the same range selected with Shift and the keys.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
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

// A place in the page: before the nth character of the first line holding the words (n past the
// last character: the line's end).
struct TSpot {
    std::string Words;
    int Char = 0;
};

// The widget of 600 pixels' page width and 300 high, with the view's point of a spot.
class TWidget : public test::TEditorWidget {
public:
    TWidget() : TEditorWidget(600, 300, true) {}

    // The view's point of the spot, at the middle of its line's height.
    QPoint At(const TSpot& spot) {
        TpsTextNode* line = test::LineWith(*Widget, spot.Words);
        EXPECT_NE(line, nullptr) << spot.Words;
        if (!line) return {};
        // Blanks have no item: the spot is before the item of its character, or after the one
        // before a blank.
        TpsLineObjects& items = line->Items();
        const std::string text = test::LineText(*line);
        const size_t n = text.find(spot.Words) + spot.Char;
        int k = 0;
        for (size_t i = 0; i < n && i < text.size(); ++i)
            if (text[i] != ' ') ++k;
        int x = line->Width() - 1;
        if (n < text.size() && text[n] != ' ')
            x = items.CharItem(k).X + 1;
        else if (n < text.size() && k > 0)
            x = items.CharItem(k - 1).X + items.CharItem(k - 1).Width - 1;
        return {line->AbsoluteLeft() + x,
                line->AbsoluteTop() + line->Height() / 2 - Widget->ScrollPosition()};
    }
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

// Held below the view's bottom edge, the drag scrolls the page by the timer and the selection
// follows the pointer down the page.
TEST(HTMLEditMouseSelectTest, ADragPastTheBottomEdgeScrollsAndSelectsOn) {
    TWidget w;
    std::string html;
    for (int i = 0; i < 60; ++i)
        html += "<p>Paragraph " + std::to_string(i) + " of the page</p>";
    w.Load(html);
    ASSERT_EQ(w.Widget->ScrollPosition(), 0);
    const QPoint from = w.At({"Paragraph 0 ", 0});
    const QPoint below(from.x(), w.Widget->viewport()->height() + 40);
    w.Send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    w.Send(QEvent::MouseMove, below, Qt::NoButton, Qt::LeftButton);
    QElapsedTimer waited;
    waited.start();
    while (w.Widget->ScrollPosition() < 300 && waited.elapsed() < 20000) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    const int scrolled = w.Widget->ScrollPosition();
    EXPECT_GE(scrolled, 300);
    w.Send(QEvent::MouseButtonRelease, below, Qt::LeftButton, Qt::NoButton);
    // Scrolling stops with the release.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    EXPECT_LE(w.Widget->ScrollPosition(), scrolled + 45);
    const std::string selected = w.Widget->GetSelectedText();
    EXPECT_EQ(selected.rfind("Paragraph 0 of the page", 0), 0u) << selected;
    EXPECT_NE(selected.find("Paragraph 12 of the page"), std::string::npos) << selected;
}

} // namespace
} // namespace vorn
