// How the engine cursor scales with the table, against SQLite (WAL and rollback journal) on the
// same rows in the same run: open, FindKey, record count, the first 100 rows of a middle range,
// going to a bookmark, append, the next read after another process's append, peak memory of a
// reading process, and four processes appending. The engine runs with the default buffer sizes
// and with 4 MB buffers. A summary prints engine time / SQLite time per operation and size, and
// how each engine operation grows from the smallest to the largest table.
//
// Usage: cursor_scale_bench [--sizes=10000,100000,1000000] [Google Benchmark flags]
// Both sides write without waiting for the disk (engine default flushing, synchronous=OFF).
// SQLite's record count is COUNT(*), which reads the table; the engine's comes from the counts.

#include "bench/BenchSupport.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vorn;

namespace {

using vorn::bench::Exec;

enum class TSide { Engine, Engine4MB, Wal, Journal };
const char* const SideNames[] = {"engine", "engine-4MB", "sqlite-wal", "sqlite-journal"};

std::string NameOf(int32_t count) {
    return "name" + std::to_string((static_cast<uint32_t>(count) * 2654435761u) % 100000);
}

// ---- Engine side ----------------------------------------------------------------------------

class TEngine {
public:
    TEngine(const std::string& folder, bool bigBuffers) {
        session = std::make_unique<TDataSession>();
        if (bigBuffers) {
            session->RecordBufferBytes = 4 << 20;
            session->IndexBufferBytes = 4 << 20;
            session->BlobBufferBytes = 4 << 20;
        }
        directory = session->OpenDirectory("Bench", folder);
    }
    std::unique_ptr<TDataCursor> Open(bool exclusive = false) {
        auto c = std::make_unique<TDataCursor>(directory);
        c->SetTableName("members");
        c->SetExclusive(exclusive);
        c->OpenCursor();
        c->SetIndexName("ByCount");
        return c;
    }
    static void Fill(TDataCursor& c, std::vector<uint8_t>& rec, int32_t count) {
        c.InitRecordBuffer(rec.data());
        SetFieldString(rec.data(), c.GetFieldDesc(2), NameOf(count), 0, 0);
        uint8_t v[ValueBufferSize] = {};
        WriteInt32LE(v, count);
        c.SetFieldValue(3, rec.data(), false, false, v);
    }
    static bool Find(TDataCursor& c, std::vector<uint8_t>& key, int32_t count) {
        Fill(c, key, count);
        return c.FindKey(false, key.data(), 1, false, 0, nullptr);
    }

    std::unique_ptr<TDataSession> session;
    TDataDirectory* directory = nullptr;
};

void CreateEngineTable(const std::string& folder, int rows) {
    TEngine engine(folder, false);
    TTableCreateParams p;
    TFieldDescriptor id, name, count;
    id.FieldNumber = 1, id.Name = "ID", id.FieldType = ftInteger, id.SubType = fstAutoInc;
    name.FieldNumber = 2, name.Name = "Name", name.FieldType = ftString, name.Size = 24;
    count.FieldNumber = 3, count.Name = "Count", count.FieldType = ftInteger;
    p.Fields = {id, name, count};
    TIndexDescriptor primary, byCount;
    primary.FieldNumbers[0] = 1;
    primary.Unique = 1;
    byCount.Name = "ByCount", byCount.Unique = 1, byCount.FieldNumbers[0] = 3;
    p.PrimaryIndex = primary;
    p.SecondaryIndexes = {byCount};
    {
        TDataCursor creator(engine.directory);
        creator.SetTableName("members");
        creator.SetExclusive(true);
        creator.CreateTable(p, true, {}, false);
    }
    auto c = engine.Open(true);
    std::vector<uint8_t> rec = c->NewRecordBuffer();
    for (int i = 0; i < rows; ++i) {
        TEngine::Fill(*c, rec, 2 * i);
        c->AppendRecord(rec.data(), false);
    }
    c->CloseCursor(false);
}

// ---- SQLite side ----------------------------------------------------------------------------

sqlite3* OpenSqlite(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
    sqlite3_busy_timeout(db, 60000);
    Exec(db, "PRAGMA synchronous=OFF");
    return db;
}

void CreateSqliteTable(const std::string& path, bool wal, int rows) {
    sqlite3* db = OpenSqlite(path);
    Exec(db, wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    Exec(db, "CREATE TABLE members(id INTEGER PRIMARY KEY, name TEXT, count INTEGER NOT NULL UNIQUE)");
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO members(name, count) VALUES(?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < rows; ++i) {
        const std::string name = NameOf(2 * i);
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 2, 2 * i);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

struct TStatement {
    TStatement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &Stmt, nullptr); }
    ~TStatement() { sqlite3_finalize(Stmt); }
    sqlite3_stmt* Stmt = nullptr;
};

bool SqliteInsert(sqlite3* db, sqlite3_stmt* insert, int32_t count) {
    const std::string name = NameOf(count);
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 2, count);
    const bool ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    (void)db;
    return ok;
}

