// The account module on a scratch tables folder and key file: accounts by protocol and title
// with one SMTP default, the encrypted table whose files never show a typed password, a second
// process reading an account back, and a missing or wrong key file refused with the table's
// bytes unchanged.

#include "common/AccountMod.h"

#include "common/CellarUtils.h"
#include "common/SorvoFolder.h"
#include "dbengine/base/EngineErrors.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "platform/os/KeyFiles.h"
#include "tests/support/RacingProcesses.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn {
namespace {

constexpr const char* TypedPassword = "Tr0ub4dor&3-horse";

int Mode(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// Every file of the folder with its bytes (the creation lock file left out).
std::map<std::string, std::string> FolderBytes(const std::string& folder) {
    std::map<std::string, std::string> bytes;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (!entry.path().string().ends_with(".lock"))
            bytes[entry.path().filename().string()] = test::ReadFileBytes(entry.path().string());
    return bytes;
}

class AccountModTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A table widened on open notes it in the data root's repair log: keep it in ours.
        savedRoot_ = DataRoot;
        DataRoot = root.Path() + "/";
        EngineStartup();
        module.KeyFile = KeyFile();
        module.OpenTable(Tables());
    }
    void TearDown() override {
        module.CloseTable();
        DefaultSession().SetActive(false);
        EngineShutdown();
        DataRoot = savedRoot_;
    }
    std::string Tables() const { return root.Path() + "/Tables"; }
    std::string Config() const { return root.Path() + "/config"; }
    std::string KeyFile() const { return Config() + "/Vorn/account.key"; }
    // Adds an SMTP account with every field filled.
    void SaveSmtp(const std::string& title, bool isDefault, const std::string& password = TypedPassword) {
        ASSERT_TRUE(module.AddAccount("smtp", title));
        TLoginAccount login{title, 0, 587, "smtp.example.org", "mailer-" + title, password, true};
        TSmtpAccount smtp{"news@example.org", 50, 30, isDefault};
        module.SaveSmtpAccount(login, smtp);
    }
    std::vector<std::string> Titles(const std::string& protocol) {
        std::vector<std::string> titles;
        module.OnEachAccount = [&](TAccountModule& m) {
            titles.push_back(m.AccountTable.FieldByName("display_title").AsString());
        };
        module.ForEachAccount(protocol);
        module.OnEachAccount = nullptr;
        return titles;
    }
    // The message of the EAccountKeyError that opening a fresh module raises ("" when none).
    std::string OpenError() {
        TAccountModule other;
        other.KeyFile = KeyFile();
        try {
            other.OpenTable(Tables());
        } catch (const EAccountKeyError& e) {
            return e.what();
        }
        return {};
    }

    test::TScratchFolder root;
    std::string savedRoot_;
    TAccountModule module;
};

TEST_F(AccountModTest, AccountsByProtocolAndTitle) {
    EXPECT_FALSE(module.AddAccount("smtp", "  "));
    EXPECT_TRUE(module.AddAccount("smtp", "Office"));
    EXPECT_FALSE(module.AddAccount("smtp", "Office"));
    EXPECT_TRUE(module.AddAccount("smtp", "office")); // titles keep their case
    EXPECT_TRUE(module.AddAccount("pop", "Office"));  // a title per protocol
    EXPECT_TRUE(module.AddAccount("smtp", "Home"));
    EXPECT_EQ(Titles("smtp"), (std::vector<std::string>{"Home", "Office", "office"}));
    EXPECT_EQ(Titles("pop"), (std::vector<std::string>{"Office"}));
    EXPECT_EQ(Titles("po"), (std::vector<std::string>{}));
    // No range is left behind.
    EXPECT_EQ(module.AccountTable.RecordCount(), 4);

    // A new account has TLS on and no batching.
    TLoginAccount login;
    TSmtpAccount smtp;
    ASSERT_TRUE(module.FindSmtpAccount("Home", login, smtp));
    EXPECT_TRUE(login.UseSsl);
    EXPECT_EQ(login.Port, 0);
    EXPECT_EQ(smtp.BatchMax, 0);
    EXPECT_FALSE(smtp.IsDefault);

    EXPECT_FALSE(module.RenameAccount("smtp", "Home", " "));
    EXPECT_FALSE(module.RenameAccount("smtp", "Home", "Office"));
    EXPECT_FALSE(module.RenameAccount("smtp", "Nowhere", "Else"));
    EXPECT_TRUE(module.RenameAccount("smtp", "Home", "Cabin"));
    EXPECT_FALSE(module.FindSmtpAccount("Home", login, smtp));
    EXPECT_FALSE(module.DeleteAccount("pop", "Cabin"));
    EXPECT_TRUE(module.DeleteAccount("smtp", "Cabin"));
    EXPECT_TRUE(module.FindSmtpAccount("Office", login, smtp));
    EXPECT_FALSE(module.FindSmtpAccount("Cabin", login, smtp));
}

