// The dataset over the engine cursor against the raw cursor loop it wraps (the framework's
// overhead) and against SQLite, one run each on the same rows: append + post of every row, a
// full scan reading two fields per row, and the same scan in block-read mode. Printed as the
// ratios dataset time / cursor time and dataset time / SQLite time.
//
// Usage: dataset_bench [rows]   (default 100000)

#include "bench/BenchSupport.h"
#include "dbengine/components/CellarDataSet.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/table/EngineSession.h"

#include <sqlite3.h>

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

// Steps through the suffixes by 7919, which shares no factor with 100000, so the default 100000
// rows get distinct names in scattered order: i = 1 gives name7919, i = 12 name95028, i = 13
// name2947. The length varies from row to row, which the raw append loop has to allow for.
std::string NameOf(int i) {
    return "name" + std::to_string((i * 7919) % 100000);
}

// Both engine tables get this one layout, so the raw cursor and the dataset do the same work. ID
// is auto-incremented and the append loops never set it. The exclusive cursor is local and is gone
// before Run opens the table.
void CreateTable(TDataDirectory* directory, const std::string& name) {
    TTableCreateParams p;
    TFieldDescriptor id, text, count;
    id.FieldNumber = 1, id.Name = "ID", id.FieldType = ftInteger, id.SubType = fstAutoInc;
    text.FieldNumber = 2, text.Name = "Name", text.FieldType = ftString, text.Size = 30;
    count.FieldNumber = 3, count.Name = "Count", count.FieldType = ftInteger;
    p.Fields = {id, text, count};
    TIndexDescriptor primary;
    primary.FieldNumbers[0] = 1;
    p.PrimaryIndex = primary;
    TDataCursor creator(directory);
    creator.SetTableName(name);
    creator.SetExclusive(true);
    creator.CreateTable(p, true, {}, false);
}

// The dataset on one table, as the table component will open it.
class TBenchDataSet : public TCellarDataSet {
public:
    TBenchDataSet(TDataDirectory* directory, std::string table)
        : m_directory(directory), m_table(std::move(table)) {}
    // Closes here because virtual calls made from the base destructor would no longer reach this
    // class.
    ~TBenchDataSet() override { Close(); }

protected:
    // Each open gets a cursor of its own, already open on the table, and ownership passes to the
    // caller. The directory is only borrowed and must outlive the dataset.
    std::unique_ptr<TDataCursor> CreateHandle() override {
        auto cursor = std::make_unique<TDataCursor>(m_directory);
        cursor->SetTableName(m_table);
        cursor->OpenCursor();
        return cursor;
    }

private:
    TDataDirectory* m_directory;
    std::string m_table;
};

