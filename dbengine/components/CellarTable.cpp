// TCellarTable: opening a table through an engine cursor, indexes and key buffers, ranges and
// master links, the table operations (exists, lock, delete, repair, create, alter), and Locate
// and Lookup with their three ways.
#include "dbengine/components/CellarTable.h"
#include "dbengine/components/ComponentText.h"

#include "dbengine/components/CellarDatabase.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/components/CellarTableDefs.h"
#include "platform/db/DbErrors.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Charset.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

constexpr const char* SMissingTableName = "Missing table name.";
constexpr const char* SNoIndexFields = "No fields defined for the current index.";
constexpr const char* SKeyFieldIndexError = "Field index out of range.";
constexpr const char* SIndexFieldMissing = "Cannot access index field %s.";
constexpr const char* SUnstorableType = "Field '%s' is of a type the engine cannot store";

// Only these two types count as strings here. MapsToIndex uses this to decide whether letter case
// matters, and CreateLocateFilter tests blob types separately.
bool IsStringField(const TField& f) {
    return f.DataType() == TFieldType::ftString || f.DataType() == TFieldType::ftFixedChar;
}

// Value i of the key values: element i of an array, else the value itself.
const Variant& ValueAt(const Variant& values, size_t i) {
    // A value that is not an array answers for each i: with two key fields and the plain value 5,
    // both fields get 5.
    return values.IsArray() ? values[i] : values;
}

} // namespace

// The count lives in four raw bytes at offset 4 of Header, so zeroing Header in InitKeyBuffer also
// sets the count to 0. memcpy reads it whatever the alignment of those bytes.
int32_t TCellarTable::TKeyBuffer::FieldCount() const {
    int32_t n = 0;
    std::memcpy(&n, Header.data() + 4, 4);
    return n;
}

// Writes the same bytes that FieldCount reads, so offset and width must change in both together.
// The count is stored without a check against the index.
void TCellarTable::TKeyBuffer::SetFieldCount(int32_t count) {
    std::memcpy(Header.data() + 4, &count, 4);
}

TCellarTable::TCellarTable(const void* owner) : TCellarDBDataSet(owner) {
    // Both handlers capture this, so the link must not call them once the table is gone; the
    // destructor detaches it.
    m_masterLink.OnMasterChange = [this] { MasterChanged(); };
    m_masterLink.OnMasterDisable = [this] { MasterDisabled(); };
}

TCellarTable::~TCellarTable() {
    // Closing here, not in a base destructor, lets the overrides of this class still run: once
    // this destructor has ended, virtual calls no longer reach them.
    Close();
    m_masterLink.SetDataSource(nullptr);
}

std::string TCellarTable::EngineVersion() const {
    return CellarEngineVersion;
}

// ---- Names and flags ----

void TCellarTable::DatabaseNameChanged() {
    // This database name selects in-memory tables. The flag is passed to each new cursor and to
    // the existence test, and it stops SetTableName from taking a database name out of a path.
    m_inMemory = SameTextUtf8(DatabaseName(), "Memory");
}

void TCellarTable::SetTableName(const std::string& name) {
    std::string value = ComponentPath(name);
    // The test comes before the split, and m_tableName holds no separator. Assigning the same bare
    // name is therefore accepted even on an open table, while a name with a path goes on to
    // CheckInactive.
    if (value == m_tableName) return;
    CheckInactive();
    const size_t cut = value.find_last_of("/:");
    if (cut != std::string::npos) {
        // The separator stays with the database part: "data/orders" has its cut at 4 and gives the
        // database name "data/" and the table name "orders". For an in-memory table the part
        // before the cut is just dropped.
        if (!m_inMemory && !value.empty()) SetDatabaseName(value.substr(0, cut + 1));
        value = value.substr(cut + 1);
    }
    m_tableName = value;
    // This comes back through DataEvent, which marks the index definitions as out of date, since
    // they describe the previous table.
    DataEvent(dePropertyChange, nullptr);
}

void TCellarTable::SetExclusive(bool value) {
    if (value == m_exclusive) return;
    // The flag reaches the engine only when NewCursor sets up a cursor, so it may change only
    // while the table is closed.
    CheckInactive();
    m_exclusive = value;
}

void TCellarTable::SetReadOnly(bool value) {
    if (value == m_readOnly) return;
    CheckInactive();
    m_readOnly = value;
}

bool TCellarTable::GetCanModify() {
    return TCellarDataSet::GetCanModify() && !m_readOnly;
}

void TCellarTable::DataEvent(TDataEvent event, const void* info) {
    if (event == dePropertyChange) m_indexDefs.SetUpdated(false);
    TCellarDataSet::DataEvent(event, info);
}

void TCellarTable::SetMasterSource(TDataSource* source) {
    // A table that is its own master would set its range from its own current record each time
    // that record changes.
    if (source && source->DataSet() == this) DatabaseError(SCircularDataLink);
    m_masterLink.SetDataSource(source);
}

// ---- Opening and closing ----

std::unique_ptr<TDataCursor> TCellarTable::NewCursor(bool exclusive) const {
    // Returns a cursor that is set up but not opened; the caller opens it or runs a table
    // operation on it. Exclusive use is a parameter because the table operations ask for it
    // whatever m_exclusive says, and reading definitions asks for shared use.
    TCellarDatabase* db = Database();
    auto cursor = std::make_unique<TDataCursor>(db->Directory());
    cursor->SetTableName(CutComponentText(m_tableName));
    cursor->SetExclusive(exclusive);
    cursor->SetReadOnly(m_readOnly);
    cursor->SetInMemory(m_inMemory);
    cursor->SetPasswordCallback(db->Session(), &TCellarSession::PasswordCallback);
    return cursor;
}

