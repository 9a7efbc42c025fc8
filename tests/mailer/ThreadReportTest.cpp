// The reports of finished sending threads: the texts of every rule over the facts of finished
// threads, and real threads finished against aiosmtpd on loopback (a refused single e-mail, a
// mailing whose failed rows lie in earlier batches, a cancelled mailing, missing list files).

#include "mailer/ThreadReport.h"

#include "common/CellarUtils.h"
#include "common/SorvoFolder.h"
#include "platform/net/MailAddress.h"
#include "platform/net/NetConnection.h"
#include "platform/net/SmtpClient.h"
#include "tests/mailengine/MailingTestSupport.h"
#include "tests/support/LocalSmtpServer.h"
#include "tests/support/ScriptedUi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace vorn {
namespace {

// Builds a collection holding a single entry, with 0 as the position argument. Tests append
// further entries to the result when the order of errors matters, since some rules read the first
// entry and others the last.
TMailingErrors OneError(TStatusClass statusClass, int32_t number, const std::string& text,
                        const std::string& recipient) {
    TMailingErrors errors;
    errors.Add(statusClass, 0, number, text, recipient);
    return errors;
}

TEST(ThreadReportTest, FailureTextsByTheFirstRuleThatApplies) {
    // The reply error comes first and the socket error last, so the two ends give different texts.
    // The refused single e-mail must quote the 550 for ann, while a fatal reply error in a mailing
    // must name bob, the recipient of the last entry.
    TMailingErrors refusedThenLost =
        OneError(scReplyError, 550, "550 5.1.1 Mailbox refused", "ann@example.org");
    refusedThenLost.Add(scSocketError, 0, 10054, "Connection reset", "bob@example.org");
    // Both entries are reply errors, so a halted mailing shows which one it quotes: the expected
    // text has the later 553 for bob, not the 550 for ann.
    TMailingErrors twoReplies = OneError(scReplyError, 550, "550 no such user", "ann@example.org");
    twoReplies.Add(scReplyError, 1, 553, "553 5.1.3 bad address", "bob@example.org");
    // The rows fix the precedence of the rules as well as their wording. Termination beats both a
    // fatal exception and a halt: the first row carries a socket exception and still reads as
    // cancelled. A halt beats completion, so the row with Done set and state 7 is still a failure.
    struct TCase {
        const char* Name;
        bool Mailing;
        // Raw numbers are cast to the enums in the loop. State 5 is sending, and its stages 3 and
        // 4 are connecting and sending. The stage affects the advice for socket errors: 10061 at
        // stage 3 names server, port and account, while 10054 at stage 4 only asks about the
        // connection and firewall.
        uint8_t State, Stage;
        bool Terminated, Halted;
        // A null pointer means that the thread ended without an exception. The type held here
        // picks the rule: reply errors, socket errors, other network and message errors, a damaged
        // table and any remaining exception each get their own wording.
        std::exception_ptr Fatal;
        TMailingErrors Errors;
        std::string Text;
        // The last three members have defaults so that rows can stop at Text. Only the row halted
        // on its last recipient sets them: there 20 session errors add a sentence about 20
        // unavailable recipients before the details.
        bool Done = false;
        int32_t SessionErrors = 0;
        TSessionStage SessionStage = TSessionStage::Completed;
    } cases[] = {
        {"cancelled while connecting: no network problem",
         false,
         5,
         3,
         true,
         false,
         std::make_exception_ptr(ESocketError(kSocketCancelled, "Cancelled")),
         {},
         "Sending cancelled\r\n\r\nThe email was not sent. Its draft waits under \"Interrupted (Try Again)\" "
         "in "
         "Open."},
        {"cancelled mailing in a pause",
         true,
         6,
         5,
         true,
         false,
         nullptr,
         {},
         "Sending cancelled\r\n\r\nThe mailing was stopped before every recipient had it. Resume sends it to "
         "the others; nobody gets it twice. The draft waits under \"Interrupted (Try Again)\" in Open."},
        {"cancel wins over a halt", true, 5, 4, true, true, nullptr, twoReplies,
         "Sending cancelled\r\n\r\nThe mailing was stopped before every recipient had it. Resume sends it to "
         "the others; nobody gets it twice. The draft waits under \"Interrupted (Try Again)\" in Open."},
        {"reply error ends the thread", true, 5, 4, false, false,
         std::make_exception_ptr(ESmtpReplyError(421, "421 4.3.2 Service closing ")), refusedThenLost,
         "The mail server gave a fatal error\r\n\r\nMost likely this is a problem with your Internet Service "
         "Provider.\r\n\r\nDetails: 421 4.3.2 Service closing\r\n(for bob@example.org)"},
        {"reply error without a recorded error names the current recipient",
         true,
         5,
         4,
         false,
         false,
         std::make_exception_ptr(ESmtpReplyError(554, "554 Transaction failed")),
         {},
         "The mail server gave a fatal error\r\n\r\nMost likely this is a problem with your Internet Service "
         "Provider.\r\n\r\nDetails: 554 Transaction failed\r\n(for \"Current One\" <cur@example.org>)"},
        {"refused connection names the account's server and port",
         false,
         3,
         3,
         false,
         false,
         std::make_exception_ptr(ESocketError(10061, " Cannot connect to 127.0.0.1: Connection refused ")),
         {},
         "The network has a problem\r\n\r\nVorn could not connect to the mail server mail.example.org on "
         "port "
         "50025 (account \"Club mail\"). Please check the server name and the port of the account (the "
         "\"...\" "
         "beside \"Server:\"), that the server is running and accepts connections on that port, and that no "
         "firewall blocks Vorn.\r\n\r\nDetails: 10061 Cannot connect to 127.0.0.1: Connection "
         "refused\r\n(for "
         "\"Current One\" <cur@example.org>)"},
        {"socket error once connected",
         false,
         5,
         4,
         false,
         false,
         std::make_exception_ptr(ESocketError(10054, " Connection reset ")),
         {},
         "The network has a problem\r\n\r\nIs your internet connection working? Is your firewall blocking "
         "Vorn?\r\n\r\nDetails: 10054 Connection reset\r\n(for \"Current One\" <cur@example.org>)"},
        {"other network error",
         true,
         5,
         3,
         false,
         false,
         std::make_exception_ptr(ENetError("The server offers no STARTTLS\r\n")),
         {},
         "There was a general problem during sending\r\n\r\nIf this problem remains after retrying and even "
         "after "
         "restarting Vorn, you may want to contact the software vendor.\r\n\r\nDetails: The server offers no "
         "STARTTLS\r\n(for \"Current One\" <cur@example.org>)"},
        {"message that cannot be written",
         false,
         5,
         2,
         false,
         false,
         std::make_exception_ptr(EMimeError("Invalid e-mail address: \"x y\"")),
         {},
         "There was a general problem during sending\r\n\r\nIf this problem remains after retrying and even "
         "after "
         "restarting Vorn, you may want to contact the software vendor.\r\n\r\nDetails: Invalid e-mail "
         "address: "
         "\"x y\"\r\n(for \"Current One\" <cur@example.org>)"},
        {"any other exception keeps its message untrimmed",
         true,
         4,
         0,
         false,
         false,
         std::make_exception_ptr(std::runtime_error(" disk full ")),
         {},
         "Preparing list - General application problem\r\n\r\nRestart Vorn.\r\n\r\nDetails:  disk full "},
        {"a damaged table is named with what happens next",
         true,
         4,
         0,
         false,
         false,
         std::make_exception_ptr(ETableDamaged("mailing_trail", "The table \"mailing_trail\" is damaged.")),
         {},
         "Preparing list - A table is damaged\r\n\r\nThe table \"mailing_trail\" is damaged."},
        {"halted mailing", true, 5, 4, false, true, nullptr, twoReplies,
         "Mail server reports many subsequent errors\r\n\r\nPerhaps your mailing lists has too many bad "
         "addresses. "
         "Otherwise, just try again.\r\n\r\nDetails: 553 5.1.3 bad address\r\n(for bob@example.org)"},
        // Its last batch halted on the last row: every row reached, the session interrupted.
        {"halted on the last row", true, 7, 4, false, true, nullptr, twoReplies,
         "Mail server reports many subsequent errors\r\n\r\nPerhaps your mailing lists has too many bad "
         "addresses. Otherwise, just try again.\r\n\r\nThe mailing stopped with 20 recipients "
         "unavailable.\r\nDetails: 553 5.1.3 bad address\r\n(for bob@example.org)",
         true, 20, TSessionStage::Interrupted},
        {"single e-mail refused: the first reply error, no advice", false, 5, 4, false, false, nullptr,
         refusedThenLost,
         "The mail server refused this email\r\n\r\nMessage from the server: 550 5.1.1 Mailbox refused"},
        {"a mailing's reply error without halt is unexpected", true, 5, 4, false, false, nullptr, twoReplies,
         "Some kind of unexpected problem\r\n\r\nSending"},
        {"ended in state 3",
         true,
         3,
         0,
         false,
         false,
         nullptr,
         {},
         "Some kind of unexpected problem\r\n\r\nChecking session"},
        {"state 7 without done",
         true,
         7,
         5,
         false,
         false,
         nullptr,
         {},
         "Some kind of unexpected problem\r\n\r\nFinished"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TThreadFacts facts;
        facts.Mailing = c.Mailing;
        facts.State = static_cast<TThreadState>(c.State);
        facts.SendStage = static_cast<TSendStage>(c.Stage);
        facts.Terminated = c.Terminated;
        facts.Halted = c.Halted;
        facts.Fatal = c.Fatal;
        facts.Errors = c.Errors;
        facts.Done = c.Done;
        facts.SessionErrors = c.SessionErrors;
        facts.SessionStage = static_cast<int>(c.SessionStage);
        // Set for all rows, including those whose text doesn't mention it. With recorded errors
        // the fatal reply rule prefers the recipient of the last one, bob, and falls back to this
        // value when the collection is empty.
        facts.CurrentRecipient = "\"Current One\" <cur@example.org>";
        // Account, server and port may show up only in the text for a refused connection. As they
        // are filled in for the other rows too, a rule that wrongly used them would fail the exact
        // comparison.
        facts.AccountTitle = "Club mail";
        facts.Server = "mail.example.org";
        facts.Port = 50025;
        TThreadReport report;
        // This call fills FailReport as a side effect, so it must come before the text is composed
        // and shown. Single e-mails and mailings have separate entry points, and the same facts
        // can give different texts: a recorded reply error is a refusal for a single e-mail but an
        // unexpected problem for a mailing without a halt.
        const bool ok = c.Mailing ? report.MailingFinished(facts) : report.SingleSucceeded(facts);
        EXPECT_FALSE(ok);
        EXPECT_EQ(TThreadReport::ComposeText(report.FailReport), c.Text);
        test::TScriptedDialogs dialogs;
        report.ShowFailure(dialogs);
        // Comparing the whole vector also proves that exactly one dialog appeared, that it was a
        // warning, and that its text equals the composed one.
        EXPECT_EQ(dialogs.Messages, std::vector<std::string>{"warning: " + c.Text});
    }
}

TEST(ThreadReportTest, SuccessTextsCountTheSessionsFailedRows) {
    struct TCase {
        bool Mailing;
        // The count picks the wording: 0 says that copies went to all recipients, 1 is spelled out
        // in the singular, and from 2 on the number is printed in digits.
        int32_t SessionErrors;
        std::string Text;
    } cases[] = {
        {false, 0, "Email Sent\r\n\r\nOne email has been sent."},
        {true, 0, "Mailing Finished\r\n\r\nCopies sent to all recipients."},
        {true, 1, "Mailing Finished\r\n\r\nThe mailing finished with one recipient unavailable."},
        {true, 2, "Mailing Finished\r\n\r\nThe mailing finished with 2 recipients unavailable."},
        {true, 317, "Mailing Finished\r\n\r\nThe mailing finished with 317 recipients unavailable."},
    };
    // Reuse across the rows means that title and text must be replaced on each call. The switch
    // from the single e-mail to the mailings would otherwise show the old title.
    TThreadReport report; // one report serves every thread
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TThreadFacts facts;
        facts.Mailing = c.Mailing;
        facts.State = TThreadState::Finished;
        // State Finished alone isn't enough for success. The failure table has a row with state 7
        // and Done unset, which ends as an unexpected problem.
        facts.Done = true;
        facts.SessionErrors = c.SessionErrors;
        EXPECT_TRUE(c.Mailing ? report.MailingFinished(facts) : report.SingleSucceeded(facts));
        test::TScriptedDialogs dialogs;
        report.ShowSuccess(dialogs);
        EXPECT_EQ(dialogs.Messages, std::vector<std::string>{"information: " + c.Text});
    }
}

TEST(ThreadReportTest, StateAndStageTexts) {
    // The stage matters only while the state is 5. There, 0 and 6 lie just outside the known
    // stages 1 to 5 and get a text of their own. States 0 and 8 lie outside the known range 1 to 7
    // and give the unknown text, even with stage 3.
    const std::pair<std::pair<int, int>, const char*> cases[] = {
        {{1, 0}, "Preliminary checks"},
        {{2, 0}, "Checking recipient(s)"},
        {{3, 0}, "Checking session"},
        {{4, 0}, "Preparing list"},
        {{5, 1}, "Checking next email"},
        {{5, 2}, "Merging next email"},
        {{5, 3}, "Connecting to the server"},
        {{5, 4}, "Sending"},
        {{5, 5}, "Sent"},
        {{5, 0}, "Sending, but unknown stage"},
        {{5, 6}, "Sending, but unknown stage"},
        {{6, 0}, "Sleeping"},
        {{7, 0}, "Finished"},
        {{0, 0}, "Unknown stage"},
        {{8, 3}, "Unknown stage"},
    };
    for (const auto& [input, text] : cases)
        EXPECT_EQ(TThreadReport::ThreadStateText(static_cast<TThreadState>(input.first),
                                                 static_cast<TSendStage>(input.second)),
                  text)
            << input.first << "/" << input.second;
}

TEST(ThreadReportTest, LastErrorTextAndComposedParts) {
    std::string text;
    // An empty collection returns false but still writes a fallback sentence, so a caller that
    // ignores the result has something to show.
    EXPECT_FALSE(TThreadReport::FormatLastError(TMailingErrors(), text));
    EXPECT_EQ(text, "(Error indicated but message was lost)");
    // This text doesn't begin with its number, so the formatter puts 10061 in front of it. Compare
    // the 550 below, which is already part of the server's text.
    TMailingErrors errors = OneError(scConnectError, 10061, "Connection refused", "a@example.org");
    EXPECT_TRUE(TThreadReport::FormatLastError(errors, text));
    EXPECT_EQ(text, "Error 1: 10061 Connection refused");
    // The reply code at the start of the server's text is said once.
    errors.Add(scReplyError, 3, 550, "550 5.1.1 Mailbox refused", "b@example.org");
    EXPECT_TRUE(TThreadReport::FormatLastError(errors, text));
    // The number after "Error" is the count of entries, not the position passed to Add. This entry
    // was added with position 3 and is still Error 2.
    EXPECT_EQ(text, "Error 2: 550 5.1.1 Mailbox refused");
    // A number of 0 is printed like any other, because the text doesn't start with it.
    errors.Add(scFormattingError, 4, 0, "Cannot read file \"a.png\"", "c@example.org");
    EXPECT_TRUE(TThreadReport::FormatLastError(errors, text));
    EXPECT_EQ(text, "Error 3: 0 Cannot read file \"a.png\"");

    // Empty parts are dropped together with their separator: a missing middle part leaves one
    // blank line between title and details, not two.
    EXPECT_EQ(TThreadReport::ComposeText({"T", "", "D"}), "T\r\n\r\nD");
    // No separator is left at the start or the end when only the middle part has text.
    EXPECT_EQ(TThreadReport::ComposeText({"", "A", ""}), "A");
    EXPECT_EQ(TThreadReport::ComposeText({}), "");
}

// The delimited address folder lies in the data root of the fixture.
class ThreadReportRootTest : public test::TMailingRootTest {};

TEST_F(ThreadReportRootTest, MissingListsTextByKindOfMailing) {
    // With an empty folder the prefix below would shrink to a lone slash. The path under
    // /elsewhere would then match it, and that row would no longer test a file outside the folder.
    ASSERT_FALSE(DelimitedAddressFolder.empty());
    const std::string delimited = DelimitedAddressFolder + "/";
    struct TCase {
        const char* Name;
        std::vector<std::string> Missing;
        // Kind of the first missing entry. In a list-file mailing, 1 puts the first entry under
        // lists and the rest under files, while 0 puts the entry straight under files. In the
        // other mailings 0 means folders and 2 means lists, for all entries.
        int32_t FirstKind;
        // Turns on the shortening of file paths. A file inside the delimited folder loses that
        // prefix, but a list keeps its full path, as does a file elsewhere. Without this flag even
        // a name that starts with the prefix is printed whole.
        bool ListFile;
        std::string Text;
    } cases[] = {
        {"list file: lists keep their folder, files lose it",
         {delimited + "a.csv", delimited + "b.csv"},
         1,
         true,
         "Lists that could not be found:\r\n" + delimited +
             "a.csv\r\nFiles that could not be found:\r\nb.csv"},
        {"only folders of the address book",
         {"Team", "Old Friends"},
         0,
         false,
         "Folders that could not be found:\r\nTeam\r\nOld Friends"},
        {"only lists", {"Club", "Board"}, 2, false, "Lists that could not be found:\r\nClub\r\nBoard"},
        {"a file elsewhere keeps its path",
         {"/elsewhere/c.csv"},
         0,
         true,
         "Files that could not be found:\r\n/elsewhere/c.csv"},
        {"the folder prefix only in a list-file mailing",
         {delimited + "x"},
         0,
         false,
         "Folders that could not be found:\r\n" + delimited + "x"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TThreadReport::MissingListsText(c.Missing, c.FirstKind, c.ListFile), c.Text);
        // The same input now goes through the report, which must put title and advice in front of
        // the identical list text. State and Done stay at their defaults, as this check depends on
        // the missing entries alone.
        TThreadFacts facts;
        facts.Mailing = true;
        facts.MissingLists = c.Missing;
        facts.MissingFirstKind = c.FirstKind;
        facts.ListFileMailing = c.ListFile;
        TThreadReport report;
        EXPECT_FALSE(report.MailingRan(facts));
        EXPECT_EQ(TThreadReport::ComposeText(report.FailReport),
                  "Missing Recipients\r\n\r\nPlease check your recipient fields.\r\n\r\n" + c.Text);
    }
    TThreadReport report;
    // Default facts hold no missing entries, so the check passes although nothing else says that
    // the mailing finished.
    EXPECT_TRUE(report.MailingRan(TThreadFacts()));
}

// The port a report names is the one the client connects to: the profile's, or the default of
// its TLS setting.
TEST(ThreadReportTest, FactsNameThePortTheClientUses) {
    // Zero and negative ports count as unset and fall back to 465 with SSL or 25 without. A
    // positive port is kept whatever the SSL setting, as with 587 and 2525.
    const struct {
        int Port;
        bool UseSsl;
        int Expected;
    } cases[] = {{0, true, 465}, {0, false, 25}, {-1, true, 465}, {587, true, 587}, {2525, false, 2525}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Port);
        TPlainDispatcher dispatcher;
        // The thread is never started. The facts are taken from its configured profile, so no
        // connection is needed to check the port.
        TSendThread thread(dispatcher);
        TSmtpProfile profile;
        profile.Server = "mail.example.org";
        profile.Port = c.Port;
        profile.UseSsl = c.UseSsl;
        thread.SmtpModule().SetSmtpProfile(profile);
        EXPECT_EQ(TThreadFacts::Of(thread).Port, c.Expected);
    }
}

