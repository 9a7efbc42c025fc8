// The out-box browser dialog offscreen over draft sets in the four Out folders.

#include "mailer/ui/DraftOpenDlg.h"

#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "mailer/DraftFileMod.h"
#include "mailer/ui/MailReportFra.h"
#include "tests/support/QtWidgets.h"
#include "tests/support/ScratchFolder.h"

#include <QDate>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>

namespace vorn {
namespace {

// Each test gets its own scratch data root with six drafts: three in Drafts and one each in
// Interrupted, In Progress and Sent. Only the interrupted and the sent draft get a session row, so
// a report as well as the text for a missing session can be reached.
class DraftOpenDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureQtWidgets();
        EngineStartup();
        // DataRoot and the folder names derived from it are globals. The old root is kept for
        // TearDown, and DerivePaths has to run after the change, or the drafts below would go
        // under the previous root.
        savedRoot = DataRoot;
        DataRoot = dir.Path() + "/";
        DerivePaths();
        // The subjects name the expected place in the list: 20261214-00003 comes before
        // 20261214-00001, and that before 20261213-00002. The upper-case extension of the third
        // file must not keep it out of the list.
        Draft(DraftsFolder + "/20261213-00002.r2822", "Older");
        Draft(DraftsFolder + "/20261214-00001.r2822", "Newest");
        Draft(DraftsFolder + "/20261214-00003.R2822", "Upper case");
        interrupted = InterruptedFolder + "/20261214-00001.r2822";
        Draft(interrupted, "Stopped");
        Draft(SendingFolder + "/20261214-00001.r2822", "Going");
        sent = SentFolder + "/20261210-00001.r2822";
        Draft(sent, "Done");
        // Sessions of the interrupted and the sent draft.
        TSessionModule m;
        // Session edits the session table directly, so the tables must be open here; they are
        // closed again before a test runs the dialog.
        m.OpenTables(TablesFolder);
        interruptedSession = Session(m, 1, interrupted);
        sentSession = Session(m, 3, sent);
        m.CloseTables();
    }
    void TearDown() override {
        DefaultSession().SetActive(false);
        EngineShutdown();
        DataRoot = savedRoot;
        DerivePaths();
    }
    // Writes a draft with a config and a header but no text. The recipient and the config value
    // contact turn up again in columns 1 and 2 of the tree.
    static void Draft(const std::string& path, const std::string& subject) {
        TDraftFile d;
        d.SetFileName(path);
        d.Subject = subject;
        d.To = {"someone@example.org"};
        d.WriteConfig(TDraftConfig{"contact", "", "", "", true, false, ""});
        d.WriteHeader();
    }
    // Creates a session row, ties it to the draft's path and then sets the stage and the report
    // counters by hand, because no mailing runs here. Returns the new id, by which the tests look
    // the row up again.
    static int32_t Session(TSessionModule& m, int stage, const std::string& path) {
        int32_t id = 0;
        m.CreateSession(abSorvo, 1, id, "", "s", Date());
        m.SessionTable.SetIndexName("");
        // Puts the cursor on the new row; Edit and Post below change whichever row is current.
        m.SessionTable.FindKey({Variant(id)});
        m.SetSessionDraft(id, path);
        m.SessionTable.Edit();
        m.SessionTable.FieldByName("send_stage").SetAsInteger(stage);
        m.SessionTable.FieldByName("report_trail_size").SetAsInteger(4);
        m.SessionTable.FieldByName("report_last_sent_no").SetAsInteger(0);
        m.SessionTable.Post();
        return id;
    }
    // Runs the browser; user acts on the dialog once it shows (and closes it).
    bool Run(const std::function<void(TDraftOpenDialog&)>& user) {
        TDraftOpenDialog dialog;
        // The timer can fire only in the event loop that browse.Run starts, so it is armed before
        // that call. With the dialog as its context, the call is dropped if the dialog is
        // destroyed first.
        QTimer::singleShot(0, &dialog, [&] { user(dialog); });
        return browse.Run(dialog);
    }
    // Top-level rows stand in the order of the tabs: 0 Drafts, 1 Interrupted, 2 In Progress, 3
    // Sent. The drafts hang as children under column 0 of their folder's row.
    static QStandardItem* Node(TDraftOpenDialog& d, int row) { return d.Model->item(row, 0); }
    static void Focus(TDraftOpenDialog& d, QStandardItem* item) { d.ElTree1->setCurrentIndex(item->index()); }
    static std::string Memo(TDraftOpenDialog& d) {
        return d.MailReportFrame1->Memo1->toPlainText().toStdString();
    }

