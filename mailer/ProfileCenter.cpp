// The logics of the account and message profile pages and the profile manager.

#include "mailer/ProfileCenter.h"

#include "common/CellarUtils.h"
#include "common/SorvoFolder.h"
#include "common/StrUtil.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"

namespace vorn {

// Keeps the account page and the message profile page in step with their tables, and maps box
// indexes to kinds. TSmtpLogic and TStyleLogic work alike: Attach lists the titles and shows one,
// and a switch saves the frame under the title being left before showing the next. Attach has to
// come first, since it sets the FFrame that saving and showing use. Each operation holds a TOpen,
// so nested calls share one opening. TProfileManager::RunDialog attaches both pages, runs the
// dialog and saves what is shown.
int FilterIndexOfMergeKind(TMergeKind kind) {
    return kind >= mkList && kind <= mkAdhocList ? kind - mkList : -1;
}

// The range test comes before the shift by mkList; with mkList at 2, index 1 gives 3, but an
// unselected -1 would otherwise become 1.
TMergeKind MergeKindOfFilterIndex(int index) {
    return index >= 0 && index <= 2 ? static_cast<TMergeKind>(index + mkList) : mkNoMerge;
}

// The box counts from 0 and the offered kinds from 1, so bkOutlook, 4, gives 3, while bkNone gives
// -1.
int BookIndexOfBookKind(TBookKind kind) {
    return kind >= bkSorvo && kind <= bkOutlook ? kind - 1 : -1;
}

TBookKind BookKindOfBookIndex(int index) {
    return index >= 0 && index <= 3 ? static_cast<TBookKind>(index + 1) : bkNone;
}

namespace {

// Trimming first keeps leading blanks from using up the byte limit. Callers pass the result to
// both the table and the title list, so the two hold the same text.
std::string TitleOf(const std::string& typed) {
    return Utf8Cut(TrimText(typed), kTitleBytes);
}

} // namespace

// ---- TSmtpLogic -----------------------------------------------------------------------------

// Opens the account table for one operation; nested operations share the opening.
class TSmtpLogic::TOpen : public TNestedOpening {
public:
    explicit TOpen(TSmtpLogic& logic)
        : TNestedOpening(
              logic.FOpenDepth, [&logic] { logic.Module.OpenTable(TablesFolder); },
              [&logic] { logic.Module.CloseTable(); }) {}
};

void TSmtpLogic::Attach(TTitleList& titles, ISmtpFrame& frame, const std::string& title) {
    BindFrame(titles);
    FFrame = &frame;
    const std::string wanted = TrimText(title);
    TOpen open(*this);
    std::vector<std::string> rows;
    Module.OnEachAccount = [&rows](TAccountModule& m) {
        TLoginAccount login;
        m.ReadLoginAccount(login);
        rows.push_back(login.DisplayTitle);
    };
    Module.ForEachAccount("smtp");
    // The hook refers to the local rows, so it must be gone before this method returns.
    Module.OnEachAccount = nullptr;
    titles.SetTitles(rows);
    // Returns before front() below, which is undefined on an empty list.
    if (titles.GetCount() == 0) {
        FFrame->DisableEmpty();
        return;
    }
    // The wanted title wins, then a selection the list already has, then the first title.
    if (!titles.SelectTitle(wanted) && titles.GetItemIndex() < 0) titles.SelectTitle(titles.Titles().front());
    titles.SetShownIndex(titles.GetItemIndex());
    // The leaving title is empty because the frame holds no account's edits yet.
    SaveAndShow("", titles.GetCurrentTitle());
}

// The empty entering title makes ShowAccount end in EnableEmpty, so the frame does not stay on the
// saved account. An empty current title saves nothing.
void TSmtpLogic::SaveCurrent() {
    if (!Frame || !FFrame) return;
    SaveAndShow(Frame->GetCurrentTitle(), "");
}

void TSmtpLogic::FillCombo(const TReportEvent& report) {
    TOpen open(*this);
    Module.OnEachAccount = [&report](TAccountModule& m) {
        TLoginAccount login;
        TSmtpAccount smtp;
        m.ReadSmtpAccount(login, smtp);
        // The report runs inside the table walk, with OnEachAccount in use, so it must not start
        // another walk on this Module.
        if (report) report(MakeSmtpProfile(login, smtp));
    };
    // The report may throw, and the hook refers to the caller's object, so a guard removes it.
    // Being declared after open, the guard runs before the table closes.
    const TScopeExit unhook([this] { Module.OnEachAccount = nullptr; });
    Module.ForEachAccount("smtp");
}

void TSmtpLogic::NewTitle(TTitleList& sender, const std::string& current, const std::string& newTitle) {
    TOpen open(*this);
    // The frame is about to show another account, so its edits are stored first; they stay stored
    // even when the new title is then refused.
    if (!current.empty()) SaveFrame(current);
    const std::string title = TitleOf(newTitle);
    if (!Module.AddSmtpAccount("smtp", title)) return;
    sender.AddTitle(title);
    ShowAccount(title); // the new row: empty, TLS on
}

void TSmtpLogic::RenameTitle(TTitleList& sender, const std::string& oldTitle, const std::string& newTitle) {
    TOpen open(*this);
    const std::string title = TitleOf(newTitle);
    // The list changes only after the table has accepted the new title, so the two cannot drift
    // apart.
    if (Module.RenameAccount("smtp", oldTitle, title)) sender.RenameCurrent(title);
}

void TSmtpLogic::DeleteTitle(TTitleList& sender, const std::string& title) {
    TOpen open(*this);
    if (!Module.DeleteAccount("smtp", title)) return;
    std::string current;
    sender.DeleteCurrent(current);
    // The list may be empty now. Otherwise the next title is shown with an empty leaving title,
    // because the frame still holds the deleted account's fields and these must not be saved.
    if (sender.GetCount() == 0)
        FFrame->DisableEmpty();
    else
        SaveAndShow("", current);
}

void TSmtpLogic::SwitchTitle(TTitleList&, const std::string& leaving, const std::string& entering) {
    SaveAndShow(leaving, entering);
}

void TSmtpLogic::SaveAndShow(const std::string& leaving, const std::string& entering) {
    TOpen open(*this);
    // Saving comes first, since ShowAccount overwrites the fields that SaveFrame reads.
    if (!leaving.empty()) SaveFrame(leaving);
    ShowAccount(entering);
}

void TSmtpLogic::SaveFrame(const std::string& title) {
    TOpen open(*this);
    const TSmtpProfile p = FFrame->ReadProfile();
    // The values fill the members by position, so their order has to follow the declarations of
    // both structs. The title comes from the list, not from the frame.
    TLoginAccount login{title, 0, p.Port, p.Server, p.User, p.Password, p.UseSsl};
    TSmtpAccount smtp{p.FromAddress, p.BatchMax, p.BatchInterval, p.IsDefault};
    Module.SaveSmtpAccount(login, smtp);
}

void TSmtpLogic::ShowAccount(const std::string& title) {
    TOpen open(*this);
    TLoginAccount login;
    TSmtpAccount smtp;
    if (!title.empty() && Module.FindSmtpAccount(title, login, smtp))
        FFrame->ShowProfile(MakeSmtpProfile(login, smtp));
    else
        FFrame->EnableEmpty();
}

// ---- TStyleLogic ----------------------------------------------------------------------------

class TStyleLogic::TOpen : public TNestedOpening {
public:
    explicit TOpen(TStyleLogic& logic)
        : TNestedOpening(
              logic.FOpenDepth, [&logic] { logic.Module.OpenTables(TablesFolder); },
              [&logic] { logic.Module.CloseTables(); }) {}
};

void TStyleLogic::Attach(TTitleList& titles, IStyleFrame& frame, const std::string& title) {
    BindFrame(titles);
    FFrame = &frame;
    // Done before the early return below, so the choices are filled even when there are no
    // profiles.
    FFrame->FillChoices();
    const std::string wanted = TrimText(title);
    TOpen open(*this);
    std::vector<std::string> rows;
    std::string defaultTitle;
    Module.OnEachProfile = [&](TSessionModule& m) {
        TNewsletterProfile p;
        m.ReadProfile(p);
        rows.push_back(p.Title);
        // If several rows are marked as default, the last one read counts.
        if (p.IsDefault) defaultTitle = p.Title;
    };
    Module.ForEachProfile();
    Module.OnEachProfile = nullptr;
    titles.SetTitles(rows);
    if (titles.GetCount() == 0) {
        FFrame->DisableEmpty();
        return;
    }
    // The default is selected first as a fallback, relying on a failed SelectTitle to leave the
    // selection alone. With A, B, C and default B, wanted "C" selects C, while an unknown title
    // leaves B at index 1 and the first title is not used.
    if (!defaultTitle.empty()) titles.SelectTitle(defaultTitle);
    if (!titles.SelectTitle(wanted) && titles.GetItemIndex() < 0) titles.SelectTitle(titles.Titles().front());
    titles.SetShownIndex(titles.GetItemIndex());
    SaveAndShow("", titles.GetCurrentTitle());
}

void TStyleLogic::SaveCurrent() {
    if (!Frame || !FFrame) return;
    SaveAndShow(Frame->GetCurrentTitle(), "");
}

void TStyleLogic::FillCombo(const TReportEvent& report) {
    TOpen open(*this);
    Module.OnEachProfile = [&report](TSessionModule& m) {
        TNewsletterProfile p;
        m.ReadProfile(p);
        if (report) report(p);
    };
    // As in the account page, the hook must not outlive the caller's report, even when that
    // throws.
    const TScopeExit unhook([this] { Module.OnEachProfile = nullptr; });
    Module.ForEachProfile();
}

void TStyleLogic::NewTitle(TTitleList& sender, const std::string& current, const std::string& newTitle) {
    TOpen open(*this);
    if (!current.empty()) SaveFrame(current);
    const std::string title = TitleOf(newTitle);
    if (!Module.AddProfile(title)) return;
    sender.AddTitle(title);
    // The new row is not read back, unlike on the account page; the frame's empty state stands for
    // it.
    FFrame->EnableEmpty();
}

void TStyleLogic::RenameTitle(TTitleList& sender, const std::string& oldTitle, const std::string& newTitle) {
    TOpen open(*this);
    const std::string title = TitleOf(newTitle);
    if (Module.RenameProfile(oldTitle, title)) sender.RenameCurrent(title);
}

void TStyleLogic::DeleteTitle(TTitleList& sender, const std::string& title) {
    TOpen open(*this);
    if (!Module.DeleteProfile(title)) return;
    std::string current;
    sender.DeleteCurrent(current);
    if (sender.GetCount() == 0)
        FFrame->DisableEmpty();
    else
        SaveAndShow("", current);
}

void TStyleLogic::SwitchTitle(TTitleList&, const std::string& leaving, const std::string& entering) {
    SaveAndShow(leaving, entering);
}

void TStyleLogic::SaveAndShow(const std::string& leaving, const std::string& entering) {
    TOpen open(*this);
    if (!leaving.empty()) SaveFrame(leaving);
    ShowProfile(entering);
}

void TStyleLogic::SaveFrame(const std::string& title) {
    TOpen open(*this);
    TNewsletterProfile p = FFrame->ReadProfile();
    // Replaces the title from the frame, so the row saved is the one the title list names.
    p.Title = title;
    Module.SaveProfile(p);
}

void TStyleLogic::ShowProfile(const std::string& title) {
    TOpen open(*this);
    TNewsletterProfile p;
    if (!title.empty() && Module.FindProfile(title, p))
        FFrame->ShowProfile(p);
    else
        FFrame->EnableEmpty();
}

// ---- TProfileManager and the loaders ----------------------------------------------------------

void TProfileManager::RunDialog(IProfileDialog& dialog, TInOutTitle& accountTitle, TInOutTitle& profileTitle,
                                bool profilePage) {
    // Both logics keep pointers to the dialog's frames, so they must not be used once the dialog
    // is gone, until attached again.
    SmtpLogic.Attach(dialog.SmtpTitles(), dialog.SmtpFrame(), accountTitle.In);
    StyleLogic.Attach(dialog.StyleTitles(), dialog.StyleFrame(), profileTitle.In);
    dialog.ShowProfilePage(profilePage);
    auto saveShown = [&] {
        SmtpLogic.SaveCurrent();
        StyleLogic.SaveCurrent();
    };
    {
        // The dialog's own failure is the one reported (the guard drops a failure of its step);
        // the edits are still saved when possible.
        const TScopeFail saveAnyway(saveShown);
        dialog.ShowModal();
    }
    // Outside the guard's scope, so a failure here reaches the caller. The edits are saved once on
    // either path: by the guard when ShowModal throws, else here.
    saveShown();
    // The Out titles are set only on a normal return; after an exception they keep their old
    // values.
    accountTitle.Out = dialog.SmtpTitles().GetCurrentTitle();
    profileTitle.Out = dialog.StyleTitles().GetCurrentTitle();
}

bool LoadSmtpProfile(const std::string& title, TSmtpProfile& profile, const std::string& keyFile) {
    const std::string wanted = TrimText(title);
    if (wanted.empty()) return false;
    // A module of its own leaves the opening and hooks of a TSmtpLogic untouched.
    TAccountModule module;
    if (!keyFile.empty()) module.KeyFile = keyFile;
    module.OpenTable(TablesFolder);
    TLoginAccount login;
    TSmtpAccount smtp;
    const bool found = module.FindSmtpAccount(wanted, login, smtp);
    module.CloseTable();
    // The row was copied into locals, so the table can already be closed. The caller's profile
    // changes only when the account was found.
    if (found) profile = MakeSmtpProfile(login, smtp);
    return found;
}

bool LoadMessageProfile(const std::string& title, TNewsletterProfile& profile) {
    const std::string wanted = TrimText(title);
    if (wanted.empty()) return false;
    TSessionModule module;
    module.OpenTables(TablesFolder);
    // Reads straight into the caller's profile, so its content after a false result depends on
    // FindProfile, unlike in LoadSmtpProfile.
    const bool found = module.FindProfile(wanted, profile);
    module.CloseTables();
    return found;
}

} // namespace vorn
