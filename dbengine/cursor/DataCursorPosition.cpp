// The cursor's position: the current index, the order and its range bounds, keys and ranges,
// record numbers and bookmarks, moving and reading records.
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
#include "platform/os/ScopeGuards.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

// Limits how often Retry and LoadRecord start over when the table keeps changing. After 16 failed
// attempts they raise CELLAR_LOCKTIMEOUT instead of looping on.
constexpr int RestartLimit = 16;

} // namespace

// ---- Index selection -----------------------------------------------------------------------

int TDataCursor::GetIndexCount() const {
    // Counts secondary indexes only. Number 0 is the primary index, so a count of 3 makes 0 to 3
    // valid.
    return m_table ? m_table->IndexFile().GetSecondaryCount() : 0;
}

// Record order holds when it was chosen outright, and also when index 0 is current but the table
// has no primary index fields to sort by.
bool TDataCursor::IsRecordOrder() const {
    if (m_currentIndex == RecordOrderIndex) return true;
    return m_currentIndex == 0 && m_table && m_table->IndexFile().GetIndexDescriptor(0).FieldCount == 0;
}

void TDataCursor::SetCurrentIndex(uint8_t index) {
    if (!m_opened) Raise(CELLAR_NOTINITIALIZED, {}, {}, "cursor not open");
    if (index != RecordOrderIndex && index > GetIndexCount())
        Raise(CELLAR_OUTOFRANGE, {}, std::to_string(index));
    // Selecting the index already in use returns here, so its range and position are kept.
    if (index == m_currentIndex) return;
    if (m_remote) {
        // The server selects indexes by name; record order has none.
        if (index == RecordOrderIndex) NotYet("record order of a remote cursor by number");
        SetIndexName(index == 0 ? std::string() : m_table->IndexFile().GetIndexDescriptor(index).Name);
        return;
    }
    TReadBracket bracket(*this);
    // Taken before the switch, since the record number is read from the iterator's place in the
    // old index.
    const int32_t current = GetCurrentRecordNo();
    m_currentIndex = index;
    // The iterator is given index 0 for record order, as it works on an index number; the moves in
    // that order use m_pos.Physical instead.
    m_pos.Iter->SetIndex(index == RecordOrderIndex ? 0 : index);
    m_filterIndex = -1;
    m_rangeActive = false;
    m_rangeStart.clear();
    m_rangeEnd.clear();
    if (FiltersActive()) {
        // Filters can ask for the range of the current order, so their sets are rebuilt after the
        // old range is gone. The visible set is combined from them afterwards, and StandOnRecord
        // below relies on it.
        m_filters->RebuildRecordSets();
        m_filters->CombineVisibleSet();
    }
    // The range's sequence numbers are counted when a record number or count asks for them: a
    // walk through the range needs only its keys.
    m_pos.BoundsPending = true;
    if (current == 0 || !StandOnRecord(current)) SetToBegin();
}

void TDataCursor::SetIndexName(const std::string& name) {
    const std::string wanted = TrimmedName(name);
    if (m_remote) {
        RequireOpen();
        m_remote->SetIndexName(wanted);
        // The server did the lookup, so the number it reports is taken over. The local copy of the
        // range goes with the old order.
        m_currentIndex = m_remote->IndexNumber();
        m_rangeActive = false;
        m_rangeStart.clear();
        m_rangeEnd.clear();
        TakeRemoteState();
        return;
    }
    if (wanted.empty()) {
        SetCurrentIndex(0);
        return;
    }
    // Starts at 1 because the primary index is chosen by an empty name, handled above.
    for (int i = 1; i <= GetIndexCount(); ++i) {
        if (SameText(m_table->IndexFile().GetIndexDescriptor(i).Name, wanted)) {
            SetCurrentIndex(static_cast<uint8_t>(i));
            return;
        }
    }
    // A range belongs to the order it was set in: it goes even when no new order comes.
    ResetRange();
    Raise(CELLAR_INVALIDINDEXNAME, {}, wanted);
}

// The primary index and record order both give an empty name, matching SetIndexName, where an
// empty name selects index 0.
std::string TDataCursor::GetIndexName() const {
    if (!m_table || m_currentIndex == 0 || m_currentIndex == RecordOrderIndex) return {};
    return m_table->IndexFile().GetIndexDescriptor(m_currentIndex).Name;
}

// ---- Order and position --------------------------------------------------------------------
//
// Index order: the cursor stands on its iterator's place in the current index's B+tree; record
// numbers and counts come from the subtree counts (the range's two ends as sequence numbers).
// Record order: it stands on a physical record and steps over the data file's slots.

void TDataCursor::Retry(const std::function<bool()>& op) const {
    // Runs op until it returns true, where false means the table changed under it. The operation
    // is repeated from its beginning, so it must set up its own starting point and must not add to
    // results of an earlier attempt.
    bool restarted = false;
    for (int attempt = 0; attempt < RestartLimit; ++attempt) {
        if (op()) {
            if (restarted && !IsRecordOrder() && m_pos.Iter->Valid()) {
                // Entries may have come or gone in front of the place: its sequence number is
                // read again.
                const std::vector<uint8_t> key = m_pos.Iter->Key();
                // The seek uses the entry's full key, so it comes back to the same entry with a
                // current sequence number. This happens only after a restart.
                for (int again = 0; again < RestartLimit; ++again)
                    if (m_pos.Iter->Seek(key.data(), key.size(), false)) break;
            }
            return;
        }
        // Someone else changed the table under the walk: bounds and sets are read again.
        restarted = true;
        m_pos.BoundsPending = true;
        // The sets describe the table before the change. Without rebuilding them the next attempt
        // would test records against outdated visibility.
        if (FiltersActive()) {
            m_filters->RebuildRecordSets();
            m_filters->CombineVisibleSet();
        }
    }
    Raise(CELLAR_LOCKTIMEOUT, {}, {}, "table kept changing while it was read");
}

// Brings sets and range bounds up to date after a change in the table, keeping the begin and end
// flags. With stand false the cursor is not placed again; m_standOwed records that StandAgain is
// still due, which FindKey settles or cancels.
void TDataCursor::RebuildOrder(bool rebuildSets, bool stand) {
    const bool bof = m_pos.AtBOF, eof = m_pos.AtEOF;
    if (FiltersActive()) {
        if (rebuildSets) m_filters->RebuildRecordSets();
        m_filters->CombineVisibleSet();
    }
    m_pos.BoundsPending = true;
    ComputeRangeBounds();
    m_pos.AtBOF = bof;
    m_pos.AtEOF = eof;
    if (stand)
        StandAgain();
    else
        m_standOwed = true;
}

