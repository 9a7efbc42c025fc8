// The dataset over the engine cursor: record buffers, field values, navigation, editing, block
// read and the BLOB fields' values.

#include "dbengine/components/CellarDataSet.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/FieldTypes.h"
#include "dbengine/components/CellarBlobStream.h"
#include "platform/db/DbErrors.h"
#include "platform/db/ExceptionHandler.h"
#include "platform/os/ScopeGuards.h"

#include <climits>
#include <cstring>

namespace vorn {

namespace {

// Presents an engine cursor as a dataset: it maps engine columns to field definitions, moves
// records between the cursor and its buffers, and passes edits, filters and BLOB reads on.
// OpenCursor creates the cursor first, and InternalOpen then derives fields, buffer layout and
// filters from it, in that order. A record buffer holds the engine's record followed by calculated
// fields, record number, bookmark flag and bookmark. Field access goes through GetStateBuffer,
// which picks the buffer by dataset state, so the same calls serve browsing, filtering, old
// values, key entry and block reading.
constexpr const char* SNotInEditMode = "Table is not in edit or insert mode.";
constexpr const char* SNotIndexField = "Field %s is not in the current index.";
constexpr const char* SCannotModify = "Field %s cannot be modified.";
constexpr const char* SNoTableHandle = "Error creating table handle.";
constexpr int RecInfoSize = 5; // record number (int32) and bookmark flag

// Known stays false for an engine type without a counterpart, and the caller then leaves the
// column out.
struct TMapped {
    bool Known = false;
    TFieldType Type = TFieldType::ftUnknown;
    int Size = 0;
    int Precision = 0;
};

// Inside this function the unqualified names come from TFieldType, so engine constants that share
// a name need the vorn:: prefix in the case labels. Dropping it would pick the enumerator of the
// wrong type.
TMapped MapEngineType(const TFieldDescriptor& d) {
    using enum TFieldType;
    TMapped m;
    m.Known = true;
    switch (d.FieldType) {
    case vorn::ftString:
        m.Type = d.SubType == 31 ? ftFixedChar : TFieldType::ftString;
        m.Size = d.Size;
        break;
    case vorn::ftDate:
        m.Type = TFieldType::ftDate;
        break;
    case vorn::ftBlob:
        switch (d.SubType) {
        case fstMemo:
            m.Type = ftMemo;
            break;
        case fstFormattedMemo:
            m.Type = ftFmtMemo;
            break;
        case fstGraphic:
            m.Type = ftGraphic;
            break;
        case fstTypedBinary:
            m.Type = ftTypedBinary;
            break;
        default:
            m.Type = TFieldType::ftBlob;
        }
        break;
    case vorn::ftBoolean:
        m.Type = TFieldType::ftBoolean;
        break;
    case vorn::ftSmallInt:
        m.Type = ftSmallint;
        break;
    case vorn::ftInteger:
    case 13:
        // Only vorn::ftInteger can become an auto-increment field; a column of type 13 maps to a
        // plain integer even with that subtype.
        m.Type =
            d.SubType == fstAutoInc && d.FieldType == vorn::ftInteger ? ftAutoInc : TFieldType::ftInteger;
        break;
    case vorn::ftFloat:
        m.Type = d.SubType == fstMoney ? ftCurrency : TFieldType::ftFloat;
        break;
    case vorn::ftBcd:
        m.Type = ftBCD;
        // For BCD the size carries the number of decimals, not a length in bytes.
        m.Size = d.Scale;
        m.Precision = 32;
        break;
    case vorn::ftBytes:
        m.Type = d.SubType == 31 ? ftFixedChar : TFieldType::ftBytes;
        m.Size = d.Size;
        break;
    case vorn::ftTime:
        m.Type = TFieldType::ftTime;
        break;
    case vorn::ftTimeStamp:
        m.Type = ftDateTime;
        break;
    case vorn::ftWord:
        m.Type = TFieldType::ftWord;
        break;
    case vorn::ftVarBytes:
        m.Type = d.SubType == 31 ? ftFixedChar : TFieldType::ftVarBytes;
        m.Size = d.Size;
        break;
    case 18:
    case 19:
        m.Type = ftLargeint;
        break;
    case 20:
        m.Type = ftADT;
        break;
    case 21:
        m.Type = ftArray;
        break;
    case 22:
        m.Type = ftReference;
        break;
    case 23:
        m.Type = ftDataSet;
        break;
    default:
        m.Known = false;
    }
    return m;
}

} // namespace

TCellarDataSet::TCellarDataSet() = default;

TCellarDataSet::~TCellarDataSet() {
    // A destructor cannot pass a failure on: a close that fails is reported.
    try {
        Close();
    } catch (const std::exception& e) {
        ApplicationHandleException(e);
    }
}

// ---- Field definitions ----

void TCellarDataSet::AddFieldDesc(const TFieldDescriptor& desc, bool required, int fieldNo) {
    const TMapped m = MapEngineType(desc);
    // A skipped column leaves a gap but does not shift the others, because the definitions keep
    // the cursor's own field number.
    if (!m.Known) return;
    std::string name = desc.Name;
    // Field names must be unique in the definitions, while a cursor may deliver the same name
    // twice. Three columns called Total become Total, Total_1 and Total_2; the suffix is put on
    // the original name each time, not on the previous attempt.
    for (int n = 1; FieldDefs().IndexOf(name) >= 0; ++n)
        name = FormatText("%s_%d", {desc.Name, std::to_string(n)});
    FieldDefs().BeginUpdate();
    TFieldDef& def = FieldDefs().Add(name, m.Type, m.Size, required, fieldNo);
    def.Precision = m.Precision;
    FieldDefs().EndUpdate();
}

void TCellarDataSet::InternalInitFieldDefs() {
    FieldDefs().Clear();
    if (!m_cursor) return;
    // Engine field numbers start at 1. Numbers below 1 mark fields without an engine column, which
    // the label and origin functions skip.
    for (int i = 1; i <= m_cursor->GetFieldCount(); ++i) {
        const TFieldDescriptor& d = m_cursor->GetFieldDesc(i);
        AddFieldDesc(d, d.Required != 0, i);
    }
}

void TCellarDataSet::SetDisplayLabels() {
    if (!m_cursor || !m_autoDisplayLabels) return;
    for (const auto& f : Fields()) {
        const TFieldKind k = f->FieldKind();
        if ((k != fkData && k != fkInternalCalc && k != fkAggregate) || f->FieldNo() < 1) continue;
        const TFieldDescriptor& d = m_cursor->GetFieldDesc(f->FieldNo());
        // A column without a description keeps the label the field already has.
        if (!d.Description.empty()) f->SetDisplayLabel(d.Description);
    }
}

void TCellarDataSet::SetFieldOrigins() {
    if (!m_cursor) return;
    for (const auto& f : Fields()) {
        const TFieldKind k = f->FieldKind();
        if ((k != fkData && k != fkInternalCalc && k != fkAggregate) || f->FieldNo() < 1) continue;
        f->SetOrigin(m_cursor->GetFieldDesc(f->FieldNo()).QualifiedName);
    }
}

void TCellarDataSet::SetAutoDisplayLabels(bool value) {
    if (value == m_autoDisplayLabels) return;
    m_autoDisplayLabels = value;
    // Has an effect only when the option was switched on; switching it off leaves labels already
    // assigned as they are.
    SetDisplayLabels();
}

// ---- Open and close ----

void TCellarDataSet::OpenCursor() {
    // The cursor has to exist before the base class goes on, since InternalOpen returns at once
    // without one.
    m_cursor = CreateHandle();
    if (!m_cursor) DatabaseError(SNoTableHandle);
    TDataSet::OpenCursor();
}

// The order matters. Sizes come from the cursor, then fields are created and bound, and only then
// can InitBufferPointers place what follows the calculated fields. The old-value buffer is sized
// from that result. Filters come last, when the fields they may refer to are bound.
void TCellarDataSet::InternalOpen() {
    if (!m_cursor) return;
    m_recordSize = static_cast<int>(m_cursor->GetPhysicalRecordSize());
    m_bookmarkSize = m_cursor->GetBookmarkSize();
    m_canModify = !m_cursor->ReadOnly();
    // Marks the definitions as outdated so that Update builds them from this cursor instead of
    // keeping an earlier list.
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    GetIndexInfo();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetDisplayLabels();
    SetFieldOrigins();
    InitBufferPointers(false);
    m_oldRecord.assign(static_cast<size_t>(m_recBufSize), 0);
    m_cursor->SetToBegin();
    PrepareCursor();
    if (!Filter().empty()) m_exprFilter = CreateExprFilter(Filter(), FilterOptions());
    if (OnFilterRecord()) m_funcFilter = CreateFuncFilter();
    if (Filtered()) ActivateFilters();
}

void TCellarDataSet::GetIndexInfo() {
    m_indexFields.fill(0);
    m_indexFieldCount = 0;
    m_indexCaseInsensitive = false;
    // In plain record order there is no index, and the count stays 0. SetFieldData then accepts
    // any engine field as part of a key.
    if (!m_cursor || m_cursor->CurrentIndex() == RecordOrderIndex) return;
    const auto numbers = m_cursor->GetIndexFieldNumbers(m_cursor->CurrentIndex());
    // Stops at the end of the list, at the first zero entry or when the fixed array is full,
    // whichever comes first, so the count stays within the array.
    for (size_t i = 0; i < numbers.size() && i < m_indexFields.size() && numbers[i] != 0; ++i) {
        m_indexFields[i] = numbers[i];
        ++m_indexFieldCount;
    }
    const TIndexDescriptor desc = m_cursor->GetIndexDesc(m_cursor->CurrentIndex());
    m_indexCaseInsensitive = desc.CaseInsensitive != 0;
    m_keySize = static_cast<uint16_t>(desc.KeySize);
}

// Computes where the parts of a record buffer begin. With a record of 100 bytes, 20 bytes of
// calculated fields and a bookmark of 12, the record information starts at 120, the bookmark at
// 125, and the buffer takes 137 bytes. Buffers allocated under an older layout don't fit the new
// offsets.
void TCellarDataSet::InitBufferPointers(bool reread) {
    if (reread && m_cursor) {
        m_recordSize = static_cast<int>(m_cursor->GetPhysicalRecordSize());
        m_bookmarkSize = m_cursor->GetBookmarkSize();
    }
    m_recInfoOffset = m_recordSize + CalcFieldsSize();
    m_bookmarkOffset = m_recInfoOffset + RecInfoSize;
    m_recBufSize = m_bookmarkOffset + m_bookmarkSize;
}

void TCellarDataSet::DoBeforeClose() {
    // A pending edit, insert or key entry is dropped before the base class proceeds, while cursor
    // and buffers still exist.
    if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
    TDataSet::DoBeforeClose();
}

void TCellarDataSet::CloseCursor() {
    // The base class closes first because that work still needs the cursor; DestroyHandle then
    // lets go of it.
    TDataSet::CloseCursor();
    DestroyHandle();
}

void TCellarDataSet::InternalClose() {
    m_exprFilter = nullptr; // the cursor owns and frees them
    m_funcFilter = nullptr;
    m_oldRecord.clear();
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    m_indexFieldCount = 0;
    m_keySize = 0;
    m_canModify = false;
    m_indexCaseInsensitive = false;
}

void TCellarDataSet::DestroyHandle() {
    if (!m_cursor) return;
    if (m_cursor->SqlFlags().ResultCursor) {
        (void)m_cursor.release(); // the statement owns its result cursor
        return;
    }
    // Moving the cursor into a local variable makes m_cursor null while the close runs, and the
    // object is destroyed even if closing raises.
    std::unique_ptr<TDataCursor> cursor = std::move(m_cursor);
    if (cursor->Opened()) cursor->CloseCursor(false);
}

// ---- Record buffers ----

TRecordBuffer TCellarDataSet::AllocRecordBuffer() {
    // The empty parentheses fill the buffer with zeros. The size is the one last computed by
    // InitBufferPointers, and FreeRecordBuffer releases it with the matching delete[].
    return new uint8_t[static_cast<size_t>(m_recBufSize)]();
}

void TCellarDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
    delete[] buffer;
    buffer = nullptr;
}

