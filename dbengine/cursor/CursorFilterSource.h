#pragma once
// The filter layer's view of an open local TDataCursor with a current index of its own: filters
// and filter lists built through it never change the cursor's current index, order or range
// (the benchmarks and tests drive filters this way apart from the cursor's own list). Key scans,
// record fetches and column values are the cursor's (TDataCursor implements TFilterListCursor);
// keys compare as the index orders them. The caller holds the cursor's read bracket
// (CheckRefresh ... EndRead) around every build.

#include "dbengine/filter/CursorFilters.h"

namespace vorn {

class TDataCursor;

class TCursorFilterSource : public TFilterListCursor {
public:
    explicit TCursorFilterSource(TDataCursor& cursor) : m_cursor(cursor) {}

    // The range of the cursor's current index as the cursor set it (key size bytes each, ends
    // inclusive); cleared with ClearRangeKeys. While the cursor has a range and none was given
    // here, record sets cannot be built (CELLAR_NOTINITIALIZED).
    void SetRangeKeys(const std::vector<uint8_t>& start, const std::vector<uint8_t>& end);
    void ClearRangeKeys();

    uint16_t FilterLanguageId() const override;
    uint16_t FilterSortId() const override;
    bool FilterFieldType(uint16_t fieldNo, uint8_t& type, uint8_t& size) const override;
    std::vector<TFilterIndexDesc> FilterIndexes() override;
    uint8_t FilterCurrentIndex() const override { return m_index; }
    void FilterSetCurrentIndex(uint8_t index) override { m_index = index; }
    int32_t FilterIndexRecordCount() override;
    int32_t FilterPhysicalRecordCount() override;
    uint32_t FilterRecordSize() override;
    int64_t FilterCountKeys(const uint8_t* start, const uint8_t* end, bool& retry) override;
    void FilterScanKeys(const uint8_t* start, const uint8_t* end, bool& retry, TRecordsBitmap& set) override;
    void FilterScanKeyRanges(const std::vector<TKeyRange>& ranges, bool& retry, TRecordsBitmap& set) override;
    int64_t FilterEstimateKeyRanges(const std::vector<TKeyRange>& ranges, bool& retry) override;
    bool FilterVisitKeys(const uint8_t* start, bool& retry,
                         const std::function<bool(const uint8_t* key, int32_t record)>& visit) override;
    bool FilterFetchRecord(int32_t n, std::vector<uint8_t>& buffer, bool& retry) override;
    bool FilterScanRecords(int32_t first, int32_t last, std::vector<uint8_t>& buffer,
                           const std::function<void(int32_t, const uint8_t*)>& each) override;
    void FilterColumnValue(const uint8_t* record, TExpToken* node) override;
    const TIndexKeyLayout* FilterKeyLayout(uint8_t index) override;
    const TTextIndexSettingsOfTable* FilterTextSettings() override;
    bool FilterTextIndexed(uint16_t fieldNo) override;

    std::string FilterTableName() const override;
    std::string FilterDatabaseName() const override;
    bool FilterResolveColumn(TExpToken* node) override;
    bool FilterIsRecordOrder() const override;
    bool FilterRangeKeys(TRangeKey& start, TRangeKey& end) override;
    bool FilterRecordInRange(const uint8_t* record) override;
    void FilterActiveRecords(TRecordsBitmap& set, bool& retry) override;

private:
    int32_t KeySizeOf(int index) const;

    TDataCursor& m_cursor;
    uint8_t m_index = 255;
    bool m_haveRange = false;
    std::vector<uint8_t> m_rangeStart, m_rangeEnd;
};

} // namespace vorn
