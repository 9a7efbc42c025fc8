// The dataset framework's shared rules: states, the record-buffer window, navigation, editing,
// fields and their binding, calculated fields, and the data events to data sources.

#include "platform/db/DataSet.h"

#include "platform/db/DbErrors.h"
#include "platform/db/ExceptionHandler.h"
#include "platform/os/ScopeGuards.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

// A closing or undo step for the scope guards whose own failure goes to the application's
// exception handler: an exception already passing is the one that goes on.
template <class TStep> auto Reported(TStep step) {
    // The guards run this while an exception may be unwinding the stack, where a second one would
    // end the program; hence the catch and noexcept. Only types derived from std::exception are
    // caught, anything else ends in std::terminate.
    return [step = std::move(step)]() mutable noexcept {
        try {
            step();
        } catch (const std::exception& e) {
            ApplicationHandleException(e);
        }
    };
}

// Tells whether a field object may stand over a column of another type. Equal types, two
// string-like types, two BLOB types, integer with auto-increment and float with currency go
// together, in either direction. Any other pair, such as integer over float, is refused by
// BindFields.
bool SameFieldClass(TFieldType field, TFieldType def) {
    using enum TFieldType;
    if (field == def) return true;
    auto stringy = [](TFieldType t) {
        return t == ftString || t == ftFixedChar || t == ftWideString || t == ftGuid;
    };
    if (stringy(field) && stringy(def)) return true;
    if ((field == ftInteger && def == ftAutoInc) || (field == ftAutoInc && def == ftInteger)) return true;
    if (IsBlobFieldType(field) && IsBlobFieldType(def)) return true;
    if ((field == ftFloat && def == ftCurrency) || (field == ftCurrency && def == ftFloat)) return true;
    return false;
}

} // namespace

// ---- Data links and sources ----

TDataLink::~TDataLink() {
    // Takes the link out of its source's list, which would otherwise keep a pointer to a dead
    // object.
    SetDataSource(nullptr);
}

// ActiveChanged comes last because it asks Active, which looks through the new m_source. Setting
// the same source again does nothing and sends no notice.
void TDataLink::SetDataSource(TDataSource* source) {
    if (m_source == source) return;
    if (m_source) m_source->RemoveLink(this);
    m_source = source;
    if (m_source) m_source->AddLink(this);
    ActiveChanged();
}

TDataSet* TDataLink::DataSet() const {
    return m_source ? m_source->DataSet() : nullptr;
}

bool TDataLink::Active() const {
    TDataSet* ds = DataSet();
    return ds && ds->Active();
}

// At least one row is kept. On a closed dataset the number is only stored; DoInternalOpen picks it
// up through UpdateBufferCount.
void TDataLink::SetBufferCount(int count) {
    m_bufferCount = std::max(1, count);
    if (TDataSet* ds = DataSet(); ds && ds->Active()) ds->UpdateBufferCount();
}

// The event decides what info points to: the TField for deFieldChange, an int with the scrolled
// rows for deDataSetScroll. The other events do not read it.
void TDataLink::DataEvent(TDataEvent event, const void* info) {
    switch (event) {
    case deFieldChange:
        RecordChanged(const_cast<TField*>(static_cast<const TField*>(info)));
        break;
    case deRecordChange:
        RecordChanged(nullptr);
        break;
    case deDataSetChange:
        DataSetChanged();
        break;
    case deDataSetScroll:
        DataSetScrolled(info ? *static_cast<const int*>(info) : 0);
        break;
    // One state event covers both opening or closing and the start or end of editing, so both
    // methods are called.
    case deUpdateState:
        ActiveChanged();
        EditingChanged();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    case deUpdateRecord:
        UpdateData();
        break;
    default:
        break;
    }
}

TDataSource::~TDataSource() {
    SetDataSet(nullptr);
    // A copy is walked because each SetDataSource(nullptr) calls RemoveLink, which erases from
    // m_links.
    for (TDataLink* link : std::vector<TDataLink*>(m_links))
        link->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (m_dataSet == dataSet) return;
    // A dataset whose master link runs through this source would become its own master. The test
    // stands before any change, so the error leaves the source as it was.
    if (dataSet) {
        TMasterDataLink* master = dataSet->MasterLink();
        if (master && master->DataSource() == this) DatabaseError(SCircularDataLink);
    }
    if (m_dataSet) m_dataSet->RemoveDataSource(this);
    m_dataSet = dataSet;
    if (m_dataSet) m_dataSet->AddDataSource(this);
    for (TDataLink* link : std::vector<TDataLink*>(m_links))
        link->ActiveChanged();
}

void TDataSource::RemoveLink(TDataLink* link) {
    m_links.erase(std::remove(m_links.begin(), m_links.end(), link), m_links.end());
}

