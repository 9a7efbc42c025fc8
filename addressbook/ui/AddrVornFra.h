#pragma once
// The "Vorn Addresses" tab: the list files of the data root in a drop-down list, the chosen one
// in the grid, and the buttons to save it, make a new list, edit the column titles, add and
// delete rows, and check the list against the bounces the screening program recorded.
//
// Edits are never dropped silently: switching lists, "New" and closing the window ask whether
// to save them first (Save, Discard or Cancel). Save writes the file the list was read from;
// a file that another program changed since it was read is overwritten only after a question.

#include "addressbook/ui/VornSpreadFra.h"

#include <QWidget>
#include <functional>
#include <string>

class QComboBox;
class QMenu;
class QPushButton;
class QAction;

namespace vorn {

enum class TSaveAnswer { Save, Discard, Cancel };
// The question about unsaved edits of a list; tests put a scripted answer in its place.
using TSaveQuestion = std::function<TSaveAnswer(const std::string& listName)>;
TSaveQuestion& SaveQuestion();

class TAddrVornFrame : public QWidget {
public:
    explicit TAddrVornFrame(QWidget* parent = nullptr);

    QComboBox* ListsCombo;
    QPushButton* HeadersBtn;
    TVornSpreadFrame* VornSpreadFrame1;
    QPushButton* NewBtn;
    QPushButton* SaveBtn;
    QPushButton* SaveAsBtn; // hidden
    QPushButton* DeleteBtn; // hidden
    QPushButton* InsertLineBtn;
    QPushButton* AppendLineBtn;
    QPushButton* DeleteLineBtn;
    QPushButton* MenuBtn;
    QMenu* PopupMenu1;
    QAction* DisableBouncedItem;
    QAction* RemoveBouncedItem;

    bool Closing = false;
    int LastLoadedIndex = -1;

    void InitLists(bool selectFirst);
    // The combo filled with the list names; index of the last item equal to name (case ignored).
    void FillListsCombo(const std::string& name, int& index);
    void SelectListIndex(int index);
    bool ListFilePath(std::string& path) const;
    bool CurrentListText(std::string& name) const;
    void SelectListByName(const std::string& name);

    // Asks about unsaved edits of the list shown and saves them when told; false for Cancel
    // (or a save that failed).
    bool QuerySaveChanges();
    // Saves the list shown to its file; false when nothing was written.
    bool SaveList();
    void NewList();
    // 0 marks the bounced rows ("//bouncing: " in front), 1 removes them; both report the count.
    void CheckBounces(int mode);

private:
    void ListsComboSelectionChange(int index);
    bool AskNewListName(std::string& name);
    void UpdateButtons();
};

} // namespace vorn