// ---- Data sets ------------------------------------------------------------------------------

struct TDataSet {
    int Rows = 0;
    std::string Folder;
    int32_t NextCount = 0; // odd counts above every row: each append takes the next
    std::string Path(TSide side) const { return Folder + (side == TSide::Wal ? "/wal.db" : "/journal.db"); }
    int32_t TakeCount() {
        NextCount += 2;
        return NextCount;
    }
};

std::vector<std::unique_ptr<TDataSet>> g_sets;

// A process that appends one row per command byte on its pipe, answering with one byte (1 ok).
struct TForeignWriter {
    pid_t Pid = -1;
    int ToChild = -1, FromChild = -1;

    TForeignWriter(const TDataSet& set, TSide side) {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) std::exit(1);
        Pid = fork();
        if (Pid == 0) {
            close(down[1]);
            close(up[0]);
            char ok = 1;
            int32_t count = 0;
            if (side == TSide::Wal || side == TSide::Journal) {
                sqlite3* db = OpenSqlite(set.Path(side));
                TStatement insert(db, "INSERT INTO members(name, count) VALUES(?, ?)");
                while (read(down[0], &count, sizeof count) == sizeof count) {
                    ok = SqliteInsert(db, insert.Stmt, count) ? 1 : 0;
                    if (write(up[1], &ok, 1) != 1) break;
                }
            } else {
                TEngine engine(set.Folder, side == TSide::Engine4MB);
                auto c = engine.Open();
                std::vector<uint8_t> rec = c->NewRecordBuffer();
                while (read(down[0], &count, sizeof count) == sizeof count) {
                    try {
                        TEngine::Fill(*c, rec, count);
                        c->AppendRecord(rec.data(), false);
                    } catch (...) {
                        ok = 0;
                    }
                    if (write(up[1], &ok, 1) != 1) break;
                }
            }
            _exit(0);
        }
        close(down[0]);
        close(up[1]);
        ToChild = down[1];
        FromChild = up[0];
    }
    bool Append(int32_t count) {
        char ok = 0;
        return write(ToChild, &count, sizeof count) == sizeof count && read(FromChild, &ok, 1) == 1 &&
               ok == 1;
    }
    ~TForeignWriter() {
        close(ToChild);
        close(FromChild);
        waitpid(Pid, nullptr, 0);
    }
};

// ---- Benchmarks -----------------------------------------------------------------------------

bool IsEngine(TSide side) {
    return side == TSide::Engine || side == TSide::Engine4MB;
}

void BenchOpen(benchmark::State& state, TDataSet* set, TSide side) {
    if (IsEngine(side)) {
        TEngine engine(set->Folder, side == TSide::Engine4MB);
        for (auto _ : state) {
            auto c = engine.Open();
            benchmark::DoNotOptimize(c->GetNextRecord(nullptr));
            c->CloseCursor(false);
        }
        return;
    }
    for (auto _ : state) {
        sqlite3* db = OpenSqlite(set->Path(side));
        {
            TStatement first(db, "SELECT id, name, count FROM members ORDER BY count LIMIT 1");
            benchmark::DoNotOptimize(sqlite3_step(first.Stmt));
        }
        sqlite3_close(db);
    }
}

