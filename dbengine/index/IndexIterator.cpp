// The B+tree iterator: seeks by key or sequence number through the subtree counts, steps along
// the leaf chain, and counting descents for ranges.
#include "dbengine/index/IndexIterator.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/index/IndexFile.h"

#include <algorithm>
#include <cstring>

namespace vorn {

// The iterator keeps a reference to the file and a bare cursor pointer, owning neither, so both
// must outlive it. No page is read here; the place starts out not Valid until a seek sets it.
TIndexIterator::TIndexIterator(TIndexFile& file, TCursorHooks* cursor, int index)
    : m_file(file), m_cursor(cursor), m_index(index) {}

// The old place names a key, page and slot of the previous index, which mean nothing in the new
// one, so it has to go with the index number.
void TIndexIterator::SetIndex(int index) {
    m_index = index;
    Clear();
}

void TIndexIterator::Clear() {
    m_place = TPlace{};
}

// The step works on m_place directly and may clear it early, so a copy is kept for the restart
// case. The NoRestore methods call one another without this wrapper, which keeps it to one copy
// per public call.
template <class Step> bool TIndexIterator::Keeping(Step step) {
    TPlace saved = m_place;
    if (step()) return true;
    m_place = std::move(saved);
    return false;
}

// A negative stored size becomes 0 here; converted straight to size_t it would turn into a huge
// length for the key copy in Take.
size_t TIndexIterator::KeySize() const {
    return static_cast<size_t>(std::max<int>(m_file.GetIndexDescriptor(m_index).KeySize, 0));
}

bool TIndexIterator::KeepsCounts() const {
    return m_file.GetIndexDescriptor(m_index).NoCounts == 0;
}

// With no root page the loop does not run and the caller gets no leaf, slot 1 and before 0. For
// branch keys 10, 20, 30 and key 20, the lower search gives lo 2 and goes down child 1, since
// entries equal to 20 may end that child; the upper search gives lo 3 and goes down child 2.
bool TIndexIterator::Descend(const uint8_t* key, size_t length, bool upper, bool last, TPage*& page,
                             int& slot, int64_t& before) {
    int32_t number = m_file.GetRootPage(m_index);
    before = 0;
    slot = 1;
    for (int level = 1; number > 0; ++level) {
        if (level > TIndexPath::MaxLevels)
            m_file.RaiseError(CELLAR_INDEXCORRUPT, "index deeper than 64 levels");
        // The parent is let go before the child is fetched, so one page at most stays pinned. The
        // child's number was copied out beforehand, because p refers to the parent page.
        m_file.ReleasePage(page);
        page = nullptr;
        if (!m_file.GetExistingPage(m_cursor, m_index, number, page)) return false;
        const TPage& p = *page;
        int lo = 1;
        if (last) {
            // One past the end on a branch makes the child choice below come out as the last
            // child; on a leaf lo is the last entry itself.
            lo = p.EntryCount() + (IsLeafType(p.PageType) ? 0 : 1);
        } else if (key) {
            lo = LeafSlot(p, key, length, upper); // the first entry not below (upper: above) the key
        }
        if (IsLeafType(p.PageType)) {
            // An empty leaf reached with last set gives lo 0; slot 1 keeps it in the "past the
            // last entry" form that callers test against EntryCount.
            slot = std::max(lo, 1);
            if (before >= 0) before += slot - 1;
            return true;
        }
        if (p.EntryCount() == 0) m_file.RaiseError(CELLAR_INDEXCORRUPT, "empty branch page");
        // A branch entry holds its child's lowest key: the wanted entry lies in the child before
        // the first entry not below the key (equal keys over a prefix may begin there).
        const int child = std::max(lo - 1, 1);
        // Once a branch without counts has been passed, before stays -1 down to the leaf, as a
        // partial sum would give a wrong sequence number.
        if (before >= 0) before = p.KeepsCounts() ? before + p.KeysBefore(child) : -1;
        number = p.GetValue(child);
        if (number <= 0) m_file.RaiseError(CELLAR_INDEXCORRUPT, "child page " + std::to_string(number));
    }
    return true;
}

// Copies the full key out of the page, so the place stays usable after the pin is gone. Refetch
// later compares key, record and slot with the page, and a repeated search uses the key.
void TIndexIterator::Take(const TPage& page, int slot, int64_t sequence) {
    const size_t size = KeySize();
    m_place.Key.assign(page.GetKey(slot), page.GetKey(slot) + size);
    m_place.Record = page.GetValue(slot);
    m_place.Sequence = std::max<int64_t>(sequence, 0);
    m_place.Page = page.PageNumber();
    m_place.Slot = slot;
    m_place.Valid = true;
}

// Descend may stop one slot past a leaf's end when the wanted entry opens the next leaf. This
// moves on over such leaves, empty ones included, and clears the place when the chain ends.
bool TIndexIterator::Settle(TPinnedPage& hold, int slot, int64_t sequence) {
    // sequence is that of the entry at slot (0 or below when unknown).
    int64_t pages = 0;
    while (hold.Get() && slot > hold->EntryCount()) {
        if (!IsLeafType(hold->PageType))
            m_file.RaiseError(CELLAR_INDEXCORRUPT, "branch page in the leaf chain");
        const int32_t next = hold->NextPage;
        // A slot just past the end adds 0, since the sequence already names the next leaf's first
        // entry: 5 entries and slot 6 give 5 - 6 + 1 = 0.
        if (sequence > 0) sequence += hold->EntryCount() - slot + 1;
        hold.Reset();
        if (next <= 0) break;
        // A damaged chain can loop back on itself; the page limit turns an endless walk into a
        // corruption error.
        if (++pages > (int64_t{1} << 28)) m_file.RaiseError(CELLAR_INDEXCORRUPT, "leaf chain does not end");
        if (!m_file.GetExistingPage(m_cursor, m_index, next, hold.Slot())) return false;
        slot = 1;
    }
    if (!hold.Get()) {
        Clear();
        return true;
    }
    Take(*hold.Get(), slot, sequence);
    return true;
}

bool TIndexIterator::Seek(const uint8_t* key, size_t length, bool upper) {
    return Keeping([&] { return SeekNoRestore(key, length, upper); });
}

bool TIndexIterator::SeekNoRestore(const uint8_t* key, size_t length, bool upper) {
    Clear();
    TPinnedPage hold(m_file);
    int slot = 1;
    int64_t before = 0;
    if (!Descend(key, length, upper, false, hold.Slot(), slot, before)) return false;
    // before counts the entries in front of the slot, so the entry at the slot has number before +
    // 1. Without counts 0 is passed, which stands for unknown.
    return Settle(hold, slot, before >= 0 ? before + 1 : 0);
}

bool TIndexIterator::First() {
    return Seek(nullptr, 0, false);
}

bool TIndexIterator::Last() {
    return Keeping([&] { return LastNoRestore(); });
}

bool TIndexIterator::LastNoRestore() {
    Clear();
    TPinnedPage hold(m_file);
    int slot = 1;
    int64_t before = 0;
    if (!Descend(nullptr, 0, false, true, hold.Slot(), slot, before)) return false;
    if (!hold.Get() || hold->EntryCount() == 0) return true;
    Take(*hold.Get(), slot, before >= 0 ? before + 1 : 0);
    return true;
}

// Finds the first entry past the wanted one and steps back. With entries 10, 20, 30 and key 20,
// the lower form seeks 20 and returns 10, the upper form seeks 30 and returns 20. For key 40 the
// seek runs off the end, so the last entry is the answer; for key 5 the step back leaves the place
// not Valid.
bool TIndexIterator::SeekBefore(const uint8_t* key, size_t length, bool upper) {
    return Keeping([&] {
        if (!key) return LastNoRestore();
        if (!SeekNoRestore(key, length, upper)) return false;
        if (!m_place.Valid) return LastNoRestore();
        return PriorNoRestore();
    });
}

bool TIndexIterator::SeekSequence(int64_t sequence) {
    return Keeping([&] { return SeekSequenceNoRestore(sequence); });
}

bool TIndexIterator::SeekSequenceNoRestore(int64_t sequence) {
    Clear();
    if (sequence < 1) return true;
    // Without subtree counts nothing tells which child holds the entry, so the leaf chain is
    // walked from the first entry, at a cost that grows with the sequence number.
    if (!KeepsCounts()) {
        if (!SeekNoRestore(nullptr, 0, false)) return false;
        for (int64_t n = 1; n < sequence && m_place.Valid; ++n)
            if (!NextNoRestore()) return false;
        return true;
    }
    TPinnedPage hold(m_file);
    int32_t number = m_file.GetRootPage(m_index);
    int64_t before = 0;
    for (int level = 1; number > 0; ++level) {
        if (level > TIndexPath::MaxLevels)
            m_file.RaiseError(CELLAR_INDEXCORRUPT, "index deeper than 64 levels");
        hold.Reset();
        if (!m_file.GetExistingPage(m_cursor, m_index, number, hold.Slot())) return false;
        const TPage& p = *hold.Get();
        if (IsLeafType(p.PageType)) {
            const int64_t slot = sequence - before;
            if (slot > p.EntryCount()) return true; // past the last entry
            Take(p, static_cast<int>(slot), sequence);
            return true;
        }
        if (p.EntryCount() == 0) m_file.RaiseError(CELLAR_INDEXCORRUPT, "empty branch page");
        int child = 1;
        // Skips whole subtrees while before stays below sequence. With child counts 40, 35, 50 and
        // sequence 60, child 1 is skipped (before 40), child 2 reaches 75, and in a leaf there the
        // slot is 60 - 40 = 20. The last child is taken untested; sequence 130 then gives slot 55
        // of 50, past the end.
        for (; child < p.EntryCount(); ++child) {
            const int64_t count = p.GetKeyCount(child);
            if (before + count >= sequence) break;
            before += count;
        }
        number = p.GetValue(child);
        if (number <= 0) m_file.RaiseError(CELLAR_INDEXCORRUPT, "child page " + std::to_string(number));
    }
    return true;
}

// A false return means restart, while same tells whether the place still holds. When same is false
// a page may still be pinned, so callers reset hold before searching again.
bool TIndexIterator::Refetch(TPinnedPage& hold, bool& same) {
    same = false;
    const TPlace& at = m_place;
    // The page number may lie outside the index's present pages, or be 0 in a place that was set
    // from outside; that counts as changed, not as damage.
    if (at.Page < 1 || at.Page >= m_file.PageLimit(m_index)) return true;
    if (!m_file.GetExistingPage(m_cursor, m_index, at.Page, hold.Slot())) return false;
    const TPage& p = *hold.Get();
    // The order matters: the page must be a live leaf and the slot within its entries before value
    // and key are read from it. Record and key must both match, as another entry may have moved
    // into the slot.
    same = !p.Freed && IsLeafType(p.PageType) && at.Slot >= 1 && at.Slot <= p.EntryCount() &&
           p.GetValue(at.Slot) == at.Record &&
           std::memcmp(p.GetKey(at.Slot), at.Key.data(), at.Key.size()) == 0;
    return true;
}

bool TIndexIterator::Next() {
    return Keeping([&] { return NextNoRestore(); });
}

bool TIndexIterator::Prior() {
    return Keeping([&] { return PriorNoRestore(); });
}

bool TIndexIterator::NextNoRestore() {
    if (!m_place.Valid) return true;
    TPinnedPage hold(m_file);
    bool same = false;
    if (!Refetch(hold, same)) return false;
    if (!same) {
        // The tree changed under the place: the entry after its key.
        const std::vector<uint8_t> key = m_place.Key;
        hold.Reset();
        // Searching above the full key finds the right successor whether or not the old entry
        // still exists.
        return SeekNoRestore(key.data(), key.size(), true);
    }
    return Settle(hold, m_place.Slot + 1, m_place.Sequence > 0 ? m_place.Sequence + 1 : 0);
}

bool TIndexIterator::PriorNoRestore() {
    if (!m_place.Valid) return true;
    TPinnedPage hold(m_file);
    bool same = false;
    if (!Refetch(hold, same)) return false;
    if (!same) {
        // The copy is needed because SeekNoRestore clears m_place, and with it the bytes that
        // key.data() would otherwise point at.
        const std::vector<uint8_t> key = m_place.Key;
        hold.Reset();
        // The search lands on the old entry or, if it is gone, on the first one after it; either
        // way the entry before that is wanted. If nothing lies at or after the key, the last entry
        // of the index is the answer.
        if (!SeekNoRestore(key.data(), key.size(), false)) return false;
        if (!m_place.Valid) return LastNoRestore();
        return PriorNoRestore();
    }
    // An unknown sequence stays 0 rather than becoming -1. Empty leaves crossed below do not
    // change the number, as they hold no entries.
    const int64_t sequence = m_place.Sequence > 0 ? m_place.Sequence - 1 : 0;
    if (m_place.Slot > 1) {
        Take(*hold.Get(), m_place.Slot - 1, sequence);
        return true;
    }
    int64_t pages = 0;
    for (;;) {
        const int32_t prior = hold->PriorPage;
        hold.Reset();
        if (prior <= 0) {
            Clear();
            return true;
        }
        if (++pages > (int64_t{1} << 28)) m_file.RaiseError(CELLAR_INDEXCORRUPT, "leaf chain does not end");
        if (!m_file.GetExistingPage(m_cursor, m_index, prior, hold.Slot())) return false;
        if (!IsLeafType(hold->PageType))
            m_file.RaiseError(CELLAR_INDEXCORRUPT, "branch page in the leaf chain");
        if (hold->EntryCount() > 0) {
            Take(*hold.Get(), hold->EntryCount(), sequence);
            return true;
        }
    }
}

bool TIndexIterator::CountBefore(const uint8_t* key, size_t length, bool upper, int64_t& count) {
    count = 0;
    if (!key) return true;
    TPinnedPage hold(m_file);
    int slot = 1;
    int64_t before = 0;
    if (!Descend(key, length, upper, false, hold.Slot(), slot, before)) return false;
    if (before >= 0) {
        count = before;
        return true;
    }
    // No counts: the entries in front of the key are walked.
    hold.Reset();
    // A separate iterator does the walk, so the caller's place is left alone. Entries come in key
    // order, so the first one past the bound ends the count; with upper set, equal entries are
    // counted too.
    TIndexIterator walk(m_file, m_cursor, m_index);
    if (!walk.First()) return false;
    while (walk.Valid()) {
        const int c = CompareIndexKeys(m_file.KeyLayout(m_index), walk.Key().data(), key, length);
        if (upper ? c > 0 : c >= 0) break;
        ++count;
        if (!walk.Next()) return false;
    }
    return true;
}

bool TIndexIterator::CountRange(const TBounds& range, int64_t& count) {
    count = 0;
    // A start above the end answers 0 without a descent. The bounds are compared over the shorter
    // length, so a prefix and a longer key that begins with it count as equal and the range is
    // still counted.
    if (range.Start && range.End &&
        CompareIndexKeys(m_file.KeyLayout(m_index), range.Start, range.End,
                         std::min(range.StartLength, range.EndLength)) > 0)
        return true;
    int64_t first = 0, last = 0;
    if (range.Start && !CountBefore(range.Start, range.StartLength, false, first)) return false;
    if (range.End ? !CountBefore(range.End, range.EndLength, true, last) : !Total(last)) return false;
    // For entries 10, 20, 20, 30 and the range 20 to 20, one entry lies below the start and three
    // are not above the end: 3 - 1 = 2.
    count = std::max<int64_t>(last - first, 0);
    return true;
}

bool TIndexIterator::Total(int64_t& count) {
    count = 0;
    const int32_t root = m_file.GetRootPage(m_index);
    if (root <= 0) return true;
    if (KeepsCounts()) {
        TPinnedPage hold(m_file);
        if (!m_file.GetExistingPage(m_cursor, m_index, root, hold.Slot())) return false;
        count = hold->TotalKeys();
        return true;
    }
    TIndexIterator walk(m_file, m_cursor, m_index);
    if (!walk.First()) return false;
    for (; walk.Valid(); ++count)
        if (!walk.Next()) return false;
    return true;
}

// Serves branch pages as well as leaves. Entries before lo belong in front of the answer and those
// after hi do not. For keys 10, 20, 20, 30 and key 20 the result is 2, or 4 with upper; an empty
// page gives 1.
int TIndexIterator::LeafSlot(const TPage& page, const uint8_t* key, size_t length, bool upper) {
    if (!key) return upper ? page.EntryCount() + 1 : 1;
    int lo = 1, hi = page.EntryCount();
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = page.Compare(mid, key, length);
        if (upper ? c <= 0 : c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return lo;
}

// A false return can come after some records have already gone to each, and nothing takes them
// back, so a caller that restarts must discard what it collected.
bool TIndexIterator::WalkRanges(const TBounds* ranges, size_t count,
                                const std::function<void(int32_t)>& each) {
    TPinnedPage hold(m_file); // the leaf the last range ended in, if any
    for (size_t r = 0; r < count; ++r) {
        const TBounds& range = ranges[r];
        int slot = 1;
        // The held leaf serves when the range begins inside it: an entry before the start there
        // means no earlier leaf holds one that is not below it.
        const TPage* leaf = hold.Get();
        // An entry equal to the start in slot 1 is not enough, because equal ones may end the leaf
        // before. With a held leaf of 10 to 40, a start of 25 is searched here, while a start of
        // 10 descends from the root.
        const bool inside = leaf && range.Start && leaf->EntryCount() > 0 &&
                            leaf->Compare(1, range.Start, range.StartLength) < 0 &&
                            leaf->Compare(leaf->EntryCount(), range.Start, range.StartLength) >= 0;
        if (inside) {
            slot = LeafSlot(*leaf, range.Start, range.StartLength, false);
        } else {
            hold.Reset();
            int64_t before = 0;
            if (!Descend(range.Start, range.StartLength, false, false, hold.Slot(), slot, before))
                return false;
        }
        // Past the end the leaf stays held for the next range.
        if (!WalkOn(hold, slot, [&](const TPage& p, int at) {
                if (range.End && p.Compare(at, range.End, range.EndLength) > 0) return false;
                each(p.GetValue(at));
                return true;
            }))
            return false;
    }
    return true;
}

bool TIndexIterator::WalkOn(TPinnedPage& hold, int slot,
                            const std::function<bool(const TPage&, int)>& entry) {
    int64_t pages = 0;
    while (hold.Get()) {
        const TPage& p = *hold.Get();
        if (!IsLeafType(p.PageType)) m_file.RaiseError(CELLAR_INDEXCORRUPT, "branch page in the leaf chain");
        // Stopping inside the leaf returns with the pin still in hold, which WalkRanges relies on
        // to reuse the leaf. A slot past the last entry skips the loop and goes on to the next
        // leaf.
        for (; slot <= p.EntryCount(); ++slot)
            if (!entry(p, slot)) return true;
        const int32_t next = p.NextPage;
        hold.Reset();
        if (next <= 0) break;
        if (++pages > (int64_t{1} << 28)) m_file.RaiseError(CELLAR_INDEXCORRUPT, "leaf chain does not end");
        if (!m_file.GetExistingPage(m_cursor, m_index, next, hold.Slot())) return false;
        slot = 1;
    }
    return true;
}

// The key pointer handed to visit leads into the pinned leaf, which is released when the walk
// moves on, so the visitor must copy any bytes it wants to keep.
bool TIndexIterator::Visit(const uint8_t* start, size_t startLength,
                           const std::function<bool(const uint8_t*, int32_t)>& visit) {
    TPinnedPage hold(m_file);
    int slot = 1;
    int64_t before = 0;
    if (!Descend(start, startLength, false, false, hold.Slot(), slot, before)) return false;
    return WalkOn(hold, slot, [&](const TPage& p, int at) { return visit(p.GetKey(at), p.GetValue(at)); });
}

bool TIndexIterator::EstimateRanges(const TBounds* ranges, size_t count, int64_t& estimate) {
    estimate = 0;
    if (!KeepsCounts()) {
        for (size_t r = 0; r < count; ++r) {
            int64_t n = 0;
            if (!CountRange(ranges[r], n)) return false;
            estimate += n;
        }
        return true;
    }
    int leafLevel = 0; // the tree's depth, once a descent reached a leaf
    for (size_t r = 0; r < count; ++r) {
        const TBounds& range = ranges[r];
        int32_t number = m_file.GetRootPage(m_index);
        for (int level = 1; number > 0; ++level) {
            if (level > TIndexPath::MaxLevels)
                m_file.RaiseError(CELLAR_INDEXCORRUPT, "index deeper than 64 levels");
            TPinnedPage hold(m_file);
            if (!m_file.GetExistingPage(m_cursor, m_index, number, hold.Slot())) return false;
            const TPage& p = *hold.Get();
            // A null start gives the first slot and a null end the one past the last, so an open
            // range takes in the children out to that side of the page.
            const int first = LeafSlot(p, range.Start, range.StartLength, false);
            const int last = LeafSlot(p, range.End, range.EndLength, true);
            if (IsLeafType(p.PageType)) {
                estimate += std::max(last - first, 0);
                leafLevel = level;
                break;
            }
            if (p.EntryCount() == 0) m_file.RaiseError(CELLAR_INDEXCORRUPT, "empty branch page");
            // As Descend chooses: the child before the first entry not below the start, and the
            // child before the first entry above the end; the entries of the range lie in these
            // children and those between.
            const int from = std::max(first - 1, 1), to = std::max(last - 1, 1);
            // Goes deeper while one child covers the range, but stops above the leaves once the
            // depth is known. With leafLevel 3, level 1 descends (2 < 3) and level 2 adds its
            // child's count instead (3 < 3 fails).
            if (from == to && (leafLevel == 0 || level + 1 < leafLevel)) {
                number = p.GetValue(from);
                if (number <= 0)
                    m_file.RaiseError(CELLAR_INDEXCORRUPT, "child page " + std::to_string(number));
                continue;
            }
            // Edge children are counted whole, which is why the result may be too high. For branch
            // keys 10, 20, 30 with counts 40, 35, 50, the range 15 to 25 takes children 1 and 2
            // and adds 75. If from lies above to, nothing is added.
            for (int child = from; child <= to; ++child)
                estimate += p.GetKeyCount(child);
            break;
        }
    }
    return true;
}

} // namespace vorn
