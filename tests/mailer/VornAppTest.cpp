// The composer's window offscreen, with the dialog service scripted: the input checks of the send
// road, the command line, a single e-mail and list-file mailings to aiosmtpd on loopback (where
// each way a mailing ends files its draft, and its session found there), a second composer
// refused on a running session, saving before New and at close, and closing during a mailing.

#include "mailer/ui/VornApp.h"

#include "common/AccountMod.h"
#include "common/SessionModule.h"
#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "mailengine/MailingThreads.h"
#include "mailer/DraftFileMod.h"
#include "mailer/DraftOpenCenter.h"
#include "mailer/GuiState.h"
#include "mailer/SmtpErrorsView.h"
#include "mailer/VornCommandLine.h"
#include "mailer/ui/HeadEditFra.h"
#include "mailer/ui/TextEditFra.h"
#include "platform/text/Charset.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/HtmlPreview.h"
#include "tests/support/LocalSmtpServer.h"
#include "tests/support/QtWidgets.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedUi.h"

#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <thread>

namespace vorn {
namespace {

// Runs real composer windows against a scratch data root, with the dialogs scripted and mail going
// to a loopback server. A test writes accounts and profiles, opens a window, fills and clicks it,
// waits for the send thread, then reads back draft folders, session tables, boxes and received
// mail. The folder paths, the dialog service and the engine are process-wide, so SetUp replaces
// them and TearDown puts them back. The order counts: ServerSetup comes before Open, because Open
// hooks in the server's port as it stands at that moment. Windows belong to the fixture, and the
// references handed out end with windows.clear().
class VornAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureQtWidgets();
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null. Unset and empty both become "" here, so TearDown unsets the variable in either
        // case.
        savedConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        ::setenv("XDG_CONFIG_HOME", root.File("config").c_str(), 1);
        savedRoot = DataRoot;
        // DerivePaths has to follow each change of DataRoot, here and in TearDown, so that folder
        // globals such as TablesFolder and DraftsFolder point below the new root. The engine
        // starts after the paths are set.
        DataRoot = root.Path() + "/";
        DerivePaths();
        EngineStartup();
        SetDialogs(&dialogs);
    }
    void TearDown() override {
        // The windows go while the dialog service and the engine are still up. Left to the
        // fixture's destructor, they would be destroyed only after TearDown, when both are gone.
        windows.clear();
        SetDialogs(nullptr);
        DefaultSession().SetActive(false);
        EngineShutdown();
        DataRoot = savedRoot;
        DerivePaths();
        if (savedConfig.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    }

    // Writes one SMTP account to the tables below the current root; batchMax and interval become
    // the account's batch size and the pause between batches. ASSERT_TRUE in a helper returns from
    // the helper alone: a failed add is recorded, but the calling test runs on.
    void AddAccount(const std::string& title, const std::string& server, int port, bool isDefault,
                    int batchMax = 0, int interval = 0) {
        TAccountModule m;
        m.OpenTable(TablesFolder);
        ASSERT_TRUE(m.AddAccount("smtp", title));
        m.SaveSmtpAccount(TLoginAccount{title, 0, port, server, "", "", false},
                          TSmtpAccount{"club@example.org", batchMax, interval, isDefault});
        m.CloseTable();
    }
    // Adds a profile that asks for a plain text body. The merge and book kinds are what a window
    // takes over when it starts on this profile, and the from address is where a test e-mail to
    // oneself goes.
    void AddProfile(const std::string& title, bool isDefault = false, TMergeKind merge = mkContact,
                    TBookKind book = bkNone, const std::string& from = "club@example.org") {
        TSessionModule m;
        m.OpenProfiles(TablesFolder);
        ASSERT_TRUE(m.AddProfile(title));
        TNewsletterProfile p;
        p.Title = title;
        p.IsDefault = isDefault;
        p.FromName = "The Club";
        p.FromAddress = from;
        p.MergeKind = merge;
        p.BookKind = book;
        p.TextPart = true;
        m.SaveProfile(p);
        m.CloseTables();
    }
    // An account for the loopback server and a profile, both the defaults.
    void ServerSetup(int batchMax = 0, int interval = 0, const std::vector<std::string>& serverArgs = {}) {
        server = std::make_unique<test::TLocalSmtpServer>(mailDir.Path(), serverArgs);
        // The port column holds up to 32767 and the kernel's free ports lie above: the port goes
        // to the thread's client directly (OnThreadSetup).
        AddAccount("Loopback", "127.0.0.1", 25, true, batchMax, interval);
        // Open reads this value when it makes a window, so a window opened before this line would
        // get no hook and would use the account's port 25.
        serverPort = server->Port();
        AddProfile("Club", true);
    }
    // Makes a window as the command line would. The vector holds pointers, so a reference returned
    // earlier stays valid when a second window is added; it ends with windows.clear(). The port is
    // copied into the hook, so a later change of serverPort does not reach windows already open.
    TVornApp& Open(const std::vector<std::string>& args = {}) {
        windows.push_back(std::make_unique<TVornApp>(args));
        if (serverPort > 0)
            windows.back()->OnThreadSetup = [port = serverPort](TSmtpModule& module) {
                // The profile is copied, changed and handed back through SetSmtpProfile, so the
                // batch size and the pause read from the account stay as they were.
                TSmtpProfile profile = module.SmtpProfile;
                profile.Port = port;
                module.SetSmtpProfile(profile);
            };
        return *windows.back();
    }
    // Counts the draft files directly in a folder. The error code overload makes a missing folder
    // count as 0 instead of throwing, which matters because tests ask about folders that no
    // mailing has created yet.
    static int Drafts(const std::string& folder) {
        int n = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec))
            n += e.path().extension() == ".r2822";
        return n;
    }
    // Returns the path of a draft in the folder, or "" when there is none. The directory order is
    // unspecified, so the answer is definite only where one draft lies there. Unlike Drafts, it
    // throws on a missing folder.
    static std::string OnlyDraft(const std::string& folder) {
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().extension() == ".r2822") return e.path().string();
        return {};
    }
    // Polls the condition while Qt events are processed, so the window's own handlers, timers and
    // thread notices run during the wait. It returns false after ms milliseconds; callers have to
    // check that.
    static bool Wait(const std::function<bool()>& done, int ms = 60000) { return QTest::qWaitFor(done, ms); }
    // Waits until the send has ended and its thread has gone.
    static bool WaitIdle(TVornApp& w) {
        // A click on Send has set Sending by the time it returns, so calling this straight after
        // the click does not pass too early. Both conditions are needed before a test looks at the
        // folders or starts another send.
        return Wait([&] { return !w.Sending() && !w.CurrentThread(); });
    }
    // Fills the window for a send. The content asks for plain text only, so the text set last is
    // the one body wanted and an HTML body left empty does not stop the send. Attachments and the
    // HTML page are not touched.
    static void Compose(TVornApp& w, TMergeKind type, TBookKind book, const std::string& field,
                        const std::vector<std::string>& values, const std::string& subject = "News") {
        w.HeadEditFrame1->SetKinds(type, book);
        w.HeadEditFrame1->SetRecipients(field, values);
        w.HeadEditFrame1->SetSubject(subject);
        w.HeadEditFrame1->SetContent({.Parts = {.Text = true, .Html = false}, .StylingFile = {}});
        w.TextEditFrame1->SetText("Hello %%FIRSTNAME%%");
    }
    std::string ListFile(const std::string& name, int rows) {
        std::string text = "Email,First Name\r\n";
        for (int i = 0; i < rows; ++i)
            text += "r" + std::to_string(i) + "@example.org,Name" + std::to_string(i) + "\r\n";
        return root.Write("Address/Delimited/" + name, text);
    }
    // Collects the envelope recipients of all mails the current server holds. Sorting frees the
    // comparison from the order of arrival; duplicates are kept, so the size counts deliveries and
    // would show a recipient served twice. It needs a server to have been started.
    std::vector<std::string> Recipients() const {
        std::vector<std::string> out;
        for (const test::TReceivedMail& mail : server->Received())
            for (const std::string& r : test::MailValues(mail, "rcpt"))
                out.push_back(r);
        std::sort(out.begin(), out.end());
        return out;
    }
    // A mailing of one e-mail a batch to a list of rows, on a new window, until its first pause
    // between batches has begun.
    TVornApp& MailingInItsFirstPause(int rows, int pauseSeconds) {
        // A batch size of 1 puts a pause after the first e-mail: with three rows, one has been
        // sent and two are waiting when this function returns.
        ServerSetup(1, pauseSeconds);
        ListFile("members.csv", rows);
        TVornApp& w = Open();
        Compose(w, mkList, bkDsv, "List:", {"members.csv"});
        QTest::mouseClick(w.SendBtn, Qt::LeftButton);
        // The ASSERT macros return without a value and so cannot stand in a function that returns
        // a reference. EXPECT records the failure, and callers check HasFailure() before they go
        // on.
        EXPECT_TRUE(Wait([&] { return w.Status().starts_with("Pausing until next batch"); }));
        return w;
    }
    // The same, cancelled in that pause (one e-mail sent): its window idle again.
    TVornApp& MailingCancelledInItsFirstPause(int rows) {
        // A pause of 600 seconds is far longer than the 60 seconds Wait allows, so the second
        // e-mail cannot slip out before the cancel.
        TVornApp& w = MailingInItsFirstPause(rows, 600);
        QTest::mouseClick(w.SendBtn, Qt::LeftButton); // Cancel ends the pause
        EXPECT_TRUE(WaitIdle(w));
        // The window still knows its session after the cancel. Tests that resume the mailing rely
        // on this id.
        EXPECT_GT(w.DraftIO().SessionId(), 0);
        return w;
    }
    // Qt marks a button's shortcut letter with an ampersand inside its text. Taking it out lets
    // tests compare the words the user sees; the button itself is not changed, since text()
    // returns a copy.
    static std::string Caption(QPushButton* button) { return button->text().remove('&').toStdString(); }
    // Gives "" when no box has been shown, because back() on an empty container is undefined. A
    // test that expects a report then fails with a readable comparison.
    std::string LastMessage() const {
        return dialogs.Messages.empty() ? std::string() : dialogs.Messages.back();
    }

    // Members are destroyed in reverse order: the windows first, then the server, and the folders
    // last, so the server's mail folder exists for as long as the server does.
    test::TScratchFolder root, mailDir;
    std::string savedRoot, savedConfig;
    test::TScriptedDialogs dialogs;
    std::unique_ptr<test::TLocalSmtpServer> server;
    // 0 means that no loopback server was set up; Open then installs no port hook.
    int serverPort = 0;
    std::vector<std::unique_ptr<TVornApp>> windows;
};