void BenchFindKey(benchmark::State& state, TDataSet* set, TSide side) {
    int64_t i = 0, found = 0;
    if (IsEngine(side)) {
        TEngine engine(set->Folder, side == TSide::Engine4MB);
        auto c = engine.Open();
        std::vector<uint8_t> key = c->NewRecordBuffer();
        for (auto _ : state)
            found += TEngine::Find(*c, key, static_cast<int32_t>(2 * ((++i * 7919) % set->Rows)));
    } else {
        sqlite3* db = OpenSqlite(set->Path(side));
        {
            TStatement find(db, "SELECT id, name, count FROM members WHERE count = ?");
            for (auto _ : state) {
                sqlite3_bind_int(find.Stmt, 1, static_cast<int>(2 * ((++i * 7919) % set->Rows)));
                found += sqlite3_step(find.Stmt) == SQLITE_ROW;
                sqlite3_reset(find.Stmt);
            }
        }
        sqlite3_close(db);
    }
    if (found != i) state.SkipWithError("a key was not found");
}

void BenchRecordCount(benchmark::State& state, TDataSet* set, TSide side) {
    int64_t total = 0;
    if (IsEngine(side)) {
        TEngine engine(set->Folder, side == TSide::Engine4MB);
        auto c = engine.Open();
        for (auto _ : state)
            total = c->GetRecordCount();
    } else {
        sqlite3* db = OpenSqlite(set->Path(side));
        {
            TStatement count(db, "SELECT COUNT(*) FROM members");
            for (auto _ : state) {
                if (sqlite3_step(count.Stmt) == SQLITE_ROW) total = sqlite3_column_int64(count.Stmt, 0);
                sqlite3_reset(count.Stmt);
            }
        }
        sqlite3_close(db);
    }
    if (total < set->Rows) state.SkipWithError("count too small");
}

// The first 100 rows of a range of a tenth of the table, somewhere in its middle.
void BenchRange100(benchmark::State& state, TDataSet* set, TSide side) {
    int64_t i = 0, rows = 0;
    const int width = set->Rows / 10;
    auto from = [&] { return static_cast<int32_t>(2 * (set->Rows / 4 + (++i * 7919) % (set->Rows / 2))); };
    if (IsEngine(side)) {
        TEngine engine(set->Folder, side == TSide::Engine4MB);
        auto c = engine.Open();
        std::vector<uint8_t> low = c->NewRecordBuffer(), high = c->NewRecordBuffer();
        for (auto _ : state) {
            const int32_t start = from();
            TEngine::Fill(*c, low, start);
            TEngine::Fill(*c, high, start + 2 * width);
            c->SetRange(false, low.data(), 1, high.data(), 1);
            c->SetToBegin();
            for (int k = 0; k < 100 && c->GetNextRecord(nullptr) == 0; ++k)
                ++rows;
        }
    } else {
        sqlite3* db = OpenSqlite(set->Path(side));
        {
            TStatement scan(db,
                            "SELECT id, name, count FROM members WHERE count BETWEEN ? AND ? ORDER BY count");
            for (auto _ : state) {
                const int32_t start = from();
                sqlite3_bind_int(scan.Stmt, 1, start);
                sqlite3_bind_int(scan.Stmt, 2, start + 2 * width);
                for (int k = 0; k < 100 && sqlite3_step(scan.Stmt) == SQLITE_ROW; ++k)
                    ++rows;
                sqlite3_reset(scan.Stmt);
            }
        }
        sqlite3_close(db);
    }
    if (rows != i * 100) state.SkipWithError("short range");
}

