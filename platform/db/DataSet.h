#pragma once
// The dataset framework: TDataSet keeps a window of record buffers over the records of its
// source, a state (browse, edit, insert and the temporary states of field access), its fields
// and field definitions, and runs the rules every dataset shares: open and close with their
// events, navigation, bookmarks, edit / insert / append / post / cancel / delete, the check that
// ends a pending edit before anything moves (CheckBrowseMode posts a modified record and cancels
// an unmodified one), field changes setting Modified, calculated fields, filters and data events
// to the data sources that show it. A descendant supplies the source through the protected
// virtual operations (record buffers, GetRecord, field data, the Internal* steps).
//
// A dataset is used by one thread at a time.

#include "platform/db/DbTypes.h"
#include "platform/db/FieldDefs.h"
#include "platform/db/Fields.h"
#include "platform/db/Stream.h"
#include "platform/db/Variant.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class TDataSource;

// A link from a consumer to a data source; told of the dataset's events.
class TDataLink {
public:
    virtual ~TDataLink();
    TDataSource* DataSource() const { return m_source; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    bool Active() const;
    // Records this consumer wants buffered at once (the dataset keeps the largest, at least 1).
    int BufferCount() const { return m_bufferCount; }
    void SetBufferCount(int count);

    virtual void DataEvent(TDataEvent event, const void* info);
    virtual void ActiveChanged() {}
    virtual void RecordChanged(TField* field) { (void)field; }
    virtual void DataSetChanged() {}
    virtual void DataSetScrolled(int distance) { (void)distance; }
    virtual void EditingChanged() {}
    virtual void UpdateData() {}
    virtual void CheckBrowseMode() {}

private:
    TDataSource* m_source = nullptr;
    int m_bufferCount = 1;
};

class TDataSource {
public:
    ~TDataSource();
    TDataSet* DataSet() const { return m_dataSet; }
    // EDatabaseError "Circular data links are not allowed." when the dataset is linked to this
    // source as its master.
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool value) { m_enabled = value; }
    const std::vector<TDataLink*>& Links() const { return m_links; }
    std::function<void(TDataSource&, TField*)> OnDataChange;
    std::function<void(TDataSource&)> OnStateChange;

    // ---- Called by links and the dataset ----
    void AddLink(TDataLink* link) { m_links.push_back(link); }
    void RemoveLink(TDataLink* link);
    void NotifyLinks(TDataEvent event, const void* info);

private:
    TDataSet* m_dataSet = nullptr;
    bool m_enabled = true;
    std::vector<TDataLink*> m_links;
};

// The link of a detail dataset to its master: the master fields by name, and the callbacks the
// detail runs when the master moves or closes.
class TMasterDataLink : public TDataLink {
public:
    explicit TMasterDataLink(TDataSet* detail) : m_detail(detail) {}
    TDataSet* Detail() const { return m_detail; }
    const std::string& FieldNames() const { return m_fieldNames; }
    void SetFieldNames(std::string names);
    // The master's fields named by FieldNames (empty while the master is closed).
    const std::vector<TField*>& Fields() const { return m_fields; }
    std::function<void()> OnMasterChange;
    std::function<void()> OnMasterDisable;

    void ActiveChanged() override;
    void RecordChanged(TField* field) override;
    void DataSetChanged() override { RecordChanged(nullptr); }
    // The master moved to another record: the detail follows it.
    void DataSetScrolled(int distance) override {
        (void)distance;
        RecordChanged(nullptr);
    }

private:
    void UpdateFields();
    TDataSet* m_detail;
    std::string m_fieldNames;
    std::vector<TField*> m_fields;
};

class TDataSet {
public:
    using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
    using TDataSetErrorEvent = std::function<void(TDataSet&, const std::exception&, TDataAction&)>;
    using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

