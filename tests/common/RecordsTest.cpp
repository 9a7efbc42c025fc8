// The shared records and the code texts they are stored as.

#include "common/Records.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Holds the shared records to their stored texts and to the way they are copied into one another.
// The kind tests run a table of pairs in both directions, code to text and text to code. Unknown
// input is no error in either: a code without a text gives an empty text, and a text without a
// code gives the none kind.
TEST(RecordsTest, BookKindTextsRoundTripAndMatchWithoutCase) {
    const std::vector<std::pair<TBookKind, std::string>> stored = {
        {bkNone, ""}, {bkSorvo, "sorvo"}, {bkDsv, "dsv"}, {bkWab, "wab"}, {bkOutlook, "Outlook"}};
    for (const auto& [code, text] : stored) {
        EXPECT_EQ(BookKindToText(code), text);
        EXPECT_EQ(BookKindFromText(text), code) << text;
    }
    // Case is ignored when reading, but blanks are not trimmed, so a dsv with a blank in front is
    // unknown.
    const std::vector<std::pair<std::string, TBookKind>> read = {
        {"OUTLOOK", bkOutlook}, {"outlook", bkOutlook}, {"DSV", bkDsv}, {"Sorvo", bkSorvo},
        {"csv", bkNone},        {" dsv", bkNone},       {"", bkNone}};
    for (const auto& [text, code] : read)
        EXPECT_EQ(BookKindFromText(text), code) << text;
    // The function takes plain numbers, so a code that names no kind can reach it; the result is
    // then the same as for bkNone.
    EXPECT_EQ(BookKindToText(5), "");
    EXPECT_EQ(BookKindToText(255), "");
}

TEST(RecordsTest, MergeKindTextsRoundTripAndMatchWithoutCase) {
    // mkNone and mkNoMerge are different codes: the first is stored as an empty text, the second
    // as the word none. An unknown text such as lists reads as mkNone.
    const std::vector<std::pair<TMergeKind, std::string>> stored = {{mkNone, ""},
                                                                    {mkNoMerge, "none"},
                                                                    {mkList, "list"},
                                                                    {mkContact, "contact"},
                                                                    {mkAdhocList, "adhoclist"}};
    for (const auto& [code, text] : stored) {
        EXPECT_EQ(MergeKindToText(code), text);
        EXPECT_EQ(MergeKindFromText(text), code) << text;
    }
    EXPECT_EQ(MergeKindFromText("AdHocList"), mkAdhocList);
    EXPECT_EQ(MergeKindFromText("LIST"), mkList);
    EXPECT_EQ(MergeKindFromText("lists"), mkNone);
    EXPECT_EQ(MergeKindToText(9), "");
}

TEST(RecordsTest, StatusClassNamesAreTheStoredTexts) {
    // A text's place in this list is its status class, from 0 to 10, so the order matters as much
    // as the wording; 11 is the first number past the end.
    const std::vector<std::string> names = {"",
                                            "okay",
                                            "error outside sending",
                                            "trail related error ",
                                            "formatting error",
                                            "subsequent reply errors",
                                            "connect error",
                                            "reply error",
                                            "Indy socket error",
                                            "catch all Indy error",
                                            "application error"};
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(StatusClassNames(static_cast<TStatusClass>(i)), names[i]) << i;
    // The blank at the end is part of the stored text: 19 characters and the blank make 20. This
    // check still fails if the blank is trimmed both in the list above and in the code.
    EXPECT_EQ(StatusClassNames(scTrailRelatedError).size(), 20u);
    EXPECT_EQ(StatusClassNames(scTrailRelatedError).back(), ' ');
    EXPECT_EQ(StatusClassNames(11), "");
    EXPECT_EQ(StatusClassNames(255), "");
}

