#pragma once
// TDraftIO: the composer's draft controller. It knows which draft set is open, in which Out
// folder it lies (folder kind 0 new or elsewhere, 1 "Out/Drafts", 2 "Out/Interrupted",
// 3 "Out/Sending", 4 "Out/Sent") and which mailing session it continues; it loads a set into the
// editing frames, saves them into a set, and moves the open draft between the Out folders by
// saving it under a new dated name and deleting the old set.
//
// A save puts all parts in place together at its end, so a failed save leaves the previous set
// whole. A new dated name is claimed by creating its header part exclusively, so two composers
// never write the same set. Errors are exceptions (vorn::Exception with the texts below, or
// EDraftFileError from the parts); none is caught here.

#include "common/SorvoFolder.h"
#include "mailer/DraftFileMod.h"
#include "mailer/EditFrames.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vorn {

class TDraftIO {
public:
    TDraftIO() = default;

    // Stores both frames (not owned; they outlive the controller's use), then Clear.
    void BindFrames(IHeadEditFrame& head, ITextEditFrame& text);
    // Session 0, both frames cleared, no file, folder kind 0.
    void Clear();
    // Clears, then loads the set at path into the frames; kind from the path, the given session.
    // Raises EDraftFileError when the header part is missing.
    void Load(const std::string& path, int32_t sessionId);
    // Writes the frames into the set at path; on the open set's own path the set is read first,
    // so that the other header type's lists and the in-reply-to value survive.
    void SaveAs(const std::string& path);
    // A new draft gets a dated name in "Out/Drafts" ("Could not save file to drafts folder"
    // when none can be made; then the draft-changed event), then SaveAs. The kind is kept.
    void Save();
    // TDraftFile::DeleteParts when the header part exists; the result is ignored.
    void DeleteParts(const std::string& path);
    // SaveAs(newPath), the old set deleted (nothing for ""), kind set, draft-changed event.
    void MoveTo(const std::string& oldPath, const std::string& newPath, TDraftFolderKind folderKind);
    // Each makes a new dated name in its folder (creating it) and moves the draft there; without
    // a name: "Could not save file to sending folder" (both "Sending" moves), "... interrupted
    // folder", "... sent folder". A failed save leaves the old set and the file name as they were.
    void MoveToSending();
    void MoveInterruptedToSending();
    void MoveToInterrupted();
    void MoveToSent();
    // Nothing when path does not exist; else the set is copied under a new dated name in
    // "Out/Drafts" ("Could not access the drafts folder" when none can be made), the copy loaded
    // without session, and the draft-changed event fired. The original stays untouched.
    void OpenForeign(const std::string& path);
    // When path is the open file (case ignored): no session, no file, kind 0; the frames keep
    // their content.
    void ForgetFile(const std::string& path);
    void FireDraftChanged();

    const std::string& FileName() const { return FFileName; }
    int32_t SessionId() const { return FSessionId; }
    // The mailing session the open draft continues (a mailing that made its session while the
    // draft was open, then ended early: a resume must go on with that session).
    void SetSessionId(int32_t id) { FSessionId = id; }
    TDraftFolderKind FolderKind() const { return FFolderKind; }

    std::function<void(TDraftIO& sender)> OnDraftChanged;
    // Handed to every TDraftFile that writes (tests fail a part write half-way with it).
    std::function<void(const std::string& partPath)> OnPartHalfWritten;

private:
    void MoveToFolder(const std::string& folder, TDraftFolderKind folderKind, const char* failure);

    std::string FFileName;
    IHeadEditFrame* FHead = nullptr;
    ITextEditFrame* FText = nullptr;
    int32_t FSessionId = 0;
    TDraftFolderKind FFolderKind = TDraftFolderKind::None;
};

// Makes a new dated name with ".r2822" in folder (creating the folder, 0700) and claims it by
// creating the header part exclusively (an empty file, 0600). False when no name can be made.
bool ClaimDatedDraftName(const std::string& folder, std::string& fileName);

} // namespace vorn
