// The control's painting into its backing image (document, workspace, frame, or the failure text
// once painting has failed), the vertical scroll range and position, and the mouse, wheel, resize
// and focus events the view hands in.

#include <cxxabi.h>

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <typeinfo>

#include "htmledit/control/psHTMLEditBase.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psDocumentNode.h"
#include "platform/os/ScopeGuards.h"
#include "platform/ui/Fonts.h"

namespace vorn {

namespace {

// The rows at the top of what moves that are copied whole: the top borders of the blocks that
// move (and their cells') run across the columns that are otherwise alike.
constexpr int WholeRowsOfAMove = 16;

// Rounds to the nearest integer, a half to the even neighbour.
int RoundEven(double value) {
    return static_cast<int>(std::nearbyint(value));
}

// The class name of the exception being handled, without namespaces ("EpsAssertionFailure").
std::string CurrentExceptionClassName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    const size_t colons = name.rfind("::");
    return colons == std::string::npos ? name : name.substr(colons + 2);
}

TpsRect Intersect(const TpsRect& a, const TpsRect& b) {
    return {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
            std::min(a.Bottom, b.Bottom)};
}

void Unite(TpsRect& into, const TpsRect& r) {
    if (into.Right < into.Left) {
        into = r;
        return;
    }
    into = {std::min(into.Left, r.Left), std::min(into.Top, r.Top), std::max(into.Right, r.Right),
            std::max(into.Bottom, r.Bottom)};
}

// Columns side by side over the same rows become one: each part painted or shown costs a pass.
void JoinColumns(std::vector<TpsRect>& columns) {
    std::sort(columns.begin(), columns.end(), [](const TpsRect& a, const TpsRect& b) {
        return std::tie(a.Top, a.Bottom, a.Left) < std::tie(b.Top, b.Bottom, b.Left);
    });
    std::vector<TpsRect> joined;
    for (const TpsRect& c : columns)
        if (!joined.empty() && joined.back().Top == c.Top && joined.back().Bottom == c.Bottom &&
            c.Left <= joined.back().Right + 1)
            joined.back().Right = std::max(joined.back().Right, c.Right);
        else
            joined.push_back(c);
    columns = std::move(joined);
}

// A run of columns, first and last.
using TpsSpan = std::pair<int, int>;

// Runs of alike columns narrower than this are not kept: the gaps between words, which the next
// rows of text end. The margins at the picture's sides are kept.
constexpr int NarrowestAlike = 64;

bool KeptAsAlike(int left, int right, int width) {
    return right - left + 1 >= NarrowestAlike || left == 0 || right == width - 1;
}

// Keeps of the runs the parts where the row (width pixels) is as the reference row, but for the
// narrowest.
void KeepAlike(std::vector<TpsSpan>& runs, const uint32_t* row, const uint32_t* reference, int width) {
    std::vector<TpsSpan> kept;
    for (const auto& [left, right] : runs) {
        if (std::memcmp(row + left, reference + left, static_cast<size_t>(right - left + 1) * 4) == 0) {
            kept.emplace_back(left, right);
            continue;
        }
        for (int x = left; x <= right;) {
            while (x <= right && row[x] != reference[x])
                ++x;
            const int start = x;
            while (x <= right && row[x] == reference[x])
                ++x;
            if (x > start && KeptAsAlike(start, x - 1, width)) kept.emplace_back(start, x - 1);
        }
    }
    runs = std::move(kept);
}

// Appends the parts of the columns from left to right that no still column (left to right) covers
// in the row.
void PiecesAround(const std::vector<TpsRect>& still, int row, int left, int right,
                  std::vector<TpsSpan>& pieces) {
    int x = left;
    for (const TpsRect& column : still) {
        if (column.Left > right) break;
        if (row < column.Top || row > column.Bottom || column.Right < x) continue;
        if (column.Left > x) pieces.emplace_back(x, column.Left - 1);
        x = column.Right + 1;
    }
    if (x <= right) pieces.emplace_back(x, right);
}

// The same columns stand still (their rows apart).
bool SameColumns(const std::vector<TpsRect>& a, const std::vector<TpsRect>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TpsRect& x, const TpsRect& y) {
        return x.Left == y.Left && x.Right == y.Right;
    });
}

} // namespace

// ---- painting

TpsRect TpsHTMLEditBase::InvalidWindowsClientRect() const {
    TpsRect dirty{0, 0, -1, -1};
    if (!Mgr || !ScrollCanvas) return dirty;
    for (TpsWindow* w : Mgr->InvalidWindows())
        Unite(dirty, w->GetAbsoluteRect());
    if (dirty.Right < dirty.Left) return dirty;
    if (TpsWindow* root = Mgr->Root())
        for (TpsWindow* f : root->FloatingWindows())
            Unite(dirty, f->GetAbsoluteRect());
    const TpsRect view = ScrollCanvas->ViewRect();
    dirty = Intersect(dirty, view);
    if (dirty.Right < dirty.Left || dirty.Bottom < dirty.Top) return {0, 0, -1, -1};
    return {dirty.Left - view.Left, dirty.Top - view.Top, dirty.Right - view.Left, dirty.Bottom - view.Top};
}

