// The index file layout: header and descriptors, page capacities, the four leaf compressions as
// golden page bytes written by hand, damaged pages, and the text-index parameter stream.
#include "tests/dbengine/IndexTestSupport.h"

#include "dbengine/index/IndexFileFormat.h"

#include <fstream>

namespace vorn {
namespace {

using test::CodeOf;
using test::Hex;

// Supplies the two sides of a layout comparison: LeafBytes lets the engine encode a page, and Page
// assembles the expected block from bytes written by hand.
class IndexFormatTest : public test::IndexTestBase {
protected:
    // A root leaf of index `index` holding the keys with their record numbers, encoded.
    std::vector<uint8_t> LeafBytes(TIndexFile& f, int index, const std::vector<std::vector<uint8_t>>& keys,
                                   const std::vector<int32_t>& records) {
        TPage* p = f.AllocPage(nullptr, index);
        p->PageType = ptRootLeaf;
        for (size_t i = 0; i < keys.size(); ++i) {
            int pos = static_cast<int>(i);
            // Each key goes in behind the i keys already there, so callers pass keys in page
            // order.
            p->InsertKeyAt(keys[i].data(), pos);
            p->SetValue(pos, records[i]);
        }
        // Done once all keys are in, because an entry's prefix count depends on the key before it.
        p->ComputeCompression();
        std::vector<uint8_t> block(IndexBlockSize);
        EXPECT_TRUE(p->SaveToBuffer(block.data()));
        f.ReleasePage(p);
        return block;
    }
    // Everything not given stays zero, so comparing whole blocks also checks that the engine
    // leaves unused bytes zero. The 13 header bytes are the page type, a 2-byte entry count, two
    // 4-byte fields and the 2-byte count of used entry bytes, low byte first.
    static std::vector<uint8_t> Page(const std::string& headerHex, const std::string& entriesHex) {
        std::vector<uint8_t> block(IndexBlockSize, 0);
        const std::vector<uint8_t> h = Hex(headerHex);
        const std::vector<uint8_t> e = Hex(entriesHex);
        std::copy(h.begin(), h.end(), block.begin());
        std::copy(e.begin(), e.end(), block.begin() + IndexPageHeaderSize);
        return block;
    }
};

// A page has 4096 - 13 = 4083 bytes for entries, and a leaf entry costs its key plus a 4-byte
// record number. For 5-byte keys that is 4083 / 9, rounded down to 453.
TEST_F(IndexFormatTest, PageCapacitiesFollowTheKeySize) {
    EXPECT_EQ(BranchCapacity(100, false), 37u);
    EXPECT_EQ(BranchCapacity(100, true), 39u); // floor(4083 / 104)
    EXPECT_EQ(LeafCapacity(100), 39u);
    EXPECT_EQ(LeafCapacity(5), 453u);
    EXPECT_EQ(BranchCapacity(68, true), 56u);
    // No page holds a key of no bytes, a negative size or one beyond the largest key.
    EXPECT_EQ(LeafCapacity(0), 0u);
    // The size is signed, so a damaged negative value has to give 0 rather than a huge count.
    EXPECT_EQ(LeafCapacity(-3), 0u);
    EXPECT_EQ(BranchCapacity(527, false), 0u);
}

TEST_F(IndexFormatTest, ANewFileHasTheCreateHeaderAndItsFirstPageAtOffset4096) {
    auto f = NewFile();
    // Written before the index and page 1 exist. The bytes checked below therefore show an empty
    // file's header, with no secondary index at byte 13.
    f->WriteHeader(false);
    const int index = AddIndex(*f, 8, true, kcNone);
    TPage* p = f->AllocPage(nullptr, index);
    EXPECT_EQ(p->PageNumber(), 1);
    EXPECT_EQ(IndexPageOffset(p->PageNumber()), 4096u);
    f->ReleasePage(p);
    // The new page is dropped without being written, so the closed file is just the 4096-byte
    // header.
    f->DropPages(false);
    f->CloseFile();

    std::ifstream in(dir.File("t.IDX"), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(ReadInt32LE(&bytes[0]), 1); // one write so far
    // Byte 8 is the format version; the open test below overwrites it to be refused.
    EXPECT_EQ(bytes[8], 5);
    EXPECT_EQ(ReadInt32LE(&bytes[9]), 1);
    EXPECT_EQ(bytes[13], 0);
    // Descriptors are 120 bytes each and start at byte 14. Slot 32 is the last and ends at 14 + 33
    // * 120 = 3974, where the next field is read. A name is a length byte and 30 characters, which
    // puts the key size at offset 31.
    const uint8_t* d31 = &bytes[14 + 31 * 120];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d31 + 1), d31[0]), "Sys Deleted");
    EXPECT_EQ(ReadInt16LE(d31 + 31), 5);
    EXPECT_EQ(d31[36], 0);
    const uint8_t* d32 = &bytes[14 + 32 * 120];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d32 + 1), d32[0]), "Sys Text");
    EXPECT_EQ(ReadInt16LE(d32 + 31), 68);
    EXPECT_EQ(d32[36], 3);
    EXPECT_EQ(ReadInt32LE(&bytes[3974]), 0);
    EXPECT_EQ(bytes[3979], 1); // the changed flag, stored as it stood when written
    // A field placed in these last 116 bytes must be zero in a new file, or this check fails.
    EXPECT_TRUE(std::all_of(bytes.begin() + 3980, bytes.end(), [](uint8_t b) { return b == 0; }));
}

