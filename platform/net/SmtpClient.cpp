// SMTP dialogue over TNetConnection.

#include "platform/net/SmtpClient.h"

#include "platform/os/ScopeGuards.h"
#include "platform/os/Secrets.h"
#include "platform/text/Charset.h"

#include "platform/net/MailAddress.h"
#include "platform/net/MimeCoding.h"

#include "platform/net/NameLookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

// Speaks the client side of an SMTP session in lockstep: Command writes one line, and Expect,
// through ReadReply, collects the whole reply before going on and throws when its code is not one
// the step accepts. Connect has to come first, since it greets, fills extensions_ from the EHLO
// reply and logs in; Send then carries a message, and Disconnect says goodbye. The choice of
// STARTTLS and of the login method rests on extensions_, so that list must come from the latest
// EHLO.
std::string Base64Line(std::string_view data) {
    std::string b64 = EncodeBase64Lines(data);
    // An AUTH answer has to be a single line; a line break left in here would make Command throw.
    b64.erase(std::remove_if(b64.begin(), b64.end(), [](char c) { return c == '\r' || c == '\n'; }),
              b64.end());
    return b64;
}

} // namespace

std::string AddressLiteral(const std::string& address) {
    char text[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    // inet_pton takes only a complete numeric address, so a host name fails here and in the IPv6
    // attempt and yields "".
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        ::inet_ntop(AF_INET, &v4, text, sizeof text);
        return "[" + std::string(text) + "]";
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return {};
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        ::inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
        return "[" + std::string(text) + "]";
    }
    ::inet_ntop(AF_INET6, &v6, text, sizeof text);
    return "[IPv6:" + std::string(text) + "]";
}

std::string SmtpGreetingName(const std::string& domain, const std::string& localAddress) {
    // A trailing root dot is cut: "mail.example.org." is announced as "mail.example.org".
    if (IsFullyQualifiedDomain(domain))
        return domain.back() == '.' ? domain.substr(0, domain.size() - 1) : domain;
    return AddressLiteral(localAddress);
}

std::string TSmtpReply::Text() const {
    std::string text;
    for (const std::string& line : Lines) {
        if (!text.empty()) text += ' ';
        text += line;
    }
    return text;
}

// With no Port set, UseTls leads to ImplicitTlsPort, which makes ImplicitTls() true, so TLS then
// starts without STARTTLS.
int TSmtpClient::EffectivePort() const {
    if (Port > 0) return Port;
    return UseTls ? ImplicitTlsPort : 25;
}

std::string TSmtpClient::GreetingName() const {
    if (!HeloName.empty()) return HeloName;
    const std::string name = SmtpGreetingName(HostDomainName(), connection_.LocalAddress());
    if (name.empty())
        throw ENetError("No name to greet the server with: the connection has no local address");
    return name;
}

// "250-" announces a further line, while "250 " or a bare "250" ends the reply. The lines must
// agree on the code: "250-a" followed by "550 b" is malformed.
TSmtpReply TSmtpClient::ReadReply(std::chrono::milliseconds timeout) {
    TSmtpReply reply;
    for (;;) {
        const std::string line = connection_.ReadLine(timeout);
        if (line.size() < 3 ||
            !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }) ||
            (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
            throw ENetError("The server sent a malformed reply");
        const int code = std::stoi(line.substr(0, 3));
        if (reply.Lines.empty())
            reply.Code = code;
        else if (code != reply.Code)
            throw ENetError("The server sent a malformed reply");
        reply.Lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
        if (line.size() <= 3 || line[3] == ' ') return reply;
        // Tested only after a line that announced another, so a reply of exactly MaxReplyLines
        // lines still passes. Without the bound a server that never ends its reply would make
        // Lines grow on and on.
        if (reply.Lines.size() >= MaxReplyLines) throw ENetError("The server sent a reply that is too long");
    }
}

TSmtpReply TSmtpClient::Expect(std::initializer_list<int> accepted) {
    return Expect(accepted, connection_.ReadTimeout);
}

TSmtpReply TSmtpClient::Expect(std::initializer_list<int> accepted, std::chrono::milliseconds timeout) {
    TSmtpReply reply = ReadReply(timeout);
    // The reply has been read to its last line by now, so a refusal leaves no stray lines for the
    // next command to mistake for its own reply.
    if (std::find(accepted.begin(), accepted.end(), reply.Code) == accepted.end())
        throw ESmtpReplyError(reply.Code, std::to_string(reply.Code) + " " + reply.Text());
    return reply;
}

TSmtpReply TSmtpClient::Command(const std::string& line, std::initializer_list<int> accepted) {
    // A line break inside a command would start a command the caller never meant.
    if (line.find_first_of("\r\n") != std::string::npos) throw ENetError("A command holds a line break");
    connection_.Write(line + "\r\n");
    return Expect(accepted);
}

void TSmtpClient::Ehlo() {
    const TSmtpReply reply = Command("EHLO " + GreetingName(), {250});
    extensions_.clear();
    for (std::size_t i = 1; i < reply.Lines.size(); ++i)
        extensions_.push_back(AsciiUpperCase(reply.Lines[i]));
}

bool TSmtpClient::HasExtension(std::string_view keyword, std::string* params) const {
    for (const std::string& ext : extensions_) {
        // The keyword must be followed by the end, a blank or "=", so "AUTH" matches "AUTH PLAIN"
        // and "AUTH=PLAIN" but not "AUTHX".
        if (ext.size() >= keyword.size() && ext.compare(0, keyword.size(), keyword) == 0 &&
            (ext.size() == keyword.size() || ext[keyword.size()] == ' ' || ext[keyword.size()] == '=')) {
            if (params)
                *params = ext.size() > keyword.size() ? ext.substr(keyword.size() + 1) : std::string();
            return true;
        }
    }
    return false;
}

