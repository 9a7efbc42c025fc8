// Session, directories and the shared open table: sharing, temporary tables, every lock with its
// ranges, retries and exclusions (between sessions and processes), transactions, a lock stress run.

#include "tests/dbengine/TableTestSupport.h"

#include "dbengine/files/FileLayer.h"
#include "platform/os/ByteRangeLocks.h"
#include "platform/os/TempFiles.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace vorn {
namespace {

using test::CodeOf;

// The fallback also stands when the text is no number: from_chars changes value only on success.
// It skips no blanks and accepts no plus sign, so "40" gives 40, "40x" gives 40 as well, but " 40"
// and an empty text give the fallback.
int EnvInt(const char* name, int fallback) {
    const char* text = getenv(name);
    if (!text) return fallback;
    int value = fallback;
    std::from_chars(text, text + strlen(text), value);
    return value;
}

// ---- Locks by name, shared by the tests and the helper process ----------------------------

// "rec" (record n), "table", "read", "write".
uint16_t TakeLock(TDataTable& table, const std::string& kind, int32_t n) {
    // CodeOf yields 0 when the call goes through and the engine's error code when it throws, so
    // callers compare with 0 or a CELLAR_ code. An unknown kind matches no branch and looks just
    // like a lock that was taken; n counts only for "rec".
    return CodeOf([&] {
        if (kind == "rec") {
            table.LockRecord(n);
        } else if (kind == "table") {
            table.LockTable();
        } else if (kind == "read") {
            table.ReadLock();
        } else if (kind == "write") {
            table.WriteLock();
        }
    });
}

// Must be called with the same kind and n as the TakeLock it undoes. As there, an unknown kind
// does nothing and reports 0.
uint16_t ReleaseLock(TDataTable& table, const std::string& kind, int32_t n) {
    return CodeOf([&] {
        if (kind == "rec")
            table.UnlockRecord(n);
        else if (kind == "table")
            table.UnlockTable();
        else if (kind == "read")
            table.ReadUnlock();
        else if (kind == "write")
            table.WriteUnlock();
    });
}

// ---- The helper process -------------------------------------------------------------------
// Commands (one per line on fd 3, one answer line on fd 4: "ok[ <value>]" or "err <code>"):
//   open <s> <folder> <table> | settings <s> <retries> <wait ms> <system tries>
//   hold <s> <table> <kind> <n> | release <s> <table> <kind> <n>
//   read <s> <table> <n> | write <s> <table> <n> <value>
//   inc <sessions> <folder> <table> <records> <iterations>   (one thread per session)
//   start <s> | commit <s> | rollback <s> | quit

struct THelperSession {
    // Owns everything the raw pointers below refer to: the directory and its tables come from this
    // session and are never deleted here.
    std::unique_ptr<TDataSession> Session = std::make_unique<TDataSession>();
    // Null until the first "open". Later opens keep this directory and ignore the folder they
    // name; "start", "commit" and "rollback" use it unchecked, so an open has to come first.
    TDataDirectory* Directory = nullptr;
    // Keyed by the name exactly as the command spelled it, although the engine itself ignores
    // case. Opening the same name again overwrites the pointer.
    std::map<std::string, TDataTable*> Tables;
    // Remembered per session so that "settings" may be sent before "open": each table opened later
    // gets this number too.
    int SystemTries = DefaultSystemLockTries;
};

// Thread body of the "inc" command. Each worker has a session of its own, so the threads compete
// for locks as separate users would. No engine or standard exception may leave a thread, since
// that would end the whole process; both kinds become text in error, which stays empty on success.
void IncrementWorker(const std::string& folder, const std::string& tableName, int records, int iterations,
                     int seed, std::string& error) {
    try {
        TDataSession session;
        // 255 is the largest count the 8-bit setting can hold. With 5 ms of wait a record or table
        // lock is tried for about 255 x 5 = 1275 ms before it fails, which gives the competing
        // workers time to finish their turns.
        session.SetLockRetryCount(255);
        session.SetLockWaitTime(5);
        TDataDirectory* directory = session.OpenDirectory("db", folder);
        TDataTable* table = nullptr;
        // A refusal can come back as a negative result without an exception, so it is turned into
        // one here and reported as "err 1 open refused".
        if (directory->OpenTable(tableName, table, false, false, false, false) != 0)
            throw std::runtime_error("open refused");
        // Records count from 1, and the seed shifts where the round begins. With 3 records and
        // seed 7 the worker visits records 2, 3, 1, 2 and so on, because 1 + 7 % 3 = 2.
        for (int i = 0; i < iterations; ++i)
            test::IncrementCounter(*table, 1 + (i + seed) % records);
        directory->ReleaseTable(table, false);
    } catch (const ECellarEngineError& e) {
        error = "err " + std::to_string(e.ErrorCode);
    } catch (const std::exception& e) {
        error = std::string("err 1 ") + e.what();
    }
}

// Serves commands until "quit" or the end of the input, which also comes when the parent closes
// its end. Commands and answers have descriptors of their own, so whatever the test framework
// prints on standard output cannot get between the answers.
void RunHelper() {
    FILE* in = fdopen(3, "r");
    FILE* out = fdopen(4, "w");
    if (!in || !out) return;
    // The file list is shared by the whole process and has to exist before a session opens files;
    // it is created only if nothing else has done so.
    if (!FileListExists()) CreateFileList();
    std::map<int, THelperSession> sessions;
    char line[4096];
    // A command must fit into the buffer with its line end. A longer one would be read as two
    // commands and would get two answers, which puts the parent out of step.
    while (fgets(line, sizeof line, in)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string reply = "ok";
        try {
            if (command == "quit") {
                // The break below skips the common answer at the end of the loop, so "quit" has to
                // write and flush its own.
                fprintf(out, "ok\n");
                fflush(out);
                break;
            } else if (command == "inc") {
                int count = 1, records = 1, iterations = 1;
                std::string folder, tableName;
                words >> count >> folder >> tableName >> records >> iterations;
                // Given its full size before the first thread starts. The threads hold references
                // to the elements, which a growing vector would invalidate.
                std::vector<std::string> errors(static_cast<size_t>(count));
                std::vector<std::thread> threads;
                // Seeds differ by 7 between the threads and by process id between the helpers.
                // With 3 records, neighbouring threads therefore begin on different records, as 7
                // % 3 = 1. std::ref is needed because std::thread copies its arguments otherwise.
                for (int t = 0; t < count; ++t)
                    threads.emplace_back(IncrementWorker, folder, tableName, records, iterations,
                                         t * 7 + getpid(), std::ref(errors[static_cast<size_t>(t)]));
                // The errors may be read only after the joins; until then the workers can still be
                // writing them.
                for (auto& thread : threads)
                    thread.join();
                // One command gets one answer, so if several workers failed, the last failure is
                // the one reported.
                for (auto& error : errors)
                    if (!error.empty()) reply = error;
            } else {
                int s = 0;
                words >> s;
                // The first mention of a session number creates the session, whichever command it
                // comes with.
                THelperSession& session = sessions[s];
                if (command == "open") {
                    std::string folder, tableName;
                    words >> folder >> tableName;
                    // Opened once per session, so the reference count of the directory does not
                    // grow with each table.
                    if (!session.Directory) session.Directory = session.Session->OpenDirectory("db", folder);
                    TDataTable* table = nullptr;
                    int32_t result =
                        session.Directory->OpenTable(tableName, table, false, false, false, false);
                    // The result is the error code with its sign turned. The text already has the
                    // form of an answer, and the handler below passes on messages that begin with
                    // "err " unchanged.
                    if (result < 0) throw std::runtime_error("err " + std::to_string(-result));
                    table->SystemLockTries = session.SystemTries;
                    session.Tables[tableName] = table;
                } else if (command == "settings") {
                    int retries = 0, wait = 0, tries = 0;
                    words >> retries >> wait >> tries;
                    // The casts keep only the low bits: 256 retries would arrive as 0, so callers
                    // stay within 255 retries and 65535 ms.
                    session.Session->SetLockRetryCount(static_cast<uint8_t>(retries));
                    session.Session->SetLockWaitTime(static_cast<uint16_t>(wait));
                    // Stored for tables still to be opened, then set on those already open, so the
                    // order of "settings" and "open" does not matter.
                    session.SystemTries = tries;
                    for (auto& [name, table] : session.Tables)
                        table->SystemLockTries = tries;
                } else if (command == "start") {
                    session.Directory->StartTransaction();
                } else if (command == "commit") {
                    session.Directory->Commit(true, false);
                } else if (command == "rollback") {
                    session.Directory->Rollback();
                } else {
                    std::string tableName;
                    words >> tableName;
                    // A name that was not opened makes at() throw, which is answered with "err 1"
                    // instead of ending the helper.
                    TDataTable& table = *session.Tables.at(tableName);
                    if (command == "hold" || command == "release") {
                        std::string kind;
                        int n = 0;
                        words >> kind >> n;
                        const uint16_t code =
                            command == "hold" ? TakeLock(table, kind, n) : ReleaseLock(table, kind, n);
                        // A refused lock is an ordinary answer here, and the session with its
                        // other locks lives on for the next command.
                        if (code) reply = "err " + std::to_string(code);
                    } else if (command == "read") {
                        int n = 0;
                        words >> n;
                        reply = "ok " + std::to_string(test::ReadCounter(table, n));
                    } else if (command == "write") {
                        int n = 0, value = 0;
                        words >> n >> value;
                        test::WriteCounter(table, n, value);
                    } else {
                        reply = "err 0";
                    }
                }
            }
        } catch (const ECellarEngineError& e) {
            // Errors are answered and the loop goes on: the parent expects exactly one line per
            // command, and the helper has to keep the locks it already holds.
            reply = "err " + std::to_string(e.ErrorCode);
        } catch (const std::exception& e) {
            // rfind with position 0 tests only whether the message starts with "err ". The refused
            // open above passes with its code; any other standard exception becomes "err 1".
            reply = std::string(e.what()).rfind("err ", 0) == 0 ? e.what() : std::string("err 1");
        }
        fprintf(out, "%s\n", reply.c_str());
        // The stream is a pipe and therefore fully buffered. Without the flush the answer would
        // stay here while the parent waits for it.
        fflush(out);
    }
    // The sessions are still in scope and their destructors do not run, so locks still held at
    // this point are dropped by the kernel as the process ends.
    _exit(0); // no test report, no clean-up of other tests' state
}

// The DISABLED_ prefix keeps this out of ordinary runs. The environment check also skips it when
// somebody runs the disabled tests by hand, because descriptors 3 and 4 are then not the parent's
// pipes.
TEST(TableHelperProcess, DISABLED_Main) {
    if (!getenv("VORN_TABLE_HELPER")) GTEST_SKIP() << "runs only as the second process of the table tests";
    RunHelper();
}

// ---- Fixture ------------------------------------------------------------------------------

class DataTableTest : public ::testing::Test {
protected:
    // Gives each test two independent sessions in one process, both with the scratch folder as
    // private folder. A lock attempt of theirs fails after one try, so that expected refusals cost
    // no time; tests about waiting raise the numbers themselves.
    void SetUp() override {
        if (!FileListExists()) {
            CreateFileList();
            // Remembered so that TearDown frees the list only if this fixture made it.
            m_ownList = true;
        }
        m_dir = m_scratch.Path() + "/";
        m_first = std::make_unique<TDataSession>();
        m_second = std::make_unique<TDataSession>();
        for (TDataSession* s : {m_first.get(), m_second.get()}) {
            s->SetPrivateDir(m_dir);
            s->SetLockRetryCount(0);
            s->SetLockWaitTime(1);
        }
    }

