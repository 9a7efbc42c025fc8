// The cursor's writes: append, modify and delete with the upkeep of every index and the text
// index, record and table locks, and flushing the table's buffers.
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
#include <optional>

namespace vorn {

bool TDataCursor::UpdateRecordWords(const uint8_t* newRecord, const uint8_t* oldRecord,
                                    int32_t recordNumber) {
    TIndexFile& file = m_table->IndexFile();
    const TIndexDescriptor desc = file.GetIndexDescriptor(SysTextIndex);
    if (desc.FieldCount == 0) return false;
    EnsureTextParams();
    bool changed = false;
    for (int p = 0; p < MaxKeyFields && desc.FieldNumbers[p] != 0; ++p) {
        const auto table = std::find_if(m_fields.begin(), m_fields.end(), [&](const TFieldDescriptor& t) {
            return t.FieldNumber == desc.FieldNumbers[p];
        });
        if (table == m_fields.end()) Raise(CELLAR_OUTOFRANGE, std::to_string(desc.FieldNumbers[p]));
        const TFieldDescriptor& f = *table;
        if (!TextIndexTakesWords(f)) continue;
        if (f.IsBlob() && newRecord && oldRecord && newRecord[f.Offset] == oldRecord[f.Offset] &&
            std::memcmp(newRecord + f.Offset + 1, oldRecord + f.Offset + 1, 4) == 0 &&
            GetRecordId(newRecord) == GetRecordId(oldRecord))
            continue; // the same chain: the same words
        auto textOf = [&](const uint8_t* record) {
            if (!record) return std::string();
            return f.IsBlob() ? MemoText(record, f) : GetFieldString(record, f);
        };
        const std::string newText = textOf(newRecord);
        const std::string oldText = textOf(oldRecord);
        const int32_t newId = newRecord ? GetRecordId(newRecord) : 0;
        const int32_t oldId = oldRecord ? GetRecordId(oldRecord) : 0;
        if (!oldRecord)
            changed |= AddWords(file, this, m_text, f.FieldNumber, newText, newId, recordNumber);
        else if (!newRecord)
            changed |= RemoveWords(file, this, m_text, f.FieldNumber, oldText, oldId);
        else
            changed |=
                UpdateWords(file, this, m_text, f.FieldNumber, newText, oldText, newId, oldId, recordNumber);
    }
    return changed;
}

// ---- Writing -------------------------------------------------------------------------------

bool TDataCursor::KeyExists(int index, const uint8_t* key) {
    return IndexKeyExists(m_table->IndexFile(), this, index, key);
}

void TDataCursor::MoveIndexKey(int index, const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNo) {
    TIndexFile& file = m_table->IndexFile();
    // Each path is only made where it is used (it is half a kilobyte to clear).
    if (oldKey) {
        TIndexPath path;
        if (!DeleteIndexKey(file, this, index, path, oldKey))
            Raise(CELLAR_LOCKTIMEOUT, {}, {}, "index changed under the write lock");
    }
    if (newKey) {
        TIndexPath path;
        if (!AddIndexKey(file, this, index, path, newKey, recordNo))
            Raise(CELLAR_LOCKTIMEOUT, {}, {}, "index changed under the write lock");
    }
}

std::vector<TDataCursor::TRecordKey> TDataCursor::BuildKeys(const uint8_t* record) const {
    TIndexFile& file = m_table->IndexFile();
    std::vector<TRecordKey> keys;
    const int secondary = file.GetSecondaryCount();
    for (int i = 0; i <= secondary; ++i) {
        const TIndexDescriptor desc = file.GetIndexDescriptor(i);
        if (desc.FieldCount == 0) continue;
        TRecordKey key{
            i, std::vector<uint8_t>(static_cast<size_t>(std::max<int>(desc.KeySize, MaxIndexKeySize)), 0)};
        BuildRecordKey(file.KeyLayout(i), record, key.Bytes.data());
        key.Bytes.resize(static_cast<size_t>(desc.KeySize));
        keys.push_back(std::move(key));
    }
    return keys;
}

void TDataCursor::ValidateRecord(const uint8_t* buffer) const {
    if (!m_hasValidity) return;
    for (const TFieldDescriptor& d : m_fields) {
        if (!d.Required && d.MinValue.empty() && d.MaxValue.empty()) continue;
        bool blank = false;
        uint8_t value[ValueBufferSize + 8] = {};
        vorn::GetFieldValue(buffer, d, blank, value);
        if (d.Required && blank) Raise(CELLAR_REQDERR, d.Name);
        if (d.IsBlob() || d.FieldType == ftBytes || d.FieldType == ftVarBytes) continue;
        uint8_t limit[ValueBufferSize + 8] = {};
        if (!d.MinValue.empty() && FieldValueFromText(d, d.MinValue, limit) &&
            CompareFieldValues(d, value, limit, m_languageId, m_sortId) < 0)
            Raise(CELLAR_MINVALERR, d.Name);
        std::memset(limit, 0, sizeof limit);
        if (!d.MaxValue.empty() && FieldValueFromText(d, d.MaxValue, limit) &&
            CompareFieldValues(d, value, limit, m_languageId, m_sortId) > 0)
            Raise(CELLAR_MAXVALERR, d.Name);
    }
}

void TDataCursor::CheckWritable() const {
    if (!m_opened) Raise(CELLAR_NOTINITIALIZED, {}, {}, "cursor not open");
    RequireWritable();
}

void TDataCursor::RefuseUnsupported(const uint8_t* buffer, bool append) const {
    if (buffer == nullptr) return;
    const int32_t current = GetCurrentRecordNo();
    for (const TFieldDescriptor& d : m_fields) {
        if (!d.IsBlob()) continue;
        const int32_t reference = ReadInt32LE(buffer + d.Offset + 1);
        // A value reaches a record only through an open buffer of this cursor, or unchanged from
        // the record itself: a first block copied from another record would make two records
        // share one chain.
        if (reference < 0 && FindBlob(reference) == nullptr) Raise(CELLAR_INVALIDBLOBHANDLE, d.Name);
        if (reference > 0 && (append || current == 0 || m_record.size() < m_recordSize ||
                              reference != ReadInt32LE(m_record.data() + d.Offset + 1)))
            Raise(CELLAR_INVALIDBLOBHANDLE, d.Name);
    }
}

void TDataCursor::EndWrite(bool failed, bool changed, int32_t lockedForWrite) {
    const bool exclusive = m_exclusive || m_filesReadOnly;
    std::exception_ptr failure;
    if (failed) m_replacedChains.clear();
    if (failed && changed && !exclusive) {
        // Nothing half-written may reach the files (the write unit took back what did): the
        // touched buffers are dropped and read again. An exclusive table keeps its buffers until
        // close; its unique checks come before any change, so only a failing disk can leave it
        // part-written.
        try {
            m_table->DiscardBuffers(false, true);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (lockedForWrite != 0) {
        try {
            m_table->UnlockRecord(lockedForWrite);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    m_table->WriteUnlock();
    if (!failed && changed && exclusive && !m_filesReadOnly && m_table->OpenCount() > 1) {
        // Nothing is flushed for an exclusive table: its siblings learn of the write from the
        // counters moved here.
        m_table->DataFile().MarkHeaderChanged();
        m_table->IndexFile().TouchHeader();
        if (m_table->BlobFileOpen()) m_table->BlobFile().MarkHeaderChanged();
    }
    if (!failed) {
        RememberCounters();
        if (failure) std::rethrow_exception(failure);
    }
}

void TDataCursor::Reposition(bool updatePosition, int32_t target, bool othersChanged) {
    // The cursor stands on the target, its old record (wherever its key took it), or the entry
    // that took the old record's place.
    const int32_t current = GetCurrentRecordNo();
    const TIndexIterator::TPlace place = m_pos.Iter->Place();
    const int32_t physical = m_pos.Physical;
    const bool bof = m_pos.AtBOF, eof = m_pos.AtEOF;
    if (othersChanged && FiltersActive()) {
        m_filters->RebuildRecordSets();
        m_filters->CombineVisibleSet();
    }
    m_pos.BoundsPending = true;
    ComputeRangeBounds();
    if (updatePosition && target != 0 && StandOnRecord(target)) return;
    if (current != 0 && StandOnRecord(current)) return;
    if (current != 0) {
        StandNear(place, physical);
        return;
    }
    m_pos.AtBOF = bof;
    m_pos.AtEOF = eof;
    if (CountInOrder() == 0) m_pos.AtBOF = m_pos.AtEOF = true;
}

// One local write of the cursor, from the table's write lock to EndWrite. It holds the write unit
// that takes back what a failing write put on the files, the record lock taken for the write, and
// the undo of a failure: the unit goes back first, then the caller's BLOB values and the cursor's
// record are put back as they were, then EndWrite lets go of the locks. The members are declared
// in the order they are taken; the undo runs them in reverse. Until the undo exists (while the
// caller's BLOB values are copied, which may run out of memory) a failure lets go of a write lock
// taken here through a guard of its own.
class TDataCursor::TWriteScope {
public:
    // What the write does when someone else changed the table since the cursor last looked:
    // Note only tells (OthersChanged), Rebuild also brings the cursor's order up to date.
    enum class TOthers { Note, Rebuild };

    // keepBlobsOf: the caller's record whose open BLOB values a failure puts back (null: none).
    TWriteScope(TDataCursor& cursor, uint8_t* keepBlobsOf, TOthers others)
        : m_cursor(cursor), m_exclusive(cursor.m_exclusive || cursor.m_filesReadOnly),
          m_unlockUntilUndo(TUnlockStep{*cursor.m_table, cursor.m_table->WriteLocked()}),
          m_othersChanged(TakeWriteLock(cursor, others)), m_buffer(keepBlobsOf),
          m_blobValues(keepBlobsOf ? cursor.KeepBlobValues(keepBlobsOf) : TBlobValues{}),
          m_undo(TUndoStep{this}) {
        m_unlockUntilUndo.Dismiss(); // the undo's EndWrite lets go of the lock from here on
        m_unit.emplace(*cursor.m_table, !m_exclusive);
    }
    TWriteScope(const TWriteScope&) = delete;
    TWriteScope& operator=(const TWriteScope&) = delete;

    bool Exclusive() const { return m_exclusive; }
    bool OthersChanged() const { return m_othersChanged; }
    // The cursor's record as the table holds it, put back should the write fail after a change.
    void KeepRecord() {
        m_stored = m_cursor.m_record;
        m_recordKept = true;
    }
    // From here on the files may change: a failure discards the touched buffers.
    void Changing() { m_changed = true; }
    // A record lock taken for this write only, let go at the end.
    void LockRecord(int32_t n) {
        m_cursor.m_table->LockRecord(n);
        m_locked = n;
    }
    // The cursor's own record lock, let go with the write's end.
    void ReleaseCursorLock(int32_t n) {
        m_cursor.m_table->MarkCursorLock(n, false);
        m_cursor.m_lockedRecordNo = 0;
        m_locked = n;
    }
    // Pins record n of the data file for the write.
    void PinRecord(TRecordPin& pin, int32_t n) {
        if (!m_cursor.m_table->DataFile().GetRecord(&m_cursor, n, false, false, true, pin.Record()))
            m_cursor.Raise(CELLAR_LOCKTIMEOUT, {}, {}, "table changed under the write lock");
    }
    // Writes the record's changes to the files (an exclusive table keeps them in its buffers);
    // the table forces them to disk when the session asks it to. Chains the write replaced are
    // freed by a second flush of the same unit.
    void Flush(bool indexChanged, bool blobChanged) {
        if (!m_exclusive)
            m_cursor.m_table->FlushBuffers({.Data = true,
                                            .Index = indexChanged,
                                            .Blob = blobChanged,
                                            .More = !m_cursor.m_replacedChains.empty()});
    }
    // The chains the write replaced go only once the record on the file points at the new ones.
    void FreeReplacedChains() {
        if (m_cursor.FreeReplacedChains() && !m_exclusive) m_cursor.m_table->FlushBuffers({.Blob = true});
    }
    void Commit() {
        m_unit->Commit();
        m_unit.reset();
    }
    // The normal end (after Commit): lets go of the locks and notes the counters.
    void End() {
        m_undo.Dismiss();
        m_cursor.EndWrite(false, m_changed, m_locked);
    }

private:
    // A failure while the sets are rebuilt (a filter raising) lets go of the lock through
    // m_unlockUntilUndo.
    static bool TakeWriteLock(TDataCursor& cursor, TOthers others) {
        const bool othersWrote = cursor.m_table->WriteLock();
        const bool changed = othersWrote || cursor.CountersChanged();
        if (changed && others == TOthers::Rebuild) {
            cursor.RememberCounters();
            cursor.RebuildOrder();
        }
        return changed;
    }
    void Undo() {
        if (m_changed && m_recordKept && m_stored.size() == m_cursor.m_record.size())
            m_cursor.m_record = m_stored;
        if (m_changed) m_cursor.RestoreBlobValues(m_blobValues, m_buffer);
        m_cursor.EndWrite(true, m_changed, m_locked);
    }
    struct TUndoStep {
        TWriteScope* Scope;
        void operator()() const { Scope->Undo(); }
    };
    // Lets go of the write lock unless it was held before the scope.
    struct TUnlockStep {
        TDataTable& Table;
        bool HeldBefore;
        void operator()() const {
            if (!HeldBefore) Table.WriteUnlock();
        }
    };

    TDataCursor& m_cursor;
    const bool m_exclusive;
    TScopeFail<TUnlockStep> m_unlockUntilUndo;
    const bool m_othersChanged;
    uint8_t* m_buffer;
    TBlobValues m_blobValues;
    std::vector<uint8_t> m_stored;
    bool m_recordKept = false;
    bool m_changed = false;
    int32_t m_locked = 0;
    TScopeFail<TUndoStep> m_undo;
    // Everything the write puts on the files, evictions included, goes back if it fails. Ended
    // by Commit, before the locks go.
    std::optional<TTableWriteUnit> m_unit;
};

void TDataCursor::AppendRecord(uint8_t* buffer, bool updatePosition) {
    CheckWritable();
    if (m_remote) {
        // The server checks and writes the record (its values, keys and BLOB references). A
        // failed write keeps the BLOB buffers, so that the same values can be posted again.
        std::vector<TRemoteBlobValue> blobs;
        const std::vector<uint8_t> image = RemoteRecordImage(buffer, &blobs);
        m_remote->AppendRecord(image, updatePosition, blobs);
        TakeRemoteState();
        DropPostedBlobs(buffer, true);
        return;
    }
    RefuseUnsupported(buffer, true);
    ValidateRecord(buffer);

    TIndexFile& file = m_table->IndexFile();
    TDataFile& data = m_table->DataFile();
    TWriteScope write(*this, buffer, TWriteScope::TOthers::Note);
    const bool exclusive = write.Exclusive();
    // The id is only taken once the unique checks passed; until then nothing is changed.
    const int32_t last = data.LastRecordId();
    const bool keepId = m_keepAutoInc && GetRecordId(buffer) > 0;
    if (!keepId && last == INT32_MAX) Raise(CELLAR_TABLEFULL);
    const int32_t id = keepId ? GetRecordId(buffer) : (last < 0 ? 1 : last + 1);
    SetRecordId(buffer, id);
    if (keepId) {
        // A kept value must not be one an active record already has.
        uint8_t recordKey[SysDeletedKeySize];
        BuildDeletedKey(rsInUse, id, recordKey);
        if (KeyExists(SysDeletedIndex, recordKey))
            Raise(CELLAR_KEYVIOL, {}, file.GetIndexDescriptor(SysDeletedIndex).Name);
    }
    const std::vector<TRecordKey> keys = BuildKeys(buffer);
    for (const TRecordKey& key : keys) {
        const TIndexDescriptor desc = file.GetIndexDescriptor(key.Index);
        if (desc.Unique && KeyExists(key.Index, key.Bytes.data()))
            Raise(CELLAR_KEYVIOL, {}, key.Index == 0 ? std::string("Primary") : desc.Name);
    }

    write.Changing();
    TRecordPin r(data);
    if (!data.AllocateRecord(this, r.Record()))
        Raise(CELLAR_LOCKTIMEOUT, {}, {}, "table changed under the write lock");
    const int32_t n = r->RecordNumber();
    const bool reused = r->Status() != rsInUse;
    // The slot's record lock, new or reused: a table lock held elsewhere holds off every write,
    // and its holder reads without the read lock.
    if (!exclusive) write.LockRecord(n);
    const int32_t oldId = r->RecordId();
    if (keepId) {
        if (id > data.LastRecordId()) data.SetLastRecordId(id);
    } else if (data.NextRecordId() != id) {
        Raise(CELLAR_HEADERCORRUPT, {}, {}, "record id moved during append");
    }
    for (const TRecordKey& key : keys)
        MoveIndexKey(key.Index, nullptr, key.Bytes.data(), n);
    // A reused slot's entry as a deleted record becomes its entry in use.
    uint8_t deletedKey[SysDeletedKeySize];
    uint8_t inUseKey[SysDeletedKeySize];
    if (reused) BuildDeletedKey(rsDeleted, oldId, deletedKey);
    BuildDeletedKey(rsInUse, id, inUseKey);
    MoveIndexKey(SysDeletedIndex, reused ? deletedKey : nullptr, inUseKey, n);
    SetRecordLink(buffer, n);
    // The words first, while the buffer still names the open BLOB values.
    UpdateRecordWords(buffer, nullptr, n);
    const bool blobChanged = WriteRecordBlobs(buffer);
    std::memset(r->Buffer(), 0, r->RecordSize());
    std::memcpy(r->Buffer() + RecordHeaderSize, buffer + RecordHeaderSize,
                std::min<uint32_t>(m_recordSize, r->RecordSize()) - RecordHeaderSize);
    r->SetStatus(rsInUse);
    r->SetRecordNumber(n);
    r->SetRecordId(id);
    r->MarkModified();
    file.IncRecordCount();
    r.Release();
    write.Flush(true, blobChanged);
    write.Commit();
    write.End();
    // Sets built over an empty table know nothing of ranges and filters: they are built anew.
    const bool rebuildSets =
        write.OthersChanged() || (FiltersActive() && m_filters->ActiveRecords.Size() == 0);
    if (FiltersActive() && !rebuildSets) m_filters->AddToRecordSets(n, buffer);
    Reposition(updatePosition, n, rebuildSets);
    EndRead();
}

void TDataCursor::ModifyRecord(uint8_t* buffer, bool unlockAfter, bool updatePosition) {
    CheckWritable();
    if (m_remote) {
        std::vector<TRemoteBlobValue> blobs;
        const std::vector<uint8_t> image = RemoteRecordImage(buffer, &blobs);
        m_remote->ModifyRecord(image, updatePosition, unlockAfter, blobs);
        TakeRemoteState();
        DropPostedBlobs(buffer, true);
        if (unlockAfter) ReleaseRemoteLock();
        return;
    }
    RefuseUnsupported(buffer, false);
    ValidateRecord(buffer);
    const int32_t n = GetCurrentRecordNo();
    if (n == 0) Raise(CELLAR_NOCURRREC);
    TDataSession* session = m_directory->Session();
    const bool optimistic = session && session->LockProtocol() == lpOptimistic;
    // The image the edit began from: another user's change made during the edit is refused.
    const std::vector<uint8_t> before = m_record;

    TIndexFile& file = m_table->IndexFile();
    TDataFile& data = m_table->DataFile();
    // A failed write leaves the cursor's record as the table still holds it, and the caller's
    // BLOB values open as they were.
    TWriteScope write(*this, buffer, TWriteScope::TOthers::Rebuild);
    const bool exclusive = write.Exclusive();
    LoadRecord(n, true);
    write.KeepRecord();
    if (!exclusive) {
        const bool gone = GetCurrentRecordNo() != n;
        if (m_editRefused || gone || m_record != before) {
            if (optimistic) m_editRefused = true;
            Raise(CELLAR_KEYORRECDELETED);
        }
        if (optimistic || m_lockedRecordNo != n) {
            if (m_lockedRecordNo != n && m_table->IsRecordCursorLocked(n)) Raise(CELLAR_RECLOCKFAILED);
            write.LockRecord(n);
        }
    }
    // The record keeps its id unless ids are kept from the buffer (a value above 0 only).
    const int32_t oldId = GetRecordId(m_record.data());
    const int32_t id = m_keepAutoInc && GetRecordId(buffer) > 0 ? GetRecordId(buffer) : oldId;
    SetRecordId(buffer, id);
    uint8_t oldRecordKey[SysDeletedKeySize];
    uint8_t newRecordKey[SysDeletedKeySize];
    BuildDeletedKey(rsInUse, oldId, oldRecordKey);
    BuildDeletedKey(rsInUse, id, newRecordKey);
    if (id != oldId && KeyExists(SysDeletedIndex, newRecordKey))
        Raise(CELLAR_KEYVIOL, {}, file.GetIndexDescriptor(SysDeletedIndex).Name);
    const std::vector<TRecordKey> oldKeys = BuildKeys(m_record.data());
    const std::vector<TRecordKey> newKeys = BuildKeys(buffer);
    for (size_t i = 0; i < newKeys.size(); ++i) {
        if (newKeys[i].Bytes == oldKeys[i].Bytes) continue;
        const TIndexDescriptor desc = file.GetIndexDescriptor(newKeys[i].Index);
        if (desc.Unique && KeyExists(newKeys[i].Index, newKeys[i].Bytes.data()))
            Raise(CELLAR_KEYVIOL, {}, newKeys[i].Index == 0 ? std::string("Primary") : desc.Name);
    }
    write.Changing();
    bool indexChanged = false;
    if (id != oldId) {
        MoveIndexKey(SysDeletedIndex, oldRecordKey, newRecordKey, n);
        if (id > data.LastRecordId()) data.SetLastRecordId(id);
        indexChanged = true;
    }
    for (size_t i = 0; i < newKeys.size(); ++i) {
        if (newKeys[i].Bytes == oldKeys[i].Bytes) continue;
        MoveIndexKey(newKeys[i].Index, oldKeys[i].Bytes.data(), newKeys[i].Bytes.data(), n);
        indexChanged = true;
    }
    if (UpdateRecordWords(buffer, m_record.data(), n)) indexChanged = true;
    SetRecordLink(buffer, n);
    const bool blobChanged = WriteRecordBlobs(buffer);
    std::memcpy(m_record.data() + RecordHeaderSize, buffer + RecordHeaderSize,
                m_recordSize - RecordHeaderSize);
    SetRecordId(m_record.data(), id);
    EvaluateComputedFields(m_record.data());
    {
        TRecordPin r(data);
        write.PinRecord(r, n);
        std::memcpy(r->Buffer() + RecordHeaderSize, m_record.data() + RecordHeaderSize,
                    std::min<uint32_t>(m_recordSize, r->RecordSize()) - RecordHeaderSize);
        r->SetRecordId(id);
        r->MarkModified();
    }
    write.Flush(indexChanged, blobChanged);
    write.FreeReplacedChains();
    write.Commit();
    if (!optimistic && unlockAfter && m_lockedRecordNo == n && !exclusive) write.ReleaseCursorLock(n);
    write.End();
    if (FiltersActive()) {
        m_filters->RemoveFromRecordSets(n);
        m_filters->AddToRecordSets(n, m_record.data());
    }
    Reposition(updatePosition, n, false);
    EndRead();
}

void TDataCursor::DeleteRecord(uint8_t* buffer, bool updatePosition) {
    CheckWritable();
    if (m_remote) {
        std::vector<uint8_t> record(m_recordSize, 0);
        if (buffer) record = RemoteRecordImage(buffer, nullptr);
        m_remote->DeleteRecord(record, updatePosition);
        TakeRemoteState();
        if (buffer) DropPostedBlobs(buffer, false);
        ReleaseRemoteLock();
        return;
    }
    RefuseUnsupported(nullptr, false);
    const int32_t n = GetCurrentRecordNo();
    if (n == 0) Raise(CELLAR_NOCURRREC);
    TIndexFile& file = m_table->IndexFile();
    TDataFile& data = m_table->DataFile();
    TWriteScope write(*this, nullptr, TWriteScope::TOthers::Rebuild);
    const bool exclusive = write.Exclusive();
    LoadRecord(n, true);
    if (!exclusive) {
        const bool gone = GetCurrentRecordNo() != n;
        if (m_table->IsRecordCursorLocked(n) && m_lockedRecordNo != n) Raise(CELLAR_RECLOCKFAILED);
        if (gone || (buffer != nullptr && std::memcmp(m_record.data(), buffer, m_recordSize) != 0))
            Raise(CELLAR_KEYORRECDELETED);
        if (m_lockedRecordNo != n) write.LockRecord(n);
    }
    const std::vector<TRecordKey> keys = BuildKeys(m_record.data());
    write.Changing();
    for (const TRecordKey& key : keys)
        MoveIndexKey(key.Index, key.Bytes.data(), nullptr, n);
    const int32_t id = GetRecordId(m_record.data());
    uint8_t inUseKey[SysDeletedKeySize];
    uint8_t deletedKey[SysDeletedKeySize];
    BuildDeletedKey(rsInUse, id, inUseKey);
    BuildDeletedKey(rsDeleted, id, deletedKey);
    MoveIndexKey(SysDeletedIndex, inUseKey, deletedKey, n);
    file.DecRecordCount();
    UpdateRecordWords(nullptr, m_record.data(), n);
    bool blobChanged = false;
    if (m_table->HasBlobs()) {
        // The record's chains go back to the free blocks once it is written as deleted.
        std::vector<uint8_t> image = m_record;
        FreeAllBlobs(false);
        EmptyRecordBlobs(image.data());
        blobChanged = SaveModifiedBlobs();
        FreeAllBlobs(false);
    }
    {
        TRecordPin r(data);
        write.PinRecord(r, n);
        // The chains are free now: a deleted record holds no references to them.
        for (const TFieldDescriptor& d : m_fields)
            if (d.IsBlob() && static_cast<uint32_t>(d.Offset) + 1 + d.PhysicalSize <= r->RecordSize())
                SetFieldNull(r->Buffer(), d);
        data.FreeRecord(r.Record());
        r->MarkModified();
    }
    write.Flush(true, blobChanged);
    write.FreeReplacedChains();
    write.Commit();
    if (m_lockedRecordNo == n) write.ReleaseCursorLock(n);
    write.End();
    if (FiltersActive()) m_filters->RemoveFromRecordSets(n);
    Reposition(updatePosition, 0, false);
    EndRead();
}

void TDataCursor::LockRecord(int32_t n) {
    if (!m_opened || m_exclusive || m_filesReadOnly) return;
    if (n == 0) n = GetCurrentRecordNo();
    if (n == 0) Raise(CELLAR_NOCURRREC);
    // Byte-range locks of one process do not exclude each other: the table's bookkeeping does.
    if (m_table->IsRecordCursorLocked(n)) Raise(CELLAR_RECLOCKFAILED);
    const bool changed = m_table->LockRecord(n);
    // A refresh that fails (a filter raising while the sets are rebuilt) must not leave the caller
    // holding a lock it was told it did not get, nor the read lock the refresh took.
    TScopeFail endRead([this] { EndRead(); });
    TScopeFail release([this, n] { UnlockRecord(n); });
    m_table->MarkCursorLock(n, true);
    m_lockedRecordNo = n;
    if (changed || CountersChanged()) {
        RememberCounters();
        RebuildOrder();
        if (GetCurrentRecordNo() != n) StandOnRecord(n);
    }
    // A read lock a cache miss took while refreshing ends here: a held record must not hold off
    // other writers for the length of an edit.
    EndRead();
}

void TDataCursor::UnlockRecord(int32_t n) {
    if (!m_opened || m_exclusive || m_filesReadOnly) return;
    if (n == 0) n = GetCurrentRecordNo();
    if (m_remote) m_remote->UnlockRecord(n);
    m_table->MarkCursorLock(n, false);
    if (m_lockedRecordNo == n) m_lockedRecordNo = 0;
    m_table->UnlockRecord(n);
}

bool TDataCursor::LockTable() {
    if (!m_opened || m_exclusive || m_filesReadOnly) return false;
    if (m_remote) {
        m_remote->LockTable();
        TakeRemoteState();
        return m_table->LockTable(); // the bookkeeping
    }
    const bool changed = m_table->LockTable();
    TScopeFail release([this] { m_table->UnlockTable(); }); // as the record lock above
    if (changed || CountersChanged()) {
        RememberCounters();
        RebuildOrder();
        return true;
    }
    return false;
}

void TDataCursor::UnlockTable() {
    if (!m_opened || m_exclusive || m_filesReadOnly) return;
    if (m_remote) m_remote->UnlockTable();
    m_table->UnlockTable();
}

void TDataCursor::FlushBuffers(const TCursorFlushOptions& options) {
    if (!m_opened) return;
    if (m_remote) {
        m_remote->FlushBuffers(options);
        return;
    }
    if (!(m_exclusive || m_filesReadOnly) || options.EvenExclusive) {
        TDataSession* session = m_directory->Session();
        m_table->FlushBuffers({.Trim = options.Trim,
                               .Data = options.Data,
                               .Index = options.Index,
                               .Blob = options.Blob,
                               .Force = session && session->ForceBufferFlush()});
    }
    RememberCounters();
}

void TDataCursor::CancelRecord() {
    m_editRefused = false;
    if (m_remote && m_opened) {
        m_remote->CancelRecord();
        TakeRemoteState();
    }
    if (m_lockedRecordNo != 0 && m_table) {
        const int32_t n = m_lockedRecordNo;
        m_lockedRecordNo = 0;
        m_table->MarkCursorLock(n, false);
        m_table->UnlockRecord(n);
    }
}

} // namespace vorn
