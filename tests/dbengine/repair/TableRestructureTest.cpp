// Restructuring tables by each path, with faults injected at every step.

#include "dbengine/repair/TableRestructure.h"

#include "dbengine/files/DataFileFormat.h"
#include "dbengine/files/TableSwap.h"
#include "dbengine/index/IndexPages.h"
#include "dbengine/repair/TableRepair.h"

#include "tests/dbengine/RestructureTestSupport.h"
#include "tests/support/Unprivileged.h"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- A file layer that fails the k-th write, rename or delete --------------------------------
// The engine's OS layer calls these through the C library; the test binary's own definitions
// come first and pass every call on until a fault is armed.

namespace {

// Restructures a small people table in different ways and checks which path RestructureTable
// takes, which losses it reports and what it leaves in the files. A test usually creates the
// table, derives parameters from its own definition with FromCreate, changes one thing, calls Run
// and reads the table back through new cursors. The C library functions defined here ask FaultNow
// before they pass a call on. They share one armed fault, held in three globals, so a test arms it
// just before Run and disarms it before it looks at the result.
enum TFaultKind { fkNone, fkWrite, fkRename, fkDelete };
// With fkNone no call matches, so creating and checking a table neither fails nor uses up the
// countdown.
TFaultKind g_faultKind = fkNone;
// Calls of the armed kind up to and including the one that fails: 1 fails the very next one.
int g_faultCountdown = 0;
// Makes the fault fire once only. It stays set after disarming, which is how a test learns whether
// its k was reached at all.
bool g_faultHit = false;

// Counts only calls of the armed kind. Armed with fkWrite and 3, two writes pass (3 to 2, 2 to 1),
// the third brings the countdown to 0 and fails, and later writes pass again because g_faultHit is
// set. The code under test can therefore still clean up after the failure with working calls.
bool FaultNow(TFaultKind kind) {
    if (g_faultKind != kind || g_faultHit) return false;
    if (--g_faultCountdown > 0) return false;
    g_faultHit = true;
    return true;
}

// RTLD_NEXT finds the definition that follows this binary's own in the search order; calling the
// function by name would only re-enter the replacement. The cast is unchecked, so F has to match
// the real signature exactly.
template <class F> F Real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

// The failure comes before the real call, so none of the bytes reach the file: this models a write
// refused outright, not a short one. The static pointer is looked up on the first call and then
// reused.
extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (FaultNow(fkWrite)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, buffer, count, offset);
}