    void TearDown() override {
        // The sessions go first, because closing their tables still needs the file list. A test
        // may already have reset a session; resetting an empty pointer does nothing.
        m_first.reset();
        m_second.reset();
        if (m_ownList) FreeFileList();
    }

    // Opens a table through the session's directory for m_dir, returning null if the open is
    // refused. Each call adds a reference to that directory which is not given back; the session
    // drops it when it is freed. EXPECT is used since ASSERT cannot return from a function with a
    // result.
    TDataTable* OpenIn(TDataSession& session, const std::string& name, bool exclusive = false) {
        TDataDirectory* directory = session.OpenDirectory("db", m_dir);
        TDataTable* table = nullptr;
        EXPECT_EQ(directory->OpenTable(name, table, exclusive, false, false, false), 0);
        // Two attempts at the read and write locks are enough to see a refusal quickly.
        if (table) table->SystemLockTries = 2;
        return table;
    }

    test::TScratchFolder m_scratch;
    std::string m_dir; // the scratch folder with a final "/"
    std::unique_ptr<TDataSession> m_first;
    std::unique_ptr<TDataSession> m_second;
    bool m_ownList = false;
};

// ---- Session ------------------------------------------------------------------------------

TEST(DataSessionTest, DefaultsAndProgressStep) {
    TDataSession session;
    EXPECT_EQ(session.ProgressSteps(), 20);
    EXPECT_EQ(session.LockRetryCount(), 15);
    EXPECT_EQ(session.LockWaitTime(), 100);
    EXPECT_EQ(session.LockProtocol(), lpPessimistic);
    EXPECT_FALSE(session.StrictChangeDetection());
    EXPECT_FALSE(session.ForceBufferFlush());
    EXPECT_EQ(session.RecordBufferBytes, 16384);
    EXPECT_EQ(session.MaxCachedBlobBlocks, 8192);
    EXPECT_FALSE(session.IsRemote());
    EXPECT_EQ(session.ServerAddressForMessages(), "127.0.0.1");
    // As soon as a remote host is named, messages show it in place of the local address.
    session.RemoteHost = "db.example";
    EXPECT_EQ(session.ServerAddressForMessages(), "db.example");

    // The step is 100 divided by the number of steps, rounded down: 3 steps give 33, and 200 steps
    // give 0. A count of 0 is treated like 1 and gives 100, so nothing divides by zero.
    const std::pair<uint16_t, uint16_t> cases[] = {{0, 100}, {20, 5}, {3, 33}, {1, 100}, {200, 0}};
    for (auto [steps, step] : cases) {
        session.SetProgressSteps(steps);
        EXPECT_EQ(session.ProgressStep(), step) << steps;
    }
}

// The empty password is ignored, an exact repeat is stored once, and case counts. The three adds
// below therefore leave two entries, and removing "Secret" leaves "secret" alone.
TEST(DataSessionTest, PasswordList) {
    TDataSession session;
    session.AddPassword("");
    EXPECT_TRUE(session.Passwords().empty());
    session.AddPassword("Secret");
    session.AddPassword("Secret");
    session.AddPassword("secret");
    ASSERT_EQ(session.Passwords().size(), 2u);
    EXPECT_TRUE(session.PasswordExists("secret"));
    EXPECT_FALSE(session.PasswordExists("SECRET"));
    session.RemovePassword("Secret");
    EXPECT_FALSE(session.PasswordExists("Secret"));
    EXPECT_TRUE(session.PasswordExists("secret"));
    session.AddPassword("other");
    session.RemoveAllPasswords();
    EXPECT_TRUE(session.Passwords().empty());
}

TEST(DataSessionTest, PrivateDirectory) {
    TDataSession session;
    EXPECT_FALSE(session.CurrentDirectory().empty());
    EXPECT_EQ(session.CurrentDirectory().back(), '/');
    // Blanks around the path go, the one inside it stays, and the final slash is added. Other code
    // can append a file name directly.
    session.SetPrivateDir("  /tmp/some place  ");
    EXPECT_EQ(session.GetPrivateDir(), "/tmp/some place/");
    session.SetPrivateDir("");
    EXPECT_EQ(session.GetPrivateDir(), session.CurrentDirectory());
}

// ---- Directories --------------------------------------------------------------------------

TEST_F(DataTableTest, OneFolderOneDirectory) {
    TDataDirectory* a = m_first->OpenDirectory("one", m_dir);
    // The same folder in another spelling: blanks around it, no direct final slash, and a "/./" at
    // the end. The alias differs too, so only the folder decides whether a directory is shared.
    TDataDirectory* b = m_first->OpenDirectory("two", "  " + m_dir.substr(0, m_dir.size() - 1) + "/./ ");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->ReferenceCount(), 2);
    // The same folder through a link is still the same folder.
    const std::string link = m_dir + "link";
    ASSERT_EQ(symlink(m_dir.c_str(), link.c_str()), 0);
    EXPECT_EQ(m_first->OpenDirectory("three", link), a);
    EXPECT_EQ(a->ReferenceCount(), 3);
    // Three opens are matched by two closes, so one reference remains and the directory must still
    // work; only the third close takes it out of the session's list.
    m_first->CloseDirectory(a);
    m_first->CloseDirectory(a);
    ASSERT_EQ(m_first->Directories().size(), 1u);
    test::CreateCounterTable(*a, "still", 1);
    EXPECT_TRUE(a->TableExists("STILL", false));
    m_first->CloseDirectory(a);
    EXPECT_TRUE(m_first->Directories().empty());
    m_first->CloseDirectory(a); // not the session's any more: nothing happens
    // Another session has its own directory object.
    EXPECT_NE(m_second->OpenDirectory("one", m_dir), nullptr);
}

