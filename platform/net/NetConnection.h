#pragma once
// A line-oriented TCP connection with optional TLS (from the start or upgraded later), shared
// by the mail protocol clients. Every wait is bounded by a time-out and can be ended from
// another thread by Cancel; the certificate and the host name are checked whenever TLS is on.
//
// Error numbers use the socket library numbering that the mail trail records (see NameLookup.h
// for the look-up codes): 10004 cancelled, 10051 network unreachable, 10053 connection
// aborted, 10054 connection reset or closed by the peer, 10060 timed out, 10061 connection
// refused, 10065 host unreachable; another errno gives 10000 + errno.

#include "platform/Exceptions.h"
#include "platform/net/NameLookup.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// OpenSSL's handles, declared here so that users of the connection need not include OpenSSL.
struct ssl_ctx_st;
struct ssl_st;

namespace vorn {

// A failure of a network client that is not a socket error: a protocol or TLS failure, a
// refused certificate, a reply that breaks the protocol's limits.
class ENetError : public Exception {
public:
    using Exception::Exception;
};

// A socket-level failure (connect, read, write, time-out, cancel, closed connection).
class ESocketError : public ENetError {
public:
    ESocketError(int code, const std::string& message) : ENetError(message), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

inline constexpr int kSocketCancelled = 10004;
inline constexpr int kSocketTimedOut = 10060;
inline constexpr int kSocketClosed = 10054;

// The socket-library number of an errno value (table above).
int MapSocketErrno(int err);

// The TCP port of a named service (the system's services list), or 0 when the name is unknown.
int ServicePort(const std::string& service);

struct TTlsSettings {
    // PEM file of the trusted certificates; empty: the system's trusted store.
    std::string CaFile;
};

class TNetConnection {
public:
    TNetConnection();
    ~TNetConnection();
    TNetConnection(const TNetConnection&) = delete;
    TNetConnection& operator=(const TNetConnection&) = delete;

    // Connecting, the TLS handshake, reading one line and each write wait at most this long.
    std::chrono::milliseconds ConnectTimeout{30000};
    std::chrono::milliseconds ReadTimeout{60000};
    // Longest line ReadLine accepts (without its line end).
    std::size_t MaxLineLength = 4096;
    TTlsSettings Tls;
    // The resolver for host names; none: the system's.
    INameResolver* Resolver = nullptr;

    // Resolves host and connects; raises ESocketError (look-up codes included). With tls
    // the TLS handshake follows at once (implicit TLS).
    void Connect(const std::string& host, int port, bool tls);
    // Upgrades the open plain connection to TLS (after STARTTLS). Raises ENetError when the
    // handshake or the certificate check fails.
    void StartTls();
    bool Connected() const { return fd_ >= 0; }
    bool TlsActive() const { return ssl_ != nullptr; }
    // The numeric address of this end of the open connection ("127.0.0.1", "::1"); "" when
    // closed or unknown.
    std::string LocalAddress() const;
    // Closes the connection (no goodbye; the protocol says that first). Safe when closed.
    void Close();

    // Writes all bytes; raises ESocketError.
    void Write(std::string_view bytes);
    // Reads one line ended by LF (a CR before it is dropped). Raises ESocketError when the
    // peer closes the connection first, ENetError when the line is longer than
    // MaxLineLength.
    std::string ReadLine() { return ReadLine(ReadTimeout); }
    // The same with a time-out of its own for this one line.
    std::string ReadLine(std::chrono::milliseconds timeout);
    // Reads what has arrived, at most size bytes and at least one, waiting up to ReadTimeout:
    // for protocols framed by lengths rather than lines. Raises ESocketError as ReadLine.
    std::size_t Read(char* buffer, std::size_t size);
    // Gives back bytes that Read handed out beyond what the caller needed: the next ReadLine or
    // Read hands them out first.
    void Unread(std::string_view bytes) { buffer_.insert(0, bytes); }

    // May be called from any thread: makes the running wait and every later one (until
    // ResetCancel) fail with ESocketError 10004, and shuts the socket down.
    void Cancel();
    void ResetCancel();
    bool Cancelled() const { return cancelled_.load(); }

private:
    enum class TWaitFor { Read, Write };
    void Wait(TWaitFor what, std::chrono::steady_clock::time_point deadline);
    void CheckCancelled() const;
    void Handshake(const std::string& host);
    std::size_t ReadSome(char* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline);
    [[noreturn]] void FailSsl(const std::string& what, int sslError);

    // Changed only by the owning thread, under fdMutex_, so that Cancel (another thread)
    // never shuts down a descriptor that was closed and handed out again.
    std::atomic<int> fd_{-1};
    int eventFd_ = -1;
    std::mutex fdMutex_;
    std::atomic<bool> cancelled_{false};
    std::string host_;
    ::ssl_ctx_st* ctx_ = nullptr;
    ::ssl_st* ssl_ = nullptr;
    std::string buffer_; // read but not yet handed out
};

} // namespace vorn