void TDataCursor::StandAgain() {
    m_standOwed = false;
    const int32_t current = GetCurrentRecordNo();
    if (current != 0) {
        // Place and record number are taken before StandOnRecord tries the old record, so that
        // StandNear can search from where the cursor stood.
        const TIndexIterator::TPlace place = m_pos.Iter->Place();
        const int32_t physical = m_pos.Physical;
        if (!StandOnRecord(current)) StandNear(place, physical);
        return;
    }
    // Without a current record the cursor stays at the end it was on, except that an order that
    // has become empty puts it at both ends.
    if (CountInOrder() == 0) m_pos.AtBOF = m_pos.AtEOF = true;
    if (!m_record.empty()) ClearRecordBuffer(m_record.data());
}

void TDataCursor::ComputeRangeBounds() const {
    // Cleared before counting: if Retry has to start over it sets the flag again, and the next
    // request for a number counts afresh.
    m_pos.BoundsPending = false;
    if (IsRecordOrder()) {
        m_pos.RangeStartSeq = 1;
        m_pos.RangeEndSeq = m_table->IndexFile().GetRecordCount();
        return;
    }
    TIndexIterator walk(m_table->IndexFile(), const_cast<TDataCursor*>(this), m_currentIndex);
    const bool fromStart = m_rangeActive && !m_rangeStart.empty();
    const bool toEnd = m_rangeActive && !m_rangeEnd.empty();
    // Ends that cross describe a range without entries. Both numbers become 0, which CountInOrder
    // and SetToRecNo read as empty, and no index walk is needed.
    if (fromStart && toEnd &&
        CompareIndexKeys(m_table->IndexFile().KeyLayout(m_currentIndex), m_rangeStart.data(),
                         m_rangeEnd.data(), std::min(m_rangeStartLength, m_rangeEndLength)) > 0) {
        m_pos.RangeStartSeq = m_pos.RangeEndSeq = 0;
        return;
    }
    Retry([&] {
        int64_t before = 0, upTo = 0;
        if (fromStart && !walk.CountBefore(m_rangeStart.data(), m_rangeStartLength, false, before))
            return false;
        if (toEnd ? !walk.CountBefore(m_rangeEnd.data(), m_rangeEndLength, true, upTo) : !walk.Total(upTo))
            return false;
        // The entries below the start are counted, so the range begins one after them. With 40
        // entries below the start and 55 up to and including the end, the range is 41 to 55, which
        // CountInOrder turns into 55 - 41 + 1 = 15.
        m_pos.RangeStartSeq = before + 1;
        m_pos.RangeEndSeq = upTo;
        return true;
    });
}

int64_t TDataCursor::CountInOrder() const {
    // With filters the combined visible set gives the count directly, and the range bounds are not
    // consulted.
    if (FiltersActive()) return m_filters->VisibleCount;
    if (m_pos.BoundsPending) ComputeRangeBounds();
    if (IsRecordOrder()) return m_table->IndexFile().GetRecordCount();
    if (m_pos.RangeStartSeq <= 0 || m_pos.RangeEndSeq <= 0) return 0;
    // A range that falls between two entries has its start one above its end, for example 41 and
    // 40, and this gives 0.
    return std::max<int64_t>(m_pos.RangeEndSeq - m_pos.RangeStartSeq + 1, 0);
}

// Where a range is set but not yet counted, one seek to its start answers the question: the order
// is empty if no entry follows or the first one is already beyond the end. Filters and known
// bounds take the count instead.
bool TDataCursor::OrderIsEmpty() const {
    if (!m_pos.BoundsPending || !m_rangeActive || IsRecordOrder() || FiltersActive())
        return CountInOrder() == 0;
    // Counting descends to both ends of the range; the seek reads the pages the first step
    // through it needs anyway.
    TIndexIterator walk(m_table->IndexFile(), const_cast<TDataCursor*>(this), m_currentIndex);
    bool empty = true;
    Retry([&] {
        if (!walk.Seek(m_rangeStart.empty() ? nullptr : m_rangeStart.data(), m_rangeStartLength, false))
            return false;
        empty = !walk.Valid() || OutsideRange(walk.Key().data(), true);
        return true;
    });
    return empty;
}

// Speaks for filters and not for the range, which OutsideRange tests separately.
bool TDataCursor::Visible(int32_t recordNo) const {
    return !FiltersActive() || m_filters->IsVisible(recordNo);
}

// Tests just the end that lies ahead in the direction of travel, as a walk that began inside the
// range cannot pass the other one. StandOnRecord, which starts from an arbitrary key, calls it for
// both directions.
bool TDataCursor::OutsideRange(const uint8_t* key, bool forward) const {
    if (!m_rangeActive || IsRecordOrder()) return false;
    const TIndexKeyLayout& layout = m_table->IndexFile().KeyLayout(m_currentIndex);
    if (forward)
        return !m_rangeEnd.empty() && CompareIndexKeys(layout, key, m_rangeEnd.data(), m_rangeEndLength) > 0;
    return !m_rangeStart.empty() &&
           CompareIndexKeys(layout, key, m_rangeStart.data(), m_rangeStartLength) < 0;
}

// The return value tells whether the answer could be read; false asks for a retry and does not
// mean hidden. With filters the visible set answers without reading the record, otherwise its
// status does.
bool TDataCursor::RecordVisible(int32_t recordNo, bool& visible) {
    if (FiltersActive()) {
        visible = m_filters->IsVisible(recordNo);
        return true;
    }
    TDataFile& data = m_table->DataFile();
    TRecordPin r(data);
    if (!data.GetRecord(this, recordNo, true, false, true, r.Record())) return false;
    visible = r->Status() == rsInUse;
    return true;
}

// Moves the iterator on from where it stands to the first visible entry, the current one included.
// A return of false means the step met a change and must be repeated; reaching the end of the
// range returns true with found false.
bool TDataCursor::SettleOnEntry(bool forward, bool& found) {
    for (;;) {
        if (!m_pos.Iter->Valid() || OutsideRange(m_pos.Iter->Key().data(), forward)) {
            found = false;
            return true;
        }
        if (Visible(m_pos.Iter->RecordNo())) {
            found = true;
            return true;
        }
        if (!(forward ? m_pos.Iter->Next() : m_pos.Iter->Prior())) return false;
    }
}

