// A lock file whose flock says someone is working on what it guards.

#include "platform/os/OsLockFile.h"

#include "platform/os/ByteRangeLocks.h"
#include "platform/os/OsError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

int AcquireOSLockFile(const std::string& path, int attempts, int waitMs) {
    if (attempts < 1) attempts = 1;
    // The attempts and pause make a deadline, waited for with the byte-range locks' back-off.
    TLockBackoff backoff(std::chrono::milliseconds(static_cast<int64_t>(attempts - 1) * std::max(waitMs, 0)));
    for (int restarts = 0;;) {
        int fd;
        do {
            fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            CaptureOSError();
            return -1;
        }
        int rc;
        do {
            rc = flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            // The previous holder may have removed the name after we opened it: the lock on a
            // file nobody else can reach by name guards nothing.
            struct stat mine {};
            struct stat named {};
            if (fstat(fd, &mine) == 0 && stat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
                mine.st_ino == named.st_ino)
                return fd;
            close(fd);
            if (++restarts > 100) {
                SetOSError(EAGAIN);
                return -1;
            }
            continue; // not an attempt: the lock was free
        }
        const int error = errno;
        close(fd);
        if (error != EWOULDBLOCK) {
            SetOSError(error);
            return -1;
        }
        if (!backoff.Pause()) return OSLockFileBusy;
    }
}

bool OSLockFileExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

void ReleaseOSLockFile(int handle, const std::string& path, bool removeFile) {
    if (handle < 0) return;
    if (removeFile) unlink(path.c_str());
    close(handle);
}

} // namespace vorn