// Flushes count as fkWrite too and share the countdown with pwrite, so stepping k through the
// writes also fails each flush in its turn.
extern "C" int fsync(int fd) {
    static auto real = Real<int (*)(int)>("fsync");
    if (FaultNow(fkWrite)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

// On a fault nothing has been moved: both names still stand as they did before the call. Otherwise
// the flags go through unchanged, since they can alter what a rename does to an existing target.
extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags) {
    static auto real = Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if (FaultNow(fkRename)) {
        errno = EIO;
        return -1;
    }
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

// A failed delete leaves the file in place, so whatever runs next has to cope with a leftover.
extern "C" int unlink(const char* path) {
    static auto real = Real<int (*)(const char*)>("unlink");
    if (FaultNow(fkDelete)) {
        errno = EIO;
        return -1;
    }
    return real(path);
}

namespace vorn::test {
namespace {

// Both the record of what a restructure reported and the script of what it is answered. The
// defaults accept each loss and keep asking; a test changes the answers before Run.
struct TLossLog {
    std::vector<std::pair<TDataLossCause, std::string>> Reports;
    bool AnswerContinue = true;
    bool AnswerStopAsking = false;
    std::vector<int> Progress;
};

// The lambdas hold the log by reference, so it must outlive the callbacks. The answers go back
// through the two bool references, read from the log at each report.
TCursorCallbacks Callbacks(TLossLog& log) {
    TCursorCallbacks callbacks;
    callbacks.SetDataLostCallback(nullptr,
                                  [&log](void*, TDataCursor*, TDataLossCause cause,
                                         const std::string& context, bool& continueWork, bool& stopAsking) {
                                      log.Reports.emplace_back(cause, context);
                                      continueWork = log.AnswerContinue;
                                      stopAsking = log.AnswerStopAsking;
                                  });
    callbacks.SetProgressCallback(
        nullptr, [&log](void*, TDataCursor*, int percent) { log.Progress.push_back(percent); });
    return callbacks;
}

// The record area of the data file (everything after header and descriptors).
std::vector<uint8_t> RecordArea(const std::vector<uint8_t>& file, size_t fields) {
    // The start is clamped to the file's size, so a file shorter than its header gives an empty
    // area instead of an iterator past the end. The field count must be the one the file has, or
    // descriptor bytes would be taken for records.
    const size_t start = DataHeaderSize + fields * FieldDescriptorSize;
    return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(std::min(start, file.size())),
                                file.end());
}

class TableRestructureTest : public RestructureFixture {
protected:
    // RestructureTable wants an exclusive cursor that is not open, which is what Cursor() gives
    // here. The cursor is gone on return, so the table can be opened again at once. Engine errors
    // pass through to the test.
    TRestructurePath Run(const TRestructureParams& params, TLossLog& log) {
        auto c = Cursor();
        return RestructureTable(*c, params, Callbacks(log));
    }
};

TEST_F(TableRestructureTest, ChoosesTheCheapestPath) {
    struct TCase {
        const char* What;
        std::function<void(TRestructureParams&)> Change;
        TRestructurePath Path;
        // When false, the record area is compared byte for byte with the one before; the header
        // and descriptors stay out of it because these paths may change them.
        bool RecordsRewritten;
    };
    const TCase cases[] = {
        {"description and default",
         [](TRestructureParams& p) {
             p.Fields[1].Description = "Full name";
             p.Fields[2].Description = "How many";
             p.Description = "People we know";
             p.UserMajorVersion = 3;
         },
         TRestructurePath::HeaderOnly, false},
        {"added unique index",
         [](TRestructureParams& p) { p.SecondaryIndexes.push_back(RsIndex("ByCount", {3}, true)); },
         TRestructurePath::IndexRebuild, false},
        {"field size", [](TRestructureParams& p) { p.Fields[1].Size = 40; }, TRestructurePath::Copy, true},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.What);
        // The framework sets the fixture up once per test, not once per case, so the loop does it
        // itself; otherwise a case would start from the table and backups the previous one left.
        TearDown();
        SetUp();
        const TPeople before = CreatePeople();
        const std::vector<uint8_t> data = ReadFile("people.DAT");
        const std::vector<uint8_t> index = ReadFile("people.IDX");
        // The parameters describe the table exactly as it was created, so the single change made
        // by the case is what decides the path.
        TRestructureParams params = FromCreate(PeopleParams());
        tc.Change(params);
        TLossLog log;
        EXPECT_EQ(Run(params, log), tc.Path);
        EXPECT_TRUE(log.Reports.empty());
        EXPECT_EQ(ReadPeople(), before);
        if (!tc.RecordsRewritten) {
            EXPECT_EQ(RecordArea(ReadFile("people.DAT"), 4), RecordArea(data, 4));
        }
        if (tc.Path == TRestructurePath::HeaderOnly) {
            EXPECT_EQ(ReadFile("people.IDX").size(), index.size());
            auto c = Cursor("people", false);
            c->OpenCursor();
            EXPECT_EQ(c->GetFieldDesc(2).Description, "Full name");
            EXPECT_EQ(c->Table()->DataFile().GetDescription(), "People we know");
        }
        if (tc.Path == TRestructurePath::IndexRebuild) {
            EXPECT_TRUE(Exists("people.IBK"));
            auto c = Cursor("people", false);
            c->OpenCursor();
            c->SetIndexName("ByCount");
            std::vector<uint8_t> rec = c->NewRecordBuffer();
            // Starting below the lowest count and demanding a strict increase checks two things at
            // once: the new index is in order and holds no duplicate. The count of steps below
            // then shows that no record is missing from it.
            int32_t last = -1, n = 0;
            while (c->GetNextRecord(rec.data()) == 0) {
                // The value starts one byte after the field's offset in the record buffer, hence
                // the + 1.
                const int32_t count = ReadInt32LE(rec.data() + c->GetFieldDesc(3).Offset + 1);
                EXPECT_GT(count, last);
                last = count;
                ++n;
            }
            EXPECT_EQ(n, static_cast<int>(before.size()));
        }
        if (tc.Path == TRestructurePath::Copy) {
            // NoBackup was left unset, so the old data, index and BLOB files must remain as
            // backups, while the private folder must be empty again.
            EXPECT_TRUE(Exists("people.DBK") && Exists("people.IBK") && Exists("people.BBK"));
            EXPECT_EQ(FilesIn(privateFolder), 0u);
            auto c = Cursor("people", false);
            c->OpenCursor();
            EXPECT_EQ(c->GetFieldDesc(2).Size, 40);
        }
    }
}

TEST_F(TableRestructureTest, CopyKeepsIdsAndTheCounter) {
    const TPeople before = CreatePeople();
    // The map is ordered by id, so its last entry has the highest id still in use; the counter may
    // stand higher when later records were deleted.
    const int32_t lastBefore = before.rbegin()->first;
    TRestructureParams params = FromCreate(PeopleParams());
    params.Fields[1].Size = 50;
    params.NoBackup = true;
    TLossLog log;
    ASSERT_EQ(Run(params, log), TRestructurePath::Copy);
    EXPECT_EQ(ReadPeople(), before);
    EXPECT_FALSE(Exists("people.DBK") || Exists("people.IBK") || Exists("people.BBK"));
    // A settled swap leaves no lock file behind (its presence makes every open look for leftovers).
    EXPECT_FALSE(std::filesystem::exists(TableSwapLockPath(PathOf("people.DAT"))));
    // The deleted records' ids are not handed out again either.
    EXPECT_EQ(AppendOne("New"), 21);
    EXPECT_GT(21, lastBefore);
    EXPECT_FALSE(log.Progress.empty());
    EXPECT_EQ(log.Progress.back(), 100);
}

TEST_F(TableRestructureTest, RaisedCounterIsKept) {
    CreatePeople(6);
    TRestructureParams params = FromCreate(PeopleParams());
    params.Fields[1].Size = 20;
    // Far above the ids that six people can have used, so an appended id of 501 can only come from
    // this value and not from the highest id copied.
    params.LastAutoInc = 500;
    TLossLog log;
    Run(params, log);
    EXPECT_EQ(AppendOne("Later"), 501);
}

TEST_F(TableRestructureTest, DeletedFieldIsReportedPerRecordUntilStopAsking) {
    const TPeople before = CreatePeople(10);
    TRestructureParams params = FromCreate(PeopleParams());
    params.Fields.erase(params.Fields.begin() + 2); // Count
    TLossLog log;
    Run(params, log);
    // One report for each record copied, not one for the field. The expected number is taken from
    // the records read back, not from the 10 asked for.
    EXPECT_EQ(log.Reports.size(), before.size());
    for (auto& [cause, context] : log.Reports) {
        EXPECT_EQ(cause, dlFieldDeletion);
        EXPECT_EQ(context, "Count");
    }
    const TPeople after = ReadPeople();
    ASSERT_EQ(after.size(), before.size());
    for (auto& [id, p] : after) {
        EXPECT_EQ(p.Name, before.at(id).Name);
        EXPECT_EQ(p.Notes, before.at(id).Notes);
    }
    // The copy numbers the fields after the dropped one by position again.
    EXPECT_TRUE(Cursor()->RepairTable({.VerifyOnly = true}));

    TLossLog quiet;
    quiet.AnswerStopAsking = true;
    // The same parameters are used again and already lack Count, so they match the table as it now
    // stands. Position 2, which held Count before, now holds Notes.
    params.Fields.erase(params.Fields.begin() + 2); // Notes
    Run(params, quiet);
    // The answer was to continue without asking again, so the first record's report is the only
    // one, yet the copy still carries over each record.
    EXPECT_EQ(quiet.Reports.size(), 1u);
    EXPECT_EQ(ReadPeople().size(), before.size());
}

TEST_F(TableRestructureTest, ConversionFailureIsReported) {
    CreatePeople(4);
    TRestructureParams params = FromCreate(PeopleParams());
    // Position 3 is field number 4: the list counts from 0, field numbers from 1. The number and
    // name stay the same, so the change is seen as a conversion and not as a deletion.
    params.Fields[3] = RsField(4, "Notes", ftInteger); // memo to integer
    TLossLog log;
    EXPECT_EQ(Run(params, log), TRestructurePath::Copy);
    ASSERT_FALSE(log.Reports.empty());
    EXPECT_EQ(log.Reports[0].first, dlFieldConversion);
    EXPECT_EQ(log.Reports[0].second, "Notes");
}

TEST_F(TableRestructureTest, StopAnswerLeavesTheOldTable) {
    const TPeople before = CreatePeople(10);
    const std::vector<uint8_t> data = ReadFile("people.DAT");
    TRestructureParams params = FromCreate(PeopleParams());
    params.Fields.erase(params.Fields.begin() + 2);
    TLossLog log;
    // The first report is answered with stop, hence exactly one report below. Run returns normally
    // in that case: a stop is not raised as an error, so a caller cannot tell it from a finished
    // copy by an exception.
    log.AnswerContinue = false;
    Run(params, log);
    EXPECT_EQ(log.Reports.size(), 1u);
    EXPECT_EQ(ReadPeople(), before);
    EXPECT_EQ(ReadFile("people.DAT"), data);
    EXPECT_EQ(FilesIn(privateFolder), 0u);
}

TEST_F(TableRestructureTest, NewUniqueIndexWithDuplicates) {
    // Counts 10, 20, 10, 20, ...: a unique index on Count refuses every second duplicate.
    const TPeople before = CreatePeople(8);
    {
        auto c = Cursor();
        c->OpenCursor();
        c->SetCurrentIndex(RecordOrderIndex);
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        c->SetToBegin();
        int i = 0;
        while (c->GetNextRecord(rec.data()) == 0) {
            uint8_t v[ValueBufferSize] = {};
            // For i = 0, 1, 2, 3 this gives 10, 20, 10, 20, so only two different values exist
            // however many records there are.
            WriteInt32LE(v, (i++ % 2 + 1) * 10);
            c->SetFieldValue(3, rec.data(), false, false, v);
            c->ModifyRecord(rec.data(), false, false);
        }
        c->CloseCursor(false);
    }
    // Read after the counts were changed; this, not the state from before the loop, is what a
    // stopped rebuild has to give back.
    const TPeople withDuplicates = ReadPeople();
    TRestructureParams params = FromCreate(PeopleParams());
    params.SecondaryIndexes.push_back(RsIndex("ByCount", {3}, true));

    // Answer stop: index and data come back as they were.
    TLossLog stop;
    stop.AnswerContinue = false;
    const std::vector<uint8_t> data = ReadFile("people.DAT");
    // The path returned is the one chosen, even though the stop answer undid the work.
    EXPECT_EQ(Run(params, stop), TRestructurePath::IndexRebuild);
    EXPECT_FALSE(Exists("people.IBK"));
    ASSERT_EQ(stop.Reports.size(), 1u);
    EXPECT_EQ(stop.Reports[0].first, dlKeyViolation);
    EXPECT_EQ(stop.Reports[0].second, "ByCount");
    EXPECT_EQ(ReadPeople(), withDuplicates);
    EXPECT_EQ(RecordArea(ReadFile("people.DAT"), 4), RecordArea(data, 4));
    {
        auto c = Cursor("people", false);
        c->OpenCursor();
        // Only ByName is counted: the primary index is not part of this number, and ByCount must
        // not have been left behind.
        EXPECT_EQ(c->GetIndexCount(), 1);
    }

    // Answer continue: the refused records are removed, from the indexes kept too.
    TLossLog go;
    EXPECT_EQ(Run(params, go), TRestructurePath::IndexRebuild);
    // The first record with each of the two counts is accepted and the others are refused, so n
    // records give n - 2 reports and leave 2.
    EXPECT_EQ(go.Reports.size(), withDuplicates.size() - 2);
    EXPECT_EQ(ReadPeople().size(), 2u);
    auto c = Cursor();
    EXPECT_TRUE(RepairTable(*c, {}, {.VerifyOnly = true}));
    (void)before;
}

// Only the indexes that change are built again: a key missing from an index that stays (which
// a full rebuild would put back) is still missing afterwards, while the new index has them all.
TEST_F(TableRestructureTest, AnIndexRebuildBuildsOnlyTheChangedIndexes) {
    const TPeople before = CreatePeople(20);
    // Each call opens a shared cursor of its own, so the number comes from the table as stored and
    // not from what an earlier cursor held.
    auto countIn = [&](const std::string& index) {
        auto c = Cursor("people", false);
        c->OpenCursor();
        c->SetIndexName(index);
        return c->GetRecordCount();
    };
    {
        auto c = Cursor();
        c->OpenCursor();
        c->SetIndexName("ByName");
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        ASSERT_EQ(c->GetNextRecord(rec.data()), 0);
        const std::vector<uint8_t> key = c->BuildKeyFromRecord(rec.data());
        TIndexPath path;
        // Takes one key out of index 1 (ByName) alone; the record and its primary key stay. This
        // mismatch is the marker that later tells a kept index from one built again. The exclusive
        // cursor is closed before counting, so that its changes are written and a shared open is
        // possible.
        ASSERT_TRUE(DeleteIndexKey(c->Table()->IndexFile(), c.get(), 1, path, key.data()));
        c->CloseCursor(false);
    }
    ASSERT_EQ(countIn("ByName"), static_cast<int32_t>(before.size()) - 1);

    TRestructureParams params = FromCreate(PeopleParams());
    params.SecondaryIndexes.push_back(RsIndex("ByCount", {3}, true));
    TLossLog log;
    EXPECT_EQ(Run(params, log), TRestructurePath::IndexRebuild);
    EXPECT_TRUE(log.Reports.empty());
    EXPECT_EQ(countIn("ByName"), static_cast<int32_t>(before.size()) - 1);
    EXPECT_EQ(countIn("ByCount"), static_cast<int32_t>(before.size()));
    EXPECT_EQ(countIn(""), static_cast<int32_t>(before.size()));

    // A changed index (now unique on the name) is built again; dropping ByCount builds nothing.
    params = FromCreate(PeopleParams());
    // Changing the uniqueness makes ByName differ from the stored index, so it is built again from
    // the records and the missing key returns. These parameters also lack ByCount, which therefore
    // goes away.
    params.SecondaryIndexes[0].Unique = 1;
    EXPECT_EQ(Run(params, log), TRestructurePath::IndexRebuild);
    EXPECT_EQ(countIn("ByName"), static_cast<int32_t>(before.size()));
    auto c = Cursor();
    EXPECT_TRUE(RepairTable(*c, {}, {.VerifyOnly = true}));
    c->OpenCursor();
    EXPECT_EQ(c->GetIndexCount(), 1);
    EXPECT_EQ(c->GetIndexDesc(1).Unique, 1);
}

// Every k-th write, rename and delete of a copy restructure fails in turn; after each the table
// opens (after the open-time recovery) as the old or as the new one, with all its records.
TEST_F(TableRestructureTest, FaultInjectionNeverLosesTheTable) {
    for (TFaultKind kind : {fkWrite, fkRename, fkDelete}) {
        int hits = 0;
        // If a run makes N calls of this kind, k = 1 to N each fail one, and k = N + 1 runs
        // without a fault and ends the loop. The limit of 2000 only keeps a loop that never gets
        // there from running on.
        for (int k = 1; k < 2000; ++k) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " k " + std::to_string(k));
            TearDown();
            SetUp();
            const TPeople before = CreatePeople(12);
            TRestructureParams params = FromCreate(PeopleParams());
            // The old size is 30, so reading 30 or 44 afterwards tells which of the two tables
            // survived.
            params.Fields[1].Size = 44;
            params.NoBackup = kind == fkDelete; // deleting the backups adds deletes to fail
            TLossLog log;
            g_faultKind = kind;
            g_faultCountdown = k;
            g_faultHit = false;
            bool failed = false;
            try {
                Run(params, log);
            } catch (const ECellarEngineError&) {
                failed = true;
            }
            // Disarmed before recovery and checking: had the countdown not run out, a later write
            // of the test itself would fail instead.
            g_faultKind = fkNone;
            const bool hit = g_faultHit;
            // An error without a fault is a failure of its own. The reverse is allowed: a fault
            // may be tolerated by the restructure, but then the new table must be in place, as the
            // size check below demands.
            if (failed) {
                EXPECT_TRUE(hit);
            }
            EXPECT_TRUE(log.Reports.empty());
            // A fresh session, as after a restart.
            Connect();
            RecoverTableSwap(folder + "/people.DAT");
            TPeople after;
            ASSERT_NO_THROW(after = ReadPeople());
            EXPECT_EQ(after, before);
            auto c = Cursor("people", false);
            c->OpenCursor();
            const int size = c->GetFieldDesc(2).Size;
            EXPECT_TRUE(size == 30 || size == 44);
            if (!failed) {
                EXPECT_EQ(size, 44);
            }
            c->CloseCursor(false);
            if (!hit) break; // k passed the last operation of its kind
            ++hits;
        }
        // The faults did reach the restructure (the interposed calls are in use).
        EXPECT_GT(hits, 0) << "kind " << kind;
        RecordProperty("faults of kind " + std::to_string(kind), hits);
    }
}

