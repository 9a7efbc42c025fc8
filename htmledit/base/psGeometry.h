#pragma once
// Rectangles and points (both bounds included: left 0 to right 9 is 10 pixels wide), a check that
// two sets of rectangles are equal, and the column widths of a table.

#include <set>
#include <vector>

namespace vorn {

struct TpsPoint {
    int X = 0, Y = 0;
    bool operator==(const TpsPoint&) const = default;
};

struct TpsRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const TpsRect&) const = default;
};

TpsRect MakeRect(int left, int top, int right, int bottom);
TpsPoint MakePoint(int x, int y);
int RectWidth(const TpsRect& r);
int RectHeight(const TpsRect& r);
bool RangesOverlap(int from1, int to1, int from2, int to2);
bool RectsOverlap(int left1, int top1, int right1, int bottom1, int left2, int top2, int right2, int bottom2);
bool RectsIntersect(const TpsRect& a, const TpsRect& b);
bool PointInRect(const TpsPoint& p, const TpsRect& r);
TpsRect UnionRect(const TpsRect& a, const TpsRect& b);
// Round(a / b * c) and Round(b / a * c), halves to even.
int ScaleRound(double a, double b, double c);
int ScaleRoundInverse(double a, double b, double c);
// Rounds halves to the even integer.
int RoundHalfEven(double value);

// Records old rectangles, then strikes off each new one; Same() when nothing is left over.
class TpsRectangleSetComparison {
public:
    void AddRect(const TpsRect& r, int extra = 0);
    void CheckRect(const TpsRect& r);
    bool Same() const { return !DifferenceSeen && Recorded.empty(); }

private:
    struct TEntry {
        TpsRect Rect;
        int Extra;
    };
    std::vector<TEntry> Recorded;
    bool DifferenceSeen = false;
};

// Width kinds of a table column.
enum TpsColumnWidthKind : unsigned char { cwkPixels = 0, cwkPercent = 1, cwkNone = 2 };

class TpsColumnWidthList {
public:
    void Add(int width, TpsColumnWidthKind kind);
    // Entry from a cell's width attribute: positive pixels, negative percent, 0 none.
    void AddFromAttribute(int width);
    void Clear() { Columns.clear(); }
    int Count() const { return static_cast<int>(Columns.size()); }
    // n must exist (EpsAssertionFailure otherwise).
    int GetWidth(int n) const;
    void SetWidth(int n, int width);
    TpsColumnWidthKind GetKind(int n) const;
    std::set<TpsColumnWidthKind> GetColumnWidthTypes() const;
    // Sum of the widths of the columns whose kind is in the set.
    int SumOfKinds(const std::set<TpsColumnWidthKind>& kinds) const;
    bool AllOfKind(TpsColumnWidthKind kind) const;
    bool AllSameKind() const;
    // Only pixels: width plus an even share of what is left; only percent: PercentWidth; else 0.
    int GetColumnWidth(int n, int total) const;
    int PercentWidth(int n, int total) const;
    void GetColumnPlacement(int n, int spacing, int total, int& left, int& width) const;

private:
    struct TColumn {
        int Width;
        TpsColumnWidthKind Kind;
    };
    const TColumn& At(int n) const;
    std::vector<TColumn> Columns;
};

} // namespace vorn