int32_t TCellarDataSet::InfoRecNo(TRecordBuffer buffer) const {
    int32_t n = 0;
    // Copied bytewise because the offset follows from the record's size and need not be aligned
    // for an int32.
    std::memcpy(&n, buffer + m_recInfoOffset, 4);
    return n;
}

// Loads a record and then completes the buffer with record number, flag, calculated fields and
// bookmark, all of which describe the cursor's position after the move. Beginning and end of file
// are reported as results of their own. Other failures raise only when doCheck is set; otherwise
// the caller just gets grError, and the extra parts keep their former content.
TGetResult TCellarDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
    if (!m_cursor) return grError;
    std::string message;
    const uint16_t code = Catch(
        [&]() -> uint16_t {
            switch (mode) {
            case gmNext:
                return m_cursor->GetNextRecord(buffer);
            case gmPrior:
                return m_cursor->GetPriorRecord(buffer);
            default:
                return m_cursor->GetCurrentRecord(buffer, false);
            }
        },
        message);
    if (code == CELLAR_BOF) return grBOF;
    if (code == CELLAR_EOF) return grEOF;
    if (code != 0) {
        if (doCheck) m_cursor->CheckResult(code, message);
        return grError;
    }
    const int32_t recNo = m_cursor->GetRecNo();
    std::memcpy(buffer + m_recInfoOffset, &recNo, 4);
    buffer[m_recInfoOffset + 4] = bfCurrent;
    GetCalcFields(buffer);
    const TDataCursor::TBookmark bookmark = m_cursor->GetBookmark();
    // Limited to the space reserved in the buffer, so a longer bookmark can't write past its end.
    std::memcpy(buffer + m_bookmarkOffset, bookmark.data(),
                std::min<size_t>(bookmark.size(), static_cast<size_t>(m_bookmarkSize)));
    return grOK;
}

