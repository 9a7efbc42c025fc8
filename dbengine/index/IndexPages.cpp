// Index pages in memory (entries, compression, counts) and the B+tree insert and delete on them.
#include "dbengine/index/IndexPages.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/RecordsBitmap.h"
#include "dbengine/index/IndexFile.h"
#include "platform/os/ScopeGuards.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace vorn {

namespace {
// Slot buffers grow in multiples of this. A data page keeps its raw bytes in one such step, so it
// must not be smaller than IndexEntryAreaSize.
constexpr size_t SlotGrowth = 4096;

// Copies `count` entries of `bytes` each from slots `fromStride` apart to slots `toStride` apart.
// Entries are short and a page holds hundreds: up to 64 bytes an entry moves as two fixed-size
// copies that may overlap, which the compiler turns into a few moves instead of a call.
void CopyEntries(uint8_t* to, size_t toStride, const uint8_t* from, size_t fromStride, size_t bytes,
                 int count) {
    // An entry of 20 bytes moves as bytes 0-15 and bytes 4-19; the overlap is written twice with
    // the same values.
    auto copy = [&](auto width) {
        constexpr size_t w = decltype(width)::value;
        for (int i = 0; i < count; ++i, to += toStride, from += fromStride) {
            std::memcpy(to, from, w);
            std::memcpy(to + bytes - w, from + bytes - w, w);
        }
    };
    // Outside 8 to 64 bytes the pair of copies does not work: two of 32 would leave a gap in the
    // middle, and two of 8 would reach outside a shorter entry.
    if (bytes > 64 || bytes < 8) {
        for (int i = 0; i < count; ++i, to += toStride, from += fromStride)
            std::memcpy(to, from, bytes);
    } else if (bytes >= 32) {
        copy(std::integral_constant<size_t, 32>{});
    } else if (bytes >= 16) {
        copy(std::integral_constant<size_t, 16>{});
    } else {
        copy(std::integral_constant<size_t, 8>{});
    }
}
} // namespace

TPage::TPage(TIndexFile* owner) : m_owner(owner) {}

// A slot holds the key, then from KeySize on a 4-byte value, a 4-byte key count, the prefix byte
// and the trail byte. When the slot size changes, these offsets no longer fit the entries held, so
// the entries are dropped; with an equal slot size they stay.
void TPage::SetupForIndex(const TPageIndexInfo& info) {
    const uint32_t oldSlot = SlotSize();
    m_info = info;
    EntriesChanged();
    if (SlotSize() != oldSlot) {
        m_slots.clear();
        m_count = 0;
        m_usedBytes = 0;
    }
}

TLeafCoding TPage::Coding() const {
    return TLeafCoding{m_info.KeySize, m_info.Unique, m_info.Compression};
}

uint32_t TPage::PageCapacity() const {
    // A compressed leaf has no fixed capacity, since its entries vary in size, and answers 0.
    // Callers must test IsCompressedLeaf first and go by the used bytes instead.
    if (IsLeafType(PageType)) return m_info.Compression == kcNone ? LeafCapacity(m_info.KeySize) : 0;
    return BranchCapacity(m_info.KeySize, m_info.NoCounts);
}

// A page may be overfull in memory between an insert and the split that follows, but SaveToBuffer
// refuses it. For a compressed leaf the answer is as fresh as the last ComputeCompression, so that
// has to run after a change and before this test.
bool TPage::IsOverfull() const {
    if (IsCompressedLeaf()) return m_usedBytes > static_cast<int32_t>(IndexEntryAreaSize);
    return m_count > PageCapacity();
}

void TPage::SetEntryCount(uint32_t n) {
    const size_t need = static_cast<size_t>(n) * SlotSize();
    if (need > m_slots.size()) {
        // Rounds up to whole steps: a need of 4100 bytes makes the buffer 8192. The buffer does
        // not shrink when entries go.
        const size_t grown = (need + SlotGrowth - 1) / SlotGrowth * SlotGrowth;
        m_slots.resize(grown, 0);
    }
    // Slots beyond the last entry stay zero: only the ones given up need clearing.
    const size_t had = static_cast<size_t>(m_count) * SlotSize();
    if (had > need)
        std::fill(m_slots.begin() + static_cast<ptrdiff_t>(need),
                  m_slots.begin() + static_cast<ptrdiff_t>(std::min(had, m_slots.size())), 0);
    // The new count is stored last, because the clearing above still needs the old one. The
    // modified flag is set even while a page is being loaded, which is why LoadFromBuffer resets
    // it afterwards.
    m_count = static_cast<uint16_t>(n);
    EntriesChanged();
    SetModified(true);
}

// On entry position names the entry to insert behind, 0 meaning in front of the first; on return
// it is the number of the new entry. With 3 entries and position 1, entries 2 and 3 move up and
// position becomes 2. The value and key count start at zero and are the caller's to set. key must
// not point into this page, whose buffer may move when it grows.
void TPage::InsertKeyAt(const uint8_t* key, int& position) {
    position = std::clamp(position, 0, static_cast<int>(m_count));
    const uint32_t n = m_count;
    SetEntryCount(n + 1);
    // The address is taken after SetEntryCount, which may have reallocated the buffer.
    uint8_t* at = m_slots.data() + static_cast<size_t>(position) * SlotSize();
    std::memmove(at + SlotSize(), at, static_cast<size_t>(n - position) * SlotSize());
    std::memset(at, 0, SlotSize());
    std::memcpy(at, key, static_cast<size_t>(m_info.KeySize));
    ++position;
}

