// The cursor: opening and closing a table, its settings, reading and navigating in the order of
// an index or of the records, ranges, keys, record locks and the writes with their index upkeep.
#include "dbengine/cursor/DataCursor.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/cursor/CursorGuards.h"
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

namespace {

bool SameText(std::string_view a, std::string_view b) {
    return Utf8UpperCase(a) == Utf8UpperCase(b);
}

std::string TrimmedName(std::string_view text) {
    while (!text.empty() && static_cast<uint8_t>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<uint8_t>(text.back()) <= ' ')
        text.remove_suffix(1);
    return std::string(text);
}

// Releases an index page when it goes out of scope.
struct TPageHold {
    TIndexFile& File;
    TPage* Page = nullptr;
    ~TPageHold() {
        if (Page) File.ReleasePage(Page);
    }
};

// Ends a read bracket on every way out.
struct TReadBracket {
    TDataCursor& Cursor;
    explicit TReadBracket(TDataCursor& cursor) : Cursor(cursor) { Cursor.CheckRefresh(); }
    ~TReadBracket() { Cursor.EndRead(); }
};

constexpr int RestartLimit = 16;

// Sets a flag for one scope.
struct TFlagGuard {
    bool& Flag;
    explicit TFlagGuard(bool& flag) : Flag(flag) { Flag = true; }
    ~TFlagGuard() { Flag = false; }
};

} // namespace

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
    m_atBOF = m_atEOF = true;
    m_physical = 0;
    m_recordSeq = 0;
    const TIndexDescriptor primary = m_table->IndexFile().GetIndexDescriptor(0);
    // An SQL source table is read whole: record order reads each record once, in file order.
    m_currentIndex = primary.FieldCount == 0 || m_sqlFlags.QuerySource ? RecordOrderIndex : 0;
    m_iter = std::make_unique<TIndexIterator>(m_table->IndexFile(), this, 0);
    m_boundsPending = true;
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
        TRecord* r = nullptr;
        data.GetRecord(nullptr, n, false, false, true, r);
        const uint8_t status = r->Status() == rsInUse ? rsInUse : rsDeleted;
        const int32_t id = r->RecordId();
        data.ReleaseRecord(r);
        if (status == rsInUse) file.IncRecordCount();
        uint8_t key[SysDeletedKeySize];
        BuildDeletedKey(status, id, key);
        TIndexPath path;
        if (!AddIndexKey(file, nullptr, SysDeletedIndex, path, key, n))
            Raise(CELLAR_LOCKTIMEOUT, {}, {}, "index changed while it was rebuilt");
    }
    TDataSession* session = m_directory->Session();
    m_table->FlushBuffers(false, false, true, false, session && session->ForceBufferFlush());
    unit.Commit();
    writeLock.Release();
    RememberCounters();
}

void TDataCursor::CopyFieldDescs() {
    const std::vector<TFieldDescriptor>& stored = m_table->DataFile().FieldDescs();
    m_fields = stored;
    QualifyFieldDescs();
    if (!m_sqlFlags.ResultCursor) return;
    // A result table's fields keep the origin its statement stored with them; one that is no
    // query source only names each field as its own source.
    for (size_t i = 0; i < m_fields.size(); ++i) {
        m_fields[i].QualifiedName = stored[i].QualifiedName;
        m_fields[i].SourceDatabase = stored[i].SourceDatabase;
        if (m_sqlFlags.QuerySource) m_fields[i].SourceFieldNumber = stored[i].SourceFieldNumber;
    }
}

void TDataCursor::QualifyFieldDescs() {
    m_hasAutoInc = m_hasValidity = m_hasDefaults = false;
    const std::string database = Utf8Cut(m_directory->DatabaseNameForErrors(), QualifiedNameCapacity);
    for (TFieldDescriptor& d : m_fields) {
        m_hasAutoInc = m_hasAutoInc || d.IsAutoInc();
        m_hasValidity = m_hasValidity || d.Required || !d.MinValue.empty() || !d.MaxValue.empty();
        m_hasDefaults = m_hasDefaults || !d.DefaultValue.empty();
        d.QualifiedName = Utf8Cut(m_tableName + "." + d.Name, QualifiedNameCapacity);
        d.SourceFieldNumber = static_cast<int16_t>(d.FieldNumber);
        d.SourceDatabase = database;
    }
}

void TDataCursor::SetFieldDescs(std::vector<TFieldDescriptor> fields, std::vector<TOwnedExpTree> calculated) {
    RequireOpen();
    calculated.resize(fields.size());
    ValidateFieldDescs(fields, false, {DatabaseNameForErrors(), m_tableName});
    // Plain fields read and write the table's bytes: each takes its source field's layout, so a
    // descriptor can never point at the wrong bytes.
    const std::vector<TFieldDescriptor>& table = m_table->DataFile().FieldDescs();
    for (size_t i = 0; i < fields.size(); ++i) {
        TFieldDescriptor& d = fields[i];
        if (calculated[i]) {
            if (d.IsBlob() || d.IsAutoInc()) Raise(CELLAR_INVALIDFLDTYPE, d.Name);
            continue;
        }
        const uint16_t source =
            d.SourceFieldNumber > 0 ? static_cast<uint16_t>(d.SourceFieldNumber) : d.FieldNumber;
        const auto found = std::find_if(table.begin(), table.end(),
                                        [&](const TFieldDescriptor& t) { return t.FieldNumber == source; });
        if (found == table.end() || found->FieldType != d.FieldType || found->Offset != d.Offset ||
            found->PhysicalSize != d.PhysicalSize)
            Raise(CELLAR_INVALIDFLDTYPE, d.Name);
        d.SubType = found->SubType;
        d.Size = found->Size;
        d.Scale = found->Scale;
        d.PhysicalSize = found->PhysicalSize;
        d.PhysicalScale = found->PhysicalScale;
        d.Offset = found->Offset;
        d.Appended = found->Appended;
        if (d.SourceFieldNumber <= 0) d.SourceFieldNumber = static_cast<int16_t>(source);
    }
    // The value rules (required, minimum, maximum, default, case) of a plain field become its
    // table field's for this cursor's writes.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (calculated[i]) continue;
        const TFieldDescriptor& d = fields[i];
        for (TFieldDescriptor& own : m_fields) {
            if (own.FieldNumber != static_cast<uint16_t>(d.SourceFieldNumber)) continue;
            own.Required = d.Required;
            own.MinValue = d.MinValue;
            own.MaxValue = d.MaxValue;
            own.DefaultValue = d.DefaultValue;
            own.CharCase = d.CharCase;
        }
    }
    m_hasAutoInc = m_hasValidity = m_hasDefaults = false;
    for (const TFieldDescriptor& d : m_fields) {
        m_hasAutoInc = m_hasAutoInc || d.IsAutoInc();
        m_hasValidity = m_hasValidity || d.Required || !d.MinValue.empty() || !d.MaxValue.empty();
        m_hasDefaults = m_hasDefaults || !d.DefaultValue.empty();
    }
    ClearComputedFields();
    m_recordSize = m_table->PhysicalRecordSize();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!calculated[i]) continue;
        TFieldDescriptor& d = fields[i];
        if (m_recordSize + d.PhysicalSize + 1u > MaxRecordSize) Raise(CELLAR_RECTOOBIG, d.Name);
        d.Offset = static_cast<uint16_t>(m_recordSize);
        d.Appended = 1;
        d.SourceFieldNumber = 0;
        m_recordSize += d.PhysicalSize + 1u;
        TComputedField field;
        field.Desc = d;
        field.Expression = calculated[i].release();
        m_computed.push_back(std::move(field));
    }
    m_view = std::move(fields);
    m_viewActive = true;
    m_record.resize(m_recordSize, 0);
    if (GetCurrentRecordNo() != 0) EvaluateComputedFields(m_record.data());
}

bool TDataCursor::IsComputedDesc(const TFieldDescriptor& d) const {
    for (const TComputedField& c : m_computed)
        if (c.Desc.FieldNumber == d.FieldNumber && c.Desc.Offset == d.Offset) return true;
    return false;
}

std::vector<TOwnedExpTree> TDataCursor::CopyComputedTrees() const {
    std::vector<TOwnedExpTree> trees;
    for (const TFieldDescriptor& d : m_view) {
        TExpToken* tree = nullptr;
        for (const TComputedField& c : m_computed)
            if (d.Appended && c.Desc.FieldNumber == d.FieldNumber) tree = CopyExpressionTree(c.Expression);
        trees.emplace_back(tree);
    }
    return trees;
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
    m_iter.reset();
    m_physical = 0;
    m_recordSeq = 0;
    m_boundsPending = true;
    m_record.clear();
    m_atBOF = m_atEOF = true;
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
        if (!exclusive) m_table->FlushBuffers(false, false, true, false, true);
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
        TFilter* copy = clone->m_filters->AddFilter(f->CallbackOwner(), nullptr, std::move(tree),
                                                    f->IsCallback() ? f->Callback() : TFilterCallback{},
                                                    f->Late(), f->Estimate(), f->Count(), false, false);
        if (f->Active()) {
            copy->Activate();
            anyActive = true;
        }
    }
    if (anyActive) clone->m_filters->UpdateVisibleSetUse();
    if (m_rangeActive || anyActive) clone->RebuildOrder();
    if (current == 0 || !clone->StandOnRecord(current)) {
        clone->m_atBOF = m_atBOF;
        clone->m_atEOF = m_atEOF;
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
}

bool TDataCursor::CountersChanged() const {
    // An exclusive table shared by cursors of this process (clones) still tells them of each
    // other's writes through its counters.
    if (!m_table || m_filesReadOnly || (m_exclusive && !m_shareExclusive && m_table->OpenCount() <= 1))
        return false;
    return m_seenCounters[0] != m_table->DataChangeCounter() ||
           m_seenCounters[1] != m_table->IndexChangeCounter() ||
           m_seenCounters[2] != (m_table->BlobFileOpen() ? m_table->BlobChangeCounter() : 0);
}

bool TDataCursor::CheckRefresh() {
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
        // only a moved counter reads the headers and drops the caches.
        if (m_table->DataFile().StoredChangeCounter() != m_table->DataChangeCounter())
            changed = m_table->CheckForChanges();
    }
    if (changed || CountersChanged()) {
        RememberCounters();
        RebuildOrder();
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
    if (!m_iter || !m_iter->Valid() || m_iter->RecordNo() != n) return 1;
    TIndexFile& file = m_table->IndexFile();
    if (m_iter->PageNumber() < 1 || m_iter->PageNumber() >= file.PageLimit(m_currentIndex)) return 1;
    TPinnedPage hold(file);
    if (!file.GetExistingPage(nullptr, m_currentIndex, m_iter->PageNumber(), hold.Slot())) return 1;
    if (!IsLeafType(hold->PageType) || m_iter->Slot() > hold->EntryCount() ||
        hold->GetValue(m_iter->Slot()) != n)
        return 1;
    return 1 + hold->CountConsecutiveRecords(m_iter->Slot(), forward, max - 1);
}

