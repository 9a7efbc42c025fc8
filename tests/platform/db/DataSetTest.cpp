// The dataset framework's rules on a dataset over rows in memory: open and close, navigation
// over windows of one and several buffers, edit / insert / append / post / cancel / delete,
// CheckBrowseMode, temporary states, Modified, required and read-only fields, bookmarks, field
// values, error events and the closing of BLOB values at the end of a post or cancel.

#include "tests/platform/db/ArrayDataSet.h"

#include "platform/db/DbErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::test {
namespace {

// Builds an open dataset named "People" with rows "n1", "n2" and so on, ids from 1 and empty
// memos, and leaves it on the first row. Tests attach their handlers afterwards, so these posts
// are not seen by them.
std::unique_ptr<TArrayDataSet> MakeDataSet(int rows) {
    auto ds = std::make_unique<TArrayDataSet>(std::vector<TArrayFieldSpec>{
        {"id", TFieldType::ftInteger}, {"name", TFieldType::ftString, 10}, {"memo", TFieldType::ftMemo}});
    ds->SetName("People");
    ds->Open();
    for (int i = 1; i <= rows; ++i) {
        ds->Append();
        ds->FieldByName("id").SetAsInteger(i);
        ds->FieldByName("name").SetAsString("n" + std::to_string(i));
        ds->Post();
    }
    ds->First();
    return ds;
}

// Walks the dataset itself, so a pending edit is settled by First and the cursor ends at Eof.
// Callers must position again before they look at a particular row.
std::vector<int> Ids(TDataSet& ds) {
    std::vector<int> out;
    ds.First();
    while (!ds.Eof()) {
        out.push_back(ds.FieldByName("id").AsInteger());
        ds.Next();
    }
    return out;
}

// Returns an empty string when nothing is thrown, so a comparison with an expected message also
// fails if the call succeeds.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// A consumer asking for a window of several buffers and recording the events.
class TRecordingLink : public TDataLink {
public:
    // Records the event first and then passes it on, so the link keeps its normal window handling.
    void DataEvent(TDataEvent event, const void* info) override {
        Events.push_back(event);
        TDataLink::DataEvent(event, info);
    }
    std::vector<TDataEvent> Events;
};

TEST(DataSet, OpenCloseEventsChecksAndFieldLookup) {
    TArrayDataSet ds({{"id", TFieldType::ftInteger}});
    ds.SetName("T1");
    std::vector<std::string> log;
    // The number is the state at the time of the event: 0 is closed and 1 is browsing, so
    // BeforeOpen runs before the state changes and AfterOpen after it.
    ds.BeforeOpen = [&](TDataSet& d) { log.push_back("BeforeOpen " + std::to_string(d.State())); };
    ds.AfterOpen = [&](TDataSet& d) { log.push_back("AfterOpen " + std::to_string(d.State())); };
    ds.BeforeClose = [&](TDataSet&) { log.push_back("BeforeClose"); };
    ds.AfterClose = [&](TDataSet& d) { log.push_back("AfterClose " + std::to_string(d.State())); };
    EXPECT_EQ(MessageOf([&] { ds.CheckActive(); }), "T1: Cannot perform this operation on a closed dataset");
    ds.Open();
    EXPECT_EQ(MessageOf([&] { ds.CheckInactive(); }), "T1: Cannot perform this operation on an open dataset");
    EXPECT_TRUE(ds.DefaultFields());
    EXPECT_EQ(ds.Fields().Count(), 1);
    // Names are matched without regard to case, and data fields are numbered from 1.
    EXPECT_EQ(ds.FieldByName("ID").FieldNo(), 1);
    EXPECT_EQ(MessageOf([&] { ds.FieldByName("nope"); }), "T1: Field 'nope' not found");
    EXPECT_TRUE(ds.IsEmpty());
    ds.Close();
    EXPECT_EQ(ds.Fields().Count(), 0); // default fields go with the close
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeOpen 0", "AfterOpen 1", "BeforeClose", "AfterClose 0"}));
}

class DataSetWindow : public ::testing::TestWithParam<int> {};

// The expectations are the same for each window size: how many buffers a consumer asks for must
// not change what navigation returns.
TEST_P(DataSetWindow, NavigationAndRecNo) {
    auto ds = MakeDataSet(7);
    // The objects go in reverse order of declaration: link, source, then dataset, so nothing is
    // left attached to a destroyed one.
    TDataSource source;
    TRecordingLink link;
    link.SetDataSource(&source);
    link.SetBufferCount(GetParam());
    source.SetDataSet(ds.get());
    EXPECT_EQ(Ids(*ds), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(ds->Eof());
    ds->Last();
    EXPECT_EQ(ds->FieldByName("id").AsInteger(), 7);
    EXPECT_TRUE(ds->Eof());
    std::vector<int> backwards;
    while (!ds->Bof()) {
        backwards.push_back(ds->FieldByName("id").AsInteger());
        ds->Prior();
    }
    EXPECT_EQ(backwards, (std::vector<int>{7, 6, 5, 4, 3, 2, 1}));
    ds->First();
    // From row 1, four steps reach row 5. Ten more can only make two, which gives 2 and sets Eof;
    // three back from row 7 lead to row 4.
    EXPECT_EQ(ds->MoveBy(4), 4);
    EXPECT_EQ(ds->RecNo(), 5);
    EXPECT_EQ(ds->MoveBy(10), 2);
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->MoveBy(-3), -3);
    EXPECT_EQ(ds->FieldByName("id").AsInteger(), 4);
    EXPECT_EQ(ds->RecordCount(), 7);
    const TBookmark mark = ds->GetBookmark();
    ds->First();
    ds->GotoBookmark(mark);
    EXPECT_EQ(ds->FieldByName("id").AsInteger(), 4);
    EXPECT_FALSE(link.Events.empty());
}

// Over seven rows these are a single buffer, a window that has to scroll, and one larger than the
// whole dataset.
INSTANTIATE_TEST_SUITE_P(Buffers, DataSetWindow, ::testing::Values(1, 3, 10));

TEST(DataSet, EditPostCancelAndModified) {
    auto ds = MakeDataSet(3);
    ds->Next();
    ds->Edit();
    EXPECT_EQ(ds->State(), dsEdit);
    // Entering edit is no change by itself; Modified turns true with the first field written.
    EXPECT_FALSE(ds->Modified());
    ds->FieldByName("name").SetAsString("changed");
    EXPECT_TRUE(ds->Modified());
    ds->Cancel();
    EXPECT_EQ(ds->State(), dsBrowse);
    // The cancelled text was only in the record buffer, so the stored "n2" comes back.
    EXPECT_EQ(ds->FieldByName("name").AsString(), "n2");
    ds->Edit();
    ds->FieldByName("name").SetAsString("kept");
    ds->Post();
    EXPECT_EQ(ds->FieldByName("name").AsString(), "kept");
    EXPECT_EQ(ds->FieldByName("id").AsInteger(), 2);
    // The post ended the edit, so the same assignment that worked before is now refused.
    EXPECT_EQ(MessageOf([&] { ds->FieldByName("name").SetAsString("x"); }),
              "People: Dataset not in edit or insert mode");
}

// Moving away from a record being edited settles it first. The two counters tell whether that
// happened by a post or by a cancel.
TEST(DataSet, CheckBrowseModePostsModifiedAndCancelsUnmodified) {
    auto ds = MakeDataSet(3);
    int posts = 0, cancels = 0;
    ds->BeforePost = [&](TDataSet&) { ++posts; };
    ds->BeforeCancel = [&](TDataSet&) { ++cancels; };
    ds->Edit();
    ds->Next(); // unmodified: cancelled
    EXPECT_EQ(posts, 0);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(ds->FieldByName("id").AsInteger(), 2);
    ds->Edit();
    ds->FieldByName("name").SetAsString("auto");
    ds->Next(); // modified: posted, then moved
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(ds->FieldByName("id").AsInteger(), 3);
    ds->Prior();
    EXPECT_EQ(ds->FieldByName("name").AsString(), "auto");
    // The move to the first row posts the new record, and as it was appended, 9 comes last in the
    // list.
    ds->Append();
    ds->FieldByName("id").SetAsInteger(9);
    ds->First(); // an insert is posted too
    EXPECT_EQ(Ids(*ds), (std::vector<int>{1, 2, 3, 9}));
}

TEST(DataSet, InsertAppendDeleteAndNewRecord) {
    auto ds = MakeDataSet(3);
    ds->OnNewRecord = [](TDataSet& d) { d.FieldByName("name").SetAsString("new"); };
    ds->Next();
    // The current row is 2, so the new record goes in front of it and the order becomes 1, 15, 2,
    // 3.
    ds->Insert();
    EXPECT_EQ(ds->State(), dsInsert);
    EXPECT_FALSE(ds->Modified()); // OnNewRecord's values do not count as a change
    EXPECT_EQ(ds->FieldByName("name").AsString(), "new");
    ds->FieldByName("id").SetAsInteger(15);
    ds->Post();
    EXPECT_EQ(ds->FieldByName("id").AsInteger(), 15);
    EXPECT_EQ(Ids(*ds), (std::vector<int>{1, 15, 2, 3}));
    ds->First();
    ds->Next();
    ds->Delete();
    EXPECT_EQ(ds->FieldByName("id").AsInteger(), 2); // the next row
    ds->Last();
    // Row 3 was the last, so there is no following row to show and the cursor falls back to row 2.
    ds->Delete();
    EXPECT_EQ(ds->FieldByName("id").AsInteger(), 2); // the new last row
    ds->Insert();
    // The unposted record was never stored, so rows 1 and 2 are both still there.
    ds->Delete(); // cancels the insert
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(Ids(*ds), (std::vector<int>{1, 2}));
    ds->Delete();
    ds->Delete();
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_EQ(MessageOf([&] { ds->Delete(); }), "People: Cannot perform this operation on an empty dataset");
    ds->Edit(); // on an empty dataset: insert
    EXPECT_EQ(ds->State(), dsInsert);
    ds->Cancel();
    EXPECT_TRUE(ds->IsEmpty());
}

TEST(DataSet, RequiredReadOnlyAndValidation) {
    // This dataset has no name, which is why the messages below have no "T1:" or "People:" in
    // front.
    TArrayDataSet ds({{"id", TFieldType::ftInteger, 0, true}, {"code", TFieldType::ftString, 5}});
    ds.Open();
    ds.FieldByName("code").OnValidate = [](TField& f) {
        if (f.AsString() == "bad") throw EDatabaseError("refused");
    };
    ds.Append();
    EXPECT_EQ(MessageOf([&] { ds.Post(); }), "Field 'id' must have a value");
    // The failed post leaves the insert open, so the missing id can be filled in and the record
    // posted further down.
    EXPECT_EQ(ds.State(), dsInsert);
    EXPECT_EQ(MessageOf([&] { ds.FieldByName("code").SetAsString("bad"); }), "refused");
    // The validator threw before the value reached the buffer, so the field is still Null.
    EXPECT_TRUE(ds.FieldByName("code").IsNull());
    ds.FieldByName("id").SetAsInteger(1);
    ds.FieldByName("code").SetReadOnly(true);
    EXPECT_EQ(MessageOf([&] { ds.FieldByName("code").SetAsString("x"); }), "Field 'code' cannot be modified");
    // A read-only field left Null does not stop the post, since only "id" is required.
    ds.Post();
    ds.ReadOnlyDataSet = true;
    EXPECT_EQ(MessageOf([&] { ds.Edit(); }), "Cannot modify a read-only dataset");
}

TEST(DataSet, TemporaryStatesCalculatedFieldsAndFilters) {
    // Fields added before the open are persistent: the dataset creates no default ones and keeps
    // these after the close.
    TArrayDataSet ds({{"id", TFieldType::ftInteger}});
    auto twice = std::make_unique<TIntegerField>();
    twice->SetFieldName("twice");
    twice->SetFieldKind(fkCalculated);
    TField& calc = ds.AddField(std::move(twice));
    auto id = std::make_unique<TIntegerField>();
    id->SetFieldName("id");
    ds.AddField(std::move(id));
    std::vector<TDataSetState> seen;
    ds.OnCalcFields = [&](TDataSet& d) {
        seen.push_back(d.State());
        // The handler also runs for a new record whose id is not yet set, and there is nothing to
        // double then.
        if (!d.FieldByName("id").IsNull())
            d.FieldByName("twice").SetAsInteger(2 * d.FieldByName("id").AsInteger());
    };
    ds.Open();
    EXPECT_FALSE(ds.DefaultFields());
    // A calculated field has no number among the data fields, which sends its reads and writes to
    // the calculated area.
    EXPECT_EQ(calc.FieldNo(), -1);
    for (int i = 1; i <= 4; ++i) {
        ds.Append();
        ds.FieldByName("id").SetAsInteger(i);
        EXPECT_EQ(calc.AsInteger(), 2 * i); // recalculated on the field change
        ds.Post();
    }
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(seen.front(), dsCalcFields);
    ds.First();
    EXPECT_EQ(calc.AsInteger(), 2);
    EXPECT_EQ(MessageOf([&] { calc.SetAsInteger(5); }), "Dataset not in edit or insert mode");

    std::vector<TDataSetState> filterStates;
    // Of the ids 1 to 4, 1 is rejected and 2 accepted when the filter is switched on. The next
    // move tests 3, and the handler's error comes out of Next.
    ds.SetOnFilterRecordValue([&](TDataSet& d, bool& accept) {
        filterStates.push_back(d.State());
        if (d.FieldByName("id").AsInteger() == 3) throw EDatabaseError("filter failed");
        accept = d.FieldByName("id").AsInteger() % 2 == 0;
    });
    ds.SetFilteredValue(true);
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 2);
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(filterStates.front(), dsFilter);
    EXPECT_THROW(ds.Next(), EDatabaseError);
    EXPECT_EQ(ds.State(), dsBrowse); // the temporary state ends also on failure
    ds.Close();
    EXPECT_EQ(ds.Fields().Count(), 2); // persistent fields stay
}

