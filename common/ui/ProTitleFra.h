#pragma once
// The title frame: a drop-down list of the record titles (sorted without regard to case), an
// edit box for a new or changed title and the buttons "Create", "Rename" and "Delete". The
// state and the events are the frame's TTitleList (common/TitleLogic.h); this widget shows it
// and forwards what the user does. Programmatic changes of the list fire no switch event; only
// the user's choice in the drop-down list does.

#include "common/TitleLogic.h"

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace vorn {

class TTitleFrame : public QWidget {
public:
    explicit TTitleFrame(QWidget* parent = nullptr);

    // The frame's state and events; the logic binds to it (TTitleLogic::BindFrame).
    TTitleList& List() { return FList; }

    // Components, in tab order.
    QComboBox* TitleCombo;
    QLineEdit* TitleEdit;
    QPushButton* NewBtn;
    QPushButton* RenameBtn;
    QPushButton* DeleteBtn;

private:
    void ShowList(); // the widgets follow the list
    TTitleList FList;
    bool FShowing = false;
};

} // namespace vorn
