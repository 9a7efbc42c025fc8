// The mirror's worker threads on their own sessions: reports reach the owner thread through the
// dispatcher, forced stages always, the counts are copied at the end, terminate stops the job.

#include "screening/RemoteThread.h"

#include "common/SorvoFolder.h"
#include "screening/PopView.h"

#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "tests/support/LocalPopServer.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace vorn {
namespace {

using test::TLocalPopServer;

class RemoteThreadTest : public ::testing::Test {
protected:
    // GTEST_SKIP leaves SetUp and skips the test body, but TearDown still runs. That is why
    // TearDown asks DovecotInstalled again before it touches the engine, which was not started in
    // that case.
    void SetUp() override {
        if (!test::DovecotInstalled()) GTEST_SKIP() << "dovecot is not installed (scripts/setup)";
        EngineStartup();
        server = std::make_unique<TLocalPopServer>(dir.File("srv"), false);
        account.Id = 3;
        account.Server = "127.0.0.1";
        account.Port = server->Port();
        account.User = TLocalPopServer::kUser;
        account.Password = TLocalPopServer::kPassword;
        account.UseSsl = false;
    }
    void TearDown() override {
        if (!test::DovecotInstalled()) return;
        // The default session is deactivated while the engine is still running, and the shutdown
        // follows.
        DefaultSession().SetActive(false);
        EngineShutdown();
    }
    void Configure(TRemoteThread& t) {
        t.SetTablesFolder(dir.File("Tables"));
        t.SetAccount(account, dir.File("In/Remote/"));
        // The read timeout ends a wait for a silent server after 20 seconds, so a stalled test
        // comes to an end.
        t.PrepareClient = [](TPop3Client& c) { c.Connection().ReadTimeout = std::chrono::seconds(20); };
    }
    // A retrieval thread run to its end; false when it failed.
    bool RetrieveAll() {
        TRetrieveThread thread(dispatcher);
        Configure(thread);
        thread.Start();
        thread.WaitFor();
        return !thread.FatalException();
    }
    void AddMessages(int n) {
        for (int i = 1; i <= n; ++i)
            server->AddMessage("Subject: m" + std::to_string(i) + "\n\nbody\n");
    }

    // Members are destroyed in reverse order, so dir has to stay above server: the server is gone
    // before the scratch folder with its "srv" files is removed.
    test::TScratchFolder dir;
    std::unique_ptr<TLocalPopServer> server;
    TPopDataRec account;
    TPlainDispatcher dispatcher;
};

TEST_F(RemoteThreadTest, RetrievalReportsOnTheOwnerThread) {
    AddMessages(4);
    EXPECT_TRUE(std::filesystem::exists(dir.File("In/Remote/003")) == false);
    TRetrieveThread thread(dispatcher);
    Configure(thread);
    // Account 3 gives the folder "003". It is there before Start, so it is made while the thread
    // is being configured.
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("In/Remote/003")));
    std::vector<int> stages;
    // WaitFor keeps the owner thread busy, so a report can reach it only from inside Start or
    // WaitFor. As the callback runs on this thread, it can change stages and elsewhere without a
    // lock.
    const auto owner = std::this_thread::get_id();
    bool elsewhere = false;
    thread.OnStage = [&](TRemoteThread& t) {
        elsewhere = elsewhere || std::this_thread::get_id() != owner;
        stages.push_back(t.Stage);
    };
    thread.Start();
    thread.WaitFor();
    EXPECT_FALSE(thread.FatalException());
    EXPECT_FALSE(elsewhere);
    // The size is asserted first because front and back are undefined on an empty vector. Only the
    // two ends are compared, since the stages in between are not certain to be reported.
    ASSERT_GE(stages.size(), 2u);
    EXPECT_EQ(stages.front(), 0); // forced
    EXPECT_EQ(stages.back(), 5);  // forced
    EXPECT_EQ(thread.CountOnServer, 4);
    EXPECT_EQ(thread.CountNew, 4);

    // A request thread with no marks: counted, no connection; the marks are copied at the end.
    TRequestThread request(dispatcher);
    Configure(request);
    std::vector<int> requestStages;
    request.OnStage = [&](TRemoteThread& t) { requestStages.push_back(t.Stage); };
    request.Start();
    request.WaitFor();
    EXPECT_FALSE(request.FatalException());
    EXPECT_EQ(request.MarkedRetrieve, 0);
    EXPECT_EQ(request.MarkedDelete, 0);
    EXPECT_EQ(request.FinishedConnections, 0);
}

