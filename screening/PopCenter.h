#pragma once
// The POP accounts of the screening program: the account between the account table's form
// (TLoginAccount and its POP options) and the mirror's form (TPopDataRec), and the logic of the
// dialog "POP Mail Servers" (TPopLogic, TPopManager), which lists the "pop" rows of the table
// "account" by title and edits one at a time. The dialog and its editing frame are widgets
// (screening/ui); the logic reaches them through the interfaces below. The table is opened only
// for each operation, in TablesFolder. Engine errors propagate.

#include "common/AccountMod.h"
#include "common/Records.h"
#include "common/TitleLogic.h"
#include "screening/PopMisc.h"

#include <string>

namespace vorn {

// Title, id, port, server, user, password and TLS; retrieve-by-default from the retrieve option;
// delete-all for kind All, delete-recognised for kind Recognised.
void LoginToPopData(const TLoginAccount& login, const TPopOptions& options, TPopDataRec& data);
// Port, server, user, password and TLS (title and id stay empty); kind Recognised when
// delete-recognised, else All when delete-all, else None.
void PopDataToLogin(const TPopDataRec& data, TLoginAccount& login, TPopOptions& options);

// The editing frame of one POP account.
class IPopConfigFrame {
public:
    virtual ~IPopConfigFrame() = default;
    // Server, port (empty for 0), login, password, TLS and the deletion option; the retrieve
    // flag is kept for ReadAccount; the fields enabled.
    virtual void ShowAccount(const TPopDataRec& account) = 0;
    // The fields back: a port that is not a number from 1 to 32767 gives 0.
    virtual TPopDataRec ReadAccount() = 0;
    // Enabled and emptied (TLS on, "None") / disabled and emptied.
    virtual void EnableEmpty() = 0;
    virtual void DisableEmpty() = 0;
};

// The dialog as the logic drives it.
class IPopConfigDialog {
public:
    virtual ~IPopConfigDialog() = default;
    virtual TTitleList& Titles() = 0;
    virtual IPopConfigFrame& Frame() = 0;
    virtual void ShowModal() = 0;
};

class TPopLogic : public TTitleLogic {
public:
    // The account table's module, owned; its KeyFile may be pointed elsewhere (tests).
    TAccountModule Module;

    // Binds the dialog, lists the "pop" titles, selects title (trimmed, without regard to case;
    // when absent and nothing is selected, the first) and shows its account; without titles the
    // frame stays disabled and empty.
    void Open(IPopConfigDialog& dialog, const std::string& title);
    // Saves the shown account.
    void Close();

    void NewTitle(TTitleList& sender, const std::string& previous, const std::string& newTitle) override;
    void RenameTitle(TTitleList& sender, const std::string& oldTitle, const std::string& newTitle) override;
    // Deletes the account's cache folder (a missing one or a failure is ignored), then its row;
    // the account's mirror rows stay.
    void DeleteTitle(TTitleList& sender, const std::string& title) override;
    void SwitchTitle(TTitleList& sender, const std::string& leaving, const std::string& entering) override;

    void SwitchShown(const std::string& leaving, const std::string& entering);
    void SaveShown(const std::string& title);
    void ShowTitle(const std::string& title);

private:
    class TOpen;
    IPopConfigFrame* FFrame = nullptr;
    int FOpenDepth = 0;
};

class TPopManager {
public:
    TPopLogic Logic;
    // Runs the dialog showing title; the shown account is saved at its end (also when it ended
    // with an exception); returns the title selected at the end.
    std::string Execute(IPopConfigDialog& dialog, const std::string& title);
};

} // namespace vorn