void TpsHTMLEditBase::RepaintInvalid() {
    TpsDocumentLock lock(*Access);
    if (!Mgr || Backing.isNull() || PaintFailed) return;
    if (!Mgr->IsPaintingEnabled() || Mgr->InvalidWindows().empty()) return;
    const TpsRect client = InvalidWindowsClientRect();
    SettlePictureWithin(QRect(QPoint(client.Left, client.Top), QPoint(client.Right, client.Bottom)));
    NotePictureRows(client.Top, client.Bottom);
    PaintingKnownRows = true;
    const TScopeExit known([this] { PaintingKnownRows = false; });
    try {
        Mgr->RepaintInvalid();
    } catch (const std::exception& e) {
        EnterPaintingFailed(e);
        return;
    }
    if (client.Right < client.Left) return;
    Unite(InvalidRect, client);
    if (ViewPtr) ViewPtr->UpdateRect(client);
}

void TpsHTMLEditBase::RepaintAll() {
    PaintWindow();
    InvalidRect = {0, 0, ClientW - 1, ClientH - 1};
    if (ViewPtr) ViewPtr->UpdateRect(InvalidRect);
}

void TpsHTMLEditBase::RepaintBelow(int top) {
    const TpsRect view = ScrollCanvas->ViewRect();
    if (top <= view.Top) {
        RepaintAll();
        return;
    }
    RepaintPart({view.Left, top, view.Right, view.Bottom});
}

void TpsHTMLEditBase::RequestRepaintMoved(int absoluteTop, int oldBottom, int dy,
                                          const std::vector<TpsStillEdge>& edges) {
    if (!PictureShowsLastPaint()) {
        RequestRepaintBelow(absoluteTop);
        return;
    }
    const TpsRect view = ScrollCanvas->ViewRect();
    // What the view shows of the rows that moved, taken from where they stood.
    const int from = std::max({oldBottom, view.Top, view.Top - dy});
    const int to = std::min(view.Bottom, view.Bottom - dy);
    const TpsRect kept = from <= to ? TpsRect{view.Left, from + dy, view.Right, to + dy}
                                    : TpsRect{view.Left, view.Bottom + 1, view.Right, view.Bottom};
    RepaintParts.clear();
    if (from <= to && dy != 0) {
        // The edges keep their pixels where they stand (rows of the view, left to right): each row
        // moves but for their columns, down to their blocks' ends (what is new of them is painted).
        std::vector<TpsRect> still;
        for (const TpsStillEdge& edge : edges) {
            const TpsRect rows = Intersect(edge.Column, kept);
            if (rows.Left <= rows.Right && rows.Top <= rows.Bottom)
                still.push_back({rows.Left - view.Left, rows.Top - view.Top, rows.Right - view.Left,
                                 rows.Bottom - view.Top});
        }
        std::sort(still.begin(), still.end(),
                  [](const TpsRect& a, const TpsRect& b) { return a.Left < b.Left; });
        // Below the first rows that move (the top borders of the blocks run across the page), the
        // columns whose pixels are all alike stay as they are: the wide empty side cells of a
        // template. Only the other columns are copied, here and on the screen. There the rows
        // from alikeFrom down are alike before and after the move; the rows above wholeEnd come
        // from above alikeFrom and are copied whole.
        const int keptTop = kept.Top - view.Top, keptBottom = kept.Bottom - view.Top;
        const int alikeFrom = from - view.Top + WholeRowsOfAMove;
        const int wholeEnd = std::min(alikeFrom + std::max(dy, 0), keptBottom + 1);
        const std::vector<TpsSpan> whole{{0, ClientW - 1}};
        // A line taken away again before the picture made the move of its making: the picture is
        // as it was but for the rows the line was painted over, and the screen moves back the
        // parts it moved.
        std::vector<TpsSpan> moving;
        if (WaitingMove && WaitingMove->Dy == -dy && WaitingMove->ViewTop == view.Top &&
            WaitingMove->AbsoluteTop == absoluteTop && WaitingMove->From == keptTop &&
            WaitingMove->KeptTop == from - view.Top && WaitingMove->KeptBottom == to - view.Top &&
            WaitingMove->WholeEnd == wholeEnd && SameColumns(WaitingMove->Still, still)) {
            moving = WaitingMove->Moving;
            PutBackCoveredRows(still);
        } else {
            SettlePicture();
            // (What moves reaches the view's last row, below which the columns are alike.)
            moving = wholeEnd > keptBottom ? whole : ColumnsNotAlike(alikeFrom);
            TpsPictureMove move{.Dy = dy,
                                .From = from - view.Top,
                                .Rows = to - from + 1,
                                .KeptTop = keptTop,
                                .KeptBottom = keptBottom,
                                .WholeEnd = wholeEnd,
                                .AbsoluteTop = absoluteTop,
                                .ViewTop = view.Top,
                                .Still = still,
                                .Moving = moving,
                                .Kept = {},
                                .Pending = {},
                                .Reaches = {}};
            if (dy > 0) {
                // The move waits; the rows the new ones are painted over are kept for it, and so
                // are the last rows of a still column that ends above the view's end: what is new
                // of it is painted there before they move on below its end.
                move.Kept.resize(static_cast<size_t>(move.Rows));
                auto keep = [&](int covered) {
                    if (covered < 0 || covered >= move.Rows ||
                        !move.Kept[static_cast<size_t>(covered)].empty())
                        return;
                    const auto* row =
                        reinterpret_cast<const uint32_t*>(Backing.constScanLine(move.From + covered));
                    move.Kept[static_cast<size_t>(covered)].assign(row, row + ClientW);
                };
                for (int covered = 0; covered < dy; ++covered)
                    keep(covered);
                for (const TpsRect& c : still)
                    if (c.Bottom < keptBottom)
                        for (int y = std::max(c.Top, c.Bottom - dy + 1); y <= c.Bottom; ++y)
                            keep(y - move.From);
                move.Pending.assign(static_cast<size_t>(keptBottom - keptTop + 1), 1);
                move.Reaches = QRegion(0, keptTop, ClientW, keptBottom - keptTop + 1);
                for (const TpsRect& c : still)
                    move.Reaches -= QRegion(c.Left, c.Top, c.Right - c.Left + 1, c.Bottom - c.Top + 1);
                WaitingMove = std::move(move);
            } else {
                MovePictureRows(move, keptTop, keptBottom, false);
            }
        }
        // The alike columns changed only in the rows copied whole; the others are not alike.
        NotePictureRows(keptTop, wholeEnd - 1);
        const TpsRect client{0, std::min(from, kept.Top) - view.Top, ClientW - 1,
                             std::max(to, kept.Bottom) - view.Top};
        Unite(InvalidRect, client);
        if (ViewPtr) {
            const TpsRect head{0, client.Top, ClientW - 1, std::max(wholeEnd - 1, wholeEnd - 1 - dy)};
            // Below the head, an edge that stays over all the rows that change is left out; the
            // others move with the rest and are copied from the picture again.
            auto leftOut = [&](const TpsRect& c) {
                return wholeEnd <= keptBottom && c.Top <= wholeEnd && c.Bottom >= keptBottom;
            };
            // The moving columns from the row down, but for the edges left out.
            auto scrollMoving = [&](int top) {
                for (const auto& [left, right] : moving) {
                    int x = left;
                    for (const TpsRect& c : still) {
                        if (!leftOut(c) || c.Right < x || c.Left > right) continue;
                        if (c.Left > x) ViewPtr->ScrollRect({x, top, c.Left - 1, client.Bottom}, dy);
                        x = c.Right + 1;
                    }
                    if (x <= right) ViewPtr->ScrollRect({x, top, right, client.Bottom}, dy);
                }
            };
            // The screen moves the same parts.
            if (wholeEnd > keptBottom) {
                ViewPtr->ScrollRect(head, dy);
            } else if (dy < 0) {
                ViewPtr->ScrollRect(head, dy);
                scrollMoving(wholeEnd);
            } else {
                // Down, each moving column in one piece from the first row that moves and the
                // others over the head alone: what the screen uncovers is the new rows only, which
                // are painted anyway. (Rows that moved, painted again, would need the picture's
                // move made first.)
                scrollMoving(client.Top);
                int x = 0;
                for (const auto& [left, right] : moving) {
                    if (left > x) ViewPtr->ScrollRect({x, client.Top, left - 1, head.Bottom}, dy);
                    x = right + 1;
                }
                if (x < ClientW) ViewPtr->ScrollRect({x, client.Top, ClientW - 1, head.Bottom}, dy);
            }
            // What the screen moved of the edges is copied from the picture again.
            std::vector<TpsRect> again;
            for (const TpsRect& c : still) {
                TpsRect moved = c;
                if (leftOut(c)) moved = Intersect(c, {c.Left, head.Top, c.Right, head.Bottom});
                if (moved.Top <= moved.Bottom) again.push_back(moved);
            }
            JoinColumns(again);
            for (const TpsRect& column : again)
                ViewPtr->UpdateRect(column);
        }
        // What is new of the edges: the rows that change with their blocks' ends.
        for (const TpsStillEdge& edge : edges) {
            const TpsRect fresh = Intersect({edge.Column.Left, std::max(edge.Column.Top, edge.SameTo + 1),
                                             edge.Column.Right, edge.Column.Bottom},
                                            kept);
            if (fresh.Left <= fresh.Right && fresh.Top <= fresh.Bottom) RepaintParts.push_back(fresh);
        }
    }
    // The changed rows and those the move uncovered.
    if (std::max(absoluteTop, view.Top) < kept.Top)
        RepaintParts.push_back({view.Left, std::max(absoluteTop, view.Top), view.Right, kept.Top - 1});
    if (kept.Bottom < view.Bottom)
        RepaintParts.push_back({view.Left, kept.Bottom + 1, view.Right, view.Bottom});
    RequestRepaintParts();
}

