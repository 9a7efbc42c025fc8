// The cursor's BLOB buffers: open values kept whole in memory, written back as block chains when
// their record is posted.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/CursorGuards.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/DataCursorShared.h"
#include "dbengine/files/BlobFile.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/table/DataTable.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace vorn {

namespace {

// Bounds the attempts LoadBlob makes before it gives up with a lock timeout, so that a table under
// constant change cannot keep a reader in its loop forever.
constexpr int RestartLimit = 16;

// A BLOB field in a record is a flag byte at Offset (0 for blank), a 32-bit reference, then a
// 32-bit revision. The sign of the reference carries meaning: above zero it is the first block of
// a stored chain, zero means no chain, and below zero it is the negated Identity of an open
// buffer, so -7 leads to the buffer with Identity 7.
int32_t ReferenceOf(const uint8_t* record, const TFieldDescriptor& d) {
    return ReadInt32LE(record + d.Offset + 1);
}
// The flag byte and the four bytes of the reference come first, hence the 5. ReadBlobChain demands
// this same number in each block it visits, which ties the chain to the record that names it.
int32_t RevisionOf(const uint8_t* record, const TFieldDescriptor& d) {
    return ReadInt32LE(record + d.Offset + 5);
}

// Whether record n as it stands (the caller holds the read lock) still names the chain that begins
// at `first` with `revision` in field d. False when it no longer can be read as such.
bool StoredRecordNamesChain(TDataTable& table, TCursorHooks* hooks, int32_t n, const TFieldDescriptor& d,
                            int32_t first, int32_t revision) {
    if (n < 1 || n > table.PhysicalRecordCount()) return false;
    TRecordPin r(table.DataFile());
    // A record that cannot be fetched counts as one that no longer names the chain, so LoadBlob
    // then reports a changed record and not a damaged file.
    if (!table.DataFile().GetRecord(hooks, n, false, false, true, r.Record())) return false;
    const uint8_t* image = r->Buffer();
    return GetRecordStatus(image) == rsInUse && ReferenceOf(image, d) == first &&
           RevisionOf(image, d) == revision;
}

// Releases a held block on every way out.
int32_t BlocksFor(size_t bytes, uint32_t perBlock) {
    // Rounds up and never goes below one. With 500 bytes per block, 1001 bytes give (1001 + 499) /
    // 500 = 3 blocks, and 0 bytes still give 1.
    return std::max<int32_t>(1, static_cast<int32_t>((bytes + perBlock - 1) / perBlock));
}

} // namespace

// Looks the field up by its FieldNumber or by its position counted from 1. The search covers
// m_fields only, so a position here is one in the table's own fields even while a field list is
// installed. A null result comes with the reason in code: no such field, or a field that is not a
// BLOB.
const TFieldDescriptor* TDataCursor::BlobField(int field, bool byNumber, uint16_t& code) const {
    code = 0;
    const TFieldDescriptor* d = nullptr;
    if (byNumber) {
        for (const TFieldDescriptor& f : m_fields)
            if (f.FieldNumber == field) d = &f;
    } else if (field >= 1 && field <= static_cast<int>(m_fields.size())) {
        d = &m_fields[static_cast<size_t>(field - 1)];
    }
    if (d == nullptr) {
        code = CELLAR_OUTOFRANGE;
        return nullptr;
    }
    if (!d->IsBlob()) {
        code = CELLAR_NOTABLOB;
        return nullptr;
    }
    return d;
}

// Only a negative reference can name a buffer; zero and block numbers return null at once. Null
// for a negative reference means the record still names a buffer that has since been dropped, and
// callers turn that into an error code.
TBlobBuffer* TDataCursor::FindBlob(int32_t reference) const {
    if (reference >= 0) return nullptr;
    for (const auto& b : m_blobs)
        if (-b->Identity == reference) return b.get();
    return nullptr;
}

