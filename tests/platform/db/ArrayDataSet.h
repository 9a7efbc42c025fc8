/*
 * Keeps rows in a vector and lets the dataset framework open, walk, edit, filter and post them
 * through its virtual hooks. InternalOpen works out the buffer layout that the other methods index
 * into, so nothing may touch a slot before it has run. GetRecord copies a row into a record
 * buffer, GetFieldData and SetFieldData work on that buffer, and InternalPost writes it back. BLOB
 * values bypass the buffer: a stream edits a counted entry in the handle map, and the post moves
 * its bytes into the row. Rows are found again by id, not by index.
 */
#pragma once
// A dataset over rows held in memory, for testing the framework's rules without an engine.
// Record buffer: per field (by number) a flag byte and the value (a BLOB: a handle of an open
// value, 0 for the row's stored value), then the calculated fields, then the row id and the
// bookmark flag. Open BLOB values are counted, so a test sees whether every one was closed.

#include "platform/db/DataSet.h"
#include "platform/db/DbErrors.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorn::test {

struct TArrayFieldSpec {
    std::string Name;
    TFieldType Type;
    int Size = 0;
    bool Required = false;
};

class TArrayDataSet : public TDataSet {
public:
    struct TRow {
        int32_t Id = 0;
        std::vector<uint8_t> Data;
        std::map<int, std::vector<uint8_t>> Blobs; // by field number
    };

    explicit TArrayDataSet(std::vector<TArrayFieldSpec> specs) : m_specs(std::move(specs)) {}
    // Closing has to happen here, while this class's overrides can still be called; in the base
    // destructor they no longer can.
    ~TArrayDataSet() override { Close(); }

    std::vector<TRow>& Rows() { return m_rows; }
    // Open BLOB values (streams and edits hold them).
    size_t OpenBlobCount() const { return m_handles.size(); }
    int ReadOnlyDataSet = false;
    int InternalEditCalls = 0;

    std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
    // A bookmark is the 4 bytes of a row id. It stays valid when other rows are inserted or
    // deleted, and stops being valid once its own row is gone.
    bool BookmarkValid(const TBookmark& bookmark) override {
        int32_t id = 0;
        if (bookmark.size() != 4) return false;
        std::memcpy(&id, bookmark.data(), 4);
        return IndexOfId(id) >= 0;
    }
    void CloseBlob(TField& field) override { Release(field, ActiveBuffer()); }

    // The result says whether the field has a value. With a null buffer it only tests for one, and
    // for a BLOB it copies nothing, since the slot holds a handle and not the text.
    bool GetFieldData(const TField& field, void* buffer) override {
        TRecordBuffer rec = GetStateBuffer();
        if (!rec) return false;
        // Fields numbered below 1 have no entry in m_offsets; their values sit in the calculated
        // area behind the data fields.
        if (field.FieldNo() < 1) return GetCalcFieldData(field, rec + m_recordSize, buffer);
        const uint8_t* slot = rec + m_offsets.at(field.FieldNo());
        if (slot[0] == 0) return false;
        if (buffer && !field.IsBlob()) std::memcpy(buffer, slot + 1, static_cast<size_t>(field.DataSize()));
        return true;
    }

    void SetFieldData(TField& field, const void* buffer) override {
        const TDataSetState s = State();
        // The range test relies on the order of the state constants: the states from dsEdit to
        // dsNewValue may write, and dsInternalCalc is let in separately.
        if (!((s >= dsEdit && s <= dsNewValue) || s == dsInternalCalc)) DatabaseError(SNotEditing, Name());
        TRecordBuffer rec = GetStateBuffer();
        if (field.FieldNo() < 1) {
            SetCalcFieldData(field, rec + m_recordSize, buffer);
        } else {
            // While calculated fields are being worked out, only the calculated area may be
            // written, so a handler cannot alter the row's data.
            if (s == dsCalcFields) DatabaseError(SNotEditing, Name());
            if (field.ReadOnly()) DatabaseErrorFmt(SFieldReadOnly, {field.DisplayName()}, Name());
            // Validation comes before the slot is touched, so a handler that throws leaves the old
            // value in place.
            field.Validate(buffer);
            uint8_t* slot = rec + m_offsets.at(field.FieldNo());
            // A null buffer stores Null: the flag becomes 0 and the value bytes are zeroed.
            slot[0] = buffer ? 1 : 0;
            std::memset(slot + 1, 0, static_cast<size_t>(field.DataSize()));
            if (buffer) std::memcpy(slot + 1, buffer, static_cast<size_t>(field.DataSize()));
        }
        // No change event is sent from the temporary calculation, filter and new-value states, as
        // those writes are not edits by a user of the dataset.
        if (s != dsCalcFields && s != dsFilter && s != dsNewValue) DataEvent(deFieldChange, &field);
    }