// The same for an index rebuild that removes records a new unique index refuses: the table is
// the old one (every record, old indexes) or the new one (the refused records gone).
TEST_F(TableRestructureTest, FaultInjectionDuringAnIndexRebuild) {
    int hits = 0;
    for (int k = 1; k < 2000; ++k) {
        SCOPED_TRACE("k " + std::to_string(k));
        TearDown();
        SetUp();
        CreatePeople(8);
        {
            auto c = Cursor();
            c->OpenCursor();
            c->SetCurrentIndex(RecordOrderIndex);
            std::vector<uint8_t> rec = c->NewRecordBuffer();
            c->SetToBegin();
            int i = 0;
            while (c->GetNextRecord(rec.data()) == 0) {
                uint8_t v[ValueBufferSize] = {};
                WriteInt32LE(v, (i++ % 2 + 1) * 10);
                c->SetFieldValue(3, rec.data(), false, false, v);
                c->ModifyRecord(rec.data(), false, false);
            }
            c->CloseCursor(false);
        }
        const TPeople before = ReadPeople();
        TRestructureParams params = FromCreate(PeopleParams());
        params.SecondaryIndexes.push_back(RsIndex("ByCount", {3}, true));
        TLossLog log;
        // Armed only after the duplicates are stored, so k counts the writes of the rebuild and
        // not those of the preparation.
        g_faultKind = fkWrite;
        g_faultCountdown = k;
        g_faultHit = false;
        bool failed = false;
        try {
            Run(params, log);
        } catch (const ECellarEngineError&) {
            failed = true;
        }
        g_faultKind = fkNone;
        const bool hit = g_faultHit;
        // A new session, and no call of RecoverTableSwap this time: opening the table must be
        // enough after a failed rebuild.
        Connect();
        TPeople after;
        ASSERT_NO_THROW(after = ReadPeople());
        auto c = Cursor("people", false);
        ASSERT_NO_THROW(c->OpenCursor());
        if (failed) {
            EXPECT_EQ(after, before);
            EXPECT_EQ(c->GetIndexCount(), 1);
        } else {
            // Without an error the removal of records and the new index must both have taken
            // effect; one without the other would be a mix of the two tables.
            EXPECT_EQ(after.size(), 2u);
            EXPECT_EQ(c->GetIndexCount(), 2);
        }
        // The record count must agree with the number of records actually read, so neither may lag
        // behind the other after a fault.
        EXPECT_EQ(c->GetRecordCount(), static_cast<int32_t>(after.size()));
        c->CloseCursor(false);
        if (!hit) break;
        ++hits;
    }
    EXPECT_GT(hits, 0);
    RecordProperty("faults", hits);
}

