#pragma once
// Secrets (passwords, login tokens) are overwritten before their memory is given back, so a
// later heap dump or swapped page does not show them.

#include <openssl/crypto.h>

#include <string>

namespace vorn {

inline void WipeSecret(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// Wipes the string when the scope ends, also when an exception passes.
class TWipeGuard {
public:
    explicit TWipeGuard(std::string& s) : s_(s) {}
    ~TWipeGuard() { WipeSecret(s_); }
    TWipeGuard(const TWipeGuard&) = delete;
    TWipeGuard& operator=(const TWipeGuard&) = delete;

private:
    std::string& s_;
};

} // namespace vorn
