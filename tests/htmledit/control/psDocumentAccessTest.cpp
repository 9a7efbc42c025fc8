// The document lock between the GUI thread (the test's) and a real worker thread.

#include "htmledit/control/psDocumentAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "htmledit/base/psGlobals.h"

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
    // The worker cannot take it while the GUI thread holds it.
    std::atomic<bool> workerHas{false};
    std::thread worker([&] {
        access.OwnerThread = std::this_thread::get_id();
        if (access.WorkerAcquire()) {
            workerHas = true;
            access.WorkerRelease();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
    std::atomic<int64_t> now{1000};
    access.Clock = [&] { return now.load(); };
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
    std::thread clock([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        now = 7000; // five seconds pass at once
    });
    EXPECT_THROW(access.Acquire(), EpsHtmlEditException);
    clock.join();
    release = true;
    worker.join();
}

TEST(DocumentAccessTest, AStopEndsAWaitingWorker) {
    TpsDocumentAccess access;
    access.Acquire();
    std::atomic<int> result{-1};
    std::thread worker([&] { result = access.WorkerAcquire() ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    access.RequestStop();
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(access.ShouldYield());
    access.Release();
}

} // namespace
} // namespace vorn
