// Flushing folders and files so that renames and new files are durable.

#include "platform/os/OsDirSync.h"

#include "platform/os/OsError.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vorn {

namespace {

bool FlushPath(std::string_view path, int flags) {
    const int fd = open(std::string(path).c_str(), flags | O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        CaptureOSError();
        return false;
    }
    bool ok = fsync(fd) == 0;
    if (!ok) CaptureOSError();
    close(fd);
    return ok;
}

} // namespace

bool FlushOSDirectory(std::string_view folder) {
    return FlushPath(folder.empty() ? std::string_view(".") : folder, O_DIRECTORY);
}

bool FlushOSFileByName(std::string_view name) {
    return FlushPath(name, 0);
}

} // namespace vorn
