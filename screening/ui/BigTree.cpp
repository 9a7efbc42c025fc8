// The lists of the screening program.

#include "screening/ui/BigTree.h"

#include <QDate>
#include <QHeaderView>
#include <QLocale>
#include <QStandardItemModel>

namespace vorn {

// The text follows the system locale, so its order as text is not the order in time. A list that
// shows it should also give the date's number as the sort value, as the bounce page does.
QString ShortDateText(TDateTime value) {
    if (value == 0) return {};
    int y, m, d;
    DecodeDate(value, y, m, d);
    return QLocale::system().toString(QDate(y, m, d), QLocale::ShortFormat);
}

TBigTree::TBigTree(const QStringList& headers, int mainColumn, bool checkBoxes, QWidget* parent)
    : QTreeView(parent), FModel(new QStandardItemModel(0, static_cast<int>(headers.size()), this)),
      FMainColumn(mainColumn), FCheckBoxes(checkBoxes) {
    FModel->setHorizontalHeaderLabels(headers);
    // Sorting compares the value under SortRole, not the shown text; as text, "10" would come
    // before "9". AddRow therefore fills this role for every cell.
    FModel->setSortRole(SortRole);
    setModel(FModel);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAlternatingRowColors(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    header()->setSectionsMovable(true);
    header()->setStretchLastSection(false);
    // Lets the user click a heading back to the unsorted state, so the rest of the class must cope
    // with a sort section of -1.
    header()->setSortIndicatorClearable(true);
    setSortingEnabled(true);
    header()->setSortIndicator(-1, Qt::AscendingOrder); // unsorted until the user asks
    // The model reports every change of an item here, not just clicks on a box. The tests let
    // through only a change in the main column of a list with boxes, made while FFilling is off.
    connect(FModel, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        if (FFilling || !FCheckBoxes || item->column() != FMainColumn) return;
        const bool checked = item->checkState() == Qt::Checked;
        {
            // Keeps the sort value in step with the box.
            FFilling = true;
            // This setData makes the model report a change again, from inside this handler.
            // FFilling makes the nested call return at once; without it OnItemChecked could run
            // twice for one click.
            item->setData(checked ? 1 : 0, SortRole);
            FFilling = false;
        }
        if (OnItemChecked) OnItemChecked(item->row(), checked);
    });
}

int TBigTree::RowCount() const {
    return FModel->rowCount();
}

// The new row goes to the end even when the list is sorted, so callers fill first and then call
// Resort on the header. The returned index holds only until the next sort or Clear.
int TBigTree::AddRow(const TTreeRow& row) {
    FFilling = true;
    const int columns = FModel->columnCount();
    const int index = FModel->rowCount();
    QList<QStandardItem*> items;
    std::size_t text = 0;
    for (int c = 0; c < columns; ++c) {
        auto* item = new QStandardItem;
        item->setEditable(false);
        QVariant sort;
        // SortValues may be shorter than the column count, or hold invalid entries; sort then
        // stays invalid and a fallback below is used.
        if (c < static_cast<int>(row.SortValues.size())) sort = row.SortValues[c];
        if (c == FMainColumn) {
            item->setText(row.MainText);
            if (FCheckBoxes) {
                item->setCheckable(true);
                item->setCheckState(row.Checked ? Qt::Checked : Qt::Unchecked);
                if (row.CheckReadOnly) item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
                // Without a sort value of its own, the main column sorts by its box, 1 for checked
                // and 0 for not, the same numbers the change handler writes. Sorting by that
                // column then groups the marked rows.
                if (!sort.isValid()) sort = row.Checked ? 1 : 0;
            }
        } else if (text < row.Texts.size()) {
            // The text counter moves only for columns other than the main one. With main column 3,
            // Texts[2] goes to column 2 and Texts[3] to column 4.
            item->setText(row.Texts[text++]);
        }
        item->setData(sort.isValid() ? sort : QVariant(item->text()), SortRole);
        // Each cell carries the id and the text count. Sorting moves whole rows, so RowId and
        // TextCount can read them from the main column at the row's present place.
        item->setData(row.Id, IdRole);
        item->setData(static_cast<int>(row.Texts.size()), TextCountRole);
        if (row.OwnColours) {
            item->setForeground(row.TextColour);
            // An own background replaces the view's striping for this row, so the stripe is worked
            // out here from the row's index: 0 gets the base colour, 1 the alternate one.
            item->setBackground(index % 2 ? palette().alternateBase() : palette().base());
        }
        items << item;
    }
    FModel->appendRow(items);
    FFilling = false;
    return FModel->rowCount() - 1;
}

void TBigTree::Clear() {
    // Only the rows go. The model's own clear() would also drop the columns and their labels, and
    // AddRow takes its column count from the model.
    FModel->removeRows(0, FModel->rowCount());
}

QVariant TBigTree::RowId(int row) const {
    // A row outside the list gives an invalid index, and so an invalid QVariant instead of an
    // error.
    return FModel->index(row, FMainColumn).data(IdRole);
}

bool TBigTree::RowChecked(int row) const {
    // A cell without a box has no check state; toInt() then gives 0, which is Unchecked.
    return FModel->index(row, FMainColumn).data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

QString TBigTree::Text(int row, int column) const {
    return FModel->index(row, column).data(Qt::DisplayRole).toString();
}

int TBigTree::TextCount(int row) const {
    return FModel->index(row, FMainColumn).data(TextCountRole).toInt();
}

int TBigTree::FocusedRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TBigTree::FocusRow(int row) {
    if (row < 0 || row >= RowCount()) return;
    setCurrentIndex(FModel->index(row, FMainColumn));
}

void TBigTree::FocusLastWhenNone() {
    // "Last" means the last row as now sorted, so this belongs after the sort, not before it.
    if (FocusedRow() < 0 && RowCount() > 0) FocusRow(RowCount() - 1);
}

// ---- Header ----------------------------------------------------------------------------------

int TBigTree::THeaderAdapter::SectionCount() const {
    return FTree.header()->count();
}

std::vector<THeaderSection> TBigTree::THeaderAdapter::Sections() const {
    const QHeaderView* h = FTree.header();
    std::vector<THeaderSection> sections;
    // The vector's order is the order on screen, and each entry names its column by logical index.
    // With three columns and the last one dragged to the front, the entries carry 2, 0, 1.
    for (int visual = 0; visual < h->count(); ++visual) {
        const int logical = h->logicalIndex(visual);
        sections.push_back({logical, h->sectionSize(logical), h->isSectionHidden(logical)});
    }
    return sections;
}

void TBigTree::THeaderAdapter::SetSections(const std::vector<THeaderSection>& sections) {
    QHeaderView* h = FTree.header();
    for (int visual = 0; visual < static_cast<int>(sections.size()); ++visual) {
        const THeaderSection& s = sections[visual];
        // Places are settled from left to right. As long as each column occurs once, the one
        // wanted is at or right of visual, so moving it leaves the earlier places alone. For 2, 0,
        // 1 on a fresh header, the first move puts 2 in front and the other two change nothing.
        h->moveSection(h->visualIndex(s.Logical), visual);
        h->setSectionHidden(s.Logical, s.Hidden);
        // Qt reports size 0 for a hidden section, so Sections() gives 0 for it. Skipping 0 here
        // keeps the width the column already has for when it is shown again.
        if (s.Width > 0) h->resizeSection(s.Logical, s.Width);
    }
}

TSortMode TBigTree::THeaderAdapter::SortMode(int logical) const {
    const QHeaderView* h = FTree.header();
    if (h->sortIndicatorSection() != logical) return TSortMode::None;
    return h->sortIndicatorOrder() == Qt::AscendingOrder ? TSortMode::Ascending : TSortMode::Descending;
}

void TBigTree::THeaderAdapter::SetSortMode(int logical, TSortMode mode) {
    QHeaderView* h = FTree.header();
    if (mode == TSortMode::None) {
        // None clears the sort only when this column holds it. A caller going through all columns
        // thus does not wipe the sort set for another one.
        if (h->sortIndicatorSection() == logical) h->setSortIndicator(-1, Qt::AscendingOrder);
        return;
    }
    // The list sorts by one column: the latest mode set wins over an earlier one.
    h->setSortIndicator(logical, mode == TSortMode::Ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

int TBigTree::THeaderAdapter::SortSection() const {
    const int section = FTree.header()->sortIndicatorSection();
    return section >= 0 && section < SectionCount() ? section : -1;
}

void TBigTree::THeaderAdapter::SetSortSection(int logical) {
    // Only a negative value acts here: it removes the sort. A column is chosen together with its
    // direction through SetSortMode.
    if (logical < 0) FTree.header()->setSortIndicator(-1, Qt::AscendingOrder);
}

void TBigTree::THeaderAdapter::Resort() {
    const int section = SortSection();
    // sortByColumn sorts even when column and direction are unchanged, which brings rows added
    // since the last sort into place. An unsorted list keeps the order in which it was filled.
    if (section >= 0) FTree.sortByColumn(section, FTree.header()->sortIndicatorOrder());
}

} // namespace vorn
