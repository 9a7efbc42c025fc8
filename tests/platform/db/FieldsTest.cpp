// Field classes: the value-buffer bytes each writes (the engine's forms), conversions between
// types, range and access errors, the UTF-8 cut of strings, and field and index definitions.

#include "tests/platform/db/ArrayDataSet.h"

#include "platform/db/DbErrors.h"
#include "platform/db/FieldDefs.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vorn::test {
namespace {

// Runs field objects against an in-memory data set whose single appended row stays open for
// writing throughout a test. A value goes in through one typed setter and comes back through
// another getter, or as raw bytes by way of Stored, which posts the row first. That way both the
// conversions and the buffer layout are pinned down. The definition test at the end needs no data
// set and checks only how field and index lists look up names. Failures are told apart by
// exception type, and for some cases by the exact message.
class FieldsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ds.Open();
        ds.Append();
    }
    // The value bytes of the field in the posted row.
    std::vector<uint8_t> Stored(const std::string& name) {
        // Posting makes the bytes come from the saved row and not from the edit in progress. Edit
        // then reopens the row, so Stored can be called again and again and setters still work
        // afterwards.
        ds.Post();
        ds.Edit();
        TField& f = ds.FieldByName(name);
        std::vector<uint8_t> out(static_cast<size_t>(f.DataSize()));
        // A false result fails the test, so Stored suits only fields that hold a value; a null
        // field has no bytes to compare.
        EXPECT_TRUE(f.GetData(out.data()));
        return out;
    }
    // Copies the value as it lies in memory, so the expected bytes follow the host's own byte
    // order and the width of T. The explicit template argument at the call matters:
    // Bytes<int16_t>(-2) gives two bytes, a plain int would give four.
    template <class T> static std::vector<uint8_t> Bytes(T v) {
        std::vector<uint8_t> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    }
    // The third member is a size whose meaning depends on the type: five bytes of text for "s",
    // two decimals for "bcd", four bytes for "raw". The string cases below are built around that
    // limit of five.
    TArrayDataSet ds{{{"s", TFieldType::ftString, 5},
                      {"i16", TFieldType::ftSmallint},
                      {"i32", TFieldType::ftInteger},
                      {"w", TFieldType::ftWord},
                      {"i64", TFieldType::ftLargeint},
                      {"b", TFieldType::ftBoolean},
                      {"f", TFieldType::ftFloat},
                      {"c", TFieldType::ftCurrency},
                      {"bcd", TFieldType::ftBCD, 2},
                      {"d", TFieldType::ftDate},
                      {"t", TFieldType::ftTime},
                      {"dt", TFieldType::ftDateTime},
                      {"raw", TFieldType::ftBytes, 4}}};
};

