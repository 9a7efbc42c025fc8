// Blocking TCP client over POSIX sockets with poll() time-outs.

#include "platform/net/TcpClient.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn {

namespace {
// Connects one address without blocking past timeoutMs; the socket is left blocking.
int ConnectOne(const addrinfo& a, int timeoutMs, int& error) {
    int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    int rc = ::connect(fd, a.ai_addr, a.ai_addrlen);
    // A connect under way reports EINPROGRESS. The socket turns writable when the attempt is over,
    // whether it succeeded or not, so SO_ERROR has to tell which.
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = ::poll(&p, 1, timeoutMs);
        if (rc == 1) {
            int soError = 0;
            socklen_t len = sizeof soError;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            rc = soError == 0 ? 0 : -1;
            // The failure exit below reads errno, so the socket's own error is put there; a poll
            // time-out sets none, hence ETIMEDOUT.
            errno = soError;
        } else {
            if (rc == 0) errno = ETIMEDOUT;
            rc = -1;
        }
    }
    if (rc != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}
} // namespace

TTcpClient::~TTcpClient() {
    Close();
}

bool TTcpClient::Open(const std::string& host, int32_t port, const std::string& service, int timeoutMs) {
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string portText = service.empty() ? std::to_string(port) : service;
    int rc = ::getaddrinfo(host.c_str(), portText.c_str(), &hints, &list);
    if (rc != 0 || !list) {
        // Resolver codes are not errno values; only EAI_SYSTEM leaves the cause in errno.
        m_lastError = rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
        return false;
    }
    // The addresses are tried in the resolver's order until one connects, each with its own
    // timeoutMs: two silent ones at 5000 take about ten seconds. An earlier failure stays in
    // m_lastError even when a later address connects.
    for (addrinfo* a = list; a && m_fd < 0; a = a->ai_next)
        m_fd = ConnectOne(*a, timeoutMs, m_lastError);
    ::freeaddrinfo(list);
    return m_fd >= 0;
}

void TTcpClient::Close() {
    if (m_fd >= 0) ::close(m_fd);
    // The reset lets Close run again, as Open and the destructor do, without closing a descriptor
    // number that has since been reused.
    m_fd = -1;
}

long TTcpClient::Write(const void* data, size_t size, int timeoutMs) {
    if (m_fd < 0) return -1;
    pollfd p{m_fd, POLLOUT, 0};
    int rc;
    do
        rc = ::poll(&p, 1, timeoutMs);
    while (rc < 0 && errno == EINTR);
    if (rc == 0) return 0;
    if (rc < 0) {
        m_lastError = errno;
        return -1;
    }
    ssize_t n;
    do
        n = ::send(m_fd, data, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) m_lastError = errno;
    return n;
}

bool TTcpClient::WaitForData(int timeoutMs) {
    if (m_fd < 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    int rc;
    do
        rc = ::poll(&p, 1, timeoutMs);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) m_lastError = errno;
    // A hang-up or socket error also counts as ready; the following Read tells which it is.
    return rc > 0;
}

// The socket is blocking, so recv waits without limit when nothing has arrived; WaitForData comes
// first where a limit is needed.
long TTcpClient::Read(void* data, size_t size) {
    if (m_fd < 0) return -1;
    ssize_t n;
    do
        n = ::recv(m_fd, data, size, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) m_lastError = errno;
    return n;
}

} // namespace vorn
