// The dataset over the engine cursor on tables in a scratch folder: field definitions from the
// descriptors, append with the new id readable after the post, edit / cancel / delete through
// the cursor, record locks, bookmarks and record numbers, block read, BLOB values through the
// streams (and the open-value limit over many edits), and dates against Python's ordinals.

#include "dbengine/components/CellarDataSet.h"
#include "dbengine/components/CellarBlobStream.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/table/EngineSession.h"

#include "platform/db/DbErrors.h"
#include "platform/db/ExceptionHandler.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vorn {
namespace {

// A dataset on one table of a directory: the cursor the next component layer will make.
class TTestDataSet : public TCellarDataSet {
public:
    // The directory is only borrowed, so it must outlive the dataset. The table is not touched
    // until CreateHandle runs at open.
    TTestDataSet(TDataDirectory* directory, std::string table)
        : m_directory(directory), m_table(std::move(table)) {}
    // Closing here, and not only in the base class, means the dataset shuts down while this
    // class's overrides are still in effect.
    ~TTestDataSet() override { Close(); }
    int Scrolls = 0;

protected:
    // Hands over a cursor that is already open, and ownership goes to the caller. Opening a plain
    // TCellarDataSet, without this override, fails with "Error creating table handle.", as
    // StateAndFieldErrors checks.
    std::unique_ptr<TDataCursor> CreateHandle() override {
        auto cursor = std::make_unique<TDataCursor>(m_directory);
        cursor->SetTableName(m_table);
        cursor->OpenCursor();
        return cursor;
    }

private:
    TDataDirectory* m_directory;
    std::string m_table;
};

// Fills the parts the tests need and leaves the rest of the descriptor at its defaults. Scale and
// Description are set afterwards by the caller where a field wants them.
TFieldDescriptor Field(uint16_t number, const char* name, uint8_t type, uint8_t subType = 0,
                       uint8_t size = 0) {
    TFieldDescriptor d;
    d.FieldNumber = number;
    d.Name = name;
    d.FieldType = type;
    d.SubType = subType;
    d.Size = size;
    return d;
}

class CellarDataSetTest : public ::testing::Test {
protected:
    // Builds a fresh "items" table for each test in its own folder. The dataset is left closed, so
    // a test can still set labels or a filter before it calls Open.
    void SetUp() override {
        EngineStartup();
        InitializeEngine();
        session = std::make_unique<TDataSession>();
        directory = session->OpenDirectory("Test", folder.Path());
        TTableCreateParams p;
        TFieldDescriptor amount = Field(6, "amount", ftBcd);
        // Two decimal places, which is why AppendReadsTheNewIdAfterPost sees 1234.565 come back as
        // 1234.57.
        amount.Scale = 2;
        TFieldDescriptor label = Field(2, "label", ftString, 0, 20);
        label.Description = "Label text";
        p.Fields = {Field(1, "id", ftInteger, fstAutoInc), label,
                    Field(3, "memo", ftBlob, fstMemo),     Field(4, "born", ftDate),
                    Field(5, "price", ftFloat, fstMoney),  amount,
                    Field(7, "flag", ftBoolean),           Field(8, "at", ftTime),
                    Field(9, "stamp", ftTimeStamp),        Field(10, "code", ftString, 31, 4)};
        TIndexDescriptor primary;
        // The index refers to the field by its number, so 1 means "id". It keeps the rows in the
        // order of their ids, which several tests rely on when they walk the table.
        primary.FieldNumbers[0] = 1;
        p.PrimaryIndex = primary;
        // Small blocks make the memo tests spread one value over several of them without needing
        // large texts.
        p.BlobBlockSize = 512;
        TDataCursor creator(directory);
        creator.SetTableName("items");
        // The creating cursor has the table to itself. It is local and is gone when SetUp ends,
        // before a test opens the table through ds.
        creator.SetExclusive(true);
        creator.CreateTable(p, true, {}, false);
        ds = std::make_unique<TTestDataSet>(directory, "items");
        // The name goes in front of dataset messages, as in "Items: Record not found".
        ds->SetName("Items");
    }
    // The dataset goes first, because its cursor works on a directory that belongs to the session.
    void TearDown() override {
        ds.reset();
        session.reset();
    }
    // The labels count from "row 1" in each call, while the ids come from the table. The two agree
    // only when the table was empty before. The last new row stays current.
    void AppendRows(int n) {
        for (int i = 0; i < n; ++i) {
            ds->Append();
            ds->FieldByName("label").SetAsString("row " + std::to_string(i + 1));
            ds->Post();
        }
    }
    // Returns the text of whatever std::exception the call throws, or an empty string when nothing
    // is thrown, so a missing error fails the comparison.
    static std::string Message(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    // Declared first and so destroyed last, after the dataset and the session that use files in
    // it.
    test::TScratchFolder folder;
    std::unique_ptr<TDataSession> session;
    // Belongs to the session and is not to be deleted here. It dangles once the session has been
    // reset.
    TDataDirectory* directory = nullptr;
    std::unique_ptr<TTestDataSet> ds;
};

TEST_F(CellarDataSetTest, FieldDefinitionsFromDescriptors) {
    // Must come before Open in this test, as the labels are wanted on the fields made at open. The
    // description "Label text" then replaces the field name as the display label.
    ds->SetAutoDisplayLabels(true);
    ds->Open();
    struct Case {
        const char* Name;
        TFieldType Type;
        int Size;
    };
    for (const Case& c :
         {Case{"id", TFieldType::ftAutoInc, 0}, Case{"label", TFieldType::ftString, 20},
          Case{"memo", TFieldType::ftMemo, 0}, Case{"born", TFieldType::ftDate, 0},
          Case{"price", TFieldType::ftCurrency, 0}, Case{"amount", TFieldType::ftBCD, 2},
          Case{"flag", TFieldType::ftBoolean, 0}, Case{"at", TFieldType::ftTime, 0},
          Case{"stamp", TFieldType::ftDateTime, 0}, Case{"code", TFieldType::ftFixedChar, 4}}) {
        const TFieldDef& def = ds->FieldDefs().Find(c.Name);
        EXPECT_EQ(def.DataType, c.Type) << c.Name;
        // Size has a meaning of its own per type: the length for the two text fields and the scale
        // for the BCD field. The other types report 0.
        EXPECT_EQ(def.Size, c.Size) << c.Name;
    }
    EXPECT_EQ(ds->FieldDefs().Find("amount").Precision, 32);
    EXPECT_EQ(ds->FieldByName("label").DisplayLabel(), "Label text");
    EXPECT_EQ(ds->FieldByName("born").FieldNo(), 4);
    // A second and third field of one name (a query result) get numbered names.
    ds->AddFieldDesc(Field(11, "label", ftInteger), false, 11);
    ds->AddFieldDesc(Field(12, "label", ftInteger), false, 12);
    // Type 14 yields no field definition and no error, so the name cannot be found afterwards.
    ds->AddFieldDesc(Field(13, "odd", 14), false, 13);
    EXPECT_EQ(ds->FieldDefs().Find("label_1").FieldNo, 11);
    EXPECT_EQ(ds->FieldDefs().Find("label_2").FieldNo, 12);
    EXPECT_EQ(ds->FieldDefs().IndexOf("odd"), -1);
}

TEST_F(CellarDataSetTest, AppendReadsTheNewIdAfterPost) {
    ds->Open();
    EXPECT_TRUE(ds->IsEmpty());
    for (int i = 1; i <= 3; ++i) {
        ds->Append();
        ds->FieldByName("label").SetAsString("r" + std::to_string(i));
        ds->FieldByName("price").SetAsCurrency(StrToCurr("9.99"));
        ds->FieldByName("amount").SetAsString("1234.565");
        ds->FieldByName("flag").SetAsBoolean(i % 2 == 1);
        ds->Post();
        // The id is filled in by the engine during Post and must be visible in the current record
        // at once, without a refresh.
        EXPECT_EQ(ds->FieldByName("id").AsInteger(), i);
        EXPECT_EQ(ds->FieldByName("label").AsString(), "r" + std::to_string(i));
    }
    EXPECT_EQ(ds->RecordCount(), 3);
    ds->First();
    // The text 1234.565 has three decimals and the field keeps two, so the half is rounded up to
    // 1234.57.
    EXPECT_EQ(ds->FieldByName("amount").AsString(), "1234.57");
    EXPECT_EQ(ds->FieldByName("price").AsCurrency(), StrToCurr("9.99"));
    EXPECT_TRUE(ds->FieldByName("flag").AsBoolean());
    ds->Next();
    EXPECT_EQ(ds->RecNo(), 2);
    ds->Delete();
    EXPECT_EQ(ds->FieldByName("id").AsInteger(), 3); // the next row
    ds->Edit();
    ds->FieldByName("label").SetAsString("changed");
    // During an edit both versions can be read: the old value is the one before the change, the
    // new value is the one in the edit buffer.
    EXPECT_EQ(ds->FieldByName("label").OldValue().AsString(), "r3");
    EXPECT_EQ(ds->FieldByName("label").NewValue().AsString(), "changed");
    // Old values are there to compare with, so writing through dsOldValue is refused even though
    // the dataset is in edit mode.
    EXPECT_EQ(Message([&] { ds->SetStateFieldValue(dsOldValue, ds->FieldByName("label"), Variant("x")); }),
              "Field label cannot be modified.");
    ds->Cancel();
    EXPECT_EQ(ds->FieldByName("label").AsString(), "r3");
    // Closing and opening again shows that the deletion and the cancelled edit hold in the table
    // itself and not just in the record window.
    ds->Close();
    ds->Open();
    std::vector<int> ids;
    for (ds->First(); !ds->Eof(); ds->Next())
        ids.push_back(ds->FieldByName("id").AsInteger());
    EXPECT_EQ(ids, (std::vector<int>{1, 3}));
    ds->Next(); // past the end: the end-of-data result, no exception
    EXPECT_TRUE(ds->Eof());
}

TEST_F(CellarDataSetTest, StateAndFieldErrors) {
    ds->Open();
    AppendRows(1);
    // AppendRows ends with a Post, so the dataset is back in browse state and the assignment is
    // refused.
    EXPECT_EQ(Message([&] { ds->FieldByName("label").SetAsString("x"); }),
              "Table is not in edit or insert mode.");
    ds->Edit();
    ds->FieldByName("label").SetReadOnly(true);
    EXPECT_EQ(Message([&] { ds->FieldByName("label").SetAsString("x"); }), "Field label cannot be modified.");
    // The stream's constructor does its own check of the read-only flag, so a BLOB cannot be
    // changed by going around the field's setter.
    ds->FieldByName("memo").SetReadOnly(true);
    EXPECT_EQ(
        Message([&] { TCellarBlobStream s(static_cast<TBlobField&>(ds->FieldByName("memo")), bmWrite); }),
        "Field memo cannot be modified.");
    ds->Cancel();
    EXPECT_EQ(Message([&] {
                  TCellarDataSet plain;
                  plain.Open();
              }),
              "Error creating table handle.");
}

// Two datasets on one table stand in for two users. Edit takes the record lock at once, so the
// second editor is refused when it starts and not when it posts.
TEST_F(CellarDataSetTest, LockedRecordRefusesASecondEditor) {
    ds->Open();
    AppendRows(2);
    TTestDataSet other(directory, "items");
    other.Open();
    ds->Last();
    ds->Edit();
    other.Last();
    try {
        other.Edit();
        ADD_FAILURE() << "the record was not locked";
    } catch (const ECellarEngineError& e) {
        EXPECT_EQ(e.ErrorCode, 10258);
        EXPECT_NE(std::string(e.what()).find("items"), std::string::npos) << e.what();
    }
    // A refused Edit must leave the dataset browsing, or the later attempt would not start from a
    // clean state.
    EXPECT_EQ(other.State(), dsBrowse);
    ds->Cancel(); // releases the lock
    other.Edit();
    other.FieldByName("label").SetAsString("second");
    other.Post();
    // ds still holds the copy of the record it read before the other dataset posted, so it has to
    // read again to see "second".
    ds->Refresh();
    EXPECT_EQ(ds->FieldByName("label").AsString(), "second");
}

TEST_F(CellarDataSetTest, BookmarksRecordNumbersAndScrolls) {
    ds->Open();
    AppendRows(5);
    int scrolls = 0;
    ds->AfterScroll = [&](TDataSet&) { ++scrolls; };
    // Two empty bookmarks are equal, and a real bookmark sorts before an empty one. This makes the
    // comparison usable without testing for empty values first.
    EXPECT_EQ(ds->CompareBookmarks({}, {}), 0);
    ds->SetRecNo(2);
    const TBookmark two = ds->GetBookmark();
    EXPECT_EQ(ds->CompareBookmarks(two, {}), -1);
    EXPECT_EQ(ds->CompareBookmarks({}, two), 1);
    ds->SetRecNo(4);
    EXPECT_EQ(ds->CompareBookmarks(two, ds->GetBookmark()), -1);
    EXPECT_EQ(ds->FieldByName("label").AsString(), "row 4");
    // The earlier moves have already raised the counter, so it is cleared to measure this one call
    // alone.
    scrolls = 0;
    ds->SetRecNo(4); // the current record: nothing happens
    EXPECT_EQ(scrolls, 0);
    ds->GotoBookmark(two);
    EXPECT_EQ(ds->FieldByName("label").AsString(), "row 2");
    EXPECT_TRUE(ds->BookmarkValid(two));
    // The deletion comes through another dataset, so ds is not told about it and has to find out
    // when it next uses the bookmark.
    TTestDataSet other(directory, "items");
    other.Open();
    other.SetRecNo(2);
    other.Delete();
    ds->Last();
    EXPECT_FALSE(ds->BookmarkValid(two));
    EXPECT_EQ(Message([&] { ds->GotoBookmark(two); }), "Items: Record not found");
    // From row 5 the three steps lead to rows 4, 3 and 1, as row 2 is gone.
    ds->Prior(); // the window reads on past the deleted record
    ds->Prior();
    ds->Prior();
    EXPECT_EQ(ds->FieldByName("label").AsString(), "row 1");
}

TEST_F(CellarDataSetTest, BlockReadServesTheRecordsInBlocks) {
    ds->Open();
    AppendRows(25);
    ds->First();
    // 25 rows are not a multiple of 10, so the last block is only partly filled. The loop must
    // still deliver its 5 rows and then stop.
    ds->SetBlockReadSizeValue(10);
    EXPECT_EQ(ds->State(), dsBlockRead);
    std::vector<std::string> labels;
    while (!ds->Eof()) {
        labels.push_back(ds->FieldByName("label").AsString());
        ds->Next();
    }
    ASSERT_EQ(labels.size(), 25u);
    EXPECT_EQ(labels.front(), "row 1");
    EXPECT_EQ(labels.back(), "row 25");
    ds->SetBlockReadSizeValue(0);
    EXPECT_EQ(ds->State(), dsBrowse);
    // Leaving block read keeps the position: the last row served is the current one.
    EXPECT_EQ(ds->FieldByName("label").AsString(), "row 25");
    TDataSource source;
    TDataLink link;
    link.SetDataSource(&source);
    source.SetDataSet(ds.get());
    // A link that shows three records needs three buffers, which does not go together with block
    // read. The request is then ignored without an error, and the dataset stays in browse state.
    link.SetBufferCount(3);
    ds->First();
    ds->SetBlockReadSizeValue(10); // more than one buffer: no block read
    EXPECT_EQ(ds->State(), dsBrowse);
}

// Fields are added by hand before Open here, where the other tests let the dataset make its own.
// Just two of the table's fields are present, beside one that exists only in memory.
TEST_F(CellarDataSetTest, CalculatedFieldsBesideTheRecord) {
    ds->Open();
    AppendRows(12);
    ds->Close();
    TTestDataSet calc(directory, "items");
    auto label = std::make_unique<TStringField>(20);
    label->SetFieldName("label");
    // AddField takes over the object, so the local pointer is empty afterwards. The returned
    // reference is the way to reach the field later.
    TField& labelField = calc.AddField(std::move(label));
    auto id = std::make_unique<TAutoIncField>();
    id->SetFieldName("id");
    calc.AddField(std::move(id));
    auto tag = std::make_unique<TStringField>(30);
    tag->SetFieldName("tag");
    tag->SetFieldKind(fkCalculated);
    TField& tagField = calc.AddField(std::move(tag));
    calc.OnCalcFields = [](TDataSet& d) {
        d.FieldByName("tag").SetAsString(d.FieldByName("label").AsString() + "!");
    };
    calc.Open();
    // The 30-character tag takes 32 bytes in the calculated part of the buffer, two more than its
    // declared size.
    EXPECT_EQ(calc.CalcFieldsSize(), 32);
    std::vector<std::string> tags;
    for (; !calc.Eof(); calc.Next())
        tags.push_back(tagField.AsString());
    ASSERT_EQ(tags.size(), 12u);
    EXPECT_EQ(tags[11], "row 12!");
    calc.First();
    calc.SetBlockReadSizeValue(5);
    std::vector<std::string> blockTags;
    for (; !calc.Eof(); calc.Next())
        blockTags.push_back(tagField.AsString());
    // Records served in blocks must have their calculated values worked out too, so both walks
    // have to give the same list.
    EXPECT_EQ(blockTags, tags);
    calc.SetBlockReadSizeValue(0);
    calc.Last();
    calc.Edit();
    labelField.SetAsString("edited");
    // Changing "label" runs the calculation again during the edit, before anything is posted.
    EXPECT_EQ(tagField.AsString(), "edited!");
    calc.Post();
    const TBookmark last = calc.GetBookmark();
    // Moving away and back makes the value come from the saved record and not from the edit that
    // has just ended.
    calc.First();
    calc.GotoBookmark(last);
    EXPECT_EQ(tagField.AsString(), "edited!");
    EXPECT_EQ(calc.FieldByName("id").AsInteger(), 12);
}

TEST_F(CellarDataSetTest, MemoWrittenAndReadBack) {
    ds->Open();
    std::string text;
    // A line is 12 bytes plus the digits of its number, so the text has 3600 + 790 = 4390 bytes.
    // At 512 bytes a block that needs at least nine blocks. The accented letters take two bytes
    // each, which would show up a size counted in characters.
    for (int i = 0; i < 300; ++i)
        text += "line " + std::to_string(i) + " \xC3\xA9t\xC3\xA9\n"; // several BLOB blocks
    ds->Append();
    ds->FieldByName("memo").SetAsString(text);
    ds->Post();
    ds->Close();
    ds->Open();
    EXPECT_EQ(ds->FieldByName("memo").AsString(), text);
    TBlobField& memo = static_cast<TBlobField&>(ds->FieldByName("memo"));
    EXPECT_EQ(memo.BlobSize(), static_cast<int64_t>(text.size()));
    // Reading through AsString in browse state opens the value only for the read and leaves
    // nothing open.
    EXPECT_EQ(ds->Handle()->OpenBlobCount(), 0u);
    {
        TCellarBlobStream s(memo, bmRead);
        char part[100];
        // Ten bytes remain after the seek, so a request for 100 returns 10 and the next one
        // returns 0. Reaching the end is not an error.
        EXPECT_EQ(s.Seek(-10, soEnd), static_cast<int64_t>(text.size()) - 10);
        EXPECT_EQ(s.Read(part, 100), 10);
        EXPECT_EQ(s.Position(), static_cast<int64_t>(text.size()));
        EXPECT_EQ(s.Read(part, 100), 0);
        EXPECT_EQ(ds->Handle()->OpenBlobCount(), 1u);
    }
    EXPECT_EQ(ds->Handle()->OpenBlobCount(), 0u); // a read stream in browse gives its value back
}

TEST_F(CellarDataSetTest, TwoHundredMemoEditsKeepNoValueOpen) {
    ds->Open();
    AppendRows(3);
    TField& memo = ds->FieldByName("memo");
    // The rounds end in turn by Cancel, by Post and by moving to another row. Each way has to give
    // back the value the edit opened, or the count of open values would grow with the rounds.
    for (int i = 0; i < 200; ++i) {
        ds->Edit();
        memo.SetAsString("edit number " + std::to_string(i));
        if (i % 3 == 0) {
            ds->Cancel();
        } else if (i % 3 == 1) {
            ds->Post();
        } else {
            ds->Next(); // posted by CheckBrowseMode
            // Next on the last row only sets Eof, so the walk starts over and all three rows get
            // edited.
            if (ds->Eof()) ds->First();
        }
    }
    EXPECT_EQ(ds->Handle()->OpenBlobCount(), 0u);
    ds->Close();
    ds->Open();
    std::vector<std::string> values;
    for (; !ds->Eof(); ds->Next())
        values.push_back(ds->FieldByName("memo").AsString());
    // Round 197 leaves remainder 2 and is posted by the move to another row. Round 198 falls on
    // that next row and is cancelled, so it must not be found. Round 199 posts there and leaves
    // the text of 197 alone.
    EXPECT_NE(std::find(values.begin(), values.end(), "edit number 197"), values.end());
    EXPECT_EQ(std::find(values.begin(), values.end(), "edit number 198"), values.end()); // cancelled
}

TEST_F(CellarDataSetTest, ReadsOfAValueAnotherUserChangedReadTheRecordAgain) {
    ds->Open();
    ds->Append();
    ds->FieldByName("memo").SetAsString(std::string(2000, 'a'));
    ds->Post();
    TTestDataSet other(directory, "items");
    other.Open();
    // The other dataset refreshes first so that its edit starts from the present record. ds is
    // left alone on purpose and keeps a record that describes the old value.
    auto rewrite = [&](char c) {
        other.Refresh();
        other.Edit();
        other.FieldByName("memo").SetAsString(std::string(1500, c));
        other.Post();
    };
    rewrite('b');
    // ds last saw 2000 bytes of 'a'. The read must notice that the value has been replaced, fetch
    // the record again and deliver the 1500 new bytes.
    EXPECT_EQ(ds->FieldByName("memo").AsString(), std::string(1500, 'b')); // no error
    rewrite('c');
    {
        // The same must hold when a stream is opened directly, for the size as well as for the
        // content.
        TCellarBlobStream s(static_cast<TBlobField&>(ds->FieldByName("memo")), bmRead);
        EXPECT_EQ(s.GetBlobSize(), 1500);
        char first = 0;
        s.ReadBuffer(&first, 1);
        EXPECT_EQ(first, 'c');
    }
    EXPECT_EQ(ds->Handle()->OpenBlobCount(), 0u);
}

TEST_F(CellarDataSetTest, BlobStreamRules) {
    ds->Open();
    TBlobField& memo = static_cast<TBlobField&>(ds->FieldByName("memo"));
    {
        TCellarBlobStream empty(memo, bmRead); // no active record buffer
        char b[4];
        EXPECT_FALSE(empty.Opened());
        EXPECT_EQ(empty.Read(b, 4), 0);
        // An unopened stream ignores writes and reports 0 bytes instead of raising an error. Its
        // position can still be moved.
        EXPECT_EQ(empty.Write(b, 4), 0);
        EXPECT_EQ(empty.GetBlobSize(), 0);
        EXPECT_EQ(empty.Seek(5, soBeginning), 5);
    }
    ds->Append();
    memo.SetAsString("0123456789");
    ds->Post();
    // The state is checked when the stream is made, so the error comes before a byte is written.
    EXPECT_EQ(Message([&] { TCellarBlobStream s(memo, bmWrite); }), "Table is not in edit or insert mode.");
    ds->Edit();
    int changes = 0;
    memo.OnChange = [&](TField&) { ++changes; };
    { TCellarBlobStream wipe(memo, bmWrite); } // empties at once, still a change
    // Emptying the memo counts as one change although nothing was written through the stream.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(memo.Modified());
    {
        TCellarBlobStream first(memo, bmReadWrite);
        first.WriteBuffer("abc", 3);
    }
    {
        TCellarBlobStream second(memo, bmReadWrite); // shares the value the first one wrote
        EXPECT_EQ(second.GetBlobSize(), 3);
        second.Seek(5, soBeginning);
        second.WriteBuffer("z", 1); // grows with zero bytes
    }
    // Ending a write stream does not close the value. It stays open, once for all streams of this
    // edit, until Post stores it and brings the count to 0.
    EXPECT_EQ(ds->Handle()->OpenBlobCount(), 1u);
    ds->Post();
    EXPECT_EQ(ds->Handle()->OpenBlobCount(), 0u);
    // "abc" fills bytes 0 to 2, the seek leaves 3 and 4 as zeros, and "z" lands at 5. The length 6
    // must be given, because a string built from the bare literal would end at the first zero.
    EXPECT_EQ(memo.AsString(), std::string("abc\0\0z", 6));
}

TEST_F(CellarDataSetTest, FiltersFromTextAndCallbackAndFindRecord) {
    ds->SetFilter("id > 5");
    ds->SetFilteredValue(true);
    ds->Open(); // the filter is made and switched on at open
    AppendRows(10);
    // Each call walks from the first row to the end, so it shows what the filters let through at
    // that moment and leaves the dataset at Eof.
    auto ids = [&] {
        std::vector<int> out;
        for (ds->First(); !ds->Eof(); ds->Next())
            out.push_back(ds->FieldByName("id").AsInteger());
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<int>{6, 7, 8, 9, 10}));
    EXPECT_EQ(ds->RecordCount(), 5);
    // The address serves as identity: if it is unchanged after the same text is set again, the
    // filter object was not built anew.
    const TFilter* before = ds->Handle()->Filters().Filters().at(0).get();
    ds->SetFilter("id > 5"); // the same text: the filter stays
    EXPECT_EQ(ds->Handle()->Filters().Filters().at(0).get(), before);
    // A text that cannot be parsed raises the error and changes nothing, so the old text and the
    // old filter stay in force.
    EXPECT_THROW(ds->SetFilter("id >"), ECellarEngineError);
    EXPECT_EQ(ds->Filter(), "id > 5");
    EXPECT_EQ(ids(), (std::vector<int>{6, 7, 8, 9, 10}));