// ---- Real threads on loopback -------------------------------------------------------------

class ThreadReportServerTest : public test::TMailingRootTest {
protected:
    void StartServer(const std::vector<std::string>& args) {
        // The server is held by pointer so that a test can do without one, or stop it early to get
        // a port where nothing listens.
        server = std::make_unique<test::TLocalSmtpServer>(mailDir.Path(), args);
    }
    void TearDown() override {
        // The server is stopped before the base fixture cleans up. Resetting is harmless when a
        // test started no server or has already stopped it.
        server.reset();
        TMailingRootTest::TearDown();
    }
    void Fill(TMsgThread& thread, int batchMax, int interval) {
        // Port 1 is a placeholder for when no server is running. Such a test must either set
        // another port afterwards or end before it connects.
        FillLoopback(thread, server ? server->Port() : 1, batchMax, interval);
        thread.SmtpModule().OutRec.Subject = "News";
        thread.SmtpModule().OutRec.TextBody = "Hello %%FIRSTNAME%%";
    }
    void Run(TMsgThread& thread) {
        thread.Start();
        // Waiting here means that the thread has ended before a test reads its state, errors or
        // exception, so those reads don't race with the sending.
        thread.WaitFor();
    }

    test::TScratchFolder mailDir;
    std::unique_ptr<test::TLocalSmtpServer> server;
    // As a fixture member it outlives the threads, which are local to the test bodies.
    TPlainDispatcher dispatcher;
};

