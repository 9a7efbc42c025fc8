// A table's BLOB file: header and block formats, the block cache with its read-ahead and batched
// writes, block and chain allocation, and verification and repair of chains and the header.
#include "dbengine/files/BlobFile.h"

#include "dbengine/base/EngineErrors.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace vorn {

namespace {

// Upper bound given to the pool that keeps idle blocks for reuse, so that their data buffers need
// not be allocated again.
constexpr size_t BlockPoolCapacity = 32;
// Blocks by which TakeCacheSlot raises the cache's capacity when nothing can be evicted. TrimCache
// later takes the extra room back.
constexpr size_t CacheGrowStep = 32;
// Bytes one read-ahead covers, turned into a block count from the block size: 512-byte blocks give
// 32, and a block larger than this still gives 1.
constexpr int32_t ReadAheadBytes = 16384;

std::string Num(int64_t n) {
    return std::to_string(n);
}

} // namespace

// ---- Format --------------------------------------------------------------------------------

void EncodeBlobHeader(const TBlobHeader& h, uint8_t* out) {
    // Clearing first leaves bytes 4 to 7 and whatever follows byte 17 as zeros, since no field is
    // stored there. The offsets here and in DecodeBlobHeader must stay in step, as they are the
    // file format.
    std::memset(out, 0, BlobHeaderSize);
    WriteInt32LE(out + 0, h.ChangeCounter);
    out[8] = h.Version;
    WriteInt32LE(out + 9, h.FreeHead);
    WriteInt32LE(out + 13, h.NextBlockNumber);
    out[17] = h.HeaderChanged;
}

TBlobHeader DecodeBlobHeader(const uint8_t* in) {
    TBlobHeader h;
    h.ChangeCounter = ReadInt32LE(in + 0);
    h.Version = in[8];
    h.FreeHead = ReadInt32LE(in + 9);
    h.NextBlockNumber = ReadInt32LE(in + 13);
    h.HeaderChanged = in[17];
    return h;
}

// Fields are packed without padding, with a 16-bit used count between 32-bit values, so they are
// written one by one at fixed offsets instead of copying the struct. DecodeBlockHeader mirrors the
// same offsets.
void EncodeBlockHeader(const TBlockHeader& h, uint8_t* out) {
    WriteInt32LE(out + 0, h.Prev);
    WriteInt32LE(out + 4, h.Next);
    WriteUInt16LE(out + 8, h.Used);
    WriteInt32LE(out + 10, h.Revision);
    WriteInt32LE(out + 14, h.TotalSize);
}

TBlockHeader DecodeBlockHeader(const uint8_t* in) {
    TBlockHeader h;
    h.Prev = ReadInt32LE(in + 0);
    h.Next = ReadInt32LE(in + 4);
    h.Used = ReadUInt16LE(in + 8);
    h.Revision = ReadInt32LE(in + 10);
    h.TotalSize = ReadInt32LE(in + 14);
    return h;
}

// ---- TBlock ----------------------------------------------------------------------------------

TBlock::TBlock(TBlobFile* file) : m_file(file) {
    Resize(file ? file->BlockSize() : 512);
}

// Sizes the data area to what the block header leaves of a block. A buffer that already fits keeps
// its old bytes, which is why TakeCacheSlot calls Clear afterwards.
void TBlock::Resize(uint32_t blockSize) {
    const size_t data = blockSize > BlockHeaderSize ? blockSize - BlockHeaderSize : 0;
    if (m_data.size() != data) m_data.assign(data, 0);
}

// A setter marks the block modified just when the value differs, so setting a field to what it
// already holds causes no write. The verification code relies on this when it sets fields freely
// during a repair.
#define VORN_BLOCK_SETTER(Name, Member, Type)                                                                \
    void TBlock::Name(Type value) {                                                                          \
        if (m_work.Member != value) {                                                                        \
            m_work.Member = value;                                                                           \
            SetModified(true);                                                                               \
        }                                                                                                    \
    }
VORN_BLOCK_SETTER(SetUsed, Used, uint16_t)
VORN_BLOCK_SETTER(SetRevision, Revision, int32_t)
VORN_BLOCK_SETTER(SetTotalSize, TotalSize, int32_t)
VORN_BLOCK_SETTER(SetPrev, Prev, int32_t)
VORN_BLOCK_SETTER(SetNextBlock, Next, int32_t)
#undef VORN_BLOCK_SETTER

size_t TBlock::ReadData(size_t offset, size_t count, void* destination) const {
    // Testing count first keeps the unsigned subtraction from wrapping below zero.
    if (count > m_data.size() || offset > m_data.size() - count)
        m_file->RaiseError(CELLAR_INVALIDBLOBLEN, "read of " + Num(count) + " bytes");
    // A damaged used count never reaches past the data area.
    const size_t used = std::min<size_t>(m_work.Used, m_data.size());
    // Bytes past the used count are not delivered, and the caller learns it from the result. With
    // 100 bytes used, reading 50 at offset 80 gives 20, and reading at offset 120 gives 0. The
    // rest of the destination is left as it was.
    const size_t n = offset >= used ? 0 : std::min(count, used - offset);
    std::memcpy(destination, m_data.data() + offset, n);
    return n;
}

size_t TBlock::WriteData(size_t offset, size_t count, const void* source) {
    if (count > m_data.size() || offset > m_data.size() - count)
        m_file->RaiseError(CELLAR_INVALIDBLOBLEN, "write of " + Num(count) + " bytes");
    // The used count becomes the end of this write, even when it was larger before: with 300 bytes
    // used, writing 10 at offset 20 leaves 30. A block is therefore filled from front to back. The
    // cast loses nothing, as SetBlockSize keeps blocks within 65535 bytes.
    m_work.Used = static_cast<uint16_t>(offset + count);
    std::memcpy(m_data.data() + offset, source, count);
    SetModified(true);
    return count;
}

