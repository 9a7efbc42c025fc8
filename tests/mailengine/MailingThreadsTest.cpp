// The mailing threads against aiosmtpd on loopback over a scratch data root: batches with and
// without pauses, cancel during a pause, resume from row 0 skipping what was sent, halts after
// reply errors, screening of disabled addresses, the early ends of the list checks, the own
// address tables and the single e-mail. The server's received messages show that every recipient
// got exactly one e-mail.

#include "mailengine/MailingThreads.h"

#include "common/ScreenMod.h"
#include "platform/values/DateTime.h"
#include "tests/mailengine/MailingTestSupport.h"
#include "tests/support/LocalSmtpServer.h"

#include <chrono>
#include <cstdio>
#include <map>

namespace vorn {
namespace {

using test::TLocalSmtpServer;

class MailingThreadsTest : public test::TMailingRootTest {
protected:
    void SetUp() override {
        TMailingRootTest::SetUp();
        server = std::make_unique<TLocalSmtpServer>(mailDir.Path(), serverArgs);
        serverPort = server->Port();
    }
    void TearDown() override {
        server.reset();
        TMailingRootTest::TearDown();
    }
    static std::string Addr(int n) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "r%02d@example.org", n);
        return buf;
    }
    // A list file of n recipients r00.. (names and a City column).
    std::string ListFile(int n, const std::string& name = "members.csv") {
        std::string text = "Email,First Name,City\r\n";
        for (int i = 0; i < n; ++i)
            text += Addr(i) + ",Name" + std::to_string(i) + ",Town" + std::to_string(i) + "\r\n";
        return root.Write(name, text);
    }
    // Fills the thread's SMTP module for the loopback server and opens its tables.
    void Fill(TMsgThread& thread, int batchMax, int interval, const std::string& list = {}) {
        FillLoopback(thread, serverPort, batchMax, interval);
        TSmtpModule& smtp = thread.SmtpModule();
        smtp.OutRec.Subject = "News for %%FIRSTNAME%%";
        smtp.OutRec.TextBody = "Hello %%FIRSTNAME%% from %%CITY%%";
        smtp.OutRec.List = list;
    }
    // Every recipient the server received, with its count.
    std::map<std::string, int> Received() { return Received(*server); }
    static std::map<std::string, int> Received(const TLocalSmtpServer& from) {
        std::map<std::string, int> counts;
        for (const test::TReceivedMail& mail : from.Received())
            for (const std::string& rcpt : test::MailValues(mail, "rcpt"))
                ++counts[rcpt];
        return counts;
    }
    static std::map<std::string, int> Once(int from, int to) {
        std::map<std::string, int> counts;
        for (int i = from; i < to; ++i)
            counts[Addr(i)] = 1;
        return counts;
    }
    // Starts the thread and waits for its end, running its synchronised calls meanwhile.
    void Run(TMsgThread& thread) {
        thread.Start();
        thread.WaitFor();
    }
    // Resumes session id of the list in one batch; the run ends finished, in that session.
    void RunResumed(int32_t id, const std::string& list) {
        TImportMailingThread resumed(dispatcher);
        Fill(resumed, 0, 0, list);
        resumed.SessionId = id;
        Run(resumed);
        EXPECT_FALSE(resumed.FatalException());
        EXPECT_EQ(resumed.State(), TThreadState::Finished);
        EXPECT_EQ(resumed.SessionId, id); // no second session
    }
    // Runs a mailing of the list that asks the screen module which addresses are disabled; it
    // ends finished. The mediator, with its counts.
    const TScreenModuleMediator& RunScreened(TImportMailingThread& thread, const std::string& list) {
        Fill(thread, 0, 0, list);
        auto mediator = std::make_unique<TScreenModuleMediator>(&thread.EngineSession(), TablesFolder);
        const TScreenModuleMediator& asked = *mediator;
        thread.SetMediator(std::move(mediator));
        Run(thread);
        EXPECT_FALSE(thread.FatalException());
        EXPECT_EQ(thread.State(), TThreadState::Finished);
        return asked;
    }

    test::TScratchFolder mailDir;
    std::vector<std::string> serverArgs;
    std::unique_ptr<TLocalSmtpServer> server;
    int serverPort = 0;
    TPlainDispatcher dispatcher;
};

