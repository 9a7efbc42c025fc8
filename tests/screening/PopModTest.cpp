// The mailbox mirror against a real dovecot on loopback, with Python's poplib as the peer: the
// rows, "_UIDL.txt" and the cached files, renumbering after deletes by another client, deletes
// sent by UID, a stopped retrieval, an empty mailbox; and the cache helpers.

#include "screening/PopMod.h"

#include "common/CellarUtils.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "tests/support/LocalPopServer.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::TLocalPopServer;
using test::TScratchFolder;

// Runs TPopModule against a local dovecot and uses poplib as an independent second client, both to
// compare what was fetched and to change the mailbox behind the module's back. SetUp starts the
// engine and the server, fills the account and binds the module; a test then adds messages, calls
// Retrieve or ApplyRequests, and compares rows, cached files and the sequence of stage numbers.
// The account is handed over by SetAccount, so the tests that change it call SetAccount again. A
// last test covers the cache folder helpers without a server.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int Mode(const std::string& path) {
    // The mask drops the file type bits, leaving permissions such as 0600; -1 stands for a path
    // that cannot be read and equals no mode.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> Files(const std::string& folder) {
    // The map sorts by name, so two folders compare equal whatever order the directory lists them
    // in.
    std::map<std::string, std::string> out;
    if (fs::is_directory(folder))
        for (const auto& e : fs::directory_iterator(folder))
            out[e.path().filename().string()] = ReadFile(e.path().string());
    return out;
}

class PopModTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping leaves SetUp here, before the engine is started. TearDown still runs after a
        // skip, which is why it repeats the same test.
        if (!test::DovecotInstalled()) GTEST_SKIP() << "dovecot is not installed (scripts/setup)";
        EngineStartup();
        server = std::make_unique<TLocalPopServer>(dir.File("srv"), false);
        account.Id = 7;
        account.Server = "127.0.0.1";
        account.Port = server->Port();
        account.User = TLocalPopServer::kUser;
        account.Password = TLocalPopServer::kPassword;
        account.UseSsl = false;
        Bind(module);
    }
    void TearDown() override {
        if (!test::DovecotInstalled()) return;
        // The table closes before its session and the engine last; the module itself is destroyed
        // only after TearDown.
        module.RemoteTable.Close();
        DefaultSession().SetActive(false);
        EngineShutdown();
    }
    void Bind(TPopModule& m) {
        m.BindTables(nullptr, dir.File("Tables"));
        m.SetAccount(account, CacheBase());
        m.Client().Connection().ReadTimeout = std::chrono::seconds(20);
    }
    std::string CacheBase() const { return dir.File("In/Remote/"); }
    // The folder name is the account's id, 7, padded to three digits.
    std::string Cache() const { return CacheBase() + "007"; }
    std::vector<TRemoteEmail> Rows() {
        std::vector<TRemoteEmail> rows;
        module.EnumerateMessages(0, 0, [&](TPopModule&, const TRemoteEmail& e) { rows.push_back(e); });
        return rows;
    }
    std::vector<int> RetrieveStages() {
        std::vector<int> stages;
        module.OnRetrieveStage = [&](TPopModule& m) { stages.push_back(static_cast<int>(m.RetrieveStage)); };
        module.Retrieve();
        return stages;
    }
    // first sets the number of the first message, so AddMessages(2, 4) adds Message 4 and Message
    // 5. The body ends in a line with a single dot, which POP3 would read as the end of the
    // message if it were not escaped on the way.
    void AddMessages(int n, int first = 1) {
        for (int i = first; i < first + n; ++i)
            server->AddMessage("From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
                               "@example.org>\nSubject: Message " + std::to_string(i) +
                               "\nDate: Mon, 14 Dec 2026 10:00:00 +0000\n\nBody " + std::to_string(i) +
                               "\n.\n");
    }

    TScratchFolder dir;
    std::unique_ptr<TLocalPopServer> server;
    TPopDataRec account;
    TPopModule module;
};

