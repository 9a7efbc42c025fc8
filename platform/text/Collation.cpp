// Collators of the engine's languages, made once per language, sort id and case rule and shared by all
// threads.

#include "platform/text/Collation.h"

#include "platform/os/OsSync.h"

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uloc.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

namespace vorn {

namespace {

constexpr uint16_t PrimaryGerman = 0x07;
constexpr uint16_t SortGermanPhoneBook = 1;

uint64_t CacheKey(uint16_t languageId, uint16_t sortId, bool caseInsensitive) {
    return (static_cast<uint64_t>(sortId) << 17) | (static_cast<uint64_t>(caseInsensitive) << 16) |
           languageId;
}

// Collators live until the process ends: comparisons on other threads may hold them at any time.
struct TCollatorCache {
    TMutex Lock;
    std::unordered_map<uint64_t, UCollator*> Collators GUARDED_BY(Lock);
};

TCollatorCache& Cache() {
    static auto* cache = new TCollatorCache;
    return *cache;
}

UCollator* OpenCollator(uint16_t languageId, uint16_t sortId, bool caseInsensitive) {
    std::string name = GetCollationLocaleName(languageId, sortId);
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(name.c_str(), &status);
    if (U_FAILURE(status) || collator == nullptr) {
        status = U_ZERO_ERROR;
        collator = ucol_open("", &status);
        if (U_FAILURE(status)) return nullptr;
    }
    // Accents never count (primary strength); case counts through the case level unless
    // the comparison ignores it. Punctuation stays significant (non-ignorable, the default).
    status = U_ZERO_ERROR;
    ucol_setStrength(collator, UCOL_PRIMARY);
    ucol_setAttribute(collator, UCOL_CASE_LEVEL, caseInsensitive ? UCOL_OFF : UCOL_ON, &status);
    ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    return collator;
}

const UCollator* GetCollator(uint16_t languageId, uint16_t sortId, bool caseInsensitive) {
    uint64_t key = CacheKey(languageId, sortId, caseInsensitive);
    // Most threads compare under one locale at a time: remember the last few without the lock.
    struct TRecent {
        uint64_t Key = ~uint64_t{0};
        const UCollator* Collator = nullptr;
    };
    thread_local TRecent recent[4];
    thread_local unsigned next = 0;
    for (const TRecent& r : recent)
        if (r.Key == key) return r.Collator;

    TCollatorCache& cache = Cache();
    const UCollator* found;
    {
        TMutexGuard guard(cache.Lock);
        auto it = cache.Collators.find(key);
        if (it == cache.Collators.end())
            it = cache.Collators.emplace(key, OpenCollator(languageId, sortId, caseInsensitive)).first;
        found = it->second;
    }
    recent[next] = TRecent{key, found};
    next = (next + 1) % 4;
    return found;
}

std::u16string ToUtf16(std::string_view text) {
    std::u16string out(text.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Malformed bytes become U+FFFD, as the comparison takes them.
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
    return out;
}

using TPrimaries = std::vector<uint32_t>;

// The primary weights of a text's collation elements in order (the halves a long weight is
// handed out in), the ignorable ones left out.
TPrimaries Primaries(const UCollator* collator, const std::u16string& text) {
    TPrimaries out;
    UErrorCode status = U_ZERO_ERROR;
    UCollationElements* elements = ucol_openElements(collator, reinterpret_cast<const UChar*>(text.data()),
                                                     static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return out;
    for (int32_t ce; (ce = ucol_next(elements, &status)) != UCOL_NULLORDER && U_SUCCESS(status);)
        if (const uint32_t p = ucol_primaryOrder(ce)) out.push_back(p);
    ucol_closeElements(elements);
    return out;
}

std::u16string CodePoint(UChar32 c) {
    std::u16string s;
    if (c > 0xFFFF) {
        s += static_cast<char16_t>(U16_LEAD(c));
        s += static_cast<char16_t>(U16_TRAIL(c));
    } else {
        s += static_cast<char16_t>(c);
    }
    return s;
}

// What can join a prefix's last characters with the next ones under one collation: the weights
// that the characters starting or continuing a contraction (or context mapping) end in, alone or
// as the last character of one, and the last weights of combining marks that weigh.
struct TPrefixTraps {
    bool Always = false; // the collator could not tell: no prefix is safe
    std::vector<TPrimaries> Tails;
    std::set<uint32_t> MarkLast;
};

TPrefixTraps MakePrefixTraps(const UCollator* collator) {
    TPrefixTraps traps;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<USet, decltype(&uset_close)> contractions(uset_openEmpty(), uset_close);
    ucol_getContractionsAndExpansions(collator, contractions.get(), nullptr, true, &status);
    if (U_FAILURE(status)) {
        traps.Always = true;
        return traps;
    }
    std::vector<std::u16string> strings;
    std::set<UChar32> inner; // characters before the last of some contraction
    for (int32_t i = 0, n = uset_getItemCount(contractions.get()); i < n; ++i) {
        UChar32 from = 0, to = 0;
        char16_t buffer[64];
        UErrorCode e = U_ZERO_ERROR;
        const int32_t length =
            uset_getItem(contractions.get(), i, &from, &to, reinterpret_cast<UChar*>(buffer), 64, &e);
        if (U_FAILURE(e)) {
            traps.Always = true;
            return traps;
        }
        if (length <= 0) continue;
        strings.emplace_back(buffer, static_cast<size_t>(length));
        int32_t at = 0;
        UChar32 c = 0;
        while (at < length) {
            U16_NEXT(buffer, at, length, c);
            if (at < length) inner.insert(c);
        }
    }
    for (UChar32 c : inner) {
        traps.Tails.push_back(Primaries(collator, CodePoint(c)));
    }
    for (const std::u16string& s : strings) {
        UChar32 last = 0;
        int32_t at = static_cast<int32_t>(s.size());
        U16_PREV(s.data(), 0, at, last);
        if (inner.count(last)) traps.Tails.push_back(Primaries(collator, s));
    }
    // A character that weighs nothing before the cut leaves the weights before it as they are,
    // whatever it joins after the cut.
    traps.Tails.erase(
        std::remove_if(traps.Tails.begin(), traps.Tails.end(), [](const TPrimaries& t) { return t.empty(); }),
        traps.Tails.end());
    std::unique_ptr<USet, decltype(&uset_close)> marks(uset_openEmpty(), uset_close);
    uset_applyIntPropertyValue(marks.get(), UCHAR_CANONICAL_COMBINING_CLASS, 0, &status);
    uset_complement(marks.get());
    for (int32_t r = 0, n = uset_getItemCount(marks.get()); U_SUCCESS(status) && r < n; ++r) {
        UChar32 from = 0, to = 0;
        UErrorCode e = U_ZERO_ERROR;
        uset_getItem(marks.get(), r, &from, &to, nullptr, 0, &e);
        for (UChar32 c = from; c <= to; ++c) {
            const TPrimaries p = Primaries(collator, CodePoint(c));
            if (!p.empty()) traps.MarkLast.insert(p.back());
        }
    }
    if (U_FAILURE(status)) traps.Always = true;
    return traps;
}

const TPrefixTraps& PrefixTraps(uint16_t languageId, uint16_t sortId, const UCollator* collator) {
    struct TTrapCache {
        TMutex Lock;
        std::unordered_map<uint64_t, std::unique_ptr<TPrefixTraps>> Traps GUARDED_BY(Lock);
    };
    static auto* cache = new TTrapCache; // lives until the process ends, as the collators
    TMutexGuard guard(cache->Lock);
    std::unique_ptr<TPrefixTraps>& traps = cache->Traps[CacheKey(languageId, sortId, true)];
    if (!traps) traps = std::make_unique<TPrefixTraps>(MakePrefixTraps(collator));
    return *traps;
}

} // namespace

bool CollationPrefixKeepsOrder(uint16_t languageId, uint16_t sortId, std::string_view prefix) {
    const UCollator* collator = GetCollator(languageId, sortId, true);
    if (collator == nullptr) return false;
    const TPrefixTraps& traps = PrefixTraps(languageId, sortId, collator);
    const TPrimaries weights = Primaries(collator, ToUtf16(prefix));
    if (traps.Always || weights.empty() || traps.MarkLast.count(weights.back())) return false;
    // A text that begins with the prefix ends its first characters as the prefix's weights end:
    // with a trap's weights, a contraction may reach past them.
    for (const TPrimaries& tail : traps.Tails)
        if (tail.size() <= weights.size() && std::equal(tail.rbegin(), tail.rend(), weights.rbegin()))
            return false;
    return true;
}

std::string CollationPrimaryKey(uint16_t languageId, uint16_t sortId, std::string_view text) {
    const UCollator* collator = GetCollator(languageId, sortId, true);
    if (collator == nullptr) return std::string(text);
    const std::u16string utf16 = ToUtf16(text);
    std::string key(64 + 4 * utf16.size(), '\0');
    int32_t length = ucol_getSortKey(
        collator, reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
        reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    if (length > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<size_t>(length));
        length = ucol_getSortKey(collator, reinterpret_cast<const UChar*>(utf16.data()),
                                 static_cast<int32_t>(utf16.size()), reinterpret_cast<uint8_t*>(key.data()),
                                 static_cast<int32_t>(key.size()));
    }
    key.resize(static_cast<size_t>(std::max(length - 1, 0))); // without the terminating zero
    return key;
}

std::string GetCollationLocaleName(uint16_t languageId, uint16_t sortId) {
    if (languageId == 0) return {};
    bool phoneBook = sortId == SortGermanPhoneBook && (languageId & 0x3FF) == PrimaryGerman;
    if (sortId != 0 && !phoneBook) return {};
    char buffer[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_getLocaleForLCID(languageId, buffer, sizeof buffer, &status);
    if (U_FAILURE(status) || length <= 0 || length >= static_cast<int32_t>(sizeof buffer)) return {};
    std::string name(buffer, static_cast<size_t>(length));
    if (phoneBook) {
        name = name.substr(0, name.find('@'));
        name += "@collation=phonebook";
    }
    return name;
}

bool IsCollationAvailable(uint16_t languageId, uint16_t sortId) {
    if (GetCollationLocaleName(languageId, sortId).empty()) return false;
    return GetCollator(languageId, sortId, false) != nullptr;
}

int CollateUtf8(uint16_t languageId, uint16_t sortId, bool caseInsensitive, std::string_view text1,
                std::string_view text2) {
    const UCollator* collator = GetCollator(languageId, sortId, caseInsensitive);
    if (collator == nullptr) {
        int c = text1.compare(text2);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = ucol_strcollUTF8(collator, text1.data(), static_cast<int32_t>(text1.size()),
                                          text2.data(), static_cast<int32_t>(text2.size()), &status);
    if (U_FAILURE(status)) {
        int c = text1.compare(text2);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

TCollationVersion GetCollationVersion(uint16_t languageId, uint16_t sortId) {
    TCollationVersion version{};
    if (languageId == 0) return version;
    const UCollator* collator = GetCollator(languageId, sortId, false);
    if (collator == nullptr) return version;
    UVersionInfo info;
    ucol_getVersion(collator, info);
    for (size_t i = 0; i < version.size(); ++i)
        version[i] = info[i];
    return version;
}

std::string CollationVersionText(const TCollationVersion& version) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", version[0], version[1], version[2], version[3]);
    return buffer;
}

void StoreCollationVersion(uint8_t* destination, uint16_t languageId, uint16_t sortId) {
    TCollationVersion version = GetCollationVersion(languageId, sortId);
    for (size_t i = 0; i < version.size(); ++i)
        destination[i] = version[i];
}

bool CollationVersionMatches(const uint8_t* stored, uint16_t languageId, uint16_t sortId) {
    TCollationVersion version = GetCollationVersion(languageId, sortId);
    for (size_t i = 0; i < version.size(); ++i)
        if (stored[i] != version[i]) return false;
    return true;
}

} // namespace vorn
