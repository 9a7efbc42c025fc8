#pragma once
// String helpers of the editor. Text is UTF-8; the helpers that look at single characters look at
// ASCII ones (white space, quotes, punctuation), which never occur inside a multi-byte character.
// Positions are byte offsets from 0; -1 means "none". (Entity helpers: markup/psLookupLists.h.)

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Decodes UTF-8 into characters (Unicode scalar values). A malformed or truncated sequence gives
// one U+FFFD per maximal invalid part; nothing is read past the end.
std::u32string DecodeUtf8ToChars(std::string_view text);
// The UTF-8 form of one character; U+FFFD for a value that is no scalar value.
std::string CharToUtf8(char32_t c);
std::string CharsToUtf8(std::u32string_view chars);

// Runs of tab, LF, CR and space become one space; white space at both ends goes.
std::string CollapseWhiteSpace(std::string_view text);
// Runs of spaces and tabs become their first character.
std::string CollapseBlanks(std::string_view text);
// Spaces (not tabs) removed at both ends.
std::string TrimSpaces(std::string_view text);
// Spaces and tabs removed at the start / at the end.
std::string TrimLeadingBlanks(std::string_view text);
std::string TrimTrailingBlanks(std::string_view text);
// Every occurrence removed, again and again until none is left (an empty part changes nothing).
std::string DeleteAll(std::string_view text, std::string_view part);
// Every occurrence replaced, left to right (an empty part changes nothing).
std::string ReplaceAll(std::string_view text, std::string_view oldPart, std::string_view newPart);
// Every tab becomes n copies of the character; tabs are dropped for n <= 0.
std::string ReplaceTabsBySpaces(std::string_view text, char replacement, int n);
// Every space followed by a space becomes a non-breaking space (U+00A0).
std::string DoubleSpacesToNbsp(std::string_view text);
// Pieces between delimiters, each trimmed of spaces; an empty text gives none.
std::vector<std::string> SplitTrimmed(std::string_view text, char delimiter);
// Lines joined, each followed by CR LF.
std::string StringsToText(const std::vector<std::string>& lines);
// Split at CR LF pairs; a last piece only when not empty; single CR or LF stay in the line.
std::vector<std::string> TextToStrings(std::string_view text);
// The part after the text, joined by one ';' (a ';' the text ends with is not doubled).
std::string AppendWithSemicolon(std::string_view text, std::string_view part);
// The property names of inline style declarations ("color:red; font-weight:bold"), lower case.
std::vector<std::string> DeclarationNames(std::string_view style);
// Reads the integer before the first "," (comma not at the start) and removes it with the comma,
// else reads the whole trimmed text and clears it; false when it is no integer.
bool TakeInteger(std::string& text, int& value);
// Text between the first open and the first close character; empty unless close comes at least
// two positions after open.
std::string TextBetween(std::string_view text, char open, char close);
// Characters from one position to another, both included (both must lie in the text).
std::string CopyRange(std::string_view text, int from, int to);
int FindCharForward(std::string_view text, char c, int start);
int FindCharBackward(std::string_view text, char c, int start);
// First position from start whose character is not in the set.
int FindCharNotIn(std::string_view text, std::string_view set, int start);
// The part must not be empty. (Ps: common/ and dbengine/ have PosFrom and LastPos of their own,
// one-based; a program links all three.)
int PsPosFrom(std::string_view text, std::string_view part, int start);
int PsLastPos(std::string_view text, std::string_view part);
int FirstNonSpace(std::string_view text, int start);
// Hexadecimal value of the trimmed text; false when it is not one.
bool HexToInt(std::string_view text, int64_t& value);
// Two lower-case hexadecimal digits.
std::string ByteToHex(uint8_t b);
std::string Spaces(int n);
std::string PadLeftZeros(std::string_view text, int n);
std::string CharToString(char c);
bool IsBlank(char c);
bool IsQuote(char c);
bool IsPunctuation(char c);
// 0 blank, 1 punctuation, 2 other.
int CharClass(char c);
bool IsWhiteSpace(char c); // tab, LF, CR, space
// Decimal integer with optional sign, nothing else; false instead of an exception.
bool TryStrToIntSafe(std::string_view text, int& value);
// The address of url("...") when the trimmed text starts with "url" (any case); empty otherwise.
std::string ParseCssUrl(std::string_view text);
std::string AsciiLower(std::string_view text);

// The last characters read (at most capacity < 256), oldest first; parsers quote them in errors.
class TpsStringRingBuffer {
public:
    explicit TpsStringRingBuffer(int capacity);
    void Add(char32_t c);
    // Adds every character of a UTF-8 text.
    void AddText(std::string_view text);
    std::string GetText() const;

private:
    std::u32string Chars;
    size_t Capacity;
    size_t Oldest = 0;
};

// Splits a text into tokens at a separator.
class TpsTokenParser {
public:
    explicit TpsTokenParser(std::string text) : Text(std::move(text)) {}
    // Skips separators, then collects up to the next separator; true when the token is not empty.
    bool NextToken(char separator, std::string& token);

private:
    std::string Text;
    size_t Position = 0;
};

} // namespace vorn