// Tries slots from the given one on, up or down, until one is visible. A start outside the file,
// such as 0 or one past the last slot, finds nothing. m_pos.Physical changes only on success, so a
// failed search keeps the cursor's slot.
bool TDataCursor::SettleOnRecord(int32_t from, bool forward, bool& found) {
    const int32_t count = m_table->PhysicalRecordCount();
    for (int32_t n = from; n >= 1 && n <= count; n += forward ? 1 : -1) {
        bool visible = false;
        if (!RecordVisible(n, visible)) return false;
        if (visible) {
            m_pos.Physical = n;
            found = true;
            return true;
        }
    }
    found = false;
    return true;
}

// Goes to the first or last visible record of the order and puts the iterator back when there is
// none. The flags and the record buffer are left to the caller, which normally goes on to
// StandHere.
bool TDataCursor::MoveToEnd(bool last) {
    bool found = false;
    if (IsRecordOrder()) {
        // The search runs inwards: downwards from the last slot, or upwards from slot 1.
        Retry([&] { return SettleOnRecord(last ? m_table->PhysicalRecordCount() : 1, !last, found); });
        if (found) m_pos.RecordSeq = last ? CountInOrder() : 1;
        return found;
    }
    const TIndexIterator::TPlace saved = m_pos.Iter->Place();
    Retry([&] {
        // A side without a bound passes a null key, which means the end of the index itself. The
        // settling that follows skips entries the filters hide.
        const bool seeked =
            last ? m_pos.Iter->SeekBefore(m_rangeActive && !m_rangeEnd.empty() ? m_rangeEnd.data() : nullptr,
                                          m_rangeEndLength, true)
                 : m_pos.Iter->Seek(m_rangeActive && !m_rangeStart.empty() ? m_rangeStart.data() : nullptr,
                                    m_rangeStartLength, false);
        return seeked && SettleOnEntry(!last, found);
    });
    if (!found) m_pos.Iter->SetPlace(saved);
    return found;
}

bool TDataCursor::MoveStep(bool forward) {
    bool found = false;
    if (IsRecordOrder()) {
        const int32_t from = m_pos.Physical;
        Retry([&] { return SettleOnRecord(from + (forward ? 1 : -1), forward, found); });
        // A RecordSeq of 0 means not counted yet and must stay 0; a known one moves along with the
        // step, sparing GetRecNo a new count.
        if (found && m_pos.RecordSeq > 0) m_pos.RecordSeq += forward ? 1 : -1;
        if (!found) m_pos.Physical = from;
        return found;
    }
    const TIndexIterator::TPlace saved = m_pos.Iter->Place();
    Retry([&] {
        // Each attempt starts again from the saved place. Otherwise a repeated attempt would step
        // on from where the failed one stopped and skip an entry.
        m_pos.Iter->SetPlace(saved);
        return (forward ? m_pos.Iter->Next() : m_pos.Iter->Prior()) && SettleOnEntry(forward, found);
    });
    if (!found) m_pos.Iter->SetPlace(saved);
    return found;
}

void TDataCursor::StandHere() {
    // The flags have to go first: GetCurrentRecordNo answers 0 while either is set, and LoadRecord
    // would then leave just an empty buffer.
    m_pos.AtBOF = m_pos.AtEOF = false;
    LoadRecord(GetCurrentRecordNo(), true);
}

// Places the cursor on a given record if it belongs to the order: in use, inside the range and
// visible to the filters. On false the place is as before, and the caller decides where to go.
bool TDataCursor::StandOnRecord(int32_t recordNo) {
    if (recordNo == 0) return false;
    if (IsRecordOrder()) {
        if (recordNo > m_table->PhysicalRecordCount()) return false;
        bool visible = false;
        Retry([&] { return RecordVisible(recordNo, visible); });
        if (!visible) return false;
        m_pos.Physical = recordNo;
        // The last slot (a new record) is the last of the order; elsewhere the place is
        // counted when it is asked for.
        m_pos.RecordSeq = recordNo == m_table->PhysicalRecordCount() ? CountInOrder() : 0;
        StandHere();
        return true;
    }
    const std::vector<uint8_t> key = KeyOfRecordNo(recordNo);
    // An empty key means that the record does not exist or is not in use. The range is tested at
    // both ends, as the record may lie on either side of it.
    if (key.empty() || OutsideRange(key.data(), true) || OutsideRange(key.data(), false) ||
        !Visible(recordNo))
        return false;
    const TIndexIterator::TPlace saved = m_pos.Iter->Place();
    Retry([&] { return m_pos.Iter->Seek(key.data(), key.size(), false); });
    // The seek stops at the first entry not below the key, which can belong to another record if
    // the index has no entry for this one.
    if (!m_pos.Iter->Valid() || m_pos.Iter->RecordNo() != recordNo) {
        m_pos.Iter->SetPlace(saved);
        return false;
    }
    StandHere();
    return true;
}

// Used when the old record has left the order. It tries the next visible record from the old place
// on, then the last of the order, and goes before the first when there is neither.
void TDataCursor::StandNear(const TIndexIterator::TPlace& place, int32_t physical) {
    bool found = false;
    if (IsRecordOrder()) {
        Retry([&] { return SettleOnRecord(physical, true, found); });
        // How many visible records lie in front is not known after a jump, so GetRecNo has to
        // count them.
        if (found) m_pos.RecordSeq = 0;
    } else if (place.Valid) {
        // The entry that now follows the key, else the last.
        Retry([&] {
            return m_pos.Iter->Seek(place.Key.data(), place.Key.size(), false) && SettleOnEntry(true, found);
        });
    }
    if (found || MoveToEnd(true)) {
        StandHere();
        return;
    }
    SetToBegin();
}

// 0 stands for no current record: at either end, on a closed remote cursor, or when the iterator
// has no valid place.
int32_t TDataCursor::GetCurrentRecordNo() const {
    if (m_pos.AtBOF || m_pos.AtEOF) return 0;
    if (m_remote) return m_opened ? m_remote->CursorState().CurrentRecordNo : 0;
    if (IsRecordOrder()) return m_pos.Physical;
    return m_pos.Iter && m_pos.Iter->Valid() ? m_pos.Iter->RecordNo() : 0;
}