// A disabled source passes nothing on, state changes included. Links hear the event before the
// source's own handlers, so a handler sees links that are already up to date.
void TDataSource::NotifyLinks(TDataEvent event, const void* info) {
    if (!m_enabled) return;
    for (TDataLink* link : std::vector<TDataLink*>(m_links))
        link->DataEvent(event, info);
    if (event == deUpdateState && OnStateChange) OnStateChange(*this);
    // The handler gets the field only for deFieldChange; null means that the record or the whole
    // set changed.
    if ((event == deFieldChange || event == deRecordChange || event == deDataSetChange ||
         event == deDataSetScroll) &&
        OnDataChange)
        OnDataChange(*this, event == deFieldChange ? const_cast<TField*>(static_cast<const TField*>(info))
                                                   : nullptr);
}

void TMasterDataLink::SetFieldNames(std::string names) {
    m_fieldNames = std::move(names);
    UpdateFields();
}

// The field pointers belong to the open master dataset, so they are dropped and looked up again
// whenever it opens, closes or is exchanged.
void TMasterDataLink::UpdateFields() {
    m_fields.clear();
    if (Active() && !m_fieldNames.empty()) DataSet()->GetFieldList(m_fields, m_fieldNames);
}

void TMasterDataLink::ActiveChanged() {
    // The fields must be current before OnMasterChange runs, since its handler may read the master
    // values through them.
    UpdateFields();
    if (Active()) {
        if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
        OnMasterDisable();
    }
}

void TMasterDataLink::RecordChanged(TField* field) {
    if (!Active() || DataSet()->State() == dsSetKey) return;
    // A null field stands for the whole record and passes. A change to a single field matters only
    // when the detail is linked by it.
    if (field && std::find(m_fields.begin(), m_fields.end(), field) == m_fields.end()) return;
    if (OnMasterChange) OnMasterChange();
}

// ---- Dataset ----

TDataSet::TDataSet() {
    m_fieldDefs.OnUpdate = [this] { InitFieldDefs(); };
}

TDataSet::~TDataSet() {
    // SetDataSet(nullptr) calls back into RemoveDataSource, so the loop needs its own copy of the
    // list.
    for (TDataSource* source : std::vector<TDataSource*>(m_sources))
        source->SetDataSet(nullptr);
}

void TDataSet::AddDataSource(TDataSource* source) {
    m_sources.push_back(source);
}

void TDataSet::RemoveDataSource(TDataSource* source) {
    m_sources.erase(std::remove(m_sources.begin(), m_sources.end(), source), m_sources.end());
}

void TDataSet::CheckActive() const {
    if (m_state == dsInactive) DatabaseError(SDataSetClosed, m_name);
}

void TDataSet::CheckInactive() const {
    if (m_state != dsInactive) DatabaseError(SDataSetOpen, m_name);
}

void TDataSet::CheckCanModify() {
    if (!GetCanModify()) DatabaseError(SDataSetReadOnly, m_name);
}

// Any real change of state also clears m_modified, so an edit starts as unmodified. The event
// reaches the sources even while controls are disabled, see DataEvent.
void TDataSet::SetState(TDataSetState value) {
    if (m_state == value) return;
    m_state = value;
    m_modified = false;
    DataEvent(deUpdateState, nullptr);
}

// Sets m_state directly, without SetState: no source is told and m_modified survives. The
// calculation buffer is saved along with it, so nested uses unwind correctly.
TDataSet::TTempState::TTempState(TDataSet& dataSet, TDataSetState state)
    : m_dataSet(dataSet), m_saved(dataSet.m_state), m_savedCalc(dataSet.m_calcBuffer) {
    dataSet.m_state = state;
}

// Runs on an exception too, so a failing handler cannot leave the dataset in the borrowed state.
TDataSet::TTempState::~TTempState() {
    m_dataSet.m_state = m_saved;
    m_dataSet.m_calcBuffer = m_savedCalc;
}

// ---- Open and close ----

void TDataSet::SetActive(bool value) {
    if (value == Active() && m_state != dsOpening) return;
    if (value) {
        Run(BeforeOpen);
        // Written directly so that no source hears of the dataset before its cursor is open.
        m_state = dsOpening;
        // The guard lasts to the end of this block, so a failure in AfterOpen or in the scroll
        // event also closes the cursor again.
        TScopeFail undo(Reported([this] {
            m_state = dsInactive;
            CloseCursor();
        }));
        OpenCursor();
        m_state = dsInactive;
        SetState(dsBrowse);
        Run(AfterOpen);
        if (!IsEmpty()) DoAfterScroll();
    } else {
        DoBeforeClose();
        // The sources learn of the closing first and stop using the records before CloseCursor
        // frees the buffers.
        SetState(dsInactive);
        CloseCursor();
        Run(AfterClose);
    }
}

