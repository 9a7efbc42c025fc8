/*
 * Tests what a TDataCursor reports about its table and how it behaves when its index, range,
 * filters or mode change: index and field descriptors, header counts, block reads, BLOB chains,
 * discarding and cloning. Free functions build a small table definition, and the fixture creates
 * that table in a temporary folder, fills it with five rows and hands out cursors that it owns
 * itself. A test then drives one or more of those cursors and compares names, counts and error
 * codes with values worked out from the rows. The tests share no table, but within a test the
 * cursors work on the same one, so shared cursors are closed before another opens it exclusively.
 */
#include "dbengine/cursor/DataCursor.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/files/RecordBuffer.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/table/DataDirectory.h"
#include "dbengine/table/EngineSession.h"

#include "tests/dbengine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace vorn {
namespace {

using test::CodeOf;

// Sets only the five members the tests care about; the rest of the descriptor keeps its defaults,
// so QualifiedName and the source members are left for the cursor to fill.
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

// Key fields go in from slot 0 in the order given, and FieldCount is not set here. The list must
// fit into FieldNumbers, as the loop has no bound of its own.
TIndexDescriptor Index(const std::string& name, std::initializer_list<uint16_t> fields, bool unique) {
    TIndexDescriptor d;
    d.Name = name;
    d.Unique = unique ? 1 : 0;
    int i = 0;
    for (uint16_t f : fields)
        d.FieldNumbers[i++] = f;
    return d;
}

// The tests rely on these positions: field 2 is Name, 3 is Count and 4 is Notes, while index 0 is
// the primary one, 1 is ByName and 2 is ByCount. ByCount is unique, so rows added to one table
// need different counts. With withMemo false there is no BLOB field, and so no BLOB file.
TTableCreateParams People(bool withMemo = true) {
    TTableCreateParams p;
    p.Fields = {Field(1, "ID", ftInteger, 0, fstAutoInc), Field(2, "Name", ftString, 20),
                Field(3, "Count", ftInteger)};
    if (withMemo) p.Fields.push_back(Field(4, "Notes", ftBlob, 0, fstMemo));
    p.PrimaryIndex = Index("", {1}, true);
    p.SecondaryIndexes = {Index("ByName", {2}, false), Index("ByCount", {3}, true)};
    p.BlobBlockSize = 512;
    return p;
}

// The ID is missing on purpose: the field is fstAutoInc, and Append leaves it to the engine.
struct Row {
    std::string Name;
    int32_t Count;
};

// Physical order; by count: bea, cy, al, dee, eve.
const Row kRows[] = {{"al", 30}, {"bea", 10}, {"cy", 20}, {"dee", 40}, {"eve", 50}};

// Each test gets its own folder, session and directory, so table names can repeat between tests.
// Cursors made through NewCursor stay alive until TearDown, even when a test has closed them;
// clones belong to the test that makes them.
class DataCursorInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        InitializeEngine();
        char tmpl[] = "/tmp/vorn-cursorinfo-XXXXXX";
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array and not a string literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        session = std::make_unique<TDataSession>();
        directory = session->OpenDirectory("Test", folder);
    }
    void TearDown() override {
        // The order matters: the cursors work on a directory that came from the session, so they
        // go first, then the session, and the folder is removed once nothing works on its files.
        cursors.clear();
        session.reset();
        std::filesystem::remove_all(folder);
    }
    // Returns a closed cursor, so the caller can still set exclusive, read-only or other modes
    // before opening it. The vector holds pointers, so a returned reference stays good when later
    // calls make the vector grow.
    TDataCursor& NewCursor(const std::string& table = "people", bool inMemory = false) {
        cursors.push_back(std::make_unique<TDataCursor>(directory));
        cursors.back()->SetTableName(table);
        cursors.back()->SetInMemory(inMemory);
        return *cursors.back();
    }
    // Creates the table with kRows and returns an open shared cursor on it.
    TDataCursor& Filled(const std::string& table = "people", TTableCreateParams params = People()) {
        // Creating needs a cursor of its own because it is set exclusive, while the one returned
        // is shared. The creator is not opened afterwards, so the shared open below does not meet
        // an exclusive one.
        TDataCursor& creator = NewCursor(table);
        creator.SetExclusive(true);
        creator.CreateTable(params, true, {}, false);
        TDataCursor& c = NewCursor(table);
        c.OpenCursor();
        Append(c, kRows);
        return c;
    }
    // A template so that it takes both the kRows array and a vector of rows. One buffer serves all
    // rows; InitRecordBuffer runs before each, so that nothing of the row before is carried over.
    template <class Rows> static void Append(TDataCursor& c, const Rows& rows) {
        std::vector<uint8_t> rec = c.NewRecordBuffer();
        for (const Row& row : rows) {
            c.InitRecordBuffer(rec.data());
            SetFieldString(rec.data(), c.GetFieldDesc(2), row.Name, 0, 0);
            uint8_t v[ValueBufferSize] = {};
            WriteInt32LE(v, row.Count);
            c.SetFieldValue(3, rec.data(), false, false, v);
            c.AppendRecord(rec.data(), false);
        }
    }
    static std::string NameOf(TDataCursor& c, const uint8_t* rec) {
        return GetFieldString(rec, c.GetFieldDesc(2));
    }
    // Lists the names in the order of the cursor's current index, within its range and filters. It
    // moves the cursor: afterwards it stands behind the last record, so a test that wants Current
    // must position again. Any non-zero code ends the loop, not just the end of the table.
    static std::vector<std::string> Names(TDataCursor& c) {
        std::vector<std::string> names;
        std::vector<uint8_t> rec = c.NewRecordBuffer();
        c.SetToBegin();
        while (c.GetNextRecord(rec.data()) == 0)
            names.push_back(NameOf(c, rec.data()));
        return names;
    }
    // The "-" stands for any failure to read a current record; no row has that name, so it cannot
    // be taken for one.
    static std::string Current(TDataCursor& c) {
        std::vector<uint8_t> rec = c.NewRecordBuffer();
        if (c.GetCurrentRecord(rec.data(), false) != 0) return "-";
        return NameOf(c, rec.data());
    }
    // Keys are passed to SetRange and FindKey as whole record buffers, of which only the key field
    // needs a value. When the result is used as a temporary, as in CountKey(c, 30).data(), it
    // lives until the end of that call, which is long enough for FindKey.
    static std::vector<uint8_t> CountKey(TDataCursor& c, int32_t count) {
        std::vector<uint8_t> rec = c.NewRecordBuffer();
        uint8_t v[ValueBufferSize] = {};
        WriteInt32LE(v, count);
        c.SetFieldValue(3, rec.data(), false, false, v);
        return rec;
    }

    std::string folder;
    std::unique_ptr<TDataSession> session;
    // Not owned: it comes from the session and must not be used after session is reset.
    TDataDirectory* directory = nullptr;
    std::vector<std::unique_ptr<TDataCursor>> cursors;
};

