// The composer's widget-free send-road pieces: the command line, the outgoing records over the
// frames' interfaces, the start of a send by the draft's folder, what makes a draft worth saving,
// the session locks between two composers, the draft-changed stamp and the test mode's
// connection check.

#include "mailer/SendRoad.h"

#include "common/SorvoFolder.h"
#include "mailer/DraftIO.h"
#include "mailer/NameCheck.h"
#include "mailer/VornCommandLine.h"
#include "mailer/WantsYouStamp.h"
#include "tests/mailer/FakeFrames.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorn {
namespace {

using namespace std::chrono_literals;

// Each test fills fake frames or plain values, calls one send-road function and compares the
// record or decision that comes back; most of them walk a table of cases. The lock and stamp tests
// need a data root, so their fixture points the global DataRoot at a scratch folder and puts the
// old one back afterwards. The lock test also forks, because a lock has to hold against another
// process as well as another object. The name check runs against a resolver that waits for a flag,
// so the expected polls do not depend on how fast a lookup is.
TEST(VornCommandLineTest, KindsAreTrimmedAndTheLastOfEachWins) {
    // An argument without a known prefix is taken as the file name, which is why "Profile:A" lands
    // in file and leaves profile empty. Trimming happens around the argument and again after the
    // prefix: "profile:  T " gives "T".
    struct Case {
        std::vector<std::string> args;
        bool has;
        std::string profile, style, file;
        // A style text is flagged apart from its value, and test is expected where the trimmed
        // title is Test-To-Self, with or without a file beside it.
        bool hasStyle, test;
    } cases[] = {
        {{}, false, "", "", "", false, false},
        {{"/a/one.r2822", " /a/two.r2822 "}, true, "", "", "/a/two.r2822", false, false},
        {{"profile:  T "}, true, "T", "", "", false, false},
        {{" profile:A", "profile:B"}, true, "B", "", "", false, false},
        {{"Profile:A"}, true, "", "", "Profile:A", false, false}, // the prefix is case-sensitive
        {{"external: https://example.org/page "}, true, "", "https://example.org/page", "", true, false},
        {{"profile:Test-To-Self"}, true, "Test-To-Self", "", "", false, true},
        {{"profile: Test-To-Self ", "x.r2822"}, true, "Test-To-Self", "", "x.r2822", false, true},
    };
    for (const Case& c : cases) {
        const TVornCommandLine line = ParseCommandLine(c.args);
        // front() on an empty vector is undefined, so the row without arguments needs a label of
        // its own.
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
        EXPECT_EQ(line.HasArguments, c.has);
        EXPECT_EQ(line.ProfileTitle, c.profile);
        EXPECT_EQ(line.StyleText, c.style);
        EXPECT_EQ(line.HasStyleText, c.hasStyle);
        EXPECT_EQ(line.FileName, c.file);
        EXPECT_EQ(line.TestMode(), c.test);
    }
}

TEST(SendRoadTest, RecordsComeFromTheFramesAsTheThreadsReadThem) {
    test::TFakeHead head;
    test::TFakeText text;
    // The second address has a comma inside its quotes. The lines are joined with ", " as they
    // stand, so the quotes must survive for a later reader to split the field correctly.
    head.Lines["To:"] = {"a@x.org", "\"B, C\" <b@x.org>"};
    head.Lines["Bcc:"] = {"c@x.org"};
    // List lines are joined with a line break instead of a comma, unlike the address lines.
    head.Lines["List:"] = {"news.csv", "sub: club.tsv"};
    head.Lines["Folder:"] = {"Friends"};
    head.Subject = "Hello %%FIRSTNAME%%";
    head.Attachments = {"/tmp/a.pdf", "/tmp/b.png"};
    text.Text = "plain";
    text.Html = "<p>rich</p>";
    struct Case {
        bool text, html;
        std::string textBody, htmlBody;
    } cases[] = {
        {false, true, "", "<p>rich</p>"}, {true, false, "plain", ""}, {true, true, "plain", "<p>rich</p>"}};
    // The fake frames are shared by the rounds and only the content flags change; the two records
    // are new each time, so a body left from an earlier round cannot hide a missing one.
    for (const Case& c : cases) {
        head.Text = c.text;
        head.Html = c.html;
        TEmailOutRec msg;
        TEmailOutHelperRec helper;
        PutAddressLines(head, msg);
        PutSubject(head, msg);
        // Both bodies are always offered here. PutBodies copies the wanted ones into the message
        // and notes the choice and the style name in the helper.
        PutBodies(head, text, "news.css", helper, msg);
        PutListLines(head, msg);
        EXPECT_EQ(msg.To, "a@x.org, \"B, C\" <b@x.org>");
        EXPECT_EQ(msg.Cc, "");
        EXPECT_EQ(msg.Bcc, "c@x.org");
        EXPECT_EQ(msg.List, "news.csv\r\nsub: club.tsv");
        EXPECT_EQ(msg.File, "");
        EXPECT_EQ(msg.Folder, "Friends");
        EXPECT_EQ(msg.Subject, "Hello %%FIRSTNAME%%");
        EXPECT_EQ(msg.TextBody, c.textBody);
        EXPECT_EQ(msg.HtmlBody, c.htmlBody);
        EXPECT_EQ(helper.TextPart, c.text);
        EXPECT_EQ(helper.HtmlPart, c.html);
        EXPECT_EQ(helper.StyleName, "news.css");
        // Stops the test before the index below could run past the end.
        ASSERT_EQ(msg.Attachments.size(), 2u);
        EXPECT_EQ(msg.Attachments[1].FileName, "/tmp/b.png");
    }
}

TEST(SendRoadTest, RecipientsDependOnTheHeaderType) {
    struct Case {
        TMergeKind type;
        const char* field;
        bool has;
    } cases[] = {
        {mkList, "To:", false},    {mkList, "List:", true},     {mkList, "File:", true},
        {mkList, "Folder:", true}, {mkContact, "List:", false}, {mkContact, "To:", true},
        {mkContact, "Cc:", true},  {mkAdhocList, "Bcc:", true}, {mkNone, "To:", true},
    };
    // Each head holds a single filled field, so the answer depends on that field and the type
    // alone: "To:" by itself is no recipient for mkList, and "List:" by itself is none for
    // mkContact.
    for (const Case& c : cases) {
        test::TFakeHead head;
        head.Lines[c.field] = {"x"};
        EXPECT_EQ(HasRecipients(head, c.type), c.has) << c.type << " " << c.field;
    }
    // A field that is present but has no lines counts the same as a field that is absent.
    test::TFakeHead empty;
    empty.Lines["List:"] = {};
    EXPECT_FALSE(HasRecipients(empty, mkList));
}

TEST(SendRoadTest, ThreadAndSessionByKindsAndFolder) {
    EXPECT_EQ(ThreadKindFor(mkList, bkSorvo), TThreadKind::Sorvo);
    EXPECT_EQ(ThreadKindFor(mkList, bkDsv), TThreadKind::Dsv);
    EXPECT_EQ(ThreadKindFor(mkList, bkWab), TThreadKind::Wab);
    EXPECT_EQ(ThreadKindFor(mkList, bkOutlook), TThreadKind::Outlook);
    EXPECT_EQ(ThreadKindFor(mkList, bkNone), TThreadKind::UnknownBook);
    // Outside mkList the kind of book does not matter in these cases: bkDsv and bkNone both lead
    // to Single.
    EXPECT_EQ(ThreadKindFor(mkContact, bkDsv), TThreadKind::Single);
    EXPECT_EQ(ThreadKindFor(mkAdhocList, bkNone), TThreadKind::Single);
    struct Case {
        int kind;
        TDraftMove move;
        int32_t session;
    } cases[] = {{0, TDraftMove::ToSending, 0},
                 {1, TDraftMove::ToSending, 0},
                 {2, TDraftMove::InterruptedToSending, 7},
                 {3, TDraftMove::Stay, 7},
                 {4, TDraftMove::Stay, 0},
                 {9, TDraftMove::Stay, 0}};
    for (const Case& c : cases) {
        // The 7 stands for the session stored with the draft. It comes back for kinds 2 and 3 and
        // is replaced by 0 for the others: kind 2 moves the draft and keeps the session, kind 3
        // keeps the session without a move, kind 1 moves and starts from 0.
        const TSendStart s = SendStartFor(static_cast<TDraftFolderKind>(c.kind), 7);
        EXPECT_EQ(s.Move, c.move) << c.kind;
        EXPECT_EQ(s.SessionId, c.session) << c.kind;
    }
}

TEST(SendRoadTest, HtmlContentIsTextOrAnImage) {
    // A non-breaking space is blank both as an entity and as its UTF-8 bytes C2 A0, while another
    // entity such as &amp; is content. An image counts whatever the case of its tag, but not
    // inside a comment, and a tag that is never closed yields no content.
    struct Case {
        const char* html;
        bool content;
    } cases[] = {
        {"", false},
        {"<p></p>", false},
        {"<p>&nbsp; \xC2\xA0</p><br>", false},
        {"<!-- <img src=x> --><p> </p>", false},
        {"<p>x</p>", true},
        {"<p><IMG src=\"a.png\"></p>", true},
        {"<p>&amp;</p>", true},
        {"<p>caf\xC3\xA9</p>", true},
        {"<p", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HtmlHasContent(c.html), c.content) << c.html;
}

// Content that wants neither body (a content box left blank) takes the body the draft holds;
// content that wants a part keeps it, whatever the bodies hold.
TEST(SendRoadTest, ADraftWantingNeitherBodyIsWrittenInTheOneItHolds) {
    struct Case {
        bool text, html;
        const char* textBody;
        const char* htmlBody;
        bool partText, partHtml;
    } cases[] = {
        // Neither wanted: the HTML when it shows something, else the text, else neither.
        {false, false, "", "<p>News</p>", false, true},
        {false, false, "Words", "<p>News</p>", false, true},
        {false, false, "Words", "<p> </p>", true, false},
        {false, false, " \r\n", "<p></p>", false, false},
        {false, false, "", "<p><img src=\"a.png\"></p>", false, true},
        // A content chosen is kept, whatever the bodies hold.
        {true, false, "Words", "<p>News</p>", true, false},
        {true, false, "", "<p>News</p>", true, false},
        {true, false, " ", "", true, false},
        {false, true, "Words", "<p></p>", false, true},
        {false, true, "", "<p>News</p>", false, true},
        {true, true, "", "<p>News</p>", true, true},
        {true, true, "Words", "", true, true},
        {true, true, "", "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.textBody) + " | " + c.htmlBody);
        const TContentParts wanted{.Text = c.text, .Html = c.html};
        // The decision is checked first by itself and then through PutBodies on the same values,
        // so the two cannot drift apart.
        const TContentParts parts = PartsOfDraft(wanted, c.textBody, c.htmlBody);
        EXPECT_EQ(parts.Text, c.partText);
        EXPECT_EQ(parts.Html, c.partHtml);

        test::TFakeHead head;
        test::TFakeText text;
        head.Text = c.text;
        head.Html = c.html;
        text.Text = c.textBody;
        text.Html = c.htmlBody;
        TEmailOutRec msg;
        TEmailOutHelperRec helper;
        PutBodies(head, text, "news.css", helper, msg);
        EXPECT_EQ(helper.TextPart, c.partText);
        EXPECT_EQ(helper.HtmlPart, c.partHtml);
        // The body that was not chosen must stay out of the record even when the draft holds it.
        // With neither wanted, "Words" and "<p>News</p>" give HtmlPart true, the HTML body filled
        // and TextBody empty.
        EXPECT_EQ(msg.TextBody, c.partText ? c.textBody : "");
        EXPECT_EQ(msg.HtmlBody, c.partHtml ? c.htmlBody : "");
    }
}

// Send stops when every body the content wants is empty while the draft holds text elsewhere.
TEST(SendRoadTest, EveryWantedBodyEmptyWhileTheDraftHoldsTextStopsTheSend) {
    // Two conditions must meet for a stop: the wanted bodies are all blank, and a body that was
    // not wanted has content. Plain text wanted with " \r\n" stops when the HTML holds an image,
    // but not when the HTML is empty too.
    struct Case {
        bool text, html;
        const char* textBody;
        const char* htmlBody;
        bool stops;
    } cases[] = {
        {true, false, "", "<p>News</p>", true},
        {true, false, " \r\n", "<p><img src=\"a.png\"></p>", true},
        {false, true, "Words", "<p>&nbsp;</p>", true},
        {true, false, "Words", "<p>News</p>", false},
        {false, true, "", "<p>News</p>", false},
        {true, true, "", "<p>News</p>", false}, // one wanted body holds text
        {true, true, "Words", "", false},
        {true, false, "", "", false}, // nothing held anywhere: not this check's matter
        {false, true, " ", "<p></p>", false},
        {false, false, "", "<p>News</p>", false}, // neither wanted: the held body goes
        {false, false, "Words", "", false},
        {false, false, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.textBody) + " | " + c.htmlBody);
        EXPECT_EQ(WantedBodiesEmpty({.Text = c.text, .Html = c.html}, c.textBody, c.htmlBody), c.stops);
    }
    // The whole message is compared once; for the other two content types it is enough that the
    // message names the type chosen.
    EXPECT_EQ(EmptyBodyText({.Text = true, .Html = false}),
              "The body of this email is empty in the chosen content type \"Plain Text only\", though the "
              "draft holds text, so nothing was sent.\r\nChoose the content type that holds your text, or "
              "write the body for it.");
    EXPECT_NE(EmptyBodyText({.Text = false, .Html = true}).find("\"HTML only\""), std::string::npos);
    EXPECT_NE(EmptyBodyText({.Text = true, .Html = true}).find("\"HTML plus Plain Text\""),
              std::string::npos);
}

TEST(SendRoadTest, AnyPartOfADraftMakesItWorthSaving) {
    struct Case {
        const char* what;
        // The fakes are passed in by reference because every case gets new ones, made in the loop
        // below.
        std::function<void(test::TFakeHead&, test::TFakeText&)> fill;
        bool save;
    } cases[] = {
        {"nothing", [](test::TFakeHead&, test::TFakeText&) {}, false},
        {"blank subject and bodies",
         [](test::TFakeHead& h, test::TFakeText& t) {
             // All three values are non-empty strings, so a plain empty() test would wrongly ask
             // for a save here.
             h.Subject = "  ";
             t.Text = "\r\n ";
             t.Html = "<p> </p>";
         },
         false},
        {"subject", [](test::TFakeHead& h, test::TFakeText&) { h.Subject = "News"; }, true},
        {"recipient", [](test::TFakeHead& h, test::TFakeText&) { h.Lines["Bcc:"] = {"a@x.org"}; }, true},
        {"list", [](test::TFakeHead& h, test::TFakeText&) { h.Lines["File:"] = {"/a/b.csv"}; }, true},
        {"attachment", [](test::TFakeHead& h, test::TFakeText&) { h.Attachments = {"/a/b.pdf"}; }, true},
        {"text body", [](test::TFakeHead&, test::TFakeText& t) { t.Text = "hi"; }, true},
        {"image-only body",
         [](test::TFakeHead&, test::TFakeText& t) { t.Html = "<p><img src=\"/a/b.png\"></p>"; }, true},
    };
    for (const Case& c : cases) {
        test::TFakeHead head;
        test::TFakeText text;
        // Declared after the two fakes it is bound to, so it is destroyed before them.
        TDraftIO draft;
        draft.BindFrames(head, text);
        // The filling comes after the binding, so the answer has to reflect the frames as they are
        // when asked, not as they were when bound.
        c.fill(head, text);
        EXPECT_EQ(DraftNeedsSave(draft, head, text), c.save) << c.what;
    }
}

// Gives each test a data root of its own. DataRoot and the paths derived from it are globals, so
// tests on this fixture must not run side by side in one process.
class SendRoadRootTest : public ::testing::Test {
protected:
    // The root is used as a prefix in string joins such as DataRoot + "sub/", hence the slash.
    // DerivePaths has to follow the assignment, or SendingFolder would still point into the old
    // root.
    void SetUp() override {
        saved = DataRoot;
        DataRoot = root.Path() + "/";
        DerivePaths();
    }
    // Derives the paths a second time, since restoring DataRoot alone would leave them pointing
    // into the scratch folder for the tests that follow.
    void TearDown() override {
        DataRoot = saved;
        DerivePaths();
    }
    test::TScratchFolder root;
    std::string saved;
};

TEST_F(SendRoadRootTest, OneSendPerSessionAndPerSendingDraft) {
    // Two lock objects stand for two composers.
    TSendLock first, second;
    ASSERT_TRUE(first.LockSession(12));
    // A lock that belonged to the process alone would be granted here, so the refusal must hold
    // between objects as well.
    EXPECT_FALSE(second.LockSession(12)); // another window of the same process
    EXPECT_TRUE(second.LockSession(13));
    const std::string draft = SendingFolder + "/20261214-00003.r2822";
    ASSERT_TRUE(first.LockDraft(draft));
    EXPECT_FALSE(second.LockDraft(draft));
    // Another process meets the lock too.
    const pid_t child = ::fork();
    // An assertion failing in the child would not reach the parent's result, so the answer travels
    // as the exit status: 0 when the lock was refused, 1 when it was granted. _exit skips
    // destructors and exit handlers, so the child does not run the cleanup of the copies of first
    // and second it inherited.
    if (child == 0) {
        TSendLock other;
        ::_exit(other.LockSession(12) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // WIFEXITED is asked first because a child ended by a signal has no meaningful exit status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // One call gives up the session and the draft together, which the two locks taken by second
    // below confirm.
    first.Release();
    EXPECT_FALSE(first.Held());
    EXPECT_TRUE(second.LockSession(12));
    EXPECT_TRUE(second.LockDraft(draft));
    second.Release();
    // The lock file itself goes with the release; a file left behind would be litter in the data
    // root.
    EXPECT_FALSE(std::filesystem::exists(TSendLock::SessionLockPath(12)));
}

TEST_F(SendRoadRootTest, StampIsReplacedWholeAtEachBroadcast) {
    // The folder does not exist yet, so the first broadcast has to create it.
    TWantsYouStamp stamp(DataRoot + "sub/");
    std::string error;
    ASSERT_TRUE(stamp.Broadcast(error)) << error;
    ASSERT_TRUE(stamp.Broadcast(error)) << error;
    EXPECT_EQ(stamp.Path(), root.File("sub/VornWantsYou"));
    // The stamp holds the process id and the number of broadcasts. Comparing the whole file shows
    // that the second broadcast replaced the first line and did not append to it.
    EXPECT_EQ(test::ReadFileBytes(stamp.Path()), std::to_string(::getpid()) + " 2\n");
    struct stat st {};
    ASSERT_EQ(::stat(stamp.Path().c_str(), &st), 0);
    // Only the owner may read or write the stamp, whatever the umask of the test run.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing left beside it; a folder in the way is an error, not a crash.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.File("sub")), {}), 1);
    // A folder carrying the stamp's own name cannot be replaced by a file, which forces the
    // failure path.
    std::filesystem::create_directories(root.File("blocked/VornWantsYou"));
    TWantsYouStamp blocked(root.File("blocked"));
    EXPECT_FALSE(blocked.Broadcast(error));
    EXPECT_FALSE(error.empty());
}

// A lookup that takes as long as the test says.
class TSlowResolver : public INameResolver {
public:
    // Runs beside the polling test and holds the lookup until Release is set. One host name is
    // answered with an address and error 0; any other fails with 11001, which the test expects to
    // find again as a status text.
    TNameLookupResult LookupHost(const std::string& host) override {
        while (!Release.load())
            std::this_thread::sleep_for(5ms);
        Asked = host;
        if (host == "mail.example.org") return {true, "192.0.2.7", 0};
        return {false, "", 11001};
    }
    // Written by the test and read by the waiting lookup, so it must be atomic.
    std::atomic<bool> Release{false};
    std::string Asked;
};

TEST(NameCheckTest, HintOnceFromTheFifthPassThenTheOutcome) {
    for (const bool found : {true, false}) {
        // Declared before the check that uses it, so it is still alive while the check is being
        // destroyed.
        TSlowResolver resolver;
        TNameCheck check(&resolver);
        check.Start(found ? "mail.example.org" : "nowhere.invalid");
        std::vector<TNameCheck::TPoll> polls;
        // The lookup cannot finish during these seven polls because Release is still false, so
        // their results depend on the count alone: four times Running, the hint at the fifth, then
        // Running again.
        for (int i = 0; i < 7; ++i)
            polls.push_back(check.Poll());
        resolver.Release = true;
        // The outcome is picked up by polling, so the loop goes on until a poll reports Done.
        while (check.Poll() != TNameCheck::TPoll::Done)
            std::this_thread::sleep_for(5ms);
        using P = TNameCheck::TPoll;
        EXPECT_EQ(polls, (std::vector<P>{P::Running, P::Running, P::Running, P::Running, P::ShowHint,
                                         P::Running, P::Running}));
        // The hint stays recorded after the lookup has ended.
        EXPECT_TRUE(check.HintShown());
        EXPECT_FALSE(check.Running());
        EXPECT_EQ(check.Confirmed(), found);
        EXPECT_EQ(check.StatusText(),
                  found ? std::string(ConnectionConfirmedText) : TDnsThread::ErrorTextFor(11001));
        // Done is a lasting state: another poll repeats it and does not start a new lookup.
        EXPECT_EQ(check.Poll(), TNameCheck::TPoll::Done);
    }
}

} // namespace
} // namespace vorn
