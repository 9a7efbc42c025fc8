// The session, database and table components on tables in a scratch folder: session names and the
// session lock, temporary databases, the data-module road (create from persistent fields, alter,
// reopen, keys and ranges, lock conflicts across sessions and processes), the three ways of
// Locate and Lookup, and two threads with sessions of their own on one table.

#include "dbengine/components/CellarTable.h"
#include "dbengine/components/CellarDatabase.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"

#include "platform/db/DbErrors.h"
#include "platform/db/Fields.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorn {
namespace {

// Hands back the text of whatever standard exception f throws, or an empty string when it returns
// normally. A test that expects a certain text therefore also fails when nothing is thrown. An
// exception not derived from std::exception passes through.
std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Catches only engine errors, so 0 means that f finished without throwing. Any other exception
// escapes to the test framework, which reports it as a failure instead of mistaking it for a code.
uint16_t EngineCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const ECellarEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// Builds a field object and hands its ownership to the table. The table creates its file from such
// fields when no FieldDefs were added by hand, which is how the data-module tests use it.
void AddPersistent(TCellarTable& table, const char* name, TFieldType type, int size = 0) {
    auto field = CreateFieldOfType(type, size);
    field->SetFieldName(name);
    table.AddField(std::move(field));
}

// Every test leaves the default session inactive, no other session and no engine behind.
class ComponentsTest : public ::testing::Test {
protected:
    void SetUp() override { EngineStartup(); }
    // The default session goes down before the engine, since a session holds an engine session of
    // its own. Fixtures that keep a table open must close it before they call this.
    void TearDown() override {
        DefaultSession().SetActive(false);
        EngineShutdown();
    }
    std::string Folder() const { return folder.Path(); }

