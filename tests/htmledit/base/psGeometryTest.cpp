// Rectangles with both bounds included, rectangle-set comparison, column widths and CRC-32.

#include "htmledit/base/psGeometry.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "htmledit/base/psCrc32.h"
#include "htmledit/base/psGlobals.h"
#include "tests/htmledit/HtmlOracle.h"

namespace vorn {
namespace {

TEST(psGeometryTest, BothBoundsAreInside) {
    const TpsRect r = MakeRect(0, 0, 9, 4);
    EXPECT_EQ(RectWidth(r), 10);
    EXPECT_EQ(RectHeight(r), 5);
    EXPECT_TRUE(PointInRect(MakePoint(9, 4), r));
    EXPECT_FALSE(PointInRect(MakePoint(10, 4), r));
    EXPECT_TRUE(RectsIntersect(r, MakeRect(9, 4, 20, 20))); // touching corners overlap
    EXPECT_FALSE(RectsIntersect(r, MakeRect(10, 0, 20, 4)));
    EXPECT_TRUE(RangesOverlap(1, 1, 1, 1));
    EXPECT_EQ(UnionRect(r, MakeRect(-1, 2, 3, 8)), MakeRect(-1, 0, 9, 8));
    EXPECT_EQ(ScaleRound(1, 2, 5), 2);          // 2.5 rounds to even
    EXPECT_EQ(ScaleRound(3, 2, 5), 8);          // 7.5 rounds to even
    EXPECT_EQ(ScaleRoundInverse(4, 2, 3), 2);   // 1.5 rounds to even
    EXPECT_EQ(ScaleRound(1, 0, 5), 2147483647); // clamped, not undefined
}

TEST(psGeometryTest, RectangleSetComparison) {
    TpsRectangleSetComparison same;
    same.AddRect(MakeRect(0, 0, 1, 1));
    same.AddRect(MakeRect(2, 2, 3, 3));
    same.CheckRect(MakeRect(2, 2, 3, 3));
    same.CheckRect(MakeRect(0, 0, 1, 1));
    EXPECT_TRUE(same.Same());
    TpsRectangleSetComparison fewer;
    fewer.AddRect(MakeRect(0, 0, 1, 1));
    EXPECT_FALSE(fewer.Same());
    TpsRectangleSetComparison other;
    other.CheckRect(MakeRect(0, 0, 1, 1));
    EXPECT_FALSE(other.Same());
}

std::vector<int> Widths(const TpsColumnWidthList& list, int total) {
    std::vector<int> out;
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(list.GetColumnWidth(i, total));
    return out;
}

TEST(psGeometryTest, ColumnWidths) {
    struct Case {
        std::vector<int> Attributes; // as a cell's width attribute gives them
        int Total;
        std::vector<int> Expected;
    } cases[] = {
        {{100, 50}, 200, {125, 75}}, {{-33, -33, -34}, 100, {33, 33, 34}},
        {{-50, -50}, 101, {50, 51}}, // 50.5 each rounds to 50; the later column takes the rest
        {{100, -50}, 300, {0, 0}},   // a mix gives no widths
        {{100, 0}, 300, {0, 0}},     // a column without a width
    };
    for (const Case& c : cases) {
        TpsColumnWidthList list;
        for (int a : c.Attributes)
            list.AddFromAttribute(a);
        EXPECT_EQ(Widths(list, c.Total), c.Expected) << c.Total;
    }
    TpsColumnWidthList thirds;
    for (int i = 0; i < 3; ++i)
        thirds.AddFromAttribute(-1);
    const std::vector<int> w = Widths(thirds, 100);
    EXPECT_EQ(std::accumulate(w.begin(), w.end(), 0), 100);
    EXPECT_EQ(thirds.GetColumnWidthTypes(), (std::set<TpsColumnWidthKind>{cwkPercent}));
    EXPECT_TRUE(thirds.AllSameKind());
    EXPECT_THROW(thirds.GetWidth(3), EpsAssertionFailure);
}

TEST(psGeometryTest, ColumnPlacementStretchesTheLastColumn) {
    TpsColumnWidthList list;
    list.AddFromAttribute(100);
    list.AddFromAttribute(50);
    int left = 0, width = 0;
    list.GetColumnPlacement(0, 2, 200, left, width);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(width, 125);
    list.GetColumnPlacement(1, 2, 200, left, width);
    EXPECT_EQ(left, 127);
    EXPECT_EQ(width, 75);
    // 49 pixels to share: 24.5 rounds to 24 for each column, and the last one takes the pixel left.
    list.GetColumnPlacement(1, 0, 199, left, width);
    EXPECT_EQ(left, 124);
    EXPECT_EQ(width, 75);
}

TEST(psGeometryTest, Crc32IsZlibsCrc) {
    EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc32(""), 0u);
    std::mt19937 random(99);
    std::vector<std::string> cases;
    for (int i = 0; i < 50; ++i) {
        std::string bytes(random() % 300, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random() % 255 + 1); // no NUL: it separates the cases
        cases.push_back(bytes);
    }
    const auto expected = test::OracleLines("html_markup.py", "crc32", cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08x", Crc32(cases[i]));
        EXPECT_EQ(buf, expected[i]);
    }
}

} // namespace
} // namespace vorn
