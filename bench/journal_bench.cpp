// The cost of the table journal: append, modify and delete of records with a BLOB value, three
// indexes and a text index, through a shared cursor, with the journal against the same engine
// without it (the peer), in one run; printed as the ratio journal time / no-journal time. Each
// side runs three times in turn and its fastest run counts. Then the fsyncs of one durable
// append (ForceBufferFlush), with and without the journal.
//
// Usage: journal_bench [rows]   (default 5000)

#include "bench/BenchSupport.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/FileLayer.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/files/TableJournal.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace vorn;

namespace {

using vorn::bench::Seconds;

// Measures what the table journal costs by doing the same work with the journal switched off and
// on, each run on a fresh table in its own temporary folder. TSide creates the table, opens it
// again through the cursor that does the work, and keeps one record buffer for all operations.
// RunOnce times the three phases and main keeps the fastest time of each, while
// DurableAppendFlushes counts flushes on the same kind of table. The switch is set before a TSide
// is made, so creating and opening the table already run under it.
struct TTimes {
    double Append = 1e9;
    double Modify = 1e9;
    double Delete = 1e9;
};

TFieldDescriptor Field(uint16_t number, const char* name, uint8_t type, uint8_t size = 0, uint8_t sub = 0) {
    TFieldDescriptor d;
    d.FieldNumber = number;
    d.Name = name;
    d.FieldType = type;
    d.Size = size;
    d.SubType = sub;
    return d;
}

// Adds words until the text reaches 300 + i % 400 bytes, so lengths vary from 300 to a little over
// 700. The words depend on i alone, which gives both sides the same text: i = 1 starts with
// "word31 word38 ".
std::string Notes(int i) {
    std::string text;
    for (int w = 0; text.size() < 300 + static_cast<size_t>(i % 400); ++w)
        text += "word" + std::to_string((i * 31 + w * 7) % 997) + " ";
    return text;
}

class TSide {
public:
    TSide(const std::string& folder, bool forceFlush) {
        session = std::make_unique<TDataSession>();
        session->SetForceBufferFlush(forceFlush);
        directory = session->OpenDirectory("Bench", folder);
        TTableCreateParams p;
        p.Fields = {Field(1, "ID", ftInteger, 0, fstAutoInc), Field(2, "Name", ftString, 30),
                    Field(3, "Count", ftInteger), Field(4, "Notes", ftBlob, 0, fstMemo)};
        TIndexDescriptor primary, byCount, byName, text = MakeSysTextDescriptor();
        primary.FieldNumbers[0] = 1;
        // The unique index holds because Fill writes 2 * i into Count, a different value for each
        // i.
        byCount.Name = "ByCount", byCount.Unique = 1, byCount.FieldNumbers[0] = 3;
        byName.Name = "ByName", byName.FieldNumbers[0] = 2;
        text.FieldNumbers[0] = 4;
        text.FieldCount = 1;
        p.PrimaryIndex = primary;
        p.SecondaryIndexes = {byCount, byName};
        p.TextIndex = text;
        TDataCursor creator(directory);
        creator.SetTableName("bench");
        // Only the creating cursor is exclusive; the one opened below for the work is shared.
        creator.SetExclusive(true);
        creator.CreateTable(p, true, {}, false);
        cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName("bench");
        cursor->OpenCursor();
        rec = cursor->NewRecordBuffer();
    }
    void Fill(int i) {
        // The buffer still holds the previous record, so it is set up anew first. Field 1, the
        // auto-increment ID, is not filled in here.
        cursor->InitRecordBuffer(rec.data());
        SetFieldString(rec.data(), cursor->GetFieldDesc(2), "name" + std::to_string((i * 7919) % 100000), 0,
                       0);
        uint8_t v[ValueBufferSize] = {};
        WriteInt32LE(v, 2 * i);
        cursor->SetFieldValue(3, rec.data(), false, false, v);
        PutNotes(Notes(i));
    }
    void PutNotes(const std::string& notes) {
        uint32_t size = 0;
        cursor->OpenBlob(4, rec.data(), 2, false, true, size);
        // Cut to nothing first, because a shorter text would otherwise leave the tail of the old
        // one. With 5000 rows the modify at i = 399 replaces a text of at least 699 bytes with
        // Notes(400), which stops just past 300.
        cursor->TruncateBlob(4, rec.data(), 0, false);
        cursor->PutBlob(4, rec.data(), 0, notes.data(), static_cast<uint32_t>(notes.size()), false);
    }
    void Append(int i) {
        Fill(i);
        cursor->AppendRecord(rec.data(), false);
        // PutNotes opens a BLOB for each record, so the BLOBs are freed after each append, once
        // the record is written.
        cursor->FreeAllBlobs(true);
    }

