#pragma once
// A table's BLOB file (".BLB"): a 512-byte header, then fixed-size blocks; each BLOB value is a
// chain of blocks linked both ways, and unused blocks form the free-block chain. TBlobFile keeps
// the header in memory, caches blocks, reads ahead, writes modified blocks back in runs,
// allocates and frees blocks and whole chains, and verifies and repairs chains and the header.
// The locks on the file are the shared table's (TableLocks.h).
//
// Layout (little-endian):
//   header  +0 int32 change counter, +4 4 zero, +8 uint8 version 5, +9 int32 free head,
//           +13 int32 next block number, +17 uint8 header-changed flag, +18 494 zero
//   block n at 512 + (n - 1) x block size:
//           +0 int32 previous, +4 int32 next, +8 uint16 used bytes, +10 int32 revision,
//           +14 int32 total size (first block only), +18 data (block size - 18 bytes)
//   a free block: previous 0, used 0, revision and total size FreeBlockMark, next the next free
//           block (0 at the end); no block of a value carries that revision and size.
//
// Encrypted tables: every block is enciphered (its 18 header bytes and its data as two buffers,
// each with its file offset as the setting). The file header holds no user data and stays in the
// clear, so that the table can lock the file and see changes before a password is given.

#include "dbengine/files/DataFileFormat.h"
#include "dbengine/files/FileCache.h"
#include "dbengine/files/TableCipher.h"
#include "dbengine/files/TableFileHandler.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace vorn {

inline constexpr uint32_t BlobHeaderSize = 512;
inline constexpr uint32_t BlockHeaderSize = 18;
inline constexpr uint8_t BlobFileVersion = 5;
inline constexpr uint32_t MinBlobBlockSize = 64;
// Revision and total size of a block on the free chain: revisions are given out from 1 and a
// value's blocks hold its size (at least 1) or 0.
inline constexpr int32_t FreeBlockMark = -1;

struct TBlobHeader {
    int32_t ChangeCounter = 0;
    uint8_t Version = 0;
    int32_t FreeHead = 0;
    int32_t NextBlockNumber = 0;
    uint8_t HeaderChanged = 0;
    bool operator==(const TBlobHeader&) const = default;
};
void EncodeBlobHeader(const TBlobHeader& header, uint8_t* out); // 512 bytes
TBlobHeader DecodeBlobHeader(const uint8_t* in);

struct TBlockHeader {
    int32_t Prev = 0;
    int32_t Next = 0;
    uint16_t Used = 0;
    int32_t Revision = 0;
    int32_t TotalSize = 0;
    bool operator==(const TBlockHeader&) const = default;
};
void EncodeBlockHeader(const TBlockHeader& header, uint8_t* out); // 18 bytes
TBlockHeader DecodeBlockHeader(const uint8_t* in);

class TBlobFile;

// Of the block headers read where a block size puts them, how many could be headers of that size.
struct TBlockHeaderFit {
    int Sampled = 0;
    int Fitting = 0;
    bool All() const { return Fitting == Sampled; }
    // A damaged block or two among them leaves the size standing.
    bool Most() const { return Sampled == 0 || Fitting * 2 > Sampled; }
};

// One cached block.
class TBlock : public TCachedItem {
public:
    explicit TBlock(TBlobFile* file);

    int32_t BlockNumber() const { return Number; }
    uint16_t Used() const { return m_work.Used; }
    int32_t Revision() const { return m_work.Revision; }
    int32_t TotalSize() const { return m_work.TotalSize; }
    int32_t Prev() const { return m_work.Prev; }
    int32_t NextBlock() const { return m_work.Next; }
    bool MarkedFree() const { return m_work.Revision == FreeBlockMark && m_work.TotalSize == FreeBlockMark; }
    // Each marks the block modified when the value differs.
    void SetUsed(uint16_t used);
    void SetRevision(int32_t revision);
    void SetTotalSize(int32_t size);
    void SetPrev(int32_t block);
    void SetNextBlock(int32_t block);
    const uint8_t* Data() const { return m_data.data(); }
    size_t DataCapacity() const { return m_data.size(); }

