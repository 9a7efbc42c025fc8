// Rows, cells and widths of one table in an element chain, for the table commands.

#include "htmledit/chain/psTableDataAccess.h"

#include <cmath>

#include "htmledit/css/psStyleSheets.h"

namespace vorn {

namespace {
// Rounds halves to even, as the editor rounds everywhere.
int RoundEven(double value) {
    // std::nearbyint follows the current rounding mode, which is half to even by default: 2.5
    // gives 2 and 33.5 gives 34.
    return static_cast<int>(std::nearbyint(value));
}
bool IsCellStart(const TpsElement* e) {
    return TpsDataChunk::IsTagOf(e, tcTd, tkStart) || TpsDataChunk::IsTagOf(e, tcTh, tkStart);
}
} // namespace

TpsTableCellDataAccess& TpsTableRowDataAccess::GetCell(int index) {
    PsAssert(index >= 0 && index < CellCount(), "TpsTableRowDataAccess.GetCell: invalid cell index");
    return Cells[static_cast<size_t>(index)];
}

const TpsTableCellDataAccess& TpsTableRowDataAccess::GetCell(int index) const {
    return const_cast<TpsTableRowDataAccess*>(this)->GetCell(index);
}

TpsTableCellDataAccess& TpsTableRowDataAccess::LastCell() {
    PsAssert(!Cells.empty(), "TpsTableRowDataAccess.LastCell: the row has no cell");
    return Cells.back();
}

TpsTableCellDataAccess& TpsTableRowDataAccess::AddCell() {
    return Cells.emplace_back();
}

namespace {
TpsDataChunk& CheckedTable(TpsDataChunk* chain, TpsElement* tableStart, TpsElement* tableEnd) {
    PsAssert(chain != nullptr, "TpsTableDataAccess.Create: no chain");
    PsAssert(TpsDataChunk::IsTagOf(tableStart, tcTable, tkStart),
             "TpsTableDataAccess.Create: no table start tag");
    PsAssert(TpsDataChunk::IsTagOf(tableEnd, tcTable, tkEnd), "TpsTableDataAccess.Create: no table end tag");
    chain->Focus(tableStart, tableEnd);
    return *chain;
}
} // namespace

// Chain is the pointer used throughout; Owned holds the same chain only when ownsChain is true,
// otherwise the caller must keep it alive while this object is in use. The sheet may be null, in
// which case GetInlineStyle falls back to the style attribute.
TpsTableDataAccess::TpsTableDataAccess(TpsDataChunk* chain, TpsElement* tableStart, TpsElement* tableEnd,
                                       TpsStyleSheet* sheet, bool ownsChain)
    : Owned(ownsChain ? chain : nullptr), Chain(chain), Focused(CheckedTable(chain, tableStart, tableEnd)),
      Sheet(sheet), TableStart(tableStart) {
    Rebuild();
}

TpsTableDataAccess::~TpsTableDataAccess() = default;

// Reads rows, cells and the cursor's place anew from the chain. It must run after a change to the
// table's elements or the cursor, since Rows holds element pointers and cursor flags that are then
// out of date. References to rows and cells taken earlier do not survive it.
void TpsTableDataAccess::Rebuild() {
    Rows.clear();
    TpsElement* from = Chain->Head();
    for (;;) {
        TpsElement* tr = Chain->FindTag(tcTr, tkStart, true, from);
        if (!tr) break;
        TpsElement* trEnd = Chain->FindMatchingTag(tr, nullptr);
        PsAssert(trEnd != nullptr, "TpsTableDataAccess.Rebuild: a row without its end tag");
        TpsTableRowDataAccess& row = Rows.emplace_back();
        row.StartTag = tr;
        row.EndTag = trEnd;
        for (TpsElement* e = tr->Next; e && e != trEnd; e = e->Next) {
            if (!IsCellStart(e)) continue;
            bool cursor = false;
            TpsElement* cellEnd = Chain->FindMatchingTagNotingCursor(e, trEnd, cursor);
            PsAssert(cellEnd != nullptr && cellEnd != trEnd,
                     "TpsTableDataAccess.Rebuild: a cell without its end tag");
            TpsTableCellDataAccess& cell = row.AddCell();
            cell.StartTag = e;
            cell.EndTag = cellEnd;
            cell.HasCursor = cursor;
            // Going on from the cell's end tag skips its content, so cells of a table nested in it
            // are not counted. The row search likewise resumes behind the whole row.
            e = cellEnd;
        }
        from = trEnd;
    }
}

TpsTableRowDataAccess& TpsTableDataAccess::GetRow(int index) {
    PsAssert(index >= 0 && index < RowCount(), "TpsTableDataAccess.GetRow: invalid row index");
    return Rows[static_cast<size_t>(index)];
}

int TpsTableDataAccess::CursorRow() const {
    for (size_t r = 0; r < Rows.size(); ++r)
        for (int c = 0; c < Rows[r].CellCount(); ++c)
            if (Rows[r].GetCell(c).HasCursor) return static_cast<int>(r);
    return -1;
}

int TpsTableDataAccess::CursorColumn() const {
    const int r = CursorRow();
    if (r < 0) return -1;
    const TpsTableRowDataAccess& row = Rows[static_cast<size_t>(r)];
    for (int c = 0; c < row.CellCount(); ++c)
        if (row.GetCell(c).HasCursor) return c;
    return -1;
}

// Only tags are copied, so the new cells have no content: a row of two cells gives six elements,
// tr, td, /td, td, /td and /tr. All are made before the first is inserted.
void TpsTableDataAccess::InsertRow(bool below) {
    const int r = CursorRow();
    if (r < 0) return;
    TpsTableRowDataAccess& row = GetRow(r);
    std::vector<TpsElement*> copies{CopyElement(row.StartTag, true)};
    for (int c = 0; c < row.CellCount(); ++c) {
        copies.push_back(CopyElement(row.GetCell(c).StartTag, true));
        copies.push_back(CopyElement(row.GetCell(c).EndTag, true));
    }
    copies.push_back(CopyElement(row.EndTag, true));
    for (TpsElement* e : copies)
        e->Selected = 0;
    TpsElement* anchor = below ? row.EndTag : nullptr;
    // Below the row, each element goes behind the one inserted before it; above, placing each
    // directly before the same start tag already keeps the order.
    for (TpsElement* e : copies) {
        if (below) {
            Chain->InsertAt(e, anchor, true);
            anchor = e;
        } else {
            Chain->InsertAt(e, row.StartTag, false);
        }
    }
    Rebuild();
}

void TpsTableDataAccess::InsertColumn(bool right) {
    const int n = CursorColumn();
    if (n < 0) return;
    // Every copy is made first; rows that lack cell n are left as they are.
    struct TInsert {
        TpsElement *Start, *End, *Anchor;
    };
    std::vector<TInsert> inserts;
    for (TpsTableRowDataAccess& row : Rows) {
        if (row.CellCount() <= n) continue;
        TpsTableCellDataAccess& cell = row.GetCell(n);
        inserts.push_back({CopyElement(cell.StartTag, true), CopyElement(cell.EndTag, true),
                           right ? cell.EndTag : cell.StartTag});
    }
    for (TInsert& i : inserts) {
        i.Start->Selected = i.End->Selected = 0;
        if (right) {
            // Both go directly behind the same anchor, so the end tag is inserted first and the
            // start tag then lands between the anchor and it.
            Chain->InsertAt(i.End, i.Anchor, true);
            Chain->InsertAt(i.Start, i.Anchor, true);
        } else {
            Chain->InsertAt(i.Start, i.Anchor, false);
            Chain->InsertAt(i.End, i.Anchor, false);
        }
    }
    Rebuild();
    // Only a first row with nothing but percent widths is shared out again, and only after
    // Rebuild, as the count must include the new cell. With three columns at 50 percent each,
    // share is 33 and step is 16.5 rounded to 16: column n gets 33, the others 34, a sum of 101,
    // and FixPercentSum lowers column n to 32.
    if (Rows.empty() || FirstRowKinds() != std::set<TpsColumnWidthKind>{cwkPercent}) return;
    const int count = GetRow(0).CellCount();
    const int share = RoundEven(100.0 / count);
    const int step = RoundEven(static_cast<double>(share) / (count - 1));
    for (int c = 0; c < count; ++c)
        SetColumnWidth(c, c == n ? -share : -std::max(1, -CellWidth(c) - step));
    FixPercentSum(n);
}

void TpsTableDataAccess::DeleteCurrentRow() {
    const int r = CursorRow();
    if (r >= 0) DeleteRow(r);
}

void TpsTableDataAccess::DeleteRow(int index) {
    if (RowCount() < 2) return;
    TpsTableRowDataAccess& row = GetRow(index);
    // The cursor must leave before its row is deleted: it goes to the row below, or to the one
    // above when the last row is deleted. A row without cells takes it at its start tag.
    if (CursorRow() == index) {
        TpsTableRowDataAccess& other = GetRow(index + 1 < RowCount() ? index + 1 : index - 1);
        Chain->MoveCursor(other.CellCount() > 0 ? other.GetCell(0).StartTag : other.StartTag, true);
    }
    Chain->DeleteRange(row.StartTag, row.EndTag);
    Rebuild();
}

void TpsTableDataAccess::DeleteCurrentColumn() {
    const int c = CursorColumn();
    if (c >= 0) DeleteColumn(c);
}

void TpsTableDataAccess::DeleteColumn(int index) {
    if (Rows.empty() || GetRow(0).CellCount() < 2) return;
    PsAssert(index >= 0, "TpsTableDataAccess.DeleteColumn: invalid column");
    // The cursor leaves the column first: to the next cell of its row, else the previous one, else
    // the first cell of a row that keeps one; with none of these nothing is deleted.
    if (CursorColumn() == index) {
        TpsTableRowDataAccess& row = GetRow(CursorRow());
        TpsElement* target = nullptr;
        if (index + 1 < row.CellCount())
            target = row.GetCell(index + 1).StartTag;
        else if (index > 0)
            target = row.GetCell(index - 1).StartTag;
        // Reached without a target only when the cursor's cell is alone in its row, so index is 0.
        // The first row has at least two cells by the test at the top, so its second cell is
        // taken.
        for (size_t r = 0; !target && r < Rows.size(); ++r)
            for (int c = 0; !target && c < Rows[r].CellCount(); ++c)
                if (c != index) target = Rows[r].GetCell(c).StartTag;
        if (!target) return;
        Chain->MoveCursor(target, true);
    }
    for (TpsTableRowDataAccess& row : Rows)
        if (row.CellCount() > index)
            Chain->DeleteRange(row.GetCell(index).StartTag, row.GetCell(index).EndTag);
    Rebuild();
}

void TpsTableDataAccess::AssertColumn(int column) {
    PsAssert(!Rows.empty() && column >= 0 && column < GetRow(0).CellCount(),
             "TpsTableDataAccess.AssertCol: invalid column");
}

void TpsTableDataAccess::MoveCursorToCell(int column, int row) {
    // The column is checked against the target row: the first row may have fewer cells (a
    // spanning head cell) or none.
    PsAssert(row >= 0 && row < RowCount(), "TpsTableDataAccess.MoveCursorToCell: invalid row");
    PsAssert(column >= 0, "TpsTableDataAccess.AssertCol: invalid column");
    PsAssert(CursorRow() >= 0, "TpsTableDataAccess.MoveCursorToCell: the cursor is in no cell of the table");
    TpsTableRowDataAccess& target = GetRow(row);
    PsAssert(column < target.CellCount(), "TpsTableDataAccess.MoveCursorToCell: the row lacks the cell");
    Chain->MoveCursor(target.GetCell(column).StartTag, true);
    Rebuild();
}

// The sign carries the unit: above 0 is pixels, below 0 percent, and 0 no width, so -25 means 25
// percent. The caller must make sure that the first row exists and has the column.
int TpsTableDataAccess::CellWidth(int column) {
    return GetRow(0).GetCell(column).StartTag->Tag->GetWidth();
}

void TpsTableDataAccess::GetColumnWidth(int column, int& width, TpsColumnWidthKind& kind) {
    AssertColumn(column);
    const int w = CellWidth(column);
    width = w < 0 ? -w : w;
    kind = w < 0 ? cwkPercent : w == 0 ? cwkNone : cwkPixels;
}

std::set<TpsColumnWidthKind> TpsTableDataAccess::FirstRowKinds() {
    TpsColumnWidthList list;
    LoadColumnWidths(list);
    return list.GetColumnWidthTypes();
}

void TpsTableDataAccess::LoadColumnWidths(TpsColumnWidthList& list) {
    list.Clear();
    if (Rows.empty()) return;
    for (int c = 0; c < GetRow(0).CellCount(); ++c)
        list.AddFromAttribute(CellWidth(c));
}

// Takes the signed width that CellWidth returns. The first row gets it in any case; a later row
// only if its cell already has a width, so cells without one stay without. Rows lacking the column
// are skipped.
void TpsTableDataAccess::SetColumnWidth(int column, int width) {
    for (size_t r = 0; r < Rows.size(); ++r) {
        if (Rows[r].CellCount() <= column) continue;
        TpsHtmlTag& tag = *Rows[r].GetCell(column).StartTag->Tag;
        if (r == 0 || tag.HasWidth()) tag.SetWidth(width);
    }
}

// Makes the percentages of the first row add up to 100 by changing one column: with widths of 33,
// 33 and 33 the given one becomes 34. It is kept at 1 or more, so the sum can stay above 100.
void TpsTableDataAccess::FixPercentSum(int column) {
    int sum = 0;
    const int count = GetRow(0).CellCount();
    for (int c = 0; c < count; ++c)
        sum -= CellWidth(c);
    if (sum != 100) SetColumnWidth(column, -std::max(1, -CellWidth(column) + 100 - sum));
}

void TpsTableDataAccess::SetEqualPercentWidths() {
    if (Rows.empty() || GetRow(0).CellCount() == 0) return;
    const int count = GetRow(0).CellCount();
    for (int c = 0; c < count; ++c)
        SetColumnWidth(c, -std::max(1, RoundEven(100.0 / count)));
}

// The pixel delta becomes a share of the table width that moves between the column and its right
// neighbour: with a width of 400, a delta of 20 is 5 percent, and columns of 30 and 20 become 35
// and 15. A delta of 100 would be 25 percent but is held at 19, which leaves the neighbour 1. The
// table width must not be 0.
void TpsTableDataAccess::ResizePercent(int column, int delta, int tableWidth) {
    const int p = RoundEven(static_cast<double>(delta) * 100 / tableWidth);
    const bool hasNext = column + 1 < GetRow(0).CellCount();
    const int own = -CellWidth(column);
    const int next = hasNext ? -CellWidth(column + 1) : 0;
    // Neither column drops below 1 percent.
    const int moved = hasNext ? std::clamp(p, 1 - own, next - 1) : std::max(p, 1 - own);
    SetColumnWidth(column, -(own + moved));
    if (hasNext) SetColumnWidth(column + 1, -(next - moved));
    FixPercentSum(column);
}

void TpsTableDataAccess::ResizeColumn(int column, int delta, int tableWidth) {
    AssertColumn(column);
    const auto kinds = FirstRowKinds();
    // Pixel columns need no table width: widths of 100 and 80 with a delta of 100 move only 79,
    // giving 179 and 1.
    if (kinds == std::set<TpsColumnWidthKind>{cwkPixels}) {
        const bool hasNext = column + 1 < GetRow(0).CellCount();
        const int own = CellWidth(column);
        const int next = hasNext ? CellWidth(column + 1) : 0;
        const int moved = hasNext ? std::clamp(delta, 1 - own, next - 1) : std::max(delta, 1 - own);
        SetColumnWidth(column, own + moved);
        if (hasNext) SetColumnWidth(column + 1, next - moved);
    } else if (tableWidth > 0 && kinds == std::set<TpsColumnWidthKind>{cwkPercent}) {
        ResizePercent(column, delta, tableWidth);
    } else if (tableWidth > 0 && kinds == std::set<TpsColumnWidthKind>{cwkNone}) {
        SetEqualPercentWidths();
        ResizePercent(column, delta, tableWidth);
    }
}

// A table tag that has a width keeps its unit, pixels or percent. Without one, the kinds in the
// first row decide: all pixels widens or narrows that row's last cell, all percent or all without
// a width gives the table tag a percentage, and a mix changes nothing.
void TpsTableDataAccess::ResizeTable(int delta, int tableWidth, int offset, int containerWidth) {
    PsAssert(!Rows.empty(), "TpsTableDataAccess.ResizeTable: the table has no row");
    TpsHtmlTag& table = *TableStart->Tag;
    // A table 300 wide with a delta of 50 and an offset of 10 in a container of 680 gives 340 /
    // 680, stored as -50. Both uses first make sure that the container width is above 0.
    auto percentOfContainer = [&] {
        return -std::max(1,
                         RoundEven(static_cast<double>(tableWidth + delta - offset) / containerWidth * 100));
    };
    const int width = table.GetWidth();
    if (width > 0) {
        table.SetWidth(std::max(1, width + delta));
    } else if (width < 0) {
        if (containerWidth > 0) table.SetWidth(percentOfContainer());
    } else {
        const auto kinds = FirstRowKinds();
        if (kinds == std::set<TpsColumnWidthKind>{cwkPixels}) {
            TpsHtmlTag& last = *GetRow(0).LastCell().StartTag->Tag;
            last.SetWidth(std::max(1, last.GetWidth() + delta));
        } else if (containerWidth > 0 && (kinds == std::set<TpsColumnWidthKind>{cwkPercent} ||
                                          kinds == std::set<TpsColumnWidthKind>{cwkNone})) {
            table.SetWidth(percentOfContainer());
        }
    }
    Rebuild();
}

bool TpsTableDataAccess::HasTableWidth() const {
    return TableStart->Tag->HasWidth();
}

std::string TpsTableDataAccess::GetClassName() const {
    return TableStart->Tag->GetAttribute("class");
}

// The sheet's style is preferred to the attribute's text; without a sheet, an id or a style for
// the id, the attribute is returned.
std::string TpsTableDataAccess::GetInlineStyle() const {
    const int id = TableStart->Tag->InlineStyleId();
    if (Sheet && id >= 0)
        if (TpsStyle* style = Sheet->GetStyle(id)) return style->GetInlineDeclarations();
    return TableStart->Tag->GetAttribute("style");
}

// Reads only the first table, and a chunk without a complete one leaves the list empty. The access
// object gets no sheet and no ownership, so the chunk stays the caller's.
void LoadColumnWidthsFromChunk(TpsColumnWidthList& list, TpsDataChunk& chunk) {
    list.Clear();
    TpsElement* start = chunk.FindTag(tcTable, tkStart, true, nullptr);
    TpsElement* end = start ? chunk.FindMatchingTag(start, nullptr) : nullptr;
    if (!end) return;
    TpsTableDataAccess access(&chunk, start, end, nullptr, false);
    access.LoadColumnWidths(list);
}

} // namespace vorn