bool TDataCursor::LoadRecord(int32_t recordNo, bool forward) {
    // Zeroed before anything can fail, so that the previous record's data does not remain when
    // there is no record to load.
    m_record.assign(m_recordSize, 0);
    if (recordNo == 0) return false;
    TDataFile& data = m_table->DataFile();
    for (int attempt = 0; attempt < RestartLimit; ++attempt) {
        TRecordPin r(data);
        if (data.GetRecord(this, recordNo, true, true, forward, r.Record())) {
            // The file's record can be shorter than the cursor's. The bytes behind it are those of
            // the computed fields, which are evaluated from the copied data next.
            std::memcpy(m_record.data(), r->Buffer(), std::min<uint32_t>(m_recordSize, r->RecordSize()));
            r.Release();
            EvaluateComputedFields(m_record.data());
            return true;
        }
        m_pos.BoundsPending = true; // the table changed under the fetch
    }
    Raise(CELLAR_LOCKTIMEOUT, {}, {}, "table kept changing while it was read");
}

int64_t TDataCursor::CountKeysBetween(int index, const uint8_t* start, size_t startLength, const uint8_t* end,
                                      size_t endLength) {
    TIndexIterator walk(m_table->IndexFile(), this, index);
    int64_t count = 0;
    // The walk is not repeated here; -1 tells the caller it was interrupted, which FilterCountKeys
    // passes on as retry.
    if (!walk.CountRange({start, startLength, end, endLength}, count)) return -1;
    return count;
}

// ---- Keys, find and ranges ------------------------------------------------------------------

std::vector<uint8_t> TDataCursor::BuildKeyFromRecord(const uint8_t* record) const {
    TIndexFile& file = m_table->IndexFile();
    const size_t size =
        static_cast<size_t>(std::max<int>(file.GetIndexDescriptor(m_currentIndex).KeySize, 0));
    // The key is built in a buffer of at least MaxIndexKeySize and then cut to the index's own key
    // size, so that building it has full room.
    std::vector<uint8_t> key(std::max<size_t>(size, MaxIndexKeySize), 0);
    BuildRecordKey(file.KeyLayout(m_currentIndex), record, key.data());
    key.resize(size);
    return key;
}

std::vector<uint8_t> TDataCursor::KeyOfRecordNo(int32_t recordNo) const {
    TDataFile& data = m_table->DataFile();
    if (recordNo < 1 || recordNo > m_table->PhysicalRecordCount()) return {};
    TRecordPin r(data);
    data.GetRecord(nullptr, recordNo, false, false, true, r.Record());
    if (r->Status() != rsInUse) return {};
    // Copied so that the pinned record can be released before the key is built. BuildKeyFromRecord
    // uses the cursor's current index.
    std::vector<uint8_t> image(r->Buffer(), r->Buffer() + r->RecordSize());
    r.Release();
    return BuildKeyFromRecord(image.data());
}

// Works out how many key bytes a search compares. A unique index searched with its full fields
// uses the whole key size; fewer fields, a partial length or a non-unique index make it a prefix
// search. FindKey lets a prefix search settle on the next entry when there is no match.
size_t TDataCursor::KeyPrefixLength(int32_t fieldCount, int32_t partialLength, bool& prefixSearch) const {
    const TIndexDescriptor& desc = m_table->IndexFile().GetIndexDescriptor(m_currentIndex);
    const TIndexKeyLayout& layout = m_table->IndexFile().KeyLayout(m_currentIndex);
    const int32_t fields = layout.FieldCount;
    prefixSearch =
        (fieldCount > 0 && fieldCount < fields) || !desc.Unique || (fieldCount == 0 && partialLength > 0);
    if (!prefixSearch) return static_cast<size_t>(desc.KeySize);
    int32_t n = fieldCount;
    // Neither a field count nor a partial length means the full set of fields, while a partial
    // length alone keeps n at 0 and compares just that part.
    if (n <= 0 && partialLength <= 0) n = fields;
    n = std::clamp(n, 0, fields);
    size_t length = 0;
    // Each field takes one byte more than its key length. With key lengths 20 and 4, one field
    // gives 21 and both give 26; a partial length of 3 after the first field gives 21 + 4 = 25.
    // The result is capped at the key size.
    for (int32_t i = 0; i < n; ++i)
        length += KeyLength(layout.Fields[static_cast<size_t>(i)].FieldType,
                            layout.Fields[static_cast<size_t>(i)].Size) +
                  1;
    if (partialLength > 0) length += static_cast<size_t>(partialLength) + 1;
    return std::min(length, static_cast<size_t>(desc.KeySize));
}

bool TDataCursor::SeekKey(const uint8_t* key, size_t length) {
    // The first entry of the range not below the key, else the last entry of the range.
    bool found = false;
    const TIndexKeyLayout& layout = m_table->IndexFile().KeyLayout(m_currentIndex);
    // A key below the range would seek to an entry in front of it, so the search begins at the
    // range's start. The comparison covers the shorter of the two lengths, as both may be
    // prefixes.
    const bool belowStart =
        m_rangeActive && !m_rangeStart.empty() &&
        CompareIndexKeys(layout, key, m_rangeStart.data(), std::min(length, m_rangeStartLength)) < 0;
    Retry([&] {
        const bool seeked = belowStart ? m_pos.Iter->Seek(m_rangeStart.data(), m_rangeStartLength, false)
                                       : m_pos.Iter->Seek(key, length, false);
        return seeked && SettleOnEntry(true, found);
    });
    // When nothing follows the key inside the range, the cursor goes to the last visible entry.
    // False therefore means that the order holds no visible entry at all.
    return found || MoveToEnd(true);
}

