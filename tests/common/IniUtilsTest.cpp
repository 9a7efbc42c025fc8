// Window placement saved and restored per screen size.

#include "common/IniUtils.h"

#include "tests/support/PythonOracle.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using test::RunOracle;
using test::TScratchFolder;

// A window as the GUI would report it.
class FakeForm : public TPlacementForm {
public:
    FakeForm(int screenWidth, int screenHeight) : sw(screenWidth), sh(screenHeight) {}
    int Left() const override { return l; }
    int Top() const override { return t; }
    int Width() const override { return w; }
    int Height() const override { return h; }
    void SetBounds(int left, int top, int width, int height) override {
        l = left, t = top, w = width, h = height;
    }
    bool IsMaximized() const override { return maximized; }
    void SetMaximized() override { maximized = true; }
    int ScreenWidth() const override { return sw; }
    int ScreenHeight() const override { return sh; }

    int sw, sh;
    int l = 0, t = 0, w = 640, h = 480; // design size
    bool maximized = false;
};

TEST(IniUtilsTest, ScreenSizeKeys) {
    EXPECT_EQ(ScreenSizeKey(1024, 768), "768x1024");
    TDimensions keys;
    GetDimensionKeys(1280, 1024, keys);
    EXPECT_EQ(keys.Left, "1024x1280Left");
    EXPECT_EQ(keys.Top, "1024x1280Top");
    EXPECT_EQ(keys.Width, "1024x1280Width");
    EXPECT_EQ(keys.Height, "1024x1280Height");
}

TEST(IniUtilsTest, PlacementRoundTripsPerScreenSize) {
    TScratchFolder dir;
    const std::string state = dir.File("Vorn state.ini");

    // First start: nothing stored, centred at design size (fractions dropped).
    FakeForm first(1025, 769);
    EXPECT_FALSE(LoadWindowPlacement(first, state, "Vorn Address Book"));
    EXPECT_EQ(first.l, 192);
    EXPECT_EQ(first.t, 144);
    EXPECT_EQ(first.w, 640);
    EXPECT_FALSE(first.maximized);

    // Close on 1280x1024 at a placement, restart on the same size.
    FakeForm big(1280, 1024);
    big.SetBounds(-8, 30, 900, 700);
    SaveWindowPlacement(big, state, "Vorn Address Book");
    FakeForm again(1280, 1024);
    EXPECT_TRUE(LoadWindowPlacement(again, state, "Vorn Address Book"));
    EXPECT_EQ(std::make_tuple(again.l, again.t, again.w, again.h), std::make_tuple(-8, 30, 900, 700));
    EXPECT_FALSE(again.maximized);

    // Start on another size: centred at design size.
    FakeForm small(1024, 768);
    EXPECT_FALSE(LoadWindowPlacement(small, state, "Vorn Address Book"));
    EXPECT_EQ(std::make_tuple(small.l, small.t, small.w, small.h), std::make_tuple(192, 144, 640, 480));

    // Close maximised: the stored normal placement stays; restart maximised with it.
    again.SetBounds(0, 0, 1280, 1000);
    again.maximized = true;
    SaveWindowPlacement(again, state, "Vorn Address Book");
    FakeForm third(1280, 1024);
    EXPECT_TRUE(LoadWindowPlacement(third, state, "Vorn Address Book"));
    EXPECT_TRUE(third.maximized);
    EXPECT_EQ(std::make_tuple(third.l, third.t, third.w, third.h), std::make_tuple(-8, 30, 900, 700));

    // Other windows share the file without disturbing each other; configparser reads it.
    FakeForm screening(1024, 768);
    screening.SetBounds(10, 20, 300, 200);
    SaveWindowPlacement(screening, state, "Screening");
    auto result = RunOracle("ini_read.py", {state});
    ASSERT_EQ(result.ExitCode, 0) << result.Output;
    EXPECT_EQ(result.Output, "Vorn Address Book\tMaximized\t1\n"
                             "Vorn Address Book Normal\t1024x1280Left\t-8\n"
                             "Vorn Address Book Normal\t1024x1280Top\t30\n"
                             "Vorn Address Book Normal\t1024x1280Width\t900\n"
                             "Vorn Address Book Normal\t1024x1280Height\t700\n"
                             "Screening\tMaximized\t0\n"
                             "Screening Normal\t768x1024Left\t10\n"
                             "Screening Normal\t768x1024Top\t20\n"
                             "Screening Normal\t768x1024Width\t300\n"
                             "Screening Normal\t768x1024Height\t200\n");
}

TEST(IniUtilsTest, DamagedEntriesCostOnlyThePlacement) {
    TScratchFolder dir;
    const std::string state =
        dir.Write("state.ini", "[Vorn Normal]\r\n768x1024Height=junk\r\n"
                               "600x800Height=500\r\n600x800Width=-1\r\n600x800Left=x\r\n");
    FakeForm form(1024, 768);
    EXPECT_FALSE(LoadWindowPlacement(form, state, "Vorn"));
    EXPECT_EQ(std::make_tuple(form.l, form.t, form.w, form.h), std::make_tuple(192, 144, 640, 480));
    FakeForm other(800, 600);
    other.SetBounds(5, 6, 640, 480);
    EXPECT_TRUE(LoadWindowPlacement(other, state, "Vorn"));
    // Bad left keeps the current one, a non-positive width keeps the form's width.
    EXPECT_EQ(std::make_tuple(other.l, other.t, other.w, other.h), std::make_tuple(5, 6, 640, 500));
}

} // namespace
} // namespace vorn