TEST_F(DataTableTest, TableSharingAndExclusiveUse) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "members", 2);
    EXPECT_TRUE(directory->Tables().empty());

    TDataTable* first = nullptr;
    TDataTable* second = nullptr;
    ASSERT_EQ(directory->OpenTable("members", first, false, false, false, false), 0);
    // Names are compared without surrounding blanks and without regard to case, so this is a
    // second cursor on the same table object and not a second open of the files.
    ASSERT_EQ(directory->OpenTable(" MEMBERS ", second, false, false, false, false), 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->OpenCount(), 2);
    EXPECT_EQ(first->UserCursorCount(), 2);
    // An SQL result cursor does not count as a user cursor.
    TDataTable* result = nullptr;
    // The seventh argument marks the SQL result cursor, and the matching release below passes the
    // same mark as its fourth.
    ASSERT_EQ(directory->OpenTable("members", result, false, false, false, false, true, false), 0);
    EXPECT_EQ(first->UserCursorCount(), 2);
    ASSERT_EQ(directory->ReleaseTable(result, false, false, true), 0);

    TDataTable* denied = nullptr;
    // Within one session a refusal comes back as the negative code. A refusal by the file layer,
    // as for the other session further down, is thrown and carries the positive code.
    EXPECT_EQ(directory->OpenTable("members", denied, true, false, false, false), -CELLAR_OSEACCES);
    EXPECT_EQ(directory->DeleteTable("members", false), -CELLAR_OSEACCES);
    EXPECT_EQ(directory->RenameTable("members", "people", false, false), -CELLAR_OSEACCES);
    EXPECT_EQ(directory->ReleaseTable(nullptr, false), -CELLAR_OSENOENT);
    // Each successful open needs its own release. The object leaves the directory's list with the
    // last one, and only then do exclusive use, rename and delete become possible.
    ASSERT_EQ(directory->ReleaseTable(first, false), 0);
    ASSERT_EQ(directory->ReleaseTable(second, false), 0);
    EXPECT_TRUE(directory->Tables().empty());

    // Exclusive: a second opener is refused, a clone of the exclusive cursor shares.
    TDataTable* alone = nullptr;
    ASSERT_EQ(directory->OpenTable("members", alone, true, false, false, false), 0);
    EXPECT_EQ(directory->OpenTable("members", denied, false, false, false, false), -CELLAR_OSEACCES);
    TDataTable* clone = nullptr;
    // The fourth argument says that this open clones an existing cursor, which is why it may share
    // a table that refuses ordinary openers.
    ASSERT_EQ(directory->OpenTable("members", clone, false, true, false, false), 0);
    EXPECT_EQ(clone, alone);
    // Another session (another process alike) is refused by the file layer.
    TDataDirectory* other = m_second->OpenDirectory("db", m_dir);
    EXPECT_EQ(CodeOf([&] { other->OpenTable("members", denied, false, false, false, false); }),
              CELLAR_OSEACCES);
    // The refused open must not leave a half-open table in the other directory's list.
    EXPECT_TRUE(other->Tables().empty());
    directory->ReleaseTable(clone, false);
    directory->ReleaseTable(alone, false);

    // Closed: rename and delete work, and the table is gone.
    EXPECT_EQ(directory->RenameTable("members", "people", false, false), 0);
    EXPECT_FALSE(directory->TableExists("members", false));
    // An extension in the name is ignored, so "people.dat" finds the table "people".
    EXPECT_TRUE(directory->TableExists("people.dat", false));
    EXPECT_EQ(directory->DeleteTable("people", false), 0);
    EXPECT_FALSE(directory->TableExists("people", false));
    // Deleting a table has to take its index file along, or the next table of that name would meet
    // a stray one.
    EXPECT_FALSE(std::filesystem::exists(m_dir + "people.IDX"));
    EXPECT_EQ(CodeOf([&] { directory->OpenTable("people", denied, false, false, false, false); }),
              CELLAR_OSENOENT);
}

TEST_F(DataTableTest, MissingIndexFileIsRecreated) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "orders", 3);
    // Done while no cursor has the table open, so the next open has to notice the loss.
    ASSERT_TRUE(std::filesystem::remove(m_dir + "orders.IDX"));
    TDataTable* table = OpenIn(*m_first, "orders");
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->IndexRecreated());
    EXPECT_TRUE(std::filesystem::exists(m_dir + "orders.IDX"));
    // The records live in the data file, so they are all still there after the index file was made
    // anew.
    EXPECT_EQ(test::ReadCounter(*table, 3), 0);
}

TEST_F(DataTableTest, TheIndexFileKnowsTheCollationItsKeysWereOrderedUnder) {
    constexpr uint16_t German = 0x0407; // sort 1: phone book
    // The version that the collation library reports for this language and sort order now; it is
    // what the header must carry after creation.
    const TCollationVersion german = GetCollationVersion(German, 1);
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    TTableCreateParams params = test::CounterTableParams();
    params.LanguageId = German;
    params.SortId = 1;
    TDataTable* table = nullptr;
    ASSERT_EQ(directory->CreateTableFiles("names", params, false, false, table), 0);
    EXPECT_EQ(table->IndexFile().Header().CollationVersion, german);
    ASSERT_EQ(directory->ReleaseTable(table, false), 0);
    // Read after the release, so the bytes checked are those on disk and not a buffer. The size
    // check that follows keeps the comparison inside the block.
    std::vector<uint8_t> bytes = test::FileBytes(m_dir + "names.IDX");
    ASSERT_GE(bytes.size(), IndexBlockSize);
    EXPECT_TRUE(
        std::equal(german.begin(), german.end(), bytes.begin() + IndexHeaderOffset::CollationVersion));

    table = OpenIn(*m_first, "names");
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(table->IndexFile().CollationChanged());
    ASSERT_EQ(directory->ReleaseTable(table, false), 0);

    // As if the indexes were built under another ICU: the open says so.
    bytes[IndexHeaderOffset::CollationVersion] ^= 0x01;
    {
        // The inner block closes the stream, and so writes the bytes out, before the table is
        // opened again.
        std::ofstream out(m_dir + "names.IDX", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    table = OpenIn(*m_first, "names");
    ASSERT_NE(table, nullptr);
    // A changed collation does not prevent the open; it is only reported, and the caller decides
    // what to do with the indexes.
    EXPECT_TRUE(table->IndexFile().CollationChanged());
    ASSERT_EQ(directory->ReleaseTable(table, false), 0);

    // A recreated index file is empty and so in the current order.
    ASSERT_TRUE(std::filesystem::remove(m_dir + "names.IDX"));
    table = OpenIn(*m_first, "names");
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->IndexRecreated());
    EXPECT_FALSE(table->IndexFile().CollationChanged());
    EXPECT_EQ(table->IndexFile().Header().CollationVersion, german);
    ASSERT_EQ(directory->ReleaseTable(table, false), 0);
}

TEST_F(DataTableTest, TemporaryTableNames) {
    // The prefix is the first five digits of the number without its sign: 1234567 gives "12345"
    // and -42 gives "42".
    EXPECT_EQ(TempTableNamePrefix(1234567), "12345");
    EXPECT_EQ(TempTableNamePrefix(-42), "42");
    EXPECT_EQ(TempTableNamePrefix(0), "0");

    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    // Asking for a name also reserves it by creating the file, so two calls cannot return the same
    // one. The number before the extension counts up from 0.
    const std::string first = directory->GetTempTableName(false);
    const std::string second = directory->GetTempTableName(false);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(m_dir, 0), 0u) << first; // in the private folder
    EXPECT_EQ(first.substr(first.size() - 5), "0.DAT");
    EXPECT_EQ(second.substr(second.size() - 5), "1.DAT");
    struct stat info {};
    // lstat looks at the file itself and would not follow a link put in its place. Mode 0600 means
    // that only the owner can read and write it.
    ASSERT_EQ(lstat(first.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The reserved name makes a table of any directory.
    TDataTable* table = nullptr;
    ASSERT_EQ(directory->CreateTableFiles(first, test::CounterTableParams(), false, true, table), 0);
    EXPECT_TRUE(directory->TableExists(first, false));
    directory->ReleaseTable(table, true);

    // Names for in-memory tables are counted separately, so this one starts at 0 again after two
    // names on disk.
    const std::string memory = directory->GetTempTableName(true);
    EXPECT_EQ(memory.substr(memory.size() - 5), "0.DAT");
}

TEST_F(DataTableTest, InMemoryTablesAreTheirOwnKind) {
    // The name "MEMORY" is recognised in any case and stands for a directory without a path.
    TDataDirectory* memory = m_first->OpenDirectory("MEMORY", "");
    EXPECT_EQ(memory->Path(), "");
    EXPECT_EQ(m_first->OpenDirectory("memory", ""), memory);
    TDataDirectory* disk = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*disk, "same", 1);
    TDataTable* inMemory = nullptr;
    // CounterTableParams only describes the table and adds no record. That makes the two tables
    // called "same" easy to tell apart: one record on disk, none in memory.
    ASSERT_EQ(memory->CreateTableFiles("same", test::CounterTableParams(), true, false, inMemory), 0);
    EXPECT_TRUE(memory->TableExists("same", true));
    EXPECT_FALSE(memory->TableExists("same", false));
    EXPECT_TRUE(disk->TableExists("same", false));
    TDataTable* diskTable = nullptr;
    ASSERT_EQ(disk->OpenTable("same", diskTable, false, false, false, false), 0);
    EXPECT_NE(diskTable, inMemory);
    EXPECT_EQ(diskTable->PhysicalRecordCount(), 1);
    EXPECT_EQ(inMemory->PhysicalRecordCount(), 0);
    memory->ReleaseTable(inMemory, false);
    EXPECT_EQ(memory->DeleteTable("same", true), 0);
    EXPECT_FALSE(memory->TableExists("same", true));
    EXPECT_TRUE(disk->TableExists("same", false));
}

TEST_F(DataTableTest, StrictChangeDetectionSkipsTheReadLock) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "s", 2);
    TDataTable* table = OpenIn(*m_first, "s");
    TDataTable* writer = OpenIn(*m_second, "s");
    // Each write by the other session gives the next lock of this one something to notice;
    // LockRecord returns whether it noticed a change.
    test::WriteCounter(*writer, 1, 3);
    EXPECT_TRUE(table->LockRecord(1)); // saw the change under a read lock it gave back
    EXPECT_FALSE(table->ReadLocked());
    table->UnlockRecord(1);
    // A read lock the caller holds stays held.
    test::WriteCounter(*writer, 1, 5);
    // This read lock already takes the change in, so the record lock that follows finds nothing
    // new and returns false. It must also leave the caller's read lock alone.
    EXPECT_TRUE(table->ReadLock());
    EXPECT_FALSE(table->LockRecord(1));
    EXPECT_TRUE(table->ReadLocked());
    table->ReadUnlock();
    table->UnlockRecord(1);
    m_first->SetStrictChangeDetection(true);
    test::WriteCounter(*writer, 1, 4);
    // In strict mode the record lock does not look for changes: it returns false although the
    // other session has just written.
    EXPECT_FALSE(table->LockRecord(1));
    EXPECT_FALSE(table->ReadLocked());
    table->UnlockRecord(1);
}

