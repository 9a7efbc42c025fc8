// The list-file grid on a table view, with the cell editor's Tab and arrow moves.

#include "addressbook/ui/VornSpreadFra.h"

#include "platform/os/ScopeGuards.h"

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace vorn {

namespace {

// Puts a table view over one TListSheet and turns key presses into moves between cells. The model
// reads and writes the sheet directly, while the frame's methods change whole rows or files
// between BeginChange and EndChange so that the view resets. A method that does so first calls
// EndEdit, because an open editor must commit to the old content and not to what replaces it.
// EditColumn carries the column from one edit to the next and is shared by the delegate, the arrow
// keys and the two cell moves.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Tab and Shift+Tab inside the cell editor: the edit ends with its text, then the frame moves.
class TCellDelegate : public QStyledItemDelegate {
public:
    // The frame becomes the delegate's QObject parent and so deletes it; a view does not take
    // ownership of its delegate.
    TCellDelegate(TVornSpreadFrame& frame) : QStyledItemDelegate(&frame), FFrame(&frame) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        // Editors opened by mouse or typing pass through here too, so a following Tab starts from
        // the right column.
        FFrame->EditColumn = index.column();
        return QStyledItemDelegate::createEditor(parent, option, index);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
                auto* editor = qobject_cast<QWidget*>(object);
                // Qt usually reports Shift+Tab as Key_Backtab, but a Tab with the Shift modifier
                // is accepted as well.
                bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
                // The order matters: commit writes the text through the model, close removes the
                // editor, and only then may another cell be opened. NoHint keeps the view from
                // choosing the next cell itself.
                emit commitData(editor);
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                if (back)
                    FFrame->EditPreviousCell();
                else
                    FFrame->EditNextCell();
                // Consumed here, or the base delegate would handle the same Tab again.
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    TVornSpreadFrame* FFrame;
};

} // namespace

int TListTableModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, so a valid parent gets 0.
    return parent.isValid() ? 0 : static_cast<int>(FSheet->Rows.size());
}

int TListTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FSheet->ColumnCount();
}

QVariant TListTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    return Q(FSheet->Cell(index.row(), index.column()));
}

bool TListTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    int columns = FSheet->ColumnCount();
    FSheet->SetCell(index.row(), index.column(), value.toString().toStdString());
    emit dataChanged(index, index);
    // Storing a cell can change the sheet's column count. dataChanged does not tell the view about
    // that, so a full reset follows.
    if (FSheet->ColumnCount() != columns) {
        beginResetModel();
        endResetModel();
    }
    return true;
}

QVariant TListTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    // There may be fewer captions than columns; the columns beyond them get an empty title.
    if (section >= 0 && static_cast<size_t>(section) < FSheet->Captions.size())
        return Q(FSheet->Captions[static_cast<size_t>(section)]);
    return QString();
}

Qt::ItemFlags TListTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

TVornSpreadFrame::TVornSpreadFrame(QWidget* parent) : QWidget(parent) {
    Model = new TListTableModel(Sheet, this);
    ElTree1 = new QTableView(this);
    ElTree1->setModel(Model);
    ElTree1->setItemDelegate(new TCellDelegate(*this));
    ElTree1->setSelectionMode(QAbstractItemView::SingleSelection);
    ElTree1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ElTree1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    ElTree1->horizontalHeader()->setStretchLastSection(true);
    ElTree1->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ElTree1);
}

bool TVornSpreadFrame::LoadListFile(const std::string& path) {
    EndEdit();
    BeginChange();
    // Ends the reset even when the load throws. Otherwise the exception would leave the model in
    // the middle of a reset.
    const TScopeExit end([this] { EndChange(); });
    return Sheet.LoadListFile(path);
}

void TVornSpreadFrame::SaveListFile(const std::string& path) {
    EndEdit();
    BeginChange();
    const TScopeExit end([this] { EndChange(); });
    Sheet.SaveListFile(path);
}

void TVornSpreadFrame::ClearGrid() {
    EndEdit();
    BeginChange();
    Sheet.Clear();
    EndChange();
}

