// Languages and sort orders: the language table, the cached character-order maps, the
// locale-sorted string list, LIKE matching and the text index's word splitting.
#include "dbengine/base/Languages.h"

#include "platform/Exceptions.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

// clang-format off
constexpr std::array<TLanguageEntry, LanguageCount> Languages{{
    {"ANSI Standard", 0x0000},
    {"Afrikaans", 0x0436},
    {"Albanian", 0x041C},
    {"Arabic (Saudi Arabia)", 0x0401},
    {"Arabic (Iraq)", 0x0801},
    {"Arabic (Egypt)", 0x0C01},
    {"Arabic (Libya)", 0x1001},
    {"Arabic (Algeria)", 0x1401},
    {"Arabic (Morocco)", 0x1801},
    {"Arabic (Tunisia)", 0x1C01},
    {"Arabic (Oman)", 0x2001},
    {"Arabic (Yemen)", 0x2401},
    {"Arabic (Syria)", 0x2801},
    {"Arabic (Jordan)", 0x2C01},
    {"Arabic (Lebanon)", 0x3001},
    {"Arabic (Kuwait)", 0x3401},
    {"Arabic (U.A.E)", 0x3801},
    {"Arabic (Bahrain)", 0x3C01},
    {"Arabic (Qatar)", 0x4001},
    {"Basque", 0x042D},
    {"Belarusian", 0x0423},
    {"Bulgarian", 0x0402},
    {"Catalan", 0x0403},
    {"Croatian", 0x041A},
    {"Czech", 0x0405},
    {"Danish", 0x0406},
    {"Dutch (Standard)", 0x0413},
    {"Dutch (Belgian)", 0x0813},
    {"English (USA)", 0x0409},
    {"English (UK)", 0x0809},
    {"English (Australian)", 0x0C09},
    {"English (Canadian)", 0x1009},
    {"English (New Zealand)", 0x1409},
    {"English (Irish)", 0x1809},
    {"English (South Africa)", 0x1C09},
    {"English (Jamaica)", 0x2009},
    {"English (Caribbean)", 0x2409},
    {"English (Belize)", 0x2809},
    {"English (Trinidad)", 0x2C09},
    {"Estonian", 0x0425},
    {"Faeroese", 0x0438},
    {"Farsi", 0x0429},
    {"Finnish", 0x040B},
    {"French (Standard)", 0x040C},
    {"French (Belgian)", 0x080C},
    {"French (Canadian)", 0x0C0C},
    {"French (Swiss)", 0x100C},
    {"French (Luxembourg)", 0x140C},
    {"German (Standard)", 0x0407},
    {"German (Swiss)", 0x0807},
    {"German (Austrian)", 0x0C07},
    {"German (Luxembourg)", 0x1007},
    {"German (Liechtenstein)", 0x1407},
    {"Greek", 0x0408},
    {"Hebrew", 0x040D},
    {"Hungarian", 0x040E},
    {"Icelandic", 0x040F},
    {"Indonesian", 0x0421},
    {"Italian (Standard)", 0x0410},
    {"Italian (Swiss)", 0x0810},
    {"Latvian", 0x0426},
    {"Lithuanian", 0x0427},
    {"Norwegian (Bokmal)", 0x0414},
    {"Norwegian (Nynorsk)", 0x0814},
    {"Polish", 0x0415},
    {"Portuguese (Standard)", 0x0816},
    {"Portuguese (Brazilian)", 0x0416},
    {"Romanian", 0x0418},
    {"Russian", 0x0419},
    {"Serbian (Latin)", 0x081A},
    {"Serbian (Cyrillic)", 0x0C1A},
    {"Slovak", 0x041B},
    {"Slovenian", 0x0424},
    {"Spanish (Castilian)", 0x040A},
    {"Spanish (Mexican)", 0x080A},
    {"Spanish (Modern)", 0x0C0A},
    {"Spanish (Guatemala)", 0x100A},
    {"Spanish (Costa Rica)", 0x140A},
    {"Spanish (Panama)", 0x180A},
    {"Spanish (Dominican Republic)", 0x1C0A},
    {"Spanish (Venezuela)", 0x200A},
    {"Spanish (Colombia)", 0x240A},
    {"Spanish (Peru)", 0x280A},
    {"Spanish (Argentina)", 0x2C0A},
    {"Spanish (Ecuador)", 0x300A},
    {"Spanish (Chile)", 0x340A},
    {"Spanish (Uruguay)", 0x380A},
    {"Spanish (Paraguay)", 0x3C0A},
    {"Spanish (Bolivia)", 0x400A},
    {"Spanish (El Salvador)", 0x440A},
    {"Spanish (Honduras)", 0x480A},
    {"Spanish (Nicaragua)", 0x4C0A},
    {"Spanish (Puerto Rico)", 0x500A},
    {"Swedish (Standard)", 0x041D},
    {"Swedish (Finland)", 0x081D},
    {"Thai", 0x041E},
    {"Turkish", 0x041F},
    {"Ukranian", 0x0422},
    {"Vietnamese", 0x042A},
}};
// clang-format on

