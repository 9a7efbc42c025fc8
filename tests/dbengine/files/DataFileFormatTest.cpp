// Byte layout of the data file: header, descriptors and records against bytes written by hand.

#include "dbengine/files/DataFileFormat.h"

#include "tests/dbengine/AllTypesRecord.h"
#include "tests/support/HexBytes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace vorn {
namespace {

using test::Hex;

// Zero bytes of the given size with hex patches laid in at offsets.
std::vector<uint8_t> Patched(size_t size,
                             std::initializer_list<std::pair<size_t, std::string_view>> patches) {
    std::vector<uint8_t> out(size, 0);
    for (const auto& [offset, hex] : patches) {
        const auto bytes = Hex(hex);
        // Copies over the zeros without growing the vector, so a patch has to end within the given
        // size. Where patches overlap, the later one wins.
        std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<ptrdiff_t>(offset));
    }
    return out;
}

// Offset and physical size are left at their defaults; AssignFieldLayout fills them in, or the
// test sets them by hand.
TFieldDescriptor Field(uint16_t number, std::string name, uint8_t type, uint8_t subtype = 0,
                       uint8_t size = 0) {
    TFieldDescriptor d;
    d.FieldNumber = number;
    d.Name = std::move(name);
    d.FieldType = type;
    d.SubType = subtype;
    d.Size = size;
    return d;
}

// One field of every type the engine stores.
std::vector<TFieldDescriptor> EveryTypeFields() {
    std::vector<TFieldDescriptor> f = {
        Field(1, "Name", ftString, 0, 20),
        Field(2, "Id", ftInteger, fstAutoInc),
        Field(3, "Born", ftDate),
        Field(4, "Photo", ftBlob, fstGraphic),
        Field(5, "Active", ftBoolean),
        Field(6, "Small", ftSmallInt),
        Field(7, "Count", ftInteger),
        Field(8, "Price", ftFloat, fstMoney),
        Field(9, "Amount", ftBcd),
        Field(10, "Raw", ftBytes, 0, 3),
        Field(11, "At", ftTime),
        Field(12, "Stamp", ftTimeStamp),
        Field(13, "W", ftWord),
        Field(14, "VB", ftVarBytes, 0, 5),
        Field(15, "Big", ftLargeInt),
    };
    // Index 8 is Amount, the BCD field. The layout carries this scale over into PhysicalScale,
    // which the record test checks.
    f[8].Scale = 2;
    return f;
}

TEST(DataFileFormatTest, HeaderMatchesHandWrittenBytes) {
    TDataHeader h;
    h.BlobBlockSize = 512;
    h.Version = 5;
    h.NextRecordNumber = 1;
    h.RecordSize = 136;
    h.FieldCount = 15;
    h.BlobFieldCount = 1;
    // Comes to -647593.75, which a double holds exactly, so the eight bytes can be written by hand
    // and compared for equality.
    h.LastWriteTime = 46000.25 - 693594.0;
    h.StoredDescription = "Members";
    h.UserMajorVersion = 2;
    h.HeaderChanged = 1;
    // Four different bytes make the byte order visible: they are stored as 04 03 02 01. Likewise
    // 33000, 80e8 in hex, begins with e8 80.
    h.LastBlobRevision = 0x01020304;
    h.EngineVersion = 33000;

    const auto expected =
        Hex("00 00 00 00  00 02 00 00  05  00 00 00 00  01 00 00 00  00 00 00 00  88 00  0f 00  01 00"
            "00 00 00 80 53 c3 23 c1"
            "07 4d 65 6d 62 65 72 73" // description "Members"
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
            "00 00 00 00 00 00 00 00 00 00 00 00 00"
            "00"                                              // +86 not encrypted
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00" // +87 no password
            "00 00  00 00  02 00  00 00  01  04 03 02 01  e8 80 00 00 00 00 00 00  00 00 00");
    ASSERT_EQ(expected.size(), DataHeaderSize);

    // The buffer starts full of ee, so a byte the encoder fails to write, padding included, shows
    // up as a difference.
    std::vector<uint8_t> out(DataHeaderSize, 0xEE);
    EncodeDataHeader(h, out.data());
    EXPECT_EQ(out, expected);
    // Decodes the bytes written by hand rather than the encoder's output, so an error made alike
    // in both directions can't hide.
    EXPECT_EQ(DecodeDataHeader(expected.data()), h);
}