void TVornSpreadFrame::SetHeaderEditMode(bool on) {
    EndEdit();
    BeginChange();
    Sheet.SetHeaderEditMode(on);
    EndChange();
    if (on && !Sheet.Rows.empty()) FocusRow(0);
}

void TVornSpreadFrame::InsertLine() {
    // Read before the reset, which clears the view's current index; afterwards the row would be
    // -1.
    int row = FocusedRow();
    if (row < 0) return;
    EndEdit();
    BeginChange();
    Sheet.InsertLine(row);
    EndChange();
    FocusRow(row);
}

void TVornSpreadFrame::AppendLine() {
    EndEdit();
    BeginChange();
    int row = Sheet.AppendLine();
    EndChange();
    FocusRow(row);
}

void TVornSpreadFrame::DeleteLine() {
    int row = FocusedRow();
    if (row < 0) return;
    EndEdit();
    BeginChange();
    Sheet.DeleteLine(row);
    EndChange();
    // Focus goes to the row that moved up, or to the new last row. Deleting row 4 of five leaves
    // four rows, so min(4, 3) picks 3; deleting row 1 stays at 1.
    if (!Sheet.Rows.empty()) FocusRow(std::min(row, static_cast<int>(Sheet.Rows.size()) - 1));
}

void TVornSpreadFrame::EndEdit() {
    // The view returns the open editor as the index widget of the current cell; null means no edit
    // is running and there is nothing to commit.
    QWidget* editor = ElTree1->indexWidget(ElTree1->currentIndex());
    if (!editor) return;
    // Committing is what a focus change does: the text stays.
    auto* delegate = ElTree1->itemDelegate();
    emit delegate->commitData(editor);
    emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool TVornSpreadFrame::IsEditing() const {
    return ElTree1->indexWidget(ElTree1->currentIndex()) != nullptr;
}

void TVornSpreadFrame::FocusRow(int row) {
    // After a reset the current index is invalid and its column is -1, so max() falls back to
    // column 0. A row outside the grid gives an invalid index and changes nothing.
    QModelIndex index = Model->index(row, std::max(ElTree1->currentIndex().column(), 0));
    if (!index.isValid()) return;
    ElTree1->setCurrentIndex(index);
    ElTree1->scrollTo(index);
}

int TVornSpreadFrame::FocusedRow() const {
    QModelIndex index = ElTree1->currentIndex();
    return index.isValid() ? index.row() : -1;
}

void TVornSpreadFrame::EditCell(int row, int column) {
    QModelIndex index = Model->index(row, column);
    if (!index.isValid()) return;
    ElTree1->setCurrentIndex(index);
    ElTree1->scrollTo(index);
    EditColumn = column;
    ElTree1->edit(index);
}

void TVornSpreadFrame::EditPreviousCell() {
    int row = FocusedRow();
    int column = EditColumn;
    // The sheet works out the target and changes row and column in place; false means there is no
    // cell to move to, and the focus stays.
    if (row < 0 || !Sheet.PreviousCell(row, column)) return;
    EditCell(row, column);
}

void TVornSpreadFrame::EditNextCell() {
    int row = FocusedRow();
    int column = EditColumn;
    if (row < 0 || !Sheet.NextCell(row, column)) return;
    EditCell(row, column);
}

bool TVornSpreadFrame::eventFilter(QObject* watched, QEvent* event) {
    // Arrow keys inside an open editor are left alone, so they still move the text cursor.
    if (watched == ElTree1 && event->type() == QEvent::KeyPress && !IsEditing()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier &&
            (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)) {
            // A click may have moved the current cell without opening an editor, so the starting
            // column is taken from the view first.
            if (ElTree1->currentIndex().isValid()) EditColumn = ElTree1->currentIndex().column();
            if (key->key() == Qt::Key_Left)
                EditPreviousCell();
            else
                EditNextCell();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SelectComboItemByName(QComboBox* combo, const std::string& name) {
    if (combo->count() == 0) return;
    // MatchFixedString compares the whole text and ignores case. A name that is not found leaves
    // an existing selection as it is.
    int index = combo->findText(Q(name), Qt::MatchFixedString);
    if (index >= 0)
        combo->setCurrentIndex(index);
    else if (combo->currentIndex() < 0)
        combo->setCurrentIndex(0);
}

} // namespace vorn