static_assert(MakeLanguageId(0x07, 1) == 0x0407 && MakeLanguageId(0x0A, 3) == 0x0C0A);

// The German languages: positions 48 to 52 of the list.
constexpr size_t FirstGerman = 48;
// Both bounds are inclusive indexes into Languages, so a row added or removed above "German
// (Standard)" must move them together; otherwise GetSortOrders offers the phone-book order to the
// wrong languages.
constexpr size_t LastGerman = 52;

// Names are always compared under language 0 and sort order 0, so a lookup gives the same answer
// whatever language is being asked about.
bool SameName(std::string_view a, std::string_view b) {
    return CompareLocaleText(0, 0, a, b, true) == 0;
}

} // namespace

const std::array<TLanguageEntry, LanguageCount>& GetLanguageList() {
    return Languages;
}

// The position matters as well as the match: GetSortOrders tests it against the German range, and
// -1 for an unknown id falls outside that range.
int IndexOfLanguageId(uint16_t languageId) {
    for (size_t i = 0; i < Languages.size(); ++i)
        if (Languages[i].LanguageId == languageId) return static_cast<int>(i);
    return -1;
}

bool IsLanguageName(std::string_view name) {
    for (const TLanguageEntry& e : Languages)
        if (SameName(e.Name, name)) return true;
    return false;
}

// An unknown name gives 0, which is also the id of "ANSI Standard"; callers that must tell the two
// apart ask IsLanguageName first.
uint16_t GetLanguageId(std::string_view name) {
    for (const TLanguageEntry& e : Languages)
        if (SameName(e.Name, name)) return e.LanguageId;
    return 0;
}

std::vector<TSortOrderEntry> GetSortOrders(uint16_t languageId) {
    std::vector<TSortOrderEntry> orders{{DefaultOrderName, SortDefaultOrder}};
    int position = IndexOfLanguageId(languageId);
    // 0x0807 sits at position 49 and gets two orders; 0x0409 sits at position 28 and gets the
    // default alone, as does an unknown id with position -1.
    if (position >= static_cast<int>(FirstGerman) && position <= static_cast<int>(LastGerman))
        orders.push_back({GermanPhoneBookOrderName, SortGermanPhoneBook});
    return orders;
}

bool IsSortOrderName(uint16_t languageId, std::string_view name) {
    for (const TSortOrderEntry& e : GetSortOrders(languageId))
        if (SameName(e.Name, name)) return true;
    return false;
}

// A name that this language does not offer gives 0 without an error; IsSortOrderName answers
// whether the name is valid for the language.
uint16_t GetSortOrderId(uint16_t languageId, std::string_view name) {
    for (const TSortOrderEntry& e : GetSortOrders(languageId))
        if (SameName(e.Name, name)) return e.SortId;
    return 0;
}

// ---- Character-order maps ----

int CompareCharsOfMap(const TCharMapItem& item1, const TCharMapItem& item2) {
    // The language and sort order of item1 decide for both characters; those of item2 are not
    // looked at, so both items must come from the same map.
    return CompareLocaleChar(item1.LanguageId, item1.SortId, item1.Char, item2.Char);
}

int CompareLocaleCharOf(uint16_t languageId, uint16_t sortId, uint8_t char1, uint8_t char2) {
    return CompareLocaleChar(languageId, sortId, char1, char2);
}

