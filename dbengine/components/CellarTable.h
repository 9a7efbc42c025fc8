#pragma once
// TCellarTable: the dataset component the programs use. It opens one table of its database
// through an engine cursor, selects an index by name or by fields, searches by key values,
// restricts the rows to a key range (also following a master dataset), answers whether a table
// exists, locks, deletes, repairs, creates and alters tables, and locates records by field values
// through the current index, a second cursor on a fitting index, or a filter, in that order.
//
// Key values are assembled in six key buffers laid out as records of the table, each with a
// zero-filled fixed header (modified flag, field count), so that two buffers compare byte for
// byte.

#include "dbengine/components/CellarDBDataSet.h"
#include "dbengine/components/CellarTableDefs.h"
#include "platform/db/DataSet.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

enum TKeyIndex : uint8_t { kiLookup = 0, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };

class TCellarTable : public TCellarDBDataSet {
public:
    using TProgressEvent = std::function<void(TCellarTable& sender, int percentDone)>;
    using TSteppedProgressEvent =
        std::function<void(TCellarTable& sender, const std::string& step, int percent)>;
    using TLogEvent = std::function<void(TCellarTable& sender, const std::string& message)>;
    using TDataLostEvent =
        std::function<void(TCellarTable& sender, TDataLossCause cause, const std::string& context,
                           bool& continueRestructure, bool& stopAsking)>;

    explicit TCellarTable(const void* owner = nullptr);
    ~TCellarTable() override;

    std::string EngineVersion() const;
    const std::string& TableName() const { return m_tableName; }
    // "\" becomes "/"; a path part of an on-disk table becomes DatabaseName (with its trailing
    // "/"), the name part TableName.
    void SetTableName(const std::string& name);
    bool Exclusive() const { return m_exclusive; }
    void SetExclusive(bool value);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool value);
    bool InMemory() const { return m_inMemory; }

    // ---- Indexes ----
    TIndexDefs& IndexDefs() { return m_indexDefs; }
    // Reads the index definitions from the table when they are not up to date.
    void UpdateIndexDefs();
    std::string IndexName() const { return m_byFields ? std::string() : m_indexText; }
    void SetIndexName(const std::string& name) { SetIndex(name, false); }
    std::string IndexFieldNames() const { return m_byFields ? m_indexText : std::string(); }
    // "No index for fields '%s'" (when open) for fields no index begins with.
    void SetIndexFieldNames(const std::string& names) { SetIndex(names, !names.empty()); }
    int IndexFieldCount() const { return m_indexFieldCount; }
    // "Field index out of range.", "Cannot access index field %s.".
    TField* GetIndexField(int i) const;
    void SetIndexField(int i, TField* value);

    // ---- Keys and ranges ----
    // Fills the lookup key buffer (value i to index field i) and goes there; false leaves the
    // dataset where it was. "No fields defined for the current index.", "Field index out of range.".
    bool FindKey(const std::vector<Variant>& keyValues);
    bool GotoKey();
    void SetKey() { EditKey(kiLookup, true); }
    void EditKey() { EditKey(kiLookup, false); }
    void SetRange(const std::vector<Variant>& startValues, const std::vector<Variant>& endValues);
    void SetRangeStart() { EditKey(kiRangeStart, true); }
    void SetRangeEnd() { EditKey(kiRangeEnd, true); }
    void ApplyRange();
    void CancelRange();
    // Key field count of the current key buffer (set after SetKey and the field writes).
    int KeyFieldCount() const;
    void SetKeyFieldCount(int count);

    // ---- Master and detail ----
    TDataSource* MasterSource() const { return m_masterLink.DataSource(); }
    // "Circular data links are not allowed." for a source of this table.
    void SetMasterSource(TDataSource* source);
    const std::string& MasterFields() const { return m_masterLink.FieldNames(); }
    void SetMasterFields(const std::string& names) { m_masterLink.SetFieldNames(names); }
    TMasterDataLink* MasterLink() override { return &m_masterLink; }
    // The fields of a master/detail link: the master dataset's fields named in MasterFields, and
    // this table's fields of the detail index (IndexName, "Index '%s' not found" when there is no
    // such definition; else the index found for IndexFieldNames, none giving no detail fields;
    // else the first primary index). Both lists are cleared first.
    void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);

    // ---- Table operations ----
    bool Exists();
    void LockTable();
    void DeleteTable();
    // With knownFields (the table's fields as the program defines them, in order), a damaged
    // field descriptor that the table's files alone leave open is mended from them.
    bool RepairTable(bool forceIndexRebuild, const TFieldDefs* knownFields = nullptr);
    // From FieldDefs (filled from the persistent fields when empty) and IndexDefs. Field types the
    // engine cannot store are refused before anything is made ("Field '%s' is of a type this
    // table cannot store").
    void CreateTable();
    TRestructureFieldDefs& RestructureFieldDefs() { return m_restructureFields; }
    TRestructureIndexDefs& RestructureIndexDefs() { return m_restructureIndexes; }
    // Restructures the table to RestructureFieldDefs and RestructureIndexDefs.
    void AlterTable(uint16_t languageId, uint16_t sortId, uint16_t userMajorVersion,
                    uint16_t userMinorVersion, bool encrypted, const std::string& password,
                    const std::string& description, uint16_t blobBlockSize, int32_t lastAutoIncValue,
                    bool noBackup);

    // ---- Searching ----
    bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) override;
    Variant Lookup(const std::string& keyFields, const Variant& keyValues,
                   const std::string& resultFields) override;
    // Which of the three ways the last Locate or Lookup took (for tests and tuning).
    enum class TLocateWay { None, CurrentIndex, LookupCursor, Filter };
    TLocateWay LastLocateWay() const { return m_lastLocateWay; }
    // The definition of an index whose fields are, or begin with, the fields (descending and
    // expression indexes left out; case flag checked for string fields); null when none.
    TIndexDef* FindIndexForFields(const std::string& fields, bool caseInsensitive);
    // Whether the fields are a leading part of the current index with its case flag.
    bool MapsToIndex(const std::vector<TField*>& fields, bool caseInsensitive) const;

    TProgressEvent OnRestructureProgress;
    TDataLostEvent OnDataLost;
    TSteppedProgressEvent OnRepairProgress;
    TLogEvent OnRepairLog;

