// Languages, sort orders, character maps, LIKE and word splitting.

#include "dbengine/base/Languages.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

// Exercises the language list, sort orders, character maps, LIKE matching, word lists and the
// splitting of text into index words through their public functions. Language id 0 stands for
// plain order without a locale, and the other ids compare by locale, so several tests run both.
// The character map test also reads a process-wide cache and therefore measures how much it grows,
// not its absolute size. The splitting tests reuse one TLanguageStringList, whose attached
// integers hold either byte offsets or word counts.
TEST(LanguagesTest, ListAndLookupsByName) {
    const auto& list = GetLanguageList();
    ASSERT_EQ(list.size(), 99u);
    EXPECT_EQ(list[0].Name, "ANSI Standard");
    EXPECT_EQ(list[0].LanguageId, 0);
    EXPECT_EQ(list[98].Name, "Vietnamese");
    EXPECT_EQ(list[48].Name, "German (Standard)");
    EXPECT_EQ(list[52].Name, "German (Liechtenstein)");
    EXPECT_EQ(list[97].Name, "Ukranian"); // the list's own spelling

    // Names match whatever their case. An unknown name gives 0, the same id as "ANSI Standard", so
    // only IsLanguageName can tell the two apart.
    EXPECT_EQ(GetLanguageId("english (uk)"), 0x0809);
    EXPECT_EQ(GetLanguageId("ENGLISH (UK)"), 0x0809);
    EXPECT_EQ(GetLanguageId("Klingon"), 0);
    EXPECT_EQ(GetLanguageId("ANSI Standard"), 0);
    EXPECT_TRUE(IsLanguageName("spanish (modern)"));
    // The whole name has to match: "Spanish" alone is refused although "spanish (modern)" is
    // accepted.
    EXPECT_FALSE(IsLanguageName("Spanish"));
}

TEST(LanguagesTest, SortOrders) {
    EXPECT_TRUE(IsSortOrderName(0x0407, "german phone book order"));
    EXPECT_TRUE(IsSortOrderName(0x1407, "German Phone Book Order"));
    EXPECT_FALSE(IsSortOrderName(0x0409, "German Phone Book Order"));
    // The default order is accepted for a language that has no special order of this name, and
    // even for an id outside the list, as 0x7777 shows next.
    EXPECT_TRUE(IsSortOrderName(0x0409, "default order"));
    EXPECT_TRUE(IsSortOrderName(0x7777, "Default Order")); // not in the list
    EXPECT_EQ(GetSortOrderId(0x0407, "German Phone Book Order"), 1);
    EXPECT_EQ(GetSortOrderId(0x0407, "Default Order"), 0);
    // An order that is not found falls back to 0, which is also the id of the default order, so
    // the result alone does not prove that the name was valid.
    EXPECT_EQ(GetSortOrderId(0x0407, "Nonsense"), 0);
    EXPECT_EQ(GetSortOrders(0x0C07).size(), 2u);
    EXPECT_EQ(GetSortOrders(0x0408).size(), 1u);
}

// Every language of the list, with each of its sort orders, can order text here, so creating a
// table in any of them does not fail for want of a locale.
TEST(LanguagesTest, EveryListedLocaleIsInstalled) {
    for (const TLanguageEntry& e : GetLanguageList()) {
        // Language 0 orders by byte value and has no locale to look for.
        if (e.LanguageId == 0) continue;
        for (const TSortOrderEntry& order : GetSortOrders(e.LanguageId))
            EXPECT_TRUE(IsLocaleInstalled(MakeLocaleId(e.LanguageId, order.SortId)))
                << e.Name << " " << order.Name;
    }
}

TEST(LanguagesTest, CharMapsAreOrderedAndCached) {
    TCharMap map;
    // Without a language the map is the identity: position k holds byte k.
    GetCharMap(0, 0, map);
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(map[k], k);

    // The cache is shared by the whole process, so only the difference counts. The map for 0x0407
    // with sort id 1 must not have been requested earlier in the same run, or the first call would
    // add nothing.
    size_t before = LanguageCharMaps().Count();
    TCharMap german;
    GetCharMap(0x0407, 1, german);
    EXPECT_EQ(LanguageCharMaps().Count(), before + 1);
    TCharMap again;
    GetCharMap(0x0407, 1, again);
    EXPECT_EQ(LanguageCharMaps().Count(), before + 1);
    EXPECT_EQ(german, again);

    // A permutation, ordered by the locale: a before B before c, and the lone UTF-8 bytes last.
    std::vector<int> place(256, -1);
    for (int k = 0; k < 256; ++k) {
        // place is the inverse of the map, from byte to position. The -1 marks a byte not yet met,
        // so a byte that occurs twice fails here.
        ASSERT_EQ(place[german[k]], -1);
        place[german[k]] = k;
    }
    EXPECT_LT(place['a'], place['B']);
    EXPECT_LT(place['B'], place['c']);
    EXPECT_LT(place['9'], place['a']);
    for (int c = 0x80; c < 0x100; ++c)
        EXPECT_GT(place[c], place['z']);
    // Comparing neighbours is enough to prove the whole order. Zero is allowed because different
    // bytes may compare equal under a locale.
    for (int k = 1; k < 256; ++k)
        ASSERT_LE(CompareLocaleCharOf(0x0407, 1, german[k - 1], german[k]), 0);
}

