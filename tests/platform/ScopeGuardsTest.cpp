// The two scope guards: when each runs its step, what dismissing does, and that neither lets a
// second exception out of its destructor.

#include "platform/os/ScopeGuards.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>

namespace vorn {
namespace {

struct TNoStep {
    void operator()() const {}
};
static_assert(std::is_nothrow_destructible_v<TScopeExit<TNoStep>>);
static_assert(std::is_nothrow_destructible_v<TScopeFail<TNoStep>>);

// How a scope holding one guard of each kind is left, and how often each step ran.
struct TExitCase {
    const char* Name;
    bool Throw;
    bool Dismiss;
    int ExitRuns;
    int FailRuns;
};

TEST(ScopeGuardsTest, ExitRunsOnEveryWayOutFailOnlyOnAnException) {
    const TExitCase cases[] = {
        {"normal end", false, false, 1, 0},
        {"exception", true, false, 1, 1},
        {"dismissed, normal end", false, true, 0, 0},
        {"dismissed, exception", true, true, 0, 0},
    };
    for (const TExitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        int exitRuns = 0, failRuns = 0;
        auto scope = [&] {
            TScopeExit exit([&] { ++exitRuns; });
            TScopeFail fail([&] { ++failRuns; });
            if (c.Dismiss) {
                exit.Dismiss();
                fail.Dismiss();
            }
            if (c.Throw) throw std::runtime_error("write failed");
        };
        if (c.Throw) {
            EXPECT_THROW(scope(), std::runtime_error);
        } else {
            EXPECT_NO_THROW(scope());
        }
        EXPECT_EQ(exitRuns, c.ExitRuns);
        EXPECT_EQ(failRuns, c.FailRuns);
    }
}

TEST(ScopeGuardsTest, ExitRunsOnAnEarlyReturn) {
    int runs = 0;
    auto scope = [&](bool early) {
        TScopeExit exit([&] { ++runs; });
        if (early) return 1;
        return 2;
    };
    EXPECT_EQ(scope(true), 1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(scope(false), 2);
    EXPECT_EQ(runs, 2);
}

TEST(ScopeGuardsTest, StepsRunInReverseOrderOfTheGuards) {
    std::string order;
    try {
        TScopeFail first([&] { order += "1"; });
        TScopeExit second([&] { order += "2"; });
        TScopeFail third([&] { order += "3"; });
        throw std::runtime_error("open failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(order, "321");
}

TEST(ScopeGuardsTest, AFailingUndoLeavesThePassingErrorAsItWas) {
    try {
        TScopeFail undo([] { throw std::logic_error("undo failed"); });
        throw std::runtime_error("write failed");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "write failed");
    }
}

// A guard made while another exception unwinds (in the destructor of an object of the failing
// scope) belongs to its own scope: that scope ending normally is no failure.
TEST(ScopeGuardsTest, FailInsideAnUnwindingDestructorJudgesItsOwnScope) {
    int undone = 0;
    struct TCleanup {
        int& Undone;
        ~TCleanup() {
            TScopeFail inner([this] { ++Undone; });
        }
    };
    try {
        TCleanup cleanup{undone};
        throw std::runtime_error("open failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(undone, 0);
}

TEST(ScopeGuardsTest, RunThenFinishFinishesEveryWayAndKeepsTheRightException) {
    int finished = 0;
    RunThenFinish([] {}, [&] { ++finished; });
    EXPECT_EQ(finished, 1);
    // The body's exception continues after the step.
    EXPECT_THROW(RunThenFinish([] { throw std::runtime_error("body"); }, [&] { ++finished; }),
                 std::runtime_error);
    EXPECT_EQ(finished, 2);
    // A step that raises replaces the body's exception.
    try {
        RunThenFinish([] { throw std::runtime_error("body"); }, [] { throw std::logic_error("step"); });
        ADD_FAILURE() << "nothing raised";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "step");
    }
}

// The destructor is noexcept: a step that throws cannot stack a second exception on the scope's
// way out, it ends the program.
TEST(ScopeGuardsDeathTest, AThrowingExitStepEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ TScopeExit exit([] { throw std::runtime_error("close failed"); }); }, "");
}

} // namespace
} // namespace vorn
