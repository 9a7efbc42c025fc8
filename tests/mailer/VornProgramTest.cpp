// The built program: started offscreen on an empty data root it shows "Ready to serve", makes its
// tables and quits cleanly on TERM with its placement saved; under xvfb-run its window is grabbed,
// not blank, with the status in its title.

#include "tests/support/ProgramProcess.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/ScratchFolder.h"

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorn {
namespace {

using namespace std::chrono_literals;

TEST(VornProgramTest, StartsOffscreenOnAnEmptyRootAndQuitsCleanlyOnTerm) {
    test::TScratchFolder root;
    pid_t pid =
        test::Spawn({VORN_PROGRAM}, {"VORN_DATA_ROOT=" + root.Path() + "/",
                                     "XDG_CONFIG_HOME=" + root.File("config"), "QT_QPA_PLATFORM=offscreen"});
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 400 && !test::CatchesTerm(pid); ++i)
        std::this_thread::sleep_for(25ms);
    // The window is up once the tables are made.
    for (int i = 0; i < 400 && !std::filesystem::exists(root.File("Tables/account.DAT")); ++i)
        std::this_thread::sleep_for(25ms);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(test::WaitExit(pid, 60s), 0);
    for (const char* table : {"account", "profile", "mailing_session", "mailing_trail"})
        EXPECT_TRUE(std::filesystem::exists(root.File("Tables/" + std::string(table) + ".DAT"))) << table;
    test::TOracleResult ini = test::RunOracle("ini_read.py", {root.File("Vorn state.ini")});
    ASSERT_EQ(ini.ExitCode, 0) << ini.Output;
    EXPECT_NE(ini.Output.find("Vorn\tMaximized\t0\n"), std::string::npos) << ini.Output;
    // Nothing was composed, so no draft was saved.
    EXPECT_FALSE(std::filesystem::exists(root.File("Out")));
}

// The output and exit code of the program run through the shell.
std::pair<std::string, int> RunProgram(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {"", -1};
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, n);
    const int status = ::pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(VornProgramTest, HelpPrintsTheCommandLineWithoutADisplayAndAnUnknownOptionIsRefused) {
    test::TScratchFolder root;
    const std::string program = test::ShellQuote(VORN_PROGRAM);
    const auto [help, helpCode] =
        RunProgram("env -u DISPLAY -u QT_QPA_PLATFORM VORN_DATA_ROOT=" + test::ShellQuote(root.Path()) + " " +
                   program + " --help 2>&1");
    EXPECT_EQ(helpCode, 0) << help;
    EXPECT_EQ(help.rfind("Usage: Vorn [draft file] [profile:<title>] [external:<style>]\n", 0), 0u) << help;
    EXPECT_FALSE(std::filesystem::exists(root.File("Tables"))); // no window, no tables
    const auto [odd, oddCode] =
        RunProgram("QT_QPA_PLATFORM=offscreen VORN_DATA_ROOT=" + test::ShellQuote(root.Path()) + " " +
                   program + " --bogus 2>&1");
    EXPECT_EQ(oddCode, 2) << odd;
    EXPECT_NE(odd.find("Vorn: --bogus is no option of Vorn."), std::string::npos) << odd;
}

// The Help tab opens "Manual/index.html" beside the program: the manual is installed there and
// covers what a new user needs.
TEST(VornProgramTest, TheManualLiesWhereTheHelpTabLooks) {
    const std::string manual =
        std::filesystem::path(VORN_PROGRAM).parent_path().string() + "/Manual/index.html";
    const std::string html = test::ReadFileBytes(manual);
    ASSERT_FALSE(html.empty()) << manual;
    for (const char* part : {"name=\"account\"", "name=\"lists\"", "%%FIRSTNAME%%", "name=\"send\"",
                             "name=\"screening\"", "name=\"vornbook\"", "name=\"files\""})
        EXPECT_NE(html.find(part), std::string::npos) << part;
}

TEST(VornProgramTest, WindowUnderXvfbIsNotBlankAndShowsItsStatus) {
    if (::access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed (scripts/setup)";
    test::TScratchFolder root;
    const std::string fb = root.File("fb"), png = root.File("shot.png"), titles = root.File("titles.txt");
    ::mkdir(fb.c_str(), 0700);
    const std::string cmd =
        "VORN_DATA_ROOT=" + test::ShellQuote(root.Path() + "/") +
        " XDG_CONFIG_HOME=" + test::ShellQuote(root.File("config")) +
        " VORN_SHOT_TITLES=" + test::ShellQuote(titles) + " QT_QPA_PLATFORM=xcb xvfb-run -a -s " +
        test::ShellQuote("-screen 0 1024x768x24 -fbdir " + fb) + " " + test::ShellQuote(VORN_PYTHON) + " " +
        test::ShellQuote(std::string(VORN_SOURCE_DIR) + "/tests/support/xvfb_shot.py") + " " +
        test::ShellQuote(fb) + " " + test::ShellQuote(png) + " " + test::ShellQuote(VORN_PROGRAM);
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    QImage shot(QString::fromStdString(png));
    ASSERT_FALSE(shot.isNull());
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 10u); // boxes, buttons and text, not one flat colour
    if (::access("/usr/bin/xwininfo", X_OK) == 0) {
        const std::string tree = test::ReadFileBytes(titles);
        EXPECT_NE(tree.find("\"Vorn - Ready to serve\""), std::string::npos) << tree;
    }
}

} // namespace
} // namespace vorn
