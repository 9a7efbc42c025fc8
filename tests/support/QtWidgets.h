#pragma once
// The Qt application of a test program that makes widgets: the one of QtGui.h, which is a
// QApplication in every program built with Qt Widgets.

#include <QApplication>

#include "tests/support/QtGui.h"

namespace vorn::test {

inline void EnsureQtWidgets() {
    EnsureQtGui();
}

} // namespace vorn::test