void TDataSet::DoBeforeClose() {
    Run(BeforeClose);
}

void TDataSet::OpenCursor() {
    DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
    // Must be taken before InternalOpen, since fields added during the opening would make the
    // count non-zero.
    m_defaultFields = m_fields.Count() == 0;
    InternalOpen();
    m_internalOpenComplete = true;
    UpdateBufferCount();
    // Fetching the first record clears m_bof through ActivateBuffers, yet the dataset does stand
    // at its beginning.
    m_bof = true;
}

// Also serves as the undo step of a failed opening, so it must cope with a half-open cursor. The
// record buffers are given back while the cursor still exists.
void TDataSet::CloseCursor() {
    if (m_blockReadSize > 0) SetBlockReadSize(0);
    FreeFieldBuffers();
    ClearBuffers();
    SetBufferCount(0);
    // The flag is set only after InternalOpen returned; IsCursorOpen covers an opening that failed
    // after the cursor was made.
    if (m_internalOpenComplete || IsCursorOpen()) InternalClose();
    m_internalOpenComplete = false;
}

void TDataSet::InitFieldDefs() {
    InternalInitFieldDefs();
    m_fieldDefs.SetUpdated(true);
}

void TDataSet::CreateFields() {
    for (int i = 0; i < m_fieldDefs.Count(); ++i) {
        std::unique_ptr<TField> field = m_fieldDefs[i].CreateField();
        // The mark lets DestroyFields tell these fields from those added with AddField.
        field->SetDefault(true);
        m_fields.Add(std::move(field));
    }
}

void TDataSet::DestroyFields() {
    // Collected first, because Remove changes m_fields while it would be iterated.
    std::vector<TField*> defaults;
    for (const auto& f : m_fields)
        if (f->IsDefault()) defaults.push_back(f.get());
    for (TField* f : defaults)
        m_fields.Remove(*f);
}

// Ties each field to its column, or with false sets the field numbers back to 0. Calculated and
// lookup fields get the number -1 and a slot in the calculated area, the others their definition's
// number. A missing column or an unfitting type raises an error.
void TDataSet::BindFields(bool binding) {
    m_calcFieldsSize = 0;
    m_calcFieldCount = 0;
    for (const auto& f : m_fields) {
        if (!binding) {
            f->SetFieldNo(0);
            continue;
        }
        if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup) {
            if (f->IsBlob()) DatabaseErrorFmt(SInvalidFieldKind, {f->DisplayName()}, m_name);
            f->SetFieldNo(-1);
            f->SetOffset(m_calcFieldsSize);
            // The extra byte is the slot's "has a value" flag. Two fields of 4 and 8 bytes get the
            // offsets 0 and 5, and the area is 14 bytes long.
            m_calcFieldsSize += f->DataSize() + 1;
            ++m_calcFieldCount;
            continue;
        }
        TFieldDef* def = m_fieldDefs.FindDef(f->FieldName());
        if (!def) DatabaseErrorFmt(SFieldNotFound, {f->FieldName()}, m_name);
        if (!SameFieldClass(f->DataType(), def->DataType))
            DatabaseErrorFmt(SFieldTypeMismatch,
                             {f->DisplayName(), FieldTypeName(f->DataType()), FieldTypeName(def->DataType)},
                             m_name);
        f->SetFieldNo(def->FieldNo);
        // For these types the length comes from the column and replaces what the field had before.
        switch (f->DataType()) {
        case TFieldType::ftString:
        case TFieldType::ftFixedChar:
        case TFieldType::ftBytes:
        case TFieldType::ftVarBytes:
        case TFieldType::ftBCD:
            f->SetSize(def->Size);
            break;
        default:
            break;
        }
    }
}

TField& TDataSet::AddField(std::unique_ptr<TField> field) {
    CheckInactive();
    return m_fields.Add(std::move(field));
}

// Appends to the list without clearing it; a caller that reuses a list must empty it first, as
// UpdateFields does.
void TDataSet::GetFieldList(std::vector<TField*>& list, std::string_view names) const {
    for (const std::string& name : SplitFieldNames(names))
        list.push_back(&FieldByName(name));
}

// One name gives the plain value, several give an array in the order of the names.
Variant TDataSet::FieldValues(std::string_view names) const {
    std::vector<TField*> fields;
    GetFieldList(fields, names);
    if (fields.size() == 1) return fields[0]->Value();
    std::vector<Variant> values;
    for (TField* f : fields)
        values.push_back(f->Value());
    return Variant::Array(std::move(values));
}

