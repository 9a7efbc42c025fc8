// The draft controller against fake editing frames on a temporary data root.

#include "mailer/DraftIO.h"

#include "common/SorvoFolder.h"
#include "tests/mailer/FakeFrames.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace vorn {
namespace {

// Lists the single files of a folder, so a full draft counts as five entries. The error code makes
// a missing folder an empty list instead of an exception, and sorting is needed because directory
// order is unspecified.
std::vector<std::string> Sets(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs a draft controller against fake header and text frames. The tests change the frames, call
// the controller, then look at the files under a temporary data root and at the number of change
// events.
class DraftIOTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The data root is a global, so its value is kept for TearDown. DerivePaths has to follow
        // each change of DataRoot, because DraftsFolder, SentFolder and the others are computed
        // from it.
        savedRoot = DataRoot;
        DataRoot = dir.Path() + "/";
        DerivePaths();
        io.BindFrames(head, text);
        io.OnDraftChanged = [this](TDraftIO&) { ++changes; };
        // Recipients, attachments and both bodies are filled, so a plain Save writes all five
        // parts; tests that expect fewer empty something first.
        head.Lines["To:"] = {"anna@example.org", "\"Doe, John\" <john@example.org>"};
        head.Lines["Bcc:"] = {"hidden@example.org"};
        head.Subject = "Grüße";
        head.Attachments = {"/tmp/a.pdf"};
        text.Text = "Hello\r\n";
        text.Html = "<p>Hello</p>\r\n";
    }
    void TearDown() override {
        // Without this, later tests in the same process would work with folders inside a scratch
        // folder that is gone.
        DataRoot = savedRoot;
        DerivePaths();
    }

    test::TScratchFolder dir;
    std::string savedRoot;
    test::TFakeHead head;
    test::TFakeText text;
    // Declared after the two frames, so it is destroyed before them and never outlives what it is
    // bound to.
    TDraftIO io;
    int changes = 0;
};

TEST_F(DraftIOTest, SavingANewDraftTwiceMakesOneSetAndOneEvent) {
    io.Save();
    const std::string first = io.FileName();
    text.Text = "Changed\r\n";
    // The second save must write over the first set under the same name. Only the first one adds a
    // draft to the folder, so the event count stays at 1.
    io.Save();
    EXPECT_EQ(io.FileName(), first);
    EXPECT_EQ(changes, 1);
    // Saving alone does not set the folder kind. It becomes Drafts when the same file is loaded,
    // as the second controller shows below.
    EXPECT_EQ(io.FolderKind(), TDraftFolderKind::None);
    const std::string base = std::filesystem::path(first).stem().string();
    EXPECT_EQ(Sets(DraftsFolder), (std::vector<std::string>{base + ".att", base + ".cfg", base + ".html",
                                                            base + ".r2822", base + ".txt"}));

    test::TFakeHead head2;
    // Emptied so that the account and profile found after Load must come from the saved settings
    // and not from the defaults of the fake.
    head2.Account = head2.Profile = "";
    test::TFakeText text2;
    TDraftIO other;
    other.BindFrames(head2, text2);
    other.Load(first, 5);
    EXPECT_EQ(other.SessionId(), 5);
    EXPECT_EQ(other.FolderKind(), TDraftFolderKind::Drafts);
    EXPECT_EQ(head2.Lines, head.Lines);
    EXPECT_EQ(head2.Subject, head.Subject);
    EXPECT_EQ(head2.Attachments, head.Attachments);
    EXPECT_EQ(head2.Account, "Main");
    EXPECT_EQ(head2.Profile, "News");
    EXPECT_EQ(head2.HeaderType, mkContact);
    EXPECT_EQ(head2.Book, bkDsv);
    EXPECT_EQ(head2.Styling, "plain.css");
    EXPECT_EQ(text2.Text, "Changed\r\n");
    EXPECT_EQ(text2.Html, text.Html);
}

// Saves one set twice, first as a regular e-mail and then as a newsletter without HTML, and opens
// it in a frame that does not offer the saved account.
TEST_F(DraftIOTest, UnknownAccountLeavesTheBoxAndEmptiedBodyLosesItsPart) {
    io.Save();
    text.Html.clear();
    head.HeaderType = mkList;
    // Removes the To lines from the frame, so those found after reloading can only be the ones the
    // controller kept from the first save.
    head.Lines.clear();
    head.Lines["List:"] = {"Club: members, 2026"};
    io.Save();
    EXPECT_FALSE(std::filesystem::exists(DraftPartPath(io.FileName(), dpHtml)));

    // The newsletter kept the regular e-mail's To lines of the same set.
    test::TFakeHead back;
    // The saved account is not among the choices, so Load leaves the selection as it was instead
    // of showing an account that does not exist here.
    back.Accounts = {"Other"};
    back.Account = "Other";
    test::TFakeText backText;
    TDraftIO reader;
    reader.BindFrames(back, backText);
    reader.Load(io.FileName(), 0);
    EXPECT_EQ(back.Account, "Other");
    EXPECT_EQ(back.Lines["List:"], (std::vector<std::string>{"Club: members, 2026"}));
    EXPECT_EQ(back.Lines["To:"],
              (std::vector<std::string>{"anna@example.org", "\"Doe, John\" <john@example.org>"}));
    EXPECT_EQ(backText.Html, "");
}

