// The MIME layouts of outgoing e-mails, checked with Python's email package.

#include "mailengine/RigMod.h"

#include "tests/support/MimeOracle.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <memory>
#include <sstream>
#include <sys/stat.h>

namespace vorn {
namespace {

using test::Json;
using test::Sha256Hex;

// Builds outgoing messages through BuildBody and checks their layout, file data and shared
// encodings. The fixture puts an image and an attachment into a scratch folder and fills the
// message headers; each test then passes HTML, text and a file list to a rig. The results are
// judged from the message's flat Parts list, from the written message parsed again, or from
// Python's line report, out of which Grep picks the lines with a given prefix in their order.
// BuildBody replaces the body of the rig's one message, so whatever is needed later must be copied
// first.
std::vector<std::string> Grep(const std::string& report, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

// GoogleTest constructs a new fixture for each test, so no message, encoded file or folder content
// carries over from one test to the next.
class RigModTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 7 and 256 have no common factor, so every 256 steps run through all byte values (0, 7,
        // 14 ... 252, 3 ...), among them NUL, CR and LF. A transfer that treats the image as text
        // would change its hash.
        for (int i = 0; i < 3000; ++i)
            image += static_cast<char>(i * 7 % 256);
        pdf = "%PDF-1.4\n" + std::string(2000, '\x01') + "%%EOF";
        dir.Write("images/pic.png", image);
        // The file name holds blanks and UTF-8 umlauts, so the name parameter of the attachment
        // has to be encoded and must come back whole.
        pdfPath = dir.Write("Bericht f\xC3\xBCr M\xC3\xA4rz.pdf", pdf);
        // Relative image sources such as images/pic.png are looked up under this folder. A rig
        // without it embeds no image, as NoBaseFolderEmbedsNothing shows.
        rig.SetBaseFolder(dir.Path() + "/");
        TMimeMessage& m = rig.Message();
        m.From = {{"J\xC3\xB6rg M\xC3\xBCller", "joerg@example.org"}};
        m.To = {{"Zo\xC3\xAB \"Z\" O'Neil", "zoe@example.org"}};
        m.Bcc = {{"", "archive@example.org"}};
        // The literal is split because a hex escape takes in every hex digit that follows: the "e"
        // would otherwise become part of \x9F. The same split recurs wherever a letter from a to f
        // follows such an escape.
        m.Subject = "Gr\xC3\xBC\xC3\x9F"
                    "e f\xC3\xBCr Zo\xC3\xAB";
        m.Mailer = "Vorn Mailer beta";
        m.AddExtraLine("Precedence: bulk");
    }

    // Members are destroyed in reverse order, so the rig goes before the folder whose files it
    // refers to.
    test::TScratchFolder dir;
    std::string image, pdf, pdfPath;
    TRigModule rig;
};

TEST_F(RigModTest, EveryLayoutIsReadByPython) {
    // Merged per recipient like a list mailing: subject, text and HTML carry tags.
    TEmailMerger merger;
    merger.Email = "zoe@example.org";
    merger.FirstName = "Zo\xC3\xAB";
    merger.LastName = "O'Neil & S\xC3\xB6hne <GmbH>";
    // The tags are written in both cases on purpose, since they match without regard to case.
    // Merge inserts the values as they are, while MergeHtml escapes them, so the same last name
    // appears raw here and as entities in plainHtml.
    const std::string text =
        merger.Merge("Hallo %%firstname%% %%LASTNAME%%,\nsch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F"
                     "e.\n");
    const std::string plainHtml = merger.MergeHtml("<p>Hallo <b>%%FIRSTNAME%% %%LASTNAME%%</b></p>\n");
    const std::string imageHtml = merger.MergeHtml(
        "<p>%%LASTNAME%%: <img src=\"images/pic.png\"> und <img src=\"images/pic.png\"></p>\n");
    ASSERT_EQ(text, "Hallo Zo\xC3\xAB O'Neil & S\xC3\xB6hne <GmbH>,\nsch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F"
                    "e.\n");
    ASSERT_NE(plainHtml.find("O&#39;Neil &amp; S\xC3\xB6hne &lt;GmbH&gt;"), std::string::npos);
    rig.Message().Subject = merger.Merge("%%FIRSTNAME%%, Gr\xC3\xBC\xC3\x9F"
                                         "e von %%LASTNAME%%");
    // Each entry of tree is the nesting depth, the content type and its parameters, as in the
    // report's "part" lines. A part without listed parameters keeps the blank after its type, so
    // that blank belongs to the expected value.
    struct Case {
        const char* name;
        bool html, inlineImage, text, attached;
        std::vector<std::string> tree;
    };
    const std::string rel = "multipart/related type=multipart/alternative";
    const std::string relHtml = "multipart/related type=text/html";
    const std::string png = "image/png name=pic.png";
    const std::string att = "application/pdf name=Bericht f\xC3\xBCr M\xC3\xA4rz.pdf";
    // The nesting keeps one order from outside to inside: mixed for attachments, related for
    // inline images, alternative for text beside HTML. A level that has nothing to hold together
    // is dropped, so HTML alone is a bare text/html, and an entirely empty mail is still one
    // text/plain part.
    const std::vector<Case> cases = {
        {"alt+inline+attached",
         true,
         true,
         true,
         true,
         {"0 multipart/mixed ", "1 " + rel, "2 multipart/alternative ", "3 text/plain ", "3 text/html ",
          "2 " + png, "1 " + att}},
        {"alt+inline",
         true,
         true,
         true,
         false,
         {"0 " + rel, "1 multipart/alternative ", "2 text/plain ", "2 text/html ", "1 " + png}},
        {"alt+attached",
         true,
         false,
         true,
         true,
         {"0 multipart/mixed ", "1 multipart/alternative ", "2 text/plain ", "2 text/html ", "1 " + att}},
        {"alt", true, false, true, false, {"0 multipart/alternative ", "1 text/plain ", "1 text/html "}},
        {"html+inline+attached",
         true,
         true,
         false,
         true,
         {"0 multipart/mixed ", "1 " + relHtml, "2 text/html ", "2 " + png, "1 " + att}},
        {"html+inline", true, true, false, false, {"0 " + relHtml, "1 text/html ", "1 " + png}},
        {"html+attached", true, false, false, true, {"0 multipart/mixed ", "1 text/html ", "1 " + att}},
        {"html", true, false, false, false, {"0 text/html "}},
        {"text+attached", false, false, true, true, {"0 multipart/mixed ", "1 text/plain ", "1 " + att}},
        {"text", false, false, true, false, {"0 text/plain "}},
        {"empty", false, false, false, false, {"0 text/plain "}},
    };
    // These are copies, because the next round's BuildBody overwrites the rig's message. The HTML
    // is kept as it was passed in, since the content ids are known only from the report.
    std::vector<TMimeMessage> built;
    std::vector<std::string> htmlSent;
    for (const Case& c : cases) {
        TAttachmentsArray files;
        if (c.attached) files.push_back({pdfPath});
        std::string html = c.html ? (c.inlineImage ? imageHtml : plainHtml) : "";
        rig.BuildBody(html, c.text ? text : "", files);
        built.push_back(rig.Message());
        htmlSent.push_back(html);
    }
    // The pointers are taken only after the vector is complete; an earlier push_back could move
    // the messages and leave them dangling.
    std::vector<const TMimeMessage*> ptrs;
    for (const TMimeMessage& m : built)
        ptrs.push_back(&m);
    std::vector<std::string> reports = test::CheckMessagesWithPython(dir, ptrs);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string& r = reports[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Grep(r, "defects").front(), "defects 0 ") << r;
        EXPECT_TRUE(Grep(r, "check").empty()) << r; // every cid: has its part; no Bcc header
        std::vector<std::string> tree;
        // Cutting the five characters of "part " leaves, for example, "1 text/plain ", the form
        // used in the case table.
        for (const std::string& line : Grep(r, "part "))
            tree.push_back(line.substr(5));
        EXPECT_EQ(tree, c.tree) << r;
        EXPECT_EQ(Grep(r, "header Subject"),
                  std::vector<std::string>{"header Subject " + Json(built[i].Subject)});
        EXPECT_EQ(Grep(r, "addr To"),
                  std::vector<std::string>{"addr To " + Json(built[i].To[0].Name) + " \"zoe@example.org\""});
        std::vector<std::string> texts = Grep(r, "text ");
        std::vector<std::string> expectedTexts;
        // With neither text nor HTML the single plain part is still reported, with an empty text.
        if (c.text || !c.html) expectedTexts.push_back("text " + Json(c.text ? text : ""));
        if (c.html) {
            std::string html = htmlSent[i];
            if (c.inlineImage) {
                std::vector<std::string> cids = Grep(r, "cid ");
                ASSERT_EQ(cids.size(), 1u) << r; // the image used twice is one part
                std::string id = cids[0].substr(4);
                // Rebuilds the HTML the recipient should see: both uses of the 14-character path
                // become the same cid reference. The loop ends because the replacement does not
                // contain the path.
                for (std::size_t p; (p = html.find("images/pic.png")) != std::string::npos;)
                    html.replace(p, 14, "cid:" + id);
                EXPECT_EQ(Grep(r, "disposition inline").size(), 1u);
            }
            expectedTexts.push_back("text " + Json(html));
        }
        EXPECT_EQ(texts, expectedTexts) << r;
        // The hashes are compared in message order, the inline image before the attachment.
        std::vector<std::string> bytes = Grep(r, "bytes ");
        std::vector<std::string> expectedBytes;
        if (c.inlineImage) expectedBytes.push_back("bytes " + Sha256Hex(image));
        if (c.attached) expectedBytes.push_back("bytes " + Sha256Hex(pdf));
        EXPECT_EQ(bytes, expectedBytes);
        if (c.attached) {
            EXPECT_EQ(Grep(r, "filename \"Bericht").size(), 1u) << r;
            EXPECT_EQ(Grep(r, "disposition attachment").size(), 1u) << r;
        }
    }
}

TEST_F(RigModTest, MissingFilesAreLeftOutAndTheLayoutStays) {
    // Nothing was ever written as deleted.pdf, so the first of the two attachments has to drop out
    // without shifting or losing the second.
    TAttachmentsArray files{{dir.File("deleted.pdf")}, {pdfPath}};
    rig.BuildBody("<img src=\"images/pic.png\">", "", files);
    const TMimeMessage& m = rig.Message();
    EXPECT_EQ(m.ContentType.MediaType, "multipart/mixed");
    // The outer multipart/mixed is the message's own type and has no entry here. The four entries
    // are the related container, the HTML, the image and the PDF. Parent is an index into this
    // list, and -1 stands for the message itself.
    ASSERT_EQ(m.Parts.size(), 4u);
    EXPECT_EQ(m.Parts[3].FilePath, pdfPath);
    EXPECT_EQ(m.Parts[3].Parent, -1);
    EXPECT_EQ(m.Parts[2].Parent, 0);
    EXPECT_EQ(m.Parts[2].FileName, "pic.png");
    EXPECT_FALSE(m.Parts[2].ContentId.empty());

    // Even when the only attachment is gone, the message stays multipart/mixed, now with the text
    // as its single part.
    rig.BuildBody("", "text", {{dir.File("deleted.pdf")}});
    EXPECT_EQ(rig.Message().ContentType.MediaType, "multipart/mixed");
    ASSERT_EQ(rig.Message().Parts.size(), 1u);
    EXPECT_EQ(rig.Message().Parts[0].Text, "text");
    // Parsing what was written finds the same.
    TMimeMessage back = TMimeMessage::LoadFromString(rig.Message().SaveToString());
    ASSERT_EQ(back.Parts.size(), 1u);
    EXPECT_EQ(back.Parts[0].Text, "text");
}

// The files every recipient shares are encoded once for the mailing, and again only when a file
// changes; what goes out decodes to the file as it is at that time.
TEST_F(RigModTest, SharedFilesAreEncodedOnceAndAgainWhenTheyChange) {
    const std::string html = "<img src=\"images/pic.png\">";
    TAttachmentsArray files{{pdfPath}};
    // HTML only: related { html, image }, attachment; with a text: the alternative comes first.
    rig.BuildBody(html, "", files);
    // Comparing these pointers tests identity, not content: an equal pointer means the encoded
    // text was reused. Holding them also keeps the old buffers alive, so a new encoding cannot
    // land at the same address and look unchanged.
    const std::shared_ptr<const std::string> imageCode = rig.Message().Parts.at(2).Encoded;
    const std::shared_ptr<const std::string> pdfCode = rig.Message().Parts.at(3).Encoded;
    ASSERT_TRUE(imageCode && pdfCode);
    rig.BuildBody(html, "second recipient", files);
    // The alternative container and its text part come before the image, which moves image and PDF
    // from 2 and 3 to 4 and 5.
    EXPECT_EQ(rig.Message().Parts.at(4).Encoded, imageCode);
    EXPECT_EQ(rig.Message().Parts.at(5).Encoded, pdfCode);

    // This write shrinks the file from 2014 bytes to 16, so its size already gives the change
    // away.
    dir.Write("Bericht f\xC3\xBCr M\xC3\xA4rz.pdf", "%PDF-1.4 changed");
    rig.BuildBody(html, "", files);
    EXPECT_EQ(rig.Message().Parts.at(2).Encoded, imageCode);
    EXPECT_NE(rig.Message().Parts.at(3).Encoded, pdfCode);
    std::map<std::string, std::string> sent;
    for (const TMimePart& p : TMimeMessage::LoadFromString(rig.Message().SaveToString()).Parts)
        if (!p.FileName.empty()) sent[p.FileName] = p.Data;
    EXPECT_EQ(sent["pic.png"], image);
    EXPECT_EQ(sent["Bericht f\xC3\xBCr M\xC3\xA4rz.pdf"], "%PDF-1.4 changed");

    // Rewritten in place with the same size: only the modification time tells (it is set apart
    // explicitly, since two writes may fall into one tick of the file system's clock).
    const std::shared_ptr<const std::string> changedCode = rig.Message().Parts.at(3).Encoded;
    struct stat before {};
    ASSERT_EQ(::stat(pdfPath.c_str(), &before), 0);
    dir.Write("Bericht f\xC3\xBCr M\xC3\xA4rz.pdf", "%PDF-1.4 CHANGED");
    // The first entry is the access time, kept as it was; the second moves the modification time
    // two seconds ahead.
    const timespec times[2] = {before.st_atim, {before.st_mtim.tv_sec + 2, before.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, pdfPath.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(pdfPath.c_str(), &after), 0);
    // An equal inode and size rule out both as the sign of the change, which leaves the time
    // stamps to trigger the new encoding.
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    rig.BuildBody(html, "", files);
    EXPECT_NE(rig.Message().Parts.at(3).Encoded, changedCode);
    sent.clear();
    for (const TMimePart& p : TMimeMessage::LoadFromString(rig.Message().SaveToString()).Parts)
        if (!p.FileName.empty()) sent[p.FileName] = p.Data;
    EXPECT_EQ(sent["Bericht f\xC3\xBCr M\xC3\xA4rz.pdf"], "%PDF-1.4 CHANGED");
}

TEST_F(RigModTest, NoBaseFolderEmbedsNothing) {
    TRigModule plain;
    // Even the full path of an existing image is not embedded without a base folder. The HTML then
    // is the message body itself, so the part list stays empty.
    plain.BuildBody("<img src=\"" + dir.File("images/pic.png") + "\">", "", {});
    EXPECT_EQ(plain.Message().ContentType.MediaType, "text/html");
    EXPECT_TRUE(plain.Message().Parts.empty());
}

TEST_F(RigModTest, MergedValuesCannotNameLocalFiles) {
    std::string secret = dir.Write("secret.txt", "do not send");
    const std::string composed =
        "<img src=\"images/pic.png\"><img src=\"%%PHOTO%%\"><a href=\"x\">%%PHOTO%%</a>";
    TDSVMerger merger;
    merger.ColumnTitles = {"PHOTO"};
    merger.ColumnValues = {secret};
    // The rig gets the HTML as it was before merging. Only image sources already written there are
    // embedded, so a path that arrives through a column value stays plain text in the src
    // attribute.
    rig.SetComposedHtml(composed);
    std::string merged = merger.MergeHtml(composed);
    rig.BuildBody(merged, "", {});
    const TMimeMessage& m = rig.Message();
    ASSERT_EQ(m.Parts.size(), 2u);
    EXPECT_EQ(m.Parts[1].FilePath, dir.File("images/pic.png"));
    EXPECT_NE(m.Parts[0].Text.find("<img src=\"" + secret + "\">"), std::string::npos) << m.Parts[0].Text;
    for (const TMimePart& p : m.Parts)
        EXPECT_NE(p.FilePath, secret);

    // A value breaking out of the attribute is escaped and stays text.
    merger.ColumnValues = {"\"><img src=\"" + secret};
    // The composed HTML set above still applies, because this merge starts from the same template.
    rig.BuildBody(merger.MergeHtml(composed), "", {});
    for (const TMimePart& p : rig.Message().Parts)
        EXPECT_NE(p.FilePath, secret);
}

} // namespace
} // namespace vorn
