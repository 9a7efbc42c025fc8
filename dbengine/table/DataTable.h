#pragma once
// The shared open table: one object per table of a directory, shared by every cursor of that
// directory that opens the table. It owns the table's data, index and BLOB file handlers, counts
// its openers, and is the only place where the engine takes and releases the byte-range locks
// that coordinate processes and sessions on one table (ranges and waits in files/TableLocks.h):
//
// clang-format off
//   lock          file          bytes                                       patience
//   record n      data          1 at 4294967294 - n                         LockRetryCount x LockWaitTime
//   table         data          200,000,001 from 4094967293 (all records)   LockRetryCount x LockWaitTime
//   data header   data          1 at 4294967295 (write, transaction)        (SystemLockTries - 1) x SystemLockPause
//   read slot s   index, BLOB   1 at 4294967295 - s, s random 1..65535      (SystemLockTries - 1) x SystemLockPause
//   write range   index, BLOB   65536 from 4294901759 (every read slot)     (SystemLockTries - 1) x SystemLockPause
// clang-format on
//
// The patience is the time the attempts at a lock held elsewhere may take: the settings' attempts
// and pauses give the deadline, and within it the attempts come after short pauses that grow
// (TLockBackoff), so that a lock given up is taken soon after. A patience of zero is one attempt.
// Without a session the record and table locks use DefaultLockRetryCount and DefaultLockWaitTime.
//
// A lock taken in pieces (read: index slot then BLOB slot; write: header byte, index range, BLOB
// range) gives back the pieces it got before it raises, so a failed lock never leaves a byte
// held. Every wait is bounded by the patience above.
//
// It also sees changes made by others through the change counter at the start of each file
// header, drops stale caches, and writes or discards the buffered changes of its files.
// Used by one thread at a time (the thread of its session); it takes no lock of its own.

#include "dbengine/base/RecordsBitmap.h"
#include "dbengine/files/BlobFile.h"
#include "dbengine/files/DataFile.h"
#include "dbengine/files/FieldLayout.h"
#include "dbengine/files/TableHooks.h"
#include "dbengine/files/TableLocks.h"
#include "dbengine/files/WriteUnit.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/index/IndexHooks.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

class TDataDirectory;
class TSessionSettings;

// What a new table is made of.
struct TTableCreateParams {
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    std::vector<TFieldDescriptor> Fields;
    std::optional<TIndexDescriptor> PrimaryIndex;
    std::vector<TIndexDescriptor> SecondaryIndexes;
    std::optional<TIndexDescriptor> TextIndex; // written into slot 32
    std::string Description;
    std::string Password;
    bool Encrypted = false;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    uint32_t BlobBlockSize = 0; // 0 = 512
};

// Results of the header checks of the three files.
struct TTableHeaderCheck {
    bool DataSound = true;
    bool IndexSound = true;
    bool BlobSound = true;
};

// What a flush of a table's buffers does besides writing every changed buffer.
struct TFlushOptions {
    bool Trim = false;  // the caches give back their memory afterwards
    bool Data = false;  // the data file changed: its header goes out (its change counter moves)
    bool Index = false; // the same for the index file
    bool Blob = false;  // the same for the BLOB file
    bool Force = false; // the written files are forced to disk
    // The write unit writes again after this flush (a modify or delete frees the replaced BLOB
    // chains next): a durable unit commits only after its last flush, so that a power cut never
    // keeps the first half of it.
    bool More = false;
};

class TDataTable : public TTableHooks, public TIndexTableHooks {
public:
    explicit TDataTable(TDataDirectory* directory);
    // Closes with discard (the last opener's view), then frees the files.
    ~TDataTable() override;
    TDataTable(const TDataTable&) = delete;
    TDataTable& operator=(const TDataTable&) = delete;

