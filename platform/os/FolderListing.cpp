// Folder listings in a stable, case-insensitive order.

#include "platform/os/FolderListing.h"

#include "platform/os/OsFiles.h"
#include "platform/text/Charset.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace vorn {

// Reads a folder entry by entry, asks stat for the type of each and sorts the names that match.
// Both the listing and FolderExists follow links through stat, and neither reports an error:
// failure looks like an empty list or false.
std::vector<std::string> ListFolder(const std::string& folder, TFolderEntries kind) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // A dangling link, or an entry deleted since readdir returned it, is skipped.
        if (stat((folder + "/" + name).c_str(), &st) != 0) continue;
        if (kind == TFolderEntries::Folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string la = AsciiLowerCase(a), lb = AsciiLowerCase(b);
        // "B" and "b" are equal when lowered, so the bytes decide and "B" comes first.
        return la != lb ? la < lb : a < b;
    });
    return names;
}

bool HasExtensionIgnoringCase(const std::string& name, const std::string& extension) {
    // A name that is nothing but the extension, such as ".vcf", gives false.
    return name.size() > extension.size() &&
           SameTextAscii(std::string_view(name).substr(name.size() - extension.size()), extension);
}

bool FolderExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace vorn
