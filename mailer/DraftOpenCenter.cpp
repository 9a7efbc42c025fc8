// The out-box browser's logic: listing, deleting, and the run of the dialog.

#include "mailer/DraftOpenCenter.h"

#include "common/Records.h"
#include "common/SorvoFolder.h"
#include "mailer/DraftFileMod.h"
#include "mailer/SmtpErrorsView.h"
#include "platform/os/FolderListing.h"
#include "platform/os/OsPaths.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Charset.h"

namespace vorn {

namespace {

// Feeds the out-box dialog and carries out what is chosen in it. TBrowseOut::Run binds the
// dialog's callbacks to itself, opens the session tables, adds the four folder nodes and, after a
// confirmed Execute, takes over the selected file and session. The callbacks work on the same
// Module, so they depend on the tables that Run keeps open. ListFolderDrafts and
// DeleteDraftWithSession get session lookup and deletion as functions and so need no TBrowseOut.
std::string ListText(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items)
        out += i + "\r\n";
    return out;
}

std::string RecipientsText(const TDraftFile& draft) {
    std::string text;
    if (MergeKindFromText(draft.Config.Filter) == mkList)
        text = ListText(draft.XHeader.Distribution) + " " + ListText(draft.XHeader.Files) + " " +
               ListText(draft.XHeader.Folders);
    else
        text = ListText(draft.To);
    // Each item ends with a line break, so trimming comes before the replacement; otherwise the
    // last break would become a trailing comma. To lines a and b give "a\r\nb\r\n", then "a\r\nb",
    // then "a, b".
    text = TrimText(text);
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
        text.replace(at, 2, ", ");
    return text;
}

} // namespace

std::vector<TDraftItem> ListFolderDrafts(const std::string& folder, const TSessionLookup& lookup) {
    std::vector<TDraftItem> items;
    TDraftFile draft;
    for (const std::string& name : ListFolder(folder, TFolderEntries::Files)) {
        // Only header parts pass, so a set made of several part files still gives one row.
        if (!HasExtensionIgnoringCase(name, DraftPartExtension(dpHeader))) continue;
        const std::string path = folder + "/" + name;
        draft.SetFileName(path);
        try {
            if (!draft.Read()) continue;
        } catch (const EDraftFileError&) {
            continue; // one unreadable set must not hide the others
        }
        TDraftItem item;
        item.Subject = draft.Subject;
        item.To = RecipientsText(draft);
        item.Merge = draft.Config.Filter;
        try {
            item.Dated = ParseDatedFileName(path, item.Date, item.Counter);
        } catch (const EConvertError&) {
            item.Dated = false;
        }
        // Clears whatever the parse left in the two fields, so an undated row carries zeros after
        // a false result and after an exception alike.
        if (!item.Dated) {
            item.Date = 0;
            item.Counter = 0;
        }
        item.Path = path;
        item.SessionId = lookup ? lookup(path) : 0;
        items.push_back(std::move(item));
    }
    return items;
}

bool DeleteDraftWithSession(const std::string& path, int32_t sessionId,
                            const TDraftOpenCallbacks& callbacks) {
    // Checked before the session is touched, so a missing header part leaves the session in place.
    // The callback is required even when the id is 0 and no session will be deleted.
    if (!callbacks.DeleteSession || !PathFacts(path).Exists) return false;
    if (sessionId > 0 && !callbacks.DeleteSession(sessionId)) return false;
    TDraftFile draft;
    draft.SetFileName(path);
    const bool deleted = draft.DeleteParts();
    if (callbacks.DraftDeleted) callbacks.DraftDeleted(path, sessionId);
    return deleted;
}

bool TBrowseOut::Run(IDraftOpenDialog& dialog) {
    // A cancelled run must not leave the choice of an earlier run behind.
    ChosenFile.clear();
    ChosenSession = 0;
    dialog.Scale(SizeFactor);
    TDraftOpenCallbacks callbacks;
    callbacks.LookupSession = [this](const std::string& path) { return LookupSession(path); };
    callbacks.ReportFor = [this](int32_t id) { return ReportFor(id); };
    callbacks.DeleteSession = [this](int32_t id) { return DeleteSession(id); };
    callbacks.DraftDeleted = [this](const std::string& path, int32_t id) { DraftDeleted(path, id); };
    dialog.SetCallbacks(callbacks);
    // The tables open before the first AddFolder because nodes with WithLookup lead to
    // LookupSession, which reads Module. The closing guard is set up only after this call has
    // succeeded.
    Module.OpenTables(TablesFolder);
    // The session tables close when the run ends, whichever way.
    const TScopeExit close([this] { Module.CloseTables(); });
    dialog.AddFolder(
        {.Title = "Drafts", .Folder = DraftsFolder, .Kind = TDraftFolderKind::Drafts, .EmptyFirst = true});
    dialog.AddFolder({.Title = "Interrupted (Try Again)",
                      .Folder = InterruptedFolder,
                      .Kind = TDraftFolderKind::Interrupted,
                      .WithLookup = true});
    dialog.AddFolder({.Title = "In Progress",
                      .Folder = SendingFolder,
                      .Kind = TDraftFolderKind::Sending,
                      .WithLookup = true});
    dialog.AddFolder(
        {.Title = "Sent", .Folder = SentFolder, .Kind = TDraftFolderKind::Sent, .WithLookup = true});
    // The tabs stand in the order of the folder kinds.
    if (StartTab != TDraftFolderKind::None) dialog.SelectTab(static_cast<int>(StartTab) - 1);
    // On cancel the two chosen fields stay as cleared above.
    if (!dialog.Execute()) return false;
    ChosenFile = dialog.SelectedFile();
    ChosenSession = dialog.SelectedSession();
    return true;
}

int32_t TBrowseOut::LookupSession(const std::string& path) {
    int32_t id = 0;
    try {
        if (!Module.FindSessionByDraft(path, id)) return 0;
    } catch (const EConvertError&) {
        return 0; // a name that only looks dated belongs to no session
    }
    return id;
}

std::string TBrowseOut::ReportFor(int32_t sessionId) {
    TSmtpErrorsPage page;
    page.Init(Module);
    return page.Build(sessionId);
}

bool TBrowseOut::DeleteSession(int32_t sessionId) {
    return Module.DeleteSession(sessionId);
}

void TBrowseOut::DraftDeleted(const std::string& path, int32_t sessionId) {
    if (OnDraftDeleted) OnDraftDeleted(path, sessionId);
    // Counts without a listener too. DeleteDraftWithSession fires this callback even when parts
    // remain, so the number can exceed that of the sets fully removed.
    ++DeletedCount;
}

} // namespace vorn
