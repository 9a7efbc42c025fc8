// The book's setting, the "Everyone" name and finding lists and folders by name.

#include "platform/addr/WabUtils.h"

#include "platform/ini/IniFile.h"
#include "platform/os/FolderListing.h"
#include "platform/text/Charset.h"

namespace vorn {

void GetWabFileName(const std::string& settingsIniFile, std::string& fileName) {
    // Blanks around the path are cut; a missing setting leaves fileName empty.
    fileName = TrimText(TIniFile(settingsIniFile).ReadString(WabSettingSection, WabSettingKey, ""));
}

bool WabBookExists(const std::string& settingsIniFile, std::string& fileName) {
    GetWabFileName(settingsIniFile, fileName);
    return FolderExists(fileName);
}

std::string GetEveryoneListName(const TWAB& book) {
    // The count includes the book folder itself, so fewer than two means there are no sub-folders.
    return book.GetFolderCount() < 2 ? "Everyone" : "Everyone in root folder";
}

bool IsEveryoneListName(const std::string& name) {
    return name == "Everyone" || name == "Everyone in root folder";
}

void TWabIterator::Reset() {
    FolderIndex = -1;
    List = nullptr;
}

bool TWabIterator::FindList(const std::string& name) {
    Reset();
    // The current view goes first, so its list hides an equal "folder\list" text. A match here
    // leaves FolderIndex at -1.
    for (int i = 0; i < Book->GetDistListCount(); ++i)
        if (Book->GetDistList(i)->GetPropText(PR_DISPLAY_NAME) == name) {
            List = Book->GetDistList(i);
            return true;
        }
    return FindListByPath(name);
}

// Does not reset by itself: when nothing matches, FolderIndex and List keep their values. The
// joined text has the form GetListNames returns.
bool TWabIterator::FindListByPath(const std::string& name) {
    for (int f = 0; f < Book->GetFolderCount(); ++f) {
        TWABFolder* folder = Book->GetFolder(f);
        for (int l = 0; l < folder->GetDistListCount(); ++l)
            if (folder->GetPropText(PR_DISPLAY_NAME) + "\\" +
                    folder->GetDistList(l)->GetPropText(PR_DISPLAY_NAME) ==
                name) {
                FolderIndex = f;
                List = folder->GetDistList(l);
                return true;
            }
    }
    return false;
}

bool TWabIterator::FindFolder(const std::string& name) {
    Reset();
    // Tested before the real folders, so a sub-folder named "Everyone" cannot be reached by that
    // name.
    if (IsEveryoneListName(name)) {
        FolderIndex = 0;
        return true;
    }
    for (int f = 0; f < Book->GetFolderCount(); ++f)
        if (Book->GetFolder(f)->GetPropText(PR_DISPLAY_NAME) == name) {
            FolderIndex = f;
            return true;
        }
    return false;
}

void TWabIterator::ForEachListMember(const std::string& name) {
    if (!OnMember || !FindList(name)) return;
    // The callback must not change the book's view, because a List found in that view would be
    // freed in the middle of the loop.
    List->ReadMembers();
    for (int i = 0; i < List->GetMemberCount(); ++i) {
        Current = List->GetMember(i);
        OnMember(*this);
    }
    Current = nullptr;
}

void TWabIterator::ForEachFolderMember(const std::string& name) {
    if (!OnMember || !FindFolder(name)) return;
    // The book stays on this folder afterwards; the former selection is not restored.
    Book->SelectFolder(FolderIndex);
    for (int i = 0; i < Book->GetContactCount(); ++i) {
        Current = Book->GetContact(i);
        OnMember(*this);
    }
    // Current is meant for use inside the callback only.
    Current = nullptr;
}

} // namespace vorn
