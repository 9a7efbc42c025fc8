#pragma once
// The byte layout of a table's data file (".DAT"): the 127-byte header, the 768-byte field
// descriptors, the engine field types with their physical sizes, and the layout of a record
// (status byte, free-chain link, record id, then per field a null flag and the value).
//
// Everything on disk is little-endian and is read and written field by field at fixed offsets;
// no structure is ever laid over a buffer. Strings are one length byte followed by the bytes,
// zero-padded to the field's capacity.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine/base/FieldTypes.h"

#include <algorithm>

namespace vorn {

// ---- Little-endian access to file bytes --------------------------------------------------

inline uint16_t ReadUInt16LE(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline int16_t ReadInt16LE(const uint8_t* p) {
    return static_cast<int16_t>(ReadUInt16LE(p));
}
inline uint32_t ReadUInt32LE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t ReadInt32LE(const uint8_t* p) {
    return static_cast<int32_t>(ReadUInt32LE(p));
}
inline uint64_t ReadUInt64LE(const uint8_t* p) {
    return static_cast<uint64_t>(ReadUInt32LE(p)) | (static_cast<uint64_t>(ReadUInt32LE(p + 4)) << 32);
}
inline int64_t ReadInt64LE(const uint8_t* p) {
    return static_cast<int64_t>(ReadUInt64LE(p));
}
inline double ReadFloat64LE(const uint8_t* p) {
    return std::bit_cast<double>(ReadUInt64LE(p));
}

inline void WriteUInt16LE(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteInt16LE(uint8_t* p, int16_t v) {
    WriteUInt16LE(p, static_cast<uint16_t>(v));
}
inline void WriteUInt32LE(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void WriteInt32LE(uint8_t* p, int32_t v) {
    WriteUInt32LE(p, static_cast<uint32_t>(v));
}
inline void WriteUInt64LE(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void WriteInt64LE(uint8_t* p, int64_t v) {
    WriteUInt64LE(p, static_cast<uint64_t>(v));
}
inline void WriteFloat64LE(uint8_t* p, double v) {
    WriteUInt64LE(p, std::bit_cast<uint64_t>(v));
}

// Length-prefixed string of `capacity` bytes after its length byte (capacity + 1 bytes in all).
// Writing cuts the text to the capacity without splitting a UTF-8 character and zero-fills the rest.
void WriteShortString(uint8_t* p, size_t capacity, std::string_view text);
// Reading takes at most `available` bytes after the length byte, so that a damaged length can
// never reach outside the enclosing record; pass the capacity to read strictly within the field.
std::string ReadShortString(const uint8_t* p, size_t available);

// ---- Limits and constants ----------------------------------------------------------------

inline constexpr uint32_t DataHeaderSize = 127;
inline constexpr uint32_t FieldDescriptorSize = 768;
inline constexpr uint8_t DataFileVersion = 5;
inline constexpr int64_t EngineVersionNumber = 33000;
inline constexpr int MaxFieldCount = 1024;
inline constexpr int MaxBlobFieldCount = 128;
// The record size is a 16-bit header field, so 65,535 is the largest size it can hold.
inline constexpr uint32_t MaxRecordSize = 65535;
inline constexpr uint32_t RecordHeaderSize = 9; // status, link, record id
inline constexpr uint16_t AutoIncFieldOffset = 5;
inline constexpr uint32_t DefaultBlobBlockSize = 512;
// A date-time number minus this gives the value stored as the header's write time.
inline constexpr double HeaderTimeBias = 693594.0;

inline constexpr size_t FieldNameCapacity = 30;
inline constexpr size_t DescriptionCapacity = 50;
inline constexpr size_t ValueTextCapacity = 50;
inline constexpr size_t PasswordCapacity = 15;
inline constexpr size_t PasswordAreaSize = 16; // length byte + 15 characters
inline constexpr size_t QualifiedNameCapacity = 100;

// Field types and subtypes are those of dbengine/FieldTypes.h; types 13 and 14 have no name
// (their sizes are reserved) and no operation gives them a meaning.

// Types 1, 9 and 15: 254, the largest size whose string physical size (size + 1) still fits the
// descriptor's byte; an e-mail address of 254 characters, the longest SMTP carries, fits a string.
inline constexpr uint8_t MaxSizedFieldSize = 254;

// Types 1, 9 and 15 carry a size of their own.
inline bool IsSizedFieldType(uint8_t type) {
    return type == ftString || type == ftBytes || type == ftVarBytes;
}

// Physical size of a value as the descriptor's +88 byte holds it (PhysicalFieldSize of
// dbengine/IndexKeys.h; a damaged string size of 255 gives 255, not a wrapped 0).
inline uint8_t PhysicalSizeByte(uint8_t type, uint8_t size) {
    return static_cast<uint8_t>(std::min<size_t>(PhysicalFieldSize(type, size), 255));
}

// A BLOB block size the BLOB file can work with (the header's 0 stands for 512).
inline bool UsableBlobBlockSize(uint32_t size) {
    return size >= 64 && size <= 65535;
}

// ---- Data file header --------------------------------------------------------------------

// Offsets inside the header.
namespace DataHeaderOffset {
inline constexpr size_t ChangeCounter = 0;
inline constexpr size_t BlobBlockSize = 4;
inline constexpr size_t Version = 8;
inline constexpr size_t FreeHead = 9;
inline constexpr size_t NextRecordNumber = 13;
inline constexpr size_t LastRecordId = 17;
inline constexpr size_t RecordSize = 21;
inline constexpr size_t FieldCount = 23;
inline constexpr size_t BlobFieldCount = 25;
inline constexpr size_t LastWriteTime = 27;
inline constexpr size_t Description = 35;
inline constexpr size_t Encrypted = 86;
inline constexpr size_t Password = 87;
inline constexpr size_t LanguageId = 103;
inline constexpr size_t SortId = 105;
inline constexpr size_t UserMajorVersion = 107;
inline constexpr size_t UserMinorVersion = 109;
inline constexpr size_t HeaderChanged = 111;
inline constexpr size_t LastBlobRevision = 112;
inline constexpr size_t EngineVersion = 116;
// 1 while a write of the table is under way (set before its first byte, cleared after its last):
// found set with no writer alive, it tells of a write that was cut off.
inline constexpr size_t WriteInProgress = 124;
// The tag of the journal that holds the before-images of that write (0: none), so that only the
// journal of the very write that was cut off is ever applied.
inline constexpr size_t JournalTag = 125;
} // namespace DataHeaderOffset

// The data file header as its fields. `StoredDescription` holds the description bytes as they
// stand in the file (enciphered when the table is encrypted); `PasswordArea` holds the 16 raw
// bytes at +87 (all zero for a table that is not encrypted, the password verifier otherwise).
struct TDataHeader {
    int32_t ChangeCounter = 0;
    uint32_t BlobBlockSize = 0;
    uint8_t Version = 0;
    int32_t FreeHead = 0;
    int32_t NextRecordNumber = 0;
    int32_t LastRecordId = 0;
    uint16_t RecordSize = 0;
    uint16_t FieldCount = 0;
    int16_t BlobFieldCount = 0;
    double LastWriteTime = 0.0;
    std::string StoredDescription;
    uint8_t Encrypted = 0;
    std::array<uint8_t, PasswordAreaSize> PasswordArea{};
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    uint8_t HeaderChanged = 0;
    int32_t LastBlobRevision = 0;
    int64_t EngineVersion = 0;
    uint8_t WriteInProgress = 0;
    uint16_t JournalTag = 0;

    // The BLOB block size as used: 0 in the file means 512.
    uint32_t EffectiveBlobBlockSize() const {
        return BlobBlockSize == 0 ? DefaultBlobBlockSize : BlobBlockSize;
    }
    bool operator==(const TDataHeader&) const = default;
};

// Writes all 127 bytes.
void EncodeDataHeader(const TDataHeader& header, uint8_t* out);
// Reads all 127 bytes; a description length above 50 is cut to 50.
TDataHeader DecodeDataHeader(const uint8_t* in);

// ---- Field descriptors -------------------------------------------------------------------

namespace FieldDescOffset {
inline constexpr size_t FieldNumber = 0;
inline constexpr size_t Name = 2;
inline constexpr size_t Description = 33;
inline constexpr size_t FieldType = 84;
inline constexpr size_t SubType = 85;
inline constexpr size_t Size = 86;
inline constexpr size_t Scale = 87;
inline constexpr size_t PhysicalSize = 88;
inline constexpr size_t PhysicalScale = 89;
inline constexpr size_t Offset = 90;
inline constexpr size_t Required = 92;
inline constexpr size_t CharCase = 93;
inline constexpr size_t MinValue = 94;
inline constexpr size_t MaxValue = 145;
inline constexpr size_t DefaultValue = 196;
inline constexpr size_t Appended = 247;
inline constexpr size_t QualifiedName = 254;
inline constexpr size_t SourceFieldNumber = 355;
inline constexpr size_t FieldPosition = 357;
inline constexpr size_t SourceDatabase = 359;
} // namespace FieldDescOffset

// Character case of string values (descriptor +93).
enum TFieldCharCase : uint8_t { ccUnchanged = 0, ccLower = 1, ccUpper = 2 };

// One field descriptor. The members from `Appended` on serve cursors in memory and are zero in
// table files (`ClearCursorPart`).
struct TFieldDescriptor {
    uint16_t FieldNumber = 0;
    std::string Name;
    std::string Description;
    uint8_t FieldType = 0;
    uint8_t SubType = 0;
    uint8_t Size = 0;
    uint8_t Scale = 0;
    uint8_t PhysicalSize = 0;
    uint8_t PhysicalScale = 0;
    uint16_t Offset = 0;
    uint8_t Required = 0;
    uint8_t CharCase = 0;
    std::string MinValue;
    std::string MaxValue;
    std::string DefaultValue;
    uint8_t Appended = 0;
    std::string QualifiedName;
    int16_t SourceFieldNumber = 0;
    uint16_t FieldPosition = 0;
    std::string SourceDatabase;

    bool IsAutoInc() const { return FieldType == ftInteger && SubType == fstAutoInc; }
    bool IsBlob() const { return FieldType == ftBlob; }
    // True when the field has bytes of its own in the record (a null flag and the value).
    bool HasStorage() const { return !IsAutoInc() && Appended == 0; }
    void ClearCursorPart();
    bool operator==(const TFieldDescriptor&) const = default;
};

// Writes all 768 bytes; strings are cut to their capacities.
void EncodeFieldDescriptor(const TFieldDescriptor& desc, uint8_t* out);
// Reads 768 bytes. The name may come back longer than 30 bytes when its length byte is damaged
// (never beyond the descriptor), so that verification can report it; other strings are cut to
// their capacities.
TFieldDescriptor DecodeFieldDescriptor(const uint8_t* in);

// Fills in each descriptor's physical size (+88) and physical scale (+89) from type and size and
// assigns the record offsets: a running offset from 9; an autoinc field gets 5, an appended field
// keeps its offset and takes no room; every other field takes the running offset, which then grows
// by physical size + 1. Returns the final running offset, the record size (it may exceed
// MaxRecordSize, which the caller reports).
uint32_t AssignFieldLayout(std::vector<TFieldDescriptor>& descs);

// ---- Records -----------------------------------------------------------------------------

namespace RecordOffset {
inline constexpr size_t Status = 0;
inline constexpr size_t Link = 1;
inline constexpr size_t RecordId = 5;
} // namespace RecordOffset

enum TRecordStatus : uint8_t { rsInUse = 0, rsDeleted = 1 };

inline uint8_t GetRecordStatus(const uint8_t* rec) {
    return rec[RecordOffset::Status];
}
inline void SetRecordStatus(uint8_t* rec, uint8_t status) {
    rec[RecordOffset::Status] = status;
}
inline int32_t GetRecordLink(const uint8_t* rec) {
    return ReadInt32LE(rec + RecordOffset::Link);
}
inline void SetRecordLink(uint8_t* rec, int32_t link) {
    WriteInt32LE(rec + RecordOffset::Link, link);
}
inline int32_t GetRecordId(const uint8_t* rec) {
    return ReadInt32LE(rec + RecordOffset::RecordId);
}
inline void SetRecordId(uint8_t* rec, int32_t id) {
    WriteInt32LE(rec + RecordOffset::RecordId, id);
}

// Field bytes inside a record buffer of the table's record size. For a field with storage the
// null flag sits at the offset and the value follows; an autoinc field's value is the record id.
// The caller guarantees a descriptor whose layout fits the record (as VerifyStructure checks).
inline bool IsFieldNull(const uint8_t* rec, const TFieldDescriptor& d) {
    return d.HasStorage() ? rec[d.Offset] == 0 : false;
}
inline uint8_t* FieldValuePtr(uint8_t* rec, const TFieldDescriptor& d) {
    return d.IsAutoInc() ? rec + AutoIncFieldOffset : rec + d.Offset + 1;
}
inline const uint8_t* FieldValuePtr(const uint8_t* rec, const TFieldDescriptor& d) {
    return d.IsAutoInc() ? rec + AutoIncFieldOffset : rec + d.Offset + 1;
}
// Marks a field null: flag 0 and the value zero-filled.
void SetFieldNull(uint8_t* rec, const TFieldDescriptor& d);
// Stores value bytes (at most the physical size; the rest zero-filled) and sets the flag to 1.
void SetFieldBytes(uint8_t* rec, const TFieldDescriptor& d, const void* value, size_t count);

// ---- BLOB reference (the 8 value bytes of a BLOB field) -----------------------------------

struct TBlobReference {
    int32_t FirstBlock = 0; // 0 = empty; negative only in a cursor's memory (open BLOB buffer)
    int32_t Revision = 0;
    bool operator==(const TBlobReference&) const = default;
};
inline TBlobReference ReadBlobReference(const uint8_t* p) {
    return {ReadInt32LE(p), ReadInt32LE(p + 4)};
}
inline void WriteBlobReference(uint8_t* p, const TBlobReference& r) {
    WriteInt32LE(p, r.FirstBlock);
    WriteInt32LE(p + 4, r.Revision);
}

// File offset of record n (from 1).
inline uint64_t RecordFileOffset(uint32_t fieldCount, uint32_t recordSize, int64_t n) {
    return DataHeaderSize + static_cast<uint64_t>(fieldCount) * FieldDescriptorSize +
           static_cast<uint64_t>(n - 1) * recordSize;
}

} // namespace vorn
