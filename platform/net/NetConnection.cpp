// TCP and TLS transport of the mail clients: non-blocking sockets waited on with poll, so
// that time-outs and a cancel from another thread (an eventfd in every poll) end any wait.

#include "platform/net/NetConnection.h"

#include "platform/os/ScopeGuards.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn {

namespace {

using Clock = std::chrono::steady_clock;

// Uses the strerror_r form that returns a pointer. The text may lie in buf or in static storage,
// so the returned pointer is used and not buf, and it is copied into the string before buf goes
// out of scope.
std::string ErrnoText(int err) {
    char buf[256];
    return ::strerror_r(err, buf, sizeof buf);
}

// Writes through OpenSSL's socket BIO must not raise SIGPIPE in the process: the signal is
// blocked in this thread for the call and a pending one it caused is taken away.
class TSigPipeGuard {
public:
    // Notes whether a SIGPIPE was already pending before blocking it, so that the destructor can
    // tell such a signal from one raised during the guarded call.
    TSigPipeGuard() {
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &block, &old_);
    }
    // The signal is taken away while it is still blocked. Restoring the mask first would deliver
    // it at once. A SIGPIPE that was pending before the guard is left for its owner.
    ~TSigPipeGuard() {
        if (!wasPending_) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec zero{0, 0};
            // A zero time-out turns the wait into a check: it returns at once when no signal is
            // pending, which ends the loop.
            while (::sigtimedwait(&pipe, nullptr, &zero) > 0) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    TSigPipeGuard(const TSigPipeGuard&) = delete;
    TSigPipeGuard& operator=(const TSigPipeGuard&) = delete;

private:
    sigset_t old_;
    bool wasPending_ = false;
};

bool IsIpLiteral(const std::string& host) {
    in_addr a4;
    in6_addr a6;
    return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// Empties this thread's OpenSSL error queue, oldest entry first, and joins the texts with "; ".
// The result is empty when nothing was queued.
std::string OpenSslErrors() {
    std::string text;
    unsigned long e;
    while ((e = ::ERR_get_error()) != 0) {
        char buf[256];
        ::ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

} // namespace

// Errors without a case of their own keep their errno above 10000, so EINVAL (22 on Linux) becomes
// 10022. EPIPE shares 10054 with ECONNRESET, because both mean that the peer is gone.
int MapSocketErrno(int err) {
    switch (err) {
    case EINTR:
        return 10004;
    case ENETUNREACH:
    case ENETDOWN:
        return 10051;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
    case EPIPE:
        return 10054;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return 10065;
    default:
        return 10000 + err;
    }
}

int ServicePort(const std::string& service) {
    servent entry{};
    servent* found = nullptr;
    char buf[1024];
    // The re-entrant look-up keeps its strings in buf. An unknown name may return 0 with found
    // still null, so both are tested, and a failed look-up also ends as 0.
    if (::getservbyname_r(service.c_str(), "tcp", &entry, buf, sizeof buf, &found) != 0 || !found) return 0;
    // s_port holds the port in network byte order. Without ntohs, port 110 would read as 28160 on
    // a little-endian machine.
    return ntohs(static_cast<uint16_t>(found->s_port));
}

TNetConnection::TNetConnection() {
    // The descriptor has to be non-blocking: ResetCancel reads it until nothing is left, and a
    // blocking read would hang there.
    eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (eventFd_ < 0)
        throw ESocketError(MapSocketErrno(errno), "Cannot create an event: " + ErrnoText(errno));
}

TNetConnection::~TNetConnection() {
    Close();
    ::close(eventFd_);
}

void TNetConnection::CheckCancelled() const {
    if (cancelled_.load()) throw ESocketError(kSocketCancelled, "Cancelled");
}

// The flag is set before the eventfd is written, so a wait woken by it finds the flag already
// true. Holding fdMutex_ keeps Close from closing the descriptor between the load and the
// shutdown.
void TNetConnection::Cancel() {
    const std::lock_guard<std::mutex> lock(fdMutex_);
    cancelled_.store(true);
    const uint64_t one = 1;
    // The count stays in the eventfd until ResetCancel reads it, so later polls wake at once too.
    // Repeated cancels just add to the count.
    [[maybe_unused]] ssize_t n = ::write(eventFd_, &one, sizeof one);
    const int fd = fd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// One read returns the whole count and sets it to zero, and the next fails with EAGAIN and ends
// the loop. Clearing the flag alone would leave the eventfd readable, and each later poll would
// return at once.
void TNetConnection::ResetCancel() {
    const std::lock_guard<std::mutex> lock(fdMutex_);
    uint64_t value;
    while (::read(eventFd_, &value, sizeof value) > 0) {
    }
    cancelled_.store(false);
}

// Waits until the socket is ready or has an error, and throws on cancel or once the deadline has
// passed. It moves no data, so callers repeat their own call afterwards.
void TNetConnection::Wait(TWaitFor what, Clock::time_point deadline) {
    for (;;) {
        CheckCancelled();
        // The remainder is worked out afresh in each round, so interrupted polls do not lengthen
        // the wait. It is cut to whole milliseconds: with 0.9 ms left the count is 0 and the wait
        // has timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) throw ESocketError(kSocketTimedOut, "Timed out");
        pollfd fds[2] = {{fd_.load(), static_cast<short>(what == TWaitFor::Read ? POLLIN : POLLOUT), 0},
                         {eventFd_, POLLIN, 0}};
        // The cap keeps the value within int. A longer wait simply takes another round, since a
        // poll that returns 0 goes back to the deadline check.
        const int n = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ESocketError(MapSocketErrno(errno), "Wait failed: " + ErrnoText(errno));
        }
        // Cancel also shuts the socket down, which makes it look ready. Checking the flag first
        // reports 10004 instead of a closed connection.
        CheckCancelled();
        if (n > 0 && fds[0].revents != 0) return; // ready, or an error the next call reports
    }
}

// Drops any earlier connection, resolves the host, connects within ConnectTimeout and then runs
// the handshake if tls is set. A cancel made earlier still counts: it fails here until ResetCancel
// is called.
void TNetConnection::Connect(const std::string& host, int port, bool tls) {
    Close();
    CheckCancelled();
    TSystemNameResolver system;
    INameResolver& resolver = Resolver ? *Resolver : system;
    const TNameLookupResult found = resolver.LookupHost(host);
    if (!found.Found) {
        // A resolver that gives no code of its own is reported as 11004.
        const int code = found.ErrorCode != 0 ? found.ErrorCode : 11004;
        throw ESocketError(code, "Host not found: " + host);
    }
    CheckCancelled();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, found.Address.c_str(), &addr.sin_addr) != 1)
        throw ESocketError(11003, "Bad address for " + host);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw ESocketError(MapSocketErrno(errno), "Cannot create a socket: " + ErrnoText(errno));
    {
        const std::lock_guard<std::mutex> lock(fdMutex_);
        fd_.store(fd);
        // A Cancel that came before the store saw -1 and had no socket to shut down, so that is
        // made up for here. Both sides hold fdMutex_, so one of them sees the other's change.
        if (cancelled_.load()) ::shutdown(fd, SHUT_RDWR);
    }
    host_ = host;
    // A connection that failed half-way is closed, however it failed.
    const TScopeFail closeOnFailure([this] { Close(); });
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // On a non-blocking socket, EINPROGRESS is the normal start of a connect. The socket turns
    // writable when the attempt ends, whether it worked or not, and SO_ERROR then tells which.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS)
            throw ESocketError(MapSocketErrno(errno), "Cannot connect to " + host + ": " + ErrnoText(errno));
        Wait(TWaitFor::Write, Clock::now() + ConnectTimeout);
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0)
            throw ESocketError(MapSocketErrno(err), "Cannot connect to " + host + ": " + ErrnoText(err));
    }
    if (tls) Handshake(host);
}