void TSmtpClient::Authenticate() {
    // With TLS on, never before it is active.
    if (UseTls && !connection_.TlsActive())
        throw ENetError("Login refused: the connection is not protected by TLS");
    std::string mechanisms;
    HasExtension("AUTH", &mechanisms);
    // The added blanks allow a whole-word search at both ends of the list. Without an AUTH line
    // only blanks remain, and the last branch throws.
    mechanisms = " " + mechanisms + " ";
    if (mechanisms.find(" PLAIN ") != std::string::npos) {
        // PLAIN carries an empty authorization identity, the user name and the password, parted by
        // NUL bytes. The NULs are built by count because a "\0" literal would append nothing.
        std::string token = std::string(1, '\0') + Username + std::string(1, '\0') + Password;
        const TWipeGuard wipeToken(token);
        std::string line = "AUTH PLAIN " + Base64Line(token);
        const TWipeGuard wipeLine(line);
        Command(line, {235});
    } else if (mechanisms.find(" LOGIN ") != std::string::npos) {
        Command("AUTH LOGIN", {334});
        Command(Base64Line(Username), {334});
        std::string line = Base64Line(Password);
        const TWipeGuard wipeLine(line);
        Command(line, {235});
    } else {
        throw ENetError("The server offers no login method this client knows (PLAIN, LOGIN)");
    }
}

void TSmtpClient::Connect() {
    extensions_.clear();
    // A connection that fails on the way is closed, whatever failed.
    const TScopeFail close([this] { connection_.Close(); });
    connection_.Connect(Host, EffectivePort(), ImplicitTls());
    Expect({220});
    if (UseTls) {
        Ehlo();
        // With implicit TLS the first EHLO already went through TLS and its list stands; otherwise
        // it serves only to find STARTTLS.
        if (!connection_.TlsActive()) {
            if (!HasExtension("STARTTLS"))
                throw ENetError("The server does not offer STARTTLS, and TLS is on for this server");
            Command("STARTTLS", {220});
            connection_.StartTls();
            Ehlo(); // what the server said before TLS may have been changed on the way
        }
        if (!Username.empty()) Authenticate();
    } else if (!Username.empty()) {
        // TLS turned off by the user for a server that has none: the login crosses in the
        // clear, as the account dialog warns.
        Ehlo();
        Authenticate();
    } else {
        Command("HELO " + GreetingName(), {250});
    }
}

void TSmtpClient::Send(const std::string& sender, const std::vector<std::string>& recipients,
                       std::string_view data) {
    // Reset before the first check can throw, so a failure here does not report the state of the
    // previous message.
    messageEndWritten_ = false;
    if (recipients.empty()) throw ENetError("The message has no recipients");
    const std::string from = sender.empty() ? std::string() : TransportAddress(sender);
    // The addresses are converted before MAIL FROM, so a bad one throws before the server has seen
    // any of this message.
    std::vector<std::string> to;
    for (const std::string& r : recipients)
        to.push_back(TransportAddress(r));
    Command("MAIL FROM:<" + from + ">", {250});
    // One refused recipient throws before DATA, so the message then goes to nobody.
    for (const std::string& r : to)
        Command("RCPT TO:<" + r + ">", {250, 251});
    Command("DATA", {354});
    std::string stuffed = DotStuff(data);
    // The stuffed text is empty or ends with CR LF, so this dot stands alone on its line and marks
    // the end.
    stuffed += ".\r\n";
    connection_.Write(stuffed);
    // Set before the wait for the reply: if that wait fails, the server may already hold the
    // message, and sending again could deliver it twice.
    messageEndWritten_ = true;
    Expect({250}, std::max(DataEndTimeout, connection_.ReadTimeout));
}

void TSmtpClient::Disconnect() {
    if (connection_.Connected() && !connection_.Cancelled()) {
        try {
            Command("QUIT", {221});
        } catch (const ENetError&) {
            // The message is already accepted or refused; a lost goodbye changes neither.
        }
    }
    connection_.Close();
}

std::string TSmtpClient::DotStuff(std::string_view data) {
    std::string out;
    out.reserve(data.size() + data.size() / 64 + 4);
    const char* const begin = data.data();
    const std::size_t n = data.size();
    std::size_t i = 0;
    while (i < n) { // i is at the start of a line
        if (begin[i] == '.') out += '.';
        // The line runs to the first CR or LF; whole lines are copied at once.
        const void* lf = std::memchr(begin + i, '\n', n - i);
        std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) : n;
        // Looking for CR only up to the LF finds whichever comes first.
        if (const void* cr = std::memchr(begin + i, '\r', end - i))
            end = static_cast<std::size_t>(static_cast<const char*>(cr) - begin);
        out.append(begin + i, end - i);
        out += "\r\n";
        if (end == n) break;
        // CR LF counts as one line end, a lone CR or LF as one too: "a\n.b" becomes
        // "a\r\n..b\r\n". Data that already ends with a line end leaves i at n, so no empty line
        // is added.
        i = end + (begin[end] == '\r' && end + 1 < n && begin[end + 1] == '\n' ? 2 : 1);
    }
    return out;
}

} // namespace vorn
