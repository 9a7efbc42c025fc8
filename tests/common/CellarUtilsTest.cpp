// The index catalogue and the creation of missing tables on a scratch tables folder: every
// catalogue table made with its indexes, version 2.0, 256-byte blocks and private files; an
// existing table left as it is; two processes racing to create one table.

#include "common/CellarUtils.h"

#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "platform/db/Fields.h"
#include "tests/support/RacingProcesses.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn {
namespace {

std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

std::vector<std::string> SplitFields(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(';', start), text.size());
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Persistent fields for a catalogue table: the fields its indexes name (ids integers, dates and
// times as such, the rest text) and a memo, so that the BLOB file is made too.
void AddCatalogueFields(TCellarTable& table) {
    std::vector<std::string> names;
    for (const TCatalogueIndex& c : IndexCatalogue())
        if (table.TableName() == c.Table)
            for (const std::string& f : SplitFields(c.Fields))
                if (std::find(names.begin(), names.end(), f) == names.end()) names.push_back(f);
    names.push_back("notes");
    for (const std::string& n : names) {
        TFieldType type = TFieldType::ftString;
        int size = 60;
        if (n == "notes")
            type = TFieldType::ftMemo, size = 0;
        else if (n == "id")
            type = TFieldType::ftAutoInc, size = 0;
        else if (n.ends_with("_id") || n.ends_with("_no") || n == "send_stage" || n == "score_recent_entry" ||
                 n == "sent" || n == "bounce_or_subscribe_checked")
            type = TFieldType::ftInteger, size = 0;
        else if (n.ends_with("_date") || n.ends_with("date_in"))
            type = TFieldType::ftDate, size = 0;
        else if (n.ends_with("time_in"))
            type = TFieldType::ftTime, size = 0;
        auto field = CreateFieldOfType(type, size);
        field->SetFieldName(n);
        table.AddField(std::move(field));
    }
}

// User version (major, minor) from a data file header.
std::pair<int, int> UserVersion(const std::string& dataFile) {
    std::ifstream in(dataFile, std::ios::binary);
    std::vector<unsigned char> h(111);
    in.read(reinterpret_cast<char*>(h.data()), static_cast<std::streamsize>(h.size()));
    return {h[107] | h[108] << 8, h[109] | h[110] << 8};
}

class CellarUtilsTest : public ::testing::Test {
protected:
    void SetUp() override { EngineStartup(); }
    void TearDown() override {
        DefaultSession().SetActive(false);
        EngineShutdown();
    }
    std::string Tables() const { return root.Path() + "/Tables"; }
    // A table of the catalogue pointed at the tables folder, with its persistent fields.
    void Prepare(TCellarTable& table, const std::string& name, const std::string& folder) {
        table.SetDatabaseName(folder);
        table.SetTableName(name);
        AddCatalogueFields(table);
    }

    test::TScratchFolder root;
};

TEST_F(CellarUtilsTest, EveryCatalogueTableIsCreatedWithItsIndexesVersionAndBlocks) {
    std::vector<std::string> names;
    for (const TCatalogueIndex& c : IndexCatalogue())
        if (names.empty() || names.back() != c.Table) names.push_back(c.Table);
    ASSERT_EQ(names.size(), 12u);
    // A folder two levels deep that does not exist yet.
    const std::string folder = Tables() + "/deep";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        {
            TCellarTable table;
            Prepare(table, name, folder);
            EnsureTableExists(table);
            table.Open();
            EXPECT_EQ(table.Handle()->Table()->BlobBlockSize(), 256u);
        }
        TCellarTable again;
        again.SetDatabaseName(folder);
        again.SetTableName(name);
        again.UpdateIndexDefs();
        std::vector<std::tuple<std::string, std::string, int>> made, listed;
        for (int i = 0; i < again.IndexDefs().Count(); ++i) {
            const TIndexDef& d = again.IndexDefs()[i];
            made.emplace_back(d.Name, d.Fields, d.Options & (ixPrimary | ixUnique | ixCaseInsensitive));
        }
        for (const TCatalogueIndex& c : IndexCatalogue())
            if (name == c.Table) listed.emplace_back(c.Name, c.Fields, c.Options);
        EXPECT_EQ(made, listed);
    }
    int dataFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string path = entry.path().string();
        if (path.ends_with(".lock")) continue;
        SCOPED_TRACE(path);
        EXPECT_EQ(static_cast<int>(entry.status().permissions() & std::filesystem::perms::all), 0600);
        std::string upper = entry.path().extension().string();
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        if (upper == ".DAT") {
            ++dataFiles;
            EXPECT_EQ(UserVersion(path), std::make_pair(2, 0));
        }
    }
    EXPECT_EQ(dataFiles, 12);
}

