// The address book over a folder of vCard files: reading the folder, the containers and their
// contents, properties, and the distribution lists' members.

#include "platform/addr/WabObj.h"

#include "platform/os/FolderListing.h"
#include "platform/os/OsFiles.h"
#include "platform/text/Charset.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace vorn {

namespace {

// The two property names are tried in turn, and a first one with another value does not end the
// search: KIND:individual followed by X-ADDRESSBOOKSERVER-KIND:group still makes a list. Find
// gives only the first property of a name, so a second KIND line is not looked at.
bool IsGroupCard(const TVCard& card) {
    for (const char* name : {"KIND", "X-ADDRESSBOOKSERVER-KIND"}) {
        const TVCardProperty* kind = card.Find(name);
        if (kind && SameTextAscii(TrimText(kind->Value), "group")) return true;
    }
    return false;
}

// Binary mode hands the bytes to ParseVCards as they lie on disk, since line ends and character
// sets are resolved there.
std::string ReadBookFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EWabError("Could not read address book file " + path + ": " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw EWabError("Could not read address book file " + path);
    return bytes;
}

// A UID without its "urn:uuid:" prefix, for matching members to cards.
std::string UidKey(std::string_view uid) {
    std::string text = TrimText(uid);
    // The prefix is 9 characters long and matches in any case: "URN:UUID:AB-1" and "ab-1" both end
    // as the key "ab-1".
    if (text.size() >= 9 && SameTextAscii(std::string_view(text).substr(0, 9), "urn:uuid:"))
        text = text.substr(9);
    // The store's index and FindMember both go through this function, so lower-casing here makes
    // the match ignore case on both sides.
    return AsciiLowerCase(text);
}

// The first EMAIL with TYPE pref or PREF=1 is taken, and the search stops there; PREF=2 does not
// count as preferred. A card without EMAIL gives an empty text, which ReadProps takes as "no
// address".
std::string FirstAddress(const TVCard& card) {
    std::vector<const TVCardProperty*> emails = card.FindAll("EMAIL");
    const TVCardProperty* chosen = nullptr;
    for (const TVCardProperty* email : emails)
        if (email->HasType("pref") || TrimText(email->Param("PREF")) == "1") {
            chosen = email;
            break;
        }
    if (!chosen && !emails.empty()) chosen = emails.front();
    if (!chosen) return {};
    std::string address = TrimText(VCardUnescape(chosen->Value));
    if (address.size() >= 7 && SameTextAscii(std::string_view(address).substr(0, 7), "mailto:"))
        address = address.substr(7);
    return address;
}

// The last part of a folder path: the book folder is shown by its own name.
std::string BaseName(std::string path) {
    // Trailing slashes would leave an empty last part, so "/data/book//" is first cut to
    // "/data/book" and then gives "book". The size test keeps a lone "/" from being emptied.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

} // namespace

// Every card and folder of the book, read once when the book opens.
class TVCardStore {
public:
    // Reads the whole book into memory: folder entries, the cards per folder and the UID index.
    // One unreadable file raises EWabError and the book does not open. Nothing is read again
    // later, so changes on disk show only in a newly opened book.
    explicit TVCardStore(const std::string& folder) {
        if (!FolderExists(folder)) throw EWabError("Address book folder not found: " + folder);
        // The empty name stands for the book folder itself and gives it index 0, ahead of the
        // sub-folders.
        std::vector<std::string> names{""};
        for (const std::string& sub : ListFolder(folder, TFolderEntries::Folders))
            if (sub[0] != '.') names.push_back(sub);
        // Each round adds one element to Folders and one to Cards, so the same index names a
        // folder in both and in FolderIndex. Keep the two in step, even for a folder without
        // cards.
        for (size_t index = 0; index < names.size(); ++index) {
            auto folderEntry = std::make_shared<TVCardEntry>();
            folderEntry->Id = "folder:" + names[index];
            folderEntry->Type = MAPI_ABCONT;
            folderEntry->FolderIndex = static_cast<int>(index);
            std::string path = index == 0 ? folder : folder + "/" + names[index];
            std::string shown = index == 0 ? BaseName(folder) : names[index];
            folderEntry->Name = shown;
            // The shown name is stored as an FN property so that ReadProps finds a folder's
            // display name the same way as a card's.
            folderEntry->Card.Properties.push_back({"", "FN", {}, shown});
            Folders.push_back(folderEntry);
            Cards.emplace_back();
            for (const std::string& file : ListFolder(path, TFolderEntries::Files)) {
                if (!HasExtensionIgnoringCase(file, ".vcf")) continue;
                std::vector<TVCard> cards = ParseVCards(ReadBookFile(path + "/" + file));
                // The path below the book folder keeps ids of equal file names apart: the first
                // card of a.vcf in "friends" is "friends/a.vcf#0", that of the book folder's own
                // a.vcf is "a.vcf#0".
                std::string relative = index == 0 ? file : names[index] + "/" + file;
                for (size_t n = 0; n < cards.size(); ++n) {
                    auto entry = std::make_shared<TVCardEntry>();
                    entry->Id = relative + "#" + std::to_string(n);
                    // The kind must be read before the card is moved into the entry two lines
                    // below.
                    entry->Type = IsGroupCard(cards[n]) ? MAPI_DISTLIST : MAPI_MAILUSER;
                    entry->FolderIndex = static_cast<int>(index);
                    entry->Card = std::move(cards[n]);
                    std::string uid = UidKey(entry->Card.Text("UID"));
                    // Lists are indexed as well as contacts; ReadMembers sorts them out. A card
                    // without a UID cannot be named as a member.
                    if (!uid.empty()) ByUid.emplace(uid, entry); // the first card of a UID wins
                    Cards.back().push_back(entry);
                }
            }
        }
    }

