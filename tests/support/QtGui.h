#pragma once
// The one Qt application of a test program (offscreen platform, set by the test environment), with
// the DejaVu font files loaded, for tests that measure or draw text and tests that make widgets.
// A program built with Qt Widgets gets a QApplication whichever of its tests asks first, so that
// its drawing tests and its widget tests run in one process in any order. Whether it is built so
// is read from the include folders, which are the same for every source of one program.

#if __has_include(<QApplication>)
#include <QApplication>
#endif
#include <QFontDatabase>
#include <QGuiApplication>
#include <QString>
#include <filesystem>

namespace vorn::test {

inline void EnsureQtGui() {
    static int argc = 1;
    static char name[] = "vorn-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: fonts, painters and widgets of static objects may still go at exit.
    static QCoreApplication* app = [] {
        // The test environment asks for it too; a test run by hand must not look for a display.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QCoreApplication* a = QCoreApplication::instance();
#if __has_include(<QApplication>)
        if (!a) a = new QApplication(argc, argv);
#else
        if (!a) a = new QGuiApplication(argc, argv);
#endif
        const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu";
        for (const char* file :
             {"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf", "DejaVuSans-Bold.ttf"})
            QFontDatabase::addApplicationFont(QString::fromStdString((dejavu / file).string()));
        return a;
    }();
    (void)app;
}

} // namespace vorn::test
