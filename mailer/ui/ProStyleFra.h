#pragma once
// TStyleFrame: the editing frame of one message profile in the profiles dialog: sender,
// address book, default styling template and markup, and the subscription settings.
// Construction leaves it disabled and empty. The template chooser is Qt's own file dialog;
// ChooseFile may be replaced (tests).

#include "mailer/ProfileCenter.h"

#include <QWidget>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace vorn {

class TStyleFrame : public QWidget, public IStyleFrame {
public:
    explicit TStyleFrame(QWidget* parent = nullptr);

    void ShowProfile(const TNewsletterProfile& profile) override;
    TNewsletterProfile ReadProfile() override;
    void EnableEmpty() override { SetEditable(true, true); }
    void DisableEmpty() override { SetEditable(false, true); }
    void FillChoices() override;
    void SetEditable(bool enabled, bool empty);

    // The "..." of the style box: a chosen file in the styling folders is written bare, any
    // other with its full path; the folder is remembered.
    void StyleComboAltButtonClick();
    // A style chosen while the markup is "Plain Text only" switches it to "HTML plus Plain Text".
    void StyleComboSelect();

    // (start folder, filter) -> the chosen path, "" when cancelled.
    std::function<std::string(const std::string& folder, const std::string& filter)> ChooseFile;
    std::string TemplateFolder; // last used; first PageTemplatesFolder

    QCheckBox* DefaultCheckBox;
    QTabWidget* PageControl;
    QLineEdit* NameEdit;
    QLineEdit* ReturnPathEdit;
    QLineEdit* FromAddressEdit;
    QLineEdit* SenderAddressEdit;
    QLineEdit* ReplyToEdit;
    QComboBox* FilterCombo;
    QComboBox* BookCombo;
    QComboBox* StyleCombo;
    QPushButton* StyleBtn;
    QComboBox* MarkupCombo;
    QLineEdit* UnsubscribeEdit;
    QLineEdit* SubscribeEdit;
    QCheckBox* SubscriptionsCheckBox;
    QComboBox* ListFileCombo;
};

} // namespace vorn
