// String helpers: UTF-8 decoding, white space, splitting, positions, small conversions.

#include "htmledit/base/psStrings.h"

#include <charconv>

#include "htmledit/base/psGlobals.h"
#include "platform/text/Utf8.h"

namespace vorn {

// Converts, trims, splits, searches and parses text held as UTF-8 bytes, with results mostly
// returned as new strings. Failed parses report false or an empty string, whereas broken
// preconditions on positions, search parts or capacity throw through PsAssert. Most functions keep
// no state; the ring buffer remembers recent characters between calls, and the token parser
// remembers its place in the text.
std::u32string DecodeUtf8ToChars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += char32_t(b);
            ++i;
            continue;
        }
        int need;
        char32_t cp;
        // Some lead bytes narrow this range: E0 and F0 would otherwise admit overlong forms, and
        // F4 values above U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        // C0 and C1 could only start overlong forms, so they fall through to the replacement
        // branch, as do stray continuation bytes.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        ++i;
        bool ok = true;
        for (int k = 0; k < need; ++k) {
            if (i >= n) {
                ok = false;
                break;
            }
            const auto c = static_cast<unsigned char>(text[i]);
            const unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
            if (c < l || c > h) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 41 =
            // 233, which is U+00E9.
            cp = (cp << 6) | (c & 0x3F);
            ++i;
        }
        // The maximal valid prefix is dropped as one U+FFFD; the offending byte is read again.
        out += ok ? cp : U'\uFFFD';
    }
    return out;
}

std::string CharToUtf8(char32_t c) {
    char buf[4];
    size_t len = EncodeUtf8(c, buf);
    if (len == 0) len = EncodeUtf8(U'\uFFFD', buf);
    return std::string(buf, len);
}

std::string CharsToUtf8(std::u32string_view chars) {
    std::string out;
    for (char32_t c : chars)
        out += CharToUtf8(c);
    return out;
}

