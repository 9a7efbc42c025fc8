// The built program: started offscreen it shows the list asked for and a TERM signal closes it
// cleanly with the choice handed back; under xvfb-run its window is grabbed and not blank.

#include "tests/support/ProgramProcess.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/ScratchFolder.h"

#include <QImage>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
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

TEST(VornbookProgramTest, WindowUnderXvfbIsNotBlank) {
    if (::access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed (scripts/setup)";
    test::TScratchFolder root;
    root.Write(
        "Address/Delimited/news.tsv",
        "Email\tFirst Name\tLast Name\r\nann@example.org\tAnn\tSmith\r\nbob@example.org\tBob\tJones\r\n");
    std::string fb = root.File("fb");
    ::mkdir(fb.c_str(), 0700);
    std::string png = root.File("shot.png");
    std::string cmd = "VORN_DATA_ROOT=" + test::ShellQuote(root.Path() + "/") + " QT_QPA_PLATFORM=xcb " +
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
}

} // namespace
} // namespace vorn
