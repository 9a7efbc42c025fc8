#pragma once
// TPopConfigDialog: the dialog "POP Mail Servers": a title frame above the POP account frame and
// "Close". RunPopAccountsDialog runs it through a TPopManager.

#include "common/ui/ProTitleFra.h"
#include "screening/PopCenter.h"
#include "screening/ui/PopConfigFra.h"

#include <QDialog>

class QPushButton;

namespace vorn {

class TPopConfigDialog : public QDialog, public IPopConfigDialog {
public:
    explicit TPopConfigDialog(QWidget* parent = nullptr);

    TTitleList& Titles() override { return TitleFrame1->List(); }
    IPopConfigFrame& Frame() override { return *PopConfigFrame1; }
    void ShowModal() override { exec(); }

    TTitleFrame* TitleFrame1;
    TPopConfigFrame* PopConfigFrame1;
    QPushButton* CloseBtn;
};

// Runs the dialog centred on parent, showing title; the title selected at its end.
std::string RunPopAccountsDialog(TPopManager& manager, QWidget* parent, const std::string& title);

} // namespace vorn
