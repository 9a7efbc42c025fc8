#pragma once
// The engine cursor: one user's handle of one open table. It is configured while closed (table
// name, exclusive, read-only, in memory), opens the table through its directory, keeps its own
// copies of the field descriptors, notices changes by others through the files' change counters,
// creates, deletes and renames tables, hands out record buffers, field values and BLOB values,
// moves over the records in record or index order, finds keys, restricts to key ranges, and
// appends, modifies and deletes records keeping every index and the text index in step.
//
// In a remote session every public operation is one request to the server's cursor (through
// TRemoteCursorLink); the table object is then a mirror of the structure the server sent, and the
// position is the server's cursor state. BLOB values live on a server before version 31100;
// from 31100 they live in the cursor's own buffers, filled by the server's open and sent with
// the append or modify of their record. Used by one thread at a time (its session's).
//
// In index order the cursor's position is a place in the current index's B+tree (key, record
// number and sequence number, TIndexIterator), moving along the leaf chain; a range is its two
// end keys, whose sequence numbers give record numbers and counts from the subtree counts. In
// record order it stands on a physical record. Nothing at open or refresh reads the table:
// a change by someone else, seen through the change counters at the start of each operation,
// makes the cursor descend again to its record.
//
// Not yet here (raise CELLAR_NOTINITIALIZED with "not yet supported" as detail, never a silent
// success): memo values in the text index; in remote sessions record order by number and key
// look-ups by record. Remote sessions refuse the same way what no request of the protocol
// carries: text-index parameters changed outside a create or restructure, and the index-file
// and backup steps of a local restructure or repair (the server runs those itself).

#include "dbengine/base/Languages.h"
#include "dbengine/cursor/CursorHooks.h"
#include "dbengine/cursor/CursorPosition.h"
#include "dbengine/cursor/RemoteCursorLink.h"
#include "dbengine/cursor/RestructureParams.h"
#include "dbengine/files/DataFileFormat.h"
#include "dbengine/files/TableHooks.h"
#include "dbengine/filter/CursorFilters.h"
#include "dbengine/index/IndexFileFormat.h"
#include "dbengine/index/IndexIterator.h"
#include "dbengine/index/IndexPages.h"
#include "dbengine/index/TextIndex.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/DataTable.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

class TDataCursor;

// One open BLOB value of a cursor: an in-memory copy of the whole value. While it is open, the
// caller's record buffer carries -Identity in place of the value's first block.
struct TBlobBuffer {
    int32_t Identity = 0;
    bool Modified = false;
    int32_t Revision = 0;
    int32_t RecordNumber = 0;
    uint16_t FieldNumber = 0;
    int32_t FirstBlock = 0;
    std::vector<uint8_t> Data;
    std::vector<uint8_t> OpeningCopy; // kept for fields of the text index
    uint8_t Mode = 1;                 // 1 read, 2 read and write
    uint16_t OpenCount = 0;
    bool FreeWithRecord = false;
    int32_t ServerReference = 0; // a remote cursor's: what the server's open named the value by
};

inline constexpr size_t MaxOpenBlobs = 128;

// Asked for a table password: true when it made one available (normally by adding it to the
// session's password list).
using TPasswordCallback = TCursorPasswordCallback;

// Index numbers of a cursor.
inline constexpr uint8_t RecordOrderIndex = 255;

// What CreateTable needs besides the definitions.
struct TTextIndexSettings {
    // Replace the language's defaults when given (a set that is all zero counts as not given).
    std::optional<std::vector<std::string>> StopWords;
    TCharSet SpaceChars{};
    TCharSet IncludeChars{};
};

class TDataCursor : public TCursorHooks, public TFilterListCursor {
public:
    explicit TDataCursor(TDataDirectory* directory);
    // A cursor of a remote session for a statement's result: no server cursor is made for it;
    // OpenRemoteResult takes the statement's.
    struct TRemoteResultOfReply {};
    TDataCursor(TDataDirectory* directory, TRemoteResultOfReply);
    // Closes with discard.
    ~TDataCursor() override;
    TDataCursor(const TDataCursor&) = delete;
    TDataCursor& operator=(const TDataCursor&) = delete;

    // ---- Settings (10031 while open) ----
    // Stores the file-name part without a ".DAT" extension (any case).
    void SetTableName(const std::string& name);
    const std::string& TableName() const { return m_tableName; }
    void SetExclusive(bool value);
    void SetShareExclusive(bool value);
    void SetReadOnly(bool value);
    void SetInMemory(bool value);
    bool Exclusive() const { return m_exclusive; }
    bool ReadOnly() const { return m_readOnly; }
    bool InMemory() const { return m_inMemory; }
    bool FilesReadOnly() const { return m_filesReadOnly; }
    bool Opened() const { return m_opened; }
    // The owner's callbacks (CursorHooks.h); closing clears them, a clone takes them.
    void SetPasswordCallback(void* owner, TPasswordCallback callback);
    void SetLogCallback(void* owner, TCursorLogCallback callback);
    void SetSteppedProgressCallback(void* owner, TCursorSteppedProgressCallback callback);
    void SetProgressCallback(void* owner, TCursorProgressCallback callback);
    void SetDataLostCallback(void* owner, TCursorDataLostCallback callback);
    TCursorCallbacks& Callbacks() { return m_callbacks; }
    // False when no password callback is set or it gave up.
    bool AskPassword();
    void ReportStep(const std::string& step, int percent);
    void ReportProgress(int percent);
    void ReportDataLost(TDataLossCause cause, const std::string& context, bool& continueWork,
                        bool& stopAsking);

    // The SQL engine's flags: QuerySource and Temporary 10031 while open.
    void SetQuerySource(bool value);
    void SetTemporary(bool value);
    void SetResultCursor(bool value) { m_sqlFlags.ResultCursor = value; }
    const TCursorSqlFlags& SqlFlags() const { return m_sqlFlags; }

