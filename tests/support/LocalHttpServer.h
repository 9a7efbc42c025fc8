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

namespace vorn::test {

class TLocalHttpServer {
public:
    explicit TLocalHttpServer(const std::string& folder) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) ::dup2(devnull, 2);
            ::execl(VORN_PYTHON, VORN_PYTHON, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                    folder.c_str(), "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        std::size_t p = line.find(" port ");
        if (p == std::string::npos) {
            Stop();
            throw std::runtime_error("http.server did not start: " + line);
        }
        port_ = std::stoi(line.substr(p + 6));
    }
    ~TLocalHttpServer() { Stop(); }
    TLocalHttpServer(const TLocalHttpServer&) = delete;
    TLocalHttpServer& operator=(const TLocalHttpServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace vorn::test