// A set saved while the content box was blank asks for neither body; it opens in the body it
// holds. A set with a content chosen opens in that content, whatever its bodies hold.
TEST_F(DraftIOTest, ASetAskingForNeitherBodyOpensInTheBodyItHolds) {
    // The first two flags are the content asked for on saving, the last two the content shown
    // after loading. With neither asked for, HTML wins if both bodies hold something; "<p></p>"
    // counts as empty, so the text opens; with two empty bodies neither is chosen.
    struct Case {
        const char* what;
        bool text, html;
        std::string textBody, htmlBody;
        bool openText, openHtml;
    } cases[] = {
        {"neither, HTML held", false, false, "", "<p>Spring news</p>\r\n", false, true},
        {"neither, both held", false, false, "Spring news\r\n", "<p>Spring news</p>\r\n", false, true},
        {"neither, text held", false, false, "Spring news\r\n", "<p></p>\r\n", true, false},
        {"neither, nothing held", false, false, "", "", false, false},
        {"plain text chosen, HTML held", true, false, "", "<p>Spring news</p>\r\n", true, false},
        {"HTML chosen, text held", false, true, "Spring news\r\n", "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clear also empties the frames, so the fields of the case must be set after it. Without
        // it each case would be saved over the previous set.
        io.Clear(); // a new draft each time
        head.Text = c.text;
        head.Html = c.html;
        text.Text = c.textBody;
        text.Html = c.htmlBody;
        io.Save();
        // Reads the file directly, which keeps what was saved apart from the choice that Load
        // makes when opening.
        TDraftFile saved;
        saved.SetFileName(io.FileName());
        ASSERT_TRUE(saved.Read());
        EXPECT_EQ(saved.Config.TextFormat, c.text); // the set is written as it was asked
        EXPECT_EQ(saved.Config.HtmlFormat, c.html);

        test::TFakeHead back;
        test::TFakeText backText;
        TDraftIO reader;
        reader.BindFrames(back, backText);
        reader.Load(io.FileName(), 0);
        EXPECT_EQ(back.Text, c.openText);
        EXPECT_EQ(back.Html, c.openHtml);
        // Both bodies are loaded whichever one opens, so the text of the content not shown is not
        // lost.
        EXPECT_EQ(backText.Text, c.textBody);
        EXPECT_EQ(backText.Html, c.htmlBody);
    }
}

TEST_F(DraftIOTest, MovesKeepTheSessionAndDeleteTheOldSet) {
    struct TMove {
        void (TDraftIO::*Move)();
        std::string* Folder;
        int Kind;
        const char* Failure;
    };
    const std::vector<TMove> moves = {
        {&TDraftIO::MoveToSending, &SendingFolder, 3, "Could not save file to sending folder"},
        {&TDraftIO::MoveInterruptedToSending, &SendingFolder, 3, "Could not save file to sending folder"},
        {&TDraftIO::MoveToInterrupted, &InterruptedFolder, 2, "Could not save file to interrupted folder"},
        {&TDraftIO::MoveToSent, &SentFolder, 4, "Could not save file to sent folder"},
    };
    for (const TMove& m : moves) {
        SCOPED_TRACE(m.Failure);
        // Two of the moves share the sending folder, and files left from an earlier turn would
        // spoil the counts below.
        std::filesystem::remove_all(dir.Path() + "/Out");
        io.Clear();
        head.Subject = "Moving";
        io.Save();
        // Loading the draft again attaches session 42, which the move must carry along to the new
        // file.
        io.Load(io.FileName(), 42);
        const std::string old = io.FileName();
        const int before = changes;
        (io.*m.Move)();
        EXPECT_EQ(io.FolderKind(), static_cast<TDraftFolderKind>(m.Kind));
        EXPECT_EQ(io.SessionId(), 42);
        EXPECT_EQ(changes, before + 1);
        EXPECT_EQ(GetDraftFolderKind(io.FileName()), static_cast<TDraftFolderKind>(m.Kind));
        EXPECT_TRUE(Sets(DraftsFolder).empty());
        EXPECT_EQ(Sets(*m.Folder).size(), 2u); // header and settings: the editors were cleared
        EXPECT_FALSE(std::filesystem::exists(old));

        // A plain file where the folder should be.
        std::filesystem::remove_all(*m.Folder);
        // A plain file in place of the folder makes creating it impossible, so the move has to
        // fail with the message for its target. The path is made relative because Write takes
        // names within the scratch folder.
        dir.Write(std::filesystem::relative(*m.Folder, dir.Path()).string(), "not a folder");
        const std::string current = io.FileName();
        try {
            (io.*m.Move)();
            ADD_FAILURE();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), m.Failure);
        }
        // A failed move must not switch to a name that was never written.
        EXPECT_EQ(io.FileName(), current);
        std::filesystem::remove(*m.Folder);
    }
}

