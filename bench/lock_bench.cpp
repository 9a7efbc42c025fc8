// Four processes appending to one table at the same time: the engine against SQLite in WAL mode
// (synchronous=OFF, as the engine's default flushing does not wait for the disk either), in the
// same run. Prints appends per second of the four together and the ratio, and per append the
// read calls (/proc/self/io syscr) and, for the engine, the byte-range lock attempts and refusals.
// Then, for the engine alone, how soon a lock given up by one process is taken by another that
// waits for it (record lock and write lock).
//
// Usage: lock_bench [appends per writer] [rows at start]   (default 500 10000)

#include "bench/BenchSupport.h"
#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/DataTable.h"
#include "dbengine/table/EngineSession.h"
#include "platform/os/ByteRangeLocks.h"

#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace vorn;

namespace {

using vorn::bench::Exec;

constexpr int Writers = 4;

// What one writer process measured.
struct TWriterResult {
    int Appends = 0;
    uint64_t Reads = 0;
    uint64_t LockAttempts = 0;
    uint64_t LockRefusals = 0;
    int Failed = 0; // the error code of a failed append, 0 when all went through
};

// Read calls this process made so far.
uint64_t ReadCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return 0;
}

int IntArg(int argc, char** argv, int index, int fallback) {
    if (argc <= index) return fallback;
    int value = fallback;
    std::from_chars(argv[index], argv[index] + std::strlen(argv[index]), value);
    return value;
}

void Fail(const char* what) {
    std::fprintf(stderr, "lock_bench: %s\n", what);
    std::exit(1);
}

// ---- The engine's side --------------------------------------------------------------------

struct TEngineWriter {
    explicit TEngineWriter(const std::string& folder) {
        EngineStartup();
        InitializeEngine();
        session = std::make_unique<TDataSession>();
        directory = session->OpenDirectory("Bench", folder);
    }
    ~TEngineWriter() {
        cursor.reset();
        session.reset();
        ShutdownEngine();
        EngineShutdown();
    }
    void Open(bool exclusive) {
        cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName("bench");
        cursor->SetExclusive(exclusive);
        cursor->OpenCursor();
        rec = cursor->NewRecordBuffer();
    }
    void Append(int32_t count) {
        cursor->InitRecordBuffer(rec.data());
        SetFieldString(rec.data(), cursor->GetFieldDesc(2), "name" + std::to_string(count % 9973), 0, 0);
        uint8_t v[ValueBufferSize] = {};
        WriteInt32LE(v, count);
        cursor->SetFieldValue(3, rec.data(), false, false, v);
        cursor->AppendRecord(rec.data(), false);
    }

    std::unique_ptr<TDataSession> session;
    TDataDirectory* directory = nullptr;
    std::unique_ptr<TDataCursor> cursor;
    std::vector<uint8_t> rec;
};

void CreateEngineTable(const std::string& folder, int rows) {
    TEngineWriter creator(folder);
    TTableCreateParams p;
    TFieldDescriptor id, name, count;
    id.FieldNumber = 1, id.Name = "ID", id.FieldType = ftInteger, id.SubType = fstAutoInc;
    name.FieldNumber = 2, name.Name = "Name", name.FieldType = ftString, name.Size = 30;
    count.FieldNumber = 3, count.Name = "Count", count.FieldType = ftInteger;
    p.Fields = {id, name, count};
    TIndexDescriptor primary, byCount, byName;
    primary.FieldNumbers[0] = 1;
    byCount.Name = "ByCount", byCount.Unique = 1, byCount.FieldNumbers[0] = 3;
    byName.Name = "ByName", byName.FieldNumbers[0] = 2;
    p.PrimaryIndex = primary;
    p.SecondaryIndexes = {byCount, byName};
    {
        TDataCursor maker(creator.directory);
        maker.SetTableName("bench");
        maker.SetExclusive(true);
        maker.CreateTable(p, true, {}, false);
    }
    creator.Open(true);
    for (int i = 0; i < rows; ++i)
        creator.Append(-1 - i); // below every writer's counts
}

TWriterResult EngineWriter(const std::string& folder, int writer, int appends, int readyFd, int goFd) {
    TWriterResult result;
    TEngineWriter engine(folder);
    engine.Open(false);
    char go = 0;
    if (write(readyFd, "r", 1) != 1 || read(goFd, &go, 1) < 0) Fail("start signal");
    const uint64_t reads = ReadCalls();
    const TOSLockStats locks = OSLockStats();
    try {
        for (int i = 0; i < appends; ++i) {
            engine.Append(i * Writers + writer);
            ++result.Appends;
        }
    } catch (const ECellarEngineError& e) {
        result.Failed = e.ErrorCode;
    }
    result.Reads = ReadCalls() - reads;
    result.LockAttempts = OSLockStats().Attempts - locks.Attempts;
    result.LockRefusals = OSLockStats().Refusals - locks.Refusals;
    return result;
}

