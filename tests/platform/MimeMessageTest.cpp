// Writing and reading MIME messages, checked with Python's email package.

#include "platform/net/MimeMessage.h"
#include "platform/net/MimeCoding.h"

#include "tests/support/MimeOracle.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace vorn {
namespace {

using test::ReadFileBytes;
using test::RunOracle;
using test::TScratchFolder;

using test::Json;
using test::Sha256Hex;

// Builds messages in memory, saves them, and checks the bytes by a report from Python, by
// searching them, or by reading them back. Other tests start from text, or from a file written by
// Python, and check the TMimeMessage that the reader makes of it. The parts of a message form a
// flat list in which each part gives its parent by index, so the order of the list carries the
// tree. Values that cannot be written raise EMimeError, while damaged message text must still give
// a message.
std::string Oracle(const TScratchFolder& dir, const TMimeMessage& msg) {
    return test::CheckMessageWithPython(dir, msg);
}

// parent is an index into the Parts list of the message the part will be put in, or -1 for a part
// directly under the message. Nothing is checked here, so the caller must keep the index in step
// with the list.
TMimePart MakePart(TMimePartKind kind, TContentType type, int parent) {
    TMimePart p;
    p.Kind = kind;
    p.ContentType = std::move(type);
    p.Parent = parent;
    return p;
}

// A whole number of seconds, because a mail date has no fractions: only so can MailDates compare a
// parsed date with this instant for equality.
std::chrono::system_clock::time_point FixedDate() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1797227601)); // 2026-12-14 05:53:21 UTC
}

