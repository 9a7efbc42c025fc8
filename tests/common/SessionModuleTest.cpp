// The session module on a scratch data root: profiles, sessions and the recipient trail, the
// batch arithmetic of a session row as a table of cases, and the row steps of a batch.

#include "common/SessionModule.h"

#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "platform/values/DateTime.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorn {
namespace {

// Every test runs against its own data root with freshly opened tables. The module's tables are
// live cursors shared by module and test: a module call can move the current row, select another
// index or leave a range, and Field then reads whatever row is current. The tests therefore watch
// where each call leaves the cursor as well as what it returns.
class SessionModuleTest : public ::testing::Test {
protected:
    // The order matters: the engine is up before a table is opened, and DerivePaths has to run
    // after DataRoot changes because TablesFolder is computed from it. Without that call the
    // tables would open under the previous root. The "/" is added because DerivePaths appends
    // folder names to the root as it stands.
    void SetUp() override {
        EngineStartup();
        savedRoot = DataRoot;
        DataRoot = root.Path() + "/";
        DerivePaths();
        module.OpenTables(TablesFolder);
    }
    // The tables are closed while the engine is still running. The scratch folder is a member, so
    // it outlives this method and goes only with the fixture object. Restoring DataRoot alone
    // would leave the folder globals pointing into the scratch root, hence the second DerivePaths.
    void TearDown() override {
        module.CloseTables();
        DataRoot = savedRoot;
        DerivePaths();
        DefaultSession().SetActive(false);
        EngineShutdown();
    }
    // Creates a session and leaves its row current, which callers use in two ways: to read the new
    // row without a search, or to push the cursor off an older one. EXPECT is used since gtest's
    // ASSERT macros can't stand in a function that returns a value.
    int32_t NewSession() {
        int32_t id = 0;
        EXPECT_TRUE(module.CreateSession(abDsv, 7, id, "news.tsv", "Hello", EncodeDate(2026, 12, 14)));
        return id;
    }
    // Reads from the current row of t, so the caller has to position the table first.
    int Field(TCellarTable& t, const char* name) { return t.FieldByName(name).AsInteger(); }