std::unique_ptr<TDataCursor> TCellarTable::CreateHandle() {
    if (m_tableName.empty()) DatabaseError(SMissingTableName);
    // Forces the definitions to be read again for this opening. With an empty m_indexText,
    // ResolveIndexName returns before reading them, so they stay marked until something needs
    // them.
    m_indexDefs.SetUpdated(false);
    // The index is resolved before the table's own cursor opens: resolving may read the index
    // definitions through a second cursor, which an exclusive open would shut out.
    const std::string index = ResolveIndexName(m_indexText, m_byFields);
    std::unique_ptr<TDataCursor> cursor = NewCursor(m_exclusive);
    cursor->OpenCursor();
    // The opened cursor has the last word on read-only, and taking its answer back keeps
    // GetCanModify in step with what the cursor allows.
    m_readOnly = cursor->ReadOnly();
    // With an empty name the cursor stays on the index it opened with.
    if (!index.empty()) cursor->SetIndexName(CutComponentText(index));
    return cursor;
}

void TCellarTable::InternalOpen() {
    // The base call goes first because InitKeyBuffer sizes each buffer from RecordSize and
    // CalcFieldsSize and has the handle clear it.
    TCellarDataSet::InternalOpen();
    for (TKeyBuffer& b : m_keyBuffers)
        InitKeyBuffer(b);
    m_keyBuffer = &m_keyBuffers[kiLookup];
}

void TCellarTable::InternalClose() {
    TCellarDataSet::InternalClose();
    for (TKeyBuffer& b : m_keyBuffers)
        b = TKeyBuffer{};
    // With no current buffer, KeyRecordBuffer returns null, KeyFieldCount returns 0 and
    // SetKeyFieldCount does nothing.
    m_keyBuffer = nullptr;
}

void TCellarTable::PrepareCursor() {
    ResolveIndexName(m_indexText, m_byFields);
    CheckMasterRange();
}

void TCellarTable::DestroyHandle() {
    // The lookup cursor is a clone of the table's handle, so it is closed before the handle goes.
    DestroyLookupCursor();
    TCellarDataSet::DestroyHandle();
}

void TCellarTable::InternalRefresh() {
    TCellarDataSet::InternalRefresh();
    // The lookup cursor is a second cursor on the same table and needs its own refresh, or a later
    // Locate through it could search older data than the table shows.
    if (m_lookupCursor) m_lookupCursor->Refresh();
}

void TCellarTable::InternalInitFieldDefs() {
    if (Handle()) {
        TCellarDataSet::InternalInitFieldDefs();
        return;
    }
    // A closed table has no handle to ask, so a temporary shared cursor is opened just to read the
    // field descriptions.
    TDBFlagGuard bind(*this, dbfFieldList);
    if (m_tableName.empty()) DatabaseError(SMissingTableName);
    std::unique_ptr<TDataCursor> cursor = NewCursor(false);
    cursor->OpenCursor();
    // Declared after the cursor, so it runs before the cursor is destroyed, also when adding a
    // definition throws.
    TScopeExit close([&cursor] { cursor->CloseCursor(false); });
    FieldDefs().Clear();
    // Engine fields are numbered from 1. Passing i on keeps that number with each definition even
    // when an appended field before it was skipped.
    for (int i = 1; i <= cursor->GetFieldCount(); ++i) {
        const TFieldDescriptor& d = cursor->GetFieldDesc(i);
        if (d.Appended != 0) continue; // a cursor's in-memory mark, not a field of the table
        AddFieldDesc(d, d.Required != 0, i);
    }
}

// ---- Indexes ----

void TCellarTable::UpdateIndexDefs() {
    if (m_indexDefs.Updated()) return;
    TDBFlagGuard bind(*this, dbfIndexList);
    // The field definitions must be current first, because the field numbers of each index are
    // turned into names through them below.
    FieldDefs().Update();
    std::unique_ptr<TDataCursor> own;
    // An open table reads through its own handle. Only a closed one opens a cursor here, and own
    // stays null otherwise, so the scope guard has nothing to close.
    TDataCursor* cursor = Handle();
    if (!cursor) {
        own = NewCursor(false);
        own->OpenCursor();
        cursor = own.get();
    }
    TScopeExit close([&own] {
        if (own) own->CloseCursor(false);
    });
    m_indexDefs.Clear();
    const int count = cursor->GetIndexCount();
    // Index 0 is the primary and 1 to count are the secondaries, so the end is included: a count
    // of 2 visits 0, 1 and 2. An empty primary gets no entry, and the first entry may then be a
    // secondary; users of the list must test ixPrimary and not the position.
    for (int i = 0; i <= count; ++i) {
        if (i == 0 && cursor->IsPrimaryIndexEmpty()) continue;
        const TIndexDescriptor d = cursor->GetIndexDesc(static_cast<uint8_t>(i));
        std::string fields;
        for (int k = 0; k < d.FieldCount; ++k) {
            // Field numbers start at 1 and FieldDefs at 0, hence the n - 1. Numbers 3 and 1 give
            // the third name, a semicolon and the first name, in index order.
            const int n = d.FieldNumbers[static_cast<size_t>(k)];
            if (n < 1 || n > FieldDefs().Count()) continue;
            if (!fields.empty()) fields += ';';
            fields += FieldDefs()[n - 1].Name;
        }
        TIndexOptions options = 0;
        if (i == 0) options |= ixPrimary;
        if (d.Descending) options |= ixDescending;
        if (d.CaseInsensitive) options |= ixCaseInsensitive;
        if (d.Unique) options |= ixUnique;
        m_indexDefs.Add(d.Name, fields, options);
    }
    // Set only after the whole list is built. If reading throws before this, the definitions stay
    // marked as out of date and the next call starts again from an empty list.
    m_indexDefs.SetUpdated(true);
}

