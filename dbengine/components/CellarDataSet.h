#pragma once
// TCellarDataSet: one engine cursor behind the dataset framework. It lays out the record buffers
// the framework keeps (the cursor's record, the calculated fields, the record number and bookmark
// flag, the cursor's bookmark), fetches records into them, reads and writes field values through
// the cursor's value buffers, moves, bookmarks, edits, posts, deletes and refreshes through the
// cursor, turns the engine's end-of-data codes into the framework's results, builds the field
// definitions from the cursor's descriptors, reads records in blocks on request, and hands BLOB
// fields streams over the cursor's open BLOB values (TCellarBlobStream). Filter, FilterOptions,
// Filtered and OnFilterRecord become engine filters of the cursor (an expression filter and a
// record-callback filter), which the cursor owns.
//
// Abstract in use: it has no way of making a cursor itself; a descendant supplies one through
// CreateHandle. Key buffers, index switching, ranges, Locate and Lookup belong to descendants.
// One thread at a time (its session's).

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/DataCursor.h"
#include "platform/db/DataSet.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

class TCellarBlobStream;

class TCellarDataSet : public TDataSet {
public:
    TCellarDataSet();
    ~TCellarDataSet() override;

    // The engine cursor while open, else null.
    TDataCursor* Handle() const { return m_cursor.get(); }

    // One field definition from an engine field descriptor: the name made unique with "_1",
    // "_2"...; the framework type from the engine type and subtype; nothing for types without one.
    void AddFieldDesc(const TFieldDescriptor& desc, bool required, int fieldNo);
    // The buffer field access works on in the current state; false when there is none.
    bool GetActiveRecBuf(TRecordBuffer& buffer) const;
    // With reread, the record and bookmark sizes are taken from the cursor again; then the
    // offsets of the record info and the bookmark and the record-buffer size.
    void InitBufferPointers(bool reread);
    int RecordSize() const { return m_recordSize; }

    // The expression filter's text (the engine's filter language) and options; a text that does
    // not parse raises the engine's error and keeps the filter that was there. Setting the same
    // text and options again changes nothing.
    void SetFilterData(const std::string& text, TFilterOptions options);

    bool AutoDisplayLabels() const { return m_autoDisplayLabels; }
    void SetAutoDisplayLabels(bool value);
    bool CopyOnAppend() const { return m_copyOnAppend; }
    void SetCopyOnAppend(bool value) { m_copyOnAppend = value; }

    // ---- Framework overrides used by fields, streams and callers ----
    bool GetFieldData(const TField& field, void* buffer) override;
    // By field number (from 1), through the cursor; false when blank or without a buffer.
    bool GetFieldData(int fieldNo, void* buffer);
    // "Table is not in edit or insert mode.", "Field %s is not in the current index.",
    // "Field %s cannot be modified." by the state and the field.
    void SetFieldData(TField& field, const void* buffer) override;
    std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
    // The whole value; a record changed by another user is read again and the read retried;
    // failures raise outside block-read mode and give an empty value inside it.
    int GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer) override;
    void CloseBlob(TField& field) override;
    bool BookmarkValid(const TBookmark& bookmark) override;
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
    bool GetIsIndexField(const TField& field) override;
    // "Field %s cannot be modified." for dsOldValue.
    void SetStateFieldValue(TDataSetState state, TField& field, const Variant& value) override;
    void Post() override;
    void Cancel() override;

