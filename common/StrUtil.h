#pragma once
// Small text routines shared by all programs: splitting, searching, and the integer texts of
// edit boxes. Positions count from 1 (0 means "not found"), as everywhere in the callers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// When separator occurs in text: head := the text before its first occurrence, tail := the
// text after it, true. Otherwise head and tail are left as they were and the result is false.
// An empty separator never occurs.
bool SplitAtFirst(std::string_view text, std::string_view separator, std::string& head, std::string& tail);

// Position (from 1) of the first byte of text that is one of the bytes of set; 0 when none.
int FindFirstOfSet(std::string_view text, std::string_view set);
// False, outputs untouched, when no byte of set occurs in text; else left := the text before the
// first one, right := the text after it, true.
bool SplitAtFirstOfSet(std::string_view text, std::string_view set, std::string& left, std::string& right);

// Appends the pieces of text between separators to list (not cleared first).
// raw: every piece unchanged, empty ones included; the rest after the last separator is always
//      added, so an empty text adds one empty piece.
// not raw: pieces trimmed of blanks and control characters at both ends, empty ones dropped.
// An empty separator leaves the text in one piece. The result tells whether list holds a line.
bool SplitToList(std::string_view text, std::string_view separator, std::vector<std::string>& list, bool raw);

// Position (from 1) of the first occurrence of searched in text at or after start, compared
// exactly; 0 when there is none, when searched is empty or longer than text, or when start lies
// behind the last position where searched still fits. A start below 1 counts as 1.
int PosFrom(std::string_view searched, std::string_view text, int start);

// Finds openTag from start, then closeTag from the position after the opening tag's first
// character. position := where the opening tag begins; length := through the last character
// of the closing tag. An unclosed pair gives false, or with toEnd the stretch to the end of the
// text and true. Outputs are set only when the opening tag is found.
bool FindTagPair(std::string_view openTag, std::string_view closeTag, std::string_view text, int start,
                 bool toEnd, int& position, int& length);

// The text, trimmed, as a decimal 32-bit integer; an empty text, a text that does not convert,
// or a negative number gives 0.
int32_t SafeStrToInt(std::string_view text);
// "" for 0 or less, otherwise the decimal text.
std::string PositiveIntToStr(int32_t number);

// The highest TCP port.
inline constexpr int kMaxPort = 65535;
// A port box's text: SafeStrToInt, above kMaxPort gives 0 (the client's default port).
int32_t PortOfText(std::string_view text);
// account.port is a signed 16-bit column: ports 32768-65535 are stored as their negative
// two's-complement value and read back unsigned, so every stored port up to 32767 (and 0, the
// client's default) keeps its meaning.
int32_t PortToColumn(int32_t port);
int32_t PortOfColumn(int32_t stored);

} // namespace vorn
