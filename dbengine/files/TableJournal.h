#pragma once
// A table's journal: the side file ("<table>.JNL") in which a write unit keeps, before it
// overwrites them, the bytes its data, index and BLOB files held when it began, and their sizes.
// A process killed in the middle of a unit leaves the data header's marker set with the tag of
// its journal; the next process that may write the table (it holds the write lock, or the table
// exclusively) reads that journal back and takes the unit back. Layout in docs/table-format.md.
//
// The file is reused: each unit writes a new header at offset 0 and appends its records after
// it; the records of older units beyond them end the unit, since they carry another sequence. A
// journal is applied only when its header and every record used check out and its tag is the one
// the marker names: a stale or damaged journal is never applied.
//
// Used by one thread at a time, only under the table's write lock or exclusive hold.

#include "dbengine/files/FileLayer.h"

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
    // Starts a unit: its header with the old sizes, and returns the tag the data header's marker
    // is to carry (never 0). Kept in memory, with the records appended after it, until Write.
    uint16_t BeginUnit(const std::array<int64_t, JournalFileCount>& oldSizes);
    // Appends one before-image of the current unit (in memory until Write).
    void Append(int file, int64_t offset, const uint8_t* bytes, int64_t count);
    // True when header or records wait for Write.
    bool Pending() const { return !m_buffer.empty(); }
    // Writes what waits, in one write.
    void Write();
    // Writes what waits and flushes what was written since the last flush to the disk.
    void Sync();
    // The unit the tag names, as far as its records check out; nullopt when there is no journal,
    // or its header is damaged or of another unit.
    std::optional<TJournalUnit> ReadUnit(uint16_t tag);

    void Close() { m_file.CloseFile(); }
    // Removes the file when it exists (closed first); one still open elsewhere stays.
    void Delete() noexcept;

private:
    TFileHandler m_file;
    uint64_t m_sequence = 0;
    int64_t m_end = 0;     // where the next record goes
    int64_t m_written = 0; // where the bytes waiting in m_buffer go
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
