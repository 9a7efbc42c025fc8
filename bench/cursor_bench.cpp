// The engine cursor against SQLite on the same data and indexes, one run each, printed as the
// ratio our time / SQLite's time per operation: append, FindKey hit and miss, range scans of
// 10, 1,000 and all rows, the record count of a range, modify and delete. First with the
// engine's default flushing against synchronous=OFF, then with forced flushing against
// synchronous=FULL (fewer rows: every write waits for the disk).
//
// Usage: cursor_bench [rows]   (default 100000)

#include "bench/BenchSupport.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace vorn;

namespace {

using vorn::bench::Exec;
using vorn::bench::Seconds;

// Run builds the same rows into an engine table and an SQLite database in a temporary folder,
// times each operation on both sides with Seconds and prints the pair through its report lambda.
// TEngineSide holds one cursor and one record buffer, and that buffer serves in turn as the new
// record, the search key and the target of reads. The cursor's index and range carry over from one
// step to the next, so the steps depend on their order. Modify and delete come last because they
// change the rows that the lookups and scans count on. Where both sides count their results, a
// difference is printed beside the times.
struct TRow {
    std::string Name;
    int32_t Count;
};

// The fixed start value makes both sides and repeated runs use the same rows. Names are drawn from
// 100,000 values and may repeat, so the name index must allow duplicates; counts run 0, 2, 4 and
// so on, which leaves the odd numbers free for lookups that must miss.
std::vector<TRow> MakeRows(int n) {
    std::vector<TRow> rows;
    uint32_t seed = 7;
    for (int i = 0; i < n; ++i) {
        // The unsigned product wraps at 32 bits by design. The first step from 7 gives 3429651764,
        // so the first row is named name51764.
        seed = seed * 1103515245u + 12345u;
        rows.push_back({"name" + std::to_string(seed % 100000), 2 * i}); // counts unique, even
    }
    return rows;
}

// Owns the session and the cursor; directory is a plain pointer obtained from the session. The
// cursor is declared after the session, so it is also destroyed before it.
class TEngineSide {
public:
    TEngineSide(const std::string& folder, bool forceFlush) {
        session = std::make_unique<TDataSession>();
        session->SetForceBufferFlush(forceFlush);
        directory = session->OpenDirectory("Bench", folder);
        TTableCreateParams p;
        TFieldDescriptor id, name, count;
        id.FieldNumber = 1, id.Name = "ID", id.FieldType = ftInteger, id.SubType = fstAutoInc;
        name.FieldNumber = 2, name.Name = "Name", name.FieldType = ftString, name.Size = 30;
        count.FieldNumber = 3, count.Name = "Count", count.FieldType = ftInteger;
        p.Fields = {id, name, count};
        TIndexDescriptor primary, byCount, byName;
        // FieldNumbers refers to the FieldNumber values set above, not to positions counted from
        // 0: 1 is ID, 3 is Count and 2 is Name.
        primary.FieldNumbers[0] = 1;
        byCount.Name = "ByCount", byCount.Unique = 1, byCount.FieldNumbers[0] = 3;
        byName.Name = "ByName", byName.FieldNumbers[0] = 2;
        p.PrimaryIndex = primary;
        p.SecondaryIndexes = {byCount, byName};
        // The table is created through an exclusive cursor of its own; the cursor that the
        // measurements use is a second one, opened without exclusive access.
        TDataCursor creator(directory);
        creator.SetTableName("bench");
        creator.SetExclusive(true);
        creator.CreateTable(p, true, {}, false);
        cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName("bench");
        cursor->OpenCursor();
        rec = cursor->NewRecordBuffer();
    }
    // Builds a whole new record in rec, starting from an initialised buffer so that nothing of the
    // previous row stays. ID is not set here because it is the auto-increment field.
    void Fill(const TRow& row) {
        cursor->InitRecordBuffer(rec.data());
        SetFieldString(rec.data(), cursor->GetFieldDesc(2), row.Name, 0, 0);
        // SetFieldValue takes the value as raw bytes, so the number goes little-endian into the
        // front of a zeroed buffer of the full value size.
        uint8_t v[ValueBufferSize] = {};
        WriteInt32LE(v, row.Count);
        cursor->SetFieldValue(3, rec.data(), false, false, v);
    }
    // Changes Count alone and leaves the other fields as the last use of rec left them. That is
    // enough for a search key or range bound on ByCount, where one field is compared.
    void SetCount(int32_t count) {
        uint8_t v[ValueBufferSize] = {};
        WriteInt32LE(v, count);
        cursor->SetFieldValue(3, rec.data(), false, false, v);
    }