protected:
    // The cursor to open (none by default: "Error creating table handle.").
    virtual std::unique_ptr<TDataCursor> CreateHandle() { return nullptr; }
    // Closes and frees the cursor unless it is an SQL statement's result cursor.
    virtual void DestroyHandle();
    virtual void DestroyLookupCursor() {}
    virtual void PrepareCursor() {}
    // Reads the current index's fields and case flag (descendants that switch indexes re-read it).
    virtual void GetIndexInfo();
    // The record part of the current key buffer in state dsSetKey (descendants with key buffers).
    virtual TRecordBuffer KeyRecordBuffer() const { return nullptr; }
    // Ends a key edit still pending after Post (true) or Cancel (false).
    virtual void PostKeyBuffer(bool commit) { (void)commit; }
    void SetDisplayLabels();
    void SetFieldOrigins();
    // The record the dataset's fields read in state dsFilter.
    void SetFilterRecord(TRecordBuffer record) { m_filterRecord = record; }

    TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(TRecordBuffer& buffer) override;
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
    int GetRecordSize() override { return m_recordSize; }
    void OpenCursor() override;
    void CloseCursor() override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() override { return m_cursor != nullptr; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalGotoBookmark(const TBookmark& bookmark) override;
    void InternalSetToRecord(TRecordBuffer buffer) override;
    void InternalInitRecord(TRecordBuffer buffer) override;
    void InitRecord(TRecordBuffer buffer) override;
    void ClearCalcFields(TRecordBuffer buffer) override;
    void InternalEdit() override;
    void InternalCancel() override;
    void InternalPost() override;
    void InternalAddRecord(TRecordBuffer buffer, bool append) override;
    void InternalDelete() override;
    void InternalRefresh() override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
    TBookmark GetBookmarkData(TRecordBuffer buffer) override;
    void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) override;
    bool GetCanModify() override { return m_canModify; }
    int GetRecordCount() override;
    int GetRecNo() override;
    void SetRecNoValue(int value) override;
    bool IsSequenced() override;
    bool GetCurrentRecord(TRecordBuffer buffer) override;
    void DoBeforeClose() override;
    void DoOnNewRecord() override;
    void SetBlockReadSize(int value) override;
    void BlockReadNext() override;
    TRecordBuffer GetStateBuffer() const override;
    void SetFiltered(bool value) override;
    void SetFilterText(const std::string& text) override;
    void SetFilterOptions(TFilterOptions options) override;
    void SetOnFilterRecord(TFilterRecordEvent event) override;
    bool FindRecord(bool restart, bool goForward) override;

    // The field numbers of the current index (0 after the last) and their count.
    std::array<uint16_t, 16> m_indexFields{};
    int m_indexFieldCount = 0;
    bool m_indexCaseInsensitive = false;
    uint16_t m_keySize = 0;

private:
    friend class TCellarBlobStream;
    // Runs a cursor read that answers a code, turning a raised engine error into its code
    // (11047 for another exception) and keeping the message.
    template <class F> static uint16_t Catch(F&& read, std::string& message) {
        try {
            return read();
        } catch (const Exception& e) {
            message = e.what();
            return GetErrorCode(e);
        }
    }
    int32_t InfoRecNo(TRecordBuffer buffer) const;
    TFilter* CreateExprFilter(const std::string& text, TFilterOptions options);
    TFilter* CreateFuncFilter();
    // OnFilterRecord for the record the engine tests (temporary state dsFilter).
    bool FilterRecordCallback(const uint8_t* record);
    void ActivateFilters();
    void DeactivateFilters();
    void ReplaceFilter(TFilter*& slot, TFilter* filter);

    std::unique_ptr<TDataCursor> m_cursor;
    bool m_canModify = false;
    int m_recordSize = 0;
    int m_bookmarkSize = 0;
    int m_recInfoOffset = 0;
    int m_bookmarkOffset = 0;
    int m_recBufSize = 0;
    std::vector<uint8_t> m_oldRecord;
    std::vector<uint8_t> m_block;
    int m_blockCapacity = 0;
    int m_blockIndex = 0;
    int m_blockCount = 0;
    TRecordBuffer m_filterRecord = nullptr;
    TFilter* m_exprFilter = nullptr;
    TFilter* m_funcFilter = nullptr;
    bool m_autoDisplayLabels = false;
    bool m_copyOnAppend = false;
};

} // namespace vorn
