// The built program: started offscreen on an empty data root it creates its tables and a TERM
// closes it cleanly with its layout saved; under xvfb-run its window on a fixture root is grabbed
// and not blank.

#include "common/AccountMod.h"
#include "common/CellarUtils.h"
#include "common/ScreenMod.h"
#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/components/CellarTable.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "tests/screening/ScreeningFixtures.h"
#include "tests/support/LocalPopServer.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/ScratchFolder.h"

#include <QImage>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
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

TEST(ScreeningProgramTest, StartsOffscreenOnAnEmptyRootAndQuitsCleanly) {
    test::TScratchFolder root;
    pid_t pid =
        Spawn({VORN_SCREENING}, {"VORN_DATA_ROOT=" + root.Path() + "/",
                                 "XDG_CONFIG_HOME=" + root.File("config"), "QT_QPA_PLATFORM=offscreen"});
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 400 && !CatchesTerm(pid); ++i)
        std::this_thread::sleep_for(25ms);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, 60s), 0);
    for (const char* table : {"remote", "report_bounce", "report_subscribe", "report_reject"})
        EXPECT_TRUE(std::filesystem::exists(root.File("Tables/" + std::string(table) + ".DAT"))) << table;
    test::TOracleResult ini = test::RunOracle("ini_read.py", {root.File("Vorn state.ini")});
    ASSERT_EQ(ini.ExitCode, 0) << ini.Output;
    EXPECT_NE(ini.Output.find("Screening\tMaximized\t0\n"), std::string::npos) << ini.Output;
    EXPECT_NE(ini.Output.find("Screening Remote\tH0 sort order\t0\n"), std::string::npos) << ini.Output;
}

