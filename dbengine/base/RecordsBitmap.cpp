// Record bitmaps (one bit per record number) and the process-wide pool of spare ones.
#include "dbengine/base/RecordsBitmap.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace vorn {

namespace {

constexpr size_t BlockWords = 256 / sizeof(uint32_t);
constexpr uint32_t AllOnes = 0xFFFFFFFFu;

// The low n bits (n in 0..32).
uint32_t LowMask(uint32_t n) {
    return n >= 32 ? AllOnes : ((uint32_t(1) << n) - 1);
}

} // namespace

// ---- TRecordsBitmap ------------------------------------------------------------------------

void TRecordsBitmap::Resize(uint32_t n) {
    if (n == m_size) return;
    uint32_t words = static_cast<uint32_t>((uint64_t(n) + 31) / 32);
    if (m_words.size() < words) {
        size_t blocks = (size_t(words) + BlockWords - 1) / BlockWords;
        m_words.resize(blocks * BlockWords, 0);
    }
    m_size = n;
    m_wordCount = words;
}

bool TRecordsBitmap::IsRecordSet(uint32_t n) const {
    if (n == 0 || n > m_size) return false;
    return (m_words[(n - 1) / 32] >> ((n - 1) % 32)) & 1u;
}

void TRecordsBitmap::IncludeRecord(uint32_t n) {
    if (n == 0 || n > m_size) throw std::out_of_range("record number outside the bitmap");
    m_words[(n - 1) / 32] |= uint32_t(1) << ((n - 1) % 32);
}

void TRecordsBitmap::ExcludeRecord(uint32_t n) {
    if (n == 0 || n > m_size) throw std::out_of_range("record number outside the bitmap");
    m_words[(n - 1) / 32] &= ~(uint32_t(1) << ((n - 1) % 32));
}

uint32_t TRecordsBitmap::CountSet() const {
    return CountFirst(m_size);
}

uint32_t TRecordsBitmap::CountSetBefore(uint32_t n) const {
    if (n < 2) return 0;
    return CountFirst(std::min(n - 1, m_size));
}

uint32_t TRecordsBitmap::CountFirst(uint32_t last) const {
    uint32_t fullWords = last / 32;
    uint32_t count = 0;
    // From the end backwards, whole words of ones or zeros at once.
    for (uint32_t w = fullWords; w-- > 0;) {
        uint32_t word = m_words[w];
        if (word == AllOnes)
            count += 32;
        else if (word != 0)
            count += uint32_t(std::popcount(word));
    }
    if (last % 32 != 0) count += uint32_t(std::popcount(m_words[fullWords] & LowMask(last % 32)));
    return count;
}

bool TRecordsBitmap::StepForward(uint32_t& recordNo, uint32_t count, int64_t& position) const {
    if (count == 0) return true;
    uint32_t found = 0;
    uint64_t r = uint64_t(recordNo) + 1;
    while (r <= m_size) {
        uint64_t w = (r - 1) / 32;
        uint32_t bit = uint32_t((r - 1) % 32);
        uint32_t word = m_words[w];
        if (bit == 0 && word == AllOnes && uint64_t(found) + 32 < count && r + 31 <= m_size) {
            found += 32;
            position += 32;
            recordNo = uint32_t(r + 31);
            r += 32;
            continue;
        }
        uint32_t rest = word >> bit;
        if (rest == 0) {
            r = (w + 1) * 32 + 1;
            continue;
        }
        r += uint32_t(std::countr_zero(rest));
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
    if (recordNo < 2) return false;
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
            r -= bit + 1;
            continue;
        }
        r = w * 32 + uint32_t(31 - std::countl_zero(rest)) + 1;
        recordNo = uint32_t(r);
        --position;
        if (++found == count) return true;
        --r;
    }
    return false;
}

void TRecordsBitmap::IntersectWith(const TRecordsBitmap& other) {
    // Bits beyond the other's size count as zero, whatever its memory holds there.
    uint32_t otherFull = other.m_size / 32;
    for (uint32_t w = 0; w < m_wordCount; ++w) {
        uint32_t o = 0;
        if (w < otherFull)
            o = other.m_words[w];
        else if (w == otherFull && other.m_size % 32 != 0)
            o = other.m_words[w] & LowMask(other.m_size % 32);
        m_words[w] &= o;
    }
}

void TRecordsBitmap::UnionWith(const TRecordsBitmap& other) {
    uint32_t otherFull = other.m_size / 32;
    for (uint32_t w = 0; w < m_wordCount; ++w) {
        if (w < otherFull)
            m_words[w] |= other.m_words[w];
        else if (w == otherFull && other.m_size % 32 != 0)
            m_words[w] |= other.m_words[w] & LowMask(other.m_size % 32);
        else
            break;
    }
}

void TRecordsBitmap::InvertAll() {
    for (uint32_t& word : m_words)
        word = ~word;
}

void TRecordsBitmap::ClearAll() {
    std::fill(m_words.begin(), m_words.end(), 0u);
}

void TRecordsBitmap::SetAll() {
    std::fill(m_words.begin(), m_words.end(), AllOnes);
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
    if (this == &other) return;
    m_words = other.m_words;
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
    std::vector<std::unique_ptr<TRecordsBitmap>> spares;
    {
        TMutexGuard guard(m_lock);
        spares.swap(m_spares);
    }
}

TRecordsBitmapStack& RecordsBitmapPool() {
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
