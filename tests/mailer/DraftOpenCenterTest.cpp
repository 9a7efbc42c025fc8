// The out-box browser's logic: session reports over rows written through the session module,
// the drafts listed per folder, deleting a draft with its session, and the run of the dialog.

#include "mailer/DraftOpenCenter.h"

#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "mailer/DraftFileMod.h"
#include "mailer/SmtpErrorsView.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {
namespace {

// A recipient of the mailing trail together with the outcome to record for it. scNotTried means
// the row is added but gets no outcome.
struct TRow {
    std::string Address, FirstName, FullName;
    TStatusClass Class;
    int32_t ErrorNo;
    std::string ErrorText;
};

// Gives each test its own database and draft folders under a scratch root. Tests write session and
// trail rows through the same module that the browser reads, so reports and lookups run on real
// tables.
class OutBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine must run before tables are opened, and the paths must be derived before
        // TablesFolder is used. TearDown goes the other way: tables, session, engine, then the old
        // root.
        EngineStartup();
        savedRoot = DataRoot;
        DataRoot = dir.Path() + "/";
        DerivePaths();
        browse.Module.OpenTables(TablesFolder);
    }
    void TearDown() override {
        browse.Module.CloseTables();
        DefaultSession().SetActive(false);
        EngineShutdown();
        DataRoot = savedRoot;
        DerivePaths();
    }
    // Makes one session row with the given report numbers, adds its recipients and records their
    // outcomes, then returns the new id. The numbers are stored as given and need not agree with
    // the trail, which is how a mailing killed half-way is imitated.
    int32_t Session(int stage, int32_t lastSent, int32_t size, int32_t serverErrors, int32_t retries,
                    int statusClass, const std::vector<TRow>& rows = {}) {
        TSessionModule& m = browse.Module;
        int32_t id = 0;
        EXPECT_TRUE(m.CreateSession(abSorvo, 1, id, "", "Subject", Date()));
        // An empty index name selects the primary index, so FindKey searches by session id. The
        // row must be current before Edit can change it.
        m.SessionTable.SetIndexName("");
        EXPECT_TRUE(m.SessionTable.FindKey({Variant(id)}));
        m.SessionTable.Edit();
        m.SessionTable.FieldByName("send_stage").SetAsInteger(stage);
        m.SessionTable.FieldByName("report_last_sent_no").SetAsInteger(lastSent);
        m.SessionTable.FieldByName("report_trail_size").SetAsInteger(size);
        m.SessionTable.FieldByName("report_server_errors").SetAsInteger(serverErrors);
        m.SessionTable.FieldByName("report_retry_count").SetAsInteger(retries);
        m.SessionTable.FieldByName("report_status_class_ord").SetAsInteger(statusClass);
        m.SessionTable.Post();
        // Outcomes are looked up by address, so they reach the right row in whatever order the
        // trail is walked. Addresses must therefore be unique within one case.
        std::map<std::string, TRow> byAddress;
        for (const TRow& r : rows) {
            m.AddTrailRecipient(id, TTrailRecipient{r.Address, r.FirstName, "", r.FullName}, 0);
            byAddress[r.Address] = r;
        }
        m.ForEachTrailRow(
            id, 0, 0,
            [&](int, TStatusClass, int) {
                const TRow& r = byAddress[m.TrailTable.FieldByName("address").AsString()];
                TTrailRowOutcome outcome;
                // Returns before Record is set, so a recipient that was not tried stays as it was
                // added.
                if (r.Class == scNotTried) return outcome;
                outcome.StatusClass = r.Class;
                outcome.ErrorNo = r.ErrorNo;
                outcome.ErrorText = r.ErrorText;
                outcome.Record = true;
                return outcome;
            },
            nullptr);
        return id;
    }
    std::string Report(int32_t id) { return browse.ReportFor(id); }

    test::TScratchFolder dir;
    std::string savedRoot;
    TBrowseOut browse;
};

// n rows r00@x.org, r01@x.org, ... of which the first tried ones were sent.
std::vector<TRow> Trail(int n, int tried) {
    std::vector<TRow> rows;
    for (int i = 0; i < n; ++i) {
        char address[32];
        std::snprintf(address, sizeof address, "r%02d@x.org", i);
        // Two digits with a leading zero keep alphabetical and numerical order the same for up to
        // 100 rows, so "the first tried ones" means the same in both.
        rows.push_back({address, "", "", i < tried ? scOkay : scNotTried, 0, ""});
    }
    return rows;
}

