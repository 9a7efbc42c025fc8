// The window "Vorn Webmail" offscreen on a temporary data root, against dovecot and the hostile
// POP server on loopback: what the mailbox page's buttons do, the state file, and closing while
// a retrieval waits on a server that stopped answering.

#include "screening/ui/RemoteMain.h"

#include "common/AccountMod.h"
#include "common/ScreenMod.h"
#include "common/SessionModule.h"
#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/HtmlPreview.h"
#include "platform/ui/Opener.h"
#include "screening/PopMod.h"
#include "screening/ui/BigTree.h"
#include "screening/ui/BounceFra.h"
#include "screening/ui/RemoteFra.h"
#include "screening/ui/SubscribeFra.h"
#include "tests/screening/ScreeningFixtures.h"
#include "tests/support/LocalPopServer.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/QtWidgets.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedUi.h"

#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace vorn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the real TWebmailApp window against POP servers on loopback and checks what a user would
// see, along with the tables and files left behind. In the fixture, AddAccount writes an account
// row, Open builds the window, Select shows the cached list of a mailbox, and Update clicks the
// button and waits for the end. Retrievals, delete runs and screening go on after the click has
// returned, so the tests wait on GuiState while Qt handles events. Files handed to the system's
// opener are only recorded here.
struct TRecordingOpener : TOpener {
    std::vector<std::string> Opened;
    bool Open(const std::string& target) override {
        Opened.push_back(target);
        return true;
    }
};

class ScreeningWindowTest : public ::testing::Test {
protected:
    // The data root and the configuration folder both lie in the scratch folder, so the user's own
    // settings are neither read nor changed. DerivePaths must follow the change of DataRoot, and
    // the session is created only once the engine is up.
    void SetUp() override {
        test::EnsureQtWidgets();
        EngineStartup();
        savedRoot = DataRoot;
        DataRoot = dir.Path() + "/root/";
        DerivePaths();
        if (const char* c = std::getenv("XDG_CONFIG_HOME")) savedConfig = c;
        ::setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
        session = CreateThreadSession();
        SetOpener(&opener);
    }
    // The order matters: the window was built on the session's pointer and goes first, then the
    // session, then the engine. The opener is unset because it is a member of this fixture and
    // would otherwise be left behind as a dangling global.
    void TearDown() override {
        window.reset();
        session.reset();
        DefaultSession().SetActive(false);
        EngineShutdown();
        SetOpener(nullptr);
        // A variable that was set but empty ends up unset; the XDG rules treat the two alike.
        if (savedConfig.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
        DataRoot = savedRoot;
        DerivePaths();
    }
    // Adds the row first and then fills it by title. The 110 written to the row is not the port
    // used, as PrepareClient overrides it. There is one serverPort for the whole fixture, so after
    // a second call retrievals for an earlier account would go to the newer server as well.
    void AddAccount(const std::string& title, int port,
                    const std::string& user = test::TLocalPopServer::kUser,
                    const std::string& password = test::TLocalPopServer::kPassword,
                    TPopOptions options = {}) {
        TAccountModule m;
        m.OpenTable(TablesFolder);
        ASSERT_TRUE(m.AddAccount("pop", title));
        // The column holds ports up to 32767; the test servers' ports come from the kernel's
        // ephemeral range, so the port is handed to the client directly (PrepareClient).
        serverPort = port;
        m.SavePopAccount(TLoginAccount{title, 0, 110, "127.0.0.1", user, password, false}, options);
        m.CloseTable();
    }
    void Open() {
        window = std::make_unique<TWebmailApp>(session.get());
        frame = window->RemoteFrame1;
        // The lambda captures this and reads serverPort when a client is prepared, so an account
        // added after Open still gets its port; the Analyze test depends on that. The 20 s limits
        // are shorter than the 60 s that Update waits, so a server that hangs shows up as a failed
        // retrieval first.
        frame->PrepareClient = [this](TPop3Client& c) {
            c.Port = serverPort;
            c.Connection().ConnectTimeout = 20s;
            c.Connection().ReadTimeout = 20s;
        };
        window->show();
    }
    void Select(const std::string& title) {
        ASSERT_TRUE(frame->SelectAccountTitle(title));
        frame->LoadMessageList();
    }
    // Update, and wait until the retrieval has listed its last rows.
    void Update() {
        // The same button cancels while a retrieval runs, so this must be called only when none
        // does. The wait also ends after a failed retrieval; callers tell the outcome from the
        // status text or the rows.
        frame->RefreshBtn->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !frame->GuiState.Sending(); }, 60000))
            << frame->StatusText();
    }
    // Message number -> delete mark, from the table.
    std::map<int, bool> Marks() {
        std::map<int, bool> marks;
        TPopDataRec account;
        EXPECT_TRUE(frame->SelectedAccount(account));
        // The marks are read from the stored rows and not from the tree, which proves that a click
        // on a check box reached the table.
        window->Mailbox().SetAccount(account, RemoteInFolder);
        window->Mailbox().EnumerateMessages(
            0, 0, [&](TPopModule&, const TRemoteEmail& e) { marks[e.OrderNo] = e.Delete; });
        return marks;
    }
    // Looks a row up by its id, the message number, because sorting can place a message at any
    // position. Gives -1 when the message is not listed.
    int RowOf(int number) {
        for (int r = 0; r < frame->BigTree->RowCount(); ++r)
            if (frame->BigTree->RowId(r).toInt() == number) return r;
        return -1;
    }
    // The user clicks a row's check box.
    void ClickCheckBox(int row) {
        // Setting the state on the model item emits the model's change signal, as a mouse click on
        // the box does, without needing the cell's coordinates.
        QStandardItem* item = frame->BigTree->Model()->item(row, TRemoteFrame::colDelete);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }

    test::TScratchFolder dir;
    std::string savedRoot, savedConfig;
    std::unique_ptr<TCellarSession> session;
    std::unique_ptr<TWebmailApp> window;
    TRemoteFrame* frame = nullptr;
    TRecordingOpener opener;
    int serverPort = 0;
};

