// UTF-8 stepping, validation, the one cut rule and the length-keeping case mapping.

#include "platform/text/Utf8.h"

#include <unicode/uchar.h>

namespace vorn {

namespace {

// Length and code point of a well-formed sequence at text[pos], or length 1 and Utf8Invalid.
size_t Decode(const unsigned char* s, size_t avail, char32_t& cp) {
    unsigned char b0 = s[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // Set before any check so that each early return below reports a malformed byte of length 1.
    // Only a sequence that passes all checks replaces it.
    cp = Utf8Invalid;
    size_t need;
    char32_t value;
    char32_t minimum;
    // C0 and C1 could start only overlong forms, and F5 and above only values past 10FFFF. They
    // fall to the last branch together with stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
        value = b0 & 0x1F;
        minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        value = b0 & 0x0F;
        minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        value = b0 & 0x07;
        minimum = 0x10000;
    } else {
        return 1;
    }
    // Checked before the loop so that a truncated sequence is never read past its end.
    if (avail < need) return 1;
    for (size_t i = 1; i < need; ++i) {
        unsigned char b = s[i];
        if ((b & 0xC0) != 0x80) return 1;
        // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes (3 << 6) | 0x29 =
        // 0xE9.
        value = (value << 6) | (b & 0x3F);
    }
    // The byte patterns alone let some bad values through: E0 80 80 decodes to 0, below the
    // minimum 0x800, and ED A0 80 to the surrogate D800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 1;
    cp = value;
    return need;
}

// Turkish and Azeri map i and I to dotted/dotless forms of another length; under the
// length-keeping rule they stay as they are there.
template <bool Upper> size_t MapChar(const unsigned char* s, size_t avail, char* out) {
    char32_t cp;
    size_t len = Decode(s, avail, cp);
    // Length 1 means ASCII or a malformed byte. The latter is 0x80 or above, so it fails the
    // letter test and is copied unchanged.
    if (len == 1) {
        unsigned char b = s[0];
        if (Upper)
            out[0] = static_cast<char>((b >= 'a' && b <= 'z') ? b - 32 : b);
        else
            out[0] = static_cast<char>((b >= 'A' && b <= 'Z') ? b + 32 : b);
        return 1;
    }
    char32_t mapped = Upper ? static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp)))
                            : static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
    // The length test is what makes in-place mapping possible. "ÿ" becomes "Ÿ", two bytes each,
    // but "ı" would become the one-byte "I" and is copied as it stands.
    if (mapped != cp && Utf8EncodedLength(mapped) == len) {
        EncodeUtf8(mapped, out);
    } else {
        for (size_t i = 0; i < len; ++i)
            out[i] = static_cast<char>(s[i]);
    }
    return len;
}

template <bool Upper> void MapInPlace(char* buffer, size_t length) {
    auto* s = reinterpret_cast<unsigned char*>(buffer);
    size_t pos = 0;
    while (pos < length) {
        unsigned char b = s[pos];
        // ASCII skips the decoder. The results must match the one-byte branch of MapChar, or
        // in-place mapping and Utf8UpperCaseChar would disagree.
        if (b < 0x80) {
            if (Upper) {
                if (b >= 'a' && b <= 'z') s[pos] = static_cast<unsigned char>(b - 32);
            } else if (b >= 'A' && b <= 'Z') {
                s[pos] = static_cast<unsigned char>(b + 32);
            }
            ++pos;
            continue;
        }
        char tmp[4];
        // Passing only the bytes left in the range makes a character cut by its end decode as
        // malformed, so its bytes stay. MapChar writes as many bytes as it consumed, so the copy
        // back covers exactly the source character.
        size_t len = MapChar<Upper>(s + pos, length - pos, tmp);
        for (size_t i = 0; i < len; ++i)
            buffer[pos + i] = tmp[i];
        pos += len;
    }
}

} // namespace

size_t Utf8CharLength(std::string_view text, size_t pos) {
    // Decode reads its first byte unconditionally, so the end must be ruled out here.
    if (pos >= text.size()) return 1;
    char32_t cp;
    return Decode(reinterpret_cast<const unsigned char*>(text.data()) + pos, text.size() - pos, cp);
}

