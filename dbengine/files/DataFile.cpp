// A table's data file: header and field descriptors, the record cache with its read-ahead and
// batched writes, the free-record chain, and verification and repair of the header.
#include "dbengine/files/DataFile.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/base/ValueTexts.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Charset.h"
#include "platform/text/LocaleText.h"
#include "platform/text/Utf8.h"
#include "platform/values/Bcd.h"
#include "platform/values/DateTime.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

namespace vorn {

namespace {

constexpr size_t RecordBufferBlock = 64;
constexpr size_t RecordPoolCapacity = 64;
constexpr size_t CacheGrowStep = 64;
// One read fetches as many records as fit in these bytes, and at least one: 100-byte records give
// a read-ahead of 81, and records larger than 8192 bytes are read singly.
constexpr int32_t ReadAheadBytes = 8192;
// The cipher works by file position, so the description is scrambled and unscrambled at the place
// of its first character, one byte past the start of its field.
constexpr uint64_t DescriptionCharsOffset = DataHeaderOffset::Description + 1;

std::string Num(int64_t n) {
    return std::to_string(n);
}

// Counts records handed out by GetRecord and ScanRecords, cache hits included, so it is not a
// count of disk reads. Slots appended at the end are left out. Relaxed order is enough because no
// other data depends on the value.
std::atomic<uint64_t> g_recordReads{0};

} // namespace

uint64_t DataRecordReadCount() {
    return g_recordReads.load(std::memory_order_relaxed);
}

// ---- TRecord ------------------------------------------------------------------------------

TRecord::TRecord(TDataFile* file) : m_file(file) {
    Resize(file ? file->RecordSize() : 0);
}

void TRecord::Resize(uint32_t recordSize) {
    // The size is never below the record header, so the status, link and id accessors stay inside
    // the buffer even for a record made without a file. Capacity grows in blocks of 64 (70 bytes
    // take 128) and is not given back when the size shrinks.
    m_size = std::max<uint32_t>(recordSize, RecordHeaderSize);
    const size_t capacity = (m_size + RecordBufferBlock - 1) / RecordBufferBlock * RecordBufferBlock;
    if (m_buffer.size() < capacity) m_buffer.resize(capacity, 0);
}

void TRecord::SetStatus(uint8_t status) {
    SetRecordStatus(m_buffer.data(), status);
    SetModified(true);
}

void TRecord::SetLink(int32_t link) {
    SetRecordLink(m_buffer.data(), link);
    SetModified(true);
}

void TRecord::SetRecordId(int32_t id) {
    vorn::SetRecordId(m_buffer.data(), id);
    SetModified(true);
}

// The link field has two meanings: a record in use carries its own number there, any other the
// next number of the free chain. So the number is copied into the link only for a record in use;
// otherwise the chain would be cut.
void TRecord::SetRecordNumber(int32_t n) {
    Number = n;
    if (Status() == rsInUse) SetRecordLink(m_buffer.data(), n);
}

// Unscrambles in place, so the caller's buffer is changed and must not be loaded from twice.
// Number has to be set beforehand, because it replaces the link of a record in use, and fileOffset
// must be the record's true place in the file or the cipher yields garbage.
void TRecord::LoadFromFile(uint8_t* bytes, uint64_t fileOffset) {
    if (auto cipher = m_file->Cipher()) cipher->UnscrambleAt(TTableFileKind::Data, fileOffset, bytes, m_size);
    std::memcpy(m_buffer.data(), bytes, m_size);
    if (Status() == rsInUse) SetRecordLink(m_buffer.data(), Number);
    SetModified(false);
}

// The image is copied before it is scrambled, so the cached record stays readable after the write.
void TRecord::StoreToFile(uint8_t* bytes, uint64_t fileOffset) const {
    std::memcpy(bytes, m_buffer.data(), m_size);
    if (auto cipher = m_file->Cipher()) cipher->ScrambleAt(TTableFileKind::Data, fileOffset, bytes, m_size);
}

// Wipes the whole buffer and not just the current size, so that a pooled record enlarged later
// within its capacity shows no bytes of an earlier one. A new id comes from the header, which is
// thereby marked as changed. The record itself ends up unmodified; a caller that wants it written
// must mark it.
void TRecord::Clear(bool newId) {
    std::memset(m_buffer.data(), 0, m_buffer.size());
    if (newId) vorn::SetRecordId(m_buffer.data(), m_file->NextRecordId());
    SetRecordLink(m_buffer.data(), Number);
    SetModified(false);
}

TRecordStack::TRecordStack(TDataFile* file)
    : TItemPool<TRecord>(RecordPoolCapacity, [file] { return std::make_unique<TRecord>(file); }) {}

// ---- TDataFile: structure and header -----------------------------------------------------

TDataFile::TDataFile(TDataTable* owner, TTableHooks* hooks) : TTableFileHandler(owner, hooks), m_pool(this) {}

TDataFile::~TDataFile() {
    CloseQuietly();
}

// Record 1 starts here, and record n starts (n - 1) * RecordSize bytes further on. A wrong field
// count therefore shifts every record, which is why appends are refused while the descriptors are
// unreadable.
uint64_t TDataFile::DescAreaEnd() const {
    return DataHeaderSize + static_cast<uint64_t>(m_header.FieldCount) * FieldDescriptorSize;
}

// The capacity is the smaller of the record limit and what the byte budget holds: with a limit of
// 1000 and 65536 bytes, 200-byte records give 327. Negative settings count as 0. Even a capacity
// of 0 works, since TakeCacheSlot enlarges a cache that has no slot to give.
void TDataFile::SetCacheCapacityFromSettings() {
    const TFileSessionSettings s = Settings();
    int64_t count = std::max<int32_t>(s.MaxCachedRecords, 0);
    if (m_header.RecordSize > 0)
        count = std::min<int64_t>(count, std::max<int32_t>(s.RecordBufferBytes, 0) / m_header.RecordSize);
    m_cache.SetCapacity(static_cast<size_t>(count));
}

// The header comes first, because it holds the password area that unlocks the cipher and the field
// count that sizes the descriptors. The cipher comes next, because the descriptors are enciphered
// too. An exception at any step after the base open closes the file again.
void TDataFile::OpenFile() {
    if (IsOpen()) return;
    TFileHandler::OpenFile();
    TScopeExit closeOnFailure([this] { CloseQuietly(); });
    m_cipher.reset();
    m_descs.clear();
    m_descsLoaded = false;
    ReadHeader();
    CheckVersion();
    if (Encrypted() && Hooks()) {
        // The first session password that fits wins. If none does, the file still opens but stays
        // locked: ReadFieldDescs returns at once, and UsePassword loads the descriptors later.
        for (const std::string& password : Hooks()->SessionPasswords()) {
            if (auto cipher = TTableCipher::Unlock(password, m_header.PasswordArea)) {
                m_cipher = std::move(cipher);
                break;
            }
        }
    }
    ReadFieldDescs();
    SetCacheCapacityFromSettings();
    closeOnFailure.Dismiss();
}

// Cached records go back to the pool without being written, so modified ones must have gone
// through WriteModifiedRecords before this point.
void TDataFile::CloseFile() {
    m_descs.clear();
    m_descsLoaded = false;
    m_dirty.Changed();
    for (auto& record : m_cache.TakeAll())
        m_pool.Return(std::move(record));
    TFileHandler::CloseFile();
}

// Replaces the header in memory as a whole, so local changes not yet written by WriteHeader are
// lost. What the file says about the write marker is kept apart in m_markerSeen and
// m_markerTagSeen, while m_header carries the marker this object has set itself.
void TDataFile::ApplyHeader(const TDataHeader& header) {
    // A different password area (the table was recreated) invalidates the key.
    if (m_cipher && (header.Encrypted == 0 || header.PasswordArea != m_cipher->PasswordArea()))
        m_cipher.reset();
    m_header = header;
    m_header.HeaderChanged = 0;
    // Read from the file, which keeps its header while open.
    SetFixedHead(DataHeaderSize);
    // The marker belongs to the writer that set it: this process writes its own state back.
    m_markerSeen = header.WriteInProgress != 0;
    m_markerTagSeen = header.JournalTag;
    m_header.WriteInProgress = m_markerSet ? 1 : 0;
    m_header.JournalTag = m_markerSet ? m_markerTag : 0;
    m_readAheadSize = std::max<int32_t>(1, ReadAheadBytes / std::max<int32_t>(m_header.RecordSize, 1));
    // Records reach the file before the header that counts them, so a larger count is damage; an
    // append at that count would write far past the end.
    m_sizeAtHeader = -1;
    // An empty table skips the file size query. Otherwise a header that counts 10 records over a
    // file with room for 8 sets the flag, and GetRecord and AllocateRecord then refuse to add
    // records.
    m_countBeyondFile = m_header.NextRecordNumber > 1 && RecordCountOnFile() < RecordCount();
}

std::vector<uint8_t> TDataFile::ReadHeaderBytes() {
    std::vector<uint8_t> bytes(DataHeaderSize);
    // The read is allowed to come back short, so that a truncated file is reported here as a
    // corrupt header.
    const int64_t got = ReadHeadAt(0, bytes.data(), DataHeaderSize, true);
    if (got < static_cast<int64_t>(DataHeaderSize)) RaiseError(CELLAR_HEADERCORRUPT, "data header truncated");
    return bytes;
}

void TDataFile::ReadHeader(const uint8_t* bytes) {
    ApplyHeader(DecodeDataHeader(bytes ? bytes : ReadHeaderBytes().data()));
}

// Decodes the counter straight from the file and leaves m_header alone, so a caller can compare
// the two without taking over the stored header.
int32_t TDataFile::StoredChangeCounter() {
    return DecodeDataHeader(ReadHeaderBytes().data()).ChangeCounter;
}

// The marker fields are refreshed even when the counter is equal, because SetWriteMarker writes
// its bytes without moving the counter. Counters are compared for equality and not for order,
// since they wrap around.
bool TDataFile::CheckHeaderChanged(const uint8_t* bytes, bool force) {
    const TDataHeader header = DecodeDataHeader(bytes ? bytes : ReadHeaderBytes().data());
    m_markerSeen = header.WriteInProgress != 0;
    m_markerTagSeen = header.JournalTag;
    if (!force && header.ChangeCounter == m_header.ChangeCounter) return false;
    ApplyHeader(header);
    return true;
}

// The counter is raised in unsigned arithmetic, so INT32_MAX wraps instead of overflowing a signed
// value. HeaderChanged is cleared only after the write, so a write that throws leaves the header
// due for another attempt.
bool TDataFile::WriteHeader(bool force) {
    if (!force && !HeaderChanged()) return false;
    m_header.ChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(m_header.ChangeCounter) + 1u);
    m_header.EngineVersion = EngineVersionNumber;
    m_header.LastWriteTime = Now() - HeaderTimeBias;
    uint8_t bytes[DataHeaderSize];
    EncodeDataHeader(m_header, bytes);
    WriteBufferAt(0, bytes, DataHeaderSize);
    NoteWritten();
    m_header.HeaderChanged = 0;
    return true;
}