TEST_F(OutBoxTest, SessionReports) {
    // Stage, counts and status are the raw values of the session row; Rows is the trail. Where the
    // two disagree the report shows the higher count: 120 against one trail row gives 120, and 10
    // against 14 tried rows gives 14.
    struct TCase {
        const char* Name;
        int Stage;
        int32_t Sent, Size, ServerErrors, Retries;
        int Status;
        std::vector<TRow> Rows;
        std::string Expected;
    };
    // The cases also fix the wording: "one retry" but "2 retries", no mention of counts that are 0
    // or -1, and an empty first line for an unknown stage. In a failure line the full name goes
    // before the first name, error number 0 is left out, and line breaks in the error text become
    // " | ".
    const std::vector<TCase> cases = {
        {"completed",
         3,
         120,
         120,
         0,
         0,
         1,
         {{"ok@x.org", "", "", scOkay, 0, ""}},
         "Completed mailing: tried 120 out of 120 emails.\r\n\r\n"},
        {"halted",
         1,
         5,
         10,
         1,
         1,
         5,
         {},
         "Interrupted mailing: tried 5 out of 10 emails (one skipped), one retry.\r\n"
         "Halted after too many subsequent delivery problems.\r\n\r\n"},
        {"stopped",
         4,
         2,
         9,
         3,
         2,
         6,
         {},
         "Completed mailing checked for immediate bounces: tried 2 out of 9 emails (3 skipped), 2 "
         "retries.\r\n"
         "Stopped after one specific error.\r\n\r\n"},
        {"failures",
         2,
         3,
         6,
         0,
         0,
         0,
         {{"a@x.org", "Ann", "", scConnectError, 0, "refused"},
          {"b@x.org", "", "", scNotTried, 0, ""},
          {"c@x.org", "Carl", "Carl Smith", scReplyError, 550, "first line\r\nsecond line"},
          {"d@x.org", "", "", scOkay, 0, ""},
          {"e@x.org", "", "", scSocketError, 104, "reset"},
          {"f@x.org", "", "", scApplicationError, 0, "oops"}},
         // The session row lags behind its trail (a kill within a batch): the trail counts.
         "Mailing in progress: tried 5 out of 6 emails (one skipped).\r\n\r\n"
         "#1 Connection error, for \"Ann\" <a@x.org>: refused\r\n"
         "#3 Server gave error, for \"Carl Smith\" <c@x.org>: 550 - first line | second line\r\n"
         "#4 Socket problem, for (name unknown) <e@x.org>: 104 - reset\r\n"
         "#5 Application error, for (name unknown) <f@x.org>: oops\r\n"},
        // Killed within its second batch of 10: 14 sent, the session row still at the first.
        {"killed in a batch", 2, 10, 25, -1, -1, 1, Trail(25, 14),
         "Mailing in progress: tried 14 out of 25 emails.\r\n\r\n"},
        // The same mailing moved to "Out/Interrupted" afterwards.
        {"interrupted after a kill in a batch", 1, 10, 25, -1, -1, 1, Trail(25, 14),
         "Interrupted mailing: tried 14 out of 25 emails.\r\n\r\n"},
        // Killed within its first batch: the session row holds what a new session has.
        {"killed in the first batch", 2, -1, -1, -1, -1, 0, Trail(8, 3),
         "Mailing in progress: tried 3 out of 8 emails.\r\n\r\n"},
        {"odd stage", 7, 1, 1, 0, 0, 0, {}, "\r\n\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The sessions of all cases pile up in the same tables, so each report also shows that
        // rows of other sessions are not counted.
        int32_t id = Session(c.Stage, c.Sent, c.Size, c.ServerErrors, c.Retries, c.Status, c.Rows);
        EXPECT_EQ(Report(id), c.Expected);
        // The trail is left on its primary index without a range.
        EXPECT_EQ(browse.Module.TrailTable.IndexName(), "");
    }
    // An id without a session row gives an empty report, unlike the odd stage above, which still
    // gives its line ends.
    EXPECT_EQ(Report(9999), "");
}

void WriteDraft(const std::string& path, const std::string& subject, const std::string& filter,
                const std::vector<std::string>& to, const std::vector<std::string>& lists = {}) {
    // Writes only settings and header, so the set has two parts. The file header goes along with
    // lists only, because a regular e-mail in these tests has no data file.
    TDraftFile d;
    d.SetFileName(path);
    d.Subject = subject;
    d.To = to;
    d.XHeader.Distribution = lists;
    d.XHeader.Files = lists.empty() ? std::vector<std::string>{} : std::vector<std::string>{"/f.csv"};
    TDraftConfig config;
    config.Filter = filter;
    d.WriteConfig(config);
    d.WriteHeader();
}

// Mixes proper sets with entries that must be left out: a folder with a set's name, a text part
// without a header and, where possible, a header that cannot be read.
TEST_F(OutBoxTest, FoldersListTheirReadableSets) {
    const std::string folder = InterruptedFolder;
    WriteDraft(folder + "/20261214-00001.r2822", "Regular", "contact", {"a@x.org", "\"B, C\" <b@x.org>"});
    // The upper-case extension and the upper-case LIST must both be recognised. As a newsletter it
    // shows its lists and files as recipients and not its To line.
    WriteDraft(folder + "/20261214-00002.R2822", "News", "LIST", {"ignored@x.org"}, {"Club: one", "two"});
    WriteDraft(folder + "/handmade.r2822", "Handmade", "", {});
    ::mkdir((folder + "/20261214-00003.r2822").c_str(), 0700); // not a set
    dir.Write("Out/Interrupted/20261214-00004.txt", "a body without header\r\n");
    // Root may read files whatever their mode, so the locked set would be listed there and the
    // count below would be wrong. It is therefore made only for ordinary users.
    const bool unprivileged = ::geteuid() != 0;
    if (unprivileged) {
        WriteDraft(folder + "/20261214-00005.r2822", "Locked", "", {});
        ::chmod((folder + "/20261214-00005.r2822").c_str(), 0);
    }
    // A session of the first set.
    int32_t id = Session(1, 0, 0, 0, 0, 0);
    browse.Module.SessionTable.SetIndexName("");
    ASSERT_TRUE(browse.Module.SessionTable.FindKey({Variant(id)}));
    // Links the session to the first file, which lets LookupSession find it by path; the other
    // drafts get 0.
    browse.Module.SetSessionDraft(id, folder + "/20261214-00001.r2822");

    std::vector<TDraftItem> items =
        ListFolderDrafts(folder, [&](const std::string& p) { return browse.LookupSession(p); });
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].Subject, "Regular");
    EXPECT_EQ(items[0].To, "a@x.org, \"B, C\" <b@x.org>");
    EXPECT_EQ(items[0].Merge, "contact");
    EXPECT_TRUE(items[0].Dated);
    // Date and counter come from the file name: 20261214-00001 is 14 December 2026, number 1. The
    // name "handmade" has no such form, so that item is undated and comes last.
    EXPECT_EQ(items[0].Date, EncodeDate(2026, 12, 14));
    EXPECT_EQ(items[0].Counter, 1);
    EXPECT_EQ(items[0].SessionId, id);
    EXPECT_EQ(items[1].Subject, "News");
    EXPECT_EQ(items[1].To, "Club: one, two,  /f.csv"); // the lists joined by a blank after their line ends
    EXPECT_EQ(items[1].SessionId, 0);
    EXPECT_EQ(items[2].Subject, "Handmade");
    EXPECT_FALSE(items[2].Dated);
    // A missing folder gives an empty list, and the lookup may be null when sessions are of no
    // interest.
    EXPECT_TRUE(ListFolderDrafts(dir.File("nowhere"), nullptr).empty());
    if (unprivileged) ::chmod((folder + "/20261214-00005.r2822").c_str(), 0600);
}

