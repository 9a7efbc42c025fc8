// A table's index file: header and descriptors, the page caches with batched writes, page
// allocation and free lists, the text-index parameters and the temporary index file.
#include "dbengine/index/IndexFile.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/EngineUtils.h"
#include "dbengine/files/ChangedRuns.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Utf8.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {
constexpr size_t PoolCapacity = 4;
// Added to a cache's capacity when ObtainPage finds no page it may evict.
constexpr size_t CacheGrowth = 4;
constexpr int TempFileAttempts = 100; // names tried for the temporary index file
// Unchanged bytes between the changes of two consecutive pages that one write carries: rewriting
// fewer costs less than another write and another before-image.
constexpr size_t MaxUnchangedInWrite = 2048;

// Cuts control characters as well as spaces and raises ASCII letters only. Bytes of multi-byte
// UTF-8 characters pass unchanged, so names that differ in the case of an accented letter stay
// different.
std::string TrimUpper(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    std::string r = s.substr(b, e - b);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

// The pointer leads into the caller's vector and is valid while that is not changed. It is nullptr
// for an unknown number, which the callers test before they look at the field.
const TFieldDescriptor* FindField(const std::vector<TFieldDescriptor>& fields, uint16_t number) {
    for (const TFieldDescriptor& f : fields)
        if (f.FieldNumber == number) return &f;
    return nullptr;
}
} // namespace

TPageStack::TPageStack(TIndexFile* file)
    : TItemPool<TPage>(PoolCapacity, [file] { return std::make_unique<TPage>(file); }) {}

TIndexFile::TIndexFile(TDataTable* owner, TTableHooks* hooks, TIndexTableHooks* indexHooks)
    : TTableFileHandler(owner, hooks), m_indexHooks(indexHooks), m_pool(this) {
    for (int i = 0; i < IndexDescriptorCount; ++i)
        m_caches[i].SetCapacity(DefaultCacheCapacity());
}

TIndexFile::~TIndexFile() {
    CloseQuietly();
}

// Pages each index may cache before ObtainPage begins to evict: 16384 bytes give 2. A zero or
// negative setting still gives 1, since every page passes through a cache.
size_t TIndexFile::DefaultCacheCapacity() const {
    const int32_t bytes = m_indexHooks ? m_indexHooks->IndexBufferBytes() : 16384;
    return std::max<size_t>(1, static_cast<size_t>(std::max(bytes, 0)) / 8192);
}

// ---- File ------------------------------------------------------------------------------------

void TIndexFile::OpenFile() {
    if (IsOpen()) return;
    TFileHandler::OpenFile();
    // A header that cannot be used leaves the file closed; nothing else was set up yet.
    TScopeExit closeOnFailure([this] { TFileHandler::CloseFile(); });
    ReadHeader();
    if (m_header.Version != IndexFileVersion) RaiseError(CELLAR_OLDVERSION);
    if (m_header.SecondaryCount > 32)
        RaiseError(CELLAR_HEADERCORRUPT, "secondary index count " + std::to_string(m_header.SecondaryCount));
    closeOnFailure.Dismiss();
    // Runs after ReadHeader because the default layouts come from the descriptors just read. A
    // layout given earlier through SetKeyLayout is kept.
    for (int i = 0; i < IndexDescriptorCount; ++i)
        if (!m_layoutSet[i]) SetDefaultLayout(i);
}

// The order matters. Temporary pages are found by their descriptors' flag, so CloseTempFile drops
// them before those descriptors are removed. Nothing here writes: modified pages and header
// changes not flushed before are discarded.
void TIndexFile::CloseFile() {
    CloseTempFile();
    RemoveTemporaryDescriptors();
    DropPages(false);
    DropPages(true);
    TFileHandler::CloseFile();
}

void TIndexFile::CreateFile() {
    TFileHandler::CreateFile();
    m_header = NewIndexHeader();
    m_header.HeaderChanged = 1;
    // A count judged against the previous header no longer applies; left set, it would make
    // GetPage refuse every page of the new file.
    m_pageCountBeyondFile = false;
    // Follows the new header, because the version is stored in it and would be overwritten
    // otherwise.
    StampCollationVersion();
    DropPages(false);
    for (int i = 0; i < IndexDescriptorCount; ++i)
        if (!m_layoutSet[i]) SetDefaultLayout(i);
}

// Works in place, and the file offset is part of the transformation: a block has to be unscrambled
// at the offset it was scrambled for. Without a cipher the bytes stay as they are.
void TIndexFile::ScramblePage(uint64_t offset, uint8_t* buffer, bool scramble) const {
    if (!m_cipher) return;
    if (scramble)
        m_cipher->ScrambleAt(TTableFileKind::Index, offset, buffer, IndexBlockSize);
    else
        m_cipher->UnscrambleAt(TTableFileKind::Index, offset, buffer, IndexBlockSize);
}

// ---- Header ----------------------------------------------------------------------------------

void TIndexFile::ReadHeader() {
    std::vector<uint8_t> block(IndexBlockSize);
    if (ReadBufferAt(0, block.data(), IndexBlockSize, true) != IndexBlockSize)
        RaiseError(CELLAR_READERR, "index header truncated");
    ScramblePage(0, block.data(), false);
    m_header = DecodeIndexHeader(block.data());
    // WriteHeader encodes the flag before it clears it, so the stored one may be set. In memory it
    // means changes not yet written, and after a read there are none.
    m_header.HeaderChanged = 0;
    CheckCollationVersion();
    CheckPageCount();
}

void TIndexFile::CheckPageCount() {
    // Pages reach the file before the header that counts them, so a larger count is damage; a new
    // page at that count would be written far past the end (a huge sparse file).
    m_sizeAtHeader = GetFileSize();
    // A failed size query counts as an empty file, and a partial last block counts as a page. A
    // header block and three pages make 4, so NextPage 4 is accepted and 5 is not; the minimum of
    // 1 admits a count that covers the header alone.
    const int64_t size = std::max<int64_t>(m_sizeAtHeader, 0);
    const int64_t pages = (size + IndexBlockSize - 1) / IndexBlockSize;
    m_pageCountBeyondFile = m_header.NextPage > std::max<int64_t>(pages, 1);
}

// May be called before or after opening. On an open file the version already read is compared
// again, since it was checked against the previous language and sort.
void TIndexFile::SetCollation(uint16_t languageId, uint16_t sortId) {
    m_languageId = languageId;
    m_sortId = sortId;
    if (IsOpen()) CheckCollationVersion();
}

void TIndexFile::StampCollationVersion() {
    m_header.CollationVersion = GetCollationVersion(m_languageId, m_sortId);
    m_collationChanged = false;
}

void TIndexFile::CheckCollationVersion() {
    // The version stays as read until the indexes are emptied: writing the header never claims
    // an order the keys were not built in.
    m_collationChanged = !CollationVersionMatches(m_header.CollationVersion.data(), m_languageId, m_sortId);
}