TEST_F(DataCursorInfoTest, IndexDescriptorsByNumber) {
    TDataCursor& closed = NewCursor("people");
    // This cursor is never opened, so even the valid number 0 raises.
    EXPECT_EQ(CodeOf([&] { closed.GetIndexDesc(0); }), CELLAR_NOTINITIALIZED);
    TDataCursor& c = Filled();
    struct Case {
        uint8_t Number;
        uint16_t Code;
        std::string Name;
        uint16_t FirstField;
    };
    // The table has two secondary indexes, so 2 is the last ordinary number and 3 the first one
    // refused. The name of the SysDeletedIndex entry is read from the index file, so the case
    // holds whatever that name is.
    const Case cases[] = {
        {0, 0, "", 1},
        {1, 0, "ByName", 2},
        {2, 0, "ByCount", 3},
        {SysDeletedIndex, 0, c.Table()->IndexFile().GetIndexDescriptor(SysDeletedIndex).Name, 0},
        {255, 0, "", 0},
        {3, CELLAR_OUTOFRANGE, "", 0},
        {30, CELLAR_OUTOFRANGE, "", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.Number));
        if (k.Code != 0) {
            EXPECT_EQ(CodeOf([&] { c.GetIndexDesc(k.Number); }), k.Code);
            EXPECT_EQ(CodeOf([&] { c.GetIndexFieldNumbers(k.Number); }), k.Code);
            continue;
        }
        const TIndexDescriptor d = c.GetIndexDesc(k.Number);
        EXPECT_EQ(d.Name, k.Name);
        EXPECT_EQ(c.GetIndexFieldNumbers(k.Number)[0], k.FirstField);
        // No index here has more than one field, so the second slot must be the zero that ends the
        // list.
        EXPECT_EQ(c.GetIndexFieldNumbers(k.Number)[1], 0);
    }
    // 255 is no index at all: a descriptor of zeros.
    EXPECT_TRUE(c.GetIndexDesc(255) == TIndexDescriptor{});
}

