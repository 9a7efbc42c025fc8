// The SMTP client against a real aiosmtpd server on loopback: plain and TLS dialogues, the
// certificate and host-name checks, refusals, time-outs, cancel and the reply bounds.

#include "platform/net/SmtpClient.h"
#include "platform/net/MailAddress.h"
#include "platform/net/NameLookup.h"
#include "tests/support/LocalSmtpServer.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace vorn {
namespace {

using test::MailValue;
using test::TLocalSmtpServer;
using test::TScratchFolder;

// The body has a line that starts with a dot and a line that is a lone dot. Sent as they are, the
// second would end DATA early and "last" would be lost.
const std::string kMessage = "From: a@example.org\r\nTo: b@example.org\r\nSubject: Hi\r\n\r\n"
                             "Line one\r\n.starts with a dot\r\n.\r\nlast\r\n";

// Turns the outcome of a call into one number: 0 for success, the server's reply code (such as
// 550), the socket error code, or -1 for a network error without a code. ENetError stands last so
// that it takes what the two types with codes leave over. An exception of another kind passes
// through and fails the test.
int ErrorCodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ESmtpReplyError& e) {
        return e.Code();
    } catch (const ESocketError& e) {
        return e.Code();
    } catch (const ENetError&) {
        return -1;
    }
    return 0;
}

// A client for a loopback server without TLS.
void PlainClient(TSmtpClient& client, int port) {
    client.Host = "127.0.0.1";
    client.Port = port;
    client.UseTls = false;
}

TEST(SmtpClient, DotStuffing) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a", "a\r\n"},
        {".", "..\r\n"},
        {"a\r\n.\r\nb", "a\r\n..\r\nb\r\n"},
        {"a\n.b\n", "a\r\n..b\r\n"}, // bare LF
        {"a\rb", "a\r\nb\r\n"},      // bare CR never goes out alone
        {"x.y\r\n..\r\n", "x.y\r\n...\r\n"},
    };
    // A dot is doubled at the start of a line and left alone elsewhere, so "x.y" stays as it is
    // while ".." becomes "...". Line ends of every form come out as CRLF, and a last line without
    // one gets it: "a" becomes "a" plus CRLF. Empty input stays empty.
    for (const Case& c : cases)
        EXPECT_EQ(TSmtpClient::DotStuff(c.in), c.out) << c.in;
}

TEST(SmtpClient, PlainServerGetsHeloNoLoginAndTheDotLines) {
    TScratchFolder dir;
    TLocalSmtpServer server(dir.Path(), {});
    TSmtpClient client;
    PlainClient(client, server.Port()); // and no user: HELO, no login
    client.Connect();
    // Two recipients go into one transaction, so the server must record a single mail with both of
    // them.
    client.Send("a@example.org", {"b@example.org", "c@example.org"}, kMessage);
    client.Disconnect();
    EXPECT_FALSE(client.Connected());

    auto mails = server.Received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(MailValue(mails[0], "from"), "a@example.org");
    EXPECT_EQ(test::MailValues(mails[0], "rcpt"),
              (std::vector<std::string>{"b@example.org", "c@example.org"}));
    // The server has taken the added dots off again, so its copy shows the lines as written; the
    // doubled dot can be seen in the raw dialogue, checked below.
    EXPECT_EQ(MailValue(mails[0], "text/plain"), "Line one\n.starts with a dot\n.\nlast\n");
    const std::string wire = server.Wire();
    // rfind with position 0 looks at the start of the text alone, so this asks whether HELO was
    // the first command.
    EXPECT_EQ(wire.rfind("HELO ", 0), 0u);
    EXPECT_EQ(wire.find("AUTH"), std::string::npos);
    EXPECT_EQ(wire.find("s3cret"), std::string::npos);
    EXPECT_NE(wire.find("\r\n..starts with a dot\r\n"), std::string::npos);
    EXPECT_NE(wire.find("QUIT"), std::string::npos);
}

