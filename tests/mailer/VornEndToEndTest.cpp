// The composer end to end, as a new user meets it: under xvfb-run the driver (tests/tools/
// VornDriver.cpp, the window of Vorn worked by widget events) makes an SMTP account for aiosmtpd
// on loopback and a message profile on an empty data root, composes a newsletter with a merge
// tag and an inserted picture to a 25-row list file picked from the "List:" suggestions and
// sends it in batches of 10 with 2 s pauses, one driver process per step. Python's email package
// then checks what the server got: each recipient once, the picture a cid part with the file's
// bytes, the merged first names, X-Mailing-Id. The same mailing is killed (SIGKILL) in its first
// pause and resumed from "In Progress" in a new process, and cancelled twice while the server
// holds a RCPT reply and resumed from "Interrupted": still each recipient exactly once; killed
// while the server holds a RCPT reply of its second batch, its report counts what was sent. A list
// picked in the real address book program, started from the "List:" line's "...", comes back to
// that line and is mailed (on a data root named without its trailing "/", through an account on
// whatever port the kernel gave the server). A mailing the server refuses message by message ends
// under "Interrupted" with its report.
// Screenshots stay in the build folder (e2e-shots/<test>/, the run's output in <test>.log; the
// variable VORN_E2E_SHOTS names another folder).
//
// Each test runs itself again under xvfb-run (its own X server) and passes when that run does.

#include "tests/support/LocalSmtpServer.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/ScratchFolder.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vorn {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInnerRun = "VORN_E2E_UNDER_XVFB";

#ifndef VORN_DRIVER
#define VORN_DRIVER "" // the composer window is not built yet
#endif
#ifndef VORN_VORNBOOK
#define VORN_VORNBOOK "" // the address book program is not built
#endif

// One driver process; its standard output read line by line.
class TDriver {
public:
    TDriver(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> argv = {VORN_DRIVER};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = test::Spawn(argv, env, out[1]);
        ::close(out[1]);
        fd_ = out[0];
        std::string cmd;
        for (const std::string& a : args)
            cmd += " " + a;
        std::printf("driver%s (pid %d)\n", cmd.c_str(), pid_);
    }
    ~TDriver() {
        Kill();
        if (fd_ >= 0) ::close(fd_);
    }

