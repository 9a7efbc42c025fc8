// The screening thread over a mirrored mailbox of fixtures (captured delivery reports, requests to
// registration addresses, plain mail and unreadable files) on a scratch data root: the counts,
// the remote rows and their deletion marks, the report rows, the log copies and the list files;
// a second run leaves everything as it was; a run that finds another one under way ends at once;
// the single-message analysis writes nothing. The request recognition is tested as a table.

#include "screening/ScreenThr.h"

#include "common/DelimValues.h"
#include "common/SorvoFolder.h"
#include "platform/db/Fields.h"
#include "platform/os/OsLockFile.h"
#include "screening/MsgMod.h"
#include "screening/ReportRows.h"
#include "tests/mailengine/MailingTestSupport.h"
#include "tests/support/PythonOracle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The folder ends in a slash because fixture names are appended to it directly. The tests read the
// fixtures from the source tree, by a path built in at compile time, and change only copies of
// them.
const std::string kDsn = std::string(VORN_SOURCE_DIR) + "/tests/fixtures/dsn/";
// Account 5 turns up again in literals: the cache folder "005" in Row and in several paths, and
// the unpadded "5" in the lock file's name. Those have to change together with this number.
constexpr int32_t kAccount = 5;

// headers must come without a final line end: the function adds it, and also the empty line that
// separates headers from body. For example "To: a" and "x" end in "To: a", CR LF, CR LF, "x". The
// body is taken as it is, so callers write its CR LF themselves.
std::string Mail(const std::string& headers, const std::string& body) {
    return "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\nMessage-ID: <m@x.org>\r\n" + headers + "\r\n\r\n" + body;
}

// The bounce rows a report fixture gives: one per recipient it names as failed or delayed.
int BounceRowsOf(const std::string& name) {
    // The number is read from the fixture's name, so a new fixture has to follow the naming:
    // "postfix-failed-2-unknown-whole" gives 2, "exim-delayed-slow-headers" 1 and
    // "postfix-reply-ann" 0. The expected totals of the whole-mailbox test rest on this.
    if (name.find("failed") == std::string::npos && name.find("delayed") == std::string::npos) return 0;
    // This has to stand before the last line: the name holds "failed" and would otherwise count as
    // 1.
    if (name == "hand-failed-emptyfinal-whole") return 0; // no usable recipient
    return name.find("-2-") != std::string::npos ? 2 : 1;
}

// The X-Mailing-Id date of the captured mailings.
std::string CaptureDate() {
    // The date is the second word of sessions.txt, after a key that is read and dropped. If the
    // file cannot be read, the result is an empty string and no error is raised here.
    std::ifstream in(kDsn + "sessions.txt");
    std::string key, date;
    in >> key >> date;
    return date;
}

// The request mails of the mailbox, by UID.
const std::map<std::string, std::string>& Requests() {
    // Five of the seven mails count as requests; "req-html" has no plain text body and "req-cc"
    // names the address only in Cc. The map is static because callers get references into it, and
    // its key order is also the order in which FillMailbox adds the rows.
    static const std::map<std::string, std::string> requests = {
        {"req-join-ann", Mail("From: Ann Lee <ann@x.org>\r\nTo: join@list.test\r\nSubject: join",
                              "Hello,\r\nFirst Name: Ann\r\nlast-name: Lee\r\n")},
        {"req-leave-old",
         Mail("From: old@x.org\r\nTo:  Leave@List.TEST \r\nSubject: bye", "please remove me\r\n")},
        {"req-club-unsub", Mail("From: Member <member@x.org>\r\nTo: club@list.test\r\nSubject: club",
                                "Please Unsubscribe me\r\n")},
        {"req-club-sub",
         Mail("From: New Member <newbie@x.org>\r\nTo: club@list.test\r\nSubject: club", "hi\r\n")},
        {"req-dup", Mail("From: dup@x.org\r\nTo: dup@list.test\r\nSubject: dup", "x\r\n")},
        {"req-html", Mail("From: h@x.org\r\nTo: join@list.test\r\nSubject: h\r\nContent-Type: text/html",
                          "<p>join</p>\r\n")},
        {"req-cc", Mail("From: c@x.org\r\nTo: other@x.org\r\nCc: join@list.test\r\nSubject: c", "join\r\n")},
    };
    return requests;
}

// A test adds profiles, list files and mailbox rows, calls Run for a complete screening by a
// TScreenThread, and then reads the results through the fixture's own pop and screen modules. Both
// are bound to TablesFolder, the folder Run also gives the thread, so they see the tables the
// thread has written.
class ScreenThrTest : public test::TMailingRootTest {
protected:
    void SetUp() override {
        TMailingRootTest::SetUp();
        account.Id = kAccount;
        // With this setting a recognised mail is expected to have its mailbox row marked for
        // deletion, which is where the 1 in the delete column of the expected rows comes from.
        account.DeleteRecognised = true;
        pop.BindTables(nullptr, TablesFolder);
        pop.SetAccount(account, RemoteInFolder);
        screen.BindTables(nullptr, TablesFolder);
    }
    void TearDown() override {
        // The tables opened here are closed first and the base class is torn down last, the
        // reverse of SetUp, so they are no longer open when the base class clears up.
        pop.RemoteTable.Close();
        for (TCellarTable* t : {&screen.BouncedTable, &screen.SubscribeTable, &screen.RejectTable})
            t->Close();
        TMailingRootTest::TearDown();
    }
    void Profile(const std::string& title, const std::string& subscribe, const std::string& unsubscribe,
                 const std::string& list, int automated = 1) {
        // subscribe and unsubscribe may be the same address, as for "Club"; the text of the mail
        // then decides which is meant. list is a name below "Address/Delimited/", with a folder
        // before the colon: "sub: club.tsv" is the file "sub/club.tsv".
        TCellarTable& t = sessions.ProfileTable;
        t.Append();
        t.FieldByName("display_title").SetAsString(title);
        t.FieldByName("reg_automated").SetAsInteger(automated);
        t.FieldByName("reg_subscribe_address").SetAsString(subscribe);
        t.FieldByName("reg_unsubscribe_address").SetAsString(unsubscribe);
        t.FieldByName("reg_vorn_file").SetAsString(list);
        t.Post();
    }
    // A row of the account with its cached file; rows come in one minute apart.
    void Row(const std::string& uid, const std::string* content) {
        // The counter is static, so it is not reset between tests in one process. order_no and the
        // arrival time keep rising, and within a test the rows have the order in which they were
        // added.
        static int number = 0;
        ++number;
        TCellarTable& t = pop.RemoteTable;
        pop.OpenRemoteTable();
        t.Append();
        t.FieldByName("account_id").SetAsInteger(kAccount);
        t.FieldByName("order_no").SetAsInteger(number);
        t.FieldByName("UID").SetAsString(uid);
        t.FieldByName("utc_date_in").SetAsDateTime(EncodeDate(2026, 12, 14));
        // The counter is split into hour and minute: 75 becomes 01:15. The date stays the same, so
        // this works up to 1439, which is 23:59.
        t.FieldByName("utc_time_in").SetAsDateTime(EncodeTime(number / 60, number % 60, 0, 0));
        t.FieldByName("delete").SetAsInteger(0);
        t.Post();
        // A null content leaves the row without a cached file, as for "gone". The account's folder
        // and the UID with ".eml" are where the thread looks for the message.
        if (content) root.Write("In/Remote/005/" + uid + ".eml", *content);
    }
    void FillMailbox() {
        Profile("News", " Join@List.test", "leave@list.test", "news.csv");
        Profile("Club", "club@list.test", "club@list.test", "sub: club.tsv");
        Profile("Dup A", "dup@list.test", "", "a.csv");
        Profile("Dup B", "", "dup@list.test", "b.csv");
        Profile("Off", "off@list.test", "", "news.csv", 0);
        root.Write("Address/Delimited/news.csv", "Email,First Name,Last Name\r\nold@x.org,Old\r\n");
        root.Write("Address/Delimited/sub/club.tsv", "member@x.org\r\n");
        // The last mailing sent to the unknown user.
        const int32_t id = NewSession();
        sessions.AddTrailRecipient(id, {"unknown.bob@remote.test", "Bob", "Unknown", "Bob Unknown"}, 0);
        TCellarTable& trail = sessions.TrailTable;
        // The empty index name selects the primary key, so FindKey takes the session id and then
        // the address.
        trail.SetIndexName("");
        ASSERT_TRUE(trail.FindKey({Variant(id), Variant("unknown.bob@remote.test")}));
        trail.Edit();
        // Marks the mailing as sent to this recipient. The bounce rows for the address are later
        // expected to carry this session's id and his first name as the last mailing.
        trail.FieldByName("sent").SetAsInteger(1);
        trail.Post();
        sessionId = id;

        for (const auto& e : fs::directory_iterator(kDsn))
            if (e.path().extension() == ".eml") dsn.push_back(e.path().stem().string());
        // directory_iterator has no fixed order; sorting gives the mailbox the same sequence of
        // reports on each machine, so a result that depends on arrival order can be repeated.
        std::sort(dsn.begin(), dsn.end());
        for (const std::string& name : dsn) {
            const std::string content = test::ReadFileBytes(kDsn + name + ".eml");
            Row(name, &content);
        }
        for (const auto& [uid, content] : Requests())
            Row(uid, &content);
        Row("gone", nullptr); // no cached file
        Row("folder", nullptr);
        // A directory named like the cached file: the path exists but cannot be read as a message.
        // "gone" and "folder" together are the 2 added to the expected row total.
        fs::create_directories(root.File("In/Remote/005/folder.eml")); // a folder in its place
    }
    // The thread is kept in the caller's pointer because the returned reference is to that object:
    // its counters and its exception are read after the run. Run returns after WaitFor, so the
    // tables can then be read without the thread still writing.
    TScreenThread& Run(std::unique_ptr<TScreenThread>& thread, bool fatalExpected = false) {
        thread = std::make_unique<TScreenThread>(dispatcher);
        thread->SetTablesFolder(TablesFolder);
        thread->SetAccount(account, RemoteInFolder);
        // progress is not cleared here, so it gathers the reports of several runs in one test. A
        // check on its last entry belongs before the next run.
        thread->OnProgress = [&](TRemoteThread&, int current, int total) {
            progress.emplace_back(current, total);
        };
        thread->Start();
        thread->WaitFor();
        // An exception from the thread is rethrown here just to get its text into the test's
        // output. With fatalExpected it is left alone for the caller to examine.
        if (thread->FatalException() && !fatalExpected) {
            try {
                std::rethrow_exception(thread->FatalException());
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
        return *thread;
    }
    // Every row of the table, its fields joined, in record order.
    static std::vector<std::string> Snapshot(TCellarTable& t) {
        // Closing and opening again makes the read start afresh after another session has written.
        // The table is left open on its primary key, which some tests use: they call Snapshot for
        // that effect and drop the rows.
        t.Close();
        t.Open();
        t.SetIndexName("");
        std::vector<std::string> rows;
        for (t.First(); !t.Eof(); t.Next()) {
            std::string row;
            for (int i = 0; i < t.Fields().Count(); ++i)
                row += t.Fields()[i].AsString() + "|";
            rows.push_back(row);
        }
        return rows;
    }
    struct TRemoteRow {
        int Bounce = 0, Request = 0, Filed = 0, Delete = 0;
        std::string Address;
        bool operator==(const TRemoteRow&) const = default;
    };
    std::map<std::string, TRemoteRow> RemoteRows() {
        // The result is keyed by UID, so a UID added twice would show up as one entry. Columns the
        // run did not fill read as 0 or as empty text and so equal the defaults of TRemoteRow.
        TCellarTable& t = pop.RemoteTable;
        t.Close();
        t.Open();
        t.SetIndexName("");
        std::map<std::string, TRemoteRow> rows;
        for (t.First(); !t.Eof(); t.Next())
            rows[t.FieldByName("UID").AsString()] = {
                t.FieldByName("bounce_report_found").AsInteger(),
                t.FieldByName("subscription_request_ord").AsInteger(),
                t.FieldByName("subscription_filed_ord").AsInteger(), t.FieldByName("delete").AsInteger(),
                t.FieldByName("bounced_or_subscriber_address").AsString()};
        return rows;
    }
    static int Files(const std::string& folder) {
        // With the error code a missing folder yields an empty iteration, so the result is 0 and
        // not an exception.
        std::error_code ec;
        int n = 0;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            struct stat st {};
            EXPECT_EQ(::stat(e.path().c_str(), &st), 0);
            // The mask 0777 drops the file type bits that stat puts in the same field. 0600 allows
            // reading and writing by the owner and nothing to others.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
            ++n;
        }
        return n;
    }

    // Run hands account to the thread as it is at that moment, so a test can change it between
    // runs, as the one that switches to account 9 does.
    TPopDataRec account;
    TPopModule pop;
    TScreenModule screen;
    TPlainDispatcher dispatcher;
    std::vector<std::string> dsn;
    std::vector<std::pair<int, int>> progress;
    int32_t sessionId = 0;
};

TEST_F(ScreenThrTest, AWholeRunOverTheMailboxAndASecondOne) {
    FillMailbox();
    int bounces = 0, bounceRowCount = 0;
    // bounces counts reports and bounceRowCount counts recipients: a fixture with "-2-" in its
    // name adds 1 to the first and 2 to the second. Mailbox rows and the thread's BounceCount go
    // by reports, report rows and log copies by recipients.
    for (const std::string& name : dsn) {
        bounces += BounceRowsOf(name) > 0;
        bounceRowCount += BounceRowsOf(name);
    }
    // The 2 are "gone" and "folder", which have rows and are counted in RowTotal though no message
    // can be read for them.
    const int rows = static_cast<int>(dsn.size() + Requests().size()) + 2;

    std::unique_ptr<TScreenThread> first;
    TScreenThread& t = Run(first);
    EXPECT_FALSE(t.AlreadyRunning);
    EXPECT_EQ(t.RowTotal, rows);
    EXPECT_EQ(t.ScreenedCount, rows - 2); // the two unreadable files are skipped
    EXPECT_EQ(t.BounceCount, bounces);
    EXPECT_EQ(t.SubscriptionCount, 5);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().second, rows);

