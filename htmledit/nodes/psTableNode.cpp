// Table, row and cell nodes: column widths and positions, the widening passes, equal-height rows,
// cell boxes with spacing, padding, collapsed and virtual borders, and column resizing.

#include "htmledit/nodes/psTableNode.h"

#include <algorithm>
#include <numeric>

#include "htmledit/base/psGlobals.h"
#include "htmledit/chain/psDataChunk.h"
#include "htmledit/css/psStyleSheets.h"
#include "htmledit/nodes/psCanvas.h"
#include "htmledit/nodes/psEditorHost.h"
#include "htmledit/nodes/psImageNode.h"
#include "htmledit/nodes/psTextSelection.h"

namespace vorn {

namespace {

// Lays out tables, rows and cells and lets the user drag column edges. The table takes its column
// widths from the first row, each row asks it where the newest cell goes, and a cell too narrow
// for its content reports the missing pixels through RecordOverflow. The table then freezes the
// columns, widens them and lays the same elements out again, a bounded number of times. A row
// follows the drag of an edge and on release posts the messages that change the column or table.
// Cells rely on facts their row collects before they are made.
bool IsCellStart(const TpsElement* e) {
    return TpsDataChunk::IsTagOf(e, tcTd, tkStart) || TpsDataChunk::IsTagOf(e, tcTh, tkStart);
}

// Calls visit for each row start tag of the table that begins at start (nested tables passed
// over), with the cell start tags of that row.
template <class F> void ForEachRow(const TpsElement* start, F visit) {
    // Depth counts nested tables only. The outer table's own end tag arrives at depth 0 and ends
    // the walk.
    int depth = 0;
    std::vector<TpsElement*> cells;
    bool inRow = false;
    // A row is closed by the next row's start or the table's end, not by its own end tag, so a row
    // without one is still visited. A row without cells is visited with an empty list.
    auto flush = [&] {
        if (inRow) visit(cells);
        cells.clear();
        inRow = false;
    };
    for (TpsElement* e = start ? start->Next : nullptr; e; e = e->Next) {
        if (TpsDataChunk::IsTagOf(e, tcTable, tkStart)) {
            ++depth;
        } else if (TpsDataChunk::IsTagOf(e, tcTable, tkEnd)) {
            if (depth-- == 0) break;
        } else if (depth == 0 && TpsDataChunk::IsTagOf(e, tcTr, tkStart)) {
            flush();
            inRow = true;
        } else if (depth == 0 && inRow && IsCellStart(e)) {
            cells.push_back(e);
        }
    }
    flush();
}

TpsElement* FirstTagOf(const TpsDataChunk& chain, int code) {
    for (TpsElement* e = chain.Head(); e; e = e->Next)
        if (TpsDataChunk::IsTagOf(e, code, tkStart)) return e;
    return nullptr;
}

// Reading stops at the first character that is no digit: "12px" gives 12 and "-5" gives 0. The cap
// of 100000 is applied at each digit, so a long run of digits cannot overflow the int.
int TagNumber(TpsElement* tag, const char* name) {
    if (!TpsDataChunk::IsTag(tag)) return 0;
    int value = 0;
    std::string text;
    if (!tag->Tag->GetAttribute(name, text)) return 0;
    // Digits only; anything else reads as 0.
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = std::min(value * 10 + (c - '0'), 100000);
    }
    return value;
}

} // namespace

// Acts when the node has no border style or at least one side of width 0. Only zero sides become 1
// pixel wide, but colour and style are replaced for all four. The frame sums are rebuilt because
// they include the border widths.
void ApplyVirtualBorders(TpsDocumentNode& node, const TpsVirtualBorders& borders) {
    if (!borders.Enabled) return;
    int* widths[] = {&node.BorderLeft, &node.BorderTop, &node.BorderRight, &node.BorderBottom};
    const bool anyZero = std::any_of(std::begin(widths), std::end(widths), [](int* w) { return *w == 0; });
    if (node.BorderStyle != nbsNone && !anyZero) return;
    for (int* w : widths)
        if (*w == 0) *w = 1;
    node.BorderColor = borders.Color;
    node.BorderStyle = static_cast<int>(borders.Style) + 1;
    node.FrameLeft = node.MarginLeft + node.BorderLeft + node.PaddingLeft;
    node.FrameTop = node.MarginTop + node.BorderTop + node.PaddingTop;
    node.FrameRight = node.MarginRight + node.BorderRight + node.PaddingRight;
    node.FrameBottom = node.MarginBottom + node.BorderBottom + node.PaddingBottom;
}

// ---- table

TpsTableNode::~TpsTableNode() = default;

