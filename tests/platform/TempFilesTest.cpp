#include "platform/os/TempFiles.h"
#include "platform/os/OsError.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vorn {
namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

class TempFilesTest : public ::testing::Test {
protected:
    test::TScratchFolder m_scratch;
    const std::string m_dir = m_scratch.Path();
};

TEST_F(TempFilesTest, CreatesPrivateUniqueFilesThatStayOutOfChildren) {
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        TTempFile f = CreateTempFile(m_dir, "idx", ".tmp");
        ASSERT_GE(f.Handle, 0);
        EXPECT_EQ(f.Path.rfind(m_dir + "/idx", 0), 0u) << f.Path;
        EXPECT_EQ(f.Path.size(), m_dir.size() + 1 + 3 + 12 + 4);
        EXPECT_EQ(f.Path.substr(f.Path.size() - 4), ".tmp");
        EXPECT_EQ(ModeOf(f.Path), 0600u);
        EXPECT_TRUE(fcntl(f.Handle, F_GETFD) & FD_CLOEXEC);
        EXPECT_EQ(write(f.Handle, "x", 1), 1);
        names.insert(f.Path);
        close(f.Handle);
    }
    EXPECT_EQ(names.size(), 20u);

    umask(0);
    TTempFile open = CreateTempFile(m_dir, "", "");
    umask(022);
    ASSERT_GE(open.Handle, 0);
    EXPECT_EQ(ModeOf(open.Path), 0600u); // not widened by a permissive umask
    close(open.Handle);
}

TEST_F(TempFilesTest, NeverOpensAnExistingNameOrALink) {
    std::string taken = m_dir + "/taken";
    int fd = CreateExclusiveFile(taken);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(CreateExclusiveFile(taken), -1);
    EXPECT_EQ(GetOSError(), EEXIST);

    // A planted link must not make us create or open its target.
    std::string target = m_dir + "/target";
    std::string link = m_dir + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(CreateExclusiveFile(link), -1);
    EXPECT_NE(GetOSError(), 0);
    EXPECT_EQ(access(target.c_str(), F_OK), -1);

    TTempFile missing = CreateTempFile(m_dir + "/no/such/folder", "a", ".b");
    EXPECT_EQ(missing.Handle, -1);
    EXPECT_TRUE(missing.Path.empty());
    EXPECT_EQ(GetOSError(), ENOENT);
}

TEST_F(TempFilesTest, PrivateFolderIsMadeOrTakenOnlyWhenItIsOurs) {
    std::string made = MakePrivateFolder(m_dir, "vorn");
    EXPECT_EQ(made, m_dir + "/vorn");
    EXPECT_EQ(ModeOf(made), 0700u);
    ASSERT_EQ(chmod(made.c_str(), 0755), 0);
    EXPECT_EQ(MakePrivateFolder(m_dir + "/", "vorn"), made); // ours, closed to writes: narrowed
    EXPECT_EQ(ModeOf(made), 0700u);

    // Refused: writable by others, a link, not a folder, someone else's.
    for (mode_t open : {0777, 0730, 0703}) {
        ASSERT_EQ(chmod(made.c_str(), open), 0);
        EXPECT_EQ(MakePrivateFolder(m_dir, "vorn"), "") << std::oct << open;
        EXPECT_EQ(GetOSError(), EPERM);
        EXPECT_EQ(ModeOf(made), open); // left as it is
    }

    std::string elsewhere = m_dir + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (m_dir + "/linked").c_str()), 0);
    EXPECT_EQ(MakePrivateFolder(m_dir, "linked"), "");

    int fd = CreateExclusiveFile(m_dir + "/plainfile");
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(MakePrivateFolder(m_dir, "plainfile"), "");
    EXPECT_EQ(GetOSError(), ENOTDIR);

    // Someone else's folder: one made over to another user as root, else the system's /tmp.
    std::string parent = "/", name = "tmp";
    if (geteuid() == 0) {
        parent = m_dir;
        name = "foreign";
        ASSERT_EQ(mkdir((m_dir + "/foreign").c_str(), 0700), 0);
        ASSERT_EQ(chown((m_dir + "/foreign").c_str(), test::UnprivilegedUid, test::UnprivilegedGid), 0);
    }
    EXPECT_EQ(MakePrivateFolder(parent, name), "");
    EXPECT_EQ(GetOSError(), EPERM);
}

