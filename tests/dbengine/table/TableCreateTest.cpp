/*
 * Checks how table definitions are validated, completed and compared, without writing a table to
 * disk. The table tests start from GoodTable, which passes, alter it and hand it to
 * ValidateTableParameters. That call either throws an ECellarEngineError with a code and context
 * names, or rewrites the definition in place: names trimmed, unused sizes cleared, offsets and key
 * sizes filled in. Layout checks and IndexNeedsRebuild work on these results, so validation has to
 * run first.
 */
#include "dbengine/table/TableCreate.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/files/DataFile.h"
#include "dbengine/index/IndexKeys.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vorn {
namespace {

// Offset, physical size and physical scale are not set here; validation works them out.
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

// The numbers go into the array from slot 0, and a 0 after them ends the list. There is no bounds
// check, so a caller must not pass more fields than the array holds. FieldCount and KeySize are
// left to validation.
TIndexDescriptor Index(const std::string& name, std::initializer_list<uint16_t> fields, bool unique = true) {
    TIndexDescriptor d;
    d.Name = name;
    d.Unique = unique ? 1 : 0;
    int i = 0;
    for (uint16_t f : fields)
        d.FieldNumbers[i++] = f;
    return d;
}

// A sound table of several kinds of field with a primary, a secondary and a text index.
TTableCreateParams GoodTable() {
    // Field numbers run from 1 in list order, so Fields[n] is field n + 1: tests that change
    // Fields[1] change "Name", which is field 2 in the index lists.
    TTableCreateParams p;
    p.Fields = {Field(1, "ID", ftInteger, 0, fstAutoInc),
                Field(2, "Name", ftString, 40),
                Field(3, "Notes", ftBlob, 0, fstMemo),
                Field(4, "Amount", ftBcd),
                Field(5, "Born", ftDate),
                Field(6, "Active", ftBoolean),
                Field(7, "Picture", ftBlob, 0, fstGraphic)};
    p.PrimaryIndex = Index("", {1});
    p.SecondaryIndexes = {Index("ByName", {2}, false)};
    p.TextIndex = Index("", {2, 3});
    p.BlobBlockSize = 512;
    return p;
}

// Database and table name for errors; they come back as ContextDatabase and ContextTable and
// inside the message texts.
const TTableErrorNames kNames{"/data/", "people"};

// One change that spoils a good definition, with the error it must raise. A null message means
// that only the code and the context are compared.
struct BadCase {
    const char* what;
    std::function<void(TTableCreateParams&)> change;
    uint16_t code;
    const char* message;
};

TEST(TableCreateTest, BadDefinitionsGiveTheirCodeAndMessage) {
    const BadCase cases[] = {
        {"leading digit", [](auto& p) { p.Fields[1].Name = "1Name"; }, CELLAR_INVALIDFIELDNAME,
         "Invalid or duplicate field name '1Name' specified for the table 'people'"},
        {"31-byte name", [](auto& p) { p.Fields[1].Name = std::string(31, 'N'); }, CELLAR_INVALIDFIELDNAME,
         nullptr},
        {"empty name", [](auto& p) { p.Fields[1].Name = "   "; }, CELLAR_INVALIDFIELDNAME, nullptr},
        {"names differ in case", [](auto& p) { p.Fields[2].Name = "NAME"; }, CELLAR_INVALIDFIELDNAME,
         "Invalid or duplicate field name 'NAME' specified for the table 'people'"},
        {"number twice", [](auto& p) { p.Fields[3].FieldNumber = 2; }, CELLAR_INVALIDFLDTYPE,
         "Invalid field definition specified for the field 'Amount' in the table 'people'"},
        {"type 0", [](auto& p) { p.Fields[5].FieldType = 0; }, CELLAR_INVALIDFLDTYPE, nullptr},
        {"unknown type", [](auto& p) { p.Fields[5].FieldType = 40; }, CELLAR_INVALIDFLDTYPE, nullptr},
        {"string size 0", [](auto& p) { p.Fields[1].Size = 0; }, CELLAR_INVALIDFLDTYPE, nullptr},
        {"string size 255", [](auto& p) { p.Fields[1].Size = 255; }, CELLAR_INVALIDFLDTYPE, nullptr},
        {"bad date default", [](auto& p) { p.Fields[4].DefaultValue = "2020-13-01"; },
         CELLAR_INVALIDVCHKSTRUCT,
         "Invalid default, min or max validity check, or expression specified for the field 'Born' in the "
         "table "
         "'people'"},
        {"bad boolean minimum", [](auto& p) { p.Fields[5].MinValue = "perhaps"; }, CELLAR_INVALIDVCHKSTRUCT,
         nullptr},
        {"CURRENT_DATE as maximum", [](auto& p) { p.Fields[4].MaxValue = "CURRENT_DATE"; },
         CELLAR_INVALIDVCHKSTRUCT, nullptr},
        {"16-byte password",
         [](auto& p) {
             // One byte too long: the edge test below accepts 15 bytes after trimming.
             p.Encrypted = true;
             p.Password = "0123456789abcdef";
         },
         CELLAR_INVALIDPASSWORD, "Password provided for the table 'people' is invalid"},
        {"blank password",
         [](auto& p) {
             // Blanks around a password are trimmed, so nothing is left of this one.
             p.Encrypted = true;
             p.Password = "   ";
         },
         CELLAR_INVALIDPASSWORD, nullptr},
        {"1025 fields",
         [](auto& p) {
             // The good table has 7 fields, so numbers 8 to 1025 make 1025. Names and numbers stay
             // unique and the integers small, which leaves the count as the only error.
             for (int i = 8; i <= 1025; ++i)
                 p.Fields.push_back(Field(static_cast<uint16_t>(i), "F" + std::to_string(i), ftInteger));
         },
         CELLAR_FLDLIMIT, nullptr},
        {"record above 65535",
         [](auto& p) {
             // Each string takes 250 + 1 bytes and a flag byte, 252 in all. The 263 new fields add
             // 66276 bytes to the 112 of the good table, while 270 fields are well within the
             // field limit.
             for (int i = 8; i <= 270; ++i)
                 p.Fields.push_back(Field(static_cast<uint16_t>(i), "F" + std::to_string(i), ftString, 250));
         },
         CELLAR_RECTOOBIG, "Maximum record size exceeded in the table 'people'"},
        {"31 secondary indexes",
         [](auto& p) {
             // Together with ByName these make 31; the edge test passes with 30.
             for (int i = 1; i <= 30; ++i)
                 p.SecondaryIndexes.push_back(Index("X" + std::to_string(i), {5}));
         },
         CELLAR_INDEXLIMIT, nullptr},
        {"BLOB block size 63", [](auto& p) { p.BlobBlockSize = 63; }, CELLAR_BLOBLIMIT, nullptr},
        {"index name starts with a digit", [](auto& p) { p.SecondaryIndexes[0].Name = "9Name"; },
         CELLAR_INVALIDINDEXNAME, "Invalid secondary index name '9Name' specified for the table 'people'"},
        {"index name empty", [](auto& p) { p.SecondaryIndexes[0].Name = ""; }, CELLAR_INVALIDINDEXNAME,
         nullptr},
        {"index names differ in case", [](auto& p) { p.SecondaryIndexes.push_back(Index("BYNAME", {5})); },
         CELLAR_INDEXEXISTS, "The secondary index 'BYNAME' already exists for the table 'people'"},
        {"gap in the index fields",
         [](auto& p) {
             // The list becomes 2, 0, 4. A 0 may only end the list, so a number after it turns the
             // 0 into the reported error.
             p.SecondaryIndexes[0].FieldNumbers[1] = 0;
             p.SecondaryIndexes[0].FieldNumbers[2] = 4;
         },
         CELLAR_INVALIDIDXDESC,
         "Invalid field number '0' specified in the index 'ByName' for the table 'people'"},
        {"unknown index field", [](auto& p) { p.SecondaryIndexes[0].FieldNumbers[0] = 99; },
         CELLAR_INVALIDIDXDESC,
         "Invalid field number '99' specified in the index 'ByName' for the table 'people'"},
        {"secondary over a BLOB", [](auto& p) { p.SecondaryIndexes[0].FieldNumbers[0] = 3; },
         CELLAR_SEARCHCOLREQD,
         "Invalid field 'Notes' specified for the index 'ByName' in the table 'people'"},
        {"text index over a graphic", [](auto& p) { p.TextIndex->FieldNumbers[1] = 7; }, CELLAR_SEARCHCOLREQD,
         nullptr},
        {"text index over an integer", [](auto& p) { p.TextIndex->FieldNumbers[0] = 1; },
         CELLAR_SEARCHCOLREQD, nullptr},
        {"text index unknown field", [](auto& p) { p.TextIndex->FieldNumbers[0] = 42; },
         CELLAR_INVALIDIDXDESC, nullptr},
        {"key above 522 bytes",
         [](auto& p) {
             // The three sizes alone add up to 530, already above 522, while each field is valid
             // by itself.
             p.Fields.push_back(Field(8, "Long1", ftString, 250));
             p.Fields.push_back(Field(9, "Long2", ftString, 250));
             p.Fields.push_back(Field(10, "Long3", ftString, 30));
             p.SecondaryIndexes[0] = Index("Both", {8, 9, 10});
         },
         CELLAR_INVALIDKEY, "Invalid key size specified in the index 'Both' for the table 'people'"},
        {"secondary without fields", [](auto& p) { p.SecondaryIndexes[0].FieldNumbers[0] = 0; },
         CELLAR_INVALIDKEY, nullptr},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, since both the change and the validation write into it.
        TTableCreateParams p = GoodTable();
        c.change(p);
        try {
            ValidateTableParameters(p, true, kNames);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const ECellarEngineError& e) {
            EXPECT_EQ(e.ErrorCode, c.code);
            EXPECT_EQ(e.ContextTable, "people");
            EXPECT_EQ(e.ContextDatabase, "/data/");
            if (c.message != nullptr) {
                // Only the code is passed, yet the text names the field, index and table. Those
                // come from what the throw left behind, so the message has to be read before
                // another error is raised.
                EXPECT_EQ(GetErrorMessage(c.code), c.message);
            }
        }
    }
}

TEST(TableCreateTest, LimitsAcceptedAtTheEdge) {
    TTableCreateParams p = GoodTable();
    // 33 bytes as given but 30 once trimmed: length is judged after trimming, and the trimmed name
    // is written back. The password below goes from 17 bytes to 15 in the same way.
    p.Fields[1].Name = "  " + std::string(30, 'n') + " ";
    p.Fields[1].Size = 254; // the longest e-mail address
    p.Encrypted = true;
    p.Password = " 0123456789abcde ";
    // 29 more indexes beside ByName give exactly 30.
    for (int i = 2; i <= 30; ++i)
        p.SecondaryIndexes.push_back(Index("X" + std::to_string(i), {5}));
    p.BlobBlockSize = 64;
    p.Fields[4].DefaultValue = "current_date";
    p.Fields.push_back(Field(8, "_under", ftInteger));
    p.Fields.push_back(Field(9, "\xC3\xA4rger", ftInteger)); // a name beginning with a UTF-8 letter
    EXPECT_NO_THROW(ValidateTableParameters(p, true, kNames));
    EXPECT_EQ(p.Fields[1].Name, std::string(30, 'n'));
    EXPECT_EQ(p.Password, "0123456789abcde");
}

// Creation and the data file's verification judge value texts alike, so a table created with a
// default is never reported (and "fixed") by a later verification; the CURRENT_ words are
// values only as a default.
TEST(TableCreateTest, ValueTextsJudgedAsTheDataFileJudgesThem) {
    // AsDefault is the expected verdict for a default value, AsLimit the one for a minimum or
    // maximum.
    struct TCase {
        uint8_t Type;
        const char* Text;
        bool AsDefault;
        bool AsLimit;
    };
    // A date word also suits a timestamp, but a time word does not suit a date. For a string the
    // words are plain text and pass in both roles, and an empty text means no value and passes
    // too. The two February dates differ only in the leap year.
    const TCase cases[] = {
        {ftDate, "CURRENT_DATE", true, false},
        {ftDate, " current_date ", true, false},
        {ftDate, "CURRENT_TIME", false, false},
        {ftTime, "CURRENT_TIME", true, false},
        {ftTimeStamp, "CURRENT_TIMESTAMP", true, false},
        {ftTimeStamp, "current_date", true, false},
        {ftDate, "2020-02-29", true, true},
        {ftDate, "2021-02-29", false, false},
        {ftInteger, "-12", true, true},
        {ftInteger, "CURRENT_DATE", false, false},
        {ftBoolean, "perhaps", false, false},
        {ftString, "CURRENT_DATE", true, true},
        {ftBcd, "12.5", true, true},
        {ftInteger, "", true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Text) + " / " + std::to_string(c.Type));
        EXPECT_EQ(IsValidValueText(c.Text, c.Type, true), c.AsDefault);
        EXPECT_EQ(IsValidValueText(c.Text, c.Type, false), c.AsLimit);
        for (int member = 0; member < 3; ++member) {
            // A string needs a size, since size 0 is itself an error and would hide the verdict on
            // the text.
            std::vector<TFieldDescriptor> fields{Field(1, "F", c.Type, c.Type == ftString ? 10 : 0)};
            (member == 0   ? fields[0].DefaultValue
             : member == 1 ? fields[0].MinValue
                           : fields[0].MaxValue) = c.Text;
            bool accepted = true;
            try {
                ValidateFieldDescs(fields, true, kNames);
            } catch (const ECellarEngineError& e) {
                // Another code would mean the field was refused for something other than its value
                // text.
                EXPECT_EQ(e.ErrorCode, CELLAR_INVALIDVCHKSTRUCT);
                accepted = false;
            }
            EXPECT_EQ(accepted, member == 0 ? c.AsDefault : c.AsLimit) << "member " << member;
            // What creation accepts, the data file's own check accepts too.
            if (accepted && member == 0) {
                EXPECT_TRUE(IsValidValueText(fields[0].DefaultValue, fields[0].FieldType));
            }
        }
    }
}

