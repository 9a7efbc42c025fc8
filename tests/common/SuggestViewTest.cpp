// The suggestion views over a scratch data root and the fixture vCard book.

#include "common/SuggestView.h"
#include "common/StyleView.h"

#include "common/QuellMod.h"
#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "platform/addr/WabUtils.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vorn {
namespace {

using Names = std::vector<std::string>;

// Fills a scratch data root, or opens the fixture vCard book, then builds suggestion views and
// compares their items in exact order. The paths are derived from the global DataRoot, so each
// test points it at its own folder and restores it afterwards, with DerivePaths called after both
// changes. The tests on files check an empty root first and build a new view once the files are
// written, because a view collects its items when it is built.
class SuggestViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRoot = DataRoot;
        DataRoot = dir.Path() + "/";
        DerivePaths();
    }
    void TearDown() override {
        DataRoot = savedRoot;
        DerivePaths();
    }
    void Folder(const std::string& name) { std::filesystem::create_directories(dir.File(name)); }

    test::TScratchFolder dir;
    std::string savedRoot;
};

TEST_F(SuggestViewTest, ListFilesAreOfferedByTheirListNames) {
    EXPECT_TRUE(TSuggestVornListView().Items.empty()); // no folder yet
    dir.Write("Address/Delimited/b.csv", "");
    dir.Write("Address/Delimited/a.tsv", "");
    dir.Write("Address/Delimited/notes.txt", "");
    dir.Write("Address/Delimited/notes.doc", "");
    dir.Write("Address/Delimited/clubs/c.CSV", "");
    dir.Write("Address/Delimited/clubs/deep/d.csv", "");
    // Folders named like list files, one in the root and one in a sub-folder; neither may be
    // offered.
    Folder("Address/Delimited/x.csv");
    Folder("Address/Delimited/clubs/y.csv");
    TSuggestVornListView view;
    // The root's files come first, then the sub-folder's with its name in front. The extension
    // matches in either case, .doc is left out, and clubs/deep lies one level too far down.
    EXPECT_EQ(view.Items, (Names{"a.tsv", "b.csv", "notes.txt", "clubs: c.CSV"}));
    dir.Write("Address/Delimited/0.csv", "");
    // Refresh rebuilds the items instead of adding to them: five entries, not four plus five.
    view.Refresh();
    EXPECT_EQ(view.Items, (Names{"0.csv", "a.tsv", "b.csv", "notes.txt", "clubs: c.CSV"}));
    // A "File:" line gets the same files by path, the sub-folder's as it exists.
    const std::string base = DelimitedAddressFolder + "/";
    EXPECT_EQ(TSuggestVornFileView().Items, (Names{base + "0.csv", base + "a.tsv", base + "b.csv",
                                                   base + "notes.txt", base + "clubs/c.CSV"}));
}

TEST_F(SuggestViewTest, HotlistLinesAreOffered) {
    EXPECT_TRUE(TSuggestVornAuthorView().Items.empty());
    // Both kinds of line end separate entries, blank lines are dropped, and the last line counts
    // without a line end. The single byte FC comes out as the two UTF-8 bytes C3 BC.
    dir.Write("Address/Simple/hotlist.txt",
              "anna@x.example\r\nBen <ben@x.example>\n\n  \r\nM\xFCller m@x.example");
    EXPECT_EQ(TSuggestVornAuthorView().Items,
              (Names{"anna@x.example", "Ben <ben@x.example>", "M\xC3\xBCller m@x.example"}));
}

TEST_F(SuggestViewTest, StyleSheetsAndPageTemplates) {
    // The "(none)" entry is there even when no folder exists.
    EXPECT_EQ(TSuggestStyleTemplateView().Items, (Names{"(none)"}));
    dir.Write("Styling/Sheets/plain.css", "");
    dir.Write("Styling/Sheets/Bold.CSS", "");
    dir.Write("Styling/Sheets/readme.txt", "");
    dir.Write("Styling/Pages/letter.html", "");
    dir.Write("Styling/Pages/news/issue.html", "");
    dir.Write("Styling/Pages/news/logo.png", "");
    Folder("Styling/Pages/news/old.html");
    Folder("Styling/Pages/empty");
    TSuggestStyleTemplateView view;
    EXPECT_EQ(view.Items, (Names{"(none)", "Bold.CSS", "plain.css", "letter.html", "news/issue.html"}));
    // The sub-folder list includes "empty", which adds no item, but not old.html, which lies a
    // level deeper.
    EXPECT_EQ(view.SubFolders, (Names{"empty", "news"}));
}

