// How the engine cursor scales with the table, against SQLite (WAL and rollback journal) on the
// same rows in the same run: open, FindKey, record count, the first 100 rows of a middle range,
// going to a bookmark, append, durable append, the next read after another process's append,
// peak memory of a reading process, and four processes appending. Keys are random 40-character
// texts, so index pages are reached in no useful order; bookmarks are spread over the whole table,
// wider than any cache; every open is a fresh session (and connection) on both sides. The engine runs with
// its default buffer sizes and with 2 MB of buffers, SQLite's default page cache. A summary
// prints engine time / SQLite time per operation and size, and how each engine operation grows
// from the smallest to the largest table.
//
// Usage: cursor_scale_bench [--sizes=10000,100000,1000000] [Google Benchmark flags]
// Both sides write without waiting for the disk (engine default flushing, synchronous=OFF), except
// the durable append: ForceBufferFlush against synchronous=FULL.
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

// For each table size main builds one TDataSet, a folder with an engine table and two SQLite files
// of the same rows, and registers each operation for each set and side. TCollector keeps the times
// under the benchmark's name, and the summary finds them again by building the same name. The sets
// are shared by all operations and grow as the appending ones run; TDataSet hands out fresh counts
// so that the unique indexes accept the new rows. Writers in other processes are forked children,
// while peak memory comes from this program started again with --probe.
enum class TSide { Engine, Engine2MB, Wal, Journal };
// Indexed by the number of the TSide value, so both lists must keep the same order.
const char* const SideNames[] = {"engine", "engine-2MB", "sqlite-wal", "sqlite-journal"};

// The 32-bit product wraps and is then cut to 100,000 values, so names can repeat: count 2 gives
// name4226. Only the key and the count are unique.
std::string NameOf(int32_t count) {
    return "name" + std::to_string((static_cast<uint32_t>(count) * 2654435761u) % 100000);
}

// A random-looking, reproducible 40-letter key per count (a mixed 64-bit hash drawn letter by
// letter): distinct counts give distinct keys for every practical table size.
constexpr int KeyLength = 40;
std::string KeyOf(int32_t count) {
    uint64_t x = static_cast<uint64_t>(static_cast<uint32_t>(count)) + 0x9E3779B97F4A7C15ull;
    std::string key;
    while (key.size() < KeyLength) {
        // Each pass advances x and mixes it into z, which then yields eight letters, one from each
        // byte. Forty letters take five passes, and since x starts from the count alone, the same
        // count gives the same key in another process too.
        x += 0x9E3779B97F4A7C15ull;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        for (int k = 0; k < 8 && key.size() < KeyLength; ++k, z >>= 8)
            key.push_back(static_cast<char>('a' + (z & 0xFF) % 26));
    }
    return key;
}

// The record number (1-based) of the k-th probe, spread over the whole table in no order.
int32_t SpreadRecNo(int64_t k, int rows) {
    // The product is taken in 64 bits, and the added 1 keeps the result between 1 and rows. With
    // 10,000 rows, k = 0 gives record 1 and k = 1 gives record 5762.
    return static_cast<int32_t>(1 + (static_cast<uint64_t>(k) * 2654435761ull) % static_cast<uint64_t>(rows));
}

// ---- Engine side ----------------------------------------------------------------------------

