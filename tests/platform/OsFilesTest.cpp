// The file calls: sharing modes, errors, modes of new files.

#include "platform/os/OsFiles.h"
#include "platform/os/OsError.h"

#include "tests/support/ScratchFolder.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace vorn {
namespace {

using test::ReadFileBytes;
using test::TScratchFolder;

// Exercises the file layer on real files in scratch folders, from opening and locking to renaming
// and deleting, along with helpers for paths, text and buffers. A failing call returns -1 or false
// and leaves its cause behind, which GetOSError gives as an errno and MapOSError as a table error
// code, so the tests read it straight after the call. The lister below returns the names in a
// folder without the two dot entries, and the folder must exist because the result of opendir is
// used unchecked.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
    return names;
}

TEST(OsFilesTest, MapOSErrorTable) {
    // Several errno values share one code: a missing file and a missing folder level both give
    // 11010, and refusals of access give 11013. EINTR, ENOSPC and even 0 come out as 11047.
    const struct {
        int Error;
        uint16_t Code;
    } cases[] = {
        {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012},      {EACCES, 11013},
        {EPERM, 11013},  {EROFS, 11013},   {EBUSY, 11013},  {EWOULDBLOCK, 11013}, {EBADF, 11014},
        {ENOMEM, 11016}, {ENODEV, 11023},  {ENXIO, 11023},  {EXDEV, 11025},       {EINTR, 11047},
        {ENOSPC, 11047}, {0, 11047},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapOSError(c.Error), c.Code) << strerror(c.Error);
    // Without an argument MapOSError translates the recorded error, so it has to be set first.
    SetOSError(ENOENT);
    EXPECT_EQ(MapOSError(), 11010);
}

TEST(OsFilesTest, FailuresRecordTheirErrno) {
    TScratchFolder dir;
    EXPECT_EQ(OpenOSFile(dir.File("missing.dat"), fmSharedReadWrite, false), -1);
    EXPECT_EQ(GetOSError(), ENOENT);
    EXPECT_EQ(MapOSError(), 11010);
    EXPECT_EQ(CreateOSFile(dir.File("nofolder/x.dat"), false), -1);
    EXPECT_EQ(MapOSError(), 11010);
    EXPECT_EQ(OpenOSFile(dir.Path(), fmSharedRead, false), -1); // a folder is no table file
    EXPECT_EQ(MapOSError(), 11013);
    EXPECT_FALSE(DeleteOSFile(dir.File("missing.dat")));
    EXPECT_EQ(MapOSError(), 11010);
}

TEST(OsFilesTest, ExistenceAttributesAndAge) {
    TScratchFolder dir;
    const std::string old = dir.Write("old.dat", "x");
    utimbuf times{0, 0}; // 1970: no DOS date, but the file exists
    ASSERT_EQ(utime(old.c_str(), &times), 0);
    EXPECT_TRUE(FileExistsOnDisk(old));
    // An age of -1 is therefore no proof that a file is missing; FileExistsOnDisk answers that
    // question.
    EXPECT_EQ(GetFileAge(old), -1);
    EXPECT_FALSE(FileExistsOnDisk(dir.Path()));
    EXPECT_EQ(GetFileAge(dir.Path()), -1);
    EXPECT_FALSE(FileExistsOnDisk(dir.File("none.dat")));
    EXPECT_EQ(GetFileAttributesOf(dir.File("none.dat")), -1);
    // The mask lets other attribute bits be set beside the folder bit.
    EXPECT_EQ(GetFileAttributesOf(dir.Path()) & faDirectory, faDirectory);
    EXPECT_EQ(GetFileAttributesOf(old), faNormal);

    const std::string dated = dir.Write("dated.dat", "x");
    // DOS dates hold local time, so the zone is pinned before the age is computed; tzset makes the
    // C library take up the new value. The setting stays in force for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    utimbuf when{1700000000, 1700000000}; // 2023-11-14 22:13:20 UTC
    ASSERT_EQ(utime(dated.c_str(), &when), 0);
    const uint32_t age = static_cast<uint32_t>(GetFileAge(dated));
    // The high word packs years since 1980, month and day: 43 << 9 is 22016, 11 << 5 is 352, and
    // with day 14 the sum is 22382.
    EXPECT_EQ(age >> 16, ((2023u - 1980) << 9) | (11u << 5) | 14u);
    // The low word packs hours, minutes and seconds halved, so 20 seconds are stored as 10 and odd
    // seconds cannot be represented.
    EXPECT_EQ(age & 0xFFFF, (22u << 11) | (13u << 5) | 10u);

    // Root is not held back by permission bits, so a read-only file can be told apart only under
    // an ordinary user's rights.
    test::RunUnprivileged({dir.Path(), old}, [&] {
        chmod(old.c_str(), 0400);
        EXPECT_EQ(GetFileAttributesOf(old) & faReadOnly, faReadOnly);
    });
}

