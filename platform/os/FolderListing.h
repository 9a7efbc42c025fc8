#pragma once
// The entries of one folder, for the views and readers that offer or read what a folder holds.
// Sorted without regard to case (ties by bytes) so that every run and every file system give
// the same order; "." and ".." never appear.

#include <string>
#include <vector>

namespace vorn {

enum class TFolderEntries { Files, Folders };

// Names (no path) of the regular files or of the sub-folders directly in the folder; a link is
// followed. A missing or unreadable folder gives none.
std::vector<std::string> ListFolder(const std::string& folder, TFolderEntries kind);

// True when the name ends in the extension (".vcf"), case ignored.
bool HasExtensionIgnoringCase(const std::string& name, const std::string& extension);

// True when the path names an existing folder.
bool FolderExists(const std::string& path);

} // namespace vorn
