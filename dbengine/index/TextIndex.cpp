// The text index: words of field values, one key per distinct word, and the word tests of text
// searches.
#include "dbengine/index/TextIndex.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/index/IndexKeys.h"
#include "dbengine/index/IndexPages.h"
#include "platform/text/LocaleText.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

bool Contains(const TLanguageStringList& list, std::string_view word) {
    size_t index = 0;
    return list.Find(word, index);
}

TLanguageStringList NewList(uint16_t languageId, uint16_t sortId) {
    TLanguageStringList list;
    list.LanguageId = languageId;
    list.SortId = sortId;
    return list;
}

// The callers reuse one buffer for all their words, so it is zeroed first: no byte of a longer
// word before it can stay in a part that BuildTextKey leaves unwritten. ReadTextKeys also relies
// on a zero byte after a short word to find its end.
void MakeKey(const TTextIndexSettingsOfTable& settings, uint16_t fieldNumber, const std::string& word,
             int32_t recordId, uint8_t* key) {
    std::memset(key, 0, SysTextKeySize);
    BuildTextKey(fieldNumber, word, settings.LanguageId, settings.SortId, recordId, key);
}

// Turns a false result from a page fetch, insert or delete into a lock timeout error. It never
// returns, so callers go on without testing for the failure again.
[[noreturn]] void Restarted(TIndexFile& file) {
    file.RaiseError(CELLAR_LOCKTIMEOUT, "text index changed under the write lock");
}

} // namespace

TTextIndexSettingsOfTable::TTextIndexSettingsOfTable(const TTextIndexParams& params, uint16_t languageId,
                                                     uint16_t sortId)
    : LanguageId(languageId), SortId(sortId), SpaceChars(params.SpaceSet), IncludeChars(params.IncludeSet) {
    // The language and sort ids are set before sorting is turned on and before the first word goes
    // in, so that the list is never ordered under other ids.
    StopWords.LanguageId = languageId;
    StopWords.SortId = sortId;
    StopWords.SetSorted(true);
    for (const std::string& w : params.StopWords)
        StopWords.Add(w);
}

TTextIndexSettingsOfTable TTextIndexSettingsOfTable::Defaults(uint16_t languageId, uint16_t sortId) {
    TTextIndexSettingsOfTable s;
    s.LanguageId = languageId;
    s.SortId = sortId;
    s.StopWords.LanguageId = languageId;
    s.StopWords.SortId = sortId;
    SetDefaultTextIndexParams(s.StopWords, s.SpaceChars, s.IncludeChars);
    s.StopWords.SetSorted(true);
    return s;
}

// The way back from the constructor. The stop words come out in the order of the sorted list, not
// as they were given, and the language and sort ids are not included: the constructor needs them
// passed again.
TTextIndexParams TTextIndexSettingsOfTable::Params() const {
    TTextIndexParams p;
    for (size_t i = 0; i < StopWords.Count(); ++i)
        p.StopWords.push_back(StopWords.Strings(i));
    p.SpaceSet = SpaceChars;
    p.IncludeSet = IncludeChars;
    return p;
}

bool TTextIndexSettingsOfTable::IsStopWord(std::string_view word) const {
    return StopWords.IndexOf(word) >= 0;
}

// No stop word is dropped here, so TermCount and UpdateWords test for them themselves. Each word's
// Objects value is its count in the text. searchTerms is true only for the search side, where
// TermCount reads a trailing '*' as a prefix match.
TLanguageStringList TTextIndexSettingsOfTable::SplitWords(std::string_view text, bool searchTerms) const {
    TLanguageStringList list = NewList(LanguageId, SortId);
    SplitIndexWords(text, text.size(), list, searchTerms, true, IncludeChars, SpaceChars);
    return list;
}

// AddWords, RemoveWords and CheckWords all take their words from here, so one text gives the same
// keys in each, provided the settings are the same. A word made a stop word after its key was
// added would be skipped by RemoveWords and its key would stay.
std::vector<std::string> TTextIndexSettingsOfTable::IndexWords(std::string_view text) const {
    const TLanguageStringList list = SplitWords(text, false);
    std::vector<std::string> words;
    for (size_t i = 0; i < list.Count(); ++i)
        if (!list.Strings(i).empty() && !IsStopWord(list.Strings(i))) words.push_back(list.Strings(i));
    return words;
}

namespace {

// Sum of the counts of the text words the term matches; -1 for a stop word that is ignored.
int64_t TermCount(const TTextIndexSettingsOfTable& settings, const std::string& term,
                  const TLanguageStringList& words) {
    // A prefix term adds up all the words it begins: "data*" over "data" twice and "database" once
    // gives 3. It is not tested against the stop words, and "*" alone has an empty prefix, which
    // matches every word.
    if (!term.empty() && term.back() == '*') {
        const std::string prefix = term.substr(0, term.size() - 1);
        int64_t sum = 0;
        for (size_t i = 0; i < words.Count(); ++i) {
            const std::string& w = words.Strings(i);
            if (w.size() >= prefix.size() &&
                CompareLocaleText(settings.LanguageId, settings.SortId,
                                  std::string_view(w).substr(0, prefix.size()), prefix, true) == 0)
                sum += words.Objects(i);
        }
        return sum;
    }
    // Tested before the lookup, so that an ignored term (-1) stays distinct from a missing one
    // (0), which makes TextSearch fail.
    if (settings.IsStopWord(term)) return -1;
    size_t index = 0;
    return words.Find(term, index) ? words.Objects(index) : 0;
}

} // namespace

