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
#include <string>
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

    TDataSession session;
    TDataSession* current = &session;
    std::unique_ptr<TRemoteTestServer> server;
    TRemoteSession* remote = nullptr;
};

} // namespace vorn::test