TEST(TableCreateTest, LayoutAndKeySizes) {
    TTableCreateParams p = GoodTable();
    p.Fields[3].Size = 77; // sizes of unsized types are cleared
    p.Fields[5].Scale = 3; // and so are scales of types other than BCD
    p.Fields[3].Scale = 2;
    ValidateTableParameters(p, true, kNames);

    // ID is the record id at offset 5; the others follow from offset 9, flag + physical size.
    EXPECT_EQ(p.Fields[0].Offset, 5);
    // The 5 bytes before the record id and its 4 bytes put the first ordinary field at 9.
    EXPECT_EQ(p.Fields[1].Offset, 9);
    EXPECT_EQ(p.Fields[1].PhysicalSize, 41);
    EXPECT_EQ(p.Fields[2].Offset, 9 + 42);
    EXPECT_EQ(p.Fields[3].Offset, 9 + 42 + 9);
    EXPECT_EQ(p.Fields[3].Size, 0);
    EXPECT_EQ(p.Fields[3].PhysicalSize, 34);
    EXPECT_EQ(p.Fields[3].PhysicalScale, 2);
    EXPECT_EQ(p.Fields[4].Offset, 9 + 42 + 9 + 35);
    EXPECT_EQ(p.Fields[5].Scale, 0);
    // Fields already laid out can be validated again, and the result is the record size. Amount
    // ends at 95, then come 5 bytes for Born, 3 for Active and 9 for Picture: 112.
    EXPECT_EQ(ValidateFieldDescs(p.Fields, false, kNames), 9u + 42 + 9 + 35 + 5 + 3 + 9);

    EXPECT_TRUE(p.PrimaryIndex->Unique);
    EXPECT_TRUE(p.PrimaryIndex->Name.empty());
    EXPECT_EQ(p.PrimaryIndex->KeySize, 5);
    EXPECT_EQ(p.PrimaryIndex->FieldCount, 1);
    // Non-unique: the field's key length + 1 and the record id.
    EXPECT_EQ(p.SecondaryIndexes[0].KeySize, static_cast<int16_t>(KeyLength(ftString, 40) + 1 + 4));
    EXPECT_EQ(p.TextIndex->KeySize, 68);
    EXPECT_EQ(p.TextIndex->FieldCount, 2);

    TTableCreateParams u = GoodTable();
    u.SecondaryIndexes[0].Unique = 1;
    ValidateTableParameters(u, true, kNames);
    // A unique key omits the 4-byte record id, which a non-unique key carries to tell equal values
    // apart.
    EXPECT_EQ(u.SecondaryIndexes[0].KeySize + 4, p.SecondaryIndexes[0].KeySize);
}