    TDataSet();
    // A descendant's destructor closes the dataset (Close needs the descendant's operations).
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    const std::string& Name() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }

    // ---- Open and close ----
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Active() const { return m_state != dsInactive; }
    void SetActive(bool value);
    TDataSetState State() const { return m_state; }
    // EDatabaseError "Cannot perform this operation on a closed dataset" / "... open dataset".
    void CheckActive() const;
    void CheckInactive() const;
    // Ends a pending edit or insert (post when modified, else cancel) and a key edit (post).
    void CheckBrowseMode();

    // ---- Navigation ----
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Bof() const { return m_bof; }
    bool Eof() const { return m_eof; }
    bool IsEmpty() const { return m_activeRecord >= m_recordCount && m_state != dsInsert; }
    int RecordCount() { return GetRecordCount(); }
    int RecNo() { return GetRecNo(); }
    void SetRecNo(int value) { SetRecNoValue(value); }
    void Refresh();
    // Reads the window again around the cursor's record (rmExact: it must be there, else
    // "Record not found"; rmCenter: it goes to the middle of the window).
    void Resync(TResyncMode mode);

    // ---- Bookmarks ----
    // Empty when there is no current record.
    TBookmark GetBookmark();
    // Moves to the record; "Record not found" when it is gone.
    void GotoBookmark(const TBookmark& bookmark);
    virtual bool BookmarkValid(const TBookmark& bookmark);
    // -1, 0, 1; an empty bookmark sorts before all others.
    virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

    // ---- Editing ----
    void Edit();
    void Insert();
    void Append();
    virtual void Post();
    virtual void Cancel();
    void Delete();
    bool Modified() const { return m_modified; }
    // Data links write what they hold into the fields.
    void UpdateRecord();
    bool CanModify() { return GetCanModify(); }

    // ---- Fields ----
    TFields& Fields() { return m_fields; }
    TFieldDefs& FieldDefs() { return m_fieldDefs; }
    TField* FindField(std::string_view name) const { return m_fields.FindField(name); }
    TField& FieldByName(std::string_view name) const { return m_fields.FieldByName(name); }
    // The fields of a ";"-separated list, in its order; "Field '%s' not found" for a missing one.
    void GetFieldList(std::vector<TField*>& list, std::string_view names) const;
    // One field's value, or an array of the values of several.
    Variant FieldValues(std::string_view names) const;
    void SetFieldValues(std::string_view names, const Variant& value);
    // Adds a persistent field built in code (it stays when the dataset closes); inactive only.
    TField& AddField(std::unique_ptr<TField> field);
    // True while the fields were made from the definitions at open (they go at close).
    bool DefaultFields() const { return m_defaultFields; }
    int CalcFieldsSize() const { return m_calcFieldsSize; }
    bool AutoCalcFields() const { return m_autoCalcFields; }
    void SetAutoCalcFields(bool value) { m_autoCalcFields = value; }

    // ---- Filters and searching ----
    const std::string& Filter() const { return m_filterText; }
    void SetFilter(const std::string& text) { SetFilterText(text); }
    bool Filtered() const { return m_filtered; }
    void SetFilteredValue(bool value) { SetFiltered(value); }
    TFilterOptions FilterOptions() const { return m_filterOptions; }
    void SetFilterOptionsValue(TFilterOptions options) { SetFilterOptions(options); }
    const TFilterRecordEvent& OnFilterRecord() const { return m_onFilterRecord; }
    void SetOnFilterRecordValue(TFilterRecordEvent event) { SetOnFilterRecord(std::move(event)); }
    bool FindFirst() { return FindRecord(true, true); }
    bool FindLast() { return FindRecord(true, false); }
    bool FindNext() { return FindRecord(false, true); }
    bool FindPrior() { return FindRecord(false, false); }
    bool Found() const { return m_found; }
    virtual bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options);
    virtual Variant Lookup(const std::string& keyFields, const Variant& keyValues,
                           const std::string& resultFields);

    // ---- Block read ----
    int BlockReadSize() const { return m_blockReadSize; }
    void SetBlockReadSizeValue(int value) { SetBlockReadSize(value); }

    // ---- BLOBs ----
    // A stream over the field's value in the active record buffer; the caller frees it.
    virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);
    // The whole value of BLOB field number fieldNo of the active record; returns its size.
    virtual int GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer);

    // ---- Data sources and events ----
    void DisableControls() { ++m_disableCount; }
    void EnableControls();
    bool ControlsDisabled() const { return m_disableCount > 0; }
    // Sends a data event to the dataset's rules and its data sources.
    virtual void DataEvent(TDataEvent event, const void* info);
    int BufferCount() const { return m_bufferCount; }
    int ActiveRecord() const { return m_activeRecord; }

    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
        AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll,
        AfterScroll, BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
    TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;

    // A field's value as seen in another state (dsOldValue: the record before the edit,
    // dsNewValue: the edited one); through the record buffer of that state.
    virtual Variant GetStateFieldValue(TDataSetState state, TField& field);
    virtual void SetStateFieldValue(TDataSetState state, TField& field, const Variant& value);

    // Text between the dataset's and the program's character sets: both are UTF-8, so the text is
    // copied unchanged (with its zero byte); answers its length.
    virtual int Translate(const char* source, char* destination, bool toOem);

    // ---- Called by fields and streams ----
    virtual bool GetFieldData(const TField& field, void* buffer);
    virtual void SetFieldData(TField& field, const void* buffer);
    // The record buffer a field reads while the dataset is in the given state.
    TRecordBuffer ActiveBuffer() const;
    // Ends the use of a BLOB value that a stream kept open for the field.
    virtual void CloseBlob(TField& field) { (void)field; }
    // Whether the field belongs to the current index (key edits).
    virtual bool GetIsIndexField(const TField& field) {
        (void)field;
        return false;
    }
    void AddDataSource(TDataSource* source);
    void RemoveDataSource(TDataSource* source);
    // The master link of a detail dataset, when it has one (circular links are refused).
    virtual TMasterDataLink* MasterLink() { return nullptr; }