// Takes over a header that may have been changed by another user of the file. stored, if given, is
// the raw block as it lies in the file, still scrambled. False means the change counter is the
// same and nothing was replaced; force skips that test.
bool TIndexFile::RefreshHeader(const uint8_t* stored, bool force) {
    std::vector<uint8_t> block(IndexBlockSize);
    if (stored)
        std::memcpy(block.data(), stored, IndexBlockSize);
    else if (ReadHeadAt(0, block.data(), IndexBlockSize, true) != IndexBlockSize)
        RaiseError(CELLAR_READERR, "index header truncated");
    ScramblePage(0, block.data(), false);
    TIndexHeader fresh = DecodeIndexHeader(block.data());
    if (!force && fresh.ChangeCounter == m_header.ChangeCounter) return false;
    ForgetFlush();
    // Temporary indexes live only here: they follow the written ones again. One that lands on
    // another number takes its cached pages along.
    std::vector<std::pair<int, TIndexDescriptor>> temporaries;
    for (int i = 1; i <= MaxSecondaryIndexes; ++i)
        if (m_header.Descriptors[i].Temporary) temporaries.emplace_back(i, m_header.Descriptors[i]);
    // With three written indexes in the fresh header, the first temporary one goes to number 4,
    // wherever it stood before. Temporary indexes for which no number is left are not carried
    // over.
    int to = fresh.SecondaryCount + 1;
    for (auto& [from, desc] : temporaries) {
        if (to > MaxSecondaryIndexes) break;
        fresh.Descriptors[to] = desc;
        if (to != from) {
            // The cache is emptied and not moved, so modified temporary pages must reach their
            // file first or their changes would be lost.
            FlushPages(true);
            DropIndexPages(from);
            std::swap(m_layouts[to], m_layouts[from]);
            std::swap(m_layoutSet[to], m_layoutSet[from]);
            m_layouts[to].IndexNumber = static_cast<uint8_t>(to);
            m_layouts[from].IndexNumber = static_cast<uint8_t>(from);
        }
        fresh.SecondaryCount = static_cast<uint8_t>(to);
        ++to;
    }
    m_header = fresh;
    // The temporary descriptors just added need no write, since EncodeHeaderForWrite leaves them
    // out.
    m_header.HeaderChanged = 0;
    CheckCollationVersion();
    CheckPageCount();
    return true;
}

// Closes the gaps that temporary indexes leave: with 1 and 3 written and 2 temporary, index 3
// moves to 2 together with its cache and layout. The slots behind the last one kept are reset.
void TIndexFile::RemoveTemporaryDescriptors() {
    ForgetFlush();
    int to = 1;
    int count = m_header.SecondaryCount;
    for (int i = 1; i <= MaxSecondaryIndexes; ++i) {
        if (m_header.Descriptors[i].Temporary) {
            DropIndexPages(i);
            // A temporary descriptor beyond the count was never included in it.
            if (i <= m_header.SecondaryCount) --count;
            continue;
        }
        if (to != i) {
            m_header.Descriptors[to] = m_header.Descriptors[i];
            std::swap(m_caches[to], m_caches[i]);
            m_layouts[to] = m_layouts[i];
            m_layouts[to].IndexNumber = static_cast<uint8_t>(to);
            m_layoutSet[to] = m_layoutSet[i];
        }
        ++to;
    }
    for (; to <= MaxSecondaryIndexes; ++to) {
        m_header.Descriptors[to] = TIndexDescriptor{};
        m_layoutSet[to] = false;
    }
    m_header.SecondaryCount = static_cast<uint8_t>(std::max(count, 0));
}

void TIndexFile::EncodeHeaderForWrite(int32_t changeCounter) {
    // A written header holds no temporary descriptor. The ones behind a temporary index move up
    // so that the count still covers every written descriptor.
    TIndexHeader copy = m_header;
    // The counter is a parameter because ExpectWrites renders the header ahead of time with the
    // next value, whereas WriteHeader has already raised its own.
    copy.ChangeCounter = changeCounter;
    // With a count of 3 and index 2 temporary, descriptors 1 and 3 are written as 1 and 2 and the
    // stored count is 2. m_header itself keeps its numbering.
    int to = 1;
    for (int i = 1; i <= MaxSecondaryIndexes; ++i) {
        if (m_header.Descriptors[i].Temporary) {
            if (i <= m_header.SecondaryCount && copy.SecondaryCount > 0) --copy.SecondaryCount;
            continue;
        }
        copy.Descriptors[to++] = m_header.Descriptors[i];
    }
    for (; to <= MaxSecondaryIndexes; ++to)
        copy.Descriptors[to] = TIndexDescriptor{};
    m_headerBlock.assign(IndexBlockSize, 0);
    EncodeIndexHeader(copy, m_headerBlock.data());
    ScramblePage(0, m_headerBlock.data(), true);
    // The bytes that differ from the file's: the file's first page is read without a system call
    // where it is mapped. All of them when the file holds no whole header yet.
    m_headerOld.resize(IndexBlockSize);
    m_headerChange = {0, IndexBlockSize};
    if (ReadHeadAt(0, m_headerOld.data(), IndexBlockSize, true) == IndexBlockSize) {
        m_headerChange = ChangedSpan(m_headerOld.data(), m_headerBlock.data(), IndexBlockSize);
        SetFixedHead(IndexBlockSize);
    } else {
        // An empty m_headerOld tells WriteHeader and ExpectWrites that the old bytes are unknown,
        // and m_headerChange then still spans the whole block.
        m_headerOld.clear();
    }
}

// Returns whether a write was due. force writes even without a pending change, which raises the
// counter and so makes RefreshHeader elsewhere notice. If the write throws, the changed flag stays
// set and the next call tries again.
bool TIndexFile::WriteHeader(bool force) {
    if (!force && !m_header.HeaderChanged) return false;
    ++m_header.ChangeCounter;
    // The changed flag is stored as it stands in memory, then cleared.
    EncodeHeaderForWrite(m_header.ChangeCounter);
    const auto [begin, end] = m_headerChange;
    if (begin < end) {
        // Old bytes go along only when they are known and the file holds the range to its end.
        // Otherwise nullptr is passed with the same range.
        const bool runs = !m_headerOld.empty() && Holds(static_cast<int64_t>(end));
        WriteChangedRuns(static_cast<int64_t>(begin), runs ? m_headerOld.data() + begin : nullptr,
                         m_headerBlock.data() + begin, static_cast<int64_t>(end - begin));
    }
    m_header.HeaderChanged = 0;
    NoteWritten();
    return true;
}

// Raises the counter without writing, so the new value reaches the file with the next WriteHeader,
// which raises it once more.
void TIndexFile::TouchHeader() {
    ++m_header.ChangeCounter;
    m_header.HeaderChanged = 1;
    NoteWritten();
}

// Like the setters that follow, it marks the header only when the value differs, so setting the
// same value again causes no write. A number outside the descriptor array throws.
void TIndexFile::SetRootPage(int n, int32_t page) {
    int32_t& v = m_header.Descriptors.at(n).RootPage;
    if (v != page) {
        v = page;
        m_header.HeaderChanged = 1;
    }
}

void TIndexFile::SetFreeListHead(int n, int32_t page) {
    int32_t& v = m_header.Descriptors.at(n).FreeListHead;
    if (v != page) {
        v = page;
        m_header.HeaderChanged = 1;
    }
}