    // remote rows: what was found, and deletion marks on recognised rows only.
    const std::map<std::string, TRemoteRow> remote = RemoteRows();
    // Request 1 is a subscription and 2 a cancellation; filed is 3 for an address added to the
    // list, 5 for one struck out, and 1 for the address that fits two profiles. Both club mails
    // went to one address: the word "Unsubscribe" in the body makes the difference between 2 and
    // 1.
    const std::map<std::string, TRemoteRow> requests = {
        {"req-join-ann", {0, 1, 3, 1, "ann@x.org"}},
        {"req-leave-old", {0, 2, 5, 1, "old@x.org"}},
        {"req-club-unsub", {0, 2, 5, 1, "member@x.org"}},
        {"req-club-sub", {0, 1, 3, 1, "newbie@x.org"}},
        {"req-dup", {0, 1, 1, 1, "dup@x.org"}},
        {"req-html", {}},
        {"req-cc", {}},
        {"gone", {}},
        {"folder", {}},
    };
    for (const auto& [uid, row] : requests)
        EXPECT_EQ(remote.at(uid), row) << uid;
    int bounceRows = 0;
    for (const std::string& name : dsn) {
        const TRemoteRow& row = remote.at(name);
        const bool bounce = BounceRowsOf(name) > 0;
        EXPECT_EQ(row.Bounce, bounce ? 1 : 0) << name;
        // Delete has to equal the bounce flag on each fixture's row, which also shows that
        // delivery notices and replies in the mailbox stay unmarked.
        EXPECT_EQ(row.Delete, bounce ? 1 : 0) << name;
        bounceRows += bounce;
    }
    EXPECT_EQ(bounceRows, bounces);
    EXPECT_EQ(remote.at("postfix-failed-unknown-whole").Address, "unknown.bob@remote.test");

    // Report rows: the unknown user's bounces carry the last mailing sent to him and its id.
    TCellarTable& b = screen.BouncedTable;
    EXPECT_EQ(Snapshot(b).size(), static_cast<size_t>(bounceRowCount));
    b.SetIndexName("");
    int bob = 0;
    for (b.First(); !b.Eof(); b.Next()) {
        if (b.FieldByName("bounced_address").AsString() != "unknown.bob@remote.test") continue;
        ++bob;
        EXPECT_EQ(b.FieldByName("last_session_id").AsInteger(), sessionId);
        EXPECT_EQ(b.FieldByName("last_session_first_name").AsString(), "Bob");
        EXPECT_EQ(b.FieldByName("account_id").AsInteger(), kAccount);
        if (b.FieldByName("UID").AsString() == "postfix-failed-unknown-whole") {
            EXPECT_EQ(b.FieldByName("score_no").AsInteger(), 4);
            EXPECT_EQ(b.FieldByName("score_recent_entry").AsInteger(), 1);
            EXPECT_EQ(b.FieldByName("status_code").AsString(), "5.1.1");
            // The mailing's date is taken from the capture's own sessions file, so the fixtures
            // can be captured anew without a new date being written here.
            EXPECT_EQ(b.FieldByName("x-mailing-id_date").AsString(), CaptureDate());
            EXPECT_EQ(b.FieldByName("x-mailing-id_number").AsInteger(), 1);
        }
    }
    EXPECT_EQ(bob, 4);
    EXPECT_TRUE(screen.IsAddressDisabled("Unknown.Bob@remote.test"));
    EXPECT_FALSE(screen.IsAddressDisabled("slow.dee@remote.test")); // a delay

    std::map<std::string, std::tuple<int32_t, int, bool, std::string, std::string>> subs;
    screen.EnumerateSubscriptions([&](const TSubscriptionData& d, int filed) {
        subs[d.SubscriberAddress] = {d.NewsletterId, filed, d.Unsubscribe, d.FirstName, d.FullName};
    });
    // Profile sets no id, so the test looks the newsletters up by title instead of assuming
    // numbers. The index has to be chosen before FindKey, which searches by that index's columns.
    sessions.ProfileTable.SetIndexName("ndxTitle");
    ASSERT_TRUE(sessions.ProfileTable.FindKey({Variant("News")}));
    const int32_t news = sessions.ProfileTable.FieldByName("id").AsInteger();
    ASSERT_TRUE(sessions.ProfileTable.FindKey({Variant("Club")}));
    const int32_t club = sessions.ProfileTable.FieldByName("id").AsInteger();
    // The name in From becomes the full name where the body gives no name, as for "Member" and
    // "New Member". Ann's body has "First Name: Ann", so the first name is filled and the full
    // name stays empty in spite of "Ann Lee" in From.
    const std::map<std::string, std::tuple<int32_t, int, bool, std::string, std::string>> expectedSubs = {
        {"ann@x.org", {news, 3, false, "Ann", ""}},
        {"old@x.org", {news, 5, true, "", ""}},
        {"member@x.org", {club, 5, true, "", "Member"}},
        {"newbie@x.org", {club, 3, false, "", "New Member"}},
        {"dup@x.org", {0, 1, false, "", ""}},
    };
    EXPECT_EQ(subs, expectedSubs);

