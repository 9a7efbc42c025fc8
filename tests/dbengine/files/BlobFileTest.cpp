// The BLOB file: header and block layout, allocation and the free-block chain, freeing and
// verifying chains, read-ahead and coalesced writes, limits, encryption and repair.

#include "dbengine/files/BlobFile.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/files/FileLayer.h"

#include "tests/dbengine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace vorn {
namespace {

using test::CodeOf;
using test::Hex;
using TFakeTable = test::TFakeFileTable;

// Builds BLOB files on disk, damages them through their blocks or their raw bytes, and checks what
// reading, freeing, verifying and repairing make of them. A value is a chain of numbered blocks
// linked by next and previous numbers, with 0 as the end; freed blocks form another chain that
// starts in the file header. The fixture writes and reads such chains, and the tests mostly start
// from one value of 1000 bytes in blocks 1, 2 and 3. Blocks obtained from a file are held until
// released, and a file's block size is set before it is opened. Findings reach the tests as log
// lines of the cursor or as error codes.
class TLogCursor : public TCursorHooks {
public:
    bool RefreshOnCacheMiss() override { return false; }
    int32_t RecordsAhead(int32_t, bool, int32_t) override { return 1; }
    void ReportLogLine(const std::string& line) override { Lines.push_back(line); }
    std::vector<std::string> Lines;
};

// Notes the size of each read and write the base class issues, then passes it on unchanged. One
// entry stands for one call, so the lists show how many blocks went together.
class TCountingBlobFile : public TBlobFile {
public:
    using TBlobFile::TBlobFile;
    int64_t ReadBuffer(void* buffer, int64_t count, bool allowPartial) override {
        // The count asked for, which can exceed what a partial read delivers.
        ReadSizes.push_back(count);
        return TBlobFile::ReadBuffer(buffer, count, allowPartial);
    }
    void WriteBuffer(const void* buffer, int64_t count) override {
        WriteSizes.push_back(count);
        TBlobFile::WriteBuffer(buffer, count);
    }
    std::vector<int64_t> ReadSizes, WriteSizes;
};

class BlobFileTest : public test::TEngineFileTest {
protected:
    // Stores a value as a chain the way the cursor's BLOB buffers do; returns its first block.
    static int32_t WriteValue(TBlobFile& file, const std::string& value, int32_t revision) {
        // Keeps the previous block held until its successor has a number, since the forward link
        // can't be set earlier. The block numbers come from AllocateBlock, so a chain may start in
        // reused free blocks and go on at the end of the file.
        int32_t first = 0;
        TBlock* prev = nullptr;
        size_t pos = 0;
        // Runs at least once, so an empty value still gets a block, with total size 0.
        do {
            TBlock* b = nullptr;
            EXPECT_TRUE(file.AllocateBlock(nullptr, b));
            // With 494 data bytes per block, 1000 bytes are cut into 494, 494 and 12.
            const size_t n = std::min<size_t>(value.size() - pos, file.DataBytesPerBlock());
            b->WriteData(0, n, value.data() + pos);
            b->SetRevision(revision);
            if (!prev) {
                first = b->BlockNumber();
                b->SetTotalSize(static_cast<int32_t>(value.size()));
            } else {
                // Both directions are linked here, while the two blocks are held; only then is the
                // earlier one let go.
                prev->SetNextBlock(b->BlockNumber());
                b->SetPrev(prev->BlockNumber());
                file.ReleaseBlock(prev);
            }
            prev = b;
            pos += n;
        } while (pos < value.size());
        file.ReleaseBlock(prev);
        return first;
    }

    static std::string ReadValue(TBlobFile& file, int32_t first) {
        std::string out;
        int32_t n = first;
        // Block numbers start at 1, which leaves 0 free to mean the end of the chain.
        while (n != 0) {
            TBlock* b = nullptr;
            // Asks for up to 16 blocks from n on in one read; the read-ahead test counts on this
            // number.
            EXPECT_TRUE(file.GetBlock(nullptr, n, true, 16, b));
            std::string part(b->Used(), '\0');
            b->ReadData(0, part.size(), part.data());
            out += part;
            // The link is taken before the release, after which the block may no longer be used.
            n = b->NextBlock();
            file.ReleaseBlock(b);
        }
        return out;
    }

