// The SQL engine against SQLite on the same tables and indexes, printed as the ratio our time /
// SQLite's time: preparing a three-table statement (our prepare plans it, opening its tables and
// creating its empty result table; SQLite's sqlite3_prepare_v2), a live indexed point query and
// a 1 % range ordered by an index, each prepared, opened and read to the end (SQLite: the same
// SELECT prepared and stepped to the end), and IN (SELECT ...) counted through the sub-select's
// filter.
//
// Usage: sql_bench [rows]   (default 200000)

#include "bench/BenchSupport.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"
#include "sqlengine/QueryStatement.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace vorn;

namespace {

using vorn::bench::Exec;
using vorn::bench::Seconds;

// Size matters for the string column here; the integer columns leave it at 0.
TFieldDescriptor Field(uint16_t number, const char* name, uint8_t type, uint8_t size = 0) {
    TFieldDescriptor d;
    d.FieldNumber = number;
    d.Name = name;
    d.FieldType = type;
    d.Size = size;
    return d;
}

// Builds an index over one field, named by its FieldNumber and not by its position in a list.
// MakeTable sets Unique itself on the primary index.
TIndexDescriptor Index(const char* name, uint16_t field) {
    TIndexDescriptor d;
    d.Name = name;
    d.FieldCount = 1;
    d.FieldNumbers[0] = field;
    return d;
}

// Hands the engine the raw bytes of the value in the machine's own layout, so the column at that
// position has to be a 32-bit ftInteger.
void SetInt(TDataCursor& c, int position, uint8_t* record, int32_t value) {
    c.SetFieldValue(position, record, false, false, reinterpret_cast<const uint8_t*>(&value));
}

// Creates a table of (id primary, grp indexed, name) with rows records.
void MakeTable(TDataDirectory* directory, const std::string& name, int rows, int groups) {
    TTableCreateParams p;
    p.Fields = {Field(1, "id", ftInteger), Field(2, "grp", ftInteger), Field(3, "name", ftString, 20)};
    TIndexDescriptor primary = Index("", 1);
    primary.Unique = 1;
    p.PrimaryIndex = primary;
    p.SecondaryIndexes = {Index("ByGrp", 2)};
    {
        // The creating cursor lives in its own block, so it is destroyed before the second cursor
        // asks for exclusive use of the same table.
        TDataCursor creator(directory);
        creator.SetTableName(name);
        creator.SetExclusive(true);
        creator.CreateTable(p, true, {}, false);
    }
    TDataCursor c(directory);
    c.SetTableName(name);
    c.SetExclusive(true);
    c.OpenCursor();
    std::vector<uint8_t> record = c.NewRecordBuffer();
    for (int i = 1; i <= rows; ++i) {
        // One buffer serves every row, so it is initialised again before the three fields are set.
        c.InitRecordBuffer(record.data());
        SetInt(c, 1, record.data(), i);
        // Groups run from 0 to groups - 1. With 200000 rows and 10000 groups each group holds 20
        // rows, which fixes the result size of the range query in main.
        SetInt(c, 2, record.data(), i % groups);
        char text[24];
        // The names repeat after 977 rows; the longest, "name976", fits both this buffer and the
        // 20-character column.
        std::snprintf(text, sizeof text, "name%d", i % 977);
        c.SetFieldValue(3, record.data(), false, false, reinterpret_cast<const uint8_t*>(text));
        c.AppendRecord(record.data(), false);
    }
    c.CloseCursor(false);
}

// Prepares and reads the result to the end; the rows read.
int64_t RunOurs(TDataDirectory* directory, const std::string& sql, bool live = true) {
    TQueryStatement statement(directory);
    statement.LiveRequested = live;
    statement.Prepare(sql);
    TDataCursor* c = statement.ResultCursor();
    // The buffer comes from the result cursor because its record layout is that of the SELECT, not
    // of the table.
    std::vector<uint8_t> record = c->NewRecordBuffer();
    int64_t n = 0;
    c->SetToBegin();
    // A return of 0 means a record was read; any other code ends the count, so the row numbers
    // printed by Report are the check that both engines read equally far.
    while (c->GetNextRecord(record.data()) == 0)
        ++n;
    return n;
}

// The SQLite side of RunOurs: prepares, steps to the end and finalizes within the call, so the
// timing covers the same three stages. The columns are not fetched; stepping alone produces the
// rows.
int64_t RunSqlite(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    int64_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        ++n;
    sqlite3_finalize(st);
    return n;
}

// Prints both row counts beside the ratio so that a difference in results shows up next to the
// times. A peer time of 0 prints ratio 0 instead of dividing by it.
void Report(const char* what, double ours, double theirs, int64_t ourRows, int64_t theirRows) {
    std::printf("  %-34s %10.5f s %10.5f s   ratio %8.2f   (%lld / %lld rows)\n", what, ours, theirs,
                theirs > 0 ? ours / theirs : 0.0, static_cast<long long>(ourRows),
                static_cast<long long>(theirRows));
}

} // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
    EngineStartup();
    InitializeEngine();
    char tmpl[] = "/tmp/vorn-sql-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string folder = tmpl;
    std::filesystem::create_directories(folder + "/private");
    {
        // This block ends the session before the folder with its files is removed below.
        auto session = std::make_unique<TDataSession>();
        session->SetPrivateDir(folder + "/private");
        TDataDirectory* directory = session->OpenDirectory("", folder);
        std::printf("filling %d rows...\n", rows);
        MakeTable(directory, "bench", rows, 10000);
        MakeTable(directory, "other", 1000, 100);
        MakeTable(directory, "small", 20, 20);

        sqlite3* db = nullptr;
        sqlite3_open((folder + "/peer.db").c_str(), &db);
        // SQLite then does not wait for the disk to confirm its writes, which shortens the
        // filling.
        Exec(db, "PRAGMA synchronous=OFF");
        for (const char* table : {"bench", "other", "small"}) {
            // In SQLite an INTEGER PRIMARY KEY is the row id itself, the counterpart of the unique
            // primary index in MakeTable.
            Exec(db,
                 std::string("CREATE TABLE ") + table + "(id INTEGER PRIMARY KEY, grp INTEGER, name TEXT)");
            // SQLite index names are unique within a database, so the table name is appended; our
            // tables each have their own "ByGrp".
            Exec(db, std::string("CREATE INDEX ByGrp_") + table + " ON " + table + "(grp)");
        }
        // One transaction spans the three fills; without it each INSERT would commit on its own.
        Exec(db, "BEGIN");
        // Uses the same formulas for grp and name as MakeTable. A change to one must be made in
        // the other, or the two sides query different data.
        auto fill = [&](const char* table, int count, int groups) {
            sqlite3_stmt* insert = nullptr;
            const std::string sql = std::string("INSERT INTO ") + table + " VALUES(?, ?, ?)";
            sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr);
            for (int i = 1; i <= count; ++i) {
                const std::string name = "name" + std::to_string(i % 977);
                sqlite3_bind_int(insert, 1, i);
                sqlite3_bind_int(insert, 2, i % groups);
                // SQLITE_TRANSIENT makes SQLite copy the text, since name dies at the end of each
                // pass.
                sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(insert);
                // A stepped statement has to be reset before new values can be bound to it.
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
        };
        fill("bench", rows, 10000);
        fill("other", 1000, 100);
        fill("small", 20, 20);
        Exec(db, "COMMIT");

        std::printf("\n%d rows (ratio = engine time / SQLite time)\n", rows);
        {
            // This statement is prepared but not read, so Report gets the repeat count in place of
            // row counts. Destroying the TQueryStatement falls inside our time as sqlite3_finalize
            // does in SQLite's.
            const std::string sql = "SELECT b.id, o.name, s.grp FROM bench b, other o, small s "
                                    "WHERE b.grp = o.id AND o.grp = s.id AND b.id < 100";
            const int repeat = 200;
            const double ours = Seconds([&] {
                for (int i = 0; i < repeat; ++i) {
                    TQueryStatement statement(directory);
                    statement.Prepare(sql);
                }
            });
            const double theirs = Seconds([&] {
                for (int i = 0; i < repeat; ++i) {
                    sqlite3_stmt* st = nullptr;
                    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
                    sqlite3_finalize(st);
                }
            });
            Report("prepare, three tables (x200)", ours, theirs, repeat, repeat);
        }
        {
            // The id formula scatters the lookups over 1 to rows: with 200000 rows, i = 1 asks for
            // 7920 and i = 26 for 205894 % 200000 + 1 = 5895. Each id exists, so 500 rows are
            // expected on both sides.
            const int repeat = 500;
            int64_t ourRows = 0, theirRows = 0;
            const double ours = Seconds([&] {
                for (int i = 0; i < repeat; ++i)
                    ourRows += RunOurs(directory, "SELECT id, name FROM bench WHERE id = " +
                                                      std::to_string(1 + (i * 7919) % rows));
            });
            const double theirs = Seconds([&] {
                for (int i = 0; i < repeat; ++i)
                    theirRows += RunSqlite(db, "SELECT id, name FROM bench WHERE id = " +
                                                   std::to_string(1 + (i * 7919) % rows));
            });
            Report("live point query (x500)", ours, theirs, ourRows, theirRows);
        }
        {
            const int repeat = 20;
            int64_t ourRows = 0, theirRows = 0;
            // 100 of the 10000 groups make the 1 %. At 200000 rows that is 100 x 20 = 2000 rows
            // per run, 40000 over the 20 runs.
            const std::string sql = "SELECT id, grp FROM bench WHERE grp BETWEEN 1000 AND 1099 ORDER BY grp";
            const double ours = Seconds([&] {
                for (int i = 0; i < repeat; ++i)
                    ourRows += RunOurs(directory, sql);
            });
            const double theirs = Seconds([&] {
                for (int i = 0; i < repeat; ++i)
                    theirRows += RunSqlite(db, sql);
            });
            Report("live 1 % range by index (x20)", ours, theirs, ourRows, theirRows);
        }
        {
            int64_t ourRows = 0, theirRows = 0;
            // Ids 11 to 20 of small have the groups 11 to 19 and 0 (20 % 20). Each of these ten
            // groups has 10 rows in other, so 100 rows are expected. The query runs once, so its
            // time is the least steady of the four.
            const std::string sql = "SELECT id FROM other WHERE grp IN (SELECT grp FROM small WHERE id > 10)";
            const double ours = Seconds([&] { ourRows = RunOurs(directory, sql); });
            const double theirs = Seconds([&] { theirRows = RunSqlite(db, sql); });
            Report("IN (SELECT ...) counting", ours, theirs, ourRows, theirRows);
        }
        sqlite3_close(db);
        session->CloseDirectory(directory);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
