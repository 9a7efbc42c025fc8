#pragma once
// Verification and repair of a closed table: the headers of its three files, the logical record
// ids, the BLOB references of every record, every index against the records, the text-index
// parameters and the next record id. Findings go out as log lines, progress as stepped progress,
// both through the callbacks given; the result says whether the table was found sound.
//
// Work is done on the table held exclusively through the cursor's directory (the table's
// structure only: no index is chosen, nothing is positioned), so a table whose indexes are too
// damaged for a cursor to open can still be repaired.
//
// Unlike a plain rebuild, a repair keeps the records' logical ids (the auto-increment values):
// only an id that is 0 or already taken by an earlier record gets a new one; a record missing
// from the internal record index only makes the indexes rebuilt. Before a repair changes
// anything, the table's files are copied to their backups (".DBK", ".IBK", ".BBK").
//
// The index rebuild and the record removal below also serve the restructure.

#include "dbengine/cursor/CursorHooks.h"
#include "dbengine/cursor/DataCursor.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace vorn {

// Key layout of index n of an open table, from its data file's descriptors.
TIndexKeyLayout MakeTableKeyLayout(TDataTable& table, int index);
// Sets the layouts of the primary, every secondary and the two system indexes.
void SetTableKeyLayouts(TDataTable& table);

// The hooks of work on a table held exclusively: no change check, log lines to the log callback.
class TTableWorkHooks : public TCursorHooks {
public:
    TTableWorkHooks(TDataCursor* cursor, const TCursorCallbacks* callbacks)
        : m_cursor(cursor), m_callbacks(callbacks) {}
    bool RefreshOnCacheMiss() override { return false; }
    int32_t RecordsAhead(int32_t, bool, int32_t max) override { return max; }
    void ReportLogLine(const std::string& line) override {
        if (m_callbacks) m_callbacks->ReportLogLine(m_cursor, line);
    }

private:
    TDataCursor* m_cursor;
    const TCursorCallbacks* m_callbacks;
};

// What RebuildTableIndexes found.
struct TIndexRebuild {
    int32_t ActiveCount = 0;
    // Active records left out of every index because a unique index held their key already.
    std::vector<int32_t> Conflicts;
    bool Ended = false; // a callback answered stop
};

struct TIndexRebuildEvents {
    // A key conflict (record number, index name): true to go on.
    std::function<bool(int32_t, const std::string&)> Conflict;
    // Any other engine error on a record (record number, code): true to go on.
    std::function<bool(int32_t, uint16_t)> Error;
    // After each record.
    std::function<void(int32_t)> Progress;
};

// Some of a table's indexes: ordinary ones by number (0 primary, 1 to 30) and the text index.
struct TIndexSelection {
    std::array<bool, MaxSecondaryIndexes + 1> Indexes{};
    bool Text = false;
    bool Any() const;
};

// Empties every index (the text-index parameters stay) and fills them from the records with the
// given word settings; the record count of the index header becomes the active count. The key
// layouts are set from the table's descriptors first.
// With only: just the selected indexes are filled (their trees must be empty), the others, the
// internal record index and the record count stay as they are.
TIndexRebuild RebuildTableIndexes(TDataTable& table, TCursorHooks* hooks,
                                  const TTextIndexSettingsOfTable& text, const TIndexRebuildEvents& events,
                                  const TIndexSelection* only = nullptr);

// Deletes active records that no index holds (conflicts of a rebuild): their BLOBs are freed,
// they join the free list and the internal record index as deleted. After a rebuild of only some
// indexes (rebuilt), the others still hold the records: their keys go from those, the records
// move to the deleted group of the internal record index, the record count drops, and their words
// leave the text index unless it was rebuilt (text: its word settings).
void RemoveUnindexedRecords(TDataTable& table, TCursorHooks* hooks, const std::vector<int32_t>& records,
                            const TIndexSelection* rebuilt = nullptr,
                            const TTextIndexSettingsOfTable* text = nullptr);

// Writes the table's buffers, then copies its files to ".DBK", ".IBK" (unless not index) and ".BBK"
// (unless not blob).
void BackupTableFiles(TDataTable& table, bool index = true, bool blob = true);

// Verifies (VerifyOnly) or repairs the cursor's table. The cursor must be closed (10031),
// exclusive (10253) and, for a repair, writable (11013). An index file the table cannot be
// opened with (cut short, its header beyond use) is replaced by a new one, the old one kept as
// the index backup; the indexes its header defined are lost with it (the data file holds no index
// definitions), so the table keeps only its internal indexes until it is restructured with its
// definitions. A BLOB file that is missing or cut short of its header is replaced by an empty
// one the same way (the old one kept as the BLOB backup): every record stays, its BLOB fields
// emptied. CorrectBlobRevisions goes to the BLOB chain check; ForceIndexRebuild rebuilds the
// indexes even when they are sound; the two server wishes (progress, log) play no part. Errors of
// opening and outside the record loops pass on after the table has been released.
bool RepairTable(TDataCursor& cursor, const TCursorCallbacks& callbacks, const TRepairOptions& options);

// "2026-12-14 07:04:36": the local date and time of log lines.
std::string RepairLogTime();

} // namespace vorn
