// POP3 dialogue over TNetConnection.

#include "platform/net/Pop3Client.h"

#include "platform/os/ScopeGuards.h"
#include "platform/os/Secrets.h"
#include "platform/text/Charset.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vorn {

namespace {

// A file descriptor closed (and its partial file removed) unless released.
class TPartFile {
public:
    // O_EXCL makes the open fail on an existing file instead of writing into it, so a leftover is
    // removed and the open is tried once more. A second failure throws.
    explicit TPartFile(std::string path) : path_(std::move(path)) {
        // A part left by an earlier cut-off download goes first.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0 && errno == EEXIST) {
            ::unlink(path_.c_str());
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        }
        if (fd_ < 0) Fail("create");
    }
    ~TPartFile() {
        if (fd_ >= 0) ::close(fd_);
        // Runs when an exception ends the download as well, so a failed transfer leaves no part
        // file. After a successful Finish the part no longer has this name.
        if (!done_) ::unlink(path_.c_str());
    }
    TPartFile(const TPartFile&) = delete;
    TPartFile& operator=(const TPartFile&) = delete;

    // write may accept fewer bytes than asked, so the loop goes on with the rest. An interrupted
    // call is repeated, and an empty view does nothing.
    void Write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                Fail("write");
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void Finish(const std::string& target) {
        // No fsync: it made a retrieval ten times slower, and the file is a cache of a message
        // the server still holds; a cut-off transfer or a full disk never reaches the rename.
        const int fd = fd_;
        // Cleared before the close, so that the destructor does not close the same number again if
        // the close fails. The result matters, as some file systems report a failed write only at
        // this point.
        fd_ = -1;
        if (::close(fd) != 0) Fail("write");
        // The rename replaces an existing target in one step, so the target name shows the old
        // file or the complete new one, not half a message.
        if (::rename(path_.c_str(), target.c_str()) != 0) Fail("rename");
        done_ = true;
    }

private:
    [[noreturn]] void Fail(const char* what) {
        // Saved first, because building the message may change errno.
        const int err = errno;
        char buf[256];
        throw ENetError(std::string("Could not ") + what + " the message file " + path_ + ": " +
                        ::strerror_r(err, buf, sizeof buf));
    }
    std::string path_;
    int fd_ = -1;
    bool done_ = false;
};

// Reads leading digits and ignores what follows them. An empty text, a negative number or one too
// large for int throws.
int ParseCount(std::string_view s) {
    int value = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || p == s.data() || value < 0) throw ENetError("The server sent a malformed reply");
    return value;
}

} // namespace

int TPop3Client::EffectivePort() const {
    // An explicit port wins over both defaults.
    if (Port > 0) return Port;
    return UseTls ? ImplicitTlsPort : 110;
}

// Returns the text after the status word: "+OK 2 320" gives "2 320", and a bare "+OK" gives an
// empty string. A refusal has its own exception type, so callers can tell it from a reply that is
// not POP3 at all.
std::string TPop3Client::ExpectOk() {
    const std::string line = connection_.ReadLine();
    if (line.rfind("+OK", 0) == 0) return line.size() > 4 ? line.substr(4) : std::string();
    if (line.rfind("-ERR", 0) == 0)
        throw EPop3ReplyError("The server answered: " +
                              (line.size() > 5 ? line.substr(5) : std::string("-ERR")));
    throw ENetError("The server sent a malformed reply");
}

// Sends one command and reads its status line. For a multi-line reply the caller has to read the
// rest with ReadMultiLine or ReadMessage before the next command, or the replies get out of step.
std::string TPop3Client::Command(const std::string& line) {
    // A line break inside a command would start a command the caller never meant.
    if (line.find_first_of("\r\n") != std::string::npos) throw ENetError("A command holds a line break");
    connection_.Write(line + "\r\n");
    return ExpectOk();
}

