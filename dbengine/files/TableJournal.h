#pragma once
// A table's journal: the side file ("<table>.JNL") in which a write unit keeps, before it
// overwrites them, the bytes its data, index and BLOB files held when it began, and their sizes.
// A process killed in the middle of a unit leaves the data header's marker set with the tag of
// its journal; the next process that may write the table (it holds the write lock, or the table
// exclusively) reads that journal back and takes the unit back. Layout in docs/table-format.md.
//
// The file is reused: each unit writes a new header at offset 0 and appends its records after
// it; the records of older units beyond them end the unit, since they carry another sequence. The
// header's commit word says how far the records reach that the unit's writes may rest on: set with
// the first records, before the marker, and moved on only once later records are written whole.
// A journal is applied whole or not at all: only when its header, its commit word and every record
// up to where that word points check out, and its tag is the one the marker names. A stale journal
// is never applied, and a damaged one puts nothing back.
//
// A durable write keeps a log instead: units follow each other after one header, each with its
// before-images, the bytes it wrote (redo) and a commit record, and a unit is durable once its
// commit is flushed, while the files themselves are flushed only when a log begins. After a power
// cut (the log was written under another boot) the next process that may write the table writes
// the committed units again and takes the last one back if it did not commit.
//
// Used by one thread at a time, only under the table's write lock or exclusive hold.

#include "dbengine/files/FileLayer.h"
#include "platform/os/OsBootId.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// The files a journal covers, by their place in it.
inline constexpr int JournalFileCount = 3; // data, index, BLOB

// What a journal holds of one unit: the files' sizes when it began (-1: not part of it) and the
// before-images in the order they were taken.
struct TJournalImage {
    int File = 0;
    int64_t Offset = 0;
    std::vector<uint8_t> Bytes;
};
struct TJournalUnit {
    std::array<int64_t, JournalFileCount> OldSizes{-1, -1, -1};
    std::vector<TJournalImage> Images;
    // Of a log's unit: its tag; whether a commit record of it checks out; the bytes it wrote up to
    // its last commit, in order (an empty one sets the file's size to its offset), and the files'
    // sizes there; the before-images taken after that commit (a part that never committed).
    uint16_t Tag = 0;
    bool Committed = false;
    std::vector<TJournalImage> Redo;
    std::array<int64_t, JournalFileCount> CommittedSizes{-1, -1, -1};
    std::vector<TJournalImage> Tail;
    bool Complete = false; // its last record is a commit
};

// What a take-back finds in the journal for the unit a marker names.
enum class TJournalState {
    Sound,     // the unit, whole
    Missing,   // no journal (or no tag)
    OtherUnit, // a sound journal of another unit
    Damaged,   // a journal that does not check out as far as the unit's writes may rest on it
};

// The journal's header as the file holds it.
struct TJournalHead {
    bool Valid = false;    // a header that checks out
    bool Log = false;      // a durable log, else one unit's journal
    uint64_t Sequence = 0; // of a log: the log's
    TBootId Boot{};        // of a log: the boot it was begun under
    int64_t End = 0;       // of a log: where its last committed unit ends
};

class TTableJournal {
public:
    static constexpr int64_t HeaderSize = 64;
    static constexpr int64_t RecordHeaderSize = 28;

    explicit TTableJournal(TDataTable* owner) : m_file(owner) {}

    // Set by the table before use; closes a journal open under another name.
    void SetFileName(const std::string& name);
    const std::string& FileName() const { return m_file.FileName; }

