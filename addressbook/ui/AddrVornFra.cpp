// The list-file page of the address book.

#include "addressbook/ui/AddrVornFra.h"

#include "common/CellarUtils.h"
#include "common/ScreenMod.h"
#include "common/SorvoFolder.h"
#include "common/SuggestView.h"
#include "platform/text/Charset.h"
#include "platform/ui/DialogService.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

namespace vorn {

namespace {

// Lets the user pick a list file in a combo box, edit it in a grid and write it back, with a
// question before unsaved edits are given up. Choosing an item runs ListsComboSelectionChange,
// which asks through QuerySaveChanges, turns the item's text into a path and loads the grid.
// LastLoadedIndex remembers which item the grid came from; -1 means the next load happens without
// a question. SaveList takes its path from the combo's current item, so that item must be the
// loaded one when it runs. Code that refills the combo blocks its signals, then selects an item to
// trigger the load.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

TSaveAnswer AskWithMessageBox(const std::string& listName) {
    QMessageBox box(QMessageBox::Question, "Address Book",
                    Q("The list \"" + listName + "\" has changes that are not saved. Save them?"),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
    case QMessageBox::Save:
        return TSaveAnswer::Save;
    case QMessageBox::Discard:
        return TSaveAnswer::Discard;
    // Escape and closing the box also end here, so an unanswered question counts as Cancel and the
    // edits stay.
    default:
        return TSaveAnswer::Cancel;
    }
}

// The name with its extension replaced by ".tsv" (or ".tsv" appended).
std::string TsvName(const std::string& typed) {
    std::string name = TrimText(typed);
    size_t dot = name.rfind('.');
    // A dot at position 0 does not start an extension: ".tsv" becomes ".tsv.tsv", and blank input
    // becomes ".tsv". AskNewListName turns both down for their leading dot. Only the last part is
    // replaced, so "a.b.csv" gives "a.b.tsv".
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name + ".tsv";
}

} // namespace

TSaveQuestion& SaveQuestion() {
    // Built on the first call and returned by reference, so assigning to the result changes the
    // question for every later call.
    static TSaveQuestion question = AskWithMessageBox;
    return question;
}

TAddrVornFrame::TAddrVornFrame(QWidget* parent) : QWidget(parent) {
    ListsCombo = new QComboBox(this);
    ListsCombo->setEditable(false);
    ListsCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    HeadersBtn = new QPushButton("Edit Headers", this);
    VornSpreadFrame1 = new TVornSpreadFrame(this);
    NewBtn = new QPushButton("New", this);
    SaveBtn = new QPushButton("Save", this);
    SaveAsBtn = new QPushButton("Save As", this);
    DeleteBtn = new QPushButton("Delete", this);
    SaveAsBtn->hide();
    DeleteBtn->hide();
    InsertLineBtn = new QPushButton("Insert", this);
    AppendLineBtn = new QPushButton("Append", this);
    DeleteLineBtn = new QPushButton("Delete", this);
    MenuBtn = new QPushButton("Menu", this);
    PopupMenu1 = new QMenu(this);
    DisableBouncedItem = PopupMenu1->addAction("Disable Bounced Addresses");
    RemoveBouncedItem = PopupMenu1->addAction("Remove Bounced Addresses");

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("List:", this));
    top->addWidget(ListsCombo, 1);
    top->addWidget(HeadersBtn);
    auto* side = new QVBoxLayout;
    side->addWidget(new QLabel("Line:", this));
    side->addWidget(InsertLineBtn);
    side->addWidget(AppendLineBtn);
    side->addWidget(DeleteLineBtn);
    side->addSpacing(12);
    side->addWidget(new QLabel("Advanced:", this));
    side->addWidget(MenuBtn);
    side->addStretch(1);
    auto* middle = new QHBoxLayout;
    middle->addWidget(VornSpreadFrame1, 1);
    middle->addLayout(side);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(NewBtn);
    bottom->addWidget(SaveBtn);
    bottom->addWidget(SaveAsBtn);
    bottom->addWidget(DeleteBtn);
    bottom->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(middle, 1);
    layout->addLayout(bottom);

    connect(ListsCombo, &QComboBox::currentIndexChanged, this,
            [this](int i) { ListsComboSelectionChange(i); });
    connect(SaveBtn, &QPushButton::clicked, this, [this] { SaveList(); });
    connect(NewBtn, &QPushButton::clicked, this, [this] { NewList(); });
    connect(HeadersBtn, &QPushButton::clicked, this, [this] {
        // The sheet's flag decides the direction, not the caption, which loading and saving also
        // set.
        bool on = !VornSpreadFrame1->Sheet.HeaderEditMode;
        VornSpreadFrame1->SetHeaderEditMode(on);
        HeadersBtn->setText(on ? "Save Headers" : "Edit Headers");
    });
    connect(InsertLineBtn, &QPushButton::clicked, this, [this] { VornSpreadFrame1->InsertLine(); });
    connect(AppendLineBtn, &QPushButton::clicked, this, [this] { VornSpreadFrame1->AppendLine(); });
    connect(DeleteLineBtn, &QPushButton::clicked, this, [this] { VornSpreadFrame1->DeleteLine(); });
    connect(MenuBtn, &QPushButton::clicked, this,
            [this] { PopupMenu1->popup(MenuBtn->mapToGlobal(QPoint(0, MenuBtn->height()))); });
    connect(DisableBouncedItem, &QAction::triggered, this, [this] { CheckBounces(0); });
    connect(RemoveBouncedItem, &QAction::triggered, this, [this] { CheckBounces(1); });
    UpdateButtons();
}