// ---- Locks --------------------------------------------------------------------------------

TEST_F(DataTableTest, RetriesThenFailsWithTheCode) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "t", 2);
    TDataTable* holder = OpenIn(*m_first, "t");
    TDataTable* other = OpenIn(*m_second, "t");
    // One held record blocks both kinds tried below: the same record directly, and the table lock
    // because its range covers each record's byte.
    ASSERT_EQ(TakeLock(*holder, "rec", 1), 0);

    // No retries: one attempt. Retries: attempts until retries x wait has passed, the last at
    // the deadline.
    for (int retries : {0, 3}) {
        SCOPED_TRACE(retries);
        m_second->SetLockRetryCount(static_cast<uint8_t>(retries));
        m_second->SetLockWaitTime(4);
        // Retries times wait: 0 ms without retries and 3 x 4 = 12 ms with three.
        const auto patience = std::chrono::milliseconds(retries * 4);
        for (const char* kind : {"rec", "table"}) {
            const auto start = std::chrono::steady_clock::now();
            // A table lock reports another code than a record lock, and the record number passed
            // here has no meaning for it.
            EXPECT_EQ(TakeLock(*other, kind, 1), kind[0] == 'r' ? CELLAR_RECLOCKFAILED : CELLAR_LOCKED);
            EXPECT_GE(std::chrono::steady_clock::now() - start, patience);
            if (retries == 0) {
                EXPECT_EQ(other->LastLockAttempts(), 1);
            } else {
                // The end is set by time and not by count, so a busy machine may manage fewer
                // attempts than there are retries. Two are the least, one at the start and one at
                // the deadline.
                EXPECT_GE(other->LastLockAttempts(), 2);
            }
            EXPECT_FALSE(other->ReadLocked()); // the failed lock keeps nothing
        }
    }
    // Record 0 does not exist, as numbering starts at 1, and unlocking a record that is not held
    // is an error too; neither is ignored in silence.
    EXPECT_EQ(CodeOf([&] { other->LockRecord(0); }), CELLAR_RECLOCKFAILED);
    EXPECT_EQ(CodeOf([&] { other->UnlockRecord(2); }), CELLAR_UNLOCKFAILED);
    // Two cursors of one table object cannot hold one record either.
    EXPECT_EQ(CodeOf([&] { holder->LockRecord(1); }), CELLAR_RECLOCKFAILED);
    // The refused second request must not disturb the lock that the first cursor holds.
    EXPECT_TRUE(holder->IsRecordHeld(1));
    holder->UnlockRecord(1);
    EXPECT_EQ(TakeLock(*other, "rec", 1), 0);
}

// One pairing for both matrix tests: what the first side holds, what the second side asks for, and
// the code it must get, 0 when both locks can exist together. The record numbers count only for
// "rec".
struct TMatrixCase {
    const char* Held;
    int32_t HeldRecord;
    const char* Wanted;
    int32_t WantedRecord;
    uint16_t Code;
};

// Record and table locks use the record bytes of the data file, readers a slot in the index and
// BLOB files, and writers the data header byte and the write ranges, so the first kind does not
// meet the others directly. One pair is not symmetric: a held write refuses a record lock, which
// needs a short read lock to look for changes, while a held record lock keeps no slot and lets the
// write through.
const TMatrixCase MatrixCases[] = {
    {"rec", 1, "rec", 1, CELLAR_RECLOCKFAILED},
    {"rec", 1, "rec", 2, 0},
    {"rec", 1, "table", 0, CELLAR_LOCKED},
    {"table", 0, "rec", 1, CELLAR_RECLOCKFAILED},
    {"table", 0, "table", 0, CELLAR_LOCKED},
    {"table", 0, "read", 0, 0},
    {"read", 0, "read", 0, 0},
    {"read", 0, "write", 0, CELLAR_LOCKTIMEOUT},
    {"read", 0, "rec", 1, 0},
    {"write", 0, "read", 0, CELLAR_LOCKTIMEOUT},
    {"write", 0, "write", 0, CELLAR_LOCKTIMEOUT},
    {"write", 0, "rec", 1, CELLAR_LOCKTIMEOUT},
    {"rec", 1, "write", 0, 0},
};

TEST_F(DataTableTest, LockMatrixBetweenTwoSessions) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    // The last argument adds a BLOB file, so that read and write locks have to take their ranges
    // in all the files.
    test::CreateCounterTable(*directory, "m", 2, true);
    TDataTable* holder = OpenIn(*m_first, "m");
    TDataTable* wanting = OpenIn(*m_second, "m");
    for (const TMatrixCase& c : MatrixCases) {
        SCOPED_TRACE(std::string(c.Held) + " held, " + c.Wanted + " wanted");
        ASSERT_EQ(TakeLock(*holder, c.Held, c.HeldRecord), 0);
        EXPECT_EQ(TakeLock(*wanting, c.Wanted, c.WantedRecord), c.Code);
        if (c.Code == 0) {
            // A lock that was granted has to go before the next case, as it would block later
            // attempts of either session.
            EXPECT_EQ(ReleaseLock(*wanting, c.Wanted, c.WantedRecord), 0);
        }
        // Followed by a second attempt at the wanted lock. It succeeds only if the holder released
        // everything and the refused attempt above left none of its pieces behind.
        ASSERT_EQ(ReleaseLock(*holder, c.Held, c.HeldRecord), 0);
        // Nothing stays behind: the lock wanted is free now.
        EXPECT_EQ(TakeLock(*wanting, c.Wanted, c.WantedRecord), 0);
        EXPECT_EQ(ReleaseLock(*wanting, c.Wanted, c.WantedRecord), 0);
    }
}

