#pragma once
// Quoting for the commands tests hand to the shell, without the build settings the oracles need,
// so that every test and tool can use it.

#include <string>

namespace vorn::test {

// Quotes a word for the shell (single quotes).
inline std::string ShellQuote(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace vorn::test
