#pragma once
// A table's index file (".IDX", layout in IndexFileFormat.h): the header with the index
// descriptors kept in memory, the page caches (one per index number, sorted by page number with a
// recently-used chain), a small pool of spare page objects, page reads and batched writes, the
// per-index free-page lists and the temporary index file. The locks on the file are the shared
// table's (files/TableLocks.h).
//
// One TIndexFile belongs to each open table and is shared by all its cursors in the process; the
// table decides when to lock, flush and re-read. Errors carry the table and database names.
// Page numbers are 32-bit in the file; every offset is computed in 64 bits.

#include "dbengine/files/FileCache.h"
#include "dbengine/files/TableCipher.h"
#include "dbengine/files/TableFileHandler.h"
#include "dbengine/index/IndexFileFormat.h"
#include "dbengine/index/IndexHooks.h"
#include "dbengine/index/IndexKeys.h"
#include "dbengine/index/IndexPages.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

class TIndexFile;

// Spare page objects of one index file (at most 4).
class TPageStack : public TItemPool<TPage> {
public:
    explicit TPageStack(TIndexFile* file);
};

class TIndexFile : public TTableFileHandler {
public:
    // Either hook may be null: defaults apply (no change check, 16384-byte index buffers).
    TIndexFile(TDataTable* owner, TTableHooks* hooks, TIndexTableHooks* indexHooks = nullptr);
    ~TIndexFile() override;

    // ---- File ----
    // Opens and reads the header; 12035 for a version other than 5, 8961 for a secondary count
    // above 32.
    void OpenFile() override;
    // Removes the temporary indexes (their file is closed and deleted), drops every cached page
    // without writing (flush first) and closes the file.
    void CloseFile() override;
    // Creates the file; the new header (version 5, next page 1, the system descriptors, the
    // collation version) reaches the file with the first WriteHeader.
    void CreateFile() override;
    // The table's language and sort: a header made here records their collation version, and a
    // header read whose recorded version differs sets CollationChanged. Set before opening.
    void SetCollation(uint16_t languageId, uint16_t sortId);
    uint16_t CollationLanguageId() const { return m_languageId; }
    uint16_t CollationSortId() const { return m_sortId; }
    // True when the text keys were ordered under other collation rules (an ICU upgrade, or a file
    // written before versions were kept): searches could miss keys, so the indexes must be
    // rebuilt before use. ClearIndexes records the current version again.
    bool CollationChanged() const { return m_collationChanged; }
    // The header counts more pages than the file holds: its pages are refused until the indexes are emptied.
    bool PageCountBeyondFile() const { return m_pageCountBeyondFile; }
    // The file's size as the last header read was checked against it.
    int64_t SizeAtHeader() const { return m_sizeAtHeader; }
    // The key of an encrypted table (null: pages are stored plain).
    void SetCipher(std::shared_ptr<const TTableCipher> cipher) { m_cipher = std::move(cipher); }

    // ---- Header ----
    void ReadHeader();
    // A remote table's mirror: the header block the server sent (nothing is read or written).
    void LoadRemoteHeader(const TIndexHeader& header) {
        m_header = header;
        m_header.HeaderChanged = 0;
    }
    // Reads the header block again (or takes the copy of it given, as stored): true (and taken
    // over) when its change counter differs, or always when forced (the header held may be one
    // that a write cut off and taken back left: its counter says nothing).
    bool RefreshHeader(const uint8_t* stored = nullptr, bool force = false);
    // When forced or changed: counter + 1, written without temporary descriptors.
    bool WriteHeader(bool force);
    void TouchHeader();
    const TIndexHeader& Header() const { return m_header; }
    // For verification and repair; callers mark the header changed.
    TIndexHeader& MutableHeader() { return m_header; }
    bool HeaderChanged() const { return m_header.HeaderChanged != 0; }
    void MarkHeaderChanged() { m_header.HeaderChanged = 1; }

