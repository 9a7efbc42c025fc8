// The address-table module on a scratch tables folder: the roots and system folders made once
// and counted per opening, folder paths, mailing lists, pages of a folder's addresses, and the
// open options.

#include "common/QuellMod.h"

#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "platform/Exceptions.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorn {
namespace {

// Drives the address-table module on an empty scratch folder, where the first opening has to make
// the tables, the root folders and the system folders. TearDown goes back in reverse order:
// tables, default session, engine. The tests read FolderTable directly and so share its index,
// range and current row with the module; RefCount moves to a folder's row, and the field checks
// that follow it read from there. Walks over lists and pages report through the module's OnRow
// callback, which has to be set before the call.
class QuellModTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        module.OpenAddressTables(Tables());
    }
    void TearDown() override {
        module.CloseTables();
        DefaultSession().SetActive(false);
        EngineShutdown();
    }
    std::string Tables() const { return root.Path() + "/Tables"; }
    // The folder row (parent, name): its ref_count, -1 for a null one; -2 when there is no row.
    int RefCount(int32_t parent, const std::string& name) {
        TCellarTable& t = module.FolderTable;
        // A range left over from a walk would hide rows from FindKey. The key has the order of
        // ndxParentID: the parent's id first, then the name.
        t.CancelRange();
        t.SetIndexName("ndxParentID");
        if (!t.FindKey({Variant(parent), Variant(name)})) return -2;
        return t.FieldByName("ref_count").IsNull() ? -1 : t.FieldByName("ref_count").AsInteger();
    }
    int32_t FolderId(int32_t parent, const std::string& name) {
        // RefCount is called for its side effect, which is to leave FolderTable on the row found.
        // A null count gives -1 and is still a row, so only -2 means that the folder is missing.
        EXPECT_GT(RefCount(parent, name), -2) << name;
        return module.FolderTable.FieldByName("id").AsInteger();
    }
    std::vector<std::string> ChildNames(int32_t parent) {
        std::vector<std::string> names;
        module.OnRow = [&](TQuellModule& m) {
            names.push_back(m.FolderTable.FieldByName("name").AsString());
        };
        EXPECT_TRUE(module.ForEachMailingList(parent));
        // The callback refers to the local names, so it must not stay set once this function
        // returns.
        module.OnRow = nullptr;
        return names;
    }

    test::TScratchFolder root;
    TQuellModule module;
};

TEST_F(QuellModTest, RootsAndSystemFoldersMadeOnceAndCountedPerOpening) {
    const int32_t roots[] = {module.SystemRootId, module.MailboxRootId, module.BookRootId,
                             module.MailingRootId};
    const char* names[] = {"SYSTEM", "MAILBOX", "BOOK", "MAILING"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(FolderId(0, names[i]), roots[i]);
        EXPECT_EQ(module.FolderTable.FieldByName("name_space").AsString(), names[i]);
    }
    EXPECT_EQ(RefCount(module.SystemRootId, "In"), 1);
    EXPECT_EQ(RefCount(module.SystemRootId, "Sent"), 1);
    module.FolderTable.CancelRange();
    // The four roots with In and Sent make 6; the second opening below must not add to them.
    EXPECT_EQ(module.FolderTable.RecordCount(), 6);

    module.CloseTables();
    TQuellModule again;
    again.OpenAddressTables(Tables());
    EXPECT_EQ(again.MailingRootId, module.MailingRootId);
    EXPECT_EQ(again.FolderTable.RecordCount(), 6);
    again.CloseTables();
    module.OpenAddressTables(Tables());
    // Three openings so far, by SetUp, by again and by module once more, give 1 + 1 + 1 = 3, so
    // the count is kept in the table across closings.
    EXPECT_EQ(RefCount(module.SystemRootId, "In"), 3);
    EXPECT_EQ(RefCount(module.SystemRootId, "Sent"), 3);
    EXPECT_EQ(module.FolderTable.FieldByName("name_space").AsString(), "SYSTEM");
}

