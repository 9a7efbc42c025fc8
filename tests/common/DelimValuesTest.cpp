// Reading list files: delimiters, quoting, title rows and the Python csv oracle.

#include "common/DelimValues.h"

#include "tests/support/PythonOracle.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace vorn {
namespace {

using test::ReadFileBytes;
using test::RunOracle;
using test::TScratchFolder;
using Rows = std::vector<std::vector<std::string>>;

// Runs a plain import (no title handling) and collects (row, values) of every delivered row.
std::vector<std::pair<int32_t, std::vector<std::string>>> RunAll(TDSVImport& import) {
    // Each row is copied when OnRowEnd fires, so the collected list does not depend on what the
    // import puts in Row and Values for later rows.
    std::vector<std::pair<int32_t, std::vector<std::string>>> rows;
    import.OnRowEnd = [&](TDSVImport & sender) { rows.emplace_back(sender.Row, sender.Values);
};
import.Run();
return rows;
} // namespace

// Drops the row numbers, since the oracle's output is compared by values alone.
Rows ValuesOf(const std::vector<std::pair<int32_t, std::vector<std::string>>>& rows) {
    Rows values;
    for (const auto& r : rows)
        values.push_back(r.second);
    return values;
}

TEST(DelimValuesTest, ColumnLetters) {
    // The letters count like a base 26 without a zero digit: 26 is still Z and 27 starts AA. The
    // last two-letter name is 26*26 + 26 = 702, the last three-letter one 17576 + 676 + 26 =
    // 18278. Zero and negative numbers give an empty string.
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {1, "A"},    {2, "B"},     {26, "Z"},      {27, "AA"}, {52, "AZ"}, {53, "BA"},
        {702, "ZZ"}, {703, "AAA"}, {18278, "ZZZ"}, {0, ""},    {-1, ""}};
    for (const auto& [n, letters] : cases)
        EXPECT_EQ(ColumnLetters(n), letters) << n;
}

TEST(DelimValuesTest, TabSeparatedDecidedByFirstNonBlankLine) {
    // The second line holds a TAB but is otherwise blank, so it is passed over and "a\tb" decides.
    // Later lines have no say.
    EXPECT_TRUE(IsTabSeparated({"", " \t ", "a\tb", "c,d"}));
    EXPECT_FALSE(IsTabSeparated({"  ", "a,b", "c\td"}));
    EXPECT_FALSE(IsTabSeparated({"", "\t"}));
    EXPECT_FALSE(IsTabSeparated({}));
    EXPECT_TRUE(HasTab("a\t"));
    EXPECT_FALSE(HasTab("a b"));
}

TEST(DelimValuesTest, CommaRuleSplitsOneLine) {
    // Blanks around a value are dropped unless they stand inside quotes. A quote opens a quoted
    // value only at its start, so ab"c keeps its quote, and text after the closing quote is joined
    // on. A comma at the end of the line adds one empty value.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"a, \t", {"a", ""}},
        {",a", {"", "a"}},
        {"  a  ,  b  ", {"a", "b"}},
        {"a@b.example,Mary Ann,Smith", {"a@b.example", "Mary Ann", "Smith"}},
        {"John Smith", {"John Smith"}},
        {"\"x, y\",z", {"x, y", "z"}},
        {"\"say \"\"hi\"\"\",", {"say \"hi\"", ""}},
        {"\"  keep  \" , b", {"  keep  ", "b"}},
        {"\"a\" b,c", {"a b", "c"}},
        {"ab\"c,d", {"ab\"c", "d"}},
        {"\"\",x", {"", "x"}},
        {"a\tb,c", {"a\tb", "c"}}, // a TAB inside a comma file stays in its value
    };
    for (const auto& [line, values] : cases) {
        TDSVImport import;
        import.LoadFromText("x,y\r\n" + line); // first line fixes the comma rule
        auto rows = RunAll(import);
        // Must stop the test on failure, because rows[1] is read next; rows[0] is the line that
        // fixed the rule.
        ASSERT_EQ(rows.size(), 2u) << line;
        EXPECT_EQ(rows[1].second, values) << line;
    }
}

TEST(DelimValuesTest, TabRuleTakesValuesAsTheyStand) {
    // Under the TAB rule quotes and commas are ordinary characters and blanks are kept, so "q, r"
    // stays one value with its quotes.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"a\t\tb", {"a", "", "b"}},
        {"a\t", {"a", ""}},
        {" a \t\"q, r\"", {" a ", "\"q, r\""}},
        {"no tab here", {"no tab here"}},
    };
    for (const auto& [line, values] : cases) {
        TDSVImport import;
        import.LoadFromText("x\ty\n" + line);
        auto rows = RunAll(import);
        ASSERT_EQ(rows.size(), 2u) << line;
        EXPECT_EQ(rows[1].second, values) << line;
    }
}

TEST(DelimValuesTest, QuotedValuesContinueOverLines) {
    TDSVImport import;
    import.LoadFromText("a@x,\"first\nsecond\n\nfourth\",tail\n"
                        "b@x,plain\n"
                        "c@x,\"unclosed\nto the end");
    auto rows = RunAll(import);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].first, 3); // Row stands on the last line of the value
    // Lines inside a quoted value are joined with CR LF even though the text had bare LF, and the
    // blank line between them is kept.
    EXPECT_EQ(rows[0].second, (std::vector<std::string>{"a@x", "first\r\nsecond\r\n\r\nfourth", "tail"}));
    EXPECT_EQ(rows[1].first, 4);
    EXPECT_EQ(rows[2].first, 6);
    // A quote that is never closed takes in everything up to the end of the source, and the row is
    // still delivered.
    EXPECT_EQ(rows[2].second, (std::vector<std::string>{"c@x", "unclosed\r\nto the end"}));
}

