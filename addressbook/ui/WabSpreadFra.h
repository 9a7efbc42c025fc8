#pragma once
// The "Outlook Express Adresses" tab: the vCard address book (platform/addr) read-only, its
// lists and folders in a drop-down list and the chosen one's members in a grid (address, two
// empty cells, display name). The book's folder is the "vCard Folder" setting of the state file;
// without it, or when it does not exist, the tab stays empty.

#include "platform/addr/WabObj.h"

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QTableWidget;

namespace vorn {

// Lays out a book frame: "List or Folder:", its combo and a hidden note above a read-only grid of
// Address, First Name, Last Name and Full Name. The address-book and Outlook frames share it.
void BuildAddressBookFrame(QWidget& frame, QComboBox*& combo, QLabel*& note, QTableWidget*& grid);

// What one combo entry stands for: a folder (List -1) or a list of that folder, and its text.
struct TWabSelection {
    int Folder = 0;
    int List = -1;
    std::string Name;
};

class TWabSpreadFrame : public QWidget {
public:
    explicit TWabSpreadFrame(QWidget* parent = nullptr);
    ~TWabSpreadFrame() override;

    QComboBox* ListsCombo;
    QLabel* Label1; // hidden status
    QTableWidget* ElTree1;
    std::unique_ptr<TWAB> Wab;
    int CurrentFolder = -1;
    int ShownIndex = -1; // the combo index shown last

    void InitWab();
    bool OpenWab();
    void FillWabCombo();
    std::optional<TWabSelection> DecodeWabSelection(int index) const;
    void LoadWabList(int folder, int list, const std::string& name);
    bool CurrentListName(std::string& name) const;
    void SelectListByName(const std::string& name);

private:
    void ListsComboSelectionChange(int index);
    void AddWabRow(const TWABProps& contact);
};

} // namespace vorn
