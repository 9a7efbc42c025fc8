// The engine's file calls on Linux, with sharing modes and errno mapped to the engine's codes.

#include "platform/os/OsFiles.h"

#include "platform/os/OsError.h"
#include "platform/os/TempFiles.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace vorn {

namespace {

// Keeps errno across the clean-up calls that follow a failure.
void CloseKeepingError(int handle) {
    const int saved = errno;
    close(handle);
    errno = saved;
}

// Sets errno as well as the thread's recorded error, so both agree for a failure that no system
// call reported. The -1 can be returned directly as a failed handle.
int FailWith(int error) {
    errno = error;
    CaptureOSError();
    return -1;
}

// Independent of the locale; bytes above 127 pass unchanged, so accented letters in UTF-8 names
// still differ by case.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Drops blanks and control characters at both ends. The casts to unsigned matter: where char is
// signed, bytes above 127 would be negative and be trimmed as well.
std::string Trimmed(std::string_view text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return std::string(text.substr(b, e - b));
}

// Folder and last component of a path; the folder keeps its trailing "/" ("" for a bare name).
void SplitPath(const std::string& path, std::string& folder, std::string& base) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder.clear();
        base = path;
    } else {
        folder = path.substr(0, slash + 1);
        base = path.substr(slash + 1);
    }
}