bool TCellarDataSet::GetCurrentRecord(TRecordBuffer buffer) {
    // A record being inserted has no stored counterpart to read, so only buffers marked as current
    // are accepted.
    if (!m_cursor || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
    UpdateCursorPos();
    std::string message;
    return Catch([&] { return m_cursor->GetCurrentRecord(buffer, false); }, message) == 0;
}

int TCellarDataSet::GetRecordCount() {
    CheckActive();
    return m_cursor ? m_cursor->GetRecordCount() : 0;
}

int TCellarDataSet::GetRecNo() {
    CheckActive();
    // The number comes from the buffer on display, not from the cursor, which may stand elsewhere.
    // While fields are being calculated, the record in question is the one in the calculation
    // buffer. A new record gives -1, as InitRecord sets it.
    TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    return buffer ? InfoRecNo(buffer) : 0;
}

void TCellarDataSet::SetRecNoValue(int value) {
    CheckBrowseMode();
    // Going to the present record ends here, so no scroll events are raised for it.
    if (value == GetRecNo()) return;
    DoBeforeScroll();
    m_cursor->CheckResult(m_cursor->SetToRecNo(value));
    Resync(rmCenter);
    DoAfterScroll();
}

bool TCellarDataSet::IsSequenced() {
    // Record numbers serve as positions only when no filter hides records in between and the
    // cursor is not a result cursor with a query source.
    return m_cursor && !m_cursor->AnyFilterActive() &&
           !(m_cursor->SqlFlags().QuerySource && m_cursor->SqlFlags().ResultCursor);
}

bool TCellarDataSet::GetActiveRecBuf(TRecordBuffer& buffer) const {
    buffer = GetStateBuffer();
    return buffer != nullptr;
}

TRecordBuffer TCellarDataSet::GetStateBuffer() const {
    switch (State()) {
    case dsSetKey:
        return KeyRecordBuffer();
    case dsFilter:
        return m_filterRecord;
    case dsOldValue:
        return m_oldRecord.empty() ? nullptr : const_cast<uint8_t*>(m_oldRecord.data());
    case dsBlockRead:
        if (m_block.empty()) return nullptr;
        // Points directly into the block: with records of 100 bytes, index 3 starts at byte 300.
        // The records lie one after another without calculated fields, number or bookmark, so
        // offsets past m_recordSize would reach into the next record.
        return const_cast<uint8_t*>(m_block.data()) + static_cast<size_t>(m_recordSize) * m_blockIndex;
    default:
        return TDataSet::GetStateBuffer();
    }
}

void TCellarDataSet::InternalInitRecord(TRecordBuffer buffer) {
    m_cursor->InitRecordBuffer(buffer);
}

void TCellarDataSet::InitRecord(TRecordBuffer buffer) {
    TDataSet::InitRecord(buffer);
    // There is no record number yet; -1 keeps a new record apart from stored ones, and the flag
    // marks it as inserted.
    const int32_t none = -1;
    std::memcpy(buffer + m_recInfoOffset, &none, 4);
    buffer[m_recInfoOffset + 4] = bfInserted;
}

void TCellarDataSet::ClearCalcFields(TRecordBuffer buffer) {
    std::memset(buffer + m_recordSize, 0, static_cast<size_t>(CalcFieldsSize()));
}

// ---- Field values ----

bool TCellarDataSet::GetFieldData(int fieldNo, void* buffer) {
    TRecordBuffer rec = nullptr;
    if (!GetActiveRecBuf(rec)) return false;
    bool blank = true;
    m_cursor->GetFieldValue(fieldNo, rec, blank, static_cast<uint8_t*>(buffer));
    // The cursor reports blank for a null value, while callers expect true when there is one, so
    // the answer is turned around.
    return !blank;
}

bool TCellarDataSet::GetFieldData(const TField& field, void* buffer) {
    if (field.FieldNo() > 0) return GetFieldData(field.FieldNo(), buffer);
    TRecordBuffer rec = nullptr;
    // The block holds no calculated fields. BlockReadNext computes them in the temporary buffer,
    // so they are read from there.
    if (State() == dsBlockRead)
        rec = TempBuffer();
    else if (!GetActiveRecBuf(rec))
        return false;
    switch (State()) {
    case dsBrowse:
    case dsEdit:
    case dsInsert:
    case dsCalcFields:
    case dsBlockRead:
        return GetCalcFieldData(field, rec + m_recordSize, buffer);
    default:
        return true;
    }
}

void TCellarDataSet::SetFieldData(TField& field, const void* buffer) {
    const TDataSetState state = State();
    // The range test relies on the order of the TDataSetState values: the states from dsEdit to
    // dsNewValue have to stay next to each other.
    if (!((state >= dsEdit && state <= dsNewValue) || state == dsInternalCalc)) DatabaseError(SNotInEditMode);
    // While a key is entered, a field outside the current index has no place in it. Without index
    // fields that part of the test is dropped.
    if (state == dsSetKey && (field.FieldNo() < 0 || (m_indexFieldCount > 0 && !GetIsIndexField(field))))
        DatabaseErrorFmt(SNotIndexField, {field.DisplayName()});
    TRecordBuffer rec = nullptr;
    GetActiveRecBuf(rec);
    if (field.FieldNo() < 1) {
        if (rec) SetCalcFieldData(field, rec + m_recordSize, buffer);
    } else {
        // An OnCalcFields handler may set calculated fields, which took the branch above, but not
        // the stored fields of the record.
        if (state == dsCalcFields) DatabaseError(SNotInEditMode);
        if (field.ReadOnly() && state != dsSetKey && state != dsFilter)
            DatabaseErrorFmt(SCannotModify, {field.DisplayName()});
        // Validation comes before the value is stored, so a handler that raises leaves the record
        // unchanged.
        field.Validate(buffer);
        if (field.FieldKind() != fkInternalCalc && rec)
            m_cursor->SetFieldValue(field.FieldNo(), rec, false, false, static_cast<const uint8_t*>(buffer));
    }
    // Values set while calculating or filtering are part of evaluating a record, not a user's
    // change, so no change event goes out for them.
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue) DataEvent(deFieldChange, &field);
}