// Uses a negative counter, the largest key size and all 16 field slots, so that a lost sign, a
// narrowed value or a dropped column shows up in the comparison.
TEST_F(IndexFormatTest, HeaderAndDescriptorsSurviveEncoding) {
    TIndexHeader h = NewIndexHeader();
    h.ChangeCounter = -7;
    h.NextPage = 976561;
    h.SecondaryCount = 2;
    h.RecordCount = 123456;
    h.NoPrimaryIndex = 1;
    h.HeaderChanged = 1;
    h.Descriptors[2].Name = "ndxName";
    h.Descriptors[2].KeySize = 526;
    h.Descriptors[2].FieldCount = 16;
    for (int i = 0; i < 16; ++i) {
        // Numbers above 255 need both bytes, so losing the high byte would be noticed.
        h.Descriptors[2].FieldNumbers[i] = static_cast<uint16_t>(1000 + i);
        h.Descriptors[2].FieldDescending[i] = static_cast<uint8_t>(i & 1);
    }
    h.Descriptors[2].RootPage = 3;
    h.Descriptors[2].FreeListHead = 4;
    h.Descriptors[2].DataRootPage = 5;
    h.Descriptors[2].NoCounts = 1;
    h.Descriptors[2].Compression = kcFull;
    std::vector<uint8_t> block(IndexBlockSize);
    EncodeIndexHeader(h, block.data());
    EXPECT_EQ(DecodeIndexHeader(block.data()), h);
    // A damaged name length never reaches beyond its 30 bytes.
    block[14 + 2 * 120] = 200;
    EXPECT_EQ(DecodeIndexHeader(block.data()).Descriptors[2].Name.size(), 30u);
}

// The first entry has prefix 0 and takes 1 + 4 + 4 = 9 bytes. The second shares 41 41 41 with it,
// so it stores 03, the one byte 43 and its record number, 6 bytes. Together that is 15, the 0F in
// the header.
TEST_F(IndexFormatTest, DupByteStoresThePrefixCountAndTheRestOfTheKey) {
    auto f = NewFile();
    const int index = AddIndex(*f, 4, true, kcDupByte);
    const auto block = LeafBytes(*f, index, {Hex("41414142"), Hex("41414143")}, {1, 2});
    EXPECT_EQ(block, Page("03 0200 00000000 00000000 0F00", "00 41414142 01000000  03 43 02000000"));
}

// One expected page: how the index is set up, and the header and entry bytes its two keys must
// produce.
struct TGolden {
    const char* Name;
    bool Unique;
    uint8_t Compression;
    const char* Header;
    const char* Entries;
};

// GoogleTest finds this by argument lookup and prints the name instead of the struct's raw bytes.
void PrintTo(const TGolden& g, std::ostream* os) {
    *os << g.Name;
}

