#pragma once
// Index pages in memory and the B+tree operations on them.
//
// A TPage holds one page of one index: its header fields and its entries in fixed slots of
// K + 10 bytes (key, value, key count, prefix length, trail length), from which the stored forms
// of IndexFileFormat.h are produced and into which they are read. Branch entries carry the lowest
// key of their child, the child's page number and (unless the index keeps no counts) the number of
// leaf entries below it; leaf entries carry the key and the record number.
//
// AddIndexKey and DeleteIndexKey change a tree through the page cache of TIndexFile. Both find
// their way down first without changing anything, so a change check that asks for a restart, a
// read error or a full file leaves the tree as it was; the tree is then changed in one go.

#include "dbengine/files/FileCache.h"
#include "dbengine/index/IndexFileFormat.h"
#include "dbengine/index/IndexKeys.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vorn {

class TIndexFile;
class TCursorHooks;
class TRecordsBitmap;

// The cursor's way from the root to its current leaf: per level (1 = root) the page number of the
// parent (0 at the root) and the entry index on that level.
struct TIndexPath {
    static constexpr int MaxLevels = 64;
    int Level = 1;
    std::array<int32_t, MaxLevels + 2> Parent{};
    std::array<int32_t, MaxLevels + 2> Position{};
};

// Attributes of the index a page belongs to.
struct TPageIndexInfo {
    uint8_t IndexNumber = 0;
    int32_t KeySize = 0;
    bool Descending = false;
    bool Unique = true;
    bool NoCounts = false;
    uint8_t Compression = kcNone;
    const TIndexKeyLayout* Layout = nullptr; // key comparison; byte order when null
};

class TPage : public TCachedItem {
public:
    explicit TPage(TIndexFile* owner = nullptr);

    TIndexFile* Owner() const { return m_owner; }
    int32_t PageNumber() const { return Number; }
    // Takes the index's attributes (the page keeps its entries; callers clear it first).
    void SetupForIndex(const TPageIndexInfo& info);
    const TPageIndexInfo& IndexInfo() const { return m_info; }
    int32_t KeySize() const { return m_info.KeySize; }
    bool IsCompressedLeaf() const { return IsLeafType(PageType) && m_info.Compression != kcNone; }
    bool KeepsCounts() const { return !m_info.NoCounts; }

    // ---- Header fields ----
    uint8_t PageType = ptLeaf;
    int32_t PriorPage = 0;
    int32_t NextPage = 0;
    bool Freed = false;
    // The page's IndexBlockSize bytes as the file holds them (scrambled where the file is), kept
    // while a write unit watches the file: its before-image without a read. Empty when unknown.
    std::vector<uint8_t> FileImage;
    uint16_t EntryCount() const { return m_count; }
    int32_t UsedBytes() const { return m_usedBytes; }

    // ---- Entries (numbered from 1) ----
    // Entries an uncompressed page may hold; 0 for a compressed leaf (limited by bytes).
    uint32_t PageCapacity() const;
    // More entries than the capacity, or a compressed leaf's used bytes above 4083.
    bool IsOverfull() const;
    void SetEntryCount(uint32_t n);
    // Opens a slot after entry `position` (0 = in front), copies the key in; position becomes the
    // new entry's number.
    void InsertKeyAt(const uint8_t* key, int& position);
    // Removes entry position; position becomes the entry count when it exceeded it.
    void RemoveKeyAt(int& position);
    const uint8_t* GetKey(int n) const { return Slot(n); }
    void SetKey(int n, const uint8_t* key);
    int32_t GetValue(int n) const;
    void SetValue(int n, int32_t value);
    // A leaf entry counts 1; branch entries without counts count 0.
    int32_t GetKeyCount(int n) const;
    void SetKeyCount(int n, int32_t count);
    uint8_t GetPrefix(int n) const { return Slot(n)[m_info.KeySize + 8]; }
    uint8_t GetTrail(int n) const { return Slot(n)[m_info.KeySize + 9]; }
    // Leaf: the entry count; branch: the sum of the key counts.
    int64_t TotalKeys() const;
    // Leaf: n - 1; branch: the sum of the counts of entries 1 to n - 1.
    int64_t KeysBefore(int n) const;
    // Recomputes every entry's prefix and trail and the used bytes (0 unless a compressed leaf).
    // Nothing to do when no entry changed since the last time.
    void ComputeCompression();