bool TDataCursor::FindKey(bool raw, const uint8_t* keyOrRecord, int32_t fieldCount, bool nearest,
                          int32_t partialLength, uint8_t* outRecord) {
    if (!m_opened || IsRecordOrder() || keyOrRecord == nullptr) return false;
    if (m_remote) {
        std::vector<uint8_t> record;
        const bool found = m_remote->FindKey(RemoteKey(raw, keyOrRecord), fieldCount, nearest,
                                             static_cast<uint8_t>(std::clamp(partialLength, 0, 255)),
                                             outRecord ? &record : nullptr);
        TakeRemoteState();
        if (outRecord) TakeRemoteRecord(record, outRecord);
        return found;
    }
    // After someone else's change the cursor stands again on its record only when the search
    // leaves it there; a failure leaves that to the next read.
    TReadBracket bracket(*this, true);
    // If the search raises an error while a stand is still owed, the debt is cancelled and the
    // counters are forgotten.
    TScopeFail owed([this] {
        if (m_standOwed) {
            m_standOwed = false;
            ForgetCounters();
        }
    });
    const size_t keySize =
        static_cast<size_t>(m_table->IndexFile().GetIndexDescriptor(m_currentIndex).KeySize);
    // A raw key must supply the full key size, even when fewer bytes are compared.
    std::vector<uint8_t> key =
        raw ? std::vector<uint8_t>(keyOrRecord, keyOrRecord + keySize) : BuildKeyFromRecord(keyOrRecord);
    bool prefix = false;
    const size_t length = KeyPrefixLength(fieldCount, partialLength, prefix);
    const TIndexIterator::TPlace saved = m_pos.Iter->Place();
    const bool bof = m_pos.AtBOF, eof = m_pos.AtEOF;
    const bool placed = SeekKey(key.data(), length);
    const TIndexKeyLayout& layout = m_table->IndexFile().KeyLayout(m_currentIndex);
    // SeekKey also succeeds on a neighbouring entry, so a hit is confirmed by comparing the
    // searched prefix.
    const bool found = placed && CompareIndexKeys(layout, m_pos.Iter->Key().data(), key.data(), length) == 0;
    // A near miss moves the cursor when the caller asked for the nearest entry or the search was
    // by prefix, yet the method still returns false. The owed stand is dropped because the cursor
    // has a new place.
    if (found || ((prefix || nearest) && placed)) {
        m_standOwed = false;
        StandHere();
    } else if (!placed) {
        m_standOwed = false;
        SetToBegin();
    } else {
        // An exact search that missed leaves the cursor where it was.
        m_pos.Iter->SetPlace(saved);
        m_pos.AtBOF = bof;
        m_pos.AtEOF = eof;
        // The old place may date from before someone else's change, so the stand put off at the
        // start is made up for here.
        if (m_standOwed) StandAgain();
    }
    // The caller receives the record the cursor stands on now, which after a miss is not the one
    // searched for, or a cleared buffer when it stands on none.
    if (outRecord) {
        if (GetCurrentRecordNo() != 0)
            std::memcpy(outRecord, m_record.data(), m_recordSize);
        else
            ClearRecordBuffer(outRecord);
    }
    return found;
}

void TDataCursor::SetRange(bool raw, const uint8_t* start, int32_t startCount, const uint8_t* end,
                           int32_t endCount) {
    if (!m_opened || IsRecordOrder()) return;
    if (m_remote) {
        // The keys are kept in the cursor's own vectors, and the server is given pointers to them.
        // A null pointer there leaves that side of the range open.
        m_rangeStart = start ? RemoteKey(raw, start) : std::vector<uint8_t>{};
        m_rangeEnd = end ? RemoteKey(raw, end) : std::vector<uint8_t>{};
        m_rangeStartLength = m_rangeStart.size();
        m_rangeEndLength = m_rangeEnd.size();
        m_remote->SetRange(start ? &m_rangeStart : nullptr, startCount, end ? &m_rangeEnd : nullptr,
                           endCount);
        m_rangeActive = true;
        TakeRemoteState();
        return;
    }
    TReadBracket bracket(*this);
    const size_t keySize =
        static_cast<size_t>(m_table->IndexFile().GetIndexDescriptor(m_currentIndex).KeySize);
    auto keyOf = [&](const uint8_t* given) {
        return raw ? std::vector<uint8_t>(given, given + keySize) : BuildKeyFromRecord(given);
    };
    bool prefix = false;
    m_rangeStart.clear();
    m_rangeEnd.clear();
    m_rangeStartLength = m_rangeEndLength = 0;
    if (start) {
        m_rangeStart = keyOf(start);
        // A field count of 0 compares the full set of fields. A lower count bounds the range by
        // leading fields alone, so the entries sharing them fall inside.
        m_rangeStartLength = KeyPrefixLength(startCount, 0, prefix);
    }
    if (end) {
        m_rangeEnd = keyOf(end);
        m_rangeEndLength = KeyPrefixLength(endCount, 0, prefix);
    }
    m_rangeActive = true;
    // Comes after the whole range is in place, since it decides with the new bounds whether the
    // current record is still inside.
    StayOrBegin();
}

void TDataCursor::ResetRange() {
    // Returning early keeps the position and sets untouched when there is no range to remove.
    if (!m_rangeActive) return;
    if (m_remote) {
        m_remote->ResetRange();
        m_rangeActive = false;
        m_rangeStart.clear();
        m_rangeEnd.clear();
        TakeRemoteState();
        return;
    }
    TReadBracket bracket(*this);
    m_rangeActive = false;
    m_rangeStart.clear();
    m_rangeEnd.clear();
    StayOrBegin();
}

// Completes a partial key in place from byte prefix on. With a key size of 26 and a prefix of 21,
// bytes 21 to 25 are written, so the caller's buffer must hold the full key size. A prefix that
// already covers the key changes nothing.
void TDataCursor::PadKey(uint8_t* key, size_t prefix, bool high) const {
    if (IsRecordOrder()) return;
    const TIndexKeyLayout layout = KeyLayoutOf(m_currentIndex);
    const size_t size = IndexKeySize(layout);
    if (prefix >= size) return;
    // The rest of the key takes the bytes of the index's lowest or highest key: 0 or 255, and
    // under a language the first or last character of the character order in text segments.
    TCharMap map{};
    if (layout.LanguageId != 0) GetCharMap(layout.LanguageId, layout.SortId, map);
    std::vector<uint8_t> extreme(size);
    if (high)
        HighestKey(layout, map, extreme.data());
    else
        LowestKey(layout, map, extreme.data());
    std::copy(extreme.begin() + static_cast<std::ptrdiff_t>(prefix), extreme.end(), key + prefix);
}

void TDataCursor::PadKeyLow(uint8_t* key, size_t prefix) const {
    PadKey(key, prefix, false);
}

void TDataCursor::PadKeyHigh(uint8_t* key, size_t prefix) const {
    PadKey(key, prefix, true);
}

// Keeps the current record if it still belongs to the order after a change of range or filters,
// else goes before the first. The visible set has to be combined before StandOnRecord, which tests
// the record against it.
void TDataCursor::StayOrBegin(bool rebuildSets) {
    const int32_t current = GetCurrentRecordNo();
    if (FiltersActive()) {
        if (rebuildSets) m_filters->RebuildRecordSets();
        m_filters->CombineVisibleSet();
    }
    // The range's sequence numbers are counted when a record number or count asks for them: a
    // walk through the range needs only its keys.
    m_pos.BoundsPending = true;
    if (current == 0 || !StandOnRecord(current)) SetToBegin();
}

