// The shared open table: its files, its openers, every table byte-range lock, change detection,
// and the buffers and transactions of its files.
#include "dbengine/table/DataTable.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/files/FileLayer.h"
#include "dbengine/files/TableLocks.h"
#include "dbengine/files/TableSwap.h"
#include "dbengine/index/IndexVerify.h"
#include "dbengine/table/DataDirectory.h"
#include "platform/os/ByteRangeLocks.h"
#include "platform/os/ScopeGuards.h"

#include <algorithm>
#include <atomic>

namespace vorn {

namespace {

constexpr uint32_t InitialSetSize = 8192;

// One attempt at a range of the lock map (TableLocks.h), and its release.
bool Lock(TFileHandler& file, TLockRange range) {
    return file.LockRegion(true, range.Offset, range.Length);
}
bool Unlock(TFileHandler& file, TLockRange range) {
    return file.LockRegion(false, range.Offset, range.Length);
}

} // namespace

TDataTable::TDataTable(TDataDirectory* directory)
    : m_directory(directory), m_dataFile(std::make_unique<TDataFile>(this, this)),
      m_indexFile(std::make_unique<TIndexFile>(this, this, this)),
      m_blobFile(std::make_unique<TBlobFile>(this, this)), m_journal(this) {
    m_heldRecordLocks.Resize(InitialSetSize);
    m_cursorRecordLocks.Resize(InitialSetSize);
    m_deferredUnlocks.Resize(InitialSetSize);
}

TDataTable::~TDataTable() {
    try {
        if (m_opened) {
            // The last view of this object: nothing may stay locked for the other users.
            m_inTransaction = false;
            TransactionUnlock();
            m_openCount = 1;
            Close(true);
        }
    } catch (...) {
        // A destructor cannot raise; the files close with their handlers below.
    }
    CloseFilesQuietly();
}

const TSessionSettings* TDataTable::Settings() const {
    return m_directory ? m_directory->Settings() : nullptr;
}

bool TDataTable::IsRemote() const {
    const TSessionSettings* session = Settings();
    return session && session->IsRemote();
}

void TDataTable::DecUserCursorCount() {
    if (m_userCursorCount > 0) --m_userCursorCount;
}

std::string TDataTable::DatabaseNameForErrors() const {
    return m_directory ? m_directory->DatabaseNameForErrors() : std::string();
}

TFileSessionSettings TDataTable::SessionSettings() const {
    const TSessionSettings* session = Settings();
    return session ? session->FileSettings() : TFileSessionSettings{};
}

std::vector<std::string> TDataTable::SessionPasswords() const {
    const TSessionSettings* session = Settings();
    return session ? session->Passwords() : std::vector<std::string>{};
}

bool TDataTable::AlwaysAppends() const {
    return m_indexFile->IsOpen() && m_indexFile->GetNoPrimaryIndex();
}

void TDataTable::BeforeWritingRecords() {
    if (BlobFileOpen() && !m_inTransaction) m_blobFile->WriteModifiedBlocks();
}

int32_t TDataTable::IndexBufferBytes() const {
    const TSessionSettings* session = Settings();
    return session ? session->IndexBufferSize() : 16384;
}

std::string TDataTable::PrivateDirectory() const {
    const TSessionSettings* session = Settings();
    return session ? session->GetPrivateDir() : std::string();
}

void TDataTable::Raise(uint16_t code, const std::string& detail) const {
    RaiseTableError(code, DatabaseNameForErrors(), m_tableName, {}, {}, detail);
}

// ---- Files --------------------------------------------------------------------------------

std::string TDataTable::FileNameFor(const char* extension) const {
    std::string name = ConvertSlashes(m_tableName);
    std::string base = HasPathPart(name) || !m_directory ? name : m_directory->Path() + name;
    return ReplaceOrAddExt(base, ".DAT", extension);
}

void TDataTable::SetFileNames() {
    const std::pair<TFileHandler*, const char*> files[] = {
        {m_dataFile.get(), ".DAT"}, {m_indexFile.get(), ".IDX"}, {m_blobFile.get(), ".BLB"}};
    // A work table, temporary or made in the session's private folder (the new table of a
    // rebuild), has names that others can foresee: its data file name was taken exclusively when
    // it was chosen, and its index and BLOB files take theirs the same way when they are created.
    const std::string data = FileNameFor(".DAT");
    const std::string folder = data.substr(0, data.find_last_of('/') + 1);
    const bool workTable = m_temporary || (!folder.empty() && folder == PrivateDirectory());
    m_workTable = workTable;
    for (auto [handler, extension] : files) {
        handler->FileName = FileNameFor(extension);
        handler->InMemory = m_inMemory;
        handler->Exclusive = m_exclusive;
        handler->Temporary = m_temporary;
        handler->MustBeNew = workTable && handler != m_dataFile.get();
    }
    m_journal.SetFileName(FileNameFor(".JNL"));
}

void TDataTable::ShareCipher() {
    m_indexFile->SetCipher(m_dataFile->Cipher());
    m_blobFile->SetCipher(m_dataFile->Cipher());
    m_blobFile->SetEncrypted(m_dataFile->Encrypted());
}

void TDataTable::CloseFiles() {
    m_knownSizesValid = false;
    m_journal.Close();
    m_indexFile->CloseFile();
    if (m_blobFile->IsOpen()) m_blobFile->CloseFile();
    m_dataFile->CloseFile();
}

void TDataTable::CloseFilesQuietly() noexcept {
    try {
        CloseFiles();
    } catch (...) {
        // Only after another failure or in the destructor: that failure, or none, is reported.
    }
}

void TDataTable::Open() {
    ++m_openCount;
    if (m_opened) return;
    m_opened = true;
    if (IsRemote()) return;
    m_indexRecreated = false;
    SetFileNames();
    // A failed open leaves the files closed and the opener not counted.
    TScopeExit undoOpen([this] {
        CloseFilesQuietly();
        m_opened = false;
        m_indexRecreated = false;
        --m_openCount;
    });
    // A swap of this table's files that a process left half done is settled first.
    if (!m_inMemory) {
        const TSessionSettings* session = Settings();
        RecoverTableSwapAtOpen(m_dataFile->FileName,
                               session ? session->LockRetryCount() + 1 : DefaultLockAttempts,
                               session ? session->LockWaitTime() : DefaultLockWaitTime);
    }
    if (!m_inMemory) RecoverLogAtOpen();
    m_dataFile->OpenFile();
    // An encrypted table opens only with a key: its index header is enciphered too. The
    // cursor asks for the password before it opens the table.
    if (!m_dataFile->Unlocked()) Raise(CELLAR_NOTSUFFTABLERIGHTS);
    ShareCipher();
    m_indexFile->SetCollation(m_dataFile->LanguageId(), m_dataFile->SortId());
    try {
        m_indexFile->OpenFile();
    } catch (const ECellarEngineError& e) {
        if (e.ErrorCode != CELLAR_OSENOENT) throw;
        m_indexRecreated = true;
        m_indexFile->CreateFile();
        m_indexFile->WriteHeader(true);
        m_indexFile->CloseFile();
        m_indexFile->OpenFile();
    }
    if (HasBlobs()) {
        // A block size it cannot work with is damage the structure check refuses and a repair
        // mends; until then the file is opened with the default.
        const uint32_t blockSize = m_dataFile->BlobBlockSize();
        m_blobFile->SetBlockSize(UsableBlobBlockSize(blockSize) ? blockSize : DefaultBlobBlockSize);
        m_blobFile->OpenFile();
    }
    m_readOnly =
        m_dataFile->ReadOnly() || m_indexFile->ReadOnly() || (m_blobFile->IsOpen() && m_blobFile->ReadOnly());
    m_filesReadOnly = m_dataFile->ReadOnlyAttribute() || m_indexFile->ReadOnlyAttribute() ||
                      (m_blobFile->IsOpen() && m_blobFile->ReadOnlyAttribute());
    if (m_filesReadOnly) m_readOnly = true;
    // Held exclusively, nobody else can be writing: a write that was cut off goes back now. A
    // shared open does it under the write lock (ReadLock).
    if (m_exclusive && CutOffWriteSeen()) RollBackCutOffWrite();
    // A table held exclusively writes outside units (pages its cache gives up, whole index files
    // set aside and put back), which a log cannot describe: it keeps none.
    if (m_exclusive && !m_readOnly) DropLog();
    // Read without a lock: the first look under one takes every header in again.
    m_headersInDoubt = true;
    undoOpen.Dismiss();
    m_indexReadSlot = 0;
    m_blobReadSlot = 0;
}

void TDataTable::Close(bool discard) {
    if (!m_opened) return;
    if (m_openCount > 0) --m_openCount;
    if (m_openCount > 0 || m_inTransaction) return;
    if (IsRemote()) {
        m_tableLocked = false;
        m_tableUnlockDeferred = false;
        m_heldRecordLocks.ClearAll();
        m_cursorRecordLocks.ClearAll();
        m_opened = false;
        m_remoteLoaded = false; // the next first opener gets the structure from the server again
        return;
    }
    // Whatever the write does, every lock is released and the files close.
    std::exception_ptr failure;
    try {
        if (m_exclusive && !m_readOnly) {
            if (m_temporary && discard)
                DiscardBuffers(true, false);
            else
                FlushBuffers({.Trim = true});
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_tableLocked) Unlock(*m_dataFile, TableLockRange);
    m_tableLocked = false;
    m_tableUnlockDeferred = false;
    uint32_t n = 0;
    int64_t position = 0;
    while (m_heldRecordLocks.StepForward(n, 1, position))
        if (n > 0) Unlock(*m_dataFile, RecordLockRange(static_cast<int32_t>(n)));
    m_heldRecordLocks.ClearAll();
    m_deferredUnlocks.ClearAll();
    m_cursorRecordLocks.ClearAll();
    if (m_readLocked) {
        if (m_blobReadSlot) Unlock(*m_blobFile, ReadSlotRange(m_blobReadSlot));
        if (m_indexReadSlot) Unlock(*m_indexFile, ReadSlotRange(m_indexReadSlot));
        m_readLocked = false;
    }
    if (m_writeLocked) {
        if (m_blobFile->IsOpen()) Unlock(*m_blobFile, WriteLockRange);
        Unlock(*m_indexFile, WriteLockRange);
        if (!m_transactionLocked) Unlock(*m_dataFile, HeaderLockRange);
        m_writeLocked = false;
    }
    m_indexReadSlot = 0;
    m_blobReadSlot = 0;
    try {
        CloseFiles();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    m_indexRecreated = false;
    m_changedInTransaction = false;
    m_opened = false;
    if (failure) std::rethrow_exception(failure);
}

void TDataTable::CreateFiles(const TTableCreateParams& params) {
    ++m_openCount;
    m_opened = true;
    m_indexRecreated = false;
    if (IsRemote()) return;
    SetFileNames();
    // A journal left under the name belongs to other files.
    if (!m_inMemory) m_journal.Delete();
    std::vector<TFileHandler*> created;
    // No half-made table stays behind: the files this call made are removed again.
    TScopeExit undoCreate([&] {
        CloseFilesQuietly();
        for (TFileHandler* handler : created) {
            try {
                if (handler->FileExists()) handler->DeleteFile();
            } catch (...) {
                // The error that stopped the creation is the one to report.
            }
        }
        m_opened = false;
        --m_openCount;
    });
    m_dataFile->CreateDataFile(params.LanguageId, params.SortId, params.UserMajorVersion,
                               params.UserMinorVersion, params.Encrypted, params.Password, params.Description,
                               params.BlobBlockSize, params.Fields);
    created.push_back(m_dataFile.get());
    ShareCipher();
    m_indexFile->SetCollation(m_dataFile->LanguageId(), m_dataFile->SortId());
    m_indexFile->CreateFile();
    created.push_back(m_indexFile.get());
    const auto& fields = m_dataFile->FieldDescs();
    // A table made without primary index fields says so, as every open checks.
    if (params.PrimaryIndex)
        m_indexFile->AddPrimaryIndex(*params.PrimaryIndex, fields);
    else
        m_indexFile->SetNoPrimaryIndex(true);
    for (const TIndexDescriptor& desc : params.SecondaryIndexes)
        m_indexFile->AddSecondaryIndex(desc, fields);
    if (params.TextIndex) m_indexFile->SetIndexDescriptor(IndexDescriptorCount - 1, *params.TextIndex);
    if (HasBlobs()) {
        m_blobFile->SetBlockSize(m_dataFile->BlobBlockSize());
        m_blobFile->CreateFile();
        created.push_back(m_blobFile.get());
    }
    FlushBuffers({.Data = true, .Index = true, .Blob = HasBlobs()});
    undoCreate.Dismiss();
    m_readOnly = false;
    m_filesReadOnly = false;
    m_indexReadSlot = 0;
    m_blobReadSlot = 0;
}

void TDataTable::DeleteFiles() {
    if (IsRemote()) return;
    SetFileNames();
    m_dataFile->DeleteFile();
    if (!m_inMemory) m_journal.Delete();
    if (m_indexFile->FileExists()) m_indexFile->DeleteFile();
    if (m_blobFile->FileExists()) m_blobFile->DeleteFile();
}

void TDataTable::RenameFiles(const std::string& newName, bool toBackup) {
    if (IsRemote()) return;
    SetFileNames();
    const std::string name = ConvertSlashes(newName);
    const std::string base =
        HasPathPart(name) || m_inMemory || !m_directory ? name : m_directory->Path() + name;
    // A durable log stays with neither name: the files go to the disk with everything it could
    // write again.
    DropLog();
    const std::tuple<TFileHandler*, const char*, const char*> files[] = {{m_dataFile.get(), ".DAT", ".DBK"},
                                                                         {m_indexFile.get(), ".IDX", ".IBK"},
                                                                         {m_blobFile.get(), ".BLB", ".BBK"}};
    for (auto [handler, extension, backup] : files) {
        if (!handler->FileExists()) continue;
        const std::string target = ReplaceOrAddExt(base, ".DAT", toBackup ? backup : extension);
        if (toBackup && GetFileList().FileExists(target, m_inMemory)) {
            const int32_t result = GetFileList().DeleteFile(target, m_inMemory);
            if (result < 0) RaiseTableError(static_cast<uint16_t>(-result), DatabaseNameForErrors(), target);
        }
        handler->RenameFile(target);
    }
    if (!toBackup) {
        // The journal of a sound table holds nothing to take back; the new name starts its own.
        if (!m_inMemory) m_journal.Delete();
        m_tableName = newName;
    }
}

void TDataTable::BackupIndexFile() {
    FlushBuffers({});
    m_indexFile->CopyToNewFile(FileNameFor(".IBK"));
}

void TDataTable::RestoreIndexFile(bool keepRebuilt, bool deleteBackup) {
    const std::string backup = FileNameFor(".IBK");
    if (!keepRebuilt) {
        m_indexFile->RestoreFromFile(backup);
        m_indexFile->DropPages(false);
        m_indexFile->ReadHeader();
    }
    if (deleteBackup && GetFileList().FileExists(backup, m_inMemory)) {
        const int32_t result = GetFileList().DeleteFile(backup, m_inMemory);
        if (result < 0) RaiseTableError(static_cast<uint16_t>(-result), DatabaseNameForErrors(), backup);
    }
}

void TDataTable::ResetIndexes() {
    m_indexFile->ClearIndexes(SessionSettings().ForceBufferFlush);
}

void TDataTable::LoadRemoteStructure(const TDataHeader& header, std::vector<TFieldDescriptor> fields,
                                     const TIndexHeader& indexHeader, bool readOnly, bool filesReadOnly) {
    m_dataFile->LoadRemoteStructure(header, std::move(fields));
    m_indexFile->LoadRemoteHeader(indexHeader);
    m_filesReadOnly = filesReadOnly;
    m_readOnly = readOnly || filesReadOnly;
    m_remoteLoaded = true;
}

void TDataTable::LoadStructure() {
    m_headersInDoubt = true; // until every header below is in
    m_dataFile->ReadHeader();
    m_dataFile->ReadFieldDescs();
    if (!m_indexRecreated) m_indexFile->ReadHeader();
    if (BlobFileOpen()) m_blobFile->ReadHeader();
    NoteHeadersTakenIn();
    // A damaged structure is refused here, before anything is read or written through it: a
    // wrong field offset would read and write other fields' bytes, a record count the file does
    // not hold would hide records the indexes still name. Repair opens without this check.
    m_dataFile->VerifyStructure();
    if (BlobFileOpen()) m_blobFile->VerifyStructure();
    if (!m_indexRecreated)
        CheckIndexHeader(*m_indexFile, m_dataFile->FieldDescs(), DatabaseNameForErrors(), m_tableName);
}

TLayoutEvidence TDataTable::LayoutEvidence() {
    TLayoutEvidence e;
    e.FileSize = static_cast<uint64_t>(std::max<int64_t>(m_dataFile->GetFileSize(), 0));
    e.BlobFileExists = m_blobFile->IsOpen() || GetFileList().FileExists(FileNameFor(".BLB"), m_inMemory);
    if (e.BlobFileExists) {
        // The header of a BLOB file the damaged count kept closed is read all the same.
        const bool wasOpen = m_blobFile->IsOpen();
        if (!wasOpen) {
            const uint32_t size = m_dataFile->BlobBlockSize();
            m_blobFile->SetBlockSize(UsableBlobBlockSize(size) ? size : DefaultBlobBlockSize);
            m_blobFile->OpenFile();
        }
        TScopeExit close([&] {
            if (!wasOpen) m_blobFile->CloseFile();
        });
        e.BlobFileSize = m_blobFile->GetFileSize();
        e.BlobNextBlock = m_blobFile->BlockCount() + 1;
        e.BlockSizeFits = [this](uint32_t size) {
            const bool open = m_blobFile->IsOpen();
            if (!open) m_blobFile->OpenFile();
            TScopeExit shut([&] {
                if (!open) m_blobFile->CloseFile();
            });
            return m_blobFile->BlockHeadersFit(size);
        };
    }
    if (m_indexFile->IsOpen() && !m_indexRecreated) {
        const TIndexHeader& h = m_indexFile->Header();
        auto fieldsOf = [](const TIndexDescriptor& d) {
            std::vector<uint16_t> fields;
            for (int i = 0; i < MaxKeyFields && d.FieldNumbers[i] != 0; ++i)
                fields.push_back(d.FieldNumbers[i]);
            return fields;
        };
        for (int n = 0; n <= std::min<int>(h.SecondaryCount, MaxSecondaryIndexes); ++n)
            e.IndexFields.push_back(fieldsOf(h.Descriptors[n]));
        e.TextIndexFields = fieldsOf(h.Descriptors[SysTextIndexNumber]);
    }
    return e;
}

void TDataTable::ReopenBlobFile() {
    if (m_blobFile->IsOpen()) m_blobFile->CloseFile();
    if (!HasBlobs()) return;
    m_blobFile->SetBlockSize(m_dataFile->BlobBlockSize());
    m_blobFile->OpenFile();
    if (m_blobFile->ReadOnly()) m_readOnly = true;
}

TTableHeaderCheck TDataTable::VerifyHeaders(TCursorHooks* cursor, bool verifyOnly) {
    TTableHeaderCheck result;
    result.DataSound = m_dataFile->VerifyOrRepairHeader(cursor, verifyOnly);
    result.IndexSound = VerifyIndexHeader(*m_indexFile, m_dataFile->FieldDescs(), cursor, verifyOnly);
    result.BlobSound = !BlobFileOpen() || m_blobFile->VerifyOrRepairHeader(cursor, verifyOnly);
    return result;
}

// ---- Record sets --------------------------------------------------------------------------

void TDataTable::ResizeSets() {
    const int64_t wanted = static_cast<int64_t>(std::max<int32_t>(m_dataFile->RecordCount(), 0)) + 1;
    const uint32_t size = static_cast<uint32_t>(std::max<int64_t>(wanted, m_heldRecordLocks.Size()));
    m_heldRecordLocks.Resize(size);
    m_cursorRecordLocks.Resize(size);
    m_deferredUnlocks.Resize(size);
}

namespace {
void EnsureCovers(TRecordsBitmap& set, int32_t n) {
    if (n > 0 && static_cast<uint32_t>(n) > set.Size()) set.Resize(static_cast<uint32_t>(n));
}
} // namespace

bool TDataTable::IsRecordHeld(int32_t n) const {
    return n > 0 && m_heldRecordLocks.IsRecordSet(static_cast<uint32_t>(n));
}

bool TDataTable::IsRecordCursorLocked(int32_t n) const {
    return n > 0 && m_cursorRecordLocks.IsRecordSet(static_cast<uint32_t>(n));
}

bool TDataTable::IsRecordDeferred(int32_t n) const {
    return n > 0 && m_deferredUnlocks.IsRecordSet(static_cast<uint32_t>(n));
}

void TDataTable::MarkCursorLock(int32_t n, bool locked) {
    if (n <= 0) return;
    EnsureCovers(m_cursorRecordLocks, n);
    if (locked)
        m_cursorRecordLocks.IncludeRecord(static_cast<uint32_t>(n));
    else
        m_cursorRecordLocks.ExcludeRecord(static_cast<uint32_t>(n));
}

// ---- Locks --------------------------------------------------------------------------------

std::chrono::microseconds TDataTable::SystemLockPatience() const {
    return std::chrono::milliseconds(static_cast<int64_t>(std::max(SystemLockTries, 1) - 1) *
                                     SystemLockPause);
}

std::chrono::microseconds TDataTable::RecordLockPatience() const {
    const TSessionSettings* session = Settings();
    const int retries = session ? session->LockRetryCount() : DefaultLockRetryCount;
    const int wait = session ? session->LockWaitTime() : DefaultLockWaitTime;
    return std::chrono::milliseconds(static_cast<int64_t>(retries) * wait);
}

bool TDataTable::TakeSystemLock(TFileHandler& file, TLockRange range) {
    TLockBackoff wait(SystemLockPatience());
    do {
        if (Lock(file, range)) return true;
        if (!file.IsOpen()) return false;
    } while (wait.Pause());
    return false;
}

bool TDataTable::TakeReadSlot(TFileHandler& file, uint16_t& slot) {
    TLockBackoff wait(SystemLockPatience());
    do {
        uint32_t drawn = RandomNumber(ReadSlotCount + 1);
        if (drawn == 0) drawn = 1;
        if (Lock(file, ReadSlotRange(static_cast<uint16_t>(drawn)))) {
            slot = static_cast<uint16_t>(drawn);
            return true;
        }
        if (!file.IsOpen()) return false;
    } while (wait.Pause());
    return false;
}

bool TDataTable::LockRecord(int32_t n) {
    if (m_tableLocked || m_exclusive || m_filesReadOnly) return false;
    if (n <= 0) Raise(CELLAR_RECLOCKFAILED, "record 0");
    if (m_transactionLocked && IsRecordHeld(n)) return false;
    ResizeSets();
    EnsureCovers(m_heldRecordLocks, n);
    EnsureCovers(m_deferredUnlocks, n);
    if (IsRemote()) {
        m_heldRecordLocks.IncludeRecord(static_cast<uint32_t>(n));
        m_deferredUnlocks.ExcludeRecord(static_cast<uint32_t>(n));
        return false;
    }
    const TSessionSettings* session = Settings();
    // The read lock is only for seeing changes: one the caller holds stays, one taken here goes
    // back before the return, so that a held record never holds off another process's writes.
    const bool readLockedBefore = m_readLocked;
    const bool detects = !(session && session->StrictChangeDetection());
    bool changed = false;
    TLockBackoff wait(RecordLockPatience());
    for (;;) {
        m_lastLockAttempts = wait.Attempts();
        if (detects) changed = ReadLock() || changed;
        if (Lock(*m_dataFile, RecordLockRange(n))) {
            m_heldRecordLocks.IncludeRecord(static_cast<uint32_t>(n));
            m_deferredUnlocks.ExcludeRecord(static_cast<uint32_t>(n));
            if (!readLockedBefore) ReadUnlock();
            return changed;
        }
        ReadUnlock();
        if (!wait.Pause()) Raise(CELLAR_RECLOCKFAILED);
    }
}

void TDataTable::UnlockRecord(int32_t n) {
    if (m_tableUnlockDeferred) {
        m_tableUnlockDeferred = false;
        UnlockTable();
        return;
    }
    if (m_tableLocked || m_exclusive || m_filesReadOnly) return;
    if (n <= 0) Raise(CELLAR_UNLOCKFAILED, "record 0");
    if (m_transactionLocked) {
        EnsureCovers(m_deferredUnlocks, n);
        m_deferredUnlocks.IncludeRecord(static_cast<uint32_t>(n));
        return;
    }
    if (!IsRecordHeld(n)) Raise(CELLAR_UNLOCKFAILED);
    m_heldRecordLocks.ExcludeRecord(static_cast<uint32_t>(n));
    if (!IsRemote() && !Unlock(*m_dataFile, RecordLockRange(n))) Raise(CELLAR_UNLOCKFAILED);
}

void TDataTable::UnlockAllRecords(bool deferredOnly) {
    std::vector<int32_t> records;
    uint32_t n = 0;
    int64_t position = 0;
    while (m_heldRecordLocks.StepForward(n, 1, position))
        if (!deferredOnly || m_deferredUnlocks.IsRecordSet(n)) records.push_back(static_cast<int32_t>(n));
    for (int32_t record : records) {
        UnlockRecord(record);
        m_deferredUnlocks.ExcludeRecord(static_cast<uint32_t>(record));
    }
}

bool TDataTable::LockTable() {
    if (m_tableLocked || m_transactionLocked || m_exclusive || m_filesReadOnly) return false;
    const bool local = !IsRemote();
    if (local) {
        TLockBackoff wait(RecordLockPatience());
        m_lastLockAttempts = 1;
        while (!Lock(*m_dataFile, TableLockRange)) {
            if (!wait.Pause()) Raise(CELLAR_LOCKED);
            m_lastLockAttempts = wait.Attempts();
        }
    }
    m_tableLocked = true;
    m_tableUnlockDeferred = false;
    if (!local) return false;
    // Reads under the table lock take no read lock: a write that was cut off goes back first, or
    // the table is refused with the lock given back.
    TScopeFail release([this] {
        m_tableLocked = false;
        Unlock(*m_dataFile, TableLockRange);
    });
    const bool changed = CheckForChanges();
    if (!CutOffWriteSeen()) return changed;
    TakeBackUnderWriteLock();
    return true;
}

void TDataTable::TakeBackUnderWriteLock() {
    if (m_readOnly || !JournalWanted() || m_dataFile->WriteMarkerTag() == 0) CheckWriteMarker();
    if (m_writeLocked) {
        SettleCutOffWrite();
        return;
    }
    WriteLock();
    WriteUnlock();
}

void TDataTable::UnlockTable() {
    if (!m_tableLocked) return;
    if (m_cursorRecordLocks.CountSet() > 0) {
        m_tableUnlockDeferred = true;
        return;
    }
    m_tableLocked = false;
    m_tableUnlockDeferred = false;
    if (!IsRemote() && !Unlock(*m_dataFile, TableLockRange)) Raise(CELLAR_UNLOCKFAILED);
}

bool TDataTable::ReadLock() {
    if (m_tableLocked || m_transactionLocked || m_writeLocked || m_readLocked || m_exclusive ||
        m_filesReadOnly)
        return false;
    if (IsRemote()) return false;
    uint16_t slot = 0;
    if (!TakeReadSlot(*m_indexFile, slot)) Raise(CELLAR_LOCKTIMEOUT, "read lock");
    m_indexReadSlot = slot;
    if (BlobFileOpen()) {
        uint16_t blobSlot = 0;
        if (!TakeReadSlot(*m_blobFile, blobSlot)) {
            // The piece already taken goes back before the error.
            Unlock(*m_indexFile, ReadSlotRange(m_indexReadSlot));
            m_indexReadSlot = 0;
            Raise(CELLAR_LOCKTIMEOUT, "read lock");
        }
        m_blobReadSlot = blobSlot;
    }
    m_readLocked = true;
    // A torn table is refused with the lock given back.
    TScopeExit unlock([this] { ReleaseQuietly(); });
    const bool changed = CheckForChanges();
    if (CutOffWriteSeen()) {
        if (m_readOnly || !JournalWanted() || m_dataFile->WriteMarkerTag() == 0) CheckWriteMarker();
        // A reader holds off writers but may not write itself: the write lock takes the cut-off
        // write back (or refuses the table), then the read lock is taken again. Others may take
        // it back and write on before that: the headers seen here are in doubt until then.
        ReadUnlock();
        unlock.Dismiss();
        TakeBackUnderWriteLock();
        ReadLock();
        return true;
    }
    unlock.Dismiss();
    return changed;
}

void TDataTable::ReleaseQuietly() noexcept {
    try {
        if (m_readLocked) ReadUnlock();
        if (m_writeLocked) WriteUnlock();
    } catch (...) {
        // The error that made the lock go back is the one to report.
    }
}

void TDataTable::ReadUnlock() {
    if (!m_readLocked) return;
    bool ok = true;
    if (m_blobReadSlot) ok = Unlock(*m_blobFile, ReadSlotRange(m_blobReadSlot)) && ok;
    if (m_indexReadSlot) ok = Unlock(*m_indexFile, ReadSlotRange(m_indexReadSlot)) && ok;
    m_blobReadSlot = 0;
    m_indexReadSlot = 0;
    m_readLocked = false;
    if (!ok) Raise(CELLAR_UNLOCKFAILED, "read lock");
}

bool TDataTable::WriteLock() {
    if (m_writeLocked || m_exclusive || m_filesReadOnly) return false;
    if (IsRemote()) {
        m_writeLocked = true;
        return false;
    }
    // Our own read slots lie inside the write range: a writer needs no read lock.
    ReadUnlock();
    const bool header = !m_transactionLocked;
    if (header && !TakeSystemLock(*m_dataFile, HeaderLockRange)) Raise(CELLAR_LOCKTIMEOUT, "write lock");
    if (!TakeSystemLock(*m_indexFile, WriteLockRange)) {
        if (header) Unlock(*m_dataFile, HeaderLockRange);
        Raise(CELLAR_LOCKTIMEOUT, "write lock");
    }
    if (BlobFileOpen() && !TakeSystemLock(*m_blobFile, WriteLockRange)) {
        Unlock(*m_indexFile, WriteLockRange);
        if (header) Unlock(*m_dataFile, HeaderLockRange);
        Raise(CELLAR_LOCKTIMEOUT, "write lock");
    }
    m_writeLocked = true;
    if (!header) return false;
    TScopeExit unlock([this] { ReleaseQuietly(); });
    bool changed = CheckForChanges();
    changed = SettleCutOffWrite() || changed;
    unlock.Dismiss();
    return changed;
}

void TDataTable::WriteUnlock() {
    if (!m_writeLocked) return;
    m_writeLocked = false;
    if (IsRemote()) return;
    bool ok = true;
    if (BlobFileOpen()) ok = Unlock(*m_blobFile, WriteLockRange) && ok;
    ok = Unlock(*m_indexFile, WriteLockRange) && ok;
    if (!m_transactionLocked) ok = Unlock(*m_dataFile, HeaderLockRange) && ok;
    if (!ok) Raise(CELLAR_LOCKTIMEOUT, "write unlock");
}

void TDataTable::TransactionLock() {
    if (m_transactionLocked || m_filesReadOnly) return;
    const bool takesByte = !IsRemote() && !m_exclusive;
    if (takesByte && !TakeSystemLock(*m_dataFile, HeaderLockRange))
        Raise(CELLAR_LOCKTIMEOUT, "transaction lock");
    m_lockedBeforeTransaction = m_tableLocked;
    m_transactionLocked = true;
    if (!takesByte) return;
    CheckForChanges();
    if (CutOffWriteSeen()) {
        // The transaction's reads and its commit take no other lock that would see it: the
        // cut-off write goes back now, under the write ranges, or the transaction is refused.
        TScopeExit refuse([this] {
            m_transactionLocked = false;
            Unlock(*m_dataFile, HeaderLockRange);
        });
        if (!TakeSystemLock(*m_indexFile, WriteLockRange)) Raise(CELLAR_LOCKTIMEOUT, "transaction lock");
        TScopeExit indexRange([this] { Unlock(*m_indexFile, WriteLockRange); });
        if (BlobFileOpen() && !TakeSystemLock(*m_blobFile, WriteLockRange))
            Raise(CELLAR_LOCKTIMEOUT, "transaction lock");
        TScopeExit blobRange([this] {
            if (BlobFileOpen()) Unlock(*m_blobFile, WriteLockRange);
        });
        SettleCutOffWrite();
        refuse.Dismiss();
    }
}

void TDataTable::TransactionUnlock() {
    if (!m_transactionLocked) return;
    bool ok = true;
    if (!IsRemote() && !m_exclusive && m_dataFile->IsOpen()) ok = Unlock(*m_dataFile, HeaderLockRange);
    m_transactionLocked = false;
    if (!m_exclusive) {
        if (m_tableLocked) {
            if (!m_lockedBeforeTransaction) UnlockTable();
        } else {
            UnlockAllRecords(true);
        }
    }
    if (!ok) Raise(CELLAR_LOCKTIMEOUT, "transaction unlock");
}

bool TDataTable::CheckForChanges() {
    if (IsRemote() || !m_opened || !m_dataFile->IsOpen()) return false;
    if (!m_readLocked && !m_writeLocked && !m_transactionLocked && !m_tableLocked && !m_exclusive &&
        !m_filesReadOnly) {
        // Headers read while another process writes may be those of a unit that is then cut off
        // and taken back: the counters they carry come again with the next write, with other
        // contents, and the headers would be kept as current for good. So they are taken over
        // only when no unit can have been under way while they were copied, else under the read
        // lock.
        if (const std::optional<bool> changed = CheckForChangesUnlocked()) return *changed;
        const bool changed = ReadLock();
        ReadUnlock();
        return changed;
    }
    return TakeInHeaders(nullptr);
}

struct TDataTable::THeadCopies {
    uint8_t Data[DataHeaderSize];
    uint8_t Index[IndexBlockSize];
    uint8_t Blob[BlobHeaderSize];
};

bool TDataTable::TakeInHeaders(const THeadCopies* copies) {
    // Headers held since a look that showed a write under way may be those of a unit that is cut
    // off and taken back, and the next write brings their counters again with other contents:
    // then every header is taken in again and every cache goes, whatever the counters say.
    const bool force = m_headersInDoubt;
    m_headersInDoubt = true; // until every header below is in
    bool changed = false;
    // Whatever another process wrote may have changed the files' sizes too. Under the write lock
    // the sizes the headers were just checked against stay as they are until the next unit, which
    // takes them (a file not asked here is asked then).
    std::array<int64_t, JournalFileCount> seen{-1, -1, -1};
    TScopeExit forgetSizes([&] {
        if (!changed) return;
        m_knownSizesValid = m_writeLocked;
        m_knownSizes = seen;
        m_unwatchedAtKnown = UnwatchedWrites();
    });
    if (m_indexFile->IsOpen() && m_indexFile->RefreshHeader(copies ? copies->Index : nullptr, force)) {
        seen[1] = m_indexFile->SizeAtHeader();
        m_indexFile->DropPages(false);
        m_dataFile->ReadHeader(copies ? copies->Data : nullptr);
        seen[0] = m_dataFile->SizeAtHeader();
        m_dataFile->ClearCache();
        changed = true;
    } else if (m_dataFile->CheckHeaderChanged(copies ? copies->Data : nullptr, force)) {
        seen[0] = m_dataFile->SizeAtHeader();
        m_dataFile->ClearCache();
        changed = true;
    }
    if (BlobFileOpen() && m_blobFile->CheckHeaderChanged(copies ? copies->Blob : nullptr, force)) {
        m_blobFile->ClearCache();
        changed = true;
    }
    if (force) ++m_headerRetakes;
    NoteHeadersTakenIn();
    return changed;
}

void TDataTable::NoteHeadersTakenIn() {
    // Taken in under a lock that holds writers off (or from copies between two looks that show
    // none): a marker set now is a cut-off write's, whose headers may yet be taken back.
    m_headersInDoubt = CutOffWriteSeen();
}

std::optional<bool> TDataTable::CheckForChangesUnlocked() {
    // A unit sets the marker before its first byte and clears it after its last, and every header
    // it writes moves that header's counter; one taken back puts its bytes back, the marker last,
    // and takes longer than UnlockedReadLimit to do it (TakeBackGrace). So when both looks show no
    // marker and the same counters, within the limit, the copies between them are of no unit.
    const std::optional<std::array<int32_t, 3>> before = SharedCounters();
    if (!before) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    auto copies = std::make_unique<THeadCopies>();
    if (!m_dataFile->ReadSharedHead(0, copies->Data, DataHeaderSize) ||
        (m_indexFile->IsOpen() && !m_indexFile->ReadSharedHead(0, copies->Index, IndexBlockSize)) ||
        (BlobFileOpen() && !m_blobFile->ReadSharedHead(0, copies->Blob, BlobHeaderSize)))
        return std::nullopt;
    if (SharedCounters() != before || std::chrono::steady_clock::now() - start > UnlockedReadLimit)
        return std::nullopt;
    return TakeInHeaders(copies.get());
}

std::optional<std::array<int32_t, 3>> TDataTable::SharedCounters() {
    // The caller's reads of the files before or after this look stay on their side of it.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    TScopeExit fence([] { std::atomic_thread_fence(std::memory_order_seq_cst); });
    uint8_t data[DataHeaderSize];
    if (!m_dataFile->ReadSharedHead(0, data, DataHeaderSize) || data[DataHeaderOffset::WriteInProgress] != 0)
        return std::nullopt;
    std::array<int32_t, 3> counters{ReadInt32LE(data + DataHeaderOffset::ChangeCounter), 0, 0};
    const auto counterOf = [](TFileHandler& file, int32_t& counter) {
        uint8_t bytes[4];
        if (!file.ReadSharedHead(0, bytes, sizeof bytes)) return false;
        counter = ReadInt32LE(bytes);
        return true;
    };
    if (m_indexFile->IsOpen() && !counterOf(*m_indexFile, counters[1])) return std::nullopt;
    if (BlobFileOpen() && !counterOf(*m_blobFile, counters[2])) return std::nullopt;
    return counters;
}

bool TDataTable::SharedHeadsUnchanged() {
    if (IsRemote() || !m_opened || !m_dataFile->IsOpen() || m_headersInDoubt) return false;
    const std::optional<std::array<int32_t, 3>> counters = SharedCounters();
    return counters && (*counters)[0] == DataChangeCounter() &&
           (!m_indexFile->IsOpen() || (*counters)[1] == IndexChangeCounter()) &&
           (!BlobFileOpen() || (*counters)[2] == BlobChangeCounter());
}

// ---- Buffers and transactions -------------------------------------------------------------

void TDataTable::AdvanceCounters(bool dataChanged, bool indexChanged, bool blobChanged) {
    if (dataChanged) m_dataFile->MarkHeaderChanged();
    if (indexChanged) m_indexFile->TouchHeader();
    if (blobChanged && BlobFileOpen()) m_blobFile->MarkHeaderChanged();
    if (dataChanged || indexChanged || blobChanged) m_changedInTransaction = true;
}

void TDataTable::FlushBuffers(const TFlushOptions& options) {
    if (m_readOnly || IsRemote() || !m_dataFile->IsOpen()) return;
    if (m_inTransaction) {
        AdvanceCounters(options.Data, options.Index, options.Blob);
        return;
    }
    TTableWriteUnit unit(*this);
    WriteBuffers(options.Trim, options.Data, options.Index, options.Blob, options.Force, options.More);
    unit.Commit();
}

void TDataTable::WriteBuffers(bool trim, bool dataChanged, bool indexChanged, bool blobChanged, bool force,
                              bool more) {
    // A unit that keeps a log makes its writes durable through the log alone.
    const bool osFlush = (force || SessionSettings().ForceBufferFlush) && !m_writeUnit.Logged();
    if (m_writeUnit.Active()) {
        // Every write below announced first: their before-images reach the journal in one write
        // (and, durable, one flush) before the first of them.
        if (BlobFileOpen()) {
            m_blobFile->WriteModifiedBlocks(true);
            if (m_blobFile->HeaderChanged() || blobChanged) m_blobFile->ExpectWrite(0, BlobHeaderSize);
        }
        m_dataFile->WriteModifiedRecords(true);
        if (m_indexFile->IsOpen()) m_indexFile->ExpectWrites(m_indexFile->HeaderChanged() || indexChanged);
    }
    // A logged unit holds the writes below and makes them after their commit (ApplyStaged); one
    // that writes again after this flush makes them at once, their before-images on the disk
    // first, and commits them with the rest.
    if (!more) m_writeUnit.BeginStaging();
    // BLOB blocks first, so that no record reaches the file pointing at blocks that did not.
    if (BlobFileOpen()) {
        bool wrote = m_blobFile->WriteModifiedBlocks();
        if (m_blobFile->HeaderChanged() || blobChanged) wrote = m_blobFile->WriteHeader(true) || wrote;
        if (wrote && osFlush) m_blobFile->FlushFile();
        if (trim) m_blobFile->TrimCache();
    }
    {
        bool wrote = m_dataFile->WriteModifiedRecords();
        if (m_dataFile->HeaderChanged() || dataChanged) wrote = m_dataFile->WriteHeader(true) || wrote;
        if (m_dataFile->DescriptorsChanged()) wrote = m_dataFile->WriteFieldDescs() || wrote;
        if (wrote && osFlush) m_dataFile->FlushFile();
        if (trim) m_dataFile->TrimCache();
    }
    if (m_indexFile->IsOpen()) {
        bool wrote = m_indexFile->FlushPages(false);
        if (m_indexFile->HeaderChanged() || indexChanged) wrote = m_indexFile->WriteHeader(true) || wrote;
        if (wrote && osFlush) m_indexFile->FlushFile();
        if (trim) m_indexFile->TrimCaches();
    }
    m_writeUnit.ApplyStaged();
}

bool TDataTable::BeginWriteUnit() {
    if (m_writeUnit.Active() || m_readOnly || IsRemote() || !m_opened || !m_dataFile->IsOpen()) return false;
    const bool known = m_knownSizesValid && m_unwatchedAtKnown == UnwatchedWrites();
    m_writeUnit.Begin({m_dataFile.get(), m_indexFile.get(), m_blobFile.get()},
                      JournalWanted() ? &m_journal : nullptr, SessionSettings().ForceBufferFlush,
                      known ? &m_knownSizes : nullptr);
    // Opened before the first write, outside every file's critical section; a unit whose journal
    // cannot be opened does not go on unprotected.
    if (m_writeUnit.Journalled()) {
        TScopeExit abandon([this] { m_writeUnit.Abandon(); });
        m_journal.Open();
        // A log of another boot holds writes the files may lack: it is never overwritten unread.
        if (TWriteUnit::LogNeedsRecovery(m_journal))
            Raise(CELLAR_INDEXCORRUPT, "the table's last durable writes must be written again first");
        m_writeUnit.PrepareJournal(!m_exclusive);
        abandon.Dismiss();
    }
    return true;
}

void TDataTable::DropLog() {
    if (m_inMemory || !JournalWanted() || !m_journal.Exists()) return;
    m_journal.Open();
    if (!m_journal.ReadHead().Log) return;
    if (TWriteUnit::LogNeedsRecovery(m_journal))
        Raise(CELLAR_INDEXCORRUPT, "the table's last durable writes must be written again first");
    m_journal.Close();
    DropTableJournal(FileNameFor(".DAT"), DatabaseNameForErrors(), m_tableName);
}

void TDataTable::RecoverLogAtOpen() {
    if (!JournalWanted() || !m_journal.Exists()) return;
    m_journal.Open();
    if (!TWriteUnit::LogNeedsRecovery(m_journal)) return;
    // Durable writes made before the machine went down may not all have reached the files: the
    // log writes them again before anyone reads the table. Through handles of its own, before the
    // table's files read their headers; under the write ranges, against another process's open.
    TFileHandler data, index, blob;
    TFileHandler* handlers[] = {&data, &index, &blob};
    const char* extensions[] = {".DAT", ".IDX", ".BLB"};
    for (size_t i = 0; i < 3; ++i) {
        handlers[i]->FileName = FileNameFor(extensions[i]);
        if (handlers[i]->FileExists()) handlers[i]->OpenFile();
    }
    TScopeExit close([&] {
        for (TFileHandler* handler : handlers)
            handler->CloseFile();
    });
    if (!data.IsOpen() || data.ReadOnly() || (index.IsOpen() && index.ReadOnly()) ||
        (blob.IsOpen() && blob.ReadOnly()))
        Raise(CELLAR_WRITEPENDING,
              "the table's last durable writes must be written again by a process that may write it");
    std::vector<std::pair<TFileHandler*, TLockRange>> held;
    TScopeExit unlock([&] {
        for (auto& [handler, range] : held)
            Unlock(*handler, range);
    });
    const auto take = [&](TFileHandler& handler, TLockRange range) {
        if (!handler.IsOpen()) return;
        if (!TakeSystemLock(handler, range)) Raise(CELLAR_LOCKTIMEOUT, "write lock");
        held.emplace_back(&handler, range);
    };
    take(data, HeaderLockRange);
    take(index, WriteLockRange);
    take(blob, WriteLockRange);
    // Another process may have done it meanwhile.
    if (TWriteUnit::LogNeedsRecovery(m_journal)) TWriteUnit::RecoverLog(m_journal, {&data, &index, &blob});
}

bool TDataTable::JournalWanted() const {
    // In-memory tables and work tables die with the process that writes them.
    return !m_inMemory && !m_workTable && TableJournalsEnabled();
}

bool TDataTable::CutOffWriteSeen() const {
    return m_dataFile->IsOpen() && m_dataFile->WriteMarkerSeen() && !m_writeUnit.Started();
}

bool TDataTable::RollBackCutOffWrite() {
    if (m_readOnly || !JournalWanted()) return false;
    const uint16_t tag = m_dataFile->WriteMarkerTag();
    if (tag == 0) return false;
    if (!TWriteUnit::RollBackJournal(m_journal, tag, {m_dataFile.get(), m_indexFile.get(), m_blobFile.get()}))
        return false;
    NoteCutOffWrite(true);
    // Records, pages, blocks and headers are read again as the files now hold them.
    DiscardBuffers(false, true);
    return true;
}

bool TDataTable::SettleCutOffWrite() {
    if (!CutOffWriteSeen()) return false;
    if (RollBackCutOffWrite()) return true;
    CheckWriteMarker();
    return false;
}

uint64_t TDataTable::UnwatchedWrites() const {
    return m_dataFile->UnwatchedWrites() + m_indexFile->UnwatchedWrites() + m_blobFile->UnwatchedWrites();
}

void TDataTable::CommitWriteUnit() {
    const std::array<int64_t, JournalFileCount> sizes = m_writeUnit.SizesNow();
    m_knownSizesValid = false;
    m_writeUnit.Commit();
    m_knownSizes = sizes;
    m_unwatchedAtKnown = UnwatchedWrites();
    m_knownSizesValid = true;
}

void TDataTable::AbortWriteUnit() noexcept {
    m_knownSizesValid = false;
    // Writes held by the unit left the caches ahead of the files.
    const bool wrote = m_writeUnit.Started() || m_writeUnit.Staged();
    try {
        m_writeUnit.Rollback();
    } catch (...) {
        // The marker stays set: the next reader or opener sees a torn table (8965).
    }
    m_writeUnit.Abandon();
    // Nothing reached the files: the caches are the caller's to keep or drop.
    if (!wrote) return;
    try {
        DiscardBuffers(false, true);
    } catch (...) {
        // The next lock reads the headers again (their counters then differ or the marker shows).
    }
}

void TDataTable::CheckWriteMarker() {
    if (!CutOffWriteSeen()) return;
    NoteCutOffWrite(false);
    if (CutOffWriteAwaitsWriter())
        Raise(CELLAR_WRITEPENDING, "a write was cut off: a process that may write the table takes it back");
    // Its journal, when damaged, put nothing back: the message names the file to blame.
    const uint16_t tag = m_dataFile->WriteMarkerTag();
    if (JournalWanted() && tag != 0 && m_journal.Exists() && TWriteUnit::JournalDamaged(m_journal, tag))
        Raise(CELLAR_JOURNALCORRUPT, m_journal.FileName());
    Raise(CELLAR_INDEXCORRUPT, "a write was cut off before it ended: the table needs a repair");
}

bool TDataTable::CutOffWriteAwaitsWriter() {
    if (!m_readOnly || !JournalWanted() || !CutOffWriteSeen()) return false;
    const uint16_t tag = m_dataFile->WriteMarkerTag();
    return tag != 0 && m_journal.Exists() &&
           TWriteUnit::CanRollBackJournal(m_journal, tag,
                                          {m_dataFile.get(), m_indexFile.get(), m_blobFile.get()});
}

void TDataTable::DiscardBuffers(bool trim, bool reread) {
    m_knownSizesValid = false;
    if (IsRemote()) return;
    // Every cache goes before any header is read again, which may fail: no page stays believing
    // the file holds bytes it no longer does.
    if (m_dataFile->IsOpen()) {
        m_dataFile->ClearCache();
        if (trim) m_dataFile->TrimCache();
    }
    if (m_indexFile->IsOpen()) {
        m_indexFile->DropPages(false);
        if (trim) m_indexFile->TrimCaches();
    }
    if (BlobFileOpen()) {
        m_blobFile->ClearCache();
        if (trim) m_blobFile->TrimCache();
    }
    if (!reread) return;
    m_headersInDoubt = true; // until every header below is in
    if (m_dataFile->IsOpen()) {
        m_dataFile->ReadHeader();
        m_dataFile->ReadFieldDescs();
    }
    if (m_indexFile->IsOpen()) m_indexFile->ReadHeader();
    if (BlobFileOpen()) m_blobFile->ReadHeader();
    NoteHeadersTakenIn();
}

void TDataTable::StartTransaction() {
    if (m_readOnly || m_inTransaction) return;
    if (!IsRemote()) {
        if (m_exclusive) FlushBuffers({});
        if (m_indexFile->IsOpen()) m_indexFile->FlushPages(false);
    }
    m_inTransaction = true;
    TransactionLock();
}

void TDataTable::Rollback() {
    if (m_readOnly || !m_inTransaction) return;
    m_inTransaction = false;
    std::exception_ptr failure;
    if (!IsRemote()) {
        try {
            DiscardBuffers(true, true);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    TransactionUnlock();
    if (failure) std::rethrow_exception(failure);
}

void TDataTable::CommitLock() {
    if (!IsRemote() && m_inTransaction && !m_readOnly) WriteLock();
}

void TDataTable::CommitFlush(bool trim, bool force) {
    if (IsRemote() || !m_inTransaction || m_readOnly) return;
    // The flush writes as outside a transaction; the transaction goes on however it ends.
    m_inTransaction = false;
    TScopeExit stillInTransaction([this] { m_inTransaction = true; });
    FlushBuffers({.Trim = trim, .Force = force});
    m_indexFile->FlushPages(false);
}

void TDataTable::CommitEnd(bool end) {
    if (!end) return;
    std::exception_ptr failure;
    if (!IsRemote()) {
        try {
            WriteUnlock();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    try {
        TransactionUnlock();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    m_inTransaction = false;
    if (failure) std::rethrow_exception(failure);
}

} // namespace vorn