// Call it after the "+OK" line. The view passed to onLine is valid just during that call, so a
// callback that keeps the text has to copy it.
void TPop3Client::ReadMultiLine(const std::function<void(std::string_view line)>& onLine,
                                std::size_t maxLines) {
    for (std::size_t count = 0;; ++count) {
        const std::string line = connection_.ReadLine();
        // Tested before the count, so a reply of exactly maxLines lines is still accepted.
        if (line == ".") return;
        if (count >= maxLines) throw ENetError("The server sent a reply that is too long");
        // The server doubles a leading dot so that no data line looks like the end line; "..x" is
        // handed on as ".x".
        if (!line.empty() && line[0] == '.')
            onLine(std::string_view(line).substr(1));
        else
            onLine(line);
    }
}

void TPop3Client::ReadCapabilities() {
    capabilities_.clear();
    // Sent without Command, because "-ERR" is a valid answer here and not a failure: the list just
    // stays empty.
    connection_.Write("CAPA\r\n");
    const std::string line = connection_.ReadLine();
    if (line.rfind("-ERR", 0) == 0) return; // a server without CAPA
    if (line.rfind("+OK", 0) != 0) throw ENetError("The server sent a malformed reply");
    // Stored in upper case, so HasCapability needs its keyword in upper case too.
    ReadMultiLine([this](std::string_view l) { capabilities_.push_back(AsciiUpperCase(l)); }, 1000);
}

// The keyword has to be followed by a blank or the end: "SASL" matches "SASL PLAIN" but not
// "SASLX".
bool TPop3Client::HasCapability(std::string_view keyword) const {
    for (const std::string& cap : capabilities_)
        if (cap.size() >= keyword.size() && cap.compare(0, keyword.size(), keyword) == 0 &&
            (cap.size() == keyword.size() || cap[keyword.size()] == ' '))
            return true;
    return false;
}

void TPop3Client::Login() {
    // With TLS on, never before it is active.
    if (UseTls && !connection_.TlsActive())
        throw ENetError("Login refused: the connection is not protected by TLS");
    // PASS is sent only after the server has accepted USER, since Command throws on a refusal.
    Command("USER " + Username);
    std::string line = "PASS " + Password;
    const TWipeGuard wipe(line);
    Command(line);
}

// With TLS wanted on a plain connection, silence is taken as a hint that the port speaks TLS from
// the start. The greeting then gets a short wait, and after a time-out the handshake is tried on
// the same connection.
void TPop3Client::ReadGreeting() {
    const bool probe = UseTls && !connection_.TlsActive();
    const auto readTimeout = connection_.ReadTimeout;
    // The probe does not wait longer than the configured time-out, even if GreetingProbe is
    // larger.
    if (probe) connection_.ReadTimeout = std::min(GreetingProbe, readTimeout);
    try {
        // Declared inside the try block, so the old time-out is back before a handler runs, and
        // the handshake below gets the full ReadTimeout.
        const TScopeExit restore([&] { connection_.ReadTimeout = readTimeout; });
        ExpectOk();
        return;
    } catch (const ESocketError& e) {
        // Just a time-out points to a silent server; a closed connection or a cancel is passed on.
        if (e.Code() != kSocketTimedOut) throw;
        if (!probe)
            throw ESocketError(kSocketTimedOut, "The server sent no greeting in time (if it speaks TLS only, "
                                                "turn TLS on for it)");
    }
    // Silent: the server waits for the client's TLS greeting (implicit TLS on this port).
    try {
        // If part of a greeting line did arrive, it is still in the connection's buffer, and
        // StartTls refuses to go on.
        connection_.StartTls();
    } catch (const ESocketError& e) {
        if (e.Code() != kSocketTimedOut) throw;
        throw ESocketError(kSocketTimedOut,
                           "The server sent no greeting and did not answer the TLS greeting");
    }
    // With TLS from the start, the greeting comes only after the handshake.
    ExpectOk();
}

