#pragma once
// One QGuiApplication for the test program (offscreen platform, set by the test environment) with
// the DejaVu font files loaded, for tests that measure or draw text.

#include <QFontDatabase>
#include <QGuiApplication>
#include <QString>
#include <filesystem>

namespace vorn::test {

inline void EnsureQtGui() {
    static int argc = 1;
    static char name[] = "vorn-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: fonts and painters may still be released by static objects at exit.
    static QGuiApplication* app = [] {
        // The test environment asks for it too; a test run by hand must not look for a display.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new QGuiApplication(argc, argv);
        const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu";
        for (const char* file :
             {"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf", "DejaVuSans-Bold.ttf"})
            QFontDatabase::addApplicationFont(QString::fromStdString((dejavu / file).string()));
        return a;
    }();
    (void)app;
}

} // namespace vorn::test