// Joins the page helpers of the fixture with GetParam, so one test body runs once per table row.
class IndexGoldenTest : public IndexFormatTest, public ::testing::WithParamInterface<TGolden> {};

// The keys 01 41 42 00 00 80 00 00 01 (record 10) and 01 41 43 00 00 80 00 00 02 (record 20).
TEST_P(IndexGoldenTest, TheTwoKeysOfTheLayoutAreStoredAsWrittenByHand) {
    const TGolden g = GetParam();
    auto f = NewFile();
    const int index = AddIndex(*f, 9, g.Unique, g.Compression);
    const std::vector<std::vector<uint8_t>> keys = {Hex("01 41 42 00 00 80 00 00 01"),
                                                    Hex("01 41 43 00 00 80 00 00 02")};
    const auto block = LeafBytes(*f, index, keys, {10, 20});
    EXPECT_EQ(block, Page(g.Header, g.Entries)) << g.Name;
    // And they read back whole.
    TPage page(f.get());
    // The page must be set up with the same key size, uniqueness and compression as the writer,
    // because they decide how the entry bytes are read.
    page.SetupForIndex(
        TPageIndexInfo{static_cast<uint8_t>(index), 9, false, g.Unique, false, g.Compression, nullptr});
    ASSERT_TRUE(page.LoadFromBuffer(block.data(), false));
    ASSERT_EQ(page.EntryCount(), 2);
    // Entries count from 1 here. The second key is the telling one: under DupByte and Full it can
    // only be rebuilt from the first.
    EXPECT_EQ(std::vector<uint8_t>(page.GetKey(2), page.GetKey(2) + 9), keys[1]);
    EXPECT_EQ(page.GetValue(2), 20);
}

// In a non-unique index the last four key bytes are a suffix that is stored whole, and a trail
// counts the zeros just before it. TrailByte turns 01 41 42 00 00 + suffix into 02, 01 41 42,
// suffix and record: 12 bytes, twice is 24 or hex 18. Full writes prefix and trail counts, 13 + 11
// = 24. DupByte writes 14 + 12 = 26, hex 1A. None has entries of fixed size and records 0 used
// bytes.
const TGolden Goldens[] = {
    {"None", false, kcNone, "03 0200 00000000 00000000 0000",
     "01 41 42 00 00 80 00 00 01 0A000000  01 41 43 00 00 80 00 00 02 14000000"},
    {"TrailByte", false, kcTrailByte, "03 0200 00000000 00000000 1800",
     "02 01 41 42 80 00 00 01 0A000000  02 01 41 43 80 00 00 02 14000000"},
    {"Full", false, kcFull, "03 0200 00000000 00000000 1800",
     "00 02 01 41 42 80 00 00 01 0A000000  02 02 43 80 00 00 02 14000000"},
    {"DupByte", false, kcDupByte, "03 0200 00000000 00000000 1A00",
     "00 01 41 42 00 00 80 00 00 01 0A000000  02 43 00 00 80 00 00 02 14000000"},
    // In a unique index the last bytes are key bytes and not zero: no trail.
    {"TrailByteUnique", true, kcTrailByte, "03 0200 00000000 00000000 1C00",
     "00 01 41 42 00 00 80 00 00 01 0A000000  00 01 41 43 00 00 80 00 00 02 14000000"},
};

INSTANTIATE_TEST_SUITE_P(Layout, IndexGoldenTest, ::testing::ValuesIn(Goldens),
                         [](const ::testing::TestParamInfo<TGolden>& info) {
                             // Becomes part of the test name, so names in the table must be unique
                             // and contain only letters and digits.
                             return std::string(info.param.Name);
                         });

