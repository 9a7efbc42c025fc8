// libFuzzer target of the POP3 client reading a hostile server: the input is everything the
// server says (greeting, CAPA, login, STAT, UIDL, RETR, DELE, QUIT replies in one stream), sent
// over a loopback connection. The client may raise its own errors (a refused or malformed reply,
// a closed connection); nothing else escapes, nothing crashes, every UIDL and RETR line it hands
// on is within its line limit.

#include "platform/net/NetConnection.h"
#include "platform/net/Pop3Client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// One listening socket for the whole run; each input is one accepted connection.
int Listener(int& port) {
    static int fd = -1;
    static int boundPort = 0;
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) std::abort();
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        boundPort = ntohs(a.sin_port);
    }
    port = boundPort;
    return fd;
}

// Sends the input, then reads (and drops) what the client says until it closes.
void Serve(int listener, std::string bytes) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char drop[4096];
    while (::recv(fd, drop, sizeof drop, 0) > 0) {
    }
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    int port = 0;
    const int listener = Listener(port);
    std::thread server(Serve, listener, std::string(reinterpret_cast<const char*>(data), size));
    {
        vorn::TPop3Client client;
        client.Host = "127.0.0.1";
        client.Port = port;
        client.UseTls = false; // the input is the server's plain text; TLS would only wrap it
        client.Username = "u";
        client.Password = "p";
        client.MaxListLines = 1000;
        client.Connection().ConnectTimeout = std::chrono::seconds(5);
        client.Connection().ReadTimeout = std::chrono::seconds(5);
        const std::size_t limit = client.Connection().MaxLineLength;
        try {
            client.Connect();
            client.Stat();
            for (const std::string& line : client.Uidl())
                if (line.size() > limit) std::abort();
            client.Retrieve(1, [&](std::string_view line) {
                if (line.size() > limit) std::abort();
            });
            client.Delete(1);
            client.Quit();
        } catch (const vorn::ENetError&) {
            // refused, malformed or closed: the client's own errors
        }
        client.Disconnect();
    }
    server.join();
    return 0;
}