    // Belongs to the base fixture, so it is destroyed after TearDown and after the members of
    // derived fixtures: the folder outlasts every table kept there.
    test::TScratchFolder folder;
};

// ---- Sessions ----

TEST_F(ComponentsTest, SessionNamesAndLookup) {
    // The empty name stands for the default session. Names are compared without regard to case:
    // "DEFAULT" finds it here, and "default" is refused as a duplicate below.
    EXPECT_EQ(FindSession(""), &DefaultSession());
    EXPECT_EQ(FindSession("DEFAULT"), &DefaultSession());
    EXPECT_EQ(&GetSession(""), &DefaultSession());
    EXPECT_EQ(Message([] { GetSession("nowhere"); }), "Session name nowhere is not valid.");

    TCellarSession named;
    EXPECT_EQ(Message([&] { named.SetActive(true); }), "Session name is missing.");
    EXPECT_EQ(Message([&] { named.SetSessionName("default"); }), "Session name default already exists.");
    named.SetSessionName("Worker");
    // 101 is out of range and falls back to 20, while 100 is kept, so 100 is the highest value
    // accepted.
    named.SetProgressSteps(101);
    EXPECT_EQ(named.ProgressSteps(), 20);
    named.SetProgressSteps(100);
    EXPECT_EQ(named.ProgressSteps(), 100);

    // Activating a named session activates the default session first.
    named.SetActive(true);
    EXPECT_TRUE(DefaultSession().Active());
    // Each component session has an engine session of its own. The step count set while the
    // session was inactive is handed to it on activation.
    EXPECT_NE(named.EngineSession(), DefaultSession().EngineSession());
    EXPECT_EQ(named.EngineSession()->ProgressSteps(), 100);
    // Name and remote port are fixed while the session is active, unlike the lock retry count
    // below, which may change at any time and reaches the engine session at once.
    EXPECT_EQ(Message([&] { named.SetSessionName("Other"); }),
              "Cannot perform this operation on an active session.");
    EXPECT_EQ(Message([&] { named.SetRemotePort(1); }),
              "Cannot perform this operation on an active session.");
    // An active session passes a changed setting on.
    named.SetLockRetryCount(3);
    EXPECT_EQ(named.EngineSession()->LockRetryCount(), 3);

    // The default session going down under an active session keeps the engine up; the last
    // session to end takes it down.
    DefaultSession().SetActive(false);
    EXPECT_TRUE(IsEngineInitialized());
    named.SetActive(false);
    EXPECT_FALSE(IsEngineInitialized());
}

// Names longer than the engine takes are cut at a character boundary, never inside one.
TEST_F(ComponentsTest, LongNamesAreCutBetweenCharacters) {
    // The limit is 255 bytes. The two-byte character takes bytes 255 and 256, so a plain cut would
    // keep only its first half; the name ends after 254 bytes instead.
    const std::string name = std::string(254, 'a') + "\xC3\xA9" + "tail"; // "é" straddles byte 255
    TCellarTable table;
    table.SetTableName(name);
    EXPECT_EQ(table.TableName(), std::string(254, 'a'));
    // 253 letters and the slash make 254 bytes, which leaves room for one more. The last character
    // needs three, so it is dropped whole.
    table.SetDatabaseName(std::string(253, 'd') + "\\" + "\xE2\x82\xAC"); // "\\" becomes "/", "€" is cut
    EXPECT_EQ(table.DatabaseName(), std::string(253, 'd') + "/");
}

TEST_F(ComponentsTest, AutomaticSessionNames) {
    // Only the addresses of these two matter: they serve as the owners by which automatic sessions
    // are told apart.
    int formA = 0, formB = 0;
    // Held by pointer so that the test can destroy it halfway and show that its owner becomes free
    // again.
    auto first = std::make_unique<TCellarSession>(&formA, "Session1");
    first->SetAutoSessionName(true);
    TCellarSession second(&formB, "Session1");
    second.SetAutoSessionName(true);
    // Both sessions were built with the same name. The automatic naming adds a number to it, which
    // keeps the two unique.
    EXPECT_EQ(first->SessionName(), "Session1_1");
    EXPECT_EQ(second.SessionName(), "Session1_2");
    // One owner can have one automatic session at a time, and the check is made in the
    // constructor. formA is still taken by first.
    EXPECT_EQ(Message([&] { TCellarSession again(&formA, "Session2"); }),
              "This auto-session already exists.");
    EXPECT_EQ(Message([&] { first->SetSessionName("x"); }),
              "Cannot perform this operation on the active auto-session.");
    // Destroying first releases formA, so the constructor below succeeds with the same owner that
    // was refused above.
    first.reset();
    TCellarSession third(&formA, "Session3");
    third.SetAutoSessionName(true);
    EXPECT_EQ(third.SessionName(), "Session3_1");
}

TEST_F(ComponentsTest, LockSessionIsReentrantPerThread) {
    TCellarSession s;
    s.SetSessionName("Locker");
    s.LockSession();
    s.LockSession();
    // Locking nests: two calls on one thread count to two, and the lock is let go only by the
    // second matching unlock. After one unlock the thread still holds it.
    EXPECT_EQ(s.LockCount(), 2);
    s.UnlockSession();
    EXPECT_TRUE(SessionLock().HeldByCurrentThread());
    // Tries the lock from a fresh thread, because the holding thread would simply enter again. The
    // lock is left at once on success, so the probe changes nothing, and the join makes it safe to
    // read the plain bool afterwards.
    auto otherThreadGets = [] {
        bool got = false;
        std::thread t([&] {
            got = SessionLock().TryEnter();
            if (got) SessionLock().Leave();
        });
        t.join();
        return got;
    };
    EXPECT_FALSE(otherThreadGets());
    // The holding thread enters again through another session too.
    TCellarSession other;
    // The lock is shared by the sessions, while LockCount is kept per session. This pair is
    // balanced on its own, so the last unlock of s is the one that frees the lock.
    other.SetSessionName("Other");
    other.LockSession();
    other.UnlockSession();
    s.UnlockSession();
    EXPECT_EQ(s.LockCount(), 0);
    EXPECT_FALSE(SessionLock().HeldByCurrentThread());
    EXPECT_TRUE(otherThreadGets());
    other.SetActive(false);
    s.SetActive(false);
}

TEST_F(ComponentsTest, PasswordDialogOnlyOnTheThreadThatInstalledIt) {
    TCellarSession s;
    s.SetSessionName("Pw");
    int shown = 0;
    // The hook is remembered together with the installing thread. It captures a local variable by
    // reference, so it has to be removed before the test returns.
    SetPasswordDialogHook([&](TCellarSession& session) {
        ++shown;
        session.AddPassword("secret");
        return true;
    });
    // With no OnPassword handler set, DoPassword falls back to the hook and returns its answer.
    // The password the hook adds reaches the engine session.
    EXPECT_TRUE(s.DoPassword());
    EXPECT_TRUE(s.EngineSession()->PasswordExists("secret"));
    // Starts as true so that the false seen afterwards must have come from the call on the other
    // thread. The count staying at 1 shows that the hook was not run there.
    bool answer = true;
    std::thread([&] { answer = s.DoPassword(); }).join();
    EXPECT_FALSE(answer);
    EXPECT_EQ(shown, 1);
    // An event handler on the session itself is not bound to a thread: the value it leaves in go
    // becomes the result of DoPassword, even on a second thread.
    s.OnPassword = [](TCellarSession&, bool& go) { go = true; };
    std::thread([&] { answer = s.DoPassword(); }).join();
    EXPECT_TRUE(answer);
    // Clears the global hook while the counter it refers to still exists, and keeps it out of
    // later tests.
    SetPasswordDialogHook({});
    s.SetActive(false);
}

// ---- Databases ----

TEST_F(ComponentsTest, TemporaryDatabasesAndNames) {
    TCellarTable a, b;
    for (TCellarTable* t : {&a, &b}) {
        t->SetDatabaseName(Folder());
        t->SetTableName("t");
    }
    a.FieldDefs().Add("id", TFieldType::ftInteger);
    a.CreateTable();
    // Only a carries field definitions. b opens the same table by folder and name and takes its
    // layout from what a created.
    a.Open();
    b.Open();
    TCellarDatabase* db = a.Database();
    ASSERT_NE(db, nullptr);
    // Two tables of one session that name the same folder share one temporary database, and each
    // open table counts as one reference.
    EXPECT_EQ(db, b.Database());
    EXPECT_TRUE(db->Temporary());
    EXPECT_EQ(db->RefCount(), 2);
    a.Close();
    b.Close();
    // Closing the last table does not drop the temporary database. It stays connected and can be
    // found in the session under the folder path.
    EXPECT_TRUE(db->Connected());
    EXPECT_EQ(DefaultSession().FindDatabase(Folder()), db);

    // A database component: a path is no name; it takes over the name of an unused temporary one.
    TCellarDatabase named;
    EXPECT_EQ(Message([&] { named.SetDatabaseName("a/b"); }), "Database name a/b is not valid.");
    EXPECT_EQ(Message([&] { named.Open(); }), "Database name is missing.");
    // Transaction calls are checked in two steps: first that the database is open, then whether a
    // transaction is running. Commit needs one and StartTransaction refuses a second, since
    // transactions do not nest.
    EXPECT_EQ(Message([&] { named.StartTransaction(); }),
              "Cannot perform this operation on a closed database.");
    named.SetDatabaseName("Data");
    named.SetDirectoryPath(Folder());
    named.Open();
    EXPECT_EQ(Message([&] { named.Commit(); }), "Database Data has no active transaction.");
    named.StartTransaction();
    EXPECT_EQ(Message([&] { named.StartTransaction(); }), "Database Data already has an active transaction.");
    named.Rollback();
    TCellarTable c;
    // The table gives the name of the component instead of a path, and so it ends up on that very
    // database object and not on a temporary one.
    c.SetDatabaseName("Data");
    c.SetTableName("t");
    c.Open();
    EXPECT_EQ(c.Database(), &named);
    c.Close();

    // A table without a folder does not open the current folder.
    TCellarTable unset;
    unset.SetTableName("t");
    EXPECT_EQ(Message([&] { unset.Open(); }), "Database name is missing.");
    EXPECT_FALSE(unset.Active());
}

// ---- The data-module road ----

struct TCatalogueIndex {
    const char* Table;
    const char* Name;
    const char* Fields;
    TIndexOptions Options;
};

// The rows of one table must stay together, because the test below finds the table names by
// comparing each row with the last name collected. Within a table the primary index comes first,
// as the order is compared with the one the table reports.
const TCatalogueIndex Catalogue[] = {
    {"profile", "", "id", 3},
    {"profile", "ndxTitle", "display_title", 0},
    {"mailing_session", "", "id", 3},
    {"mailing_session", "ndxFinishedDraft", "send_stage;draft_date;draft_no", 0},
    {"mailing_trail", "", "session_id;address", 11},
    {"mailing_trail", "ndxSessionIDSent", "session_id;sent;address", 0},
    {"remote", "", "account_id;order_no", 3},
    {"remote", "ndxUID", "account_id;UID", 0},
    {"remote", "ndxContentParsed", "account_id;bounce_or_subscribe_checked;order_no", 0},
    {"remote", "ndxAll", "utc_date_in;utc_time_in;account_id;order_no", 0},
    {"report_bounce", "", "id", 3},
    {"report_bounce", "ndxBouncedAddressUID", "bounced_address;UID", 8},
    {"report_bounce", "ndxLastBounceAddress", "score_recent_entry;utc_first_date_in;utc_first_time_in", 0},
    {"report_bounce", "ndxBouncedAddressDateTimeIn", "bounced_address;utc_first_date_in;utc_first_time_in",
     8},
    {"report_reject", "", "id", 3},
    {"report_reject", "ndxRejectAddressSessionID", "reject_address;session_id", 8},
    {"report_reject", "ndxLastRejectAddress", "score_recent_entry;reject_address", 8},
    {"report_subscribe", "", "id", 3},
    {"report_subscribe", "ndxSubscriberAddressUID", "subscriber_address;UID", 8},
    {"account", "", "id", 3},
    {"account", "ndxProtServerUser", "protocol;server;user", 0},
    {"account", "ndxProtTitle", "protocol;display_title", 0},
    {"folder", "", "id", 3},
    {"folder", "ndxParentID", "parent_id;name", 0},
    {"folder_to_address", "", "folder_id;address_id", 3},
    {"folder_to_address", "ndxAddress", "address_id;folder_id", 0},
    {"address", "", "id", 3},
    {"address", "ndxAddress", "user_name;domain_name", 8},
    {"address", "ndxAuthorID", "author_id", 0},
    {"author", "", "id", 3},
    {"author", "ndxFullName", "full_name", 8},
    {"author", "ndxFolder", "folder_id;last_name;first_name", 8},
    {"author", "ndxAll", "last_name;first_name", 8},
};

// A field type for a catalogue field from its name: ids and counters are integers, dates and
// times are dates and times, "sent" a flag, the rest text.
TFieldType CatalogueType(const std::string& name, int& size) {
    // Cleared first because the caller always reads it: only the text type at the end needs a
    // length.
    size = 0;
    if (name == "id") return TFieldType::ftAutoInc;
    // The comparison respects case, so "account_id" becomes an integer while "UID" matches nothing
    // and ends up as text.
    if (name.ends_with("_id") || name.ends_with("_no") || name == "send_stage" ||
        name == "score_recent_entry")
        return TFieldType::ftInteger;
    // The second ending covers names such as "utc_date_in" and "utc_first_date_in", which the
    // first one misses; "draft_date" is caught by the first.
    if (name.ends_with("_date") || name.ends_with("date_in")) return TFieldType::ftDate;
    if (name.ends_with("time_in")) return TFieldType::ftTime;
    if (name == "sent" || name == "bounce_or_subscribe_checked") return TFieldType::ftBoolean;
    size = 60;
    return TFieldType::ftString;
}

// What a data module does for a missing table: create it from the persistent fields, then alter
// it to the catalogue's indexes, user version 2.0 and 256-byte BLOB blocks.
void EnsureTableExists(TCellarTable& table) {
    // An existing table is left exactly as it is, with no check of its fields or indexes.
    if (table.Exists()) return;
    table.CreateTable();
    // The restructure lists describe the whole table after the change, so they are emptied and
    // then filled with each field and index that it is to have.
    table.RestructureFieldDefs().Clear();
    for (int i = 0; i < table.FieldDefs().Count(); ++i) {
        const TFieldDef& d = table.FieldDefs()[i];
        // Restructure fields are numbered from 1 while FieldDefs counts from 0, hence i + 1. The
        // loop relies on CreateTable having filled FieldDefs from the persistent fields.
        table.RestructureFieldDefs().Add(i + 1, d.Name, d.DataType, static_cast<uint16_t>(d.Size),
                                         d.Required);
    }
    table.RestructureIndexDefs().Clear();
    // The table name has to match the catalogue exactly. A table that is not listed there would
    // come out of the alteration with no index definitions.
    for (const TCatalogueIndex& c : Catalogue)
        if (table.TableName() == c.Table) table.RestructureIndexDefs().Add(c.Name, c.Fields, c.Options);
    table.AlterTable(0, 0, 2, 0, false, "", "", 256, -1, true);
}

void AddCatalogueFields(TCellarTable& table) {
    // Collects each field once, in order of first appearance, since an index may repeat a field of
    // another. For "mailing_session" this gives id, send_stage, draft_date, draft_no and then
    // notes.
    std::vector<std::string> names;
    for (const TCatalogueIndex& c : Catalogue)
        if (table.TableName() == c.Table)
            for (const std::string& f : SplitFieldNames(c.Fields))
                if (std::find(names.begin(), names.end(), f) == names.end()) names.push_back(f);
    // Gives every table a memo field, so that the BLOB block size asked for in the alteration
    // concerns real BLOB data.
    names.push_back("notes");
    for (const std::string& n : names) {
        int size = 0;
        // "notes" is singled out before the lookup by name, which would otherwise make it a text
        // field of 60.
        const TFieldType type = n == "notes" ? TFieldType::ftMemo : CatalogueType(n, size);
        AddPersistent(table, n.c_str(), type, size);
    }
}

TEST_F(ComponentsTest, DataModuleRoadCreatesEveryCatalogueTable) {
    // Compares with the last name only, which is enough because the catalogue keeps the rows of a
    // table together.
    std::vector<std::string> tables;
    for (const TCatalogueIndex& c : Catalogue)
        if (tables.empty() || tables.back() != c.Table) tables.push_back(c.Table);
    for (const std::string& name : tables) {
        SCOPED_TRACE(name);
        std::vector<std::pair<std::string, std::string>> expected;
        {
            // Lives in a block of its own so that it is closed and destroyed before the table is
            // looked at again through a fresh component.
            TCellarTable table;
            table.SetDatabaseName(Folder());
            table.SetTableName(name);
            AddCatalogueFields(table);
            EnsureTableExists(table);
            table.Open();
            EXPECT_EQ(table.Handle()->Table()->BlobBlockSize(), 256);
            // Marks the definitions as out of date, so that the update reads them from the table
            // and does not keep the list it already has.
            table.IndexDefs().SetUpdated(false);
            table.UpdateIndexDefs();
            for (int i = 0; i < table.IndexDefs().Count(); ++i)
                expected.emplace_back(table.IndexDefs()[i].Name, table.IndexDefs()[i].Fields);
        }
        std::vector<std::pair<std::string, std::string>> catalogue;
        for (const TCatalogueIndex& c : Catalogue)
            if (name == c.Table) catalogue.emplace_back(c.Name, c.Fields);
        EXPECT_EQ(expected, catalogue);
        // Reopening reads the same definitions, and creating again is not asked for.
        TCellarTable again;
        again.SetDatabaseName(Folder());
        again.SetTableName(name);
        EXPECT_TRUE(again.Exists());
        // This component has neither fields nor definitions and was never opened, so what it lists
        // can only come from the stored table.
        again.UpdateIndexDefs();
        // Stops the test on a wrong count, because the loop below indexes the definitions by the
        // size of the catalogue list.
        ASSERT_EQ(again.IndexDefs().Count(), static_cast<int>(catalogue.size()));
        for (size_t i = 0; i < catalogue.size(); ++i)
            EXPECT_EQ(again.IndexDefs()[static_cast<int>(i)].Fields, catalogue[i].second);
    }
}

// A "people" table: id (primary), name (case-insensitive index), city (case-sensitive index),
// age without an index.
class PeopleTest : public ComponentsTest {
protected:
    // The base SetUp comes first, as the engine must be running before a table is created.
    void SetUp() override {
        ComponentsTest::SetUp();
        table.SetDatabaseName(Folder());
        table.SetTableName("people");
        table.FieldDefs().Add("id", TFieldType::ftInteger, 0, true);
        table.FieldDefs().Add("name", TFieldType::ftString, 30);
        table.FieldDefs().Add("city", TFieldType::ftString, 30);
        table.FieldDefs().Add("age", TFieldType::ftInteger);
        // The primary index is added second on purpose: a test below checks that it is moved to
        // the front.
        table.IndexDefs().Add("ndxName", "name", ixCaseInsensitive);
        table.IndexDefs().Add("", "id", ixPrimary | ixUnique);
        table.IndexDefs().Add("ndxCityAge", "city;age", 0);
        table.CreateTable();
        table.Open();
        // The rows are chosen for the searches: "bert" in lower case separates the two kinds of
        // comparison, and Oslo and the age 41 occur twice each.
        const std::tuple<int, const char*, const char*, int> rows[] = {{1, "Anna", "Oslo", 30},
                                                                       {2, "bert", "Bergen", 41},
                                                                       {3, "Carl", "Oslo", 25},
                                                                       {4, "Dora", "Bodo", 41}};
        for (const auto& [id, name, city, age] : rows) {
            table.Append();
            table.FieldByName("id").SetAsInteger(id);
            table.FieldByName("name").SetAsString(name);
            table.FieldByName("city").SetAsString(city);
            table.FieldByName("age").SetAsInteger(age);
            table.Post();
        }
        // Leaves every test on Anna, the first record in id order.
        table.First();
    }
    void TearDown() override {
        // The table closes before the base fixture takes down the default session that it runs in.
        table.Close();
        ComponentsTest::TearDown();
    }
    // The table opened again in a session "Other" that gives up on a lock at once.
    void OpenInOtherSession(TCellarSession& other, TCellarTable& second) {
        // The table finds its session by name, so the session must be named before the table
        // opens. Callers declare the session first, which makes the table go away before it.
        other.SetSessionName("Other");
        other.SetLockRetryCount(0);
        second.SetSessionName("Other");
        second.SetDatabaseName(Folder());
        second.SetTableName("people");
        second.Open();
    }
    TCellarTable table;
};

// An index chosen before an exclusive open is taken up by that open.
TEST_F(PeopleTest, ExclusiveOpenWithAnIndexChosen) {
    table.Close();
    table.SetIndexName("ndxName");
    table.SetExclusive(true);
    table.Open();
    table.First();
    EXPECT_EQ(table.FieldByName("name").AsString(), "Anna");
    table.Close();
    // The mode is switched while the table is closed, and the reopened table is shared again as
    // the fixture left it.
    table.SetExclusive(false);
    table.Open();
}

TEST_F(PeopleTest, IndexesKeysAndRanges) {
    // The primary definition was moved in front when the table was made.
    table.IndexDefs().SetUpdated(false);
    table.UpdateIndexDefs();
    ASSERT_EQ(table.IndexDefs().Count(), 3);
    EXPECT_EQ(table.IndexDefs()[0].Fields, "id");
    EXPECT_EQ(table.IndexDefs()[1].Name, "ndxName");

    // No index has been chosen, so the key is looked up in the primary index on id.
    EXPECT_TRUE(table.FindKey({Variant(3)}));
    EXPECT_EQ(table.FieldByName("name").AsString(), "Carl");
    // A failed search does not move the cursor: the record stays Carl.
    EXPECT_FALSE(table.FindKey({Variant(9)}));
    EXPECT_EQ(table.FieldByName("name").AsString(), "Carl");
    // The index has one field, so a second key value has nowhere to go. The error also leaves the
    // table browsing, not halfway through setting a key.
    EXPECT_EQ(Message([&] { table.FindKey({Variant(1), Variant(2)}); }), "Field index out of range.");
    EXPECT_EQ(table.State(), dsBrowse);

    // One value on a two-field index searches the first field.
    table.SetIndexFieldNames("city");
    // Choosing by field names clears IndexName. The table settles on "ndxCityAge", whose leading
    // field matches, which is why the field count is 2 though one field was asked for.
    EXPECT_EQ(table.IndexName(), "");
    EXPECT_EQ(table.IndexFieldCount(), 2);
    EXPECT_TRUE(table.FindKey({Variant("Oslo")}));
    EXPECT_EQ(table.FieldByName("city").AsString(), "Oslo");
    // age is only the second field of that index, and an index is of use here only through its
    // leading fields.
    EXPECT_EQ(Message([&] { table.SetIndexFieldNames("age"); }), "No index for fields 'age'");

    table.SetIndexName("ndxCityAge");
    // Bounds may cover just the leading field. Oslo to Oslo takes in every age there, which is
    // Anna and Carl; Paris gives an empty range and no error.
    table.SetRange({Variant("Oslo")}, {Variant("Oslo")});
    EXPECT_EQ(table.RecordCount(), 2);
    table.SetRange({Variant("Paris")}, {Variant("Paris")});
    EXPECT_EQ(table.RecordCount(), 0);
    table.CancelRange();
    EXPECT_EQ(table.RecordCount(), 4);

    // An empty name goes back to the primary index, so the key 2 is an id again.
    table.SetIndexName("");
    EXPECT_TRUE(table.FindKey({Variant(2)}));
    EXPECT_EQ(table.FieldByName("name").AsString(), "bert");
}

TEST_F(PeopleTest, LocateTakesTheIndexThenALookupCursorThenAFilter) {
    using W = TCellarTable::TLocateWay;
    // Way is the road the search is expected to take, whether or not it finds a record. Name is
    // read only for cases that are found, so the others may leave it null.
    struct Case {
        const char* Fields;
        Variant Values;
        TLocateOptions Options;
        bool Found;
        W Way;
        const char* Name;
    };
    // An index serves when its leading fields are those searched and its case rule is the one
    // asked for. So city alone, or city with age, goes through "ndxCityAge", while age alone has
    // to filter. "Do" filters too, since the index on name ignores case, but "ANNA" without regard
    // to case can use it.
    const Case cases[] = {
        {"id", Variant(4), 0, true, W::CurrentIndex, "Dora"},
        {"name", Variant("BERT"), loCaseInsensitive, true, W::LookupCursor, "bert"},
        {"name", Variant("b"), loCaseInsensitive | loPartialKey, true, W::LookupCursor, "bert"},
        // The only index on name ignores case: a case-sensitive search filters.
        {"name", Variant("BERT"), 0, false, W::Filter, nullptr},
        {"name", Variant("Dora"), 0, true, W::Filter, "Dora"},
        {"city", Variant("Bergen"), 0, true, W::LookupCursor, "bert"},
        {"age", Variant(25), 0, true, W::Filter, "Carl"},
        {"city;age", Variant::Array({Variant("Oslo"), Variant(25)}), 0, true, W::LookupCursor, "Carl"},
        {"city;age", Variant::Array({Variant("Oslo"), Variant(99)}), 0, false, W::LookupCursor, nullptr},
        {"name", Variant("Ca*"), loPartialKey, true, W::Filter, "Carl"},
        {"name", Variant("Do"), loPartialKey, true, W::Filter, "Dora"},
        {"name", Variant("ANNA"), loCaseInsensitive | loPartialKey, true, W::LookupCursor, "Anna"},
    };
    for (const Case& c : cases) {
        // An array of values has no single text, so the trace shows dots for it.
        SCOPED_TRACE(std::string(c.Fields) + " " + (c.Values.IsArray() ? "..." : c.Values.AsString()));
        // Puts each case on the same starting record, so that a result cannot be left over from
        // the case before.
        table.First();
        EXPECT_EQ(table.Locate(c.Fields, c.Values, c.Options), c.Found);
        EXPECT_EQ(table.LastLocateWay(), c.Way);
        if (c.Found) EXPECT_EQ(table.FieldByName("name").AsString(), c.Name);
    }
    // With a range set no lookup cursor is made.
    table.SetIndexName("ndxCityAge");
    table.SetRange({Variant("Oslo")}, {Variant("Oslo")});
    // Carl lives in Oslo and is found within the range. bert lives in Bergen, so the same kind of
    // search misses him although the table holds him.
    EXPECT_TRUE(table.Locate("name", Variant("Carl"), loCaseInsensitive));
    EXPECT_EQ(table.LastLocateWay(), W::Filter);
    EXPECT_FALSE(table.Locate("name", Variant("bert"), loCaseInsensitive));
    table.CancelRange();
}

TEST_F(PeopleTest, LookupDoesNotMoveAndGivesNullForAMissingKey) {
    table.First();
    EXPECT_EQ(table.Lookup("city", Variant("Bodo"), "name").AsString(), "Dora");
    EXPECT_EQ(table.FieldByName("name").AsString(), "Anna");
    // The two misses take different roads, city having an index and age none, and both answer with
    // a null value instead of an error.
    EXPECT_TRUE(table.Lookup("city", Variant("Rome"), "name").IsNull());
    EXPECT_TRUE(table.Lookup("age", Variant(7), "name").IsNull());
    // Several result fields come back as an array in the order they were named, so element 1 is
    // the age.
    const Variant both = table.Lookup("id", Variant(2), "name;age");
    ASSERT_TRUE(both.IsArray());
    EXPECT_EQ(both[1].AsInteger(), 41);
    EXPECT_EQ(table.FieldByName("name").AsString(), "Anna");
}

TEST_F(PeopleTest, DetailFollowsItsMaster) {
    TCellarTable pets;
    pets.SetDatabaseName(Folder());
    pets.SetTableName("pets");
    pets.FieldDefs().Add("id", TFieldType::ftAutoInc);
    pets.FieldDefs().Add("owner", TFieldType::ftInteger);
    pets.FieldDefs().Add("pet", TFieldType::ftString, 20);
    pets.IndexDefs().Add("", "id", ixPrimary | ixUnique);
    pets.IndexDefs().Add("ndxOwner", "owner", 0);
    pets.CreateTable();
    // The link pairs the fields of the detail's index with the master fields: owner in pets
    // follows id in people.
    pets.SetIndexName("ndxOwner");
    TDataSource people;
    people.SetDataSet(&table);
    pets.SetMasterSource(&people);
    pets.SetMasterFields("id");
    pets.Open();
    table.First(); // Anna, id 1
    EXPECT_EQ(pets.RecordCount(), 0);
    // A new detail record takes the master's key.
    for (const char* pet : {"cat", "dog"}) {
        // The owner is never set by hand. The link fills it in with 1 from Anna, and the new
        // records count at once in the linked view.
        pets.Append();
        pets.FieldByName("pet").SetAsString(pet);
        pets.Post();
    }
    EXPECT_EQ(pets.RecordCount(), 2);
    EXPECT_EQ(pets.FieldByName("owner").AsInteger(), 1);
    // Moving the master narrows the detail to the new key. bert owns no pets, and going back to
    // Anna brings her two into view again.
    table.Next(); // bert
    EXPECT_EQ(pets.RecordCount(), 0);
    table.First();
    EXPECT_EQ(pets.RecordCount(), 2);
    // A source on pets offered as the master of pets would make the table follow itself, which is
    // refused when the source is set.
    TDataSource own;
    own.SetDataSet(&pets);
    EXPECT_EQ(Message([&] { pets.SetMasterSource(&own); }), "Circular data links are not allowed.");

    // The link's fields: by IndexName, by IndexFieldNames, else the primary index; an unknown
    // IndexName is an error.
    auto names = [](const std::vector<TField*>& fields) {
        std::string s;
        for (TField* f : fields)
            s += (s.empty() ? "" : ";") + f->FieldName();
        return s;
    };
    std::vector<TField*> master, detail;
    const struct {
        const char* IndexName;
        const char* IndexFieldNames;
        const char* Detail;
    } cases[] = {{"ndxOwner", "", "owner"}, {"", "owner", "owner"}, {"", "", "id"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.IndexName) + "/" + c.IndexFieldNames);
        pets.Close();
        // Sets just one of the two properties, because setting one clears the other. The last case
        // depends on that: the empty IndexName also drops the "owner" of the case before, which
        // leaves the primary index.
        if (*c.IndexFieldNames)
            pets.SetIndexFieldNames(c.IndexFieldNames);
        else
            pets.SetIndexName(c.IndexName);
        pets.Open();
        pets.GetDetailLinkFields(master, detail);
        EXPECT_EQ(names(master), "id");
        EXPECT_EQ(names(detail), c.Detail);
    }
    // Without master fields there is no link, and both lists come back empty even though the last
    // case had filled them.
    pets.SetMasterFields("");
    pets.GetDetailLinkFields(master, detail);
    EXPECT_TRUE(master.empty() && detail.empty());
    pets.Close();
    // The unknown name is accepted while the table is closed. The error comes only when the link
    // fields are worked out.
    pets.SetIndexName("ndxNone");
    pets.SetMasterFields("id");
    EXPECT_EQ(Message([&] { pets.GetDetailLinkFields(master, detail); }), "Index 'ndxNone' not found");
}

