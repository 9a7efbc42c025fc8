#pragma once
// UTF-8 stepping, validation, cutting at character boundaries and the engine's case mapping.
//
// The engine treats text as bytes: lengths count bytes, and a byte that does not start a well-formed
// UTF-8 sequence (a stray continuation byte, a truncated or overlong sequence, a surrogate) is
// taken as a character of its own, one byte long, that maps to itself. Nothing here depends on the
// process locale.
//
// Case mapping keeps lengths: each character is replaced by its simple Unicode upper or lower case
// only when that has the same UTF-8 length; otherwise it stays. So "ß" stays "ß", "ı" stays "ı" and
// "é" becomes "É", and keys and fixed-size fields never change length.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

inline constexpr char32_t Utf8Invalid = 0xFFFFFFFF; // code point reported for a malformed byte

// Length of the UTF-8 character that starts at text[pos] (1 to 4), 1 for a malformed byte or when
// pos is at or past the end (the caller checks the end). Never reads past text.
size_t Utf8CharLength(std::string_view text, size_t pos);

// Decodes the character at text[pos]; returns its length (as Utf8CharLength) and sets codePoint,
// Utf8Invalid for a malformed byte.
size_t DecodeUtf8(std::string_view text, size_t pos, char32_t& codePoint);

// Writes the UTF-8 form of a code point (up to 4 bytes) and returns its length; 0 for a value that
// is no Unicode scalar value (surrogates, above 10FFFF).
size_t EncodeUtf8(char32_t codePoint, char* out);
// UTF-8 length of a code point, 0 when it is no scalar value.
size_t Utf8EncodedLength(char32_t codePoint);

// True when the whole text is well-formed UTF-8 (no overlongs, no surrogates, nothing above 10FFFF).
bool IsValidUtf8(std::string_view text);

// Number of characters (malformed bytes count one each).
size_t Utf8CharCount(std::string_view text);

// The one cut rule of the suite. Characters are what Utf8CharLength steps over, so a malformed
// byte counts as a character of its own and is kept or dropped whole ("a\x80\x80bcd" cut to 2 is
// "a\x80"); a well-formed character is never split.
// The largest length <= maxBytes at which text can be cut without splitting a character
// (text.size() when it already fits).
size_t Utf8CutLength(std::string_view text, size_t maxBytes);
// The first characters of text that fit in maxBytes.
std::string Utf8Cut(std::string_view text, size_t maxBytes);
// The last characters of text that fit in maxBytes (the cut point is a character boundary as
// counted from the start of the text).
std::string Utf8CutTail(std::string_view text, size_t maxBytes);

// Simple case mapping of one code point (Unicode simple mappings, independent of the locale).
char32_t SimpleUpperCase(char32_t codePoint);
char32_t SimpleLowerCase(char32_t codePoint);

// Maps the characters of buffer[0, length) in place by the length-keeping rule above.
// A character cut by the end of the range is left as it is.
void Utf8UpperCaseInPlace(char* buffer, size_t length);
void Utf8LowerCaseInPlace(char* buffer, size_t length);
// The same on a copy.
std::string Utf8UpperCase(std::string_view text);
std::string Utf8LowerCase(std::string_view text);

// Maps the single character at text[pos] (length-keeping rule) into out (at least 4 bytes) and
// returns its length, which is also the number of bytes written (0 when pos is at the end). Used to
// compare texts case-insensitively without copying them.
size_t Utf8UpperCaseChar(std::string_view text, size_t pos, char* out);

} // namespace vorn
