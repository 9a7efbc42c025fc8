// The cursor's own part: its settings, table information, opening, closing and cloning, change
// detection, table creation and file operations, and the text-index parameters. Its other rooms:
// DataCursorFields.cpp, DataCursorPosition.cpp, DataCursorWrite.cpp, DataCursorFilter.cpp
// (BLOB values, remote sessions and information have theirs too).
#include "dbengine/cursor/DataCursor.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/cursor/CursorGuards.h"
#include "dbengine/cursor/DataCursorShared.h"
#include "dbengine/expr/ExprBinding.h"
#include "dbengine/expr/ExprEval.h"
#include "dbengine/expr/ExprParser.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/files/TableLocks.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/index/IndexIterator.h"
#include "dbengine/index/IndexKeys.h"
#include "dbengine/table/EngineSession.h"
#include "dbengine/table/TableCreate.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <cstring>

namespace vorn {

TDataCursor::TDataCursor(TDataDirectory* directory)
    : m_directory(directory), m_filters(std::make_unique<TCursorFilters>(this)) {
    CreateRemote();
}

TDataCursor::TDataCursor(TDataDirectory* directory, TRemoteResultOfReply)
    : m_directory(directory), m_filters(std::make_unique<TCursorFilters>(this)) {
    CreateRemote(false);
}

TDataCursor::~TDataCursor() {
    try {
        CloseCursor(true);
    } catch (...) {
        // A destructor cannot report; the table object is released by its directory anyway.
    }
    if (m_remote) m_remote->Free();
}

std::string TDataCursor::DatabaseNameForErrors() const {
    return m_directory ? m_directory->DatabaseNameForErrors() : std::string();
}

void TDataCursor::Raise(uint16_t code, const std::string& field, const std::string& index,
                        const std::string& detail) const {
    RaiseTableError(code, DatabaseNameForErrors(), m_tableName, field, index, detail);
}

void TDataCursor::NotYet(const char* what) const {
    Raise(CELLAR_NOTINITIALIZED, {}, {}, std::string(what) + ": not yet supported");
}

// ---- Settings ------------------------------------------------------------------------------

void TDataCursor::SetTableName(const std::string& name) {
    RequireClosed();
    std::string n = ConvertSlashes(TrimmedName(name));
    if (n.size() >= 4 && SameText(n.substr(n.size() - 4), ".DAT")) n.resize(n.size() - 4);
    m_tableName = n;
}

void TDataCursor::SetExclusive(bool value) {
    RequireClosed();
    m_exclusive = value;
}

void TDataCursor::SetShareExclusive(bool value) {
    RequireClosed();
    m_shareExclusive = value;
}

void TDataCursor::SetReadOnly(bool value) {
    RequireClosed();
    m_readOnlyWanted = value;
    m_readOnly = value;
}

void TDataCursor::SetInMemory(bool value) {
    RequireClosed();
    m_inMemory = value;
}

void TDataCursor::SetPasswordCallback(void* owner, TPasswordCallback callback) {
    m_callbacks.SetPasswordCallback(owner, std::move(callback));
}

void TDataCursor::SetLogCallback(void* owner, TCursorLogCallback callback) {
    m_callbacks.SetLogCallback(owner, std::move(callback));
}

void TDataCursor::SetSteppedProgressCallback(void* owner, TCursorSteppedProgressCallback callback) {
    m_callbacks.SetSteppedProgressCallback(owner, std::move(callback));
}

void TDataCursor::SetProgressCallback(void* owner, TCursorProgressCallback callback) {
    m_callbacks.SetProgressCallback(owner, std::move(callback));
}

void TDataCursor::SetDataLostCallback(void* owner, TCursorDataLostCallback callback) {
    m_callbacks.SetDataLostCallback(owner, std::move(callback));
}

bool TDataCursor::AskPassword() {
    return m_callbacks.AskPassword(this);
}

void TDataCursor::ReportStep(const std::string& step, int percent) {
    m_callbacks.ReportStep(this, step, percent);
}

void TDataCursor::ReportProgress(int percent) {
    m_callbacks.ReportProgress(this, percent);
}

void TDataCursor::ReportDataLost(TDataLossCause cause, const std::string& context, bool& continueWork,
                                 bool& stopAsking) {
    m_callbacks.ReportDataLost(this, cause, context, continueWork, stopAsking);
}

void TDataCursor::SetQuerySource(bool value) {
    RequireClosed();
    m_sqlFlags.QuerySource = value;
}

void TDataCursor::SetTemporary(bool value) {
    RequireClosed();
    m_sqlFlags.Temporary = value;
}

void TDataCursor::RequireOpen() const {
    if (!m_opened) Raise(CELLAR_NOTINITIALIZED, {}, {}, "cursor not open");
}

// ---- Table information ---------------------------------------------------------------------

std::vector<uint8_t> TDataCursor::ReadDataHeader() {
    if (m_opened) return m_table->DataHeaderCopy();
    if (m_remote) return m_remote->GetDataHeader(m_tableName, m_inMemory);
    return ReadClosedDataHeader(*m_directory, m_tableName, m_inMemory, [this] { return AskPassword(); });
}

bool TDataCursor::IsEncrypted() {
    if (m_opened) return m_table->Encrypted();
    try {
        const std::vector<uint8_t> header =
            m_remote ? m_remote->GetDataHeader(m_tableName, m_inMemory)
                     : ReadClosedDataHeader(*m_directory, m_tableName, m_inMemory, {});
        return header[DataHeaderOffset::Encrypted] != 0;
    } catch (const ECellarEngineError& e) {
        // Only an encrypted table is refused for want of a password.
        if (e.ErrorCode == CELLAR_NOTSUFFTABLERIGHTS) return true;
        throw;
    }
}

int32_t TDataCursor::GetPhysicalRecordCount() const {
    RequireOpen();
    return m_table->PhysicalRecordCount();
}

int32_t TDataCursor::GetBlobBlockCount() const {
    RequireOpen();
    return m_table->BlobFileOpen() ? m_table->BlobBlockCount() : 0;
}

TTableHeaderCheck TDataCursor::VerifyTableHeaders(bool verifyOnly) {
    RequireOpen();
    return m_table->VerifyHeaders(this, verifyOnly);
}

void TDataCursor::LoadTableStructure() {
    RequireOpen();
    m_table->LoadStructure();
}

int32_t TDataCursor::BlobBlocksFor(int64_t size) const {
    RequireOpen();
    return vorn::BlobBlocksFor(size, m_table->BlobBlockSize());
}

bool TDataCursor::VerifyBlobChain(bool verifyOnly, int32_t& firstBlock, int32_t revision,
                                  int32_t recordNumber, bool correctRevisions) {
    RequireOpen();
    return VerifyTableBlobChain(*m_table, this, verifyOnly, firstBlock, revision, recordNumber,
                                correctRevisions);
}

bool TDataCursor::FreeBlobChain(int32_t& firstBlock, int32_t revision, int32_t recordNumber,
                                bool correctRevisions) {
    RequireOpen();
    return FreeTableBlobChain(*m_table, this, firstBlock, revision, recordNumber, correctRevisions);
}

void TDataCursor::RequireExclusive() const {
    if (!m_exclusive) Raise(CELLAR_NEEDEXCLACCESS);
}

void TDataCursor::RequireWritable() const {
    if (m_readOnly) Raise(CELLAR_OSEACCES);
}

void TDataCursor::RequireClosed() const {
    if (m_opened) Raise(CELLAR_TABLEOPEN);
}

// ---- Open and close ------------------------------------------------------------------------

void TDataCursor::OpenCursor() {
    if (m_opened) return;
    if (m_remote) {
        OpenRemote();
        return;
    }
    TDataTable* table = nullptr;
    for (;;) {
        try {
            int32_t result =
                m_directory->OpenTable(m_tableName, table, m_exclusive, m_shareExclusive, m_inMemory,
                                       m_sqlFlags.Temporary, m_sqlFlags.ResultCursor, m_sqlFlags.QuerySource);
            if (result < 0) Raise(static_cast<uint16_t>(-result));
            break;
        } catch (const ECellarEngineError& e) {
            // An encrypted table none of whose known passwords fits: ask, then try again.
            if (e.ErrorCode != CELLAR_NOTSUFFTABLERIGHTS) throw;
            if (!AskPassword()) Raise(CELLAR_NOTSUFFTABLERIGHTS);
        }
    }
    m_table = table;
    m_opened = true;
    TUndoOnFailure close([this] { CloseCursor(true); });
    OpenLocal();
    EndRead(); // a read lock taken by a cache miss while reading the order
}

void TDataCursor::OpenLocal() {
    m_readOnly = m_readOnlyWanted || m_table->ReadOnly();
    m_filesReadOnly = m_table->FilesReadOnly();
    if (m_filesReadOnly) m_readOnly = true;
    if (m_table->OpenCount() == 1 && !(m_table->InTransaction() && m_table->ChangedInTransactionFlag())) {
        TTableReadHold readLock(*m_table);
        m_table->LoadStructure();
        readLock.Release();
    }
    // No writer can be at work on a table held exclusively or on read-only files (a shared one
    // is checked under its read lock above): a set marker tells of a write that was cut off.
    if (m_table->Exclusive() || m_filesReadOnly) m_table->CheckWriteMarker();
    m_languageId = m_table->LanguageId();
    m_sortId = m_table->SortId();
    m_recordSize = m_table->PhysicalRecordSize();
    RememberCounters();
    CopyFieldDescs();
    SetKeyLayouts();
    if (m_table->IndexRecreated() && m_table->OpenCount() == 1 && !m_readOnly) RebuildRecordIndex();
    m_record.assign(m_recordSize, 0);
    m_pos.AtBOF = m_pos.AtEOF = true;
    m_pos.Physical = 0;
    m_pos.RecordSeq = 0;
    const TIndexDescriptor primary = m_table->IndexFile().GetIndexDescriptor(0);
    // An SQL source table is read whole: record order reads each record once, in file order.
    m_currentIndex = primary.FieldCount == 0 || m_sqlFlags.QuerySource ? RecordOrderIndex : 0;
    m_pos.Iter = std::make_unique<TIndexIterator>(m_table->IndexFile(), this, 0);
    m_pos.BoundsPending = true;
    SetToBegin();
}

void TDataCursor::RebuildRecordIndex() {
    // The index file was lost and made anew: the table goes on in record order, and the record
    // index is rebuilt from the data file (other indexes are restored by repair).
    TIndexFile& file = m_table->IndexFile();
    TDataFile& data = m_table->DataFile();
    TTableWriteHold writeLock(*m_table);
    // Pages the cache lets go before the flush are written inside the unit too (with the marker
    // set, as a reader without the lock expects of every write).
    TTableWriteUnit unit(*m_table, !(m_exclusive || m_filesReadOnly));
    file.SetNoPrimaryIndex(true);
    file.SetRecordCount(0);
    const int32_t count = m_table->PhysicalRecordCount();
    for (int32_t n = 1; n <= count; ++n) {
        TRecordPin r(data);
        data.GetRecord(nullptr, n, false, false, true, r.Record());
        const uint8_t status = r->Status() == rsInUse ? rsInUse : rsDeleted;
        const int32_t id = r->RecordId();
        r.Release();
        if (status == rsInUse) file.IncRecordCount();
        uint8_t key[SysDeletedKeySize];
        BuildDeletedKey(status, id, key);
        TIndexPath path;
        if (!AddIndexKey(file, nullptr, SysDeletedIndex, path, key, n))
            Raise(CELLAR_LOCKTIMEOUT, {}, {}, "index changed while it was rebuilt");
    }
    TDataSession* session = m_directory->Session();
    m_table->FlushBuffers({.Index = true, .Force = session && session->ForceBufferFlush()});
    unit.Commit();
    writeLock.Release();
    RememberCounters();
}

TIndexKeyLayout TDataCursor::KeyLayoutOf(int index) const {
    return MakeIndexKeyLayout(index, m_table->IndexFile().GetIndexDescriptor(index), m_fields, m_languageId,
                              m_sortId);
}

void TDataCursor::SetKeyLayouts() {
    TIndexFile& file = m_table->IndexFile();
    file.SetKeyLayout(0, KeyLayoutOf(0));
    for (int i = 1; i <= file.GetSecondaryCount(); ++i)
        file.SetKeyLayout(i, KeyLayoutOf(i));
    file.SetKeyLayout(SysDeletedIndex, KeyLayoutOf(SysDeletedIndex));
    file.SetKeyLayout(SysTextIndex, KeyLayoutOf(SysTextIndex));
}

void TDataCursor::CloseCursor(bool discard) {
    if (!m_opened) return;
    if (m_remote) {
        // The server closes its cursor and drops its filters and BLOB buffers with it.
        m_remote->Close();
        m_remoteFilters.clear();
        m_textParamsChanged = false;
    }
    std::exception_ptr failure;
    try {
        m_filters->DropFilter(nullptr);
    } catch (...) {
        failure = std::current_exception();
    }
    m_filterIndex = -1;
    try {
        EndRead();
        if (m_lockedRecordNo != 0) {
            const int32_t n = m_lockedRecordNo;
            m_lockedRecordNo = 0;
            m_table->MarkCursorLock(n, false);
            m_table->UnlockRecord(n);
        }
        if (m_textParamsChanged && !discard) SaveTextIndexParams();
    } catch (...) {
        failure = std::current_exception();
    }
    m_textParamsChanged = false;
    m_textLoaded = false;
    m_blobs.clear();
    m_rangeActive = false;
    m_rangeStart.clear();
    m_rangeEnd.clear();
    TDataTable* table = m_table;
    m_table = nullptr;
    m_opened = false;
    m_pos.Iter.reset();
    m_pos.Physical = 0;
    m_pos.RecordSeq = 0;
    m_pos.BoundsPending = true;
    m_record.clear();
    m_pos.AtBOF = m_pos.AtEOF = true;
    m_fields.clear();
    ClearComputedFields();
    m_view.clear();
    m_viewActive = false;
    m_recordSize = 0;
    m_hasAutoInc = m_hasDefaults = m_hasValidity = false;
    m_languageId = m_sortId = 0;
    m_callbacks.ClearOnClose();
    m_readOnly = m_readOnlyWanted;
    int32_t result = 0;
    try {
        result = m_directory->ReleaseTable(table, discard, m_sqlFlags.QuerySource, m_sqlFlags.ResultCursor);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    if (result < 0) Raise(static_cast<uint16_t>(-result));
}

void TDataCursor::SaveTextIndexParams() {
    const bool exclusive = m_exclusive || m_filesReadOnly;
    TTableWriteHold writeLock(*m_table);
    {
        // Half-written parameters must not reach the files of a shared table.
        TUndoOnFailure discard([this, exclusive] {
            if (!exclusive) m_table->DiscardBuffers(false, true);
        });
        TTableWriteUnit unit(*m_table, !exclusive);
        m_table->IndexFile().WriteTextIndexParams(m_text.Params());
        if (!exclusive) m_table->FlushBuffers({.Index = true, .Force = true});
        unit.Commit();
    }
    writeLock.Release();
    m_textParamsChanged = false;
}

void TDataCursor::EnsureTextParams() {
    if (m_textLoaded || !m_table) return;
    if (m_remote) {
        RemoteTextParams();
        return;
    }
    TTextIndexParams params;
    // Inside a write the write lock already gives a consistent index file.
    std::optional<TReadBracket> bracket;
    if (!m_table->WriteLocked()) bracket.emplace(*this);
    if (m_table->IndexFile().ReadTextIndexParams(params))
        m_text = TTextIndexSettingsOfTable(params, m_languageId, m_sortId);
    else
        m_text = TTextIndexSettingsOfTable::Defaults(m_languageId, m_sortId);
    m_textLoaded = true;
}

const TTextIndexSettingsOfTable& TDataCursor::GetTextIndexSettings() {
    EnsureTextParams();
    return m_text;
}

void TDataCursor::SetTextIndexParams(const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                                     const TCharSet& includeChars) {
    if (!m_opened) Raise(CELLAR_NOTINITIALIZED, {}, {}, "cursor not open");
    RequireWritable();
    // The protocol sends text-index parameters only with a create or a restructure.
    if (m_remote) NotYet("changing the text-index parameters of a remote table");
    TTextIndexParams params;
    if (stopWords) params.StopWords = *stopWords;
    params.SpaceSet = spaceChars;
    params.IncludeSet = includeChars;
    m_text = TTextIndexSettingsOfTable(params, m_languageId, m_sortId);
    m_textLoaded = true;
    m_textParamsChanged = true;
}

int64_t TDataCursor::TextOccurs(std::string_view terms, std::string_view text) {
    return vorn::TextOccurs(GetTextIndexSettings(), terms, text);
}

bool TDataCursor::TextSearch(std::string_view terms, std::string_view text) {
    return vorn::TextSearch(GetTextIndexSettings(), terms, text);
}

// What a clone takes over before it opens: table, sharing, read-only and memory settings, the
// callbacks and the SQL flags.
void TDataCursor::CopySettingsTo(TDataCursor& clone) const {
    clone.SetTableName(m_tableName);
    clone.SetExclusive(m_exclusive);
    clone.SetShareExclusive(m_exclusive);
    clone.SetReadOnly(m_readOnlyWanted);
    clone.SetInMemory(m_inMemory);
    clone.m_callbacks.CopyForClone(m_callbacks);
    clone.m_sqlFlags = m_sqlFlags;
}

std::unique_ptr<TDataCursor> TDataCursor::CloneCursor() {
    if (!m_opened) Raise(CELLAR_NOTINITIALIZED, {}, {}, "clone of a closed cursor");
    if (m_remote) return RemoteClone();
    int32_t current = 0;
    {
        TReadBracket bracket(*this);
        current = GetCurrentRecordNo();
    }
    auto clone = std::make_unique<TDataCursor>(m_directory);
    CopySettingsTo(*clone);
    clone->OpenCursor();
    if (m_viewActive) clone->SetFieldDescs(m_view, CopyComputedTrees());
    if (clone->m_currentIndex != m_currentIndex) clone->SetCurrentIndex(m_currentIndex);
    if (m_rangeActive) {
        clone->m_rangeActive = true;
        clone->m_rangeStart = m_rangeStart;
        clone->m_rangeEnd = m_rangeEnd;
        clone->m_rangeStartLength = m_rangeStartLength;
        clone->m_rangeEndLength = m_rangeEndLength;
    }
    // Expression filters go over as copies of their trees, callback filters with the same owner
    // and callback (which then sees the clone as its cursor).
    bool anyActive = false;
    for (const auto& f : m_filters->Filters()) {
        if (!f->IsCallback() && !f->Expression()) continue;
        TOwnedExpTree tree(f->IsCallback() ? nullptr : CopyExpressionTree(f->Expression()));
        TFilter* copy = clone->m_filters->AddFilter(
            f->CallbackOwner(), nullptr, std::move(tree), f->IsCallback() ? f->Callback() : TFilterCallback{},
            {.Late = f->Late(), .Estimate = f->Estimate(), .Count = f->Count()});
        if (f->Active()) {
            copy->Activate();
            anyActive = true;
        }
    }
    if (anyActive) clone->m_filters->UpdateVisibleSetUse();
    if (m_rangeActive || anyActive) clone->RebuildOrder();
    if (current == 0 || !clone->StandOnRecord(current)) {
        clone->m_pos.AtBOF = m_pos.AtBOF;
        clone->m_pos.AtEOF = m_pos.AtEOF;
    }
    clone->EndRead();
    return clone;
}

// ---- Change detection ----------------------------------------------------------------------

void TDataCursor::RememberCounters() {
    if (!m_table) return;
    m_seenCounters[0] = m_table->DataChangeCounter();
    m_seenCounters[1] = m_table->IndexChangeCounter();
    m_seenCounters[2] = m_table->BlobFileOpen() ? m_table->BlobChangeCounter() : 0;
    m_seenRetakes = m_table->HeaderRetakes();
}

bool TDataCursor::CountersChanged() const {
    // An exclusive table shared by cursors of this process (clones) still tells them of each
    // other's writes through its counters.
    if (!m_table || m_filesReadOnly || (m_exclusive && !m_shareExclusive && m_table->OpenCount() <= 1))
        return false;
    return m_seenCounters[0] != m_table->DataChangeCounter() || m_seenRetakes != m_table->HeaderRetakes() ||
           m_seenCounters[1] != m_table->IndexChangeCounter() ||
           m_seenCounters[2] != (m_table->BlobFileOpen() ? m_table->BlobChangeCounter() : 0);
}

void TDataCursor::ForgetCounters() {
    m_seenCounters[0] = ~m_table->DataChangeCounter();
}

bool TDataCursor::CheckRefresh(bool jump) {
    if (!m_opened || m_remote) return false; // a remote cursor's state comes with every reply
    TDataSession* session = m_directory->Session();
    bool changed = false;
    if (m_exclusive || m_filesReadOnly) {
        // Only clones of this process write an exclusive table; they move its counters.
    } else if (session && session->StrictChangeDetection()) {
        if (!m_table->ReadLocked() && !m_table->WriteLocked()) {
            changed = m_table->ReadLock();
            m_readLockTaken = m_table->ReadLocked();
        }
    } else if (!m_table->ReadLocked() && !m_table->WriteLocked() && !m_table->TableLocked() &&
               !m_table->InTransaction()) {
        // Without the read lock the data header's change counter is still read at the start of
        // each operation (every write moves it), so that another process's writes show at once;
        // only a moved counter reads the headers and drops the caches, or headers held in doubt.
        if (m_table->HeadersInDoubt() ||
            m_table->DataFile().StoredChangeCounter() != m_table->DataChangeCounter())
            changed = m_table->CheckForChanges();
    }
    if (changed || CountersChanged()) {
        RememberCounters();
        RebuildOrder(true, !jump);
        return true;
    }
    return false;
}

void TDataCursor::EndRead() {
    if (m_readLockTaken && m_table) {
        m_readLockTaken = false;
        m_table->ReadUnlock();
    }
}

void TDataCursor::Refresh() {
    if (!m_opened) return;
    if (m_remote) {
        m_remote->Refresh();
        TakeRemoteState();
        return;
    }
    if (!(m_exclusive || m_filesReadOnly) && !m_table->ReadLocked() && !m_table->WriteLocked()) {
        m_table->ReadLock();
        m_readLockTaken = m_table->ReadLocked();
    }
    TUndoOnFailure endRead([this] { EndRead(); });
    RememberCounters();
    RebuildOrder();
    EndRead();
}

bool TDataCursor::RefreshOnCacheMiss() {
    if (!m_table || m_remote || m_exclusive || m_filesReadOnly || m_table->WriteLocked() ||
        m_table->ReadLocked())
        return false;
    m_table->ReadLock();
    m_readLockTaken = m_table->ReadLocked();
    if (CountersChanged()) {
        // The caller gives up its fetch; the operation reads again on the refreshed state.
        RememberCounters();
        return true;
    }
    return false;
}

bool TDataCursor::TryUnlockedMiss() {
    // Where RefreshOnCacheMiss takes no lock, the read needs no check either.
    if (!m_table || m_remote || m_exclusive || m_filesReadOnly || m_table->WriteLocked() ||
        m_table->ReadLocked())
        return false;
    m_unlockedSince = std::chrono::steady_clock::now();
    return !CountersChanged() && m_table->SharedHeadsUnchanged();
}

bool TDataCursor::UnlockedReadStands() {
    // Both checks within the limit: a unit that wrote a byte of the read and was taken back
    // since still shows its marker (TableLocks.h).
    return m_table->SharedHeadsUnchanged() &&
           std::chrono::steady_clock::now() - m_unlockedSince <= UnlockedReadLimit;
}

int32_t TDataCursor::RecordsAhead(int32_t n, bool forward, int32_t max) {
    // Consecutive physical records that follow n in the cursor's order (n is normally the record
    // the cursor is moving to): in record order the slots themselves, in index order the entries
    // of the leaf the cursor stands in.
    // A jump (a key, a bookmark, a record number) reads one record: only steps read ahead.
    if (max <= 1 || !m_stepping) return 1;
    if (IsRecordOrder()) return max;
    if (!m_pos.Iter || !m_pos.Iter->Valid() || m_pos.Iter->RecordNo() != n) return 1;
    TIndexFile& file = m_table->IndexFile();
    if (m_pos.Iter->PageNumber() < 1 || m_pos.Iter->PageNumber() >= file.PageLimit(m_currentIndex)) return 1;
    TPinnedPage hold(file);
    if (!file.GetExistingPage(nullptr, m_currentIndex, m_pos.Iter->PageNumber(), hold.Slot())) return 1;
    if (!IsLeafType(hold->PageType) || m_pos.Iter->Slot() > hold->EntryCount() ||
        hold->GetValue(m_pos.Iter->Slot()) != n)
        return 1;
    return 1 + hold->CountConsecutiveRecords(m_pos.Iter->Slot(), forward, max - 1);
}

void TDataCursor::ReportLogLine(const std::string& line) {
    m_callbacks.ReportLogLine(this, line);
}

void TDataCursor::CheckResult(uint16_t code, const std::string& detail) const {
    if (code != 0) Raise(code, {}, {}, detail);
}

// ---- Table creation and file operations ----------------------------------------------------

void TDataCursor::CreateTable(TTableCreateParams params, bool allowEmptyPrimary,
                              const TTextIndexSettings& textIndex, bool overwrite) {
    RequireClosed();
    RequireExclusive();
    RequireWritable();
    ValidateTableParameters(params, allowEmptyPrimary, {DatabaseNameForErrors(), m_tableName});
    if (m_remote) {
        RemoteCreateTable(params, allowEmptyPrimary, textIndex, overwrite);
        return;
    }
    if (m_directory->TableExists(m_tableName, m_inMemory)) {
        if (!overwrite) Raise(CELLAR_TABLEEXISTS);
        const int32_t removed = m_directory->DeleteTable(m_tableName, m_inMemory);
        if (removed < 0) Raise(static_cast<uint16_t>(-removed));
    }
    TDataTable* table = nullptr;
    const int32_t result = m_directory->CreateTableFiles(m_tableName, params, m_inMemory, false, table);
    if (result < 0) Raise(static_cast<uint16_t>(-result));
    m_table = table;
    m_opened = true;
    // A table whose creation failed part-way must not stay behind to open later as a broken table.
    TUndoOnFailure drop([this] { m_directory->DeleteTable(m_tableName, m_inMemory); });
    TUndoOnFailure close([this] { CloseCursor(true); });
    m_text = TTextIndexSettingsOfTable::Defaults(params.LanguageId, params.SortId);
    TTextIndexParams given = m_text.Params();
    if (textIndex.StopWords) given.StopWords = *textIndex.StopWords;
    const TCharSet zero{};
    if (textIndex.SpaceChars != zero) given.SpaceSet = textIndex.SpaceChars;
    if (textIndex.IncludeChars != zero) given.IncludeSet = textIndex.IncludeChars;
    m_text = TTextIndexSettingsOfTable(given, params.LanguageId, params.SortId);
    m_textLoaded = true;
    m_textParamsChanged = true;
    CloseCursor(false);
}

void TDataCursor::RequireTablePassword() {
    // The header read asks for the password of an encrypted table (10498 when none is given).
    if (m_directory->TableExists(m_tableName, m_inMemory)) ReadDataHeader();
}

void TDataCursor::DeleteTable() {
    RequireClosed();
    RequireTablePassword();
    const int32_t result = m_directory->DeleteTable(m_tableName, m_inMemory);
    if (result < 0) Raise(static_cast<uint16_t>(-result));
    if (m_remote) m_remote->DeleteTable(m_tableName, m_inMemory);
}

void TDataCursor::RenameTable(const std::string& newName) {
    RequireClosed();
    RequireTablePassword();
    const int32_t result = m_directory->RenameTable(m_tableName, newName, false, m_inMemory);
    if (result < 0) Raise(static_cast<uint16_t>(-result));
    if (m_remote) m_remote->RenameTable(m_tableName, m_inMemory, newName);
}

void TDataCursor::RenameToBackup() {
    RequireClosed();
    if (m_remote) NotYet("backup copies of a remote table");
    const int32_t result = m_directory->RenameTable(m_tableName, m_tableName, true, m_inMemory);
    if (result < 0) Raise(static_cast<uint16_t>(-result));
}

void TDataCursor::BackupIndexFile() {
    if (m_remote) NotYet("index files of a remote table");
    RequireExclusive();
    RequireWritable();
    if (!m_opened) Raise(CELLAR_NOTINITIALIZED, {}, {}, "cursor not open");
    m_table->BackupIndexFile();
}

void TDataCursor::RestoreIndexFile(bool keepRebuilt, bool deleteBackup) {
    if (m_remote) NotYet("index files of a remote table");
    RequireExclusive();
    if (!m_opened) Raise(CELLAR_NOTINITIALIZED, {}, {}, "cursor not open");
    m_table->RestoreIndexFile(keepRebuilt, deleteBackup);
}

void TDataCursor::ResetIndexes() {
    if (m_remote) NotYet("index files of a remote table");
    if (!m_opened) Raise(CELLAR_NOTINITIALIZED, {}, {}, "cursor not open");
    m_table->ResetIndexes();
}

} // namespace vorn
