// The screening program's report writers and readers on a scratch data root: the scoring of
// bounced addresses, the latest-row mark, the log copies (0600, made once), re-screening that
// changes nothing the user set, and the enumerations of the report pages.

#include "common/ScreenMod.h"

#include "common/SorvoFolder.h"
#include "tests/mailengine/MailingTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Records bounces and subscriptions through the screen module, then checks the rows, the copied
// messages and what the page enumerations hand out. The base class's SetUp has to come first, as
// module is bound to the TablesFolder it prepares; TearDown closes the three tables before the
// base class finishes. Bounce writes a message into the cache and records it, Rows reads the
// scores back by UID, and Files counts the copies in a folder. Copies are named by row id, so the
// tests rely on ids that start at 1 in a new table.
class ScreenWritersTest : public test::TMailingRootTest {
protected:
    void SetUp() override {
        TMailingRootTest::SetUp();
        module.BindTables(nullptr, TablesFolder);
        module.SetAccount(7, "");
    }
    void TearDown() override {
        module.BouncedTable.Close();
        module.SubscribeTable.Close();
        module.RejectTable.Close();
        TMailingRootTest::TearDown();
    }
    // Records a bounce of the address in message uid, first seen on that December day.
    void Bounce(const std::string& address, const std::string& uid, int day, const std::string& status) {
        const std::string file =
            root.Write("cache/" + uid + ".eml", "Subject: bounce " + uid + "\r\n\r\nx\r\n");
        // The hours are the same for each bounce, so the day alone decides which row is the
        // latest.
        TReceiveData receive{uid, EncodeDate(2026, 12, day), EncodeTime(10, 0, 0, 0)};
        TBounceData bounce;
        bounce.BouncedAddress = address;
        bounce.StatusCode = status;
        bounce.Report = "Status: " + status;
        bounce.EmailDate = EncodeDate(2026, 12, day);
        bounce.EmailTime = EncodeTime(9, 0, 0, 0);
        module.RecordBounce(file, receive, {4, "Ann", "Lee"}, bounce);
    }
    struct TRow {
        // Score numbers the bounces of one address, and Recent is 1 on its latest row only.
        // Disable and Advice start out equal, but the user's toggle changes Disable alone.
        int Score, Recent, Disable, Advice;
        bool operator==(const TRow&) const = default;
    };
    // The bounce rows by UID.
    std::map<std::string, TRow> Rows() {
        std::map<std::string, TRow> rows;
        TCellarTable& t = module.BouncedTable;
        t.SetIndexName("");
        for (t.First(); !t.Eof(); t.Next())
            rows[t.FieldByName("UID").AsString()] = {t.FieldByName("score_no").AsInteger(),
                                                     t.FieldByName("score_recent_entry").AsInteger(),
                                                     t.FieldByName("score_disable_ord").AsInteger(),
                                                     t.FieldByName("score_advice_ord").AsInteger()};
        return rows;
    }
    static int Files(const std::string& folder) {
        std::error_code ec;
        int n = 0;
        // With the error code passed, a folder that doesn't exist gives no entries and counts as 0
        // instead of throwing.
        for (const auto& e : fs::directory_iterator(folder, ec))
            n += e.is_regular_file();
        return n;
    }

    TScreenModule module;
};

TEST(ScreenWritersNames, LogCopyNamesAndAddressingFailures) {
    // The id is padded to nine digits in groups of three, so 417 becomes 000-000-417; a ten-digit
    // id keeps its first nine digits.
    struct TCase {
        int32_t Id;
        const char* Name;
    } const names[] = {{417, "000-000-417.eml"},
                       {0, "000-000-000.eml"},
                       {123456789, "123-456-789.eml"},
                       {1234567890, "123-456-789.eml"}};
    for (const TCase& c : names) {
        std::string name;
        EXPECT_TRUE(LogCopyFileName("/nowhere", c.Id, false, name));
        EXPECT_EQ(name, std::string("/nowhere/") + c.Name) << c.Id;
    }
    // Codes of the form 5.1 and one more digit count, except 5.1.7 and 5.1.8, which concern the
    // sender's address and not the one written to. The parts are compared whole: 5.10 and 5.1.10
    // don't count although they begin like codes that do.
    struct TStatus {
        const char* Code;
        bool Failure;
    } const codes[] = {{"5.1.1", true},  {"5.1.0", true},  {"5.10", false}, {"5.1.10", false},
                       {"4.1.1", false}, {"5.2.1", false}, {"", false},     {"5.1.7", false},
                       {"5.1.8", false}, {"5.1.6", true},  {"5.1.9", true}};
    for (const TStatus& c : codes)
        EXPECT_EQ(IsAddressingFailure(c.Code), c.Failure) << c.Code;
    EXPECT_EQ(FilingResultText(2), "Invalid address book ");
    // The blank at the end belongs to the text. Numbers outside the known results give an empty
    // text or the code 0.
    EXPECT_EQ(FilingResultText(7), "");
    EXPECT_EQ(FilingResultCode(9), 0);
}

