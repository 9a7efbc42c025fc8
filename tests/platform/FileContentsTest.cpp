// Whole files: a replacement keeps the old file's mode (0600 for a new one), leaves nothing
// beside it, and a failed one leaves the old contents whole.

#include "platform/os/FileContents.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

#include "tests/support/ScratchFolder.h"

namespace vorn {
namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(FileContentsTest, ReplaceKeepsTheModeAndLeavesNothingBeside) {
    test::TScratchFolder dir;
    const std::string path = dir.File("list.tsv");
    ASSERT_EQ(ReplaceFileContents(path, "one\r\n"), 0);
    EXPECT_EQ(ModeOf(path), 0600u) << "a new file is private";
    ::chmod(path.c_str(), 0644);
    ASSERT_EQ(ReplaceFileContents(path, std::string(200000, 'x')), 0);
    EXPECT_EQ(ModeOf(path), 0644u) << "a replaced file keeps its mode";
    std::string bytes;
    ASSERT_EQ(ReadFileContents(path, bytes), 0);
    EXPECT_EQ(bytes, std::string(200000, 'x'));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 1) << "no temporary file left beside it";

    // A folder that is not there: the error comes back and nothing is read.
    bytes = "kept";
    EXPECT_EQ(ReplaceFileContents(dir.File("gone/list.tsv"), "x"), ENOENT);
    EXPECT_EQ(ReadFileContents(dir.File("gone/list.tsv"), bytes), ENOENT);
    EXPECT_EQ(bytes, "kept");
}

} // namespace
} // namespace vorn
