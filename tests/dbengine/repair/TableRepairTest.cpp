// Verifying and repairing damaged tables, with the log lines they give.

#include "dbengine/repair/TableRepair.h"

#include "dbengine/files/DataFileFormat.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/index/IndexFileFormat.h"
#include "dbengine/index/IndexPages.h"
#include "dbengine/index/TextIndex.h"

#include "tests/dbengine/RestructureTestSupport.h"

#include <algorithm>
#include <tuple>

namespace vorn::test {
namespace {

// Damages small tables on disk and checks that RepairTable reports the fault, mends it and keeps
// the records it can. A typical test builds a table, overwrites bytes in a closed file, expects
// Verify and then Repair to return false with the matching log line, and ends with VerifySound and
// a comparison of the records read back. False means that a fault was found, even when it was
// mended, so soundness needs a second pass. The callbacks set in Repair carry log lines and
// progress into a TRepairLog, which the tests query.
struct TRepairLog {
    std::vector<std::string> Lines;
    std::vector<std::pair<std::string, int>> Steps;
    // Compares whole lines, so a message and the same message with ", error fixed" behind it are
    // two different lines.
    bool Has(const std::string& line) const {
        return std::find(Lines.begin(), Lines.end(), line) != Lines.end();
    }
    // Gives the percentages in the order they were reported, repeats included. An empty result
    // means the step was never reported.
    std::vector<int> Percents(const std::string& step) const {
        std::vector<int> out;
        for (auto& [s, p] : Steps)
            if (s == step) out.push_back(p);
        return out;
    }
};

class TableRepairTest : public RestructureFixture {
protected:
    // Returns what RepairTable returns and lets its exceptions pass through. Both callbacks hold a
    // reference to the caller's log, so a log used for two runs would collect the lines of both.
    bool Repair(bool verifyOnly, TRepairLog& log, bool force = false, const std::string& table = "people") {
        TCursorCallbacks callbacks;
        callbacks.SetLogCallback(
            nullptr, [&log](void*, TDataCursor*, const std::string& line) { log.Lines.push_back(line); });
        callbacks.SetSteppedProgressCallback(nullptr,
                                             [&log](void*, TDataCursor*, const std::string& step,
                                                    int percent) { log.Steps.emplace_back(step, percent); });
        // Without a second argument the cursor has the exclusive access that RepairTable demands;
        // passing false gives a shared one, which it refuses. The cursor is handed over without
        // OpenCursor having been called here.
        auto c = Cursor(table);
        return RepairTable(*c, callbacks, {.VerifyOnly = verifyOnly, .ForceIndexRebuild = force});
    }
    bool Verify(TRepairLog& log) { return Repair(true, log); }
    // Sound means true from the verification and exactly two lines, the start and the end. Any
    // line with another beginning is added as a test failure with its text, so the output names
    // the fault that remained.
    bool VerifySound() {
        TRepairLog log;
        const bool sound = Verify(log);
        for (const std::string& line : log.Lines)
            if (line.rfind("Verification of table ", 0) != 0) ADD_FAILURE() << "still reported: " << line;
        return sound && log.Lines.size() == 2;
    }
    // Byte offset of field `position` (its null flag) in physical record n.
    size_t FieldOffset(int32_t n, int position) {
        // The layout is asked from the table itself through a shared cursor, which is closed again
        // before the caller patches the file.
        auto c = Cursor("people", false);
        c->OpenCursor();
        const size_t offset =
            RecordFileOffset(static_cast<uint32_t>(c->GetFieldCount()), c->GetPhysicalRecordSize(), n) +
            c->GetFieldDesc(position).Offset;
        // Kept as a side effect: tests that work out a record's place themselves, or cut a record
        // in half, must call FieldOffset first or they would use 0.
        recordSize = c->GetPhysicalRecordSize();
        c->CloseCursor(false);
        return offset;
    }
    void Patch(const std::string& file, size_t offset, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> data = ReadFile(file);
        // A failed assertion leaves only this function, with the file unchanged; the calling test
        // goes on. The check also keeps the patch inside the file, so patching never changes its
        // length.
        ASSERT_LE(offset + bytes.size(), data.size());
        std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
        WriteFile(file, data);
    }
    static std::vector<uint8_t> Int32(int32_t v) {
        std::vector<uint8_t> b(4);
        WriteInt32LE(b.data(), v);
        return b;
    }
    void PatchInt32(const std::string& file, size_t offset, int32_t v) {
        const auto b = Int32(v);
        // Patch takes an initializer list, so the four bytes are spelled out, lowest first: 20 is
        // written as 14 00 00 00 in hex.
        Patch(file, offset, {b[0], b[1], b[2], b[3]});
    }
    // The error code of appending a record with a note of several BLOB blocks (0 when it succeeds).
    int AppendWithNotes() {
        // Damage can show up in two ways, as an exception from the engine or as a nonzero result
        // of the append. Both end up as a plain code, so tests can compare either with one
        // expected value.
        auto c = Cursor("people");
        try {
            c->OpenCursor();
            if (const int rc = AppendNoted(*c, 5000)) return rc;
            c->CloseCursor(false);
        } catch (const ECellarEngineError& e) {
            return e.ErrorCode;
        }
        return 0;
    }
    uint32_t recordSize = 0;
};

TEST_F(TableRepairTest, SoundTableLogsOnlyStartAndEnd) {
    CreatePeople();
    TRepairLog log;
    EXPECT_TRUE(Verify(log));
    ASSERT_EQ(log.Lines.size(), 2u);
    // Only the beginning is compared, because the rest of the line varies with the time of the
    // run.
    EXPECT_EQ(log.Lines[0].rfind("Verification of table people started at ", 0), 0u);
    EXPECT_EQ(log.Lines[1].rfind("Verification of table people completed at ", 0), 0u);
    TRepairLog repair;
    // Repairing a sound table also returns true and logs just two lines, so a repair that "fixes"
    // healthy data would fail here.
    EXPECT_TRUE(Repair(false, repair));
    ASSERT_EQ(repair.Lines.size(), 2u);
    EXPECT_EQ(repair.Lines[0].rfind("Repair of table people started at ", 0), 0u);
    // Forced: the indexes are rebuilt all the same and the table stays sound.
    TRepairLog forced;
    EXPECT_TRUE(Repair(false, forced, true));
    // On a sound table the result is true with or without a rebuild; the progress step is what
    // shows that the indexes were rebuilt.
    EXPECT_FALSE(forced.Percents("Rebuilding indexes").empty());
    EXPECT_TRUE(VerifySound());
}

TEST_F(TableRepairTest, ProgressStepsOfTheRecordPhase) {
    CreatePeople(20);
    TRepairLog log;
    Verify(log);
    std::vector<int> expected;
    // With 20 records one record is 5 percent, so the list runs 5, 10 and so on to 100, 20
    // entries. It has no 0 at the start, unlike the header step below.
    for (int p = 5; p <= 100; p += 5)
        expected.push_back(p);
    EXPECT_EQ(log.Percents("Verifying record, index, and BLOB data"), expected);
    EXPECT_EQ(log.Percents("Verifying headers"), (std::vector<int>{0, 100}));
}

// A lost index file: the repair rebuilds the indexes and every record keeps its id.
TEST_F(TableRepairTest, MissingIndexFileKeepsAutoIncrementValues) {
    const TPeople before = CreatePeople(20);
    std::filesystem::remove(PathOf("people.IDX"));
    TRepairLog verify;
    EXPECT_FALSE(Verify(verify));
    EXPECT_TRUE(verify.Has("Indexes do not match record data and are invalid"));
    // Removed again so that the repair also starts without an index file, whatever the
    // verification left behind. Removing a file that does not exist is no error.
    std::filesystem::remove(PathOf("people.IDX"));
    TRepairLog repair;
    EXPECT_FALSE(Repair(false, repair));
    EXPECT_TRUE(repair.Has("Indexes do not match record data and are invalid, starting to fix indexes"));
    EXPECT_TRUE(repair.Has("Invalid indexes fixed"));
    // The record ids must not be reported as faulty merely because there is no index to check them
    // against.
    for (const std::string& line : repair.Lines)
        EXPECT_EQ(line.find("Logical record ID"), std::string::npos) << line;
    EXPECT_TRUE(VerifySound());
    EXPECT_EQ(ReadPeople(), before);
    // Ids 1 to 20 are taken, so 21 shows that the counter came through the repair.
    EXPECT_EQ(AppendOne("Next"), 21);
    EXPECT_TRUE(Exists("people.DBK") && Exists("people.BBK"));
}

// A branch key lower than its child's first key still leads every search to its record: only the
// page structure check finds it.
TEST_F(TableRepairTest, BranchKeyThatDiffersFromItsChildsFirstKey) {
    // 600 records are meant to give index 1 a root that is a branch page with at least two
    // entries. The assertions below stop the test if the tree is too small for that.
    const TPeople before = CreatePeople(600);
    {
        auto c = Cursor();
        c->OpenCursor();
        TIndexFile& file = c->Table()->IndexFile();
        TPinnedPage root(file);
        ASSERT_TRUE(file.GetExistingPage(c.get(), 1, file.GetRootPage(1), root.Slot()));
        ASSERT_FALSE(IsLeafType(root->PageType));
        ASSERT_GE(root->EntryCount(), 2);
        // The key is changed in a copy and put back with SetKey.
        std::vector<uint8_t> key(root->GetKey(2), root->GetKey(2) + file.GetIndexDescriptor(1).KeySize);
        // Only the last 4 bytes become 0; the column part stays, so the key sorts no higher than
        // before.
        std::fill(key.end() - 4, key.end(), 0); // the record id suffix, lowest possible
        root->SetKey(2, key.data());
        root->SetModified(true);
        // The page is let go before the cursor that it was fetched through is closed.
        root.Reset();
        c->CloseCursor(false);
    }
    // The records still read back the same, so ordinary reading does not reveal the damage.
    EXPECT_EQ(ReadPeople(), before);
    TRepairLog verify;
    EXPECT_FALSE(Verify(verify));
    EXPECT_TRUE(verify.Has("Indexes do not match record data and are invalid"));
    TRepairLog repair;
    EXPECT_FALSE(Repair(false, repair));
    EXPECT_TRUE(repair.Has("Invalid indexes fixed"));
    EXPECT_TRUE(VerifySound());
    EXPECT_EQ(ReadPeople(), before);
}

TEST_F(TableRepairTest, DuplicateIdGetsANewOne) {
    const TPeople before = CreatePeople(20);
    FieldOffset(1, 1); // learns the record size
    const size_t record3 = RecordFileOffset(4, recordSize, 3);
    // Record 3 now claims id 2, which record 2 already has. The id is patched 5 bytes into the
    // record.
    PatchInt32("people.DAT", record3 + 5, 2);
    TRepairLog verify;
    EXPECT_FALSE(Verify(verify));
    EXPECT_TRUE(verify.Has("Logical record ID for physical record # 3 is invalid"));
    TRepairLog repair;
    EXPECT_FALSE(Repair(false, repair));
    EXPECT_TRUE(repair.Has("Logical record ID for physical record # 3 is invalid, error fixed"));
    EXPECT_TRUE(VerifySound());
    const TPeople after = ReadPeople();
    EXPECT_EQ(after.size(), before.size());
    // Id 3 is gone: its record moved to a new id, while record 2, the earlier holder of id 2, kept
    // its own.
    EXPECT_EQ(after.count(3), 0u);
    EXPECT_EQ(after.at(2), before.at(2));
    EXPECT_EQ(after.at(21), before.at(3)); // past every id in use
}

TEST_F(TableRepairTest, BlobReferenceBeyondTheFile) {
    const TPeople before = CreatePeople(20);
    const size_t notes = FieldOffset(3, 4);
    // The 1 skips the null flag, so the field still counts as filled but its reference points
    // nowhere.
    PatchInt32("people.DAT", notes + 1, 99999);
    TRepairLog verify;
    EXPECT_FALSE(Verify(verify));
    EXPECT_TRUE(verify.Has("Invalid BLOB offset into BLOB file for physical record # 3"));
    TRepairLog repair;
    EXPECT_FALSE(Repair(false, repair));
    EXPECT_TRUE(repair.Has("Invalid BLOB offset into BLOB file for physical record # 3, error fixed"));
    EXPECT_TRUE(VerifySound());
    TPeople after = ReadPeople();
    // The note cannot be found again, so it comes back empty while the record itself stays.
    EXPECT_EQ(after.at(3).Notes, "");
    // Putting the old note back lets one comparison of the whole map prove that nothing else
    // changed.
    after.at(3).Notes = before.at(3).Notes;
    EXPECT_EQ(after, before);
}

TEST_F(TableRepairTest, DuplicateUniqueKeyDeletesTheLaterRecord) {
    const TPeople before = CreatePeople(20, true);
    const size_t count4 = FieldOffset(4, 3);
    PatchInt32("people.DAT", count4 + 1, 20); // record 4 now has record 2's count
    TRepairLog verify;
    EXPECT_FALSE(Verify(verify));
    // The index still holds the old key of record 4 while its data now says 20, so verification
    // sees a mismatch between the two.
    EXPECT_TRUE(verify.Has("Indexes do not match record data and are invalid"));
    TRepairLog repair;
    EXPECT_FALSE(Repair(false, repair));
    // While rebuilding, record 2 already owns the key 20, so record 4 is the one that cannot be
    // entered and has to go.
    EXPECT_TRUE(repair.Has(
        "Error rebuilding index keys for physical record # 4, error fixed but physical record deleted"));
    EXPECT_TRUE(VerifySound());
    TPeople expected = before;
    expected.erase(4);
    EXPECT_EQ(ReadPeople(), expected);
}

TEST_F(TableRepairTest, HalfRecordAtTheEnd) {
    CreatePeople(21); // record 21 is active, record 20 deleted
    FieldOffset(1, 1);
    std::vector<uint8_t> data = ReadFile("people.DAT");
    // Cuts the file in the middle of the last record, so its length no longer fits a whole number
    // of records.
    data.resize(data.size() - recordSize / 2);
    WriteFile("people.DAT", data);
    TRepairLog verify;
    EXPECT_FALSE(Verify(verify));
    // More than the start and end lines means that at least one fault was named; which one is left
    // open.
    EXPECT_GT(verify.Lines.size(), 2u);
    TRepairLog repair;
    Repair(false, repair);
    EXPECT_TRUE(VerifySound());
    // Only a lower bound, since record 21 may be lost along with its missing half.
    EXPECT_GE(ReadPeople().size(), 16u);
}

TEST_F(TableRepairTest, DamagedTextIndexParameters) {
    const TPeople before = CreatePeople(6);
    const std::vector<uint8_t> index = ReadFile("people.IDX");
    // The page number is read from the index header, behind the space of 32 index descriptors. The
    // assertion after it makes sure that there is such a page to damage.
    const int32_t page = ReadInt32LE(index.data() + 14 + 32 * IndexDescriptorSize + 96);
    ASSERT_GT(page, 0);
    std::vector<uint8_t> damaged = index;
    // Overwrites the page from byte 13 to its end and leaves its first 13 bytes alone. For page 3
    // that would be file bytes 12301 to 16383.
    std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(page) * 4096 + 13,
              damaged.begin() + static_cast<std::ptrdiff_t>(page) * 4096 + 4096, 0xFF);
    WriteFile("people.IDX", damaged);
    TRepairLog verify;
    EXPECT_FALSE(Verify(verify));
    EXPECT_TRUE(verify.Has("Invalid or corrupt text indexing parameters in index"));
    TRepairLog repair;
    EXPECT_FALSE(Repair(false, repair));
    EXPECT_TRUE(repair.Has("Invalid or corrupt text indexing parameters in index, error fixed"));
    EXPECT_TRUE(VerifySound());
    // The data file was not touched, so the records must be the same as before.
    EXPECT_EQ(ReadPeople(), before);
}

TEST_F(TableRepairTest, NextIdBelowTheLargest) {
    CreatePeople(10);
    // Ids up to 10 are in use. With the counter at 4, new records would be given ids that others
    // already hold.
    PatchInt32("people.DAT", DataHeaderOffset::LastRecordId, 4);
    TRepairLog verify;
    EXPECT_FALSE(Verify(verify));
    EXPECT_TRUE(verify.Has("Invalid next available record ID (auto-increment)"));
    TRepairLog repair;
    EXPECT_FALSE(Repair(false, repair));
    EXPECT_TRUE(repair.Has("Invalid next available record ID (auto-increment), error fixed"));
    EXPECT_TRUE(VerifySound());
    // 11 follows the largest id in use, not the patched 4.
    EXPECT_EQ(AppendOne("Next"), 11);
}

TEST_F(TableRepairTest, HeaderCountBeyondTheFile) {
    // One flipped bit in a count: verification walks no further than the file holds, the table or
    // an append is refused with the damage code instead of writing far past the end, and repair
    // mends it.
    struct TCase {
        const char* File;
        size_t Offset;
        int32_t Count;
        // The line that verification logs; the repair logs the same text with ", error fixed"
        // behind it.
        const char* Line;
        // The code that an append must fail with while the damage is in place.
        uint16_t Code;
    } cases[] = {
        // The data file's count is checked at every open.
        {"people.DAT", DataHeaderOffset::NextRecordNumber, 1073741865, "Physical record count not correct",
         CELLAR_HEADERCORRUPT},
        {"people.IDX", IndexHeaderOffset::NextPage, 600000, "Invalid page count in index header",
         CELLAR_INDEXCORRUPT},
        {"people.BLB", 13, 1073741865, "Physical BLOB block count not correct", CELLAR_MEMOCORRUPT},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.File);
        // Empties the directory so that one case's files cannot affect the next.
        for (const auto& entry : std::filesystem::directory_iterator(PathOf("")))
            std::filesystem::remove(entry.path());
        const TPeople before = CreatePeople(10);
        PatchInt32(k.File, k.Offset, k.Count);
        // Taken after the patch and before any other access, as the size that the refused append
        // must leave unchanged.
        const size_t size = ReadFile(k.File).size();
        TRepairLog verify;
        EXPECT_FALSE(Verify(verify));
        EXPECT_TRUE(verify.Has(k.Line));
        // A huge count must not produce a line for each record, page or block that the file does
        // not hold.
        EXPECT_LT(verify.Lines.size(), 10u);
        EXPECT_EQ(AppendWithNotes(), k.Code);
        EXPECT_EQ(ReadFile(k.File).size(), size);
        TRepairLog repair;
        EXPECT_FALSE(Repair(false, repair));
        EXPECT_TRUE(repair.Has(std::string(k.Line) + ", error fixed"));
        EXPECT_TRUE(VerifySound());
        EXPECT_EQ(ReadPeople(), before);
        // The same append that was refused now succeeds, and the verification after it shows that
        // it left the table sound.
        EXPECT_EQ(AppendWithNotes(), 0);
        EXPECT_TRUE(VerifySound());
    }
}