TpsDocumentNode* TpsTableNode::CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent) {
    return ChunkStartsWithBlock(chunk, tcTable) ? AddNodeTo<TpsTableNode>(parent) : nullptr;
}

void TpsTableNode::HandleMessage(TpsMessage& m) {
    TpsDivNode::HandleMessage(m);
    if (m.Kind == mkInternal && m.Code == pscIsTable) {
        m.BoolArg = true;
        m.ResultNode = this;
        m.MarkHandled(this);
    }
}

// A negative field means not read yet. LayoutChunk sets it back to -1, so a changed attribute is
// picked up at the next layout and read from the tag only once in between.
int TpsTableNode::CellSpacingValue() {
    if (CellSpacing < 0) CellSpacing = TagNumber(StartTag(), "cellspacing");
    return CellSpacing;
}

int TpsTableNode::CellPaddingValue() {
    if (CellPadding < 0) CellPadding = TagNumber(StartTag(), "cellpadding");
    return CellPadding;
}

bool TpsTableNode::HasWidthAttribute() {
    return StartTag() && StartTag()->Tag->HasWidth();
}

// A bgcolor becomes a background style pushed before the base class pushes the tag's styles. A
// value that ParseCssColor does not know pushes nothing.
void TpsTableNode::PushTagStyles(TpsElement& tagElement) {
    std::string color;
    if (tagElement.Tag->GetAttribute("bgcolor", color) && ParseCssColor(color) != clNone)
        StyleStack().PushStyle(Editor().InternalStyleId("background-color:" + color));
    TpsDivNode::PushTagStyles(tagElement);
}

void TpsTableNode::ComputeBoxMetrics(bool margins, bool borders, bool paddings) {
    TpsDivNode::ComputeBoxMetrics(margins, borders, paddings);
    // The spacing replaces the table's padding on all sides, whatever the paddings argument says,
    // so the outer cells stand off the border by the same distance as from each other. The frame
    // sums must follow this change, and ApplyVirtualBorders comes last because it may alter the
    // borders again.
    if (const int spacing = CellSpacingValue(); spacing > 0)
        PaddingLeft = PaddingTop = PaddingRight = PaddingBottom = spacing;
    FrameLeft = MarginLeft + BorderLeft + PaddingLeft;
    FrameTop = MarginTop + BorderTop + PaddingTop;
    FrameRight = MarginRight + BorderRight + PaddingRight;
    FrameBottom = MarginBottom + BorderBottom + PaddingBottom;
    ApplyVirtualBorders(*this, Editor().Tables().VirtualBorders);
}

// Only the first row's width attributes count. With two cells in the first row and three in a
// later one the table gets three columns, the third of kind cwkNone, and that alone makes
// ColumnPosition share the width equally among all three.
void TpsTableNode::FillColumnWidths(const TpsDataChunk& chain) {
    Columns.Clear();
    bool first = true;
    int largest = 0;
    ForEachRow(FirstTagOf(chain, tcTable), [&](const std::vector<TpsElement*>& cells) {
        if (first)
            for (TpsElement* cell : cells) {
                int width = 0;
                if (!cell->Tag->GetIntLength("width", width)) width = 0;
                Columns.AddFromAttribute(width);
            }
        first = false;
        largest = std::max(largest, static_cast<int>(cells.size()));
    });
    // Rows longer than the first (or a first row without cells): the extra columns are automatic.
    while (Columns.Count() < largest)
        Columns.Add(0, cwkNone);
}

// Gives the first and last pixel of a column, counted from the row's content edge, and stores them
// so that a later widening pass can start from them. Once Frozen is set, stored positions are
// returned and the width argument has no effect on them.
void TpsTableNode::ColumnPosition(int column, int width, int& left, int& right) {
    if (Frozen && column >= 0 && column < static_cast<int>(Positions.size())) {
        left = Positions[static_cast<size_t>(column)].first;
        right = Positions[static_cast<size_t>(column)].second;
        return;
    }
    const int n = Columns.Count();
    if (n == 0 || column < 0 || column >= n) {
        // Not a column of the table: nothing to share, the cell takes the whole row.
        left = 0;
        right = width - 1;
        return;
    }
    const int spacing = CellSpacingValue();
    // Only the gaps between columns are taken off here; the spacing at the outer edges is already
    // in the table's padding.
    const int inner = width - (n - 1) * spacing;
    int x = 0, w = 0;
    if (Columns.GetColumnWidthTypes().contains(cwkNone)) {
        const int share = inner / n;
        x = column * (share + spacing);
        // The last column takes what the division leaves over. With width 305, spacing 2 and three
        // columns, inner is 301 and share 100: the columns start at 0, 102 and 204, and the last
        // is 101 wide and ends at 304.
        w = n > 1 && column == n - 1 ? width - x : share;
    } else {
        Columns.GetColumnPlacement(column, spacing, inner, x, w);
    }
    left = x;
    right = x + w - 1;
    if (static_cast<int>(Positions.size()) < n) Positions.resize(static_cast<size_t>(n));
    Positions[static_cast<size_t>(column)] = {left, right};
}