TEST_F(PeopleTest, TableLockConflictsAcrossSessions) {
    TCellarSession other;
    TCellarTable second;
    OpenInOtherSession(other, second);
    table.LockTable();
    // The other session has a retry count of 0, so the refusal comes at once instead of after
    // repeated attempts.
    EXPECT_EQ(EngineCode([&] { second.LockTable(); }), 10241);
    // Closing the table gives up its lock, so the same call from the second session now goes
    // through; an exception here would fail the test.
    table.Close();
    second.LockTable();
    second.Close();
    other.SetActive(false);
}

// A table lock taken before a transaction is the user's, not the transaction's: it outlives both
// ways the transaction ends.
TEST_F(PeopleTest, TableLockTakenBeforeATransactionOutlivesCommitAndRollback) {
    TCellarSession other;
    TCellarTable second;
    OpenInOtherSession(other, second);
    TCellarDatabase* db = table.Database();
    ASSERT_NE(db, nullptr);
    table.LockTable();
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        db->StartTransaction();
        table.Edit();
        // The committed round writes 31 and the one rolled back writes 32, so the value read at
        // the end tells which of them lasted.
        table.FieldByName("age").SetAsInteger(commit ? 31 : 32);
        table.Post();
        if (commit)
            db->Commit();
        else
            db->Rollback();
        EXPECT_EQ(EngineCode([&] { second.LockTable(); }), 10241);
    }
    table.Close();
    second.LockTable();
    // Read afresh, because this table was opened before the change. The first record is Anna, with
    // 31 from the commit and no trace of the 32.
    second.Refresh();
    second.First();
    EXPECT_EQ(second.FieldByName("age").AsInteger(), 31);
    second.Close();
    other.SetActive(false);
}