TEST_F(TableRepairTest, FreeChainHeadAtARecordInUse) {
    // An append would overwrite record 1 with the new one.
    const TPeople before = CreatePeople(10);
    PatchInt32("people.DAT", DataHeaderOffset::FreeHead, 1);
    TRepairLog verify;
    EXPECT_FALSE(Verify(verify));
    EXPECT_TRUE(verify.Has("Invalid next free record pointer"));
    EXPECT_EQ(AppendWithNotes(), CELLAR_FILECORRUPT);
    // Record 1 is still intact, so the append was refused before it wrote over it.
    EXPECT_EQ(ReadPeople(), before);
    TRepairLog repair;
    EXPECT_FALSE(Repair(false, repair));
    EXPECT_TRUE(repair.Has("Invalid next free record pointer, error fixed"));
    EXPECT_TRUE(VerifySound());
    EXPECT_EQ(ReadPeople(), before);
}

TEST_F(TableRepairTest, BlobFreeChainHeadInALiveBlob) {
    // The head at the second block of record 3's note: the next BLOB write would take it.
    const TPeople before = CreatePeople(10);
    // Reads the block number that record 3's note field holds, just behind the null flag.
    const int32_t first = ReadInt32LE(ReadFile("people.DAT").data() + FieldOffset(3, 4) + 1);
    PatchInt32("people.BLB", 9, first + 1);
    TRepairLog verify;
    EXPECT_FALSE(Verify(verify));
    EXPECT_TRUE(verify.Has("Invalid free BLOB block pointer in header"));
    TRepairLog repair;
    EXPECT_FALSE(Repair(false, repair));
    EXPECT_TRUE(repair.Has("Invalid free BLOB block pointer in header, error fixed"));
    EXPECT_TRUE(VerifySound());
    EXPECT_EQ(AppendWithNotes(), 0);
    // The append has just written new BLOB blocks; an unchanged record 3 shows that none of them
    // was taken from its note.
    EXPECT_EQ(ReadPeople().at(3), before.at(3));
    EXPECT_TRUE(VerifySound());
}