// Writes just three bytes, the flag and the tag in little-endian order, and so relies on the tag
// following the flag directly in the file. Setting the marker with tag 0x1234 writes 01 34 12.
// Other pending header changes stay in memory, and m_header is kept in step so that a later
// WriteHeader repeats the same marker.
void TDataFile::SetWriteMarker(bool set, uint16_t journalTag, bool flush) {
    m_markerSet = set;
    m_markerTag = set ? journalTag : 0;
    m_header.WriteInProgress = set ? 1 : 0;
    m_header.JournalTag = m_markerTag;
    uint8_t bytes[3] = {m_header.WriteInProgress, 0, 0};
    WriteUInt16LE(bytes + 1, m_markerTag);
    WriteBufferAt(DataHeaderOffset::WriteInProgress, bytes, sizeof bytes);
    if (flush && Settings().ForceBufferFlush) FlushFile();
}

// Moves the counter in memory and leaves the write to WriteHeader, which adds one more. The step
// of two does no harm, because CheckHeaderChanged asks only whether the counters differ.
void TDataFile::MarkHeaderChanged() {
    m_header.ChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(m_header.ChangeCounter) + 1u);
    m_header.HeaderChanged = 1;
    NoteWritten();
}

// An empty result means that the count cannot be right or the read failed, while a count of 0
// gives an empty list. Both the limit and the file size are checked before the buffer is
// allocated, so a damaged count costs no memory. An encrypted table must be unlocked before the
// call.
std::optional<std::vector<TFieldDescriptor>> TDataFile::ReadDescriptorsAt(int count) {
    if (count < 0 || count > MaxFieldCount) return std::nullopt;
    const size_t size = static_cast<size_t>(count) * FieldDescriptorSize;
    if (DataHeaderSize + size > static_cast<uint64_t>(std::max<int64_t>(GetFileSize(), 0)))
        return std::nullopt;
    std::vector<uint8_t> bytes(size);
    if (size > 0) {
        const int64_t got = ReadBufferAt(DataHeaderSize, bytes.data(), static_cast<int64_t>(size), true);
        if (got < static_cast<int64_t>(size)) return std::nullopt;
        if (m_cipher) m_cipher->UnscrambleAt(TTableFileKind::Data, DataHeaderSize, bytes.data(), size);
    }
    std::vector<TFieldDescriptor> descs;
    descs.reserve(static_cast<size_t>(count));
    for (size_t i = 0; i < static_cast<size_t>(count); ++i)
        descs.push_back(DecodeFieldDescriptor(bytes.data() + i * FieldDescriptorSize));
    return descs;
}

void TDataFile::ReadFieldDescs() {
    if (!Unlocked()) return; // enciphered with a key not known yet (UsePassword reads them)
    // A field count the file cannot hold leaves no descriptors: the structure check refuses the
    // table, and a repair learns the count from the files (FieldLayout.h).
    std::optional<std::vector<TFieldDescriptor>> descs = ReadDescriptorsAt(m_header.FieldCount);
    // The descriptors count as loaded even when they could not be read; m_descsUnreadable tells
    // that case from a table without fields. m_descsLoaded stays false only on the early return
    // above, which is what makes UsePassword read them later.
    m_descsUnreadable = !descs;
    m_descs = descs ? std::move(*descs) : std::vector<TFieldDescriptor>{};
    m_descsChanged = false;
    m_descsLoaded = true;
}

// Puts another layout in place of the one in the header. The header fields are set first, because
// cache capacity, read-ahead and the count check are all worked out from them. The cache is
// emptied without writing, since its records were cut by the former size. Without keep, nothing
// here asks for the layout to be written.
void TDataFile::TakeLayout(const TDataHeader& header, std::vector<TFieldDescriptor> descs, bool keep) {
    m_header.FieldCount = header.FieldCount;
    m_header.RecordSize = header.RecordSize;
    m_header.BlobFieldCount = header.BlobFieldCount;
    m_header.BlobBlockSize = header.BlobBlockSize;
    m_descs = std::move(descs);
    m_descsUnreadable = false;
    m_descsLoaded = true;
    ClearCache();
    SetCacheCapacityFromSettings();
    m_readAheadSize = std::max<int32_t>(1, ReadAheadBytes / std::max<int32_t>(m_header.RecordSize, 1));
    m_countBeyondFile = m_header.NextRecordNumber > 1 && RecordCountOnFile() < RecordCount();
    if (keep) {
        m_descsChanged = true;
        m_header.HeaderChanged = 1;
    }
}

