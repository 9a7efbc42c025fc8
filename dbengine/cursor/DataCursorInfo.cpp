// The cursor's small accessors over its table: index descriptors and the index header, field
// descriptor lookups, block reads, BLOB chain and buffer wrappers, and the index structure check.
#include "dbengine/cursor/DataCursor.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/index/IndexVerify.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {} // namespace

void TDataCursor::SetIndexNumber(uint8_t number) {
    // The switch itself is the one SetIndexName makes after its lookup.
    SetCurrentIndex(number);
}

// Record order gives a blank descriptor. The two system indexes are accepted by their own numbers,
// since GetIndexCount does not include them; another number above the count raises an error.
TIndexDescriptor TDataCursor::GetIndexDesc(uint8_t number) const {
    RequireOpen();
    if (number == RecordOrderIndex) return TIndexDescriptor{};
    if (number != SysDeletedIndex && number != SysTextIndex && number > GetIndexCount())
        Raise(CELLAR_OUTOFRANGE, {}, std::to_string(number));
    return m_table->IndexFile().GetIndexDescriptor(number);
}

std::array<uint16_t, MaxKeyFields> TDataCursor::GetIndexFieldNumbers(uint8_t number) const {
    return GetIndexDesc(number).FieldNumbers;
}

// The primary index exists as descriptor 0 even when it has no fields, and IsRecordOrder uses the
// same test to fall back to record order.
bool TDataCursor::IsPrimaryIndexEmpty() const {
    RequireOpen();
    return m_table->IndexFile().GetIndexDescriptor(0).FieldCount == 0;
}

void TDataCursor::SetPrimaryIndexEmpty(bool value) {
    RequireOpen();
    RequireWritable();
    m_table->IndexFile().SetNoPrimaryIndex(value);
}

int32_t TDataCursor::GetIndexRecordCount() const {
    RequireOpen();
    return m_table->IndexFile().GetRecordCount();
}

void TDataCursor::SetIndexRecordCount(int32_t count) {
    RequireOpen();
    RequireWritable();
    m_table->IndexFile().SetRecordCount(count);
}

void TDataCursor::IncIndexRecordCount() {
    // The count is read and written back one higher, so this needs a writable table just as
    // SetIndexRecordCount does.
    SetIndexRecordCount(GetIndexRecordCount() + 1);
}

void TDataCursor::DecIndexRecordCount() {
    SetIndexRecordCount(GetIndexRecordCount() - 1);
}

void TDataCursor::DiscardTableBuffers(bool trim, bool reread) {
    RequireOpen();
    m_table->DiscardBuffers(trim, reread);
}

// On entry count is the number of records wanted, on return the number delivered. The block must
// have room for count times m_recordSize bytes.
uint16_t TDataCursor::ReadRecordBlock(int32_t& count, uint8_t* block) {
    RequireOpen();
    if (m_remote) {
        std::vector<std::vector<uint8_t>> records;
        const uint16_t result = m_remote->ReadRecordBlock(std::max(count, 0), records);
        TakeRemoteState();
        // Records come in the table's size; the computed fields behind them are the client's.
        for (size_t i = 0; i < records.size(); ++i) {
            // Lengthening with zeros makes room for the computed fields, which are then evaluated
            // in place before the copy.
            records[i].resize(m_recordSize, 0);
            EvaluateComputedFields(records[i].data());
            std::memcpy(block + i * m_recordSize, records[i].data(), m_recordSize);
        }
        count = static_cast<int32_t>(records.size());
        return result;
    }
    const int32_t wanted = std::max(count, 0);
    for (int32_t read = 0; read < wanted; ++read) {
        // With 10 wanted and 4 left, the fifth step meets the end: count becomes 4 and the result
        // is CELLAR_EOF. The slot of that step is cleared, not left as it was.
        if (GetNextRecord(block + static_cast<size_t>(read) * m_recordSize) == CELLAR_EOF) {
            count = read;
            return CELLAR_EOF;
        }
    }
    return 0;
}

// Follows a cursor field back to the table field it was taken from. An unknown name raises an
// error; a computed field or one without a source gives false and leaves out unchanged.
bool TDataCursor::FindSourceFieldDesc(const std::string& name, TFieldDescriptor& out) const {
    RequireOpen();
    const int position = GetFieldPosition(name);
    if (position == 0) Raise(CELLAR_OUTOFRANGE, name);
    const TFieldDescriptor* field = &GetFieldDesc(position);
    if (IsComputedDesc(*field)) return false;
    if (field->SourceFieldNumber <= 0) return false;
    // Searched in the data file's own descriptors, because the source number refers to the table's
    // fields and not to the cursor's list.
    for (const TFieldDescriptor& d : m_table->DataFile().FieldDescs()) {
        if (d.FieldNumber != static_cast<uint16_t>(field->SourceFieldNumber)) continue;
        out = d;
        return true;
    }
    return false;
}

bool TDataCursor::FindTableFieldDesc(const std::string& name, TFieldDescriptor& out) const {
    const int position = GetTableFieldNumber(name);
    if (position == 0) return false;
    out = m_fields[static_cast<size_t>(position - 1)];
    return true;
}

void TDataCursor::CheckFieldResult(uint16_t code, const std::string& fieldName) const {
    if (code != 0) Raise(code, fieldName);
}

bool TDataCursor::FreeBlobChainFrom(TBlock* block, int32_t readAheadCount, int32_t revision,
                                    int32_t recordNumber, bool correctRevisions) {
    RequireOpen();
    // Without an open BLOB file there is no chain to free, which counts as success.
    if (!m_table->BlobFileOpen()) return true;
    return m_table->BlobFile().FreeChainFrom(this, block, readAheadCount, revision, recordNumber,
                                             correctRevisions);
}

const std::vector<uint8_t>& TDataCursor::CurrentRecordData() const {
    // This is the live record buffer: the next record loaded overwrites it, so a caller that needs
    // the data longer must copy it.
    return m_record;
}

bool TDataCursor::VerifyIndexPage(int32_t page, const uint8_t* parentKey) {
    RequireOpen();
    // Record order has no tree to check, so it is refused.
    if (m_currentIndex == RecordOrderIndex) Raise(CELLAR_OUTOFRANGE, {}, std::to_string(m_currentIndex));
    // The qualifier selects the free function; without it the name would resolve to this method.
    return vorn::VerifyIndexPage(m_table->IndexFile(), this, m_currentIndex, page, parentKey,
                                 m_table->PhysicalRecordCount());
}

} // namespace vorn
