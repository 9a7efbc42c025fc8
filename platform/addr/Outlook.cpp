// The fourth address book's reader, which has no automation interface to reach here.

#include "platform/addr/Outlook.h"

namespace vorn {

bool OutlookAvailable = false;

bool TOutlook::Connect() {
    LastError.clear();
    if (Connected) return true;
    LastError = "Outlook not installed?";
    return false;
}

void TOutlook::ClearLists() {
    Names.clear();
    Subjects.clear();
    Members.clear();
    FolderNames.clear();
}

void TOutlook::Load() {
    if (!Connected && !Connect()) return;
    // Never reached: there is no connection to read from.
    ClearLists();
}

void ProbeOutlook() {
    TOutlook probe;
    OutlookAvailable = probe.Connect();
}

} // namespace vorn
