// The cursor as the filters see it: adding and switching filters, and the answers the filter
// code asks of the table (fields, indexes, ranges, record sets, scans).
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

namespace vorn {

// ---- Filters -------------------------------------------------------------------------------

bool TDataCursor::AnyFilterActive() const {
    // A remote cursor answers from its client-side filter objects, which ActivateFilter and
    // DeactivateFilter keep in step with the server, so no call goes out here.
    if (m_remote)
        return std::any_of(m_remoteFilters.begin(), m_remoteFilters.end(),
                           [](const auto& f) { return f->Active(); });
    return m_filters->AnyActive();
}

// Asks about local filters alone, and the tests run in this order so that m_filters is not
// dereferenced while null or before the cursor is open. The code that reads VisibleCount or the
// record sets checks here first.
bool TDataCursor::FiltersActive() const {
    return m_filters && m_opened && m_filters->AnyActive();
}

// Passing false recombines the visible set from the record sets as they are, without building
// those again. The cursor then stays on its record if that is still visible, else it goes before
// the first one.
void TDataCursor::Resync() {
    StayOrBegin(false);
}

TFilter* TDataCursor::AddFilter(void* callbackOwner, const std::string* text, TOwnedExpTree tree,
                                TFilterCallback callback, const TFilterAddOptions& options) {
    RequireOpen();
    if (m_remote) return RemoteAddFilter(text, std::move(tree), callbackOwner, std::move(callback), options);
    TReadBracket bracket(*this);
    // Adding is not followed by a Resync, unlike dropping, activating or deactivating, so the
    // cursor's place is not checked again here.
    return m_filters->AddFilter(callbackOwner, text, std::move(tree), std::move(callback), options);
}

void TDataCursor::DropFilter(TFilter* filter) {
    RequireOpen();
    if (m_remote) {
        // The list position is looked up before the server call, while the filter is still known
        // on both sides. A null filter means the whole list and needs no position.
        const size_t at = filter ? RemoteFilterIndex(filter) : 0;
        m_remote->DropFilter(filter ? filter->RemoteHandle : 0);
        // The list holds the filter through a smart pointer, so the erase must come after the last
        // use of filter->RemoteHandle. The caller should not use the pointer afterwards.
        if (filter)
            m_remoteFilters.erase(m_remoteFilters.begin() + static_cast<std::ptrdiff_t>(at));
        else
            m_remoteFilters.clear();
        TakeRemoteState();
        return;
    }
    TReadBracket bracket(*this);
    m_filters->DropFilter(filter);
    // Must follow the drop, because the visible set is combined from the filters that remain. When
    // none is active any more, nothing is combined and Visible accepts each record again.
    Resync();
}

void TDataCursor::ActivateFilter(TFilter* filter) {
    RequireOpen();
    if (m_remote) {
        if (filter) RemoteFilterIndex(filter);
        // Handle 0 goes to the server when no filter is given; the loop below then marks the whole
        // local list in the same way.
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
        // The same choice as the server was given, applied to the local objects: with a null
        // filter the whole list goes inactive, otherwise just the one whose pointer matches.
        // AnyFilterActive depends on these flags.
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
    // A null tree is ignored before the open check, so this call does nothing even on a closed
    // cursor.
    if (!tree) return;
    RequireOpen();
    if (m_remote) return RemoteReplaceFilter(tree, filter);
    TReadBracket bracket(*this);
    m_filters->ReplaceFilterExpression(tree, filter);
    // The expression may now let through other records, so the visible set is combined again and
    // the cursor's own record is tested against it.
    Resync();
}

// Binds a column node to its field by name. GetTableFieldNumber gives a position counted from 1,
// with 0 for an unknown name, hence the minus one. The node keeps the descriptor's FieldNumber
// instead of that position, because FilterColumnValue later searches by FieldNumber.
bool TDataCursor::FilterResolveColumn(TExpToken* node) {
    const int position = GetTableFieldNumber(node->ColumnName);
    if (position == 0) return false;
    const TFieldDescriptor& d = m_fields[static_cast<size_t>(position - 1)];
    node->FieldNo = d.FieldNumber;
    node->DataType = d.FieldType;
    node->SubType = d.SubType;
    // Text gets one byte more than the field's size, so a string field of size 20 gives a DataSize
    // of 21. Other types take the size of their stored value.
    node->DataSize = d.FieldType == ftString ? d.Size + 1 : static_cast<int32_t>(FieldValueSize(d));
    node->Scale = d.Scale;
    return true;
}

// Searches by FieldNumber, not by position in m_fields. On false, type and size are left as the
// caller had them.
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
    // The upper limit is included because the count covers secondary indexes alone and number 0 is
    // the primary one: with 3 secondaries the loop visits 0 to 3.
    for (int i = 0; i <= file.GetSecondaryCount(); ++i) {
        const TIndexDescriptor& desc = file.GetIndexDescriptor(i);
        // A primary index without fields means the table has none. Skipping it also keeps
        // FieldNumbers[0] below from being read for an index that has no first field.
        if (desc.FieldCount == 0) continue;
        TFilterIndexDesc d;
        d.Number = static_cast<uint8_t>(i);
        d.KeySize = desc.KeySize;
        d.FirstField = desc.FieldNumbers[0];
        // An index counts as descending for the filters when the whole index is, or when just its
        // first field is, since FirstField is the one described here.
        d.Descending = desc.Descending != 0 || desc.FieldDescending[0] != 0;
        d.CaseInsensitive = desc.CaseInsensitive != 0;
        d.NoCounts = desc.NoCounts != 0;
        out.push_back(d);
    }
    return out;
}

// The filters may scan another index than the one the cursor is ordered by. A negative
// m_filterIndex means they follow the cursor's.
uint8_t TDataCursor::FilterCurrentIndex() const {
    return m_filterIndex >= 0 ? static_cast<uint8_t>(m_filterIndex) : m_currentIndex;
}

void TDataCursor::FilterSetCurrentIndex(uint8_t index) {
    // Choosing the cursor's own index is stored as -1. With current index 2, asking for 3 stores 3
    // and asking for 2 stores -1; m_currentIndex and the iterator are not touched either way.
    m_filterIndex = index == m_currentIndex ? -1 : index;
}

int32_t TDataCursor::FilterIndexRecordCount() {
    return m_table->IndexFile().GetRecordCount();
}

int32_t TDataCursor::FilterPhysicalRecordCount() {
    return m_table->PhysicalRecordCount();
}

bool TDataCursor::FilterRangeKeys(TRangeKey& start, TRangeKey& end) {
    // Without a range, or in record order where there are no keys, the two outputs stay unchanged
    // and the caller gets false.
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
    // Only the compared prefix is copied. On an ascending index an end prefix of 6 bytes leaves
    // byte 6 onwards at 0xFF, above whatever follows the prefix in a real key.
    if (!m_rangeEnd.empty())
        std::memcpy(end.data(), m_rangeEnd.data(), std::min(m_rangeEndLength, end.size()));
    // Kept so that FilterScanLengths can recognise these same bytes when a filter passes them back
    // as scan bounds.
    m_filterRangeStart = start;
    m_filterRangeEnd = end;
    return true;
}

// Tests a record image that was not reached through the index, by building its key in the current
// order. Both ends are inclusive: a key equal to a bound over the bound's prefix length is inside.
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
    // Start and end are the same key compared over one byte, so the walk takes each entry whose
    // first byte matches and whatever follows it plays no part. The bounds hold pointers into
    // inUse, which must outlive the walk.
    const TIndexIterator::TBounds active{inUse, 1, inUse, 1};
    WalkIntoSet(SysDeletedIndex, &active, 1, retry, set);
}