void TDataCursor::ReportLogLine(const std::string& line) {
    m_callbacks.ReportLogLine(this, line);
}

// ---- Field descriptors and buffers ---------------------------------------------------------

int TDataCursor::GetFieldCount() const {
    return static_cast<int>(m_viewActive ? m_view.size() : m_fields.size());
}

const TFieldDescriptor& TDataCursor::GetFieldDesc(int position) const {
    if (m_viewActive) {
        if (position < 1 || position > static_cast<int>(m_view.size()))
            Raise(CELLAR_OUTOFRANGE, std::to_string(position));
        return m_view[static_cast<size_t>(position - 1)];
    }
    const int stored = static_cast<int>(m_fields.size());
    if (position < 1 || position > stored + static_cast<int>(m_computed.size()))
        Raise(CELLAR_OUTOFRANGE, std::to_string(position));
    if (position > stored) return m_computed[static_cast<size_t>(position - stored - 1)].Desc;
    return m_fields[static_cast<size_t>(position - 1)];
}

const TFieldDescriptor& TDataCursor::GetFieldDescByNumber(int number) const {
    if (m_viewActive) {
        for (const TFieldDescriptor& d : m_view)
            if (d.FieldNumber == number) return d;
        Raise(CELLAR_OUTOFRANGE, std::to_string(number));
    }
    for (const TFieldDescriptor& d : m_fields)
        if (d.FieldNumber == number) return d;
    for (const TComputedField& c : m_computed)
        if (c.Desc.FieldNumber == number) return c.Desc;
    Raise(CELLAR_OUTOFRANGE, std::to_string(number));
}

int TDataCursor::GetFieldPosition(const std::string& name) const {
    const std::string wanted = TrimmedName(name);
    if (m_viewActive) {
        for (size_t i = 0; i < m_view.size(); ++i)
            if (SameText(m_view[i].Name, wanted)) return static_cast<int>(i + 1);
        return 0;
    }
    if (const int position = GetTableFieldNumber(name)) return position;
    for (size_t i = 0; i < m_computed.size(); ++i)
        if (SameText(m_computed[i].Desc.Name, wanted)) return static_cast<int>(m_fields.size() + i + 1);
    return 0;
}

int TDataCursor::GetTableFieldNumber(const std::string& name) const {
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (SameText(m_fields[i].Name, TrimmedName(name))) return static_cast<int>(i + 1);
    return 0;
}

int TDataCursor::GetBlobFieldCount() const {
    return static_cast<int>(
        std::count_if(m_fields.begin(), m_fields.end(), [](auto& d) { return d.IsBlob(); }));
}

void TDataCursor::ClearRecordBuffer(uint8_t* buffer) const {
    vorn::ClearRecordBuffer(buffer, m_recordSize);
}

void TDataCursor::InitRecordBuffer(uint8_t* buffer) const {
    if (!m_hasDefaults) {
        vorn::ClearRecordBuffer(buffer, m_recordSize);
        return;
    }
    vorn::InitRecordBuffer(buffer, m_recordSize, m_fields, m_languageId, m_sortId, DatabaseNameForErrors(),
                           m_tableName);
}

void TDataCursor::GetFieldValue(int position, const uint8_t* buffer, bool& blank, uint8_t* value) const {
    vorn::GetFieldValue(buffer, GetFieldDesc(position), blank, value);
}

void TDataCursor::SetFieldValue(int position, uint8_t* buffer, bool blobEmpty, bool force,
                                const uint8_t* value) const {
    const TFieldDescriptor& d = GetFieldDesc(position);
    const bool computed = IsComputedDesc(d);
    if (computed && !force) return;
    vorn::SetFieldValue(buffer, d, blobEmpty, value, m_languageId, m_sortId);
    if (!computed) EvaluateComputedFields(buffer);
}

void TDataCursor::GetFieldValueByNumber(int number, const uint8_t* buffer, bool& blank,
                                        uint8_t* value) const {
    vorn::GetFieldValue(buffer, GetFieldDescByNumber(number), blank, value);
}

void TDataCursor::SetFieldValueByNumber(int number, uint8_t* buffer, bool blobEmpty,
                                        const uint8_t* value) const {
    const TFieldDescriptor& d = GetFieldDescByNumber(number);
    if (IsComputedDesc(d)) return;
    vorn::SetFieldValue(buffer, d, blobEmpty, value, m_languageId, m_sortId);
    EvaluateComputedFields(buffer);
}

int TDataCursor::AddComputedField(const std::string& name, uint8_t fieldType, uint8_t size,
                                  const std::string& expression) {
    RequireOpen();
    TFieldDescriptor d;
    d.Name = name;
    d.FieldType = fieldType;
    d.Size = size;
    uint16_t number = 0;
    for (const TFieldDescriptor& f : m_fields)
        number = std::max(number, f.FieldNumber);
    for (const TComputedField& c : m_computed)
        number = std::max(number, c.Desc.FieldNumber);
    for (const TFieldDescriptor& v : m_view)
        number = std::max(number, v.FieldNumber);
    d.FieldNumber = static_cast<uint16_t>(number + 1);
    // The name, type and size checks of table fields, against the stored and computed fields.
    std::vector<TFieldDescriptor> all = m_fields;
    for (const TComputedField& c : m_computed)
        all.push_back(c.Desc);
    all.push_back(d);
    ValidateFieldDescs(all, false, {DatabaseNameForErrors(), m_tableName});
    d = all.back();
    // BLOB values live in the table's BLOB file, which a value that is never stored has no place in.
    if (d.IsBlob() || d.IsAutoInc()) Raise(CELLAR_INVALIDFLDTYPE, d.Name);
    if (m_recordSize + d.PhysicalSize + 1u > MaxRecordSize) Raise(CELLAR_RECTOOBIG, d.Name);

    // Parse and bind errors name the field, as every other error of a field definition does.
    TExpTreeHolder tree;
    try {
        TExpressionParser parser;
        parser.DatabaseName = DatabaseNameForErrors();
        parser.TableName = m_tableName;
        parser.ErrorCode = CELLAR_INVALIDFLDTYPE;
        parser.ContextName = "computed field " + d.Name;
        tree.reset(parser.ParseText(expression, poAllowPredicates));
        if (!tree.get()) Raise(CELLAR_INVALIDFLDTYPE, d.Name);
        // Bound against the stored fields only, so that no computed field depends on another.
        TColumnLookup lookup = [this](TExprOwner*, TExpToken* node) { return FilterResolveColumn(node); };
        BindExpression(CELLAR_INVALIDFLDTYPE, DatabaseNameForErrors(), m_tableName, false, false, lookup,
                       nullptr, nullptr, tree.get(), "computed field " + d.Name);
        if (tree.get()->DataType != ftUnknown && tree.get()->DataType != d.FieldType &&
            !CheckCastTypes(d.FieldType, tree.get()->DataType))
            Raise(CELLAR_INVALIDFLDTYPE, d.Name);
    } catch (const ECellarEngineError& e) {
        if (e.ErrorCode != CELLAR_INVALIDFLDTYPE || !e.ContextField.empty()) throw;
        RaiseTableError(CELLAR_INVALIDFLDTYPE, DatabaseNameForErrors(), m_tableName, d.Name, {},
                        e.ContextDetail);
    }

    d.Offset = static_cast<uint16_t>(m_recordSize);
    d.Appended = 1;
    m_recordSize += d.PhysicalSize + 1u;
    TComputedField field;
    field.Desc = d;
    field.Expression = tree.release();
    m_computed.push_back(std::move(field));
    m_record.resize(m_recordSize, 0);
    if (GetCurrentRecordNo() != 0) EvaluateComputedFields(m_record.data());
    if (m_viewActive) {
        m_view.push_back(d);
        return static_cast<int>(m_view.size());
    }
    return static_cast<int>(m_fields.size() + m_computed.size());
}

void TDataCursor::EvaluateComputedFields(uint8_t* buffer) const {
    if (m_computed.empty()) return;
    auto* self = const_cast<TDataCursor*>(this);
    TColumnCallback column = [self](TExprSource*, const uint8_t* record, TExpToken* node) {
        self->FilterColumnValue(record, node);
    };
    for (const TComputedField& c : m_computed) {
        const TFieldDescriptor& d = c.Desc;
        TExpToken* result =
            EvaluateExpression(c.Expression, buffer, self->FilterSource(), m_sortId, m_languageId, column);
        TExpToken* value = NewExpToken();
        value->DataType = d.FieldType;
        value->SubType = d.SubType;
        value->Scale = d.Scale;
        value->SetCapacity(ConvertBufferSize + 8);
        value->DataSize = d.FieldType == ftString ? d.Size + 1 : static_cast<int32_t>(FieldValueSize(d));
        value->IsNull = false;
        if (result->IsNull)
            value->IsNull = true;
        else
            ConvertResultValue(value, result);
        ReleaseExpToken(result);
        vorn::SetFieldValue(buffer, d, false, value->IsNull ? nullptr : value->Data, m_languageId, m_sortId);
        ReleaseExpToken(value);
    }
}