TEST_F(TableRestructureTest, PrivateFolderOnAnotherFileSystem) {
    if (!std::filesystem::exists("/dev/shm")) GTEST_SKIP() << "no second file system";
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal. A rename cannot cross file systems, so files from this
    // folder can only reach the table's folder by being copied.
    char tmpl[] = "/dev/shm/vorn-private-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    extraFolder = tmpl;
    privateFolder = extraFolder;
    Connect();
    const TPeople before = CreatePeople(9);
    TRestructureParams params = FromCreate(PeopleParams());
    params.Fields[1].Size = 25;
    TLossLog log;
    EXPECT_EQ(Run(params, log), TRestructurePath::Copy);
    EXPECT_EQ(ReadPeople(), before);
    EXPECT_EQ(FilesIn(extraFolder), 0u);
}

TEST_F(TableRestructureTest, RecoveryUndoesAnUncommittedSwap) {
    const TPeople before = CreatePeople(5);
    // Three bytes cannot be a table, so the check that follows would fail if recovery took this
    // file for the new data instead of dropping it.
    WriteFile("people.DNW", {1, 2, 3});
    EXPECT_TRUE(RecoverTableSwap(folder + "/people.DAT"));
    EXPECT_FALSE(Exists("people.DNW"));
    EXPECT_EQ(ReadPeople(), before);
}