// Has to run after each change of the value, because the flag byte follows whether Data is empty.
// The revision bytes stay as they were until StampBlobRevisions gives a changed value its new
// number.
void TDataCursor::WriteBlobIdentity(uint8_t* record, const TFieldDescriptor& desc,
                                    const TBlobBuffer& blob) const {
    WriteInt32LE(record + desc.Offset + 1, -blob.Identity);
    record[desc.Offset] = blob.Data.empty() ? 0 : 1;
}

// Destroys the buffer, so the caller's pointer dangles afterwards. Anything still needed from it
// must be copied first, as FreeBlob does with ServerReference.
void TDataCursor::DropBlob(TBlobBuffer* blob) {
    m_blobs.erase(std::remove_if(m_blobs.begin(), m_blobs.end(), [&](auto& b) { return b.get() == blob; }),
                  m_blobs.end());
}

// Reads the whole value into a buffer and puts the buffer's negated Identity into the record in
// place of the block number. That negative reference is how the other BLOB calls find the buffer,
// so they must be given the same record or a copy made after the open.
uint16_t TDataCursor::OpenBlob(int field, uint8_t* record, uint8_t mode, bool byNumber, bool freeWithRecord,
                               uint32_t& size) {
    size = 0;
    if (ServerKeepsBlobs()) return RemoteOpenBlob(field, record, mode, byNumber, freeWithRecord, size);
    uint16_t code = 0;
    const TFieldDescriptor* d = BlobField(field, byNumber, code);
    if (!d) return code;
    const int32_t reference = ReferenceOf(record, *d);
    // The value is already open: the buffer is shared and nothing is read again, so edits not yet
    // posted are visible to the second opener.
    if (reference < 0) {
        TBlobBuffer* blob = FindBlob(reference);
        if (!blob) return CELLAR_INVALIDBLOBOFFSET;
        // In mode 2 a different freeWithRecord converts the buffer instead of counting one more
        // plain open. OpenCount rises only when the flag turns true: a buffer with count 1 that is
        // converted to false stays at 1, and a single FreeBlob then releases it.
        if (mode == 2 && blob->FreeWithRecord != freeWithRecord) {
            blob->FreeWithRecord = freeWithRecord;
            blob->Mode = 2;
            if (freeWithRecord) ++blob->OpenCount;
        } else {
            ++blob->OpenCount;
        }
        size = static_cast<uint32_t>(blob->Data.size());
        return 0;
    }
    // The limit concerns new buffers only; a value that is already open returned above and can be
    // opened again with the list full.
    if (m_blobs.size() >= MaxOpenBlobs) return CELLAR_OPENBLOBLIMIT;
    auto blob = std::make_unique<TBlobBuffer>();
    // An identity has to be above zero. It is stored negated, and a zero in the record would read
    // as a field with no chain.
    blob->Identity = m_nextBlobIdentity++;
    if (m_nextBlobIdentity <= 0) m_nextBlobIdentity = 1;
    blob->FieldNumber = d->FieldNumber;
    blob->FirstBlock = reference;
    blob->Mode = mode;
    blob->FreeWithRecord = freeWithRecord;
    // The revision and record number of the caller's copy are kept so that LoadBlob can tell a
    // damaged chain from a record that was changed in the meantime.
    blob->Revision = RevisionOf(record, *d);
    blob->RecordNumber = GetRecordLink(record);
    if (m_remote) {
        // The server reads the value (an empty one too: it names every value it opened).
        const uint16_t result = RemoteLoadBlob(*blob, *d, record);
        if (result != 0) return result;
    } else if (reference > 0) {
        // A positive reference needs a BLOB file to point into, so its absence is reported as
        // corruption. With reference 0 nothing is loaded and the buffer starts out empty.
        if (!m_table->BlobFileOpen()) return CELLAR_MEMOCORRUPT;
        try {
            LoadBlob(*blob);
        } catch (const ECellarEngineError& e) {
            return e.ErrorCode;
        }
    }
    blob->OpenCount = 1;
    const TIndexDescriptor text =
        m_remote ? TIndexDescriptor{} : m_table->IndexFile().GetIndexDescriptor(SysTextIndex);
    // A field covered by the text index also keeps the value as it was on opening, since Data may
    // be edited later. The list of field numbers ends at its first 0. A remote cursor consults no
    // local index and starts from a default descriptor.
    for (int p = 0; p < MaxKeyFields && text.FieldNumbers[p] != 0; ++p)
        if (text.FieldNumbers[p] == d->FieldNumber) blob->OpeningCopy = blob->Data;
    // The record and m_blobs change only once the value has been loaded, so an open that fails
    // leaves both as they were.
    WriteBlobIdentity(record, *d, *blob);
    size = static_cast<uint32_t>(blob->Data.size());
    m_blobs.push_back(std::move(blob));
    return 0;
}