// The port column is 16 bits wide: every port 1-65535 comes back as saved, for both protocols,
// and a port up to 32767 (or 0, the default) is stored as the number it is.
TEST_F(AccountModTest, EveryPortComesBackAsSaved) {
    struct Case {
        int32_t port, stored;
    } cases[] = {{0, 0}, {1, 1}, {25, 25}, {32767, 32767}, {32768, -32768}, {50025, -15511}, {65535, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const std::string title = "P" + std::to_string(c.port);
        ASSERT_TRUE(module.AddAccount("smtp", title));
        module.SaveSmtpAccount({title, 0, c.port, "smtp.example.org", "", "", true},
                               {"a@example.org", 0, 0, false});
        ASSERT_TRUE(module.AddAccount("pop", title));
        module.SavePopAccount({title, 0, c.port, "pop.example.org", "u", "", true},
                              {true, TPopDeleteKind::None});
        EXPECT_EQ(module.AccountTable.FieldByName("port").AsInteger(), c.stored);
        TLoginAccount login;
        TSmtpAccount smtp;
        TPopOptions options;
        ASSERT_TRUE(module.FindSmtpAccount(title, login, smtp));
        EXPECT_EQ(login.Port, c.port);
        ASSERT_TRUE(module.FindPopAccount(title, login, options));
        EXPECT_EQ(login.Port, c.port);
    }
}

TEST_F(AccountModTest, OneDefaultSmtpAccountAndPopRowsUntouched) {
    ASSERT_TRUE(module.AddAccount("pop", "Inbox"));
    module.AccountTable.Edit();
    module.AccountTable.FieldByName("send_default_title").SetAsInteger(1);
    module.AccountTable.Post();
    SaveSmtp("First", true);
    SaveSmtp("Second", false); // a non-default save leaves First the default
    auto isDefault = [&](const std::string& protocol, const std::string& title) {
        module.AccountTable.SetIndexName("ndxProtTitle");
        EXPECT_TRUE(module.AccountTable.FindKey({Variant(protocol), Variant(title)}));
        return module.AccountTable.FieldByName("send_default_title").AsInteger();
    };
    EXPECT_EQ(isDefault("smtp", "First"), 1);
    EXPECT_EQ(isDefault("smtp", "Second"), 0);
    SaveSmtp("Third", true);
    EXPECT_EQ(isDefault("smtp", "First"), 0);
    EXPECT_EQ(isDefault("smtp", "Third"), 1);
    EXPECT_EQ(isDefault("pop", "Inbox"), 1);

    TLoginAccount login;
    TSmtpAccount smtp;
    ASSERT_TRUE(module.FindSmtpAccount("Third", login, smtp));
    EXPECT_EQ(login.DisplayTitle, "Third");
    EXPECT_GT(login.Id, 0);
    EXPECT_EQ(login.Port, 587);
    EXPECT_EQ(login.Server, "smtp.example.org");
    EXPECT_EQ(login.User, "mailer-Third");
    EXPECT_EQ(login.Password, TypedPassword);
    EXPECT_TRUE(login.UseSsl);
    EXPECT_EQ(smtp.SendFromAddress, "news@example.org");
    EXPECT_EQ(smtp.BatchMax, 50);
    EXPECT_EQ(smtp.BatchInterval, 30);
    EXPECT_TRUE(smtp.IsDefault);
    // Turning TLS off is kept (a server without it).
    login.UseSsl = false;
    module.SaveSmtpAccount(login, smtp);
    ASSERT_TRUE(module.FindSmtpAccount("Third", login, smtp));
    EXPECT_FALSE(login.UseSsl);
}

// The table's files never hold the typed password, its key file is private, and a session
// without the key cannot open the table.
TEST_F(AccountModTest, NoPasswordInTheTableFiles) {
    for (const char* title : {"One", "Two", "Three"})
        SaveSmtp(title, false);
    module.CloseTable();
    int files = 0;
    for (const auto& [name, bytes] : FolderBytes(Tables())) {
        if (!name.starts_with("account.")) continue;
        SCOPED_TRACE(name);
        ++files;
        EXPECT_EQ(bytes.find(TypedPassword), std::string::npos);
        EXPECT_EQ(bytes.find("mailer-One"), std::string::npos);
        EXPECT_EQ(bytes.find("smtp.example.org"), std::string::npos);
        EXPECT_EQ(Mode(Tables() + "/" + name), 0600);
    }
    EXPECT_GE(files, 2);
    EXPECT_EQ(Mode(KeyFile()), 0600);
    EXPECT_EQ(Mode(Config() + "/Vorn"), 0700);
    std::string key = test::ReadFileBytes(KeyFile());
    EXPECT_EQ(key.size(), 16u); // 15 characters and a line end

    TCellarSession bare;
    bare.SetSessionName("NoKey");
    TCellarTable plain;
    plain.SetSessionName("NoKey");
    plain.SetDatabaseName(Tables());
    plain.SetTableName("account");
    try {
        plain.Open();
        ADD_FAILURE() << "opened without the key";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_NOTSUFFTABLERIGHTS);
    }
    bare.SetActive(false);
}

