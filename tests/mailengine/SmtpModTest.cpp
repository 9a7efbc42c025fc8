// The SMTP module against aiosmtpd on loopback over a scratch data root: headers, merged list
// batches, the status class of every outcome, halts after reply errors, TLS with login, cancel;
// Python's email package reads what arrived.

#include "mailengine/SmtpMod.h"

#include "common/AccountMod.h"
#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "platform/text/Charset.h"
#include "platform/values/DateTime.h"
#include "tests/mailengine/MailingTestSupport.h"
#include "tests/support/LocalSmtpServer.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

namespace vorn {
namespace {

using test::MailValue;
using test::MailValues;
using test::TLocalSmtpServer;
using test::TReceivedMail;
using test::TScratchFolder;

// Sends mailings through TSmtpModule to a local test server and compares three views of each run:
// what the server received, the status class of every trail row and the status of the session row.
// A test picks the server's behaviour by its options, points the module at its port, creates a
// session with recipients and lets RunAll alternate RunBatch and UpdateSession. The module and the
// fixture share one sessions object, so Trail reads the very rows the batches wrote. Tests that
// need a send to block use a second thread and wait for marker files from the server before they
// act.
TTrailRecipient P(const std::string& address, const std::string& fullName = "") {
    return {address, "", "", fullName};
}

// Looking up an address that has no row creates this default in the map, and -1 keeps such a
// lookup from passing for a class of value 0.
struct TRowOutcome {
    int Class = -1;
    int ErrorNo = 0;
    std::string Text;
};

class SmtpModTest : public test::TMailingRootTest {
protected:
    void SetUp() override {
        TMailingRootTest::SetUp();
        // The module has to work on the fixture's own session tables, because NewSession fills
        // them and Trail reads them.
        smtp.SetModule(&sessions);
        TNewsletterProfile p;
        p.FromName = "The Club";
        p.FromAddress = "club@example.org";
        p.ReplyTo = "Desk <desk@example.org>";
        // The blanks around the address are deliberate: the envelope sender and the Return-Path
        // header are both expected without them.
        p.ReturnPath = " bounce@example.org ";
        p.Registrations.UnsubscribeAddress = "leave@example.org";
        smtp.SetMessageProfile(p);
        smtp.OutRec.Subject = "News for %%FIRSTNAME%%";
        // The line holding a single dot would end the SMTP data early if it were sent as it
        // stands. It must be escaped on the way out and arrive as one dot again.
        smtp.OutRec.TextBody = "Dear %%FULLNAME%%,\nyour address is %%EMAIL%%.\n.\nBye";
        smtp.OutRec.Bcc = "archive@example.org";
        // The number in the file name becomes the module's DraftCounter: 00007 gives 7.
        smtp.SetDraftName(root.Path() + "/20261214-00007.eml");
    }
    void UseServer(int port, int batchMax = 0) {
        TSmtpProfile profile;
        profile.Server = "127.0.0.1";
        profile.Port = port;
        profile.UseSsl = false;
        profile.BatchMax = batchMax;
        smtp.SetSmtpProfile(profile);
        // Set after the profile, and again by each call. A test that wants another time-out must
        // therefore set it after UseServer, or this value replaces it.
        smtp.IdSMTP1().Connection().ReadTimeout = std::chrono::seconds(20);
    }
    int32_t NewSession(const std::vector<TTrailRecipient>& people) {
        int32_t id = 0;
        // An ASSERT macro returns from the function without a value and would not compile here, so
        // a failed creation is only recorded and the rows are added regardless.
        EXPECT_TRUE(smtp.CreateSession(abVorn, "members", id));
        for (const TTrailRecipient& r : people)
            sessions.AddTrailRecipient(id, r, 0);
        return id;
    }
    // The thread's batch loop without its pauses: batches until the trail is done or a batch
    // raises; the session row is updated after every batch.
    int RunAll(int32_t id, bool resend = false) {
        int start = 0, batches = 0;
        for (;;) {
            // A fresh result for every batch, so the counts and flags of one batch do not reach
            // the next session update.
            TBatchResult result;
            ++batches;
            try {
                // The third value is false for recipients from the address book; rows with columns
                // of their own need true, so ListFileRowsMergeTheirOwnColumns calls RunBatch
                // itself.
                smtp.RunBatch({id, start, false, resend}, result);
            } catch (...) {
                // The session row must show the failure before the exception leaves, since the
                // tests read that row after catching it.
                smtp.UpdateSession(id, result);
                throw;
            }
            smtp.UpdateSession(id, result);
            // LastIndex counts from zero. With 25 rows in batches of ten it is 9, 19 and 24: the
            // first two lead to starts at 10 and 20, and 24 is the last row, so three batches are
            // returned.
            if (smtp.LastIndex < smtp.RowCount - 1)
                start = smtp.LastIndex + 1;
            else
                return batches;
        }
    }
    // Rows are keyed by address, so a test must use each address only once per session.
    std::map<std::string, TRowOutcome> Trail(int32_t id) {
        std::map<std::string, TRowOutcome> rows;
        TCellarTable& t = sessions.TrailTable;
        t.SetIndexName("");
        // The lower and upper bounds are the same id, which limits the walk to the rows of this
        // one session.
        t.SetRange({Variant(id)}, {Variant(id)});
        for (t.First(); !t.Eof(); t.Next())
            rows[t.FieldByName("address").AsString()] = {t.FieldByName("status_class_ord").AsInteger(),
                                                         t.FieldByName("error_no").AsInteger(),
                                                         t.FieldByName("error_text").AsString()};
        // The table is shared with the sending module, so the range must not stay set when the
        // next batch starts.
        t.CancelRange();
        return rows;
    }
    static std::string Addr(int n) {
        // Two digits with a leading zero make the order by address equal the order by number, and
        // let the merge test read the number back from a fixed position.
        char buf[32];
        std::snprintf(buf, sizeof buf, "r%02d@example.org", n);
        return buf;
    }