TEST_F(IndexFormatTest, FullCompressionNeverDropsZerosThatThePrefixCovers) {
    // Second key: prefix 2 (01 00), then only zeros before the suffix: the trail may take the
    // three zeros after the prefix, not the one inside it.
    TLeafCoding c{9, false, kcFull};
    const auto a = Hex("01 00 05 00 00 80 00 00 01");
    const auto b = Hex("01 00 00 00 00 80 00 00 02");
    uint8_t prefix = 0;
    uint8_t trail = 0;
    // Prefix 2, trail 3 and the 4 suffix bytes add up to exactly the 9 key bytes. Counting the
    // zero inside the prefix as well would give 10, one more than the key has.
    ComputeLeafCompression(c, a.data(), b.data(), prefix, trail);
    EXPECT_EQ(prefix, 2);
    EXPECT_EQ(trail, 3);
    std::vector<uint8_t> out(32);
    const uint32_t size = EncodeLeafEntry(c, b.data(), prefix, trail, 7, out.data());
    EXPECT_EQ(size, LeafEntrySize(c, prefix, trail));
    // The decoder takes the prefix from what the buffer already holds, so it must start out as the
    // previous key.
    std::vector<uint8_t> key = a;
    int32_t record = 0;
    uint32_t read = 0;
    ASSERT_TRUE(DecodeLeafEntry(c, out.data(), size, false, key.data(), record, prefix, trail, read));
    EXPECT_EQ(key, b);
    EXPECT_EQ(record, 7);
    // Fewer than 5 key bytes after the prefix: no trail.
    const auto d = Hex("01 00 05 00 00 80 00 00 03");
    // The first 8 bytes agree, so the prefix reaches into the 4-byte suffix and a single key byte
    // is left; there are no zeros in front of a whole suffix to drop.
    ComputeLeafCompression(c, a.data(), d.data(), prefix, trail);
    EXPECT_EQ(prefix, 8);
    EXPECT_EQ(trail, 0);
}

// A page image that must not load. The test reads each one as a non-unique index with 9-byte keys.
struct TDamage {
    const char* Name;
    uint8_t Compression;
    const char* Header;
    const char* Entries;
};

void PrintTo(const TDamage& d, std::ostream* os) {
    *os << d.Name;
}

class IndexDamagedPageTest : public IndexFormatTest, public ::testing::WithParamInterface<TDamage> {};

// Counts and lengths read from a page are checked before use: a damaged page is refused.
TEST_P(IndexDamagedPageTest, IsRefused) {
    const TDamage d = GetParam();
    TPage page;
    page.SetupForIndex(TPageIndexInfo{1, 9, false, false, false, d.Compression, nullptr});
    EXPECT_FALSE(page.LoadFromBuffer(Page(d.Header, d.Entries).data(), false)) << d.Name;
    // A refused page must not keep entries read before the damage was found.
    EXPECT_EQ(page.EntryCount(), 0);
}

// Each row breaks one rule. F401 is 500 entries, while a leaf holds 4083 / 13 = 314. Prefix 0C is
// 12 of a 9-byte key, and trail 08 leaves one byte where the suffix needs four. FF7F is 32767 used
// bytes and FFFF is -1. In UsedBytesDisagree the header says 13 but the entry takes 12; in
// EntriesPastUsedBytes 12 bytes cover only the first of two entries.
const TDamage Damages[] = {
    {"UnknownType", kcNone, "07 0000 00000000 00000000 0000", ""},
    {"TooManyLeafEntries", kcNone, "02 F401 00000000 00000000 0000", ""},
    {"TooManyBranchEntries", kcNone, "01 F401 00000000 00000000 0000", ""},
    {"PrefixOnTheFirstEntry", kcDupByte, "02 0100 00000000 00000000 0C00",
     "02 43 00 00 80 00 00 02 14000000"},
    {"PrefixBeyondTheKey", kcDupByte, "02 0200 00000000 00000000 1A00",
     "00 01 41 42 00 00 80 00 00 01 0A000000  0C 43 00 00 80 00 00 02 14000000"},
    {"TrailIntoTheSuffix", kcTrailByte, "02 0100 00000000 00000000 0600", "08 0A000000 00"},
    {"UsedBytesBeyondTheArea", kcFull, "02 0100 00000000 00000000 FF7F", ""},
    {"NegativeUsedBytes", kcFull, "02 0100 00000000 00000000 FFFF", ""},
    {"UsedBytesDisagree", kcTrailByte, "02 0100 00000000 00000000 0D00",
     "02 01 41 42 80 00 00 01 0A000000 00"},
    {"EntriesPastUsedBytes", kcTrailByte, "02 0200 00000000 00000000 0C00",
     "02 01 41 42 80 00 00 01 0A000000  02 01 41 43 80 00 00 02 14000000"},
};

