#pragma once
// Record bitmaps: sets of record numbers of one table, one bit per record, and the process-wide
// pool of spare bitmaps that filters, ranges and lock sets take from and give back to.
// A bitmap belongs to one cursor or shared table at a time and takes no lock; only the pool is
// shared between threads and guarded by its mutex.
//
// The work of an operation follows the words in use, not the table: a bitmap knows which of its
// words may hold a set bit (one summary bit per word), and SetAll only notes that every bit is
// set. So a filter that selects a few records of a large table clears, copies, combines and counts
// those few words; whole-table passes remain where a set is dense (most records set, or inverted).

#include "platform/os/OsSync.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorn {

class TRecordsBitmap {
public:
    TRecordsBitmap() = default;

    // Record numbers 1 to size are covered. Growing keeps the bits already set; shrinking keeps
    // the memory and the bits beyond the new size (they reappear when it grows again). Memory
    // grows in blocks of 256 bytes, new memory is zero, and it is given back only on destruction.
    void Resize(uint32_t n);
    uint32_t Size() const { return m_size; }
    uint32_t WordCount() const { return m_wordCount; }
    size_t AllocatedBytes() const { return m_words.size() * sizeof(uint32_t); }

    // Bit of record n (bit (n-1) mod 32 of word (n-1) div 32, lowest bit first). IsRecordSet is
    // false outside 1..size; IncludeRecord and ExcludeRecord throw std::out_of_range there.
    bool IsRecordSet(uint32_t n) const;
    void IncludeRecord(uint32_t n);
    void ExcludeRecord(uint32_t n);

    // Set bits of records 1 to size.
    uint32_t CountSet() const;
    // Set bits of records 1 to n-1 (0 for n below 2): the position of record n in the set, minus 1.
    uint32_t CountSetBefore(uint32_t n) const;

    // From the record after recordNo upwards: each set bit found becomes recordNo and adds 1 to
    // position. True once count set bits were found (at once for count 0); false at the end of
    // the size, recordNo then being the last set record found (unchanged when none).
    bool StepForward(uint32_t& recordNo, uint32_t count, int64_t& position) const;
    // The same downwards from the record before recordNo (at most from size), subtracting 1 from
    // position per set bit; false at record 1 (at once when recordNo is below 2).
    bool StepBackward(uint32_t& recordNo, uint32_t count, int64_t& position) const;

    // Word by word AND / OR over this bitmap's words; words that the other lacks count as zero.
    void IntersectWith(const TRecordsBitmap& other);
    void UnionWith(const TRecordsBitmap& other);
    // Every word complemented (bits beyond the size included; they are never counted).
    void InvertAll();
    // All allocated bytes 0 / FF.
    void ClearAll();
    void SetAll();
    // The other's size, allocation and all its allocated bytes.
    void Assign(const TRecordsBitmap& other);
    // Whether every allocated bit is set (SetAll, and nothing taken out since). Combining a
    // full bitmap into another costs nothing but the words beyond its size.
    bool IsFull() const { return m_full; }

private:
    uint32_t CountFirst(uint32_t last) const; // set bits of records 1..last (last <= size)
    // Makes the words hold what the bitmap holds (a full bitmap only notes that it is full).
    void Materialize();
    // Marks word w as possibly non-zero.
    void Touch(uint32_t w) {
        if (m_tracked) m_summary[w / 64] |= uint64_t(1) << (w % 64);
    }
    // The word w of the other as combining takes it: bits beyond its size count as zero.
    uint32_t WordWithin(uint32_t w) const;
    // The first word at or after w (before limit) that may hold a set bit; limit when none.
    uint32_t NextUsedWord(uint32_t w, uint32_t limit) const;
    int64_t PriorUsedWord(int64_t w) const;
    // Calls f(w) for every word below limit that may hold a set bit, in ascending order.
    template <class F> void ForUsedWords(uint32_t limit, F f) const;

    std::vector<uint32_t> m_words; // the allocation: a multiple of 64 words (256 bytes)
    // One bit per word of the allocation: set when the word may be non-zero. Kept while m_tracked;
    // without it (after a whole-table operation) every word may be non-zero.
    std::vector<uint64_t> m_summary;
    bool m_tracked = true;
    // Every allocated bit is set; the words are not written and still hold (and m_summary still
    // describes) what they held before.
    bool m_full = false;
    uint32_t m_size = 0;
    uint32_t m_wordCount = 0;
};

// A pool of spare bitmaps, at most MaxSpare of them. Thread-safe.
class TRecordsBitmapStack {
public:
    static constexpr size_t MaxSpare = 64;

    // The last spare bitmap, cleared (ClearAll; its size stays as it was, so set it), or a new
    // one when there is none.
    std::unique_ptr<TRecordsBitmap> PopBitmap();
    // Nothing for an empty pointer; otherwise the bitmap joins the spares, or is destroyed when
    // MaxSpare are already kept. The pointer becomes empty either way.
    void PushBitmap(std::unique_ptr<TRecordsBitmap>& bitmap);
    // Number of spares kept.
    size_t Count() const;
    // Destroys every spare (engine shutdown).
    void Clear();

private:
    mutable TMutex m_lock;
    std::vector<std::unique_ptr<TRecordsBitmap>> m_spares GUARDED_BY(m_lock);
};

// The process-wide pool, made on first use and destroyed at process exit.
TRecordsBitmapStack& RecordsBitmapPool();
// PopBitmap and PushBitmap of the process-wide pool: every engine user takes and returns its
// bitmaps through these.
std::unique_ptr<TRecordsBitmap> GetRecordsBitmap();
void ReleaseRecordsBitmap(std::unique_ptr<TRecordsBitmap>& bitmap);

} // namespace vorn
