#pragma once
// The byte layout of a table's index file (".IDX"): the 4096-byte header with the 33 index
// descriptors, the 13-byte page header, the stored forms of branch and leaf entries under the four
// leaf compressions, and the page capacities. Block n of 4096 bytes lies at offset n x 4096; block
// 0 is the header, pages are numbered from 1.
//
// Everything is little-endian and read and written field by field. Decoding never trusts what it
// reads: leaf entries are checked against the page and the key size, and a damaged entry is
// reported as a corrupt index by the caller (DecodeLeafEntries returns false).

#include "dbengine/files/DataFileFormat.h"
#include "dbengine/index/IndexKeys.h"
#include "platform/text/Collation.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

inline constexpr uint32_t IndexBlockSize = 4096;
inline constexpr uint32_t IndexPageHeaderSize = 13;
inline constexpr uint32_t IndexEntryAreaSize = IndexBlockSize - IndexPageHeaderSize; // 4083
inline constexpr uint8_t IndexFileVersion = 5;
inline constexpr uint32_t IndexDescriptorSize = 120;
inline constexpr int IndexDescriptorCount = 33;
inline constexpr int MaxSecondaryIndexes = 30;
inline constexpr int MaxKeyFields = 16;
inline constexpr size_t MaxIndexNameLength = 30;
inline constexpr uint8_t PrimaryIndexNumber = 0;
inline constexpr uint8_t SysDeletedIndexNumber = 31;
inline constexpr uint8_t SysTextIndexNumber = 32;
inline constexpr int16_t SysDeletedKeyLength = 5;
inline constexpr int16_t SysTextKeyLength = 68;
// The largest key: 522 bytes of fields and the 4-byte record id suffix.
inline constexpr int32_t MaxIndexKeySize = 526;
// Prefix and trail counts of compressed entries stop here.
inline constexpr uint32_t MaxCompressionCount = 254;
inline constexpr const char* SysDeletedName = "Sys Deleted";
inline constexpr const char* SysTextName = "Sys Text";

namespace IndexHeaderOffset {
inline constexpr size_t ChangeCounter = 0;
inline constexpr size_t Version = 8;
inline constexpr size_t NextPage = 9;
inline constexpr size_t SecondaryCount = 13;
inline constexpr size_t Descriptors = 14;
inline constexpr size_t RecordCount = 3974;
inline constexpr size_t NoPrimaryIndex = 3978;
inline constexpr size_t HeaderChanged = 3979;
// The 4-byte version of the collation rules the text keys were ordered under (zero for byte
// order); the rest of the block stays zero.
inline constexpr size_t CollationVersion = 3980;
} // namespace IndexHeaderOffset

namespace IndexDescOffset {
inline constexpr size_t Name = 0;
inline constexpr size_t KeySize = 31;
inline constexpr size_t Descending = 33;
inline constexpr size_t CaseInsensitive = 34;
inline constexpr size_t Unique = 35;
inline constexpr size_t Compression = 36;
inline constexpr size_t FieldCount = 37;
inline constexpr size_t FieldDescending = 38;
inline constexpr size_t FieldNumbers = 54;
inline constexpr size_t RootPage = 86;
inline constexpr size_t FreeListHead = 90;
inline constexpr size_t Reserved94 = 94;
inline constexpr size_t RepairWork = 95;
inline constexpr size_t DataRootPage = 96;
inline constexpr size_t NoCounts = 100;
inline constexpr size_t Temporary = 101;
} // namespace IndexDescOffset

// Key compression of an index's leaf pages.
enum TKeyCompression : uint8_t { kcNone = 0, kcDupByte = 1, kcTrailByte = 2, kcFull = 3 };

// Page types.
enum TIndexPageType : uint8_t { ptRootBranch = 0, ptBranch = 1, ptLeaf = 2, ptRootLeaf = 3, ptData = 4 };

inline bool IsBranchType(uint8_t type) {
    return type == ptRootBranch || type == ptBranch;
}
inline bool IsLeafType(uint8_t type) {
    return type == ptLeaf || type == ptRootLeaf;
}
inline bool IsRootType(uint8_t type) {
    return type == ptRootBranch || type == ptRootLeaf;
}

struct TIndexDescriptor {
    std::string Name; // at most 30 bytes
    int16_t KeySize = 0;
    uint8_t Descending = 0;
    uint8_t CaseInsensitive = 0;
    uint8_t Unique = 0;
    uint8_t Compression = kcNone;
    uint8_t FieldCount = 0;
    std::array<uint8_t, MaxKeyFields> FieldDescending{};
    std::array<uint16_t, MaxKeyFields> FieldNumbers{};
    int32_t RootPage = 0;
    int32_t FreeListHead = 0;
    uint8_t Reserved94 = 0;
    uint8_t RepairWork = 0;
    int32_t DataRootPage = 0;
    uint8_t NoCounts = 0;
    uint8_t Temporary = 0;

    bool IsEmpty() const { return *this == TIndexDescriptor{}; }
    bool operator==(const TIndexDescriptor&) const = default;
};

// 120 bytes; the name is cut to 30 bytes without splitting a UTF-8 character.
void EncodeIndexDescriptor(const TIndexDescriptor& desc, uint8_t* out);
// Reads 120 bytes; a name length above 30 is read as 30.
TIndexDescriptor DecodeIndexDescriptor(const uint8_t* in);