// PrivateTempFolder keeps its choice for the process, so what it does at a start is seen in
// processes of their own: this binary started again on the scenario below, with the environment
// the case sets (XDG_RUNTIME_DIR, TMPDIR and the scenario's own variables).
TEST(PrivateTempFolderScenario, Run) {
    const char* scenario = std::getenv("VORN_TEMPFILES_SCENARIO");
    if (scenario == nullptr) GTEST_SKIP() << "runs only as a process started by the temporary folder tests";
    const std::string name = scenario;
    if (name == "made") { // the entry is made below VORN_TEMPFILES_BASE, 0700, and is used
        const std::string base = std::getenv("VORN_TEMPFILES_BASE");
        const std::string folder = PrivateTempFolder();
        const std::string prefix = base + "/" + std::to_string(getpid()) + "-";
        EXPECT_EQ(folder.rfind(prefix, 0), 0u) << folder;
        EXPECT_EQ(folder.size(), prefix.size() + 6) << folder;
        EXPECT_EQ(PrivateTempFolder(), folder);
        EXPECT_EQ(ModeOf(base), 0700u);
        EXPECT_EQ(ModeOf(folder), 0700u);
        TTempFile f = CreateTempFile("", "t", ".x");
        EXPECT_EQ(f.Path.rfind(folder + "/t", 0), 0u) << f.Path;
        close(f.Handle);
        unlink(f.Path.c_str()); // leaves the entry empty: removed at exit
    } else if (name == "refused") {
        EXPECT_EQ(PrivateTempFolder(), "");
        EXPECT_EQ(GetOSError(), EPERM);
        EXPECT_EQ(CreateTempFile("", "t", "").Handle, -1);
    } else if (name == "start") {
        EXPECT_NE(PrivateTempFolder(), "");
    } else if (name == "killed") { // kill -9 with temporary files and a folder of them
        for (int i = 0; i < 3; ++i)
            ASSERT_GE(CreateTempFile("", "lost", ".tmp").Handle, 0);
        ASSERT_EQ(mkdir((PrivateTempFolder() + "/sub").c_str(), 0700), 0);
        ASSERT_GE(CreateExclusiveFile(PrivateTempFolder() + "/sub/deep"), 0);
        raise(SIGKILL);
    } else if (name == "holder") { // writes its folder to fd 3 and lives until that closes
        ASSERT_GE(CreateTempFile("", "held", "").Handle, 0);
        const std::string line = PrivateTempFolder() + "\n";
        ASSERT_EQ(write(3, line.data(), line.size()), ssize_t(line.size()));
        char c;
        while (read(3, &c, 1) > 0) {
        }
    } else {
        FAIL() << "no scenario " << name;
    }
}

class PrivateTempFolderTest : public ::testing::Test {
protected:
    // Starts the scenario in a new process of this binary with TMPDIR = the scratch folder, no
    // usable runtime folder unless the case sets one, and the given variables; fd becomes its 3.
    pid_t Start(const std::string& scenario, std::vector<std::pair<std::string, std::string>> vars = {},
                int fd = -1) const {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            unsetenv("XDG_RUNTIME_DIR");
            setenv("TMPDIR", m_dir.c_str(), 1);
            setenv("VORN_TEMPFILES_SCENARIO", scenario.c_str(), 1);
            for (const auto& [name, value] : vars)
                setenv(name.c_str(), value.c_str(), 1);
            if (fd >= 0) dup2(fd, 3);
            execl("/proc/self/exe", "test_platform", "--gtest_filter=PrivateTempFolderScenario.Run",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        return child;
    }
    // Runs the scenario to its end; its wait status.
    int Run(const std::string& scenario, std::vector<std::pair<std::string, std::string>> vars = {}) const {
        return Wait(Start(scenario, std::move(vars)));
    }
    static int Wait(pid_t child) {
        int status = -1;
        if (child < 0 || waitpid(child, &status, 0) != child) return -1;
        return status;
    }
    static bool Passed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

    // The entries in the per-user folder.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        if (DIR* dir = opendir(m_userFolder.c_str())) {
            while (dirent* e = readdir(dir))
                if (e->d_name[0] != '.') names.insert(e->d_name);
            closedir(dir);
        }
        return names;
    }

    test::TScratchFolder m_scratch;
    const std::string m_dir = m_scratch.Path();
    const std::string m_userFolder = m_dir + "/vorn-" + std::to_string(geteuid());
};