TEST_F(DataCursorInfoTest, IndexHeaderCountsAndThePrimaryIndex) {
    TDataCursor& c = Filled();
    EXPECT_EQ(c.GetIndexRecordCount(), 5);
    EXPECT_FALSE(c.IsPrimaryIndexEmpty());

    // Through a read-only cursor the header stays as it is.
    TDataCursor& reader = NewCursor();
    reader.SetReadOnly(true);
    reader.OpenCursor();
    EXPECT_EQ(reader.GetIndexRecordCount(), 5);
    // All three changes have to raise on a read-only cursor. The first would set the count to 1,
    // so a change that slipped through would show up in the counts that follow.
    EXPECT_EQ(CodeOf([&] { reader.SetIndexRecordCount(1); }), CELLAR_OSEACCES);
    EXPECT_EQ(CodeOf([&] { reader.IncIndexRecordCount(); }), CELLAR_OSEACCES);
    EXPECT_EQ(CodeOf([&] { reader.SetPrimaryIndexEmpty(true); }), CELLAR_OSEACCES);
    reader.CloseCursor(false);

    // The reader is closed already; with this one closed too, no shared cursor is left in the way
    // of the exclusive open.
    c.CloseCursor(false);
    TDataCursor& owner = NewCursor();
    owner.SetExclusive(true);
    owner.OpenCursor();
    // From 5 records: one up gives 6, two down give 4, and setting 5 puts the true count back
    // before the primary index is touched.
    owner.IncIndexRecordCount();
    EXPECT_EQ(owner.GetIndexRecordCount(), 6);
    owner.DecIndexRecordCount();
    owner.DecIndexRecordCount();
    EXPECT_EQ(owner.GetIndexRecordCount(), 4);
    owner.SetIndexRecordCount(5);
    // Asks the index file itself, which shows that the value went into the table's header and not
    // just into something the cursor keeps.
    EXPECT_EQ(owner.Table()->IndexFile().GetRecordCount(), 5);

    // Marking the primary index empty clears its descriptor: the table is in record order.
    owner.SetPrimaryIndexEmpty(true);
    EXPECT_TRUE(owner.IsPrimaryIndexEmpty());
    EXPECT_EQ(owner.GetIndexDesc(0).FieldCount, 0);
    EXPECT_EQ(owner.GetIndexFieldNumbers(0)[0], 0);
    EXPECT_TRUE(owner.IsRecordOrder());
}

TEST_F(DataCursorInfoTest, SetIndexNumberKeepsTheRecordAndDropsTheRange) {
    TDataCursor& c = Filled();
    c.SetIndexNumber(2);
    EXPECT_EQ(Names(c), (std::vector<std::string>{"bea", "cy", "al", "dee", "eve"}));
    const std::vector<uint8_t> low = CountKey(c, 20), high = CountKey(c, 40);
    // Both ends belong to the range: counts 20, 30 and 40 are cy, al and dee, which makes 3
    // records. The 1 after each key limits the comparison to the first key field.
    c.SetRange(false, low.data(), 1, high.data(), 1);
    EXPECT_EQ(c.GetRecordCount(), 3);
    EXPECT_TRUE(c.FindKey(false, CountKey(c, 30).data(), 1, false, 0, nullptr));
    EXPECT_EQ(Current(c), "al");

    c.SetIndexNumber(2); // the current number: nothing changes
    EXPECT_EQ(c.GetRecordCount(), 3);
    // A real switch drops the range, so all 5 records are back, yet the cursor stays on al, found
    // again through the new index.
    c.SetIndexNumber(1);
    EXPECT_EQ(c.GetRecordCount(), 5);
    EXPECT_EQ(Current(c), "al");
    EXPECT_EQ(c.GetIndexName(), "ByName");
    c.SetIndexNumber(RecordOrderIndex);
    EXPECT_TRUE(c.IsRecordOrder());
    EXPECT_EQ(Current(c), "al");
    EXPECT_EQ(Names(c), (std::vector<std::string>{"al", "bea", "cy", "dee", "eve"}));

    // SysDeletedIndex has a descriptor that GetIndexDesc returns, but it cannot be chosen as the
    // current index. A refused number leaves the cursor in the order it had.
    for (uint8_t number : {uint8_t{3}, SysDeletedIndex, SysTextIndex}) {
        EXPECT_EQ(CodeOf([&] { c.SetIndexNumber(number); }), CELLAR_OUTOFRANGE);
        EXPECT_TRUE(c.IsRecordOrder());
    }
}

