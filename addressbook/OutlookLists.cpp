// Searches in the fourth book, which has no automation interface on this platform.

#include "addressbook/OutlookLists.h"

namespace vorn {

bool FindDistList(TOutlook& outlook, const std::string& name, const std::string& savePath) {
    (void)name;
    (void)savePath;
    if (outlook.Subjects.empty()) return false;
    // Subjects come only from a connected book, and there are no items here to search.
    return false;
}

bool OpenContactFolder(TOutlook& outlook, const std::string& name) {
    (void)name;
    if (outlook.FolderNames.empty()) return false;
    return false; // as above: no folder can be opened
}

} // namespace vorn