// Takes the structure as handed in and does not touch the file. Cache capacity, read-ahead and the
// count check are not worked out here, unlike in ApplyHeader and TakeLayout.
void TDataFile::LoadRemoteStructure(const TDataHeader& header, std::vector<TFieldDescriptor> descs) {
    m_header = header;
    m_header.HeaderChanged = 0;
    m_header.WriteInProgress = 0;
    m_descs = std::move(descs);
    m_descsChanged = false;
    m_descsLoaded = true;
}

bool TDataFile::WriteFieldDescs() {
    if (!m_descsChanged) return false;
    // Without the key the descriptors would go out in plain form over enciphered ones.
    if (!Unlocked()) RaiseError(CELLAR_NOTSUFFTABLERIGHTS);
    const size_t size = m_descs.size() * FieldDescriptorSize;
    m_writeBuffer.assign(size, 0);
    for (size_t i = 0; i < m_descs.size(); ++i)
        EncodeFieldDescriptor(m_descs[i], m_writeBuffer.data() + i * FieldDescriptorSize);
    // The block is scrambled as one piece at the offset where ReadDescriptorsAt unscrambles it;
    // the two must stay alike. m_writeBuffer is scratch space shared with WriteModifiedRecords, so
    // nothing in it outlives a call.
    if (m_cipher) m_cipher->ScrambleAt(TTableFileKind::Data, DataHeaderSize, m_writeBuffer.data(), size);
    if (size > 0) WriteBufferAt(DataHeaderSize, m_writeBuffer.data(), static_cast<int64_t>(size));
    if (Settings().ForceBufferFlush) FlushFile();
    NoteWritten();
    m_descsChanged = false;
    return true;
}

// Encodes the header as it stands in memory, with changes that may not have reached the file.
std::vector<uint8_t> TDataFile::GetHeader() const {
    std::vector<uint8_t> bytes(DataHeaderSize);
    EncodeDataHeader(m_header, bytes.data());
    return bytes;
}

// With newKey, as CreateDataFile calls it, a fresh cipher is made for the password. Otherwise the
// password must open the existing password area, because the records in the file are enciphered
// with that key; a wrong one raises before the cipher or the description is touched. For a table
// that is not encrypted the password is ignored and the area zeroed.
void TDataFile::StoreTableInfo(const std::string& password, const std::string& description, bool newKey) {
    const std::string text = Utf8Cut(description, DescriptionCapacity);
    if (Encrypted()) {
        const std::string pw = Utf8Cut(password, PasswordCapacity);
        if (newKey) {
            m_cipher = TTableCipher::CreateForPassword(pw, m_header.PasswordArea);
        } else {
            auto cipher = TTableCipher::Unlock(pw, m_header.PasswordArea);
            if (!cipher)
                RaiseError(CELLAR_INVALIDPASSWORD,
                           "the password of an encrypted table changes only with a copy");
            m_cipher = std::move(cipher);
        }
        std::string stored = text;
        m_cipher->ScrambleAt(TTableFileKind::Data, DescriptionCharsOffset, stored.data(), stored.size());
        m_header.StoredDescription = std::move(stored);
    } else {
        m_header.PasswordArea.fill(0);
        m_header.StoredDescription = text;
    }
}

void TDataFile::SetTableInfo(const std::string& password, const std::string& description,
                             int32_t lastRecordId, uint16_t userMajor, uint16_t userMinor) {
    // This call can raise, so it comes before the other fields are changed. The result stays in
    // memory until WriteHeader runs.
    StoreTableInfo(password, description, false);
    m_header.LastRecordId = lastRecordId;
    m_header.UserMajorVersion = userMajor;
    m_header.UserMinorVersion = userMinor;
    m_header.HeaderChanged = 1;
}

// A locked table gives an empty description, not an error, so an empty result does not prove that
// there is none.
std::string TDataFile::GetDescription() const {
    if (!Encrypted()) return m_header.StoredDescription;
    if (!m_cipher) return {};
    std::string text = m_header.StoredDescription;
    m_cipher->UnscrambleAt(TTableFileKind::Data, DescriptionCharsOffset, text.data(), text.size());
    return text;
}

// Builds header and descriptors in memory, then creates the file. It writes neither of them itself
// but marks both as changed, so the caller must follow with WriteHeader and WriteFieldDescs before
// the file can be opened as a table.
void TDataFile::CreateDataFile(uint16_t languageId, uint16_t sortId, uint16_t userMajor, uint16_t userMinor,
                               bool encrypted, const std::string& password, const std::string& description,
                               uint32_t blobBlockSize, const std::vector<TFieldDescriptor>& descs) {
    if (descs.size() > static_cast<size_t>(MaxFieldCount)) RaiseError(CELLAR_FLDLIMIT);
    TDataHeader header;
    header.LanguageId = languageId;
    header.SortId = sortId;
    header.UserMajorVersion = userMajor;
    header.UserMinorVersion = userMinor;
    header.Encrypted = encrypted ? 1 : 0;
    m_cipher.reset();
    m_header = header;
    m_markerSeen = m_markerSet = false;
    m_markerTag = m_markerTagSeen = 0;
    m_header.FieldCount = static_cast<uint16_t>(descs.size());
    m_header.BlobBlockSize = blobBlockSize;

    std::vector<TFieldDescriptor> copy = descs;
    int blobs = 0;
    for (TFieldDescriptor& d : copy) {
        d.ClearCursorPart();
        if (d.FieldType == ftBlob && ++blobs > MaxBlobFieldCount) RaiseError(CELLAR_BLOBLIMIT);
    }
    // The layout is derived here rather than trusted, so that descriptors and records agree.
    const uint32_t recordSize = AssignFieldLayout(copy);
    // Checked before the size is narrowed to 16 bits for the header, where a larger value would be
    // cut silently.
    if (recordSize > MaxRecordSize) RaiseError(CELLAR_RECTOOBIG, "record size " + Num(recordSize));
    m_header.BlobFieldCount = static_cast<int16_t>(blobs);
    m_header.Version = DataFileVersion;
    m_header.FreeHead = 0;
    m_header.NextRecordNumber = 1;
    m_countBeyondFile = false;
    m_header.LastRecordId = 0;
    m_header.RecordSize = static_cast<uint16_t>(recordSize);
    m_header.ChangeCounter = 0;
    // Needs the Encrypted flag set above, which decides whether a cipher is made. It must also
    // come before the descriptors are written, since they are enciphered with that cipher.
    StoreTableInfo(password, description, true);
    m_header.HeaderChanged = 1;
    m_descs = std::move(copy);
    m_descsChanged = true;
    m_descsLoaded = true;
    m_readAheadSize = std::max<int32_t>(1, ReadAheadBytes / static_cast<int32_t>(recordSize));

    // Records still cached belong to the former layout and would otherwise answer for the same
    // numbers in the new file.
    m_dirty.Changed();
    for (auto& record : m_cache.TakeAll())
        m_pool.Return(std::move(record));
    TFileHandler::CreateFile();
    SetCacheCapacityFromSettings();
}

// Copies only properties that leave the record layout alone. Type, size, scale and offset keep
// their values, so the stored records can still be read. Positions count from 1.
void TDataFile::UpdateFieldDesc(int position, const TFieldDescriptor& desc) {
    if (position < 1 || position > static_cast<int>(m_descs.size()))
        RaiseError(CELLAR_OUTOFRANGE, "field position " + Num(position));
    TFieldDescriptor& d = m_descs[static_cast<size_t>(position - 1)];
    d.FieldNumber = desc.FieldNumber;
    d.Name = desc.Name;
    d.SubType = desc.SubType;
    d.Description = desc.Description;
    d.Required = desc.Required;
    d.MinValue = desc.MinValue;
    d.MaxValue = desc.MaxValue;
    d.DefaultValue = desc.DefaultValue;
    m_descsChanged = true;
}

