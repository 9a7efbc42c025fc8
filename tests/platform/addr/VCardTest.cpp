// The vCard reader: unfolding, parameters, encodings, character sets and escapes.

#include "platform/addr/VCard.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

struct TValueCase {
    const char* What;
    // Each source brings its own line ends, the last one included, because END:VCARD is appended
    // straight after it.
    std::string Source; // one card's properties
    const char* Property;
    std::string Expected; // TextValue
};

TEST(VCardTest, ValuesAreDecodedToUtf8Text) {
    // Unfolding removes the line break and one blank or TAB. The first row has two blanks, so one
    // survives between the names, while "Si" and "mon" join directly. A quoted-printable soft
    // break instead joins at the trailing "=", with no blank on the next line. An unknown escape
    // such as \x keeps its backslash. Without a charset, the lone byte FC is not valid UTF-8 and
    // is read as Latin-1, giving C3 BC.
    const TValueCase cases[] = {
        {"folded with a blank", "FN:Simon\r\n  Perreault\r\n", "FN", "Simon Perreault"},
        {"folded with a TAB, LF line ends", "FN:Si\n\tmon\n", "FN", "Simon"},
        {"escapes", "NOTE:a\\, b\\; c\\\\d\\ne\\Nf\\x\r\n", "NOTE", "a, b; c\\d\ne\nf\\x"},
        {"quoted-printable with a soft break", "FN;ENCODING=QUOTED-PRINTABLE:Anna =\r\nMaria=3D\r\n", "FN",
         "Anna Maria="},
        {"bare QUOTED-PRINTABLE and a charset", "FN;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:J=F6rg\r\n", "FN",
         "J\xC3\xB6rg"},
        {"charset without encoding", std::string("FN;CHARSET=ISO-8859-1:M\xFCller\r\n"), "FN",
         "M\xC3\xBCller"},
        {"no charset, not UTF-8", std::string("FN:M\xFCller\r\n"), "FN", "M\xC3\xBCller"},
        {"UTF-8 stays", "FN:M\xC3\xBCller\r\n", "FN", "M\xC3\xBCller"},
        {"base64", "FN;ENCODING=b:QW5uYQ==\r\n", "FN", "Anna"},
        {"group prefix", "item1.EMAIL;type=INTERNET:a@b.example\r\n", "EMAIL", "a@b.example"},
        {"quoted parameter holding : and ;", "FN;X-A=\"x:y;z\":Name\r\n", "FN", "Name"},
        {"lower-case names", "fn:lower\r\n", "FN", "lower"},
    };
    for (const TValueCase& c : cases) {
        std::vector<TVCard> cards =
            ParseVCards("BEGIN:VCARD\r\nVERSION:3.0\r\n" + c.Source + "END:VCARD\r\n");
        // Stops here on a wrong count, since cards[0] is read next.
        ASSERT_EQ(cards.size(), 1u) << c.What;
        EXPECT_EQ(cards[0].Text(c.Property), c.Expected) << c.What;
    }
}

TEST(VCardTest, ParametersGroupsAndComponents) {
    // The byte order mark must not hide the BEGIN line. Its literal is split off because "\xBF"
    // would otherwise take the B and E of BEGIN as further hex digits.
    std::vector<TVCard> cards = ParseVCards("\xEF\xBB\xBF"
                                            "BEGIN:VCARD\r\n"
                                            "item1.EMAIL;INTERNET;PREF:x@y.example\r\n"
                                            "TEL;TYPE=\"work,voice\";PREF=1:tel:+1\r\n"
                                            "N:Perreault;Simon;;;ing. jr,M.Sc.\r\n"
                                            "ADR:;;Main St\\; Suite 4;Town\r\n"
                                            "END:VCARD\r\n");
    ASSERT_EQ(cards.size(), 1u);
    const TVCardProperty* email = cards[0].Find("EMAIL");
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(email->Group, "item1");
    // Bare parameters count as types, and case does not matter.
    EXPECT_TRUE(email->HasType("internet"));
    EXPECT_TRUE(email->HasType("PREF"));
    const TVCardProperty* tel = cards[0].Find("TEL");
    // The quoted list is split at its comma.
    EXPECT_TRUE(tel->HasType("voice"));
    EXPECT_EQ(tel->Param("PREF"), "1");
    // The value starts after the first colon outside quotes, so later colons belong to it.
    EXPECT_EQ(tel->Value, "tel:+1");
    EXPECT_EQ(VCardComponents(cards[0].Find("N")->Value),
              (std::vector<std::string>{"Perreault", "Simon", "", "", "ing. jr,M.Sc."}));
    // Components are split from the raw Value, before unescaping. Once "\;" had become ";", "Main
    // St; Suite 4" would fall into two parts. Empty components keep their place.
    EXPECT_EQ(VCardComponents(cards[0].Find("ADR")->Value),
              (std::vector<std::string>{"", "", "Main St; Suite 4", "Town"}));
}

TEST(VCardTest, DamagedFilesGiveWhatCanBeRead) {
    // Lines outside cards and without ":" are skipped; a card cut off by the end of the file is
    // kept; a second BEGIN starts a new card.
    std::vector<TVCard> cards = ParseVCards("junk line\r\nFN:outside\r\n"
                                            "BEGIN:VCARD\r\nno colon here\r\nFN:One\r\n"
                                            "BEGIN:VCARD\r\nFN:Two\r\n");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].Text("FN"), "One");
    EXPECT_EQ(cards[1].Text("FN"), "Two");
    EXPECT_TRUE(ParseVCards("").empty());
    // The length is passed because the text starts with a zero byte, at which a plain C string
    // would end.
    EXPECT_TRUE(ParseVCards(std::string("\0\xFF\xFE:\r\n \r\n", 9)).empty());
    // A continuation line before any property, and a soft break at the very end.
    cards = ParseVCards(" lead\r\nBEGIN:VCARD\r\nFN;QUOTED-PRINTABLE:end=");
    ASSERT_EQ(cards.size(), 1u);
    // The final "=" is dropped even though no line follows to join.
    EXPECT_EQ(cards[0].Text("FN"), "end");
}

} // namespace
} // namespace vorn
