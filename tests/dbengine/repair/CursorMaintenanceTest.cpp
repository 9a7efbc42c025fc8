// The cursor's restructure, repair and renumbering requests with its callbacks.

#include "dbengine/cursor/DataCursor.h"

#include "dbengine/index/IndexFile.h"
#include "dbengine/repair/TableRestructure.h"

#include "tests/dbengine/RestructureTestSupport.h"

#include <algorithm>

namespace vorn::test {
namespace {

class CursorMaintenanceTest : public RestructureFixture {};

// The cursor's own requests report through the callbacks set on it, and those are still set
// afterwards although the work opened and closed the cursor.
TEST_F(CursorMaintenanceTest, RequestsUseTheCursorsCallbacks) {
    const TPeople before = CreatePeople(12);
    auto c = Cursor();
    int owner = 0;
    std::vector<int> progress;
    std::vector<TDataLossCause> losses;
    std::vector<std::string> lines;
    c->SetProgressCallback(&owner, [&](void* o, TDataCursor* from, int percent) {
        EXPECT_EQ(o, &owner);
        EXPECT_EQ(from, c.get());
        progress.push_back(percent);
    });
    c->SetDataLostCallback(
        &owner, [&](void*, TDataCursor*, TDataLossCause cause, const std::string&, bool& go, bool&) {
            losses.push_back(cause);
            go = true;
        });
    c->SetLogCallback(&owner, [&](void*, TDataCursor*, const std::string& line) { lines.push_back(line); });

    // A copy that drops the "Notes" field: every record is copied, the lost values reported.
    TRestructureParams params;
    const TTableCreateParams create = PeopleParams();
    params.Fields = {create.Fields[0], create.Fields[1], create.Fields[2]};
    params.Fields[1].Size = 40;
    params.PrimaryIndex = create.PrimaryIndex;
    params.SecondaryIndexes = create.SecondaryIndexes;
    params.BlobBlockSize = 512;
    params.AllowEmptyPrimary = true;
    EXPECT_EQ(c->RestructureTable(params), TRestructurePath::Copy);
    EXPECT_FALSE(c->Opened());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_FALSE(losses.empty());
    EXPECT_TRUE(
        std::all_of(losses.begin(), losses.end(), [](TDataLossCause l) { return l == dlFieldDeletion; }));
    TPeople expected = before;
    for (auto& [id, person] : expected)
        person.Notes.clear();
    EXPECT_EQ(ReadPeople(), expected);

    // Verification through the same cursor: sound, its lines to the log callback.
    progress.clear();
    EXPECT_TRUE(c->RepairTable({.VerifyOnly = true, .LogWanted = true}));
    ASSERT_EQ(lines.size(), 2u) << lines[1];
    EXPECT_EQ(lines[0].rfind("Verification of table ", 0), 0u);
    EXPECT_FALSE(c->Opened());

    // The callbacks are the cursor's again.
    c->ReportProgress(42);
    EXPECT_EQ(progress, std::vector<int>{42});

    // A forced repair on a writable cursor; its preconditions as the free function's.
    EXPECT_TRUE(c->RepairTable({.ForceIndexRebuild = true}));
    auto shared = Cursor("people", false);
    try {
        shared->RepairTable({});
        ADD_FAILURE() << "a shared cursor repaired";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_NEEDEXCLACCESS);
    }
}

// Field numbers with gaps (as a copy that dropped a field leaves them) become positions, and the
// index field numbers follow, so the indexes still order by the same fields (the text index, whose
// words carry field numbers, is built again: verification finds it sound).
TEST_F(CursorMaintenanceTest, RenumberIndexFieldsFollowsPositions) {
    TTableCreateParams p;
    p.Fields = {RsField(1, "ID", ftInteger, 0, fstAutoInc), RsField(3, "Name", ftString, 30),
                RsField(6, "Count", ftInteger), RsField(9, "Notes", ftBlob, 0, fstMemo)};
    p.PrimaryIndex = RsIndex("", {1}, true);
    p.SecondaryIndexes = {RsIndex("ByCount", {6}, true), RsIndex("ByNameCount", {3, 6}, false)};
    p.TextIndex = RsIndex("", {3, 9}, false);
    Cursor()->CreateTable(p, true, {}, false);
    {
        auto c = Cursor();
        c->OpenCursor();
        std::vector<uint8_t> rec = c->NewRecordBuffer();
        for (int i = 0; i < 6; ++i) {
            c->InitRecordBuffer(rec.data());
            SetFieldString(rec.data(), c->GetFieldDesc(2), i % 2 ? "odd" : "even", 0, 0);
            uint8_t v[ValueBufferSize] = {};
            WriteInt32LE(v, 100 - i * 7);
            c->SetFieldValue(3, rec.data(), false, false, v);
            c->AppendRecord(rec.data(), false);
        }
        c->CloseCursor(false);
    }
    std::vector<std::string> lines;
    auto verify = [&] {
        lines.clear();
        auto v = Cursor();
        v->SetLogCallback(nullptr,
                          [&](void*, TDataCursor*, const std::string& line) { lines.push_back(line); });
        return v->RepairTable({.VerifyOnly = true, .LogWanted = true});
    };
    EXPECT_FALSE(verify()); // the gaps are what verification reports
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("Invalid field number for field Name", 0), 0u);

    auto c = Cursor();
    c->OpenCursor();
    c->RenumberIndexFields();
    EXPECT_EQ(c->GetFieldDesc(3).FieldNumber, 3);
    EXPECT_EQ(c->GetFieldDesc(4).FieldNumber, 4);
    c->CloseCursor(false);
    EXPECT_TRUE(verify()) << (lines.size() > 1 ? lines[1] : "");

    c->OpenCursor();
    const TIndexDescriptor byNameCount = c->Table()->IndexFile().GetIndexDescriptor(2);
    EXPECT_EQ(byNameCount.FieldNumbers[0], 2);
    EXPECT_EQ(byNameCount.FieldNumbers[1], 3);
    EXPECT_EQ(c->Table()->IndexFile().GetIndexDescriptor(SysTextIndex).FieldNumbers[1], 4);
    c->SetIndexName("ByCount");
    std::vector<uint8_t> rec = c->NewRecordBuffer();
    std::vector<int32_t> counts;
    while (c->GetNextRecord(rec.data()) == 0) {
        bool blank = false;
        uint8_t v[ValueBufferSize] = {};
        c->GetFieldValue(3, rec.data(), blank, v);
        counts.push_back(ReadInt32LE(v));
    }
    EXPECT_EQ(counts, (std::vector<int32_t>{65, 72, 79, 86, 93, 100}));
    c->CloseCursor(false);

    auto shared = Cursor("people", false);
    shared->OpenCursor();
    try {
        shared->RenumberIndexFields();
        ADD_FAILURE() << "renumbered through a shared cursor";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_NEEDEXCLACCESS);
    }
}

} // namespace
} // namespace vorn::test