std::string TCellarTable::ResolveIndexName(const std::string& text, bool byFields) {
    // Empty text means that no index was asked for, and it returns before the definitions are
    // read.
    if (text.empty()) return {};
    UpdateIndexDefs();
    if (byFields) return m_indexDefs.FindIndexForFields(text).Name;
    return text;
}

void TCellarTable::SetIndex(const std::string& value, bool byFields) {
    if (Active()) CheckBrowseMode();
    if (value == m_indexText && byFields == m_byFields) return;
    if (Active()) {
        // Resolving and switching come before m_indexText and m_byFields are stored, so an
        // exception in either leaves the properties at their old values.
        SwitchToIndex(ResolveIndexName(value, byFields));
        // SwitchToIndex has dropped the range. The master values are now written to the fields of
        // the new index, which may not be those of the old one.
        CheckMasterRange();
    }
    m_indexText = value;
    m_byFields = byFields;
    if (Active()) Resync(0);
}

void TCellarTable::SwitchToIndex(const std::string& name) {
    // The range goes first because its key values belong to the old index. UpdateCursorPos then
    // puts the cursor on the current record before the order changes under it.
    ResetCursorRange();
    UpdateCursorPos();
    Handle()->SetIndexName(CutComponentText(name));
    // The key details of the old index are cleared before the buffers are reallocated, and
    // GetIndexInfo is called last, when the new buffers are in place.
    m_keySize = 0;
    m_indexCaseInsensitive = false;
    m_indexFieldCount = 0;
    InitBufferPointers(true);
    try {
        ReallocateBuffers();
    } catch (const std::exception&) {
        // Without its buffers the table cannot stay open, so it is made inactive and its cursor
        // closed before the exception goes on to the caller.
        SetState(dsInactive);
        CloseCursor();
        throw;
    }
    GetIndexInfo();
}

TField* TCellarTable::GetIndexField(int i) const {
    // i is a position in the index, not in the table. For an index on fields 3 and 1, position 1
    // means field number 1. Positions past the last index field raise an error, which also stops
    // key values that outnumber the index fields.
    if (i < 0 || i >= m_indexFieldCount) DatabaseError(SKeyFieldIndexError);
    const int number = m_indexFields[static_cast<size_t>(i)];
    for (const auto& f : const_cast<TCellarTable*>(this)->Fields())
        if (f->FieldNo() == number) return f.get();
    const TFieldDefs& defs = const_cast<TCellarTable*>(this)->FieldDefs();
    // The index can use a field that has no field object. The error takes its name from the
    // definitions, or an empty name if the number lies outside them.
    DatabaseErrorFmt(SIndexFieldMissing,
                     {number >= 1 && number <= defs.Count() ? defs[number - 1].Name : ""});
}

void TCellarTable::SetIndexField(int i, TField* value) {
    GetIndexField(i)->SetValue(value->Value());
}

bool TCellarTable::MapsToIndex(const std::vector<TField*>& fields, bool caseInsensitive) const {
    // Letter case rules out an index only when a string field is searched; for numbers or dates
    // the case option makes no difference.
    for (const TField* f : fields)
        if (IsStringField(*f) && caseInsensitive != m_indexCaseInsensitive) return false;
    // The fields must be the leading ones of the index, in the same order. For an index on fields
    // 3, 1, 5 the list 3, 1 fits, but 1, 3 and 3, 5 do not.
    if (static_cast<int>(fields.size()) > m_indexFieldCount) return false;
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i]->FieldNo() != m_indexFields[i]) return false;
    return true;
}

// ---- Key buffers ----

TCellarTable::TKeyBuffer& TCellarTable::InitKeyBuffer(TKeyBuffer& buffer) const {
    buffer.Header.fill(0);
    // The record has room for the calculated fields too, as in the other record buffers. The
    // handle then clears it in the engine's own way, which need not be all zero bytes.
    buffer.Record.assign(static_cast<size_t>(RecordSize() + CalcFieldsSize()), 0);
    if (Handle()) Handle()->ClearRecordBuffer(buffer.Record.data());
    return buffer;
}

TRecordBuffer TCellarTable::KeyRecordBuffer() const {
    return m_keyBuffer ? m_keyBuffer->Record.data() : nullptr;
}

int TCellarTable::KeyFieldCount() const {
    return m_keyBuffer ? m_keyBuffer->FieldCount() : 0;
}

void TCellarTable::SetKeyFieldCount(int count) {
    if (m_keyBuffer) m_keyBuffer->SetFieldCount(count);
}