TEST_F(PeopleTest, CreateRefusesWhatTheEngineCannotStore) {
    TCellarTable t;
    t.SetDatabaseName(Folder());
    t.SetTableName("odd");
    t.FieldDefs().Add("v", TFieldType::ftVariant);
    EXPECT_EQ(Message([&] { t.CreateTable(); }), "Field 'v' is of a type the engine cannot store");
    // The refusal comes without leaving a table behind.
    EXPECT_FALSE(t.Exists());
    EXPECT_EQ(Message([&] { table.CreateTable(); }), "Cannot perform this operation on an open dataset");

    TRestructureFieldDefs defs;
    // An automatic number takes no size of its own. The refused definition is not kept: the next
    // line adds the same name and number without a duplicate error.
    EXPECT_EQ(Message([&] { defs.Add(1, "id", TFieldType::ftAutoInc, 4, false); }), "Invalid field size");
    defs.Add(1, "id", TFieldType::ftAutoInc, 0, false);
    // 254 is the longest text field: 255 is refused and the next line accepts one less.
    EXPECT_EQ(Message([&] { defs.Add(2, "s", TFieldType::ftString, 255, false); }), "Invalid field size");
    defs.Add(2, "s", TFieldType::ftString, 254, false);
    // Field names are compared without regard to case, so "S" clashes with the "s" just added.
    EXPECT_EQ(Message([&] { defs.Add(3, "S", TFieldType::ftString, 5, false); }), "Duplicate field name 'S'");
    EXPECT_EQ(Message([&] { defs.Add(3, "", TFieldType::ftString, 5, false); }), "Field name missing");
    const TFieldDescriptor money =
        RestructureFieldToFieldDesc(TRestructureFieldDef{"m", TFieldType::ftCurrency});
    // A currency field is described by two numbers, type and subtype, so both are checked.
    EXPECT_EQ(money.FieldType, 7);
    EXPECT_EQ(money.SubType, 21);
}