    // Copies min(count, used bytes) data bytes from `offset`; returns that number. Raises 10029
    // when count exceeds the data area.
    size_t ReadData(size_t offset, size_t count, void* destination) const;
    // Copies count bytes to `offset`; used bytes become offset + count. Raises 10029 when that
    // passes the data area.
    size_t WriteData(size_t offset, size_t count, const void* source);

    void LoadFromFile(uint8_t* bytes, uint64_t fileOffset);
    void StoreToFile(uint8_t* bytes, uint64_t fileOffset) const;
    void Clear();
    void ClearForReuse() { Clear(); }
    void Resize(uint32_t blockSize);

private:
    TBlobFile* m_file;
    TBlockHeader m_work;
    std::vector<uint8_t> m_data;
};

// The pool of unused blocks of one BLOB file (at most 32).
class TBlockStack : public TItemPool<TBlock> {
public:
    explicit TBlockStack(TBlobFile* file);
};

class TBlobFile : public TTableFileHandler {
public:
    TBlobFile(TDataTable* owner, TTableHooks* hooks);
    ~TBlobFile() override;

    // Set by the table before open and create: the data header's BLOB block size (0 = 512) and,
    // for an encrypted table, the key. Raises 8961 for a block size outside 64..65535.
    void SetBlockSize(uint32_t blockSize);
    void SetCipher(std::shared_ptr<const TTableCipher> cipher) { m_cipher = std::move(cipher); }
    void SetEncrypted(bool encrypted) { m_encrypted = encrypted; }
    std::shared_ptr<const TTableCipher> Cipher() const { return m_cipher; }

    void OpenFile() override;
    void CloseFile() override;
    void CreateFile() override;
    void ReadHeader();
    // True (and the header taken over) when another writer raised the change counter; bytes: a
    // copy of the BlobHeaderSize bytes at the file's start taken before (null: read them now).
    // Forced: taken over whatever its counter says.
    bool CheckHeaderChanged(const uint8_t* bytes = nullptr, bool force = false);
    bool WriteHeader(bool force);
    void MarkHeaderChanged();
    bool HeaderChanged() const { return m_header.HeaderChanged != 0; }
    const TBlobHeader& Header() const { return m_header; }

    // The block with its use count raised (read when not cached, with read ahead up to `count`
    // blocks). False and no block when the cursor had to refresh first.
    bool GetBlock(TCursorHooks* cursor, int32_t n, bool readAhead, int32_t count, TBlock*& block);
    void ReleaseBlock(TBlock* block);
    // The free head (or a new block at the end), cleared. 8963 when the head is not a block
    // marked free or its next pointer leaves the file: the head leads into a value's chain.
    bool AllocateBlock(TCursorHooks* cursor, TBlock*& block);
    // Marks the block free and puts it at the front of the free chain.
    void FreeBlock(TBlock* block);
    int32_t GetFreeBlockNumber() const;
    void SetFreeHead(int32_t block);
    // Frees the chain starting at firstBlock, which becomes 0. The whole chain is checked before
    // anything is freed: a pointer outside the file, a loop or (unless corrected) another revision
    // or a block marked free raises 8963 and frees nothing. False when the cursor had to refresh.
    bool FreeChain(TCursorHooks* cursor, int32_t& firstBlock, int32_t revision, int32_t recordNumber,
                   bool correctRevisions);
    // Frees a block the caller holds (and releases it) and every block after it in its chain.
    bool FreeChainFrom(TCursorHooks* cursor, TBlock* block, int32_t readAheadCount, int32_t revision,
                       int32_t recordNumber, bool correctRevisions);
    // Checks one record's chain; repairs it unless verifyOnly. True when sound.
    bool VerifyChain(TCursorHooks* cursor, bool verifyOnly, int32_t& firstBlock, int32_t revision,
                     int32_t recordNumber, bool correctRevisions);
    // Walks the free chain (no further than the block count): a pointer outside the file or
    // back into the chain, a block not marked free or one that `live` (the blocks of the values
    // of records in use) holds is reported as a log line; false then. With `rebuild` (live holds
    // every value's blocks), blocks neither live nor free are reported as lost. Unless verifyOnly, the chain
    // is rebuilt from every block `live` does not hold, when `rebuild` allows it, else emptied.
    bool VerifyFreeChain(TCursorHooks* cursor, bool verifyOnly, const std::unordered_set<int32_t>& live,
                         bool rebuild);
    // Writes the modified blocks, runs of consecutive ones with one write each; with expectOnly it
    // only tells the write unit of those writes (TFileHandler::ExpectWrite), and the next call
    // writes the blocks found then unless a block was handed out, given back or dropped since.
    bool WriteModifiedBlocks(bool expectOnly = false);
    void ClearCache();
    void TrimCache();
    size_t CachedBlockCount() const { return m_cache.Count(); }
    size_t CacheCapacity() const { return m_cache.Capacity(); }