TEST_F(SuggestViewTest, MailingListsOfTheOwnDatabase) {
    // The engine must run before the module opens its tables. The inner block destroys the module
    // before the session is closed and the engine shut down.
    EngineStartup();
    {
        TQuellModule module;
        module.OpenAddressTables(TablesFolder);
        int32_t news = 0, alerts = 0, other = 0;
        module.EnsureFolderPath("MAILING", "News", news);
        module.EnsureFolderPath("MAILING", "alerts", alerts);
        module.EnsureFolderPath("MAILING", "News\\Local", other); // not a child of the root
        module.EnsureFolderPath("BOOK", "Friends", other);
        int rows = 0;
        module.OnRow = [&rows](TQuellModule&) { ++rows; };
        TSuggestSorvoListView view(module);
        EXPECT_EQ(view.Items, (Names{"News", "alerts"})); // the index's order
        // The ids run parallel to the items, so an index into one list is valid in the other.
        EXPECT_EQ(view.FolderIds, (std::vector<int32_t>{news, alerts}));
        // ASSERT rather than EXPECT, because the next line calls the handler and an empty one has
        // to stop the test first.
        ASSERT_TRUE(module.OnRow); // the module's own event is back
        module.OnRow(module);
        // The one call is the line above; building the view did not reach this handler.
        EXPECT_EQ(rows, 1);
        module.CloseTables();
    }
    DefaultSession().SetActive(false);
    EngineShutdown();
}

TEST_F(SuggestViewTest, VCardBookViews) {
    TWAB book(std::string(VORN_SOURCE_DIR) + "/tests/fixtures/vcard-book");
    // The whole book's lists first, in reverse order, then the folders' lists.
    EXPECT_EQ(TSuggestWabListView(&book).Items,
              (Names{"Funky distribution list", "The Doe family", "Clubs\\Chess", "Work\\Friends"}));
    // The first entry is for contacts outside the folders, the others are the folders themselves.
    EXPECT_EQ(TSuggestWabFolderView(&book).Items, (Names{"Everyone in root folder", "Clubs", "Work"}));
    // Contacts with an address; one whose name is its address is offered once.
    EXPECT_EQ(TSuggestWabAuthorView(&book).Items,
              (Names{"Frank Dawson Frank_Dawson@Lotus.com", "John Doe john@example.com",
                     "Jane Doe jane@example.com", "info@example.org",
                     "Simon Perreault simon.perreault@viagenie.ca"}));
    // Without a book the lists are empty, and the folder view drops even its root entry.
    EXPECT_TRUE(TSuggestWabListView(nullptr).Items.empty());
    EXPECT_TRUE(TSuggestWabFolderView(nullptr).Items.empty());
    EXPECT_TRUE(TSuggestWabAuthorView(nullptr).Items.empty());
}

TEST_F(SuggestViewTest, OutlookIsNotAvailable) {
    ProbeOutlook();
    EXPECT_FALSE(OutlookAvailable);
    TOutlook outlook;
    EXPECT_FALSE(outlook.Connect());
    EXPECT_EQ(outlook.LastError, "Outlook not installed?");
    // A marker entry, which shows that Load does not clear the list before it tries to connect.
    outlook.Names = {"kept"};
    outlook.Load(); // a failed connection reads nothing and keeps the lists
    EXPECT_EQ(outlook.Names, (Names{"kept"}));
    EXPECT_TRUE(TSuggestOutlookListView().Items.empty());
    EXPECT_TRUE(TSuggestOutlookFolderView().Items.empty());
    EXPECT_TRUE(TSuggestOutlookAuthorView().Items.empty());
}

} // namespace
} // namespace vorn