TEST_F(PeopleTest, MaintenanceOfAClosedTable) {
    EXPECT_EQ(Message([&] { table.RepairTable(false); }), "Cannot perform this operation on an open dataset");
    table.Close();
    std::vector<std::string> log;
    table.OnRepairLog = [&](TCellarTable&, const std::string& line) { log.push_back(line); };
    EXPECT_TRUE(table.RepairTable(true));
    // After the repair the table has to open with its four records, and its primary index has to
    // find a key.
    table.Open();
    EXPECT_EQ(table.RecordCount(), 4);
    EXPECT_TRUE(table.FindKey({Variant(4)}));
    table.Close();
    table.DeleteTable();
    EXPECT_FALSE(table.Exists());
    EXPECT_EQ(EngineCode([&] { table.Open(); }), 11010);
}

// The child half of the record-lock test: holds record 1 of the table in edit until told to stop.
TEST(ComponentsChild, HoldRecordLock) {
    // Set only by the parent test. In a normal run of the whole suite the variable is missing and
    // this test is skipped.
    const char* folder = std::getenv("VORN_CHILD_FOLDER");
    if (!folder) GTEST_SKIP() << "run by RecordLockConflictsAcrossProcesses";
    // A plain test without the fixture, so it starts the engine and ends its session itself.
    EngineStartup();
    TCellarTable t;
    t.SetDatabaseName(folder);
    t.SetTableName("people");
    t.Open();
    t.Edit();
    // Written only after Edit has taken the record lock, so the parent can rely on the lock being
    // held once the file exists.
    std::ofstream(std::string(folder) + "/locked").put('1');
    while (!std::filesystem::exists(std::string(folder) + "/release"))
        Sleep(5);
    t.Cancel();
    t.Close();
    DefaultSession().SetActive(false);
}

