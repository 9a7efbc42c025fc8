#pragma once
// Where the user's address book lies, the "Everyone" pseudo list, and the iterator that finds a
// list or folder by name and calls back once per member.

#include "platform/addr/WabObj.h"

#include <functional>
#include <string>

namespace vorn {

// The setting that names the address book's folder: section "Address Book", key "vCard Folder"
// of the given ini file (the programs pass their state file).
inline constexpr const char* WabSettingSection = "Address Book";
inline constexpr const char* WabSettingKey = "vCard Folder";

// The folder named by the setting, empty when the file, section or key is missing. Callers
// open a book only when that folder exists.
void GetWabFileName(const std::string& settingsIniFile, std::string& fileName);
// True when the setting names an existing folder (fileName gets it either way).
bool WabBookExists(const std::string& settingsIniFile, std::string& fileName);

// Folder index 0's name: "Everyone" when the book has fewer than two folders, else
// "Everyone in root folder".
std::string GetEveryoneListName(const TWAB& book);
// True for exactly those two texts.
bool IsEveryoneListName(const std::string& name);

class TWabIterator {
public:
    explicit TWabIterator(TWAB& book) : Book(&book) {}

    // FolderIndex -1, List none.
    void Reset();
    // A list of the book's current view whose display name equals the name (case counts), else
    // FindListByPath.
    bool FindList(const std::string& name);
    // The first "folder\list" equal to the name; sets FolderIndex and List.
    bool FindListByPath(const std::string& name);
    // An "Everyone" name gives folder 0; otherwise the first folder of that display name.
    bool FindFolder(const std::string& name);
    // When OnMember is set and the list is found: its members are read again, and OnMember is
    // called once per member with Current set to it.
    void ForEachListMember(const std::string& name);
    // When OnMember is set and the folder is found: the folder is selected and OnMember is
    // called once per contact of it.
    void ForEachFolderMember(const std::string& name);

    TWAB* Book;
    int FolderIndex = -1;
    TWABDistList* List = nullptr;
    TWABContact* Current = nullptr;
    std::function<void(TWabIterator& sender)> OnMember;
};

} // namespace vorn