// A table left torn by a killed writer (its write-in-progress byte set, no journal): while
// another program holds it, the start says which table is damaged and what happens next; the
// next start, with nobody else holding it, repairs it and keeps the log in the data root.
TEST(ScreeningProgramTest, TornTableIsNamedThenRepairedAtTheNextStart) {
    test::TScratchFolder root;
    const std::vector<std::string> env = {"VORN_DATA_ROOT=" + root.Path() + "/",
                                          "XDG_CONFIG_HOME=" + root.File("config"),
                                          "QT_QPA_PLATFORM=offscreen"};
    const std::string data = root.File("Tables/report_bounce.DAT");
    auto startAndTerm = [&] {
        const pid_t pid = Spawn({VORN_SCREENING}, env);
        EXPECT_GT(pid, 0);
        for (int i = 0; i < 400 && !CatchesTerm(pid); ++i)
            std::this_thread::sleep_for(25ms);
        ::kill(pid, SIGTERM);
        return WaitExit(pid, 60s);
    };
    auto tornByte = [&] {
        std::ifstream in(data, std::ios::binary);
        in.seekg(124);
        return in.get();
    };
    ASSERT_EQ(startAndTerm(), 0);
    ASSERT_TRUE(std::filesystem::exists(data));

    EngineStartup();
    {
        // This process is the other program: it holds the table open while the byte is set.
        TCellarTable other;
        other.SetDatabaseName(root.File("Tables"));
        other.SetTableName("report_bounce");
        other.Open();
        {
            std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(124);
            f.put(1);
        }
        const std::string errors = root.File("stderr.txt");
        const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const pid_t pid = Spawn({VORN_SCREENING}, env, -1, fd);
        ::close(fd);
        ASSERT_GT(pid, 0);
        const std::string expected = "The table \"report_bounce\" is damaged.";
        std::string text;
        for (int i = 0; i < 1200 && text.find(expected) == std::string::npos; ++i) {
            std::this_thread::sleep_for(25ms);
            std::ifstream in(errors);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        // The message box waits for the user; the test has seen its text.
        ::kill(pid, SIGKILL);
        WaitExit(pid, 10s);
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        EXPECT_NE(text.find("repaired the next time"), std::string::npos) << text;
        other.Close();
    }
    DefaultSession().SetActive(false);
    EngineShutdown();
    ASSERT_EQ(tornByte(), 1);

    EXPECT_EQ(startAndTerm(), 0);
    EXPECT_EQ(tornByte(), 0);
    std::ifstream log(root.File("Vorn repair.log"));
    const std::string lines((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(lines.find("Repair of table report_bounce started at"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Write in progress marker set in table header, error fixed"), std::string::npos)
        << lines;
}

// A TERM ends the program at every stage of its start, as it does while the window is up: while
// a failed start shows its error box, and while a table's password is asked for.
TEST(ScreeningProgramTest, TermEndsTheProgramWhileAStartUpBoxIsShown) {
    test::TScratchFolder root;
    // A data root below a file: no table can be made, the start fails with a box.
    std::ofstream(root.File("file")) << "a file where the data root's folders would go\n";
    // A data root whose bounce table is encrypted: the start asks for its password.
    EngineStartup();
    {
        TScreenModule screen;
        screen.BouncedTable.SetDatabaseName(root.File("locked/Tables"));
        DefaultSession().AddPassword("secret");
        EnsureTableExists(screen.BouncedTable, "secret");
    }
    DefaultSession().RemoveAllPasswords();
    DefaultSession().SetActive(false);
    EngineShutdown();

    for (const std::string& dataRoot : {root.File("file") + "/root/", root.File("locked") + "/"}) {
        SCOPED_TRACE(dataRoot);
        const pid_t pid =
            Spawn({VORN_SCREENING}, {"VORN_DATA_ROOT=" + dataRoot, "XDG_CONFIG_HOME=" + root.File("config"),
                                     "QT_QPA_PLATFORM=offscreen"});
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 400 && !CatchesTerm(pid); ++i)
            std::this_thread::sleep_for(25ms);
        // Early or late, the TERM waits for the box's event loop and closes the box.
        ::kill(pid, SIGTERM);
        EXPECT_EQ(WaitExit(pid, 20s), 1);
    }
}

TEST(ScreeningProgramTest, WindowUnderXvfbIsNotBlank) {
    if (::access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed (scripts/setup)";
    test::TScratchFolder root;
    const std::string config = root.File("config");
    {
        // A fixture root with two POP accounts in the mailbox box.
        const std::string saved = DataRoot;
        DataRoot = root.Path() + "/";
        DerivePaths();
        EngineStartup();
        {
            TAccountModule m;
            m.KeyFile = config + "/Vorn/account.key";
            m.OpenTable(TablesFolder);
            for (const char* title : {"Newsletter box", "Club box"}) {
                ASSERT_TRUE(m.AddAccount("pop", title));
                m.SavePopAccount(TLoginAccount{title, 0, 995, "pop.example.org", "news", "pw", true},
                                 TPopOptions{});
            }
            m.CloseTable();
        }
        DefaultSession().SetActive(false);
        EngineShutdown();
        DataRoot = saved;
        DerivePaths();
    }
    std::string fb = root.File("fb");
    ::mkdir(fb.c_str(), 0700);
    std::string png = root.File("shot.png");
    std::string cmd =
        "VORN_DATA_ROOT=" + test::ShellQuote(root.Path() + "/") +
        " XDG_CONFIG_HOME=" + test::ShellQuote(config) +
        " QT_QPA_PLATFORM=xcb timeout -k 10 180 xvfb-run -a -s " +
        test::ShellQuote("-screen 0 1024x768x24 -fbdir " + fb) + " " + test::ShellQuote(VORN_PYTHON) + " " +
        test::ShellQuote(std::string(VORN_SOURCE_DIR) + "/tests/support/xvfb_shot.py") + " " +
        test::ShellQuote(fb) + " " + test::ShellQuote(png) + " " + test::ShellQuote(VORN_SCREENING);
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

#ifndef VORN_SCREENING_DRIVER
#define VORN_SCREENING_DRIVER ""
#endif

// The program's window worked under Xvfb by the driver (tests/tools/ScreeningDriver.cpp), one
// process per phase, on a data root with one POP account.
class ScreeningDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/xvfb-run", X_OK) != 0)
            GTEST_SKIP() << "xvfb-run is not installed (scripts/setup)";
        if (!test::DovecotInstalled()) GTEST_SKIP() << "dovecot is not installed (scripts/setup)";
    }
    // The account (port below 32768, as its column holds), a newsletter taking requests at
    // join@list.test into news.csv.
    void MakeRoot(int port) {
        const std::string saved = DataRoot;
        DataRoot = root.Path() + "/";
        DerivePaths();
        EngineStartup();
        {
            TAccountModule m;
            m.KeyFile = root.File("config") + "/Vorn/account.key";
            m.OpenTable(TablesFolder);
            ASSERT_TRUE(m.AddAccount("pop", "Loopback"));
            m.SavePopAccount(TLoginAccount{"Loopback", 0, port, "127.0.0.1", test::TLocalPopServer::kUser,
                                           test::TLocalPopServer::kPassword, false},
                             TPopOptions{false, TPopDeleteKind::Recognised});
            m.CloseTable();
            test::AddJoinNewsletter();
        }
        DefaultSession().SetActive(false);
        EngineShutdown();
        DataRoot = saved;
        DerivePaths();
    }
    // Runs a phase under its own X server; its output lines.
    std::vector<std::string> Drive(const std::string& phase) {
        const std::string log = root.File(phase + ".log");
        const std::string cmd = "VORN_DATA_ROOT=" + test::ShellQuote(root.Path() + "/") +
                                " XDG_CONFIG_HOME=" + test::ShellQuote(root.File("config")) +
                                " QT_QPA_PLATFORM=xcb timeout -k 10 180 xvfb-run -a -n " +
                                std::to_string(100 + ::getpid() % 800) + " -s " +
                                test::ShellQuote("-screen 0 1280x1024x24") + " " +
                                test::ShellQuote(VORN_SCREENING_DRIVER) + " " + phase + " > " +
                                test::ShellQuote(log) + " 2> " + test::ShellQuote(log + ".err");
        const int status = std::system(cmd.c_str());
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::string all;
        for (const std::string& l : lines)
            all += l + "\n";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << all << test::ReadFileBytes(log + ".err");
        EXPECT_NE(std::find(lines.begin(), lines.end(), "OK"), lines.end()) << all;
        return lines;
    }

    test::TScratchFolder root;
};

TEST_F(ScreeningDriverTest, UpdateThenAnalyzeShowsTheMarksAtOnce) {
    test::TLocalPopServer server(root.File("srv"), false, true);
    server.AddMessage(test::ReadFileBytes(std::string(VORN_SOURCE_DIR) +
                                          "/tests/fixtures/dsn/postfix-failed-unknown-whole.eml"));
    server.AddMessage("From: Sue <sue@example.org>\nTo: join@list.test\nSubject: join\n\nFirst Name: Sue\n");
    server.AddMessage("From: Al <al@example.org>\nTo: friend@example.org\nSubject: hi\n\nhello\n");
    MakeRoot(server.Port());
    const std::vector<std::string> lines = Drive("analyze");
    const std::vector<std::string> expected = {
        "STATUS Done",
        "ROW 1 0 ",
        "ROW 2 0 ",
        "ROW 3 0 ",
        "STATUS Processed 3 emails. Found one subscription, one bounce report.",
        "ROW 1 1 Bounce: unknown.bob@remote.test",
        "ROW 2 1 List: sue@example.org",
        "ROW 3 0 ",
        "OK",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(ScreeningDriverTest, UpdateAgainstAClosedPortShowsTheError) {
    const test::TClosedLoopbackPort closed(true);
    MakeRoot(closed.Port());
    const std::vector<std::string> lines = Drive("update");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("STATUS Update failed: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("MESSAGE The mailbox could not be updated.", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(lines[0].substr(22)), std::string::npos) << lines[1];
}

} // namespace
} // namespace vorn
