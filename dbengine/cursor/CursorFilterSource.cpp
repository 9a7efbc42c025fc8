// The filter layer's view of an open cursor: fields, index walks page by page and record fetches.
#include "dbengine/cursor/CursorFilterSource.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/FieldTypes.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/index/IndexKeys.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

// A page held for one step of a walk, released on scope exit.
struct THeldPage {
    TIndexFile& File;
    TPage* Page = nullptr;
    ~THeldPage() {
        if (Page) File.ReleasePage(Page);
    }
};

} // namespace

void TCursorFilterSource::SetRangeKeys(const std::vector<uint8_t>& start, const std::vector<uint8_t>& end) {
    m_rangeStart = start;
    m_rangeEnd = end;
    m_haveRange = true;
}

void TCursorFilterSource::ClearRangeKeys() {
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
    for (const auto& d : m_cursor.FieldDescs())
        if (d.FieldNumber == fieldNo) {
            type = d.FieldType;
            size = d.Size;
            return true;
        }
    return false;
}

bool TCursorFilterSource::FilterResolveColumn(TExpToken* node) {
    const int position = m_cursor.GetTableFieldNumber(node->ColumnName);
    if (position <= 0) return false;
    const TFieldDescriptor& d = m_cursor.GetFieldDesc(position);
    node->FieldNo = d.FieldNumber;
    node->DataType = d.FieldType;
    node->SubType = d.SubType;
    node->DataSize =
        static_cast<int32_t>(d.FieldType == ftString ? d.Size + 1 : PhysicalFieldSize(d.FieldType, d.Size));
    node->Scale = d.Scale;
    return true;
}

void TCursorFilterSource::FilterColumnValue(const uint8_t* record, TExpToken* node) {
    const TFieldDescriptor& d = m_cursor.GetFieldDescByNumber(node->FieldNo);
    if (d.FieldType == ftBlob)
        RaiseTableError(CELLAR_NOTINITIALIZED, m_cursor.DatabaseNameForErrors(), m_cursor.TableName(), d.Name,
                        {}, "filters on BLOB columns are not yet supported");
    uint8_t value[ValueBufferSize + 1] = {};
    bool blank = false;
    m_cursor.GetFieldValueByNumber(node->FieldNo, record, blank, value);
    node->SetCapacity(ValueBufferSize + 1);
    node->ZeroValue();
    if (d.FieldType == ftString) {
        node->SetTextValue(blank ? std::string_view{}
                                 : std::string_view(reinterpret_cast<const char*>(value)));
    } else {
        std::memcpy(node->Data, value, ValueBufferSize);
    }
    node->IsNull = blank;
}

int32_t TCursorFilterSource::KeySizeOf(int index) const {
    return static_cast<int32_t>(IndexKeySize(m_cursor.Table()->IndexFile().KeyLayout(index)));
}

int TCursorFilterSource::Compare(const uint8_t* a, const uint8_t* b, size_t length) const {
    return CompareIndexKeys(m_cursor.Table()->IndexFile().KeyLayout(m_index), a, b, length);
}

const TIndexKeyLayout* TCursorFilterSource::FilterKeyLayout(uint8_t index) {
    return &m_cursor.Table()->IndexFile().KeyLayout(index);
}

const TTextIndexSettingsOfTable* TCursorFilterSource::FilterTextSettings() {
    return &m_cursor.GetTextIndexSettings();
}

std::vector<TFilterIndexDesc> TCursorFilterSource::FilterIndexes() {
    std::vector<TFilterIndexDesc> out;
    TIndexFile& file = m_cursor.Table()->IndexFile();
    for (int n = 0; n <= file.GetSecondaryCount(); ++n) {
        if (n == 0 && file.GetNoPrimaryIndex()) continue;
        const TIndexDescriptor desc = file.GetIndexDescriptor(n);
        if (desc.FieldCount == 0) continue;
        TFilterIndexDesc d;
        d.Number = static_cast<uint8_t>(n);
        d.KeySize = KeySizeOf(n);
        d.FirstField = desc.FieldNumbers[0];
        d.Descending = desc.Descending || desc.FieldDescending[0];
        d.CaseInsensitive = desc.CaseInsensitive != 0;
        d.NoCounts = desc.NoCounts != 0;
        out.push_back(d);
    }
    return out;
}

template <typename F> bool TCursorFilterSource::Walk(const uint8_t* start, const uint8_t* end, F&& visit) {
    const int index = m_index;
    const size_t keySize = static_cast<size_t>(KeySizeOf(index));
    if (Compare(start, end, keySize) > 0) return true;
    TIndexFile& file = m_cursor.Table()->IndexFile();
    int32_t number = file.GetRootPage(index);
    bool inLeaves = false;
    for (int64_t steps = 0; number > 0; ++steps) {
        THeldPage held{file};
        if (!file.GetExistingPage(&m_cursor, index, number, held.Page)) return false;
        if (steps > 100000000)
            RaiseTableError(CELLAR_INDEXCORRUPT, m_cursor.DatabaseNameForErrors(), m_cursor.TableName(), {},
                            {}, "leaf chain does not end");
        TPage* page = held.Page;
        if (IsBranchType(page->PageType)) {
            if (page->EntryCount() == 0)
                RaiseTableError(CELLAR_INDEXCORRUPT, m_cursor.DatabaseNameForErrors(), m_cursor.TableName(),
                                {}, {}, "empty branch page");
            // The last child whose lowest key is below the start (its subtree may hold it).
            int child = 1;
            for (int i = 2; i <= page->EntryCount(); ++i)
                if (Compare(page->GetKey(i), start, keySize) < 0) child = i;
            number = page->GetValue(child);
            continue;
        }
        for (int i = 1; i <= page->EntryCount(); ++i) {
            const uint8_t* key = page->GetKey(i);
            if (!inLeaves && Compare(key, start, keySize) < 0) continue;
            inLeaves = true;
            if (Compare(key, end, keySize) > 0) return true;
            visit(page->GetValue(i));
        }
        inLeaves = true;
        number = page->NextPage;
    }
    return true;
}

