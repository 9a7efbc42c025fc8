#pragma once
// Character-set and letter-case helpers for UTF-8 text. Nothing here depends on the process
// locale: case mapping uses the root (language-neutral) rules.

#include <string>
#include <string_view>

#include "platform/text/Utf8.h"

namespace vorn {

// The UTF-8 form of a Windows-1252 text. Bytes that the code page leaves undefined become the
// C1 control of the same number, so no byte is lost.
std::string Windows1252ToUtf8(std::string_view text);

// Bytes of a text file as UTF-8: a leading UTF-8 byte-order mark is dropped; text that is not
// valid UTF-8 is taken as Windows-1252 and converted.
std::string TextFileBytesToUtf8(std::string_view bytes);

// ASCII-only case changes: other bytes, and so every byte of a multi-byte character, unchanged.
std::string AsciiUpperCase(std::string_view text);
std::string AsciiLowerCase(std::string_view text);
// (ASCII case-insensitive equality: SameTextAscii in platform/os/OsFiles.h.)

// (Validation and length-keeping case mapping of UTF-8: platform/text/Utf8.h.)
// Case-insensitive equality by Unicode case folding ("Straße" equals "STRASSE").
bool SameTextUtf8(std::string_view a, std::string_view b);

// The text without blanks and control characters (bytes up to ' ') at both ends / one end.
std::string TrimText(std::string_view text);
std::string TrimLeftText(std::string_view text);
std::string TrimRightText(std::string_view text);

} // namespace vorn