void TCellarDataSet::SetStateFieldValue(TDataSetState state, TField& field, const Variant& value) {
    // Old values are a snapshot taken when editing began and can be read but not set.
    if (state == dsOldValue) DatabaseErrorFmt(SCannotModify, {field.DisplayName()});
    TDataSet::SetStateFieldValue(state, field, value);
}

bool TCellarDataSet::GetIsIndexField(const TField& field) {
    if (field.FieldNo() <= 0) return false;
    for (int i = 0; i < m_indexFieldCount; ++i)
        if (m_indexFields[static_cast<size_t>(i)] == field.FieldNo()) return true;
    return false;
}

// ---- Bookmarks and navigation ----

TBookmarkFlag TCellarDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
    return static_cast<TBookmarkFlag>(buffer[m_recInfoOffset + 4]);
}

void TCellarDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
    buffer[m_recInfoOffset + 4] = flag;
}

TBookmark TCellarDataSet::GetBookmarkData(TRecordBuffer buffer) {
    return TBookmark(buffer + m_bookmarkOffset, buffer + m_bookmarkOffset + m_bookmarkSize);
}

void TCellarDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) {
    std::memcpy(buffer + m_bookmarkOffset, bookmark.data(),
                std::min<size_t>(bookmark.size(), static_cast<size_t>(m_bookmarkSize)));
}

void TCellarDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
    // The cursor stands on the record after a deleted one; going there silently would show
    // another record than the one asked for.
    if (!m_cursor->SetToBookmark(bookmark)) DatabaseError(SRecordNotFound, Name());
}

void TCellarDataSet::InternalSetToRecord(TRecordBuffer buffer) {
    // Realigning the cursor with a buffered record: when someone deleted it, the record after it
    // is the right place to read on from.
    m_cursor->SetToBookmark(GetBookmarkData(buffer));
}

bool TCellarDataSet::BookmarkValid(const TBookmark& bookmark) {
    if (!m_cursor || bookmark.empty()) return false;
    // The test moves the cursor, so the dataset is told first that the position no longer matches
    // its active record.
    CursorPosChanged();
    return m_cursor->SetToBookmark(bookmark);
}

int TCellarDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    // Empty bookmarks are handled without the cursor: two are equal, and an empty one sorts after
    // one that is set.
    if (a.empty() && b.empty()) return 0;
    if (b.empty()) return -1;
    if (a.empty()) return 1;
    if (!m_cursor) return 0;
    const int r = m_cursor->CompareBookmarks(a, b);
    // The cursor's result 2 is reported as equal, so callers see it as 0.
    return r == 2 ? 0 : r;
}

void TCellarDataSet::InternalFirst() {
    m_cursor->SetToBegin();
}

void TCellarDataSet::InternalLast() {
    m_cursor->SetToEnd();
}

// ---- Editing ----

void TCellarDataSet::InternalEdit() {
    std::string message;
    // The record is read again before editing, so the user starts from its present content and not
    // from what was buffered earlier. If this fails, CheckResult gets the code before the
    // old-value copy is touched.
    const uint16_t code = Catch([&] { return m_cursor->GetCurrentRecord(ActiveBuffer(), true); }, message);
    if (code != 0) m_cursor->CheckResult(code, message);
    // Only the engine's part of the record is kept for old values; calculated fields and bookmark
    // are not part of it.
    std::memcpy(m_oldRecord.data(), ActiveBuffer(), static_cast<size_t>(m_recordSize));
}

void TCellarDataSet::InternalCancel() {
    if (!m_cursor) return;
    // Only an edit needs to be cancelled in the cursor; an insert has not reached it yet.
    if (State() == dsEdit) m_cursor->CancelRecord();
    // A cursor of a server that keeps BLOB buffers in the client frees those the record names;
    // any other frees the buffers that were opened to be freed with the record. The values
    // streams kept open go at the end of Cancel (FreeFieldBuffers closes them).
    if (m_cursor->GetServerVersion() >= RemoteClientBlobsVersion) {
        if (ActiveBuffer()) m_cursor->FreeRecordBlobs(ActiveBuffer());
    } else {
        m_cursor->FreeAllBlobs(false);
    }
}

