#pragma once
// The fixture of the remote client's tests: an engine session wired to a remote client that talks
// to the loopback test server, and readers of the requests the server logged.

#include "dbengine/remote/RemoteSession.h"
#include "dbengine/table/EngineSession.h"

#include "tests/support/HexBytes.h"
#include "tests/support/RemoteTestServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vorn::test {

class RemoteTest : public ::testing::Test {
protected:
    // Starts a server with the script and attaches a new remote client to target (the fixture's
    // session when none is given).
    void Start(const std::string& script, bool compressed = false, TDataSession* target = nullptr) {
        server.reset();
        server = std::make_unique<TRemoteTestServer>(script);
        current = target ? target : &session;
        current->AttachRemoteLink(nullptr);
        current->RemoteAddress = "127.0.0.1";
        current->RemotePort = server->Port();
        current->ReplyTimeout = 20;
        current->SetUncompressed(!compressed);
        current->SetRemote(true);
        auto link = std::make_unique<TRemoteSession>(*current);
        remote = link.get();
        current->AttachRemoteLink(std::move(link));
    }
    void ConnectAndLogin(const std::string& user = "alice", const std::string& password = "secret") {
        current->RemoteUser = user;
        remote->SetPassword(password);
        remote->Connect();
        remote->Login();
    }

    // The items of a logged request's (inflated) payload.
    static std::vector<std::vector<uint8_t>> Items(const TLoggedRequest& request) {
        const std::vector<uint8_t> payload = Hex(request.PayloadHex);
        std::vector<std::vector<uint8_t>> out;
        size_t pos = 0;
        while (pos + 4 <= payload.size()) {
            int32_t length;
            std::memcpy(&length, &payload[pos], 4);
            EXPECT_GE(length, 0);
            EXPECT_LE(pos + 4 + size_t(length), payload.size());
            out.emplace_back(payload.begin() + pos + 4, payload.begin() + pos + 4 + length);
            pos += 4 + size_t(length);
        }
        EXPECT_EQ(pos, payload.size());
        return out;
    }
    static std::vector<size_t> Widths(const TLoggedRequest& request) {
        std::vector<size_t> out;
        for (auto& item : Items(request))
            out.push_back(item.size());
        return out;
    }
    static std::string Text(const std::vector<uint8_t>& item) {
        return std::string(item.begin(), item.end());
    }

    // A loopback port nobody listens on.
    static int FreePort() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }

    TDataSession session;
    TDataSession* current = &session;
    std::unique_ptr<TRemoteTestServer> server;
    TRemoteSession* remote = nullptr;
};

} // namespace vorn::test