// ---- SQLite's side ------------------------------------------------------------------------

sqlite3* OpenPeer(const std::string& folder) {
    sqlite3* db = nullptr;
    if (sqlite3_open((folder + "/peer.db").c_str(), &db) != SQLITE_OK) Fail("sqlite open");
    sqlite3_busy_timeout(db, 60000);
    Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db, "PRAGMA synchronous=OFF");
    return db;
}

void CreatePeerTable(const std::string& folder, int rows) {
    sqlite3* db = OpenPeer(folder);
    Exec(db, "CREATE TABLE bench(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, count INTEGER NOT NULL "
             "UNIQUE)");
    Exec(db, "CREATE INDEX byname ON bench(name)");
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO bench(name, count) VALUES(?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < rows; ++i) {
        const std::string name = "name" + std::to_string((-1 - i) % 9973);
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 2, -1 - i);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

TWriterResult PeerWriter(const std::string& folder, int writer, int appends, int readyFd, int goFd) {
    TWriterResult result;
    sqlite3* db = OpenPeer(folder);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO bench(name, count) VALUES(?, ?)", -1, &insert, nullptr);
    char go = 0;
    if (write(readyFd, "r", 1) != 1 || read(goFd, &go, 1) < 0) Fail("start signal");
    const uint64_t reads = ReadCalls();
    for (int i = 0; i < appends; ++i) {
        const int32_t count = i * Writers + writer;
        const std::string name = "name" + std::to_string(count % 9973);
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 2, count);
        const int rc = sqlite3_step(insert);
        sqlite3_reset(insert);
        if (rc != SQLITE_DONE) {
            result.Failed = rc;
            break;
        }
        ++result.Appends;
    }
    result.Reads = ReadCalls() - reads;
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return result;
}

// ---- Hand-over: how soon a waiter gets a lock another process gives up ----------------------

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One process holds the lock for a while and lets go; the other, already waiting for it under the
// session's default settings, takes it. Returns the mean and the largest time from the release to
// the take, in microseconds (steady_clock is the same clock in both processes).
std::pair<double, double> HandOver(const std::string& folder, bool recordLock, int rounds) {
    int held[2], done[2], times[2];
    if (pipe(held) != 0 || pipe(done) != 0 || pipe(times) != 0) Fail("pipe");
    const auto take = [recordLock](TDataTable& table) {
        if (recordLock)
            table.LockRecord(1);
        else
            table.WriteLock();
    };
    const auto release = [recordLock](TDataTable& table) {
        if (recordLock)
            table.UnlockRecord(1);
        else
            table.WriteUnlock();
    };
    const auto side = [&](bool holder) {
        const pid_t pid = fork();
        if (pid < 0) Fail("fork");
        if (pid != 0) return;
        TEngineWriter engine(folder);
        TDataTable* table = nullptr;
        if (engine.directory->OpenTable("bench", table, false, false, false, false) != 0) _exit(2);
        char c = 0;
        for (int round = 0; round < rounds; ++round) {
            if (holder) {
                take(*table);
                if (write(held[1], "h", 1) != 1) _exit(2);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                release(*table);
                const int64_t released = NowNs();
                if (write(times[1], &released, sizeof released) != sizeof released) _exit(2);
                if (read(done[0], &c, 1) != 1) _exit(2); // the waiter let go again
            } else {
                if (read(held[0], &c, 1) != 1) _exit(2);
                take(*table);
                const int64_t taken = NowNs();
                release(*table);
                if (write(times[1], &taken, sizeof taken) != sizeof taken) _exit(2);
                if (write(done[1], "d", 1) != 1) _exit(2);
            }
        }
        engine.directory->ReleaseTable(table, false);
        _exit(0);
    };
    side(true);
    side(false);
    double sum = 0, largest = 0;
    for (int round = 0; round < rounds; ++round) {
        int64_t a = 0, b = 0;
        if (read(times[0], &a, sizeof a) != sizeof a || read(times[0], &b, sizeof b) != sizeof b)
            Fail("hand-over times");
        // The release is written before the take can be: the earlier is the release.
        const double us = static_cast<double>(std::max(a, b) - std::min(a, b)) / 1000.0;
        sum += us;
        largest = std::max(largest, us);
    }
    while (wait(nullptr) > 0) {
    }
    for (int fd : {held[0], held[1], done[0], done[1], times[0], times[1]})
        close(fd);
    return {sum / rounds, largest};
}