TEST(OsFilesTest, NamesAreFoundWithoutRegardToCase) {
    TScratchFolder dir;
    const int fd = CreateOSFile(dir.File("Account.DAT"), false);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(WriteOSFile(fd, "abc", 3, 0), 3);
    ASSERT_TRUE(CloseOSFile(fd));
    // The result carries the spelling found on disk, not the one asked for.
    EXPECT_EQ(ResolveFileName(dir.File("account.dat")), dir.File("Account.DAT"));
    EXPECT_TRUE(FileExistsOnDisk(dir.File("ACCOUNT.dat")));
    // Creating it again under another case empties the same file: no second file appears.
    const int again = CreateOSFile(dir.File("account.dat"), false);
    ASSERT_GE(again, 0);
    CloseOSFile(again);
    // readdir promises no order, which does not matter while a single name is expected.
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"Account.DAT"});
    EXPECT_EQ(ReadFileBytes(dir.File("Account.DAT")), "");
    // The key ignores outer spaces, letter case and "." steps, so two spellings of one file
    // compare equal.
    EXPECT_EQ(FileNameKey(" " + dir.File("ACCOUNT.DAT") + " "), FileNameKey(dir.File("account.dat")));
    EXPECT_EQ(FileNameKey(dir.Path() + "/./Account.DAT"), FileNameKey(dir.File("account.dat")));
}

TEST(OsFilesTest, SharingModesBetweenHandles) {
    TScratchFolder dir;
    const std::string name = dir.Write("t.dat", "table");
    // Shared modes go together, but an exclusive mode on either side refuses the other handle,
    // even when both only read. Both handles belong to one process, so the refusal must work per
    // handle; classic fcntl record locks belong to the process and would let the second open
    // through.
    const struct {
        uint8_t First;
        uint8_t Second;
        bool SecondOpens;
    } cases[] = {
        {fmSharedReadWrite, fmSharedReadWrite, true},     {fmSharedRead, fmSharedReadWrite, true},
        {fmSharedReadWrite, fmExclusiveReadWrite, false}, {fmSharedReadWrite, fmExclusiveRead, false},
        {fmExclusiveReadWrite, fmSharedRead, false},      {fmExclusiveRead, fmSharedReadWrite, false},
        {fmExclusiveRead, fmExclusiveRead, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.First) + " then " + std::to_string(c.Second));
        const int first = OpenOSFile(name, c.First, false);
        ASSERT_GE(first, 0);
        const int second = OpenOSFile(name, c.Second, false);
        EXPECT_EQ(second >= 0, c.SecondOpens);
        if (second >= 0) {
            CloseOSFile(second);
        } else {
            // The cause is checked before the first handle is closed, since a further file call
            // could replace it.
            EXPECT_EQ(MapOSError(), 11013);
        }
        CloseOSFile(first);
    }
}

TEST(OsFilesTest, OpenFilesAreNeitherDeletedRenamedNorEmptied) {
    TScratchFolder dir;
    const std::string name = dir.Write("t.dat", "table");
    // Even a handle that only reads must hold off deleting, renaming and emptying.
    const int fd = OpenOSFile(name, fmSharedRead, false);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(DeleteOSFile(name));
    EXPECT_EQ(MapOSError(), 11013);
    EXPECT_FALSE(RenameOSFile(name, dir.File("u.dat")));
    EXPECT_EQ(MapOSError(), 11013);
    EXPECT_EQ(CreateOSFile(name, false), -1);
    EXPECT_EQ(MapOSError(), 11013);
    // The refused CreateOSFile must not have truncated the file before it found the file in use.
    EXPECT_EQ(ReadFileBytes(name), "table");
    // From here no handle is open, so a refusal below comes from the names alone.
    CloseOSFile(fd);

    // Rename never replaces another file; a change of case only is allowed.
    dir.Write("other.dat", "other");
    // OTHER.DAT names the existing other.dat once case is ignored, so the rename has to fail.
    EXPECT_FALSE(RenameOSFile(name, dir.File("OTHER.DAT")));
    EXPECT_EQ(ReadFileBytes(dir.File("other.dat")), "other");
    EXPECT_TRUE(RenameOSFile(name, dir.File("T.DAT")));
    EXPECT_EQ(ReadFileBytes(dir.File("T.DAT")), "table");
    EXPECT_TRUE(DeleteOSFile(dir.File("t.dat")));
    EXPECT_FALSE(FileExistsOnDisk(dir.File("T.DAT")));
}