class TEngine {
public:
    // bigBuffers: 2 MB in all, as SQLite's default page cache (the table has no BLOBs).
    TEngine(const std::string& folder, bool bigBuffers) {
        // Buffer sizes are set on the session before the directory is opened; without bigBuffers
        // they keep the engine's defaults.
        session = std::make_unique<TDataSession>();
        if (bigBuffers) {
            // 1 MB for records and 1 MB for index pages make up the 2 MB in the side's name.
            session->RecordBufferBytes = 1 << 20;
            session->IndexBufferBytes = 1 << 20;
        }
        directory = session->OpenDirectory("Bench", folder);
    }
    // The caller owns the cursor and must drop it before this TEngine, whose session and directory
    // it works on. Callers get this by declaring the cursor after the engine.
    std::unique_ptr<TDataCursor> Open(bool exclusive = false, const char* index = "ByCount") {
        auto c = std::make_unique<TDataCursor>(directory);
        c->SetTableName("members");
        c->SetExclusive(exclusive);
        c->OpenCursor();
        c->SetIndexName(index);
        return c;
    }
    // Sets each field but the auto-increment ID, so the same buffer can be appended as a row or
    // used as a key on either ByKey or ByCount.
    static void Fill(TDataCursor& c, std::vector<uint8_t>& rec, int32_t count) {
        c.InitRecordBuffer(rec.data());
        SetFieldString(rec.data(), c.GetFieldDesc(2), KeyOf(count), 0, 0);
        SetFieldString(rec.data(), c.GetFieldDesc(3), NameOf(count), 0, 0);
        uint8_t v[ValueBufferSize] = {};
        WriteInt32LE(v, count);
        c.SetFieldValue(4, rec.data(), false, false, v);
    }
    // By the random key (the cursor on the ByKey index).
    static bool Find(TDataCursor& c, std::vector<uint8_t>& key, int32_t count) {
        // The key text is computed as part of the lookup. SqliteFind does the same, so that cost
        // is in both sides' times.
        Fill(c, key, count);
        return c.FindKey(false, key.data(), 1, false, 0, nullptr);
    }

    std::unique_ptr<TDataSession> session;
    TDataDirectory* directory = nullptr;
};

// Creates the table and fills it in count order: row i gets count 2 * i and ID i + 1. The lookups
// and bookmarks rely on this to get from a record number to a count.
void CreateEngineTable(const std::string& folder, int rows) {
    TEngine engine(folder, false);
    TTableCreateParams p;
    TFieldDescriptor id, key, name, count;
    id.FieldNumber = 1, id.Name = "ID", id.FieldType = ftInteger, id.SubType = fstAutoInc;
    key.FieldNumber = 2, key.Name = "Key", key.FieldType = ftString, key.Size = KeyLength + 1;
    name.FieldNumber = 3, name.Name = "Name", name.FieldType = ftString, name.Size = 24;
    count.FieldNumber = 4, count.Name = "Count", count.FieldType = ftInteger;
    p.Fields = {id, key, name, count};
    TIndexDescriptor primary, byKey, byCount;
    primary.FieldNumbers[0] = 1;
    primary.Unique = 1;
    byKey.Name = "ByKey", byKey.Unique = 1, byKey.FieldNumbers[0] = 2;
    byCount.Name = "ByCount", byCount.Unique = 1, byCount.FieldNumbers[0] = 4;
    p.PrimaryIndex = primary;
    p.SecondaryIndexes = {byKey, byCount};
    {
        // The block ends the creating cursor before the table is opened again below; both ask for
        // exclusive access.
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
    // A connection that finds the database locked waits up to 60 seconds instead of failing at
    // once, which the four concurrent writers need.
    sqlite3_busy_timeout(db, 60000);
    // This setting belongs to the connection and is not kept in the file, so it is made at each
    // open. A durable append overrides it afterwards.
    Exec(db, "PRAGMA synchronous=OFF");
    return db;
}

// The id is left out, so SQLite assigns it: 1, 2, 3 and so on in a new table, matching the
// engine's record numbers.
const char* const InsertSql = "INSERT INTO members(key, name, count) VALUES(?, ?, ?)";

// Returns false when the row was not inserted, for example because its key or count already
// exists. The reset makes the statement usable again in either case.
bool SqliteInsert(sqlite3_stmt* insert, int32_t count) {
    const std::string key = KeyOf(count), name = NameOf(count);
    sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, count);
    const bool ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    return ok;
}

// The row of a count, by its key (a statement "... WHERE key = ?").
bool SqliteFind(sqlite3_stmt* find, int32_t count) {
    const std::string key = KeyOf(count);
    sqlite3_bind_text(find, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(find) == SQLITE_ROW;
    // Ends the read as well as rewinding the statement. A SELECT left open would keep its lock in
    // rollback-journal mode, and the other process could not commit its append.
    sqlite3_reset(find);
    return found;
}

void CreateSqliteTable(const std::string& path, bool wal, int rows) {
    sqlite3* db = OpenSqlite(path);
    // WAL mode is stored in the database file, so OpenSqlite need not set it again for later
    // connections.
    Exec(db, wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    Exec(db, "CREATE TABLE members(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, name TEXT, "
             "count INTEGER NOT NULL UNIQUE)");
    // One transaction for the whole filling; otherwise each row would be committed on its own.
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, InsertSql, -1, &insert, nullptr);
    for (int i = 0; i < rows; ++i)
        SqliteInsert(insert, 2 * i);
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

// Finalizes its statement when it goes out of scope. sqlite3_close refuses to close a connection
// with statements still open, which is why callers put a TStatement in a block of its own that
// ends before the close.
struct TStatement {
    TStatement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &Stmt, nullptr); }
    ~TStatement() { sqlite3_finalize(Stmt); }
    sqlite3_stmt* Stmt = nullptr;
};