TEST_F(MailingThreadsTest, BatchesWithoutIntervalRunOnWithoutPauseAndReportTheFirstEmail) {
    const std::string list = ListFile(5);
    TImportMailingThread thread(dispatcher);
    Fill(thread, 2, 0, list);
    int pauses = 0;
    std::vector<int> progress;
    thread.OnPause = [&](TMsgThread&) { ++pauses; };
    thread.OnProgress = [&](TMsgThread& t) {
        EXPECT_TRUE(dispatcher.IsOwnerThread());
        progress.push_back(t.SmtpModule().NextIndex);
    };
    Run(thread);
    EXPECT_FALSE(thread.FatalException());
    EXPECT_EQ(thread.State(), TThreadState::Finished);
    EXPECT_EQ(pauses, 0);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 1);
    EXPECT_EQ(Received(), Once(0, 5));
    EXPECT_EQ(thread.Lists.size(), 1u);
    EXPECT_EQ(thread.FirstKindCount, 1);
    const int32_t id = thread.SessionId;
    ASSERT_NE(id, 0);
    EXPECT_EQ(SessionField(id, "send_stage"), 3);
    EXPECT_EQ(SessionField(id, "report_trail_size"), 5);
    // The extra column reached the merge.
    bool sawTown = false;
    for (const test::TReceivedMail& mail : server->Received())
        sawTown |= test::MailValue(mail, "text/plain").find("Hello Name3 from Town3") != std::string::npos;
    EXPECT_TRUE(sawTown);
}

TEST_F(MailingThreadsTest, CancelDuringAPauseEndsItAtOnceAndResumeSendsTheRestOnce) {
    const std::string list = ListFile(5);
    int32_t id = 0;
    {
        TImportMailingThread thread(dispatcher);
        Fill(thread, 2, 600, list);
        std::vector<int32_t> pauses;
        thread.OnPause = [&](TMsgThread&) {
            pauses.push_back(thread.PauseMilliseconds);
            if (thread.PauseMilliseconds > 0) thread.Terminate();
        };
        const auto began = std::chrono::steady_clock::now();
        Run(thread);
        // Far below the ten minutes of the pause: the wait ended on the cancel.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::minutes(5));
        EXPECT_FALSE(thread.FatalException());
        EXPECT_EQ(pauses, (std::vector<int32_t>{600000, 0}));
        EXPECT_EQ(thread.State(), TThreadState::Sending);
        EXPECT_EQ(Received(), Once(0, 2)); // nothing after the pause
        id = thread.SessionId;
    }
    // The cancelled session is an interrupted one: its draft in the interrupted folder finds it.
    EXPECT_EQ(SessionField(id, "send_stage"), 1);
    int32_t found = 0;
    EXPECT_TRUE(sessions.FindSessionByDraft(InterruptedFolder + "/20261214-00007.eml", found));
    EXPECT_EQ(found, id);

    TImportMailingThread resumed(dispatcher);
    Fill(resumed, 2, 0, list);
    resumed.SessionId = id;
    std::vector<int> progress;
    resumed.OnProgress = [&](TMsgThread& t) { progress.push_back(t.SmtpModule().NextIndex); };
    Run(resumed);
    EXPECT_EQ(resumed.State(), TThreadState::Finished);
    EXPECT_TRUE(resumed.Lists.empty()); // no list check, no new trail
    EXPECT_EQ(Received(), Once(0, 5));
    EXPECT_EQ(SessionField(id, "send_stage"), 3);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 3); // rows 0 and 1 were skipped, row 2 is the first e-mail
}

