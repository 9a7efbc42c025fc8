// The draft file set: round trips, the header lines as written, independent readers of the
// header and settings parts, staged writes that fail half-way, copies and deletion.

#include "mailer/DraftFileMod.h"

#include "tests/support/PythonOracle.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace vorn {
namespace {

// Follows symbolic links and keeps the twelve permission bits, so a setuid or sticky bit would
// show up in a comparison with 0600. A file that cannot be examined gives -1, which no real mode
// can equal.
int Mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// Uses lstat, so a dangling symbolic link still counts as present. A part that was meant to be
// deleted cannot hide behind a broken link this way, and a folder of that name counts too.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// One draft as a table row. It is filled by position, so the order of the fields is the order of
// the values in each row. Lists, Files and Folders go into the X- headers; with WithConfig false
// the settings part is never written, which lets a set without settings be read back.
struct TSetCase {
    const char* Name;
    std::vector<std::string> To, Cc, Bcc, Lists, Files, Folders;
    std::string Subject;
    std::string Text, Html;
    std::vector<std::string> Attachments;
    bool WithConfig;
};

// Writes settings, header, text, HTML and attachments in that order, each through its own call.
// Without a BeginWrite before it the parts take effect at once; after BeginWrite they stay staged
// until CommitWrite. An empty body or attachment list leaves no part, so a case with Html "" has
// no .html file.
void WriteSet(TDraftFile& draft, const TSetCase& c, const TDraftConfig& config) {
    draft.To = c.To;
    draft.Cc = c.Cc;
    draft.Bcc = c.Bcc;
    draft.XHeader.Distribution = c.Lists;
    draft.XHeader.Files = c.Files;
    draft.XHeader.Folders = c.Folders;
    draft.Subject = c.Subject;
    draft.Attachments = c.Attachments;
    if (c.WithConfig) draft.WriteConfig(config);
    draft.WriteHeader();
    draft.WriteBody(dpText, c.Text);
    draft.WriteBody(dpHtml, c.Html);
    draft.WriteAttachments();
}

TEST(DraftFileTest, SetsRoundTripAndOtherReadersAgree) {
    const std::vector<TSetCase> cases = {
        {"one", {"anna@example.org"}, {}, {}, {}, {}, {}, "Hello", "Body\r\n", "", {}, true},
        {"three",
         {"\"Doe, John\" <john@example.org>", "Jörg Müller <joerg@example.de>", "plain@example.net"},
         {"cc@example.org"},
         {"Hidden <bcc@example.org>"},
         {},
         {},
         {},
         "Grüße aus Köln",
         "Zeile eins\r\nZeile zwei\r\n",
         "<p>Hi</p>\r\n",
         {"/home/u/a file.pdf", "/home/u/b.png"},
         true},
        {"lists",
         {},
         {},
         {},
         {"Club: members, 2026", "Say \"hi\"", "plain"},
         {"/data/a,b.csv", "/data/c.csv"},
         {"Sub\\Folder, two"},
         "Newsletter",
         "",
         "<b>x</b>\r\n",
         {},
         false},
    };
    test::TScratchFolder dir;
    // The values carry a comma, quotes and outer blanks, which an INI writer or reader could
    // easily lose. TextFormat and HtmlFormat differ, so reading one in place of the other would be
    // noticed.
    TDraftConfig config{"contact", "dsv", "Main, account", "Profile \"A\"", true, false, " spaced.css "};
    for (const TSetCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Nothing in this test creates Out/Drafts, so the draft has to make the folders when it
        // writes; the check for mode 0700 further down depends on that.
        const std::string path = dir.Path() + "/Out/Drafts/" + c.Name + ".r2822";
        {
            // The writing object ends with this block, so whatever the second object returns can
            // only have come from the files.
            TDraftFile draft;
            draft.SetFileName(path);
            WriteSet(draft, c, config);
        }
        TDraftFile back;
        back.SetFileName(path);
        ASSERT_TRUE(back.Read());
        EXPECT_EQ(back.To, c.To);
        EXPECT_EQ(back.Cc, c.Cc);
        EXPECT_EQ(back.Bcc, c.Bcc);
        EXPECT_EQ(back.XHeader.Distribution, c.Lists);
        EXPECT_EQ(back.XHeader.Files, c.Files);
        EXPECT_EQ(back.XHeader.Folders, c.Folders);
        EXPECT_EQ(back.Subject, c.Subject);
        EXPECT_EQ(back.Attachments, c.Attachments);
        std::string text, html;
        // ReadBody returns whether there was a body to read, and the string stays empty when there
        // was none. For the first case the text call gives true and the HTML call false.
        EXPECT_EQ(back.ReadBody(dpText, text), !c.Text.empty());
        EXPECT_EQ(back.ReadBody(dpHtml, html), !c.Html.empty());
        EXPECT_EQ(text, c.Text);
        EXPECT_EQ(html, c.Html);
        if (c.WithConfig) {
            EXPECT_EQ(back.Config.Account, config.Account);
            EXPECT_EQ(back.Config.Style, config.Style);
            EXPECT_EQ(back.Config.Filter, config.Filter);
            EXPECT_EQ(back.Config.Book, config.Book);
            EXPECT_TRUE(back.Config.TextFormat);
            EXPECT_FALSE(back.Config.HtmlFormat);
            EXPECT_EQ(back.Config.StylingFile, config.StylingFile);
        } else {
            // A set without a settings part is still a valid set: Read succeeded above, and the
            // settings keep their empty and false defaults.
            EXPECT_FALSE(Exists(DraftPartPath(path, dpConfig)));
            EXPECT_EQ(back.Config.Account, "");
            EXPECT_FALSE(back.Config.TextFormat);
            EXPECT_FALSE(back.Config.HtmlFormat);
        }
        // Walks the part kinds as consecutive numbers from header to settings. Parts a case does
        // not have are skipped, since Mode would return -1 for them; those on disk must be private
        // to the user whatever the umask is.
        for (int kind = dpHeader; kind <= dpConfig; ++kind)
            if (Exists(DraftPartPath(path, kind))) {
                EXPECT_EQ(Mode(DraftPartPath(path, kind)), 0600) << kind;
            }
        EXPECT_EQ(Mode(dir.Path() + "/Out/Drafts"), 0700);

        // The email package and configparser read the same.
        std::vector<std::string> args = {path};
        if (c.WithConfig) args.push_back(DraftPartPath(path, dpConfig));
        test::TOracleResult r = test::RunOracle("draft_set.py", args);
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        auto expectAddresses = [&](const char* name, const std::vector<std::string>& items) {
            for (const std::string& item : items) {
                size_t lt = item.find('<');
                std::string address =
                    lt == std::string::npos ? item : item.substr(lt + 1, item.size() - lt - 2);
                std::string display = lt == std::string::npos ? "" : item.substr(0, lt - 1);
                // The email package hands over display names without their quotes, so "Doe, John"
                // loses its outer pair here before the comparison.
                if (!display.empty() && display.front() == '"')
                    display = display.substr(1, display.size() - 2);
                EXPECT_NE(r.Output.find(std::string(name) + "\t" + display + "\t" + address + "\n"),
                          std::string::npos)
                    << name << " " << item << "\n"
                    << r.Output;
            }
        };
        expectAddresses("To", c.To);
        expectAddresses("Cc", c.Cc);
        expectAddresses("Bcc", c.Bcc);
        EXPECT_NE(r.Output.find("Subject\t" + c.Subject + "\n"), std::string::npos) << r.Output;
        // Python's email parser does not raise on malformed headers but collects defects, so their
        // number has to be asked for explicitly.
        EXPECT_NE(r.Output.find("defects\t0\n"), std::string::npos) << r.Output;
        if (!c.Lists.empty()) {
            // The list header follows CSV quoting: an item with a comma is wrapped in quotes, an
            // inner quote is doubled, and a plain item stays bare. The expected line is a literal,
            // which works because only one case has lists.
            EXPECT_NE(r.Output.find("X-Distribution\t\"Club: members, 2026\", \"Say \"\"hi\"\"\", plain\n"),
                      std::string::npos)
                << r.Output;
        }
        if (c.WithConfig) {
            // Flags are written as 1 and 0, while commas and quotes in values appear to
            // configparser just as they were set. StylingFile is checked only through Read above.
            for (const char* line :
                 {"cfg\tPROFILE\tAccount\tMain, account\n", "cfg\tPROFILE\tStyle\tProfile \"A\"\n",
                  "cfg\tADDRESS BOOK\tFilter\tcontact\n", "cfg\tADDRESS BOOK\tBook\tdsv\n",
                  "cfg\tSTYLE\tText Format\t1\n", "cfg\tSTYLE\tHtml Format\t0\n"})
                EXPECT_NE(r.Output.find(line), std::string::npos) << line << r.Output;
        }
    }
}

// Compares the raw bytes, because a round trip alone would not notice a changed layout that the
// reader happens to accept.
TEST(DraftFileTest, HeaderLinesAsWritten) {
    test::TScratchFolder dir;
    TDraftFile draft;
    draft.SetFileName(dir.File("a.r2822"));
    // A line break inside a value must not start a header line of its own. CR and LF each turn
    // into one blank, so CR LF leaves two blanks in the subject, while the lone LF in the file
    // name below leaves one.
    draft.Subject = "Line\r\nInjected: yes";
    draft.To = {"a@x.org", "b@x.org", "c@x.org"};
    draft.XHeader.Files = {"/p/with\nnewline.csv"};
    draft.WriteHeader();
    // Addresses are folded one to a line, with four blanks marking the continuation. In-Reply-To
    // is written even when empty, whereas the empty Cc, Bcc and list headers are left out.
    EXPECT_EQ(test::ReadFileBytes(dir.File("a.r2822")), "Subject: Line  Injected: yes\r\n"
                                                        "In-Reply-To: \r\n"
                                                        "To: a@x.org,\r\n"
                                                        "    b@x.org,\r\n"
                                                        "    c@x.org\r\n"
                                                        "X-Files: /p/with newline.csv\r\n");
    TDraftFile back;
    back.SetFileName(dir.File("a.r2822"));
    back.ReadHeader();
    EXPECT_EQ(back.Subject, "Line  Injected: yes");
}

TEST(DraftFileTest, ReadsOlderAndForeignHeaders) {
    test::TScratchFolder dir;
    // Newsgroups wins over X-Distribution; unquoted lists split at commas as they always did;
    // encoded words are decoded.
    dir.Write("old.r2822", "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"
                           "In-Reply-To: <id@host>\r\n"
                           "Newsgroups: news one, news two\r\n"
                           "X-Distribution: ignored\r\n"
                           "X-Folder: a, b ,, c\r\n");
    TDraftFile draft;
    draft.SetFileName(dir.File("old.r2822"));
    ASSERT_TRUE(draft.Read());
    EXPECT_EQ(draft.Subject, "Grüße");
    EXPECT_EQ(draft.InReplyTo, "<id@host>");
    EXPECT_EQ(draft.XHeader.Distribution, (std::vector<std::string>{"news one", "news two"}));
    // Blanks around an item are trimmed and an empty item is dropped, so "a, b ,, c" gives three
    // folders and not four.
    EXPECT_EQ(draft.XHeader.Folders, (std::vector<std::string>{"a", "b", "c"}));
}

// The header part is what makes a set. One name has only a text part beside it and the other is a
// folder, and both must raise the same message, naming the header path.
TEST(DraftFileTest, MissingOrUnreadableHeaderPartRaises) {
    test::TScratchFolder dir;
    dir.Write("x.txt", "only a body\r\n");
    ::mkdir(dir.File("folder.r2822").c_str(), 0700);
    for (const char* name : {"x.r2822", "folder.r2822"}) {
        TDraftFile draft;
        draft.SetFileName(dir.File(name));
        // Caught by hand because the message is compared as well as the type. ADD_FAILURE records
        // a failure when Read returns normally and throws nothing that the handler could catch.
        try {
            draft.Read();
            ADD_FAILURE() << name;
        } catch (const EDraftFileError& e) {
            EXPECT_EQ(e.Message(), "Cannot load message from file " + dir.File(name));
        }
    }
}

TEST(DraftFileTest, EmptyBodyAndAttachmentsDeleteTheirParts) {
    test::TScratchFolder dir;
    TDraftFile draft;
    draft.SetFileName(dir.File("d.r2822"));
    draft.Attachments = {"/a"};
    draft.WriteBody(dpHtml, "<p>x</p>");
    draft.WriteAttachments();
    ASSERT_TRUE(Exists(dir.File("d.html")));
    ASSERT_TRUE(Exists(dir.File("d.att")));
    // The parts were confirmed to exist first, so their absence afterwards proves a deletion. If
    // an emptied body kept its file, the next Read would bring the old text back.
    draft.Attachments.clear();
    draft.WriteBody(dpHtml, "");
    draft.WriteAttachments();
    EXPECT_FALSE(Exists(dir.File("d.html")));
    EXPECT_FALSE(Exists(dir.File("d.att")));
}

// Lets each part in turn fail during a staged write, then demands that all five parts on disk
// still hold their earlier bytes. Both sets have every part filled, so each kind is really written
// and the failure does occur.
TEST(DraftFileTest, WriteFailingHalfWayLeavesThePreviousSet) {
    test::TScratchFolder dir;
    const std::string path = dir.File("s.r2822");
    TSetCase old{"old",          {"old@x.org"},    {},       {},  {}, {}, {}, "Old",
                 "old text\r\n", "<p>old</p>\r\n", {"/old"}, true};
    TDraftConfig config{"contact", "", "Acc", "Prof", true, true, "old.css"};
    {
        TDraftFile draft;
        draft.SetFileName(path);
        WriteSet(draft, old, config);
    }
    std::vector<std::string> before;
    // Stored in the order of the kinds and looked up by kind later, which relies on dpHeader being
    // 0 and the others following without gaps.
    for (int kind = dpHeader; kind <= dpConfig; ++kind)
        before.push_back(test::ReadFileBytes(DraftPartPath(path, kind)));

    // The same order as WriteSet writes. With dpConfig nothing is complete when the failure
    // strikes; with dpAttachments the other four parts are already staged.
    for (int failing : {dpConfig, dpHeader, dpText, dpHtml, dpAttachments}) {
        SCOPED_TRACE(failing);
        TDraftFile draft;
        draft.SetFileName(path);
        // The hook is given the final path of the part, not that of a temporary file, so
        // DraftPartPath can pick the one to fail.
        draft.OnPartHalfWritten = [&](const std::string& part) {
            if (part == DraftPartPath(path, failing)) throw EDraftFileError("disk full");
        };
        TSetCase next{
            "new",        {"new@x.org"},      {},  {}, {}, {}, {}, "New", "new text, a much longer one\r\n",
            "<p>new</p>", {"/new1", "/new2"}, true};
        draft.BeginWrite();
        EXPECT_THROW(
            {
                WriteSet(draft, next, TDraftConfig{"list", "wab", "B", "C", false, true, "new.css"});
                draft.CommitWrite();
            },
            EDraftFileError);
        draft.BeginWrite(); // drops the staged parts
        for (int kind = dpHeader; kind <= dpConfig; ++kind)
            EXPECT_EQ(test::ReadFileBytes(DraftPartPath(path, kind)), before[static_cast<size_t>(kind)])
                << kind;
    }
    // Nothing left behind but the five parts.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 5);
}

TEST(DraftFileTest, CopyNeverOverwritesAndDeleteRemovesEveryPart) {
    test::TScratchFolder dir;
    TDraftFile draft;
    draft.SetFileName(dir.File("a.r2822"));
    draft.Subject = "A";
    draft.WriteConfig(TDraftConfig{});
    draft.WriteHeader();
    draft.WriteBody(dpText, "t");
    EXPECT_TRUE(draft.CopyTo(dir.File("b.r2822")));
    // The body was given as "t" without a line end, yet the stored part ends in CR LF.
    EXPECT_EQ(test::ReadFileBytes(dir.File("b.txt")), "t\r\n");
    EXPECT_EQ(Mode(dir.File("b.cfg")), 0600);

    // Only the header of the target exists. CopyTo must then refuse the whole set, since adding
    // the text and settings alone would attach them to somebody else's message.
    dir.Write("c.r2822", "Subject: mine\r\n");
    EXPECT_FALSE(draft.CopyTo(dir.File("c.r2822")));
    EXPECT_EQ(test::ReadFileBytes(dir.File("c.r2822")), "Subject: mine\r\n");
    EXPECT_FALSE(Exists(dir.File("c.txt")));
    EXPECT_FALSE(Exists(dir.File("c.cfg")));

    EXPECT_TRUE(draft.DeleteParts());
    for (const char* ext : {".r2822", ".cfg", ".txt"})
        EXPECT_FALSE(Exists(dir.File(std::string("a") + ext)));
    EXPECT_TRUE(Exists(dir.File("b.r2822")));
}

TEST(DraftFileTest, PartExtensions) {
    // Bits above the kind are ignored, so 0x80 | 2 still means the HTML part, while 5 lies past
    // the last kind and has no extension.
    EXPECT_EQ(DraftPartExtension(0x80 | 2), ".html");
    EXPECT_EQ(DraftPartExtension(5), "");
    // Only the extension of the file name is replaced; the dot in the folder name must stay
    // untouched.
    EXPECT_EQ(DraftPartPath("/a.b/c.r2822", dpConfig), "/a.b/c.cfg");
}

} // namespace
} // namespace vorn