TEST_F(PopModTest, RetrievalEqualsPoplibAndFollowsTheServer) {
    // The three odd messages cover encoded words with a foreign time zone and a line starting with
    // dots, then raw 8-bit bytes, a folded subject and no date, and last an overlong subject with
    // an unreadable date.
    server->AddMessage("From: =?utf-8?q?J=C3=BCrgen?= <j@example.org>\nSubject: =?iso-8859-1?q?caf=E9?= au "
                       "lait\nDate: Tue, 1 Dec 2026 23:30:00 -0200\n\nHallo\n..dotted\n");
    server->AddMessage("From: raw \xE9t\xE9 <r@example.org>\nSubject: \n\twrapped\n subject\n\nno date\n");
    server->AddMessage("Subject: " + std::string(300, 's') + "\nDate: not a date\n\n" +
                       std::string(9000, 'b') + "\n");
    AddMessages(2, 4);
    // Has to be set before the retrieval, as the Date header is turned into local time while the
    // rows are written.
    setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    const std::vector<int> stages = RetrieveStages();
    // The rows are read after this switch and still show Berlin time, so the stored value is fixed
    // at retrieval.
    setenv("TZ", "UTC", 1);
    ::tzset();
    // Stage 4 comes once per downloaded message, here five times.
    EXPECT_EQ(stages, (std::vector<int>{0, 1, 2, 3, 4, 4, 4, 4, 4, 5}));
    EXPECT_EQ(module.CountOnServer, 5);
    EXPECT_EQ(module.CountNew, 5);

    const std::string peer = dir.File("peer");
    server->Poplib({"fetch", peer});
    auto ours = Files(Cache());
    // Compares names and bytes together, including _UIDL.txt, which the peer writes as well.
    EXPECT_EQ(ours, Files(peer));
    // Mail is private: the folder is open to its owner alone, and so are the files.
    EXPECT_EQ(Mode(Cache()), 0700);
    for (const auto& [name, bytes] : ours)
        EXPECT_EQ(Mode(Cache() + "/" + name), 0600) << name;

    std::vector<TRemoteEmail> rows = Rows();
    ASSERT_EQ(rows.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rows[i].OrderNo, i + 1);
    EXPECT_EQ(rows[0].From, "J\xC3\xBCrgen <j@example.org>");
    EXPECT_EQ(rows[0].Subject, "caf\xC3\xA9 au lait");
    // 23:30 at -0200 is 01:30 UTC, 02:30 in Berlin the next day.
    EXPECT_DOUBLE_EQ(rows[0].EmailDateTime, EncodeDateTime(2026, 12, 2, 2, 30, 0, 0));
    // The lone byte E9 is no valid UTF-8 and comes out as C3 A9, the same letter read as Latin-1.
    EXPECT_EQ(rows[1].From, "raw \xC3\xA9t\xC3\xA9 <r@example.org>");
    // The header starts with an empty line and is folded twice; the folds shrink to single blanks
    // and the leading one goes.
    EXPECT_EQ(rows[1].Subject, "wrapped subject");
    EXPECT_EQ(rows[1].EmailDateTime, 0);
    // 300 characters are cut to 100.
    EXPECT_EQ(rows[2].Subject, std::string(100, 's'));
    EXPECT_EQ(rows[2].EmailDateTime, 0);
    EXPECT_EQ(rows[3].Subject, "Message 4");

    // A second run downloads nothing.
    EXPECT_EQ(RetrieveStages(), (std::vector<int>{0, 1, 2, 5}));
    EXPECT_EQ(module.CountNew, 0);

    // Two messages deleted by another client vanish with their files; the rest renumber.
    const std::string uid1 = ReadFile(Cache() + "/_UIDL.txt").substr(2, 16);
    std::vector<std::string> uids;
    // A cached file is named after its UID plus ".eml", so cutting four characters gives the UID.
    // The list is in name order, which need not be mailbox order, so the checks after the delete
    // go by file name.
    for (const auto& [name, bytes] : ours)
        if (name != "_UIDL.txt") uids.push_back(name.substr(0, name.size() - 4));
    server->Poplib({"delete", uids[0], uids[2]});
    RetrieveStages();
    rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].OrderNo, 1);
    EXPECT_EQ(rows[2].OrderNo, 3);
    EXPECT_FALSE(fs::exists(Cache() + "/" + uids[0] + ".eml"));
    EXPECT_FALSE(fs::exists(Cache() + "/" + uids[2] + ".eml"));
    EXPECT_TRUE(fs::exists(Cache() + "/" + uids[1] + ".eml"));
    // Three messages and the listing.
    EXPECT_EQ(Files(Cache()).size(), 4u);

    // A missing cached file is fetched again.
    fs::remove(Cache() + "/" + uids[1] + ".eml");
    RetrieveStages();
    EXPECT_EQ(module.CountNew, 1);
    EXPECT_TRUE(fs::exists(Cache() + "/" + uids[1] + ".eml"));
    (void)uid1;
}