TEST_F(ScreeningWindowTest, AFirstStartCreatesTheTablesAndShowsEmptyPages) {
    // No account has been added, so the window starts on an empty data root and has to create the
    // tables itself.
    Open();
    EXPECT_EQ(window->windowTitle(), "Vorn Webmail");
    ASSERT_EQ(window->ElPageControl1->count(), 3);
    EXPECT_EQ(window->ElPageControl1->tabText(0), "Mailbox Preview");
    EXPECT_EQ(window->ElPageControl1->tabText(1), "Disabled Addresses");
    EXPECT_EQ(window->ElPageControl1->tabText(2), "Subscribe Requests");
    for (const char* table : {"remote", "report_bounce", "report_subscribe", "report_reject"})
        EXPECT_TRUE(fs::exists(TablesFolder + "/" + table + ".DAT")) << table;
    EXPECT_EQ(window->BounceFrame1->BigTree->RowCount(), 0);
    EXPECT_EQ(window->SubscribeFrame1->BigTree->RowCount(), 0);
    EXPECT_EQ(frame->TitleCombo->count(), 0);
    EXPECT_EQ(frame->RefreshBtn->text(), "Update");
    // Nothing selected: the buttons do nothing.
    frame->RefreshBtn->click();
    EXPECT_FALSE(frame->GuiState.Sending());
    std::string result;
    // Without an account there is nothing to reset and the call returns false. A mailbox that was
    // never retrieved gives true and a text of its own, as the delete test shows.
    EXPECT_FALSE(frame->ClearCache(result));
}

TEST_F(ScreeningWindowTest, UpdateListsRowsWhileRetrievingAndASecondPressCancels) {
    // At 24 times 0.15 s the retrieval takes at least 3.6 s, long enough to watch it half done.
    test::THostilePopServer server("slow"); // 24 messages, 0.15 s each
    AddAccount("Slow", server.Port());
    Open();
    Select("Slow");
    frame->RefreshBtn->click();
    // No events are handled between the click and these checks, so the click itself must switch
    // the buttons, before the retrieval can report anything.
    EXPECT_EQ(frame->RefreshBtn->text(), "Cancel");
    EXPECT_TRUE(frame->RefreshBtn->isEnabled());
    EXPECT_FALSE(frame->RequestBtn->isEnabled());
    EXPECT_FALSE(frame->ClearBtn->isEnabled());
    EXPECT_FALSE(frame->TitleCombo->isEnabled());
    // Rows come while the retrieval runs: up to the message before the one being downloaded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->BigTree->RowCount() > 0; }, 30000));
    EXPECT_TRUE(frame->GuiState.Sending());
    // Fewer than 24 rows while still sending shows that rows are added during the run and not all
    // at its end.
    EXPECT_LT(frame->BigTree->RowCount(), 24);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame->GuiState.Sending(); }, 60000));
    EXPECT_EQ(frame->BigTree->RowCount(), 24);
    EXPECT_EQ(frame->StatusText(), "Done");
    EXPECT_EQ(frame->RefreshBtn->text(), "Refresh");
    EXPECT_TRUE(frame->ClearBtn->isEnabled());
    // Count 6 and the date, the last column text.
    frame->BigTree->FocusRow(RowOf(3));
    // rfind with position 0 finds the text only at the very start, so this compares the beginning
    // and leaves the date after it open.
    EXPECT_EQ(frame->StatusText().rfind("Count 6: ", 0), 0u) << frame->StatusText();
    EXPECT_EQ(frame->BigTree->Text(RowOf(3), TRemoteFrame::colSubject), "slow 3");

    // After a reset everything is new again; the second press stops the run.
    frame->ClearBtn->click();
    EXPECT_EQ(frame->StatusText(), "Cache cleared");
    frame->RefreshBtn->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->BigTree->RowCount() > 0; }, 30000));
    frame->RefreshBtn->click(); // "Cancel"
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame->GuiState.Sending(); }, 30000));
    EXPECT_EQ(frame->StatusText(), "Done");
    // A cancelled run also ends with "Done", so only the short list tells it from a complete one.
    EXPECT_LT(frame->BigTree->RowCount(), 24);
    int files = 0;
    TPopDataRec account;
    ASSERT_TRUE(frame->SelectedAccount(account));
    // Counts the messages on disk too, since a short list alone would not prove that downloading
    // stopped. Only .eml files count, because the folder also holds others such as _UIDL.txt.
    for (const auto& e : fs::directory_iterator(AccountCacheFolder(account.Id, RemoteInFolder)))
        files += e.path().extension() == ".eml";
    EXPECT_LT(files, 24);
}

