#pragma once
// TSmtpFrame: the editing frame of one SMTP account in the profiles dialog. Construction leaves
// it disabled and empty. Edits are limited to their columns' sizes in UTF-8 bytes; the password
// is masked. "Use TLS" is on for a new account; turned off, a note says that the password then
// crosses the network in the clear.

#include "mailer/ProfileCenter.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace vorn {

class TSmtpFrame : public QWidget, public ISmtpFrame {
public:
    explicit TSmtpFrame(QWidget* parent = nullptr);

    void ShowProfile(const TSmtpProfile& profile) override;
    TSmtpProfile ReadProfile() override;
    void EnableEmpty() override { SetEditable(true, true); }
    void DisableEmpty() override { SetEditable(false, true); }
    void SetEditable(bool enabled, bool empty);

    QLineEdit* ServerEdit;
    QLineEdit* LoginEdit;
    QLineEdit* PortEdit;
    QCheckBox* UseTlsCheckBox;
    QLabel* ClearTextNote;
    QLineEdit* AddressEdit;
    QLineEdit* PasswordEdit;
    QCheckBox* DefaultCheckBox;
    QLineEdit* BatchEdit;
    QLineEdit* PauseEdit;

private:
    void UpdateNote();
};

} // namespace vorn
