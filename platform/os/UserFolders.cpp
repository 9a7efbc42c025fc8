// The user's documents and configuration folders as the desktop gives them.

#include "platform/os/UserFolders.h"

#include "platform/Exceptions.h"
#include "platform/os/OsError.h"

#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vorn {

namespace {

// Finds the user's home, configuration and documents folders and the program's own path from
// environment variables, the user database, user-dirs.dirs and /proc/self/exe. The documents
// lookup builds on the configuration lookup, and both build on the home lookup. Nothing is cached,
// so each call sees the current environment and files. EnvText gives an unset variable as empty
// text, so callers treat unset and empty alike.
std::string EnvText(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string StripTrailingSlashes(std::string path) {
    // Stopping at one character keeps the root folder: "/home/ann//" becomes "/home/ann", but "/"
    // stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A file that cannot be opened reads as empty text, and a read error keeps what came before it.
std::string ReadSmallFile(const std::string& path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        // The shift binds first, so reading stops once the text has passed 1048576 bytes; the last
        // block read is kept.
        if (text.size() > 1 << 20) break;
    }
    close(fd);
    return text;
}

// XDG_DOCUMENTS_DIR="..." from a user-dirs.dirs text; empty when absent or unusable.
std::string DocumentsFromUserDirs(const std::string& text, const std::string& home) {
    std::string result;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#') continue;
        line = line.substr(b);
        const std::string key = "XDG_DOCUMENTS_DIR=";
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        // Trailing blanks and a carriage return must go first, or the closing quote would not be
        // the last character.
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        std::string unescaped;
        for (size_t i = 0; i < value.size(); ++i) {
            // A backslash is dropped and the character after it kept as it is; a lone one at the
            // end stays.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped += value[i];
        }
        // The test of the sixth character keeps "$HOMEWORK/x" from matching. With home
        // "/home/ann", "$HOME/Docs" becomes "/home/ann/Docs".
        if (unescaped.compare(0, 5, "$HOME") == 0 && (unescaped.size() == 5 || unescaped[5] == '/')) {
            if (home.empty()) continue;
            unescaped = home + unescaped.substr(5);
        }
        if (!unescaped.empty() && unescaped.front() == '/') result = unescaped; // last one wins
    }
    return result;
}

} // namespace

std::string GetHomeFolder() {
    std::string home = EnvText("HOME");
    if (!home.empty()) return StripTrailingSlashes(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    // A user without an entry gives success with found left null. pw_dir points into buf, so it is
    // copied to a string before returning.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return StripTrailingSlashes(found->pw_dir);
    return std::string();
}

std::string GetConfigFolder() {
    std::string config = EnvText("XDG_CONFIG_HOME");
    if (!config.empty() && config.front() == '/') return StripTrailingSlashes(config);
    std::string home = GetHomeFolder();
    if (home.empty()) return {};
    // A root home counts as empty here, giving "/.config" and not "//.config".
    return (home == "/" ? std::string() : home) + "/.config";
}

std::string GetMyDocumentsFolder() {
    std::string env = EnvText("XDG_DOCUMENTS_DIR");
    if (!env.empty() && env.front() == '/') return StripTrailingSlashes(env);
    std::string home = GetHomeFolder();
    std::string config = GetConfigFolder();
    if (!config.empty()) {
        std::string docs = DocumentsFromUserDirs(ReadSmallFile(config + "/user-dirs.dirs"), home);
        if (!docs.empty()) return StripTrailingSlashes(docs);
    }
    // Checked this late because the two sources above can give an absolute path without a home
    // folder.
    if (home.empty()) throw Exception("Could not determine My Documents path");
    return (home == "/" ? std::string() : home) + "/Documents";
}

std::string GetProgramFile() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n <= 0) {
            CaptureOSError();
            return {};
        }
        // readlink reports no truncation, so a completely filled buffer may hold a cut path and is
        // retried at double the size.
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string GetProgramFolder() {
    const std::string path = GetProgramFile();
    if (path.empty()) throw Exception("Could not determine the program folder");
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1);
}

} // namespace vorn