    // ---- Table information ----
    // The 127-byte data header: read from the files while closed (asking for a password for an
    // encrypted table), the open table's copy while open.
    std::vector<uint8_t> ReadDataHeader();
    // The cursor must be open (CELLAR_NOTINITIALIZED otherwise).
    TTableHeaderCheck VerifyTableHeaders(bool verifyOnly);
    void LoadTableStructure();
    int32_t BlobBlocksFor(int64_t size) const;
    static bool FindRepairRecord(const std::vector<int32_t>& sorted, int32_t value, size_t& position) {
        return vorn::FindRepairRecord(sorted, value, position);
    }
    bool VerifyBlobChain(bool verifyOnly, int32_t& firstBlock, int32_t revision, int32_t recordNumber,
                         bool correctRevisions);
    bool FreeBlobChain(int32_t& firstBlock, int32_t revision, int32_t recordNumber, bool correctRevisions);

    // Open: the table's flag. Closed: the data header's flag, read without asking for a
    // password (whether a table is encrypted is what tells a caller to have one ready).
    bool IsEncrypted();
    // Record slots of the data file, active, deleted and free (the cursor must be open).
    int32_t GetPhysicalRecordCount() const;
    // Blocks of the BLOB file, 0 for a table without one (the cursor must be open).
    int32_t GetBlobBlockCount() const;

    // Whether the cursor works through a server (its session is remote), and that server's
    // version (0 for a local cursor).
    bool IsRemote() const { return m_remote != nullptr; }
    int64_t GetServerVersion() const { return m_remote ? m_remote->ServerVersionOf() : 0; }

    TDataDirectory* Directory() const { return m_directory; }
    TDataTable* Table() const { return m_table; }
    std::string DatabaseNameForErrors() const;

    // ---- Life cycle ----
    // Opens the table (11010 missing, 11013 in use in a conflicting way, 10498 encrypted without
    // an accepted password: the session's passwords, then the password callback until it gives
    // up). Any failure leaves the cursor closed.
    void OpenCursor();
    // Opens a remote statement's result from the reply still current (the prepare reply or its
    // callback 13), sending nothing: the server cursor's handle, table and flags, the table and
    // cursor state as an open reply gives them, then (withFieldList) the result's field list,
    // computed columns with their trees, installed by SetFieldDescs. 15002 for a reply that does
    // not describe such a cursor; the cursor is closed again on any failure.
    void OpenRemoteResult(bool withFieldList);
    // Writes changed text-index parameters and releases the table (discard is passed on).
    void CloseCursor(bool discard);
    // A new open cursor on the same table, same settings, index and position.
    std::unique_ptr<TDataCursor> CloneCursor();
    // Re-reads the table state and stays on the current record.
    void Refresh();
    // Start of a read: brings the cursor up to date when someone else changed the table; true
    // when it did. EndRead ends the read (releases a read lock the start took). jump: the read
    // puts the cursor somewhere new (a key), so it does not stand again on its record first; the
    // read does that only where it keeps the old position (StandAgain).
    bool CheckRefresh(bool jump = false);
    void EndRead();
    // True when another writer moved a change counter since RememberCounters (never for an
    // exclusive or read-only-files cursor).
    bool CountersChanged() const;
    void RememberCounters();

    bool IsRecordOrder() const;
    uint16_t GetTableLanguageId() const { return m_languageId; }
    uint16_t GetTableSortId() const { return m_sortId; }

    // ---- Table creation and file operations ----
    // Checks the definitions (TableCreate.h), then creates the files (13060 when the table exists
    // and overwrite is false) and writes the text-index parameters. The cursor must be closed and
    // exclusive (10253) and not read-only (11013); it is closed again afterwards.
    void CreateTable(TTableCreateParams params, bool allowEmptyPrimary, const TTextIndexSettings& textIndex,
                     bool overwrite);
    // 10031 while open; 11013 when the table is in use in this directory; 10498 for an encrypted
    // table whose password neither the session nor the password callback gives (also renaming).
    void DeleteTable();
    void RenameTable(const std::string& newName);
    void RenameToBackup();
    void BackupIndexFile();
    void RestoreIndexFile(bool keepRebuilt, bool deleteBackup);
    void ResetIndexes();
    void RequireExclusive() const;
    void RequireWritable() const;
    void RequireClosed() const;
    // Restructure (TableRestructure.h) and verification or repair (TableRepair.h) of the closed
    // table with this cursor's callbacks, which are the cursor's again afterwards (the work opens
    // and closes the cursor, and closing clears them). The two wanted flags only concern a
    // server; locally the callbacks alone decide what is reported.
    // These three members are the repair floor's work: they are defined there
    // (dbengine/repair/CursorMaintenance.cpp), and the cursor's own code never calls them.
    TRestructurePath RestructureTable(TRestructureParams params);
    bool RepairTable(const TRepairOptions& options);
    // After a copy that dropped fields: every index field number (primary, secondaries, text
    // index) becomes its field's position, then every field number its position, so numbers
    // and positions agree again; the indexes are rebuilt when the text index has fields (its
    // words carry field numbers). The cursor must be open, exclusive and writable; the changes
    // are written with the table's buffers.
    void RenumberIndexFields();