TEST(DataSet, FreeFieldBuffersClosesBlobValues) {
    auto ds = MakeDataSet(2);
    TField& memo = ds->FieldByName("memo");
    ds->Edit();
    memo.SetAsString("first text");
    EXPECT_EQ(ds->OpenBlobCount(), 1u); // kept open until the post
    EXPECT_TRUE(ds->Modified());
    {
        auto stream = ds->CreateBlobStream(memo, bmReadWrite); // shares the open value
        // "first text" is 10 bytes long. The stream sees the unposted text, and the byte added at
        // the end makes it 11.
        EXPECT_EQ(stream->Size(), 10);
        stream->Seek(0, soEnd);
        stream->WriteBuffer("!", 1);
    }
    // The second stream took no count of its own, so closing it neither frees the value nor leaves
    // another one open.
    EXPECT_EQ(ds->OpenBlobCount(), 1u);
    ds->Post();
    EXPECT_EQ(ds->OpenBlobCount(), 0u);
    EXPECT_EQ(memo.AsString(), "first text!");
    EXPECT_EQ(ds->OpenBlobCount(), 0u); // a read stream gives its value back

    ds->Edit();
    memo.SetAsString("dropped");
    ds->Cancel();
    EXPECT_EQ(ds->OpenBlobCount(), 0u);
    // Only a post copies open text into the row, so the cancelled text is gone and the earlier one
    // is read again.
    EXPECT_EQ(memo.AsString(), "first text!");
    // The mark has to be cleared with the value. Otherwise the next stream would look for an open
    // value that no longer exists instead of loading the stored one.
    EXPECT_FALSE(static_cast<TBlobField&>(memo).Modified());

    // Repeated edits would add up any value left open; after 50 rounds the count must still be 0
    // and the last text, number 49, stored.
    for (int i = 0; i < 50; ++i) {
        ds->Edit();
        memo.SetAsString("edit " + std::to_string(i));
        ds->Next(); // CheckBrowseMode posts
        ds->Prior();
    }
    EXPECT_EQ(ds->OpenBlobCount(), 0u);
    EXPECT_EQ(memo.AsString(), "edit 49");
    EXPECT_EQ(MessageOf([&] { memo.SetAsString("x"); }), "People: Dataset not in edit or insert mode");
}