// Entries below the key (orEqual: not above it), from the branch entries' key counts: one descent.
bool TCursorFilterSource::Rank(const uint8_t* key, bool orEqual, int64_t& rank) {
    const int index = m_index;
    const size_t keySize = static_cast<size_t>(KeySizeOf(index));
    auto before = [&](const uint8_t* entry) {
        int c = Compare(entry, key, keySize);
        return orEqual ? c <= 0 : c < 0;
    };
    TIndexFile& file = m_cursor.Table()->IndexFile();
    rank = 0;
    int32_t number = file.GetRootPage(index);
    for (int level = 0; number > 0; ++level) {
        THeldPage held{file};
        if (!file.GetExistingPage(&m_cursor, index, number, held.Page)) return false;
        if (level > TIndexPath::MaxLevels)
            RaiseTableError(CELLAR_INDEXCORRUPT, m_cursor.DatabaseNameForErrors(), m_cursor.TableName(), {},
                            {}, "index deeper than its limit");
        TPage* page = held.Page;
        if (!IsBranchType(page->PageType)) {
            for (int i = 1; i <= page->EntryCount() && before(page->GetKey(i)); ++i)
                ++rank;
            return true;
        }
        int child = 1;
        for (int i = 2; i <= page->EntryCount(); ++i)
            if (before(page->GetKey(i))) child = i;
        rank += page->KeysBefore(child);
        number = page->GetValue(child);
    }
    return true;
}

int64_t TCursorFilterSource::FilterCountKeys(const uint8_t* start, const uint8_t* end, bool& retry) {
    const size_t keySize = static_cast<size_t>(KeySizeOf(m_index));
    if (Compare(start, end, keySize) > 0) return 0;
    if (!m_cursor.Table()->IndexFile().GetIndexDescriptor(m_index).NoCounts) {
        int64_t below = 0, upTo = 0;
        if (!Rank(start, false, below) || !Rank(end, true, upTo)) {
            retry = true;
            return 0;
        }
        return std::max<int64_t>(0, upTo - below);
    }
    int64_t count = 0;
    if (!Walk(start, end, [&](int32_t) { ++count; })) retry = true;
    return count;
}

void TCursorFilterSource::FilterScanKeys(const uint8_t* start, const uint8_t* end, bool& retry,
                                         TRecordsBitmap& set) {
    set.ClearAll();
    const uint32_t size = set.Size();
    if (!Walk(start, end, [&](int32_t n) {
            if (n >= 1 && static_cast<uint32_t>(n) <= size) set.IncludeRecord(static_cast<uint32_t>(n));
        }))
        retry = true;
}

bool TCursorFilterSource::FilterFetchRecord(int32_t n, std::vector<uint8_t>& buffer, bool& retry) {
    TDataFile& data = m_cursor.Table()->DataFile();
    TRecord* r = nullptr;
    if (!data.GetRecord(&m_cursor, n, true, false, true, r)) {
        retry = true;
        return false;
    }
    const bool inUse = r->Status() == rsInUse;
    if (inUse) {
        const size_t size = std::min<size_t>(buffer.size(), r->RecordSize());
        std::memcpy(buffer.data(), r->Buffer(), size);
    }
    data.ReleaseRecord(r);
    return inUse;
}

bool TCursorFilterSource::FilterRangeKeys(TRangeKey& start, TRangeKey& end) {
    if (!m_cursor.RangeActive()) return false;
    if (!m_haveRange || m_rangeStart.size() > start.size() || m_rangeEnd.size() > end.size())
        RaiseTableError(CELLAR_NOTINITIALIZED, m_cursor.DatabaseNameForErrors(), m_cursor.TableName(), {}, {},
                        "filters together with a range are not yet supported");
    m_index = m_cursor.CurrentIndex();
    start.fill(0);
    end.fill(0xFF);
    std::copy(m_rangeStart.begin(), m_rangeStart.end(), start.begin());
    std::copy(m_rangeEnd.begin(), m_rangeEnd.end(), end.begin());
    return true;
}

bool TCursorFilterSource::FilterRecordInRange(const uint8_t* record) {
    if (!m_cursor.RangeActive() || !m_haveRange) return true;
    std::vector<uint8_t> key = m_cursor.BuildKeyFromRecord(record);
    const size_t n = std::min({key.size(), m_rangeStart.size(), m_rangeEnd.size()});
    const TIndexKeyLayout& layout = m_cursor.Table()->IndexFile().KeyLayout(m_cursor.CurrentIndex());
    return CompareIndexKeys(layout, key.data(), m_rangeStart.data(), n) >= 0 &&
           CompareIndexKeys(layout, key.data(), m_rangeEnd.data(), n) <= 0;
}

void TCursorFilterSource::FilterActiveRecords(TRecordsBitmap& set, bool& retry) {
    const int32_t count = FilterPhysicalRecordCount();
    set.Resize(static_cast<uint32_t>(std::max(0, count)));
    set.ClearAll();
    std::vector<uint8_t> buffer(FilterRecordSize(), 0);
    for (int32_t n = 1; n <= count; ++n) {
        if (FilterFetchRecord(n, buffer, retry)) set.IncludeRecord(static_cast<uint32_t>(n));
        if (retry) return;
    }
}

} // namespace vorn
