#pragma once
// The editor's widget shown offscreen and worked by the Qt mouse events a user's hand sends to its
// view: presses, moves with the button held, releases; and its client area as the window shows it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <cstdint>
#include <memory>
#include <string>

#include "htmledit/control/psHTMLEdit.h"
#include "tests/htmledit/control/EditorSupport.h"
#include "tests/support/QtWidgets.h"

namespace vorn::test {

// Lets Qt deliver what the actions posted: the paint events that bring the screens up to date.
inline void Settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The client area as the window shows it, the caret taken off. The caret does not blink when the
// flash time is 0: while shown it inverts its box over the picture, and inverting the box again
// gives back what the widget copied there. A caret left where it no longer stands stays in.
inline QImage Screen(TpsHTMLEdit& e) {
    const QImage window = e.screen()->grabWindow(e.winId()).toImage();
    QImage client = window.copy(QRect(e.viewport()->mapTo(&e, QPoint(0, 0)), e.viewport()->size()))
                        .convertToFormat(QImage::Format_RGB32);
    if (e.CaretShown()) {
        const QRect box = e.CaretRect() & client.rect();
        for (int y = box.top(); y <= box.bottom(); ++y) {
            auto* row = reinterpret_cast<uint32_t*>(client.scanLine(y));
            for (int x = box.left(); x <= box.right(); ++x)
                row[x] ^= 0x00FFFFFFu;
        }
    }
    return client;
}

// A place in the page: before the nth character of the first line holding the words (n past the
// last character: the line's end).
struct TSpot {
    std::string Words;
    int Char = 0;
};

class TEditorWidget {
public:
    // A widget of the size; with besideScrollBar the width is the page's, the scroll bar beside it.
    TEditorWidget(int width, int height, bool besideScrollBar = false)
        : Widget(NewWidget()), Editor(std::unique_ptr<TpsHTMLEditBase>(Widget)) {
        Widget->SetBorder(false);
        Widget->resize(width + (besideScrollBar ? Widget->verticalScrollBar()->sizeHint().width() : 0),
                       height);
        Widget->show();
        QCoreApplication::processEvents();
        if (!Widget->IsLoaded()) Widget->Loaded();
    }
    void Load(const std::string& html) {
        Editor.Load(html);
        QCoreApplication::processEvents();
    }

    void Send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QWidget* view = Widget->viewport();
        QMouseEvent e(type, at, view->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(view, &e);
    }
    // Press at from, the pointer moved to to in a few steps with the button held, release.
    void Drag(QPoint from, QPoint to) {
        Send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int step = 1; step <= 4; ++step)
            Send(QEvent::MouseMove, from + (to - from) * step / 4, Qt::NoButton, Qt::LeftButton);
        Send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    void Click(QPoint at) {
        Send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        Send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    }
    void DoubleClick(QPoint at) {
        Click(at);
        Send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
        Send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    }

    // The view's point of the spot, at the middle of its line's height.
    QPoint At(const TSpot& spot) {
        TpsTextNode* line = LineWith(*Widget, spot.Words);
        EXPECT_NE(line, nullptr) << spot.Words;
        if (!line) return {};
        // Blanks have no item: the spot is before the item of its character, or after the one
        // before a blank.
        TpsLineObjects& items = line->Items();
        const std::string text = LineText(*line);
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

    static TpsHTMLEdit* NewWidget() {
        EnsureQtWidgets();
        return new TpsHTMLEdit;
    }

    TpsHTMLEdit* Widget; // owned by Editor
    TEditor Editor;
};

} // namespace vorn::test
