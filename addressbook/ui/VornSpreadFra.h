#pragma once
// The list-file grid: a table view over one list file's content (TListSheet). Cells are edited
// in place; while a cell is being edited, Tab and Shift+Tab end the edit and move to the next or
// previous cell (wrapping between rows, stopping at the grid's ends), and so do Right and Left
// on the grid outside an edit. A click elsewhere (a button) ends the edit as Qt does when the
// editor loses the focus: the typed text is kept and the click reaches its target.

#include "addressbook/ListSheet.h"

#include <QAbstractTableModel>
#include <QWidget>

class QComboBox;
class QTableView;

namespace vorn {

class TListTableModel : public QAbstractTableModel {
public:
    TListTableModel(TListSheet& sheet, QObject* parent) : QAbstractTableModel(parent), FSheet(&sheet) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Call around any change of the sheet made outside the model.
    void BeginChange() { beginResetModel(); }
    void EndChange() { endResetModel(); }

private:
    TListSheet* FSheet; // the frame's
};

class TVornSpreadFrame : public QWidget {
public:
    explicit TVornSpreadFrame(QWidget* parent = nullptr);

    TListSheet Sheet;
    TListTableModel* Model;
    QTableView* ElTree1;

    // Loads the file (see TListSheet::LoadListFile); the grid shows the result.
    bool LoadListFile(const std::string& path);
    // Ends a running edit, then saves. Raises EListFileError.
    void SaveListFile(const std::string& path);
    void ClearGrid();
    void SetHeaderEditMode(bool on);
    void InsertLine();
    void AppendLine();
    void DeleteLine();
    // Ends a running cell edit, keeping its text.
    void EndEdit();
    // Starts the cell editor on that cell (its row focused and selected).
    void EditCell(int row, int column);
    void EditPreviousCell();
    void EditNextCell();
    void FocusRow(int row);
    int FocusedRow() const;
    bool IsEditing() const;
    // Call around changes of Sheet made from outside.
    void BeginChange() { Model->BeginChange(); }
    void EndChange() { Model->EndChange(); }

    // The column of the cell edited last.
    int EditColumn = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Selects the combo's item equal to the name; when there is none and nothing is selected, the
// first item. The selection change reaches the combo's handlers.
void SelectComboItemByName(QComboBox* combo, const std::string& name);

} // namespace vorn