// Keeps the largest shortage per column, since one width must serve the cells of every row. Zero
// entries fill the list up to the column. A report that comes while the table is not being laid
// out also sets WidthRequested, which TakeWidthRequest hands out.
void TpsTableNode::RecordOverflow(int column, int overflow) {
    if (column < 0 || overflow <= 0) return;
    if (!Flags.GetFlag(wfBeingLaidOut)) WidthRequested = true;
    while (Overflow.Count() <= column)
        Overflow.Add(0, cwkPixels);
    if (Overflow.GetWidth(column) < overflow) Overflow.SetWidth(column, overflow);
}

// Each column grows by its own overflow and moves right by the sum of those before it. Columns at
// 0..99, 102..201 and 204..303 with overflows 10, 0 and 5 become 0..109, 112..211 and 214..318, so
// the gaps keep their size.
void TpsTableNode::ShiftFrozenColumns() {
    int before = 0;
    for (size_t c = 0; c < Positions.size(); ++c) {
        const int own = static_cast<int>(c) < Overflow.Count() ? Overflow.GetWidth(static_cast<int>(c)) : 0;
        Positions[c].first += before;
        Positions[c].second += before + own;
        before += own;
    }
}

void TpsTableNode::GetVerticalMetrics(int& left, int& top, int& width) {
    TpsDivNode::GetVerticalMetrics(left, top, width);
    // The spacing stands between rows: a row after another row gets it, a line (one of comments
    // between the rows) does not, nor does the row after such a line once more.
    TpsWindow* asking = nullptr;
    // The last child still marked as being laid out is taken as the one asking for its place. When
    // no child is marked, the spacing is still added if a finished row exists.
    for (int i = ChildCount() - 1; i >= 0 && !asking; --i)
        if (Child(i)->Flags.GetFlag(wfBeingLaidOut)) asking = Child(i);
    if (asking && !asking->Flags.GetFlag(wfBlock)) return;
    for (int i = 0; i < ChildCount(); ++i) {
        TpsWindow* child = Child(i);
        if (!child->Flags.GetFlag(wfBeingLaidOut) && !child->Flags.GetFlag(wfFloating) &&
            child->Flags.GetFlag(wfBlock)) {
            top += CellSpacingValue();
            break;
        }
    }
}

// Sets the table's width. A width attribute goes first, a negative value being a percentage: -50
// with 600 offered gives 300. Otherwise columns that are all in pixels give their sum, and failing
// that the table takes the offered width. Margins are added in the first two cases, and Extra
// always, so the pixels won by the widening passes are kept.
void TpsTableNode::AfterLayout() {
    int offered = Width();
    if (auto* parent = dynamic_cast<TpsBlockNode*>(Parent())) {
        int l = 0, t = 0;
        parent->GetVerticalMetrics(l, t, offered);
    }
    int width = offered;
    int value = 0;
    if (StartTag() && StartTag()->Tag->GetIntLength("width", value) && value != 0) {
        width = value < 0 ? RoundQuotient(static_cast<long long>(-value) * offered, 100) : value;
        width += MarginLeft + MarginRight;
    } else if (Columns.Count() > 0 && Columns.AllOfKind(cwkPixels)) {
        width = Columns.SumOfKinds({cwkPixels}) + MarginLeft + MarginRight;
    }
    SetSize(width + Extra, -1);
}