// Makes a file that even root cannot delete (the immutable flag) or, for another user, a folder
// whose entries cannot be removed; false when neither works here.
bool MakeUndeletable(const std::string& folder, const std::string& file) {
    // Permission bits do not hold root back, hence the immutable flag; chattr fails where the file
    // system or the rights do not allow it. For others, mode 0500 leaves the folder readable but
    // takes away the write right that removing its entries needs.
    if (::geteuid() == 0)
        return std::system(("chattr +i " + test::ShellQuote(file) + " 2>/dev/null").c_str()) == 0;
    return ::chmod(folder.c_str(), 0500) == 0;
}
void MakeDeletable(const std::string& folder, const std::string& file) {
    // Has to undo the same branch that MakeUndeletable took, or the scratch folder could not be
    // removed at the end of the test.
    if (::geteuid() == 0)
        (void)std::system(("chattr -i " + test::ShellQuote(file) + " 2>/dev/null").c_str());
    else
        ::chmod(folder.c_str(), 0700);
}

TEST_F(ScreeningWindowTest, DeleteMarksSendDeletesStopAndTheThreeResets) {
    if (!test::DovecotInstalled()) GTEST_SKIP() << "dovecot is not installed (scripts/setup)";
    test::TLocalPopServer server(dir.File("srv"), false);
    for (int i = 1; i <= 3; ++i)
        server.AddMessage("Subject: m" + std::to_string(i) +
                          "\nDate: Mon, 7 Dec 2026 10:00:00 +0000\n\nbody\n");
    AddAccount("Box", server.Port());
    Open();
    Select("Box");
    std::string result;
    // Never retrieved.
    ASSERT_TRUE(frame->ClearCache(result));
    // A missing folder is not a failure: the index is cleared all the same and only the text
    // differs.
    EXPECT_EQ(result, "Cache index cleared, no cache folder found");
    Update();
    ASSERT_EQ(frame->BigTree->RowCount(), 3);

    ClickCheckBox(RowOf(2));
    EXPECT_EQ(Marks(), (std::map<int, bool>{{1, false}, {2, true}, {3, false}}));
    // The second click on message 2 takes its mark off again, so message 1 alone is marked when
    // the deletes are sent. The server then counts 3 - 1 = 2 messages.
    ClickCheckBox(RowOf(2));
    ClickCheckBox(RowOf(1));
    EXPECT_EQ(Marks(), (std::map<int, bool>{{1, true}, {2, false}, {3, false}}));

    frame->RequestBtn->click();
    EXPECT_EQ(frame->RequestBtn->text(), "Stop");
    EXPECT_FALSE(frame->RefreshBtn->isEnabled());
    EXPECT_FALSE(frame->TitleCombo->isEnabled());
    // A delete run is tracked by Resumable, a retrieval by Sending, so each wait has to ask for
    // its own state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame->GuiState.Resumable(); }, 60000));
    EXPECT_EQ(frame->StatusText(), "Sent deletes. Cache cleared");
    EXPECT_EQ(frame->RequestBtn->text(), "Send Deletes");
    // Once a message is deleted, the server numbers the rest anew at the next login, so the cached
    // rows no longer fit. The run clears them, and the list stays empty until the next Update.
    EXPECT_EQ(frame->BigTree->RowCount(), 0);
    EXPECT_EQ(server.Poplib({"count"}), "2\n");

    // Stop: the run ends, and its end resets the cache as after a completed run.
    Update();
    ASSERT_EQ(frame->BigTree->RowCount(), 2);
    ClickCheckBox(0);
    frame->RequestBtn->click();
    frame->RequestBtn->click(); // "Stop": the stopped run is still busy, so sending stays on
    EXPECT_TRUE(frame->GuiState.Resumable());
    EXPECT_EQ(frame->RequestBtn->text(), "Stop");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame->GuiState.Resumable(); }, 60000));
    // Only the beginning is compared, and the messages left on the server are not counted, because
    // the stop may come before or after the deletion.
    EXPECT_EQ(frame->StatusText().rfind("Sent deletes. ", 0), 0u) << frame->StatusText();

    // A cache folder that cannot go.
    Update();
    TPopDataRec account;
    ASSERT_TRUE(frame->SelectedAccount(account));
    const std::string folder = AccountCacheFolder(account.Id, RemoteInFolder);
    const std::string file = folder + "/_UIDL.txt";
    ASSERT_TRUE(fs::exists(file));
    // One file that cannot be deleted keeps the whole folder in place. The index is cleared
    // regardless, so the list is empty although the files are still there. The file is released
    // right after the click, before anything is checked.
    if (MakeUndeletable(folder, file)) {
        frame->ClearBtn->click();
        MakeDeletable(folder, file);
        EXPECT_EQ(frame->StatusText(), "Cache index cleared, cache folder remained");
        EXPECT_EQ(frame->BigTree->RowCount(), 0);
    }
}