// Adds the record numbers found to the set without clearing it first. A failed walk sets retry and
// can leave the set partly filled, so the caller has to discard it and start over; retry is not
// reset here.
void TDataCursor::WalkIntoSet(int index, const TIndexIterator::TBounds* bounds, size_t count, bool& retry,
                              TRecordsBitmap& set) {
    const uint32_t size = set.Size();
    TIndexIterator walk(m_table->IndexFile(), this, index);
    if (!walk.WalkRanges(bounds, count, [&](int32_t n) {
            // Numbers outside 1 to Size are dropped, because the set has no place for them. In a
            // set of 100 records an entry for record 101 is passed over.
            if (n >= 1 && static_cast<uint32_t>(n) <= size) set.IncludeRecord(static_cast<uint32_t>(n));
        }))
        retry = true;
}

// Start and end are both input and output. They normally stay as given and are compared over the
// full key size, but when they are the padded keys of the cursor's own range they are replaced by
// the range's keys and prefix lengths. FilterRangeKeys must have run for the present range, since
// it fills the keys compared here.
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
    // A negative count means the walk met a change in the table. The caller learns that from
    // retry, as the returned 0 alone looks like an empty range.
    if (count < 0) {
        retry = true;
        return 0;
    }
    return count;
}

void TDataCursor::FilterScanKeys(const uint8_t* start, const uint8_t* end, bool& retry, TRecordsBitmap& set) {
    // Cleared before the early return, so in record order the caller gets an empty set and not its
    // old contents.
    set.ClearAll();
    const int index = FilterCurrentIndex();
    if (index == RecordOrderIndex) return;
    TIndexIterator::TBounds bound;
    if (FilterBound(index, start, end, bound)) WalkIntoSet(index, &bound, 1, retry, set);
}