    // ---- BLOB handles, for the stream ----
    struct TOpenBlob {
        std::vector<uint8_t> Data;
        int Count = 0;
    };
    TOpenBlob* Handle(const TField& field, TRecordBuffer rec) {
        const int32_t h = SlotHandle(field, rec);
        auto it = m_handles.find(h);
        return it == m_handles.end() ? nullptr : &it->second;
    }
    // Shares the value already open for this slot, or opens a new one with a count of 1 and notes
    // its handle in the slot. Callers may keep the reference while other values open and close,
    // because map entries do not move.
    TOpenBlob& Acquire(const TField& field, TRecordBuffer rec) {
        if (TOpenBlob* open = Handle(field, rec)) {
            ++open->Count;
            return *open;
        }
        const int32_t h = m_nextHandle++;
        TOpenBlob& blob = m_handles[h];
        blob.Count = 1;
        if (const TRow* row = RowOf(rec)) {
            auto it = row->Blobs.find(field.FieldNo());
            // The stored text is loaded only if the buffer's flag is set, so a field that is Null
            // in the buffer starts empty even when the row still has text.
            if (it != row->Blobs.end() && rec[m_offsets.at(field.FieldNo())] != 0) blob.Data = it->second;
        }
        std::memcpy(rec + m_offsets.at(field.FieldNo()) + 1, &h, 4);
        return blob;
    }
    // Gives back one count. The last one erases the value and resets the slot to 0, so the next
    // Acquire reads the row again; a null buffer or a slot without an open value is ignored.
    void Release(const TField& field, TRecordBuffer rec) {
        if (!rec) return;
        const int32_t h = SlotHandle(field, rec);
        auto it = m_handles.find(h);
        if (it == m_handles.end()) return;
        if (--it->second.Count > 0) return;
        m_handles.erase(it);
        const int32_t none = 0;
        std::memcpy(rec + m_offsets.at(field.FieldNo()) + 1, &none, 4);
    }
    void MarkBlobFlag(const TField& field, TRecordBuffer rec, bool hasValue) {
        rec[m_offsets.at(field.FieldNo())] = hasValue ? 1 : 0;
    }
    TRecordBuffer GetStateBuffer() const override {
        // A filter handler must see the row under test and not the active record, so field reads
        // in that state go to the separate filter buffer.
        if (State() == dsFilter) return const_cast<uint8_t*>(m_filterBuffer.data());
        return TDataSet::GetStateBuffer();
    }

protected:
    TRecordBuffer AllocRecordBuffer() override { return new uint8_t[m_bufferSize](); }
    void FreeRecordBuffer(TRecordBuffer& buffer) override {
        delete[] buffer;
        buffer = nullptr;
    }
    int GetRecordSize() override { return static_cast<int>(m_recordSize); }
    bool IsCursorOpen() override { return m_open; }
    bool GetCanModify() override { return !ReadOnlyDataSet; }

    void InternalInitFieldDefs() override {
        FieldDefs().Clear();
        for (const TArrayFieldSpec& s : m_specs)
            FieldDefs().Add(s.Name, s.Type, s.Size, s.Required);
    }

    void InternalOpen() override {
        FieldDefs().SetUpdated(false);
        FieldDefs().Update();
        if (DefaultFields()) CreateFields();
        BindFields(true);
        m_offsets.clear();
        size_t offset = 0;
        for (int i = 0; i < FieldDefs().Count(); ++i) {
            const TFieldDef& d = FieldDefs()[i];
            m_offsets[d.FieldNo] = offset;
            // Each field takes one flag byte plus its value. With a 4-byte first field and a BLOB
            // second, the offsets are 0 and 5 and the record size is 10.
            offset += 1 + static_cast<size_t>(IsBlobFieldType(d.DataType) ? 4 : ValueSize(d));
        }
        m_recordSize = offset;
        // The 5 extra bytes hold the 4-byte row id and the bookmark flag.
        m_bufferSize = m_recordSize + static_cast<size_t>(CalcFieldsSize()) + 5;
        m_filterBuffer.assign(m_bufferSize, 0);
        m_pos = -1;
        m_open = true;
    }

