#include "platform/os/TempFiles.h"

#include "platform/os/OsError.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

namespace {

constexpr int TempFileFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t TempFileMode = 0600;

bool IsAbsoluteFolder(const char* path) {
    return path != nullptr && path[0] == '/';
}

// The folder that XDG_RUNTIME_DIR names, when it is absolute, ours, and closed to others' writes.
std::string UsableRuntimeDir() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!IsAbsoluteFolder(dir)) return {};
    struct stat st {};
    if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0)
        return {};
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string FallbackFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = IsAbsoluteFolder(tmp) ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string pattern = base + "/vorn-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        CaptureOSError();
        return {};
    }
    return pattern;
}

std::mutex FolderLock;
std::string FolderPath;       // the private folder, once made
bool FolderIsOwnTemp = false; // made by mkdtemp: removed at exit when empty

void RemoveOwnTempFolder() {
    std::lock_guard guard(FolderLock);
    if (FolderIsOwnTemp && !FolderPath.empty()) rmdir(FolderPath.c_str());
}

std::string RandomPart() {
    static constexpr char Alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No kernel randomness: fall back on something that still varies per call; the
            // exclusive create keeps us safe, randomness only avoids collisions.
            static std::atomic<unsigned> fallback{0};
            unsigned seed = unsigned(getpid()) * 2654435761u + fallback.fetch_add(0x9E3779B9u);
            for (size_t i = got; i < sizeof bytes; ++i) {
                seed = seed * 1103515245u + 12345u;
                bytes[i] = static_cast<unsigned char>(seed >> 16);
            }
            break;
        }
        got += size_t(n);
    }
    std::string out;
    for (unsigned char b : bytes)
        out += Alphabet[b % 36];
    return out;
}

} // namespace

std::string MakePrivateFolder(const std::string& parent, std::string_view name) {
    std::string path = parent;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    path += '/';
    path += name;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        CaptureOSError();
        return {};
    }
    // Check what is there now through a descriptor, so a link swapped in cannot mislead us.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        CaptureOSError();
        return {};
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (!ok) {
        CaptureOSError();
    } else if (!S_ISDIR(st.st_mode)) {
        SetOSError(ENOTDIR);
        ok = false;
    } else if (st.st_uid != geteuid()) {
        SetOSError(EPERM);
        ok = false;
    } else if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        CaptureOSError();
        ok = false;
    }
    close(fd);
    return ok ? path : std::string();
}

std::string PrivateTempFolder() {
    std::lock_guard guard(FolderLock);
    if (!FolderPath.empty()) return FolderPath;
    std::string runtime = UsableRuntimeDir();
    if (!runtime.empty()) {
        FolderPath = MakePrivateFolder(runtime, "vorn");
        if (!FolderPath.empty()) return FolderPath;
    }
    FolderPath = FallbackFolder();
    if (!FolderPath.empty()) {
        FolderIsOwnTemp = true;
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit(RemoveOwnTempFolder);
        }
    }
    return FolderPath;
}

int CreateExclusiveFile(const std::string& path) {
    int fd;
    do {
        fd = open(path.c_str(), TempFileFlags, TempFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) CaptureOSError();
    return fd;
}

TTempFile CreateTempFile(const std::string& folder, std::string_view prefix, std::string_view ext) {
    std::string dir = folder.empty() ? PrivateTempFolder() : folder;
    if (dir.empty()) return {};
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = dir;
        path += '/';
        path += prefix;
        path += RandomPart();
        path += ext;
        int fd = CreateExclusiveFile(path);
        if (fd >= 0) return {fd, std::move(path)};
        if (GetOSError() != EEXIST) return {};
    }
    return {};
}

} // namespace vorn