    // A flushed, closed file with the given values (revision 7 each); their first blocks.
    std::vector<int32_t> MakeFile(const std::string& name, const std::vector<std::string>& values,
                                  uint32_t blockSize = 512) {
        TBlobFile file(nullptr, &m_table);
        file.FileName = Path(name);
        file.SetBlockSize(blockSize);
        file.CreateFile();
        std::vector<int32_t> firsts;
        for (const auto& v : values)
            firsts.push_back(WriteValue(file, v, 7));
        // The blocks go out before the header that counts them. Tests that patch the raw bytes
        // depend on both being in the file once it is closed.
        file.WriteModifiedBlocks();
        file.WriteHeader(false);
        file.CloseFile();
        return firsts;
    }

    TBlobFile& Open(TBlobFile& file, const std::string& name, uint32_t blockSize = 512) {
        file.FileName = Path(name);
        // Has to come before OpenFile: the BLOB file's own header holds no block size, so the
        // caller must know it.
        file.SetBlockSize(blockSize);
        file.OpenFile();
        return file;
    }

    // Every file object keeps a pointer to this table, which as a fixture member outlives the
    // files local to a test.
    TFakeTable m_table;
};

// Byte i is 'a' + i % 26. A full block's 494 bytes are exactly 19 alphabets, so each full block
// starts with 'a' again, and the order of full blocks shows in their links rather than in the
// text.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

TEST_F(BlobFileTest, HeaderAndBlocksMatchHandWrittenBytes) {
    const auto firsts = MakeFile("t.BLB", {Pattern(1000)});
    ASSERT_EQ(firsts[0], 1);
    const auto bytes = FileBytes("t.BLB");
    // The header takes 512 bytes, although just its first 18 are in use, and the three blocks
    // follow it.
    ASSERT_EQ(bytes.size(), 512u + 3 * 512);
    std::vector<uint8_t> header(512, 0);
    // Byte 8 is the version, 9 to 12 the head of the free chain (0, none), and 13 to 16 the next
    // block number: 4, as 1 to 3 are taken.
    std::ranges::copy(Hex("01 00 00 00  00 00 00 00  05  00 00 00 00  04 00 00 00  01"), header.begin());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 512), header);
    // 1000 bytes in blocks of 494: 494, 494, 12; the total only in the first block.
    const char* blockHeaders[] = {
        "00 00 00 00  02 00 00 00  ee 01  07 00 00 00  e8 03 00 00",
        "01 00 00 00  03 00 00 00  ee 01  07 00 00 00  00 00 00 00",
        "02 00 00 00  00 00 00 00  0c 00  07 00 00 00  00 00 00 00",
    };
    // Each block opens with 18 bytes: previous at 0, next at 4, used count at 8 in two bytes,
    // revision at 10 and total size at 14. So ee 01 is 494 bytes used and e8 03 00 00 a total of
    // 1000.
    for (int i = 0; i < 3; ++i) {
        const auto at = bytes.begin() + 512 + i * 512;
        EXPECT_EQ(std::vector<uint8_t>(at, at + 18), Hex(blockHeaders[i])) << "block " << i + 1;
    }
    EXPECT_EQ(std::string(bytes.begin() + 512 + 18, bytes.begin() + 512 + 24), "abcdef");
    // Block 3 starts at 512 + 2 x 512 = 1536, and its data 18 bytes later. It holds the 12 bytes
    // from 988 (2 x 494) on.
    EXPECT_EQ(std::string(bytes.begin() + 1536 + 18, bytes.begin() + 1536 + 30), Pattern(1000).substr(988));

    TBlobFile file(nullptr, &m_table);
    Open(file, "t.BLB");
    // One less than the next block number in the header.
    EXPECT_EQ(file.BlockCount(), 3);
    EXPECT_EQ(file.DataBytesPerBlock(), 494u);
    EXPECT_EQ(ReadValue(file, 1), Pattern(1000));
    file.VerifyStructure();
    TLogCursor cursor;
    int32_t first = 1;
    // Revision 7 is the one the value was written with. A sound chain gives true and no log line.
    EXPECT_TRUE(file.VerifyChain(&cursor, true, first, 7, 1, false));
    EXPECT_TRUE(cursor.Lines.empty());
}