// Runs one normal layout, then repeats it while cells report overflow. State of an earlier layout
// is cleared first: old frozen positions would otherwise fix the columns before the new widths are
// read.
void TpsTableNode::LayoutChunk(TpsDataChunk& chain) {
    Extra = 0;
    Passes = 0;
    Frozen = false;
    Positions.clear();
    Overflow.Clear();
    CellSpacing = CellPadding = -1;
    FillColumnWidths(chain);
    const bool unpacked = IsUnpacked();
    // An unpacked table gets its width before its children are laid out, as the rows take theirs
    // from it. This is repeated in each pass because Extra has grown.
    if (unpacked) AfterLayout();
    TpsDivNode::LayoutChunk(chain);

    std::vector<int> previous;
    for (;;) {
        // The overflow is copied because the list is used up by the shift and cleared before the
        // next layout, which records only what is still missing then.
        std::vector<int> overflow;
        for (int c = 0; c < Overflow.Count(); ++c)
            overflow.push_back(Overflow.GetWidth(c));
        const int sum = std::accumulate(overflow.begin(), overflow.end(), 0);
        // Bounded: content that overflows by the same amount again would do so for ever (a
        // nested table of 100 % with a margin); the last layout stays.
        if (sum <= 0 || Passes >= MaxTableOverflowPasses || overflow == previous) break;
        previous = overflow;
        ++Passes;
        Frozen = true;
        ShiftFrozenColumns();
        // Columns widened by 10 and 5 pixels make the whole table 15 wider. Extra adds up over the
        // passes, just as the frozen positions do.
        Extra += sum;
        Overflow.Clear();
        // The chain back from the children, between copies of the table's tags.
        auto again = std::make_unique<TpsDataChunk>();
        again->Append(CopyElement(StartTag(), false));
        for (int i = 0; i < ChildCount(); ++i) {
            auto* child = dynamic_cast<TpsDocumentNode*>(Child(i));
            // Floating children are left out of the rebuilt chain; only the parts of the children
            // in the flow go back into it.
            if (!child || child->Flags.GetFlag(wfFloating)) continue;
            std::unique_ptr<TpsDataChunk> part = child->GetChunk(false);
            if (part) again->InsertChunk(*part, nullptr, true);
        }
        again->Append(CopyElement(EndTag(), false));
        // The chunks must be fetched before this, since they come from the children. Removal runs
        // from the end, and floats belonging to the table are removed at the root, because they
        // are not among its children and would otherwise remain beside the new ones.
        while (ChildCount() > 0)
            RemoveChild(Child(ChildCount() - 1));
        Root()->RemoveFloatingWindowsOf(this);
        FillColumnWidths(*again);
        if (unpacked) AfterLayout();
        TpsDivNode::LayoutChunk(*again);
    }
    // One row, the last, holds the resize areas for the whole table. They are registered after the
    // passes, when cell positions and table height are final.
    for (int i = ChildCount() - 1; i >= 0; --i)
        if (auto* row = dynamic_cast<TpsTableRowNode*>(Child(i))) {
            row->RegisterResizeAreas();
            break;
        }
    // The table's final content width is reported through the base class only now, so that the
    // widths of passes given up are not passed on.
    TpsDivNode::RequireWidth(Width() - FrameWidth());
}

// An unchanged height returns early: the resize areas depend on it and would come out the same.
void TpsTableNode::RealignAfterChildChange() {
    const int before = Height();
    Realign();
    if (Height() == before) return;
    // The resize areas span the table.
    for (int i = ChildCount() - 1; i >= 0; --i)
        if (auto* row = dynamic_cast<TpsTableRowNode*>(Child(i))) {
            row->RegisterResizeAreas();
            break;
        }
}

// Reading clears the request, so each one is acted on once.
bool TpsTableNode::TakeWidthRequest() {
    const bool requested = WidthRequested;
    WidthRequested = false;
    return requested;
}

// Asks every cell of the column, in all rows, for its widest character. The index counts cells
// only, so other children of a row do not shift the columns. The message lives on the stack, hence
// FreeAfterDispatch is off.
int TpsTableNode::WidestCharInColumn(int column) {
    int widest = 0;
    for (int r = 0; r < ChildCount(); ++r) {
        TpsWindow* row = Child(r);
        int c = 0;
        for (int i = 0; i < row->ChildCount(); ++i) {
            auto* cell = dynamic_cast<TpsTableCellNode*>(row->Child(i));
            if (!cell || c++ != column) continue;
            TpsMessage ask(mkInternal, pscWidestChar);
            ask.FreeAfterDispatch = false;
            cell->SendToTree(ask, true);
            widest = std::max(widest, ask.IntArg);
        }
    }
    return widest;
}

namespace {
TpsTableCellNode* FirstRowCell(TpsTableNode& table, int column) {
    for (int r = 0; r < table.ChildCount(); ++r) {
        TpsWindow* row = table.Child(r);
        if (!dynamic_cast<TpsTableRowNode*>(row)) continue;
        int c = 0;
        for (int i = 0; i < row->ChildCount(); ++i)
            if (auto* cell = dynamic_cast<TpsTableCellNode*>(row->Child(i)); cell && c++ == column)
                return cell;
        // Only the first row is looked at. If it is too short for the column the result is null,
        // and the boundary functions then set no limit.
        return nullptr;
    }
    return nullptr;
}
} // namespace

// The leftmost x for the column's right edge that leaves room for the cell's frame and one widest
// character. Half the spacing is added because the edge is dragged in the middle of the gap. With
// left 100, frame 4, character 12 and spacing 2 the limit is 100 + 4 + 12 + 1 + 1 = 118.
int TpsTableNode::MinBoundaryX(int column) {
    TpsTableCellNode* cell = FirstRowCell(*this, column);
    if (!cell) return INT32_MIN;
    return cell->AbsoluteLeft() + cell->FrameWidth() + WidestCharInColumn(column) + CellSpacingValue() / 2 +
           1;
}