TEST(DataFileFormatTest, DescriptorMatchesHandWrittenBytes) {
    TFieldDescriptor d = Field(1, "Name", ftString, 0, 20);
    d.Description = "Member name";
    // One more than the declared size of 20, as AssignFieldLayout gives for such a string.
    d.PhysicalSize = 21;
    d.Offset = 9;
    d.Required = 1;
    d.CharCase = ccUpper;
    d.DefaultValue = "abc";
    d.MaxValue = "zzz";

    // Each text is a length byte and its characters in a slot of fixed width, with zeros behind.
    // The name's slot runs from 2 to 32: a length and up to 30 bytes. The maximum at 145 stands
    // before the default at 196.
    const auto expected = Patched(FieldDescriptorSize, {
                                                           {0, "01 00"},
                                                           {2, "04 4e 61 6d 65"},
                                                           {33, "0b 4d 65 6d 62 65 72 20 6e 61 6d 65"},
                                                           {84, "01 00 14 00 15 00 09 00 01 02"},
                                                           {145, "03 7a 7a 7a"},
                                                           {196, "03 61 62 63"},
                                                       });
    std::vector<uint8_t> out(FieldDescriptorSize, 0xEE);
    EncodeFieldDescriptor(d, out.data());
    EXPECT_EQ(out, expected);
    EXPECT_EQ(DecodeFieldDescriptor(expected.data()), d);
}

TEST(DataFileFormatTest, CursorPartOfDescriptorSitsAtItsOffsets) {
    TFieldDescriptor d = Field(3, "X", ftWord);
    d.Appended = 1;
    d.QualifiedName = "db.t.X";
    // A signed 16-bit number, stored as ff ff at 355; the position 0x0102 follows as 02 01.
    d.SourceFieldNumber = -1;
    d.FieldPosition = 0x0102;
    d.SourceDatabase = "db";
    const auto expected = Patched(FieldDescriptorSize, {{0, "03 00"},
                                                        {2, "01 58"},
                                                        {84, "0c"},
                                                        {247, "01"},
                                                        {254, "06 64 62 2e 74 2e 58"},
                                                        {355, "ff ff 02 01"},
                                                        {359, "02 64 62"}});
    std::vector<uint8_t> out(FieldDescriptorSize);
    EncodeFieldDescriptor(d, out.data());
    EXPECT_EQ(out, expected);
    EXPECT_EQ(DecodeFieldDescriptor(out.data()), d);

    d.ClearCursorPart();
    // Written over the buffer that still holds the longer form, so the encoder has to zero the
    // cursor part and not merely skip it. Number, name and type remain.
    EncodeFieldDescriptor(d, out.data());
    EXPECT_EQ(out, Patched(FieldDescriptorSize, {{0, "03 00"}, {2, "01 58"}, {84, "0c"}}));
}