TEST_F(BlobFileTest, FreeBlockChainIsReused) {
    TBlobFile file(nullptr, &m_table);
    file.FileName = Path("t.BLB");
    file.CreateFile();
    EXPECT_EQ(file.Header().NextBlockNumber, 1);
    EXPECT_EQ(file.Header().FreeHead, 0);
    TBlock* b = nullptr;
    for (int expected = 1; expected <= 3; ++expected) {
        ASSERT_TRUE(file.AllocateBlock(nullptr, b));
        EXPECT_EQ(b->BlockNumber(), expected);
        file.ReleaseBlock(b);
    }
    // A chain 4, 5, 6 freed in that order.
    const int32_t chain = WriteValue(file, Pattern(1000), 3);
    // Blocks 1 to 3 were handed out singly above, so the three blocks of this value are 4, 5 and
    // 6.
    ASSERT_EQ(chain, 4);
    ASSERT_TRUE(file.GetBlock(nullptr, 2, false, 1, b));
    file.FreeBlock(b); // a former head
    file.ReleaseBlock(b);
    int32_t first = chain;
    // Blocks are freed from first to last and each becomes the new head, so the free chain reads
    // 6, 5, 4 and then 2, which was freed before. The caller's reference is set to 0.
    ASSERT_TRUE(file.FreeChain(nullptr, first, 3, 1, false));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(file.Header().FreeHead, 6);
    auto next = [&](int32_t n) {
        TBlock* x = nullptr;
        EXPECT_TRUE(file.GetBlock(nullptr, n, false, 1, x));
        // A free block is linked through the same next field that a value's block uses.
        const int32_t result = x->NextBlock();
        // Every free block carries the mark no value's block can.
        EXPECT_TRUE(x->MarkedFree()) << n;
        EXPECT_EQ(x->Revision(), FreeBlockMark);
        EXPECT_EQ(x->TotalSize(), FreeBlockMark);
        file.ReleaseBlock(x);
        return result;
    };
    EXPECT_EQ(next(6), 5);
    EXPECT_EQ(next(5), 4);
    EXPECT_EQ(next(4), 2);
    // Allocation takes the head and moves it on to the next free block, so the last block freed is
    // the first reused.
    for (int expected : {6, 5, 4}) {
        ASSERT_TRUE(file.AllocateBlock(nullptr, b));
        EXPECT_EQ(b->BlockNumber(), expected);
        EXPECT_EQ(b->Used(), 0); // cleared
        file.ReleaseBlock(b);
    }
    EXPECT_EQ(file.Header().FreeHead, 2);
    // Three allocations came out of the free chain, so the file did not grow.
    EXPECT_EQ(file.BlockCount(), 6);

    // Freeing the tail of a chain that a shorter value no longer needs.
    const int32_t longer = WriteValue(file, Pattern(1500), 4); // blocks 2, 7, 8, 9
    TBlock* second = nullptr;
    ASSERT_TRUE(file.GetBlock(nullptr, 7, false, 1, second));
    // Frees 7, 8 and 9, which leaves 9 as the head, while block 2 stays with the value.
    ASSERT_TRUE(file.FreeChainFrom(nullptr, second, 3, 4, 1, false));
    EXPECT_EQ(file.Header().FreeHead, 9);
    EXPECT_EQ(longer, 2);
}

