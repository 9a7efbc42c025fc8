#pragma once
// A row and column view of one table inside an element chain, for the table commands: the chain
// is focused on the table for the object's whole life; rows and cells are listed, rows and
// columns inserted and deleted, the cursor moved between cells, and column and table widths
// changed by editing the tags. Widths as TpsHtmlTag reads them: positive pixels, -n for n percent,
// 0 none. Every operation that changes the chain rebuilds the model.
//
// Ragged tables are handled: column operations skip rows that lack the cell, and an operation
// changes nothing until it is known to succeed. New widths are at least 1 pixel or 1 percent.

#include <memory>
#include <string>
#include <vector>

#include "htmledit/base/psGeometry.h"
#include "htmledit/chain/psDataChunk.h"

namespace vorn {

struct TpsTableCellDataAccess {
    TpsElement* StartTag = nullptr;
    TpsElement* EndTag = nullptr;
    bool HasCursor = false;
};

class TpsTableRowDataAccess {
public:
    int CellCount() const { return static_cast<int>(Cells.size()); }
    // 0 to count - 1 (EpsAssertionFailure otherwise).
    TpsTableCellDataAccess& GetCell(int index);
    const TpsTableCellDataAccess& GetCell(int index) const;
    TpsTableCellDataAccess& LastCell();
    TpsTableCellDataAccess& AddCell();

    TpsElement* StartTag = nullptr;
    TpsElement* EndTag = nullptr;

private:
    std::vector<TpsTableCellDataAccess> Cells;
};

class TpsTableDataAccess {
public:
    // A chain and the table's start tag (code 22, kind start) and end tag (kind end) must be
    // given; an owned chain is freed with the object.
    TpsTableDataAccess(TpsDataChunk* chain, TpsElement* tableStart, TpsElement* tableEnd,
                       TpsStyleSheet* sheet, bool ownsChain);
    ~TpsTableDataAccess();
    TpsTableDataAccess(const TpsTableDataAccess&) = delete;
    TpsTableDataAccess& operator=(const TpsTableDataAccess&) = delete;

    int RowCount() const { return static_cast<int>(Rows.size()); }
    // 0 to count - 1 (EpsAssertionFailure otherwise).
    TpsTableRowDataAccess& GetRow(int index);
    // The first row with a cell that holds the cursor, and that cell's index; -1 when none.
    int CursorRow() const;
    int CursorColumn() const;

    void InsertRowAbove() { InsertRow(false); }
    void InsertRowBelow() { InsertRow(true); }
    void InsertColumnLeft() { InsertColumn(false); }
    void InsertColumnRight() { InsertColumn(true); }
    void DeleteCurrentRow();
    void DeleteRow(int index);
    void DeleteCurrentColumn();
    void DeleteColumn(int index);
    void MoveCursorToCell(int column, int row);
    // The first row's cell: (width, kind) with kind 0 pixels, 1 percent, 2 none.
    void GetColumnWidth(int column, int& width, TpsColumnWidthKind& kind);
    void ResizeColumn(int column, int delta, int tableWidth);
    void ResizeTable(int delta, int tableWidth, int offset, int containerWidth);
    void SetEqualPercentWidths();
    bool HasTableWidth() const;
    std::string GetClassName() const;
    std::string GetInlineStyle() const;
    // One entry per cell of the first row.
    void LoadColumnWidths(TpsColumnWidthList& list);

private:
    void Rebuild();
    void InsertRow(bool below);
    void InsertColumn(bool right);
    void AssertColumn(int column);
    std::set<TpsColumnWidthKind> FirstRowKinds();
    int CellWidth(int column);
    // Sets the width of column n in every row that has that cell (the first row always).
    void SetColumnWidth(int column, int width);
    void FixPercentSum(int column);
    void ResizePercent(int column, int delta, int tableWidth);

    // Destroyed in reverse order: the focus ends before an owned chain is freed.
    std::unique_ptr<TpsDataChunk> Owned;
    TpsDataChunk* Chain;
    TpsFocusGuard Focused;
    TpsStyleSheet* Sheet;
    TpsElement* TableStart;
    std::vector<TpsTableRowDataAccess> Rows;
};

// The column widths of the first table of a chain, one entry per cell of its first row.
void LoadColumnWidthsFromChunk(TpsColumnWidthList& list, TpsDataChunk& chunk);

} // namespace vorn