    std::unique_ptr<TDataSession> session;
    TDataDirectory* directory = nullptr;
    std::unique_ptr<TDataCursor> cursor;
    std::vector<uint8_t> rec;
};

// Runs the whole series once in a fresh folder. The flag forced picks the matching pair of
// settings: forced flushing for the engine and synchronous=FULL for SQLite, or the default and
// OFF.
void Run(int rows, bool forced) {
    char tmpl[] = "/tmp/vorn-bench-XXXXXX";
    if (!mkdtemp(tmpl)) std::exit(1);
    const std::string folder = tmpl;
    const std::vector<TRow> data = MakeRows(rows);
    TEngineSide engine(folder, forced);
    sqlite3* db = nullptr;
    sqlite3_open((folder + "/peer.db").c_str(), &db);
    Exec(db, forced ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    Exec(
        db,
        "CREATE TABLE bench(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, count INTEGER NOT NULL UNIQUE)");
    Exec(db, "CREATE INDEX byname ON bench(name)");

    std::printf("\n%s, %d rows (ratio = engine time / SQLite time)\n",
                forced ? "forced flush vs synchronous=FULL" : "default flushing vs synchronous=OFF", rows);
    auto report = [](const char* what, double ours, double peer) {
        std::printf("  %-28s %10.4f s %10.4f s   ratio %8.2f\n", what, ours, peer,
                    peer > 0 ? ours / peer : 0.0);
    };

    // Append.
    const double appendOurs = Seconds([&] {
        // The record is built inside the timed loop, as the binding is on the SQLite side. No
        // BEGIN surrounds the inserts there, so SQLite commits row by row.
        for (const TRow& r : data) {
            engine.Fill(r);
            engine.cursor->AppendRecord(engine.rec.data(), false);
        }
    });
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO bench(name, count) VALUES(?, ?)", -1, &insert, nullptr);
    const double appendPeer = Seconds([&] {
        for (const TRow& r : data) {
            sqlite3_bind_text(insert, 1, r.Name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 2, r.Count);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
    });
    sqlite3_finalize(insert);
    report("append", appendOurs, appendPeer);

    // FindKey hit and miss on the unique count index.
    const int lookups = std::min(rows, 10000);
    // FindKey and SetRange work on the current index, so ByCount must be chosen before the
    // buffer's Count can act as the key.
    engine.cursor->SetIndexName("ByCount");
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, name FROM bench WHERE count = ?", -1, &find, nullptr);
    // The second pass adds 1 to the same even counts. Stored counts are all even, so each of its
    // lookups must fail on both sides.
    for (int miss = 0; miss < 2; ++miss) {
        int foundOurs = 0, foundPeer = 0;
        const double ours = Seconds([&] {
            for (int i = 0; i < lookups; ++i) {
                // Multiplying by 7919 and wrapping at rows jumps about the table instead of
                // walking it. With 100,000 rows, i = 1 looks up 15838 in the hit pass and 15839 in
                // the miss pass; with at most 10,000 lookups the product fits an int.
                engine.SetCount(2 * ((i * 7919) % rows) + miss);
                foundOurs += engine.cursor->FindKey(false, engine.rec.data(), 1, false, 0, nullptr);
            }
        });
        const double peer = Seconds([&] {
            for (int i = 0; i < lookups; ++i) {
                sqlite3_bind_int(find, 1, 2 * ((i * 7919) % rows) + miss);
                foundPeer += sqlite3_step(find) == SQLITE_ROW;
                sqlite3_reset(find);
            }
        });
        if (foundOurs != foundPeer) std::printf("  (found %d vs %d)\n", foundOurs, foundPeer);
        report(miss ? "FindKey miss" : "FindKey hit", ours, peer);
    }
    sqlite3_finalize(find);

    // Range scans and range counts.
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, name, count FROM bench WHERE count BETWEEN ? AND ? ORDER BY count", -1,
                       &scan, nullptr);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM bench WHERE count BETWEEN ? AND ?", -1, &count, nullptr);
    std::vector<uint8_t> low = engine.rec, high = engine.rec;
    // The bounds are kept as copies because the scan reads its records into engine.rec and would
    // overwrite them. Widths above the table size are skipped; for 1,000 rows the last width
    // repeats the one before.
    for (int width : {10, 1000, rows}) {
        if (width > rows) continue;
        // Centres the range in the table, both ends included. With 100,000 rows and width 1,000 it
        // runs from 99000 to 100998, which holds exactly 1,000 even counts.
        const int32_t from = 2 * ((rows - width) / 2), to = from + 2 * (width - 1);
        engine.SetCount(from);
        low = engine.rec;
        engine.SetCount(to);
        high = engine.rec;
        int seenOurs = 0, seenPeer = 0;
        const double ours = Seconds([&] {
            engine.cursor->SetRange(false, low.data(), 1, high.data(), 1);
            engine.cursor->SetToBegin();
            // A result of 0 means a record was read; any other value ends the scan, here at the
            // upper bound of the range.
            while (engine.cursor->GetNextRecord(engine.rec.data()) == 0)
                ++seenOurs;
        });
        const double peer = Seconds([&] {
            sqlite3_bind_int(scan, 1, from);
            sqlite3_bind_int(scan, 2, to);
            while (sqlite3_step(scan) == SQLITE_ROW)
                ++seenPeer;
            sqlite3_reset(scan);
        });
        if (seenOurs != seenPeer) std::printf("  (rows %d vs %d)\n", seenOurs, seenPeer);
        report(("range scan " + std::to_string(width)).c_str(), ours, peer);
        int32_t n1 = 0, n2 = 0;
        const double oursCount = Seconds([&] {
            // The scan has already set this range, so it is dropped and set again to include the
            // cost of setting it in the time, as SQLite binds its bounds anew.
            engine.cursor->ResetRange();
            engine.cursor->SetRange(false, low.data(), 1, high.data(), 1);
            n1 = engine.cursor->GetRecordCount();
        });
        const double peerCount = Seconds([&] {
            sqlite3_bind_int(count, 1, from);
            sqlite3_bind_int(count, 2, to);
            if (sqlite3_step(count) == SQLITE_ROW) n2 = sqlite3_column_int(count, 0);
            sqlite3_reset(count);
        });
        if (n1 != n2) std::printf("  (count %d vs %d)\n", n1, n2);
        report(("range count " + std::to_string(width)).c_str(), oursCount, peerCount);
        // Without this the cursor would stay limited to the range just measured, and the modify
        // and delete steps would start inside it.
        engine.cursor->ResetRange();
    }
    sqlite3_finalize(scan);
    sqlite3_finalize(count);

    // Modify and delete the first rows in count order.
    const int changes = std::min(rows / 2, 1000);
    engine.cursor->SetIndexName("ByCount");
    const double modifyOurs = Seconds([&] {
        // Walks forward while modifying. Count, the key of the current index, is not touched, so a
        // changed record keeps its place in the walk; the name index does have to be updated.
        engine.cursor->SetToBegin();
        for (int i = 0; i < changes; ++i) {
            engine.cursor->GetNextRecord(engine.rec.data());
            engine.cursor->GetCurrentRecord(engine.rec.data(), true);
            SetFieldString(engine.rec.data(), engine.cursor->GetFieldDesc(2), "changed", 0, 0);
            engine.cursor->ModifyRecord(engine.rec.data(), true, false);
        }
    });
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db, "UPDATE bench SET name = 'changed' WHERE count = ?", -1, &update, nullptr);
    const double modifyPeer = Seconds([&] {
        for (int i = 0; i < changes; ++i) {
            // Counts are twice the row number, so 2 * i names the same rows that the engine
            // reaches by walking ByCount from the start.
            sqlite3_bind_int(update, 1, 2 * i);
            sqlite3_step(update);
            sqlite3_reset(update);
        }
    });
    sqlite3_finalize(update);
    report("modify", modifyOurs, modifyPeer);

    const double deleteOurs = Seconds([&] {
        engine.cursor->SetToBegin();
        // Moves onto the first record once. The loop has no step of its own: it reads the current
        // record again after each delete, and so relies on DeleteRecord leaving the cursor on the
        // following one.
        engine.cursor->GetNextRecord(engine.rec.data());
        for (int i = 0; i < changes; ++i) {
            engine.cursor->GetCurrentRecord(engine.rec.data(), false);
            engine.cursor->DeleteRecord(engine.rec.data(), true);
        }
    });
    sqlite3_stmt* remove = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM bench WHERE count = ?", -1, &remove, nullptr);
    const double deletePeer = Seconds([&] {
        for (int i = 0; i < changes; ++i) {
            sqlite3_bind_int(remove, 1, 2 * i);
            sqlite3_step(remove);
            sqlite3_reset(remove);
        }
    });
    sqlite3_finalize(remove);
    report("delete", deleteOurs, deletePeer);

    // Both sides must let go of their files before the folder is removed, and the cursor goes
    // before the session it was opened through.
    sqlite3_close(db);
    engine.cursor.reset();
    engine.session.reset();
    std::filesystem::remove_all(folder);
}

} // namespace

int main(int argc, char** argv) {
    // At least 10 rows, the smallest scan width; text that is not a number counts as 0 and so
    // gives 10 as well.
    const int rows = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100000;
    // The engine has to be started before Run opens a session. Run closes its cursor and session
    // before it returns, so none is open at the shutdown below.
    EngineStartup();
    InitializeEngine();
    Run(rows, false);
    Run(std::min(rows, 2000), true);
    ShutdownEngine();
    EngineShutdown();
    return 0;
}