// ---- Encrypted tables ----------------------------------------------------------------------

bool TDataFile::UsePassword(const std::string& password) {
    // A table that is not encrypted accepts any password. A wrong one leaves the present cipher in
    // place, so a table already unlocked stays so. Descriptors skipped when the file was opened
    // without a key are read now.
    if (!Encrypted()) return true;
    auto cipher = TTableCipher::Unlock(password, m_header.PasswordArea);
    if (!cipher) return false;
    m_cipher = std::move(cipher);
    if (IsOpen() && !m_descsLoaded) ReadFieldDescs();
    return true;
}

// Unlike UsePassword, this answers false for a table that is not encrypted, and it changes
// nothing.
bool TDataFile::CheckPassword(const std::string& password) const {
    return Encrypted() && TTableCipher::CheckPassword(password, m_header.PasswordArea);
}

// ---- Getters -----------------------------------------------------------------------------

TFieldDescriptor TDataFile::GetFieldDesc(int position) const {
    if (position < 1 || position > static_cast<int>(m_descs.size()))
        RaiseError(CELLAR_OUTOFRANGE, "field position " + Num(position));
    return m_descs[static_cast<size_t>(position - 1)];
}

std::optional<TFieldDescriptor> TDataFile::FindFieldDescByNumber(int fieldNumber) const {
    for (const auto& d : m_descs)
        if (d.FieldNumber == fieldNumber) return d;
    return std::nullopt;
}

// The result counts from 1, as GetFieldDesc and UpdateFieldDesc expect it; 0 means that no field
// has the name.
int TDataFile::FindFieldPosition(const std::string& name) const {
    for (size_t i = 0; i < m_descs.size(); ++i)
        if (SameTextUtf8(m_descs[i].Name, name)) return static_cast<int>(i + 1);
    return 0;
}

// ---- Record ids and BLOB revisions ---------------------------------------------------------

int32_t TDataFile::NextRecordId() {
    // Ids are keys and bookmarks: wrapping to 1 would hand out ids still in use.
    if (m_header.LastRecordId == INT32_MAX) RaiseError(CELLAR_TABLEFULL, "record ids used up");
    // A last id of 41 gives 42 and 0 gives 1. A negative value, which a damaged header can hold,
    // starts again at 1.
    const int32_t id = m_header.LastRecordId < 0 ? 1 : m_header.LastRecordId + 1;
    m_header.LastRecordId = id;
    m_header.HeaderChanged = 1;
    return id;
}

void TDataFile::SetLastRecordId(int32_t value) {
    if (m_header.LastRecordId != value) {
        m_header.LastRecordId = value;
        m_header.HeaderChanged = 1;
    }
}

int32_t TDataFile::NextBlobRevision() {
    m_header.LastBlobRevision = NextCounterValue(m_header.LastBlobRevision);
    m_header.HeaderChanged = 1;
    return m_header.LastBlobRevision;
}

// ---- Records -----------------------------------------------------------------------------

TRecord* TDataFile::TakeCacheSlot(int32_t n) {
    // Tries the cheapest source first: a pooled record while there is room, then an unused cached
    // one, then one freed by writing the modified records. Inside a transaction that write is not
    // allowed, so the cache grows by 64 slots instead and TrimCache shrinks it afterwards. The
    // slot returned is not yet held, so the caller must raise UseCount before another slot is
    // taken.
    m_dirty.Changed();
    std::unique_ptr<TRecord> item;
    if (m_cache.Count() < m_cache.Capacity()) {
        item = m_pool.Take();
    } else {
        TRecord* victim = m_cache.FindEvictable();
        if (!victim && !TransactionLocked()) {
            WriteModifiedRecords();
            victim = m_cache.FindEvictable();
        }
        if (!victim) {
            m_cache.SetCapacity(m_cache.Capacity() + CacheGrowStep);
            item = m_pool.Take();
        } else {
            item = m_cache.Remove(victim);
            if (!item) RaiseError(CELLAR_FILECORRUPT, "record cache out of order");
        }
    }
    // The order matters: Clear wipes the buffer that Resize may have enlarged and writes Number
    // into the link. The resize is needed because a pooled record may date from another record
    // size.
    item->Resize(m_header.RecordSize);
    item->Number = n;
    item->Clear(false);
    item->UseCount = 0;
    return m_cache.Insert(std::move(item));
}

// Answers false when nothing can be given up, because the records are in use or, inside a
// transaction, modified. TrimCache then stops.
bool TDataFile::EvictOne() {
    m_dirty.Changed();
    TRecord* victim = m_cache.FindEvictable();
    // Inside a transaction nothing is written before the commit, not even to trim.
    if (!victim && !TransactionLocked()) {
        WriteModifiedRecords();
        victim = m_cache.FindEvictable();
    }
    if (!victim) return false;
    auto item = m_cache.Remove(victim);
    if (!item) RaiseError(CELLAR_FILECORRUPT, "record cache out of order");
    m_pool.Return(std::move(item));
    return true;
}

bool TDataFile::ReadRun(TCursorHooks* cursor, int32_t n, bool readAhead, bool countFromCursor, bool forward,
                        bool unlocked) {
    // Reads a run of records that includes n and merges it into the cache. Going forward the run
    // starts at n: with n = 10 and 12 records, a read-ahead of 81 is cut to records 10 to 12.
    // Going backward it ends at n: n = 5 gives records 1 to 5.
    const uint32_t recordSize = m_header.RecordSize;
    const int32_t last = m_header.NextRecordNumber - 1;
    int32_t count = 1;
    if (readAhead) {
        if (countFromCursor && cursor)
            count = cursor->RecordsAhead(n, forward, m_readAheadSize);
        else
            count = m_readAheadSize;
        // The cursor's own estimate is held between 1 and the read-ahead size, so it can shorten a
        // run but not enlarge the buffer.
        count = std::clamp(count, 1, std::max(m_readAheadSize, 1));
    }
    int32_t first = n;
    if (forward || !readAhead) {
        count = std::min(count, last - n + 1);
    } else {
        count = std::min(count, n);
        first = n - count + 1;
    }
    count = std::max(count, 1);
    const size_t bytes = static_cast<size_t>(count) * recordSize;
    if (m_readBuffer.size() < bytes) m_readBuffer.resize((bytes + 4095) / 4096 * 4096);
    const uint64_t offset = RecordFileOffset(m_header.FieldCount, recordSize, first);
    // Slots appended by this process are counted in the header before their bytes reach the file,
    // so under exclusive use or in a transaction a run may end past the end of the file.
    const bool allowShort = Exclusive || TransactionLocked();
    const int64_t got = ReadBufferAt(static_cast<int64_t>(offset), m_readBuffer.data(),
                                     static_cast<int64_t>(bytes), allowShort);
    // Asked after the read and before the merge: if another write overlapped, the bytes are
    // dropped and the cache is untouched. GetRecord then repeats the read under the lock.
    if (unlocked && !cursor->UnlockedReadStands()) return false;
    // A record read in part is ignored: 1000 bytes of 300-byte records count as 3.
    const int32_t whole = static_cast<int32_t>(got / recordSize);

    // The span is protected from flushes only while it is merged.
    m_readSpanFirst = first;
    m_readSpanLast = first + whole - 1;
    TScopeExit endSpan([this] {
        m_readSpanFirst = 0;
        m_readSpanLast = -1;
    });
    auto merge = [&](int32_t m) {
        const size_t at = static_cast<size_t>(m - first) * recordSize;
        TRecord* record = m_cache.Peek(m);
        if (record) {
            // A record that is in use or modified is newer than the file or held by a caller, so
            // its cached image stays. Others are refreshed from the bytes just read.
            if (!record->Evictable()) return;
        } else {
            record = TakeCacheSlot(m);
        }
        record->LoadFromFile(m_readBuffer.data() + at, offset + at);
    };
    if (forward || !readAhead) {
        // Both directions merge n last, so no later merge of the same run can recycle the slot of
        // the record that was asked for.
        for (int32_t m = first + whole - 1; m >= first; --m)
            merge(m);
    } else {
        for (int32_t m = first; m <= first + whole - 1; ++m)
            merge(m);
    }
    return true;
}

