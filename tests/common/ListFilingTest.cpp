// Filing subscribe and unsubscribe requests into list files: titled and untitled, tab and comma
// files read back with Python's csv module, whole-value matching (no substring hits), commented
// lines, repeated filings that leave the file as it is, the file's mode and byte-order mark kept,
// and a failed write that leaves the old list.

#include "common/ScreenMod.h"

#include "common/SorvoDsv.h"
#include "common/SorvoFolder.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vorn {
namespace {

// Files subscribe and unsubscribe requests into real list files under a scratch data root and
// checks the result codes, the rows and the bytes left behind. SetUp points the global DataRoot at
// the scratch folder and derives the other paths again; TearDown undoes both, as the whole process
// shares them. Files are read back by Python's csv module as well as by our own reader, so a
// quoting mistake common to our writer and reader still shows. The last test uses the import
// alone, on text in memory.
class ListFilingTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedRoot_ = DataRoot;
        DataRoot = root.Path() + "/";
        DerivePaths();
    }
    void TearDown() override {
        DataRoot = savedRoot_;
        DerivePaths();
    }
    std::string List(const std::string& name, const std::string& content) {
        return root.Write("Address/Delimited/" + name, content);
    }
    static TSubscriptionData Request(const std::string& address, bool unsubscribe,
                                     const std::string& first = {}, const std::string& last = {},
                                     const std::string& full = {}) {
        TSubscriptionData d;
        d.SubscriberAddress = address;
        d.Unsubscribe = unsubscribe;
        d.FirstName = first;
        d.LastName = last;
        d.FullName = full;
        return d;
    }
    // The rows Python's csv module reads from the file.
    static std::vector<std::vector<std::string>>
    PythonRows(const std::string& path, const std::string& encoding, const std::string& dialect) {
        const test::TOracleResult r = test::RunOracle("csv_lists.py", {"rows", path, encoding, dialect});
        // An ASSERT macro can't stand in a function that returns a value, so after a failed script
        // the parsing goes on with whatever it printed.
        EXPECT_EQ(r.ExitCode, 0);
        std::vector<std::vector<std::string>> rows;
        for (const std::string& line : SplitTextLines(r.Output)) {
            // A row is a bar followed by its fields as hex bytes with commas between them, so
            // tabs, quotes and line breaks inside a value can't upset the parsing. |616e6e,4a6f
            // gives ann and Jo, and a bare bar gives one empty value.
            if (line.empty() || line[0] != '|') continue;
            std::vector<std::string> row;
            std::string rest = line.substr(1);
            for (;;) {
                const size_t comma = rest.find(',');
                const std::string hex = rest.substr(0, comma);
                std::string value;
                for (size_t i = 0; i + 1 < hex.size(); i += 2)
                    value += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
                row.push_back(value);
                if (comma == std::string::npos) break;
                rest = rest.substr(comma + 1);
            }
            rows.push_back(row);
        }
        return rows;
    }
    // The rows our own reader reads (title row included as it stands).
    static std::vector<std::vector<std::string>> OwnRows(const std::string& path) {
        TVornDsvImport reader;
        reader.LoadFromFile(path);
        std::vector<std::vector<std::string>> rows;
        reader.OnRowEnd = [&](TDSVImport& r) { rows.push_back(r.Values); };
        reader.Run();
        return rows;
    }

    test::TScratchFolder root;
    TScreenModule module; // filing touches no table

private:
    std::string savedRoot_;
};

using TRows = std::vector<std::vector<std::string>>;

