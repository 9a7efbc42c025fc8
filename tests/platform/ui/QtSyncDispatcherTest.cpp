// The Qt dispatcher: a worker's call runs in the owner's event loop; shutting it down releases a
// worker whose call never ran.

#include "platform/ui/QtSyncDispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "tests/support/QtGui.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

TEST(QtSyncDispatcherTest, WorkerCallsRunInTheEventLoop) {
    test::EnsureQtGui();
    TQtSyncDispatcher d;
    const auto owner = std::this_thread::get_id();
    std::atomic<bool> done{false};
    bool onOwner = false;
    int queued = 0;
    std::thread worker([&] {
        d.Queue([&] { ++queued; });
        EXPECT_TRUE(d.Synchronize([&] { onOwner = std::this_thread::get_id() == owner; }));
        done = true;
    });
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!done.load() && std::chrono::steady_clock::now() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_TRUE(onOwner);
    EXPECT_EQ(queued, 1);
}

TEST(QtSyncDispatcherTest, ShutdownReleasesAWaitingWorker) {
    test::EnsureQtGui();
    auto d = std::make_unique<TQtSyncDispatcher>();
    std::atomic<bool> started{false};
    bool result = true;
    bool ran = false;
    std::thread worker([&] {
        started = true;
        result = d->Synchronize([&] { ran = true; });
    });
    while (!started.load())
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    d->Shutdown(); // no event loop ran: the call is dropped and the worker goes on
    worker.join();
    d.reset();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
    QCoreApplication::processEvents(); // the posted run died with its receiver
}

} // namespace
} // namespace vorn