// ---- Data sets ------------------------------------------------------------------------------

struct TDataSet {
    // The size the set was built with. It does not follow later appends, so the probes stay among
    // the original rows and the names of the benchmarks stay the same.
    int Rows = 0;
    std::string Folder;
    int32_t NextCount = 0; // odd counts above every row: each append takes the next
    // Meant for the two SQLite sides: any side but Wal gives the journal file. The engine opens
    // the folder itself.
    std::string Path(TSide side) const { return Folder + (side == TSide::Wal ? "/wal.db" : "/journal.db"); }
    // Steps by 2 to stay odd. A set of 10,000 rows starts at 20001 and first hands out 20003,
    // above its highest built count of 19998. The counter lives in the set because the library may
    // call a benchmark function several times, and a counter starting over there would repeat
    // counts.
    int32_t TakeCount() {
        NextCount += 2;
        return NextCount;
    }
};

// The benchmarks are given plain pointers to these sets, so the sets must live until all have run;
// holding them by unique_ptr keeps their addresses while the vector grows.
std::vector<std::unique_ptr<TDataSet>> g_sets;

// A process that appends one row per command byte on its pipe, answering with one byte (1 ok).
struct TForeignWriter {
    pid_t Pid = -1;
    int ToChild = -1, FromChild = -1;

    TForeignWriter(const TDataSet& set, TSide side) {
        // Two one-way pipes: down carries counts to the child, up carries its answers back.
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) std::exit(1);
        Pid = fork();
        if (Pid == 0) {
            // The child must close its copy of the writing end. Otherwise its own read would never
            // reach the end of the pipe, and the destructor's waitpid would wait for ever.
            close(down[1]);
            close(up[0]);
            char ok = 1;
            int32_t count = 0;
            if (side == TSide::Wal || side == TSide::Journal) {
                sqlite3* db = OpenSqlite(set.Path(side));
                TStatement insert(db, InsertSql);
                // A command is the four bytes of the next count. The loop ends when the parent
                // closes its end and read returns 0.
                while (read(down[0], &count, sizeof count) == sizeof count) {
                    ok = SqliteInsert(insert.Stmt, count) ? 1 : 0;
                    if (write(up[1], &ok, 1) != 1) break;
                }
            } else {
                TEngine engine(set.Folder, side == TSide::Engine2MB);
                auto c = engine.Open();
                std::vector<uint8_t> rec = c->NewRecordBuffer();
                while (read(down[0], &count, sizeof count) == sizeof count) {
                    // An exception becomes a failure answer, so the parent, which is waiting in
                    // Append, gets a reply and the child does not unwind into the benchmark code
                    // it was forked from.
                    try {
                        TEngine::Fill(*c, rec, count);
                        c->AppendRecord(rec.data(), false);
                    } catch (...) {
                        ok = 0;
                    }
                    if (write(up[1], &ok, 1) != 1) break;
                }
            }
            // Leaves at once, without running the exit handlers or flushing the output buffers
            // that the child inherited from the parent.
            _exit(0);
        }
        // The parent gives up the child's ends too, so that if the child dies, reading its answer
        // returns 0 instead of blocking.
        close(down[0]);
        close(up[1]);
        ToChild = down[1];
        FromChild = up[0];
    }
    // Blocks until the child has answered, so on true the row has been appended before the caller
    // goes on. A broken pipe, a missing answer and a failed append all give false.
    bool Append(int32_t count) {
        char ok = 0;
        return write(ToChild, &count, sizeof count) == sizeof count && read(FromChild, &ok, 1) == 1 &&
               ok == 1;
    }
    ~TForeignWriter() {
        // Closing this end is what stops the child's loop, so it has to come before waitpid, which
        // also collects the finished process.
        close(ToChild);
        close(FromChild);
        waitpid(Pid, nullptr, 0);
    }
};