TEST_F(ListFilingTest, RowsInTheFilesOwnRuleReadBackByPython) {
    struct TCase {
        const char* Name;
        const char* Content;
        const char* Dialect;
        TRows Expected; // after filing ann (subscribe) and bob (unsubscribe), as Python reads them
    } const cases[] = {
        {"titled.tsv",
         "Email\tFirst Name\tLast Name\tFull Name\tExtra\r\nbob@x.org\tBob\r\n",
         "tab-plain",
         {{"Email", "First Name", "Last Name", "Full Name", "Extra"},
          {"//bob@x.org", "Bob"},
          {"ann@x.org", " Ann", "O\"Neil, Jr", "Ann O Neil"}}},
        {"titled.csv",
         "Email,First Name,Last Name,Full Name,Extra\r\nbob@x.org,Bob\r\n",
         "excel",
         {{"Email", "First Name", "Last Name", "Full Name", "Extra"},
          {"//bob@x.org", "Bob"},
          {"ann@x.org", " Ann", "O\"Neil, Jr", "Ann O Neil"}}},
        // columns in another order; the name columns are read by title
        {"order.csv",
         "Last Name,EMAIL\r\nBobson,bob@x.org\r\n",
         "excel",
         {{"Last Name", "EMAIL"}, {"//Bobson", "bob@x.org"}, {"O\"Neil, Jr", "ann@x.org"}}},
        {"untitled.tsv", "bob@x.org\tBob\r\n", "tab-plain", {{"//bob@x.org", "Bob"}, {"ann@x.org"}}},
        {"untitled.csv", "bob@x.org\r\n", "excel", {{"//bob@x.org"}, {"ann@x.org"}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = List(c.Name, c.Content);
        // The names hold what is hard to store in a delimited file. The leading blank, the quote
        // and the comma come back unchanged, while the tab and the line feed each turn into a
        // blank, giving Ann O Neil.
        EXPECT_EQ(module.FileSubscription(c.Name,
                                          Request("ann@x.org", false, " Ann", "O\"Neil, Jr", "Ann\tO\nNeil")),
                  frSubscribed);
        EXPECT_EQ(module.FileSubscription(c.Name, Request("bob@x.org", true)), frUnsubscribed);
        EXPECT_EQ(PythonRows(path, "utf-8", c.Dialect), c.Expected);
        EXPECT_EQ(OwnRows(path), c.Expected);
        // Written back without the empty line put in front of an untitled file.
        EXPECT_NE(test::ReadFileBytes(path).substr(0, 2), "\r\n");
    }
}

TEST_F(ListFilingTest, WholeValuesMatchAndCommentedLines) {
    const std::string path = List("club.tsv", "Email\tName\r\n"
                                              "joann@x.org\tJo\r\n"
                                              "ann@x.org.uk\tUK\r\n"
                                              "//bob@x.org\tBob\r\n"
                                              "//bouncing: carl@x.org\tCarl\r\n"
                                              "DAN@X.ORG\tDan\r\n"
                                              "x\tsecond@x.org\r\n");
    struct TCase {
        const char* Address;
        bool Unsubscribe;
        int Result;
    } const cases[] = {
        {"ann@x.org", true, frIgnoredUnsubscribe}, // neither joann nor ann@x.org.uk is ann
        {"ann@x.org", true, frUnsubscribed},       // the commented row just appended
        {"bob@x.org", false, frIgnoredSubscribe},  // stays commented out
        {"bob@x.org", true, frUnsubscribed},       // a second "//"
        {"carl@x.org", true, frUnsubscribed},
        {"dan@x.org", true, frUnsubscribed},         // capitals in the file
        {"second@x.org", false, frIgnoredSubscribe}, // a value in another column
        {"Email", false, frNone},                    // no address: never filed
        {"a b@x.org", false, frNone},
        {"", true, frNone},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(module.FileSubscription("club.tsv", Request(c.Address, c.Unsubscribe)), c.Result)
            << c.Address;
    EXPECT_EQ(test::ReadFileBytes(path), "Email\tName\r\n"
                                         "joann@x.org\tJo\r\n"
                                         "ann@x.org.uk\tUK\r\n"
                                         "////bob@x.org\tBob\r\n"
                                         "////bouncing: carl@x.org\tCarl\r\n"
                                         "//DAN@X.ORG\tDan\r\n"
                                         "x\tsecond@x.org\r\n"
                                         "////ann@x.org\r\n");
    EXPECT_EQ(module.FileSubscription("", Request("ann@x.org", false)), frNoAddressBook);
    EXPECT_EQ(module.FileSubscription("missing.csv", Request("ann@x.org", false)), frInvalidBook);
}

TEST_F(ListFilingTest, RepeatedFilingsLeaveTheFileAsItIs) {
    // The text after the mark must not begin with a hex digit: with ann the escape \xBF would
    // swallow the a. Requests name this list as sub: plain.csv, subfolder first.
    const std::string file = root.Write("Address/Delimited/sub/plain.csv", "\xEF\xBB\xBFzed@x.org\r\n");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    EXPECT_EQ(module.FileSubscription("sub: plain.csv", Request("ann@x.org", false)), frSubscribed);
    const std::string once = test::ReadFileBytes(file);
    EXPECT_EQ(once, "\xEF\xBB\xBFzed@x.org\r\nann@x.org\r\n");
    // Taken after the first filing, which may put a new file in place of the old one; from here on
    // the inode has to stay the same.
    struct stat first {};
    ASSERT_EQ(::stat(file.c_str(), &first), 0);
    EXPECT_EQ(first.st_mode & 0777, 0640u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(module.FileSubscription("sub: plain.csv", Request("ANN@x.org", false)), frIgnoredSubscribe);
    struct stat later {};
    ASSERT_EQ(::stat(file.c_str(), &later), 0);
    EXPECT_EQ(later.st_ino, first.st_ino); // not even replaced
    EXPECT_EQ(test::ReadFileBytes(file), once);
    // utf-8-sig drops the byte-order mark; plain utf-8 would read it as part of the first address.
    EXPECT_EQ(PythonRows(file, "utf-8-sig", "excel"), (TRows{{"zed@x.org"}, {"ann@x.org"}}));
}

TEST_F(ListFilingTest, AFailedWriteLeavesTheOldList) {
    const std::string content = "Email\r\nbob@x.org\r\n";
    const std::string path = List("locked.csv", content);
    const std::string folder = DelimitedAddressFolder;
    // Root may write to a folder whatever its mode, so this runs without root's rights. With 0500
    // no new file can be made in the folder, and filing reports that as an exception, not as an fr
    // code.
    test::RunUnprivileged({root.Path(), root.File("Address"), folder, path}, [&] {
        ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
        EXPECT_THROW(module.FileSubscription("locked.csv", Request("ann@x.org", false)), EFCreateError);
        EXPECT_EQ(test::ReadFileBytes(path), content);
        ::chmod(folder.c_str(), 0700);
    });
    EXPECT_EQ(test::ReadFileBytes(path), content);
}

TEST_F(ListFilingTest, FindAndMakeRowOnTheImport) {
    TVornDsvImport list;
    list.LoadFromText("\"Email\",\"First Name\"\r\n\"ann@x.org\",\"Ann\r\nAnna\"\r\nbob@x.org,Bob\r\n");
    int32_t index = -1;
    EXPECT_TRUE(list.FindAddressLine("bob@x.org", index));
    EXPECT_EQ(index, 3); // after the row spanning two lines
    EXPECT_TRUE(list.FindAddressLine(" Ann@X.org ", index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(list.FindAddressLine("email", index)); // never the title row
    std::string row;
    // MakeRow replaces what row held and follows the titles loaded above. CR and LF become one
    // blank each, hence the two blanks between C and D, so the row stays on one line.
    list.MakeRow("c@x.org", "C\r\nD", "", "", row);
    EXPECT_EQ(row, "c@x.org,C  D");
    list.MakeRow("c@x.org", " C", "", "", row);
    EXPECT_EQ(row, "c@x.org,\" C\""); // quoted, or the reader would trim the blank
}

} // namespace
} // namespace vorn
