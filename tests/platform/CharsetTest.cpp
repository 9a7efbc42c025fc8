// Charset conversion to UTF-8 and the case helpers.

#include "platform/text/Charset.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(CharsetTest, Windows1252BytesBecomeUtf8) {
    // In 0x80 to 0x9F Windows-1252 differs from Latin-1: 0x80 becomes U+20AC, three bytes in
    // UTF-8, while 0xFC simply becomes U+00FC, two bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"M\xFCller", "M\xC3\xBCller"}, // ü
        {"\x80 \x93quoted\x94 \x9F", "\xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D \xC5\xB8"},
        {"caf\xE9\x81", "caf\xC3\xA9\xC2\x81"}, // undefined 0x81 kept as U+0081
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Windows1252ToUtf8(in), out) << in;
}

TEST(CharsetTest, TextFileBytesSkipBomAndConvertOnlyInvalidUtf8) {
    // The literal is split because a hex escape takes in every hex digit that follows, and the E
    // of Email would be read as part of \xBF.
    EXPECT_EQ(TextFileBytesToUtf8("\xEF\xBB\xBF"
                                  "Email,Name"),
              "Email,Name");
    EXPECT_EQ(TextFileBytesToUtf8("J\xC3\xBCrgen"), "J\xC3\xBCrgen"); // valid: unchanged
    EXPECT_EQ(TextFileBytesToUtf8("J\xFCrgen"), "J\xC3\xBCrgen");     // cp1252
    // The mark does not settle the encoding: what follows it is still checked, and a lone 0xFC is
    // not valid UTF-8, so it is converted.
    EXPECT_EQ(TextFileBytesToUtf8("\xEF\xBB\xBF"
                                  "J\xFCrgen"),
              "J\xC3\xBCrgen");
}

TEST(CharsetTest, CaseAndTrimHelpers) {
    // The ASCII helpers change only a to z and A to Z. The bytes of a multi-byte character pass
    // through untouched.
    EXPECT_EQ(AsciiUpperCase("abc\xC3\xA9z"), "ABC\xC3\xA9Z");
    EXPECT_EQ(AsciiLowerCase("ABC\xC3\x89Z"), "abc\xC3\x89z");
    EXPECT_TRUE(SameTextUtf8("Vorn Address Book", "VORN address book"));
    EXPECT_TRUE(SameTextUtf8("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89")); // Été / éTÉ
    // The sharp s folds to ss, so six characters match seven; comparing character by character
    // would fail.
    EXPECT_TRUE(SameTextUtf8("Stra\xC3\x9F"
                             "e",
                             "STRASSE"));
    EXPECT_FALSE(SameTextUtf8("Folders", "Folder"));
    EXPECT_EQ(TrimText(" \t\r\nab c\x01 "), "ab c");
    EXPECT_EQ(TrimLeftText("  ab "), "ab ");
    EXPECT_EQ(TrimRightText("  ab \t"), "  ab");
}

} // namespace
} // namespace vorn