TEST_F(PeopleTest, RecordLockConflictsAcrossProcesses) {
    // Closed before the fork, so that the child does not start out with an open table inherited
    // from the parent.
    table.Close();
    const pid_t child = fork();
    if (child == 0) {
        // The folder is passed through the environment, because the child replaces itself with a
        // new run of the test program and keeps nothing of this process's memory.
        setenv("VORN_CHILD_FOLDER", Folder().c_str(), 1);
        char self[4096] = {};
        // readlink does not end the text with a zero. Asking for one byte less than the zeroed
        // buffer holds keeps a terminator in place.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) execl(self, self, "--gtest_filter=ComponentsChild.HoldRecordLock", nullptr);
        // Reached only if the program could not be started. _exit leaves without running the
        // parent's exit handlers in the copy, and 127 makes the status check below fail.
        _exit(127);
    }
    ASSERT_GT(child, 0);
    while (!std::filesystem::exists(Folder() + "/locked"))
        Sleep(5);
    // With no retries, the Edit below reports the conflict at once.
    DefaultSession().SetLockRetryCount(0);
    table.Open();
    EXPECT_EQ(EngineCode([&] { table.Edit(); }), 10258);
    // Given only after the conflict was seen, as the child drops its lock when this file appears.
    std::ofstream(Folder() + "/release").put('1');
    int status = 0;
    // Waiting for the child to end makes sure that its lock is gone before the record is edited
    // again. An exit status of 0 also says that the child's own test passed.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    table.Edit();
    table.Cancel();
    // The default session outlives this test, so the changed retry count is put back for those
    // that follow.
    DefaultSession().SetLockRetryCount(15);
}