TEST(MimeMessageTest, NestedMessageIsReadByPythonExactly) {
    TScratchFolder dir;
    std::string image;
    // 31 is odd, so the image holds each of the 256 byte values. The run of zero bytes in the PDF
    // shows that data is not cut at a NUL.
    for (int i = 0; i < 5000; ++i)
        image += static_cast<char>(i * 31 % 256);
    std::string pdf = "%PDF-1.4\n" + std::string(3000, '\0') + "end";
    std::string imagePath = dir.Write("pic.png", image);
    // The literal is split because a hex escape takes in every hex digit that follows: "\x9Fe"
    // would be read as one escape that is too large for a char.
    std::string pdfPath = dir.Write("Gro\xC3\x9F"
                                    "e \xC3\x9C"
                                    "bersicht f\xC3\xBCr alle Mitglieder des Vereins 2026.pdf",
                                    pdf);

    TMimeMessage msg;
    msg.From = {{"J\xC3\xB6rg M\xC3\xBCller", "joerg@example.org"}};
    msg.Sender = "bounce@example.org";
    msg.Organization = "Verein f\xC3\xBCr Stra\xC3\x9F"
                       "enbau";
    msg.ReplyTo = {{"Lee, Ann", "ann@example.org"}};
    msg.To = {{"Tom & Jerry", "tj@example.com"}, {"", "plain@example.com"}};
    msg.Cc = {{"\"Quoted\" Name", "q@example.com"}};
    msg.Bcc = {{"Hidden", "hidden@example.com"}};
    msg.Subject = "Gr\xC3\xBC\xC3\x9F"
                  "e \xE2\x80\x93 Newsletter";
    msg.Date = FixedDate();
    msg.MessageId = "id.1@example.org";
    msg.Mailer = "Vorn Mailer beta";
    msg.AddExtraLine("X-Mailing-Id: 20261214-7");
    msg.AddExtraLine("Precedence: bulk");
    msg.AddExtraLine("List-Unsubscribe: <mailto: off@example.org>");
    // Neither the Bcc list set above nor this extra line may reach the output. The expected report
    // has no Bcc entry, and the loop at the end of the test looks for such lines in the bytes.
    msg.AddExtraLine("Bcc: sneaky@example.com");
    msg.ContentType = TContentType::Parse("multipart/mixed");
    TMimePart related =
        MakePart(TMimePartKind::Multipart,
                 TContentType::Parse("multipart/related; type=\"multipart/alternative\""), -1);
    // Parent 0 is the related part, which comes first in msg.Parts below.
    TMimePart alt = MakePart(TMimePartKind::Multipart, TContentType::Parse("multipart/alternative"), 0);
    TMimePart text = MakePart(TMimePartKind::Text, TContentType::Parse("text/plain"), 1);
    text.Text = "Hallo J\xC3\xB6rg,\nzweite Zeile mit = und einer sehr langen Fortsetzung, die \xC3\xBC"
                "ber 76 Zeichen hinaus geht.\n";
    TMimePart html = MakePart(TMimePartKind::Text, TContentType::Parse("text/html"), 1);
    // The name after "cid:" must equal the ContentId of the image part below; change both
    // together, or the link points at no part.
    html.Text = "<p>Hallo <img src=\"cid:part1.20261214.055321000\"></p>\n";
    TMimePart img = MakePart(TMimePartKind::File, TContentType::Parse("image/png"), 0);
    img.FilePath = imagePath;
    img.FileName = "pic.png";
    img.ContentId = "part1.20261214.055321000";
    img.Disposition = "inline";
    // Disposition is left unset here, yet the report expects "attachment", so the writer has to
    // supply it for a file part.
    TMimePart att = MakePart(TMimePartKind::File, TContentType::Parse("application/pdf"), -1);
    att.FilePath = pdfPath;
    att.FileName = "Gro\xC3\x9F"
                   "e \xC3\x9C"
                   "bersicht f\xC3\xBCr alle Mitglieder des Vereins 2026.pdf";
    // The parent numbers given above count on this order: related is 0, alt 1, text 2, html 3, img
    // 4 and att 5. Putting a part in front of these would shift the indexes and hang the children
    // under the wrong parent.
    msg.Parts = {related, alt, text, html, img, att};

    // The number after "part" is the depth, not the index: the message itself is 0, related and
    // the PDF are 1, alt and the image 2, the two texts 3. Python walks the tree depth first,
    // which is why the image follows the texts.
    std::string expected = "defects 0 \n"
                           "header Subject " +
                           Json(msg.Subject) +
                           "\n"
                           "header Organization " +
                           Json(msg.Organization) +
                           "\n"
                           "header X-Mailer \"Vorn Mailer beta\"\n"
                           "header Sender \"bounce@example.org\"\n"
                           "header Message-ID \"<id.1@example.org>\"\n"
                           "header MIME-Version \"1.0\"\n"
                           "header X-Mailing-Id \"20261214-7\"\n"
                           "header Precedence \"bulk\"\n"
                           "header List-Unsubscribe \"<mailto: off@example.org>\"\n"
                           "header Date \"2026-12-14T05:53:21+00:00\"\n"
                           "addr From " +
                           Json(msg.From[0].Name) +
                           " \"joerg@example.org\"\n"
                           "addr Reply-To \"Lee, Ann\" \"ann@example.org\"\n"
                           "addr To \"Tom & Jerry\" \"tj@example.com\"\n"
                           "addr To \"\" \"plain@example.com\"\n"
                           "addr Cc " +
                           Json("\"Quoted\" Name") +
                           " \"q@example.com\"\n"
                           "part 0 multipart/mixed \n"
                           "part 1 multipart/related type=multipart/alternative\n"
                           "part 2 multipart/alternative \n"
                           "part 3 text/plain \n"
                           "text " +
                           Json(text.Text) +
                           "\n"
                           "part 3 text/html \n"
                           "text " +
                           Json(html.Text) +
                           "\n"
                           "part 2 image/png name=pic.png\n"
                           "cid part1.20261214.055321000\n"
                           "filename \"pic.png\"\n"
                           "disposition inline\n"
                           "bytes " +
                           Sha256Hex(image) +
                           "\n"
                           "part 1 application/pdf name=" +
                           att.FileName +
                           "\n"
                           "filename " +
                           Json(att.FileName) +
                           "\n"
                           "disposition attachment\n"
                           "bytes " +
                           Sha256Hex(pdf) + "\n";
    // The whole report is compared at once, so an additional, missing or reordered line fails the
    // test as well as a wrong value.
    EXPECT_EQ(Oracle(dir, msg), expected);

    // Every line within 78 characters (no word here is longer), none starting with "Bcc:".
    std::string bytes = msg.SaveToString();
    std::istringstream lines(bytes);
    // getline cuts at LF and leaves the CR on the line, hence the one extra character in the
    // limit. rfind with position 0 looks at the start of the line only, so "Bcc:" further along
    // would not count.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 79u) << line; // with its CR
        EXPECT_NE(line.rfind("Bcc:", 0), 0u);
    }
}