// Connects the callbacks to the browser as a dialog would, then deletes a draft without a session,
// one with a session, and two that must be refused.
TEST_F(OutBoxTest, DeletingADraftWithItsSession) {
    TDraftOpenCallbacks callbacks;
    callbacks.DeleteSession = [&](int32_t id) { return browse.DeleteSession(id); };
    std::vector<std::pair<std::string, int32_t>> deleted;
    browse.OnDraftDeleted = [&](const std::string& p, int32_t id) { deleted.emplace_back(p, id); };
    callbacks.DraftDeleted = [&](const std::string& p, int32_t id) { browse.DraftDeleted(p, id); };

    const std::string plain = DraftsFolder + "/20261214-00001.r2822";
    WriteDraft(plain, "Plain", "", {"a@x.org"});
    // Session 0 means that the draft has none, so only its files are deleted.
    EXPECT_TRUE(DeleteDraftWithSession(plain, 0, callbacks));
    EXPECT_FALSE(std::filesystem::exists(plain));
    EXPECT_FALSE(std::filesystem::exists(DraftPartPath(plain, dpConfig)));

    const std::string sent = SentFolder + "/20261214-00001.r2822";
    WriteDraft(sent, "Sent", "", {"a@x.org"});
    int32_t id = Session(3, 1, 1, 0, 0, 1, {{"a@x.org", "", "", scOkay, 0, ""}});
    EXPECT_TRUE(DeleteDraftWithSession(sent, id, callbacks));
    EXPECT_FALSE(std::filesystem::exists(sent));
    EXPECT_EQ(Report(id), "");
    browse.Module.TrailTable.SetIndexName("");
    // Limits the trail to rows whose key starts with this id, so IsEmpty shows that the recipients
    // went together with the session row. The range is cancelled afterwards because it would go on
    // hiding the rows of other sessions.
    browse.Module.TrailTable.SetRange({Variant(id)}, {Variant(id)});
    EXPECT_TRUE(browse.Module.TrailTable.IsEmpty());
    browse.Module.TrailTable.CancelRange();

    // A session row that cannot be deleted (gone already) keeps the set.
    const std::string kept = SentFolder + "/20261214-00002.r2822";
    WriteDraft(kept, "Kept", "", {"a@x.org"});
    // The session has to be dealt with before the files. If the set went first and the session
    // then failed, the mailing's record would point to a draft that no longer exists.
    EXPECT_FALSE(DeleteDraftWithSession(kept, 4242, callbacks));
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_FALSE(DeleteDraftWithSession(dir.File("missing.r2822"), 0, callbacks));

    // The two refused deletions must not be announced or counted, and the order is that of the
    // calls.
    EXPECT_EQ(deleted, (std::vector<std::pair<std::string, int32_t>>{{plain, 0}, {sent, id}}));
    EXPECT_EQ(browse.DeletedCount, 2);
}