// The -1 of a stop word is raised to 0 so that it takes nothing off the sum: with "the" a stop
// word, "the cat" in "the cat saw a cat" gives 0 + 2 = 2. A missing term adds 0 and does not
// cancel the others.
int64_t TextOccurs(const TTextIndexSettingsOfTable& settings, std::string_view terms, std::string_view text) {
    const TLanguageStringList termList = settings.SplitWords(terms, true);
    const TLanguageStringList words = settings.SplitWords(text, false);
    int64_t sum = 0;
    for (size_t i = 0; i < termList.Count(); ++i)
        sum += std::max<int64_t>(TermCount(settings, termList.Strings(i), words), 0);
    return sum;
}

bool TextSearch(const TTextIndexSettingsOfTable& settings, std::string_view terms, std::string_view text) {
    const TLanguageStringList termList = settings.SplitWords(terms, true);
    const TLanguageStringList words = settings.SplitWords(text, false);
    // Search terms of only stop words, or none at all, ask for nothing: no text matches them.
    bool anyTerm = false;
    for (size_t i = 0; i < termList.Count(); ++i) {
        const int64_t count = TermCount(settings, termList.Strings(i), words);
        // All terms must match: one that is absent settles the answer. A stop word's -1 passes
        // this test but does not count as a term found.
        if (count == 0) return false;
        anyTerm = anyTerm || count > 0;
    }
    return anyTerm;
}

bool IsTextIndexField(const TIndexFile& file, uint16_t fieldNumber) {
    const auto fields = file.GetFieldNumbers(SysTextIndex);
    // 0 marks an unused field slot, so it is refused before the search and cannot match an empty
    // slot.
    return fieldNumber != 0 && std::find(fields.begin(), fields.end(), fieldNumber) != fields.end();
}

// Goes down from the root to the one leaf that could hold the key. A root page of 0 is an empty
// index and gives false. The page is held for one level only and released before the next is
// fetched.
bool IndexKeyExists(TIndexFile& file, TCursorHooks* cursor, int index, const uint8_t* key) {
    const size_t length = static_cast<size_t>(file.GetIndexDescriptor(index).KeySize);
    int32_t number = file.GetRootPage(index);
    for (int level = 1; number > 0; ++level) {
        if (level > TIndexPath::MaxLevels)
            file.RaiseError(CELLAR_INDEXCORRUPT, "index deeper than 64 levels");
        TPinnedPage hold(file);
        if (!file.GetExistingPage(cursor, index, number, hold.Slot())) Restarted(file);
        const int pos = hold->FindForInsert(key, length);
        if (IsLeafType(hold->PageType)) return pos > 0 && hold->Compare(pos, key, length) == 0;
        if (hold->EntryCount() == 0) return false;
        // A position of 0 means the key sorts before the first entry; it still goes to the first
        // child. With branch keys b and m, "a" and "k" go to child 1 and "z" to child 2.
        number = hold->GetValue(pos == 0 ? 1 : pos);
    }
    return false;
}

bool AddWords(TIndexFile& file, TCursorHooks* cursor, const TTextIndexSettingsOfTable& settings,
              uint16_t fieldNumber, std::string_view text, int32_t recordId, int32_t recordNumber) {
    bool changed = false;
    uint8_t key[SysTextKeySize];
    for (const std::string& word : settings.IndexWords(text)) {
        MakeKey(settings, fieldNumber, word, recordId, key);
        // Words that differ only in case share one key.
        if (IndexKeyExists(file, cursor, SysTextIndex, key)) continue;
        TIndexPath path;
        // The record id is part of the key, while the record number is the value stored with it;
        // ReadTextKeys takes them apart the same way.
        if (!AddIndexKey(file, cursor, SysTextIndex, path, key, recordNumber)) Restarted(file);
        changed = true;
    }
    return changed;
}

// The text and record id must be those the keys were added with, since the keys are built again
// from them. No record number is needed: the key alone finds the entry.
bool RemoveWords(TIndexFile& file, TCursorHooks* cursor, const TTextIndexSettingsOfTable& settings,
                 uint16_t fieldNumber, std::string_view text, int32_t recordId) {
    bool changed = false;
    uint8_t key[SysTextKeySize];
    for (const std::string& word : settings.IndexWords(text)) {
        MakeKey(settings, fieldNumber, word, recordId, key);
        if (!IndexKeyExists(file, cursor, SysTextIndex, key))
            continue; // a second spelling of a word already removed
        TIndexPath path;
        if (!DeleteIndexKey(file, cursor, SysTextIndex, path, key)) Restarted(file);
        changed = true;
    }
    return changed;
}

