// The address book's start choice and its hand-back in the state file.

#include "addressbook/AddrBookState.h"

#include "addressbook/kdCmdLineHelper.h"
#include "platform/addr/WabUtils.h"
#include "platform/ini/IniFile.h"
#include "platform/text/Charset.h"

namespace vorn {

// Turns the command line and the state file into the start choice of book and list, and writes the
// final choice back under the same section and keys. StartBookState settles the kind and the list
// name separately: an argument wins, and the stored value fills whichever one is still missing.
// The tab conversions link the stored kind to the window's pages. Lookups go through TIniFile, and
// a read that throws counts as an empty text.
bool ParseBookArguments(const std::vector<std::string>& tokens, std::string& bookText,
                        std::string& listName) {
    bookText.clear();
    listName.clear();
    if (tokens.empty()) return false;
    static constexpr std::string_view book = "book:";
    static constexpr std::string_view grouping = "grouping:";
    for (const std::string& raw : tokens) {
        std::string token = TrimText(raw);
        if (token.starts_with(book))
            bookText = TrimText(std::string_view(token).substr(book.size()));
        else if (token.starts_with(grouping))
            listName = TrimText(std::string_view(token).substr(grouping.size()));
    }
    return !bookText.empty() || !listName.empty();
}

std::vector<std::string> CmdLineTokens(const std::string& commandLine) {
    std::vector<std::string> tokens;
    int count = CmdLineTokenCount(commandLine);
    // Counting starts at 1 because CmdLineToken answers index 0 with the program's file name, not
    // with a token of the text.
    for (int i = 1; i <= count; ++i)
        tokens.push_back(CmdLineToken(commandLine, i));
    return tokens;
}

// The two conversions are not exact inverses: bkNone shows the Vorn tab, and BookKindOfTab turns
// that tab into bkDsv.
TBookTab TabOfBookKind(TBookKind kind) {
    if (kind == bkWab) return TBookTab::Wab;
    if (kind == bkOutlook) return TBookTab::Outlook;
    return TBookTab::Vorn;
}

TBookKind BookKindOfTab(TBookTab tab) {
    switch (tab) {
    case TBookTab::Wab:
        return bkWab;
    case TBookTab::Outlook:
        return bkOutlook;
    case TBookTab::Vorn:
        break;
    }
    return bkDsv;
}

TBookState StartBookState(const std::vector<std::string>& tokens, const TIniFile& state) {
    TBookState result;
    std::string bookText, listName;
    if (ParseBookArguments(tokens, bookText, listName)) result.Kind = BookKindFromText(bookText);
    result.ListName = listName;
    auto read = [&](const char* key) {
        try {
            return state.ReadString(AddressBookSection, key, "");
        } catch (const EIniFileException&) {
            return std::string(); // an unreadable state file gives the defaults
        }
    };
    // bkNone marks a kind still open. With "grouping:Friends" as the one matching token, ListName
    // is already "Friends" and stays, while an open kind is read from the file.
    if (result.Kind == bkNone) result.Kind = BookKindFromText(read(DefaultBookKey));
    if (result.ListName.empty()) result.ListName = read(DefaultListKey);
    return result;
}

void WriteBookState(TIniFile& state, TBookKind kind, const std::string& listName) {
    state.WriteString(AddressBookSection, DefaultBookKey, BookKindToText(kind));
    state.WriteString(AddressBookSection, DefaultListKey, listName);
}

std::string VCardFolderHint(const std::string& stateIniFile, const std::string& folder) {
    const std::string where = "\"Vorn state.ini\" (" + stateIniFile + "), section [" + WabSettingSection +
                              "], key " + WabSettingKey;
    // A folder made of blanks counts as not named and gets the instructions.
    if (TrimText(folder).empty())
        return "No vCard folder is named. Name the folder of your .vcf files in " + where + ", for example " +
               WabSettingKey + "=/home/me/Contacts, and open the address book again.";
    return "The vCard folder " + folder + " named in " + where + " does not exist.";
}

} // namespace vorn