// Takes one whole block as it lies in the file and decodes it in place, so the caller's buffer is
// changed too. Header and data are unscrambled as two pieces at their own file offsets, which lets
// BlockHeadersFit unscramble a header alone.
void TBlock::LoadFromFile(uint8_t* bytes, uint64_t fileOffset) {
    if (auto cipher = m_file->Cipher()) {
        cipher->UnscrambleAt(TTableFileKind::Blob, fileOffset, bytes, BlockHeaderSize);
        cipher->UnscrambleAt(TTableFileKind::Blob, fileOffset + BlockHeaderSize, bytes + BlockHeaderSize,
                             m_data.size());
    }
    m_work = DecodeBlockHeader(bytes);
    std::memcpy(m_data.data(), bytes + BlockHeaderSize, m_data.size());
    // Memory and file now agree, so the block is not due for writing.
    SetModified(false);
}

// Mirrors LoadFromFile: the same two pieces at the same offsets, scrambled in the output buffer so
// that the block in memory stays readable. The modified mark is left for WriteModifiedBlocks to
// clear once the write has succeeded.
void TBlock::StoreToFile(uint8_t* bytes, uint64_t fileOffset) const {
    EncodeBlockHeader(m_work, bytes);
    std::memcpy(bytes + BlockHeaderSize, m_data.data(), m_data.size());
    if (auto cipher = m_file->Cipher()) {
        cipher->ScrambleAt(TTableFileKind::Blob, fileOffset, bytes, BlockHeaderSize);
        cipher->ScrambleAt(TTableFileKind::Blob, fileOffset + BlockHeaderSize, bytes + BlockHeaderSize,
                           m_data.size());
    }
}

// Leaves the block unmodified although its content changed. Callers whose cleared block has to
// reach the file, GetBlock when appending and AllocateBlock, set the mark themselves afterwards.
void TBlock::Clear() {
    m_work = TBlockHeader{};
    std::fill(m_data.begin(), m_data.end(), 0);
    SetModified(false);
}

TBlockStack::TBlockStack(TBlobFile* file)
    : TItemPool<TBlock>(BlockPoolCapacity, [file] { return std::make_unique<TBlock>(file); }) {}

// ---- TBlobFile ---------------------------------------------------------------------------------

TBlobFile::TBlobFile(TDataTable* owner, TTableHooks* hooks) : TTableFileHandler(owner, hooks), m_pool(this) {}

TBlobFile::~TBlobFile() {
    CloseQuietly();
}

void TBlobFile::RequireKey() const {
    if (m_encrypted && !m_cipher) RaiseError(CELLAR_NOTSUFFTABLERIGHTS);
}

// Zero stands for the default size. The upper limit matches the 16-bit used count in the block
// header.
void TBlobFile::SetBlockSize(uint32_t blockSize) {
    if (blockSize == 0) blockSize = DefaultBlobBlockSize;
    if (blockSize < MinBlobBlockSize || blockSize > 65535)
        RaiseError(CELLAR_HEADERCORRUPT, "BLOB block size " + Num(blockSize));
    // Cached and pooled blocks carry buffers of the old size. The cache is emptied first because
    // ClearCache hands its blocks to the pool, which is then cleared. Changed blocks are dropped
    // unwritten, so they have to be written before the size changes.
    if (blockSize != m_blockSize) {
        ClearCache();
        m_pool.Clear();
    }
    m_blockSize = blockSize;
    m_readAheadSize = std::max<int32_t>(1, ReadAheadBytes / static_cast<int32_t>(blockSize));
}

// The smaller of two limits, with negative settings taken as zero. A 65536-byte buffer with
// 512-byte blocks allows 128 blocks, and a block limit of 100 brings that down to 100.
size_t TBlobFile::CacheSizeFromSettings() const {
    const TFileSessionSettings s = Settings();
    const size_t bySize = static_cast<size_t>(std::max<int32_t>(s.BlobBufferBytes, 0)) / m_blockSize;
    return std::min(bySize, static_cast<size_t>(std::max<int32_t>(s.MaxCachedBlobBlocks, 0)));
}

void TBlobFile::SetCacheCapacityFromSettings() {
    m_cache.SetCapacity(CacheSizeFromSettings());
}

void TBlobFile::OpenFile() {
    if (IsOpen()) return;
    TFileHandler::OpenFile();
    // If the header cannot be read or its version is refused, the file is closed again before the
    // error leaves, so a failed open does not leave a half-initialised open file behind.
    TScopeExit closeOnFailure([this] { CloseQuietly(); });
    ReadHeader();
    CheckVersion();
    SetCacheCapacityFromSettings();
    m_readAheadSize = std::max<int32_t>(1, ReadAheadBytes / static_cast<int32_t>(m_blockSize));
    closeOnFailure.Dismiss();
}

// Drops the cache without writing it. Changed blocks and a changed header must have been written
// with WriteModifiedBlocks and WriteHeader before this call if they are to be kept.
void TBlobFile::CloseFile() {
    ClearCache();
    TFileHandler::CloseFile();
}

void TBlobFile::CreateFile() {
    ClearCache();
    TFileHandler::CreateFile();
    m_header = TBlobHeader{};
    m_header.Version = BlobFileVersion;
    // Block numbers start at 1, so a next number of 1 means a file without blocks, and 0 stays
    // free to mean "no block" in links and in the free head.
    m_header.NextBlockNumber = 1;
    // The new header exists just in memory so far; the mark makes it due for writing.
    m_header.HeaderChanged = 1;
    m_countBeyondFile = false;
    SetCacheCapacityFromSettings();
    m_readAheadSize = std::max<int32_t>(1, ReadAheadBytes / static_cast<int32_t>(m_blockSize));
}