bool TDataFile::GetRecord(TCursorHooks* cursor, int32_t n, bool readAhead, bool countFromCursor, bool forward,
                          TRecord*& record) {
    // Serves three cases in turn: the number just past the end appends a slot, a cached record is
    // returned as it is, and anything else is read. On success the record is held by a raised
    // UseCount, which the caller gives back through ReleaseRecord. False means that the cursor
    // refreshed on a miss, and no record is handed out.
    record = nullptr;
    m_dirty.Changed();
    if (n <= 0) RaiseError(CELLAR_FILECORRUPT, "record number " + Num(n));
    if (!Unlocked()) RaiseError(CELLAR_NOTSUFFTABLERIGHTS);
    // Also keeps ReadRun from dividing by a record size of 0.
    if (m_header.RecordSize < RecordHeaderSize)
        RaiseError(CELLAR_HEADERCORRUPT, "record size " + Num(m_header.RecordSize));

    if (n == m_header.NextRecordNumber) {
        // The new slot would end at DescAreaEnd plus n times the record size, so that end is what
        // must fit within the largest file size.
        if (n > MaxRecordNumber ||
            DescAreaEnd() + static_cast<uint64_t>(n) * m_header.RecordSize > MaxFileSize)
            RaiseError(CELLAR_TABLEFULL);
        if (m_countBeyondFile)
            RaiseError(CELLAR_FILECORRUPT, "record count " + Num(RecordCount()) + " beyond the file");
        // Records start after the descriptors: without them, where is not known.
        if (m_descsUnreadable) RaiseError(CELLAR_HEADERCORRUPT, "field count " + Num(m_header.FieldCount));
        // A record cached under that number is left from before the header was re-read.
        if (TRecord* stale = m_cache.Peek(n)) {
            if (!stale->Evictable())
                RaiseError(CELLAR_FILECORRUPT, "record " + Num(n) + " cached beyond the end");
            m_pool.Return(m_cache.Remove(stale));
        }
        // The slot is taken before the header counts it, so a failure here leaves the record count
        // as it was.
        TRecord* slot = TakeCacheSlot(n);
        slot->UseCount++;
        // The header counts the slot from now on, so its bytes must reach the file too.
        slot->SetModified(true);
        m_header.NextRecordNumber++;
        m_header.HeaderChanged = 1;
        record = slot;
        return true;
    }

    // A hit does not look at the file or ask the cursor to refresh; change detection in this
    // method happens on misses.
    if (TRecord* cached = m_cache.Find(n)) {
        g_recordReads.fetch_add(1, std::memory_order_relaxed);
        cached->UseCount++;
        record = cached;
        return true;
    }

    // The cursor may allow a read without the lock, which ReadRun verifies afterwards. If it does
    // not, it gets the chance to refresh first, and a refresh ends the call because n may no
    // longer mean the same record.
    const bool detect = cursor && !Settings().StrictChangeDetection;
    const bool unlocked = detect && cursor->TryUnlockedMiss();
    if (detect && !unlocked && cursor->RefreshOnCacheMiss()) return false;
    // Tested only after the cursor could refresh, so that a number past an outdated count is not
    // reported as damage too early.
    if (n >= m_header.NextRecordNumber)
        RaiseError(CELLAR_FILECORRUPT, "record " + Num(n) + " beyond the end");

    // A write overlapped the read without the lock: the records are read again under it.
    if (!ReadRun(cursor, n, readAhead, countFromCursor, forward, unlocked)) {
        if (cursor->RefreshOnCacheMiss()) return false;
        ReadRun(cursor, n, readAhead, countFromCursor, forward);
    }
    TRecord* loaded = m_cache.Find(n);
    if (!loaded || loaded->Number != n)
        RaiseError(CELLAR_FILECORRUPT, "record " + Num(n) + " could not be read");
    g_recordReads.fetch_add(1, std::memory_order_relaxed);
    loaded->UseCount++;
    record = loaded;
    return true;
}

bool TDataFile::ScanRecords(TCursorHooks* cursor, int32_t first, int32_t last,
                            const std::function<void(int32_t, const uint8_t*)>& each) {
    // Hands over the records first to last without adding any to the cache. The image passed to
    // each may lie in a buffer that the next run overwrites, so it must be copied if it is to be
    // kept. False can come after earlier runs were already handed over, so the caller must be able
    // to discard them.
    if (!Unlocked()) RaiseError(CELLAR_NOTSUFFTABLERIGHTS);
    const uint32_t recordSize = m_header.RecordSize;
    if (recordSize < RecordHeaderSize) RaiseError(CELLAR_HEADERCORRUPT, "record size " + Num(recordSize));
    constexpr size_t RunBytes = 65536;
    // Runs are cut to 64 KB: 100-byte records go 655 at a time, and a record size above that still
    // gives runs of one.
    const int32_t perRun = std::max<int32_t>(1, static_cast<int32_t>(RunBytes / recordSize));
    for (int32_t n = std::max(first, 1); n <= last;) {
        if (n >= m_header.NextRecordNumber)
            RaiseError(CELLAR_FILECORRUPT, "record " + Num(n) + " beyond the end");
        // The run stops at the last record the header counts, and the next pass raises if more was
        // asked for. With records 1 to 7 present, a scan of 1 to 10 hands over seven and then
        // fails at 8.
        const int32_t count = std::min({perRun, last - n + 1, m_header.NextRecordNumber - n});
        // Records the cache holds need no read; a run of them is handed over as it is.
        bool anyMissing = false;
        for (int32_t m = n; m < n + count && !anyMissing; ++m)
            anyMissing = m_cache.Peek(m) == nullptr;
        if (anyMissing) {
            if (cursor && !Settings().StrictChangeDetection && cursor->RefreshOnCacheMiss()) return false;
            const size_t bytes = static_cast<size_t>(count) * recordSize;
            if (m_scanBuffer.size() < bytes) m_scanBuffer.resize(bytes);
            const uint64_t offset = RecordFileOffset(m_header.FieldCount, recordSize, n);
            const int64_t got = ReadBufferAt(static_cast<int64_t>(offset), m_scanBuffer.data(),
                                             static_cast<int64_t>(bytes), Exclusive || TransactionLocked());
            // The message names the first record that did not arrive whole: in a run from 656, 250
            // bytes of 100-byte records point to 658. The check comes before any record of the run
            // is handed over.
            if (got < static_cast<int64_t>(bytes))
                RaiseError(CELLAR_FILECORRUPT, "record " + Num(n + static_cast<int32_t>(got / recordSize)) +
                                                   " could not be read");
        }
        g_recordReads.fetch_add(static_cast<uint64_t>(count), std::memory_order_relaxed);
        for (int32_t m = n; m < n + count; ++m) {
            // The cached image goes before the bytes just read, because it may hold changes that
            // are not in the file yet.
            if (const TRecord* cached = m_cache.Peek(m)) {
                each(m, cached->Buffer());
                continue;
            }
            // As TRecord::LoadFromFile makes the image, in the run's own bytes (read again for
            // every run, so they may be changed).
            const size_t at = static_cast<size_t>(m - n) * recordSize;
            uint8_t* image = m_scanBuffer.data() + at;
            if (m_cipher)
                m_cipher->UnscrambleAt(TTableFileKind::Data,
                                       RecordFileOffset(m_header.FieldCount, recordSize, n) + at, image,
                                       recordSize);
            if (GetRecordStatus(image) == rsInUse) SetRecordLink(image, m);
            each(m, image);
        }
        n += count;
    }
    return true;
}