// Each case starts from a new file with the chain 1, 2, 3, breaks it through its blocks and then
// tries to free it. A refusal must leave both the free chain and the caller's reference as they
// were, so the chain has to be checked to its end before the first block is freed. Otherwise a
// fault in block 3 would be found with blocks 1 and 2 already given away.
TEST_F(BlobFileTest, BrokenChainsAreRefusedBeforeAnythingIsFreed) {
    struct Case {
        const char* What;
        std::function<void(TBlobFile&)> Damage;
        // Passed on to FreeChain: true accepts blocks of another revision, which would otherwise
        // stop the freeing.
        bool Correct;
        // 0 stands for a case in which freeing succeeds.
        uint16_t Code;
    };
    auto setNext = [](TBlobFile& f, int32_t n, int32_t next) {
        TBlock* b = nullptr;
        ASSERT_TRUE(f.GetBlock(nullptr, n, false, 1, b));
        b->SetNextBlock(next);
        f.ReleaseBlock(b);
    };
    auto setRevision = [](TBlobFile& f, int32_t n, int32_t revision) {
        TBlock* b = nullptr;
        ASSERT_TRUE(f.GetBlock(nullptr, n, false, 1, b));
        b->SetRevision(revision);
        f.ReleaseBlock(b);
    };
    auto markFree = [](TBlobFile& f, int32_t n) {
        TBlock* b = nullptr;
        ASSERT_TRUE(f.GetBlock(nullptr, n, false, 1, b));
        // The mark stands in both the revision and the total size, as it does in blocks that were
        // really freed.
        b->SetRevision(FreeBlockMark);
        b->SetTotalSize(FreeBlockMark);
        f.ReleaseBlock(b);
    };
    const Case cases[] = {
        {"second block of another revision", [&](TBlobFile& f) { setRevision(f, 2, 8); }, false,
         CELLAR_MEMOCORRUPT},
        {"revision corrected", [&](TBlobFile& f) { setRevision(f, 2, 8); }, true, 0},
        {"first block of another revision", [&](TBlobFile& f) { setRevision(f, 1, 8); }, false,
         CELLAR_MEMOCORRUPT},
        {"loop back to the first block", [&](TBlobFile& f) { setNext(f, 3, 1); }, false, CELLAR_MEMOCORRUPT},
        {"pointer past the end", [&](TBlobFile& f) { setNext(f, 2, 40); }, false, CELLAR_MEMOCORRUPT},
        {"negative pointer", [&](TBlobFile& f) { setNext(f, 2, -1); }, false, CELLAR_MEMOCORRUPT},
        // Freed twice, a block would stand twice on the free chain: corrected revisions or not.
        {"free block inside the chain", [&](TBlobFile& f) { markFree(f, 2); }, true, CELLAR_MEMOCORRUPT},
        {"chain starting at a free block", [&](TBlobFile& f) { markFree(f, 1); }, true, CELLAR_MEMOCORRUPT},
    };
    for (const auto& c : cases) {
        MakeFile("t.BLB", {Pattern(1000)});
        TBlobFile file(nullptr, &m_table);
        Open(file, "t.BLB");
        c.Damage(file);
        int32_t first = 1;
        // Revision 7 is expected throughout, so a block changed to 8 differs while the links stay
        // intact.
        EXPECT_EQ(CodeOf([&] { file.FreeChain(nullptr, first, 7, 1, c.Correct); }), c.Code) << c.What;
        if (c.Code) {
            EXPECT_EQ(file.Header().FreeHead, 0) << c.What; // nothing freed
            EXPECT_EQ(first, 1) << c.What;
        } else {
            EXPECT_EQ(first, 0) << c.What;
        }
    }
    TBlobFile file(nullptr, &m_table);
    Open(file, "t.BLB");
    TBlock* b = nullptr;
    // The file has blocks 1 to 3; both 0, the end of a chain, and 9 lie outside and are refused.
    EXPECT_EQ(CodeOf([&] { file.GetBlock(nullptr, 0, false, 1, b); }), CELLAR_MEMOCORRUPT);
    EXPECT_EQ(CodeOf([&] { file.GetBlock(nullptr, 9, false, 1, b); }), CELLAR_MEMOCORRUPT);
    // 77 lies past the last block, so the head can't be followed.
    file.SetFreeHead(77);
    EXPECT_EQ(CodeOf([&] { file.AllocateBlock(nullptr, b); }), CELLAR_MEMOCORRUPT);
    // A head inside a value: taking it would hand the value's block to another record.
    file.SetFreeHead(2);
    EXPECT_EQ(CodeOf([&] { file.AllocateBlock(nullptr, b); }), CELLAR_MEMOCORRUPT);
    // The refused head is neither skipped nor cleared by AllocateBlock; that is left to the
    // repair.
    EXPECT_EQ(file.Header().FreeHead, 2);
    EXPECT_EQ(ReadValue(file, 1), Pattern(1000));
}

