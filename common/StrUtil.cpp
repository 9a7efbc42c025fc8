// Splitting, searching and the integer texts of edit boxes, counted from 1 as the callers expect.

#include "common/StrUtil.h"

#include "platform/text/Charset.h"

#include <charconv>

namespace vorn {

// Splits text at separators, finds substrings and tag pairs, and converts between numbers, ports
// and their texts. Searches work in bytes and report positions from 1, so 0 is free to mean "not
// found"; the casts around them shift to and from the 0-based offsets of string_view. FindTagPair
// is built on PosFrom, SplitAtFirstOfSet on FindFirstOfSet, and PortOfText on SafeStrToInt. No
// state is kept between calls, and a failed search or conversion shows in the return value.
bool SplitAtFirst(std::string_view text, std::string_view separator, std::string& head, std::string& tail) {
    if (separator.empty()) return false;
    size_t p = text.find(separator);
    if (p == std::string_view::npos) return false;
    head.assign(text.substr(0, p));
    tail.assign(text.substr(p + separator.size()));
    return true;
}

int FindFirstOfSet(std::string_view text, std::string_view set) {
    const size_t pos = text.find_first_of(set);
    return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

bool SplitAtFirstOfSet(std::string_view text, std::string_view set, std::string& left, std::string& right) {
    const int pos = FindFirstOfSet(text, set);
    if (pos == 0) return false;
    left = std::string(text.substr(0, static_cast<size_t>(pos) - 1));
    // A position counted from 1 equals the 0-based offset of the byte after it: "ab,cd" with ","
    // gives pos 3, so left is "ab" and right starts at offset 3 with "cd".
    right = std::string(text.substr(static_cast<size_t>(pos)));
    return true;
}

bool SplitToList(std::string_view text, std::string_view separator, std::vector<std::string>& list,
                 bool raw) {
    if (raw) {
        if (separator.empty()) {
            list.emplace_back(text);
        } else {
            // Each round cuts the front off the view, so "a,,b" gives "a", "" and "b", and "a,"
            // ends with an empty piece.
            for (;;) {
                size_t p = text.find(separator);
                if (p == std::string_view::npos) break;
                list.emplace_back(text.substr(0, p));
                text.remove_prefix(p + separator.size());
            }
            list.emplace_back(text);
        }
    } else {
        std::string rest = TrimText(text);
        while (!rest.empty()) {
            // find would match an empty separator at 0 and rest would never get shorter, so that
            // case is treated as not found and ends the loop.
            size_t p = separator.empty() ? std::string::npos : rest.find(separator);
            if (p == std::string::npos) {
                list.push_back(rest);
                break;
            }
            std::string piece = TrimText(std::string_view(rest).substr(0, p));
            if (!piece.empty()) list.push_back(piece);
            rest = TrimText(std::string_view(rest).substr(p + separator.size()));
        }
    }
    // Entries that were in list before the call count too, so true does not prove that this text
    // added one.
    return !list.empty();
}

int PosFrom(std::string_view searched, std::string_view text, int start) {
    // The size test also keeps the unsigned subtraction below from wrapping round.
    if (searched.empty() || searched.size() > text.size()) return 0;
    // For "ab" in "abcab" last is 5 - 2 + 1 = 4: a start of 4 still finds the second "ab", a start
    // of 5 gives 0.
    long last = static_cast<long>(text.size() - searched.size()) + 1;
    if (start < 1) start = 1;
    if (start > last) return 0;
    size_t p = text.find(searched, static_cast<size_t>(start - 1));
    return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

bool FindTagPair(std::string_view openTag, std::string_view closeTag, std::string_view text, int start,
                 bool toEnd, int& position, int& length) {
    int pos = PosFrom(openTag, text, start);
    if (pos == 0) return false;
    int e = PosFrom(closeTag, text, pos + 1);
    if (e != 0) {
        position = pos;
        // In "x<b>y</b>" the pair "<b>", "</b>" has pos 2 and e 6, so length is 6 + 4 - 2 = 8,
        // both tags included.
        length = e + static_cast<int>(closeTag.size()) - pos;
        return true;
    }
    if (!toEnd) return false;
    position = pos;
    length = static_cast<int>(text.size()) - pos + 1;
    return true;
}

int32_t SafeStrToInt(std::string_view text) {
    std::string t = TrimText(text);
    std::string_view digits = t;
    // from_chars accepts no plus sign, so one is dropped here; "+-5" is then stopped by the minus
    // test and "++5" by the conversion.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-') return 0;
    int32_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    // The ptr test refuses trailing characters as in "25x"; a number too large for 32 bits sets ec
    // and gives 0 as well.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return 0;
    return value;
}

int32_t PortOfText(std::string_view text) {
    const int32_t port = SafeStrToInt(text);
    return port > kMaxPort ? 0 : port;
}

int32_t PortToColumn(int32_t port) {
    if (port <= 0 || port > kMaxPort) return 0;
    // 40000 becomes -25536 and 65535 becomes -1; PortOfColumn adds the 65536 back.
    return port > 32767 ? port - 65536 : port;
}

int32_t PortOfColumn(int32_t stored) {
    return stored < 0 && stored >= -32768 ? stored + 65536 : stored;
}

std::string PositiveIntToStr(int32_t number) {
    if (number <= 0) return std::string();
    char buf[16];
    // Ten digits at most fit in buf, and since to_chars writes no terminator, ptr marks the end.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, number);
    (void)ec;
    return std::string(buf, ptr);
}

} // namespace vorn