void BenchBookmark(benchmark::State& state, TDataSet* set, TSide side) {
    int64_t i = 0, hits = 0;
    if (IsEngine(side)) {
        TEngine engine(set->Folder, side == TSide::Engine4MB);
        auto c = engine.Open();
        std::vector<TDataCursor::TBookmark> marks;
        for (int k = 0; k < 1000; ++k) {
            c->SetToRecNo(static_cast<int32_t>(1 + (k * 7919) % set->Rows));
            marks.push_back(c->GetBookmark());
        }
        c->SetToBegin();
        for (auto _ : state)
            hits += c->SetToBookmark(marks[static_cast<size_t>(++i % 1000)]);
    } else {
        sqlite3* db = OpenSqlite(set->Path(side));
        {
            TStatement go(db, "SELECT id, name, count FROM members WHERE id = ?");
            for (auto _ : state) {
                sqlite3_bind_int(go.Stmt, 1, static_cast<int>(1 + ((++i % 1000) * 7919) % set->Rows));
                hits += sqlite3_step(go.Stmt) == SQLITE_ROW;
                sqlite3_reset(go.Stmt);
            }
        }
        sqlite3_close(db);
    }
    if (hits != i) state.SkipWithError("a bookmark was not found");
}

void BenchAppend(benchmark::State& state, TDataSet* set, TSide side) {
    if (IsEngine(side)) {
        TEngine engine(set->Folder, side == TSide::Engine4MB);
        auto c = engine.Open();
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        for (auto _ : state) {
            TEngine::Fill(*c, rec, set->TakeCount());
            c->AppendRecord(rec.data(), false);
        }
        return;
    }
    sqlite3* db = OpenSqlite(set->Path(side));
    {
        TStatement insert(db, "INSERT INTO members(name, count) VALUES(?, ?)");
        for (auto _ : state)
            if (!SqliteInsert(db, insert.Stmt, set->TakeCount())) state.SkipWithError("insert failed");
    }
    sqlite3_close(db);
}

// Another process appends a row (not timed); the next FindKey of this process must see it.
void BenchForeignRefresh(benchmark::State& state, TDataSet* set, TSide side) {
    TForeignWriter writer(*set, side);
    int64_t seen = 0, rounds = 0;
    if (IsEngine(side)) {
        TEngine engine(set->Folder, side == TSide::Engine4MB);
        auto c = engine.Open();
        std::vector<uint8_t> key = c->NewRecordBuffer();
        TEngine::Find(*c, key, 0);
        for (auto _ : state) {
            state.PauseTiming();
            const int32_t count = set->TakeCount();
            if (!writer.Append(count)) state.SkipWithError("the other process failed");
            state.ResumeTiming();
            seen += TEngine::Find(*c, key, count);
            ++rounds;
        }
    } else {
        sqlite3* db = OpenSqlite(set->Path(side));
        {
            TStatement find(db, "SELECT id, name, count FROM members WHERE count = ?");
            for (auto _ : state) {
                state.PauseTiming();
                const int32_t count = set->TakeCount();
                if (!writer.Append(count)) state.SkipWithError("the other process failed");
                state.ResumeTiming();
                sqlite3_bind_int(find.Stmt, 1, count);
                seen += sqlite3_step(find.Stmt) == SQLITE_ROW;
                sqlite3_reset(find.Stmt);
                ++rounds;
            }
        }
        sqlite3_close(db);
    }
    if (seen != rounds) state.SkipWithError("the other process's row was not seen");
}

