#pragma once
// A loopback HTTP server over a folder (python3 -m http.server on 127.0.0.1, a free port),
// started by a test and stopped when the object goes. A folder "x" asked for as "/x"
// answers with a redirect to "/x/", a missing file with 404.

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/ServerProcess.h"

#include <memory>

namespace vorn::test {

class TLocalHttpServer {
public:
    explicit TLocalHttpServer(const std::string& folder) {
        process_ = std::make_unique<TServerProcess>(std::vector<std::string>{
            VORN_PYTHON, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder, "0"});
        // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
        const std::string& line = process_->FirstLine();
        std::size_t p = line.find(" port ");
        if (p == std::string::npos) throw std::runtime_error("http.server did not start: " + line);
        port_ = std::stoi(line.substr(p + 6));
    }
    TLocalHttpServer(const TLocalHttpServer&) = delete;
    TLocalHttpServer& operator=(const TLocalHttpServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    std::unique_ptr<TServerProcess> process_;
    int port_ = 0;
};

} // namespace vorn::test
