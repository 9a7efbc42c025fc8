// A filtered cursor on a shared table: its count and its visible records stay right after its own
// appends, modifications and deletes and after another process's, with strict change detection on
// and off. The expected records come from a second, unfiltered cursor and a predicate in C++.

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/DataCursor.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/DataFileFormat.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn {
namespace {

// One row in plain C++ form, used to write rows and to judge them. Qty means something only while
// QtyBlank is false, so predicates test the flag first.
struct TValues {
    int32_t Id = 0;
    std::string Name;
    bool QtyBlank = false;
    int32_t Qty = 0;
    double Price = 0;
};

using TPredicate = std::function<bool(const TValues&)>;

// Values of generation k: names with case and prefix variants, blank quantities now and then.
void FillRow(TDataCursor& c, uint8_t* rec, int k) {
    static const char* names[] = {"Ann", "Bob", "Sm", "Smith", "Zed", "smith", "Bobby"};
    // All values follow from k: quantities lie between -5 and 39, prices between 0 and 9.5, and
    // every sixth quantity is blank. For k = 8 the row is Bob, 104 % 45 - 5 = 9 and 4.0. The Id
    // stays 0 here and is not written, so a modified record keeps its own.
    const TValues v{0, names[k % 7], k % 6 == 0, (k * 13) % 45 - 5, (k % 20) * 0.5};
    SetFieldString(rec, c.GetFieldDesc(2), v.Name, 0, 0);
    uint8_t value[ValueBufferSize] = {};
    WriteInt32LE(value, v.Qty);
    // A null value pointer stores a blank, which differs from storing 0.
    c.SetFieldValue(3, rec, false, false, v.QtyBlank ? nullptr : value);
    std::memcpy(value, &v.Price, 8);
    c.SetFieldValue(4, rec, false, false, value);
}

// Only the quantity's blank flag is kept. For a blank quantity Qty holds whatever the buffer held,
// so it must not be used.
TValues ReadRow(TDataCursor& c, const uint8_t* rec) {
    TValues v;
    bool blank = false;
    uint8_t value[ValueBufferSize] = {};
    c.GetFieldValue(1, rec, blank, value);
    v.Id = ReadInt32LE(value);
    v.Name = GetFieldString(rec, c.GetFieldDesc(2));
    c.GetFieldValue(3, rec, v.QtyBlank, value);
    v.Qty = ReadInt32LE(value);
    c.GetFieldValue(4, rec, blank, value);
    v.Price = ReadFloat64LE(value);
    return v;
}

// Field 1 is left unset because it is an auto-increment field, and the table assigns the ID.
void Append(TDataCursor& c, int k) {
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    c.InitRecordBuffer(rec.data());
    FillRow(c, rec.data(), k);
    c.AppendRecord(rec.data(), false);
}

// Stands on the record of that ID among the cursor's visible records; false when it is not there.
bool SeekId(TDataCursor& c, int32_t id, std::vector<uint8_t>& rec) {
    // Starting from the beginning makes the search independent of where the cursor stood. A record
    // that the filter or range hides is not found even though it exists in the table.
    c.SetToBegin();
    while (c.GetNextRecord(rec.data()) == 0)
        if (ReadRow(c, rec.data()).Id == id) return true;
    return false;
}

// Gives the record the values of generation k but leaves its ID, so it can be followed through the
// filter. False means that the record was not visible or could not be read again. The change may
// well take it out of the visible set.
bool Modify(TDataCursor& c, int32_t id, int k) {
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    if (!SeekId(c, id, rec)) return false;
    if (c.GetCurrentRecord(rec.data(), true) != 0) return false;
    FillRow(c, rec.data(), k);
    c.ModifyRecord(rec.data(), true, true);
    return true;
}

// Relies on SeekId leaving the cursor on the record, since DeleteRecord works on the current one.
// False means that this cursor does not see the ID.
bool Delete(TDataCursor& c, int32_t id) {
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    if (!SeekId(c, id, rec)) return false;
    c.DeleteRecord(rec.data(), true);
    return true;
}

// Walks the cursor as a user would instead of looking into its sets. The IDs are sorted because
// the tested cursor runs along ByQty, while the expected IDs come from a cursor in another order.
std::vector<int32_t> VisibleIds(TDataCursor& c) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    c.SetToBegin();
    while (c.GetNextRecord(rec.data()) == 0)
        ids.push_back(ReadRow(c, rec.data()).Id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The cursor passed here must have neither filter nor range. The condition is judged by the
// predicate alone, so an error in the filter code cannot appear on both sides of the comparison.
std::vector<int32_t> ExpectedIds(TDataCursor& all, const TPredicate& pass) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> rec = all.NewRecordBuffer();
    all.SetToBegin();
    while (all.GetNextRecord(rec.data()) == 0) {
        const TValues v = ReadRow(all, rec.data());
        if (pass(v)) ids.push_back(v.Id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Text and Pass state the same condition twice and must be changed together. Comparisons on Qty
// have to refuse blanks explicitly in Pass, because a comparison with NULL does not pass a filter.
struct TCase {
    const char* Text;
    TPredicate Pass;
};

// Every case here must keep more than three records at each stage, because the write test asserts
// it. Conditions that match few or none belong in RangeCases. The 'Sm*' match is case-sensitive:
// it takes Sm and Smith but not smith.
const std::vector<TCase>& Cases() {
    static const std::vector<TCase> cases = {
        // Indexed: answered from the index.
        {"Qty < 20", [](const TValues& v) { return !v.QtyBlank && v.Qty < 20; }},
        // A partial match on an indexed text or an unindexed column.
        {"Name = 'Sm*' OR Price > 7",
         [](const TValues& v) { return v.Name.rfind("Sm", 0) == 0 || v.Price > 7; }},
        // An index range and an evaluated condition.
        {"Qty BETWEEN 5 AND 30 AND Name <> 'Bob'",
         [](const TValues& v) { return !v.QtyBlank && v.Qty >= 5 && v.Qty <= 30 && v.Name != "Bob"; }},
        {"Qty IS NULL OR Name IN ('Zed', 'smith')",
         [](const TValues& v) { return v.QtyBlank || v.Name == "Zed" || v.Name == "smith"; }},
    };
    return cases;
}

// Selective index steps (their few records are all the sets hold), with the cases above.
const std::vector<TCase>& RangeCases() {
    static const std::vector<TCase> cases = [] {
        // Quantities lie between -5 and 39, so 999 and 1000 match nothing. The 8 listed twice must
        // not make its records count twice.
        std::vector<TCase> all = {
            {"Qty = 8", [](const TValues& v) { return !v.QtyBlank && v.Qty == 8; }},
            {"Qty = 999", [](const TValues&) { return false; }},
            {"Qty IN (8, 21, 8, -5, 34, 1000)",
             [](const TValues& v) {
                 return !v.QtyBlank && (v.Qty == 8 || v.Qty == 21 || v.Qty == -5 || v.Qty == 34);
             }},
            {"Qty >= 30", [](const TValues& v) { return !v.QtyBlank && v.Qty >= 30; }},
            {"Qty IN (8, 21, 34, -5, 0, 1, 2) AND Price > 2",
             [](const TValues& v) {
                 return !v.QtyBlank && v.Price > 2 &&
                        (v.Qty == 8 || v.Qty == 21 || v.Qty == 34 || v.Qty == -5 || v.Qty == 0 ||
                         v.Qty == 1 || v.Qty == 2);
             }},
        };
        all.insert(all.end(), Cases().begin(), Cases().end());
        return all;
    }();
    return cases;
}

// The parameter selects strict change detection. The session owns the directory, so the plain
// pointer is valid only until the session is reset.
class CursorFiltersWritesTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        EngineStartup();
        InitializeEngine();
        // mkdtemp replaces the X characters in place, so this has to be a writable array. Each
        // test gets a folder of its own.
        char tmpl[] = "/tmp/vorn-fwrites-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        session = std::make_unique<TDataSession>();
        directory = session->OpenDirectory("Test", folder);
    }
    void TearDown() override {
        // The session goes first, so that it has let go of its files before the folder is removed.
        session.reset();
        std::filesystem::remove_all(folder);
    }

    void Create() {
        TTableCreateParams p;
        TFieldDescriptor id, name, qty, price;
        id.FieldNumber = 1, id.Name = "ID", id.FieldType = ftInteger, id.SubType = fstAutoInc;
        name.FieldNumber = 2, name.Name = "Name", name.FieldType = ftString, name.Size = 20;
        qty.FieldNumber = 3, qty.Name = "Qty", qty.FieldType = ftInteger;
        price.FieldNumber = 4, price.Name = "Price", price.FieldType = ftFloat;
        p.Fields = {id, name, qty, price};
        TIndexDescriptor primary, byQty, byName;
        primary.FieldNumbers[0] = 1;
        primary.Unique = 1;
        byQty.Name = "ByQty", byQty.FieldNumbers[0] = 3;
        byName.Name = "ByName", byName.FieldNumbers[0] = 2;
        p.PrimaryIndex = primary;
        p.SecondaryIndexes = {byQty, byName};
        {
            // The inner block ends the exclusive cursor before the filler opens the same table.
            TDataCursor creator(directory);
            creator.SetTableName("items");
            creator.SetExclusive(true);
            creator.CreateTable(p, true, {}, false);
        }
        TDataCursor filler(directory);
        filler.SetTableName("items");
        filler.OpenCursor();
        // The 80 rows are expected to get IDs 1 to 80. RunWriter names records by these IDs and
        // reports a failure when one is absent.
        for (int k = 1; k <= 80; ++k)
            Append(filler, k);
        filler.CloseCursor(false);
    }

    std::string folder;
    std::unique_ptr<TDataSession> session;
    TDataDirectory* directory = nullptr;
};

// The other process's writes, one round per command byte; it answers each round with a byte
// (0 when every write was made).
[[noreturn]] void RunWriter(const std::string& folder, int in, int out) {
    // Ends with _exit so that the forked child neither returns into the test nor runs the parent's
    // exit handlers. Any exception becomes exit code 1, which the parent checks.
    int code = 0;
    try {
        // The child opens a session of its own instead of using the one copied by the fork, so it
        // acts as a separate process on the same files.
        TDataSession s;
        TDataCursor c(s.OpenDirectory("Test", folder));
        c.SetTableName("items");
        c.OpenCursor();
        char round = 0;
        // The loop ends on 'q' and also when the pipe is closed, so the child does not outlive a
        // parent that is gone.
        while (read(in, &round, 1) == 1 && round != 'q') {
            char failed = 0;
            // Rounds use different generations and different records. Round 'a' modifies IDs 1 to
            // 12 and deletes 20 to 26; round 'b' modifies 41 to 52 and then deletes 50 to 56.
            const int base = round == 'a' ? 100 : 200;
            for (int k = 0; k < 12; ++k)
                Append(c, base + k);
            // Records of every kind move into and out of the filters, some are deleted.
            for (int32_t id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
                failed |= !Modify(c, id + (round == 'a' ? 0 : 40), base + 50 + id);
            for (int32_t id : {20, 21, 22, 23, 24, 25, 26})
                failed |= !Delete(c, id + (round == 'a' ? 0 : 30));
            // The answer goes out after the whole round, so the parent cannot start its check
            // between two of these writes.
            if (write(out, &failed, 1) != 1) break;
        }
    } catch (...) {
        code = 1;
    }
    _exit(code);
}

TEST_P(CursorFiltersWritesTest, CountsAndVisibleSetsFollowEveryWrite) {
    const bool strict = GetParam();
    // A writer that died must fail the test, not end it with SIGPIPE.
    struct TIgnorePipe {
        // The old handler is kept and put back by the destructor, which also runs when an ASSERT
        // leaves the test early.
        void (*Old)(int) = signal(SIGPIPE, SIG_IGN);
        ~TIgnorePipe() { signal(SIGPIPE, Old); }
    } ignorePipe;
    for (const TCase& test : Cases()) {
        SCOPED_TRACE(std::string(test.Text) + (strict ? " [strict]" : ""));
        Create();
        int toChild[2], toParent[2];
        ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(toParent, O_CLOEXEC), 0);
        // The fork comes before the parent opens its test cursors, so the child inherits none of
        // them.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each side closes the ends it does not use. If the child kept its copy of this write
            // end, its read would never see the pipe close.
            close(toChild[1]);
            close(toParent[0]);
            RunWriter(folder, toChild[0], toParent[1]);
        }
        // Once the parent has dropped the child's ends, a dead writer shows up as a failed read in
        // otherRound instead of an endless wait.
        close(toChild[0]);
        close(toParent[1]);
        // Blocks until the round is finished. The ASSERTs return only from the lambda; failed
        // starts at 1, so an answer must arrive to clear it.
        auto otherRound = [&](char round) {
            char failed = 1;
            ASSERT_EQ(write(toChild[1], &round, 1), 1);
            ASSERT_EQ(read(toParent[0], &failed, 1), 1);
            EXPECT_EQ(failed, 0) << "the other process could not make its writes";
        };
        {
            session->SetStrictChangeDetection(strict);
            // The cursor c gets the filter, while all stays unfiltered and supplies the expected
            // records.
            TDataCursor c(directory), all(directory);
            for (TDataCursor* x : {&c, &all}) {
                x->SetTableName("items");
                x->OpenCursor();
            }
            c.SetIndexName("ByQty");
            std::string text = test.Text;
            c.ActivateFilter(c.AddFilter(nullptr, &text, nullptr, {}));
            auto check = [&](const char* when) {
                SCOPED_TRACE(when);
                const auto expected = ExpectedIds(all, test.Pass);
                // Guards against a check that passes because both sides are empty, and keeps
                // records available for the modifications and deletes below.
                ASSERT_GT(expected.size(), 3u);
                EXPECT_EQ(c.GetRecordCount(), static_cast<int32_t>(expected.size()));
                EXPECT_EQ(VisibleIds(c), expected);
            };
            check("at the start");
            otherRound('a');
            check("after the other process's writes");
            // Own writes: appends that pass and that do not, visible records modified into and
            // out of the filter, visible records deleted.
            for (int k = 300; k < 310; ++k)
                Append(c, k);
            check("after own appends");
            // The IDs are copied before the changes, since each modification can alter what is
            // visible.
            auto visible = VisibleIds(c);
            for (size_t i = 0; i < 4 && i < visible.size(); ++i)
                EXPECT_TRUE(Modify(c, visible[i], 400 + static_cast<int>(i)));
            check("after own modifications");
            // Read again because a modified record may have left the filter, and Delete finds only
            // visible ones. Taking the highest IDs, which are appended rows, keeps the deletes
            // away from the records that the other process changes in its second round.
            visible = VisibleIds(c);
            for (size_t i = 0; i < 3 && i < visible.size(); ++i)
                EXPECT_TRUE(Delete(c, visible[visible.size() - 1 - i]));
            check("after own deletes");
            otherRound('b');
            check("after the other process's second writes");
            // A refresh finds the same.
            c.Refresh();
            check("after a refresh");
        }
        const char quit = 'q';
        EXPECT_EQ(write(toChild[1], &quit, 1), 1);
        close(toChild[1]);
        close(toParent[0]);
        int status = 0;
        // Waiting before the drop ensures that the writer has closed its table. The test's own
        // cursors ended with the block above, and the next case creates the table afresh.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        TDataCursor dropper(directory);
        dropper.SetTableName("items");
        dropper.DeleteTable();
    }
}

// A filter together with a key range (closed and open at the end): the records in both, before
// and after the cursor's own writes.
TEST_P(CursorFiltersWritesTest, FilterAndRangeCombine) {
    session->SetStrictChangeDetection(GetParam());
    Create();
    // Makes a record with only the quantity set, since the range compares just the first field of
    // the ByQty index.
    auto qtyRecord = [](TDataCursor& c, int32_t qty) {
        std::vector<uint8_t> rec = c.NewRecordBuffer();
        c.InitRecordBuffer(rec.data());
        uint8_t value[ValueBufferSize] = {};
        WriteInt32LE(value, qty);
        c.SetFieldValue(3, rec.data(), false, false, value);
        return rec;
    };
    struct TRange {
        int32_t Low;
        bool Closed;
        int32_t High;
    };
    // The table is created once, so rows added for one case remain for the next. The expected
    // records are read anew at each check and include them.
    for (const TRange range : {TRange{0, true, 25}, TRange{20, false, 0}}) {
        for (const TCase& test : RangeCases()) {
            SCOPED_TRACE(std::string(test.Text) + " from " + std::to_string(range.Low) +
                         (range.Closed ? " to " + std::to_string(range.High) : " on"));
            TDataCursor c(directory), all(directory);
            for (TDataCursor* x : {&c, &all}) {
                x->SetTableName("items");
                x->OpenCursor();
            }
            c.SetIndexName("ByQty");
            const std::vector<uint8_t> low = qtyRecord(c, range.Low), high = qtyRecord(c, range.High);
            // A null end record with a field count of 0 leaves the range open at the top; High is
            // then unused.
            c.SetRange(false, low.data(), 1, range.Closed ? high.data() : nullptr, range.Closed ? 1 : 0);
            std::string text = test.Text;
            c.ActivateFilter(c.AddFilter(nullptr, &text, nullptr, {}));
            // Blank quantities are outside even the open range, so the case Qty IS NULL OR Name IN
            // (...) keeps only its name matches here.
            const TPredicate pass = [&](const TValues& v) {
                return !v.QtyBlank && v.Qty >= range.Low && (!range.Closed || v.Qty <= range.High) &&
                       test.Pass(v);
            };
            // No minimum is asserted: with Qty = 8 and a range from 20 both sides are rightly
            // empty.
            auto check = [&](const char* when) {
                SCOPED_TRACE(when);
                const auto expected = ExpectedIds(all, pass);
                EXPECT_EQ(c.GetRecordCount(), static_cast<int32_t>(expected.size()));
                EXPECT_EQ(VisibleIds(c), expected);
            };
            check("at the start");
            // The generations fall on both sides of the bounds. For 0 to 25, quantities 15 and 9
            // (k = 500 and 503) are inside, 28, -4 and 35 are outside, and k = 504 is blank.
            for (int k = 500; k < 506; ++k)
                Append(c, k);
            const auto visible = VisibleIds(c);
            // Generation 610 has quantity 5, so the record stays inside the first range but leaves
            // the one from 20. With nothing visible there is nothing to modify.
            if (!visible.empty()) EXPECT_TRUE(Modify(c, visible.front(), 610));
            check("after own writes");
            // Dropping the range must bring back records that pass the filter but lay outside the
            // bounds, so the expected IDs now use the case's predicate alone.
            c.ResetRange();
            const auto expected = ExpectedIds(all, test.Pass);
            EXPECT_EQ(VisibleIds(c), expected) << "after the range was reset";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(StrictChangeDetection, CursorFiltersWritesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Strict" : "Counters"; });

} // namespace
} // namespace vorn