// Line breaks are handled in two ways. Free text, such as a subject, a display name or a file
// name, is still written, but in a form that keeps the break from ending the line. Addresses and
// message ids have no such form, so there the save throws.
TEST(MimeMessageTest, LineBreaksInHeaderValuesNeverStartANewHeader) {
    TScratchFolder dir;
    TMimeMessage msg;
    msg.From = {{"Evil\r\nBcc: victim@example.com", "from@example.org"}};
    msg.To = {{"", "to@example.org"}};
    msg.Subject = "Hello\r\nBcc: victim@example.com\r\n\r\nbody";
    msg.Organization = "Org\nX-Injected: yes";
    // Put into the list directly and not through AddExtraLine, so the break is still in the value
    // when the message is written and the writer itself has to deal with it.
    msg.ExtraHeaders.push_back({"X-Note", "a\r\nX-Injected: yes"});
    msg.Body = "text";
    std::string out = Oracle(dir, msg);
    EXPECT_NE(out.find("defects 0 \n"), std::string::npos) << out;
    EXPECT_EQ(out.find("check"), std::string::npos) << out;
    // The subject comes back with its line breaks intact, since they were encoded. In the display
    // name they were replaced: CR and LF became one blank each.
    EXPECT_NE(out.find("header Subject " + Json(msg.Subject)), std::string::npos) << out;
    EXPECT_NE(out.find("addr From \"Evil  Bcc: victim@example.com\""), std::string::npos) << out;
    std::string bytes = msg.SaveToString();
    // The leading LF limits the search to line starts. The same words inside a line are harmless,
    // as they do not form a header there.
    EXPECT_EQ(bytes.find("\nX-Injected"), std::string::npos);
    EXPECT_EQ(bytes.find("\nBcc"), std::string::npos);

    for (const char* bad : {"to@example.org\r\nBcc: x@y", "a b@c"}) {
        TMimeMessage m;
        m.To = {{"", bad}};
        EXPECT_THROW(m.SaveToString(), EMimeError) << bad;
    }
    TMimeMessage badSender;
    badSender.Sender = "s@example.org\r\nBcc: x@y";
    EXPECT_THROW(badSender.SaveToString(), EMimeError);
    // A file name is a parameter value: a line break in it is encoded, never a header line.
    TMimeMessage named;
    named.ContentType = TContentType::Parse("multipart/mixed");
    TMimePart file = MakePart(TMimePartKind::File, TContentType::Parse("application/pdf"), -1);
    // The content is given in Data, so no file is needed on disk.
    file.Data = "%PDF";
    file.FileName = "a.pdf\r\nContent-Type: text/html";
    named.Parts = {file};
    std::string namedBytes = named.SaveToString();
    // The part's own type is application/pdf, so a line with text/html could only have come out of
    // the file name.
    EXPECT_EQ(namedBytes.find("\nContent-Type: text/html"), std::string::npos);
    std::string namedOut = Oracle(dir, named);
    EXPECT_NE(namedOut.find("filename " + Json(file.FileName)), std::string::npos) << namedOut;
    EXPECT_NE(namedOut.find("defects 0 \n"), std::string::npos) << namedOut;
    TMimeMessage badId;
    badId.MessageId = "a\r\nb@c";
    EXPECT_THROW(badId.SaveToString(), EMimeError);
    TMimeMessage badName;
    // A header name may not hold a blank, and without a colon there is no name at all. Both are
    // refused when the line is added, before any save.
    EXPECT_THROW(badName.AddExtraLine("Bad Name: x"), EMimeError);
    EXPECT_THROW(badName.AddExtraLine("no colon"), EMimeError);
}