    test::TScratchFolder dir;
    std::string savedRoot, interrupted, sent;
    int32_t interruptedSession = 0, sentSession = 0;
    TBrowseOut browse;
};

// Goes through one whole visit: captions, order, reports, a deletion and the opening of a draft.
// Most checks run in the callback while the dialog exists; the outcome is checked on browse, the
// files and the tables after Run.
TEST_F(DraftOpenDlgTest, BrowseReportDeleteAndOpen) {
    std::vector<std::pair<std::string, int32_t>> deleted;
    browse.OnDraftDeleted = [&](const std::string& p, int32_t id) { deleted.emplace_back(p, id); };
    std::string opened;
    const bool chosen = Run([&](TDraftOpenDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Open Draft or Sent Email");
        ASSERT_EQ(d.ElPageControl1->count(), 4);
        EXPECT_EQ(d.ElPageControl1->tabText(2), "In Progress");
        ASSERT_EQ(d.Model->rowCount(), 4);
        EXPECT_EQ(Node(d, 0)->text(), "Drafts");
        EXPECT_EQ(Node(d, 1)->text(), "Interrupted (Try Again)");
        EXPECT_EQ(Node(d, 2)->text(), "In Progress");
        EXPECT_EQ(Node(d, 3)->text(), "Sent");
        // Start tab Drafts: only its node is open; its drafts by date and counter, newest first.
        EXPECT_TRUE(d.ElTree1->isExpanded(Node(d, 0)->index()));
        EXPECT_FALSE(d.ElTree1->isExpanded(Node(d, 3)->index()));
        QStandardItem* drafts = Node(d, 0);
        ASSERT_EQ(drafts->rowCount(), 3);
        EXPECT_EQ(drafts->child(0, 0)->text(), "Upper case");
        EXPECT_EQ(drafts->child(1, 0)->text(), "Newest");
        EXPECT_EQ(drafts->child(2, 0)->text(), "Older");
        // Columns 3 and 4 come from the file name 20261213-00002: the date in the short form of
        // the locale, and the counter without its leading zeros, so 00002 shows as 2.
        EXPECT_EQ(drafts->child(2, 3)->text(), QLocale().toString(QDate(2026, 12, 13), QLocale::ShortFormat));
        EXPECT_EQ(drafts->child(2, 4)->text(), "2");
        EXPECT_EQ(drafts->child(2, 1)->text(), "someone@example.org");
        EXPECT_EQ(drafts->child(2, 2)->text(), "contact");

        // Reports on focus; a folder node leaves the memo as it is.
        d.ElPageControl1->setCurrentIndex(1);
        // A change of tab opens the node of that folder and closes the one that was open before.
        EXPECT_TRUE(d.ElTree1->isExpanded(Node(d, 1)->index()));
        EXPECT_FALSE(d.ElTree1->isExpanded(Node(d, 0)->index()));
        Focus(d, Node(d, 1)->child(0, 0));
        // The numbers are those Session stored: report_last_sent_no 0 gives the tried emails and
        // report_trail_size 4 the total.
        EXPECT_EQ(Memo(d), "Interrupted mailing: tried 0 out of 4 emails.\n\n");
        Focus(d, drafts->child(1, 0));
        EXPECT_EQ(Memo(d), "(no mail session logged)");
        Focus(d, Node(d, 2));
        EXPECT_EQ(Memo(d), "(no mail session logged)");

        // Delete the sent draft with its session (Delete key on the tree).
        Focus(d, Node(d, 3)->child(0, 0));
        // rfind limited to position 0 tests the beginning only, so the rest of the report may
        // vary.
        EXPECT_EQ(Memo(d).rfind("Completed mailing: ", 0), 0u);
        d.ElTree1->setFocus();
        QTest::keyClick(d.ElTree1, Qt::Key_Delete);
        // The folder node stays when its last draft is gone, and the memo is emptied instead of
        // still showing the report of the deleted draft.
        EXPECT_EQ(Node(d, 3)->rowCount(), 0);
        EXPECT_EQ(Memo(d), "");

        // Open the oldest draft.
        Focus(d, drafts->child(2, 0));
        // Read before the click closes the dialog, to compare it with ChosenFile after Run.
        opened = d.SelectedFile();
        QTest::mouseClick(d.OpenBtn, Qt::LeftButton);
    });
    EXPECT_TRUE(chosen);
    EXPECT_EQ(browse.ChosenFile, DraftsFolder + "/20261213-00002.r2822");
    // The opened draft has no session row, which is told by id 0.
    EXPECT_EQ(browse.ChosenSession, 0);
    EXPECT_EQ(opened, browse.ChosenFile);
    EXPECT_FALSE(std::filesystem::exists(sent));
    // Path and session id arrive as a pair, once for the deleted draft and not for the opened one.
    EXPECT_EQ(deleted, (std::vector<std::pair<std::string, int32_t>>{{sent, sentSession}}));
    EXPECT_EQ(browse.DeletedCount, 1);

    // The session went with it; the interrupted one is still there.
    TSessionModule m;
    m.OpenTables(TablesFolder);
    m.SessionTable.SetIndexName("");
    EXPECT_FALSE(m.SessionTable.FindKey({Variant(sentSession)}));
    EXPECT_TRUE(m.SessionTable.FindKey({Variant(interruptedSession)}));
    m.CloseTables();
}

