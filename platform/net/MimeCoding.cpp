// Base64, quoted-printable, encoded words and parameters, and charset conversion of mail.

#include "platform/net/MimeCoding.h"

#include "platform/text/Charset.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace vorn {

namespace {

// Converts mail text and data between raw bytes and the forms that mail transports: base64,
// quoted-printable, encoded header words and percent-encoded parameter values. The encoders
// measure their output as they go, so lines and words stay within the mail limits and a
// well-formed UTF-8 character is not split between two of them. The decoders are lenient: input
// they cannot interpret is skipped or kept as text, and no error is raised. DecodeHeaderWords
// builds on DecodeBase64 and CharsetToUtf8, which returns the bytes unchanged when it cannot
// convert them.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHex[] = "0123456789ABCDEF";

// Lower-case digits are accepted when decoding, although the encoders write upper case from kHex.
// The result -1 marks a character that is no digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Length in bytes of the UTF-8 character that starts with lead (1 for stray bytes).
std::size_t Utf8Length(unsigned char lead) {
    // Continuation bytes (0x80 to 0xBF) and values from 0xF8 up cannot start a character and count
    // as 1.
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Gives 1 for a sequence that is cut off or malformed, so callers still move forward and treat the
// stray byte alone. pos must be less than the text size.
std::size_t CharLengthAt(std::string_view text, std::size_t pos) {
    std::size_t n = Utf8Length(static_cast<unsigned char>(text[pos]));
    if (pos + n > text.size()) return 1;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
    return n;
}

void AppendBase64(std::string& out, std::string_view data) {
    std::size_t i = 0;
    std::size_t at = out.size();
    // Room for the full groups of three is made at once and filled through w; the padded tail is
    // appended afterwards.
    out.resize(at + data.size() / 3 * 4);
    char* w = out.data() + at;
    for (; i + 3 <= data.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                     (static_cast<unsigned char>(data[i + 1]) << 8) | static_cast<unsigned char>(data[i + 2]);
        *w++ = kBase64Alphabet[(v >> 18) & 63];
        *w++ = kBase64Alphabet[(v >> 12) & 63];
        *w++ = kBase64Alphabet[(v >> 6) & 63];
        *w++ = kBase64Alphabet[v & 63];
    }
    std::size_t rest = data.size() - i;
    // One or two bytes are left, padded to four characters: "M" (0x4D) gives 19, 16 and two pads,
    // "TQ=="; "Ma" gives "TWE=".
    if (rest) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
}

// A deliberately small set: a name in an address header allows fewer characters inside a Q word
// than other header text does.
bool IsQWordSafe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
           c == '*' || c == '+' || c == '-' || c == '/';
}

// The length of the chunk in Q form: a blank counts 1 because it is written as "_", an encoded
// byte counts 3.
std::size_t QLength(std::string_view chunk) {
    std::size_t n = 0;
    for (unsigned char c : chunk)
        n += (IsQWordSafe(c) || c == ' ') ? 1 : 3;
    return n;
}

// Every started group of three bytes costs four characters: 7 bytes give 9 / 3 * 4 = 12.
std::size_t BLength(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

} // namespace

void AppendBase64Lines(std::string& out, std::string_view data) {
    out.reserve(out.size() + data.size() * 4 / 3 + data.size() / 57 * 2 + 8);
    // 57 bytes make exactly 76 characters. As 57 is a multiple of 3, padding can appear only on
    // the last line. Empty data writes nothing, not even a line end.
    for (std::size_t i = 0; i < data.size(); i += 57) {
        AppendBase64(out, data.substr(i, 57));
        out += "\r\n";
    }
}

std::string EncodeBase64Lines(std::string_view data) {
    std::string out;
    AppendBase64Lines(out, data);
    return out;
}

std::string DecodeBase64(std::string_view text) {
    // Built on the first call and then shared; -1 marks bytes outside the alphabet.
    static const auto table = [] {
        std::vector<int> t(256, -1);
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
        return t;
    }();
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        // Padding ends the data; whatever follows it is not read.
        if (c == '=') break;
        int v = table[c];
        // Skips line ends, blanks and stray characters.
        if (v < 0) continue;
        // Old high bits are shifted out of acc over time, which does no harm because only the
        // lowest bits are read. For "TWE=", T and W give 12 bits, of which 8 make "M" and 4 wait
        // for the next character. Bits left over at the end are dropped.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::string EncodeQuotedPrintable(std::string_view text) {
    std::string out;
    AppendQuotedPrintable(out, text);
    return out;
}

void AppendQuotedPrintable(std::string& out, std::string_view text) {
    // Byte classes: written as they are, a blank (plain unless a line end follows), a line
    // end, encoded, and the bytes of a UTF-8 sequence (encoded, never split over two lines).
    enum : unsigned char { kPlain, kBlank, kBreak, kEncode, kHigh };
    static constexpr auto kClass = [] {
        std::array<unsigned char, 256> t{};
        for (int b = 0; b < 256; ++b)
            t[b] = b >= 0x80 ? kHigh : (b >= 33 && b <= 126 && b != '=') ? kPlain : kEncode;
        t[' '] = t['\t'] = kBlank;
        t['\r'] = t['\n'] = kBreak;
        return t;
    }();
    const char* p = text.data();
    const char* const end = p + text.size();
    // The end of the text counts as a line end, so a blank in last place is encoded too.
    auto lineEndAt = [end](const char* q) {
        return q >= end || kClass[static_cast<unsigned char>(*q)] == kBreak;
    };
    out.reserve(out.size() + text.size() + text.size() / 8 + 16);
    // One output line is gathered here and appended whole: at most 76 characters and a break.
    char line[96];
    std::size_t len = 0;
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const unsigned char cls = kClass[c];
        // The common case: a character that goes out as it is and fits whatever follows it.
        if (len < 75 && (cls == kPlain || (cls == kBlank && !lineEndAt(p + 1)))) {
            line[len++] = static_cast<char>(c);
            ++p;
            continue;
        }
        if (cls == kBreak) {
            // CR LF, a lone CR and a lone LF each come out as CR LF.
            line[len++] = '\r';
            line[len++] = '\n';
            out.append(line, len);
            len = 0;
            p += (c == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
            continue;
        }
        // A whole UTF-8 character is taken as one token of up to 12 characters, so a soft break
        // falls before or after it, not inside.
        const std::size_t n =
            cls == kHigh ? CharLengthAt(text, static_cast<std::size_t>(p - text.data())) : 1;
        char token[16];
        std::size_t tokenLen = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const unsigned char b = static_cast<unsigned char>(p[k]);
            // A plain byte comes here when the line is nearly full. A blank before a line end
            // becomes "=20", since transport may strip trailing blanks.
            if (kClass[b] == kPlain || (kClass[b] == kBlank && !lineEndAt(p + 1))) {
                token[tokenLen++] = static_cast<char>(b);
            } else {
                token[tokenLen++] = '=';
                token[tokenLen++] = kHex[b >> 4];
                token[tokenLen++] = kHex[b & 15];
            }
        }
        // A soft break takes one column: keep every line within 76 characters.
        const std::size_t limit = lineEndAt(p + n) ? 76 : 75;
        // For example, at column 72 the six characters of "=C3=A9" would reach 78, so "=" and a
        // line end go out first and the token starts the next line.
        if (len + tokenLen > limit) {
            line[len++] = '=';
            line[len++] = '\r';
            line[len++] = '\n';
            out.append(line, len);
            len = 0;
        }
        std::memcpy(line + len, token, tokenLen);
        len += tokenLen;
        p += n;
    }
    out.append(line, len);
}