void TIndexFile::SetDataRootPage(int n, int32_t page) {
    int32_t& v = m_header.Descriptors.at(n).DataRootPage;
    if (v != page) {
        v = page;
        m_header.HeaderChanged = 1;
    }
}

void TIndexFile::SetNextPage(int32_t page) {
    if (m_header.NextPage != page) {
        m_header.NextPage = page;
        m_header.HeaderChanged = 1;
    }
}

void TIndexFile::SetRecordCount(int32_t count) {
    if (m_header.RecordCount != count) {
        m_header.RecordCount = count;
        m_header.HeaderChanged = 1;
    }
}

void TIndexFile::SetNoPrimaryIndex(bool value) {
    const uint8_t v = value ? 1 : 0;
    // The descriptor is cleared even when the flag is already set, so a table marked as having no
    // primary index keeps no leftover definition of one.
    if (value && !m_header.Descriptors[0].IsEmpty()) {
        m_header.Descriptors[0] = TIndexDescriptor{};
        m_header.HeaderChanged = 1;
    }
    if (m_header.NoPrimaryIndex != v) {
        m_header.NoPrimaryIndex = v;
        m_header.HeaderChanged = 1;
    }
}

void TIndexFile::SetSecondaryCount(int count) {
    // Clamped before the conversion to a byte: 256 would otherwise wrap to 0 and hide every index.
    const uint8_t v = static_cast<uint8_t>(std::clamp(count, 0, MaxSecondaryIndexes));
    if (m_header.SecondaryCount != v) {
        m_header.SecondaryCount = v;
        m_header.HeaderChanged = 1;
    }
}

void TIndexFile::SetIndexNameAndFields(int n, const std::string& name,
                                       const std::array<uint16_t, MaxKeyFields>& fields) {
    TIndexDescriptor& d = m_header.Descriptors.at(n);
    // The comparison uses the shortened name, because an overlong one would differ from the stored
    // name on every call and mark the header each time.
    const std::string cut = Utf8Cut(name, MaxIndexNameLength);
    if (d.Name != cut || d.FieldNumbers != fields) {
        d.Name = cut;
        d.FieldNumbers = fields;
        m_header.HeaderChanged = 1;
    }
}

// Replaces the definition but not the storage of an index number. The root page is taken neither
// from desc nor from the old descriptor, so the index starts without a tree.
void TIndexFile::SetIndexDescriptor(int n, const TIndexDescriptor& desc) {
    TIndexDescriptor& d = m_header.Descriptors.at(n);
    const TIndexDescriptor old = d;
    d = TIndexDescriptor{};
    d.Name = Utf8Cut(desc.Name, MaxIndexNameLength);
    d.KeySize = desc.KeySize;
    d.Descending = desc.Descending;
    d.CaseInsensitive = desc.CaseInsensitive;
    d.Unique = desc.Unique;
    d.NoCounts = desc.NoCounts;
    d.Compression = desc.Compression;
    d.FieldCount = desc.FieldCount;
    d.FieldDescending = desc.FieldDescending;
    d.FieldNumbers = desc.FieldNumbers;
    d.Temporary = desc.Temporary;
    // The free list and data pages stay with the index number.
    d.FreeListHead = old.FreeListHead;
    d.DataRootPage = old.DataRootPage;
    d.RepairWork = old.RepairWork;
    // Compared as a whole after the storage fields are restored, so setting an identical
    // definition leaves the header unmarked.
    if (!(d == old)) m_header.HeaderChanged = 1;
    if (!m_layoutSet[n]) SetDefaultLayout(n);
}

// A key size other than 0 means a primary index exists already, and it must be deleted first. Zero
// fields is a valid request that records a table without one. The index is stored unnamed, unique
// and permanent, whatever desc says.
void TIndexFile::AddPrimaryIndex(const TIndexDescriptor& desc, const std::vector<TFieldDescriptor>& fields) {
    if (m_header.Descriptors[0].KeySize != 0) RaiseError(CELLAR_PRIMARYKEYREDEFINE);
    if (desc.FieldCount > MaxKeyFields) RaiseError(CELLAR_INDEXLIMIT);
    if (desc.FieldCount == 0) {
        SetNoPrimaryIndex(true);
        return;
    }
    SetNoPrimaryIndex(false);
    for (int i = 0; i < desc.FieldCount; ++i) {
        const TFieldDescriptor* f = FindField(fields, desc.FieldNumbers[i]);
        if (f && f->IsBlob()) RaiseFieldError(CELLAR_SEARCHCOLREQD, f->Name, "Primary");
    }
    TIndexDescriptor d = desc;
    d.Name.clear();
    d.Unique = 1;
    d.Temporary = 0;
    SetIndexDescriptor(0, d);
}

// Makes every check before it changes anything, so a refused definition leaves the header as it
// was. The new index takes the number behind the last one, and that number is returned.
int TIndexFile::AddSecondaryIndex(const TIndexDescriptor& desc, const std::vector<TFieldDescriptor>& fields) {
    if (m_header.SecondaryCount >= MaxSecondaryIndexes || desc.FieldCount > MaxKeyFields)
        RaiseError(CELLAR_INDEXLIMIT);
    const std::string name = TrimUpper(desc.Name);
    if (name.empty()) RaiseError(CELLAR_INDEXNAMEREQUIRED);
    if (!IsIdentifierStart(static_cast<unsigned char>(name[0])))
        RaiseError(CELLAR_INVALIDINDEXNAME, desc.Name);
    // Compared trimmed and in upper case, so " byname" collides with "ByName". The name is stored
    // in the form given.
    for (int i = 1; i <= m_header.SecondaryCount; ++i)
        if (TrimUpper(m_header.Descriptors[i].Name) == name) RaiseError(CELLAR_INDEXEXISTS, desc.Name);
    for (int i = 0; i < desc.FieldCount; ++i) {
        const TFieldDescriptor* f = FindField(fields, desc.FieldNumbers[i]);
        if (f && f->IsBlob()) RaiseFieldError(CELLAR_SEARCHCOLREQD, f->Name, desc.Name);
    }
    const int n = m_header.SecondaryCount + 1;
    DropIndexPages(n);
    SetIndexDescriptor(n, desc);
    // SetIndexDescriptor keeps the free list and data pages of the number, and DeleteIndex leaves
    // the removed descriptor just behind the count. Without these resets a new index would take
    // over pages of that old one.
    m_header.Descriptors[n].RootPage = 0;
    m_header.Descriptors[n].FreeListHead = 0;
    m_header.Descriptors[n].DataRootPage = 0;
    m_header.SecondaryCount = static_cast<uint8_t>(n);
    m_header.HeaderChanged = 1;
    if (desc.Temporary && !m_tempFile) CreateTempFile();
    return n;
}