void TCellarDataSet::DoOnNewRecord() {
    TRecordBuffer active = ActiveBuffer();
    if (m_copyOnAppend && active) {
        // The cursor may stand elsewhere after buffered reading, so it is aligned with the active
        // record before that record is copied.
        UpdateCursorPos();
        m_cursor->CheckResult(m_cursor->CopyCurrentRecord(active));
        // The copied values also become the old values, so the new record starts out equal to
        // them. Without copying, the old record is cleared instead, so nothing remains there from
        // an earlier edit.
        std::memcpy(m_oldRecord.data(), active, static_cast<size_t>(m_recordSize));
    } else {
        m_cursor->ClearRecordBuffer(m_oldRecord.data());
    }
    // Called last, so an OnNewRecord handler finds the copied values in place and can change them.
    TDataSet::DoOnNewRecord();
}

void TCellarDataSet::InternalPost() {
    // Comes before any engine call, so a missing required value stops the post with nothing
    // written.
    CheckRequiredFields();
    if (State() == dsEdit)
        m_cursor->ModifyRecord(ActiveBuffer(), true, true);
    else
        m_cursor->AppendRecord(ActiveBuffer(), true);
}

// The append flag is ignored: an added record reaches the cursor the same way whether it was meant
// to be inserted or appended.
void TCellarDataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
    m_cursor->AppendRecord(buffer, true);
}

void TCellarDataSet::InternalDelete() {
    m_cursor->DeleteRecord(ActiveBuffer(), true);
}

void TCellarDataSet::Post() {
    TDataSet::Post();
    // The key-entry state is ended here with the key accepted; Cancel ends it the same way with
    // false.
    if (State() == dsSetKey) PostKeyBuffer(true);
}

void TCellarDataSet::Cancel() {
    TDataSet::Cancel();
    if (State() == dsSetKey) PostKeyBuffer(false);
}

void TCellarDataSet::InternalRefresh() {
    m_cursor->Refresh();
}

// ---- Block read ----

void TCellarDataSet::SetBlockReadSize(int value) {
    if (value == BlockReadSize()) return;
    if (value <= 0) {
        TDataSet::SetBlockReadSize(0);
        m_block.clear();
        m_block.shrink_to_fit();
        return;
    }
    // Block reading is silently not started at the end of the data or while more than one record
    // is buffered, so callers can't assume that it is on after this call.
    if (Eof() || BufferCount() > 1) return;
    m_block.clear();
    UpdateCursorPos();
    // Steps back one record without loading it, so that the first block, which reads forward from
    // the cursor, begins with the current record and does not skip it.
    m_cursor->GetPriorRecord(nullptr);
    // The size counts records, except that INT_MAX asks for a block of 64 KB. With records of 200
    // bytes, 50 gives 10000 bytes, while INT_MAX gives 65536 bytes and room for 327 records.
    const size_t bytes =
        value == INT_MAX ? 65536 : static_cast<size_t>(value) * static_cast<size_t>(m_recordSize);
    // Room for at least one record is kept, even when a record is larger than the 64 KB block; a
    // capacity of 0 could not be read.
    m_block.assign(std::max(bytes, static_cast<size_t>(m_recordSize)), 0);
    m_blockCapacity = static_cast<int>(m_block.size() / static_cast<size_t>(m_recordSize));
    // Index and count at full capacity look like a complete block that has been used up, which
    // makes BlockReadNext fetch the first block at once.
    m_blockIndex = m_blockCapacity;
    m_blockCount = m_blockCapacity;
    TDataSet::SetBlockReadSize(value);
    BlockReadNext();
}

// Moves to the next record of the block and asks the engine for another block only when this one
// is used up. With three records in the block, indexes 1 and 2 are reached without a call.
void TCellarDataSet::BlockReadNext() {
    if (m_blockIndex < m_blockCount - 1) {
        ++m_blockIndex;
    } else {
        // A block that came back short was the last one, so the end is reached without asking the
        // engine again.
        if (m_blockCount < m_blockCapacity) {
            Last();
            return;
        }
        int32_t count = m_blockCapacity;
        std::string message;
        const uint16_t code =
            Catch([&] { return m_cursor->ReadRecordBlock(count, m_block.data()); }, message);
        // End of file together with some records is normal for the last block; those are served
        // first, and only an empty result ends the reading below.
        if (code != 0 && code != CELLAR_EOF) m_cursor->CheckResult(code, message);
        m_blockCount = count;
        if (code == CELLAR_EOF && count == 0) {
            Last();
            return;
        }
        m_blockIndex = 0;
    }
    if (HasCalcFields()) {
        // The calculation reads the block's record: it goes into the temporary buffer first.
        TRecordBuffer temp = TempBuffer();
        std::memcpy(temp, m_block.data() + static_cast<size_t>(m_recordSize) * m_blockIndex,
                    static_cast<size_t>(m_recordSize));
        GetCalcFields(temp);
    }
    DataEvent(deDataSetScroll, nullptr);
}