std::string DecodeQuotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Marks the end of the part of out that must survive the trimming at a line end: in "a=20  "
    // before a line end the encoded blank stays and the two plain ones go.
    std::size_t kept = 0; // blanks before this point were encoded and stay
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '=') {
            if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
                out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
                kept = out.size();
                i += 3;
                continue;
            }
            // A soft break: "=" followed by optional blanks and a line end.
            std::size_t j = i + 1;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
                ++j;
            // A "=" with nothing but blanks behind it at the end of the text is dropped like a
            // soft break.
            if (j >= text.size()) {
                i = j;
                continue;
            }
            if (text[j] == '\r' || text[j] == '\n') {
                if (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
                i = j + 1;
                continue;
            }
            // Neither a code nor a soft break: the "=" is kept as text, so "a=b" reads as "a=b".
            out += c;
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            // Blanks before a hard line end were added in transport and are dropped.
            while (out.size() > kept && (out.back() == ' ' || out.back() == '\t'))
                out.pop_back();
            out += "\r\n";
            kept = out.size();
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Text that holds "=?" is refused even if printable, because a reader could take it for an encoded
// word.
bool IsPlainHeaderText(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return text.find("=?") == std::string_view::npos;
}

std::string EncodeHeaderWords(std::string_view text, std::size_t firstLineUsed) {
    std::size_t qTotal = QLength(text);
    // Takes the shorter form, and Q on a tie because it stays readable. "Jürgen" has 7 bytes: Q
    // needs 5 + 6 = 11 and base64 12, so Q is used. Text that is mostly non-ASCII ends up in
    // base64.
    bool useQ = qTotal <= BLength(text.size());
    const std::string_view prefix = useQ ? "=?utf-8?q?" : "=?utf-8?b?";
    // Prefix of 10 characters plus the closing "?=", 12 in all.
    const std::size_t overhead = prefix.size() + 2;
    std::string out;
    // What is left for the payload on the first line, but at least 8. After "Subject: " (9
    // characters) that is 76 - 9 - 12 = 55; with 60 used it is 8.
    std::size_t room = firstLineUsed + overhead + 8 < 76 ? 76 - firstLineUsed - overhead : 8;
    // An encoded word may have at most 75 characters, so the payload is capped at 63.
    if (room > 75 - overhead) room = 75 - overhead;
    std::size_t i = 0;
    bool first = true;
    // The test of first makes empty text still give one word, with an empty payload.
    while (i < text.size() || first) {
        std::size_t start = i;
        std::size_t encoded = 0;
        while (i < text.size()) {
            std::size_t n = CharLengthAt(text, i);
            // Q lengths add up by character. Base64 groups run across characters, so its length is
            // worked out again for the whole chunk.
            std::size_t next = useQ ? encoded + QLength(text.substr(i, n)) : BLength(i + n - start);
            // The first character of a word is taken even if it is wider than room; without that
            // the loop would not move on.
            if (next > room && i > start) break;
            encoded = next;
            i += n;
        }
        // Readers drop the blank between two encoded words, so this fold adds nothing to the
        // decoded text.
        if (!first) out += "\r\n ";
        out += prefix;
        std::string_view chunk = text.substr(start, i - start);
        if (useQ) {
            for (unsigned char c : chunk) {
                if (c == ' ')
                    out += '_';
                else if (IsQWordSafe(c))
                    out += static_cast<char>(c);
                else {
                    out += '=';
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                }
            }
        } else {
            AppendBase64(out, chunk);
        }
        out += "?=";
        first = false;
        // Later lines hold only the leading blank and the word, 1 + 75 = 76 characters.
        room = 75 - overhead;
    }
    return out;
}

std::string DecodeHeaderWords(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    std::size_t pendingBlankStart = std::string::npos; // blanks after an encoded word
    bool lastWasEncoded = false;
    // The last search for "?=": from where, and what it found. A later search from a start
    // between the two finds the same, so many "=?" without a close cost one scan, not one each.
    std::size_t closeFrom = std::string_view::npos, closeAt = std::string_view::npos;
    auto findClose = [&](std::size_t from) {
        // The cached result also holds when nothing was found: closeAt is then npos, and no later
        // start exceeds it.
        if (closeFrom == std::string_view::npos || from < closeFrom || from > closeAt) {
            closeFrom = from;
            closeAt = text.find("?=", from);
        }
        return closeAt;
    };
    while (i < text.size()) {
        if (text[i] == '=' && i + 1 < text.size() && text[i + 1] == '?') {
            std::size_t q1 = text.find('?', i + 2);
            std::size_t q2 = q1 == std::string_view::npos ? q1 : text.find('?', q1 + 1);
            // Exactly one character must stand between the second and third "?". The search starts
            // behind the third, so a payload that begins with "=" is not mistaken for the close.
            std::size_t end =
                q2 == std::string_view::npos || q2 != q1 + 2 ? std::string_view::npos : findClose(q2 + 1);
            // A word holds no blank: checked before decoding, so that a far close does not make
            // every start decode the text up to it.
            if (end != std::string_view::npos &&
                text.substr(q2 + 1, end - q2 - 1).find(' ') != std::string_view::npos)
                end = std::string_view::npos;
            if (end != std::string_view::npos) {
                std::string charset(text.substr(i + 2, q1 - i - 2));
                std::size_t star = charset.find('*');
                // Cuts off a language tag: "utf-8*en" becomes "utf-8".
                if (star != std::string::npos) charset.resize(star);
                char enc = text[q1 + 1];
                std::string_view payload = text.substr(q2 + 1, end - q2 - 1);
                std::string bytes;
                bool ok = true;
                if (enc == 'b' || enc == 'B') {
                    bytes = DecodeBase64(payload);
                } else if (enc == 'q' || enc == 'Q') {
                    for (std::size_t k = 0; k < payload.size(); ++k) {
                        char c = payload[k];
                        if (c == '_')
                            bytes += ' ';
                        else if (c == '=' && k + 2 < payload.size() && HexValue(payload[k + 1]) >= 0 &&
                                 HexValue(payload[k + 2]) >= 0) {
                            bytes +=
                                static_cast<char>(HexValue(payload[k + 1]) * 16 + HexValue(payload[k + 2]));
                            k += 2;
                        } else
                            bytes += c;
                    }
                } else {
                    // With an unknown encoding letter the word is left in the text as it stands.
                    ok = false;
                }
                if (ok) {
                    // Blanks between two encoded words only separate them, so they are taken out
                    // again here; a blank between a word and plain text stays.
                    if (lastWasEncoded && pendingBlankStart != std::string::npos)
                        out.resize(pendingBlankStart);
                    out += CharsetToUtf8(bytes, charset);
                    i = end + 2;
                    lastWasEncoded = true;
                    pendingBlankStart = std::string::npos;
                    continue;
                }
            }
        }
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // Remembers only where the run of blanks began in out; they are written for now, as it
            // is not yet known whether another encoded word follows.
            if (lastWasEncoded && pendingBlankStart == std::string::npos) pendingBlankStart = out.size();
        } else {
            lastWasEncoded = false;
            pendingBlankStart = std::string::npos;
        }
        out += c;
        ++i;
    }
    return out;
}

