#pragma once
// The SMTP client of the mailer (RFC 5321): greeting, EHLO or HELO, TLS from the start (port
// 465) or by STARTTLS, AUTH PLAIN or LOGIN, MAIL FROM, RCPT TO, DATA with dot-stuffing, QUIT.
//
// The TLS rule: with UseTls (the default) the connection is protected before anything else
// is said, the certificate and the host name are checked, and the password crosses the
// network only inside TLS; a server that offers no STARTTLS is refused. The user may turn
// UseTls off for a server that has none: the client then greets with HELO, or, when a user name
// is set, with EHLO and logs in in the clear (the account dialog says so).
// Nothing is logged; AUTH lines and the password never leave this class except to the server.

#include "platform/net/NetConnection.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The server answered with a code the step does not accept.
class ESmtpReplyError : public ENetError {
public:
    ESmtpReplyError(int code, const std::string& message) : ENetError(message), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

struct TSmtpReply {
    int Code = 0;
    std::vector<std::string> Lines; // the text of each line, without code and separator
    std::string Text() const;       // the lines joined by blanks
};

// "[a.b.c.d]" for an IPv4 address (also one mapped into IPv6), "[IPv6:...]" for an IPv6
// address (RFC 5321 4.1.3); "" for a text that is no address.
std::string AddressLiteral(const std::string& address);
// The EHLO/HELO argument (RFC 5321 4.1.4): the domain when it is fully qualified, else the
// address literal of localAddress; "" when neither serves.
std::string SmtpGreetingName(const std::string& domain, const std::string& localAddress);

class TSmtpClient {
public:
    std::string Host;
    int Port = 0; // 0 or less: 465 with TLS, else 25
    std::string Username;
    std::string Password; // never logged
    bool UseTls = true;
    // The port on which TLS starts at once; STARTTLS on every other port.
    int ImplicitTlsPort = 465;
    // The name given in EHLO/HELO; empty: this host's domain name, or the address literal of
    // this end of the connection when the host has none (see SmtpGreetingName).
    std::string HeloName;
    // The reply to the end of the message data waits at least this long (RFC 5321 4.5.3.2: a
    // server may scan the message first); every other reply waits the connection's ReadTimeout.
    std::chrono::milliseconds DataEndTimeout{std::chrono::minutes(10)};
    // Longest reply the client reads, in lines (each line bounded by the connection's
    // MaxLineLength).
    std::size_t MaxReplyLines = 100;

    // Time-outs, trusted certificates and the resolver.
    TNetConnection& Connection() { return connection_; }

    // The port Connect uses, and whether TLS starts at once (TLS on and the implicit TLS port).
    int EffectivePort() const;
    bool ImplicitTls() const { return UseTls && EffectivePort() == ImplicitTlsPort; }

    // Connects, reads the greeting and greets; with TLS protects the connection and, when a
    // user name is set, logs in. On failure the connection is closed and the error raised:
    // ESocketError, ESmtpReplyError, or ENetError (a refused certificate, no STARTTLS, no
    // usable login method, a malformed or over-long reply).
    void Connect();
    // One message: MAIL FROM sender (may be empty for a null sender), RCPT TO each recipient,
    // DATA with the message bytes (dot-stuffed here; line ends made CR LF). Returns when the
    // server accepted the data (250). Raises EMimeError for an address that cannot go out
    // (see TransportAddress), ENetError for no recipients, else as Connect.
    void Send(const std::string& sender, const std::vector<std::string>& recipients, std::string_view data);
    // After Send failed: whether the whole message with its end mark went out, so the server may
    // have taken it. Before that a server drops the unfinished message.
    bool MessageEndWritten() const { return messageEndWritten_; }
    // QUIT when connected (a failing goodbye changes nothing: the message was already
    // accepted or refused), then closes. Safe when closed.
    void Disconnect();
    bool Connected() const { return connection_.Connected(); }
    // From any thread: ends the running wait and every later one (see TNetConnection).
    void Cancel() { connection_.Cancel(); }

    // The EHLO keywords of the server, upper case, with their parameters ("AUTH PLAIN LOGIN").
    const std::vector<std::string>& Extensions() const { return extensions_; }

    // The DATA bytes for a message: line ends CR LF, a "." doubled at the start of a line,
    // ended by CR LF (without the final "." line).
    static std::string DotStuff(std::string_view data);

private:
    TSmtpReply ReadReply(std::chrono::milliseconds timeout);
    TSmtpReply Command(const std::string& line, std::initializer_list<int> accepted);
    TSmtpReply Expect(std::initializer_list<int> accepted);
    TSmtpReply Expect(std::initializer_list<int> accepted, std::chrono::milliseconds timeout);
    void Ehlo();
    void Authenticate();
    bool HasExtension(std::string_view keyword, std::string* params = nullptr) const;
    std::string GreetingName() const;

    TNetConnection connection_;
    std::vector<std::string> extensions_;
    bool messageEndWritten_ = false;
};

} // namespace vorn