void TDataSet::SetFieldValues(std::string_view names, const Variant& value) {
    std::vector<TField*> fields;
    GetFieldList(fields, names);
    if (fields.size() == 1) {
        fields[0]->SetValue(value);
        return;
    }
    // For several names the value must be an array with one element per name, in the same order.
    for (size_t i = 0; i < fields.size(); ++i)
        fields[i]->SetValue(value[i]);
}

// ---- Buffers ----

void TDataSet::SetBufferCount(int count) {
    // One buffer more than the window shows is kept as a spare: a window of 10 rows has 11
    // buffers. GetNextRecord, GetPriorRecord, Resync and Insert all work in the spare at index
    // m_recordCount. A count of 0 frees everything.
    const size_t wanted = count > 0 ? static_cast<size_t>(count) + 1 : 0;
    while (m_buffers.size() < wanted)
        m_buffers.push_back(AllocRecordBuffer());
    while (m_buffers.size() > wanted) {
        TRecordBuffer b = m_buffers.back();
        m_buffers.pop_back();
        FreeRecordBuffer(b);
    }
    m_bufferCount = count;
    if (m_recordCount > count) m_recordCount = count;
    if (m_activeRecord >= std::max(m_recordCount, 1)) m_activeRecord = std::max(m_recordCount - 1, 0);
    if (m_currentRecord >= m_recordCount) m_currentRecord = -1;
}

// Going through 0 frees every buffer, so the new ones are allocated afresh. The window is empty
// afterwards and the caller has to fetch records again.
void TDataSet::ReallocateBuffers() {
    const int count = m_bufferCount;
    ClearBuffers();
    SetBufferCount(0);
    SetBufferCount(count);
}

// The window is as large as the largest need among the links of all sources, and at least one row.
// With links of 1, 5 and 12 rows it becomes 12.
void TDataSet::UpdateBufferCount() {
    if (!IsCursorOpen()) return;
    int count = 1;
    for (TDataSource* source : m_sources)
        for (TDataLink* link : source->Links())
            count = std::max(count, link->BufferCount());
    if (count == m_bufferCount && !m_buffers.empty()) return;
    SetBufferCount(count);
    GetNextRecords();
    // Near the end of the data there are too few following records, so the window is filled from
    // the ones before.
    if (m_recordCount < m_bufferCount) GetPriorRecords();
}

TRecordBuffer TDataSet::ActiveBuffer() const {
    if (m_buffers.empty()) return nullptr;
    return m_buffers[static_cast<size_t>(m_activeRecord)];
}

// Picks the record that field access works on in the present state; null means there is none.
// Browsing an empty dataset gives null, while editing and inserting use the active row. During
// calculation it is the buffer set by GetCalcFields, which need not be the active one.
TRecordBuffer TDataSet::GetStateBuffer() const {
    switch (m_state) {
    case dsBrowse:
    case dsBlockRead:
        return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
        return ActiveBuffer();
    case dsCalcFields:
    case dsInternalCalc:
        return m_calcBuffer;
    default:
        return nullptr;
    }
}

// Both end flags together mark an empty dataset. The buffers stay allocated; only their contents
// stop counting.
void TDataSet::ClearBuffers() {
    m_recordCount = 0;
    m_activeRecord = 0;
    m_currentRecord = -1;
    m_bof = true;
    m_eof = true;
}

void TDataSet::ActivateBuffers() {
    m_recordCount = 1;
    m_activeRecord = 0;
    m_currentRecord = 0;
    m_bof = false;
    m_eof = false;
}

// Moves the pointer and not the record: taking 0 to 3 turns [a b c d] into [b c d a].
void TDataSet::MoveBuffer(int from, int to) {
    if (from == to) return;
    TRecordBuffer b = m_buffers[static_cast<size_t>(from)];
    m_buffers.erase(m_buffers.begin() + from);
    m_buffers.insert(m_buffers.begin() + to, b);
}

// Brings the cursor to the record of a window row. m_currentRecord remembers which row the cursor
// stands on, so repeated calls cost nothing. Rows flagged as beginning or end move it to that end,
// and a row flagged bfInserted leaves it where it is.
void TDataSet::SetCurrentRecord(int index) {
    if (m_currentRecord == index) return;
    TRecordBuffer buffer = m_buffers[static_cast<size_t>(index)];
    switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
        InternalSetToRecord(buffer);
        break;
    case bfBOF:
        InternalFirst();
        break;
    case bfEOF:
        InternalLast();
        break;
    default:
        break;
    }
    m_currentRecord = index;
}

void TDataSet::UpdateCursorPos() {
    if (m_recordCount > 0) SetCurrentRecord(m_activeRecord);
}