// Follows a chain from its first block and collects the value in data. False means that GetBlock
// gave up and the whole read has to be started again; a chain that contradicts itself or its
// record raises instead. In both cases data may be partly filled and must not be used.
bool ReadBlobChain(TBlobFile& file, TCursorHooks* hooks, int32_t first, int32_t revision,
                   std::vector<uint8_t>& data) {
    const uint32_t perBlock = file.DataBytesPerBlock();
    THeldBlock hold(file);
    TBlock* block = nullptr;
    if (!file.GetBlock(hooks, first, false, 1, block)) return false;
    hold.Reset(block);
    // Checked before anything else in the block is used: with another revision the block belongs
    // to some other value, and its size and link say nothing about this one.
    if (block->Revision() != revision)
        file.RaiseError(CELLAR_MEMOCORRUPT, "BLOB chain at block " + std::to_string(first) + " of revision " +
                                                std::to_string(block->Revision()) + ", its record names " +
                                                std::to_string(revision));
    // The size is tested before the buffer is allocated, so that a damaged number cannot ask for a
    // negative or absurd amount of memory.
    const int32_t total = block->TotalSize();
    if (total < 0 || total > file.MaxValueBytes())
        file.RaiseError(CELLAR_MEMOCORRUPT, "BLOB size " + std::to_string(total) + " beyond the file");
    data.assign(static_cast<size_t>(total), 0);
    size_t done = 0;
    // Remembers the visited blocks, so that a chain whose links run in a circle ends in an error
    // and not in an endless loop.
    std::set<int32_t> seen{first};
    for (;;) {
        // With 500 bytes per block and a value of 1200, the passes read 500, 500 and 200 bytes.
        // For an empty value want is 0 and the loop ends on its first pass.
        const size_t want = std::min<size_t>(perBlock, data.size() - done);
        const size_t got = want == 0 ? 0 : hold.Get()->ReadData(0, want, data.data() + done);
        done += got;
        // A short read leaves the loop as well; the comparison of done with the size after the
        // loop then reports it.
        if (got < want || done >= data.size()) break;
        const int32_t next = hold.Get()->NextBlock();
        if (next == 0) break;
        if (next < 0 || next > file.BlockCount())
            file.RaiseError(CELLAR_MEMOCORRUPT, "BLOB chain leaves the file");
        if (!seen.insert(next).second) file.RaiseError(CELLAR_MEMOCORRUPT, "BLOB chain uses a block twice");
        TBlock* nextBlock = nullptr;
        // Passes along how many blocks the rest of the value needs: with 700 bytes left and 500
        // per block that is 2.
        if (!file.GetBlock(hooks, next, true, BlocksFor(data.size() - done, perBlock), nextBlock))
            return false;
        // The hold moves on only after the next block has been obtained. From here hold.Get() is
        // the block that the next pass reads.
        hold.Reset(nextBlock);
        if (nextBlock->Revision() != revision)
            file.RaiseError(CELLAR_MEMOCORRUPT,
                            "BLOB block " + std::to_string(next) + " of another revision");
    }
    // Reached with bytes missing when a block gave too few or the links ended before the announced
    // size was filled.
    if (done < data.size()) file.RaiseError(CELLAR_ENDOFBLOB);
    return true;
}

