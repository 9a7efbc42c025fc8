#pragma once
// A loopback SMTP server (tests/support/smtp_server.py over aiosmtpd, 127.0.0.1, a free port)
// started by a test and stopped when the object goes, and a test CA with server certificates
// made by openssl at test time.

#include "tests/support/PythonOracle.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/ServerProcess.h"

#include <memory>

namespace vorn::test {

// One received message: "from", "rcpt", "auth", "header:<name>" (lower case), "text/plain",
// "text/html", "defects", "maxline" (see smtp_server.py), values unescaped.
using TReceivedMail = std::multimap<std::string, std::string>;

inline std::string MailValue(const TReceivedMail& mail, const std::string& key) {
    auto it = mail.find(key);
    return it == mail.end() ? std::string() : it->second;
}
inline std::vector<std::string> MailValues(const TReceivedMail& mail, const std::string& key) {
    std::vector<std::string> out;
    for (auto [b, e] = mail.equal_range(key); b != e; ++b)
        out.push_back(b->second);
    return out;
}

class TLocalSmtpServer {
public:
    // folder: where the messages and wire.log go (must exist); args: smtp_server.py options.
    TLocalSmtpServer(const std::string& folder, const std::vector<std::string>& args) : folder_(folder) {
        std::vector<std::string> argv = {VORN_PYTHON, "-u",
                                         std::string(VORN_SOURCE_DIR) + "/tests/support/smtp_server.py",
                                         "--out", folder};
        argv.insert(argv.end(), args.begin(), args.end());
        process_ = std::make_unique<TServerProcess>(std::move(argv));
        const std::string& line = process_->FirstLine();
        if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("smtp_server.py did not start: " + line);
        port_ = std::stoi(line.substr(5));
    }
    TLocalSmtpServer(const TLocalSmtpServer&) = delete;
    TLocalSmtpServer& operator=(const TLocalSmtpServer&) = delete;

    int Port() const { return port_; }

    // The messages received so far, in order.
    std::vector<TReceivedMail> Received() const {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            if (entry.path().extension() == ".info") files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        std::vector<TReceivedMail> mails;
        for (const std::string& f : files) {
            std::ifstream in(f);
            TReceivedMail mail;
            std::string line;
            while (std::getline(in, line)) {
                std::size_t tab = line.find('\t');
                if (tab == std::string::npos) continue;
                mail.emplace(line.substr(0, tab), Unescape(line.substr(tab + 1)));
            }
            mails.push_back(std::move(mail));
        }
        return mails;
    }

    // Waits until the server has made the file of that name in its folder ("held", "stalled");
    // false when it did not come within the time-out.
    bool WaitForFile(const std::string& name, std::chrono::seconds timeout = std::chrono::seconds(30)) const {
        const auto until = std::chrono::steady_clock::now() + timeout;
        const std::filesystem::path path = std::filesystem::path(folder_) / name;
        while (!std::filesystem::exists(path)) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Everything the server's SMTP layer received (in the clear, after TLS).
    std::string Wire() const {
        std::ifstream in(folder_ + "/wire.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    static std::string Unescape(const std::string& s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\\' && i + 1 < s.size()) {
                char n = s[++i];
                out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n;
            } else {
                out += s[i];
            }
        }
        return out;
    }
    std::string folder_;
    std::unique_ptr<TServerProcess> process_;
    int port_ = 0;
};

// A test CA and a server certificate for DNS name "localhost" signed by it, made with
// openssl in folder: ca.pem, server.pem, server.key; and a second, self-made CA
// (other-ca.pem) that signed nothing the server shows.
inline void MakeTestCertificates(const std::string& folder) {
    const std::string f = ShellQuote(folder);
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string cmd =
        "set -e; cd " + f + "; exec 2>openssl.log; " + "openssl req -x509" + ec +
        " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Vorn Test CA' -addext "
        "basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=keyCertSign; "
        "openssl req -x509" +
        ec +
        " -keyout other-ca.key -out other-ca.pem -days 2 -subj '/CN=Other CA' -addext "
        "basicConstraints=critical,CA:TRUE; "
        "openssl req -new" +
        ec +
        " -keyout server.key -out server.csr -subj '/CN=localhost'; "
        "printf 'subjectAltName=DNS:localhost\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' "
        "> ext.cnf; "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("openssl could not make the test certificates");
}

} // namespace vorn::test