// Fills map so that map[k] is the byte with rank k in the collation order: it starts as the
// identity and is then sorted.
void BuildCharMap(uint16_t languageId, uint16_t sortId, TCharMap& map) {
    for (size_t k = 0; k < map.size(); ++k)
        map[k] = static_cast<uint8_t>(k);
    // Language 0 keeps plain byte order, whatever the sort order is.
    if (languageId == 0) return;
    // Stability leaves characters that collate as equal in byte order, so the same language and
    // sort order give the same map on each build. It also puts equal characters next to each
    // other, which NextChar and PriorChar step over.
    std::stable_sort(map.begin(), map.end(), [&](uint8_t a, uint8_t b) {
        return CompareCharsOfMap({languageId, sortId, a}, {languageId, sortId, b}) < 0;
    });
}

TLanguageCharMapsList::TLanguageCharMapsList() {
    Entries.reserve(256);
}

// The lock is held through both the search and the build, so two threads asking for the same new
// pair cannot add it twice. The map is copied out, so no caller keeps a reference into Entries,
// which push_back may reallocate.
void TLanguageCharMapsList::GetCharMap(uint16_t languageId, uint16_t sortId, TCharMap& map) {
    TMutexGuard guard(Lock);
    for (const TEntry& e : Entries) {
        if (e.LanguageId == languageId && e.SortId == sortId) {
            map = e.Map;
            return;
        }
    }
    TEntry entry{languageId, sortId, {}};
    BuildCharMap(languageId, sortId, entry.Map);
    Entries.push_back(entry);
    map = entry.Map;
}

size_t TLanguageCharMapsList::Count() {
    TMutexGuard guard(Lock);
    return Entries.size();
}

TLanguageCharMapsList& LanguageCharMaps() {
    // Initialisation of a function-local static is thread-safe in C++, so the first callers may
    // arrive at the same time.
    static auto* maps = new TLanguageCharMapsList; // never freed: threads may still ask at exit
    return *maps;
}

void GetCharMap(uint16_t languageId, uint16_t sortId, TCharMap& map) {
    LanguageCharMaps().GetCharMap(languageId, sortId, map);
}

// The inverse of the map, found by a linear scan. A result of 0 means either the first byte of the
// order or a byte that the map does not hold.
uint8_t CharRank(const TCharMap& map, uint8_t c) {
    for (size_t k = 0; k < map.size(); ++k)
        if (map[k] == c) return static_cast<uint8_t>(k);
    return 0;
}

// Gives the first character after c that collates differently, not just the next byte of the map:
// if a and A are equal and b follows, the next of a is b. When nothing higher exists the result is
// the last byte of the map, which does not collate above c, so test IsHighestChar first where that
// matters.
uint8_t NextChar(uint16_t languageId, uint16_t sortId, const TCharMap& map, uint8_t c) {
    for (size_t k = CharRank(map, c) + 1u; k < map.size(); ++k)
        if (CompareLocaleChar(languageId, sortId, map[k], c) != 0) return map[k];
    return map.back();
}

uint8_t PriorChar(uint16_t languageId, uint16_t sortId, const TCharMap& map, uint8_t c) {
    // The test comes before the decrement, so the body sees rank - 1 down to 0 and a rank of 0
    // skips the loop; an unsigned k counted down with k >= 0 would never stop.
    for (size_t k = CharRank(map, c); k-- > 0;)
        if (CompareLocaleChar(languageId, sortId, map[k], c) != 0) return map[k];
    return map.front();
}

// Equality is decided by collation, not by byte, so each character that ties with the first of the
// map counts as lowest.
bool IsLowestChar(uint16_t languageId, uint16_t sortId, const TCharMap& map, uint8_t c) {
    return CompareLocaleChar(languageId, sortId, c, map.front()) == 0;
}

bool IsHighestChar(uint16_t languageId, uint16_t sortId, const TCharMap& map, uint8_t c) {
    return CompareLocaleChar(languageId, sortId, c, map.back()) == 0;
}

// ---- Locale string list ----