bool UpdateWords(TIndexFile& file, TCursorHooks* cursor, const TTextIndexSettingsOfTable& settings,
                 uint16_t fieldNumber, std::string_view newText, std::string_view oldText,
                 int32_t newRecordId, int32_t oldRecordId, int32_t recordNumber) {
    // Every key contains the record id, so a new id changes the keys of unchanged words too: all
    // the old ones go and all the new ones are added. Both calls finish before the results are
    // joined, as a direct || would skip the adding once something was removed.
    if (newRecordId != oldRecordId) {
        const bool removed = RemoveWords(file, cursor, settings, fieldNumber, oldText, oldRecordId);
        const bool added = AddWords(file, cursor, settings, fieldNumber, newText, newRecordId, recordNumber);
        return removed || added;
    }
    // With the same id only the difference is written: from "red blue" to "blue green", red is
    // deleted, green is added and blue is not touched. The entry of a kept word therefore keeps
    // the record number it already has.
    const TLanguageStringList oldWords = settings.SplitWords(oldText, false);
    const TLanguageStringList newWords = settings.SplitWords(newText, false);
    bool changed = false;
    uint8_t key[SysTextKeySize];
    for (size_t i = 0; i < oldWords.Count(); ++i) {
        const std::string& w = oldWords.Strings(i);
        if (w.empty() || settings.IsStopWord(w) || Contains(newWords, w)) continue;
        MakeKey(settings, fieldNumber, w, oldRecordId, key);
        if (!IndexKeyExists(file, cursor, SysTextIndex, key)) continue;
        TIndexPath path;
        if (!DeleteIndexKey(file, cursor, SysTextIndex, path, key)) Restarted(file);
        changed = true;
    }
    for (size_t i = 0; i < newWords.Count(); ++i) {
        const std::string& w = newWords.Strings(i);
        if (w.empty() || settings.IsStopWord(w) || Contains(oldWords, w)) continue;
        MakeKey(settings, fieldNumber, w, newRecordId, key);
        if (IndexKeyExists(file, cursor, SysTextIndex, key)) continue;
        TIndexPath path;
        if (!AddIndexKey(file, cursor, SysTextIndex, path, key, recordNumber)) Restarted(file);
        changed = true;
    }
    return changed;
}

// Tests one direction only: each indexable word must have its key, but keys left over from other
// words go unnoticed. A text without indexable words gives true.
bool CheckWords(TIndexFile& file, TCursorHooks* cursor, const TTextIndexSettingsOfTable& settings,
                uint16_t fieldNumber, std::string_view text, int32_t recordId) {
    uint8_t key[SysTextKeySize];
    for (const std::string& word : settings.IndexWords(text)) {
        MakeKey(settings, fieldNumber, word, recordId, key);
        if (!IndexKeyExists(file, cursor, SysTextIndex, key)) return false;
    }
    return true;
}

// Follows the first child of each branch down to the leftmost leaf, then the next links from leaf
// to leaf, so the entries come out in key order. An empty leaf adds nothing and the chain goes on.
std::vector<TTextKeyEntry> ReadTextKeys(TIndexFile& file, TCursorHooks* cursor) {
    std::vector<TTextKeyEntry> entries;
    int32_t number = file.GetRootPage(SysTextIndex);
    int64_t pages = 0;
    while (number > 0) {
        // Branch and leaf visits both count. Page numbers lie below the next page number, so a
        // longer walk must be going round in a loop: with next page 10, the 12th visit raises.
        if (++pages > file.GetNextPage() + 1)
            file.RaiseError(CELLAR_INDEXCORRUPT, "text index leaf chain does not end");
        TPinnedPage hold(file);
        if (!file.GetExistingPage(cursor, SysTextIndex, number, hold.Slot())) Restarted(file);
        if (IsBranchType(hold->PageType)) {
            if (hold->EntryCount() == 0) file.RaiseError(CELLAR_INDEXCORRUPT, "empty branch page");
            number = hold->GetValue(1);
            continue;
        }
        for (int i = 1; i <= hold->EntryCount(); ++i) {
            const uint8_t* key = hold->GetKey(i);
            TTextKeyEntry e;
            // The field number is stored high byte first: bytes 1 and 4 give 260.
            e.FieldNumber = static_cast<uint16_t>((key[1] << 8) | key[2]);
            const char* word = reinterpret_cast<const char*>(key + SysTextWordOffset);
            // A word that fills the whole word part has no zero byte after it, so the length is
            // bounded to keep the record id out of the word.
            e.Word.assign(word, strnlen(word, SysTextWordLength));
            e.RecordId = DecodeInt32Key(key + SysTextRecordIdOffset);
            e.RecordNumber = hold->GetValue(i);
            entries.push_back(std::move(e));
        }
        number = hold->NextPage;
    }
    return entries;
}

} // namespace vorn