TEST(DataFileFormatTest, RecordOfEveryTypeMatchesHandWrittenBytes) {
    auto f = EveryTypeFields();
    ASSERT_EQ(AssignFieldLayout(f), 136u);
    // Values begin after a record head of 9 bytes, and each takes its physical size plus one byte:
    // Name at 9 needs 21 + 1, so Born is at 31, and Photo follows at 31 + 4 + 1 = 36. Id is the
    // exception; it lies at 5, inside the head. Big at 127 ends the record at 127 + 8 + 1 = 136.
    const std::vector<uint16_t> offsets = {9, 5, 31, 36, 45, 48, 51, 56, 65, 100, 104, 109, 118, 121, 127};
    const std::vector<uint8_t> physical = {21, 4, 4, 8, 2, 2, 4, 8, 34, 3, 4, 8, 2, 5, 8};
    for (size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(f[i].Offset, offsets[i]) << f[i].Name;
        EXPECT_EQ(f[i].PhysicalSize, physical[i]) << f[i].Name;
    }
    EXPECT_EQ(f[8].PhysicalScale, 2);

    std::vector<uint8_t> rec(136, 0);
    SetRecordStatus(rec.data(), rsInUse);
    SetRecordLink(rec.data(), 1);
    // Scratch space for one value at a time, wide enough for the 8-byte types. Each call passes
    // the length it has filled, so leftovers of the previous value stay out of the record.
    uint8_t v[8];
    SetFieldBytes(rec.data(), f[0], "HELLO", 5);
    WriteInt32LE(v, 7);
    // Id is the autoinc field, so this writes the record id itself; GetRecordId below returns the
    // same 7.
    SetFieldBytes(rec.data(), f[1], v, 4);
    WriteInt32LE(v, 738000);
    SetFieldBytes(rec.data(), f[2], v, 4);
    WriteBlobReference(v, {3, 9});
    SetFieldBytes(rec.data(), f[3], v, 8);
    WriteUInt16LE(v, 1);
    SetFieldBytes(rec.data(), f[4], v, 2);
    WriteInt16LE(v, -2);
    SetFieldBytes(rec.data(), f[5], v, 2);
    WriteInt32LE(v, 100000);
    SetFieldBytes(rec.data(), f[6], v, 4);
    WriteFloat64LE(v, 19.99);
    SetFieldBytes(rec.data(), f[7], v, 8);
    // Fills 4 of the field's 34 bytes; the rest keep the zeros the record started with.
    const uint8_t bcd[4] = {4, 2, 0x12, 0x34};
    SetFieldBytes(rec.data(), f[8], bcd, 4);
    SetFieldBytes(rec.data(), f[9], "\xAA\xBB\xCC", 3);
    // Milliseconds since midnight: 3,723,004 is 01:02:03.004.
    WriteInt32LE(v, 3723004);
    SetFieldBytes(rec.data(), f[10], v, 4);
    // The date and the time stored above as one number of milliseconds: days x 86,400,000 plus the
    // time of day.
    WriteFloat64LE(v, 738000.0 * 86400000.0 + 3723004.0);
    SetFieldBytes(rec.data(), f[11], v, 8);
    WriteUInt16LE(v, 65535);
    SetFieldBytes(rec.data(), f[12], v, 2);
    SetFieldBytes(rec.data(), f[13], "\x01\x02", 2);
    WriteInt64LE(v, -1);
    SetFieldBytes(rec.data(), f[14], v, 8);

    // The number passed is the record id, which has to match the 7 written through Id.
    const auto expected = test::AllTypesRecordBytes(7);
    ASSERT_EQ(expected.size(), 136u);
    EXPECT_EQ(rec, expected);

    // And read back through the layout.
    EXPECT_EQ(GetRecordId(expected.data()), 7);
    EXPECT_EQ(GetRecordLink(expected.data()), 1);
    EXPECT_EQ(ReadInt32LE(FieldValuePtr(expected.data(), f[1])), 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(FieldValuePtr(expected.data(), f[0]))), "HELLO");
    EXPECT_EQ(ReadBlobReference(FieldValuePtr(expected.data(), f[3])), (TBlobReference{3, 9}));
    EXPECT_EQ(ReadFloat64LE(FieldValuePtr(expected.data(), f[7])), 19.99);
    EXPECT_EQ(ReadInt64LE(FieldValuePtr(expected.data(), f[14])), -1);
    for (const auto& d : f)
        EXPECT_FALSE(IsFieldNull(expected.data(), d)) << d.Name;

    SetFieldNull(rec.data(), f[7]);
    EXPECT_TRUE(IsFieldNull(rec.data(), f[7]));
    // Setting a field to null also clears its value bytes, so the old 19.99 does not stay in the
    // record.
    EXPECT_EQ(ReadUInt64LE(FieldValuePtr(rec.data(), f[7])), 0u);
}

