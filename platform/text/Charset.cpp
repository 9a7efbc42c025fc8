// Charset conversion to UTF-8 and locale-independent letter-case helpers.

#include "platform/text/Charset.h"

#include <unicode/ucasemap.h>
#include <unicode/ucnv.h>
#include <unicode/utypes.h>

#include <memory>
#include <vector>

namespace vorn {

namespace {

// Converts Windows-1252 text and text file bytes to UTF-8, compares texts without regard to case,
// and trims them. ICU does the code page conversion and the case folding; plain byte loops do the
// rest. File bytes that are already valid UTF-8 pass through, and others go to the Windows-1252
// conversion, which has its own table to fall back on. Comparison tries ASCII rules first and
// folds only when that cannot decide. ICU handles are opened per call and closed by these deleters
// on every return path, so calls share no changing state.
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Writes one to three bytes, so cp must not exceed 0xFFFF. For example, 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Byte-by-byte mapping, used for the bytes the code page leaves undefined (and should the
// converter be missing): 0x80-0x9F through the code page's table, the rest as Latin-1.
std::string Windows1252Fallback(std::string_view text) {
    // Indexed by the byte minus 0x80, so 0x80 gives 0x20AC; an undefined byte such as 0x81 holds
    // its own number.
    static const uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text)
        AppendUtf8(out, (c >= 0x80 && c < 0xA0) ? kHigh[c - 0x80] : c);
    return out;
}

// fn takes the parameters of ICU's ucasemap_utf8 functions. When ICU fails, the text comes back
// unchanged, so a caller cannot tell failure from text that needed no mapping.
template <typename Fn> std::string CaseMapUtf8(std::string_view text, Fn fn) {
    if (text.empty()) return std::string();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) return std::string(text);
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU functions do nothing when handed a failed status, so the overflow of the first
        // attempt must be cleared.
        status = U_ZERO_ERROR;
        int32_t len = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                         static_cast<int32_t>(text.size()), &status);
        // Overflow also counts as a failure, so it is tested first. ICU then returns the length
        // needed, and the second attempt has room.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<size_t>(len), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        out.resize(static_cast<size_t>(len));
        return out;
    }
    return std::string(text);
}

bool IsBlankOrControl(char c) {
    // Where char is signed, bytes from 0x80 up would be negative without the cast and be trimmed
    // as blanks, cutting multi-byte characters.
    return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

std::string Windows1252ToUtf8(std::string_view text) {
    // The code page's undefined bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) would come out of a
    // converter as substitution characters; mapping byte by byte keeps them.
    bool undefined = false;
    for (unsigned char c : text)
        if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) undefined = true;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open("windows-1252", &status));
    // One undefined byte sends the whole text through the table, not just that byte.
    if (undefined || U_FAILURE(status) || text.empty()) return Windows1252Fallback(text);
    // Each byte gives one UTF-16 unit; the extra one leaves room for the terminating zero.
    std::vector<UChar> wide(text.size() + 1);
    int32_t wlen = ucnv_toUChars(conv.get(), wide.data(), static_cast<int32_t>(wide.size()), text.data(),
                                 static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return Windows1252Fallback(text);
    std::string out;
    out.reserve(static_cast<size_t>(wlen) * 2);
    for (int32_t i = 0; i < wlen; ++i)
        AppendUtf8(out, wide[static_cast<size_t>(i)]); // BMP only
    return out;
}

std::string TextFileBytesToUtf8(std::string_view bytes) {
    // The mark is removed before validation, so it is also dropped when the rest turns out to be
    // Windows-1252.
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
        bytes.remove_prefix(3);
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return Windows1252ToUtf8(bytes);
}

std::string AsciiUpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

std::string AsciiLowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

namespace {
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}
} // namespace

bool SameTextUtf8(std::string_view a, std::string_view b) {
    // Coming before the validity check, this lets malformed texts still match when they differ at
    // most in ASCII case.
    if (EqualIgnoringAsciiCase(a, b)) return true;
    auto ascii = [](std::string_view t) {
        for (char c : t)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        return true;
    };
    // Both must be ASCII for the answer to be final: a non-ASCII character can fold to an ASCII
    // one, as the Kelvin sign U+212A does to "k".
    if (ascii(a) && ascii(b)) return false;
    if (!IsValidUtf8(a) || !IsValidUtf8(b)) return false;
    // The folded texts are compared whole because folding can turn one character into several: "ß"
    // becomes "ss", so "Straße" and "STRASSE" both give "strasse".
    return CaseMapUtf8(a, ucasemap_utf8FoldCase) == CaseMapUtf8(b, ucasemap_utf8FoldCase);
}

std::string TrimText(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsBlankOrControl(text[b]))
        ++b;
    // Stopping at b keeps e - b from underflowing: for all-blank text both equal the size and the
    // result is empty. For " a b " b is 1 and e is 4, giving "a b".
    while (e > b && IsBlankOrControl(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

std::string TrimLeftText(std::string_view text) {
    size_t b = 0;
    while (b < text.size() && IsBlankOrControl(text[b]))
        ++b;
    // For all-blank text b equals the size, which substr accepts, returning an empty view.
    return std::string(text.substr(b));
}

std::string TrimRightText(std::string_view text) {
    size_t e = text.size();
    // e > 0 is tested first, so empty text never reads text[e - 1].
    while (e > 0 && IsBlankOrControl(text[e - 1]))
        --e;
    return std::string(text.substr(0, e));
}

} // namespace vorn