TEST_F(DataTableTest, LockMatrixBetweenTwoProcesses) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "m", 2, true);
    TDataTable* wanting = OpenIn(*m_first, "m");
    // The second process gets the same cases as the second session did. Here the refusal has to
    // come from the kernel, since the two processes do not share the in-process lock list.
    test::TTableHelperProcess helper;
    ASSERT_TRUE(helper.Running());
    ASSERT_EQ(helper.Send("open 0 " + m_dir + " m"), "ok");
    for (const TMatrixCase& c : MatrixCases) {
        SCOPED_TRACE(std::string(c.Held) + " held, " + c.Wanted + " wanted");
        // Begins with a blank so that it can follow both command words, as in "hold 0 m rec 1" and
        // "release 0 m rec 1".
        const std::string args = std::string(" 0 m ") + c.Held + " " + std::to_string(c.HeldRecord);
        ASSERT_EQ(helper.Send("hold" + args), "ok");
        EXPECT_EQ(TakeLock(*wanting, c.Wanted, c.WantedRecord), c.Code);
        if (c.Code == 0) {
            EXPECT_EQ(ReleaseLock(*wanting, c.Wanted, c.WantedRecord), 0);
        }
        ASSERT_EQ(helper.Send("release" + args), "ok");
        EXPECT_EQ(TakeLock(*wanting, c.Wanted, c.WantedRecord), 0);
        EXPECT_EQ(ReleaseLock(*wanting, c.Wanted, c.WantedRecord), 0);
    }
    // A holder killed with -9 leaves no lock behind.
    ASSERT_EQ(helper.Send("hold 0 m table 0"), "ok");
    EXPECT_EQ(TakeLock(*wanting, "rec", 2), CELLAR_RECLOCKFAILED);
    // No unlocking code runs in the helper. The next lock has no retries, so the kernel must have
    // dropped the helper's locks by the time Kill returns.
    helper.Kill();
    EXPECT_EQ(TakeLock(*wanting, "rec", 2), 0);
    EXPECT_EQ(ReleaseLock(*wanting, "rec", 2), 0);
}

TEST_F(DataTableTest, FailedWriteLockGivesBackItsPieces) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "b", 1, true);
    TDataTable* table = OpenIn(*m_first, "b");
    ASSERT_TRUE(table->BlobFileOpen());
    // Someone holds only the BLOB file's write range.
    TFileHandler blob;
    blob.FileName = m_dir + "b.BLB";
    blob.OpenFile();
    // The first argument of LockRegion chooses between taking (true) and releasing (false); the
    // result says whether that worked. The handler is separate from the table's own, so the table
    // meets this range as another user's.
    ASSERT_TRUE(blob.LockRegion(true, WriteLockRange.Offset, WriteLockRange.Length));
    EXPECT_EQ(CodeOf([&] { table->WriteLock(); }), CELLAR_LOCKTIMEOUT);
    EXPECT_FALSE(table->WriteLocked());
    // The data-header byte and the index range went back: another session can write-lock the
    // data file and the index file...
    TFileHandler data;
    data.FileName = m_dir + "b.DAT";
    data.OpenFile();
    EXPECT_TRUE(data.LockRegion(true, HeaderLockRange.Offset, 1));
    // The probe must give the header byte back, or the write lock below would be refused by the
    // test's own handler.
    EXPECT_TRUE(data.LockRegion(false, HeaderLockRange.Offset, 1));
    // ...and the same table object gets its write lock once the range is free.
    ASSERT_TRUE(blob.LockRegion(false, WriteLockRange.Offset, WriteLockRange.Length));
    EXPECT_EQ(CodeOf([&] { table->WriteLock(); }), 0);
    table->WriteUnlock();

    // The same for a read lock whose BLOB slot cannot be had: the index slot goes back.
    ASSERT_TRUE(blob.LockRegion(true, WriteLockRange.Offset, WriteLockRange.Length));
    // The write range covers all the read slots, so no slot of the BLOB file can be had while it
    // is held.
    EXPECT_EQ(CodeOf([&] { table->ReadLock(); }), CELLAR_LOCKTIMEOUT);
    EXPECT_FALSE(table->ReadLocked());
    TFileHandler index;
    index.FileName = m_dir + "b.IDX";
    index.OpenFile();
    // Asks for the whole range at once, which a single slot byte left behind would refuse.
    EXPECT_TRUE(index.LockRegion(true, WriteLockRange.Offset, WriteLockRange.Length));
}

// Held by another session of this process (the in-process lock list refuses) or by another
// process (the kernel refuses), given up while the wanting side waits: the wanting side takes it
// after the release and well before its deadline of about ten seconds.
TEST_F(DataTableTest, AWaitingLockIsTakenOnceTheHolderLetsGo) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "w", 2, true);
    TDataTable* holder = OpenIn(*m_first, "w");
    TDataTable* wanting = OpenIn(*m_second, "w");
    // Record and table locks wait up to 200 x 50 ms = 10 s. Read and write locks are governed by
    // the system tries instead, and 3334 attempts 3 ms apart come to the same ten seconds.
    m_second->SetLockRetryCount(200);
    m_second->SetLockWaitTime(50);
    wanting->SystemLockTries = 3334;
    test::TTableHelperProcess helper;
    ASSERT_TRUE(helper.Running());
    ASSERT_EQ(helper.Send("open 0 " + m_dir + " w"), "ok");

    // The same eight pairs that the matrix refuses, so in each of them the second lock really has
    // to wait.
    const struct {
        const char* Held;
        const char* Wanted;
    } cases[] = {{"rec", "rec"},    {"table", "rec"},   {"rec", "table"}, {"read", "write"},
                 {"write", "read"}, {"write", "write"}, {"write", "rec"}, {"table", "table"}};
    const auto releaseAfter = std::chrono::milliseconds(30);
    for (bool otherProcess : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Held) + " held, " + c.Wanted + " wanted" +
                         (otherProcess ? " (other process)" : " (other session)"));
            const std::string args = std::string(" 0 w ") + c.Held + " 1";
            if (otherProcess) {
                ASSERT_EQ(helper.Send("hold" + args), "ok");
            } else {
                ASSERT_EQ(TakeLock(*holder, c.Held, 1), 0);
            }
            // Taken before the thread exists. The release cannot come earlier than 30 ms after
            // this moment, which is what makes the lower bound on the waiting time sound.
            const auto start = std::chrono::steady_clock::now();
            std::string released;
            // Releases from a second thread, because this one is blocked in the lock call. It
            // writes released, which is read only after the join.
            std::thread releaser([&] {
                std::this_thread::sleep_for(releaseAfter);
                released = otherProcess ? helper.Send("release" + args)
                                        : (ReleaseLock(*holder, c.Held, 1) == 0 ? "ok" : "failed");
            });
            const uint16_t code = TakeLock(*wanting, c.Wanted, 1);
            const auto waited = std::chrono::steady_clock::now() - start;
            releaser.join();
            EXPECT_EQ(released, "ok");
            EXPECT_EQ(code, 0);
            EXPECT_GE(waited, releaseAfter);
            // Eight seconds lie clearly below the deadline of ten, so a lock that was obtained
            // only by the last attempt would fail here.
            EXPECT_LT(waited, std::chrono::seconds(8));
            EXPECT_EQ(ReleaseLock(*wanting, c.Wanted, 1), 0);
        }
    }
}

// A record lock keeps no read slot: another process's write does not wait for it.
TEST_F(DataTableTest, ARecordLockKeepsNoReadSlot) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "k", 2, true);
    TDataTable* table = OpenIn(*m_first, "k");
    test::TTableHelperProcess helper;
    ASSERT_TRUE(helper.Running());
    ASSERT_EQ(helper.Send("open 0 " + m_dir + " k"), "ok");
    ASSERT_EQ(helper.Send("settings 0 0 1 2"), "ok"); // the writer makes two attempts, 3 ms apart
    // Gives the record lock below a change to notice, so it really goes through its short read
    // lock.
    ASSERT_EQ(helper.Send("write 0 k 2 1"), "ok");
    EXPECT_TRUE(table->LockRecord(1)); // saw the helper's change
    EXPECT_FALSE(table->ReadLocked());
    // Slot 0 stands for no slot; slots in use count from 1.
    EXPECT_EQ(table->IndexReadSlot(), 0);
    EXPECT_EQ(table->BlobReadSlot(), 0);
    // If the record lock had kept a slot, the helper's write range would overlap it and the answer
    // would be a lock timeout.
    EXPECT_EQ(helper.Send("write 0 k 2 7"), "ok");
    EXPECT_EQ(test::ReadCounter(*table, 2), 7);
    table->UnlockRecord(1);
}