// Works on the stored value only: a blank field or a negative reference to an open buffer gives an
// empty text. The caller must hold the table exclusively, because a read that would need a restart
// is raised as an error here and not repeated.
std::string TextIndexFieldText(TDataTable& table, TCursorHooks* hooks, const uint8_t* record,
                               const TFieldDescriptor& d) {
    if (!d.IsBlob()) return GetFieldString(record, d);
    const int32_t reference = ReferenceOf(record, d);
    if (record[d.Offset] == 0 || reference <= 0 || !table.BlobFileOpen()) return {};
    std::vector<uint8_t> data;
    if (!ReadBlobChain(table.BlobFile(), hooks, reference, RevisionOf(record, d), data))
        table.BlobFile().RaiseError(CELLAR_LOCKTIMEOUT, "BLOB file changed under an exclusive hold");
    return std::string(data.begin(), data.end());
}

void TDataCursor::LoadBlob(TBlobBuffer& blob) {
    for (int attempt = 0; attempt < RestartLimit; ++attempt) {
        // The bracket lives for one attempt. After a read that returned false it is closed at the
        // end of the pass and a new one opened, so each attempt sees the table afresh.
        TReadBracket bracket(*this);
        bool read = false;
        try {
            read = ReadBlobChain(m_table->BlobFile(), this, blob.FirstBlock, blob.Revision, blob.Data);
        } catch (const ECellarEngineError& e) {
            // The caller's copy of the record may be older than the value: another user changed
            // it. When the record as it stands still names this very chain, the chain is damaged.
            if (e.ErrorCode != CELLAR_MEMOCORRUPT) throw;
            uint16_t code = 0;
            const TFieldDescriptor* d = BlobField(blob.FieldNumber, true, code);
            // Still inside the bracket, so the record is compared under the same read lock that
            // the failed read had. The original error goes on when the record still names the
            // chain or its field cannot be found.
            if (!d ||
                StoredRecordNamesChain(*m_table, this, blob.RecordNumber, *d, blob.FirstBlock, blob.Revision))
                throw;
            Raise(CELLAR_KEYORRECDELETED);
        }
        if (!read) continue;
        blob.Modified = false;
        return;
    }
    Raise(CELLAR_LOCKTIMEOUT, {}, {}, "table kept changing while a BLOB was read");
}

// Undoes one OpenBlob. While other opens remain only the count falls; the last one puts the stored
// reference back into the record and drops the buffer, along with any edits that were not posted.
uint16_t TDataCursor::FreeBlob(int field, uint8_t* record, bool byNumber) {
    if (ServerKeepsBlobs()) return RemoteBlob(rbFree, field, byNumber, record, {}, nullptr);
    uint16_t code = 0;
    const TFieldDescriptor* d = BlobField(field, byNumber, code);
    if (!d) return code;
    TBlobBuffer* blob = FindBlob(ReferenceOf(record, *d));
    if (!blob) return CELLAR_INVALIDBLOBHANDLE;
    if (blob->OpenCount > 0) --blob->OpenCount;
    if (blob->OpenCount == 0) {
        const int32_t serverReference = blob->ServerReference;
        // The record names the chain on the file again. A FirstBlock of 12 writes reference 12 and
        // flag 1, a FirstBlock of 0 writes 0 and 0.
        WriteInt32LE(record + d->Offset + 1, blob->FirstBlock);
        record[d->Offset] = blob->FirstBlock > 0 ? 1 : 0;
        DropBlob(blob);
        // The server frees what it opened for the value; the buffer is gone whatever it answers.
        if (m_remote) return RemoteFreeBlobValue(serverReference, *d, record);
    }
    return 0;
}