// The mirror of MinBoundaryX, for the column to the right of the edge: with right 300 and the same
// measures the limit is 282.
int TpsTableNode::MaxBoundaryX(int column) {
    TpsTableCellNode* cell = FirstRowCell(*this, column);
    if (!cell) return INT32_MAX;
    return cell->AbsoluteRight() - cell->FrameWidth() - WidestCharInColumn(column) - CellSpacingValue() / 2 -
           1;
}

int TpsTableNode::InnerRightEdge() {
    return AbsoluteRight() - MarginRight - CellSpacingValue() / 2;
}

// ---- row

TpsTableRowNode::~TpsTableRowNode() {
    // The catch areas are registered under this row's pointer, so they must not outlive it. The
    // manager may be absent at this point.
    if (TpsWindowManager* mgr = Manager()) mgr->RemoveCatchAreas(this, -1);
    DropBar();
}

void TpsTableRowNode::DropBar() {
    if (!Bar) return;
    // Hiding puts back what was underneath: the canvas needs its surface for that.
    const bool shown = Bar->Shown();
    if (shown) Editor().Manager().BeginPaintCanvas();
    Bar.reset();
    if (shown) Editor().Manager().EndPaintCanvas();
}

TpsDocumentNode* TpsTableRowNode::CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent) {
    return ChunkStartsWithBlock(chunk, tcTr) ? AddNodeTo<TpsTableRowNode>(parent) : nullptr;
}

TpsTableNode* TpsTableRowNode::Table() const {
    return dynamic_cast<TpsTableNode*>(Parent());
}

// Rows take neither margins nor paddings, whatever the caller asks for; only borders can add to
// their frame.
void TpsTableRowNode::ComputeBoxMetrics(bool, bool borders, bool) {
    TpsDivNode::ComputeBoxMetrics(false, borders, false);
}

// Counts the cells ahead of layout, because the nodes are made one at a time and a cell could not
// otherwise tell whether it is the last. Cells of nested tables are passed over.
void TpsTableRowNode::BeforeLayout(TpsDataChunk& chain) {
    Cells = 0;
    int depth = 0;
    for (TpsElement* e = chain.Head(); e; e = e->Next) {
        if (TpsDataChunk::IsTagOf(e, tcTable, tkStart))
            ++depth;
        else if (TpsDataChunk::IsTagOf(e, tcTable, tkEnd))
            --depth;
        else if (depth == 0 && IsCellStart(e))
            ++Cells;
    }
}

void TpsTableRowNode::LayoutChunk(TpsDataChunk& chain) {
    Manager()->RemoveCatchAreas(this, -1);
    // The last row: no other row follows this one's end tag in the table.
    LastRow = true;
    TpsElement* start = FirstTagOf(chain, tcTr);
    if (TpsElement* end = start ? chain.FindMatchingTag(start, nullptr) : nullptr) {
        int depth = 0;
        for (TpsElement* e = end->Next; e; e = e->Next) {
            if (TpsDataChunk::IsTagOf(e, tcTable, tkStart)) ++depth;
            if (TpsDataChunk::IsTagOf(e, tcTable, tkEnd) && depth-- == 0) break;
            if (depth == 0 && TpsDataChunk::IsTagOf(e, tcTr, tkStart)) {
                LastRow = false;
                break;
            }
        }
    }
    TpsDivNode::LayoutChunk(chain);
}

// Places the cell being laid out. It is already a child of the row, so the number of block
// children less one is its column. Top stays the same for each cell, which puts them side by side.
// For a column at 102..201 the width is 100, as both ends belong to it.
void TpsTableRowNode::GetVerticalMetrics(int& left, int& top, int& width) {
    TpsTableNode* table = Table();
    top = FrameTop;
    if (!table) {
        left = FrameLeft;
        width = ContentWidth();
        return;
    }
    int cells = 0;
    for (int i = 0; i < ChildCount(); ++i)
        if (Child(i)->Flags.GetFlag(wfBlock)) ++cells;
    int l = 0, r = 0;
    table->ColumnPosition(std::max(0, cells - 1), ContentWidth(), l, r);
    left = FrameLeft + l;
    width = r - l + 1;
}

// Works in two rounds, since the height of the tallest child must be known before any cell is
// stretched to it.
void TpsTableRowNode::Realign() {
    int tallest = 0;
    for (int i = 0; i < ChildCount(); ++i)
        if (!Child(i)->Flags.GetFlag(wfFloating)) tallest = std::max(tallest, Child(i)->Height());
    // The cells (blocks) grow; a line beside them, such as one of comments, keeps its height.
    for (int i = 0; i < ChildCount(); ++i)
        if (!Child(i)->Flags.GetFlag(wfFloating) && Child(i)->Flags.GetFlag(wfBlock))
            Child(i)->SetSize(-1, tallest);
    SetSize(-1, tallest + FrameTop + FrameBottom);
}