    // ---- Field descriptors and record buffers ----
    // The field list the cursor shows: the table's own fields, until SetFieldDescs installs a
    // field list of its own (a live SQL result), which then counts, numbers and names the fields.
    int GetFieldCount() const;
    uint32_t GetPhysicalRecordSize() const { return m_recordSize; }
    // Position 1..count of the shown list (computed fields follow the table's when no list is
    // installed); 9985 outside.
    const TFieldDescriptor& GetFieldDesc(int position) const;
    // By field number in the shown list; 9985 for none.
    const TFieldDescriptor& GetFieldDescByNumber(int number) const;
    // Position in the shown list of the field of that name (any case), 0 when none.
    int GetFieldPosition(const std::string& name) const;
    // Position of the table field of that name (any case), 0 when none. Filters and expressions
    // over the table resolve their columns here, whatever list the cursor shows.
    int GetTableFieldNumber(const std::string& name) const;
    // The table's own descriptors (position = table field position).
    const std::vector<TFieldDescriptor>& FieldDescs() const { return m_fields; }
    int GetBlobFieldCount() const;
    // Installs a field list of the cursor's own (a clone takes its source's), replacing any
    // computed fields. A descriptor whose calculated entry is empty maps a table field: the one
    // numbered by its source field number (its field number when that is 0), whose type, record
    // offset and physical size it must have (10000 with the field's name otherwise); it keeps its
    // own number, name, origin and position in the list, and its value rules (required, minimum,
    // maximum, default, case) govern this cursor's writes of that field. A descriptor with a
    // calculated tree (bound against the table's fields) is a computed field: read-only, worked
    // out on every read (BLOB and auto-increment types 10000). Names and numbers are checked as
    // for a new table (at most 1024 fields).
    void SetFieldDescs(std::vector<TFieldDescriptor> fields, std::vector<TOwnedExpTree> calculated = {});
    // Whether SetFieldDescs installed a list.
    bool HasFieldList() const { return m_viewActive; }
    // Whether the shown field at that position is computed (never written).
    bool IsComputedField(int position) const { return IsComputedDesc(GetFieldDesc(position)); }
    // Origin ("table.field", cut to 100 bytes), source field number and source database of the
    // own descriptors.
    void QualifyFieldDescs();
    // A computed field: a value worked out from the record's stored fields by an expression each
    // time a record is read or one of its fields is set. It takes room after the stored fields in
    // the cursor's record buffers (the record size grows, so buffers are taken after adding it),
    // has the position field count + its order of adding, is never written to the table and is
    // not writable (SetFieldValue leaves it alone unless forced). A bad definition gives 10000
    // (CELLAR_INVALIDFLDTYPE) with the field's name; a name or size as for a table field gives the
    // codes of the field checks. Removed when the cursor closes. Returns the field's position.
    int AddComputedField(const std::string& name, uint8_t fieldType, uint8_t size,
                         const std::string& expression);
    int GetComputedFieldCount() const { return static_cast<int>(m_computed.size()); }
    // Evaluates every computed field into the record buffer.
    void EvaluateComputedFields(uint8_t* buffer) const;
    // A record buffer of the record size.
    std::vector<uint8_t> NewRecordBuffer() const { return std::vector<uint8_t>(m_recordSize, 0); }
    void ClearRecordBuffer(uint8_t* buffer) const;
    void InitRecordBuffer(uint8_t* buffer) const;
    void GetFieldValue(int position, const uint8_t* buffer, bool& blank, uint8_t* value) const;
    void SetFieldValue(int position, uint8_t* buffer, bool blobEmpty, bool force, const uint8_t* value) const;
    void GetFieldValueByNumber(int number, const uint8_t* buffer, bool& blank, uint8_t* value) const;
    void SetFieldValueByNumber(int number, uint8_t* buffer, bool blobEmpty, const uint8_t* value) const;
    // Raises the code with the database and table names when it is not 0.
    void CheckResult(uint16_t code, const std::string& detail = {}) const;

    // ---- Index selection ----
    uint8_t CurrentIndex() const { return m_currentIndex; }
    // 0 primary, 1..secondary count, 255 record order (31 and 32 are not orders a caller walks:
    // 9985). Keeps the current record.
    void SetCurrentIndex(uint8_t index);
    // "" or the primary's name selects 0; 9985 (with the name as index) for an unknown name.
    void SetIndexName(const std::string& name);
    std::string GetIndexName() const;
    int GetIndexCount() const;

    // ---- Keys, find and ranges (on the current index; record order: FindKey false, no range) ----
    // The current index's key of a record (the index's key size; see IndexKeySize).
    std::vector<uint8_t> BuildKeyFromRecord(const uint8_t* record) const;
    // Finds a key given raw or as a search record: the first fieldCount index fields (all when 0
    // for a unique index) and partialLength leading bytes of the next string field. A prefix
    // search (fewer fields, a non-unique index, or a partial field) stands on the first key at
    // or after the prefix; an exact search moves only when found or with nearest. Never leaves
    // the cursor after the last record. The out record (may be null) gets the record it stands on.
    bool FindKey(bool raw, const uint8_t* keyOrRecord, int32_t fieldCount, bool nearest,
                 int32_t partialLength, uint8_t* outRecord);
    // Restricts the order to the keys from start to end (both inclusive, by their first
    // startCount / endCount fields); a missing end runs to the lowest or highest key.
    void SetRange(bool raw, const uint8_t* start, int32_t startCount, const uint8_t* end, int32_t endCount);
    void ResetRange();
    bool RangeActive() const { return m_rangeActive; }
    // Fill the current index's key (its key size) after the first prefix bytes from the index's
    // lowest or highest key (LowestKey/HighestKey: 0 or 255, flags 0 or 1, and under a language the
    // first or last character of the character order in text segments), so that a search over the
    // whole key finds the first or the last key with that prefix. Nothing in record order.
    void PadKeyLow(uint8_t* key, size_t prefix) const;
    void PadKeyHigh(uint8_t* key, size_t prefix) const;
    void PadKey(uint8_t* key, size_t prefix, bool high) const;