void TDataCursor::ClearComputedFields() {
    for (TComputedField& c : m_computed)
        FreeExpressionTree(c.Expression);
    m_computed.clear();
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

// ---- Index selection -----------------------------------------------------------------------

int TDataCursor::GetIndexCount() const {
    return m_table ? m_table->IndexFile().GetSecondaryCount() : 0;
}

bool TDataCursor::IsRecordOrder() const {
    if (m_currentIndex == RecordOrderIndex) return true;
    return m_currentIndex == 0 && m_table && m_table->IndexFile().GetIndexDescriptor(0).FieldCount == 0;
}

void TDataCursor::SetCurrentIndex(uint8_t index) {
    if (!m_opened) Raise(CELLAR_NOTINITIALIZED, {}, {}, "cursor not open");
    if (index != RecordOrderIndex && index > GetIndexCount())
        Raise(CELLAR_OUTOFRANGE, {}, std::to_string(index));
    if (index == m_currentIndex) return;
    if (m_remote) {
        // The server selects indexes by name; record order has none.
        if (index == RecordOrderIndex) NotYet("record order of a remote cursor by number");
        SetIndexName(index == 0 ? std::string() : m_table->IndexFile().GetIndexDescriptor(index).Name);
        return;
    }
    TReadBracket bracket(*this);
    const int32_t current = GetCurrentRecordNo();
    m_currentIndex = index;
    m_iter->SetIndex(index == RecordOrderIndex ? 0 : index);
    m_filterIndex = -1;
    m_rangeActive = false;
    m_rangeStart.clear();
    m_rangeEnd.clear();
    if (FiltersActive()) {
        m_filters->RebuildRecordSets();
        m_filters->CombineVisibleSet();
    }
    // The range's sequence numbers are counted when a record number or count asks for them: a
    // walk through the range needs only its keys.
    m_boundsPending = true;
    if (current == 0 || !StandOnRecord(current)) SetToBegin();
}

void TDataCursor::SetIndexName(const std::string& name) {
    const std::string wanted = TrimmedName(name);
    if (m_remote) {
        RequireOpen();
        m_remote->SetIndexName(wanted);
        m_currentIndex = m_remote->IndexNumber();
        m_rangeActive = false;
        m_rangeStart.clear();
        m_rangeEnd.clear();
        TakeRemoteState();
        return;
    }
    if (wanted.empty()) {
        SetCurrentIndex(0);
        return;
    }
    for (int i = 1; i <= GetIndexCount(); ++i) {
        if (SameText(m_table->IndexFile().GetIndexDescriptor(i).Name, wanted)) {
            SetCurrentIndex(static_cast<uint8_t>(i));
            return;
        }
    }
    // A range belongs to the order it was set in: it goes even when no new order comes.
    ResetRange();
    Raise(CELLAR_INVALIDINDEXNAME, {}, wanted);
}

std::string TDataCursor::GetIndexName() const {
    if (!m_table || m_currentIndex == 0 || m_currentIndex == RecordOrderIndex) return {};
    return m_table->IndexFile().GetIndexDescriptor(m_currentIndex).Name;
}

// ---- Order and position --------------------------------------------------------------------
//
// Index order: the cursor stands on its iterator's place in the current index's B+tree; record
// numbers and counts come from the subtree counts (the range's two ends as sequence numbers).
// Record order: it stands on a physical record and steps over the data file's slots.

void TDataCursor::Retry(const std::function<bool()>& op) const {
    bool restarted = false;
    for (int attempt = 0; attempt < RestartLimit; ++attempt) {
        if (op()) {
            if (restarted && !IsRecordOrder() && m_iter->Valid()) {
                // Entries may have come or gone in front of the place: its sequence number is
                // read again.
                const std::vector<uint8_t> key = m_iter->Key();
                for (int again = 0; again < RestartLimit; ++again)
                    if (m_iter->Seek(key.data(), key.size(), false)) break;
            }
            return;
        }
        // Someone else changed the table under the walk: bounds and sets are read again.
        restarted = true;
        m_boundsPending = true;
        if (FiltersActive()) {
            m_filters->RebuildRecordSets();
            m_filters->CombineVisibleSet();
        }
    }
    Raise(CELLAR_LOCKTIMEOUT, {}, {}, "table kept changing while it was read");
}

void TDataCursor::RebuildOrder(bool rebuildSets) {
    const int32_t current = GetCurrentRecordNo();
    const TIndexIterator::TPlace place = m_iter->Place();
    const int32_t physical = m_physical;
    const bool bof = m_atBOF, eof = m_atEOF;
    if (FiltersActive()) {
        if (rebuildSets) m_filters->RebuildRecordSets();
        m_filters->CombineVisibleSet();
    }
    m_boundsPending = true;
    ComputeRangeBounds();
    if (current != 0) {
        if (!StandOnRecord(current)) StandNear(place, physical);
        return;
    }
    m_atBOF = bof;
    m_atEOF = eof;
    if (CountInOrder() == 0) m_atBOF = m_atEOF = true;
    if (!m_record.empty()) ClearRecordBuffer(m_record.data());
}

void TDataCursor::ComputeRangeBounds() const {
    m_boundsPending = false;
    if (IsRecordOrder()) {
        m_rangeStartSeq = 1;
        m_rangeEndSeq = m_table->IndexFile().GetRecordCount();
        return;
    }
    TIndexIterator walk(m_table->IndexFile(), const_cast<TDataCursor*>(this), m_currentIndex);
    const bool fromStart = m_rangeActive && !m_rangeStart.empty();
    const bool toEnd = m_rangeActive && !m_rangeEnd.empty();
    if (fromStart && toEnd &&
        CompareIndexKeys(m_table->IndexFile().KeyLayout(m_currentIndex), m_rangeStart.data(),
                         m_rangeEnd.data(), std::min(m_rangeStartLength, m_rangeEndLength)) > 0) {
        m_rangeStartSeq = m_rangeEndSeq = 0;
        return;
    }
    Retry([&] {
        int64_t before = 0, upTo = 0;
        if (fromStart && !walk.CountBefore(m_rangeStart.data(), m_rangeStartLength, false, before))
            return false;
        if (toEnd ? !walk.CountBefore(m_rangeEnd.data(), m_rangeEndLength, true, upTo) : !walk.Total(upTo))
            return false;
        m_rangeStartSeq = before + 1;
        m_rangeEndSeq = upTo;
        return true;
    });
}

int64_t TDataCursor::CountInOrder() const {
    if (FiltersActive()) return m_filters->VisibleCount;
    if (m_boundsPending) ComputeRangeBounds();
    if (IsRecordOrder()) return m_table->IndexFile().GetRecordCount();
    if (m_rangeStartSeq <= 0 || m_rangeEndSeq <= 0) return 0;
    return std::max<int64_t>(m_rangeEndSeq - m_rangeStartSeq + 1, 0);
}

bool TDataCursor::OrderIsEmpty() const {
    if (!m_boundsPending || !m_rangeActive || IsRecordOrder() || FiltersActive()) return CountInOrder() == 0;
    // Counting descends to both ends of the range; the seek reads the pages the first step
    // through it needs anyway.
    TIndexIterator walk(m_table->IndexFile(), const_cast<TDataCursor*>(this), m_currentIndex);
    bool empty = true;
    Retry([&] {
        if (!walk.Seek(m_rangeStart.empty() ? nullptr : m_rangeStart.data(), m_rangeStartLength, false))
            return false;
        empty = !walk.Valid() || OutsideRange(walk.Key().data(), true);
        return true;
    });
    return empty;
}

bool TDataCursor::Visible(int32_t recordNo) const {
    return !FiltersActive() || m_filters->IsVisible(recordNo);
}

bool TDataCursor::OutsideRange(const uint8_t* key, bool forward) const {
    if (!m_rangeActive || IsRecordOrder()) return false;
    const TIndexKeyLayout& layout = m_table->IndexFile().KeyLayout(m_currentIndex);
    if (forward)
        return !m_rangeEnd.empty() && CompareIndexKeys(layout, key, m_rangeEnd.data(), m_rangeEndLength) > 0;
    return !m_rangeStart.empty() &&
           CompareIndexKeys(layout, key, m_rangeStart.data(), m_rangeStartLength) < 0;
}

bool TDataCursor::RecordVisible(int32_t recordNo, bool& visible) {
    if (FiltersActive()) {
        visible = m_filters->IsVisible(recordNo);
        return true;
    }
    TDataFile& data = m_table->DataFile();
    TRecordPin r(data);
    if (!data.GetRecord(this, recordNo, true, false, true, r.Record())) return false;
    visible = r->Status() == rsInUse;
    return true;
}

bool TDataCursor::SettleOnEntry(bool forward, bool& found) {
    for (;;) {
        if (!m_iter->Valid() || OutsideRange(m_iter->Key().data(), forward)) {
            found = false;
            return true;
        }
        if (Visible(m_iter->RecordNo())) {
            found = true;
            return true;
        }
        if (!(forward ? m_iter->Next() : m_iter->Prior())) return false;
    }
}

bool TDataCursor::SettleOnRecord(int32_t from, bool forward, bool& found) {
    const int32_t count = m_table->PhysicalRecordCount();
    for (int32_t n = from; n >= 1 && n <= count; n += forward ? 1 : -1) {
        bool visible = false;
        if (!RecordVisible(n, visible)) return false;
        if (visible) {
            m_physical = n;
            found = true;
            return true;
        }
    }
    found = false;
    return true;
}

bool TDataCursor::MoveToEnd(bool last) {
    bool found = false;
    if (IsRecordOrder()) {
        Retry([&] { return SettleOnRecord(last ? m_table->PhysicalRecordCount() : 1, !last, found); });
        if (found) m_recordSeq = last ? CountInOrder() : 1;
        return found;
    }
    const TIndexIterator::TPlace saved = m_iter->Place();
    Retry([&] {
        const bool seeked =
            last ? m_iter->SeekBefore(m_rangeActive && !m_rangeEnd.empty() ? m_rangeEnd.data() : nullptr,
                                      m_rangeEndLength, true)
                 : m_iter->Seek(m_rangeActive && !m_rangeStart.empty() ? m_rangeStart.data() : nullptr,
                                m_rangeStartLength, false);
        return seeked && SettleOnEntry(!last, found);
    });
    if (!found) m_iter->SetPlace(saved);
    return found;
}

bool TDataCursor::MoveStep(bool forward) {
    bool found = false;
    if (IsRecordOrder()) {
        const int32_t from = m_physical;
        Retry([&] { return SettleOnRecord(from + (forward ? 1 : -1), forward, found); });
        if (found && m_recordSeq > 0) m_recordSeq += forward ? 1 : -1;
        if (!found) m_physical = from;
        return found;
    }
    const TIndexIterator::TPlace saved = m_iter->Place();
    Retry([&] {
        m_iter->SetPlace(saved);
        return (forward ? m_iter->Next() : m_iter->Prior()) && SettleOnEntry(forward, found);
    });
    if (!found) m_iter->SetPlace(saved);
    return found;
}

void TDataCursor::StandHere() {
    m_atBOF = m_atEOF = false;
    LoadRecord(GetCurrentRecordNo(), true);
}

bool TDataCursor::StandOnRecord(int32_t recordNo) {
    if (recordNo == 0) return false;
    if (IsRecordOrder()) {
        if (recordNo > m_table->PhysicalRecordCount()) return false;
        bool visible = false;
        Retry([&] { return RecordVisible(recordNo, visible); });
        if (!visible) return false;
        m_physical = recordNo;
        // The last slot (a new record) is the last of the order; elsewhere the place is
        // counted when it is asked for.
        m_recordSeq = recordNo == m_table->PhysicalRecordCount() ? CountInOrder() : 0;
        StandHere();
        return true;
    }
    const std::vector<uint8_t> key = KeyOfRecordNo(recordNo);
    if (key.empty() || OutsideRange(key.data(), true) || OutsideRange(key.data(), false) ||
        !Visible(recordNo))
        return false;
    const TIndexIterator::TPlace saved = m_iter->Place();
    Retry([&] { return m_iter->Seek(key.data(), key.size(), false); });
    if (!m_iter->Valid() || m_iter->RecordNo() != recordNo) {
        m_iter->SetPlace(saved);
        return false;
    }
    StandHere();
    return true;
}

void TDataCursor::StandNear(const TIndexIterator::TPlace& place, int32_t physical) {
    bool found = false;
    if (IsRecordOrder()) {
        Retry([&] { return SettleOnRecord(physical, true, found); });
        if (found) m_recordSeq = 0;
    } else if (place.Valid) {
        // The entry that now follows the key, else the last.
        Retry([&] {
            return m_iter->Seek(place.Key.data(), place.Key.size(), false) && SettleOnEntry(true, found);
        });
    }
    if (found || MoveToEnd(true)) {
        StandHere();
        return;
    }
    SetToBegin();
}

int32_t TDataCursor::GetCurrentRecordNo() const {
    if (m_atBOF || m_atEOF) return 0;
    if (m_remote) return m_opened ? m_remote->CursorState().CurrentRecordNo : 0;
    if (IsRecordOrder()) return m_physical;
    return m_iter && m_iter->Valid() ? m_iter->RecordNo() : 0;
}

bool TDataCursor::LoadRecord(int32_t recordNo, bool forward) {
    m_record.assign(m_recordSize, 0);
    if (recordNo == 0) return false;
    TDataFile& data = m_table->DataFile();
    for (int attempt = 0; attempt < RestartLimit; ++attempt) {
        TRecord* r = nullptr;
        if (data.GetRecord(this, recordNo, true, true, forward, r)) {
            std::memcpy(m_record.data(), r->Buffer(), std::min<uint32_t>(m_recordSize, r->RecordSize()));
            data.ReleaseRecord(r);
            EvaluateComputedFields(m_record.data());
            return true;
        }
        m_boundsPending = true; // the table changed under the fetch
    }
    Raise(CELLAR_LOCKTIMEOUT, {}, {}, "table kept changing while it was read");
}

bool TDataCursor::WalkKeys(int index, const uint8_t* start, size_t startLength, const uint8_t* end,
                           size_t endLength, const std::function<void(int32_t)>& each) {
    TIndexIterator walk(m_table->IndexFile(), this, index);
    const TIndexIterator::TBounds range{start, startLength, end, endLength};
    return walk.WalkRanges(&range, 1, each);
}

int64_t TDataCursor::CountKeysBetween(int index, const uint8_t* start, size_t startLength, const uint8_t* end,
                                      size_t endLength) {
    TIndexFile& file = m_table->IndexFile();
    if (start && end) {
        const int c = CompareIndexKeys(file.KeyLayout(index), start, end, std::min(startLength, endLength));
        if (c > 0) return 0;
    }
    TIndexIterator walk(file, this, index);
    int64_t first = 0, last = 0;
    if (start && !walk.CountBefore(start, startLength, false, first)) return -1;
    if (end ? !walk.CountBefore(end, endLength, true, last) : !walk.Total(last)) return -1;
    return std::max<int64_t>(last - first, 0);
}

// ---- Keys, find and ranges ------------------------------------------------------------------

std::vector<uint8_t> TDataCursor::BuildKeyFromRecord(const uint8_t* record) const {
    TIndexFile& file = m_table->IndexFile();
    const size_t size =
        static_cast<size_t>(std::max<int>(file.GetIndexDescriptor(m_currentIndex).KeySize, 0));
    std::vector<uint8_t> key(std::max<size_t>(size, MaxIndexKeySize), 0);
    BuildRecordKey(file.KeyLayout(m_currentIndex), record, key.data());
    key.resize(size);
    return key;
}

std::vector<uint8_t> TDataCursor::KeyOfRecordNo(int32_t recordNo) const {
    TDataFile& data = m_table->DataFile();
    if (recordNo < 1 || recordNo > m_table->PhysicalRecordCount()) return {};
    TRecordPin r(data);
    data.GetRecord(nullptr, recordNo, false, false, true, r.Record());
    if (r->Status() != rsInUse) return {};
    std::vector<uint8_t> image(r->Buffer(), r->Buffer() + r->RecordSize());
    r.Release();
    return BuildKeyFromRecord(image.data());
}

size_t TDataCursor::KeyPrefixLength(int32_t fieldCount, int32_t partialLength, bool& prefixSearch) const {
    const TIndexDescriptor desc = m_table->IndexFile().GetIndexDescriptor(m_currentIndex);
    const TIndexKeyLayout& layout = m_table->IndexFile().KeyLayout(m_currentIndex);
    const int32_t fields = layout.FieldCount;
    prefixSearch =
        (fieldCount > 0 && fieldCount < fields) || !desc.Unique || (fieldCount == 0 && partialLength > 0);
    if (!prefixSearch) return static_cast<size_t>(desc.KeySize);
    int32_t n = fieldCount;
    if (n <= 0 && partialLength <= 0) n = fields;
    n = std::clamp(n, 0, fields);
    size_t length = 0;
    for (int32_t i = 0; i < n; ++i)
        length += KeyLength(layout.Fields[static_cast<size_t>(i)].FieldType,
                            layout.Fields[static_cast<size_t>(i)].Size) +
                  1;
    if (partialLength > 0) length += static_cast<size_t>(partialLength) + 1;
    return std::min(length, static_cast<size_t>(desc.KeySize));
}

bool TDataCursor::SeekKey(const uint8_t* key, size_t length) {
    // The first entry of the range not below the key, else the last entry of the range.
    bool found = false;
    const TIndexKeyLayout& layout = m_table->IndexFile().KeyLayout(m_currentIndex);
    const bool belowStart =
        m_rangeActive && !m_rangeStart.empty() &&
        CompareIndexKeys(layout, key, m_rangeStart.data(), std::min(length, m_rangeStartLength)) < 0;
    Retry([&] {
        const bool seeked = belowStart ? m_iter->Seek(m_rangeStart.data(), m_rangeStartLength, false)
                                       : m_iter->Seek(key, length, false);
        return seeked && SettleOnEntry(true, found);
    });
    return found || MoveToEnd(true);
}

bool TDataCursor::FindKey(bool raw, const uint8_t* keyOrRecord, int32_t fieldCount, bool nearest,
                          int32_t partialLength, uint8_t* outRecord) {
    if (!m_opened || IsRecordOrder() || keyOrRecord == nullptr) return false;
    if (m_remote) {
        std::vector<uint8_t> record;
        const bool found = m_remote->FindKey(RemoteKey(raw, keyOrRecord), fieldCount, nearest,
                                             static_cast<uint8_t>(std::clamp(partialLength, 0, 255)),
                                             outRecord ? &record : nullptr);
        TakeRemoteState();
        if (outRecord) TakeRemoteRecord(record, outRecord);
        return found;
    }
    TReadBracket bracket(*this);
    const size_t keySize =
        static_cast<size_t>(m_table->IndexFile().GetIndexDescriptor(m_currentIndex).KeySize);
    std::vector<uint8_t> key =
        raw ? std::vector<uint8_t>(keyOrRecord, keyOrRecord + keySize) : BuildKeyFromRecord(keyOrRecord);
    bool prefix = false;
    const size_t length = KeyPrefixLength(fieldCount, partialLength, prefix);
    const TIndexIterator::TPlace saved = m_iter->Place();
    const bool bof = m_atBOF, eof = m_atEOF;
    const bool placed = SeekKey(key.data(), length);
    const TIndexKeyLayout& layout = m_table->IndexFile().KeyLayout(m_currentIndex);
    const bool found = placed && CompareIndexKeys(layout, m_iter->Key().data(), key.data(), length) == 0;
    if (found || ((prefix || nearest) && placed)) {
        StandHere();
    } else if (!placed) {
        SetToBegin();
    } else {
        // An exact search that missed leaves the cursor where it was.
        m_iter->SetPlace(saved);
        m_atBOF = bof;
        m_atEOF = eof;
    }
    if (outRecord) {
        if (GetCurrentRecordNo() != 0)
            std::memcpy(outRecord, m_record.data(), m_recordSize);
        else
            ClearRecordBuffer(outRecord);
    }
    return found;
}

void TDataCursor::SetRange(bool raw, const uint8_t* start, int32_t startCount, const uint8_t* end,
                           int32_t endCount) {
    if (!m_opened || IsRecordOrder()) return;
    if (m_remote) {
        m_rangeStart = start ? RemoteKey(raw, start) : std::vector<uint8_t>{};
        m_rangeEnd = end ? RemoteKey(raw, end) : std::vector<uint8_t>{};
        m_rangeStartLength = m_rangeStart.size();
        m_rangeEndLength = m_rangeEnd.size();
        m_remote->SetRange(start ? &m_rangeStart : nullptr, startCount, end ? &m_rangeEnd : nullptr,
                           endCount);
        m_rangeActive = true;
        TakeRemoteState();
        return;
    }
    TReadBracket bracket(*this);
    const size_t keySize =
        static_cast<size_t>(m_table->IndexFile().GetIndexDescriptor(m_currentIndex).KeySize);
    auto keyOf = [&](const uint8_t* given) {
        return raw ? std::vector<uint8_t>(given, given + keySize) : BuildKeyFromRecord(given);
    };
    bool prefix = false;
    m_rangeStart.clear();
    m_rangeEnd.clear();
    m_rangeStartLength = m_rangeEndLength = 0;
    if (start) {
        m_rangeStart = keyOf(start);
        m_rangeStartLength = KeyPrefixLength(startCount, 0, prefix);
    }
    if (end) {
        m_rangeEnd = keyOf(end);
        m_rangeEndLength = KeyPrefixLength(endCount, 0, prefix);
    }
    m_rangeActive = true;
    StayOrBegin();
}

void TDataCursor::ResetRange() {
    if (!m_rangeActive) return;
    if (m_remote) {
        m_remote->ResetRange();
        m_rangeActive = false;
        m_rangeStart.clear();
        m_rangeEnd.clear();
        TakeRemoteState();
        return;
    }
    TReadBracket bracket(*this);
    m_rangeActive = false;
    m_rangeStart.clear();
    m_rangeEnd.clear();
    StayOrBegin();
}

void TDataCursor::PadKey(uint8_t* key, size_t prefix, bool high) const {
    if (IsRecordOrder()) return;
    const TIndexKeyLayout layout = KeyLayoutOf(m_currentIndex);
    const size_t size = IndexKeySize(layout);
    if (prefix >= size) return;
    // The rest of the key takes the bytes of the index's lowest or highest key: 0 or 255, and
    // under a language the first or last character of the character order in text segments.
    TCharMap map{};
    if (layout.LanguageId != 0) GetCharMap(layout.LanguageId, layout.SortId, map);
    std::vector<uint8_t> extreme(size);
    if (high)
        HighestKey(layout, map, extreme.data());
    else
        LowestKey(layout, map, extreme.data());
    std::copy(extreme.begin() + static_cast<std::ptrdiff_t>(prefix), extreme.end(), key + prefix);
}

void TDataCursor::PadKeyLow(uint8_t* key, size_t prefix) const {
    PadKey(key, prefix, false);
}

void TDataCursor::PadKeyHigh(uint8_t* key, size_t prefix) const {
    PadKey(key, prefix, true);
}

void TDataCursor::StayOrBegin(bool rebuildSets) {
    const int32_t current = GetCurrentRecordNo();
    if (FiltersActive()) {
        if (rebuildSets) m_filters->RebuildRecordSets();
        m_filters->CombineVisibleSet();
    }
    // The range's sequence numbers are counted when a record number or count asks for them: a
    // walk through the range needs only its keys.
    m_boundsPending = true;
    if (current == 0 || !StandOnRecord(current)) SetToBegin();
}

// ---- Record numbers and bookmarks ----------------------------------------------------------

int32_t TDataCursor::GetRecNo() const {
    if (m_remote) return m_remote->CursorState().SequenceNo;
    if (GetCurrentRecordNo() == 0) return 0;
    if (IsRecordOrder()) {
        if (m_recordSeq == 0) {
            // Counted once after a jump; steps keep it.
            int64_t seq = 0;
            auto* self = const_cast<TDataCursor*>(this);
            for (int32_t n = 1; n <= m_physical; ++n) {
                bool visible = false;
                Retry([&] { return self->RecordVisible(n, visible); });
                if (visible) ++seq;
            }
            m_recordSeq = seq;
        }
        return static_cast<int32_t>(m_recordSeq);
    }
    if (m_boundsPending) ComputeRangeBounds();
    int64_t seq = m_iter->Sequence();
    if (seq == 0) {
        // An index without counts: the entries in front are counted.
        TIndexIterator walk(m_table->IndexFile(), const_cast<TDataCursor*>(this), m_currentIndex);
        const std::vector<uint8_t> key = m_iter->Key();
        Retry([&] { return walk.CountBefore(key.data(), key.size(), false, seq); });
        ++seq;
    }
    // Filters do not renumber: the place in the range counts every entry.
    return static_cast<int32_t>(seq - m_rangeStartSeq + 1);
}

uint16_t TDataCursor::SetToRecNo(int32_t recNo) {
    if (m_remote) {
        RequireOpen();
        m_remote->SetToRecNo(recNo);
        TakeRemoteState();
        return 0;
    }
    TReadBracket bracket(*this);
    if (recNo == 0) {
        SetToBegin();
        return 0;
    }
    if (IsRecordOrder()) {
        const int64_t count = CountInOrder();
        if (recNo == count + 1) {
            // One past the last stands after it, as a step beyond the last record would.
            SetToEnd();
            return CELLAR_NOCURRREC;
        }
        if (recNo < 0 || recNo > count) return CELLAR_NOCURRREC;
        const int32_t from = m_physical;
        const bool bof = m_atBOF, eof = m_atEOF;
        const int64_t seq = m_recordSeq;
        bool found = MoveToEnd(false);
        for (int32_t i = 1; i < recNo && found; ++i)
            found = MoveStep(true);
        if (!found) {
            m_physical = from;
            m_recordSeq = seq;
            m_atBOF = bof;
            m_atEOF = eof;
            return CELLAR_NOCURRREC;
        }
        m_recordSeq = recNo;
        StandHere();
        return 0;
    }
    if (m_boundsPending) ComputeRangeBounds();
    const int64_t size = m_rangeStartSeq > 0 && m_rangeEndSeq > 0 ? m_rangeEndSeq - m_rangeStartSeq + 1 : 0;
    if (recNo == size + 1) {
        SetToEnd();
        return CELLAR_NOCURRREC;
    }
    if (recNo < 0 || recNo > size) return CELLAR_NOCURRREC;
    const TIndexIterator::TPlace saved = m_iter->Place();
    bool found = false;
    Retry([&] { return m_iter->SeekSequence(recNo + m_rangeStartSeq - 1) && SettleOnEntry(true, found); });
    if (!found && !MoveToEnd(true)) {
        m_iter->SetPlace(saved);
        return CELLAR_NOCURRREC;
    }
    StandHere();
    return 0;
}

uint16_t TDataCursor::GetBookmarkSize() const {
    if (IsRecordOrder()) return 4;
    return static_cast<uint16_t>(
        std::max<int>(m_table->IndexFile().GetIndexDescriptor(m_currentIndex).KeySize, 0));
}

TDataCursor::TBookmark TDataCursor::GetBookmark() const {
    TBookmark mark(GetBookmarkSize(), 0);
    const int32_t n = GetCurrentRecordNo();
    if (n == 0) return mark;
    if (m_remote) {
        const std::vector<uint8_t>& key = m_remote->CursorState().PositionKey;
        std::copy_n(key.begin(), std::min(mark.size(), key.size()), mark.begin());
        return mark;
    }
    if (IsRecordOrder())
        std::memcpy(mark.data(), &n, sizeof n);
    else
        std::copy_n(m_iter->Key().begin(), std::min(mark.size(), m_iter->Key().size()), mark.begin());
    return mark;
}

int TDataCursor::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
    if (IsRecordOrder()) {
        int32_t x = 0, y = 0;
        std::memcpy(&x, a.data(), std::min(a.size(), sizeof x));
        std::memcpy(&y, b.data(), std::min(b.size(), sizeof y));
        return x < y ? -1 : x > y ? 1 : 0;
    }
    const size_t size = std::min({a.size(), b.size(), static_cast<size_t>(GetBookmarkSize())});
    const int c = CompareIndexKeys(m_table->IndexFile().KeyLayout(m_currentIndex), a.data(), b.data(), size);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool TDataCursor::SetToBookmark(const TBookmark& bookmark) {
    if (m_remote) {
        RequireOpen();
        if (bookmark.size() < GetBookmarkSize()) return false;
        const bool found = m_remote->SetToBookmark(bookmark, false, false);
        TakeRemoteState();
        return found;
    }
    TReadBracket bracket(*this);
    if (bookmark.size() < GetBookmarkSize()) return false;
    if (IsRecordOrder()) {
        int32_t n = 0;
        std::memcpy(&n, bookmark.data(), sizeof n);
        if (n == 0) return false;
        n = std::clamp(n, 1, std::max(m_table->PhysicalRecordCount(), 1));
        // The first visible record at or after it, else the last before it.
        bool found = false;
        const int32_t from = m_physical;
        Retry([&] { return SettleOnRecord(n, true, found); });
        if (!found) Retry([&] { return SettleOnRecord(n, false, found); });
        if (!found) {
            m_physical = from;
            SetToBegin();
            return false;
        }
        m_recordSeq = 0;
        StandHere();
        return m_physical == n;
    }
    // The entry of the key, or the one that now follows it.
    if (!SeekKey(bookmark.data(), GetBookmarkSize())) {
        SetToBegin();
        return false;
    }
    StandHere();
    return CompareBookmarks(GetBookmark(), bookmark) == 0;
}

void TDataCursor::SetToCursor(TDataCursor& other) {
    if (m_remote) {
        RequireOpen();
        if (!other.m_remote || !other.m_opened) Raise(CELLAR_RECNOTFOUND);
        const uint16_t result = m_remote->SetToCursor(*other.m_remote);
        TakeRemoteState();
        CheckResult(result);
        return;
    }
    TReadBracket bracket(*this);
    const int32_t n = other.GetCurrentRecordNo();
    if (n == 0) Raise(CELLAR_RECNOTFOUND);
    if (IsRecordOrder()) {
        if (!StandOnRecord(n)) Raise(CELLAR_RECNOTFOUND);
        return;
    }
    const std::vector<uint8_t> key = BuildKeyFromRecord(other.m_record.data());
    const TIndexIterator::TPlace saved = m_iter->Place();
    bool found = false;
    Retry([&] { return m_iter->Seek(key.data(), key.size(), false) && SettleOnEntry(true, found); });
    if (!found || std::memcmp(m_iter->Key().data(), key.data(), key.size()) != 0) {
        m_iter->SetPlace(saved);
        Raise(CELLAR_RECNOTFOUND);
    }
    StandHere();
}

bool TDataCursor::FindKeyWithRecord(const uint8_t* key, int32_t recordNo) {
    if (m_remote) NotYet("key look-ups by record of a remote cursor");
    if (IsRecordOrder()) return false;
    TIndexIterator walk(m_table->IndexFile(), this, m_currentIndex);
    const size_t size = GetBookmarkSize();
    Retry([&] { return walk.Seek(key, size, false); });
    return walk.Valid() && walk.RecordNo() == recordNo && std::memcmp(walk.Key().data(), key, size) == 0;
}

// ---- Moving and reading --------------------------------------------------------------------

void TDataCursor::SetToBegin() {
    if (m_remote) {
        RequireOpen();
        m_remote->SetToBegin();
        TakeRemoteState();
        if (!m_record.empty()) ClearRecordBuffer(m_record.data());
        return;
    }
    m_atBOF = true;
    m_atEOF = OrderIsEmpty();
    if (!m_record.empty()) ClearRecordBuffer(m_record.data());
}

void TDataCursor::SetToEnd() {
    if (m_remote) {
        RequireOpen();
        m_remote->SetToEnd();
        TakeRemoteState();
        if (!m_record.empty()) ClearRecordBuffer(m_record.data());
        return;
    }
    m_atEOF = true;
    m_atBOF = CountInOrder() == 0;
    if (!m_record.empty()) ClearRecordBuffer(m_record.data());
}

uint16_t TDataCursor::GetNextRecord(uint8_t* buffer) {
    if (m_remote) {
        RequireOpen();
        return RemoteMove(true, buffer);
    }
    return StepRecord(true, buffer);
}

uint16_t TDataCursor::GetPriorRecord(uint8_t* buffer) {
    if (m_remote) {
        RequireOpen();
        return RemoteMove(false, buffer);
    }
    return StepRecord(false, buffer);
}

uint16_t TDataCursor::StepRecord(bool forward, uint8_t* buffer) {
    TReadBracket bracket(*this);
    const bool fromEnd = forward ? m_atBOF : m_atEOF;
    const bool atOtherEnd = forward ? m_atEOF : m_atBOF;
    const bool found = fromEnd ? MoveToEnd(!forward) : !atOtherEnd && MoveStep(forward);
    if (!found) {
        if (forward)
            SetToEnd();
        else
            SetToBegin();
        if (buffer) ClearRecordBuffer(buffer);
        return forward ? CELLAR_EOF : CELLAR_BOF;
    }
    m_atBOF = m_atEOF = false;
    {
        TFlagGuard stepping(m_stepping);
        LoadRecord(GetCurrentRecordNo(), forward);
    }
    if (buffer) std::memcpy(buffer, m_record.data(), m_recordSize);
    return 0;
}

uint16_t TDataCursor::CopyCurrentRecord(uint8_t* target) {
    if (m_remote) {
        RequireOpen();
        std::vector<uint8_t> record;
        const uint16_t result = m_remote->CloneCurrentRecord(record);
        TakeRemoteState();
        if (result != 0) record.clear();
        record.resize(m_recordSize, 0);
        std::memcpy(target, record.data(), m_recordSize);
        if (result != 0 || ServerKeepsBlobs()) return result;
        // The copy still names the source's values: each is opened into a buffer of its own and
        // counts as changed, so that posting the copy writes values of its own.
        for (int i = 1; i <= static_cast<int>(m_fields.size()); ++i) {
            const TFieldDescriptor& d = m_fields[static_cast<size_t>(i - 1)];
            if (!d.IsBlob() || target[d.Offset] == 0) continue;
            uint32_t size = 0;
            const uint16_t code = OpenBlob(i, target, 2, false, true, size);
            if (code != 0) Raise(code, d.Name);
            FindBlob(ReadInt32LE(target + d.Offset + 1))->Modified = true;
        }
        return 0;
    }
    TReadBracket bracket(*this);
    const int32_t n = GetCurrentRecordNo();
    if (n == 0) return CELLAR_NOCURRREC;
    LoadRecord(n, true);
    std::vector<uint8_t> source = m_record;
    ClearRecordBuffer(target);
    // The table's own fields: a copy holds the whole record, whatever list the cursor shows.
    for (int i = 1; i <= static_cast<int>(m_fields.size()); ++i) {
        const TFieldDescriptor& d = m_fields[static_cast<size_t>(i - 1)];
        bool blank = false;
        uint8_t value[ValueBufferSize + 8] = {};
        vorn::GetFieldValue(source.data(), d, blank, value);
        if (blank || d.IsAutoInc()) continue;
        if (!d.IsBlob()) {
            vorn::SetFieldValue(target, d, false, value, m_languageId, m_sortId);
            continue;
        }
        uint32_t size = 0, targetSize = 0, read = 0;
        uint16_t code = OpenBlob(i, source.data(), 1, false, false, size);
        if (code == 0) {
            std::vector<uint8_t> bytes(size);
            code = OpenBlob(i, target, 2, false, true, targetSize);
            if (code == 0 && size > 0) code = GetBlob(i, source.data(), 0, bytes.data(), size, read, false);
            if (code == 0 && size > 0) code = PutBlob(i, target, 0, bytes.data(), size, false);
            const uint16_t freed = FreeBlob(i, source.data(), false);
            if (code == 0) code = freed;
        }
        if (code != 0) Raise(code, d.Name);
    }
    return 0;
}

int32_t TDataCursor::GetRecordCount() {
    if (m_remote) return m_opened ? m_remote->CursorState().RecordCount : 0;
    TReadBracket bracket(*this);
    return static_cast<int32_t>(CountInOrder());
}

uint16_t TDataCursor::GetCurrentRecord(uint8_t* buffer, bool lock) {
    if (m_remote) {
        RequireOpen();
        return RemoteGetCurrentRecord(buffer, lock);
    }
    TReadBracket bracket(*this);
    TDataSession* session = m_directory->Session();
    const bool pessimistic = !session || session->LockProtocol() == lpPessimistic;
    if (lock && GetCurrentRecordNo() != 0) {
        const int32_t n = GetCurrentRecordNo();
        if (pessimistic) {
            if (!m_exclusive) {
                // One edit at a time: a lock this cursor holds on another record goes first.
                if (m_lockedRecordNo != 0 && m_lockedRecordNo != n) CancelRecord();
                if (m_lockedRecordNo != n) LockRecord(n);
                LoadRecord(GetCurrentRecordNo(), true);
                if (buffer &&
                    (GetCurrentRecordNo() != n || std::memcmp(m_record.data(), buffer, m_recordSize) != 0)) {
                    m_table->MarkCursorLock(n, false);
                    m_table->UnlockRecord(n);
                    m_lockedRecordNo = 0;
                    Raise(CELLAR_KEYORRECDELETED);
                }
            }
        } else {
            LoadRecord(n, true);
            if (buffer && std::memcmp(m_record.data(), buffer, m_recordSize) != 0)
                Raise(CELLAR_KEYORRECDELETED);
        }
    }
    if (m_atBOF || m_atEOF) {
        if (buffer) ClearRecordBuffer(buffer);
        if (m_atBOF && m_atEOF) return CELLAR_NOCURRREC;
        return m_atBOF ? CELLAR_BOF : CELLAR_EOF;
    }
    LoadRecord(GetCurrentRecordNo(), true);
    if (buffer) std::memcpy(buffer, m_record.data(), m_recordSize);
    return 0;
}

// ---- Writing -------------------------------------------------------------------------------

bool TDataCursor::KeyExists(int index, const uint8_t* key) {
    return IndexKeyExists(m_table->IndexFile(), this, index, key);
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
    const TIndexIterator::TPlace place = m_iter->Place();
    const int32_t physical = m_physical;
    const bool bof = m_atBOF, eof = m_atEOF;
    if (othersChanged && FiltersActive()) {
        m_filters->RebuildRecordSets();
        m_filters->CombineVisibleSet();
    }
    m_boundsPending = true;
    ComputeRangeBounds();
    if (updatePosition && target != 0 && StandOnRecord(target)) return;
    if (current != 0 && StandOnRecord(current)) return;
    if (current != 0) {
        StandNear(place, physical);
        return;
    }
    m_atBOF = bof;
    m_atEOF = eof;
    if (CountInOrder() == 0) m_atBOF = m_atEOF = true;
}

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
    const bool exclusive = m_exclusive || m_filesReadOnly;
    const bool othersChanged = m_table->WriteLock() || CountersChanged();
    bool changed = false;
    bool blobChanged = false;
    int32_t n = 0;
    int32_t locked = 0;
    TBlobValues blobValues = KeepBlobValues(buffer);
    {
        TUndoOnFailure endWrite([&] {
            if (changed) RestoreBlobValues(blobValues, buffer);
            EndWrite(true, changed, locked);
        });
        // Everything the write puts on the files, evictions included, goes back if it fails.
        TTableWriteUnit unit(*m_table, !exclusive);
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

        changed = true;
        TRecordPin r(data);
        if (!data.AllocateRecord(this, r.Record()))
            Raise(CELLAR_LOCKTIMEOUT, {}, {}, "table changed under the write lock");
        n = r->RecordNumber();
        if (!exclusive) {
            m_table->LockRecord(n);
            locked = n;
        }
        const bool reused = r->Status() != rsInUse;
        const int32_t oldId = r->RecordId();
        if (keepId) {
            if (id > data.LastRecordId()) data.SetLastRecordId(id);
        } else if (data.NextRecordId() != id) {
            Raise(CELLAR_HEADERCORRUPT, {}, {}, "record id moved during append");
        }
        for (const TRecordKey& key : keys) {
            TIndexPath path;
            if (!AddIndexKey(file, this, key.Index, path, key.Bytes.data(), n))
                Raise(CELLAR_LOCKTIMEOUT, {}, {}, "index changed under the write lock");
        }
        uint8_t recordKey[SysDeletedKeySize];
        if (reused) {
            BuildDeletedKey(rsDeleted, oldId, recordKey);
            TIndexPath path;
            DeleteIndexKey(file, this, SysDeletedIndex, path, recordKey);
        }
        BuildDeletedKey(rsInUse, id, recordKey);
        TIndexPath path;
        if (!AddIndexKey(file, this, SysDeletedIndex, path, recordKey, n))
            Raise(CELLAR_LOCKTIMEOUT, {}, {}, "index changed under the write lock");
        SetRecordLink(buffer, n);
        // The words first, while the buffer still names the open BLOB values.
        UpdateRecordWords(buffer, nullptr, n);
        blobChanged = WriteRecordBlobs(buffer);
        std::memset(r->Buffer(), 0, r->RecordSize());
        std::memcpy(r->Buffer() + RecordHeaderSize, buffer + RecordHeaderSize,
                    std::min<uint32_t>(m_recordSize, r->RecordSize()) - RecordHeaderSize);
        r->SetStatus(rsInUse);
        r->SetRecordNumber(n);
        r->SetRecordId(id);
        r->MarkModified();
        file.IncRecordCount();
        r.Release();
        if (!exclusive) {
            TDataSession* session = m_directory->Session();
            m_table->FlushBuffers(false, true, true, blobChanged, session && session->ForceBufferFlush());
        }
        unit.Commit();
    }
    EndWrite(false, changed, locked);
    // Sets built over an empty table know nothing of ranges and filters: they are built anew.
    const bool rebuildSets = othersChanged || (FiltersActive() && m_filters->ActiveRecords.Size() == 0);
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
    const bool exclusive = m_exclusive || m_filesReadOnly;
    // The image the edit began from: another user's change made during the edit is refused.
    const std::vector<uint8_t> before = m_record;

    TIndexFile& file = m_table->IndexFile();
    TDataFile& data = m_table->DataFile();
    const bool othersChanged = m_table->WriteLock() || CountersChanged();
    if (othersChanged) {
        RememberCounters();
        RebuildOrder();
    }
    bool changed = false;
    int32_t locked = 0;
    std::vector<uint8_t> stored;
    TBlobValues blobValues = KeepBlobValues(buffer);
    {
        // A failed write leaves the cursor's record as the table still holds it, and the caller's
        // BLOB values open as they were.
        TUndoOnFailure endWrite([&] {
            if (changed && stored.size() == m_record.size()) m_record = stored;
            if (changed) RestoreBlobValues(blobValues, buffer);
            EndWrite(true, changed, locked);
        });
        TTableWriteUnit unit(*m_table, !exclusive);
        LoadRecord(n, true);
        stored = m_record;
        if (!exclusive) {
            const bool gone = GetCurrentRecordNo() != n;
            if (m_editRefused || gone || m_record != before) {
                if (optimistic) m_editRefused = true;
                Raise(CELLAR_KEYORRECDELETED);
            }
            if (optimistic || m_lockedRecordNo != n) {
                if (m_lockedRecordNo != n && m_table->IsRecordCursorLocked(n)) Raise(CELLAR_RECLOCKFAILED);
                m_table->LockRecord(n);
                locked = n;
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
        changed = true;
        bool indexChanged = false;
        if (id != oldId) {
            TIndexPath path;
            if (!DeleteIndexKey(file, this, SysDeletedIndex, path, oldRecordKey))
                Raise(CELLAR_LOCKTIMEOUT, {}, {}, "index changed under the write lock");
            TIndexPath path2;
            if (!AddIndexKey(file, this, SysDeletedIndex, path2, newRecordKey, n))
                Raise(CELLAR_LOCKTIMEOUT, {}, {}, "index changed under the write lock");
            if (id > data.LastRecordId()) data.SetLastRecordId(id);
            indexChanged = true;
        }
        for (size_t i = 0; i < newKeys.size(); ++i) {
            if (newKeys[i].Bytes == oldKeys[i].Bytes) continue;
            TIndexPath path;
            if (!DeleteIndexKey(file, this, oldKeys[i].Index, path, oldKeys[i].Bytes.data()))
                Raise(CELLAR_LOCKTIMEOUT, {}, {}, "index changed under the write lock");
            TIndexPath path2;
            if (!AddIndexKey(file, this, newKeys[i].Index, path2, newKeys[i].Bytes.data(), n))
                Raise(CELLAR_LOCKTIMEOUT, {}, {}, "index changed under the write lock");
            indexChanged = true;
        }
        if (UpdateRecordWords(buffer, m_record.data(), n)) indexChanged = true;
        SetRecordLink(buffer, n);
        const bool blobChanged = WriteRecordBlobs(buffer);
        std::memcpy(m_record.data() + RecordHeaderSize, buffer + RecordHeaderSize,
                    m_recordSize - RecordHeaderSize);
        SetRecordId(m_record.data(), id);
        EvaluateComputedFields(m_record.data());
        TRecord* r = nullptr;
        if (!data.GetRecord(this, n, false, false, true, r))
            Raise(CELLAR_LOCKTIMEOUT, {}, {}, "table changed under the write lock");
        std::memcpy(r->Buffer() + RecordHeaderSize, m_record.data() + RecordHeaderSize,
                    std::min<uint32_t>(m_recordSize, r->RecordSize()) - RecordHeaderSize);
        r->SetRecordId(id);
        r->MarkModified();
        data.ReleaseRecord(r);
        const bool force = session && session->ForceBufferFlush();
        if (!exclusive) m_table->FlushBuffers(false, true, indexChanged, blobChanged, force);
        // The replaced chains go only now that the record on the file points at the new ones.
        if (FreeReplacedChains() && !exclusive) m_table->FlushBuffers(false, false, false, true, force);
        unit.Commit();
        if (!optimistic && unlockAfter && m_lockedRecordNo == n && !exclusive) {
            m_table->MarkCursorLock(n, false);
            m_lockedRecordNo = 0;
            locked = n;
        }
    }
    EndWrite(false, changed, locked);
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
    const bool exclusive = m_exclusive || m_filesReadOnly;
    TIndexFile& file = m_table->IndexFile();
    TDataFile& data = m_table->DataFile();
    if (m_table->WriteLock() || CountersChanged()) {
        RememberCounters();
        RebuildOrder();
    }
    bool changed = false;
    int32_t locked = 0;
    {
        TUndoOnFailure endWrite([&] { EndWrite(true, changed, locked); });
        TTableWriteUnit unit(*m_table, !exclusive);
        LoadRecord(n, true);
        if (!exclusive) {
            const bool gone = GetCurrentRecordNo() != n;
            if (m_table->IsRecordCursorLocked(n) && m_lockedRecordNo != n) Raise(CELLAR_RECLOCKFAILED);
            if (gone || (buffer != nullptr && std::memcmp(m_record.data(), buffer, m_recordSize) != 0))
                Raise(CELLAR_KEYORRECDELETED);
            if (m_lockedRecordNo != n) {
                m_table->LockRecord(n);
                locked = n;
            }
        }
        const std::vector<TRecordKey> keys = BuildKeys(m_record.data());
        changed = true;
        for (const TRecordKey& key : keys) {
            TIndexPath path;
            if (!DeleteIndexKey(file, this, key.Index, path, key.Bytes.data()))
                Raise(CELLAR_LOCKTIMEOUT, {}, {}, "index changed under the write lock");
        }
        const int32_t id = GetRecordId(m_record.data());
        uint8_t recordKey[SysDeletedKeySize];
        BuildDeletedKey(rsInUse, id, recordKey);
        TIndexPath path;
        if (!DeleteIndexKey(file, this, SysDeletedIndex, path, recordKey))
            Raise(CELLAR_LOCKTIMEOUT, {}, {}, "index changed under the write lock");
        BuildDeletedKey(rsDeleted, id, recordKey);
        TIndexPath path2;
        if (!AddIndexKey(file, this, SysDeletedIndex, path2, recordKey, n))
            Raise(CELLAR_LOCKTIMEOUT, {}, {}, "index changed under the write lock");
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
        TRecord* r = nullptr;
        if (!data.GetRecord(this, n, false, false, true, r))
            Raise(CELLAR_LOCKTIMEOUT, {}, {}, "table changed under the write lock");
        // The chains are free now: a deleted record holds no references to them.
        for (const TFieldDescriptor& d : m_fields)
            if (d.IsBlob() && static_cast<uint32_t>(d.Offset) + 1 + d.PhysicalSize <= r->RecordSize())
                SetFieldNull(r->Buffer(), d);
        data.FreeRecord(r);
        r->MarkModified();
        data.ReleaseRecord(r);
        TDataSession* session = m_directory->Session();
        const bool force = session && session->ForceBufferFlush();
        if (!exclusive) m_table->FlushBuffers(false, true, true, blobChanged, force);
        if (FreeReplacedChains() && !exclusive) m_table->FlushBuffers(false, false, false, true, force);
        unit.Commit();
        if (m_lockedRecordNo == n) {
            m_table->MarkCursorLock(n, false);
            m_lockedRecordNo = 0;
            locked = n;
        }
    }
    EndWrite(false, changed, locked);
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

void TDataCursor::FlushBuffers(bool writeEvenExclusive, bool trim, bool blobChanged, bool indexChanged,
                               bool dataChanged) {
    if (!m_opened) return;
    if (m_remote) {
        m_remote->FlushBuffers(writeEvenExclusive, trim, dataChanged, indexChanged, blobChanged);
        return;
    }
    if (!(m_exclusive || m_filesReadOnly) || writeEvenExclusive) {
        TDataSession* session = m_directory->Session();
        m_table->FlushBuffers(trim, dataChanged, indexChanged, blobChanged,
                              session && session->ForceBufferFlush());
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

// ---- Filters -------------------------------------------------------------------------------

bool TDataCursor::AnyFilterActive() const {
    if (m_remote)
        return std::any_of(m_remoteFilters.begin(), m_remoteFilters.end(),
                           [](const auto& f) { return f->Active(); });
    return m_filters->AnyActive();
}

bool TDataCursor::FiltersActive() const {
    return m_filters && m_opened && m_filters->AnyActive();
}

void TDataCursor::Resync() {
    StayOrBegin(false);
}

TFilter* TDataCursor::AddFilter(void* callbackOwner, const std::string* text, TOwnedExpTree tree,
                                TFilterCallback callback, bool late, bool estimate, bool count,
                                bool caseInsensitive, bool noPartialCompare) {
    RequireOpen();
    if (m_remote)
        return RemoteAddFilter(text, std::move(tree), callbackOwner, std::move(callback), late, estimate,
                               count, caseInsensitive, noPartialCompare);
    TReadBracket bracket(*this);
    return m_filters->AddFilter(callbackOwner, text, std::move(tree), std::move(callback), late, estimate,
                                count, caseInsensitive, noPartialCompare);
}

void TDataCursor::DropFilter(TFilter* filter) {
    RequireOpen();
    if (m_remote) {
        const size_t at = filter ? RemoteFilterIndex(filter) : 0;
        m_remote->DropFilter(filter ? filter->RemoteHandle : 0);
        if (filter)
            m_remoteFilters.erase(m_remoteFilters.begin() + static_cast<std::ptrdiff_t>(at));
        else
            m_remoteFilters.clear();
        TakeRemoteState();
        return;
    }
    TReadBracket bracket(*this);
    m_filters->DropFilter(filter);
    Resync();
}

void TDataCursor::ActivateFilter(TFilter* filter) {
    RequireOpen();
    if (m_remote) {
        if (filter) RemoteFilterIndex(filter);
        m_remote->ActivateFilter(filter ? filter->RemoteHandle : 0);
        for (auto& f : m_remoteFilters)
            if (!filter || f.get() == filter) f->Activate();
        TakeRemoteState();
        return;
    }
    TReadBracket bracket(*this);
    m_filters->ActivateFilter(filter);
    Resync();
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
    RequireOpen();
    if (m_remote) {
        if (filter) RemoteFilterIndex(filter);
        m_remote->DeactivateFilter(filter ? filter->RemoteHandle : 0);
        for (auto& f : m_remoteFilters)
            if (!filter || f.get() == filter) f->Deactivate();
        TakeRemoteState();
        return;
    }
    TReadBracket bracket(*this);
    m_filters->DeactivateFilter(filter);
    Resync();
}

void TDataCursor::ReplaceFilterExpression(TExpToken* tree, TFilter* filter) {
    if (!tree) return;
    RequireOpen();
    if (m_remote) return RemoteReplaceFilter(tree, filter);
    TReadBracket bracket(*this);
    m_filters->ReplaceFilterExpression(tree, filter);
    Resync();
}

bool TDataCursor::FilterResolveColumn(TExpToken* node) {
    const int position = GetTableFieldNumber(node->ColumnName);
    if (position == 0) return false;
    const TFieldDescriptor& d = m_fields[static_cast<size_t>(position - 1)];
    node->FieldNo = d.FieldNumber;
    node->DataType = d.FieldType;
    node->SubType = d.SubType;
    node->DataSize = d.FieldType == ftString ? d.Size + 1 : static_cast<int32_t>(FieldValueSize(d));
    node->Scale = d.Scale;
    return true;
}

bool TDataCursor::FilterFieldType(uint16_t fieldNo, uint8_t& type, uint8_t& size) const {
    for (const TFieldDescriptor& d : m_fields) {
        if (d.FieldNumber != fieldNo) continue;
        type = d.FieldType;
        size = d.Size;
        return true;
    }
    return false;
}

std::vector<TFilterIndexDesc> TDataCursor::FilterIndexes() {
    std::vector<TFilterIndexDesc> out;
    TIndexFile& file = m_table->IndexFile();
    for (int i = 0; i <= file.GetSecondaryCount(); ++i) {
        const TIndexDescriptor desc = file.GetIndexDescriptor(i);
        if (desc.FieldCount == 0) continue;
        TFilterIndexDesc d;
        d.Number = static_cast<uint8_t>(i);
        d.KeySize = desc.KeySize;
        d.FirstField = desc.FieldNumbers[0];
        d.Descending = desc.Descending != 0 || desc.FieldDescending[0] != 0;
        d.CaseInsensitive = desc.CaseInsensitive != 0;
        d.NoCounts = desc.NoCounts != 0;
        out.push_back(d);
    }
    return out;
}

uint8_t TDataCursor::FilterCurrentIndex() const {
    return m_filterIndex >= 0 ? static_cast<uint8_t>(m_filterIndex) : m_currentIndex;
}

void TDataCursor::FilterSetCurrentIndex(uint8_t index) {
    m_filterIndex = index == m_currentIndex ? -1 : index;
}

int32_t TDataCursor::FilterIndexRecordCount() {
    return m_table->IndexFile().GetRecordCount();
}

int32_t TDataCursor::FilterPhysicalRecordCount() {
    return m_table->PhysicalRecordCount();
}

bool TDataCursor::FilterRangeKeys(TRangeKey& start, TRangeKey& end) {
    if (!m_rangeActive || IsRecordOrder()) return false;
    // Padded after the compared prefix: the start low, the end high (mirrored on a descending
    // index), so that a scan over the whole key size covers the range.
    const bool descending = m_table->IndexFile().GetIndexDescriptor(m_currentIndex).Descending != 0;
    const uint8_t low = descending ? 0xFF : 0x00, high = descending ? 0x00 : 0xFF;
    start.fill(low);
    end.fill(high);
    if (!m_rangeStart.empty())
        std::memcpy(start.data(), m_rangeStart.data(), std::min(m_rangeStartLength, start.size()));
    else
        start.fill(descending ? 0xFF : 0x00);
    if (!m_rangeEnd.empty())
        std::memcpy(end.data(), m_rangeEnd.data(), std::min(m_rangeEndLength, end.size()));
    m_filterRangeStart = start;
    m_filterRangeEnd = end;
    return true;
}

bool TDataCursor::FilterRecordInRange(const uint8_t* record) {
    if (!m_rangeActive || IsRecordOrder()) return true;
    const std::vector<uint8_t> key = BuildKeyFromRecord(record);
    const TIndexKeyLayout& layout = m_table->IndexFile().KeyLayout(m_currentIndex);
    if (!m_rangeStart.empty() &&
        CompareIndexKeys(layout, key.data(), m_rangeStart.data(), m_rangeStartLength) < 0)
        return false;
    if (!m_rangeEnd.empty() && CompareIndexKeys(layout, key.data(), m_rangeEnd.data(), m_rangeEndLength) > 0)
        return false;
    return true;
}

void TDataCursor::FilterActiveRecords(TRecordsBitmap& set, bool& retry) {
    set.ClearAll();
    uint8_t inUse[SysDeletedKeySize];
    BuildDeletedKey(rsInUse, 0, inUse);
    const uint32_t size = set.Size();
    if (!WalkKeys(SysDeletedIndex, inUse, 1, inUse, 1, [&](int32_t n) {
            if (n >= 1 && static_cast<uint32_t>(n) <= size) set.IncludeRecord(static_cast<uint32_t>(n));
        }))
        retry = true;
}

void TDataCursor::FilterScanLengths(int index, const uint8_t*& start, size_t& startLength,
                                    const uint8_t*& end, size_t& endLength) const {
    const size_t keySize =
        static_cast<size_t>(std::max<int>(m_table->IndexFile().GetIndexDescriptor(index).KeySize, 0));
    startLength = endLength = keySize;
    if (index != m_currentIndex || !m_rangeActive || IsRecordOrder()) return;
    const size_t n = std::min(keySize, m_filterRangeStart.size());
    if (std::memcmp(start, m_filterRangeStart.data(), n) != 0 ||
        std::memcmp(end, m_filterRangeEnd.data(), n) != 0)
        return;
    // The cursor's own range: compared over its prefixes, as its order is.
    start = m_rangeStart.empty() ? nullptr : m_rangeStart.data();
    startLength = m_rangeStartLength;
    end = m_rangeEnd.empty() ? nullptr : m_rangeEnd.data();
    endLength = m_rangeEndLength;
}

int64_t TDataCursor::FilterCountKeys(const uint8_t* start, const uint8_t* end, bool& retry) {
    const int index = FilterCurrentIndex();
    if (index == RecordOrderIndex) return 0;
    size_t startLength = 0, endLength = 0;
    FilterScanLengths(index, start, startLength, end, endLength);
    const int64_t count = CountKeysBetween(index, start, startLength, end, endLength);
    if (count < 0) {
        retry = true;
        return 0;
    }
    return count;
}

void TDataCursor::FilterScanKeys(const uint8_t* start, const uint8_t* end, bool& retry, TRecordsBitmap& set) {
    set.ClearAll();
    const int index = FilterCurrentIndex();
    if (index == RecordOrderIndex) return;
    size_t startLength = 0, endLength = 0;
    FilterScanLengths(index, start, startLength, end, endLength);
    if (start && end &&
        CompareIndexKeys(m_table->IndexFile().KeyLayout(index), start, end,
                         std::min(startLength, endLength)) > 0)
        return;
    const uint32_t size = set.Size();
    if (!WalkKeys(index, start, startLength, end, endLength, [&](int32_t n) {
            if (n >= 1 && static_cast<uint32_t>(n) <= size) set.IncludeRecord(static_cast<uint32_t>(n));
        }))
        retry = true;
}

std::vector<TIndexIterator::TBounds> TDataCursor::FilterBounds(int index,
                                                               const std::vector<TKeyRange>& ranges) const {
    std::vector<TIndexIterator::TBounds> bounds;
    const TIndexKeyLayout& layout = m_table->IndexFile().KeyLayout(index);
    for (const TKeyRange& r : ranges) {
        TIndexIterator::TBounds b{r.Start.data(), 0, r.End.data(), 0};
        FilterScanLengths(index, b.Start, b.StartLength, b.End, b.EndLength);
        if (b.Start && b.End &&
            CompareIndexKeys(layout, b.Start, b.End, std::min(b.StartLength, b.EndLength)) > 0)
            continue;
        bounds.push_back(b);
    }
    return bounds;
}

void TDataCursor::FilterScanKeyRanges(const std::vector<TKeyRange>& ranges, bool& retry,
                                      TRecordsBitmap& set) {
    const int index = FilterCurrentIndex();
    if (index == RecordOrderIndex) return;
    const std::vector<TIndexIterator::TBounds> bounds = FilterBounds(index, ranges);
    const uint32_t size = set.Size();
    TIndexIterator walk(m_table->IndexFile(), this, index);
    if (!walk.WalkRanges(bounds.data(), bounds.size(), [&](int32_t n) {
            if (n >= 1 && static_cast<uint32_t>(n) <= size) set.IncludeRecord(static_cast<uint32_t>(n));
        }))
        retry = true;
}

int64_t TDataCursor::FilterEstimateKeyRanges(const std::vector<TKeyRange>& ranges, bool& retry) {
    const int index = FilterCurrentIndex();
    if (index == RecordOrderIndex) return 0;
    const std::vector<TIndexIterator::TBounds> bounds = FilterBounds(index, ranges);
    TIndexIterator walk(m_table->IndexFile(), this, index);
    int64_t estimate = 0;
    if (!walk.EstimateRanges(bounds.data(), bounds.size(), estimate)) retry = true;
    return estimate;
}

bool TDataCursor::FilterVisitKeys(const uint8_t* start, bool& retry,
                                  const std::function<bool(const uint8_t* key, int32_t record)>& visit) {
    const int index = FilterCurrentIndex();
    if (index == RecordOrderIndex) return false;
    TIndexIterator walk(m_table->IndexFile(), this, index);
    const size_t keySize =
        static_cast<size_t>(std::max<int>(m_table->IndexFile().GetIndexDescriptor(index).KeySize, 0));
    if (!walk.Visit(start, keySize, visit)) retry = true;
    return true;
}

bool TDataCursor::FilterFetchRecord(int32_t n, std::vector<uint8_t>& buffer, bool& retry) {
    TDataFile& data = m_table->DataFile();
    if (n < 1 || n > m_table->PhysicalRecordCount()) return false;
    TRecordPin r(data);
    if (!data.GetRecord(this, n, true, false, true, r.Record())) {
        retry = true;
        return false;
    }
    if (buffer.size() < m_recordSize) buffer.resize(m_recordSize);
    std::memcpy(buffer.data(), r->Buffer(), std::min<uint32_t>(m_recordSize, r->RecordSize()));
    return r->Status() == rsInUse;
}

bool TDataCursor::FilterScanRecords(int32_t first, int32_t last, std::vector<uint8_t>& buffer,
                                    const std::function<void(int32_t, const uint8_t*)>& each) {
    first = std::max(first, 1);
    const int32_t existing = std::min(last, m_table->PhysicalRecordCount());
    if (buffer.size() < m_recordSize) buffer.resize(m_recordSize);
    // As FilterFetchRecord gives them, from runs of the file; an image that holds the cursor's
    // whole record is evaluated where it lies.
    const bool inPlace = m_table->DataFile().RecordSize() >= m_recordSize;
    const bool done =
        first > existing ||
        m_table->DataFile().ScanRecords(this, first, existing, [&](int32_t n, const uint8_t* image) {
            if (GetRecordStatus(image) != rsInUse) return each(n, nullptr);
            if (inPlace) return each(n, image);
            std::memcpy(buffer.data(), image,
                        std::min<uint32_t>(m_recordSize, m_table->DataFile().RecordSize()));
            each(n, buffer.data());
        });
    if (!done) return false;
    for (int32_t n = std::max(first, existing + 1); n <= last; ++n)
        each(n, nullptr);
    return true;
}

void TDataCursor::FilterColumnValue(const uint8_t* record, TExpToken* node) {
    const TFieldDescriptor* desc = nullptr;
    for (const TFieldDescriptor& d : m_fields)
        if (d.FieldNumber == node->FieldNo) desc = &d;
    node->ZeroValue();
    if (!desc) {
        node->IsNull = true;
        return;
    }
    bool blank = false;
    uint8_t value[ValueBufferSize + 8] = {};
    vorn::GetFieldValue(record, *desc, blank, value);
    switch (desc->FieldType) {
    case ftString:
        node->SetTextValue(blank ? std::string() : GetFieldString(record, *desc));
        break;
    case ftBlob: {
        // The whole value, with one byte more for the terminator of a memo.
        std::vector<uint8_t> bytes;
        if (!blank) {
            std::vector<uint8_t> copy(record, record + m_recordSize);
            uint32_t size = 0, read = 0;
            uint16_t code = OpenBlob(desc->FieldNumber, copy.data(), 1, true, false, size);
            if (code == 0) {
                bytes.resize(size);
                if (size > 0)
                    code = GetBlob(desc->FieldNumber, copy.data(), 0, bytes.data(), size, read, true);
                const uint16_t freed = FreeBlob(desc->FieldNumber, copy.data(), true);
                if (code == 0) code = freed;
            }
            if (code != 0) Raise(code, desc->Name);
        }
        node->SetCapacity(static_cast<int32_t>(bytes.size()) + 1);
        node->ZeroValue();
        if (!bytes.empty()) std::memcpy(node->Data, bytes.data(), bytes.size());
        node->DataSize = static_cast<int32_t>(bytes.size()) + 1;
        blank = bytes.empty();
        break;
    }
    case ftBoolean:
        node->SetBoolean(value[0] != 0);
        break;
    default: {
        const size_t size = FieldValueSize(*desc);
        if (node->Capacity < static_cast<int32_t>(size)) node->SetCapacity(static_cast<int32_t>(size));
        node->ZeroValue();
        std::memcpy(node->Data, value, size);
        break;
    }
    }
    node->IsNull = blank;
}

} // namespace vorn
