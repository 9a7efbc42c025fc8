// Whole-file reads, full writes and crash-safe replacement.
#include "platform/os/FileContents.h"

#include "platform/os/OsError.h"
#include "platform/os/TempFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

// Each function hands back an errno number instead of raising, with 0 for success.
// ReplaceFileContents builds on WriteAllBytes: it fills a temporary file in the target's own
// folder, flushes it, closes it and only then renames it over the target. The first error stops
// the later steps and leads to the clean-up at the end. ReadFileContents is independent of the
// other two.
int ReadFileContents(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    std::string data;
    struct stat st {};
    // The size is only a hint to save reallocations; files under /proc report 0, so the loop reads
    // until the end whatever fstat said.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    bytes = std::move(data);
    return 0;
}

int WriteAllBytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that makes no progress would repeat forever, so it ends as EIO.
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int ReplaceFileContents(const std::string& path, std::string_view bytes) {
    const std::size_t slash = path.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/" and "x/a.txt" gives "x". The temporary file must lie
    // there because rename cannot cross file systems.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    mode_t mode = 0600;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    const TTempFile temp = CreateTempFile(folder, "." + name + ".", ".new");
    if (temp.Handle < 0) return GetOSError() != 0 ? GetOSError() : EIO;
    int error = 0;
    if (mode != 0600 && ::fchmod(temp.Handle, mode) != 0) error = errno;
    if (error == 0) error = WriteAllBytes(temp.Handle, bytes);
    // The flush comes before the rename, so the name never points at data that is still unwritten.
    if (error == 0 && ::fsync(temp.Handle) != 0) error = errno;
    if (::close(temp.Handle) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.Path.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temp.Path.c_str());
    return error;
}

} // namespace vorn