// Takes null, and does not let the count fall below zero, so an extra release cannot make a record
// look held.
void TDataFile::ReleaseRecord(TRecord* record) {
    m_dirty.Changed();
    if (record && record->UseCount > 0) record->UseCount--;
}

// An answer equal to NextRecordNumber means append. It is given when the free chain is empty and
// when the hooks ask for appending regardless of the chain.
int32_t TDataFile::GetFreeRecordNumber() const {
    if (m_header.FreeHead == 0 || (Hooks() && Hooks()->AlwaysAppends())) return m_header.NextRecordNumber;
    return m_header.FreeHead;
}

void TDataFile::SetFreeHead(int32_t number) {
    if (m_header.FreeHead != number) {
        m_header.FreeHead = number;
        m_header.HeaderChanged = 1;
    }
}

// Returns a held slot for a new record, either the head of the free chain or a new one at the end.
// Taking from the chain moves its head on: with FreeHead 7 and record 7 linking to 3, the caller
// gets 7 and FreeHead becomes 3.
bool TDataFile::AllocateRecord(TCursorHooks* cursor, TRecord*& record) {
    record = nullptr;
    if (m_countBeyondFile)
        RaiseError(CELLAR_FILECORRUPT, "record count " + Num(RecordCount()) + " beyond the file");
    if (m_descsUnreadable) RaiseError(CELLAR_HEADERCORRUPT, "field count " + Num(m_header.FieldCount));
    const int32_t next = m_header.NextRecordNumber;
    const int32_t n = GetFreeRecordNumber();
    // A chain head outside the counted records would have GetRecord read or append at a wrong
    // place, so it is refused before any record is touched.
    if (n != next && (n < 1 || n > RecordCount()))
        RaiseError(CELLAR_HEADERCORRUPT, "free record chain points to record " + Num(n));
    TRecord* r = nullptr;
    if (!GetRecord(cursor, n, false, false, true, r)) return false;
    if (r->Status() != rsInUse) {
        SetFreeHead(r->Link());
    } else {
        // A chain that leads to a record in use would have it overwritten.
        if (n != next) {
            // The hold is given back before raising; otherwise the record could not be evicted
            // again.
            ReleaseRecord(r);
            RaiseError(CELLAR_FILECORRUPT, "free record chain leads to record " + Num(n) + " in use");
        }
        SetFreeHead(0);
    }
    record = r;
    return true;
}

// Puts the record at the head of the chain, so the one freed last is reused first. With FreeHead
// 3, freeing record 7 links 7 to 3 and sets FreeHead to 7. A link of 0 ends the chain.
void TDataFile::FreeRecord(TRecord* record) {
    m_dirty.Changed();
    // Freeing twice would make the record link to itself.
    if (record->Status() == rsDeleted) return;
    record->SetStatus(rsDeleted);
    const int32_t free = GetFreeRecordNumber();
    record->SetLink(free == m_header.NextRecordNumber ? 0 : free);
    SetFreeHead(record->Number);
}

// Writes modified records in runs of neighbouring numbers: 4, 5, 6 and 9 take two writes. With
// expectOnly the same ranges are only announced through ExpectWrite and the records stay modified.
// The header is not written here. The result tells whether there was anything to write.
bool TDataFile::WriteModifiedRecords(bool expectOnly) {
    const std::vector<TRecord*>* dirty =
        &m_dirty.Collect(m_cache, m_readSpanFirst, m_readSpanLast, expectOnly);
    if (dirty->empty()) return false;
    if (!expectOnly && Hooks()) {
        // The hook may change the cache, which would leave the collected pointers outdated. A
        // different change count afterwards means that the list has to be collected again.
        const uint64_t before = m_dirty.Changes();
        Hooks()->BeforeWritingRecords();
        if (m_dirty.Changes() != before) {
            dirty = &m_dirty.Collect(m_cache, m_readSpanFirst, m_readSpanLast, false);
            if (dirty->empty()) return false;
        }
    }
    const uint32_t recordSize = m_header.RecordSize;
    size_t i = 0;
    while (i < dirty->size()) {
        size_t j = i + 1;
        while (j < dirty->size() && (*dirty)[j]->Number == (*dirty)[j - 1]->Number + 1)
            ++j;
        const size_t count = j - i;
        const uint64_t offset = RecordFileOffset(m_header.FieldCount, recordSize, (*dirty)[i]->Number);
        if (expectOnly) {
            ExpectWrite(static_cast<int64_t>(offset), static_cast<int64_t>(count * recordSize));
            i = j;
            continue;
        }
        m_writeBuffer.resize(count * recordSize);
        // Every record is scrambled at its own file offset, not at that of the run, because
        // records are later read and unscrambled one by one.
        for (size_t k = 0; k < count; ++k)
            (*dirty)[i + k]->StoreToFile(m_writeBuffer.data() + k * recordSize, offset + k * recordSize);
        WriteBufferAt(static_cast<int64_t>(offset), m_writeBuffer.data(),
                      static_cast<int64_t>(count * recordSize));
        // Only bytes that reached the file stop counting as modified.
        for (size_t k = 0; k < count; ++k)
            (*dirty)[i + k]->SetModified(false);
        NoteWritten();
        i = j;
    }
    return true;
}

// Drops modified records without writing them, and record pointers obtained from GetRecord must
// not be used afterwards.
void TDataFile::ClearCache() {
    m_dirty.Changed();
    for (auto& record : m_cache.TakeAll())
        m_pool.Return(std::move(record));
}

// Brings the cache back to the limits that SetCacheCapacityFromSettings uses, after a transaction
// or many held records made it grow. If some records cannot be evicted, the capacity is set to
// what remains, so it is never below the count.
void TDataFile::TrimCache() {
    const TFileSessionSettings s = Settings();
    size_t size = static_cast<size_t>(std::max<int32_t>(s.MaxCachedRecords, 0));
    if (m_header.RecordSize > 0)
        size = std::min<size_t>(size, static_cast<size_t>(std::max<int32_t>(s.RecordBufferBytes, 0)) /
                                          m_header.RecordSize);
    while (m_cache.Count() > size)
        if (!EvictOne()) break;
    m_cache.SetCapacity(std::max(m_cache.Count(), size));
}

// ---- Verification and repair --------------------------------------------------------------

bool IsValidValueText(const std::string& text, uint8_t fieldType, bool asDefault) {
    // An empty text means that no value is set and suits every type. The CURRENT_ words pass only
    // as defaults, since a minimum or maximum has to be a fixed value. Types not listed are
    // accepted.
    if (text.empty()) return true;
    // The record buffers read these words with blanks around them too.
    const auto isWord = [&](std::string_view word) {
        std::string_view t = text;
        while (!t.empty() && t.front() == ' ')
            t.remove_prefix(1);
        while (!t.empty() && t.back() == ' ')
            t.remove_suffix(1);
        return asDefault && SameTextAscii(t, word);
    };
    switch (fieldType) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
        return true;
    case ftDate:
        return isWord("CURRENT_DATE") || IsValidDateText(text);
    case ftBoolean:
        return IsValidBoolText(text);
    case ftSmallInt:
        return IsValidSmallIntText(text);
    case ftInteger:
        return IsValidIntegerText(text);
    case ftFloat:
        return IsValidFloatText(text);
    case ftBcd: {
        TBcd value;
        return TryStrToBcd(text, value);
    }
    case ftTime:
        return isWord("CURRENT_TIME") || IsValidTimeText(text);
    case ftTimeStamp:
        return isWord("CURRENT_TIMESTAMP") || isWord("CURRENT_DATE") || isWord("CURRENT_TIME") ||
               IsValidDateTimeText(text);
    case ftWord:
        return IsValidWordText(text);
    case ftLargeInt:
        return IsValidLargeIntText(text);
    default:
        return true;
    }
}