TEST_F(DataCursorInfoTest, AnUnknownIndexNameClearsTheRangeThenRaises) {
    TDataCursor& c = Filled();
    c.SetIndexName("ByCount");
    const std::vector<uint8_t> low = CountKey(c, 20), high = CountKey(c, 40);
    c.SetRange(false, low.data(), 1, high.data(), 1);
    ASSERT_TRUE(c.FindKey(false, CountKey(c, 30).data(), 1, false, 0, nullptr));
    // The current name in other letter case is no switch: the range stays.
    c.SetIndexName("BYCOUNT");
    EXPECT_EQ(c.GetRecordCount(), 3);

    try {
        c.SetIndexName("Nope");
        ADD_FAILURE() << "no error";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_INVALIDINDEXNAME);
        EXPECT_EQ(e.ContextIndex, "Nope");
        EXPECT_EQ(e.ContextTable, "people");
    }
    // The failed switch has a lasting effect: the range is gone, so the count goes from 3 to 5,
    // while the index and the current record stay as they were. Callers that catch this error must
    // set their range again.
    EXPECT_EQ(c.GetIndexName(), "ByCount");
    EXPECT_EQ(c.GetRecordCount(), 5);
    EXPECT_EQ(Current(c), "al");
    EXPECT_EQ(Names(c), (std::vector<std::string>{"bea", "cy", "al", "dee", "eve"}));
}

TEST_F(DataCursorInfoTest, ReadRecordBlockFillsSlotsUntilTheEnd) {
    TDataCursor& c = Filled();
    c.SetIndexName("ByCount");
    c.SetToBegin();
    const uint32_t size = c.GetPhysicalRecordSize();
    // Room for the largest request of 3 records, each slot being one physical record long. The
    // 0xEE fill makes sure that names found in the slots were put there by the read.
    std::vector<uint8_t> block(3 * size, 0xEE);
    struct Step {
        int32_t Asked;
        uint16_t Code;
        std::vector<std::string> Names;
    };
    // The count goes in as the number wanted and comes back as the number read. Five rows give 2,
    // 2 and then 1 of 3, so a block that is cut short returns its records together with
    // CELLAR_EOF. At the end a request for 3 gives none and CELLAR_EOF, but a request for 0 still
    // succeeds.
    const Step steps[] = {{2, 0, {"bea", "cy"}},
                          {2, 0, {"al", "dee"}},
                          {3, CELLAR_EOF, {"eve"}},
                          {3, CELLAR_EOF, {}},
                          {0, 0, {}}};
    for (const Step& s : steps) {
        int32_t count = s.Asked;
        EXPECT_EQ(c.ReadRecordBlock(count, block.data()), s.Code);
        ASSERT_EQ(count, static_cast<int32_t>(s.Names.size()));
        for (size_t i = 0; i < s.Names.size(); ++i)
            EXPECT_EQ(NameOf(c, block.data() + i * size), s.Names[i]);
    }
    // The last record read is the current one, and the cursor holds its image.
    c.SetToEnd();
    // A null buffer moves the cursor without copying the record out; from behind the end this
    // lands on the last record.
    c.GetPriorRecord(nullptr);
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    ASSERT_EQ(c.GetCurrentRecord(rec.data(), false), 0);
    EXPECT_EQ(c.CurrentRecordData(), rec);
    // Before the first record there is no current one, and the cursor's image is all zeros rather
    // than what was read last.
    c.SetToBegin();
    EXPECT_EQ(c.CurrentRecordData(), std::vector<uint8_t>(size, 0));
}

