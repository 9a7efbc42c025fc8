// SMTP dialogue over TNetConnection.

#include "platform/net/SmtpClient.h"

#include "platform/os/Secrets.h"
#include "platform/text/Charset.h"

#include "platform/net/MailAddress.h"
#include "platform/net/MimeCoding.h"

#include <algorithm>
#include <unistd.h>

namespace vorn {

namespace {

std::string Base64Line(std::string_view data) {
    std::string b64 = EncodeBase64Lines(data);
    b64.erase(std::remove_if(b64.begin(), b64.end(), [](char c) { return c == '\r' || c == '\n'; }),
              b64.end());
    return b64;
}

bool IsDomainText(std::string_view s) {
    if (s.empty() || s.size() > 255) return false;
    for (unsigned char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.'))
            return false;
    return true;
}

} // namespace

std::string TSmtpReply::Text() const {
    std::string text;
    for (const std::string& line : Lines) {
        if (!text.empty()) text += ' ';
        text += line;
    }
    return text;
}

int TSmtpClient::EffectivePort() const {
    if (Port > 0) return Port;
    return UseTls ? ImplicitTlsPort : 25;
}

std::string TSmtpClient::GreetingName() const {
    if (!HeloName.empty()) return HeloName;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && IsDomainText(name)) return name;
    return "localhost";
}

TSmtpReply TSmtpClient::ReadReply() {
    TSmtpReply reply;
    for (;;) {
        const std::string line = connection_.ReadLine();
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
        if (reply.Lines.size() >= MaxReplyLines) throw ENetError("The server sent a reply that is too long");
    }
}

TSmtpReply TSmtpClient::Expect(std::initializer_list<int> accepted) {
    TSmtpReply reply = ReadReply();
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
    mechanisms = " " + mechanisms + " ";
    if (mechanisms.find(" PLAIN ") != std::string::npos) {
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
    try {
        connection_.Connect(Host, EffectivePort(), ImplicitTls());
        Expect({220});
        if (UseTls) {
            Ehlo();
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
    } catch (...) {
        connection_.Close();
        throw;
    }
}

void TSmtpClient::Send(const std::string& sender, const std::vector<std::string>& recipients,
                       std::string_view data) {
    messageEndWritten_ = false;
    if (recipients.empty()) throw ENetError("The message has no recipients");
    const std::string from = sender.empty() ? std::string() : TransportAddress(sender);
    std::vector<std::string> to;
    for (const std::string& r : recipients)
        to.push_back(TransportAddress(r));
    Command("MAIL FROM:<" + from + ">", {250});
    for (const std::string& r : to)
        Command("RCPT TO:<" + r + ">", {250, 251});
    Command("DATA", {354});
    std::string stuffed = DotStuff(data);
    stuffed += ".\r\n";
    connection_.Write(stuffed);
    messageEndWritten_ = true;
    Expect({250});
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
    bool lineStart = true;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = false;
    }
    if (!lineStart) out += "\r\n";
    return out;
}

} // namespace vorn