std::vector<uint8_t> TBlobFile::ReadHeaderBytes() {
    std::vector<uint8_t> bytes(BlobHeaderSize);
    // A short read is accepted here so that a file too small for its header is reported as a
    // corrupt header.
    const int64_t got = ReadHeadAt(0, bytes.data(), BlobHeaderSize, true);
    if (got < static_cast<int64_t>(BlobHeaderSize)) RaiseError(CELLAR_HEADERCORRUPT, "BLOB header truncated");
    return bytes;
}

// Makes a header read from the file the current one. The changed mark stored in it is ignored,
// because memory and file agree at this point.
void TBlobFile::ApplyHeader(const TBlobHeader& header) {
    m_header = header;
    m_header.HeaderChanged = 0;
    // Blocks reach the file before the header that counts them: a larger count is damage.
    const int64_t size = GetFileSize();
    // Counts whole blocks, so a partial block at the end is left out. If the file holds ten and a
    // half blocks and the header counts 12, m_countBeyondFile is set, and AllocateBlock and
    // appending in GetBlock then refuse to work.
    const int64_t blocks = size > BlobHeaderSize ? (size - BlobHeaderSize) / m_blockSize : 0;
    m_countBeyondFile = BlockCount() > blocks;
    m_blocksOnFile = static_cast<int32_t>(std::min<int64_t>(blocks, MaxBlockNumber));
}

void TBlobFile::ReadHeader() {
    ApplyHeader(DecodeBlobHeader(ReadHeaderBytes().data()));
}

// Compares the change counter in the file with the one in memory and adopts the file's header when
// they differ, or regardless when forced. Passing bytes saves a second read of the header. The
// cache is left as it is, even when the result is true.
bool TBlobFile::CheckHeaderChanged(const uint8_t* bytes, bool force) {
    const TBlobHeader header = DecodeBlobHeader(bytes ? bytes : ReadHeaderBytes().data());
    // Tested for inequality and not for "greater", because the counter may wrap round to negative
    // values.
    if (!force && header.ChangeCounter == m_header.ChangeCounter) return false;
    ApplyHeader(header);
    return true;
}

bool TBlobFile::WriteHeader(bool force) {
    if (!force && !HeaderChanged()) return false;
    // Adding in unsigned arithmetic makes the counter wrap from 2147483647 to -2147483648 instead
    // of overflowing a signed integer. The new value is what makes CheckHeaderChanged notice the
    // write.
    m_header.ChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(m_header.ChangeCounter) + 1u);
    uint8_t bytes[BlobHeaderSize];
    EncodeBlobHeader(m_header, bytes);
    WriteBufferAt(0, bytes, BlobHeaderSize);
    NoteWritten();
    m_header.HeaderChanged = 0;
    return true;
}

// Announces a change without writing the header. The later WriteHeader raises the counter again,
// which does no harm because readers compare it just for being different.
void TBlobFile::MarkHeaderChanged() {
    m_header.ChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(m_header.ChangeCounter) + 1u);
    m_header.HeaderChanged = 1;
    NoteWritten();
}

// ---- Blocks ----------------------------------------------------------------------------------

TBlock* TBlobFile::TakeCacheSlot(int32_t n) {
    m_dirty.Changed();
    std::unique_ptr<TBlock> item;
    if (m_cache.Count() < m_cache.Capacity()) {
        item = m_pool.Take();
    } else {
        TBlock* victim = m_cache.FindEvictable();
        // Under a transaction lock changed blocks are not written from here, so a cache full of
        // them can only grow.
        if (!victim && !TransactionLocked()) {
            WriteModifiedBlocks();
            victim = m_cache.FindEvictable();
        }
        if (!victim) {
            m_cache.SetCapacity(m_cache.Capacity() + CacheGrowStep);
            item = m_pool.Take();
        } else {
            item = m_cache.Remove(victim);
            if (!item) RaiseError(CELLAR_MEMOCORRUPT, "block cache out of order");
        }
    }
    item->Resize(m_blockSize);
    // The number is set before Insert, since the cache finds blocks by it. The slot's former
    // content and marks are wiped so that nothing of the previous block shows through.
    item->Number = n;
    item->Clear();
    item->UseCount = 0;
    return m_cache.Insert(std::move(item));
}

// Shrinks the cache by one block, trying the same steps as TakeCacheSlot but not growing. False
// means that nothing could be given up.
bool TBlobFile::EvictOne() {
    m_dirty.Changed();
    TBlock* victim = m_cache.FindEvictable();
    if (!victim && !TransactionLocked()) {
        WriteModifiedBlocks();
        victim = m_cache.FindEvictable();
    }
    if (!victim) return false;
    auto item = m_cache.Remove(victim);
    if (!item) RaiseError(CELLAR_MEMOCORRUPT, "block cache out of order");
    m_pool.Return(std::move(item));
    return true;
}

// Reads count neighbouring blocks in one go and merges them into the cache. Block 1 starts right
// behind the file header, so with 512-byte blocks, block 3 starts 1024 bytes after it.
void TBlobFile::ReadRun(int32_t n, int32_t count) {
    const size_t bytes = static_cast<size_t>(count) * m_blockSize;
    // The buffer grows in steps of 4096 bytes and is kept between calls: three 512-byte blocks
    // need 1536 bytes and get 4096.
    if (m_readBuffer.size() < bytes) m_readBuffer.resize((bytes + 4095) / 4096 * 4096);
    const uint64_t offset = BlobHeaderSize + static_cast<uint64_t>(n - 1) * m_blockSize;
    // GetBlock counts an appended block before its bytes are written, so the file may end before
    // the run does. In these two states a short read is accepted, and just the whole blocks that
    // arrived are merged: 1300 bytes of 512-byte blocks give 2.
    const bool allowShort = Exclusive || TransactionLocked();
    const int64_t got = ReadBufferAt(static_cast<int64_t>(offset), m_readBuffer.data(),
                                     static_cast<int64_t>(bytes), allowShort);
    const int32_t whole = static_cast<int32_t>(got / m_blockSize);
    // The span is protected from flushes only while it is merged.
    m_readSpanFirst = n;
    // TakeCacheSlot may write changed blocks while the run is merged. A block of this span written
    // then would become evictable and be overwritten below with the older bytes in the read
    // buffer. When nothing arrived, the last number lies before the first and the loop does not
    // run.
    m_readSpanLast = n + whole - 1;
    TScopeExit endSpan([this] {
        m_readSpanFirst = 0;
        m_readSpanLast = -1;
    });
    // Goes backwards so that block n, the one asked for, is merged last. In a small cache, no
    // later slot taken by this loop can then evict it before GetBlock looks it up.
    for (int32_t m = n + whole - 1; m >= n; --m) {
        const size_t at = static_cast<size_t>(m - n) * m_blockSize;
        TBlock* block = m_cache.Peek(m);
        if (block) {
            // A cached block that is changed or in use is ahead of the file or held through a
            // pointer, so the bytes just read must not replace its content.
            if (!block->Evictable()) continue;
        } else {
            block = TakeCacheSlot(m);
        }
        block->LoadFromFile(m_readBuffer.data() + at, offset + at);
    }
}