// ---- Record numbers and bookmarks ----------------------------------------------------------

int32_t TDataCursor::GetRecNo() const {
    if (m_remote) return m_remote->CursorState().SequenceNo;
    if (GetCurrentRecordNo() == 0) return 0;
    if (IsRecordOrder()) {
        if (m_pos.RecordSeq == 0) {
            // Counted once after a jump; steps keep it.
            int64_t seq = 0;
            auto* self = const_cast<TDataCursor*>(this);
            // Counts the visible slots up to and including the current one: with slots 2 and 4
            // deleted, slot 5 is number 3. Each slot has its own retry, so a repeated read is not
            // counted twice.
            for (int32_t n = 1; n <= m_pos.Physical; ++n) {
                bool visible = false;
                Retry([&] { return self->RecordVisible(n, visible); });
                if (visible) ++seq;
            }
            m_pos.RecordSeq = seq;
        }
        return static_cast<int32_t>(m_pos.RecordSeq);
    }
    if (m_pos.BoundsPending) ComputeRangeBounds();
    int64_t seq = m_pos.Iter->Sequence();
    if (seq == 0) {
        // An index without counts: the entries in front are counted.
        TIndexIterator walk(m_table->IndexFile(), const_cast<TDataCursor*>(this), m_currentIndex);
        const std::vector<uint8_t> key = m_pos.Iter->Key();
        Retry([&] { return walk.CountBefore(key.data(), key.size(), false, seq); });
        // The count covers the entries in front of this one, so one is added to get its own place.
        ++seq;
    }
    // Filters do not renumber: the place in the range counts every entry.
    return static_cast<int32_t>(seq - m_pos.RangeStartSeq + 1);
}

// Record number 0 goes before the first record and one past the last goes to the end. Numbers
// beyond that return CELLAR_NOCURRREC and leave the cursor where it is.
uint16_t TDataCursor::SetToRecNo(int32_t recNo) {
    if (m_remote) {
        RequireOpen();
        m_remote->SetToRecNo(recNo);
        TakeRemoteState();
        return 0;
    }
    TReadBracket bracket(*this);
    if (recNo == 0) {
        SetToBegin();
        return 0;
    }
    if (IsRecordOrder()) {
        const int64_t count = CountInOrder();
        if (recNo == count + 1) {
            // One past the last stands after it, as a step beyond the last record would.
            SetToEnd();
            return CELLAR_NOCURRREC;
        }
        if (recNo < 0 || recNo > count) return CELLAR_NOCURRREC;
        const int32_t from = m_pos.Physical;
        const bool bof = m_pos.AtBOF, eof = m_pos.AtEOF;
        const int64_t seq = m_pos.RecordSeq;
        bool found = MoveToEnd(false);
        // Slots hold no sequence numbers, so record n is reached by going to the first visible one
        // and stepping n - 1 times. The cost grows with the number.
        for (int32_t i = 1; i < recNo && found; ++i)
            found = MoveStep(true);
        if (!found) {
            // The steps have already moved the slot and its number, so the four saved values are
            // put back together.
            m_pos.Physical = from;
            m_pos.RecordSeq = seq;
            m_pos.AtBOF = bof;
            m_pos.AtEOF = eof;
            return CELLAR_NOCURRREC;
        }
        m_pos.RecordSeq = recNo;
        StandHere();
        return 0;
    }
    if (m_pos.BoundsPending) ComputeRangeBounds();
    const int64_t size =
        m_pos.RangeStartSeq > 0 && m_pos.RangeEndSeq > 0 ? m_pos.RangeEndSeq - m_pos.RangeStartSeq + 1 : 0;
    if (recNo == size + 1) {
        SetToEnd();
        return CELLAR_NOCURRREC;
    }
    if (recNo < 0 || recNo > size) return CELLAR_NOCURRREC;
    const TIndexIterator::TPlace saved = m_pos.Iter->Place();
    bool found = false;
    Retry([&] {
        // The inverse of GetRecNo: number 5 in a range that starts at 41 seeks sequence 45. If a
        // filter hides that entry, the next visible one is taken, or the last visible one below.
        return m_pos.Iter->SeekSequence(recNo + m_pos.RangeStartSeq - 1) && SettleOnEntry(true, found);
    });
    if (!found && !MoveToEnd(true)) {
        m_pos.Iter->SetPlace(saved);
        return CELLAR_NOCURRREC;
    }
    StandHere();
    return 0;
}

uint16_t TDataCursor::GetBookmarkSize() const {
    // A bookmark in record order is the 32-bit record number; in index order it is the entry's
    // full key.
    if (IsRecordOrder()) return 4;
    return static_cast<uint16_t>(
        std::max<int>(m_table->IndexFile().GetIndexDescriptor(m_currentIndex).KeySize, 0));
}

TDataCursor::TBookmark TDataCursor::GetBookmark() const {
    TBookmark mark(GetBookmarkSize(), 0);
    const int32_t n = GetCurrentRecordNo();
    // Without a current record the bookmark keeps its full size and holds zeros. SetToBookmark
    // refuses such a mark in record order.
    if (n == 0) return mark;
    if (m_remote) {
        const std::vector<uint8_t>& key = m_remote->CursorState().PositionKey;
        std::copy_n(key.begin(), std::min(mark.size(), key.size()), mark.begin());
        return mark;
    }
    if (IsRecordOrder())
        std::memcpy(mark.data(), &n, sizeof n);
    else
        std::copy_n(m_pos.Iter->Key().begin(), std::min(mark.size(), m_pos.Iter->Key().size()), mark.begin());
    return mark;
}

