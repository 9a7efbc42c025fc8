// Damaged tables: each kind of damage is refused at open or found by verification with its code,
// never read as a change by another user, and a repair leaves a table that verifies sound.

#include "dbengine/repair/TableRepair.h"

#include "dbengine/files/BlobFile.h"
#include "dbengine/files/DataFileFormat.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/index/IndexFileFormat.h"
#include "dbengine/index/IndexPages.h"
#include "dbengine/index/TextIndex.h"
#include "dbengine/repair/TableRestructure.h"

#include "tests/dbengine/RestructureTestSupport.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

#include <sys/resource.h>
#include <unistd.h>

namespace vorn::test {
namespace {

using TBytes = std::vector<uint8_t>;

class CorruptionTableTest : public RestructureFixture {
protected:
    static constexpr const char* Files[] = {"people.DAT", "people.IDX", "people.BLB"};

    // People with a text index over name and notes; the records with notes among the first 30
    // deleted, so that deleted records and free BLOB blocks are part of the healthy table.
    static TIndexDescriptor TextIndexOfPeople() {
        TIndexDescriptor text = MakeSysTextDescriptor();
        text.FieldNumbers[0] = 2;
        text.FieldNumbers[1] = 4;
        text.FieldCount = 2;
        return text;
    }
    void CreateTable(int count) {
        TTableCreateParams params = PeopleParams();
        params.TextIndex = TextIndexOfPeople();
        CreatePeople(count, false, "people", &params);
        auto c = Cursor();
        c->OpenCursor();
        c->SetCurrentIndex(RecordOrderIndex);
        c->SetToBegin();
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        while (c->GetNextRecord(rec.data()) == 0)
            if (GetRecordId(rec.data()) <= 30 && rec[c->GetFieldDesc(4).Offset] != 0)
                c->DeleteRecord(rec.data(), false);
        c->CloseCursor(false);
    }
    void Save() {
        for (const char* f : Files)
            m_saved[f] = ReadFile(f);
    }
    void Restore() {
        for (const auto& entry : std::filesystem::directory_iterator(PathOf("")))
            if (entry.is_regular_file()) std::filesystem::remove(entry.path());
        for (const auto& [name, bytes] : m_saved)
            WriteFile(name, bytes);
    }

    // The first engine error of opening the table, reading every record with its notes in record
    // order and both index orders, and appending records with a note of several BLOB blocks; 0
    // when all of it succeeds.
    int UseTable() {
        try {
            auto c = Cursor("people", false);
            c->OpenCursor();
            std::vector<uint8_t> rec = c->NewRecordBuffer();
            for (int index : {int{RecordOrderIndex}, 0, 1}) {
                c->SetCurrentIndex(static_cast<uint8_t>(index));
                c->SetToBegin();
                for (int guard = 0; guard < 5000; ++guard) {
                    const uint16_t rc = c->GetNextRecord(rec.data());
                    if (rc == CELLAR_EOF) break;
                    if (rc != 0) return rc;
                    uint32_t size = 0;
                    if (const uint16_t open = c->OpenBlob(4, rec.data(), 1, false, false, size)) return open;
                    std::string text(size, '\0');
                    uint32_t read = 0;
                    if (size)
                        if (const uint16_t got = c->GetBlob(4, rec.data(), 0, text.data(), size, read, false))
                            return got;
                    c->FreeBlob(4, rec.data(), false);
                }
            }
            // Two appends: a free chain that hands out one record twice fails on the second.
            for (int append = 0; append < 2; ++append)
                if (const int rc = AppendNoted(*c, 1500)) return rc;
            c->CloseCursor(false);
        } catch (const ECellarEngineError& e) {
            return e.ErrorCode;
        }
        return 0;
    }

    // Verification or repair; the lines it logged between its start and end lines.
    bool Repair(bool verifyOnly, std::vector<std::string>& lines, bool force = false) {
        TCursorCallbacks callbacks;
        callbacks.SetLogCallback(
            nullptr, [&lines](void*, TDataCursor*, const std::string& line) { lines.push_back(line); });
        const bool sound =
            RepairTable(*Cursor(), callbacks, {.VerifyOnly = verifyOnly, .ForceIndexRebuild = force});
        if (lines.size() >= 2) lines = std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
        return sound;
    }

