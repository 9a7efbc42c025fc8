// Record bitmaps (one bit per record number) and the process-wide pool of spare ones.
#include "dbengine/base/RecordsBitmap.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace vorn {

namespace {

// Equals 64, the bit count of one uint64_t summary word. Touch finds the summary bit of word w at
// w / 64 and w % 64, so the block size and the summary type have to change together.
constexpr size_t BlockWords = 256 / sizeof(uint32_t); // one summary word per block
constexpr uint32_t AllOnes = 0xFFFFFFFFu;

// The low n bits (n in 0..32).
uint32_t LowMask(uint32_t n) {
    // Shifting a 32-bit value by 32 is undefined in C++, hence the separate case. LowMask(3) is 7.
    return n >= 32 ? AllOnes : ((uint32_t(1) << n) - 1);
}

} // namespace

// ---- TRecordsBitmap ------------------------------------------------------------------------

void TRecordsBitmap::Resize(uint32_t n) {
    if (n == m_size) return;
    // The sum is taken in 64 bits because n + 31 would wrap for n close to 2^32.
    uint32_t words = static_cast<uint32_t>((uint64_t(n) + 31) / 32);
    if (m_words.size() < words) {
        // Has to come before the resize: m_full speaks for the whole allocation, so the zero words
        // added below would otherwise count as set. For n = 2049, 65 words are needed, which gives
        // 2 blocks or 128 words.
        Materialize(); // the memory held so far is full, the new memory is zero
        size_t blocks = (size_t(words) + BlockWords - 1) / BlockWords;
        m_words.resize(blocks * BlockWords, 0);
        m_summary.resize(blocks, 0);
    }
    m_size = n;
    m_wordCount = words;
}

void TRecordsBitmap::Materialize() {
    if (!m_full) return;
    std::fill(m_words.begin(), m_words.end(), AllOnes);
    m_full = false;
    // The summary still describes the words from before the fill, so it can't be followed any
    // longer.
    m_tracked = false;
}

// With size 40, word 0 comes back whole, word 1 keeps its low 8 bits and word 2 is 0. The index
// check comes before the read, so w may lie past the allocation.
uint32_t TRecordsBitmap::WordWithin(uint32_t w) const {
    const uint32_t full = m_size / 32;
    if (w < full) return m_full ? AllOnes : m_words[w];
    if (w == full && m_size % 32 != 0) return (m_full ? AllOnes : m_words[w]) & LowMask(m_size % 32);
    return 0;
}

uint32_t TRecordsBitmap::NextUsedWord(uint32_t w, uint32_t limit) const {
    if (!m_tracked) return std::min(w, limit);
    while (w < limit) {
        const uint64_t bits = m_summary[w / 64] >> (w % 64);
        // The summary covers the whole allocation, so its next bit may lie at or beyond limit; min
        // keeps the result in range.
        if (bits != 0) return std::min(w + uint32_t(std::countr_zero(bits)), limit);
        w = (w / 64 + 1) * 64;
    }
    return limit;
}

// The last word at or before w that may hold a set bit; -1 when none.
int64_t TRecordsBitmap::PriorUsedWord(int64_t w) const {
    if (!m_tracked) return w;
    while (w >= 0) {
        const uint32_t bit = uint32_t(w % 64);
        // Keeps the summary bits from 0 up to bit: for bit 2 the mask is (2 << 2) - 1 = 7.
        const uint64_t bits =
            m_summary[size_t(w / 64)] & (bit == 63 ? ~uint64_t(0) : (uint64_t(2) << bit) - 1);
        if (bits != 0) return (w / 64) * 64 + 63 - std::countl_zero(bits);
        w = (w / 64) * 64 - 1;
    }
    return -1;
}

template <class F> void TRecordsBitmap::ForUsedWords(uint32_t limit, F f) const {
    if (!m_tracked) {
        for (uint32_t w = 0; w < limit; ++w)
            f(w);
        return;
    }
    const size_t blocks = std::min<size_t>(m_summary.size(), (size_t(limit) + 63) / 64);
    for (size_t b = 0; b < blocks; ++b) {
        // bits is a copy of the summary word, so f may change words or call Touch during the walk.
        // Each round drops the lowest set bit, for example 1100 becomes 1000.
        for (uint64_t bits = m_summary[b]; bits != 0; bits &= bits - 1) {
            const uint32_t w = uint32_t(b * 64) + uint32_t(std::countr_zero(bits));
            if (w >= limit) return;
            f(w);
        }
    }
}

