// The data root, its folders, the personal configuration and the path services.

#include "common/SorvoFolder.h"

#include "platform/os/UserFolders.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sys/stat.h>

namespace vorn {
namespace {

using test::TScratchFolder;

// Points HOME, the XDG variables and VORN_DATA_ROOT at a scratch folder for one test and puts
// everything back afterwards (also the path globals), so no test sees the real documents folder.
class SorvoFolderTest : public ::testing::Test {
protected:
    // The three other variables are removed and not merely left alone, so a value set on the
    // developer's machine can't decide where the root lies.
    void SetUp() override {
        Set("HOME", dir.Path().c_str());
        Set("XDG_DOCUMENTS_DIR", nullptr);
        Set("XDG_CONFIG_HOME", nullptr);
        Set(DataRootEnvironmentVariable, nullptr);
    }
    void TearDown() override {
        // An empty optional means the variable didn't exist before the test, so it is removed
        // again and not set to an empty text.
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        // Back to the real clock, for the tests that install a fixed one. The path globals are
        // cleared next, with DerivePaths last so that the folders follow the emptied root.
        SetNowFunction(nullptr);
        DataRoot.clear();
        HelpFolder.clear();
        DerivePaths();
        PersonalConfigUsed = false;
    }
    // Sets a variable, or removes it when value is null. Only the first call for a name saves the
    // old value: SetUp already touches XDG_DOCUMENTS_DIR, and a later call in a test must not
    // replace the saved original with the test's own value. The old text is copied before setenv
    // can overwrite it.
    void Set(const char* name, const char* value) {
        if (!saved.count(name)) {
            const char* old = std::getenv(name);
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

    TScratchFolder dir;
    std::map<std::string, std::optional<std::string>> saved;
};

TEST_F(SorvoFolderTest, DefaultRootFromHomeXdgOrEnvironment) {
    LoadPublicConfig();
    EXPECT_EQ(DataRoot, dir.Path() + "/Documents/Vorn/");
    EXPECT_EQ(StateIniFile, dir.Path() + "/Documents/Vorn/Vorn state.ini");
    EXPECT_EQ(HelpFolder, GetProgramFolder() + "Manual");
    EXPECT_FALSE(PersonalConfigUsed);

    // $HOME inside the file is expanded, here to the scratch folder. Each LoadPublicConfig reads
    // the sources again, so the tests can change them between calls.
    dir.Write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
    LoadPublicConfig();
    EXPECT_EQ(DataRoot, dir.Path() + "/Papiere/Vorn/");

    // The environment variable wins over the file that still exists, and its trailing "/" isn't
    // doubled.
    Set("XDG_DOCUMENTS_DIR", "/elsewhere/docs/");
    LoadPublicConfig();
    EXPECT_EQ(DataRoot, "/elsewhere/docs/Vorn/");

    // With or without its trailing "/", the variable names the folder.
    for (const char* root : {"/tmp/test root/", "/tmp/test root"}) {
        // This variable overrides the documents folder altogether and names the root itself, so no
        // "Vorn" is appended to it.
        Set(DataRootEnvironmentVariable, root);
        LoadPublicConfig();
        EXPECT_EQ(DataRoot, "/tmp/test root/") << root;
        EXPECT_EQ(TablesFolder, "/tmp/test root/Tables") << root;
        EXPECT_EQ(StateIniFile, "/tmp/test root/Vorn state.ini") << root;
    }
}

TEST_F(SorvoFolderTest, FolderTableAppendsNamesAsTheyAre) {
    DataRoot = "/d/";
    DerivePaths();
    // Pairs each global with its expected path by address. The two In folders keep a trailing "/"
    // and the others have none, a difference that code joining file names to them has to respect.
    const std::vector<std::pair<const std::string*, std::string>> table = {
        {&StateIniFile, "/d/Vorn state.ini"},
        {&SimpleAddressFolder, "/d/Address/Simple"},
        {&DelimitedAddressFolder, "/d/Address/Delimited"},
        {&BodyInFolder, "/d/In/Body/"},
        {&RemoteInFolder, "/d/In/Remote/"},
        {&DeliveryErrorFolder, "/d/Log/Delivery Error"},
        {&SubscriberEmailFolder, "/d/Log/Subscriber Email"},
        {&DraftsFolder, "/d/Out/Drafts"},
        {&InterruptedFolder, "/d/Out/Interrupted"},
        {&SendingFolder, "/d/Out/Sending"},
        {&SentFolder, "/d/Out/Sent"},
        {&StyleSheetsFolder, "/d/Styling/Sheets"},
        {&PageTemplatesFolder, "/d/Styling/Pages"},
        {&TablesFolder, "/d/Tables"},
        {&TempFolder, "/d/Temp"},
    };
    for (const auto& [global, expected] : table)
        EXPECT_EQ(*global, expected);
    struct stat st;
    EXPECT_NE(stat("/d", &st), 0); // deriving creates nothing
}

TEST_F(SorvoFolderTest, PersonalConfigMovesRootAndHelp) {
    // The public configuration goes first and supplies the defaults that the personal one then
    // overrides.
    LoadPublicConfig();
    const std::string defaultRoot = DataRoot;
    const std::string defaultHelp = HelpFolder;

    LoadPersonalConfigFrom(dir.File("absent.cfg"));
    EXPECT_FALSE(PersonalConfigUsed);
    EXPECT_EQ(DataRoot, defaultRoot);

    // A file may name just one folder: Help moves and the root stays at its default.
    const std::string cfg = dir.Write("prog/Vorn personalized.cfg", "[Folders]\r\nHelp=/opt/help\r\n");
    LoadPersonalConfigFrom(cfg);
    EXPECT_TRUE(PersonalConfigUsed);
    EXPECT_EQ(HelpFolder, "/opt/help");
    EXPECT_EQ(DataRoot, defaultRoot);

    struct Case {
        std::string root, tables, state;
    };
    const std::vector<Case> cases = {
        {"/srv/Mail/", "/srv/Mail/Tables", "/srv/Mail/Vorn state.ini"},
        {"/srv/Mail", "/srv/Mail/Tables", "/srv/Mail/Vorn state.ini"}, // the "/" is added
    };
    for (const Case& c : cases) {
        // Rewrites the same file, this time with section and key in lower case, which are still
        // recognised.
        dir.Write("prog/Vorn personalized.cfg", "[folders]\nroot=" + c.root + "\n");
        LoadPersonalConfigFrom(cfg);
        EXPECT_EQ(DataRoot, "/srv/Mail/");
        EXPECT_EQ(TablesFolder, c.tables);
        EXPECT_EQ(StateIniFile, c.state);
        // The earlier load had set /opt/help. A file without a Help entry brings back the default
        // and doesn't keep the value of the previous load.
        EXPECT_EQ(HelpFolder, defaultHelp);
    }

    // The file name is matched without regard to case.
    std::remove(cfg.c_str());
    dir.Write("prog/vorn PERSONALIZED.CFG", "[Folders]\nRoot=/other/\n");
    LoadPersonalConfigFrom(cfg);
    EXPECT_EQ(DataRoot, "/other/");
}

// A fixed clock for SetNowFunction, which gives the dated names the prefix 20240307 on whatever
// day the test runs.
TDateTime March7() {
    return EncodeDateTime(2024, 3, 7, 23, 59, 0, 0);
}

TEST_F(SorvoFolderTest, DatedFileNames) {
    SetNowFunction(March7);
    // The counter is padded to five digits, and a longer one is written in full and not cut.
    EXPECT_EQ(FormatDatedFileName("/f", "20240307", ".r2822", 12), "/f/20240307-00012.r2822");
    EXPECT_EQ(FormatDatedFileName("/f", "20240307", ".txt", 123456), "/f/20240307-123456.txt");

    const std::string drafts = dir.Path() + "/Out/Drafts";
    std::string name = "stale";
    // The false keeps the missing folder from being created; the name is still built, with counter
    // 1.
    EXPECT_TRUE(MakeDatedFileName(drafts, ".r2822", false, name)); // missing folder, not made
    EXPECT_EQ(name, drafts + "/20240307-00001.r2822");
    EXPECT_TRUE(MakeDatedFileName(drafts, ".r2822", true, name));
    struct stat st;
    // With true the folder was made, including its missing parent, and only its owner may enter
    // it.
    ASSERT_EQ(stat(drafts.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    dir.Write("Out/Drafts/20240307-00002.r2822", "");
    dir.Write("Out/Drafts/20240307-00001.html", ""); // other extensions do not count
    // The lowest free number is taken and not the highest plus one: with 2 in use the result is 1,
    // and once 1 is there as well it is 3.
    EXPECT_TRUE(MakeDatedFileName(drafts, ".r2822", true, name));
    EXPECT_EQ(name, drafts + "/20240307-00001.r2822");
    dir.Write("Out/Drafts/20240307-00001.r2822", "");
    EXPECT_TRUE(MakeDatedFileName(drafts, ".r2822", true, name));
    EXPECT_EQ(name, drafts + "/20240307-00003.r2822");

    dir.Write("blocker", "");
    // A plain file stands where a folder is needed, so the folder can't be made. The call returns
    // false and empties the name, which would otherwise still hold the previous result.
    EXPECT_FALSE(MakeDatedFileName(dir.File("blocker/sub"), ".r2822", true, name));
    EXPECT_EQ(name, "");
}

TEST_F(SorvoFolderTest, ParseDatedFileName) {
    TDateTime date = 0;
    int32_t counter = -1;
    EXPECT_TRUE(ParseDatedFileName("/x/20240307-00012.html", date, counter));
    EXPECT_EQ(date, EncodeDate(2024, 3, 7));
    EXPECT_EQ(counter, 12);
    // Neither a folder nor an extension is required, and the counter may have more than five
    // digits.
    EXPECT_TRUE(ParseDatedFileName("20991231-123456", date, counter));
    EXPECT_EQ(date, EncodeDate(2099, 12, 31));
    EXPECT_EQ(counter, 123456);

    date = 1;
    counter = 5;
    // A file name without "-" isn't a dated name at all: the result is false and both outputs keep
    // their values, here 1 and 5.
    EXPECT_FALSE(ParseDatedFileName("/x/draft.html", date, counter));
    EXPECT_FALSE(ParseDatedFileName("/x-y/draft.html", date, counter)); // "-" in the folder only
    EXPECT_EQ(date, 1);
    EXPECT_EQ(counter, 5);
    // Once the name contains a "-", a malformed part raises an exception instead: letters in the
    // date or counter, a 30 February, or a date that is too short. The counter stays unchanged
    // here too.
    for (const char* bad : {"/x/2024ab07-00001.html", "/x/20240230-00001.html", "/x/20240307-0001x.html",
                            "/x/2024-00001.html"}) {
        EXPECT_THROW(ParseDatedFileName(bad, date, counter), EConvertError) << bad;
        EXPECT_EQ(counter, 5) << bad;
    }
}

TEST_F(SorvoFolderTest, DraftFolderKindsAndStylingPrefix) {
    DataRoot = "/home/u/Documents/Vorn/";
    DerivePaths();
    // The number is the expected folder kind, with 0 for a path outside the four draft folders.
    // Letter case is ignored over the whole path, root included.
    const std::vector<std::pair<std::string, int>> kinds = {
        {"/home/u/Documents/Vorn/Out/Drafts/20240307-00001.r2822", 1},
        {"/HOME/U/documents/vorn/out/INTERRUPTED/a.r2822", 2},
        {"/home/u/Documents/Vorn/Out/SeNdInG/a.r2822", 3},
        {"/home/u/Documents/Vorn/Out/Sent/a.r2822", 4},
        {"/home/u/Documents/Vorn/Out/Other/a.r2822", 0},
        {"/tmp/a.r2822", 0},
    };
    for (const auto& [path, kind] : kinds)
        EXPECT_EQ(GetDraftFolderKind(path), static_cast<TDraftFolderKind>(kind)) << path;

    // Only the styling folder itself is cut, so a subfolder stays in the name: "sub/a.css". The
    // match has to end at a folder boundary, which is why "Pages2" isn't taken for "Pages". A name
    // that isn't stripped comes back unchanged.
    const std::vector<std::tuple<std::string, bool, std::string>> styles = {
        {"/home/u/Documents/Vorn/Styling/Pages/news.html", true, "news.html"},
        {"/home/u/documents/vorn/styling/SHEETS/sub/a.css", true, "sub/a.css"},
        {"/home/u/Documents/Vorn/Styling/Pages2/x.html", false,
         "/home/u/Documents/Vorn/Styling/Pages2/x.html"},
        {"http://example.org/a.css", false, "http://example.org/a.css"},
    };
    for (const auto& [in, stripped, out] : styles) {
        std::string name = in;
        EXPECT_EQ(StripStylingFolder(name), stripped) << in;
        EXPECT_EQ(name, out);
    }
}

TEST_F(SorvoFolderTest, ListNamesAndPaths) {
    EXPECT_EQ(JoinNameValue("clubs", "members.csv"), "clubs: members.csv");
    std::string name = "x", value = "y";
    // Without a separator the call fails and clears both outputs.
    EXPECT_FALSE(SplitNameValue("news.tsv", name, value));
    EXPECT_EQ(name, "");
    EXPECT_EQ(value, "");
    // The first ": " separates; later ones belong to the value.
    EXPECT_TRUE(SplitNameValue("a: b: c.csv", name, value));
    EXPECT_EQ(name, "a");
    EXPECT_EQ(value, "b: c.csv");

    const std::string base = dir.Path() + "/Address/Delimited";
    std::string path;
    // The part before the separator becomes a subfolder. None of these files exists yet, so the
    // spelling is taken as typed.
    ListNameToPath(base, "clubs: members.csv", path);
    EXPECT_EQ(path, base + "/clubs/members.csv");
    ListNameToPath(base, "news.tsv", path);
    EXPECT_EQ(path, base + "/news.tsv");
    ListNameToPath(base, "a: b: c.csv", path);
    EXPECT_EQ(path, base + "/a/b: c.csv");
    // Names the user typed in another case find the files as they exist.
    dir.Write("Address/Delimited/Clubs/Members.CSV", "a@b.example\n");
    ListNameToPath(base, "clubs: members.csv", path);
    EXPECT_EQ(path, base + "/Clubs/Members.CSV");

    std::string text = " \t \r\n ";
    // A text of nothing but white space becomes empty and yields no paths.
    ListNamesToPaths(text, base);
    EXPECT_EQ(text, "");
    text = "news.tsv\r\nclubs: members.csv\n";
    // The input mixes line ends, while each resulting path is closed with "\r\n", the last one
    // included.
    ListNamesToPaths(text, "/b");
    EXPECT_EQ(text, "/b/news.tsv\r\n/b/clubs/members.csv\r\n");

    std::vector<std::string> list = {"old"};
    // "\r", "\r\n" and "\n" each end one line. The last argument decides whether the list is
    // emptied first: false appends to "old", true clears it even when the text is empty.
    EXPECT_TRUE(TextToList("a\rb\r\nc\n", list, false));
    EXPECT_EQ(list, (std::vector<std::string>{"old", "a", "b", "c"}));
    EXPECT_FALSE(TextToList("", list, false));
    EXPECT_FALSE(TextToList("", list, true));
    EXPECT_TRUE(list.empty());
}

TEST_F(SorvoFolderTest, FindsListFilesWithoutRegardToCase) {
    // The extension has to be the last one and needs a name before it, so "a.csv.bak" and ".txt"
    // both fail.
    const std::vector<std::pair<std::string, bool>> names = {
        {"news.tsv", true},    {"Club.CSV", true},   {"x.DsV", true},
        {"members.TXT", true}, {"a.csv.bak", false}, {"tsv", false},
        {"a.sv", false},       {"a.txt.bak", false}, {".txt", false}};
    for (const auto& [n, is] : names)
        EXPECT_EQ(IsListFileName(n), is) << n;

    const std::string base = dir.Path() + "/Address/Delimited";
    // A folder that doesn't exist gives an empty list and no error.
    EXPECT_TRUE(FindListNames(base).empty());
    dir.Write("Address/Delimited/news.tsv", "");
    dir.Write("Address/Delimited/Alpha.CSV", "");
    dir.Write("Address/Delimited/readme.txt", "");
    dir.Write("Address/Delimited/notes.doc", "");
    dir.Write("Address/Delimited/clubs/members.csv", "");
    // Two levels down and therefore absent from the result: the search covers the base folder and
    // its direct subfolders.
    dir.Write("Address/Delimited/clubs/deep/hidden.csv", "");
    dir.Write("Address/Delimited/Board/All.tsv", "");
    // Files of the base folder come first, then those of the subfolders in the "folder: file" form
    // that ListNameToPath takes apart again. notes.doc is left out because of its extension.
    EXPECT_EQ(FindListNames(base), (std::vector<std::string>{"Alpha.CSV", "news.tsv", "readme.txt",
                                                             "Board: All.tsv", "clubs: members.csv"}));
}

} // namespace
} // namespace vorn
