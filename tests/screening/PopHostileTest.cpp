// The mailbox mirror against a scripted server that misbehaves: a bad UIDL number, ",S=" sizes
// and forbidden UID characters, an overlong line, silence, a drop in the middle of a RETR.

#include "screening/PopMod.h"

#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "tests/support/LocalPopServer.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Runs TPopModule against a scripted server whose misbehaviour is chosen by a mode name. A test
// creates the server, calls Use to bind tables, account and cache folder to it, runs Retrieve, and
// then compares the rows with the files in the cache. Use has to come first, since the port is
// known only once the server exists. TearDown closes the table, then the session, then the engine,
// because the module member outlives TearDown.
class PopHostileTest : public ::testing::Test {
protected:
    void SetUp() override { EngineStartup(); }
    void TearDown() override {
        module.RemoteTable.Close();
        DefaultSession().SetActive(false);
        EngineShutdown();
    }
    void Use(const test::THostilePopServer& server) {
        TPopDataRec account;
        account.Id = 1;
        account.Server = "127.0.0.1";
        account.Port = server.Port();
        account.User = "u";
        account.Password = "p";
        account.UseSsl = false;
        module.BindTables(nullptr, dir.File("Tables"));
        module.SetAccount(account, dir.File("cache/"));
        // Bounds the wait, so a server that stops answering fails a test instead of hanging it.
        module.Client().Connection().ReadTimeout = std::chrono::seconds(5);
    }
    std::vector<TRemoteEmail> Rows() {
        std::vector<TRemoteEmail> rows;
        module.EnumerateMessages(0, 0, [&](TPopModule&, const TRemoteEmail& e) { rows.push_back(e); });
        return rows;
    }
    // Seeds the mirror with a row the bad listings must leave alone.
    void Seed() {
        // Row and file are both needed, since a row without its cached file would be fetched
        // again.
        module.SyncUidList({"1 kept"}, download);
        std::ofstream(module.CachedFileName("kept")) << "x";
    }

    test::TScratchFolder dir;
    TPopModule module;
    TUIDArray download;
};

TEST_F(PopHostileTest, BadListingsLeaveTheMirrorAsItWas) {
    for (const char* mode : {"baduidl", "longline"}) {
        SCOPED_TRACE(mode);
        test::THostilePopServer server(mode);
        Use(server);
        // Must precede Seed: its ofstream creates no folder and would fail without a word.
        fs::create_directories(module.CacheFolder);
        Seed();
        std::vector<int> stages;
        module.OnRetrieveStage = [&](TPopModule& m) { stages.push_back(static_cast<int>(m.RetrieveStage)); };
        EXPECT_ANY_THROW(module.Retrieve());
        // The last stage is reported even when Retrieve leaves by an exception.
        EXPECT_EQ(stages.back(), 5);
        const std::vector<TRemoteEmail> rows = Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].OrderNo, 1); // not left negated
        EXPECT_TRUE(fs::exists(module.CachedFileName("kept")));
        // Both modes share the tables in dir, so the row has to go before the next mode seeds its
        // own.
        module.ClearAccountRows(1);
    }
}

TEST_F(PopHostileTest, SizesAndForbiddenCharacters) {
    test::THostilePopServer server("sizes");
    Use(server);
    module.Retrieve();
    const std::vector<TRemoteEmail> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Size, 123);
    EXPECT_EQ(rows[0].Subject, "one");
    EXPECT_EQ(rows[1].Size, 0); // a size that is not a number
    EXPECT_TRUE(fs::exists(module.CachedFileName("abcd")));
    EXPECT_TRUE(fs::exists(module.CachedFileName("efghi")));
}

TEST_F(PopHostileTest, SilenceEndsByTheTimeOut) {
    test::THostilePopServer server("silent");
    Use(server);
    // Comes after Use, which would set the limit back to five seconds.
    module.Client().Connection().ReadTimeout = std::chrono::milliseconds(300);
    try {
        module.Retrieve();
        FAIL() << "a silent server kept the job going";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Code(), kSocketTimedOut);
    }
}

TEST_F(PopHostileTest, DropMidRetrLeavesNoFileAndIsFetchedNextTime) {
    test::THostilePopServer server("droprtr");
    Use(server);
    // The first message is complete before the drop, so its file stays; the second must leave
    // neither a file nor a .part remainder.
    EXPECT_THROW(module.Retrieve(), ESocketError);
    EXPECT_TRUE(fs::exists(module.CachedFileName("uid-one")));
    EXPECT_FALSE(fs::exists(module.CachedFileName("uid-two")));
    EXPECT_FALSE(fs::exists(module.CachedFileName("uid-two") + ".part"));
    module.Retrieve();
    // Just uid-two counts as new, as uid-one is already cached.
    EXPECT_EQ(module.CountNew, 1);
    std::ifstream in(module.CachedFileName("uid-two"), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    // 16 bytes of header and blank line plus 200 * 28 of body, 5616 in all; a file cut by the
    // earlier drop would be shorter.
    EXPECT_EQ(bytes.size(), std::string("Subject: two\r\n\r\n").size() + 200 * 28);
    EXPECT_EQ(Rows()[1].Subject, "two");
}

TEST_F(PopHostileTest, AMessageLargerThanListedIsSkippedAndTheNextFetched) {
    test::THostilePopServer server("liar");
    Use(server);
    module.Retrieve();
    // The skipped message is included in the count of new ones: three new, one of them skipped.
    EXPECT_EQ(module.CountNew, 3);
    EXPECT_EQ(module.SkippedCount, 1);
    EXPECT_NE(module.LastSkipReason.find("larger than the server said"), std::string::npos)
        << module.LastSkipReason;
    EXPECT_TRUE(fs::exists(module.CachedFileName("uid-one")));
    EXPECT_FALSE(fs::exists(module.CachedFileName("uid-two")));
    EXPECT_FALSE(fs::exists(module.CachedFileName("uid-two") + ".part"));
    EXPECT_TRUE(fs::exists(module.CachedFileName("uid-three")));
    const std::vector<TRemoteEmail> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    // rfind with position 0 tests for a prefix. The skipped message keeps its row, with the notice
    // in place of its subject.
    EXPECT_EQ(rows[1].Subject.rfind("Not downloaded: ", 0), 0u) << rows[1].Subject;
    EXPECT_EQ(rows[2].Subject, "three");
}

} // namespace
} // namespace vorn
