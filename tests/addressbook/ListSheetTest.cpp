// The list-file grid's content: load and save round trips checked with Python's csv module,
// header editing, the cell editor's moves and the rows the bounce check reads.

#include "addressbook/ListSheet.h"

#include "tests/support/PythonOracle.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace vorn {
namespace {

using test::ReadFileBytes;
using test::RunOracle;
using Rows = std::vector<std::vector<std::string>>;

// Decodes two hex digits per byte, so "4a6f" gives 0x4a and 0x6f, "Jo". An empty text gives an
// empty string, a lone last digit is dropped, and std::stoi throws on a pair that does not start
// with a hex digit.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The rows Python's csv module reads from the file.
Rows CsvRows(const std::string& path, const std::string& encoding, const std::string& dialect) {
    // The script's cells arrive in hex, so a comma or line break inside a value cannot be taken
    // for a separator. A line "|41,,42" becomes {"A", "", "B"}, and a bare "|" becomes a row with
    // one empty cell.
    auto result = RunOracle("csv_lists.py", {"rows", path, encoding, dialect});
    EXPECT_EQ(result.ExitCode, 0);
    Rows rows;
    std::istringstream in(result.Output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '|') continue;
        std::vector<std::string> row;
        std::string rest = line.substr(1);
        size_t start = 0;
        for (;;) {
            size_t comma = rest.find(',', start);
            // Without a further comma, npos - start is larger than what is left and substr stops
            // at the end of the text. The push comes before the break, so an empty cell after the
            // last comma is kept.
            row.push_back(FromHex(rest.substr(start, comma - start)));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        rows.push_back(row);
    }
    return rows;
}

// What the grid keeps of a row on save: line breaks and TABs as blanks, no trailing empty cells.
Rows AsSaved(Rows rows) {
    for (auto& row : rows) {
        for (auto& cell : row)
            for (char& c : cell)
                if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        // Only cells of zero length go. A cell that held a single TAB is a blank by now and stays:
        // {"a", "\t", ""} becomes {"a", " "}.
        while (!row.empty() && row.back().empty())
            row.pop_back();
    }
    return rows;
}

TEST(ListSheetTest, SpreadsheetFilesRoundTripAsPythonReadsThem) {
    test::TScratchFolder dir;
    auto written = RunOracle("csv_lists.py", {"write", dir.Path()});
    ASSERT_EQ(written.ExitCode, 0);
    std::istringstream names(written.Output);
    std::string name, encoding, dialect;
    int files = 0;
    // The script prints three words per file, read up to white space, so none of them may contain
    // a blank.
    while (names >> name >> encoding >> dialect) {
        SCOPED_TRACE(name);
        ++files;
        std::string path = dir.File(name);
        Rows original = CsvRows(path, encoding, dialect);
        TListSheet sheet;
        ASSERT_TRUE(sheet.LoadListFile(path));
        EXPECT_EQ(sheet.Captions, original.front()); // titled: the first row is the captions
        EXPECT_EQ(sheet.Rows.size(), original.size() - 1);
        std::string saved = dir.File(name + ".saved.tsv");
        sheet.SaveListFile(saved);
        // Whatever encoding and dialect the source had, the saved copy is read as UTF-8 with TABs,
        // and must match the original after the save's own changes.
        EXPECT_EQ(CsvRows(saved, "utf-8", "tab-plain"), AsSaved(original));
        std::string first = ReadFileBytes(saved);
        EXPECT_NE(first.find("\r\n"), std::string::npos);
        // A second load-save cycle gives the same bytes: no column grows, nothing shifts.
        TListSheet again;
        ASSERT_TRUE(again.LoadListFile(saved));
        again.SaveListFile(saved);
        EXPECT_EQ(ReadFileBytes(saved), first);
    }
    // The loop would also pass if the script named no files; the count rules that out.
    EXPECT_EQ(files, 6);
}

// One list file's text and what loading and then saving make of it. Where Loads is false, Cells is
// empty and Saved is null, which tells the test to expect no save.
struct TRoundTripCase {
    const char* Name;
    const char* Content;
    bool Loads;
    Rows Cells;        // the grid's rows after loading
    const char* Saved; // the file after a save
};

TEST(ListSheetTest, LoadSaveCases) {
    // Rows keep their own widths in the grid and are not padded to the captions. In the untitled
    // case the blank lines vanish, the bare LF ends become CRLF and no caption line is added.
    // Comma files are saved with TABs, so "Bob, Jr" loses its quotes.
    const TRoundTripCase cases[] = {
        {"leading empty cells stay flat",
         "Email\tFirst\tLast\r\na@x.org\tAnn\r\n\tJohn\tDoe\r\n\t\tdeep\r\n",
         true,
         {{"a@x.org", "Ann"}, {"", "John", "Doe"}, {"", "", "deep"}},
         "Email\tFirst\tLast\r\na@x.org\tAnn\r\n\tJohn\tDoe\r\n\t\tdeep\r\n"},
        {"trailing tabs are no cells on save",
         "EMAIL\tName\t\r\na@x.org\tAnn\t\r\nb@x.org\t\t\t\r\n",
         true,
         {{"a@x.org", "Ann", ""}, {"b@x.org", "", "", ""}},
         "EMAIL\tName\r\na@x.org\tAnn\r\nb@x.org\r\n"},
        {"untitled",
         "\r\n  \r\na@x.org\tAnn\nb@x.org\n",
         true,
         {{"a@x.org", "Ann"}, {"b@x.org"}},
         "a@x.org\tAnn\r\nb@x.org\r\n"},
        {"comma with empty first value",
         "Email,Name\r\n,Ann\r\nb@x.org,\"Bob, Jr\"\r\n",
         true,
         {{"", "Ann"}, {"b@x.org", "Bob, Jr"}},
         "Email\tName\r\n\tAnn\r\nb@x.org\tBob, Jr\r\n"},
        {"a TAB inside a comma value stays in its cell",
         "Email,Name,City\r\na@x.org,\"Smith\tJr\",Berlin\r\n",
         true,
         {{"a@x.org", "Smith Jr", "Berlin"}},
         "Email\tName\tCity\r\na@x.org\tSmith Jr\tBerlin\r\n"},
        {"not a list", "Name\tCity\r\nAnn\tRome\r\n", false, {}, nullptr},
        {"blank lines only", "\r\n\r\n", false, {}, nullptr},
    };
    for (const TRoundTripCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TScratchFolder dir;
        std::string path = dir.Write("list.tsv", c.Content);
        TListSheet sheet;
        // The sheet starts with old content, so a load that merely adds to the grid, or a refused
        // one that leaves it alone, fails here.
        sheet.Captions = {"kept from before"};
        sheet.Rows = {{"old@x.org"}};
        EXPECT_EQ(sheet.LoadListFile(path), c.Loads);
        EXPECT_EQ(sheet.Loaded, c.Loads);
        EXPECT_EQ(sheet.Rows, c.Cells); // a file that is no list empties the grid
        if (!c.Saved) {
            EXPECT_TRUE(sheet.Captions.empty());
            EXPECT_EQ(ReadFileBytes(path), c.Content);
            continue;
        }
        sheet.SaveListFile(path);
        EXPECT_EQ(ReadFileBytes(path), c.Saved);
    }
}

TEST(ListSheetTest, SaveReplacesTheFileKeepingItsModeAndNewFilesArePrivate) {
    test::TScratchFolder dir;
    std::string path = dir.Write("list.tsv", "Email\r\na@x.org\r\n");
    ::chmod(path.c_str(), 0640);
    TListSheet sheet;
    ASSERT_TRUE(sheet.LoadListFile(path));
    EXPECT_EQ(sheet.Stamp, StampOfFile(path));
    // The TAB has to become a blank on save, or the next load would split this cell into two
    // columns.
    sheet.Rows[0][0] = "b@x.org\tc";
    sheet.SaveListFile(path);
    EXPECT_EQ(ReadFileBytes(path), "Email\r\nb@x.org c\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 0640 differs from the 0600 expected of a new file below, so a save that ignored the old mode
    // would show.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(sheet.Stamp, StampOfFile(path));

    std::string fresh = dir.File("new.tsv");
    TListSheet::CreateListFile(fresh);
    EXPECT_EQ(ReadFileBytes(fresh), "Email\tFirst Name\tLast Name\tFull Name\tExtra\r\n");
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A folder that cannot be written: an error, and the old file stays whole.
    EXPECT_THROW(sheet.SaveListFile(dir.File("missing/list.tsv")), EListFileError);
    EXPECT_EQ(ReadFileBytes(path), "Email\r\nb@x.org c\r\n");
}

TEST(ListSheetTest, HeaderEditingAndSaveDuringIt) {
    TListSheet sheet;
    ASSERT_TRUE(sheet.LoadFromLines({" Email \t\tName\t", "a@x.org\tx\tAnn"}));
    // An empty title keeps its column, so later titles stay over their data.
    ASSERT_EQ(sheet.Captions, (std::vector<std::string>{"Email", "", "Name"}));
    EXPECT_EQ(sheet.HeaderLineText(), "Email\t\tName");
    // These captions are one shorter than the three-cell data row, and the last is empty.
    sheet.Captions = {"Email", ""};
    sheet.SetHeaderEditMode(true);
    ASSERT_EQ(sheet.Rows.size(), 2u);
    // In edit mode the captions stand as row 0 above the data, an empty title shown as 20 blanks.
    // Leaving the mode takes the row out again and trims those blanks back to an empty title.
    EXPECT_EQ(sheet.Rows[0], (std::vector<std::string>{"Email", std::string(20, ' ')}));
    sheet.SetHeaderEditMode(false);
    EXPECT_EQ(sheet.Captions, (std::vector<std::string>{"Email", ""}));
    EXPECT_EQ(sheet.Rows.size(), 1u);

    sheet.SetHeaderEditMode(true);
    sheet.SetCell(0, 1, "  First ");
    // Column 2 lies past the two captions, so the header row has to grow to take the new title.
    sheet.SetCell(0, 2, "Last");
    test::TScratchFolder dir;
    sheet.SaveListFile(dir.File("h.tsv")); // ends the mode first: no caption row among the data
    EXPECT_FALSE(sheet.HeaderEditMode);
    EXPECT_EQ(ReadFileBytes(dir.File("h.tsv")), "Email\tFirst\tLast\r\na@x.org\tx\tAnn\r\n");
}

TEST(ListSheetTest, CellMovesWrapBetweenRowsAndStopAtTheEnds) {
    TListSheet sheet;
    ASSERT_TRUE(sheet.LoadFromLines({"Email\tName", "a@x.org\tAnn", "b@x.org\tBob"}));
    int row = 0, column = 1;
    // Both arguments are updated in place: (0,1) goes to (1,0), then to (1,1), where the next call
    // returns false and leaves them as they are.
    ASSERT_TRUE(sheet.NextCell(row, column));
    EXPECT_EQ(row, 1);
    EXPECT_EQ(column, 0);
    ASSERT_TRUE(sheet.NextCell(row, column));
    EXPECT_FALSE(sheet.NextCell(row, column)); // the last cell: no move
    EXPECT_EQ(row, 1);
    EXPECT_EQ(column, 1);
    row = 1, column = 0;
    ASSERT_TRUE(sheet.PreviousCell(row, column)); // first cell: to the last of the row above
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 1);
    column = 0;
    EXPECT_FALSE(sheet.PreviousCell(row, column));
}

TEST(ListSheetTest, BounceRowsReadTheEmailColumnAndMarkTheFirstCell) {
    TListSheet sheet;
    ASSERT_TRUE(sheet.LoadFromLines({"Name\tEmail\tEmail 2", "Ann\ta@x.org", "Bob\tb@x.org"}));
    EXPECT_EQ(sheet.EmailColumn(), 1);
    std::vector<int> visited;
    sheet.ForEachLineBackwards([&](int row) { visited.push_back(row); });
    // Working from the last row up, a callback could remove its own row without shifting those
    // still to come.
    EXPECT_EQ(visited, (std::vector<int>{1, 0}));
    sheet.MarkLineBouncing(1);
    // The mark goes before the first cell, here the name, although the address is in column 1.
    EXPECT_EQ(sheet.Cell(1, 0), "//bouncing: Bob");
    EXPECT_TRUE(sheet.Modified);
    // The indexes are unsorted and repeat 0. Deleting them one by one as given would remove row 0
    // and then find no row 1.
    sheet.DeleteRows({0, 1, 0});
    EXPECT_TRUE(sheet.Rows.empty());
    ASSERT_TRUE(sheet.LoadFromLines({"a@x.org\tAnn"}));
    // The earlier captions must be gone after this untitled load; under them the answer would
    // still be 1.
    EXPECT_EQ(sheet.EmailColumn(), 0);
}

} // namespace
} // namespace vorn