// TLS turned off for a server without it: a set user logs in in the clear, as the user chose.
TEST(SmtpClient, TlsOffWithAUserLogsInInTheClear) {
    TScratchFolder dir;
    TLocalSmtpServer server(dir.Path(), {"--auth", "ann:s3cret-pw"});
    TSmtpClient client;
    PlainClient(client, server.Port());
    client.Username = "ann";
    client.Password = "s3cret-pw";
    client.Connect();
    client.Send("a@example.org", {"b@example.org"}, kMessage);
    client.Disconnect();
    auto mails = server.Received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(MailValue(mails[0], "auth"), "ann");
    // With a user set the client must open with EHLO, since the server announces AUTH in its
    // answer to that and not to HELO.
    EXPECT_EQ(server.Wire().rfind("EHLO ", 0), 0u);
    EXPECT_NE(server.Wire().find("AUTH "), std::string::npos);
}

// The greeting names this host by its domain name, or by the address of the connection's
// local end when the host has none (a bare "vm" or "localhost" is neither).
TEST(SmtpClient, GreetingNameIsADomainOrAnAddressLiteral) {
    struct Case {
        std::string domain, local, expected;
    } cases[] = {
        {"mail.example.org", "127.0.0.1", "mail.example.org"},
        {"mail.example.org.", "127.0.0.1", "mail.example.org"},
        {"vm", "127.0.0.1", "[127.0.0.1]"},
        {"", "10.1.2.3", "[10.1.2.3]"},
        {"localhost.localdomain", "127.0.0.1", "[127.0.0.1]"},
        {"vm.localdomain", "127.0.0.1", "[127.0.0.1]"},
        {"vm.LocalDomain.", "127.0.0.1", "[127.0.0.1]"},
        {"localhost.example.org", "::1", "[IPv6:::1]"},
        {"1.2.3.4", "2001:db8::7", "[IPv6:2001:db8::7]"},
        {"-bad.example.org", "::ffff:192.0.2.5", "[192.0.2.5]"},
        {"bad_name.example.org", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SmtpGreetingName(c.domain, c.local), c.expected) << c.domain << " " << c.local;
    // What this machine is called is not known to the test, so no name and a full domain name are
    // both accepted; a bare host name is not.
    const std::string own = HostDomainName();
    EXPECT_TRUE(own.empty() || IsFullyQualifiedDomain(own)) << own;

    // What the server hears, in the HELO and in the EHLO dialogue.
    for (const bool login : {false, true}) {
        TScratchFolder dir;
        TLocalSmtpServer server(dir.Path(), login ? std::vector<std::string>{"--auth", "ann:pw"}
                                                  : std::vector<std::string>{});
        TSmtpClient client;
        PlainClient(client, server.Port());
        if (login) {
            client.Username = "ann";
            client.Password = "pw";
        }
        client.Connect();
        client.Disconnect();
        const std::string wire = server.Wire();
        const std::string first = wire.substr(0, wire.find("\r\n"));
        ASSERT_EQ(first.rfind(login ? "EHLO " : "HELO ", 0), 0u) << wire;
        // "HELO " and "EHLO " are both five characters long, so the rest of the line is the name
        // in either dialogue.
        const std::string name = first.substr(5);
        EXPECT_EQ(name, own.empty() ? std::string("[127.0.0.1]") : own);
    }
}

// The reply to the message's end may take minutes (a content scanner); every other reply keeps
// the connection's time-out.
TEST(SmtpClient, TheEndOfDataWaitsLongerThanTheOtherReplies) {
    TScratchFolder dir;
    // With ReadTimeout at 0.5 s and DataEndTimeout at 2 s, a delay of 1.5 s passes although it is
    // three times the ordinary limit, and one of 4 s runs out. The first row fails if the end of
    // DATA falls back to ReadTimeout, the second if it has no limit.
    struct Case {
        const char* delay;
        int code;
    } cases[] = {{"1.5", 0}, {"4", kSocketTimedOut}};
    for (const Case& c : cases) {
        TScratchFolder out;
        TLocalSmtpServer server(out.Path(), {"--slow-data", c.delay});
        TSmtpClient client;
        PlainClient(client, server.Port());
        client.Connection().ReadTimeout = std::chrono::milliseconds(500);
        client.DataEndTimeout = std::chrono::seconds(2);
        client.Connect();
        EXPECT_EQ(ErrorCodeOf([&] { client.Send("a@example.org", {"b@example.org"}, kMessage); }), c.code)
            << c.delay;
        client.Disconnect();
    }
    // A stalled reply to an ordinary command still ends after ReadTimeout, however long the end of
    // DATA may take.
    TLocalSmtpServer stalled(dir.Path(), {"--stall-data"});
    TSmtpClient client;
    PlainClient(client, stalled.Port());
    client.Connection().ReadTimeout = std::chrono::milliseconds(300);
    // An hour makes a mix-up plain: if this limit were used for the reply to the DATA command, the
    // test would hang instead of ending after 300 ms.
    client.DataEndTimeout = std::chrono::hours(1);
    client.Connect();
    EXPECT_EQ(ErrorCodeOf([&] { client.Send("a@example.org", {"b@example.org"}, kMessage); }),
              kSocketTimedOut);
}

// Runs the TLS tests on one set of certificates, made once for the suite and shared through a
// static folder. The tests read the files and must not change them, or the outcome would depend on
// the order in which they run.
class SmtpTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = new TScratchFolder;
        test::MakeTestCertificates(certs_->Path());
    }
    static void TearDownTestSuite() {
        delete certs_;
        // Cert goes through this pointer, so it may be called between the suite's set-up and
        // tear-down and not outside them.
        certs_ = nullptr;
    }
    static std::string Cert(const std::string& name) { return certs_->File(name); }
    // The server always asks for a login here. Without the implicit flag it starts in the clear
    // and offers STARTTLS.
    std::vector<std::string> TlsArgs(bool implicit) const {
        std::vector<std::string> a = {"--cert",           Cert("server.pem"), "--key",
                                      Cert("server.key"), "--auth",           "ann:s3cret-pw"};
        if (implicit) a.push_back("--implicit-tls");
        return a;
    }
    static void Configure(TSmtpClient& client, int port) {
        client.Host = "localhost";
        client.Port = port;
        client.Username = "ann";
        client.Password = "s3cret-pw";
        client.Connection().Tls.CaFile = Cert("ca.pem");
    }
    static TScratchFolder* certs_;
};
TScratchFolder* SmtpTls::certs_ = nullptr;