void Run(int rows) {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/vorn-bench-XXXXXX";
    if (!mkdtemp(tmpl)) std::exit(1);
    const std::string folder = tmpl;
    auto session = std::make_unique<TDataSession>();
    TDataDirectory* directory = session->OpenDirectory("Bench", folder);
    CreateTable(directory, "raw");
    CreateTable(directory, "viaset");
    TDataCursor cursor(directory);
    cursor.SetTableName("raw");
    cursor.OpenCursor();
    std::vector<uint8_t> rec = cursor.NewRecordBuffer();
    TBenchDataSet ds(directory, "viaset");
    ds.Open();
    // Looked up once, outside the timed loops, so the figures hold no search by name.
    TField& name = ds.FieldByName("Name");
    TField& count = ds.FieldByName("Count");

    sqlite3* db = nullptr;
    sqlite3_open((folder + "/peer.db").c_str(), &db);
    Exec(db, "PRAGMA synchronous=OFF");
    Exec(db, "CREATE TABLE bench(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, count INTEGER)");

    std::printf("\n%d rows, default flushing vs synchronous=OFF\n", rows);
    std::printf("  %-22s %10s %10s %10s   %9s %9s\n", "", "dataset", "cursor", "SQLite", "ds/cursor",
                "ds/SQLite");
    auto report = [](const char* what, double set, double raw, double peer) {
        // A zero divisor prints a ratio of 0.00 instead of dividing; 0.5 s against 0.4 s prints
        // 1.25.
        std::printf("  %-22s %9.4fs %9.4fs %9.4fs   %9.2f %9.2f\n", what, set, raw, peer,
                    raw > 0 ? set / raw : 0.0, peer > 0 ? set / peer : 0.0);
    };

    uint8_t value[256] = {};
    const double appendRaw = Seconds([&] {
        for (int i = 0; i < rows; ++i) {
            cursor.InitRecordBuffer(rec.data());
            // The copy below brings no terminator, so leftovers must be cleared: without this,
            // name2947 written after name95028 would read name29478.
            std::memset(value, 0, sizeof value);
            const std::string n = NameOf(i);
            std::memcpy(value, n.data(), n.size());
            cursor.SetFieldValue(2, rec.data(), false, false, value);
            std::memcpy(value, &i, 4);
            cursor.SetFieldValue(3, rec.data(), false, false, value);
            cursor.AppendRecord(rec.data(), true);
        }
    });
    const double appendSet = Seconds([&] {
        for (int i = 0; i < rows; ++i) {
            ds.Append();
            name.SetAsString(NameOf(i));
            count.SetAsInteger(i);
            ds.Post();
        }
    });
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO bench(name, count) VALUES(?, ?)", -1, &insert, nullptr);
    // No transaction is opened around the loop, so SQLite commits every insert by itself, as the
    // other two sides post row by row.
    const double appendPeer = Seconds([&] {
        for (int i = 0; i < rows; ++i) {
            const std::string n = NameOf(i);
            sqlite3_bind_text(insert, 1, n.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 2, i);
            sqlite3_step(insert);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(insert);
        }
    });
    sqlite3_finalize(insert);
    report("append + post", appendSet, appendRaw, appendPeer);

    // The sums need 64 bits: counts 0 to 99999 already add up to 4999950000.
    int64_t sumRaw = 0, sumSet = 0, sumBlock = 0, sumPeer = 0;
    size_t bytesRaw = 0, bytesSet = 0, bytesBlock = 0, bytesPeer = 0;
    const double scanRaw = Seconds([&] {
        // The appends moved the cursor, so the scan has to go back to the start; any non-zero
        // result ends it.
        cursor.SetToBegin();
        bool blank = false;
        while (cursor.GetNextRecord(rec.data()) == 0) {
            cursor.GetFieldValue(2, rec.data(), blank, value);
            bytesRaw += std::strlen(reinterpret_cast<const char*>(value));
            cursor.GetFieldValue(3, rec.data(), blank, value);
            int32_t c = 0;
            std::memcpy(&c, value, 4);
            sumRaw += c;
        }
    });
    const double scanSet = Seconds([&] {
        for (ds.First(); !ds.Eof(); ds.Next()) {
            bytesSet += name.AsString().size();
            sumSet += count.AsInteger();
        }
    });
    const double scanBlock = Seconds([&] {
        // The previous scan left the dataset at its end. Entering and leaving block-read mode both
        // count towards the time.
        ds.First();
        ds.SetBlockReadSizeValue(1000);
        for (; !ds.Eof(); ds.Next()) {
            bytesBlock += name.AsString().size();
            sumBlock += count.AsInteger();
        }
        ds.SetBlockReadSizeValue(0);
    });
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, count FROM bench", -1, &scan, nullptr);
    const double scanPeer = Seconds([&] {
        while (sqlite3_step(scan) == SQLITE_ROW) {
            // Counts bytes without a terminator, so it is comparable with strlen and the string
            // sizes above.
            bytesPeer += static_cast<size_t>(sqlite3_column_bytes(scan, 0));
            sumPeer += sqlite3_column_int(scan, 1);
        }
        sqlite3_reset(scan);
    });
    sqlite3_finalize(scan);
    // Only the sums are printed, so if just the byte totals differ the four numbers shown are
    // equal. The timings are reported either way.
    if (sumRaw != sumSet || sumSet != sumBlock || sumSet != sumPeer || bytesRaw != bytesSet ||
        bytesSet != bytesBlock || bytesSet != bytesPeer)
        std::printf("  (scans disagree: sums %lld %lld %lld %lld)\n", static_cast<long long>(sumRaw),
                    static_cast<long long>(sumSet), static_cast<long long>(sumBlock),
                    static_cast<long long>(sumPeer));
    report("full scan", scanSet, scanRaw, scanPeer);
    report("full scan, block read", scanBlock, scanRaw, scanPeer);

    sqlite3_close(db);
    // The dataset and the cursor stay in scope until Run returns, so both are closed by hand
    // before the session they work through is released; the folder goes last.
    ds.Close();
    cursor.CloseCursor(false);
    session.reset();
    std::filesystem::remove_all(folder);
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number parses as 0 and is raised to the minimum of 10 rows.
    const int rows = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100000;
    EngineStartup();
    InitializeEngine();
    Run(rows);
    ShutdownEngine();
    EngineShutdown();
    return 0;
}