// Builds one scan bound and tells whether it can hold entries. A start above the end, compared
// over the shorter of the two lengths, gives false; an open side gives true.
bool TDataCursor::FilterBound(int index, const uint8_t* start, const uint8_t* end,
                              TIndexIterator::TBounds& bound) const {
    bound = {start, 0, end, 0};
    FilterScanLengths(index, bound.Start, bound.StartLength, bound.End, bound.EndLength);
    return !bound.Start || !bound.End ||
           CompareIndexKeys(m_table->IndexFile().KeyLayout(index), bound.Start, bound.End,
                            std::min(bound.StartLength, bound.EndLength)) <= 0;
}

// Ranges whose ends cross are left out, so the result can be shorter than the input or empty. The
// bounds point into the keys of ranges, which must stay alive and unchanged while they are used.
std::vector<TIndexIterator::TBounds> TDataCursor::FilterBounds(int index,
                                                               const std::vector<TKeyRange>& ranges) const {
    std::vector<TIndexIterator::TBounds> bounds;
    bounds.reserve(ranges.size());
    for (const TKeyRange& r : ranges) {
        TIndexIterator::TBounds b;
        if (FilterBound(index, r.Start.data(), r.End.data(), b)) bounds.push_back(b);
    }
    return bounds;
}

void TDataCursor::FilterScanKeyRanges(const std::vector<TKeyRange>& ranges, bool& retry,
                                      TRecordsBitmap& set) {
    const int index = FilterCurrentIndex();
    if (index == RecordOrderIndex) return;
    const std::vector<TIndexIterator::TBounds> bounds = FilterBounds(index, ranges);
    // One walk serves the whole list of bounds. Unlike FilterScanKeys, this method does not clear
    // the set, so earlier contents remain.
    WalkIntoSet(index, bounds.data(), bounds.size(), retry, set);
}

int64_t TDataCursor::FilterEstimateKeyRanges(const std::vector<TKeyRange>& ranges, bool& retry) {
    const int index = FilterCurrentIndex();
    if (index == RecordOrderIndex) return 0;
    const std::vector<TIndexIterator::TBounds> bounds = FilterBounds(index, ranges);
    TIndexIterator walk(m_table->IndexFile(), this, index);
    int64_t estimate = 0;
    // An interrupted estimate is reported through retry; the number returned with it should not be
    // used.
    if (!walk.EstimateRanges(bounds.data(), bounds.size(), estimate)) retry = true;
    return estimate;
}

// False means just that there is no index to walk in record order. An interrupted walk still
// returns true and sets retry, so both have to be checked. The start key must hold the index's
// full key size.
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
    // A false result has two meanings: with retry set the read must be repeated, without it the
    // record is outside the file or not in use.
    if (!data.GetRecord(this, n, true, false, true, r.Record())) {
        retry = true;
        return false;
    }
    if (buffer.size() < m_recordSize) buffer.resize(m_recordSize);
    // The image is copied because the pin ends with this method. The smaller size is taken since
    // the cursor's record can be longer than the file's, with computed fields behind the stored
    // ones.
    std::memcpy(buffer.data(), r->Buffer(), std::min<uint32_t>(m_recordSize, r->RecordSize()));
    return r->Status() == rsInUse;
}

// Reports the numbers from first to last, with a null image for a record that is not in use or
// lies beyond the file. For 0 to 120 in a file of 100 records, 1 to 100 are scanned and 101 to 120
// are reported as null. The image must be used within the call, because the next record can
// overwrite the buffer.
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
    // By now some records may already have been handed to the callback, so a caller that repeats
    // the scan must drop what it gathered.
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
        // A node whose field number the cursor does not know evaluates to a zeroed null value
        // instead of an error.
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
            // OpenBlob needs a record it may write to, while the one given is const. The same copy
            // has to go through open, read and free, as the open value is found through it.
            std::vector<uint8_t> copy(record, record + m_recordSize);
            uint32_t size = 0, read = 0;
            uint16_t code = OpenBlob(desc->FieldNumber, copy.data(), 1, true, false, size);
            if (code == 0) {
                bytes.resize(size);
                if (size > 0)
                    code = GetBlob(desc->FieldNumber, copy.data(), 0, bytes.data(), size, read, true);
                // Freed even when the read failed, so the opened value is not left behind. The
                // read's error takes precedence over one from freeing.
                const uint16_t freed = FreeBlob(desc->FieldNumber, copy.data(), true);
                if (code == 0) code = freed;
            }
            if (code != 0) Raise(code, desc->Name);
        }
        // Room for the value and one zero byte: 5 bytes of content give a DataSize of 6. The
        // zeroing comes after the capacity is set, so the last byte is 0 once the content is
        // copied in.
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
    // Set last, because the BLOB case turns a value of no bytes into a null.
    node->IsNull = blank;
}

} // namespace vorn