TEST_F(PopModTest, MarksSentAsDeletesByUidAfterAnotherClientDeleted) {
    AddMessages(5);
    module.Retrieve();
    ASSERT_EQ(Rows().size(), 5u);
    // Marks on messages 2 and 4; then poplib deletes message 1, so the numbers are stale.
    ASSERT_TRUE(module.ToggleDeleteMark(7, 2));
    ASSERT_TRUE(module.ToggleDeleteMark(7, 4));
    // A number without a row is refused.
    EXPECT_FALSE(module.ToggleDeleteMark(7, 99));
    std::string first;
    // The file name gives the UID of message 1, which poplib needs to delete it.
    ASSERT_TRUE(module.FindCachedFile(7, 1, first));
    const std::string uid1 = fs::path(first).stem().string();
    // On the server the marked messages 2 and 4 are now 1 and 3. Deleting by the old numbers would
    // hit messages 3 and 5, so the requests have to find their messages by UID.
    server->Poplib({"delete", uid1});

    std::vector<int> stages;
    module.OnRequestStage = [&](TPopModule&, TRequestStage stage) {
        stages.push_back(static_cast<int>(stage));
    };
    module.ApplyRequests();
    // The pair 6, 7 comes once per deleted message.
    EXPECT_EQ(stages, (std::vector<int>{0, 4, 5, 6, 7, 6, 7, 8, 9}));
    EXPECT_EQ(module.DeletedCount, 2);
    // Five messages less one deleted by poplib and two by the module.
    EXPECT_EQ(server->Poplib({"count"}), "2\n");
    // What is left are messages 3 and 5.
    const std::string peer = dir.File("peer");
    server->Poplib({"fetch", peer});
    std::string subjects;
    // "Subject: " has nine characters and so has "Message 3", hence both nines.
    for (const auto& [name, bytes] : Files(peer))
        if (name != "_UIDL.txt") subjects += bytes.substr(bytes.find("Subject: ") + 9, 9) + ";";
    EXPECT_NE(subjects.find("Message 3"), std::string::npos);
    EXPECT_NE(subjects.find("Message 5"), std::string::npos);

    // No marks: stage 0 only, no connection.
    module.Retrieve();
    stages.clear();
    module.ApplyRequests();
    EXPECT_EQ(stages, (std::vector<int>{0}));
}

TEST_F(PopModTest, RowMarkedRetrieveAndDeleteIsNotDeleted) {
    // Set before the retrieval, so that the new rows arrive marked for retrieving; the toggle
    // below then adds the delete mark to row 1.
    account.RetrieveByDefault = true;
    module.SetAccount(account, CacheBase());
    AddMessages(2);
    module.Retrieve();
    ASSERT_TRUE(module.ToggleDeleteMark(7, 1));
    std::vector<int> stages;
    module.OnRequestStage = [&](TPopModule&, TRequestStage stage) {
        stages.push_back(static_cast<int>(stage));
    };
    // The handler reports a failed copy through ok. A message whose copy failed must stay on the
    // server, as it would otherwise be lost.
    module.OnCopyMessage = [](TPopModule&, const std::string&, bool& ok) { ok = false; };
    module.ApplyRequests();
    EXPECT_EQ(stages, (std::vector<int>{0, 1, 3, 1, 3})); // both copies fail; no connection
    // Two copies fail, but just row 1 also carried the delete mark.
    EXPECT_EQ(module.CopyFailuresMarkedDelete, 1);
    EXPECT_EQ(server->Poplib({"count"}), "2\n");
}

TEST_F(PopModTest, StopDuringTenDownloadsKeepsTheDownloadedRows) {
    AddMessages(10);
    std::vector<int> stages;
    module.OnRetrieveStage = [&](TPopModule& m) {
        stages.push_back(static_cast<int>(m.RetrieveStage));
        // Stop is set from within the handler, while the retrieval is running. Retrieve then
        // returns normally, without an exception.
        if (m.RetrieveStage == TRetrieveStage::Downloading && m.DownloadIndex == 4) m.Stop = true;
    };
    module.Retrieve();
    std::vector<TRemoteEmail> rows = Rows();
    // The listing named ten messages; the six not downloaded must have no rows, or the mirror
    // would show mail without a file.
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rows[i].Subject, "Message " + std::to_string(i + 1));
    EXPECT_EQ(Files(Cache()).size(), 5u); // four messages and the listing
    // The next retrieval finds the other six new.
    module.OnRetrieveStage = nullptr;
    module.Retrieve();
    EXPECT_EQ(module.CountNew, 6);
    EXPECT_EQ(Rows().size(), 10u);
}

