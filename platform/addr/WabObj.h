#pragma once
// The address book: a folder of vCard files read as folders, contacts and distribution lists.
//
// The book folder holds .vcf files (one or more cards each) and sub-folders holding more; only
// the files directly in the book folder and directly in its sub-folders are read. Folder 0 is
// the book folder itself, folders 1 and up are its sub-folders (in case-insensitive name order,
// names beginning with "." left out). A card is a distribution list when it has KIND:group
// (version 4) or X-ADDRESSBOOKSERVER-KIND:group (the version 3 group extension); its members are
// its MEMBER (or X-ADDRESSBOOKSERVER-MEMBER) values: a UID of another card of the book
// ("urn:uuid:..." matches with or without that prefix), or "mailto:" and an address, which
// makes a member of its own. A member that is itself a list, or that names no card, is left out.
// Every other card is a contact.
//
// Properties, by tag: FN is the display name (when FN is empty: given and family name of N,
// else the first address); the first EMAIL marked preferred (TYPE=pref or PREF=1), else the
// first EMAIL, is the address; N gives the surname and given name. An entry id is the card's
// file path below the book folder, "#" and the card's position in the file; a folder's is
// "folder:" and its name.
//
// Opening the book reads every file once; the book never writes. The whole book's view (folder
// index 0, and the view right after opening) holds the contacts and lists of the book folder
// itself when there are sub-folders, every card when there are none. Each sub-folder's lists are
// collected when the book opens; selecting a sub-folder shows its contacts and lists.
// A book is used by one thread at a time.

#include "platform/Exceptions.h"
#include "platform/addr/VCard.h"
#include "platform/addr/WabFilter.h"
#include "platform/db/Variant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

// Property tags; the low 16 bits give the value type (0x1E text, 0x03 integer, 0x102 bytes).
inline constexpr uint32_t PR_OBJECT_TYPE = 0x0FFE0003;
inline constexpr uint32_t PR_ENTRYID = 0x0FFF0102;
inline constexpr uint32_t PR_DISPLAY_NAME = 0x3001001E;
inline constexpr uint32_t PR_EMAIL_ADDRESS = 0x3003001E;
inline constexpr uint32_t PR_GIVEN_NAME = 0x3A06001E;
inline constexpr uint32_t PR_SURNAME = 0x3A11001E;
// Object types of a contents table.
inline constexpr int32_t MAPI_ABCONT = 4;
inline constexpr int32_t MAPI_MAILUSER = 6;
inline constexpr int32_t MAPI_DISTLIST = 8;

// A failure of the address book (a missing book folder, a file that cannot be read).
class EWabError : public Exception {
public:
    using Exception::Exception;
};

// One card or folder of the book as read from disk.
struct TVCardEntry {
    TEntryId Id;
    int32_t Type = MAPI_MAILUSER;
    int FolderIndex = 0; // folders: the folder's own index
    std::string Name;    // folders: the folder's name
    TVCard Card;
};

class TVCardStore;
class TWAB;

// A container of the book: the root (its folders), the whole book, or one folder.
struct TWabContainer {
    enum class TKind { None, Root, WholeBook, Folder };
    TKind Kind = TKind::None;
    int FolderIndex = -1;
};

// The properties of one object.
class TWABProps {
public:
    explicit TWABProps(std::shared_ptr<const TVCardEntry> props) : Props(std::move(props)) {}
    virtual ~TWABProps() = default;

    // Reads every property of the object into Tags and Values.
    void ReadProps();
    // Index of the tag, searched from the last property down; -1 when missing.
    int FindTag(uint32_t tag) const;
    // A copy of the value, Null when the tag is missing.
    Variant GetPropValue(uint32_t tag) const;
    // The value as text; empty when missing.
    std::string GetPropText(uint32_t tag) const;
    void SetEntryId(const TEntryId& entryId) { EntryId = entryId; }

    std::shared_ptr<const TVCardEntry> Props;
    int Count = 0;
    std::vector<uint32_t> Tags;
    std::vector<Variant> Values;
    TEntryId EntryId;
};

class TWABDistList;

class TWABFolder : public TWABProps {
public:
    TWABFolder(std::shared_ptr<const TVCardEntry> props, TWabContainer container);
    TWABDistList* GetDistList(int index) const { return DistLists.at(static_cast<size_t>(index)).get(); }
    int GetDistListCount() const { return static_cast<int>(DistLists.size()); }
    void AddDistList(std::unique_ptr<TWABDistList> list) { DistLists.push_back(std::move(list)); }
    void ClearDistLists() { DistLists.clear(); }

    TWabContainer Container;
    std::vector<std::unique_ptr<TWABDistList>> DistLists;
};

class TWABContact : public TWABProps {
public:
    explicit TWABContact(std::shared_ptr<const TVCardEntry> props);
};

class TWABDistList : public TWABProps {
public:
    TWABDistList(TWAB& book, std::shared_ptr<const TVCardEntry> props);
    TWABContact* GetMember(int index) const { return MemberList.at(static_cast<size_t>(index)).get(); }
    int GetMemberCount() const { return static_cast<int>(MemberList.size()); }
    // Reads the properties again and resolves the members: a contact of the book's current view
    // with the member's entry id is shared with the book, any other member is made anew.
    // Members stay valid when the book's view changes.
    void ReadMembers();

    TWAB* Book;
    std::vector<std::shared_ptr<TWABContact>> MemberList;
};

class TWAB {
public:
    // Opens the book in the folder. Raises EWabError when the folder does not exist or a file
    // of the book cannot be read.
    explicit TWAB(const std::string& folder);
    ~TWAB();
    TWAB(const TWAB&) = delete;
    TWAB& operator=(const TWAB&) = delete;

    // 0: the whole book's view (the book folder's own items when there are sub-folders);
    // n: folder n's contacts and lists.
    void SelectFolder(int index);
    void LoadPab();
    TWABContact* GetContact(int index) const { return Contacts.at(static_cast<size_t>(index)).get(); }
    int GetContactCount() const { return static_cast<int>(Contacts.size()); }
    TWABDistList* GetDistList(int index) const { return DistLists.at(static_cast<size_t>(index)).get(); }
    int GetDistListCount() const { return static_cast<int>(DistLists.size()); }
    TWABFolder* GetFolder(int index) const { return Folders.at(static_cast<size_t>(index)).get(); }
    int GetFolderCount() const { return static_cast<int>(Folders.size()); }
    // Index of the loaded contact with that entry id, searched from the last down; -1 when none.
    int FindContact(const TEntryId& entryId) const;
    // Cleared, then "folder\list" for every list of every folder; true when it holds a name.
    bool GetListNames(std::vector<std::string>& names) const;
    // Frees the loaded lists, then the contacts.
    void ClearItems();

    // The book's own reading of files (for the lists' members).
    const TVCardStore& Store() const { return *FStore; }
    std::shared_ptr<TWABContact> SharedContact(int index) const {
        return Contacts.at(static_cast<size_t>(index));
    }

    TWabContainer Container;
    std::vector<std::shared_ptr<TWABContact>> Contacts;
    std::vector<std::unique_ptr<TWABDistList>> DistLists;
    std::vector<std::unique_ptr<TWABFolder>> Folders;
    int CurrentFolder = -1;
    TFolderedItems FolderedItems;
    bool ScanningFolders = false;

private:
    void LoadContainer(bool clear, bool filter);

    std::shared_ptr<const TVCardStore> FStore;
};

} // namespace vorn