protected:
    std::unique_ptr<TDataCursor> CreateHandle() override;
    void DestroyHandle() override;
    void DestroyLookupCursor() override;
    void PrepareCursor() override;
    TRecordBuffer KeyRecordBuffer() const override;
    void PostKeyBuffer(bool commit) override;
    bool GetCanModify() override;
    void InternalInitFieldDefs() override;
    void InternalRefresh() override;
    void InternalOpen() override;
    void InternalClose() override;
    void DoOnNewRecord() override;
    void DatabaseNameChanged() override;
    void DataEvent(TDataEvent event, const void* info) override;

private:
    struct TKeyBuffer {
        std::array<uint8_t, 8> Header{}; // [0] modified, [4..7] field count (little-endian)
        std::vector<uint8_t> Record;
        bool Modified() const { return Header[0] != 0; }
        void SetModified(bool value) { Header[0] = value ? 1 : 0; }
        int32_t FieldCount() const;
        void SetFieldCount(int32_t count);
        bool operator==(const TKeyBuffer&) const = default;
    };

    std::unique_ptr<TDataCursor> NewCursor(bool exclusive) const;
    std::string ResolveIndexName(const std::string& text, bool byFields);
    void SetIndex(const std::string& value, bool byFields);
    void SwitchToIndex(const std::string& name);
    TKeyBuffer& InitKeyBuffer(TKeyBuffer& buffer) const;
    void SetKeyFields(TKeyIndex number, const std::vector<Variant>& values);
    void EditKey(TKeyIndex number, bool clear);
    bool SetCursorRange();
    bool ResetCursorRange();
    void SetLinkRange(const std::vector<TField*>& masterFields);
    void CheckMasterRange();
    void MasterChanged();
    void MasterDisabled();
    TDataCursor* GetLookupCursor(const std::string& keyFields, bool caseInsensitive);
    bool LocateRecord(const std::string& keyFields, const Variant& keyValues, TLocateOptions options,
                      bool syncCursor);
    TFilter* CreateLocateFilter(const std::vector<TField*>& fields, const Variant& values,
                                TLocateOptions options);
    void FillCreateDefinitions(TTableCreateParams& params);

    TIndexDefs m_indexDefs;
    TMasterDataLink m_masterLink{this};
    TRestructureFieldDefs m_restructureFields;
    TRestructureIndexDefs m_restructureIndexes;
    std::array<TKeyBuffer, 6> m_keyBuffers;
    TKeyBuffer* m_keyBuffer = nullptr;
    bool m_exclusive = false;
    bool m_readOnly = false;
    bool m_inMemory = false;
    bool m_byFields = false;
    std::string m_tableName;
    std::string m_indexText;
    std::unique_ptr<TDataCursor> m_lookupCursor;
    std::string m_lookupFields;
    bool m_lookupCaseInsensitive = false;
    bool m_lookupRemembered = false;
    TLocateWay m_lastLocateWay = TLocateWay::None;
};

} // namespace vorn
