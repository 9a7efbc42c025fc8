#pragma once
// A loopback POP3 server: dovecot run as the current user on 127.0.0.1 from a config, a
// passwd-file and a maildir written into a scratch folder, stopped when the object goes; and
// Python's poplib as the peer client the tests compare with.

#include "tests/support/LocalSmtpServer.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/PythonOracle.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/ServerProcess.h"

namespace vorn::test {

inline constexpr const char* kDovecot = "/usr/sbin/dovecot";

inline bool DovecotInstalled() {
    return ::access(kDovecot, X_OK) == 0;
}

class TLocalPopServer {
public:
    static constexpr const char* kUser = "alice";
    static constexpr const char* kPassword = "pop-s3cret";

    // folder: an empty scratch folder. tls: offer STLS on the plain port and TLS on the POP3S
    // port (certificates of MakeTestCertificates in folder/certs). lowPorts: the plain port below
    // 32768 (an account's port column holds no more). firstPort: the plain port tried first, where
    // the tests show that a port another server took is given up for a free one.
    TLocalPopServer(const std::string& folder, bool tls, bool lowPorts = false, int firstPort = 0)
        : folder_(folder) {
        namespace fs = std::filesystem;
        for (const char* sub : {"run", "state", "certs", "mail"})
            fs::create_directories(folder_ + "/" + sub);
        for (const char* sub : {"cur", "new", "tmp"})
            fs::create_directories(Maildir() + "/" + sub);
        if (tls) MakeTestCertificates(folder_ + "/certs");
        const passwd* pw = ::getpwuid(::getuid());
        const group* gr = ::getgrgid(::getgid());
        if (!pw || !gr) throw std::runtime_error("no user name");
        std::string user = pw->pw_name, grp = gr->gr_name, loginUser = user;
        if (::getuid() == 0) {
            // dovecot runs no login process as root: the package's unprivileged users take
            // those, and they must be able to reach the sockets below the scratch folder.
            loginUser = "dovenull";
            // nor mail as root: the mailbox belongs to the package's internal user.
            const passwd* internal = ::getpwnam("dovecot");
            if (!internal) throw std::runtime_error("no user dovecot");
            mailUid_ = internal->pw_uid;
            mailGid_ = internal->pw_gid;
            for (fs::path p = folder_; p.has_relative_path(); p = p.parent_path())
                if (fs::exists(p))
                    fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
        }
        if (::getuid() == 0)
            for (const auto& e : fs::recursive_directory_iterator(folder_ + "/mail"))
                if (::chown(e.path().c_str(), mailUid_, mailGid_) != 0)
                    throw std::runtime_error("chown failed");
        if (::getuid() == 0 && ::chown((folder_ + "/mail").c_str(), mailUid_, mailGid_) != 0)
            throw std::runtime_error("chown failed");
        std::ofstream(folder_ + "/passwd") << kUser << ":{PLAIN}" << kPassword << ":" << mailUid_ << ":"
                                           << mailGid_ << "::" << folder_ << "/mail\n";
        for (int attempt = 0;; ++attempt) {
            port_ = attempt == 0 && firstPort != 0 ? firstPort
                    : lowPorts                     ? FreeLowLoopbackPort()
                                                   : FreeLoopbackPort();
            tlsPort_ = FreeLoopbackPort();
            WriteConfig(user, grp, loginUser, tls);
            if (Start()) break;
            if (attempt == 5) throw std::runtime_error("dovecot did not start: " + Log());
        }
    }
    ~TLocalPopServer() { Stop(); }
    TLocalPopServer(const TLocalPopServer&) = delete;
    TLocalPopServer& operator=(const TLocalPopServer&) = delete;