    int32_t GetRootPage(int n) const { return m_header.Descriptors.at(n).RootPage; }
    void SetRootPage(int n, int32_t page);
    int32_t GetFreeListHead(int n) const { return m_header.Descriptors.at(n).FreeListHead; }
    void SetFreeListHead(int n, int32_t page);
    int32_t GetDataRootPage(int n) const { return m_header.Descriptors.at(n).DataRootPage; }
    void SetDataRootPage(int n, int32_t page);
    int32_t GetNextPage() const { return m_header.NextPage; }
    void SetNextPage(int32_t page);
    int32_t GetRecordCount() const { return m_header.RecordCount; }
    void SetRecordCount(int32_t count);
    void IncRecordCount() { SetRecordCount(m_header.RecordCount + 1); }
    void DecRecordCount() { SetRecordCount(m_header.RecordCount - 1); }
    bool GetNoPrimaryIndex() const { return m_header.NoPrimaryIndex != 0; }
    // Setting it also clears descriptor 0.
    void SetNoPrimaryIndex(bool value);
    int GetSecondaryCount() const { return m_header.SecondaryCount; }
    void SetSecondaryCount(int count);
    // The header's own descriptor: a header read again (another process's change) rewrites it in
    // place, so a caller that needs it across an operation that may refresh takes a copy.
    const TIndexDescriptor& GetIndexDescriptor(int n) const { return m_header.Descriptors.at(n); }
    std::array<uint16_t, MaxKeyFields> GetFieldNumbers(int n) const {
        return m_header.Descriptors.at(n).FieldNumbers;
    }
    void SetIndexNameAndFields(int n, const std::string& name,
                               const std::array<uint16_t, MaxKeyFields>& fields);
    // Name (cut to 30 bytes), key size, flags, compression, fields and the temporary flag; the page
    // numbers and reserved bytes become 0.
    void SetIndexDescriptor(int n, const TIndexDescriptor& desc);
    // 9993 when a primary index exists, 9487 above 16 fields, 12292 for a BLOB key field.
    void AddPrimaryIndex(const TIndexDescriptor& desc, const std::vector<TFieldDescriptor>& fields);
    // 9487 (30 exist or above 16 fields), 10010 (no name), 10022 (bad first character), 10027
    // (name taken), 12292 (BLOB key field); returns the new index number.
    int AddSecondaryIndex(const TIndexDescriptor& desc, const std::vector<TFieldDescriptor>& fields);
    void DeleteIndex(int n, bool compact);
    // Empties every index: the file is cut after the header, the counters and page numbers reset
    // and the cached pages dropped; the text-index parameters are kept. The indexes are refilled
    // under the current collation, whose version the header now records.
    void ClearIndexes(bool forceFlush = false);

    // Key comparison of index n (set by the table from its field descriptors; by default the
    // bytes, inverted for a descending index).
    void SetKeyLayout(int n, const TIndexKeyLayout& layout);
    const TIndexKeyLayout& KeyLayout(int n) const { return m_layouts.at(n); }

    // ---- Pages ----
    // The page, pinned. The next page number gives a new page. False (no page) when the page was
    // not cached and the cursor's change check found the table changed. 8965 for page 0, a
    // number beyond the file's pages or a damaged page; 9479 past the size limit.
    bool GetPage(TCursorHooks* cursor, int index, int32_t number, TPage*& page, bool fresh = false);
    // GetPage for a page the index already has (1 to the page counter - 1): a number read from a
    // page or the header never makes a new page. 8965 for any other number.
    bool GetExistingPage(TCursorHooks* cursor, int index, int32_t number, TPage*& page);
    // The number the index's next new page gets (the next-page number, or the temporary file's).
    int32_t PageLimit(int index) const;
    void ReleasePage(TPage* page);
    // A page from the index's free list, or a new one: cleared, set up, pinned and modified.
    // Null when the change check asked for a restart.
    TPage* AllocPage(TCursorHooks* cursor, int index);
    // Links the page in front of the index's free list (the caller zeroed its level links).
    void FreePage(TCursorHooks* cursor, int index, TPage* page);
    // Null when the index is empty; restart set when the change check asked for one.
    TPage* GetRootPage(TCursorHooks* cursor, int index, bool& restart);
    TPage* GetDataRootPage(TCursorHooks* cursor, int index);
    // True when `count` pages can still be allocated for the index (free list and size limit).
    bool CanAllocatePages(int index, int count);
    // Writes the modified, unpinned pages of the main file or of the temporary indexes. Of a page
    // whose file bytes are known only the bytes from the first to the last that differ reach the
    // file, and a page that differs in nothing is not written; consecutive pages whose changes lie
    // close together go in one write. True when there were modified pages.
    bool FlushPages(bool temporary);
    // Tells the file's write unit of the writes FlushPages(false) and, with header, WriteHeader
    // would make now, so that their before-images reach the journal together. The pages stay
    // prepared for that FlushPages unless a page is handed out or dropped before it.
    void ExpectWrites(bool header);
    // Gives the cached pages back without writing.
    void DropPages(bool temporary);
    void DropIndexPages(int index);
    // Takes the least recently used clean, unpinned page of the index out of its cache.
    bool EvictPage(int index);
    void TrimCaches();
    size_t CachedPageCount(int index) const { return m_caches.at(index).Count(); }
    size_t CacheCapacity(int index) const { return m_caches.at(index).Capacity(); }
    size_t PooledPageCount() const { return m_pool.Count(); }
    // Pages of index n held in the cache: their numbers, for tests and verification.
    std::vector<int32_t> CachedPageNumbers(int index) const;

    // ---- "Sys Text" parameters (data pages of descriptor 32) ----
    void WriteTextIndexParams(const TTextIndexParams& params);
    // False when the index holds none; 8965 when the stream is damaged.
    bool ReadTextIndexParams(TTextIndexParams& params);

    // ---- Limits ----
    static constexpr int64_t MaxPageNumber = 2000000000;
    static constexpr int64_t MaxFileSize = 4000000000;
    // Branch pages an index's cache keeps beyond its capacity (about 512 KB in memory): the whole
    // branch level of an index of a million or two short keys, so that a search through a large
    // table reads only its leaf however small the buffers.
    static constexpr size_t KeptBranchPages = 64;

