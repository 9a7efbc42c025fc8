#pragma once
// A table's data file (".DAT", layout in DataFileFormat.h): header and field descriptors kept in
// memory, records cached in TRecord objects and read ahead in runs, modified records written back
// in runs, the free-record chain, record ids and BLOB revisions, and verification and repair of
// header and descriptors. The locks on the file are the shared table's (TableLocks.h).
//
// One TDataFile belongs to each open table and is shared by all its cursors in the process; the
// table decides when to lock, flush, discard and re-read (through TTableHooks it hears back).
// Errors raised here carry the table and database names; errors of the file layer pass through.
//
// Encrypted tables: the header keeps a salt and a verifier of the password (TableCipher.h).
// The descriptors and records can only be read once a password has unlocked the table: at open
// every password the session knows is tried; UsePassword tries one more. Until then the
// descriptors are empty and GetRecord raises 10498.

#include "dbengine/files/DataFileFormat.h"
#include "dbengine/files/FileCache.h"
#include "dbengine/files/TableCipher.h"
#include "dbengine/files/TableFileHandler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

class TDataFile;

// One cached physical record.
class TRecord : public TCachedItem {
public:
    explicit TRecord(TDataFile* file);

    TDataFile* DataFile() const { return m_file; }
    int32_t RecordNumber() const { return Number; }
    uint32_t RecordSize() const { return m_size; }
    uint8_t* Buffer() { return m_buffer.data(); }
    const uint8_t* Buffer() const { return m_buffer.data(); }

    uint8_t Status() const { return GetRecordStatus(m_buffer.data()); }
    int32_t Link() const { return GetRecordLink(m_buffer.data()); }
    int32_t RecordId() const { return GetRecordId(m_buffer.data()); }
    // Each marks the record modified.
    void SetStatus(uint8_t status);
    void SetLink(int32_t link);
    void SetRecordId(int32_t id);
    void MarkModified() { SetModified(true); }
    // A record in use keeps its own number as its link.
    void SetRecordNumber(int32_t n);

    // From file bytes (unscrambled in place first when encrypted; `bytes` lie at fileOffset).
    void LoadFromFile(uint8_t* bytes, uint64_t fileOffset);
    // To file bytes (scrambled when encrypted). Leaves the modified flag to the caller, which
    // clears it once the bytes reached the file.
    void StoreToFile(uint8_t* bytes, uint64_t fileOffset) const;
    // Zero-filled, optionally with a new record id, its link its own number, not modified.
    void Clear(bool newId);
    void ClearForReuse() { Clear(false); }
    // Takes the table's record size (a new table or a changed structure).
    void Resize(uint32_t recordSize);

private:
    TDataFile* m_file;
    uint32_t m_size = 0;
    std::vector<uint8_t> m_buffer; // capacity in 64-byte blocks
};

// The pool of unused records of one data file (at most 64).
class TRecordStack : public TItemPool<TRecord> {
public:
    explicit TRecordStack(TDataFile* file);
};

class TDataFile : public TTableFileHandler {
public:
    // `hooks` may be null for a file used on its own (tests, tools); then defaults apply.
    TDataFile(TDataTable* owner, TTableHooks* hooks);
    ~TDataFile() override;