TEST_F(ScreeningWindowTest, TheRetrieveColumnIsACheckBoxNotABar) {
    if (!test::DovecotInstalled()) GTEST_SKIP() << "dovecot is not installed (scripts/setup)";
    test::TLocalPopServer server(dir.File("srv"), false);
    server.AddMessage("Subject: one\n\nx\n");
    AddAccount("Keep", server.Port(), test::TLocalPopServer::kUser, test::TLocalPopServer::kPassword,
               TPopOptions{true, TPopDeleteKind::None});
    Open();
    window->resize(900, 500);
    Select("Keep");
    Update();
    ASSERT_EQ(frame->BigTree->RowCount(), 1);
    EXPECT_EQ(frame->BigTree->Text(0, TRemoteFrame::colRetrieve), "yes");
    // Handles events for a moment, so that the resized window is laid out and painted before the
    // cell is measured.
    QTest::qWait(50);
    // visualRect is in viewport coordinates and so fits the picture taken of the viewport, as long
    // as one point is one pixel. Three pixels are cut off on each side to keep grid lines and
    // neighbouring cells out of the count.
    const QRect cell =
        frame->BigTree->visualRect(frame->BigTree->Model()->index(0, TRemoteFrame::colRetrieve))
            .adjusted(3, 3, -3, -3);
    ASSERT_GT(cell.width() * cell.height(), 20);
    const QImage shot = frame->BigTree->viewport()->grab().toImage();
    // A pixel is dark when its brightest channel is below 140: (130, 120, 100) counts, a pure blue
    // (0, 0, 255) does not. Of a cell of 600 pixels, at most 299 may be dark.
    int dark = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            dark +=
                qMax(qMax(qRed(shot.pixel(x, y)), qGreen(shot.pixel(x, y))), qBlue(shot.pixel(x, y))) < 140;
    // A filled square would be dark all over; a check box is mostly light with a frame and a tick.
    EXPECT_LT(dark * 2, cell.width() * cell.height()) << dark << " of " << cell.width() * cell.height();
}

TEST_F(ScreeningWindowTest, SpacePreviewsTheEscapedSummaryAndEnterHandsTheFileToTheOpener) {
    if (!test::DovecotInstalled()) GTEST_SKIP() << "dovecot is not installed (scripts/setup)";
    test::TLocalPopServer server(dir.File("srv"), false);
    server.AddMessage("Subject: <b>Hi</b> & more\nFrom: ann@example.org\n\nbody\n");
    AddAccount("Box", server.Port());
    Open();
    Select("Box");
    Update();
    ASSERT_EQ(frame->BigTree->RowCount(), 1);
    frame->BigTree->setFocus();
    frame->BigTree->FocusRow(0);
    QTest::keyClick(frame->BigTree, Qt::Key_Space);
    // toPlainText returns the text as rendered. Tags left unescaped would turn into bold type and
    // vanish from it, so finding them literally proves the escaping.
    EXPECT_NE(frame->HTMLViewer1->toPlainText().indexOf("<b>Hi</b> & more"), -1)
        << frame->HTMLViewer1->toPlainText().toStdString();
    EXPECT_FALSE(frame->BigTree->RowChecked(0)); // Space previews, it does not flip the mark
    QTest::keyClick(frame->BigTree, Qt::Key_Return);
    // The recording opener takes the target, so no mail program starts. The path must name a file
    // that exists.
    ASSERT_EQ(opener.Opened.size(), 1u);
    EXPECT_TRUE(opener.Opened[0].ends_with(".eml"));
    EXPECT_TRUE(fs::is_regular_file(opener.Opened[0]));
}

