// A table's journal: the before-images of one write unit in a side file, written before the bytes
// they keep are overwritten and read back to take a cut-off unit back.
#include "dbengine/files/TableJournal.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/files/DataFileFormat.h"
#include "platform/os/ByteRangeLocks.h"
#include "platform/os/OsError.h"
#include "platform/os/OsSync.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <zlib.h>

namespace vorn {

namespace {

// A unit's journal of an older build (no commit word: its records count as far as they check out),
// a durable log, and a unit's journal with its commit word.
constexpr uint8_t OldMagic[8] = {'T', 'B', 'L', 'J', 'R', 'N', 'L', '1'};
constexpr uint8_t LogMagic[8] = {'T', 'B', 'L', 'J', 'R', 'N', 'L', '2'};
constexpr uint8_t Magic[8] = {'T', 'B', 'L', 'J', 'R', 'N', 'L', '3'};

namespace JournalOffset {
constexpr size_t Magic = 0;
constexpr size_t Sequence = 8;
constexpr size_t Tag = 16;
constexpr size_t OldSizes = 24; // 3 x int64
constexpr size_t Boot = 24;     // of a log: 16 bytes
constexpr size_t End = 40;      // of a log: int64
constexpr size_t Commit = 48;   // of a unit's journal: its commit word; of a log: Sealed, int64
constexpr size_t HeaderCheck = 60;
} // namespace JournalOffset

namespace JournalRecordOffset {
constexpr size_t Sequence = 0;
constexpr size_t File = 8;
constexpr size_t Offset = 12;
constexpr size_t Length = 20;
constexpr size_t Check = 24;
} // namespace JournalRecordOffset

// The kind of a record, in the high half of its file byte.
enum TRecordKind : int { ImageRecord = 0, RedoRecord = 1, UnitRecord = 2, CommitRecord = 3 };
constexpr int64_t UnitRecordLength = 32; // tag, 6 zero bytes, 3 x int64 old sizes

uint32_t Checksum(const uint8_t* bytes, size_t count, uint32_t crc = 0) {
    // zlib counts in 32-bit units; a record is never that large, but a slice costs nothing.
    while (count > 0) {
        const uInt slice = static_cast<uInt>(std::min<size_t>(count, 1u << 30));
        crc = static_cast<uint32_t>(crc32(crc, bytes, slice));
        bytes += slice;
        count -= slice;
    }
    return crc;
}

uint16_t TagOf(uint64_t sequence) {
    const uint16_t tag =
        static_cast<uint16_t>(sequence ^ (sequence >> 16) ^ (sequence >> 32) ^ (sequence >> 48));
    return tag == 0 ? 1 : tag;
}

uint64_t NewSequence() {
    return (static_cast<uint64_t>(RandomNumber(0xFFFFFFFFu)) << 32) | RandomNumber(0xFFFFFFFFu);
}

// A log's records check with the log's sequence bound in: records of an older log that a newer one
// did not overwrite never pass as its own.
uint32_t SeedOf(uint64_t logSequence) {
    uint8_t bytes[8];
    WriteUInt64LE(bytes, logSequence);
    return Checksum(bytes, sizeof bytes);
}

bool IsMagic(const uint8_t* header, const uint8_t (&magic)[8]) {
    return std::memcmp(header + JournalOffset::Magic, magic, sizeof magic) == 0;
}

// A unit's journal leaves its commit word out of the header's check: the word alone is written
// again as the unit goes on.
size_t HeaderChecked(const uint8_t* header) {
    return IsMagic(header, Magic) ? JournalOffset::Commit : JournalOffset::HeaderCheck;
}

uint32_t HeaderCheckOf(const uint8_t* header) {
    return Checksum(header, HeaderChecked(header));
}

bool HeaderChecks(const uint8_t* header) {
    return ReadUInt32LE(header + JournalOffset::HeaderCheck) == HeaderCheckOf(header);
}

// A unit's commit word: where its records end that a write of the unit may already rely on (40
// bits), and 24 bits of a check over the header's checked bytes and that end, so that a word of
// another unit or a damaged one never passes. One aligned 8-byte word, written with one store or
// call: a kill never leaves half of it.
constexpr int CommitEndBits = 40;
constexpr uint64_t CommitEndMask = (uint64_t{1} << CommitEndBits) - 1;

uint64_t CommitCheck(const uint8_t* header, uint64_t end) {
    uint8_t bytes[8];
    WriteUInt64LE(bytes, end);
    return Checksum(bytes, sizeof bytes, Checksum(header, JournalOffset::Commit)) & 0xFFFFFF;
}

uint64_t CommitWord(const uint8_t* header, int64_t end) {
    const uint64_t at = static_cast<uint64_t>(end) & CommitEndMask;
    return at | CommitCheck(header, at) << CommitEndBits;
}

// The end the commit word names, or -1 when it does not check out.
int64_t CommittedEnd(const uint8_t* header) {
    const uint64_t word = ReadUInt64LE(header + JournalOffset::Commit);
    const uint64_t end = word & CommitEndMask;
    return word >> CommitEndBits == CommitCheck(header, end) ? static_cast<int64_t>(end) : -1;
}

// One record read from the journal; its bytes live in the reader until its next record.
struct TRecord {
    uint64_t Sequence = 0;
    int Kind = 0;
    int File = 0;
    int64_t Offset = 0;
    const uint8_t* Bytes = nullptr;
    int64_t Length = 0;
};

// Reads a journal's records one at a time with calls, as far as a unit reaches: a stale journal
// an older, larger unit left is never read whole.
class TRecordReader {
public:
    explicit TRecordReader(TFileHandler& file) : m_file(file), m_size(file.GetFileSize()) {}

