// Command-line tokens and the book arguments, from a command-line text and from argv.

#include "addressbook/kdCmdLineHelper.h"
#include "addressbook/AddrBookState.h"
#include "platform/ini/IniFile.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using Tokens = std::vector<std::string>;

struct TTokenCase {
    const char* Text;
    Tokens Expected;
};

TEST(kdCmdLineHelperTest, SplitsQuotesAndBackslashRuns) {
    const TTokenCase cases[] = {
        {"", {}},
        {" \t\r\n ", {}},
        {"prog book:dsv", {"prog", "book:dsv"}},
        {"prog \"book:dsv\" \"grouping:sub: list.tsv\"", {"prog", "book:dsv", "grouping:sub: list.tsv"}},
        {"a\"b c\"d e", {"ab cd", "e"}},
        {"\"a\\\"b c\"", {"a\"b c"}},        // one backslash: a quote, quoting stays on
        {"\"a\\\\\"b c", {"a\\b", "c"}},     // two: one backslash, the quote ends quoting
        {"a\\\\\\\"b", {"a\\\"b"}},          // three: one backslash and a quote
        {"a\\\\b \\\\", {"a\\\\b", "\\\\"}}, // not before a quote: copied as they are
        {"\"\" x", {"", "x"}},
        {"grouping:K\xC3\xBCnden \"M\xC3\xBCller Liste\"", {"grouping:K\xC3\xBCnden", "M\xC3\xBCller Liste"}},
        {"a\x01"
         "b\x7F"
         "c",
         {"a", "b\x7F"
               "c"}},
        {"unterminated \"quote here", {"unterminated", "quote here"}},
    };
    for (const TTokenCase& c : cases) {
        SCOPED_TRACE(c.Text);
        ASSERT_EQ(CmdLineTokenCount(c.Text), static_cast<int>(c.Expected.size()));
        EXPECT_EQ(CmdLineTokens(c.Text), c.Expected);
        EXPECT_EQ(CmdLineToken(c.Text, static_cast<int>(c.Expected.size()) + 1), "");
        size_t cursor = 0, length = 0;
        for (const std::string& expected : c.Expected) {
            size_t start = cursor;
            ASSERT_TRUE(NextCmdLineToken(c.Text, cursor, nullptr, length));
            EXPECT_EQ(length, expected.size()); // the measuring pass agrees with the copy
            std::string copy;
            NextCmdLineToken(c.Text, start, &copy, length);
            EXPECT_EQ(copy, expected);
        }
        EXPECT_FALSE(NextCmdLineToken(c.Text, cursor, nullptr, length));
    }
    EXPECT_NE(CmdLineToken("x y", 0).find("test_addressbook"), std::string::npos);
}

struct TArgumentCase {
    const char* Text; // the command line as one text; argv holds the same tokens
    bool Found;
    const char* Book;
    const char* List;
    TBookKind Kind;
};

TEST(kdCmdLineHelperTest, BookArgumentsFromTextAndArgv) {
    const TArgumentCase cases[] = {
        {"Vornbook", false, "", "", bkNone},
        {"Vornbook \"book:dsv\" \"grouping:sub: list.tsv\"", true, "dsv", "sub: list.tsv", bkDsv},
        {"Vornbook \"book: wab \"", true, "wab", "", bkWab},
        {"Vornbook \"Book:wab\"", false, "", "", bkNone},
        {"Vornbook book:outlook", true, "outlook", "", bkOutlook},
        {"Vornbook book:Outlook", true, "Outlook", "", bkOutlook},
        {"Vornbook book:nothing", true, "nothing", "", bkNone},
        {"Vornbook book:wab book:dsv grouping:a.tsv grouping:b.tsv", true, "dsv", "b.tsv", bkDsv},
        {"Vornbook \"  grouping: news.tsv \" other", true, "", "news.tsv", bkNone},
        {"Vornbook \"grouping:Kunden: M\xC3\xBCller.tsv\"", true, "", "Kunden: M\xC3\xBCller.tsv", bkNone},
    };
    for (const TArgumentCase& c : cases) {
        SCOPED_TRACE(c.Text);
        std::string book, list;
        Tokens fromText = CmdLineTokens(c.Text);
        EXPECT_EQ(ParseBookArguments(fromText, book, list), c.Found);
        EXPECT_EQ(book, c.Book);
        EXPECT_EQ(list, c.List);
        EXPECT_EQ(BookKindFromText(book), c.Kind);
        // argv arrives already split: the same tokens give the same answer.
        Tokens argv(fromText.begin(), fromText.end());
        std::string book2, list2;
        EXPECT_EQ(ParseBookArguments(argv, book2, list2), c.Found);
        EXPECT_EQ(book2, book);
        EXPECT_EQ(list2, list);
    }
    // An argv token holding quotes and backslashes is taken as it is, not split again.
    std::string book, list;
    EXPECT_TRUE(ParseBookArguments({"Vornbook", "grouping:say \"hi\" \\ there.tsv"}, book, list));
    EXPECT_EQ(list, "say \"hi\" \\ there.tsv");
}

TEST(kdCmdLineHelperTest, StartChoiceAndHandBack) {
    test::TScratchFolder dir;
    TIniFile state(dir.File("Vorn state.ini"));
    // No file: the lists tab, no list.
    TBookState s = StartBookState({"Vornbook"}, state);
    EXPECT_EQ(s.Kind, bkNone);
    EXPECT_EQ(TabOfBookKind(s.Kind), TBookTab::Vorn);
    EXPECT_EQ(s.ListName, "");

    WriteBookState(state, BookKindOfTab(TBookTab::Outlook), "Friends");
    s = StartBookState({"Vornbook"}, state);
    EXPECT_EQ(s.Kind, bkOutlook);
    EXPECT_EQ(s.ListName, "Friends");
    // Arguments win over the saved state, each on its own.
    s = StartBookState({"Vornbook", "book:wab"}, state);
    EXPECT_EQ(s.Kind, bkWab);
    EXPECT_EQ(s.ListName, "Friends");
    s = StartBookState({"Vornbook", "grouping:x.tsv"}, state);
    EXPECT_EQ(s.Kind, bkOutlook);
    EXPECT_EQ(s.ListName, "x.tsv");

    EXPECT_EQ(TabOfBookKind(bkSorvo), TBookTab::Vorn);
    EXPECT_EQ(TabOfBookKind(bkDsv), TBookTab::Vorn);
    EXPECT_EQ(TabOfBookKind(bkWab), TBookTab::Wab);
    EXPECT_EQ(BookKindOfTab(TBookTab::Vorn), bkDsv);
    EXPECT_EQ(state.ReadString("Vorn Address Book", "Default Book", ""), "Outlook");
}

} // namespace
} // namespace vorn