// Afterwards position names the entry that followed the removed one, or the new last entry, or 0
// when the page is empty. A position outside the entries removes nothing, and one past the end is
// pulled back to the last entry.
void TPage::RemoveKeyAt(int& position) {
    if (position < 1 || position > m_count) {
        if (position > m_count) position = m_count;
        return;
    }
    uint8_t* at = Slot(position);
    std::memmove(at, at + SlotSize(), static_cast<size_t>(m_count - position) * SlotSize());
    // The move leaves a second copy of the last entry behind; lowering the count zeroes it.
    SetEntryCount(m_count - 1u);
    if (position > m_count) position = m_count;
}

void TPage::SetKey(int n, const uint8_t* key) {
    std::memcpy(Slot(n), key, static_cast<size_t>(m_info.KeySize));
    EntriesChanged();
    SetModified(true);
}

// The value is a record number in a leaf and a child page number in a branch.
int32_t TPage::GetValue(int n) const {
    return ReadInt32LE(Slot(n) + m_info.KeySize);
}

void TPage::SetValue(int n, int32_t value) {
    WriteInt32LE(Slot(n) + m_info.KeySize, value);
    SetModified(true);
}

int32_t TPage::GetKeyCount(int n) const {
    // A leaf entry stands for one key. A branch without counts answers 0, so its totals are 0 as
    // well and cannot be used as positions.
    if (IsLeafType(PageType)) return 1;
    if (m_info.NoCounts) return 0;
    return ReadInt32LE(Slot(n) + m_info.KeySize + 4);
}

void TPage::SetKeyCount(int n, int32_t count) {
    if (IsLeafType(PageType) || m_info.NoCounts) return;
    WriteInt32LE(Slot(n) + m_info.KeySize + 4, count);
    SetModified(true);
}

int64_t TPage::TotalKeys() const {
    if (IsLeafType(PageType)) return m_count;
    int64_t sum = 0;
    for (int i = 1; i <= m_count; ++i)
        sum += GetKeyCount(i);
    return sum;
}

// Sums the entries in front of n, without n itself: with branch counts 10, 20 and 30,
// KeysBefore(3) is 30. An n past the end gives the whole page in a branch.
int64_t TPage::KeysBefore(int n) const {
    if (IsLeafType(PageType)) return std::max(0, n - 1);
    int64_t sum = 0;
    for (int i = 1; i < n && i <= m_count; ++i)
        sum += GetKeyCount(i);
    return sum;
}

void TPage::ComputeCompression() {
    // The result is kept until the entries change. The second test catches a page that has turned
    // into a compressed leaf, or ceased to be one, with the same entries.
    if (m_compressionCurrent && m_computedAsCompressed == IsCompressedLeaf()) return;
    m_compressionCurrent = true;
    m_computedAsCompressed = IsCompressedLeaf();
    if (!IsCompressedLeaf()) {
        // Only a compressed leaf's entries ever held a prefix or a trail.
        if (m_prefixesHeld) {
            for (int i = 1; i <= m_count; ++i) {
                Slot(i)[m_info.KeySize + 8] = 0;
                Slot(i)[m_info.KeySize + 9] = 0;
            }
        }
        m_prefixesHeld = false;
        m_usedBytes = 0;
        return;
    }
    m_prefixesHeld = true;
    const TLeafCoding coding = Coding();
    int32_t used = 0;
    for (int i = 1; i <= m_count; ++i) {
        uint8_t prefix = 0;
        uint8_t trail = 0;
        // Each entry is measured against the one before it, and the first has none. A change to
        // one entry can therefore alter the size of the next, so the whole page is worked out
        // again.
        ComputeLeafCompression(coding, i > 1 ? Slot(i - 1) : nullptr, Slot(i), prefix, trail);
        Slot(i)[m_info.KeySize + 8] = prefix;
        Slot(i)[m_info.KeySize + 9] = trail;
        used += static_cast<int32_t>(LeafEntrySize(coding, prefix, trail));
    }
    m_usedBytes = used;
}