TEST_F(DataCursorInfoTest, FieldLookupsAndFieldResults) {
    TDataCursor& c = Filled();
    TFieldDescriptor found;
    // The lookup ignores letter case. It has three outcomes: true with the descriptor filled, an
    // error for a name the cursor does not know, and false with the output untouched for a
    // computed field.
    ASSERT_TRUE(c.FindSourceFieldDesc("count", found));
    EXPECT_EQ(found.Name, "Count");
    EXPECT_EQ(found.FieldNumber, 3);
    EXPECT_EQ(found.QualifiedName, ""); // the table's own descriptor, not the cursor's copy

    try {
        c.FindSourceFieldDesc("Missing", found);
        ADD_FAILURE() << "no error";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, CELLAR_OUTOFRANGE);
        EXPECT_EQ(e.ContextField, "Missing");
    }
    // A computed field names no field of the table.
    c.AddComputedField("Twice", ftString, 20, "UPPER(Name)");
    TFieldDescriptor untouched;
    untouched.Name = "before";
    EXPECT_FALSE(c.FindSourceFieldDesc("twice", untouched));
    EXPECT_EQ(untouched.Name, "before");

    // Unlike FindSourceFieldDesc, this one ignores blanks around the name, gives the cursor's own
    // descriptor with its QualifiedName, and returns false for an unknown name instead of raising.
    EXPECT_TRUE(c.FindTableFieldDesc(" NAME ", found));
    EXPECT_EQ(found.Name, "Name");
    EXPECT_EQ(found.QualifiedName, "people.Name");
    EXPECT_FALSE(c.FindTableFieldDesc("Twice", untouched));
    EXPECT_FALSE(c.FindTableFieldDesc("Missing", untouched));
    EXPECT_EQ(untouched.Name, "before");

    EXPECT_NO_THROW(c.CheckFieldResult(0, "Name"));
    try {
        c.CheckFieldResult(CELLAR_REQDERR, "Name");
        ADD_FAILURE() << "no error";
    } catch (const ECellarEngineError& e) {
        // The code is passed on unchanged; the call adds the field and table names to it.
        EXPECT_EQ(e.ErrorCode, CELLAR_REQDERR);
        EXPECT_EQ(e.ContextField, "Name");
        EXPECT_EQ(e.ContextTable, "people");
    }
}

TEST_F(DataCursorInfoTest, FreeBlobChainFromFreesTheTail) {
    TDataCursor& c = Filled();
    std::vector<uint8_t> rec = c.NewRecordBuffer();
    c.SetIndexName("ByCount");
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(rec.data()), 0);
    // The record is fetched with true before the value is opened for writing, and ModifyRecord
    // then posts both. PutBlob alone would leave the stored record without its new chain.
    ASSERT_EQ(c.GetCurrentRecord(rec.data(), true), 0);
    uint32_t size = 0;
    ASSERT_EQ(c.OpenBlob(4, rec.data(), 2, false, true, size), 0);
    // 1400 bytes are 494 + 494 + 412, so the chain has a second and a third block to free behind
    // the first.
    const std::string notes(1400, 'n'); // three blocks of 494 bytes
    ASSERT_EQ(c.PutBlob(4, rec.data(), 0, notes.data(), static_cast<uint32_t>(notes.size()), false), 0);
    c.ModifyRecord(rec.data(), true, true);
    ASSERT_EQ(c.GetCurrentRecord(rec.data(), false), 0);
    const TFieldDescriptor& memo = c.GetFieldDesc(4);
    // Behind the flag byte at Offset come the number of the first block at +1 and the chain's
    // revision at +5. An open value has a negative number there, so the record is read again after
    // posting to get the real block.
    const int32_t first = ReadInt32LE(rec.data() + memo.Offset + 1);
    const int32_t revision = ReadInt32LE(rec.data() + memo.Offset + 5);
    const int32_t recordNo = c.GetCurrentRecordNo();
    ASSERT_GT(first, 0);

    c.CloseCursor(false);
    TDataCursor& owner = NewCursor();
    owner.SetExclusive(true);
    owner.OpenCursor();
    TBlobFile& blobs = owner.Table()->BlobFile();
    // Gives the number of the block that follows n. The number is copied before ReleaseBlock,
    // since b must not be used after it, and each GetBlock here is paired with a release.
    auto blockAfter = [&](int32_t n) {
        TBlock* b = nullptr;
        EXPECT_TRUE(blobs.GetBlock(&owner, n, false, 1, b));
        const int32_t next = b->NextBlock();
        blobs.ReleaseBlock(b);
        return next;
    };
    const int32_t second = blockAfter(first);
    ASSERT_GT(second, 0);
    // The head of the free list serves as the sign of freeing: it must stay the same after the
    // refused call and differ after the one that works.
    const int32_t freeBefore = blobs.GetFreeBlockNumber();

    // Another revision than the chain's is a broken chain: nothing is freed.
    TBlock* tail = nullptr;
    ASSERT_TRUE(blobs.GetBlock(&owner, second, false, 1, tail));
    EXPECT_EQ(CodeOf([&] { owner.FreeBlobChainFrom(tail, 2, revision + 1, recordNo, false); }),
              CELLAR_MEMOCORRUPT);
    EXPECT_EQ(blobs.GetFreeBlockNumber(), freeBefore);

    // The block is fetched anew for the second call instead of using the pointer given to the
    // failed one.
    ASSERT_TRUE(blobs.GetBlock(&owner, second, false, 1, tail));
    EXPECT_TRUE(owner.FreeBlobChainFrom(tail, 2, revision, recordNo, false));
    EXPECT_NE(blobs.GetFreeBlockNumber(), freeBefore);
    owner.CloseCursor(true);

    // Without a BLOB file there is nothing to free.
    TDataCursor& plain = Filled("plain", People(false));
    EXPECT_TRUE(plain.FreeBlobChainFrom(nullptr, 1, 0, 1, false));
}