// Another user's single attempt at a range: true when nobody holds any byte of it.
bool RangeFree(TFileHandler& file, TLockRange range) {
    // A successful probe releases the range at once, so that it cannot influence the next check.
    // If the release failed, the result would be false too.
    if (!file.LockRegion(true, range.Offset, range.Length)) return false;
    return file.LockRegion(false, range.Offset, range.Length);
}

TEST_F(DataTableTest, EachLockHoldsExactlyItsRangesOfTheMap) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "g", 2, true);
    TDataTable* table = OpenIn(*m_first, "g");
    TDataTable* reader = OpenIn(*m_second, "g");
    ASSERT_TRUE(table->BlobFileOpen());
    // Handlers apart from the table's own. Through them the test's own locks appear as those of
    // somebody else, which lets it map the held bytes from outside.
    TFileHandler data, index, blob;
    for (auto [probe, extension] : {std::pair{&data, ".DAT"}, {&index, ".IDX"}, {&blob, ".BLB"}}) {
        probe->FileName = m_dir + "g" + extension;
        probe->OpenFile();
    }

    ASSERT_EQ(TakeLock(*table, "rec", 1), 0);
    EXPECT_FALSE(RangeFree(data, RecordLockRange(1)));
    EXPECT_TRUE(RangeFree(data, RecordLockRange(2)));
    EXPECT_TRUE(RangeFree(data, HeaderLockRange));
    table->UnlockRecord(1);
    EXPECT_TRUE(RangeFree(data, RecordLockRange(1)));

    // The table range is every record byte up to record 200,000,001, and not the header byte.
    table->LockTable();
    EXPECT_FALSE(RangeFree(data, RecordLockRange(1)));
    // Record 200,000,001 is the last one inside the table range and 200,000,002 the first outside,
    // so the two lines check the upper edge from both sides.
    EXPECT_FALSE(RangeFree(data, RecordLockRange(200000001)));
    EXPECT_TRUE(RangeFree(data, RecordLockRange(200000002)));
    EXPECT_TRUE(RangeFree(data, HeaderLockRange));
    table->UnlockTable();
    EXPECT_TRUE(RangeFree(data, TableLockRange));

    table->TransactionLock();
    // A transaction takes just the header byte of the data file. Writers need that byte and
    // readers do not, so others can go on reading while a transaction is open.
    EXPECT_FALSE(RangeFree(data, HeaderLockRange));
    EXPECT_TRUE(RangeFree(index, WriteLockRange));
    table->TransactionUnlock();
    EXPECT_TRUE(RangeFree(data, HeaderLockRange));

    // Readers hold one slot byte each in the index and the BLOB file, two readers two slots;
    // the write range covers them all.
    table->ReadLock();
    reader->ReadLock();
    // The slot numbers are copied while both locks are held, because unlocking gives the slots up.
    const std::pair<TFileHandler*, std::pair<uint16_t, uint16_t>> slots[] = {
        {&index, {table->IndexReadSlot(), reader->IndexReadSlot()}},
        {&blob, {table->BlobReadSlot(), reader->BlobReadSlot()}}};
    for (auto [probe, held] : slots) {
        EXPECT_NE(held.first, 0);
        EXPECT_NE(held.first, held.second);
        EXPECT_FALSE(RangeFree(*probe, ReadSlotRange(held.first)));
        EXPECT_FALSE(RangeFree(*probe, ReadSlotRange(held.second)));
        // This is how a writer is kept out: its range includes each slot, so one reader is enough
        // to refuse it.
        EXPECT_FALSE(RangeFree(*probe, WriteLockRange));
    }
    EXPECT_TRUE(RangeFree(data, HeaderLockRange));
    table->ReadUnlock();
    reader->ReadUnlock();

    table->WriteLock();
    EXPECT_FALSE(RangeFree(data, HeaderLockRange));
    for (TFileHandler* probe : {&index, &blob}) {
        // The first and the last slot stand for all of them: if both ends are taken, the write
        // lock covers the full row.
        EXPECT_FALSE(RangeFree(*probe, ReadSlotRange(1)));
        EXPECT_FALSE(RangeFree(*probe, ReadSlotRange(ReadSlotCount)));
    }
    table->WriteUnlock();
    EXPECT_TRUE(RangeFree(data, HeaderLockRange));
    for (TFileHandler* probe : {&index, &blob})
        EXPECT_TRUE(RangeFree(*probe, WriteLockRange));
}

TEST_F(DataTableTest, AWorkTableNeverTakesOverAFileAtItsNames) {
    // A temporary table, and a table made in the private folder as a rebuild makes its new one,
    // are refused a planted index file; an ordinary table elsewhere replaces a stray one as ever.
    TDataDirectory* work = m_first->OpenDirectory("db", m_dir);
    const std::string elsewhere = m_dir + "data/";
    std::filesystem::create_directory(elsewhere);
    TDataDirectory* data = m_first->OpenDirectory("data", elsewhere);
    // Code is what creating the table must give when a foreign index file already lies at its
    // name; 0 means that the file may be replaced. The second case is not marked temporary and is
    // refused only because it lies in the private folder.
    struct TCase {
        TDataDirectory* Directory;
        std::string Name;
        bool Temporary;
        uint16_t Code;
    } cases[] = {{work, work->GetTempTableName(false), true, CELLAR_OSUNKNOWN},
                 {work, m_dir + "rebuilt.DAT", false, CELLAR_OSUNKNOWN},
                 {data, elsewhere + "ordinary.DAT", false, 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Cuts the four characters of ".DAT" and puts the index extension there: "rebuilt.DAT"
        // becomes "rebuilt.IDX".
        const std::string planted = c.Name.substr(0, c.Name.size() - 4) + ".IDX";
        {
            // The block closes the file before the table is created, so the planted bytes are
            // surely on disk.
            std::ofstream out(planted);
            out << "not ours";
        }
        TDataTable* table = nullptr;
        EXPECT_EQ(CodeOf([&] {
                      c.Directory->CreateTableFiles(c.Name, test::CounterTableParams(), false, c.Temporary,
                                                    table);
                  }),
                  c.Code);
        if (c.Code != 0) {
            // The refusal must leave the foreign file exactly as it was, while the table's own
            // data file is removed again.
            EXPECT_EQ(test::ReadFileBytes(planted), "not ours");
            EXPECT_FALSE(std::filesystem::exists(c.Name)); // the half-made table is gone
        } else {
            EXPECT_NE(test::ReadFileBytes(planted), "not ours");
            c.Directory->ReleaseTable(table, false);
        }
    }
}

TEST_F(DataTableTest, RecordLocksUnderTableLockAndTransaction) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "t", 3);
    TDataTable* table = OpenIn(*m_first, "t");
    TDataTable* other = OpenIn(*m_second, "t");

    // Inside a held table lock a record lock takes no byte; the table unlock waits for the
    // cursor-level record lock.
    table->LockTable();
    // False because no change was noticed; the lock itself is granted, since the table range
    // already covers the record.
    EXPECT_FALSE(table->LockRecord(2));
    EXPECT_FALSE(table->IsRecordHeld(2));
    // The table does not hold the record's byte, so without this mark it would not know that a
    // cursor still counts on the lock.
    table->MarkCursorLock(2, true);
    table->UnlockTable();
    EXPECT_TRUE(table->TableLocked());
    EXPECT_TRUE(table->TableUnlockDeferred());
    // Record 1 was never locked by itself. That it is refused shows that the whole table range is
    // still held.
    EXPECT_EQ(TakeLock(*other, "rec", 1), CELLAR_RECLOCKFAILED);
    // The mark has to go before the unlock, which then finds no cursor lock left and carries out
    // the postponed table unlock.
    table->MarkCursorLock(2, false);
    table->UnlockRecord(2);
    EXPECT_FALSE(table->TableLocked());
    EXPECT_EQ(TakeLock(*other, "rec", 1), 0);
    other->UnlockRecord(1);

    // Inside a transaction an unlocked record keeps its byte until the end.
    directory->StartTransaction();
    EXPECT_TRUE(table->InTransaction());
    EXPECT_EQ(TakeLock(*table, "rec", 3), 0);
    table->UnlockRecord(3);
    EXPECT_TRUE(table->IsRecordDeferred(3));
    // Giving the byte up early would let others lock a record whose change is not yet committed.
    EXPECT_EQ(TakeLock(*other, "rec", 3), CELLAR_RECLOCKFAILED);
    EXPECT_FALSE(table->LockTable()); // no table lock inside a transaction
    directory->Commit(true, false);
    // The end of the transaction releases the postponed bytes, without another unlock call.
    EXPECT_FALSE(table->IsRecordHeld(3));
    EXPECT_EQ(TakeLock(*other, "rec", 3), 0);
    other->UnlockRecord(3);

    // A table opened after the start joins the transaction.
    test::CreateCounterTable(*directory, "late", 1);
    directory->StartTransaction();
    TDataTable* late = OpenIn(*m_first, "late");
    EXPECT_TRUE(late->InTransaction());
    directory->Rollback();
    EXPECT_FALSE(late->InTransaction());
}

