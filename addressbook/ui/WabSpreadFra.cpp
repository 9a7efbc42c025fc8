// The vCard book's tab of the address book.

#include "addressbook/ui/WabSpreadFra.h"

#include "addressbook/AddrBookState.h"
#include "addressbook/ui/VornSpreadFra.h"
#include "common/SorvoFolder.h"
#include "platform/addr/WabUtils.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <filesystem>

namespace vorn {

namespace {

// Shows a vCard book's contacts in a read-only grid, chosen by folder or distribution list in a
// combo box. InitWab opens the book, fills the combo and loads the first item; later choices go
// through DecodeWabSelection to LoadWabList. The combo's item order and item numbers together
// encode which folder owns a list, so FillWabCombo and DecodeWabSelection must change together.
// CurrentFolder mirrors the folder selected in the book and saves selecting it again.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// Creates the widgets and hands them back through the reference parameters, so the calling frame
// must pass its own members. All of them are children of the frame, which deletes them. The grid
// starts with no rows and four columns, the order in which the row-adding methods fill it.
void BuildAddressBookFrame(QWidget& frame, QComboBox*& combo, QLabel*& note, QTableWidget*& grid) {
    combo = new QComboBox(&frame);
    note = new QLabel(&frame);
    note->hide();
    grid = new QTableWidget(0, 4, &frame);
    grid->setHorizontalHeaderLabels({"Address", "First Name", "Last Name", "Full Name"});
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->horizontalHeader()->setStretchLastSection(true);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("List or Folder:", &frame));
    top->addWidget(combo, 1);
    top->addWidget(note);
    auto* layout = new QVBoxLayout(&frame);
    layout->addLayout(top);
    layout->addWidget(grid, 1);
}

TWabSpreadFrame::TWabSpreadFrame(QWidget* parent) : QWidget(parent) {
    BuildAddressBookFrame(*this, ListsCombo, Label1, ElTree1);
    connect(ListsCombo, &QComboBox::currentIndexChanged, this,
            [this](int i) { ListsComboSelectionChange(i); });
}

TWabSpreadFrame::~TWabSpreadFrame() = default;

void TWabSpreadFrame::InitWab() {
    // Without a book the combo is left as it was, and the label may say why.
    if (!OpenWab()) return;
    FillWabCombo();
    if (ListsCombo->count() > 0) {
        if (ListsCombo->currentIndex() == 0)
            ListsComboSelectionChange(0);
        else
            ListsCombo->setCurrentIndex(0);
    }
}

bool TWabSpreadFrame::OpenWab() {
    std::string folder;
    GetWabFileName(StateIniFile, folder);
    std::error_code ec;
    // The error_code overload makes an unreadable path count as no folder instead of throwing.
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        // An empty tab says nothing of where its book comes from.
        Label1->setText(Q(VCardFolderHint(StateIniFile, folder)));
        Label1->setWordWrap(true);
        Label1->show();
        return false;
    }
    // The old book is released before the new one is opened, so a failed open leaves no book and
    // LoadWabList then does nothing.
    Wab.reset();
    try {
        Wab = std::make_unique<TWAB>(folder);
    } catch (const EWabError& e) {
        Label1->setText(Q(e.what())); // the tab stays empty
        return false;
    }
    CurrentFolder = 0;
    return true;
}

void TWabSpreadFrame::FillWabCombo() {
    QSignalBlocker block(ListsCombo);
    ListsCombo->clear();
    ShownIndex = -1;
    if (!Wab) return;
    // The book's own list count and names follow the selected folder, so the root must be selected
    // before its lists are added.
    Wab->SelectFolder(0);
    CurrentFolder = 0;
    ListsCombo->addItem(Q(GetEveryoneListName(*Wab)), 0);
    // A list's number is -(i + 1), counted anew in each folder, so two lists can share -1. Each
    // group must stand directly below its owner, without gaps or sorting, because only the
    // position tells them apart.
    for (int i = 0; i < Wab->GetDistListCount(); ++i)
        ListsCombo->addItem(Q(Wab->GetDistList(i)->GetPropText(PR_DISPLAY_NAME)), -(i + 1));
    for (int j = 1; j < Wab->GetFolderCount(); ++j) {
        const TWABFolder* folder = Wab->GetFolder(j);
        std::string folderName = folder->GetPropText(PR_DISPLAY_NAME);
        ListsCombo->addItem(Q(folderName), j);
        for (int i = 0; i < folder->GetDistListCount(); ++i)
            ListsCombo->addItem(Q(folderName + "\\" + folder->GetDistList(i)->GetPropText(PR_DISPLAY_NAME)),
                                -(i + 1));
    }
    ListsCombo->setCurrentIndex(-1);
}