    // Opens the file, creating it 0600 when missing. A unit's writes run inside the files'
    // critical sections, which must not wait for the file list: the table opens the journal
    // before its unit begins.
    void Open();
    bool Exists() { return m_file.IsOpen() || m_file.FileExists(); }
    // Starts a unit: its header with the old sizes, and returns the tag the data header's marker
    // is to carry (never 0). Kept in memory, with the records appended after it, until Write.
    uint16_t BeginUnit(const std::array<int64_t, JournalFileCount>& oldSizes);
    // Appends one before-image of the current unit (in memory until Write).
    void Append(int file, int64_t offset, const uint8_t* bytes, int64_t count);
    // True when header or records wait for Write.
    bool Pending() const { return !m_buffer.empty(); }
    // Writes what waits, in one write, then moves the commit word (of a log: its header's Sealed)
    // past it.
    void Write();
    // Forgets what waits (a unit that wrote nothing): the next unit starts where this one did.
    void DropPending();
    // Writes what waits and flushes what was written since the last flush to the disk.
    void Sync();
    // The unit the tag names, whole; nullopt when there is no journal, it is of another unit, or
    // damaged (`state` tells which). In a log: its last unit with that tag.
    std::optional<TJournalUnit> ReadUnit(uint16_t tag, TJournalState* state = nullptr);

    // ---- The durable log ----
    // The header as the file holds it now (through the file's shared first page once mapped).
    TJournalHead ReadHead();
    // True when the file holds a log of this boot with room for another unit; the next
    // BeginLogUnit then appends to it.
    bool CanAppendToLog();
    // Begins a new log (its header waits for Write with the first unit's records). Only once the
    // table's files are flushed: the log replaces the one that could write their bytes again.
    void StartLog();
    // Starts a unit in the log: returns the tag the marker is to carry.
    uint16_t BeginLogUnit(const std::array<int64_t, JournalFileCount>& oldSizes);
    // Appends what a unit wrote (empty: the file's size was set to offset), then its commit with
    // the files' sizes, and the header's end; Sync then makes what the unit wrote so far durable.
    // A unit may commit again after more writes: its last commit counts.
    void AppendRedo(int file, int64_t offset, const uint8_t* bytes, int64_t count);
    void CommitLogUnit(const std::array<int64_t, JournalFileCount>& sizes);
    // Every unit of the log as far as its records check out, in order; empty when the file holds
    // no log.
    std::vector<TJournalUnit> ReadLog();

    void Close() { m_file.CloseFile(); }
    // Removes the file when it exists (closed first); one still open elsewhere stays.
    void Delete() noexcept;

    // Bytes past which a log is begun anew (the table's files flushed first).
    static constexpr int64_t LogLimit = 4 << 20;

private:
    void AppendRecord(int kind, int file, int64_t offset, const uint8_t* bytes, int64_t count);
    // Writes what waits, in one write, without moving the commit word or the log's header.
    void WriteRecords();
    // ReadLog, with `at` left where the log's records stop checking out.
    std::vector<TJournalUnit> ReadLogTo(int64_t& at);
    // A log's header with its End, and the records written so far as Sealed.
    void PutHeader(int64_t end);
    // The header at offset 0, read with a call, when it checks out.
    bool ReadHeader(uint8_t* header);

    TFileHandler m_file;
    uint64_t m_sequence = 0;    // the unit's
    uint64_t m_logSequence = 0; // the log's, bound into each of its records' checks; 0: one unit
    uint32_t m_seed = 0;        // the checks' start value
    uint32_t m_unitRecords = 0;
    std::array<uint8_t, HeaderSize> m_unitHeader{}; // a unit's journal: its header
    int64_t m_logEnd = 0;                           // a log: its header's End
    int64_t m_end = 0;                              // where the next record goes
    int64_t m_written = 0;                          // where the bytes waiting in m_buffer go
    bool m_unsynced = false;
    std::vector<uint8_t> m_buffer;
};

// Counts of this process, for the crash tools: cut-off writes found (a marker set with no writer
// alive) and those taken back from their journal.
struct TJournalCounts {
    uint64_t CutOffWritesMet = 0;
    uint64_t RollBacks = 0;
};
TJournalCounts JournalCounts();
void NoteCutOffWrite(bool rolledBack);

// Benchmarks only: with false, write units keep no journal (as before journals existed).
void SetTableJournalsForBenchmark(bool enabled);
bool TableJournalsEnabled();

} // namespace vorn
