#pragma once
// The file-system questions and plain by-name changes of the layers above platform/, so that only
// platform/ includes the system's headers: what a path names, folders made private level by
// level, files removed or renamed by name. On failure each call returns false with errno left as
// the failing call set it, so a caller can word its own message. (The engine's shared files with
// their sharing locks go through OsFiles.h instead.)

#include <cstdint>
#include <string>

namespace vorn {

// What stat(2) says of a path, links followed. Every field is zero or false when nothing is there
// (or the path cannot be reached).
struct TPathFacts {
    bool Exists = false;
    bool Regular = false;   // a regular file
    bool Folder = false;    // a folder
    int64_t Size = 0;       // bytes
    int64_t ModifiedNs = 0; // last write, nanoseconds since 1970 UTC
    uint64_t Inode = 0;
};
TPathFacts PathFacts(const std::string& path);

// True when the path names a regular file (links followed).
bool RegularFileExists(const std::string& path);

// True when a directory entry has this name, a link that points nowhere included (the link is
// not followed).
bool PathExists(const std::string& path);

// Makes the folder and each missing folder above it with mode 0700 (the data they hold is the
// user's). True when the path is a folder at the end, whoever made it; false for an empty path.
bool MakeFolders(const std::string& folder);

// Removes the name (never a folder). False with errno (ENOENT for a missing one).
bool RemoveFile(const std::string& path);

// Renames a file, replacing what the new name held. False with errno.
bool RenameFile(const std::string& oldPath, const std::string& newPath);

} // namespace vorn