TEST(TableCreateTest, EmptyPrimary) {
    TTableCreateParams p = GoodTable();
    // Without fields there is no key, so the size is 0, and the name given to a primary index is
    // dropped.
    p.PrimaryIndex = Index("Ignored", {});
    ValidateTableParameters(p, true, kNames);
    EXPECT_EQ(p.PrimaryIndex->KeySize, 0);
    EXPECT_TRUE(p.PrimaryIndex->Name.empty());

    // With empty primaries allowed an unknown number ends the list; without, it is an error.
    TTableCreateParams q = GoodTable();
    q.PrimaryIndex = Index("", {1, 77});
    ValidateTableParameters(q, true, kNames);
    // The unknown 77 is cut off, leaving field 1 alone and a 0 behind it.
    EXPECT_EQ(q.PrimaryIndex->FieldCount, 1);
    EXPECT_EQ(q.PrimaryIndex->FieldNumbers[1], 0);

    TTableCreateParams r = GoodTable();
    r.PrimaryIndex = Index("", {});
    try {
        // The same empty list that passed above is refused once the flag is false.
        ValidateTableParameters(r, false, kNames);
        ADD_FAILURE() << "accepted";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_INVALIDKEY);
    }
}

// The result is true when the descriptors differ, not when they match. Default texts are compared
// without regard to case, so "abc" and "ABC" count as equal, while a changed Required flag counts
// as a difference.
TEST(TableCreateTest, CompareFieldDescs) {
    TFieldDescriptor a = Field(2, "Name", ftString, 40);
    a.DefaultValue = "abc";
    TFieldDescriptor b = a;
    b.Name = "Other"; // names do not count
    b.DefaultValue = "ABC";
    EXPECT_FALSE(CompareFieldDescs(a, b));
    b.Required = 1;
    EXPECT_TRUE(CompareFieldDescs(a, b));
}

