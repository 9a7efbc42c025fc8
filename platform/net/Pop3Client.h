#pragma once
// The POP3 client of the mailbox mirror (RFC 1939, RFC 2449, RFC 2595): greeting, CAPA, STLS,
// USER/PASS, STAT, UIDL, RETR (dot-unstuffed, streamed to a file), DELE, QUIT.
//
// The TLS rule is the SMTP client's: with UseTls (the default) the connection is protected
// before the login, the certificate and the host name are checked, and the password crosses
// the network only inside TLS; TLS starts at once on the POP3S port (995). On any other port the
// client waits GreetingProbe for the server's greeting: a server that greets is asked for STLS
// (and refused when it offers none); one that stays silent is waiting for the client's TLS
// greeting, so TLS starts at once there too (implicit TLS on any port). The user may turn
// UseTls off for a server that has none: USER/PASS then go in the clear, as the account dialog
// says.
//
// A retrieved message may hold lines of any length: it is bounded by its size (LIST), not by a
// line limit. A message that runs past that bound is read to its end and dropped
// (EPop3MessageRefused), so the connection goes on with the next one; status lines keep the
// connection's line limit.
// Nothing is logged; the PASS line never leaves this class except to the server.

#include "platform/net/NetConnection.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn {

// The server answered -ERR; the message holds the server's text.
class EPop3ReplyError : public ENetError {
public:
    using ENetError::ENetError;
};

// A message that ran past its size bound was read to its end and dropped; the connection is
// still in step and the next command may follow.
class EPop3MessageRefused : public ENetError {
public:
    using ENetError::ENetError;
};

class TPop3Client {
public:
    std::string Host;
    int Port = 0; // 0 or less: 995 with TLS, else 110
    std::string Username;
    std::string Password; // never logged
    bool UseTls = true;
    // The port on which TLS starts at once; STLS on every other port.
    int ImplicitTlsPort = 995;
    // How long a server on a port other than ImplicitTlsPort may take to greet before the
    // client takes it for an implicit-TLS server (TLS on).
    std::chrono::milliseconds GreetingProbe{5000};
    // The bound of a message whose size the server did not tell.
    std::uint64_t MaxUnknownMessageSize = std::uint64_t(256) << 20;
    // Longest multi-line answer of CAPA, UIDL and LIST, in lines.
    std::size_t MaxListLines = 1'000'000;

    // Time-outs, trusted certificates and the resolver.
    TNetConnection& Connection() { return connection_; }

    int EffectivePort() const;
    bool ImplicitTls() const { return UseTls && EffectivePort() == ImplicitTlsPort; }

    // Connects, reads the greeting, asks CAPA, protects the connection (TLS on) and logs in
    // with USER and PASS. On failure the connection is closed and the error raised:
    // ESocketError, EPop3ReplyError (a refused login), or ENetError (a refused certificate,
    // no STLS offered, a malformed or over-long reply).
    void Connect();
    // STAT: the number of messages (and their total size in octets when asked).
    int Stat(std::int64_t* octets = nullptr);
    // UIDL: the lines of the listing ("1 uid"), as the server sent them, dot-unstuffed.
    std::vector<std::string> Uidl();
    // LIST: the size in octets of every message, by number (lines that do not parse are left
    // out).
    std::unordered_map<int, std::uint64_t> List();
    // RETR number: hands each line of the message (dot-unstuffed, without line end) to onLine.
    // size: the message's size by LIST (0: unknown); the message may take twice that plus 64 KiB
    // (line ends and dot-stuffing the server did not count), else MaxUnknownMessageSize. One
    // that runs past it raises EPop3MessageRefused after the rest was read and dropped.
    void Retrieve(int number, const std::function<void(std::string_view line)>& onLine,
                  std::uint64_t size = 0);
    // RETR number into the file path (created 0600), each line ended by CR LF. The message
    // goes to a file beside path first and is renamed into place only when complete, so a
    // cut-off download or a full disk leaves no file of that name. Raises as Connect and
    // Retrieve, and ENetError naming the file when it cannot be written. With head, the header
    // block (the lines before the first empty one, each ended by CR LF) is copied there too.
    void RetrieveToFile(int number, const std::string& path, std::uint64_t size = 0,
                        std::string* head = nullptr);
    // DELE number (carried out by the server at QUIT).
    void Delete(int number);
    // QUIT and close: the server carries out the deletions only when QUIT is answered +OK;
    // raises when it is not.
    void Quit();
    // QUIT when connected, ignoring a failing goodbye, then close. Safe when closed.
    void Disconnect();
    bool Connected() const { return connection_.Connected(); }
    // From any thread: ends the running wait and every later one (see TNetConnection).
    void Cancel() { connection_.Cancel(); }

    // The CAPA answer's lines, upper case (empty when the server knows no CAPA).
    const std::vector<std::string>& Capabilities() const { return capabilities_; }

private:
    std::string Command(const std::string& line);
    std::string ExpectOk();
    void ReadMultiLine(const std::function<void(std::string_view line)>& onLine, std::size_t maxLines);
    void ReadMessage(const std::function<void(std::string_view line)>& onLine, std::uint64_t budget);
    void ReadGreeting();
    void ReadCapabilities();
    bool HasCapability(std::string_view keyword) const;
    void Login();

    TNetConnection connection_;
    std::vector<std::string> capabilities_;
    std::vector<char> readBuffer_; // the raw reads of RETR
};

} // namespace vorn
