// The POP3 client against a real dovecot on loopback: the dialogue, retrieval byte-equal to
// Python's poplib, the TLS table (no PASS sent where TLS fails), time-outs and cancel.

#include "platform/net/Pop3Client.h"
#include "tests/support/LocalPopServer.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace vorn {
namespace {

using test::TLocalPopServer;
using test::TScratchFolder;

// Opened in binary so that the CRLF line ends under test come back byte for byte. A file that
// cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// TLS has to be turned off here because a new client has it on. The ten-second limits keep a stuck
// dialogue from hanging the test run.
void PlainClient(TPop3Client& client, const TLocalPopServer& server) {
    client.Host = "127.0.0.1";
    client.Port = server.Port();
    client.Username = TLocalPopServer::kUser;
    client.Password = TLocalPopServer::kPassword;
    client.UseTls = false;
    client.Connection().ConnectTimeout = std::chrono::seconds(10);
    client.Connection().ReadTimeout = std::chrono::seconds(10);
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave the helper and the test would run on.
#define REQUIRE_DOVECOT()                                                                                    \
    if (!test::DovecotInstalled()) GTEST_SKIP() << "dovecot is not installed (scripts/setup)"

TEST(Pop3Client, StatUidlRetrDeleAgainstPoplib) {
    REQUIRE_DOVECOT();
    TScratchFolder dir;
    TLocalPopServer server(dir.File("srv"), false);
    // The bare LF ends and the lines that begin with dots are the hard part of a retrieval: the
    // lone "." in the middle must not be taken for the end of the message. The second message adds
    // a 5000-character line, the third has no body.
    server.AddMessage("From: a@example.org\nSubject: one\n\nbody\n.dot line\n..two dots\n.\nend\n");
    server.AddMessage("From: b@example.org\r\nSubject: two\r\n\r\n" + std::string(5000, 'x') + "\r\n");
    server.AddMessage("Subject: three\n\n");

    const std::string peer = dir.File("peer");
    // poplib reads the mailbox before our client deletes anything, so both see the same three
    // messages. It leaves the listing in _UIDL.txt and one .eml file for each uid.
    server.Poplib({"fetch", peer});

    TPop3Client client;
    PlainClient(client, server);
    client.Connect();
    std::int64_t octets = 0;
    EXPECT_EQ(client.Stat(&octets), 3);
    // The x's of the second message alone come to 5000 octets, so the sum over the three must be
    // larger.
    EXPECT_GT(octets, 5000);
    const std::vector<std::string> uidl = client.Uidl();
    ASSERT_EQ(uidl.size(), 3u);
    std::string uidlText;
    // The client hands out the listing lines without their line ends; CRLF is put back to match
    // the text that poplib saved.
    for (const std::string& l : uidl)
        uidlText += l + "\r\n";
    EXPECT_EQ(uidlText, ReadFile(peer + "/_UIDL.txt"));
    const std::string ours = dir.File("ours");
    std::filesystem::create_directories(ours);
    for (const std::string& l : uidl) {
        // An entry is the message number, a space and the uid. From "2 abc" the part after the
        // space gives "abc", and the stoi below stops at the space and gives 2.
        const std::string uid = l.substr(l.find(' ') + 1);
        const std::string path = ours + "/" + uid + ".eml";
        client.RetrieveToFile(std::stoi(l), path);
        EXPECT_EQ(ReadFile(path), ReadFile(peer + "/" + uid + ".eml")) << uid;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // Mail is private, so the file may be read and written by its owner alone. The mask drops
        // the file type bits from st_mode.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The .part name belongs to an unfinished retrieval and must be gone once the message is
        // complete.
        EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    }
    // The comparison with poplib would not show a mistake made by both, so the dot lines are also
    // checked against fixed text: the dots are as they were in the message, and its bare LF ends
    // have become CRLF.
    EXPECT_NE(ReadFile(ours + "/" + uidl[0].substr(uidl[0].find(' ') + 1) + ".eml")
                  .find("\r\n.dot line\r\n..two dots\r\n.\r\nend\r\n"),
              std::string::npos);
    client.Delete(2);
    client.Quit();
    EXPECT_FALSE(client.Connected());
    // DELE marks a message and the server removes it at QUIT. Three messages less one gives 2,
    // which shows that Quit ended the session properly and did not just drop the connection.
    EXPECT_EQ(server.Poplib({"count"}), "2\n");
}

// A free port can be taken by another test's server before ours binds it; the server must
// then move to another port rather than pass the other one off as its own.
TEST(Pop3Client, ALocalServerNeverTakesAnotherServersPortForItsOwn) {
    REQUIRE_DOVECOT();
    TScratchFolder dir;
    TLocalPopServer first(dir.File("first"), false);
    // The last argument offers the port that the first server already holds, so the clash is
    // certain and not left to chance.
    TLocalPopServer second(dir.File("second"), false, false, first.Port());
    EXPECT_NE(second.Port(), first.Port());
    // One message in the second server makes the two tellable apart: counts of 1 and 0 show that
    // each port leads to its own mailbox.
    second.AddMessage("Subject: only in the second\n\n");
    EXPECT_EQ(second.Poplib({"count"}), "1\n");
    EXPECT_EQ(first.Poplib({"count"}), "0\n");
}

TEST(Pop3Client, ErrRepliesCarryTheServersText) {
    REQUIRE_DOVECOT();
    TScratchFolder dir;
    TLocalPopServer server(dir.File("srv"), false);
    server.AddMessage("Subject: x\n\nx\n");
    {
        TPop3Client client;
        PlainClient(client, server);
        client.Password = "wrong";
        // Logging in is part of Connect, so a wrong password shows up here, and the client must
        // not stay connected after it.
        EXPECT_THROW(client.Connect(), EPop3ReplyError);
        EXPECT_FALSE(client.Connected());
    }
    TPop3Client client;
    PlainClient(client, server);
    client.Connect();
    try {
        // The mailbox holds one message, so number 7 gets an error reply. Neither the target file
        // nor its .part may be left behind.
        client.RetrieveToFile(7, dir.File("x.eml"));
        FAIL() << "RETR of a missing message succeeded";
    } catch (const EPop3ReplyError& e) {
        EXPECT_NE(std::string(e.what()).find("The server answered: "), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.eml")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.eml.part")));
    client.Disconnect();
}

TEST(Pop3Client, TlsTable) {
    REQUIRE_DOVECOT();
    TScratchFolder dir;
    TLocalPopServer tlsServer(dir.File("tls"), true);
    TLocalPopServer plainServer(dir.File("plain"), false);
    // The flags choose how TLS starts. With implicit unset the client uses the plain port and has
    // to ask for STLS; with it set the client goes to the TLS port, and probe then withholds the
    // fact that this port speaks TLS from the start.
    struct Case {
        const char* name;
        const TLocalPopServer* server;
        bool implicit;
        std::string host;
        std::string ca; // file name in the TLS server's certs folder
        bool ok;
        bool probe = false; // the TLS port, but not named as such: found by the server's silence
    } cases[] = {
        {"POP3S", &tlsServer, true, "localhost", "ca.pem", true},
        {"STLS", &tlsServer, false, "localhost", "ca.pem", true},
        {"STLS not offered", &plainServer, false, "localhost", "ca.pem", false},
        {"wrong host name", &tlsServer, false, "127.0.0.1", "ca.pem", false},
        {"unknown CA", &tlsServer, true, "localhost", "other-ca.pem", false},
        {"implicit TLS on another port", &tlsServer, true, "localhost", "ca.pem", true, true},
        {"implicit TLS on another port, unknown CA", &tlsServer, true, "localhost", "other-ca.pem", false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPop3Client client;
        client.Host = c.host;
        client.Port = c.implicit ? c.server->TlsPort() : c.server->Port();
        // A match between Port and ImplicitTlsPort makes the client start TLS at once. In the
        // probe rows ImplicitTlsPort stays 995, so the client first waits for a plain greeting,
        // hears nothing for 300 ms and then tries TLS.
        client.ImplicitTlsPort = c.implicit && !c.probe ? client.Port : 995;
        if (c.probe) client.GreetingProbe = std::chrono::milliseconds(300); // a greeting may take longer
        client.Username = TLocalPopServer::kUser;
        client.Password = TLocalPopServer::kPassword;
        client.Connection().Tls.CaFile = tlsServer.Cert(c.ca);
        client.Connection().ReadTimeout = std::chrono::seconds(10);
        if (c.ok) {
            client.Connect();
            EXPECT_TRUE(client.Connection().TlsActive());
            // STAT needs a login, so an answer of 0 messages shows that the whole way through TLS
            // and the password worked.
            EXPECT_EQ(client.Stat(), 0);
            client.Quit();
        } else {
            EXPECT_THROW(client.Connect(), ENetError);
            EXPECT_FALSE(client.Connected());
        }
    }
    // dovecot logs a login; the failing cases never got so far as to send a password.
    const std::string tlsLog = tlsServer.Log() + plainServer.Log();
    EXPECT_EQ(tlsLog.find(TLocalPopServer::kPassword), std::string::npos);
    std::size_t logins = 0;
    for (std::size_t p = tlsLog.find("Login: user=<alice>"); p != std::string::npos;
         p = tlsLog.find("Login: user=<alice>", p + 1))
        ++logins;
    // Three rows are marked ok (POP3S, STLS and the probe with the right CA), and each logs in
    // once. A larger count would mean that a failing row had got through.
    EXPECT_EQ(logins, 3u) << tlsLog;
}

// A client left at its defaults has TLS on and no port set, which gives 995 and implicit TLS. Port
// 110 with TLS on is not implicit, so there the client has to upgrade the connection with STLS.
TEST(Pop3Client, PortZeroMeans110Or995) {
    TPop3Client client;
    EXPECT_EQ(client.EffectivePort(), 995);
    EXPECT_TRUE(client.ImplicitTls());
    client.UseTls = false;
    EXPECT_EQ(client.EffectivePort(), 110);
    client.UseTls = true;
    client.Port = 110;
    EXPECT_FALSE(client.ImplicitTls());
}

TEST(Pop3Client, CancelFromAnotherThreadEndsAWait) {
    // A listener that never greets.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the system picks a free one at bind; getsockname then reads it back
    // into the same struct.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The system completes connections to a listening socket without an accept, so Connect gets as
    // far as waiting for the greeting. Unaccepted connections stay in the queue, which must have
    // room for those of all three clients.
    ASSERT_EQ(::listen(fd, 4), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    TPop3Client client;
    client.Host = "127.0.0.1";
    client.Port = ntohs(a.sin_port);
    client.UseTls = false;
    // Far longer than the 100 ms before the cancel, so a prompt end of the wait comes from Cancel
    // and not from the time-out.
    client.Connection().ReadTimeout = std::chrono::seconds(60);
    std::thread canceller([&client] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        client.Cancel();
    });
    try {
        client.Connect();
        FAIL() << "connected to a silent server";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Code(), kSocketCancelled);
    }
    canceller.join();
    // And a silent server ends by the read time-out.
    TPop3Client timed;
    timed.Host = "127.0.0.1";
    timed.Port = ntohs(a.sin_port);
    timed.UseTls = false;
    timed.Connection().ReadTimeout = std::chrono::milliseconds(200);
    try {
        timed.Connect();
        FAIL() << "connected to a silent server";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Code(), kSocketTimedOut);
        // A server that expects TLS at once is silent towards a plain client, so the error text
        // has to suggest turning TLS on.
        EXPECT_NE(std::string(e.what()).find("turn TLS on"), std::string::npos) << e.what();
    }
    // With TLS on, silence is taken for an implicit-TLS server; one that answers no TLS greeting
    // either is named so.
    TPop3Client probing;
    probing.Host = "127.0.0.1";
    probing.Port = ntohs(a.sin_port);
    probing.GreetingProbe = std::chrono::milliseconds(100);
    probing.Connection().ReadTimeout = std::chrono::milliseconds(300);
    probing.Connection().ConnectTimeout = std::chrono::milliseconds(300);
    try {
        probing.Connect();
        FAIL() << "connected to a silent server";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Code(), kSocketTimedOut);
        EXPECT_NE(std::string(e.what()).find("did not answer the TLS greeting"), std::string::npos)
            << e.what();
    }
    ::close(fd);
}

} // namespace
} // namespace vorn
