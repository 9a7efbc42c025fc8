/*
 * Drives TIniFile against real files in scratch folders, then checks the bytes on disk, the file
 * modes and what a reader gets back. A write reaches the disk at once, with no flush call, so the
 * tests look at the file right after it. Writing turns line ends into CRLF throughout but keeps
 * the other lines, so expected texts differ from LF input even where no entry changed. Writers on
 * one path share nothing but the file, so each write must build on its current contents, not on a
 * copy read earlier.
 */
#include "platform/ini/IniFile.h"

#include "tests/support/PythonOracle.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vorn {
namespace {

using test::ReadFileBytes;
using test::RunOracle;
using test::TScratchFolder;

mode_t ModeOf(const std::string& path) {
    struct stat st;
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that has a result.
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type, so a regular file with st_mode 0100600 gives 0600.
    return st.st_mode & 0777;
}

TEST(IniFileTest, MissingFileReadsDefaultsAndFirstWriteCreatesPrivateFile) {
    TScratchFolder dir;
    // Neither sub nor folder exists yet. The first write has to create both on the way to the
    // file.
    const std::string path = dir.File("sub/folder/state.ini");
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("A", "b", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadInteger("A", "b", 7), 7);
    EXPECT_TRUE(ini.ReadBool("A", "b", true));
    EXPECT_FALSE(ini.SectionExists("A"));
    EXPECT_TRUE(ini.ReadSections().empty());
    EXPECT_EQ(access(path.c_str(), F_OK), -1); // reading creates nothing

    ini.WriteBool("Vorn Address Book", "Maximized", true);
    ini.WriteBool("Vorn Address Book", "Other", false);
    EXPECT_EQ(ReadFileBytes(path), "[Vorn Address Book]\r\nMaximized=1\r\nOther=0\r\n");
    EXPECT_EQ(ModeOf(path), 0600u);
    // The new folder is private as well; 0700 and not 0600, since a folder needs the execute bit
    // to be entered.
    EXPECT_EQ(ModeOf(dir.File("sub/folder")), 0700u);
}

TEST(IniFileTest, WriteKeepsEverythingElseAndMatchesNamesWithoutCase) {
    TScratchFolder dir;
    // The text has LF ends, a comment, a blank line between sections and spaces around one equals
    // sign, all things a careless rewrite would lose.
    const std::string original = "; kept comment\n"
                                 "[Screening Remote]\n"
                                 "Col0=120\n"
                                 "col1 = 80 \n"
                                 "\n"
                                 "[Vorn]\n"
                                 "Maximized=0\n"
                                 "\n"
                                 "[Vorn Address Book]\n"
                                 "Default Book=dsv\n"
                                 "Default List=clubs: members.csv\n";
    const std::string path = dir.Write("state.ini", original);
    TIniFile ini(path);
    // Section and key match without case, and the blanks around the value are dropped on reading
    // even though they stay in the file.
    EXPECT_EQ(ini.ReadString("screening remote", "COL1", ""), "80");
    EXPECT_EQ(ini.ReadString("VORN ADDRESS BOOK", "default list", ""), "clubs: members.csv");

    ini.WriteBool("vorn", "MAXIMIZED", true);             // existing key, other case
    ini.WriteInteger("Vorn Normal", "768x1024Left", -12); // new section
    ini.WriteString("Screening Remote", "Col2", "55");    // new key in a section
    // The changed entry keeps its old spelling, Maximized, and not the caller's MAXIMIZED. Col2
    // goes after the last entry of its section but before the blank line that ends it, and the new
    // section goes to the end of the file. The line "col1 = 80 " keeps its spaces.
    EXPECT_EQ(ReadFileBytes(path), "; kept comment\r\n"
                                   "[Screening Remote]\r\n"
                                   "Col0=120\r\n"
                                   "col1 = 80 \r\n"
                                   "Col2=55\r\n"
                                   "\r\n"
                                   "[Vorn]\r\n"
                                   "Maximized=1\r\n"
                                   "\r\n"
                                   "[Vorn Address Book]\r\n"
                                   "Default Book=dsv\r\n"
                                   "Default List=clubs: members.csv\r\n"
                                   "[Vorn Normal]\r\n"
                                   "768x1024Left=-12\r\n");

    // A separate Python reader must find the same entries in the same order, so a mistake that
    // TIniFile made alike in writing and reading would still show.
    auto result = RunOracle("ini_read.py", {path});
    ASSERT_EQ(result.ExitCode, 0) << result.Output;
    EXPECT_EQ(result.Output, "Screening Remote\tCol0\t120\n"
                             "Screening Remote\tcol1\t80\n"
                             "Screening Remote\tCol2\t55\n"
                             "Vorn\tMaximized\t1\n"
                             "Vorn Address Book\tDefault Book\tdsv\n"
                             "Vorn Address Book\tDefault List\tclubs: members.csv\n"
                             "Vorn Normal\t768x1024Left\t-12\n");
}

TEST(IniFileTest, ReadsIntegersBooleansAndQuotedValues) {
    TScratchFolder dir;
    const std::string path = dir.Write("a.ini", "[S]\r\nint=42\r\nneg=-5\r\nplus=+3\r\nhex=0x1F\r\n"
                                                "dollar=$10\r\nbad=12a\r\nempty=\r\nbig=99999999999\r\n"
                                                "t=1\r\nf=0\r\nyes=yes\r\nq=\"  padded  \"\r\n"
                                                "sq='x'\r\nhalf=\"open\r\n");
    TIniFile ini(path);
    // The default of -1 marks every text that is not taken as a number. Hex is read in both forms,
    // 0x1F as 31 and $10 as 16. 12a is not cut down to 12, and 99999999999 does not fit in 32
    // bits, so both give the default.
    const std::vector<std::pair<std::string, int32_t>> ints = {
        {"int", 42}, {"neg", -5},   {"plus", 3}, {"hex", 31},    {"dollar", 16},
        {"bad", -1}, {"empty", -1}, {"big", -1}, {"missing", -1}};
    for (const auto& [key, expected] : ints)
        EXPECT_EQ(ini.ReadInteger("S", key, -1), expected) << key;
    EXPECT_TRUE(ini.ReadBool("S", "t", false));
    EXPECT_FALSE(ini.ReadBool("S", "f", true));
    EXPECT_TRUE(ini.ReadBool("S", "yes", true)); // not a number: the default
    // The same key with the opposite default shows that the result comes from the caller and is
    // not a fixed answer for unreadable text.
    EXPECT_FALSE(ini.ReadBool("S", "yes", false));
    // A matching pair of quotes, double or single, is taken off and protects the blanks inside it.
    // A lone opening quote is part of the value.
    EXPECT_EQ(ini.ReadString("S", "q", ""), "  padded  ");
    EXPECT_EQ(ini.ReadString("S", "sq", ""), "x");
    EXPECT_EQ(ini.ReadString("S", "half", ""), "\"open");
}

TEST(IniFileTest, SectionListingDeletionAndUnsafeValues) {
    TScratchFolder dir;
    const std::string path = dir.Write("a.ini", "[One]\nA=1\nB=2\n[Two]\nC=3\n");
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"One", "Two"}));
    // The names come back in the file's spelling and order, whatever case the section was asked
    // for in.
    EXPECT_EQ(ini.ReadSection("one"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(ini.ReadSectionValues("ONE"), (std::vector<std::string>{"A=1", "B=2"}));
    EXPECT_TRUE(ini.ValueExists("two", "c"));
    ini.DeleteKey("one", "a");
    // Erasing removes the heading together with its entries, so nothing of Two is left in the
    // bytes checked below.
    ini.EraseSection("TWO");
    EXPECT_EQ(ReadFileBytes(path), "[One]\r\nB=2\r\n");
    // A line break in a value must not smuggle a second entry into the file.
    ini.WriteString("One", "B", "x\r\n[Evil]\r\nY=1");
    EXPECT_FALSE(ini.SectionExists("Evil"));
    // CR and LF each become one blank, hence the two blanks at each former line break.
    EXPECT_EQ(ini.ReadString("One", "B", ""), "x  [Evil]  Y=1");
    // With = in its name the line would be k=v=1 and would read back as key k with value v=1. An
    // empty section name is refused in the same way.
    EXPECT_THROW(ini.WriteString("One", "k=v", "1"), EIniFileException);
    EXPECT_THROW(ini.WriteString("", "k", "1"), EIniFileException);
}

TEST(IniFileTest, KeepsModeOfExistingFileAndReportsFailures) {
    TScratchFolder dir;
    const std::string path = dir.Write("a.ini", "[S]\nk=v\n");
    // 0640 differs from the 0600 of a newly created file, so the check after the write can tell a
    // kept mode from the default one.
    chmod(path.c_str(), 0640);
    TIniFile ini(path);
    ini.WriteString("S", "k", "w");
    EXPECT_EQ(ModeOf(path), 0640u);

    // Constructing the object on an impossible path does not throw; the failure appears only when
    // something is written.
    TIniFile blocked(dir.File("a.ini/inside.ini")); // a file where a folder should be
    EXPECT_THROW(blocked.WriteString("S", "k", "v"), EIniFileException);
    // Root may read a file whatever its mode, so the unreadable file is tried without those
    // rights. A file that exists but cannot be opened is an error, whereas a missing one quietly
    // gives the default.
    test::RunUnprivileged({dir.Path(), path}, [&] {
        chmod(path.c_str(), 0000);
        EXPECT_THROW(ini.ReadString("S", "k", ""), EIniFileException);
        chmod(path.c_str(), 0600);
    });
}

// Four writers make 25 entries each, every one a read, change and rewrite of the same file. If two
// of these overlapped, the later save would wipe out the entry of the earlier one.
TEST(IniFileTest, ConcurrentWritersLoseNoEntry) {
    TScratchFolder dir;
    const std::string path = dir.File("state.ini");
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            TIniFile ini(path); // one object per thread, as two programs would have
            for (int k = 0; k < 25; ++k)
                ini.WriteInteger("W" + std::to_string(w), "K" + std::to_string(k), k);
        });
    for (auto& t : writers)
        t.join();
    // Read through a fresh object after all threads have been joined. The keys within a section
    // differ, so a count of 25 means that none was lost.
    TIniFile ini(path);
    for (int w = 0; w < 4; ++w)
        EXPECT_EQ(ini.ReadSection("W" + std::to_string(w)).size(), 25u) << w;
}

} // namespace
} // namespace vorn