// Gives out block n with its use count raised; the caller must hand it back through ReleaseBlock.
// The number just past the end appends a new block. False means that the cursor refreshed its
// state instead: no block is held, and the caller should start over, since what it knew may be out
// of date.
bool TBlobFile::GetBlock(TCursorHooks* cursor, int32_t n, bool readAhead, int32_t count, TBlock*& block) {
    block = nullptr;
    m_dirty.Changed();
    if (n <= 0) RaiseError(CELLAR_MEMOCORRUPT, "block number " + Num(n));
    RequireKey();
    if (n == m_header.NextBlockNumber) {
        // Checks where the file would end with block n included, since the block occupies the
        // space up to header size plus n times the block size.
        if (n > MaxBlockNumber || BlobHeaderSize + static_cast<uint64_t>(n) * m_blockSize > MaxFileSize)
            RaiseError(CELLAR_TABLEFULL);
        if (m_countBeyondFile)
            RaiseError(CELLAR_MEMOCORRUPT, "block count " + Num(BlockCount()) + " beyond the file");
        // A block cached under that number is left from before the header was re-read.
        if (TBlock* stale = m_cache.Peek(n)) {
            if (!stale->Evictable())
                RaiseError(CELLAR_MEMOCORRUPT, "block " + Num(n) + " cached beyond the end");
            m_pool.Return(m_cache.Remove(stale));
        }
        TBlock* slot = TakeCacheSlot(n);
        slot->UseCount++;
        // The header counts the block from now on, so its bytes must reach the file too.
        slot->SetModified(true);
        m_header.NextBlockNumber++;
        m_header.HeaderChanged = 1;
        block = slot;
        return true;
    }
    if (TBlock* cached = m_cache.Find(n)) {
        cached->UseCount++;
        block = cached;
        return true;
    }
    // The refresh is asked for before the bound check below and before reading, because it may
    // change the header and with it the block count. A block found in the cache has been returned
    // above without this step.
    if (cursor && !Settings().StrictChangeDetection && cursor->RefreshOnCacheMiss()) return false;
    if (n >= m_header.NextBlockNumber) RaiseError(CELLAR_MEMOCORRUPT, "block " + Num(n) + " beyond the end");
    int32_t run = 1;
    // The last limit is the number of blocks from n to the end. With next number 11 and n = 8 it
    // is 3, so blocks 8, 9 and 10 are read even if 32 were allowed. A count of 0 still reads the
    // block itself.
    if (readAhead) run = std::max(1, std::min({m_readAheadSize, count, m_header.NextBlockNumber - n}));
    ReadRun(n, run);
    TBlock* loaded = m_cache.Find(n);
    // Reached when a short read brought less than the first whole block.
    if (!loaded || loaded->Number != n)
        RaiseError(CELLAR_MEMOCORRUPT, "block " + Num(n) + " could not be read");
    loaded->UseCount++;
    block = loaded;
    return true;
}

void TBlobFile::ReleaseBlock(TBlock* block) {
    m_dirty.Changed();
    if (block && block->UseCount > 0) block->UseCount--;
}

// With an empty free chain the answer is the number just past the end, which GetBlock takes as a
// request to append.
int32_t TBlobFile::GetFreeBlockNumber() const {
    return m_header.FreeHead == 0 ? m_header.NextBlockNumber : m_header.FreeHead;
}

void TBlobFile::SetFreeHead(int32_t block) {
    if (m_header.FreeHead != block) {
        m_header.FreeHead = block;
        m_header.HeaderChanged = 1;
    }
}

// Takes the head of the free chain, or appends when the chain is empty. The chain is checked
// before it is changed, so a refusal leaves the head alone. On success the caller holds an empty
// block and must release it.
bool TBlobFile::AllocateBlock(TCursorHooks* cursor, TBlock*& block) {
    block = nullptr;
    if (m_countBeyondFile)
        RaiseError(CELLAR_MEMOCORRUPT, "block count " + Num(BlockCount()) + " beyond the file");
    const int32_t next = m_header.NextBlockNumber;
    const int32_t n = GetFreeBlockNumber();
    if (n != next && (n < 1 || n > BlockCount()))
        RaiseError(CELLAR_MEMOCORRUPT, "free block chain points to block " + Num(n));
    TBlock* b = nullptr;
    if (!GetBlock(cursor, n, false, 1, b)) return false;
    int32_t newHead = 0;
    if (n != next) {
        // Taking a block of a value would give it to two records.
        if (!b->MarkedFree()) {
            ReleaseBlock(b);
            RaiseError(CELLAR_MEMOCORRUPT, "free block chain leads into block " + Num(n) + " of a BLOB");
        }
        // The link must be read before Clear wipes it. With head 7 and block 7 pointing to 4, the
        // head becomes 4 and block 7 is handed out. When appending, the head is already 0 and
        // stays so.
        newHead = b->NextBlock();
        if (newHead < 0 || newHead > BlockCount() || newHead == n) {
            ReleaseBlock(b);
            RaiseError(CELLAR_MEMOCORRUPT, "free block chain broken at block " + Num(n));
        }
    }
    SetFreeHead(newHead);
    b->Clear();
    b->SetModified(true); // the caller's block from now on, as cleared
    block = b;
    return true;
}