// A BLOB read of a record that another session deleted ends with the engine's answer.
TEST_F(ComponentsTest, BlobReadOfARecordDeletedElsewhereEnds) {
    TCellarTable a;
    a.SetDatabaseName(Folder());
    a.SetTableName("notes");
    a.FieldDefs().Add("id", TFieldType::ftInteger);
    a.FieldDefs().Add("text", TFieldType::ftMemo);
    a.IndexDefs().Add("", "id", ixPrimary | ixUnique);
    a.CreateTable();
    a.Open();
    a.Append();
    a.FieldByName("id").SetAsInteger(1);
    a.FieldByName("text").SetAsString("a note");
    a.Post();
    // Puts a on the record and in possession of its copy. Nothing refreshes a after this, so it
    // does not learn of the deletion until it reads the BLOB.
    a.First();
    {
        TCellarSession other;
        other.SetSessionName("Deleter");
        TCellarTable b;
        b.SetSessionName("Deleter");
        b.SetDatabaseName(Folder());
        b.SetTableName("notes");
        b.Open();
        // A freshly opened table stands on its first record, which here is the only one and the
        // one that a is on.
        b.Delete();
        b.Close();
        other.SetActive(false);
    }
    // The open meets 8708, the record is read again, and that read reports the record gone.
    std::vector<uint8_t> bytes;
    EXPECT_EQ(EngineCode([&] { a.GetBlobFieldData(a.FieldByName("text").FieldNo(), bytes); }), 8709);
}