void TAddrVornFrame::UpdateButtons() {
    SaveBtn->setEnabled(VornSpreadFrame1->Sheet.Loaded);
}

// Clears the grid without asking about unsaved edits; a caller that wants to keep them has to run
// QuerySaveChanges first. Resetting LastLoadedIndex keeps the first selection from asking about a
// list that is gone.
void TAddrVornFrame::InitLists(bool selectFirst) {
    Closing = false;
    VornSpreadFrame1->ClearGrid();
    LastLoadedIndex = -1;
    int index = -1;
    FillListsCombo("", index);
    if (selectFirst) SelectListIndex(0);
    UpdateButtons();
}

void TAddrVornFrame::FillListsCombo(const std::string& name, int& index) {
    // Clearing and refilling change the current index; unblocked, each change would run the load
    // handler halfway through the fill.
    QSignalBlocker block(ListsCombo);
    ListsCombo->clear();
    TSuggestVornListView view;
    index = -1;
    for (size_t i = 0; i < view.Items.size(); ++i) {
        ListsCombo->addItem(Q(view.Items[i]));
        if (!name.empty() && SameTextUtf8(view.Items[i], name)) index = static_cast<int>(i);
    }
    // Qt selects the first item added to an empty combo. Going back to -1 makes a later
    // setCurrentIndex(0) a real change, so its signal fires and the list loads.
    ListsCombo->setCurrentIndex(-1);
}

void TAddrVornFrame::SelectListIndex(int index) {
    if (index < 0 || index >= ListsCombo->count()) return;
    // Forces a load even of the item already shown, and skips the question about unsaved edits, so
    // callers settle those beforehand.
    LastLoadedIndex = -1;
    if (ListsCombo->currentIndex() == index)
        ListsComboSelectionChange(index);
    else
        ListsCombo->setCurrentIndex(index);
}

bool TAddrVornFrame::CurrentListText(std::string& name) const {
    if (ListsCombo->currentIndex() < 0) return false;
    name = ListsCombo->currentText().toStdString();
    return true;
}

// The path follows the combo's current item, which during a switch is already the new list and not
// the one in the grid.
bool TAddrVornFrame::ListFilePath(std::string& path) const {
    std::string name;
    if (!CurrentListText(name)) return false;
    ListNameToPath(DelimitedAddressFolder, name, path);
    return true;
}

void TAddrVornFrame::SelectListByName(const std::string& name) {
    SelectComboItemByName(ListsCombo, name);
}

void TAddrVornFrame::ListsComboSelectionChange(int index) {
    if (index == LastLoadedIndex) return;
    // The combo has already moved when this runs. On Cancel or a failed save it is put back on the
    // loaded item, with signals blocked so that the step back does not start another round.
    if (LastLoadedIndex >= 0 && !QuerySaveChanges()) {
        QSignalBlocker block(ListsCombo);
        ListsCombo->setCurrentIndex(LastLoadedIndex);
        return;
    }
    std::string path;
    if (!ListFilePath(path)) return;
    try {
        VornSpreadFrame1->LoadListFile(path);
    } catch (const std::exception& e) {
        // After a failed load the grid is emptied, so the old list's rows cannot appear under the
        // new name. The index is still recorded below, so picking the same item again does not
        // retry.
        VornSpreadFrame1->ClearGrid();
        Dialogs().ShowMessage(e.what());
    }
    HeadersBtn->setText("Edit Headers");
    LastLoadedIndex = index;
    UpdateButtons();
}

bool TAddrVornFrame::QuerySaveChanges() {
    // Text still in an open cell editor must reach the sheet before Modified is read, or the last
    // typed cell would be missed.
    VornSpreadFrame1->EndEdit();
    TListSheet& sheet = VornSpreadFrame1->Sheet;
    if (!sheet.Loaded || !sheet.Modified) return true;
    std::string name;
    if (LastLoadedIndex >= 0 && LastLoadedIndex < ListsCombo->count())
        name = ListsCombo->itemText(LastLoadedIndex).toStdString();
    switch (SaveQuestion()(name)) {
    case TSaveAnswer::Save: {
        // Example: the grid came from item 2 and the user picked item 5. The combo goes to 2 while
        // SaveList works out its path, then back to 5. Blocked signals keep both moves from
        // loading anything.
        QSignalBlocker block(ListsCombo);
        int shown = ListsCombo->currentIndex();
        ListsCombo->setCurrentIndex(LastLoadedIndex); // save to the file the list came from
        bool saved = SaveList();
        ListsCombo->setCurrentIndex(shown);
        return saved;
    }
    case TSaveAnswer::Discard:
        // The edits stay in the sheet, but with the flag off a second call before the next load
        // does not ask again.
        sheet.Modified = false;
        return true;
    case TSaveAnswer::Cancel:
        break;
    }
    return false;
}

