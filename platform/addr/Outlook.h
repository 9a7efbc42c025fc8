#pragma once
// The fourth address book's reader. Its automation interface does not exist on this platform:
// Connect always fails with "Outlook not installed?", so Load reads nothing and
// OutlookAvailable stays false; the programs then do not offer that book. The class keeps the
// reader's shape so that its users need no special case.

#include <functional>
#include <string>
#include <vector>

namespace vorn {

class TOutlook {
public:
    TOutlook() = default;
    ~TOutlook() { ClearLists(); }
    TOutlook(const TOutlook&) = delete;
    TOutlook& operator=(const TOutlook&) = delete;

    // True when connected; otherwise LastError tells why ("Outlook not installed?").
    bool Connect();
    void ClearLists();
    // When connected (or Connect succeeds): the lists are cleared and filled again. When the
    // connection fails nothing is read and the lists keep their content.
    void Load();

    bool Connected = false;
    std::string LastError;
    std::string EmailAddress, FirstName, LastName, FullName; // the item of a running OnItem
    std::vector<std::string> Names, Subjects, Members, FolderNames;
    bool ReadAddresses = false;
    std::function<void(TOutlook& sender)> OnItem;
};

// The start-up probe's result: whether the book can be offered. Set by ProbeOutlook.
extern bool OutlookAvailable;
// Creates a reader, sets OutlookAvailable from its Connect and frees it. Each program calls it
// once at start.
void ProbeOutlook();

} // namespace vorn