TEST(MimeMessageTest, LongAndOddHeaderTextsStayWithinLimits) {
    TScratchFolder dir;
    std::string longWord(1500, 'w');
    std::string words;
    for (int i = 0; i < 60; ++i)
        words += "word" + std::to_string(i) + " ";
    words.pop_back();
    // Each subject strains the writer differently: many words that can be folded at blanks, 1500
    // letters with no place to fold, blanks that folding might swallow, and plain text that a
    // reader would take for an encoded word.
    const std::string subjects[] = {words, longWord, "  two  blanks  ", "=?utf-8?q?x?="};
    std::vector<TMimeMessage> msgs;
    for (const std::string& subject : subjects) {
        TMimeMessage msg;
        // The first name needs encoding for its umlauts. The second is plain ASCII but 120
        // characters long, so the line must be folded inside the name.
        msg.To = {{"J\xC3\xB6rg M\xC3\xBCller-L\xC3\xBC"
                   "denscheidt",
                   "joerg@example.org"},
                  {words.substr(0, 120), "w@example.org"}};
        msg.Subject = subject;
        msg.Body = "x";
        msgs.push_back(msg);
    }
    // The pointers are taken only after msgs is complete. Taken inside the loop above, they would
    // dangle as soon as push_back moved the messages to a larger block.
    std::vector<const TMimeMessage*> ptrs;
    for (const TMimeMessage& m : msgs)
        ptrs.push_back(&m);
    std::vector<std::string> reports = test::CheckMessagesWithPython(dir, ptrs);
    for (std::size_t i = 0; i < msgs.size(); ++i) {
        const std::string& out = reports[i];
        EXPECT_NE(out.find("defects 0 \n"), std::string::npos) << out;
        EXPECT_EQ(out.find("check"), std::string::npos) << out;
        // The email package drops blanks at the start of an unstructured header.
        std::string shown = msgs[i].Subject;
        // Only leading blanks are taken off: "  two  blanks  " is expected as "two  blanks  ", so
        // the double blank inside and the blanks at the end must survive.
        while (!shown.empty() && shown.front() == ' ')
            shown.erase(0, 1);
        EXPECT_NE(out.find("header Subject " + Json(shown)), std::string::npos) << out;
        EXPECT_NE(out.find("addr To " + Json(msgs[i].To[0].Name)), std::string::npos) << out;
        EXPECT_NE(out.find("addr To " + Json(msgs[i].To[1].Name)), std::string::npos) << out;
    }
}

TEST(MimeMessageTest, SinglePartMessagesAndEmptyHeaders) {
    TScratchFolder dir;
    TMimeMessage msg;
    msg.ContentType = TContentType::Parse("text/html");
    msg.Body = "<p>\xC3\xA9</p>";
    std::string bytes = msg.SaveToString();
    // A field that is not set writes no header, not even an empty one. The search covers the whole
    // output, and "To:" would also be found in "Reply-To:", so the body used here must not contain
    // these words either.
    for (const char* absent : {"From:", "To:", "Cc:", "Subject:", "Date:", "Reply-To:", "Sender:",
                               "Organization:", "Message-ID:", "X-Mailer:"})
        EXPECT_EQ(bytes.find(absent), std::string::npos) << absent;
    std::string out = Oracle(dir, msg);
    EXPECT_NE(out.find("part 0 text/html \ntext " + Json(msg.Body)), std::string::npos) << out;

    // A message with nothing set is still valid: it is read as text/plain with an empty text.
    TMimeMessage empty;
    std::string out2 = Oracle(dir, empty);
    EXPECT_NE(out2.find("part 0 text/plain \ntext \"\""), std::string::npos) << out2;
}

