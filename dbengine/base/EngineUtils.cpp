// The engine's shared stateless helpers: names and paths, temporary names, compression, the text
// functions of the expression language, rounding and counters.
#include "dbengine/base/EngineUtils.h"

#include "dbengine/base/EngineErrors.h"
#include "platform/os/OsError.h"
#include "platform/os/OsPaths.h"
#include "platform/os/OsSync.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <zlib.h>

namespace vorn {

namespace {

// The cast matters where char is signed: bytes from 128 up, as in UTF-8 text, would otherwise be
// negative, compare below a space and be trimmed away. Space and every control character, NUL
// included, count as trimmable.
bool IsTrimmed(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// The result is a view into the caller's storage, so it must not outlive that text. Text made up
// only of trimmable characters gives an empty view.
std::string_view TrimView(std::string_view s) {
    while (!s.empty() && IsTrimmed(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsTrimmed(s.back()))
        s.remove_suffix(1);
    return s;
}

// Works on ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through unchanged.
char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

// Position of the extension's dot when the last "." lies after the last "/", else npos.
size_t ExtensionDot(std::string_view name) {
    size_t dot = name.rfind(ExtensionDelimiterChar);
    if (dot == std::string_view::npos) return dot;
    size_t slash = name.rfind(PathDelimiterChar);
    // A dot before the last delimiter belongs to a directory: in "data.v1/orders" the dot is at 4
    // and the slash at 7, so the name has no extension.
    if (slash != std::string_view::npos && slash > dot) return std::string_view::npos;
    return dot;
}

} // namespace

// ---- Paths and names ---------------------------------------------------------------------

void CheckPathLength(std::string_view path) {
    if (path.size() > MaxPathLength) {
        // The OS error must be set before the raise, because RaiseEngineError stores the calling
        // thread's OS error number in the context. The path itself travels in the table slot. A
        // path of exactly MaxPathLength bytes still passes.
        SetOSError(ENAMETOOLONG);
        RaiseEngineError(CELLAR_OSUNKNOWN, {}, {}, {}, path);
    }
}

// Each character is replaced one for one, so the length checked at the start is also the length of
// the result.
std::string ConvertSlashes(std::string_view path) {
    CheckPathLength(path);
    std::string out(path);
    std::replace(out.begin(), out.end(), AltPathDelimiterChar, PathDelimiterChar);
    return out;
}

std::string IncludeTrailingDelimiter(std::string_view path) {
    CheckPathLength(path);
    std::string out(TrimView(path));
    // An empty path stays empty; adding the delimiter would turn "no directory" into the root
    // directory.
    if (!out.empty() && out.back() != PathDelimiterChar) out += PathDelimiterChar;
    // The added delimiter can push a path that just fitted over the limit, so the result is
    // checked again.
    CheckPathLength(out);
    return out;
}

namespace {
// The trimmed path without one delimiter (or, with all, every delimiter) at its end or start.
std::string StripDelimiters(std::string_view path, bool atEnd, bool all) {
    CheckPathLength(path);
    std::string_view t = TrimView(path);
    // With all unset the loop ends after one delimiter: "dir//" becomes "dir/", while with all set
    // it becomes "dir". A path of nothing but delimiters can become empty.
    while (!t.empty() && (atEnd ? t.back() : t.front()) == PathDelimiterChar) {
        if (atEnd)
            t.remove_suffix(1);
        else
            t.remove_prefix(1);
        if (!all) break;
    }
    return std::string(t);
}
} // namespace

std::string RemoveTrailingDelimiter(std::string_view path) {
    return StripDelimiters(path, true, false);
}
std::string RemoveLeadingDelimiter(std::string_view path) {
    return StripDelimiters(path, false, false);
}
std::string TrimTrailingDelimiters(std::string_view path) {
    return StripDelimiters(path, true, true);
}
std::string TrimLeadingDelimiters(std::string_view path) {
    return StripDelimiters(path, false, true);
}

std::string TrimPathDelimiters(std::string_view path) {
    return TrimLeadingDelimiters(TrimTrailingDelimiters(path));
}

// An empty name also answers true, so false means a non-empty name with neither kind of delimiter
// in it.
bool HasPathPart(std::string_view name) {
    return name.empty() || name.find(PathDelimiterChar) != std::string_view::npos ||
           name.find(AltPathDelimiterChar) != std::string_view::npos;
}

// The extension is given with its dot and compared without regard to ASCII case; an empty one
// matches whatever extension is there. "Orders.DAT" with ".dat" gives "Orders", with ".idx" it
// comes back unchanged. Only the last extension is removed, so "a.b.c" with an empty extension
// gives "a.b".
std::string StripFileExt(std::string_view name, std::string_view extension) {
    CheckPathLength(name);
    size_t dot = ExtensionDot(name);
    if (dot != std::string_view::npos && (extension.empty() || EqualsNoCase(name.substr(dot), extension)))
        return std::string(name.substr(0, dot));
    return std::string(name);
}

// Splits at PathDelimiterChar only, so a path with the alternative delimiter has to go through
// ConvertSlashes first. A path that ends in a delimiter gives an empty name.
std::string ExtractBaseName(std::string_view path, std::string_view extension) {
    CheckPathLength(path);
    size_t slash = path.rfind(PathDelimiterChar);
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return StripFileExt(file, extension);
}

// Only the expected old extension is replaced; any other is kept as part of the name. With ".old"
// and ".new", "t.old" becomes "t.new" but "t.abc" becomes "t.abc.new". An empty oldExtension never
// matches, since the compared part holds at least the dot, so the new extension is then simply
// appended. newExtension must bring its own dot.
std::string ReplaceOrAddExt(std::string_view name, std::string_view oldExtension,
                            std::string_view newExtension) {
    CheckPathLength(name);
    std::string_view t = TrimView(name);
    size_t dot = ExtensionDot(t);
    std::string out;
    if (dot != std::string_view::npos && EqualsNoCase(t.substr(dot), oldExtension))
        out = std::string(t.substr(0, dot));
    else
        out = std::string(t);
    out += newExtension;
    CheckPathLength(out);
    return out;
}

// Builds directory, up to five leading digits of the thread id, a counter and the extension, and
// counts up until a name is free. For thread 1234567 in "/tmp" with ".tmp" the candidates are
// "/tmp/123450.tmp", "/tmp/123451.tmp" and so on. The loop has no limit of its own: it ends with a
// free name or with an exception. No file is created here.
std::string MakeUniqueFileName(std::string_view directory, std::string_view extension, bool inMemory,
                               const TFileExistsFunc& exists) {
    std::string prefix = IncludeTrailingDelimiter(directory);
    char digits[24];
    long long tid = static_cast<long long>(CurrentThreadId());
    auto res = std::to_chars(digits, digits + sizeof digits, tid < 0 ? -tid : tid);
    prefix.append(digits, std::min<size_t>(5, size_t(res.ptr - digits)));
    for (uint64_t counter = 0;; ++counter) {
        std::string name = prefix;
        auto cres = std::to_chars(digits, digits + sizeof digits, counter);
        name.append(digits, cres.ptr);
        name += extension;
        CheckPathLength(name);
        bool taken;
        // The caller's check takes precedence for both kinds of name. Without one, a disk name is
        // looked up in the file system, and an in-memory name is accepted at the first candidate.
        if (exists) {
            taken = exists(name, inMemory);
        } else if (inMemory) {
            taken = false;
        } else {
            taken = PathExists(name);
        }
        if (!taken) return name;
    }
}

// ---- Text helpers ----------------------------------------------------------------------------

size_t LastPos(std::string_view part, std::string_view text) {
    if (part.empty()) return 0;
    size_t p = text.rfind(part);
    return p == std::string_view::npos ? 0 : p + 1;
}

// Lengths are in bytes, and text that is already long enough is returned whole, never cut. "42"
// padded to 5 with '0' gives "00042".
std::string PadLeft(std::string_view text, size_t length, char ch) {
    std::string out;
    if (text.size() < length) out.assign(length - text.size(), ch);
    out += text;
    return out;
}

std::string LeftCopy(std::string_view text, size_t n) {
    return Utf8Cut(text, n);
}

std::string RightCopy(std::string_view text, size_t n) {
    return Utf8CutTail(text, n);
}

// Takes the first part off text and leaves the rest: "a;b;c" returns "a" and leaves "b;c". Without
// a match, or with an empty separator, the whole text is returned and text ends up empty. "a;" and
// "a" therefore leave the same state behind.
std::string SplitFirst(std::string& text, std::string_view separator) {
    size_t p = separator.empty() ? std::string::npos : text.find(separator);
    if (p == std::string::npos) {
        std::string head = std::move(text);
        // A moved-from string has an unspecified value, so it is cleared to give callers a
        // reliable end condition.
        text.clear();
        return head;
    }
    std::string head = text.substr(0, p);
    text.erase(0, p + separator.size());
    return head;
}

// Each single space separates, so "a  b" with two spaces gives "a", "" and "b", and a trailing
// space adds an empty last item. Empty text gives an empty list. text must not point into list,
// whose strings are destroyed before text is read.
void SplitBySpaces(std::string_view text, std::vector<std::string>& list) {
    list.clear();
    if (text.empty()) return;
    size_t start = 0;
    for (;;) {
        size_t p = text.find(' ', start);
        if (p == std::string_view::npos) {
            list.emplace_back(text.substr(start));
            return;
        }
        list.emplace_back(text.substr(start, p - start));
        start = p + 1;
    }
}

std::string RemoveLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

std::string CollapseDoubledQuotes(char quote, std::string_view text) {
    auto collapses = [quote](char c) {
        // For a double or single quote only that character is collapsed; any other value of quote
        // collapses doubled pairs of both kinds.
        if (quote == '"' || quote == '\'') return c == quote;
        return c == '"' || c == '\'';
    };
    // Walk from the end, keeping one of each doubled pair; the result is built reversed.
    std::string rev;
    rev.reserve(text.size());
    size_t i = text.size();
    while (i > 0) {
        char c = text[i - 1];
        rev += c;
        // A pair is consumed as a unit, so its kept quote cannot pair again with the next one:
        // four quotes in a row become two, and three also become two.
        if (i >= 2 && collapses(c) && text[i - 2] == c)
            i -= 2;
        else
            i -= 1;
    }
    return std::string(rev.rbegin(), rev.rend());
}

std::string TrimCharLeft(std::string_view text, char ch) {
    while (!text.empty() && text.front() == ch)
        text.remove_prefix(1);
    return std::string(text);
}

std::string TrimCharRight(std::string_view text, char ch) {
    while (!text.empty() && text.back() == ch)
        text.remove_suffix(1);
    return std::string(text);
}

std::string TrimChar(std::string_view text, char ch) {
    return TrimCharLeft(TrimCharRight(text, ch), ch);
}

size_t PosText(std::string_view part, std::string_view text) {
    if (part.empty()) return 0;
    size_t p = text.find(part);
    return p == std::string_view::npos ? 0 : p + 1;
}

// Matches do not overlap, because the search resumes behind the last one: "aa" occurs twice in
// "aaaaa".
size_t CountOccurrences(std::string_view part, std::string_view text) {
    if (part.empty()) return 0;
    size_t count = 0;
    for (size_t p = text.find(part); p != std::string_view::npos; p = text.find(part, p + part.size()))
        ++count;
    return count;
}

size_t ReplacedLength(std::string_view part, std::string_view replacement, std::string_view text) {
    if (part.empty() || part == replacement) return text.size();
    size_t count = CountOccurrences(part, text);
    // Subtracting first cannot wrap, since non-overlapping matches never cover more than the text.
    // Replacing "aa" by "b" in "aaaaa" gives 5 - 4 + 2 = 3. The count must follow the same
    // matching as ReplaceAllText, which reserves this size.
    return text.size() - count * part.size() + count * replacement.size();
}

std::string ReplaceAllText(std::string_view part, std::string_view replacement, std::string_view text) {
    if (part.empty() || part == replacement) return std::string(text);
    std::string out;
    out.reserve(ReplacedLength(part, replacement, text));
    size_t start = 0;
    for (size_t p = text.find(part); p != std::string_view::npos; p = text.find(part, start)) {
        out.append(text.substr(start, p - start));
        out.append(replacement);
        // The search goes on in the source text behind the match, so inserted text is never
        // searched. Replacing "a" by "aa" therefore ends.
        start = p + part.size();
    }
    out.append(text.substr(start));
    return out;
}

// ---- Character classes --------------------------------------------------------------------

bool IsIdentifierStart(unsigned char ch) {
    // Bytes 128 to 254 are accepted so that the bytes of non-ASCII UTF-8 characters can form
    // identifiers; 255 is refused.
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_' || (ch >= 128 && ch <= 254);
}

bool IsDigit(unsigned char ch) {
    return ch >= '0' && ch <= '9';
}

bool IsIdentifierChar(unsigned char ch) {
    return IsIdentifierStart(ch) || IsDigit(ch);
}

bool IsIdentifierSymbol(unsigned char ch) {
    return ch == '!' || ch == '$' || ch == '@';
}

// ---- Compression ----------------------------------------------------------------------------

namespace {

// zlib counts in 32-bit units; whole buffers may be larger, so input is fed in slices.
constexpr size_t MaxSlice = UINT_MAX;

// Hands zlib the next slice of the input once it has used up the last one.
void FeedSlice(z_stream& zs, const uint8_t*& in, size_t& inLeft) {
    // Refilling while avail_in is not zero would drop input that zlib has not read yet. After the
    // call, inLeft counts only bytes not yet handed over, so zero does not mean that zlib has
    // consumed them all.
    if (zs.avail_in == 0 && inLeft > 0) {
        size_t slice = std::min(inLeft, MaxSlice);
        zs.next_in = const_cast<Bytef*>(in);
        zs.avail_in = uInt(slice);
        in += slice;
        inLeft -= slice;
    }
}

// Releases zlib's internal state on every way out, including the exceptions raised inside the
// loop. It is created only after a successful init. TInflateGuard does the same for inflate.
struct TDeflateGuard {
    z_stream* s;
    ~TDeflateGuard() { deflateEnd(s); }
};

struct TInflateGuard {
    z_stream* s;
    ~TInflateGuard() { inflateEnd(s); }
};

} // namespace

std::vector<uint8_t> CompressBuffer(const void* input, size_t size) {
    // A null pointer is accepted with size 0; the result is then a valid stream with empty
    // content, not an empty vector.
    if (input == nullptr && size != 0) RaiseEngineError(CELLAR_COMPRESS);
    std::vector<uint8_t> out;
    // Zeroed allocator fields tell zlib to use its default allocation functions.
    z_stream zs{};
    if (deflateInit(&zs, 9) != Z_OK) RaiseEngineError(CELLAR_COMPRESS);
    {
        TDeflateGuard guard{&zs};
        try {
            out.resize(size_t(deflateBound(&zs, uLong(size))));
        } catch (const std::bad_alloc&) {
            RaiseEngineError(CELLAR_COMPRESS);
        }
        const uint8_t* in = static_cast<const uint8_t*>(input);
        size_t inLeft = size;
        size_t produced = 0;
        for (;;) {
            FeedSlice(zs, in, inLeft);
            // deflate needs output room to make progress, so the buffer grows whenever it is full
            // and the stream has not ended.
            if (produced == out.size()) out.resize(out.size() + 65536);
            size_t room = std::min(out.size() - produced, MaxSlice);
            zs.next_out = out.data() + produced;
            zs.avail_out = uInt(room);
            // Z_FINISH may be given only once the last slice has been handed over. From then on
            // inLeft stays 0, so each further call repeats Z_FINISH, as zlib requires until it
            // reports Z_STREAM_END.
            int ret = deflate(&zs, inLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
            produced += room - zs.avail_out;
            if (ret == Z_STREAM_END) break;
            // Z_BUF_ERROR only means that this call could make no progress; the next round
            // supplies more input or room.
            if (ret != Z_OK && ret != Z_BUF_ERROR) RaiseEngineError(CELLAR_COMPRESS);
        }
        out.resize(produced);
    }
    return out;
}

namespace {

// Runs one inflate over the whole input. With target empty the output goes to a scratch buffer
// and is only counted; otherwise it goes to target, which must hold exactly the output.
// Returns the output size; raises CELLAR_UNCOMPRESS for anything but one whole valid stream
// whose output is at most maxSize bytes.
size_t InflateAll(const uint8_t* input, size_t size, size_t maxSize, uint8_t* target) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) RaiseEngineError(CELLAR_UNCOMPRESS);
    TInflateGuard guard{&zs};
    constexpr size_t ScratchSize = 64 * 1024;
    std::unique_ptr<uint8_t[]> scratch(target == nullptr ? new uint8_t[ScratchSize] : nullptr);
    const uint8_t* in = input;
    size_t inLeft = size;
    size_t produced = 0;
    uint8_t spill = 0;
    for (;;) {
        FeedSlice(zs, in, inLeft);
        // Room for one byte more than the limit allows, so that exceeding it shows; in target
        // that byte goes to a spill byte, never past the end of target.
        size_t room;
        if (target == nullptr) {
            room = std::min(ScratchSize, maxSize - produced + 1);
            zs.next_out = scratch.get();
        } else if (produced == maxSize) {
            // A full target does not end the work: inflate may still have to read the end marker
            // and checksum, and it needs some output room for that. A valid stream then reaches
            // Z_STREAM_END without writing to the spill byte.
            room = 1;
            zs.next_out = &spill;
        } else {
            room = std::min(MaxSlice, maxSize - produced);
            zs.next_out = target + produced;
        }
        zs.avail_out = uInt(room);
        int ret = inflate(&zs, Z_NO_FLUSH);
        size_t got = room - zs.avail_out;
        // produced never exceeds maxSize, so the subtraction cannot wrap. With a limit of 10 and
        // 10 bytes produced, a single further byte gives 1 > 0 and raises.
        if (got > maxSize - produced)
            RaiseEngineError(CELLAR_UNCOMPRESS); // more output than the caller allows
        produced += got;
        if (ret == Z_STREAM_END) {
            // Both counts are needed: avail_in covers bytes zlib was given but did not use, inLeft
            // those it was never given.
            if (zs.avail_in != 0 || inLeft != 0)
                RaiseEngineError(CELLAR_UNCOMPRESS); // bytes after the end of the stream
            return produced;
        }
        if (ret == Z_BUF_ERROR && zs.avail_in == 0 && inLeft == 0)
            RaiseEngineError(CELLAR_UNCOMPRESS); // the stream ends early
        if (ret != Z_OK && ret != Z_BUF_ERROR) RaiseEngineError(CELLAR_UNCOMPRESS);
    }
}

} // namespace

std::vector<uint8_t> UncompressBuffer(const void* input, size_t size, size_t maxSize) {
    // Empty input is an error, because even empty content compresses to a stream of some bytes.
    if (input == nullptr || size == 0) RaiseEngineError(CELLAR_UNCOMPRESS);
    const uint8_t* in = static_cast<const uint8_t*>(input);
    // A first pass only measures (and validates) the output, so that memory is taken once, in
    // the exact size, and never for a stream that turns out to be corrupt or too large.
    size_t total = InflateAll(in, size, maxSize, nullptr);
    std::vector<uint8_t> out;
    try {
        out.resize(total);
    } catch (const std::bad_alloc&) {
        RaiseEngineError(CELLAR_UNCOMPRESS);
    }
    // The second pass is skipped for empty output: data() of an empty vector may be null, which
    // InflateAll would take as the request to measure only. Passing total as the limit matches
    // target's exact size.
    if (total > 0 && InflateAll(in, size, total, out.data()) != total) RaiseEngineError(CELLAR_UNCOMPRESS);
    return out;
}

// ---- Numbers ----------------------------------------------------------------------------------

double PowerOf(int count, double base) {
    if (count == 1 || base == 0) return count <= 0 ? 1.0 : base;
    double result = 1.0;
    for (int i = 0; i < count; ++i)
        result *= base;
    return result;
}

// Rounds halves away from zero: with 0 decimals 2.5 gives 3 and -2.5 gives -3. Negative decimals
// round to tens, hundreds and so on: with -2, 1234 is scaled to about 12.34, cut to 12 and
// returned as 1200. Infinities and NaN come back unchanged, and negative zero becomes plain zero.
double RoundFloat(int decimals, double value) {
    if (value == 0 || !std::isfinite(value)) return value == 0 ? 0.0 : value;
    double scale = decimals >= 0 ? PowerOf(decimals, 10.0) : 1.0 / PowerOf(-decimals, 10.0);
    double scaled = value * scale;
    scaled = std::trunc(scaled + (value < 0 ? -0.5 : 0.5));
    return scaled / scale;
}

Currency RoundCurrency(int decimals, Currency value) {
    int64_t currency = value.Value;
    // Currency holds four decimals, so asking for four or more leaves nothing to round.
    if (currency == 0 || decimals >= 4) return value;
    if (decimals < 0) decimals = 0;
    int64_t unit = 1;
    for (int i = decimals; i < 4; ++i)
        unit *= 10; // ten-thousandths per unit of the last kept decimal
    // 128 bits are needed because the smallest int64_t cannot be negated in 64 bits and adding
    // half could overflow near the limits.
    __int128 wide = currency;
    __int128 half = unit / 2;
    // Halves go away from zero. With 2 decimals unit is 100: 1.2345 is held as 12345, (12345 + 50)
    // / 100 = 123, and the result 12300 is 1.23; -12350 becomes -12400.
    __int128 units = wide < 0 ? -((-wide + half) / unit) : (wide + half) / unit;
    __int128 result = units * unit;
    // Rounding away from zero can leave the 64-bit range, as for INT64_MAX with 0 decimals.
    // Stepping back one unit gives the outermost multiple that still fits.
    if (result > INT64_MAX) result -= unit;
    if (result < INT64_MIN) result += unit;
    return Currency::FromScaled(static_cast<int64_t>(result));
}

TBcd CurrencyToBCD(int decimals, Currency currency) {
    TBcd exact, result;
    // The order matters: CurrToBcd fills exact with all four decimals before NormalizeBcd brings
    // it to the requested number. A failure throws EConvertError directly, not through
    // RaiseEngineError, so the last-error context stays as it was.
    if (decimals < 0 || !CurrToBcd(currency, exact, 32, 4) || !NormalizeBcd(exact, result, 32, decimals))
        throw EConvertError("Invalid BCD value");
    return result;
}

Currency BCDToCurrency(const TBcd& bcd) {
    // A precision of 0 is taken as an empty value and gives a default Currency without trying the
    // conversion.
    if (bcd.Precision == 0) return Currency{};
    Currency result;
    if (!BcdToCurr(bcd, result)) throw EConvertError("Invalid BCD value");
    return result;
}

// Wraps from INT32_MAX to 1, which avoids signed overflow and means that a counter started at 0 or
// above never comes back to 0.
int32_t NextCounterValue(int32_t n) {
    return n == INT32_MAX ? 1 : n + 1;
}

// ---- Buffers ------------------------------------------------------------------------------------

size_t CommonPrefixLength(const uint8_t* a, const uint8_t* b, size_t length) {
    size_t limit = std::min<size_t>(length, 254);
    size_t n = 0;
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

size_t TrailingZeroCount(const uint8_t* buffer, size_t length) {
    size_t limit = std::min<size_t>(length, 254);
    size_t n = 0;
    // Reads backwards from the last byte: {5, 0, 0} gives 2. With length 0 the limit is 0, so the
    // index is never formed. The count stops at 254 here too.
    while (n < limit && buffer[length - 1 - n] == 0)
        ++n;
    return n;
}

void ZeroFill(void* buffer, size_t count) {
    // memset must not be given a null pointer even for zero bytes; the test lets callers pass null
    // with a count of 0.
    if (count != 0) std::memset(buffer, 0, count);
}

} // namespace vorn
