#include "platform/os/TempFiles.h"

#include "platform/os/OsError.h"
#include "platform/os/OsSync.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vorn {

namespace {

constexpr int TempFileFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t TempFileMode = 0600;

bool IsAbsoluteFolder(const char* path) {
    return path != nullptr && path[0] == '/';
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The folder that XDG_RUNTIME_DIR names, when it is absolute, a real folder, ours and 0700.
std::string UsableRuntimeDir() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!IsAbsoluteFolder(dir)) return {};
    struct stat st {};
    if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0777) != 0700)
        return {};
    return WithoutTrailingSlash(dir);
}

// The folder that holds the process entries of this user: "$XDG_RUNTIME_DIR/vorn" when the
// runtime folder is usable, else "<$TMPDIR or /tmp>/vorn-<uid>". Empty, with the OS error
// captured, when it cannot be made or is not ours alone.
std::string UserTempBase() {
    std::string runtime = UsableRuntimeDir();
    if (!runtime.empty()) {
        std::string base = MakePrivateFolder(runtime, "vorn");
        if (!base.empty()) return base;
    }
    const char* tmp = std::getenv("TMPDIR");
    return MakePrivateFolder(IsAbsoluteFolder(tmp) ? tmp : "/tmp", "vorn-" + std::to_string(geteuid()));
}

// A process entry is "<pid>-XXXXXX"; others in the base folder are not ours to judge.
bool IsProcessEntryName(std::string_view name) {
    size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || name.size() != dash + 7) return false;
    for (size_t i = 0; i < dash; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// Removes the entries of processes that are gone: a living process holds an exclusive flock on
// its entry (inherited by its forks), so an entry whose lock can be taken belongs to no one.
// Entries that are links or someone else's are left alone.
void RemoveDeadEntries(int baseFd, const std::string& base) {
    int scanFd = dup(baseFd);
    DIR* dir = scanFd >= 0 ? fdopendir(scanFd) : nullptr;
    if (dir == nullptr) {
        if (scanFd >= 0) close(scanFd);
        return;
    }
    std::vector<std::string> dead;
    while (dirent* e = readdir(dir)) {
        if (!IsProcessEntryName(e->d_name)) continue;
        int fd = openat(baseFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0)
            dead.push_back(base + "/" + e->d_name);
        close(fd);
    }
    closedir(dir);
    for (const std::string& path : dead) {
        std::error_code ignored; // what cannot be removed now is tried again at the next start
        std::filesystem::remove_all(path, ignored);
    }
}

TMutex FolderLock;
std::string FolderPath GUARDED_BY(FolderLock); // this process's entry, once made
pid_t FolderOwner GUARDED_BY(FolderLock) =
    0; // the process that made it (a fork shares it but must not remove it)

void RemoveOwnEntryWhenEmpty() {
    TMutexGuard guard(FolderLock);
    if (!FolderPath.empty() && FolderOwner == getpid()) rmdir(FolderPath.c_str());
}

// Makes this process's entry below the base folder and locks it for the life of the process,
// after removing the entries of dead processes. Both happen under a lock on the base folder, so
// that a starting process never removes an entry that another one has made but not locked yet.
std::string MakeProcessEntry() {
    std::string base = UserTempBase();
    if (base.empty()) return {};
    int baseFd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (baseFd < 0) {
        CaptureOSError();
        return {};
    }
    while (flock(baseFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    RemoveDeadEntries(baseFd, base);
    std::string entry = base + "/" + std::to_string(getpid()) + "-XXXXXX";
    int entryFd = -1;
    if (mkdtemp(entry.data()) == nullptr ||
        (entryFd = open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0 ||
        flock(entryFd, LOCK_EX | LOCK_NB) != 0) {
        CaptureOSError();
        if (entryFd >= 0) close(entryFd);
        entry.clear();
    }
    // entryFd stays open, and so locked, until the process ends.
    close(baseFd);
    return entry;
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
    std::string path = WithoutTrailingSlash(parent);
    if (path != "/") path += '/';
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
    } else if ((st.st_mode & 022) != 0) {
        SetOSError(EPERM); // others could have put anything in it
        ok = false;
    } else if ((st.st_mode & 0777) != 0700 && fchmod(fd, 0700) != 0) {
        CaptureOSError();
        ok = false;
    }
    close(fd);
    return ok ? path : std::string();
}

std::string PrivateTempFolder() {
    TMutexGuard guard(FolderLock);
    if (!FolderPath.empty()) return FolderPath;
    FolderPath = MakeProcessEntry();
    if (!FolderPath.empty()) {
        FolderOwner = getpid();
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit(RemoveOwnEntryWhenEmpty);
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