TEST_F(DraftOpenDlgTest, DoubleClickOnAFolderNodeOpensNothing) {
    browse.StartTab = TDraftFolderKind::Interrupted;
    const bool chosen = Run([&](TDraftOpenDialog& d) {
        EXPECT_EQ(d.ElPageControl1->currentIndex(), 1);
        Focus(d, Node(d, 1)->child(0, 0));
        EXPECT_EQ(d.SelectedSession(), interruptedSession);
        Focus(d, Node(d, 0));
        // A draft was selected just before, so this also shows that moving to a folder node gives
        // up the earlier file and session.
        EXPECT_EQ(d.SelectedFile(), "");
        EXPECT_EQ(d.SelectedSession(), 0);
        // Emitting the signal directly avoids working out the node's position on the screen. The
        // dialog closes, yet Run returns false because no file was chosen.
        emit d.ElTree1->doubleClicked(Node(d, 0)->index());
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_FALSE(chosen);
    EXPECT_EQ(browse.ChosenFile, "");
}

TEST_F(DraftOpenDlgTest, ScaleAndCancel) {
    browse.SetScale(1.5);
    const bool chosen = Run([&](TDraftOpenDialog& d) {
        // The factor is set on browse before Run and must have reached the window size by the time
        // the dialog shows.
        EXPECT_EQ(d.width(), 1067);
        EXPECT_EQ(d.height(), 747);
        // With a draft selected, the false result can come only from Cancel and not from an empty
        // selection.
        Focus(d, Node(d, 0)->child(0, 0));
        QTest::mouseClick(d.CancelBtn, Qt::LeftButton);
    });
    EXPECT_FALSE(chosen);
}

} // namespace
} // namespace vorn