TEST(DataFileFormatTest, LayoutRules) {
    // string 20 + integer: 9 + 21 + 1 + 4 + 1.
    std::vector<TFieldDescriptor> f = {Field(1, "S", ftString, 0, 20), Field(2, "I", ftInteger)};
    EXPECT_EQ(AssignFieldLayout(f), 36u);
    EXPECT_EQ(f[0].Offset, 9);
    EXPECT_EQ(f[1].Offset, 31);

    // An autoinc field takes no room; its value is the record id at offset 5.
    f.insert(f.begin() + 1, Field(3, "A", ftInteger, fstAutoInc));
    // The layout is worked out afresh after the insertion. The integer field, now at index 2,
    // keeps offset 31 because the new one adds nothing.
    EXPECT_EQ(AssignFieldLayout(f), 36u);
    EXPECT_EQ(f[1].Offset, 5);
    EXPECT_EQ(f[2].Offset, 31);

    // A BLOB of size 0 still takes 1 + 8; an appended field takes nothing and keeps its offset.
    std::vector<TFieldDescriptor> g = {Field(1, "B", ftBlob), Field(2, "C", ftWord)};
    g[1].Appended = 1;
    g[1].Offset = 77;
    EXPECT_EQ(AssignFieldLayout(g), 18u);
    EXPECT_EQ(g[1].Offset, 77);

    // Sizes beyond the 16-bit header field are reported, not wrapped.
    std::vector<TFieldDescriptor> big;
    // Each field takes 251 + 1 bytes, so the total is 9 + 262 x 252 = 66,033, more than 16 bits
    // can hold.
    for (int i = 0; i < 262; ++i)
        big.push_back(Field(static_cast<uint16_t>(i + 1), "F", ftString, 0, 250));
    EXPECT_GT(AssignFieldLayout(big), MaxRecordSize);
}

TEST(DataFileFormatTest, DamagedLengthsStayInsideTheirRecord) {
    // Header: a description length of 255 is cut to the field.
    std::vector<uint8_t> header(DataHeaderSize, 'x');
    header[DataHeaderOffset::Description] = 255;
    EXPECT_EQ(DecodeDataHeader(header.data()).StoredDescription.size(), DescriptionCapacity);

    // Descriptor: a long name stays visible (for verification) but within the 768 bytes; the
    // last string's length cannot reach past the end.
    std::vector<uint8_t> desc(FieldDescriptorSize, 'y');
    // Far more than the 30 bytes of the name's slot, so the decoded name runs on into the bytes of
    // the fields behind it. The other two strings are cut to their capacity.
    desc[FieldDescOffset::Name] = 200;
    desc[FieldDescOffset::SourceDatabase] = 255;
    desc[FieldDescOffset::DefaultValue] = 255;
    const TFieldDescriptor d = DecodeFieldDescriptor(desc.data());
    EXPECT_EQ(d.Name.size(), 200u);
    EXPECT_EQ(d.DefaultValue.size(), ValueTextCapacity);
    EXPECT_EQ(d.SourceDatabase.size(), QualifiedNameCapacity);

    // Writing back cuts to capacity and never splits a UTF-8 character.
    std::vector<uint8_t> out(FieldDescriptorSize);
    TFieldDescriptor e;
    // Only 30 bytes fit, which would keep c3 and lose a9. The encoder drops the character as a
    // whole, so the stored length is 29.
    e.Name = std::string(29, 'a') + "\xC3\xA9"; // 31 bytes, the last character two bytes
    EncodeFieldDescriptor(e, out.data());
    EXPECT_EQ(out[FieldDescOffset::Name], 29);
    // The slot's last byte, where half of the character would have ended up.
    EXPECT_EQ(out[FieldDescOffset::Name + 30], 0);
}

} // namespace
} // namespace vorn