void TCellarTable::SetKeyFields(TKeyIndex number, const std::vector<Variant>& values) {
    if (m_indexFieldCount == 0) DatabaseError(SNoIndexFields);
    // In this state the field objects write to the key record of m_keyBuffer and not to the
    // current record, so the usual SetValue can build a key.
    TTempState state(*this, dsSetKey);
    m_keyBuffer = &InitKeyBuffer(m_keyBuffers[number]);
    // Points back at the lookup buffer on every way out. Guards run in reverse order, so this
    // happens before the dataset state is restored.
    TScopeExit back([this] { m_keyBuffer = &m_keyBuffers[kiLookup]; });
    for (size_t i = 0; i < values.size(); ++i)
        GetIndexField(static_cast<int>(i))->SetValue(values[i]);
    // Fewer values than index fields make a key on the leading fields only. An empty list gives a
    // count of 0 but still marks the buffer as modified, so SetCursorRange passes its record and
    // not null.
    m_keyBuffer->SetFieldCount(static_cast<int32_t>(values.size()));
    m_keyBuffer->SetModified(true);
}

void TCellarTable::EditKey(TKeyIndex number, bool clear) {
    CheckBrowseMode();
    m_keyBuffer = &m_keyBuffers[number];
    if (clear) InitKeyBuffer(*m_keyBuffer);
    // The copy is taken after the optional clearing, so cancelling with PostKeyBuffer returns to
    // the cleared key and not to the values from before it.
    m_keyBuffers[kiSave] = *m_keyBuffer;
    SetState(dsSetKey);
    // Editing starts with a key over all the fields of the index; SetKeyFieldCount can lower that
    // before the key is posted.
    SetKeyFieldCount(m_indexFieldCount);
    DataEvent(deDataSetChange, nullptr);
}

void TCellarTable::PostKeyBuffer(bool commit) {
    // Sent while the state is still dsSetKey and m_keyBuffer still points at the edited buffer, so
    // values written in response land in this key.
    DataEvent(deCheckBrowseMode, nullptr);
    if (commit)
        m_keyBuffer->SetModified(Modified() || m_keyBuffer->Modified());
    else
        *m_keyBuffer = m_keyBuffers[kiSave];
    m_keyBuffer = &m_keyBuffers[kiLookup];
    SetState(dsBrowse);
    DataEvent(deDataSetChange, nullptr);
}

bool TCellarTable::FindKey(const std::vector<Variant>& keyValues) {
    CheckBrowseMode();
    SetKeyFields(kiLookup, keyValues);
    return GotoKey();
}

bool TCellarTable::GotoKey() {
    CheckBrowseMode();
    DoBeforeScroll();
    CursorPosChanged();
    // Searches with whatever kiLookup holds, filled by FindKey or through EditKey. When nothing
    // matches, the method returns before Resync, so the shown records are not reloaded and no
    // after-scroll event is raised.
    const TKeyBuffer& key = m_keyBuffers[kiLookup];
    const bool found = Handle()->FindKey(false, key.Record.data(), key.FieldCount(), false, 0, nullptr);
    if (!found) return false;
    Resync(rmExact | rmCenter);
    DoAfterScroll();
    return true;
}

bool TCellarTable::SetCursorRange() {
    // kiRangeStart and kiRangeEnd hold the range asked for, kiCurRangeStart and kiCurRangeEnd the
    // one in force on the cursor. When they are equal the result is false, and ApplyRange then
    // leaves the position alone.
    if (m_keyBuffers[kiRangeStart] == m_keyBuffers[kiCurRangeStart] &&
        m_keyBuffers[kiRangeEnd] == m_keyBuffers[kiCurRangeEnd])
        return false;
    const TKeyBuffer& start = m_keyBuffers[kiRangeStart];
    const TKeyBuffer& end = m_keyBuffers[kiRangeEnd];
    // A bound that was never filled in is passed as null and not as an empty record.
    Handle()->SetRange(false, start.Modified() ? start.Record.data() : nullptr, start.FieldCount(),
                       end.Modified() ? end.Record.data() : nullptr, end.FieldCount());
    // Recorded only after the engine has taken the range, so an exception in SetRange leaves the
    // old record of what is in force.
    m_keyBuffers[kiCurRangeStart] = start;
    m_keyBuffers[kiCurRangeEnd] = end;
    // GetLookupCursor gives out no cursor while a range is in force, so one made earlier must not
    // stay remembered.
    DestroyLookupCursor();
    return true;
}

bool TCellarTable::ResetCursorRange() {
    if (!m_keyBuffers[kiCurRangeStart].Modified() && !m_keyBuffers[kiCurRangeEnd].Modified()) return false;
    Handle()->ResetRange();
    // Only the buffers for the range in force are cleared. The requested bounds remain, so a later
    // ApplyRange sees a difference and can set the same range again.
    InitKeyBuffer(m_keyBuffers[kiCurRangeStart]);
    InitKeyBuffer(m_keyBuffers[kiCurRangeEnd]);
    DestroyLookupCursor();
    return true;
}

void TCellarTable::SetRange(const std::vector<Variant>& startValues, const std::vector<Variant>& endValues) {
    CheckBrowseMode();
    SetKeyFields(kiRangeStart, startValues);
    SetKeyFields(kiRangeEnd, endValues);
    ApplyRange();
}

void TCellarTable::ApplyRange() {
    CheckBrowseMode();
    if (SetCursorRange()) First();
}

void TCellarTable::CancelRange() {
    CheckBrowseMode();
    // Puts the cursor on the current record while the range still holds, so that Resync starts
    // from there once the range is gone.
    UpdateCursorPos();
    if (ResetCursorRange()) Resync(0);
}

