// The bounce analysis over real Postfix and Exim reports (cross-checked with Python's email
// package), the delivery-status reader, the returned original, body kinds and the summary page.

#include "screening/MsgMod.h"
#include "screening/DeliStat.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace vorn {
namespace {

// Checks TMsgModule and TDeliveryReport on whole report files, on built messages and on single
// field texts. In the fixture test a file goes through LoadMessage, and the facts from Bounce()
// are compared first with the table's row and then with what a Python script printed for the same
// file, so a mistake in the table shows as well. Most of the remaining module tests build their
// mails as strings, partly through the Bounce helper, and hand them to LoadFromString, so they
// need no fixtures.
const std::string kFixtures = std::string(VORN_SOURCE_DIR) + "/tests/fixtures/dsn/";

// sessions.txt: "<server>-<mailing> <date> <session id>" of the captured mailings.
std::map<std::string, std::pair<std::string, int>> Sessions() {
    // A missing sessions.txt gives an empty map rather than an error, and reading ends at the
    // first row that does not parse; the caller's size check is what notices either.
    std::map<std::string, std::pair<std::string, int>> out;
    std::ifstream in(kFixtures + "sessions.txt");
    std::string key, date;
    int id = 0;
    while (in >> key >> date >> id)
        out[key] = {date, id};
    return out;
}

// A row also decides where the expected mailing id comes from: a key of the session list, or the
// fixed id of the hand-written original when the case is a bounce without a key.
TEST(MsgModFixtures, BouncesAndNonBouncesAgreeWithTheOracle) {
    struct Case {
        const char* file;
        bool bounce;
        const char* address;
        const char* status;
        const char* mailing; // key of sessions.txt, or "" for none
        // inReport tells whether the address stood in the status report itself;
        // hand-failed-nofinal has 0 there and still names an address. attached and possible differ
        // as well: hand-failed-emptyfinal returns an original, but not one accepted as a possible
        // original of the list.
        bool inReport, attached, possible;
        int bodyKind;
    } cases[] = {
        {"postfix-failed-unknown-whole.eml", true, "unknown.bob@remote.test", "5.1.1", "postfix-short", 1, 1,
         1, 1},
        {"postfix-failed-full-whole.eml", true, "full.cy@remote.test", "5.2.2", "postfix-short", 1, 1, 1, 1},
        {"postfix-delayed-slow-headers.eml", true, "slow.dee@remote.test", "4.2.0", "postfix-short", 1, 1, 1,
         1},
        {"postfix-failed-unknown-headers.eml", true, "unknown.bob@remote.test", "5.1.1", "postfix-large", 1,
         1, 1, 1},
        {"postfix-failed-full-headers.eml", true, "full.cy@remote.test", "5.2.2", "postfix-large", 1, 1, 1,
         1},
        // Exim's "Status: 5.0.0" / "4.0.0" takes the detail of the remote reply.
        {"exim-failed-unknown-whole.eml", true, "unknown.bob@remote.test", "5.1.1", "exim-short", 1, 1, 1, 1},
        {"exim-failed-full-whole.eml", true, "full.cy@remote.test", "5.2.2", "exim-short", 1, 1, 1, 1},
        {"exim-delayed-slow-headers.eml", true, "slow.dee@remote.test", "4.2.0", "exim-short", 1, 1, 1, 1},
        {"exim-failed-unknown-headers.eml", true, "unknown.bob@remote.test", "5.1.1", "exim-large", 1, 1, 1,
         1},
        {"exim-failed-full-headers.eml", true, "full.cy@remote.test", "5.2.2", "exim-large", 1, 1, 1, 1},
        // No Final-Recipient: the address comes from the original's To, without its name.
        {"hand-failed-nofinal-whole.eml", true, "Eve@Remote.test", "5.1.1", "", 0, 1, 1, 1},
        // Reports that are no bounce: a success notification, and a failure naming no address.
        {"postfix-delivered-ann-headers.eml", false, "", "", "postfix-short", 0, 1, 1, 1},
        {"hand-failed-emptyfinal-whole.eml", false, "", "", "", 0, 1, 0, 1},
        // Two failed recipients of one message; the first is the summary's.
        {"postfix-failed-2-unknown-whole.eml", true, "unknown.eve@remote.test", "5.1.1", "postfix-short", 1,
         1, 1, 1},
        {"exim-failed-2-unknown-whole.eml", true, "unknown.eve@remote.test", "5.1.1", "exim-short", 1, 1, 1,
         1},
        {"exim-failed-nobody-whole.eml", true, "nobody@local.test", "5.0.0", "exim-short", 1, 1, 1, 1},
        {"postfix-failed-slow-whole.eml", true, "slow.dee@remote.test", "4.2.0", "postfix-short", 1, 1, 1, 1},
        {"nonbounce-autoreply.eml", false, "", "", "", 0, 0, 0, 1},
        {"nonbounce-text-failure.eml", false, "", "", "", 0, 0, 0, 1},
        {"nonbounce-plain.eml", false, "", "", "", 0, 0, 0, 3},
        {"exim-autoreply-away.eml", false, "", "", "", 0, 0, 0, 1},
        {"postfix-reply-ann.eml", false, "", "", "", 0, 0, 0, 1},
    };
    const auto sessions = Sessions();
    // Four keys: Postfix and Exim, each with a short and a large mailing. A missing or cut file
    // stops the test here instead of failing case by case.
    ASSERT_EQ(sessions.size(), 4u);
    std::vector<std::string> files;
    for (const Case& c : cases)
        files.push_back(kFixtures + c.file);
    // One run handles the whole list, so the script's lines must come in the order of the files:
    // the loop below reads one line per case, and the check of o[0] shows that both are still in
    // step.
    const test::TOracleResult oracle = test::RunOracle("dsn_fields.py", files);
    ASSERT_EQ(oracle.ExitCode, 0) << oracle.Output;
    std::istringstream oracleLines(oracle.Output);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TMsgModule module;
        module.LoadMessage(kFixtures + c.file);
        const TBounceFacts& f = module.Bounce();
        std::string date;
        int number = 0;
        // Without a key and without a bounce, date and number stay "" and 0, so a mailing id found
        // in such a file fails the case.
        if (*c.mailing) {
            ASSERT_TRUE(sessions.count(c.mailing));
            // Copies the pair into the locals, so changing number below leaves the session map
            // intact for later cases. For postfix-failed-2-unknown-whole.eml the date stays that
            // of postfix-short while the number becomes 3.
            std::tie(date, number) = sessions.at(c.mailing);
            // The extra mail of the capture run: ids 3 (the pair), 4 (success), 5 (unknown local).
            const std::string name = c.file;
            if (name.find("-2-") != std::string::npos) number = 3;
            if (name.find("delivered") != std::string::npos) number = 4;
            if (name.find("nobody") != std::string::npos) number = 5;
        } else if (c.bounce) {
            date = "20261214", number = 7; // the hand-written original
        }
        EXPECT_EQ(f.IsBounce(), c.bounce);
        EXPECT_EQ(f.BouncedAddress(), c.address);
        EXPECT_EQ(f.StatusCode(), c.status);
        EXPECT_EQ(f.MailingIdDate, date);
        EXPECT_EQ(f.MailingIdNumber, number);
        EXPECT_EQ(f.BouncedAddressInReport(), c.inReport);
        EXPECT_EQ(f.MsgAttached, c.attached);
        EXPECT_EQ(f.PossibleOriginalAttached, c.possible);
        EXPECT_EQ(module.BodyKind(), c.bodyKind);

        std::string line;
        ASSERT_TRUE(std::getline(oracleLines, line));
        std::vector<std::string> o;
        std::istringstream fields(line);
        for (std::string v; std::getline(fields, v, '\t');)
            o.push_back(v);
        // getline yields nothing after a closing tab, so a line whose recipient list is empty
        // gives eight strings. The resize adds the ninth as "" and keeps o[8] a valid index on a
        // short line.
        o.resize(9);
        EXPECT_EQ(o[0], c.file);
        EXPECT_EQ(o[1], f.IsBounce() ? "1" : "0");
        EXPECT_EQ(o[2], f.BouncedAddress());
        EXPECT_EQ(o[3], f.StatusCode());
        EXPECT_EQ(o[4], f.MailingIdDate);
        EXPECT_EQ(o[5], std::to_string(f.MailingIdNumber));
        EXPECT_EQ(o[6], f.MsgAttached ? "1" : "0");
        EXPECT_EQ(o[7], f.PossibleOriginalAttached ? "1" : "0");
        std::string all;
        // Joins the recipients as "address code" with commas, in the order the module holds them.
        // A lost or swapped second recipient shows here, although BouncedAddress() gives just the
        // first.
        for (const TBouncedRecipient& r : f.Recipients)
            all += (all.empty() ? "" : ",") + r.Address + " " + r.StatusCode;
        EXPECT_EQ(o[8], all);
    }
}