void TPop3Client::Connect() {
    capabilities_.clear();
    // A connection that fails on the way is closed, whatever failed.
    const TScopeFail close([this] { connection_.Close(); });
    connection_.Connect(Host, EffectivePort(), ImplicitTls());
    ReadGreeting();
    ReadCapabilities();
    // Skipped when TLS is already on, either from the start or after the probe in ReadGreeting. If
    // the server has no STLS the connection fails; it does not fall back to plain text.
    if (UseTls && !connection_.TlsActive()) {
        if (!HasCapability("STLS"))
            throw ENetError("The server does not offer STLS, and TLS is on for this server");
        Command("STLS");
        connection_.StartTls();
        ReadCapabilities(); // what the server said before TLS may have been changed on the way
    }
    Login();
}

// For "2 320" it returns 2 and sets octets to 320. The count has to be valid, while a missing or
// unreadable size leaves octets at 0. A null octets skips that part.
int TPop3Client::Stat(std::int64_t* octets) {
    const std::string text = Command("STAT");
    const std::size_t blank = text.find(' ');
    const int count = ParseCount(std::string_view(text).substr(0, blank));
    if (octets) {
        *octets = 0;
        if (blank != std::string::npos) {
            std::string_view rest = std::string_view(text).substr(blank + 1);
            rest = rest.substr(0, rest.find(' '));
            std::from_chars(rest.data(), rest.data() + rest.size(), *octets);
        }
    }
    return count;
}

// Returns the lines as sent, each with message number and identifier, and leaves splitting them to
// the caller.
std::vector<std::string> TPop3Client::Uidl() {
    Command("UIDL");
    std::vector<std::string> lines;
    ReadMultiLine([&lines](std::string_view l) { lines.emplace_back(l); }, MaxListLines);
    return lines;
}

// The line "1 120" becomes sizes[1] = 120. Lines that do not parse are left out, so a caller may
// find no entry for a message. If a number comes twice, the later size stays.
std::unordered_map<int, std::uint64_t> TPop3Client::List() {
    Command("LIST");
    std::unordered_map<int, std::uint64_t> sizes;
    ReadMultiLine(
        [&sizes](std::string_view l) {
            const std::size_t blank = l.find(' ');
            if (blank == std::string_view::npos) return;
            int number = 0;
            std::uint64_t size = 0;
            const auto [p1, e1] = std::from_chars(l.data(), l.data() + blank, number);
            const std::string_view rest = l.substr(blank + 1);
            const auto [p2, e2] = std::from_chars(rest.data(), rest.data() + rest.size(), size);
            // The number has to reach right up to the blank, so "1x 120" is dropped. Text after
            // the size is ignored.
            if (e1 == std::errc() && e2 == std::errc() && p1 == l.data() + blank) sizes[number] = size;
        },
        MaxListLines);
    return sizes;
}

