#pragma once
// The Qt application the editor benchmarks run in: offscreen unless a platform is set, with the
// DejaVu fonts the layout tests measure with; keys sent to a widget, actions timed with the event
// loop's work after them, and quantiles of the times.

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QString>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace vorn::bench {

inline std::unique_ptr<QApplication> EditorApplication(int& argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto app = std::make_unique<QApplication>(argc, argv);
    for (const char* file :
         {"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf", "DejaVuSans-Bold.ttf"})
        QFontDatabase::addApplicationFont(QString("/usr/share/fonts/truetype/dejavu/") + file);
    return app;
}

// A key pressed and released on the widget.
inline void SendKey(QWidget& target, Qt::Key key, const char* text = "") {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
    QApplication::sendEvent(&target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString::fromLatin1(text));
    QApplication::sendEvent(&target, &release);
}

// The action and the event loop's work after it (the repaint), in milliseconds.
inline double TimedMs(const std::function<void()>& action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    QApplication::processEvents();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The q quantile (nearest rank) of times sorted ascending; 0 for none.
inline double Quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    const size_t i = static_cast<size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
}

} // namespace vorn::bench