TEST_F(TableRestructureTest, EncryptionAndBlockSizeTakeACopy) {
    const TPeople before = CreatePeople(9);
    TRestructureParams params = FromCreate(PeopleParams());
    params.BlobBlockSize = 1024;
    params.Encrypted = true;
    params.Password = "s3cret";
    TLossLog log;
    EXPECT_EQ(Run(params, log), TRestructurePath::Copy);
    // The password was the session's only for the copy.
    EXPECT_FALSE(session->PasswordExists("s3cret"));
    {
        auto c = Cursor("people", false);
        try {
            c->OpenCursor();
            FAIL();
        } catch (const ECellarEngineError& e) {
            EXPECT_EQ(e.ErrorCode, CELLAR_NOTSUFFTABLERIGHTS);
        }
    }
    // Once the session knows the password the same people must be readable, which shows that the
    // earlier refusal was about rights and not about damage.
    session->AddPassword("s3cret");
    EXPECT_EQ(ReadPeople(), before);
    auto c = Cursor("people", false);
    c->OpenCursor();
    EXPECT_EQ(c->Table()->BlobBlockSize(), 1024u);
    EXPECT_TRUE(c->Table()->Encrypted());
}

TEST_F(TableRestructureTest, InMemoryTableIsCopiedInMemory) {
    directory = session->OpenDirectory("Memory", "");
    auto create = Cursor("mem");
    create->SetInMemory(true);
    create->CreateTable(PeopleParams(), true, {}, false);
    {
        // Filled through a cursor separate from the one that created it: the table lives on
        // between cursors and is found again by its name.
        auto c = Cursor("mem");
        c->SetInMemory(true);
        c->OpenCursor();
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        for (int i = 0; i < 5; ++i) {
            c->InitRecordBuffer(rec.data());
            SetFieldString(rec.data(), c->GetFieldDesc(2), "M" + std::to_string(i), 0, 0);
            c->AppendRecord(rec.data(), false);
        }
        c->CloseCursor(false);
    }
    TRestructureParams params = FromCreate(PeopleParams());
    // The names written above are two characters long, so shrinking the field from 30 to 10 cuts
    // nothing off.
    params.Fields[1].Size = 10;
    TLossLog log;
    auto c = Cursor("mem");
    c->SetInMemory(true);
    EXPECT_EQ(RestructureTable(*c, params, Callbacks(log)), TRestructurePath::Copy);
    // The cursor just used for the restructure is opened again as a shared one, which works
    // because RestructureTable leaves it closed.
    c->SetExclusive(false);
    c->OpenCursor();
    EXPECT_EQ(c->GetFieldDesc(2).Size, 10);
    EXPECT_EQ(c->GetRecordCount(), 5);
    EXPECT_EQ(FilesIn(folder), 0u);
}

