#pragma once
// A place in one index's B+tree: the entry's key, record number and sequence number (its place
// among all entries, from 1), with the leaf page and slot it was found at. Seeks descend from the
// root adding the subtree counts of the branch entries passed, so that a key's sequence number
// and the entry of a sequence number cost one descent; steps go along the leaf chain.
//
// The iterator pins no page between calls. A step fetches its leaf again and goes on from there
// when the entry still sits in its slot; otherwise (the tree changed) it descends again to the
// key it stood on. Every operation returns false when a page was not cached and the cursor's
// change check asked for a restart; the place is then as it was before the call. Damage raises
// 8965 through the index file.

#include "dbengine/index/IndexFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vorn {

class TIndexFile;
class TCursorHooks;

class TIndexIterator {
public:
    // The cursor may be null (no change check).
    TIndexIterator(TIndexFile& file, TCursorHooks* cursor, int index);

    int Index() const { return m_index; }
    // Another index; the place is cleared.
    void SetIndex(int index);
    void Clear();

    // ---- Seeks (the place is not Valid when no entry qualifies) ----
    bool First();
    bool Last();
    // The first entry not below the key over length bytes (upper: the first above it); the
    // first entry when key is null.
    bool Seek(const uint8_t* key, size_t length, bool upper);
    // The last entry below the key (upper: not above it); the last entry when key is null.
    bool SeekBefore(const uint8_t* key, size_t length, bool upper);
    // The entry with that sequence number (1 to Total).
    bool SeekSequence(int64_t sequence);

    // ---- Steps (from a Valid place; past either end the place is not Valid) ----
    bool Next();
    bool Prior();

    bool Valid() const { return m_place.Valid; }
    const std::vector<uint8_t>& Key() const { return m_place.Key; }
    int32_t RecordNo() const { return m_place.Record; }
    // From 1; 0 when the index keeps no counts and the place was not reached by walking.
    int64_t Sequence() const { return m_place.Sequence; }
    // The leaf page and slot the entry was last seen at.
    int32_t PageNumber() const { return m_place.Page; }
    int Slot() const { return m_place.Slot; }

    struct TPlace {
        bool Valid = false;
        std::vector<uint8_t> Key;
        int32_t Record = 0;
        int64_t Sequence = 0;
        int32_t Page = 0;
        int Slot = 0;
    };
    // For going back to an earlier place without a search.
    const TPlace& Place() const { return m_place; }
    void SetPlace(const TPlace& place) { m_place = place; }
    // Whether the index keeps subtree counts (sequence numbers cost a descent).
    bool KeepsCounts() const;

    // ---- Counting descents (leave the place alone) ----
    // Entries below the key over length bytes (upper: not above it).
    bool CountBefore(const uint8_t* key, size_t length, bool upper, int64_t& count);
    // Every entry of the index.
    bool Total(int64_t& count);

    // ---- Range walks (leave the place alone) ----
    // A range over the index's order: the entries not below start (startLength bytes; null: from
    // the first entry) and not above end (endLength bytes; null: to the last).
    struct TBounds {
        const uint8_t* Start = nullptr;
        size_t StartLength = 0;
        const uint8_t* End = nullptr;
        size_t EndLength = 0;
    };
    // The exact number of entries of the range (0 when its start lies above its end): two
    // counting descents with subtree counts, a walk without.
    bool CountRange(const TBounds& range, int64_t& count);
    // Hands the record number of every entry of each range to `each`, range by range in the order
    // given (a record may come twice when ranges overlap). Ranges in ascending order cost one
    // pass: the leaf a range ends in is held, and the next range that begins inside it starts
    // there instead of descending from the root again.
    bool WalkRanges(const TBounds* ranges, size_t count, const std::function<void(int32_t)>& each);
    // Hands the key (key size bytes) and record number of every entry from the first not below
    // start (startLength bytes; null: the first entry) to `visit`, in order, until it answers false.
    bool Visit(const uint8_t* start, size_t startLength,
               const std::function<bool(const uint8_t*, int32_t)>& visit);
    // At least the number of entries of the ranges together, from the subtree counts of the
    // lowest branch entries that cover each range: only the first descent that reaches a leaf
    // (it tells the tree's depth) reads one, and counts exactly there, so that estimating a list
    // of ranges reads at most one leaf. Without subtree counts every range is counted exactly.
    bool EstimateRanges(const TBounds* ranges, size_t count, int64_t& estimate);

private:
    size_t KeySize() const;
    // The first entry of the page not below (upper: above) the key over length bytes; count + 1
    // when none. A null key: the first entry (upper: past the last).
    static int LeafSlot(const TPage& page, const uint8_t* key, size_t length, bool upper);
    // From the slot of the held leaf along the leaf chain while `entry` (page, slot) answers true;
    // the leaf it answered false at stays held, the end of the chain leaves none.
    bool WalkOn(TPinnedPage& hold, int slot, const std::function<bool(const TPage&, int)>& entry);
    // Down to the leaf of the first entry not below (upper: above) the key, or of the first
    // entry (key null, last false) or last entry (last true). Leaves the leaf pinned in page,
    // the slot (count + 1 past its last) and the entries before the slot (-1 without counts).
    bool Descend(const uint8_t* key, size_t length, bool upper, bool last, TPage*& page, int& slot,
                 int64_t& before);
    // Takes the entry at slot of the pinned leaf, going on to the next leaves when the slot lies
    // past the leaf's last entry.
    bool Settle(TPinnedPage& hold, int slot, int64_t sequence);
    void Take(const TPage& page, int slot, int64_t sequence);
    bool SeekNoRestore(const uint8_t* key, size_t length, bool upper);
    bool LastNoRestore();
    bool SeekSequenceNoRestore(int64_t sequence);
    bool NextNoRestore();
    bool PriorNoRestore();
    // Runs a step; on a restart the place goes back to what it was.
    template <class Step> bool Keeping(Step step);
    // The leaf of the place again, pinned, when the entry still sits in its slot.
    bool Refetch(TPinnedPage& hold, bool& same);

    TIndexFile& m_file;
    TCursorHooks* m_cursor;
    int m_index;
    TPlace m_place;
};

} // namespace vorn
