#pragma once
// Suggestions for a recipient line of the composer, one small view per address book and line
// kind: each reads its source once when it is made (Refresh may read it again) into Items,
// which the caller copies into a drop-down list.
//
// | book        | "To:", "Cc:", "Bcc:"       | "List:"                  | "Folder:"                  |
// | 1 database  | none                       | TSuggestSorvoListView    | none                       |
// | 2 list files| TSuggestVornAuthorView     | TSuggestVornListView     | none                       |
//   (and a "File:" line of the list files: TSuggestVornFileView)
// | 3 vCard book| TSuggestWabAuthorView      | TSuggestWabListView      | TSuggestWabFolderView      |
// | 4 Outlook   | TSuggestOutlookAuthorView  | TSuggestOutlookListView  | TSuggestOutlookFolderView  |
//
// Missing folders, a missing hotlist file or an empty book give no suggestions; failures of a
// book or of the tables propagate.

#include "platform/addr/Outlook.h"
#include "platform/addr/WabObj.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

class TSuggestionsView {
public:
    virtual ~TSuggestionsView() = default;
    // Reads the source again; the base clears Items.
    virtual void Refresh() { Items.clear(); }

    std::vector<std::string> Items;
};

// The list names of the list files: "news.tsv" for a file directly in DelimitedAddressFolder,
// "clubs: members.csv" for one in a direct sub-folder; the files of the folder itself first,
// each group in case-insensitive order. Only files count: a folder named "x.csv" is no list.
class TSuggestVornListView : public TSuggestionsView {
public:
    TSuggestVornListView() { Refresh(); }
    void Refresh() override;
};

// The same list files by path (ListNameToPath under DelimitedAddressFolder), in the same order:
// what a "File:" line names.
class TSuggestVornFileView : public TSuggestionsView {
public:
    TSuggestVornFileView() { Refresh(); }
    void Refresh() override;
};

// The lines of SimpleAddressFolder + "/hotlist.txt", unchanged (blank lines left out); none
// when the file is missing. The file is read as text (UTF-8, or Windows-1252 when it is not).
class TSuggestVornAuthorView : public TSuggestionsView {
public:
    TSuggestVornAuthorView() { Refresh(); }
    void Refresh() override;
};

class TQuellModule;

// The mailing lists of the own database (the children of the "MAILING" root, in name order) with
// their folder ids in FolderIds (parallel to Items). The module is borrowed and must have its
// address tables open; its row event is put back afterwards, also when the tables fail.
class TSuggestSorvoListView : public TSuggestionsView {
public:
    explicit TSuggestSorvoListView(TQuellModule& module) : Module(&module) { Refresh(); }
    void Refresh() override;

    TQuellModule* Module;
    std::vector<int32_t> FolderIds;

private:
    void AddFolder(TQuellModule& sender);
};

// Base of the address book views: the book is borrowed (may be null: no suggestions).
class TSuggestWabView : public TSuggestionsView {
public:
    explicit TSuggestWabView(TWAB* wab) : Wab(wab) {}
    TWAB* Wab;
};

// The lists of the book's current view first (in reverse order), then "folder\list" for the
// lists of every folder.
class TSuggestWabListView : public TSuggestWabView {
public:
    explicit TSuggestWabListView(TWAB* wab) : TSuggestWabView(wab) { Refresh(); }
    void Refresh() override;
};

// The "Everyone" name for folder 0, then the folders' names.
class TSuggestWabFolderView : public TSuggestWabView {
public:
    explicit TSuggestWabFolderView(TWAB* wab) : TSuggestWabView(wab) { Refresh(); }
    void Refresh() override;
};

// Every contact of the book's current view that has an address: the display name, a blank and
// the address, or the address alone when the display name is the address.
class TSuggestWabAuthorView : public TSuggestWabView {
public:
    explicit TSuggestWabAuthorView(TWAB* wab) : TSuggestWabView(wab) { Refresh(); }
    void Refresh() override;
};

// Base of the views of the fourth book: each owns its reader (which offers nothing here).
class TSuggestOutlookView : public TSuggestionsView {
public:
    TSuggestOutlookView() : Outlook(std::make_unique<TOutlook>()) {}
    std::unique_ptr<TOutlook> Outlook;
};

class TSuggestOutlookListView : public TSuggestOutlookView {
public:
    TSuggestOutlookListView() { Refresh(); }
    void Refresh() override; // the lists' subjects
};

class TSuggestOutlookFolderView : public TSuggestOutlookView {
public:
    TSuggestOutlookFolderView() { Refresh(); }
    void Refresh() override; // the contacts folder's sub-folders
};

class TSuggestOutlookAuthorView : public TSuggestOutlookView {
public:
    TSuggestOutlookAuthorView() { Refresh(); }
    void Refresh() override; // the contacts' full names

private:
    void AddContact(TOutlook& sender);
};

} // namespace vorn