    // ---- Structure and header ----
    void OpenFile() override;
    void CloseFile() override;
    // A new header and descriptors; the file is created empty. Header and descriptors reach the
    // file with the table's next flush (WriteHeader, WriteFieldDescs).
    void CreateDataFile(uint16_t languageId, uint16_t sortId, uint16_t userMajor, uint16_t userMinor,
                        bool encrypted, const std::string& password, const std::string& description,
                        uint32_t blobBlockSize, const std::vector<TFieldDescriptor>& descs);
    // Without bytes the header is read from the file; with them, from a copy taken before (the
    // DataHeaderSize bytes at the file's start).
    void ReadHeader(const uint8_t* bytes = nullptr);
    // True (and the header taken over) when another writer raised the change counter, or always
    // when forced (the header held says nothing by its counter).
    bool CheckHeaderChanged(const uint8_t* bytes = nullptr, bool force = false);
    // The change counter the file's header holds now (one small read; nothing is taken over).
    int32_t StoredChangeCounter();
    bool WriteHeader(bool force);
    void MarkHeaderChanged();
    // The write-in-progress byte (header +124) and the journal tag beside it (+125): set writes
    // 1 and the tag there before a write unit's first change, clear writes zeros after its last
    // (the header copy follows, so that a header write inside the unit keeps them). With
    // ForceBufferFlush the bytes are flushed.
    // `flush`: with ForceBufferFlush, to the disk before the unit writes on (a unit that keeps
    // a log does not need it).
    void SetWriteMarker(bool set, uint16_t journalTag = 0, bool flush = true);
    // The byte was 1 in the header as last read from the file: a write is under way, or was cut
    // off when no writer holds the write lock.
    bool WriteMarkerSeen() const { return m_markerSeen; }
    // The journal tag read with it (0: the write kept no journal).
    uint16_t WriteMarkerTag() const { return m_markerSeen ? m_markerTagSeen : 0; }
    // The unit is over without clearing the byte (taken back, or given up): the header copy no
    // longer carries it.
    void ForgetWriteMarker() {
        m_markerSet = false;
        m_markerTag = 0;
        m_header.WriteInProgress = 0;
        m_header.JournalTag = 0;
    }
    bool HeaderChanged() const { return m_header.HeaderChanged != 0; }
    void ReadFieldDescs();
    bool WriteFieldDescs();
    // The descriptors the file holds for a header of `count` fields (unscrambled); nullopt when
    // the file cannot hold that many.
    std::optional<std::vector<TFieldDescriptor>> ReadDescriptorsAt(int count);
    // A layout the repair settled (field count, record size, BLOB field count, BLOB block size and
    // the descriptors; FieldLayout.h) replaces the one read; the record cache goes. With keep it
    // is written with the next flush, else it serves only until the file is read again.
    void TakeLayout(const TDataHeader& header, std::vector<TFieldDescriptor> descs, bool keep);
    // A remote table's mirror: the header and descriptors the server sent take the place of the
    // file's (nothing is read or written).
    void LoadRemoteStructure(const TDataHeader& header, std::vector<TFieldDescriptor> descs);
    bool DescriptorsChanged() const { return m_descsChanged; }
    // The 127 header bytes as they stand in memory.
    std::vector<uint8_t> GetHeader() const;
    const TDataHeader& Header() const { return m_header; }
    // Encrypted tables: the password must be the table's (it cannot change in place: the
    // contents are enciphered with it; a new password takes a copy of the table).
    void SetTableInfo(const std::string& password, const std::string& description, int32_t lastRecordId,
                      uint16_t userMajor, uint16_t userMinor);
    std::string GetDescription() const;
    void UpdateFieldDesc(int position, const TFieldDescriptor& desc);

    // ---- Encrypted tables ----
    bool Encrypted() const { return m_header.Encrypted != 0; }
    // True when the table is not encrypted or a password unlocked it.
    bool Unlocked() const { return !Encrypted() || m_cipher != nullptr; }
    // Tries one password; on success reads the descriptors (when open) and returns true.
    bool UsePassword(const std::string& password);
    // True when the password is the table's (the session's copy is compared, nothing is read
    // back); always false for a table that is not encrypted.
    bool CheckPassword(const std::string& password) const;
    std::shared_ptr<const TTableCipher> Cipher() const { return m_cipher; }

    // ---- Getters ----
    int FieldCount() const { return m_header.FieldCount; }
    int BlobFieldCount() const { return m_header.BlobFieldCount; }
    uint32_t RecordSize() const { return m_header.RecordSize; }
    uint32_t BlobBlockSize() const { return m_header.EffectiveBlobBlockSize(); }
    uint16_t LanguageId() const { return m_header.LanguageId; }
    uint16_t SortId() const { return m_header.SortId; }
    int32_t ChangeCounter() const { return m_header.ChangeCounter; }
    // Next record number - 1 (0 for a damaged, non-positive next number).
    int32_t RecordCount() const { return m_header.NextRecordNumber > 0 ? m_header.NextRecordNumber - 1 : 0; }
    int32_t NextRecordNumber() const { return m_header.NextRecordNumber; }
    // The record count, no more than the file holds: what a walk over every slot may visit.
    int32_t RecordCountOnFile();
    // The file's size as the last header taken over was checked against it (-1: not asked).
    int64_t SizeAtHeader() const { return m_sizeAtHeader; }
    int32_t LastRecordId() const { return m_header.LastRecordId; }
    int32_t FreeHead() const { return m_header.FreeHead; }
    // Position from 1; raises 8961 outside 1..field count.
    TFieldDescriptor GetFieldDesc(int position) const;
    std::optional<TFieldDescriptor> FindFieldDescByNumber(int fieldNumber) const;
    // Position of a field name compared ignoring case; 0 when none.
    int FindFieldPosition(const std::string& name) const;
    const std::vector<TFieldDescriptor>& FieldDescs() const { return m_descs; }
    int32_t ReadAheadSize() const { return m_readAheadSize; }

    // ---- Record ids and BLOB revisions ----
    // The next id; 9479 when ids are used up (they are keys and bookmarks: never reused).
    int32_t NextRecordId();
    void SetLastRecordId(int32_t value);
    int32_t NextBlobRevision();