bool TRecordsBitmap::IsRecordSet(uint32_t n) const {
    if (n == 0 || n > m_size) return false;
    // Must be tested before the words are read, as they hold older contents while the bitmap is
    // full.
    if (m_full) return true;
    return (m_words[(n - 1) / 32] >> ((n - 1) % 32)) & 1u;
}

void TRecordsBitmap::IncludeRecord(uint32_t n) {
    if (n == 0 || n > m_size) throw std::out_of_range("record number outside the bitmap");
    if (m_full) return;
    m_words[(n - 1) / 32] |= uint32_t(1) << ((n - 1) % 32);
    Touch((n - 1) / 32);
}

void TRecordsBitmap::ExcludeRecord(uint32_t n) {
    if (n == 0 || n > m_size) throw std::out_of_range("record number outside the bitmap");
    // The other bits of a full bitmap must really be in the words before one is taken out. The
    // summary bit may stay set afterwards, since it means "may be non-zero".
    Materialize();
    m_words[(n - 1) / 32] &= ~(uint32_t(1) << ((n - 1) % 32));
}

uint32_t TRecordsBitmap::CountSet() const {
    return CountFirst(m_size);
}

uint32_t TRecordsBitmap::CountSetBefore(uint32_t n) const {
    if (n < 2) return 0;
    return CountFirst(std::min(n - 1, m_size));
}

// For last = 70, words 0 and 1 are counted whole, then the low 6 bits of word 2. The mask also
// keeps out bits left beyond the size.
uint32_t TRecordsBitmap::CountFirst(uint32_t last) const {
    if (m_full) return last;
    uint32_t fullWords = last / 32;
    uint32_t count = 0;
    if (m_tracked) {
        ForUsedWords(fullWords, [&](uint32_t w) { count += uint32_t(std::popcount(m_words[w])); });
    } else {
        // From the end backwards, whole words of ones or zeros at once.
        for (uint32_t w = fullWords; w-- > 0;) {
            uint32_t word = m_words[w];
            if (word == AllOnes)
                count += 32;
            else if (word != 0)
                count += uint32_t(std::popcount(word));
        }
    }
    if (last % 32 != 0) count += uint32_t(std::popcount(m_words[fullWords] & LowMask(last % 32)));
    return count;
}

bool TRecordsBitmap::StepForward(uint32_t& recordNo, uint32_t count, int64_t& position) const {
    if (count == 0) return true;
    if (m_full) {
        if (recordNo >= m_size) return false;
        // With size 100, recordNo 98 and count 5, two records are taken: recordNo becomes 100,
        // position rises by 2 and the result is false.
        const uint32_t taken = std::min(m_size - recordNo, count);
        recordNo += taken;
        position += taken;
        return taken == count;
    }
    uint32_t found = 0;
    // Held in 64 bits so that stepping past the highest record number can't wrap round and restart
    // the loop.
    uint64_t r = uint64_t(recordNo) + 1;
    while (r <= m_size) {
        uint64_t w = (r - 1) / 32;
        uint32_t bit = uint32_t((r - 1) % 32);
        uint32_t word = m_words[w];
        // Takes 32 records at once. The comparison with count is strict, so the final record is
        // reached by the single steps below, which hold the success return: for count 40, one full
        // word gives 32 and the other 8 follow singly.
        if (bit == 0 && word == AllOnes && uint64_t(found) + 32 < count && r + 31 <= m_size) {
            found += 32;
            position += 32;
            recordNo = uint32_t(r + 31);
            r += 32;
            continue;
        }
        uint32_t rest = word >> bit;
        if (rest == 0) {
            // When no used word is left, this gives m_wordCount * 32 + 1, which is beyond m_size
            // and ends the loop.
            r = uint64_t(NextUsedWord(uint32_t(w + 1), m_wordCount)) * 32 + 1;
            continue;
        }
        r += uint32_t(std::countr_zero(rest));
        // The last word may hold set bits beyond the size, after shrinking or InvertAll, and these
        // must not be reported.
        if (r > m_size) break;
        recordNo = uint32_t(r);
        ++position;
        if (++found == count) return true;
        ++r;
    }
    return false;
}