// Four processes append 200 rows each at the same time; the time is the wall time per row.
void BenchFourWriters(benchmark::State& state, TDataSet* set, TSide side) {
    constexpr int Writers = 4, Each = 200;
    for (auto _ : state) {
        std::vector<int32_t> firsts;
        for (int w = 0; w < Writers; ++w) {
            firsts.push_back(set->NextCount);
            set->NextCount += 2 * Each;
        }
        const auto start = std::chrono::steady_clock::now();
        std::vector<pid_t> pids;
        for (int w = 0; w < Writers; ++w) {
            const pid_t pid = fork();
            if (pid == 0) {
                int failed = 0;
                try {
                    if (IsEngine(side)) {
                        TEngine engine(set->Folder, side == TSide::Engine4MB);
                        auto c = engine.Open();
                        std::vector<uint8_t> rec = c->NewRecordBuffer();
                        for (int k = 1; k <= Each; ++k) {
                            TEngine::Fill(*c, rec, firsts[static_cast<size_t>(w)] + 2 * k);
                            c->AppendRecord(rec.data(), false);
                        }
                    } else {
                        sqlite3* db = OpenSqlite(set->Path(side));
                        {
                            TStatement insert(db, "INSERT INTO members(name, count) VALUES(?, ?)");
                            for (int k = 1; k <= Each; ++k)
                                failed +=
                                    !SqliteInsert(db, insert.Stmt, firsts[static_cast<size_t>(w)] + 2 * k);
                        }
                        sqlite3_close(db);
                    }
                } catch (...) {
                    failed = 1;
                }
                _exit(failed ? 1 : 0);
            }
            pids.push_back(pid);
        }
        bool ok = true;
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (!ok) state.SkipWithError("a writer failed");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
            (Writers * Each);
        state.SetIterationTime(seconds);
    }
}

// Peak memory of a fresh process that opens the table and reads as the benchmarks do (KiB).
std::string g_self;

long ProbePeakMemory(const TDataSet& set, TSide side) {
    const std::string command = g_self + " --probe " + std::to_string(static_cast<int>(side)) + " " +
                                set.Folder + " " + std::to_string(set.Rows);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    long kib = -1;
    if (std::fscanf(pipe, "%ld", &kib) != 1) kib = -1;
    pclose(pipe);
    return kib;
}

int RunProbe(TSide side, const std::string& folder, int rows) {
    EngineStartup();
    InitializeEngine();
    if (IsEngine(side)) {
        TEngine engine(folder, side == TSide::Engine4MB);
        auto c = engine.Open();
        std::vector<uint8_t> key = c->NewRecordBuffer();
        for (int i = 0; i < 1000; ++i)
            TEngine::Find(*c, key, 2 * ((i * 7919) % rows));
        benchmark::DoNotOptimize(c->GetRecordCount());
        c->SetToRecNo(rows / 2);
        for (int k = 0; k < 100; ++k)
            c->GetNextRecord(nullptr);
        c->CloseCursor(false);
    } else {
        TDataSet set;
        set.Folder = folder;
        sqlite3* db = OpenSqlite(set.Path(side));
        {
            TStatement find(db, "SELECT id, name, count FROM members WHERE count = ?");
            for (int i = 0; i < 1000; ++i) {
                sqlite3_bind_int(find.Stmt, 1, 2 * ((i * 7919) % rows));
                sqlite3_step(find.Stmt);
                sqlite3_reset(find.Stmt);
            }
            TStatement count(db, "SELECT COUNT(*) FROM members");
            sqlite3_step(count.Stmt);
        }
        sqlite3_close(db);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

// Keeps each run's time per operation (microseconds) by name.
class TCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred) Times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> Times;
};

struct TOperation {
    const char* Name;
    void (*Function)(benchmark::State&, TDataSet*, TSide);
    bool Flat; // expected to stay within 2x from the smallest to the largest table
};

const TOperation Operations[] = {
    {"open", BenchOpen, true},
    {"FindKey", BenchFindKey, false},
    {"RecordCount", BenchRecordCount, false},
    {"range-first-100", BenchRange100, true},
    {"bookmark", BenchBookmark, true},
    {"append", BenchAppend, true},
    {"refresh-after-foreign-append", BenchForeignRefresh, true},
    {"four-writers-per-row", BenchFourWriters, false},
};