    // ---- Stored form ----
    // Takes the header and (unless fresh) the entries from 4096 plain bytes; false when the page
    // is damaged (unknown type, too many entries, entries that do not decode, used bytes that
    // disagree). The page is then empty.
    bool LoadFromBuffer(const uint8_t* buffer, bool fresh);
    // Writes 4096 plain bytes (entry count 0 and no entries for a freed page); false (nothing
    // valid written) for a compressed leaf above 4083 bytes or an uncompressed page above its
    // capacity. The modified flag is the caller's to clear once the bytes reached the file.
    bool SaveToBuffer(uint8_t* buffer);

    // Data pages: the 4083 raw bytes of the entry area.
    const uint8_t* Data() const;
    void WriteData(const uint8_t* bytes, size_t count);

    void ClearPage();
    // Also forgets the file image: the object is about to stand for another page.
    void ClearForReuse() {
        ClearPage();
        FileImage.clear();
    }
    void AssignPage(const TPage& other);
    void Pin() { ++UseCount; }
    void Unpin() {
        if (UseCount > 0) --UseCount;
    }

    // ---- Searches (over `length` key bytes; see the Find* table of the design) ----
    int Compare(int n, const uint8_t* key, size_t length) const;
    // Position: the equal entry, else the last entry below the key, 1 when below all. True when a
    // leaf entry equals the key.
    bool FindForRead(const uint8_t* key, size_t length, int& position) const;
    // The equal entry, else the last entry not above the key, 0 when below all.
    int FindForInsert(const uint8_t* key, size_t length) const;
    // The equal entry, else the last entry below it, at least 1.
    int FindForDelete(const uint8_t* key, size_t length) const;
    // Branch: as FindForRead; leaf: the first entry above the key (count + 1 when none). Adds
    // KeysBefore(position) to count.
    void FindCountedAfter(const uint8_t* key, size_t length, int& position, int64_t& count) const;
    // As FindForRead, adding KeysBefore(position) to count; true when a leaf entry is equal.
    bool FindCountedBefore(const uint8_t* key, size_t length, int& position, int64_t& count) const;
    bool FindNearest(const uint8_t* key, size_t length, bool after, int& position, int64_t& count) const;

    // ---- Cursor helpers ----
    // From entry `from`, how many following (forward) or preceding entries hold record numbers
    // that go on by one (n + 1, n + 2, ... or n - 1, ...), at most limit.
    int CountConsecutiveRecords(int from, bool forward, int limit) const;
    // Includes in the bitmap the record numbers of the leaf entries from `from` while they are not
    // above the key (length bytes); returns the entry at which it stopped (count + 1 at the end).
    int MarkRecordsUpTo(TRecordsBitmap& bitmap, int from, const uint8_t* key, size_t length) const;
    // From entry 1 while the entries lie below the key: the sum of the key counts passed;
    // position receives the first entry not below (count + 1 when none).
    int64_t SumCountsBelow(const uint8_t* key, size_t length, int& position) const;

private:
    uint32_t SlotSize() const { return static_cast<uint32_t>(m_info.KeySize) + 10; }
    uint8_t* Slot(int n) { return m_slots.data() + static_cast<size_t>(n - 1) * SlotSize(); }
    const uint8_t* Slot(int n) const { return m_slots.data() + static_cast<size_t>(n - 1) * SlotSize(); }
    TLeafCoding Coding() const;
    // Binary search: the equal entry (found) or hi = the last entry below the key.
    bool Search(const uint8_t* key, size_t length, int& found, int& hi) const;

    void EntriesChanged() { m_compressionCurrent = false; }
    // No entries, every slot zero.
    void ClearSlots();

    TIndexFile* m_owner;
    TPageIndexInfo m_info;
    uint16_t m_count = 0;
    int32_t m_usedBytes = 0;
    // Every entry's prefix and trail and the used bytes are as ComputeCompression leaves them.
    bool m_compressionCurrent = false;
    bool m_computedAsCompressed = false; // what ComputeCompression last took the page for
    bool m_prefixesHeld = false;         // a slot may hold a prefix or a trail that is not zero
    std::vector<uint8_t> m_slots;        // grown in 4096-byte blocks
};

// ---- B+tree operations (the caller holds the table's write lock) ----------------------------

// Adds a key (IndexKeySize bytes) with its record number to index n. False, with nothing changed,
// when the change check made the cursor refresh (the caller starts again); 9479 when the file is
// full, 8965 when the tree is damaged, both with nothing changed.
bool AddIndexKey(TIndexFile& file, TCursorHooks* cursor, int index, TIndexPath& path, const uint8_t* key,
                 int32_t recordNumber);
// Removes the entry with exactly this key. False as above; 8965 when no entry holds the key.
bool DeleteIndexKey(TIndexFile& file, TCursorHooks* cursor, int index, TIndexPath& path, const uint8_t* key);

} // namespace vorn