TEST_F(DataCursorInfoTest, DiscardTableBuffersDropsUnwrittenChanges) {
    TDataCursor& creator = NewCursor();
    creator.SetExclusive(true);
    creator.CreateTable(People(), true, {}, false);
    TDataCursor& c = NewCursor();
    c.SetExclusive(true); // an exclusive table keeps its changes in its buffers until close
    c.OpenCursor();
    Append(c, std::vector<Row>{{"x", 1}, {"y", 2}});
    EXPECT_EQ(c.GetIndexRecordCount(), 2);
    EXPECT_EQ(c.GetPhysicalRecordCount(), 2);
    c.DiscardTableBuffers(true, true);
    // Both counts return to 0, the state CreateTable left in the files, so the data and index
    // buffers are dropped together. Losing just one of them would leave the two counts apart.
    EXPECT_EQ(c.GetIndexRecordCount(), 0);
    EXPECT_EQ(c.GetPhysicalRecordCount(), 0);
    c.CloseCursor(true);
    EXPECT_EQ(CodeOf([&] { c.DiscardTableBuffers(false, false); }), CELLAR_NOTINITIALIZED);
}

TEST_F(DataCursorInfoTest, AQuerySourceOpensInRecordOrder) {
    Filled().CloseCursor(false);
    TDataCursor& c = NewCursor();
    c.SetQuerySource(true);
    c.OpenCursor();
    // The rows were added in ID order, so record order and the primary index list the same names.
    // These two checks are what tells them apart.
    EXPECT_TRUE(c.IsRecordOrder());
    EXPECT_EQ(c.CurrentIndex(), RecordOrderIndex);
    EXPECT_EQ(Names(c), (std::vector<std::string>{"al", "bea", "cy", "dee", "eve"}));
    // A clone follows its source's order.
    std::unique_ptr<TDataCursor> clone = c.CloneCursor();
    EXPECT_TRUE(clone->IsRecordOrder());
    clone.reset();
    c.CloseCursor(false);
}

// A result cursor's statement gives its fields their origin: opening fills none in, and only a
// result that is no query source names each field as its own source.
TEST_F(DataCursorInfoTest, AResultCursorLeavesTheOriginOfItsFieldsToItsStatement) {
    TDataCursor& creator = NewCursor("result");
    creator.SetExclusive(true);
    creator.CreateTable(People(false), true, {}, false);
    struct Case {
        bool Result;
        bool Source;
        std::string Origin;
        int16_t SourceField;
        std::string Database;
    };
    // The Source flag makes no difference to an ordinary cursor. With Result set, the origin and
    // database stay empty in both cases, and the source field is 2, the field's own number, or 0
    // for a query source.
    const Case cases[] = {{false, false, "result.Name", 2, folder + "/"},
                          {false, true, "result.Name", 2, folder + "/"},
                          {true, false, "", 2, ""},
                          {true, true, "", 0, ""}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.Result) + std::to_string(k.Source));
        TDataCursor& c = NewCursor("result");
        c.SetResultCursor(k.Result);
        c.SetQuerySource(k.Source);
        c.OpenCursor();
        const TFieldDescriptor& d = c.GetFieldDesc(2);
        EXPECT_EQ(d.QualifiedName, k.Origin);
        EXPECT_EQ(d.SourceFieldNumber, k.SourceField);
        EXPECT_EQ(d.SourceDatabase, k.Database);
        c.CloseCursor(false);
    }
}

