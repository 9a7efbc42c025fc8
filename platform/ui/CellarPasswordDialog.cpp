// The table password dialog's widgets: fixed positions in a 273 by 132 client area, wired to
// the dialog's logic.
#include "platform/ui/CellarPasswordDialog.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

namespace vorn {

// Builds the password dialog and keeps its controls in step with m_logic. Each edit or list button
// handler first passes the action to the logic and then calls Show, which copies the resulting
// text, enabled states and focus wish back to the widgets. OK informs the logic and closes the
// dialog, while Cancel only closes it. The last call to Show sets the initial state, so it must
// follow creation of all the controls. The widgets are owned by their Qt parents.
TCellarPasswordDialog::TCellarPasswordDialog(TPasswordList& list, QWidget* parent)
    : QDialog(parent), m_logic(list) {
    setObjectName("CellarPasswordDialog");
    setWindowTitle("Enter password");
    setFixedSize(273, 132);
    auto* group = new QGroupBox("Password", this);
    group->setGeometry(8, 8, 257, 81);
    m_edit = new QLineEdit(group);
    m_edit->setGeometry(16, 18, 225, 21);
    m_edit->setEchoMode(QLineEdit::Password);
    m_add = new QPushButton("&Add", group);
    m_add->setGeometry(16, 46, 65, 25);
    m_remove = new QPushButton("&Remove", group);
    m_remove->setGeometry(88, 46, 65, 25);
    m_removeAll = new QPushButton("Re&move all", group);
    m_removeAll->setGeometry(160, 46, 81, 25);
    m_ok = new QPushButton("&OK", this);
    m_ok->setGeometry(109, 98, 75, 25);
    m_ok->setDefault(true);
    m_cancel = new QPushButton("Cancel", this);
    m_cancel->setGeometry(190, 98, 75, 25);
    // Buttons in a QDialog are auto-default unless told otherwise, and a focused one would then
    // take Enter away from OK.
    for (QPushButton* b : {m_add, m_remove, m_removeAll, m_ok, m_cancel})
        b->setAutoDefault(false);
    m_ok->setDefault(true);
    setTabOrder(m_edit, m_add);
    setTabOrder(m_add, m_remove);
    setTabOrder(m_remove, m_removeAll);
    setTabOrder(m_removeAll, m_ok);
    setTabOrder(m_ok, m_cancel);

    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_logic.EditChange(text.toStdString());
        Show();
    });
    connect(m_add, &QPushButton::clicked, this, [this] {
        m_logic.AddButtonClick();
        Show();
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        m_logic.RemoveButtonClick();
        Show();
    });
    connect(m_removeAll, &QPushButton::clicked, this, [this] {
        m_logic.RemoveAllButtonClick();
        Show();
    });
    connect(m_ok, &QPushButton::clicked, this, [this] {
        // The logic must act before accept, so that its work is done when exec returns to
        // ShowPasswordDialog.
        m_logic.OKButtonClick();
        accept();
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    Show();
}

void TCellarPasswordDialog::Show() {
    const QString text = QString::fromStdString(m_logic.EditText());
    // Setting the text only when it differs ends the recursion through textChanged once edit and
    // logic agree, and avoids moving the cursor while the user types.
    if (m_edit->text() != text) m_edit->setText(text); // its change signal runs EditChange again
    m_add->setEnabled(m_logic.AddEnabled());
    m_remove->setEnabled(m_logic.RemoveEnabled());
    m_removeAll->setEnabled(m_logic.RemoveAllEnabled());
    m_ok->setEnabled(m_logic.OKEnabled());
    // The wish for focus is acknowledged once met, so that a later Show need not take focus again.
    if (m_logic.WantsEditFocus()) {
        m_edit->setFocus();
        m_logic.FocusGiven();
    }
}

bool ShowPasswordDialog(TPasswordList& list, QWidget* parent) {
    TCellarPasswordDialog dialog(list, parent);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace vorn
