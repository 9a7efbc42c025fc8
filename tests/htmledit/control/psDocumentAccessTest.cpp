// The document lock between the GUI thread (the test's) and a real worker thread.

#include "htmledit/control/psDocumentAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <unistd.h>

#include "htmledit/base/psGlobals.h"
#include "tests/support/ThreadState.h"

namespace vorn {
namespace {

TEST(DocumentAccessTest, NestedAcquireNotifiesOnceAndHoldsUntilTheLastRelease) {
    TpsDocumentAccess access;
    int notified = 0;
    access.OnAcquired = [&] { ++notified; };
    access.Acquire();
    access.Acquire();
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(access.Count(), 2);
    access.Release();
    EXPECT_TRUE(access.HeldByGui());
    // The worker cannot take it while the GUI thread holds it: once it is at the lock it is
    // blocked there.
    std::atomic<bool> workerHas{false};
    std::atomic<pid_t> workerTid{0};
    std::latch started(1);
    std::thread worker([&] {
        access.OwnerThread = std::this_thread::get_id();
        workerTid = gettid();
        started.count_down();
        if (access.WorkerAcquire()) {
            workerHas = true;
            access.WorkerRelease();
        }
    });
    started.wait();
    EXPECT_TRUE(test::WaitUntilAsleep(workerTid, [&] { return workerHas.load(); }));
    EXPECT_FALSE(workerHas);
    access.Release();
    worker.join();
    EXPECT_TRUE(workerHas);
    EXPECT_EQ(access.Count(), 0);
    EXPECT_THROW(access.Release(), EpsAssertionFailure);
    access.Acquire();
    EXPECT_EQ(notified, 2);
    access.Release();
}

TEST(DocumentAccessTest, AcquireAndReleaseOnTheOwnerThreadChangeNothing) {
    TpsDocumentAccess access;
    int notified = 0;
    access.OnAcquired = [&] { ++notified; };
    std::thread worker([&] {
        access.OwnerThread = std::this_thread::get_id();
        access.Acquire();
        access.Release();
        access.Release();
    });
    worker.join();
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(access.Count(), 0);
}

TEST(DocumentAccessTest, AYieldEndsTheWorkersWalk) {
    TpsDocumentAccess access;
    std::atomic<bool> walking{false};
    std::atomic<int> blocksWalked{0};
    std::thread worker([&] {
        access.OwnerThread = std::this_thread::get_id();
        ASSERT_TRUE(access.WorkerAcquire());
        walking = true;
        // A fake walk over many blocks, asking between blocks whether to give way.
        for (int block = 0; block < 100000 && !access.ShouldYield(); ++block) {
            ++blocksWalked;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        access.WorkerRelease();
    });
    while (!walking)
        std::this_thread::yield();
    access.Acquire(); // waits for the walk to give way, far below its length
    EXPECT_FALSE(access.YieldRequested());
    EXPECT_TRUE(access.HeldByGui());
    EXPECT_LT(blocksWalked.load(), 100000);
    access.Release();
    worker.join();
}

TEST(DocumentAccessTest, TimeOutRaisesTheMessageAndTheNextAcquireSucceeds) {
    TpsDocumentAccess access;
    access.TimeoutMs = 50;
    std::atomic<bool> held{false}, release{false};
    std::thread worker([&] {
        access.OwnerThread = std::this_thread::get_id();
        ASSERT_TRUE(access.WorkerAcquire());
        held = true;
        // Deaf to the yield request until told.
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        access.WorkerRelease();
    });
    while (!held)
        std::this_thread::yield();
    try {
        access.Acquire();
        FAIL() << "Acquire did not time out";
    } catch (const EpsHtmlEditException& e) {
        EXPECT_STREQ(e.what(), "TpsDocumentAccess.Acquire: probably a dead-lock in the SmartTag thread.");
    }
    EXPECT_EQ(access.Count(), 0);
    EXPECT_FALSE(access.YieldRequested());
    release = true;
    worker.join();
    access.Acquire();
    EXPECT_TRUE(access.HeldByGui());
    access.Release();
}

TEST(DocumentAccessTest, TheInjectedClockDecidesTheTimeOut) {
    TpsDocumentAccess access;
    // Five seconds pass at once after the wait has read its start and looked once: only the
    // wait's own polling of the clock, which the real clock never ends, can see it.
    std::atomic<int> reads{0};
    access.Clock = [&]() -> int64_t { return ++reads <= 2 ? 1000 : 7000; };
    access.TimeoutMs = 5000;
    std::atomic<bool> held{false}, release{false};
    std::thread worker([&] {
        access.OwnerThread = std::this_thread::get_id();
        ASSERT_TRUE(access.WorkerAcquire());
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        access.WorkerRelease();
    });
    while (!held)
        std::this_thread::yield();
    EXPECT_THROW(access.Acquire(), EpsHtmlEditException);
    EXPECT_GT(reads.load(), 2);
    release = true;
    worker.join();
}

TEST(DocumentAccessTest, TheWorkerTakesTheDocumentOnlyWhenTheGuiThreadHasLetItBe) {
    using namespace std::chrono_literals;
    TpsDocumentAccess access;
    access.QuietMs = 200;
    access.Acquire();
    access.Release();
    std::chrono::steady_clock::time_point taken;
    std::thread worker([&] {
        access.OwnerThread = std::this_thread::get_id();
        ASSERT_TRUE(access.WorkerAcquire());
        taken = std::chrono::steady_clock::now();
        access.WorkerRelease();
    });
    // The GUI thread takes it again at once while the worker waits, and the quiet time starts anew.
    std::this_thread::sleep_for(100ms);
    access.Acquire();
    const auto again = std::chrono::steady_clock::now();
    access.Release();
    worker.join();
    EXPECT_GE(taken - again, 200ms);

    // A stop ends the wait for quiet too.
    access.QuietMs = 60 * 60 * 1000;
    access.Acquire();
    access.Release();
    std::atomic<int> result{-1};
    std::thread stopped([&] { result = access.WorkerAcquire() ? 1 : 0; });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(result.load(), -1);
    access.RequestStop();
    stopped.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(DocumentAccessTest, AStopEndsAWaitingWorker) {
    TpsDocumentAccess access;
    access.Acquire();
    std::atomic<int> result{-1};
    std::atomic<pid_t> workerTid{0};
    std::latch started(1);
    std::thread worker([&] {
        workerTid = gettid();
        started.count_down();
        result = access.WorkerAcquire() ? 1 : 0;
    });
    // The stop reaches a worker already waiting, not one that has yet to ask.
    started.wait();
    EXPECT_TRUE(test::WaitUntilAsleep(workerTid, [&] { return result.load() != -1; }));
    EXPECT_EQ(result.load(), -1);
    access.RequestStop();
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(access.ShouldYield());
    access.Release();
}

} // namespace
} // namespace vorn
