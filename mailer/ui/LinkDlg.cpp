// The hyperlink dialog of the composer's editor.

#include "mailer/ui/LinkDlg.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorn {

namespace {

// Builds a small form of two captioned edit boxes that carries a link's text and location in and
// out. The constructor makes both groups through one helper; SetValues fills the boxes, LockText
// or HideTextGroup narrows what can be edited, and GetValues reads the boxes back. The boxes are
// the only store, so GetValues returns their present content after Cancel too, and a caller has to
// check the dialog's result first.
QGroupBox* MakeGroup(QWidget* parent, const char* title, const char* prompt, QLabel*& label,
                     QLineEdit*& edit) {
    auto* group = new QGroupBox(QString::fromUtf8(title), parent);
    auto* layout = new QVBoxLayout(group);
    label = new QLabel(QString::fromUtf8(prompt), group);
    edit = new QLineEdit(group);
    edit->setMinimumWidth(320);
    label->setBuddy(edit);
    layout->addWidget(label);
    layout->addWidget(edit);
    return group;
}

} // namespace

TLinkDialog::TLinkDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("LinkDialog");
    setWindowTitle("Link Properties");
    auto* layout = new QVBoxLayout(this);
    GroupBox1 = MakeGroup(this, "Link Text", "Enter text to display for link:", Label1, TextEdit);
    GroupBox2 = MakeGroup(this, "Link Location", "Enter a web page location:", Label2, LocationEdit);
    GroupBox1->setObjectName("GroupBox1");
    TextEdit->setObjectName("TextEdit");
    GroupBox2->setObjectName("GroupBox2");
    LocationEdit->setObjectName("LocationEdit");
    layout->addWidget(GroupBox1);
    layout->addWidget(GroupBox2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OkayBtn = new QPushButton("OK", this);
    OkayBtn->setObjectName("OkayBtn");
    // Enter pressed in either edit box triggers the default button and so accepts the dialog.
    OkayBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    buttons->addWidget(OkayBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    // Escape closes with Cancel (QDialog's reject).
    QObject::connect(OkayBtn, &QPushButton::clicked, this, &QDialog::accept);
    QObject::connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // Keeps the window at the layout's size hint: the user cannot resize it, and it shrinks when a
    // group is hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TLinkDialog::SetValues(const std::string& text, const std::string& location) {
    TextEdit->setText(QString::fromStdString(text));
    LocationEdit->setText(QString::fromStdString(location));
}

void TLinkDialog::GetValues(std::string& text, std::string& location) const {
    text = TextEdit->text().toStdString();
    // A location of blanks only comes back empty, while blanks in the text are kept.
    location = LocationEdit->text().trimmed().toStdString();
}

void TLinkDialog::LockText() {
    // A disabled box keeps its content, so GetValues still returns the locked text.
    TextEdit->setEnabled(false);
}

void TLinkDialog::HideTextGroup() {
    // The layout moves the location group and the buttons up; the fixed size follows.
    GroupBox1->hide();
    LocationEdit->setFocus();
}

} // namespace vorn