    // ---- Record numbers and bookmarks ----
    // Place of the current record in the cursor's range (from 1; 0 when none). In index order
    // filters do not renumber: the place counts every entry of the range, visible or not.
    int32_t GetRecNo() const;
    // Stands on the record at that place (0: before the first; 8709 below 0 or past the end,
    // the position stays). A filtered cursor in index order goes on to the next visible record.
    uint16_t SetToRecNo(int32_t recNo);
    // Record order: the record's physical number (4 bytes); index order: its key in the current
    // index (the key size; zeros when the cursor stands on no record). A non-unique key ends
    // with the record's id, so a key names one record.
    using TBookmark = std::vector<uint8_t>;
    uint16_t GetBookmarkSize() const;
    TBookmark GetBookmark() const;
    // -1, 0 or 1 by the current order.
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;
    // Stands on the bookmarked record; when it is gone, on the entry that now follows its key
    // (record order: the next visible record), and answers false.
    bool SetToBookmark(const TBookmark& bookmark);
    // Stands on the other cursor's current record (same table); 8710 when this cursor's order
    // does not hold it.
    void SetToCursor(TDataCursor& other);
    // True when the current index holds the key with that physical record number.
    bool FindKeyWithRecord(const uint8_t* key, int32_t recordNo);

    // ---- Moving and reading ----
    void SetToBegin();
    void SetToEnd();
    // 0, or 8706 at the end / 8705 at the beginning; the buffer (may be null) gets the record.
    uint16_t GetNextRecord(uint8_t* buffer);
    uint16_t GetPriorRecord(uint8_t* buffer);
    // 0, 8705, 8706 or 8709 (empty); with lock the record is locked (10258 when another holds it)
    // and 8708 when it differs from the caller's copy.
    uint16_t GetCurrentRecord(uint8_t* buffer, bool lock);
    // The current record's values in a new record buffer (zero-filled first): BLOB values are
    // copied by value into open buffers of the target, so the copy shares no chain. 8709 when
    // there is no current record.
    uint16_t CopyCurrentRecord(uint8_t* target);
    // Records of the cursor's order.
    int32_t GetRecordCount();
    // Physical number of the current record, 0 when none.
    int32_t GetCurrentRecordNo() const;
    bool AtBOF() const { return m_pos.AtBOF; }
    bool AtEOF() const { return m_pos.AtEOF; }

    // ---- Locks (nothing for an exclusive cursor or read-only files) ----
    // Locks the record (0 = the current one) for this cursor: 10258 at once when a cursor of
    // this process holds it, else after the session's retries; refreshes when the table changed.
    void LockRecord(int32_t n);
    // 10242 when the record is not held.
    void UnlockRecord(int32_t n);
    int32_t LockedRecordNo() const { return m_lockedRecordNo; }
    // 10241 when the table lock cannot be had; true when the table had changed (refreshed).
    bool LockTable();
    void UnlockTable();
    // Writes the table's changed buffers (an exclusive cursor only with EvenExclusive), forced to
    // disk when the session asks for it.
    void FlushBuffers(const TCursorFlushOptions& options);

    // ---- Text index ----
    // The parameters, loaded from the index file once per open (the defaults when it has none).
    const TTextIndexSettingsOfTable& GetTextIndexSettings();
    // Replaces them (no list empties the stop words); they are written when the cursor closes.
    void SetTextIndexParams(const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                            const TCharSet& includeChars);
    int64_t TextOccurs(std::string_view terms, std::string_view text);
    bool TextSearch(std::string_view terms, std::string_view text);

    // ---- BLOB values (each returns 0 or an engine code; fields by number or by position) ----
    // They address the table's own fields (FieldDescs), also under an installed field list,
    // whose plain fields name theirs by source field number.
    // 10753 for a field that is not a BLOB, 9998 (open) / 10030 (others) for a negative
    // reference that is none of this cursor's open values, 9494 past 128 open values, 8708 when
    // the chain does not read as the caller's record names it and the stored record no longer
    // names it (rewritten by someone else), 8963 when the stored record does (damage).
    uint16_t OpenBlob(int field, uint8_t* record, uint8_t mode, bool byNumber, bool freeWithRecord,
                      uint32_t& size);
    // One open less; at 0 the value is dropped unsaved and the record gets its first block back.
    uint16_t FreeBlob(int field, uint8_t* record, bool byNumber);
    // 8711 when the read reaches past the end (the bytes up to the end are still copied).
    uint16_t GetBlob(int field, const uint8_t* record, uint32_t offset, void* destination, uint32_t count,
                     uint32_t& bytesRead, bool byNumber);
    uint16_t PutBlob(int field, uint8_t* record, uint32_t offset, const void* source, uint32_t count,
                     bool byNumber);
    uint16_t TruncateBlob(int field, uint8_t* record, uint32_t newSize, bool byNumber);
    uint16_t GetBlobSize(int field, const uint8_t* record, uint32_t& size, bool byNumber);
    // Raise their failures.
    void FreeRecordBlobs(uint8_t* record);
    // A remote cursor asks the server to free its values too, unless local only.
    void FreeAllBlobs(bool all, bool localOnly = false);
    void EmptyRecordBlobs(uint8_t* record);
    void StampBlobRevisions(uint8_t* record, bool byNumber);
    // Writes each changed value into a new chain. The chain it replaces (or an emptied value's)
    // is freed only by the write that posts the record, after the record reached the file.
    bool SaveModifiedBlobs();
    void StoreBlobReferences(uint8_t* record, bool byNumber);
    size_t OpenBlobCount() const { return m_blobs.size(); }