bool TAddrVornFrame::SaveList() {
    std::string path;
    VornSpreadFrame1->EndEdit();
    if (!VornSpreadFrame1->Sheet.Loaded || !ListFilePath(path)) return false;
    TFileStamp now = StampOfFile(path);
    // The stamp taken at load time is compared with the file's present one. A file that has since
    // disappeared is written again without a question.
    if (now.Exists && !(now == VornSpreadFrame1->Sheet.Stamp) &&
        !Dialogs().Confirm("The list file was changed by another program since it was loaded. "
                           "Overwrite it with the list shown?"))
        return false;
    try {
        VornSpreadFrame1->SaveListFile(path);
    } catch (const std::exception& e) {
        Dialogs().ShowMessage(e.what());
        return false;
    }
    HeadersBtn->setText("Edit Headers");
    return true;
}

bool TAddrVornFrame::AskNewListName(std::string& name) {
    std::string prompt = "Name for the new list:";
    std::string text;
    // Repeats until a name is accepted or the dialog is cancelled. The text typed last is offered
    // again, and the prompt says why it was turned down.
    for (;;) {
        if (!Dialogs().InputQuery("Mailing List", prompt, text)) return false;
        name = TsvName(text);
        // A slash would place the file in another folder; a leading dot means that nothing stood
        // before the extension.
        if (name.find('/') != std::string::npos || name.front() == '.') {
            prompt = "Name not allowed. Please try another one:";
            continue;
        }
        bool taken = false;
        for (int i = 0; i < ListsCombo->count() && !taken; ++i)
            taken = SameTextUtf8(ListsCombo->itemText(i).toStdString(), name);
        if (!taken) return true;
        prompt = "Name already exists. Please try another one:";
    }
}

void TAddrVornFrame::NewList() {
    std::string name;
    if (!AskNewListName(name)) return;
    std::error_code ec;
    std::filesystem::create_directories(DelimitedAddressFolder, ec);
    if (!std::filesystem::is_directory(DelimitedAddressFolder)) return;
    // Asked before the file is created, so Cancel leaves no empty list behind. The combo has not
    // been touched yet, so the old list is still the one saved.
    if (!QuerySaveChanges()) return;
    try {
        TListSheet::CreateListFile(DelimitedAddressFolder + "/" + name);
    } catch (const std::exception& e) {
        Dialogs().ShowMessage(e.what());
        return;
    }
    int index = -1;
    FillListsCombo(name, index);
    // The refill may have shifted the items, so the old index no longer names the loaded list. The
    // unsaved edits were settled above.
    LastLoadedIndex = -1;
    SelectListIndex(index);
}

// Works in two passes: the first only collects row numbers, the second changes the sheet. An
// exception during the lookup therefore leaves the list untouched. The result stays in the grid
// until SaveList writes it.
void TAddrVornFrame::CheckBounces(int mode) {
    VornSpreadFrame1->EndEdit();
    TListSheet& sheet = VornSpreadFrame1->Sheet;
    int count = 0;
    std::vector<int> bounced;
    try {
        TScreenModule module;
        module.BindTables(nullptr, TablesFolder);
        int column = sheet.EmailColumn();
        sheet.ForEachLineBackwards([&](int row) {
            if (sheet.Cell(row, 0).starts_with("//")) return; // commented out: no reader sees it
            std::string address = TrimText(sheet.Cell(row, column));
            // Rows are counted, not distinct addresses: one bounced address standing in three rows
            // is reported as 3. Rows without an address are passed over.
            if (address.empty() || !module.IsAddressDisabled(address)) return;
            ++count;
            bounced.push_back(row);
        });
    } catch (const std::exception& e) {
        Dialogs().ShowMessage(UserErrorText(e));
        return;
    }
    // The rows change behind the model's back, so the view is reset around the change. Any mode
    // other than 0 deletes.
    VornSpreadFrame1->BeginChange();
    if (mode == 0)
        for (int row : bounced)
            sheet.MarkLineBouncing(row);
    else
        sheet.DeleteRows(bounced);
    VornSpreadFrame1->EndChange();
    if (count == 0)
        Dialogs().ShowMessage("Looking good. No bounces found for these addresses");
    else if (count == 1)
        Dialogs().ShowMessage("Found one bounced address");
    else
        Dialogs().ShowMessage("Bounced addresses: " + std::to_string(count));
}

} // namespace vorn
