// Parsing and formatting mail addresses.

#include "platform/net/MailAddress.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Checks address handling in both directions: ParseAddressList turns header text into name and
// address pairs, Text() shows one address, and FormatAddressHeader writes a list as a header
// value. The parser leaves out empty entries, while the formatter throws on an address it cannot
// write. The last test joins the two: a folded value, once unfolded, has to parse back to the
// names it was made from.
TEST(MailAddressTest, ParseAddressListCases) {
    struct Case {
        std::string in;
        std::vector<std::pair<std::string, std::string>> out;
    };
    const Case cases[] = {
        {"", {}},
        {"a@b.c", {{"", "a@b.c"}}},
        {"Ann Lee <ann@x.org>", {{"Ann Lee", "ann@x.org"}}},
        {"\"Lee, Ann\" <ann@x.org>, bob@y.org; Carl <c@z.org>",
         {{"Lee, Ann", "ann@x.org"}, {"", "bob@y.org"}, {"Carl", "c@z.org"}}},
        {"=?utf-8?q?J=C3=B6rg?= <j@x.org>", {{"J\xC3\xB6rg", "j@x.org"}}},
        {"ann@x.org (Ann Lee)", {{"Ann Lee", "ann@x.org"}}},
        {"Friends: a@x.org, b@x.org;", {{"", "a@x.org"}, {"", "b@x.org"}}},
        {" , ;", {}},
        {"\"Quote \\\" inside\" <q@x.org>", {{"Quote \" inside", "q@x.org"}}},
    };
    for (const Case& c : cases) {
        TMailAddressList list = ParseAddressList(c.in);
        ASSERT_EQ(list.size(), c.out.size()) << c.in;
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].Name, c.out[i].first) << c.in;
            EXPECT_EQ(list[i].Address, c.out[i].second) << c.in;
        }
    }
}

TEST(MailAddressTest, TextQuotesSpecials) {
    EXPECT_EQ((TMailAddress{"Ann", "a@x"}).Text(), "Ann <a@x>");
    EXPECT_EQ((TMailAddress{"Lee, Ann", "a@x"}).Text(), "\"Lee, Ann\" <a@x>");
    EXPECT_EQ((TMailAddress{"", "a@x"}).Text(), "a@x");
}

TEST(MailAddressTest, HeaderFormatRejectsBadAddressesAndEncodesNames) {
    // Each of these would break the header or change its meaning: a line break could start a new
    // header, a comma another address.
    for (const char* bad : {"a@b\r\nBcc: c@d", "a b@c", "<a@b>", "a@b,c@d", ""}) {
        EXPECT_THROW(FormatAddressHeader({{"x", bad}}, 4), EMimeError) << bad;
    }
    EXPECT_EQ(FormatAddressHeader({{"Ann Lee", "a@x"}, {"", "b@y"}}, 4), "Ann Lee <a@x>, b@y");
    // A domain outside ASCII is written in Punycode. The part before the "@" has no such form, so
    // the "ö" in the next address makes it throw.
    EXPECT_EQ(FormatAddressHeader({{"", "info@b\xC3\xBC"
                                        "cher.example"}},
                                  4),
              "info@xn--bcher-kva.example");
    EXPECT_THROW(FormatAddressHeader({{"", "j\xC3\xB6rg@example.org"}}, 4), EMimeError);
    EXPECT_EQ(FormatAddressHeader({{"Lee, Ann", "a@x"}}, 4), "\"Lee, Ann\" <a@x>");
    std::string encoded = FormatAddressHeader({{"Evil\r\nBcc: x@y", "a@x"}}, 4);
    EXPECT_EQ(encoded.find("\r\nBcc"), std::string::npos);
    // CR and LF each turn into one blank, hence two blanks after "Evil".
    EXPECT_EQ(encoded, "\"Evil  Bcc: x@y\" <a@x>");
}

TEST(MailAddressTest, LongNamesAreFoldedWithinTheLineLimit) {
    std::string words;
    for (int i = 0; i < 150; ++i)
        words += "Word" + std::to_string(i) + " ";
    words.pop_back();
    // The first name has blanks to fold at, the brackets in the second force quotes, and the third
    // is 1200 letters without a blank.
    const struct {
        std::string name;
        bool quoted;
    } cases[] = {{words, false}, {words + " (x)", true}, {std::string(1200, 'n'), false}};
    for (const auto& c : cases) {
        const TMailAddressList list = {
            {c.name, "a@example.org"}, {"Bo", "b@example.org"}, {c.name, "c@example.org"}};
        const std::string value = FormatAddressHeader(list, 4);
        // The value starts at column 4, so a first CR LF at offset 70 means a line of 74
        // characters.
        std::size_t start = 0, longest = 4;
        for (std::size_t end; (end = value.find("\r\n", start)) != std::string::npos; start = end + 2)
            longest = std::max(longest, end - start + (start == 0 ? 4 : 0));
        longest = std::max(longest, value.size() - start);
        EXPECT_LE(longest, 78u) << c.name.substr(0, 20);
        // Unfolded, the list reads back as written.
        std::string unfolded;
        // Only the CR LF is dropped. The blank that opens a folded line stays, since it separates
        // the words.
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value.compare(i, 2, "\r\n") == 0)
                ++i;
            else
                unfolded += value[i];
        }
        const TMailAddressList back = ParseAddressList(unfolded);
        ASSERT_EQ(back.size(), 3u);
        EXPECT_EQ(back[0].Name, c.name);
        EXPECT_EQ(back[2].Address, "c@example.org");
        EXPECT_EQ(unfolded.front() == '"', c.quoted);
    }
}

} // namespace
} // namespace vorn
