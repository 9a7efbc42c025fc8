// A remote session component against the loopback test server: activation connects, logs in
// through OnRemoteLogin and sends the session parameters; a database opens a server directory.

#include "dbengine/components/CellarDatabase.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"
#include "platform/db/DbErrors.h"

#include "tests/dbengine/EngineTestSupport.h"
#include "tests/dbengine/remote/RemoteTestSupport.h"
#include "tests/support/LoopbackPorts.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

// Activates remote session components against a scripted loopback server and checks the state of
// the client as well as the requests the server received. The settings and the login callback are
// in place before SetActive, which connects and logs in. A declined login and a closed port must
// both leave the session inactive. The fixture starts the engine for each test, and deactivates
// the default session before it shuts the engine down.
class RemoteComponentTest : public RemoteTest {
protected:
    void SetUp() override { EngineStartup(); }
    void TearDown() override {
        DefaultSession().SetActive(false);
        EngineShutdown();
    }
};

TEST_F(RemoteComponentTest, ARemoteSessionLogsInAndOpensServerDatabases) {
    // The reply to request 5 carries the number 7, which has to turn up as the remote handle of
    // the opened directory.
    TRemoteTestServer srv(
        R"({"users": {"carol": "pa55"}, "responses": {"5": [[{"reply": 0, "items": [["u32", 7]]}]]}})");
    TCellarSession s;
    s.SetSessionName("Far");
    s.SetSessionType(stRemote);
    s.SetRemoteType(rtInternet);
    s.SetRemoteAddress("127.0.0.1");
    s.SetRemotePort(srv.Port());
    s.SetRemoteUser("carol");
    int asked = 0;
    s.OnRemoteLogin = [&](TCellarSession&, std::string& user, std::string& password, bool& continueWork) {
        ++asked;
        user = "carol";
        password = "pa55";
        continueWork = true;
    };
    std::vector<std::string> trace;
    s.SetRemoteTrace(true);
    s.OnRemoteTrace = [&](TCellarSession&, const std::string& line) { trace.push_back(line); };
    s.SetActive(true);
    EXPECT_EQ(asked, 1); // no password was set
    ASSERT_TRUE(s.EngineSession()->LoggedIn());
    EXPECT_FALSE(s.EngineSession()->Uncompressed());
    EXPECT_FALSE(trace.empty());

    TCellarDatabase db(&s);
    db.SetDatabaseName("Sales");
    db.SetRemoteDatabase("Sales");
    db.Open();
    EXPECT_EQ(db.Directory()->RemoteHandle, 7u);
    db.Close();

    s.SetLockWaitTime(500); // a logged-in session sends its parameters again
    std::vector<int> codes;
    for (auto& r : srv.Requests())
        codes.push_back(r.Code);
    // Activation sends 82, 1 and 3, opening the database 5, closing it 6, and the changed lock
    // wait time the second 3.
    EXPECT_EQ(codes, (std::vector<int>{82, 1, 3, 5, 6, 3}));
    const auto params = RemoteTest::Items(srv.RequestsOf(3).back());
    ASSERT_EQ(params.size(), 6u);
    // 500 is 0x01F4, sent with the low byte first.
    EXPECT_EQ(params[3], Hex("f401"));
    s.SetActive(false);
}

TEST_F(RemoteComponentTest, ADeclinedLoginLeavesTheSessionInactive) {
    TRemoteTestServer srv(R"({"users": {"carol": "pa55"}})");
    TCellarSession s;
    s.SetSessionName("Declined");
    s.SetSessionType(stRemote);
    s.SetRemotePort(srv.Port());
    // The login callback can refuse; activation then ends with EAbort and not with an engine
    // error.
    s.OnRemoteLogin = [](TCellarSession&, std::string&, std::string&, bool& continueWork) {
        continueWork = false;
    };
    EXPECT_THROW(s.SetActive(true), EAbort);
    EXPECT_FALSE(s.Active());

    TCellarSession nowhere;
    nowhere.SetSessionName("Nowhere");
    nowhere.SetSessionType(stRemote);
    // Stays in scope until the attempt to connect is over.
    const TClosedLoopbackPort closed;
    nowhere.SetRemotePort(closed.Port());
    EXPECT_EQ(CodeOf([&] { nowhere.SetActive(true); }), CELLAR_REMOTECONNECT);
    EXPECT_FALSE(nowhere.Active());
}

} // namespace
} // namespace vorn::test
