// Hint windows as Qt::ToolTip labels.

#include "platform/ui/HintWindow.h"

#include <QFontMetrics>
#include <QPalette>
#include <QToolTip>

#include "platform/ui/Surface.h"

namespace vorn {

// Sets up a label that pops up as a tool tip without taking the focus, then is coloured, sized and
// placed anew on each showing. Plain text format keeps markup in a hint from being interpreted.
THintWindow::THintWindow(QWidget* parent) : QLabel(parent, Qt::ToolTip | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setTextFormat(Qt::PlainText);
    setMargin(2);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setAutoFillBackground(true);
}

void THintWindow::ShowAt(const QPoint& screen, const std::string& text, uint32_t color, int maxWidth) {
    QPalette pal = QToolTip::palette();
    if (!(color & 0x80000000u)) pal.setColor(QPalette::Window, QColorFromBgr(color));
    setPalette(pal);
    const QString s = QString::fromStdString(text);
    // The unwrapped width includes margin and frame on both sides, as maxWidth limits the whole
    // window.
    const int oneLine = fontMetrics().horizontalAdvance(s) + 2 * margin() + 2 * frameWidth();
    setWordWrap(maxWidth > 0 && oneLine > maxWidth);
    if (wordWrap()) {
        setFixedWidth(maxWidth);
    } else {
        // Undoes the fixed width an earlier wrapped hint may have left.
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
    }
    setText(s);
    adjustSize();
    move(screen);
    show();
}

} // namespace vorn