struct TIndexHeader {
    int32_t ChangeCounter = 0;
    uint8_t Version = 0;
    int32_t NextPage = 0;
    uint8_t SecondaryCount = 0;
    std::array<TIndexDescriptor, IndexDescriptorCount> Descriptors{};
    int32_t RecordCount = 0;
    uint8_t NoPrimaryIndex = 0;
    uint8_t HeaderChanged = 0;
    TCollationVersion CollationVersion{};

    bool operator==(const TIndexHeader&) const = default;
};

// 4096 bytes (the reserved bytes zero).
void EncodeIndexHeader(const TIndexHeader& header, uint8_t* out);
TIndexHeader DecodeIndexHeader(const uint8_t* in);

// The header of a new file: version 5, next page 1, the two system descriptors.
TIndexHeader NewIndexHeader();
// "Sys Deleted": key size 5, compression NONE, unique, no fields.
TIndexDescriptor MakeSysDeletedDescriptor();
// "Sys Text": key size 68, compression FULL, unique, no counts in its branches.
TIndexDescriptor MakeSysTextDescriptor();

// True when the index's branch entries carry no key counts ("Sys Text" and the no-counts flag).
bool IndexHasNoCounts(int indexNumber, const TIndexDescriptor& desc);

struct TIndexPageHeader {
    uint8_t Type = 0;
    uint16_t EntryCount = 0;
    int32_t PriorPage = 0;
    int32_t NextPage = 0;
    int16_t UsedBytes = 0;
    bool operator==(const TIndexPageHeader&) const = default;
};

void EncodeIndexPageHeader(const TIndexPageHeader& header, uint8_t* out);
TIndexPageHeader DecodeIndexPageHeader(const uint8_t* in);

// File offset of page n (header block 0). 64-bit: pages may lie up to 4,000,000,000 bytes.
inline uint64_t IndexPageOffset(int64_t page) {
    return static_cast<uint64_t>(page) * IndexBlockSize;
}

// Entries a page holds: branch floor(4083 / (K + 8)), or floor(4083 / (K + 4)) without counts;
// an uncompressed leaf floor(4083 / (K + 4)); 0 for a key size outside 1..526.
uint32_t BranchCapacity(int32_t keySize, bool noCounts);
uint32_t LeafCapacity(int32_t keySize);
// True for a key size a page can hold (1 to 526).
inline bool IsValidKeySize(int32_t keySize) {
    return keySize >= 1 && keySize <= MaxIndexKeySize;
}

// ---- Leaf entry compression ------------------------------------------------------------------

// How one leaf entry is stored: K = key size; `unique` says whether the last 4 key bytes are a
// record id suffix that is always stored.
struct TLeafCoding {
    int32_t KeySize = 0;
    bool Unique = true;
    uint8_t Compression = kcNone;
};

// Prefix and trail of a key after `prev` (null for the first entry of a page) under the coding:
// prefix = leading bytes equal to prev's (DUPBYTE, FULL); trail = zero bytes at the end of the key,
// before the suffix when not unique (TRAILBYTE, FULL); both at most 254. Under FULL the trail is 0
// when fewer than 5 key bytes remain after the prefix, and never reaches into the prefix.
void ComputeLeafCompression(const TLeafCoding& coding, const uint8_t* prev, const uint8_t* key,
                            uint8_t& prefix, uint8_t& trail);
// Stored size of one leaf entry (key and record number) with that prefix and trail.
uint32_t LeafEntrySize(const TLeafCoding& coding, uint8_t prefix, uint8_t trail);
// Writes one entry; returns its size.
uint32_t EncodeLeafEntry(const TLeafCoding& coding, const uint8_t* key, uint8_t prefix, uint8_t trail,
                         int32_t recordNumber, uint8_t* out);
// Reads one entry at in[0 .. available): restores the key in full into `key` (which holds the
// previous key on entry; `first` says there is none) and the record number. False when the entry
// is damaged: counts that do not fit the key, a prefix on the first entry, or bytes beyond
// `available`. `size` receives the stored size.
bool DecodeLeafEntry(const TLeafCoding& coding, const uint8_t* in, uint32_t available, bool first,
                     uint8_t* key, int32_t& recordNumber, uint8_t& prefix, uint8_t& trail, uint32_t& size);

// ---- "Sys Text" parameter stream ------------------------------------------------------------

// The word-splitting parameters of the text index as kept on the data pages of "Sys Text".
struct TTextIndexParams {
    std::vector<std::string> StopWords; // each at most 4083 bytes
    std::array<uint8_t, 32> SpaceSet{};
    std::array<uint8_t, 32> IncludeSet{};
    bool operator==(const TTextIndexParams&) const = default;
};

// The stream cut into page areas of 4083 bytes: each length field and each run of characters or
// set bytes is placed whole on one page; one that would pass the end of a page starts the next.
std::vector<std::vector<uint8_t>> EncodeTextIndexParams(const TTextIndexParams& params);
// Reads the stream back from the page areas in chain order; false when it is damaged (a length
// out of range or the chain ending early).
bool DecodeTextIndexParams(const std::vector<std::vector<uint8_t>>& areas, TTextIndexParams& params);

// The key layout of index `index` (an ordinary index, SysDeletedIndex or SysTextIndex) from its
// descriptor and the table's field descriptors; index fields missing from `fields` end the layout.
TIndexKeyLayout MakeIndexKeyLayout(int index, const TIndexDescriptor& desc,
                                   const std::vector<TFieldDescriptor>& fields, uint16_t languageId,
                                   uint16_t sortId);

} // namespace vorn