TEST_F(MailingThreadsTest, CancelBetweenRowsAndResumeSendEveryRecipientOnce) {
    const std::string list = ListFile(6);
    TImportMailingThread thread(dispatcher);
    Fill(thread, 0, 0, list);
    int cancelledAt = 0;
    thread.OnProgress = [&](TMsgThread& t) {
        // Cancelled while the row of the first report is being sent.
        if (cancelledAt == 0) {
            cancelledAt = t.SmtpModule().NextIndex;
            t.Terminate();
        }
    };
    Run(thread);
    ASSERT_GT(cancelledAt, 0);
    EXPECT_EQ(thread.State(), TThreadState::Sending);
    EXPECT_EQ(Received(), Once(0, cancelledAt));
    const int32_t id = thread.SessionId;
    EXPECT_EQ(SessionField(id, "send_stage"), 1);
    for (int round = 0; round < 2; ++round) { // a second resume finds nothing to send
        TImportMailingThread resumed(dispatcher);
        Fill(resumed, 2, 0, list);
        resumed.SessionId = id;
        Run(resumed);
        EXPECT_EQ(resumed.State(), TThreadState::Finished);
        EXPECT_EQ(Received(), Once(0, 6));
    }
}

TEST_F(MailingThreadsTest, ResumingASessionWhoseTrailWasNeverFinishedBuildsItAgain) {
    const std::string list = ListFile(4);
    // A run killed while building the trail: the session row and two of four rows, none tried.
    int32_t id = 0;
    ASSERT_TRUE(sessions.CreateSession(abVorn, 7, id, list, "subject", 0));
    sessions.AddTrailRecipient(id, {Addr(0), "", "", ""}, 0);
    sessions.AddTrailRecipient(id, {Addr(1), "", "", ""}, 0);
    EXPECT_TRUE(sessions.TrailUnstarted(id));
    RunResumed(id, list);
    EXPECT_EQ(Received(), Once(0, 4));
    EXPECT_EQ(Trail(id)[Addr(0)].Overlaps, 0);
    EXPECT_FALSE(sessions.TrailUnstarted(id));
}

class RefusingServerTest : public MailingThreadsTest {
protected:
    void SetUp() override {
        serverArgs = {"--refuse", "r01@"};
        MailingThreadsTest::SetUp();
    }
};

TEST_F(RefusingServerTest, ReplyErrorsAreReportedAndTheMailingGoesOn) {
    // r01 is refused: one reply error, the batch goes on, resume sends nothing twice.
    const std::string list = ListFile(4);
    TImportMailingThread thread(dispatcher);
    Fill(thread, 2, 0, list);
    int errors = 0, halts = 0;
    thread.OnError = [&](TMsgThread& t) {
        ++errors;
        EXPECT_EQ(t.SmtpModule().Errors.Last()->StatusClass, scReplyError);
    };
    thread.OnHalted = [&](TMsgThread&) { ++halts; };
    Run(thread);
    EXPECT_EQ(thread.State(), TThreadState::Finished);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(halts, 0);
    std::map<std::string, int> expected = Once(0, 4);
    expected.erase(Addr(1));
    EXPECT_EQ(Received(), expected);
    EXPECT_EQ(Trail(thread.SessionId)[Addr(1)].Class, scReplyError);

    TImportMailingThread resumed(dispatcher);
    Fill(resumed, 0, 0, list);
    resumed.SessionId = thread.SessionId;
    Run(resumed);
    EXPECT_EQ(resumed.State(), TThreadState::Finished);
    EXPECT_EQ(Received(), expected);
}

// Resend tries the rows that failed again and only those: a recipient who has the e-mail does not
// get it twice.
TEST_F(RefusingServerTest, ResendSendsEveryFailedRowOnceAndNoSentRowAgain) {
    const std::string list = ListFile(5);
    TImportMailingThread thread(dispatcher);
    Fill(thread, 0, 0, list);
    Run(thread);
    ASSERT_EQ(thread.State(), TThreadState::Finished);
    std::map<std::string, int> sent = Once(0, 5);
    sent.erase(Addr(1));
    ASSERT_EQ(Received(), sent);
    const int32_t id = thread.SessionId;

    test::TScratchFolder goodDir;
    TLocalSmtpServer good(goodDir.Path(), {});
    serverPort = good.Port();
    for (int round = 0; round < 2; ++round) { // the second finds nothing left to send
        TImportMailingThread resend(dispatcher);
        Fill(resend, 2, 0, list);
        resend.SessionId = id;
        resend.Resend = true;
        Run(resend);
        EXPECT_FALSE(resend.FatalException());
        EXPECT_EQ(resend.State(), TThreadState::Finished);
        EXPECT_EQ(Received(good), (std::map<std::string, int>{{Addr(1), 1}})) << round;
        for (const auto& [address, row] : Trail(id))
            EXPECT_EQ(row.Class, scOkay) << address;
    }
    EXPECT_EQ(Received(), sent);
}