TEST_F(BlobFileTest, FreeChainIsVerifiedAndRebuilt) {
    // Values at 1-3 and 6-8; 4 and 5 freed (head 5, then 4).
    auto setBlock = [](TBlobFile& f, int32_t n, int32_t next, bool free) {
        TBlock* b = nullptr;
        ASSERT_TRUE(f.GetBlock(nullptr, n, false, 1, b));
        // A negative number keeps the link as it is, so a case can remove the free mark alone.
        if (next >= 0) b->SetNextBlock(next);
        if (!free) {
            // Revision 7 and a total of 0 make the block look like a later block of a value.
            b->SetRevision(7);
            b->SetTotalSize(0);
        }
        f.ReleaseBlock(b);
    };
    struct Case {
        const char* Line; // verify form; nullptr: sound
        std::function<void(TBlobFile&)> Damage;
    };
    // The free chain runs from 5 to 4, so damage to 4 is met on the second step. Linking 4 to 7
    // leads into a value, 4 to 5 makes a loop, and 4 to 40 leaves the file of eight blocks. The
    // loop is reported for block 5, the one reached twice.
    const Case cases[] = {
        {nullptr, [](TBlobFile&) {}},
        {"Invalid free BLOB block pointer in header", [](TBlobFile& f) { f.SetFreeHead(2); }},
        {"Invalid free BLOB block pointer in header", [&](TBlobFile& f) { setBlock(f, 5, -1, false); }},
        {"Free BLOB block in use in BLOB file for block # 7", [&](TBlobFile& f) { setBlock(f, 4, 7, true); }},
        {"Free BLOB block not marked free in BLOB file for block # 4",
         [&](TBlobFile& f) { setBlock(f, 4, -1, false); }},
        {"Invalid free BLOB block pointer in BLOB file for block # 5",
         [&](TBlobFile& f) { setBlock(f, 4, 5, true); }},
        {"Invalid free BLOB block pointer in BLOB file for block # 40",
         [&](TBlobFile& f) { setBlock(f, 4, 40, true); }},
    };
    // The blocks the values hold. They tell the check that a block is in use whatever the block
    // itself says, and tell the repair which ones to leave alone.
    const std::unordered_set<int32_t> live{1, 2, 3, 6, 7, 8};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line ? c.Line : "sound");
        for (bool verifyOnly : {true, false}) {
            const std::vector<int32_t> firsts =
                MakeFile("t.BLB", {Pattern(1200), Pattern(600), Pattern(1200)});
            TBlobFile file(nullptr, &m_table);
            Open(file, "t.BLB");
            int32_t middle = firsts[1];
            // Frees 4 and then 5, so 5 ends up as the head.
            ASSERT_TRUE(file.FreeChain(nullptr, middle, 7, 1, false));
            c.Damage(file);
            TLogCursor cursor;
            // The result tells whether the chain was found sound, so it is false even when the
            // error was repaired.
            EXPECT_EQ(file.VerifyFreeChain(&cursor, verifyOnly, live, true), c.Line == nullptr);
            std::vector<std::string> expected;
            if (c.Line) expected.push_back(std::string(c.Line) + (verifyOnly ? "" : ", error fixed"));
            EXPECT_EQ(cursor.Lines, expected);
            if (verifyOnly) continue;
            // Rebuilt from the blocks no value holds: sound, and both are handed out again.
            TLogCursor again;
            EXPECT_TRUE(file.VerifyFreeChain(&again, true, live, true));
            EXPECT_TRUE(again.Lines.empty()) << again.Lines[0];
            EXPECT_EQ(ReadValue(file, firsts[2]), Pattern(1200));
            TBlock* b = nullptr;
            // Freeing left the order 5, 4, but after the repair run 4 comes first, in the
            // undamaged case as well. With both used up, the third allocation takes block 9 at the
            // end of the file.
            for (int32_t expectedBlock : {4, 5, 9}) {
                ASSERT_TRUE(file.AllocateBlock(nullptr, b));
                EXPECT_EQ(b->BlockNumber(), expectedBlock);
                file.ReleaseBlock(b);
            }
        }
    }
    // Not every value's blocks known: the chain is emptied rather than rebuilt.
    MakeFile("t.BLB", {Pattern(1200), Pattern(600), Pattern(1200)});
    TBlobFile file(nullptr, &m_table);
    Open(file, "t.BLB");
    file.SetFreeHead(2);
    // The last argument says that the live set is incomplete. A block missing from it might belong
    // to a value, so 4 and 5 are left unused rather than handed out. A null cursor is accepted and
    // simply gets no lines.
    EXPECT_FALSE(file.VerifyFreeChain(nullptr, false, live, false));
    EXPECT_EQ(file.Header().FreeHead, 0);
}

TEST_F(BlobFileTest, ReadAheadAndCoalescedWrites) {
    // The 40 blocks written below are 20,480 bytes and fit this buffer many times over, so they
    // can wait there for one common write.
    m_table.Settings.BlobBufferBytes = 1 << 20;
    TCountingBlobFile file(nullptr, &m_table);
    file.FileName = Path("t.BLB");
    file.CreateFile();
    EXPECT_EQ(file.ReadAheadSize(), 32); // 16,384 / 512
    const int32_t first = WriteValue(file, Pattern(40 * 494), 1);
    // Drops what creating the file and storing the value wrote, so the list shows the flush alone.
    file.WriteSizes.clear();
    EXPECT_TRUE(file.WriteModifiedBlocks());
    // Blocks 1 to 40 lie side by side in the file and go out as one write.
    EXPECT_EQ(file.WriteSizes, (std::vector<int64_t>{40 * 512}));
    file.WriteHeader(false);
    // With the cache emptied after the flush, the reads below have to go to the file, where they
    // are counted.
    file.ClearCache();
    file.ReadSizes.clear();
    // The misses fall on blocks 1, 17 and 33; the last finds only the 8 blocks up to 40.
    EXPECT_EQ(ReadValue(file, first), Pattern(40 * 494));
    // Runs of at most 32 blocks and no more than asked (16 per call in ReadValue).
    EXPECT_EQ(file.ReadSizes, (std::vector<int64_t>{16 * 512, 16 * 512, 8 * 512}));
    file.ClearCache();
    file.ReadSizes.clear();
    TBlock* b = nullptr;
    // 100 blocks are asked for and 40 exist, but the read stops at the read-ahead size of 32.
    ASSERT_TRUE(file.GetBlock(nullptr, 1, true, 100, b));
    file.ReleaseBlock(b);
    EXPECT_EQ(file.ReadSizes, (std::vector<int64_t>{32 * 512}));
}