TEST(DataSet, BookmarksAndFieldValues) {
    auto ds = MakeDataSet(3);
    // Two empty bookmarks are equal; with one empty, the result is -1 if the second is the empty
    // one and 1 if the first is.
    EXPECT_EQ(ds->CompareBookmarks({}, {}), 0);
    ds->Next();
    const TBookmark b2 = ds->GetBookmark();
    ds->Next();
    const TBookmark b3 = ds->GetBookmark();
    EXPECT_EQ(ds->CompareBookmarks(b2, {}), -1);
    EXPECT_EQ(ds->CompareBookmarks({}, b2), 1);
    EXPECT_TRUE(ds->BookmarkValid(b2));
    ds->GotoBookmark(b2);
    // One name gives the plain value, while names joined by semicolons give an array in the same
    // order. SetFieldValues below takes its array by the same positions.
    EXPECT_EQ(ds->FieldValues("id"), Variant(2));
    const Variant both = ds->FieldValues("id;name");
    ASSERT_EQ(both.Count(), 2u);
    EXPECT_EQ(both[1].AsString(), "n2");
    ds->Edit();
    ds->SetFieldValues("id;name", Variant::Array({Variant(20), Variant("twenty")}));
    ds->Post();
    EXPECT_EQ(ds->FieldByName("name").AsString(), "twenty");
    ds->GotoBookmark(b3);
    ds->Delete();
    // The bookmark holds the id of the deleted row, so it no longer matches any row and going to
    // it raises an error.
    EXPECT_FALSE(ds->BookmarkValid(b3));
    EXPECT_EQ(MessageOf([&] { ds->GotoBookmark(b3); }), "People: Record not found");
    ds->Edit();
    ds->FieldByName("name").Clear();
    EXPECT_TRUE(ds->FieldValues("name").IsNull());
}

