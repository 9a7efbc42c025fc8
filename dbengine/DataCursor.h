#pragma once
// The engine cursor: one user's handle of one open table. It is configured while closed (table
// name, exclusive, read-only, in memory), opens the table through its directory, keeps its own
// copies of the field descriptors, notices changes by others through the files' change counters,
// creates, deletes and renames tables, hands out record buffers and field values, moves over the
// records and appends new ones.
//
// Local sessions only. Used by one thread at a time (its session's).
//
// Not yet here (each raises CELLAR_NOTINITIALIZED with "not yet supported" as detail, never a
// silent success): ranges and FindKey, bookmarks, filters, BLOB
// buffers, text-index maintenance on write (appending to a table whose text index has fields),
// computed fields. Moving in index order reads the index's leaf chain into the cursor's order at
// each refresh rather than walking the tree step by step.

#include "dbengine/DataDirectory.h"
#include "dbengine/DataFileFormat.h"
#include "dbengine/DataTable.h"
#include "dbengine/IndexFileFormat.h"
#include "dbengine/IndexPages.h"
#include "dbengine/Languages.h"
#include "dbengine/TableHooks.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

class TDataCursor;

// Asked for a table password: true when it made one available (normally by adding it to the
// session's password list).
using TPasswordCallback = std::function<bool(void* owner, TDataCursor* cursor)>;

// Index numbers of a cursor.
inline constexpr uint8_t RecordOrderIndex = 255;

// What CreateTable needs besides the definitions.
struct TTextIndexSettings {
    // Replace the language's defaults when given (a set that is all zero counts as not given).
    std::optional<std::vector<std::string>> StopWords;
    TCharSet SpaceChars{};
    TCharSet IncludeChars{};
};

class TDataCursor : public TCursorHooks {
public:
    explicit TDataCursor(TDataDirectory* directory);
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
    void SetPasswordCallback(void* owner, TPasswordCallback callback);

    TDataDirectory* Directory() const { return m_directory; }
    TDataTable* Table() const { return m_table; }
    std::string DatabaseNameForErrors() const;

    // ---- Life cycle ----
    // Opens the table (11010 missing, 11013 in use in a conflicting way, 10498 encrypted without
    // an accepted password: the session's passwords, then the password callback until it gives
    // up). Any failure leaves the cursor closed.
    void OpenCursor();
    // Writes changed text-index parameters and releases the table (discard is passed on).
    void CloseCursor(bool discard);
    // A new open cursor on the same table, same settings, index and position.
    std::unique_ptr<TDataCursor> CloneCursor();
    // Re-reads the table state and stays on the current record.
    void Refresh();
    // Start of a read: brings the cursor up to date when someone else changed the table; true
    // when it did. EndRead ends the read (releases a read lock the start took).
    bool CheckRefresh();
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
    // 10031 while open; 11013 when the table is in use in this directory.
    void DeleteTable();
    void RenameTable(const std::string& newName);
    void RenameToBackup();
    void BackupIndexFile();
    void RestoreIndexFile(bool keepRebuilt, bool deleteBackup);
    void ResetIndexes();
    void RequireExclusive() const;
    void RequireWritable() const;
    void RequireClosed() const;

    // ---- Field descriptors and record buffers ----
    int GetFieldCount() const { return static_cast<int>(m_fields.size()); }
    uint32_t GetPhysicalRecordSize() const { return m_recordSize; }
    // Position 1..count; 9985 outside.
    const TFieldDescriptor& GetFieldDesc(int position) const;
    const TFieldDescriptor& GetFieldDescByNumber(int number) const;
    // Position of the field of that name (any case), 0 when none.
    int GetTableFieldNumber(const std::string& name) const;
    const std::vector<TFieldDescriptor>& FieldDescs() const { return m_fields; }
    int GetBlobFieldCount() const;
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

    // ---- Moving and reading ----
    void SetToBegin();
    void SetToEnd();
    // 0, or 8706 at the end / 8705 at the beginning; the buffer (may be null) gets the record.
    uint16_t GetNextRecord(uint8_t* buffer);
    uint16_t GetPriorRecord(uint8_t* buffer);
    // 0, 8705, 8706 or 8709 (empty); with lock the record is locked (10258 when another holds it)
    // and 8708 when it differs from the caller's copy.
    uint16_t GetCurrentRecord(uint8_t* buffer, bool lock);
    // Records of the cursor's order.
    int32_t GetRecordCount();
    // Physical number of the current record, 0 when none.
    int32_t GetCurrentRecordNo() const;
    bool AtBOF() const { return m_atBOF; }
    bool AtEOF() const { return m_atEOF; }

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
    // Required (9732), minimum (9730) and maximum (9731) checks.
    void CheckRecordValues(const uint8_t* buffer) const { ValidateRecord(buffer); }

    // ---- TCursorHooks ----
    bool RefreshOnCacheMiss() override;
    int32_t RecordsAhead(int32_t n, bool forward, int32_t max) override;
    void ReportLogLine(const std::string& line) override;

private:
    [[noreturn]] void Raise(uint16_t code, const std::string& field = {}, const std::string& index = {},
                            const std::string& detail = {}) const;
    [[noreturn]] void NotYet(const char* what) const;
    void OpenLocal();
    void CopyFieldDescs();
    void SetKeyLayouts();
    TIndexKeyLayout KeyLayoutOf(int index) const;
    void RebuildOrder();
    void StandOn(int32_t recordNo);
    bool LoadRecord(int32_t recordNo, bool forward);
    bool KeyExists(int index, const uint8_t* key);
    struct TRecordKey {
        int Index = 0;
        std::vector<uint8_t> Bytes;
    };
    // Keys of the primary (when it has fields) and every secondary index for a record image.
    std::vector<TRecordKey> BuildKeys(const uint8_t* record) const;
    void ValidateRecord(const uint8_t* buffer) const;
    void CheckWritable() const;
    void RefuseUnsupported(const uint8_t* buffer) const;
    // Ends a write: on failure after a change, drops and re-reads the touched buffers; releases
    // the record lock taken for the write and the write lock.
    void EndWrite(bool failed, bool changed, int32_t lockedForWrite);
    // After a write of this cursor: the changed record takes its place in the order (a full
    // rebuild when others changed the table too), then the cursor stands on the target, its old
    // record, or the record that took its place.
    void Reposition(bool updatePosition, int32_t target, bool othersChanged, int32_t changed, bool present);
    void UpdateOrder(int32_t changed, bool present);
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
    uint32_t m_recordSize = 0;
    bool m_hasValidity = false;
    bool m_hasDefaults = false;
    bool m_hasAutoInc = false;
    uint16_t m_languageId = 0;
    uint16_t m_sortId = 0;
    std::array<int32_t, 3> m_seenCounters{};

    uint8_t m_currentIndex = 0;
    std::vector<int32_t> m_order; // physical record numbers in the cursor's order
    int64_t m_position = 0;       // 0 before the first, m_order.size() + 1 after the last
    std::vector<uint8_t> m_record; // image of the current record
    bool m_atBOF = true;
    bool m_atEOF = true;
    bool m_readLockTaken = false;
    int32_t m_lockedRecordNo = 0;
    bool m_editRefused = false;

    TTextIndexParams m_textParams;
    bool m_textParamsChanged = false;

    void* m_passwordOwner = nullptr;
    TPasswordCallback m_password;
};

} // namespace vorn
