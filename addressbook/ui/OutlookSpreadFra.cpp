// The fourth book's tab of the address book.

#include "addressbook/ui/OutlookSpreadFra.h"

#include "addressbook/OutlookLists.h"
#include "addressbook/ui/VornSpreadFra.h"
#include "addressbook/ui/WabSpreadFra.h"

#include <QComboBox>
#include <QLabel>
#include <QTableWidget>

namespace vorn {

namespace {
// Shows the contacts of a TOutlook reader in a grid, chosen by list or folder in a combo box.
// InitOutlook opens the reader, fills the combo and selects its first item, which triggers the
// first load through the combo's signal. Each item carries a number whose sign tells lists from
// folders, and LoadOutlookList decodes it. Rows arrive through the reader's OnItem callback, which
// is set only while a load runs.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
} // namespace

TOutlookSpreadFrame::TOutlookSpreadFrame(QWidget* parent) : QWidget(parent) {
    BuildAddressBookFrame(*this, ListsCombo, Label1, ElTree1);
    connect(ListsCombo, &QComboBox::currentIndexChanged, this,
            [this](int i) { ListsComboSelectionChange(i); });
}

TOutlookSpreadFrame::~TOutlookSpreadFrame() = default;

void TOutlookSpreadFrame::InitOutlook() {
    OpenOutlook();
    FillOutlookCombo();
    // The fill leaves the combo at -1, so moving to 0 fires the signal that loads "Just everyone".
    if (ListsCombo->count() > 0) ListsCombo->setCurrentIndex(0);
}

bool TOutlookSpreadFrame::OpenOutlook() {
    Outlook = std::make_unique<TOutlook>();
    Outlook->Load();
    Outlook->ReadAddresses = true;
    return true;
}

void TOutlookSpreadFrame::FillOutlookCombo() {
    QSignalBlocker block(ListsCombo);
    ListsCombo->clear();
    ShownIndex = -1;
    // Item numbers: 0 is everyone, lists count down from -1 and folders count up from 1. The third
    // list gets -3 and the second folder gets 2.
    ListsCombo->addItem("Just everyone", 0);
    if (Outlook) {
        for (size_t i = 0; i < Outlook->Subjects.size(); ++i)
            ListsCombo->addItem(Q(Outlook->Subjects[i]), -static_cast<int>(i + 1));
        for (size_t i = 0; i < Outlook->FolderNames.size(); ++i)
            ListsCombo->addItem(Q(Outlook->FolderNames[i]), static_cast<int>(i + 1));
    }
    ListsCombo->setCurrentIndex(-1);
}

void TOutlookSpreadFrame::ListsComboSelectionChange(int index) {
    // Index -1 comes when the selection is cleared and has no list to load; an item already shown
    // is not read again.
    if (index == ShownIndex || index < 0) return;
    LoadOutlookList(ListsCombo->itemData(index).toInt(), ListsCombo->itemText(index).toStdString());
    ShownIndex = index;
}

void TOutlookSpreadFrame::AddOutlookRow(TOutlook& sender) {
    int row = ElTree1->rowCount();
    ElTree1->insertRow(row);
    const std::string* cells[] = {&sender.EmailAddress, &sender.FirstName, &sender.LastName,
                                  &sender.FullName};
    for (int c = 0; c < 4; ++c)
        ElTree1->setItem(row, c, new QTableWidgetItem(Q(*cells[c])));
}

void TOutlookSpreadFrame::LoadOutlookList(int object, const std::string& name) {
    if (!Outlook) return;
    // Undoes the numbering of FillOutlookCombo: 2 gives folder 1, -3 gives list 2, and the part
    // that does not apply stays -1. Both serve only the status text; the lookup below goes by
    // name.
    int folder = object > 0 ? object - 1 : -1;
    int list = object < 0 ? -object - 1 : -1;
    Label1->setText(QString("Loading %1 / %2").arg(folder).arg(list));
    ElTree1->setRowCount(0);
    // Must be set before the reader runs, since this callback is what adds the rows. It is cleared
    // at the end so that later reader calls do not add to the grid.
    Outlook->OnItem = [this](TOutlook& sender) { AddOutlookRow(sender); };
    if (object == 0) {
        Outlook->Load();
        Label1->setText("Selected all");
    } else {
        bool found = object < 0 ? FindDistList(*Outlook, name, "") : OpenContactFolder(*Outlook, name);
        Label1->setText(Q((found ? "Found " : "Did not find ") + name));
    }
    Outlook->OnItem = nullptr;
}

bool TOutlookSpreadFrame::CurrentListName(std::string& name) const {
    if (ListsCombo->currentIndex() < 0) return false;
    name = ListsCombo->currentText().toStdString();
    return true;
}

void TOutlookSpreadFrame::SelectListByName(const std::string& name) {
    SelectComboItemByName(ListsCombo, name);
}

} // namespace vorn
