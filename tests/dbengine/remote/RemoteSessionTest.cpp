// The remote client against the loopback test server: connect, login, reconnect and retry, error
// replies, time-outs, compression, callbacks, hostile replies and the session's remote branches.

#include "dbengine/remote/RemoteSession.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"
#include "platform/db/DbErrors.h"
#include "platform/os/OsFiles.h"

#include "tests/dbengine/EngineTestSupport.h"
#include "tests/dbengine/remote/RemoteTestSupport.h"
#include "tests/support/LoopbackPorts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace vorn::test {
namespace {

// Checks the handshake from both ends: what the session keeps from the replies, and the items the
// server recorded for the connect request (82) and the login request (1).
TEST_F(RemoteTest, ConnectSendsItsIdentityAndLoginSendsUserAndPassword) {
    Start(R"({"users": {"alice": "secret"}})");
    ConnectAndLogin();
    EXPECT_TRUE(session.Connected());
    EXPECT_TRUE(session.LoggedIn());
    EXPECT_EQ(session.SessionId(), 77u);
    EXPECT_EQ(session.ServerVersion(), 33000);

    const auto connect = Items(server->RequestsOf(82).at(0));
    ASSERT_EQ(connect.size(), 4u);
    EXPECT_EQ(connect[0], Hex("e880000000000000")); // 33000
    EXPECT_EQ(connect[1], Hex("01"));               // uncompressed
    const std::string identity(connect[2].begin(), connect[2].end());
    // The identity is at most 15 characters of the computer name followed directly by the process
    // id.
    EXPECT_EQ(identity, GetComputerNameText().substr(0, 15) + std::to_string(::getpid()));
    EXPECT_EQ(connect[3].size(), 4u);
    const auto login = Items(server->RequestsOf(1).at(0));
    EXPECT_EQ(Text(login.at(0)), "alice");
    EXPECT_EQ(Text(login.at(1)), "secret");
}

// The session parameters and the lock-protocol gate per server version.
TEST_F(RemoteTest, ServerVersionGatesTheSessionParameters) {
    struct TCase {
        const char* version;
        int64_t expected;
        // A null version stands for a server that reports none, which the client takes as 30300.
        // From 30400 on, the session parameters carry a sixth item.
        size_t items;
    } cases[] = {{"null", 30300, 5}, {"30400", 30400, 6}, {"33000", 33000, 6}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.version);
        // Each pass has its own session, so no version or setting carries over from the case
        // before.
        TDataSession fresh;
        Start(std::string(R"({"users": {"alice": "secret"}, "version": )") + c.version + "}", false, &fresh);
        ConnectAndLogin();
        EXPECT_EQ(fresh.ServerVersion(), c.expected);
        remote->SendSessionParams();
        EXPECT_EQ(Items(server->RequestsOf(3).back()).size(), c.items);
        fresh.SetLockProtocol(lpOptimistic); // sent only to servers from 30400 on
        // SendSessionParams accounts for one request of code 3. The lock protocol adds a second
        // from 30400 on, and the wait time below adds one for every version, which ends in 3 or 2.
        EXPECT_EQ(server->RequestsOf(3).size(), c.expected >= 30400 ? 2u : 1u);
        fresh.SetLockWaitTime(250);
        EXPECT_EQ(server->RequestsOf(3).size(), c.expected >= 30400 ? 3u : 2u);
        // The session lives only for this pass, so it is detached from its client before it goes
        // out of scope.
        fresh.AttachRemoteLink(nullptr);
        remote = nullptr;
    }
}

// The callback gives a different wrong password each time, and each answer becomes one login
// request. The third refusal ends the login with an error and drops the connection.
TEST_F(RemoteTest, ThreeRefusedLoginsGive11287AndAskTheCallbackEachTime) {
    Start(R"({"users": {"alice": "secret"}})");
    int asked = 0;
    session.SetLoginCallback(nullptr,
                             [&](void*, std::string& user, int maxUser, int maxPassword, std::string& pw) {
                                 ++asked;
                                 EXPECT_EQ(maxUser, 255);
                                 EXPECT_EQ(maxPassword, 255);
                                 user = "bob";
                                 pw = "guess" + std::to_string(asked);
                                 return true;
                             });
    remote->Connect();
    try {
        remote->Login();
        ADD_FAILURE() << "login accepted";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_REMOTEINVLOGIN);
        EXPECT_EQ(e.ContextServer, "127.0.0.1");
        // The error names the user the callback supplied, not one set on the session beforehand.
        EXPECT_EQ(e.ContextUser, "bob");
    }
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(server->RequestsOf(1).size(), 3u);
    EXPECT_FALSE(session.Connected());
    EXPECT_FALSE(session.LoggedIn());
}