    std::vector<TDataSetState> states;
    std::string reported;
    SetThreadExceptionHandler([&](const std::exception& e) { reported = e.what(); });
    // The callback works together with the text filter: of the ids above 5 it keeps the even ones.
    // Id 9 is there only because accept was already true when the exception was thrown.
    ds->SetOnFilterRecordValue([&](TDataSet& d, bool& accept) {
        states.push_back(d.State());
        const int id = d.FieldByName("id").AsInteger();
        accept = id % 2 == 0;
        if (id == 9) {
            accept = true;
            throw EDatabaseError("callback failed");
        }
    });
    EXPECT_EQ(ids(), (std::vector<int>{6, 8, 9, 10})); // 9: judged by accept as it was
    EXPECT_EQ(reported, "callback failed");
    // The handler writes to a local variable, so it must be removed before the test ends.
    SetThreadExceptionHandler(nullptr);
    // While the callback runs, the state is dsFilter and field reads go to the record being
    // judged. Afterwards the dataset is back in browse state.
    EXPECT_EQ(states.front(), dsFilter);
    EXPECT_EQ(ds->State(), dsBrowse);

    ds->SetFilteredValue(false);
    EXPECT_EQ(ds->RecordCount(), 10);
    ds->SetOnFilterRecordValue(nullptr);
    // Filtering is switched off at this point, so all ten rows stay visible and the text serves
    // only the Find calls.
    ds->SetFilter("id = 4 OR id = 7");
    EXPECT_TRUE(ds->FindFirst());
    EXPECT_EQ(ds->FieldByName("id").AsInteger(), 4);
    EXPECT_TRUE(ds->FindNext());
    EXPECT_EQ(ds->FieldByName("id").AsInteger(), 7);
    EXPECT_FALSE(ds->FindNext());
    // A search without a result leaves the current record where it was.
    EXPECT_EQ(ds->FieldByName("id").AsInteger(), 7);
    EXPECT_TRUE(ds->FindPrior());
    EXPECT_EQ(ds->FieldByName("id").AsInteger(), 4);
    EXPECT_EQ(ds->RecordCount(), 10); // the search's filters went again
}

TEST_F(CellarDataSetTest, DatesRoundTripAgainstPythonOrdinals) {
    const test::TOracleResult oracle = test::RunOracle("dates.py", {"4999"});
    ASSERT_EQ(oracle.ExitCode, 0);
    std::istringstream lines(oracle.Output);
    struct Day {
        int32_t Ordinal, Y, M, D;
    };
    std::vector<Day> days;
    std::string line;
    // n counts the lines of the whole output, skipped ones included, so every 200th line is kept,
    // beginning with the first.
    for (int n = 0; std::getline(lines, line); ++n) {
        if (n % 200 != 0) continue; // a spread of the table, first and last years included
        std::istringstream in(line);
        Day d{};
        in >> d.Ordinal >> d.Y >> d.M >> d.D;
        days.push_back(d);
    }
    ASSERT_GT(days.size(), 500u);
    ds->Open();
    for (const Day& d : days) {
        ds->Append();
        ds->FieldByName("born").SetAsDateTime(EncodeDate(d.Y, d.M, d.D));
        ds->FieldByName("stamp").SetAsDateTime(EncodeDateTime(d.Y, d.M, d.D, 23, 59, 59, 999));
        ds->FieldByName("at").SetAsDateTime(EncodeTime(12, 34, 56, 789));
        ds->Post();
    }
    ds->Close();
    ds->Open();
    size_t i = 0;
    for (; !ds->Eof(); ds->Next(), ++i) {
        // Rows come back in the order they were appended, so the running number pairs each record
        // with its day. If there were too many rows, at() would throw instead of reading past the
        // end.
        const Day& d = days.at(i);
        int32_t stored = 0;
        // GetData gives the stored form without conversion: a date is a 32-bit day number equal to
        // Python's ordinal.
        ASSERT_TRUE(ds->FieldByName("born").GetData(&stored));
        ASSERT_EQ(stored, d.Ordinal) << d.Y << "-" << d.M << "-" << d.D;
        int y = 0, m = 0, day = 0, h = 0, n = 0, s = 0, z = 0;
        DecodeDate(ds->FieldByName("born").AsDateTime(), y, m, day);
        ASSERT_EQ((std::vector<int>{y, m, day}), (std::vector<int>{d.Y, d.M, d.D}));
        double ms = 0;
        ASSERT_TRUE(ds->FieldByName("stamp").GetData(&ms));
        // A timestamp is stored as milliseconds in a double, the day number times 86400000 plus
        // the time of day. 23:59:59.999 is 86399999, the last millisecond of a day. Even for the
        // year 9999 the sum is far below 2 to the power of 53, so an exact comparison is sound.
        ASSERT_EQ(ms, static_cast<double>(d.Ordinal) * 86400000.0 + 86399999.0);
        DecodeDateTime(ds->FieldByName("stamp").AsDateTime(), y, m, day, h, n, s, z);
        ASSERT_EQ((std::vector<int>{y, m, day, h, n, s, z}),
                  (std::vector<int>{d.Y, d.M, d.D, 23, 59, 59, 999}));
        ASSERT_EQ(ds->FieldByName("at").AsString(), "12:34:56.789");
    }
    // Without this check, rows lost at the end of the table would go unnoticed, as the loop would
    // just stop earlier.
    EXPECT_EQ(i, days.size());
}

} // namespace
} // namespace vorn
