#pragma once
// The table password dialog ("Enter password"): an edit showing "*" for each character, Add,
// Remove and Remove all in a "Password" group, OK (default) and Cancel. Its rules are
// TPasswordDialogLogic's; the dialog only shows them and forwards the user's actions.

#include "platform/ui/PasswordDialogLogic.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace vorn {

class TCellarPasswordDialog : public QDialog {
public:
    explicit TCellarPasswordDialog(TPasswordList& list, QWidget* parent = nullptr);

    QLineEdit* Edit() const { return m_edit; }
    QPushButton* AddButton() const { return m_add; }
    QPushButton* RemoveButton() const { return m_remove; }
    QPushButton* RemoveAllButton() const { return m_removeAll; }
    QPushButton* OKButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

private:
    // Brings the controls in line with the logic after each handler.
    void Show();

    TPasswordDialogLogic m_logic;
    QLineEdit* m_edit;
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_removeAll;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

// Shows the dialog modally for the list; true when it was closed with OK.
bool ShowPasswordDialog(TPasswordList& list, QWidget* parent = nullptr);

} // namespace vorn