TEST(MimeMessageTest, ReadsWhatPythonWrites) {
    TScratchFolder dir;
    std::string path = dir.File("python.eml");
    // The script writes the file that is read next, so a failed run stops the test here instead of
    // showing up as a confusing read error.
    ASSERT_EQ(RunOracle("mime_make.py", {path}).ExitCode, 0);
    TMimeMessage msg = TMimeMessage::LoadFromFile(path);
    EXPECT_EQ(msg.Subject, "Gr\xC3\xBC\xC3\x9F"
                           "e aus K\xC3\xB6ln \xE2\x80\x93 ein ziemlich langer Betreff, der gefaltet werden "
                           "muss, damit er passt");
    ASSERT_EQ(msg.From.size(), 1u);
    EXPECT_EQ(msg.From[0].Name, "J\xC3\xB6rg M\xC3\xBCller");
    EXPECT_EQ(msg.From[0].Address, "joerg@example.org");
    ASSERT_EQ(msg.To.size(), 3u);
    EXPECT_EQ(msg.To[0].Name, "Tom & Jerry");
    EXPECT_EQ(msg.To[1].Address, "plain@example.com");
    EXPECT_EQ(msg.To[2].Name, "Last, First");
    ASSERT_TRUE(msg.Date.has_value());
    // The date is written in UTC, whatever the time zone of the machine that runs the test.
    EXPECT_EQ(FormatMailDate(*msg.Date), "Tue, 1 Dec 2026 09:20:30 +0000");
    EXPECT_EQ(msg.MessageId, "abc.123@example.org");
    EXPECT_EQ(msg.Mailer, "Oracle");
    // Headers that have a field of their own, such as Subject or X-Mailer, must not be listed here
    // a second time; one entry is left over.
    ASSERT_EQ(msg.ExtraHeaders.size(), 1u);
    EXPECT_EQ(msg.ExtraHeaders[0].Name, "X-Mailing-Id");
    EXPECT_EQ(msg.ExtraHeaders[0].Value, "20261201-7");
    // Header names are looked up without regard to case: the header was stored as "X-Mailing-Id".
    EXPECT_EQ(msg.HeaderValue("x-mailing-id"), "20261201-7");
    EXPECT_EQ(msg.ContentType.MediaType, "multipart/mixed");

    struct Expect {
        std::string type;
        int parent;
        TMimePartKind kind;
    };
    // Parts are listed depth first, a parent before its children. text/html has parent 2, the
    // index of multipart/related, which in turn has parent 0. The multipart/mixed of the message
    // is not in the list; -1 stands for a place directly under it.
    const Expect tree[] = {
        {"multipart/alternative", -1, TMimePartKind::Multipart},
        {"text/plain", 0, TMimePartKind::Text},
        {"multipart/related", 0, TMimePartKind::Multipart},
        {"text/html", 2, TMimePartKind::Text},
        {"image/png", 2, TMimePartKind::File},
        {"application/pdf", -1, TMimePartKind::File},
        {"text/plain", -1, TMimePartKind::Text},
    };
    // The size is asserted first because the loop and the checks after it use fixed indexes up to
    // 6.
    ASSERT_EQ(msg.Parts.size(), std::size(tree));
    for (std::size_t i = 0; i < msg.Parts.size(); ++i) {
        EXPECT_EQ(msg.Parts[i].ContentType.MediaType, tree[i].type) << i;
        EXPECT_EQ(msg.Parts[i].Parent, tree[i].parent) << i;
        EXPECT_EQ(msg.Parts[i].Kind, tree[i].kind) << i;
    }
    // Line ends arrive as CR LF and are kept so. Part 6 below shows the contrast: a line feed
    // written as "=0A" is data and stays a lone LF.
    EXPECT_EQ(msg.Parts[1].Text, "Hallo J\xC3\xB6rg,\r\nzweite Zeile\r\n");
    EXPECT_EQ(msg.Parts[4].ContentId, "img1@x");
    EXPECT_EQ(msg.Parts[4].FileName, "bild.png");
    // The signature holds both a CR LF and a lone LF, and all byte values follow, so a reader that
    // treated the decoded data as text and changed its line ends would be caught.
    std::string png = "\x89PNG\r\n\x1a\n";
    for (int i = 0; i < 256; ++i)
        png += static_cast<char>(i);
    EXPECT_EQ(msg.Parts[4].Data, png);
    EXPECT_EQ(msg.Parts[5].FileName, "\xC3\x9C"
                                     "bersicht der Jahresergebnisse f\xC3\xBCr das Gesch\xC3\xA4"
                                     "ftsjahr 2026 (endg\xC3\xBCltig).pdf");
    EXPECT_EQ(msg.Parts[5].Disposition, "attachment");
    EXPECT_EQ(msg.Parts[5].Data.size(), 9u + 768u);
    EXPECT_EQ(msg.Parts[6].Text, "Caf\xC3\xA9 cr\xC3\xA8me\n"); // written as "=0A"
}