bool TRecordsBitmap::StepBackward(uint32_t& recordNo, uint32_t count, int64_t& position) const {
    if (count == 0) return true;
    // Also protects the unsigned recordNo - 1 below from wrapping at 0.
    if (recordNo < 2) return false;
    if (m_full) {
        // With size 100, recordNo 151 and count 3, below is 100, so recordNo becomes 98 and
        // position drops by 3.
        const uint32_t below = std::min(recordNo - 1, m_size); // records 1..below are set
        const uint32_t taken = std::min(below, count);
        if (taken > 0) {
            recordNo = below - taken + 1;
            position -= taken;
        }
        return taken == count;
    }
    uint32_t found = 0;
    uint64_t r = std::min(recordNo - 1, m_size);
    while (r >= 1) {
        uint64_t w = (r - 1) / 32;
        uint32_t bit = uint32_t((r - 1) % 32);
        uint32_t word = m_words[w];
        if (bit == 31 && word == AllOnes && uint64_t(found) + 32 < count) {
            found += 32;
            position -= 32;
            recordNo = uint32_t(r - 31);
            r -= 32;
            continue;
        }
        uint32_t rest = word & LowMask(bit + 1);
        if (rest == 0) {
            const int64_t prior = PriorUsedWord(int64_t(w) - 1);
            if (prior < 0) break;
            // Resumes at the highest bit of the earlier word, so that the whole word is searched.
            r = uint64_t(prior) * 32 + 32;
            continue;
        }
        // The highest remaining bit is the nearest record below. For r = 40, w is 1; if rest is 5,
        // its top bit is 2 and the record is 32 + 2 + 1 = 35.
        r = w * 32 + uint32_t(31 - std::countl_zero(rest)) + 1;
        recordNo = uint32_t(r);
        --position;
        if (++found == count) return true;
        --r;
    }
    return false;
}

void TRecordsBitmap::IntersectWith(const TRecordsBitmap& other) {
    // Bits beyond the other's size count as zero, whatever its memory holds there. Below the first
    // word the other does not fill, a full other changes nothing.
    const uint32_t from = other.m_full ? other.m_size / 32 : 0;
    if (from >= m_wordCount) return;
    if (m_full && m_tracked && other.m_tracked && !other.m_full) {
        // This bitmap becomes the other's words within its size, and ones beyond it.
        const size_t allocated = m_words.size();
        // Wipes the old words that the full state was hiding, following the summary, and ends the
        // full state. The loops below then have to write just the non-zero words.
        ClearAll();
        other.ForUsedWords(std::min<uint32_t>(m_wordCount, uint32_t(other.m_words.size())), [&](uint32_t w) {
            if (const uint32_t o = other.WordWithin(w)) {
                m_words[w] = o;
                Touch(w);
            }
        });
        // Words past m_wordCount were set as part of the full bitmap and are outside the AND, so
        // they stay ones and reappear if the size grows.
        for (size_t w = m_wordCount; w < allocated; ++w) {
            m_words[w] = AllOnes;
            Touch(uint32_t(w));
        }
        return;
    }
    Materialize();
    if (m_tracked) {
        // Words without a summary bit are zero already, and AND can't change that. A word that
        // becomes zero here keeps its summary bit, which is harmless.
        ForUsedWords(m_wordCount, [&](uint32_t w) {
            if (w >= from) m_words[w] &= other.WordWithin(w);
        });
        return;
    }
    // A whole pass: the words in use are noted on the way, so that later work follows them.
    std::fill(m_summary.begin(), m_summary.end(), 0);
    // Set before the loop because Touch does nothing while m_tracked is false. The loop covers the
    // whole allocation, since the summary must also describe words beyond m_wordCount.
    m_tracked = true;
    for (uint32_t w = 0; w < m_words.size(); ++w) {
        if (w >= from && w < m_wordCount) m_words[w] &= other.WordWithin(w);
        if (m_words[w] != 0) Touch(w);
    }
}

void TRecordsBitmap::UnionWith(const TRecordsBitmap& other) {
    if (m_full) return; // every bit is set already
    const uint32_t limit = std::min(m_wordCount, static_cast<uint32_t>((uint64_t(other.m_size) + 31) / 32));
    auto join = [&](uint32_t w) {
        if (const uint32_t o = other.WordWithin(w)) {
            m_words[w] |= o;
            Touch(w);
        }
    };
    // A full other can't be walked by its summary, which describes its older words; the plain loop
    // gets ones from WordWithin instead.
    if (other.m_tracked && !other.m_full)
        other.ForUsedWords(limit, join);
    else
        for (uint32_t w = 0; w < limit; ++w)
            join(w);
}