TEST_F(SmtpTls, StartTlsAndImplicitTlsLogInAndSend) {
    for (bool implicit : {false, true}) {
        TScratchFolder dir;
        TLocalSmtpServer server(dir.Path(), TlsArgs(implicit));
        TSmtpClient client;
        Configure(client, server.Port());
        if (implicit) client.ImplicitTlsPort = server.Port();
        client.Connect();
        EXPECT_TRUE(client.Connection().TlsActive());
        client.Send("a@example.org", {"b@example.org"}, kMessage);
        client.Disconnect();
        auto mails = server.Received();
        ASSERT_EQ(mails.size(), 1u) << implicit;
        EXPECT_EQ(MailValue(mails[0], "auth"), "ann") << implicit;
        // The STARTTLS server's layer saw the first EHLO in the clear, then the second.
        const std::string wire = server.Wire();
        EXPECT_EQ(wire.find("EHLO "), 0u);
        if (!implicit) {
            // The second EHLO must follow STARTTLS directly, because what the server announced in
            // the clear no longer counts once TLS is up.
            EXPECT_NE(wire.find("STARTTLS\r\nEHLO "), std::string::npos);
        }
    }
}

// Each row breaks one condition for trusted TLS. Connect must then fail with an error that names
// the cause, and no login command or password may have reached the server.
TEST_F(SmtpTls, RefusedTlsNeverLogsIn) {
    struct Case {
        const char* what;
        std::string host;
        std::string caFile;
        bool serverTls;
        bool implicit;
    } cases[] = {
        {"wrong host name (STARTTLS)", "127.0.0.1", "ca.pem", true, false},
        {"wrong host name (implicit)", "127.0.0.1", "ca.pem", true, true},
        {"unknown CA", "localhost", "other-ca.pem", true, false},
        {"system store does not know the test CA", "localhost", "", true, true},
        {"STARTTLS not offered", "localhost", "ca.pem", false, false},
    };
    for (const Case& c : cases) {
        TScratchFolder dir;
        std::vector<std::string> args = {"--auth", "ann:s3cret-pw"};
        // TlsArgs brings the login along with the certificate. A row without server TLS keeps the
        // login alone, so the server would take a password but has no STARTTLS to offer.
        if (c.serverTls) args = TlsArgs(c.implicit);
        TLocalSmtpServer server(dir.Path(), args);
        TSmtpClient client;
        Configure(client, server.Port());
        client.Host = c.host;
        client.Connection().Tls.CaFile = c.caFile.empty() ? "" : Cert(c.caFile);
        if (c.implicit) client.ImplicitTlsPort = server.Port();
        try {
            client.Connect();
            ADD_FAILURE() << c.what << ": connected";
        } catch (const ESocketError& e) {
            ADD_FAILURE() << c.what << ": socket error " << e.what();
        } catch (const ENetError& e) {
            if (c.serverTls)
                EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << c.what;
            else
                EXPECT_NE(std::string(e.what()).find("STARTTLS"), std::string::npos) << c.what;
        }
        EXPECT_FALSE(client.Connected()) << c.what;
        const std::string wire = server.Wire();
        EXPECT_EQ(wire.find("AUTH"), std::string::npos) << c.what;
        EXPECT_EQ(wire.find("s3cret"), std::string::npos) << c.what;
        EXPECT_EQ(wire.find("czNjcmV0"), std::string::npos) << c.what; // base64 of the password's start
    }
}