    TScratchFolder mailDir;
    TSmtpModule smtp;
};

TEST_F(SmtpModTest, HeadersOfAListMailingAndOfTheSingleEmail) {
    EXPECT_EQ(smtp.DraftCounter, 7);
    // The time is exactly midnight UTC. A date formed in a local zone west of Greenwich would come
    // out as 20261208, so the check pins the header to UTC.
    EXPECT_EQ(MailingIdHeader(42, std::chrono::system_clock::from_time_t(1796774400)), // 2026-12-09 UTC
              "X-Mailing-Id: 20261209-42");
    // An account address that is empty or only blanks falls back to the profile's sender; any
    // other replaces it. The unsubscribe line appears only for a list mailing whose address has
    // something before the "@".
    struct Case {
        std::string accountFrom, unsubscribe;
        bool list;
        std::string from, unsubscribeLine;
    } cases[] = {
        {"", "leave@example.org", true, "club@example.org", "List-Unsubscribe: <mailto:leave@example.org>"},
        {"", "o'neil+off@example.org", true, "club@example.org",
         "List-Unsubscribe: <mailto:o'neil+off@example.org>"},
        {"", "\"off now\"?x@example.org", true, "club@example.org",
         "List-Unsubscribe: <mailto:%22off%20now%22%3Fx@example.org>"},
        // "%" starts an escape in a URI: a bare one would make the address unreadable.
        {"", "50%off&x=#y@example.org", true, "club@example.org",
         "List-Unsubscribe: <mailto:50%25off%26x%3D%23y@example.org>"},
        {"  ", "@example.org", true, "club@example.org", ""},
        {"acct@example.org", "x@y", false, "acct@example.org", ""},
    };
    for (const Case& c : cases) {
        TSmtpProfile account;
        account.FromAddress = c.accountFrom;
        smtp.SetSmtpProfile(account);
        smtp.MessageProfile.Registrations.UnsubscribeAddress = c.unsubscribe;
        // The same module is used for all cases, so SetupHeaders has to start over each time.
        // Leftovers from the previous case would show as a second From or as extra lines.
        smtp.SetupHeaders(c.list);
        const TMimeMessage& msg = smtp.Message();
        ASSERT_EQ(msg.From.size(), 1u);
        EXPECT_EQ(msg.From[0].Address, c.from);
        EXPECT_EQ(msg.From[0].Name, "The Club");
        EXPECT_EQ(msg.ReplyTo.at(0).Address, "desk@example.org");
        EXPECT_EQ(msg.Mailer, c.list ? "Vorn Mailer beta" : "Sorvo 2.0 beta");
        std::vector<std::string> lines;
        for (const THeaderLine& h : msg.ExtraHeaders)
            lines.push_back(h.Name + ": " + h.Value);
        // The whole list is compared, so the order of the lines counts as well: return path,
        // precedence, unsubscribe.
        std::vector<std::string> expected = {"Return-Path: bounce@example.org"};
        if (c.list) expected.push_back("Precedence: bulk");
        if (!c.unsubscribeLine.empty()) expected.push_back(c.unsubscribeLine);
        EXPECT_EQ(lines, expected) << c.unsubscribe;
    }
}

TEST_F(SmtpModTest, TwentyFiveRecipientsInBatchesOfTenEachOnceMerged) {
    TLocalSmtpServer server(mailDir.Path(), {});
    UseServer(server.Port(), 10);
    std::vector<TTrailRecipient> people;
    for (int n = 1; n <= 25; ++n)
        people.push_back(
            {Addr(n), "First" + std::to_string(n), "Last", n == 5 ? "" : "Full Name " + std::to_string(n)});
    const int32_t id = NewSession(people);
    EXPECT_EQ(RunAll(id), 3);
    EXPECT_TRUE(smtp.AllDone);

    const std::vector<TReceivedMail> mails = server.Received();
    ASSERT_EQ(mails.size(), 25u);
    std::map<std::string, int> seen;
    const std::string mailingId = MailingIdHeader(id).substr(std::string("X-Mailing-Id: ").size());
    for (const TReceivedMail& m : mails) {
        const std::vector<std::string> rcpt = MailValues(m, "rcpt");
        // Every recipient gets a message of their own, with the Bcc address added to each
        // envelope, so the archive receives 25 copies.
        ASSERT_EQ(rcpt.size(), 2u);
        EXPECT_EQ(rcpt[1], "archive@example.org"); // Bcc in the envelope only
        const std::string to = rcpt[0];
        ++seen[to];
        const int n = std::stoi(to.substr(1, 2));
        EXPECT_EQ(MailValue(m, "from"), "bounce@example.org");
        EXPECT_EQ(MailValue(m, "header:subject"), "News for First" + std::to_string(n));
        EXPECT_EQ(MailValue(m, "header:to"),
                  n == 5 ? to : "Full Name " + std::to_string(n) + " <" + to + ">");
        EXPECT_EQ(MailValue(m, "header:from"), "The Club <club@example.org>");
        EXPECT_EQ(MailValue(m, "header:x-mailing-id"), mailingId);
        EXPECT_EQ(MailValue(m, "header:precedence"), "bulk");
        // One URI in angle brackets, as Python's email reads it.
        EXPECT_EQ(MailValue(m, "header:list-unsubscribe"), "<mailto:leave@example.org>");
        EXPECT_EQ(MailValue(m, "header:x-mailer"), "Vorn Mailer beta");
        EXPECT_EQ(MailValue(m, "header:bcc"), "");
        EXPECT_FALSE(MailValue(m, "header:message-id").empty());
        const std::string name = n == 5 ? "First5 Last" : "Full Name " + std::to_string(n);
        // The body was composed without a final line break and arrives with one; the line with the
        // single dot has to survive the transfer.
        EXPECT_EQ(MailValue(m, "text/plain"), "Dear " + name + ",\nyour address is " + to + ".\n.\nBye\n");
        EXPECT_EQ(MailValue(m, "defects"), "0");
    }
    EXPECT_EQ(seen.size(), 25u);
    for (const auto& [to, count] : seen)
        EXPECT_EQ(count, 1) << to;
    for (const auto& [address, row] : Trail(id))
        EXPECT_EQ(row.Class, scOkay) << address;
    EXPECT_EQ(SessionField(id, "report_status_class_ord"), scOkay);

    // A second run sends nothing again: every row is of class 1, skipped rows fill no batch.
    EXPECT_EQ(RunAll(id), 1);
    EXPECT_EQ(server.Received().size(), 25u);
    EXPECT_TRUE(smtp.AllDone);
}

// The row of a message the server took is written before the goodbye, so that a kill between
// the server's 250 and the end of the connection does not send it again on the resume.
TEST_F(SmtpModTest, TheRowIsWrittenWhenTheServerTookTheMessageBeforeTheGoodbye) {
    TLocalSmtpServer server(mailDir.Path(), {"--hold-quit"});
    UseServer(server.Port());
    const int32_t id = NewSession({P("a1@x.org"), P("a2@x.org")});
    // An exception that leaves a thread's function ends the whole program, so it is carried over
    // and thrown again in the test's own thread after the join.
    std::exception_ptr failed;
    std::thread batch([&] {
        try {
            RunAll(id);
        } catch (...) {
            failed = std::current_exception();
        }
    });
    ASSERT_TRUE(server.WaitForFile("held"));
    // The sending thread waits for the reply to its QUIT; a cursor of our own reads the trail.
    {
        // The sending thread is in the middle of a batch on the fixture's session tables, so this
        // check opens the same folder through a module of its own.
        TSessionModule reader;
        reader.OpenTables(TablesFolder);
        TCellarTable& t = reader.TrailTable;
        t.SetIndexName("");
        t.SetRange({Variant(id)}, {Variant(id)});
        std::map<std::string, int> classes;
        for (t.First(); !t.Eof(); t.Next())
            classes[t.FieldByName("address").AsString()] = t.FieldByName("status_class_ord").AsInteger();
        t.CancelRange();
        reader.CloseTables();
        EXPECT_EQ(classes["a1@x.org"], scOkay);
        // The first goodbye is still unanswered, so the second recipient has not been started.
        EXPECT_EQ(classes["a2@x.org"], scNotTried);
    }
    // Lets the server answer the QUIT. It has to come before the join, because the sending thread
    // is waiting for that answer.
    test::WriteFileData(mailDir.File("release"), {});
    batch.join();
    if (failed) std::rethrow_exception(failed);
    EXPECT_EQ(server.Received().size(), 2u);
    for (const auto& [address, row] : Trail(id))
        EXPECT_EQ(row.Class, scOkay) << address;
}

// A server that answers the end of DATA only after the read time-out (a content scanner) has
// taken the message: it is recorded as sent and the mailing goes on. The account's time-out is
// short here (an account's is a minute or so), so that the wait past it takes seconds.
TEST_F(SmtpModTest, AnEndOfDataAnsweredAfterTheReadTimeOutIsSentAndTheMailingGoesOn) {
    TLocalSmtpServer server(mailDir.Path(), {"--slow-data", "10"});
    UseServer(server.Port());
    // Must follow UseServer, which sets 20 seconds. With that value the delayed answer would
    // arrive in time and the case would not arise.
    smtp.IdSMTP1().Connection().ReadTimeout = std::chrono::seconds(5); // the account's time-out
    const int32_t id = NewSession({P("a1@x.org"), P("a2@x.org"), P("a3@x.org")});
    RunAll(id);
    EXPECT_TRUE(smtp.AllDone);
    EXPECT_EQ(smtp.Errors.Count(), 0);
    EXPECT_EQ(server.Received().size(), 3u);
    for (const auto& [address, row] : Trail(id))
        EXPECT_EQ(row.Class, scOkay) << address;
    EXPECT_EQ(SessionField(id, "report_status_class_ord"), scOkay);
}

TEST_F(SmtpModTest, TwoReplyErrorsInARowHaltTheBatchAndTheNextBatchFollows) {
    TLocalSmtpServer server(mailDir.Path(), {"--refuse", "bad"});
    UseServer(server.Port(), 6);
    // Trail order is by address: a01 ok, a02 bad, a03 ok, a04 bad, a05 bad (halt), a06.. ok.
    std::vector<TTrailRecipient> people = {P("a01@x.org"),    P("a02bad@x.org"), P("a03@x.org"),
                                           P("a04bad@x.org"), P("a05bad@x.org"), P("a06@x.org"),
                                           P("a07@x.org"),    P("a08@x.org")};
    const int32_t id = NewSession(people);
    int halts = 0;
    // The handler looks at Halted at the moment it is called, so the flag has to be set before the
    // call that reports the second error in a row.
    smtp.OnReplyError = [&](TSmtpModule& m) { halts += m.Halted ? 1 : 0; };
    TBatchResult result;
    smtp.RunBatch({id, 0}, result);
    EXPECT_TRUE(result.Stopped);
    EXPECT_TRUE(smtp.Halted);
    EXPECT_EQ(halts, 1);
    // a02 is followed by a success, which starts the count over; a04 and a05 are two in a row and
    // stop the batch at index 4, one short of its limit of six. ReplyErrors counts all three
    // refusals, not just the last run of them.
    EXPECT_EQ(result.LastIndex, 4);
    EXPECT_EQ(result.ReplyErrors, 3);
    EXPECT_TRUE(smtp.UpdateSession(id, result));
    EXPECT_EQ(SessionField(id, "report_status_class_ord"), scSubsequentReplyErrors);
    // Starts behind the row that caused the halt, at index 5. The new batch clears Halted by
    // itself and goes on to the end of the trail.
    smtp.RunBatch({id, result.LastIndex + 1}, result);
    EXPECT_FALSE(smtp.Halted);
    EXPECT_TRUE(smtp.AllDone);
    auto rows = Trail(id);
    for (const auto& [address, row] : rows) {
        const bool bad = address.find("bad") != std::string::npos;
        EXPECT_EQ(row.Class, bad ? scReplyError : scOkay) << address;
        if (bad) {
            EXPECT_EQ(row.ErrorNo, 550);
            EXPECT_NE(row.Text.find("Mailbox refused"), std::string::npos);
        }
    }
    // The five are a01, a03, a06, a07 and a08; the refused ones never reach the server's store.
    EXPECT_EQ(server.Received().size(), 5u);
}

TEST_F(SmtpModTest, AddressesThatCannotGoOutFailTheirRowAndLongNamesAreFolded) {
    TLocalSmtpServer server(mailDir.Path(), {});
    UseServer(server.Port());
    std::string wordy;
    // One name has a blank every few characters where a line can be folded, the other is a single
    // word of 1500 letters and must be cut inside the word.
    for (int i = 0; i < 200; ++i)
        wordy += "Word" + std::to_string(i) + " ";
    wordy.pop_back();
    const std::string longName(1500, 'n');
    for (const std::string& from : {wordy, longName}) {
        smtp.MessageProfile.FromName = from;
        // Each round has a session of its own, so Trail returns only the rows of that round.
        const int32_t id = NewSession({P("a1@x.org", std::string(60, 'm')), P("a2-j\xC3\xB6rg@x.org"),
                                       P("a3@x.org", "Ann Lee"),
                                       P("a4@b\xC3\xBC"
                                         "cher.example")});
        RunAll(id);
        auto rows = Trail(id);
        EXPECT_EQ(rows["a1@x.org"].Class, scOkay);
        // A non-ASCII character before the "@" has no ASCII form, so this row fails by itself and
        // the rows after it still go out. In a domain it can be converted, as the fourth recipient
        // shows.
        EXPECT_EQ(rows["a2-j\xC3\xB6rg@x.org"].Class, scFormattingError);
        EXPECT_EQ(rows["a3@x.org"].Class, scOkay);
        EXPECT_EQ(rows["a4@b\xC3\xBC"
                       "cher.example"]
                      .Class,
                  scOkay);
        // One failed row is enough to mark the whole session, even though the last recipient was
        // sent.
        EXPECT_EQ(SessionField(id, "report_status_class_ord"), scOutsideSendingError);
    }
    const auto mails = server.Received();
    // Three of four rows go out in each of the two rounds: mails 0 to 2 carry the wordy name, 3 to
    // 5 the long one.
    ASSERT_EQ(mails.size(), 6u);
    for (std::size_t i = 0; i < mails.size(); ++i) {
        const TReceivedMail& m = mails[i];
        // 78 characters is the line length the Internet message format recommends, without the
        // line end.
        EXPECT_LE(std::stoi(MailValue(m, "maxline")), 78) << i;
        EXPECT_EQ(MailValue(m, "defects"), "0") << i;
        std::string from = MailValue(m, "header:from");
        // The word too long for a line goes out as several encoded words; Python's reader
        // keeps the blanks of the folds between them inside a name, so they are left aside.
        if (i >= 3) std::erase(from, ' ');
        // Removing the blanks also takes the one before the angle bracket, so the expected value
        // for the long name has none there.
        EXPECT_EQ(from, i < 3 ? wordy + " <club@example.org>" : longName + "<club@example.org>") << i;
    }
    EXPECT_EQ(MailValue(mails[0], "header:to"), std::string(60, 'm') + " <a1@x.org>");
    // The second recipient never arrived, so index 2 is the fourth one. The envelope carries the
    // domain in its ASCII form.
    EXPECT_EQ(MailValue(mails[2], "rcpt"), "a4@xn--bcher-kva.example");
}

TEST_F(SmtpModTest, ServerDownIsAConnectErrorAndTheRowIsSentAgainLater) {
    int port;
    {
        // The server is started only to obtain a port and is gone at the end of the block, so the
        // connection attempt finds nobody listening.
        TLocalSmtpServer gone(mailDir.Path(), {});
        port = gone.Port();
    }
    UseServer(port);
    const int32_t id = NewSession({P("a1@x.org"), P("a2@x.org")});
    try {
        RunAll(id);
        FAIL() << "no exception";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.Code(), 10061);
    }
    auto rows = Trail(id);
    EXPECT_EQ(rows["a1@x.org"].Class, scConnectError);
    EXPECT_EQ(rows["a1@x.org"].ErrorNo, 10061);
    // The exception ends the run at the first row, and the second is left as it was.
    EXPECT_EQ(rows["a2@x.org"].Class, scNotTried);
    EXPECT_EQ(SessionField(id, "report_status_class_ord"), scConnectError);