    // Log copies, one per report row, 0600; the list files.
    EXPECT_EQ(Files(DeliveryErrorFolder), bounceRowCount);
    EXPECT_EQ(Files(SubscriberEmailFolder), 5);
    // Leaving puts "//" before the line and keeps it; joining appends a line in the column order
    // of the heading. Ann's "Lee" comes from "last-name" in her mail.
    EXPECT_EQ(test::ReadFileBytes(root.File("Address/Delimited/news.csv")),
              "Email,First Name,Last Name\r\n//old@x.org,Old\r\nann@x.org,Ann,Lee\r\n");
    // Without a heading the new line holds the address alone, although the sender's full name is
    // known.
    EXPECT_EQ(test::ReadFileBytes(root.File("Address/Delimited/sub/club.tsv")),
              "//member@x.org\r\nnewbie@x.org\r\n");

    // A second run leaves every table, copy and list as it was.
    const auto remoteBefore = Snapshot(pop.RemoteTable);
    const auto bouncesBefore = Snapshot(screen.BouncedTable);
    const auto subsBefore = Snapshot(screen.SubscribeTable);
    const std::string newsBefore = test::ReadFileBytes(root.File("Address/Delimited/news.csv"));
    std::unique_ptr<TScreenThread> second;
    TScreenThread& again = Run(second);
    // The mail is marked for deletion but its cached files are still there, so the second run
    // reads and counts it again. The counts therefore match the first run's, while the tables, log
    // copies and lists must not grow.
    EXPECT_EQ(again.BounceCount, bounces);
    EXPECT_EQ(again.SubscriptionCount, 5);
    EXPECT_EQ(Snapshot(pop.RemoteTable), remoteBefore);
    EXPECT_EQ(Snapshot(screen.BouncedTable), bouncesBefore);
    EXPECT_EQ(Snapshot(screen.SubscribeTable), subsBefore);
    EXPECT_EQ(test::ReadFileBytes(root.File("Address/Delimited/news.csv")), newsBefore);
    EXPECT_EQ(Files(DeliveryErrorFolder), bounceRowCount);
    EXPECT_EQ(Files(SubscriberEmailFolder), 5);
}

TEST_F(ScreenThrTest, RealReportsAreRecordedRecipientByRecipient) {
    // The reports and replies of the capture run all went to News@List.test, the newsletter's
    // registration address: none of them may change its list.
    Profile("News", "news@list.test", "", "news.csv");
    // The run must leave this text byte for byte as it is, though replies from readers arrive at
    // the very address the profile uses for subscribing.
    const std::string list = "Email,First Name\r\nann@remote.test,Ann\r\n";
    root.Write("Address/Delimited/news.csv", list);
    const char* const names[] = {"postfix-delivered-ann-headers",
                                 "postfix-failed-2-unknown-whole",
                                 "exim-failed-2-unknown-whole",
                                 "exim-failed-nobody-whole",
                                 "postfix-delayed-slow-headers",
                                 "postfix-failed-slow-whole",
                                 "exim-delayed-slow-headers",
                                 "exim-autoreply-away",
                                 "postfix-reply-ann",
                                 "exim-reply-ann",
                                 "hand-failed-emptyfinal-whole"};
    for (const char* name : names) {
        const std::string content = test::ReadFileBytes(kDsn + name + ".eml");
        Row(name, &content);
    }
    // Exim's wording of a give-up on the same kind of report: a permanent failure, but no
    // unknown address, so it must not disable.
    std::string gaveUp = test::ReadFileBytes(kDsn + "exim-failed-nobody-whole.eml");
    for (auto [from, to] : {std::pair<std::string, std::string>{"nobody@local.test", "later@local.test"},
                            {"Unrouteable address", "retry timeout exceeded"}})
        for (std::size_t p = gaveUp.find(from); p != std::string::npos; p = gaveUp.find(from, p + to.size()))
            gaveUp.replace(p, from.size(), to);
    Row("exim-failed-later-edited", &gaveUp);

    std::unique_ptr<TScreenThread> thread;
    TScreenThread& t = Run(thread);
    EXPECT_EQ(t.SubscriptionCount, 0);
    EXPECT_EQ(t.BounceCount, 7); // reports with at least one failed or delayed recipient

    // Every report_bounce row: (address, UID) -> status, disabled, advice.
    std::map<std::pair<std::string, std::string>, std::tuple<std::string, int, int>> rows;
    TCellarTable& b = screen.BouncedTable;
    Snapshot(b);
    // Keyed by address and UID together, because one address is reported more than once:
    // unknown.eve has a row from the Postfix report and one from the Exim report.
    for (b.First(); !b.Eof(); b.Next())
        rows[{b.FieldByName("bounced_address").AsString(), b.FieldByName("UID").AsString()}] = {
            b.FieldByName("status_code").AsString(), b.FieldByName("score_disable_ord").AsInteger(),
            b.FieldByName("score_advice_ord").AsInteger()};
    // Seven reports give nine rows, as two of them name two recipients. The two 5.0.0 rows show
    // that the code alone does not settle the matter: an unrouteable address disables, a retry
    // timeout does not. The failed report for slow.dee has 4.2.0 and does not disable either.
    const std::map<std::pair<std::string, std::string>, std::tuple<std::string, int, int>> expected = {
        {{"unknown.eve@remote.test", "postfix-failed-2-unknown-whole"}, {"5.1.1", 1, 1}},
        {{"unknown.fay@remote.test", "postfix-failed-2-unknown-whole"}, {"5.1.1", 1, 1}},
        {{"unknown.eve@remote.test", "exim-failed-2-unknown-whole"}, {"5.1.1", 1, 1}},
        {{"unknown.fay@remote.test", "exim-failed-2-unknown-whole"}, {"5.1.1", 1, 1}},
        {{"nobody@local.test", "exim-failed-nobody-whole"}, {"5.0.0", 1, 1}},
        {{"later@local.test", "exim-failed-later-edited"}, {"5.0.0", 0, 0}},
        {{"slow.dee@remote.test", "postfix-delayed-slow-headers"}, {"4.2.0", 0, 0}},
        {{"slow.dee@remote.test", "postfix-failed-slow-whole"}, {"4.2.0", 0, 0}},
        {{"slow.dee@remote.test", "exim-delayed-slow-headers"}, {"4.2.0", 0, 0}},
    };
    EXPECT_EQ(rows, expected);
    for (const char* a : {"unknown.eve@remote.test", "Unknown.Fay@remote.test", "nobody@local.test"})
        EXPECT_TRUE(screen.IsAddressDisabled(a)) << a;
    for (const char* a : {"slow.dee@remote.test", "later@local.test", "ann@local.test", "news@list.test", ""})
        EXPECT_FALSE(screen.IsAddressDisabled(a)) << a;

    // The mailbox rows: bounces marked for deletion with their first address; the rest untouched.
    const std::map<std::string, TRemoteRow> remote = RemoteRows();
    // The mailbox row holds one address, so of the two recipients the first, unknown.eve, is kept
    // there; both are in the bounce table.
    EXPECT_EQ(remote.at("postfix-failed-2-unknown-whole"),
              (TRemoteRow{1, 0, 0, 1, "unknown.eve@remote.test"}));
    EXPECT_EQ(remote.at("exim-failed-nobody-whole"), (TRemoteRow{1, 0, 0, 1, "nobody@local.test"}));
    // "hand-failed-emptyfinal-whole" is a failure report without a usable recipient. Its row is
    // left as it was, so it is not marked for deletion although its name says "failed".
    for (const char* quiet : {"postfix-delivered-ann-headers", "exim-autoreply-away", "postfix-reply-ann",
                              "exim-reply-ann", "hand-failed-emptyfinal-whole"})
        EXPECT_EQ(remote.at(quiet), TRemoteRow{}) << quiet;
    EXPECT_TRUE(Snapshot(screen.SubscribeTable).empty());
    EXPECT_EQ(test::ReadFileBytes(root.File("Address/Delimited/news.csv")), list);
}