TEST_F(RemoteTest, LoginCallbackOutcomes) {
    // Declined: silent abort, no login request, disconnected.
    Start(R"({"users": {"alice": "secret"}})");
    // Returning false means the user gave up. Login then throws EAbort, not an engine error, so a
    // caller can tell the two apart.
    session.SetLoginCallback(nullptr, [](void*, std::string&, int, int, std::string&) { return false; });
    remote->Connect();
    EXPECT_THROW(remote->Login(), EAbort);
    EXPECT_FALSE(session.Connected());
    EXPECT_TRUE(server->RequestsOf(1).empty());

    // No callback at all: the same.
    session.SetLoginCallback(nullptr, nullptr);
    // The aborted login closed the connection, and the same client object can simply connect
    // again.
    remote->Connect();
    EXPECT_THROW(remote->Login(), EAbort);

    // Right on the second try.
    int asked = 0;
    session.SetLoginCallback(nullptr, [&](void*, std::string& user, int, int, std::string& pw) {
        user = "alice";
        // The counter goes up before the comparison, so only the first call gives the wrong
        // password.
        pw = ++asked == 1 ? "wrong" : "secret";
        return true;
    });
    remote->Connect();
    remote->Login();
    EXPECT_TRUE(session.LoggedIn());
    EXPECT_EQ(asked, 2);
}

// Covers four ways to fail before a session is usable: a login refused outright, a refused
// connect, a malformed connect reply and a port with no server.
TEST_F(RemoteTest, ConnectAndLoginFailures) {
    EXPECT_EQ(CodeOf([&] {
                  Start(R"({"login_reply": 11281})");
                  ConnectAndLogin();
              }),
              CELLAR_REMOTENOLOGIN);
    EXPECT_FALSE(session.Connected());
    EXPECT_EQ(server->RequestsOf(1).size(), 1u); // only 11287 asks again

    // Each further case uses its own session and detaches it afterwards, so the state of one
    // failure cannot affect the next.
    TDataSession refused;
    Start(R"({"responses": {"82": [[{"reply": 11282}]]}})", false, &refused);
    EXPECT_EQ(CodeOf([&] { remote->Connect(); }), CELLAR_REMOTEMAXCONNECT);
    EXPECT_FALSE(refused.Connected());
    refused.AttachRemoteLink(nullptr);

    // A version of the wrong width: 15002, and no half-made connection is left.
    TDataSession odd;
    // The session id has its proper width, but the version comes as 4 bytes where the client reads
    // 8. The session must not count as connected although the id could be read.
    Start(R"({"responses": {"82": [[{"reply": 0, "items": [["u32", 5], ["u32", 30400]]}]]}})", false, &odd);
    EXPECT_EQ(CodeOf([&] { remote->Connect(); }), CELLAR_UNCOMPRESS);
    EXPECT_FALSE(odd.Connected());
    odd.AttachRemoteLink(nullptr);

    TDataSession nowhere;
    const TClosedLoopbackPort closed;
    nowhere.RemotePort = closed.Port();
    nowhere.SetRemote(true);
    // The client is built directly on the session, as this case needs no test server. The port and
    // the remote flag are set before it.
    TRemoteSession client(nowhere);
    try {
        client.Connect();
        ADD_FAILURE() << "connected";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_REMOTECONNECT);
        EXPECT_EQ(e.ContextServer, "127.0.0.1");
    }
}