// For a secondary index only the compacting form removes the descriptor; without compact, or with
// a number outside the count, the header is just marked as changed. Index 0 keeps its place and is
// emptied.
void TIndexFile::DeleteIndex(int n, bool compact) {
    ForgetFlush();
    if (n == 0) {
        DropIndexPages(0);
        SetNoPrimaryIndex(true);
        m_header.HeaderChanged = 1;
        return;
    }
    if (compact && n >= 1 && n <= m_header.SecondaryCount) {
        DropIndexPages(n);
        const int last = m_header.SecondaryCount;
        const TIndexDescriptor removed = m_header.Descriptors[n];
        // Cached pages and key layouts move with their descriptors.
        for (int i = n; i < last; ++i) {
            m_header.Descriptors[i] = m_header.Descriptors[i + 1];
            std::swap(m_caches[i], m_caches[i + 1]);
            m_layouts[i] = m_layouts[i + 1];
            m_layouts[i].IndexNumber = static_cast<uint8_t>(i);
            m_layoutSet[i] = m_layoutSet[i + 1];
            // Each page carries its index number and a pointer into m_layouts. Both would still
            // name the old position after the move, so they are set again.
            m_caches[i].ForEach([&](TPage* page) {
                TPageIndexInfo info = page->IndexInfo();
                info.IndexNumber = static_cast<uint8_t>(i);
                info.Layout = &m_layouts[i];
                page->SetupForIndex(info);
            });
        }
        // Deleting 2 of 4 moves 3 to 2 and 4 to 3, puts the removed descriptor in slot 4 and
        // lowers the count to 3. The swaps have carried the emptied cache to the same slot.
        m_header.Descriptors[last] = removed;
        m_layoutSet[last] = false;
        SetDefaultLayout(last);
        m_header.SecondaryCount = static_cast<uint8_t>(last - 1);
    }
    m_header.HeaderChanged = 1;
}

void TIndexFile::ClearIndexes(bool forceFlush) {
    // The text-index parameters are settings of the table, not index contents: keep them.
    TTextIndexParams params;
    // Has to happen before the pages are dropped and the data root is reset, because afterwards
    // nothing leads to the parameters. With a page count beyond the file GetPage would throw, so
    // they are not read then.
    bool haveParams = false;
    if (m_header.Descriptors[SysTextIndexNumber].DataRootPage != 0 && !m_pageCountBeyondFile)
        haveParams = ReadTextIndexParams(params);
    DropPages(false);
    {
        TFileSectionGuard guard(*this);
        WriteBufferAt(IndexBlockSize, nullptr, 0);
    }
    if (forceFlush || Settings().ForceBufferFlush) FlushFile();
    m_header.Version = IndexFileVersion;
    m_header.NextPage = 1;
    m_pageCountBeyondFile = false;
    m_header.RecordCount = 0;
    for (int i = 0; i < IndexDescriptorCount; ++i) {
        // Temporary indexes have their own file and page counter, so resetting the main file does
        // not touch their trees.
        if (m_header.Descriptors[i].Temporary) continue;
        m_header.Descriptors[i].RootPage = 0;
        m_header.Descriptors[i].FreeListHead = 0;
        m_header.Descriptors[i].DataRootPage = 0;
    }
    // With no keys left, no stored order contradicts the current collation, so the version can be
    // brought up to date.
    StampCollationVersion();
    m_header.HeaderChanged = 1;
    // Comes last because it allocates from the counter and lists just reset: the parameters take
    // the first pages, starting at page 1.
    if (haveParams) WriteTextIndexParams(params);
}

void TIndexFile::SetDefaultLayout(int n) {
    TIndexKeyLayout layout;
    layout.IndexNumber = static_cast<uint8_t>(n);
    layout.Descending = m_header.Descriptors[n].Descending != 0;
    layout.Unique = m_header.Descriptors[n].Unique != 0;
    m_layouts[n] = layout;
}

// The number inside the given layout is ignored in favour of n. Marking it as set keeps OpenFile,
// CreateFile and SetIndexDescriptor from putting a default in its place.
void TIndexFile::SetKeyLayout(int n, const TIndexKeyLayout& layout) {
    m_layouts.at(n) = layout;
    m_layouts[n].IndexNumber = static_cast<uint8_t>(n);
    m_layoutSet[n] = true;
}

bool TIndexFile::IsTemporaryIndex(int index) const {
    return index >= 1 && index <= MaxSecondaryIndexes && m_header.Descriptors[index].Temporary != 0;
}

// ---- Pages -----------------------------------------------------------------------------------

TPageIndexInfo TIndexFile::InfoFor(int index) const {
    const TIndexDescriptor& d = m_header.Descriptors.at(index);
    // A key size no page can hold, or an unknown compression, would make every page unreadable.
    if (!IsValidKeySize(d.KeySize))
        RaiseError(CELLAR_INDEXCORRUPT,
                   "key size " + std::to_string(d.KeySize) + " of index " + std::to_string(index));
    if (d.Compression > kcFull)
        RaiseError(CELLAR_INDEXCORRUPT,
                   "compression " + std::to_string(d.Compression) + " of index " + std::to_string(index));
    if ((index == SysDeletedIndexNumber && d.KeySize != SysDeletedKeyLength) ||
        (index == SysTextIndexNumber && d.KeySize != SysTextKeyLength))
        RaiseError(CELLAR_INDEXCORRUPT, "key size of a system index");
    TPageIndexInfo info;
    info.IndexNumber = static_cast<uint8_t>(index);
    info.KeySize = d.KeySize;
    info.Descending = d.Descending != 0;
    info.Unique = d.Unique != 0;
    info.NoCounts = IndexHasNoCounts(index, d);
    info.Compression = d.Compression;
    info.Layout = &m_layouts[index];
    return info;
}

// Returned by reference so that GetPage can advance it. Temporary pages are numbered in their own
// file and leave the main header's count alone.
int32_t& TIndexFile::PageCounter(int index) {
    return IsTemporaryIndex(index) ? m_tempNextPage : m_header.NextPage;
}

// Page n ends at (n + 1) * IndexBlockSize, because the header takes block 0. The 64-bit type keeps
// number + 1 from overflowing at the largest page number.
void TIndexFile::CheckNewPageAllowed(int64_t number) const {
    if (number > MaxPageNumber || (number + 1) * static_cast<int64_t>(IndexBlockSize) > MaxFileSize)
        RaiseError(CELLAR_TABLEFULL, "index file size limit");
}

// Supplies a blank page for the index, from the pool or by eviction, that is not yet in the cache.
// Pointers to unpinned pages can become invalid here, so a caller must pin what it still needs.
std::unique_ptr<TPage> TIndexFile::ObtainPage(int index) {
    const TPageIndexInfo info = InfoFor(index);
    TItemCache<TPage>& cache = m_caches[index];
    auto setUp = [&info](std::unique_ptr<TPage> page) {
        page->ClearForReuse();
        page->SetupForIndex(info);
        page->Number = 0;
        return page;
    };
    // Branch pages (the root among them) are kept beyond the capacity, up to an allowance, and
    // other pages go first: a search then finds its path cached on the next call instead of
    // reading it again, however small the buffers.
    if (cache.Count() < cache.Capacity()) return setUp(m_pool.Take());
    size_t branches = 0;
    cache.ForEach([&branches](const TPage* page) { branches += IsBranchType(page->PageType) ? 1 : 0; });
    // Branch pages are spared up to the allowance. With more of them cached than that, the
    // preference turns round and a branch page is the first choice.
    const bool othersFirst = branches <= KeptBranchPages;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // With capacity 2, an allowance of at least 1 and one branch page cached, the cache may
        // hold 3 pages before one is evicted.
        if (cache.Count() < cache.Capacity() + std::min(branches, KeptBranchPages))
            return setUp(m_pool.Take());
        TPage* victim = cache.FindEvictableWhere(
            [othersFirst](const TPage& page) { return IsBranchType(page.PageType) != othersFirst; });
        if (!victim) victim = cache.FindEvictable();
        if (victim) {
            std::unique_ptr<TPage> owned = cache.Remove(victim);
            if (!owned) RaiseError(CELLAR_INDEXCORRUPT, "page cache out of order");
            return setUp(std::move(owned));
        }
        // Every cached page is modified or pinned: write the modified ones and look again,
        // unless the transaction lock forbids writing.
        if (attempt > 0 || TransactionLocked()) break;
        FlushPages(IsTemporaryIndex(index));
    }
    // Reached when nothing can be evicted, as with every page pinned, or modified while the
    // transaction lock forbids writing. The cache grows rather than fails; TrimCaches and
    // DropIndexPages bring it back later.
    cache.SetCapacity(cache.Capacity() + CacheGrowth);
    return setUp(std::make_unique<TPage>(this));
}

