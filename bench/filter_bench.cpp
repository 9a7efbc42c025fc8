// Filters against SQLite on the same data and indexes, printed as the ratio our time / SQLite's
// time: indexed equality, a range, an IN list, <> (served from the complement), a scan of an
// unindexed column, and the rebuild of an active filter's records after one append by another
// session (SQLite: the same query again). Our side builds the filter's record set and counts it;
// SQLite's counts the rows of the same WHERE.
//
// Usage: filter_bench [rows]   (default 1000000)

#include "dbengine/cursor/CursorFilterSource.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

using namespace vorn;

namespace {

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
        std::exit(1);
    }
}

int64_t SqliteCount(sqlite3* db, const std::string& where) {
    sqlite3_stmt* st = nullptr;
    std::string sql = "SELECT count(*) FROM bench WHERE " + where;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
}

TTableCreateParams Params() {
    TTableCreateParams p;
    TFieldDescriptor id, name, count, amount;
    id.FieldNumber = 1, id.Name = "ID", id.FieldType = ftInteger, id.SubType = fstAutoInc;
    name.FieldNumber = 2, name.Name = "Name", name.FieldType = ftString, name.Size = 30;
    count.FieldNumber = 3, count.Name = "Num", count.FieldType = ftInteger;
    amount.FieldNumber = 4, amount.Name = "Amount", amount.FieldType = ftInteger;
    p.Fields = {id, name, count, amount};
    TIndexDescriptor primary, byCount;
    primary.FieldNumbers[0] = 1;
    byCount.Name = "ByCount", byCount.FieldNumbers[0] = 3;
    p.PrimaryIndex = primary;
    p.SecondaryIndexes = {byCount};
    return p;
}

void Fill(TDataCursor& cursor, std::vector<uint8_t>& rec, int i) {
    cursor.InitRecordBuffer(rec.data());
    SetFieldString(rec.data(), cursor.GetFieldDesc(2), "name" + std::to_string(i % 1000), 0, 0);
    uint8_t v[ValueBufferSize] = {};
    WriteInt32LE(v, i % 10000);
    cursor.SetFieldValue(3, rec.data(), false, false, v);
    WriteInt32LE(v, (i * 7919) % 1000);
    cursor.SetFieldValue(4, rec.data(), false, false, v);
}

} // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    EngineStartup();
    InitializeEngine();
    char tmpl[] = "/tmp/vorn-filter-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string folder = tmpl;
    {
        auto session = std::make_unique<TDataSession>();
        TDataDirectory* directory = session->OpenDirectory("Bench", folder);
        {
            TDataCursor creator(directory);
            creator.SetTableName("bench");
            creator.SetExclusive(true);
            creator.CreateTable(Params(), true, {}, false);
        }
        // Filled through an exclusive cursor (no flush per append), then shared for the run.
        auto filler = std::make_unique<TDataCursor>(directory);
        filler->SetTableName("bench");
        filler->SetExclusive(true);
        filler->OpenCursor();
        std::vector<uint8_t> rec = filler->NewRecordBuffer();
        sqlite3* db = nullptr;
        sqlite3_open((folder + "/peer.db").c_str(), &db);
        Exec(db, "PRAGMA synchronous=OFF");
        Exec(db, "CREATE TABLE bench(id INTEGER PRIMARY KEY, name TEXT, num INTEGER, amount INTEGER)");
        Exec(db, "CREATE INDEX bynum ON bench(num)");
        std::printf("filling %d rows...\n", rows);
        Exec(db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO bench(name, num, amount) VALUES(?, ?, ?)", -1, &insert, nullptr);
        for (int i = 0; i < rows; ++i) {
            Fill(*filler, rec, i);
            filler->AppendRecord(rec.data(), false);
            std::string name = "name" + std::to_string(i % 1000);
            sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 2, i % 10000);
            sqlite3_bind_int(insert, 3, (i * 7919) % 1000);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec(db, "COMMIT");
        filler.reset();
        TDataCursor cursor(directory);
        cursor.SetTableName("bench");
        cursor.OpenCursor();

        TCursorFilterSource source(cursor);
        TCursorFilters list(&source);
        std::printf("\n%d rows (ratio = engine time / SQLite time)\n", rows);
        struct {
            const char* What;
            const char* Filter;
            int Repeat;
        } cases[] = {
            {"indexed equality", "Num = 4711", 50},
            {"indexed range (1 %)", "Num BETWEEN 100 AND 199", 20},
            {"IN list of 10", "Num IN (1, 11, 111, 1111, 2, 22, 222, 2222, 3, 33)", 20},
            {"<> (complement)", "Num <> 4711", 5},
            {"unindexed scan", "Amount < 10", 2},
        };
        for (const auto& c : cases) {
            std::string text = c.Filter;
            int32_t ours = 0;
            int64_t peer = 0;
            const double t1 = Seconds([&] {
                for (int i = 0; i < c.Repeat; ++i) {
                    list.DropFilter(nullptr);
                    TFilter* f = list.AddFilter(nullptr, &text, nullptr, {}, false, true, true, false, false);
                    cursor.CheckRefresh();
                    list.ActivateFilter(f);
                    cursor.EndRead();
                    ours = list.VisibleCount;
                }
            });
            const double t2 = Seconds([&] {
                for (int i = 0; i < c.Repeat; ++i)
                    peer = SqliteCount(db, c.Filter);
            });
            std::printf("  %-24s %10.5f s %10.5f s   ratio %8.2f   (%d / %lld rows)\n", c.What, t1 / c.Repeat,
                        t2 / c.Repeat, t2 > 0 ? t1 / t2 : 0.0, ours, static_cast<long long>(peer));
        }

        // An active filter; another session appends one record; the read bracket finds the change
        // and the filter's records are rebuilt.
        const std::string where = "Num BETWEEN 100 AND 199";
        std::string text = where;
        list.DropFilter(nullptr);
        TFilter* f = list.AddFilter(nullptr, &text, nullptr, {}, false, true, true, false, false);
        cursor.CheckRefresh();
        list.ActivateFilter(f);
        cursor.EndRead();
        {
            auto other = std::make_unique<TDataSession>();
            TDataDirectory* otherDir = other->OpenDirectory("Other", folder);
            TDataCursor writer(otherDir);
            writer.SetTableName("bench");
            writer.OpenCursor();
            std::vector<uint8_t> r2 = writer.NewRecordBuffer();
            Fill(writer, r2, 100);
            writer.AppendRecord(r2.data(), false);
        }
        {
            // Another cursor opening the table in our directory makes the shared table look at its
            // files again; CheckRefresh alone does not yet notice a change by another session of
            // this process.
            TDataCursor third(directory);
            third.SetTableName("bench");
            third.OpenCursor();
        }
        Exec(db, "INSERT INTO bench(name, num, amount) VALUES('name100', 100, 700)");
        int64_t peer = 0;
        bool changed = false;
        const double t1 = Seconds([&] {
            changed = cursor.CheckRefresh();
            list.RebuildRecordSets();
            list.CombineVisibleSet();
            cursor.EndRead();
        });
        const double t2 = Seconds([&] { peer = SqliteCount(db, where); });
        if (!changed) std::printf("  the cursor did not notice the other session's append\n");
        std::printf("  %-24s %10.5f s %10.5f s   ratio %8.2f   (%d / %lld rows)\n", "rebuild after an append",
                    t1, t2, t2 > 0 ? t1 / t2 : 0.0, list.VisibleCount, static_cast<long long>(peer));
        sqlite3_close(db);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