    // ---- Bookkeeping ----
    TDataDirectory* Directory() const { return m_directory; }
    // The owning session's settings, null without a directory or session.
    const TSessionSettings* Settings() const;
    const std::string& TableName() const { return m_tableName; }
    void SetTableName(const std::string& name) { m_tableName = name; }
    void SetExclusive(bool value) { m_exclusive = value; }
    void SetInMemory(bool value) { m_inMemory = value; }
    void SetTemporary(bool value) { m_temporary = value; }
    int16_t OpenCount() const { return m_openCount; }
    int16_t UserCursorCount() const { return m_userCursorCount; }
    void IncUserCursorCount() { ++m_userCursorCount; }
    // Stops at 0.
    void DecUserCursorCount();
    bool Opened() const { return m_opened; }
    bool Exclusive() const { return m_exclusive; }
    bool ReadOnly() const { return m_readOnly; }
    bool FilesReadOnly() const { return m_filesReadOnly; }
    bool InMemory() const { return m_inMemory; }
    bool Temporary() const { return m_temporary; }
    bool IndexRecreated() const { return m_indexRecreated; }
    bool IsRemote() const;
    // The file names: directory path (or none when the name holds a path) + the name with its
    // ".DAT" replaced or appended.
    std::string FileNameFor(const char* extension) const;

    // ---- Files ----
    // One more opener; the first opens the files. 11010 when the data file does not exist,
    // 11013 when another process holds it exclusively, 10498 for an encrypted table none of
    // whose session passwords fits. A missing index file is created empty (IndexRecreated).
    void Open();
    // One opener less; the last (outside a transaction) writes or, for a temporary exclusive
    // table with discard, drops the buffers, releases every lock and closes the files.
    void Close(bool discard);
    // Counts one opener and creates the three files (the BLOB file only with BLOB fields).
    void CreateFiles(const TTableCreateParams& params);
    void DeleteFiles();
    void RenameFiles(const std::string& newName, bool toBackup);
    void BackupIndexFile();
    void RestoreIndexFile(bool keepRebuilt, bool deleteBackup);
    void ResetIndexes();
    // Reads the three headers and the field descriptors again and checks them (the cursor's
    // open, under the read lock): 12035 for a version, 15878 for a language not installed, 8961
    // for a damaged data-file structure, BLOB free head or index header.
    void LoadStructure();
    // A remote table's mirror takes the structure the server sent with an open: data header,
    // field descriptors (already checked by the caller), index header and read-only flags.
    void LoadRemoteStructure(const TDataHeader& header, std::vector<TFieldDescriptor> fields,
                             const TIndexHeader& indexHeader, bool readOnly, bool filesReadOnly);
    bool RemoteStructureLoaded() const { return m_remoteLoaded; }
    TTableHeaderCheck VerifyHeaders(TCursorHooks* cursor, bool verifyOnly);
    // What the files say of the data file's field layout (FieldLayout.h), the caller's known
    // fields aside: the data file's length, the BLOB file (opened for a moment when the header's
    // BLOB field count kept it closed) and the fields the indexes key on.
    TLayoutEvidence LayoutEvidence();
    // Opens the BLOB file again by the data header's BLOB field count and block size (after a
    // repair mended them); closed when the table has no BLOB fields.
    void ReopenBlobFile();

    TDataFile& DataFile() { return *m_dataFile; }
    TIndexFile& IndexFile() { return *m_indexFile; }
    TBlobFile& BlobFile() { return *m_blobFile; }
    bool HasBlobs() const { return m_dataFile->BlobFieldCount() > 0; }
    bool BlobFileOpen() const { return HasBlobs() && m_blobFile->IsOpen(); }
    int FieldCount() const { return m_dataFile->FieldCount(); }
    uint32_t PhysicalRecordSize() const { return m_dataFile->RecordSize(); }
    int BlobFieldCount() const { return m_dataFile->BlobFieldCount(); }
    uint32_t BlobBlockSize() const { return m_dataFile->BlobBlockSize(); }
    uint16_t LanguageId() const { return m_dataFile->LanguageId(); }
    uint16_t SortId() const { return m_dataFile->SortId(); }
    bool Encrypted() const { return m_dataFile->Encrypted(); }
    int32_t PhysicalRecordCount() const { return m_dataFile->RecordCount(); }
    std::vector<uint8_t> DataHeaderCopy() const { return m_dataFile->GetHeader(); }
    int32_t BlobBlockCount() const { return m_blobFile->BlockCount(); }
    int32_t DataChangeCounter() const { return m_dataFile->ChangeCounter(); }
    int32_t IndexChangeCounter() const { return m_indexFile->Header().ChangeCounter; }
    int32_t BlobChangeCounter() const { return m_blobFile->ChangeCounter(); }

