// The synchronised-call dispatcher and worker threads: calls run on the owner thread in order,
// errors travel back, shutdown releases waiting workers, and waiting for a worker that is itself
// waiting on the owner does not deadlock.

#include "platform/os/SyncDispatcher.h"
#include "platform/os/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Runs the owner's calls until pred holds or a generous limit passes (a hang fails, not blocks).
template <class Pred> bool PumpUntil(TPlainDispatcher& d, Pred pred) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        d.RunPending();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(SyncDispatcherTest, CallsRunOnTheOwnerInOrderAndErrorsComeBack) {
    TPlainDispatcher d;
    const auto owner = std::this_thread::get_id();
    std::vector<std::string> log;
    std::atomic<int> stage{0};
    std::string caught;
    bool synced = false;
    std::thread worker([&] {
        d.Queue([&] { log.push_back(std::this_thread::get_id() == owner ? "q-owner" : "q-other"); });
        synced = d.Synchronize([&] { log.push_back("sync"); });
        try {
            d.Synchronize([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        stage = 1;
    });
    ASSERT_TRUE(PumpUntil(d, [&] { return stage.load() == 1; }));
    worker.join();
    EXPECT_TRUE(synced);
    EXPECT_EQ(log, (std::vector<std::string>{"q-owner", "sync"}));
    EXPECT_EQ(caught, "boom");

    // On the owner thread a call runs at once.
    bool ran = false;
    EXPECT_TRUE(d.Synchronize([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

// A dispatcher without an event loop that counts the calls handed to it: the owner can wait until
// workers have queued theirs.
class TCountingDispatcher final : public TSyncDispatcher {
public:
    ~TCountingDispatcher() override { Shutdown(); }
    void WaitForCalls(int count) {
        for (int seen = m_calls.load(); seen < count; seen = m_calls.load())
            m_calls.wait(seen);
    }

protected:
    void Wake() override {
        ++m_calls;
        m_calls.notify_all();
    }

private:
    std::atomic<int> m_calls{0};
};

TEST(SyncDispatcherTest, ShutdownReleasesWaitersAndDropsCalls) {
    TCountingDispatcher d;
    std::atomic<int> released{0};
    std::atomic<int> ran{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
        workers.emplace_back([&] {
            if (!d.Synchronize([&] { ++ran; })) ++released;
        });
    }
    d.WaitForCalls(3); // all three are queued and waiting for the owner
    d.Shutdown();
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(released.load(), 3);
    // Refused afterwards, from any thread.
    EXPECT_FALSE(d.Synchronize([&] { ++ran; }));
    std::thread late([&] { EXPECT_FALSE(d.Synchronize([&] { ++ran; })); });
    late.join();
    d.Queue([&] { ++ran; });
    EXPECT_EQ(d.RunPending(), 0u);
    EXPECT_EQ(ran.load(), 0);
}

class TReportingThread : public TWorkerThread {
public:
    using TWorkerThread::TWorkerThread;
    ~TReportingThread() override {
        Terminate();
        WaitFor();
    }
    std::atomic<int> Reports{0};
    bool Fail = false;
    bool WaitForStop = false;

protected:
    void Execute() override {
        for (int i = 0; i < 5; ++i)
            Synchronize([this] { ++Reports; });
        if (Fail) throw std::runtime_error("failed");
        if (WaitForStop) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_stop.wait(lock, [this] { return Terminated(); });
        }
    }
    void TerminateRequested() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_stop;
};

TEST(WorkerThreadTest, WaitForOnTheOwnerRunsTheWorkersCallsAndTheEndEvent) {
    TPlainDispatcher d;
    const auto owner = std::this_thread::get_id();
    TReportingThread t(d);
    bool endOnOwner = false;
    t.OnTerminate = [&](TWorkerThread&) { endOnOwner = std::this_thread::get_id() == owner; };
    t.Start();
    t.WaitFor(); // would deadlock if it did not run the five reports meanwhile
    EXPECT_EQ(t.Reports.load(), 5);
    EXPECT_TRUE(endOnOwner);
    EXPECT_TRUE(t.Finished());
    EXPECT_FALSE(t.FatalException());
}

TEST(WorkerThreadTest, FailureIsKeptAndTerminateWakesAWait) {
    TPlainDispatcher d;
    {
        TReportingThread t(d);
        t.Fail = true;
        t.Start();
        t.WaitFor();
        ASSERT_TRUE(t.FatalException());
        EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::runtime_error);
    }
    TReportingThread t(d);
    t.WaitForStop = true;
    t.Start();
    ASSERT_TRUE(PumpUntil(d, [&] { return t.Reports.load() == 5; }));
    EXPECT_FALSE(t.Finished());
    t.Terminate();
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
}

TEST(WorkerThreadTest, FreeOnTerminateFreesItselfAfterTheEndEvent) {
    static std::atomic<int> freed{0};
    struct TSelfFreeing : TReportingThread {
        using TReportingThread::TReportingThread;
        ~TSelfFreeing() override { ++freed; }
    };
    freed = 0;
    TPlainDispatcher d;
    auto* t = new TSelfFreeing(d);
    bool ended = false;
    t->OnTerminate = [&](TWorkerThread&) { ended = true; };
    t->FreeOnTerminate = true;
    t->Start();
    ASSERT_TRUE(PumpUntil(d, [&] { return freed.load() == 1; }));
    EXPECT_TRUE(ended);
}

TEST(WorkerThreadTest, ShutdownDropsTheEndEventButTheThreadStillEnds) {
    TPlainDispatcher d;
    TReportingThread t(d);
    bool ended = false;
    t.OnTerminate = [&](TWorkerThread&) { ended = true; };
    d.Shutdown();
    t.Start();
    t.WaitFor();
    EXPECT_EQ(t.Reports.load(), 0);
    EXPECT_FALSE(ended);
}

} // namespace
} // namespace vorn
