#pragma once
// Bytes written as hex text ("01 4A ff"), for tests that compare file and key layouts.

#include <cctype>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vorn::test {

// Pairs of hex digits; white space between them is ignored.
inline std::vector<uint8_t> Hex(std::string_view text) {
    std::vector<uint8_t> out;
    int nibble = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

} // namespace vorn::test