// Fills page from the file. False means only that a read made without the lock was overlapped by a
// write, so page is not loaded and the read must be repeated. Unusable contents throw.
bool TIndexFile::ReadPage(int index, int32_t number, TPage& page, bool fresh, TCursorHooks* unlockedFor) {
    const bool temporary = IsTemporaryIndex(index);
    TFileHandler* file = temporary ? m_tempFile.get() : this;
    if (!file) RaiseError(CELLAR_INDEXCORRUPT, "temporary index without its file");
    m_readBuffer.assign(IndexBlockSize, 0);
    const uint64_t offset = IndexPageOffset(number);
    int64_t got = 0;
    {
        TFileSectionGuard guard(*file);
        got = file->ReadBufferAt(static_cast<int64_t>(offset), m_readBuffer.data(), IndexBlockSize, true);
    }
    // Asked before the length or contents are judged: an overlapped read may be short or mixed,
    // which calls for another read and not for a corruption error.
    if (unlockedFor && !unlockedFor->UnlockedReadStands()) return false;
    if (got != static_cast<int64_t>(IndexBlockSize)) {
        const bool changed = m_indexHooks && m_indexHooks->ChangedInTransaction();
        // A short read is normal only for a page that so far exists in memory alone. In the main
        // file this also requires exclusive use or the transaction lock.
        const bool accepted = temporary ? changed : (changed && (Exclusive || TransactionLocked()));
        if (!accepted) RaiseError(CELLAR_READERR, "index page " + std::to_string(number));
        // A page allocated in this transaction that has not reached the file yet.
        page.ClearPage();
        return true;
    }
    // A unit that overwrites the page takes its before-image from here.
    if (file->WriteObserver() != nullptr) page.FileImage = m_readBuffer;
    // Follows the copy to FileImage, which must hold the bytes exactly as they lie in the file:
    // PrepareFlush compares it with a block that is already scrambled.
    ScramblePage(offset, m_readBuffer.data(), false);
    if (!page.LoadFromBuffer(m_readBuffer.data(), fresh))
        RaiseError(CELLAR_INDEXCORRUPT, "index page " + std::to_string(number));
    return true;
}

// Returns the page pinned, and each success needs one ReleasePage. False comes with a null page:
// the cursor refreshed its state on a cache miss, so page numbers the caller holds may be out of
// date and its search must start again.
bool TIndexFile::GetPage(TCursorHooks* cursor, int index, int32_t number, TPage*& page, bool fresh) {
    page = nullptr;
    ForgetFlush();
    if (number <= 0) RaiseError(CELLAR_INDEXCORRUPT, "page number " + std::to_string(number));
    TItemCache<TPage>& cache = m_caches.at(index);
    int32_t& counter = PageCounter(index);
    if (m_pageCountBeyondFile && !IsTemporaryIndex(index))
        RaiseError(CELLAR_INDEXCORRUPT,
                   "index header counts " + std::to_string(m_header.NextPage) + " pages, beyond the file");
    if (number > counter)
        RaiseError(CELLAR_INDEXCORRUPT,
                   "page " + std::to_string(number) + " beyond the end of the index file");
    // Asking for the number equal to the counter creates that page. The counter moves only after
    // the page is in the cache, so a failure before that does not use up the number.
    if (number == counter) {
        CheckNewPageAllowed(number);
        std::unique_ptr<TPage> obtained = ObtainPage(index);
        obtained->Number = number;
        obtained->Pin();
        obtained->SetModified(true);
        page = cache.Insert(std::move(obtained));
        ++counter;
        if (!IsTemporaryIndex(index)) m_header.HeaderChanged = 1;
        return true;
    }
    // A hit needs neither a read nor a call to the cursor, so RefreshOnCacheMiss runs only when
    // the page must come from the file.
    if (TPage* hit = cache.Find(number)) {
        if (hit->PageNumber() != number)
            RaiseError(CELLAR_INDEXCORRUPT, "cached page carries another number");
        hit->Pin();
        page = hit;
        return true;
    }
    const bool detect = cursor && !Settings().StrictChangeDetection;
    TCursorHooks* unlocked = detect && cursor->TryUnlockedMiss() ? cursor : nullptr;
    // Without strict change detection the cursor may allow a read without the lock. If it does
    // not, it refreshes first, and a refresh that changed something ends the call before a page is
    // taken.
    if (detect && !unlocked && cursor->RefreshOnCacheMiss()) return false;
    std::unique_ptr<TPage> obtained = ObtainPage(index);
    obtained->Number = number;
    {
        // A page that could not be read goes back to the pool, not into the cache.
        TScopeExit returnOnFailure([&] { m_pool.Return(std::move(obtained)); });
        // A write overlapped the read without the lock: the page is read again under it.
        if (!ReadPage(index, number, *obtained, fresh, unlocked)) {
            if (cursor->RefreshOnCacheMiss()) return false;
            ReadPage(index, number, *obtained, fresh);
        }
        returnOnFailure.Dismiss();
    }
    obtained->Pin();
    page = cache.Insert(std::move(obtained));
    return true;
}

int32_t TIndexFile::PageLimit(int index) const {
    return IsTemporaryIndex(index) ? m_tempNextPage : m_header.NextPage;
}

// GetPage would create a page at number == counter. A number taken from a root or a link must name
// a page that exists, so that value is refused here.
bool TIndexFile::GetExistingPage(TCursorHooks* cursor, int index, int32_t number, TPage*& page) {
    page = nullptr;
    if (number <= 0 || number >= PageLimit(index))
        RaiseError(CELLAR_INDEXCORRUPT,
                   "page number " + std::to_string(number) + " of index " + std::to_string(index));
    return GetPage(cursor, index, number, page);
}

void TIndexFile::ReleasePage(TPage* page) {
    ForgetFlush();
    if (page) page->Unpin();
}