TEST_F(VornAppTest, StartsOnAnEmptyRootReadyToServe) {
    TVornApp& w = Open();
    EXPECT_EQ(w.windowTitle().toStdString(), "Vorn - Ready to serve");
    EXPECT_FALSE(w.TestMode());
    // The parts are looked up by their Qt object names, so renaming one of these objects breaks
    // this check even where the window still works.
    for (const char* name : {"HeadEditFrame1", "MainPanel", "TextEditFrame1", "BottomPanel", "NewBtn",
                             "OpenBtn", "SaveBtn", "SendBtn"})
        EXPECT_TRUE(w.findChild<QWidget*>(name)) << name;
    EXPECT_EQ(Caption(w.SendBtn), "Send");
    EXPECT_GT(w.SizeRatio(), 0.5);
    // A status text may come with several lines, but a window title has one. The line breaks
    // become " | ", and the title alone carries the "Vorn - " prefix.
    w.SetStatus("first\r\nsecond\r\nthird");
    EXPECT_EQ(w.windowTitle().toStdString(), "Vorn - first | second | third");
    EXPECT_EQ(w.Status(), "first | second | third");
}

TEST_F(VornAppTest, InputChecksStopTheSendWithTheirMessage) {
    struct Case {
        const char* what;
        const char* server; // the account's server; none: no account
        bool profile;
        TMergeKind type;
        TBookKind book;
        const char* field;
        const char* message;
        // Tells on which side of the draft's move a check stands. The account, profile and
        // recipient checks stop the send before anything is moved; the unknown address book is
        // found after the draft has gone to the sending folder, and it stays there.
        bool movedToSending;
    } cases[] = {
        {"no account", nullptr, true, mkContact, bkNone, "To:", NoValidAccountText, false},
        {"blank server", "  ", true, mkContact, bkNone, "To:", NoValidAccountText, false},
        {"no profile", "127.0.0.1", false, mkContact, bkNone, "To:", NoMessageProfileText, false},
        {"newsletter with an address line only", "127.0.0.1", true, mkList, bkDsv, "Bcc:", NoRecipientsText,
         false},
        {"regular e-mail with a list line only", "127.0.0.1", true, mkContact, bkNone,
         "List:", NoRecipientsText, false},
        {"newsletter without a book", "127.0.0.1", true, mkList, bkNone, "List:", UnknownAddressBookText,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own root. With a shared one, the accounts and profiles of earlier
        // cases would still be there and "no profile" could not be tested after "no account".
        test::TScratchFolder fresh;
        DataRoot = fresh.Path() + "/";
        DerivePaths();
        if (c.server) AddAccount("Local", c.server, 25, true);
        if (c.profile) AddProfile("Club", true);
        dialogs.Messages.clear();
        TVornApp& w = Open();
        Compose(w, c.type, c.book, c.field, {"someone@example.org"});
        QTest::mouseClick(w.SendBtn, Qt::LeftButton);
        // Comparing the whole list proves that one box came and no second check spoke after the
        // first. A blank server name gives the same message as having no account.
        EXPECT_EQ(dialogs.Messages, std::vector<std::string>{c.message});
        EXPECT_FALSE(w.Sending());
        EXPECT_FALSE(w.CurrentThread());
        EXPECT_EQ(Caption(w.SendBtn), "Send");
        EXPECT_TRUE(w.NewBtn->isEnabled());
        EXPECT_TRUE(w.SaveBtn->isEnabled());
        EXPECT_EQ(Drafts(SendingFolder), c.movedToSending ? 1 : 0);
        EXPECT_EQ(w.DraftIO().FolderKind(),
                  c.movedToSending ? TDraftFolderKind::Sending : TDraftFolderKind::None);
        EXPECT_EQ(Drafts(DraftsFolder), 0);
        // The window must go before the case's scratch folder does, as that folder is removed at
        // the end of this turn.
        windows.clear();
    }
}

TEST_F(VornAppTest, CommandLineOpensTheLastFileAndPicksTheTrimmedProfile) {
    AddProfile("A", true);
    AddProfile("T");
    // Writes a small regular e-mail draft, config and header only, and returns its path. The file
    // name is set first because both writes go to it.
    auto write = [&](const std::string& folder, const std::string& name, const std::string& subject) {
        ForceDirectories(folder);
        TDraftFile d;
        d.SetFileName(folder + "/" + name);
        d.Subject = subject;
        d.To = {"someone@example.org"};
        d.WriteConfig(TDraftConfig{"contact", "", "", "", true, false, ""});
        d.WriteHeader();
        return folder + "/" + name;
    };
    const std::string one = write(DraftsFolder, "20261201-00001.r2822", "One");
    const std::string two = write(DraftsFolder, "20261201-00002.r2822", "Two");
    const std::string outside = write(root.File("elsewhere"), "20261201-00003.r2822", "Outside");
    {
        // Two files and a profile in one call: the last file wins, and the blanks around it and
        // around the title are trimmed. "profile:  T " therefore picks T, although A is the
        // default.
        TVornApp& w = Open({one, " " + two + " ", "profile:  T "});
        EXPECT_EQ(w.HeadEditFrame1->GetSubject(), "Two");
        EXPECT_EQ(w.DraftIO().FileName(), two);
        EXPECT_EQ(w.Status(), "Loaded " + two);
        EXPECT_EQ(w.HeadEditFrame1->ProfileCombo->currentText(), "T");
        EXPECT_FALSE(w.Resumable());
    }
    {
        // The file is a proper draft, but it lies outside the draft folders. It is refused with a
        // status text, and the composer stays blank and bound to no file.
        TVornApp& w = Open({outside});
        EXPECT_EQ(w.Status(), UnexpectedFolderText);
        EXPECT_EQ(w.HeadEditFrame1->GetSubject(), "");
        EXPECT_EQ(w.DraftIO().FileName(), "");
        EXPECT_EQ(w.HeadEditFrame1->ProfileCombo->currentText(), "A"); // the default
    }
    {
        // An unknown title is passed over quietly: the default profile is chosen and the status is
        // the usual ready text.
        TVornApp& w = Open({"profile:Unknown"});
        EXPECT_EQ(w.HeadEditFrame1->ProfileCombo->currentText(), "A");
        EXPECT_EQ(w.Status(), ReadyText);
    }
    // An argument that is no draft is named, with what Vorn opens.
    const std::string missing = root.File("missing.r2822"), text = root.Write("notes.txt", "hello");
    // Pairs an argument with the sentence expected for it: a missing file, a file of another type,
    // and a folder.
    const std::pair<std::string, std::string> notDrafts[] = {
        {missing, "There is no file " + missing},
        {text, text + " is no draft"},
        {root.Path(), root.Path() + " is a folder, not a draft"}};
    for (const auto& [argument, problem] : notDrafts) {
        SCOPED_TRACE(argument);
        // Windows of earlier turns stay open here until TearDown, but their hints have been shown
        // by now. Clearing the list leaves room for this window's hint alone.
        dialogs.Messages.clear();
        TVornApp& w = Open({argument});
        EXPECT_EQ(w.Status(), problem);
        EXPECT_EQ(w.DraftIO().FileName(), "");
        // The hint is shown once the window is up.
        EXPECT_TRUE(Wait([&] { return !dialogs.Messages.empty(); }, 10000));
        // The box holds the status sentence with a full stop, a blank line and the hint. The
        // status itself has no full stop.
        EXPECT_EQ(dialogs.Messages, std::vector<std::string>{problem + ".\r\n\r\n" + DraftArgumentHint});
    }
}

TEST(VornCommandLineTest, HelpAndOptions) {
    // Blanks around an option are trimmed, so " --help " counts, and it is found after other
    // arguments too.
    const TVornCommandLine help = ParseCommandLine({"profile:A", " --help "});
    EXPECT_TRUE(help.Help);
    EXPECT_TRUE(ParseCommandLine({"-h"}).Help);
    const TVornCommandLine odd = ParseCommandLine({"--bogus", "-x", "draft.r2822"});
    EXPECT_FALSE(odd.Help);
    // The first unknown option is the one kept; "-x" after it does not replace it. The draft file
    // behind both is still taken.
    EXPECT_EQ(odd.UnknownOption, "--bogus");
    EXPECT_EQ(odd.FileName, "draft.r2822");
    // rfind with position 0 can match at the very start only, which makes it a test for a prefix.
    // The rest of the usage text is left open.
    EXPECT_EQ(VornUsageText().rfind("Usage: Vorn [draft file] [profile:<title>] [external:<style>]\n", 0),
              0u);
}

TEST_F(VornAppTest, WithoutDefaultsNoAccountAndTheFirstProfileWithItsDefaults) {
    AddAccount("Zeta", "smtp.example.org", 25, false);
    AddAccount("Alpha", "smtp.example.org", 25, false);
    AddProfile("Newsletter", false, mkList, bkDsv);
    AddProfile("Other", false, mkContact, bkNone);
    TVornApp& w = Open();
    EXPECT_EQ(w.HeadEditFrame1->AccountCombo->count(), 2);
    EXPECT_EQ(w.HeadEditFrame1->AccountCombo->itemText(0), "Alpha"); // title order
    // With no account marked as default the box stays unselected, even though two exist. Profiles
    // differ: the first one is taken, and its merge and book kinds are applied with it.
    EXPECT_EQ(w.HeadEditFrame1->AccountCombo->currentIndex(), -1);
    EXPECT_EQ(w.HeadEditFrame1->ProfileCombo->currentText(), "Newsletter");
    auto [type, book] = w.HeadEditFrame1->GetKinds();
    EXPECT_EQ(type, mkList);
    EXPECT_EQ(book, bkDsv);
    // Another profile picked by hand does not bring its defaults.
    w.HeadEditFrame1->ProfileCombo->setCurrentIndex(1);
    type = w.HeadEditFrame1->GetKinds().HeaderType;
    EXPECT_EQ(type, mkList);
}

TEST_F(VornAppTest, TestToSelfPreparesTheTestEmail) {
    {
        // No profile: the local placeholder address.
        TVornApp& w = Open({"profile:Test-To-Self"});
        EXPECT_TRUE(w.TestMode());
        std::vector<std::string> to;
        w.HeadEditFrame1->GetRecipients("To:", to);
        EXPECT_EQ(to, std::vector<std::string>{"vorn@localhost"});
        EXPECT_EQ(w.HeadEditFrame1->GetSubject(), "Testing Vorn Readiness");
        const auto [type, book] = w.HeadEditFrame1->GetKinds();
        EXPECT_EQ(type, mkContact);
        EXPECT_EQ(w.Status(), TestEmailStatusText);
        // The next window must be a new one, because the profiles added below are to be met at its
        // start.
        windows.clear();
    }
    AddProfile("B", false, mkContact, bkNone, "b@example.org");
    AddProfile("A", true, mkContact, bkNone, "a@example.org");
    {
        TVornApp& w = Open({"profile:Test-To-Self"});
        std::vector<std::string> to;
        w.HeadEditFrame1->GetRecipients("To:", to);
        // B was added first, so it gives the recipient, while the profile box follows the default
        // mark and shows A. The two choices are made by separate rules.
        EXPECT_EQ(to, std::vector<std::string>{"b@example.org"}); // the first row in table order
        EXPECT_EQ(w.HeadEditFrame1->ProfileCombo->currentText(), "A");
        windows.clear();
    }
    // Once a profile really bears this title, the argument selects it like any other title.
    AddProfile("Test-To-Self");
    TVornApp& w = Open({"profile:Test-To-Self"});
    EXPECT_EQ(w.HeadEditFrame1->ProfileCombo->currentText(), "Test-To-Self");
}

// A lookup the test releases; it finds only the loopback server.
class THeldResolver : public INameResolver {
public:
    // Stands in for a name lookup that takes as long as the test wants. It blocks its calling
    // thread, looking every 5 ms whether Release has been set, so a test has to set Release for
    // the lookup to end. The host is noted just before the answer is given.
    TNameLookupResult LookupHost(const std::string& host) override {
        while (!Release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Asked = host;
        if (host == "127.0.0.1") return {true, "127.0.0.1", 0};
        return {false, "", 11001};
    }
    // Atomic because the test's thread sets it while the looking up thread polls it.
    std::atomic<bool> Release{false};
    std::string Asked;
};

TEST_F(VornAppTest, TestModeChecksTheAccountsServerThenSendsAndCloses) {
    ServerSetup();
    THeldResolver resolver;
    TVornApp& w = Open({"profile:Test-To-Self"});
    // Set after Open and before the click, since the click is what starts the lookup.
    w.NameResolver = &resolver;
    // The window is shown so that isVisible() turning false can later tell that it closed itself.
    w.show();
    QTest::mouseClick(w.SendBtn, Qt::LeftButton);
    // The window stays responsive while the name is looked up; the hint comes once.
    ASSERT_TRUE(Wait([&] { return !dialogs.Messages.empty(); }, 10000));
    EXPECT_EQ(dialogs.Messages, std::vector<std::string>{FirewallHintText});
    // While the lookup is pending the send has not begun: no draft has been moved and Sending is
    // still false. The send starts only once the name has been found.
    EXPECT_FALSE(w.Sending());
    EXPECT_EQ(Drafts(SendingFolder), 0);
    EXPECT_EQ(dialogs.Messages.size(), 1u);
    resolver.Release = true;
    ASSERT_TRUE(Wait([&] { return !w.isVisible(); }));
    EXPECT_EQ(resolver.Asked, "127.0.0.1");
    // The scripted dialogs note a box as its kind, a colon, the title, a blank line and the text.
    // Other tests in this class compare boxes in the same form.
    EXPECT_EQ(LastMessage(), "information: Email Sent\r\n\r\nOne email has been sent.");
    // The hint came once over the whole run, the report after it.
    EXPECT_EQ(dialogs.Messages.size(), 2u);
    EXPECT_EQ(Recipients(), std::vector<std::string>{"club@example.org"}); // the profile's from address
    EXPECT_EQ(Drafts(SentFolder), 1);
}

TEST_F(VornAppTest, TestModeWithoutAConnectionSendsNothing) {
    AddAccount("Nowhere", "mail.invalid", 25, true);
    AddProfile("Club", true);
    THeldResolver resolver;
    // Released before the click, so the answer comes at once and the wait that brings up the
    // firewall hint does not arise. That is why the message list stays empty below.
    resolver.Release = true;
    TVornApp& w = Open({"profile:Test-To-Self"});
    w.NameResolver = &resolver;
    QTest::mouseClick(w.SendBtn, Qt::LeftButton);
    // Waits for the status to change instead of for an idle window: no send begins here, so
    // Sending gives nothing to wait on. The failure is told in the status alone, not in a box.
    ASSERT_TRUE(Wait([&] { return w.Status() != TestEmailStatusText; }, 10000));
    EXPECT_EQ(w.Status(), TDnsThread::ErrorTextFor(11001));
    EXPECT_TRUE(dialogs.Messages.empty());
    EXPECT_FALSE(w.Sending());
    EXPECT_EQ(Drafts(SendingFolder), 0);
    EXPECT_EQ(w.DraftIO().FolderKind(), TDraftFolderKind::None);
}

TEST_F(VornAppTest, PreviewShowsTheStyledBodyAndHelpNeedsItsIndex) {
    AddProfile("Club", true);
    root.Write("Styling/Sheets/news.css", "p { color: #102030; }");
    TVornApp& w = Open();
    w.HeadEditFrame1->SetContent({.Parts = {.Text = false, .Html = true}, .StylingFile = "news.css"});
    w.TextEditFrame1->SetHtml("<p>Greetings from the club</p>");
    w.RequestPreview();
    // RequestPreview does not promise a filled page on return, so the test waits until the browser
    // shows the text.
    ASSERT_TRUE(
        Wait([&] { return w.TextEditFrame1->PreviewBrowser->toHtml().contains("Greetings from the club"); }));
    EXPECT_EQ(w.TextEditFrame1->PreviewBrowser->BaseFolder(), StyleSheetsFolder);

    const std::string savedHelp = HelpFolder;
    // Points the help at a folder that does not exist yet. The first call must name the missing
    // index file; the second, after the file has been written, must load it, so the earlier
    // failure is not remembered.
    HelpFolder = root.File("Manual");
    w.ShowHelp();
    EXPECT_EQ(dialogs.Messages,
              std::vector<std::string>{"File does not exist: " + HelpFolder + "/index.html"});
    root.Write("Manual/index.html", "<p>How to send</p>");
    w.ShowHelp();
    EXPECT_TRUE(w.TextEditFrame1->HelpLoaded());
    EXPECT_TRUE(w.TextEditFrame1->HelpBrowser->toPlainText().contains("How to send"));
    HelpFolder = savedHelp;
}

TEST_F(VornAppTest, SingleEmailIsSentAndItsDraftGoesToSent) {
    ServerSetup();
    TVornApp& w = Open();
    Compose(w, mkContact, bkNone, "To:", {"someone@example.org"}, "Hello there");
    QTest::mouseClick(w.SendBtn, Qt::LeftButton);
    // Checked before the event loop runs again: the click alone has to switch the buttons, or a
    // quick second click could start another send.
    EXPECT_TRUE(w.Sending());
    EXPECT_EQ(Caption(w.SendBtn), "Cancel");
    EXPECT_FALSE(w.NewBtn->isEnabled());
    ASSERT_TRUE(WaitIdle(w));
    EXPECT_EQ(LastMessage(), "information: Email Sent\r\n\r\nOne email has been sent.");
    EXPECT_EQ(w.Status(), ReadyText); // the box said it; the window holds the next draft
    EXPECT_EQ(Drafts(SentFolder), 1);
    EXPECT_EQ(Drafts(SendingFolder), 0);
    EXPECT_EQ(w.DraftIO().FileName(), ""); // cleared after the send
    EXPECT_EQ(Caption(w.SendBtn), "Send");
    EXPECT_EQ(Recipients(), std::vector<std::string>{"someone@example.org"});
    ASSERT_EQ(server->Received().size(), 1u);
    EXPECT_EQ(test::MailValue(server->Received()[0], "header:subject"), "Hello there");
    // The draft moves were broadcast through the stamp.
    EXPECT_TRUE(std::filesystem::exists(DataRoot + "VornWantsYou"));
    // A sent e-mail moves its draft twice, into the sending folder and then into the sent folder,
    // so the counter must have reached at least 2.
    EXPECT_GE(w.WantsYouStamp().Counter(), 2);
    // Nothing is left locked.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(TablesFolder), {}),
              std::count_if(std::filesystem::directory_iterator(TablesFolder), {}, [](const auto& e) {
                  return !e.path().filename().string().starts_with(".mailing-");
              }));
}

// On a first start no message profile exists and the content box is blank: a newsletter written
// on the Html Formatted page is saved asking for neither body. Reopened once a profile exists, it
// shows its HTML and is sent with it, not as an empty text/plain e-mail.
TEST_F(VornAppTest, ADraftSavedWithTheContentBoxBlankReopensWithItsHtmlAndIsSentWithIt) {
    std::string saved;
    {
        TVornApp& w = Open();
        ASSERT_EQ(w.HeadEditFrame1->ContentTypeCombo->currentIndex(), -1); // no profile: blank
        w.HeadEditFrame1->SetKinds(mkContact, bkNone);
        w.HeadEditFrame1->SetRecipients("To:", {"reader@example.org"});
        w.HeadEditFrame1->SetSubject("Spring news");
        w.TextEditFrame1->SetHtml("<p>Our garden opens in April.</p>");
        QTest::mouseClick(w.SaveBtn, Qt::LeftButton);
        // The path is kept because the window, and what it knows of its draft, goes before the
        // draft is opened again.
        saved = w.DraftIO().FileName();
        ASSERT_FALSE(saved.empty());
        windows.clear();
    }
    TDraftFile draft;
    draft.SetFileName(saved);
    // The draft is read from disk, apart from any window, to make sure that the saved file is the
    // special case meant here: both formats off, although an HTML body was written.
    ASSERT_TRUE(draft.Read());
    EXPECT_FALSE(draft.Config.TextFormat); // saved asking for neither body
    EXPECT_FALSE(draft.Config.HtmlFormat);

    ServerSetup(); // now an account and a profile (plain text only) exist
    TVornApp& w = Open();
    // Takes the place of the Open dialog. Returning true stands for the user's choice, the chosen
    // file is the one to load, and session 0 says that no mailing belongs to it.
    w.RunBrowse = [&](TBrowseOut& browse) {
        browse.ChosenFile = saved;
        browse.ChosenSession = 0;
        return true;
    };
    QTest::mouseClick(w.OpenBtn, Qt::LeftButton);
    ASSERT_EQ(w.DraftIO().FileName(), saved);
    // The profile asks for plain text, yet the box shows HTML: with neither format asked for in
    // the draft, the body that holds text decides.
    EXPECT_EQ(w.HeadEditFrame1->ContentTypeCombo->currentText().toStdString(), "HTML only");
    QTabWidget* pages = w.TextEditFrame1->ElPageControl1;
    EXPECT_TRUE(pages->isTabVisible(pages->indexOf(w.TextEditFrame1->TabSheetHtml)));
    EXPECT_TRUE(pages->isTabVisible(pages->indexOf(w.TextEditFrame1->PreviewSheet)));
    EXPECT_TRUE(w.TextEditFrame1->GetHtml().find("Our garden opens in April.") != std::string::npos);

    QTest::mouseClick(w.SendBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitIdle(w));
    EXPECT_EQ(LastMessage(), "information: Email Sent\r\n\r\nOne email has been sent.");
    ASSERT_EQ(server->Received().size(), 1u);
    const test::TReceivedMail mail = server->Received()[0];
    EXPECT_EQ(test::MailValue(mail, "header:subject"), "Spring news");
    EXPECT_NE(test::MailValue(mail, "text/html").find("Our garden opens in April."), std::string::npos);
    // A text/plain part beside the HTML is allowed as long as it has words in it. With no such
    // part the loop does not run and the check holds.
    for (const std::string& body : test::MailValues(mail, "text/plain"))
        EXPECT_FALSE(TrimText(body).empty()) << "an empty text/plain body was sent";
    EXPECT_EQ(Drafts(SentFolder), 1);
}

// A draft that holds text only in a body its content type does not want: Send tells the user and
// sends nothing, moves nothing.
TEST_F(VornAppTest, SendWithEveryWantedBodyEmptyWhileTheDraftHoldsTextSendsNothing) {
    ServerSetup();
    struct Case {
        const char* what;
        TContentParts parts;
        const char* text;
        const char* html;
    } cases[] = {
        {"plain text wanted, only HTML written", {.Text = true, .Html = false}, "", "<p>Written here</p>"},
        {"HTML wanted, only text written", {.Text = false, .Html = true}, "Written here", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.Messages.clear();
        TVornApp& w = Open();
        Compose(w, mkContact, bkNone, "To:", {"reader@example.org"});
        // Replaces the plain text choice and the greeting that Compose has put in. Without this
        // the wanted body would not be empty.
        w.HeadEditFrame1->SetContent({.Parts = c.parts, .StylingFile = {}});
        w.TextEditFrame1->SetText(c.text);
        w.TextEditFrame1->SetHtml(c.html);
        QTest::mouseClick(w.SendBtn, Qt::LeftButton);
        // The text depends on which body was wanted, so the expected message is built from the
        // same parts.
        EXPECT_EQ(dialogs.Messages, std::vector<std::string>{EmptyBodyText(c.parts)});
        EXPECT_FALSE(w.Sending());
        EXPECT_FALSE(w.CurrentThread());
        EXPECT_EQ(Caption(w.SendBtn), "Send");
        EXPECT_EQ(w.DraftIO().FolderKind(), TDraftFolderKind::None);
        EXPECT_EQ(Drafts(SendingFolder), 0);
        EXPECT_EQ(Drafts(SentFolder), 0);
        windows.clear();
    }
    EXPECT_TRUE(server->Received().empty());
}

TEST_F(VornAppTest, CancelTwiceClosesTheConnectionOfAStalledSend) {
    ServerSetup(0, 0, {"--stall-data"}); // the server never answers DATA
    TVornApp& w = Open();
    Compose(w, mkContact, bkNone, "To:", {"someone@example.org"});
    QTest::mouseClick(w.SendBtn, Qt::LeftButton);
    // The cancel has to meet a send that has reached the server. A click before this stage could
    // stop the thread earlier, and the connection would not be put to the test. The thread pointer
    // is checked first, as it may be null.
    ASSERT_TRUE(Wait(
        [&] { return w.CurrentThread() && w.CurrentThread()->SmtpModule().Stage >= TSendStage::Sending; },
        30000));
    QTest::mouseClick(w.SendBtn, Qt::LeftButton); // told to stop: it waits for the server still
    // The first click only asks the thread to stop: the connection it waits on stays open.
    ASSERT_TRUE(w.CurrentThread());
    EXPECT_TRUE(w.CurrentThread()->Terminated());
    EXPECT_FALSE(w.CurrentThread()->SmtpModule().IdSMTP1().Connection().Cancelled());
    EXPECT_TRUE(w.Sending());
    QTest::mouseClick(w.SendBtn, Qt::LeftButton); // the connection is closed under it
    ASSERT_TRUE(WaitIdle(w));
    // Only the start of the box is compared; what follows the title is left open. The full text is
    // printed when the check fails.
    EXPECT_EQ(LastMessage().rfind("warning: Sending cancelled", 0), 0u) << LastMessage();
    EXPECT_EQ(Drafts(InterruptedFolder), 1);
    EXPECT_EQ(w.DraftIO().FolderKind(), TDraftFolderKind::Interrupted);
    EXPECT_EQ(Caption(w.SendBtn), "Send"); // a single e-mail is not resumed
}

TEST_F(VornAppTest, ListFileMailingFinishesAndAMissingListKeepsTheDraftInSending) {
    ServerSetup();
    ListFile("members.csv", 4);
    TVornApp& w = Open();
    Compose(w, mkList, bkDsv, "List:", {"members.csv"});
    QTest::mouseClick(w.SendBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitIdle(w));
    EXPECT_EQ(LastMessage(), "information: Mailing Finished\r\n\r\nCopies sent to all recipients.");
    EXPECT_EQ(Recipients(), (std::vector<std::string>{"r0@example.org", "r1@example.org", "r2@example.org",
                                                      "r3@example.org"}));
    ASSERT_EQ(Drafts(SentFolder), 1);
    // The session row names the draft in "Out/Sent".
    {
        TSessionModule m;
        m.OpenTables(TablesFolder);
        int32_t id = 0;
        // The session was made while the draft lay in the sending folder. Finding it by the path
        // in the sent folder shows that the stored path followed the move.
        EXPECT_TRUE(m.FindSessionByDraft(OnlyDraft(SentFolder), id));
        EXPECT_GT(id, 0);
        m.CloseTables();
    }

    Compose(w, mkList, bkDsv, "List:", {"gone.csv"});
    QTest::mouseClick(w.SendBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitIdle(w));
    EXPECT_EQ(
        LastMessage().rfind("warning: Missing Recipients\r\n\r\nPlease check your recipient fields.", 0), 0u)
        << LastMessage();
    // The warning names the missing list, so the user knows which field to mend.
    EXPECT_NE(LastMessage().find("gone.csv"), std::string::npos);
    EXPECT_EQ(Drafts(SendingFolder), 1);
    EXPECT_EQ(Caption(w.SendBtn), "Send");
    EXPECT_TRUE(w.NewBtn->isEnabled());
    // Still the four of the first mailing: the second one reached nobody.
    EXPECT_EQ(Recipients().size(), 4u);
    // Opened again through Open, the draft offers Resume.
    const std::string sending = OnlyDraft(SendingFolder);
    QTest::mouseClick(w.NewBtn, Qt::LeftButton);
    int browsed = 0;
    // Checks the tab the dialog is to start on before it answers. The counter proves that the
    // button asked just once.
    w.RunBrowse = [&](TBrowseOut& browse) {
        ++browsed;
        EXPECT_EQ(browse.StartTab, TDraftFolderKind::Drafts);
        browse.ChosenFile = sending;
        browse.ChosenSession = 0;
        return true;
    };
    QTest::mouseClick(w.OpenBtn, Qt::LeftButton);
    EXPECT_EQ(browsed, 1);
    // Lying in the sending folder is enough for the offer to resume; the session handed over is 0.
    // The save button is off because nothing has changed since loading.
    EXPECT_EQ(Caption(w.SendBtn), "Resume");
    EXPECT_EQ(Caption(w.SaveBtn), "(saved)");
    EXPECT_FALSE(w.SaveBtn->isEnabled());
    EXPECT_EQ(w.DraftIO().FolderKind(), TDraftFolderKind::Sending);
    EXPECT_EQ(w.DraftIO().FileName(), sending);
}

TEST_F(VornAppTest, SecondComposerIsRefusedAndClosingStopsTheMailing) {
    TVornApp& first = MailingInItsFirstPause(3, 600);
    // The helper can only record a failed wait, so the test stops here if the mailing did not
    // reach its pause.
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(Recipients().size(), 1u);

    // A second window opens the running mailing's draft and is refused.
    const std::string sending = OnlyDraft(SendingFolder);
    int32_t session = 0;
    {
        TSessionModule m;
        m.OpenTables(TablesFolder);
        // The id is read from the tables, not from the window, so the checks below compare against
        // what was stored.
        ASSERT_TRUE(m.FindSessionByDraft(sending, session));
        m.CloseTables();
    }
    TVornApp& second = Open({sending});
    EXPECT_EQ(second.DraftIO().SessionId(), session);
    dialogs.Messages.clear();
    QTest::mouseClick(second.SendBtn, Qt::LeftButton);
    // The refusal leaves the second window as it was, with its draft still loaded and no send
    // begun, and the first mailing goes on.
    EXPECT_EQ(dialogs.Messages, std::vector<std::string>{SessionBusyText});
    EXPECT_FALSE(second.Sending());
    EXPECT_EQ(second.DraftIO().FileName(), sending);

    // Closing asks; No keeps the mailing and the window.
    first.show();
    // Answers are used up one for each question: No for the first close, Yes for the second.
    dialogs.Answers = {false, true};
    first.close();
    EXPECT_EQ(dialogs.Questions, std::vector<std::string>{MailingRunningQuestion});
    EXPECT_TRUE(first.isVisible());
    EXPECT_TRUE(first.Sending());
    // Yes stops it; the window closes once the thread has ended and moved the draft.
    first.close();
    ASSERT_TRUE(Wait([&] { return !first.isVisible(); }));
    EXPECT_FALSE(first.CurrentThread());
    EXPECT_EQ(Drafts(SendingFolder), 0);
    EXPECT_EQ(Drafts(InterruptedFolder), 1);
    // Stopping in the pause must not let the next batch out, so the count is still the one e-mail
    // sent before it.
    EXPECT_EQ(Recipients().size(), 1u);
    {
        // The session points at the interrupted draft; a resume picks it up there.
        TSessionModule m;
        m.OpenTables(TablesFolder);
        int32_t id = 0;
        EXPECT_TRUE(m.FindSessionByDraft(OnlyDraft(InterruptedFolder), id));
        EXPECT_EQ(id, session);
        m.CloseTables();
    }
    EXPECT_EQ(first.DraftIO().SessionId(), session);
    EXPECT_EQ(Caption(first.SendBtn), "Resume");
}

TEST_F(VornAppTest, TheCloseQuestionGoesWhenTheMailingEnds) {
    // Two rows and a pause of 2 seconds: the second e-mail goes out, and the mailing ends, while
    // the question is open.
    TVornApp& w = MailingInItsFirstPause(2, 2);
    ASSERT_FALSE(HasFailure());
    w.show();
    // Longer than the mailing needs, so the question is withdrawn by the mailing's end and not by
    // its own time running out.
    dialogs.ModalMs = 60000; // the question stays open while the mailing goes on
    w.close();
    EXPECT_EQ(dialogs.Questions, std::vector<std::string>{MailingRunningQuestion});
    // The mailing's end closed the question before its report came; the window stays.
    EXPECT_EQ(dialogs.Withdrawn, std::vector<std::string>{MailingRunningQuestion});
    // The number of boxes shown when the question was withdrawn. 0 means that the report came
    // after it, so the two did not stand on the screen together.
    EXPECT_EQ(dialogs.WithdrawnAfterMessages, 0u);
    ASSERT_TRUE(WaitIdle(w));
    EXPECT_EQ(LastMessage(), "information: Mailing Finished\r\n\r\nCopies sent to all recipients.");
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.Status(), ReadyText);
    EXPECT_EQ(Recipients().size(), 2u);
    // Back to boxes that end at once, so the close below would not hang if a question did come up.
    dialogs.ModalMs = 0;
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(dialogs.Questions.size(), 1u); // nothing runs: no question
}

// Retries count the resumes of a session, not its batches.
TEST_F(VornAppTest, TheMailingReportCountsResumesAsRetries) {
    TVornApp& w = MailingCancelledInItsFirstPause(2);
    ASSERT_FALSE(HasFailure());
    const int32_t session = w.DraftIO().SessionId();
    // Reads the stored session afresh at each call and returns the first line of its error report.
    // Opening and closing the tables each time lets the same check run before and after the
    // resume.
    auto summary = [&] {
        TSessionModule m;
        m.OpenTables(TablesFolder);
        TSmtpErrorsPage page;
        page.Init(m);
        const std::string text = page.Build(session);
        m.CloseTables();
        return text.substr(0, text.find("\r\n"));
    };
    EXPECT_EQ(summary(), "Interrupted mailing: tried 1 out of 2 emails.");
    EXPECT_EQ(Caption(w.SendBtn), "Resume");
    QTest::mouseClick(w.SendBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitIdle(w));
    EXPECT_EQ(LastMessage(), "information: Mailing Finished\r\n\r\nCopies sent to all recipients.");
    // The mailing ran in two runs with one batch each. The single retry stands for the one resume.
    EXPECT_EQ(summary(), "Completed mailing: tried 2 out of 2 emails, one retry.");
    EXPECT_EQ(Recipients().size(), 2u);

    // Three batches in one run are no retry.
    ListFile("three.csv", 3);
    Compose(w, mkList, bkDsv, "List:", {"three.csv"});
    // The new server has a port of its own, and the window's hook holds a copy of the old one, so
    // the hook is replaced along with it.
    server = std::make_unique<test::TLocalSmtpServer>(mailDir.Path(), std::vector<std::string>{});
    serverPort = server->Port();
    w.OnThreadSetup = [port = serverPort](TSmtpModule& module) {
        TSmtpProfile profile = module.SmtpProfile;
        profile.Port = port;
        // No wait between batches. The account's batch size of 1 is left alone, so three rows
        // still make three batches in a single run.
        profile.BatchInterval = 0;
        module.SetSmtpProfile(profile);
    };
    QTest::mouseClick(w.SendBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitIdle(w));
    int32_t third = 0;
    {
        TSessionModule m;
        m.OpenTables(TablesFolder);
        m.SessionTable.Last();
        // Takes the last row as the newest session; the check at the end confirms that it is not
        // the one resumed earlier.
        third = m.SessionTable.FieldByName("id").AsInteger();
        // A run without a resume leaves -1 here; three batches must not show up as two or three
        // retries. The trail size of 3 is one row for each recipient.
        EXPECT_EQ(m.SessionTable.FieldByName("report_retry_count").AsInteger(), -1);
        EXPECT_EQ(m.SessionTable.FieldByName("report_trail_size").AsInteger(), 3);
        m.CloseTables();
    }
    EXPECT_NE(third, session);
}

// However a list mailing ends, its draft lies where the Open dialog finds its session: a
// mailing whose session reads interrupted (halted by refusals, cancelled, ended by an error) is
// filed in "Out/Interrupted" with a warning, only a completed one in "Out/Sent".
TEST_F(VornAppTest, EveryEndingOfAMailingFilesItsDraftWhereItsSessionIsFound) {
    // Twenty rows let the two kinds of refusal part ways: one refused address, r7, among them
    // still ends as completed, while twenty refusals in a row end as halted, even though the last
    // row has been reached.
    ListFile("members.csv", 20);
    ListFile("three.csv", 3);
    ListFile("one.csv", 1);
    const std::string finished = "information: Mailing Finished\r\n\r\n";
    const std::string halted =
        "warning: Mail server reports many subsequent errors\r\n\r\nPerhaps your mailing lists has too many "
        "bad addresses. Otherwise, just try again.\r\n\r\n";
    // One row for each way a mailing can end: what the server and the list do, how the batches
    // run, then where the draft, the trail and the report must stand afterwards.
    struct TCase {
        const char* Name;
        std::vector<std::string> ServerArgs;
        const char* List;
        int BatchMax, Interval;
        // Clicks the button again once the first pause has begun; the row that uses it has a pause
        // of 600 seconds.
        bool CancelInPause;
        std::string Folder;
        std::string Box;     // the start of the end box
        int Sent, Failed;    // trail rows; -1: no session was made
        std::string Summary; // the first line of its report in Open
    } cases[] = {
        {"finished",
         {},
         "members.csv",
         0,
         0,
         false,
         SentFolder,
         finished + "Copies sent to all recipients.",
         20,
         0,
         "Completed mailing: tried 20 out of 20 emails."},
        {"one unknown user among them",
         {"--refuse", "r7@"},
         "members.csv",
         0,
         0,
         false,
         SentFolder,
         finished + "The mailing finished with one recipient unavailable.",
         19,
         1,
         "Completed mailing: tried 20 out of 20 emails (one skipped)."},
        {"every message refused: halted",
         {"--refuse-data", "500 5.3.0 Mail store unavailable"},
         "members.csv",
         0,
         0,
         false,
         InterruptedFolder,
         halted + "The mailing stopped with 20 recipients unavailable.\r\nDetails: 500 5.3.0 Mail store "
                  "unavailable\r\n(for ",
         0,
         20,
         "Interrupted mailing: tried 20 out of 20 emails (20 skipped)."},
        {"cancelled in a pause",
         {},
         "three.csv",
         1,
         600,
         true,
         InterruptedFolder,
         "warning: Sending cancelled",
         1,
         0,
         "Interrupted mailing: tried 1 out of 3 emails."},
        {"lists missing",
         {},
         "gone.csv",
         0,
         0,
         false,
         SendingFolder,
         "warning: Missing Recipients",
         -1,
         -1,
         ""},
        {"a connection lost on the last row",
         {"--drop-data"},
         "one.csv",
         0,
         0,
         false,
         InterruptedFolder,
         "warning: The network has a problem",
         0,
         1,
         "Interrupted mailing: tried 1 out of 1 emails."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each mailing on fresh tables: its draft's name is that of the mailing before.
        std::filesystem::remove_all(root.File("Out"));
        std::filesystem::remove_all(TablesFolder);
        // ServerSetup is not used here: it would set serverPort, and Open would install its own
        // hook. The hook below carries the port together with the batch values of the case.
        AddAccount("Loopback", "127.0.0.1", 25, true);
        AddProfile("Club", true);
        test::TScratchFolder serverDir;
        server = std::make_unique<test::TLocalSmtpServer>(serverDir.Path(), c.ServerArgs);
        TVornApp& w = Open();
        // The case is taken by reference; the array outlives this window, which is destroyed at
        // the end of the turn. The port is copied.
        w.OnThreadSetup = [&c, port = server->Port()](TSmtpModule& module) {
            TSmtpProfile profile = module.SmtpProfile;
            profile.Port = port;
            profile.BatchMax = c.BatchMax;
            profile.BatchInterval = c.Interval;
            module.SetSmtpProfile(profile);
        };
        Compose(w, mkList, bkDsv, "List:", {c.List});
        QTest::mouseClick(w.SendBtn, Qt::LeftButton);
        if (c.CancelInPause) {
            ASSERT_TRUE(Wait([&] { return w.Status().starts_with("Pausing until next batch"); }));
            QTest::mouseClick(w.SendBtn, Qt::LeftButton);
        }
        ASSERT_TRUE(WaitIdle(w));
        // The expected text is the beginning of the box, so details that follow it, such as the
        // address after "(for ", may vary.
        EXPECT_EQ(LastMessage().rfind(c.Box, 0), 0u) << LastMessage();
        for (const std::string& folder : {SendingFolder, InterruptedFolder, SentFolder})
            EXPECT_EQ(Drafts(folder), folder == c.Folder ? 1 : 0) << folder;
        // The Open dialog's lookup and report.
        TBrowseOut browse;
        browse.Module.OpenTables(TablesFolder);
        // The lookup goes by the draft's path, so it finds nothing when a draft was moved without
        // its session being told.
        const int32_t id = browse.LookupSession(OnlyDraft(c.Folder));
        // With its list missing the mailing ended before a session was made, so the lookup gives 0
        // and there is neither trail nor report to check.
        if (c.Sent < 0) {
            EXPECT_EQ(id, 0);
        } else {
            EXPECT_GT(id, 0);
            // A lost connection counts as one failed row here, as a refusal does, but the report's
            // first line does not call it skipped: compare "tried 1 out of 1 emails." with "(20
            // skipped)".
            EXPECT_EQ(browse.Module.TrailErrorCount(id), c.Failed);
            int sent = 0;
            // Both ends of the range are the session's id, which limits the walk to its own trail
            // rows. Adding up the "sent" column counts the delivered ones: 19 where r7 was
            // refused.
            browse.Module.TrailTable.SetRange({Variant(id)}, {Variant(id)});
            for (browse.Module.TrailTable.First(); !browse.Module.TrailTable.Eof();
                 browse.Module.TrailTable.Next())
                sent += browse.Module.TrailTable.FieldByName("sent").AsInteger();
            browse.Module.TrailTable.CancelRange();
            EXPECT_EQ(sent, c.Sent);
            const std::string report = browse.ReportFor(id);
            EXPECT_EQ(report.substr(0, report.find("\r\n")), c.Summary);
        }
        // The tables are closed before the next turn removes their folder.
        browse.Module.CloseTables();
        windows.clear();
    }
}

// A resumed mailing's draft goes back to "Out/Sending": its session is found there while it runs
// (a window that dies then leaves it under "In Progress"), and again when it is interrupted.
TEST_F(VornAppTest, AResumedMailingIsFoundWhereverItsDraftLies) {
    TVornApp& w = MailingCancelledInItsFirstPause(3);
    ASSERT_FALSE(HasFailure());
    const int32_t session = w.DraftIO().SessionId();
    // Looks the session up by the path the window holds at the time of the call, so the same check
    // follows the draft through each move. It gives 0 when nothing is found.
    auto found = [&] {
        TSessionModule m;
        m.OpenTables(TablesFolder);
        int32_t id = 0;
        m.FindSessionByDraft(w.DraftIO().FileName(), id);
        m.CloseTables();
        return id;
    };
    EXPECT_EQ(found(), session);
    // Another set of that name in "Out/Sending": the resumed draft is named otherwise there.
    const std::string interrupted = w.DraftIO().FileName();
    // An empty file under the same name takes the draft's place in the sending folder. The move
    // back must choose another name, and the session has to be told that name and not just the new
    // folder.
    root.Write("Out/Sending/" + std::filesystem::path(interrupted).filename().string(), "");
    QTest::mouseClick(w.SendBtn, Qt::LeftButton); // Resume
    // Of three rows the first went out before the cancel. The resume sends one more and pauses
    // again with one still to go.
    ASSERT_TRUE(Wait([&] { return w.Status().starts_with("Pausing until next batch"); }));
    EXPECT_EQ(w.DraftIO().FolderKind(), TDraftFolderKind::Sending);
    EXPECT_NE(std::filesystem::path(w.DraftIO().FileName()).filename(),
              std::filesystem::path(interrupted).filename());
    EXPECT_EQ(found(), session);
    QTest::mouseClick(w.SendBtn, Qt::LeftButton);
    ASSERT_TRUE(WaitIdle(w));
    EXPECT_EQ(w.DraftIO().FolderKind(), TDraftFolderKind::Interrupted);
    EXPECT_EQ(found(), session);
    // One e-mail from each run: the resume did not start the list over.
    EXPECT_EQ(Recipients().size(), 2u);
}

TEST_F(VornAppTest, NewSavesAnyContentAndAFailedSaveAtCloseKeepsTheWindow) {
    AddProfile("Club", true);
    // A real image file, so that the image-only body below refers to something that exists.
    QImage png(4, 4, QImage::Format_RGB32);
    png.fill(Qt::red);
    const std::string image = root.File("dot.png");
    ASSERT_TRUE(png.save(QString::fromStdString(image)));
    // What the user entered, and how many drafts New must then have saved. An untouched window
    // saves none; any single field, or a body holding nothing but a picture, is enough for one.
    struct Case {
        const char* what;
        std::function<void(TVornApp&)> fill;
        int saved;
    } cases[] = {
        {"nothing", [](TVornApp&) {}, 0},
        {"subject", [](TVornApp& w) { w.HeadEditFrame1->SetSubject("Only a subject"); }, 1},
        {"recipient",
         [](TVornApp& w) {
             w.HeadEditFrame1->SetKinds(mkContact, bkNone);
             w.HeadEditFrame1->SetRecipients("To:", {"a@example.org"});
         },
         1},
        {"attachment", [](TVornApp& w) { w.HeadEditFrame1->SetAttachments({"/tmp/a.pdf"}); }, 1},
        {"text body", [](TVornApp& w) { w.TextEditFrame1->SetText("Plain words"); }, 1},
        {"image-only body",
         [&](TVornApp& w) { w.TextEditFrame1->SetHtml("<p><img src=\"" + image + "\"></p>"); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed so that the count below belongs to this case alone.
        std::filesystem::remove_all(DraftsFolder);
        TVornApp& w = Open();
        c.fill(w);
        QTest::mouseClick(w.NewBtn, Qt::LeftButton);
        EXPECT_EQ(Drafts(DraftsFolder), c.saved);
        // The composer is blank after New in each case, whether or not there was anything to save.
        EXPECT_EQ(w.HeadEditFrame1->GetSubject(), "");
        windows.clear();
    }

    // "Out" is a file: the draft cannot be saved, so the window stays open with it.
    std::filesystem::remove_all(root.File("Out"));
    root.Write("Out", "in the way");
    TVornApp& w = Open();
    w.show();
    w.HeadEditFrame1->SetSubject("Keep me");
    // The list is cleared so that the failure message of this close is the only one compared.
    dialogs.Messages.clear();
    w.close();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(dialogs.Messages, std::vector<std::string>{"Could not save file to drafts folder"});
    EXPECT_EQ(w.HeadEditFrame1->GetSubject(), "Keep me");
    // New goes through a save as well. When that fails it must not clear the composer, since the
    // window then holds the only copy.
    QTest::mouseClick(w.NewBtn, Qt::LeftButton); // New does not drop it either
    EXPECT_EQ(w.HeadEditFrame1->GetSubject(), "Keep me");
    // With the way free, the same window closes and saves the draft it has kept all along.
    std::filesystem::remove(root.File("Out"));
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(Drafts(DraftsFolder), 1);
}

} // namespace
} // namespace vorn
