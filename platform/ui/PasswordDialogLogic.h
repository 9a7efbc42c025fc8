#pragma once
// The rules of the table password dialog, free of widgets: which buttons are enabled, and what
// each button does to the password list it edits. Every change reaches the list at once, not when
// the dialog closes; Cancel keeps what was done.

#include <string>

namespace vorn {

// The list the dialog edits (a session's table passwords).
class TPasswordList {
public:
    virtual ~TPasswordList() = default;
    virtual void AddPassword(const std::string& password) = 0;
    virtual void RemovePassword(const std::string& password) = 0;
    virtual void RemoveAllPasswords() = 0;
};

class TPasswordDialogLogic {
public:
    explicit TPasswordDialogLogic(TPasswordList& list) : m_list(list) {}

    const std::string& EditText() const { return m_editText; }
    bool AddEnabled() const { return m_addEnabled; }
    bool RemoveEnabled() const { return m_removeEnabled; }
    bool RemoveAllEnabled() const { return true; }
    bool OKEnabled() const { return m_okEnabled; }
    bool PasswordAdded() const { return m_passwordAdded; }
    // Set whenever a handler gives the edit the focus; the view moves the focus and clears it.
    bool WantsEditFocus() const { return m_wantsFocus; }
    void FocusGiven() { m_wantsFocus = false; }

    // The edit's text changed: Add and Remove follow it, OK also stays on after an Add.
    void EditChange(const std::string& text);
    // Adds the edit's text, clears the edit.
    void AddButtonClick();
    // Removes the edit's text, clears the edit.
    void RemoveButtonClick();
    // Empties the list; the edit keeps its text.
    void RemoveAllButtonClick();
    // Adds the edit's text (an empty text adds nothing); the dialog then closes with OK.
    void OKButtonClick();

private:
    TPasswordList& m_list;
    std::string m_editText;
    bool m_addEnabled = false;
    bool m_removeEnabled = false;
    bool m_okEnabled = false;
    bool m_passwordAdded = false;
    bool m_wantsFocus = true;
};

} // namespace vorn
