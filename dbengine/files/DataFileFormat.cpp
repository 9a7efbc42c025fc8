// Encoding and decoding of the data file's header, field descriptors and record bytes.
#include "dbengine/files/DataFileFormat.h"

#include "dbengine/base/EngineErrors.h"
#include "platform/text/Utf8.h"

#include <algorithm>

namespace vorn {

// Converts data file headers and field descriptors between structs and byte buffers, and places
// field values in record buffers. The encoders clear their whole block before writing members at
// fixed offsets, and the decoders read the same offsets without judging what they find.
// AssignFieldLayout turns types and sizes into the offsets that SetFieldNull and SetFieldBytes
// rely on, so a descriptor needs its layout before a record is written through it. Buffers belong
// to the caller and must have full size, as their lengths are not passed in.
void WriteShortString(uint8_t* p, size_t capacity, std::string_view text) {
    const std::string cut = Utf8Cut(text, capacity);
    // Clears the length byte as well as the text, so a shorter string leaves nothing of a longer
    // one behind. With capacity 30, "AB" becomes the byte 2, two characters and 28 zeros.
    std::memset(p, 0, capacity + 1);
    p[0] = static_cast<uint8_t>(cut.size());
    std::memcpy(p + 1, cut.data(), cut.size());
}

std::string ReadShortString(const uint8_t* p, size_t available) {
    // The length byte is file data and may be damaged: 200 with 50 bytes available yields 50.
    const size_t n = std::min<size_t>(p[0], available);
    return std::string(reinterpret_cast<const char*>(p + 1), n);
}

void EncodeDataHeader(const TDataHeader& h, uint8_t* out) {
    namespace O = DataHeaderOffset;
    // The members fill the 127 bytes without gaps; what depends on this clearing is the tail of a
    // description shorter than 50 bytes.
    std::memset(out, 0, DataHeaderSize);
    WriteInt32LE(out + O::ChangeCounter, h.ChangeCounter);
    WriteUInt32LE(out + O::BlobBlockSize, h.BlobBlockSize);
    out[O::Version] = h.Version;
    WriteInt32LE(out + O::FreeHead, h.FreeHead);
    WriteInt32LE(out + O::NextRecordNumber, h.NextRecordNumber);
    WriteInt32LE(out + O::LastRecordId, h.LastRecordId);
    WriteUInt16LE(out + O::RecordSize, h.RecordSize);
    WriteUInt16LE(out + O::FieldCount, h.FieldCount);
    WriteInt16LE(out + O::BlobFieldCount, h.BlobFieldCount);
    WriteFloat64LE(out + O::LastWriteTime, h.LastWriteTime);
    // The stored description may be enciphered bytes: cut by bytes, not by characters.
    const size_t n = std::min(h.StoredDescription.size(), DescriptionCapacity);
    out[O::Description] = static_cast<uint8_t>(n);
    std::memcpy(out + O::Description + 1, h.StoredDescription.data(), n);
    out[O::Encrypted] = h.Encrypted;
    // Copied raw, its first byte included, so the area survives decoding and encoding unchanged.
    std::memcpy(out + O::Password, h.PasswordArea.data(), PasswordAreaSize);
    WriteUInt16LE(out + O::LanguageId, h.LanguageId);
    WriteUInt16LE(out + O::SortId, h.SortId);
    WriteUInt16LE(out + O::UserMajorVersion, h.UserMajorVersion);
    WriteUInt16LE(out + O::UserMinorVersion, h.UserMinorVersion);
    out[O::HeaderChanged] = h.HeaderChanged;
    WriteInt32LE(out + O::LastBlobRevision, h.LastBlobRevision);
    WriteInt64LE(out + O::EngineVersion, h.EngineVersion);
    out[O::WriteInProgress] = h.WriteInProgress;
    WriteUInt16LE(out + O::JournalTag, h.JournalTag);
}

TDataHeader DecodeDataHeader(const uint8_t* in) {
    namespace O = DataHeaderOffset;
    TDataHeader h;
    h.ChangeCounter = ReadInt32LE(in + O::ChangeCounter);
    h.BlobBlockSize = ReadUInt32LE(in + O::BlobBlockSize);
    h.Version = in[O::Version];
    h.FreeHead = ReadInt32LE(in + O::FreeHead);
    h.NextRecordNumber = ReadInt32LE(in + O::NextRecordNumber);
    h.LastRecordId = ReadInt32LE(in + O::LastRecordId);
    h.RecordSize = ReadUInt16LE(in + O::RecordSize);
    h.FieldCount = ReadUInt16LE(in + O::FieldCount);
    h.BlobFieldCount = ReadInt16LE(in + O::BlobFieldCount);
    h.LastWriteTime = ReadFloat64LE(in + O::LastWriteTime);
    h.StoredDescription = ReadShortString(in + O::Description, DescriptionCapacity);
    h.Encrypted = in[O::Encrypted];
    std::memcpy(h.PasswordArea.data(), in + O::Password, PasswordAreaSize);
    h.LanguageId = ReadUInt16LE(in + O::LanguageId);
    h.SortId = ReadUInt16LE(in + O::SortId);
    h.UserMajorVersion = ReadUInt16LE(in + O::UserMajorVersion);
    h.UserMinorVersion = ReadUInt16LE(in + O::UserMinorVersion);
    h.HeaderChanged = in[O::HeaderChanged];
    h.LastBlobRevision = ReadInt32LE(in + O::LastBlobRevision);
    h.EngineVersion = ReadInt64LE(in + O::EngineVersion);
    h.WriteInProgress = in[O::WriteInProgress];
    h.JournalTag = ReadUInt16LE(in + O::JournalTag);
    return h;
}

// With Appended at 0, a field that is not autoinc counts as having storage again, so the next
// AssignFieldLayout gives it room in the record.
void TFieldDescriptor::ClearCursorPart() {
    Appended = 0;
    QualifiedName.clear();
    SourceFieldNumber = 0;
    FieldPosition = 0;
    SourceDatabase.clear();
}

void EncodeFieldDescriptor(const TFieldDescriptor& d, uint8_t* out) {
    namespace O = FieldDescOffset;
    // Bytes 248 to 253 and 460 to 767 belong to no member and become zero only here.
    std::memset(out, 0, FieldDescriptorSize);
    WriteUInt16LE(out + O::FieldNumber, d.FieldNumber);
    // An overlong name that DecodeFieldDescriptor returned from a damaged length is cut to 30
    // bytes here, so encoding it again does not reproduce the damage.
    WriteShortString(out + O::Name, FieldNameCapacity, d.Name);
    WriteShortString(out + O::Description, DescriptionCapacity, d.Description);
    out[O::FieldType] = d.FieldType;
    out[O::SubType] = d.SubType;
    out[O::Size] = d.Size;
    out[O::Scale] = d.Scale;
    out[O::PhysicalSize] = d.PhysicalSize;
    out[O::PhysicalScale] = d.PhysicalScale;
    WriteUInt16LE(out + O::Offset, d.Offset);
    out[O::Required] = d.Required;
    out[O::CharCase] = d.CharCase;
    WriteShortString(out + O::MinValue, ValueTextCapacity, d.MinValue);
    WriteShortString(out + O::MaxValue, ValueTextCapacity, d.MaxValue);
    WriteShortString(out + O::DefaultValue, ValueTextCapacity, d.DefaultValue);
    out[O::Appended] = d.Appended;
    // An empty string needs no write: the clearing above already left its length byte at 0.
    if (!d.QualifiedName.empty())
        WriteShortString(out + O::QualifiedName, QualifiedNameCapacity, d.QualifiedName);
    WriteInt16LE(out + O::SourceFieldNumber, d.SourceFieldNumber);
    WriteUInt16LE(out + O::FieldPosition, d.FieldPosition);
    if (!d.SourceDatabase.empty())
        WriteShortString(out + O::SourceDatabase, QualifiedNameCapacity, d.SourceDatabase);
}

TFieldDescriptor DecodeFieldDescriptor(const uint8_t* in) {
    namespace O = FieldDescOffset;
    TFieldDescriptor d;
    d.FieldNumber = ReadUInt16LE(in + O::FieldNumber);
    // A damaged name length may run into the following members but never past the descriptor.
    d.Name = ReadShortString(in + O::Name, FieldDescriptorSize - O::Name - 1);
    d.Description = ReadShortString(in + O::Description, DescriptionCapacity);
    d.FieldType = in[O::FieldType];
    d.SubType = in[O::SubType];
    d.Size = in[O::Size];
    d.Scale = in[O::Scale];
    // Physical size and offset are returned as stored, not derived again, which lets
    // CheckFieldLayout compare them with the layout the types give.
    d.PhysicalSize = in[O::PhysicalSize];
    d.PhysicalScale = in[O::PhysicalScale];
    d.Offset = ReadUInt16LE(in + O::Offset);
    d.Required = in[O::Required];
    d.CharCase = in[O::CharCase];
    d.MinValue = ReadShortString(in + O::MinValue, ValueTextCapacity);
    d.MaxValue = ReadShortString(in + O::MaxValue, ValueTextCapacity);
    d.DefaultValue = ReadShortString(in + O::DefaultValue, ValueTextCapacity);
    d.Appended = in[O::Appended];
    d.QualifiedName = ReadShortString(in + O::QualifiedName, QualifiedNameCapacity);
    d.SourceFieldNumber = ReadInt16LE(in + O::SourceFieldNumber);
    d.FieldPosition = ReadUInt16LE(in + O::FieldPosition);
    d.SourceDatabase = ReadShortString(in + O::SourceDatabase, QualifiedNameCapacity);
    return d;
}

// Vector order decides the record order. Strings of size 20 and 10 have physical sizes 21 and 11:
// the first sits at 9, the second at 9 + 22 = 31, and the result is 31 + 12 = 43. An empty list
// gives 9.
uint32_t AssignFieldLayout(std::vector<TFieldDescriptor>& descs) {
    uint32_t running = RecordHeaderSize;
    for (TFieldDescriptor& d : descs) {
        d.PhysicalSize = PhysicalSizeByte(d.FieldType, d.Size);
        d.PhysicalScale = d.Scale;
        // Tested before Appended, so an autoinc field gets offset 5 even when it is marked as
        // appended.
        if (d.IsAutoInc()) {
            d.Offset = AutoIncFieldOffset;
        } else if (d.Appended == 0) {
            // Offsets beyond 16 bits only happen in tables too large to create; the caller
            // rejects those by the returned size.
            d.Offset = static_cast<uint16_t>(running);
            // The extra byte is the null flag in front of the value.
            running += d.PhysicalSize + 1u;
        }
    }
    return running;
}

void SetFieldNull(uint8_t* rec, const TFieldDescriptor& d) {
    // Without this return, an autoinc field at offset 5 would have its record id zeroed.
    if (!d.HasStorage()) return;
    rec[d.Offset] = 0;
    std::memset(rec + d.Offset + 1, 0, d.PhysicalSize);
}

void SetFieldBytes(uint8_t* rec, const TFieldDescriptor& d, const void* value, size_t count) {
    uint8_t* dst = FieldValuePtr(rec, d);
    // An autoinc value is the four-byte record id at 5 to 8; the first field's null flag follows
    // at 9.
    const size_t room = d.IsAutoInc() ? 4 : d.PhysicalSize;
    const size_t n = std::min(count, room);
    std::memcpy(dst, value, n);
    // Clears what a longer earlier value left: 3 bytes stored in a field of physical size 21 are
    // followed by 18 zeros.
    std::memset(dst + n, 0, room - n);
    // An autoinc field has no flag: its offset is the low byte of the id just written, which a 1
    // would overwrite. For a field with storage, a count of 0 still sets the flag, giving a
    // zero-filled value that is not null.
    if (d.HasStorage()) rec[d.Offset] = 1;
}

} // namespace vorn