TEST_F(RemoteTest, DroppedConnectionReconnectsAndRepeatsTheSameBytes) {
    // The outer list of a response holds one script per request of that code: the first 46 loses
    // its connection, the second is answered.
    Start(R"({"users": {"alice": "secret"},
              "responses": {"46": [[{"drop": true}], [{"reply": 0, "items": [["u8", 1]]}]]}})");
    ConnectAndLogin();
    std::vector<std::string> lines;
    // Tracing starts after the login, so the first connection leaves no line and the reconnect can
    // be looked for by itself.
    session.RemoteTrace = true;
    session.SetTraceCallback(nullptr, [&](void*, const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(remote->TableExists(5, "members", false));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind("Re-connection to port " + std::to_string(server->Port()) + " at host 127.0.0.1",
                          0) == 0;
    }));
    const auto all = server->Requests();
    std::vector<int> codes;
    for (auto& r : all)
        codes.push_back(r.Code);
    // Connect, login, the request that was dropped, the resume request (0), then the same request
    // again.
    EXPECT_EQ(codes, (std::vector<int>{82, 1, 46, 0, 46}));
    // The repeat sends the very bytes of the first attempt over the new connection, so the frame
    // has to stay intact until its reply is in.
    EXPECT_EQ(all[2].FrameHex, all[4].FrameHex);
    EXPECT_EQ(all[2].Connection, 1);
    EXPECT_EQ(all[4].Connection, 2);
    const auto reconnect = Items(all[3]);
    // Resuming takes one item more than connecting. The extra one is the session id, 77 or 0x4d,
    // which lets the server find the old session.
    ASSERT_EQ(reconnect.size(), 5u);
    EXPECT_EQ(reconnect[1], Hex("4d000000")); // session id 77
}

TEST_F(RemoteTest, SecondFailureGives11276) {
    // There is only one script for code 46, and it serves both attempts, so the repeated request
    // is dropped as well.
    Start(R"({"users": {"alice": "secret"}, "responses": {"46": [[{"drop": true}]]}})");
    ConnectAndLogin();
    try {
        remote->TableExists(5, "members", false);
        ADD_FAILURE() << "no error";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_REMOTECOMMLOST);
        EXPECT_EQ(e.ContextServer, "127.0.0.1");
    }
    EXPECT_FALSE(session.Connected());
    // The first attempt and one repeat. A second loss is reported to the caller instead of
    // starting another round.
    EXPECT_EQ(server->RequestsOf(46).size(), 2u);
}

// A commit that reached the server whole may have been carried out: it is not sent again.
TEST_F(RemoteTest, ARequestThatChangesDataIsNotRepeatedAfterItWasSent) {
    // The second script for 12 would answer a repeat with success, so a wrongly repeated commit
    // would show up as a missing error.
    Start(R"({"users": {"alice": "secret"},
              "responses": {"12": [[{"drop": true}], [{"reply": 0}]],
                            "46": [[{"reply": 0, "items": [["u8", 0]]}]]}})");
    ConnectAndLogin();
    EXPECT_EQ(CodeOf([&] { remote->Commit(3, true, false); }), CELLAR_REMOTECOMMLOST);
    EXPECT_EQ(server->RequestsOf(12).size(), 1u);
    // The next request resumes the session first.
    EXPECT_FALSE(remote->TableExists(3, "members", false));
    // The lost commit leaves the session closed but resumable, and the read that follows brings it
    // back with a single resume request.
    EXPECT_EQ(server->RequestsOf(0).size(), 1u);
}

// A non-zero reply code is followed by six texts in fixed order: user, database, table, field,
// index and detail. The server name is not among them, so the client adds it.
TEST_F(RemoteTest, ErrorReplyCarriesItsContextTexts) {
    Start(R"({"users": {"alice": "secret"},
              "responses": {"46": [[{"reply": 9729, "items": [["text", "u1"], ["text", "db"], ["text", "members"],
                                     ["text", "f"], ["text", "ix"], ["text", "dup key"]]}]]}})");
    ConnectAndLogin();
    try {
        remote->TableExists(5, "members", false);
        ADD_FAILURE() << "no error";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, 9729);
        EXPECT_EQ(e.ContextServer, "127.0.0.1");
        EXPECT_EQ(e.ContextUser, "u1");
        EXPECT_EQ(e.ContextDatabase, "db");
        EXPECT_EQ(e.ContextTable, "members");
        EXPECT_EQ(e.ContextField, "f");
        EXPECT_EQ(e.ContextIndex, "ix");
        EXPECT_EQ(e.ContextDetail, "dup key");
    }
    EXPECT_TRUE(session.Connected()); // an error reply is not a lost connection
}

TEST_F(RemoteTest, ATimeOutEndsTheWait) {
    Start(R"({"users": {"alice": "secret"}, "responses": {"12": [[{"sleep": 30}]]}})");
    ConnectAndLogin();
    // Set after the login, so the short limit applies only to the commit. The server sleeps far
    // longer than that, so the wait can end only on the client's side.
    session.ReplyTimeout = 1;
    // A commit is not repeated once sent, so a single time-out is enough to end the call.
    EXPECT_EQ(CodeOf([&] { remote->Commit(3, true, false); }), CELLAR_REMOTECOMMLOST);
    EXPECT_FALSE(session.Connected());
}

