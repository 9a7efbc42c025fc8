#pragma once
// One QApplication for a test program that makes widgets (offscreen platform, set by the test
// environment).

#include <QApplication>

namespace vorn::test {

inline void EnsureQtWidgets() {
    static int argc = 1;
    static char name[] = "vorn-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: widgets of static objects may still go at exit.
    if (QCoreApplication::instance()) return;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
}

} // namespace vorn::test