// ---- Filters ----

TFilter* TCellarDataSet::CreateExprFilter(const std::string& text, TFilterOptions options) {
    if (!m_cursor) return nullptr;
    // The cursor owns the filter and the dataset keeps only a pointer to it. Creating it does not
    // apply it; callers activate it separately when Filtered is on.
    return m_cursor->AddFilter(this, &text, nullptr, {},
                               {.CaseInsensitive = (options & foCaseInsensitive) != 0,
                                .NoPartialCompare = (options & foNoPartialCompare) != 0});
}

TFilter* TCellarDataSet::CreateFuncFilter() {
    if (!m_cursor) return nullptr;
    // The callback holds the dataset's address, so the filter has to be gone from the cursor
    // before the dataset is.
    TFilterCallback callback = [this](void*, TFilterCursor*, const uint8_t* record, int32_t) {
        return FilterRecordCallback(record);
    };
    return m_cursor->AddFilter(this, nullptr, nullptr, std::move(callback), {.Late = true});
}

bool TCellarDataSet::FilterRecordCallback(const uint8_t* record) {
    // In this state GetStateBuffer returns m_filterRecord, so field reads in the user's handler
    // see the record being tested and not the active one.
    TTempState filter(*this, dsFilter);
    // The previous record is put back, not null, because a handler may cause another filter call
    // while this one is still running.
    TScopeExit restore([this, saved = m_filterRecord] { m_filterRecord = saved; });
    m_filterRecord = const_cast<TRecordBuffer>(record);
    bool accept = true;
    try {
        if (OnFilterRecord()) OnFilterRecord()(*this, accept);
    } catch (const std::exception& e) {
        // The engine goes on: the record is judged by what accept says now.
        ApplicationHandleException(e);
    }
    return accept;
}

void TCellarDataSet::ActivateFilters() {
    if (!m_cursor) return;
    if (m_exprFilter) m_cursor->ActivateFilter(m_exprFilter);
    if (m_funcFilter) m_cursor->ActivateFilter(m_funcFilter);
}

void TCellarDataSet::DeactivateFilters() {
    if (!m_cursor) return;
    if (m_funcFilter) m_cursor->DeactivateFilter(m_funcFilter);
    if (m_exprFilter) m_cursor->DeactivateFilter(m_exprFilter);
}

void TCellarDataSet::ReplaceFilter(TFilter*& slot, TFilter* filter) {
    if (Filtered()) {
        CursorPosChanged();
        DestroyLookupCursor();
    }
    // The old filter is dropped before its pointer is overwritten; afterwards nothing here could
    // reach it any more.
    if (slot) m_cursor->DropFilter(slot);
    slot = filter;
    if (Filtered() && slot) m_cursor->ActivateFilter(slot);
}

void TCellarDataSet::SetFilterData(const std::string& text, TFilterOptions options) {
    if (Active()) {
        CheckBrowseMode();
        // The new filter is created before ReplaceFilter runs. If the expression is refused with
        // an exception, the old filter stays in force and the stored text still matches it.
        if (text != Filter() || options != FilterOptions())
            ReplaceFilter(m_exprFilter, text.empty() ? nullptr : CreateExprFilter(text, options));
    }
    StoreFilterText(text);
    StoreFilterOptions(options);
    // The set of visible records may have changed, and the current record may no longer be in it,
    // so the dataset starts again at the first one.
    if (Active() && Filtered()) First();
}

void TCellarDataSet::SetFilterText(const std::string& text) {
    SetFilterData(text, FilterOptions());
}

void TCellarDataSet::SetFilterOptions(TFilterOptions options) {
    SetFilterData(Filter(), options);
}

void TCellarDataSet::SetFiltered(bool value) {
    if (!Active()) {
        // A closed dataset just remembers the wish; InternalOpen creates and activates the
        // filters.
        StoreFiltered(value);
        return;
    }
    CheckBrowseMode();
    if (Filtered() != value) {
        DestroyLookupCursor();
        if (value)
            ActivateFilters();
        else
            DeactivateFilters();
        // Stored after the filters were switched, so an exception there leaves the property at its
        // former value.
        StoreFiltered(value);
    }
    First();
}

