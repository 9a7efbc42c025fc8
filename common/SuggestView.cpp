// The recipient suggestions of the list files, the hotlist, the vCard book and the fourth book.

#include "common/SuggestView.h"

#include "common/QuellMod.h"
#include "common/QuellModColumns.h"
#include "common/SorvoFolder.h"
#include "platform/addr/WabUtils.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Charset.h"

#include <fstream>
#include <iterator>

namespace vorn {

// Fills Items of each view from its own source: list files, a hotlist, database rows, the vCard
// book or Outlook. Each Refresh first runs the base version, which empties Items, so a second read
// replaces the first. The mailing list and Outlook contact views receive their rows through a
// callback set before the walk starts; the others loop over their source or copy a finished list.
// The concrete views call Refresh in their constructors, so a borrowed source must be usable by
// then.
void TSuggestVornListView::Refresh() {
    TSuggestionsView::Refresh();
    Items = FindListNames(DelimitedAddressFolder);
}

void TSuggestVornFileView::Refresh() {
    TSuggestionsView::Refresh();
    for (const std::string& name : FindListNames(DelimitedAddressFolder)) {
        std::string path;
        ListNameToPath(DelimitedAddressFolder, name, path);
        Items.push_back(std::move(path));
    }
}

void TSuggestVornAuthorView::Refresh() {
    TSuggestionsView::Refresh();
    // Binary mode hands the bytes to the charset conversion without any line-end translation.
    std::ifstream in(SimpleAddressFolder + "/hotlist.txt", std::ios::binary);
    if (!in) return;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    TextToList(TextFileBytesToUtf8(bytes), lines, true);
    // Trimming only decides whether the line is blank; the line itself is moved into Items with
    // its outer blanks.
    for (std::string& line : lines)
        if (!TrimText(line).empty()) Items.push_back(std::move(line));
}

void TSuggestSorvoListView::Refresh() {
    TSuggestionsView::Refresh();
    FolderIds.clear();
    // The module's own row event comes back however the walk ends.
    const TScopeExit restore(
        [module = Module, saved = Module->OnRow]() mutable { module->OnRow = std::move(saved); });
    // The handler captures this view and is meant for this walk only; the guard above, created
    // first, puts the saved one back even when the walk throws.
    Module->OnRow = [this](TQuellModule& sender) { AddFolder(sender); };
    Module->ForEachMailingList(0);
}

// Name and id are added in the same call, which keeps Items and FolderIds parallel.
void TSuggestSorvoListView::AddFolder(TQuellModule& sender) {
    Items.push_back(sender.FolderTable.FieldByName(cols::quell::Name).AsString());
    FolderIds.push_back(sender.FolderTable.FieldByName(cols::quell::Id).AsInteger());
}

void TSuggestWabListView::Refresh() {
    TSuggestionsView::Refresh();
    if (!Wab) return;
    Wab->GetListNames(Items);
    // Inserting at the front reverses the order: lists 0, 1 and 2 end up as 2, 1, 0, ahead of what
    // GetListNames gave.
    for (int i = 0; i < Wab->GetDistListCount(); ++i)
        Items.insert(Items.begin(), Wab->GetDistList(i)->GetPropText(PR_DISPLAY_NAME));
}

void TSuggestWabFolderView::Refresh() {
    TSuggestionsView::Refresh();
    if (!Wab) return;
    // Folder 0 takes its name from GetEveryoneListName instead of its own display name property.
    for (int i = 0; i < Wab->GetFolderCount(); ++i)
        Items.push_back(i == 0 ? GetEveryoneListName(*Wab) : Wab->GetFolder(i)->GetPropText(PR_DISPLAY_NAME));
}

void TSuggestWabAuthorView::Refresh() {
    TSuggestionsView::Refresh();
    if (!Wab) return;
    for (int i = 0; i < Wab->GetContactCount(); ++i) {
        const TWABContact* contact = Wab->GetContact(i);
        std::string address = TrimText(contact->GetPropText(PR_EMAIL_ADDRESS));
        // A contact whose address is empty or only blanks is left out, so Items can be shorter
        // than the contact count and its indexes are not contact indexes.
        if (address.empty()) continue;
        std::string name = contact->GetPropText(PR_DISPLAY_NAME);
        Items.push_back(name == address ? address : name + " " + address);
    }
}

void TSuggestOutlookListView::Refresh() {
    TSuggestionsView::Refresh();
    Outlook->Load();
    Items = Outlook->Subjects;
}

void TSuggestOutlookFolderView::Refresh() {
    TSuggestionsView::Refresh();
    Outlook->Load();
    Items = Outlook->FolderNames;
}

void TSuggestOutlookAuthorView::Refresh() {
    TSuggestionsView::Refresh();
    // Items is filled only by this handler, so it must be set before Load.
    Outlook->OnItem = [this](TOutlook& sender) { AddContact(sender); };
    Outlook->Load();
}

void TSuggestOutlookAuthorView::AddContact(TOutlook& sender) {
    // Without an address the full name stands alone, with no trailing blank.
    Items.push_back(sender.EmailAddress.empty() ? sender.FullName
                                                : sender.FullName + " " + sender.EmailAddress);
}

} // namespace vorn