uint16_t TDataCursor::GetBlob(int field, const uint8_t* record, uint32_t offset, void* destination,
                              uint32_t count, uint32_t& bytesRead, bool byNumber) {
    if (ServerKeepsBlobs())
        return RemoteGetBlob(field, record, offset, destination, count, bytesRead, byNumber);
    bytesRead = 0;
    uint16_t code = 0;
    const TFieldDescriptor* d = BlobField(field, byNumber, code);
    if (!d) return code;
    const TBlobBuffer* blob = FindBlob(ReferenceOf(record, *d));
    if (!blob) return CELLAR_INVALIDBLOBHANDLE;
    const uint64_t size = blob->Data.size();
    // The sum is formed in 64 bits because offset and count together can exceed 32.
    if (static_cast<uint64_t>(offset) + count <= size) {
        std::memcpy(destination, blob->Data.data() + offset, count);
        bytesRead = count;
        return 0;
    }
    // A read across the end delivers what there is and still returns CELLAR_ENDOFBLOB. With 10
    // bytes stored, offset 8 and count 5 copy 2 bytes, so a caller has to look at bytesRead with
    // this code too. From offset 10 on nothing is copied.
    if (offset < size) {
        bytesRead = static_cast<uint32_t>(size - offset);
        std::memcpy(destination, blob->Data.data() + offset, bytesRead);
    }
    return CELLAR_ENDOFBLOB;
}

// Changes the buffer only; the file sees the new value when WriteRecordBlobs runs for the record.
uint16_t TDataCursor::PutBlob(int field, uint8_t* record, uint32_t offset, const void* source, uint32_t count,
                              bool byNumber) {
    if (ServerKeepsBlobs()) return RemotePutBlob(field, record, offset, source, count, byNumber);
    uint16_t code = 0;
    const TFieldDescriptor* d = BlobField(field, byNumber, code);
    if (!d) return code;
    TBlobBuffer* blob = FindBlob(ReferenceOf(record, *d));
    if (!blob) return CELLAR_INVALIDBLOBHANDLE;
    const uint64_t end = static_cast<uint64_t>(offset) + count;
    // The total goes into the first block as a signed 32-bit number, which sets the largest size a
    // value may have.
    if (end > 0x7FFFFFFF) return CELLAR_INVALIDBLOBLEN;
    // Writing past the end fills the gap with zeros. Putting 4 bytes at offset 15 into a value of
    // 10 makes 19 bytes, with 10 to 14 zero.
    if (end > blob->Data.size()) blob->Data.resize(static_cast<size_t>(end), 0);
    if (count > 0) std::memcpy(blob->Data.data() + offset, source, count);
    blob->Modified = true;
    WriteBlobIdentity(record, *d, *blob);
    return 0;
}

uint16_t TDataCursor::TruncateBlob(int field, uint8_t* record, uint32_t newSize, bool byNumber) {
    uint32_t unused = 0;
    if (ServerKeepsBlobs()) return RemoteBlobSize(rbTruncate, field, record, newSize, unused, byNumber);
    uint16_t code = 0;
    const TFieldDescriptor* d = BlobField(field, byNumber, code);
    if (!d) return code;
    TBlobBuffer* blob = FindBlob(ReferenceOf(record, *d));
    if (!blob) return CELLAR_INVALIDBLOBHANDLE;
    if (newSize > 0x7FFFFFFF) return CELLAR_INVALIDBLOBLEN;
    // The value can grow here too, with zeros at its end. An unchanged size does not mark it as
    // modified, which saves writing a new chain for nothing.
    if (newSize != blob->Data.size()) {
        blob->Data.resize(newSize, 0);
        // Resizing to zero keeps the memory allocated, so a large emptied value gives it back
        // explicitly.
        if (newSize == 0) blob->Data.shrink_to_fit();
        blob->Modified = true;
    }
    WriteBlobIdentity(record, *d, *blob);
    return 0;
}

