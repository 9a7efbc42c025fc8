// Record buffers: strings, flags, nulls, the autoinc field and defaults in new buffers.
#include "dbengine/files/RecordBuffer.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/table/TableCreate.h"
#include "platform/values/DateTime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vorn {
namespace {

// Sets just the five properties that the field table in SetUp spells out. Tests that need
// CharCase, Scale or DefaultValue write them into the fixture's vector afterwards.
TFieldDescriptor Field(uint16_t number, const std::string& name, uint8_t type, uint8_t size = 0,
                       uint8_t subType = 0) {
    TFieldDescriptor d;
    d.FieldNumber = number;
    d.Name = name;
    d.FieldType = type;
    d.Size = size;
    d.SubType = subType;
    return d;
}

// Serves as the engine's clock during these tests. The leap day and the 250 milliseconds make a
// default that loses the date or the fraction differ from the expected value.
TDateTime FixedNow() {
    return EncodeDateTime(2024, 2, 29, 13, 45, 30, 250);
}

class RecordBufferTest : public ::testing::Test {
protected:
    // The index into fields is the field number less one, so fields[2] is "Upper" and fields[9] is
    // "Amount". Case and scale are set before ValidateFieldDescs checks the list and returns the
    // record size. The 0xEE fill makes a byte that a clear or init misses stand out from a real
    // zero.
    void SetUp() override {
        fields = {Field(1, "ID", ftInteger, 0, fstAutoInc),
                  Field(2, "Name", ftString, 10),
                  Field(3, "Upper", ftString, 10),
                  Field(4, "Born", ftDate),
                  Field(5, "Flag", ftBoolean),
                  Field(6, "Count", ftInteger),
                  Field(7, "Memo", ftBlob, 0, fstMemo),
                  Field(8, "At", ftTimeStamp),
                  Field(9, "Clock", ftTime),
                  Field(10, "Amount", ftBcd),
                  Field(11, "Big", ftLargeInt),
                  Field(12, "Ratio", ftFloat)};
        fields[2].CharCase = ccUpper;
        fields[9].Scale = 4;
        size = ValidateFieldDescs(fields, true, {"db", "t"});
        record.assign(size, 0xEE);
        SetNowFunction(&FixedNow);
    }
    // The clock hook is set through a free function and not held by the fixture, so it has to be
    // taken back here or it would outlast the test.
    void TearDown() override { SetNowFunction(nullptr); }

