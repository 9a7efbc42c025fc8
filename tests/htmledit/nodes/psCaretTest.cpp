// The caret model through the test host: when it shows, where it stands when the root window or
// the canvas moved, and read-only and focus rules.

#include "htmledit/nodes/psCaret.h"

#include <gtest/gtest.h>

#include "tests/htmledit/nodes/TestEditorHost.h"
#include "tests/support/QtGui.h"

namespace vorn {
namespace {

// Checks where the caret stands and when it shows, using a test host in place of a real editor.
// The position is kept relative to the root window; adding the root's place gives the absolute
// position, and taking off the canvas origin gives the client one. The canvas origin is picked up
// when the caret is shown or refreshed, so a scroll needs RefreshPosition to take effect. The host
// is declared before the caret because the caret refers to it.
class CaretTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureQtGui();
        auto root = std::make_unique<TpsWindow>(nullptr);
        root->SetBounds(10, 20, 500, 300);
        host.Mgr.SetRootWindow(std::move(root));
        caret.OnChanged = [this] { ++changes; };
    }
    test::TTestEditorHost host;
    TpsCaret caret{host};
    int changes = 0;
};

TEST_F(CaretTest, NewCaretIsHiddenWithTheDefaultSize) {
    EXPECT_FALSE(caret.IsShown());
    EXPECT_EQ(caret.Width(), 2);
    EXPECT_EQ(caret.Height(), 15);
}

TEST_F(CaretTest, PositionIsRelativeToTheRootAndTheCanvasOriginOfShowing) {
    // The arguments are x, y, height, width, while SetSize takes the width first. The root at (10,
    // 20) makes (5, 7) into (15, 27), and origin 12 makes client y 27 - 12 = 15. The rectangle is
    // inclusive: 18 rows from 15 end at 32.
    caret.SetShape(5, 7, 18, 1);
    EXPECT_EQ(caret.AbsolutePosition(), (TpsPoint{15, 27}));
    host.ScrollCanvas.SetViewOrigin(0, 12);
    caret.UpdateVisibility(true);
    ASSERT_TRUE(caret.IsShown());
    EXPECT_EQ(caret.ClientPosition(), (TpsPoint{15, 15}));
    EXPECT_EQ(caret.ClientRect(), (TpsRect{15, 15, 15, 32}));

    // Scrolled since shown: refreshing places it at the new client position.
    host.ScrollCanvas.SetViewOrigin(0, 2);
    caret.RefreshPosition();
    EXPECT_TRUE(caret.IsShown());
    EXPECT_EQ(caret.ClientPosition(), (TpsPoint{15, 25}));

    // The root window moved: the absolute position follows.
    host.Mgr.Root()->SetPos(40, 20);
    caret.RefreshPosition();
    EXPECT_EQ(caret.AbsolutePosition(), (TpsPoint{45, 27}));
}

TEST_F(CaretTest, ShownCaretRedrawsOnMoveAndResize) {
    caret.UpdateVisibility(true);
    const int before = changes;
    // Moving and resizing must leave the caret shown and report through OnChanged. Position (3, 4)
    // plus the root's (10, 20) gives (13, 24), and 20 rows end at 43.
    caret.SetPosition(3, 4);
    caret.SetSize(1, 20);
    EXPECT_TRUE(caret.IsShown());
    EXPECT_GT(changes, before);
    EXPECT_EQ(caret.ClientRect(), (TpsRect{13, 24, 13, 43}));
    caret.UpdateVisibility(false);
    EXPECT_FALSE(caret.IsShown());
}

TEST_F(CaretTest, ShowsOnlyWhenFocusedEditableAndNotSuppressed) {
    host.Focused = false;
    caret.UpdateVisibility(true);
    EXPECT_FALSE(caret.IsShown()) << "no focus";

    host.Focused = true;
    caret.SetReadOnly(true);
    caret.UpdateVisibility(true);
    EXPECT_FALSE(caret.IsShown()) << "read-only, even with focus";
    // No second UpdateVisibility(true) is made: clearing the flag alone has to bring the caret up
    // while the host has focus.
    caret.SetReadOnly(false);
    EXPECT_TRUE(caret.IsShown()) << "turning read-only off shows it";
    caret.SetReadOnly(true);
    EXPECT_FALSE(caret.IsShown()) << "turning read-only on hides it";

    // With this second argument set the caret stays hidden even though the host has focus and is
    // editable.
    TpsCaret designer(host, true);
    designer.UpdateVisibility(true);
    EXPECT_FALSE(designer.IsShown());

    host.IsReadOnly = true;
    TpsCaret readOnly(host);
    readOnly.UpdateVisibility(true);
    EXPECT_FALSE(readOnly.IsShown()) << "read-only taken from the control";
}

} // namespace
} // namespace vorn