TEST_F(ThreadReportServerTest, ASingleEmailRefusedByTheServerShowsTheServersText) {
    // The argument is matched against part of the recipient's address; those containing it are
    // answered with a 550.
    StartServer({"--refuse", "nobody"});
    TSendThread thread(dispatcher);
    Fill(thread, 0, 0);
    thread.SmtpModule().OutRec.To = "nobody@example.org";
    Run(thread);
    // A refused recipient is recorded in the errors and doesn't end the thread with an exception.
    // This makes sure that the text below comes from the refusal rule and not from the one for
    // fatal reply errors.
    ASSERT_FALSE(thread.FatalException());
    TThreadReport report;
    EXPECT_FALSE(report.SingleSucceeded(thread));
    EXPECT_EQ(report.FailReport.Advice, "");
    test::TScriptedDialogs dialogs;
    report.ShowFailure(dialogs);
    EXPECT_EQ(dialogs.Messages,
              std::vector<std::string>{"warning: The mail server refused this email\r\n\r\nMessage "
                                       "from the server: 550 5.1.1 Mailbox refused"});
    // The same thread sent to an address the server takes.
    TSendThread second(dispatcher);
    Fill(second, 0, 0);
    second.SmtpModule().OutRec.To = "ann@example.org";
    Run(second);
    // The report still holds the failure of the first thread, so this also shows that an earlier
    // failure doesn't affect a later success.
    EXPECT_TRUE(report.SingleSucceeded(second));
    EXPECT_EQ(report.SuccessTitle, "Email Sent");
}

