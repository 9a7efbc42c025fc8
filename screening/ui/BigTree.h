#pragma once
// The lists of the screening program: a tree view over a model with one row per record, striped
// rows, an optional check box in the main column, rows in colours of their own, and sorting by
// value (numbers and dates as such, not as text). Each row keeps its record's id (message number
// or report id) as item data; it is never read back from the shown text. The header layout is
// kept through TTreeHeader (screening/ElTreeUtil.h).

#include "platform/values/DateTime.h"
#include "screening/ElTreeUtil.h"

#include <QColor>
#include <QStringList>
#include <QTreeView>
#include <QVariant>

#include <functional>
#include <vector>

class QStandardItemModel;

namespace vorn {

// The date in the platform's short date format; empty for 0 (no date).
QString ShortDateText(TDateTime value);

// One row as the pages fill it.
struct TTreeRow {
    QString MainText;
    bool Checked = false;
    // The box shows the mark but the user cannot change it.
    bool CheckReadOnly = false;
    // The texts of the other columns, in column order (the main column skipped). Fewer texts
    // leave the last columns empty.
    std::vector<QString> Texts;
    // Per column (main column included): the value sorted by; an invalid value sorts by the text.
    std::vector<QVariant> SortValues;
    QVariant Id;
    // Rows that stop using the list's colours: this text colour on the striped background.
    bool OwnColours = false;
    QColor TextColour;
};

class TBigTree : public QTreeView {
public:
    // The data role of the record's id and of the sort value.
    static constexpr int IdRole = Qt::UserRole + 1;
    static constexpr int SortRole = Qt::UserRole + 2;
    // The number of column texts a row was given (the main column's text not counted).
    static constexpr int TextCountRole = Qt::UserRole + 3;

    TBigTree(const QStringList& headers, int mainColumn, bool checkBoxes, QWidget* parent = nullptr);

    QStandardItemModel* Model() const { return FModel; }
    int MainColumn() const { return FMainColumn; }
    int RowCount() const;
    // Appends a row; its index.
    int AddRow(const TTreeRow& row);
    void Clear();

    QVariant RowId(int row) const;
    bool RowChecked(int row) const;
    // The row's text in a column.
    QString Text(int row, int column) const;
    int TextCount(int row) const;
    // The focused row, -1 none.
    int FocusedRow() const;
    void FocusRow(int row);
    // Gives the focus to the last row when no row has it.
    void FocusLastWhenNone();

    // The user (not the code) flipped the check box of a row.
    std::function<void(int row, bool checked)> OnItemChecked;

    // The header as the layout code sees it.
    TTreeHeader& Header() { return FHeader; }

private:
    class THeaderAdapter : public TTreeHeader {
    public:
        explicit THeaderAdapter(TBigTree& tree) : FTree(tree) {}
        int SectionCount() const override;
        std::vector<THeaderSection> Sections() const override;
        void SetSections(const std::vector<THeaderSection>& sections) override;
        TSortMode SortMode(int logical) const override;
        void SetSortMode(int logical, TSortMode mode) override;
        int SortSection() const override;
        void SetSortSection(int logical) override;
        void Resort() override;

    private:
        TBigTree& FTree;
    };

    QStandardItemModel* FModel;
    int FMainColumn;
    bool FCheckBoxes;
    bool FFilling = false;
    THeaderAdapter FHeader{*this};
};

} // namespace vorn
