// The list-file reader that finds the title row and the address column.

#include "common/SorvoDsv.h"

#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using Strings = std::vector<std::string>;

// A copy of what the importer shows at the end of a row, kept because the importer moves on to the
// next one. The defaulted comparison lets whole runs be compared as vectors.
struct Delivered {
    int32_t Row;
    Strings Values;
    bool operator==(const Delivered&) const = default;
};

// Runs the import and collects its rows. The handler refers to the local vector, so each call
// installs a new one before Run.
std::vector<Delivered> RunVorn(TVornDsvImport& import) {
    std::vector<Delivered> rows;
    import.OnRowEnd = [&](TDSVImport & s) { rows.push_back({s.Row, s.Values});
};
import.Run();
return rows;
} // namespace

TEST(SorvoDsvTest, TitleHelpers) {
    EXPECT_TRUE(HasAtSign("a@b"));
    EXPECT_FALSE(HasAtSign("Email"));
    // An unbroken "email" in any letter case is enough, also inside a longer title. "E-Mail" alone
    // is not, although NormalizeTitles would turn it into EMAIL.
    EXPECT_TRUE(HasEmailTitle("e-mail,Email Address"));
    EXPECT_TRUE(HasEmailTitle("\"e m a i l\",x,eMaIl"));
    EXPECT_FALSE(HasEmailTitle("E-Mail,Name"));
    // Spaces and hyphens are dropped and letters raised, also beyond ASCII: é becomes É. Titles
    // that become equal are both kept.
    Strings titles = {"First Name", "first-name", "Email", " e-mail ", "Pr\xC3\xA9nom"};
    NormalizeTitles(titles);
    EXPECT_EQ(titles, (Strings{"FIRSTNAME", "FIRSTNAME", "EMAIL", "EMAIL", "PR\xC3\x89NOM"}));
}

TEST(SorvoDsvTest, TitleDetection) {
    struct Case {
        std::string name, text;
        bool hasTitles;
        // -1 means there are titles but none is exactly EMAIL, as with EMAILADDRESS. Without
        // titles the first column is assumed.
        int32_t emailColumn;
        Strings titles;
        std::vector<Delivered> rows;
    };
    // Only the first line is examined: an "@" there makes it data, and a blank one rules out
    // titles further down. A one-line title row is delivered as row 0, so data starts at 1.
    const std::vector<Case> cases = {
        {"comma titles",
         "Email,First Name,Last Name\r\nmary@x,Mary Ann,Smith\r\n",
         true,
         0,
         {"EMAIL", "FIRSTNAME", "LASTNAME"},
         {{0, {"Email", "First Name", "Last Name"}}, {1, {"mary@x", "Mary Ann", "Smith"}}}},
        {"tab titles",
         "Name\tEmail\tLast Name\nMary\tmary@x\tSmith\n",
         true,
         1,
         {"NAME", "EMAIL", "LASTNAME"},
         {{0, {"Name", "Email", "Last Name"}}, {1, {"Mary", "mary@x", "Smith"}}}},
        {"quoted Email Address",
         "\"Email Address\",Name\na@b,c\n",
         true,
         -1,
         {"EMAILADDRESS", "NAME"},
         {{0, {"Email Address", "Name"}}, {1, {"a@b", "c"}}}},
        {"address on first line",
         "mary@x,EMAIL list\nbob@x\n",
         false,
         0,
         {},
         {{1, {"mary@x", "EMAIL list"}}, {2, {"bob@x"}}}},
        {"blank first line",
         "\nEmail,Name\na@b,c\n",
         false,
         0,
         {},
         {{2, {"Email", "Name"}}, {3, {"a@b", "c"}}}},
        {"no EMAIL title", "Name,Phone\nx,y\n", false, 0, {}, {{1, {"Name", "Phone"}}, {2, {"x", "y"}}}},
        {"multi-line title",
         "\"Email\",\"Note\nmore\"\na@b,n\n",
         true,
         0,
         {"EMAIL", "NOTE\r\nMORE"},
         {{1, {"Email", "Note\r\nmore"}}, {2, {"a@b", "n"}}}},
    };
    for (const Case& c : cases) {
        TVornDsvImport import;
        import.LoadFromText(c.text);
        // Detection happens during Run, so the fields below are read after it.
        auto rows = RunVorn(import);
        EXPECT_TRUE(import.Prepared) << c.name;
        EXPECT_EQ(import.HasTitles, c.hasTitles) << c.name;
        EXPECT_EQ(import.EmailColumn, c.emailColumn) << c.name;
        EXPECT_EQ(import.Titles, c.titles) << c.name;
        EXPECT_EQ(rows, c.rows) << c.name;
    }
}

TEST(SorvoDsvTest, SecondRunStartsAtTheFirstDataRow) {
    TVornDsvImport import;
    import.LoadFromText("EMAIL\tFULL NAME\na@b\tAnn\n");
    // The first run delivers the title row as row 0; the second skips it.
    EXPECT_EQ(RunVorn(import).front().Row, 0);
    EXPECT_EQ(RunVorn(import), (std::vector<Delivered>{{1, {"a@b", "Ann"}}}));
    // A new load detects again.
    import.LoadFromText("c@d\n");
    EXPECT_FALSE(import.Prepared);
    EXPECT_EQ(RunVorn(import), (std::vector<Delivered>{{1, {"c@d"}}}));
    EXPECT_FALSE(import.HasTitles);
}

TEST(SorvoDsvTest, FilesWithBomOrWindows1252AreRecognised) {
    test::TScratchFolder dir;
    // One importer reads all three files, so nothing found in one may carry over to the next.
    TVornDsvImport import;
    import.LoadFromFile(dir.Write("bom.csv", "\xEF\xBB\xBF"
                                             "Email,Name\r\nj@x,J\xC3\xBCrgen\r\n"));
    auto rows = RunVorn(import);
    EXPECT_TRUE(import.HasTitles);
    // The byte order mark must be removed first, or it would stick to the first title and hide
    // EMAIL.
    EXPECT_EQ(import.EmailColumn, 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].Values, (Strings{"j@x", "J\xC3\xBCrgen"}));

    import.LoadFromFile(dir.Write("old.tsv", "Name\tEmail\r\nJ\xFCrgen\tj@x\r\n"));
    rows = RunVorn(import);
    EXPECT_EQ(import.EmailColumn, 1);
    ASSERT_EQ(rows.size(), 2u);
    // The single byte FC is ü in Windows-1252 and is delivered as UTF-8.
    EXPECT_EQ(rows[1].Values, (Strings{"J\xC3\xBCrgen", "j@x"}));

    import.LoadFromFile(dir.File("absent.csv"));
    // A file that can't be found gives no rows, no exception and no detection.
    EXPECT_TRUE(RunVorn(import).empty());
    EXPECT_FALSE(import.Prepared);
}

} // namespace vorn
} // namespace vorn
