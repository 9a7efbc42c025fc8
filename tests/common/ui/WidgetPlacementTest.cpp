// A main window's placement stored in the state file and restored into a second window.

#include "common/ui/WidgetPlacement.h"

#include "tests/support/QtWidgets.h"
#include "tests/support/ScratchFolder.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace vorn {
namespace {

// Stores the placement of one widget and loads it into another through the same ini file and
// section name.
TEST(WidgetPlacementTest, BoundsSurviveTheStateFile) {
    test::EnsureQtWidgets();
    test::TScratchFolder dir;
    std::string ini = dir.File("Vorn state.ini");
    QWidget first;
    TWidgetPlacement placement(first);
    placement.SetBounds(30, 40, 500, 300);
    EXPECT_EQ(placement.Width(), 500);
    EXPECT_EQ(placement.Height(), 300);
    EXPECT_FALSE(placement.IsMaximized());
    EXPECT_GT(placement.ScreenWidth(), 0);
    SaveWindowPlacement(placement, ini, "Vorn");

    // No bounds are set on this widget by hand, so 500 by 300 has to come from the file.
    QWidget second;
    TWidgetPlacement restored(second);
    EXPECT_TRUE(LoadWindowPlacement(restored, ini, "Vorn"));
    EXPECT_EQ(restored.Width(), 500);
    EXPECT_EQ(restored.Height(), 300);
    // Where the platform manages window positions, 30 and 40 need not come back, so the position
    // is left out there.
    if (!TWidgetPlacement::PositionIsManaged()) {
        EXPECT_EQ(restored.Left(), 30);
        EXPECT_EQ(restored.Top(), 40);
    }
    restored.SetMaximized();
    // windowState() is a set of flags, so the maximized bit is masked out, not compared for
    // equality.
    EXPECT_TRUE(second.windowState() & Qt::WindowMaximized);
}

} // namespace
} // namespace vorn
