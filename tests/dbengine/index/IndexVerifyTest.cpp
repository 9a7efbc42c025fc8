// Index header checks: the strict check at open and the verify-or-repair pass with its log lines.
#include "tests/dbengine/IndexTestSupport.h"

#include "dbengine/index/IndexVerify.h"

#include <cstring>
#include <filesystem>
#include <functional>

namespace vorn {
namespace {

using test::CodeOf;

// Builds a field descriptor in memory. Integer and blob fields pass size 0 here; only strings give
// a length, which decides the key sizes below: a string of 20 takes 22 key bytes, one of 100 takes
// 102.
TFieldDescriptor Field(uint16_t number, const char* name, uint8_t type, uint8_t size, uint8_t subType = 0) {
    TFieldDescriptor f;
    f.FieldNumber = number;
    f.Name = name;
    f.FieldType = type;
    f.Size = size;
    f.SubType = subType;
    return f;
}

// 1 id (integer), 2 name (string of 20), 3 notes (memo), 4 photo (binary BLOB), 5 age (integer),
// 6 remark (string of 100).
const std::vector<TFieldDescriptor> Fields = {
    Field(1, "id", ftInteger, 0),          Field(2, "name", ftString, 20),
    Field(3, "notes", ftBlob, 0, fstMemo), Field(4, "photo", ftBlob, 0, fstBinary),
    Field(5, "age", ftInteger, 0),         Field(6, "remark", ftString, 100)};

// Fills the field slots from the front and takes the field count from the list, so the two agree
// unless a case breaks them afterwards. keySize is stored as given and not computed, which lets a
// case pass a wrong one. The loop has no bound of its own: a caller must not pass more numbers
// than a descriptor has slots.
TIndexDescriptor Index(const char* name, std::vector<uint16_t> fields, bool unique, int16_t keySize) {
    TIndexDescriptor d;
    d.Name = name;
    d.Unique = unique ? 1 : 0;
    d.KeySize = keySize;
    d.FieldCount = static_cast<uint8_t>(fields.size());
    for (size_t i = 0; i < fields.size(); ++i)
        d.FieldNumbers[i] = fields[i];
    return d;
}

// A sound header: primary on id, ndxName (non-unique) on name, ndxAge on age, the text index on
// notes, three pages.
TIndexHeader SoundHeader() {
    // NewIndexHeader supplies the version and the descriptors of the system indexes; the lines
    // below only add what a table with these fields needs. Every damage case starts from this
    // header, so a change here shifts the expected lines and sizes of many cases at once.
    TIndexHeader h = NewIndexHeader();
    // The next page to be given out is 4, so pages 1 to 3 exist and 4 is the lowest number a page
    // pointer must not hold.
    h.NextPage = 4;
    // The key sizes must match what the checks work out from the fields. An integer part takes 5
    // bytes, and a non-unique index adds a suffix of 4: id gives 5, age 5 + 4 = 9, name 22 + 4 =
    // 26.
    h.Descriptors[0] = Index("", {1}, true, 5);
    h.Descriptors[1] = Index("ndxName", {2}, false, 26);
    h.Descriptors[2] = Index("ndxAge", {5}, false, 9);
    h.SecondaryCount = 2;
    // Page 3 is the highest number still valid with NextPage 4, so the sound header also covers
    // the upper edge of the range.
    h.Descriptors[1].RootPage = 3;
    h.Descriptors[SysTextIndexNumber].FieldCount = 1;
    h.Descriptors[SysTextIndexNumber].FieldNumbers[0] = 3;
    return h;
}

// One fault and what both passes must make of it. Damage changes a sound header, VerifyLines are
// the lines of a verify-only pass and RepairLines those of a repair, each compared exactly and in
// order. Repaired looks at the mended header and may be empty, in which case the test skips it.
struct TVerifyCase {
    const char* Name;
    std::function<void(TIndexHeader&)> Damage;
    std::vector<std::string> VerifyLines;
    std::vector<std::string> RepairLines;
    std::function<void(const TIndexHeader&)> Repaired;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter
// of a failed test; without it the case would be shown as raw bytes.
void PrintTo(const TVerifyCase& c, std::ostream* os) {
    *os << c.Name;
}

class IndexVerifyTest : public ::testing::TestWithParam<TVerifyCase> {};

TEST(IndexVerify, ASoundHeaderPassesBothChecks) {
    TIndexHeader h = SoundHeader();
    EXPECT_NO_THROW(CheckIndexHeader(h, Fields, "/db", "members"));
    std::vector<std::string> lines;
    // The last argument chooses the mode: true only verifies, false also repairs. The result tells
    // whether the header was found sound, not whether it is sound afterwards.
    EXPECT_TRUE(VerifyIndexHeader(
        h, Fields, [&](const std::string& l) { lines.push_back(l); }, true));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(VerifyIndexHeader(
        h, Fields, [&](const std::string& l) { lines.push_back(l); }, false));
    EXPECT_TRUE(lines.empty());
}

TEST(IndexVerify, TheValidPageNumbersLieBelowTheNextPage) {
    // The valid range runs from 0 to NextPage - 1. Zero passes even for a file without pages,
    // because a pointer of 0 means that there is no page; with NextPage 5, page 4 is the last
    // valid one and 5 the first refused.
    TIndexHeader h = NewIndexHeader();
    EXPECT_TRUE(IsValidPageNumber(h, 0));
    EXPECT_FALSE(IsValidPageNumber(h, 1)) << "a file without pages";
    h.NextPage = 5;
    EXPECT_TRUE(IsValidPageNumber(h, 4));
    EXPECT_FALSE(IsValidPageNumber(h, 5));
    EXPECT_FALSE(IsValidPageNumber(h, -1));
}

// Takes each case through four steps: the strict check must refuse the damaged header, a
// verify-only pass must report it and leave it alone, a repair must report and mend it, and a last
// pass must find nothing more. The order matters, since the repair works on the same copy that the
// verify-only pass had to leave untouched.
TEST_P(IndexVerifyTest, GivesItsLinesMendsTheHeaderAndThenVerifiesSound) {
    const TVerifyCase& c = GetParam();
    // The damaged header is kept apart from the working copy h, so that the comparison after the
    // verify-only pass has something unchanged to compare with.
    TIndexHeader damaged = SoundHeader();
    c.Damage(damaged);
    EXPECT_EQ(CodeOf([&] { CheckIndexHeader(damaged, Fields, "/db", "members"); }), CELLAR_HEADERCORRUPT);

    // Verify only: the lines, false, and nothing changed.
    TIndexHeader h = damaged;
    std::vector<std::string> lines;
    EXPECT_FALSE(VerifyIndexHeader(
        h, Fields, [&](const std::string& l) { lines.push_back(l); }, true));
    EXPECT_EQ(lines, c.VerifyLines);
    EXPECT_EQ(h, damaged);

    lines.clear();
    // A repair returns false as well, although it mends the header, because it did find faults.
    // The caller learns from this result that there was something to do; HeaderChanged then marks
    // the header as needing to be written.
    EXPECT_FALSE(VerifyIndexHeader(
        h, Fields, [&](const std::string& l) { lines.push_back(l); }, false));
    EXPECT_EQ(lines, c.RepairLines);
    EXPECT_EQ(h.HeaderChanged, 1);
    if (c.Repaired) c.Repaired(h);
    // Repair then rebuilds the trees: the page numbers start again from nothing.
    for (TIndexDescriptor& d : h.Descriptors)
        d.RootPage = d.FreeListHead = d.DataRootPage = 0;
    lines.clear();
    // This pass shows that one repair is enough: no mended value may itself be a fault that a
    // second run would report. Zeroed page pointers are valid, so only the definitions are judged
    // here.
    EXPECT_TRUE(VerifyIndexHeader(
        h, Fields, [&](const std::string& l) { lines.push_back(l); }, true));
    EXPECT_EQ(lines, std::vector<std::string>{});
    EXPECT_NO_THROW(CheckIndexHeader(h, Fields, "/db", "members"));
}

// The two lists of a case can differ in more than their endings. A repair applies each correction
// before the next check, so a later check sees the mended value, while a verify-only pass judges
// the damaged header throughout.
const TVerifyCase VerifyCases[] = {
    {"NameNotAnIdentifier",
     [](TIndexHeader& h) { h.Descriptors[1].Name = "1st"; },
     {"Invalid index name for index 1st"},
     {"Invalid index name for index 1st, error fixed"},
     [](const TIndexHeader& h) { EXPECT_EQ(h.Descriptors[1].Name, "_1st"); }},
    {"DuplicateNames",
     [](TIndexHeader& h) {
         // Names are compared without regard to case, so both indexes are duplicates and
         // verification reports both. The repair renames the first to _Name, after which NAME is
         // no longer a duplicate; that is why it gives one line and leaves the second name as it
         // was.
         h.Descriptors[1].Name = "Name";
         h.Descriptors[2].Name = "NAME";
     },
     {"Duplicate index name for index Name", "Duplicate index name for index NAME"},
     {"Duplicate index name for index Name, error fixed"},
     [](const TIndexHeader& h) {
         EXPECT_EQ(h.Descriptors[1].Name, "_Name");
         EXPECT_EQ(h.Descriptors[2].Name, "NAME");
     }},
    {"FieldGoneRemovesTheIndex",
     [](TIndexHeader& h) { h.Descriptors[1].FieldNumbers[0] = 9; },
     {"Invalid field number 9 in index ndxName", "Invalid key size of 0 for index ndxName",
      "Invalid key field count of 1 for index ndxName"},
     {"Invalid field number 9 in index ndxName, error fixed and field removed from index",
      "Invalid key size of 0 for index ndxName, error fixed and index removed",
      "Invalid key field count of 1 for index ndxName, error fixed"},
     [](const TIndexHeader& h) {
         // Field 9 does not exist, and it was the index's only field. With no key left the whole
         // index is removed: the secondary count drops from 2 to 1 and ndxAge moves down from
         // descriptor 2 to 1, so the secondary descriptors stay without a gap.
         EXPECT_EQ(h.SecondaryCount, 1);
         EXPECT_EQ(h.Descriptors[1].Name, "ndxAge");
     }},
    {"KeySizeWithoutTheSuffix",
     [](TIndexHeader& h) { h.Descriptors[2].KeySize = 5; },
     {"Invalid key size of 5 for index ndxAge"},
     {"Invalid key size of 5 for index ndxAge, error fixed"},
     [](const TIndexHeader& h) { EXPECT_EQ(h.Descriptors[2].KeySize, 9); }},
    {"KeyPartTooLong",
     [](TIndexHeader& h) {
         // Six string parts of 102 bytes make 612, so the stored size agrees with the fields and
         // the index is refused for its length alone. No corrected size could help, hence the
         // repair removes the index instead of changing the number.
         h.Descriptors[2] = Index("ndxWide", {6, 6, 6, 6, 6, 6}, true, 612);
     },
     {"Invalid key size of 612 for index ndxWide"},
     {"Invalid key size of 612 for index ndxWide, error fixed and index removed"},
     [](const TIndexHeader& h) { EXPECT_EQ(h.SecondaryCount, 1); }},
    {"GapInTheFields",
     [](TIndexHeader& h) {
         // An empty slot before a used one. The repair closes the gap by moving field 2 to the
         // front. The field count of 1 was right all along, as one slot is in use, so no line
         // about the count follows.
         h.Descriptors[1].FieldNumbers[0] = 0;
         h.Descriptors[1].FieldNumbers[1] = 2;
     },
     {"Invalid field number 0 in index ndxName"},
     {"Invalid field number 0 in index ndxName, error fixed and field removed from index"},
     [](const TIndexHeader& h) { EXPECT_EQ(h.Descriptors[1].FieldNumbers[0], 2); }},
    {"FieldCountDisagrees",
     [](TIndexHeader& h) { h.Descriptors[1].FieldCount = 2; },
     {"Invalid key field count of 2 for index ndxName"},
     {"Invalid key field count of 2 for index ndxName, error fixed"},
     [](const TIndexHeader& h) { EXPECT_EQ(h.Descriptors[1].FieldCount, 1); }},
    {"NoPrimaryFlagWithPrimaryFields",
     [](TIndexHeader& h) { h.NoPrimaryIndex = 1; },
     {"Invalid internal primary index flag in header"},
     {":Invalid internal primary index flag in header, error fixed"},
     [](const TIndexHeader& h) { EXPECT_EQ(h.NoPrimaryIndex, 0); }},
    {"PrimaryWithoutFieldsOrFlag",
     [](TIndexHeader& h) { h.Descriptors[0] = Index("", {}, true, 0); },
     {"Invalid internal primary index flag in header"},
     {":Invalid internal primary index flag in header, error fixed"},
     [](const TIndexHeader& h) {
         // The flag follows the fields and not the reverse: an empty primary descriptor sets it to
         // 1, and in the case before this one existing primary fields set it back to 0.
         EXPECT_EQ(h.NoPrimaryIndex, 1);
         EXPECT_TRUE(h.Descriptors[0].IsEmpty());
     }},
    {"PagePointers",
     [](TIndexHeader& h) {
         // Three pointer kinds in three indexes, one value for each way out of the range 0 to 3:
         // just above it, below it and far above it.
         h.Descriptors[1].RootPage = 4; // the next page number
         h.Descriptors[2].FreeListHead = -1;
         h.Descriptors[SysTextIndexNumber].DataRootPage = 99;
     },
     {"Invalid root page pointer for index ndxName", "Invalid free page pointer for index ndxAge",
      "Invalid data root page pointer for index Sys Text"},
     {"Invalid root page pointer for index ndxName, error fixed",
      "Invalid free page pointer for index ndxAge, error fixed",
      "Invalid data root page pointer for index Sys Text, error fixed"},
     [](const TIndexHeader& h) { EXPECT_EQ(h.Descriptors[1].RootPage, 4) << "left for the rebuild"; }},
    {"TextIndexOnABinaryBlob",
     [](TIndexHeader& h) { h.Descriptors[SysTextIndexNumber].FieldNumbers[0] = 4; },
     {"Invalid field number 4 in index Sys Text", "Invalid key field count of 1 for index Sys Text"},
     {"Invalid field number 4 in index Sys Text, error fixed and field removed from index",
      "Invalid key field count of 1 for index Sys Text, error fixed"},
     nullptr},
    // What the open check refuses, verification reports and repair mends.
    {"UnknownCompression",
     [](TIndexHeader& h) { h.Descriptors[2].Compression = 9; },
     {"Invalid key compression for index ndxAge"},
     {"Invalid key compression for index ndxAge, error fixed"},
     [](const TIndexHeader& h) { EXPECT_EQ(h.Descriptors[2].Compression, kcNone); }},
    {"BlobKeyField",
     [](TIndexHeader& h) {
         // Field 4 is a blob and cannot be part of a key. Verification still counts it, so the
         // size of 26 looks wrong as well; the repair drops the field first, and 26 is then just
         // right for name alone (22 + 4), so its list has no key size line.
         h.Descriptors[1] = Index("ndxPhoto", {2, 4}, false, 26);
     },
     {"Invalid field number 4 in index ndxPhoto", "Invalid key size of 26 for index ndxPhoto",
      "Invalid key field count of 2 for index ndxPhoto"},
     {"Invalid field number 4 in index ndxPhoto, error fixed and field removed from index",
      "Invalid key field count of 2 for index ndxPhoto, error fixed"},
     [](const TIndexHeader& h) { EXPECT_EQ(h.Descriptors[1].FieldNumbers[1], 0); }},
    // Every open checks the internal record index's pages too.
    {"SysDeletedFreePageHead",
     [](TIndexHeader& h) { h.Descriptors[SysDeletedIndexNumber].FreeListHead = h.NextPage + 1; },
     {"Invalid free page pointer for index Sys Deleted"},
     {"Invalid free page pointer for index Sys Deleted, error fixed"},
     {}},
    {"SystemDescriptorsAndVersion",
     [](TIndexHeader& h) {
         // The expected size is 26, so 30 is a fault of an ordinary index. The system descriptors
         // have fixed definitions: the repair restores their name, key size and compression
         // whatever they held, and neither the name nor the text index's compression gets a line
         // of its own.
         h.Descriptors[1].KeySize = 30;
         h.Descriptors[SysDeletedIndexNumber].Name = "junk";
         h.Descriptors[SysDeletedIndexNumber].KeySize = 9;
         h.Descriptors[SysTextIndexNumber].Compression = 0;
     },
     // A key size the open refuses is reported as every other fault; the name goes unreported.
     {"Invalid key size of 30 for index ndxName", "Invalid key definition for index Sys Deleted"},
     {"Invalid key size of 30 for index ndxName, error fixed",
      "Invalid key definition for index Sys Deleted, error fixed"},
     [](const TIndexHeader& h) {
         EXPECT_EQ(h.Descriptors[SysDeletedIndexNumber].Name, "Sys Deleted");
         EXPECT_EQ(h.Descriptors[SysDeletedIndexNumber].KeySize, 5);
         EXPECT_EQ(h.Descriptors[SysTextIndexNumber].Compression, kcFull);
     }},
};

// This must stand after VerifyCases: the array is built at run time during static initialisation,
// in the order of definition, and ValuesIn copies it. The case names become part of the test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Damages, IndexVerifyTest, ::testing::ValuesIn(VerifyCases),
                         [](const ::testing::TestParamInfo<TVerifyCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST(IndexVerify, TheStrictCheckRefusesEachFaultOnItsOwn) {
    // These faults are tested only against the strict check, which must throw for each of them.
    // Some have no verify-or-repair case above, such as a primary index with a name or without its
    // unique mark.
    const std::vector<std::pair<const char*, std::function<void(TIndexHeader&)>>> faults = {
        {"blob key field", [](TIndexHeader& h) { h.Descriptors[1] = Index("ndxPhoto", {4}, true, 9); }},
        {"primary named", [](TIndexHeader& h) { h.Descriptors[0].Name = "x"; }},
        {"primary not unique", [](TIndexHeader& h) { h.Descriptors[0].Unique = 0; }},
        {"too many fields", [](TIndexHeader& h) { h.Descriptors[2].FieldCount = 17; }},
        {"unknown compression", [](TIndexHeader& h) { h.Descriptors[2].Compression = 9; }},
        {"secondary count", [](TIndexHeader& h) { h.SecondaryCount = 31; }},
        {"text field not text",
         [](TIndexHeader& h) { h.Descriptors[SysTextIndexNumber].FieldNumbers[0] = 1; }},
        {"sys deleted key size", [](TIndexHeader& h) { h.Descriptors[SysDeletedIndexNumber].KeySize = 600; }},
    };
    for (const auto& [name, damage] : faults) {
        // A fresh header for each fault, so that an earlier damage can't cause the refusal of a
        // later one.
        TIndexHeader h = SoundHeader();
        damage(h);
        EXPECT_EQ(CodeOf([&] { CheckIndexHeader(h, Fields, "/db", "members"); }), CELLAR_HEADERCORRUPT)
            << name;
    }
    TIndexHeader h = SoundHeader();
    // An old version has its own error code, so that a caller can tell a file of an earlier format
    // from a damaged one.
    h.Version = 4;
    EXPECT_EQ(CodeOf([&] { CheckIndexHeader(h, Fields, "/db", "members"); }), CELLAR_OLDVERSION);
    // A table without primary index fields: the flag and an empty descriptor 0.
    h = SoundHeader();
    // Both changes are needed together: the flag with primary fields still present, or an empty
    // primary descriptor without the flag, is a fault, as the cases above show.
    h.NoPrimaryIndex = 1;
    h.Descriptors[0] = TIndexDescriptor{};
    EXPECT_NO_THROW(CheckIndexHeader(h, Fields, "/db", "members"));
}

TEST(IndexVerify, AnOpenIndexFileReportsThroughTheCursor) {
    test::TFakeIndexCursor cursor;
    EngineStartup();
    InitializeEngine();
    {
        // The inner block makes the file and then its folder go out of scope before
        // EngineShutdown. The file is declared after the folder, so it is destroyed first.
        test::TScratchFolder dir;
        TIndexFile f(nullptr, nullptr, nullptr);
        f.FileName = dir.File("v.IDX");
        f.CreateFile();
        // The header is replaced only in memory. The file is not reopened in this test, so unlike
        // in the collation test it isn't enlarged to hold the pages the header counts.
        f.MutableHeader() = SoundHeader();
        f.MutableHeader().Descriptors[1].Name = "9lives";
        EXPECT_FALSE(VerifyIndexHeader(f, Fields, &cursor, false));
        EXPECT_EQ(cursor.Lines, std::vector<std::string>{"Invalid index name for index 9lives, error fixed"});
        EXPECT_TRUE(f.HeaderChanged());
        EXPECT_NO_THROW(CheckIndexHeader(f, Fields, "/db", "members"));
    }
    EngineShutdown();
}

TEST(IndexVerify, IndexesBuiltUnderAnotherCollationVersionNeedRebuilding) {
    constexpr uint16_t German = 0x0407; // sort 1: phone book
    EngineStartup();
    InitializeEngine();
    {
        test::TScratchFolder dir;
        TIndexFile f(nullptr, nullptr, nullptr);
        f.FileName = dir.File("c.IDX");
        // The collation is set before the file is created, and the same pair is used later to ask
        // for the current version; the two calls must stay in step.
        f.SetCollation(German, 1);
        f.CreateFile();
        f.MutableHeader() = SoundHeader();
        // Assigning the sound header overwrote the whole header, including the collation version,
        // so it has to be filled in again. Otherwise the baseline below would not hold and the
        // change made later would prove nothing.
        f.MutableHeader().CollationVersion = GetCollationVersion(German, 1);
        f.WriteHeader(true);
        f.CloseFile();
        // The file holds the pages the header counts, as a written index does.
        std::filesystem::resize_file(dir.File("c.IDX"), IndexPageOffset(SoundHeader().NextPage));
        f.OpenFile();
        ASSERT_FALSE(f.CollationChanged());
        EXPECT_NO_THROW(CheckIndexHeader(f, Fields, "/db", "members"));

        f.MutableHeader().CollationVersion[0] ^= 0x01; // as if written under another ICU
        // The changed version has to go through the file: the header is written, closed and opened
        // again before CollationChanged is asked, so that the comparison is made with what an open
        // reads.
        f.WriteHeader(true);
        f.CloseFile();
        f.OpenFile();
        ASSERT_TRUE(f.CollationChanged());
        // Both texts are taken from the header and the running library instead of being written
        // out, so the expected lines hold whichever ICU is installed.
        const std::string old = CollationVersionText(f.Header().CollationVersion);
        const std::string now = CollationVersionText(GetCollationVersion(German, 1));
        // The exception is caught here because its table and detail matter too, not just its code:
        // the error must say that the indexes need rebuilding, since a corrupt header alone would
        // not explain it.
        try {
            CheckIndexHeader(f, Fields, "/db", "members");
            ADD_FAILURE() << "the strict check let indexes in another order pass";
        } catch (const ECellarEngineError& e) {
            EXPECT_EQ(e.ErrorCode, CELLAR_HEADERCORRUPT);
            EXPECT_EQ(e.ContextTable, "members");
            EXPECT_NE(e.ContextDetail.find("indexes need rebuilding"), std::string::npos) << e.ContextDetail;
        }
        const TIndexHeader before = f.Header();
        test::TFakeIndexCursor cursor;
        EXPECT_FALSE(VerifyIndexHeader(f, Fields, &cursor, true));
        EXPECT_EQ(cursor.Lines, std::vector<std::string>{"Collation version of the indexes changed from " +
                                                         old + " to " + now + ", indexes need rebuilding"});
        EXPECT_EQ(f.Header(), before) << "verify only changes nothing";
        cursor.Lines.clear();
        // Even in repair mode the check can't mend this fault itself. It only announces the
        // rebuild and returns false; the keys are in the old order until the indexes are emptied
        // and built again.
        EXPECT_FALSE(VerifyIndexHeader(f, Fields, &cursor, false));
        EXPECT_EQ(cursor.Lines, std::vector<std::string>{"Collation version of the indexes changed from " +
                                                         old + " to " + now + ", indexes will be rebuilt"});
        // The rebuild starts by emptying the indexes, which takes the current version.
        f.ClearIndexes();
        EXPECT_NO_THROW(CheckIndexHeader(f, Fields, "/db", "members"));
        cursor.Lines.clear();
        EXPECT_TRUE(VerifyIndexHeader(f, Fields, &cursor, true));
        EXPECT_TRUE(cursor.Lines.empty());
    }
    EngineShutdown();
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// The two neighbour links of a page, kept by the branch test so that it can undo a damage.
struct TPageLinks {
    int32_t Prior = 0;
    int32_t Next = 0;
};

// The page structure check of a tree of 400 keys (a root branch over several leaves), sound and
// with one damage at a time.
class IndexPageCheckTest : public test::IndexTestBase {
protected:
    static constexpr int16_t KeySize = 8;
    static constexpr int32_t Records = 400;

    // Builds the tree by inserting the keys 10, 20 up to 4000 with the record numbers 1 to 400.
    // The steps of 10 leave room for a key between two neighbours. It also sets the member index,
    // so a test must call this before it uses that member. EXPECT is used because GoogleTest's
    // ASSERT macros need a function returning void.
    std::unique_ptr<TIndexFile> Tree() {
        auto f = NewFile();
        index = AddIndex(*f, KeySize, true, kcNone);
        for (int32_t n = 1; n <= Records; ++n) {
            uint8_t key[KeySize] = {1};
            EncodeInt32Key(n * 10, key + 1);
            TIndexPath path;
            EXPECT_TRUE(AddIndexKey(*f, nullptr, index, path, key, n));
        }
        return f;
    }
    // Changes entry `entry` of page `number` (the root when 0).
    static void Edit(TIndexFile& f, int index, int32_t number, const std::function<void(TPage&)>& edit) {
        // The page stays pinned while the callback runs, so pointers into it must not be kept
        // afterwards. Tests use this to read pages as well; the page is marked modified either
        // way. A failed ASSERT leaves only this function, before the page is touched, and not the
        // calling test.
        TPinnedPage page(f);
        ASSERT_TRUE(
            f.GetExistingPage(nullptr, index, number == 0 ? f.GetRootPage(index) : number, page.Slot()));
        edit(*page.Get());
        page->SetModified(true);
    }
    static int32_t FirstLeaf(TIndexFile& f, int index) {
        TPinnedPage root(f);
        EXPECT_TRUE(f.GetExistingPage(nullptr, index, f.GetRootPage(index), root.Slot()));
        EXPECT_FALSE(IsLeafType(root->PageType)) << "the tree should have a branch root";
        // Entries count from 1, so this is the leftmost child. It is a leaf only because the tree
        // has two levels; in a deeper tree it would be another branch.
        return root->GetValue(1);
    }

    int index = 0;
};

TEST_F(IndexPageCheckTest, ParentKeysRecordNumbersAndChildPages) {
    struct Case {
        const char* Name;
        std::function<void(TIndexFile&, int)> Damage;
    };
    // Each damage breaks one rule: a branch key equals the first key of its child, record numbers
    // lie between 1 and the number of records, child pages exist and lie below their parent,
    // subtree counts are exact, and neighbours link to each other both ways. In the last case the
    // child is the root itself, so the check must notice the loop and return instead of descending
    // forever.
    const Case cases[] = {
        {"sound", [](TIndexFile&, int) {}},
        {"branch key below its child's first key",
         [](TIndexFile& f, int i) {
             Edit(f, i, 0, [](TPage& p) {
                 // Halfway to the key before it: every search still finds its way.
                 for (int32_t n = 1; n <= Records; ++n) {
                     uint8_t key[KeySize] = {1};
                     EncodeInt32Key(n * 10, key + 1);
                     if (std::memcmp(key, p.GetKey(2), KeySize) != 0) continue;
                     // If the key in entry 2 encodes 500, n is 50 and it becomes 495. That is
                     // still above 490, the last key on its left, so searches don't notice; only a
                     // comparison with the child's first key does.
                     EncodeInt32Key(n * 10 - 5, key + 1);
                     p.SetKey(2, key);
                     return;
                 }
                 ADD_FAILURE() << "branch key not found";
             });
         }},
        {"leaf record number 0",
         [](TIndexFile& f, int i) { Edit(f, i, FirstLeaf(f, i), [](TPage& p) { p.SetValue(3, 0); }); }},
        {"leaf record number beyond the records",
         [](TIndexFile& f, int i) {
             Edit(f, i, FirstLeaf(f, i), [](TPage& p) { p.SetValue(1, Records + 1); });
         }},
        {"child page beyond the file",
         [](TIndexFile& f, int i) { Edit(f, i, 0, [&](TPage& p) { p.SetValue(2, f.GetNextPage() + 5); }); }},
        {"subtree count one too many",
         [](TIndexFile& f, int i) {
             Edit(f, i, 0, [](TPage& p) { p.SetKeyCount(2, p.GetKeyCount(2) + 1); });
         }},
        {"leaf linking back to no leaf",
         [](TIndexFile& f, int i) {
             int32_t second = 0;
             Edit(f, i, FirstLeaf(f, i), [&](TPage& p) { second = p.NextPage; });
             // The second leaf is found through the first one's link. Its own link back is then
             // cut while the forward link stays, so only a check of both directions finds the
             // fault.
             Edit(f, i, second, [](TPage& p) { p.PriorPage = 0; });
         }},
        {"first leaf linking past the second",
         [](TIndexFile& f, int i) { Edit(f, i, FirstLeaf(f, i), [](TPage& p) { p.NextPage = 0; }); }},
        {"child leading back to the root",
         [](TIndexFile& f, int i) { Edit(f, i, 0, [&](TPage& p) { p.SetValue(2, f.GetRootPage(i)); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new tree for each case, as the damages are not undone.
        auto f = Tree();
        c.Damage(*f, index);
        const bool sound = std::string(c.Name) == "sound";
        EXPECT_EQ(VerifyIndexPage(*f, nullptr, index, f->GetRootPage(index), nullptr, Records), sound);
        // Every page went back: none stays pinned.
        for (int32_t n = 1; n < f->GetNextPage(); ++n) {
            TPage* p = nullptr;
            if (!f->GetExistingPage(nullptr, index, n, p)) continue;
            // Fetching the page adds one use, so a count of 1 means that the check left none
            // behind, also when it gave up halfway through a damaged tree.
            EXPECT_EQ(p->UseCount, 1) << "page " << n;
            f->ReleasePage(p);
        }
        // The file is closed and deleted so that the next case can start with a new one; an open
        // file can't be deleted on Windows.
        f->CloseFile();
        std::filesystem::remove(dir.File("t.IDX"));
    }
}

TEST_F(IndexPageCheckTest, BranchPagesAreLinkedOnTheirLevel) {
    // Wide keys: three levels, the middle one of several branch pages linked as leaves are.
    constexpr int16_t wide = 400;
    auto f = NewFile();
    const int wideIndex = AddIndex(*f, wide, true, kcNone);
    for (int32_t n = 1; n <= 300; ++n) {
        std::vector<uint8_t> key(wide, 0);
        key[0] = 1;
        EncodeInt32Key(n, key.data() + 1);
        TIndexPath path;
        ASSERT_TRUE(AddIndexKey(*f, nullptr, wideIndex, path, key.data(), n));
    }
    int32_t first = 0, second = 0;
    Edit(*f, wideIndex, 0, [&](TPage& p) {
        first = p.GetValue(1);
        second = p.GetValue(2);
    });
    // This edit changes nothing. It makes sure that the root's children are branches themselves,
    // since otherwise the test would only repeat the leaf links.
    Edit(*f, wideIndex, second, [](TPage& p) { ASSERT_FALSE(IsLeafType(p.PageType)) << "three levels"; });
    EXPECT_TRUE(VerifyIndexPage(*f, nullptr, wideIndex, f->GetRootPage(wideIndex), nullptr, 300));
    const std::pair<const char*, std::function<void()>> damages[] = {
        {"second branch linking back to no page",
         [&] { Edit(*f, wideIndex, second, [](TPage& p) { p.PriorPage = 0; }); }},
        {"first branch linking past the second",
         [&] { Edit(*f, wideIndex, first, [](TPage& p) { p.NextPage = 0; }); }},
        {"root with a neighbour", [&] { Edit(*f, wideIndex, 0, [&](TPage& p) { p.NextPage = first; }); }},
    };
    // All damages share one tree, as only links change. The links of all three pages are saved
    // before each damage and put back after it, and the last check shows that the tree is sound
    // again before the next damage.
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        std::vector<std::pair<int32_t, TPageLinks>> saved;
        for (int32_t n : {first, second, f->GetRootPage(wideIndex)})
            Edit(*f, wideIndex, n, [&](TPage& p) {
                saved.emplace_back(n, TPageLinks{p.PriorPage, p.NextPage});
            });
        damage();
        EXPECT_FALSE(VerifyIndexPage(*f, nullptr, wideIndex, f->GetRootPage(wideIndex), nullptr, 300));
        for (const auto& [n, links] : saved)
            Edit(*f, wideIndex, n, [&](TPage& p) {
                p.PriorPage = links.Prior;
                p.NextPage = links.Next;
            });
        EXPECT_TRUE(VerifyIndexPage(*f, nullptr, wideIndex, f->GetRootPage(wideIndex), nullptr, 300));
    }
}

TEST_F(IndexPageCheckTest, ASubtreeWithItsParentKey) {
    auto f = Tree();
    std::vector<uint8_t> parent(KeySize);
    int32_t child = 0;
    Edit(*f, index, 0, [&](TPage& p) {
        // The key is copied out because the page is released when Edit returns.
        std::copy(p.GetKey(2), p.GetKey(2) + KeySize, parent.begin());
        child = p.GetValue(2);
    });
    // Checking starts at a child here, with the key its parent holds for it. The record count is
    // an upper limit for record numbers and not an expected total: this subtree holds only part of
    // the 400 records and still passes.
    EXPECT_TRUE(VerifyIndexPage(*f, nullptr, index, child, parent.data(), Records));
    // One changed bit in the last byte is enough, so the parent key is compared over its full
    // length and not only over the encoded number.
    parent[KeySize - 1] ^= 0x01;
    EXPECT_FALSE(VerifyIndexPage(*f, nullptr, index, child, parent.data(), Records));
    // Fewer records than the leaves name.
    EXPECT_FALSE(VerifyIndexPage(*f, nullptr, index, f->GetRootPage(index), nullptr, Records - 1));
}

} // namespace
} // namespace vorn
