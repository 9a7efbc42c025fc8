#pragma once
// The header editor's rules that need no widgets: which fields a recipient line offers for a
// header type and book kind, which one a line starts with, which suggestions and "..." button a
// line gets, the mapping of the filter, book and content-type boxes, the style path, and the
// address-book pick: the program's arguments and the choice it hands back in the state file.

#include "common/Records.h"

#include <string>
#include <vector>

namespace vorn {

// Kind of a recipient line, from its field text.
using TLineKind = uint8_t;
inline constexpr TLineKind lkNone = 0;
inline constexpr TLineKind lkAddress = 1; // "To:", "Cc:", "Bcc:"
inline constexpr TLineKind lkList = 2;    // "List:"
inline constexpr TLineKind lkFile = 3;    // "File:"
inline constexpr TLineKind lkFolder = 4;  // "Folder:"

// Newsletter (2): "List:", then "File:" for book kind 2 or "Folder:" for 3 and 4; any other
// header type "To:", "Cc:"; then "Bcc:" always.
std::vector<std::string> FieldItems(TMergeKind headerType, TBookKind bookKind);
// Index of a line's first field: 1 for a newsletter's second line (index 1) when there are at
// least two items, else 0.
int DefaultFieldIndex(TMergeKind headerType, int lineIndex, int itemCount);
// "List:" 2, "File:" 3, "Folder:" 4, any other text 1.
TLineKind LineKindOfField(const std::string& field);

// Where a line's value suggestions come from (see common/SuggestView.h).
enum class TSuggestSource {
    None,
    SorvoList,
    VornAuthor,
    VornList,
    VornFile, // the paths of the list files: a "File:" line names its file by path
    WabAuthor,
    WabList,
    WabFolder,
    OutlookAuthor,
    OutlookList,
    OutlookFolder
};
TSuggestSource SuggestSourceFor(TBookKind bookKind, TLineKind lineKind);
// The "..." of a line: any line of book 3, a "List:" or "File:" line of book 2; hidden for the
// other books and for the address lines of book 2 (the program offers no pick of an address).
bool ShowsBookButton(TBookKind bookKind, TLineKind lineKind);

// Filter box: item 0 newsletter (2), 1 regular e-mail (3), 2 type 4; -1 none (0).
TMergeKind HeaderTypeOfFilterIndex(int index);
int FilterIndexOfHeaderType(TMergeKind headerType);
// Content-type box (also the profiles' markup box): 0 "HTML only", 1 "Plain Text only", 2 "HTML
// plus Plain Text"; no part gives 1; an index outside 0-2 gives no part.
TContentParts ContentPartsOfIndex(int index);
inline constexpr const char* ContentTypeItems[] = {"HTML only", "Plain Text only", "HTML plus Plain Text"};
int ContentIndexOfParts(TContentParts parts);
// A style item's file: StyleSheetsFolder/<item> for ".css" (any case), else
// PageTemplatesFolder/<item> ("(none)" included).
std::string StylePathOfItem(const std::string& item);
// The values joined with ", " in mode 1, with CR LF in any other mode.
std::string JoinValues(const std::vector<std::string>& values, int mode);

// The address book program's arguments: "book:<kind text>", and "grouping:<value>" (the value
// untrimmed) when the value is not blank. Each is one argument; nothing is quoted.
std::vector<std::string> AddressBookArguments(TBookKind bookKind, const std::string& valueText);

// What the program handed back: section "Vorn Address Book" of the state file, "Default Book"
// through BookKindFromText and "Default List" unchanged (0 and "" when missing).
struct TAddressBookChoice {
    TBookKind Kind = bkNone;
    std::string ListName;
};
TAddressBookChoice ReadAddressBookChoice(const std::string& stateIniFile);

// The outcome of a pick.
struct TVornbookState {
    bool BookChanged = false;
    bool ListChanged = false;
    TBookKind BookKind = bkNone;
    std::string ListName;

    void Clear() { *this = TVornbookState{}; }
};
// A choice of kind 0 counts as the line's book. The same book: the list changed when the name
// differs from the line's value text; another book: the book changed. Kind and name stored.
void ResolvePick(TVornbookState& state, TBookKind lineBook, const std::string& valueText,
                 const TAddressBookChoice& choice);

} // namespace vorn