// Answers for open values only; a field that still holds a block number gives
// CELLAR_INVALIDBLOBHANDLE.
uint16_t TDataCursor::GetBlobSize(int field, const uint8_t* record, uint32_t& size, bool byNumber) {
    if (ServerKeepsBlobs()) return RemoteBlobSize(rbSize, field, record, 0, size, byNumber);
    size = 0;
    uint16_t code = 0;
    const TFieldDescriptor* d = BlobField(field, byNumber, code);
    if (!d) return code;
    const TBlobBuffer* blob = FindBlob(ReferenceOf(record, *d));
    if (!blob) return CELLAR_INVALIDBLOBHANDLE;
    size = static_cast<uint32_t>(blob->Data.size());
    return 0;
}

// Frees once for each field with a negative reference and a set flag. A buffer that was opened
// twice therefore stays, with its count at 1.
void TDataCursor::FreeRecordBlobs(uint8_t* record) {
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const TFieldDescriptor& d = m_fields[i];
        if (!d.IsBlob() || ReferenceOf(record, d) >= 0 || record[d.Offset] == 0) continue;
        CheckResult(FreeBlob(static_cast<int>(i + 1), record, false), d.Name);
    }
}

// Drops buffers without touching any record. References to them stay negative and lead nowhere, so
// the caller has to replace those references or discard the record. With all false only the
// buffers marked FreeWithRecord go.
void TDataCursor::FreeAllBlobs(bool all, bool localOnly) {
    if (m_remote && m_opened) {
        if (ServerKeepsBlobs()) {
            m_remote->FreeAllBlobs(all); // the server keeps the buffers
            return;
        }
        if (!localOnly) m_remote->FreeAllBlobs(all);
    }
    // Runs backwards so that an erase does not shift the entries still to be visited.
    for (size_t i = m_blobs.size(); i-- > 0;)
        if (all || m_blobs[i]->FreeWithRecord)
            m_blobs.erase(m_blobs.begin() + static_cast<std::ptrdiff_t>(i));
}

// Leaves each BLOB field open with an empty buffer. The stored chains are not touched yet: a value
// that had bytes is now marked modified, and SaveModifiedBlobs queues its chain for release when
// the record is written.
void TDataCursor::EmptyRecordBlobs(uint8_t* record) {
    for (const TFieldDescriptor& d : m_fields) {
        if (!d.IsBlob()) continue;
        uint32_t size = 0;
        uint16_t code = OpenBlob(d.FieldNumber, record, 2, true, true, size);
        if (code == 0) code = TruncateBlob(d.FieldNumber, record, 0, true);
        if (code != 0) Raise(code, d.Name);
    }
}

// Has to come before SaveModifiedBlobs, because SaveBlob stamps each block with the buffer's
// revision and the record must carry that same number. It also has to precede StoreBlobReferences,
// since a field is recognised by its negative reference.
void TDataCursor::StampBlobRevisions(uint8_t* record, bool byNumber) {
    (void)byNumber;
    for (auto& blob : m_blobs) {
        if (!blob->Modified) continue;
        blob->Revision = m_table->DataFile().NextBlobRevision();
        for (const TFieldDescriptor& d : m_fields)
            if (d.FieldNumber == blob->FieldNumber && ReferenceOf(record, d) == -blob->Identity)
                WriteInt32LE(record + d.Offset + 5, blob->Revision);
    }
}

bool TDataCursor::SaveModifiedBlobs() {
    bool written = false;
    int32_t recordNumber = 0;
    bool first = true;
    for (auto& blob : m_blobs) {
        if (!blob->Modified) continue;
        // One post writes one record, so changed values of two records in the list mean that the
        // buffers no longer fit the record being written.
        if (!first && blob->RecordNumber != recordNumber)
            Raise(CELLAR_MEMOCORRUPT, {}, {}, "changed BLOB values of different records");
        first = false;
        recordNumber = blob->RecordNumber;
        // An empty value has no chain at all: its old one is queued for release and FirstBlock
        // becomes 0.
        if (blob->Data.empty())
            FreeBlobBlocks(*blob);
        else
            SaveBlob(*blob);
        blob->Modified = false;
        written = true;
    }
    return written;
}

