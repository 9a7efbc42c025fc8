// The clipboard's HTML and plain-text data as byte functions.

#include "htmledit/chain/psClipboard.h"

#include <algorithm>

#include "htmledit/base/psStrings.h"

namespace vorn {

namespace {
// Nine digits fill the placeholders of BuildCfHtml exactly, so writing an offset does not shift
// the bytes that the offsets count: 167 becomes 000000167.
std::string Digits9(long long value) {
    return PadLeftZeros(std::to_string(value), 9);
}

// Case-insensitive search of an ASCII needle.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0) {
    // Lowering ASCII letters keeps every byte in its place, so a position found in the copy is
    // also a position in text.
    const std::string lower = AsciiLower(text);
    return lower.find(AsciiLower(needle), from);
}
} // namespace

std::string BuildCfHtml(std::string_view html, int fragmentStart, int fragmentEnd) {
    // The header is 163 bytes long. The two runs of ones and twos differ so that each can be found
    // and replaced on its own.
    std::string data = "Version:1.0\r\n"
                       "StartHTML:000000000\r\n"
                       "EndHTML:000000000\r\n"
                       "StartFragment:111111111\r\n"
                       "EndFragment:222222222\r\n"
                       "StartSelection:000000000\r\n"
                       "EndSelection:000000000\r\n"
                       "SourceURL:\r\n";
    // Taken before html is appended, while data holds the header alone. With fragmentStart 5 and
    // fragmentEnd 9, start is 168 and end is 172, both one-based positions in the block.
    const long long start = static_cast<long long>(data.size()) + fragmentStart;
    const long long end = start + fragmentEnd - fragmentStart;
    data.append(html).append("\r\n");
    // StartFragment is written zero-based (168 becomes 167), while the one-based last position,
    // 172, already equals the zero-based offset just past the fragment. The header comes first, so
    // equal digits in html are not touched.
    data.replace(data.find("111111111"), 9, Digits9(start - 1));
    data.replace(data.find("222222222"), 9, Digits9(end));
    return data;
}

bool ParseCfHtmlHeaderLine(std::string_view line, std::string& name, std::string& value) {
    // Only the first colon splits, so further colons stay in the value.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        name.clear();
        value.clear();
        return false;
    }
    name = TrimSpaces(line.substr(0, colon));
    value = TrimSpaces(line.substr(colon + 1));
    return true;
}

bool FindCfHtmlFragmentOffsets(std::string_view data, int& start, int& end) {
    bool haveStart = false, haveEnd = false;
    size_t from = 0;
    while (from < data.size() && !(haveStart && haveEnd)) {
        size_t lineEnd = data.find('\n', from);
        if (lineEnd == std::string_view::npos) lineEnd = data.size();
        std::string_view line = data.substr(from, lineEnd - from);
        // Dropping the CR lets lines ended by CR LF and by a lone LF read alike.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        from = lineEnd + 1;
        std::string name, value;
        // The first line without a colon ends the header.
        if (!ParseCfHtmlHeaderLine(line, name, value)) break;
        int number;
        // A value that is no number, such as 1.0, is passed over and does not end the search.
        if (!TryStrToIntSafe(value, number)) continue;
        name = AsciiLower(name);
        if (name == "startfragment") {
            start = number + 1;
            haveStart = true;
        } else if (name == "endfragment") {
            // No 1 is added here: the offset just past the fragment is also the one-based position
            // of its last byte.
            end = number;
            haveEnd = true;
        }
    }
    return haveStart && haveEnd;
}

bool GetCfHtmlFragment(std::string_view data, std::string& out) {
    out.clear();
    int start = 0, end = 0;
    if (!FindCfHtmlFragmentOffsets(data, start, end)) return false;
    const long long first = std::max(start, 1);
    const long long last = std::min<long long>(end, static_cast<long long>(data.size()));
    // Offsets 10 and 14 give first 11 and last 14, so four bytes from index 10. Equal offsets give
    // first 11 and last 10, so an empty fragment is reported as false too.
    if (first > last) return false;
    out.assign(data.substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1)));
    return true;
}

std::string BuildClipboardHtml(std::string_view html, int fragmentStart, int fragmentEnd) {
    const size_t size = html.size();
    const size_t first = std::min(static_cast<size_t>(std::max(fragmentStart, 1) - 1), size);
    // For a 20-byte html with positions 5 through 9, first is 4 and after is 9. An end before the
    // start is raised to first, which puts the two comments side by side.
    const size_t after = std::clamp(static_cast<size_t>(std::max(fragmentEnd, 0)), first, size);
    std::string out;
    out.reserve(size + StartFragmentComment.size() + EndFragmentComment.size());
    out.append(html.substr(0, first)).append(StartFragmentComment);
    out.append(html.substr(first, after - first)).append(EndFragmentComment).append(html.substr(after));
    return out;
}

std::string GetPastedHtml(std::string_view text) {
    if (text.starts_with("Version:")) {
        std::string fragment;
        // A block without a usable fragment goes on to the searches below.
        if (GetCfHtmlFragment(text, fragment)) return fragment;
    }
    const size_t start = FindNoCase(text, StartFragmentComment);
    if (start != std::string::npos) {
        const size_t from = start + StartFragmentComment.size();
        const size_t end = FindNoCase(text, EndFragmentComment, from);
        if (end != std::string::npos) return std::string(text.substr(from, end - from));
    }
    const size_t body = FindNoCase(text, "<body");
    if (body != std::string::npos) {
        // The content starts behind the closing bracket of the body tag, so the attributes of the
        // tag are left out.
        const size_t open = text.find('>', body);
        const size_t close = FindNoCase(text, "</body", body);
        if (open != std::string::npos && close != std::string::npos && close > open)
            return std::string(text.substr(open + 1, close - open - 1));
    }
    return std::string(text);
}

std::string NormalizeLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The CR of a CR LF pair is dropped and its LF then becomes the CR; a lone CR stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i] == '\n' ? '\r' : text[i];
    }
    return out;
}

std::vector<std::string> SplitPastedLines(std::string_view raw) {
    const std::string text = NormalizeLineEnds(raw);
    std::vector<std::string> lines;
    std::string line;
    auto trimmed = [&] {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t') {
            // The first blank of a run is kept as it is, space or tab; blanks at the start of a
            // line are dropped.
            if (!line.empty() && line.back() != ' ' && line.back() != '\t') line += c;
        } else if (c == '\r') {
            trimmed();
            if (!line.empty()) lines.push_back(line + '\r');
            line.clear();
            // Looks one line end ahead: a, CR, CR, CR, b gives a with CR, two lone CRs, then b.
            if (i + 1 < text.size() && text[i + 1] == '\r') lines.push_back("\r");
        } else {
            line += c;
        }
    }
    trimmed();
    // Text after the last line end is added without a CR.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

} // namespace vorn