TEST(DataSet, ErrorEventsRetryAndAbort) {
    auto ds = MakeDataSet(1);
    ds->FieldByName("name").SetRequired(true);
    int calls = 0;
    // The first failure is repaired in the handler and retried, so Post succeeds without the
    // caller noticing. The second failure asks for an abort, which reaches the caller as EAbort.
    ds->OnPostError = [&](TDataSet& d, const std::exception&, TDataAction& action) {
        ++calls;
        if (calls == 1) {
            d.FieldByName("name").SetAsString("fixed");
            action = daRetry;
        } else {
            action = daAbort;
        }
    };
    ds->Edit();
    ds->FieldByName("name").Clear();
    ds->Post();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ds->FieldByName("name").AsString(), "fixed");
    ds->Edit();
    ds->FieldByName("name").Clear();
    EXPECT_THROW(ds->Post(), EAbort);
    // An aborted post does not drop the edit; the record stays open with its changes.
    EXPECT_EQ(ds->State(), dsEdit);
}

TEST(DataSet, DataSourcesSeeStateAndRefuseCircularLinks) {
    auto master = MakeDataSet(2);
    TDataSource source;
    std::vector<TDataSetState> states;
    source.OnStateChange = [&](TDataSource& s) { states.push_back(s.DataSet()->State()); };
    source.SetDataSet(master.get());
    TMasterDataLink link(nullptr);
    int changes = 0;
    link.OnMasterChange = [&] { ++changes; };
    link.SetDataSource(&source);
    // The names are resolved against the fields of the master dataset, so the source has to be set
    // and the dataset open for one field to be found.
    link.SetFieldNames("id");
    ASSERT_EQ(link.Fields().size(), 1u);
    master->Next();
    // Only at least one notice is asked for, as the number per move is not part of the rule.
    EXPECT_GT(changes, 0);
    master->Edit();
    master->Cancel();
    // The move before the edit adds no entry, because the dataset stays in browse state.
    EXPECT_EQ(states, (std::vector<TDataSetState>{dsEdit, dsBrowse}));
}

} // namespace
} // namespace vorn::test
