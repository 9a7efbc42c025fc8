// The recipient trail builders over a scratch data root: list files with titles, comments and
// the csv memo of extra columns, untitled files, overlaps between lists, missing files, and the
// mailing lists of the own address tables.

#include "mailengine/SmtpTrails.h"

#include "common/SorvoFolder.h"

#include "tests/mailengine/MailingTestSupport.h"

namespace vorn {
namespace {

using test::TTrailRow;

class SmtpTrailsTest : public test::TMailingRootTest {
protected:
    void SetUp() override {
        TMailingRootTest::SetUp();
        vorn.SetModule(&sessions);
        sorvo.SetModule(&sessions);
    }
    TVornTrail vorn;
    TSorvoTrail sorvo;
};

TEST_F(SmtpTrailsTest, ListFilesGiveOneRowPerUsableAddressWithTheirExtraColumns) {
    const std::string titled = root.Write("members.csv", "Email,First Name,City,Last-Name\r\n"
                                                         "ann@example.org,Ann,\"Say \"\"hi\"\"\",Archer\r\n"
                                                         "//bob@example.org,Bob,Rome,Baker\r\n"
                                                         "carl.example.org,Carl,Oslo,Cole\r\n"
                                                         "dora@example.org,Dora\r\n"
                                                         "\r\n");
    const std::string untitled = root.Write("plain.txt", "Eve,eve@example.org,x@y\n"
                                                         "//frank@example.org\n"
                                                         "nobody\n"
                                                         "ann@example.org\n");
    const int32_t id = NewSession();
    EXPECT_TRUE(vorn.AddListFiles(id, {{titled, 0}, {untitled, 0}}));
    const std::map<std::string, TTrailRow> expected = {
        // Other columns go into the memo under their normalised titles, quotes doubled.
        {"ann@example.org", {"Ann", "Archer", "", "\"CITY\"\r\n\"Say \"\"hi\"\"\"", 1, 0}},
        // A short row takes only the columns it has.
        {"dora@example.org", {"Dora", "", "", "\r\n", 0, 0}},
        // Untitled: the first value with "@" is the address, no names, no memo.
        {"eve@example.org", {"", "", "", "", 0, 0}},
    };
    EXPECT_EQ(Trail(id), expected);
}

TEST_F(SmtpTrailsTest, MissingFilesAreNamedByPosition) {
    const std::string here = root.Write("here.csv", "a@example.org\n");
    std::vector<int32_t> missing;
    EXPECT_TRUE(vorn.FindMissingFiles({{here, 0}}, missing));
    EXPECT_TRUE(missing.empty());
    EXPECT_FALSE(vorn.FindMissingFiles({{root.File("gone.csv"), 0}, {here, 0}, {root.Path(), 0}}, missing));
    EXPECT_EQ(missing, (std::vector<int32_t>{0, 2}));
    // An empty file adds nothing.
    const int32_t id = NewSession();
    vorn.AddListFile(id, root.Write("empty.csv", ""));
    EXPECT_TRUE(Trail(id).empty());
}

TEST_F(SmtpTrailsTest, OwnAddressTablesListsByName) {
    TMailingLists lists = {{"News", 0}, {"Nowhere", 0}, {"Club", 0}, {"News", 0}};
    std::vector<int32_t> missing;
    EXPECT_FALSE(sorvo.FindLists(lists, missing)); // no address-table module yet
    EXPECT_FALSE(sorvo.AddLists(1, lists));

    TQuellModule quell;
    quell.OpenAddressTables(TablesFolder);
    SeedList(quell, "News", {"ann", "bob"});
    SeedList(quell, "Club", {"carl"});
    sorvo.SetModule(&quell);
    EXPECT_FALSE(sorvo.FindLists(lists, missing));
    EXPECT_EQ(missing, (std::vector<int32_t>{1}));
    EXPECT_NE(lists[0].FolderId, 0);
    EXPECT_EQ(lists[3].FolderId, lists[0].FolderId);
    lists.erase(lists.begin() + 1);

    quell.OnRow = [](TQuellModule&) { FAIL() << "the saved row event runs"; };
    const int32_t id = NewSession(abSorvo);
    EXPECT_TRUE(sorvo.AddLists(id, lists));
    EXPECT_TRUE(quell.OnRow); // put back
    quell.OnRow = nullptr;
    // A list named twice adds its addresses twice: each ends with one overlap.
    const std::map<std::string, TTrailRow> expected = {
        {"ann@example.org", {"Fann", "Lann", "", "", 1, 0}},
        {"bob@example.org", {"Fbob", "Lbob", "", "", 1, 0}},
        {"carl@example.org", {"Fcarl", "Lcarl", "", "", 0, 0}},
    };
    EXPECT_EQ(Trail(id), expected);
    quell.CloseTables();
}

TEST_F(SmtpTrailsTest, AddressBookListsAndFolders) {
    TWabTrail wab;
    wab.SetModule(&sessions);
    std::vector<int32_t> missing;
    EXPECT_FALSE(wab.FindLists({{"Friends", 0}}, 1, missing)); // no book named yet
    EXPECT_FALSE(wab.AddLists(1, {{"Friends", 0}}, 1));

    WriteAddressBook();
    // A list name must be a list and a folder name a folder.
    EXPECT_FALSE(wab.FindLists({{"Friends", 0}, {"Team", 0}, {"Team", 0}, {"Friends", 0}}, 2, missing));
    EXPECT_EQ(missing, (std::vector<int32_t>{1, 3}));
    missing.clear();
    const TMailingLists lists = {{"Friends", 0}, {"Team", 0}};
    EXPECT_TRUE(wab.FindLists(lists, 1, missing));
    const int32_t id = NewSession(abWab);
    EXPECT_TRUE(wab.AddLists(id, lists, 1));
    // The card without an address adds nothing; bob of both gives one row with an overlap.
    const std::map<std::string, TTrailRow> expected = {
        {"ann@example.org", {"Gann", "Sann", "Full ann", "", 0, 0}},
        {"bob@example.org", {"Gbob", "Sbob", "Full bob", "", 1, 0}},
        {"carl@example.org", {"Gcarl", "Scarl", "Full carl", "", 0, 0}},
    };
    EXPECT_EQ(Trail(id), expected);
}

TEST(MailingListLinesTest, BlankLinesAreNoLists) {
    const TMailingLists lists = MailingListLines("News\r\n  \r\n Club \n\n");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].Name, "News");
    EXPECT_EQ(lists[1].Name, "Club");
    EXPECT_EQ(MailingListsText(lists), "News\r\nClub\r\n");
}

} // namespace
} // namespace vorn
