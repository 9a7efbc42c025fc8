// The POP account dialog.

#include "screening/ui/PopConfigDlg.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorn {

TPopConfigDialog::TPopConfigDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("POP Mail Servers");
    TitleFrame1 = new TTitleFrame(this);
    TitleFrame1->setObjectName("TitleFrame1");
    TitleFrame1->TitleEdit->setMaxLength(50); // account.display_title
    PopConfigFrame1 = new TPopConfigFrame(this);
    PopConfigFrame1->setObjectName("PopConfigFrame1");
    CloseBtn = new QPushButton("Close", this);
    CloseBtn->setObjectName("CloseBtn");
    // accept() ends the exec() that ShowModal is waiting in.
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(CloseBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TitleFrame1);
    layout->addWidget(PopConfigFrame1, 1);
    layout->addLayout(bottom);
}

// The dialog lives on the stack for the whole of Execute, which reaches its titles and account
// frame through IPopConfigDialog. No reference to them may be kept after the return.
std::string RunPopAccountsDialog(TPopManager& manager, QWidget* parent, const std::string& title) {
    TPopConfigDialog dialog(parent);
    if (parent) {
        // Over the middle of the main window, in screen coordinates, at the size the layout gives.
        dialog.adjustSize();
        const QWidget* window = parent->window();
        const QPoint centre = window->mapToGlobal(window->rect().center());
        // The dialog's own middle is subtracted because move() sets the top left corner. With the
        // window's centre at 960, 540 and a dialog of 400 by 300, whose centre is 199, 149, it
        // goes to 761, 391.
        dialog.move(centre - dialog.rect().center());
    }
    return manager.Execute(dialog, title);
}

} // namespace vorn
