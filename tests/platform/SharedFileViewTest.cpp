// Writes through a shared view of a file: what a reader of the file sees, a view that widens as
// the file grows, and a copy that faults (the file was cut under it) failing instead of ending
// the process.

#include "platform/os/SharedFileView.h"

#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn {
namespace {

using test::TScratchFolder;

std::string ReadAll(int handle, size_t size) {
    std::string bytes(size, '\0');
    const ssize_t n = ::pread(handle, bytes.data(), size, 0);
    bytes.resize(static_cast<size_t>(n > 0 ? n : 0));
    return bytes;
}

TEST(SharedFileViewTest, WritesReachTheFileAndAFaultIsAFailedWrite) {
    TScratchFolder dir;
    const std::string name = dir.File("view.dat");
    const int handle = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(handle, 0);
    std::string expected(10000, 'a');
    ASSERT_EQ(::pwrite(handle, expected.data(), expected.size(), 0), 10000);
    const int reader = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    TSharedFileView view(0);
    EXPECT_EQ(view.Write(handle, 4090, "across a page", 13), TSharedFileView::TResult::Written);
    expected.replace(4090, 13, "across a page");
    EXPECT_EQ(ReadAll(reader, 20000), expected);

    // Grown far past the view's first mapping: the view widens.
    const off_t far = off_t{200} << 20;
    ASSERT_EQ(::pwrite(handle, "z", 1, far), 1);
    EXPECT_EQ(view.Write(handle, static_cast<uint64_t>(far) - 5, "tail!", 5),
              TSharedFileView::TResult::Written);
    char tail[6] = {};
    ASSERT_EQ(::pread(reader, tail, 6, far - 5), 6);
    EXPECT_EQ(std::string(tail, 6), "tail!z");

    // Cut under the view: the copy faults and fails, and the process goes on.
    ASSERT_EQ(::ftruncate(handle, 100), 0);
    EXPECT_EQ(view.Write(handle, 5000, "gone", 4), TSharedFileView::TResult::Failed);
    EXPECT_EQ(view.Write(handle, 10, "still", 5), TSharedFileView::TResult::Written);
    EXPECT_EQ(ReadAll(reader, 200), expected.substr(0, 10) + "still" + expected.substr(15, 85));

    // A read-only descriptor cannot be mapped for writing.
    TSharedFileView readOnly;
    EXPECT_EQ(readOnly.Write(reader, 0, "x", 1), TSharedFileView::TResult::NotMapped);
    ::close(reader);
    ::close(handle);
}

// A page is left to write calls for its first few writes, each range as a whole, and again once
// the view was given up with its file.
TEST(SharedFileViewTest, APageIsMappedAfterItsFirstWrites) {
    TScratchFolder dir;
    const std::string name = dir.File("warm.dat");
    const int handle = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(::ftruncate(handle, 3 * 4096), 0);
    using R = TSharedFileView::TResult;
    TSharedFileView view;
    for (int i = 0; i < TSharedFileView::WritesBeforeMapping; ++i)
        EXPECT_EQ(view.Write(handle, 100, "x", 1), R::NotMapped) << i;
    EXPECT_EQ(ReadAll(handle, 200), std::string(200, '\0')); // a call's to write, not the view's
    EXPECT_EQ(view.Write(handle, 100, "x", 1), R::Written);
    EXPECT_EQ(ReadAll(handle, 200), std::string(100, '\0') + "x" + std::string(99, '\0'));
    // Into a page written less: the whole range is left to a call.
    EXPECT_EQ(view.Write(handle, 4095, "ab", 2), R::NotMapped);
    view.Unmap();
    EXPECT_EQ(view.Write(handle, 100, "y", 1), R::NotMapped);
    ::close(handle);
}

// A bus error outside a copy into a view, a fault or a signal sent, still ends the process as it
// would have.
TEST(SharedFileViewTest, OtherBusErrorsStillEndTheProcess) {
    TScratchFolder dir;
    for (const bool sent : {false, true}) {
        SCOPED_TRACE(sent ? "sent" : "fault");
        const std::string name = dir.File(sent ? "sent.dat" : "fault.dat");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int handle = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (handle < 0 || ::ftruncate(handle, 8192) != 0) ::_exit(2);
            TSharedFileView view(0);
            if (view.Write(handle, 0, "x", 1) != TSharedFileView::TResult::Written) ::_exit(3);
            if (sent) {
                ::kill(::getpid(), SIGBUS);
                ::_exit(0);
            }
            if (::ftruncate(handle, 0) != 0) ::_exit(4);
            void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, handle, 0);
            if (page == MAP_FAILED) ::_exit(5);
            volatile char c = *static_cast<volatile char*>(page);
            (void)c;
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGBUS);
    }
}

} // namespace
} // namespace vorn
