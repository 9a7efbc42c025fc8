#pragma once
// Small stateless helpers that the whole engine shares: path and table-name handling, unique
// temporary names, whole-buffer compression, the text functions behind the expression language,
// rounding, character classes of names, counters, and the comparisons of the caches.
// Texts are bytes (UTF-8 passes through untouched); nothing here depends on the process locale.

#include "platform/values/Bcd.h"
#include "platform/values/Currency.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// ---- Paths and names ---------------------------------------------------------------------
// Paths use "/" as the delimiter. A path is a text of at most MaxPathLength bytes: a longer one
// is never cut (a cut path names another file); every function below that takes or makes a path
// raises CELLAR_OSUNKNOWN with the OS error ENAMETOOLONG and the path as table context instead.

inline constexpr char PathDelimiterChar = '/';
inline constexpr char AltPathDelimiterChar = '\\'; // turned into "/" by ConvertSlashes
inline constexpr char ExtensionDelimiterChar = '.';
inline constexpr size_t MaxPathLength = 255;

// Raises as described above when path is longer than MaxPathLength bytes.
void CheckPathLength(std::string_view path);

// Every "\" replaced by "/" (names written with the other delimiter still find their file).
std::string ConvertSlashes(std::string_view path);

// Trimmed (blanks and control characters at both ends); "/" appended when not empty and not
// already ending with "/".
std::string IncludeTrailingDelimiter(std::string_view path);
// Trimmed; one "/" removed from that end when present.
std::string RemoveTrailingDelimiter(std::string_view path);
std::string RemoveLeadingDelimiter(std::string_view path);
// Trimmed; every "/" removed from that end (both ends for TrimPathDelimiters).
std::string TrimTrailingDelimiters(std::string_view path);
std::string TrimLeadingDelimiters(std::string_view path);
std::string TrimPathDelimiters(std::string_view path);

// True when the name is empty or holds "/" or "\": it is then no bare table name.
bool HasPathPart(std::string_view name);

// The name without its extension when the last "." lies after the last "/" and that extension
// (with its dot, without regard to ASCII case) equals the given one; an empty given extension
// strips any extension; otherwise the name unchanged. StripFileExt("customer.dat", ".DAT") is
// "customer"; StripFileExt("/data.dir/customer", ".DAT") stays as it is.
std::string StripFileExt(std::string_view name, std::string_view extension);

// StripFileExt of the file-name part (what follows the last "/"): how table names are taken
// from file names.
std::string ExtractBaseName(std::string_view path, std::string_view extension);

// The trimmed name with its extension replaced by newExtension when that extension equals
// oldExtension (without regard to case), else with newExtension appended:
// ReplaceOrAddExt("orders", ".DAT", ".IDX") and ReplaceOrAddExt("orders.dat", ".DAT", ".IDX")
// both give "orders.IDX".
std::string ReplaceOrAddExt(std::string_view name, std::string_view oldExtension,
                            std::string_view newExtension);

// Answers whether a file of that name exists, in memory or on disk as asked.
using TFileExistsFunc = std::function<bool(const std::string& name, bool inMemory)>;

// IncludeTrailingDelimiter(directory) + the first 5 digits of the calling thread's id + a
// counter from 0 + extension, for the first counter whose name does not exist (asked of exists;
// without it, on disk: lstat finds nothing; in memory: counter 0). The name is only unique, not
// reserved: create it exclusively (platform/os/TempFiles.h) in a folder nobody else can write to.
std::string MakeUniqueFileName(std::string_view directory, std::string_view extension, bool inMemory,
                               const TFileExistsFunc& exists = {});

// ---- Text helpers (bytes; a cut never splits a UTF-8 character) ----------------------------

// 1-based position of the last occurrence of part in text; 0 when none or part is empty.
size_t LastPos(std::string_view part, std::string_view text);
// ch put in front until text has length bytes; a longer text stays as it is.
std::string PadLeft(std::string_view text, size_t length, char ch);
// The first or last n bytes, cut by the one rule of platform/text/Utf8.h (Utf8Cut, Utf8CutTail).
std::string LeftCopy(std::string_view text, size_t n);
std::string RightCopy(std::string_view text, size_t n);
// Head of text up to the first separator; text becomes what follows the separator. Without a
// separator (or with an empty one) the whole text, text becoming empty.
std::string SplitFirst(std::string& text, std::string_view separator);
// The parts between single blanks; two blanks in a row give an empty part; an empty text gives
// no part. The list is cleared first.
void SplitBySpaces(std::string_view text, std::vector<std::string>& list);
// Every carriage return and line feed removed.
std::string RemoveLineBreaks(std::string_view text);
// Every doubled quote reduced to one, scanning from the end: quote '"' only doubled double
// quotes, '\'' only doubled single quotes, any other value both kinds.
std::string CollapseDoubledQuotes(char quote, std::string_view text);