std::optional<TWabSelection> TWabSpreadFrame::DecodeWabSelection(int index) const {
    if (index < 0 || index >= ListsCombo->count()) return std::nullopt;
    TWabSelection selection;
    selection.Name = ListsCombo->itemText(index).toStdString();
    int object = ListsCombo->itemData(index).toInt();
    if (object >= 0) {
        selection.Folder = object;
        return selection;
    }
    selection.List = -object - 1;
    // Example: items 0 everyone (0), 1 and 2 root lists (-1, -2), 3 folder (1), 4 and 5 its lists
    // (-1, -2). Item 5 gives List 1 and owner 5 - 2 = 3, so Folder is 1. Item 2 gives owner 0, the
    // root.
    int owner = index - (-object); // the item standing -object places above: root or folder
    if (owner < 0) return std::nullopt;
    selection.Folder = ListsCombo->itemData(owner).toInt();
    // An owner must be the root or a folder; a negative number there means the item order is
    // broken.
    if (selection.Folder < 0) return std::nullopt;
    return selection;
}

void TWabSpreadFrame::ListsComboSelectionChange(int index) {
    if (index == ShownIndex) return;
    std::optional<TWabSelection> selection = DecodeWabSelection(index);
    // A cleared selection decodes to nothing, so the grid and ShownIndex stay as they were.
    if (!selection) return;
    LoadWabList(selection->Folder, selection->List, selection->Name);
    ShownIndex = index;
}

void TWabSpreadFrame::AddWabRow(const TWABProps& contact) {
    int row = ElTree1->rowCount();
    ElTree1->insertRow(row);
    ElTree1->setItem(row, 0, new QTableWidgetItem(Q(contact.GetPropText(PR_EMAIL_ADDRESS))));
    // Only the address and the display name are read from the contact; the two name columns get
    // empty cells.
    ElTree1->setItem(row, 1, new QTableWidgetItem(QString()));
    ElTree1->setItem(row, 2, new QTableWidgetItem(QString()));
    ElTree1->setItem(row, 3, new QTableWidgetItem(Q(contact.GetPropText(PR_DISPLAY_NAME))));
}

void TWabSpreadFrame::LoadWabList(int folder, int list, const std::string& name) {
    if (!Wab) return;
    Label1->setText(QString("Loading %1 / %2").arg(folder).arg(list));
    // Contacts are read from the selected folder, so it has to be switched before any are counted
    // or fetched.
    if (folder != CurrentFolder) {
        Wab->SelectFolder(folder);
        CurrentFolder = folder;
    }
    // Painting is held back while the rows are replaced, which avoids a repaint for each inserted
    // row.
    ElTree1->setUpdatesEnabled(false);
    ElTree1->setRowCount(0);
    // A negative list means the whole folder. Otherwise the members are found by name, and the
    // list number only chooses this branch and appears in the label.
    if (list < 0) {
        for (int i = 0; i < Wab->GetContactCount(); ++i)
            AddWabRow(*Wab->GetContact(i));
    } else {
        TWabIterator iterator(*Wab);
        iterator.OnMember = [this](TWabIterator& sender) { AddWabRow(*sender.Current); };
        iterator.ForEachListMember(name);
    }
    ElTree1->setUpdatesEnabled(true);
}

bool TWabSpreadFrame::CurrentListName(std::string& name) const {
    if (ListsCombo->currentIndex() < 0) return false;
    name = ListsCombo->currentText().toStdString();
    return true;
}

void TWabSpreadFrame::SelectListByName(const std::string& name) {
    SelectComboItemByName(ListsCombo, name);
}

} // namespace vorn