    // The rows share their entries with the store, so no card is copied. WholeBook gives the cards
    // of the sub-folders too; leaving them out is the work of LoadContainer's filter.
    std::vector<std::shared_ptr<const TVCardEntry>> Contents(const TWabContainer& container) const {
        std::vector<std::shared_ptr<const TVCardEntry>> rows;
        switch (container.Kind) {
        case TWabContainer::TKind::Root:
            rows.assign(Folders.begin(), Folders.end());
            break;
        case TWabContainer::TKind::WholeBook:
            for (const auto& folder : Cards)
                rows.insert(rows.end(), folder.begin(), folder.end());
            break;
        case TWabContainer::TKind::Folder:
            // An index outside the book, such as the default -1, gives no rows and raises nothing.
            if (container.FolderIndex >= 0 && static_cast<size_t>(container.FolderIndex) < Cards.size())
                rows.assign(Cards[static_cast<size_t>(container.FolderIndex)].begin(),
                            Cards[static_cast<size_t>(container.FolderIndex)].end());
            break;
        case TWabContainer::TKind::None:
            break;
        }
        return rows;
    }

    // The card a member value names, nullptr when none; a "mailto:" member becomes a card of
    // its own.
    std::shared_ptr<const TVCardEntry> FindMember(std::string_view value) const {
        std::string text = TrimText(value);
        // At least one character must follow the prefix; a bare "mailto:" goes on to the UID
        // lookup.
        if (text.size() > 7 && SameTextAscii(std::string_view(text).substr(0, 7), "mailto:")) {
            auto entry = std::make_shared<TVCardEntry>();
            std::string address = text.substr(7);
            if (size_t query = address.find('?'); query != std::string::npos) address.resize(query);
            entry->Id = "mailto:" + address;
            entry->Card.Properties.push_back({"", "EMAIL", {}, address});
            return entry;
        }
        auto found = ByUid.find(UidKey(text));
        return found == ByUid.end() ? nullptr : found->second;
    }

private:
    std::vector<std::shared_ptr<const TVCardEntry>> Folders;
    std::vector<std::vector<std::shared_ptr<const TVCardEntry>>> Cards; // per folder
    std::map<std::string, std::shared_ptr<const TVCardEntry>> ByUid;
};

// ---- Properties -----------------------------------------------------------------------------

void TWABProps::ReadProps() {
    // Clearing first makes a repeated call replace the properties, as happens when ReadMembers
    // reads them again.
    Tags.clear();
    Values.clear();
    auto add = [this](uint32_t tag, Variant value) {
        Tags.push_back(tag);
        Values.push_back(std::move(value));
    };
    const TVCard& card = Props->Card;
    add(PR_OBJECT_TYPE, Variant(Props->Type));
    add(PR_ENTRYID, Variant(std::vector<uint8_t>(Props->Id.begin(), Props->Id.end())));
    std::string address = FirstAddress(card);
    std::string surname, givenName;
    // The first two parts of N count: "Doe;John;;;" gives surname "Doe" and given name "John".
    if (const TVCardProperty* n = card.Find("N")) {
        std::vector<std::string> parts = VCardComponents(n->Value);
        surname = TrimText(parts[0]);
        if (parts.size() > 1) givenName = TrimText(parts[1]);
    }
    std::string displayName = TrimText(card.Text("FN"));
    // The trim removes the joining blank when one of the two names is empty; when both are, the
    // address steps in.
    if (displayName.empty()) displayName = TrimText(givenName + " " + surname);
    if (displayName.empty()) displayName = address;
    add(PR_DISPLAY_NAME, Variant(displayName));
    // Empty values get no tag at all, so GetPropValue answers Null for them. The display name is
    // added even when empty.
    if (!address.empty()) add(PR_EMAIL_ADDRESS, Variant(address));
    if (!givenName.empty()) add(PR_GIVEN_NAME, Variant(givenName));
    if (!surname.empty()) add(PR_SURNAME, Variant(surname));
    // FindTag searches only the first Count tags, so Count is set once Tags and Values are
    // complete.
    Count = static_cast<int>(Tags.size());
}

int TWABProps::FindTag(uint32_t tag) const {
    for (int i = Count - 1; i >= 0; --i)
        if (Tags[static_cast<size_t>(i)] == tag) return i;
    return -1;
}

Variant TWABProps::GetPropValue(uint32_t tag) const {
    int index = FindTag(tag);
    return index < 0 ? Variant::Null() : Values[static_cast<size_t>(index)];
}

std::string TWABProps::GetPropText(uint32_t tag) const {
    Variant value = GetPropValue(tag);
    return value.IsClear() ? std::string() : value.AsString();
}

TWABFolder::TWABFolder(std::shared_ptr<const TVCardEntry> props, TWabContainer container)
    : TWABProps(std::move(props)), Container(container) {
    // The parameter was moved into the base class, so the entry has to be reached through Props
    // from here on.
    SetEntryId(Props->Id);
    ReadProps();
}

TWABContact::TWABContact(std::shared_ptr<const TVCardEntry> props) : TWABProps(std::move(props)) {
    SetEntryId(Props->Id);
    ReadProps();
}

TWABDistList::TWABDistList(TWAB& book, std::shared_ptr<const TVCardEntry> props)
    : TWABProps(std::move(props)), Book(&book) {
    SetEntryId(Props->Id);
    ReadProps();
    ReadMembers();
}

// Rebuilds the member list from the card. Contacts are matched against the view loaded at the time
// of the call, so calling it again after another folder was selected can share other objects.
void TWABDistList::ReadMembers() {
    ReadProps();
    MemberList.clear();
    // Members of both property names are joined, those of MEMBER first. A card named twice appears
    // twice.
    std::vector<const TVCardProperty*> members = Props->Card.FindAll("MEMBER");
    for (const TVCardProperty* p : Props->Card.FindAll("X-ADDRESSBOOKSERVER-MEMBER"))
        members.push_back(p);
    for (const TVCardProperty* member : members) {
        std::shared_ptr<const TVCardEntry> entry = Book->Store().FindMember(member->Value);
        if (!entry || entry->Type != MAPI_MAILUSER) continue; // nested lists are not members
        int loaded = Book->FindContact(entry->Id);
        MemberList.push_back(loaded >= 0 ? Book->SharedContact(loaded)
                                         : std::make_shared<TWABContact>(entry));
    }
}

// ---- The book -------------------------------------------------------------------------------

TWAB::TWAB(const std::string& folder) : FStore(std::make_shared<TVCardStore>(folder)) {
    // The root's rows are the folders, which must be loaded first: the scan below puts lists into
    // them and reads their containers.
    Container = {TWabContainer::TKind::Root, -1};
    LoadContainer(false, false);
    bool filter = false;
    if (Folders.size() > 1) {
        ScanningFolders = true;
        // Folder 0 is left out of the scan; otherwise its own cards would land in FolderedItems
        // and vanish from the whole book's view.
        for (int i = GetFolderCount() - 1; i >= 1; --i)
            SelectFolder(i);
        ScanningFolders = false;
        filter = true;
    }
    // The scan leaves CurrentFolder at 1, the last folder it selected.
    CurrentFolder = -1;
    Container = {TWabContainer::TKind::WholeBook, -1};
    LoadContainer(true, filter);
}

TWAB::~TWAB() {
    Folders.clear();
    FolderedItems.Clear();
    ClearItems();
}

// Replaces the loaded contacts and lists. Pointers taken earlier from GetContact or GetDistList
// end here, except for contacts that a surviving list shares.
void TWAB::SelectFolder(int index) {
    if (index == 0) {
        CurrentFolder = -1;
        LoadPab();
        return;
    }
    CurrentFolder = index;
    Container = GetFolder(index)->Container;
    LoadContainer(true, false);
}

void TWAB::LoadPab() {
    Container = {TWabContainer::TKind::WholeBook, -1};
    // The filter does no harm in a book without sub-folders: FolderedItems is empty then and every
    // card passes.
    LoadContainer(true, true);
}

int TWAB::FindContact(const TEntryId& entryId) const {
    for (int i = GetContactCount() - 1; i >= 0; --i)
        if (Contacts[static_cast<size_t>(i)]->EntryId == entryId) return i;
    return -1;
}

// Only sub-folders contribute names, as folder 0 is never scanned for lists. A list "Team" in
// "Friends" gives "Friends\Team"; equal names are not merged.
bool TWAB::GetListNames(std::vector<std::string>& names) const {
    names.clear();
    for (const auto& folder : Folders)
        for (const auto& list : folder->DistLists)
            names.push_back(folder->GetPropText(PR_DISPLAY_NAME) + "\\" + list->GetPropText(PR_DISPLAY_NAME));
    return !names.empty();
}

void TWAB::ClearItems() {
    DistLists.clear();
    Contacts.clear();
}

void TWAB::LoadContainer(bool clear, bool filter) {
    if (clear) ClearItems();
    for (const std::shared_ptr<const TVCardEntry>& row : FStore->Contents(Container)) {
        // While scanning, rows only feed FolderedItems and the folder's own lists, and the view
        // stays empty. Members of these lists are therefore made anew and not shared.
        if (ScanningFolders) {
            FolderedItems.Add(row->Id);
            if (CurrentFolder >= 0 && row->Type == MAPI_DISTLIST)
                GetFolder(CurrentFolder)->AddDistList(std::make_unique<TWABDistList>(*this, row));
            continue;
        }
        if (filter && FolderedItems.Contains(row->Id)) continue;
        if (row->Type == MAPI_ABCONT)
            Folders.push_back(std::make_unique<TWABFolder>(
                row, TWabContainer{TWabContainer::TKind::Folder, row->FolderIndex}));
        else if (row->Type == MAPI_MAILUSER)
            Contacts.push_back(std::make_shared<TWABContact>(row));
        else if (row->Type == MAPI_DISTLIST)
            DistLists.push_back(std::make_unique<TWABDistList>(*this, row));
    }
}

} // namespace vorn