// ---- Benchmarks -----------------------------------------------------------------------------

bool IsEngine(TSide side) {
    return side == TSide::Engine || side == TSide::Engine2MB;
}

// Times the whole way to a first row: a new session or connection, the open, one row in count
// order and the close.
void BenchOpen(benchmark::State& state, TDataSet* set, TSide side) {
    if (IsEngine(side)) {
        for (auto _ : state) {
            TEngine engine(set->Folder, side == TSide::Engine2MB);
            auto c = engine.Open();
            benchmark::DoNotOptimize(c->GetNextRecord(nullptr));
            c->CloseCursor(false);
        }
        return;
    }
    for (auto _ : state) {
        sqlite3* db = OpenSqlite(set->Path(side));
        {
            // SQLite puts off reading the file until the first statement needs it, so opening
            // alone would leave out much of the work.
            TStatement first(db, "SELECT id, key, name, count FROM members ORDER BY count LIMIT 1");
            benchmark::DoNotOptimize(sqlite3_step(first.Stmt));
        }
        sqlite3_close(db);
    }
}

void BenchFindKey(benchmark::State& state, TDataSet* set, TSide side) {
    int64_t i = 0, found = 0;
    if (IsEngine(side)) {
        TEngine engine(set->Folder, side == TSide::Engine2MB);
        auto c = engine.Open(false, "ByKey");
        std::vector<uint8_t> key = c->NewRecordBuffer();
        // Record number r was built with count 2 * (r - 1). In a set of 10,000 rows the first
        // probe is record 5762 and so looks up count 11522.
        for (auto _ : state)
            found += TEngine::Find(*c, key, 2 * (SpreadRecNo(++i, set->Rows) - 1));
    } else {
        sqlite3* db = OpenSqlite(set->Path(side));
        {
            TStatement find(db, "SELECT id, key, name, count FROM members WHERE key = ?");
            for (auto _ : state) {
                found += SqliteFind(find.Stmt, 2 * (SpreadRecNo(++i, set->Rows) - 1));
            }
        }
        sqlite3_close(db);
    }
    // i has counted the probes, and the built rows are not deleted by any operation, so each must
    // have been found. A run marked as failed is left out of TCollector's times.
    if (found != i) state.SkipWithError("a key was not found");
}

