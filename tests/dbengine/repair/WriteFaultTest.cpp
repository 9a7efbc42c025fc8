// Writes under faults: a write that fails part way (a full disk) is taken back whole; a write cut
// off at any point by a killed process is taken back from the table's journal by the next process
// that locks or opens the table; without its journal it is recognised with 8965 and repaired to
// the table before or after it, never a mix; the BLOB order of a modify and a delete keeps every
// committed value.

#include "dbengine/files/DataFileFormat.h"
#include "dbengine/files/FileLayer.h"
#include "dbengine/files/TableJournal.h"
#include "dbengine/index/IndexFileFormat.h"
#include "dbengine/repair/TableRepair.h"
#include "dbengine/repair/TableRestructure.h"
#include "platform/os/OsBootId.h"
#include "platform/os/ScopeGuards.h"

#include "tests/dbengine/RestructureTestSupport.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace vorn::test {
namespace {

enum class TOp { Append, ModifyKeyAndNotes, ShrinkNotes, Delete };

struct TOpCase {
    const char* Name;
    TOp Op;
};

const TOpCase OpCases[] = {{"append with notes", TOp::Append},
                           {"modify name and notes", TOp::ModifyKeyAndNotes},
                           {"shrink notes", TOp::ShrinkNotes},
                           {"delete with notes", TOp::Delete}};

const char* const TableFiles[] = {"people.DAT", "people.IDX", "people.BLB"};
using TFiles = std::vector<std::vector<uint8_t>>;

std::string Notes(size_t size, char c) {
    std::string s(size, c);
    for (size_t i = 7; i < size; i += 8)
        s[i] = ' '; // words for the text index
    return s;
}

// Installs a write fault hook for one scope; it sees only the writes to the test's table files.
class TFaultScope {
public:
    TFaultScope(const std::string& folder, std::function<std::optional<TWriteFault>(int)> onWrite)
        : m_onWrite(std::move(onWrite)) {
        const std::string prefix = folder + "/people.";
        SetWriteFaultHookForTesting([this, prefix](const std::string& name, int64_t, int64_t) {
            if (name.rfind(prefix, 0) != 0) return std::optional<TWriteFault>();
            return m_onWrite(++Writes);
        });
    }
    ~TFaultScope() { SetWriteFaultHookForTesting({}); }
    int Writes = 0;

private:
    std::function<std::optional<TWriteFault>(int)> m_onWrite;
};

class WriteFaultTest : public RestructureFixture {
protected:
    // Twelve people with notes on every third, a secondary index on the name and a text index on
    // name and notes; ids 5 and 10 deleted so that appends reuse a slot.
    void CreateTable(TDataDirectory* dir) {
        TTableCreateParams p = PeopleParams();
        TIndexDescriptor text = MakeSysTextDescriptor();
        text.FieldNumbers[0] = 2;
        text.FieldNumbers[1] = 4;
        text.FieldCount = 2;
        p.TextIndex = text;
        CursorIn(dir, true)->CreateTable(p, true, {}, false);
        auto c = CursorIn(dir, true);
        c->OpenCursor();
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        for (int i = 1; i <= 12; ++i) {
            c->InitRecordBuffer(rec.data());
            SetFieldString(rec.data(), c->GetFieldDesc(2), "P" + std::to_string(i), 0, 0);
            uint8_t v[ValueBufferSize] = {};
            WriteInt32LE(v, i * 10);
            c->SetFieldValue(3, rec.data(), false, false, v);
            if (i % 3 == 0) PutNotes(*c, rec, Notes(700 + i, static_cast<char>('a' + i)));
            c->AppendRecord(rec.data(), false);
        }
        for (int32_t id : {5, 10}) {
            ASSERT_TRUE(StandOn(*c, rec, id));
            c->DeleteRecord(rec.data(), false);
        }
        c->CloseCursor(false);
    }
    std::unique_ptr<TDataCursor> CursorIn(TDataDirectory* dir, bool exclusive) {
        auto c = std::make_unique<TDataCursor>(dir);
        c->SetTableName("people");
        c->SetExclusive(exclusive);
        return c;
    }
    static void PutNotes(TDataCursor& c, std::vector<uint8_t>& rec, const std::string& notes) {
        uint32_t size = 0;
        ASSERT_EQ(c.OpenBlob(4, rec.data(), 2, false, true, size), 0);
        ASSERT_EQ(c.TruncateBlob(4, rec.data(), 0, false), 0);
        ASSERT_EQ(c.PutBlob(4, rec.data(), 0, notes.data(), static_cast<uint32_t>(notes.size()), false), 0);
    }
    // Appends a person with only a name.
    static void AppendNamed(TDataCursor& c, std::vector<uint8_t>& rec, const std::string& name) {
        c.InitRecordBuffer(rec.data());
        SetFieldString(rec.data(), c.GetFieldDesc(2), name, 0, 0);
        c.AppendRecord(rec.data(), false);
    }
    static bool StandOn(TDataCursor& c, std::vector<uint8_t>& rec, int32_t id) {
        c.SetCurrentIndex(RecordOrderIndex);
        c.SetToBegin();
        while (c.GetNextRecord(rec.data()) == 0)
            if (GetRecordId(rec.data()) == id) return true;
        return false;
    }
    // Runs op in a child process on a session and cursor of its own, killed with SIGKILL at its
    // k-th write; true when the op ended before that write, false when the kill came (a failure
    // of the op's own fails the test).
    bool WriterEndsBeforeWrite(int k, bool durable, TOp op) {
        const pid_t pid = fork();
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
            return true;
        }
        if (pid == 0) {
            int code = 0;
            try {
                auto childSession = std::make_unique<TDataSession>();
                childSession->SetForceBufferFlush(durable);
                auto c = std::make_unique<TDataCursor>(childSession->OpenDirectory("Child", folder));
                c->SetTableName("people");
                c->OpenCursor();
                TFaultScope stop(folder, [k](int n) {
                    if (n == k) raise(SIGKILL);
                    return std::optional<TWriteFault>();
                });
                Run(op, *c);
            } catch (...) {
                code = 3;
            }
            _exit(code);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status)) return false;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
        return true;
    }
    // Runs the operation through a shared cursor; raises what the write raises.
    static void Run(TOp op, TDataCursor& c) {
        std::vector<uint8_t> rec = c.NewRecordBuffer();
        TUndoBlobs freeBlobs{c};
        switch (op) {
        case TOp::Append:
            c.InitRecordBuffer(rec.data());
            SetFieldString(rec.data(), c.GetFieldDesc(2), "Newcomer", 0, 0);
            PutNotes(c, rec, Notes(1500, 'z'));
            c.AppendRecord(rec.data(), true);
            break;
        case TOp::ModifyKeyAndNotes:
        case TOp::ShrinkNotes:
            ASSERT_TRUE(StandOn(c, rec, op == TOp::ShrinkNotes ? 6 : 3));
            ASSERT_EQ(c.GetCurrentRecord(rec.data(), true), 0);
            if (op == TOp::ModifyKeyAndNotes) {
                SetFieldString(rec.data(), c.GetFieldDesc(2), "Changed", 0, 0);
                PutNotes(c, rec, Notes(2000, 'y'));
            } else {
                PutNotes(c, rec, "tiny words");
            }
            c.ModifyRecord(rec.data(), true, true);
            break;
        case TOp::Delete:
            ASSERT_TRUE(StandOn(c, rec, 9));
            c.DeleteRecord(rec.data(), true);
            break;
        }
    }
    struct TUndoBlobs {
        TDataCursor& C;
        ~TUndoBlobs() {
            C.FreeAllBlobs(true);
            C.CancelRecord();
        }
    };
    static TPeople Apply(TOp op, TPeople people) {
        switch (op) {
        case TOp::Append:
            people[13] = {"Newcomer", -1, Notes(1500, 'z')};
            break;
        case TOp::ModifyKeyAndNotes:
            people[3].Name = "Changed";
            people[3].Notes = Notes(2000, 'y');
            break;
        case TOp::ShrinkNotes:
            people[6].Notes = "tiny words";
            break;
        case TOp::Delete:
            people.erase(9);
            break;
        }
        return people;
    }
    // The people as a cursor reads them (the same cursor: what this process's caches hold).
    static TPeople ReadWith(TDataCursor& c) {
        TPeople people;
        std::vector<uint8_t> rec = c.NewRecordBuffer();
        c.SetCurrentIndex(RecordOrderIndex);
        c.SetToBegin();
        while (c.GetNextRecord(rec.data()) == 0) {
            TPerson p;
            p.Name = GetFieldString(rec.data(), c.GetFieldDesc(2));
            bool blank = false;
            uint8_t v[ValueBufferSize] = {};
            c.GetFieldValue(3, rec.data(), blank, v);
            p.Count = blank ? -1 : ReadInt32LE(v);
            uint32_t size = 0;
            if (c.OpenBlob(4, rec.data(), 1, false, false, size) == 0) {
                p.Notes.assign(size, '\0');
                uint32_t read = 0;
                if (size) c.GetBlob(4, rec.data(), 0, p.Notes.data(), size, read, false);
                c.FreeBlob(4, rec.data(), false);
            }
            people[GetRecordId(rec.data())] = p;
        }
        return people;
    }
    TPeople ReadIn(TDataDirectory* dir) {
        auto c = CursorIn(dir, false);
        c->OpenCursor();
        return ReadWith(*c);
    }
    // Verification, or repair, through RepairTable; the log lines for the failure message.
    bool Check(TDataDirectory* dir, bool verifyOnly, std::string* log = nullptr) {
        TCursorCallbacks callbacks;
        std::string lines;
        callbacks.SetLogCallback(nullptr,
                                 [&](void*, TDataCursor*, const std::string& line) { lines += line + "\n"; });
        auto c = CursorIn(dir, true);
        const bool sound = RepairTable(*c, callbacks, {.VerifyOnly = verifyOnly});
        if (log) *log = lines;
        return sound;
    }
    TFiles Files(const std::string& dir) const {
        TFiles files;
        for (const char* name : TableFiles) {
            std::ifstream in(dir + "/" + name, std::ios::binary);
            files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return files;
    }
    void PutFiles(const std::string& dir, const TFiles& files) const {
        std::filesystem::create_directories(dir);
        for (size_t i = 0; i < files.size(); ++i) {
            std::ofstream out(dir + "/" + TableFiles[i], std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(files[i].data()),
                      static_cast<std::streamsize>(files[i].size()));
        }
    }
    // Runs the operation through a cursor of its own on the shared table.
    void RunShared(TOp op) {
        auto c = CursorIn(directory, false);
        c->OpenCursor();
        Run(op, *c);
    }
    // The journal holds a durable log.
    bool JournalIsLog() const {
        const std::vector<uint8_t> bytes = ReadJournal();
        return bytes.size() >= 8 && std::string(bytes.begin(), bytes.begin() + 8) == "TBLJRNL2";
    }
    std::vector<uint8_t> ReadJournal() const {
        std::ifstream in(folder + "/people.JNL", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The unit a unit's journal holds, as a take-back reads it; of a log, its last unit.
    std::optional<TJournalUnit> JournalUnit() const {
        const std::vector<uint8_t> bytes = ReadJournal();
        if (bytes.size() < static_cast<size_t>(TTableJournal::HeaderSize)) return std::nullopt;
        TTableJournal journal(nullptr);
        journal.SetFileName(folder + "/people.JNL");
        std::optional<TJournalUnit> unit;
        if (JournalIsLog()) {
            journal.Open();
            std::vector<TJournalUnit> units = journal.ReadLog();
            if (!units.empty()) unit = std::move(units.back());
        } else {
            unit = journal.ReadUnit(ReadUInt16LE(bytes.data() + 16));
        }
        journal.Close();
        return unit;
    }
    // The files and journal as a kill leaves them at the last write of the operation (the marker
    // set), run through a shared cursor.
    struct TCut {
        TFiles Files;
        std::vector<uint8_t> Journal;
    };
    TCut CutAtLastWrite(TOp op) {
        TCut cut;
        TFaultScope copy(folder, [&](int) {
            const TFiles now = Files(folder);
            if (now[0][DataHeaderOffset::WriteInProgress] != 0) {
                cut.Files = now;
                cut.Journal = ReadJournal();
            }
            return std::optional<TWriteFault>();
        });
        auto c = CursorIn(directory, false);
        c->OpenCursor();
        Run(op, *c);
        return cut;
    }
    // The code an open of a shared cursor raises (0 when it opens).
    int OpenCode(TDataDirectory* dir) {
        try {
            ReadIn(dir);
        } catch (const ECellarEngineError& e) {
            return e.ErrorCode;
        }
        return 0;
    }
    // A table cut off in the state `files` holds: recognised when its marker is set, repaired to
    // `before` or `after`, and sound.
    void ExpectRepairedWhole(const std::string& where, const TFiles& files, const TPeople& before,
                             const TPeople& after) {
        SCOPED_TRACE(where);
        PutFiles(where, files);
        TDataDirectory* dir = session->OpenDirectory("Cut" + std::to_string(++m_cuts), where);
        const bool marked = files[0].size() > DataHeaderOffset::WriteInProgress &&
                            files[0][DataHeaderOffset::WriteInProgress] != 0;
        EXPECT_EQ(OpenCode(dir), marked ? CELLAR_INDEXCORRUPT : 0);
        std::string log;
        // Unmarked, the table must be sound as it stands: no damage goes unrecognised.
        if (!marked) {
            EXPECT_TRUE(Check(dir, true, &log)) << log;
        }
        Check(dir, false, &log);
        EXPECT_TRUE(Check(dir, true, &log)) << log;
        const TPeople repaired = ReadIn(dir);
        EXPECT_TRUE(repaired == before || repaired == after) << "a mix of the states before and after";
        std::filesystem::remove_all(where);
    }
    int m_cuts = 0;
};

// Every write of each operation fails in turn (a full disk: half the bytes, then ENOSPC): the
// files are byte for byte as before, the same cursor reads the same people, the table verifies
// sound, and the operation then succeeds. Durable, the journal's writes fail too, and a power cut
// right after the failure never brings the failed write back.
TEST_F(WriteFaultTest, AFailedWriteLeavesTheTableAsItWas) {
    CreateTable(directory);
    const TFiles original = Files(folder);
    const TPeople before = ReadPeople();
    const auto reset = [&] {
        PutFiles(folder, original);
        std::filesystem::remove(folder + "/people.JNL");
    };
    for (const bool durable : {false, true})
        for (const TOpCase& op : OpCases) {
            SCOPED_TRACE(std::string(op.Name) + (durable ? ", durable" : ""));
            session->SetForceBufferFlush(durable);
            int writes = 0;
            {
                reset();
                TFaultScope count(folder, [](int) { return std::optional<TWriteFault>(); });
                auto c = CursorIn(directory, false);
                c->OpenCursor();
                Run(op.Op, *c);
                writes = count.Writes;
            }
            ASSERT_GT(writes, 3);
            for (int k = 1; k <= writes; ++k) {
                SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(writes));
                reset();
                auto c = CursorIn(directory, false);
                c->OpenCursor();
                {
                    TFaultScope fail(folder, [k](int n) {
                        return n == k ? std::optional<TWriteFault>({ENOSPC, 100}) : std::nullopt;
                    });
                    try {
                        Run(op.Op, *c);
                        ADD_FAILURE() << "the failed write was not reported";
                    } catch (const ECellarEngineError& e) {
                        EXPECT_EQ(e.ErrorCode, CELLAR_WRITEERR);
                    }
                }
                EXPECT_TRUE(Files(folder) == original) << "the files changed";
                EXPECT_EQ(ReadWith(*c), before);
                c->CloseCursor(false);
                if (durable) {
                    const std::string where = folder + "/cut";
                    PutFiles(where, Files(folder));
                    std::filesystem::copy_file(folder + "/people.JNL", where + "/people.JNL");
                    SetBootIdForTesting(TBootId{0x42});
                    TScopeExit realBoot([] { SetBootIdForTesting(std::nullopt); });
                    EXPECT_EQ(ReadIn(session->OpenDirectory("Cut" + std::to_string(++m_cuts), where)), before)
                        << "the failed write came back after a power cut";
                    std::filesystem::remove_all(where);
                }
                std::string log;
                EXPECT_TRUE(Check(directory, true, &log)) << log;
                c->OpenCursor();
                Run(op.Op, *c);
                EXPECT_EQ(ReadWith(*c), Apply(op.Op, before));
                c->CloseCursor(false);
                EXPECT_TRUE(Check(directory, true, &log)) << log;
            }
        }
}

// A post that fails leaves the caller's BLOB values open as they were: posting the same buffer
// again, once there is room, stores them (nothing the user typed is lost to a full disk).
TEST_F(WriteFaultTest, AFailedPostKeepsTheCallersBlobValuesForTheRetry) {
    CreateTable(directory);
    const TFiles original = Files(folder);
    const TPeople before = ReadPeople();
    for (const TOp op : {TOp::Append, TOp::ModifyKeyAndNotes}) {
        for (int k = 1;; ++k) {
            SCOPED_TRACE((op == TOp::Append ? "append, write " : "modify, write ") + std::to_string(k));
            PutFiles(folder, original);
            auto c = CursorIn(directory, false);
            c->OpenCursor();
            std::vector<uint8_t> rec = c->NewRecordBuffer();
            TUndoBlobs freeBlobs{*c};
            if (op == TOp::Append) {
                c->InitRecordBuffer(rec.data());
                SetFieldString(rec.data(), c->GetFieldDesc(2), "Newcomer", 0, 0);
                PutNotes(*c, rec, Notes(1500, 'z'));
            } else {
                ASSERT_TRUE(StandOn(*c, rec, 3));
                ASSERT_EQ(c->GetCurrentRecord(rec.data(), true), 0);
                SetFieldString(rec.data(), c->GetFieldDesc(2), "Changed", 0, 0);
                PutNotes(*c, rec, Notes(2000, 'y'));
            }
            bool failed = false;
            {
                TFaultScope fail(folder, [k](int n) {
                    return n == k ? std::optional<TWriteFault>({ENOSPC, 100}) : std::nullopt;
                });
                try {
                    if (op == TOp::Append)
                        c->AppendRecord(rec.data(), true);
                    else
                        c->ModifyRecord(rec.data(), true, true);
                } catch (const ECellarEngineError& e) {
                    EXPECT_EQ(e.ErrorCode, CELLAR_WRITEERR);
                    failed = true;
                }
            }
            if (!failed) break; // every write of the post has been failed once
            if (op == TOp::Append)
                c->AppendRecord(rec.data(), true);
            else
                c->ModifyRecord(rec.data(), true, true);
            EXPECT_EQ(ReadWith(*c), Apply(op, before));
            c->CloseCursor(false);
            std::string log;
            EXPECT_TRUE(Check(directory, true, &log)) << log;
        }
    }
}

// A table held exclusively keeps its writes until it is closed: a close whose flush fails at any
// write reports it and leaves the files as they were before the flush, sound.
TEST_F(WriteFaultTest, AFailedFlushOfAnExclusiveTableLeavesTheFilesAsTheyWere) {
    CreateTable(directory);
    const TFiles original = Files(folder);
    const TPeople before = ReadPeople();
    auto appendThree = [&](TDataCursor& c) {
        for (int i = 0; i < 3; ++i)
            Run(TOp::Append, c);
    };
    int writes = 0;
    {
        TFaultScope count(folder, [](int) { return std::optional<TWriteFault>(); });
        auto c = CursorIn(directory, true);
        c->OpenCursor();
        appendThree(*c);
        const int beforeClose = count.Writes;
        c->CloseCursor(false);
        writes = count.Writes - beforeClose;
    }
    ASSERT_GT(writes, 3);
    for (int k = 1; k <= writes; ++k) {
        SCOPED_TRACE("write " + std::to_string(k) + " of the close");
        PutFiles(folder, original);
        auto c = CursorIn(directory, true);
        c->OpenCursor();
        appendThree(*c);
        TFaultScope fail(folder, [k](int n) {
            return n == k ? std::optional<TWriteFault>({EIO, 0}) : std::optional<TWriteFault>();
        });
        try {
            c->CloseCursor(false);
            ADD_FAILURE() << "the failed flush was not reported";
        } catch (const ECellarEngineError& e) {
            EXPECT_EQ(e.ErrorCode, CELLAR_WRITEERR);
        }
        EXPECT_TRUE(Files(folder) == original) << "the files changed";
        EXPECT_EQ(ReadPeople(), before);
        EXPECT_TRUE(Check(directory, true));
    }
}

// The files as a kill -9 would leave them before each write of each operation (copied at that
// moment), but without their journal (a table torn by an engine that kept none, or whose journal
// was lost): the open refuses a marked table with 8965, and repair gives the table before or after
// the operation, sound. A modify never leaves the old fields with the new notes or the new fields
// without notes, a delete never a live record whose chain went to the free list.
TEST_F(WriteFaultTest, EveryCutOffPointIsRecognisedAndRepaired) {
    CreateTable(directory);
    const TFiles original = Files(folder);
    const TPeople before = ReadPeople();
    for (const TOpCase& op : OpCases) {
        SCOPED_TRACE(op.Name);
        PutFiles(folder, original);
        std::vector<TFiles> cuts;
        {
            TFaultScope copy(folder, [&](int) {
                cuts.push_back(Files(folder));
                return std::optional<TWriteFault>();
            });
            auto c = CursorIn(directory, false);
            c->OpenCursor();
            Run(op.Op, *c);
        }
        cuts.push_back(Files(folder));
        const TPeople after = Apply(op.Op, before);
        ASSERT_EQ(ReadPeople(), after);
        for (size_t k = 0; k < cuts.size(); ++k)
            ExpectRepairedWhole(folder + "/cut" + std::to_string(k), cuts[k], before, after);
    }
}

// A second process killed (SIGKILL, by itself) at each write of an operation, the journal's
// included, writing without and with a durable log: this process's cursor, open from before,
// reads at its next operation (a read, or a transaction) exactly the table before or after the
// operation, in every index's order, with no error and no repair, and the table verifies sound as
// it stands. The journal the last iteration left beside the restored files is stale; it must
// never be applied.
TEST_F(WriteFaultTest, AWriterKilledAtAnyWriteIsTakenBackByTheNextOperation) {
    CreateTable(directory);
    const TFiles original = Files(folder);
    const TPeople before = ReadPeople();
    for (const bool durable : {false, true})
        for (const TOpCase& op : OpCases) {
            SCOPED_TRACE(std::string(op.Name) + (durable ? ", durable" : ""));
            const TPeople after = Apply(op.Op, before);
            uint64_t rolledBack = 0;
            bool finished = false;
            for (int k = 1; !finished; ++k) {
                SCOPED_TRACE("killed at write " + std::to_string(k));
                ASSERT_LT(k, 200);
                PutFiles(folder, original);
                auto survivor = CursorIn(directory, false);
                survivor->OpenCursor();
                ASSERT_EQ(ReadWith(*survivor), before);
                finished = WriterEndsBeforeWrite(k, durable, op.Op);
                const TJournalCounts was = JournalCounts();
                // Every other time the survivor's next step is a transaction, whose reads take no lock.
                const bool inTransaction = k % 2 == 0;
                if (inTransaction) directory->StartTransaction();
                const TPeople seen = ReadWith(*survivor);
                rolledBack += JournalCounts().RollBacks - was.RollBacks;
                EXPECT_TRUE(seen == before || seen == after) << "neither the table before nor after";
                if (finished) {
                    EXPECT_EQ(seen, after);
                }
                // The indexes hold the records read: by id, and by name (then id).
                std::vector<int32_t> byId, byName;
                for (const auto& [id, person] : seen)
                    byId.push_back(id);
                byName = byId;
                std::stable_sort(byName.begin(), byName.end(),
                                 [&](int32_t a, int32_t b) { return seen.at(a).Name < seen.at(b).Name; });
                for (const auto& [index, expected] : {std::pair{0, byId}, std::pair{1, byName}}) {
                    std::vector<int32_t> order;
                    std::vector<uint8_t> rec = survivor->NewRecordBuffer();
                    survivor->SetCurrentIndex(index);
                    survivor->SetToBegin();
                    while (survivor->GetNextRecord(rec.data()) == 0)
                        order.push_back(GetRecordId(rec.data()));
                    EXPECT_EQ(order, expected) << "index " << index;
                }
                if (inTransaction) directory->Commit(true, false);
                survivor->CloseCursor(false);
                std::string log;
                EXPECT_TRUE(Check(directory, true, &log)) << log;
            }
            EXPECT_GT(rolledBack, 0u) << "no kill left a write to take back";
        }
}

// A writer killed with its marker set leaves a journal that only its own unit may use: a damaged
// journal, a missing one, or one of another unit is never applied, and the table is refused until a
// repair, with 8966 for a damaged journal and else with 8965, as a torn table of an older engine is.
TEST_F(WriteFaultTest, AJournalThatIsNotTheCutOffWritesOwnIsNeverApplied) {
    CreateTable(directory);
    const TPeople before = ReadPeople();
    const TPeople after = Apply(TOp::ModifyKeyAndNotes, before);
    // The files and journal as a kill leaves them at the last write of a modify.
    const auto [cut, cutJournal] = CutAtLastWrite(TOp::ModifyKeyAndNotes);
    ASSERT_FALSE(cut.empty());
    // Another unit's journal: the one the next write leaves.
    {
        auto c = CursorIn(directory, false);
        c->OpenCursor();
        Run(TOp::Delete, *c);
    }
    const std::vector<uint8_t> otherJournal = ReadJournal();
    ASSERT_GT(cutJournal.size(), static_cast<size_t>(TTableJournal::HeaderSize));
    std::vector<uint8_t> damagedHeader = cutJournal;
    damagedHeader[TTableJournal::HeaderSize / 2] ^= 0x40;
    struct TCase {
        const char* Name;
        std::optional<std::vector<uint8_t>> Journal;
        uint16_t Code;
    };
    const TCase cases[] = {{"no journal", std::nullopt, CELLAR_INDEXCORRUPT},
                           {"damaged header", damagedHeader, CELLAR_JOURNALCORRUPT},
                           {"another unit's journal", otherJournal, CELLAR_INDEXCORRUPT},
                           {"the unit's own journal", cutJournal, 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string where = folder + "/j" + std::to_string(++m_cuts);
        PutFiles(where, cut);
        if (c.Journal) {
            std::ofstream out(where + "/people.JNL", std::ios::binary);
            out.write(reinterpret_cast<const char*>(c.Journal->data()),
                      static_cast<std::streamsize>(c.Journal->size()));
        }
        TDataDirectory* dir = session->OpenDirectory("Journal" + std::to_string(m_cuts), where);
        const bool own = c.Journal == cutJournal;
        EXPECT_EQ(OpenCode(dir), c.Code);
        std::string log;
        if (own) {
            EXPECT_EQ(ReadIn(dir), before);
            EXPECT_TRUE(Check(dir, true, &log)) << log;
        } else {
            Check(dir, false, &log);
            EXPECT_TRUE(Check(dir, true, &log)) << log;
            const TPeople repaired = ReadIn(dir);
            EXPECT_TRUE(repaired == before || repaired == after);
        }
    }
}

// A process that may not write the table (its files read-only to it) meets a cut-off write that
// the journal can take back: the open, and a verification, tell that the table waits for a program
// that may write it (not damage); a durable log begun under another boot the same. Once a
// program that may write the table opens it, the write is taken back and the table is sound. A
// cut-off write without its journal stays damage (8965) for the reader too, and one with a damaged
// journal is refused naming it (8966).
TEST_F(WriteFaultTest, AReaderThatMayNotWriteIsToldTheTableWaitsForAWriter) {
    CreateTable(directory);
    const TPeople before = ReadPeople();
    const auto [cut, cutJournal] = CutAtLastWrite(TOp::ModifyKeyAndNotes);
    ASSERT_FALSE(cut.empty());
    std::vector<uint8_t> damagedJournal = cutJournal;
    damagedJournal[9] ^= 0x10;
    // The modify done; a durable delete after it leaves a log.
    session->SetForceBufferFlush(true);
    RunShared(TOp::Delete);
    const TFiles logged = Files(folder);
    const std::vector<uint8_t> log = ReadJournal();
    ASSERT_TRUE(JournalIsLog());
    struct TCase {
        const char* Name;
        const TFiles* Files;
        const std::vector<uint8_t>* Journal;
        uint16_t Code;
        bool OtherBoot;
    };
    const TCase cases[] = {
        {"a cut-off write with its journal", &cut, &cutJournal, CELLAR_WRITEPENDING, false},
        {"a cut-off write without a journal", &cut, nullptr, CELLAR_INDEXCORRUPT, false},
        {"a cut-off write with a damaged journal", &cut, &damagedJournal, CELLAR_JOURNALCORRUPT, false},
        {"a log of another boot", &logged, &log, CELLAR_WRITEPENDING, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string where = folder + "/ro" + std::to_string(++m_cuts);
        PutFiles(where, *c.Files);
        std::vector<std::string> paths{where};
        for (const char* name : TableFiles)
            paths.push_back(where + "/" + name);
        if (c.Journal) {
            std::ofstream(where + "/people.JNL", std::ios::binary)
                .write(reinterpret_cast<const char*>(c.Journal->data()),
                       static_cast<std::streamsize>(c.Journal->size()));
            paths.push_back(where + "/people.JNL");
        }
        const TFiles stored = Files(where);
        for (const std::string& path : paths)
            ASSERT_EQ(chmod(path.c_str(), path == where ? 0555 : 0444), 0) << path;
        std::optional<TScopeExit<std::function<void()>>> realBoot;
        if (c.OtherBoot) {
            SetBootIdForTesting(TBootId{0x42});
            realBoot.emplace([] { SetBootIdForTesting(std::nullopt); });
        }
        RunUnprivileged({folder, where, paths[1], paths[2], paths[3]}, [&] {
            auto readerSession = std::make_unique<TDataSession>();
            TDataDirectory* dir = readerSession->OpenDirectory("Reader", where);
            try {
                auto reader = CursorIn(dir, false);
                reader->OpenCursor();
                ReadWith(*reader);
                ADD_FAILURE() << "the reader read the table";
            } catch (const ECellarEngineError& e) {
                EXPECT_EQ(e.ErrorCode, c.Code) << e.what();
                if (c.Code == CELLAR_WRITEPENDING) {
                    EXPECT_NE(std::string(e.what()).find("waits for a program that may write it"),
                              std::string::npos)
                        << e.what();
                }
            }
            if (c.Code != CELLAR_WRITEPENDING) return;
            std::string lines;
            try {
                Check(dir, true, &lines);
                ADD_FAILURE() << "verified: " << lines;
            } catch (const ECellarEngineError& e) {
                EXPECT_EQ(e.ErrorCode, CELLAR_WRITEPENDING) << e.what();
            }
        });
        EXPECT_TRUE(Files(where) == stored) << "the reader changed the files";
        if (c.Code != CELLAR_WRITEPENDING) continue;
        for (const std::string& path : paths)
            ASSERT_EQ(chmod(path.c_str(), path == where ? 0700 : 0600), 0) << path;
        TDataDirectory* dir = session->OpenDirectory("Writer" + std::to_string(m_cuts), where);
        const TPeople read = ReadIn(dir);
        EXPECT_EQ(read, c.OtherBoot ? Apply(TOp::Delete, Apply(TOp::ModifyKeyAndNotes, before)) : before);
        std::string lines;
        EXPECT_TRUE(Check(dir, true, &lines)) << lines;
    }
}

// Headers that a cursor without any lock finds changed while another process is still writing
// belong to a unit that may yet be cut off and taken back, and the counters they carry then come
// again with other contents (the next write moves them from where the take-back left them). A
// cursor must not keep such headers: here it sees an append cut off after its headers were
// written, the append is taken back and a modify committed (by other processes, as their files
// show), and the cursor then deletes a record; the table must verify sound with the records of
// the modify and the delete.
TEST_F(WriteFaultTest, HeadersOfAWriteThatIsTakenBackAreNeverKept) {
    CreateTable(directory);
    const TFiles original = Files(folder);
    const TPeople before = ReadPeople();
    // The append as a kill leaves it at its last write: every header written, the marker set.
    const auto [cut, cutJournal] = CutAtLastWrite(TOp::Append);
    ASSERT_FALSE(cut.empty());
    // A modify committed on the table before the append: its data and index counters are the
    // append's.
    PutFiles(folder, original);
    {
        auto c = CursorIn(directory, false);
        c->OpenCursor();
        Run(TOp::ModifyKeyAndNotes, *c);
    }
    const TFiles modified = Files(folder);
    for (size_t f = 0; f < 2; ++f)
        ASSERT_EQ(ReadInt32LE(modified[f].data()), ReadInt32LE(cut[f].data()))
            << TableFiles[f] << ": the scenario needs the modify to move the counters as far as the append";
    PutFiles(folder, original);
    auto survivor = CursorIn(directory, false);
    survivor->OpenCursor();
    ASSERT_EQ(ReadWith(*survivor), before);
    PutFiles(folder, cut);
    {
        std::ofstream out(folder + "/people.JNL", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(cutJournal.data()),
                  static_cast<std::streamsize>(cutJournal.size()));
    }
    // The count comes from the index header alone: a count of the cut-off append is never seen.
    EXPECT_EQ(survivor->GetRecordCount(), static_cast<int32_t>(before.size()));
    PutFiles(folder, modified);
    Run(TOp::Delete, *survivor);
    survivor->CloseCursor(false);
    std::string log;
    EXPECT_TRUE(Check(directory, true, &log)) << log;
    EXPECT_EQ(ReadPeople(), Apply(TOp::Delete, Apply(TOp::ModifyKeyAndNotes, before)));
}

// A unit's journal keeps what its writes overwrote, each byte once, as the file held it before
// the unit: every byte the unit changed below a file's old end lies in an image, every image
// equals the file before the unit, and no byte is kept twice (a modify flushes its buffers twice,
// and a page written twice keeps its first image only). The cursor has written before, so the
// images of the pages it keeps cached are taken from memory, which must not be stale.
TEST_F(WriteFaultTest, TheJournalKeepsEachOverwrittenByteOnceAsItWasBefore) {
    CreateTable(directory);
    const TFiles original = Files(folder);
    for (const TOpCase& op : OpCases) {
        SCOPED_TRACE(op.Name);
        PutFiles(folder, original);
        TFiles before, after;
        {
            auto c = CursorIn(directory, false);
            c->OpenCursor();
            ReadWith(*c);
            Run(TOp::Append, *c);
            before = Files(folder);
            Run(op.Op, *c);
            after = Files(folder);
            c->CloseCursor(false);
        }
        const std::optional<TJournalUnit> unit = JournalUnit();
        ASSERT_TRUE(unit.has_value());
        std::vector<std::vector<bool>> kept;
        for (size_t f = 0; f < before.size(); ++f) {
            EXPECT_EQ(unit->OldSizes[f], static_cast<int64_t>(before[f].size())) << TableFiles[f];
            kept.emplace_back(before[f].size(), false);
        }
        size_t twice = 0;
        for (const TJournalImage& image : unit->Images) {
            const std::vector<uint8_t>& was = before[static_cast<size_t>(image.File)];
            ASSERT_LE(image.Offset + static_cast<int64_t>(image.Bytes.size()),
                      static_cast<int64_t>(was.size()));
            EXPECT_TRUE(std::equal(image.Bytes.begin(), image.Bytes.end(), was.begin() + image.Offset))
                << TableFiles[image.File] << " at " << image.Offset << ": not what the file held";
            std::vector<bool>& mine = kept[static_cast<size_t>(image.File)];
            for (size_t k = 0; k < image.Bytes.size(); ++k) {
                const size_t at = static_cast<size_t>(image.Offset) + k;
                twice += mine[at] ? 1 : 0;
                mine[at] = true;
            }
        }
        EXPECT_EQ(twice, 0u) << "bytes kept twice";
        for (size_t f = 0; f < before.size(); ++f) {
            size_t unkept = 0;
            for (size_t i = 0; i < std::min(before[f].size(), after[f].size()); ++i)
                unkept += before[f][i] != after[f][i] && !kept[f][i] ? 1 : 0;
            EXPECT_EQ(unkept, 0u) << TableFiles[f] << ": overwritten bytes without a before-image";
        }
    }
}

// With one index page cached, text index pages are written out in the middle of an operation
// (120 words added, back and forth over the leaves) and written again at its end; the journal
// then keeps only the runs each write changes. Taken back from it, the files are as before.
TEST_F(WriteFaultTest, AUnitThatWritesAPageTwiceIsTakenBackWhole) {
    CreateTable(directory);
    session->IndexBufferBytes = 8192;
    const auto words = [](int from, int count, int step) {
        std::string text;
        for (int k = 0; k < count; ++k)
            text += "w" + std::to_string(10000 + (from + k * step) % 4000) + " ";
        return text;
    };
    auto c = CursorIn(directory, false);
    c->OpenCursor();
    std::vector<uint8_t> rec = c->NewRecordBuffer();
    for (int i = 0; i < 200; ++i) {
        c->InitRecordBuffer(rec.data());
        SetFieldString(rec.data(), c->GetFieldDesc(2), "W" + std::to_string(i), 0, 0);
        PutNotes(*c, rec, words(i * 20, 10, 2));
        c->AppendRecord(rec.data(), false);
        c->FreeAllBlobs(true);
    }
    const TFiles before = Files(folder);
    ASSERT_TRUE(StandOn(*c, rec, 3));
    ASSERT_EQ(c->GetCurrentRecord(rec.data(), true), 0);
    // Odd numbers between the even ones already there, in an order that goes back and forth.
    PutNotes(*c, rec, words(1, 120, 1999));
    c->ModifyRecord(rec.data(), true, true);
    c->FreeAllBlobs(true);
    const TFiles after = Files(folder);
    c->CloseCursor(false);
    ASSERT_NE(after[1], before[1]);

    const std::optional<TJournalUnit> unit = JournalUnit();
    ASSERT_TRUE(unit.has_value());
    TFiles restored = after;
    for (size_t f = 0; f < restored.size(); ++f)
        if (unit->OldSizes[f] >= 0) restored[f].resize(static_cast<size_t>(unit->OldSizes[f]));
    for (auto it = unit->Images.rbegin(); it != unit->Images.rend(); ++it) {
        std::vector<uint8_t>& file = restored[static_cast<size_t>(it->File)];
        ASSERT_LE(it->Offset + static_cast<int64_t>(it->Bytes.size()), static_cast<int64_t>(file.size()));
        std::copy(it->Bytes.begin(), it->Bytes.end(), file.begin() + it->Offset);
    }
    for (size_t f = 0; f < restored.size(); ++f)
        EXPECT_TRUE(restored[f] == before[f]) << TableFiles[f] << ": not as before once taken back";
}

// Plain and durable (the unit keeps a log): the journal's images must be the same.
class PlainAndDurableTest : public WriteFaultTest, public ::testing::WithParamInterface<bool> {};

// A write announced with its old and new bytes keeps images of the runs that change only. A
// second write of the unit between those runs, over a byte the first left as it was, needs an
// image of its own: taken back, the file is as it was.
TEST_P(PlainAndDurableTest, ASecondWriteInsideAnAnnouncedRangeIsTakenBack) {
    session->SetForceBufferFlush(GetParam());
    CreateTable(directory);
    auto c = CursorIn(directory, false);
    c->OpenCursor();
    TDataTable& t = *c->Table();
    const TFiles original = Files(folder);
    ASSERT_GT(original[1].size(), 4096u + 400u);
    t.WriteLock();
    {
        TTableWriteUnit unit(t);
        TIndexFile& index = t.IndexFile();
        const int64_t at = 4096 + 16;
        std::vector<uint8_t> old(original[1].begin() + at, original[1].begin() + at + 384);
        std::vector<uint8_t> now = old;
        now[0] ^= 0xFF;
        now[383] ^= 0xFF;
        index.ExpectWrite(at, 384, old.data(), now.data());
        index.WriteBufferAt(at, now.data(), 1);
        index.WriteBufferAt(at + 383, now.data() + 383, 1);
        const uint8_t other = static_cast<uint8_t>(old[200] ^ 0xFF);
        index.WriteBufferAt(at + 200, &other, 1);
        EXPECT_EQ(JournalIsLog(), GetParam());
        // Not committed: the unit is taken back.
    }
    t.WriteUnlock();
    c->CloseCursor(false);
    EXPECT_TRUE(Files(folder) == original);
}

// A later write of a unit that starts before an earlier write's image and covers it keeps an image
// of its own, taken from the file as the earlier write left it: taken back (by the unit itself, or
// from its journal after its process was killed) the images go back newest first, so the file holds
// the older, true bytes. And the data header, whose image clears the marker, goes back last: no
// byte of the unit is put back once a reader without a lock could see the marker cleared.
TEST_P(PlainAndDurableTest, AWriteOverAnEarlierWritesImageIsTakenBackToTheTrueBytes) {
    session->SetForceBufferFlush(GetParam());
    CreateTable(directory);
    const TFiles original = Files(folder);
    ASSERT_GT(original[1].size(), 4096u + 400u);
    const int64_t at = 4096 + 120;
    const auto write = [&](TDataTable& t) {
        TIndexFile& index = t.IndexFile();
        const std::vector<uint8_t> first(16, 0xAB), second(64, 0xCD);
        index.WriteBufferAt(at, first.data(), static_cast<int64_t>(first.size()));
        index.WriteBufferAt(at - 24, second.data(), static_cast<int64_t>(second.size()));
    };
    // Every write of the take-back to the table's files, and whether the marker was set before it.
    const auto watchTakeBack = [&] {
        auto markerSetBefore = std::make_shared<std::vector<bool>>();
        SetWriteFaultHookForTesting([this, markerSetBefore](const std::string& name, int64_t, int64_t) {
            if (name.rfind(folder + "/people.", 0) == 0 && name != folder + "/people.JNL")
                markerSetBefore->push_back(Files(folder)[0][DataHeaderOffset::WriteInProgress] != 0);
            return std::optional<TWriteFault>();
        });
        return markerSetBefore;
    };
    const auto expectMarkerClearedLast = [](const std::vector<bool>& markerSetBefore) {
        ASSERT_FALSE(markerSetBefore.empty());
        for (size_t i = 0; i < markerSetBefore.size(); ++i)
            EXPECT_TRUE(markerSetBefore[i]) << "write " << i + 1 << " of " << markerSetBefore.size()
                                            << " of the take-back came after the marker was cleared";
    };
    {
        SCOPED_TRACE("taken back by the unit");
        auto c = CursorIn(directory, false);
        c->OpenCursor();
        TDataTable& t = *c->Table();
        t.WriteLock();
        std::shared_ptr<std::vector<bool>> seen;
        {
            std::optional<TTableWriteUnit> unit(std::in_place, t);
            write(t);
            seen = watchTakeBack();
            unit.reset(); // not committed: taken back
            SetWriteFaultHookForTesting({});
        }
        t.WriteUnlock();
        c->CloseCursor(false);
        EXPECT_TRUE(Files(folder) == original);
        expectMarkerClearedLast(*seen);
    }
    {
        SCOPED_TRACE("taken back from the journal");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto childSession = std::make_unique<TDataSession>();
            childSession->SetForceBufferFlush(GetParam());
            auto c = std::make_unique<TDataCursor>(childSession->OpenDirectory("Child", folder));
            c->SetTableName("people");
            c->OpenCursor();
            TDataTable& t = *c->Table();
            t.WriteLock();
            TTableWriteUnit unit(t);
            write(t);
            raise(SIGKILL);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_NE(Files(folder)[0][DataHeaderOffset::WriteInProgress], 0);
        const std::shared_ptr<std::vector<bool>> seen = watchTakeBack();
        TScopeExit unhook([] { SetWriteFaultHookForTesting({}); });
        EXPECT_EQ(OpenCode(directory), 0);
        SetWriteFaultHookForTesting({});
        EXPECT_TRUE(Files(folder) == original);
        expectMarkerClearedLast(*seen);
    }
}

// A page write covers the bytes from its first change to its last, but the journal keeps only
// what changes: an append to full leaves (the entry count at the front, the entry at the back)
// keeps tens of bytes of the index file, not the leaves between. So does a durable append's log,
// whose every byte is flushed.
TEST_P(PlainAndDurableTest, AnAppendKeepsOnlyTheIndexBytesItChanges) {
    const bool durable = GetParam();
    session->SetForceBufferFlush(durable);
    CreateTable(directory);
    auto c = CursorIn(directory, false);
    c->OpenCursor();
    std::vector<uint8_t> rec = c->NewRecordBuffer();
    const auto append = [&](int i) {
        char name[16];
        std::snprintf(name, sizeof name, "Q%05d", i);
        AppendNamed(*c, rec, name);
    };
    for (int i = 0; i < 400; ++i)
        append(i);
    const TFiles before = Files(folder);
    append(400);
    const TFiles after = Files(folder);
    c->CloseCursor(false);
    const std::optional<TJournalUnit> unit = JournalUnit();
    ASSERT_TRUE(unit.has_value());
    EXPECT_EQ(JournalIsLog(), durable);
    if (durable) {
        EXPECT_TRUE(unit->Committed);
    }
    const std::vector<uint8_t>& was = before[1];
    const std::vector<uint8_t>& now = after[1];
    size_t changed = 0;
    size_t unchanged = 0;
    for (const TJournalImage& image : unit->Images) {
        if (image.File != 1) continue;
        for (size_t k = 0; k < image.Bytes.size(); ++k) {
            const size_t at = static_cast<size_t>(image.Offset) + k;
            ASSERT_LT(at, std::min(was.size(), now.size()));
            (was[at] == now[at] ? unchanged : changed) += 1;
        }
    }
    EXPECT_GT(changed, 0u);
    EXPECT_LT(unchanged, 1024u) << "index bytes kept that the append left as they were";
}

// A cut-off write whose journal is damaged in any part a take-back rests on (its header, the commit
// word or a log's Sealed, any record up to where that points, the file cut short) puts nothing back:
// the files stay byte for byte as the kill left them, the open is refused with an error that names
// the journal, and a repair then leaves the table before or after the write, never a part of it.
// The journal as the kill left it is taken back whole.
TEST_P(PlainAndDurableTest, ADamagedJournalPutsNothingBack) {
    session->SetForceBufferFlush(GetParam());
    CreateTable(directory);
    const TPeople before = ReadPeople();
    const TPeople after = Apply(TOp::ModifyKeyAndNotes, before);
    const auto [cut, cutJournal] = CutAtLastWrite(TOp::ModifyKeyAndNotes);
    session->SetForceBufferFlush(false);
    ASSERT_FALSE(cut.empty());
    ASSERT_EQ(cutJournal.size() >= 8 && std::string(cutJournal.begin(), cutJournal.begin() + 8) == "TBLJRNL2",
              GetParam());
    // Where the records end that the unit's writes may rest on: the commit word's low 40 bits, or
    // a log's Sealed.
    const uint64_t word = ReadUInt64LE(cutJournal.data() + 48);
    const size_t end = static_cast<size_t>(GetParam() ? word : word & ((uint64_t{1} << 40) - 1));
    ASSERT_GT(end, static_cast<size_t>(TTableJournal::HeaderSize));
    ASSERT_LE(end, cutJournal.size());
    const auto flipped = [&](size_t at) {
        std::vector<uint8_t> j = cutJournal;
        j[at] ^= 0x10;
        return j;
    };
    const auto cutTo = [&](size_t size) {
        return std::vector<uint8_t>(cutJournal.begin(),
                                    cutJournal.begin() + static_cast<std::ptrdiff_t>(size));
    };
    struct TCase {
        std::string Name;
        std::vector<uint8_t> Journal;
    };
    std::vector<TCase> cases = {{"header", flipped(9)},
                                {"commit word", flipped(50)},
                                {"cut short", cutTo(end - 1)},
                                {"cut within its header", cutTo(40)}};
    size_t records = 0;
    for (size_t at = TTableJournal::HeaderSize; at < end; ++records) {
        const size_t length = TTableJournal::RecordHeaderSize + ReadUInt32LE(cutJournal.data() + at + 20);
        cases.push_back({"record " + std::to_string(records) + "'s head", flipped(at + 2)});
        cases.push_back({"record " + std::to_string(records) + "'s bytes", flipped(at + length - 1)});
        at += length;
    }
    ASSERT_GE(records, 3u);
    // The cut-off table beside a journal, in a folder of its own.
    const auto cutWith = [&](const std::vector<uint8_t>& journal, std::string& where) {
        where = folder + "/d" + std::to_string(++m_cuts);
        PutFiles(where, cut);
        std::ofstream(where + "/people.JNL", std::ios::binary)
            .write(reinterpret_cast<const char*>(journal.data()),
                   static_cast<std::streamsize>(journal.size()));
        return session->OpenDirectory("Damaged" + std::to_string(m_cuts), where);
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string where;
        TDataDirectory* dir = cutWith(c.Journal, where);
        try {
            ReadIn(dir);
            ADD_FAILURE() << "read with a damaged journal";
        } catch (const ECellarEngineError& e) {
            EXPECT_EQ(e.ErrorCode, CELLAR_JOURNALCORRUPT) << e.what();
            EXPECT_NE(std::string(e.what()).find("journal '" + where + "/people.JNL' of the table"),
                      std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find("is damaged"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(Files(where) == cut) << "a damaged journal put bytes back";
        std::string log;
        Check(dir, false, &log);
        EXPECT_TRUE(Check(dir, true, &log)) << log;
        const TPeople repaired = ReadIn(dir);
        EXPECT_TRUE(repaired == before || repaired == after) << "a mix of the states before and after";
    }
    // Whole, the journal is taken back; so is a unit's journal an older build left (no commit
    // word, its check over bytes 0 to 59), as far as its records check out.
    std::vector<std::vector<uint8_t>> whole = {cutJournal};
    if (!GetParam()) {
        std::vector<uint8_t> old = cutJournal;
        old[7] = '1';
        std::fill(old.begin() + 48, old.begin() + 60, 0);
        WriteUInt32LE(old.data() + 60, static_cast<uint32_t>(crc32(0, old.data(), 60)));
        whole.push_back(old);
    }
    for (const std::vector<uint8_t>& journal : whole) {
        std::string where;
        TDataDirectory* dir = cutWith(journal, where);
        EXPECT_EQ(ReadIn(dir), before);
        std::string log;
        EXPECT_TRUE(Check(dir, true, &log)) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Journals, PlainAndDurableTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Durable" : "Plain";
                         });

// A unit takes the files' old sizes from what its table's last unit left, unless the table changed
// since: after another writer grew the data and BLOB files, the next unit's journal holds the sizes the files
// have, so that a take-back cuts them back to no less and no more.
TEST_F(WriteFaultTest, AUnitTakesTheSizesAnotherWriterLeft) {
    CreateTable(directory);
    auto mine = CursorIn(directory, false);
    mine->OpenCursor();
    Run(TOp::Append, *mine);
    auto otherSession = std::make_unique<TDataSession>();
    auto other = CursorIn(otherSession->OpenDirectory("Other", folder), false);
    other->OpenCursor();
    const TFiles before = Files(folder);
    // The first fills the last free record slot, the second grows the data file.
    Run(TOp::Append, *other);
    Run(TOp::Append, *other);
    const TFiles grown = Files(folder);
    for (size_t f : {0, 2})
        ASSERT_GT(grown[f].size(), before[f].size()) << TableFiles[f];
    const auto expectJournalSizes = [&](const TFiles& sizes) {
        const std::optional<TJournalUnit> unit = JournalUnit();
        ASSERT_TRUE(unit.has_value());
        for (size_t f = 0; f < sizes.size(); ++f)
            EXPECT_EQ(unit->OldSizes[f], static_cast<int64_t>(sizes[f].size())) << TableFiles[f];
    };
    Run(TOp::ModifyKeyAndNotes, *mine);
    expectJournalSizes(grown);
    // An append sees the other writer's change when it takes the write lock, where the headers
    // are checked against the files' sizes: the unit takes those.
    const TFiles modified = Files(folder);
    Run(TOp::Append, *other);
    const TFiles grownAgain = Files(folder);
    ASSERT_GT(grownAgain[0].size(), modified[0].size());
    Run(TOp::Append, *mine);
    expectJournalSizes(grownAgain);
    other->CloseCursor(false);
    mine->CloseCursor(false);
    std::string log;
    EXPECT_TRUE(Check(directory, true, &log)) << log;
}

// A durable write flushes its log once (its before-images, what it wrote and its commit, before
// the files get any of it) and none of the files; the first durable write after writes that kept
// no log flushes those files first, once.
TEST_F(WriteFaultTest, ADurableAppendFlushesItsLogOnceAndNoFile) {
    CreateTable(directory);
    session->SetForceBufferFlush(true);
    auto c = CursorIn(directory, false);
    c->OpenCursor();
    uint64_t flushes = FileFlushCount();
    Run(TOp::Append, *c);
    EXPECT_EQ(FileFlushCount() - flushes, 5u)
        << "the BLOB, data and index files, the new log, then the write";
    flushes = FileFlushCount();
    Run(TOp::Append, *c);
    EXPECT_EQ(FileFlushCount() - flushes, 1u);
    EXPECT_EQ(ReadWith(*c).size(), 12u);
}

// The flush after each durable write leaves the log's pages clean: a write through a mapping of
// them would fault again every time, where a write call costs a fraction of that. Counted against
// a twin table that takes the same appends without the flush, turn by turn: the faults both have
// (the files growing, the heap, a busy machine's kernel writing dirty pages back) come out, and
// the fault looked for, one an append, stays.
TEST_F(WriteFaultTest, DurableAppendsWriteTheirLogWithoutPageFaults) {
    struct statfs fs {};
    ASSERT_EQ(::statfs(folder.c_str(), &fs), 0);
    if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "a flush on tmpfs leaves pages writable";
    const std::string twinFolder = folder + "/plain";
    ASSERT_TRUE(std::filesystem::create_directory(twinFolder));
    auto plainSession = std::make_unique<TDataSession>();
    TDataDirectory* twin = plainSession->OpenDirectory("Plain", twinFolder);
    CreateTable(directory);
    CreateTable(twin);
    session->SetForceBufferFlush(true);
    struct TWriter {
        std::unique_ptr<TDataCursor> Cursor;
        std::vector<uint8_t> Rec;
        int Appended = 0;
    };
    TWriter durable, plain;
    durable.Cursor = CursorIn(directory, false);
    plain.Cursor = CursorIn(twin, false);
    // The faults of count appends.
    const auto append = [&](TWriter& w, int count) {
        const auto faults = [] {
            rusage usage{};
            ::getrusage(RUSAGE_THREAD, &usage);
            return usage.ru_minflt;
        };
        const long before = faults();
        for (int i = 0; i < count; ++i)
            AppendNamed(*w.Cursor, w.Rec, "D" + std::to_string(w.Appended++));
        return faults() - before;
    };
    for (TWriter* w : {&durable, &plain}) {
        w->Cursor->OpenCursor();
        w->Rec = w->Cursor->NewRecordBuffer();
        // Warmed up: the files' first writes and mappings, and the log, are behind.
        append(*w, 100);
    }
    // The durable table goes first in one turn, the plain one in the next. The middle turn
    // decides, held to a quarter of a fault an append: a burst of faults that one table met alone
    // (the heap taking in new pages, say) falls on a turn or two, the fault looked for on every one.
    constexpr int Turns = 9, Appends = 50;
    std::vector<long> excess;
    std::string figures;
    for (int turn = 0; turn < Turns; ++turn) {
        long durableFaults = 0, plainFaults = 0;
        if (turn % 2 == 0) {
            durableFaults = append(durable, Appends);
            plainFaults = append(plain, Appends);
        } else {
            plainFaults = append(plain, Appends);
            durableFaults = append(durable, Appends);
        }
        excess.push_back(durableFaults - plainFaults);
        figures += " " + std::to_string(durableFaults) + "/" + std::to_string(plainFaults);
    }
    std::nth_element(excess.begin(), excess.begin() + Turns / 2, excess.end());
    EXPECT_LT(excess[Turns / 2], Appends / 4)
        << "page faults in " << Appends << " appends of each turn, durable/without the flush:" << figures;
    for (TWriter* w : {&durable, &plain})
        w->Cursor->CloseCursor(false);
}

// A table held exclusively writes pages its cache gives up outside any unit: its durable flush
// puts them on the disk before its log, which would not write them again.
TEST_F(WriteFaultTest, ADurableFlushOfAnExclusiveTableFlushesWhatItsCacheGaveUp) {
    CreateTable(directory);
    session->SetForceBufferFlush(true);
    auto c = CursorIn(directory, true);
    c->OpenCursor();
    std::vector<uint8_t> rec = c->NewRecordBuffer();
    const auto append = [&](int count) {
        for (int i = 0; i < count; ++i)
            AppendNamed(*c, rec, "Q" + std::to_string(i * 7919 % 400));
    };
    // The log begun.
    append(1);
    c->FlushBuffers({.EvenExclusive = true});
    append(400);
    const uint64_t flushes = FileFlushCount();
    c->FlushBuffers({.EvenExclusive = true});
    EXPECT_GE(FileFlushCount() - flushes, 4u) << "the data and index files, the new log, then the write";
    c->CloseCursor(false);
}

// A power cut after durable writes: the files on the disk hold, page by page, any of the states
// the writes left since the log began (the log's own flushes are on the disk), and the next open,
// under another boot, writes the committed units again: the files come back byte for byte as the
// last committed write left them. Cut in the middle of a write (its before-images flushed, some
// of its pages on the disk, no commit), that write goes back whole.
TEST_F(WriteFaultTest, APowerCutLosesNoDurableWriteAndKeepsNoHalfOne) {
    CreateTable(directory);
    session->SetForceBufferFlush(true);
    const TFiles original = Files(folder);
    // Then appends enough to split the text index's pages (their people are not followed).
    std::vector<TOp> ops = {TOp::Append, TOp::ModifyKeyAndNotes, TOp::ShrinkNotes, TOp::Delete};
    const size_t followed = ops.size();
    ops.insert(ops.end(), 16, TOp::Append);
    std::vector<TFiles> states{original};
    std::vector<std::vector<uint8_t>> journals{ReadJournal()};
    std::vector<TPeople> people{ReadPeople()};
    // Each write cut in two places: as its first write, the marker's, found the files and the
    // log (its before-images written, its commit not), and as its last file write found them (its
    // commit flushed, some of its writes made).
    struct TCut {
        TFiles Files;
        std::vector<uint8_t> Journal;
    };
    std::vector<TCut> beforeCommit, afterCommit;
    {
        auto c = CursorIn(directory, false);
        c->OpenCursor();
        for (TOp op : ops) {
            TCut first, last;
            {
                const std::string journalName = folder + "/people.JNL";
                SetWriteFaultHookForTesting([&](const std::string& name, int64_t offset, int64_t count) {
                    if (name.rfind(folder + "/people.", 0) != 0 || name == journalName)
                        return std::optional<TWriteFault>();
                    const TFiles now = Files(folder);
                    const bool markerSet = now[0][DataHeaderOffset::WriteInProgress] != 0;
                    const bool marker = offset == DataHeaderOffset::WriteInProgress && count == 3;
                    if (marker && !markerSet && first.Files.empty()) {
                        first = {now, ReadJournal()};
                        // As if the marker reached the disk.
                        first.Files[0][DataHeaderOffset::WriteInProgress] = 1;
                        first.Files[0][DataHeaderOffset::JournalTag] = 0xA5;
                    } else if (!marker && markerSet) {
                        last = {now, ReadJournal()};
                    }
                    return std::optional<TWriteFault>();
                });
                TScopeExit unhook([] { SetWriteFaultHookForTesting({}); });
                Run(op, *c);
            }
            ASSERT_FALSE(first.Files.empty());
            ASSERT_FALSE(last.Files.empty());
            beforeCommit.push_back(first);
            afterCommit.push_back(last);
            states.push_back(Files(folder));
            journals.push_back(ReadJournal());
            if (people.size() <= followed) people.push_back(Apply(op, people.back()));
        }
        c->CloseCursor(false);
    }
    std::mt19937 random(48);
    // Page by page one of the given states; the size of one of them.
    const auto mixOf = [&](const std::vector<const TFiles*>& from) {
        TFiles mixed;
        for (size_t f = 0; f < from.front()->size(); ++f) {
            std::vector<uint8_t> file = (*from[random() % from.size()])[f];
            for (size_t page = 0; page < file.size(); page += 4096) {
                const std::vector<uint8_t>& source = (*from[random() % from.size()])[f];
                for (size_t i = page; i < std::min(file.size(), page + 4096); ++i)
                    if (i < source.size()) file[i] = source[i];
            }
            mixed.push_back(std::move(file));
        }
        return mixed;
    };
    const auto recover = [&](const std::string& where, const TFiles& files,
                             const std::vector<uint8_t>& journal) {
        PutFiles(where, files);
        std::ofstream(where + "/people.JNL", std::ios::binary)
            .write(reinterpret_cast<const char*>(journal.data()),
                   static_cast<std::streamsize>(journal.size()));
        SetBootIdForTesting(TBootId{0x42});
        TScopeExit realBoot([] { SetBootIdForTesting(std::nullopt); });
        TDataDirectory* dir = session->OpenDirectory("Cut" + std::to_string(++m_cuts), where);
        TPeople read = ReadIn(dir);
        std::string log;
        EXPECT_TRUE(Check(dir, true, &log)) << log;
        return std::make_pair(read, Files(where));
    };
    for (size_t k = 1; k < states.size(); ++k) {
        SCOPED_TRACE("cut after write " + std::to_string(k));
        std::vector<const TFiles*> since;
        for (size_t j = 0; j <= k; ++j)
            since.push_back(&states[j]);
        const int trials = k <= followed ? 6 : 2;
        for (int trial = 0; trial < trials; ++trial) {
            const std::string where = folder + "/power" + std::to_string(k) + "_" + std::to_string(trial);
            const auto [read, files] = recover(where, trial == 0 ? original : mixOf(since), journals[k]);
            if (k <= followed) {
                EXPECT_EQ(read, people[k]);
            }
            EXPECT_TRUE(files == states[k]) << "not byte for byte as the write left the files";
            std::filesystem::remove_all(where);
        }
        // In the middle of the next write: before its commit is on the disk it is not there,
        // once it is, it is whole, whichever of its pages the files got.
        if (k == states.size() - 1) continue;
        for (int trial = 0; trial < trials; ++trial) {
            const std::string where = folder + "/half" + std::to_string(k) + "_" + std::to_string(trial);
            const bool committed = trial % 2 == 1;
            const TCut& cut = committed ? afterCommit[k] : beforeCommit[k];
            since.push_back(&cut.Files);
            const auto [read, files] = recover(where, mixOf(since), cut.Journal);
            since.pop_back();
            const size_t expected = committed ? k + 1 : k;
            if (expected <= followed) {
                EXPECT_EQ(read, people[expected]);
            }
            EXPECT_TRUE(files == states[expected])
                << (committed ? "a committed write not whole" : "a write not taken back");
            std::filesystem::remove_all(where);
        }
    }
}

// A durable write cut off at each of its writes (the files and the log as that write found them,
// every write before it on the disk) and then met by a power cut: the log, written again under
// the next boot, leaves the table before or after the write, sound as it stands, with no BLOB
// block that belongs to no record. A modify or delete that frees its old chains in a second flush
// must not be kept with its first flush alone.
TEST_F(WriteFaultTest, APowerCutInTheMiddleOfADurableWriteLeavesTheTableSound) {
    CreateTable(directory);
    session->SetForceBufferFlush(true);
    // The log begun, so that the cuts below find one.
    RunShared(TOp::Append);
    const TFiles original = Files(folder);
    const std::vector<uint8_t> originalJournal = ReadJournal();
    const TPeople before = ReadPeople();
    int cases = 0, unsound = 0;
    for (const TOpCase& op : OpCases) {
        SCOPED_TRACE(op.Name);
        PutFiles(folder, original);
        std::ofstream(folder + "/people.JNL", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(originalJournal.data()),
                   static_cast<std::streamsize>(originalJournal.size()));
        std::vector<TCut> cuts;
        {
            TFaultScope copy(folder, [&](int) {
                cuts.push_back({Files(folder), ReadJournal()});
                return std::optional<TWriteFault>();
            });
            RunShared(op.Op);
        }
        const TPeople after = ReadPeople();
        for (size_t k = 0; k < cuts.size(); ++k) {
            SCOPED_TRACE("cut at write " + std::to_string(k + 1) + " of " + std::to_string(cuts.size()));
            const std::string where = folder + "/power" + std::to_string(++m_cuts);
            PutFiles(where, cuts[k].Files);
            std::ofstream(where + "/people.JNL", std::ios::binary)
                .write(reinterpret_cast<const char*>(cuts[k].Journal.data()),
                       static_cast<std::streamsize>(cuts[k].Journal.size()));
            SetBootIdForTesting(TBootId{0x42});
            TScopeExit realBoot([] { SetBootIdForTesting(std::nullopt); });
            TDataDirectory* dir = session->OpenDirectory("Power" + std::to_string(m_cuts), where);
            const TPeople read = ReadIn(dir);
            EXPECT_TRUE(read == before || read == after) << "neither the table before nor after";
            std::string log;
            const bool sound = Check(dir, true, &log);
            EXPECT_TRUE(sound) << log;
            ++cases;
            unsound += sound ? 0 : 1;
            std::filesystem::remove_all(where);
        }
    }
    EXPECT_EQ(unsound, 0) << "of " << cases << " power cuts";
}

// A durable modify that flushes twice (the record with its new chain, then the old chain freed)
// with caches so small that blocks and pages are written out between the flushes: the log alone,
// written again over the files as they were when it began (none of the write's own bytes on the
// disk), brings back the whole write, byte for byte.
TEST_F(WriteFaultTest, APowerCutKeepsAWholeDurableWriteThatFlushedTwice) {
    CreateTable(directory);
    session->SetForceBufferFlush(true);
    session->IndexBufferBytes = 8192;
    session->BlobBufferBytes = 1024;
    session->RecordBufferBytes = 1024;
    auto c = CursorIn(directory, false);
    c->OpenCursor();
    std::vector<uint8_t> rec = c->NewRecordBuffer();
    // The log begun (the files flushed): what the disk holds from here on is only the log.
    AppendNamed(*c, rec, "Start");
    const TFiles onDisk = Files(folder);
    const TPeople start = ReadWith(*c);
    const uint64_t writesBefore = JournalCounts().CutOffWritesMet;
    Run(TOp::ModifyKeyAndNotes, *c);
    const TFiles after = Files(folder);
    const TPeople expected = Apply(TOp::ModifyKeyAndNotes, start);
    ASSERT_EQ(ReadWith(*c), expected);
    c->CloseCursor(false);
    ASSERT_EQ(JournalCounts().CutOffWritesMet, writesBefore);
    const std::string where = folder + "/power";
    PutFiles(where, onDisk);
    const std::vector<uint8_t> journal = ReadJournal();
    std::ofstream(where + "/people.JNL", std::ios::binary)
        .write(reinterpret_cast<const char*>(journal.data()), static_cast<std::streamsize>(journal.size()));
    SetBootIdForTesting(TBootId{0x42});
    TScopeExit realBoot([] { SetBootIdForTesting(std::nullopt); });
    TDataDirectory* dir = session->OpenDirectory("Power", where);
    EXPECT_EQ(ReadIn(dir), expected);
    std::string log;
    EXPECT_TRUE(Check(dir, true, &log)) << log;
    EXPECT_TRUE(Files(where) == after) << "not byte for byte as the write left the files";

    // A unit that writes after its last flush (a page its cache gives up then) commits that
    // write when it ends: the log brings it back too. The bytes: the data header's user version,
    // which nothing reads.
    SetBootIdForTesting(std::nullopt);
    TFiles lateDisk, late;
    std::vector<uint8_t> lateJournal;
    {
        auto w = CursorIn(directory, false);
        w->OpenCursor();
        TDataTable& t = *w->Table();
        t.WriteLock();
        // The table opened anew: its first durable unit flushes the files and begins a new log.
        lateDisk = Files(folder);
        {
            TTableWriteUnit unit(t);
            t.FlushBuffers({.Data = true});
            const uint8_t version[2] = {7, 9};
            t.DataFile().WriteBufferAt(107, version, sizeof version);
            unit.Commit();
        }
        t.WriteUnlock();
        late = Files(folder);
        lateJournal = ReadJournal();
        ASSERT_EQ(late[0][107], 7);
        w->CloseCursor(false);
    }
    const std::string lateWhere = folder + "/late";
    PutFiles(lateWhere, lateDisk);
    std::ofstream(lateWhere + "/people.JNL", std::ios::binary)
        .write(reinterpret_cast<const char*>(lateJournal.data()),
               static_cast<std::streamsize>(lateJournal.size()));
    SetBootIdForTesting(TBootId{0x43});
    EXPECT_EQ(ReadIn(session->OpenDirectory("Late", lateWhere)), expected);
    EXPECT_TRUE(Files(lateWhere) == late) << "a write after the unit's last flush lost";
}

// A restructure puts new files in place of the old ones: the old files' log, written again over
// them after a power cut, would mix the old bytes into the new table.
TEST_F(WriteFaultTest, ARestructureLeavesNoLogOfTheOldFiles) {
    CreateTable(directory);
    session->SetForceBufferFlush(true);
    RunShared(TOp::Append);
    ASSERT_TRUE(JournalIsLog());
    TRestructureParams params = FromCreate(PeopleParams());
    params.Fields[1].Size = 20;
    ASSERT_EQ(RestructureTable(*CursorIn(directory, true), params, {}), TRestructurePath::Copy);
    const TPeople restructured = ReadPeople();
    SetBootIdForTesting(TBootId{0x42});
    TScopeExit realBoot([] { SetBootIdForTesting(std::nullopt); });
    Connect();
    EXPECT_EQ(ReadPeople(), restructured);
    std::string lines;
    EXPECT_TRUE(Check(directory, true, &lines)) << lines;
}

// A durable log never outlives its files' name nor an exclusive hold (whose writes outside units
// it could not describe): both flush the files and remove it.
TEST_F(WriteFaultTest, ARenameOrAnExclusiveOpenEndsTheLog) {
    CreateTable(directory);
    session->SetForceBufferFlush(true);
    RunShared(TOp::Append);
    ASSERT_TRUE(JournalIsLog());
    {
        auto c = CursorIn(directory, true);
        c->OpenCursor();
        EXPECT_FALSE(JournalIsLog()) << "an exclusive open kept the log";
        Run(TOp::Delete, *c);
        c->CloseCursor(false);
        EXPECT_FALSE(JournalIsLog()) << "an exclusive table wrote a log";
    }
    RunShared(TOp::ModifyKeyAndNotes);
    ASSERT_TRUE(JournalIsLog());
    CursorIn(directory, true)->RenameTable("renamed");
    EXPECT_FALSE(std::filesystem::exists(folder + "/people.JNL"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/renamed.JNL"));
}

// A take-back of a logged write puts the files back with the marker still set, flushes them,
// begins a new log and only then clears the marker. Cut off before that last step, the next process
// finds the marker and a new, empty log: it clears the marker and reads the table as it is.
TEST_F(WriteFaultTest, ATakeBackCutOffBeforeItClearedTheMarkerIsFinished) {
    CreateTable(directory);
    session->SetForceBufferFlush(true);
    RunShared(TOp::Append);
    const TPeople people = ReadPeople();
    TFiles files = Files(folder);
    files[0][DataHeaderOffset::WriteInProgress] = 1;
    WriteUInt16LE(files[0].data() + DataHeaderOffset::JournalTag, 0x1234);
    PutFiles(folder, files);
    {
        TTableJournal journal(nullptr);
        journal.SetFileName(folder + "/people.JNL");
        journal.Open();
        journal.StartLog();
        journal.Sync();
        journal.Close();
    }
    Connect();
    EXPECT_EQ(OpenCode(directory), 0);
    EXPECT_EQ(ReadPeople(), people);
    EXPECT_EQ(Files(folder)[0][DataHeaderOffset::WriteInProgress], 0);
    std::string log;
    EXPECT_TRUE(Check(directory, true, &log)) << log;
}

// A durable modify cut off after its commit (the marker still set) is taken back by the next
// process, which is killed in turn at each write of that take-back; then the power goes (every
// byte written so far on the disk). The open under the next boot leaves the table before or after
// the modify, sound; and once the take-back had cleared the marker (others could read the table
// as before the modify), before: the log must not write the taken-back unit again.
TEST_F(WriteFaultTest, AKillInsideATakeBackThenAPowerCutKeepsTheTableAsTakenBack) {
    CreateTable(directory);
    session->SetForceBufferFlush(true);
    RunShared(TOp::Append);
    const TPeople before = ReadPeople();
    const TPeople after = Apply(TOp::ModifyKeyAndNotes, before);
    const auto [cut, cutJournal] = CutAtLastWrite(TOp::ModifyKeyAndNotes);
    ASSERT_FALSE(cut.empty());
    const std::string where = folder + "/takeback";
    const auto putCut = [&] {
        std::filesystem::remove_all(where);
        PutFiles(where, cut);
        std::ofstream(where + "/people.JNL", std::ios::binary)
            .write(reinterpret_cast<const char*>(cutJournal.data()),
                   static_cast<std::streamsize>(cutJournal.size()));
    };
    bool finished = false;
    for (int k = 1; !finished; ++k) {
        SCOPED_TRACE("killed at write " + std::to_string(k) + " of the take-back");
        ASSERT_LT(k, 200);
        putCut();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int code = 0;
            try {
                auto childSession = std::make_unique<TDataSession>();
                auto c = std::make_unique<TDataCursor>(childSession->OpenDirectory("Child", where));
                c->SetTableName("people");
                int writes = 0;
                SetWriteFaultHookForTesting([&](const std::string& name, int64_t, int64_t) {
                    if (name.rfind(where + "/people.", 0) == 0 && ++writes == k) raise(SIGKILL);
                    return std::optional<TWriteFault>();
                });
                c->OpenCursor();
                c->CloseCursor(false);
            } catch (...) {
                code = 3;
            }
            _exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (!WIFSIGNALED(status)) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            finished = true;
        }
        const bool cleared = Files(where)[0][DataHeaderOffset::WriteInProgress] == 0;
        SetBootIdForTesting(TBootId{0x42});
        TScopeExit realBoot([] { SetBootIdForTesting(std::nullopt); });
        TDataDirectory* dir = session->OpenDirectory("Power" + std::to_string(++m_cuts), where);
        const TPeople read = ReadIn(dir);
        if (cleared) {
            EXPECT_EQ(read, before) << "the taken-back write came back";
        } else {
            EXPECT_TRUE(read == before || read == after) << "neither the table before nor after";
        }
        std::string log;
        EXPECT_TRUE(Check(dir, true, &log)) << log;
    }
    std::filesystem::remove_all(where);
}

// Another process's writer killed at each write of an append, a modify and a delete, plain and
// durable: this process's cursor, open from before with its caches filled, takes the write back
// at the start of a transaction, appends a record of its own and commits. The table then verifies
// sound with that record: after a take-back every cache and header is read again, not only for
// reading.
TEST_F(WriteFaultTest, AWriteAfterTakingBackAKilledWritersWriteLeavesTheTableSound) {
    CreateTable(directory);
    const TFiles original = Files(folder);
    const TPeople before = ReadPeople();
    for (const bool durable : {false, true})
        for (const TOp op : {TOp::Append, TOp::ModifyKeyAndNotes, TOp::Delete}) {
            SCOPED_TRACE(std::string(op == TOp::Append   ? "append"
                                     : op == TOp::Delete ? "delete"
                                                         : "modify") +
                         (durable ? ", durable" : ""));
            const TPeople after = Apply(op, before);
            session->SetForceBufferFlush(durable);
            bool finished = false;
            for (int k = 1; !finished; ++k) {
                SCOPED_TRACE("killed at write " + std::to_string(k));
                ASSERT_LT(k, 200);
                PutFiles(folder, original);
                std::filesystem::remove(folder + "/people.JNL");
                auto survivor = CursorIn(directory, false);
                survivor->OpenCursor();
                ASSERT_EQ(ReadWith(*survivor), before);
                finished = WriterEndsBeforeWrite(k, durable, op);
                directory->StartTransaction();
                std::vector<uint8_t> rec = survivor->NewRecordBuffer();
                AppendNamed(*survivor, rec, "Mine");
                directory->Commit(true, false);
                const TPeople seen = ReadWith(*survivor);
                survivor->CloseCursor(false);
                TPeople mine = seen;
                int32_t mineId = 0;
                for (const auto& [id, person] : seen)
                    if (person.Name == "Mine") mineId = id;
                ASSERT_NE(mineId, 0) << "the appended record is gone";
                mine.erase(mineId);
                EXPECT_TRUE(mine == before || mine == after) << "neither the table before nor after";
                EXPECT_GT(mineId, mine.rbegin()->first) << "the record took an id already given";
                if (finished) {
                    EXPECT_EQ(mine, after);
                }
                std::string log;
                EXPECT_TRUE(Check(directory, true, &log)) << log;
                EXPECT_EQ(ReadPeople(), seen);
            }
        }
}

// The journal is made by the first writer of a table, which holds it exclusively until it has
// closed the creating handle. Another session's writer that opens it in that moment (another
// thread of this process here, as in a process of two writing sessions) waits it out rather than
// failing its write as access denied.
TEST_F(WriteFaultTest, AJournalJustBeingMadeIsOpenedOnceItsMakerLetsGo) {
    const std::string name = folder + "/people.JNL";
    TFileHandler maker;
    maker.FileName = name;
    maker.MustBeNew = true;
    maker.CreateFile();
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        maker.CloseFile();
    });
    TTableJournal journal(nullptr);
    journal.SetFileName(name);
    EXPECT_NO_THROW(journal.Open());
    letGo.join();
    journal.Close();
}

// A journal whose first page cannot be read in through the shared mapping its header is read
// with: a hole on a full file system (a 1 MB one in a private mount namespace, where one can be
// made), or a file another process cut. Reading its header, and the unit it names, fails as a
// read that finds no journal, and ends no process (forked, so that a bus error ends only the
// child).
TEST_F(WriteFaultTest, AJournalPageThatCannotBeReadInEndsNoProcess) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipeFds[0]);
        std::string report;
        // Reads the header `readsBefore` times, spoils the page, and reads it often enough again
        // for it to be read through the mapping.
        const auto readAround = [&](const std::string& name, int readsBefore,
                                    const std::function<bool()>& spoil) {
            TTableJournal journal(nullptr);
            journal.SetFileName(name);
            journal.Open();
            for (int i = 0; i < readsBefore; ++i)
                journal.ReadHead();
            if (!spoil()) {
                report += name + ": not spoiled\n";
                return;
            }
            for (int i = 0; i < 20; ++i)
                if (journal.ReadHead().Valid) {
                    report += name + ": a header read from nothing\n";
                    break;
                }
            if (journal.ReadUnit(0x1234)) report += name + ": a unit read from nothing\n";
            journal.Close();
        };
        // A file another process cuts.
        const std::string cutName = folder + "/cut.JNL";
        {
            TTableJournal journal(nullptr);
            journal.SetFileName(cutName);
            journal.Open();
            journal.StartLog();
            journal.Sync();
            journal.Close();
        }
        readAround(cutName, 20, [&] { return truncate(cutName.c_str(), 0) == 0; });
        // A hole on a full file system.
        const std::string mountPoint = folder + "/small";
        std::filesystem::create_directory(mountPoint);
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        const int flags = uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
        if (unshare(flags) == 0) {
            if (flags & CLONE_NEWUSER) {
                std::ofstream("/proc/self/setgroups") << "deny";
                std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
                std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
            }
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mount("none", mountPoint.c_str(), "tmpfs", 0, "size=1m") == 0) {
                const std::string holeName = mountPoint + "/hole.JNL";
                if (truncate(holeName.c_str(), 0) != 0) {
                    std::ofstream(holeName, std::ios::binary);
                }
                if (truncate(holeName.c_str(), 8192) != 0) report += "no hole made\n";
                // Filled before the page is first mapped: a read through the mapping would then
                // need a page the file system has no room for.
                readAround(holeName, 0, [&] {
                    std::ofstream filler(mountPoint + "/filler", std::ios::binary);
                    const std::string block(4096, 'f');
                    for (int i = 0; i < 1024 && filler; ++i)
                        filler.write(block.data(), static_cast<std::streamsize>(block.size()));
                    return true;
                });
            }
        }
        (void)!write(pipeFds[1], report.data(), report.size());
        close(pipeFds[1]);
        _exit(report.empty() ? 0 : 1);
    }
    close(pipeFds[1]);
    std::string report;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
}

// A stale journal far larger than the unit it holds (an older unit left 512 MB behind it, here a
// hole): taking the unit back reads its records as it goes, as far as the unit reaches, not the
// file. Measured as the bytes the take-back reads (the process's read count), in a child of its
// own.
TEST_F(WriteFaultTest, TakingBackReadsTheUnitNotTheWholeJournal) {
    CreateTable(directory);
    const TPeople before = ReadPeople();
    const auto [cut, cutJournal] = CutAtLastWrite(TOp::ModifyKeyAndNotes);
    ASSERT_FALSE(cut.empty());
    PutFiles(folder, cut);
    {
        std::ofstream out(folder + "/people.JNL", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(cutJournal.data()),
                  static_cast<std::streamsize>(cutJournal.size()));
    }
    constexpr off_t Stale = off_t{512} << 20;
    ASSERT_EQ(truncate((folder + "/people.JNL").c_str(), Stale), 0);
    const auto bytesRead = [] {
        std::ifstream io("/proc/self/io");
        std::string key;
        long long value = -1;
        while (io >> key >> value)
            if (key == "rchar:") return value;
        return -1LL;
    };
    if (bytesRead() < 0) GTEST_SKIP() << "no read count in /proc/self/io";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipeFds[0]);
        long long read = -1;
        try {
            const long long start = bytesRead();
            auto childSession = std::make_unique<TDataSession>();
            auto c = std::make_unique<TDataCursor>(childSession->OpenDirectory("Child", folder));
            c->SetTableName("people");
            c->OpenCursor();
            if (ReadWith(*c) == before) read = bytesRead() - start;
        } catch (...) {
        }
        (void)!write(pipeFds[1], &read, sizeof read);
        _exit(0);
    }
    close(pipeFds[1]);
    long long read = -1;
    ASSERT_EQ(::read(pipeFds[0], &read, sizeof read), static_cast<ssize_t>(sizeof read));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_GE(read, 0) << "the cut-off write was not taken back";
    EXPECT_LT(read, 4LL << 20) << "bytes read to take the write back";
    EXPECT_EQ(ReadPeople(), before);
}

