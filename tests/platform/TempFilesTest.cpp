#include "platform/os/TempFiles.h"
#include "platform/os/OsError.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {
namespace {

class TempFilesTest : public ::testing::Test {
protected:
    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
    }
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
    ASSERT_EQ(chmod(made.c_str(), 0777), 0);
    EXPECT_EQ(MakePrivateFolder(m_dir + "/", "vorn"), made); // ours: taken and narrowed
    EXPECT_EQ(ModeOf(made), 0700u);

    std::string elsewhere = m_dir + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (m_dir + "/linked").c_str()), 0);
    EXPECT_EQ(MakePrivateFolder(m_dir, "linked"), "");

    int fd = CreateExclusiveFile(m_dir + "/plainfile");
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(MakePrivateFolder(m_dir, "plainfile"), "");
    EXPECT_EQ(GetOSError(), ENOTDIR);

    if (geteuid() == 0) {
        std::string foreign = m_dir + "/foreign";
        ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(chown(foreign.c_str(), 4242, 4242), 0);
        EXPECT_EQ(MakePrivateFolder(m_dir, "foreign"), "");
        EXPECT_EQ(GetOSError(), EPERM);
    }
}

// PrivateTempFolder keeps its choice for the process, so each case runs in a fresh process
// (the "threadsafe" death-test style re-runs the test in a new process, which shares the
// parent's folder through the environment).
class PrivateTempFolderTest : public ::testing::Test {
protected:
    static constexpr const char* DirVariable = "VORN_TEMPFILES_TEST_DIR";
    void SetUp() override {
        m_style = GTEST_FLAG_GET(death_test_style);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (const char* inherited = std::getenv(DirVariable)) {
            m_dir = inherited;
            return;
        }
        std::string pattern = "/tmp/vorn-tempfiles-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_owned = true;
        setenv(DirVariable, m_dir.c_str(), 1);
    }
    void TearDown() override {
        GTEST_FLAG_SET(death_test_style, m_style);
        if (m_owned) {
            unsetenv(DirVariable);
            std::system(("rm -rf '" + m_dir + "'").c_str());
        }
    }
    std::string m_dir;
    std::string m_style;
    bool m_owned = false;
};

TEST_F(PrivateTempFolderTest, UsesTheRuntimeFolderWhenItIsOurs) {
    std::string runtime = m_dir + "/run";
    mkdir(runtime.c_str(), 0700);
    EXPECT_EXIT(
        {
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            std::string folder = PrivateTempFolder();
            struct stat st {};
            bool ok = folder == runtime + "/vorn" && PrivateTempFolder() == folder &&
                      lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700;
            TTempFile f = CreateTempFile("", "t", ".x");
            ok = ok && f.Handle >= 0 && f.Path.rfind(folder + "/t", 0) == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    struct stat st {};
    EXPECT_EQ(lstat((runtime + "/vorn").c_str(), &st), 0); // the runtime folder is kept
}

TEST_F(PrivateTempFolderTest, FallsBackToAFolderOfItsOwnInTmp) {
    std::string shared = m_dir + "/shared";
    mkdir(shared.c_str(), 0777);
    chmod(shared.c_str(), 0777);
    EXPECT_EXIT(
        {
            setenv("XDG_RUNTIME_DIR", shared.c_str(), 1); // writable by others: not used
            setenv("TMPDIR", m_dir.c_str(), 1);
            std::string folder = PrivateTempFolder();
            struct stat st {};
            bool ok = folder.rfind(m_dir + "/vorn-", 0) == 0 && folder.size() == m_dir.size() + 12 &&
                      lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700 &&
                      st.st_uid == geteuid();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The child made its folder beside ours and removed it, empty, at exit.
    EXPECT_NE(std::system(("ls -d '" + m_dir + "'/vorn-* >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(access((shared + "/vorn").c_str(), F_OK), -1);
}

} // namespace
} // namespace vorn
