// The POP account frame.

#include "screening/ui/PopConfigFra.h"

#include "common/StrUtil.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vorn {

namespace {

// Column sizes in bytes: account.server 50, user 40, password 40.
constexpr int kServerChars = 50, kUserChars = 40, kPasswordChars = 40;

QLineEdit* NewEdit(QWidget* parent, const char* name, int maxLength) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    // This limit counts UTF-16 units, while the columns are sized in bytes, so it alone does not
    // make a text fit. Column() does the byte cut on reading.
    edit->setMaxLength(maxLength);
    return edit;
}

// Cuts a text to the column's size in UTF-8 bytes, never inside a character.
std::string Column(const QLineEdit* edit, int maxBytes) {
    QString text = edit->text();
    // Measures again after each cut, as a character takes one to four bytes. Forty "ä" are 80
    // bytes and end as 20 characters in a 40 byte column. A character stored as a surrogate pair
    // loses both halves together, and an empty text ends the loop before back() is called.
    while (text.toUtf8().size() > maxBytes)
        text.chop(text.back().isLowSurrogate() ? 2 : 1);
    return text.toStdString();
}

} // namespace

TPopConfigFrame::TPopConfigFrame(QWidget* parent) : QWidget(parent) {
    auto* login = new QGroupBox("Login information for the mail (POP) server", this);
    ServerEdit = NewEdit(login, "ServerEdit", kServerChars);
    PortEdit = NewEdit(login, "PortEdit", 5);
    PortEdit->setValidator(new QIntValidator(0, kMaxPort, PortEdit));
    PortEdit->setAlignment(Qt::AlignCenter);
    LoginEdit = NewEdit(login, "LoginEdit", kUserChars);
    PasswordEdit = NewEdit(login, "PasswordEdit", kPasswordChars);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    UseTlsCheckBox = new QCheckBox("Use TLS", login);
    UseTlsCheckBox->setObjectName("UseTlsCheckBox");
    ClearTextNote = new QLabel("Without TLS the password crosses the network in the clear.", login);
    ClearTextNote->setObjectName("ClearTextNote");
    ClearTextNote->setWordWrap(true);
    auto* loginForm = new QFormLayout(login);
    loginForm->addRow("Server:", ServerEdit);
    loginForm->addRow("Port:", PortEdit);
    loginForm->addRow("Login Name:", LoginEdit);
    loginForm->addRow("Password:", PasswordEdit);
    loginForm->addRow(UseTlsCheckBox);
    loginForm->addRow(ClearTextNote);

    auto* marks = new QGroupBox("Mark for deletion", this);
    // The three buttons share the parent marks, and Qt makes radio buttons of one parent exclusive
    // by default. EnableFields has to work around that to uncheck them all.
    DeleteNoneRadio = new QRadioButton("None", marks);
    DeleteNoneRadio->setObjectName("DeleteNoneRadio");
    DeleteReportRadio = new QRadioButton("Recognized bounces and subscriptions", marks);
    DeleteReportRadio->setObjectName("DeleteReportRadio");
    DeleteAllRadio = new QRadioButton("All", marks);
    DeleteAllRadio->setObjectName("DeleteAllRadio");
    auto* marksLayout = new QVBoxLayout(marks);
    marksLayout->addWidget(DeleteNoneRadio);
    marksLayout->addWidget(DeleteReportRadio);
    marksLayout->addWidget(DeleteAllRadio);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(login);
    layout->addWidget(marks);
    layout->addStretch();

    // Keeps the note in step when the user clicks the box; EnableFields updates it for changes
    // made by code.
    connect(UseTlsCheckBox, &QCheckBox::toggled, this, [this] { UpdateNote(); });
    DisableEmpty();
}

void TPopConfigFrame::UpdateNote() {
    ClearTextNote->setVisible(!UseTlsCheckBox->isChecked());
}

void TPopConfigFrame::ShowAccount(const TPopDataRec& a) {
    ServerEdit->setText(QString::fromStdString(a.Server));
    PortEdit->setText(QString::fromStdString(PositiveIntToStr(a.Port)));
    LoginEdit->setText(QString::fromStdString(a.User));
    PasswordEdit->setText(QString::fromStdString(a.Password));
    UseTlsCheckBox->setChecked(a.UseSsl);
    // No control shows this flag. It is kept here from ShowAccount to ReadAccount, so that editing
    // the other fields does not lose it.
    FRetrieve = a.RetrieveByDefault;
    // The order decides for an account with both flags set: DeleteRecognised wins, and ReadAccount
    // then gives back DeleteAll as false.
    if (a.DeleteRecognised)
        DeleteReportRadio->setChecked(true);
    else if (a.DeleteAll)
        DeleteAllRadio->setChecked(true);
    else
        DeleteNoneRadio->setChecked(true);
    // The second argument must be false here, since clearing would wipe the values just shown.
    EnableFields(true, false);
}

// Builds a new record from the controls alone, apart from the kept FRetrieve. The texts may come
// back shorter than typed, as Column() cuts them to the column sizes.
TPopDataRec TPopConfigFrame::ReadAccount() {
    TPopDataRec a;
    a.Server = Column(ServerEdit, kServerChars);
    a.Port = PortOfText(PortEdit->text().toStdString());
    a.User = Column(LoginEdit, kUserChars);
    a.Password = Column(PasswordEdit, kPasswordChars);
    a.UseSsl = UseTlsCheckBox->isChecked();
    a.RetrieveByDefault = FRetrieve;
    a.DeleteRecognised = DeleteReportRadio->isChecked();
    // At most one of the two flags is set. With None selected, or with no button checked after a
    // clear, both are false.
    a.DeleteAll = !a.DeleteRecognised && DeleteAllRadio->isChecked();
    return a;
}

// The two flags are independent: clear resets the contents to those of an empty account, enabled
// decides whether the user can change them. With clear false the shown values stay.
void TPopConfigFrame::EnableFields(bool enabled, bool clear) {
    for (QLineEdit* e : {ServerEdit, PortEdit, LoginEdit, PasswordEdit}) {
        if (clear) e->clear();
        e->setEnabled(enabled);
    }
    if (clear) {
        UseTlsCheckBox->setChecked(true); // a new account's setting
        // Radio buttons of one group cannot all be unchecked while exclusive.
        for (QRadioButton* r : {DeleteNoneRadio, DeleteReportRadio, DeleteAllRadio}) {
            // Exclusive mode is off only for the moment of unchecking and is restored at once, so
            // the user's next click again selects a single button.
            r->setAutoExclusive(false);
            r->setChecked(false);
            r->setAutoExclusive(true);
        }
        // Cleared along with the fields, or an account entered next would take over the flag of
        // the one shown before.
        FRetrieve = false;
    }
    UseTlsCheckBox->setEnabled(enabled);
    for (QRadioButton* r : {DeleteNoneRadio, DeleteReportRadio, DeleteAllRadio})
        r->setEnabled(enabled);
    // Called directly because toggled fires only on a real change: setting a box that is already
    // checked sends nothing.
    UpdateNote();
}

} // namespace vorn
