// Filters against SQLite (WAL) on the same data and indexes, printed as the ratio our time /
// SQLite's time: indexed equality (one that matches rows and one that matches none), a range, an
// IN list, <> (served from the complement), a scan of an unindexed column, and the rebuild of an
// active filter's records after one append by another session (SQLite: the same query again).
// Then a table under German (a quarter of the rows): equality, a range and a prefix (LIKE 'Mü%')
// on a collated text index, and TEXTSEARCH through the text index (SQLite: an FTS5 table of the
// same texts). Our side builds the filter's record set and counts it; SQLite's counts the rows of
// the same WHERE. Each size is filled once; every case runs --runs times in turn on both sides and
// the medians are printed.
//
// Usage: filter_bench [--sizes=100000,1000000] [--runs=3] [--only=TEXT] [--repeat=N]
//   --only runs the cases whose name holds TEXT; --repeat multiplies every case's repetitions
//   (for profiling). A plain number as the only argument is one size.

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

struct TOptions {
    std::vector<int> Sizes{100000, 1000000};
    int Runs = 3;
    std::string Only;
    int Repeat = 1;
};
TOptions Options;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void PrintLine(const char* what, double ours, double peer, long long oursRows, long long peerRows) {
    std::printf("  %-26s %10.6f s %10.6f s   ratio %8.2f   (%lld / %lld rows)\n", what, ours, peer,
                peer > 0 ? ours / peer : 0.0, oursRows, peerRows);
}

// One engine side: a cursor of its own session on the table and a filter list on it. The default
// side uses the session's default buffers; the other 2 MB in all, as SQLite's default page cache.
struct TEngineSide {
    std::unique_ptr<TDataSession> Session;
    std::unique_ptr<TDataCursor> Cursor;
    std::unique_ptr<TCursorFilterSource> Source;
    std::unique_ptr<TCursorFilters> List;
};

TEngineSide OpenSide(const std::string& folder, const std::string& table, bool bigBuffers) {
    TEngineSide side;
    side.Session = std::make_unique<TDataSession>();
    if (bigBuffers) {
        side.Session->RecordBufferBytes = 1 << 20;
        side.Session->IndexBufferBytes = 1 << 20;
    }
    side.Cursor = std::make_unique<TDataCursor>(side.Session->OpenDirectory("Side", folder));
    side.Cursor->SetTableName(table);
    side.Cursor->OpenCursor();
    side.Source = std::make_unique<TCursorFilterSource>(*side.Cursor);
    side.List = std::make_unique<TCursorFilters>(side.Source.get());
    return side;
}

// Builds each filter's record set on each engine side and counts it, against SQLite's count of
// the rows; medians of the runs, the sides and the peer taking turns.
void RunCases(const std::string& folder, sqlite3* db, const std::string& table,
              const std::vector<TCase>& cases) {
    TEngineSide sides[2] = {OpenSide(folder, table, false), OpenSide(folder, table, true)};
    std::printf("  %-26s %12s %12s %12s %9s %9s\n", "filter", "engine s", "engine-2MB s", "sqlite s", "ratio",
                "ratio 2MB");
    for (const auto& c : cases) {
        if (!Options.Only.empty() && std::string(c.What).find(Options.Only) == std::string::npos) continue;
        std::string text = c.Filter;
        const int repeat = c.Repeat * Options.Repeat;
        int32_t ours = 0;
        int64_t peer = 0;
        std::vector<double> times[3];
        for (int run = 0; run < Options.Runs; ++run) {
            for (int k = 0; k < 2; ++k) {
                TDataCursor& cursor = *sides[k].Cursor;
                TCursorFilters& list = *sides[k].List;
                times[k].push_back(Seconds([&] {
                                       for (int i = 0; i < repeat; ++i) {
                                           list.DropFilter(nullptr);
                                           TFilter* f = list.AddFilter(nullptr, &text, nullptr, {});
                                           cursor.CheckRefresh();
                                           list.ActivateFilter(f);
                                           cursor.EndRead();
                                           ours = list.VisibleCount;
                                       }
                                   }) /
                                   repeat);
                list.DropFilter(nullptr);
            }
            times[2].push_back(Seconds([&] {
                                   for (int i = 0; i < repeat; ++i)
                                       peer = SqliteCount(db, c.Peer, table);
                               }) /
                               repeat);
        }
        const double e = Median(times[0]), big = Median(times[1]), q = Median(times[2]);
        std::printf("  %-26s %12.6f %12.6f %12.6f %9.2f %9.2f   (%d / %lld rows)\n", c.What, e, big, q,
                    q > 0 ? e / q : 0.0, q > 0 ? big / q : 0.0, ours, static_cast<long long>(peer));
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

void GermanRun(TDataDirectory* directory, const std::string& folder, sqlite3* db, int rows) {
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
    // LIKE on SQLite's side is case-sensitive as ours, so that its index serves the prefix.
    Exec(db, "PRAGMA case_sensitive_like=ON");
    std::printf("\n%d rows under German (SQLite: binary order, FTS5 for the words)\n", rows);
    const std::vector<TCase> cases = {
        {"collated equality", "Name = 'M\xC3\xBCller471'", "name = 'M\xC3\xBCller471'", 50},
        {"collated range", "Name BETWEEN 'Mueller' AND 'Muf'", "name BETWEEN 'Mueller' AND 'Muf'", 5},
        // Accents do not count under German: 'Mü%' also takes the Mueller rows, as the peer's OR.
        {"collated prefix", "Name LIKE 'M\xC3\xBC%'", "name LIKE 'M\xC3\xBC%' OR name LIKE 'Mu%'", 5},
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
    RunCases(folder, db, "german", cases);
}

std::vector<int> ParseSizes(const std::string& text) {
    std::vector<int> sizes;
    size_t at = 0;
    while (at < text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        sizes.push_back(std::max(1, std::atoi(text.substr(at, comma - at).c_str())));
        at = comma + 1;
    }
    return sizes;
}

void RunSize(int rows) {
    char tmpl[] = "/tmp/vorn-filter-bench-XXXXXX";
    if (!mkdtemp(tmpl)) std::exit(1);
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
        Exec(db, "PRAGMA journal_mode=WAL");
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
        RunCases(folder, db, "bench",
                 {
                     {"indexed equality", "Num = 4711", "Num = 4711", 50},
                     {"equality, no rows", "Num = -5", "Num = -5", 50},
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
        TFilter* f = list.AddFilter(nullptr, &text, nullptr, {});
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
        if (Options.Only.empty() ||
            std::string("rebuild after an append").find(Options.Only) != std::string::npos)
            PrintLine("rebuild after an append", t1, t2, list.VisibleCount, static_cast<long long>(peer));
        list.DropFilter(nullptr);
        GermanRun(directory, folder, db, std::max(rows / 4, 1));
        sqlite3_close(db);
    }
    std::filesystem::remove_all(folder);
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--sizes=", 0) == 0)
            Options.Sizes = ParseSizes(a.substr(8));
        else if (a.rfind("--runs=", 0) == 0)
            Options.Runs = std::max(1, std::atoi(a.c_str() + 7));
        else if (a.rfind("--only=", 0) == 0)
            Options.Only = a.substr(7);
        else if (a.rfind("--repeat=", 0) == 0)
            Options.Repeat = std::max(1, std::atoi(a.c_str() + 9));
        else if (!a.empty() && a[0] != '-')
            Options.Sizes = ParseSizes(a);
    }
    EngineStartup();
    InitializeEngine();
    for (int rows : Options.Sizes)
        RunSize(rows);
    return 0;
}