TEST_F(SmtpTls, WrongPasswordIsAReplyError) {
    TScratchFolder dir;
    TLocalSmtpServer server(dir.Path(), TlsArgs(false));
    TSmtpClient client;
    Configure(client, server.Port());
    client.Password = "wrong";
    try {
        client.Connect();
        FAIL() << "logged in";
    } catch (const ESmtpReplyError& e) {
        // 535 is the SMTP reply for failed authentication. Getting it as a reply error also shows
        // that TLS itself had succeeded with these settings.
        EXPECT_EQ(e.Code(), 535);
    }
}

TEST(SmtpClient, RefusalsDropsAndTimeOutsCarryTheirCodes) {
    TScratchFolder dir;
    {
        TLocalSmtpServer server(dir.Path(), {"--refuse", "nobody"});
        TSmtpClient client;
        PlainClient(client, server.Port());
        client.Connect();
        // The server refuses the one recipient with 550, so no message may be stored, as the empty
        // list below confirms.
        EXPECT_EQ(ErrorCodeOf([&] { client.Send("a@example.org", {"nobody@example.org"}, kMessage); }), 550);
        client.Disconnect();
        EXPECT_TRUE(server.Received().empty());
    }
    {
        TLocalSmtpServer server(dir.Path(), {"--drop-data"});
        TSmtpClient client;
        PlainClient(client, server.Port());
        client.Connect();
        // 10054 is the Winsock number for a connection reset by the other side, here during the
        // message data.
        EXPECT_EQ(ErrorCodeOf([&] { client.Send("a@example.org", {"b@example.org"}, kMessage); }), 10054);
        client.Disconnect();
    }
    {
        TLocalSmtpServer server(dir.Path(), {"--stall"});
        TSmtpClient client;
        PlainClient(client, server.Port());
        client.Connection().ReadTimeout = std::chrono::milliseconds(200);
        EXPECT_EQ(ErrorCodeOf([&] { client.Connect(); }), kSocketTimedOut);
        EXPECT_FALSE(client.Connected());
    }
    // A reply with no end, in lines or in length, must be cut off by the client's own bound. That
    // is neither a server reply nor a socket error, hence -1.
    for (const char* mode : {"--flood", "--long-line"}) {
        TLocalSmtpServer server(dir.Path(), {mode});
        TSmtpClient client;
        PlainClient(client, server.Port());
        EXPECT_EQ(ErrorCodeOf([&] { client.Connect(); }), -1) << mode;
    }
    // Nothing listens on the port of a server that has just gone.
    int port;
    {
        TLocalSmtpServer server(dir.Path(), {});
        // The port is noted while the server lives and used after the block has destroyed it,
        // which gives a local port that refuses connections. 10061 is the Winsock number for that.
        port = server.Port();
    }
    TSmtpClient client;
    PlainClient(client, port);
    EXPECT_EQ(ErrorCodeOf([&] { client.Connect(); }), 10061);
    // The .invalid domain is reserved and does not resolve. Winsock numbers its name lookup errors
    // from 11001, so any code above 11000 will do.
    client.Host = "no-such-host.invalid";
    EXPECT_GT(ErrorCodeOf([&] { client.Connect(); }), 11000);
}