TEST(TableCreateTest, IndexNeedsRebuild) {
    TTableCreateParams before = GoodTable();
    ValidateTableParameters(before, true, kNames);
    // ByName covers only field 2. A change to Amount, field 4, therefore leaves it usable, while
    // any change here to field 2 or to the index itself calls for a rebuild.
    struct {
        const char* what;
        std::function<void(TTableCreateParams&)> change;
        bool rebuild;
    } cases[] = {
        {"nothing", [](auto&) {}, false},
        {"another field's size", [](auto& p) { p.Fields[3].Scale = 2; }, false},
        {"the indexed field's size", [](auto& p) { p.Fields[1].Size = 41; }, true},
        {"a default of the field", [](auto& p) { p.Fields[1].DefaultValue = "x"; }, true},
        {"descending", [](auto& p) { p.SecondaryIndexes[0].Descending = 1; }, true},
        {"another field", [](auto& p) { p.SecondaryIndexes[0].FieldNumbers[0] = 5; }, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTableCreateParams after = GoodTable();
        c.change(after);
        ValidateTableParameters(after, true, kNames);
        // An index holds field numbers only, so each descriptor is passed with the field list its
        // numbers are looked up in.
        EXPECT_EQ(IndexNeedsRebuild(before.SecondaryIndexes[0], after.SecondaryIndexes[0], before.Fields,
                                    after.Fields, kNames),
                  c.rebuild);
    }
    TIndexDescriptor unknown = before.SecondaryIndexes[0];
    unknown.FieldNumbers[0] = 99;
    try {
        // This descriptor skips validation, so the comparison itself meets the unknown number. No
        // field name exists for it, and the error carries the number as text.
        IndexNeedsRebuild(before.SecondaryIndexes[0], unknown, before.Fields, before.Fields, kNames);
        ADD_FAILURE() << "accepted";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_OUTOFRANGE);
        EXPECT_EQ(e.ContextField, "99");
    }
}

} // namespace
} // namespace vorn