// A delivery report for a 70-character address and a request from another one are recorded and
// filed whole: the bounce row and the mailbox summaries hold the whole addresses, the bounced
// address counts as disabled, and the subscriber goes whole into the list file and its report row.
TEST_F(ScreenThrTest, SeventyCharacterAddressesAreRecordedAndFiledWhole) {
    const std::string bounced = "a.reader.with.a.long.name@newsletters.department-of-english.example.eu";
    const std::string subscriber = "a.writer.with.a.long.name@newsletters.department-of-history.example.eu";
    // The assertions tie the test to the length in its name, which an edit of the two literals
    // could otherwise change unnoticed.
    ASSERT_EQ(bounced.size(), 70u);
    ASSERT_EQ(subscriber.size(), 70u);
    Profile("News", "join@list.test", "", "news.csv");
    root.Write("Address/Delimited/news.csv", "Email,First Name\r\n");
    std::string report = test::ReadFileBytes(kDsn + "postfix-failed-unknown-whole.eml");
    // After a replacement the search resumes behind the inserted address. The address is exchanged
    // wherever the report names it, so its parts still agree on who the recipient is.
    for (size_t at = report.find("unknown.bob@remote.test"); at != std::string::npos;
         at = report.find("unknown.bob@remote.test", at + bounced.size()))
        report.replace(at, std::string("unknown.bob@remote.test").size(), bounced);
    Row("long-report", &report);
    const std::string request =
        Mail("From: Long Writer <" + subscriber + ">\r\nTo: join@list.test\r\nSubject: join", "hello\r\n");
    Row("long-request", &request);

    std::unique_ptr<TScreenThread> thread;
    TScreenThread& t = Run(thread);
    EXPECT_EQ(t.BounceCount, 1);
    EXPECT_EQ(t.SubscriptionCount, 1);
    const std::map<std::string, TRemoteRow> remote = RemoteRows();
    EXPECT_EQ(remote.at("long-report").Address, bounced);
    EXPECT_EQ(remote.at("long-request").Address, subscriber);

    TCellarTable& b = screen.BouncedTable;
    ASSERT_EQ(Snapshot(b).size(), 1u);
    b.First();
    EXPECT_EQ(b.FieldByName("bounced_address").AsString(), bounced);
    EXPECT_TRUE(screen.IsAddressDisabled(bounced));
    // The first 50 characters are a different address. A yes here would mean that a shortened form
    // had been stored or compared.
    EXPECT_FALSE(screen.IsAddressDisabled(bounced.substr(0, 50)));

    std::vector<std::pair<std::string, int>> subs;
    screen.EnumerateSubscriptions(
        [&](const TSubscriptionData& d, int filed) { subs.emplace_back(d.SubscriberAddress, filed); });
    EXPECT_EQ(subs, (std::vector<std::pair<std::string, int>>{{subscriber, frSubscribed}}));
    EXPECT_NE(test::ReadFileBytes(root.File("Address/Delimited/news.csv")).find("\r\n" + subscriber),
              std::string::npos);
}

// A delivery report to the list's sender as other servers write one: the blocks after the
// per-message group, and a returned original from the list to returnedTo when it is given.
std::string Report(const std::string& blocks, const std::string& returnedTo = "") {
    std::string mail = Mail("From: Mail Delivery <mailer-daemon@mx.remote.test>\r\nTo: news@list.test\r\n"
                            "Subject: Undeliverable\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: multipart/report; report-type=delivery-status; boundary=\"R\"",
                            "--R\r\nContent-Type: text/plain\r\n\r\nYour message could not be delivered.\r\n"
                            "--R\r\nContent-Type: message/delivery-status\r\n\r\n"
                            "Reporting-MTA: dns; mx.remote.test\r\n\r\n" +
                                blocks + "\r\n");
    // The returned original goes in before the closing boundary, as a third part. Its To line
    // names the recipient when the report's own field gives no usable address, as in the
    // "x400-returned" case.
    if (!returnedTo.empty())
        mail +=
            "--R\r\nContent-Type: message/rfc822\r\n\r\nFrom: News <news@list.test>\r\nTo: " + returnedTo +
            "\r\nSubject: Issue 7\r\nX-Mailing-Id: 20261214-7\r\n\r\nHello\r\n";
    return mail + "--R--\r\n";
}

// Text with LF line ends as mail with CR LF, the way it comes from the mailbox.
std::string Crlf(std::string_view text) {
    // The text must have bare LF ends, as the raw strings here do: a CR LF already there would
    // come out as CR CR LF.
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// Reports as different servers write them, each in its own shape. A hosted mail service: the
// human text in two forms, the report, the returned original.
constexpr std::string_view kHostedNotFound = R"(From: postmaster@tenant.example
To: <news@list.test>
Date: Mon, 14 Dec 2026 10:00:05 +0000
Subject: Undeliverable: Issue 7
Message-ID: <b0a1c2d3e4@ab1pr01mb0001.prod.tenant.example>
In-Reply-To: <n7@list.test>
MIME-Version: 1.0
Content-Type: multipart/report; report-type=delivery-status;
	boundary="b1_7f3e"
Content-Language: en-US
Auto-Submitted: auto-replied

--b1_7f3e
Content-Type: multipart/alternative; differences=Content-Type;
	boundary="b2_7f3e"

--b2_7f3e
Content-Type: text/plain; charset="us-ascii"
Content-Transfer-Encoding: quoted-printable

Your message to no.such.reader@tenant.example couldn't be delivered.

no.such.reader wasn't found at tenant.example.

Diagnostic information for administrators:

Generating server: AB1PR01MB0001.prod.tenant.example

no.such.reader@tenant.example
Remote Server returned '550 5.1.10 RESOLVER.ADR.RecipientNotFound; Recipient =
no.such.reader@tenant.example not found by SMTP address lookup'

--b2_7f3e
Content-Type: text/html; charset="us-ascii"

<html><body><p>Your message to no.such.reader@tenant.example couldn't be delivered.</p>
<p>550 5.1.10 RESOLVER.ADR.RecipientNotFound</p></body></html>

--b2_7f3e--

--b1_7f3e
Content-Type: message/delivery-status

Reporting-MTA: dns;AB1PR01MB0001.prod.tenant.example
Received-From-MTA: dns;mail.list.test
Arrival-Date: Mon, 14 Dec 2026 10:00:03 +0000

Original-Recipient: rfc822;no.such.reader@tenant.example
Final-Recipient: rfc822;no.such.reader@tenant.example
Action: failed
Status: 5.1.10
Diagnostic-Code: smtp;550 5.1.10 RESOLVER.ADR.RecipientNotFound; Recipient
 no.such.reader@tenant.example not found by SMTP address lookup

--b1_7f3e
Content-Type: message/rfc822

From: News <news@list.test>
To: <no.such.reader@tenant.example>
Subject: Issue 7
Message-ID: <n7@list.test>
X-Mailing-Id: 20261214-7

Hello

--b1_7f3e--
)";

// A large provider: related and alternative parts around the human text, comments in the
// remote server's name, the returned headers only.
constexpr std::string_view kProviderAccessDenied = R"(Date: Mon, 14 Dec 2026 02:00:02 -0800 (PST)
From: Mail Delivery Subsystem <mailer-daemon@mailhost.example>
To: news@list.test
Subject: Delivery Status Notification (Failure)
Message-ID: <65794a2c.0c8f.mailhost@mx.mailhost.example>
MIME-Version: 1.0
Content-Type: multipart/report; boundary="000000000000a1b2c3"; report-type=delivery-status
Auto-Submitted: auto-replied

--000000000000a1b2c3
Content-Type: multipart/related; boundary="000000000000d4e5f6"

--000000000000d4e5f6
Content-Type: multipart/alternative; boundary="000000000000g7h8i9"

--000000000000g7h8i9
Content-Type: text/plain; charset="UTF-8"


** Message blocked **

Your message to gone.reader@corp.example has been blocked. See technical details below for more information.

The response was:

550 5.1.351 Remote server returned 'Recipient address rejected: Access denied'

--000000000000g7h8i9
Content-Type: text/html; charset="UTF-8"

<html><body><h2>Message blocked</h2><p>550 5.1.351 Remote server returned</p></body></html>

--000000000000g7h8i9--
--000000000000d4e5f6--
--000000000000a1b2c3
Content-Type: message/delivery-status

Reporting-MTA: dns; mailhost.example
Received-From-MTA: dns; mail.list.test
Arrival-Date: Mon, 14 Dec 2026 02:00:00 -0800 (PST)
X-Original-Message-ID: <n7@list.test>

Final-Recipient: rfc822; gone.reader@corp.example
Action: failed
Status: 5.1.351
Remote-MTA: dns; mx.corp.example. (192.0.2.10, the server for the domain corp.example.)
Diagnostic-Code: smtp; 550 5.1.351 Remote server returned 'Recipient address rejected: Access denied'
Last-Attempt-Date: Mon, 14 Dec 2026 02:00:02 -0800 (PST)

--000000000000a1b2c3
Content-Type: text/rfc822-headers

From: News <news@list.test>
To: gone.reader@corp.example
Subject: Issue 7
X-Mailing-Id: 20261214-7

--000000000000a1b2c3--
)";

// A company server that gave up: a display name in the report, no diagnostic type of its own.
constexpr std::string_view kExpiredConnectionRefused = R"(From: postmaster@branch-hub.example
To: news@list.test
Date: Tue, 15 Dec 2026 10:02:11 +0100
Subject: Undeliverable: Issue 7
MIME-Version: 1.0
Content-Type: multipart/report; report-type=delivery-status;
 boundary="_d9c8b7a6-5f4e-3d2c-1b0a_"
Thread-Index: AQHaXc8xYz

This is a multi-part message in MIME format.

--_d9c8b7a6-5f4e-3d2c-1b0a_
Content-Type: text/plain; charset="us-ascii"

Delivery has failed to these recipients or groups:

far.reader@branch.example
The message couldn't be delivered before it expired. The destination server refused the connection.

--_d9c8b7a6-5f4e-3d2c-1b0a_
Content-Type: message/delivery-status

Reporting-MTA: dns;hub01.branch-hub.example
Received-From-MTA: dns;mail.list.test
Arrival-Date: Sun, 13 Dec 2026 09:58:40 +0000