void TpsHTMLEditBase::MovePictureRows(TpsPictureMove& move, int top, int bottom, bool keep) const {
    const int keptTop = move.KeptTop, keptBottom = move.KeptBottom, wholeEnd = move.WholeEnd;
    const std::vector<TpsRect>& still = move.Still;
    const std::vector<TpsSpan>& moving = move.Moving;
    const std::vector<TpsSpan> whole{{0, ClientW - 1}};
    const qsizetype line = Backing.bytesPerLine();
    uchar* bits = Backing.bits();
    top = std::max(top, keptTop);
    bottom = std::min(bottom, keptBottom);
    // The pieces of a row to copy change only where a still column starts or ends, or the
    // rows copied whole do: they are worked out once per band of rows alike in that.
    std::vector<TpsSpan> pieces;
    int bandTop = 0, bandBottom = -1;
    auto piecesOf = [&](int target) {
        bandTop = keptTop;
        bandBottom = keptBottom;
        auto bound = [&](int start) { // a band starts at row start
            if (start <= target)
                bandTop = std::max(bandTop, start);
            else
                bandBottom = std::min(bandBottom, start - 1);
        };
        bound(wholeEnd);
        for (const TpsRect& column : still) {
            bound(column.Top);
            bound(column.Bottom + 1);
        }
        pieces.clear();
        for (const auto& [left, right] : target < wholeEnd ? whole : moving)
            PiecesAround(still, target, left, right, pieces);
    };
    for (int i = 0; i <= bottom - top; ++i) {
        // Rows move toward where they come from first, so none is read after it is written; a
        // row made before its turn keeps what it covers, as the rows the new ones are painted over.
        const int target = move.Dy > 0 ? bottom - i : top + i;
        if (!move.Pending.empty() && !move.Pending[static_cast<size_t>(target - keptTop)]) continue;
        if (target < bandTop || target > bandBottom) piecesOf(target);
        uchar* into = bits + target * line;
        if (const int covered = target - move.From; keep && covered >= 0 && covered < move.Rows) {
            std::vector<uint32_t>& kept = move.Kept[static_cast<size_t>(covered)];
            if (kept.empty())
                kept.assign(reinterpret_cast<const uint32_t*>(into),
                            reinterpret_cast<const uint32_t*>(into) + ClientW);
        }
        const int sourceRow = target - move.Dy;
        const std::vector<uint32_t>* kept =
            move.Kept.empty() ? nullptr : &move.Kept[static_cast<size_t>(sourceRow - move.From)];
        const uchar* source =
            kept && !kept->empty() ? reinterpret_cast<const uchar*>(kept->data()) : bits + sourceRow * line;
        for (const auto& [left, right] : pieces)
            std::memmove(into + left * 4, source + left * 4, static_cast<size_t>(right - left + 1) * 4);
        if (!move.Pending.empty()) move.Pending[static_cast<size_t>(target - keptTop)] = 0;
    }
}