// Stands in for the dialog window: it notes what Run passes in, lists each folder with the real
// listing function and answers as if the user had picked the last draft shown.
class TFakeOpenDialog : public IDraftOpenDialog {
public:
    double Factor = 0;
    std::vector<std::string> Calls;
    TDraftOpenCallbacks Callbacks;
    int Tab = -1;
    std::vector<TDraftItem> Shown;
    void Scale(double f) override { Factor = f; }
    void SetCallbacks(const TDraftOpenCallbacks& c) override { Callbacks = c; }
    void AddFolder(const TDraftFolderNode& node) override {
        // Packs the title, both flags and the folder kind into one string, so a single comparison
        // checks the order and settings of all the folders.
        Calls.push_back(node.Title + (node.WithLookup ? " lookup" : "") + (node.EmptyFirst ? " empty" : "") +
                        " " + std::to_string(static_cast<int>(node.Kind)));
        // Passes the lookup on only for folders that ask for it, so SetCallbacks must have been
        // called before such a folder is added.
        for (TDraftItem& i :
             ListFolderDrafts(node.Folder, node.WithLookup ? Callbacks.LookupSession : nullptr))
            Shown.push_back(i);
    }
    void SelectTab(int tab) override { Tab = tab; }
    // True only when there is a draft to choose. The two getters below take the last element and
    // so must not be called after a false result.
    bool Execute() override { return !Shown.empty(); }
    std::string SelectedFile() override { return Shown.back().Path; }
    int32_t SelectedSession() override { return Shown.back().SessionId; }
};

TEST_F(OutBoxTest, RunFillsTheFourFoldersAndTakesTheChoice) {
    // Run starts here with the tables closed, unlike the other tests, which use the module as
    // SetUp opened it.
    browse.Module.CloseTables();
    WriteDraft(SentFolder + "/20261214-00001.r2822", "Sent", "", {"a@x.org"});
    TFakeOpenDialog dialog;
    browse.SetScale(1.5);
    browse.StartTab = TDraftFolderKind::Sent;
    ASSERT_TRUE(browse.Run(dialog));
    EXPECT_EQ(dialog.Factor, 1.5);
    // Drafts is the one folder without a session lookup and the one marked EmptyFirst; the other
    // three ask for the lookup.
    EXPECT_EQ(dialog.Calls, (std::vector<std::string>{"Drafts empty 1", "Interrupted (Try Again) lookup 2",
                                                      "In Progress lookup 3", "Sent lookup 4"}));
    // Tabs count from 0 and folder kinds from 1, so Sent, kind 4, is tab 3.
    EXPECT_EQ(dialog.Tab, 3);
    EXPECT_EQ(browse.ChosenFile, SentFolder + "/20261214-00001.r2822");
    // No session was linked to this draft, so the lookup gave 0 and that is what the choice
    // carries.
    EXPECT_EQ(browse.ChosenSession, 0);
    browse.Module.OpenTables(TablesFolder); // for TearDown
}

} // namespace
} // namespace vorn