    void InternalClose() override {
        BindFields(false);
        if (DefaultFields()) DestroyFields();
        m_open = false;
    }

    // Steps m_pos until a row passes the filter or an end is reached. Running off an end parks
    // m_pos at -1 or at the row count, so a read in the opposite direction starts with the first
    // or last row. With ids 1 to 4 and an even-only filter, gmNext from -1 skips index 0 and
    // returns index 1.
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override {
        (void)doCheck;
        const int n = static_cast<int>(m_rows.size());
        for (;;) {
            if (mode == gmNext) {
                if (m_pos >= n - 1) {
                    m_pos = n;
                    return grEOF;
                }
                ++m_pos;
            } else if (mode == gmPrior) {
                if (m_pos <= 0) {
                    m_pos = -1;
                    return grBOF;
                }
                --m_pos;
            } else if (m_pos < 0 || m_pos >= n) {
                return grError;
            }
            if (Accepts(m_rows[static_cast<size_t>(m_pos)])) break;
            // gmCurrent may not move, so a rejected row is an error here instead of a reason to
            // look further.
            if (mode == gmCurrent) return grError;
        }
        const TRow& row = m_rows[static_cast<size_t>(m_pos)];
        std::memcpy(buffer, row.Data.data(), m_recordSize);
        std::memcpy(buffer + InfoOffset(), &row.Id, 4);
        buffer[InfoOffset() + 4] = bfCurrent;
        GetCalcFields(buffer);
        return grOK;
    }

    void InternalFirst() override { m_pos = -1; }
    void InternalLast() override { m_pos = static_cast<int>(m_rows.size()); }

