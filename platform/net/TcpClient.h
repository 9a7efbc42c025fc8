#pragma once
// A blocking TCP client with a time-out on every wait: the socket the engine's remote client
// talks through. Sends never raise SIGPIPE (MSG_NOSIGNAL); a peer that stops answering ends a
// wait after the time-out instead of holding the thread for ever.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn {

class TTcpClient {
public:
    TTcpClient() = default;
    ~TTcpClient();
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    // Connects to host (a name or a numeric address) at port, or at the named service when service
    // is not empty; the connect itself waits at most timeoutMs. False when no address answers
    // (LastError holds errno).
    bool Open(const std::string& host, int32_t port, const std::string& service, int timeoutMs);
    void Close();
    bool Connected() const { return m_fd >= 0; }

    // Waits up to timeoutMs for the socket to take bytes and sends what one call takes: the byte
    // count, 0 when the wait timed out, -1 on an error.
    long Write(const void* data, size_t size, int timeoutMs);
    // Waits up to timeoutMs for bytes: true when some (or the peer's close) can be read.
    bool WaitForData(int timeoutMs);
    // One read of at most size bytes: the count, 0 when the peer closed, -1 on an error.
    long Read(void* data, size_t size);

    int LastError() const { return m_lastError; }

private:
    int m_fd = -1;
    int m_lastError = 0;
};

} // namespace vorn