Final-Recipient: rfc822;far.reader@branch.example
Action: failed
Status: 5.4.316
Diagnostic-Code: smtp;550 5.4.316 Message expired, connection refused(Socket error code 10061)
X-Display-Name: Far Reader

--_d9c8b7a6-5f4e-3d2c-1b0a_
Content-Type: text/rfc822-headers

From: News <news@list.test>
To: Far Reader <far.reader@branch.example>
Subject: Issue 7

--_d9c8b7a6-5f4e-3d2c-1b0a_--
)";

// Our own relay's warning: still trying, the remote server limits our rate.
constexpr std::string_view kDelayedRateLimited = R"(Return-Path: <>
Date: Mon, 14 Dec 2026 14:00:09 +0000 (UTC)
From: MAILER-DAEMON@mail.list.test (Mail Delivery System)
Subject: Delayed Mail (still being retried)
To: news@list.test
Auto-Submitted: auto-replied
MIME-Version: 1.0
Content-Type: multipart/report; report-type=delivery-status;
	boundary="9C1F43E05A.1765720809/mail.list.test"
Message-Id: <20261214140009.1A2B3C@mail.list.test>

This is a MIME-encapsulated message.

--9C1F43E05A.1765720809/mail.list.test
Content-Description: Notification
Content-Type: text/plain; charset=us-ascii

This is the mail system at host mail.list.test.

####################################################################
# THIS IS A WARNING ONLY.  YOU DO NOT NEED TO RESEND YOUR MESSAGE. #
####################################################################

Your message could not be delivered for more than 4 hour(s).
It will be retried until it is 5 day(s) old.

<busy.reader@webmail.example>: host mx1.webmail.example[192.0.2.20] said: 451
    4.7.650 The mail server [198.51.100.5] has been temporarily rate limited
    due to IP reputation. (in reply to MAIL FROM command)

--9C1F43E05A.1765720809/mail.list.test
Content-Description: Delivery report
Content-Type: message/delivery-status

Reporting-MTA: dns; mail.list.test
X-Queue-ID: 9C1F43E05A
X-Sender: rfc822; news@list.test
Arrival-Date: Mon, 14 Dec 2026 10:00:00 +0000 (UTC)

Final-Recipient: rfc822; busy.reader@webmail.example
Original-Recipient: rfc822;busy.reader@webmail.example
Action: delayed
Status: 4.7.650
Remote-MTA: dns; mx1.webmail.example
Diagnostic-Code: smtp; 451 4.7.650 The mail server [198.51.100.5] has been
    temporarily rate limited due to IP reputation.
Will-Retry-Until: Sat, 19 Dec 2026 10:00:00 +0000 (UTC)

--9C1F43E05A.1765720809/mail.list.test
Content-Description: Undelivered Message Headers
Content-Type: text/rfc822-headers

From: News <news@list.test>
To: busy.reader@webmail.example
Subject: Issue 7
X-Mailing-Id: 20261214-7

--9C1F43E05A.1765720809/mail.list.test--
)";

// Our own relay's failure: the receiving server does not find our sending domain.
constexpr std::string_view kSenderDomainNotFound = R"(Return-Path: <>
Date: Mon, 14 Dec 2026 10:00:04 +0000 (UTC)
From: MAILER-DAEMON@mail.list.test (Mail Delivery System)
Subject: Undelivered Mail Returned to Sender
To: news@list.test
Auto-Submitted: auto-replied
MIME-Version: 1.0
Content-Type: multipart/report; report-type=delivery-status;
	boundary="3B7E21C0F4.1765706404/mail.list.test"

This is a MIME-encapsulated message.

--3B7E21C0F4.1765706404/mail.list.test
Content-Description: Notification
Content-Type: text/plain; charset=us-ascii

This is the mail system at host mail.list.test.

I'm sorry to have to inform you that your message could not
be delivered to one or more recipients.

<reader.one@strict.example>: host mx.strict.example[192.0.2.30] said: 550 5.1.8
    <news@list.test>: Sender address rejected: Domain not found (in reply to
    RCPT TO command)

--3B7E21C0F4.1765706404/mail.list.test
Content-Description: Delivery report
Content-Type: message/delivery-status

Reporting-MTA: dns; mail.list.test
X-Queue-ID: 3B7E21C0F4
Arrival-Date: Mon, 14 Dec 2026 10:00:00 +0000 (UTC)

Final-Recipient: rfc822; reader.one@strict.example
Original-Recipient: rfc822;reader.one@strict.example
Action: failed
Status: 5.1.8
Remote-MTA: dns; mx.strict.example
Diagnostic-Code: smtp; 550 5.1.8 <news@list.test>: Sender address rejected:
    Domain not found

--3B7E21C0F4.1765706404/mail.list.test
Content-Description: Undelivered Message
Content-Type: message/rfc822

From: News <news@list.test>
To: reader.one@strict.example
Subject: Issue 7
X-Mailing-Id: 20261214-7

Hello

--3B7E21C0F4.1765706404/mail.list.test--
)";

// A relay that writes the session's transcript and its field types in capitals: our sender
// address refused as malformed.
constexpr std::string_view kSenderMalformed = R"(Date: Mon, 14 Dec 2026 10:00:09 GMT
From: Mail Delivery Subsystem <MAILER-DAEMON@relay.example>
Message-Id: <202612141000.0BEA1B2C000001@relay.example>
To: <news@list.test>
MIME-Version: 1.0
Content-Type: multipart/report; report-type=delivery-status;
	boundary="0BEA1B2C000001.1765706409/relay.example"
Subject: Returned mail: see transcript for details
Auto-Submitted: auto-generated (failure)

This is a MIME-encapsulated message

--0BEA1B2C000001.1765706409/relay.example

The original message was received at Mon, 14 Dec 2026 10:00:00 GMT
from mail.list.test [198.51.100.5]

   ----- The following addresses had permanent fatal errors -----
<reader.two@picky.example>
    (reason: 553 5.1.7 <news@list.test>... Sender address rejected: Malformed sender address)

   ----- Transcript of session follows -----
... while talking to mx.picky.example.:
>>> MAIL From:<news@list.test> SIZE=812
<<< 553 5.1.7 <news@list.test>... Sender address rejected: Malformed sender address
554 5.0.0 Service unavailable

--0BEA1B2C000001.1765706409/relay.example
Content-Type: message/delivery-status

Reporting-MTA: dns; relay.example
Received-From-MTA: DNS; mail.list.test
Arrival-Date: Mon, 14 Dec 2026 10:00:00 GMT

Final-Recipient: RFC822; reader.two@picky.example
Action: failed
Status: 5.1.7
Remote-MTA: DNS; mx.picky.example
Diagnostic-Code: SMTP; 553 5.1.7 <news@list.test>... Sender address rejected: Malformed sender address
Last-Attempt-Date: Mon, 14 Dec 2026 10:00:09 GMT

--0BEA1B2C000001.1765706409/relay.example
Content-Type: message/rfc822

From: News <news@list.test>
To: reader.two@picky.example
Subject: Issue 7

Hello

--0BEA1B2C000001.1765706409/relay.example--
)";

// An address check's answer: "deliverable" with a success code, or "undeliverable". In the
// text, ADDRESS, ACTION, REPLY and its CODE stand for the answer's own.
std::string VerifyReport(const std::string& address, const std::string& action, const std::string& reply) {
    // The words in capitals are replaced below by a case-sensitive search, so "Action: ACTION"
    // keeps its field name. Other text in the template must not contain one of them by chance.
    std::string text = R"(Date: Mon, 14 Dec 2026 10:00:01 +0000 (UTC)
From: MAILER-DAEMON@verify.example (Mail Delivery System)
Subject: Mail Delivery Status Report
To: news@list.test
Auto-Submitted: auto-replied
MIME-Version: 1.0
Content-Type: multipart/report; report-type=delivery-status;
	boundary="5D2A.1765706401/verify.example"

--5D2A.1765706401/verify.example
Content-Description: Notification
Content-Type: text/plain; charset=us-ascii

This is the mail system at host verify.example.

Enclosed is the mail delivery report that you requested.

<ADDRESS>: REPLY

--5D2A.1765706401/verify.example
Content-Description: Delivery report
Content-Type: message/delivery-status

Reporting-MTA: dns; verify.example
Arrival-Date: Mon, 14 Dec 2026 10:00:00 +0000 (UTC)

Final-Recipient: rfc822; ADDRESS
Original-Recipient: rfc822;ADDRESS
Action: ACTION
Status: CODE
Remote-MTA: dns; mx.verify.example
Diagnostic-Code: smtp; REPLY

--5D2A.1765706401/verify.example--
)";
    // CODE is cut from the reply by position: five characters after the three-digit reply code and
    // a space, so "250 2.1.5 Ok" gives "2.1.5". A longer status such as 5.1.10 would lose its last
    // digit, and a reply shorter than four characters makes substr throw.
    const std::pair<std::string, std::string> words[] = {
        {"ADDRESS", address}, {"ACTION", action}, {"REPLY", reply}, {"CODE", reply.substr(4, 5)}};
    // The words are replaced one after the other in this order, so text put in for an earlier word
    // is searched for the later ones as well. REPLY stands twice in the template and ADDRESS more
    // often, hence the inner loop.
    for (const auto& [word, value] : words)
        for (std::size_t at = text.find(word); at != std::string::npos;
             at = text.find(word, at + value.size()))
            text.replace(at, word.size(), value);
    return text;
}

