// The filter layer's view of an open cursor with an index of its own: fields, index scans and
// record fetches through the cursor.
#include "dbengine/cursor/CursorFilterSource.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/FieldTypes.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/index/IndexKeys.h"
#include "platform/os/ScopeGuards.h"

#include <algorithm>

namespace vorn {

namespace {

// The cursor's filter index set to this view's for one call, restored on every way out.
auto UseViewIndex(TDataCursor& cursor, uint8_t index) {
    // The old index is captured by value and the cursor by reference, so the cursor must outlive
    // the guard. Callers have to keep the result in a named variable: a discarded temporary would
    // restore the old index before the scan starts.
    const uint8_t saved = cursor.FilterCurrentIndex();
    cursor.FilterSetCurrentIndex(index);
    return TScopeExit([&cursor, saved] { cursor.FilterSetCurrentIndex(saved); });
}

} // namespace

// Keeps copies of both bounds, so the caller's buffers may change afterwards. Holding keys does
// not make a range active; the methods below also ask the cursor for that.
void TCursorFilterSource::SetRangeKeys(const std::vector<uint8_t>& start, const std::vector<uint8_t>& end) {
    m_rangeStart = start;
    m_rangeEnd = end;
    m_haveRange = true;
}

void TCursorFilterSource::ClearRangeKeys() {
    // With the flag down, FilterRecordInRange accepts all records, while FilterRangeKeys raises an
    // error if the cursor still has an active range.
    m_haveRange = false;
    m_rangeStart.clear();
    m_rangeEnd.clear();
}

uint16_t TCursorFilterSource::FilterLanguageId() const {
    return m_cursor.GetTableLanguageId();
}
uint16_t TCursorFilterSource::FilterSortId() const {
    return m_cursor.GetTableSortId();
}
std::string TCursorFilterSource::FilterTableName() const {
    return m_cursor.TableName();
}
std::string TCursorFilterSource::FilterDatabaseName() const {
    return m_cursor.DatabaseNameForErrors();
}
bool TCursorFilterSource::FilterIsRecordOrder() const {
    return m_cursor.IsRecordOrder();
}
int32_t TCursorFilterSource::FilterIndexRecordCount() {
    return m_cursor.Table()->IndexFile().GetRecordCount();
}
int32_t TCursorFilterSource::FilterPhysicalRecordCount() {
    return m_cursor.Table()->PhysicalRecordCount();
}
uint32_t TCursorFilterSource::FilterRecordSize() {
    return m_cursor.GetPhysicalRecordSize();
}

bool TCursorFilterSource::FilterFieldType(uint16_t fieldNo, uint8_t& type, uint8_t& size) const {
    // Searches by the descriptor's FieldNumber, not by its position in the list. When nothing
    // matches, `type` and `size` are left untouched.
    for (const auto& d : m_cursor.FieldDescs())
        if (d.FieldNumber == fieldNo) {
            type = d.FieldType;
            size = d.Size;
            return true;
        }
    return false;
}

bool TCursorFilterSource::FilterResolveColumn(TExpToken* node) {
    // The cursor answers with a position counted from 1, hence the subtraction below. The node
    // receives the descriptor's own FieldNumber, which is what FilterFieldType looks up. An
    // unknown column returns false with the node unchanged.
    const int position = m_cursor.GetTableFieldNumber(node->ColumnName);
    if (position <= 0) return false;
    const TFieldDescriptor& d = m_cursor.FieldDescs()[static_cast<size_t>(position - 1)];
    node->FieldNo = d.FieldNumber;
    node->DataType = d.FieldType;
    node->SubType = d.SubType;
    // A string takes one byte more than its declared size, so a field of size 20 gives 21. Other
    // types take their physical size.
    node->DataSize =
        static_cast<int32_t>(d.FieldType == ftString ? d.Size + 1 : PhysicalFieldSize(d.FieldType, d.Size));
    node->Scale = d.Scale;
    return true;
}

void TCursorFilterSource::FilterColumnValue(const uint8_t* record, TExpToken* node) {
    m_cursor.FilterColumnValue(record, node);
}

int32_t TCursorFilterSource::KeySizeOf(int index) const {
    return static_cast<int32_t>(IndexKeySize(m_cursor.Table()->IndexFile().KeyLayout(index)));
}

const TIndexKeyLayout* TCursorFilterSource::FilterKeyLayout(uint8_t index) {
    return &m_cursor.Table()->IndexFile().KeyLayout(index);
}

const TTextIndexSettingsOfTable* TCursorFilterSource::FilterTextSettings() {
    return &m_cursor.GetTextIndexSettings();
}

bool TCursorFilterSource::FilterTextIndexed(uint16_t fieldNo) {
    return m_cursor.FilterTextIndexed(fieldNo);
}

std::vector<TFilterIndexDesc> TCursorFilterSource::FilterIndexes() {
    std::vector<TFilterIndexDesc> out;
    TIndexFile& file = m_cursor.Table()->IndexFile();
    // Number 0 is the primary index and secondaries start at 1, so the bound is inclusive: two
    // secondaries give 0, 1 and 2. A table without a primary index starts at 1.
    for (int n = 0; n <= file.GetSecondaryCount(); ++n) {
        if (n == 0 && file.GetNoPrimaryIndex()) continue;
        const TIndexDescriptor desc = file.GetIndexDescriptor(n);
        // An index without fields has no first field to match a condition against, and
        // FieldNumbers[0] would mean nothing.
        if (desc.FieldCount == 0) continue;
        TFilterIndexDesc d;
        d.Number = static_cast<uint8_t>(n);
        d.KeySize = KeySizeOf(n);
        d.FirstField = desc.FieldNumbers[0];
        // Either the index-wide flag or that of the first field is enough, since the leading field
        // is the one reported here.
        d.Descending = desc.Descending || desc.FieldDescending[0];
        d.CaseInsensitive = desc.CaseInsensitive != 0;
        d.NoCounts = desc.NoCounts != 0;
        out.push_back(d);
    }
    return out;
}

int64_t TCursorFilterSource::FilterCountKeys(const uint8_t* start, const uint8_t* end, bool& retry) {
    // The guard looks unused but must live until the function ends. The count is finished before
    // its destructor puts the cursor's previous filter index back. The scan methods below work the
    // same way.
    const auto viewIndex = UseViewIndex(m_cursor, m_index);
    return m_cursor.FilterCountKeys(start, end, retry);
}

void TCursorFilterSource::FilterScanKeys(const uint8_t* start, const uint8_t* end, bool& retry,
                                         TRecordsBitmap& set) {
    const auto viewIndex = UseViewIndex(m_cursor, m_index);
    m_cursor.FilterScanKeys(start, end, retry, set);
}

void TCursorFilterSource::FilterScanKeyRanges(const std::vector<TKeyRange>& ranges, bool& retry,
                                              TRecordsBitmap& set) {
    const auto viewIndex = UseViewIndex(m_cursor, m_index);
    m_cursor.FilterScanKeyRanges(ranges, retry, set);
}

int64_t TCursorFilterSource::FilterEstimateKeyRanges(const std::vector<TKeyRange>& ranges, bool& retry) {
    const auto viewIndex = UseViewIndex(m_cursor, m_index);
    return m_cursor.FilterEstimateKeyRanges(ranges, retry);
}

bool TCursorFilterSource::FilterVisitKeys(
    const uint8_t* start, bool& retry, const std::function<bool(const uint8_t* key, int32_t record)>& visit) {
    // The callback runs while the index is still switched, so code in `visit` that asks the cursor
    // for its filter index gets m_index.
    const auto viewIndex = UseViewIndex(m_cursor, m_index);
    return m_cursor.FilterVisitKeys(start, retry, visit);
}

bool TCursorFilterSource::FilterFetchRecord(int32_t n, std::vector<uint8_t>& buffer, bool& retry) {
    return m_cursor.FilterFetchRecord(n, buffer, retry);
}

bool TCursorFilterSource::FilterScanRecords(int32_t first, int32_t last, std::vector<uint8_t>& buffer,
                                            const std::function<void(int32_t, const uint8_t*)>& each) {
    return m_cursor.FilterScanRecords(first, last, buffer, each);
}

bool TCursorFilterSource::FilterRangeKeys(TRangeKey& start, TRangeKey& end) {
    // Without an active range the result is false and both keys stay as the caller passed them.
    if (!m_cursor.RangeActive()) return false;
    // The size tests protect the copies below, which would otherwise write past the end of the
    // fixed-size keys.
    if (!m_haveRange || m_rangeStart.size() > start.size() || m_rangeEnd.size() > end.size())
        RaiseTableError(CELLAR_NOTINITIALIZED, m_cursor.DatabaseNameForErrors(), m_cursor.TableName(), {}, {},
                        "filters together with a range are not yet supported");
    // The bounds were built for the cursor's current index, so the view moves to that index and
    // the following scans read keys of the same layout.
    m_index = m_cursor.CurrentIndex();
    // Bounds may be shorter than a full key. Padding the start with 0x00 and the end with 0xFF
    // widens them to take in what follows the given bytes: 05 for both gives 05 00 00... to 05 FF
    // FF....
    start.fill(0);
    end.fill(0xFF);
    std::copy(m_rangeStart.begin(), m_rangeStart.end(), start.begin());
    std::copy(m_rangeEnd.begin(), m_rangeEnd.end(), end.begin());
    return true;
}

bool TCursorFilterSource::FilterRecordInRange(const uint8_t* record) {
    if (!m_cursor.RangeActive() || !m_haveRange) return true;
    std::vector<uint8_t> key = m_cursor.BuildKeyFromRecord(record);
    // Compares just the part all three keys have. With a 12-byte key and bounds of 4 bytes, the
    // first 4 decide, so records that differ later in the key are still in range. Both ends are
    // inclusive.
    const size_t n = std::min({key.size(), m_rangeStart.size(), m_rangeEnd.size()});
    const TIndexKeyLayout& layout = m_cursor.Table()->IndexFile().KeyLayout(m_cursor.CurrentIndex());
    return CompareIndexKeys(layout, key.data(), m_rangeStart.data(), n) >= 0 &&
           CompareIndexKeys(layout, key.data(), m_rangeEnd.data(), n) <= 0;
}

void TCursorFilterSource::FilterActiveRecords(TRecordsBitmap& set, bool& retry) {
    const int32_t count = FilterPhysicalRecordCount();
    // A negative count is raised to 0 first, because the cast to unsigned would turn it into a
    // huge size.
    set.Resize(static_cast<uint32_t>(std::max(0, count)));
    set.ClearAll();
    std::vector<uint8_t> buffer(FilterRecordSize(), 0);
    // Record numbers start at 1. A record whose fetch returns false stays out of the set.
    for (int32_t n = 1; n <= count; ++n) {
        if (FilterFetchRecord(n, buffer, retry)) set.IncludeRecord(static_cast<uint32_t>(n));
        // Stops early with a set that covers only the records read so far, so after a retry signal
        // the caller has to run the scan again. The set is cleared at the start for that.
        if (retry) return;
    }
}

} // namespace vorn