    void InternalGotoBookmark(const TBookmark& bookmark) override {
        int32_t id = 0;
        std::memcpy(&id, bookmark.data(), 4);
        const int i = IndexOfId(id);
        if (i < 0) DatabaseError(SRecordNotFound, Name());
        m_pos = i;
    }
    void InternalSetToRecord(TRecordBuffer buffer) override { InternalGotoBookmark(GetBookmarkData(buffer)); }
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override {
        return static_cast<TBookmarkFlag>(buffer[InfoOffset() + 4]);
    }
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override {
        buffer[InfoOffset() + 4] = flag;
    }
    TBookmark GetBookmarkData(TRecordBuffer buffer) override {
        return TBookmark(buffer + InfoOffset(), buffer + InfoOffset() + 4);
    }
    void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) override {
        // Bookmarks of another size, such as an empty one, leave the id in the buffer as it was.
        if (bookmark.size() == 4) std::memcpy(buffer + InfoOffset(), bookmark.data(), 4);
    }

    // Clears the data fields only; the calculated area, the row id and the bookmark flag keep
    // their contents.
    void InternalInitRecord(TRecordBuffer buffer) override { std::memset(buffer, 0, m_recordSize); }
    void ClearCalcFields(TRecordBuffer buffer) override {
        std::memset(buffer + m_recordSize, 0, static_cast<size_t>(CalcFieldsSize()));
    }
    void InternalEdit() override { ++InternalEditCalls; }

    void InternalPost() override {
        // A missing required value raises here, before any row or id has changed.
        CheckRequiredFields();
        TRecordBuffer rec = ActiveBuffer();
        TRow row;
        if (State() == dsEdit) {
            m_pos = IndexOfId(IdOf(rec));
            // Starting from a copy of the stored row keeps the BLOB values that were not opened
            // during this edit.
            row = m_rows[static_cast<size_t>(m_pos)];
        } else {
            row.Id = m_nextId++;
        }
        row.Data.assign(rec, rec + m_recordSize);
        for (const auto& f : Fields()) {
            if (!f->IsBlob() || f->FieldNo() < 1) continue;
            const size_t at = m_offsets.at(f->FieldNo());
            if (TOpenBlob* open = Handle(*f, rec)) row.Blobs[f->FieldNo()] = open->Data;
            // A stored row must not carry a handle, as the open value is closed after the post;
            // the flag is then set from whether the text is empty.
            std::memset(row.Data.data() + at + 1, 0, 4);
            row.Data[at] = row.Blobs[f->FieldNo()].empty() ? 0 : 1;
        }
        if (State() == dsEdit) {
            m_rows[static_cast<size_t>(m_pos)] = row;
            return;
        }
        int at = static_cast<int>(m_rows.size());
        // For an inserted record the buffer's id bytes name the row it goes in front of. Inserting
        // at id 2 in rows 1, 2, 3 gives index 1, so the new row lands between 1 and 2. Without a
        // match it goes to the end.
        if (GetBookmarkFlag(rec) == bfInserted) {
            const int before = IndexOfId(IdOf(rec));
            if (before >= 0) at = before;
        }
        if (GetBookmarkFlag(rec) == bfBOF) at = 0;
        m_rows.insert(m_rows.begin() + at, row);
        m_pos = at;
    }

    void InternalAddRecord(TRecordBuffer buffer, bool) override {
        TRow row;
        row.Id = m_nextId++;
        row.Data.assign(buffer, buffer + m_recordSize);
        m_rows.push_back(row);
        m_pos = static_cast<int>(m_rows.size()) - 1;
    }

    void InternalDelete() override {
        const int i = IndexOfId(IdOf(ActiveBuffer()));
        if (i < 0) DatabaseError(SRecordNotFound, Name());
        m_rows.erase(m_rows.begin() + i);
        // The index now means the following row. After deleting the last row it equals the row
        // count, where a gmCurrent read gives grError.
        m_pos = i;
    }

    int GetRecordCount() override { return static_cast<int>(m_rows.size()); }
    // Counts from 1 over the stored rows, whatever the filter hides. It is 0 without an active
    // record or when the id is not among the rows.
    int GetRecNo() override {
        TRecordBuffer rec = ActiveBuffer();
        return rec ? IndexOfId(IdOf(rec)) + 1 : 0;
    }

    void SetFiltered(bool value) override {
        // A pending edit is settled under the old filter setting first; First then reads the rows
        // again under the new one.
        if (Active()) CheckBrowseMode();
        StoreFiltered(value);
        if (Active()) First();
    }

private:
    static size_t ValueSize(const TFieldDef& d) {
        // A temporary field of the same type is asked for its size, so the slot is as wide as what
        // the field will copy into it.
        return static_cast<size_t>(CreateFieldOfType(d.DataType, d.Size)->DataSize());
    }
    size_t InfoOffset() const { return m_recordSize + static_cast<size_t>(CalcFieldsSize()); }
    int32_t IdOf(TRecordBuffer rec) const {
        int32_t id = 0;
        std::memcpy(&id, rec + InfoOffset(), 4);
        return id;
    }
    int IndexOfId(int32_t id) const {
        for (size_t i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].Id == id) return static_cast<int>(i);
        return -1;
    }
    const TRow* RowOf(TRecordBuffer rec) const {
        // A new record may hold its neighbour's id as the insert position. Without this test its
        // BLOB fields would load the neighbour's text.
        if (rec[InfoOffset() + 4] != bfCurrent && State() != dsEdit) return nullptr;
        const int i = IndexOfId(IdOf(rec));
        return i < 0 ? nullptr : &m_rows[static_cast<size_t>(i)];
    }
    int32_t SlotHandle(const TField& field, TRecordBuffer rec) const {
        int32_t h = 0;
        // Slots follow each other without padding, so the handle may be unaligned and is copied
        // byte by byte.
        std::memcpy(&h, rec + m_offsets.at(field.FieldNo()) + 1, 4);
        return h;
    }
    bool Accepts(const TRow& row) {
        if (!Filtered() || !OnFilterRecord()) return true;
        std::memcpy(m_filterBuffer.data(), row.Data.data(), m_recordSize);
        // The state lasts as long as this object, so it also ends when the handler throws.
        TTempState filter(*this, dsFilter);
        // A handler that leaves the argument alone accepts the row.
        bool accept = true;
        OnFilterRecord()(*this, accept);
        return accept;
    }

    std::vector<TArrayFieldSpec> m_specs;
    std::vector<TRow> m_rows;
    std::map<int, size_t> m_offsets;
    size_t m_recordSize = 0;
    size_t m_bufferSize = 0;
    std::vector<uint8_t> m_filterBuffer;
    int m_pos = -1;
    // Ids only count up and are not handed out again, so a bookmark to a deleted row cannot come
    // to mean a newer one.
    int32_t m_nextId = 1;
    bool m_open = false;
    std::map<int32_t, TOpenBlob> m_handles;
    // Starts at 1 because 0 in a slot means that no value is open.
    int32_t m_nextHandle = 1;
};