class HaltingServerTest : public MailingThreadsTest {
protected:
    void SetUp() override {
        serverArgs = {"--refuse", "bad"};
        MailingThreadsTest::SetUp();
    }
};

TEST_F(HaltingServerTest, TwoReplyErrorsInARowHaltTheBatchAndTheNextOneFollows) {
    const std::string list = root.Write("halt.csv", "ok0@example.org\nbad1@example.org\nbad2@example.org\n"
                                                    "ok3@example.org\nok4@example.org\n");
    TImportMailingThread thread(dispatcher);
    Fill(thread, 0, 0, list);
    int halts = 0;
    thread.OnHalted = [&](TMsgThread& t) {
        ++halts;
        EXPECT_TRUE(t.SmtpModule().Halted);
    };
    Run(thread);
    EXPECT_FALSE(thread.FatalException());
    EXPECT_EQ(thread.State(), TThreadState::Finished);
    EXPECT_EQ(halts, 1);
    const std::map<std::string, int> expected = {
        {"ok0@example.org", 1}, {"ok3@example.org", 1}, {"ok4@example.org", 1}};
    EXPECT_EQ(Received(), expected);

    TImportMailingThread resumed(dispatcher);
    Fill(resumed, 0, 0, list);
    resumed.SessionId = thread.SessionId;
    Run(resumed);
    EXPECT_EQ(Received(), expected);
}

TEST_F(MailingThreadsTest, ATrailOfDisabledAddressesOnlyEndsFinishedWithoutSending) {
    const std::string list = ListFile(3);
    {
        TScreenModule screen;
        screen.BindTables(nullptr, TablesFolder);
        screen.OpenBounces();
        for (int i = 0; i < 3; ++i) {
            TCellarTable& t = screen.BouncedTable;
            t.Append();
            t.FieldByName("bounced_address").SetAsString(Addr(i));
            t.FieldByName("utc_first_date_in").SetAsDateTime(EncodeDate(2026, 12, 1));
            t.FieldByName("utc_first_time_in").SetAsDateTime(EncodeTime(9, 0, 0, 0));
            t.FieldByName("score_disable_ord").SetAsInteger(1);
            t.Post();
        }
        screen.BouncedTable.Close();
    }
    TImportMailingThread thread(dispatcher);
    const TScreenModuleMediator& asked = RunScreened(thread, list);
    EXPECT_EQ(asked.AddressesAsked, 3);
    EXPECT_EQ(asked.AddressesBlocked, 3);
    EXPECT_TRUE(Received().empty());
    EXPECT_TRUE(Trail(thread.SessionId).empty());
    EXPECT_EQ(SessionField(thread.SessionId, "report_trail_size"), 0);
}

// Addresses as long as SMTP carries them are mailed, recorded and resumed whole: an 86-character
// one and a 254-character one (a 64-character mailbox name) reach the server whole, in the
// envelope and in To, their trail rows are sent, and a resume sends neither again. An address
// longer than any column holds fails its row and is never sent.
TEST_F(MailingThreadsTest, LongAddressesAreMailedWholeAndAResumeSendsThemNoMore) {
    const std::string longer =
        "reader.of.news.2026@mail.department-of-newsletter-subscriptions.example-university.org";
    const std::string longest = std::string(64, 'm') + "@" + std::string(63, 'a') + "." +
                                std::string(63, 'b') + "." + std::string(57, 'c') + ".org";
    const std::string tooLong = std::string(64, 't') + "@" + std::string(63, 'a') + "." +
                                std::string(63, 'b') + "." + std::string(63, 'c') + ".org";
    ASSERT_EQ(longer.size(), 86u);
    ASSERT_EQ(longest.size(), 254u);
    ASSERT_GT(tooLong.size(), 254u);
    const std::string list =
        root.Write("long.csv", "Email,First Name,City\r\n" + longer + ",Reader,Town\r\n" + longest +
                                   ",Max,Far\r\n" + tooLong + ",Over,Nowhere\r\n");
    TImportMailingThread thread(dispatcher);
    Fill(thread, 0, 0, list);
    Run(thread);
    EXPECT_FALSE(thread.FatalException());
    EXPECT_EQ(thread.State(), TThreadState::Finished);
    const std::map<std::string, int> both = {{longer, 1}, {longest, 1}};
    EXPECT_EQ(Received(), both);
    for (const test::TReceivedMail& mail : server->Received()) {
        const std::string rcpt = test::MailValue(mail, "rcpt");
        EXPECT_EQ(test::MailValue(mail, "header:to"), rcpt);
    }
    const int32_t id = thread.SessionId;
    std::map<std::string, test::TTrailRow> trail = Trail(id);
    ASSERT_EQ(trail.size(), 3u);
    EXPECT_EQ(trail[longer].Class, scOkay);
    EXPECT_EQ(trail[longest].Class, scOkay);
    EXPECT_EQ(trail[tooLong.substr(0, 254)].Class, scTrailRelatedError);
    EXPECT_EQ(sessions.TrailErrorCount(id), 1);

    RunResumed(id, list);
    EXPECT_EQ(Received(), both);
}