TEST(LanguagesTest, LikeMatchTable) {
    struct Case {
        uint16_t Language;
        const char* Value;
        const char* Pattern;
        bool Match;
    };
    // In "%b%d" against "abcbd" the first "%" takes "a" and the second has to run over "cb", past
    // another "b", to reach the "d".
    const Case cases[] = {
        {0, "", "%", true},
        {0, "abc", "%", true},
        {0, "abc", "a_c", true},
        {0, "abbc", "a_c", false},
        {0, "abc", "%b%", true},
        {0, "ba", "a%", false},
        {0, "a", "a%%", false}, // a "%" is only taken while value characters remain
        {0, "a", "a%", true},
        {0, "", "", true},
        {0, "", "_", false},
        {0, "abc", "ABC", false}, // case counts
        {0, "abcbd", "%b%d", true},
        {0, "ab", "%c", false},
        {0, "ab", "a", false},
        {0, "a", "ab", false},
        {0, "xyz", "%z", true},
        {0, "50%", "50%", true}, // no escape: "%" is always a wildcard
        {0, "é", "_", true},     // "_" is one whole character
        {0, "éa", "__", true},
        {0, "é", "__", false},
        {0, "crème", "cr_me", true},
        {0, "crème", "creme", false},
        {0x040C, "crème", "creme", true}, // accents do not count under a language
        {0x040C, "Crème", "creme", false},
        {0x0407, "Müller", "M_ller", true},
        {0x0407, "Müller", "%ü%", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LikeMatch(c.Language, 0, c.Value, c.Pattern), c.Match)
            << "'" << c.Value << "' LIKE '" << c.Pattern << "' lang " << std::hex << c.Language;
}

TEST(LanguagesTest, StringListSortFindAndDuplicates) {
    TLanguageStringList list;
    list.LanguageId = 0x0409;
    for (const char* s : {"pear", "Apple", "banana", "apple", "Cherry"})
        list.Add(s, 0);
    // Byte order would put "Cherry" before "apple"; the locale keeps both spellings of apple
    // together at the front.
    list.Sort();
    std::vector<std::string> got;
    for (size_t i = 0; i < list.Count(); ++i)
        got.push_back(list.Strings(i));
    EXPECT_EQ(got, (std::vector<std::string>{"Apple", "apple", "banana", "Cherry", "pear"}));

    // From here on the list picks the place of an added item itself, which is why Insert with an
    // explicit index throws below.
    list.SetSorted(true);
    // 99 is no possible result for five items, so the check on 0 shows that Find wrote the index.
    size_t index = 99;
    EXPECT_TRUE(list.Find("APPLE", index));
    EXPECT_EQ(index, 0u); // the first equal item
    EXPECT_FALSE(list.Find("blueberry", index));
    EXPECT_EQ(index, 3u);              // the insertion place
    EXPECT_EQ(list.Add("BANANA"), 2u); // dupIgnore: the existing item
    EXPECT_EQ(list.Count(), 5u);
    list.SetDuplicates(TDuplicates::dupError);
    EXPECT_THROW(list.Add("Pear"), Exception);
    EXPECT_THROW(list.Insert(0, "x"), Exception);
    list.SetDuplicates(TDuplicates::dupAccept);
    list.Add("Pear");
    EXPECT_EQ(list.Count(), 6u);

    // The index is both input and output: the search starts at 2 and moves up to "Cherry" at 3,
    // ignoring case.
    index = 2;
    EXPECT_TRUE(list.FindPrefix("cher", index, 4));
    EXPECT_EQ(index, 3u);
    index = 4;
    EXPECT_FALSE(list.FindPrefix("cher", index, 4)); // starts above the match
    EXPECT_EQ(list.IndexOf("CHERRY"), 3);
    EXPECT_EQ(list.IndexOf("kiwi"), -1);
}

TEST(LanguagesTest, SameWordLists) {
    TLanguageStringList a, b;
    EXPECT_TRUE(SameWordLists(0, 0, nullptr, nullptr));
    // The list a is still empty here, so a missing list is not the same as an empty one.
    EXPECT_FALSE(SameWordLists(0, 0, &a, nullptr));
    a.Add("the");
    b.Add("THE");
    // Words compare without case even under language 0, unlike LIKE, where case counts for that
    // language.
    EXPECT_TRUE(SameWordLists(0, 0, &a, &b));
    b.Add("a");
    EXPECT_FALSE(SameWordLists(0, 0, &a, &b));
}

TEST(LanguagesTest, DefaultParametersAndCharSets) {
    TLanguageStringList stop;
    TCharSet space, include;
    SetDefaultTextIndexParams(stop, space, include);
    ASSERT_EQ(stop.Count(), 22u);
    EXPECT_EQ(stop.Strings(0), "A");
    EXPECT_EQ(stop.Strings(21), "WILL");
    std::string spaceText;
    // The expected texts are built in ascending byte order, because CharSetToText lists the
    // members that way. Byte 0 is in neither set, and 255 is not in the include set.
    for (int c = 1; c <= 32; ++c)
        spaceText.push_back(static_cast<char>(c));
    spaceText += "*+,-./:;<=>\\`";
    EXPECT_EQ(CharSetToText(space), spaceText);
    std::string includeText = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    for (int c = 128; c <= 254; ++c)
        includeText.push_back(static_cast<char>(c));
    EXPECT_EQ(CharSetToText(include), includeText);
    EXPECT_EQ(TextToCharSet(includeText), include);
}

// Pairs each word with its attached integer, so one comparison checks text, order and offset or
// count together.
std::vector<std::pair<std::string, intptr_t>> Items(const TLanguageStringList& list) {
    std::vector<std::pair<std::string, intptr_t>> items;
    for (size_t i = 0; i < list.Count(); ++i)
        items.emplace_back(list.Strings(i), list.Objects(i));
    return items;
}

TEST(LanguagesTest, SplitIndexWords) {
    TLanguageStringList stop;
    TCharSet space, include;
    // The stop words are filled in but never handed to SplitIndexWords, so "the" is still counted
    // below.
    SetDefaultTextIndexParams(stop, space, include);
    using Words = std::vector<std::pair<std::string, intptr_t>>;
    TLanguageStringList list;

    // "-" is a space character and ends "red"; "?" is in neither set and is dropped without ending
    // the word, which joins "wine" and "glass" into one word starting at byte 4.
    std::string text = "red-wine?glass";
    SplitIndexWords(text, text.size(), list, false, false, include, space);
    EXPECT_EQ(Items(list), (Words{{"red", 0}, {"wineglass", 4}}));

    text = "the cat the dog";
    // In count mode the integer is the number of occurrences. The words of the previous call are
    // gone, so each call replaces the list's contents.
    SplitIndexWords(text, text.size(), list, false, true, include, space);
    EXPECT_EQ(Items(list), (Words{{"cat", 1}, {"dog", 1}, {"the", 2}}));

    list = TLanguageStringList{}; // count mode left the list sorted
    text = "wine* red*x";
    // With the wildcard flag on, "*" stays part of the word although it belongs to the space set;
    // with it off, as in the next call, it separates words.
    SplitIndexWords(text, text.size(), list, true, false, include, space);
    EXPECT_EQ(Items(list), (Words{{"wine*", 0}, {"red*x", 6}}));
    list = TLanguageStringList{};
    SplitIndexWords(text, 7, list, false, false, include, space); // only the first 7 bytes
    EXPECT_EQ(Items(list), (Words{{"wine", 0}, {"r", 6}}));

    // 70 letters keep their first 61; a two-byte letter that does not fit whole ends the word.
    std::string longWord(70, 'x');
    SplitIndexWords(longWord, longWord.size(), list, false, false, include, space);
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.Strings(0), std::string(61, 'x'));
    // 60 letters plus the two bytes of "é" would make 62, over the limit of 61. The "y" would
    // still fit in the last byte but is not taken, since the word has already ended.
    std::string accented = std::string(60, 'x') + "éyz";
    SplitIndexWords(accented, accented.size(), list, false, false, include, space);
    EXPECT_EQ(list.Strings(0), std::string(60, 'x'));

    // Offsets count bytes, not characters: "Grüße" takes 7 bytes and the space one, so "aus"
    // starts at 8.
    text = "Grüße aus Köln";
    SplitIndexWords(text, text.size(), list, false, false, include, space);
    EXPECT_EQ(Items(list), (Words{{"Grüße", 0}, {"aus", 8}, {"Köln", 12}}));
}

} // namespace
} // namespace vorn