TEST_F(TableRepairTest, TextIndexWordsAreCheckedAndRebuilt) {
    TTableCreateParams params = PeopleParams();
    TIndexDescriptor text = MakeSysTextDescriptor();
    text.FieldNumbers[0] = 2;
    text.FieldCount = 1;
    params.TextIndex = text;
    // Without secondary indexes a reported mismatch cannot come from one of them.
    params.SecondaryIndexes.clear();
    Cursor("words")->CreateTable(params, true, {}, false);
    {
        auto c = Cursor("words");
        c->OpenCursor();
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        for (const char* name : {"red fox", "blue whale", "green frog"}) {
            c->InitRecordBuffer(rec.data());
            SetFieldString(rec.data(), c->GetFieldDesc(2), name, 0, 0);
            c->AppendRecord(rec.data(), false);
        }
        c->CloseCursor(false);
    }
    TRepairLog sound;
    EXPECT_TRUE(Repair(true, sound, false, "words"));
    EXPECT_EQ(sound.Lines.size(), 2u);
    // "blue whale" becomes "blue snail" behind the index's back.
    std::vector<uint8_t> data = ReadFile("words.DAT");
    // Both texts are 10 characters long, so the replacement fits in place and nothing in the file
    // moves.
    const std::string from = "blue whale", to = "blue snail";
    auto at = std::search(data.begin(), data.end(), from.begin(), from.end());
    ASSERT_NE(at, data.end());
    std::copy(to.begin(), to.end(), at);
    WriteFile("words.DAT", data);
    TRepairLog verify;
    EXPECT_FALSE(Repair(true, verify, false, "words"));
    EXPECT_TRUE(verify.Has("Indexes do not match record data and are invalid"));
    TRepairLog repair;
    EXPECT_FALSE(Repair(false, repair, false, "words"));
    TRepairLog after;
    EXPECT_TRUE(Repair(true, after, false, "words"));
    EXPECT_EQ(after.Lines.size(), 2u);
    auto c = Cursor("words", false);
    c->OpenCursor();
    bool snail = false, whale = false;
    // Reads the words straight from the index, which stores them in upper case. SNAIL must have
    // come in and WHALE gone, so the rebuild used the changed data.
    for (const TTextKeyEntry& key : ReadTextKeys(c->Table()->IndexFile(), nullptr)) {
        snail = snail || key.Word == "SNAIL";
        whale = whale || key.Word == "WHALE";
    }
    EXPECT_TRUE(snail);
    EXPECT_FALSE(whale);
}