std::string BenchName(const char* op, TSide side, int rows) {
    return std::string(op) + "/" + SideNames[static_cast<int>(side)] + "/" + std::to_string(rows);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--probe") == 0)
        return RunProbe(static_cast<TSide>(std::atoi(argv[2])), argv[3], std::atoi(argv[4]));
    std::vector<int> sizes = {10000, 100000, 1000000};
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
            sizes.clear();
            for (const char* p = argv[i] + 8; *p;) {
                sizes.push_back(std::atoi(p));
                while (*p && *p != ',')
                    ++p;
                if (*p == ',') ++p;
            }
        } else {
            rest.push_back(argv[i]);
        }
    }
    g_self = std::filesystem::read_symlink("/proc/self/exe").string();
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    EngineStartup();
    InitializeEngine();

    for (int rows : sizes) {
        auto set = std::make_unique<TDataSet>();
        set->Rows = rows;
        char tmpl[] = "/tmp/vorn-scale-XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        set->Folder = tmpl;
        set->NextCount = 2 * rows + 1;
        std::fprintf(stderr, "building %d rows...\n", rows);
        CreateEngineTable(set->Folder, rows);
        CreateSqliteTable(set->Path(TSide::Wal), true, rows);
        CreateSqliteTable(set->Path(TSide::Journal), false, rows);
        g_sets.push_back(std::move(set));
    }
    const TSide sides[] = {TSide::Engine, TSide::Engine4MB, TSide::Wal, TSide::Journal};
    for (const TOperation& op : Operations)
        for (const auto& set : g_sets)
            for (TSide side : sides) {
                auto* b = benchmark::RegisterBenchmark(BenchName(op.Name, side, set->Rows).c_str(),
                                                       op.Function, set.get(), side);
                b->Unit(benchmark::kMicrosecond);
                if (op.Function == BenchFourWriters)
                    b->UseManualTime()->Iterations(1);
                else if (op.Function == BenchForeignRefresh)
                    b->Iterations(200);
                else
                    b->MinTime(0.2);
            }
    TCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\nPeak memory of a reading process (KiB):\n");
    for (const auto& set : g_sets) {
        std::printf("  %8d rows:", set->Rows);
        for (TSide side : sides)
            std::printf("  %s %ld", SideNames[static_cast<int>(side)], ProbePeakMemory(*set, side));
        std::printf("\n");
    }

    auto time = [&](const char* op, TSide side, int rows) {
        const auto it = collector.Times.find(BenchName(op, side, rows));
        return it == collector.Times.end() ? 0.0 : it->second;
    };
    std::printf("\nRatios (engine time / SQLite time; below 1 the engine is faster):\n");
    std::printf("  %-30s %9s %11s %11s %13s %13s\n", "operation", "rows", "engine us", "4MB us", "vs WAL",
                "vs journal");
    for (const TOperation& op : Operations)
        for (const auto& set : g_sets) {
            const double ours = time(op.Name, TSide::Engine, set->Rows);
            const double big = time(op.Name, TSide::Engine4MB, set->Rows);
            const double wal = time(op.Name, TSide::Wal, set->Rows);
            const double journal = time(op.Name, TSide::Journal, set->Rows);
            std::printf("  %-30s %9d %11.2f %11.2f %6.3g/%6.3g %6.3g/%6.3g\n", op.Name, set->Rows, ours, big,
                        wal > 0 ? ours / wal : 0.0, wal > 0 ? big / wal : 0.0,
                        journal > 0 ? ours / journal : 0.0, journal > 0 ? big / journal : 0.0);
        }
    if (g_sets.size() >= 2) {
        const int small = g_sets.front()->Rows, large = g_sets.back()->Rows;
        std::printf("\nEngine growth from %d to %d rows (default / 4 MB buffers; flat = within 2x):\n", small,
                    large);
        for (const TOperation& op : Operations) {
            const double a = time(op.Name, TSide::Engine, small), b = time(op.Name, TSide::Engine, large);
            const double c = time(op.Name, TSide::Engine4MB, small),
                         d = time(op.Name, TSide::Engine4MB, large);
            const double growth = a > 0 ? b / a : 0.0, growthBig = c > 0 ? d / c : 0.0;
            std::printf("  %-30s %6.2fx / %6.2fx%s\n", op.Name, growth, growthBig,
                        op.Flat ? (growth <= 2.0 && growthBig <= 2.0 ? "   flat" : "   NOT flat") : "");
        }
    }
    for (const auto& set : g_sets)
        std::filesystem::remove_all(set->Folder);
    benchmark::Shutdown();
    return 0;
}