    // ---- Writing ----
    // Appends the buffer as a new record: unique checks of every index before anything changes
    // (9729 with the index name), a new record id (9479 once ids are used up), every index kept in
    // step. With update position the cursor stands on the new record.
    void AppendRecord(uint8_t* buffer, bool updatePosition);
    // Replaces the current record with the buffer (the record id cannot change). Under
    // lpOptimistic a record changed by someone else since it was read gives 8708; under
    // lpPessimistic the lock of GetCurrentRecord with lock protects the edit.
    void ModifyRecord(uint8_t* buffer, bool unlockAfter, bool updatePosition);
    // Deletes the current record; the buffer is the caller's copy of it (8708 when the record
    // changed since; 10258 when another cursor holds it locked).
    void DeleteRecord(uint8_t* buffer, bool updatePosition);
    void CancelRecord();
    // Keep auto-increment values (off by default; restructuring's copy cursor): an append keeps
    // the buffer's auto-increment value when it is above 0 (9729 when an active record has it)
    // and raises the table's last value to it; so does a modify (without the flag, or for 0, a
    // modify keeps the record's own value).
    void SetKeepAutoInc(bool value) { m_keepAutoInc = value; }
    bool KeepAutoInc() const { return m_keepAutoInc; }
    // Required (9732), minimum (9730) and maximum (9731) checks.
    void CheckRecordValues(const uint8_t* buffer) const { ValidateRecord(buffer); }

    // ---- Filters (CursorFilters.h; the cursor must be open) ----
    // Navigation, RecNo and GetRecordCount see only the records that pass every active filter.
    TFilter* AddFilter(void* callbackOwner, const std::string* text, TOwnedExpTree tree,
                       TFilterCallback callback, const TFilterAddOptions& options = {});
    void DropFilter(TFilter* filter);
    void ActivateFilter(TFilter* filter);
    void DeactivateFilter(TFilter* filter);
    void ReplaceFilterExpression(TExpToken* tree, TFilter* filter);
    TCursorFilters& Filters() { return *m_filters; }
    // Whether any filter of the cursor is active (a remote cursor's filters included).
    bool AnyFilterActive() const;

    // ---- TFilterListCursor ----
    std::string FilterTableName() const override { return m_tableName; }
    std::string FilterDatabaseName() const override { return DatabaseNameForErrors(); }
    bool FilterResolveColumn(TExpToken* node) override;
    bool FilterIsRecordOrder() const override { return IsRecordOrder(); }
    bool FilterRangeKeys(TRangeKey& start, TRangeKey& end) override;
    bool FilterRecordInRange(const uint8_t* record) override;
    void FilterActiveRecords(TRecordsBitmap& set, bool& retry) override;
    bool FilterIsQuerySource() const override { return m_sqlFlags.QuerySource && !m_sqlFlags.ResultCursor; }
    uint16_t FilterLanguageId() const override { return m_languageId; }
    uint16_t FilterSortId() const override { return m_sortId; }
    bool FilterFieldType(uint16_t fieldNo, uint8_t& type, uint8_t& size) const override;
    std::vector<TFilterIndexDesc> FilterIndexes() override;
    uint8_t FilterCurrentIndex() const override;
    // Only the index the filter code counts and scans on; the cursor's order stays as it is.
    void FilterSetCurrentIndex(uint8_t index) override;
    int32_t FilterIndexRecordCount() override;
    int32_t FilterPhysicalRecordCount() override;
    uint32_t FilterRecordSize() override { return m_recordSize; }
    int64_t FilterCountKeys(const uint8_t* start, const uint8_t* end, bool& retry) override;
    void FilterScanKeys(const uint8_t* start, const uint8_t* end, bool& retry, TRecordsBitmap& set) override;
    void FilterScanKeyRanges(const std::vector<TKeyRange>& ranges, bool& retry, TRecordsBitmap& set) override;
    int64_t FilterEstimateKeyRanges(const std::vector<TKeyRange>& ranges, bool& retry) override;
    bool FilterVisitKeys(const uint8_t* start, bool& retry,
                         const std::function<bool(const uint8_t* key, int32_t record)>& visit) override;
    bool FilterFetchRecord(int32_t n, std::vector<uint8_t>& buffer, bool& retry) override;
    bool FilterScanRecords(int32_t first, int32_t last, std::vector<uint8_t>& buffer,
                           const std::function<void(int32_t, const uint8_t*)>& each) override;
    void FilterColumnValue(const uint8_t* record, TExpToken* node) override;
    const TIndexKeyLayout* FilterKeyLayout(uint8_t i) override { return &m_table->IndexFile().KeyLayout(i); }
    const TTextIndexSettingsOfTable* FilterTextSettings() override { return &GetTextIndexSettings(); }
    bool FilterTextIndexed(uint16_t f) override { return IsTextIndexField(m_table->IndexFile(), f); }

    // ---- TCursorHooks ----
    bool RefreshOnCacheMiss() override;
    bool TryUnlockedMiss() override;
    bool UnlockedReadStands() override;
    int32_t RecordsAhead(int32_t n, bool forward, int32_t max) override;
    void ReportLogLine(const std::string& line) override;

