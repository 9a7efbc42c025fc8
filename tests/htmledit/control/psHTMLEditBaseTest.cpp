// The editor control without a widget: keys and commands checked through SaveToString.

#include <gtest/gtest.h>

#include "tests/htmledit/control/EditorSupport.h"

namespace vorn {
namespace {

TEST(HTMLEditBaseTest, Smoke) {
    test::TEditor e;
    e.Load("<p>abc</p>");
    EXPECT_EQ(e.Flat(), "<p>abc</p>");
    e.Type("xy");
    EXPECT_EQ(e.Flat(), "<p>xyabc</p>");
    e.Key(pkReturn);
    EXPECT_EQ(e.Flat(), "<p>xy</p><p>abc</p>");
}

} // namespace
} // namespace vorn
