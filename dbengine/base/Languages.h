#pragma once
// The engine's languages and sort orders, the cached character-order maps, the locale-sorted
// string list, the LIKE match and the word splitting of the text index "Sys Text".
//
// A table's language id and sort id decide how its text compares, upper-cases and is indexed;
// language id 0 ("ANSI Standard") is byte order. The comparisons and case mappings themselves are
// those of platform/text/LocaleText.h. Text is UTF-8: LIKE's "_" matches one whole character, and
// words are split and cut only between characters.

#include "platform/os/OsSync.h"
#include "platform/text/LocaleText.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// ---- Languages and sort orders -------------------------------------------------------------

struct TLanguageEntry {
    std::string_view Name;
    uint16_t LanguageId;
};

inline constexpr size_t LanguageCount = 99;
inline constexpr uint16_t SortDefaultOrder = 0;
inline constexpr uint16_t SortGermanPhoneBook = 1; // the phone-book sort identifier of German
inline constexpr std::string_view DefaultOrderName = "Default Order";
inline constexpr std::string_view GermanPhoneBookOrderName = "German Phone Book Order";

// The language list in its fixed order: "ANSI Standard" (0) first, then "Afrikaans" to
// "Vietnamese". Constant; safe to read from any thread.
const std::array<TLanguageEntry, LanguageCount>& GetLanguageList();

// Position of the first entry with the language id, -1 when none has it.
int IndexOfLanguageId(uint16_t languageId);

// True when the name equals one of the list's names, compared without regard to case.
bool IsLanguageName(std::string_view name);
// Language id of the first entry whose name equals the name without regard to case; 0 when none.
uint16_t GetLanguageId(std::string_view name);

struct TSortOrderEntry {
    std::string_view Name;
    uint16_t SortId;
};
// The sort orders of a language: "Default Order" (0) for every language id, also an unknown one;
// the five German languages also "German Phone Book Order" (1).
std::vector<TSortOrderEntry> GetSortOrders(uint16_t languageId);
// True when the name is one of the language's sort orders, compared without regard to case.
bool IsSortOrderName(uint16_t languageId, std::string_view name);
// Sort id of the matching sort order of the language; 0 when none matches.
uint16_t GetSortOrderId(uint16_t languageId, std::string_view name);

// ---- Character-order maps ------------------------------------------------------------------

// Byte k is the byte that stands at place k when the bytes 0 to 255 are ordered by
// CompareLocaleChar for a locale; the identity for language id 0. Under a language the bytes of 128
// and above (never characters on their own in UTF-8) come last; bytes the locale finds equal stand
// in byte order.
using TCharMap = std::array<uint8_t, 256>;

// One byte of a map being built, with the locale it is ordered by.
struct TCharMapItem {
    uint16_t LanguageId;
    uint16_t SortId;
    uint8_t Char;
};
// CompareLocaleChar of the two items' characters under the first item's locale.
int CompareCharsOfMap(const TCharMapItem& item1, const TCharMapItem& item2);
// CompareLocaleChar of two bytes; the expression evaluator's character comparisons use it.
int CompareLocaleCharOf(uint16_t languageId, uint16_t sortId, uint8_t char1, uint8_t char2);

// Builds the map of a locale (no caching).
void BuildCharMap(uint16_t languageId, uint16_t sortId, TCharMap& map);

// The process-wide cache of maps, guarded by its own lock; a missing map is built inside it.
class TLanguageCharMapsList {
public:
    TLanguageCharMapsList();
    TLanguageCharMapsList(const TLanguageCharMapsList&) = delete;
    TLanguageCharMapsList& operator=(const TLanguageCharMapsList&) = delete;

    // Copies the cached map of the pair, building and caching it first when missing.
    void GetCharMap(uint16_t languageId, uint16_t sortId, TCharMap& map);
    size_t Count();

private:
    struct TEntry {
        uint16_t LanguageId;
        uint16_t SortId;
        TCharMap Map;
    };
    TMutex Lock;
    std::vector<TEntry> Entries GUARDED_BY(Lock);
};

// The one cache of the process (made on first use, lives until the process ends).
TLanguageCharMapsList& LanguageCharMaps();
// LanguageCharMaps().GetCharMap: what opening a cursor calls for its table's locale.
void GetCharMap(uint16_t languageId, uint16_t sortId, TCharMap& map);

// Character order over a locale's map (key arithmetic of index ranges). CharRank is the place of
// c in the map. NextChar is the first entry after that place that CompareLocaleChar does not find
// equal to c (the last entry when there is none); PriorChar the first such entry before it (the
// first entry when there is none). IsLowestChar / IsHighestChar: c compares equal to the map's
// first / last entry. Under language id 0 (the identity map) these are byte steps.
uint8_t CharRank(const TCharMap& map, uint8_t c);
uint8_t NextChar(uint16_t languageId, uint16_t sortId, const TCharMap& map, uint8_t c);
uint8_t PriorChar(uint16_t languageId, uint16_t sortId, const TCharMap& map, uint8_t c);
bool IsLowestChar(uint16_t languageId, uint16_t sortId, const TCharMap& map, uint8_t c);
bool IsHighestChar(uint16_t languageId, uint16_t sortId, const TCharMap& map, uint8_t c);