// Takes the head of the index's free list, or the next new page when the list is empty. The page
// comes back pinned, cleared and modified; nullptr means the cursor refreshed and the operation
// must restart.
TPage* TIndexFile::AllocPage(TCursorHooks* cursor, int index) {
    const int32_t head = GetFreeListHead(index);
    const int32_t counter = PageCounter(index);
    const int32_t number = head != 0 ? head : counter;
    if (head < 0 || head >= counter)
        RaiseError(CELLAR_INDEXCORRUPT, "free page list of index " + std::to_string(index));
    TPage* page = nullptr;
    if (!GetPage(cursor, index, number, page, true)) return nullptr;
    if (head != 0) {
        // The link must be read before ClearPage erases it. A link to itself or beyond the counter
        // is refused before the list head moves, and the pin is given back first because the
        // caller never receives the page.
        const int32_t next = page->NextPage;
        if (next < 0 || next >= PageCounter(index) || next == number) {
            ReleasePage(page);
            RaiseError(CELLAR_INDEXCORRUPT, "free page list of index " + std::to_string(index));
        }
        SetFreeListHead(index, next);
    }
    page->ClearPage();
    page->SetupForIndex(InfoFor(index));
    page->SetModified(true);
    return page;
}

// Puts the page at the front of the list, so the page freed last is reused first. It stays pinned,
// and the caller still has to release it.
void TIndexFile::FreePage(TCursorHooks*, int index, TPage* page) {
    page->NextPage = GetFreeListHead(index);
    page->Freed = true;
    page->SetModified(true);
    SetFreeListHead(index, page->PageNumber());
}

// A null result has two meanings: with restart false the index has no root, with restart true the
// cursor refreshed while the page was fetched.
TPage* TIndexFile::GetRootPage(TCursorHooks* cursor, int index, bool& restart) {
    restart = false;
    const int32_t root = GetRootPage(index);
    if (root == 0) return nullptr;
    TPage* page = nullptr;
    if (!GetExistingPage(cursor, index, root, page)) restart = true;
    return page;
}

// The root number is read again on each round, because the refresh that made the fetch fail may
// have changed it.
TPage* TIndexFile::GetDataRootPage(TCursorHooks* cursor, int index) {
    while (true) {
        const int32_t root = GetDataRootPage(index);
        if (root == 0) return nullptr;
        TPage* page = nullptr;
        if (GetExistingPage(cursor, index, root, page)) return page;
    }
}

// Tells beforehand whether count calls of AllocPage can succeed, so that a change needing several
// pages is not stopped halfway. Away from the size limit it answers without reading a page.
bool TIndexFile::CanAllocatePages(int index, int count) {
    const int64_t counter = PageCounter(index);
    auto allowed = [](int64_t n) {
        return n <= MaxPageNumber && (n + 1) * static_cast<int64_t>(IndexBlockSize) <= MaxFileSize;
    };
    if (count <= 0 || allowed(counter + count - 1)) return true;
    // Near the limit: count the free pages the index can reuse first.
    int64_t fresh = 0;
    while (fresh < count && allowed(counter + fresh))
        ++fresh;
    int64_t freePages = 0;
    int32_t next = GetFreeListHead(index);
    // Follows the free list only as far as needed: for 3 pages with room for 1 new one, it stops
    // after finding 2 free ones.
    while (next != 0 && freePages + fresh < count) {
        TPage* page = nullptr;
        if (next < 0 || next >= counter)
            RaiseError(CELLAR_INDEXCORRUPT, "free page list of index " + std::to_string(index));
        GetPage(nullptr, index, next, page, true);
        next = page ? page->NextPage : 0;
        ReleasePage(page);
        ++freePages;
        // A list cannot have more entries than there are pages, so a longer walk means that it
        // loops.
        if (freePages > counter)
            RaiseError(CELLAR_INDEXCORRUPT, "free page list of index " + std::to_string(index) + " loops");
    }
    return freePages + fresh >= count;
}

// Renders the modified, unpinned pages and works out which bytes to write, without touching the
// file. The batch keeps plain page pointers, so it is valid only while those pages stay cached and
// unchanged. False when there is nothing to flush.
bool TIndexFile::PrepareFlush(bool temporary) {
    m_flushReady = false;
    m_flushPages.clear();
    m_flushWrites.clear();
    m_imageBuffer.clear();
    for (int i = 0; i < IndexDescriptorCount; ++i) {
        if (IsTemporaryIndex(i) != temporary) continue;
        m_caches[i].ForEachModified([&](TPage* page) {
            if (page->UseCount == 0) m_flushPages.push_back(page);
        });
    }
    if (m_flushPages.empty()) return false;
    // Ascending page numbers make neighbours in the file neighbours in m_writeBuffer, which lets
    // one write cover several pages.
    std::sort(m_flushPages.begin(), m_flushPages.end(),
              [](const TPage* a, const TPage* b) { return a->Number < b->Number; });
    m_writeBuffer.resize(m_flushPages.size() * IndexBlockSize);
    for (size_t k = 0; k < m_flushPages.size(); ++k) {
        TPage* page = m_flushPages[k];
        uint8_t* block = m_writeBuffer.data() + k * IndexBlockSize;
        if (!page->SaveToBuffer(block))
            RaiseError(CELLAR_INDEXCORRUPT, "index page " + std::to_string(page->Number) + " does not fit");
        ScramblePage(IndexPageOffset(page->Number), block, true);
        // The bytes that differ from the file's; the whole page when those are not known.
        const std::vector<uint8_t>& image = page->FileImage;
        auto [begin, end] = image.size() == IndexBlockSize ? ChangedSpan(image.data(), block, IndexBlockSize)
                                                           : std::pair<size_t, size_t>{0, IndexBlockSize};
        // A page that renders to the bytes already in the file needs no write. It stays in
        // m_flushPages so that FlushPages can mark it clean.
        if (begin == end) continue;
        begin += k * IndexBlockSize;
        end += k * IndexBlockSize;
        // A change close to the last one written, on the page after it, joins its write.
        if (!m_flushWrites.empty()) {
            TFlushWrite& last = m_flushWrites.back();
            // Page numbers must adjoin as well as batch positions, or buffer and file offsets
            // would drift apart. A change ending 1000 bytes before the page boundary and one
            // starting 900 bytes after it leave 1900 unchanged bytes, under 2048, and become one
            // write.
            if (last.Last + 1 == k && m_flushPages[k - 1]->Number + 1 == page->Number &&
                begin - last.End <= MaxUnchangedInWrite) {
                last.Last = k;
                last.End = end;
                continue;
            }
        }
        m_flushWrites.push_back({k, k, begin, end});
    }
    m_flushTemporary = temporary;
    m_flushAnnounced = false;
    m_flushReady = true;
    return true;
}