protected:
    // ---- What a descendant supplies ----
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    virtual int GetRecordSize() = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
    virtual void InternalPost() = 0;
    virtual void InternalDelete() = 0;
    virtual void InternalHandleException();
    virtual void InternalEdit() {}
    virtual void InternalCancel() {}
    virtual void InternalInsert() {}
    virtual void InternalRefresh() {}
    virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    virtual TBookmark GetBookmarkData(TRecordBuffer buffer) = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) = 0;
    virtual bool GetCanModify() { return true; }
    virtual void InitRecord(TRecordBuffer buffer);
    virtual void ClearCalcFields(TRecordBuffer buffer) { (void)buffer; }
    virtual void CalculateFields(TRecordBuffer buffer);
    virtual int GetRecordCount() { return -1; }
    virtual int GetRecNo() { return -1; }
    virtual void SetRecNoValue(int value) { (void)value; }
    virtual bool IsSequenced() { return true; }
    virtual bool GetCurrentRecord(TRecordBuffer buffer) {
        (void)buffer;
        return false;
    }
    virtual void OpenCursor();
    virtual void CloseCursor();
    virtual void DoBeforeClose();
    virtual void DoOnNewRecord();
    virtual int GetNextRecords();
    virtual int GetPriorRecords();
    virtual void SetBlockReadSize(int value);
    virtual void BlockReadNext();
    virtual void SetFiltered(bool value);
    virtual void SetFilterText(const std::string& text);
    virtual void SetFilterOptions(TFilterOptions options);
    virtual void SetOnFilterRecord(TFilterRecordEvent event);
    virtual bool FindRecord(bool restart, bool goForward) {
        (void)restart, (void)goForward;
        return false;
    }
    // Initialises the field definitions when out of date.
    virtual void InitFieldDefs();

    // ---- Framework services for descendants ----
    TRecordBuffer Buffer(int i) const { return m_buffers[static_cast<size_t>(i)]; }
    TRecordBuffer TempBuffer() const { return m_buffers[static_cast<size_t>(m_recordCount)]; }
    TRecordBuffer CalcBuffer() const { return m_calcBuffer; }
    int RecordBufferCount() const { return m_recordCount; }
    bool GetNextRecord();
    bool GetPriorRecord();
    void CursorPosChanged() { m_currentRecord = -1; }
    void UpdateCursorPos();
    void ClearBuffers();
    void SetState(TDataSetState value);
    // Frees the record buffers and allocates them again at the size the descendant now gives
    // (after its record or bookmark size changed); the window is empty afterwards.
    void ReallocateBuffers();
    // Runs the calculated fields into the buffer (temporary state dsCalcFields).
    void GetCalcFields(TRecordBuffer buffer);
    bool HasCalcFields() const { return m_calcFieldCount > 0; }
    // The calculated-field area's part of a field: a null-flag byte and the value.
    bool GetCalcFieldData(const TField& field, const uint8_t* calcArea, void* buffer) const;
    void SetCalcFieldData(const TField& field, uint8_t* calcArea, const void* buffer) const;
    // Fields from the definitions, binding of fields to definitions, and their removal.
    void CreateFields();
    void BindFields(bool binding);
    void DestroyFields();
    // Ends the field buffers of a post or cancel (closing BLOB values streams kept open).
    void FreeFieldBuffers();
    // Required fields of the active record ("Field '%s' must have a value").
    void CheckRequiredFields();
    void CheckCanModify();
    void DoBeforeScroll() { Run(BeforeScroll); }
    void DoAfterScroll() { Run(AfterScroll); }
    void StoreFilterText(const std::string& text) { m_filterText = text; }
    void StoreFiltered(bool value) { m_filtered = value; }
    void StoreFilterOptions(TFilterOptions options) { m_filterOptions = options; }
    void StoreOnFilterRecord(TFilterRecordEvent event) { m_onFilterRecord = std::move(event); }
    void StoreBlockReadSize(int value) { m_blockReadSize = value; }
    void SetFound(bool value) { m_found = value; }
    void Run(const TDataSetNotifyEvent& event) {
        if (event) event(*this);
    }
    // Runs an Internal* step, asking the error event what to do when it fails.
    void CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& onError);

    // Enters a temporary state and leaves it at the end of the scope, also on failure.
    class TTempState {
    public:
        TTempState(TDataSet& dataSet, TDataSetState state);
        ~TTempState();
        TTempState(const TTempState&) = delete;
        TTempState& operator=(const TTempState&) = delete;

    private:
        TDataSet& m_dataSet;
        TDataSetState m_saved;
        TRecordBuffer m_savedCalc;
    };
    // The buffer that the calculation state reads (set before entering dsCalcFields).
    void SetCalcBuffer(TRecordBuffer buffer) { m_calcBuffer = buffer; }

    // The framework's reading of the active buffer for each state; a descendant with buffers of
    // its own for other states (key, filter, old value, block read) overrides it.
    virtual TRecordBuffer GetStateBuffer() const;

