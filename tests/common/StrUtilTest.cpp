// Splitting, searching and the integer texts of edit boxes.

#include "common/StrUtil.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Checks the string helpers against tables of inputs and expected results. Positions count from 1,
// and 0 means nothing was found. Several helpers answer through output arguments, so some checks
// preload these with marker values that show when a call leaves them alone. The loops stream the
// input into the failure message to tell the rows apart.
TEST(StrUtilTest, SplitAtFirst) {
    struct Case {
        std::string text, sep;
        bool found;
        std::string head, tail;
    };
    const std::vector<Case> cases = {
        {"a-b-c", "-", true, "a", "b-c"},   {"-abc", "-", true, "", "abc"},
        {"abc-", "-", true, "abc", ""},     {"clubs: members.csv", ": ", true, "clubs", "members.csv"},
        {"a::b", "::", true, "a", "b"},     {"abc", "-", false, "keep", "keep"},
        {"abc", "", false, "keep", "keep"},
    };
    for (const Case& c : cases) {
        // Set again for every row: without a match, or with an empty separator, both must still
        // read "keep" after the call.
        std::string head = "keep", tail = "keep";
        EXPECT_EQ(SplitAtFirst(c.text, c.sep, head, tail), c.found) << c.text;
        EXPECT_EQ(head, c.head) << c.text;
        EXPECT_EQ(tail, c.tail) << c.text;
    }
}

TEST(StrUtilTest, SplitToList) {
    struct Case {
        std::string text;
        bool raw;
        std::vector<std::string> pieces;
    };
    // Raw keeps pieces exactly as cut. Otherwise they are trimmed and dropped when nothing is
    // left, as the "\r\n" piece is.
    const std::vector<Case> cases = {
        {"a,,b", true, {"a", "", "b"}},
        {"a,,b", false, {"a", "b"}},
        {"", true, {""}},
        {"", false, {}},
        {"a,", true, {"a", ""}},
        {" a , b\t,\r\n, c ", false, {"a", "b", "c"}},
        {" a , b", true, {" a ", " b"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> list;
        EXPECT_EQ(SplitToList(c.text, ",", list, c.raw), !c.pieces.empty()) << c.text;
        EXPECT_EQ(list, c.pieces) << c.text;
    }
    // The list is not cleared first, and the result tells whether it has entries afterwards, not
    // whether this text added one.
    std::vector<std::string> list = {"kept"};
    EXPECT_TRUE(SplitToList("", ",", list, false)); // list already held a line
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
}

TEST(StrUtilTest, PosFromAndFindTagPair) {
    struct Case {
        std::string searched, text;
        int start, expected;
    };
    // Results count from the start of the text, not from the start position: "b" in "abcb" from 3
    // gives 4. A start of 0 acts like 1.
    const std::vector<Case> cases = {
        {"b", "abcb", 1, 2},  {"b", "abcb", 3, 4}, {"cb", "abcb", 3, 3},
        {"cb", "abcb", 4, 0}, {"", "abc", 1, 0},   {"abcd", "abc", 1, 0},
        {"B", "abcb", 1, 0},  {"a", "abc", 0, 1},  {"c", "abc", 3, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PosFrom(c.searched, c.text, c.start), c.expected) << c.searched << " in " << c.text;

    int pos = -1, len = -1;
    EXPECT_TRUE(FindTagPair("%%", "%%", "%%NAME%%", 1, false, pos, len));
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(len, 8);
    // Position 15 is the comma just behind the first pair, so the search goes on to the second one
    // at 20.
    EXPECT_TRUE(FindTagPair("%%", "%%", "Dear %%FIRST%%, hi %%LAST%%", 15, false, pos, len));
    EXPECT_EQ(pos, 20);
    EXPECT_EQ(len, 8);
    pos = len = -1;
    EXPECT_FALSE(FindTagPair("%%", "%%", "only %%open", 1, false, pos, len));
    // With the flag set, an unclosed tag runs to the end of the text: positions 6 to 11, so 6
    // characters.
    EXPECT_TRUE(FindTagPair("%%", "%%", "only %%open", 1, true, pos, len));
    EXPECT_EQ(pos, 6);
    EXPECT_EQ(len, 6);
    // The closing tag is searched from the opening tag's second character on.
    EXPECT_TRUE(FindTagPair("%%", "%%", "%%%", 1, false, pos, len));
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(len, 3);
}

TEST(StrUtilTest, IntegerTexts) {
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"", 0},           {"   ", 0},  {"12a", 0}, {"-5", 0},
        {"0042", 42},      {" 7\t", 7}, {"+9", 9},  {"2147483647", INT32_MAX},
        {"2147483648", 0}, {"0x10", 0}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(SafeStrToInt(text), value) << text;
    EXPECT_EQ(PositiveIntToStr(0), "");
    EXPECT_EQ(PositiveIntToStr(-3), "");
    EXPECT_EQ(PositiveIntToStr(25), "25");
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

TEST(StrUtilTest, FirstOfSet) {
    EXPECT_EQ(FindFirstOfSet("first name", " -_"), 6);
    // The earliest hit in the text wins, not the set's order: "_" at 5 comes before "-" at 10.
    EXPECT_EQ(FindFirstOfSet("full_name-x", " -_"), 5);
    EXPECT_EQ(FindFirstOfSet("email", " -_"), 0);
    EXPECT_EQ(FindFirstOfSet("", " "), 0);
    std::string left = "keep", right = "keep";
    EXPECT_FALSE(SplitAtFirstOfSet("email", " -_", left, right));
    EXPECT_EQ(left + right, "keepkeep");
    EXPECT_TRUE(SplitAtFirstOfSet("last-name here", " -_", left, right));
    EXPECT_EQ(left, "last");
    EXPECT_EQ(right, "name here");
}

} // namespace
} // namespace vorn