    std::vector<TFieldDescriptor> fields;
    uint32_t size = 0;
    std::vector<uint8_t> record;
};

TEST_F(RecordBufferTest, StringsTrimBlanksApplyCaseAndCutAtCharacters) {
    // The cases below share this one buffer without another clear, so a short value following a
    // longer one also shows that nothing of the old text remains.
    ClearRecordBuffer(record.data(), size);
    struct Case {
        int field;
        std::string in;
        std::string out;
    } cases[] = {
        {1, "abc  ", "abc"},
        {1, "     ", ""},
        {1, "", ""},
        {1, "0123456789XYZ", "0123456789"},
        // Nine ASCII bytes and a two-byte character: the character does not fit and is dropped whole.
        {1, "012345678\xC3\xA4", "012345678"},
        {2, "m\xC3\xBCller", "M\xC3\x9CLLER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // The first member of a case is an index into fields, not a field number: 1 is "Name" and
        // 2 is "Upper". Both hold ten bytes, so the thirteen digits and letters are cut to
        // "0123456789".
        SetFieldString(record.data(), fields[c.field], c.in, 0, 0);
        bool blank = false;
        // A null output pointer asks for the blank state alone. A string that is empty after
        // trimming counts as blank, which is why five spaces and an empty text give the same
        // answer.
        GetFieldValue(record.data(), fields[c.field], blank, nullptr);
        EXPECT_EQ(blank, c.out.empty());
        EXPECT_EQ(GetFieldString(record.data(), fields[c.field]), c.out);
    }
}

TEST_F(RecordBufferTest, FlagsNullsAndAutoInc) {
    ClearRecordBuffer(record.data(), size);
    // Starts as the opposite of the expected answer, so a call that never sets it fails the check.
    bool blank = true;
    GetFieldValue(record.data(), fields[0], blank, nullptr);
    EXPECT_FALSE(blank); // an autoinc field is never blank

    uint8_t value[ValueBufferSize];
    WriteInt32LE(value, -17);
    SetFieldValue(record.data(), fields[5], false, value, 0, 0);
    uint8_t out[ValueBufferSize];
    GetFieldValue(record.data(), fields[5], blank, out);
    EXPECT_FALSE(blank);
    EXPECT_EQ(ReadInt32LE(out), -17);
    // A null value pointer makes the field blank even though the flag before it is false.
    SetFieldValue(record.data(), fields[5], false, nullptr, 0, 0);
    GetFieldValue(record.data(), fields[5], blank, out);
    EXPECT_TRUE(blank);
    // The array still held -17 from the read before, so the zero proves that reading a blank field
    // overwrites the output.
    EXPECT_EQ(ReadInt32LE(out), 0);

    WriteUInt16LE(value, 7);
    SetFieldValue(record.data(), fields[4], false, value, 0, 0);
    GetFieldValue(record.data(), fields[4], blank, out);
    // A boolean is normalised on its way through the record: 7 goes in and 1 comes out.
    EXPECT_EQ(ReadUInt16LE(out), 1);

    // BLOB references: positive stored with flag, 0 blank, negative (open buffer) unless empty.
    struct {
        int32_t ref;
        bool empty;
        bool blank;
    } blobs[] = {{12, false, false}, {0, false, true}, {-1, false, false}, {-1, true, true}};
    for (auto& b : blobs) {
        WriteInt32LE(value, b.ref);
        // The third argument marks the BLOB as empty. It affects the blank state but not the
        // stored reference: -1 with the mark reads back as -1 and blank.
        SetFieldValue(record.data(), fields[6], b.empty, value, 0, 0);
        GetFieldValue(record.data(), fields[6], blank, out);
        EXPECT_EQ(blank, b.blank);
        EXPECT_EQ(ReadInt32LE(out), b.ref);
    }

    WriteInt32LE(value, 4711);
    // The autoinc field shares its storage with the record id in the record header, so GetRecordId
    // sees the value written here.
    SetFieldValue(record.data(), fields[0], false, value, 0, 0);
    EXPECT_EQ(GetRecordId(record.data()), 4711);
    SetFieldValue(record.data(), fields[0], false, nullptr, 0, 0); // left alone
    EXPECT_EQ(GetRecordId(record.data()), 4711);
}

TEST_F(RecordBufferTest, Defaults) {
    fields[1].DefaultValue = "hello";
    fields[3].DefaultValue = "current_date";
    fields[4].DefaultValue = "True";
    fields[5].DefaultValue = "-42";
    fields[7].DefaultValue = "Current_Timestamp";
    fields[8].DefaultValue = "12:30:15.500";
    fields[9].DefaultValue = "12.3456";
    fields[10].DefaultValue = "9000000000";
    fields[11].DefaultValue = "0.25";
    ASSERT_TRUE(HasDefaultValues(fields));
    // Defaults are texts that are converted to each field's type here. Keywords match in mixed
    // case too, as "current_date", "True" and "Current_Timestamp" show.
    InitRecordBuffer(record.data(), size, fields, 0, 0);

    bool blank = true;
    uint8_t out[ValueBufferSize];
    EXPECT_EQ(GetFieldString(record.data(), fields[1]), "hello");
    GetFieldValue(record.data(), fields[3], blank, out);
    EXPECT_EQ(ReadInt32LE(out), DateTimeToTimeStamp(EncodeDate(2024, 2, 29)).Date);
    GetFieldValue(record.data(), fields[4], blank, out);
    EXPECT_EQ(ReadUInt16LE(out), 1);
    GetFieldValue(record.data(), fields[5], blank, out);
    EXPECT_EQ(ReadInt32LE(out), -42);
    GetFieldValue(record.data(), fields[7], blank, out);
    // A timestamp field holds milliseconds as a double, unlike the date field above, which holds
    // the day number as an integer.
    EXPECT_EQ(ReadFloat64LE(out), TimeStampToMSecs(DateTimeToTimeStamp(FixedNow())));
    GetFieldValue(record.data(), fields[8], blank, out);
    // 12:30:15.500 is 45015 seconds and a half, stored as 45015500 milliseconds since midnight.
    EXPECT_EQ(ReadInt32LE(out), ((12 * 60 + 30) * 60 + 15) * 1000 + 500);
    GetFieldValue(record.data(), fields[9], blank, out);
    TBcd bcd;
    std::memcpy(&bcd, out, sizeof bcd);
    EXPECT_EQ(BcdToStr(bcd), "12.3456");
    GetFieldValue(record.data(), fields[10], blank, out);
    // Nine billion does not fit in 32 bits, so a conversion through a 32-bit integer would fail
    // here.
    EXPECT_EQ(ReadInt64LE(out), 9000000000LL);
    GetFieldValue(record.data(), fields[11], blank, out);
    EXPECT_EQ(ReadFloat64LE(out), 0.25);
    // The memo was given no default and must stay blank while its neighbours are filled.
    GetFieldValue(record.data(), fields[6], blank, out);
    EXPECT_TRUE(blank);

    fields[5].DefaultValue = "forty";
    try {
        InitRecordBuffer(record.data(), size, fields, 0, 0, "db", "t");
        // Reached only when the text "forty" was taken for an integer field without an exception.
        ADD_FAILURE() << "accepted";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_INVALIDVCHKSTRUCT);
        EXPECT_EQ(e.ContextField, "Count");
    }
}

} // namespace
} // namespace vorn