    // ---- Locks ----
    // Each returns true when a change by someone else was seen while the lock was taken.
    // 10258 once the patience has run out, or for record 0. With StrictChangeDetection off each
    // attempt takes the read lock first (change detection); it is given back before the return
    // unless the caller held it, so that a held record keeps no read slot.
    bool LockRecord(int32_t n);
    // 10242 for record 0 or one not held; inside a transaction the byte stays locked until the
    // transaction ends.
    void UnlockRecord(int32_t n);
    void UnlockAllRecords(bool deferredOnly);
    // 10241 once the patience has run out. A write that was cut off is taken back first (through
    // the write lock), or the table is refused as by ReadLock, the table lock given back.
    bool LockTable();
    // Kept (deferred) while cursor-level record locks remain; the last UnlockRecord releases it.
    void UnlockTable();
    // 10249 when a slot could not be had within the patience. A table torn by a write that was
    // cut off is taken back first (through the write lock, see WriteLock); 8965, or 8966 for a
    // damaged journal (the lock given back), when it cannot be (CheckWriteMarker).
    bool ReadLock();
    void ReadUnlock();
    // 10249 when a piece could not be had; the pieces already taken are released first. A write
    // that was cut off is taken back from its journal (true: the table changed); 8965 or 8966 (the lock
    // given back) when no journal of it can be read.
    bool WriteLock();
    void WriteUnlock();
    void TransactionLock();
    void TransactionUnlock();
    // Re-reads the headers; drops the caches of the files whose change counter moved. Without a
    // lock that holds off other processes' writes it copies the headers from the files' shared
    // first pages and takes them over only when those pages show the same counters and no write
    // under way before and after the copy, within UnlockedReadLimit (TableLocks.h); otherwise it
    // takes the read lock for the time of the check (ReadLock), which also takes back a write
    // that was cut off.
    bool CheckForChanges();
    // The headers as every process sees them (the files' shared first pages, no system call)
    // carry the change counters this table holds and no write under way. False as well when a
    // file has no shared page: the caller then checks through the read lock. A write changes a
    // counter before it clears the marker, and every byte it writes goes while the marker is set,
    // so a read between two true answers saw no write.
    bool SharedHeadsUnchanged();
    // The headers held were taken in while a write was under way (not this table's own), or
    // without a lock: until the next look takes them all in again, their counters say nothing,
    // and no read may rest on them.
    bool HeadersInDoubt() const { return m_headersInDoubt; }
    // Looks that took every header in again for that reason: a cursor that remembers the counters
    // learns from it that what it built on them is gone, though the counters may be the same.
    uint32_t HeaderRetakes() const { return m_headerRetakes; }

    bool TableLocked() const { return m_tableLocked; }
    bool TableUnlockDeferred() const { return m_tableUnlockDeferred; }
    bool ReadLocked() const { return m_readLocked; }
    bool WriteLocked() const { return m_writeLocked; }
    bool TransactionLockedFlag() const { return m_transactionLocked; }
    bool InTransaction() const { return m_inTransaction; }
    bool ChangedInTransactionFlag() const { return m_changedInTransaction; }
    uint16_t IndexReadSlot() const { return m_indexReadSlot; }
    uint16_t BlobReadSlot() const { return m_blobReadSlot; }

    bool IsRecordHeld(int32_t n) const;
    bool IsRecordCursorLocked(int32_t n) const;
    bool IsRecordDeferred(int32_t n) const;
    void MarkCursorLock(int32_t n, bool locked);
    // Records some cursor of this table has locked.
    uint32_t CursorLockCount() const { return m_cursorRecordLocks.CountSet(); }
    uint32_t HeldLockCount() const { return m_heldRecordLocks.CountSet(); }

