// The option groups: the defaults a new control starts with and the corrections of the setters.

#include "htmledit/nodes/psPropertyGroups.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vorn {
namespace {

// The groups are const and are only read here, so these are the values that construction itself
// gives. The defaults 2, 80, 8, 25, 100 and 50 return as corrected values in the setter test
// below, so a changed default must be changed in both tests.
TEST(PropertyGroups, DefaultsOfANewControl) {
    const TpsCodeGenerator code;
    EXPECT_TRUE(code.BeautifyCode());
    EXPECT_EQ(code.IndentationSize(), 2);
    EXPECT_EQ(code.LineLength(), 80);
    EXPECT_TRUE(code.GenerateStylesheet());
    EXPECT_TRUE(code.PutNBSPIntoEmptyBlocks());
    EXPECT_EQ(code.DocType(), "");
    EXPECT_FALSE(code.EmptyTitles());
    EXPECT_FALSE(code.SaveLastEditingPosition());
    EXPECT_EQ(code.EditingPositionComment(), "<!-- EDITING POSITION -->");
    EXPECT_FALSE(code.NumericCharRefs());

    const TpsEditingOptions editing;
    EXPECT_TRUE(editing.AllowMultipleLineBreaks);
    EXPECT_TRUE(editing.AllowMultipleEmptyBlocks);
    EXPECT_FALSE(editing.AllowMultipleSpaces);
    EXPECT_EQ(editing.TabStops, 0);
    EXPECT_TRUE(editing.Shortcuts.Bold && editing.Shortcuts.Italic && editing.Shortcuts.Underline);

    EXPECT_TRUE(TpsScrollBars{}.VertVisible);

    const TImageDragging drag;
    EXPECT_EQ(drag.ImageDragTreshold(), 8);
    EXPECT_EQ(drag.ImageDragGrayoutColor(), 0u);
    EXPECT_EQ(drag.ImageDragGrayoutAlpha(), 25);
    EXPECT_EQ(drag.ImageDragTargetBarColor(), 255u);
    EXPECT_EQ(drag.ImageDragTargetBarWidth(), 100);

    const TImageResizing resize;
    // The parentheses around the braced value keep its commas from being read as separators of
    // macro arguments; without them EXPECT_EQ would receive too many.
    EXPECT_EQ(resize.ImageResizeConstraints(), (TpsSizeConstraints{30, 30, 1000, 1000}));
    EXPECT_TRUE(resize.ImageResizeAlphaBlended());
    EXPECT_EQ(resize.ImageResizeAlpha(), 50);
    EXPECT_TRUE(resize.ImageResizeKeepProportion());

    const TpsTables tables;
    EXPECT_TRUE(tables.VirtualBorders.Enabled);
    EXPECT_EQ(tables.VirtualBorders.Color, 0x808080u);
    EXPECT_EQ(tables.VirtualBorders.Style, TpsBorderStyle::bstDashed);

    EXPECT_TRUE(TpsSmartTags{}.Enabled);
}

// Each correcting setter at the edges of its range: the value given and the value kept.
TEST(PropertyGroups, SettersCorrectValuesOutOfRange) {
    // Pairs a setter with the getter that reads its result. std::function gives lambdas on three
    // different classes one type, so a single table and loop can run them; Name serves the failure
    // message.
    struct TCase {
        const char* Name;
        std::function<void(int)> Set;
        std::function<int()> Get;
        int Given, Kept;
    };
    TpsCodeGenerator code;
    TImageDragging drag;
    TImageResizing resize;
    // The lambdas capture by reference, so a case's Set and Get work on the same object above,
    // which has to outlive the table.
    auto indent = [&](int v) { code.SetIndentationSize(v); };
    auto line = [&](int v) { code.SetLineLength(v); };
    auto treshold = [&](int v) { drag.SetImageDragTreshold(v); };
    auto grayout = [&](int v) { drag.SetImageDragGrayoutAlpha(v); };
    auto bar = [&](int v) { drag.SetImageDragTargetBarWidth(v); };
    auto alpha = [&](int v) { resize.SetImageResizeAlpha(v); };
    auto getIndent = [&] { return code.IndentationSize(); };
    auto getLine = [&] { return code.LineLength(); };
    auto getTreshold = [&] { return drag.ImageDragTreshold(); };
    auto getGrayout = [&] { return drag.ImageDragGrayoutAlpha(); };
    auto getBar = [&] { return drag.ImageDragTargetBarWidth(); };
    auto getAlpha = [&] { return resize.ImageResizeAlpha(); };
    // A value out of range is replaced by the default, not clamped to the nearer bound: a grayout
    // alpha of 101 becomes 25, not 100. The bar width looks clamped when 101 gives 100, but -1
    // also gives 100, which is the default. The lowest line length accepted is 10, and an
    // indentation of 0 is valid.
    const TCase cases[] = {
        {"IndentationSize", indent, getIndent, -1, 2},
        {"IndentationSize", indent, getIndent, 0, 0},
        {"IndentationSize", indent, getIndent, 7, 7},
        {"LineLength", line, getLine, 9, 80},
        {"LineLength", line, getLine, 10, 10},
        {"LineLength", line, getLine, -5, 80},
        {"ImageDragTreshold", treshold, getTreshold, 0, 8},
        {"ImageDragTreshold", treshold, getTreshold, -3, 8},
        {"ImageDragTreshold", treshold, getTreshold, 1, 1},
        {"ImageDragGrayoutAlpha", grayout, getGrayout, 101, 25},
        {"ImageDragGrayoutAlpha", grayout, getGrayout, 100, 100},
        {"ImageDragGrayoutAlpha", grayout, getGrayout, 0, 0},
        {"ImageDragGrayoutAlpha", grayout, getGrayout, -1, 25},
        {"ImageDragTargetBarWidth", bar, getBar, 101, 100},
        {"ImageDragTargetBarWidth", bar, getBar, 0, 0},
        {"ImageDragTargetBarWidth", bar, getBar, -1, 100},
        {"ImageResizeAlpha", alpha, getAlpha, -1, 50},
        {"ImageResizeAlpha", alpha, getAlpha, 0, 0},
        {"ImageResizeAlpha", alpha, getAlpha, 100, 100},
        {"ImageResizeAlpha", alpha, getAlpha, 101, 50},
    };
    for (const TCase& c : cases) {
        // 33 lies in the range of all six setters and equals no value in the Kept column, so a
        // setter that merely ignored a bad value would leave 33 and fail the check.
        c.Set(33); // a valid value first, so that a correction is not mistaken for "unchanged"
        c.Set(c.Given);
        EXPECT_EQ(c.Get(), c.Kept) << c.Name << " := " << c.Given;
    }
}

// The host sets the editing-position comment to its default text and keeps everything else.
TEST(PropertyGroups, HostSettingTheDefaultCommentKeepsTheDefaults) {
    TpsCodeGenerator code;
    code.SetEditingPositionComment("<!-- EDITING POSITION -->");
    // Comparing with a fresh group also catches a setter that changes another compared option
    // along with the comment.
    EXPECT_EQ(code, TpsCodeGenerator{});
}

} // namespace
} // namespace vorn