private:
    friend class TField;
    friend class TDataLink;
    void SetBufferCount(int count);
    void UpdateBufferCount();
    void ActivateBuffers();
    void SetCurrentRecord(int index);
    void MoveBuffer(int from, int to);
    void BeginInsertAppend();
    void EndInsertAppend();
    void DoInternalOpen();
    void NotifySources(TDataEvent event, const void* info);

    std::string m_name;
    TDataSetState m_state = dsInactive;
    TFields m_fields{this};
    TFieldDefs m_fieldDefs;
    std::vector<TRecordBuffer> m_buffers; // m_bufferCount + 1: the last is the temporary buffer
    int m_bufferCount = 0;
    int m_recordCount = 0;
    int m_activeRecord = 0;
    int m_currentRecord = -1;
    bool m_bof = true;
    bool m_eof = true;
    bool m_modified = false;
    bool m_defaultFields = false;
    bool m_autoCalcFields = true;
    bool m_found = false;
    bool m_filtered = false;
    bool m_internalOpenComplete = false;
    int m_calcFieldsSize = 0;
    int m_calcFieldCount = 0;
    int m_blockReadSize = 0;
    int m_disableCount = 0;
    TRecordBuffer m_calcBuffer = nullptr;
    std::string m_filterText;
    TFilterOptions m_filterOptions = 0;
    TFilterRecordEvent m_onFilterRecord;
    std::vector<TDataSource*> m_sources;
};

} // namespace vorn
