// libFuzzer target of what the mailbox mirror reads from a POP3 server before it trusts it.
// First byte 0: a header block (lines split at LF) through TEmailHeader; the parse never raises.
// 1: UIDL lines through ParseUidlLine: a line gives a record with a positive number and a UID
// that is non-empty, at most 80 bytes and free of the characters a file name cannot hold, or
// nothing, or EConvertError for a bad number; nothing else escapes.

#include "screening/PopMisc.h"
#include "screening/StoreClasses.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool condition, const char* what, std::string_view input) {
    if (condition) return;
    std::fprintf(stderr, "property broken: %s\ninput: %.*s\n", what, static_cast<int>(input.size()),
                 input.data());
    std::abort();
}

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) lf = text.size();
        lines.emplace_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        vorn::TEmailHeader header;
        for (std::string& line : Lines(text))
            if (!line.empty()) header.Add(std::move(line));
        header.Parse();
        return 0;
    }
    for (const std::string& line : Lines(text)) {
        try {
            const auto rec = vorn::ParseUidlLine(line);
            if (!rec) continue;
            Check(rec->Number > 0, "positive number", line);
            Check(!rec->Uid.empty() && rec->Uid.size() <= vorn::kMaxUidLength, "UID length", line);
            Check(rec->Uid.find_first_of("\"*/:<>?\\|") == std::string::npos, "clean UID", line);
            Check(rec->Size >= 0, "size", line);
        } catch (const vorn::EConvertError&) {
        }
    }
    return 0;
}