TEST(MimeMessageTest, RoundTripThroughOwnReader) {
    TMimeMessage msg;
    msg.From = {{"Ann", "ann@example.org"}};
    msg.To = {{"B\xC3\xA9la", "bela@example.org"}, {"", "c@example.org"}};
    msg.Cc = {{"Lee, Ann", "lee@example.org"}};
    msg.Subject = "\xC3\x84rger? Nein.";
    msg.ContentType = TContentType::Parse("multipart/alternative");
    TMimePart t = MakePart(TMimePartKind::Text, TContentType::Parse("text/plain"), -1);
    t.Text = "line one\r\nline two = \xE2\x82\xAC\r\n";
    TMimePart h = MakePart(TMimePartKind::Text, TContentType::Parse("text/html"), -1);
    // This text has no final line end and the one before has one. Both must come back unchanged,
    // so the line break in front of a boundary may not be added to the text.
    h.Text = "<b>bold</b>";
    msg.Parts = {t, h};
    TMimeMessage back = TMimeMessage::LoadFromString(msg.SaveToString());
    EXPECT_EQ(back.Subject, msg.Subject);
    ASSERT_EQ(back.To.size(), 2u);
    EXPECT_EQ(back.To[0].Name, "B\xC3\xA9la");
    ASSERT_EQ(back.Cc.size(), 1u);
    EXPECT_EQ(back.Cc[0].Name, "Lee, Ann");
    ASSERT_EQ(back.Parts.size(), 2u);
    EXPECT_EQ(back.Parts[0].Text, t.Text);
    EXPECT_EQ(back.Parts[1].Text, h.Text);
    EXPECT_EQ(back.Parts[1].ContentType.MediaType, "text/html");
}

