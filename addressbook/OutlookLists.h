#pragma once
// The address book's two searches in the fourth book: a distribution list by its subject and a
// contacts sub-folder by its name. The book has no automation interface here (platform/addr/
// Outlook.h), so neither finds anything; both keep the checks they make before asking it.

#include "platform/addr/Outlook.h"

#include <string>

namespace vorn {

// False when the reader holds no list subjects; otherwise the list's members would be reported
// through OnItem (and the list saved to savePath when not empty). Without the book: false.
bool FindDistList(TOutlook& outlook, const std::string& name, const std::string& savePath);
// False when the reader holds no sub-folder names; otherwise the folder's contacts would be
// reported through OnItem. Without the book: false.
bool OpenContactFolder(TOutlook& outlook, const std::string& name);

} // namespace vorn
