// The BLOB stream of the dataset over the engine cursor.

#include "dbengine/components/CellarBlobStream.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/components/CellarDataSet.h"
#include "platform/db/DbErrors.h"
#include "platform/db/ExceptionHandler.h"

namespace vorn {

namespace {

// Gives byte-wise access to one BLOB field of one record buffer through the dataset's cursor. The
// constructor picks the buffer for the dataset's current state and opens the value there; reads,
// writes and truncation then pass the field number, that buffer and the stream's own position to
// the cursor. Engine calls go through the dataset's Catch, which yields a code that is checked
// afterwards. The field's modified flag is shared between streams: it decides whether a new stream
// must open the value and whether a dying one must release it.
TCellarDataSet* CellarDataSetOf(TBlobField& field) {
    auto* dataSet = dynamic_cast<TCellarDataSet*>(field.DataSet());
    if (!dataSet) throw EInvalidCast();
    return dataSet;
}

} // namespace

TCellarBlobStream::TCellarBlobStream(TBlobField& field, TBlobStreamMode mode)
    : m_field(field), m_dataSet(CellarDataSetOf(field)), m_fieldNo(field.FieldNo()) {
    bool retry = true;
    for (;;) {
        if (!m_dataSet->GetActiveRecBuf(m_buffer)) return;
        const TDataSetState state = m_dataSet->State();
        // A modified field already has its value open in this record, so it is shared rather than
        // opened again. The filter and old-value states look at other buffers, to which the flag
        // does not apply, so there the value is opened separately.
        if (state != dsFilter && state != dsOldValue && field.Modified()) break; // still open from a writer
        uint8_t openMode = 1;
        if (mode == bmWrite || mode == bmReadWrite) {
            if (field.ReadOnly()) DatabaseErrorFmt("Field %s cannot be modified.", {field.DisplayName()});
            if (state != dsEdit && state != dsInsert) DatabaseError("Table is not in edit or insert mode.");
            openMode = 2;
        }
        TDataCursor* cursor = m_dataSet->Handle();
        if (!cursor) break;
        uint32_t size = 0;
        std::string message;
        const uint16_t code = m_dataSet->Catch(
            [&] { return cursor->OpenBlob(m_fieldNo, m_buffer, openMode, false, false, size); }, message);
        // The record is fetched again into the same buffer and the loop starts over, with the
        // state and the buffer looked up afresh. The retry flag allows this once; a second such
        // code goes to CheckFieldResult. An open for writing is not retried.
        if (code == CELLAR_KEYORRECDELETED && openMode == 1 && retry) {
            retry = false;
            cursor->Refresh();
            m_dataSet->GetRecord(m_buffer, gmCurrent, true);
            continue;
        }
        cursor->CheckFieldResult(code, ContextName());
        break;
    }
    // Must come before Truncate, which does nothing on an unopened stream. If the opening raised
    // above, the object was not built, so the destructor does not run and releases nothing.
    m_opened = true;
    if (mode == bmWrite) Truncate();
}

TCellarBlobStream::~TCellarBlobStream() {
    if (m_opened) {
        // Set before the test below: a stream that wrote thereby keeps the value open for the
        // record's post or cancel, while one that only read releases it.
        if (m_modified) m_field.SetModified(true);
        const TDataSetState state = m_dataSet->State();
        TDataCursor* cursor = m_dataSet->Handle();
        if (cursor && (state == dsFilter || state == dsOldValue || !m_field.Modified()))
            cursor->FreeBlob(m_fieldNo, m_buffer, false);
    }
    if (m_modified) {
        // An exception leaving a destructor would end the program, so a failure in the handlers of
        // the change event is reported instead.
        try {
            m_dataSet->DataEvent(deFieldChange, &m_field);
        } catch (const std::exception& e) {
            ApplicationHandleException(e);
        }
    }
}

const std::string& TCellarBlobStream::ContextName() const {
    // The field component's name; default fields have none, so their field name serves.
    return m_field.Name().empty() ? m_field.FieldName() : m_field.Name();
}

int32_t TCellarBlobStream::Read(void* buffer, int32_t count) {
    if (!m_opened) return 0;
    TDataCursor* cursor = m_dataSet->Handle();
    if (!cursor || count <= 0 || m_position < 0) return 0;
    uint32_t read = 0;
    std::string message;
    const uint16_t code = m_dataSet->Catch(
        [&] {
            return cursor->GetBlob(m_fieldNo, m_buffer, static_cast<uint32_t>(m_position), buffer,
                                   static_cast<uint32_t>(count), read, false);
        },
        message);
    // Reaching the end of the value is not an error: with 10 bytes left and 100 asked for, the
    // bytes delivered are counted and the position moves by that number only.
    if (code == 0 || code == CELLAR_ENDOFBLOB)
        m_position += static_cast<int32_t>(read);
    else if (code != CELLAR_INVALIDBLOBOFFSET)
        RaiseEngineError(code);
    return static_cast<int32_t>(read);
}

int32_t TCellarBlobStream::Write(const void* buffer, int32_t count) {
    if (!m_opened) return 0;
    if (TDataCursor* cursor = m_dataSet->Handle()) {
        // Seek accepts negative positions, so they are refused here, before the cast to unsigned
        // would turn them into huge offsets.
        if (m_position < 0) RaiseEngineError(CELLAR_INVALIDBLOBOFFSET);
        std::string message;
        const uint16_t code = m_dataSet->Catch(
            [&] {
                return cursor->PutBlob(m_fieldNo, m_buffer, static_cast<uint32_t>(m_position), buffer,
                                       static_cast<uint32_t>(count), false);
            },
            message);
        cursor->CheckFieldResult(code, ContextName());
    }
    // Reached only when the check above did not raise, so a failed write leaves position and
    // modified flag as they were.
    m_position += count;
    m_modified = true;
    return count;
}

int64_t TCellarBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
    switch (origin) {
    case soBeginning:
        m_position = static_cast<int32_t>(offset);
        break;
    case soCurrent:
        m_position += static_cast<int32_t>(offset);
        break;
    case soEnd:
        // The offset is added to the size, so going back from the end takes a negative one: size
        // 100 and offset -10 give 90.
        m_position = static_cast<int32_t>(offset) + GetBlobSize();
        break;
    }
    return m_position;
}

// Cuts the value at the current position, with a negative position counting as 0. In the
// constructor the position is still 0, so bmWrite empties the value.
void TCellarBlobStream::Truncate() {
    if (!m_opened) return;
    if (TDataCursor* cursor = m_dataSet->Handle()) {
        std::string message;
        const uint16_t code = m_dataSet->Catch(
            [&] {
                return cursor->TruncateBlob(m_fieldNo, m_buffer,
                                            static_cast<uint32_t>(std::max(m_position, 0)), false);
            },
            message);
        cursor->CheckFieldResult(code, ContextName());
    }
    m_modified = true;
}

int32_t TCellarBlobStream::GetBlobSize() {
    if (!m_opened) return 0;
    TDataCursor* cursor = m_dataSet->Handle();
    if (!cursor) return 0;
    uint32_t size = 0;
    std::string message;
    const uint16_t code =
        m_dataSet->Catch([&] { return cursor->GetBlobSize(m_fieldNo, m_buffer, size, false); }, message);
    cursor->CheckFieldResult(code, ContextName());
    return static_cast<int32_t>(size);
}

} // namespace vorn