bool TPage::LoadFromBuffer(const uint8_t* buffer, bool fresh) {
    const TIndexPageHeader h = DecodeIndexPageHeader(buffer);
    // Every slot is written whole below; what the page held before is cleared, so that the slots
    // after the last entry stay zero.
    ClearSlots();
    m_usedBytes = 0;
    // The type may be replaced only after ClearSlots, which uses the old type to tell how much of
    // the buffer was in use.
    PageType = h.Type;
    PriorPage = h.PriorPage;
    NextPage = h.NextPage;
    Freed = false;
    SetModified(false);
    if (h.Type > ptData) return false;
    // A fresh page takes its type and links from the header but none of its entries.
    if (fresh) {
        SetEntryCount(0);
        SetModified(false);
        return true;
    }
    const uint8_t* area = buffer + IndexPageHeaderSize;
    if (h.Type == ptData) {
        // Raw bytes kept in the slot buffer.
        if (m_slots.size() < IndexEntryAreaSize) m_slots.resize(SlotGrowth, 0);
        std::memcpy(m_slots.data(), area, IndexEntryAreaSize);
        return true;
    }
    if (!IsValidKeySize(m_info.KeySize)) return false;
    const uint32_t k = static_cast<uint32_t>(m_info.KeySize);
    if (IsBranchType(h.Type)) {
        // The count comes from the file, so it is checked before the copy; a larger one would read
        // past the entry area.
        if (h.EntryCount > PageCapacity()) return false;
        const uint32_t size = k + (m_info.NoCounts ? 4 : 8);
        // Key, child page and (with counts) key count as the file holds them; the new slots are
        // zero, so no count without counts, no prefix and no trail.
        SetEntryCount(h.EntryCount);
        CopyEntries(Slot(1), SlotSize(), area, size, size, h.EntryCount);
        // SetEntryCount marked the page as modified, but reading it is no change that needs
        // writing back.
        SetModified(false);
        return true;
    }
    if (m_info.Compression == kcNone) {
        if (h.EntryCount > PageCapacity()) return false;
        // Key and record number; the new slots are zero after them.
        SetEntryCount(h.EntryCount);
        CopyEntries(Slot(1), SlotSize(), area, k + 4, k + 4, h.EntryCount);
        SetModified(false);
        return true;
    }
    // Compressed leaf: each entry decoded within the used bytes, which must add up.
    m_prefixesHeld = true;
    if (m_info.Compression > kcFull || h.UsedBytes < 0 ||
        h.UsedBytes > static_cast<int16_t>(IndexEntryAreaSize))
        return false;
    const uint32_t used = static_cast<uint32_t>(h.UsedBytes);
    // Every entry takes at least 5 bytes.
    if (static_cast<uint32_t>(h.EntryCount) * 5u > used) return false;
    SetEntryCount(h.EntryCount);
    const TLeafCoding coding = Coding();
    // The buffer lives across the loop because an entry leaves out the prefix it shares with the
    // key before it; the decoder needs that earlier key still in place.
    std::vector<uint8_t> key(k, 0);
    uint32_t pos = 0;
    for (int i = 1; i <= h.EntryCount; ++i) {
        int32_t record = 0;
        uint8_t prefix = 0;
        uint8_t trail = 0;
        uint32_t size = 0;
        if (!DecodeLeafEntry(coding, area + pos, used - pos, i == 1, key.data(), record, prefix, trail,
                             size)) {
            SetEntryCount(0);
            SetModified(false);
            return false;
        }
        // A count of 1 makes both strides irrelevant, hence the zeros.
        CopyEntries(Slot(i), 0, key.data(), 0, k, 1);
        WriteInt32LE(Slot(i) + k, record);
        WriteInt32LE(Slot(i) + k + 4, 0);
        Slot(i)[k + 8] = prefix;
        Slot(i)[k + 9] = trail;
        pos += size;
    }
    // Leftover bytes mean that the entry count and the used bytes disagree. The page is emptied,
    // as after a failed decode, so that no half-read entries remain.
    if (pos != used) {
        SetEntryCount(0);
        SetModified(false);
        return false;
    }
    m_usedBytes = static_cast<int32_t>(used);
    SetModified(false);
    return true;
}

// False means that the entries do not fit. Both such returns come before anything is written, so
// the buffer is then unchanged.
bool TPage::SaveToBuffer(uint8_t* buffer) {
    TIndexPageHeader h;
    h.Type = PageType;
    h.PriorPage = PriorPage;
    h.NextPage = NextPage;
    uint8_t* area = buffer + IndexPageHeaderSize;
    // Bytes of the entry area written below; the rest is zeroed once, at the end.
    size_t written = 0;
    if (Freed) {
        // Entry count 0 and no entries.
    } else if (PageType == ptData) {
        // A data page that never got its raw buffer is written as zeros.
        if (m_slots.size() >= IndexEntryAreaSize) {
            std::memcpy(area, m_slots.data(), IndexEntryAreaSize);
            written = IndexEntryAreaSize;
        }
    } else {
        if (IsOverfull()) return false;
        const uint32_t k = static_cast<uint32_t>(m_info.KeySize);
        h.EntryCount = m_count;
        if (IsBranchType(PageType)) {
            // Key, page number and (with counts) the key count, as the slot holds them.
            const uint32_t size = k + (m_info.NoCounts ? 4 : 8);
            CopyEntries(area, size, Slot(1), SlotSize(), size, m_count);
            written = static_cast<size_t>(m_count) * size;
        } else if (m_info.Compression == kcNone) {
            CopyEntries(area, k + 4, Slot(1), SlotSize(), k + 4, m_count);
            written = static_cast<size_t>(m_count) * (k + 4);
        } else {
            // The overfull test above may have used an old byte count, so the size is worked out
            // again and checked a second time before encoding.
            ComputeCompression();
            if (m_usedBytes > static_cast<int32_t>(IndexEntryAreaSize)) return false;
            const TLeafCoding coding = Coding();
            uint32_t pos = 0;
            for (int i = 1; i <= m_count; ++i)
                pos += EncodeLeafEntry(coding, Slot(i), GetPrefix(i), GetTrail(i), GetValue(i), area + pos);
            h.UsedBytes = static_cast<int16_t>(pos);
            written = pos;
        }
    }
    EncodeIndexPageHeader(h, buffer);
    // Clearing the tail keeps bytes of an earlier use of the buffer out of the page.
    std::memset(area + written, 0, IndexEntryAreaSize - written);
    return true;
}

const uint8_t* TPage::Data() const {
    // Even a read may have to create the raw buffer, so the constness is cast away. The pointer
    // holds until the slot buffer next grows.
    if (m_slots.size() < IndexEntryAreaSize) const_cast<TPage*>(this)->m_slots.resize(SlotGrowth, 0);
    return m_slots.data();
}

void TPage::WriteData(const uint8_t* bytes, size_t count) {
    if (m_slots.size() < IndexEntryAreaSize) m_slots.resize(SlotGrowth, 0);
    // Anything beyond the entry area is cut off; a shorter input is followed by zeros.
    count = std::min<size_t>(count, IndexEntryAreaSize);
    std::memcpy(m_slots.data(), bytes, count);
    std::fill(m_slots.begin() + static_cast<ptrdiff_t>(count), m_slots.end(), 0);
    EntriesChanged();
    SetModified(true);
}

// The buffer keeps its size, so a page object that is used again seldom has to allocate. Links and
// used bytes are left to the callers.
void TPage::ClearSlots() {
    // Slots after the last entry are zero already, except under a data page's raw bytes.
    const size_t held = PageType == ptData ? m_slots.size() : static_cast<size_t>(m_count) * SlotSize();
    std::fill(m_slots.begin(), m_slots.begin() + static_cast<ptrdiff_t>(std::min(held, m_slots.size())), 0);
    m_count = 0;
    m_prefixesHeld = false;
    EntriesChanged();
}