// Returns the file's present bytes for the range of w, or nullptr if they are unknown for even one
// of its pages. One page is served from its own image; several are joined in m_imageBuffer,
// because their images lie apart in memory.
const uint8_t* TIndexFile::FlushWriteOldBytes(TFlushWrite& w) {
    for (size_t k = w.First; k <= w.Last; ++k)
        if (m_flushPages[k]->FileImage.size() != IndexBlockSize) return nullptr;
    if (w.First == w.Last)
        return m_flushPages[w.First]->FileImage.data() + (w.Begin - w.First * IndexBlockSize);
    // A page's known bytes change only with the write of its own range, so the copy stands.
    if (w.OldAt == NoOldBytes) {
        // Kept as an offset because the buffer may move when a later write adds its bytes. A
        // returned pointer is therefore good only until the next range is joined.
        w.OldAt = m_imageBuffer.size();
        m_imageBuffer.resize(w.OldAt + (w.End - w.Begin));
        for (size_t k = w.First; k <= w.Last; ++k) {
            const size_t at = k * IndexBlockSize;
            const size_t lo = std::max(w.Begin, at);
            const size_t hi = std::min(w.End, at + IndexBlockSize);
            std::memcpy(m_imageBuffer.data() + w.OldAt + (lo - w.Begin),
                        m_flushPages[k]->FileImage.data() + (lo - at), hi - lo);
        }
    }
    return m_imageBuffer.data() + w.OldAt;
}

void TIndexFile::ExpectFlushWrites(TFileHandler& file) {
    m_flushAnnounced = true;
    if (file.WriteObserver() == nullptr) return;
    // With the old bytes known the unit keeps only what changes where FlushPages writes only that;
    // without them it reads them.
    for (TFlushWrite& w : m_flushWrites) {
        const int64_t at = FlushWriteOffset(w);
        const int64_t count = static_cast<int64_t>(w.End - w.Begin);
        file.ExpectWrite(at, count, FlushWriteOldBytes(w),
                         file.Holds(at + count) ? m_writeBuffer.data() + w.Begin : nullptr);
    }
}

// Begin counts from the start of the write buffer. Taking off the first page's position there
// leaves the offset within that page, which is added to its place in the file.
int64_t TIndexFile::FlushWriteOffset(const TFlushWrite& w) const {
    return static_cast<int64_t>(IndexPageOffset(m_flushPages[w.First]->Number) +
                                (w.Begin - w.First * IndexBlockSize));
}

// Announces the coming page and header writes before any of them happens. The batch stays ready
// and marked as announced, so a FlushPages that follows without a change between writes exactly
// these ranges and does not announce them again.
void TIndexFile::ExpectWrites(bool header) {
    if (!IsOpen() || WriteObserver() == nullptr) return;
    if (PrepareFlush(false)) ExpectFlushWrites(*this);
    if (!header) return;
    // What WriteHeader will write (the change counter one up) against what the file holds.
    EncodeHeaderForWrite(m_header.ChangeCounter + 1);
    // Old bytes and new bytes are passed under separate conditions: the old ones when the header
    // could be read, the new ones when the file already reaches the end of the range.
    const auto [begin, end] = m_headerChange;
    if (begin < end)
        ExpectWrite(static_cast<int64_t>(begin), static_cast<int64_t>(end - begin),
                    m_headerOld.empty() ? nullptr : m_headerOld.data() + begin,
                    Holds(static_cast<int64_t>(end)) ? m_headerBlock.data() + begin : nullptr);
}

namespace {
constexpr size_t FlushBufferKept = 64 * IndexBlockSize;
} // namespace

// Uses a batch left by ExpectWrites if it is of the same kind, otherwise prepares one. Pinned
// pages are not in the batch and stay modified. False means that nothing was written.
bool TIndexFile::FlushPages(bool temporary) {
    if (!(m_flushReady && m_flushTemporary == temporary) && !PrepareFlush(temporary)) return false;
    // The batch is used up here, whatever happens.
    m_flushReady = false;
    TFileHandler* file = temporary ? m_tempFile.get() : this;
    if (!file) return false;
    TFileSectionGuard guard(*file);
    // Every write's before-image first: one journal write for them all.
    if (!m_flushAnnounced) ExpectFlushWrites(*file);
    const bool keepImages = file->WriteObserver() != nullptr;
    // Pages are clean once their bytes are on the file: those that differ in nothing at once,
    // the others with their write. A write that fails leaves its pages and the later ones modified.
    size_t next = 0;
    for (size_t i = 0; i < m_flushWrites.size(); ++i) {
        TFlushWrite& w = m_flushWrites[i];
        // Pages between two writes had no differing bytes and are clean already, so they do not
        // depend on the write that follows.
        for (; next < w.First; ++next)
            m_flushPages[next]->SetModified(false);
        {
            // A write that failed may have left part of its bytes: the pages' file bytes are then
            // unknown, and their next write is whole.
            TScopeExit unknown([&] {
                for (size_t k = w.First; k <= w.Last; ++k)
                    m_flushPages[k]->FileImage.clear();
            });
            // As ExpectFlushWrites announced it: where the file holds the bytes, only what changes.
            const int64_t at = FlushWriteOffset(w);
            const int64_t count = static_cast<int64_t>(w.End - w.Begin);
            file->WriteChangedRuns(at, file->Holds(at + count) ? FlushWriteOldBytes(w) : nullptr,
                                   m_writeBuffer.data() + w.Begin, count);
            unknown.Dismiss();
        }
        for (size_t k = w.First; k <= w.Last; ++k) {
            const size_t at = k * IndexBlockSize;
            std::vector<uint8_t>& image = m_flushPages[k]->FileImage;
            // The image follows the file, so the next flush compares with what was just written.
            // Only the written range is copied, since the rest was equal apart from the short
            // unchanged stretches inside the range. A missing image is built only while an
            // observer wants before-images.
            if (image.size() == IndexBlockSize) {
                const size_t lo = std::max(w.Begin, at);
                const size_t hi = std::min(w.End, at + IndexBlockSize);
                std::memcpy(image.data() + (lo - at), m_writeBuffer.data() + lo, hi - lo);
            } else if (keepImages) {
                image.assign(m_writeBuffer.begin() + static_cast<std::ptrdiff_t>(at),
                             m_writeBuffer.begin() + static_cast<std::ptrdiff_t>(at + IndexBlockSize));
            }
        }
        // The last page stays modified while the next write still carries bytes of it.
        const size_t done =
            i + 1 < m_flushWrites.size() ? std::min(w.Last + 1, m_flushWrites[i + 1].First) : w.Last + 1;
        for (; next < done; ++next)
            m_flushPages[next]->SetModified(false);
    }
    for (; next < m_flushPages.size(); ++next)
        m_flushPages[next]->SetModified(false);
    // A large flush (a transaction's commit) does not keep its rendering for the table's life.
    if (m_writeBuffer.capacity() > FlushBufferKept) std::vector<uint8_t>().swap(m_writeBuffer);
    if (m_imageBuffer.capacity() > FlushBufferKept) std::vector<uint8_t>().swap(m_imageBuffer);
    NoteWritten();
    return true;
}

// Empties the cache without writing, so changes still needed must be flushed first. Pinned pages
// are taken too, which means no caller may still hold one. A capacity that had grown returns to
// the default.
void TIndexFile::DropIndexPages(int index) {
    ForgetFlush();
    for (auto& page : m_caches.at(index).TakeAll())
        m_pool.Return(std::move(page));
    m_caches[index].SetCapacity(DefaultCacheCapacity());
}

void TIndexFile::DropPages(bool temporary) {
    for (int i = 0; i < IndexDescriptorCount; ++i)
        if (IsTemporaryIndex(i) == temporary) DropIndexPages(i);
}

