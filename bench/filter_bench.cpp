// Filters against SQLite on the same data and indexes, printed as the ratio our time / SQLite's
// time: indexed equality, a range, an IN list, <> (served from the complement), a scan of an
// unindexed column, and the rebuild of an active filter's records after one append by another
// session (SQLite: the same query again). Then a table under German (a quarter of the rows):
// equality and a range on a collated text index, and TEXTSEARCH through the text index (SQLite:
// an FTS5 table of the same texts). Our side builds the filter's record set and counts it;
// SQLite's counts the rows of the same WHERE.
//
// Usage: filter_bench [rows]   (default 1000000)

#include "bench/BenchSupport.h"
#include "dbengine/cursor/CursorFilterSource.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace vorn;

namespace {

using vorn::bench::Exec;
using vorn::bench::Seconds;

int64_t SqliteCount(sqlite3* db, const std::string& where, const std::string& table = "bench") {
    sqlite3_stmt* st = nullptr;
    std::string sql = "SELECT count(*) FROM " + table + " WHERE " + where;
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

struct TCase {
    const char* What;
    const char* Filter;
    std::string Peer; // SQLite's WHERE
    int Repeat;
};

// Builds each filter's record set on the cursor and counts it, against SQLite's count of the rows.
void RunCases(TDataCursor& cursor, TCursorFilters& list, sqlite3* db, const std::string& table,
              const std::vector<TCase>& cases) {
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
                peer = SqliteCount(db, c.Peer, table);
        });
        std::printf("  %-24s %10.5f s %10.5f s   ratio %8.2f   (%d / %lld rows)\n", c.What, t1 / c.Repeat,
                    t2 / c.Repeat, t2 > 0 ? t1 / t2 : 0.0, ours, static_cast<long long>(peer));
    }
}

// A table under German: ID, Name (indexed), Body (in the text index).
TTableCreateParams GermanParams() {
    TTableCreateParams p;
    p.LanguageId = 0x0407;
    TFieldDescriptor id, name, body;
    id.FieldNumber = 1, id.Name = "ID", id.FieldType = ftInteger, id.SubType = fstAutoInc;
    name.FieldNumber = 2, name.Name = "Name", name.FieldType = ftString, name.Size = 30;
    body.FieldNumber = 3, body.Name = "Body", body.FieldType = ftString, body.Size = 60;
    p.Fields = {id, name, body};
    TIndexDescriptor primary, byName, words;
    primary.FieldNumbers[0] = 1;
    byName.Name = "ByName", byName.FieldNumbers[0] = 2;
    words.FieldNumbers[0] = 3;
    p.PrimaryIndex = primary;
    p.SecondaryIndexes = {byName};
    p.TextIndex = words;
    return p;
}

std::string GermanName(int i) {
    static const char* stems[] = {"M\xC3\xBCller", "Mueller",
                                  "Stra\xC3\x9F"
                                  "e",
                                  "\xC3\x84rger", "Zeh"};
    return std::string(stems[i % 5]) + std::to_string(i % 997);
}

std::string GermanBody(int i) {
    return "w" + std::to_string(i % 500) + " v" + std::to_string(i % 37) + " the common";
}

void GermanRun(TDataDirectory* directory, sqlite3* db, int rows) {
    {
        TDataCursor creator(directory);
        creator.SetTableName("german");
        creator.SetExclusive(true);
        creator.CreateTable(GermanParams(), true, {}, false);
    }
    {
        TDataCursor filler(directory);
        filler.SetTableName("german");
        filler.SetExclusive(true);
        filler.OpenCursor();
        std::vector<uint8_t> rec = filler.NewRecordBuffer();
        Exec(db, "CREATE TABLE german(id INTEGER PRIMARY KEY, name TEXT, body TEXT)");
        Exec(db, "CREATE INDEX byname ON german(name)");
        Exec(db, "CREATE VIRTUAL TABLE words USING fts5(body)");
        Exec(db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_stmt* words = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO german(name, body) VALUES(?, ?)", -1, &insert, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO words(body) VALUES(?)", -1, &words, nullptr);
        for (int i = 0; i < rows; ++i) {
            const std::string name = GermanName(i), body = GermanBody(i);
            filler.InitRecordBuffer(rec.data());
            SetFieldString(rec.data(), filler.GetFieldDesc(2), name, 0, 0);
            SetFieldString(rec.data(), filler.GetFieldDesc(3), body, 0, 0);
            filler.AppendRecord(rec.data(), false);
            sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, body.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
            sqlite3_bind_text(words, 1, body.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(words);
            sqlite3_reset(words);
        }
        sqlite3_finalize(insert);
        sqlite3_finalize(words);
        Exec(db, "COMMIT");
    }
    TDataCursor cursor(directory);
    cursor.SetTableName("german");
    cursor.OpenCursor();
    TCursorFilterSource source(cursor);
    TCursorFilters list(&source);
    std::printf("\n%d rows under German (SQLite: binary order, FTS5 for the words)\n", rows);
    const std::vector<TCase> cases = {
        {"collated equality", "Name = 'M\xC3\xBCller471'", "name = 'M\xC3\xBCller471'", 50},
        {"collated range", "Name BETWEEN 'Mueller' AND 'Muf'", "name BETWEEN 'Mueller' AND 'Muf'", 5},
        {"TEXTSEARCH one word", "TEXTSEARCH('w123' IN Body)",
         "rowid IN (SELECT rowid FROM words "
         "WHERE words MATCH 'w123')",
         20},
        {"TEXTSEARCH two words", "TEXTSEARCH('w123 v12' IN Body)",
         "rowid IN (SELECT rowid FROM words WHERE words MATCH 'w123 v12')", 20},
        {"TEXTSEARCH prefix", "TEXTSEARCH('w12*' IN Body)",
         "rowid IN (SELECT rowid FROM words WHERE words MATCH 'w12*')", 5},
        {"unindexed scan", "Body LIKE '%v12 %'", "body LIKE '%v12 %'", 2},
    };
    RunCases(cursor, list, db, "german", cases);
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
        RunCases(cursor, list, db, "bench",
                 {
                     {"indexed equality", "Num = 4711", "Num = 4711", 50},
                     {"indexed range (1 %)", "Num BETWEEN 100 AND 199", "Num BETWEEN 100 AND 199", 20},
                     {"IN list of 10", "Num IN (1, 11, 111, 1111, 2, 22, 222, 2222, 3, 33)",
                      "Num IN (1, 11, 111, 1111, 2, 22, 222, 2222, 3, 33)", 20},
                     {"<> (complement)", "Num <> 4711", "Num <> 4711", 5},
                     {"unindexed scan", "Amount < 10", "Amount < 10", 2},
                 });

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
        GermanRun(directory, db, std::max(rows / 4, 1));
        sqlite3_close(db);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
