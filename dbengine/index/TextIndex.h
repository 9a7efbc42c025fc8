#pragma once
// The text index "Sys Text" (index 32): splitting field values into words with a table's
// parameters (stop words, space and include characters), keeping one key per distinct word of
// each indexed field of each record, and the word tests behind TEXTSEARCH and TEXTOCCURS.
//
// Words are bytes of UTF-8 text: a character is judged by its first byte, and a word longer than
// 61 bytes keeps its first whole characters. Words compare in the table's language and sort order
// without regard to case (keys hold them upper-cased).

#include "dbengine/base/Languages.h"
#include "dbengine/index/IndexFileFormat.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class TIndexFile;
class TCursorHooks;

// A table's word-splitting settings in the form the cursor works with.
class TTextIndexSettingsOfTable {
public:
    TTextIndexSettingsOfTable() = default;
    TTextIndexSettingsOfTable(const TTextIndexParams& params, uint16_t languageId, uint16_t sortId);
    // The defaults of a new table.
    static TTextIndexSettingsOfTable Defaults(uint16_t languageId, uint16_t sortId);

    TTextIndexParams Params() const;
    bool IsStopWord(std::string_view word) const;
    // The distinct words of the text with their counts (sorted, without regard to case); stop
    // words included. With searchTerms, "*" is a word character.
    TLanguageStringList SplitWords(std::string_view text, bool searchTerms) const;
    // The distinct words that are not stop words.
    std::vector<std::string> IndexWords(std::string_view text) const;

    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    TLanguageStringList StopWords;
    TCharSet SpaceChars{};
    TCharSet IncludeChars{};
};

// Sum over the search terms of the counts of the text words they match: a term ending in "*"
// matches every word that begins with what stands before the "*"; another term that is not a stop
// word matches the equal word.
int64_t TextOccurs(const TTextIndexSettingsOfTable& settings, std::string_view terms, std::string_view text);
// True when every term matches at least one text word (stop words among plain terms are ignored;
// no terms at all gives true).
bool TextSearch(const TTextIndexSettingsOfTable& settings, std::string_view terms, std::string_view text);

// Key maintenance on index 32 of a table's index file. The caller holds the write lock.
// Each returns whether a key changed.
bool AddWords(TIndexFile& file, TCursorHooks* cursor, const TTextIndexSettingsOfTable& settings,
              uint16_t fieldNumber, std::string_view text, int32_t recordId, int32_t recordNumber);
bool RemoveWords(TIndexFile& file, TCursorHooks* cursor, const TTextIndexSettingsOfTable& settings,
                 uint16_t fieldNumber, std::string_view text, int32_t recordId);
// With equal record ids, words in both texts keep their keys.
bool UpdateWords(TIndexFile& file, TCursorHooks* cursor, const TTextIndexSettingsOfTable& settings,
                 uint16_t fieldNumber, std::string_view newText, std::string_view oldText,
                 int32_t newRecordId, int32_t oldRecordId, int32_t recordNumber);
// True when the key of every word of the text exists.
bool CheckWords(TIndexFile& file, TCursorHooks* cursor, const TTextIndexSettingsOfTable& settings,
                uint16_t fieldNumber, std::string_view text, int32_t recordId);

// True when the text index holds the words of the field (it is one of the index's fields).
bool IsTextIndexField(const TIndexFile& file, uint16_t fieldNumber);

// True when index n holds exactly this key (its full key size); false for an empty index.
bool IndexKeyExists(TIndexFile& file, TCursorHooks* cursor, int index, const uint8_t* key);

// Every key of index 32 in order, as (field number, upper-cased word, record id): for checks and
// verification.
struct TTextKeyEntry {
    uint16_t FieldNumber = 0;
    std::string Word;
    int32_t RecordId = 0;
    int32_t RecordNumber = 0;
};
std::vector<TTextKeyEntry> ReadTextKeys(TIndexFile& file, TCursorHooks* cursor);

} // namespace vorn
