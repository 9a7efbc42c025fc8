// The table password dialog's rules, free of widgets.
#include "platform/ui/PasswordDialogLogic.h"

namespace vorn {

// Derives the button states from the edit's text and passes clicks on to the list. The click
// handlers clear the edit through this same method, so the states always follow the text.
void TPasswordDialogLogic::EditChange(const std::string& text) {
    m_editText = text;
    m_addEnabled = !text.empty();
    m_removeEnabled = !text.empty();
    m_okEnabled = !text.empty() || m_passwordAdded;
}

void TPasswordDialogLogic::AddButtonClick() {
    m_list.AddPassword(m_editText);
    m_passwordAdded = true;
    // Must follow the flag set above, which keeps OK enabled although the edit is now empty.
    EditChange({});
    m_wantsFocus = true;
}

void TPasswordDialogLogic::RemoveButtonClick() {
    m_list.RemovePassword(m_editText);
    EditChange({});
    m_wantsFocus = true;
}

void TPasswordDialogLogic::RemoveAllButtonClick() {
    m_list.RemoveAllPasswords();
    m_wantsFocus = true;
}

void TPasswordDialogLogic::OKButtonClick() {
    if (!m_editText.empty()) m_list.AddPassword(m_editText);
}

} // namespace vorn
