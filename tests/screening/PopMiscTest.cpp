// UIDL lines and the account conversions.

#include "screening/PopMisc.h"
#include "screening/PopCenter.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Checks the parsing of one UIDL line and the conversion between login accounts and mailbox
// records. ParseUidlLine has two ways to refuse: it returns no value when the line has no blank or
// its UID is unusable, and it throws EConvertError when the number is not a positive integer in
// range. Forbidden characters are dropped before the line is split, so "1:2 abc" is message 12.
// The conversions are run there and back for the combinations of their flags.
TEST(PopMisc, UidlLines) {
    struct Case {
        std::string line;
        bool ok;
        int number;
        std::string uid;
        int64_t size;
    } cases[] = {
        {"1 abc", true, 1, "abc", 0},
        {"12 a:b/c", true, 12, "abc", 0}, // forbidden characters dropped
        {"3 x\"*/:<>?\\|y", true, 3, "xy", 0},
        {"4 1700000000.M1P1,S=1234", true, 4, "1700000000.M1P1", 1234},
        {"5 uid,S=12x", true, 5, "uid", 0}, // a size that is not a number: 0
        {"6 uid,S=", true, 6, "uid", 0},
        {"7 \x01h\xC3\xA9", true, 7, "\x01h\xC3\xA9", 0}, // other characters stay
        {"noblank", false, 0, "", 0},
        {"8 :::", false, 0, "", 0}, // empty after cleaning
        {"9 ,S=5", false, 0, "", 0},
        {"10 " + std::string(80, 'u'), true, 10, std::string(80, 'u'), 0},
        {"11 " + std::string(81, 'u'), false, 0, "", 0}, // longer than the field
        {"1:2 abc", true, 12, "abc", 0},                 // cleaned before it is split
    };
    // The last of these starts with a blank, so its number is empty and it throws, unlike
    // "noblank", which has nothing to split.
    for (const char* bad : {"x1 abc", "0 abc", "-2 abc", "99999999999 abc", " abc"})
        EXPECT_THROW(ParseUidlLine(bad), EConvertError) << bad;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto rec = ParseUidlLine(c.line);
        ASSERT_EQ(rec.has_value(), c.ok);
        // A refused line has no record to look into.
        if (!rec) continue;
        EXPECT_EQ(rec->Number, c.number);
        EXPECT_EQ(rec->Uid, c.uid);
        EXPECT_EQ(rec->Size, c.size);
    }
}

TEST(PopCenter, ConversionsCarryTlsAndTheDeleteKind) {
    // Three kinds, TLS on or off and retrieve on or off make twelve round trips.
    for (TPopDeleteKind kind : {TPopDeleteKind::None, TPopDeleteKind::All, TPopDeleteKind::Recognised})
        for (bool tls : {false, true})
            for (bool retrieve : {false, true}) {
                const TLoginAccount login{"Inbox", 7, 995, "pop.example.org", "me", "pw", tls};
                TPopDataRec data;
                LoginToPopData(login, {retrieve, kind}, data);
                EXPECT_EQ(data.Title, "Inbox");
                EXPECT_EQ(data.Id, 7);
                EXPECT_EQ(data.UseSsl, tls);
                EXPECT_EQ(data.RetrieveByDefault, retrieve);
                EXPECT_EQ(data.DeleteAll, kind == TPopDeleteKind::All);
                EXPECT_EQ(data.DeleteRecognised, kind == TPopDeleteKind::Recognised);
                // Filled with "old" and 3 beforehand, so the checks below show that the way back
                // clears title and id instead of leaving them.
                TLoginAccount back{"old", 3};
                TPopOptions options;
                PopDataToLogin(data, back, options);
                EXPECT_EQ(back.DisplayTitle, "");
                EXPECT_EQ(back.Id, 0);
                EXPECT_EQ(back.Port, 995);
                EXPECT_EQ(back.Server, "pop.example.org");
                EXPECT_EQ(back.User, "me");
                EXPECT_EQ(back.Password, "pw");
                EXPECT_EQ(back.UseSsl, tls);
                EXPECT_EQ(options.Retrieve, retrieve);
                EXPECT_EQ(options.DeleteKind, kind);
            }
    // Both delete flags: recognised wins.
    TPopDataRec both;
    // A record can hold both flags while TPopDeleteKind names one, so the conversion has to
    // choose.
    both.DeleteAll = both.DeleteRecognised = true;
    TLoginAccount login;
    TPopOptions options;
    PopDataToLogin(both, login, options);
    EXPECT_EQ(options.DeleteKind, TPopDeleteKind::Recognised);
}

} // namespace
} // namespace vorn