void TCellarDataSet::SetOnFilterRecord(TFilterRecordEvent event) {
    if (!Active()) {
        StoreOnFilterRecord(std::move(event));
        return;
    }
    CheckBrowseMode();
    // Has to be read before the event is moved away, since a moved-from function object can't be
    // relied on to tell whether it was assigned.
    const bool assigned = static_cast<bool>(event);
    StoreOnFilterRecord(std::move(event));
    ReplaceFilter(m_funcFilter, assigned ? CreateFuncFilter() : nullptr);
    if (Filtered()) First();
}

// Searches with the filters on, whether or not the dataset shows filtered records. With restart
// the cursor goes to one end first, so the next or prior step lands on the first or last match;
// otherwise it goes on from the active record. Any code other than 0 counts as not found, and the
// records on display then stay as they are.
bool TCellarDataSet::FindRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    DoBeforeScroll();
    SetFound(false);
    UpdateCursorPos();
    // The search moves the cursor on its own, so the dataset must not take it as still standing on
    // the active record.
    CursorPosChanged();
    uint16_t code = 0;
    {
        // Outside Filtered the filters apply for the search alone.
        const bool temporary = !Filtered();
        if (temporary) ActivateFilters();
        // Runs at the end of this block, before Resync, so the surrounding records are loaded
        // without the temporary filters. Errors are reported inside because the guard works from a
        // destructor.
        TScopeExit end([this, temporary] {
            if (!temporary) return;
            try {
                DeactivateFilters();
            } catch (const std::exception& e) {
                ApplicationHandleException(e);
            }
        });
        if (goForward) {
            if (restart) m_cursor->SetToBegin();
            code = m_cursor->GetNextRecord(nullptr);
        } else {
            if (restart) m_cursor->SetToEnd();
            code = m_cursor->GetPriorRecord(nullptr);
        }
    }
    if (code == 0) {
        Resync(rmExact | rmCenter);
        SetFound(true);
        DoAfterScroll();
    }
    return Found();
}

// ---- BLOB fields ----

std::unique_ptr<TStream> TCellarDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
    if (!field.IsBlob()) DatabaseErrorFmt(SNotBlobField, {field.DisplayName()}, Name());
    // The cast relies on the IsBlob test above, and the stream takes the buffer that fits the
    // dataset's state at this moment.
    return std::make_unique<TCellarBlobStream>(static_cast<TBlobField&>(field), mode);
}

void TCellarDataSet::CloseBlob(TField& field) {
    // Releases the value that a writing stream left open in the active record.
    if (m_cursor && ActiveBuffer()) m_cursor->FreeBlob(field.FieldNo(), ActiveBuffer(), false);
}

// Reads a whole BLOB value into the caller's buffer and returns its length, with 0 for an empty
// value as well as for a missing record. The buffer may be larger than the value, so only the
// returned number of bytes counts.
int TCellarDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer) {
    // During block reading a failed read gives an empty value rather than an exception.
    const bool report = BlockReadSize() == 0;
    const TField* field = Fields().FieldByNumber(fieldNo);
    const std::string context = field ? field->FieldName() : std::string();
    TRecordBuffer rec = nullptr;
    uint32_t size = 0;
    uint16_t code = 0;
    std::string message;
    // A record changed by another user is read again and the open retried, a few times only: a
    // record that keeps changing (or a cursor that cannot settle) must not hold the reader forever.
    constexpr int MaxBlobRetries = 8;
    for (int attempt = 0;; ++attempt) {
        if (!GetActiveRecBuf(rec)) return 0;
        code = Catch([&] { return m_cursor->OpenBlob(fieldNo, rec, 1, false, false, size); }, message);
        // Attempts count from 0, so the open is tried at most nine times with eight rereads
        // between. The last failure leaves the loop with its code and is handled below.
        if (code != CELLAR_KEYORRECDELETED || attempt == MaxBlobRetries) break;
        m_cursor->Refresh();
        GetRecord(rec, gmCurrent, true);
    }
    if (code != 0) {
        if (report) m_cursor->CheckFieldResult(code, context);
        return 0;
    }
    // The value is open from here: it is freed whatever the read does.
    struct TFree {
        TDataCursor& Cursor;
        int FieldNo;
        TRecordBuffer Rec;
        ~TFree() { Cursor.FreeBlob(FieldNo, Rec, false); }
    } free{*m_cursor, fieldNo, rec};
    if (size == 0) return 0;
    // A quarter is added when the buffer has to grow, so that slightly longer values later on fit
    // without another allocation: 1000 bytes make it 1250.
    if (buffer.size() < static_cast<size_t>(size) + 1) buffer.resize(size + size / 4);
    uint32_t read = 0;
    code =
        Catch([&] { return m_cursor->GetBlob(fieldNo, rec, 0, buffer.data(), size, read, false); }, message);
    // The end-of-value code still comes with valid bytes and is accepted like success.
    if (code != 0 && code != CELLAR_ENDOFBLOB) {
        if (report) m_cursor->CheckFieldResult(code, context);
        return 0;
    }
    return static_cast<int>(read);
}

} // namespace vorn