bool TDataSet::GetNextRecord() {
    TGetMode mode = gmNext;
    if (m_recordCount > 0) {
        SetCurrentRecord(m_recordCount - 1);
        // An inserted row can carry the bookmark of the record it was put in front of. That record
        // itself is the next one to show, so it is read with gmCurrent; gmNext would skip it.
        if (m_state == dsInsert && m_currentRecord == m_activeRecord &&
            GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
            mode = gmCurrent;
    }
    // The record is read into the spare buffer, so a failed read leaves the visible rows
    // untouched.
    const bool ok = GetRecord(m_buffers[static_cast<size_t>(m_recordCount)], mode, true) == grOK;
    if (!ok) {
        CursorPosChanged();
        return false;
    }
    // An empty window gets its first row and one with room simply grows over the spare. A full one
    // scrolls: with the new record d, [a b c | d] becomes [b c d | a], and a is the new spare.
    if (m_recordCount == 0)
        ActivateBuffers();
    else if (m_recordCount < m_bufferCount)
        ++m_recordCount;
    else
        MoveBuffer(0, m_recordCount);
    m_currentRecord = m_recordCount - 1;
    return true;
}

bool TDataSet::GetPriorRecord() {
    if (m_recordCount > 0) SetCurrentRecord(0);
    const bool ok = GetRecord(m_buffers[static_cast<size_t>(m_recordCount)], gmPrior, true) == grOK;
    if (!ok) {
        CursorPosChanged();
        return false;
    }
    if (m_recordCount == 0) {
        ActivateBuffers();
    } else {
        // The spare becomes the first row. In a full window the last row turns into the spare: [a
        // b c | z] becomes [z a b | c].
        MoveBuffer(m_recordCount, 0);
        if (m_recordCount < m_bufferCount) {
            ++m_recordCount;
            // All rows moved down by one, so the index follows to keep the same record active. In
            // a full window it stays, and MoveBy counts on that.
            ++m_activeRecord;
        }
    }
    m_currentRecord = 0;
    return true;
}

int TDataSet::GetNextRecords() {
    int n = 0;
    while (m_recordCount < m_bufferCount && GetNextRecord())
        ++n;
    return n;
}

int TDataSet::GetPriorRecords() {
    int n = 0;
    while (m_recordCount < m_bufferCount && GetPriorRecord())
        ++n;
    return n;
}

// Rebuilds the window around the cursor's record after the data or the position changed. With
// rmExact that record must still exist, else an error is raised. Without it the next and then the
// prior record may take its place, and if there is none either, the dataset is shown as empty.
void TDataSet::Resync(TResyncMode mode) {
    TRecordBuffer temp = m_buffers[static_cast<size_t>(m_recordCount)];
    if (mode & rmExact) {
        CursorPosChanged();
        if (GetRecord(temp, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound, m_name);
    } else if (GetRecord(temp, gmCurrent, false) != grOK && GetRecord(temp, gmNext, false) != grOK &&
               GetRecord(temp, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange, nullptr);
        return;
    }
    // The number of rows wanted above the record: with rmCenter and 10 rows (10 - 1) / 2 = 4,
    // otherwise as many as now, so the record keeps its place on the screen.
    int count = (mode & rmCenter) ? (m_bufferCount - 1) / 2 : m_activeRecord;
    // The record just read lies in the spare; it is moved to the front and becomes the only row
    // before its neighbours are fetched.
    MoveBuffer(m_recordCount, 0);
    ActivateBuffers();
    while (count > 0 && GetPriorRecord())
        --count;
    GetNextRecords();
    // Fills up from above when the data ended before the window was full.
    GetPriorRecords();
    DataEvent(deDataSetChange, nullptr);
}

// ---- Navigation ----

void TDataSet::First() {
    // Pending edits are posted or cancelled before the window is thrown away.
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    {
        // The sources are told even when reading fails, because the old rows are already gone.
        // m_bof is set here, since fetching the first record clears it.
        TScopeExit finish(Reported([this] {
            m_bof = true;
            DataEvent(deDataSetChange, nullptr);
        }));
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
    }
    DoAfterScroll();
}

void TDataSet::Last() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    {
        // Mirrors First: fetching clears m_eof, so it is set once the rows are in.
        TScopeExit finish(Reported([this] {
            m_eof = true;
            DataEvent(deDataSetChange, nullptr);
        }));
        InternalLast();
        GetPriorRecord();
        GetPriorRecords();
    }
    DoAfterScroll();
}

void TDataSet::Next() {
    if (m_blockReadSize > 0)
        BlockReadNext();
    else
        MoveBy(1);
}

void TDataSet::Prior() {
    MoveBy(-1);
}

// Moves the active record and returns the signed number of rows really moved, which is smaller
// than asked at either end. An end flag is raised only by an attempt to go past the end: standing
// on the last record does not yet mean m_eof.
int TDataSet::MoveBy(int distance) {
    CheckBrowseMode();
    int result = 0;
    DoBeforeScroll();
    if ((distance > 0 && !m_eof) || (distance < 0 && !m_bof)) {
        m_bof = false;
        m_eof = false;
        const int oldRecordCount = m_recordCount;
        int scrollCount = 0;
        {
            // A grown window is reported as a full change. If its size stayed the same, the links
            // get only the scroll distance and can shift their picture.
            TScopeExit finish(Reported([&] {
                if (m_recordCount != oldRecordCount)
                    DataEvent(deDataSetChange, nullptr);
                else
                    DataEvent(deDataSetScroll, &scrollCount);
            }));
            while (distance > 0) {
                if (m_activeRecord < m_recordCount - 1) {
                    ++m_activeRecord;
                } else {
                    // Only a full window scrolls when a record is fetched. With 3 rows and row 2
                    // active, MoveBy(2) ends with scrollCount -2, row 2 still active and the
                    // result 2.
                    const int shift = m_recordCount < m_bufferCount ? 0 : 1;
                    if (!GetNextRecord()) {
                        m_eof = true;
                        break;
                    }
                    scrollCount -= shift;
                    // True only when the window grew; after scrolling, the last row already holds
                    // the new record.
                    if (m_activeRecord < m_recordCount - 1) ++m_activeRecord;
                }
                --distance;
                ++result;
            }
            while (distance < 0) {
                if (m_activeRecord > 0) {
                    --m_activeRecord;
                } else {
                    const int shift = m_recordCount < m_bufferCount ? 0 : 1;
                    if (!GetPriorRecord()) {
                        m_bof = true;
                        break;
                    }
                    scrollCount += shift;
                    // GetPriorRecord raised the index if the window grew, so it is brought back to
                    // the new first row.
                    if (m_activeRecord > 0) --m_activeRecord;
                }
                ++distance;
                --result;
            }
        }
        DoAfterScroll();
    }
    return result;
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    // The cursor may stand on another row after fetching. It is set to the active record first, so
    // that Resync comes back to that one.
    UpdateCursorPos();
    Run(BeforeRefresh);
    InternalRefresh();
    Resync(0);
    Run(AfterRefresh);
}

// ---- Bookmarks ----

TBookmark TDataSet::GetBookmark() {
    // A row not yet stored has no record to return to and gives an empty bookmark, which
    // GotoBookmark ignores.
    if (!Active() || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return {};
    return GetBookmarkData(ActiveBuffer());
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.empty()) return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark);
    // The record must be found exactly, otherwise an error is raised; it is then shown in the
    // middle of the window.
    Resync(rmExact | rmCenter);
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) {
    return false;
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    // An empty bookmark sorts after any other, and two empty ones are equal.
    if (a.empty() && b.empty()) return 0;
    if (b.empty()) return -1;
    if (a.empty()) return 1;
    return a < b ? -1 : (b < a ? 1 : 0);
}