    bool IsTemporaryIndex(int index) const;

private:
    // One write of a flush, over consecutive pages.
    struct TFlushWrite {
        size_t First = 0; // pages First..Last of m_flushPages
        size_t Last = 0;
        size_t Begin = 0; // bytes [Begin, End) of m_writeBuffer
        size_t End = 0;
        // Of a write over several pages, where m_imageBuffer holds the file's bytes under it once
        // they were put together (announced, then written: the same bytes both times).
        size_t OldAt = NoOldBytes;
    };
    static constexpr size_t NoOldBytes = ~size_t{0};

    size_t DefaultCacheCapacity() const;
    TPageIndexInfo InfoFor(int index) const;
    void SetDefaultLayout(int n);
    // A page object for the index: a free cache place, the least recently used clean page, or
    // (all modified or pinned) after writing, else a new one with the capacity grown by 4.
    std::unique_ptr<TPage> ObtainPage(int index);
    // False, with the page left as it was, when `unlockedFor` (a cursor that read without the
    // lock) finds that a write may have overlapped the read.
    bool ReadPage(int index, int32_t number, TPage& page, bool fresh, TCursorHooks* unlockedFor = nullptr);
    // Collects the modified, unpinned pages of the main file or the temporary indexes by number
    // into the flush batch and renders them as the file will hold them. False when there are none.
    bool PrepareFlush(bool temporary);
    // Tells the file's write unit of the batch's writes, with the old bytes where pages know them.
    void ExpectFlushWrites(TFileHandler& file);
    int64_t FlushWriteOffset(const TFlushWrite& w) const;
    // The bytes the file holds where the write goes, when its pages know them (else null).
    const uint8_t* FlushWriteOldBytes(TFlushWrite& w);
    // The batch no longer stands for the cache (a page was handed out, given back or dropped).
    void ForgetFlush() { m_flushReady = false; }
    int32_t& PageCounter(int index);
    void CheckNewPageAllowed(int64_t number) const;
    void CreateTempFile();
    // Takes the temporary descriptors out of the header in memory, the later ones moving up.
    void RemoveTemporaryDescriptors();
    void CloseTempFile();
    void ScramblePage(uint64_t offset, uint8_t* buffer, bool scramble) const;
    // The header block as written with that change counter (m_headerBlock, scrambled where the
    // file is) and the bytes of it from the first to the last that differ from the file's
    // (m_headerChange, with the file's bytes in m_headerOld; that empty and the whole block when
    // the file holds no whole header).
    void EncodeHeaderForWrite(int32_t changeCounter);
    void StampCollationVersion();
    void CheckCollationVersion();
    void CheckPageCount();

    TIndexTableHooks* m_indexHooks;
    TIndexHeader m_header;
    std::shared_ptr<const TTableCipher> m_cipher;
    std::array<TIndexKeyLayout, IndexDescriptorCount> m_layouts{};
    std::array<bool, IndexDescriptorCount> m_layoutSet{};
    std::array<TItemCache<TPage>, IndexDescriptorCount> m_caches;
    TPageStack m_pool;
    std::vector<uint8_t> m_readBuffer;
    std::vector<uint8_t> m_imageBuffer;
    std::vector<uint8_t> m_headerBlock;
    std::vector<uint8_t> m_headerOld;
    std::pair<size_t, size_t> m_headerChange; // [begin, end) of m_headerBlock
    // The flush batch: modified pages by number, their images in m_writeBuffer (IndexBlockSize
    // each, in the same order) and the writes.
    std::vector<TPage*> m_flushPages;
    std::vector<TFlushWrite> m_flushWrites;
    std::vector<uint8_t> m_writeBuffer;
    bool m_flushReady = false;
    bool m_flushTemporary = false;
    bool m_flushAnnounced = false;
    std::unique_ptr<TFileHandler> m_tempFile;
    int32_t m_tempNextPage = 1;
    uint16_t m_languageId = 0;
    uint16_t m_sortId = 0;
    bool m_collationChanged = false;
    bool m_pageCountBeyondFile = false;
    int64_t m_sizeAtHeader = -1;
};

// Keeps a page that GetPage, GetExistingPage or AllocPage handed out (pinned) for one scope.
class TPinnedPage {
public:
    explicit TPinnedPage(TIndexFile& file, TPage* page = nullptr) : m_file(file), m_page(page) {}
    ~TPinnedPage() { m_file.ReleasePage(m_page); }
    TPinnedPage(const TPinnedPage&) = delete;
    TPinnedPage& operator=(const TPinnedPage&) = delete;

    TPage* operator->() const { return m_page; }
    TPage* Get() const { return m_page; }
    // For the page functions that hand a page out through a reference.
    TPage*& Slot() { return m_page; }
    // Releases the page held, then holds `page`.
    void Reset(TPage* page = nullptr) {
        m_file.ReleasePage(m_page);
        m_page = page;
    }
    // Leaves the page to be released by someone else.
    void Dismiss() { m_page = nullptr; }

private:
    TIndexFile& m_file;
    TPage* m_page;
};

} // namespace vorn