// Another thread may end a wait: the request fails as a lost connection and is not repeated.
TEST_F(RemoteTest, ACancelFromAnotherThreadEndsTheWaitWithoutARetry) {
    Start(R"({"users": {"alice": "secret"}, "responses": {"46": [[{"sleep": 30}]]}})");
    ConnectAndLogin();
    std::thread canceller([&] {
        // Waits until the server has the request. Cancelling sooner could come before the wait it
        // is meant to end.
        server->WaitForRequests(46, 1);
        remote->Cancel();
    });
    EXPECT_EQ(CodeOf([&] { remote->TableExists(5, "members", false); }), CELLAR_REMOTECOMMLOST);
    // The thread uses the fixture's server and client by reference and must finish before the test
    // goes on to its end.
    canceller.join();
    EXPECT_FALSE(session.Connected());
    EXPECT_EQ(server->RequestsOf(46).size(), 1u); // a read, yet not repeated
    EXPECT_TRUE(server->RequestsOf(0).empty());
}

// Hostile replies from the socket: 15002, never a crash; a frame that cannot be skipped drops the
// connection.
TEST_F(RemoteTest, HostileRepliesGive15002) {
    // The first raw frame claims a total of 0x7fffffff bytes. The one for code 5 has a correct
    // total of 14, but its only item claims 0x7fffffff bytes with none following.
    Start(R"({"users": {"alice": "secret"},
              "responses": {"46": [[{"raw": "ffffff7f00000000ff7f"}], [{"reply": 0, "items": [["u32", 1]]}]],
                            "5": [[{"raw": "0e000000 0000 04000000 ffffff7f"}]],
                            "13": [[{"reply": 9729, "items": [["text", "u"], ["hex", "FFFF"]]}]]}})");
    ConnectAndLogin();
    EXPECT_EQ(CodeOf([&] { remote->TableExists(5, "members", false); }), CELLAR_UNCOMPRESS);
    // With a total that cannot be believed, the start of the next frame is unknown, so the
    // connection cannot be kept. The call after this one has to resume the session first.
    EXPECT_FALSE(session.Connected());
    EXPECT_EQ(CodeOf([&] { remote->TableExists(5, "members", false); }), CELLAR_UNCOMPRESS); // 4 bytes for 1
    EXPECT_EQ(CodeOf([&] { remote->OpenDataDir("Sales"); }), CELLAR_UNCOMPRESS); // item past the end
    // The error reply ends before all six context texts are complete. The caller gets the protocol
    // error, not the 9729 the server sent.
    EXPECT_EQ(CodeOf([&] { remote->Rollback(1); }), CELLAR_UNCOMPRESS);          // contexts cut short
}

TEST_F(RemoteTest, InternetSessionsCompressEveryPayloadButConnect) {
    Start(R"({"users": {"alice": "secret"}, "responses": {"46": [[{"reply": 0, "items": [["u8", 1]]}]]}})",
          true);
    ConnectAndLogin();
    remote->RemoveAllPasswords();
    EXPECT_TRUE(remote->TableExists(5, "members", false));
    const auto connect = server->RequestsOf(82).at(0);
    // FrameHex has two digits per byte, so position 20 is where the payload starts after the
    // 10-byte header. The connect payload equals its plain form, since it is what tells the server
    // about compression.
    EXPECT_EQ(connect.FrameHex.substr(20), connect.PayloadHex); // as it is
    // This flag is 00 when compression is wanted and 01 when it is not.
    EXPECT_EQ(Items(connect)[1], Hex("00"));
    const auto empty = server->RequestsOf(9).at(0);
    EXPECT_EQ(empty.PayloadHex, "");
    EXPECT_GT(empty.FrameHex.size(), 20u); // a zlib stream even for no items
    const auto exists = server->RequestsOf(46).at(0);
    // PayloadHex is the payload after inflation, so a difference from the frame's own bytes shows
    // that it travelled compressed.
    EXPECT_NE(exists.FrameHex.substr(20), exists.PayloadHex);
    EXPECT_EQ(Text(Items(exists).at(1)), "members");
}