TEST_F(FieldsTest, ValueBuffersHoldTheEngineForms) {
    ds.FieldByName("i16").SetAsInteger(-2);
    ds.FieldByName("i32").SetAsString("123456");
    ds.FieldByName("w").SetAsInteger(65535);
    // The value needs 41 bits, so any step through a 32-bit integer would lose it.
    ds.FieldByName("i64").SetAsLargeInt(int64_t{1} << 40);
    ds.FieldByName("b").SetAsBoolean(true);
    ds.FieldByName("f").SetAsFloat(2.5);
    ds.FieldByName("c").SetAsCurrency(StrToCurr("12.34"));
    ds.FieldByName("d").SetAsDateTime(EncodeDate(2000, 3, 1));
    ds.FieldByName("t").SetAsDateTime(EncodeTime(1, 2, 3, 4));
    ds.FieldByName("dt").SetAsDateTime(EncodeDateTime(1, 1, 1, 0, 0, 1, 0));
    ds.FieldByName("raw").SetAsBytes({1, 2});
    EXPECT_EQ(Stored("i16"), Bytes<int16_t>(-2));
    EXPECT_EQ(Stored("i32"), Bytes<int32_t>(123456));
    EXPECT_EQ(Stored("w"), Bytes<uint16_t>(65535));
    EXPECT_EQ(Stored("i64"), Bytes<int64_t>(int64_t{1} << 40));
    // A boolean takes two bytes in the buffer, with 1 for true.
    EXPECT_EQ(Stored("b"), Bytes<uint16_t>(1));
    EXPECT_EQ(Stored("f"), Bytes<double>(2.5));
    // Currency is kept as a double in the buffer, yet AsCurrency further down must still give
    // exactly 12.34 back.
    EXPECT_EQ(Stored("c"), Bytes<double>(12.34));
    EXPECT_EQ(Stored("d"), Bytes<int32_t>(730180)); // date(2000, 3, 1).toordinal()
    // Milliseconds since midnight: 1 * 3600000 + 2 * 60000 + 3 * 1000 + 4 = 3723004.
    EXPECT_EQ(Stored("t"), Bytes<int32_t>(3723004));
    // Date and time share one count of milliseconds in which the first day already counts as a
    // whole day, so midnight of 0001-01-01 is 86400000 and not 0.
    EXPECT_EQ(Stored("dt"), Bytes<double>(86400000.0 + 1000.0)); // day 1, one second
    // Two bytes were set in a field of four; the rest is filled with zeros.
    EXPECT_EQ(Stored("raw"), (std::vector<uint8_t>{1, 2, 0, 0}));
    EXPECT_EQ(ds.FieldByName("d").AsString(), "2000-03-01");
    EXPECT_EQ(ds.FieldByName("t").AsString(), "01:02:03.004");
    EXPECT_EQ(ds.FieldByName("dt").AsString(), "0001-01-01 00:00:01");
    EXPECT_EQ(ds.FieldByName("c").AsCurrency(), StrToCurr("12.34"));
    EXPECT_EQ(ds.FieldByName("b").AsString(), "True");
    EXPECT_EQ(ds.FieldByName("w").Value(), Variant(65535));
}

TEST_F(FieldsTest, StringsAreCutAtUtf8Boundaries) {
    struct Case {
        std::string In, Out;
    };
    // The limit is five bytes, not five characters. "abcd" plus a two-byte letter makes six, and a
    // plain cut would keep half the letter, so the whole letter goes. "ab" plus a three-byte sign
    // is exactly five and stays. "a" plus two such signs is seven, and only four bytes survive.
    for (const Case& c :
         {Case{"abc", "abc"}, Case{"abcdef", "abcde"}, Case{"abcd\xC3\xA9", "abcd"},
          Case{"ab\xE2\x82\xAC", "ab\xE2\x82\xAC"}, Case{"a\xE2\x82\xAC\xE2\x82\xAC", "a\xE2\x82\xAC"}}) {
        ds.FieldByName("s").SetAsString(c.In);
        EXPECT_EQ(ds.FieldByName("s").AsString(), c.Out) << c.In;
    }
    // One byte more than the field size leaves room for the terminator. The 0xFF fill exposes any
    // byte that GetData leaves unwritten.
    std::vector<uint8_t> raw(6, 0xFF);
    ds.FieldByName("s").SetAsString("ab");
    ASSERT_TRUE(ds.FieldByName("s").GetData(raw.data()));
    EXPECT_EQ(raw, (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 0})); // zero-terminated, zero-filled
}