int TLanguageStringList::Compare(std::string_view a, std::string_view b, size_t length) const {
    // A length of 0 compares the whole texts; otherwise only the first length bytes count, so with
    // length 3 "order" and "ordinal" are equal.
    if (length != 0) {
        a = a.substr(0, std::min(a.size(), length));
        b = b.substr(0, std::min(b.size(), length));
        if (LanguageId != 0) {
            // A limit never hands part of a character to the collator.
            a = a.substr(0, Utf8CutLength(a, length));
            b = b.substr(0, Utf8CutLength(b, length));
        }
    }
    return CompareLocaleText(LanguageId, SortId, a, b, true);
}

// Only the change from unsorted to sorted sorts the items; setting true again does nothing, and
// setting false leaves the present order in place.
void TLanguageStringList::SetSorted(bool sorted) {
    if (sorted && !IsSorted) Sort();
    IsSorted = sorted;
}

void TLanguageStringList::Sort() {
    std::stable_sort(Items.begin(), Items.end(),
                     [this](const TItem& a, const TItem& b) { return Compare(a.Text, b.Text, 0) < 0; });
}

// Binary search over the items from start on; the items must already be in the order of Compare.
// On a miss, index is where text has to be inserted: with B, D, F and text E, lo goes from 0 to 2,
// F sends hi to 1, and index is 2.
bool TLanguageStringList::Search(std::string_view text, size_t start, size_t& index, size_t length) const {
    bool found = false;
    long lo = static_cast<long>(start);
    // Signed on purpose: hi becomes -1 for an empty list or when the first item is too large,
    // which ends the loop, while size_t would wrap round.
    long hi = static_cast<long>(Items.size()) - 1;
    while (lo <= hi) {
        long i = (lo + hi) / 2;
        int c = Compare(Items[static_cast<size_t>(i)].Text, text, length);
        if (c < 0) {
            lo = i + 1;
        } else {
            hi = i - 1;
            if (c == 0) {
                found = true;
                // Without dupAccept the first hit ends the loop, as lo is now above hi. With
                // dupAccept the search goes on to the left and index ends at the first of the
                // equal items. A prefix search without dupAccept may therefore land on any item
                // that shares the prefix.
                if (DuplicatesMode != TDuplicates::dupAccept) lo = i;
            }
        }
    }
    index = static_cast<size_t>(lo);
    return found;
}

bool TLanguageStringList::Find(std::string_view text, size_t& index) const {
    return Search(text, 0, index, 0);
}

// index is input and output: the caller sets it to the item where the search begins, and it comes
// back as the match or the insertion position.
bool TLanguageStringList::FindPrefix(std::string_view text, size_t& index, size_t length) const {
    return Search(text, index, index, length);
}

size_t TLanguageStringList::Add(std::string_view text, intptr_t object) {
    // An unsorted list appends without looking for duplicates; DuplicatesMode takes effect only
    // while the list is sorted.
    if (!IsSorted) {
        Items.push_back({std::string(text), object});
        return Items.size() - 1;
    }
    size_t index;
    if (Find(text, index)) {
        // The existing item keeps its object; the one passed in is dropped.
        if (DuplicatesMode == TDuplicates::dupIgnore) return index;
        if (DuplicatesMode == TDuplicates::dupError) throw Exception("String list does not allow duplicates");
    }
    // Find left index at the first equal item, so with dupAccept a new duplicate goes in front of
    // the older ones.
    InsertItem(index, text, object);
    return index;
}

void TLanguageStringList::Insert(size_t index, std::string_view text, intptr_t object) {
    // A freely chosen position could break the order that Search depends on. InsertItem has no
    // such check, so its callers must pass an index obtained from Find when the list is sorted.
    if (IsSorted) throw Exception("Operation not allowed on sorted list");
    InsertItem(index, text, object);
}