TEST_F(PopModTest, LinesOfAnyLengthAreMirroredOnce) {
    // A 200 kB and a 2 MiB line (an unwrapped header and body) between two normal messages.
    std::vector<std::string> sent = {
        "Subject: first\n\nshort\n",
        "Subject: wide header\nX-Long: " + std::string(200 * 1024, 'h') + "\n\nbody\n",
        "Subject: wide body\n\n" + std::string(2 << 20, 'b') + "\n.\n",
        "Subject: last\n\nshort\n",
    };
    // The stored messages have bare LF line ends; the expected bytes are converted to CRLF below,
    // since the cache keeps the line ends of the protocol.
    for (const std::string& m : sent)
        server->AddMessage(m);
    EXPECT_EQ(RetrieveStages(), (std::vector<int>{0, 1, 2, 3, 4, 4, 4, 4, 5}));
    EXPECT_EQ(module.SkippedCount, 0);
    const std::vector<TRemoteEmail> rows = Rows();
    ASSERT_EQ(rows.size(), 4u);
    std::vector<std::string> cached;
    for (const auto& [name, bytes] : Files(Cache()))
        if (name != "_UIDL.txt") cached.push_back(bytes);
    ASSERT_EQ(cached.size(), 4u);
    // Files come in UID order and not in the order sent, so both sides are sorted by size. The
    // four lengths differ, if only by one byte between "first" and "last", which makes the order
    // certain.
    std::sort(cached.begin(), cached.end(),
              [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    std::vector<std::string> expected;
    for (std::string m : sent) {
        std::string crlf;
        for (char c : m)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        expected.push_back(crlf);
    }
    std::sort(expected.begin(), expected.end(),
              [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    // A plain truth test, because EXPECT_EQ would print megabytes of text on a mismatch.
    EXPECT_TRUE(cached == expected);
    EXPECT_EQ(rows[1].Subject, "wide header");
    EXPECT_EQ(rows[3].Subject, "last");
    // The second run fetches nothing.
    EXPECT_EQ(RetrieveStages(), (std::vector<int>{0, 1, 2, 5}));
    EXPECT_EQ(module.CountNew, 0);
}

TEST_F(PopModTest, EmptyMailboxLeavesTheRows) {
    EXPECT_EQ(RetrieveStages(), (std::vector<int>{0, 1, 2, 5}));
    EXPECT_EQ(module.CountOnServer, 0);
    // -1 and not 0: an empty mailbox ends the run before new messages are counted, unlike a second
    // run that finds nothing new.
    EXPECT_EQ(module.CountNew, -1);
    EXPECT_FALSE(fs::exists(Cache() + "/_UIDL.txt"));
}

TEST_F(PopModTest, WrongPasswordEndsWithTheClosingStage) {
    account.Password = "wrong";
    // Hands the changed password to the module, which was bound with the right one in SetUp.
    module.SetAccount(account, CacheBase());
    std::vector<int> stages;
    module.OnRetrieveStage = [&](TPopModule& m) { stages.push_back(static_cast<int>(m.RetrieveStage)); };
    EXPECT_THROW(module.Retrieve(), EPop3ReplyError);
    // The login fails before stage 1, yet the closing stage 5 still comes.
    EXPECT_EQ(stages, (std::vector<int>{0, 5}));
    EXPECT_EQ(server->Log().find("wrong"), std::string::npos);
}

TEST(PopCache, FoldersAndSessions) {
    TScratchFolder dir;
    const std::string base = dir.File("In/Remote/");
    // Ids are padded to three digits but not cut, so 1234 keeps four.
    EXPECT_EQ(AccountCacheFolder(1, base), base + "001");
    EXPECT_EQ(AccountCacheFolder(42, base), base + "042");
    EXPECT_EQ(AccountCacheFolder(1234, base), base + "1234");
    // Starts as true, so the next check shows that the flag is written even when no folder is
    // made.
    bool created = true;
    EXPECT_FALSE(EnsureAccountCacheFolder(1, base, false, &created));
    EXPECT_FALSE(created);
    EXPECT_TRUE(EnsureAccountCacheFolder(1, base, true, &created));
    EXPECT_TRUE(created);
    EXPECT_EQ(Mode(base + "001"), 0700);
    // The result says that the folder exists, the flag whether this call made it.
    EXPECT_TRUE(EnsureAccountCacheFolder(1, base, true, &created));
    EXPECT_FALSE(created);

    // The tree goes; what a link points at stays.
    dir.Write("keep/file", "x");
    dir.Write("In/Remote/001/a.eml", "a");
    // Removing the tree must delete the link itself and not follow it into keep.
    fs::create_directory_symlink(dir.File("keep"), base + "001/link");
    EXPECT_TRUE(DeleteFolderTree(base + "001"));
    EXPECT_FALSE(fs::exists(base + "001"));
    EXPECT_TRUE(fs::exists(dir.File("keep/file")));
    // Nothing is left to delete, which is reported as false.
    EXPECT_FALSE(DeleteFolderTree(base + "001"));

    auto a = CreateThreadSession();
    auto b = CreateThreadSession();
    EXPECT_EQ(a->SessionName().rfind("ThreadSession", 0), 0u);
    // Both sessions are alive at once, so their names must differ.
    EXPECT_NE(a->SessionName(), b->SessionName());
}

} // namespace
} // namespace vorn
