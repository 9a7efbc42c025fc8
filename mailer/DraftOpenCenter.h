#pragma once
// The out-box browser's logic: the drafts of the four Out folders as the dialog lists them, the
// deletion of a draft with its mailing session, and TBrowseOut, which runs the dialog
// (mailer/ui/DraftOpenDlg.h) and answers its questions from the session tables.

#include "common/SessionModule.h"
#include "common/SorvoFolder.h"
#include "platform/values/DateTime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn {

// One draft set as a row of the browser's tree.
struct TDraftItem {
    std::string Subject;
    // Newsletters ("list" filter, any case): lists, list files and folders; else the To list;
    // trimmed, line breaks as ", ".
    std::string To;
    std::string Merge;  // the Filter text as stored
    bool Dated = false; // the base name is a dated name
    TDateTime Date = 0;
    int32_t Counter = 0;
    std::string Path; // the header part
    int32_t SessionId = 0;
};

using TSessionLookup = std::function<int32_t(const std::string& path)>;

// The sets of a folder (header parts "*.r2822", the extension in any case, in name order); a
// set that reads nothing, or whose header part cannot be read, is left out. The session id
// comes from lookup when set, else 0. A missing folder gives none.
std::vector<TDraftItem> ListFolderDrafts(const std::string& folder, const TSessionLookup& lookup);

// What the dialog calls back.
struct TDraftOpenCallbacks {
    TSessionLookup LookupSession;
    std::function<std::string(int32_t sessionId)> ReportFor;
    std::function<bool(int32_t sessionId)> DeleteSession;
    std::function<void(const std::string& path, int32_t sessionId)> DraftDeleted;
};

// The Delete button: only with a delete-session callback and an existing header part. A session
// above 0 is deleted first; when that fails nothing else happens (false). Then the set's parts
// are deleted; the deleted-draft callback fires whether that worked or not. True when the
// parts are gone (the tree item and the report go too).
bool DeleteDraftWithSession(const std::string& path, int32_t sessionId, const TDraftOpenCallbacks& callbacks);

// A folder node of the dialog: its title over the drafts of the folder, known by its kind.
struct TDraftFolderNode {
    std::string Title;
    std::string Folder;
    TDraftFolderKind Kind = TDraftFolderKind::None;
    bool WithLookup = false; // each draft's session looked up (LookupSession)
    bool EmptyFirst = false; // the tree cleared before the node is added
};

// The dialog as TBrowseOut drives it.
class IDraftOpenDialog {
public:
    virtual ~IDraftOpenDialog() = default;
    // Client width and height times the factor, rounded.
    virtual void Scale(double factor) = 0;
    virtual void SetCallbacks(const TDraftOpenCallbacks& callbacks) = 0;
    virtual void AddFolder(const TDraftFolderNode& node) = 0;
    // Tab 0..3 (folder kind - 1): its node expanded, the others collapsed.
    virtual void SelectTab(int tab) = 0;
    // Modal; true when closed with OK on a draft whose header part exists.
    virtual bool Execute() = 0;
    virtual std::string SelectedFile() = 0;
    virtual int32_t SelectedSession() = 0;
};

class TBrowseOut {
public:
    double SizeFactor = 1.0;
    std::string ChosenFile;
    int32_t ChosenSession = 0;
    TDraftFolderKind StartTab = TDraftFolderKind::Drafts; // None: the dialog's own first tab
    int DeletedCount = 0;
    std::function<void(const std::string& path, int32_t sessionId)> OnDraftDeleted;

    void SetScale(double factor) { SizeFactor = factor; }
    // Opens the session tables in TablesFolder, fills the dialog with the four Out folders, runs
    // it and takes the choice; true when a draft was chosen. The tables are closed afterwards.
    bool Run(IDraftOpenDialog& dialog);

    // The callbacks (valid while Run has the tables open).
    int32_t LookupSession(const std::string& path);
    std::string ReportFor(int32_t sessionId);
    bool DeleteSession(int32_t sessionId);
    void DraftDeleted(const std::string& path, int32_t sessionId);

    TSessionModule Module;
};

} // namespace vorn
