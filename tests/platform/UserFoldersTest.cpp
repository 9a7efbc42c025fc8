// The user's folders as the desktop gives them.

#include "platform/os/UserFolders.h"

#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <unistd.h>

namespace vorn {
namespace {

using test::TScratchFolder;

// Sets environment variables for one test and puts the old values back.
class EnvironmentGuard {
public:
    // Only the first call for a name saves the old value. XDG_CONFIG_HOME is set several times in
    // one test, and saving again would put back a test value at the end. A null value removes the
    // variable.
    void Set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            // An unset variable is kept as nullopt, apart from an empty one, so the destructor
            // unsets it rather than leaving it as "". The text is copied before setenv, which may
            // invalidate the pointer from getenv.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvironmentGuard() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(UserFoldersTest, DocumentsFolderFromEnvironmentUserDirsOrHome) {
    TScratchFolder dir;
    EnvironmentGuard env;
    const std::string home = dir.Path() + "/home";
    // The closing slash is deliberate: the expected paths hold a single slash, so it must be
    // trimmed before "/Documents" is added.
    env.Set("HOME", (home + "/").c_str());
    // Cleared so that the settings of whoever runs the test cannot decide the result.
    env.Set("XDG_DOCUMENTS_DIR", nullptr);
    env.Set("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(GetMyDocumentsFolder(), home + "/Documents"); // no user-dirs file

    // $HOME is expanded and the closing slash dropped; the comment line and the desktop entry must
    // not be taken for the documents folder.
    dir.Write("home/.config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                             "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                             "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"\n");
    EXPECT_EQ(GetMyDocumentsFolder(), home + "/Dokumente");

    dir.Write("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    env.Set("XDG_CONFIG_HOME", (dir.Path() + "/cfg").c_str());
    EXPECT_EQ(GetMyDocumentsFolder(), "/srv/docs");

    // A relative entry counts as none. The result is the default and not "Dokumente", so the older
    // file in home/.config is not consulted as a second choice.
    dir.Write("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"relative/ignored\"\n");
    EXPECT_EQ(GetMyDocumentsFolder(), home + "/Documents");

    // The variable wins over the file; its blank is kept.
    env.Set("XDG_DOCUMENTS_DIR", "/data/My Documents/");
    EXPECT_EQ(GetMyDocumentsFolder(), "/data/My Documents");
}

TEST(UserFoldersTest, ConfigFolderFromEnvironmentOrHome) {
    EnvironmentGuard env;
    env.Set("HOME", "/home/ada/");
    env.Set("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(GetConfigFolder(), "/home/ada/.config");
    env.Set("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(GetConfigFolder(), "/home/ada/.config");
    env.Set("XDG_CONFIG_HOME", "/srv/cfg/");
    EXPECT_EQ(GetConfigFolder(), "/srv/cfg");
}

TEST(UserFoldersTest, ProgramFolderIsTheTestBinarysFolder) {
    std::string folder = GetProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    // Unlike the other folders, this one ends in a slash, so a file name is appended directly, as
    // below.
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(access((folder + "test_platform").c_str(), X_OK), 0) << folder;
}

} // namespace
} // namespace vorn