TEST_F(QuellModTest, FolderPathsIgnoreBlanksAndEmptyPieces) {
    int32_t id = 0;
    EXPECT_FALSE(module.EnsureFolderPath("Mailing", "News", id)); // root names are exact
    EXPECT_FALSE(module.EnsureFolderPath("OTHER", "News", id));
    // The path reads as the pieces Clubs, nothing, Chess and nothing. Each is trimmed and the
    // empty ones are dropped, so this is the same folder as Clubs\Chess.
    ASSERT_TRUE(module.EnsureFolderPath("BOOK", " Clubs \\\\ Chess \\", id));
    int32_t same = 0;
    ASSERT_TRUE(module.EnsureFolderPath("BOOK", "Clubs\\Chess", same));
    EXPECT_EQ(same, id);
    const int32_t clubs = FolderId(module.BookRootId, "Clubs");
    EXPECT_EQ(RefCount(module.BookRootId, "Clubs"), -1); // only the last folder is counted
    EXPECT_EQ(RefCount(clubs, "Chess"), 2);
    EXPECT_EQ(FolderId(clubs, "Chess"), id);
    EXPECT_EQ(module.FolderTable.FieldByName("name_space").AsString(), "BOOK");
    ASSERT_TRUE(module.EnsureFolderPath("BOOK", "Clubs", same));
    EXPECT_EQ(same, clubs);
    // Clubs was made on the way to Chess with a null count; asked for by its own path, it now
    // counts 1.
    EXPECT_EQ(RefCount(module.BookRootId, "Clubs"), 1);
    // An empty path is the root itself, counted nowhere.
    ASSERT_TRUE(module.EnsureFolderPath("MAILING", " \\ ", same));
    EXPECT_EQ(same, module.MailingRootId);
}

TEST_F(QuellModTest, MailingListsAreTheMailingRootsChildren) {
    int32_t news = 0, alerts = 0, hidden = 0, sub = 0;
    module.EnsureFolderPath("MAILING", "News", news);
    module.EnsureFolderPath("MAILING", "Alerts", alerts);
    module.EnsureFolderPath("MAILING", "News\\Local", sub);
    module.EnsureFolderPath("BOOK", "Hidden", hidden);

    EXPECT_FALSE(module.ForEachMailingList(0)); // no event: nothing visited
    // Parent 0 stands for the mailing root here. The lists come by name and not in the order they
    // were made, Local is left out as a child of News, and Hidden as a child of BOOK.
    EXPECT_EQ(ChildNames(0), (std::vector<std::string>{"Alerts", "News"}));
    EXPECT_EQ(module.RowCount, 2);
    EXPECT_EQ(ChildNames(news), (std::vector<std::string>{"Local"}));
    EXPECT_EQ(module.RowCount, 1);
    // The walk's range hides no folder from the look-ups that follow.
    int32_t again = 0;
    module.EnsureFolderPath("MAILING", "Alerts", again);
    EXPECT_EQ(again, alerts);
    EXPECT_EQ(ChildNames(0), (std::vector<std::string>{"Alerts", "News"}));

    int32_t id = 0;
    EXPECT_TRUE(module.FindMailingList("News", id));
    EXPECT_EQ(id, news);
    EXPECT_FALSE(module.FindMailingList("Hidden", id));
    EXPECT_FALSE(module.FindMailingList("Local", id));
    EXPECT_FALSE(module.FindMailingList("news", id));
    // The failed look-ups returned false and left id as it was.
    EXPECT_EQ(id, news);
}