TEST_F(ThreadReportServerTest, ASingleEmailToAClosedPortIsANetworkProblem) {
    // A port nobody listens on: the server of another test is started and stopped.
    StartServer({});
    // The port must be read before the reset, which destroys the server object.
    const int port = server->Port();
    server.reset();
    TSendThread thread(dispatcher);
    Fill(thread, 0, 0);
    // With the server gone, Fill has set port 1. The profile is copied, given the port just
    // released and set again as a whole.
    TSmtpProfile profile = thread.SmtpModule().SmtpProfile;
    profile.Port = port;
    thread.SmtpModule().SetSmtpProfile(profile);
    thread.SmtpModule().OutRec.To = "ann@example.org";
    Run(thread);
    ASSERT_TRUE(thread.FatalException());
    TThreadReport report;
    EXPECT_FALSE(report.SingleSucceeded(thread));
    EXPECT_EQ(report.FailReport.Title, "The network has a problem");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the advice begins with this sentence. The full stop after the port keeps a longer number
    // from matching.
    EXPECT_EQ(report.FailReport.Advice.rfind("Vorn could not connect to the mail server 127.0.0.1 on port " +
                                                 std::to_string(port) + ".",
                                             0),
              0u)
        << report.FailReport.Advice;
    // Only the error number is checked, and the system's wording after it is left open.
    EXPECT_EQ(report.FailReport.Details.rfind("Details: 10061 ", 0), 0u) << report.FailReport.Details;
    EXPECT_NE(report.FailReport.Details.find("\r\n(for ann@example.org)"), std::string::npos);
}

