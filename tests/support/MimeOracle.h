#pragma once
// Checks written messages with Python's email package (tests/oracles/mime_check.py):
// one oracle run for any number of messages, a report per message.

#include "platform/net/MimeMessage.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/ScratchFolder.h"

#include <openssl/sha.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::test {

// The SHA-256 of the bytes in lower-case hex, as the oracle reports a part's content.
inline std::string Sha256Hex(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    std::string out;
    for (unsigned char b : digest) {
        out += "0123456789abcdef"[b >> 4];
        out += "0123456789abcdef"[b & 15];
    }
    return out;
}

// JSON text as Python's json.dumps(ensure_ascii=False) writes it, for the values used here.
inline std::string Json(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

// Writes each message to the folder and returns the oracle's report for each, in order.
inline std::vector<std::string> CheckMessagesWithPython(const TScratchFolder& dir,
                                                        const std::vector<const TMimeMessage*>& messages) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        paths.push_back(dir.File("oracle-" + std::to_string(i) + ".eml"));
        messages[i]->SaveToFile(paths.back());
    }
    TOracleResult r = RunOracle("mime_check.py", paths);
    if (r.ExitCode != 0) throw std::runtime_error("mime_check.py failed: " + r.Output);
    if (paths.size() == 1) return {r.Output};
    std::vector<std::string> reports;
    std::size_t pos = 0;
    for (const std::string& p : paths) {
        std::string head = "== " + p + "\n";
        std::size_t start = r.Output.find(head, pos);
        if (start == std::string::npos) throw std::runtime_error("mime_check.py output incomplete");
        start += head.size();
        std::size_t end = r.Output.find("\n== ", start);
        end = end == std::string::npos ? r.Output.size() : end + 1;
        reports.push_back(r.Output.substr(start, end - start));
        pos = end;
    }
    return reports;
}

inline std::string CheckMessageWithPython(const TScratchFolder& dir, const TMimeMessage& message) {
    return CheckMessagesWithPython(dir, {&message}).front();
}

} // namespace vorn::test
