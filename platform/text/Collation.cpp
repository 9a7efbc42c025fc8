#include "platform/text/Collation.h"

#include "platform/os/OsSync.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <cstdio>
#include <unordered_map>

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

} // namespace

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