    // ---- Index, field and table information (DataCursorInfo.cpp) ----
    // Each needs an open cursor (CELLAR_NOTINITIALIZED otherwise); an index number that is none of
    // the table's (0, 1..GetIndexCount(), 31, 32, and 255 where it says so) gives 9985 with the
    // number as index.
    //
    // Switches to index number (255: record order) as SetIndexName does, without the name
    // lookup: nothing for the current number; otherwise the range goes and the current record
    // stays. 31 and 32 are no orders to walk (9985).
    void SetIndexNumber(uint8_t number);
    // A copy of the descriptor; all zero for 255.
    TIndexDescriptor GetIndexDesc(uint8_t number) const;
    // The 16 field numbers of the index (0 after its last field); all zero for 255.
    std::array<uint16_t, MaxKeyFields> GetIndexFieldNumbers(uint8_t number) const;
    // Whether the primary index has no fields (the table is then in record order).
    bool IsPrimaryIndexEmpty() const;
    // Marking it empty also clears the primary descriptor. Changes the index header: the caller
    // holds the table exclusively or under its write lock; 11013 through a read-only cursor.
    void SetPrimaryIndexEmpty(bool value);
    // The record count of the index header (the table's active records); the setters change the
    // header as SetPrimaryIndexEmpty does (11013 through a read-only cursor).
    int32_t GetIndexRecordCount() const;
    void SetIndexRecordCount(int32_t count);
    void IncIndexRecordCount();
    void DecIndexRecordCount();
    // Drops the table's cached blocks, pages and records unwritten (trim: the caches shrink to
    // their default size); reread reads the three headers again.
    void DiscardTableBuffers(bool trim, bool reread);
    // Reads up to count records (each record size bytes) into consecutive slots of the block, as
    // GetNextRecord would one by one (the first read from before the first record gives the
    // first). 0 when count records were read; 8706 when the end came first, count then being the
    // number read.
    uint16_t ReadRecordBlock(int32_t& count, uint8_t* block);
    // The table's descriptor behind the cursor field of that name (any case): true and out filled
    // when the field names a source field of the table, false otherwise; 9985 (name as field) when
    // the cursor has no field of that name.
    bool FindSourceFieldDesc(const std::string& name, TFieldDescriptor& out) const;
    // The cursor's descriptor of the table field of that name (any case); false, out untouched,
    // when there is none. GetTableFieldNumber gives its position.
    bool FindTableFieldDesc(const std::string& name, TFieldDescriptor& out) const;
    // Raises the code with the database and table names and the field when it is not 0.
    void CheckFieldResult(uint16_t code, const std::string& fieldName) const;
    // Frees a block of the table's BLOB file that the caller holds (releasing it) and every block
    // after it in its chain (8963 for a broken chain, nothing freed). True when the table has no
    // BLOB file open; false when the cursor had to refresh first.
    bool FreeBlobChainFrom(TBlock* block, int32_t readAheadCount, int32_t revision, int32_t recordNumber,
                           bool correctRevisions);
    // The record image the cursor holds (all zero when it stands on none), as SetToCursor reads it.
    const std::vector<uint8_t>& CurrentRecordData() const;
    // The structure check of the subtree of the current index below page (verification runs it
    // from each index's root with no parent key): false when a page cannot be fetched, a page's
    // first key differs from its parent key, a leaf entry's record number lies outside 1 to the
    // physical record count, or any child fails. 9985 in record order (index 255).
    bool VerifyIndexPage(int32_t page, const uint8_t* parentKey);

private:
    [[noreturn]] void Raise(uint16_t code, const std::string& field = {}, const std::string& index = {},
                            const std::string& detail = {}) const;
    [[noreturn]] void NotYet(const char* what) const;
    void OpenLocal();
    // ---- Remote sessions (DataCursorRemote.cpp) ----
    // A clone's link comes from its source (its server cursor from the clone request); others
    // create a server cursor unless a reply already describes it.
    explicit TDataCursor(TDataDirectory* directory, std::unique_ptr<TRemoteCursorLink> cloneLink);
    void CreateRemote(bool makeServerCursor = true);
    void WireRemote();
    // cloneSource: the cursor whose server cursor is cloned instead of opening the table;
    // fromReply: the open reply was already received (a statement's result).
    void OpenRemote(TRemoteCursorLink* cloneSource = nullptr, bool fromReply = false);
    std::unique_ptr<TDataCursor> RemoteClone();
    void CopySettingsTo(TDataCursor& clone) const;
    // The mirror takes the table state of the open reply; 15002 when it does not describe a
    // table the cursor can work with.
    void LoadRemoteMirror();
    [[noreturn]] void RemoteReplyFault(const std::string& detail) const;
    size_t RemoteKeySize(int index) const;
    void TakeRemoteState();
    void TakeRemoteRecord(const std::vector<uint8_t>& record, uint8_t* buffer);
    void ReleaseRemoteLock();
    std::vector<uint8_t> RemoteKey(bool raw, const uint8_t* keyOrRecord) const;
    uint16_t RemoteMove(bool forward, uint8_t* buffer);
    uint16_t RemoteGetCurrentRecord(uint8_t* buffer, bool lock);
    TFilter* RemoteAddFilter(const std::string* text, TOwnedExpTree tree, void* callbackOwner,
                             TFilterCallback callback, const TFilterAddOptions& options);
    // The server has no request that swaps a filter's tree: the new tree becomes a new server
    // filter with the same flags, which is activated before the old one is dropped.
    void RemoteReplaceFilter(TExpToken* tree, TFilter* filter);
    size_t RemoteFilterIndex(TFilter* filter) const; // 10050 when none of the cursor's
    // Sends the checked definition; text-index parts not given stay as the server has them.
    void RemoteRestructure(const TTableCreateParams& create, const TRestructureParams& params);
    void RemoteCreateTable(const TTableCreateParams& params, bool allowEmptyPrimary,
                           const TTextIndexSettings& textIndex, bool overwrite);
    uint16_t RemoteBlob(int16_t code, int field, bool byNumber, uint8_t* record,
                        const std::vector<std::vector<uint8_t>>& values, std::vector<uint8_t>* data);
    uint16_t RemoteOpenBlob(int field, uint8_t* record, uint8_t mode, bool byNumber, bool freeWithRecord,
                            uint32_t& size);
    uint16_t RemoteGetBlob(int field, const uint8_t* record, uint32_t offset, void* destination,
                           uint32_t count, uint32_t& bytesRead, bool byNumber);
    uint16_t RemotePutBlob(int field, uint8_t* record, uint32_t offset, const void* source, uint32_t count,
                           bool byNumber);
    // Truncate (67, value the new size; the record comes back) or size (68).
    uint16_t RemoteBlobSize(int16_t code, int field, const uint8_t* record, uint32_t value, uint32_t& size,
                            bool byNumber);
    // Whether the server keeps the BLOB buffers (a server before RemoteClientBlobsVersion).
    bool ServerKeepsBlobs() const;
    // Servers from RemoteClientBlobsVersion: the server opens the value into a new buffer
    // (request 62), or frees what it opened for it (63).
    uint16_t RemoteLoadBlob(TBlobBuffer& blob, const TFieldDescriptor& d, const uint8_t* record);
    uint16_t RemoteFreeBlobValue(int32_t serverReference, const TFieldDescriptor& d, const uint8_t* record);
    // The record as the server knows it: each field naming an open buffer names the server's
    // reference instead. With changed, also the changed values to send with it (8963 when they
    // belong to different records).
    std::vector<uint8_t> RemoteRecordImage(const uint8_t* buffer, std::vector<TRemoteBlobValue>* changed);
    // After a write the server took: the buffers the record names and those freed with the
    // record go, as a local write frees them; written: the changed values were sent with it.
    void DropPostedBlobs(const uint8_t* buffer, bool written);
    void RemoteTextParams();
    std::unique_ptr<TRemoteCursorLink> m_remote;
    std::vector<std::unique_ptr<TFilter>> m_remoteFilters;
    void CopyFieldDescs();
    void RebuildRecordIndex();
    void SetKeyLayouts();
    // One step forward or backward (the next or prior record), or to the end it runs out at.
    uint16_t StepRecord(bool forward, uint8_t* buffer);
    TIndexKeyLayout KeyLayoutOf(int index) const;
    // Brings the range bounds and (with rebuildSets) the filters' record sets up to date after
    // a change of the table, and stands again on the current record (or the entry that took its
    // place); standing on none, the cursor keeps its BOF or EOF state. Without stand the cursor
    // owes that step (m_standOwed) to the read that is about to move it.
    void RebuildOrder(bool rebuildSets = true, bool stand = true);
    // The standing step of RebuildOrder.
    void StandAgain();
    // A read that refreshed without standing again failed: the next read refreshes again.
    void ForgetCounters();
    bool FiltersActive() const;
    // After a filter change: the cursor keeps its record when it is still visible.
    void Resync();
    // The filters' sets and the bounds brought up to date; the current record kept when it
    // is still in the order, else the cursor stands before the first.
    void StayOrBegin(bool rebuildSets = true);
    bool LoadRecord(int32_t recordNo, bool forward);
    bool KeyExists(int index, const uint8_t* key);
    struct TRecordKey {
        int Index = 0;
        std::vector<uint8_t> Bytes;
    };
    // The key upkeep of a write: the record's entry in one index goes from oldKey to newKey (a null
    // oldKey adds, a null newKey removes). The write lock keeps other writers out, so an index
    // that answers that it changed is a lock fault (CELLAR_LOCKTIMEOUT).
    void MoveIndexKey(int index, const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNo);
    // Keys of the primary (when it has fields) and every secondary index for a record image.
    std::vector<TRecordKey> BuildKeys(const uint8_t* record) const;
    void ValidateRecord(const uint8_t* buffer) const;
    void CheckWritable() const;
    void RefuseUnsupported(const uint8_t* buffer, bool append) const;
    // One local write from the write lock to its end (DataCursorWrite.cpp).
    class TWriteScope;
    // Ends a write: on failure after a change, drops and re-reads the touched buffers; releases
    // the record lock taken for the write and the write lock.
    void EndWrite(bool failed, bool changed, int32_t lockedForWrite);
    // After a write of this cursor: it stands on the target (with update position), on its old
    // record, or on the entry that took that record's place.
    void Reposition(bool updatePosition, int32_t target, bool othersChanged);
    void SaveTextIndexParams();