void TRecordsBitmap::InvertAll() {
    if (m_full) {
        ClearAll();
        return;
    }
    for (uint32_t& word : m_words)
        word = ~word;
    // Words that were zero are now all ones, so the old summary would miss them.
    m_tracked = false;
}

void TRecordsBitmap::ClearAll() {
    if (m_tracked) {
        ForUsedWords(uint32_t(m_words.size()), [&](uint32_t w) { m_words[w] = 0; });
    } else {
        std::fill(m_words.begin(), m_words.end(), 0u);
        m_tracked = true;
    }
    // Comes after the walk above, which reads the summary to find the words to zero.
    std::fill(m_summary.begin(), m_summary.end(), 0);
    m_full = false;
}

void TRecordsBitmap::SetAll() {
    // The words and summary stay untouched, so a later ClearAll on a tracked bitmap still visits
    // just the words used before.
    m_full = true;
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
    // Without this, the ClearAll below would wipe the source of the copy.
    if (this == &other) return;
    if (other.m_full || other.m_tracked) {
        if (other.m_full) {
            // Full: the words keep what they hold (and the summary describes it).
            m_words.resize(other.m_words.size(), 0);
            m_summary.resize(other.m_summary.size(), 0);
            m_full = true;
        } else {
            // Clearing before the resize leaves each word and summary bit zero, so words that the
            // other doesn't use need no writing.
            ClearAll();
            m_words.resize(other.m_words.size(), 0);
            m_summary.resize(other.m_summary.size(), 0);
            other.ForUsedWords(uint32_t(other.m_words.size()), [&](uint32_t w) {
                // Reads the raw word rather than WordWithin, because bits beyond the other's size
                // belong to the copy too.
                if (const uint32_t o = other.m_words[w]) {
                    m_words[w] = o;
                    Touch(w);
                }
            });
        }
    } else {
        m_words = other.m_words;
        // Sized to match the words but not filled: it isn't consulted while m_tracked is false,
        // and both ClearAll and IntersectWith reset it before tracking resumes.
        m_summary.resize(other.m_summary.size(), 0);
        m_tracked = false;
        m_full = false;
    }
    m_size = other.m_size;
    m_wordCount = other.m_wordCount;
}

// ---- TRecordsBitmapStack -------------------------------------------------------------------

std::unique_ptr<TRecordsBitmap> TRecordsBitmapStack::PopBitmap() {
    std::unique_ptr<TRecordsBitmap> bitmap;
    {
        TMutexGuard guard(m_lock);
        if (!m_spares.empty()) {
            bitmap = std::move(m_spares.back());
            m_spares.pop_back();
        }
    }
    if (!bitmap) return std::make_unique<TRecordsBitmap>();
    // Done after the lock is released, so that clearing a large bitmap doesn't hold up other
    // threads.
    bitmap->ClearAll();
    return bitmap;
}

void TRecordsBitmapStack::PushBitmap(std::unique_ptr<TRecordsBitmap>& bitmap) {
    if (!bitmap) return;
    std::unique_ptr<TRecordsBitmap> surplus;
    {
        TMutexGuard guard(m_lock);
        if (m_spares.size() < MaxSpare)
            m_spares.push_back(std::move(bitmap));
        else
            surplus = std::move(bitmap);
    }
    // a surplus bitmap is destroyed here, outside the lock
}

size_t TRecordsBitmapStack::Count() const {
    TMutexGuard guard(m_lock);
    return m_spares.size();
}

void TRecordsBitmapStack::Clear() {
    // Takes over the spares under the lock; they are destroyed when the function returns, after
    // the guard has gone.
    std::vector<std::unique_ptr<TRecordsBitmap>> spares;
    {
        TMutexGuard guard(m_lock);
        spares.swap(m_spares);
    }
}

TRecordsBitmapStack& RecordsBitmapPool() {
    // C++ guarantees that a function-local static is initialised once, even when several threads
    // make the first call together.
    static TRecordsBitmapStack pool;
    return pool;
}

std::unique_ptr<TRecordsBitmap> GetRecordsBitmap() {
    return RecordsBitmapPool().PopBitmap();
}

void ReleaseRecordsBitmap(std::unique_ptr<TRecordsBitmap>& bitmap) {
    RecordsBitmapPool().PushBitmap(bitmap);
}

} // namespace vorn