TEST_F(ScreeningWindowTest, PlacementColumnsAndSortComeBackAtTheNextStart) {
    Open();
    window->resize(700, 480);
    QHeaderView* header = frame->BigTree->header();
    // moveSection works with positions on screen, so the column's current position is looked up
    // first.
    header->moveSection(header->visualIndex(TRemoteFrame::colDate), 0);
    header->resizeSection(TRemoteFrame::colSubject, 240);
    frame->BigTree->sortByColumn(TRemoteFrame::colDate, Qt::DescendingOrder);
    window->close();
    // The first window is gone before the second is built, so what comes back can only have been
    // read from the state file.
    window.reset();

    // A separate script reads the state file, so the file is checked without the window's own
    // reading code.
    test::TOracleResult ini = test::RunOracle("ini_read.py", {StateIniFile});
    ASSERT_EQ(ini.ExitCode, 0) << ini.Output;
    // The Date column, section 6, holds 2 for its descending sort, while the unsorted column 0
    // holds 0. Having been moved to the front, 6 also leads the list of sections, and "4,240,0"
    // carries the new width of Subject.
    EXPECT_NE(ini.Output.find("Screening Remote\tH6 sort order\t2\n"), std::string::npos) << ini.Output;
    EXPECT_NE(ini.Output.find("Screening Remote\tH0 sort order\t0\n"), std::string::npos) << ini.Output;
    EXPECT_NE(ini.Output.find("Screening Remote\tHeader sections\t6,"), std::string::npos) << ini.Output;
    EXPECT_NE(ini.Output.find("4,240,0"), std::string::npos) << ini.Output;
    EXPECT_NE(ini.Output.find("Screening\tMaximized\t0\n"), std::string::npos) << ini.Output;
    EXPECT_NE(ini.Output.find("Width\t700\n"), std::string::npos) << ini.Output;
    EXPECT_NE(ini.Output.find("Screening Bounced\tHeader sections\t"), std::string::npos) << ini.Output;
    EXPECT_NE(ini.Output.find("Screening Subscribed\tHeader sections\t"), std::string::npos) << ini.Output;

    Open();
    // The earlier header pointer died with the first window and has to be fetched again.
    header = frame->BigTree->header();
    EXPECT_EQ(header->logicalIndex(0), TRemoteFrame::colDate);
    EXPECT_EQ(header->sectionSize(TRemoteFrame::colSubject), 240);
    EXPECT_EQ(header->sortIndicatorSection(), TRemoteFrame::colDate);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(window->width(), 700);
    EXPECT_EQ(window->height(), 480);
}

// Rows of the report tables as screening writes them.
void RecordBounce(TScreenModule& m, const std::string& uid, int day, const std::string& address,
                  const std::string& status, int32_t session) {
    TBounceData b;
    b.BouncedAddress = address;
    b.StatusCode = status;
    b.Report = "Final-Recipient: rfc822; " + address;
    // The day goes into both the mail's date and the date of receipt, so a higher day makes a
    // later row.
    b.EmailDate = EncodeDate(2026, 12, day);
    TSessionData s;
    s.SessionId = session;
    // The leading blank is deliberate input: the page has to show "Ann" without it.
    s.FirstName = " Ann";
    m.RecordBounce("/nonexistent.eml", TReceiveData{uid, EncodeDate(2026, 12, day), 0}, s, b);
}
void RecordRequest(TScreenModule& m, const std::string& uid, const std::string& address, int32_t newsletter) {
    TSubscriptionData d;
    d.SubscriberAddress = address;
    // No first name is set, which is why the page shows "? Smith".
    d.NewsletterId = newsletter;
    d.LastName = "Smith";
    m.RecordSubscription("/nonexistent.eml", TReceiveData{uid, EncodeDate(2026, 12, 1), 0}, frSubscribed, d);
}
int FindRow(TBigTree* tree, int column, const QString& text) {
    // Compares the shown text exactly, case included; -1 means that no row has it.
    for (int r = 0; r < tree->RowCount(); ++r)
        if (tree->Text(r, column) == text) return r;
    return -1;
}