    TDataDirectory* m_directory;
    TDataTable* m_table = nullptr;
    std::string m_tableName;
    bool m_opened = false;
    bool m_exclusive = false;
    bool m_shareExclusive = false;
    bool m_readOnly = false;
    bool m_filesReadOnly = false;
    bool m_inMemory = false;
    bool m_readOnlyWanted = false;

    std::vector<TFieldDescriptor> m_fields;
    struct TComputedField {
        TFieldDescriptor Desc;
        TExpToken* Expression = nullptr; // bound against m_fields, owned
    };
    std::vector<TComputedField> m_computed;
    void ClearComputedFields();
    // The installed field list (plain fields point into the record, computed ones past it).
    std::vector<TFieldDescriptor> m_view;
    bool m_viewActive = false;
    std::vector<TOwnedExpTree> CopyComputedTrees() const;
    bool IsComputedDesc(const TFieldDescriptor& d) const;
    uint32_t m_recordSize = 0;
    bool m_hasValidity = false;
    bool m_hasDefaults = false;
    bool m_hasAutoInc = false;
    uint16_t m_languageId = 0;
    uint16_t m_sortId = 0;
    std::array<int32_t, 3> m_seenCounters{};
    uint32_t m_seenRetakes = 0; // the table's HeaderRetakes then
    // The order was rebuilt after someone else's change but the cursor has not stood again on its
    // record yet (RebuildOrder without stand): its place, record number and record buffer are
    // those from before the change until the read that refreshed settles it.
    bool m_standOwed = false;