// ---- Editing ----

void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode, nullptr);
    switch (m_state) {
    case dsEdit:
    case dsInsert:
        // The links write their pending input here, which can set m_modified, so it has to come
        // before the test.
        UpdateRecord();
        if (m_modified)
            Post();
        else
            Cancel();
        break;
    case dsSetKey:
        Post();
        break;
    default:
        break;
    }
}

void TDataSet::UpdateRecord() {
    if (m_state != dsEdit && m_state != dsInsert && m_state != dsSetKey) DatabaseError(SNotEditing, m_name);
    DataEvent(deUpdateRecord, nullptr);
}

// Runs a step until it succeeds or the handler gives up. Without a handler, or with daFail, the
// error goes on; daAbort turns it into EAbort, and any other action tries again. Exceptions other
// than EDatabaseError pass straight through.
void TDataSet::CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& onError) {
    for (;;) {
        try {
            (this->*operation)();
            return;
        } catch (const EDatabaseError& e) {
            if (!onError) throw;
            TDataAction action = daFail;
            onError(*this, e, action);
            if (action == daFail) throw;
            if (action == daAbort) throw EAbort();
        }
    }
}

void TDataSet::Edit() {
    if (m_state == dsEdit || m_state == dsInsert) return;
    // There is no record to edit in an empty dataset, so a new one is begun.
    if (m_recordCount == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    Run(BeforeEdit);
    // The state changes only after this succeeded, so a refused edit leaves the dataset browsing.
    CheckOperation(&TDataSet::InternalEdit, OnEditError);
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange, nullptr);
    Run(AfterEdit);
}

void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    CheckCanModify();
    Run(BeforeInsert);
}