TEST_F(BlobFileTest, LimitsAndDataBounds) {
    TBlobHeader h;
    h.Version = 5;
    // The file is a bare header that claims two billion blocks, so the limit is met without
    // writing them. The error is a full table, not the corrupt BLOB reported for a number outside
    // a small file.
    h.NextBlockNumber = 2000000001;
    std::vector<uint8_t> header(512);
    EncodeBlobHeader(h, header.data());
    PutFileBytes("full.BLB", header);
    TBlobFile file(nullptr, &m_table);
    Open(file, "full.BLB");
    TBlock* b = nullptr;
    EXPECT_EQ(CodeOf([&] { file.GetBlock(nullptr, 2000000001, false, 1, b); }), CELLAR_TABLEFULL);
    file.CloseFile();
    // Block 61036 would end at 3,999,994,772 and block 61037 at 4,000,060,307, so this is the
    // first to cross the size limit with blocks of 65535 bytes.
    h.NextBlockNumber = 61037; // 512 + 61037 x 65535 > 4e9
    EncodeBlobHeader(h, header.data());
    PutFileBytes("wide.BLB", header);
    Open(file, "wide.BLB", 65535);
    EXPECT_EQ(CodeOf([&] { file.GetBlock(nullptr, 61037, false, 1, b); }), CELLAR_TABLEFULL);
    file.CloseFile();

    // Sizes too small or too large are refused, while 0 selects the default of 512. A block's used
    // count has two bytes, so 70000 could not be described in it.
    EXPECT_EQ(CodeOf([&] { file.SetBlockSize(63); }), CELLAR_HEADERCORRUPT);
    EXPECT_EQ(CodeOf([&] { file.SetBlockSize(70000); }), CELLAR_HEADERCORRUPT);
    file.SetBlockSize(0);
    EXPECT_EQ(file.BlockSize(), 512u);

    file.FileName = Path("t.BLB");
    file.CreateFile();
    ASSERT_TRUE(file.AllocateBlock(nullptr, b));
    // One byte more than the 494 a block of 512 can hold; both writing and reading refuse the
    // length rather than cut it.
    std::string big(495, 'x');
    EXPECT_EQ(CodeOf([&] { b->WriteData(0, 495, big.data()); }), CELLAR_INVALIDBLOBLEN);
    EXPECT_EQ(CodeOf([&] { b->ReadData(0, 495, big.data()); }), CELLAR_INVALIDBLOBLEN);
    EXPECT_EQ(b->WriteData(0, 10, "0123456789"), 10u);
    // Asking for the block's full capacity is allowed, but the read ends at the used count and
    // returns the 10 bytes written.
    EXPECT_EQ(b->ReadData(0, 494, big.data()), 10u);
    file.ReleaseBlock(b);
}

TEST_F(BlobFileTest, EncryptedBlocksAreEnciphered) {
    TTableCipher::TPasswordArea area{};
    // Fills the area from which Unlock later derives a cipher for the same password, so it must be
    // kept along with the file.
    auto cipher = TTableCipher::CreateForPassword("Secret", area);
    {
        TBlobFile file(nullptr, &m_table);
        file.FileName = Path("e.BLB");
        // The flag and the cipher are set before any block is written.
        file.SetEncrypted(true);
        file.SetCipher(cipher);
        file.CreateFile();
        // 25 + 600 bytes make two blocks, 494 and 131.
        WriteValue(file, "confidential letter text " + Pattern(600), 7);
        file.WriteModifiedBlocks();
        file.WriteHeader(false);
        file.CloseFile();
    }
    const auto bytes = FileBytes("e.BLB");
    const std::string raw(bytes.begin(), bytes.end());
    EXPECT_EQ(raw.find("confidential"), std::string::npos);
    // The alphabet stands in both blocks, the word above only in the first, so this search covers
    // the second block as well.
    EXPECT_EQ(raw.find("abcdefgh"), std::string::npos);
    // Two blocks are stored, so the next number is 3, in plain bytes at offset 13.
    EXPECT_EQ(ReadInt32LE(bytes.data() + 13), 3); // the file header stays readable

    TBlobFile file(nullptr, &m_table);
    file.SetEncrypted(true);
    Open(file, "e.BLB");
    TBlock* b = nullptr;
    // Opening works without a cipher because the file header is not enciphered; the refusal comes
    // with the first block.
    EXPECT_EQ(CodeOf([&] { file.GetBlock(nullptr, 1, false, 1, b); }), CELLAR_NOTSUFFTABLERIGHTS);
    // The cipher may be set on an open file, and the block refused before can then be read.
    file.SetCipher(TTableCipher::Unlock("Secret", area));
    EXPECT_EQ(ReadValue(file, 1), "confidential letter text " + Pattern(600));
}

