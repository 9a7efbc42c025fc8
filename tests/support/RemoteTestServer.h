#pragma once
// The loopback database server of the remote client's tests (tests/support/remote_server.py),
// started with a JSON script and stopped when the object goes. Requests() gives what the server
// received, in order.

#include "tests/support/ScratchFolder.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/ServerProcess.h"

#include <memory>

namespace vorn::test {

struct TLoggedRequest {
    int Connection = 0;
    int Code = 0;
    std::string PayloadHex; // inflated payload, "" when empty
    std::string FrameHex;   // the frame as it travelled
};

class TRemoteTestServer {
public:
    explicit TRemoteTestServer(const std::string& scriptJson) {
        const std::string scriptFile = folder_.File("script.json");
        logFile_ = folder_.File("requests.log");
        std::ofstream(scriptFile) << scriptJson;
        const std::string server = std::string(VORN_SOURCE_DIR) + "/tests/support/remote_server.py";
        process_ = std::make_unique<TServerProcess>(
            std::vector<std::string>{VORN_PYTHON, "-u", server, scriptFile, logFile_}, false);
        const std::string& line = process_->FirstLine();
        if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("remote_server.py did not start: " + line);
        port_ = std::stoi(line.substr(5));
    }
    TRemoteTestServer(const TRemoteTestServer&) = delete;
    TRemoteTestServer& operator=(const TRemoteTestServer&) = delete;

    int Port() const { return port_; }

    std::vector<TLoggedRequest> Requests() const {
        std::vector<TLoggedRequest> out;
        std::ifstream in(logFile_);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            TLoggedRequest r;
            fields >> r.Connection >> r.Code >> r.PayloadHex >> r.FrameHex;
            if (r.PayloadHex == "-") r.PayloadHex.clear();
            out.push_back(r);
        }
        return out;
    }
    // The requests of one code, in order.
    std::vector<TLoggedRequest> RequestsOf(int code) const {
        std::vector<TLoggedRequest> out;
        for (auto& r : Requests())
            if (r.Code == code) out.push_back(r);
        return out;
    }

    // For requests that get no reply (logout): waits until count of that code were logged, at most
    // about ten seconds, and gives what was logged.
    std::vector<TLoggedRequest> WaitForRequests(int code, size_t count) const {
        std::vector<TLoggedRequest> got = RequestsOf(code);
        for (int i = 0; i < 1000 && got.size() < count; ++i) {
            ::usleep(10000);
            got = RequestsOf(code);
        }
        return got;
    }

private:
    TScratchFolder folder_;
    std::string logFile_;
    std::unique_ptr<TServerProcess> process_;
    int port_ = 0;
};

} // namespace vorn::test
