// The draft controller: loading, saving and moving the open draft set.

#include "mailer/DraftIO.h"

#include "common/SorvoFolder.h"
#include "mailer/SendRoad.h"
#include "platform/os/OsFiles.h"
#include "platform/os/OsPaths.h"
#include "platform/os/ScopeGuards.h"
#include "platform/os/TempFiles.h"

#include <cerrno>

namespace vorn {

namespace {

// Removes a claimed, still empty header part when the save into it failed.
void DropEmptyClaim(const std::string& path) {
    // An empty path means that nothing was claimed.
    if (path.empty()) return;
    const TPathFacts facts = PathFacts(path);
    // A header part with content means the save has already put it in place, so it has to stay.
    if (facts.Exists && facts.Size == 0) RemoveFile(path);
}

} // namespace

bool ClaimDatedDraftName(const std::string& folder, std::string& fileName) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (!MakeDatedFileName(folder, DraftPartExtension(dpHeader), true, fileName)) return false;
        int fd = CreateExclusiveFile(fileName);
        if (fd >= 0) {
            // The handle is not needed any longer; the existence of the file is what holds the
            // name.
            CloseOSFile(fd);
            return true;
        }
        if (errno != EEXIST) break; // taken meanwhile by another composer: try the next number
    }
    // Keeps the caller from using a name that was not claimed.
    fileName.clear();
    return false;
}

// Has to come before Load or a save, which use both frames without checking them; only Clear copes
// with unbound ones.
void TDraftIO::BindFrames(IHeadEditFrame& head, ITextEditFrame& text) {
    FHead = &head;
    FText = &text;
    Clear();
}

void TDraftIO::Clear() {
    FSessionId = 0;
    if (FHead) FHead->Clear();
    if (FText) FText->Clear();
    FFileName.clear();
    FFolderKind = TDraftFolderKind::None;
}

void TDraftIO::Load(const std::string& pathIn, int32_t sessionId) {
    const std::string path = pathIn; // may be our own file name, which Clear empties
    Clear();
    // Session and kind are set after Clear, which resets both.
    FSessionId = sessionId;
    FFolderKind = GetDraftFolderKind(path);
    TDraftFile draft;
    draft.SetFileName(path);
    draft.Read();
    FHead->SetKinds(MergeKindFromText(draft.Config.Filter), BookKindFromText(draft.Config.Book));
    FHead->SelectAccount(draft.Config.Account);
    FHead->SelectProfile(draft.Config.Style);
    std::string textBody, htmlBody;
    // The results can be ignored, since ReadBody leaves the text empty when the part is missing.
    draft.ReadBody(dpText, textBody);
    draft.ReadBody(dpHtml, htmlBody);
    // A draft saved asking for neither body (the content box was blank) shows the body it holds.
    const TContentParts wanted{.Text = draft.Config.TextFormat, .Html = draft.Config.HtmlFormat};
    FHead->SetContent(
        {.Parts = PartsOfDraft(wanted, textBody, htmlBody), .StylingFile = draft.Config.StylingFile});
    FHead->SetRecipients("To:", draft.To);
    FHead->SetRecipients("Cc:", draft.Cc);
    FHead->SetRecipients("List:", draft.XHeader.Distribution);
    FHead->SetRecipients("File:", draft.XHeader.Files);
    FHead->SetRecipients("Folder:", draft.XHeader.Folders);
    FHead->SetRecipients("Bcc:", draft.Bcc);
    FHead->SetSubject(draft.Subject);
    FText->SetText(textBody);
    FText->SetHtml(htmlBody);
    FHead->SetAttachments(draft.Attachments);
    // Set last: when Read throws, the controller has no open file, and a later Save makes a new
    // name instead of writing over the set that could not be loaded.
    FFileName = path;
}