    std::map<std::string, TBytes> m_saved;
};

void PutInt32(TBytes& b, size_t at, int32_t v) {
    WriteInt32LE(b.data() + at, v);
}

// While it lives, the process cannot map more than 512 MB beyond what it holds now: an
// allocation of a size a damaged header claims fails instead of succeeding slowly.
class TAddressSpaceLimit {
public:
    TAddressSpaceLimit() {
        getrlimit(RLIMIT_AS, &m_old);
        std::ifstream statm("/proc/self/statm");
        size_t pages = 0;
        statm >> pages;
        rlimit limited = m_old;
        limited.rlim_cur =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (512u << 20);
        m_set = pages > 0 && setrlimit(RLIMIT_AS, &limited) == 0;
    }
    ~TAddressSpaceLimit() {
        if (m_set) setrlimit(RLIMIT_AS, &m_old);
    }
    bool Set() const { return m_set; }

private:
    rlimit m_old{};
    bool m_set = false;
};

TEST_F(CorruptionTableTest, EachDamageIsCaughtAndRepaired) {
    CreateTable(600);
    const TPeople before = ReadPeople();
    ASSERT_GT(before.size(), 400u);

    // Where the damage goes, learnt from the healthy table.
    int32_t root = 0, firstLeaf = 0, secondLeaf = 0, keySize = 0, recordCount = 0;
    size_t countOffset = 0, notesOffset = 0, recordSize = 0, records = 0;
    {
        auto c = Cursor();
        c->OpenCursor();
        TIndexFile& file = c->Table()->IndexFile();
        root = file.GetRootPage(1);
        keySize = file.GetIndexDescriptor(1).KeySize;
        TPinnedPage page(file);
        ASSERT_TRUE(file.GetExistingPage(c.get(), 1, root, page.Slot()));
        ASSERT_EQ(page->PageType, 0); // a root branch
        ASSERT_GE(page->EntryCount(), 2);
        firstLeaf = page->GetValue(1);
        secondLeaf = page->GetValue(2);
        page.Reset();
        recordCount = c->Table()->PhysicalRecordCount();
        recordSize = c->GetPhysicalRecordSize();
        records =
            RecordFileOffset(static_cast<uint32_t>(c->GetFieldCount()), static_cast<uint32_t>(recordSize), 1);
        countOffset = 127 + 2 * 768 + 90; // the offset of field 3, Count
        notesOffset = c->GetFieldDesc(4).Offset;
        c->CloseCursor(false);
    }
    Save();
    const TBytes& data = m_saved["people.DAT"];
    const TBytes& blob = m_saved["people.BLB"];
    const int32_t blobFreeHead = ReadInt32LE(blob.data() + 9);
    ASSERT_GT(blobFreeHead, 0);
    const int32_t secondFree =
        ReadInt32LE(blob.data() + BlobHeaderSize + static_cast<size_t>(blobFreeHead - 1) * 512 + 4);
    ASSERT_GT(secondFree, 0);
    const int32_t dataFreeHead = ReadInt32LE(data.data() + DataHeaderOffset::FreeHead);
    ASSERT_GT(dataFreeHead, 0);
    // The last record with notes: its physical number and its chain's first block.
    int32_t noted = 0, chain = 0;
    for (int32_t n = recordCount; n >= 1 && noted == 0; --n) {
        const uint8_t* r = data.data() + records + static_cast<size_t>(n - 1) * recordSize;
        if (r[0] == 0 && r[notesOffset] != 0) noted = n, chain = ReadInt32LE(r + notesOffset + 1);
    }
    ASSERT_GT(chain, 0);
    const size_t chainAt = BlobHeaderSize + static_cast<size_t>(chain - 1) * 512;
    const int32_t chainSecond = ReadInt32LE(blob.data() + chainAt + 4);
    ASSERT_GT(chainSecond, 0);
    const size_t secondAt = BlobHeaderSize + static_cast<size_t>(chainSecond - 1) * 512;
    const std::string notedLine = " in BLOB file for physical record # " + std::to_string(noted);
    const size_t rootAt = static_cast<size_t>(root) * IndexBlockSize;
    const std::string indexesInvalid = "Indexes do not match record data and are invalid";

    struct TCase {
        const char* What;
        const char* File;
        std::function<void(TBytes&)> Damage;
        uint16_t Code;         // of opening, reading and appending (0: all of it works)
        std::string Line;      // verification's
        bool KeepsData = true; // the repair gives back every record and note
        // Without a file: the damage done through the open table.
        std::function<void(TDataCursor&)> Through = {};
        // The repair lost the index definitions with the index file; the table is restructured
        // to its definitions, as the programs do from their catalogue.
        bool Redefine = false;
        // Verification and use run with little address space to spare.
        bool Limited = false;
    };
    const TCase cases[] = {
        // A field offset one off would read and write the neighbour's bytes.
        {"damaged descriptor", "people.DAT",
         [&](TBytes& b) {
             WriteUInt16LE(b.data() + countOffset,
                           static_cast<uint16_t>(ReadUInt16LE(b.data() + countOffset) + 1));
         },
         CELLAR_HEADERCORRUPT, "Invalid field offset for field Count in table header"},
        // Too low, the table would show fewer records than the indexes hold.
        {"next record number too low", "people.DAT",
         [&](TBytes& b) { PutInt32(b, DataHeaderOffset::NextRecordNumber, recordCount - 10); },
         CELLAR_HEADERCORRUPT, "Physical record count not correct"},
        {"next record number too high", "people.DAT",
         [&](TBytes& b) { PutInt32(b, DataHeaderOffset::NextRecordNumber, recordCount + 6); },
         CELLAR_HEADERCORRUPT, "Physical record count not correct"},
        {"index page count beyond the file", "people.IDX",
         [&](TBytes& b) { PutInt32(b, IndexHeaderOffset::NextPage, 600000); }, CELLAR_INDEXCORRUPT,
         "Invalid page count in index header"},
        {"BLOB block count beyond the file", "people.BLB", [&](TBytes& b) { PutInt32(b, 13, 1073741865); },
         CELLAR_MEMOCORRUPT, "Physical BLOB block count not correct"},
        {"subtree count", "people.IDX",
         [&](TBytes& b) {
             const size_t at = rootAt + 13 + static_cast<size_t>(keySize) + 4;
             PutInt32(b, at, ReadInt32LE(b.data() + at) + 1);
         },
         0, indexesInvalid},
        {"prior-page link", "people.IDX",
         [&](TBytes& b) { PutInt32(b, static_cast<size_t>(secondLeaf) * IndexBlockSize + 3, 0); }, 0,
         indexesInvalid},
        {"branch sibling link", "people.IDX", [&](TBytes& b) { PutInt32(b, rootAt + 7, firstLeaf); }, 0,
         indexesInvalid},
        // An append would overwrite record 1.
        {"data free head at a live record", "people.DAT",
         [&](TBytes& b) { PutInt32(b, DataHeaderOffset::FreeHead, 1); }, CELLAR_FILECORRUPT,
         "Invalid next free record pointer"},
        // An append would take the second block of a note.
        {"BLOB free head in a live BLOB", "people.BLB", [&](TBytes& b) { PutInt32(b, 9, chain + 1); },
         CELLAR_MEMOCORRUPT, "Invalid free BLOB block pointer in header"},
        // The note's chain runs on into the free chain; the repair cuts it there.
        {"free BLOB block inside a live chain", "people.BLB",
         [&](TBytes& b) { PutInt32(b, chainAt + 4, blobFreeHead); }, CELLAR_MEMOCORRUPT,
         "Invalid intra-block pointer in BLOB file for physical record # " + std::to_string(noted), false},
        // The second block an append takes would be a note's.
        {"free BLOB block that a live chain holds", "people.BLB",
         [&](TBytes& b) {
             const size_t headAt = BlobHeaderSize + static_cast<size_t>(blobFreeHead - 1) * 512;
             PutInt32(b, headAt + 4, chain + 1);
         },
         CELLAR_MEMOCORRUPT, "Free BLOB block in use in BLOB file for block # " + std::to_string(chain + 1)},
        {"text index missing words",
         nullptr,
         {},
         0,
         indexesInvalid,
         true,
         [&](TDataCursor& c) {
             // A record's words leave the text index behind the table's back.
             const TPerson& person = before.rbegin()->second;
             RemoveWords(c.Table()->IndexFile(), nullptr,
                         TTextIndexSettingsOfTable::Defaults(c.GetTableLanguageId(), c.GetTableSortId()), 2,
                         person.Name, before.rbegin()->first);
         }},
        // Words compare without regard to case: the branch key must be its child's first key.
        {"text-index branch key in another case",
         nullptr,
         {},
         0,
         indexesInvalid,
         true,
         [&](TDataCursor& c) {
             TIndexFile& file = c.Table()->IndexFile();
             TPinnedPage page(file);
             ASSERT_TRUE(file.GetExistingPage(&c, SysTextIndex, file.GetRootPage(SysTextIndex), page.Slot()));
             ASSERT_EQ(page->PageType, 0); // a root branch
             ASSERT_GE(page->EntryCount(), 2);
             std::vector<uint8_t> key(page->GetKey(2), page->GetKey(2) + SysTextKeySize);
             ASSERT_TRUE(std::isalpha(key[SysTextWordOffset]));
             key[SysTextWordOffset] ^= 0x20;
             page->SetKey(2, key.data());
             page->SetModified(true);
         }},
        // Reading or verifying must not first allocate what the block claims.
        {"BLOB size beyond the file",
         "people.BLB",
         [&](TBytes& b) { PutInt32(b, chainAt + 14, 2147352666); },
         CELLAR_MEMOCORRUPT,
         "BLOB size mismatch" + notedLine,
         true,
         {},
         false,
         true},
        {"BLOB previous pointer", "people.BLB", [&](TBytes& b) { PutInt32(b, secondAt, 0); }, 0,
         "Invalid previous block pointer" + notedLine},
        {"BLOB size in a later block", "people.BLB", [&](TBytes& b) { PutInt32(b, secondAt + 14, 4000); }, 0,
         "BLOB size mismatch" + notedLine},
        // The first append takes the head and leaves it the head: the second takes it again.
        {"free record chain loop", "people.DAT",
         [&](TBytes& b) {
             PutInt32(b, records + static_cast<size_t>(dataFreeHead - 1) * recordSize + 1, dataFreeHead);
         },
         CELLAR_FILECORRUPT,
         "Invalid free record chain for physical record # " + std::to_string(dataFreeHead)},
        // A block off the free chain that no note holds: its space is never used again.
        {"BLOB block owned by nothing", "people.BLB", [&](TBytes& b) { PutInt32(b, 9, secondFree); }, 0,
         "BLOB blocks owned by no record in BLOB file: 1, first block # " + std::to_string(blobFreeHead)},
        {"index file cut to one byte",
         "people.IDX",
         [&](TBytes& b) { b.resize(1); },
         CELLAR_READERR,
         "Index file cannot be read",
         true,
         {},
         true},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.What);
        Restore();
        if (k.File) {
            TBytes bytes = m_saved[k.File];
            k.Damage(bytes);
            WriteFile(k.File, bytes);
        } else {
            auto c = Cursor();
            c->OpenCursor();
            k.Through(*c);
            c->CloseCursor(false);
        }
        const TBytes damaged[] = {ReadFile(Files[0]), ReadFile(Files[1]), ReadFile(Files[2])};
        std::vector<std::string> verify;
        std::optional<TAddressSpaceLimit> limit;
        if (k.Limited) ASSERT_TRUE(limit.emplace().Set());
        EXPECT_FALSE(Repair(true, verify));
        EXPECT_NE(std::find(verify.begin(), verify.end(), k.Line), verify.end())
            << (verify.empty() ? "" : verify[0]);
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(ReadFile(Files[f]), damaged[f]) << Files[f] << ": verification changes nothing";
        EXPECT_EQ(UseTable(), k.Code);
        limit.reset();
        for (int f = 0; f < 3; ++f)
            if (k.Code != 0) EXPECT_EQ(ReadFile(Files[f]).size(), damaged[f].size()) << Files[f];

        Restore();
        if (k.File) {
            TBytes bytes = m_saved[k.File];
            k.Damage(bytes);
            WriteFile(k.File, bytes);
        } else {
            for (int f = 0; f < 3; ++f)
                WriteFile(Files[f], damaged[f]);
        }
        std::vector<std::string> repair;
        EXPECT_FALSE(Repair(false, repair));
        const std::string fixed =
            k.Line == indexesInvalid ? k.Line + ", starting to fix indexes" : k.Line + ", error fixed";
        EXPECT_NE(std::find(repair.begin(), repair.end(), fixed), repair.end())
            << (repair.empty() ? "" : repair[0]);
        if (k.Redefine) {
            TTableCreateParams definitions = PeopleParams();
            definitions.TextIndex = TextIndexOfPeople();
            RestructureTable(*Cursor(), FromCreate(definitions), {});
        }
        std::vector<std::string> after;
        EXPECT_TRUE(Repair(true, after)) << (after.empty() ? "" : after[0]);
        EXPECT_TRUE(after.empty()) << after[0];
        if (k.KeepsData) EXPECT_EQ(ReadPeople(), before);
        EXPECT_EQ(UseTable(), 0);
        std::vector<std::string> again;
        EXPECT_TRUE(Repair(true, again)) << (again.empty() ? "" : again[0]);
    }
}

// Where damage matters: the headers, descriptors, record headers and BLOB references of the data
// file, the header and page headers and first entries of the index file, the header and block
// headers of the BLOB file.
size_t StructuralOffset(const std::string& file, size_t size, std::mt19937& random) {
    auto pick = [&](size_t first, size_t count) {
        return std::uniform_int_distribution<size_t>(first, first + count - 1)(random);
    };
    const int region = static_cast<int>(random() % 3);
    if (file == "people.DAT") {
        constexpr size_t records = 127 + 4 * 768, recordSize = 55;
        if (region == 0) return pick(0, 127);
        if (region == 1) return pick(127 + 768 * pick(0, 4), 100);
        const size_t start = records + recordSize * pick(0, (size - records) / recordSize);
        return start + (random() % 2 ? pick(0, 9) : pick(46, 9));
    }
    if (file == "people.IDX") {
        if (region == 0) return random() % 2 ? pick(0, 20) : pick(14 + 120 * pick(0, 3), 120);
        return 4096 * pick(1, size / 4096 - 1) + (region == 1 ? pick(0, 13) : pick(13, 200));
    }
    if (region == 0) return pick(0, 18);
    return 512 + 512 * pick(0, (size - 512) / 512) + pick(0, 18);
}

TEST_F(CorruptionTableTest, FlippedBytesNeverReadAsChangedByAnotherUser) {
    CreatePeople(20);
    Save();
    std::mt19937 random(18);
    for (int round = 0; round < 150; ++round) {
        Restore();
        const std::string file = Files[round % 3];
        TBytes bytes = m_saved[file];
        const size_t offset = std::min(StructuralOffset(file, bytes.size(), random), bytes.size() - 1);
        if (random() % 2)
            bytes[offset] ^= static_cast<uint8_t>(1u << (random() % 8));
        else
            bytes[offset] = static_cast<uint8_t>(random() % 40);
        WriteFile(file, bytes);
        SCOPED_TRACE(file + " byte " + std::to_string(offset));
        EXPECT_NE(UseTable(), CELLAR_KEYORRECDELETED);
        // Verification runs to its end, unless the file is refused at open (its version, counts
        // the handlers cannot work with).
        std::vector<std::string> lines;
        try {
            Repair(true, lines);
        } catch (const ECellarEngineError& e) {
            EXPECT_TRUE(e.ErrorCode == CELLAR_OLDVERSION || e.ErrorCode == CELLAR_HEADERCORRUPT)
                << e.ErrorCode;
        }
    }
}

} // namespace
} // namespace vorn::test