// Puts the block at the front of the free chain: with head 4, freeing block 7 makes 7 point to 4
// and the head 7. Just a block that is the head is recognised as free here, so callers have to
// rule out other free blocks first. The data bytes stay, and the caller still holds the block.
void TBlobFile::FreeBlock(TBlock* block) {
    m_dirty.Changed();
    // Freeing the head again would make it point to itself.
    if (block->Number == m_header.FreeHead) return;
    block->SetPrev(0);
    block->SetUsed(0);
    // These marks are how MarkedFree tells a free block from a value's block, and the chain checks
    // depend on them.
    block->SetRevision(FreeBlockMark);
    block->SetTotalSize(FreeBlockMark);
    block->SetNextBlock(m_header.FreeHead);
    SetFreeHead(block->Number);
}

// Frees first and the blocks linked behind it. The caller must hold first; success releases it,
// while a failure in the checking walk leaves it held.
bool TBlobFile::FreeFrom(TCursorHooks* cursor, TBlock* first, int32_t ahead, int32_t revision,
                         bool correctRevisions) {
    // First walk the chain without changing anything, so that a broken chain frees nothing.
    std::vector<int32_t> chain{first->Number};
    std::unordered_set<int32_t> seen{first->Number};
    int32_t next = first->NextBlock();
    while (next != 0) {
        if (next < 1 || next > BlockCount())
            RaiseError(CELLAR_MEMOCORRUPT, "chain points to block " + Num(next));
        if (!seen.insert(next).second) RaiseError(CELLAR_MEMOCORRUPT, "chain loops at block " + Num(next));
        TBlock* b = nullptr;
        if (!GetBlock(cursor, next, true, ahead, b)) return false;
        // GetBlock has just added one use of its own, so a count above 1 means that somebody else
        // holds the block.
        const bool inUse = b->UseCount > 1;
        const bool free = b->MarkedFree();
        const bool otherRevision = b->Revision() != revision;
        // The link is noted while it is still the value's, because FreeBlock will overwrite it
        // with a free chain link. The second pass works from the collected numbers.
        const int32_t after = b->NextBlock();
        ReleaseBlock(b);
        if (inUse) RaiseError(CELLAR_MEMOCORRUPT, "chain leads into block " + Num(next) + " in use");
        // Freeing it again would put it on the free chain twice.
        if (free) RaiseError(CELLAR_MEMOCORRUPT, "chain leads into free block " + Num(next));
        if (otherRevision && !correctRevisions)
            RaiseError(CELLAR_MEMOCORRUPT, "block " + Num(next) + " of another revision");
        chain.push_back(next);
        next = after;
        ahead = std::max(1, ahead - 1);
    }
    // Freeing from front to back reverses the order on the free chain: blocks 5, 6 and 9 freed
    // onto head 3 give 9, 6, 5, 3.
    for (size_t i = 0; i < chain.size(); ++i) {
        TBlock* b = first;
        if (i > 0 && !GetBlock(cursor, chain[i], false, 1, b)) return false;
        if (correctRevisions) b->SetRevision(revision);
        FreeBlock(b);
        ReleaseBlock(b);
    }
    return true;
}

// Frees a whole value and sets the caller's reference to 0, but just on success; otherwise the
// record keeps pointing to its chain. A reference of 0 is an empty value and counts as done.
bool TBlobFile::FreeChain(TCursorHooks* cursor, int32_t& firstBlock, int32_t revision,
                          int32_t /*recordNumber*/, bool correctRevisions) {
    if (firstBlock == 0) return true;
    if (firstBlock < 0 || firstBlock > BlockCount())
        RaiseError(CELLAR_MEMOCORRUPT, "BLOB starts at block " + Num(firstBlock));
    TBlock* first = nullptr;
    if (!GetBlock(cursor, firstBlock, false, 1, first)) return false;
    // Held until FreeFrom has freed it, which releases it then.
    THeldBlock holdFirst(*this, first);
    if (first->MarkedFree()) RaiseError(CELLAR_MEMOCORRUPT, "BLOB starts at free block " + Num(firstBlock));
    if (first->Revision() != revision && !correctRevisions)
        RaiseError(CELLAR_MEMOCORRUPT, "first block of another revision");
    const int64_t perBlock = DataBytesPerBlock();
    // Rounds up: 1000 bytes at 494 per block make 3 blocks, so 2 more follow the first and are
    // read ahead. A damaged size can only misjudge the read-ahead, since FreeFrom follows the
    // links.
    const int64_t blocks = first->TotalSize() > 0 ? (first->TotalSize() + perBlock - 1) / perBlock : 0;
    const int32_t ahead = static_cast<int32_t>(std::clamp<int64_t>(blocks - 1, 1, m_readAheadSize));
    if (!FreeFrom(cursor, first, ahead, revision, correctRevisions)) return false;
    holdFirst.Dismiss();
    firstBlock = 0;
    return true;
}

// Frees the tail of a value from a block the caller holds, which is released on success. Unlike
// FreeChain it does not check that block's own mark or revision, and the link leading to it from
// the block before is the caller's to clear.
bool TBlobFile::FreeChainFrom(TCursorHooks* cursor, TBlock* block, int32_t readAheadCount, int32_t revision,
                              int32_t /*recordNumber*/, bool correctRevisions) {
    return FreeFrom(cursor, block, std::max(1, readAheadCount - 1), revision, correctRevisions);
}