// A delivery report for a 70-character address, recorded as the screening program records it,
// disables that address whole: the next mailing to a list holding it skips it, and an address
// that shares its first 50 characters (the width the report column had) is still mailed.
TEST_F(MailingThreadsTest, ABounceOfASeventyCharacterAddressDisablesThatAddressOnly) {
    const std::string bounced = "a.reader.with.a.long.name@newsletters.department-of-english.example.eu";
    const std::string sibling = bounced.substr(0, 50) + "-of-french.example.org";
    ASSERT_EQ(bounced.size(), 70u);
    {
        TScreenModule screen;
        screen.BindTables(nullptr, TablesFolder);
        TBounceData bounce;
        bounce.BouncedAddress = bounced;
        bounce.StatusCode = "5.1.1";
        bounce.Report = "550 5.1.1 unknown";
        ASSERT_TRUE(
            screen.RecordBounce(root.File("none.eml"), {"uid-1", EncodeDate(2026, 12, 1), 0}, {}, bounce));
        EXPECT_TRUE(screen.IsAddressDisabled(bounced));
        EXPECT_FALSE(screen.IsAddressDisabled(sibling));
        screen.BouncedTable.Close();
    }
    const std::string list =
        root.Write("seventy.csv", "Email\r\n" + bounced + "\r\n" + sibling + "\r\n" + Addr(1) + "\r\n");
    TImportMailingThread thread(dispatcher);
    const TScreenModuleMediator& asked = RunScreened(thread, list);
    EXPECT_EQ(asked.AddressesBlocked, 1);
    EXPECT_EQ(Received(), (std::map<std::string, int>{{sibling, 1}, {Addr(1), 1}}));
}