TEST_F(DataTableTest, ATableLockTakenBeforeATransactionOutlivesItsEnd) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "k", 2);
    TDataTable* table = OpenIn(*m_first, "k");
    TDataTable* other = OpenIn(*m_second, "k");
    // Both ways of ending a transaction go through the same steps, so the table lock has to
    // survive each of them.
    const std::pair<const char*, std::function<void()>> ends[] = {
        {"commit", [&] { directory->Commit(true, false); }}, {"rollback", [&] { directory->Rollback(); }}};
    int value = 0;
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        table->LockTable();
        ASSERT_TRUE(table->TableLocked());
        directory->StartTransaction();
        // The commit round writes 1 and the rollback round writes 2, so the value left at the end
        // tells which write stayed.
        test::WriteCounter(*table, 1, ++value);
        end();
        EXPECT_FALSE(table->InTransaction());
        EXPECT_TRUE(table->TableLocked());
        // The other session tries the table and a single record, to show that the range itself is
        // still held and not only the flag in the table object.
        EXPECT_EQ(TakeLock(*other, "table", 0), CELLAR_LOCKED);
        EXPECT_EQ(TakeLock(*other, "rec", 2), CELLAR_RECLOCKFAILED);
        table->UnlockTable();
        EXPECT_EQ(TakeLock(*other, "table", 0), 0);
        other->UnlockTable();
    }
    EXPECT_EQ(test::ReadCounter(*other, 1), 1); // the commit's write stayed, the rollback's went
}

// ---- Change detection and transactions -----------------------------------------------------

TEST_F(DataTableTest, ChangesOfAnotherSessionAreSeen) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "c", 2);
    TDataTable* reader = OpenIn(*m_first, "c");
    TDataTable* writer = OpenIn(*m_second, "c");
    // Fills the reader's buffers with the old value first; otherwise the later read would prove
    // nothing about noticing the change.
    EXPECT_EQ(test::ReadCounter(*reader, 1), 0);
    test::WriteCounter(*writer, 1, 41);
    EXPECT_TRUE(reader->ReadLock()); // the change counters moved
    // Reads under the lock just taken, so the new value must come from what that lock took in.
    EXPECT_EQ(test::ReadCounterUnlocked(*reader, 1), 41);
    reader->ReadUnlock();
    // The first lock took the new counters over, so the same change is not reported twice.
    EXPECT_FALSE(reader->ReadLock());
    reader->ReadUnlock();
}

// A cursor's check without a lock takes another session's committed write over through the
// files' shared first pages, with no lock at all; the headers of a write still under way (the
// marker set, the writer holding the write lock) it never takes over: it falls back to the read
// lock, which the writer holds off, and after the write is taken back nothing changed.
TEST_F(DataTableTest, ChangesAreTakenInWithoutALockOnlyWhenNoWriteIsUnderWay) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "c", 2);
    TDataTable* reader = OpenIn(*m_first, "c");
    TDataTable* writer = OpenIn(*m_second, "c");
    // Enough header reads for the files' first pages to be shared.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(test::ReadCounter(*reader, 1), 0);
    int withoutLock = 0;
    for (int32_t value = 1; value <= 20; ++value) {
        test::WriteCounter(*writer, 1, value);
        // Read after the write, which makes lock attempts of its own. If the number is unchanged
        // after the check, the check asked for no lock.
        const uint64_t attempts = OSLockStats().Attempts;
        EXPECT_TRUE(reader->CheckForChanges());
        // The comparison counts as 1 or 0, so this adds up the checks that made no lock attempt.
        withoutLock += OSLockStats().Attempts == attempts;
        EXPECT_EQ(reader->DataChangeCounter(), writer->DataChangeCounter());
        EXPECT_EQ(test::ReadCounterUnlocked(*reader, 1), value);
    }
    // A check held up past the unlocked-read limit (a busy machine) takes the lock instead.
    EXPECT_GT(withoutLock, 0);
    EXPECT_FALSE(reader->CheckForChanges());

    const int32_t held = reader->DataChangeCounter();
    // Taken before the unit below and released after it. The unit takes its changes back at the
    // end of the block, and that has to happen while readers are still held off.
    writer->WriteLock();
    {
        TTableWriteUnit unit(*writer);
        TRecord* record = nullptr;
        ASSERT_TRUE(writer->DataFile().GetRecord(nullptr, 1, false, false, true, record));
        const int32_t value = 42;
        std::memcpy(record->Buffer() + test::CounterOffset, &value, 4);
        record->MarkModified();
        writer->DataFile().ReleaseRecord(record);
        // Writes the changed data out without committing, which produces the state under test: new
        // headers in the file and a write still under way.
        writer->FlushBuffers({.Data = true});
        ASSERT_NE(writer->DataChangeCounter(), held);
        // The check sees the unfinished write and asks for the read lock instead. The writer holds
        // that range, so after its few attempts the check throws, and the reader keeps the
        // counters it had.
        EXPECT_THROW(reader->CheckForChanges(), ECellarEngineError);
        EXPECT_EQ(reader->DataChangeCounter(), held);
        // Not committed: the unit is taken back.
    }
    writer->WriteUnlock();
    EXPECT_FALSE(reader->CheckForChanges());
    EXPECT_EQ(reader->DataChangeCounter(), held);
    // Still the last committed value of the loop, and not the 42 that was taken back.
    EXPECT_EQ(test::ReadCounterUnlocked(*reader, 1), 20);
}

TEST_F(DataTableTest, TransactionIsolationAcrossProcesses) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "x", 2);
    TDataTable* table = OpenIn(*m_first, "x");
    test::TTableHelperProcess helper;
    ASSERT_TRUE(helper.Running());
    ASSERT_EQ(helper.Send("open 0 " + m_dir + " x"), "ok");
    ASSERT_EQ(helper.Send("settings 0 0 1 3"), "ok");

    // Whole files are compared after the rollback, so even a changed counter in a header would be
    // noticed.
    const auto dataBefore = test::FileBytes(m_dir + "x.DAT");
    const auto indexBefore = test::FileBytes(m_dir + "x.IDX");
    directory->StartTransaction();
    test::WriteCounter(*table, 1, 7);
    EXPECT_EQ(test::ReadCounterUnlocked(*table, 1), 7);
    // The open transaction holds the data header byte, which the helper's write needs too. The
    // read after it needs only slots and succeeds, with the old value, as the change is still in
    // this session's buffers.
    EXPECT_EQ(helper.Send("write 0 x 2 5"), "err " + std::to_string(CELLAR_LOCKTIMEOUT));
    EXPECT_EQ(helper.Send("read 0 x 1"), "ok 0");
    directory->Rollback();
    EXPECT_EQ(test::FileBytes(m_dir + "x.DAT"), dataBefore);
    EXPECT_EQ(test::FileBytes(m_dir + "x.IDX"), indexBefore);
    EXPECT_EQ(test::ReadCounter(*table, 1), 0);

    directory->StartTransaction();
    test::WriteCounter(*table, 1, 9);
    EXPECT_EQ(helper.Send("read 0 x 1"), "ok 0");
    directory->Commit(true, true);
    EXPECT_EQ(helper.Send("read 0 x 1"), "ok 9");
    // Shows that the commit gave the header byte back.
    EXPECT_EQ(helper.Send("write 0 x 2 5"), "ok");
    EXPECT_EQ(test::ReadCounter(*table, 2), 5);

    // A holder killed before its commit changes nothing and keeps nothing locked.
    const auto dataMid = test::FileBytes(m_dir + "x.DAT");
    ASSERT_EQ(helper.Send("start 0"), "ok");
    // Answered with "ok" because the write goes into the helper's buffers; the file stays as it
    // was until a commit that never comes.
    ASSERT_EQ(helper.Send("write 0 x 1 100"), "ok");
    EXPECT_EQ(CodeOf([&] {
                  table->SystemLockTries = 2;
                  table->WriteLock();
              }),
              CELLAR_LOCKTIMEOUT);
    helper.Kill();
    // The unfinished transaction existed only in the killed process, so nothing has to be repaired
    // in the file.
    EXPECT_EQ(test::FileBytes(m_dir + "x.DAT"), dataMid);
    EXPECT_EQ(test::ReadCounter(*table, 1), 9);
    test::WriteCounter(*table, 1, 10);
    EXPECT_EQ(test::ReadCounter(*table, 1), 10);
}