void TPage::ClearPage() {
    ClearSlots();
    m_usedBytes = 0;
    PageType = 0;
    PriorPage = 0;
    NextPage = 0;
    Freed = false;
    SetModified(false);
}

// Takes over everything but the owner. The compression state travels with the slots because the
// used bytes describe exactly these entries.
void TPage::AssignPage(const TPage& other) {
    m_info = other.m_info;
    m_count = other.m_count;
    m_usedBytes = other.m_usedBytes;
    m_slots = other.m_slots;
    m_compressionCurrent = other.m_compressionCurrent;
    m_computedAsCompressed = other.m_computedAsCompressed;
    m_prefixesHeld = other.m_prefixesHeld;
    PageType = other.PageType;
    PriorPage = other.PriorPage;
    NextPage = other.NextPage;
    Freed = other.Freed;
    SetModified(other.Modified());
    Number = other.Number;
}

// ---- Searches --------------------------------------------------------------------------------

int TPage::Compare(int n, const uint8_t* key, size_t length) const {
    if (m_info.Layout) return CompareIndexKeys(*m_info.Layout, Slot(n), key, length);
    return CompareKeyBytes(Slot(n), key, length, m_info.Descending);
}

// On a miss, hi is the last entry below the key, or 0 when there is none: searching 25 among 10,
// 20 and 30 ends with hi = 2. On a hit hi has no meaning, and with a partial or repeated key found
// may be any of the equal entries.
bool TPage::Search(const uint8_t* key, size_t length, int& found, int& hi) const {
    int lo = 1;
    hi = m_count;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = Compare(mid, key, length);
        if (c < 0)
            lo = mid + 1;
        else if (c > 0)
            hi = mid - 1;
        else {
            found = mid;
            return true;
        }
    }
    found = 0;
    return false;
}

// Raising the position to at least 1 gives a branch a child to follow even when the key is below
// its first entry. An equal entry in a branch is no answer yet, so true comes from leaves only.
bool TPage::FindForRead(const uint8_t* key, size_t length, int& position) const {
    int found = 0;
    int hi = 0;
    if (Search(key, length, found, hi)) {
        position = found;
        return IsLeafType(PageType);
    }
    position = std::max(hi, 1);
    return false;
}

// The result suits InsertKeyAt: the new entry goes behind this one, and 0 puts it first. An equal
// key is no obstacle; the new entry lands after the one found.
int TPage::FindForInsert(const uint8_t* key, size_t length) const {
    int found = 0;
    int hi = 0;
    if (Search(key, length, found, hi)) return found;
    return hi;
}

int TPage::FindForDelete(const uint8_t* key, size_t length) const {
    int found = 0;
    int hi = 0;
    if (Search(key, length, found, hi)) return found;
    // Unlike for an insert, 0 is of no use here, since a delete needs an entry to look at.
    // DeleteIndexKey still compares that entry with the key.
    return std::max(hi, 1);
}

// count is added to, not set, so a caller can carry it down from the root and end with the key's
// position in the whole index.
void TPage::FindCountedAfter(const uint8_t* key, size_t length, int& position, int64_t& count) const {
    if (IsBranchType(PageType)) {
        FindForRead(key, length, position);
    } else {
        // The first entry above the key: an upper bound, past every equal (partial) key.
        int lo = 1;
        int hi = m_count;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            if (Compare(mid, key, length) <= 0)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        // For 10, 20, 20, 30 and the key 20 this is 4, and three keys are counted. It is one past
        // the last entry when nothing lies above the key.
        position = lo;
    }
    count += KeysBefore(position);
}

bool TPage::FindCountedBefore(const uint8_t* key, size_t length, int& position, int64_t& count) const {
    const bool equal = FindForRead(key, length, position);
    count += KeysBefore(position);
    return equal;
}

bool TPage::FindNearest(const uint8_t* key, size_t length, bool after, int& position, int64_t& count) const {
    if (!after) return FindCountedBefore(key, length, position, count);
    FindCountedAfter(key, length, position, count);
    // The position is already past any equal entry, so whether the key occurs at all takes a
    // search of its own.
    int found = 0;
    int hi = 0;
    return IsLeafType(PageType) && Search(key, length, found, hi);
}

// The starting entry is not counted: for the values 7, 8, 9, 12, going forward from entry 1 gives
// 2. The run ends at the page's edge or at limit.
int TPage::CountConsecutiveRecords(int from, bool forward, int limit) const {
    if (from < 1 || from > m_count) return 0;
    int n = 0;
    int32_t expected = GetValue(from);
    for (int i = from + (forward ? 1 : -1); i >= 1 && i <= m_count && n < limit; i += forward ? 1 : -1) {
        expected += forward ? 1 : -1;
        if (GetValue(i) != expected) break;
        ++n;
    }
    return n;
}

// A null key means up to the end of the page. The result is the first entry not handled, so
// EntryCount + 1 says that the whole page was taken. Record numbers outside the bitmap are passed
// over.
int TPage::MarkRecordsUpTo(TRecordsBitmap& bitmap, int from, const uint8_t* key, size_t length) const {
    int i = std::max(from, 1);
    for (; i <= m_count; ++i) {
        if (key && Compare(i, key, length) > 0) break;
        const int32_t record = GetValue(i);
        if (record >= 1 && static_cast<uint32_t>(record) <= bitmap.Size())
            bitmap.IncludeRecord(static_cast<uint32_t>(record));
    }
    return i;
}

// Leaf entries count as one each. position ends at the first entry not below the key, or one past
// the last.
int64_t TPage::SumCountsBelow(const uint8_t* key, size_t length, int& position) const {
    int64_t sum = 0;
    int i = 1;
    for (; i <= m_count && Compare(i, key, length) < 0; ++i)
        sum += GetKeyCount(i);
    position = i;
    return sum;
}