void TDataSet::EndInsertAppend() {
    // The state must be dsInsert before OnNewRecord runs, as its handler sets default values in
    // the new row.
    SetState(dsInsert);
    {
        // If OnNewRecord fails, the new row is dropped and the window read again from the stored
        // records.
        TScopeFail undo(Reported([this] {
            UpdateCursorPos();
            FreeFieldBuffers();
            SetState(dsBrowse);
            Resync(0);
        }));
        DoOnNewRecord();
    }
    // Defaults set by OnNewRecord do not count as input, so CheckBrowseMode cancels a new row that
    // nobody touched.
    m_modified = false;
    DataEvent(deDataSetChange, nullptr);
    Run(AfterInsert);
}

void TDataSet::Insert() {
    BeginInsertAppend();
    // Taken before the buffers move, while the active row is still the record to insert in front
    // of.
    const TBookmark oldCurrent = GetBookmark();
    // The spare slides in at the active row: with row 1 active, [a b c | x] becomes [a x b | c].
    // In a full window the last row drops out and becomes the spare.
    MoveBuffer(m_recordCount, m_activeRecord);
    TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    if (m_recordCount == 0)
        SetBookmarkFlag(buffer, bfBOF);
    else
        SetBookmarkData(buffer, oldCurrent);
    if (m_recordCount < m_bufferCount) ++m_recordCount;
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Append() {
    BeginInsertAppend();
    ClearBuffers();
    TRecordBuffer buffer = m_buffers[0];
    InitRecord(buffer);
    // Must precede GetPriorRecords: the end flag makes SetCurrentRecord go to the end of the data,
    // from where the last records are read in above the new row.
    SetBookmarkFlag(buffer, bfEOF);
    m_recordCount = 1;
    m_bof = false;
    GetPriorRecords();
    InternalLast();
    EndInsertAppend();
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    // A first mark for the new row; Insert into an empty dataset and Append replace it with the
    // beginning or end flag.
    SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::DoOnNewRecord() {
    Run(OnNewRecord);
}

void TDataSet::Post() {
    // Raises SNotEditing when nothing is being edited, and lets the links write their input first.
    UpdateRecord();
    if (m_state != dsEdit && m_state != dsInsert) return;
    DataEvent(deCheckBrowseMode, nullptr);
    Run(BeforePost);
    // On an error the state and the field buffers stay, so the input can be corrected and posted
    // again.
    CheckOperation(&TDataSet::InternalPost, OnPostError);
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    Run(AfterPost);
}

void TDataSet::Cancel() {
    if (m_state != dsEdit && m_state != dsInsert) return;
    DataEvent(deCheckBrowseMode, nullptr);
    Run(BeforeCancel);
    // Read before the state changes. Leaving an insert makes another record active, which counts
    // as scrolling; leaving an edit stays on the same one.
    const bool scrollEvents = m_state == dsInsert;
    if (scrollEvents) DoBeforeScroll();
    UpdateCursorPos();
    InternalCancel();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    Run(AfterCancel);
    if (scrollEvents) DoAfterScroll();
}

void TDataSet::Delete() {
    CheckActive();
    // A new row is not stored yet, so dropping it is enough.
    if (m_state == dsInsert || m_state == dsSetKey) {
        Cancel();
        return;
    }
    if (m_recordCount == 0) DatabaseError(SDataSetEmpty, m_name);
    DataEvent(deCheckBrowseMode, nullptr);
    Run(BeforeDelete);
    DoBeforeScroll();
    CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
    FreeFieldBuffers();
    SetState(dsBrowse);
    // The deleted record cannot be found again, so Resync settles on the next one, or on the prior
    // one after deleting the last.
    Resync(0);
    Run(AfterDelete);
    DoAfterScroll();
}

void TDataSet::FreeFieldBuffers() {
    for (const auto& f : m_fields)
        f->FreeBuffers();
}

// Stops at the first required data field that is null. Read-only and calculated fields are passed
// over, since the user cannot fill them.
void TDataSet::CheckRequiredFields() {
    for (const auto& f : m_fields)
        if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull())
            DatabaseErrorFmt(SFieldRequired, {f->DisplayName()}, m_name);
}

void TDataSet::InternalHandleException() {
    ApplicationHandleCurrentException();
}

// ---- Fields and calculated fields ----

Variant TDataSet::GetStateFieldValue(TDataSetState state, TField& field) {
    TTempState temp(*this, state);
    return field.Value();
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField& field, const Variant& value) {
    TTempState temp(*this, state);
    field.SetValue(value);
}

bool TDataSet::GetFieldData(const TField&, void*) {
    return false;
}

void TDataSet::SetFieldData(TField&, const void*) {}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
    if (m_calcFieldCount == 0 || !buffer) return;
    // Saves the old calculation buffer, so it has to stand before the assignment below. In this
    // state GetStateBuffer hands out m_calcBuffer, which lets the handler work on any row.
    TTempState temp(*this, dsCalcFields);
    m_calcBuffer = buffer;
    // Values of the former calculation must not survive in fields the handler leaves unset.
    ClearCalcFields(buffer);
    CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer) {
    Run(OnCalcFields);
}