// Removes one unpinned, clean page, flushing once if there is none and writing is allowed. False
// means that everything left is pinned or may not be written now.
bool TIndexFile::EvictPage(int index) {
    TItemCache<TPage>& cache = m_caches.at(index);
    TPage* victim = cache.FindEvictable();
    if (!victim && !TransactionLocked()) {
        FlushPages(IsTemporaryIndex(index));
        victim = cache.FindEvictable();
    }
    if (!victim) return false;
    std::unique_ptr<TPage> owned = cache.Remove(victim);
    if (!owned) RaiseError(CELLAR_INDEXCORRUPT, "page cache out of order");
    m_pool.Return(std::move(owned));
    return true;
}

void TIndexFile::TrimCaches() {
    const size_t limit = DefaultCacheCapacity();
    for (int i = 0; i < IndexDescriptorCount; ++i) {
        while (m_caches[i].Count() > limit && EvictPage(i)) {
        }
        // Pages that could not be evicted stay, and the capacity then equals their number: with a
        // limit of 2 and 5 pages held, it becomes 5.
        m_caches[i].SetCapacity(std::max(m_caches[i].Count(), limit));
    }
}

std::vector<int32_t> TIndexFile::CachedPageNumbers(int index) const {
    std::vector<int32_t> numbers;
    const TItemCache<TPage>& cache = m_caches.at(index);
    cache.ForEach([&](const TPage* page) { numbers.push_back(page->Number); });
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// ---- "Sys Text" parameters -------------------------------------------------------------------

void TIndexFile::WriteTextIndexParams(const TTextIndexParams& params) {
    const int index = SysTextIndexNumber;
    const std::vector<std::vector<uint8_t>> areas = EncodeTextIndexParams(params);
    int32_t number = GetDataRootPage(index);
    // The previous page stays pinned while the next is obtained, because its link may have to be
    // set to a newly allocated page and an unpinned one could be evicted by then.
    TPinnedPage prior(*this);
    for (size_t a = 0; a < areas.size(); ++a) {
        TPinnedPage page(*this);
        if (number != 0) {
            GetExistingPage(nullptr, index, number, page.Slot());
            if (page->PageType != ptData)
                RaiseError(CELLAR_INDEXCORRUPT, "text index parameter page " + std::to_string(number));
        } else {
            // The link is cleared so that number becomes 0 afterwards and further areas allocate
            // too. The first page of all is reached through the descriptor, each later one through
            // its predecessor.
            page.Reset(AllocPage(nullptr, index));
            page->PageType = ptData;
            page->NextPage = 0;
            if (prior.Get()) {
                prior->NextPage = page->PageNumber();
                prior->SetModified(true);
            } else {
                SetDataRootPage(index, page->PageNumber());
            }
        }
        page->SetEntryCount(0);
        page->PageType = ptData;
        page->WriteData(areas[a].data(), areas[a].size());
        page->SetModified(true);
        number = page->NextPage;
        prior.Reset(page.Get());
        page.Dismiss(); // held by prior now
    }
    // Pages the shorter stream no longer needs go back to the free list.
    if (prior.Get() && prior->NextPage != 0) {
        // The link is cut before the pages are freed, so the chain never leads into the free list.
        // The round counter ends the loop even if the old chain runs in a circle.
        int32_t rest = prior->NextPage;
        prior->NextPage = 0;
        int guard = 0;
        while (rest != 0 && guard++ <= GetNextPage()) {
            TPinnedPage page(*this);
            GetExistingPage(nullptr, index, rest, page.Slot());
            rest = page->PageType == ptData ? page->NextPage : 0;
            page->PriorPage = 0;
            FreePage(nullptr, index, page.Get());
        }
    }
}

// False means that no parameters are stored; a damaged chain throws instead. Each page adds its
// full entry area, and the areas are decoded together once the chain has ended.
bool TIndexFile::ReadTextIndexParams(TTextIndexParams& params) {
    const int index = SysTextIndexNumber;
    int32_t number = GetDataRootPage(index);
    if (number == 0) return false;
    std::vector<std::vector<uint8_t>> areas;
    while (number != 0) {
        // A chain cannot be longer than the number of pages in the file, so a longer one runs in a
        // circle.
        if (static_cast<int64_t>(areas.size()) > GetNextPage())
            RaiseError(CELLAR_INDEXCORRUPT, "text index parameter pages loop");
        TPinnedPage page(*this);
        GetExistingPage(nullptr, index, number, page.Slot());
        if (page->PageType != ptData)
            RaiseError(CELLAR_INDEXCORRUPT, "text index parameter page " + std::to_string(number));
        areas.emplace_back(page->Data(), page->Data() + IndexEntryAreaSize);
        number = page->NextPage;
    }
    if (!DecodeTextIndexParams(areas, params)) RaiseError(CELLAR_INDEXCORRUPT, "text index parameters");
    return true;
}

// ---- Temporary index file --------------------------------------------------------------------

void TIndexFile::CreateTempFile() {
    std::string directory = m_indexHooks ? m_indexHooks->PrivateDirectory() : std::string();
    if (directory.empty()) {
        // Without a private directory: beside the index file, never the process's working folder.
        const size_t slash = FileName.find_last_of('/');
        directory = slash == std::string::npos ? std::string() : FileName.substr(0, slash + 1);
    }
    auto temp = std::make_unique<TFileHandler>(Owner());
    temp->InMemory = InMemory;
    temp->Temporary = true;
    temp->MustBeNew = true;
    // A name is only free when looked at: it is taken by an exclusive create, and one that
    // someone took meanwhile makes the next lookup choose another.
    for (int attempt = 1;; ++attempt) {
        temp->FileName =
            MakeUniqueFileName(directory, ".IDX", InMemory, [](const std::string& name, bool inMemory) {
                return GetFileList().FileExists(name, inMemory);
            });
        // If another user takes the name between lookup and create, the create fails and the file
        // exists, so the next round looks for a new name. A failure without such a file is passed
        // on at once, and so is one on the hundredth attempt.
        try {
            temp->CreateFile();
            break;
        } catch (const ECellarEngineError&) {
            // Only a name that exists now was taken meanwhile; any other failure is final.
            if (attempt >= TempFileAttempts || !GetFileList().FileExists(temp->FileName, InMemory)) throw;
        }
    }
    // Handed over only after the create succeeded, so a failure leaves m_tempFile empty. Numbering
    // starts at 1 because 0 stands for no page in roots and links.
    m_tempFile = std::move(temp);
    m_tempNextPage = 1;
}

// Drops the cached temporary pages without writing them, since their file goes away as well. The
// cleanup comes before the early return, so it happens even when no file was created.
void TIndexFile::CloseTempFile() {
    DropPages(true);
    if (!m_tempFile) return;
    // Copied because the handler is destroyed before the name is used for the deletion.
    const std::string name = m_tempFile->FileName;
    const bool inMemory = m_tempFile->InMemory;
    m_tempFile->CloseFile();
    m_tempFile.reset();
    if (inMemory || FileListExists()) {
        try {
            if (GetFileList().FileExists(name, inMemory)) GetFileList().DeleteFile(name, inMemory);
        } catch (...) {
            // Gone already (delete-on-close).
        }
    }
    m_tempNextPage = 1;
}

} // namespace vorn