// With no file name yet there is no old set to remove. The move writes the five parts straight
// into the sending folder and reports one change.
TEST_F(DraftIOTest, MovingAnUnsavedDraftWritesTheSetAndDeletesNothing) {
    io.MoveToSending();
    EXPECT_EQ(Sets(SendingFolder).size(), 5u);
    EXPECT_EQ(io.FolderKind(), TDraftFolderKind::Sending);
    EXPECT_EQ(changes, 1);
}

TEST_F(DraftIOTest, AFailedMoveLeavesTheOldSetAndTheName) {
    io.Save();
    const std::string old = io.FileName();
    const std::string header = test::ReadFileBytes(old);
    // Fails while the text part of the new set is being written. The changed subject would reveal
    // a touched old header, and the empty sent folder shows that no part of the new set was put in
    // place.
    io.OnPartHalfWritten = [](const std::string& part) {
        if (part.ends_with(".txt")) throw EDraftFileError("disk full");
    };
    head.Subject = "New subject";
    EXPECT_THROW(io.MoveToSent(), EDraftFileError);
    EXPECT_EQ(io.FileName(), old);
    EXPECT_EQ(io.FolderKind(), TDraftFolderKind::None);
    EXPECT_EQ(test::ReadFileBytes(old), header);
    EXPECT_TRUE(Sets(SentFolder).empty());
}

TEST_F(DraftIOTest, OpeningASentDraftOpensACopy) {
    io.MoveToSent();
    const std::string sent = io.FileName();
    const std::string bytes = test::ReadFileBytes(sent);
    io.Clear();
    io.Load(sent, 9);
    const int before = changes;
    // The sent set is a record and must stay as it is, so its contents are copied to a new name in
    // Drafts. The copy has no mailing of its own, hence session 0 in place of 9.
    io.OpenForeign(sent);
    EXPECT_EQ(test::ReadFileBytes(sent), bytes);
    EXPECT_EQ(Sets(SentFolder).size(), 5u);
    EXPECT_EQ(io.FolderKind(), TDraftFolderKind::Drafts);
    EXPECT_EQ(io.SessionId(), 0);
    EXPECT_EQ(changes, before + 1);
    EXPECT_NE(io.FileName(), sent);
    EXPECT_EQ(GetDraftFolderKind(io.FileName()), TDraftFolderKind::Drafts);
    EXPECT_EQ(head.Subject, "Grüße");
    EXPECT_EQ(text.Html, "<p>Hello</p>\r\n");

    const std::string open = io.FileName();
    // A file that is not there is no reason to lose the current work: the call returns normally
    // and the open draft keeps its name.
    io.OpenForeign(dir.File("missing.r2822"));
    EXPECT_EQ(io.FileName(), open);
}

TEST_F(DraftIOTest, ForgetFileIgnoresCaseAndKeepsTheEditors) {
    io.MoveToInterrupted();
    io.Load(io.FileName(), 3);
    std::string upper = io.FileName();
    // Changes the whole path, folders included, so the match has to be made on the names and not
    // by looking up the file. The cast matters because toupper is undefined for negative char
    // values.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    io.ForgetFile(dir.File("other.r2822"));
    EXPECT_EQ(io.SessionId(), 3);
    io.ForgetFile(upper);
    EXPECT_EQ(io.FileName(), "");
    EXPECT_EQ(io.SessionId(), 0);
    EXPECT_EQ(io.FolderKind(), TDraftFolderKind::None);
    EXPECT_EQ(head.Subject, "Grüße");
}

// No set is written between the two claims, so claiming a name must itself reserve it. The save by
// a separate controller then has to pass over both.
TEST_F(DraftIOTest, ClaimedNamesAreNeverShared) {
    std::string a, b;
    ASSERT_TRUE(ClaimDatedDraftName(DraftsFolder, a));
    ASSERT_TRUE(ClaimDatedDraftName(DraftsFolder, b));
    EXPECT_NE(a, b);
    TDraftIO second;
    test::TFakeHead head2;
    test::TFakeText text2;
    second.BindFrames(head2, text2);
    second.Save();
    EXPECT_NE(second.FileName(), a);
    EXPECT_NE(second.FileName(), b);
}

} // namespace
} // namespace vorn