TEST(RecordsTest, SmtpProfileNeedsAServerBeyondBlanksAndControls) {
    TSmtpProfile profile;
    // Only Server is set, so a valid profile needs nothing else. Blanks and control characters
    // don't make a server by themselves, but may stand around one.
    for (const char* server : {"", "   ", "\t\r\n ", "\x01"}) {
        profile.Server = server;
        EXPECT_FALSE(IsValidSmtpProfile(profile)) << '"' << server << '"';
    }
    for (const char* server : {"smtp.example.org", " mail ", "\tx\t"}) {
        profile.Server = server;
        EXPECT_TRUE(IsValidSmtpProfile(profile)) << server;
    }
}

TEST(RecordsTest, StringsToAttachmentsReplacesTheArray) {
    TAttachmentsArray attachments = {{"/old/a"}, {"/old/b"}, {"/old/c"}};
    StringsToAttachments({}, attachments);
    EXPECT_TRUE(attachments.empty());
    // Three old entries against two new ones: neither appending nor overwriting only the first two
    // would leave a size of 2.
    attachments = {{"/old/a"}, {"/old/b"}, {"/old/c"}};
    StringsToAttachments({"/tmp/one.pdf", "/tmp/two files.txt"}, attachments);
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0].FileName, "/tmp/one.pdf");
    EXPECT_EQ(attachments[1].FileName, "/tmp/two files.txt");
}

TEST(RecordsTest, DefaultNewsletterCopiesTheProfileWithoutRegistrations) {
    TNewsletterProfile p;
    p.Title = "Weekly";
    p.IsDefault = true;
    p.FromName = "Mary";
    p.FromAddress = "mary@example.org";
    p.SenderAddress = "sender@example.org";
    p.Organization = "Org";
    p.ReplyTo = "reply@example.org";
    p.ReturnPath = "bounce@example.org";
    p.MergeKind = mkList;
    p.BookKind = bkDsv;
    // The two flags differ, as do the addresses above, so a copy that mixed up two fields would
    // show.
    p.HtmlPart = true;
    p.TextPart = false;
    p.DefaultTemplate = "/styles/a.css";
    p.Registrations.Automated = true;
    TDefaultNewsletter d(p);
    EXPECT_EQ(d.Title, "Weekly");
    EXPECT_TRUE(d.IsDefault);
    EXPECT_EQ(d.FromName, "Mary");
    EXPECT_EQ(d.FromAddress, "mary@example.org");
    EXPECT_EQ(d.SenderAddress, "sender@example.org");
    EXPECT_EQ(d.ReplyTo, "reply@example.org");
    EXPECT_EQ(d.ReturnPath, "bounce@example.org");
    EXPECT_EQ(d.MergeKind, mkList);
    EXPECT_EQ(d.BookKind, bkDsv);
    EXPECT_TRUE(d.HtmlPart);
    EXPECT_FALSE(d.TextPart);
    EXPECT_EQ(d.DefaultTemplate, "/styles/a.css");
}

TEST(RecordsTest, SmtpProfileOfAnAccountCarriesItsTlsSetting) {
    for (bool tls : {true, false}) {
        // Both records are filled by position, so a change in the order of their fields changes
        // what this means, and two swapped strings would still compile. The port stays 587 for
        // both settings, so it doesn't decide UseSsl.
        const TLoginAccount login{"Office", 3, 587, "mail.example.org", "ann", "pw", tls};
        const TSmtpAccount smtp{"news@example.org", 50, 10, true};
        const TSmtpProfile p = MakeSmtpProfile(login, smtp);
        EXPECT_EQ(p.Title, "Office");
        EXPECT_EQ(p.Port, 587);
        EXPECT_EQ(p.Server, "mail.example.org");
        EXPECT_EQ(p.User, "ann");
        EXPECT_EQ(p.Password, "pw");
        EXPECT_EQ(p.UseSsl, tls);
        EXPECT_TRUE(p.IsDefault);
        EXPECT_EQ(p.BatchMax, 50);
        EXPECT_EQ(p.BatchInterval, 10);
        EXPECT_EQ(p.FromAddress, "news@example.org");
    }
}

} // namespace
} // namespace vorn