// Run by SecondProcessReadsTheAccountBack: the account through the module, the key file found
// through XDG_CONFIG_HOME as every program finds it.
TEST(AccountModChild, ReadBack) {
    const char* tables = std::getenv("VORN_CHILD_TABLES");
    if (!tables) GTEST_SKIP() << "run by SecondProcessReadsTheAccountBack";
    EngineStartup();
    {
        TAccountModule module;
        module.OpenTable(tables);
        TLoginAccount login;
        TSmtpAccount smtp;
        ASSERT_TRUE(module.FindSmtpAccount("Office", login, smtp));
        EXPECT_EQ(login.Password, TypedPassword);
        EXPECT_EQ(login.User, "mailer-Office");
        module.CloseTable();
    }
    DefaultSession().SetActive(false);
    EngineShutdown();
}

TEST_F(AccountModTest, SecondProcessReadsTheAccountBack) {
    SaveSmtp("Office", true);
    module.CloseTable();
    const pid_t child = fork();
    if (child == 0) {
        setenv("VORN_CHILD_TABLES", Tables().c_str(), 1);
        setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) execl(self, self, "--gtest_filter=AccountModChild.ReadBack", nullptr);
        _exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Two programs meet a new configuration and a new tables folder at the same moment: both end up
// with the one key and the one table, and each adds its account.
TEST_F(AccountModTest, TwoProcessesAtFirstUse) {
    module.CloseTable();
    DefaultSession().SetActive(false);
    EngineShutdown();
    const std::string tables = root.Path() + "/Tables2";
    const std::string keyFile = root.Path() + "/config2/Vorn/account.key";
    test::RunRacingProcesses(2, [&](int i) {
        TAccountModule child;
        child.KeyFile = keyFile;
        child.OpenTable(tables);
        const std::string title = "Child " + std::to_string(i);
        const int code = child.AddAccount("smtp", title) ? 0 : 2;
        TLoginAccount login{title, 0, 25, "mx", "u", TypedPassword, true};
        child.SaveSmtpAccount(login, TSmtpAccount{});
        child.CloseTable();
        return code;
    });
    EngineStartup();
    TAccountModule reader;
    reader.KeyFile = keyFile;
    reader.OpenTable(tables);
    EXPECT_EQ(reader.AccountTable.RecordCount(), 2);
    TLoginAccount login;
    TSmtpAccount smtp;
    for (const char* title : {"Child 0", "Child 1"}) {
        ASSERT_TRUE(reader.FindSmtpAccount(title, login, smtp)) << title;
        EXPECT_EQ(login.Password, TypedPassword);
    }
    reader.CloseTable();
}

// A missing, emptied or foreign key file is refused with a message naming it; the table's files
// keep every byte and no new key replaces the missing one.
TEST_F(AccountModTest, MissingOrWrongKeyLeavesTheTableUntouched) {
    SaveSmtp("Office", true);
    module.CloseTable();
    DefaultSession().SetActive(false); // the key leaves the session with it
    const std::string key = test::ReadFileBytes(KeyFile());
    const auto before = FolderBytes(Tables());

    std::filesystem::remove(KeyFile());
    std::string message = OpenError();
    EXPECT_NE(message.find(KeyFile()), std::string::npos) << message;
    EXPECT_NE(message.find("missing"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(KeyFile()));
    EXPECT_EQ(FolderBytes(Tables()), before);

    const std::pair<const char*, const char*> wrongKeys[] = {
        {"AAAAAAAAAAAAAAA\n", "does not open"}, {"\n", "damaged"}, {"0123456789abcdefXYZ", "damaged"}};
    for (const auto& [wrong, says] : wrongKeys) {
        SCOPED_TRACE(wrong);
        std::ofstream(KeyFile(), std::ios::trunc) << wrong;
        message = OpenError();
        EXPECT_NE(message.find(KeyFile()), std::string::npos) << message;
        EXPECT_NE(message.find(says), std::string::npos) << message;
        EXPECT_EQ(FolderBytes(Tables()), before);
        DefaultSession().SetActive(false);
    }

    // With its key back the table opens as before.
    std::ofstream(KeyFile(), std::ios::trunc) << key;
    EXPECT_EQ(OpenError(), "");
    EXPECT_EQ(FolderBytes(Tables()), before);
}

// An encrypted table made when the send-from address held 60 characters is widened under its own
// key when the module opens it: encrypted still, its accounts kept, a 254-character address whole.
TEST_F(AccountModTest, AnOldEncryptedTableIsWidenedUnderItsKey) {
    SaveSmtp("Office", true);
    module.CloseTable();
    std::string key;
    ASSERT_EQ(ReadKeyFile(KeyFile(), key), TKeyFileState::Read);
    {
        TCellarTable old;
        old.SetDatabaseName(Tables());
        old.SetTableName("account");
        old.UpdateIndexDefs();
        old.FieldDefs().Find("send_from_address").Size = 60;
        CreateTableFromDefs(old, key);
        old.Open();
        EXPECT_EQ(old.FieldByName("send_from_address").Size(), 60);
        EXPECT_TRUE(old.Handle()->IsEncrypted());
    }
    TAccountModule again;
    again.KeyFile = KeyFile();
    again.OpenTable(Tables());
    EXPECT_EQ(again.AccountTable.FieldByName("send_from_address").Size(), AddressFieldSize);
    EXPECT_TRUE(again.AccountTable.Handle()->IsEncrypted());
    TLoginAccount login;
    TSmtpAccount smtp;
    ASSERT_TRUE(again.FindSmtpAccount("Office", login, smtp));
    EXPECT_EQ(login.Password, TypedPassword);
    EXPECT_EQ(smtp.SendFromAddress, "news@example.org");
    const std::string longest = std::string(64, 'm') + "@" + std::string(63, 'a') + "." +
                                std::string(63, 'b') + "." + std::string(57, 'c') + ".org";
    smtp.SendFromAddress = longest;
    again.SaveSmtpAccount(login, smtp);
    ASSERT_TRUE(again.FindSmtpAccount("Office", login, smtp));
    EXPECT_EQ(smtp.SendFromAddress, longest);
    again.CloseTable();
}

// A table left unencrypted and empty by a creation cut short is made again, encrypted.
TEST_F(AccountModTest, InterruptedCreationIsMadeAgainEncrypted) {
    module.CloseTable();
    std::filesystem::remove_all(Tables());
    TAccountModule plain;
    plain.AccountTable.SetDatabaseName(Tables());
    EnsureTableExists(plain.AccountTable); // no password: as if the encryption never ran
    TAccountModule again;
    again.KeyFile = KeyFile();
    again.OpenTable(Tables());
    EXPECT_TRUE(again.AccountTable.Handle()->IsEncrypted());
    ASSERT_TRUE(again.AddAccount("smtp", "Office"));
    again.CloseTable();
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

TEST_F(AccountModTest, PopAccountsStoredAndListed) {
    EXPECT_EQ(PopDeleteKind(1), TPopDeleteKind::All);
    EXPECT_EQ(PopDeleteKind(2), TPopDeleteKind::Recognised);
    for (int other : {0, 3, -1, 255})
        EXPECT_EQ(PopDeleteKind(other), TPopDeleteKind::None) << other;

    TPopAccountList list;
    EXPECT_FALSE(module.ListPopAccounts(list));
    struct Row {
        const char* title;
        const char* server;
        const char* user;
        TPopDeleteKind kind;
        bool retrieve;
    } rows[] = {{"Zeta", "a.example.org", "u2", TPopDeleteKind::All, true},
                {"Alpha", "b.example.org", "u1", TPopDeleteKind::Recognised, false},
                {"Mid", "a.example.org", "u1", TPopDeleteKind::None, true}};
    for (const Row& r : rows) {
        ASSERT_TRUE(module.AddAccount("pop", r.title));
        module.SavePopAccount({r.title, 0, 1995, r.server, r.user, TypedPassword, true},
                              {r.retrieve, r.kind});
    }
    SaveSmtp("Zeta", false); // the same title for SMTP is another account

    // Server then user order; the table is opened for the call when closed, and closed again.
    module.CloseTable();
    ASSERT_TRUE(module.ListPopAccounts(list));
    EXPECT_FALSE(module.AccountTable.Active());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].first, "Mid");
    EXPECT_EQ(list[1].first, "Zeta");
    EXPECT_EQ(list[2].first, "Alpha");

    for (const auto& [title, id] : list) {
        SCOPED_TRACE(title);
        TLoginAccount login;
        TPopOptions options;
        ASSERT_TRUE(module.ReadPopAccount(id, login, options));
        const Row& r =
            *std::find_if(std::begin(rows), std::end(rows), [&](const Row& x) { return title == x.title; });
        EXPECT_EQ(login.Server, r.server);
        EXPECT_EQ(login.User, r.user);
        EXPECT_EQ(login.Password, TypedPassword);
        EXPECT_EQ(login.Port, 1995);
        EXPECT_TRUE(login.UseSsl);
        EXPECT_EQ(options.Retrieve, r.retrieve);
        EXPECT_EQ(options.DeleteKind, r.kind);
    }
    TLoginAccount login;
    TPopOptions options;
    EXPECT_FALSE(module.ReadPopAccount(9999, login, options));

    module.OpenTable(Tables());
    ASSERT_TRUE(module.FindPopAccount("Alpha", login, options));
    EXPECT_FALSE(module.FindPopAccount("alpha", login, options));
    // The stored kinds are the numbers 0, 1, 2; TLS may be turned off.
    login.UseSsl = false;
    module.SavePopAccount(login, {false, TPopDeleteKind::All});
    EXPECT_EQ(module.AccountTable.FieldByName("pop_delete_ord").AsInteger(), 1);
    ASSERT_TRUE(module.FindPopAccount("Alpha", login, options));
    EXPECT_FALSE(login.UseSsl);
    EXPECT_EQ(options.DeleteKind, TPopDeleteKind::All);
    TSmtpAccount smtp;
    ASSERT_TRUE(module.FindSmtpAccount("Zeta", login, smtp));
    EXPECT_EQ(login.Server, "smtp.example.org"); // untouched by the POP saves

    // No password in the table files.
    module.CloseTable();
    for (const auto& [name, bytes] : FolderBytes(Tables())) {
        if (name.starts_with("account.")) {
            EXPECT_EQ(bytes.find(TypedPassword), std::string::npos) << name;
        }
    }
    module.OpenTable(Tables());
}

} // namespace
} // namespace vorn