void TNetConnection::StartTls() {
    // A second handshake on the same connection is refused, because it would overwrite handles
    // that are still in use.
    if (!Connected() || ssl_) throw ENetError("No plain connection to protect");
    // Bytes that came before the handshake were not protected: they must not be read as if.
    if (!buffer_.empty()) throw ENetError("The server sent data before the TLS handshake");
    // The certificate is checked against the name given to Connect, not against the address it
    // resolved to.
    Handshake(host_);
}

// Needs a connected socket in fd_. The handles go into the members as soon as they exist, so after
// a throw it is Close that frees them.
void TNetConnection::Handshake(const std::string& host) {
    ctx_ = ::SSL_CTX_new(::TLS_client_method());
    if (!ctx_) throw ENetError("TLS set-up failed: " + OpenSslErrors());
    ::SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    ::SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    const int loaded = Tls.CaFile.empty()
                           ? ::SSL_CTX_set_default_verify_paths(ctx_)
                           : ::SSL_CTX_load_verify_locations(ctx_, Tls.CaFile.c_str(), nullptr);
    if (loaded != 1) throw ENetError("Cannot load the trusted certificates: " + OpenSslErrors());
    ssl_ = ::SSL_new(ctx_);
    if (!ssl_) throw ENetError("TLS set-up failed: " + OpenSslErrors());
    ::SSL_set_fd(ssl_, fd_.load());
    // An address is matched against the IP entries of the certificate and a name against its DNS
    // names. The server name extension is sent for names alone, as TLS does not allow addresses in
    // it.
    if (IsIpLiteral(host)) {
        X509_VERIFY_PARAM* param = ::SSL_get0_param(ssl_);
        ::X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        ::SSL_set_tlsext_host_name(ssl_, host.c_str());
        ::SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (::SSL_set1_host(ssl_, host.c_str()) != 1) throw ENetError("Cannot check the host name " + host);
    }
    // One deadline covers the whole handshake, however many round trips it takes. It uses
    // ReadTimeout, as ConnectTimeout covers just the TCP connect.
    const auto deadline = Clock::now() + ReadTimeout;
    for (;;) {
        int rc;
        {
            const TSigPipeGuard guard;
            rc = ::SSL_connect(ssl_);
        }
        if (rc == 1) return;
        const int err = ::SSL_get_error(ssl_, rc);
        if (err == SSL_ERROR_WANT_READ)
            Wait(TWaitFor::Read, deadline);
        else if (err == SSL_ERROR_WANT_WRITE)
            Wait(TWaitFor::Write, deadline);
        else {
            // Tells a refused certificate apart from other handshake failures, so that the message
            // can name the reason.
            const long verify = ::SSL_get_verify_result(ssl_);
            CheckCancelled();
            if (verify != X509_V_OK)
                throw ENetError(std::string("The server's certificate was refused: ") +
                                ::X509_verify_cert_error_string(verify));
            FailSsl("TLS handshake failed", err);
        }
    }
}

