// UIDL lines to records.

#include "screening/PopMisc.h"

#include <algorithm>
#include <charconv>

namespace vorn {

// Turns one line of a UIDL answer into a record. The whole line is stripped before it is split, so
// the UID that comes out can name a cache file and match its table row as it stands.
std::string CleanUid(std::string_view uid) {
    std::string out;
    out.reserve(uid.size());
    for (char c : uid)
        if (std::string_view("\"*/:<>?\\|").find(c) == std::string_view::npos) out += c;
    return out;
}

std::optional<TUIDRec> ParseUidlLine(std::string_view line) {
    const std::string clean = CleanUid(line);
    const std::size_t blank = clean.find(' ');
    if (blank == std::string::npos) return std::nullopt;
    TUIDRec rec;
    const char* first = clean.data();
    const auto [p, ec] = std::from_chars(first, first + blank, rec.Number);
    // "12x" stops short of the blank and is refused, as is a number too large for 32 bits or an
    // empty one before a leading blank.
    if (ec != std::errc() || p != first + blank || rec.Number <= 0)
        throw EConvertError("'" + clean.substr(0, std::min<std::size_t>(blank, 20)) +
                            "' is not a valid message number");
    std::string_view rest = std::string_view(clean).substr(blank + 1);
    const std::size_t suffix = rest.find(",S=");
    if (suffix != std::string_view::npos) {
        const std::string_view size = rest.substr(suffix + 3);
        const auto [q, ec2] = std::from_chars(size.data(), size.data() + size.size(), rec.Size);
        // Parsing "34x" stores 34 before it stops, so a half-read size has to be reset.
        if (ec2 != std::errc() || q != size.data() + size.size() || rec.Size < 0) rec.Size = 0;
        rest = rest.substr(0, suffix);
    }
    if (rest.empty() || rest.size() > kMaxUidLength) return std::nullopt;
    rec.Uid = std::string(rest);
    return rec;
}

} // namespace vorn