// Only the exact version is accepted, so a newer file is refused as well as an older one.
void TDataFile::CheckVersion() const {
    if (m_header.Version != DataFileVersion)
        RaiseError(CELLAR_OLDVERSION, "version " + Num(m_header.Version));
}

// Gives the whole records the file has room for, but at most the header's count: a count of 10
// gives 8 when 8 fit and 10 when 12 fit. A result below RecordCount therefore means that the file
// is too short. The size found is also left in m_sizeAtHeader.
int32_t TDataFile::RecordCountOnFile() {
    m_sizeAtHeader = GetFileSize();
    const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(m_sizeAtHeader, 0));
    const uint64_t descEnd = DescAreaEnd();
    if (size <= descEnd || m_header.RecordSize == 0) return 0;
    return static_cast<int32_t>(std::min<uint64_t>(RecordCount(), (size - descEnd) / m_header.RecordSize));
}

// Tells a real record from bytes that merely fill a slot. The offset is worked out before n is
// checked, but it is not used when n is below 1.
bool TDataFile::SlotHoldsRecord(int32_t n) {
    const uint32_t size = m_header.RecordSize;
    const uint64_t at = DescAreaEnd() + static_cast<uint64_t>(n - 1) * size;
    std::vector<uint8_t> bytes(size);
    if (n < 1 || size < RecordHeaderSize ||
        ReadBufferAt(static_cast<int64_t>(at), bytes.data(), size, true) < static_cast<int64_t>(size))
        return false;
    if (m_cipher) m_cipher->UnscrambleAt(TTableFileKind::Data, at, bytes.data(), size);
    // A record in use carries its own number; a deleted one its status.
    const uint8_t status = GetRecordStatus(bytes.data());
    return (status == rsInUse && GetRecordLink(bytes.data()) == n) || status == rsDeleted;
}

namespace {

enum class TCheckMode { Raise, Verify, Repair };

std::string TrimBlanks(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

} // namespace

// Checks without repairing and raises with the first fault found. Version comes first, because the
// other header fields mean what this code expects only in that version. Field numbers need only be
// distinct and not 0 here, while VerifyOrRepairHeader wants them to equal the positions.
void TDataFile::VerifyStructure() {
    CheckVersion();
    if (m_header.LanguageId != 0 && !IsLocaleInstalled(MakeLocaleId(m_header.LanguageId, m_header.SortId)))
        RaiseError(CELLAR_CANNOTLOADLDDRV);
    if (!Unlocked()) RaiseError(CELLAR_NOTSUFFTABLERIGHTS);
    // The per-field and whole-file checks are those of the repair, raising on the first.
    struct TRaiseOnFirst : TCursorHooks {
        std::string First;
        bool RefreshOnCacheMiss() override { return false; }
        int32_t RecordsAhead(int32_t, bool, int32_t) override { return 1; }
        void ReportLogLine(const std::string& line) override {
            if (First.empty()) First = line;
        }
    } collector;
    if (!CheckHeader(&collector, true, false)) RaiseError(CELLAR_HEADERCORRUPT, collector.First);
}

bool TDataFile::VerifyOrRepairHeader(TCursorHooks* cursor, bool verifyOnly) {
    return CheckHeader(cursor, verifyOnly, true);
}

// One pass serves both modes, and verifyOnly decides whether a fault is also mended. The result is
// false whenever a fault was found, even if the repair removed it. Repairs change m_header and
// m_descs, and the caller has to write these; only cutting the end of the file takes effect here.
bool TDataFile::CheckHeader(TCursorHooks* cursor, bool verifyOnly, bool numbersByPosition) {
    bool sound = true;
    auto report = [&](const std::string& verifyText, const std::string& repairText) {
        sound = false;
        if (cursor) cursor->ReportLogLine(Utf8Cut(verifyOnly ? verifyText : repairText, MaxEngineText));
    };
    const std::string fixed = ", error fixed";
    const std::string inHeader = " in table header";

    if (!Unlocked()) RaiseError(CELLAR_NOTSUFFTABLERIGHTS);
    if (!m_descsLoaded) ReadFieldDescs();
    // What the layout check (FieldLayout.h) mends comes before: a repair that reaches here with
    // these faults could only cut the records by a layout that is not theirs.
    if (m_descsUnreadable) {
        report("Invalid field count in table header", "Invalid field count in table header");
        // Without descriptors nothing further can be judged, so a verification ends here and a
        // repair stops with an error.
        if (!verifyOnly) RaiseError(CELLAR_HEADERCORRUPT, "field count " + Num(m_header.FieldCount));
        return false;
    }
    if (m_header.BlobFieldCount > 0 && !UsableBlobBlockSize(m_header.EffectiveBlobBlockSize())) {
        report("Invalid BLOB block size in table header", "Invalid BLOB block size in table header");
        if (!verifyOnly) RaiseError(CELLAR_HEADERCORRUPT, "BLOB block size " + Num(m_header.BlobBlockSize));
    }

    // Adds up the layout that the fields ought to have. A stored field takes its physical size
    // plus one byte, so after the record header fields of 10 and 4 bytes lie at +0 and +11 and the
    // record ends at +16.
    uint32_t running = RecordHeaderSize;
    for (size_t i = 0; i < m_descs.size(); ++i) {
        TFieldDescriptor& d = m_descs[i];
        const int position = static_cast<int>(i + 1);
        // Worked out anew in both modes, because the running offset below depends on it.
        d.PhysicalSize = PhysicalSizeByte(d.FieldType, d.Size);
        d.PhysicalScale = d.Scale;

        const std::string upper = Utf8UpperCase(d.Name);
        if (upper.empty()) {
            report("Invalid field name (blank) for field # " + Num(d.FieldNumber) + inHeader,
                   "Invalid field name (blank) for field # " + Num(d.FieldNumber) + inHeader + fixed);
            if (!verifyOnly) d.Name = "Repaired_Fld" + Num(d.FieldNumber);
        } else if (!IsIdentifierStart(static_cast<unsigned char>(upper[0]))) {
            report("Invalid field name (first character) for field " + d.Name + inHeader,
                   "Invalid field name (first character) for field " + d.Name + inHeader + fixed);
            if (!verifyOnly) d.Name = Utf8Cut("_" + d.Name, FieldNameCapacity);
        }
        if (d.Name.size() > FieldNameCapacity) {
            report("Invalid field name (too long) for field " + d.Name + inHeader,
                   "Invalid field name (too long) for field " + d.Name + inHeader + fixed);
            if (!verifyOnly) d.Name = Utf8Cut(d.Name, FieldNameCapacity);
        }
        for (size_t j = 0; j < m_descs.size(); ++j) {
            // Blanks around a name do not make it different. In a repair the earlier of two equal
            // names is changed at once, so the later one no longer clashes and keeps its name; a
            // verification reports both.
            if (j != i && SameTextUtf8(TrimBlanks(m_descs[j].Name), TrimBlanks(d.Name))) {
                report("Invalid field name (duplicate) for field " + d.Name + inHeader,
                       "Invalid field name (duplicate) for field " + d.Name + inHeader + fixed);
                // The number goes behind an underscore: a name that begins with a digit would
                // itself fail the first-character check and keep the table from opening.
                if (!verifyOnly) d.Name = Utf8Cut("_" + Num(d.FieldNumber) + d.Name, FieldNameCapacity);
                break;
            }
        }
        if (d.FieldType == ftUnknown) {
            report("Invalid field data type (Unknown) for field " + d.Name + inHeader,
                   "Invalid field data type (Unknown) for field " + d.Name + inHeader +
                       ", error cannot be fixed");
        }
        if (IsSizedFieldType(d.FieldType)) {
            const std::string text =
                "Invalid field length for field " + d.Name + inHeader + " (" + Num(d.Size);
            if (d.Size == 0) {
                report(text + ")", text + "), error cannot be fixed");
            } else if (d.Size > MaxSizedFieldSize) {
                report(text + ")", text + ")" + fixed);
                if (!verifyOnly) {
                    d.Size = MaxSizedFieldSize;
                    // The physical size must follow the corrected length, or the offsets of the
                    // fields after this one would be judged by the old one.
                    d.PhysicalSize = PhysicalSizeByte(d.FieldType, d.Size);
                }
            }
        } else if (d.Size != 0) {
            report("Invalid field length for field " + d.Name + inHeader,
                   "Invalid field length for field " + d.Name + inHeader + fixed);
            if (!verifyOnly) {
                d.Size = 0;
                d.PhysicalSize = PhysicalSizeByte(d.FieldType, d.Size);
            }
        }
        struct TValueCheck {
            std::string* Text;
            const char* What;
        } values[] = {{&d.DefaultValue, "default"}, {&d.MinValue, "minimum"}, {&d.MaxValue, "maximum"}};
        for (auto& v : values) {
            if (!IsValidValueText(*v.Text, d.FieldType)) {
                const std::string text =
                    std::string("Invalid ") + v.What + " value for field " + d.Name + inHeader;
                report(text, text + fixed);
                if (!verifyOnly) v.Text->clear();
            }
        }
        if (d.FieldType != ftBcd && d.Scale != 0) {
            report("Invalid field decimals for field " + d.Name + inHeader,
                   "Invalid field decimals for field " + d.Name + inHeader + fixed);
            if (!verifyOnly) {
                d.Scale = 0;
                d.PhysicalScale = 0;
            }
        }
        // Auto-increment fields have a fixed place, while other stored fields follow one another.
        const uint32_t expectedOffset = d.IsAutoInc() ? AutoIncFieldOffset : running;
        if (d.HasStorage() || d.IsAutoInc()) {
            if (d.Offset != expectedOffset) {
                report("Invalid field offset for field " + d.Name + inHeader,
                       "Invalid field offset for field " + d.Name + inHeader + fixed);
                if (!verifyOnly) d.Offset = static_cast<uint16_t>(expectedOffset);
            }
        }
        // Looks only at the fields before this one, so of two equal numbers the second is the one
        // reported.
        const bool numberTaken =
            std::any_of(m_descs.begin(), m_descs.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const TFieldDescriptor& o) { return o.FieldNumber == d.FieldNumber; });
        // Reads as a choice between two rules: with numbersByPosition the number must equal the
        // position, otherwise it must be neither 0 nor taken.
        if (numbersByPosition ? d.FieldNumber != position : d.FieldNumber == 0 || numberTaken) {
            report("Invalid field number for field " + d.Name + inHeader,
                   "Invalid field number for field " + d.Name + inHeader + fixed);
            if (!verifyOnly) d.FieldNumber = static_cast<uint16_t>(position);
        }
        if (d.HasStorage()) running += d.PhysicalSize + 1u;
    }

