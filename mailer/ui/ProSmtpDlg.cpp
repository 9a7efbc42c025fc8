// The profiles dialog.

#include "mailer/ui/ProSmtpDlg.h"

#include "mailer/ui/EditLimits.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vorn {

// Builds a two-tab window, one tab for identity profiles and one for SMTP accounts, and hands it
// to the profile manager to run. Each tab stacks a title frame over an editing frame that takes
// the spare height. The dialog itself only creates and arranges widgets; RunProfilesDialog makes
// one per call, places it and passes it on with both titles and the page choice.
TProSmtpDialog::TProSmtpDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("SMTP Profiles");
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");

    ProfileSheet = new QWidget(PageControl1);
    StyleTitleFrame = new TTitleFrame(ProfileSheet);
    StyleFrame1 = new TStyleFrame(ProfileSheet);
    auto* profileLayout = new QVBoxLayout(ProfileSheet);
    profileLayout->addWidget(StyleTitleFrame);
    profileLayout->addWidget(StyleFrame1, 1);
    PageControl1->addTab(ProfileSheet, "Identity Profile");

    SmtpSheet = new QWidget(PageControl1);
    SmtpTitleFrame = new TTitleFrame(SmtpSheet);
    SmtpFrame1 = new TSmtpFrame(SmtpSheet);
    auto* smtpLayout = new QVBoxLayout(SmtpSheet);
    smtpLayout->addWidget(SmtpTitleFrame);
    smtpLayout->addWidget(SmtpFrame1, 1);
    PageControl1->addTab(SmtpSheet, "Email Server (SMTP)");

    // Titles are display_title values: at most its 50 bytes, so box and row always agree.
    LimitEditBytes(StyleTitleFrame->TitleEdit, kTitleBytes);
    LimitEditBytes(SmtpTitleFrame->TitleEdit, kTitleBytes);

    CloseBtn = new QPushButton("Close", this);
    CloseBtn->setObjectName("CloseBtn");
    // Close ends the dialog as accepted, whereas Escape goes through QDialog's reject, so the two
    // give different result codes.
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(CloseBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1, 1);
    layout->addLayout(bottom);
}

void TProSmtpDialog::ShowProfilePage(bool profilePage) {
    PageControl1->setCurrentWidget(profilePage ? ProfileSheet : SmtpSheet);
}

void RunProfilesDialog(TProfileManager& manager, QWidget* parent, TInOutTitle& accountTitle,
                       TInOutTitle& profileTitle, bool profilePage) {
    TProSmtpDialog dialog(parent);
    if (parent) {
        // Centred by its laid-out size (before that its rectangle is Qt's small default).
        dialog.adjustSize();
        // The dialog's own rectangle starts at 0,0, so its centre is half its size: a parent at
        // 100,100 of 800x600 has its centre at 499,399, and a 400x300 dialog (centre 199,149)
        // moves to 300,250.
        dialog.move(parent->geometry().center() - dialog.rect().center());
    }
    // The dialog is a local object destroyed on return, so no pointer to it or its frames may be
    // kept beyond this call.
    manager.RunDialog(dialog, accountTitle, profileTitle, profilePage);
}

} // namespace vorn
