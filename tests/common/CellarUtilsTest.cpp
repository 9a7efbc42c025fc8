// The index catalogue and the creation of missing tables on a scratch tables folder: every
// catalogue table made with its indexes, version 2.0, 256-byte blocks and private files; an
// existing table left as it is; two processes racing to create one table.

#include "common/CellarUtils.h"

#include "common/QuellMod.h"
#include "common/ScreenMod.h"
#include "common/SessionModule.h"
#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "platform/db/Fields.h"
#include "tests/support/RacingProcesses.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/inotify.h>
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

bool IsAddressColumn(const std::string& table, const std::string& field) {
    for (const TCatalogueColumn& c : AddressColumns())
        if (table == c.Table && field == c.Field) return true;
    return false;
}

bool IsStatusCodeColumn(const std::string& table, const std::string& field) {
    for (const TCatalogueColumn& c : StatusCodeColumns())
        if (table == c.Table && field == c.Field) return true;
    return false;
}

// Persistent fields for a catalogue table: the fields its indexes name (ids integers, dates and
// times as such, address columns as wide as the modules make them, the rest text) and a memo,
// so that the BLOB file is made too.
void AddCatalogueFields(TCellarTable& table) {
    std::vector<std::string> names;
    for (const TCatalogueIndex& c : IndexCatalogue())
        if (table.TableName() == c.Table)
            for (const std::string& f : SplitFields(c.Fields))
                if (std::find(names.begin(), names.end(), f) == names.end()) names.push_back(f);
    names.push_back("notes");
    for (const std::string& n : names) {
        TFieldType type = TFieldType::ftString;
        int size = IsAddressColumn(table.TableName(), n) ? AddressFieldSize : 60;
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
    // Makes the data root the given folder while it lives (the repair log goes there).
    struct TOwnDataRoot {
        explicit TOwnDataRoot(const std::string& folder) : Saved(DataRoot) { DataRoot = folder + "/"; }
        ~TOwnDataRoot() { DataRoot = Saved; }
        std::string Saved;
    };
    // The trail table with 40 rows of three sessions, half of them sent, each with notes.
    void FillTrail() {
        TCellarTable trail;
        Prepare(trail, "mailing_trail", Tables());
        EnsureTableExists(trail);
        trail.Open();
        for (int i = 0; i < 40; ++i) {
            trail.Append();
            trail.FieldByName("session_id").SetAsInteger(i % 3);
            trail.FieldByName("address").SetAsString("user" + std::to_string(i) + "@example.org");
            trail.FieldByName("sent").SetAsInteger(i % 2);
            trail.FieldByName("notes").SetAsString(std::string(300 + i, 'n'));
            trail.Post();
        }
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

// Another program with the table open: a forked process that holds it until released.
class THeldTable {
public:
    THeldTable(const std::string& folder, const std::string& name) {
        if (::pipe(m_ready) != 0 || ::pipe(m_release) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(m_ready[0]);
            ::close(m_release[1]);
            int code = 1;
            try {
                EngineStartup();
                {
                    TCellarTable table;
                    table.SetDatabaseName(folder);
                    table.SetTableName(name);
                    table.Open();
                    if (::write(m_ready[1], "r", 1) == 1) {
                        char c;
                        (void)!::read(m_release[0], &c, 1);
                    }
                }
                DefaultSession().SetActive(false);
                EngineShutdown();
                code = 0;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "holder: %s\n", e.what());
            }
            ::_exit(code);
        }
        ::close(m_ready[1]);
        ::close(m_release[0]);
        char c;
        m_holding = ::read(m_ready[0], &c, 1) == 1;
        ::close(m_ready[0]);
    }
    ~THeldTable() { Release(); }
    bool Holding() const { return m_holding; }
    // Closes the table and ends the process; its exit code.
    int Release() {
        if (m_pid <= 0) return -1;
        ::close(m_release[1]);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    int m_ready[2] = {-1, -1};
    int m_release[2] = {-1, -1};
    pid_t m_pid = -1;
    bool m_holding = false;
};

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A table left torn by a killed writer (the write-in-progress byte of its header set, no journal,
// or a damaged one) cannot be opened. While another program holds it, the open names the table and
// says what happens next; once nobody does, the next open repairs it, with the log in the data
// root. A table whose index file was cut gets the catalogue's indexes back with its rows.
TEST_F(CellarUtilsTest, DamagedTableIsRepairedWhenNoOtherProgramHoldsIt) {
    const TOwnDataRoot ownRoot(root.Path());
    const std::string data = Tables() + "/mailing_trail.DAT";
    auto rows = [&] {
        TCellarTable trail;
        Prepare(trail, "mailing_trail", Tables());
        EnsureTableExists(trail);
        OpenSharedTable(trail);
        trail.SetIndexName("ndxSentAddresses");
        EXPECT_TRUE(trail.FindKey({Variant(1), Variant("USER7@example.org")}));
        EXPECT_EQ(trail.FieldByName("notes").AsString(), std::string(307, 'n'));
        return trail.RecordCount();
    };
    auto markTorn = [&](uint8_t value) {
        std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(124);
        f.put(static_cast<char>(value));
    };
    auto tornByte = [&] { return static_cast<uint8_t>(ReadText(data).at(124)); };
    FillTrail();
    EXPECT_EQ(rows(), 40);

    DefaultSession().SetActive(false);
    EngineShutdown();
    {
        THeldTable other(Tables(), "mailing_trail");
        EngineStartup();
        ASSERT_TRUE(other.Holding());
        markTorn(1);
        TCellarTable trail;
        Prepare(trail, "mailing_trail", Tables());
        EnsureTableExists(trail);
        std::string message;
        try {
            OpenSharedTable(trail);
        } catch (const ETableDamaged& e) {
            message = e.what();
            EXPECT_EQ(e.TableName, "mailing_trail");
        }
        EXPECT_NE(message.find("The table \"mailing_trail\" is damaged."), std::string::npos) << message;
        EXPECT_NE(message.find("repaired the next time"), std::string::npos) << message;
        EXPECT_FALSE(trail.Active());
        // A plain open meets the damage: the text names the table too.
        try {
            trail.Open();
            ADD_FAILURE() << "a torn table opened";
        } catch (const std::exception& e) {
            EXPECT_TRUE(IsTableDamage(e));
            EXPECT_NE(UserErrorText(e).find("The table \"mailing_trail\" is damaged."), std::string::npos)
                << UserErrorText(e);
        }
        DefaultSession().SetActive(false);
        EngineShutdown();
        EXPECT_EQ(other.Release(), 0);
    }
    EngineStartup();
    ASSERT_EQ(tornByte(), 1);
    EXPECT_EQ(rows(), 40);
    EXPECT_EQ(tornByte(), 0);
    const std::string log = ReadText(RepairLogFile());
    EXPECT_NE(log.find("Repair not possible now"), std::string::npos) << log;
    EXPECT_NE(log.find("Repair of table mailing_trail started at"), std::string::npos) << log;
    EXPECT_NE(log.find("Write in progress marker set in table header, error fixed"), std::string::npos)
        << log;
    EXPECT_EQ(std::filesystem::status(RepairLogFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // An index file cut to one byte: the records are all there, the indexes come back.
    std::filesystem::resize_file(Tables() + "/mailing_trail.IDX", 1);
    EXPECT_EQ(rows(), 40);
    TCellarTable again;
    again.SetDatabaseName(Tables());
    again.SetTableName("mailing_trail");
    again.UpdateIndexDefs();
    EXPECT_EQ(again.IndexDefs().Count(), 3);
    EXPECT_NE(ReadText(RepairLogFile()).find("Index file cannot be read, error fixed"), std::string::npos);

    // A write cut off beside a damaged journal: the journal puts nothing back, and the open
    // repairs the table as it does one torn without a journal.
    {
        std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(124);
        f.write("\x01\x34\x12", 3);
    }
    std::ofstream(Tables() + "/mailing_trail.JNL", std::ios::binary | std::ios::trunc)
        << std::string(4096, 'x');
    EXPECT_EQ(rows(), 40);
    EXPECT_EQ(tornByte(), 0);

    // A BLOB file cut short of its header: every row stays, the notes it held are emptied.
    std::filesystem::resize_file(Tables() + "/mailing_trail.BLB", 100);
    {
        TCellarTable trail;
        Prepare(trail, "mailing_trail", Tables());
        EnsureTableExists(trail);
        OpenSharedTable(trail);
        EXPECT_EQ(trail.RecordCount(), 40);
        trail.SetIndexName("ndxSentAddresses");
        EXPECT_TRUE(trail.FindKey({Variant(1), Variant("USER7@example.org")}));
        EXPECT_EQ(trail.FieldByName("notes").AsString(), "");
    }
    EXPECT_NE(ReadText(RepairLogFile()).find("BLOB file cannot be read, error fixed"), std::string::npos);
}

// A damaged field type in the header is mended from the module's own fields before the repair
// reads a record: one the table's files alone cannot tell (an integer turned float: date, integer
// or time would fit), and one they cannot see at all (an integer turned date: same size).
TEST_F(CellarUtilsTest, DamagedFieldTypeIsMendedFromTheModulesFields) {
    const TOwnDataRoot ownRoot(root.Path());
    const std::string data = Tables() + "/mailing_trail.DAT";
    FillTrail();
    auto rows = [&] {
        TCellarTable trail;
        Prepare(trail, "mailing_trail", Tables());
        OpenSharedTable(trail);
        trail.SetIndexName("ndxSentAddresses");
        EXPECT_TRUE(trail.FindKey({Variant(1), Variant("USER7@example.org")}));
        EXPECT_EQ(trail.FieldByName("session_id").AsInteger(), 1);
        EXPECT_EQ(trail.FieldByName("notes").AsString(), std::string(307, 'n'));
        return trail.RecordCount();
    };
    // Fields in catalogue order: session_id, address, sent, notes.
    const std::pair<int, uint8_t> damages[] = {{3, 7}, {1, 2}};
    for (const auto& [position, type] : damages) {
        SCOPED_TRACE(position);
        DefaultSession().SetActive(false);
        EngineShutdown();
        {
            std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(127 + (position - 1) * 768 + 84);
            f.put(static_cast<char>(type));
        }
        EngineStartup();
        EXPECT_EQ(rows(), 40);
        const std::string log = ReadText(RepairLogFile());
        const std::string name = position == 3 ? "sent" : "session_id";
        EXPECT_NE(log.find("Invalid field data type for field " + name + " in table header, error fixed"),
                  std::string::npos)
            << log;
    }
}

// The opens of the table's data file while `body` runs, seen from outside the engine.
int DataFileOpens(const std::string& dataFile, const std::function<void()>& body) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return -1;
    // Closes are watched too: inotify merges an event with the unread one before it when both
    // are the same, so two opens in a row would count as one.
    const int watch = ::inotify_add_watch(fd, dataFile.c_str(), IN_OPEN | IN_CLOSE);
    body();
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; watch >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            opens += (event->mask & IN_OPEN) ? 1 : 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    ::close(fd);
    return watch < 0 ? -1 : opens;
}

// A module opening a sound table opens its files as often as a plain open does: the damage check
// rides on the module's own open instead of a probe of its own.
TEST_F(CellarUtilsTest, ASoundTableIsOpenedOnlyByTheModulesOwnOpen) {
    {
        TCellarTable made;
        Prepare(made, "report_bounce", Tables());
        EnsureTableExists(made);
    }
    const std::string data = Tables() + "/report_bounce.DAT";
    const int plain = DataFileOpens(data, [&] {
        TCellarTable table;
        table.SetDatabaseName(Tables());
        table.SetTableName("report_bounce");
        table.Open();
    });
    ASSERT_GT(plain, 0);
    const int module = DataFileOpens(data, [&] {
        TCellarTable table;
        Prepare(table, "report_bounce", Tables());
        EnsureTableExists(table);
        OpenSharedTable(table);
        EXPECT_TRUE(table.Active());
    });
    EXPECT_EQ(module, plain);
}

// The widths the address columns had before they were widened.
const std::map<std::string, int> kOldWidths = {{"from_address", 60},
                                               {"return-path", 60},
                                               {"sender_address", 60},
                                               {"reply-to", 60},
                                               {"address", 80},
                                               {"send_from_address", 60},
                                               {"to", 50},
                                               {"bounced_address", 50},
                                               {"email_to", 50},
                                               {"email_from", 50},
                                               {"subscriber_address", 50},
                                               {"reject_address", 50},
                                               {"domain_name", 80},
                                               {"bounced_or_subscriber_address", 60}};

// The width the status code columns had before they were widened.
const std::map<std::string, int> kOldCodeWidth = {{"status_code", 5}};

// The table of a module's component as the programs made it before its columns were widened: the
// same fields and the catalogue's indexes, each column named in old at its old width.
void MakeOldTable(TCellarTable& declared, const std::map<std::string, int>& old = kOldWidths) {
    TCellarTable table;
    table.SetDatabaseName(declared.DatabaseName());
    table.SetTableName(declared.TableName());
    for (int i = 0; i < declared.Fields().Count(); ++i) {
        const TField& f = declared.Fields()[i];
        const auto width = old.find(f.FieldName());
        ASSERT_TRUE(width == old.end() || IsAddressColumn(declared.TableName(), f.FieldName()) ||
                    IsStatusCodeColumn(declared.TableName(), f.FieldName()))
            << f.FieldName();
        table.FieldDefs().Add(f.FieldName(), f.DataType(), width != old.end() ? width->second : f.Size(),
                              f.Required());
    }
    SetTableIndexDefs(table);
    table.CreateTable();
    CreateTableFromDefs(table);
}

// Three rows per table, every address column filled to its width, distinct per row, and every
// status code column holding a code.
void FillOldRows(const std::string& folder, const std::string& name) {
    TCellarTable t;
    t.SetDatabaseName(folder);
    t.SetTableName(name);
    t.Open();
    for (int row = 0; row < 3; ++row) {
        t.Append();
        if (name == "mailing_trail") t.FieldByName("session_id").SetAsInteger(7);
        for (int i = 0; i < t.Fields().Count(); ++i) {
            TField& f = t.Fields()[i];
            if (IsStatusCodeColumn(name, f.FieldName())) f.SetAsString("5.1." + std::to_string(row));
            if (!IsAddressColumn(name, f.FieldName())) continue;
            const std::string head = "r" + std::to_string(row) + "@";
            f.SetAsString(head + std::string(static_cast<size_t>(f.Size()) - head.size(), 'd'));
        }
        t.Post();
    }
}

// Every row of the table, its fields joined, sorted.
std::vector<std::string> Rows(const std::string& folder, const std::string& name) {
    TCellarTable t;
    t.SetDatabaseName(folder);
    t.SetTableName(name);
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
        std::string row;
        for (int i = 0; i < t.Fields().Count(); ++i)
            row += t.Fields()[i].FieldName() + "=" + t.Fields()[i].AsString() + "|";
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

class WideningTest : public CellarUtilsTest {
protected:
    void SetUp() override {
        CellarUtilsTest::SetUp();
        savedRoot = DataRoot;
        DataRoot = root.Path() + "/";
        std::filesystem::create_directories(Tables());
    }
    void TearDown() override {
        DataRoot = savedRoot;
        CellarUtilsTest::TearDown();
    }
    std::string savedRoot;
};

// Tables made with the old 80/60/50 widths, holding addresses that fill them, are widened when the
// modules open them: every catalogue address column then holds 254 characters and every row is
// kept; the log in the data root says which tables were widened.
TEST_F(WideningTest, OldWidthsAreWidenedWhenAModuleOpensTheTableAndEveryRowIsKept) {
    TSessionModule sessions;
    TScreenModule screen;
    TQuellModule quell;
    const std::vector<TCellarTable*> tables = {&sessions.ProfileTable, &sessions.TrailTable,
                                               &screen.BouncedTable,   &screen.SubscribeTable,
                                               &screen.RejectTable,    &quell.AddressTable};
    std::map<std::string, std::vector<std::string>> before;
    for (TCellarTable* t : tables) {
        t->SetDatabaseName(Tables());
        MakeOldTable(*t);
        FillOldRows(Tables(), t->TableName());
        before[t->TableName()] = Rows(Tables(), t->TableName());
        ASSERT_EQ(before[t->TableName()].size(), 3u);
    }
    EXPECT_NE(before["mailing_trail"].front().find("address=r0@" + std::string(77, 'd') + "|"),
              std::string::npos);

    sessions.OpenTables(Tables());
    screen.BindTables(nullptr, Tables());
    screen.OpenBounces();
    screen.OpenSubscriptions();
    screen.OpenRejects();
    quell.OpenAddressTables(Tables());

    int columns = 0;
    for (TCellarTable* t : tables) {
        SCOPED_TRACE(t->TableName());
        ASSERT_TRUE(t->Active());
        for (const TCatalogueColumn& c : AddressColumns()) {
            if (t->TableName() != c.Table) continue;
            ++columns;
            EXPECT_EQ(t->FieldByName(c.Field).Size(), AddressFieldSize) << c.Field;
        }
        t->UpdateIndexDefs();
        EXPECT_EQ(t->IndexDefs().Count(),
                  static_cast<int>(
                      std::count_if(IndexCatalogue().begin(), IndexCatalogue().end(),
                                    [&](const TCatalogueIndex& i) { return t->TableName() == i.Table; })));
    }
    EXPECT_EQ(columns, 12); // the account and remote columns belong to other modules
    sessions.CloseTables();
    screen.BouncedTable.Close();
    screen.SubscribeTable.Close();
    screen.RejectTable.Close();
    quell.CloseTables();
    for (TCellarTable* t : tables)
        EXPECT_EQ(Rows(Tables(), t->TableName()), before[t->TableName()]) << t->TableName();

    // The widened trail holds the longest address whole, under its key.
    const std::string longest = std::string(64, 'l') + "@" + std::string(63, 'a') + "." +
                                std::string(63, 'b') + "." + std::string(57, 'c') + ".org";
    ASSERT_EQ(longest.size(), 254u);
    sessions.OpenTrail(Tables());
    sessions.AddTrailRecipient(7, {longest, "", "", ""}, 0);
    TCellarTable& trail = sessions.TrailTable;
    trail.SetIndexName("");
    ASSERT_TRUE(trail.FindKey({Variant(7), Variant(longest)}));
    EXPECT_EQ(trail.FieldByName("address").AsString(), longest);
    EXPECT_EQ(trail.FieldByName("status_class_ord").AsInteger(), 0);

    const std::string log = ReadText(RepairLogFile());
    for (TCellarTable* t : tables)
        EXPECT_NE(log.find("Address columns of table " + t->TableName() + " widened to 254 characters"),
                  std::string::npos)
            << log;
}

// While another program holds an old table it is opened as it is: an address the narrow trail
// cannot hold fails its row (kept under the part that fits, never tried, the whole address in
// the error), and nothing is compared cut. Once nobody holds it, the next open widens it.
TEST_F(WideningTest, AHeldTableStaysNarrowAndItsLongAddressesFailTheirRows) {
    TSessionModule sessions;
    sessions.TrailTable.SetDatabaseName(Tables());
    MakeOldTable(sessions.TrailTable);
    const std::string longer =
        "reader.of.news.2026@mail.department-of-newsletter-subscriptions.example-university.org";
    ASSERT_EQ(longer.size(), 86u);
    {
        THeldTable held(Tables(), "mailing_trail");
        ASSERT_TRUE(held.Holding());
        sessions.OpenTables(Tables());
        EXPECT_EQ(sessions.TrailTable.FieldByName("address").Size(), 80);
        int32_t id = 0;
        ASSERT_TRUE(sessions.CreateSession(abVorn, 1, id, "list", "subject", 0));
        sessions.AddTrailRecipient(id, {longer, "Ann", "", ""}, 0);
        sessions.AddTrailRecipient(id, {"short@example.org", "", "", ""}, 0);
        TCellarTable& trail = sessions.TrailTable;
        trail.SetIndexName("");
        ASSERT_TRUE(trail.FindKey({Variant(id), Variant(longer.substr(0, 80))}));
        EXPECT_EQ(trail.FieldByName("status_class_ord").AsInteger(), 3);
        EXPECT_EQ(trail.FieldByName("error_text").AsString(),
                  "The address \"" + longer +
                      "\" is longer than the 80 characters that mailing_trail.address "
                      "holds; it was not sent");
        // A row that failed while the trail was built was never tried, and the keep test is not
        // asked about its cut form.
        EXPECT_TRUE(sessions.TrailUnstarted(id));
        std::vector<std::string> asked;
        sessions.ScreenTrail(id, [&](const std::string& a) {
            asked.push_back(a);
            return true;
        });
        EXPECT_EQ(asked, std::vector<std::string>{"short@example.org"});
        trail.SetIndexName("");
        ASSERT_TRUE(trail.FindKey({Variant(id), Variant(longer.substr(0, 80))}));
        trail.Edit();
        trail.FieldByName("sent").SetAsInteger(1); // even marked sent, it is never matched cut
        trail.Post();
        EXPECT_EQ(sessions.FindTrailRecipient(longer).SessionId, 0);
        sessions.CloseTables();
        EXPECT_EQ(held.Release(), 0);
    }
    EXPECT_NE(ReadText(RepairLogFile()).find("Address columns of table mailing_trail not widened now: "),
              std::string::npos);
    sessions.OpenTrail(Tables());
    EXPECT_EQ(sessions.TrailTable.FieldByName("address").Size(), AddressFieldSize);
    EXPECT_EQ(sessions.TrailTable.RecordCount(), 2);
    sessions.CloseTables();
}

// A profile or an account address that a narrow column would cut is refused with the address and
// the column named, and nothing of the row is written.
TEST_F(WideningTest, ANarrowProfileRefusesAnAddressItWouldCut) {
    TSessionModule sessions;
    sessions.ProfileTable.SetDatabaseName(Tables());
    MakeOldTable(sessions.ProfileTable);
    THeldTable held(Tables(), "profile");
    ASSERT_TRUE(held.Holding());
    sessions.OpenProfiles(Tables());
    ASSERT_TRUE(sessions.AddProfile("News"));
    TNewsletterProfile p;
    p.Title = "News";
    p.FromName = "Sender";
    p.FromAddress = "a.reader.with.a.long.name@newsletters.department-of-english.example.eu";
    try {
        sessions.SaveProfile(p);
        ADD_FAILURE() << "saved";
    } catch (const EAddressTooLong& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The address \"" + p.FromAddress +
                      "\" is longer than the 60 characters that profile.from_address holds");
    }
    sessions.CloseTables();
    sessions.OpenProfiles(Tables());
    TNewsletterProfile stored;
    ASSERT_TRUE(sessions.FindProfile("News", stored));
    EXPECT_EQ(stored.FromAddress, "");
    EXPECT_EQ(stored.FromName, "");
    sessions.CloseTables();
}

// Report tables made with the old 5-character status code, with the address columns still at
// their old widths or widened already, are widened when the module opens them: every row is kept
// (its code with it), the log says so, and a 9-character code is stored and read back whole.
TEST_F(WideningTest, OldStatusCodeColumnsAreWidenedAndEveryRowIsKept) {
    std::map<std::string, int> both = kOldWidths;
    both.insert(kOldCodeWidth.begin(), kOldCodeWidth.end());
    const struct {
        const char* Name;
        std::map<std::string, int> Old;
        bool AddressesWidened;
    } cases[] = {{"codes only", kOldCodeWidth, false}, {"codes and addresses", both, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(Tables());
        std::filesystem::create_directories(Tables());
        std::filesystem::remove(RepairLogFile());
        TScreenModule screen;
        std::map<std::string, std::vector<std::string>> before;
        for (TCellarTable* t : {&screen.BouncedTable, &screen.RejectTable}) {
            t->SetDatabaseName(Tables());
            MakeOldTable(*t, c.Old);
            FillOldRows(Tables(), t->TableName());
            before[t->TableName()] = Rows(Tables(), t->TableName());
            ASSERT_EQ(before[t->TableName()].size(), 3u);
            EXPECT_NE(before[t->TableName()].front().find("status_code=5.1.0|"), std::string::npos);
        }
        screen.BindTables(nullptr, Tables());
        screen.OpenBounces();
        screen.OpenRejects();
        for (TCellarTable* t : {&screen.BouncedTable, &screen.RejectTable}) {
            EXPECT_EQ(t->FieldByName("status_code").Size(), StatusCodeFieldSize) << t->TableName();
            t->Close();
            EXPECT_EQ(Rows(Tables(), t->TableName()), before[t->TableName()]) << t->TableName();
        }
        const std::string log = ReadText(RepairLogFile());
        for (const char* name : {"report_bounce", "report_reject"}) {
            EXPECT_NE(
                log.find(std::string("Status code columns of table ") + name + " widened to 9 characters"),
                std::string::npos)
                << log;
            EXPECT_EQ(log.find(std::string("Address columns of table ") + name) != std::string::npos,
                      c.AddressesWidened)
                << log;
        }

        // The widened tables take the longest code whole and hand it to their readers.
        TBounceData b;
        b.BouncedAddress = "reader@remote.test";
        b.StatusCode = "5.123.456";
        b.Report = "Status: 5.123.456";
        ASSERT_TRUE(screen.RecordBounce(root.File("none.eml"), {"u1", EncodeDate(2026, 12, 14), 0}, {}, b));
        std::string code;
        screen.EnumerateLastBounces([&](const TScoreRecord&, const TSessionData&, const TBounceData& row) {
            if (row.BouncedAddress == b.BouncedAddress) code = row.StatusCode;
        });
        EXPECT_EQ(code, "5.123.456");
        TCellarTable& r = screen.RejectTable;
        screen.OpenRejects();
        r.Append();
        r.FieldByName("reject_address").SetAsString("refused@remote.test");
        r.FieldByName("status_code").SetAsString("4.7.650");
        r.FieldByName("score_recent_entry").SetAsInteger(1);
        r.Post();
        code.clear();
        screen.EnumerateLastRejects([&](const TScoreRecord&, const TSessionData&, const TRejectData& row) {
            if (row.RejectAddress == "refused@remote.test") code = row.StatusCode;
        });
        EXPECT_EQ(code, "4.7.650");
        screen.BouncedTable.Close();
        screen.RejectTable.Close();
    }
}

// While another program holds an old bounce table it stays narrow: a code it would cut is written
// as none (the report keeps it), a code that fits is written as it is; the next open widens it.
TEST_F(WideningTest, AHeldBounceTableStoresNoCodeCut) {
    TScreenModule screen;
    screen.BouncedTable.SetDatabaseName(Tables());
    MakeOldTable(screen.BouncedTable, kOldCodeWidth);
    screen.BindTables(nullptr, Tables());
    {
        THeldTable held(Tables(), "report_bounce");
        ASSERT_TRUE(held.Holding());
        screen.OpenBounces();
        EXPECT_EQ(screen.BouncedTable.FieldByName("status_code").Size(), 5);
        for (const char* code : {"5.1.10", "5.2.2"}) {
            TBounceData b;
            b.BouncedAddress = std::string("r") + code + "@remote.test";
            b.StatusCode = code;
            b.Report = "Status: " + b.StatusCode;
            ASSERT_TRUE(
                screen.RecordBounce(root.File("none.eml"), {"u", EncodeDate(2026, 12, 14), 0}, {}, b));
        }
        std::map<std::string, std::pair<std::string, std::string>> rows;
        screen.EnumerateLastBounces([&](const TScoreRecord&, const TSessionData&, const TBounceData& row) {
            rows[row.BouncedAddress] = {row.StatusCode, row.Report};
        });
        const std::map<std::string, std::pair<std::string, std::string>> expected = {
            {"r5.1.10@remote.test", {"", "Status: 5.1.10"}},
            {"r5.2.2@remote.test", {"5.2.2", "Status: 5.2.2"}}};
        EXPECT_EQ(rows, expected);
        screen.BouncedTable.Close();
        EXPECT_EQ(held.Release(), 0);
    }
    EXPECT_NE(ReadText(RepairLogFile()).find("Status code columns of table report_bounce not widened now: "),
              std::string::npos);
    screen.OpenBounces();
    EXPECT_EQ(screen.BouncedTable.FieldByName("status_code").Size(), StatusCodeFieldSize);
    EXPECT_EQ(screen.BouncedTable.RecordCount(), 2);
    screen.BouncedTable.Close();
}

} // namespace
} // namespace vorn