// ---- Master and detail ----

void TCellarTable::SetLinkRange(const std::vector<TField*>& masterFields) {
    {
        // Fills the start bound from the master record, pairing master field i with index field i.
        // The inner block ends the key state before the finished buffer is copied.
        TTempState state(*this, dsSetKey);
        m_keyBuffer = &InitKeyBuffer(m_keyBuffers[kiRangeStart]);
        TScopeExit back([this] { m_keyBuffer = &m_keyBuffers[kiLookup]; });
        m_keyBuffer->SetModified(true);
        for (size_t i = 0; i < masterFields.size(); ++i)
            GetIndexField(static_cast<int>(i))->SetValue(masterFields[i]->Value());
        m_keyBuffer->SetFieldCount(static_cast<int32_t>(masterFields.size()));
    }
    // Equal bounds select the records whose leading index fields match the master. With a master
    // value of 7 and an index on customer and order, both bounds are 7 with a count of 1, which
    // takes in every order of customer 7.
    m_keyBuffers[kiRangeEnd] = m_keyBuffers[kiRangeStart];
}

void TCellarTable::CheckMasterRange() {
    if (!m_masterLink.Active() || m_masterLink.Fields().empty()) return;
    SetLinkRange(m_masterLink.Fields());
    // Sets the range without the move to the first record that ApplyRange makes; SetIndex follows
    // this with its own Resync.
    SetCursorRange();
}

void TCellarTable::MasterChanged() {
    if (!Active()) return;
    CheckBrowseMode();
    SetLinkRange(m_masterLink.Fields());
    // ApplyRange goes to the first record only if the range really changed, so a move between
    // master records with the same link values keeps the detail position.
    ApplyRange();
}

void TCellarTable::MasterDisabled() {
    if (Active()) CancelRange();
}

void TCellarTable::DoOnNewRecord() {
    // A new detail record takes its leading index fields from the master, so it falls inside the
    // linked range. The base call comes after and finds these values already set.
    if (m_masterLink.Active())
        for (size_t i = 0; i < m_masterLink.Fields().size(); ++i)
            SetIndexField(static_cast<int>(i), m_masterLink.Fields()[i]);
    TCellarDataSet::DoOnNewRecord();
}

// ---- Table operations ----

bool TCellarTable::Exists() {
    // An open table is proof enough, so the directory is asked only for a closed one. An empty
    // name or a missing directory counts as not existing.
    if (Active()) return true;
    if (m_tableName.empty()) return false;
    TDBFlagGuard bind(*this, dbfTable);
    TDataDirectory* directory = Database()->Directory();
    return directory && directory->TableExists(CutComponentText(m_tableName), m_inMemory);
}

void TCellarTable::LockTable() {
    CheckActive();
    Handle()->LockTable();
}

void TCellarTable::DeleteTable() {
    CheckInactive();
    TDBFlagGuard bind(*this, dbfTable);
    // The cursor is never opened: it carries the name, directory and flags, and lives only for
    // this statement.
    NewCursor(true)->DeleteTable();
}

bool TCellarTable::RepairTable(bool forceIndexRebuild, const TFieldDefs* knownFields) {
    CheckInactive();
    TDBFlagGuard bind(*this, dbfTable);
    std::unique_ptr<TDataCursor> cursor = NewCursor(true);
    cursor->SetSteppedProgressCallback(this,
                                       [this](void*, TDataCursor*, const std::string& step, int percent) {
                                           // The event is tested at each call, so it may be unset
                                           // while the repair runs. The options below tell the
                                           // engine separately whether progress and log lines are
                                           // wanted.
                                           if (OnRepairProgress) OnRepairProgress(*this, step, percent);
                                           return true;
                                       });
    cursor->SetLogCallback(this, [this](void*, TDataCursor*, const std::string& line) {
        if (OnRepairLog) OnRepairLog(*this, line);
    });
    TRepairOptions options{.ProgressWanted = static_cast<bool>(OnRepairProgress),
                           .LogWanted = static_cast<bool>(OnRepairLog),
                           .ForceIndexRebuild = forceIndexRebuild};
    std::vector<TFieldDescriptor> known;
    for (int i = 0; knownFields && i < knownFields->Count(); ++i) {
        const TFieldDef& d = (*knownFields)[i];
        known.push_back(FieldDefToFieldDesc(d.Name, d.DataType, d.Size));
    }
    // options holds a pointer to the local list, so known must live until RepairTable returns. A
    // given but empty definition list still passes a pointer, unlike a null knownFields.
    if (knownFields) options.KnownFields = &known;
    return cursor->RepairTable(options);
}