TEST_F(ThreadReportServerTest, AMailingCountsTheFailedRowsOfEveryBatch) {
    // Refused rows in the first two batches, none in the last one.
    StartServer({"--refuse", "bad"});
    // With at most 2 rows per batch, the five rows split into r0 and bad1, r2 and bad3, then r4
    // alone. The two refusals therefore fall in the first and second batch.
    const std::string list = root.Write(
        "members.csv", "Email,First Name\r\nr0@example.org,A\r\nbad1@example.org,B\r\nr2@example.org,C\r\n"
                       "bad3@example.org,D\r\nr4@example.org,E\r\n");
    TImportMailingThread thread(dispatcher);
    Fill(thread, 2, 0);
    thread.SmtpModule().OutRec.List = list;
    Run(thread);
    ASSERT_FALSE(thread.FatalException());
    ASSERT_EQ(thread.State(), TThreadState::Finished);
    // This is the point of the test: the error collection is empty by now, so the 2 in the report
    // can't come from it and must come from a count that spans the batches.
    EXPECT_EQ(thread.SmtpModule().Errors.Count(), 0); // the last batch's own errors
    TThreadReport report;
    EXPECT_TRUE(report.MailingRan(thread));
    EXPECT_TRUE(report.MailingFinished(thread));
    EXPECT_EQ(TThreadReport::ComposeText({report.SuccessTitle, "", report.SuccessText}),
              "Mailing Finished\r\n\r\nThe mailing finished with 2 recipients unavailable.");
}