void TpsTableRowNode::RealignAfterChildChange() {
    // The cells still have the height an earlier Realign stretched them to. Each is realigned by
    // itself first, so that the row can also become lower.
    for (int i = 0; i < ChildCount(); ++i)
        if (auto* block = dynamic_cast<TpsBlockNode*>(Child(i)); block && !block->Flags.GetFlag(wfFloating))
            block->Realign();
    Realign();
}

// Areas are relative to this row, so top is negative when the table begins above it. Each is 7
// pixels wide around the middle of a gap: a cell ending at 199 and the next starting at 202 give
// 200, less the row's left edge. The area's number is the boundary index that HandleMessage passes
// to StartResize.
void TpsTableRowNode::RegisterResizeAreas() {
    TpsWindowManager& mgr = Editor().Manager();
    mgr.RemoveCatchAreas(this, -1);
    TpsTableNode* table = Table();
    if (!table) return;
    std::vector<TpsWindow*> cells;
    for (int i = 0; i < ChildCount(); ++i)
        if (dynamic_cast<TpsTableCellNode*>(Child(i))) cells.push_back(Child(i));
    const int top = table->AbsoluteTop() - AbsoluteTop(), bottom = top + table->Height() - 1;
    const int originX = AbsoluteLeft();
    for (size_t i = 0; i + 1 < cells.size(); ++i) {
        const int mid = (cells[i]->AbsoluteRight() + cells[i + 1]->AbsoluteLeft()) / 2 - originX;
        mgr.AddCatchArea(this, static_cast<int>(i), {mid - 3, top, mid + 3, bottom});
    }
    // The table's right edge can be grabbed only when the columns are all of one kind. It gets the
    // last cell's index, which BoundaryX answers with the inner right edge.
    if (!cells.empty() && table->ColumnWidths().AllSameKind()) {
        const int edge = table->InnerRightEdge() - originX;
        mgr.AddCatchArea(this, static_cast<int>(cells.size()) - 1, {edge - 3, top, edge + 3, bottom});
    }
}

int TpsTableRowNode::BoundaryX(int boundary) {
    std::vector<TpsWindow*> cells;
    for (int i = 0; i < ChildCount(); ++i)
        if (dynamic_cast<TpsTableCellNode*>(Child(i))) cells.push_back(Child(i));
    if (boundary + 1 < static_cast<int>(cells.size()))
        return (cells[static_cast<size_t>(boundary)]->AbsoluteRight() +
                cells[static_cast<size_t>(boundary) + 1]->AbsoluteLeft()) /
               2;
    return Table() ? Table()->InnerRightEdge() : AbsoluteRight();
}

// An inner edge must leave room for a character in the columns on both sides of it. The outer edge
// has a lower limit only if the table has no width attribute and all its columns are in pixels.
bool TpsTableRowNode::IsDragAllowed(int boundary, int x) {
    TpsTableNode* table = Table();
    if (!table) return false;
    const int columns = table->ColumnCount();
    if (boundary + 1 < columns)
        return x >= table->MinBoundaryX(boundary) && x <= table->MaxBoundaryX(boundary + 1);
    if (table->HasWidthAttribute() || !table->ColumnWidths().AllOfKind(cwkPixels)) return true;
    return x >= table->MinBoundaryX(columns - 1);
}

void TpsTableRowNode::StartResize(int boundary, const TpsPoint& absolute) {
    TpsEditorHost& host = Editor();
    // As a press on text does: the resize lays the table out anew and frees the range's lines.
    if (TpsTextSelection* selection = host.TextSelection()) selection->Clear(true);
    CaptureMouse();
    host.SetAutoScrollAllowed(false);
    Resizing = true;
    Boundary = boundary;
    WidthChange = 0;
    // The drag starts from the boundary itself, not from the pointer, which may be up to 3 pixels
    // away. A press and release without movement therefore gives a change of 0 and alters nothing.
    DragPos = AllowedPos = {BoundaryX(boundary), absolute.Y};
    const int height = Table() ? Table()->Height() : Height();
    DropBar(); // a bar left shown is hidden while the canvas has its surface
    Bar = std::make_unique<TpsVerticalResizingBar>(&host.Canvas().PlatformCanvas(), 1, std::max(1, height));
    Bar->OnChanged = [&host](const TpsRect& r) { host.ShowClientRect(r); };
    host.Manager().InvalidateWindow(this, false);
}