// Percent-encodes every byte outside a fixed ASCII set, so a two-byte "é" gives "%C3%A9". "%", "'"
// and "*" are encoded because they have a meaning of their own in extended parameters. No charset
// prefix is added.
std::string EncodeParameterValue(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
                     c == '#' || c == '$' || c == '&' || c == '+' || c == '-' || c == '.' || c == '^' ||
                     c == '_' || c == '`' || c == '|' || c == '~';
        if (plain)
            out += static_cast<char>(c);
        else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string CharsetToUtf8(std::string_view bytes, std::string_view charset) {
    std::string cs = AsciiLowerCase(charset);
    // Text labelled ASCII is taken as UTF-8, of which it is a subset; the bytes are not validated.
    if (cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "us-ascii" || cs == "ascii")
        return std::string(bytes);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(cs.c_str(), &status), ucnv_close);
    // An unknown charset is not an error: the caller gets the bytes as they came.
    if (U_FAILURE(status) || !conv) return std::string(bytes);
    std::vector<UChar> wide(bytes.size() * 2 + 4);
    status = U_ZERO_ERROR;
    int32_t len = ucnv_toUChars(conv.get(), wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                                static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) return std::string(bytes);
    // A UTF-16 unit needs at most 3 bytes in UTF-8, and a surrogate pair needs 4 for its two
    // units, so this always suffices; the string is cut to the real length afterwards.
    std::string out(static_cast<std::size_t>(len) * 3 + 4, '\0');
    int32_t outLen = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLen, wide.data(), len, &status);
    if (U_FAILURE(status)) return std::string(bytes);
    out.resize(static_cast<std::size_t>(outLen));
    return out;
}

} // namespace vorn