    int Port() const { return port_; }
    int TlsPort() const { return tlsPort_; }
    std::string CaFile() const { return folder_ + "/certs/ca.pem"; }
    std::string Cert(const std::string& name) const { return folder_ + "/certs/" + name; }
    std::string Maildir() const { return folder_ + "/mail/Maildir"; }
    std::string Log() const {
        std::ifstream in(folder_ + "/dovecot.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Drops a message (LF or CR LF line ends) into the mailbox; names keep the order.
    void AddMessage(const std::string& text) {
        const std::string name =
            std::to_string(1700000000 + counter_) + ".M" + std::to_string(counter_) + "P1.vorntest";
        ++counter_;
        const std::string path = Maildir() + "/new/" + name;
        std::ofstream(path, std::ios::binary) << text;
        if (::chown(path.c_str(), mailUid_, mailGid_) != 0) throw std::runtime_error("chown failed");
    }

    // Runs tests/oracles/poplib_client.py against the plain port with the given command
    // ("fetch <folder>", "delete <uid>...", "count"); returns its output.
    std::string Poplib(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {"127.0.0.1", std::to_string(port_), kUser, kPassword};
        all.insert(all.end(), args.begin(), args.end());
        TOracleResult r = RunOracle("poplib_client.py", all);
        if (r.ExitCode != 0) throw std::runtime_error("poplib_client.py failed: " + r.Output);
        return r.Output;
    }

private:
    void WriteConfig(const std::string& user, const std::string& grp, const std::string& loginUser,
                     bool tls) {
        const std::string& d = folder_;
        std::ofstream c(d + "/dovecot.conf");
        c << "base_dir = " << d << "/run\n"
          << "state_dir = " << d << "/state\n"
          << "log_path = " << d << "/dovecot.log\n"
          << "protocols = pop3\n"
          << "listen = 127.0.0.1\n"
          << "default_internal_user = " << user << "\ndefault_internal_group = " << grp << "\n"
          << "default_login_user = " << loginUser << "\nfirst_valid_uid = 0\n"
          << "disable_plaintext_auth = no\nauth_mechanisms = plain\n"
          << "mail_location = maildir:" << d << "/mail/Maildir\n"
          << "pop3_uidl_format = %08Xu%08Xv\n"
          << "login_greeting = " << Greeting() << "\n"
          << "passdb {\n  driver = passwd-file\n  args = " << d << "/passwd\n}\n"
          << "userdb {\n  driver = passwd-file\n  args = " << d << "/passwd\n}\n"
          << "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    port = " << port_ << "\n  }\n"
          << "  inet_listener pop3s {\n    port = " << (tls ? tlsPort_ : 0) << "\n    ssl = yes\n  }\n}\n"
          << "service anvil {\n  chroot =\n}\nservice stats {\n  chroot =\n}\n"
          << "service imap-login {\n  chroot =\n}\n";
        if (tls)
            c << "ssl = yes\nssl_cert = <" << d << "/certs/server.pem\nssl_key = <" << d
              << "/certs/server.key\nssl_min_protocol = TLSv1.2\n";
        else
            c << "ssl = no\n";
    }

    bool Start() {
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            std::string conf = folder_ + "/dovecot.conf";
            const char* argv[] = {kDovecot, "-F", "-c", conf.c_str(), nullptr};
            ::execv(kDovecot, const_cast<char**>(argv));
            ::_exit(127);
        }
        // Ready when the plain port greets with this server's own words: a free port chosen above
        // can be taken by another test's server before ours binds it, and that one greets too.
        const std::string expected = "+OK " + Greeting();
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port_));
            bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            if (ok) {
                // Ready only when a login process greets.
                timeval tv{5, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                std::string got;
                char c = 0;
                while (got.size() < 200 && ::recv(fd, &c, 1, 0) == 1 && c != '\r' && c != '\n')
                    got += c;
                ok = got == expected;
                ::send(fd, "QUIT\r\n", 6, MSG_NOSIGNAL);
            }
            ::close(fd);
            if (ok) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Stop();
        return false;
    }
    static int NextInstance() {
        static std::atomic<int> instances{0};
        return ++instances;
    }
    std::string Greeting() const {
        return "vorn test server " + std::to_string(::getpid()) + "." + std::to_string(instance_);
    }
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    std::string folder_;
    pid_t pid_ = -1;
    int port_ = 0;
    int tlsPort_ = 0;
    int counter_ = 0;
    int instance_ = NextInstance();
    uid_t mailUid_ = ::getuid();
    gid_t mailGid_ = ::getgid();
};

// tests/support/pop_hostile.py in one of its modes (see there), stopped when the object goes.
class THostilePopServer {
public:
    explicit THostilePopServer(const std::string& mode)
        : process_(std::vector<std::string>{VORN_PYTHON, "-u",
                                            std::string(VORN_SOURCE_DIR) + "/tests/support/pop_hostile.py",
                                            mode},
                   false) {
        const std::string& line = process_.FirstLine();
        if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("pop_hostile.py did not start: " + line);
        port_ = std::stoi(line.substr(5));
    }
    int Port() const { return port_; }

private:
    TServerProcess process_;
    int port_ = 0;
};

} // namespace vorn::test