// The trail's primary key ignores case: a second address differing only in case is a duplicate.
TEST_F(CellarUtilsTest, TrailKeyIgnoresCase) {
    TCellarTable trail;
    Prepare(trail, "mailing_trail", Tables());
    EnsureTableExists(trail);
    trail.Open();
    for (const char* address : {"a@b.org", "A@B.org"}) {
        trail.Append();
        trail.FieldByName("session_id").SetAsInteger(1);
        trail.FieldByName("address").SetAsString(address);
        trail.FieldByName("sent").SetAsInteger(0);
        if (std::string(address) == "a@b.org")
            trail.Post();
        else
            EXPECT_FALSE(Message([&] { trail.Post(); }).empty());
    }
    trail.Cancel();
    trail.SetIndexName("ndxSentAddresses");
    EXPECT_TRUE(trail.FindKey({Variant(0), Variant("A@B.ORG")}));
}

TEST_F(CellarUtilsTest, ExistingTableIsNeverChanged) {
    {
        // A table of the catalogue's name made by hand, with one index and 512-byte blocks.
        TCellarTable own;
        own.SetDatabaseName(Tables());
        std::filesystem::create_directories(Tables());
        own.SetTableName("profile");
        own.FieldDefs().Add("id", TFieldType::ftInteger, 0, true);
        own.FieldDefs().Add("notes", TFieldType::ftMemo);
        own.IndexDefs().Add("", "id", ixPrimary | ixUnique);
        own.CreateTable();
    }
    TCellarTable table;
    Prepare(table, "profile", Tables());
    const auto before = std::filesystem::last_write_time(Tables() + "/profile.DAT");
    EnsureTableExists(table);
    EXPECT_EQ(std::filesystem::last_write_time(Tables() + "/profile.DAT"), before);
    TCellarTable opened;
    opened.SetDatabaseName(Tables());
    opened.SetTableName("profile");
    opened.Open();
    opened.UpdateIndexDefs();
    EXPECT_EQ(opened.IndexDefs().Count(), 1);
    EXPECT_EQ(opened.Handle()->Table()->BlobBlockSize(), 512u);
    EXPECT_EQ(UserVersion(Tables() + "/profile.DAT"), std::make_pair(1, 0));
}

TEST_F(CellarUtilsTest, UnknownTableBlankFolderAndUnmakeableFolder) {
    TCellarTable email;
    email.SetDatabaseName(Tables());
    email.SetTableName("email");
    email.FieldDefs().Add("id", TFieldType::ftInteger);
    EXPECT_EQ(Message([&] { EnsureTableExists(email); }), "Missing index definitions for email");
    EXPECT_FALSE(std::filesystem::exists(Tables() + "/email.DAT"));
    // The name is compared with case.
    TCellarTable upper;
    upper.SetDatabaseName(Tables());
    upper.SetTableName("Profile");
    EXPECT_EQ(Message([&] { SetTableIndexDefs(upper); }), "Missing index definitions for Profile");

    TCellarTable blank;
    Prepare(blank, "profile", "  ");
    EXPECT_EQ(Message([&] { EnsureTableExists(blank); }), "");
    EXPECT_FALSE(Message([&] { blank.Open(); }).empty());

    // A folder under a plain file cannot be made: no error until the open.
    std::ofstream(root.Path() + "/file") << "x";
    TCellarTable nowhere;
    Prepare(nowhere, "profile", root.Path() + "/file/Tables");
    EXPECT_EQ(Message([&] { EnsureTableExists(nowhere); }), "");
    EXPECT_FALSE(Message([&] { nowhere.Open(); }).empty());
}

// Two processes find mailing_session missing at the same moment: one creates it, the other opens
// the finished table, and both append a row.
TEST_F(CellarUtilsTest, TwoProcessesCreatingOneTable) {
    EngineShutdown();
    test::RunRacingProcesses(2, [&](int) {
        TCellarTable table;
        Prepare(table, "mailing_session", Tables());
        EnsureTableExists(table);
        table.Open();
        table.Append();
        table.FieldByName("send_stage").SetAsInteger(2);
        table.Post();
        table.UpdateIndexDefs();
        return table.IndexDefs().Count() == 2 ? 0 : 2;
    });
    EngineStartup();
    TCellarTable table;
    table.SetDatabaseName(Tables());
    table.SetTableName("mailing_session");
    table.Open();
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(UserVersion(Tables() + "/mailing_session.DAT"), std::make_pair(2, 0));
}

} // namespace
} // namespace vorn