TEST(DelimValuesTest, RunFiresEventsPerRowAndColumnAndSkipsBlankLines) {
    TDSVImport import;
    import.LoadFromText("a,b\r\n\r\n \t\x01\r\nc\r\n");
    // The line break at the end adds no fifth line. The third line, with a space, a TAB and a
    // control character, counts as blank.
    ASSERT_EQ(import.Source.size(), 4u);
    std::vector<std::string> log;
    import.OnRowStart = [&](TDSVImport & s) { log.push_back("start " + std::to_string(s.Row));
};
import.OnColumn = [&](TDSVImport & s) { log.push_back(s.ColumnName + "=" + s.Value);
}; // namespace vorn
import.OnRowEnd = [&](TDSVImport & s) { log.push_back("end " + std::to_string(s.Row));
}
;
import.Run();
// Skipped lines fire no events but still count, so "c" reports row 3.
EXPECT_EQ(log, (std::vector<std::string>{"start 0", "A=a", "B=b", "end 0", "start 3", "A=c", "end 3"}));
// After a full run Row equals the number of source lines, one past the last index.
EXPECT_EQ(import.Row, 4);

import.OnColumn = [](TDSVImport&) { throw std::runtime_error("stop");
}
;
// Row stood past the end, so the handler can only throw if Run starts again from the first line.
// The exception passes through Run to the caller.
EXPECT_THROW(import.Run(), std::runtime_error);
}

TEST(DelimValuesTest, TitledImportReadsTitlesThenValues) {
    TDsvTitledImport import;
    import.LoadFromText("EMAIL,FIRSTNAME\r\n\"bob@x\",Bob,extra\r\n");
    import.ReadTitles();
    EXPECT_EQ(import.Titles, (std::vector<std::string>{"EMAIL", "FIRSTNAME"}));
    EXPECT_EQ(import.Row, 0);
    std::vector<std::string> titles;
    import.OnColumn = [&](TDSVImport&) { titles.push_back(import.Title);
};
import.Run();
EXPECT_EQ(import.Values, (std::vector<std::string>{"bob@x", "Bob", "extra"}));
// The title row itself is not delivered again, and a value beyond the last title gets an empty
// one.
EXPECT_EQ(titles, (std::vector<std::string>{"EMAIL", "FIRSTNAME", ""}));

TDsvTitledImport empty;
empty.ReadTitles();
EXPECT_TRUE(empty.Titles.empty());
}

TEST(DelimValuesTest, FilesReadLikePythonsCsvAndStayUnchanged) {
    TScratchFolder dir;
    auto written = RunOracle("csv_lists.py", {"write", dir.Path()});
    ASSERT_EQ(written.ExitCode, 0) << written.Output;
    std::istringstream list(written.Output);
    std::string name, encoding, dialect;
    int files = 0;
    while (list >> name >> encoding >> dialect) {
        ++files;
        const std::string path = dir.File(name);
        // Only the oracle is told the encoding and dialect; LoadFromFile gets just the path and
        // must reach the same rows.
        auto expected = RunOracle("csv_lists.py", {"rows", path, encoding, dialect});
        ASSERT_EQ(expected.ExitCode, 0) << expected.Output;
        const std::string before = ReadFileBytes(path);
        struct stat st1, st2;
        ASSERT_EQ(stat(path.c_str(), &st1), 0);

        TDSVImport import;
        import.LoadFromFile(path);
        Rows ours = ValuesOf(RunAll(import));
        // Values are written as hex so that commas and line breaks inside them cannot be mistaken
        // for separators: a row of "a" and "b" becomes |61,62.
        std::string oursText;
        for (const auto& row : ours) {
            oursText += "|";
            for (size_t i = 0; i < row.size(); ++i) {
                if (i) oursText += ",";
                // The byte must be unsigned, or one above 127 could turn negative and index
                // outside the digit string.
                for (unsigned char c : row[i]) {
                    const char* hex = "0123456789abcdef";
                    oursText += hex[c >> 4];
                    oursText += hex[c & 15];
                }
            }
            oursText += "\n";
        }
        EXPECT_EQ(oursText, expected.Output) << name;
        EXPECT_EQ(ReadFileBytes(path), before) << name;
        ASSERT_EQ(stat(path.c_str(), &st2), 0);
        // Equal bytes alone would not reveal a file rewritten with the same content, so the
        // modification time is compared too.
        EXPECT_EQ(st1.st_mtim.tv_sec, st2.st_mtim.tv_sec);
        EXPECT_EQ(st1.st_mtim.tv_nsec, st2.st_mtim.tv_nsec);
    }
    // Guards against the loop passing without checking anything when the oracle lists no files.
    EXPECT_EQ(files, 6);
}

TEST(DelimValuesTest, MissingFileGivesNoRowsAndUnreadableFileRaises) {
    TScratchFolder dir;
    TDSVImport import;
    import.Source = {"stale"};
    import.LoadFromFile(dir.File("absent.csv"));
    // Loading a missing file does not raise, but it does clear lines left from before.
    EXPECT_TRUE(import.Source.empty());
    EXPECT_TRUE(RunAll(import).empty());
    EXPECT_THROW(import.LoadFromFile(dir.Path()), EFOpenError); // a folder cannot be read
}

} // namespace
} // namespace vorn