// A provider that writes every recipient into one group, with no empty line between them.
constexpr std::string_view kOneGroupTwoRecipients =
    R"(From: "Mail Delivery System" <mailer-daemon@smtp.provider.example>
To: news@list.test
Subject: Delivery failure
Date: Mon, 14 Dec 2026 10:00:06 +0000
MIME-Version: 1.0
Content-Type: multipart/report; report-type="delivery-status"; boundary="--==_mimepart_6579a1"

----==_mimepart_6579a1
Content-Type: text/plain; charset=UTF-8

Delivery to the following recipients failed permanently:

    full.reader@provider.example
    left.reader@provider.example

----==_mimepart_6579a1
Content-Type: message/delivery-status

Reporting-MTA: dns; smtp.provider.example
Arrival-Date: Mon, 14 Dec 2026 10:00:01 +0000

Final-Recipient: rfc822; full.reader@provider.example
Action: failed
Status: 5.2.2
Remote-MTA: dns; in.provider.example
Diagnostic-Code: smtp; 552 5.2.2 Mailbox full
Final-Recipient: rfc822; left.reader@provider.example
Action: failed
Status: 5.1.1
Remote-MTA: dns; in.provider.example
Diagnostic-Code: smtp; 550 5.1.1 No such user

----==_mimepart_6579a1
Content-Type: text/rfc822-headers

From: News <news@list.test>
To: full.reader@provider.example, left.reader@provider.example
Subject: Issue 7

----==_mimepart_6579a1--
)";

// The same in the order each recipient's fields are meant to come, Original-Recipient first.
constexpr std::string_view kOneGroupTwoOriginals = R"(From: Postmaster <postmaster@school.example>
To: news@list.test
Subject: Delivery Status Notification
Date: Mon, 14 Dec 2026 11:00:00 +0100
MIME-Version: 1.0
Content-Type: multipart/report; report-type=delivery-status; boundary="=_school_b7"

--=_school_b7
Content-Type: text/plain

Some recipients could not be reached.

--=_school_b7
Content-Type: message/delivery-status

Reporting-MTA: dns; gate.school.example

Original-Recipient: rfc822; moved.reader@school.example
Final-Recipient: rfc822; m.reader@staff.school.example
Action: failed
Status: 5.1.1
Original-Recipient: rfc822; quota.reader@school.example
Final-Recipient: rfc822; q.reader@staff.school.example
Action: delayed
Status: 4.2.2

--=_school_b7--
)";

// Reports as servers other than the captured ones write them, each screened by a whole run:
// what each records (address, status, disabled), and the auto-replies that record nothing.
TEST_F(ScreenThrTest, ReportsAsEveryServerWritesThem) {
    Profile("News", "join@list.test", "", "news.csv");
    root.Write("Address/Delimited/news.csv", "Email\r\n");
    // The string breaks off after "Action: ", so a case that uses it has to add the word and the
    // line end itself.
    const std::string failed = "Status: 5.1.1\r\nAction: ";
    // uid is both the row's UID and the name of its cached file. rows has to be written in sorted
    // order, because the recorded ones are sorted before the comparison. An address should appear
    // in one case only, as IsAddressDisabled is asked about the address and not about the report.
    struct TCase {
        const char* uid;
        std::string mail;
        std::vector<std::tuple<std::string, std::string, int>> rows; // address, status, disabled
    };
    const TCase cases[] = {
        {"action-comment",
         Report("Final-Recipient: rfc822; a1@remote.test\r\nAction: failed (Bad destination mailbox "
                "address)\r\nStatus: 5.1.1\r\n"),
         {{"a1@remote.test", "5.1.1", 1}}},
        {"action-failure",
         Report("Final-Recipient: rfc822; a2@remote.test\r\n" + failed + "failure\r\n"),
         {{"a2@remote.test", "5.1.1", 1}}},
        {"action-error",
         Report("Final-Recipient: rfc822; a3@remote.test\r\n" + failed + "error\r\n"),
         {{"a3@remote.test", "5.1.1", 1}}},
        {"action-capital",
         Report("Final-Recipient: rfc822; a4@remote.test\r\n" + failed + "Failed\r\n"),
         {{"a4@remote.test", "5.1.1", 1}}},
        {"action-capitals",
         Report("FINAL-RECIPIENT: RFC822; a5@remote.test\r\nACTION: FAILED\r\nSTATUS: 5.1.1\r\n"),
         {{"a5@remote.test", "5.1.1", 1}}},
        {"status-comment",
         Report("Final-Recipient: rfc822; s1@remote.test\r\nAction: failed\r\n"
                "Status: 5.1.1 (bad destination mailbox address)\r\n"),
         {{"s1@remote.test", "5.1.1", 1}}},
        {"x400-original",
         Report("Original-Recipient: rfc822; zzzzz@example.uk\r\n"
                "Final-Recipient: x400; /S=zzzzz/OU=example/O=mail/PRMD=uk/ADMD= /C=GB/\r\n"
                "Action: failed\r\nStatus: 5.1.1\r\n"),
         {{"zzzzz@example.uk", "5.1.1", 1}}},
        {"final-differs",
         Report("Final-Recipient: rfc822; userx@sims-ms-daemon\r\nOriginal-Recipient: rfc822; "
                "user.x@reader.test\r\nAction: failed\r\nStatus: 5.1.1\r\n"),
         {{"user.x@reader.test", "5.1.1", 1}}},
        {"no-status",
         Report("Final-Recipient: rfc822; d1@remote.test\r\nAction: failed\r\n"
                "Diagnostic-Code: smtp; 550 5.1.1 User unknown\r\n"),
         {{"d1@remote.test", "5.1.1", 1}}},
        {"untyped-final",
         Report("Final-Recipient: <u1@remote.test>\r\nAction: failed\r\nStatus: 5.1.1\r\n"),
         {{"u1@remote.test", "5.1.1", 1}}},
        {"delivered-then-failed",
         Report("Final-Recipient: rfc822; ok@remote.test\r\nAction: delivered\r\nStatus: 2.0.0\r\n\r\n"
                "Final-Recipient: rfc822; gone@remote.test\r\nAction: failed\r\nStatus: 5.1.1\r\n"),
         {{"gone@remote.test", "5.1.1", 1}}},
        // Delays are recorded and never disable; success words are no bounce whatever their case.
        {"delayed-comment",
         Report("Final-Recipient: rfc822; w1@remote.test\r\nAction: Delayed (will retry)\r\nStatus: 4.4.1 "
                "(no answer)\r\n"),
         {{"w1@remote.test", "4.4.1", 0}}},
        {"success-words",
         Report(
             "Final-Recipient: rfc822; ok1@remote.test\r\nAction: Delivered (to mailbox)\r\nStatus: "
             "2.0.0\r\n\r\nFinal-Recipient: rfc822; ok2@remote.test\r\nAction: RELAYED\r\nStatus: 2.0.0\r\n"
             "\r\nFinal-Recipient: rfc822; ok3@remote.test\r\nAction: expanded\r\nStatus: 2.0.0\r\n"),
         {}},
        // An x400 address is never stored: the returned original names the recipient, else nobody.
        {"x400-returned",
         Report("Final-Recipient: x400; /S=y/O=mail/C=GB/\r\nAction: failed\r\nStatus: 5.1.1\r\n",
                "Reader <r1@example.uk>"),
         {{"r1@example.uk", "5.1.1", 1}}},
        {"x400-alone",
         Report("Final-Recipient: x400; /S=y/O=mail/C=GB/\r\nAction: failed\r\nStatus: 5.1.1\r\n"),
         {}},
        // Auto-replies to the registration address are no requests; a request is.
        {"reply-capitals",
         Mail("From: Ann <ann@x.org>\r\nTo: join@list.test\r\nSubject: AUTOMATIC REPLY: away",
              "Back soon\r\n"),
         {}},
        {"reply-small",
         Mail("From: Bo <bo@x.org>\r\nTo: join@list.test\r\nSubject: out of office until Monday",
              "Back soon\r\n"),
         {}},
        {"request", Mail("From: Cy <cy@x.org>\r\nTo: join@list.test\r\nSubject: join", "please\r\n"), {}},
        // Codes with a three-digit part are stored and shown whole; only an exact "5.1.x" other
        // than the sender's own address disables.
        {"hosted-5.1.10", Crlf(kHostedNotFound), {{"no.such.reader@tenant.example", "5.1.10", 0}}},
        {"provider-5.1.351", Crlf(kProviderAccessDenied), {{"gone.reader@corp.example", "5.1.351", 0}}},
        {"company-5.4.316", Crlf(kExpiredConnectionRefused), {{"far.reader@branch.example", "5.4.316", 0}}},
        {"relay-4.7.650", Crlf(kDelayedRateLimited), {{"busy.reader@webmail.example", "4.7.650", 0}}},
        // A refusal of our own sender address says nothing about the reader's mailbox.
        {"relay-5.1.8", Crlf(kSenderDomainNotFound), {{"reader.one@strict.example", "5.1.8", 0}}},
        {"transcript-5.1.7", Crlf(kSenderMalformed), {{"reader.two@picky.example", "5.1.7", 0}}},
        // An address check's answers: a word of the server's own with a success is none; with a
        // failure, or with no status at all, it stays a failure.
        {"verify-deliverable",
         Crlf(VerifyReport("fine.reader@verify.example", "deliverable", "250 2.1.5 Ok")),
         {}},
        {"verify-undeliverable",
         Crlf(VerifyReport("no.reader@verify.example", "undeliverable",
                           "550 5.1.1 <no.reader@verify.example>: Recipient address rejected: User unknown")),
         {{"no.reader@verify.example", "5.1.1", 1}}},
        {"action-word-no-status",
         Report("Final-Recipient: rfc822; b1@remote.test\r\nAction: bounced\r\n"),
         {{"b1@remote.test", "", 0}}},
        // Two recipients written into one group, each judged on its own.
        {"one-group-two",
         Crlf(kOneGroupTwoRecipients),
         {{"full.reader@provider.example", "5.2.2", 0}, {"left.reader@provider.example", "5.1.1", 1}}},
        {"one-group-two-original",
         Crlf(kOneGroupTwoOriginals),
         {{"moved.reader@school.example", "5.1.1", 1}, {"quota.reader@school.example", "4.2.2", 0}}},
    };
    std::vector<std::string> files;
    // files is filled in the order of cases, since the oracle's output is matched to them line by
    // line.
    for (const TCase& c : cases) {
        Row(c.uid, &c.mail);
        files.push_back(root.File(std::string("In/Remote/005/") + c.uid + ".eml"));
    }

    std::unique_ptr<TScreenThread> thread;
    TScreenThread& t = Run(thread);
    // Of the three mails to the registration address only "request" is one; the other two are told
    // apart by their subjects, whatever the capitals.
    EXPECT_EQ(t.SubscriptionCount, 1);

    std::map<std::string, std::vector<std::tuple<std::string, std::string, int>>> rows;
    TCellarTable& b = screen.BouncedTable;
    Snapshot(b);
    for (b.First(); !b.Eof(); b.Next())
        rows[b.FieldByName("UID").AsString()].emplace_back(b.FieldByName("bounced_address").AsString(),
                                                           b.FieldByName("status_code").AsString(),
                                                           b.FieldByName("score_disable_ord").AsInteger());
    // Python's email package reads the same reports to the same recipients and codes.
    const test::TOracleResult oracle = test::RunOracle("dsn_fields.py", files);
    ASSERT_EQ(oracle.ExitCode, 0) << oracle.Output;
    std::istringstream oracleLines(oracle.Output);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.uid);
        // For a UID without rows the map makes an empty list, which equals the empty rows of cases
        // like "success-words".
        auto found = rows[c.uid];
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.rows);
        // The stored column and the lookup are checked separately: a row with 0 must leave the
        // address in use.
        for (const auto& [address, status, disabled] : c.rows)
            EXPECT_EQ(screen.IsAddressDisabled(address), disabled == 1) << address;
        std::string line, recorded;
        ASSERT_TRUE(std::getline(oracleLines, line));
        for (const auto& [address, status, disabled] : c.rows)
            recorded += (recorded.empty() ? "" : ",") + address + " " + status;
        // The oracle's answer is what follows the last tab. Without a tab rfind gives npos, and
        // adding 1 wraps to 0, so the entire line is compared.
        EXPECT_EQ(line.substr(line.rfind('\t') + 1), recorded);
    }
    // The first address is the Final-Recipient of a report that also named the original one; the
    // second had a delivered group ahead of another recipient's failure. Neither may be disabled
    // by it.
    EXPECT_FALSE(screen.IsAddressDisabled("userx@sims-ms-daemon"));
    EXPECT_FALSE(screen.IsAddressDisabled("ok@remote.test"));
    // The forwarded addresses of the recipients that named their original one record nothing.
    EXPECT_FALSE(screen.IsAddressDisabled("m.reader@staff.school.example"));

    // The pages show the codes whole: the bounce page the recorded rows, the refusal page the rows
    // of report_reject, which come from outside the programs.
    const std::map<std::string, std::string> longCodes = {{"no.such.reader@tenant.example", "5.1.10"},
                                                          {"gone.reader@corp.example", "5.1.351"},
                                                          {"far.reader@branch.example", "5.4.316"},
                                                          {"busy.reader@webmail.example", "4.7.650"}};
    std::map<std::string, std::string> bouncePage, rejectPage;
    ForEachLastBounce(screen, [&](const TBounceRow& r) { bouncePage[r.Address] = r.StatusCode; });
    TCellarTable& rejects = screen.RejectTable;
    screen.OpenRejects();
    // The screening run wrote the bounce rows, but the refusal rows have to be appended by the
    // test, with the same addresses and codes. bouncePage[address] gives an empty code for an
    // address the page lacks, which fails the comparison.
    for (const auto& [address, code] : longCodes) {
        EXPECT_EQ(bouncePage[address], code);
        rejects.Append();
        rejects.FieldByName("reject_address").SetAsString(address);
        rejects.FieldByName("status_code").SetAsString(code);
        rejects.FieldByName("score_recent_entry").SetAsInteger(1);
        rejects.Post();
    }
    ForEachLastReject(screen, [&](const TBounceRow& r) { rejectPage[r.Address] = r.StatusCode; });
    EXPECT_EQ(rejectPage, longCodes);
}

