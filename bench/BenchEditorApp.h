#pragma once
// The Qt application the editor benchmarks run in: offscreen unless a platform is set, with the
// DejaVu fonts the layout tests measure with.

#include <QApplication>
#include <QFontDatabase>
#include <QString>
#include <memory>

namespace vorn::bench {

inline std::unique_ptr<QApplication> EditorApplication(int& argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto app = std::make_unique<QApplication>(argc, argv);
    for (const char* file :
         {"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf", "DejaVuSans-Bold.ttf"})
        QFontDatabase::addApplicationFont(QString("/usr/share/fonts/truetype/dejavu/") + file);
    return app;
}

} // namespace vorn::bench