// One report object takes all the texts in turn, so LoadText has to drop the fields of the text
// before; otherwise the last case of finals, a lone Status, would still find an address.
TEST(DeliveryReport, FieldsGroupsAndAddresses) {
    TDeliveryReport r;
    // Three groups come out of this text: two blank lines in a row make no empty group, and the
    // line holding a single space ends the second group instead of continuing its Diagnostic-Code.
    // CRLF and bare LF line ends are mixed on purpose of the same parse.
    r.LoadText("Reporting-MTA: dns; mta.test\r\nX-Note: per message\r\n\r\n\r\n"
               "final-recipient:rfc822;<a@b.test>\r\nSTATUS: 5.1.1\r\nDiagnostic-Code: smtp; 550 first\r\n"
               "\tline folded\r\n \r\n"
               "Final-Recipient: rfc822; second@b.test\nStatus: 4.4.1\n");
    EXPECT_EQ(r.GroupCount(), 3);
    // Names match in any letter case, and without a group number the search covers the groups in
    // turn: X-Note stands in the first, Diagnostic-Code in the second.
    EXPECT_EQ(r.Value("x-note"), "per message");
    EXPECT_EQ(r.Value("Diagnostic-Code"), "smtp; 550 first line folded");
    // Groups count from 0 with the per-message fields as group 0, so 2 is the second recipient.
    EXPECT_EQ(r.Value(2, "Status"), "4.4.1");
    std::string a, s;
    EXPECT_TRUE(r.FinalRecipient(a));
    EXPECT_EQ(a, "a@b.test"); // the first wins
    EXPECT_TRUE(r.Status(s));
    EXPECT_EQ(s, "5.1.1");

    struct {
        const char* text;
        bool ok;
        const char* address;
    } finals[] = {
        {"Final-Recipient: rfc822; <x@y.z>", true, "x@y.z"},
        {"Final-Recipient: x@y.z", true, "x@y.z"}, // untyped
        {"Final-Recipient: <x@y.z>", true, "x@y.z"},
        {"Final-Recipient: x400; /S=x/O=y/C=GB/", false, ""},
        {"Final-Recipient: unknown; x@y.z", false, ""},
        {"Final-Recipient: rfc822; not an address", false, ""},
        {"Final-Recipient: rfc822; a@", false, ""},
        {"Status: 5.1.1", false, ""},
    };
    for (const auto& c : finals) {
        r.LoadText(c.text);
        EXPECT_EQ(r.FinalRecipient(a), c.ok) << c.text;
        // After a refused text this also requires FinalRecipient to empty its output, since a may
        // still hold the address of an earlier case.
        EXPECT_EQ(a, c.address) << c.text;
    }

    // A Status ending in .0.0 gives way to the code in an smtp diagnostic, provided the class
    // agrees: 5.0.0 with "550 5.1.1" becomes 5.1.1, but with "550 4.2.0" it stays 5.0.0. A
    // specific Status such as 5.7.1 is kept. Without a Status the diagnostic serves alone, and its
    // code must then fit the reply's class, so "450 5.1.1" gives nothing.
    struct {
        const char* text;
        const char* code;
    } detailed[] = {
        {"Status: 5.0.0\nDiagnostic-Code: smtp; 550 5.1.1 no such user", "5.1.1"},
        {"Status: 5.0.0\nDiagnostic-Code: smtp; 550 4.2.0 other class", "5.0.0"},
        {"Status: 5.0.0\nDiagnostic-Code: X-Local; 5.1.1 not a reply", "5.0.0"},
        {"Status: 5.0.0\nDiagnostic-Code: smtp; 550 version 15.1.12 is no code", "5.0.0"},
        {"Status: 5.7.1\nDiagnostic-Code: smtp; 550 5.1.1 kept", "5.7.1"},
        {"Status: 4.0.0\nDiagnostic-Code: smtp; 450 4.2.0.", "4.2.0"},
        {"Status: 5.1.1 (bad destination mailbox address)", "5.1.1"},
        {"Status: (comment 4.4.1) 5.2.2", "5.2.2"},
        {"Diagnostic-Code: smtp; 550 5.1.1 User unknown", "5.1.1"},
        {"Diagnostic-Code: SMTP;550-5.7.1 refused", "5.7.1"},
        {"Diagnostic-Code: smtp; 450 5.1.1 other class", ""},
        {"Diagnostic-Code: X-Local; 5.1.1 not a reply", ""},
        {"Action: failed", ""},
    };
    for (const auto& c : detailed) {
        r.LoadText(c.text);
        // The result is judged by s alone: where no code is found s must come back empty, even
        // though it held the previous case's code.
        r.DetailedStatus(s);
        EXPECT_EQ(s, c.code) << c.text;
    }

    // The Action's first word, comments and letter case off.
    for (auto [value, word] : {std::pair{"failed (Bad destination mailbox address)", "failed"},
                               {" FAILED", "failed"},
                               {"(note) Delivered; to mailbox", "delivered"},
                               {"delayed(retrying)", "delayed"},
                               {"(only a comment (nested))", ""}})
        EXPECT_EQ(ActionWord(value), word) << value;
}