void TPop3Client::ReadMessage(const std::function<void(std::string_view line)>& onLine,
                              std::uint64_t budget) {
    // Reads the raw stream up to the line "." without a line limit: a line is bounded only by
    // what is left of the message's budget. Past the budget the rest is read and dropped, so
    // that the connection stays in step; a server that never ends the message is cut off.
    const std::uint64_t discardLimit = budget + (std::uint64_t(64) << 20);
    std::uint64_t taken = 0;
    bool refused = false;
    std::string partial; // the line begun in an earlier read
    // The buffer belongs to the client and keeps its size, so later messages do not allocate it
    // again.
    if (readBuffer_.empty()) readBuffer_.resize(65536);
    std::vector<char>& buffer = readBuffer_;
    // True at the end of the message.
    auto line = [&](std::string_view l) {
        // The CR is removed before the test for the end line, so a server that ends lines with a
        // bare LF works too.
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (l == ".") return true;
        if (!refused) onLine(!l.empty() && l[0] == '.' ? l.substr(1) : l);
        return false;
    };
    for (;;) {
        const std::size_t got = connection_.Read(buffer.data(), buffer.size());
        std::string_view data(buffer.data(), got);
        while (!data.empty()) {
            const std::size_t lf = data.find('\n');
            const std::size_t used = lf == std::string_view::npos ? data.size() : lf + 1;
            // Counts raw bytes, including line ends and doubled dots, so the budget has to leave
            // room for them.
            taken += used;
            // With a budget of 100 and 98 bytes taken, a line of 5 bytes brings the total to 103
            // and is not handed on. Earlier lines have already reached onLine, so the caller has
            // to discard them when the exception comes.
            if (!refused && taken > budget) {
                refused = true;
                partial.clear();
            }
            if (refused && taken > discardLimit) {
                // The end of the message was not found, so no later reply could be matched to its
                // command.
                connection_.Close();
                throw ENetError("The server sent a message without end");
            }
            if (lf == std::string_view::npos) {
                // Dropped lines keep only what tells whether they are the end line.
                if (!refused || partial.size() < 2) partial.append(data.substr(0, refused ? 2 : data.size()));
                break;
            }
            bool end;
            if (partial.empty()) {
                end = line(data.substr(0, lf));
            } else {
                if (!refused || partial.size() < 2)
                    partial.append(data.substr(0, std::min<std::size_t>(lf, refused ? 2 : lf)));
                end = line(partial);
                partial.clear();
            }
            data.remove_prefix(used);
            if (end) {
                // A read may run past the end line. Those bytes are given back before either way
                // out, so the next command finds its reply even after a refused message.
                connection_.Unread(data);
                if (refused)
                    throw EPop3MessageRefused("The message is larger than the server said (" +
                                              std::to_string(budget) + " octets allowed); it was skipped");
                return;
            }
        }
    }
}

void TPop3Client::Retrieve(int number, const std::function<void(std::string_view line)>& onLine,
                           std::uint64_t size) {
    Command("RETR " + std::to_string(number));
    // A stated size of 1000 gives a budget of 67536 bytes, which leaves room for doubled dots and
    // a size that was somewhat too low. Size 0 means unknown and uses the fixed limit.
    ReadMessage(onLine, size > 0 ? size * 2 + 65536 : MaxUnknownMessageSize);
}

void TPop3Client::RetrieveToFile(int number, const std::string& path, std::uint64_t size, std::string* head) {
    // Opened before RETR is sent, so a file that cannot be created fails while no message is on
    // its way. It lies next to the target, which keeps the rename within one directory.
    TPartFile file(path + ".part");
    std::string chunk;
    bool inHead = head != nullptr;
    if (head) head->clear();
    Retrieve(
        number,
        [&](std::string_view line) {
            if (inHead) {
                // The first empty line ends the header. It goes to the file but not into head; a
                // message without an empty line ends up in head as a whole.
                if (line.empty())
                    inHead = false;
                else
                    head->append(line).append("\r\n");
            }
            chunk.append(line);
            chunk += "\r\n";
            // Collected into pieces of at least 256 KiB, to avoid a system call for each line.
            if (chunk.size() >= 262144) {
                file.Write(chunk);
                chunk.clear();
            }
        },
        size);
    // Writes what is left below the threshold. It has to come before Finish, which closes the file
    // and gives it its final name.
    file.Write(chunk);
    file.Finish(path);
}

// Just marks the message. The server removes it when the session ends with QUIT, so a connection
// that breaks off earlier keeps it.
void TPop3Client::Delete(int number) {
    Command("DELE " + std::to_string(number));
}

// Throws when the server refuses or does not answer, so the caller learns that deletions may not
// have been carried out. The connection is closed either way.
void TPop3Client::Quit() {
    const TScopeExit close([this] { connection_.Close(); });
    Command("QUIT");
}

void TPop3Client::Disconnect() {
    // After a cancel, QUIT is not tried, since the write would fail at once with 10004.
    if (connection_.Connected() && !connection_.Cancelled()) {
        try {
            Command("QUIT");
        } catch (const ENetError&) {
            // Closing anyway; the caller that needs the deletions carried out uses Quit.
        }
    }
    connection_.Close();
}

} // namespace vorn
