// A table's journal: the before-images of one write unit in a side file, written before the bytes
// they keep are overwritten and read back to take a cut-off unit back.
#include "dbengine/files/TableJournal.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/files/DataFileFormat.h"
#include "platform/os/OsSync.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <zlib.h>

namespace vorn {

namespace {

constexpr uint8_t Magic[8] = {'T', 'B', 'L', 'J', 'R', 'N', 'L', '1'};

namespace JournalOffset {
constexpr size_t Magic = 0;
constexpr size_t Sequence = 8;
constexpr size_t Tag = 16;
constexpr size_t OldSizes = 24; // 3 x int64
constexpr size_t HeaderCheck = 60;
} // namespace JournalOffset

namespace JournalRecordOffset {
constexpr size_t Sequence = 0;
constexpr size_t File = 8;
constexpr size_t Offset = 12;
constexpr size_t Length = 20;
constexpr size_t Check = 24;
} // namespace JournalRecordOffset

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
    m_file.OpenFile();
}

uint16_t TTableJournal::BeginUnit(const std::array<int64_t, JournalFileCount>& oldSizes) {
    m_sequence = (static_cast<uint64_t>(RandomNumber(0xFFFFFFFFu)) << 32) | RandomNumber(0xFFFFFFFFu);
    uint8_t header[HeaderSize] = {};
    std::memcpy(header + JournalOffset::Magic, Magic, sizeof Magic);
    WriteUInt64LE(header + JournalOffset::Sequence, m_sequence);
    const uint16_t tag = TagOf(m_sequence);
    WriteUInt16LE(header + JournalOffset::Tag, tag);
    for (int i = 0; i < JournalFileCount; ++i)
        WriteInt64LE(header + JournalOffset::OldSizes + 8 * i, oldSizes[static_cast<size_t>(i)]);
    WriteUInt32LE(header + JournalOffset::HeaderCheck, Checksum(header, JournalOffset::HeaderCheck));
    m_buffer.assign(header, header + HeaderSize);
    m_written = 0;
    m_end = HeaderSize;
    return tag;
}

void TTableJournal::Append(int file, int64_t offset, const uint8_t* bytes, int64_t count) {
    // Header and bytes together: a record cut off by a kill fails its check, and the writes it
    // was to protect never started.
    const size_t at = m_buffer.size();
    m_buffer.resize(at + static_cast<size_t>(RecordHeaderSize + count));
    uint8_t* record = m_buffer.data() + at;
    std::memset(record, 0, RecordHeaderSize);
    WriteUInt64LE(record + JournalRecordOffset::Sequence, m_sequence);
    record[JournalRecordOffset::File] = static_cast<uint8_t>(file);
    WriteInt64LE(record + JournalRecordOffset::Offset, offset);
    WriteUInt32LE(record + JournalRecordOffset::Length, static_cast<uint32_t>(count));
    if (count > 0) std::memcpy(record + RecordHeaderSize, bytes, static_cast<size_t>(count));
    uint32_t crc = Checksum(record, JournalRecordOffset::Check);
    crc = Checksum(record + RecordHeaderSize, static_cast<size_t>(count), crc);
    WriteUInt32LE(record + JournalRecordOffset::Check, crc);
    m_end += RecordHeaderSize + count;
}

void TTableJournal::Write() {
    if (m_buffer.empty()) return;
    m_file.WriteBufferAt(m_written, m_buffer.data(), static_cast<int64_t>(m_buffer.size()));
    m_written = m_end;
    m_buffer.clear();
    m_unsynced = true;
}

void TTableJournal::Sync() {
    Write();
    if (!m_unsynced || !m_file.IsOpen()) return;
    m_file.FlushFile();
    m_unsynced = false;
}

std::optional<TJournalUnit> TTableJournal::ReadUnit(uint16_t tag) {
    if (tag == 0 || !m_file.FileExists()) return std::nullopt;
    Open();
    const int64_t size = m_file.GetFileSize();
    uint8_t header[HeaderSize];
    if (size < HeaderSize || m_file.ReadBufferAt(0, header, HeaderSize, true) != HeaderSize)
        return std::nullopt;
    if (std::memcmp(header + JournalOffset::Magic, Magic, sizeof Magic) != 0 ||
        ReadUInt32LE(header + JournalOffset::HeaderCheck) != Checksum(header, JournalOffset::HeaderCheck) ||
        ReadUInt16LE(header + JournalOffset::Tag) != tag)
        return std::nullopt;
    const uint64_t sequence = ReadUInt64LE(header + JournalOffset::Sequence);
    if (TagOf(sequence) != tag) return std::nullopt;
    TJournalUnit unit;
    for (int i = 0; i < JournalFileCount; ++i)
        unit.OldSizes[static_cast<size_t>(i)] = ReadInt64LE(header + JournalOffset::OldSizes + 8 * i);
    // The records up to the first that is not this unit's or fails its check: the unit was cut
    // off while writing that one, before the write it was to protect.
    int64_t at = HeaderSize;
    uint8_t record[RecordHeaderSize];
    while (at + RecordHeaderSize <= size) {
        if (m_file.ReadBufferAt(at, record, RecordHeaderSize, true) != RecordHeaderSize) break;
        if (ReadUInt64LE(record + JournalRecordOffset::Sequence) != sequence) break;
        const int file = record[JournalRecordOffset::File];
        const int64_t offset = ReadInt64LE(record + JournalRecordOffset::Offset);
        const int64_t length = ReadUInt32LE(record + JournalRecordOffset::Length);
        // Bounded by the journal's and the file's old size before anything is allocated.
        if (file < 0 || file >= JournalFileCount || offset < 0 || length > size - at - RecordHeaderSize ||
            offset + length > unit.OldSizes[static_cast<size_t>(file)])
            break;
        TJournalImage image{file, offset, std::vector<uint8_t>(static_cast<size_t>(length))};
        if (length > 0 &&
            m_file.ReadBufferAt(at + RecordHeaderSize, image.Bytes.data(), length, true) != length)
            break;
        uint32_t crc = Checksum(record, JournalRecordOffset::Check);
        crc = Checksum(image.Bytes.data(), image.Bytes.size(), crc);
        if (crc != ReadUInt32LE(record + JournalRecordOffset::Check)) break;
        unit.Images.push_back(std::move(image));
        at += RecordHeaderSize + length;
    }
    return unit;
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
