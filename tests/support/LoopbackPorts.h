#pragma once
// Ports on 127.0.0.1 for tests: free ones for a server to take, and closed ones that refuse every
// connection for as long as they are held.

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::test {

// A TCP socket bound to 127.0.0.1:port (0: the kernel's choice), not listening; -1 when taken.
inline int BindLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// The port fd is bound to; closes fd and throws when there is none.
inline int BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("no port");
    }
    return ntohs(a.sin_port);
}

// A bound socket on a port below 32768, for accounts whose port column is a smallint.
inline int BindLowLoopback() {
    static unsigned calls = 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const unsigned n = ++calls;
        const int port =
            20000 + static_cast<int>((static_cast<unsigned>(::getpid()) * 7919u + n * 104729u) % 12700u);
        const int fd = BindLoopback(port);
        if (fd >= 0) return fd;
    }
    throw std::runtime_error("no free port below 32768");
}

// A free port (released at once for a server to take: another process may take it first, so the
// server must make sure that what answers there is itself).
inline int FreeLoopbackPort(bool low = false) {
    const int fd = low ? BindLowLoopback() : BindLoopback(0);
    if (fd < 0) throw std::runtime_error("no free port");
    const int port = BoundPort(fd);
    ::close(fd);
    return port;
}

inline int FreeLowLoopbackPort() {
    return FreeLoopbackPort(true);
}

// A port where nothing listens: bound and not listening, it refuses every connection, and no
// other server can take it, until the object goes.
class TClosedLoopbackPort {
public:
    explicit TClosedLoopbackPort(bool low = false) : fd_(low ? BindLowLoopback() : BindLoopback(0)) {
        if (fd_ < 0) throw std::runtime_error("no free port");
        port_ = BoundPort(fd_);
    }
    ~TClosedLoopbackPort() { ::close(fd_); }
    TClosedLoopbackPort(const TClosedLoopbackPort&) = delete;
    TClosedLoopbackPort& operator=(const TClosedLoopbackPort&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace vorn::test