    void CheckVersion() const;
    void VerifyStructure();
    bool VerifyOrRepairHeader(TCursorHooks* cursor, bool verifyOnly);
    // How many block headers lie where that block size puts them (of the first 64 blocks and the
    // last: links to blocks the file holds, used bytes inside a block). Reads the file itself,
    // whatever block size the handler was given.
    TBlockHeaderFit BlockHeadersFit(uint32_t blockSize);

    uint32_t BlockSize() const { return m_blockSize; }
    uint32_t DataBytesPerBlock() const { return m_blockSize - BlockHeaderSize; }
    // Next block number - 1 (0 for a damaged, non-positive next number).
    int32_t BlockCount() const { return m_header.NextBlockNumber > 0 ? m_header.NextBlockNumber - 1 : 0; }
    // The most bytes one value can hold: every block the file holds, each full. A total size
    // beyond it is damage, found before anything is allocated for it.
    int64_t MaxValueBytes() const {
        return static_cast<int64_t>(m_countBeyondFile ? m_blocksOnFile : BlockCount()) * DataBytesPerBlock();
    }
    int32_t ChangeCounter() const { return m_header.ChangeCounter; }
    int32_t ReadAheadSize() const { return m_readAheadSize; }

    static constexpr int32_t MaxBlockNumber = 2000000000;
    static constexpr uint64_t MaxFileSize = 4000000000ull;

private:
    void RequireKey() const;
    std::vector<uint8_t> ReadHeaderBytes();
    void ApplyHeader(const TBlobHeader& header);
    void SetCacheCapacityFromSettings();
    size_t CacheSizeFromSettings() const;
    TBlock* TakeCacheSlot(int32_t n);
    bool EvictOne();
    void ReadRun(int32_t n, int32_t count);
    bool FreeFrom(TCursorHooks* cursor, TBlock* first, int32_t ahead, int32_t revision,
                  bool correctRevisions);

    std::shared_ptr<const TTableCipher> m_cipher;
    bool m_encrypted = false;
    uint32_t m_blockSize = 512;
    TBlobHeader m_header;
    int32_t m_readAheadSize = 32; // 16,384 / 512
    // The header counts more blocks than the file holds (damage): no block is appended.
    bool m_countBeyondFile = false;
    int32_t m_blocksOnFile = 0; // when the header was read
    std::vector<uint8_t> m_readBuffer;
    std::vector<uint8_t> m_writeBuffer;
    int32_t m_readSpanFirst = 0;
    int32_t m_readSpanLast = -1;
    TItemCache<TBlock> m_cache;
    TBlockStack m_pool;
    TDirtyItems<TBlock> m_dirty; // told of every block handed out, given back or dropped
};

// Keeps a block that GetBlock or AllocateBlock handed out (its use count raised) for one scope.
class THeldBlock {
public:
    explicit THeldBlock(TBlobFile& file, TBlock* block = nullptr) : m_file(file), m_block(block) {}
    ~THeldBlock() { m_file.ReleaseBlock(m_block); }
    THeldBlock(const THeldBlock&) = delete;
    THeldBlock& operator=(const THeldBlock&) = delete;

    // Releases the block held, then holds `block`.
    void Reset(TBlock* block = nullptr) {
        m_file.ReleaseBlock(m_block);
        m_block = block;
    }
    // Leaves the block to be released by someone else.
    void Dismiss() { m_block = nullptr; }
    TBlock* Get() const { return m_block; }

private:
    TBlobFile& m_file;
    TBlock* m_block;
};

} // namespace vorn