// The text without ch at its start, its end, or both.
std::string TrimCharLeft(std::string_view text, char ch);
std::string TrimCharRight(std::string_view text, char ch);
std::string TrimChar(std::string_view text, char ch);
// 1-based position of the first occurrence, 0 when none or part is empty.
size_t PosText(std::string_view part, std::string_view text);
// Non-overlapping occurrences searched from the left; 0 for an empty part.
size_t CountOccurrences(std::string_view part, std::string_view text);
// Length of the text after ReplaceAllText.
size_t ReplacedLength(std::string_view part, std::string_view replacement, std::string_view text);
// Every non-overlapping occurrence from the left replaced ("aaaaa", "aa" by "b": "bba"); an empty
// part, or part equal to replacement, leaves the text unchanged.
std::string ReplaceAllText(std::string_view part, std::string_view replacement, std::string_view text);

// ---- Character classes (8-bit characters) -------------------------------------------------
// "A"-"Z", "a"-"z", "_" and bytes 128 to 254 (so UTF-8 letters qualify).
bool IsIdentifierStart(unsigned char ch);
bool IsDigit(unsigned char ch);
bool IsIdentifierChar(unsigned char ch);   // IsIdentifierStart or IsDigit
bool IsIdentifierSymbol(unsigned char ch); // "!", "$", "@"

// ---- Compression (zlib stream format) -----------------------------------------------------

// What UncompressBuffer accepts at most unless the caller gives its own limit.
inline constexpr size_t DefaultUncompressLimit = size_t(256) << 20; // 256 MiB

// Deflate at level 9 into a new buffer (zlib header and checksum included). Any failure raises
// CELLAR_COMPRESS with an empty context.
std::vector<uint8_t> CompressBuffer(const void* input, size_t size);
// Inflate one whole zlib stream into a new buffer, streaming, never holding more than maxSize
// bytes of output. Any failure raises CELLAR_UNCOMPRESS with an empty context: corrupt or
// truncated input, a wrong checksum, bytes after the end of the stream, or output beyond maxSize.
std::vector<uint8_t> UncompressBuffer(const void* input, size_t size,
                                      size_t maxSize = DefaultUncompressLimit);

// ---- Numbers --------------------------------------------------------------------------------

// 0 for 0; otherwise value x 10^decimals, plus 0.5 (minus 0.5 below zero), truncated, divided
// back: halves round away from zero. RoundFloat(0, 2.5) = 3, RoundFloat(0, -2.5) = -3.
double RoundFloat(int decimals, double value);
// base multiplied count times; 1 for a count of 0 or less.
double PowerOf(int count, double base);
// The currency value rounded to at most 4 decimals (more are taken as 4, fewer than 0 as 0),
// halves away from zero, in its own fixed point: RoundCurrency(2, 1.0050) = 1.0100. A rounding
// that would leave the 64-bit range keeps the nearest value towards zero instead.
Currency RoundCurrency(int decimals, Currency currency);
// A BCD value of precision 32 with the given decimals (0 to 31); raises EConvertError
// "Invalid BCD value" when it cannot hold the value with them.
TBcd CurrencyToBCD(int decimals, Currency currency);
// The currency value of a BCD, rounded half away from zero to 4 decimals; 0 when its precision
// is 0. Raises EConvertError "Invalid BCD value" for an invalid or too large BCD.
Currency BCDToCurrency(const TBcd& bcd);
// n + 1, or 1 after 2147483647: how auto-increment values and revisions wrap.
int32_t NextCounterValue(int32_t n);

inline int32_t MaxInt(int32_t a, int32_t b) {
    return a > b ? a : b;
}
inline int32_t MinInt(int32_t a, int32_t b) {
    return a < b ? a : b;
}
inline uint16_t MinWord(uint16_t a, uint16_t b) {
    return a < b ? a : b;
}
inline uint8_t MaxByte(uint8_t a, uint8_t b) {
    return a > b ? a : b;
}
inline int64_t Negate(int64_t n) {
    return -n;
}

// ---- Buffers and lists -----------------------------------------------------------------------

// target cleared, given source's capacity and items.
template <class T> void CopyList(const std::vector<T>& source, std::vector<T>& target) {
    target.clear();
    target.reserve(source.capacity());
    target.assign(source.begin(), source.end());
}
// Number of equal leading bytes of a and b within length, at most 254.
size_t CommonPrefixLength(const uint8_t* a, const uint8_t* b, size_t length);
// Number of zero bytes at the end of buffer[0, length), at most 254.
size_t TrailingZeroCount(const uint8_t* buffer, size_t length);
// count zero bytes.
void ZeroFill(void* buffer, size_t count);

// ---- Cache comparisons -----------------------------------------------------------------------

// -1, 0 or 1.
inline int CompareIntegers(int64_t a, int64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}
// For the binary searches of the page, record and block caches: the item's number (its
// GetNumber()) against a key, and two items by number.
template <class TItem> int CompareNumberWithKey(const TItem* item, int64_t key) {
    return CompareIntegers(static_cast<int64_t>(item->GetNumber()), key);
}
template <class TItem> int CompareItemNumbers(const TItem* item1, const TItem* item2) {
    return CompareIntegers(static_cast<int64_t>(item1->GetNumber()),
                           static_cast<int64_t>(item2->GetNumber()));
}

// An error procedure that does nothing: the remote client installs it in the socket layer so
// that socket failures reach it only through its own checks.
inline void IgnoreSocketError(int /*socketError*/) {}

} // namespace vorn