void TCellarTable::CreateTable() {
    CheckInactive();
    // Without field definitions they are made from the field objects, and only from data fields,
    // since calculated and lookup fields have no place in the stored record.
    if (FieldDefs().Count() == 0)
        for (const auto& f : Fields())
            if (f->FieldKind() == fkData)
                FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
    // All fields are checked before a cursor exists, so an unstorable type raises its error with
    // nothing created.
    for (int i = 0; i < FieldDefs().Count(); ++i)
        if (!EngineStoresFieldType(FieldDefs()[i].DataType))
            DatabaseErrorFmt(SUnstorableType, {FieldDefs()[i].Name});
    TDBFlagGuard bind(*this, dbfTable);
    std::unique_ptr<TDataCursor> cursor = NewCursor(true);
    // NewCursor copies the table's own read-only flag, which must not apply to a cursor that is
    // about to write a new table.
    cursor->SetReadOnly(false);
    TTableCreateParams params;
    for (int i = 0; i < FieldDefs().Count(); ++i) {
        const TFieldDef& def = FieldDefs()[i];
        TFieldDescriptor d = FieldDefToFieldDesc(def.Name, def.DataType, def.Size);
        d.FieldNumber = static_cast<uint16_t>(i + 1);
        d.Required = def.Required ? 1 : 0;
        params.Fields.push_back(std::move(d));
    }
    // Brings the primary index to the front of m_indexDefs itself, not of a copy. If the third
    // entry is the primary, i is 2 and the entry moves to 0; one already at 0 needs no move, so
    // the loop starts at 1.
    for (int i = 1; i < m_indexDefs.Count(); ++i)
        if (m_indexDefs[i].Options & ixPrimary) {
            m_indexDefs.Move(i, 0);
            break;
        }
    auto number = [this](const std::string& name) { return FieldDefs().Find(name).FieldNo; };
    for (int i = 0; i < m_indexDefs.Count(); ++i) {
        const TIndexDef& def = m_indexDefs[i];
        TIndexDescriptor d = IndexToIndexDesc(def.Name, def.Fields, def.Options, 0, number);
        // Both tests are needed: without a primary definition, entry 0 is an ordinary secondary
        // index.
        if (i == 0 && (def.Options & ixPrimary))
            params.PrimaryIndex = d;
        else
            params.SecondaryIndexes.push_back(d);
    }
    if (!params.PrimaryIndex) params.PrimaryIndex = TIndexDescriptor{};
    params.TextIndex = SysTextIndexDesc();
    params.UserMajorVersion = 1;
    params.BlobBlockSize = 512;
    cursor->CreateTable(std::move(params), true, {}, false);
}

void TCellarTable::AlterTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion,
                              uint16_t userMinorVersion, bool encrypted, const std::string& password,
                              const std::string& description, uint16_t blobBlockSize,
                              int32_t lastAutoIncValue, bool noBackup) {
    CheckInactive();
    TDBFlagGuard bind(*this, dbfTable);
    std::unique_ptr<TDataCursor> cursor = NewCursor(true);
    TRestructureParams params;
    params.LanguageId = languageId;
    params.SortId = sortId;
    params.UserMajorVersion = userMajorVersion;
    params.UserMinorVersion = userMinorVersion;
    params.Encrypted = encrypted;
    params.Password = CutComponentText(password);
    params.Description = CutComponentText(description);
    params.BlobBlockSize = blobBlockSize;
    // The new structure comes wholly from m_restructureFields and m_restructureIndexes; FieldDefs
    // and m_indexDefs play no part, so the caller fills the restructure lists first.
    for (int i = 0; i < m_restructureFields.Count(); ++i)
        params.Fields.push_back(RestructureFieldToFieldDesc(m_restructureFields[i]));
    for (int i = 1; i < m_restructureIndexes.Count(); ++i)
        if (m_restructureIndexes[i].Options & ixPrimary) {
            m_restructureIndexes.MoveToFront(i);
            break;
        }
    // Index fields are numbered by the restructure list, so the indexes refer to the new layout
    // and not to the one on disk.
    auto number = [this](const std::string& name) { return m_restructureFields.Find(name).FieldNo; };
    for (int i = 0; i < m_restructureIndexes.Count(); ++i) {
        const TRestructureIndexDef& def = m_restructureIndexes[i];
        TIndexDescriptor d = IndexToIndexDesc(def.Name, def.Fields, def.Options, def.Compression, number);
        if (i == 0 && (def.Options & ixPrimary))
            params.PrimaryIndex = d;
        else
            params.SecondaryIndexes.push_back(d);
    }
    if (!params.PrimaryIndex) params.PrimaryIndex = TIndexDescriptor{};
    params.TextIndex = SysTextIndexDesc();
    params.AllowEmptyPrimary = true;
    params.LastAutoInc = lastAutoIncValue;
    params.NoBackup = noBackup;
    // The callback is installed only if the event is set, and it calls the event without testing
    // it again, so the event must stay assigned until RestructureTable returns.
    if (OnRestructureProgress)
        cursor->SetProgressCallback(
            this, [this](void*, TDataCursor*, int percent) { OnRestructureProgress(*this, percent); });
    if (OnDataLost)
        cursor->SetDataLostCallback(
            this,
            [this](void*, TDataCursor*, TDataLossCause cause, const std::string& context, bool& continueWork,
                   bool& stopAsking) { OnDataLost(*this, cause, context, continueWork, stopAsking); });
    cursor->RestructureTable(std::move(params));
}

// ---- Locate and Lookup ----

void TCellarTable::DestroyLookupCursor() {
    if (m_lookupCursor && m_lookupCursor->Opened()) m_lookupCursor->CloseCursor(false);
    m_lookupCursor.reset();
    m_lookupFields.clear();
    // The remembered flag must go with the cursor, or GetLookupCursor would answer the next search
    // with the null pointer left here.
    m_lookupRemembered = false;
}

