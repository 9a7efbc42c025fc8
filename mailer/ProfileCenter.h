#pragma once
// The composer's two kinds of named settings, SMTP accounts (table "account", protocol "smtp")
// and message profiles (table "profile"), edited one title at a time: TSmtpLogic and
// TStyleLogic are the logics of the two pages of the profiles dialog (a title list above an
// editing frame), TProfileManager owns both and runs the dialog, LoadSmtpProfile and
// LoadMessageProfile read one record for the send road.
//
// The editing frames and the dialog are widgets (mailer/ui); the logic reaches them through
// the interfaces below. The tables are opened only for each operation, in TablesFolder.
// Leaving a title (another selection, Create, the dialog's end) writes the frame back into that
// title's row. Engine errors propagate.

#include "common/AccountMod.h"
#include "common/CellarUtils.h"
#include "common/SessionModule.h"
#include "common/TitleLogic.h"

#include <functional>
#include <memory>
#include <string>

namespace vorn {

// Column sizes in bytes of the edited text fields: edits are limited to them (never cutting a
// UTF-8 character), so what the box shows is what the row holds.
inline constexpr int kTitleBytes = 50;
inline constexpr int kServerBytes = 50, kUserBytes = 40, kPasswordBytes = 40;
inline constexpr int kFromAddressBytes = AddressFieldSize;
inline constexpr int kFromNameBytes = 50, kProfileAddressBytes = AddressFieldSize;

// Page of the SMTP account.
class ISmtpFrame {
public:
    virtual ~ISmtpFrame() = default;
    // Shows every field (numbers of 0 or less as an empty box) and enables the edits.
    virtual void ShowProfile(const TSmtpProfile& profile) = 0;
    // The fields back; numbers that are empty, invalid or negative give 0; no title.
    virtual TSmtpProfile ReadProfile() = 0;
    // Enabled and emptied (TLS on: a new account's setting) / disabled and emptied.
    virtual void EnableEmpty() = 0;
    virtual void DisableEmpty() = 0;
};

// Page of the message profile.
class IStyleFrame {
public:
    virtual ~IStyleFrame() = default;
    virtual void ShowProfile(const TNewsletterProfile& profile) = 0;
    // The fields back; the organization is not shown and comes back empty; no title.
    virtual TNewsletterProfile ReadProfile() = 0;
    virtual void EnableEmpty() = 0;
    virtual void DisableEmpty() = 0;
    // Fills the style box (style sheets and page templates, first item selected) and the
    // list-file box (list names).
    virtual void FillChoices() = 0;
};

// The profiles dialog as the manager drives it.
class IProfileDialog {
public:
    virtual ~IProfileDialog() = default;
    virtual TTitleList& SmtpTitles() = 0;
    virtual ISmtpFrame& SmtpFrame() = 0;
    virtual TTitleList& StyleTitles() = 0;
    virtual IStyleFrame& StyleFrame() = 0;
    // Opens on "Identity Profile" when set, else on "Email Server (SMTP)".
    virtual void ShowProfilePage(bool profilePage) = 0;
    virtual void ShowModal() = 0;
};

// The title that goes into the dialog and the one that comes out.
struct TInOutTitle {
    std::string In;
    std::string Out;
};

// ---- The editing frames' value mapping (widget-free, shared by the frames and their tests)
// Filter box items "Groups Only", "Individuals Only", "Improvised Group from Individuals":
// merge kind 2, 3, 4 give 0, 1, 2, anything else -1; and back (-1 gives 1, "none").
int FilterIndexOfMergeKind(TMergeKind kind);
TMergeKind MergeKindOfFilterIndex(int index);
// Book box: book kind - 1 (-1 for none); back: index + 1.
int BookIndexOfBookKind(TBookKind kind);
TBookKind BookKindOfBookIndex(int index);

class TSmtpLogic : public TTitleLogic {
public:
    using TReportEvent = std::function<void(const TSmtpProfile& profile)>;

    // The account table's module, owned; its KeyFile may be pointed elsewhere (tests).
    TAccountModule Module;

    // Binds to the title list and the frame, fills the titles, selects title (trimmed; not found
    // and nothing selected: the first) and shows its row; no titles: the frame disabled, empty.
    void Attach(TTitleList& titles, ISmtpFrame& frame, const std::string& title);
    // Saves the shown row (Switch from the selected title to none).
    void SaveCurrent();
    // Calls report with the profile of every "smtp" row in title order.
    void FillCombo(const TReportEvent& report);

    void NewTitle(TTitleList& sender, const std::string& current, const std::string& newTitle) override;
    void RenameTitle(TTitleList& sender, const std::string& oldTitle, const std::string& newTitle) override;
    void DeleteTitle(TTitleList& sender, const std::string& title) override;
    void SwitchTitle(TTitleList& sender, const std::string& leaving, const std::string& entering) override;

    void SaveAndShow(const std::string& leaving, const std::string& entering);
    void SaveFrame(const std::string& title);
    void ShowAccount(const std::string& title);

private:
    class TOpen;
    ISmtpFrame* FFrame = nullptr;
    int FOpenDepth = 0;
};

class TStyleLogic : public TTitleLogic {
public:
    using TReportEvent = std::function<void(const TNewsletterProfile& profile)>;

    TSessionModule Module;

    // As TSmtpLogic::Attach; FillChoices first, and the default profile is selected when the
    // given title is not found.
    void Attach(TTitleList& titles, IStyleFrame& frame, const std::string& title);
    void SaveCurrent();
    void FillCombo(const TReportEvent& report);

    void NewTitle(TTitleList& sender, const std::string& current, const std::string& newTitle) override;
    void RenameTitle(TTitleList& sender, const std::string& oldTitle, const std::string& newTitle) override;
    void DeleteTitle(TTitleList& sender, const std::string& title) override;
    void SwitchTitle(TTitleList& sender, const std::string& leaving, const std::string& entering) override;

    void SaveAndShow(const std::string& leaving, const std::string& entering);
    void SaveFrame(const std::string& title);
    void ShowProfile(const std::string& title);

private:
    class TOpen;
    IStyleFrame* FFrame = nullptr;
    int FOpenDepth = 0;
};

class TProfileManager {
public:
    TSmtpLogic SmtpLogic;
    TStyleLogic StyleLogic;

    void FillAccounts(const TSmtpLogic::TReportEvent& report) { SmtpLogic.FillCombo(report); }
    void FillProfiles(const TStyleLogic::TReportEvent& report) { StyleLogic.FillCombo(report); }
    // Attaches both logics to the dialog, opens the page, runs it, saves both shown records
    // (also when the dialog ended with an exception) and sets the out titles to the selected ones.
    void RunDialog(IProfileDialog& dialog, TInOutTitle& accountTitle, TInOutTitle& profileTitle,
                   bool profilePage);
};

// The "smtp" row of the title (trimmed; empty gives false) from the table in TablesFolder,
// through a module of its own (key file: keyFile, or the default when empty).
bool LoadSmtpProfile(const std::string& title, TSmtpProfile& profile, const std::string& keyFile = "");
// The profile row of the title (trimmed; empty gives false).
bool LoadMessageProfile(const std::string& title, TNewsletterProfile& profile);

} // namespace vorn
