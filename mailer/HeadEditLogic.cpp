// The header editor's widget-free rules.

#include "mailer/HeadEditLogic.h"

#include "common/AddrBookKeys.h"
#include "common/SorvoFolder.h"
#include "platform/ini/IniFile.h"
#include "platform/text/Charset.h"

namespace vorn {

// Holds the rules behind the header editor's boxes and recipient lines, without keeping any state.
// For a line, FieldItems gives the fields, DefaultFieldIndex picks one, LineKindOfField turns its
// text into a kind, and SuggestSourceFor and ShowsBookButton decide by that kind and the book. An
// address-book pick goes from AddressBookArguments through ReadAddressBookChoice to ResolvePick,
// which writes the outcome into the caller's state.
std::vector<std::string> FieldItems(TMergeKind headerType, TBookKind bookKind) {
    std::vector<std::string> items;
    if (headerType == mkList) {
        items.push_back("List:");
        if (bookKind == bkDsv)
            items.push_back("File:");
        else if (bookKind == bkWab || bookKind == bkOutlook)
            items.push_back("Folder:");
    } else {
        items.push_back("To:");
        items.push_back("Cc:");
    }
    items.push_back("Bcc:");
    return items;
}

// The index refers to the FieldItems order. With bkDsv a newsletter's second line starts on
// "File:"; with bkSorvo the items are "List:" and "Bcc:", so it starts on "Bcc:".
int DefaultFieldIndex(TMergeKind headerType, int lineIndex, int itemCount) {
    return headerType == mkList && lineIndex == 1 && itemCount >= 2 ? 1 : 0;
}

// The match is exact, colon and case included; lkNone is never returned.
TLineKind LineKindOfField(const std::string& field) {
    if (field == "List:") return lkList;
    if (field == "File:") return lkFile;
    if (field == "Folder:") return lkFolder;
    return lkAddress;
}

TSuggestSource SuggestSourceFor(TBookKind bookKind, TLineKind lineKind) {
    switch (bookKind) {
    case bkSorvo:
        return lineKind == lkList ? TSuggestSource::SorvoList : TSuggestSource::None;
    case bkDsv:
        if (lineKind == lkAddress) return TSuggestSource::VornAuthor;
        if (lineKind == lkFile) return TSuggestSource::VornFile;
        return lineKind == lkList ? TSuggestSource::VornList : TSuggestSource::None;
    case bkWab:
        if (lineKind == lkAddress) return TSuggestSource::WabAuthor;
        if (lineKind == lkList) return TSuggestSource::WabList;
        return lineKind == lkFolder ? TSuggestSource::WabFolder : TSuggestSource::None;
    case bkOutlook:
        if (lineKind == lkAddress) return TSuggestSource::OutlookAuthor;
        if (lineKind == lkList) return TSuggestSource::OutlookList;
        return lineKind == lkFolder ? TSuggestSource::OutlookFolder : TSuggestSource::None;
    default:
        return TSuggestSource::None;
    }
}

bool ShowsBookButton(TBookKind bookKind, TLineKind lineKind) {
    if (bookKind == bkWab) return true;
    return bookKind == bkDsv && (lineKind == lkList || lineKind == lkFile);
}

TMergeKind HeaderTypeOfFilterIndex(int index) {
    switch (index) {
    case 0:
        return mkList;
    case 1:
        return mkContact;
    case 2:
        return mkAdhocList;
    default:
        return mkNone;
    }
}

int FilterIndexOfHeaderType(TMergeKind headerType) {
    switch (headerType) {
    case mkList:
        return 0;
    case mkContact:
        return 1;
    case mkAdhocList:
        return 2;
    default:
        return -1;
    }
}

TContentParts ContentPartsOfIndex(int index) {
    // Index 2 meets both conditions. The mapping is not reversible for an unselected box: -1 gives
    // no part, which ContentIndexOfParts turns into 1.
    return {.Text = index == 1 || index == 2, .Html = index == 0 || index == 2};
}

int ContentIndexOfParts(TContentParts parts) {
    if (parts.Text && parts.Html) return 2;
    return parts.Html ? 0 : 1;
}

std::string StylePathOfItem(const std::string& item) {
    const std::string lower = AsciiLowerCase(item);
    // The length test must come first: for "a.c" the unsigned 3 - 4 would wrap around and compare
    // would throw out_of_range.
    const bool css = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".css") == 0;
    return (css ? StyleSheetsFolder : PageTemplatesFolder) + "/" + item;
}

std::string JoinValues(const std::vector<std::string>& values, int mode) {
    const char* separator = mode == 1 ? ", " : "\r\n";
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        // The separator goes before each value but the first, so none trails and an empty list
        // gives an empty text.
        if (i > 0) text += separator;
        text += values[i];
    }
    return text;
}

std::vector<std::string> AddressBookArguments(TBookKind bookKind, const std::string& valueText) {
    std::vector<std::string> arguments{"book:" + BookKindToText(bookKind)};
    if (!TrimText(valueText).empty()) arguments.push_back("grouping:" + valueText);
    return arguments;
}

TAddressBookChoice ReadAddressBookChoice(const std::string& stateIniFile) {
    TIniFile state(stateIniFile);
    TAddressBookChoice choice;
    choice.Kind = BookKindFromText(state.ReadString(AddressBookSection, DefaultBookKey, ""));
    choice.ListName = state.ReadString(AddressBookSection, DefaultListKey, "");
    return choice;
}

void ResolvePick(TVornbookState& state, TBookKind lineBook, const std::string& valueText,
                 const TAddressBookChoice& choice) {
    const TBookKind kind = choice.Kind == bkNone ? lineBook : choice.Kind;
    // BookChanged is only set here, never reset, and ListChanged is left alone when the book
    // differs, so a reused state needs Clear first. A bkDsv line with value "News" and a choice of
    // bkNone and "News" changes neither flag.
    if (kind == lineBook)
        state.ListChanged = choice.ListName != valueText;
    else
        state.BookChanged = true;
    state.BookKind = kind;
    state.ListName = choice.ListName;
}

} // namespace vorn
