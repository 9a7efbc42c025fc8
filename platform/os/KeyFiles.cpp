// Secret key files: made whole through a temporary file and link(), read back trimmed.

#include "platform/os/KeyFiles.h"

#include "platform/os/FileContents.h"

#include "platform/Exceptions.h"
#include "platform/os/OsError.h"
#include "platform/os/ScopeGuards.h"
#include "platform/os/TempFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/random.h>
#include <unistd.h>

namespace vorn {

namespace {

// Creates and reads small text files that hold one key each. CreateKeyFile makes the folder,
// writes the key to a temporary file, links that to the final name and then returns what
// ReadKeyFile finds there, so the caller gets the key on disk even if it differs from the one
// passed in. Reading reports its outcome as a state, while creating raises through Fail.
std::string Trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The error number comes in as an argument because errno may change while the message is built.
[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
    throw Exception(what + " \"" + path + "\": " + std::strerror(error));
}

// Makes the folder and the missing ones above it, each 0700 when made here.
std::string MakeKeyFolder(const std::filesystem::path& folder) {
    if (folder.empty() || folder == folder.root_path()) return folder.string();
    const std::filesystem::path parent = folder.parent_path();
    std::error_code ec;
    // Recursion climbs only while the parent is missing, so folders that already exist above keep
    // their modes. An empty result from any level means failure and is passed down.
    if (!std::filesystem::is_directory(parent, ec) && MakeKeyFolder(parent).empty()) return {};
    return MakePrivateFolder(parent.string(), folder.filename().string());
}

} // namespace

TKeyFileState ReadKeyFile(const std::string& path, std::string& key) {
    key.clear();
    // O_NOFOLLOW makes a symbolic link as the last component fail to open, which is reported as
    // Unreadable rather than Missing.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        CaptureOSError();
        return error == ENOENT ? TKeyFileState::Missing : TKeyFileState::Unreadable;
    }
    const TScopeExit closer([fd] { close(fd); });
    std::string text;
    char buf[256];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            CaptureOSError();
            return TKeyFileState::Unreadable;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        // The check follows each append of at most 256 bytes, so memory stays bounded even if the
        // path leads to something endless.
        if (text.size() > 4096) return TKeyFileState::Unreadable; // no key is that long
    }
    // key is set only here; on every earlier return it is still empty from the clear above.
    key = Trimmed(text);
    return TKeyFileState::Read;
}

std::string RandomKeyText(size_t length) {
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned AlphabetSize = sizeof Alphabet - 1; // 62
    std::string out;
    // Each round draws up to 64 bytes and may reject some, so rounds repeat until enough
    // characters are found. Byte 200 is kept and gives 200 % 62 = 14, the letter "O"; byte 250 is
    // dropped.
    while (out.size() < length) {
        unsigned char bytes[64];
        const ssize_t n = getrandom(bytes, sizeof bytes, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Exception("No random numbers for a new key");
        // Bytes of 248 and above are dropped, so every character is equally likely.
        for (ssize_t i = 0; i < n && out.size() < length; ++i)
            if (bytes[i] < 4 * AlphabetSize) out += Alphabet[bytes[i] % AlphabetSize];
    }
    return out;
}

std::string CreateKeyFile(const std::string& path, const std::string& key) {
    const std::filesystem::path file(path);
    const std::string folder = MakeKeyFolder(file.parent_path());
    if (folder.empty()) Fail("Cannot make the folder of the key file", path, GetOSError());
    const TTempFile temp = CreateTempFile(folder, ".key-", ".tmp");
    if (temp.Handle < 0) Fail("Cannot write the key file", path, GetOSError());
    int error = 0;
    {
        // The inner block closes the descriptor before the file gets its final name.
        const TScopeExit closer([&temp] { close(temp.Handle); });
        error = WriteAllBytes(temp.Handle, key + "\n");
        if (error == 0 && fsync(temp.Handle) != 0) error = errno;
    }
    // link never replaces an existing name, unlike rename. EEXIST therefore means another process
    // was first, and its key stays.
    if (error == 0 && link(temp.Path.c_str(), path.c_str()) != 0 && errno != EEXIST) error = errno;
    // The temporary name goes in either case; after a successful link the final name still holds
    // the same file.
    unlink(temp.Path.c_str());
    if (error != 0) Fail("Cannot write the key file", path, error);
    std::string stored;
    if (ReadKeyFile(path, stored) != TKeyFileState::Read)
        Fail("Cannot read the key file", path, GetOSError());
    return stored;
}

} // namespace vorn
