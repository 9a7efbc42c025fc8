// Rectangle helpers, rectangle-set comparison and table column widths.

#include "htmledit/base/psGeometry.h"

#include <algorithm>
#include <cmath>

#include "htmledit/base/psGlobals.h"

namespace vorn {

// Does integer geometry on rectangles whose right and bottom pixels belong to them, and shares a
// table's width out among its columns. The rectangle overlap tests come down to RangesOverlap, and
// scaled values pass through RoundHalfEven. In a set comparison the AddRect calls come first, then
// the CheckRect calls, then Same(). Column widths stay as entered; GetColumnWidth and PercentWidth
// work out pixels anew for a given total, and GetColumnPlacement builds on them.
TpsRect MakeRect(int left, int top, int right, int bottom) {
    return {left, top, right, bottom};
}
TpsPoint MakePoint(int x, int y) {
    return {x, y};
}
int RectWidth(const TpsRect& r) {
    return r.Right - r.Left + 1;
}
int RectHeight(const TpsRect& r) {
    return r.Bottom - r.Top + 1;
}

// Both ends count, so 0..9 and 9..12 overlap while 0..9 and 10..12 do not. Each range must have
// from <= to.
bool RangesOverlap(int from1, int to1, int from2, int to2) {
    return from1 <= to2 && from2 <= to1;
}

bool RectsOverlap(int left1, int top1, int right1, int bottom1, int left2, int top2, int right2,
                  int bottom2) {
    return RangesOverlap(left1, right1, left2, right2) && RangesOverlap(top1, bottom1, top2, bottom2);
}

bool RectsIntersect(const TpsRect& a, const TpsRect& b) {
    return RectsOverlap(a.Left, a.Top, a.Right, a.Bottom, b.Left, b.Top, b.Right, b.Bottom);
}

bool PointInRect(const TpsPoint& p, const TpsRect& r) {
    return p.X >= r.Left && p.X <= r.Right && p.Y >= r.Top && p.Y <= r.Bottom;
}

TpsRect UnionRect(const TpsRect& a, const TpsRect& b) {
    return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
            std::max(a.Bottom, b.Bottom)};
}

int RoundHalfEven(double value) {
    // Out-of-range results (a division by 0 in a scale) are clamped instead of overflowing.
    if (std::isnan(value)) return 0;
    // Halves go to even (2.5 gives 2, 3.5 gives 4) under the default floating-point rounding mode,
    // which nearbyint follows.
    const double r = std::nearbyint(value);
    if (r >= 2147483647.0) return 2147483647;
    if (r <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(r);
}

// A zero b gives infinity or NaN, which RoundHalfEven turns into an int limit or 0.
int ScaleRound(double a, double b, double c) {
    return RoundHalfEven(a / b * c);
}
int ScaleRoundInverse(double a, double b, double c) {
    return RoundHalfEven(b / a * c);
}

void TpsRectangleSetComparison::AddRect(const TpsRect& r, int extra) {
    Recorded.push_back({r, extra});
}

// Strikes off one equal entry per call, so a rectangle recorded twice must be checked twice. Extra
// takes no part in the comparison.
void TpsRectangleSetComparison::CheckRect(const TpsRect& r) {
    for (size_t i = 0; i < Recorded.size(); ++i)
        if (Recorded[i].Rect == r) {
            Recorded.erase(Recorded.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    DifferenceSeen = true;
}

void TpsColumnWidthList::Add(int width, TpsColumnWidthKind kind) {
    Columns.push_back({width, kind});
}

void TpsColumnWidthList::AddFromAttribute(int width) {
    if (width > 0)
        Add(width, cwkPixels);
    else if (width < 0)
        Add(-width, cwkPercent);
    else
        Add(0, cwkNone);
}

const TpsColumnWidthList::TColumn& TpsColumnWidthList::At(int n) const {
    PsAssert(n >= 0 && n < Count(), "TpsColumnWidthList: column out of range");
    return Columns[static_cast<size_t>(n)];
}

int TpsColumnWidthList::GetWidth(int n) const {
    return At(n).Width;
}
TpsColumnWidthKind TpsColumnWidthList::GetKind(int n) const {
    return At(n).Kind;
}

void TpsColumnWidthList::SetWidth(int n, int width) {
    // Called only for its range check, since At returns a const reference.
    At(n);
    Columns[static_cast<size_t>(n)].Width = width;
}

std::set<TpsColumnWidthKind> TpsColumnWidthList::GetColumnWidthTypes() const {
    std::set<TpsColumnWidthKind> kinds;
    for (const TColumn& c : Columns)
        kinds.insert(c.Kind);
    return kinds;
}

int TpsColumnWidthList::SumOfKinds(const std::set<TpsColumnWidthKind>& kinds) const {
    int sum = 0;
    for (const TColumn& c : Columns)
        if (kinds.count(c.Kind)) sum += c.Width;
    return sum;
}

bool TpsColumnWidthList::AllOfKind(TpsColumnWidthKind kind) const {
    return std::all_of(Columns.begin(), Columns.end(), [kind](const TColumn& c) { return c.Kind == kind; });
}

bool TpsColumnWidthList::AllSameKind() const {
    return Columns.empty() || AllOfKind(Columns.front().Kind);
}

int TpsColumnWidthList::GetColumnWidth(int n, int total) const {
    At(n);
    // The leftover may be negative and then narrows the columns: widths 50 and 70 become 90 and
    // 110 for total 200, but 40 and 60 for total 100. At(n) has thrown for an empty list, so
    // Count() is not 0 here.
    if (AllOfKind(cwkPixels))
        return GetWidth(n) + RoundHalfEven(double(total - SumOfKinds({cwkPixels})) / Count());
    if (AllOfKind(cwkPercent)) return PercentWidth(n, total);
    return 0;
}

int TpsColumnWidthList::PercentWidth(int n, int total) const {
    At(n);
    const double s = SumOfKinds({cwkPercent});
    std::vector<double> exact;
    std::vector<int> widths;
    int sum = 0;
    for (const TColumn& c : Columns) {
        // Percentages that do not add up to 100 are scaled: 20 and 30 count as 40 and 60. Each
        // Width is read as a percentage whatever its kind, so the list should hold percent columns
        // only.
        const double share = (s != 100 && s != 0) ? c.Width * 100.0 / s : c.Width;
        exact.push_back(total * share / 100.0);
        widths.push_back(RoundHalfEven(exact.back()));
        sum += widths.back();
    }
    // The rounding remainder goes to the column that rounding disturbed least (a tie keeps the later).
    size_t best = Columns.size() - 1;
    double bestDiff = 100;
    for (size_t i = Columns.size(); i-- > 0;) {
        const double diff = std::fabs(exact[i] - widths[i]);
        if (diff < bestDiff) {
            bestDiff = diff;
            best = i;
        }
    }
    // Makes the widths add up to total: three equal columns in 100 pixels round to 33 each, and
    // the last becomes 34.
    widths[best] += total - sum;
    return widths[static_cast<size_t>(n)];
}

void TpsColumnWidthList::GetColumnPlacement(int n, int spacing, int total, int& left, int& width) const {
    left = n * spacing;
    for (int i = 0; i < n; ++i)
        left += GetColumnWidth(i, total);
    width = GetColumnWidth(n, total);
    // Pixel columns round separately and can fall short: three of width 10 in total 100 get 33
    // each, so the last one grows to 34. It is only widened here, never narrowed.
    if (n == Count() - 1 && total - left - width > 0) width = total - left;
}

} // namespace vorn
