// The list layout in the state file: the section text, the sort keys and their round trip, read
// back by Python's configparser.

#include "screening/ElTreeUtil.h"

#include "platform/ini/IniFile.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// A header in memory: one sort column, as the lists have.
struct TFakeHeader : TTreeHeader {
    // The order of the entries is the order on screen; each holds the column's logical index, its
    // width and whether it is hidden.
    std::vector<THeaderSection> Cols{{0, 40, false}, {1, 50, false}, {2, 60, false}};
    int Sorted = -1;
    TSortMode Mode = TSortMode::None;
    int Resorts = 0;
    int SectionCount() const override { return 3; }
    std::vector<THeaderSection> Sections() const override { return Cols; }
    void SetSections(const std::vector<THeaderSection>& s) override { Cols = s; }
    TSortMode SortMode(int i) const override { return i == Sorted ? Mode : TSortMode::None; }
    void SetSortMode(int i, TSortMode m) override {
        // Clearing a column that is not the sorted one leaves the sort alone, so modes may be set
        // column by column in either order.
        if (m == TSortMode::None) {
            if (i == Sorted) Sorted = -1;
            return;
        }
        Sorted = i;
        Mode = m;
    }
    int SortSection() const override { return Sorted; }
    void SetSortSection(int i) override {
        // A column becomes sorted through SetSortMode; here a negative index clears the sort and
        // others change nothing.
        if (i < 0) Sorted = -1;
    }
    void Resort() override { ++Resorts; }
};

TEST(ElTreeUtilTest, SectionTextsThatKeepTheDesignLayout) {
    std::vector<THeaderSection> s;
    EXPECT_TRUE(ParseHeaderSections("2,10,0;0,20,1;1,30,0", 3, s));
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].Logical, 2);
    EXPECT_TRUE(s[1].Hidden);
    EXPECT_EQ(s[2].Width, 30);
    EXPECT_EQ(FormatHeaderSections(s), "2,10,0;0,20,1;1,30,0");
    // In turn: empty, too few entries, column 0 twice, an index beyond 2, a negative width, a
    // hidden flag other than 0 or 1, a missing field, and letters.
    for (const char* bad :
         {"", "0,10,0;1,10,0", "0,10,0;0,10,0;1,10,0", "0,10,0;1,10,0;3,10,0", "0,10,0;1,-5,0;2,10,0",
          "0,10,0;1,10,2;2,10,0", "0,10;1,10,0;2,10,0", "a,b,c;1,1,0;2,1,0"}) {
        // A rejected text must leave the caller's list as it was, so the one entry put in
        // beforehand has to survive.
        std::vector<THeaderSection> kept{{9, 9, false}};
        EXPECT_FALSE(ParseHeaderSections(bad, 3, kept)) << bad;
        EXPECT_EQ(kept.size(), 1u) << bad;
    }
}

TEST(ElTreeUtilTest, SaveAndRestoreThroughTheStateFile) {
    test::TScratchFolder dir;
    const std::string file = dir.File("Vorn state.ini");
    TFakeHeader saved;
    saved.Cols = {{2, 90, false}, {0, 15, true}, {1, 33, false}};
    saved.Sorted = 2;
    saved.Mode = TSortMode::Descending;
    {
        // The writer goes out of scope before another TIniFile opens the same path, so the restore
        // goes through the file.
        TIniFile ini(file);
        SaveTreeLayout(ini, "Screening Remote", saved);
    }
    // Starts with the default columns and no sort, so the values checked below must come from the
    // file.
    TFakeHeader restored;
    {
        TIniFile ini(file);
        RestoreTreeLayout(ini, "Screening Remote", restored);
        // A missing section keeps the design layout.
        TFakeHeader design;
        RestoreTreeLayout(ini, "Screening Bounced", design);
        EXPECT_EQ(design.Cols[0].Logical, 0);
        EXPECT_EQ(design.Sorted, -1);
    }
    EXPECT_EQ(FormatHeaderSections(restored.Cols), "2,90,0;0,15,1;1,33,0");
    EXPECT_EQ(restored.Sorted, 2);
    EXPECT_EQ(restored.Mode, TSortMode::Descending);
    // The list is sorted anew once, after the restore, not once per column.
    EXPECT_EQ(restored.Resorts, 1);
    const std::string text = test::ReadFileBytes(file);
    EXPECT_NE(text.find("Header sections=2,90,0;0,15,1;1,33,0"), std::string::npos) << text;
    // The number after H is the index passed to SortMode, not the place on screen: column 2 stands
    // first here. Descending is written as 2, and unsorted columns are written too, as 0.
    EXPECT_NE(text.find("H2 sort order=2"), std::string::npos) << text;
    EXPECT_NE(text.find("H0 sort order=0"), std::string::npos) << text;
}

} // namespace
} // namespace vorn