// Reads one slot laid out by BindFields: the flag byte, then the data. False means null, and a
// null buffer only asks whether there is a value.
bool TDataSet::GetCalcFieldData(const TField& field, const uint8_t* calcArea, void* buffer) const {
    const uint8_t* slot = calcArea + field.Offset();
    if (slot[0] == 0) return false;
    if (buffer) std::memcpy(buffer, slot + 1, static_cast<size_t>(field.DataSize()));
    return true;
}

void TDataSet::SetCalcFieldData(const TField& field, uint8_t* calcArea, const void* buffer) const {
    uint8_t* slot = calcArea + field.Offset();
    // A null buffer makes the field null; the old data bytes stay behind the cleared flag and are
    // not read.
    slot[0] = buffer ? 1 : 0;
    if (buffer) std::memcpy(slot + 1, buffer, static_cast<size_t>(field.DataSize()));
}

int TDataSet::Translate(const char* source, char* destination, bool) {
    const size_t length = std::strlen(source);
    // Copies without converting, including the closing zero byte; memmove also allows overlapping
    // texts.
    if (destination != source) std::memmove(destination, source, length + 1);
    return static_cast<int>(length);
}

// ---- Events ----

void TDataSet::DataEvent(TDataEvent event, const void* info) {
    if (event == deFieldChange) {
        TField* field = const_cast<TField*>(static_cast<const TField*>(info));
        // Changes to calculated and lookup fields do not make the record modified, as they are not
        // stored.
        if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) m_modified = true;
        if (m_state != dsSetKey) {
            // The calculated fields are renewed before the field's own Change and the sources are
            // told, so both see matching values.
            if (m_calcFieldCount > 0 && m_autoCalcFields && field->FieldKind() == fkData)
                GetCalcFields(ActiveBuffer());
            field->Change();
        }
    }
    // Disabled controls miss every event except the state change, which keeps the links' idea of
    // open and closed correct.
    if (m_disableCount == 0 || event == deUpdateState) NotifySources(event, info);
}

void TDataSet::NotifySources(TDataEvent event, const void* info) {
    for (TDataSource* source : std::vector<TDataSource*>(m_sources))
        source->NotifyLinks(event, info);
}

void TDataSet::EnableControls() {
    // Calls nest, and only the last one sends a single full change in place of all events held
    // back. A call without a matching disable does nothing.
    if (m_disableCount > 0 && --m_disableCount == 0) NotifySources(deDataSetChange, nullptr);
}

// ---- Filters, block read, searching, BLOBs ----

void TDataSet::SetFiltered(bool value) {
    // This and the setters below only store their value; at this level no records are filtered or
    // read again.
    m_filtered = value;
}

void TDataSet::SetFilterText(const std::string& text) {
    m_filterText = text;
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
    m_filterOptions = options;
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent event) {
    m_onFilterRecord = std::move(event);
}

void TDataSet::SetBlockReadSize(int value) {
    if (value == m_blockReadSize) return;
    if (value > 0) {
        CheckActive();
        m_blockReadSize = value;
        // Block reading starts only from browsing; in any other state just the size is noted.
        if (m_state == dsBrowse) SetState(dsBlockRead);
        return;
    }
    m_blockReadSize = 0;
    if (m_state == dsBlockRead) {
        SetState(dsBrowse);
        CursorPosChanged();
        // Leaving block reading rebuilds the window around the cursor's record. A dataset already
        // in another state, as while closing, skips this.
        Resync(0);
    }
}

void TDataSet::BlockReadNext() {
    // At this level a block-read step is a plain move by one record.
    MoveBy(1);
}

bool TDataSet::Locate(const std::string&, const Variant&, TLocateOptions) {
    // The base class has no way to search, so it reports "not found"; Lookup answers Null
    // likewise.
    return false;
}

Variant TDataSet::Lookup(const std::string&, const Variant&, const std::string&) {
    return Variant::Null();
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode) {
    DatabaseErrorFmt(SNotBlobField, {field.DisplayName()}, m_name);
}

int TDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer) {
    // The number is the one BindFields gave, not the field's position in the list.
    TField* field = m_fields.FieldByNumber(fieldNo);
    if (!field) DatabaseError(SFieldIndexError, m_name);
    std::unique_ptr<TStream> stream = CreateBlobStream(*field, bmRead);
    // Replaces what the buffer held with the stream's bytes, and the result is their number.
    buffer = stream->ReadRest();
    return static_cast<int>(buffer.size());
}

} // namespace vorn