TEST_F(ScreeningWindowTest, ReportPagesShowTheLatestRowsAndSwitchTheDisabledMark) {
    {
        // This module closes its tables before the window opens them.
        TScreenModule m;
        m.BindTables(nullptr, TablesFolder);
        m.SetAccount(1, "");
        RecordBounce(m, "u1", 1, "bob@x.org", "5.1.1", 7); // session 7 does not exist
        RecordBounce(m, "u2", 2, "Bob@X.org", "5.1.1", 0); // a second bounce, no mailing
        RecordBounce(m, "u3", 3, "cy@x.org", "4.4.1", 0);
        RecordRequest(m, "s1", "sub@x.org", 99); // no such profile
        RecordRequest(m, "s2", "other@x.org", 0);
        m.BouncedTable.Close();
        m.SubscribeTable.Close();
    }
    Open();
    TBigTree* bounces = window->BounceFrame1->BigTree;
    ASSERT_EQ(bounces->RowCount(), 2);
    const int bob = FindRow(bounces, TBounceFrame::colAddress, "Bob@X.org");
    const int cy = FindRow(bounces, TBounceFrame::colAddress, "cy@x.org");
    ASSERT_GE(bob, 0);
    ASSERT_GE(cy, 0);
    EXPECT_EQ(bounces->Text(bob, TBounceFrame::colCount), "2");
    EXPECT_EQ(bounces->Text(bob, TBounceFrame::colStatus), "5.1.1");
    EXPECT_EQ(bounces->Text(bob, TBounceFrame::colMatchedName), "Ann");
    EXPECT_EQ(bounces->Text(bob, TBounceFrame::colLastMailing), ""); // session 0: never a text
    // 5.1.1 reports a permanent failure of the address and 4.4.1 a temporary one; the first comes
    // up disabled, the second does not.
    EXPECT_TRUE(bounces->RowChecked(bob));
    EXPECT_FALSE(bounces->RowChecked(cy));
    // The addressing failure is advised: maroon text.
    EXPECT_EQ(bounces->Model()->item(bob, 0)->foreground().color(), QColor(128, 0, 0));

    auto disabled = [&](const std::string& address) {
        TScreenModule m;
        m.BindTables(nullptr, TablesFolder);
        const bool result = m.IsAddressDisabled(address);
        m.BouncedTable.Close();
        return result;
    };
    EXPECT_TRUE(disabled("bob@x.org"));
    QStandardItem* box = bounces->Model()->item(bob, TBounceFrame::colAddress);
    // There is no save step: the change of the box has to be in the table by the time the next
    // line asks.
    box->setCheckState(Qt::Unchecked); // the user clears the box
    EXPECT_FALSE(disabled("bob@x.org"));
    box->setCheckState(Qt::Checked);
    EXPECT_TRUE(disabled("bob@x.org"));

    TBigTree* requests = window->SubscribeFrame1->BigTree;
    ASSERT_EQ(requests->RowCount(), 2);
    const int sub = FindRow(requests, TSubscribeFrame::colAddress, "sub@x.org");
    const int other = FindRow(requests, TSubscribeFrame::colAddress, "other@x.org");
    // The two ids without a title differ: 99 names a newsletter that is not found and gets a text,
    // while 0 stands for none and stays blank.
    EXPECT_EQ(requests->Text(sub, TSubscribeFrame::colNewsletter), "(title not available)");
    EXPECT_EQ(requests->Text(other, TSubscribeFrame::colNewsletter), ""); // id 0: never a title
    EXPECT_EQ(requests->Text(sub, TSubscribeFrame::colFullName), "? Smith");
    EXPECT_EQ(requests->Text(sub, TSubscribeFrame::colAction), "Subscribed");

    // A page is filled again only when a screening run found something for it.
    {
        TScreenModule m;
        m.BindTables(nullptr, TablesFolder);
        m.SetAccount(1, "");
        RecordBounce(m, "u4", 4, "dee@x.org", "5.1.1", 0);
        RecordRequest(m, "s3", "third@x.org", 0);
        m.BouncedTable.Close();
        m.SubscribeTable.Close();
    }
    // Both tables have a new row by now, but only the subscriptions are flagged. The bounce page
    // therefore stays at 2 rows, while the other goes to 3 and clears its flag.
    frame->SubscriptionsFound = true;
    window->ElPageControl1->setCurrentWidget(window->BounceSheet);
    EXPECT_EQ(bounces->RowCount(), 2);
    window->ElPageControl1->setCurrentWidget(window->SubscribeSheet);
    EXPECT_EQ(requests->RowCount(), 3);
    EXPECT_FALSE(frame->SubscriptionsFound);
    frame->BouncesFound = true;
    // The page fills when it becomes the current one, so the flag is set while the other page is
    // still in front.
    window->ElPageControl1->setCurrentWidget(window->BounceSheet);
    EXPECT_EQ(bounces->RowCount(), 3);
    EXPECT_FALSE(frame->BouncesFound);
}