// A lock held through another open of the file fails at once with EWOULDBLOCK; only an interrupted
// call is repeated.
int FlockNoWait(int handle, int operation) {
    int rc;
    do {
        rc = flock(handle, operation | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Opens name for a sharing check or an open of our own: never blocks on a FIFO, never becomes a
// controlling terminal, never leaks into a child.
int OpenNoBlock(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Only regular files are table files.
bool CheckRegular(int fd) {
    // Asks the descriptor, not the path, so the answer holds for the file that was really opened.
    // The errno set here is what the callers capture.
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// O_NONBLOCK is wanted only during the open. The other status flags are read first and written
// back unchanged.
bool ClearNonBlock(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

} // namespace

// ---- Folders and machine ----------------------------------------------------------------------

std::string GetCurrentDir() {
    // The buffer doubles from 4096 bytes while getcwd says ERANGE. The last try is at 2 MiB, since
    // a buffer of exactly 1 MiB may still grow once.
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) {
            CaptureOSError();
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

std::string GetTempDir() {
    std::string folder = PrivateTempFolder();
    // An empty folder stays empty, because adding "/" would turn it into the root.
    if (folder.empty()) return {};
    return folder + "/";
}

std::string GetComputerNameText() {
    // One byte less than the zeroed buffer is offered, so the text is terminated even when a long
    // name is cut.
    char buffer[256] = {};
    if (gethostname(buffer, sizeof(buffer) - 1) != 0) {
        CaptureOSError();
        return {};
    }
    std::string name(buffer);
    if (name.size() > 15) name.resize(15);
    return name;
}

// Minor numbers become hundredths: release "6.8.0" gives 6.08 and "5.15.0" gives 5.15. Text after
// the second number is ignored, and 0 means the version could not be read.
double GetOSVersion() {
    struct utsname info {};
    if (uname(&info) != 0) return 0;
    std::string_view release(info.release);
    int major = 0;
    int minor = 0;
    auto r1 = std::from_chars(release.data(), release.data() + release.size(), major);
    if (r1.ec != std::errc()) return 0;
    if (r1.ptr < release.data() + release.size() && *r1.ptr == '.') {
        std::from_chars(r1.ptr + 1, release.data() + release.size(), minor);
    }
    return major + minor / 100.0;
}

int GetOSPlatform() {
    return 2;
}

// ---- Names --------------------------------------------------------------------------------------

bool SameTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

bool StartsTextAscii(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && SameTextAscii(text.substr(0, head.size()), head);
}

// The size test must come first, since the subtraction would wrap for a tail longer than the text.
// An empty tail matches.
bool EndsTextAscii(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && SameTextAscii(text.substr(text.size() - tail.size()), tail);
}

// A path ending in "/" gives an empty name.
std::string FileNameOfPath(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The result is a view into path, so it must not outlive the caller's text. "a" gives ".", "/a"
// gives "/" and "/x/y" gives "/x".
std::string_view FolderOfPath(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

// Finds the existing file that name means when case is ignored. Only the last component is matched
// this way; the folder must be spelled as on disk. With no match the path comes back unchanged, so
// a create uses the caller's spelling and an open fails with its own errno.
std::string ResolveFileName(std::string_view name) {
    std::string path(name);
    struct stat st {};
    // An exact match wins without reading the folder. lstat counts a dangling link as present, and
    // errors other than ENOENT are left for the caller's next call to meet.
    if (path.empty() || lstat(path.c_str(), &st) == 0 || errno != ENOENT) return path;
    std::string folder;
    std::string base;
    SplitPath(path, folder, base);
    if (base.empty() || base == "." || base == "..") return path;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return path;
    std::string best;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        std::string_view candidate(entry->d_name);
        // Several names may differ only by case. The smallest by bytes is taken, so the choice
        // does not depend on the order of readdir.
        if (SameTextAscii(candidate, base) && (!found || candidate < best)) {
            best = std::string(candidate);
            found = true;
        }
    }
    closedir(dir);
    return found ? folder + best : path;
}

// Builds a text for comparing names, not for opening files: the folder is made absolute with links
// resolved, and the last component is lowered. If /data is a real folder, "/data/../data/T.Dat"
// gives "/data/t.dat". The file itself need not exist, and a link in the last component is not
// followed.
std::string FileNameKey(std::string_view name) {
    std::string path = Trimmed(name);
    if (!path.empty() && path[0] != '/') {
        std::string current = GetCurrentDir();
        if (!current.empty()) path = (current == "/" ? current : current + "/") + path;
    }
    std::string folder;
    std::string base;
    SplitPath(path, folder, base);
    if (!folder.empty()) {
        // When realpath fails, for instance because the folder is missing, the folder stays as
        // written. Its result has no trailing "/" except for the root, so one is added before the
        // base is joined on.
        if (char* real = realpath(folder.c_str(), nullptr)) {
            folder = real;
            std::free(real);
            if (folder.empty() || folder.back() != '/') folder += '/';
        }
    }
    std::transform(base.begin(), base.end(), base.begin(), LowerAscii);
    return folder + base;
}

// ---- Attributes, age, existence ---------------------------------------------------------------

int32_t GetFileAttributesOf(std::string_view name) {
    const std::string path = ResolveFileName(name);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        CaptureOSError();
        return -1;
    }
    int32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= faDirectory;
    // Only refusals of permission or a read-only file system count as read-only; another failure
    // of access, such as the file vanishing meanwhile, adds nothing.
    if (access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        attributes |= faReadOnly;
    }
    return attributes == 0 ? faNormal : attributes;
}

// Packs the local modification time into the 32-bit DOS format, date in the high half. Folders and
// years outside 1980 to 2107, which the seven year bits cannot hold, give -1.
int32_t GetFileAge(std::string_view name) {
    const std::string path = ResolveFileName(name);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        CaptureOSError();
        return -1;
    }
    if (S_ISDIR(st.st_mode)) return -1;
    std::tm local{};
    const time_t when = st.st_mtime;
    if (localtime_r(&when, &local) == nullptr) return -1;
    const int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107) return -1;
    // 15 March 2024 gives 44 << 9 | 3 << 5 | 15 = 22639. From 2044 on the top bit is set and the
    // result is negative, yet never -1, which would need month 15.
    const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) |
                          (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                          static_cast<uint32_t>(local.tm_mday);
    // Seconds are stored halved, so 10:30:20 gives 10 << 11 | 30 << 5 | 10 = 21450. A leap second
    // of 60 is first lowered to 59, as 30 is no valid half count.
    const uint32_t time = (static_cast<uint32_t>(local.tm_hour) << 11) |
                          (static_cast<uint32_t>(local.tm_min) << 5) |
                          static_cast<uint32_t>(std::min(local.tm_sec, 59) / 2);
    return static_cast<int32_t>((date << 16) | time);
}

bool FileExistsOnDisk(std::string_view name) {
    const std::string path = ResolveFileName(name);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        CaptureOSError();
        return false;
    }
    return !S_ISDIR(st.st_mode);
}

// ---- Handles ------------------------------------------------------------------------------------

int OpenOSFile(std::string_view name, uint8_t mode, bool /*temporary*/) {
    int access;
    // The low two bits choose the access and bits 4 to 7 the sharing. Mode 0x42 opens for reading
    // and writing with a shared lock; 0x12 has the same access but an exclusive lock.
    switch (mode & 3) {
    case 0:
        access = O_RDONLY;
        break;
    case 1:
        access = O_WRONLY;
        break;
    case 2:
        access = O_RDWR;
        break;
    default:
        return FailWith(EINVAL);
    }
    const unsigned sharing = (mode >> 4) & 0x0F;
    const bool exclusive = sharing <= 1; // the sharing table gives "none" for 0 and 1
    const std::string path = ResolveFileName(name);
    const int fd = OpenNoBlock(path, access);
    if (fd < 0) {
        CaptureOSError();
        return -1;
    }
    // The sharing mode is kept as a flock on the descriptor, so it binds only those who also take
    // one, and it ends when the last copy of the descriptor is closed.
    if (!CheckRegular(fd) || FlockNoWait(fd, exclusive ? LOCK_EX : LOCK_SH) != 0 || !ClearNonBlock(fd)) {
        // The error is captured before the close, which could overwrite it.
        CaptureOSError();
        CloseKeepingError(fd);
        return -1;
    }
    return fd;
}

int CreateOSFile(std::string_view name, bool /*temporary*/) {
    const std::string path = ResolveFileName(name);
    // Never O_TRUNC: the file may be a table that another process has open.
    const int fd = OpenNoBlock(path, O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
        CaptureOSError();
        return -1;
    }
    // The order protects an existing file: it is emptied only after the exclusive lock is granted,
    // so a refused create leaves its contents alone.
    if (!CheckRegular(fd) || FlockNoWait(fd, LOCK_EX) != 0 || ftruncate(fd, 0) != 0 || !ClearNonBlock(fd)) {
        CaptureOSError();
        CloseKeepingError(fd);
        return -1;
    }
    return fd;
}

bool CloseOSFile(int handle, std::string_view deleteName) {
    if (!deleteName.empty()) {
        // Delete on close: only when no other handle has the file and the name still denotes it.
        const std::string path = ResolveFileName(deleteName);
        struct stat mine {};
        struct stat named {};
        // Changing the handle's own lock to exclusive succeeds only when no other open holds one.
        // Comparing device and inode then keeps a different file that has since taken the name
        // from being deleted.
        if (FlockNoWait(handle, LOCK_EX) == 0 && fstat(handle, &mine) == 0 &&
            stat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
            unlink(path.c_str());
        }
    }
    // The name is removed while the lock is still held, since close drops it. The return value
    // speaks of the close alone; a skipped or failed delete is not reported.
    if (close(handle) != 0) {
        CaptureOSError();
        return false;
    }
    return true;
}

namespace {

// Opens the file only to hold it exclusively while it is deleted or renamed: any other handle
// (its LOCK_SH or LOCK_EX) makes that fail. Returns the descriptor, -2 when the file cannot be
// read (then no check is possible and the caller goes ahead as the platform would), -1 on
// failure with the OS error captured.
int HoldExclusively(const std::string& path) {
    const int fd = OpenNoBlock(path, O_RDONLY);
    if (fd < 0) {
        if (errno == EACCES) return -2;
        CaptureOSError();
        return -1;
    }
    // Folders and special files are refused here, so deleting and renaming work on regular files
    // only.
    if (!CheckRegular(fd) || FlockNoWait(fd, LOCK_EX) != 0) {
        CaptureOSError();
        CloseKeepingError(fd);
        return -1;
    }
    return fd;
}

// The value -2 carries no descriptor and is ignored.
void ReleaseHold(int fd) {
    if (fd >= 0) CloseKeepingError(fd);
}

} // namespace

bool DeleteOSFile(std::string_view name) {
    const std::string path = ResolveFileName(name);
    const int hold = HoldExclusively(path);
    // Only -1 stops the delete; with -2 it goes on without a lock. The hold lasts until after
    // unlink, so no one can take a sharing lock in between.
    if (hold == -1) return false;
    const bool ok = unlink(path.c_str()) == 0;
    if (!ok) CaptureOSError();
    ReleaseHold(hold);
    return ok;
}

bool RenameOSFile(std::string_view oldName, std::string_view newName) {
    const std::string from = ResolveFileName(oldName);
    // Resolving the new name makes the test for an existing target ignore case: renaming a.dat to
    // B.DAT beside an existing b.dat aims at b.dat and is refused.
    const std::string to = ResolveFileName(newName);
    const int hold = HoldExclusively(from);
    if (hold == -1) return false;
    bool ok;
    struct stat a {};
    struct stat b {};
    if (stat(from.c_str(), &a) == 0 && stat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
        // Only the letter case changes: the new name denotes the same file.
        ok = rename(from.c_str(), std::string(newName).c_str()) == 0;
    } else {
        // RENAME_NOREPLACE lets the kernel check and rename in one step, so a target created after
        // the stat calls above is not overwritten.
        ok = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
        if (!ok && (errno == EINVAL || errno == ENOSYS)) {
            // File systems without RENAME_NOREPLACE: link fails on an existing name, never replaces.
            ok = link(from.c_str(), to.c_str()) == 0 && unlink(from.c_str()) == 0;
        }
    }
    if (!ok) CaptureOSError();
    ReleaseHold(hold);
    return ok;
}

// Reads at a given offset without moving the file position, so calls sharing a handle do not
// disturb each other. A result below count means the end was reached: 64 bytes asked at offset 80
// of a 100-byte file give 20. An error gives -1 even after some bytes have arrived.
int64_t ReadOSFile(int handle, void* buffer, size_t count, uint64_t offset) {
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(handle, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            CaptureOSError();
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// Unlike the read, a failure after some progress returns the bytes written, with the error
// captured. If 4096 of 8192 bytes fit, the result is 4096, so a caller must compare it with count
// and not only with -1.
int64_t WriteOSFile(int handle, const void* buffer, size_t count, uint64_t offset) {
    const auto* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pwrite(handle, in + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            CaptureOSError();
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        // A write of nothing sets no errno, so it is recorded as a full disk and the loop ends.
        if (n == 0) {
            FailWith(ENOSPC);
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t GetOSFileSize(int handle) {
    struct stat st {};
    if (fstat(handle, &st) != 0) {
        CaptureOSError();
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

// Works in both directions: a size beyond the end extends the file with zero bytes.
bool TruncateOSFile(int handle, uint64_t size) {
    int rc;
    do {
        rc = ftruncate(handle, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        CaptureOSError();
        return false;
    }
    return true;
}

bool FlushOSFile(int handle) {
    if (fsync(handle) != 0) {
        CaptureOSError();
        return false;
    }
    return true;
}

// fdatasync may leave out metadata such as timestamps, but a changed file size is still flushed
// because the data could not be read back without it.
bool FlushOSFileData(int handle) {
    if (fdatasync(handle) != 0) {
        CaptureOSError();
        return false;
    }
    return true;
}

// Tells how the descriptor was opened, not what the file's permissions allow. A failed fcntl
// counts as not writable.
bool IsWritableOSFile(int handle) {
    const int flags = fcntl(handle, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// ---- Errors -------------------------------------------------------------------------------------

uint16_t MapOSError(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return 11010;
    case EMFILE:
    case ENFILE:
        return 11012;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case EISDIR:
    case ETXTBSY:
    // This is what a refused flock leaves, so a sharing conflict gets the same code as a denied
    // permission.
    case EWOULDBLOCK:
        return 11013;
    case EBADF:
        return 11014;
    case ENOMEM:
        return 11016;
    case ENODEV:
    case ENXIO:
        return 11023;
    case EXDEV:
        return 11025;
    default:
        return 11047;
    }
}

// Uses the error this thread captured, not errno, which later calls may have changed.
uint16_t MapOSError() {
    return MapOSError(GetOSError());
}

// ---- Memory -------------------------------------------------------------------------------------

void ReallocBlocksRaw(int64_t newSize, int64_t blockSize, void*& buffer, int64_t& capacity) {
    // A size below 1 frees the buffer and resets both variables, so a repeated call does nothing.
    if (newSize < 1) {
        if (capacity >= 1 || buffer != nullptr) {
            std::free(buffer);
            buffer = nullptr;
            capacity = 0;
        }
        return;
    }
    if (blockSize < 1) blockSize = 1;
    // Rounds up to whole blocks: 5000 bytes in blocks of 4096 give 8192. The buffer never shrinks
    // for a smaller positive size.
    const int64_t rounded = ((newSize + blockSize - 1) / blockSize) * blockSize;
    if (capacity >= rounded) return;
    void* grown;
    if (buffer == nullptr) {
        grown = std::calloc(static_cast<size_t>(rounded), 1);
        // A null buffer has no old bytes to keep, so a leftover capacity must not shorten the
        // zeroing below.
        capacity = 0;
    } else {
        grown = std::realloc(buffer, static_cast<size_t>(rounded));
    }
    // buffer still holds the old block here, because a failed realloc leaves it valid and the
    // caller keeps its data.
    if (grown == nullptr) throw std::bad_alloc();
    // Only the part beyond the old capacity is cleared, so existing contents survive and new bytes
    // read as zero.
    std::memset(static_cast<char*>(grown) + capacity, 0, static_cast<size_t>(rounded - capacity));
    buffer = grown;
    capacity = rounded;
}

} // namespace vorn