TEST(OsFilesTest, PositionedReadWriteTruncateAndCloseOnExec) {
    TScratchFolder dir;
    const int fd = CreateOSFile(dir.File("t.dat"), false);
    ASSERT_GE(fd, 0);
    // Without this flag a program started through exec would inherit the descriptor and keep the
    // file open.
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    struct stat st {};
    ASSERT_EQ(stat(dir.File("t.dat").c_str(), &st), 0);
    // A new file is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Writing 5 bytes at offset 10 of an empty file leaves a gap of ten zero bytes and a size of
    // 15.
    EXPECT_EQ(WriteOSFile(fd, "hello", 5, 10), 5);
    EXPECT_EQ(GetOSFileSize(fd), 15);
    char buffer[32] = {};
    // Reading from offset 8 finds bytes 8 to 14, seven in all: two zeros from the gap, then hello
    // at buffer + 2.
    EXPECT_EQ(ReadOSFile(fd, buffer, sizeof(buffer), 8), 7);
    EXPECT_EQ(std::string(buffer + 2, 5), "hello");
    EXPECT_EQ(buffer[0], 0);
    // A read beyond the end gives 0 bytes, not an error.
    EXPECT_EQ(ReadOSFile(fd, buffer, 4, 100), 0);
    EXPECT_TRUE(TruncateOSFile(fd, 12));
    EXPECT_EQ(GetOSFileSize(fd), 12);
    EXPECT_TRUE(FlushOSFile(fd));
    EXPECT_TRUE(FlushOSFileData(fd));
    EXPECT_TRUE(IsWritableOSFile(fd));
    EXPECT_TRUE(CloseOSFile(fd));
    // Nothing may open a descriptor between the two closes: the number could be reused, and the
    // second close would then succeed on another file.
    EXPECT_FALSE(CloseOSFile(fd));
    EXPECT_EQ(MapOSError(), 11014);
}

TEST(OsFilesTest, TemporaryFileGoesWithItsLastHandle) {
    TScratchFolder dir;
    const std::string name = dir.Write("tmp.dat", "x");
    // The last argument marks the file as temporary; the close below is also given the name, and
    // afterwards the file must be gone.
    const int fd = OpenOSFile(name, fmExclusiveReadWrite, true);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(CloseOSFile(fd, name));
    EXPECT_FALSE(FileExistsOnDisk(name));
}

TEST(OsFilesTest, FoldersAndMachine) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(GetCurrentDir(), cwd);
    const std::string temp = GetTempDir();
    ASSERT_FALSE(temp.empty());
    // The closing slash lets callers append a file name directly.
    EXPECT_EQ(temp.back(), '/');
    struct stat st {};
    ASSERT_EQ(stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_LE(GetComputerNameText().size(), 15u);
    EXPECT_GT(GetOSVersion(), 2.0);
    EXPECT_EQ(GetOSPlatform(), 2);
}

TEST(OsFilesTest, ReallocBlocksGrowsInWholeBlocksAndNeverShrinks) {
    uint8_t* buffer = nullptr;
    int64_t capacity = 0;
    // 5000 bytes need two blocks of 4096, so the capacity becomes 8192, and the fresh memory must
    // be zeroed.
    ReallocBlocks(5000, 4096, buffer, capacity);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(capacity, 8192);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ(buffer[i], 0);
    // The pattern tells kept bytes from new ones when the buffer grows later.
    std::memset(buffer, 0xAB, 8192);
    ReallocBlocks(100, 4096, buffer, capacity);
    EXPECT_EQ(capacity, 8192);
    ReallocBlocks(8192, 4096, buffer, capacity);
    EXPECT_EQ(capacity, 8192);
    // 8192 still fits exactly; one byte more takes a third block, 12288. Old bytes survive and the
    // added block is zeroed.
    ReallocBlocks(8193, 4096, buffer, capacity);
    EXPECT_EQ(capacity, 12288);
    EXPECT_EQ(buffer[8191], 0xAB);
    for (int i = 8192; i < 12288; ++i)
        ASSERT_EQ(buffer[i], 0);
    // Size 0 is the exception to never shrinking: it releases the buffer and resets both pointer
    // and capacity.
    ReallocBlocks(0, 4096, buffer, capacity);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(capacity, 0);
}

TEST(OsFilesTest, FileNameAndFolderOfAPath) {
    // A trailing slash means an empty name, a path without a slash lies in ".", and a file
    // directly under the root keeps "/" as its folder.
    struct Case {
        const char* path;
        const char* name;
        const char* folder;
    } cases[] = {
        {"/a/b/c.txt", "c.txt", "/a/b"}, {"c.txt", "c.txt", "."}, {"/c.txt", "c.txt", "/"},
        {"/a/b/", "", "/a/b"},           {"", "", "."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileNameOfPath(c.path), c.name) << c.path;
        EXPECT_EQ(FolderOfPath(c.path), c.folder) << c.path;
    }
}

// ASCII letters meet without regard to case; other bytes (UTF-8 above 127) only themselves.
TEST(OsFilesTest, TextComparedWithoutRegardToAsciiCase) {
    // An empty part starts and ends any text but equals only an empty one; a part longer than the
    // text matches in no way.
    struct Case {
        const char* text;
        const char* part;
        bool same, starts, ends;
    } cases[] = {
        {"Re: News", "re:", false, true, false},
        {"Final-Diagnostic", "-DIAGNOSTIC", false, false, true},
        {"ABC", "abc", true, true, true},
        {"ab", "abc", false, false, false},
        {"x", "", false, true, true},
        {"\xC3\x84rger", "\xC3\xA4", false, false, false}, // no case folding beyond ASCII
        {"File:///a", "file:///", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.part);
        EXPECT_EQ(SameTextAscii(c.text, c.part), c.same);
        EXPECT_EQ(StartsTextAscii(c.text, c.part), c.starts);
        EXPECT_EQ(EndsTextAscii(c.text, c.part), c.ends);
    }
}

} // namespace
} // namespace vorn