INSTANTIATE_TEST_SUITE_P(Pages, IndexDamagedPageTest, ::testing::ValuesIn(Damages),
                         [](const ::testing::TestParamInfo<TDamage>& info) {
                             return std::string(info.param.Name);
                         });

TEST_F(IndexFormatTest, AKeySizeNoPageCanHoldOrAnUnknownCompressionIsACorruptIndex) {
    auto f = NewFile();
    const int index = AddIndex(*f, 8, true, kcNone);
    for (int16_t size : {int16_t(0), int16_t(-4), int16_t(527), int16_t(30000)}) {
        // Changed directly in the header in memory, as if a damaged descriptor had been read;
        // allocating a page is what must notice it.
        f->MutableHeader().Descriptors[index].KeySize = size;
        EXPECT_EQ(CodeOf([&] { f->AllocPage(nullptr, index); }), CELLAR_INDEXCORRUPT) << size;
    }
    // The valid key size is put back so that the compression alone can cause the next error.
    f->MutableHeader().Descriptors[index].KeySize = 8;
    f->MutableHeader().Descriptors[index].Compression = 4;
    EXPECT_EQ(CodeOf([&] { f->AllocPage(nullptr, index); }), CELLAR_INDEXCORRUPT);
}

TEST_F(IndexFormatTest, OpenRefusesAnOtherVersionAndTooManySecondaryIndexes) {
    // Offset 8 is the version, 5 in a new file. Offset 13 is the count of secondary indexes, and
    // 33 is more than the descriptor slots can hold beside the system ones.
    for (auto [offset, value, code] :
         {std::tuple{8, 4, CELLAR_OLDVERSION}, std::tuple{13, 33, CELLAR_HEADERCORRUPT}}) {
        auto f = NewFile();
        f->WriteHeader(true);
        f->CloseFile();
        {
            // Opening with in and out keeps the contents; out alone would truncate the file. The
            // block closes the stream, so the byte is on disk before Reopen reads it.
            std::fstream io(dir.File("t.IDX"), std::ios::binary | std::ios::in | std::ios::out);
            io.seekp(offset);
            io.put(static_cast<char>(value));
        }
        EXPECT_EQ(CodeOf([&] { Reopen(); }), code);
    }
}

TEST_F(IndexFormatTest, AWrittenHeaderHoldsNoTemporaryDescriptor) {
    auto f = NewFile();
    AddIndex(*f, 8, true, kcNone);
    TIndexDescriptor temp;
    temp.Name = "ndxTemp";
    temp.KeySize = 8;
    temp.Unique = 1;
    temp.FieldCount = 1;
    temp.FieldNumbers[0] = 2;
    // Only this flag separates the descriptor from an ordinary one. It still takes number 2 while
    // the file is open, which pushes the next index to 3.
    temp.Temporary = 1;
    EXPECT_EQ(f->AddSecondaryIndex(temp, {}), 2);
    TIndexDescriptor later;
    later.Name = "ndxLater";
    later.KeySize = 8;
    later.Unique = 1;
    later.FieldCount = 1;
    later.FieldNumbers[0] = 3;
    EXPECT_EQ(f->AddSecondaryIndex(later, {}), 3);
    f->WriteHeader(true);
    f->CloseFile();
    auto g = Reopen();
    // Index numbers are not stable across a reopen when a temporary index existed: ndxLater was 3
    // and is now 2.
    EXPECT_EQ(g->GetSecondaryCount(), 2);
    EXPECT_EQ(g->Header().Descriptors[1].Name, "ndxTest");
    // The index behind the temporary one moved up instead of leaving a hole in the count.
    EXPECT_EQ(g->Header().Descriptors[2].Name, "ndxLater");
    EXPECT_TRUE(g->Header().Descriptors[3].IsEmpty());
}

