#pragma once
// What the address book program reads from its command line and keeps in the state file: which
// book (tab) and which list to show. The choice made at close is the hand-back to the mailer,
// which reads "Default Book" and "Default List" once the program has ended.

#include "common/AddrBookKeys.h"
#include "common/Records.h"

#include <string>
#include <vector>

namespace vorn {

class TIniFile;

// The tabs of the window, in their order.
enum class TBookTab { Vorn, Outlook, Wab };

// Reads "book:<kind text>" and "grouping:<list name>" among the tokens (each trimmed; the
// prefixes compared with case; the rest trimmed; a later token overrides an earlier one). The
// tokens are the whole command line, the program's name included (it matches neither prefix).
// Both outputs start empty; true when either is not empty.
bool ParseBookArguments(const std::vector<std::string>& tokens, std::string& bookText, std::string& listName);
// The tokens of a command-line text (kdCmdLineHelper).
std::vector<std::string> CmdLineTokens(const std::string& commandLine);

// The tab that shows a book kind: 3 the vCard book, 4 Outlook, every other kind the lists.
TBookTab TabOfBookKind(TBookKind kind);
// The kind the active tab stands for: 2, 3 or 4.
TBookKind BookKindOfTab(TBookTab tab);

// The state file's choice; empty texts when the file, section or key is missing.
struct TBookState {
    TBookKind Kind = bkNone;
    std::string ListName;
};

// The start choice: the argument's kind when it names one, else "Default Book"; the argument's
// list name when not empty, else "Default List". A file that cannot be read counts as empty.
TBookState StartBookState(const std::vector<std::string>& tokens, const TIniFile& state);
// Writes "Default Book" (the kind's text) and "Default List".
void WriteBookState(TIniFile& state, TBookKind kind, const std::string& listName);

// What the vCard tab says when its folder (as "Vorn state.ini" at stateIniFile names it; empty:
// none named) cannot be read: where the folder is named and how.
std::string VCardFolderHint(const std::string& stateIniFile, const std::string& folder);

} // namespace vorn