TEST_F(DataTableTest, OppositeTransactionOrdersBothFinish) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "p", 1);
    test::CreateCounterTable(*directory, "q", 1);
    test::TTableHelperProcess a;
    test::TTableHelperProcess b;
    ASSERT_TRUE(a.Running() && b.Running());
    // Each helper opens the tables in the other order, so their starts lock in opposite orders.
    for (auto [helper, first, second] : {std::tuple{&a, "p", "q"}, std::tuple{&b, "q", "p"}}) {
        // Sent before the opens; the helper keeps the 200 tries and sets them on each table it
        // opens. At 3 ms apart a start gives up after roughly 0.6 s, so two starts that block each
        // other cannot hang.
        ASSERT_EQ(helper->Send("settings 0 0 1 200"), "ok");
        ASSERT_EQ(helper->Send("open 0 " + m_dir + " " + first), "ok");
        ASSERT_EQ(helper->Send("open 0 " + m_dir + " " + second), "ok");
    }
    const std::string refused = "err " + std::to_string(CELLAR_LOCKTIMEOUT);
    for (int round = 0; round < 5; ++round) {
        // Post does not wait for the answer, so both starts run at the same time. Sending them one
        // after the other would never bring the two lock orders together.
        a.Post("start 0");
        b.Post("start 0");
        const std::string ra = a.Reply();
        const std::string rb = b.Reply();
        // Being refused is a valid outcome. The commits come after both answers, so a start that
        // wins keeps its tables while the other one runs out of tries.
        ASSERT_TRUE(ra == "ok" || ra == refused) << ra;
        ASSERT_TRUE(rb == "ok" || rb == refused) << rb;
        // A refused start has opened no transaction, so only the side that was answered "ok"
        // commits.
        if (ra == "ok") {
            EXPECT_EQ(a.Send("commit 0"), "ok");
        }
        if (rb == "ok") {
            EXPECT_EQ(b.Send("commit 0"), "ok");
        }
    }
    // Afterwards both tables are free again.
    TDataTable* p = OpenIn(*m_first, "p");
    EXPECT_EQ(CodeOf([&] { test::WriteCounter(*p, 1, 3); }), 0);
}

TEST_F(DataTableTest, ClosingWritesOrDiscardsExclusiveBuffers) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    for (bool temporary : {false, true}) {
        SCOPED_TRACE(temporary ? "temporary" : "ordinary");
        const std::string name = temporary ? "scratch" : "kept";
        TDataTable* table = nullptr;
        ASSERT_EQ(directory->CreateTableFiles(name, test::CounterTableParams(), false, temporary, table), 0);
        TRecord* record = nullptr;
        ASSERT_TRUE(table->DataFile().AllocateRecord(nullptr, record));
        // Only marked and released, not flushed, so the record exists in the buffers until the
        // close decides about it.
        record->MarkModified();
        table->DataFile().ReleaseRecord(record);
        ASSERT_EQ(directory->ReleaseTable(table, true), 0); // an exclusive close: flush or drop
        ASSERT_EQ(directory->OpenTable(name, table, false, false, false, false), 0);
        // The ordinary table had its buffer written and comes back with one record; the temporary
        // one had it dropped and comes back empty.
        EXPECT_EQ(table->PhysicalRecordCount(), temporary ? 0 : 1);
        directory->ReleaseTable(table, false);
    }
}

TEST_F(DataTableTest, FreeingASessionRollsBackAndUnlocks) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "r", 2);
    TDataTable* table = OpenIn(*m_first, "r");
    const auto before = test::FileBytes(m_dir + "r.DAT");
    directory->StartTransaction();
    test::WriteCounter(*table, 2, 33);
    EXPECT_EQ(TakeLock(*table, "rec", 1), 0);
    // Ends the session with a transaction open and a record locked. The directory and table
    // pointers of this session must not be used from here on.
    m_first.reset();
    EXPECT_EQ(test::FileBytes(m_dir + "r.DAT"), before);
    TDataTable* other = OpenIn(*m_second, "r");
    EXPECT_EQ(TakeLock(*other, "rec", 1), 0);
    // Needs the header byte and the write ranges, so it succeeds only if the freed session gave up
    // its transaction lock as well as the record.
    EXPECT_EQ(CodeOf([&] { test::WriteCounter(*other, 2, 1); }), 0);
    EXPECT_EQ(test::ReadCounter(*other, 2), 1);
}

TEST_F(DataTableTest, FailedCommitWritesNothingLater) {
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "f", 2);
    TDataTable* table = OpenIn(*m_first, "f");
    TDataTable* reader = OpenIn(*m_second, "f");
    const auto before = test::FileBytes(m_dir + "f.DAT");
    directory->StartTransaction();
    test::WriteCounter(*table, 1, 5);
    reader->ReadLock(); // a reader that does not let go: the commit cannot take its write lock
    EXPECT_EQ(CodeOf([&] { directory->Commit(true, false); }), CELLAR_LOCKTIMEOUT);
    // A failed commit ends the transaction like a rollback; it is not left open for a second
    // attempt.
    EXPECT_FALSE(directory->InTransaction());
    EXPECT_FALSE(table->InTransaction());
    reader->ReadUnlock();
    // The failed commit's change is gone, and no later flush writes it.
    table->FlushBuffers({});
    EXPECT_EQ(test::FileBytes(m_dir + "f.DAT"), before);
    EXPECT_EQ(test::ReadCounter(*table, 1), 0);
    // An ordinary write after the failure must carry only its own change: record 2 becomes 6 while
    // record 1 stays 0 for the other session as well.
    test::WriteCounter(*table, 2, 6);
    EXPECT_EQ(test::ReadCounter(*reader, 1), 0);
    EXPECT_EQ(test::ReadCounter(*reader, 2), 6);
}

// ---- Stress (short form here; scripts/stress-locks runs the long one) ----------------------

TEST_F(DataTableTest, ConcurrentIncrementsLoseNoUpdate) {
    const int processes = EnvInt("VORN_STRESS_PROCESSES", 3);
    const int sessions = EnvInt("VORN_STRESS_SESSIONS", 2);
    const int iterations = EnvInt("VORN_STRESS_ITERATIONS", 40);
    // Far fewer records than increments, so the workers meet on the same ones all the time.
    const int records = 3;
    TDataDirectory* directory = m_first->OpenDirectory("db", m_dir);
    test::CreateCounterTable(*directory, "counters", records);

    std::vector<std::unique_ptr<test::TTableHelperProcess>> helpers;
    for (int i = 0; i < processes; ++i) {
        helpers.push_back(std::make_unique<test::TTableHelperProcess>());
        ASSERT_TRUE(helpers.back()->Running());
    }
    const std::string command = "inc " + std::to_string(sessions) + " " + m_dir + " counters " +
                                std::to_string(records) + " " + std::to_string(iterations);
    // All helpers get their command before any answer is awaited, which makes them run side by
    // side.
    for (auto& helper : helpers)
        helper->Post(command);
    for (auto& helper : helpers)
        EXPECT_EQ(helper->Reply(), "ok");

    TDataTable* table = OpenIn(*m_first, "counters");
    int64_t total = 0;
    for (int n = 1; n <= records; ++n)
        total += test::ReadCounter(*table, n);
    // Each worker adds one per iteration, so the defaults must sum to 3 x 2 x 40 = 240; a lost
    // update would leave less. The cast comes first so that large settings multiply in 64 bits.
    EXPECT_EQ(total, static_cast<int64_t>(processes) * sessions * iterations);
}

} // namespace
} // namespace vorn