    // Attempts of the header, read-slot and write-range locks, SystemLockPause apart; with the
    // pause they give these locks' patience.
    int SystemLockTries = DefaultSystemLockTries;
    // Attempts the last record or table lock made (for diagnostics); they grow with the patience
    // and with how soon the attempts fail.
    int LastLockAttempts() const { return m_lastLockAttempts; }

    // ---- Buffers and transactions ----
    // Writes inside a write unit: the one a cursor's write began, or its own. When the flush owns
    // the unit and fails, what it wrote is taken back and the caches are dropped (the table is
    // then as the files were before the flush).
    void FlushBuffers(const TFlushOptions& options);
    void DiscardBuffers(bool trim, bool reread);
    void StartTransaction();
    void Rollback();
    void CommitLock();
    void CommitFlush(bool trim, bool force);
    void CommitEnd(bool end);

    // ---- Write units (TTableWriteUnit) ----
    // Begins the unit of one write; false (nothing begun) when one is active already, or for a
    // read-only, remote or closed table.
    bool BeginWriteUnit();
    uint64_t UnwatchedWrites() const;
    // Clears the write-in-progress marker when the unit wrote; raises the file layer's error.
    void CommitWriteUnit();
    // Takes back what the unit wrote and, when it wrote anything, drops the caches, so that
    // records, pages, blocks, headers, counters and the next record id are read again from the
    // files as they were. Never raises: a take-back that fails leaves the marker set, and the table reads as
    // torn.
    void AbortWriteUnit() noexcept;
    bool WriteUnitActive() const { return m_writeUnit.Active(); }
    const TWriteUnit& WriteUnit() const { return m_writeUnit; }
    // Raises when the data header's write-in-progress marker is set and no writer can be at work
    // (the caller holds the read or write lock, or the table exclusively): a write was cut off.
    // 10259 when this process may not write the table and the journal can take the write back
    // (a process that may write it will); else 8966 when its journal is damaged (nothing was put
    // back), or 8965: the table needs a repair.
    void CheckWriteMarker();
    // A cut-off write that this process, which may not write the table, leaves to one that may:
    // its journal can take it back.
    bool CutOffWriteAwaitsWriter();
    // The side file of the table's write units (TableJournal.h).
    const std::string& JournalFileName() const { return m_journal.FileName(); }

    // ---- TTableHooks / TIndexTableHooks ----
    std::string TableNameForErrors() const override { return m_tableName; }
    std::string DatabaseNameForErrors() const override;
    TFileSessionSettings SessionSettings() const override;
    std::vector<std::string> SessionPasswords() const override;
    bool TransactionLocked() const override { return m_transactionLocked; }
    void SetChangedInTransaction() override { m_changedInTransaction = true; }
    bool AlwaysAppends() const override;
    // The BLOB blocks that evicted records may point at reach the file first.
    void BeforeWritingRecords() override;
    int32_t IndexBufferBytes() const override;
    bool ChangedInTransaction() const override { return m_changedInTransaction; }
    std::string PrivateDirectory() const override;

private:
    [[noreturn]] void Raise(uint16_t code, const std::string& detail = {}) const;
    void SetFileNames();
    void CloseFiles();
    void CloseFilesQuietly() noexcept;
    void ResizeSets();
    void AdvanceCounters(bool dataChanged, bool indexChanged, bool blobChanged);
    // Gives back a read or write lock just taken, without raising.
    void ReleaseQuietly() noexcept;
    void WriteBuffers(bool trim, bool dataChanged, bool indexChanged, bool blobChanged, bool force,
                      bool more = false);
    std::chrono::microseconds SystemLockPatience() const;
    std::chrono::microseconds RecordLockPatience() const;
    bool TakeSystemLock(TFileHandler& file, TLockRange range);
    bool TakeReadSlot(TFileHandler& file, uint16_t& slot);
    void ShareCipher();
    // A set marker that no unit of this object set: a write that was cut off.
    bool CutOffWriteSeen() const;
    // The change counters in the files' shared first pages (data, index, BLOB; 0 for a file that
    // is not open), without a system call; none when a file has no shared page or the data
    // header's marker shows a write under way.
    std::optional<std::array<int32_t, 3>> SharedCounters();
    // Copies of the headers as the files held them at one moment (CheckForChangesUnlocked).
    struct THeadCopies;
    // Takes the headers over where their counters moved (from the copies, or read now when
    // there are none) and drops the caches of the files that changed.
    bool TakeInHeaders(const THeadCopies* copies);
    // After headers were taken in: in doubt while the data header shows a write under way.
    void NoteHeadersTakenIn();
    // CheckForChanges without any lock, through the shared first pages; none when it cannot be
    // told that way (a write under way, no shared page, or the two looks disagree).
    std::optional<bool> CheckForChangesUnlocked();
    bool JournalWanted() const;
    // Takes a cut-off write back from its journal (the caller holds the write lock or the table
    // exclusively); true when it did, and the caches then hold nothing stale.
    bool RollBackCutOffWrite();
    // After a power cut: writes a durable log's units again (TWriteUnit::RecoverLog).
    void RecoverLogAtOpen();
    // Flushes the files and removes a durable log (a rename, an exclusive hold).
    void DropLog();
    // Under the write lock: a cut-off write is taken back (true) or refused with 8965 or 8966.
    bool SettleCutOffWrite();
    // Under a lock that holds writers off but allows no write (read or table lock): takes the
    // write lock for a moment to take a cut-off write back, or refuses the table (10259, 8965,
    // 8966).
    void TakeBackUnderWriteLock();