void TpsTableRowNode::EndResize() {
    ReleaseMouse();
    Editor().SetAutoScrollAllowed(true);
    Resizing = false;
    DropBar();
    // Measured from the last allowed position, so a release beyond the limits applies the last
    // valid place. BoundaryX still gives the old edge, because nothing has been laid out since the
    // drag began.
    WidthChange = AllowedPos.X - BoundaryX(Boundary);
    if (WidthChange != 0) ApplyResize();
}

// Posts the resize as a sequence whose order matters: a marker is set at the row's start tag, the
// resize follows, then the marker is removed and the relayout requested. All widths are read here
// and travel in the messages.
void TpsTableRowNode::ApplyResize() {
    TpsTableNode* table = Table();
    if (!table || !StartTag()) return;
    TpsWindowManager& mgr = Editor().Manager();
    auto post = [&](std::unique_ptr<TpsMessage> m) { mgr.Post(std::move(m)); };
    post(TpsMessage::CreateForRoot(mkInternal, pscNoOperation1));
    post(TpsMessage::CreateForRoot(mkInternal, pscUnpack));
    auto marker = TpsMessage::CreateForRoot(mkInternal, pscMarkerAtElement);
    marker->SetParam(1, 1);
    marker->ElementId = static_cast<int>(StartTag()->Id);
    marker->BoolArg = true;
    post(std::move(marker));
    const int cells = std::max(1, Cells);
    auto resize = TpsMessage::CreateForRoot(mkInternal, Boundary + 1 < table->ColumnCount() ? pscResizeColumn
                                                                                            : pscResizeTable);
    resize->SetParam(1, 1);
    if (resize->Code == pscResizeColumn) {
        resize->IntArg = Boundary;
        resize->IntArg2 = WidthChange;
        // The width the columns share, without the gaps: a row 304 wide with three cells, no
        // margins and spacing 2 gives 300. Cells is raised to at least 1 above, so the number of
        // gaps is never negative.
        resize->IntArg3 = Width() - MarginWidth() - table->CellSpacingValue() * (cells - 1);
    } else {
        resize->IntArg = WidthChange;
        resize->IntArg2 = table->Width();
        auto* parent = dynamic_cast<TpsBlockNode*>(table->Parent());
        resize->IntArg3 = parent ? parent->ContentWidth() : table->Width();
        resize->IntArg4 = table->MarginLeft + table->MarginRight;
    }
    post(std::move(resize));
    auto remove = TpsMessage::CreateForRoot(mkInternal, pscRemoveMarker);
    remove->SetParam(1, 1);
    post(std::move(remove));
    post(TpsMessage::CreateForRoot(mkInternal, pscRelayout));
    post(TpsMessage::CreateForRoot(mkInternal, pscRequestWork0));
    post(TpsMessage::CreateForRoot(mkInternal, pscNoOperation2));
}

void TpsTableRowNode::HandleMessage(TpsMessage& m) {
    TpsEditorHost& host = Editor();
    const TpsPoint abs{m.X + AbsoluteLeft(), m.Y + AbsoluteTop()};
    // A press on a column edge is the row's alone: handed on to a line as well, the line would
    // take the mouse capture and the release would never end the resize.
    if (m.Kind == mkMouse && m.Code == pscMouseDown && !m.WasHandled() && (m.Shift & ssLeft) &&
        m.OnCatchArea() && !host.ReadOnly()) {
        StartResize(m.IntArg, abs);
        m.MarkHandled(this);
        return;
    }
    TpsDivNode::HandleMessage(m);
    if (m.Kind != mkMouse) return;
    if (m.Code == pscMouseMove) {
        if (Resizing) {
            // DragPos follows the pointer everywhere, while AllowedPos stops at the limits. Paint
            // decides by the first whether to show the bar, and EndResize uses the second.
            DragPos = abs;
            if (IsDragAllowed(Boundary, abs.X)) AllowedPos = abs;
            host.Manager().InvalidateWindow(this, false);
        } else {
            host.SetPointerShape(m.OnCatchArea() ? crHSplit : crUnchanged);
        }
    } else if (m.Code == pscMouseUp && Resizing) {
        EndResize();
        m.MarkHandled(this);
    }
}

// The bar is drawn after the row and its children, so it lies over them. Its position is absolute
// less the view's origin, and it spans the table from its top, not just this row.
void TpsTableRowNode::Paint(TpsAbstractCanvas& canvas, bool paintChildren) {
    TpsDivNode::Paint(canvas, paintChildren);
    if (!Resizing || !Bar) return;
    const TpsRect view = canvas.ViewRect();
    const int top = Table() ? Table()->AbsoluteTop() : AbsoluteTop();
    if (IsDragAllowed(Boundary, DragPos.X))
        Bar->MoveTo(AllowedPos.X - view.Left, top - view.Top);
    else
        Bar->Hide();
}