// ---- B+tree operations -----------------------------------------------------------------------

namespace {

// Changing the tree after the descent: pages come without a change check (the caller holds the
// write lock and the descent has already checked).
class TTreeWriter {
public:
    TTreeWriter(TIndexFile& file, int index, TIndexPath& path) : m_file(file), m_index(index), m_path(path) {}

    // The page has to be given back with ReleasePage; the code below leaves that to TPinnedPage
    // or, in UpdateParentKey, to the scope guard.
    TPage* Get(int32_t number) {
        TPage* page = nullptr;
        m_file.GetExistingPage(nullptr, m_index, number, page);
        if (!page) Corrupt("page " + std::to_string(number) + " unavailable");
        return page;
    }
    TPage* Alloc() {
        TPage* page = m_file.AllocPage(nullptr, m_index);
        if (!page) Corrupt("no page to allocate");
        return page;
    }
    [[noreturn]] void Corrupt(const std::string& detail) { m_file.RaiseError(CELLAR_INDEXCORRUPT, detail); }

    void UpdateParentKey(TPage* page, int level);
    void InsertEntry(TPage* page, const uint8_t* key, int32_t value, int64_t keyCount);
    void DeleteEntry(TPage* page);

private:
    void Split(TPage* page);
    void FixCompressedSplit(TPage* left, TPage* right);
    void MoveEntries(TPage* from, int first, int last, TPage* to, int at);
    // This wipes the links and entries, so neighbours must be relinked and child numbers read
    // before the call.
    void FreePage(TPage* page) {
        page->PriorPage = 0;
        page->NextPage = 0;
        page->SetEntryCount(0);
        m_file.FreePage(nullptr, m_index, page);
    }