int TDataCursor::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
    if (IsRecordOrder()) {
        int32_t x = 0, y = 0;
        // The bytes are read back as numbers, since comparing them byte by byte would not follow
        // numeric order on a little-endian machine.
        std::memcpy(&x, a.data(), std::min(a.size(), sizeof x));
        std::memcpy(&y, b.data(), std::min(b.size(), sizeof y));
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // Limited to the shortest of both marks and the present bookmark size, so a mark taken under
    // another index is not read past its end.
    const size_t size = std::min({a.size(), b.size(), static_cast<size_t>(GetBookmarkSize())});
    const int c = CompareIndexKeys(m_table->IndexFile().KeyLayout(m_currentIndex), a.data(), b.data(), size);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The cursor moves even when the marked record is gone, to a neighbour or before the first; the
// return value tells whether it reached the mark itself. A mark that is too short is refused
// without moving.
bool TDataCursor::SetToBookmark(const TBookmark& bookmark) {
    if (m_remote) {
        RequireOpen();
        if (bookmark.size() < GetBookmarkSize()) return false;
        const bool found = m_remote->SetToBookmark(bookmark, false, false);
        TakeRemoteState();
        return found;
    }
    TReadBracket bracket(*this);
    if (bookmark.size() < GetBookmarkSize()) return false;
    if (IsRecordOrder()) {
        int32_t n = 0;
        std::memcpy(&n, bookmark.data(), sizeof n);
        if (n == 0) return false;
        // The table may have shrunk since the mark was taken: 500 in a file of 300 slots becomes
        // 300, so the search starts inside the file.
        n = std::clamp(n, 1, std::max(m_table->PhysicalRecordCount(), 1));
        // The first visible record at or after it, else the last before it.
        bool found = false;
        const int32_t from = m_pos.Physical;
        Retry([&] { return SettleOnRecord(n, true, found); });
        if (!found) Retry([&] { return SettleOnRecord(n, false, found); });
        if (!found) {
            m_pos.Physical = from;
            SetToBegin();
            return false;
        }
        m_pos.RecordSeq = 0;
        StandHere();
        return m_pos.Physical == n;
    }
    // The entry of the key, or the one that now follows it.
    if (!SeekKey(bookmark.data(), GetBookmarkSize())) {
        SetToBegin();
        return false;
    }
    StandHere();
    // SeekKey may have settled on a following entry or the last one, so the bookmark of the new
    // place is compared with the one given.
    return CompareBookmarks(GetBookmark(), bookmark) == 0;
}

void TDataCursor::SetToCursor(TDataCursor& other) {
    if (m_remote) {
        RequireOpen();
        if (!other.m_remote || !other.m_opened) Raise(CELLAR_RECNOTFOUND);
        const uint16_t result = m_remote->SetToCursor(*other.m_remote);
        TakeRemoteState();
        CheckResult(result);
        return;
    }
    TReadBracket bracket(*this);
    const int32_t n = other.GetCurrentRecordNo();
    if (n == 0) Raise(CELLAR_RECNOTFOUND);
    if (IsRecordOrder()) {
        if (!StandOnRecord(n)) Raise(CELLAR_RECNOTFOUND);
        return;
    }
    // The key is built for this cursor's index from the other's record buffer, so the two may be
    // in different orders, but their records must have the same layout.
    const std::vector<uint8_t> key = BuildKeyFromRecord(other.m_record.data());
    const TIndexIterator::TPlace saved = m_pos.Iter->Place();
    bool found = false;
    Retry([&] { return m_pos.Iter->Seek(key.data(), key.size(), false) && SettleOnEntry(true, found); });
    // Settling skips hidden entries and may end on another record. Only the identical full key is
    // accepted; otherwise the old place is restored before the error is raised.
    if (!found || std::memcmp(m_pos.Iter->Key().data(), key.data(), key.size()) != 0) {
        m_pos.Iter->SetPlace(saved);
        Raise(CELLAR_RECNOTFOUND);
    }
    StandHere();
}

bool TDataCursor::FindKeyWithRecord(const uint8_t* key, int32_t recordNo) {
    if (m_remote) NotYet("key look-ups by record of a remote cursor");
    if (IsRecordOrder()) return false;
    // A separate iterator does the search, so the cursor's own place does not change.
    TIndexIterator walk(m_table->IndexFile(), this, m_currentIndex);
    const size_t size = GetBookmarkSize();
    Retry([&] { return walk.Seek(key, size, false); });
    // The seek stops at the first entry not below the key, so validity, record number and key are
    // checked, with validity first because the others need an entry.
    return walk.Valid() && walk.RecordNo() == recordNo && std::memcmp(walk.Key().data(), key, size) == 0;
}

// ---- Moving and reading --------------------------------------------------------------------

void TDataCursor::SetToBegin() {
    if (m_remote) {
        RequireOpen();
        m_remote->SetToBegin();
        TakeRemoteState();
        if (!m_record.empty()) ClearRecordBuffer(m_record.data());
        return;
    }
    m_pos.AtBOF = true;
    // An empty order sets both flags, which is how GetCurrentRecord tells it from standing before
    // the first record. The iterator is not moved; StepRecord goes to the first record when it
    // sees AtBOF.
    m_pos.AtEOF = OrderIsEmpty();
    if (!m_record.empty()) ClearRecordBuffer(m_record.data());
}

void TDataCursor::SetToEnd() {
    if (m_remote) {
        RequireOpen();
        m_remote->SetToEnd();
        TakeRemoteState();
        if (!m_record.empty()) ClearRecordBuffer(m_record.data());
        return;
    }
    m_pos.AtEOF = true;
    // The counterpart of SetToBegin: both flags are set when the order has no records. A step back
    // from here starts at the last record.
    m_pos.AtBOF = CountInOrder() == 0;
    if (!m_record.empty()) ClearRecordBuffer(m_record.data());
}

uint16_t TDataCursor::GetNextRecord(uint8_t* buffer) {
    if (m_remote) {
        RequireOpen();
        return RemoteMove(true, buffer);
    }
    return StepRecord(true, buffer);
}

uint16_t TDataCursor::GetPriorRecord(uint8_t* buffer) {
    if (m_remote) {
        RequireOpen();
        return RemoteMove(false, buffer);
    }
    return StepRecord(false, buffer);
}

uint16_t TDataCursor::StepRecord(bool forward, uint8_t* buffer) {
    TReadBracket bracket(*this);
    const bool fromEnd = forward ? m_pos.AtBOF : m_pos.AtEOF;
    const bool atOtherEnd = forward ? m_pos.AtEOF : m_pos.AtBOF;
    // From the end behind it a step goes to the outermost record in that direction; at the end
    // ahead it does not move at all; otherwise it goes one record on from the current place.
    const bool found = fromEnd ? MoveToEnd(!forward) : !atOtherEnd && MoveStep(forward);
    if (!found) {
        if (forward)
            SetToEnd();
        else
            SetToBegin();
        if (buffer) ClearRecordBuffer(buffer);
        return forward ? CELLAR_EOF : CELLAR_BOF;
    }
    // Cleared before the load, as GetCurrentRecordNo answers 0 while a flag is set.
    m_pos.AtBOF = m_pos.AtEOF = false;
    {
        m_stepping = true;
        // m_stepping holds only during this load, and the scope guard resets it even when
        // LoadRecord raises an error.
        TScopeExit stepped([&] { m_stepping = false; });
        LoadRecord(GetCurrentRecordNo(), forward);
    }
    if (buffer) std::memcpy(buffer, m_record.data(), m_recordSize);
    return 0;
}

uint16_t TDataCursor::CopyCurrentRecord(uint8_t* target) {
    if (m_remote) {
        RequireOpen();
        std::vector<uint8_t> record;
        const uint16_t result = m_remote->CloneCurrentRecord(record);
        TakeRemoteState();
        // A failed call leaves the target zeroed instead of holding part of a record.
        if (result != 0) record.clear();
        record.resize(m_recordSize, 0);
        std::memcpy(target, record.data(), m_recordSize);
        if (result != 0 || ServerKeepsBlobs()) return result;
        // The copy still names the source's values: each is opened into a buffer of its own and
        // counts as changed, so that posting the copy writes values of its own.
        for (int i = 1; i <= static_cast<int>(m_fields.size()); ++i) {
            const TFieldDescriptor& d = m_fields[static_cast<size_t>(i - 1)];
            if (!d.IsBlob() || target[d.Offset] == 0) continue;
            uint32_t size = 0;
            const uint16_t code = OpenBlob(i, target, 2, false, true, size);
            if (code != 0) Raise(code, d.Name);
            FindBlob(ReadInt32LE(target + d.Offset + 1))->Modified = true;
        }
        return 0;
    }
    TReadBracket bracket(*this);
    const int32_t n = GetCurrentRecordNo();
    if (n == 0) return CELLAR_NOCURRREC;
    LoadRecord(n, true);
    // A separate copy, because opening a BLOB works on the record buffer it is given and m_record
    // should stay as loaded.
    std::vector<uint8_t> source = m_record;
    ClearRecordBuffer(target);
    // The table's own fields: a copy holds the whole record, whatever list the cursor shows.
    for (int i = 1; i <= static_cast<int>(m_fields.size()); ++i) {
        const TFieldDescriptor& d = m_fields[static_cast<size_t>(i - 1)];
        bool blank = false;
        uint8_t value[ValueBufferSize + 8] = {};
        vorn::GetFieldValue(source.data(), d, blank, value);
        // Blank fields stay as the cleared target has them. Autoincrement values are left out, so
        // the copy does not carry the source's number.
        if (blank || d.IsAutoInc()) continue;
        if (!d.IsBlob()) {
            vorn::SetFieldValue(target, d, false, value, m_languageId, m_sortId);
            continue;
        }
        uint32_t size = 0, targetSize = 0, read = 0;
        uint16_t code = OpenBlob(i, source.data(), 1, false, false, size);
        if (code == 0) {
            std::vector<uint8_t> bytes(size);
            // Opened in the target even when the value is empty, so the copy has its own. It stays
            // open on return, for the caller to post or free.
            code = OpenBlob(i, target, 2, false, true, targetSize);
            if (code == 0 && size > 0) code = GetBlob(i, source.data(), 0, bytes.data(), size, read, false);
            if (code == 0 && size > 0) code = PutBlob(i, target, 0, bytes.data(), size, false);
            // The source's value is freed whether or not the transfer succeeded, and an earlier
            // error is kept over one from freeing.
            const uint16_t freed = FreeBlob(i, source.data(), false);
            if (code == 0) code = freed;
        }
        if (code != 0) Raise(code, d.Name);
    }
    return 0;
}

int32_t TDataCursor::GetRecordCount() {
    if (m_remote) return m_opened ? m_remote->CursorState().RecordCount : 0;
    TReadBracket bracket(*this);
    // The count follows the order in use: visible records under filters, else the entries of the
    // range, else the table's record count.
    return static_cast<int32_t>(CountInOrder());
}

// With lock set, buffer is also an input: it holds the record as the caller last saw it, and a
// difference from the table's present data raises CELLAR_KEYORRECDELETED. Without lock it merely
// receives the record.
uint16_t TDataCursor::GetCurrentRecord(uint8_t* buffer, bool lock) {
    if (m_remote) {
        RequireOpen();
        return RemoteGetCurrentRecord(buffer, lock);
    }
    TReadBracket bracket(*this);
    TDataSession* session = m_directory->Session();
    // Without a session the pessimistic protocol applies.
    const bool pessimistic = !session || session->LockProtocol() == lpPessimistic;
    if (lock && GetCurrentRecordNo() != 0) {
        const int32_t n = GetCurrentRecordNo();
        if (pessimistic) {
            if (!m_exclusive) {
                // One edit at a time: a lock this cursor holds on another record goes first.
                if (m_lockedRecordNo != 0 && m_lockedRecordNo != n) CancelRecord();
                if (m_lockedRecordNo != n) LockRecord(n);
                // Read again after the lock is held, so the comparison below sees data that others
                // can no longer change. The record number is asked for anew, since the cursor may
                // have been moved while the lock was taken.
                LoadRecord(GetCurrentRecordNo(), true);
                if (buffer &&
                    (GetCurrentRecordNo() != n || std::memcmp(m_record.data(), buffer, m_recordSize) != 0)) {
                    // The lock is given back before the error is raised; otherwise the record
                    // would stay locked by an edit that did not begin.
                    m_table->MarkCursorLock(n, false);
                    m_table->UnlockRecord(n);
                    m_lockedRecordNo = 0;
                    Raise(CELLAR_KEYORRECDELETED);
                }
            }
        } else {
            // The optimistic protocol takes no lock here and just checks that the caller's copy is
            // still current.
            LoadRecord(n, true);
            if (buffer && std::memcmp(m_record.data(), buffer, m_recordSize) != 0)
                Raise(CELLAR_KEYORRECDELETED);
        }
    }
    if (m_pos.AtBOF || m_pos.AtEOF) {
        if (buffer) ClearRecordBuffer(buffer);
        // Both flags together mean an empty order, which is reported differently from standing at
        // one end of a filled one.
        if (m_pos.AtBOF && m_pos.AtEOF) return CELLAR_NOCURRREC;
        return m_pos.AtBOF ? CELLAR_BOF : CELLAR_EOF;
    }
    LoadRecord(GetCurrentRecordNo(), true);
    if (buffer) std::memcpy(buffer, m_record.data(), m_recordSize);
    return 0;
}

} // namespace vorn