// Despite the word Free, no block is released here. The chain is only noted in m_replacedChains,
// and FreeReplacedChains gives it back later.
void TDataCursor::FreeBlobBlocks(TBlobBuffer& blob) {
    if (blob.FirstBlock > 0) m_replacedChains.push_back(blob.FirstBlock);
    blob.FirstBlock = 0;
}

// Call it only when the record with the new references is on the file; before that the old chain
// is still the one the stored record names. True means that at least one chain was released.
bool TDataCursor::FreeReplacedChains() {
    const std::vector<int32_t> chains = std::move(m_replacedChains);
    m_replacedChains.clear();
    for (int32_t first : chains) {
        int32_t block = first;
        // The chain no longer belongs to any record: its revisions are overwritten as it goes.
        if (!m_table->BlobFile().FreeChain(this, block, 0, 0, true))
            Raise(CELLAR_LOCKTIMEOUT, {}, {}, "BLOB file changed under the write lock");
    }
    return !chains.empty();
}

void TDataCursor::SaveBlob(TBlobBuffer& blob) {
    // A value is written into a new chain; the old one stays whole until the record that points
    // at the new chain is on the file (FreeReplacedChains), so that a write cut off at any point
    // leaves the record with a chain that holds its value.
    TBlobFile& file = m_table->BlobFile();
    const uint32_t perBlock = file.DataBytesPerBlock();
    // Queues the old chain first, because FirstBlock is about to be overwritten and with it the
    // only note of where that chain begins.
    FreeBlobBlocks(blob);
    THeldBlock hold(file);
    TBlock* block = nullptr;
    if (!file.AllocateBlock(this, block))
        Raise(CELLAR_LOCKTIMEOUT, {}, {}, "BLOB file changed under the write lock");
    hold.Reset(block);
    block->SetPrev(0);
    block->SetNextBlock(0);
    blob.FirstBlock = block->BlockNumber();
    block->SetRevision(blob.Revision);
    // Only the first block carries the size of the value; the later ones get 0, and ReadBlobChain
    // takes the total from the first alone.
    block->SetTotalSize(static_cast<int32_t>(blob.Data.size()));
    size_t done = 0;
    for (;;) {
        const size_t n = std::min<size_t>(perBlock, blob.Data.size() - done);
        hold.Get()->WriteData(0, n, blob.Data.data() + done);
        done += n;
        if (done >= blob.Data.size()) break;
        TBlock* next = nullptr;
        // A further block is allocated only while bytes remain, so a chain has no empty block at
        // its end. With 500 bytes per block, 1000 bytes take exactly two.
        if (!file.AllocateBlock(this, next))
            Raise(CELLAR_LOCKTIMEOUT, {}, {}, "BLOB file changed under the write lock");
        next->SetNextBlock(0);
        // Both links are set while the former block is still held; the Reset below moves the hold
        // to the new one.
        hold.Get()->SetNextBlock(next->BlockNumber());
        next->SetPrev(hold.Get()->BlockNumber());
        next->SetRevision(blob.Revision);
        next->SetTotalSize(0);
        hold.Reset(next);
    }
    if (done < blob.Data.size()) Raise(CELLAR_ENDOFBLOB);
    blob.Modified = false;
}

// Turns the negative references into block numbers, the form a record must have on the file. Needs
// SaveModifiedBlobs before it, which settles each FirstBlock. Afterwards FindBlob no longer
// reaches these buffers through the record.
void TDataCursor::StoreBlobReferences(uint8_t* record, bool byNumber) {
    (void)byNumber;
    for (auto& blob : m_blobs) {
        for (const TFieldDescriptor& d : m_fields) {
            if (d.FieldNumber != blob->FieldNumber || ReferenceOf(record, d) != -blob->Identity) continue;
            WriteInt32LE(record + d.Offset + 1, blob->FirstBlock);
            // A field without a chain carries no revision either, so the number given by
            // StampBlobRevisions is cleared again.
            if (blob->FirstBlock == 0) WriteInt32LE(record + d.Offset + 5, 0);
            record[d.Offset] = blob->FirstBlock > 0 ? 1 : 0;
        }
    }
}

