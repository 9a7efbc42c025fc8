// The title frame's widgets over its title list.

#include "common/ui/ProTitleFra.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace vorn {

// Builds a row of title widgets and ties it to FList in both directions. What the user picks,
// types or clicks is passed to FList, and whenever FList calls OnChanged, ShowList copies its
// titles, selection and edit text back into the widgets. The list is therefore the one source of
// what is shown.
TTitleFrame::TTitleFrame(QWidget* parent) : QWidget(parent) {
    TitleCombo = new QComboBox(this);
    TitleCombo->setEditable(false);
    TitleCombo->setObjectName("TitleCombo");
    TitleEdit = new QLineEdit(this);
    TitleEdit->setObjectName("TitleEdit");
    NewBtn = new QPushButton("Create", this);
    NewBtn->setObjectName("NewBtn");
    RenameBtn = new QPushButton("Rename", this);
    RenameBtn->setObjectName("RenameBtn");
    DeleteBtn = new QPushButton("Delete", this);
    DeleteBtn->setObjectName("DeleteBtn");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(TitleCombo, 2);
    layout->addWidget(TitleEdit, 2);
    layout->addWidget(NewBtn);
    layout->addWidget(RenameBtn);
    layout->addWidget(DeleteBtn);
    setTabOrder(TitleCombo, TitleEdit);
    setTabOrder(TitleEdit, NewBtn);
    setTabOrder(NewBtn, RenameBtn);
    setTabOrder(RenameBtn, DeleteBtn);

    FList.OnChanged = [this] { ShowList(); };
    // Only the user's choice is a switch: activated is not emitted for changes made in code.
    QObject::connect(TitleCombo, &QComboBox::activated, this, [this](int index) { FList.UserSelect(index); });
    QObject::connect(TitleEdit, &QLineEdit::textEdited, this,
                     [this](const QString& text) { FList.SetTitleEdit(text.toStdString()); });
    QObject::connect(NewBtn, &QPushButton::clicked, this, [this] {
        // QLineEdit emits textEdited only for typing, not for setText, so the text is handed over
        // again to make the button act on what the box shows.
        FList.SetTitleEdit(TitleEdit->text().toStdString());
        FList.NewBtnClick();
    });
    QObject::connect(RenameBtn, &QPushButton::clicked, this, [this] {
        FList.SetTitleEdit(TitleEdit->text().toStdString());
        FList.RenameBtnClick();
    });
    QObject::connect(DeleteBtn, &QPushButton::clicked, this, [this] { FList.DeleteBtnClick(); });
}

void TTitleFrame::ShowList() {
    // A change that comes back here while the widgets are being filled ends at once instead of
    // recursing.
    if (FShowing) return;
    FShowing = true;
    QSignalBlocker blockCombo(TitleCombo);
    QSignalBlocker blockEdit(TitleEdit);
    QStringList titles;
    for (const std::string& title : FList.Titles())
        titles << QString::fromStdString(title);
    QStringList shown;
    for (int i = 0; i < TitleCombo->count(); ++i)
        shown << TitleCombo->itemText(i);
    // Refilled only when the titles differ, which spares the items otherwise. The index is set
    // afterwards because clear() drops it.
    if (shown != titles) {
        TitleCombo->clear();
        TitleCombo->addItems(titles);
    }
    TitleCombo->setCurrentIndex(FList.GetItemIndex());
    QString edit = QString::fromStdString(FList.GetTitleEdit());
    // setText moves the caret to the end, so equal text is left alone while the user types.
    if (TitleEdit->text() != edit) TitleEdit->setText(edit);
    FShowing = false;
}

} // namespace vorn