    TLocalSmtpServer server(mailDir.Path(), {});
    UseServer(server.Port());
    // Resumes the same session from the start: a row with a connect error counts as unsent and is
    // tried again together with the untried one, which makes two mails.
    RunAll(id);
    EXPECT_EQ(server.Received().size(), 2u);
    EXPECT_EQ(Trail(id)["a1@x.org"].Class, scOkay);
}

TEST_F(SmtpModTest, AConnectionDroppedInDataIsASocketErrorThatEndsTheMailing) {
    TLocalSmtpServer server(mailDir.Path(), {"--drop-data"});
    UseServer(server.Port());
    const int32_t id = NewSession({P("a1@x.org"), P("a2@x.org")});
    EXPECT_THROW(RunAll(id), ESocketError);
    auto rows = Trail(id);
    // After a break during DATA the sender cannot tell whether the server kept the message. The
    // row therefore gets a class apart from the connect error, which a resumed run would send
    // again.
    EXPECT_EQ(rows["a1@x.org"].Class, scSocketError);
    EXPECT_EQ(rows["a1@x.org"].ErrorNo, 10054);
    EXPECT_EQ(rows["a2@x.org"].Class, scNotTried);
    EXPECT_EQ(SessionField(id, "report_status_class_ord"), scSocketError);
    // Class 8 is not sent again by a resumed run unless Resend.
    TLocalSmtpServer good(mailDir.Path(), {});
    UseServer(good.Port());
    // This run passes over the first row and goes on to the second; only the next call, with
    // resend set, takes the first one up again.
    RunAll(id);
    EXPECT_EQ(Trail(id)["a1@x.org"].Class, scSocketError);
    RunAll(id, true);
    EXPECT_EQ(Trail(id)["a1@x.org"].Class, scOkay);
}

TEST_F(SmtpModTest, CancelFromTheMainThreadEndsABlockedSend) {
    TLocalSmtpServer server(mailDir.Path(), {"--stall"});
    UseServer(server.Port());
    // With an hour to wait, only the cancel can end the send within the test's lifetime.
    smtp.IdSMTP1().Connection().ReadTimeout = std::chrono::hours(1);
    const int32_t id = NewSession({P("a1@x.org")});
    std::thread main([&] {
        // Waiting for the marker makes sure the send is already blocked when the cancel arrives,
        // so the test covers breaking off a wait and not a cancel before the start.
        server.WaitForFile("stalled"); // connected, waiting for the greeting
        smtp.Cancel();
    });
    try {
        RunAll(id);
        ADD_FAILURE() << "no exception";
    } catch (const ESocketError& e) {
        // A cancel has a code of its own, so callers can tell it from a network failure although
        // the exception type is the same.
        EXPECT_EQ(e.Code(), kSocketCancelled);
    }
    main.join();
    EXPECT_EQ(Trail(id)["a1@x.org"].Class, scConnectError); // the greeting never came
}

// A cancel before the message's end went out leaves the row untried (the server dropped the
// unfinished message), so the resumed run sends it once instead of skipping it for good.
TEST_F(SmtpModTest, CancelBeforeTheMessageEndLeavesTheRowForTheResume) {
    TLocalSmtpServer server(mailDir.Path(), {"--stall-data"});
    UseServer(server.Port());
    smtp.IdSMTP1().Connection().ReadTimeout = std::chrono::hours(1);
    const int32_t id = NewSession({P("a1@x.org"), P("a2@x.org")});
    std::thread main([&] {
        server.WaitForFile("stalled"); // DATA sent, waiting for its answer
        smtp.Cancel();
    });
    EXPECT_THROW(RunAll(id), ESocketError);
    // The join comes before the trail is read and the connection is used again, so that Cancel has
    // finished by then.
    main.join();
    EXPECT_EQ(Trail(id)["a1@x.org"].Class, scNotTried);
    // The resumed run uses the same connection object, so the cancel has to be taken back first.
    smtp.IdSMTP1().Connection().ResetCancel();
    TLocalSmtpServer good(mailDir.Path(), {});
    UseServer(good.Port());
    RunAll(id);
    // Both recipients arrive at the second server: the one cut off before its message ended and
    // the one never started.
    EXPECT_EQ(good.Received().size(), 2u);
    EXPECT_EQ(Trail(id)["a1@x.org"].Class, scOkay);
}

TEST_F(SmtpModTest, SingleEmailOverStartTlsWithLogin) {
    TScratchFolder certs;
    test::MakeTestCertificates(certs.Path());
    TLocalSmtpServer server(mailDir.Path(), {"--cert", certs.File("server.pem"), "--key",
                                             certs.File("server.key"), "--auth", "ann:s3cret-pw"});
    {
        // The account as the account editor keeps it: TLS is on for a new account.
        TAccountModule editor;
        // Both account modules are given the same key file and table folder. The login below
        // succeeds only if the second module reads back the password that the first one saved.
        editor.KeyFile = root.File("account.key");
        editor.OpenTable(TablesFolder);
        ASSERT_TRUE(editor.AddAccount("smtp", "Office"));
        TLoginAccount login;
        TSmtpAccount part;
        ASSERT_TRUE(editor.FindSmtpAccount("Office", login, part));
        EXPECT_TRUE(login.UseSsl);
        login.Server = "localhost";
        login.Port = 587; // the test server's own port may lie above the column's Smallint range
        login.User = "ann";
        login.Password = "s3cret-pw";
        editor.SaveSmtpAccount(login, part);
        editor.CloseTable();
    }
    // The send road reads it back through a module of its own.
    TAccountModule accounts;
    accounts.KeyFile = root.File("account.key");
    accounts.OpenTable(TablesFolder);
    TLoginAccount login;
    TSmtpAccount part;
    ASSERT_TRUE(accounts.FindSmtpAccount("Office", login, part));
    accounts.CloseTable();
    TSmtpProfile profile = MakeSmtpProfile(login, part);
    EXPECT_EQ(profile.Port, 587);
    // Replaces the stored 587 with the port the test server really listens on; this must happen
    // before the profile is handed over.
    profile.Port = server.Port();
    smtp.SetSmtpProfile(profile);
    // The server's certificate comes from the authority created above for this test, so the client
    // has to be told to accept that authority.
    smtp.IdSMTP1().Connection().Tls.CaFile = certs.File("ca.pem");
    smtp.OutRec.To = "Bob <bob@example.org>";
    smtp.OutRec.Cc = "carol@example.org";
    smtp.OutRec.Bcc = "dave@example.org, erin@example.org";
    smtp.OutRec.Subject = "Hello %%FIRSTNAME%%";
    smtp.OutRec.HtmlBody = "<p>Hi</p>";
    EXPECT_TRUE(smtp.SendSingle());
    EXPECT_TRUE(smtp.AllDone);
    const auto mails = server.Received();
    // Unlike a list mailing, a single e-mail goes out as one message whose envelope names all
    // recipients, in the order To, Cc, Bcc.
    ASSERT_EQ(mails.size(), 1u);
    const TReceivedMail& m = mails[0];
    EXPECT_EQ(MailValue(m, "auth"), "ann");
    EXPECT_EQ(MailValues(m, "rcpt"), (std::vector<std::string>{"bob@example.org", "carol@example.org",
                                                               "dave@example.org", "erin@example.org"}));
    // Tags are merged only in list mailings; a single e-mail keeps them as typed.
    EXPECT_EQ(MailValue(m, "header:subject"), "Hello %%FIRSTNAME%%");
    EXPECT_EQ(MailValue(m, "header:x-mailer"), "Sorvo 2.0 beta");
    for (const char* absent :
         {"header:bcc", "header:x-mailing-id", "header:precedence", "header:list-unsubscribe"})
        EXPECT_EQ(MailValue(m, absent), "") << absent;
    EXPECT_NE(MailValue(m, "text/html").find("<p>Hi</p>"), std::string::npos);
}

TEST_F(SmtpModTest, ListFileRowsMergeTheirOwnColumns) {
    TLocalSmtpServer server(mailDir.Path(), {});
    UseServer(server.Port());
    // The lower-case tag has to find the column titled CITY, since titles match without regard to
    // case. A tag that no column answers to, like %%Unknown%%, is replaced by nothing.
    smtp.OutRec.Subject = "Hello %%FIRSTNAME%% from %%city%%";
    smtp.OutRec.TextBody = "<%%ZIP%%> %%Unknown%%";
    int32_t id = 0;
    ASSERT_TRUE(smtp.CreateSession(abDsv, "members.csv", id));
    // Each row carries its own small table: a line of titles, a CRLF and a line of values. Here
    // ZIP is the second title and takes 75001, which gives the text "<75001> ".
    sessions.AddTrailRecipientCsv(id, {"a1@x.org", "Ann", "Lee", ""}, "CITY,ZIP\r\nParis,75001");
    // Without a line break there is no pair of titles and values, so %%city%% merges to nothing,
    // while the first name still comes from the recipient's own fields.
    sessions.AddTrailRecipientCsv(id, {"a2@x.org", "Bo", "", ""}, "no line break");
    TBatchResult result;
    smtp.RunBatch({id, 0, true}, result);
    const auto mails = server.Received();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(MailValue(mails[0], "header:subject"), "Hello Ann from Paris");
    EXPECT_EQ(MailValue(mails[0], "text/plain"), "<75001> \n");
    EXPECT_EQ(MailValue(mails[1], "header:subject"), "Hello Bo from ");
}

} // namespace
} // namespace vorn
