#pragma once
// The editor's widget shown offscreen and worked by the Qt mouse events a user's hand sends to its
// view: presses, moves with the button held, releases.

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <memory>
#include <string>

#include "htmledit/control/psHTMLEdit.h"
#include "tests/htmledit/control/EditorSupport.h"
#include "tests/support/QtWidgets.h"

namespace vorn::test {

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

    static TpsHTMLEdit* NewWidget() {
        EnsureQtWidgets();
        return new TpsHTMLEdit;
    }

    TpsHTMLEdit* Widget; // owned by Editor
    TEditor Editor;
};

} // namespace vorn::test