TEST_F(BlobFileTest, VerifyAndRepairChains) {
    auto patchBlock = [](std::vector<uint8_t>& b, int block, size_t at, int32_t value, int width = 4) {
        // Turns a block number and an offset in the block's header into a file position: the
        // revision of block 2 is at 512 + 512 + 10 = 1034.
        uint8_t* p = b.data() + 512 + (block - 1) * 512 + at;
        if (width == 2)
            WriteUInt16LE(p, static_cast<uint16_t>(value));
        else
            WriteInt32LE(p, value);
    };
    struct Case {
        std::vector<std::string> Lines; // verify form; repair adds ", error fixed"
        std::function<void(std::vector<uint8_t>&)> Damage;
        int32_t RepairedFirst; // the reference after repair
        bool Correct = false;  // revisions corrected
    };
    const std::string rec = " in BLOB file for physical record # 5";
    // Damage to the first block's revision, or a total of 0 there, costs the whole value and the
    // reference becomes 0. From block 2 on, a broken link or a foreign revision cuts the chain at
    // that point and keeps what came before. Such a cut gives two lines, as the shorter chain no
    // longer matches the stored total of 1000. A link from block 2 to itself or back to 1 counts
    // as recursive.
    const Case cases[] = {
        {{"Invalid BLOB offset" + rec}, [&](auto& b) { patchBlock(b, 1, 10, 9); }, 0},
        {{"BLOB size mismatch" + rec}, [&](auto& b) { patchBlock(b, 1, 14, 0); }, 0},
        // Inside the value every block is full: the used count is mended, nothing is lost.
        {{"Invalid block size" + rec}, [&](auto& b) { patchBlock(b, 2, 8, 300, 2); }, 1},
        // The value ends in block 3, whatever it says it holds past its size.
        {{"Invalid block size" + rec}, [&](auto& b) { patchBlock(b, 3, 8, 14, 2); }, 1},
        {{"Invalid intra-block pointer" + rec, "BLOB size mismatch" + rec},
         [&](auto& b) { patchBlock(b, 2, 4, 40); },
         1},
        {{"Recursive intra-block pointer" + rec, "BLOB size mismatch" + rec},
         [&](auto& b) { patchBlock(b, 2, 4, 2); },
         1},
        {{"Recursive intra-block pointer" + rec, "BLOB size mismatch" + rec},
         [&](auto& b) { patchBlock(b, 2, 4, 1); },
         1},
        {{"Invalid intra-block pointer" + rec, "BLOB size mismatch" + rec},
         [&](auto& b) { patchBlock(b, 3, 10, 8); },
         1},
        {{"BLOB size mismatch" + rec}, [&](auto& b) { patchBlock(b, 1, 14, 1001); }, 1},
        // A block on the free chain belongs to no value, whatever revision is corrected to.
        {{"Invalid BLOB offset" + rec},
         [&](auto& b) {
             // These two cases pass true for Correct. The mark differs from revision 7 like any
             // foreign revision, yet it must not be corrected, or one block would belong to a
             // value and the free chain at once.
             patchBlock(b, 1, 10, FreeBlockMark);
             patchBlock(b, 1, 14, FreeBlockMark);
         },
         0,
         true},
        {{"Invalid intra-block pointer" + rec, "BLOB size mismatch" + rec},
         [&](auto& b) {
             patchBlock(b, 2, 10, FreeBlockMark);
             patchBlock(b, 2, 14, FreeBlockMark);
         },
         1,
         true},
    };
    MakeFile("base.BLB", {Pattern(1000)});
    const auto base = FileBytes("base.BLB");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Lines[0]);
        auto bytes = base;
        c.Damage(bytes);
        // The damaged file is put back for each pass, so the repair starts from the same bytes as
        // the check.
        for (bool verifyOnly : {true, false}) {
            PutFileBytes("t.BLB", bytes);
            TBlobFile file(nullptr, &m_table);
            Open(file, "t.BLB");
            TLogCursor cursor;
            int32_t first = 1;
            // False reports that damage was found, whether or not it was repaired.
            EXPECT_FALSE(file.VerifyChain(&cursor, verifyOnly, first, 7, 5, c.Correct));
            std::vector<std::string> expected = c.Lines;
            if (!verifyOnly)
                for (auto& line : expected)
                    line += ", error fixed";
            EXPECT_EQ(cursor.Lines, expected);
            if (verifyOnly) {
                // Checking alone leaves the caller's reference untouched, even where a repair
                // would clear it.
                EXPECT_EQ(first, 1);
                continue;
            }
            EXPECT_EQ(first, c.RepairedFirst);
            // The value was given up, so no chain is left to check.
            if (first == 0) continue;
            // The repaired chain is sound and holds what survived.
            TLogCursor again;
            // Runs with correction off, so the repair must also have left the right revision in
            // each block it kept.
            EXPECT_TRUE(file.VerifyChain(&again, true, first, 7, 5, false));
            EXPECT_TRUE(again.Lines.empty()) << again.Lines[0];
        }
    }
}