    // ---- Records ----
    // The record with its use count raised, read (ahead) when not cached. False and no record
    // when the cursor had to refresh first. `cursor` may be null (no change check, no count).
    bool GetRecord(TCursorHooks* cursor, int32_t n, bool readAhead, bool countFromCursor, bool forward,
                   TRecord*& record);
    void ReleaseRecord(TRecord* record);
    // Records first..last (existing ones) for a scan that reads each once: the file is read in
    // runs of at most 64 KB, each record handed to `each` (number, image as GetRecord gives it)
    // without entering the cache; a record the cache holds is handed from there (it may be newer
    // than the file). False, with nothing of the run handed over, when the cursor had to refresh
    // first (as GetRecord). The images live only during the call of `each`.
    bool ScanRecords(TCursorHooks* cursor, int32_t first, int32_t last,
                     const std::function<void(int32_t, const uint8_t*)>& each);
    // The record at the free-chain head (or a new one at the end), with its use count raised.
    bool AllocateRecord(TCursorHooks* cursor, TRecord*& record);
    // Puts the record on the free chain.
    void FreeRecord(TRecord* record);
    int32_t GetFreeRecordNumber() const;
    void SetFreeHead(int32_t number);
    // Writes the modified records, runs of consecutive ones with one write each; with expectOnly
    // it only tells the write unit of those writes (TFileHandler::ExpectWrite), and the next call
    // writes the records found then unless a record was handed out, given back or dropped since.
    bool WriteModifiedRecords(bool expectOnly = false);
    void ClearCache();
    void TrimCache();
    size_t CachedRecordCount() const { return m_cache.Count(); }
    size_t CacheCapacity() const { return m_cache.Capacity(); }
    TRecordStack& RecordPool() { return m_pool; }

    // ---- Verification and repair ----
    void CheckVersion() const;
    // Raises on the first problem (12035, 15878, 8961). Field numbers need only be distinct
    // and not 0: a restructure leaves them apart from the positions until the fields are
    // renumbered, and records are laid out by the offsets, which must be right.
    void VerifyStructure();
    // Reports problems as log lines through the cursor; repairs them unless verifyOnly. True
    // when nothing was wrong.
    bool VerifyOrRepairHeader(TCursorHooks* cursor, bool verifyOnly);

    // Limits of a data file.
    static constexpr int32_t MaxRecordNumber = 200000000;
    static constexpr uint64_t MaxFileSize = 4000000000ull;

private:
    bool CheckHeader(TCursorHooks* cursor, bool verifyOnly, bool numbersByPosition);
    uint64_t DescAreaEnd() const;
    // Whether slot n of the file holds a record (in use with its own number, or deleted).
    bool SlotHoldsRecord(int32_t n);
    void SetCacheCapacityFromSettings();
    void ApplyHeader(const TDataHeader& header);
    void CheckHeaderSanity(const TDataHeader& header) const;
    void StoreTableInfo(const std::string& password, const std::string& description, bool newKey);
    TRecord* TakeCacheSlot(int32_t n);
    bool EvictOne();
    // False, with nothing kept, when the cursor read without the lock (`unlocked`) and a write
    // may have overlapped the read.
    bool ReadRun(TCursorHooks* cursor, int32_t n, bool readAhead, bool countFromCursor, bool forward,
                 bool unlocked = false);
    std::vector<uint8_t> ReadHeaderBytes();

    TDataHeader m_header;
    bool m_markerSeen = false;
    bool m_markerSet = false; // this process's own unit set it
    uint16_t m_markerTag = 0;
    uint16_t m_markerTagSeen = 0;
    std::shared_ptr<const TTableCipher> m_cipher;
    std::vector<TFieldDescriptor> m_descs;
    bool m_descsChanged = false;
    bool m_descsLoaded = false;
    bool m_descsUnreadable = false; // the header counts more fields than the file holds
    // The header counts more records than the file holds (damage): no record is appended.
    bool m_countBeyondFile = false;
    int64_t m_sizeAtHeader = -1;
    int32_t m_readAheadSize = 0;
    std::vector<uint8_t> m_readBuffer;
    std::vector<uint8_t> m_scanBuffer;
    std::vector<uint8_t> m_writeBuffer;
    int32_t m_readSpanFirst = 0; // records of a read in progress (0 = none)
    int32_t m_readSpanLast = -1;
    TItemCache<TRecord> m_cache;
    TRecordStack m_pool;
    TDirtyItems<TRecord> m_dirty; // told of every record handed out, given back or dropped
};

// Existing records GetRecord and ScanRecords have handed out in this process, cached or read
// (appended slots are not counted): what a query cost in record reads, for tests of index use. Relaxed: a
// tally.
uint64_t DataRecordReadCount();

// True when a value text of a descriptor (default, minimum, maximum) suits the engine type.
// CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP are values only as a default.
bool IsValidValueText(const std::string& text, uint8_t fieldType, bool asDefault = true);

} // namespace vorn