TEST_F(IndexFormatTest, TheParameterStreamPlacesEveryFieldWholeOnOnePage) {
    TTextIndexParams params;
    params.StopWords = {std::string(4070, 'x'), "tiny", "", "AND"};
    for (int i = 0; i < 32; ++i) {
        // The two sets get different patterns, so swapping them while encoding or decoding would
        // be noticed.
        params.SpaceSet[i] = static_cast<uint8_t>(i * 3);
        params.IncludeSet[i] = static_cast<uint8_t>(255 - i);
    }
    const auto areas = EncodeTextIndexParams(params);
    // After the length at 4078 one byte of the 4083 is left, so "tiny" starts the second page
    // while its length stays on the first.
    ASSERT_EQ(areas.size(), 2u);
    // count, length 4070 and the word fill 8 + 4070 bytes; the next length still fits (4082), its
    // 4 characters do not and start the next page.
    EXPECT_EQ(ReadInt32LE(&areas[0][4078]), 4);
    EXPECT_EQ(std::string(areas[1].begin(), areas[1].begin() + 4), "tiny");
    TTextIndexParams back;
    ASSERT_TRUE(DecodeTextIndexParams(areas, back));
    // Also shows that the empty stop word is kept and that the words keep their order.
    EXPECT_EQ(back, params);
    // A chain that ends early, or a length out of range, is damage.
    EXPECT_FALSE(DecodeTextIndexParams({areas[0]}, back));
    auto bad = areas;
    // Byte 4 holds the first word's length, right behind the count; 5000 is more than a whole
    // entry area.
    WriteInt32LE(&bad[0][4], 5000);
    EXPECT_FALSE(DecodeTextIndexParams(bad, back));
}

TEST_F(IndexFormatTest, TextIndexParametersLiveOnDataPagesAndSurviveClearingTheIndexes) {
    auto f = NewFile();
    const int index = AddIndex(*f, 8, true, kcNone);
    TTextIndexParams params;
    // The first word and its length leave too little room for 3000 more characters, so the stream
    // needs a second page and the root's NextPage is set.
    params.StopWords = {std::string(4000, 'a'), std::string(3000, 'b'), "C"};
    params.SpaceSet[4] = 0x10;
    params.IncludeSet[9] = 0x22;
    f->WriteTextIndexParams(params);
    TPage* root = f->GetDataRootPage(nullptr, SysTextIndexNumber);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->PageType, ptData);
    EXPECT_NE(root->NextPage, 0);
    f->ReleasePage(root);
    // Gives the ordinary index pages of its own, so that clearing has something to remove beside
    // the parameter pages.
    for (int i = 0; i < 30; ++i) {
        uint8_t key[8] = {1, static_cast<uint8_t>(i), 0, 0, 0, 0, 0, 0};
        TIndexPath path;
        AddIndexKey(*f, nullptr, index, path, key, i + 1);
    }
    f->FlushPages(false);
    f->WriteHeader(false);
    f->CloseFile();
    auto g = Reopen();
    TTextIndexParams back;
    ASSERT_TRUE(g->ReadTextIndexParams(back));
    EXPECT_EQ(back, params);

    // Clearing empties the index trees but must leave the text parameters, which live on data
    // pages, readable.
    g->ClearIndexes();
    EXPECT_EQ(g->GetRootPage(index), 0);
    EXPECT_EQ(g->CachedPageCount(index), 0u);
    ASSERT_TRUE(g->ReadTextIndexParams(back));
    EXPECT_EQ(back, params);
    g->FlushPages(false);
    g->WriteHeader(false);
    // Page n starts at n * 4096, so a file whose last page is NextPage - 1 ends at NextPage *
    // 4096. The flush has to come first, as only written pages count towards the size.
    EXPECT_EQ(g->GetFileSize(), static_cast<int64_t>((g->GetNextPage()) * 4096));
    // A shorter stream gives its surplus pages back.
    params.StopWords = {"x"};
    g->WriteTextIndexParams(params);
    // The new stream fits on one page; the page left over goes to the free list of the text index
    // itself.
    EXPECT_NE(g->GetFreeListHead(SysTextIndexNumber), 0);
    ASSERT_TRUE(g->ReadTextIndexParams(back));
    EXPECT_EQ(back, params);
}

} // namespace
} // namespace vorn
