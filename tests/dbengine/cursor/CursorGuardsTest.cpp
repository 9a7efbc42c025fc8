// The undo guard of the cursor's writes and of restructure and repair: when it runs, and that it
// never hides the error that made it run.

#include "dbengine/cursor/CursorGuards.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorn {
namespace {

TEST(CursorGuards, UndoRunsOnlyWhenAnErrorLeavesItsScope) {
    int undone = 0;
    {
        TUndoOnFailure undo([&] { ++undone; });
    }
    EXPECT_EQ(undone, 0);

    try {
        TUndoOnFailure undo([&] { ++undone; });
        throw std::runtime_error("write failed");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "write failed");
    }
    EXPECT_EQ(undone, 1);

    // An undo that fails itself leaves the passing error as it was.
    try {
        TUndoOnFailure undo([] { throw std::logic_error("undo failed"); });
        throw std::runtime_error("write failed");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "write failed");
    }

    // Work done while another error unwinds (an undo that closes a cursor) undoes nothing of its
    // own when it ends normally.
    struct TCleanup {
        int& Undone;
        ~TCleanup() {
            TUndoOnFailure inner([this] { ++Undone; });
        }
    };
    try {
        TCleanup cleanup{undone};
        throw std::runtime_error("open failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(undone, 1);
}

} // namespace
} // namespace vorn