// Walks one value's chain and compares links, used counts and size with each other. With
// verifyOnly it just reports; otherwise it mends in place and sets firstBlock to 0 when no value
// is left. Blocks cut off are not freed here, but taken back by VerifyFreeChain's rebuild. False
// means a fault was found, mended or not, or that the cursor refreshed.
bool TBlobFile::VerifyChain(TCursorHooks* cursor, bool verifyOnly, int32_t& firstBlock, int32_t revision,
                            int32_t recordNumber, bool correctRevisions) {
    if (firstBlock == 0) return true;
    const std::string suffix = Num(recordNumber) + (verifyOnly ? "" : ", error fixed");
    auto report = [&](const std::string& text) {
        if (cursor) cursor->ReportLogLine(Utf8Cut(text + suffix, MaxEngineText));
    };
    if (firstBlock < 0 || firstBlock > BlockCount()) {
        report("Invalid BLOB offset in BLOB file for physical record # ");
        if (!verifyOnly) firstBlock = 0;
        return false;
    }
    TBlock* first = nullptr;
    if (!GetBlock(cursor, firstBlock, false, 1, first)) return false;
    THeldBlock holdFirst(*this, first);

    // A block on the free chain is no value's, whatever revision the caller corrects to.
    if (first->MarkedFree() || (first->Revision() != revision && !correctRevisions)) {
        report("Invalid BLOB offset in BLOB file for physical record # ");
        if (!verifyOnly) firstBlock = 0;
        return false;
    }
    // A revision the caller asked to have corrected is no fault: it is changed without a report
    // and leaves the result sound.
    if (first->Revision() != revision && !verifyOnly) first->SetRevision(revision);
    bool sound = true;
    // Each kind of link fault is told once per chain; every one is mended.
    bool prevReported = false, sizeReported = false, totalReported = false;
    auto checkPrev = [&](TBlock* block, int32_t expected) {
        if (block->Prev() == expected) return;
        if (!prevReported) report("Invalid previous block pointer in BLOB file for physical record # ");
        prevReported = true;
        sound = false;
        if (!verifyOnly) block->SetPrev(expected);
    };
    checkPrev(first, 0);
    const int64_t total = first->TotalSize();
    if (total <= 0) {
        report("BLOB size mismatch in BLOB file for physical record # ");
        if (!verifyOnly) firstBlock = 0;
        return false;
    }

    int64_t sum = 0;
    std::unordered_set<int32_t> seen{first->Number};
    TBlock* current = first;
    int32_t previous = 0;   // the block before the current one
    THeldBlock held(*this); // the current block when it is not the first
    // Ends the chain at the current block. Whatever followed is no longer reachable from the
    // value.
    auto cut = [&](const std::string& text) {
        report(text);
        sound = false;
        if (!verifyOnly) current->SetNextBlock(0);
    };
    auto usedWrong = [&](int64_t used) {
        if (!sizeReported) report("Invalid block size in BLOB file for physical record # ");
        sizeReported = true;
        sound = false;
        if (!verifyOnly) current->SetUsed(static_cast<uint16_t>(used));
    };
    const int64_t perBlock = DataBytesPerBlock();
    while (true) {
        // The bytes still expected at the start of this block. A size of 1200 at 494 per block
        // expects 1200, 706 and 212, so the first two blocks must be full and the third must hold
        // 212 and have no successor.
        const int64_t needed = total - sum;
        const int64_t used = current->Used();
        if (needed <= perBlock) {
            // The value ends in this block: reading takes the bytes its size leaves and follows no
            // pointer. A used count that holds them disagrees with the size that reads whole; one
            // that does not cuts the value short, as far as the block holds it.
            if (used >= needed || current->NextBlock() != 0) {
                if (used != needed) usedWrong(needed);
                if (current->NextBlock() != 0)
                    cut("Invalid intra-block pointer in BLOB file for physical record # ");
                sum = total;
                break;
            }
        } else if (current->NextBlock() != 0 && used != perBlock) {
            // Inside the value: every block is full, whatever its count says.
            usedWrong(perBlock);
        }
        if (current->NextBlock() == 0) {
            // The chain ends short of the value's size: the value is what it holds.
            if (used > perBlock) usedWrong(perBlock);
            if (used == 0 && previous != 0) {
                // A block that holds nothing ends no chain: the one before it does.
                if (!sizeReported) report("Invalid block size in BLOB file for physical record # ");
                sizeReported = true;
                sound = false;
                if (!verifyOnly) {
                    TBlock* before = nullptr;
                    // The block before is no longer held once the walk has moved on, unless it is
                    // the first, so it is fetched again by number.
                    if (!GetBlock(cursor, previous, false, 1, before)) return false;
                    before->SetNextBlock(0);
                    ReleaseBlock(before);
                }
            }
            // With 1200 bytes expected but just 100 in the third block, the sum ends at 988 + 100
            // = 1088, which becomes the value's size below.
            sum += std::min<int64_t>(used, perBlock);
            break;
        }
        // Counts a full block whatever its used count says, matching the correction above.
        sum += perBlock;
        const int32_t next = current->NextBlock();
        if (next < 1 || next > BlockCount()) {
            cut("Invalid intra-block pointer in BLOB file for physical record # ");
            break;
        }
        if (seen.count(next)) {
            cut("Recursive intra-block pointer in BLOB file for physical record # ");
            break;
        }
        TBlock* nb = nullptr;
        if (!GetBlock(cursor, next, true, m_readAheadSize, nb)) return false;
        // This catches a chain that runs into a block held elsewhere, which the set of numbers
        // seen in this walk cannot show.
        if (nb->UseCount > 1) {
            ReleaseBlock(nb);
            cut("Recursive intra-block pointer in BLOB file for physical record # ");
            break;
        }
        if (nb->MarkedFree() || nb->Revision() != revision) {
            // Correcting revisions does not extend to free blocks: taking one into the value would
            // leave it on the free chain as well.
            if (nb->MarkedFree() || !correctRevisions) {
                ReleaseBlock(nb);
                cut("Invalid intra-block pointer in BLOB file for physical record # ");
                break;
            }
            if (!verifyOnly) nb->SetRevision(revision);
        }
        checkPrev(nb, current->Number);
        // Only the first block holds the value's size.
        if (nb->TotalSize() != 0) {
            if (!totalReported) report("BLOB size mismatch in BLOB file for physical record # ");
            totalReported = true;
            sound = false;
            if (!verifyOnly) nb->SetTotalSize(0);
        }
        seen.insert(next);
        previous = current->Number;
        // Moves the hold on: the former block is released and the new one stays in use while it is
        // examined. The first block has its own hold for the whole method.
        held.Reset(nb);
        current = nb;
    }
    held.Reset();
    if (sum != total) {
        if (!totalReported) report("BLOB size mismatch in BLOB file for physical record # ");
        sound = false;
        if (!verifyOnly) first->SetTotalSize(static_cast<int32_t>(sum));
    }
    if (sum <= 0) {
        // Nothing of the value is left: the reference goes, as for a chain without a size.
        if (!verifyOnly) firstBlock = 0;
        return false;
    }
    return sound;
}