// A stream over one BLOB value of a record buffer of the array dataset.
class TArrayBlobStream : public TStream {
public:
    TArrayBlobStream(TArrayDataSet& dataSet, TBlobField& field, TBlobStreamMode mode)
        : m_dataSet(dataSet), m_field(field), m_buffer(dataSet.GetStateBuffer()) {
        if (!m_buffer) return;
        if (mode != bmRead && dataSet.State() != dsEdit && dataSet.State() != dsInsert)
            DatabaseError(SNotEditing, dataSet.Name());
        // An unmodified field takes a count of its own. A modified one already has a value held
        // open by the earlier writing stream, which is shared without counting.
        if (!field.Modified())
            m_blob = &dataSet.Acquire(field, m_buffer);
        else
            m_blob = dataSet.Handle(field, m_buffer);
        if (mode == bmWrite) Truncate();
    }
    ~TArrayBlobStream() override {
        if (!m_blob) return;
        if (m_modified) m_field.SetModified(true);
        // A stream that wrote leaves its count behind, so the text survives until CloseBlob. One
        // write gives count 1; later streams add none, and a single Release ends it.
        if (!m_field.Modified()) m_dataSet.Release(m_field, m_buffer);
        if (m_modified) m_dataSet.DataEvent(deFieldChange, &m_field);
    }
    int32_t Read(void* buffer, int32_t count) override {
        if (!m_blob || m_position >= static_cast<int64_t>(m_blob->Data.size())) return 0;
        const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(m_blob->Data.size()) - m_position);
        std::memcpy(buffer, m_blob->Data.data() + m_position, static_cast<size_t>(n));
        m_position += n;
        return static_cast<int32_t>(n);
    }
    int32_t Write(const void* buffer, int32_t count) override {
        if (!m_blob) return 0;
        // Writing after a seek past the end fills the gap with zeros: 1 byte at position 5 of a
        // 2-byte value makes it 6 bytes long.
        if (m_position + count > static_cast<int64_t>(m_blob->Data.size()))
            m_blob->Data.resize(static_cast<size_t>(m_position + count));
        std::memcpy(m_blob->Data.data() + m_position, buffer, static_cast<size_t>(count));
        m_position += count;
        m_modified = true;
        m_dataSet.MarkBlobFlag(m_field, m_buffer, !m_blob->Data.empty());
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        if (origin == soBeginning) m_position = offset;
        if (origin == soCurrent) m_position += offset;
        if (origin == soEnd) m_position = offset + (m_blob ? static_cast<int64_t>(m_blob->Data.size()) : 0);
        return m_position;
    }
    // Cuts at the current position, which is 0 when the constructor calls it for bmWrite, so the
    // old text is dropped.
    void Truncate() override {
        if (!m_blob) return;
        m_blob->Data.resize(static_cast<size_t>(m_position));
        m_modified = true;
        m_dataSet.MarkBlobFlag(m_field, m_buffer, !m_blob->Data.empty());
    }

private:
    TArrayDataSet& m_dataSet;
    TBlobField& m_field;
    TRecordBuffer m_buffer;
    TArrayDataSet::TOpenBlob* m_blob = nullptr;
    int64_t m_position = 0;
    bool m_modified = false;
};

// Defined down here because it needs the complete stream class. The cast requires that the caller
// passes a BLOB field.
inline std::unique_ptr<TStream> TArrayDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
    return std::make_unique<TArrayBlobStream>(*this, static_cast<TBlobField&>(field), mode);
}

} // namespace vorn::test