TEST_F(ThreadReportServerTest, ACancelledMailingIsReportedAsCancelled) {
    StartServer({});
    const std::string list =
        root.Write("members.csv", "Email\r\nr0@example.org\r\nr1@example.org\r\nr2@example.org\r\n");
    TImportMailingThread thread(dispatcher);
    // Batches of one row with an interval of 600 force a pause while recipients are still waiting,
    // which gives the hook below its moment to cancel.
    Fill(thread, 1, 600);
    thread.SmtpModule().OutRec.List = list;
    thread.OnPause = [&](TMsgThread&) {
        // The hook reacts only to a pause with a real length, so a call with zero doesn't cancel
        // the mailing.
        if (thread.PauseMilliseconds > 0) {
            thread.SmtpModule().Cancel();
            // Cancel acts on the mail module and Terminate on the thread itself. The report reads
            // the thread as terminated, and that rule comes before the others.
            thread.Terminate();
        }
    };
    Run(thread);
    TThreadReport report;
    EXPECT_FALSE(report.MailingFinished(thread));
    EXPECT_EQ(report.FailReport.Title, "Sending cancelled");
    EXPECT_EQ(report.FailReport.Advice, "");
    EXPECT_EQ(report.FailReport.Details.rfind("The mailing was stopped", 0), 0u) << report.FailReport.Details;
}

TEST_F(ThreadReportServerTest, AListFileMailingNamesItsMissingListAndFile) {
    const std::string gone = root.Path() + "/Lists/gone.csv";
    TImportMailingThread thread(dispatcher);
    Fill(thread, 0, 0);
    thread.SmtpModule().OutRec.List = gone;
    // The file lies in a subfolder of the delimited folder. The report cuts only the folder
    // prefix, so "club/missing.csv" remains, while the missing list keeps its full path.
    thread.SmtpModule().OutRec.File = DelimitedAddressFolder + "/club/missing.csv";
    Run(thread);
    // The thread stops at the recipient check, before any connection, which is why this test needs
    // no server.
    EXPECT_EQ(thread.State(), TThreadState::CheckingRecipients);
    TThreadReport report;
    EXPECT_FALSE(report.MailingRan(thread));
    EXPECT_EQ(TThreadReport::ComposeText(report.FailReport),
              "Missing Recipients\r\n\r\nPlease check your recipient fields.\r\n\r\nLists that could not be "
              "found:\r\n" +
                  gone + "\r\nFiles that could not be found:\r\nclub/missing.csv");
}

} // namespace
} // namespace vorn
