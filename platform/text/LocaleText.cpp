// Locale-aware comparison and case mapping by the engine's language and sort ids.

#include "platform/text/LocaleText.h"

#include "platform/text/Collation.h"
#include "platform/text/Utf8.h"

#include <cstring>

namespace vorn {

// Splits comparison into two routes: language id 0 is answered here from the bytes, while other
// ids go to CollateUtf8. Case-insensitive byte order pulls mapped bytes from two TUpperStream
// objects, so neither text is copied. The case-mapping overloads all end in Map, which works in
// place and treats Turkish and Azeri separately. The functions share no mutable state, and
// UseMappingCopy is not read by them.
std::atomic<bool> UseMappingCopy{false};

namespace {

constexpr uint16_t PrimaryTurkish = 0x1F;
constexpr uint16_t PrimaryAzeri = 0x2C;

bool IsTurkic(uint16_t languageId) {
    // The low ten bits hold the primary language, so regional variants match too: 0x041F & 0x3FF
    // gives 0x1F.
    uint16_t primary = languageId & 0x3FF;
    return primary == PrimaryTurkish || primary == PrimaryAzeri;
}

// memcmp promises only the sign of its result, so it is reduced to the -1, 0 or 1 that callers
// expect.
int Sign(int c) {
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareBytes(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    // An empty view may have a null data pointer, which memcmp must not be given even for zero
    // bytes. When the common part is equal the sizes decide: "ab" against "abc" gives -1.
    int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    if (c != 0) return Sign(c);
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// The bytes of a text as the upper-case mapping gives them, one at a time.
class TUpperStream {
public:
    explicit TUpperStream(std::string_view text) : Text(text) {}
    // Next byte 0..255, or -1 at the end.
    int Next() {
        if (BufPos < BufLen) return static_cast<unsigned char>(Buf[BufPos++]);
        if (Pos >= Text.size()) return -1;
        unsigned char b = static_cast<unsigned char>(Text[Pos]);
        if (b < 0x80) {
            ++Pos;
            return (b >= 'a' && b <= 'z') ? b - 32 : b;
        }
        // A character of two to four bytes is mapped whole into Buf. Its first byte is returned
        // now and the rest by later calls, so BufPos starts at 1. Mapping keeps the length, so
        // BufLen is also the distance to advance in Text. A malformed byte gives BufLen 1 and
        // leaves nothing pending.
        BufLen = Utf8UpperCaseChar(Text, Pos, Buf);
        Pos += BufLen;
        BufPos = 1;
        return static_cast<unsigned char>(Buf[0]);
    }

private:
    std::string_view Text;
    size_t Pos = 0;
    char Buf[4] = {};
    size_t BufLen = 0;
    size_t BufPos = 0;
};

int CompareUpperBytes(std::string_view a, std::string_view b) {
    TUpperStream sa(a), sb(b);
    // Both streams advance in step, so the first differing mapped byte decides. "é" and "É" both
    // yield C3 89 and are equal, while "ß" stays C3 9F and sorts above "SS".
    for (;;) {
        int x = sa.Next();
        int y = sb.Next();
        if (x != y) return x < y ? -1 : 1; // -1 (the end) sorts first
        if (x < 0) return 0;
    }
}

// Drops a character that a length limit cut short at the end of the view.
std::string_view TrimPartialTail(std::string_view text) {
    // Steps back over at most three continuation bytes to the presumed lead byte, then compares
    // the length it announces with the bytes present. For 61 62 C3, back is 0 and need is 2, so
    // the view shrinks to "ab". A complete last character is kept, and so is a tail without a
    // valid lead byte.
    size_t n = text.size();
    size_t back = 0;
    while (back < 3 && back < n && (static_cast<unsigned char>(text[n - 1 - back]) & 0xC0) == 0x80)
        ++back;
    if (back == n) return text;
    unsigned char lead = static_cast<unsigned char>(text[n - 1 - back]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (lead >= 0xC2 && lead <= 0xF4 && need > back + 1) return text.substr(0, n - 1 - back);
    return text;
}

std::string_view Limited(const char* text, size_t length) {
    if (text == nullptr) return {};
    // Length 0 means the text is zero-terminated and unlimited. With a limit, strnlen stops at a
    // zero byte or at the limit, so a full buffer needs no terminator.
    if (length == 0) return std::string_view(text);
    return std::string_view(text, strnlen(text, length));
}

void MapTurkic(bool upper, char* buffer, size_t length) {
    // "i" and "I" are single bytes that never occur inside a longer character: map the runs between.
    char keep = upper ? 'i' : 'I';
    size_t start = 0;
    // The loop runs one step past the end to flush the last run; the test on length comes first,
    // so buffer[length] is not read. Upper-casing "Kitap" maps "K" and "tap" around the kept "i",
    // giving "KiTAP".
    for (size_t i = 0; i <= length; ++i) {
        if (i == length || buffer[i] == keep) {
            if (upper)
                Utf8UpperCaseInPlace(buffer + start, i - start);
            else
                Utf8LowerCaseInPlace(buffer + start, i - start);
            start = i + 1;
        }
    }
}

void Map(bool upper, uint16_t languageId, char* buffer, size_t length) {
    if (buffer == nullptr || length == 0) return;
    if (IsTurkic(languageId))
        MapTurkic(upper, buffer, length);
    else if (upper)
        Utf8UpperCaseInPlace(buffer, length);
    else
        Utf8LowerCaseInPlace(buffer, length);
}

} // namespace

bool IsLocaleInstalled(uint32_t localeId) {
    // Undoes MakeLocaleId: 0x00010407 splits into language 0x0407 and sort 1.
    return IsCollationAvailable(static_cast<uint16_t>(localeId & 0xFFFF),
                                static_cast<uint16_t>(localeId >> 16));
}

int CompareLocaleText(uint16_t languageId, uint16_t sortId, std::string_view text1, std::string_view text2,
                      bool caseInsensitive) {
    // Must be decided before the collator is called, since CollateUtf8 would give language id 0
    // the root order instead of byte order.
    if (languageId == 0)
        return caseInsensitive ? CompareUpperBytes(text1, text2) : CompareBytes(text1, text2);
    return CollateUtf8(languageId, sortId, caseInsensitive, text1, text2);
}

int CompareLocaleText(uint16_t languageId, uint16_t sortId, const char* text1, const char* text2,
                      size_t length, bool caseInsensitive) {
    std::string_view a = Limited(text1, length);
    std::string_view b = Limited(text2, length);
    if (languageId == 0) return caseInsensitive ? CompareUpperBytes(a, b) : CompareBytes(a, b);
    if (length != 0) {
        // Only a view that fills the limit can have been cut by it. A shorter one ended at its own
        // zero byte, so a broken tail there belongs to the text and still takes part in the
        // comparison.
        if (a.size() == length) a = TrimPartialTail(a);
        if (b.size() == length) b = TrimPartialTail(b);
    }
    return CollateUtf8(languageId, sortId, caseInsensitive, a, b);
}

int CompareLocaleChar(uint16_t languageId, uint16_t sortId, uint8_t char1, uint8_t char2) {
    // Equal bytes need no collator. Under a language, two different bytes of 128 or more still
    // compare equal, because each is malformed alone and stands for U+FFFD.
    if (languageId == 0 || char1 == char2) return char1 < char2 ? -1 : (char1 > char2 ? 1 : 0);
    char a = static_cast<char>(char1);
    char b = static_cast<char>(char2);
    return CollateUtf8(languageId, sortId, false, std::string_view(&a, 1), std::string_view(&b, 1));
}

int CompareLocaleChar(uint16_t languageId, uint16_t sortId, std::string_view char1, std::string_view char2) {
    if (languageId == 0) return CompareBytes(char1, char2);
    if (char1 == char2) return 0;
    return CollateUtf8(languageId, sortId, false, char1, char2);
}

void UpperCaseLocale(uint16_t languageId, uint16_t, char* text) {
    // The null test has to come before strlen; the one inside Map would be too late.
    if (text != nullptr) Map(true, languageId, text, std::strlen(text));
}

void LowerCaseLocale(uint16_t languageId, uint16_t, char* text) {
    if (text != nullptr) Map(false, languageId, text, std::strlen(text));
}

void UpperCaseLocale(uint16_t languageId, uint16_t, char* buffer, size_t length) {
    Map(true, languageId, buffer, length);
}

void LowerCaseLocale(uint16_t languageId, uint16_t, char* buffer, size_t length) {
    Map(false, languageId, buffer, length);
}

void UpperCaseLocale(uint16_t languageId, uint16_t, std::string& text) {
    // Mapping in place is enough because the string's size cannot change.
    Map(true, languageId, text.data(), text.size());
}

void LowerCaseLocale(uint16_t languageId, uint16_t, std::string& text) {
    Map(false, languageId, text.data(), text.size());
}

} // namespace vorn