// ---- Locale string list --------------------------------------------------------------------

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// A string list whose sorting and searching use a locale: CompareLocaleText of its language and
// sort ids, whole texts, without regard to case. Each item carries a number (the object slot: the
// word splitting keeps counts and positions in it). The duplicates setting applies to Add on a
// sorted list: dupIgnore keeps the existing item, dupAccept adds another, dupError raises.
// Not thread-safe; one owner at a time.
class TLanguageStringList {
public:
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;

    size_t Count() const { return Items.size(); }
    const std::string& Strings(size_t index) const { return Items.at(index).Text; }
    intptr_t Objects(size_t index) const { return Items.at(index).Object; }
    void SetObject(size_t index, intptr_t object) { Items.at(index).Object = object; }

    bool Sorted() const { return IsSorted; }
    // Turning sorting on sorts the items.
    void SetSorted(bool sorted);
    TDuplicates Duplicates() const { return DuplicatesMode; }
    void SetDuplicates(TDuplicates duplicates) { DuplicatesMode = duplicates; }

    // Appends (unsorted) or inserts at the sorted place; returns the index. On a sorted list a text
    // already present is handled by the duplicates setting (dupError raises vorn::Exception
    // "String list does not allow duplicates"; dupIgnore returns the existing index).
    size_t Add(std::string_view text, intptr_t object = 0);
    // Inserts at a place; raises vorn::Exception "Operation not allowed on sorted list" when sorted.
    void Insert(size_t index, std::string_view text, intptr_t object = 0);
    // Places an item without any check of order (for callers that found the place with Find).
    void InsertItem(size_t index, std::string_view text, intptr_t object);
    void Delete(size_t index);
    void Clear() { Items.clear(); }
    // Index of the text (Find on a sorted list, else the first equal item); -1 when absent.
    long IndexOf(std::string_view text) const;

    // Sorts the items with the locale comparison (stable).
    void Sort();
    // Binary search: index = the first equal item (unless duplicates are accepted, then any equal
    // item) or the insertion place; true when found. Meaningful on a sorted list.
    bool Find(std::string_view text, size_t& index) const;
    // The same search starting with lo = index, comparing only the first `length` bytes
    // (0 = whole texts).
    bool FindPrefix(std::string_view text, size_t& index, size_t length) const;

private:
    struct TItem {
        std::string Text;
        intptr_t Object;
    };
    int Compare(std::string_view a, std::string_view b, size_t length) const;
    bool Search(std::string_view text, size_t lo, size_t& index, size_t length) const;

    std::vector<TItem> Items;
    bool IsSorted = false;
    TDuplicates DuplicatesMode = TDuplicates::dupIgnore;
};

// True when both lists are absent, or both present with the same count and every item equal to the
// item at the same place (CompareLocaleText, whole, without regard to case).
bool SameWordLists(uint16_t languageId, uint16_t sortId, const TLanguageStringList* list1,
                   const TLanguageStringList* list2);

// ---- Character sets ------------------------------------------------------------------------

// A set of bytes: bit c of byte c / 8 is member c (the 32-byte form stored in index files).
using TCharSet = std::array<uint8_t, 32>;
inline bool InCharSet(const TCharSet& set, uint8_t c) {
    return (set[c >> 3] >> (c & 7)) & 1;
}
inline void IncludeInCharSet(TCharSet& set, uint8_t c) {
    set[c >> 3] |= static_cast<uint8_t>(1u << (c & 7));
}
// The members from 1 to 255 in ascending order, as a text.
std::string CharSetToText(const TCharSet& set);
// The set of the text's bytes.
TCharSet TextToCharSet(std::string_view text);

// ---- LIKE ----------------------------------------------------------------------------------

// True when the value matches the pattern: "%" matches any run of characters (also none), "_" any
// single UTF-8 character, every other pattern character one value character that CompareLocaleChar
// finds equal (case-sensitive; under a language accents do not count). No escape character. A "%"
// is only taken while value characters remain, so "a%%" does not match "a" while "%" matches "".
// Case-insensitive matching is the caller's (map both sides first).
bool LikeMatch(uint16_t languageId, uint16_t sortId, std::string_view value, std::string_view pattern);

// ---- Words of the text index ---------------------------------------------------------------

inline constexpr size_t MaxIndexWordLength = 61; // bytes; longer words keep their first whole characters

// Clears the list and splits the first `length` bytes of the text into words. A character is
// judged by its first byte: one in the space set ends the current word (unless it is "*" and
// wildcards are allowed); one in the include set, or "*" with wildcards, is appended while the word
// keeps within 61 bytes (once a character does not fit, the rest of the word is dropped); any other
// is skipped. Count mode: the list is made sorted; a word already in it has its count (object)
// raised by 1 up to 65535, a new word enters with count 1. Otherwise every word is added with the
// byte position of its first character. Stop words are not removed, nor words upper-cased.
void SplitIndexWords(std::string_view text, size_t length, TLanguageStringList& list, bool wildcards,
                     bool countMode, const TCharSet& includeSet, const TCharSet& spaceSet);

// Fills the defaults of a new table: the 22 stop words ("A" ... "WILL"), the space characters
// (1-32, * + , - . / : ; < = > \ and `) and the include characters (0-9, A-Z, a-z, _, 128-254).
void SetDefaultTextIndexParams(TLanguageStringList& stopWords, TCharSet& spaceSet, TCharSet& includeSet);

} // namespace vorn
