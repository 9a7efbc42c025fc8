#pragma once
// Collators of the engine's languages: one per (language id, sort id, case rule), made on first use
// and kept for the life of the process, shared by all threads (set up once, then only read).
//
// A language id is a 16-bit Windows language identifier (0x0407 German, 0x040A traditional
// Spanish); sort id 1 under a German language id is the phone-book order (ä = ae). The strengths
// stand for the comparison flags the engine uses: accents are always ignored, symbols and
// punctuation count, and case counts unless the comparison is case-insensitive. Language id 0 has
// no collator: it means byte order, which for UTF-8 is code-point order.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// The ICU locale name of a language and sort ("de_DE@collation=phonebook"); empty when the pair
// names no locale (language id 0, an unknown id, an unknown sort id).
std::string GetCollationLocaleName(uint16_t languageId, uint16_t sortId);

// True when the pair names a locale for which a collator can be made.
bool IsCollationAvailable(uint16_t languageId, uint16_t sortId);

// Compares two UTF-8 texts (whole views; malformed bytes compare as U+FFFD) with the collator of
// the pair: -1, 0 or 1. A pair without a locale of its own uses the root order. Language id 0 is
// the caller's business (byte order); here it also gets the root order.
int CollateUtf8(uint16_t languageId, uint16_t sortId, bool caseInsensitive, std::string_view text1,
                std::string_view text2);

// Prefixes under a collator. A text "begins with" a prefix when its first characters (as many as
// the prefix has) compare equal to it at primary strength or finer. CollationPrefixKeepsOrder is
// true only where every such text has a primary sort key that begins with the prefix's, so that
// the texts form one run of the collator's order: false where one of the pair's contractions or
// context mappings may join the prefix's last characters with the characters after them (Czech
// "c" before "h"), or a combining mark with a weight of its own may be reordered across them.
bool CollationPrefixKeepsOrder(uint16_t languageId, uint16_t sortId, std::string_view prefix);
// The primary-strength sort key of a text without its terminator: under CollationPrefixKeepsOrder
// a text that begins with the prefix has a key beginning with the prefix's key, and the texts
// after that run in the collator's order have keys above it.
std::string CollationPrimaryKey(uint16_t languageId, uint16_t sortId, std::string_view text);

// Version of the collation rules behind a pair (four bytes as ICU gives them). Indexes whose text
// keys were ordered under one version must be rebuilt when the version read at open differs.
// All zero for language id 0, whose byte order never changes.
using TCollationVersion = std::array<uint8_t, 4>;
TCollationVersion GetCollationVersion(uint16_t languageId, uint16_t sortId);
// "153.120.42"; "0.0.0.0" for language id 0.
std::string CollationVersionText(const TCollationVersion& version);

// Writes the pair's version into 4 bytes of a file header, and checks bytes read back. Zero bytes
// (a file written before versions were kept) match only under language id 0.
void StoreCollationVersion(uint8_t* destination, uint16_t languageId, uint16_t sortId);
bool CollationVersionMatches(const uint8_t* stored, uint16_t languageId, uint16_t sortId);

} // namespace vorn