TEST_F(ScreenThrTest, ARunThatFindsAnotherUnderWayEndsAtOnce) {
    FillMailbox();
    // The lock's name is made from the tables folder and the plain account number, 5 and not 005.
    // The test takes the lock itself and so stands in for another run on the same account.
    const std::string lock = TablesFolder + "/.screening-5.lock";
    const int held = AcquireOSLockFile(lock, 1, 0);
    ASSERT_GE(held, 0);
    std::unique_ptr<TScreenThread> thread;
    TScreenThread& t = Run(thread);
    // Run has already waited for the thread, so the lock was held during the whole run. Releasing
    // it before the checks leaves nothing locked if one of them fails.
    ReleaseOSLockFile(held, lock, false);
    // Finding the lock taken is reported through AlreadyRunning and not as an exception, for which
    // Run would have added a failure. The totals stay 0 although the mailbox is full.
    EXPECT_TRUE(t.AlreadyRunning);
    EXPECT_EQ(t.RowTotal, 0);
    EXPECT_EQ(t.ScreenedCount, 0);
    EXPECT_TRUE(Snapshot(screen.BouncedTable).empty());
    for (const auto& [uid, row] : RemoteRows())
        EXPECT_EQ(row, TRemoteRow{}) << uid;
}

TEST_F(ScreenThrTest, AListFileThatCannotBeWrittenEndsTheRunAtThatMessage) {
    // A name so long that no file can be made beside it: the replacement fails, even for root.
    const std::string list = std::string(240, 'n') + ".csv";
    Profile("Long", "join@list.test", "", list);
    const std::string content = "Email\r\nold@x.org\r\n";
    // 240 letters and ".csv" make 244 characters, which fits the usual limit of 255 for a file
    // name, so the list itself can be created here. A file beside it with 12 or more characters
    // added to the name does not fit.
    const std::string path = root.Write("Address/Delimited/" + list, content);
    const std::string bounce = test::ReadFileBytes(kDsn + "postfix-failed-unknown-whole.eml");
    // The rows arrive in the order a, b, c, a minute apart, with the failing message in the
    // middle: what comes before it must be recorded and what comes after it must not be reached.
    Row("a-bounce", &bounce);
    Row("b-join", &Requests().at("req-join-ann"));
    Row("c-bounce", &bounce);
    std::unique_ptr<TScreenThread> thread;
    TScreenThread& t = Run(thread, true);
    ASSERT_TRUE(t.FatalException());
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), EFCreateError);
    EXPECT_EQ(t.BounceCount, 1);
    // The list file is written before the request is counted or recorded. With the file refused,
    // the count is 0, the subscription table is empty and the mailbox row is as it was. In the
    // other order a request could be on record without being filed.
    EXPECT_EQ(t.SubscriptionCount, 0);
    EXPECT_EQ(test::ReadFileBytes(path), content);
    EXPECT_TRUE(Snapshot(screen.SubscribeTable).empty());
    EXPECT_EQ(Snapshot(screen.BouncedTable).size(), 1u);
    const std::map<std::string, TRemoteRow> remote = RemoteRows();
    EXPECT_EQ(remote.at("a-bounce").Bounce, 1);
    EXPECT_EQ(remote.at("b-join"), TRemoteRow{});
    EXPECT_EQ(remote.at("c-bounce"), TRemoteRow{});

    // An account without rows: nothing counted ("No emails.").
    account.Id = 9;
    std::unique_ptr<TScreenThread> empty;
    TScreenThread& e = Run(empty);
    EXPECT_EQ(e.RowTotal, 0);
    EXPECT_EQ(e.ScreenedCount, 0);
}

