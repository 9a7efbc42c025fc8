// Window placement over a Qt main window.

#include "common/ui/WidgetPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace vorn {

// Lets the placement code read and set a Qt window through plain numbers. The four getters prefer
// normalGeometry, the bounds a maximised window returns to, and fall back to the current geometry
// while that is not valid.
int TWidgetPlacement::Left() const {
    return FWindow->normalGeometry().isValid() ? FWindow->normalGeometry().x() : FWindow->x();
}

int TWidgetPlacement::Top() const {
    return FWindow->normalGeometry().isValid() ? FWindow->normalGeometry().y() : FWindow->y();
}

int TWidgetPlacement::Width() const {
    return FWindow->normalGeometry().isValid() ? FWindow->normalGeometry().width() : FWindow->width();
}

int TWidgetPlacement::Height() const {
    return FWindow->normalGeometry().isValid() ? FWindow->normalGeometry().height() : FWindow->height();
}

void TWidgetPlacement::SetBounds(int left, int top, int width, int height) {
    // On Wayland left and top are ignored and only the size is applied.
    if (PositionIsManaged())
        FWindow->resize(width, height);
    else
        FWindow->setGeometry(left, top, width, height);
}

bool TWidgetPlacement::IsMaximized() const {
    return FWindow->isMaximized();
}

void TWidgetPlacement::SetMaximized() {
    // The flag is added to the present state, so other state flags stay set.
    FWindow->setWindowState(FWindow->windowState() | Qt::WindowMaximized);
}

int TWidgetPlacement::ScreenWidth() const {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the size reads as 0.
    return screen ? screen->size().width() : 0;
}

int TWidgetPlacement::ScreenHeight() const {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->size().height() : 0;
}

bool TWidgetPlacement::PositionIsManaged() {
    // A prefix test, so "wayland-egl" counts as well as "wayland".
    return QGuiApplication::platformName().startsWith("wayland");
}

} // namespace vorn