TEST_F(QuellModTest, PagesOfAFoldersAddresses) {
    int32_t list = 0, other = 0;
    module.EnsureFolderPath("MAILING", "News", list);
    module.EnsureFolderPath("MAILING", "Other", other);
    TCellarTable& authors = module.AuthorTable;
    TCellarTable& addresses = module.AddressTable;
    TCellarTable& links = module.FolderToAddressTable;
    for (int i = 0; i < 25; ++i) {
        authors.Append();
        authors.FieldByName("folder_id").SetAsInteger(module.BookRootId);
        authors.FieldByName("full_name").SetAsString("Person " + std::to_string(i));
        // Each row is posted before its id goes into the next table: the address refers to the
        // author, the link to the address.
        authors.Post();
        addresses.Append();
        addresses.FieldByName("author_id").SetAsInteger(authors.FieldByName("id").AsInteger());
        addresses.FieldByName("user_name").SetAsString("p" + std::to_string(i));
        addresses.FieldByName("domain_name").SetAsString("example.org");
        addresses.Post();
        links.Append();
        // Persons 0 to 23 go into list and person 24 into other. With the link to the missing
        // address 999 added below, list has 25 links, the last one without an address.
        links.FieldByName("folder_id").SetAsInteger(i == 24 ? other : list);
        links.FieldByName("address_id").SetAsInteger(addresses.FieldByName("id").AsInteger());
        links.Post();
    }
    // A link whose address row is missing.
    links.Append();
    links.FieldByName("folder_id").SetAsInteger(list);
    links.FieldByName("address_id").SetAsInteger(999);
    links.Post();

    struct Visit {
        std::string User, Author;
        bool Found;
        bool operator==(const Visit&) const = default;
    };
    std::vector<Visit> visits;
    module.OnRow = [&](TQuellModule& m) {
        visits.push_back({m.LinkAddressFound ? m.AddressTable.FieldByName("user_name").AsString() : "",
                          m.LinkAuthorFound ? m.AuthorTable.FieldByName("full_name").AsString() : "",
                          m.LinkAddressFound});
    };
    struct Case {
        int32_t Start, Count;
        int Visited;
        const char* First;
    };
    // Start counts from 0, and a negative one is taken as 0 without shortening the page: -5 still
    // visits ten. From 20 there are only links 20 to 24, so 5 of the 10 asked for; 24 is the link
    // without an address, and 30 is past the end. RowCount is 25 each time, the size of the list
    // and not of the page.
    const Case cases[] = {
        {-5, 0, 10, "p0"}, {0, 3, 3, "p0"}, {20, 10, 5, "p20"}, {24, 5, 1, ""}, {30, 5, 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Start);
        visits.clear();
        module.PageFolder({"list", std::to_string(list), c.Start, c.Count});
        EXPECT_EQ(module.RowCount, 25);
        ASSERT_EQ(static_cast<int>(visits.size()), c.Visited);
        if (!visits.empty()) EXPECT_EQ(visits.front().User, c.First);
    }
    visits.clear();
    module.PageFolder({"list", std::to_string(list), 1, 1});
    EXPECT_EQ(visits, (std::vector<Visit>{{"p1", "Person 1", true}}));
    // visits still holds p1 from the page before, so the new row is its last.
    module.PageFolder({"list", std::to_string(list), 24, 1});
    EXPECT_EQ(visits.back(), (Visit{"", "", false})); // the link of the missing address
    EXPECT_THROW(module.PageFolder({"list", "twelve", 0, 10}), EConvertError);
}

TEST_F(QuellModTest, OpenOptionsAndTheMailTables) {
    module.CloseTables();
    TTableOpenOptions options;
    options.Repair = options.Exclusive = options.Lock = true;
    TCellarTable& folder = module.FolderTable;
    OpenAddressTable(folder, Tables(), options);
    EXPECT_TRUE(folder.Exclusive());
    // The second table gets a session of its own, so that the exclusive opening is tried against
    // another session. It fails while folder is open and works after folder is closed.
    TCellarSession other;
    other.SetSessionName("Other");
    TCellarTable second;
    second.SetSessionName("Other");
    second.SetDatabaseName(Tables());
    second.SetTableName("folder");
    EXPECT_ANY_THROW(second.Open());
    folder.Close();
    second.Open();
    EXPECT_EQ(second.RecordCount(), 6);
    second.Close();
    other.SetActive(false);
    folder.SetExclusive(false);

    // The mail tables have no catalogue entry: a missing one cannot be made.
    TQuellModule mail;
    // Caught by hand because the message matters as well as the type.
    try {
        mail.OpenTables(Tables(), true, TTableOpenOptions{});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Missing index definitions for email");
    }
    mail.CloseTables();
    module.OpenAddressTables(Tables());
}

} // namespace
} // namespace vorn