// Prepares a record for the file in a fixed order: stamp revisions, write the chains, put block
// numbers into the record, drop the buffers. The caller writes the record next and may call
// FreeReplacedChains after that. True means that at least one changed value was processed.
bool TDataCursor::WriteRecordBlobs(uint8_t* record) {
    if (m_blobs.empty()) return false;
    StampBlobRevisions(record, true);
    const bool written = SaveModifiedBlobs();
    // Collected before StoreBlobReferences, because the negative references that match a buffer to
    // the record are gone after it.
    std::vector<int32_t> stored;
    for (auto& blob : m_blobs)
        for (const TFieldDescriptor& d : m_fields)
            if (d.IsBlob() && ReferenceOf(record, d) == -blob->Identity) stored.push_back(blob->Identity);
    StoreBlobReferences(record, true);
    FreeAllBlobs(false);
    // A buffer whose reference went into the record can no longer be reached through it: it goes
    // too, so that no buffer outlives its record unseen and fills the list of open values.
    m_blobs.erase(std::remove_if(m_blobs.begin(), m_blobs.end(),
                                 [&](auto& b) {
                                     return std::find(stored.begin(), stored.end(), b->Identity) !=
                                            stored.end();
                                 }),
                  m_blobs.end());
    return written;
}

// Takes full copies of the buffers and of the record, since WriteRecordBlobs drops buffers and
// rewrites references that a failed post would still need. With no open value Record stays empty,
// which RestoreBlobValues reads as nothing to restore.
TDataCursor::TBlobValues TDataCursor::KeepBlobValues(const uint8_t* record) const {
    TBlobValues kept;
    if (m_blobs.empty()) return kept;
    kept.Buffers.reserve(m_blobs.size());
    for (const auto& blob : m_blobs)
        kept.Buffers.push_back(*blob);
    kept.Record.assign(record, record + m_recordSize);
    return kept;
}

// The buffers return with their old identities, so the negative references copied back into the
// record find them again.
void TDataCursor::RestoreBlobValues(TBlobValues& kept, uint8_t* record) {
    if (kept.Record.empty()) return;
    m_blobs.clear();
    for (TBlobBuffer& blob : kept.Buffers)
        m_blobs.push_back(std::make_unique<TBlobBuffer>(std::move(blob)));
    // Only the BLOB references go back: the rest of the caller's record is as the write left it.
    for (const TFieldDescriptor& d : m_fields)
        if (d.IsBlob() && static_cast<uint32_t>(d.Offset) + 1 + d.PhysicalSize <= m_recordSize)
            std::memcpy(record + d.Offset, kept.Record.data() + d.Offset, 1 + d.PhysicalSize);
}

// An open buffer takes precedence over the file, so edits that are not posted yet show in the
// text. The record is only read, never changed.
std::string TDataCursor::MemoText(const uint8_t* record, const TFieldDescriptor& d) {
    if (record[d.Offset] == 0) return {};
    const int32_t reference = ReferenceOf(record, d);
    if (reference < 0) {
        const TBlobBuffer* open = FindBlob(reference);
        if (!open) Raise(CELLAR_INVALIDBLOBHANDLE, d.Name);
        return std::string(open->Data.begin(), open->Data.end());
    }
    if (reference == 0 || !m_table->BlobFileOpen()) return {};
    // A temporary buffer outside m_blobs serves for the read: it takes no place in the list of
    // open values and needs no FreeBlob.
    TBlobBuffer stored;
    stored.FirstBlock = reference;
    stored.Revision = RevisionOf(record, d);
    stored.FieldNumber = d.FieldNumber;
    stored.RecordNumber = GetRecordLink(record);
    LoadBlob(stored);
    return std::string(stored.Data.begin(), stored.Data.end());
}

} // namespace vorn