void TDraftIO::SaveAs(const std::string& path) {
    TDraftFile draft;
    draft.SetFileName(path);
    draft.OnPartHalfWritten = OnPartHalfWritten;
    // A set removed behind our back is simply written anew rather than failing the save.
    if (path == FFileName && PathFacts(path).Exists) draft.Read();

    const THeadKinds kinds = FHead->GetKinds();
    const TMergeKind headerType = kinds.HeaderType;
    TDraftConfig config;
    config.Filter = MergeKindToText(headerType);
    config.Book = BookKindToText(kinds.BookKind);
    FHead->GetAccountTitle(config.Account);
    FHead->GetProfileTitle(config.Style);
    THeadContent content = FHead->GetContent();
    config.TextFormat = content.Parts.Text;
    config.HtmlFormat = content.Parts.Html;
    config.StylingFile = std::move(content.StylingFile);

    // From here the parts go only to temporary files. An exception before CommitWrite destroys
    // draft together with its batch, and the set on disk stays as it was.
    draft.BeginWrite();
    draft.WriteConfig(config);
    // Only the lists of the current header type come from the frame; the other type's keep what
    // Read gave them, or stay empty for a new set.
    if (headerType == mkList) {
        FHead->GetRecipients("List:", draft.XHeader.Distribution);
        FHead->GetRecipients("File:", draft.XHeader.Files);
        FHead->GetRecipients("Folder:", draft.XHeader.Folders);
    } else {
        FHead->GetRecipients("To:", draft.To);
        FHead->GetRecipients("Cc:", draft.Cc);
    }
    FHead->GetRecipients("Bcc:", draft.Bcc);
    draft.Subject = FHead->GetSubject();
    draft.WriteHeader();
    // An empty body removes its part, so text deleted in the editor does not return at the next
    // Load.
    draft.WriteBody(dpText, FText->GetText());
    draft.WriteBody(dpHtml, FText->GetHtml());
    FHead->GetAttachments(draft.Attachments);
    draft.WriteAttachments();
    draft.CommitWrite();
    // Reached only after the commit, so a failed save still leaves the previous file name.
    FFileName = path;
}

void TDraftIO::Save() {
    std::string name = FFileName;
    // Filled only when the name is made here, so the guard below cannot remove the header part of
    // a set that was already open.
    std::string claimed;
    if (name.empty()) {
        if (!ClaimDatedDraftName(DraftsFolder, name)) throw Exception("Could not save file to drafts folder");
        claimed = name;
    }
    // Set up before the event, so the claim is also dropped when the handler throws.
    const TScopeFail dropClaim([&claimed] { DropEmptyClaim(claimed); });
    if (!claimed.empty()) FireDraftChanged();
    SaveAs(name);
}

void TDraftIO::DeleteParts(const std::string& path) {
    if (!PathFacts(path).Exists) return;
    TDraftFile draft;
    draft.SetFileName(path);
    draft.DeleteParts();
}

void TDraftIO::MoveTo(const std::string& oldPath, const std::string& newPath, TDraftFolderKind folderKind) {
    const std::string old = oldPath; // may be our own file name, which SaveAs changes
    // Saved before the old set is deleted, so a failure here loses nothing. newPath must differ
    // from the old path, or the set just written would be deleted.
    SaveAs(newPath);
    if (!old.empty()) DeleteParts(old);
    FFolderKind = folderKind;
    FireDraftChanged();
}

void TDraftIO::MoveToFolder(const std::string& folder, TDraftFolderKind folderKind, const char* failure) {
    std::string name;
    if (!ClaimDatedDraftName(folder, name)) throw Exception(failure);
    // Does nothing once the save is through, because the header part then has content, even if a
    // later step of MoveTo throws.
    const TScopeFail dropClaim([&name] { DropEmptyClaim(name); });
    // Passes the member itself, which is why MoveTo takes a copy. For a draft never saved it is
    // empty and no old set is deleted.
    MoveTo(FFileName, name, folderKind);
}

void TDraftIO::MoveToSending() {
    MoveToFolder(SendingFolder, TDraftFolderKind::Sending, "Could not save file to sending folder");
}

void TDraftIO::MoveInterruptedToSending() {
    MoveToFolder(SendingFolder, TDraftFolderKind::Sending, "Could not save file to sending folder");
}

void TDraftIO::MoveToInterrupted() {
    MoveToFolder(InterruptedFolder, TDraftFolderKind::Interrupted,
                 "Could not save file to interrupted folder");
}

void TDraftIO::MoveToSent() {
    MoveToFolder(SentFolder, TDraftFolderKind::Sent, "Could not save file to sent folder");
}

void TDraftIO::OpenForeign(const std::string& path) {
    if (!PathFacts(path).Exists) return;
    TDraftFile draft;
    draft.SetFileName(path);
    std::string name;
    // The copy of the header part is itself the exclusive claim of the new name.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (!MakeDatedFileName(DraftsFolder, DraftPartExtension(dpHeader), true, name))
            throw Exception("Could not access the drafts folder");
        // A failed copy with the name present means the name is taken, so another is tried. With
        // the name absent something else went wrong; the loop ends, and Load raises because there
        // is no header part.
        if (draft.CopyTo(name) || !PathFacts(name).Exists) break;
    }
    Load(name, 0);
    FireDraftChanged();
}

void TDraftIO::ForgetFile(const std::string& path) {
    // With the name forgotten, the next Save claims a new one in the drafts folder instead of
    // writing to the old path again.
    if (!SameTextAscii(path, FFileName)) return;
    FSessionId = 0;
    FFileName.clear();
    FFolderKind = TDraftFolderKind::None;
}

void TDraftIO::FireDraftChanged() {
    // The handler is optional, and calling an empty std::function would throw.
    if (OnDraftChanged) OnDraftChanged(*this);
}

} // namespace vorn