    // Reads lines until one begins with prefix (true, the line in *line) or the output ends or the
    // time is up (false).
    bool WaitFor(const std::string& prefix, std::chrono::seconds limit, std::string* line = nullptr) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::size_t nl;
            while ((nl = buffer_.find('\n')) != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                std::printf("  | %s\n", l.c_str());
                std::fflush(stdout);
                Lines.push_back(l);
                if (l.rfind(prefix, 0) == 0) {
                    if (line) *line = l;
                    return true;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (fd_ < 0 || left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) {
                ::close(fd_);
                fd_ = -1;
                continue;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Reads everything up to the end of the output and returns the exit code (-1: killed after
    // the limit).
    int Finish(std::chrono::seconds limit) {
        WaitFor("\x01never", limit);
        const int code = pid_ > 0 ? test::WaitExit(pid_, 30s) : -1;
        pid_ = -1;
        return code;
    }
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    // The rest of the first line that begins with "<word> ", or "(none)".
    std::string Value(const std::string& word) const {
        for (const std::string& l : Lines)
            if (l.rfind(word + " ", 0) == 0) return l.substr(word.size() + 1);
        return "(none)";
    }
    bool Has(const std::string& line) const {
        for (const std::string& l : Lines)
            if (l == line) return true;
        return false;
    }

    std::vector<std::string> Lines;

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

class VornEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        name_ = std::string(info->test_suite_name()) + "." + info->name();
        inner_ = std::getenv(kInnerRun) != nullptr;
        if (::access("/usr/bin/xvfb-run", X_OK) != 0)
            GTEST_SKIP() << "xvfb-run is not installed (scripts/setup)";
        if (std::string(VORN_DRIVER).empty()) GTEST_SKIP() << "the driver is not built";
        // A run of the whole program beside the single tests keeps its shots elsewhere.
        const char* shots = std::getenv("VORN_E2E_SHOTS");
        shots_ = std::string(shots ? shots : VORN_E2E_SHOTS) + "/" + info->name();
        if (!inner_) return;
        std::filesystem::remove_all(shots_);
        std::filesystem::create_directories(shots_);
        QImage picture(48, 32, QImage::Format_RGB32);
        picture.fill(QColor(200, 40, 40));
        for (int x = 0; x < 48; ++x)
            picture.setPixel(x, x % 32, qRgb(20, 20, 220));
        png_ = root_.File("picture.png");
        ASSERT_TRUE(picture.save(QString::fromStdString(png_), "PNG"));
    }

    // The outer run: this test again under xvfb-run; true when the caller is the inner run.
    bool RunUnderXvfb() {
        if (inner_) return true;
        std::filesystem::create_directories(shots_);
        const std::string log = shots_ + ".log";
        // xvfb-run -a looks for a free display from -n on; a start spread by pid keeps parallel
        // tests from racing for the same number.
        const std::string cmd =
            std::string(kInnerRun) + "=1 xvfb-run -a -n " + std::to_string(100 + ::getpid() % 800) + " -s " +
            test::ShellQuote("-screen 0 1280x1024x24") + " /proc/" + std::to_string(::getpid()) +
            "/exe --gtest_filter=" + test::ShellQuote(name_) + " > " + test::ShellQuote(log) + " 2>&1";
        const int status = std::system(cmd.c_str());
        const std::string output = test::ReadFileBytes(log);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return false;
    }

    std::vector<std::string> Env() const {
        return {"VORN_DATA_ROOT=" + root_.Path() + (rootSlash_ ? "/" : ""),
                "XDG_CONFIG_HOME=" + root_.File("config"), "QT_QPA_PLATFORM=xcb"};
    }
    std::unique_ptr<TDriver> Start(std::vector<std::string> args) {
        args.insert(args.end(), {"--shots", shots_});
        return std::make_unique<TDriver>(args, Env());
    }
    // Runs a phase to its end; true when it said OK and exited with 0.
    bool Run(std::vector<std::string> args, std::unique_ptr<TDriver>& driver) {
        driver = Start(std::move(args));
        const int code = driver->Finish(150s);
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(driver->Has("OK")) << driver->Value("FAIL");
        return code == 0 && driver->Has("OK");
    }

    // The server listens on a port the kernel picks (often above 32767: the account takes any).
    void StartServer(const std::vector<std::string>& args) {
        server_ = std::make_unique<test::TLocalSmtpServer>(mail_.Path(), args);
    }
    // The account and the profile, through the profiles dialog, on the empty root.
    bool SetUpAccount() {
        std::unique_ptr<TDriver> d;
        const std::string port = std::to_string(server_->Port());
        return Run({"setup", "--port", port}, d) && d->Value("ACCOUNT") == "Loopback" &&
               d->Value("SERVER").rfind("127.0.0.1:" + port + " ", 0) == 0;
    }
    // The list file of 25 rows in the list-file folder; returns its path.
    std::string WriteList() {
        std::string text = "Email,First Name\r\n";
        for (int i = 0; i < 25; ++i) {
            char row[64];
            std::snprintf(row, sizeof row, "r%02d@example.org,%s%02d\r\n", i, i == 7 ? "Zo\xC3\xAB" : "Ann",
                          i);
            text += row;
        }
        return list_ = root_.Write("Address/Delimited/members.csv", text);
    }
    int Received() const { return static_cast<int>(server_->Received().size()); }
    // Python's email over everything the server got.
    void CheckMailing() {
        test::TOracleResult r =
            test::RunOracle("vorn_mailing.py", {mail_.Path(), list_, png_, "Hello", "News for "});
        std::printf("vorn_mailing.py:\n%s", r.Output.c_str());
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        EXPECT_NE(r.Output.find("messages 25\n"), std::string::npos) << r.Output;
        // One session: every X-Mailing-Id ends in its id.
        std::set<std::string> sessions;
        std::size_t p = 0;
        while ((p = r.Output.find("mailing-id ", p)) != std::string::npos) {
            const std::size_t end = r.Output.find('\n', p);
            const std::string id = r.Output.substr(p + 11, end - p - 11);
            sessions.insert(id.substr(id.find('-') + 1));
            p = end;
        }
        EXPECT_EQ(sessions.size(), 1u) << r.Output;
    }
    std::size_t FilesIn(const std::string& folder) const {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(root_.File(folder), ec))
            n += e.path().extension() == ".r2822";
        return n;
    }

    std::string name_, shots_, png_, list_;
    bool inner_ = false;
    bool rootSlash_ = true; // the data root named with its trailing "/"
    test::TScratchFolder root_, mail_;
    std::unique_ptr<test::TLocalSmtpServer> server_;
};

TEST_F(VornEndToEndTest, NewsletterToAListFileIsSentAndReportedSent) {
    if (!RunUnderXvfb()) return;
    StartServer({});
    ASSERT_TRUE(SetUpAccount());
    WriteList();
    std::unique_ptr<TDriver> send, open;
    ASSERT_TRUE(Run({"send", "--list", "members.csv", "--image", png_}, send));
    EXPECT_EQ(send->Value("DONE"), "Mailing Finished");
    EXPECT_TRUE(send->Has("PAUSE 2")) << "three batches, two pauses";
    EXPECT_FALSE(send->Has("PAUSE 3"));
    EXPECT_EQ(FilesIn("Out/Sent"), 1u);
    CheckMailing();

    Run({"open", "--tab", "Sent"}, open);
    // Three batches in one run: no retry.
    EXPECT_EQ(open->Value("REPORT").rfind("Completed mailing: tried 25 out of 25 emails.", 0), 0u)
        << open->Value("REPORT");
}

TEST_F(VornEndToEndTest, AListPickedInVornbookComesBackToTheListLineAndIsMailed) {
    if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed (scripts/setup)";
    if (std::string(VORN_VORNBOOK).empty()) GTEST_SKIP() << "Vornbook is not built";
    if (!RunUnderXvfb()) return;
    rootSlash_ = false;
    StartServer({});
    ASSERT_TRUE(SetUpAccount());
    WriteList();
    root_.Write("Address/Delimited/alpha.csv", "Email\r\nnobody@example.org\r\n"); // offered first
    std::unique_ptr<TDriver> send;
    ASSERT_TRUE(Run(
        {"send", "--list", "members.csv", "--image", png_, "--vornbook", VORN_VORNBOOK, "--pick", "members"},
        send));
    EXPECT_EQ(send->Value("LIST"), "members.csv");
    EXPECT_EQ(send->Value("DONE"), "Mailing Finished");
    EXPECT_EQ(FilesIn("Out/Sent"), 1u);
    CheckMailing(); // every row of members.csv once, nobody else
    // Nothing was made beside the data root.
    EXPECT_FALSE(std::filesystem::exists(root_.Path() + "Tables"));
    EXPECT_FALSE(std::filesystem::exists(root_.Path() + "Vorn state.ini"));
}

TEST_F(VornEndToEndTest, KilledInTheFirstPauseResumesFromInProgress) {
    if (!RunUnderXvfb()) return;
    StartServer({});
    ASSERT_TRUE(SetUpAccount());
    WriteList();
    {
        std::unique_ptr<TDriver> send = Start({"send", "--list", "members.csv", "--image", png_});
        ASSERT_TRUE(send->WaitFor("PAUSE 1", 120s)) << send->Value("FAIL");
        send->Kill();
    }
    EXPECT_EQ(Received(), 10);
    EXPECT_EQ(FilesIn("Out/Sending"), 1u);

    std::unique_ptr<TDriver> resume;
    ASSERT_TRUE(Run({"open", "--tab", "In Progress", "--resume"}, resume));
    EXPECT_EQ(resume->Value("REPORT").rfind("Mailing in progress: tried 10 out of 25 emails.", 0), 0u)
        << resume->Value("REPORT");
    EXPECT_EQ(resume->Value("CAPTION"), "Resume");
    EXPECT_EQ(resume->Value("DONE"), "Mailing Finished");
    EXPECT_EQ(FilesIn("Out/Sent"), 1u);
    EXPECT_EQ(FilesIn("Out/Sending"), 0u);
    CheckMailing();
}

// Killed within its second batch (while the server holds r14's RCPT reply): the session row still
// tells of the first batch, the trail of the 14 recipients served, and the report counts those.
TEST_F(VornEndToEndTest, KilledWithinABatchReportsWhatItsTrailRecords) {
    if (!RunUnderXvfb()) return;
    StartServer({"--hold", "r14@"});
    ASSERT_TRUE(SetUpAccount());
    WriteList();
    {
        std::unique_ptr<TDriver> send = Start({"send", "--list", "members.csv", "--image", png_});
        ASSERT_TRUE(server_->WaitForFile("held", 120s)) << send->Value("FAIL");
        EXPECT_TRUE(send->WaitFor("PAUSE 1", 5s)) << "the first batch ended";
        send->Kill();
    }
    EXPECT_EQ(Received(), 14);
    EXPECT_EQ(FilesIn("Out/Sending"), 1u);

    std::unique_ptr<TDriver> open;
    ASSERT_TRUE(Run({"open", "--tab", "In Progress"}, open));
    EXPECT_EQ(open->Value("REPORT").rfind("Mailing in progress: tried 14 out of 25 emails.", 0), 0u)
        << open->Value("REPORT");
}

TEST_F(VornEndToEndTest, CancelledTwiceDuringAHeldRecipientResumesFromInterrupted) {
    if (!RunUnderXvfb()) return;
    StartServer({"--hold", "r04@"});
    ASSERT_TRUE(SetUpAccount());
    WriteList();
    std::unique_ptr<TDriver> send, resume;
    ASSERT_TRUE(
        Run({"send", "--list", "members.csv", "--image", png_, "--cancel-when", mail_.File("held")}, send));
    EXPECT_TRUE(send->Has("CANCEL 2"));
    EXPECT_EQ(send->Value("DONE"), "Sending cancelled");
    EXPECT_EQ(Received(), 4); // r00..r03; r04's message never reached DATA
    EXPECT_EQ(FilesIn("Out/Interrupted"), 1u);

    ASSERT_TRUE(Run({"open", "--tab", "Interrupted", "--resume"}, resume));
    EXPECT_EQ(resume->Value("CAPTION"), "Resume");
    EXPECT_EQ(resume->Value("DONE"), "Mailing Finished");
    EXPECT_EQ(FilesIn("Out/Sent"), 1u);
    CheckMailing();
}

// A server that refuses every message (500 to each DATA): each batch halts after two refusals and
// the next one follows, until all 20 were tried. The mailing is not reported as finished: its
// draft waits under "Interrupted", whose report tells what happened.
TEST_F(VornEndToEndTest, AMailingTheServerRefusesIsInterruptedWithItsReport) {
    if (!RunUnderXvfb()) return;
    StartServer({"--refuse-data", "500 5.3.0 Mail store unavailable"});
    ASSERT_TRUE(SetUpAccount());
    std::string text = "Email,First Name\r\n";
    for (int i = 0; i < 20; ++i)
        text += "r" + std::to_string(i) + "@example.org,Ann\r\n";
    root_.Write("Address/Delimited/refused.csv", text);
    std::unique_ptr<TDriver> send, open;
    ASSERT_TRUE(Run({"send", "--list", "refused.csv", "--image", png_}, send));
    EXPECT_EQ(send->Value("DONE"), "Mail server reports many subsequent errors");
    EXPECT_TRUE(std::any_of(send->Lines.begin(), send->Lines.end(), [](const std::string& line) {
        return line.starts_with("MESSAGE ") &&
               line.find("The mailing stopped with 20 recipients unavailable.") != std::string::npos &&
               line.find("Details: 500 5.3.0 Mail store unavailable") != std::string::npos;
    }));
    EXPECT_EQ(Received(), 0);
    EXPECT_EQ(FilesIn("Out/Sent"), 0u);
    EXPECT_EQ(FilesIn("Out/Interrupted"), 1u);

    ASSERT_TRUE(Run({"open", "--tab", "Interrupted"}, open));
    EXPECT_EQ(open->Value("REPORT").rfind("Interrupted mailing: tried 20 out of 20 emails (20 skipped).", 0),
              0u)
        << open->Value("REPORT");
}

} // namespace
} // namespace vorn