// Writes the changed blocks, joining neighbours into one write: blocks 3, 4, 5 and 9 take two.
// With expectOnly the ranges are just announced and the blocks stay modified. False means there
// was nothing to write. The header is not written here and should follow the blocks it counts.
bool TBlobFile::WriteModifiedBlocks(bool expectOnly) {
    const std::vector<TBlock*>& dirty = m_dirty.Collect(m_cache, m_readSpanFirst, m_readSpanLast, expectOnly);
    if (dirty.empty()) return false;
    size_t i = 0;
    while (i < dirty.size()) {
        size_t j = i + 1;
        while (j < dirty.size() && dirty[j]->Number == dirty[j - 1]->Number + 1)
            ++j;
        const size_t count = j - i;
        const uint64_t offset = BlobHeaderSize + static_cast<uint64_t>(dirty[i]->Number - 1) * m_blockSize;
        if (expectOnly) {
            ExpectWrite(static_cast<int64_t>(offset), static_cast<int64_t>(count * m_blockSize));
            i = j;
            continue;
        }
        m_writeBuffer.resize(count * m_blockSize);
        for (size_t k = 0; k < count; ++k)
            dirty[i + k]->StoreToFile(m_writeBuffer.data() + k * m_blockSize, offset + k * m_blockSize);
        WriteBufferAt(static_cast<int64_t>(offset), m_writeBuffer.data(),
                      static_cast<int64_t>(count * m_blockSize));
        // Cleared after the write, so if it raises an error the blocks stay due for writing.
        for (size_t k = 0; k < count; ++k)
            dirty[i + k]->SetModified(false);
        NoteWritten();
        i = j;
    }
    return true;
}

// Empties the cache into the pool without writing, so unwritten changes are lost.
void TBlobFile::ClearCache() {
    m_dirty.Changed();
    for (auto& block : m_cache.TakeAll())
        m_pool.Return(std::move(block));
}

// Brings the cache back to its configured size after it had to grow. If eviction stops at 120
// blocks where 100 are configured, the capacity stays at 120 so that it does not fall below what
// is cached.
void TBlobFile::TrimCache() {
    const size_t size = CacheSizeFromSettings();
    while (m_cache.Count() > size)
        if (!EvictOne()) break;
    m_cache.SetCapacity(std::max(m_cache.Count(), size));
}

// ---- Verification --------------------------------------------------------------------------------

bool TBlobFile::VerifyFreeChain(TCursorHooks* cursor, bool verifyOnly,
                                const std::unordered_set<int32_t>& live, bool rebuild) {
    const std::string suffix = verifyOnly ? "" : ", error fixed";
    std::string fault;
    bool sound = true;
    std::unordered_set<int32_t> seen;
    // Bounded by the block count: every block once at most.
    for (int32_t n = m_header.FreeHead; n != 0 && sound && fault.empty();) {
        // A head that is no free block is the header's fault.
        const bool head = seen.empty();
        if (n < 0 || n > BlockCount() || !seen.insert(n).second) {
            // A head outside the file is the header check's line.
            sound = false;
            if (!head) fault = "Invalid free BLOB block pointer in BLOB file for block # " + Num(n);
            break;
        }
        if (live.count(n)) {
            fault = head ? "Invalid free BLOB block pointer in header"
                         : "Free BLOB block in use in BLOB file for block # " + Num(n);
            break;
        }
        TBlock* b = nullptr;
        if (!GetBlock(cursor, n, true, m_readAheadSize, b)) return false;
        const bool marked = b->MarkedFree();
        const int32_t next = b->NextBlock();
        ReleaseBlock(b);
        if (!marked)
            fault = head ? "Invalid free BLOB block pointer in header"
                         : "Free BLOB block not marked free in BLOB file for block # " + Num(n);
        n = next;
    }
    if (!fault.empty()) {
        sound = false;
        if (cursor) cursor->ReportLogLine(Utf8Cut(fault + suffix, MaxEngineText));
    }
    // With every value's blocks known and the free chain whole, a block on neither is lost: no
    // value holds its bytes and no write will take it. The rebuild below takes it back.
    if (sound && rebuild) {
        int32_t lost = 0, firstLost = 0;
        for (int32_t n = 1; n <= BlockCount(); ++n)
            if (!live.count(n) && !seen.count(n) && lost++ == 0) firstLost = n;
        if (lost > 0) {
            sound = false;
            if (cursor)
                cursor->ReportLogLine(Utf8Cut("BLOB blocks owned by no record in BLOB file: " + Num(lost) +
                                                  ", first block # " + Num(firstLost) + suffix,
                                              MaxEngineText));
        }
    }
    if (verifyOnly) return sound;
    // Rebuilt from the blocks no value holds (which also takes back blocks that chains cut by the
    // repair left behind); emptied, leaking blocks rather than handing out a value's, when the
    // caller could not learn every value's blocks.
    SetFreeHead(0);
    if (rebuild) {
        // Going down puts the lowest number at the head: free blocks 3, 5 and 6 end up in that
        // order, so AllocateBlock reuses the front of the file first.
        for (int32_t n = BlockCount(); n >= 1; --n) {
            if (live.count(n)) continue;
            TBlock* b = nullptr;
            if (!GetBlock(cursor, n, false, 1, b)) return false;
            FreeBlock(b);
            ReleaseBlock(b);
        }
    }
    return sound;
}