TEST_F(FieldsTest, ConversionsNullsAndErrors) {
    EXPECT_TRUE(ds.FieldByName("i32").IsNull());
    EXPECT_EQ(ds.FieldByName("i32").AsString(), "");
    EXPECT_EQ(ds.FieldByName("i32").AsInteger(), 0);
    // The typed getters turn null into "" or 0, so only IsNull and Value can tell null from a real
    // empty or zero value.
    EXPECT_TRUE(ds.FieldByName("i32").Value().IsNull());
    // 40000 is above 32767, the highest 16-bit signed value. A value out of range raises a
    // database error, while text that cannot be parsed raises a conversion error.
    EXPECT_THROW(ds.FieldByName("i16").SetAsInteger(40000), EDatabaseError);
    EXPECT_THROW(ds.FieldByName("w").SetAsInteger(-1), EDatabaseError);
    EXPECT_THROW(ds.FieldByName("i32").SetAsString("12x"), EConvertError);
    EXPECT_THROW(ds.FieldByName("b").SetAsString("maybe"), EConvertError);
    try {
        ds.FieldByName("d").SetAsBoolean(true);
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Cannot access field 'd' as type Boolean");
    }
    ds.FieldByName("bcd").SetAsString("12.345");
    EXPECT_EQ(ds.FieldByName("bcd").AsString(), "12.35"); // two decimals, half away from zero
    EXPECT_EQ(ds.FieldByName("bcd").AsCurrency(), StrToCurr("12.35"));
    ds.FieldByName("f").SetValue(Variant("1.25"));
    EXPECT_DOUBLE_EQ(ds.FieldByName("f").AsFloat(), 1.25);
    ds.FieldByName("f").SetValue(Variant::Null());
    EXPECT_TRUE(ds.FieldByName("f").IsNull());
    // Integer fields round halves to the even neighbour, unlike the BCD field above, which rounds
    // them away from zero.
    ds.FieldByName("i32").SetAsFloat(2.5);
    EXPECT_EQ(ds.FieldByName("i32").AsInteger(), 2); // half to even
    ds.FieldByName("s").SetAsInteger(42);
    EXPECT_EQ(ds.FieldByName("s").AsInteger(), 42);
    ds.FieldByName("d").SetAsString("1999-12-31");
    EXPECT_EQ(ds.FieldByName("d").AsDateTime(), EncodeDate(1999, 12, 31));
}

TEST(FieldDefs, NamesFindsAndIndexSearch) {
    TFieldDefs defs;
    defs.Add("id", TFieldType::ftAutoInc);
    defs.Add("Name", TFieldType::ftString, 30);
    // FieldNo counts from 1 while the index operator counts from 0. Lookup ignores case, and for
    // the same reason adding "name" beside "Name" is refused as a duplicate.
    EXPECT_EQ(defs.Find("NAME").FieldNo, 2);
    EXPECT_THROW(defs.Add("name", TFieldType::ftString, 3), EDatabaseError);
    try {
        defs.Find("x");
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'x' not found");
    }
    EXPECT_EQ(defs[0].CreateField()->DataType(), TFieldType::ftAutoInc);

    TIndexDefs indexes;
    indexes.Add("", "id", ixPrimary | ixUnique);
    indexes.Add("ndxTitle", "title;kind", ixCaseInsensitive);
    indexes.Add("ndxTitleExact", "Title", 0);
    // The earlier index also starts with the title field but ignores case, so a case-sensitive
    // search has to pass over it.
    EXPECT_EQ(indexes.GetIndexForFields("TITLE", false)->Name, "ndxTitleExact");
    EXPECT_EQ(indexes.GetIndexForFields("title", true)->Name, "ndxTitle"); // prefix, case flag
    // "kind" is only the second field of ndxTitle, and an index serves a search only from its
    // leading field on. GetIndexForFields answers with null here, FindIndexForFields throws.
    EXPECT_EQ(indexes.GetIndexForFields("kind", false), nullptr);
    try {
        indexes.FindIndexForFields("kind");
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "No index for fields 'kind'");
    }
    EXPECT_THROW(indexes.Add("NDXTITLE", "x", 0), EDatabaseError);
    EXPECT_EQ(indexes.Find("ndxtitle").Options, ixCaseInsensitive);
    // Blanks around a name are trimmed and empty parts dropped.
    EXPECT_EQ(SplitFieldNames(" a ;b;;c "), (std::vector<std::string>{"a", "b", "c"}));
}

} // namespace
} // namespace vorn::test