TEST_F(RemoteTest, TraceLinesNameRequestsAndReplies) {
    Start(R"({"users": {"alice": "secret"}})");
    std::vector<std::string> lines;
    session.RemoteTrace = true;
    // Installed before connecting, so the lines start with the connection itself and their
    // positions are fixed.
    session.SetTraceCallback(nullptr, [&](void*, const std::string& line) { lines.push_back(line); });
    ConnectAndLogin();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("Connection to port " + std::to_string(server->Port()) +
                                 " at host 127.0.0.1 completed in ",
                             0),
              0u);
    EXPECT_EQ(lines[1].rfind("Send request - Code: REQUEST_CONNECTPARAMS Size: ", 0), 0u);
    // The size includes the header: 10 + 8 for the session id + 12 for the version = 30. The login
    // below is 10 + 9 for alice + 10 for secret = 29.
    EXPECT_EQ(lines[2].rfind("Receive reply - Code: CELLAR_NONE Size: 30 Total Time: ", 0), 0u);
    EXPECT_EQ(lines[3].rfind("Send request - Code: REQUEST_LOGIN Size: 29 ", 0), 0u);
    // The login is traced by code and size only. No line may contain the password that was sent.
    for (const auto& line : lines)
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    // A failing trace callback does not break the request.
    session.SetTraceCallback(nullptr, [](void*, const std::string&) { throw std::runtime_error("trace"); });
    // The callback throws on every line, yet this call must return normally. An exception getting
    // out of it would fail the test.
    remote->SendSessionParams();
}

// The session's and directories' remote branches.
TEST_F(RemoteTest, SessionAndDirectoryOperationsBecomeRequests) {
    Start(R"({"users": {"alice": "secret"},
              "responses": {"5": [[{"reply": 0, "items": [["u32", 31]]}]],
                            "6": [[{"reply": 11299}]],
                            "46": [[{"reply": 0, "items": [["u8", 1]]}]]}})");
    ConnectAndLogin();
    session.AddPassword("Tab1e");
    session.RemovePassword("Tab1e");
    session.RemoveAllPasswords();
    EXPECT_TRUE(session.Passwords().empty()); // the server keeps them
    TDataDirectory* dir = session.OpenDirectory("Sales", "");
    // The server's handle for the open database. Later requests on the directory carry it as their
    // first item, 1f000000 for 31.
    EXPECT_EQ(dir->RemoteHandle, 31u);
    EXPECT_EQ(dir->DatabaseNameForErrors(), "Sales");
    EXPECT_TRUE(dir->TableExists("members", false));
    dir->StartTransaction();
    dir->Commit(true, true);
    dir->StartTransaction();
    dir->Rollback();
    // The server creates a remote database's tables: no files are made here.
    TDataTable* table = nullptr;
    // Refused on the client without asking the server: the list of codes below has nothing between
    // the rollback (13) and the close (6).
    EXPECT_EQ(CodeOf([&] { dir->CreateTableFiles("members", TTableCreateParams{}, false, false, table); }),
              CELLAR_REMOTEINVREQUEST);
    // The server answers the close with 11299. Closing must still succeed for the caller, and the
    // request must still have been sent.
    session.CloseDirectory(dir); // its failure is ignored
    std::vector<int> codes;
    for (auto& r : server->Requests())
        codes.push_back(r.Code);
    // In order: connect, login, add, remove and clear passwords, open, table check, start and
    // commit, start and rollback, close.
    EXPECT_EQ(codes, (std::vector<int>{82, 1, 7, 8, 9, 5, 46, 11, 12, 11, 13, 6}));
    EXPECT_EQ(Text(Items(server->RequestsOf(7).at(0)).at(0)), "Tab1e");
    EXPECT_EQ(Text(Items(server->RequestsOf(5).at(0)).at(0)), "Sales");
    EXPECT_EQ(Items(server->RequestsOf(12).at(0)),
              (std::vector<std::vector<uint8_t>>{Hex("1f000000"), Hex("01"), Hex("01")}));
    EXPECT_EQ(Items(server->RequestsOf(6).at(0)).at(0), Hex("1f000000"));

    // Logout sends its request without waiting and disconnects.
    remote->Logout();
    EXPECT_FALSE(session.Connected());
    EXPECT_FALSE(session.LoggedIn());
    // Logout returns before the server has necessarily read the request, so the test waits for it
    // to arrive instead of looking at the list at once.
    EXPECT_EQ(server->WaitForRequests(2, 1).size(), 1u);
}

} // namespace
} // namespace vorn::test
