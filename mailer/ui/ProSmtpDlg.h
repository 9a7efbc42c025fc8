#pragma once
// TProSmtpDialog: the profiles dialog "SMTP Profiles" with the pages "Identity Profile" (message
// profiles) and "Email Server (SMTP)" (accounts), each a title frame above an editing frame, and
// "Close". RunProfilesDialog runs it through the profile manager.

#include "common/ui/ProTitleFra.h"
#include "mailer/ProfileCenter.h"
#include "mailer/ui/ProSmtpFra.h"
#include "mailer/ui/ProStyleFra.h"

#include <QDialog>

class QPushButton;
class QTabWidget;

namespace vorn {

class TProSmtpDialog : public QDialog, public IProfileDialog {
public:
    explicit TProSmtpDialog(QWidget* parent = nullptr);

    TTitleList& SmtpTitles() override { return SmtpTitleFrame->List(); }
    ISmtpFrame& SmtpFrame() override { return *SmtpFrame1; }
    TTitleList& StyleTitles() override { return StyleTitleFrame->List(); }
    IStyleFrame& StyleFrame() override { return *StyleFrame1; }
    void ShowProfilePage(bool profilePage) override;
    void ShowModal() override { exec(); }

    QTabWidget* PageControl1;
    QWidget* ProfileSheet;
    TTitleFrame* StyleTitleFrame;
    TStyleFrame* StyleFrame1;
    QWidget* SmtpSheet;
    TTitleFrame* SmtpTitleFrame;
    TSmtpFrame* SmtpFrame1;
    QPushButton* CloseBtn;
};

// Runs the dialog centred on parent; the out titles are the titles selected at its end.
void RunProfilesDialog(TProfileManager& manager, QWidget* parent, TInOutTitle& accountTitle,
                       TInOutTitle& profileTitle, bool profilePage);

} // namespace vorn
