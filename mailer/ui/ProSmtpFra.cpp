// The SMTP account frame.

#include "mailer/ui/ProSmtpFra.h"

#include "common/StrUtil.h"
#include "mailer/ui/EditLimits.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace vorn {

namespace {

// A maxBytes of zero or less sets no limit. The edit belongs to parent, so nothing here deletes
// it.
QLineEdit* NewEdit(QWidget* parent, const char* name, int maxBytes) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    if (maxBytes > 0) LimitEditBytes(edit, maxBytes);
    return edit;
}

// Q and S convert between UTF-8 strings and Qt text, so a profile's strings keep the same encoding
// in both directions.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QLineEdit* edit) {
    return edit->text().toStdString();
}

} // namespace

// Builds the groups and their forms first, then stacks them, and connects and empties the frame
// last. Each QFormLayout is created on its group box, which thereby owns it.
TSmtpFrame::TSmtpFrame(QWidget* parent) : QWidget(parent) {
    auto* login = new QGroupBox("Login information for the mail server", this);
    ServerEdit = NewEdit(login, "ServerEdit", kServerBytes);
    LoginEdit = NewEdit(login, "LoginEdit", kUserBytes);
    PortEdit = NewEdit(login, "PortEdit", 6);
    // The validator accepts an empty field as unfinished input, so ReadProfile can still meet an
    // empty port text and hands it to PortOfText as it is.
    PortEdit->setValidator(new QIntValidator(0, kMaxPort, PortEdit));
    UseTlsCheckBox = new QCheckBox("Use TLS", login);
    UseTlsCheckBox->setObjectName("UseTlsCheckBox");
    ClearTextNote = new QLabel("Without TLS the password crosses the network in the clear.", login);
    ClearTextNote->setObjectName("ClearTextNote");
    ClearTextNote->setWordWrap(true);
    auto* loginForm = new QFormLayout(login);
    loginForm->addRow("Server:", ServerEdit);
    loginForm->addRow("Login Name:", LoginEdit);
    loginForm->addRow("Port:", PortEdit);
    loginForm->addRow(UseTlsCheckBox);
    loginForm->addRow(ClearTextNote);

    auto* auth = new QGroupBox("Authentication - Probably not necessary", this);
    AddressEdit = NewEdit(auth, "AddressEdit", kFromAddressBytes);
    PasswordEdit = NewEdit(auth, "PasswordEdit", kPasswordBytes);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    auto* authForm = new QFormLayout(auth);
    authForm->addRow("From Address:", AddressEdit);
    authForm->addRow("Password:", PasswordEdit);

    DefaultCheckBox = new QCheckBox("Default profile", this);
    DefaultCheckBox->setObjectName("DefaultCheckBox");

    auto* batches = new QGroupBox("Mailing batches", this);
    BatchEdit = NewEdit(batches, "BatchEdit", 10);
    PauseEdit = NewEdit(batches, "PauseEdit", 10);
    auto* pauseRow = new QHBoxLayout;
    pauseRow->addWidget(PauseEdit);
    pauseRow->addWidget(new QLabel("seconds", batches));
    auto* batchForm = new QFormLayout(batches);
    batchForm->addRow("Number per batch:", BatchEdit);
    batchForm->addRow("Pause between batches:", pauseRow);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(login);
    layout->addWidget(auth);
    layout->addWidget(DefaultCheckBox);
    layout->addWidget(batches);
    layout->addStretch();

    // toggled is emitted when the state changes, not when setChecked repeats the present state.
    // ShowProfile and SetEditable therefore call UpdateNote themselves.
    connect(UseTlsCheckBox, &QCheckBox::toggled, this, [this] { UpdateNote(); });
    // This must stay last: it goes through all the edits and check boxes and needs them, and
    // ClearTextNote, to exist.
    DisableEmpty();
}

void TSmtpFrame::UpdateNote() {
    ClearTextNote->setVisible(!UseTlsCheckBox->isChecked());
}

// Writes the profile into the controls whether or not they are enabled, then enables them. The
// numbers go out through PositiveIntToStr and come back in ReadProfile through PortOfText and
// SafeStrToInt.
void TSmtpFrame::ShowProfile(const TSmtpProfile& p) {
    ServerEdit->setText(Q(p.Server));
    LoginEdit->setText(Q(p.User));
    PortEdit->setText(Q(PositiveIntToStr(p.Port)));
    BatchEdit->setText(Q(PositiveIntToStr(p.BatchMax)));
    PauseEdit->setText(Q(PositiveIntToStr(p.BatchInterval)));
    PasswordEdit->setText(Q(p.Password));
    AddressEdit->setText(Q(p.FromAddress));
    DefaultCheckBox->setChecked(p.IsDefault);
    UseTlsCheckBox->setChecked(p.UseSsl);
    UpdateNote();
    // The second argument must be false here, or the values just written would be wiped again.
    SetEditable(true, false);
}

// Starts from a default TSmtpProfile, so a field without a control in this frame keeps its default
// value and is not carried over from the profile shown before.
TSmtpProfile TSmtpFrame::ReadProfile() {
    TSmtpProfile p;
    p.Server = S(ServerEdit);
    p.User = S(LoginEdit);
    p.Port = PortOfText(S(PortEdit));
    p.BatchMax = SafeStrToInt(S(BatchEdit));
    p.BatchInterval = SafeStrToInt(S(PauseEdit));
    p.Password = S(PasswordEdit);
    p.FromAddress = S(AddressEdit);
    p.IsDefault = DefaultCheckBox->isChecked();
    p.UseSsl = UseTlsCheckBox->isChecked();
    return p;
}

// The two flags are independent: empty resets the contents, enabled sets whether they can be
// edited. A new account uses true and true, no account false and true, a shown profile true and
// false.
void TSmtpFrame::SetEditable(bool enabled, bool empty) {
    for (QLineEdit* e : {ServerEdit, LoginEdit, PortEdit, AddressEdit, PasswordEdit, BatchEdit, PauseEdit}) {
        if (empty) e->clear();
        e->setEnabled(enabled);
    }
    if (empty) {
        DefaultCheckBox->setChecked(false);
        UseTlsCheckBox->setChecked(true); // a new account's setting
    }
    DefaultCheckBox->setEnabled(enabled);
    UseTlsCheckBox->setEnabled(enabled);
    // Needed even though toggled is connected: if "Use TLS" was already on, setting it again emits
    // nothing.
    UpdateNote();
}

} // namespace vorn
