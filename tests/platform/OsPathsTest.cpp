// What a path names, private folders made level by level, removing and renaming by name.

#include "platform/os/OsPaths.h"

#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::TScratchFolder;

// Checks the path helpers against what std::filesystem sees in a scratch folder: the facts read
// for a path, the making of nested folders, and removal and renaming. The helpers return false on
// failure and leave the reason in errno, so the tests read errno before making another call.
TEST(OsPathsTest, WhatAPathNames) {
    TScratchFolder dir;
    const std::string file = dir.Path() + "/file.txt";
    std::ofstream(file) << "12345";
    fs::create_symlink(file, dir.Path() + "/link");
    fs::create_symlink(dir.Path() + "/gone", dir.Path() + "/dangling");

    // PathFacts follows links, so a dangling one does not exist for it. PathExists, compared with
    // Taken, looks at the name itself and reports it as occupied.
    struct TCase {
        std::string Name;
        bool Exists, Regular, Folder, Taken;
    } cases[] = {
        {"file.txt", true, true, false, true},   {"link", true, true, false, true}, // followed
        {"dangling", false, false, false, true}, {"", true, false, true, true},     // the folder itself
        {"missing", false, false, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = c.Name.empty() ? dir.Path() : dir.Path() + "/" + c.Name;
        const TPathFacts facts = PathFacts(path);
        EXPECT_EQ(facts.Exists, c.Exists);
        EXPECT_EQ(facts.Regular, c.Regular);
        EXPECT_EQ(facts.Folder, c.Folder);
        EXPECT_EQ(RegularFileExists(path), c.Regular);
        EXPECT_EQ(PathExists(path), c.Taken);
    }
    const TPathFacts facts = PathFacts(file);
    EXPECT_EQ(facts.Size, 5);
    EXPECT_NE(facts.Inode, 0u);
    // The equal inode shows that the link was followed to the same file.
    EXPECT_EQ(facts.Inode, PathFacts(dir.Path() + "/link").Inode);
    // file_clock may count from its own epoch, so the time is converted to the system clock before
    // its nanoseconds are compared.
    const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(file)).time_since_epoch();
    EXPECT_EQ(facts.ModifiedNs, std::chrono::duration_cast<std::chrono::nanoseconds>(written).count());
}

TEST(OsPathsTest, MakeFoldersMakesEachMissingLevelPrivate) {
    TScratchFolder dir;
    // The trailing slash must not count as another, nameless level.
    const std::string deep = dir.Path() + "/a/b/c/";
    ASSERT_TRUE(MakeFolders(deep));
    for (const char* level : {"/a", "/a/b", "/a/b/c"}) {
        SCOPED_TRACE(level);
        // Each level must be open to its owner alone (0700), not just the deepest one.
        EXPECT_EQ(fs::status(dir.Path() + level).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    EXPECT_TRUE(MakeFolders(deep)); // already there
    EXPECT_FALSE(MakeFolders(""));

    const std::string file = dir.Path() + "/a/plain";
    std::ofstream(file) << "x";
    // Cleared so that EEXIST below can come only from this call.
    errno = 0;
    EXPECT_FALSE(MakeFolders(file + "/below"));
    EXPECT_EQ(errno, EEXIST); // a file holds the name of a level
}

TEST(OsPathsTest, RemoveAndRenameKeepTheFailingErrno) {
    TScratchFolder dir;
    const std::string a = dir.Path() + "/a", b = dir.Path() + "/b";
    std::ofstream(a) << "new";
    std::ofstream(b) << "old";
    EXPECT_TRUE(RenameFile(a, b)); // replaces
    EXPECT_FALSE(PathExists(a));
    EXPECT_EQ(PathFacts(b).Size, 3);
    // The first rename moved a away, so its name is missing now.
    EXPECT_FALSE(RenameFile(a, b));
    EXPECT_EQ(errno, ENOENT);

    EXPECT_TRUE(RemoveFile(b));
    EXPECT_FALSE(RemoveFile(b));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(RemoveFile(dir.Path())); // never a folder
    EXPECT_TRUE(PathFacts(dir.Path()).Folder);
}

} // namespace
} // namespace vorn
