#pragma once
// Locale-aware text comparison and case mapping of the engine, by engine locale: a 16-bit language
// id (a Windows language identifier) and a 16-bit sort id, as a table stores them.
//
// Language id 0 ("ANSI Standard") is byte order, which for UTF-8 is code-point order; every other
// language compares through its collator (platform/text/Collation.h): accents ignored, case
// significant unless asked otherwise. Texts are UTF-8; lengths count bytes and a length limit never
// makes a comparison look at part of a character. Case mapping keeps every length
// (platform/text/Utf8.h). No function here raises or depends on the process locale; all are
// reentrant.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// Windows locale id: the sort id shifted left by 16, OR the language id.
constexpr uint32_t MakeLocaleId(uint16_t languageId, uint16_t sortId) {
    return (static_cast<uint32_t>(sortId) << 16) | languageId;
}
// Windows language id: (sub shifted left by 10) OR (primary AND 0xFF).
constexpr uint16_t MakeLanguageId(uint16_t primary, uint16_t sub) {
    return static_cast<uint16_t>((sub << 10) | (primary & 0xFF));
}

inline constexpr uint16_t LanguageUSEnglish = 1033; // the case rules used for language id 0

// Kept for start-up, which sets it on one old platform only. Here the mapping never depends on it:
// source and destination may always be the same buffer.
extern std::atomic<bool> UseMappingCopy;

// True when the locale (MakeLocaleId of language and sort) can order text here: the language id
// names a known language and the sort id is 0, or 1 for a German language (phone-book order).
bool IsLocaleInstalled(uint32_t localeId);

// Order of two zero-terminated texts as -1, 0 or 1. Length 0 compares the whole texts; otherwise at
// most `length` bytes of each (fewer when a text ends sooner; a character cut by the limit is left
// out under a language). Language id 0: bytes, unsigned, a shorter text first; case-insensitive
// compares the texts as UpperCaseLocale would map them, without copying. Other languages: the
// collator of the pair. A null pointer counts as the empty text.
int CompareLocaleText(uint16_t languageId, uint16_t sortId, const char* text1, const char* text2,
                      size_t length, bool caseInsensitive);
// The same over two whole views (which may hold no zero byte).
int CompareLocaleText(uint16_t languageId, uint16_t sortId, std::string_view text1, std::string_view text2,
                      bool caseInsensitive);

// Order of two single bytes taken as one-byte texts, always case-sensitive. Under a language a
// byte of 128 or more is no character of its own and orders as U+FFFD (after the letters).
// Used to build the character-order maps.
int CompareLocaleChar(uint16_t languageId, uint16_t sortId, uint8_t char1, uint8_t char2);
// Order of two UTF-8 characters (each given as its bytes), case-sensitive; under a language two
// characters that differ only in accents are equal. The LIKE match and the expression evaluator
// compare characters with it.
int CompareLocaleChar(uint16_t languageId, uint16_t sortId, std::string_view char1, std::string_view char2);

// Map a zero-terminated text in place to upper or lower case. Each character takes its simple
// Unicode mapping when that has the same UTF-8 length (language id 0 uses the US English rules);
// under Turkish (and Azeri) "i" and "I" stay, since their mappings there change the length.
void UpperCaseLocale(uint16_t languageId, uint16_t sortId, char* text);
void LowerCaseLocale(uint16_t languageId, uint16_t sortId, char* text);
// The same over the first `length` bytes of a buffer, and over a string.
void UpperCaseLocale(uint16_t languageId, uint16_t sortId, char* buffer, size_t length);
void LowerCaseLocale(uint16_t languageId, uint16_t sortId, char* buffer, size_t length);
void UpperCaseLocale(uint16_t languageId, uint16_t sortId, std::string& text);
void LowerCaseLocale(uint16_t languageId, uint16_t sortId, std::string& text);

} // namespace vorn