void BenchRecordCount(benchmark::State& state, TDataSet* set, TSide side) {
    int64_t total = 0;
    if (IsEngine(side)) {
        TEngine engine(set->Folder, side == TSide::Engine2MB);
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
    // Tests for too few rows rather than equality, because appends may have made the table larger
    // than it was built.
    if (total < set->Rows) state.SkipWithError("count too small");
}

// The first 100 rows of a range of a tenth of the table, somewhere in its middle.
void BenchRange100(benchmark::State& state, TDataSet* set, TSide side) {
    int64_t i = 0, rows = 0;
    const int width = set->Rows / 10;
    // Starts at a row between a quarter and three quarters of the table, so the tenth that follows
    // still lies within the built rows. With 10,000 rows the first range starts at row 5419, count
    // 10838, and ends at count 12838. Tables under 990 rows hold fewer than 100 rows in such a
    // range and end as "short range".
    auto from = [&] { return static_cast<int32_t>(2 * (set->Rows / 4 + (++i * 7919) % (set->Rows / 2))); };
    if (IsEngine(side)) {
        TEngine engine(set->Folder, side == TSide::Engine2MB);
        auto c = engine.Open();
        std::vector<uint8_t> low = c->NewRecordBuffer(), high = c->NewRecordBuffer();
        for (auto _ : state) {
            const int32_t start = from();
            // Both bounds are filled as whole records, although ByCount compares only their Count;
            // this work is part of the engine's time.
            TEngine::Fill(*c, low, start);
            TEngine::Fill(*c, high, start + 2 * width);
            c->SetRange(false, low.data(), 1, high.data(), 1);
            c->SetToBegin();
            // The counter is tested first, so the 101st row is not read. The SQLite loop stops the
            // same way and then resets its unfinished query.
            for (int k = 0; k < 100 && c->GetNextRecord(nullptr) == 0; ++k)
                ++rows;
        }
    } else {
        sqlite3* db = OpenSqlite(set->Path(side));
        {
            TStatement scan(
                db, "SELECT id, key, name, count FROM members WHERE count BETWEEN ? AND ? ORDER BY count");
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

// Bookmarks taken at record numbers spread over the whole table: together they reach far more
// pages than either side's cache holds.
constexpr int BookmarkCount = 20000;

void BenchBookmark(benchmark::State& state, TDataSet* set, TSide side) {
    int64_t i = 0, hits = 0;
    if (IsEngine(side)) {
        TEngine engine(set->Folder, side == TSide::Engine2MB);
        auto c = engine.Open();
        std::vector<TDataCursor::TBookmark> marks;
        // The bookmarks are collected before the timed loop. Tables with fewer than 20,000 rows
        // get several bookmarks for the same record.
        for (int k = 0; k < BookmarkCount; ++k) {
            c->SetToRecNo(SpreadRecNo(k, set->Rows));
            marks.push_back(c->GetBookmark());
        }
        // Leaves the last bookmarked record, so the timed jumps start from the beginning of the
        // table.
        c->SetToBegin();
        for (auto _ : state)
            hits += c->SetToBookmark(marks[static_cast<size_t>(++i % BookmarkCount)]);
    } else {
        sqlite3* db = OpenSqlite(set->Path(side));
        {
            TStatement go(db, "SELECT id, key, name, count FROM members WHERE id = ?");
            for (auto _ : state) {
                // SQLite has no bookmark, so the lookup by id stands in for it. Ids equal the
                // record numbers of the built rows, and the same sequence of probes is used as for
                // the engine's bookmarks.
                sqlite3_bind_int(go.Stmt, 1, SpreadRecNo(++i % BookmarkCount, set->Rows));
                hits += sqlite3_step(go.Stmt) == SQLITE_ROW;
                sqlite3_reset(go.Stmt);
            }
        }
        sqlite3_close(db);
    }
    if (hits != i) state.SkipWithError("a bookmark was not found");
}

// durable: each row is on the disk before the append returns (the engine's ForceBufferFlush,
// SQLite's synchronous=FULL, in WAL and in rollback-journal mode).
void AppendRows(benchmark::State& state, TDataSet* set, TSide side, bool durable) {
    if (IsEngine(side)) {
        TEngine engine(set->Folder, side == TSide::Engine2MB);
        // Set before the table is opened, so the cursor works under this setting from the start.
        engine.session->SetForceBufferFlush(durable);
        auto c = engine.Open();
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        for (auto _ : state) {
            // Taken from the set and not from a local counter, since the rows of earlier runs are
            // still in the table.
            TEngine::Fill(*c, rec, set->TakeCount());
            c->AppendRecord(rec.data(), false);
        }
        return;
    }
    sqlite3* db = OpenSqlite(set->Path(side));
    // Replaces the OFF that OpenSqlite has just set. The inserts run without BEGIN, so each one is
    // a commit of its own and waits for the disk.
    if (durable) Exec(db, "PRAGMA synchronous=FULL");
    {
        TStatement insert(db, InsertSql);
        for (auto _ : state)
            if (!SqliteInsert(insert.Stmt, set->TakeCount())) state.SkipWithError("insert failed");
    }
    sqlite3_close(db);
}

void BenchAppend(benchmark::State& state, TDataSet* set, TSide side) {
    AppendRows(state, set, side, false);
}

void BenchDurableAppend(benchmark::State& state, TDataSet* set, TSide side) {
    AppendRows(state, set, side, true);
}

// Another process appends a row (not timed); the next FindKey of this process must see it.
void BenchForeignRefresh(benchmark::State& state, TDataSet* set, TSide side) {
    // The child is forked before this process opens its own session or connection, so it does not
    // inherit one; an SQLite connection must not be carried across a fork.
    TForeignWriter writer(*set, side);
    int64_t seen = 0, rounds = 0;
    if (IsEngine(side)) {
        TEngine engine(set->Folder, side == TSide::Engine2MB);
        auto c = engine.Open(false, "ByKey");
        std::vector<uint8_t> key = c->NewRecordBuffer();
        // An untimed first lookup reads the table into this session's buffers, so the first round
        // too measures noticing a change rather than starting cold.
        TEngine::Find(*c, key, 0);
        for (auto _ : state) {
            // Append returns after the child's answer, so the row exists before timing resumes and
            // only the lookup is measured.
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
            TStatement find(db, "SELECT id, key, name, count FROM members WHERE key = ?");
            for (auto _ : state) {
                state.PauseTiming();
                const int32_t count = set->TakeCount();
                if (!writer.Append(count)) state.SkipWithError("the other process failed");
                state.ResumeTiming();
                seen += SqliteFind(find.Stmt, count);
                ++rounds;
            }
        }
        sqlite3_close(db);
    }
    // Each round looked up the row just appended elsewhere; a stale view of the table would show
    // here as a missing row.
    if (seen != rounds) state.SkipWithError("the other process's row was not seen");
}

// Four processes append 200 rows each at the same time, five times over; the time is the wall
// time per row.
void BenchFourWriters(benchmark::State& state, TDataSet* set, TSide side) {
    constexpr int Writers = 4, Each = 200;
    for (auto _ : state) {
        // The counts are reserved here before forking, because a child's changes to the set would
        // not reach this process. From 20001, the first writer uses 20003 to 20401 and the second
        // goes on at 20403.
        std::vector<int32_t> firsts;
        for (int w = 0; w < Writers; ++w) {
            firsts.push_back(set->NextCount);
            set->NextCount += 2 * Each;
        }
        // The time covers forking, opening the table in each child and waiting for the slowest,
        // not just the appends.
        const auto start = std::chrono::steady_clock::now();
        std::vector<pid_t> pids;
        for (int w = 0; w < Writers; ++w) {
            const pid_t pid = fork();
            if (pid == 0) {
                int failed = 0;
                try {
                    if (IsEngine(side)) {
                        TEngine engine(set->Folder, side == TSide::Engine2MB);
                        auto c = engine.Open();
                        std::vector<uint8_t> rec = c->NewRecordBuffer();
                        for (int k = 1; k <= Each; ++k) {
                            TEngine::Fill(*c, rec, firsts[static_cast<size_t>(w)] + 2 * k);
                            c->AppendRecord(rec.data(), false);
                        }
                    } else {
                        sqlite3* db = OpenSqlite(set->Path(side));
                        {
                            TStatement insert(db, InsertSql);
                            for (int k = 1; k <= Each; ++k)
                                failed += !SqliteInsert(insert.Stmt, firsts[static_cast<size_t>(w)] + 2 * k);
                        }
                        sqlite3_close(db);
                    }
                } catch (...) {
                    // Failures must not leave the child as exceptions; they become its exit
                    // status, the one thing the parent reads from it.
                    failed = 1;
                }
                _exit(failed ? 1 : 0);
            }
            pids.push_back(pid);
        }
        bool ok = true;
        for (pid_t pid : pids) {
            int status = 0;
            // Waits for each child even after one has failed, so that none is still writing when
            // the next round starts. A child ended by a signal counts as failed too.
            waitpid(pid, &status, 0);
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (!ok) state.SkipWithError("a writer failed");
        // Divides by all 800 rows: a round of 0.8 s is reported as 1,000 microseconds per row. The
        // value counts because main registers this benchmark with manual time.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
            (Writers * Each);
        state.SetIterationTime(seconds);
    }
}

// Peak memory of a fresh process that opens the table and reads as the benchmarks do (KiB).
std::string g_self;

// Peak memory only ever rises within a process, so a figure taken here would include the
// benchmarks that ran before; hence a new process for each side. Returns -1 if it cannot be
// started or prints no number.
long ProbePeakMemory(const TDataSet& set, TSide side) {
    // The arguments must match what main checks for: --probe, the number of the side, the folder
    // and the rows, five with the program name.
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
    // Started for the SQLite sides as well, so the engine's fixed start-up memory is in both
    // figures and does not tilt the comparison.
    EngineStartup();
    InitializeEngine();
    if (IsEngine(side)) {
        TEngine engine(folder, side == TSide::Engine2MB);
        auto c = engine.Open(false, "ByKey");
        std::vector<uint8_t> key = c->NewRecordBuffer();
        for (int i = 0; i < 1000; ++i)
            TEngine::Find(*c, key, 2 * ((i * 7919) % rows));
        benchmark::DoNotOptimize(c->GetRecordCount());
        // Adds a short read from the middle of the table to the lookups, so record pages as well
        // as index pages are reached.
        c->SetToRecNo(rows / 2);
        for (int k = 0; k < 100; ++k)
            c->GetNextRecord(nullptr);
        c->CloseCursor(false);
    } else {
        TDataSet set;
        set.Folder = folder;
        sqlite3* db = OpenSqlite(set.Path(side));
        {
            TStatement find(db, "SELECT id, key, name, count FROM members WHERE key = ?");
            for (int i = 0; i < 1000; ++i) {
                SqliteFind(find.Stmt, 2 * ((i * 7919) % rows));
            }
            TStatement count(db, "SELECT COUNT(*) FROM members");
            sqlite3_step(count.Stmt);
        }
        sqlite3_close(db);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB. This number must be the first thing on standard output, since
    // ProbePeakMemory reads it from there.
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

// Keeps each run's time per operation (microseconds) by name.
class TCollector : public benchmark::ConsoleReporter {
public:
    // Prints the usual table first, then notes the times. They are filed under the plain
    // registered name, because the full name gets endings for minimum time or iterations and would
    // not match BenchName.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred) Times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> Times;
};

struct TOperation {
    // Becomes the first part of the benchmark's name, so it is also the key by which the summary
    // finds the times.
    const char* Name;
    void (*Function)(benchmark::State&, TDataSet*, TSide);
    bool Flat; // expected to stay within 2x from the smallest to the largest table
};

// Registered in this order, the reading operations come before the appending ones and see the
// tables at the size they were built.
const TOperation Operations[] = {
    {"open", BenchOpen, true},
    {"FindKey", BenchFindKey, false},
    {"RecordCount", BenchRecordCount, false},
    {"range-first-100", BenchRange100, true},
    {"bookmark", BenchBookmark, true},
    {"append", BenchAppend, true},
    {"durable-append", BenchDurableAppend, true},
    {"refresh-after-foreign-append", BenchForeignRefresh, true},
    {"four-writers-per-row", BenchFourWriters, false},
};

// Used for registering and for looking up, so both agree by construction: append on the default
// engine with 10,000 rows is "append/engine/10000".
std::string BenchName(const char* op, TSide side, int rows) {
    return std::string(op) + "/" + SideNames[static_cast<int>(side)] + "/" + std::to_string(rows);
}

} // namespace

int main(int argc, char** argv) {
    // Handled before anything else so that a probe process neither builds tables nor prints more
    // than its number.
    if (argc == 5 && std::strcmp(argv[1], "--probe") == 0)
        return RunProbe(static_cast<TSide>(std::atoi(argv[2])), argv[3], std::atoi(argv[4]));
    std::vector<int> sizes = {10000, 100000, 1000000};
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
            sizes.clear();
            // atoi stops at the comma, then the inner loop moves on to it: "10000,100000" gives
            // the two sizes in that order. An empty value leaves no sizes and so nothing to run.
            for (const char* p = argv[i] + 8; *p;) {
                sizes.push_back(std::atoi(p));
                while (*p && *p != ',')
                    ++p;
                if (*p == ',') ++p;
            }
        } else {
            // The program name and the other arguments go on to Google Benchmark, which does not
            // know --sizes.
            rest.push_back(argv[i]);
        }
    }
    // The real path of the running program, needed to start it again for the memory probes
    // whatever name or folder it was called from.
    g_self = std::filesystem::read_symlink("/proc/self/exe").string();
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    EngineStartup();
    InitializeEngine();

    for (int rows : sizes) {
        auto set = std::make_unique<TDataSet>();
        set->Rows = rows;
        // mkdtemp writes the folder's final name into this array, so it cannot be a string
        // constant.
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
    const TSide sides[] = {TSide::Engine, TSide::Engine2MB, TSide::Wal, TSide::Journal};
    for (const TOperation& op : Operations)
        for (const auto& set : g_sets)
            for (TSide side : sides) {
                // This only registers; the functions run later in RunSpecifiedBenchmarks, when set
                // is gone as a loop variable but the object it points to still lives in g_sets.
                auto* b = benchmark::RegisterBenchmark(BenchName(op.Name, side, set->Rows).c_str(),
                                                       op.Function, set.get(), side);
                // The collected times come in this unit, and the summary's columns are labelled in
                // microseconds.
                b->Unit(benchmark::kMicrosecond);
                // Four writers get five rounds with the time they report themselves. The refresh
                // gets a fixed 200 rounds, since the appends it pauses for would not count towards
                // a minimum time and could make the run very long. The others repeat until 0.2 s
                // are measured.
                if (op.Function == BenchFourWriters)
                    b->UseManualTime()->Iterations(5);
                else if (op.Function == BenchForeignRefresh)
                    b->Iterations(200);
                else
                    b->MinTime(0.2);
            }
    TCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\nPeak memory of a reading process (KiB):\n");
    // Runs after the benchmarks, so the tables also hold the appended rows; the row number printed
    // is the size as built.
    for (const auto& set : g_sets) {
        std::printf("  %8d rows:", set->Rows);
        for (TSide side : sides)
            std::printf("  %s %ld", SideNames[static_cast<int>(side)], ProbePeakMemory(*set, side));
        std::printf("\n");
    }

    // Gives 0 for a benchmark that failed or was filtered out; the ratios below test for it before
    // dividing.
    auto time = [&](const char* op, TSide side, int rows) {
        const auto it = collector.Times.find(BenchName(op, side, rows));
        return it == collector.Times.end() ? 0.0 : it->second;
    };
    std::printf("\nRatios (engine time / SQLite time; below 1 the engine is faster):\n");
    std::printf("  %-30s %9s %11s %11s %13s %13s\n", "operation", "rows", "engine us", "2MB us", "vs WAL",
                "vs journal");
    for (const TOperation& op : Operations)
        for (const auto& set : g_sets) {
            const double ours = time(op.Name, TSide::Engine, set->Rows);
            const double big = time(op.Name, TSide::Engine2MB, set->Rows);
            const double wal = time(op.Name, TSide::Wal, set->Rows);
            const double journal = time(op.Name, TSide::Journal, set->Rows);
            // Each of the last two columns shows a pair, the default buffers before the slash and
            // 2 MB of buffers after it, against the same SQLite time.
            std::printf("  %-30s %9d %11.2f %11.2f %6.3g/%6.3g %6.3g/%6.3g\n", op.Name, set->Rows, ours, big,
                        wal > 0 ? ours / wal : 0.0, wal > 0 ? big / wal : 0.0,
                        journal > 0 ? ours / journal : 0.0, journal > 0 ? big / journal : 0.0);
        }
    std::printf("\nDurable append, rows per second of the engine / of SQLite (synchronous=FULL):\n");
    for (const auto& set : g_sets) {
        const double ours = time("durable-append", TSide::Engine, set->Rows);
        const double wal = time("durable-append", TSide::Wal, set->Rows);
        const double journal = time("durable-append", TSide::Journal, set->Rows);
        // Rows per second are the inverse of time per row, so the division is turned round: 50
        // microseconds for the engine and 100 for WAL print 2, twice as many rows per second.
        if (ours > 0)
            std::printf("  %9d rows: vs WAL %6.3g   vs rollback journal %6.3g\n", set->Rows, wal / ours,
                        journal / ours);
    }
    if (g_sets.size() >= 2) {
        // Takes the first and last sizes as they were given, so --sizes must be in ascending order
        // for this to show growth.
        const int small = g_sets.front()->Rows, large = g_sets.back()->Rows;
        std::printf("\nEngine growth from %d to %d rows (default / 2 MB buffers; flat = within 2x):\n", small,
                    large);
        for (const TOperation& op : Operations) {
            const double a = time(op.Name, TSide::Engine, small), b = time(op.Name, TSide::Engine, large);
            const double c = time(op.Name, TSide::Engine2MB, small),
                         d = time(op.Name, TSide::Engine2MB, large);
            // From 10 to 18 microseconds is a growth of 1.8 and passes as flat; both buffer
            // settings must stay within 2. Operations not expected to be flat get their numbers
            // without a verdict.
            const double growth = a > 0 ? b / a : 0.0, growthBig = c > 0 ? d / c : 0.0;
            std::printf("  %-30s %6.2fx / %6.2fx%s\n", op.Name, growth, growthBig,
                        op.Flat ? (growth <= 2.0 && growthBig <= 2.0 ? "   flat" : "   NOT flat") : "");
        }
    }
    // Done last because the memory probes above still open these tables.
    for (const auto& set : g_sets)
        std::filesystem::remove_all(set->Folder);
    benchmark::Shutdown();
    return 0;
}