TEST_F(RemoteThreadTest, DeleteAllThroughTheRequestThread) {
    // The flag has to be set before RetrieveAll, because Configure passes account on to the thread
    // at that moment.
    account.DeleteAll = true;
    AddMessages(3);
    ASSERT_TRUE(RetrieveAll());
    TRequestThread request(dispatcher);
    Configure(request);
    std::vector<int> stages;
    request.OnStage = [&](TRemoteThread& t) { stages.push_back(t.Stage); };
    request.Start();
    request.WaitFor();
    ASSERT_FALSE(request.FatalException());
    EXPECT_EQ(request.MarkedDelete, 3);
    EXPECT_EQ(request.FinishedConnections, 1);
    ASSERT_FALSE(stages.empty());
    EXPECT_NE(std::find(stages.begin(), stages.end(), 4), stages.end()); // forced
    EXPECT_NE(std::find(stages.begin(), stages.end(), 8), stages.end()); // forced
    // The mailbox is counted on the server itself, apart from the thread's own counters.
    EXPECT_EQ(server->Poplib({"count"}), "0\n");
}

TEST_F(RemoteThreadTest, RetrieveOnlyAccountKeepsCopiesAndDeletes) {
    // Messages marked Retrieve are copied under "In/Body/" before the server deletes them; one
    // whose cached file is missing cannot be copied and stays on the server.
    const std::string savedRoot = DataRoot;
    DataRoot = dir.Path() + "/";
    DerivePaths();
    // The destructor puts the global data root back on each way out, a failed ASSERT's early
    // return included, so later tests do not inherit the scratch paths.
    struct TRestore {
        std::string Root;
        ~TRestore() {
            DataRoot = Root;
            DerivePaths();
        }
    } const restore{savedRoot};
    account.RetrieveByDefault = true;
    account.DeleteAll = true;
    AddMessages(3);
    ASSERT_TRUE(RetrieveAll());
    std::vector<std::string> cached;
    for (const auto& e : std::filesystem::directory_iterator(dir.File("In/Remote/003")))
        if (e.path().extension() == ".eml") cached.push_back(e.path().filename().string());
    ASSERT_EQ(cached.size(), 3u);
    // directory_iterator gives no fixed order. After sorting, index 0 is the message whose file is
    // removed and index 1 is one that can be copied.
    std::sort(cached.begin(), cached.end());
    const std::string kept = test::ReadFileBytes(dir.File("In/Remote/003/" + cached[1]));
    std::filesystem::remove(dir.File("In/Remote/003/" + cached[0]));

    TRequestThread request(dispatcher);
    Configure(request);
    request.Start();
    request.WaitFor();
    ASSERT_FALSE(request.FatalException());
    // Three are marked and one has lost its file: 2 copies, 1 copy failure, 2 deletions, and 3
    // less 2 leaves 1 on the server.
    EXPECT_EQ(request.MarkedRetrieve, 3);
    EXPECT_EQ(request.CopiedCount, 2);
    EXPECT_EQ(request.CopyFailuresMarkedDelete, 1);
    EXPECT_EQ(request.DeletedCount, 2);
    EXPECT_EQ(server->Poplib({"count"}), "1\n");
    EXPECT_EQ(test::ReadFileBytes(dir.File("In/Body/003/" + cached[1])), kept);
    EXPECT_FALSE(std::filesystem::exists(dir.File("In/Body/003/" + cached[0])));
    EXPECT_NE(KeptOnServerText(request.CopyFailuresMarkedDelete).find("kept on the server"),
              std::string::npos);
}

TEST_F(RemoteThreadTest, TerminateStopsTheRetrieval) {
    AddMessages(10);
    TRetrieveThread thread(dispatcher);
    Configure(thread);
    // Stage 0 is forced, so Terminate is sure to be called. The run still counts the 10 messages
    // and ends without an exception, since a stop that was asked for is no failure.
    thread.OnStage = [&](TRemoteThread& t) {
        if (t.Stage == 0) t.Terminate(); // seen by the module at its next stage report
    };
    thread.Start();
    thread.WaitFor();
    ASSERT_FALSE(thread.FatalException());
    EXPECT_EQ(thread.CountNew, 10);
    // Nothing was downloaded: the stop was in place before the first message.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.File("In/Remote/003")))
        files += e.path().extension() == ".eml";
    EXPECT_EQ(files, 0);
}

} // namespace
} // namespace vorn