TEST_F(ScreeningWindowTest, AnalyzeReportsWhatItFoundAndFlagsThePagesToReload) {
    if (!test::DovecotInstalled()) GTEST_SKIP() << "dovecot is not installed (scripts/setup)";
    test::AddJoinNewsletter();
    const std::string fixtures = std::string(VORN_SOURCE_DIR) + "/tests/fixtures/dsn/";
    const std::string bounce = test::ReadFileBytes(fixtures + "postfix-failed-unknown-whole.eml");
    const std::string plain = test::ReadFileBytes(fixtures + "nonbounce-plain.eml");
    const std::string request = "From: Sue <sue@example.org>\nTo: join@list.test\nSubject: hello\n"
                                "Content-Type: text/plain\n\nFirst Name: Sue\n";
    struct TCase {
        std::vector<std::string> mail;
        const char* status;
        bool bounces, subscriptions;
    } cases[] = {
        {{}, "No emails.", false, false},
        {{plain}, "Processed one email. No new subscriptions or bounces found.", false, false},
        {{bounce}, "Processed one email. Found one bounce report.", true, false},
        {{bounce, request, plain},
         "Processed 3 emails. Found one subscription, one bounce report.",
         true,
         true},
    };
    Open();
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.status);
        // Each case has its own server in its own folder (srv1, srv2 and so on), so no mail is
        // left over from the case before.
        test::TLocalPopServer server(dir.File("srv" + std::to_string(++n)), false);
        for (const std::string& m : c.mail)
            server.AddMessage(m);
        AddAccount("Case " + std::to_string(n), server.Port(), test::TLocalPopServer::kUser,
                   test::TLocalPopServer::kPassword, TPopOptions{false, TPopDeleteKind::Recognised});
        // The account was added after the window had opened, so the list of titles must be filled
        // again before Select can find it.
        frame->FillAccounts();
        Select("Case " + std::to_string(n));
        Update();
        // The flags stay set until their page is shown, and no page is shown in this loop. Without
        // the reset, a true from one case would carry over into the next.
        frame->BouncesFound = frame->SubscriptionsFound = false;
        frame->AnalyzeBtn->click();
        // A screening run of the account holds every job that rewrites its rows.
        EXPECT_FALSE(frame->RefreshBtn->isEnabled());
        EXPECT_FALSE(frame->ClearBtn->isEnabled());
        EXPECT_FALSE(frame->AnalyzeBtn->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !frame->GuiState.Screening(); }, 60000));
        EXPECT_EQ(frame->StatusText(), c.status);
        EXPECT_EQ(frame->BouncesFound, c.bounces);
        EXPECT_EQ(frame->SubscriptionsFound, c.subscriptions);
        EXPECT_TRUE(frame->RefreshBtn->isEnabled());
    }
    // The file began with its title row only, so the address can only have come from the request
    // in the last case.
    EXPECT_NE(test::ReadFileBytes(DelimitedAddressFolder + "/news.csv").find("sue@example.org"),
              std::string::npos);
    // The list shows the run's catches and deletion marks as soon as it ends.
    EXPECT_EQ(frame->BigTree->Text(RowOf(1), TRemoteFrame::colCatch), "Bounce: unknown.bob@remote.test");
    EXPECT_EQ(frame->BigTree->Text(RowOf(2), TRemoteFrame::colCatch), "List: sue@example.org");
    EXPECT_EQ(frame->BigTree->Text(RowOf(3), TRemoteFrame::colCatch), "");
    // The account's delete choice is Recognised, so the bounce and the request are marked while
    // the plain message 3 is not.
    EXPECT_TRUE(frame->BigTree->RowChecked(RowOf(1)));
    EXPECT_TRUE(frame->BigTree->RowChecked(RowOf(2)));
    EXPECT_FALSE(frame->BigTree->RowChecked(RowOf(3)));
    // The popup's finding for the bounce of the last case, worded like the Catch column.
    frame->BigTree->FocusRow(RowOf(1));
    // Looks at the focused message alone. The bounce is already on record from the run, yet it is
    // reported again in the same words.
    frame->Analyze1Click();
    EXPECT_EQ(frame->StatusText(), "Bounce: unknown.bob@remote.test");
    EXPECT_EQ(frame->BigTree->Text(RowOf(1), TRemoteFrame::colCatch), "Bounce: unknown.bob@remote.test");
    frame->BigTree->FocusRow(RowOf(3));
    frame->Analyze1Click();
    EXPECT_EQ(frame->StatusText(), "No new subscriptions or bounces found.");
}

