#pragma once
// A cursor's filter list and record sets: up to 64 filters (late ones after the others), filter
// texts parsed, bound, turned and prepared, and the sets that combine the key range of the
// current index with the active filters into the visible records that navigation consults.
//
// The cursor owns one TCursorFilters and implements TFilterListCursor for it. Glue the cursor
// provides around these calls: the read bracket and Resync after DropFilter / ActivateFilter /
// DeactivateFilter / ReplaceFilterExpression; RebuildRecordSets when a range is set or reset,
// the index changes, or the read bracket finds the table changed by someone else;
// AddToRecordSets / RemoveFromRecordSets after its own appends, modifications (remove, then add)
// and deletes; CloseCursor drops all.

#include "dbengine/filter/DataFilter.h"

#include <memory>
#include <string>
#include <vector>

namespace vorn {

class TFilterListCursor : public TFilterCursor {
public:
    virtual std::string FilterTableName() const = 0;
    virtual std::string FilterDatabaseName() const = 0;
    // Looks node->ColumnName up among the table's fields (any case): FieldNo, DataType, SubType,
    // DataSize and Scale; false when there is no such field.
    virtual bool FilterResolveColumn(TExpToken* node) = 0;
    virtual bool FilterIsRecordOrder() const = 0;
    // The range of the current index: false when none is set; else its inclusive keys, padded to
    // the current index's key size.
    virtual bool FilterRangeKeys(TRangeKey& start, TRangeKey& end) = 0;
    // Whether a record image's key of the current index lies within the range (ends inclusive).
    virtual bool FilterRecordInRange(const uint8_t* record) = 0;
    // Every record that is not deleted (the deleted-record index, or its complement).
    virtual void FilterActiveRecords(TRecordsBitmap& set, bool& retry) = 0;
    // Whether this cursor serves an SQL query as its source and is not a result cursor.
    virtual bool FilterIsQuerySource() const { return false; }
};

// How a filter is added; the defaults make the usual filter.
struct TFilterAddOptions {
    bool Late = false;             // placed after every filter that is not late
    bool Estimate = true;          // the optimiser may estimate the cost of the index scans
    bool Count = true;             // and switch the source by counting an index range
    bool CaseInsensitive = false;  // a text's comparisons ignore case
    bool NoPartialCompare = false; // a text's trailing '*' is no prefix match
};

class TCursorFilters {
public:
    static constexpr size_t MaxFilters = 64;

    explicit TCursorFilters(TFilterListCursor* cursor);
    ~TCursorFilters();
    TCursorFilters(const TCursorFilters&) = delete;
    TCursorFilters& operator=(const TCursorFilters&) = delete;

    // Adds an inactive filter from a text (parsed, bound, turned, prepared with the options), a
    // bound tree taken as it stands (the filter owns it from then on; a failed add frees it), or
    // a callback. 9482 with 64 filters; 10051 for an empty, unparsable or non-boolean text or when
    // none of the three is given. A failed add leaves the list unchanged.
    TFilter* AddFilter(void* callbackOwner, const std::string* text, TOwnedExpTree tree,
                       TFilterCallback callback, const TFilterAddOptions& options = {});
    // nullptr = every filter. 10050 for a filter not in the list (after updating the set use).
    void DropFilter(TFilter* filter);
    void ActivateFilter(TFilter* filter);
    void DeactivateFilter(TFilter* filter);
    // The SQL engine's WHERE filter gets a new tree; 10050 unless the filter is listed and active.
    void ReplaceFilterExpression(TExpToken* tree, TFilter* filter);

    const std::vector<std::unique_ptr<TFilter>>& Filters() const { return m_filters; }
    bool AnyActive() const;

    // ---- Record sets ----
    TRecordsBitmap InRangeRecords; // sized 0 without a range
    TRecordsBitmap ActiveRecords;
    TRecordsBitmap VisibleRecords;
    int32_t VisibleCount = 0;
    bool UseVisibleSet = false;

    void UpdateVisibleSetUse();
    void RebuildRecordSets();
    void RebuildFilterSet(TFilter* filter);
    void CombineVisibleSet();
    bool IsVisible(int32_t recordNo) const;
    // After the cursor's own writes (only while UseVisibleSet).
    void AddToRecordSets(int32_t recordNo, const uint8_t* record);
    void RemoveFromRecordSets(int32_t recordNo);

    // Parsing and binding as the cursor does them (also for callers that prepare trees).
    TExpToken* ParseFilterText(const std::string& text);
    void BindFilterTree(TExpToken* tree);
    // A filter text parsed, bound and prepared with the options, as AddFilter takes it; the
    // caller owns the tree.
    TExpToken* PrepareFilterText(const std::string& text, bool caseInsensitive, bool noPartialCompare);

private:
    [[noreturn]] void Raise(uint16_t code, const std::string& detail = {}) const;
    size_t IndexOf(const TFilter* filter) const; // npos when absent
    void SizeSets();
    bool BuildInRangeSet(bool& retry);
    void BuildActiveSet(bool& retry);
    // The filter's candidates (range and active records, earlier filters for a late one), then
    // its build; false when the table changed under it.
    bool BuildFilter(size_t position, bool& retry);
    bool HasRange() const { return m_hasRange; }

    TFilterListCursor* m_cursor;
    std::vector<std::unique_ptr<TFilter>> m_filters;
    bool m_building = false;
    bool m_hasRange = false;
    bool m_builtOnce = false;
};

} // namespace vorn