void TpsHTMLEditBase::SettlePicture() const {
    if (!WaitingMove) return;
    TpsPictureMove move = std::move(*WaitingMove);
    WaitingMove.reset();
    MovePictureRows(move, move.KeptTop, move.KeptBottom, false);
}

void TpsHTMLEditBase::SettlePictureWithin(const QRect& client) const {
    if (WaitingMove && WaitingMove->Reaches.intersects(client)) SettlePicture();
}

void TpsHTMLEditBase::SettleRowsShown(const QRegion& region) const {
    for (const QRect& r : region)
        if (WaitingMove && WaitingMove->Reaches.intersects(r))
            MovePictureRows(*WaitingMove, r.top(), r.bottom(), true);
}

void TpsHTMLEditBase::PutBackCoveredRows(const std::vector<TpsRect>& still) {
    const TpsPictureMove move = std::move(*WaitingMove);
    WaitingMove.reset();
    std::vector<TpsSpan> pieces;
    for (int covered = 0; covered < move.Rows; ++covered) {
        const std::vector<uint32_t>& kept = move.Kept[static_cast<size_t>(covered)];
        if (kept.empty()) continue;
        const int target = move.From + covered;
        auto* into = reinterpret_cast<uint32_t*>(Backing.scanLine(target));
        pieces.clear();
        PiecesAround(still, target, 0, ClientW - 1, pieces);
        for (const auto& [left, right] : pieces)
            std::memcpy(into + left, kept.data() + left, static_cast<size_t>(right - left + 1) * 4);
    }
}

void TpsHTMLEditBase::FollowWithView(int dy) {
    if (!ScrollCanvas) return;
    // Quietly: the picture shows the same rows of the page, and the pointer rests over them.
    ScrollBar().SetPosition(std::clamp(ScrollPosition() + dy, 0, LastScrollPosition()));
    ScrollCanvas->SetViewOrigin(0, ScrollPosition());
    if (CaretObject && LoadedFlag) CaretObject->RefreshPosition();
}

void TpsHTMLEditBase::RequestRepaintFollowed(int absoluteTop, int oldViewTop, int dy,
                                             const std::vector<TpsStillEdge>& edges) {
    SettlePicture();
    // Only where the view followed the change all the way.
    if (!PictureShowsLastPaint() || ScrollCanvas->ViewRect().Top != oldViewTop + dy) {
        RequestRepaintBelow(absoluteTop);
        return;
    }
    // The side borders that stayed keep their pixels where they stand on the page, dy rows higher
    // (lower) in the view; what the old picture did not show of them, and what is new at their
    // blocks' ends, is painted.
    const TpsRect view = ScrollCanvas->ViewRect();
    const int oldViewBottom = view.Bottom - dy;
    RepaintParts.clear();
    std::vector<TpsRect> kept;
    for (const TpsStillEdge& edge : edges) {
        const TpsRect column = Intersect(edge.Column, view);
        if (column.Left > column.Right || column.Top > column.Bottom) continue;
        const int from = std::max(column.Top, oldViewTop);
        const int to = std::min({column.Bottom, edge.SameTo, oldViewBottom});
        if (from > to) {
            RepaintParts.push_back(column);
            continue;
        }
        kept.push_back({column.Left, from, column.Right, to});
        if (column.Top < from) RepaintParts.push_back({column.Left, column.Top, column.Right, from - 1});
        if (to < column.Bottom) RepaintParts.push_back({column.Left, to + 1, column.Right, column.Bottom});
    }
    JoinColumns(kept);
    JoinColumns(RepaintParts);
    const qsizetype line = Backing.bytesPerLine();
    uchar* bits = Backing.bits();
    for (const TpsRect& k : kept) {
        // Rows move toward where they come from first, so none is read after it is written.
        const int x = k.Left - view.Left, width = k.Right - k.Left + 1, rows = k.Bottom - k.Top + 1;
        for (int i = 0; i < rows; ++i) {
            const int row = dy > 0 ? i : rows - 1 - i;
            std::memmove(bits + (k.Top - view.Top + row) * line + x * 4,
                         bits + (k.Top - oldViewTop + row) * line + x * 4, static_cast<size_t>(width) * 4);
        }
        const TpsRect client{x, k.Top - view.Top, k.Right - view.Left, k.Bottom - view.Top};
        NotePictureRows(client.Top, client.Bottom);
        Unite(InvalidRect, client);
        if (ViewPtr) ViewPtr->UpdateRect(client);
    }
    RequestRepaintParts();
}