TEST_F(ScreeningWindowTest, UpdateSaysWhyItFailedAndWhenNoMailboxIsChosen) {
    test::TScriptedDialogs dialogs;
    SetDialogs(&dialogs);
    // The destructor unsets the global even when an ASSERT leaves the test early. Declared after
    // dialogs, it is destroyed before it, so the global never points to a dead object.
    struct TReset {
        ~TReset() { SetDialogs(nullptr); }
    } const reset;
    const test::TClosedLoopbackPort closed;
    AddAccount("Closed", closed.Port());
    Open();
    frame->RefreshBtn->click();
    EXPECT_EQ(frame->StatusText().rfind("No mailbox chosen", 0), 0u) << frame->StatusText();
    // Nothing was started without a mailbox, so the state can be checked at once, with no wait.
    EXPECT_FALSE(frame->GuiState.Sending());
    Select("Closed");
    Update();
    EXPECT_EQ(frame->StatusText().rfind("Update failed: ", 0), 0u) << frame->StatusText();
    // The box may appear only after Sending has ended, so it needs a wait of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.Messages.empty(); }, 5000));
    EXPECT_EQ(dialogs.Messages.front().rfind("The mailbox could not be updated.", 0), 0u)
        << dialogs.Messages.front();
    // "Update failed: " is 15 characters long, so the rest of the status text is the reason, and
    // the box has to give the same one.
    EXPECT_NE(dialogs.Messages.front().find(frame->StatusText().substr(15)), std::string::npos);
}

TEST_F(ScreeningWindowTest, AFailedUpdateKeepsTheCachedListBesideTheError) {
    if (!test::DovecotInstalled()) GTEST_SKIP() << "dovecot is not installed (scripts/setup)";
    test::TScriptedDialogs dialogs;
    SetDialogs(&dialogs);
    struct TReset {
        ~TReset() { SetDialogs(nullptr); }
    } const reset;
    test::TLocalPopServer server(dir.File("srv"), false);
    for (int i = 1; i <= 2; ++i)
        server.AddMessage("Subject: m" + std::to_string(i) +
                          "\nDate: Mon, 7 Dec 2026 10:00:00 +0000\n\nbody\n");
    AddAccount("Box", server.Port());
    Open();
    Select("Box");
    Update();
    ASSERT_EQ(frame->BigTree->RowCount(), 2);
    {
        TAccountModule m;
        m.OpenTable(TablesFolder);
        // Saves under the same title and so changes the existing account. The server still
        // answers, but the login with the wrong password fails, after the first Update has filled
        // the cache.
        m.SavePopAccount(
            TLoginAccount{"Box", 0, 110, "127.0.0.1", test::TLocalPopServer::kUser, "wrong", false},
            TPopOptions{});
        m.CloseTable();
    }
    Update();
    EXPECT_EQ(frame->StatusText().rfind("Update failed: ", 0), 0u) << frame->StatusText();
    ASSERT_EQ(frame->BigTree->RowCount(), 2);
    EXPECT_EQ(frame->BigTree->Text(RowOf(1), TRemoteFrame::colSubject), "m1");
    EXPECT_EQ(frame->BigTree->Text(RowOf(2), TRemoteFrame::colSubject), "m2");
    // A failed retrieval has to release the controls just as a completed one does.
    EXPECT_TRUE(frame->TitleCombo->isEnabled());
    // The box that says why comes after the list (and before the scripted dialogs go).
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.Messages.empty(); }, 5000));
    EXPECT_EQ(dialogs.Messages.front().rfind("The mailbox could not be updated.", 0), 0u);
}

TEST_F(ScreeningWindowTest, ClosingDuringARetrievalFromASilentServerEndsWithinTheTimeOut) {
    test::THostilePopServer server("silent");
    AddAccount("Silent", server.Port());
    Open();
    Select("Silent");
    frame->RefreshBtn->click();
    // Waits until the retrieval has reported that it is connecting, so that the window is closed
    // in the middle of it and not before it began.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->StatusText() == "Connecting..."; }, 20000));
    const auto start = std::chrono::steady_clock::now();
    window->close();
    EXPECT_FALSE(window->isVisible()); // at once
    // Closing only hides the window at once; Join waits for the work behind it to end. The
    // measured time covers the close, this wait and the destruction of the window.
    window->Join();
    window.reset();
    // Well within the 20 s the blocked read would otherwise wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Opening the mailbox table again shows that the interrupted retrieval left it usable and not
    // locked.
    TPopModule mailbox;
    mailbox.BindTables(nullptr, TablesFolder);
    EXPECT_NO_THROW(mailbox.OpenRemoteTable());
    mailbox.RemoteTable.Close();
}

} // namespace
} // namespace vorn
