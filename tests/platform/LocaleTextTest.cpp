// Comparison and case mapping by language and sort id.

#include "platform/text/LocaleText.h"
#include "platform/text/Collation.h"
#include "platform/text/Utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vorn {
namespace {

constexpr uint16_t German = 0x0407;
constexpr uint16_t GermanSwiss = 0x0807;
constexpr uint16_t EnglishUS = 0x0409;
constexpr uint16_t French = 0x040C;
constexpr uint16_t SpanishTraditional = 0x040A;
constexpr uint16_t SpanishModern = 0x0C0A;
constexpr uint16_t Swedish = 0x041D;
constexpr uint16_t Turkish = 0x041F;

TEST(LocaleTextTest, LocaleAndLanguageIds) {
    EXPECT_EQ(MakeLocaleId(German, 1), 0x10407u);
    EXPECT_EQ(MakeLanguageId(0x09, 2), 0x0809);
    EXPECT_TRUE(IsLocaleInstalled(MakeLocaleId(German, 0)));
    EXPECT_TRUE(IsLocaleInstalled(MakeLocaleId(GermanSwiss, 1)));
    EXPECT_FALSE(IsLocaleInstalled(MakeLocaleId(EnglishUS, 1))); // no phone book outside German
    EXPECT_FALSE(IsLocaleInstalled(MakeLocaleId(0, 0)));
    EXPECT_FALSE(IsLocaleInstalled(MakeLocaleId(0x7777, 0)));
    EXPECT_EQ(GetCollationLocaleName(GermanSwiss, 1), "de_CH@collation=phonebook");
    EXPECT_EQ(GetCollationLocaleName(SpanishTraditional, 0), "es_ES@collation=traditional");
}

// The strengths: accents never count, case counts unless the comparison ignores it, punctuation
// counts; the German phone book and traditional Spanish orders.
TEST(LocaleTextTest, CollationTable) {
    struct Case {
        uint16_t Language;
        uint16_t Sort;
        const char* A;
        const char* B;
        bool CaseInsensitive;
        int Expected;
    };
    const Case cases[] = {
        {German, 1, "ä", "ae", false, 0}, // phone book: ä = ae
        {German, 1, "Müller", "Mueller", false, 0},
        {German, 1, "Müller", "Muller", false, -1}, // "Mue" < "Mul"
        {German, 0, "ä", "ae", false, -1},          // standard: ä = a (accent ignored)
        {German, 0, "Müller", "Muller", false, 0},
        {SpanishTraditional, 0, "chico", "cuna", false, 1}, // ch is a letter after c
        {SpanishTraditional, 0, "llama", "luz", false, 1},  // and ll after l
        {SpanishModern, 0, "chico", "cuna", false, -1},
        {French, 0, "côte", "cote", false, 0},  // accents ignored
        {French, 0, "élan", "Elan", false, -1}, // case counts, lower first
        {French, 0, "élan", "ELAN", true, 0},   // ... unless ignored
        {EnglishUS, 0, "a", "B", false, -1},    // not byte order
        {EnglishUS, 0, "a-b", "ab", false, -1}, // punctuation counts (not ignored)
        {Swedish, 0, "ä", "z", false, 1},       // ä is a letter after z
        {Turkish, 0, "ı", "i", false, -1},      // dotless i is a letter of its own
        {0, 0, "a", "B", false, 1},             // language 0: bytes
        {0, 0, "é", "z", false, 1},
        {0, 0, "abc", "ABC", true, 0},
        {0, 0, "é", "É", true, 0},
        {0, 0, "ab", "abc", false, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareLocaleText(c.Language, c.Sort, c.A, c.B, 0, c.CaseInsensitive), c.Expected)
            << std::hex << c.Language << " " << c.A << " / " << c.B;
}

TEST(LocaleTextTest, LengthLimitsCountBytesAndNeverCutACharacter) {
    EXPECT_EQ(CompareLocaleText(0, 0, "abcX", "abcY", 3, false), 0);
    EXPECT_EQ(CompareLocaleText(0, 0, "abcX", "abcY", 4, false), -1);
    EXPECT_EQ(CompareLocaleText(0, 0, "ab", "abc", 3, false), -1); // the terminator counts
    EXPECT_EQ(CompareLocaleText(0, 0, "abcx", "ABCY", 3, true), 0);
    // "é" is two bytes: a limit of 2 keeps "a" only, under a language the cut character is left out.
    EXPECT_EQ(CompareLocaleText(French, 0, "aé", "a", 2, false), 0);
    EXPECT_EQ(CompareLocaleText(French, 0, "aé", "ae", 3, false), 0);
    EXPECT_EQ(CompareLocaleText(French, 0, "abcX", "abcY", 3, false), 0);
    EXPECT_EQ(CompareLocaleText(French, 0, nullptr, "", 0, false), 0);
}

// Language 0 without regard to case compares exactly as the upper-cased copies would.
TEST(LocaleTextTest, CaseInsensitiveByteOrderEqualsOrderOfUpperCasedCopies) {
    const char* alphabet[] = {"a", "A", "z", "Z", "é", "É",    "ß", "ı",
                              "I", "σ", "Σ", "ж", "Ж", "\x80", "0", "_"};
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        std::string a, b;
        for (int n = rng() % 5; n > 0; --n)
            a += alphabet[rng() % std::size(alphabet)];
        for (int n = rng() % 5; n > 0; --n)
            b += alphabet[rng() % std::size(alphabet)];
        int expected = Utf8UpperCase(a).compare(Utf8UpperCase(b));
        expected = expected < 0 ? -1 : (expected > 0 ? 1 : 0);
        ASSERT_EQ(CompareLocaleText(0, 0, a.c_str(), b.c_str(), 0, true), expected) << a << " / " << b;
        ASSERT_EQ(CompareLocaleText(0, 0, std::string_view(a), std::string_view(b), true), expected);
    }
}

TEST(LocaleTextTest, CharactersAndCaseMappingByLanguage) {
    EXPECT_EQ(CompareLocaleChar(0, 0, uint8_t('a'), uint8_t('B')), 1);
    EXPECT_EQ(CompareLocaleChar(EnglishUS, 0, uint8_t('a'), uint8_t('B')), -1);
    EXPECT_EQ(CompareLocaleChar(EnglishUS, 0, uint8_t('z'), uint8_t(0xC3)), -1); // lone byte: after letters
    EXPECT_EQ(CompareLocaleChar(French, 0, std::string_view("é"), std::string_view("e")), 0);
    EXPECT_EQ(CompareLocaleChar(French, 0, std::string_view("E"), std::string_view("e")), 1);
    EXPECT_EQ(CompareLocaleChar(0, 0, std::string_view("é"), std::string_view("e")), 1);

    char text[] = "istanbul IŞIK";
    UpperCaseLocale(Turkish, 0, text);
    EXPECT_STREQ(text, "iSTANBUL IŞIK"); // i stays: its Turkish upper case is two bytes
    LowerCaseLocale(Turkish, 0, text);
    EXPECT_STREQ(text, "istanbul IşIk");
    std::string s = "Grüße";
    UpperCaseLocale(German, 0, s);
    EXPECT_EQ(s, "GRÜßE");
    LowerCaseLocale(0, 0, s);
    EXPECT_EQ(s, "grüße");
}

// Collators are made once and then shared by every thread.
TEST(LocaleTextTest, ComparisonsFromManyThreadsAgree) {
    const char* words[] = {"Müller", "Mueller", "Muller", "Äpfel", "Apfel", "Zebra", "zebra", "Öl", "Oel"};
    std::vector<int> expected;
    for (const char* a : words)
        for (const char* b : words)
            expected.push_back(CompareLocaleText(German, 1, a, b, 0, false));
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                size_t i = 0;
                for (const char* a : words)
                    for (const char* b : words)
                        if (CompareLocaleText(t % 2 ? German : SpanishModern, t % 2, a, b, 0, false) !=
                                expected[i++] &&
                            t % 2)
                            ++failures[t];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}

TEST(LocaleTextTest, CollationVersionIsRecordedPerLocale) {
    TCollationVersion none = GetCollationVersion(0, 0);
    EXPECT_EQ(none, TCollationVersion{});
    TCollationVersion german = GetCollationVersion(German, 1);
    EXPECT_NE(german, TCollationVersion{});
    uint8_t stored[4] = {};
    EXPECT_TRUE(CollationVersionMatches(stored, 0, 0));
    EXPECT_FALSE(CollationVersionMatches(stored, German, 1)); // written before versions were kept
    StoreCollationVersion(stored, German, 1);
    EXPECT_TRUE(CollationVersionMatches(stored, German, 1));
    EXPECT_EQ(CollationVersionText(TCollationVersion{153, 120, 42, 0}), "153.120.42.0");
}

} // namespace
} // namespace vorn