TEST(MimeMessageTest, MissingFileAndUnreadableInput) {
    TMimeMessage msg;
    msg.ContentType = TContentType::Parse("multipart/mixed");
    TMimePart f = MakePart(TMimePartKind::File, TContentType::Parse("image/png"), -1);
    // Setting a path does not open the file. It is read when the message is saved, so that is
    // where the missing file raises.
    f.FilePath = "/nonexistent/file.png";
    msg.Parts = {f};
    EXPECT_THROW(msg.SaveToString(), EMimeError);
    EXPECT_THROW(TMimeMessage::LoadFromFile("/nonexistent/x.eml"), EMimeError);
    // Garbage is read without raising.
    TMimeMessage junk = TMimeMessage::LoadFromString("no header here\n\x01\x02");
    EXPECT_EQ(junk.ContentType.MediaType, "text/plain");
    // The input ends without the closing "--b--" line. The part that was open is kept, with the
    // text up to the end of the input.
    TMimeMessage cut = TMimeMessage::LoadFromString(
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nunfinished");
    ASSERT_EQ(cut.Parts.size(), 1u);
    EXPECT_EQ(cut.Parts[0].Text, "unfinished");
}

TEST(MimeMessageTest, ReadsLineFeedMessagesAndEmbeddedMessages) {
    const std::string returned = "From: a@example.org\nSubject: =?iso-8859-1?q?R=FCckl=E4ufer?=\n"
                                 "X-Mailing-Id: 20261214-42\n\nbody of the returned message\n";
    // The message uses bare LF line ends and a header continued with a tab. Blanks after the
    // boundary in "--outer  " are allowed, and the preamble and epilogue belong to no part, which
    // leaves three parts.
    const std::string raw = "From: \"=?utf-8?q?Mail_System?=\" <MAILER-DAEMON@example.org>\n"
                            "To: list@example.org\n"
                            "Subject: Undelivered\n"
                            "Content-Type: multipart/report; report-type=delivery-status;\n"
                            "\tboundary=\"outer\"\n"
                            "\n"
                            "preamble\n"
                            "--outer\n"
                            "Content-Type: text/plain; charset=us-ascii\n"
                            "\n"
                            "It failed.\n"
                            "--outer\n"
                            "Content-Type: message/delivery-status\n"
                            "\n"
                            "Status: 5.1.1\n"
                            "--outer  \n"
                            "Content-Type: message/rfc822\n"
                            "\n" +
                            returned +
                            "--outer--\n"
                            "epilogue\n";
    TMimeMessage msg = TMimeMessage::LoadFromString(raw);
    ASSERT_EQ(msg.From.size(), 1u);
    EXPECT_EQ(msg.From[0].Address, "MAILER-DAEMON@example.org");
    EXPECT_EQ(msg.ContentType.MediaType, "multipart/report");
    EXPECT_EQ(msg.ContentType.Param("report-type"), "delivery-status");
    ASSERT_EQ(msg.Parts.size(), 3u);
    EXPECT_EQ(msg.Parts[0].Text, "It failed.");
    EXPECT_EQ(msg.Parts[1].ContentType.MediaType, "message/delivery-status");
    EXPECT_EQ(msg.Parts[1].Data, "Status: 5.1.1");
    // An enclosed message is not taken apart into further parts. It is kept as a file with its raw
    // text in Data, and to look inside, that text is passed to LoadFromString again, as the next
    // line does.
    EXPECT_EQ(msg.Parts[2].Kind, TMimePartKind::File);
    TMimeMessage inner = TMimeMessage::LoadFromString(msg.Parts[2].Data);
    EXPECT_EQ(inner.Subject, "R\xC3\xBC"
                             "ckl\xC3\xA4ufer");
    EXPECT_EQ(inner.HeaderValue("X-Mailing-Id"), "20261214-42");
    EXPECT_EQ(inner.Body, "body of the returned message"); // the last line end belongs to the delimiter
}

TEST(MimeMessageTest, DamagedInputNeverBreaksTheReader) {
    TMimeMessage msg;
    msg.From = {{"J\xC3\xB6rg", "j@example.org"}};
    msg.Subject = "=?x? \xC3\xA9";
    msg.ContentType = TContentType::Parse("multipart/mixed");
    TMimePart t = MakePart(TMimePartKind::Text, TContentType::Parse("text/plain"), -1);
    t.Text = "caf\xC3\xA9 = ok\n";
    TMimePart f = MakePart(TMimePartKind::File, TContentType::Parse("image/png"), -1);
    f.Data = std::string(300, '\xFF');
    f.FileName = "b\xC3\xA4r.png";
    msg.Parts = {t, f};
    const std::string good = msg.SaveToString();
    // The fixed seed gives the same damage on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Mostly characters that steer the parsers: line ends, quotes, and the signs used in encoded
    // words, parameters and boundaries. '\xC3' starts a UTF-8 character that its neighbour will
    // rarely complete. The list has no terminator, so sizeof gives exactly the 13 entries.
    const char noise[] = {'\r', '\n', '=', '?', '"', ';', '-', '%', '*', '\'', ':', '\0', '\xC3'};
    for (int round = 0; round < 2000; ++round) {
        std::string bad = good;
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            std::size_t at = rng() % bad.size();
            switch (rng() % 3) {
            case 0:
                bad[at] = noise[rng() % sizeof noise];
                break;
            case 1:
                // Removes 0 to 39 bytes; erase stops at the end of the string if fewer are left.
                bad.erase(at, rng() % 40);
                break;
            default:
                bad.insert(at, 1, noise[rng() % sizeof noise]);
                break;
            }
            // The next edit takes a remainder by bad.size(), which would divide by zero on an
            // empty string.
            if (bad.empty()) bad = "x";
        }
        // Every hundredth round also cuts the message short, to between 0 and size - 1 bytes, so
        // the reader may be given an empty string.
        if (round % 100 == 0) bad.resize(rng() % bad.size());
        // What the reader makes of the damage is left open. An exception would fail the test, and
        // the parent of a part may not fall below -1.
        TMimeMessage back = TMimeMessage::LoadFromString(bad);
        for (const TMimePart& p : back.Parts)
            EXPECT_GE(p.Parent, -1);
    }
}