// Tells how well the file's bytes match a given block size, by counting sampled headers whose
// links and used count are within range. It reads the file directly, past the cache and the
// current block size, so a size can be tried without being set.
TBlockHeaderFit TBlobFile::BlockHeadersFit(uint32_t blockSize) {
    TBlockHeaderFit fit;
    // Such a block would have no room for data; one sample without a fit reports the size as
    // unsuitable.
    if (blockSize <= BlockHeaderSize) return {1, 0};
    const int64_t size = GetFileSize();
    const int64_t whole = size > BlobHeaderSize ? (size - BlobHeaderSize) / blockSize : 0;
    const int32_t blocks = static_cast<int32_t>(std::min<int64_t>(whole, MaxBlockNumber));
    std::vector<int32_t> sample;
    // The first 64 blocks and the last one: a file of 200 blocks gives 65 samples. The last lies
    // far from the start, where a wrong size has shifted the assumed block start furthest.
    for (int32_t n = 1; n <= std::min<int32_t>(blocks, 64); ++n)
        sample.push_back(n);
    if (blocks > 64) sample.push_back(blocks);
    for (int32_t n : sample) {
        ++fit.Sampled;
        uint8_t bytes[BlockHeaderSize];
        const uint64_t at = BlobHeaderSize + static_cast<uint64_t>(n - 1) * blockSize;
        // A block that cannot be read in full counts as sampled but not as fitting.
        if (ReadBufferAt(static_cast<int64_t>(at), bytes, BlockHeaderSize, true) < BlockHeaderSize) continue;
        if (m_cipher) m_cipher->UnscrambleAt(TTableFileKind::Blob, at, bytes, BlockHeaderSize);
        const TBlockHeader h = DecodeBlockHeader(bytes);
        if (h.Prev >= 0 && h.Prev <= blocks && h.Next >= 0 && h.Next <= blocks &&
            h.Used <= blockSize - BlockHeaderSize)
            ++fit.Fitting;
    }
    return fit;
}

void TBlobFile::CheckVersion() const {
    if (m_header.Version != BlobFileVersion)
        RaiseError(CELLAR_OLDVERSION, "BLOB file version " + Num(m_header.Version));
}

// Raises an error for a wrong version or a free head outside the file. It neither walks the chain
// nor mends anything, and it judges the head by the file's size, not by the header's count.
void TBlobFile::VerifyStructure() {
    CheckVersion();
    const int64_t size = GetFileSize();
    const int64_t blocks = size > BlobHeaderSize ? (size - BlobHeaderSize) / m_blockSize : 0;
    const int32_t head = m_header.FreeHead;
    if (head != 0 && (blocks == 0 || head < 0 || head > blocks))
        RaiseError(CELLAR_HEADERCORRUPT, "free block head " + Num(head));
}

// Compares the header with the file's size and, unless verifyOnly is set, corrects it in memory,
// leaving the write to WriteHeader. The chain checks take their bounds from the block count, so
// this has to run before them in a repair. The result tells whether the header was sound as found.
bool TBlobFile::VerifyOrRepairHeader(TCursorHooks* cursor, bool verifyOnly) {
    bool sound = true;
    auto report = [&](const std::string& text) {
        sound = false;
        if (cursor) cursor->ReportLogLine(verifyOnly ? text : text + ", error fixed");
    };
    const int64_t size = GetFileSize();
    int64_t blocks = 0;
    if (size > BlobHeaderSize) {
        const int64_t rest = size - BlobHeaderSize;
        blocks = rest / m_blockSize;
        // With 1300 bytes behind the file header and 512-byte blocks there are 2 whole blocks and
        // a remainder of 276 bytes.
        const int64_t remainder = rest % m_blockSize;
        if (remainder != 0) {
            report("BLOB blocks not aligned on even block size boundaries");
            if (!verifyOnly) {
                {
                    TFileSectionGuard guard(*this);
                    Seek(soFromEnd, -remainder);
                    WriteBuffer(nullptr, 0);
                }
                if (Settings().ForceBufferFlush) FlushFile();
            }
        }
    }
    // The next number must be one past the whole blocks in the file, so 2 blocks require 3.
    if (m_header.NextBlockNumber != blocks + 1) {
        report("Physical BLOB block count not correct");
        if (!verifyOnly)
            m_header.NextBlockNumber = static_cast<int32_t>(std::min<int64_t>(blocks, MaxBlockNumber) + 1);
    }
    const int32_t head = m_header.FreeHead;
    // Just the range is tested here; whether the head really is a free block is checked by
    // VerifyFreeChain.
    if ((head != 0 && blocks == 0) || head < 0 || head > blocks) {
        report("Invalid free BLOB block pointer in header");
        if (!verifyOnly) m_header.FreeHead = 0;
    }
    if (!verifyOnly) {
        // The count now comes from the file's size, so it no longer exceeds the file and blocks
        // may be allocated again.
        m_countBeyondFile = false;
        m_header.Version = BlobFileVersion;
        m_header.HeaderChanged = 1;
    }
    return sound;
}

} // namespace vorn