    // Members are destroyed in reverse order, so the cursor goes before the session it was opened
    // through.
    std::unique_ptr<TDataSession> session;
    TDataDirectory* directory = nullptr;
    std::unique_ptr<TDataCursor> cursor;
    std::vector<uint8_t> rec;
};

std::string NewFolder() {
    char tmpl[] = "/tmp/vorn-journal-bench-XXXXXX";
    // mkdtemp writes the final name over the X's, which is why tmpl is an array and not a pointer
    // to a literal.
    if (!mkdtemp(tmpl)) std::exit(1);
    return tmpl;
}

// Appends `rows`, then modifies (name and notes) and deletes a fifth of them in count order.
TTimes RunOnce(int rows, bool journal) {
    SetTableJournalsForBenchmark(journal);
    const std::string folder = NewFolder();
    TTimes times;
    {
        TSide side(folder, false);
        times.Append = Seconds([&] {
            for (int i = 0; i < rows; ++i)
                side.Append(i);
        });
        // A fifth of the rows: 1000 of 5000, and 2 of the smallest run of 10. main works out the
        // same number for its heading, so the two must stay alike.
        const int changes = std::max(1, rows / 5);
        TDataCursor& c = *side.cursor;
        // The modifies change Name and Notes but not Count, so a record keeps its place in the
        // index being walked and the loop meets each one once.
        c.SetIndexName("ByCount");
        times.Modify = Seconds([&] {
            c.SetToBegin();
            for (int i = 0; i < changes; ++i) {
                c.GetNextRecord(side.rec.data());
                c.GetCurrentRecord(side.rec.data(), true);
                SetFieldString(side.rec.data(), c.GetFieldDesc(2), "changed" + std::to_string(i), 0, 0);
                side.PutNotes(Notes(i + 1));
                c.ModifyRecord(side.rec.data(), true, false);
                c.FreeAllBlobs(true);
            }
        });
        times.Delete = Seconds([&] {
            c.SetToBegin();
            // Only the first record is fetched by a step. After each delete the loop reads the
            // current record again, relying on the cursor to stand on the one that followed. These
            // are the records modified above, as both walks start at the beginning of ByCount.
            c.GetNextRecord(side.rec.data());
            for (int i = 0; i < changes; ++i) {
                c.GetCurrentRecord(side.rec.data(), false);
                c.DeleteRecord(side.rec.data(), true);
            }
        });
    }
    // The block above has closed the cursor and session by now, so the folder goes after its table
    // is no longer in use, and outside the timed parts.
    std::filesystem::remove_all(folder);
    return times;
}

// Flushes to the disk of one durable append into a table that already holds a few records.
uint64_t DurableAppendFlushes(bool journal) {
    SetTableJournalsForBenchmark(journal);
    const std::string folder = NewFolder();
    uint64_t flushes = 0;
    {
        TSide side(folder, true);
        for (int i = 0; i < 20; ++i)
            side.Append(i);
        // The counter keeps running, so the difference leaves out the flushes of creating the
        // table and of the first 20 appends.
        const uint64_t before = FileFlushCount();
        side.Append(20);
        flushes = FileFlushCount() - before;
    }
    std::filesystem::remove_all(folder);
    return flushes;
}

} // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::max(10, std::atoi(argv[1])) : 5000;
    EngineStartup();
    InitializeEngine();
    TTimes with, without;
    for (int round = 0; round < 3; ++round) {
        // The two sides take turns within each round, so a slow spell of the machine is less
        // likely to fall on one side alone.
        for (const bool journal : {false, true}) {
            const TTimes t = RunOnce(rows, journal);
            // Each phase keeps its own minimum, so the three times may come from different rounds.
            // The starting value of 1e9 seconds gives way to the first measured time.
            TTimes& best = journal ? with : without;
            best.Append = std::min(best.Append, t.Append);
            best.Modify = std::min(best.Modify, t.Modify);
            best.Delete = std::min(best.Delete, t.Delete);
        }
    }
    const int changes = std::max(1, rows / 5);
    std::printf(
        "journal vs none, %d appends, %d modifies, %d deletes (ratio = journal time / no-journal time)\n",
        rows, changes, changes);
    auto report = [](const char* what, double ours, double peer) {
        std::printf("  %-10s %10.4f s %10.4f s   ratio %6.2f\n", what, ours, peer,
                    peer > 0 ? ours / peer : 0.0);
    };
    report("append", with.Append, without.Append);
    report("modify", with.Modify, without.Modify);
    report("delete", with.Delete, without.Delete);
    // The two calls may be evaluated in either order, which does no harm: each sets the journal
    // switch itself and works in its own folder.
    std::printf("fsyncs of one durable append (ForceBufferFlush): journal %llu, none %llu\n",
                static_cast<unsigned long long>(DurableAppendFlushes(true)),
                static_cast<unsigned long long>(DurableAppendFlushes(false)));
    ShutdownEngine();
    EngineShutdown();
    return 0;
}