// Two threads, each with a session of its own, append to and read one table.
TEST_F(ComponentsTest, TwoThreadsWithTheirOwnSessionsOnOneTable) {
    {
        TCellarTable t;
        t.SetDatabaseName(Folder());
        t.SetTableName("shared");
        t.FieldDefs().Add("id", TFieldType::ftAutoInc);
        t.FieldDefs().Add("who", TFieldType::ftInteger);
        t.IndexDefs().Add("", "id", ixPrimary | ixUnique);
        t.CreateTable();
    }
    // Activating a named session first activates the default one. Doing it here means that neither
    // thread has to, and the two cannot meet while it is starting.
    DefaultSession().SetActive(true);
    std::atomic<int> failures{0};
    auto work = [&](int who) {
        // An exception that leaves a thread's function ends the whole program, so it is caught
        // here and turned into a test failure.
        try {
            TCellarSession session;
            // Session names must be unique, so the number of the thread is part of the name.
            session.SetSessionName("Thread" + std::to_string(who));
            {
                // The inner block destroys the table before the session it belongs to is taken
                // down.
                TCellarTable t;
                t.SetSessionName(session.SessionName());
                t.SetDatabaseName(Folder());
                t.SetTableName("shared");
                t.Open();
                for (int i = 0; i < 20; ++i) {
                    t.Append();
                    t.FieldByName("who").SetAsInteger(who);
                    t.Post();
                    // Brings in the records the other thread has added meanwhile, so that reading
                    // and appending overlap.
                    t.Refresh();
                    (void)t.RecordCount();
                }
            }
            session.SetActive(false);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            ++failures;
        }
    };
    std::thread a(work, 1), b(work, 2);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    TCellarTable t;
    t.SetDatabaseName(Folder());
    t.SetTableName("shared");
    t.Open();
    // Two threads with 20 records each make 40; fewer would mean that an append was lost.
    EXPECT_EQ(t.RecordCount(), 40);
}

} // namespace
} // namespace vorn
