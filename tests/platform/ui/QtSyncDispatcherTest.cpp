// The Qt dispatcher: a worker's call runs in the owner's event loop; shutting it down releases a
// worker that waits for a call that never ran.

#include "platform/ui/QtSyncDispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>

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

// Holds back the runs the dispatcher posts to its receiver (a plain QObject without a parent)
// while the test pumps the event loop, and tells when one came: the worker's call is then pending.
class TPostedRunCatcher : public QObject {
public:
    TPostedRunCatcher() { QCoreApplication::instance()->installEventFilter(this); }
    ~TPostedRunCatcher() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool Caught() const { return m_caught; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MetaCall || watched->parent() != nullptr ||
            watched->metaObject() != &QObject::staticMetaObject)
            return false;
        m_caught = true;
        return true;
    }

private:
    bool m_caught = false;
};

TEST(QtSyncDispatcherTest, ShutdownReleasesAWaitingWorker) {
    test::EnsureQtGui();
    auto d = std::make_unique<TQtSyncDispatcher>();
    std::atomic<bool> done{false};
    bool result = true;
    bool ran = false;
    TPostedRunCatcher catcher;
    std::thread worker([&] {
        result = d->Synchronize([&] { ran = true; });
        done = true;
    });
    // The worker's call reaches the event loop, which does not run it: the worker waits.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!catcher.Caught() && !done.load() && std::chrono::steady_clock::now() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(catcher.Caught());
    EXPECT_FALSE(done.load()); // still waiting for its call
    d->Shutdown();
    worker.join();
    d.reset();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace vorn