    uint8_t m_currentIndex = 0;
    // ---- Position (DataCursorPosition.cpp) ----
    TCursorPosition m_pos;
    bool m_stepping = false; // a step reads the records ahead of it in the order
    void ComputeRangeBounds() const;
    // Records of the cursor's order (visible ones when filtered).
    int64_t CountInOrder() const;
    // CountInOrder() == 0, answered by one seek to the range's start while its bounds are not
    // counted yet.
    bool OrderIsEmpty() const;
    // Runs a walk again while the change check asks for a restart (the filters' sets and the
    // bounds are read again in between); 10249 when the table keeps changing.
    void Retry(const std::function<bool()>& op) const;
    bool Visible(int32_t recordNo) const;
    // Past the range's end (forward) or before its start.
    bool OutsideRange(const uint8_t* key, bool forward) const;
    bool RecordVisible(int32_t recordNo, bool& visible);
    // From the iterator's place (or physical record from) on to the first visible entry of the
    // range in that direction; found false when none.
    bool SettleOnEntry(bool forward, bool& found);
    bool SettleOnRecord(int32_t from, bool forward, bool& found);
    // Place on the first (last) record of the order, or one step on; false (place unchanged)
    // when there is none.
    bool MoveToEnd(bool last);
    bool MoveStep(bool forward);
    // The first entry of the range not below the key over length bytes, else the range's last.
    bool SeekKey(const uint8_t* key, size_t length);
    // Clears BOF and EOF and loads the record of the place.
    void StandHere();
    bool StandOnRecord(int32_t recordNo);
    void StandNear(const TIndexIterator::TPlace& place, int32_t physical);
    std::vector<uint8_t> m_record; // image of the current record
    bool m_readLockTaken = false;
    // When the last read without the lock began (TryUnlockedMiss).
    std::chrono::steady_clock::time_point m_unlockedSince;
    int32_t m_lockedRecordNo = 0;
    bool m_editRefused = false;

    bool m_rangeActive = false;
    std::vector<uint8_t> m_rangeStart, m_rangeEnd;
    size_t m_rangeStartLength = 0, m_rangeEndLength = 0;
    size_t KeyPrefixLength(int32_t fieldCount, int32_t partialLength, bool& prefixSearch) const;
    // The current index's key of an active record; empty for a free or deleted slot.
    std::vector<uint8_t> KeyOfRecordNo(int32_t recordNo) const;
    // Adds to the set the record numbers (within its size) of the entries of the ranges of the
    // index, walked in one pass (TIndexIterator::WalkRanges); retry when the table changed under
    // the walk.
    void WalkIntoSet(int index, const TIndexIterator::TBounds* bounds, size_t count, bool& retry,
                     TRecordsBitmap& set);
    // Entries between two keys (inclusive) over the given lengths, from counts when the index keeps
    // them; -1 when the table changed.
    int64_t CountKeysBetween(int index, const uint8_t* start, size_t startLength, const uint8_t* end,
                             size_t endLength);
    // The lengths to compare a filter's scan keys over: the cursor's range prefixes when they are
    // its own range keys, else the index's key size.
    void FilterScanLengths(int index, const uint8_t*& start, size_t& startLength, const uint8_t*& end,
                           size_t& endLength) const;
    // A filter's range (keys of the index's key size) as the iterator walks it, over those
    // lengths; false when it is empty (its start above its end).
    bool FilterBound(int index, const uint8_t* start, const uint8_t* end,
                     TIndexIterator::TBounds& bound) const;
    // The filter's ranges so, empty ranges left out.
    std::vector<TIndexIterator::TBounds> FilterBounds(int index, const std::vector<TKeyRange>& ranges) const;
    std::unique_ptr<TCursorFilters> m_filters;
    int m_filterIndex = -1; // the filter code's current index while it differs from the cursor's
    TRangeKey m_filterRangeStart{}, m_filterRangeEnd{};

    TTextIndexSettingsOfTable m_text;
    bool m_textLoaded = false;
    bool m_textParamsChanged = false;
    void EnsureTextParams();
    // Keeps the text index in step with a write: old null for an append, new null for a delete.
    bool UpdateRecordWords(const uint8_t* newRecord, const uint8_t* oldRecord, int32_t recordNumber);
    // The text of a memo field of a record image: from the open buffer of a negative reference,
    // else read from its chain (8708 when the chain was rewritten).
    std::string MemoText(const uint8_t* record, const TFieldDescriptor& d);

    std::vector<std::unique_ptr<TBlobBuffer>> m_blobs;
    int32_t m_nextBlobIdentity = 1;
    const TFieldDescriptor* BlobField(int field, bool byNumber, uint16_t& code) const;
    TBlobBuffer* FindBlob(int32_t reference) const;
    void LoadBlob(TBlobBuffer& blob);
    void SaveBlob(TBlobBuffer& blob);
    // Notes the buffer's chain for FreeReplacedChains; the buffer then has none.
    void FreeBlobBlocks(TBlobBuffer& blob);
    // Chains that a write replaced or emptied, freed only once no record on the file points at
    // them any more: after the record's flush (a second flush writes the free list).
    std::vector<int32_t> m_replacedChains;
    // Frees them; true when there were any.
    bool FreeReplacedChains();
    void WriteBlobIdentity(uint8_t* record, const TFieldDescriptor& desc, const TBlobBuffer& blob) const;
    void DropBlob(TBlobBuffer* blob);
    // The BLOB steps of a write: stamp, save, store the references, free the buffers.
    bool WriteRecordBlobs(uint8_t* record);
    // The open BLOB values and the caller's record as a write found them, put back when the write
    // fails, so that the caller can post the same values again (the files were taken back).
    struct TBlobValues {
        std::vector<TBlobBuffer> Buffers;
        std::vector<uint8_t> Record;
    };
    TBlobValues KeepBlobValues(const uint8_t* record) const;
    void RestoreBlobValues(TBlobValues& kept, uint8_t* record);

    bool m_keepAutoInc = false;
    TCursorCallbacks m_callbacks;
    TCursorSqlFlags m_sqlFlags;
    void RequireOpen() const;
    void RequireTablePassword();
};

} // namespace vorn
