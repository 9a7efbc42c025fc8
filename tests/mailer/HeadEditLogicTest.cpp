// The header editor's widget-free rules: suggestion sources, the "..." button, the address book
// program's arguments, and reading and resolving its choice.

#include "mailer/HeadEditLogic.h"

#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using Strings = std::vector<std::string>;

// Each row holds, for one book, the expected source and button of the four line kinds. The two
// answers are independent: an Outlook address line has suggestions but no button, and a bkDsv
// address line likewise, while the bkDsv list line has both. A new book needs its own row, because
// neither column can be worked out from the other.
TEST(HeadEditLogicTest, SuggestionSourceAndButtonByBookAndLine) {
    using S = TSuggestSource;
    struct TCase {
        TBookKind book;
        S address, list, file, folder;
        bool addressBtn, listBtn, fileBtn, folderBtn;
    } cases[] = {
        {bkNone, S::None, S::None, S::None, S::None, false, false, false, false},
        {bkSorvo, S::None, S::SorvoList, S::None, S::None, false, false, false, false},
        {bkDsv, S::VornAuthor, S::VornList, S::VornFile, S::None, false, true, true, false},
        {bkWab, S::WabAuthor, S::WabList, S::None, S::WabFolder, true, true, true, true},
        {bkOutlook, S::OutlookAuthor, S::OutlookList, S::None, S::OutlookFolder, false, false, false, false},
    };
    for (const TCase& c : cases) {
        // Failures inside the loop share the same line, so the trace adds the book's number to
        // tell the rows apart.
        SCOPED_TRACE(int(c.book));
        EXPECT_EQ(SuggestSourceFor(c.book, lkAddress), c.address);
        EXPECT_EQ(SuggestSourceFor(c.book, lkList), c.list);
        EXPECT_EQ(SuggestSourceFor(c.book, lkFile), c.file);
        EXPECT_EQ(SuggestSourceFor(c.book, lkFolder), c.folder);
        EXPECT_EQ(ShowsBookButton(c.book, lkAddress), c.addressBtn);
        EXPECT_EQ(ShowsBookButton(c.book, lkList), c.listBtn);
        EXPECT_EQ(ShowsBookButton(c.book, lkFile), c.fileBtn);
        EXPECT_EQ(ShowsBookButton(c.book, lkFolder), c.folderBtn);
    }
    // The field text is matched with its colon, and an empty text falls back to the address kind.
    EXPECT_EQ(LineKindOfField("Bcc:"), lkAddress);
    EXPECT_EQ(LineKindOfField("Folder:"), lkFolder);
    EXPECT_EQ(LineKindOfField(""), lkAddress);
}

TEST(HeadEditLogicTest, AddressBookArguments) {
    // The grouping argument appears when the value holds something other than blanks: two spaces
    // and a tab give just "book:dsv". Blankness is tested without trimming what is passed on, so "
    // clubs..." keeps its leading space. bkNone leaves the word after "book:" empty but still
    // passes the grouping.
    struct TCase {
        TBookKind book;
        std::string value;
        Strings arguments;
    } cases[] = {
        {bkDsv, "", {"book:dsv"}},
        {bkDsv, "  \t", {"book:dsv"}},
        {bkWab, "Clubs\\Chess", {"book:wab", "grouping:Clubs\\Chess"}},
        // One argument each, untrimmed and unquoted, whatever the value holds.
        {bkDsv, " clubs: \"my\" list.csv", {"book:dsv", "grouping: clubs: \"my\" list.csv"}},
        {bkNone, "x", {"book:", "grouping:x"}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(AddressBookArguments(c.book, c.value), c.arguments) << c.value;
}

TEST(HeadEditLogicTest, ReadingAndResolvingTheChoice) {
    test::TScratchFolder dir;
    // A missing file is no error; it reads as no book and an empty list name.
    TAddressBookChoice none = ReadAddressBookChoice(dir.File("missing.ini"));
    EXPECT_EQ(none.Kind, bkNone);
    EXPECT_EQ(none.ListName, "");
    std::string ini = dir.Write("state.ini", "[Other]\nDefault Book=wab\n[Vorn Address Book]\n"
                                             "Default Book=WAB\nDefault List=Clubs\\Chess\n");
    // Upper-case "WAB" is recognised as the kind, and the backslash in the list name comes through
    // as a plain character, not as an escape.
    TAddressBookChoice read = ReadAddressBookChoice(ini);
    EXPECT_EQ(read.Kind, bkWab);
    EXPECT_EQ(read.ListName, "Clubs\\Chess");

    // ListChanged matters just while the book stays the same. In the fourth row the list goes from
    // "news.tsv" to "Friends", yet only BookChanged is set, because the line moves from bkDsv to
    // bkWab.
    struct TCase {
        TBookKind lineBook;
        std::string value;
        TAddressBookChoice choice;
        bool bookChanged, listChanged;
        TBookKind kind;
    } cases[] = {
        {bkDsv, "", {bkDsv, "news.tsv"}, false, true, bkDsv},
        {bkDsv, "news.tsv", {bkDsv, "news.tsv"}, false, false, bkDsv},
        {bkDsv, "news.tsv", {bkNone, "club.csv"}, false, true, bkDsv}, // kind 0: the line's book
        {bkDsv, "news.tsv", {bkWab, "Friends"}, true, false, bkWab},
        {bkWab, "", {bkDsv, ""}, true, false, bkDsv},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.value + "/" + c.choice.ListName);
        TVornbookState state;
        ResolvePick(state, c.lineBook, c.value, c.choice);
        EXPECT_EQ(state.BookChanged, c.bookChanged);
        EXPECT_EQ(state.ListChanged, c.listChanged);
        EXPECT_EQ(state.BookKind, c.kind);
        EXPECT_EQ(state.ListName, c.choice.ListName);
    }
}

TEST(HeadEditLogicTest, BoxIndexes) {
    // The trip to a type and back must also keep -1, the index of a combo box with nothing
    // selected.
    for (int index = -1; index <= 2; ++index)
        EXPECT_EQ(FilterIndexOfHeaderType(HeaderTypeOfFilterIndex(index)), index);
    EXPECT_EQ(FilterIndexOfHeaderType(mkNoMerge), -1);
    const TContentParts none = ContentPartsOfIndex(-1);
    EXPECT_FALSE(none.Text || none.Html);
    for (int index = 0; index <= 2; ++index)
        EXPECT_EQ(ContentIndexOfParts(ContentPartsOfIndex(index)), index);
    // This direction is not reversible: index -1 gives no parts, but no parts give 1, the plain
    // text entry. That is why the loop above starts at 0.
    EXPECT_EQ(ContentIndexOfParts({.Text = false, .Html = false}), 1);
    EXPECT_EQ(JoinValues({}, 1), "");
    // A single value comes back without a separator.
    EXPECT_EQ(JoinValues({"a"}, 2), "a");
}

} // namespace
} // namespace vorn