    TIndexFile& m_file;
    int m_index;
    TIndexPath& m_path;
};

// Copies entries first..last of `from` into `to` in front of entry `at` (1 = before all), then
// removes them from `from`.
void TTreeWriter::MoveEntries(TPage* from, int first, int last, TPage* to, int at) {
    // InsertKeyAt inserts behind a position, hence the minus one. It also advances pos to the new
    // entry, so the next one lands after it and the order is kept.
    int pos = at - 1;
    for (int i = first; i <= last; ++i) {
        to->InsertKeyAt(from->GetKey(i), pos);
        to->SetValue(pos, from->GetValue(i));
        if (IsBranchType(to->PageType)) to->SetKeyCount(pos, from->GetKeyCount(i));
    }
    // Going from the last entry down keeps the numbers of those still to be removed valid. p is a
    // copy because RemoveKeyAt may change it.
    for (int i = last; i >= first; --i) {
        int p = i;
        from->RemoveKeyAt(p);
    }
    // Both pages are measured again, since the used bytes and the neighbours at the cut have
    // changed.
    from->ComputeCompression();
    to->ComputeCompression();
}

// Keeps the rule that a parent entry carries the lowest key of its child. The climb goes on only
// while the path runs through a first entry, because a change at any other position leaves the
// lowest key of that page as it was.
void TTreeWriter::UpdateParentKey(TPage* page, int level) {
    TPage* child = page;
    std::vector<TPage*> fetched; // released on the way out
    TScopeExit releaseFetched([&] {
        for (TPage* p : fetched)
            m_file.ReleasePage(p);
    });
    while (level > 1 && m_path.Position[level] == 1 && m_path.Parent[level] != 0) {
        TPage* parent = Get(m_path.Parent[level]);
        fetched.push_back(parent);
        const int pos = std::max(1, m_path.Position[level - 1]);
        if (pos > parent->EntryCount()) Corrupt("parent entry missing");
        // Equal keys are not written again, so an unchanged parent is not marked as modified.
        if (child->EntryCount() > 0 &&
            std::memcmp(parent->GetKey(pos), child->GetKey(1), child->KeySize()) != 0)
            parent->SetKey(pos, child->GetKey(1));
        child = parent;
        --level;
    }
}

void TTreeWriter::InsertEntry(TPage* page, const uint8_t* key, int32_t value, int64_t keyCount) {
    const int level = m_path.Level;
    int pos = m_path.Position[level];
    page->InsertKeyAt(key, pos);
    // The path is brought up to date first, because UpdateParentKey looks at this position to see
    // whether the new key is now the lowest.
    m_path.Position[level] = pos;
    page->SetValue(pos, value);
    if (IsBranchType(page->PageType)) page->SetKeyCount(pos, static_cast<int32_t>(keyCount));
    page->ComputeCompression();
    // The parent must carry the right lowest key before a split, which adds an entry just for the
    // right half and leaves the key of the left one alone.
    UpdateParentKey(page, level);
    if (!page->IsOverfull()) return;
    Split(page);
}

// Halving by count need not halve the bytes when entries differ in size. Single entries are moved
// across the cut, so the order of the two pages is kept. The final test catches the case where
// relieving one side has overfilled the other.
void TTreeWriter::FixCompressedSplit(TPage* left, TPage* right) {
    const int32_t limit = static_cast<int32_t>(IndexEntryAreaSize);
    while (left->UsedBytes() > limit && left->EntryCount() > 1)
        MoveEntries(left, left->EntryCount(), left->EntryCount(), right, 1);
    while (right->UsedBytes() > limit && right->EntryCount() > 1)
        MoveEntries(right, 1, 1, left, left->EntryCount() + 1);
    if (left->UsedBytes() > limit || right->UsedBytes() > limit) Corrupt("split does not fit");
}

void TTreeWriter::Split(TPage* page) {
    const int level = m_path.Level;
    const bool wasRoot = IsRootType(page->PageType);
    // Just the top page may have a root type, so a root type further down means that path and tree
    // disagree.
    if (wasRoot && level != 1) m_file.RaiseError(CELLAR_TABLEFULL, "root split below the top level");
    TPinnedPage n(m_file, Alloc());
    const bool branch = IsBranchType(page->PageType);
    // A root that splits becomes an ordinary page on its level; the new page takes the same type.
    page->PageType = branch ? ptBranch : ptLeaf;
    n->PageType = page->PageType;
    const int count = page->EntryCount();
    // The left page keeps the odd entry: of 5 entries 3 stay and 2 move.
    const int keep = (count + 1) / 2;
    MoveEntries(page, keep + 1, count, n.Get(), 1);
    if (page->IsCompressedLeaf()) FixCompressedSplit(page, n.Get());
    // Link the new page after the page on its level.
    n->PriorPage = page->PageNumber();
    // The old successor must be copied and relinked before page->NextPage is overwritten with the
    // new page.
    n->NextPage = page->NextPage;
    if (page->NextPage != 0) {
        TPinnedPage next(m_file, Get(page->NextPage));
        next->PriorPage = n->PageNumber();
        next->SetModified(true);
    }
    page->NextPage = n->PageNumber();
    page->SetModified(true);
    n->SetModified(true);

    // The tree grows at the top: the old root keeps its number as the left child, and the new root
    // starts with two entries, each with the lowest key and key total of its half.
    if (wasRoot) {
        TPinnedPage r(m_file, Alloc());
        r->PageType = ptRootBranch;
        int pos = 0;
        r->InsertKeyAt(page->GetKey(1), pos);
        r->SetValue(pos, page->PageNumber());
        r->SetKeyCount(pos, static_cast<int32_t>(page->TotalKeys()));
        r->InsertKeyAt(n->GetKey(1), pos);
        r->SetValue(pos, n->PageNumber());
        r->SetKeyCount(pos, static_cast<int32_t>(n->TotalKeys()));
        r->ComputeCompression();
        m_file.SetRootPage(m_index, r->PageNumber());
        return;
    }
    if (level <= 1 || m_path.Parent[level] == 0) Corrupt("split page without parent");
    TPinnedPage parent(m_file, Get(m_path.Parent[level]));
    // The path is lowered by one level so that InsertEntry works on the parent, which may split in
    // turn, and is restored at the end.
    m_path.Level = level - 1;
    const int ppos = std::max(1, m_path.Position[level - 1]);
    if (ppos > parent->EntryCount()) Corrupt("parent entry missing");
    m_path.Position[level - 1] = ppos;
    // The count was already raised for the new key on the way down, so it is set again from the
    // page itself. An entry that stood at 101 becomes 51 and the new one gets 50, which leaves the
    // sum in the levels above correct.
    parent->SetKeyCount(ppos, static_cast<int32_t>(page->TotalKeys()));
    InsertEntry(parent.Get(), n->GetKey(1), n->PageNumber(), n->TotalKeys());
    m_path.Level = level;
}

// Removes the entry that the path points to on the current level, then repairs the levels above.
// It calls itself for the parent when a page disappears, and m_path.Level is lowered for that call
// and restored after it.
void TTreeWriter::DeleteEntry(TPage* page) {
    const int level = m_path.Level;
    int pos = m_path.Position[level];
    page->RemoveKeyAt(pos);
    page->ComputeCompression();
    // An empty page has no lowest key to hand up; it is freed or refilled below.
    if (page->EntryCount() > 0) {
        m_path.Position[level] = std::max(pos, 1);
        UpdateParentKey(page, level);
    }
    const bool hasParent = level > 1 && m_path.Parent[level] != 0;

    // Compressed leaves are not merged or evened out, since entry counts say little about their
    // bytes. Such a page stays until its last entry goes, then is taken out of the chain and out
    // of its parent.
    if (page->IsCompressedLeaf()) {
        if (page->EntryCount() > 0) return;
        if (!hasParent) {
            FreePage(page);
            // A root page number of 0 stands for an index without pages; AddIndexKey starts a new
            // tree from it.
            m_file.SetRootPage(m_index, 0);
            return;
        }
        if (page->PriorPage != 0) {
            TPinnedPage prior(m_file, Get(page->PriorPage));
            prior->NextPage = page->NextPage;
            prior->SetModified(true);
        }
        if (page->NextPage != 0) {
            TPinnedPage next(m_file, Get(page->NextPage));
            next->PriorPage = page->PriorPage;
            next->SetModified(true);
        }
        FreePage(page);
        TPinnedPage parent(m_file, Get(m_path.Parent[level]));
        m_path.Level = level - 1;
        m_path.Position[level - 1] = std::max(1, m_path.Position[level - 1]);
        DeleteEntry(parent.Get());
        m_path.Level = level;
        return;
    }

    const uint32_t capacity = page->PageCapacity();
    // The top page may be less than half full. It goes when a leaf is empty or when a branch has a
    // single child left, which then becomes the root and the tree loses a level.
    if (!hasParent) {
        if (page->PageType == ptRootLeaf && page->EntryCount() == 0) {
            FreePage(page);
            m_file.SetRootPage(m_index, 0);
        } else if (page->PageType == ptRootBranch && page->EntryCount() == 1) {
            // The child is fetched before the root is freed, because freeing wipes the entry that
            // names it.
            TPinnedPage child(m_file, Get(page->GetValue(1)));
            FreePage(page);
            child->PageType = IsLeafType(child->PageType) ? ptRootLeaf : ptRootBranch;
            child->PriorPage = 0;
            child->NextPage = 0;
            child->SetModified(true);
            m_file.SetRootPage(m_index, child->PageNumber());
        }
        return;
    }
    // With a capacity of 50, 25 entries are still enough and 24 bring in a neighbour.
    if (page->EntryCount() >= capacity / 2) return;

    TPinnedPage parent(m_file, Get(m_path.Parent[level]));
    // The parent entry is checked against the page number, since the code below rewrites keys and
    // counts at this position.
    const int ppos = std::max(1, m_path.Position[level - 1]);
    if (ppos > parent->EntryCount() || parent->GetValue(ppos) != page->PageNumber())
        Corrupt("parent entry does not lead to page " + std::to_string(page->PageNumber()));
    // The first child turns to its right neighbour, the others to their left one, so that both
    // pages lie under the same parent. The checks below confirm this before anything moves.
    const bool useNext = ppos == 1 && parent->EntryCount() > 1;
    const int32_t siblingNumber = useNext ? page->NextPage : page->PriorPage;
    if (siblingNumber == 0) Corrupt("sibling of page " + std::to_string(page->PageNumber()) + " missing");
    TPinnedPage sibling(m_file, Get(siblingNumber));
    const int spos = useNext ? ppos + 1 : ppos - 1;
    if (spos < 1 || spos > parent->EntryCount() || parent->GetValue(spos) != siblingNumber)
        Corrupt("sibling of page " + std::to_string(page->PageNumber()) + " under another parent");
    TPage* left = useNext ? page : sibling.Get();
    TPage* right = useNext ? sibling.Get() : page;
    const int lpos = useNext ? ppos : spos;
    const int rpos = lpos + 1;

    // With a capacity of 50, pages of 24 and 25 entries merge into one of 49, while 24 and 26 are
    // shared out as 25 and 25. The strict comparison leaves a merged page room for one more entry.
    if (page->EntryCount() + sibling->EntryCount() < capacity) {
        // Merge the page into its sibling and drop the page's entry from the parent.
        if (useNext) {
            MoveEntries(page, 1, page->EntryCount(), sibling.Get(), 1);
            sibling->PriorPage = page->PriorPage;
            if (page->PriorPage != 0) {
                TPinnedPage prior(m_file, Get(page->PriorPage));
                prior->NextPage = siblingNumber;
                prior->SetModified(true);
            }
            // The sibling now starts with the page's entries, so its parent entry needs the new
            // lowest key. Removing the page's own entry, the first one, then makes the sibling
            // first, and the recursive call passes that key further up.
            parent->SetKey(spos, sibling->GetKey(1));
        } else {
            MoveEntries(page, 1, page->EntryCount(), sibling.Get(), sibling->EntryCount() + 1);
            sibling->NextPage = page->NextPage;
            if (page->NextPage != 0) {
                TPinnedPage next(m_file, Get(page->NextPage));
                next->PriorPage = siblingNumber;
                next->SetModified(true);
            }
        }
        sibling->SetModified(true);
        // The moved keys are counted under the sibling before the page's entry, with its old
        // count, is dropped, so the parent's total stays right.
        parent->SetKeyCount(spos, static_cast<int32_t>(sibling->TotalKeys()));
        FreePage(page);
        m_path.Level = level - 1;
        m_path.Position[level - 1] = ppos;
        DeleteEntry(parent.Get());
        m_path.Level = level;
        return;
    }

    // Share the entries out again: the sibling keeps ceil(total / 2).
    const int total = page->EntryCount() + sibling->EntryCount();
    // For 24 entries on the left page and 27 in the right sibling, the left wants 25, so one entry
    // moves over and 26 stay.
    const int leftWant = useNext ? total / 2 : (total + 1) / 2;
    if (left->EntryCount() > leftWant)
        MoveEntries(left, leftWant + 1, left->EntryCount(), right, 1);
    else if (left->EntryCount() < leftWant)
        MoveEntries(right, 1, leftWant - left->EntryCount(), left, left->EntryCount() + 1);
    left->SetModified(true);
    right->SetModified(true);
    // The cut between the two pages has moved, so the right page has a new lowest key. Both counts
    // are taken afresh from the pages; their sum is unchanged.
    parent->SetKey(rpos, right->GetKey(1));
    parent->SetKeyCount(rpos, static_cast<int32_t>(right->TotalKeys()));
    parent->SetKeyCount(lpos, static_cast<int32_t>(left->TotalKeys()));
    if (std::memcmp(parent->GetKey(lpos), left->GetKey(1), left->KeySize()) != 0) {
        // The left page was empty before: its lowest key changed.
        parent->SetKey(lpos, left->GetKey(1));
        // A new lowest key in the parent's first entry is also the parent's own lowest key, so it
        // has to climb on from there.
        if (lpos == 1) {
            m_path.Position[level - 1] = 1;
            UpdateParentKey(parent.Get(), level - 1);
        }
    }
}

// Keeps the page numbers of the way down, indexed from 1 like the path, so that later steps can
// fetch the pages again without another search.
struct TDescent {
    int Levels = 0; // level of the leaf
    std::array<int32_t, TIndexPath::MaxLevels + 2> Pages{};
};

// Walks from the root to the leaf without changing anything; false when the change check asked
// for a restart. `forDelete` chooses FindForDelete over FindForInsert.
bool Descend(TIndexFile& file, TCursorHooks* cursor, int index, TIndexPath& path, const uint8_t* key,
             bool forDelete, TDescent& d) {
    const size_t length = static_cast<size_t>(file.GetIndexDescriptor(index).KeySize);
    int32_t number = file.GetRootPage(index);
    int level = 1;
    int32_t parent = 0;
    while (true) {
        // The limit also ends a walk through child links that lead back to a page already visited.
        if (level > TIndexPath::MaxLevels)
            file.RaiseError(CELLAR_INDEXCORRUPT, "index deeper than 64 levels");
        TPage* raw = nullptr;
        if (!file.GetExistingPage(cursor, index, number, raw)) return false;
        TPinnedPage page(file, raw);
        const bool expectRoot = level == 1;
        // A root type must occur at level 1 and nowhere else, and an empty page has no child to
        // follow; its last entry should have taken it out of the tree.
        if (page->Freed || page->PageType == ptData || IsRootType(page->PageType) != expectRoot ||
            page->EntryCount() == 0)
            file.RaiseError(CELLAR_INDEXCORRUPT,
                            "page " + std::to_string(number) + " does not belong to the tree");
        // The root gets parent 0, which Split, UpdateParentKey and DeleteEntry take as the sign
        // that there is no level above.
        path.Parent[level] = parent;
        d.Pages[level] = number;
        int pos = forDelete ? page->FindForDelete(key, length) : page->FindForInsert(key, length);
        if (IsLeafType(page->PageType)) {
            path.Position[level] = pos;
            path.Level = level;
            d.Levels = level;
            return true;
        }
        // A key below every entry still goes to the first child. After an insert there
        // UpdateParentKey lowers the keys above.
        if (pos == 0) pos = 1;
        path.Position[level] = pos;
        parent = number;
        number = page->GetValue(pos);
        if (number <= 0) file.RaiseError(CELLAR_INDEXCORRUPT, "child page " + std::to_string(number));
        ++level;
    }
}

// Adds delta to the key count of the chosen entry on every branch level above the leaf.
void AdjustCounts(TIndexFile& file, int index, TIndexPath& path, const TDescent& d, int32_t delta) {
    TTreeWriter w(file, index, path);
    for (int level = 1; level < d.Levels; ++level) {
        TPinnedPage page(file, w.Get(d.Pages[level]));
        const int pos = path.Position[level];
        if (page->KeepsCounts()) page->SetKeyCount(pos, page->GetKeyCount(pos) + delta);
    }
}

// Counts from the leaf up and stops at the first page with room, since nothing above it gets a new
// entry. With three levels, a full leaf and a full middle page need 2 pages; if the root is full
// too, the answer is 4, the new root included.
int PagesNeededForAdd(TIndexFile& file, int index, const TDescent& d) {
    int needed = 0;
    for (int level = d.Levels; level >= 1; --level) {
        TPage* page = nullptr;
        file.GetExistingPage(nullptr, index, d.Pages[level], page);
        if (!page) file.RaiseError(CELLAR_INDEXCORRUPT, "page unavailable");
        bool maySplit;
        if (page->IsCompressedLeaf()) {
            // The new entry at its longest, and the next entry losing all of its prefix.
            const int32_t k = page->KeySize();
            maySplit = page->UsedBytes() + 2 * k + 6 > static_cast<int32_t>(IndexEntryAreaSize);
        } else {
            maySplit = page->EntryCount() + 1u > page->PageCapacity();
        }
        file.ReleasePage(page);
        if (!maySplit) return needed;
        ++needed;
    }
    return needed + 1;
}

} // namespace

