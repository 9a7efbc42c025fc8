#pragma once
// Content and header codings of Internet mail: base64, quoted-printable, encoded words
// in headers and encoded parameter values, and charset conversion to UTF-8.
// Encoders write CR LF line ends and keep lines within the mail line limits.

#include <string>
#include <string_view>

namespace vorn {

// Base64 in lines of 76 characters, each ended by CR LF (also the last).
std::string EncodeBase64Lines(std::string_view data);
void AppendBase64Lines(std::string& out, std::string_view data);
// Decodes base64; characters outside the alphabet (line ends, blanks) are skipped.
std::string DecodeBase64(std::string_view text);

// Quoted-printable of a text: its line ends (CR LF, LF or CR) become hard CR LF breaks,
// lines are cut by soft breaks within 76 characters, a UTF-8 character is never split
// between two lines, and blanks before a line end are encoded.
std::string EncodeQuotedPrintable(std::string_view text);
void AppendQuotedPrintable(std::string& out, std::string_view text);
std::string DecodeQuotedPrintable(std::string_view text);

// True when a header text can be written as it is: printable ASCII and blanks only,
// and nothing that a reader would take for an encoded word.
bool IsPlainHeaderText(std::string_view text);

// Encoded words ("=?utf-8?b?...?=" or "=?utf-8?q?...?=") for the whole UTF-8 text,
// each at most 75 characters, joined by CR LF and a blank (a fold). firstLineUsed is the
// number of characters already on the first line (the header name and ": ").
std::string EncodeHeaderWords(std::string_view text, std::size_t firstLineUsed);
// Decodes encoded words in a header text to UTF-8; blanks between two encoded words
// are dropped, malformed words stay as they are.
std::string DecodeHeaderWords(std::string_view text);

// Percent-encoding of a parameter value for an extended parameter (utf-8''...).
std::string EncodeParameterValue(std::string_view text);

// Converts text in the named charset to UTF-8; an unknown or empty charset leaves the
// bytes as they are (they are then taken to be UTF-8).
std::string CharsetToUtf8(std::string_view bytes, std::string_view charset);

} // namespace vorn