// Builds a multipart/report of three parts: a readable text, the status fields and the returned
// original. The arguments are pasted in unescaped, so originalType may carry parameters such as a
// name, and original must bring its own headers and blank line. The to address matters, because
// the original's sender is matched against it.
std::string Bounce(const std::string& to, const std::string& statusPart, const std::string& originalType,
                   const std::string& original) {
    return "From: MAILER-DAEMON@m.test\r\nTo: " + to +
           "\r\nSubject: b\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type=delivery-status; boundary=\"B\"\r\n\r\n"
           "--B\r\nContent-Type: text/plain\r\n\r\nfailed\r\n"
           "--B\r\nContent-Type: message/delivery-status\r\n\r\n" +
           statusPart + "\r\n--B\r\nContent-Type: " + originalType + "\r\n\r\n" + original + "\r\n--B--\r\n";
}

TEST(BounceLogic, ReturnedOriginal) {
    // Has no Final-Recipient, which forces the address to come from the returned original.
    const std::string statusOnly = "Reporting-MTA: dns; m.test\r\n\r\nStatus: 5.1.1\r\n";
    struct {
        const char* name;
        std::string to;
        std::string type;
        std::string original;
        // Decides most of the expectations below: the original counts when its From, Sender or
        // Return-Path equals the report's To, letter case aside.
        bool possible;
        const char* address;
        const char* date;
        int number;
    } cases[] = {
        {"sender with capitals, report to small letters", "news@list.test", "message/rfc822",
         "From: News <NEWS@List.Test>\r\nTo: \"Full Name\" <full@x.test>\r\nX-Mailing-Id: "
         "20261214-417\r\n\r\nbody",
         true, "full@x.test", "20261214", 417},
        {"report to capitals, sender small", "NEWS@LIST.TEST", "message/rfc822",
         "From: news@list.test\r\nTo: a@x.test\r\nX-Mailing-Id: 20261214-5\r\n\r\nb", true, "a@x.test",
         "20261214", 5},
        {"only the return path matches", "bounces@list.test", "text/rfc822-headers",
         "Return-Path: <Bounces@list.test>\r\nFrom: news@list.test\r\nTo: b@x.test\r\nX-Mailing-Id: "
         "20261214-9\r\n",
         true, "b@x.test", "20261214", 9},
        {"only Sender matches", "bounces@list.test", "message/rfc822",
         "From: news@list.test\r\nSender: bounces@list.test\r\nTo: c@x.test\r\n\r\n", true, "c@x.test", "",
         0},
        {"someone else's message", "news@list.test", "message/rfc822",
         "From: other@list.test\r\nTo: d@x.test\r\nX-Mailing-Id: 20261214-1\r\n\r\n", false, "", "", 0},
        {"an id without a number", "news@list.test", "message/rfc822",
         "From: news@list.test\r\nTo: e@x.test\r\nX-Mailing-Id: 20261214-abc\r\n\r\n", true, "e@x.test",
         "20261214", 0},
        {"an id without a dash", "news@list.test", "message/rfc822",
         "From: news@list.test\r\nTo: e@x.test\r\nX-Mailing-Id: 20261214\r\n\r\n", true, "e@x.test", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMsgModule m;
        m.LoadFromString(Bounce(c.to, statusOnly, c.type, c.original));
        const TBounceFacts& f = m.Bounce();
        // Without Final-Recipient only an original the list sent names the address; a report
        // naming none is no bounce.
        EXPECT_EQ(f.IsBounce(), c.possible);
        // A report that is no bounce gives an empty code, although its status part still says
        // 5.1.1.
        EXPECT_EQ(f.StatusCode(), c.possible ? "5.1.1" : "");
        EXPECT_FALSE(f.BouncedAddressInReport());
        // Holds for someone else's message too: being attached says nothing about who sent it.
        EXPECT_TRUE(f.MsgAttached);
        EXPECT_EQ(f.PossibleOriginalAttached, c.possible);
        EXPECT_EQ(f.BouncedAddress(), c.address);
        EXPECT_EQ(f.MailingIdDate, c.date);
        // The two halves of the id fail separately: 20261214-abc keeps the date and gives number
        // 0, while 20261214 without a dash gives neither.
        EXPECT_EQ(f.MailingIdNumber, c.number);
    }
}

TEST(MsgModule, BodyKindsSummaryAndEscaping) {
    // In multipart/mixed the first part decides, so an image there gives kBodyNone although a text
    // follows. In multipart/alternative plain and HTML count together, in either order.
    struct {
        const char* name;
        std::string mail;
        int kind;
    } kinds[] = {
        {"plain single part", "Subject: s\r\n\r\nhello", kBodyPlain},
        {"html single part", "Content-Type: text/html\r\n\r\n<p>x</p>", kBodyHtml},
        {"image only", "Content-Type: image/png\r\n\r\nxx", kBodyNone},
        {"alternative",
         "Content-Type: multipart/alternative; boundary=A\r\n\r\n--A\r\nContent-Type: text/plain\r\n\r\n"
         "p\r\n--A\r\nContent-Type: text/html\r\n\r\nh\r\n--A--\r\n",
         kBodyPlainAndHtml},
        {"html then plain",
         "Content-Type: multipart/alternative; boundary=A\r\n\r\n--A\r\nContent-Type: text/html\r\n\r\n"
         "h\r\n--A\r\nContent-Type: text/plain\r\n\r\np\r\n--A--\r\n",
         kBodyPlainAndHtml},
        {"attachment first",
         "Content-Type: multipart/mixed; boundary=A\r\n\r\n--A\r\nContent-Type: image/png\r\n\r\n"
         "x\r\n--A\r\nContent-Type: text/plain\r\n\r\np\r\n--A--\r\n",
         kBodyNone},
    };
    for (const auto& c : kinds) {
        TMsgModule m;
        m.LoadFromString(c.mail);
        EXPECT_EQ(m.BodyKind(), c.kind) << c.name;
        EXPECT_FALSE(m.Bounce().IsBounce()) << c.name;
    }

    TMsgModule plain;
    // The message has no Content-Type, so the summary falls back to text/plain; the body text
    // itself does not appear in it.
    plain.LoadFromString("Subject: s\r\n\r\nhello");
    EXPECT_EQ(plain.SummaryBody(), "<p>Content-Type: text/plain</p>\r\n");

    // Text from the message reaches the page only escaped.
    TMsgModule hostile;
    // Markup enters by two ways: through the status part, as an address and as a line that is no
    // field, and through the attachment's name.
    hostile.LoadFromString(
        Bounce("x@y.test",
               "Final-Recipient: rfc822; <script>@evil.test\r\nStatus: 5.1.1\r\n<img src=x onerror=1>",
               "image/png; name=\"<b>.png\"", "x") +
        "");
    std::string page = hostile.SummaryPage();
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<b>.png"), std::string::npos);
    // The searches above would also succeed on an empty page; this one shows that the text is
    // there in its escaped form.
    EXPECT_NE(page.find("Final-Recipient: rfc822; &lt;script&gt;@evil.test"), std::string::npos);
    // This tag is the page's own markup, so escaping must be applied to the values from the
    // message and not to the finished page.
    EXPECT_NE(page.find("<b>Final Recipient: "), std::string::npos);
    // The brackets hold name/content id. The id is empty here, hence the bare slash before the
    // closing bracket; the nested message below gives r.pdf/c1, with the angle brackets of the
    // Content-ID taken off.
    EXPECT_NE(page.find("Attachment (&lt;b&gt;.png/): image/png / -1"), std::string::npos);
    TMsgModule nested;
    // The inner boundary is itself "<A>", which has to separate the parts as written and still
    // appear escaped in the summary.
    nested.LoadFromString(
        "Content-Type: multipart/mixed; boundary=M\r\n\r\n--M\r\n"
        "Content-Type: multipart/alternative; boundary=\"<A>\"\r\n\r\n--<A>\r\n"
        "Content-Type: text/plain\r\n\r\np\r\n--<A>--\r\n--M\r\n"
        "Content-Type: application/pdf; name=r.pdf\r\nContent-ID: <c1>\r\n\r\nx\r\n--M--\r\n");
    // Parts are listed in document order, a container before its children, without indentation.
    EXPECT_EQ(nested.SummaryBody(), "<p>Content-Type: multipart/mixed</p>\r\n"
                                    "<p>Text: multipart/alternative / -1<br>&lt;A&gt;</p>\r\n"
                                    "<p>Text: text/plain / 0</p>\r\n"
                                    "<p>Attachment (r.pdf/c1): application/pdf / -1</p>\r\n");
    TMsgModule subject;
    subject.LoadFromString("Subject: <i>hi</i> & bye\r\n\r\nx");
    // The ampersand has to be escaped before or together with the angle brackets; done afterwards
    // it would turn &lt; into &amp;lt;.
    EXPECT_NE(subject.SummaryPage().find("<p>Subject: &lt;i&gt;hi&lt;/i&gt; &amp; bye</p>"),
              std::string::npos);
}

TEST(MsgModule, TextToParagraphs) {
    // CRLF, a lone CR and a lone LF each end one line, and blanks around a line are trimmed. With
    // false, the two empty lines before d merely close the paragraph.
    EXPECT_EQ(TextToParagraphs("a\r\n b \rc\n\n\nd", false), "<p>a<br>\r\nb<br>\r\nc</p>\r\n<p>d</p>\r\n");
    // With true, the first empty line closes the paragraph and the second becomes a <br> of its
    // own.
    EXPECT_EQ(TextToParagraphs("a\n\n\nd", true), "<p>a</p>\r\n<br>\r\n<p>d</p>\r\n");
    EXPECT_EQ(TextToParagraphs("", true), "");
    // A closing line end adds neither a <br> nor an empty paragraph.
    EXPECT_EQ(TextToParagraphs("a\r\n", true), "<p>a</p>\r\n");
}

TEST(MsgModule, UnreadableFileRaises) {
    test::TScratchFolder dir;
    TMsgModule m;
    // A file that cannot be opened must raise; an empty message in its place would pass for a mail
    // that is no bounce.
    EXPECT_THROW(m.LoadMessage(dir.File("missing.eml")), std::exception);
}

} // namespace
} // namespace vorn
