// The body's placement rules: the page in the client area and the least document height (cases
// with exact halves), and floats placed beside each other, checked against a golden geometry dump.

#include "htmledit/nodes/psBodyNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "htmledit/base/psGlobals.h"
#include "tests/htmledit/nodes/Goldens.h"

namespace vorn {
namespace {

TEST(BodyPlacementTest, PageOrClientAreaAndTheLeastHeight) {
    struct TCase {
        bool Memo;
        int ClientWidth, ClientHeight;
        int Left, Top, Width, Height, MinimumHeight;
    };
    const TCase cases[] = {
        {false, 900, 600, 200, 30, 500, 540, 540},
        // Narrower than the page: cut on both sides, the halves truncated toward zero.
        {false, 401, 300, -49, 15, 500, 270, 270},
        // 544.5 and 553.5: halves go to the even neighbour; odd rests of the centring truncate.
        {false, 901, 605, 200, 30, 500, 544, 544},
        {false, 900, 615, 200, 30, 500, 554, 554},
        {true, 640, 480, 0, 0, 640, 480, 480},
    };
    for (const TCase& c : cases) {
        TpsWindow body(nullptr);
        PlaceBody(body, c.Memo, 500, c.ClientWidth, c.ClientHeight);
        EXPECT_EQ(body.Left(), c.Left) << c.ClientWidth << "x" << c.ClientHeight;
        EXPECT_EQ(body.Top(), c.Top) << c.ClientWidth << "x" << c.ClientHeight;
        EXPECT_EQ(body.Width(), c.Width);
        EXPECT_EQ(body.Height(), c.Height);
        EXPECT_EQ(MinimumDocumentHeight(c.Memo, c.ClientHeight), c.MinimumHeight);
    }
}

TEST(BodyPlacementTest, RecenteringKeepsTheTopAndIsForPagesOnly) {
    TpsWindow body(nullptr);
    PlaceBody(body, false, 500, 900, 600);
    RecenterBody(body, false, 1001);
    EXPECT_EQ(body.Left(), 250);
    EXPECT_EQ(body.Top(), 30);
    EXPECT_THROW(RecenterBody(body, true, 1000), EpsAssertionFailure);
}

// A root with floating windows placed one after another, as lines place them.
class FloatScene {
public:
    FloatScene() { Root.SetBounds(0, 0, 500, 400); }
    TpsWindow& Place(int width, int height, int minY, int minX, int maxRight, bool left) {
        auto owned = std::make_unique<TpsWindow>(&Root);
        TpsWindow& w = *owned;
        w.Flags.SetFlag(wfFloating, true);
        w.Flags.SetFlag(wfFloatToPlace, true);
        w.SetSize(width, height);
        Root.AddChild(std::move(owned));
        PlaceFloat(Root, w, minY, minX, maxRight, left);
        return w;
    }
    std::string Dump() const {
        std::ostringstream out;
        test::DumpGeometry(Root, out);
        return out.str();
    }
    TpsWindow Root{nullptr};
};

TEST(BodyPlacementTest, FloatsPlacedBesideAndBelowEachOther) {
    std::ostringstream dump;
    {
        // Left floats side by side (touching edges do not overlap), a right float at the right
        // edge, then a wide one below them all, and one that fits nowhere.
        FloatScene s;
        s.Place(100, 50, 0, 0, 499, true);
        s.Place(100, 50, 0, 0, 499, true);
        s.Place(100, 50, 0, 0, 499, false);
        s.Place(350, 20, 0, 0, 499, true);
        TpsWindow& tooWide = s.Place(600, 10, 0, 0, 499, true);
        EXPECT_FALSE(tooWide.Flags.GetFlag(wfFloatToPlace)) << "placed, though it fits nowhere";
        dump << "side by side, below, too wide\n" << s.Dump();
    }
    {
        // Floats deferred below a line: nothing above the minimum y; right floats fill from the right
        // within the band.
        FloatScene s;
        s.Place(80, 40, 0, 20, 479, true);
        s.Place(80, 30, 10, 20, 479, false);
        s.Place(80, 30, 10, 20, 479, false);
        s.Place(200, 30, 25, 20, 479, false);
        dump << "band 20..479, minimum y\n" << s.Dump();
    }
    test::ExpectGolden("body_floats.txt", dump.str());
}

TEST(BodyPlacementTest, AFloatThatFitsNowhereKeepsTheLastPositionTried) {
    FloatScene s;
    s.Place(100, 50, 0, 0, 499, true);
    TpsWindow& w = s.Place(600, 10, 5, 0, 499, true);
    // y candidates 5, 49, 50; x candidates up to 100 (the right edge + 1): the last tried is
    // (100, 50).
    EXPECT_EQ(w.Left(), 100);
    EXPECT_EQ(w.Top(), 50);
}

} // namespace
} // namespace vorn