void TCellarTable::GetDetailLinkFields(std::vector<TField*>& masterFields,
                                       std::vector<TField*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
    TDataSource* source = MasterSource();
    TDataSet* master = source ? source->DataSet() : nullptr;
    // Both lists are left empty when there is no master to link to. If no index is found further
    // down, the master list is filled and the detail list stays empty.
    if (!master || MasterFields().empty()) return;
    master->GetFieldList(masterFields, MasterFields());
    UpdateIndexDefs();
    const TIndexDef* detail = nullptr;
    if (!IndexName().empty()) {
        detail = &m_indexDefs.Find(IndexName());
    } else if (!IndexFieldNames().empty()) {
        detail = FindIndexForFields(IndexFieldNames(), false);
        // An index that respects letter case is preferred, and one that ignores it is taken only
        // if the first search fails.
        if (!detail) detail = FindIndexForFields(IndexFieldNames(), true);
        if (!detail) return;
    } else {
        for (int i = 0; i < m_indexDefs.Count() && !detail; ++i)
            if (m_indexDefs[i].Options & ixPrimary) detail = &m_indexDefs[i];
        if (!detail) return;
    }
    GetFieldList(detailFields, detail->Fields);
}

TIndexDef* TCellarTable::FindIndexForFields(const std::string& fields, bool caseInsensitive) {
    UpdateIndexDefs();
    const std::string given = AsciiUpperCase(fields);
    // The first pass wants exactly the given fields, the second an index that begins with them.
    // For "City", an index on "City;Name" matches in the second pass because a semicolon stands at
    // position 4, while "CityCode" has a letter there and does not.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < m_indexDefs.Count(); ++i) {
            TIndexDef& def = m_indexDefs[i];
            if (def.Options & (ixDescending | ixExpression)) continue;
            bool hasString = false;
            for (const std::string& name : SplitFieldNames(def.Fields)) {
                const TFieldType t = FieldDefs().Find(name).DataType;
                if (t == TFieldType::ftString || t == TFieldType::ftFixedChar) hasString = true;
            }
            // The case option must agree only for an index with a string field; an index on
            // numbers alone serves both kinds of search.
            if (hasString && ((def.Options & ixCaseInsensitive) != 0) != caseInsensitive) continue;
            const std::string own = AsciiUpperCase(def.Fields);
            if (pass == 0 ? own == given
                          : own.size() > given.size() && own.compare(0, given.size(), given) == 0 &&
                                own[given.size()] == ';')
                return &def;
        }
    }
    return nullptr;
}

TDataCursor* TCellarTable::GetLookupCursor(const std::string& keyFields, bool caseInsensitive) {
    // A failed search is remembered too: the flag is set with a null cursor, so repeating the same
    // Locate goes straight to the filter without looking through the indexes again.
    if (m_lookupRemembered && keyFields == m_lookupFields && caseInsensitive == m_lookupCaseInsensitive)
        return m_lookupCursor.get();
    DestroyLookupCursor();
    // With a range in force this returns before anything is remembered, so the search for an index
    // is made afresh once the range is gone.
    if (m_keyBuffers[kiCurRangeStart].Modified() || m_keyBuffers[kiCurRangeEnd].Modified()) return nullptr;
    if (TIndexDef* def = FindIndexForFields(keyFields, caseInsensitive); def && Handle()) {
        // A clone is used so that another index can be selected while the table's own cursor keeps
        // its order and place.
        m_lookupCursor = Handle()->CloneCursor();
        m_lookupCursor->SetIndexName(CutComponentText(ResolveIndexName(def->Name, false)));
    }
    m_lookupFields = keyFields;
    m_lookupCaseInsensitive = caseInsensitive;
    m_lookupRemembered = true;
    return m_lookupCursor.get();
}

bool TCellarTable::LocateRecord(const std::string& keyFields, const Variant& keyValues,
                                TLocateOptions options, bool syncCursor) {
    CheckBrowseMode();
    CursorPosChanged();
    TRecordBuffer work = TempBuffer();
    std::vector<TField*> fields;
    GetFieldList(fields, keyFields);
    const bool caseInsensitive = (options & loCaseInsensitive) != 0;
    TDataCursor* search = nullptr;
    // The ways are tried in order of cost: the index already in use, then a second cursor on a
    // fitting index, and last a scan with a filter.
    if (MapsToIndex(fields, caseInsensitive)) {
        search = Handle();
        m_lastLocateWay = TLocateWay::CurrentIndex;
    } else if ((search = GetLookupCursor(keyFields, caseInsensitive)) != nullptr) {
        m_lastLocateWay = TLocateWay::LookupCursor;
    }
    if (search) {
        int count = static_cast<int>(fields.size());
        int partial = 0;
        {
            TTempState state(*this, dsFilter);
            // Makes the field objects write to the work buffer, which first holds the key. FindKey
            // is given the same buffer for the record it finds, and Lookup reads it from there.
            SetFilterRecord(work);
            TScopeExit clear([this] { SetFilterRecord(nullptr); });
            Handle()->ClearRecordBuffer(work);
            for (size_t i = 0; i < fields.size(); ++i) {
                const Variant& v = ValueAt(keyValues, i);
                if (fields[i]->DataType() == TFieldType::ftLargeint)
                    fields[i]->SetValue(Variant(v.AsInt64()));
                else
                    fields[i]->SetValue(v);
            }
            // For a partial key the last field leaves the whole-field count and gives its length
            // in bytes. With "Oslo" and "Be", count drops from 2 to 1 and partial is 2: the first
            // field must match whole, the second by its first two bytes. With an empty last string
            // partial is 0, and only the first field is searched.
            if ((options & loPartialKey) && fields.back()->DataType() == TFieldType::ftString) {
                --count;
                partial = static_cast<int>(fields.back()->AsString().size());
            }
        }
        const bool found = search->FindKey(false, work, count, partial > 0, partial, work);
        // The match was found by the clone, so the table's own cursor is moved to it, but only for
        // Locate. Lookup needs just the record in the work buffer.
        if (found && syncCursor && search != Handle()) Handle()->SetToCursor(*search);
        return found;
    }
    m_lastLocateWay = TLocateWay::Filter;
    TFilter* filter = CreateLocateFilter(fields, keyValues, options);
    // The filter is removed on every way out, also after an exception, and before the caller
    // resyncs, so it never limits the records shown.
    TScopeExit drop([this, filter] { Handle()->DropFilter(filter); });
    Handle()->ActivateFilter(filter);
    // The scan starts at the first record, so the result is the first match in the current order;
    // a return of 0 means that a record was read.
    Handle()->SetToBegin();
    return Handle()->GetNextRecord(work) == 0;
}