TEST(MimeMessageTest, ContentTypeParameters) {
    // The title comes in two numbered pieces. The charset stands in the first piece only and
    // applies to both: "%C3%A9t" and "%C3%A9" join to "été".
    TContentType t = TContentType::Parse(
        "Multipart/Related; type=\"text/html\"; title*0*=utf-8''%C3%A9t; title*1*=%C3%A9; boundary=abc");
    EXPECT_EQ(t.MediaType, "multipart/related");
    EXPECT_EQ(t.Param("type"), "text/html");
    EXPECT_EQ(t.Param("TITLE"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(t.Param("boundary"), "abc");
    EXPECT_TRUE(t.IsMultipart());
    // Without a slash there is no media type, and the result is empty instead of an error.
    EXPECT_EQ(TContentType::Parse("garbage").MediaType, "");
}

TEST(MimeMessageTest, MailDates) {
    ASSERT_TRUE(ParseMailDate("Mon, 14 Dec 2026 05:53:21 +0000").has_value());
    EXPECT_EQ(*ParseMailDate("Mon, 14 Dec 2026 05:53:21 +0000"), FixedDate());
    // The weekday may be left out, and EST is five hours behind UTC: 00:53:21 + 5:00 = 05:53:21.
    // The offset +0130 further down is subtracted in the same way, 07:23:21 - 1:30.
    EXPECT_EQ(*ParseMailDate("14 Dec 2026 00:53:21 EST"), FixedDate());
    // Beyond the clock's range (it would overflow): no date.
    EXPECT_FALSE(ParseMailDate("Tue, 1 Dec 2294 23:30:00 -0200").has_value());
    EXPECT_FALSE(ParseMailDate("Tue, 1 Dec 1200 23:30:00 -0200").has_value());
    EXPECT_EQ(*ParseMailDate("Mon, 14 Dec 2026 07:23:21 +0130"), FixedDate());
    // Text that is no date, or has an unknown month name, gives an empty optional and does not
    // throw.
    EXPECT_FALSE(ParseMailDate("yesterday").has_value());
    EXPECT_FALSE(ParseMailDate("14 Foo 2026 05:53:21 +0000").has_value());
    EXPECT_EQ(FormatMailDate(FixedDate()), "Mon, 14 Dec 2026 05:53:21 +0000");
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// Pieces are joined by number and not by position, so b*1="c" before b*0="ab" still gives "abc",
// and the numbered form wins over the later b=plain. "A" and "a" are one name, stored in lower
// case, and its first value, 1, is kept. The result follows the first appearance of each name: b,
// a, t.
TEST(MimeContentType, ParametersGroupedByNameInFirstOrder) {
    const TContentType t =
        TContentType::Parse("text/plain; b*1=\"c\"; A=1; b*0=\"ab\"; a=2; t*=utf-8''caf%C3%A9; b=plain");
    ASSERT_EQ(t.Params.size(), 3u);
    EXPECT_EQ(t.Params[0], (std::pair<std::string, std::string>{"b", "abc"}));
    EXPECT_EQ(t.Params[1], (std::pair<std::string, std::string>{"a", "1"}));
    EXPECT_EQ(t.Params[2], (std::pair<std::string, std::string>{"t", "caf\xC3\xA9"}));
}

} // namespace
} // namespace vorn