TEST_F(BlobFileTest, VerifyAndRepairHeader) {
    MakeFile("base.BLB", {Pattern(1000)});
    const auto base = FileBytes("base.BLB");
    struct Case {
        const char* Line;
        std::function<void(std::vector<uint8_t>&)> Damage;
    };
    // The first case makes the file 2148 bytes, no multiple of 512. The second claims 8 blocks
    // (next number 9) where 3 exist, and the third sets the free head to 4, one past the last
    // block.
    const Case cases[] = {
        {"BLOB blocks not aligned on even block size boundaries", [](auto& b) { b.insert(b.end(), 100, 0); }},
        {"Physical BLOB block count not correct", [](auto& b) { WriteInt32LE(b.data() + 13, 9); }},
        {"Invalid free BLOB block pointer in header", [](auto& b) { WriteInt32LE(b.data() + 9, 4); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        auto bytes = base;
        c.Damage(bytes);
        PutFileBytes("t.BLB", bytes);
        TBlobFile file(nullptr, &m_table);
        Open(file, "t.BLB");
        TLogCursor verify;
        EXPECT_FALSE(file.VerifyOrRepairHeader(&verify, true));
        EXPECT_EQ(verify.Lines, std::vector<std::string>{c.Line});
        TLogCursor repair;
        // Finding the same line again on the same open file shows that the check before it had
        // changed nothing.
        EXPECT_FALSE(file.VerifyOrRepairHeader(&repair, false));
        EXPECT_EQ(repair.Lines, std::vector<std::string>{std::string(c.Line) + ", error fixed"});
        // The header is written and the file reopened, so the last check judges what is on disk
        // rather than what is in memory.
        file.WriteHeader(false);
        file.CloseFile();
        Open(file, "t.BLB");
        TLogCursor again;
        EXPECT_TRUE(file.VerifyOrRepairHeader(&again, true));
        file.VerifyStructure();
        // The 100 surplus bytes are gone and the three blocks are still there.
        EXPECT_EQ(file.GetFileSize(), 512 + 3 * 512);
    }
    // Damage that stops the file from opening at all.
    auto bytes = base;
    // Shorter than the 512-byte header, so there is nothing complete to decode.
    bytes.resize(100);
    PutFileBytes("t.BLB", bytes);
    TBlobFile file(nullptr, &m_table);
    EXPECT_EQ(CodeOf([&] { Open(file, "t.BLB"); }), CELLAR_HEADERCORRUPT);
    bytes = base;
    // Byte 8 is the version, and 4 is below the 5 written today.
    bytes[8] = 4;
    PutFileBytes("t.BLB", bytes);
    EXPECT_EQ(CodeOf([&] { Open(file, "t.BLB"); }), CELLAR_OLDVERSION);
    bytes = base;
    WriteInt32LE(bytes.data() + 9, 4);
    PutFileBytes("t.BLB", bytes);
    Open(file, "t.BLB");
    // A bad free head does not stop the file from opening, since a repair needs it open; the
    // strict check refuses it afterwards.
    EXPECT_EQ(CodeOf([&] { file.VerifyStructure(); }), CELLAR_HEADERCORRUPT);
}

} // namespace
} // namespace vorn