TEST_F(ScreenThrTest, TheCrackerAnalysesOneMessageAndWritesNothing) {
    FillMailbox();
    const auto remoteBefore = Snapshot(pop.RemoteTable);
    // The cracker is not started as a thread: Screen is called directly and returns its findings.
    // It is still given the tables folder and the account, and the newsletter title it finds below
    // comes from the profiles.
    TScreenThreadCracker cracker(dispatcher);
    cracker.SetTablesFolder(TablesFolder);
    cracker.SetAccount(account, RemoteInFolder);
    const TMessageFindings bounce = cracker.Screen(kDsn + "postfix-failed-unknown-whole.eml");
    ASSERT_TRUE(bounce.IsBounce());
    EXPECT_EQ(bounce.Bounces.front().BouncedAddress, "unknown.bob@remote.test");
    EXPECT_EQ(bounce.Bounces.front().MailingIdNumber, 1);
    const TMessageFindings request = cracker.Screen(root.File("In/Remote/005/req-join-ann.eml"));
    EXPECT_FALSE(request.IsBounce());
    EXPECT_TRUE(request.IsSubscription);
    EXPECT_EQ(request.Subscription.SubscriberAddress, "ann@x.org");
    EXPECT_EQ(request.Subscription.NewsletterTitle, "News");
    // A file that cannot be read raises EMimeError to the caller here, whereas a whole run skips
    // such a message and goes on.
    EXPECT_THROW(cracker.Screen(root.File("In/Remote/005/gone.eml")), EMimeError);
    EXPECT_EQ(Snapshot(pop.RemoteTable), remoteBefore);
    EXPECT_TRUE(Snapshot(screen.BouncedTable).empty());
    EXPECT_TRUE(Snapshot(screen.SubscribeTable).empty());
    EXPECT_EQ(test::ReadFileBytes(root.File("Address/Delimited/news.csv")),
              "Email,First Name,Last Name\r\nold@x.org,Old\r\n");
    EXPECT_FALSE(fs::exists(DeliveryErrorFolder));
}

// The recognition is tested without tables or threads: the profiles are given to TSubscribeLogic
// directly, and each message goes through a file into a TMsgModule, because Analyse works on a
// loaded message.
TEST(SubscribeLogicTest, RequestsAsATable) {
    test::TScratchFolder dir;
    TSubscribeLogic logic;
    logic.AddProfile("News", 1, "join@list.test", "leave@list.test", " news.csv ");
    logic.AddProfile("Shared", 2, " Club@List.test ", "club@list.test", "club.csv");
    // For a case with Recognised false the loop stops after the first check, so its remaining
    // columns just fill the row and are not compared.
    struct TCase {
        const char* Name;
        std::string Mail;
        bool Recognised;
        // Kind says which of the profile's addresses was written to, not what is wanted: Both goes
        // with the shared address, and then Unsubscribe depends on the word in the subject or the
        // sender's own text. "sign me up" gives false, "Please UNSUBSCRIBE me" gives true.
        TAddressRequestKind Kind;
        bool Unsubscribe;
        const char* Title;
        const char* Address;
        const char* First;
        // "Full_Name" wins over "Name" wherever it stands in the body: "Name: Whole", "Full_Name:
        // Full" and "name: Later" give "Full". With no name lines at all it is the display name in
        // From, "A" in the first case.
        const char* Full;
    } const cases[] = {
        {"subscribe", Mail("From: A <a@x.org>\r\nTo: join@list.test", "hi\r\n"), true,
         TAddressRequestKind::Subscribe, false, "News", "a@x.org", "", "A"},
        {"case and blanks", Mail("From: a@x.org\r\nTo:   JOIN@List.Test ", "x\r\n"), true,
         TAddressRequestKind::Subscribe, false, "News", "a@x.org", "", ""},
        {"unsubscribe address", Mail("From: a@x.org\r\nTo: leave@list.test", "x\r\n"), true,
         TAddressRequestKind::Unsubscribe, true, "News", "a@x.org", "", ""},
        {"shared without the word", Mail("From: a@x.org\r\nTo: club@list.test", "sign me up\r\n"), true,
         TAddressRequestKind::Both, false, "Shared", "a@x.org", "", ""},
        {"shared, word in capitals", Mail("From: a@x.org\r\nTo: club@list.test", "Please UNSUBSCRIBE me\r\n"),
         true, TAddressRequestKind::Both, true, "Shared", "a@x.org", "", ""},
        {"only in Cc", Mail("From: a@x.org\r\nTo: b@x.org\r\nCc: join@list.test", "x\r\n"), false,
         TAddressRequestKind::None, false, "", "", "", ""},
        {"body fields",
         Mail("From: F <f@x.org>\r\nTo: join@list.test",
              "FIRST NAME: Ann\r\nName: Whole\r\nFull_Name: Full\r\nname: Later\r\nEmail:  ann@y.org \r\n"),
         true, TAddressRequestKind::Subscribe, false, "News", "ann@y.org", "Ann", "Full"},
        {"html only", Mail("From: a@x.org\r\nTo: join@list.test\r\nContent-Type: text/html", "<p>x</p>\r\n"),
         false, TAddressRequestKind::None, false, "", "", "", ""},
        {"first part not text",
         Mail(
             "From: a@x.org\r\nTo: join@list.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
             "boundary=b",
             "--b\r\nContent-Type: application/pdf\r\n\r\nxx\r\n--b\r\nContent-Type: text/plain\r\n\r\nName: "
             "N\r\n--b--\r\n"),
         false, TAddressRequestKind::None, false, "", "", "", ""},
        {"first text/plain part read",
         Mail("From: a@x.org\r\nTo: join@list.test\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
              "boundary=b",
              "--b\r\nContent-Type: text/plain\r\n\r\nName: N\r\n--b\r\nContent-Type: "
              "application/pdf\r\n\r\nxx\r\n"
              "--b--\r\n"),
         true, TAddressRequestKind::Subscribe, false, "News", "a@x.org", "", "N"},
        // Automatic mail is never a request.
        {"auto-replied",
         Mail("From: a@x.org\r\nTo: join@list.test\r\nAuto-Submitted: auto-replied", "away\r\n"), false,
         TAddressRequestKind::None, false, "", "", "", ""},
        {"auto-submitted no", Mail("From: a@x.org\r\nTo: join@list.test\r\nAuto-Submitted: No", "x\r\n"),
         true, TAddressRequestKind::Subscribe, false, "News", "a@x.org", "", ""},
        {"precedence bulk", Mail("From: a@x.org\r\nTo: join@list.test\r\nPrecedence: Bulk", "x\r\n"), false,
         TAddressRequestKind::None, false, "", "", "", ""},
        {"x-autoreply", Mail("From: a@x.org\r\nTo: join@list.test\r\nX-Autoreply: yes", "x\r\n"), false,
         TAddressRequestKind::None, false, "", "", "", ""},
        {"vacation subject",
         Mail("From: a@x.org\r\nTo: join@list.test\r\nSubject: Automatic reply: News", "subscribe\r\n"),
         false, TAddressRequestKind::None, false, "", "", "", ""},
        {"null return path", Mail("Return-Path: <>\r\nFrom: a@x.org\r\nTo: join@list.test", "x\r\n"), false,
         TAddressRequestKind::None, false, "", "", "", ""},
        // A reply is a request only when the sender's own words ask for one.
        {"reply without a request",
         Mail("From: a@x.org\r\nTo: join@list.test\r\nSubject: Re: News\r\nIn-Reply-To: <n@list.test>",
              "Thanks!\r\n\r\nOn Monday News wrote:\r\n> To unsubscribe write to us.\r\n"),
         false, TAddressRequestKind::None, false, "", "", "", ""},
        {"reply quoting the footer inline",
         Mail("From: a@x.org\r\nTo: club@list.test\r\nReferences: <n@list.test>",
              "> to unsubscribe, reply\r\nok\r\n"),
         false, TAddressRequestKind::None, false, "", "", "", ""},
        {"reply asking to leave",
         Mail("From: a@x.org\r\nTo: club@list.test\r\nSubject: RE: News",
              "Please unsubscribe me.\r\n-- \r\nA\r\n"),
         true, TAddressRequestKind::Both, true, "Shared", "a@x.org", "", ""},
        {"the word in the subject only",
         Mail("From: a@x.org\r\nTo: club@list.test\r\nSubject: Unsubscribe", "\r\n"), true,
         TAddressRequestKind::Both, true, "Shared", "a@x.org", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMsgModule module;
        // "m.eml" is written anew for each case and the module is new as well, so nothing of the
        // previous message stays loaded.
        module.LoadMessage(dir.Write("m.eml", c.Mail));
        // logic is the same object for the whole table, so Analyse must clear its earlier results:
        // the second case expects an empty full name right after the first one gave "A".
        EXPECT_EQ(logic.Analyse(module), c.Recognised);
        if (!c.Recognised) continue;
        EXPECT_EQ(logic.RequestKind, c.Kind);
        EXPECT_EQ(logic.IsUnsubscribe(), c.Unsubscribe);
        const TProfileWithSubscribeInfo* matched = logic.MatchedProfile();
        // Asserted before the pointer is used below, because MatchedProfile can be null for a
        // recognised mail, as the end of this test shows.
        ASSERT_NE(matched, nullptr);
        EXPECT_EQ(matched->Title, c.Title);
        EXPECT_EQ(logic.Address, c.Address);
        EXPECT_EQ(logic.FirstName, c.First);
        EXPECT_EQ(logic.FullName, c.Full);
    }
    // Two profiles on one address: recognised, filed against none.
    logic.AddProfile("Other", 3, "join@list.test", "", "other.csv");
    TMsgModule module;
    module.LoadMessage(dir.Write("m.eml", Mail("From: a@x.org\r\nTo: join@list.test", "x\r\n")));
    EXPECT_TRUE(logic.Analyse(module));
    EXPECT_EQ(logic.MatchClass, TMatchClass::SeveralProfiles);
    EXPECT_EQ(logic.MatchedProfile(), nullptr);
}

} // namespace
} // namespace vorn