bool IsWhiteSpace(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsQuote(char c) {
    return c == '"' || c == '\'';
}
bool IsPunctuation(char c) {
    return std::string_view("()[]\",;.:-_!?#").find(c) != std::string_view::npos;
}
// Line breaks are no blanks for IsBlank, so they fall into class 2.
int CharClass(char c) {
    return IsBlank(c) ? 0 : IsPunctuation(c) ? 1 : 2;
}

std::string CollapseWhiteSpace(std::string_view text) {
    std::string out;
    bool pending = false;
    for (char c : text) {
        if (IsWhiteSpace(c)) {
            // A space is owed only once something has been written, which drops leading white
            // space; one still owed at the end is never written.
            pending = !out.empty();
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += c;
    }
    return out;
}

std::string CollapseBlanks(std::string_view text) {
    std::string out;
    // Looks at the previous input character, not the output, so the first blank of a run survives,
    // be it a space or a tab.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(IsBlank(text[i]) && i > 0 && IsBlank(text[i - 1]))) out += text[i];
    return out;
}

std::string TrimSpaces(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

std::string TrimLeadingBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string TrimTrailingBlanks(std::string_view text) {
    const size_t last = text.find_last_not_of(" \t");
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string DeleteAll(std::string_view text, std::string_view part) {
    std::string out(text);
    if (part.empty()) return out;
    // Searches from the start each time because a deletion can join a new match: removing "ab"
    // from "aabb" leaves "ab", which goes too.
    for (size_t at = out.find(part); at != std::string::npos; at = out.find(part))
        out.erase(at, part.size());
    return out;
}

std::string ReplaceAll(std::string_view text, std::string_view oldPart, std::string_view newPart) {
    if (oldPart.empty()) return std::string(text);
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(oldPart); at != std::string_view::npos; at = text.find(oldPart, from)) {
        out.append(text.substr(from, at - from)).append(newPart);
        // Continues behind the match in the source text, so newPart is never searched and may
        // contain oldPart.
        from = at + oldPart.size();
    }
    return out.append(text.substr(from));
}

std::string ReplaceTabsBySpaces(std::string_view text, char replacement, int n) {
    std::string out;
    for (char c : text)
        if (c == '\t')
            out.append(static_cast<size_t>(n > 0 ? n : 0), replacement);
        else
            out += c;
    return out;
}

std::string DoubleSpacesToNbsp(std::string_view text) {
    std::string out;
    // The last space of a run stays an ordinary one: three spaces become two non-breaking spaces
    // and a space.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ')
            out += "\xC2\xA0";
        else
            out += text[i];
    return out;
}

std::vector<std::string> SplitTrimmed(std::string_view text, char delimiter) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    size_t from = 0;
    while (true) {
        const size_t at = text.find(delimiter, from);
        // Empty pieces are kept: "a,,b," gives "a", "", "b" and "".
        pieces.push_back(TrimSpaces(text.substr(from, at == std::string_view::npos ? at : at - from)));
        if (at == std::string_view::npos) break;
        from = at + 1;
    }
    return pieces;
}

std::string StringsToText(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out.append(l).append("\r\n");
    return out;
}

std::vector<std::string> TextToStrings(std::string_view text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", from)) {
        lines.emplace_back(text.substr(from, at - from));
        from = at + 2;
    }
    // A closing CR LF adds no empty line, so this undoes StringsToText as long as no line contains
    // CR LF itself.
    if (from < text.size()) lines.emplace_back(text.substr(from));
    return lines;
}

std::string AppendWithSemicolon(std::string_view text, std::string_view part) {
    const size_t last = text.find_last_not_of(" \t");
    if (last == std::string_view::npos) return std::string(part);
    // Blanks behind the final ';' are cut off; without a ';' they stay in front of the one added.
    // A text of blanks only has already been replaced by the part alone.
    if (text[last] == ';') return std::string(text.substr(0, last + 1)) + std::string(part);
    return std::string(text) + ";" + std::string(part);
}

std::vector<std::string> DeclarationNames(std::string_view style) {
    std::vector<std::string> names;
    size_t from = 0;
    while (from < style.size()) {
        size_t end = style.find(';', from);
        if (end == std::string_view::npos) end = style.size();
        const std::string_view declaration = style.substr(from, end - from);
        // Without a colon the whole declaration counts as the name. Empty declarations are
        // skipped, while repeated names are kept.
        std::string name =
            AsciiLower(TrimTrailingBlanks(TrimLeadingBlanks(declaration.substr(0, declaration.find(':')))));
        if (!name.empty()) names.push_back(name);
        from = end + 1;
    }
    return names;
}

bool TryStrToIntSafe(std::string_view text, int& value) {
    // from_chars accepts a minus sign but no plus sign, so the plus is taken off first.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end check refuses trailing characters such as "12px", and ec reports overflow. On
    // failure value keeps what the caller had in it.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
    value = v;
    return true;
}

// Called repeatedly, it eats a comma list: "10, 20" yields 10 and leaves " 20", then yields 20 and
// leaves nothing. The piece is consumed even when it is no integer, and value is then 0.
bool TakeInteger(std::string& text, int& value) {
    const size_t comma = text.find(',');
    std::string piece;
    if (comma != std::string::npos && comma >= 1) {
        piece = TrimSpaces(text.substr(0, comma));
        text.erase(0, comma + 1);
    } else {
        piece = TrimSpaces(text);
        text.clear();
    }
    value = 0;
    return TryStrToIntSafe(piece, value);
}

std::string TextBetween(std::string_view text, char open, char close) {
    // Both searches start at the beginning, so a close character ahead of the open one gives an
    // empty result.
    const size_t o = text.find(open), c = text.find(close);
    if (o == std::string_view::npos || c == std::string_view::npos || c < o + 2) return {};
    return std::string(text.substr(o + 1, c - o - 1));
}

std::string CopyRange(std::string_view text, int from, int to) {
    // to may be from - 1, which yields an empty string; the checks also keep from within the
    // text's length, so substr cannot throw.
    PsAssert(from >= 0 && to >= from - 1 && to < static_cast<int>(text.size()),
             "CopyRange: position out of range");
    return std::string(text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from + 1)));
}

namespace {
int ToPos(size_t at) {
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}
} // namespace

int FindCharForward(std::string_view text, char c, int start) {
    // A negative start cast to size_t would become huge and find nothing. A start past the end
    // gives -1.
    if (start < 0) start = 0;
    return ToPos(text.find(c, static_cast<size_t>(start)));
}

int FindCharBackward(std::string_view text, char c, int start) {
    // Nothing lies before position 0; cast to size_t, a negative start would search the whole text
    // instead. Otherwise the character at start is included.
    if (start < 0) return -1;
    return ToPos(text.rfind(c, static_cast<size_t>(start)));
}

