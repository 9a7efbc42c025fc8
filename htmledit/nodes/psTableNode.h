#pragma once
// Tables: TpsTableNode shows a table, TpsTableRowNode a tr, TpsTableDataNode and
// TpsTableHeaderNode a td and a th (both TpsTableCellNode). The generic div layout places rows
// one below the other and the cells of a row side by side; the table adds the column widths
// (pixels, percent, automatic), cell spacing and padding, further passes that widen columns for
// content that does not fit, rows of equal-height cells, collapsed borders, the virtual borders
// that make border-less tables visible, and resizing columns by dragging their boundaries.

#include <memory>
#include <vector>

#include "htmledit/base/psGeometry.h"
#include "htmledit/nodes/psBlockNode.h"

namespace vorn {

class TpsVerticalResizingBar;
struct TpsVirtualBorders;

// Query answered by a cell (the cell as result node).
inline constexpr int pscIsTableCell = 1016;
// Asked of the text lines of a column: the widest character (IntArg).
inline constexpr int pscWidestChar = 477;

// The table passes that widen columns stop after this many; the last layout stays.
inline constexpr int MaxTableOverflowPasses = 8;

// Zero border widths of a border-less box become 1 pixel in the virtual borders' colour and
// style while they are enabled; the frame totals follow.
void ApplyVirtualBorders(TpsDocumentNode& node, const TpsVirtualBorders& borders);

class TpsTableNode : public TpsDivNode {
public:
    using TpsDivNode::TpsDivNode;
    ~TpsTableNode() override;
    static TpsDocumentNode* CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent);

    void HandleMessage(TpsMessage& message) override;
    void PushTagStyles(TpsElement& tagElement) override;
    void ComputeBoxMetrics(bool margins, bool borders, bool paddings) override;
    void LayoutChunk(TpsDataChunk& chain) override;
    void GetVerticalMetrics(int& left, int& top, int& width) override;
    void AfterLayout() override;
    void RealignAfterChildChange() override;
    bool TakeWidthRequest() override;

    // "cellspacing" and "cellpadding" of the start tag, read on first use (0 when absent).
    int CellSpacingValue();
    int CellPaddingValue();
    // (left, right) of column c relative to the row for the row's width.
    void ColumnPosition(int column, int width, int& left, int& right);
    int ColumnCount() const { return Columns.Count(); }
    const TpsColumnWidthList& ColumnWidths() const { return Columns; }
    // A cell of the column needs overflow more pixels (each column keeps the largest).
    void RecordOverflow(int column, int overflow);
    int ExtraWidth() const { return Extra; }
    int OverflowPasses() const { return Passes; }
    // Boundary limits of column c (absolute x), from the first row's cell and the widest
    // character of the column.
    int MinBoundaryX(int column);
    int MaxBoundaryX(int column);
    int WidestCharInColumn(int column);
    // Absolute right - right margin - cell spacing div 2.
    int InnerRightEdge();
    bool HasWidthAttribute();

private:
    void FillColumnWidths(const TpsDataChunk& chain);
    void ShiftFrozenColumns();

    int CellSpacing = -1, CellPadding = -1;
    TpsColumnWidthList Columns, Overflow;
    std::vector<std::pair<int, int>> Positions;
    bool Frozen = false;
    int Extra = 0;
    int Passes = 0;
    // An overflow recorded while the table was not being laid out.
    bool WidthRequested = false;
};

class TpsTableRowNode : public TpsDivNode {
public:
    using TpsDivNode::TpsDivNode;
    ~TpsTableRowNode() override;
    static TpsDocumentNode* CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent);

    void HandleMessage(TpsMessage& message) override;
    void Paint(TpsAbstractCanvas& canvas, bool paintChildren) override;
    void ComputeBoxMetrics(bool margins, bool borders, bool paddings) override;
    void GetVerticalMetrics(int& left, int& top, int& width) override;
    void Realign() override;
    // Every cell takes its own height from its content again before the row evens them.
    void RealignAfterChildChange() override;
    bool StacksChildren() const override { return false; }
    void BeforeLayout(TpsDataChunk& chain) override;
    void LayoutChunk(TpsDataChunk& chain) override;

    TpsTableNode* Table() const;
    int CellCount() const { return Cells; }
    bool IsLastRow() const { return LastRow; }
    // One catch area per inner column boundary (and the last when all columns are of one kind).
    void RegisterResizeAreas();
    bool IsResizing() const { return Resizing; }
    int LastWidthChange() const { return WidthChange; }
    // Whether a drag of boundary index (0-based, between cell i and i + 1; the last one is the
    // table's right edge) may put it at x.
    bool IsDragAllowed(int boundary, int x);

private:
    void StartResize(int boundary, const TpsPoint& absolute);
    void EndResize();
    void DropBar();
    void ApplyResize();
    // The absolute x of the boundary now.
    int BoundaryX(int boundary);

    int Cells = 0;
    bool LastRow = false;
    bool Resizing = false;
    int Boundary = -1;
    TpsPoint DragPos, AllowedPos;
    std::unique_ptr<TpsVerticalResizingBar> Bar;
    int WidthChange = 0;
    bool ChangePending = false;
};

class TpsTableCellNode : public TpsDivNode {
public:
    using TpsDivNode::TpsDivNode;
    void HandleMessage(TpsMessage& message) override;
    void ComputeBoxMetrics(bool margins, bool borders, bool paddings) override;
    // Content wider than the cell records the overflow of its column with the table.
    void RequireWidth(int width) override;
    bool IsTableCell() const override { return true; }

    TpsTableNode* Table() const;
    // The column of the cell: its place among the cells of its row.
    int Column() const;
    bool IsLastCell() const;
    // Whether the cell's own styles set any padding.
    bool HasOwnPadding();
};

class TpsTableDataNode : public TpsTableCellNode {
public:
    using TpsTableCellNode::TpsTableCellNode;
    static TpsDocumentNode* CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent);
};

class TpsTableHeaderNode : public TpsTableCellNode {
public:
    using TpsTableCellNode::TpsTableCellNode;
    static TpsDocumentNode* CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent);
};

} // namespace vorn