    // The record at `at` when it lies whole in the file and checks out; with `sequence` (not 0),
    // one of another sequence is not read beyond its header.
    std::optional<TRecord> At(int64_t at, uint32_t seed, uint64_t sequence = 0) {
        uint8_t head[TTableJournal::RecordHeaderSize];
        if (at < 0 || at + TTableJournal::RecordHeaderSize > m_size ||
            m_file.ReadBufferAt(at, head, sizeof head, true) != static_cast<int64_t>(sizeof head))
            return std::nullopt;
        TRecord r;
        r.Sequence = ReadUInt64LE(head + JournalRecordOffset::Sequence);
        if (sequence != 0 && r.Sequence != sequence) return std::nullopt;
        r.Kind = head[JournalRecordOffset::File] >> 4;
        r.File = head[JournalRecordOffset::File] & 0x0F;
        r.Offset = ReadInt64LE(head + JournalRecordOffset::Offset);
        r.Length = ReadUInt32LE(head + JournalRecordOffset::Length);
        if (r.Length > m_size - at - TTableJournal::RecordHeaderSize) return std::nullopt;
        m_bytes.resize(static_cast<size_t>(r.Length));
        if (r.Length > 0 && m_file.ReadBufferAt(at + TTableJournal::RecordHeaderSize, m_bytes.data(),
                                                r.Length, true) != r.Length)
            return std::nullopt;
        r.Bytes = m_bytes.data();
        uint32_t crc = Checksum(head, JournalRecordOffset::Check, seed);
        crc = Checksum(r.Bytes, static_cast<size_t>(r.Length), crc);
        if (crc != ReadUInt32LE(head + JournalRecordOffset::Check)) return std::nullopt;
        return r;
    }

private:
    TFileHandler& m_file;
    int64_t m_size;
    std::vector<uint8_t> m_bytes;
};

// The records of a unit from `at` on (in a log: up to its commit), up to the first that is not
// the unit's, fails its check or does not fit the files' old sizes.
void ReadImages(TRecordReader& reader, int64_t& at, uint32_t seed, uint64_t sequence, TJournalUnit& unit,
                bool log) {
    int64_t records = 1; // the unit's start
    size_t tailFrom = 0;
    size_t redoCommitted = 0;
    while (std::optional<TRecord> r = reader.At(at, seed, sequence)) {
        if (r->Sequence != sequence || r->File >= JournalFileCount || r->Offset < 0) break;
        unit.Complete = false;
        if (r->Kind == ImageRecord) {
            // Bounded by the file's old size: taking back never writes beyond it.
            if (r->Offset + r->Length > unit.OldSizes[static_cast<size_t>(r->File)]) break;
            unit.Images.push_back({r->File, r->Offset, std::vector<uint8_t>(r->Bytes, r->Bytes + r->Length)});
        } else if (log && r->Kind == RedoRecord) {
            unit.Redo.push_back({r->File, r->Offset, std::vector<uint8_t>(r->Bytes, r->Bytes + r->Length)});
        } else if (log && r->Kind == CommitRecord && r->Length == 8 * JournalFileCount) {
            // It counts the unit's records before it, its start and earlier commits among them.
            if (r->Offset != records) break;
            for (int i = 0; i < JournalFileCount; ++i)
                unit.CommittedSizes[static_cast<size_t>(i)] = ReadInt64LE(r->Bytes + 8 * i);
            unit.Committed = unit.Complete = true;
            tailFrom = unit.Images.size();
            redoCommitted = unit.Redo.size();
        } else {
            break;
        }
        ++records;
        at += TTableJournal::RecordHeaderSize + r->Length;
    }
    if (!log) return;
    unit.Tail.assign(unit.Images.begin() + static_cast<std::ptrdiff_t>(tailFrom), unit.Images.end());
    unit.Redo.resize(redoCommitted);
}

std::atomic<uint64_t> g_cutOffWrites{0};
std::atomic<uint64_t> g_rollBacks{0};
std::atomic<bool> g_journalsEnabled{true};

} // namespace

void TTableJournal::SetFileName(const std::string& name) {
    if (name == m_file.FileName) return;
    m_file.CloseFile();
    m_file.FileName = name;
}

void TTableJournal::Open() {
    if (m_file.IsOpen()) return;
    if (!m_file.FileExists()) {
        // Made new only (never emptying one another process made meanwhile); the creating handle
        // is exclusive, the one kept is shared like every other process's.
        m_file.MustBeNew = true;
        try {
            m_file.CreateFile();
            m_file.CloseFile();
        } catch (const ECellarEngineError&) {
            // Taken by another process first: the open below finds it.
        }
    }
    // The process or thread that has just made the journal holds it exclusively until it closes
    // the creating handle (a lock the OS refuses, or this process's own file list refusing with
    // no OS error): the shared open waits that moment out instead of failing as access denied.
    TLockBackoff backoff(std::chrono::seconds(5));
    for (;;) {
        try {
            SetOSError(0); // a refusal by the file list records none: no earlier call's may show
            m_file.OpenFile();
            return;
        } catch (const ECellarEngineError& e) {
            const bool creatorHoldsIt =
                e.ErrorCode == CELLAR_OSEACCES && (e.OSErrorNumber == EWOULDBLOCK || e.OSErrorNumber == 0);
            if (!creatorHoldsIt || !backoff.Pause()) throw;
        }
    }
}

uint16_t TTableJournal::BeginUnit(const std::array<int64_t, JournalFileCount>& oldSizes) {
    m_sequence = NewSequence();
    m_logSequence = 0;
    m_seed = 0;
    m_unitHeader.fill(0);
    uint8_t* header = m_unitHeader.data();
    std::memcpy(header + JournalOffset::Magic, Magic, sizeof Magic);
    WriteUInt64LE(header + JournalOffset::Sequence, m_sequence);
    const uint16_t tag = TagOf(m_sequence);
    WriteUInt16LE(header + JournalOffset::Tag, tag);
    for (int i = 0; i < JournalFileCount; ++i)
        WriteInt64LE(header + JournalOffset::OldSizes + 8 * i, oldSizes[static_cast<size_t>(i)]);
    WriteUInt32LE(header + JournalOffset::HeaderCheck, HeaderCheckOf(header));
    m_buffer.assign(m_unitHeader.begin(), m_unitHeader.end());
    m_written = 0;
    m_end = HeaderSize;
    return tag;
}

void TTableJournal::AppendRecord(int kind, int file, int64_t offset, const uint8_t* bytes, int64_t count) {
    // Header and bytes together: a record cut off by a kill fails its check, and the writes it
    // was to protect never started.
    const size_t at = m_buffer.size();
    m_buffer.resize(at + static_cast<size_t>(RecordHeaderSize + count));
    uint8_t* record = m_buffer.data() + at;
    std::memset(record, 0, RecordHeaderSize);
    WriteUInt64LE(record + JournalRecordOffset::Sequence, m_sequence);
    record[JournalRecordOffset::File] = static_cast<uint8_t>(kind << 4 | file);
    WriteInt64LE(record + JournalRecordOffset::Offset, offset);
    WriteUInt32LE(record + JournalRecordOffset::Length, static_cast<uint32_t>(count));
    if (count > 0) std::memcpy(record + RecordHeaderSize, bytes, static_cast<size_t>(count));
    uint32_t crc = Checksum(record, JournalRecordOffset::Check, m_seed);
    crc = Checksum(record + RecordHeaderSize, static_cast<size_t>(count), crc);
    WriteUInt32LE(record + JournalRecordOffset::Check, crc);
    m_end += RecordHeaderSize + count;
    ++m_unitRecords;
}

void TTableJournal::Append(int file, int64_t offset, const uint8_t* bytes, int64_t count) {
    AppendRecord(ImageRecord, file, offset, bytes, count);
}

void TTableJournal::Write() {
    if (m_buffer.empty()) return;
    const bool unit = m_logSequence == 0;
    // A unit's first write carries its commit word in its header, a log's first its header.
    const bool firstPage = m_written == 0;
    if (firstPage) {
        if (unit)
            WriteUInt64LE(m_buffer.data() + JournalOffset::Commit, CommitWord(m_unitHeader.data(), m_end));
        else
            PutHeader(m_logEnd);
    }
    WriteRecords();
    if (firstPage) return;
    // Only once the records are written whole does the commit word (of a log: its header) take
    // them in: a kill before that leaves the writes they were to protect unbegun.
    if (unit) {
        uint8_t word[8];
        WriteUInt64LE(word, CommitWord(m_unitHeader.data(), m_end));
        m_file.WriteBufferAt(JournalOffset::Commit, word, sizeof word);
    } else {
        PutHeader(m_logEnd);
    }
}

void TTableJournal::WriteRecords() {
    // The first page is written whole (zeros end a unit's records as any other bytes that fail
    // their check): a journal is never cut, so the file holds it from then on, and the next
    // units' writes within it go through the shared first page. Not a log's: the flush after
    // each of its units leaves the page clean, and the next write through a mapping would cost a
    // fault, dearer than a write call.
    const bool firstPage = m_written == 0;
    if (firstPage && m_buffer.size() < TSharedFileHead::Bytes) m_buffer.resize(TSharedFileHead::Bytes, 0);
    m_file.WriteBufferAt(m_written, m_buffer.data(), static_cast<int64_t>(m_buffer.size()));
    if (firstPage) m_file.SetFixedHead(m_logSequence == 0 ? static_cast<int64_t>(TSharedFileHead::Bytes) : 0);
    m_written = m_end;
    m_buffer.clear();
    m_unsynced = true;
}

void TTableJournal::DropPending() {
    m_buffer.clear();
    m_end = m_written;
}

void TTableJournal::Sync() {
    Write();
    if (!m_unsynced || !m_file.IsOpen()) return;
    m_file.FlushFile();
    m_unsynced = false;
}

bool TTableJournal::ReadHeader(uint8_t* header) {
    return m_file.ReadBufferAt(0, header, HeaderSize, true) == HeaderSize && HeaderChecks(header);
}

std::optional<TJournalUnit> TTableJournal::ReadUnit(uint16_t tag, TJournalState* state) {
    TJournalState ignored;
    TJournalState& found = state != nullptr ? *state : ignored;
    found = TJournalState::Missing;
    if (tag == 0 || !m_file.FileExists()) return std::nullopt;
    Open();
    // The marker names a journal that was written whole before it was set: a header that does not
    // check out is damage, not a journal still being made.
    found = TJournalState::Damaged;
    uint8_t header[HeaderSize];
    if (!ReadHeader(header)) return std::nullopt;
    if (IsMagic(header, LogMagic)) {
        int64_t end = HeaderSize;
        std::vector<TJournalUnit> units = ReadLogTo(end);
        const int64_t sealed = ReadInt64LE(header + JournalOffset::Commit);
        if (end < sealed) return std::nullopt;
        found = TJournalState::OtherUnit;
        std::optional<TJournalUnit> unit;
        for (TJournalUnit& u : units)
            if (u.Tag == tag) unit = std::move(u);
        if (unit) found = TJournalState::Sound;
        return unit;
    }
    const bool old = IsMagic(header, OldMagic);
    if (!old && !IsMagic(header, Magic)) return std::nullopt;
    const uint64_t sequence = ReadUInt64LE(header + JournalOffset::Sequence);
    if (TagOf(sequence) != ReadUInt16LE(header + JournalOffset::Tag)) return std::nullopt;
    found = TJournalState::OtherUnit;
    if (ReadUInt16LE(header + JournalOffset::Tag) != tag) return std::nullopt;
    found = TJournalState::Damaged;
    const int64_t committed = old ? HeaderSize : CommittedEnd(header);
    if (committed < HeaderSize) return std::nullopt;
    TJournalUnit unit;
    unit.Tag = tag;
    for (int i = 0; i < JournalFileCount; ++i)
        unit.OldSizes[static_cast<size_t>(i)] = ReadInt64LE(header + JournalOffset::OldSizes + 8 * i);
    // The records from the header on, as far as they are this unit's and check out. A record the
    // commit word does not take in yet was being written when the unit was cut off, before the
    // write it was to protect; one that it does must be whole, or the unit is put back in part.
    int64_t at = HeaderSize;
    TRecordReader reader(m_file);
    ReadImages(reader, at, 0, sequence, unit, false);
    if (at < committed) return std::nullopt;
    found = TJournalState::Sound;
    return unit;
}

// ---- The durable log ----

TJournalHead TTableJournal::ReadHead() {
    TJournalHead head;
    if (!m_file.IsOpen()) return head;
    uint8_t header[HeaderSize];
    if (m_file.ReadHeadAt(0, header, HeaderSize, true) != HeaderSize || !HeaderChecks(header)) return head;
    head.Log = IsMagic(header, LogMagic);
    if (!head.Log && !IsMagic(header, Magic) && !IsMagic(header, OldMagic)) return head;
    head.Valid = true;
    if (!head.Log) return head;
    head.Sequence = ReadUInt64LE(header + JournalOffset::Sequence);
    std::memcpy(head.Boot.data(), header + JournalOffset::Boot, head.Boot.size());
    head.End = ReadInt64LE(header + JournalOffset::End);
    return head;
}

bool TTableJournal::CanAppendToLog() {
    const TJournalHead head = ReadHead();
    if (!head.Valid || !head.Log || head.Boot != CurrentBootId() || head.End < HeaderSize ||
        head.End >= LogLimit)
        return false;
    m_logSequence = head.Sequence;
    m_seed = SeedOf(m_logSequence);
    m_buffer.clear();
    m_written = m_end = m_logEnd = head.End;
    m_file.SetFixedHead(0);
    return true;
}

void TTableJournal::PutHeader(int64_t end) {
    uint8_t header[HeaderSize] = {};
    std::memcpy(header + JournalOffset::Magic, LogMagic, sizeof LogMagic);
    WriteUInt64LE(header + JournalOffset::Sequence, m_logSequence);
    WriteUInt16LE(header + JournalOffset::Tag, TagOf(m_logSequence));
    const TBootId boot = CurrentBootId();
    std::memcpy(header + JournalOffset::Boot, boot.data(), boot.size());
    WriteInt64LE(header + JournalOffset::End, end);
    WriteInt64LE(header + JournalOffset::Commit, m_end);
    WriteUInt32LE(header + JournalOffset::HeaderCheck, HeaderCheckOf(header));
    if (m_written == 0) {
        std::memcpy(m_buffer.data(), header, HeaderSize); // still waiting with the first unit
    } else {
        m_file.WriteBufferAt(0, header, HeaderSize);
        m_unsynced = true;
    }
}

void TTableJournal::StartLog() {
    m_logSequence = NewSequence();
    m_seed = SeedOf(m_logSequence);
    m_buffer.assign(static_cast<size_t>(HeaderSize), 0);
    m_written = 0;
    m_end = m_logEnd = HeaderSize;
    PutHeader(HeaderSize);
}

uint16_t TTableJournal::BeginLogUnit(const std::array<int64_t, JournalFileCount>& oldSizes) {
    m_sequence = NewSequence();
    m_unitRecords = 0;
    uint8_t bytes[UnitRecordLength] = {};
    const uint16_t tag = TagOf(m_sequence);
    WriteUInt16LE(bytes, tag);
    for (int i = 0; i < JournalFileCount; ++i)
        WriteInt64LE(bytes + 8 + 8 * i, oldSizes[static_cast<size_t>(i)]);
    AppendRecord(UnitRecord, 0, 0, bytes, UnitRecordLength);
    return tag;
}

void TTableJournal::AppendRedo(int file, int64_t offset, const uint8_t* bytes, int64_t count) {
    AppendRecord(RedoRecord, file, offset, bytes, count);
}

void TTableJournal::CommitLogUnit(const std::array<int64_t, JournalFileCount>& sizes) {
    uint8_t bytes[8 * JournalFileCount];
    for (int i = 0; i < JournalFileCount; ++i)
        WriteInt64LE(bytes + 8 * i, sizes[static_cast<size_t>(i)]);
    AppendRecord(CommitRecord, 0, m_unitRecords, bytes, sizeof bytes);
    // The next unit, of this process or another, starts after this one; the header says so once
    // the commit is written.
    WriteRecords();
    m_logEnd = m_end;
    PutHeader(m_logEnd);
}

std::vector<TJournalUnit> TTableJournal::ReadLog() {
    int64_t end = HeaderSize;
    return ReadLogTo(end);
}

std::vector<TJournalUnit> TTableJournal::ReadLogTo(int64_t& at) {
    std::vector<TJournalUnit> units;
    if (!m_file.IsOpen()) return units;
    uint8_t header[HeaderSize];
    if (!ReadHeader(header) || !IsMagic(header, LogMagic)) return units;
    const uint32_t seed = SeedOf(ReadUInt64LE(header + JournalOffset::Sequence));
    at = HeaderSize;
    TRecordReader reader(m_file);
    // Units follow each other; the first record that is not a unit's start where one must begin,
    // or that fails its check, ends the log (only the last unit may lack its commit).
    while (std::optional<TRecord> r = reader.At(at, seed)) {
        if (r->Kind != UnitRecord || r->Length != UnitRecordLength) break;
        TJournalUnit unit;
        unit.Tag = ReadUInt16LE(r->Bytes);
        if (unit.Tag != TagOf(r->Sequence)) break;
        for (int i = 0; i < JournalFileCount; ++i)
            unit.OldSizes[static_cast<size_t>(i)] = ReadInt64LE(r->Bytes + 8 + 8 * i);
        const uint64_t sequence = r->Sequence;
        at += RecordHeaderSize + r->Length;
        ReadImages(reader, at, seed, sequence, unit, true);
        const bool complete = unit.Complete;
        units.push_back(std::move(unit));
        if (!complete) break;
    }
    return units;
}

void TTableJournal::Delete() noexcept {
    try {
        m_file.CloseFile();
        if (!m_file.FileName.empty() && m_file.FileExists()) m_file.DeleteFile();
    } catch (const ECellarEngineError&) {
        // Another handle still has it: a journal left behind is never applied to other files.
    }
}

TJournalCounts JournalCounts() {
    return {g_cutOffWrites.load(std::memory_order_relaxed), g_rollBacks.load(std::memory_order_relaxed)};
}

void NoteCutOffWrite(bool rolledBack) {
    g_cutOffWrites.fetch_add(1, std::memory_order_relaxed);
    if (rolledBack) g_rollBacks.fetch_add(1, std::memory_order_relaxed);
}

void SetTableJournalsForBenchmark(bool enabled) {
    g_journalsEnabled = enabled;
}

bool TableJournalsEnabled() {
    return g_journalsEnabled.load(std::memory_order_relaxed);
}

} // namespace vorn
