// Encoding and decoding of the index file header, its descriptors and the stored page entries.
#include "dbengine/index/IndexFileFormat.h"

#include <algorithm>
#include <cstring>

namespace vorn {

// Converts index file structures between memory and their fixed byte layouts, and derives what
// keys need from them: entry sizes, page capacities and comparison layouts. Header functions
// delegate each descriptor slot to the descriptor functions. For leaf entries, the counts chosen
// from neighbouring keys feed both the size calculation and the encoder, and decoding must run in
// page order because each key is rebuilt over the one before it. Text-index parameters become a
// stream cut into page-sized areas, written and read under the same break rule. No state is
// shared; all work is done on the caller's buffers and structures.
void EncodeIndexDescriptor(const TIndexDescriptor& d, uint8_t* out) {
    // Clears the whole slot first, so bytes that no field covers are stored as zero instead of
    // whatever the caller's buffer held.
    std::memset(out, 0, IndexDescriptorSize);
    WriteShortString(out + IndexDescOffset::Name, MaxIndexNameLength, d.Name);
    WriteInt16LE(out + IndexDescOffset::KeySize, d.KeySize);
    out[IndexDescOffset::Descending] = d.Descending;
    out[IndexDescOffset::CaseInsensitive] = d.CaseInsensitive;
    out[IndexDescOffset::Unique] = d.Unique;
    out[IndexDescOffset::Compression] = d.Compression;
    out[IndexDescOffset::FieldCount] = d.FieldCount;
    // All slots are written, used or not: one direction byte and one two-byte field number each,
    // so slot 3 lies 3 bytes into the first array and 6 bytes into the second.
    for (int i = 0; i < MaxKeyFields; ++i) {
        out[IndexDescOffset::FieldDescending + i] = d.FieldDescending[i];
        WriteUInt16LE(out + IndexDescOffset::FieldNumbers + 2 * i, d.FieldNumbers[i]);
    }
    WriteInt32LE(out + IndexDescOffset::RootPage, d.RootPage);
    WriteInt32LE(out + IndexDescOffset::FreeListHead, d.FreeListHead);
    out[IndexDescOffset::Reserved94] = d.Reserved94;
    out[IndexDescOffset::RepairWork] = d.RepairWork;
    WriteInt32LE(out + IndexDescOffset::DataRootPage, d.DataRootPage);
    out[IndexDescOffset::NoCounts] = d.NoCounts;
    out[IndexDescOffset::Temporary] = d.Temporary;
}

// Reads exactly the offsets EncodeIndexDescriptor writes, so the input must hold
// IndexDescriptorSize bytes. The reserved byte is carried along so that a header read and written
// back keeps it.
TIndexDescriptor DecodeIndexDescriptor(const uint8_t* in) {
    TIndexDescriptor d;
    d.Name = ReadShortString(in + IndexDescOffset::Name, MaxIndexNameLength);
    d.KeySize = ReadInt16LE(in + IndexDescOffset::KeySize);
    d.Descending = in[IndexDescOffset::Descending];
    d.CaseInsensitive = in[IndexDescOffset::CaseInsensitive];
    d.Unique = in[IndexDescOffset::Unique];
    d.Compression = in[IndexDescOffset::Compression];
    d.FieldCount = in[IndexDescOffset::FieldCount];
    for (int i = 0; i < MaxKeyFields; ++i) {
        d.FieldDescending[i] = in[IndexDescOffset::FieldDescending + i];
        d.FieldNumbers[i] = ReadUInt16LE(in + IndexDescOffset::FieldNumbers + 2 * i);
    }
    d.RootPage = ReadInt32LE(in + IndexDescOffset::RootPage);
    d.FreeListHead = ReadInt32LE(in + IndexDescOffset::FreeListHead);
    d.Reserved94 = in[IndexDescOffset::Reserved94];
    d.RepairWork = in[IndexDescOffset::RepairWork];
    d.DataRootPage = ReadInt32LE(in + IndexDescOffset::DataRootPage);
    d.NoCounts = in[IndexDescOffset::NoCounts];
    d.Temporary = in[IndexDescOffset::Temporary];
    return d;
}

// Fills one whole block, so the output needs IndexBlockSize bytes. Every descriptor slot is
// written at a fixed stride whatever SecondaryCount says, which keeps a slot's position equal to
// its index number.
void EncodeIndexHeader(const TIndexHeader& h, uint8_t* out) {
    std::memset(out, 0, IndexBlockSize);
    WriteInt32LE(out + IndexHeaderOffset::ChangeCounter, h.ChangeCounter);
    out[IndexHeaderOffset::Version] = h.Version;
    WriteInt32LE(out + IndexHeaderOffset::NextPage, h.NextPage);
    out[IndexHeaderOffset::SecondaryCount] = h.SecondaryCount;
    for (int i = 0; i < IndexDescriptorCount; ++i)
        EncodeIndexDescriptor(h.Descriptors[i],
                              out + IndexHeaderOffset::Descriptors + i * IndexDescriptorSize);
    WriteInt32LE(out + IndexHeaderOffset::RecordCount, h.RecordCount);
    out[IndexHeaderOffset::NoPrimaryIndex] = h.NoPrimaryIndex;
    out[IndexHeaderOffset::HeaderChanged] = h.HeaderChanged;
    std::memcpy(out + IndexHeaderOffset::CollationVersion, h.CollationVersion.data(),
                h.CollationVersion.size());
}

// The stored HeaderChanged byte is decoded like any other field; a caller that wants a header
// counted as unchanged has to reset it, as LoadRemoteHeader does.
TIndexHeader DecodeIndexHeader(const uint8_t* in) {
    TIndexHeader h;
    h.ChangeCounter = ReadInt32LE(in + IndexHeaderOffset::ChangeCounter);
    h.Version = in[IndexHeaderOffset::Version];
    h.NextPage = ReadInt32LE(in + IndexHeaderOffset::NextPage);
    h.SecondaryCount = in[IndexHeaderOffset::SecondaryCount];
    for (int i = 0; i < IndexDescriptorCount; ++i)
        h.Descriptors[i] =
            DecodeIndexDescriptor(in + IndexHeaderOffset::Descriptors + i * IndexDescriptorSize);
    h.RecordCount = ReadInt32LE(in + IndexHeaderOffset::RecordCount);
    h.NoPrimaryIndex = in[IndexHeaderOffset::NoPrimaryIndex];
    h.HeaderChanged = in[IndexHeaderOffset::HeaderChanged];
    std::memcpy(h.CollationVersion.data(), in + IndexHeaderOffset::CollationVersion,
                h.CollationVersion.size());
    return h;
}

// Being unique, its keys have no record suffix to set apart, and without compression each leaf
// entry takes the key length plus 4 bytes.
TIndexDescriptor MakeSysDeletedDescriptor() {
    TIndexDescriptor d;
    d.Name = SysDeletedName;
    d.KeySize = SysDeletedKeyLength;
    d.Unique = 1;
    d.Compression = kcNone;
    return d;
}

TIndexDescriptor MakeSysTextDescriptor() {
    TIndexDescriptor d;
    d.Name = SysTextName;
    d.KeySize = SysTextKeyLength;
    d.Unique = 1;
    d.Compression = kcFull;
    return d;
}

// Page numbering starts at 1 because 0 is not a valid page number. The collation version is not
// set here; the index file stamps it separately.
TIndexHeader NewIndexHeader() {
    TIndexHeader h;
    h.Version = IndexFileVersion;
    h.NextPage = 1;
    h.Descriptors[SysDeletedIndexNumber] = MakeSysDeletedDescriptor();
    h.Descriptors[SysTextIndexNumber] = MakeSysTextDescriptor();
    return h;
}

// The text index counts as having no counts even when its descriptor's flag is 0, so the flag
// alone must not be used to work out branch entry sizes.
bool IndexHasNoCounts(int indexNumber, const TIndexDescriptor& desc) {
    return indexNumber == SysTextIndexNumber || desc.NoCounts != 0;
}

// The 13 bytes are packed without padding: type at 0, entry count at 1, prior page at 3, next page
// at 7, used bytes at 11. The multi-byte fields are therefore unaligned and go through the byte
// helpers.
void EncodeIndexPageHeader(const TIndexPageHeader& h, uint8_t* out) {
    out[0] = h.Type;
    WriteUInt16LE(out + 1, h.EntryCount);
    WriteInt32LE(out + 3, h.PriorPage);
    WriteInt32LE(out + 7, h.NextPage);
    WriteInt16LE(out + 11, h.UsedBytes);
}

TIndexPageHeader DecodeIndexPageHeader(const uint8_t* in) {
    TIndexPageHeader h;
    h.Type = in[0];
    h.EntryCount = ReadUInt16LE(in + 1);
    h.PriorPage = ReadInt32LE(in + 3);
    h.NextPage = ReadInt32LE(in + 7);
    h.UsedBytes = ReadInt16LE(in + 11);
    return h;
}

// Each entry is a key plus 4 bytes, or 8 when counts are kept: a 20-byte key takes 24 or 28. An
// invalid key size gives 0, which also keeps the division from seeing a bad divisor.
uint32_t BranchCapacity(int32_t keySize, bool noCounts) {
    if (!IsValidKeySize(keySize)) return 0;
    return IndexEntryAreaSize / static_cast<uint32_t>(keySize + (noCounts ? 4 : 8));
}

// Counts uncompressed entries only. A compressed leaf can hold more, or fewer when nothing
// compresses, since the count bytes are then added to a full key.
uint32_t LeafCapacity(int32_t keySize) {
    if (!IsValidKeySize(keySize)) return 0;
    return IndexEntryAreaSize / static_cast<uint32_t>(keySize + 4);
}

// ---- Leaf entry compression ------------------------------------------------------------------

namespace {

// End of the part of the key whose trailing zeros may be dropped: before the suffix when the index
// is not unique.
int32_t TrailRegionEnd(const TLeafCoding& c) {
    if (c.Unique) return c.KeySize;
    // The suffix is always stored whole, even when it ends in zeros. For a key shorter than the
    // suffix the region ends at 0 and no zeros are dropped.
    return std::max(0, c.KeySize - static_cast<int32_t>(RecordIdSuffixSize));
}

} // namespace

// The previous key is null for the first entry of a page, which then gets prefix 0 and can be
// decoded alone. Example for a unique 10-byte key under kcFull: after 41 42 43 and seven zeros,
// the key 41 42 44 and seven zeros gets prefix 2 and trail 7, so one key byte is stored and the
// entry takes 7 bytes instead of 14.
void ComputeLeafCompression(const TLeafCoding& c, const uint8_t* prev, const uint8_t* key, uint8_t& prefix,
                            uint8_t& trail) {
    prefix = 0;
    trail = 0;
    const int32_t k = c.KeySize;
    if (c.Compression == kcNone) return;
    if ((c.Compression == kcDupByte || c.Compression == kcFull) && prev) {
        int32_t p = 0;
        // The cap matches the limit DecodeLeafEntry enforces; a longer shared run is simply stored
        // in part.
        const int32_t limit = std::min<int32_t>(k, MaxCompressionCount);
        while (p < limit && prev[p] == key[p])
            ++p;
        prefix = static_cast<uint8_t>(p);
    }
    if (c.Compression == kcTrailByte || c.Compression == kcFull) {
        const int32_t end = TrailRegionEnd(c);
        int32_t from = 0;
        // With fewer than 5 key bytes left after the prefix, trailing zeros are kept: prefix 6 of
        // a 10-byte key leaves 4, so trail stays 0.
        if (c.Compression == kcFull) {
            // The stored bytes start after the prefix: dropped zeros never overlap it.
            if (k - prefix < 5) return;
            from = prefix;
        }
        // Counts backwards from the end of the trail region, not of the key, and stops at the
        // prefix, so prefix plus trail never passes the region's end when trail is not 0. The
        // decoder relies on this.
        int32_t t = 0;
        while (t < static_cast<int32_t>(MaxCompressionCount) && end - t - 1 >= from && key[end - t - 1] == 0)
            ++t;
        trail = static_cast<uint8_t>(t);
    }
}

// The constants are the 4-byte record number plus one count byte, or two for kcFull. A 20-byte key
// with prefix 12 and trail 3 takes 20 - 12 - 3 + 6 = 11 bytes. The counts must already be in
// range, because the subtraction is unsigned.
uint32_t LeafEntrySize(const TLeafCoding& c, uint8_t prefix, uint8_t trail) {
    const uint32_t k = static_cast<uint32_t>(c.KeySize);
    switch (c.Compression) {
    case kcDupByte:
        return k - prefix + 5;
    case kcTrailByte:
        return k - trail + 5;
    case kcFull:
        return k - prefix - trail + 6;
    default:
        return k + 4;
    }
}

// Writes the count bytes, the remaining key bytes and the record number, and returns the same
// length as LeafEntrySize, which the output must have room for. The counts must come from
// ComputeLeafCompression with the same coding and previous key, or the key cannot be rebuilt.
uint32_t EncodeLeafEntry(const TLeafCoding& c, const uint8_t* key, uint8_t prefix, uint8_t trail,
                         int32_t recordNumber, uint8_t* out) {
    const int32_t k = c.KeySize;
    const int32_t end = TrailRegionEnd(c);
    uint8_t* p = out;
    auto copy = [&p, key](int32_t from, int32_t to) {
        if (to > from) {
            std::memcpy(p, key + from, static_cast<size_t>(to - from));
            p += to - from;
        }
    };
    switch (c.Compression) {
    case kcDupByte:
        *p++ = prefix;
        copy(prefix, k);
        break;
    case kcTrailByte:
        *p++ = trail;
        // The shortened part is followed directly by the suffix. In a unique index the region ends
        // at the key's end, so the second copy writes nothing.
        copy(0, end - trail);
        copy(end, k);
        break;
    case kcFull:
        *p++ = prefix;
        *p++ = trail;
        // The prefix may reach into the suffix; only the rest of the suffix is stored then. With a
        // region ending at 8 in a 12-byte key, prefix 9 stores bytes 9 to 11, while the other
        // branch would store byte 8 again.
        if (prefix >= end) {
            copy(prefix, k);
        } else {
            copy(prefix, end - trail);
            copy(end, k);
        }
        break;
    default:
        copy(0, k);
        break;
    }
    WriteInt32LE(p, recordNumber);
    p += 4;
    return static_cast<uint32_t>(p - out);
}

// On entry the key buffer must hold the previous entry's key, unless this is the page's first
// entry. On success, size tells the caller how far to advance. Every check precedes the first
// write to the key, so a false result leaves that buffer as it was, though the counts and size may
// have been set.
bool DecodeLeafEntry(const TLeafCoding& c, const uint8_t* in, uint32_t available, bool first, uint8_t* key,
                     int32_t& recordNumber, uint8_t& prefix, uint8_t& trail, uint32_t& size) {
    const int32_t k = c.KeySize;
    if (!IsValidKeySize(k)) return false;
    const int32_t end = TrailRegionEnd(c);
    prefix = 0;
    trail = 0;
    uint32_t pos = 0;
    switch (c.Compression) {
    case kcDupByte:
        if (available < 1) return false;
        prefix = in[pos++];
        break;
    case kcTrailByte:
        if (available < 1) return false;
        trail = in[pos++];
        break;
    case kcFull:
        if (available < 2) return false;
        prefix = in[pos++];
        trail = in[pos++];
        break;
    case kcNone:
        break;
    default:
        return false;
    }
    // Must run before LeafEntrySize: a prefix of 12 on a 10-byte key would make its unsigned
    // subtraction wrap. A first entry has no previous key to take a prefix from.
    if (prefix > MaxCompressionCount || trail > MaxCompressionCount || prefix > k || (first && prefix != 0))
        return false;
    // The dropped zeros must lie in the trail region, after the prefix.
    if (trail > 0 && (static_cast<int32_t>(prefix) + trail > end)) return false;
    size = LeafEntrySize(c, prefix, trail);
    // From here on the entry is known to fit, so the copies below need no bounds checks of their
    // own.
    if (size > available) return false;
    // Prefix bytes stay from the previous key; the rest is rebuilt.
    auto take = [&](int32_t from, int32_t to) {
        if (to > from) {
            std::memcpy(key + from, in + pos, static_cast<size_t>(to - from));
            pos += static_cast<uint32_t>(to - from);
        }
    };
    // The dropped zeros have to be written out, because the buffer still holds the previous key's
    // bytes at those places.
    auto zero = [&](int32_t from, int32_t to) {
        if (to > from) std::memset(key + from, 0, static_cast<size_t>(to - from));
    };
    switch (c.Compression) {
    case kcDupByte:
        take(prefix, k);
        break;
    case kcTrailByte:
        take(0, end - trail);
        zero(end - trail, end);
        take(end, k);
        break;
    case kcFull:
        if (prefix >= end) {
            if (trail != 0) return false;
            take(prefix, k);
        } else {
            take(prefix, end - trail);
            zero(end - trail, end);
            take(end, k);
        }
        break;
    default:
        take(0, k);
        break;
    }
    recordNumber = ReadInt32LE(in + pos);
    return true;
}

// ---- "Sys Text" parameter stream ------------------------------------------------------------

namespace {

// Packs items one after another into zero-filled areas of IndexEntryAreaSize bytes. An item never
// spans two areas, so no single item may be larger than one area.
class TAreaWriter {
public:
    void Put(const void* bytes, size_t count) {
        // An item that exactly fills the area still goes into it; only one that would pass the end
        // opens a new area, leaving the unused tail zero. TAreaReader.Get makes the same test, and
        // the two must change together.
        if (m_areas.empty() || m_pos + count > IndexEntryAreaSize) {
            m_areas.emplace_back(IndexEntryAreaSize, 0);
            m_pos = 0;
        }
        if (count) std::memcpy(m_areas.back().data() + m_pos, bytes, count);
        m_pos += count;
    }
    void PutInt32(int32_t v) {
        uint8_t b[4];
        WriteInt32LE(b, v);
        Put(b, 4);
    }
    std::vector<std::vector<uint8_t>> Take() { return std::move(m_areas); }

private:
    std::vector<std::vector<uint8_t>> m_areas;
    size_t m_pos = 0;
};

// Walks the areas with the writer's break rule, so items must be requested with the same sizes and
// order as they were put. It keeps a reference, so the areas must outlive it.
class TAreaReader {
public:
    explicit TAreaReader(const std::vector<std::vector<uint8_t>>& areas) : m_areas(areas) {}
    bool Get(void* bytes, size_t count) {
        if (count > IndexEntryAreaSize) return false;
        if (m_started && m_pos + count > IndexEntryAreaSize) {
            ++m_area;
            m_pos = 0;
        }
        m_started = true;
        // A stream that ends early, or an area shorter than the item needs, gives false without
        // advancing the position.
        if (m_area >= m_areas.size() || m_areas[m_area].size() < m_pos + count) return false;
        if (count) std::memcpy(bytes, m_areas[m_area].data() + m_pos, count);
        m_pos += count;
        return true;
    }
    bool GetInt32(int32_t& v) {
        uint8_t b[4];
        if (!Get(b, 4)) return false;
        v = ReadInt32LE(b);
        return true;
    }

private:
    const std::vector<std::vector<uint8_t>>& m_areas;
    size_t m_area = 0;
    size_t m_pos = 0;
    bool m_started = false;
};

} // namespace

// The stream is the word count, each word as length and bytes, then the two sets, each preceded by
// its size of 32. The word "the" takes 7 bytes, and without stop words the stream is 4 + 36 + 36 =
// 76 bytes.
std::vector<std::vector<uint8_t>> EncodeTextIndexParams(const TTextIndexParams& params) {
    TAreaWriter w;
    w.PutInt32(static_cast<int32_t>(params.StopWords.size()));
    for (const std::string& word : params.StopWords) {
        // A word is cut to what one area can hold, and the cut length is the one recorded, which
        // keeps the reader in step.
        const size_t n = std::min<size_t>(word.size(), IndexEntryAreaSize);
        w.PutInt32(static_cast<int32_t>(n));
        w.Put(word.data(), n);
    }
    w.PutInt32(32);
    w.Put(params.SpaceSet.data(), 32);
    w.PutInt32(32);
    w.Put(params.IncludeSet.data(), 32);
    return w.Take();
}

// Decodes into a local result and moves it out only after the last set was read, so the caller's
// parameters stay unchanged on false.
bool DecodeTextIndexParams(const std::vector<std::vector<uint8_t>>& areas, TTextIndexParams& params) {
    TAreaReader r(areas);
    TTextIndexParams result;
    int32_t count = 0;
    if (!r.GetInt32(count) || count < 0) return false;
    // A count larger than the stream really holds ends in a failed read, since each round consumes
    // at least the 4 length bytes.
    for (int32_t i = 0; i < count; ++i) {
        int32_t length = 0;
        // Checked before the string is built: a negative length would turn into a huge size.
        if (!r.GetInt32(length) || length < 0 || length > static_cast<int32_t>(IndexEntryAreaSize))
            return false;
        std::string word(static_cast<size_t>(length), '\0');
        if (!r.Get(word.data(), word.size())) return false;
        result.StopWords.push_back(std::move(word));
    }
    int32_t setSize = 0;
    if (!r.GetInt32(setSize) || setSize != 32 || !r.Get(result.SpaceSet.data(), 32)) return false;
    if (!r.GetInt32(setSize) || setSize != 32 || !r.Get(result.IncludeSet.data(), 32)) return false;
    params = std::move(result);
    return true;
}

// Resolves the descriptor's field numbers to the types, sizes and offsets that key comparison
// needs. The two system indexes get no fields, so their FieldCount is 0.
TIndexKeyLayout MakeIndexKeyLayout(int index, const TIndexDescriptor& desc,
                                   const std::vector<TFieldDescriptor>& fields, uint16_t languageId,
                                   uint16_t sortId) {
    TIndexKeyLayout layout;
    layout.IndexNumber = static_cast<uint8_t>(index);
    layout.Descending = desc.Descending != 0;
    layout.CaseInsensitive = desc.CaseInsensitive != 0;
    layout.Unique = desc.Unique != 0;
    layout.LanguageId = languageId;
    layout.SortId = sortId;
    uint8_t count = 0;
    if (index != SysDeletedIndex && index != SysTextIndex) {
        // The field list ends at the first 0, or after MaxKeyFields entries when all slots are
        // used.
        for (int p = 0; p < MaxKeyFields && desc.FieldNumbers[p] != 0; ++p) {
            const auto found = std::find_if(fields.begin(), fields.end(), [&](const TFieldDescriptor& f) {
                return f.FieldNumber == desc.FieldNumbers[p];
            });
            // An unknown field number ends the layout and keeps the fields before it: numbers 3,
            // 9, 5 without a field 9 give a layout of field 3 alone. Layout position and
            // descriptor slot therefore stay equal.
            if (found == fields.end()) break;
            TKeyField& k = layout.Fields[count++];
            k.FieldType = found->FieldType;
            k.SubType = found->SubType;
            k.Size = found->Size;
            // An auto-increment field is read from its own fixed offset instead of the one in its
            // field descriptor.
            k.Offset = found->IsAutoInc() ? AutoIncFieldOffset : found->Offset;
            k.Descending = desc.FieldDescending[p] != 0;
        }
    }
    layout.FieldCount = count;
    return layout;
}

} // namespace vorn
