#pragma once
// TCellarBlobStream: a stream over one BLOB value of one record buffer of a TCellarDataSet. It
// works on the cursor's in-memory copy of the value (its open BLOB buffer), which the engine
// writes to the BLOB file when the record is posted and drops when the edit is cancelled.
//
// A stream that wrote leaves the value open in the cursor and marks the field modified, so that
// later streams on the field of the same edited record share it; the dataset's post or cancel
// gives it back (CloseBlob). Any other stream gives its open count back when it is destroyed.

#include "platform/db/Fields.h"
#include "platform/db/Stream.h"

#include <cstdint>

namespace vorn {

class TCellarDataSet;

class TCellarBlobStream : public TStream {
public:
    // Opens the field's value in the dataset's active record buffer; without one the stream
    // stays unopened (reads and writes 0 bytes, size 0). Write modes need an editing dataset
    // ("Table is not in edit or insert mode.") and a writable field ("Field %s cannot be
    // modified."); bmWrite empties the value at once. A value changed by another user since the
    // record was read (8708) is read again once in read mode. Another dataset class than
    // TCellarDataSet raises EInvalidCast.
    TCellarBlobStream(TBlobField& field, TBlobStreamMode mode);
    ~TCellarBlobStream() override;

    // End of the value: the bytes up to it; an offset the cursor refuses (9998) reads nothing.
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // No bound is checked: the next write past the end grows the value with zero bytes.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void Truncate() override;
    int64_t Size() override { return GetBlobSize(); }
    int32_t GetBlobSize();
    bool Opened() const { return m_opened; }
    bool Modified() const { return m_modified; }

private:
    const std::string& ContextName() const;
    TBlobField& m_field;
    TCellarDataSet* m_dataSet;
    uint8_t* m_buffer = nullptr;
    int m_fieldNo;
    bool m_opened = false;
    bool m_modified = false;
    int32_t m_position = 0;
};

} // namespace vorn