std::vector<std::pair<int, int>> TpsHTMLEditBase::ColumnsNotAlike(int from) {
    SettlePicture();
    TpsAlikeColumns& alike = AlikeColumns;
    const int last = ClientH - 1;
    auto row = [&](int y) { return reinterpret_cast<const uint32_t*>(Backing.constScanLine(y)); };
    from = std::clamp(from, 0, last);
    if (!alike.Known || alike.LastRow.size() != static_cast<size_t>(ClientW)) {
        // What the idle look found, or else a look at the rows from here down: the columns alike
        // from the row down. The rows painted since the idle look are looked at below.
        if (alike.Tops.size() != static_cast<size_t>(ClientW)) FindAlikeTops(from);
        alike.Runs.clear();
        for (int x = 0; x < ClientW;) {
            const int start = x;
            while (x < ClientW && alike.Tops[x] <= from)
                ++x;
            if (x > start && KeptAsAlike(start, x - 1, ClientW)) alike.Runs.emplace_back(start, x - 1);
            while (x < ClientW && alike.Tops[x] > from)
                ++x;
        }
        alike.From = from;
        alike.Known = true;
        alike.Tops.clear();
    }
    // The rows to look at again: those painted since and those above what was looked at. Rows
    // above from no longer count: a move's top borders, which stand there after it, do not end the
    // columns for the next move further down.
    std::vector<TpsSpan> rows;
    if (from < alike.From) rows.emplace_back(from, alike.From - 1);
    for (const auto& [top, bottom] : alike.PaintedRows)
        if (std::max(top, from) <= std::min(bottom, last))
            rows.emplace_back(std::max(top, from), std::min(bottom, last));
    alike.From = from;
    alike.PaintedRows.clear();
    // Each row once, upward: the columns end early where text is.
    std::sort(rows.begin(), rows.end());
    std::vector<TpsSpan> merged;
    for (const TpsSpan& r : rows)
        if (!merged.empty() && r.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    for (auto r = merged.rbegin(); r != merged.rend(); ++r)
        for (int y = r->second; y >= r->first && !alike.Runs.empty(); --y)
            KeepAlike(alike.Runs, row(y), alike.LastRow.data(), ClientW);
    std::vector<TpsSpan> moving;
    int x = 0;
    for (const auto& [left, right] : alike.Runs) {
        if (left > x) moving.emplace_back(x, left - 1);
        x = right + 1;
    }
    if (x < ClientW) moving.emplace_back(x, ClientW - 1);
    return moving;
}

void TpsHTMLEditBase::LookAtAlikeColumnsWhenIdle() {
    if (!AlikeLook) {
        TTimerFactory factory = ViewPtr ? ViewPtr->TimerFactory() : TTimerFactory();
        if (!factory) return;
        AlikeLook = factory();
        AlikeLook->SetInterval(0);
        AlikeLook->SetOnTimer([this] {
            AlikeLook->SetEnabled(false);
            LookAtAlikeColumns();
        });
    }
    AlikeLook->SetEnabled(true);
}

void TpsHTMLEditBase::LookAtAlikeColumns() {
    TpsDocumentLock lock(*Access);
    if (AlikeColumns.Known || !AlikeColumns.Tops.empty() || Backing.isNull() || PaintingInPaintMessage ||
        PaintFailed)
        return;
    FindAlikeTops(0);
}

void TpsHTMLEditBase::FindAlikeTops(int from) {
    SettlePicture();
    TpsAlikeColumns& alike = AlikeColumns;
    const int last = ClientH - 1;
    auto row = [&](int y) { return reinterpret_cast<const uint32_t*>(Backing.constScanLine(y)); };
    alike.LastRow.assign(row(last), row(last) + ClientW);
    alike.Tops.assign(static_cast<size_t>(ClientW), from);
    alike.PaintedRows.clear();
    // Upward: a column ends at the first row unlike its last, and its top is the row below that;
    // the columns end early where text is.
    std::vector<TpsSpan> runs{{0, ClientW - 1}}, before;
    for (int y = last - 1; y >= from && !runs.empty(); --y) {
        before.assign(runs.begin(), runs.end());
        KeepAlike(runs, row(y), alike.LastRow.data(), ClientW);
        if (runs == before) continue;
        auto kept = runs.begin();
        for (const auto& [left, right] : before)
            for (int x = left; x <= right; ++x) {
                while (kept != runs.end() && kept->second < x)
                    ++kept;
                if (kept == runs.end() || kept->first > x) alike.Tops[x] = y + 1;
            }
    }
}

void TpsHTMLEditBase::NotePictureRows(int top, int bottom) {
    std::vector<std::pair<int, int>>& rows = AlikeColumns.PaintedRows;
    if ((!AlikeColumns.Known && AlikeColumns.Tops.empty()) || top > bottom) return;
    rows.emplace_back(top, bottom);
    // Many paints without a move (typing) become one span of rows: looked at whole, not kept.
    constexpr size_t most = 32;
    if (rows.size() > most) {
        std::pair<int, int> all = rows.front();
        for (const auto& [t, b] : rows)
            all = {std::min(all.first, t), std::max(all.second, b)};
        rows.assign(1, all);
    }
}

void TpsHTMLEditBase::ForgetAlikeColumns() {
    AlikeColumns.Known = false;
    AlikeColumns.Tops.clear();
    AlikeColumns.PaintedRows.clear();
}

bool TpsHTMLEditBase::PictureShowsLastPaint() const {
    // No other paint of the view waits, and nothing is drawn over the page (a selected image).
    return ScrollCanvas && !Backing.isNull() && !PaintFailed && !PaintingInPaintMessage &&
           Mgr->IsPaintingEnabled() && !SelectedImage && !DeferredWork.GetFlag(4) &&
           !DeferredWork.GetFlag(5) && !DeferredWork.GetFlag(7);
}

void TpsHTMLEditBase::RequestRepaintParts() {
    if (RepaintParts.empty()) return;
    const TpsRect view = ScrollCanvas->ViewRect();
    RepaintTop = view.Bottom + 1;
    for (const TpsRect& part : RepaintParts)
        RepaintTop = std::min(RepaintTop, part.Top);
    RepaintViewTop = view.Top;
    DeferredWork.SetFlag(7, true);
}

void TpsHTMLEditBase::RepaintPart(const TpsRect& part) {
    const TpsRect view = ScrollCanvas->ViewRect();
    const TpsRect shown = Intersect(part, view);
    if (shown.Left > shown.Right || shown.Top > shown.Bottom) return;
    PaintWindow(shown);
    const TpsRect client{shown.Left - view.Left, shown.Top - view.Top, shown.Right - view.Left,
                         shown.Bottom - view.Top};
    Unite(InvalidRect, client);
    if (ViewPtr) ViewPtr->UpdateRect(client);
}

void TpsHTMLEditBase::PaintWindow(const std::optional<TpsRect>& part) {
    TpsDocumentLock lock(*Access);
    if (Backing.isNull() || PaintingInPaintMessage) return; // a paint met while one runs is dropped
    PaintingInPaintMessage = true;
    if (part) {
        const TpsRect view = ScrollCanvas->ViewRect();
        SettlePictureWithin(QRect(QPoint(part->Left - view.Left, part->Top - view.Top),
                                  QPoint(part->Right - view.Left, part->Bottom - view.Top)));
        NotePictureRows(part->Top - view.Top, part->Bottom - view.Top);
    } else {
        ForgetAlikeColumns();
        WaitingMove.reset();
    }
    ScrollCanvas->BeginPaint(&Backing);
    if (part) ScrollCanvas->BeginPartialPaint(*part);
    struct TDetach {
        TpsHTMLEditBase& Edit;
        ~TDetach() {
            Edit.ScrollCanvas->EndPartialPaint();
            Edit.ScrollCanvas->EndPaint();
            Edit.PaintingInPaintMessage = false;
        }
    } detach{*this};
    try {
        if (PaintFailed)
            PaintException();
        else
            PaintDocument();
    } catch (const std::exception& e) {
        EnterPaintingFailed(e);
        PaintException();
    }
    if (!part) LookAtAlikeColumnsWhenIdle();
}

void TpsHTMLEditBase::EnterPaintingFailed(const std::exception& e) {
    if (PaintFailed) return;
    PaintFailureText = CurrentExceptionClassName(e) + ": " + e.what();
    ScrollBar().SetVisible(false);
    if (Mgr) Mgr->MarkBroken();
    PaintFailed = true;
    // Never a modal loop here: painting may run inside the widget's paint event.
    if (ViewPtr) ViewPtr->QueueMessageBox("Exception: " + PaintFailureText);
}

void TpsHTMLEditBase::PaintDocument() {
    if (!Mgr) return;
    if (!Memo && Mgr->Root()) {
        PaintWorkspace();
        if (DocumentFrame) {
            // The frame lies just outside the document, which paints over its own rectangle.
            const TpsRect doc = Mgr->GetRootRect();
            ScrollCanvas->Brush().Color = 0x000000;
            ScrollCanvas->Brush().Style = TBrushStyle::Solid;
            ScrollCanvas->FrameRect({doc.Left - 1, doc.Top - 1, doc.Right + 1, doc.Bottom + 1});
        }
    }
    // The root paints itself, then the windows floating over it.
    if (Mgr->Root() && !Mgr->IsPaintingBroken()) {
        Mgr->PaintAll();
        for (TpsWindow* f : Mgr->Root()->FloatingWindows())
            Mgr->PaintWindow(f);
    }
}

void TpsHTMLEditBase::PaintWorkspace() {
    if (!Mgr || !Mgr->Root()) return;
    const TpsRect view = ScrollCanvas->ViewRect();
    const TpsRect doc = Mgr->GetRootRect();
    TBrush& brush = ScrollCanvas->Brush();
    brush.Color = WorkspaceColor;
    brush.Style = TBrushStyle::Solid;
    auto fill = [&](int l, int t, int r, int b) {
        if (r >= l && b >= t) ScrollCanvas->FillRect(l, t, r, b);
    };
    fill(view.Left, view.Top, doc.Left - 1, view.Bottom);   // left strip
    fill(doc.Right + 1, view.Top, view.Right, view.Bottom); // right strip
    if (view.Top < doc.Top) fill(doc.Left, view.Top, doc.Right, doc.Top - 1);
    if (view.Bottom > doc.Bottom) fill(doc.Left, doc.Bottom + 1, doc.Right, view.Bottom);
}

void TpsHTMLEditBase::PaintException() {
    const TpsRect view = ScrollCanvas->ViewRect();
    ScrollCanvas->Brush().Color = WorkspaceColor;
    ScrollCanvas->Brush().Style = TBrushStyle::Solid;
    ScrollCanvas->FillRect(view.Left, view.Top, view.Right, view.Bottom);
    const std::string text = "An exception occurred during painting: " + PaintFailureText;
    TFontSpec& font = ScrollCanvas->Font();
    font = TFontSpec{};
    font.Name = "Verdana";
    font.PixelHeight = PointsToPixels(10);
    font.Color = 0x000000;
    ScrollCanvas->Brush().Style = TBrushStyle::Clear;
    const TpsPoint extent = ScrollCanvas->TextExtent(text);
    // Division toward zero, as the text may be wider than the control.
    const int x = (ClientW - extent.X) / 2;
    const int y = (ClientH - extent.Y) / 2;
    ScrollCanvas->TextOut(view.Left + x, view.Top + y, text);
    ScrollCanvas->Brush().Style = TBrushStyle::Solid;
}

// ---- size and scrolling

void TpsHTMLEditBase::Resize(int width, int height) {
    TpsDocumentLock lock(*Access);
    ClientW = std::max(1, width);
    ClientH = std::max(1, height);
    if (Backing.size() != QSize(ClientW, ClientH)) {
        ForgetAlikeColumns();
        WaitingMove.reset();
        Backing = QImage(ClientW, ClientH, QImage::Format_RGB32);
        Backing.fill(Qt::white);
    }
    if (ScrollCanvas) ScrollCanvas->SetViewSize(ClientW, ClientH);
    if (PaintFailed) {
        RepaintAll();
        return;
    }
    TpsBodyNode* root = Root();
    if (!Loading && !UpdatingScrollRange && root) {
        if (Memo || root->Height() < MinimumDocumentHeight()) {
            Relayout(true, false);
        } else {
            if (ClientH >= DocumentHeight()) ScrollBar().SetPosition(0);
            RecenterBody(*root, Memo, ClientW);
            UpdateScrollRange();
        }
    }
    ScrollPositionChanged();
    RepaintAll();
}

int TpsHTMLEditBase::DocumentHeight() {
    TpsBodyNode* root = Root();
    if (!root) return 0;
    return Memo ? root->Height() : root->Height() + 2 * root->Top();
}

TpsScrollBarControl& TpsHTMLEditBase::ScrollBar() {
    TpsScrollBarControl* bar = ViewPtr ? ViewPtr->VerticalScrollBar() : nullptr;
    return bar ? *bar : OwnScrollBar;
}

int TpsHTMLEditBase::ScrollPosition() const {
    return const_cast<TpsHTMLEditBase*>(this)->ScrollBar().Position();
}

int TpsHTMLEditBase::LastScrollPosition() {
    // A page that fits keeps a disabled bar one pixel longer than the view: that pixel is no room
    // to scroll, so the page never moves from where the load drew it.
    return std::max(0, std::min(ScrollBar().Range(), DocumentHeight()) - ClientH);
}

void TpsHTMLEditBase::ScrollTo(int position) {
    // The bar keeps the position within its range.
    ScrollBar().SetPosition(std::clamp(position, 0, LastScrollPosition()));
    ScrollPositionChanged();
}

bool TpsHTMLEditBase::PageUp() {
    if (ScrollPosition() < 1) return false;
    ScrollTo(ScrollPosition() - RoundEven(ClientH * 0.9));
    return true;
}

bool TpsHTMLEditBase::PageDown() {
    if (ScrollPosition() >= LastScrollPosition()) return false;
    ScrollTo(ScrollPosition() + RoundEven(ClientH * 0.9));
    return true;
}

void TpsHTMLEditBase::ScrollNodeIntoView(TpsWindow& node) {
    const TpsRect view = ScrollCanvas->ViewRect();
    if (view.Bottom < node.AbsoluteBottom())
        ScrollTo(ScrollPosition() + node.AbsoluteBottom() - view.Bottom);
    else if (node.AbsoluteTop() < view.Top)
        ScrollTo(ScrollPosition() - (view.Top - node.AbsoluteTop()));
}

void TpsHTMLEditBase::MouseScrolled(int delta) {
    const int next = ScrollPosition() + delta;
    if (next < 0)
        ScrollToTop();
    else if (next > LastScrollPosition())
        ScrollToBottom();
    else
        ScrollTo(next);
}

void TpsHTMLEditBase::ScrollPositionChanged() {
    if (!ScrollCanvas) return;
    const TpsRect before = ScrollCanvas->ViewRect();
    ScrollCanvas->SetViewOrigin(0, ScrollPosition());
    if (CaretObject && LoadedFlag) CaretObject->RefreshPosition();
    if (Mgr && Mgr->Root() && !PaintFailed) {
        // The pointer now rests over another part of the document.
        TpsMessage move(mkMouse, pscMouseMove);
        move.Shift = LastMouseShift;
        move.Buttons->SetFromShift(LastMouseShift);
        move.SetPosition(LastMousePos.X, LastMousePos.Y + ScrollPosition());
        move.BoolArg = true;
        Mgr->Send(move);
        UpdateMouseCursor(LastMousePos);
    }
    if (ScrollCanvas->ViewRect().Top != before.Top && !PaintingInPaintMessage) RepaintAll();
}

void TpsHTMLEditBase::UpdateMouseCursor(const TpsPoint& client) {
    if (!Mgr || !Mgr->Root()) return;
    int catchIndex = -1;
    TpsWindow* node = Mgr->HitTest({client.X, client.Y + ScrollPosition()}, catchIndex);
    int16_t cursor = crDefault;
    if (node && catchIndex >= 0)
        cursor = crUnchanged; // the area's node set the pointer while it handled the move
    else if (auto* doc = dynamic_cast<TpsDocumentNode*>(node))
        cursor = doc->MouseCursor;
    if (cursor == crUnchanged) return;
    SetPointerShape(cursor);
}

void TpsHTMLEditBase::SetScrollRange(int height) {
    UpdatingScrollRange = true;
    struct TClear {
        bool& Flag;
        ~TClear() { Flag = false; }
    } clear{UpdatingScrollRange};
    const int before = ScrollPosition();
    TpsScrollBarControl& bar = ScrollBar();
    if (!ScrollBarOptions.VertVisible) {
        bar.SetRange(height);
    } else if (ClientH < height) {
        bar.SetRange(height);
        bar.SetEnabled(true);
    } else {
        bar.SetRange(ClientH + 1);
        bar.SetEnabled(false);
    }
    if (ScrollPosition() != before) ScrollPositionChanged();
}

void TpsHTMLEditBase::UpdateScrollRange() {
    SetScrollRange(DocumentHeight());
}

void TpsHTMLEditBase::ScrollInView(const TpsRect& absolute) {
    const TpsRect view = ScrollCanvas->ViewRect();
    if (absolute.Bottom > view.Bottom)
        ScrollTo(ScrollPosition() + absolute.Bottom - view.Bottom);
    else if (absolute.Top < view.Top)
        ScrollTo(ScrollPosition() - (view.Top - absolute.Top));
}

int TpsHTMLEditBase::ScrollPage(bool down) {
    const int before = ScrollPosition();
    if (down ? !PageDown() : !PageUp()) return 0;
    return ScrollPosition() - before;
}

void TpsHTMLEditBase::ScrollToTop() {
    ScrollTo(0);
}

void TpsHTMLEditBase::ScrollToBottom() {
    ScrollTo(LastScrollPosition());
}

void TpsHTMLEditBase::SetAutoScrollAllowed(bool allowed) {
    if (MouseScroller) MouseScroller->SetEnabled(allowed);
}

bool TpsHTMLEditBase::AutoScrolling() const {
    return MouseScroller && MouseScroller->Scrolling();
}

// ---- input

bool TpsHTMLEditBase::WheelEvent(int delta) {
    TpsDocumentLock lock(*Access);
    if (PaintFailed) return false;
    // The view moves under the pointer: the nodes hear a mouse move.
    GuardedEdit([&] {
        ScrollTo(ScrollPosition() - delta);
        ProcessDeferredWork();
    });
    return true;
}

void TpsHTMLEditBase::MouseDown(int button, uint8_t shift, const TpsPoint& client, bool doubleClick) {
    TpsDocumentLock lock(*Access);
    if (PaintFailed) return;
    if (ViewPtr) ViewPtr->SetFocus();
    if (doubleClick) shift |= ssDouble;
    bool handled = true;
    if (Mgr->Root())
        GuardedEdit([&] {
            TpsMessage press(mkMouse, pscMouseDown);
            press.Buttons = std::make_unique<TpsMouseButtons>();
            press.Buttons->SetFromPlatform(button);
            press.Shift = shift;
            press.SetPosition(client.X, client.Y + ScrollPosition());
            press.FreeAfterDispatch = false;
            Mgr->PostQuery(press);
            Mgr->ProcessMessages();
            ProcessDeferredWork();
            handled = press.WasHandled();
        });
    if (!handled && button == 1 && ViewPtr) {
        const int menu = InTable() && ViewPtr->HasPopupMenu(1) ? 1 : 0;
        if (ViewPtr->HasPopupMenu(menu)) ViewPtr->ShowPopupMenu(menu, ClientToScreen(client));
    }
    if (MouseScroller) MouseScroller->MouseDown(button, shift, client.X, client.Y);
}

void TpsHTMLEditBase::MouseUp(int button, uint8_t shift, const TpsPoint& client) {
    TpsDocumentLock lock(*Access);
    if (PaintFailed) return;
    if (Mgr->Root())
        GuardedEdit([&] {
            auto release = TpsMessage::Create(mkMouse, pscMouseUp);
            release->Buttons = std::make_unique<TpsMouseButtons>();
            release->Buttons->SetFromPlatform(button);
            release->Shift = shift;
            release->SetPosition(client.X, client.Y + ScrollPosition());
            Mgr->PostAndProcess(std::move(release));
            ProcessDeferredWork();
        });
    if (MouseScroller) MouseScroller->MouseUp(button, shift, client.X, client.Y);
}

void TpsHTMLEditBase::MouseMove(uint8_t shift, const TpsPoint& client) {
    TpsDocumentLock lock(*Access);
    if (PaintFailed) return;
    LastMousePos = client;
    LastMouseShift = shift;
    // The scroller hears the move first: a drag past the edge scrolls by the timer, and the line
    // that follows the pointer then leaves the view to it.
    if (MouseScroller) MouseScroller->MouseMove(shift, client.X, client.Y);
    if (Mgr->Root())
        GuardedEdit([&] {
            auto move = TpsMessage::Create(mkMouse, pscMouseMove);
            move->Shift = shift;
            move->Buttons->SetFromShift(shift);
            move->SetPosition(client.X, client.Y + ScrollPosition());
            Mgr->PostAndProcess(std::move(move));
            UpdateMouseCursor(client);
            ProcessDeferredWork();
        });
}

void TpsHTMLEditBase::FocusIn() {
    TpsDocumentLock lock(*Access);
    if (!LoadedFlag) Loaded();
    if (CaretObject && !IsImageSelected()) CaretObject->UpdateVisibility(true);
}

void TpsHTMLEditBase::FocusOut() {
    if (Destroying) return;
    TpsDocumentLock lock(*Access);
    if (CaretObject) CaretObject->UpdateVisibility(false);
}

void TpsHTMLEditBase::DocumentAcquired() {
    if (Mgr && !PaintingInPaintMessage) RepaintInvalid();
}

} // namespace vorn