TEST_F(TableRestructureTest, RefusesOpenOrSharedCursor) {
    CreatePeople(3);
    TLossLog log;
    auto shared = Cursor("people", false);
    try {
        // The parameters change nothing, so the refusal can only come from the state of the
        // cursor: here it is not exclusive, below it is exclusive but already open.
        RestructureTable(*shared, FromCreate(PeopleParams()), Callbacks(log));
        FAIL();
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_NEEDEXCLACCESS);
    }
    auto open = Cursor();
    open->OpenCursor();
    try {
        RestructureTable(*open, FromCreate(PeopleParams()), Callbacks(log));
        FAIL();
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_TABLEOPEN);
    }
}

TEST_F(TableRestructureTest, ReadOnlyFilesAreRefusedLikeRepairRefusesThem) {
    CreatePeople(6);
    const std::vector<std::string> files{"people.DAT", "people.IDX", "people.BLB"};
    ASSERT_EQ(FilesIn(folder), files.size() + 1); // and the journal of the writes
    TRestructureParams params = FromCreate(PeopleParams());
    params.Fields[1].Size = 50; // a copy
    const std::vector<std::pair<const char*, std::function<void()>>> operations{
        {"restructure",
         [&] {
             TLossLog log;
             Run(params, log);
         }},
        {"repair",
         [&] {
             auto c = Cursor();
             RepairTable(*c, TCursorCallbacks{}, {.ForceIndexRebuild = true});
         }},
    };
    for (const auto& [what, operation] : operations) {
        SCOPED_TRACE(what);
        std::vector<std::vector<uint8_t>> before;
        // Contents are read again for each operation, after the mode is set, so the second one is
        // measured against the files as it finds them.
        for (const std::string& f : files) {
            ASSERT_EQ(chmod(PathOf(f).c_str(), 0444), 0);
            before.push_back(ReadFile(f));
        }
        // Root may write a file in spite of mode 0444, so the operation has to run without those
        // rights for the refusal to be met.
        RunUnprivileged({folder, privateFolder, PathOf(files[0]), PathOf(files[1]), PathOf(files[2])}, [&] {
            try {
                operation();
                ADD_FAILURE() << "read-only files were changed";
            } catch (const ECellarEngineError& e) {
                EXPECT_EQ(e.ErrorCode, CELLAR_OSEACCES);
            }
        });
        for (size_t i = 0; i < files.size(); ++i) {
            struct stat st {};
            ASSERT_EQ(stat(PathOf(files[i]).c_str(), &st), 0);
            // The mask leaves just the permission bits. Together with the contents, an unchanged
            // mode shows that the file was not swapped for a new one with other rights.
            EXPECT_EQ(st.st_mode & 0777, 0444u) << files[i];
            EXPECT_EQ(ReadFile(files[i]), before[i]) << files[i];
        }
    }
}

} // namespace
} // namespace vorn::test
