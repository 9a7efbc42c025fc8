// The address book over the fixture folder of vCard files: folders, contacts, lists, members,
// "Everyone", finding by name, and the setting that names the folder.

#include "platform/addr/WabObj.h"
#include "platform/addr/WabUtils.h"

#include "platform/ini/IniFile.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace vorn {
namespace {

const std::string FixtureBook = std::string(VORN_SOURCE_DIR) + "/tests/fixtures/vcard-book";

std::vector<std::string> ContactNames(const TWAB& book) {
    std::vector<std::string> names;
    for (int i = 0; i < book.GetContactCount(); ++i)
        names.push_back(book.GetContact(i)->GetPropText(PR_DISPLAY_NAME));
    return names;
}

std::vector<std::string> Members(TWabIterator& it, const std::string& list) {
    std::vector<std::string> seen;
    it.OnMember = [&seen](TWabIterator& sender) {
        seen.push_back(sender.Current->GetPropText(PR_DISPLAY_NAME) + " <" +
                       sender.Current->GetPropText(PR_EMAIL_ADDRESS) + ">");
    };
    it.ForEachListMember(list);
    return seen;
}

TEST(WabObjTest, FixtureBookGivesFoldersContactsAndLists) {
    TWAB book(FixtureBook);
    ASSERT_EQ(book.GetFolderCount(), 3);
    EXPECT_EQ(book.GetFolder(0)->GetPropText(PR_DISPLAY_NAME), "vcard-book");
    EXPECT_EQ(book.GetFolder(1)->GetPropText(PR_DISPLAY_NAME), "Clubs");
    EXPECT_EQ(book.GetFolder(2)->GetPropText(PR_DISPLAY_NAME), "Work");
    EXPECT_EQ(GetEveryoneListName(book), "Everyone in root folder");
    // The whole book's view leaves out what lives in the sub-folders.
    EXPECT_EQ(ContactNames(book),
              (std::vector<std::string>{"Frank Dawson", "John Doe", "Jane Doe", "info@example.org",
                                        "Only Phone", "Simon Perreault"}));
    ASSERT_EQ(book.GetDistListCount(), 2);
    EXPECT_EQ(book.GetDistList(0)->GetPropText(PR_DISPLAY_NAME), "The Doe family");
    EXPECT_EQ(book.GetDistList(1)->GetPropText(PR_DISPLAY_NAME), "Funky distribution list");
    std::vector<std::string> names;
    EXPECT_TRUE(book.GetListNames(names));
    EXPECT_EQ(names, (std::vector<std::string>{"Clubs\\Chess", "Work\\Friends"}));
    EXPECT_EQ(book.FolderedItems.Items.size(), 4u);

    // Properties: the preferred address, N's parts, a missing tag is Null.
    const TWABContact* dawson = book.GetContact(0);
    EXPECT_EQ(dawson->GetPropText(PR_EMAIL_ADDRESS), "Frank_Dawson@Lotus.com");
    const TWABContact* simon = book.GetContact(5);
    EXPECT_EQ(simon->GetPropText(PR_GIVEN_NAME), "Simon");
    EXPECT_EQ(simon->GetPropText(PR_SURNAME), "Perreault");
    EXPECT_EQ(simon->GetPropValue(PR_OBJECT_TYPE).AsString(), "6");
    EXPECT_TRUE(book.GetContact(4)->GetPropValue(PR_EMAIL_ADDRESS).IsNull());
    EXPECT_EQ(book.FindContact(simon->EntryId), 5);
    EXPECT_EQ(book.FindContact("nothing#0"), -1);

    // Selecting a folder shows its own items; folder 0 the whole book's view again.
    book.SelectFolder(1);
    EXPECT_EQ(ContactNames(book), (std::vector<std::string>{"J\xC3\xB6rg M\xC3\xBCller"}));
    EXPECT_EQ(book.GetContact(0)->GetPropText(PR_GIVEN_NAME), "J\xC3\xB6rg");
    EXPECT_EQ(book.GetDistListCount(), 1);
    book.SelectFolder(0);
    EXPECT_EQ(book.GetContactCount(), 6);
}

TEST(WabObjTest, ListMembersAndFindingByName) {
    TWAB book(FixtureBook);
    TWabIterator it(book);
    // A nested list is no member; of the URI members only the mailto one names a person.
    EXPECT_EQ(Members(it, "The Doe family"),
              (std::vector<std::string>{"John Doe <john@example.com>", "Jane Doe <jane@example.com>"}));
    EXPECT_EQ(it.FolderIndex, -1);
    // Members found among the loaded contacts are the book's own objects.
    EXPECT_EQ(it.List->GetMember(0), book.GetContact(1));
    EXPECT_EQ(Members(it, "Funky distribution list"),
              (std::vector<std::string>{"subscriber1@example.com <subscriber1@example.com>"}));
    // Folder lists by "folder\list"; the version 3 group extension; members across folders.
    EXPECT_EQ(Members(it, "Clubs\\Chess"),
              (std::vector<std::string>{"J\xC3\xB6rg M\xC3\xBCller <joerg@schach.example>",
                                        "Frank Dawson <Frank_Dawson@Lotus.com>"}));
    EXPECT_EQ(it.FolderIndex, 1);
    EXPECT_EQ(Members(it, "Work\\Friends"),
              (std::vector<std::string>{"Simon Perreault <simon.perreault@viagenie.ca>",
                                        "Ada Colleague <ada@work.example>"}));
    EXPECT_TRUE(Members(it, "Friends").empty());      // only by its path
    EXPECT_TRUE(Members(it, "clubs\\chess").empty()); // case counts
    EXPECT_FALSE(it.FindList("Nope"));

    // A folder's list outlives a change of view, and so do members it shares with the book.
    ASSERT_TRUE(it.FindList("Work\\Friends"));
    TWABDistList* friends = it.List;
    friends->ReadMembers();
    EXPECT_EQ(friends->GetMember(0), book.GetContact(5)); // Simon, a contact of the current view
    book.SelectFolder(1);
    EXPECT_EQ(friends->GetMember(0)->GetPropText(PR_DISPLAY_NAME), "Simon Perreault");
    book.SelectFolder(0);

    std::vector<std::string> seen;
    it.OnMember = [&seen](TWabIterator& sender) {
        seen.push_back(sender.Current->GetPropText(PR_DISPLAY_NAME));
    };
    it.ForEachFolderMember("Clubs");
    EXPECT_EQ(seen, (std::vector<std::string>{"J\xC3\xB6rg M\xC3\xBCller"}));
    seen.clear();
    it.ForEachFolderMember("Everyone in root folder");
    EXPECT_EQ(it.FolderIndex, 0);
    EXPECT_EQ(seen.size(), 6u);
    seen.clear();
    it.ForEachFolderMember("Nowhere");
    EXPECT_TRUE(seen.empty());
    it.OnMember = nullptr;
    it.ForEachFolderMember("Clubs"); // without a callback nothing is selected
    EXPECT_EQ(book.GetContactCount(), 6);
}

TEST(WabObjTest, BookWithoutSubFoldersIsEveryone) {
    test::TScratchFolder dir;
    dir.Write("book/a.vcf",
              "BEGIN:VCARD\r\nFN:A\r\nEMAIL:a@x.example\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nKIND:group\r\nFN:L\r\nMEMBER:mailto:b@x.example\r\nEND:VCARD\r\n");
    dir.Write("book/.hidden/b.vcf", "BEGIN:VCARD\r\nFN:Hidden\r\nEND:VCARD\r\n");
    TWAB book(dir.File("book"));
    EXPECT_EQ(book.GetFolderCount(), 1);
    EXPECT_EQ(GetEveryoneListName(book), "Everyone");
    EXPECT_TRUE(IsEveryoneListName("Everyone"));
    EXPECT_TRUE(IsEveryoneListName("Everyone in root folder"));
    EXPECT_FALSE(IsEveryoneListName("everyone"));
    EXPECT_EQ(ContactNames(book), (std::vector<std::string>{"A"}));
    EXPECT_EQ(book.GetDistListCount(), 1);
    std::vector<std::string> names;
    EXPECT_FALSE(book.GetListNames(names));
    TWabIterator it(book);
    EXPECT_TRUE(it.FindFolder("Everyone"));
    EXPECT_EQ(it.FolderIndex, 0);
}

TEST(WabObjTest, MissingOrUnreadableBookRaises) {
    test::TScratchFolder dir;
    EXPECT_THROW(TWAB(dir.File("absent")), EWabError);
    dir.Write("book/locked.vcf", "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n");
    std::filesystem::permissions(dir.File("book/locked.vcf"), std::filesystem::perms::none);
    if (geteuid() != 0) {
        EXPECT_THROW(TWAB(dir.File("book")), EWabError);
    }
}

TEST(WabObjTest, SettingNamesTheBookFolder) {
    test::TScratchFolder dir;
    std::string ini = dir.File("Vorn state.ini");
    std::string folder;
    GetWabFileName(ini, folder);
    EXPECT_EQ(folder, "");
    EXPECT_FALSE(WabBookExists(ini, folder));
    TIniFile(ini).WriteString(WabSettingSection, WabSettingKey, dir.File("book"));
    EXPECT_FALSE(WabBookExists(ini, folder));
    EXPECT_EQ(folder, dir.File("book"));
    std::filesystem::create_directory(folder);
    EXPECT_TRUE(WabBookExists(ini, folder));
}

} // namespace
} // namespace vorn