TEST_F(ScreenWritersTest, ScoringOfBouncedAddresses) {
    // Each step records one bounce and shows every row afterwards (score, latest, disable, advice).
    struct TStep {
        const char* Address;
        const char* Uid;
        int Day;
        const char* Status;
        // Older rows keep their Disable mark: u1 stays at 1 after u2 has enabled ann again,
        // because only the latest row decides. The score goes on counting whatever the status or
        // the letter case, so ann reaches 4 with u6.
        std::map<std::string, TRow> After;
        bool Disabled; // IsAddressDisabled("ann@x.org") afterwards
    } const steps[] = {
        {"ann@x.org", "u1", 1, "5.1.1", {{"u1", {1, 1, 1, 1}}}, true},
        // another message, other letter case, a delay: a new latest row that enables again
        {"ANN@X.org", "u2", 2, "4.4.1", {{"u1", {1, 0, 1, 1}}, {"u2", {2, 1, 0, 0}}}, false},
        {"ann@x.org",
         "u3",
         3,
         "5.10",
         {{"u1", {1, 0, 1, 1}}, {"u2", {2, 0, 0, 0}}, {"u3", {3, 1, 0, 0}}},
         false},
        {"bob@x.org",
         "u4",
         3,
         "5.1.10",
         {{"u1", {1, 0, 1, 1}}, {"u2", {2, 0, 0, 0}}, {"u3", {3, 1, 0, 0}}, {"u4", {1, 1, 0, 0}}},
         false},
        {"carl@x.org",
         "u5",
         4,
         "",
         {{"u1", {1, 0, 1, 1}},
          {"u2", {2, 0, 0, 0}},
          {"u3", {3, 1, 0, 0}},
          {"u4", {1, 1, 0, 0}},
          {"u5", {1, 1, 0, 0}}},
         false},
        {"ann@x.org",
         "u6",
         5,
         "5.1.2",
         {{"u1", {1, 0, 1, 1}},
          {"u2", {2, 0, 0, 0}},
          {"u3", {3, 0, 0, 0}},
          {"u4", {1, 1, 0, 0}},
          {"u5", {1, 1, 0, 0}},
          {"u6", {4, 1, 1, 1}}},
         true},
    };
    // The steps share one table and build on each other, so they can't be reordered or run singly.
    for (const TStep& s : steps) {
        Bounce(s.Address, s.Uid, s.Day, s.Status);
        EXPECT_EQ(Rows(), s.After) << s.Uid;
        EXPECT_EQ(module.IsAddressDisabled("ann@x.org"), s.Disabled) << s.Uid;
    }
    // One copy per row, named by its id, 0600, the message's bytes.
    EXPECT_EQ(Files(DeliveryErrorFolder), 6);
    const std::string copy = DeliveryErrorFolder + "/000-000-001.eml";
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test::ReadFileBytes(copy), "Subject: bounce u1\r\n\r\nx\r\n");

    // The page's list: the latest row of each address, in order of first receipt.
    std::vector<std::pair<std::string, int>> latest;
    module.EnumerateLastBounces(
        [&](const TScoreRecord& score, const TSessionData& session, const TBounceData& b) {
            latest.emplace_back(b.BouncedAddress, score.ScoreNo);
            EXPECT_EQ(session.SessionId, 4);
            EXPECT_EQ(session.FirstName, "Ann");
        });
    // ann comes last because her latest row is u6 of day 5, after bob on day 3 and carl on day 4.
    const std::vector<std::pair<std::string, int>> expected = {
        {"bob@x.org", 1}, {"carl@x.org", 1}, {"ann@x.org", 4}};
    EXPECT_EQ(latest, expected);
}

