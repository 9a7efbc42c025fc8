// Key files: made whole in a private folder, never replaced once made, read back trimmed.

#include "platform/os/KeyFiles.h"

#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace vorn {
namespace {

int Mode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(KeyFilesTest, RandomKeysUseTheAlphabetAndDiffer) {
    std::set<std::string> keys;
    for (int i = 0; i < 50; ++i) {
        const std::string key = RandomKeyText(15);
        ASSERT_EQ(key.size(), 15u);
        for (char c : key)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << key;
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 50u);
}

TEST(KeyFilesTest, MadeOncePrivatelyAndReadBack) {
    test::TScratchFolder dir;
    const std::string path = dir.Path() + "/cfg/Vorn/account.key";
    std::string key;
    EXPECT_EQ(ReadKeyFile(path, key), TKeyFileState::Missing);
    // Several threads make it at once: all get the one key that was stored.
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = CreateKeyFile(path, RandomKeyText(15)); });
    for (auto& t : threads)
        t.join();
    ASSERT_EQ(ReadKeyFile(path, key), TKeyFileState::Read);
    for (const std::string& g : got)
        EXPECT_EQ(g, key);
    EXPECT_EQ(Mode(path), 0600);
    EXPECT_EQ(Mode(dir.Path() + "/cfg/Vorn"), 0700);
    EXPECT_EQ(Mode(dir.Path() + "/cfg"), 0700);
    // Only the key file is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path() + "/cfg/Vorn"),
                            std::filesystem::directory_iterator()),
              1);
    dir.Write("other.key", "  padded \r\n");
    EXPECT_EQ(ReadKeyFile(dir.Path() + "/other.key", key), TKeyFileState::Read);
    EXPECT_EQ(key, "padded");
    // A folder that cannot be made is named in the error.
    dir.Write("plain", "x");
    try {
        CreateKeyFile(dir.Path() + "/plain/Vorn/account.key", "k");
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("/plain/Vorn/account.key"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace vorn