// False means that the descent asked for a restart; the tree is unchanged and the caller has to
// try again. Equal keys are not refused here, so a unique index needs its check made beforehand.
bool AddIndexKey(TIndexFile& file, TCursorHooks* cursor, int index, TIndexPath& path, const uint8_t* key,
                 int32_t recordNumber) {
    TTreeWriter w(file, index, path);
    if (file.GetRootPage(index) == 0) {
        if (!file.CanAllocatePages(index, 1)) file.RaiseError(CELLAR_TABLEFULL);
        TPinnedPage page(file, w.Alloc());
        // The first key makes a tree of one page that is root and leaf at once.
        page->PageType = ptRootLeaf;
        int pos = 0;
        page->InsertKeyAt(key, pos);
        page->SetValue(pos, recordNumber);
        page->ComputeCompression();
        file.SetRootPage(index, page->PageNumber());
        path.Level = 1;
        path.Parent[1] = 0;
        path.Position[1] = 1;
        return true;
    }
    TDescent d;
    if (!Descend(file, cursor, index, path, key, false, d)) return false;
    // New pages the add may need: one per level that may split from the leaf up, and a new root
    // when the root may split too. Checked before anything changes.
    if (!file.CanAllocatePages(index, PagesNeededForAdd(file, index, d))) file.RaiseError(CELLAR_TABLEFULL);
    // The counts go up before the insert, because a split replaces them with totals taken from the
    // pages, which already include the new key.
    AdjustCounts(file, index, path, d, 1);
    TPinnedPage leaf(file, w.Get(d.Pages[d.Levels]));
    path.Level = d.Levels;
    w.InsertEntry(leaf.Get(), key, recordNumber, 0);
    return true;
}

