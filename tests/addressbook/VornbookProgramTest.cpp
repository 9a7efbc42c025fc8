// The built program: started offscreen it shows the list asked for and a TERM signal closes it
// cleanly with the choice handed back; under xvfb-run its window is grabbed and shows the list.

#include "tests/support/ProgramProcess.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/QtWidgets.h"
#include "tests/support/ScratchFolder.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorn {
namespace {

using namespace std::chrono_literals;

using test::CatchesTerm;
using test::Spawn;
using test::WaitExit;

// The window's rectangle on the screen, from the window tree xwininfo wrote ("<title>": ...
// WxH+x+y +absX+absY).
std::optional<QRect> WindowOnScreen(const std::string& tree, const std::string& title) {
    const std::regex line("\"" + title +
                          "\": \\([^)]*\\) +([0-9]+)x([0-9]+)[-+][0-9]+[-+][0-9]+ +\\+([0-9]+)\\+([0-9]+)");
    std::smatch m;
    if (!std::regex_search(tree, m, line)) return std::nullopt;
    return QRect(std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[1]), std::stoi(m[2]));
}

bool Dark(QRgb pixel) {
    return qGray(pixel) < 100;
}

// Where the text, drawn in the application's font, stands in the area of the shot (its top left):
// the glyphs' dark pixels must nearly all be dark there and little else may be, so a rendering
// that smooths an edge differently still matches and another text does not.
std::optional<QPoint> FindText(const QImage& shot, const QRect& area, const QString& text) {
    const QFontMetrics metrics(QGuiApplication::font());
    QImage drawn(metrics.horizontalAdvance(text) + 2, metrics.height(), QImage::Format_RGB32);
    drawn.fill(Qt::white);
    {
        QPainter painter(&drawn);
        painter.setFont(QGuiApplication::font());
        painter.setPen(Qt::black);
        painter.drawText(1, metrics.ascent(), text);
    }
    std::vector<QPoint> glyph;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (Dark(drawn.pixel(x, y))) glyph.emplace_back(x, y);
    if (glyph.empty()) return std::nullopt;
    const QRect inside = area.intersected(shot.rect());
    for (int top = inside.top(); top + drawn.height() <= inside.bottom(); ++top)
        for (int left = inside.left(); left + drawn.width() <= inside.right(); ++left) {
            size_t misses = 0;
            for (size_t i = 0; i < glyph.size() && misses * 10 <= glyph.size(); ++i)
                misses += !Dark(shot.pixel(left + glyph[i].x(), top + glyph[i].y()));
            if (misses * 10 > glyph.size()) continue;
            size_t dark = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    dark += Dark(shot.pixel(left + x, top + y));
            if (dark * 10 <= glyph.size() * 12) return QPoint(left, top);
        }
    return std::nullopt;
}

TEST(VornbookProgramTest, StartsOffscreenAndTermClosesItWithTheChoiceHandedBack) {
    test::TScratchFolder root;
    root.Write("Address/Delimited/first.tsv", "Email\r\n");
    root.Write("Address/Delimited/sub/list.tsv", "Email\tName\r\na@x.org\tAnn\r\n");
    pid_t pid = Spawn({VORN_VORNBOOK, "book:dsv", "grouping:sub: list.tsv"},
                      {"VORN_DATA_ROOT=" + root.Path() + "/", "QT_QPA_PLATFORM=offscreen"});
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 400 && !CatchesTerm(pid); ++i)
        std::this_thread::sleep_for(25ms);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, 60s), 0);
    std::string state = test::ReadFileBytes(root.File("Vorn state.ini"));
    EXPECT_NE(state.find("Default Book=dsv\r\n"), std::string::npos) << state;
    EXPECT_NE(state.find("Default List=sub: list.tsv\r\n"), std::string::npos) << state;
}

TEST(VornbookProgramTest, WindowUnderXvfbShowsTheListItWasAskedFor) {
    if (::access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed (scripts/setup)";
    test::TScratchFolder root;
    root.Write(
        "Address/Delimited/news.tsv",
        "Email\tFirst Name\tLast Name\r\nann@example.org\tAnn\tSmith\r\nbob@example.org\tBob\tJones\r\n");
    std::string fb = root.File("fb");
    ::mkdir(fb.c_str(), 0700);
    std::string png = root.File("shot.png");
    const std::string titles = root.File("titles.txt");
    std::string cmd = "VORN_DATA_ROOT=" + test::ShellQuote(root.Path() + "/") +
                      " VORN_SHOT_TITLES=" + test::ShellQuote(titles) + " QT_QPA_PLATFORM=xcb " +
                      "xvfb-run -a -s " + test::ShellQuote("-screen 0 1024x768x24 -fbdir " + fb) + " " +
                      test::ShellQuote(VORN_PYTHON) + " " +
                      test::ShellQuote(std::string(VORN_SOURCE_DIR) + "/tests/support/xvfb_shot.py") + " " +
                      test::ShellQuote(fb) + " " + test::ShellQuote(png) + " " +
                      test::ShellQuote(VORN_VORNBOOK) + " book:dsv grouping:news.tsv";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    QImage shot(QString::fromStdString(png));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.width(), 1024);
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 10u); // text, frames and grid, not one flat colour

    // In the window: the list chosen on its line, and the grid with the list's two rows, each
    // cell in its column (texts the style draws as plain labels and cells, found as drawn).
    if (::access("/usr/bin/xwininfo", X_OK) != 0) GTEST_SKIP() << "xwininfo is not installed (scripts/setup)";
    const std::string tree = test::ReadFileBytes(titles);
    const std::optional<QRect> window = WindowOnScreen(tree, "Address Book");
    ASSERT_TRUE(window) << tree;
    EXPECT_TRUE(shot.rect().contains(*window));
    test::EnsureQtWidgets();
    std::map<std::string, QPoint> at;
    for (const char* text : {"List:", "news.tsv", "Ann", "Smith", "Bob", "Jones"}) {
        const std::optional<QPoint> found = FindText(shot, *window, QString::fromUtf8(text));
        ASSERT_TRUE(found) << text << " is not in the window";
        at[text] = *found;
    }
    EXPECT_EQ(at["news.tsv"].y(), at["List:"].y());
    EXPECT_GT(at["news.tsv"].x(), at["List:"].x());
    EXPECT_GT(at["Ann"].y(), at["news.tsv"].y());
    EXPECT_EQ(at["Smith"].y(), at["Ann"].y()); // one row
    EXPECT_GT(at["Smith"].x(), at["Ann"].x());
    EXPECT_EQ(at["Jones"].y(), at["Bob"].y());
    EXPECT_GT(at["Bob"].y(), at["Ann"].y()); // the next row
    EXPECT_EQ(at["Bob"].x(), at["Ann"].x()); // one column
    EXPECT_EQ(at["Jones"].x(), at["Smith"].x());
    EXPECT_FALSE(FindText(shot, *window, "Jane")); // and a name the list does not hold is not
}

} // namespace
} // namespace vorn