TEST_F(TableRepairTest, DeletedRecordsWithBlobsStaySound) {
    TPeople expected = CreatePeople(20);
    {
        // Every record with notes but the last goes.
        auto c = Cursor();
        c->OpenCursor();
        c->SetCurrentIndex(RecordOrderIndex);
        c->SetToBegin();
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        int deleted = 0;
        while (c->GetNextRecord(rec.data()) == 0) {
            const int32_t id = GetRecordId(rec.data());
            // Looking up the id is valid because an entry is erased only after its record has been
            // visited; at() would throw for an id that is not expected.
            if (expected.at(id).Notes.empty() || id == 18) continue;
            c->DeleteRecord(rec.data(), false);
            expected.erase(id);
            ++deleted;
        }
        c->CloseCursor(false);
        // Guards the test itself: without real deletions of records with notes the checks below
        // would prove little.
        ASSERT_EQ(deleted, 5);
    }
    // Deletions made through the engine are no damage, so nothing may be reported, either now or
    // after the forced rebuild.
    EXPECT_TRUE(VerifySound());
    TRepairLog forced;
    EXPECT_TRUE(Repair(false, forced, true));
    EXPECT_TRUE(VerifySound());
    EXPECT_EQ(ReadPeople(), expected);
}

TEST_F(TableRepairTest, ForcedRepairKeepsMemoWords) {
    TTableCreateParams params = PeopleParams();
    TIndexDescriptor text = MakeSysTextDescriptor();
    text.FieldNumbers[0] = 2;
    text.FieldNumbers[1] = 4; // the memo
    text.FieldCount = 2;
    params.TextIndex = text;
    params.SecondaryIndexes.clear();
    Cursor("words")->CreateTable(params, true, {}, false);
    {
        auto c = Cursor("words");
        c->OpenCursor();
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        // The last note spans several BLOB blocks, its last word in the last one.
        std::string longNote;
        // 500 times 5 characters plus the 7 of the last word make 2507 bytes. A rebuild that read
        // only the first block of the note would lose LILYPAD.
        for (int i = 0; i < 500; ++i)
            longNote += "pond ";
        longNote += "lilypad";
        for (const auto& [name, notes] : std::vector<std::pair<std::string, std::string>>{
                 {"red fox", "hunts at dusk"}, {"blue whale", ""}, {"green frog", longNote}}) {
            c->InitRecordBuffer(rec.data());
            SetFieldString(rec.data(), c->GetFieldDesc(2), name, 0, 0);
            // The record without a note never opens its BLOB, so the rebuild also meets an empty
            // memo.
            if (!notes.empty()) {
                uint32_t size = 0;
                EXPECT_EQ(c->OpenBlob(4, rec.data(), 2, false, true, size), 0);
                EXPECT_EQ(
                    c->PutBlob(4, rec.data(), 0, notes.data(), static_cast<uint32_t>(notes.size()), false),
                    0);
            }
            c->AppendRecord(rec.data(), false);
            // The same buffer serves the next record, so its BLOBs are released once this one is
            // appended.
            c->FreeAllBlobs(true);
        }
        c->CloseCursor(false);
    }
    // Lists the index entries sorted, so that two lists compare equal whatever order the index
    // returns them in. The cursor ends with the call and does not stand in the way of the
    // exclusive one that Repair takes.
    auto words = [&] {
        auto c = Cursor("words", false);
        c->OpenCursor();
        std::vector<std::tuple<uint16_t, std::string, int32_t, int32_t>> out;
        for (const TTextKeyEntry& key : ReadTextKeys(c->Table()->IndexFile(), nullptr))
            out.emplace_back(key.FieldNumber, key.Word, key.RecordId, key.RecordNumber);
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto before = words();
    // Memo words must be there beforehand; otherwise two lists that both lack them would pass as
    // equal.
    ASSERT_TRUE(std::any_of(before.begin(), before.end(), [](auto& w) { return std::get<1>(w) == "DUSK"; }));
    ASSERT_TRUE(
        std::any_of(before.begin(), before.end(), [](auto& w) { return std::get<1>(w) == "LILYPAD"; }));
    TRepairLog sound;
    EXPECT_TRUE(Repair(true, sound, false, "words"));
    TRepairLog forced;
    EXPECT_TRUE(Repair(false, forced, true, "words"));
    // The field, the word, the record id and the record number of each entry must all survive the
    // rebuild.
    EXPECT_EQ(words(), before);
    TRepairLog after;
    EXPECT_TRUE(Repair(true, after, false, "words"));
    EXPECT_EQ(after.Lines.size(), 2u);
}

TEST_F(TableRepairTest, Preconditions) {
    CreatePeople(2);
    TCursorCallbacks none;
    auto shared = Cursor("people", false);
    try {
        // Exclusive access is required even when only verifying.
        RepairTable(*shared, none, {.VerifyOnly = true});
        FAIL();
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_NEEDEXCLACCESS);
    }
    auto readOnly = Cursor();
    readOnly->SetReadOnly(true);
    try {
        // Default options ask for a real repair, which has to write, so a read-only cursor is
        // refused.
        RepairTable(*readOnly, none, {});
        FAIL();
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_OSEACCES);
    }
    // Verification alone is allowed on the read-only cursor, and the refused repair has not made
    // it unusable.
    EXPECT_TRUE(RepairTable(*readOnly, none, {.VerifyOnly = true}));
}

} // namespace
} // namespace vorn::test