size_t DecodeUtf8(std::string_view text, size_t pos, char32_t& codePoint) {
    if (pos >= text.size()) {
        codePoint = Utf8Invalid;
        return 1;
    }
    return Decode(reinterpret_cast<const unsigned char*>(text.data()) + pos, text.size() - pos, codePoint);
}

size_t Utf8EncodedLength(char32_t cp) {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    // Surrogates lie inside the three-byte range and must be refused before the next test accepts
    // them.
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    if (cp < 0x10000) return 3;
    if (cp <= 0x10FFFF) return 4;
    return 0;
}

size_t EncodeUtf8(char32_t cp, char* out) {
    size_t len = Utf8EncodedLength(cp);
    // The lead byte carries the top bits and each later byte six more: 20AC becomes E2 82 AC. For
    // length 0 nothing is written to out.
    switch (len) {
    case 1:
        out[0] = static_cast<char>(cp);
        break;
    case 2:
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        break;
    case 3:
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        break;
    case 4:
        out[0] = static_cast<char>(0xF0 | (cp >> 18));
        out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (cp & 0x3F));
        break;
    default:
        break;
    }
    return len;
}

bool IsValidUtf8(std::string_view text) {
    auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t pos = 0;
    while (pos < text.size()) {
        if (s[pos] < 0x80) {
            ++pos;
            continue;
        }
        char32_t cp;
        size_t len = Decode(s + pos, text.size() - pos, cp);
        // Length 1 does not by itself mean failure, so the code point is what marks a malformed
        // byte. An empty text is valid.
        if (cp == Utf8Invalid) return false;
        pos += len;
    }
    return true;
}

size_t Utf8CharCount(std::string_view text) {
    size_t count = 0;
    // The step is at least 1 even on malformed input, so the loop ends.
    for (size_t pos = 0; pos < text.size(); pos += Utf8CharLength(text, pos))
        ++count;
    return count;
}

size_t Utf8CutLength(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    size_t pos = 0;
    // Walks from the start so that boundaries agree with Utf8CharLength even in malformed text.
    // Cutting "aéb" to 2 bytes takes "a", then stops because "é" would end at 3, and returns 1.
    while (pos < text.size()) {
        size_t len = Utf8CharLength(text, pos);
        if (pos + len > maxBytes) break;
        pos += len;
    }
    return pos;
}

std::string Utf8Cut(std::string_view text, size_t maxBytes) {
    return std::string(text.substr(0, Utf8CutLength(text, maxBytes)));
}

std::string Utf8CutTail(std::string_view text, size_t maxBytes) {
    // Also keeps the unsigned subtraction below from wrapping.
    if (text.size() <= maxBytes) return std::string(text);
    const size_t earliest = text.size() - maxBytes;
    size_t pos = 0;
    // Stops at the first boundary that leaves no more than maxBytes. For "aéb" and 2, earliest is
    // 2 and pos goes 0, 1, 3, so the result is "b", shorter than the limit.
    while (pos < earliest)
        pos += Utf8CharLength(text, pos);
    return std::string(text.substr(pos));
}

char32_t SimpleUpperCase(char32_t cp) {
    // Values outside Unicode, Utf8Invalid among them, return unchanged. The length-keeping rule is
    // not applied here, so U+0131 does give "I".
    if (cp > 0x10FFFF) return cp;
    return static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp)));
}

char32_t SimpleLowerCase(char32_t cp) {
    if (cp > 0x10FFFF) return cp;
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

void Utf8UpperCaseInPlace(char* buffer, size_t length) {
    MapInPlace<true>(buffer, length);
}
void Utf8LowerCaseInPlace(char* buffer, size_t length) {
    MapInPlace<false>(buffer, length);
}

std::string Utf8UpperCase(std::string_view text) {
    std::string result(text);
    Utf8UpperCaseInPlace(result.data(), result.size());
    return result;
}

std::string Utf8LowerCase(std::string_view text) {
    std::string result(text);
    Utf8LowerCaseInPlace(result.data(), result.size());
    return result;
}

size_t Utf8UpperCaseChar(std::string_view text, size_t pos, char* out) {
    // Returns 0 here where Utf8CharLength would return 1, so a caller advancing by the result must
    // check for the end itself.
    if (pos >= text.size()) return 0;
    return MapChar<true>(reinterpret_cast<const unsigned char*>(text.data()) + pos, text.size() - pos, out);
}

} // namespace vorn