TEST(SmtpClient, AnAddressThatCannotGoOutIsRefusedBeforeMailFrom) {
    TScratchFolder dir;
    TLocalSmtpServer server(dir.Path(), {});
    TSmtpClient client;
    PlainClient(client, server.Port());
    client.Connect();
    // These fail for different reasons: a local part outside ASCII, a line break that would
    // smuggle in a second RCPT command, and an empty address. They are refused before anything is
    // sent, so the same connection can still carry the good message below.
    for (const char* bad : {"j\xC3\xB6rg@example.org", "a@example.org\r\nRCPT TO:<x@y>", ""})
        EXPECT_THROW(client.Send("a@example.org", {bad}, kMessage), EMimeError) << bad;
    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // break, the "c" of "cher" would become part of \xBC.
    client.Send("a@example.org",
                {"info@b\xC3\xBC"
                 "cher.example"},
                kMessage); // domain as IDNA
    client.Disconnect();
    auto mails = server.Received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(MailValue(mails[0], "rcpt"), "info@xn--bcher-kva.example");
    EXPECT_EQ(server.Wire().find("x@y"), std::string::npos);
}

TEST(SmtpClient, CancelFromAnotherThreadEndsConnectAndReads) {
    TScratchFolder dir;
    TLocalSmtpServer server(dir.Path(), {"--stall"});
    TSmtpClient client;
    PlainClient(client, server.Port());
    // With a limit of an hour, nothing but the cancel after 200 ms can end the wait for the
    // greeting in reasonable time.
    client.Connection().ReadTimeout = std::chrono::hours(1);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        client.Cancel();
    });
    EXPECT_EQ(ErrorCodeOf([&] { client.Connect(); }), kSocketCancelled);
    canceller.join();
    // Sticky until reset: a later connect fails at once, and works again after the reset.
    EXPECT_EQ(ErrorCodeOf([&] { client.Connect(); }), kSocketCancelled);
    client.Connection().ResetCancel();
    client.Connection().ReadTimeout = std::chrono::milliseconds(100);
    // A time-out instead of a cancel shows that the client did connect and wait again; the server
    // still stalls, so success is not possible here.
    EXPECT_EQ(ErrorCodeOf([&] { client.Connect(); }), kSocketTimedOut);
}

} // namespace
} // namespace vorn