// A record-callback filter comparing the fields' texts with those of the key values, each made by
// the same field from the value (so types, formats and lengths agree). With the partial-key
// option a string value matches as a prefix (a trailing "*" is dropped first).
TFilter* TCellarTable::CreateLocateFilter(const std::vector<TField*>& fields, const Variant& values,
                                          TLocateOptions options) {
    struct TKey {
        TField* Field;
        bool Null;
        std::string Text;
        bool Prefix;
    };
    std::vector<TKey> keys;
    // Values set through the field objects land in this private record, so neither the current
    // record nor the work buffer is touched.
    std::vector<uint8_t> scratch(static_cast<size_t>(RecordSize() + CalcFieldsSize()), 0);
    {
        TTempState state(*this, dsFilter);
        SetFilterRecord(scratch.data());
        TScopeExit clear([this] { SetFilterRecord(nullptr); });
        Handle()->ClearRecordBuffer(scratch.data());
        for (size_t i = 0; i < fields.size(); ++i) {
            TField* f = fields[i];
            const Variant& v = ValueAt(values, i);
            TKey key{f, v.IsClear(), {}, false};
            if (!key.Null) {
                if (IsStringField(*f) || IsBlobFieldType(f->DataType())) {
                    key.Text = v.AsString();
                    // An empty string counts as null, so searching for "" finds the records whose
                    // field is null.
                    key.Null = key.Text.empty();
                    if (options & loPartialKey) {
                        key.Prefix = true;
                        // "Be*" becomes "Be", while a lone "*" is kept and compared as an ordinary
                        // character.
                        if (key.Text.size() > 1 && key.Text.back() == '*') key.Text.pop_back();
                    }
                } else {
                    // Passing the value through the field gives it the text form that AsString
                    // will give for each record, so the two can be compared as strings.
                    f->SetValue(v);
                    key.Text = f->AsString();
                }
            }
            keys.push_back(std::move(key));
        }
    }
    const bool caseInsensitive = (options & loCaseInsensitive) != 0;
    // keys is captured by value because the engine calls this after the method has returned and
    // its locals are gone.
    TFilterCallback callback = [this, keys, caseInsensitive](void*, TFilterCursor*, const uint8_t* record,
                                                             int32_t) {
        TTempState state(*this, dsFilter);
        SetFilterRecord(const_cast<uint8_t*>(record));
        TScopeExit clear([this] { SetFilterRecord(nullptr); });
        for (const TKey& key : keys) {
            if (key.Field->IsNull() || key.Null) {
                // Null matches only null: if just one side is null the record is rejected, and if
                // both are, the next key is tested.
                if (key.Field->IsNull() != key.Null) return false;
                continue;
            }
            std::string text = key.Field->AsString();
            // A longer text is cut to the length of the key, so "Bergen" becomes "Be" for the key
            // "Be" and matches. A shorter text stays whole and fails the comparison.
            if (key.Prefix && text.size() > key.Text.size())
                text.resize(Utf8CutLength(text, key.Text.size()));
            if (caseInsensitive ? !SameTextUtf8(text, key.Text) : text != key.Text) return false;
        }
        return true;
    };
    return Handle()->AddFilter(this, nullptr, nullptr, std::move(callback), {.Late = true});
}

bool TCellarTable::Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) {
    // Raised before the search, since the search itself may move the cursor. Resync and the
    // after-scroll event follow only when a record was found.
    DoBeforeScroll();
    const bool found = LocateRecord(keyFields, keyValues, options, true);
    SetFound(found);
    if (found) {
        Resync(rmExact | rmCenter);
        DoAfterScroll();
    }
    return found;
}

Variant TCellarTable::Lookup(const std::string& keyFields, const Variant& keyValues,
                             const std::string& resultFields) {
    // Options of 0 ask for whole values with letter case respected, and the last argument keeps
    // the table's cursor from being moved to a match found by the lookup cursor.
    if (!LocateRecord(keyFields, keyValues, 0, false)) return Variant::Null();
    // The temporary buffer holds the found record; read the result fields from it.
    SetCalcBuffer(TempBuffer());
    // In this state the fields read from the calculation buffer set above, so FieldValues must run
    // before the guard ends. Calculated fields are worked out first, as the result fields may
    // include them.
    TTempState state(*this, dsCalcFields);
    if (HasCalcFields()) CalculateFields(TempBuffer());
    return FieldValues(resultFields);
}

} // namespace vorn
