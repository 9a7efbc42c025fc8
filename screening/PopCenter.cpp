// Conversions of the POP account and the logic of the POP account dialog.

#include "screening/PopCenter.h"

#include "common/CellarUtils.h"
#include "common/SorvoFolder.h"
#include "common/StrUtil.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"
#include "screening/PopMod.h"

namespace vorn {

// Moves POP accounts between the account table and the dialog's frame. The two conversions
// translate the stored login and options to the frame's record and back; TPopLogic answers the
// title list's events, and TPopManager runs the dialog around it. Edits live in the frame until
// SaveShown stores them, so the shown account is saved before another takes its place and once
// more on Close. Operations hold a TOpen, which lets them call one another without opening the
// table twice.
void LoginToPopData(const TLoginAccount& login, const TPopOptions& options, TPopDataRec& data) {
    data.Title = login.DisplayTitle;
    data.Id = login.Id;
    data.Port = login.Port;
    data.Server = login.Server;
    data.User = login.User;
    data.Password = login.Password;
    data.UseSsl = login.UseSsl;
    data.RetrieveByDefault = options.Retrieve;
    data.DeleteAll = options.DeleteKind == TPopDeleteKind::All;
    data.DeleteRecognised = options.DeleteKind == TPopDeleteKind::Recognised;
}

void PopDataToLogin(const TPopDataRec& data, TLoginAccount& login, TPopOptions& options) {
    // The title and id do not come from the frame's record; SaveShown fills in the title
    // afterwards.
    login.DisplayTitle.clear();
    login.Id = 0;
    login.Port = data.Port;
    login.Server = data.Server;
    login.User = data.User;
    login.Password = data.Password;
    // The flag travels both ways: writing 0 here sent every password in the clear.
    login.UseSsl = data.UseSsl;
    options.Retrieve = data.RetrieveByDefault;
    // Recognised wins when both delete flags are set; with neither, the kind is None.
    options.DeleteKind = data.DeleteRecognised ? TPopDeleteKind::Recognised
                         : data.DeleteAll      ? TPopDeleteKind::All
                                               : TPopDeleteKind::None;
}

// ---- TPopLogic --------------------------------------------------------------------------------

namespace {

// account.display_title holds 50 bytes.
constexpr std::size_t kTitleBytes = 50;

std::string TitleOf(const std::string& typed) {
    // Trimmed before the cut, so leading blanks do not use up any of the 50 bytes.
    return Utf8Cut(TrimText(typed), kTitleBytes);
}

} // namespace

// Opens the account table for one operation; nested operations share the opening.
class TPopLogic::TOpen : public TNestedOpening {
public:
    explicit TOpen(TPopLogic& logic)
        : TNestedOpening(
              logic.FOpenDepth, [&logic] { logic.Module.OpenTable(TablesFolder); },
              [&logic] { logic.Module.CloseTable(); }) {}
};

void TPopLogic::Open(IPopConfigDialog& dialog, const std::string& title) {
    TTitleList& titles = dialog.Titles();
    BindFrame(titles);
    FFrame = &dialog.Frame();
    const std::string wanted = TrimText(title);
    TOpen open(*this);
    std::vector<std::string> rows;
    Module.OnEachAccount = [&rows](TAccountModule& m) {
        TLoginAccount login;
        m.ReadLoginAccount(login);
        rows.push_back(login.DisplayTitle);
    };
    {
        // The hook refers to the local rows, so it must be removed even when ForEachAccount
        // raises; otherwise the module would keep a callback to a dead variable.
        const TScopeExit unhook([this] { Module.OnEachAccount = nullptr; });
        Module.ForEachAccount("pop");
    }
    titles.SetTitles(rows);
    if (titles.GetCount() == 0) {
        FFrame->DisableEmpty();
        return;
    }
    // Falls back to the first title only when the wanted one is not found and the list has no
    // selection of its own.
    if (!titles.SelectTitle(wanted) && titles.GetItemIndex() < 0) titles.SelectTitle(titles.Titles().front());
    titles.SetShownIndex(titles.GetItemIndex());
    // Nothing is being left yet, and the empty first argument keeps the unfilled frame from being
    // saved over an account.
    SwitchShown("", titles.GetCurrentTitle());
}

void TPopLogic::Close() {
    // Without both frames, as before Open, there are no edits to save.
    if (!Frame || !FFrame) return;
    SwitchShown(Frame->GetCurrentTitle(), "");
}

void TPopLogic::NewTitle(TTitleList& sender, const std::string& previous, const std::string& newTitle) {
    TOpen open(*this);
    // Saves the edits of the account shown so far before the new one is added.
    if (!previous.empty()) SaveShown(previous);
    const std::string title = TitleOf(newTitle);
    // A refused title leaves the visible list unchanged.
    if (!Module.AddAccount("pop", title)) return;
    sender.AddTitle(title);
    FFrame->EnableEmpty();
}

void TPopLogic::RenameTitle(TTitleList& sender, const std::string& oldTitle, const std::string& newTitle) {
    TOpen open(*this);
    const std::string title = TitleOf(newTitle);
    // The list follows only after the table has accepted the new name, so the two keep agreeing.
    if (Module.RenameAccount("pop", oldTitle, title)) sender.RenameCurrent(title);
}

void TPopLogic::DeleteTitle(TTitleList& sender, const std::string& title) {
    TOpen open(*this);
    TLoginAccount login;
    TPopOptions options;
    // The lookup comes first because the cache folder is found by the account's id, which can no
    // longer be read once the record is deleted.
    if (!Module.FindPopAccount(title, login, options)) return;
    DeleteFolderTree(AccountCacheFolder(login.Id, RemoteInFolder));
    if (!Module.DeleteAccount("pop", title)) return;
    std::string current;
    sender.DeleteCurrent(current);
    if (sender.GetCount() == 0)
        FFrame->DisableEmpty();
    else
        SwitchShown("", current);
}

void TPopLogic::SwitchTitle(TTitleList&, const std::string& leaving, const std::string& entering) {
    SwitchShown(leaving, entering);
}

void TPopLogic::SwitchShown(const std::string& leaving, const std::string& entering) {
    TOpen open(*this);
    // Must precede ShowTitle, which replaces the frame's contents and with them any unsaved edits.
    if (!leaving.empty()) SaveShown(leaving);
    ShowTitle(entering);
}

void TPopLogic::SaveShown(const std::string& title) {
    TOpen open(*this);
    TLoginAccount login;
    TPopOptions options;
    PopDataToLogin(FFrame->ReadAccount(), login, options);
    // Set after the conversion, which clears the title.
    login.DisplayTitle = title;
    Module.SavePopAccount(login, options);
}

void TPopLogic::ShowTitle(const std::string& title) {
    TOpen open(*this);
    TLoginAccount login;
    TPopOptions options;
    // An empty or unknown title shows no account data and takes the EnableEmpty branch instead.
    if (!title.empty() && Module.FindPopAccount(title, login, options)) {
        TPopDataRec data;
        LoginToPopData(login, options, data);
        FFrame->ShowAccount(data);
    } else {
        FFrame->EnableEmpty();
    }
}

std::string TPopManager::Execute(IPopConfigDialog& dialog, const std::string& title) {
    Logic.Open(dialog, title);
    {
        // The dialog's own failure is the one reported (the guard drops a failure of its step);
        // the edits are still saved when possible.
        const TScopeFail closeAnyway([this] { Logic.Close(); });
        dialog.ShowModal();
    }
    // Reached only when ShowModal returns normally, so Close runs once on either path; here a
    // failure to save does reach the caller.
    Logic.Close();
    return dialog.Titles().GetCurrentTitle();
}

} // namespace vorn
