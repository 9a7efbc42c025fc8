#pragma once
// TPopConfigFrame: the editing frame of one POP account in the dialog "POP Mail Servers": server,
// port (0-32767; empty for none), login name, masked password, "Use TLS" (on for a new account;
// turned off, a note says that the password then crosses the network in the clear) and which new
// messages are marked for deletion. Construction leaves it disabled and empty.

#include "screening/PopCenter.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace vorn {

class TPopConfigFrame : public QWidget, public IPopConfigFrame {
public:
    explicit TPopConfigFrame(QWidget* parent = nullptr);

    void ShowAccount(const TPopDataRec& account) override;
    TPopDataRec ReadAccount() override;
    void EnableEmpty() override { EnableFields(true, true); }
    void DisableEmpty() override { EnableFields(false, true); }
    // Every edit and button: emptied when asked (TLS on, "None"), then enabled or disabled.
    void EnableFields(bool enabled, bool clear);

    QLineEdit* ServerEdit;
    QLineEdit* PortEdit;
    QLineEdit* LoginEdit;
    QLineEdit* PasswordEdit;
    QCheckBox* UseTlsCheckBox;
    QLabel* ClearTextNote;
    QRadioButton* DeleteNoneRadio;
    QRadioButton* DeleteReportRadio;
    QRadioButton* DeleteAllRadio;

private:
    void UpdateNote();
    bool FRetrieve = false; // kept from the account shown
};

} // namespace vorn