// As with an add, false asks for a new attempt and nothing has been changed by then. A key that is
// not there is treated as a damaged index, not as an ordinary result.
bool DeleteIndexKey(TIndexFile& file, TCursorHooks* cursor, int index, TIndexPath& path, const uint8_t* key) {
    if (file.GetRootPage(index) == 0) file.RaiseError(CELLAR_INDEXCORRUPT, "key to delete not in the index");
    TDescent d;
    if (!Descend(file, cursor, index, path, key, true, d)) return false;
    TTreeWriter w(file, index, path);
    {
        TPinnedPage leaf(file, w.Get(d.Pages[d.Levels]));
        const size_t length = static_cast<size_t>(leaf->KeySize());
        const int pos = path.Position[d.Levels];
        // Never remove another record's entry.
        if (pos < 1 || pos > leaf->EntryCount() || leaf->Compare(pos, key, length) != 0)
            file.RaiseError(CELLAR_INDEXCORRUPT, "key to delete not in the index");
    }
    // The counts go down just after the entry is confirmed and before DeleteEntry, which may free
    // pages on the path or shift the positions in them.
    AdjustCounts(file, index, path, d, -1);
    TPinnedPage leaf(file, w.Get(d.Pages[d.Levels]));
    path.Level = d.Levels;
    w.DeleteEntry(leaf.Get());
    return true;
}

} // namespace vorn