    if (running != m_header.RecordSize) {
        report("Invalid physical record length in table header",
               "Invalid physical record length in table header, error cannot be fixed");
        // Records are never cut up by a layout of another size than the one they were written with.
        if (!verifyOnly)
            RaiseError(CELLAR_HEADERCORRUPT,
                       "the field layout does not give the record size " + Num(m_header.RecordSize));
    }

    const uint64_t fileSize = static_cast<uint64_t>(std::max<int64_t>(GetFileSize(), 0));
    const uint64_t descEnd = DescAreaEnd();
    const uint32_t recordSize = m_header.RecordSize;
    uint64_t recordCount = 0;
    if (fileSize > descEnd && recordSize >= RecordHeaderSize) {
        const uint64_t rest = fileSize - descEnd;
        const uint64_t remainder = rest % recordSize;
        recordCount = rest / recordSize;
        // With 1050 bytes after the descriptors and 100-byte records, 10 records count and the
        // last 50 bytes are cut off. The write of length zero at that position ends the file
        // there.
        if (remainder != 0) {
            report("Physical records not aligned on even record size boundaries",
                   "Physical records not aligned on even record size boundaries, error fixed");
            if (!verifyOnly) {
                {
                    TFileSectionGuard guard(*this);
                    Seek(soFromEnd, -static_cast<int64_t>(remainder));
                    WriteBuffer(nullptr, 0);
                }
                if (Settings().ForceBufferFlush) FlushFile();
            }
        }
        // Whole slots past the header's count that hold no record (the file grew by bytes that
        // were never written as records) are not taken for records: they go like the rest.
        uint64_t written = recordCount;
        // Walks back from the end and stops at the first slot that holds a record, or at the
        // header's count. With room for 12, a header count of 8 and a record in slot 10, it stops
        // at 10: slots 11 and 12 are cut off and the next number becomes 11.
        while (written > static_cast<uint64_t>(RecordCount()) &&
               !SlotHoldsRecord(static_cast<int32_t>(std::min<uint64_t>(written, MaxRecordNumber))))
            --written;
        if (written != recordCount ||
            recordCount + 1 != static_cast<uint64_t>(static_cast<int64_t>(m_header.NextRecordNumber))) {
            report("Physical record count not correct", "Physical record count not correct, error fixed");
            if (!verifyOnly) {
                if (written != recordCount) {
                    {
                        TFileSectionGuard guard(*this);
                        // Counting back from the end works because the uneven remainder was cut
                        // off above, so the file now ends on a slot boundary.
                        Seek(soFromEnd, -static_cast<int64_t>((recordCount - written) * recordSize));
                        WriteBuffer(nullptr, 0);
                    }
                    if (Settings().ForceBufferFlush) FlushFile();
                    recordCount = written;
                }
                m_header.NextRecordNumber =
                    static_cast<int32_t>(std::min<uint64_t>(recordCount, MaxRecordNumber) + 1);
            }
        }
        // Compared with the count after any correction. 0 is valid and means an empty chain.
        if (m_header.FreeHead < 0 || static_cast<uint64_t>(m_header.FreeHead) > recordCount) {
            report("Invalid next free record pointer", "Invalid next free record pointer, error fixed");
            if (!verifyOnly) m_header.FreeHead = 0;
        }
    } else if (fileSize > descEnd) {
        // No usable record size: nothing below can be judged; the record length line says why.
    } else {
        // No records in the file: the header must not count any either.
        if (m_header.NextRecordNumber != 1) {
            report("Physical record count not correct", "Physical record count not correct, error fixed");
            if (!verifyOnly) m_header.NextRecordNumber = 1;
        }
        if (m_header.FreeHead != 0) {
            report("Invalid next free record pointer", "Invalid next free record pointer, error fixed");
            if (!verifyOnly) m_header.FreeHead = 0;
        }
    }

    int blobs = 0;
    for (const auto& d : m_descs)
        blobs += d.FieldType == ftBlob ? 1 : 0;
    if (blobs != m_header.BlobFieldCount) {
        report("Invalid BLOB field count in table header",
               "Invalid BLOB field count in table header, error fixed");
        if (!verifyOnly) m_header.BlobFieldCount = static_cast<int16_t>(blobs);
    }

    // A repair empties the free chain even when its head was in range, so AllocateRecord appends
    // until FreeRecord starts a new chain. The header and descriptors are marked as changed
    // whether or not a fault was found.
    if (!verifyOnly) {
        m_countBeyondFile = false;
        m_header.Version = DataFileVersion;
        m_header.FreeHead = 0;
        m_header.HeaderChanged = 1;
        m_descsChanged = true;
    }
    return sound;
}

} // namespace vorn