void TLanguageStringList::InsertItem(size_t index, std::string_view text, intptr_t object) {
    // An index equal to the item count is valid and appends; Delete, which needs an existing item,
    // refuses it.
    if (index > Items.size()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    Items.insert(Items.begin() + static_cast<std::ptrdiff_t>(index), TItem{std::string(text), object});
}

void TLanguageStringList::Delete(size_t index) {
    if (index >= Items.size()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(index));
}

// Whole texts are compared on both paths; the sorted one uses the binary search, the other scans
// and gives the first match.
long TLanguageStringList::IndexOf(std::string_view text) const {
    if (IsSorted) {
        size_t index;
        return Find(text, index) ? static_cast<long>(index) : -1;
    }
    for (size_t i = 0; i < Items.size(); ++i)
        if (Compare(Items[i].Text, text, 0) == 0) return static_cast<long>(i);
    return -1;
}

bool SameWordLists(uint16_t languageId, uint16_t sortId, const TLanguageStringList* list1,
                   const TLanguageStringList* list2) {
    // Two null lists are the same, but a null list differs from an empty one.
    if (list1 == nullptr || list2 == nullptr) return list1 == list2;
    if (list1->Count() != list2->Count()) return false;
    // Words are compared by position, so the same words in another order make the lists differ.
    // The language and sort order given here apply, not those of the lists.
    for (size_t i = 0; i < list1->Count(); ++i)
        if (CompareLocaleText(languageId, sortId, list1->Strings(i), list2->Strings(i), true) != 0)
            return false;
    return true;
}

// ---- Character sets ----

std::string CharSetToText(const TCharSet& set) {
    std::string text;
    // Members come out in ascending byte order; byte 0 is left out even when the set holds it.
    for (int c = 1; c <= 255; ++c)
        if (InCharSet(set, static_cast<uint8_t>(c))) text.push_back(static_cast<char>(c));
    return text;
}

TCharSet TextToCharSet(std::string_view text) {
    TCharSet set{};
    for (char c : text)
        IncludeInCharSet(set, static_cast<uint8_t>(c));
    return set;
}

// ---- LIKE ----

namespace {

// pos must lie inside text, since its byte is read unchecked; ASCII takes the short way without
// decoding.
inline size_t CharLengthAt(std::string_view text, size_t pos) {
    return static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : Utf8CharLength(text, pos);
}

} // namespace

// Walks value and pattern side by side, remembering only the latest "%". On a mismatch it returns
// there and lets the "%" take one more character of value.
bool LikeMatch(uint16_t languageId, uint16_t sortId, std::string_view value, std::string_view pattern) {
    size_t v = 0;
    size_t p = 0;
    bool restart = false;
    size_t restartP = 0;
    size_t restartV = 0;
    for (;;) {
        // A single "%" at the end of the pattern matches whatever is left of value, including
        // nothing.
        if (pattern.size() - p == 1 && pattern[p] == '%') return true;
        if (v == value.size() && p == pattern.size()) return true;
        if (v < value.size() && p < pattern.size()) {
            if (pattern[p] == '%') {
                restart = true;
                restartP = p;
                restartV = v;
                ++p;
                continue;
            }
            size_t vLen = CharLengthAt(value, v);
            size_t pLen = CharLengthAt(pattern, p);
            // "_" takes one whole character, however many bytes it has. Equal bytes settle the
            // question before the slower collator is asked; under language 0 only equal bytes
            // match.
            bool same = pattern[p] == '_' ||
                        (vLen == pLen && std::memcmp(value.data() + v, pattern.data() + p, vLen) == 0) ||
                        (languageId != 0 && CompareLocaleChar(languageId, sortId, value.substr(v, vLen),
                                                              pattern.substr(p, pLen)) == 0);
            if (same) {
                v += vLen;
                p += pLen;
                continue;
            }
        }
        // A mismatch, or one side ended before the other.
        if (!restart) return false;
        // p goes back to the "%" itself, which sets the restart point again one character further
        // on. With "xaab" and "%ab" the tries begin at 0, 1 and 2, and the last one matches. Once
        // value is used up the "%" is not entered again, so the cleared flag makes the next
        // failure final. restartV is always inside value, because it is recorded only while
        // characters remain.
        restart = false;
        p = restartP;
        v = restartV + CharLengthAt(value, restartV);
    }
}

// ---- Words of the text index ----

void SplitIndexWords(std::string_view text, size_t length, TLanguageStringList& list, bool wildcards,
                     bool countMode, const TCharSet& includeSet, const TCharSet& spaceSet) {
    list.Clear();
    // Counting looks up each word with Find, whose binary search needs a sorted list.
    if (countMode) list.SetSorted(true);
    text = text.substr(0, std::min(length, text.size()));

    std::string word;
    size_t wordStart = 0;
    bool wordFull = false;
    // Ends the current word; an empty one is ignored, so separators in a row add nothing. The
    // object stored is the number of occurrences in count mode, otherwise the byte offset of the
    // word: "the cat the" gives cat 1 and the 2, or offsets 0, 4 and 8.
    auto emit = [&] {
        if (!word.empty()) {
            if (countMode) {
                size_t index;
                if (list.Find(word, index)) {
                    intptr_t count = list.Objects(index);
                    // The count stops at 65535 instead of growing further.
                    if (count < 65535) list.SetObject(index, count + 1);
                } else {
                    // The failed Find has already given the sorted position, so the word goes in
                    // without a second search; Insert would refuse a sorted list.
                    list.InsertItem(index, word, 1);
                }
            } else {
                list.Add(word, static_cast<intptr_t>(wordStart));
            }
        }
        word.clear();
        wordFull = false;
    };

    size_t pos = 0;
    while (pos < text.size()) {
        uint8_t c = static_cast<uint8_t>(text[pos]);
        size_t len = Utf8CharLength(text, pos);
        // With wildcards on, "*" belongs to the word even if spaceSet holds it, as the default set
        // does: "cat*" stays whole, and without wildcards it becomes "cat".
        bool star = wildcards && c == '*';
        // The first byte decides for the whole character, and spaceSet wins over includeSet. A
        // character in neither set is dropped without ending the word: with the default sets
        // "don't" becomes "dont".
        if (InCharSet(spaceSet, c) && !star) {
            emit();
        } else if (star || InCharSet(includeSet, c)) {
            if (!wordFull) {
                if (word.size() + len <= MaxIndexWordLength) {
                    // The offset is that of the first character kept, so for "(cat" with the
                    // default sets it is 1.
                    if (word.empty()) wordStart = pos;
                    word.append(text.substr(pos, len));
                } else {
                    // The rest of the word is discarded up to the next separator. Without this
                    // flag a short character could still fit after a longer one was turned away,
                    // leaving a gap in the word.
                    wordFull = true;
                }
            }
        }
        pos += len;
    }
    // The last word has no separator after it to end it.
    emit();
}

void SetDefaultTextIndexParams(TLanguageStringList& stopWords, TCharSet& spaceSet, TCharSet& includeSet) {
    static constexpr std::string_view DefaultStopWords[] = {
        "A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
        "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
    // The previous contents of all three parameters are replaced, not extended.
    stopWords.Clear();
    for (std::string_view word : DefaultStopWords)
        stopWords.Add(word);

    spaceSet = TCharSet{};
    for (int c = 1; c <= 32; ++c)
        IncludeInCharSet(spaceSet, static_cast<uint8_t>(c));
    // These are * + , - . / and the next range is : ; < = >, so "1.5" is indexed as the words "1"
    // and "5".
    for (int c = 42; c <= 47; ++c)
        IncludeInCharSet(spaceSet, static_cast<uint8_t>(c));
    for (int c = 58; c <= 62; ++c)
        IncludeInCharSet(spaceSet, static_cast<uint8_t>(c));
    IncludeInCharSet(spaceSet, 92);
    IncludeInCharSet(spaceSet, 96);

    includeSet = TCharSet{};
    for (int c = '0'; c <= '9'; ++c)
        IncludeInCharSet(includeSet, static_cast<uint8_t>(c));
    for (int c = 'A'; c <= 'Z'; ++c)
        IncludeInCharSet(includeSet, static_cast<uint8_t>(c));
    for (int c = 'a'; c <= 'z'; ++c)
        IncludeInCharSet(includeSet, static_cast<uint8_t>(c));
    IncludeInCharSet(includeSet, '_');
    // Lead bytes of multi-byte UTF-8 characters fall in this range, so such characters are kept
    // whole as parts of words; 255 does not occur in UTF-8.
    for (int c = 128; c <= 254; ++c)
        IncludeInCharSet(includeSet, static_cast<uint8_t>(c));
}

} // namespace vorn