    TDataDirectory* m_directory;
    int16_t m_openCount = 0;
    int16_t m_userCursorCount = 0;
    std::string m_tableName;
    bool m_opened = false;
    bool m_exclusive = false;
    bool m_readOnly = false;
    bool m_filesReadOnly = false;
    bool m_remoteLoaded = false;
    bool m_inMemory = false;
    bool m_temporary = false;
    bool m_workTable = false; // temporary, or made in the session's private folder
    std::unique_ptr<TDataFile> m_dataFile;
    std::unique_ptr<TIndexFile> m_indexFile;
    std::unique_ptr<TBlobFile> m_blobFile;
    TTableJournal m_journal;
    TWriteUnit m_writeUnit;
    // The files' sizes as the last unit of this table left them, valid while no other process
    // changed the table (CheckForChanges) and no write went past a unit (UnwatchedWrites as
    // counted then): the next unit takes them instead of asking the files.
    std::array<int64_t, JournalFileCount> m_knownSizes{};
    uint64_t m_unwatchedAtKnown = 0;
    bool m_knownSizesValid = false;
    bool m_indexRecreated = false;
    bool m_headersInDoubt = false;
    uint32_t m_headerRetakes = 0;
    TRecordsBitmap m_heldRecordLocks;
    TRecordsBitmap m_cursorRecordLocks;
    TRecordsBitmap m_deferredUnlocks;
    bool m_tableLocked = false;
    bool m_lockedBeforeTransaction = false;
    bool m_tableUnlockDeferred = false;
    bool m_readLocked = false;
    bool m_writeLocked = false;
    uint16_t m_indexReadSlot = 0;
    uint16_t m_blobReadSlot = 0;
    bool m_transactionLocked = false;
    bool m_inTransaction = false;
    bool m_changedInTransaction = false;
    int m_lastLockAttempts = 0;
};

// One write of a cursor or of the table as a unit: begun here (unless an outer unit is active),
// taken back when the scope ends without Commit.
class TTableWriteUnit {
public:
    explicit TTableWriteUnit(TDataTable& table, bool wanted = true)
        : m_table(table), m_owner(wanted && table.BeginWriteUnit()) {}
    ~TTableWriteUnit() {
        if (m_owner && m_table.WriteUnitActive()) m_table.AbortWriteUnit();
    }
    TTableWriteUnit(const TTableWriteUnit&) = delete;
    TTableWriteUnit& operator=(const TTableWriteUnit&) = delete;
    void Commit() {
        if (m_owner) m_table.CommitWriteUnit();
    }

private:
    TDataTable& m_table;
    bool m_owner;
};

} // namespace vorn