TEST_F(ScreenWritersTest, RescreeningChangesNoScoreCopiesNothingAndKeepsTheUsersMark) {
    Bounce("ann@x.org", "u1", 1, "5.1.1");
    Bounce("ann@x.org", "u2", 2, "5.1.1");
    const std::map<std::string, TRow> before = Rows();
    // The user enables the address again on the page.
    module.BouncedTable.SetIndexName("");
    module.BouncedTable.Last();
    const int32_t latestId = module.BouncedTable.FieldByName("id").AsInteger();
    // This turns Disable on the latest row from 1 to 0, and with it the answer of
    // IsAddressDisabled; an id without a row gives false.
    ASSERT_TRUE(module.ToggleBounceDisable(latestId));
    EXPECT_FALSE(module.ToggleBounceDisable(999));
    EXPECT_FALSE(module.IsAddressDisabled("ann@x.org"));
    // With the copy of u1 gone, a second copying would show in the number of files.
    fs::remove(DeliveryErrorFolder + "/000-000-001.eml");

    Bounce("ann@x.org", "u1", 1, "5.1.1");
    Bounce("Ann@x.org", "u2", 2, "5.1.1");
    std::map<std::string, TRow> after = before;
    // The user's own change is the only difference allowed. Advice stays 1, although the same
    // failure has been screened again and would disable a new row.
    after["u2"].Disable = 0;
    EXPECT_EQ(Rows(), after);
    EXPECT_FALSE(module.IsAddressDisabled("ann@x.org"));
    EXPECT_EQ(Files(DeliveryErrorFolder), 1); // the removed copy is not made again
    // Rows is keyed by UID and would fold doubled rows into one, so the table's own count is
    // checked too.
    EXPECT_EQ(module.BouncedTable.RecordCount(), 2);
}

TEST_F(ScreenWritersTest, SubscriptionRowsAndAFailedCopy) {
    TSubscriptionData d;
    d.SubscriberAddress = "ann@x.org";
    d.NewsletterId = 3;
    d.NewsletterTitle = "News";
    d.FirstName = " Ann";
    d.Unsubscribe = true;
    const std::string file = root.Write("cache/s1.eml", "Subject: sub\r\n\r\nunsubscribe\r\n");
    const TReceiveData receive{"s1", EncodeDate(2026, 12, 1), EncodeTime(8, 0, 0, 0)};
    module.RecordSubscription(file, receive, frUnsubscribed, d);
    // The same message and the same address in other letters: no second row is added, but the row
    // takes the newer spelling, as the list below shows.
    d.SubscriberAddress = "ANN@x.org";
    module.RecordSubscription(file, receive, frUnsubscribed, d); // the same row again
    // A message whose cached file is gone: the row is written, the copy skipped.
    d.SubscriberAddress = "bob@x.org";
    d.Unsubscribe = false;
    // Result 9 is not a known one and reads back as 0. The time 0 is midnight.
    module.RecordSubscription(root.File("cache/gone.eml"), {"s2", EncodeDate(2026, 12, 2), 0}, 9, d);

    std::vector<std::tuple<std::string, int, bool, std::string>> rows;
    module.EnumerateSubscriptions([&](const TSubscriptionData& s, int filed) {
        rows.emplace_back(s.SubscriberAddress, filed, s.Unsubscribe, s.FirstName);
    });
    const std::vector<std::tuple<std::string, int, bool, std::string>> expected = {
        {"ANN@x.org", 5, true, " Ann"}, {"bob@x.org", 0, false, " Ann"}};
    EXPECT_EQ(rows, expected);
    // The one copy belongs to s1, made once although the request was recorded twice.
    EXPECT_EQ(Files(SubscriberEmailFolder), 1);
    EXPECT_EQ(test::ReadFileBytes(SubscriberEmailFolder + "/000-000-001.eml"),
              "Subject: sub\r\n\r\nunsubscribe\r\n");

    // report_reject is read, never written here.
    int rejects = 0;
    module.EnumerateLastRejects(
        [&](const TScoreRecord&, const TSessionData&, const TRejectData&) { ++rejects; });
    EXPECT_EQ(rejects, 0);
}

} // namespace
} // namespace vorn