    test::TScratchFolder root;
    std::string savedRoot;
    TSessionModule module;
};

TEST_F(SessionModuleTest, ProfilesByTitleWithOneDefault) {
    std::string address = "x";
    // With no profile stored the call fails and also clears the caller's string, so the old "x"
    // can't be taken for an address.
    EXPECT_FALSE(module.GetFirstFromAddress(address));
    EXPECT_EQ(address, "");
    EXPECT_FALSE(module.AddProfile("   "));
    EXPECT_TRUE(module.AddProfile("Weekly"));
    EXPECT_FALSE(module.AddProfile("Weekly"));
    EXPECT_TRUE(module.AddProfile("Alerts"));
    EXPECT_TRUE(module.AddProfile("Monthly"));
    EXPECT_EQ(module.ProfileTable.RecordCount(), 3);

    // Three refusals: a blank new title, a title that another profile holds, and an old title that
    // doesn't exist. Titles stay unique through renames as well as through AddProfile.
    EXPECT_FALSE(module.RenameProfile("Monthly", " "));
    EXPECT_FALSE(module.RenameProfile("Monthly", "Weekly"));
    EXPECT_FALSE(module.RenameProfile("Nowhere", "Other"));
    EXPECT_TRUE(module.RenameProfile("Monthly", "Digest"));
    // The rename moved the row to "Digest", so nothing is left under the old title to delete.
    EXPECT_FALSE(module.DeleteProfile("Monthly"));

    TNewsletterProfile p;
    p.Title = "Weekly";
    p.IsDefault = true;
    p.FromName = "Club";
    p.FromAddress = "club@example.org";
    p.ReplyTo = "desk@example.org";
    p.ReturnPath = "bounce@example.org";
    p.MergeKind = mkList;
    p.BookKind = bkDsv;
    p.HtmlPart = true;
    p.DefaultTemplate = "plain.css";
    p.Registrations = {true, "in@example.org", "out@example.org", "clubs: members.csv"};
    module.SaveProfile(p);
    // The copy carries IsDefault = true along with the other values. SaveProfile writes to the row
    // with the same title, so changing Title is enough to aim it at "Alerts".
    TNewsletterProfile alerts = p;
    alerts.Title = "Alerts";
    module.SaveProfile(alerts); // the new default takes the flag from Weekly
    TNewsletterProfile read;
    ASSERT_TRUE(module.FindProfile("Weekly", read));
    EXPECT_FALSE(read.IsDefault);
    EXPECT_EQ(read.FromAddress, p.FromAddress);
    EXPECT_EQ(read.ReplyTo, p.ReplyTo);
    EXPECT_EQ(read.ReturnPath, p.ReturnPath);
    EXPECT_EQ(read.MergeKind, mkList);
    EXPECT_EQ(read.BookKind, bkDsv);
    EXPECT_TRUE(read.HtmlPart);
    // TextPart was left alone in p, so this checks that its initial false comes back from the
    // table, next to an HtmlPart that was set.
    EXPECT_FALSE(read.TextPart);
    EXPECT_EQ(read.DefaultTemplate, "plain.css");
    EXPECT_TRUE(read.Registrations.Automated);
    EXPECT_EQ(read.Registrations.UnsubscribeAddress, "out@example.org");
    EXPECT_EQ(read.Registrations.ListFile, "clubs: members.csv");
    ASSERT_TRUE(module.FindProfile("Alerts", read));
    EXPECT_TRUE(read.IsDefault);

    std::vector<std::string> titles;
    // The callback gets no profile value. It reads the current row of the module's own
    // ProfileTable, which ForEachProfile moves from row to row.
    module.OnEachProfile = [&](TSessionModule& m) {
        titles.push_back(m.ProfileTable.FieldByName("display_title").AsString());
    };
    module.ForEachProfile();
    // The visit goes by title and not by age: the rows were added as Weekly, Alerts, Monthly, and
    // the last is now called Digest.
    EXPECT_EQ(titles, (std::vector<std::string>{"Alerts", "Digest", "Weekly"}));

    // A fresh module stands on the lowest id: Weekly.
    TSessionModule fresh;
    fresh.OpenProfiles(TablesFolder);
    EXPECT_TRUE(fresh.GetFirstFromAddress(address));
    EXPECT_EQ(address, "club@example.org");
    // The second module still has the same profile table open while this row is deleted.
    EXPECT_TRUE(module.DeleteProfile("Digest"));
    EXPECT_EQ(module.ProfileTable.RecordCount(), 2);
}

TEST_F(SessionModuleTest, CreatedSessionRow) {
    const int32_t id = NewSession();
    // A reference to the module's own table, so it follows each cursor move. The checks below need
    // no search because CreateSession leaves the new row current.
    TCellarTable& s = module.SessionTable;
    EXPECT_EQ(Field(s, "id"), id);
    EXPECT_EQ(Field(s, "send_stage"), 2);
    EXPECT_EQ(s.FieldByName("address_book").AsString(), "dsv");
    EXPECT_EQ(s.FieldByName("mailing_lists").AsString(), "news.tsv");
    // The counters start at -1, which means nothing recorded yet and is distinct from a recorded
    // 0. UpdateSession and CountRetry both have to keep this start value out of their sums.
    for (const char* name :
         {"report_last_sent_no", "report_trail_size", "report_server_errors", "report_retry_count"})
        EXPECT_EQ(Field(s, name), -1) << name;
    EXPECT_FALSE(s.FieldByName("report_last_date").IsNull());
    EXPECT_EQ(AddressBookCodeText(4), "vorn+dsv");
    // A code without a text gives an empty string and raises nothing.
    EXPECT_EQ(AddressBookCodeText(9), "");
}

// Each case: the session row before (last sent no, trail size, server errors, retry count), one
// batch, and the row after (last sent no, trail size, stage, server errors, retry count).
struct TUpdateCase {
    const char* name;
    // Written straight into the row before the batch. Four times -1 is the state of a session that
    // has had no batch.
    int before[4];
    // The first number is the index of the last row handled, counted from 0, then come the trail
    // size and the errors of this batch alone. In these cases either of the last two flags leads
    // to stage 1.
    TBatchResult batch;
    // Without one of those flags, the stage is 3 once the first number reaches the trail size, and
    // 2 before that: 10 of 10 gives 3, 5 of 10 gives 2.
    int after[5];
};

TEST_F(SessionModuleTest, UpdateSessionArithmetic) {
    // The row stores a count where the batch gives an index, so index 9 of 10 becomes 10. The
    // count is held at the trail size (index 0 of 0 stays 0) and never drops: index 3 would give
    // 4, but 8 stands. Errors are added to earlier ones, 4 + 1 = 5, while a start of -1 counts as
    // zero, so 2 new errors give 2. With no new errors -1 stays -1. A batch size of 0 doesn't
    // overwrite a known 10.
    const TUpdateCase cases[] = {
        {"first batch done", {-1, -1, -1, -1}, {9, 10, 0, false, false, false}, {10, 10, 3, -1, -1}},
        {"first batch two reply errors",
         {-1, -1, -1, -1},
         {4, 10, 2, false, false, false},
         {5, 10, 2, 2, -1}},
        {"later batch adds errors", {5, 10, 2, -1}, {7, 10, 1, false, false, false}, {8, 10, 2, 3, -1}},
        {"unfinished with errors is interrupted",
         {-1, -1, -1, -1},
         {4, 10, 1, false, false, true},
         {5, 10, 1, 1, -1}},
        {"halted at the end", {5, 10, 0, -1}, {9, 10, 0, false, true, false}, {10, 10, 1, 0, -1}},
        // A batch after the first adds its errors to the earlier batches' and is no retry.
        {"continued adds errors, counts no retry",
         {5, 10, 4, -1},
         {9, 10, 1, true, false, false},
         {10, 10, 3, 5, -1}},
        {"progress never goes back", {8, 10, 0, 0}, {3, 10, 0, true, false, false}, {8, 10, 2, 0, 0}},
        {"empty trail after screening completes",
         {-1, -1, -1, -1},
         {0, 0, 0, false, false, false},
         {0, 0, 3, -1, -1}},
        {"cancel in a pause keeps the trail size",
         {5, 10, 0, -1},
         {-1, 0, 0, true, false, true},
         {5, 10, 1, 0, -1}},
    };
    for (const TUpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t id = NewSession();
        TCellarTable& s = module.SessionTable;
        // NewSession left its row current, so the case's start values go into that row. Edit opens
        // it for writing and Post stores it; the fields can't be set outside that pair.
        s.Edit();
        // Same order as the numbers in before, since the loop pairs them by index.
        const char* names[] = {"report_last_sent_no", "report_trail_size", "report_server_errors",
                               "report_retry_count"};
        for (int i = 0; i < 4; ++i)
            s.FieldByName(names[i]).SetAsInteger(c.before[i]);
        s.Post();
        NewSession(); // another row is current
        ASSERT_TRUE(module.UpdateSession(id, scReplyError, c.batch));
        // UpdateSession has to find the row by id and stay on it, because every check below reads
        // the current row.
        EXPECT_EQ(Field(s, "id"), id);
        EXPECT_EQ(Field(s, "report_last_sent_no"), c.after[0]);
        EXPECT_EQ(Field(s, "report_trail_size"), c.after[1]);
        EXPECT_EQ(Field(s, "send_stage"), c.after[2]);
        EXPECT_EQ(Field(s, "report_server_errors"), c.after[3]);
        EXPECT_EQ(Field(s, "report_retry_count"), c.after[4]);
        // The status class is stored as it was passed, also for the batches that had no errors,
        // together with its readable name.
        EXPECT_EQ(Field(s, "report_status_class_ord"), scReplyError);
        EXPECT_EQ(s.FieldByName("report_status_class_name").AsString(), "reply error");
    }
    // An id without a row is reported by false and not by an exception.
    EXPECT_FALSE(module.UpdateSession(9999, scOkay, {}));

    // Each resume of the session counts one retry; the -1 of a new session is no count.
    const int32_t id = NewSession();
    // Moves the cursor to another row, so CountRetry has to look up its session by id.
    NewSession();
    // The count goes from -1 to 1 and then to 2. Plain adding would give 0 after the first resume.
    for (int expected : {1, 2}) {
        ASSERT_TRUE(module.CountRetry(id));
        // The empty index name selects the primary index, whose key is the id. FindKey searches
        // the selected index, so an id would be compared with the wrong column if another were
        // still active.
        module.SessionTable.SetIndexName("");
        ASSERT_TRUE(module.SessionTable.FindKey({Variant(id)}));
        EXPECT_EQ(Field(module.SessionTable, "report_retry_count"), expected);
    }
    EXPECT_FALSE(module.CountRetry(9999));
}

TEST_F(SessionModuleTest, DraftsFindTheirSession) {
    const int32_t id = NewSession();
    // The cursor stands on another mailing's row: the draft still goes into session id.
    const int32_t other = NewSession();
    module.SessionTable.SetIndexName("");
    ASSERT_TRUE(module.SessionTable.FindKey({Variant(other)}));
    // The session keeps the number from the file name, here 42, in draft_no. A name without the
    // date and counter form is refused.
    EXPECT_TRUE(module.SetSessionDraft(id, DraftsFolder + "/20261201-00042.r2822"));
    EXPECT_FALSE(module.SetSessionDraft(id, DraftsFolder + "/nodash.r2822")); // nothing happens
    EXPECT_FALSE(module.SetSessionDraft(9999, DraftsFolder + "/20261201-00043.r2822"));
    ASSERT_TRUE(module.SessionTable.FindKey({Variant(other)}));
    // The row that was current during the call didn't receive the number.
    EXPECT_NE(Field(module.SessionTable, "draft_no"), 42);
    int32_t found = 0;
    // The lookup weighs the folder as well as the number. A new session is in progress, so its
    // draft is found under Sending and not under Sent, and a path in Drafts finds no session at
    // all.
    EXPECT_TRUE(module.FindSessionByDraft(SendingFolder + "/20261201-00042.r2822", found));
    EXPECT_EQ(found, id);
    EXPECT_FALSE(module.FindSessionByDraft(SentFolder + "/20261201-00042.r2822", found));
    EXPECT_FALSE(module.FindSessionByDraft(DraftsFolder + "/20261201-00042.r2822", found));
    EXPECT_FALSE(module.FindSessionByDraft(SendingFolder + "/20261201-00043.r2822", found));
    // UpdateSession finds the id although the draft index is selected now.
    EXPECT_TRUE(module.UpdateSession(id, scOkay, {0, 1, 0, false, false, false}));
    // Index 0 of a trail of 1 is the last row, so the update completed the session and the same
    // number is now found under Sent.
    EXPECT_TRUE(module.FindSessionByDraft(SentFolder + "/20261201-00042.r2822", found));

    // Wherever a draft is filed, its session is found there: a mailing cancelled between
    // recipients (in progress) or ended by an error on its last row (completed) moved to
    // "Out/Interrupted", a resumed one moved back to "Out/Sending", a finished one to "Out/Sent".
    const struct {
        TSessionStage Before;
        std::string Folder;
        TSessionStage After;
    } moves[] = {
        {TSessionStage::InProgress, InterruptedFolder, TSessionStage::Interrupted},
        {TSessionStage::Completed, InterruptedFolder, TSessionStage::Interrupted},
        {TSessionStage::Interrupted, SendingFolder, TSessionStage::InProgress},
        {TSessionStage::Completed, SentFolder, TSessionStage::Completed},
        {TSessionStage::Interrupted, DraftsFolder, TSessionStage::Interrupted}, // no session is looked for
    };
    // Incremented before use, so the drafts are numbered 51 to 55. Each session needs its own
    // number, distinct from the 42 above, or a lookup could return another session.
    int counter = 50;
    for (const auto& m : moves) {
        SCOPED_TRACE(m.Folder);
        const int32_t session = NewSession();
        // Sets the starting stage directly. SetSessionDraft then has to derive the new stage from
        // the folder in the path, which the expected After values follow.
        ASSERT_TRUE(module.SetSessionStage(session, m.Before));
        const std::string draft = m.Folder + "/20261201-000" + std::to_string(++counter) + ".r2822";
        EXPECT_TRUE(module.SetSessionDraft(session, draft));
        TSessionStage stage{};
        EXPECT_TRUE(module.SessionStage(session, stage));
        EXPECT_EQ(stage, m.After);
        // Reset so that a failed lookup shows as 0 and not as the id from the previous round.
        found = 0;
        EXPECT_EQ(module.FindSessionByDraft(draft, found), m.Folder != DraftsFolder);
        EXPECT_EQ(found, m.Folder != DraftsFolder ? session : 0);
    }
    TSessionStage stage{};
    EXPECT_FALSE(module.SessionStage(9999, stage));
}

TEST_F(SessionModuleTest, TrailRowsAreOnePerAddressWhateverTheCase) {
    const int32_t id = NewSession();
    const int32_t other = NewSession();
    // The last argument ends up in address_id. The second call names the same address in other
    // letters: it adds no row, raises list_overlaps to 1, and leaves the first spelling and the 5
    // in place.
    module.AddTrailRecipient(id, {"a@b.org", "Ann", "Bee", "Ann Bee"}, 5);
    module.AddTrailRecipient(id, {"A@B.org", "", "", ""}, 6);
    module.AddTrailRecipientCsv(id, {"c@d.org", "", "", ""}, "\"x\"\r\n\"1\"");
    module.AddTrailRecipient(other, {"a@b.org", "", "", ""}, 0);
    TCellarTable& t = module.TrailTable;
    // Two rows for id and one for the other session, which may hold the same address because the
    // key is session id plus address.
    EXPECT_EQ(t.RecordCount(), 3);
    // The search ignores case too, while the stored address keeps its first spelling.
    ASSERT_TRUE(t.FindKey({Variant(id), Variant("A@B.ORG")}));
    EXPECT_EQ(t.FieldByName("address").AsString(), "a@b.org");
    EXPECT_EQ(Field(t, "list_overlaps"), 1);
    EXPECT_EQ(Field(t, "address_id"), 5);
    ASSERT_TRUE(t.FindKey({Variant(id), Variant("c@d.org")}));
    EXPECT_EQ(t.FieldByName("csv").AsString(), "\"x\"\r\n\"1\"");

    // The predicate says which addresses stay; a false removes the row. Had a range on id
    // remained, the count would be 1 and not 2.
    module.ScreenTrail(id, [](const std::string& a) { return a != "c@d.org"; });
    EXPECT_EQ(t.RecordCount(), 2); // no range left behind
    // The session's remaining trail row goes with it, and the other session's row survives. A
    // second delete finds no session and returns false.
    EXPECT_TRUE(module.DeleteSession(id));
    EXPECT_FALSE(module.DeleteSession(id));
    EXPECT_EQ(t.RecordCount(), 1);
    EXPECT_EQ(Field(t, "session_id"), other);
}

TEST_F(SessionModuleTest, TrailErrorCountCountsTheFailedClassesOfTheSessionOnly) {
    const int32_t id = NewSession();
    const int32_t other = NewSession();
    TCellarTable& t = module.TrailTable;
    // Two entries are bare numbers, so that the count is also tried on values given without a
    // named class.
    const std::pair<const char*, int> rows[] = {{"untried@x.org", scNotTried},
                                                {"sent@x.org", scOkay},
                                                {"outside@x.org", 2},
                                                {"reply@x.org", scReplyError},
                                                {"app@x.org", scApplicationError},
                                                {"odd@x.org", 11}};
    for (const auto& [address, statusClass] : rows) {
        module.AddTrailRecipient(id, {address, "", "", ""}, 0);
        // Edit works on the current row, so the row just added is looked up by its full key before
        // its class is overwritten.
        ASSERT_TRUE(t.FindKey({Variant(id), Variant(address)}));
        t.Edit();
        t.FieldByName("status_class_ord").SetAsInteger(statusClass);
        t.Post();
    }
    // The same address and class under the other session. A count that ignored the session id
    // would give 4 where 3 is expected.
    module.AddTrailRecipient(other, {"reply@x.org", "", "", ""}, 0);
    ASSERT_TRUE(t.FindKey({Variant(other), Variant("reply@x.org")}));
    t.Edit();
    t.FieldByName("status_class_ord").SetAsInteger(scReplyError);
    t.Post();
    EXPECT_EQ(module.TrailErrorCount(id), 3);
    EXPECT_EQ(module.TrailErrorCount(other), 1);
    // An id that has no trail rows counts 0.
    EXPECT_EQ(module.TrailErrorCount(other + 1), 0);
    EXPECT_EQ(t.RecordCount(), 7); // no range left behind
}

TEST_F(SessionModuleTest, BatchesOfTrailRows) {
    const int32_t id = NewSession();
    // The rows are visited in address order, so a, b, c and d have the positions 0 to 3 used
    // below.
    for (const char* a : {"a@x.org", "b@x.org", "c@x.org", "d@x.org"})
        module.AddTrailRecipient(id, {a, "", "", ""}, 0);
    TCellarTable& t = module.TrailTable;
    ASSERT_TRUE(t.FindKey({Variant(id), Variant("b@x.org")}));
    t.Edit();
    // Row b gets the class 12, yet the step receives 0 for it at position 1, as for the rows that
    // were never tried.
    t.FieldByName("status_class_ord").SetAsInteger(12);
    t.Post();

    std::vector<std::pair<int, int>> seen; // position, row class
    int failed = 0;
    // Row b records a reply error, row c is skipped (not recorded), the others are sent.
    auto step = [&](int position, TStatusClass rowClass, int count) {
        // The count passed to the step is the size of the whole trail, also when the batch starts
        // later or is limited to one row.
        EXPECT_EQ(count, 4);
        seen.emplace_back(position, rowClass);
        TTrailRowOutcome outcome;
        // Record decides whether the module writes the outcome to the row at all, whatever else
        // the outcome holds.
        outcome.Record = position != 2;
        outcome.StatusClass = position == 1 ? scReplyError : scOkay;
        outcome.ErrorNo = 550;
        outcome.ErrorText = "mailbox unavailable";
        return outcome;
    };
    // A start index past the last of the four rows calls no step and is no error.
    module.ForEachTrailRow(id, 5, 0, step, nullptr);
    EXPECT_TRUE(seen.empty());
    // A limit of 0 means no limit. The last callback runs for a recorded failure, so only row b
    // raises the counter.
    module.ForEachTrailRow(id, 0, 0, step, [&](TSessionModule&) { ++failed; });
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(failed, 1);
    ASSERT_TRUE(t.FindKey({Variant(id), Variant("b@x.org")}));
    EXPECT_EQ(Field(t, "status_class_ord"), scReplyError);
    EXPECT_EQ(Field(t, "error_no"), 550);
    EXPECT_EQ(t.FieldByName("error_text").AsString(), "mailbox unavailable");
    EXPECT_EQ(Field(t, "sent"), 0);
    ASSERT_TRUE(t.FindKey({Variant(id), Variant("c@x.org")}));
    // The step returned scOkay for row c, but without Record the row stays at 0 and can be tried
    // in a later batch.
    EXPECT_EQ(Field(t, "status_class_ord"), 0);
    ASSERT_TRUE(t.FindKey({Variant(id), Variant("d@x.org")}));
    EXPECT_EQ(Field(t, "sent"), 1);

    // A batch of 1 from index 2: the unrecorded row does not count, so it goes on to the next.
    seen.clear();
    module.ForEachTrailRow(id, 2, 1, step, nullptr);
    // Positions count from the start of the trail and not of the batch. Row d now arrives with
    // class 1, recorded by the run before.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{2, 0}, {3, 1}}));

    // A step that records and then raises: the row is recorded, the range cancelled.
    NewSession();
    EXPECT_THROW(module.ForEachTrailRow(
                     id, 1, 0,
                     [](int, TStatusClass, int) {
                         TTrailRowOutcome outcome;
                         outcome.StatusClass = scSocketError;
                         outcome.ErrorNo = 10054;
                         outcome.ErrorText = "reset";
                         outcome.Record = true;
                         // The exception is handed back inside the outcome instead of thrown. That
                         // gives the module the chance to post the row and cancel the range before
                         // it raises the error to its caller.
                         outcome.Raised = std::make_exception_ptr(std::runtime_error("connection lost"));
                         return outcome;
                     },
                     nullptr),
                 std::runtime_error);
    EXPECT_EQ(t.RecordCount(), 4);
    ASSERT_TRUE(t.FindKey({Variant(id), Variant("b@x.org")}));
    // The new outcome replaced the reply error 550 that the first run had left in row b.
    EXPECT_EQ(Field(t, "status_class_ord"), scSocketError);
    EXPECT_EQ(Field(t, "error_no"), 10054);

    // Stop after the first row.
    seen.clear();
    const bool stop = module.ForEachTrailRow(
        id, 0, 0,
        [&](int position, TStatusClass rowClass, int) {
            seen.emplace_back(position, rowClass);
            TTrailRowOutcome outcome;
            outcome.Stop = true;
            return outcome;
        },
        nullptr);
    // The return value tells the caller that the step asked to stop, and the other three rows are
    // not visited.
    EXPECT_TRUE(stop);
    EXPECT_EQ(seen.size(), 1u);
}

} // namespace
} // namespace vorn
