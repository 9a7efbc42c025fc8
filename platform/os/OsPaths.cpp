// What a path names, private folders, removing and renaming by name.

#include "platform/os/OsPaths.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

TPathFacts PathFacts(const std::string& path) {
    TPathFacts facts;
    struct stat st {};
    // The facts go back with their defaults and errno still as stat left it, so a caller can tell
    // a missing name from one it could not reach.
    if (::stat(path.c_str(), &st) != 0) return facts;
    facts.Exists = true;
    facts.Regular = S_ISREG(st.st_mode);
    facts.Folder = S_ISDIR(st.st_mode);
    facts.Size = st.st_size;
    // Seconds are widened before the multiplication: 2 s and 5 ns give 2000000005.
    facts.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    facts.Inode = st.st_ino;
    return facts;
}

bool RegularFileExists(const std::string& path) {
    return PathFacts(path).Regular;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool MakeFolders(const std::string& folder) {
    if (folder.empty()) return false;
    if (PathFacts(folder).Folder) return true;
    // The folder above, found before a final "/" of this one.
    const size_t slash = folder.find_last_of('/', folder.size() >= 2 ? folder.size() - 2 : 0);
    // Parents are made first, by recursion. For "/a/b/" the search starts at index 3, past the
    // final "/", finds the one at 2 and recurses on "/a", whose only "/" is at 0 and ends the
    // recursion.
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
    // EEXIST is success when another process made the folder after the check above.
    return ::mkdir(folder.c_str(), 0700) == 0 || (errno == EEXIST && PathFacts(folder).Folder);
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& oldPath, const std::string& newPath) {
    return std::rename(oldPath.c_str(), newPath.c_str()) == 0;
}

} // namespace vorn