// ---- The run ------------------------------------------------------------------------------

using TWriterBody = std::function<TWriterResult(int writer, int readyFd, int goFd)>;

// Starts the writers, lets them go together once all are ready, and sums what they measured.
// The appends per second are those of the four together, from the start to the last to finish.
struct TRunResult {
    TWriterResult Sum;
    double Seconds = 0;
};

TRunResult RunWriters(const TWriterBody& body) {
    int ready[2], go[2], results[2];
    if (pipe(ready) != 0 || pipe(go) != 0 || pipe(results) != 0) Fail("pipe");
    std::vector<pid_t> children;
    for (int w = 0; w < Writers; ++w) {
        const pid_t pid = fork();
        if (pid < 0) Fail("fork");
        if (pid == 0) {
            close(go[1]);
            const TWriterResult r = body(w, ready[1], go[0]);
            if (write(results[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(2);
            _exit(0);
        }
        children.push_back(pid);
    }
    close(go[0]);
    for (int w = 0; w < Writers; ++w) {
        char c = 0;
        if (read(ready[0], &c, 1) != 1) Fail("writer did not start");
    }
    const auto start = std::chrono::steady_clock::now();
    close(go[1]); // every writer's read returns: go
    TRunResult run;
    for (int w = 0; w < Writers; ++w) {
        TWriterResult r;
        if (read(results[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) Fail("writer result");
        run.Sum.Appends += r.Appends;
        run.Sum.Reads += r.Reads;
        run.Sum.LockAttempts += r.LockAttempts;
        run.Sum.LockRefusals += r.LockRefusals;
        if (r.Failed) run.Sum.Failed = r.Failed;
    }
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (pid_t pid : children)
        waitpid(pid, nullptr, 0);
    for (int fd : {ready[0], ready[1], results[0], results[1]})
        close(fd);
    return run;
}

// Runs a step in a child process, so that the parent never holds engine or SQLite state across
// a fork.
void InChild(const std::function<void()>& step) {
    const pid_t pid = fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
        step();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("set-up step failed");
}

void Report(const char* who, const TRunResult& run, bool locks) {
    const double n = run.Sum.Appends > 0 ? run.Sum.Appends : 1;
    std::printf("  %-12s %8d appends %8.3f s %10.1f appends/s %8.1f reads/append", who, run.Sum.Appends,
                run.Seconds, run.Sum.Appends / run.Seconds, run.Sum.Reads / n);
    if (locks)
        std::printf(" %7.2f lock attempts/append %7.2f refused/append", run.Sum.LockAttempts / n,
                    run.Sum.LockRefusals / n);
    if (run.Sum.Failed) std::printf("  (an append failed: %d)", run.Sum.Failed);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    const int appends = IntArg(argc, argv, 1, 500);
    const int rows = IntArg(argc, argv, 2, 10000);
    char tmpl[] = "/tmp/vorn-lock-bench-XXXXXX";
    if (!mkdtemp(tmpl)) Fail("scratch folder");
    const std::string folder = tmpl;

    InChild([&] { CreateEngineTable(folder, rows); });
    InChild([&] { CreatePeerTable(folder, rows); });
    std::printf("%d processes appending %d rows each to a table of %d rows\n", Writers, appends, rows);
    const TRunResult ours = RunWriters(
        [&](int w, int readyFd, int goFd) { return EngineWriter(folder, w, appends, readyFd, goFd); });
    const TRunResult peer = RunWriters(
        [&](int w, int readyFd, int goFd) { return PeerWriter(folder, w, appends, readyFd, goFd); });
    Report("engine", ours, true);
    Report("SQLite WAL", peer, false);
    const double oursRate = ours.Sum.Appends / ours.Seconds;
    const double peerRate = peer.Sum.Appends / peer.Seconds;
    std::printf("  ratio (SQLite appends/s / engine appends/s) %.2f\n",
                oursRate > 0 ? peerRate / oursRate : 0.0);
    std::printf("hand-over between two processes, default settings (release to take)\n");
    for (bool recordLock : {true, false}) {
        const auto [mean, largest] = HandOver(folder, recordLock, 20);
        std::printf("  %-12s mean %9.1f us   largest %9.1f us\n", recordLock ? "record lock" : "write lock",
                    mean, largest);
    }
    std::filesystem::remove_all(folder);
    return ours.Sum.Failed || peer.Sum.Failed ? 1 : 0;
}