int FindCharNotIn(std::string_view text, std::string_view set, int start) {
    if (start < 0) start = 0;
    return ToPos(text.find_first_not_of(set, static_cast<size_t>(start)));
}

int PsPosFrom(std::string_view text, std::string_view part, int start) {
    // An empty part would match at any position inside the text, so it is refused.
    PsAssert(!part.empty(), "PsPosFrom: empty part");
    if (start < 0) start = 0;
    return ToPos(text.find(part, static_cast<size_t>(start)));
}

int PsLastPos(std::string_view text, std::string_view part) {
    PsAssert(!part.empty(), "PsLastPos: empty part");
    return ToPos(text.rfind(part));
}

int FirstNonSpace(std::string_view text, int start) {
    return FindCharNotIn(text, " ", start);
}

bool HexToInt(std::string_view text, int64_t& value) {
    const std::string t = TrimSpaces(text);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 16);
    // from_chars takes no "0x" prefix: it stops at the x, and the end check then refuses the text.
    // A value too large for int64_t also fails, and value is left unchanged.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return false;
    value = v;
    return true;
}

std::string ByteToHex(uint8_t b) {
    static const char digits[] = "0123456789abcdef";
    return {digits[b >> 4], digits[b & 15]};
}

std::string Spaces(int n) {
    return std::string(static_cast<size_t>(n > 0 ? n : 0), ' ');
}

std::string PadLeftZeros(std::string_view text, int n) {
    std::string out(text);
    // Only fills up, never cuts: "7" with n = 3 gives "007", and a longer text stays as it is.
    if (static_cast<int>(out.size()) < n) out.insert(0, static_cast<size_t>(n) - out.size(), '0');
    return out;
}

std::string CharToString(char c) {
    return std::string(1, c);
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ParseCssUrl(std::string_view text) {
    const std::string t = TrimSpaces(text);
    if (t.size() < 3 || AsciiLower(t.substr(0, 3)) != "url") return {};
    const size_t open = t.find('('), close = t.find(')', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) return {};
    // Ends at the first ')' after the '(', so both double quotes must stand before it; an unquoted
    // or single-quoted address gives an empty result.
    const std::string_view inner = std::string_view(t).substr(open + 1, close - open - 1);
    const size_t q1 = inner.find('"');
    if (q1 == std::string_view::npos) return {};
    const size_t q2 = inner.find('"', q1 + 1);
    if (q2 == std::string_view::npos) return {};
    return std::string(inner.substr(q1 + 1, q2 - q1 - 1));
}

TpsStringRingBuffer::TpsStringRingBuffer(int capacity) : Capacity(static_cast<size_t>(capacity)) {
    // Add divides by Capacity, so 0 must be refused.
    PsAssert(capacity > 0 && capacity < 256, "TpsStringRingBuffer: capacity must lie in 1..255");
}

void TpsStringRingBuffer::Add(char32_t c) {
    if (Chars.size() < Capacity) {
        Chars += c;
        return;
    }
    // Full, so the new character replaces the oldest: with capacity 3, adding a, b, c, d leaves
    // "dbc" and Oldest at 1, which GetText reads as "bcd".
    Chars[Oldest] = c;
    Oldest = (Oldest + 1) % Capacity;
}

void TpsStringRingBuffer::AddText(std::string_view text) {
    for (char32_t c : DecodeUtf8ToChars(text))
        Add(c);
}

std::string TpsStringRingBuffer::GetText() const {
    // Until the buffer is full Oldest is 0, and the second part is empty.
    std::u32string ordered = Chars.substr(Oldest) + Chars.substr(0, Oldest);
    return CharsToUtf8(ordered);
}

// Runs of separators yield no empty tokens: "a;;b" gives "a", "b", then false. Position stops on
// the separator itself, so a call with a different separator gets the old one as part of its
// token: "a=b;c" read with '=' and then ';' gives "a" and "=b".
bool TpsTokenParser::NextToken(char separator, std::string& token) {
    while (Position < Text.size() && Text[Position] == separator)
        ++Position;
    const size_t start = Position;
    while (Position < Text.size() && Text[Position] != separator)
        ++Position;
    token = Text.substr(start, Position - start);
    return !token.empty();
}

} // namespace vorn