TEST_F(MailingThreadsTest, ListChecksEndEarlyWithoutASession) {
    const std::string here = ListFile(1);
    struct Case {
        const char* Name;
        std::string Draft, List, File;
        uint8_t State;
        std::vector<std::string> Missing;
        int MissingFirstKind;
    };
    const std::string gone = root.File("gone.csv"), gone2 = root.File("gone2.csv");
    const Case cases[] = {
        {"draft without counter", "draft.eml", here, "", 1, {}, 0},
        {"no list at all", "20261214-00001.eml", " \r\n", "", 2, {}, 0},
        {"missing files", "20261214-00001.eml", here + "\n" + gone, gone2, 2, {gone, gone2}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TImportMailingThread thread(dispatcher);
        Fill(thread, 0, 0, c.List);
        thread.SmtpModule().OutRec.File = c.File;
        thread.SmtpModule().SetDraftName(root.Path() + "/" + c.Draft);
        Run(thread);
        EXPECT_EQ(thread.State(), static_cast<TThreadState>(c.State));
        EXPECT_EQ(thread.MissingLists, c.Missing);
        EXPECT_EQ(thread.MissingFirstKind, c.MissingFirstKind);
        EXPECT_EQ(thread.SessionId, 0);
    }
    sessions.SessionTable.SetIndexName("");
    EXPECT_EQ(sessions.SessionTable.RecordCount(), 0);
    EXPECT_TRUE(Received().empty());
}

TEST_F(MailingThreadsTest, OwnAddressTablesAreReadOnTheMainThread) {
    TQuellModule quell;
    quell.OpenAddressTables(TablesFolder);
    SeedList(quell, "News", {"ann", "bob"});
    SeedList(quell, "Club", {"bob", "carl"});
    quell.CloseTables();
    {
        TSorvoMailingThread thread(dispatcher, quell, TablesFolder);
        Fill(thread, 0, 0, "News\r\nNowhere\r\n");
        Run(thread);
        EXPECT_EQ(thread.State(), TThreadState::CheckingRecipients);
        EXPECT_FALSE(thread.ListsFound);
        EXPECT_EQ(thread.MissingLists, (std::vector<std::string>{"Nowhere"}));
        EXPECT_EQ(thread.MissingFirstKind, 1);
    }
    TSorvoMailingThread thread(dispatcher, quell, TablesFolder);
    Fill(thread, 0, 0, "News\r\nClub\r\n");
    Run(thread);
    EXPECT_FALSE(thread.FatalException());
    EXPECT_EQ(thread.State(), TThreadState::Finished);
    const std::map<std::string, int> expected = {
        {"ann@example.org", 1}, {"bob@example.org", 1}, {"carl@example.org", 1}};
    EXPECT_EQ(Received(), expected);
    EXPECT_EQ(Trail(thread.SessionId)["bob@example.org"].Overlaps, 1);
    EXPECT_FALSE(quell.FolderTable.Active()); // closed again after each step
}

TEST_F(MailingThreadsTest, AddressBookListsAndFoldersAndOutlook) {
    WriteAddressBook();
    TWabMailingThread thread(dispatcher);
    Fill(thread, 0, 0, "Friends");
    thread.SmtpModule().OutRec.Folder = "Team\r\n";
    Run(thread);
    EXPECT_FALSE(thread.FatalException());
    EXPECT_EQ(thread.State(), TThreadState::Finished);
    EXPECT_EQ(thread.FirstKindCount, 1);
    const std::map<std::string, int> expected = {
        {"ann@example.org", 1}, {"bob@example.org", 1}, {"carl@example.org", 1}};
    EXPECT_EQ(Received(), expected);

    TWabMailingThread missing(dispatcher);
    Fill(missing, 0, 0, "Team");
    missing.SmtpModule().OutRec.Folder = "Friends";
    Run(missing);
    EXPECT_EQ(missing.State(), TThreadState::CheckingRecipients);
    EXPECT_EQ(missing.MissingLists, (std::vector<std::string>{"Team", "Friends"}));
    EXPECT_EQ(missing.MissingFirstKind, 1);

    TOutlookMailingThread outlook(dispatcher);
    Fill(outlook, 0, 0, "Friends");
    Run(outlook);
    EXPECT_EQ(outlook.State(), TThreadState::CheckingRecipients);
    EXPECT_TRUE(outlook.MissingLists.empty());
    EXPECT_EQ(outlook.SessionId, 0);
}

TEST_F(MailingThreadsTest, TheSingleEmailAndAConnectFailure) {
    TSendThread single(dispatcher);
    Fill(single, 0, 0);
    single.SmtpModule().OutRec.To = "Ann <ann@example.org>";
    single.SmtpModule().OutRec.Subject = "Hi";
    Run(single);
    EXPECT_FALSE(single.FatalException());
    EXPECT_EQ(single.State(), TThreadState::Finished);
    EXPECT_EQ(Received(), (std::map<std::string, int>{{"ann@example.org", 1}}));

    // No server: the first row fails to connect, the run ends by its exception in state 5 and the
    // session is interrupted; the row is tried again on resume.
    const std::string list = ListFile(2);
    server.reset();
    TImportMailingThread thread(dispatcher);
    Fill(thread, 0, 0, list);
    Run(thread);
    EXPECT_TRUE(thread.FatalException());
    EXPECT_EQ(thread.State(), TThreadState::Sending);
    EXPECT_EQ(SessionField(thread.SessionId, "send_stage"), 1);
    EXPECT_EQ(Trail(thread.SessionId)[Addr(0)].Class, scConnectError);
}

} // namespace
} // namespace vorn