// A cancel comes first, because the shutdown it causes would otherwise look like a failure of the
// peer. ZERO_RETURN means that the peer ended TLS in an orderly way.
void TNetConnection::FailSsl(const std::string& what, int sslError) {
    const int saved = errno;
    CheckCancelled();
    if (sslError == SSL_ERROR_ZERO_RETURN)
        throw ESocketError(kSocketClosed, "Connection closed by the server");
    if (sslError == SSL_ERROR_SYSCALL) {
        if (saved != 0) throw ESocketError(MapSocketErrno(saved), what + ": " + ErrnoText(saved));
        throw ESocketError(kSocketClosed, "Connection closed by the server");
    }
    throw ENetError(what + ": " + OpenSslErrors());
}

// SSL_free leaves the socket open, since SSL_set_fd does not hand over ownership, so the
// descriptor is closed separately. The cancel flag is not touched. Unread bytes are dropped, so
// none reach the next connection.
void TNetConnection::Close() {
    if (ssl_) {
        ::SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (ctx_) {
        ::SSL_CTX_free(ctx_);
        ctx_ = nullptr;
    }
    buffer_.clear();
    const std::lock_guard<std::mutex> lock(fdMutex_);
    // Taking the descriptor out and closing it under the lock means that Cancel sees either an
    // open socket or -1.
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

void TNetConnection::Write(std::string_view bytes) {
    if (!Connected()) throw ESocketError(kSocketClosed, "Not connected");
    // A lambda, so that each wait gets a fresh deadline: a large write over a slow link may go on
    // as long as it makes progress within each ReadTimeout.
    const auto deadline = [this] { return Clock::now() + ReadTimeout; };
    while (!bytes.empty()) {
        CheckCancelled();
        if (ssl_) {
            std::size_t written = 0;
            int rc;
            errno = 0;
            {
                const TSigPipeGuard guard;
                rc = ::SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
            }
            if (rc == 1) {
                bytes.remove_prefix(written);
                continue;
            }
            const int err = ::SSL_get_error(ssl_, rc);
            // Either direction can be wanted, as TLS may have to read before it can write. The
            // retry passes the same bytes and length, which OpenSSL requires after an unfinished
            // write.
            if (err == SSL_ERROR_WANT_READ)
                Wait(TWaitFor::Read, deadline());
            else if (err == SSL_ERROR_WANT_WRITE)
                Wait(TWaitFor::Write, deadline());
            else
                FailSsl("Write failed", err);
        } else {
            const ssize_t n = ::send(fd_.load(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n >= 0) {
                // send may take just part of the data; the rest goes out in the next round.
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                Wait(TWaitFor::Write, deadline());
                continue;
            }
            const int err = errno;
            CheckCancelled();
            throw ESocketError(MapSocketErrno(err), "Write failed: " + ErrnoText(err));
        }
    }
}

// Returns at least one byte or throws, and does not look at buffer_. It tries to read before it
// waits, because OpenSSL may hold decrypted bytes that poll cannot see on the socket.
std::size_t TNetConnection::ReadSome(char* buffer, std::size_t size, Clock::time_point deadline) {
    for (;;) {
        CheckCancelled();
        if (ssl_) {
            std::size_t got = 0;
            errno = 0;
            int rc;
            {
                const TSigPipeGuard guard; // a read may have to answer the peer
                rc = ::SSL_read_ex(ssl_, buffer, size, &got);
            }
            if (rc == 1) return got;
            const int err = ::SSL_get_error(ssl_, rc);
            if (err == SSL_ERROR_WANT_READ)
                Wait(TWaitFor::Read, deadline);
            else if (err == SSL_ERROR_WANT_WRITE)
                Wait(TWaitFor::Write, deadline);
            else
                FailSsl("Read failed", err);
        } else {
            const ssize_t n = ::recv(fd_.load(), buffer, size, 0);
            if (n > 0) return static_cast<std::size_t>(n);
            // Zero bytes mean the end of the stream, which is also what the shutdown in Cancel
            // produces, so the flag is checked first.
            if (n == 0) {
                CheckCancelled();
                throw ESocketError(kSocketClosed, "Connection closed by the server");
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                Wait(TWaitFor::Read, deadline);
                continue;
            }
            const int err = errno;
            CheckCancelled();
            throw ESocketError(MapSocketErrno(err), "Read failed: " + ErrnoText(err));
        }
    }
}

std::string TNetConnection::ReadLine(std::chrono::milliseconds timeout) {
    if (!Connected()) throw ESocketError(kSocketClosed, "Not connected");
    // One deadline for the whole line: a server sending a byte at a time cannot stretch it.
    const auto deadline = Clock::now() + timeout;
    std::size_t scanned = 0; // no line end before this position
    for (;;) {
        const std::size_t lf = buffer_.find('\n', scanned);
        if (lf != std::string::npos) {
            std::size_t end = lf;
            if (end > 0 && buffer_[end - 1] == '\r') --end;
            // Measured without the line end: with a limit of 4096, a line of 4096 characters plus
            // CR LF has lf at 4097 and end at 4096, and passes.
            if (end > MaxLineLength) throw ENetError("The server sent a line that is too long");
            std::string line = buffer_.substr(0, end);
            // Bytes after the LF stay in buffer_ for the next ReadLine or Read.
            buffer_.erase(0, lf + 1);
            return line;
        }
        // The one extra byte allows for a CR whose LF has not come yet. Without this test a server
        // that sends no LF could fill memory.
        if (buffer_.size() > MaxLineLength + 1) throw ENetError("The server sent a line that is too long");
        // The next search starts at the new bytes, so a line that arrives in small pieces is not
        // scanned from its start each time.
        scanned = buffer_.size();
        char chunk[4096];
        const std::size_t got = ReadSome(chunk, sizeof chunk, deadline);
        buffer_.append(chunk, got);
    }
}

std::string TNetConnection::LocalAddress() const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int fd = fd_.load();
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    // Zero-filled, so an address family other than the two below gives an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
    } else if (addr.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text, sizeof text);
    }
    return text;
}

std::size_t TNetConnection::Read(char* buffer, std::size_t size) {
    if (!Connected()) throw ESocketError(kSocketClosed, "Not connected");
    // Has to return before ReadSome: a recv of zero bytes returns 0, which is taken there for a
    // closed connection.
    if (size == 0) return 0;
    // Bytes left by ReadLine or given back by Unread are older than those on the socket, so they
    // go out first, without waiting for more.
    if (!buffer_.empty()) {
        const std::size_t n = std::min(size, buffer_.size());
        std::memcpy(buffer, buffer_.data(), n);
        buffer_.erase(0, n);
        return n;
    }
    return ReadSome(buffer, size, Clock::now() + ReadTimeout);
}

} // namespace vorn