// A real full disk: a 2 MB file system (a private mount namespace) filled at several levels; at
// each, appends and notes grow until the disk refuses them with 9218; the table then reads every
// committed record, verifies sound and takes writes again once there is room.
TEST_F(WriteFaultTest, AFullDiskRefusesTheWriteAndLeavesTheTableSound) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipeFds[0]);
        std::string report;
        int code = 0;
        const std::string mountPoint = folder + "/small";
        std::filesystem::create_directory(mountPoint);
        const int flags = geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(flags) != 0) {
            report = "no private mount namespace";
            code = 77;
        } else {
            if (flags & CLONE_NEWUSER) {
                std::ofstream("/proc/self/setgroups") << "deny";
                std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
                std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
            }
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("none", mountPoint.c_str(), "tmpfs", 0, "size=2m") != 0) {
                report = "no tmpfs mount";
                code = 77;
            }
        }
        for (int level = 0; code == 0 && level < 8; ++level) {
            try {
                std::filesystem::remove_all(mountPoint + "/t");
                std::filesystem::create_directory(mountPoint + "/t");
                {
                    // The filler takes all but 160 KB to 1.2 MB of the disk.
                    std::ofstream filler(mountPoint + "/filler", std::ios::binary | std::ios::trunc);
                    const std::string block(4096, 'f');
                    for (int i = 0; i < (2048 - 160 - level * 150) / 4; ++i)
                        filler.write(block.data(), static_cast<std::streamsize>(block.size()));
                }
                TDataDirectory* dir =
                    session->OpenDirectory("Small" + std::to_string(level), mountPoint + "/t");
                CreateTable(dir);
                TPeople committed = ReadIn(dir);
                int failures = 0;
                auto c = CursorIn(dir, false);
                c->OpenCursor();
                std::vector<uint8_t> rec = c->NewRecordBuffer();
                for (int i = 0; failures < 3 && i < 2000; ++i) {
                    try {
                        c->InitRecordBuffer(rec.data());
                        SetFieldString(rec.data(), c->GetFieldDesc(2), "Full" + std::to_string(i), 0, 0);
                        const std::string notes =
                            Notes(1000 + (i * 397) % 3000, static_cast<char>('a' + i % 26));
                        PutNotes(*c, rec, notes);
                        c->AppendRecord(rec.data(), false);
                        c->FreeAllBlobs(true);
                        // Ids follow on: a failed append must not have used one up.
                        committed[committed.rbegin()->first + 1] = {"Full" + std::to_string(i), -1, notes};
                    } catch (const ECellarEngineError& e) {
                        c->FreeAllBlobs(true);
                        ++failures;
                        if (e.ErrorCode != CELLAR_WRITEERR)
                            report += "level " + std::to_string(level) + ": code " +
                                      std::to_string(e.ErrorCode) + "\n";
                        if (ReadWith(*c) != committed)
                            report += "level " + std::to_string(level) + ": records changed\n";
                    }
                }
                // A modify whose new notes need blocks the full disk does not have.
                try {
                    if (!StandOn(*c, rec, 3) || c->GetCurrentRecord(rec.data(), true) != 0)
                        throw std::runtime_error("record 3 not found");
                    PutNotes(*c, rec, Notes(60000, 'm'));
                    c->ModifyRecord(rec.data(), true, false);
                    committed[3].Notes = Notes(60000, 'm');
                } catch (const ECellarEngineError& e) {
                    c->FreeAllBlobs(true);
                    c->CancelRecord();
                    if (e.ErrorCode != CELLAR_WRITEERR)
                        report += "level " + std::to_string(level) + ": modify code " +
                                  std::to_string(e.ErrorCode) + "\n";
                }
                if (ReadWith(*c) != committed)
                    report += "level " + std::to_string(level) + ": modify changed\n";
                c->CloseCursor(false);
                std::string log;
                if (failures == 0) report += "level " + std::to_string(level) + ": the disk never filled\n";
                if (!Check(dir, true, &log)) report += "level " + std::to_string(level) + ": unsound\n" + log;
                std::filesystem::remove(mountPoint + "/filler");
                c->OpenCursor();
                c->InitRecordBuffer(rec.data());
                SetFieldString(rec.data(), c->GetFieldDesc(2), "Room again", 0, 0);
                c->AppendRecord(rec.data(), false);
                c->CloseCursor(false);
                if (!Check(dir, true, &log))
                    report += "level " + std::to_string(level) + ": unsound after room\n" + log;
            } catch (const std::exception& e) {
                report += "level " + std::to_string(level) + ": " + e.what() + "\n";
            }
        }
        if (code == 0 && !report.empty()) code = 1;
        (void)!write(pipeFds[1], report.data(), report.size());
        close(pipeFds[1]);
        _exit(code);
    }
    close(pipeFds[1]);
    std::string report;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << report;
    EXPECT_EQ(WEXITSTATUS(status), 0) << report;
}

} // namespace
} // namespace vorn::test