// ---- cell

TpsDocumentNode* TpsTableDataNode::CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent) {
    if (!ChunkStartsWithBlock(chunk, tcTd)) return nullptr;
    TpsDocumentNode* node = AddNodeTo<TpsTableDataNode>(parent);
    // Set right after creation, so it is in force before the factory calls the new cell's
    // LayoutChunk.
    static_cast<TpsBlockNode*>(node)->IncludeFloats = true;
    return node;
}

TpsDocumentNode* TpsTableHeaderNode::CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent) {
    if (!ChunkStartsWithBlock(chunk, tcTh)) return nullptr;
    TpsDocumentNode* node = AddNodeTo<TpsTableHeaderNode>(parent);
    static_cast<TpsBlockNode*>(node)->IncludeFloats = true;
    return node;
}

// Null when the cell does not stand in a row of a table; callers check for it.
TpsTableNode* TpsTableCellNode::Table() const {
    return Parent() ? dynamic_cast<TpsTableNode*>(Parent()->Parent()) : nullptr;
}

// Counts the cells before this one and passes over other children, such as a line of comments.
int TpsTableCellNode::Column() const {
    const TpsWindow* row = Parent();
    if (!row) return 0;
    int column = 0;
    for (int i = 0; i < row->ChildCount() && row->Child(i) != this; ++i)
        if (dynamic_cast<const TpsTableCellNode*>(row->Child(i))) ++column;
    return column;
}

bool TpsTableCellNode::IsLastCell() const {
    auto* row = dynamic_cast<TpsTableRowNode*>(Parent());
    // Compares with the count the row took in advance, not with its children, because during
    // layout the newest cell is always the last child.
    return row && Column() == row->CellCount() - 1;
}

// Any padding in the tag, class or inline style counts, even for a single side, and then the
// table's cellpadding is ignored for all four.
bool TpsTableCellNode::HasOwnPadding() {
    TpsStyleSheet& sheet = Editor().StyleSheet();
    for (int id : {TagStyleId, ClassStyleId, InlineStyleId}) {
        if (id == -1) continue;
        for (int attribute : {ciPadding, ciPaddingLeft, ciPaddingTop, ciPaddingRight, ciPaddingBottom})
            if (sheet.StyleHasAttribute(id, attribute)) return true;
    }
    return false;
}

void TpsTableCellNode::HandleMessage(TpsMessage& m) {
    TpsDivNode::HandleMessage(m);
    if (m.Kind == mkInternal && m.Code == pscIsTableCell) {
        m.BoolArg = true;
        m.ResultNode = this;
        m.MarkHandled(this);
    }
}

void TpsTableCellNode::ComputeBoxMetrics(bool, bool borders, bool paddings) {
    TpsDivNode::ComputeBoxMetrics(false, borders, paddings);
    MarginLeft = MarginTop = MarginRight = MarginBottom = 0;
    // Virtual borders come before the collapse rules, which must be able to remove them again.
    ApplyVirtualBorders(*this, Editor().Tables().VirtualBorders);
    const TpsCSSAttributeList& list = ComputedAttributes();
    if (list.HasAttribute(ciBorderCollapse) && GetAttributeValue(list, ciBorderCollapse) == 1) {
        // With collapsed borders a shared edge is drawn once, as the bottom or right border of the
        // cell above or to the left. The last row and last cell drop theirs too, leaving the outer
        // edge to the table.
        BorderTop = BorderLeft = 0;
        auto* row = dynamic_cast<TpsTableRowNode*>(Parent());
        if (row && row->IsLastRow()) BorderBottom = 0;
        if (IsLastCell()) BorderRight = 0;
    }
    TpsTableNode* table = Table();
    if (!HasOwnPadding() && table && table->CellPaddingValue() > 0)
        PaddingLeft = PaddingTop = PaddingRight = PaddingBottom = table->CellPaddingValue();
    // The frame sums leave out the margins, which were set to 0 above, and are formed last so that
    // they match the final borders and paddings.
    FrameLeft = BorderLeft + PaddingLeft;
    FrameTop = BorderTop + PaddingTop;
    FrameRight = BorderRight + PaddingRight;
    FrameBottom = BorderBottom + PaddingBottom;
}

// Only the shortage is reported: a cell 100 wide with a frame of 4 has 96 for content, so a
// required width of 120 records an overflow of 24. Content that fits records nothing.
void TpsTableCellNode::RequireWidth(int width) {
    const int content = Width() - FrameWidth();
    if (width > content)
        if (TpsTableNode* table = Table()) table->RecordOverflow(Column(), width - content);
}

} // namespace vorn