TEST_F(PrivateTempFolderTest, UsesTheRuntimeFolderWhenItIsOursAndClosed) {
    const std::string runtime = m_dir + "/run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    EXPECT_TRUE(
        Passed(Run("made", {{"XDG_RUNTIME_DIR", runtime}, {"VORN_TEMPFILES_BASE", runtime + "/vorn"}})));
    EXPECT_EQ(ModeOf(runtime + "/vorn"), 0700u); // kept for the next process

    // Not ours alone (0777, or 0755 where a runtime folder is 0700): one folder per user in TMPDIR.
    for (mode_t mode : {0777, 0755}) {
        ASSERT_EQ(chmod(runtime.c_str(), mode), 0);
        EXPECT_TRUE(
            Passed(Run("made", {{"XDG_RUNTIME_DIR", runtime}, {"VORN_TEMPFILES_BASE", m_userFolder}})))
            << std::oct << mode;
    }
    EXPECT_TRUE(Passed(Run("made", {{"VORN_TEMPFILES_BASE", m_userFolder}})));
    // Each process removed its empty entry at exit; the per-user folder stays for the next.
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(ModeOf(m_userFolder), 0700u);
}

TEST_F(PrivateTempFolderTest, RefusesAUserFolderThatIsNotOursAlone) {
    ASSERT_EQ(mkdir(m_userFolder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(m_userFolder.c_str(), 0777), 0);
    EXPECT_TRUE(Passed(Run("refused")));
    if (geteuid() == 0) { // someone else's
        ASSERT_EQ(chmod(m_userFolder.c_str(), 0700), 0);
        ASSERT_EQ(chown(m_userFolder.c_str(), test::UnprivilegedUid, test::UnprivilegedGid), 0);
        EXPECT_TRUE(Passed(Run("refused")));
    }
    EXPECT_TRUE(Entries().empty()); // nothing was made in it
}

TEST_F(PrivateTempFolderTest, ANewProcessRemovesTheEntriesOfDeadProcessesOnly) {
    // A living process with a temporary file in its entry.
    int link[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link), 0);
    const pid_t holder = Start("holder", {}, link[1]);
    close(link[1]);
    std::string held;
    char c;
    while (read(link[0], &c, 1) == 1 && c != '\n')
        held += c;
    ASSERT_EQ(held.rfind(m_userFolder + "/" + std::to_string(holder) + "-", 0), 0u) << held;
    const std::string heldEntry = held.substr(m_userFolder.size() + 1);

    // A process killed outright leaves its entry behind.
    const int killed = Run("killed");
    EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL);
    ASSERT_EQ(Entries().size(), 2u);
    EXPECT_EQ(Entries().count(heldEntry), 1u);

    // The next start removes the dead one's entry with what is in it and keeps the living one's.
    EXPECT_TRUE(Passed(Run("start")));
    EXPECT_EQ(Entries(), std::set<std::string>{heldEntry});
    EXPECT_EQ(Entries().size(), 1u);

    close(link[0]); // the holder ends, its file still in its entry
    EXPECT_TRUE(Passed(Wait(holder)));
    EXPECT_EQ(Entries(), std::set<std::string>{heldEntry});
    EXPECT_TRUE(Passed(Run("start")));
    EXPECT_TRUE(Entries().empty());
}

} // namespace
} // namespace vorn