TEST_F(DataCursorInfoTest, ATemporaryTableThrowsItsChangesAwayOnCloseWithDiscard) {
    struct Case {
        bool Temporary;
        bool Discard;
        int32_t Left;
    };
    // Changes are thrown away only when both flags are set. Either one alone leaves the 2 rows for
    // the next cursor, which also shows that an in-memory table outlives the cursor that filled
    // it.
    const Case cases[] = {{true, true, 0}, {true, false, 2}, {false, true, 2}};
    int n = 0;
    for (const Case& k : cases) {
        // Each case has a table of its own, so rows kept by one cannot be counted in the next.
        const std::string name = "work" + std::to_string(n++);
        SCOPED_TRACE(name);
        TDataCursor& creator = NewCursor(name, true);
        creator.SetExclusive(true);
        creator.CreateTable(People(false), true, {}, false);
        TDataCursor& c = NewCursor(name, true);
        c.SetExclusive(true);
        c.SetTemporary(k.Temporary);
        c.OpenCursor();
        Append(c, std::vector<Row>{{"x", 1}, {"y", 2}});
        c.CloseCursor(k.Discard);
        TDataCursor& again = NewCursor(name, true);
        again.OpenCursor();
        EXPECT_EQ(again.GetRecordCount(), k.Left);
        again.CloseCursor(false);
    }
}

TEST_F(DataCursorInfoTest, ACloneKeepsCallbackFilters) {
    TDataCursor& c = Filled();
    int owner = 0;
    std::vector<TFilterCursor*> askedBy;
    // The + 1 skips the flag byte in front of the field's value. The callback gets the raw record,
    // so it has to find the value itself.
    const size_t count = c.GetFieldDesc(3).Offset + 1u;
    TFilter* odd = c.AddFilter(&owner, nullptr, nullptr,
                               [&](void* o, TFilterCursor* cursor, const uint8_t* record, int32_t) {
                                   EXPECT_EQ(o, &owner);
                                   askedBy.push_back(cursor);
                                   // Count / 10 must be odd: 10, 30 and 50 give 1, 3 and 5 and
                                   // pass, while 20 and 40 give 2 and 4 and do not. That leaves
                                   // bea, al and eve.
                                   return ReadInt32LE(record + count) / 10 % 2 == 1;
                               });
    c.ActivateFilter(odd);
    c.SetIndexName("ByCount");
    ASSERT_EQ(Names(c), (std::vector<std::string>{"bea", "al", "eve"}));

    // Cleared so that the entries checked below come from the cloning and the clone's reads. The
    // last one must name the clone, not the cursor the filter was added to.
    askedBy.clear();
    std::unique_ptr<TDataCursor> clone = c.CloneCursor();
    EXPECT_EQ(clone->GetRecordCount(), 3);
    EXPECT_EQ(Names(*clone), (std::vector<std::string>{"bea", "al", "eve"}));
    ASSERT_FALSE(askedBy.empty());
    EXPECT_EQ(askedBy.back(), static_cast<TFilterCursor*>(clone.get()));
    // The clone's filter is its own: dropping the source's leaves it.
    c.DropFilter(odd);
    EXPECT_EQ(c.GetRecordCount(), 5);
    EXPECT_EQ(clone->GetRecordCount(), 3);
    clone.reset();
}

TEST_F(DataCursorInfoTest, TheIndexStructureOfTheCurrentIndex) {
    TDataCursor& c = Filled();
    c.SetIndexName("ByName");
    // Index 1 is ByName, the current index; VerifyIndexPage checks against the current index, so
    // the page must belong to it.
    const int32_t root = c.Table()->IndexFile().GetRootPage(1);
    EXPECT_TRUE(c.VerifyIndexPage(root, nullptr));
    // A parent key that is not the page's first key.
    std::vector<uint8_t> key(static_cast<size_t>(c.GetIndexDesc(1).KeySize), 0);
    EXPECT_FALSE(c.VerifyIndexPage(root, key.data()));
    // A page number far beyond this small index gives false, just as a wrong key does. Only the
    // call without a current index, below, raises.
    EXPECT_FALSE(c.VerifyIndexPage(root + 1000, nullptr));
    c.SetIndexNumber(RecordOrderIndex);
    EXPECT_EQ(CodeOf([&] { c.VerifyIndexPage(root, nullptr); }), CELLAR_OUTOFRANGE);
}

} // namespace
} // namespace vorn
