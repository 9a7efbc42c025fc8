// The cursor's filter list and record sets over an in-memory table: list order, errors, visible
// counts, and sets kept right after the cursor's own writes and rebuilt after others'.

#include "dbengine/filter/CursorFilters.h"
#include "dbengine/base/EngineErrors.h"

#include "tests/dbengine/FilterTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace vorn {
namespace {

using namespace filtertest;

// Rows in memory behind the interface that a filter list expects of its cursor. An implementation
// inherited from one base does not override a virtual function of the other, so the overrides that
// read records and keys forward to TMemTable by qualified name. The tests steer the rest through
// the public switches and by editing Rows directly.
class TListTable : public TMemTable, public TFilterListCursor {
public:
    bool RecordOrder = false;
    bool HasRange = false;
    int32_t RangeLo = 0, RangeHi = 0; // on the Qty index (index 1)

    TListTable() {
        AddIndex("Qty");
        AddIndex("Name");
        // The Qty index has number 1 but sits at Indexes[0], which is where QtyKey takes its key
        // size from.
        Current = 1;
    }

    // TFilterCursor through the memory table.
    uint16_t FilterLanguageId() const override { return 0; }
    uint16_t FilterSortId() const override { return 0; }
    bool FilterFieldType(uint16_t f, uint8_t& t, uint8_t& s) const override {
        return TMemTable::FilterFieldType(f, t, s);
    }
    std::vector<TFilterIndexDesc> FilterIndexes() override { return TMemTable::FilterIndexes(); }
    uint8_t FilterCurrentIndex() const override { return Current; }
    void FilterSetCurrentIndex(uint8_t i) override { Current = i; }
    int32_t FilterIndexRecordCount() override { return TMemTable::FilterIndexRecordCount(); }
    int32_t FilterPhysicalRecordCount() override { return TMemTable::FilterPhysicalRecordCount(); }
    uint32_t FilterRecordSize() override { return 200; }
    int64_t FilterCountKeys(const uint8_t* s, const uint8_t* e, bool& r) override {
        return TMemTable::FilterCountKeys(s, e, r);
    }
    void FilterScanKeys(const uint8_t* s, const uint8_t* e, bool& r, TRecordsBitmap& set) override {
        TMemTable::FilterScanKeys(s, e, r, set);
    }
    bool FilterFetchRecord(int32_t n, std::vector<uint8_t>& b, bool& r) override {
        return TMemTable::FilterFetchRecord(n, b, r);
    }
    void FilterColumnValue(const uint8_t* rec, TExpToken* node) override {
        TMemTable::FilterColumnValue(rec, node);
    }

    std::string FilterTableName() const override { return "orders"; }
    std::string FilterDatabaseName() const override { return "db"; }
    bool FilterResolveColumn(TExpToken* node) override { return exprtest::Lookup(nullptr, node); }
    bool FilterIsRecordOrder() const override { return RecordOrder; }
    // Fills the whole key with suffixFill first, then writes the leading byte and the value over
    // it, so the bytes after the value keep the fill. With 0 the key sorts at or before every key
    // of that quantity, with 0xFF at or after them.
    std::vector<uint8_t> QtyKey(int32_t v, uint8_t suffixFill) const {
        std::vector<uint8_t> k(static_cast<size_t>(Indexes[0].Desc.KeySize), suffixFill);
        k[0] = 1;
        EncodeInt32Key(v, k.data() + 1);
        return k;
    }
    // Must describe the same records as FilterRecordInRange, or index scans and single-record
    // checks would disagree. For 5 to 30 the start key is 5 followed by zeros and the end key 30
    // followed by 0xFF, so both end values belong to the range. Without a range both keys stay
    // untouched.
    bool FilterRangeKeys(TRangeKey& start, TRangeKey& end) override {
        if (!HasRange) return false;
        auto s = QtyKey(RangeLo, 0), e = QtyKey(RangeHi, 0xFF);
        std::copy(s.begin(), s.end(), start.begin());
        std::copy(e.begin(), e.end(), end.begin());
        return true;
    }
    // A record buffer carries only its row number, counted from 1, so the quantity is looked up in
    // Rows. A row without a quantity is outside any range, however wide; both bounds are
    // inclusive.
    bool FilterRecordInRange(const uint8_t* record) override {
        int32_t n;
        std::memcpy(&n, record, 4);
        const auto& row = Rows.at(n - 1);
        auto it = row.find("Qty");
        if (it == row.end() || it->second == "NULL") return false;
        int32_t v = std::stoi(it->second);
        return v >= RangeLo && v <= RangeHi;
    }
    // Clears the set after resizing it, so nothing from an earlier use survives. The retry flag is
    // left as the caller set it.
    void FilterActiveRecords(TRecordsBitmap& set, bool&) override {
        set.Resize(static_cast<uint32_t>(Rows.size()));
        set.ClearAll();
        for (size_t i = 0; i < Rows.size(); ++i)
            if (!Deleted[i]) set.IncludeRecord(static_cast<uint32_t>(i + 1));
    }

    // The row and its Deleted flag are added together because FilterActiveRecords reads the flag
    // at each row's position. Rebuild comes last so that it works on the new row.
    void Append(int qty, const std::string& name) {
        Rows.push_back({{"Qty", std::to_string(qty)}, {"Name", name}});
        Deleted.push_back(false);
        Rebuild();
    }
    // Builds the form of record that FilterRecordInRange reads back: the row number in the first
    // four bytes, the rest zero, 200 bytes long to match FilterRecordSize.
    std::vector<uint8_t> Record(int32_t n) const {
        std::vector<uint8_t> b(200, 0);
        std::memcpy(b.data(), &n, 4);
        return b;
    }
};

// Returns 0 when nothing was thrown, and then leaves detail unchanged. Exceptions of other types
// pass through and fail the test.
uint16_t ErrorOf(const std::function<void()>& f, std::string* detail = nullptr) {
    try {
        f();
    } catch (const ECellarEngineError& e) {
        if (detail) *detail = e.ContextDetail;
        return e.ErrorCode;
    }
    return 0;
}

// The visible records computed the slow way.
std::vector<uint32_t> Expected(TListTable& t, const std::vector<std::string>& filters) {
    std::vector<uint32_t> out;
    for (uint32_t n = 1; n <= t.Rows.size(); ++n) {
        if (t.Deleted[n - 1]) continue;
        auto rec = t.Record(static_cast<int32_t>(n));
        if (t.HasRange && !t.FilterRecordInRange(rec.data())) continue;
        bool pass = true;
        for (const auto& f : filters) {
            // The tree is prepared from the text again for each record, so no state can carry over
            // from one evaluation to the next.
            TExpTreeHolder tree(PrepareText(f));
            // The evaluator gets no record buffer; column values come from this callback, which
            // reads row n directly. That keeps the slow answer independent of the list's sets.
            TColumnCallback cb = [&](TExprSource*, const uint8_t*, TExpToken* r) {
                exprtest::FillColumn(t.Rows[n - 1], r);
            };
            TExpToken* r = EvaluateExpression(tree.get(), nullptr, nullptr, 0, 0, cb);
            // A NULL result refuses the record just as FALSE does. The evaluation has already run
            // even if an earlier filter refused, so the token below is released on every round.
            pass = pass && !r->IsNull && r->Data[0];
            ReleaseExpToken(r);
        }
        if (pass) out.push_back(n);
    }
    return out;
}

// Record numbers start at 1, so the loop includes Size() itself. The result ascends, as that of
// Expected does, and the two can be compared directly.
std::vector<uint32_t> Visible(const TCursorFilters& f) {
    std::vector<uint32_t> out;
    for (uint32_t n = 1; n <= f.VisibleRecords.Size(); ++n)
        if (f.VisibleRecords.IsRecordSet(n)) out.push_back(n);
    return out;
}

// Quantities run from 0 to 19 in records 1 to 20, so the text passes records 1 to 5. A filter is
// added inactive, and the visible set is in use only while one is active.
TEST(CursorFiltersTest, ActivationNarrowsAndDropRestores) {
    TListTable t;
    for (int i = 0; i < 20; ++i)
        t.Append(i, i % 2 ? "odd" : "even");
    TCursorFilters list(&t);
    std::string text = "Qty < 5";
    TFilter* f = list.AddFilter(nullptr, &text, nullptr, {});
    EXPECT_FALSE(f->Active());
    EXPECT_FALSE(list.UseVisibleSet);
    list.ActivateFilter(f);
    EXPECT_TRUE(list.UseVisibleSet);
    EXPECT_EQ(list.VisibleCount, 5);
    EXPECT_EQ(Visible(list), Expected(t, {text}));
    list.DeactivateFilter(f);
    EXPECT_FALSE(list.UseVisibleSet);
    // A null filter means the whole list: the one just deactivated takes effect again and the
    // count returns to 5.
    list.ActivateFilter(nullptr);
    EXPECT_EQ(list.VisibleCount, 5);
    list.DropFilter(f);
    EXPECT_FALSE(list.UseVisibleSet);
    EXPECT_TRUE(list.Filters().empty());
    // With no filter left, a cursor in record order still gets a correct count. The calls go in
    // this order because the sets depend on whether they are needed, and the visible set is
    // combined from the rebuilt sets.
    t.RecordOrder = true;
    list.UpdateVisibleSetUse();
    list.RebuildRecordSets();
    list.CombineVisibleSet();
    EXPECT_EQ(list.VisibleCount, 20);
}

TEST(CursorFiltersTest, AHandedOverTreeFiltersAsItsText) {
    TListTable t;
    for (int i = 0; i < 20; ++i)
        t.Append(i, "n");
    TCursorFilters list(&t);
    // With a null text the tree is the only source of the condition. It moves into the list, so
    // the test frees nothing. Quantities 0 to 4 and 17 to 19 pass, which are records 1 to 5 and 18
    // to 20.
    TFilter* f = list.AddFilter(nullptr, nullptr, TOwnedExpTree(PrepareText("Qty < 5 OR Qty > 16")), {});
    list.ActivateFilter(f);
    EXPECT_EQ(Visible(list), Expected(t, {"Qty < 5 OR Qty > 16"}));
}

TEST(CursorFiltersTest, LateCallbackComesLastAndSeesOnlyPassingRecords) {
    TListTable t;
    for (int i = 0; i < 30; ++i)
        t.Append(i, "n");
    TCursorFilters list(&t);
    std::vector<int32_t> asked;
    // Notes each record it is asked about, so the test can check which ones reached it as well as
    // the outcome.
    TFilterCallback cb = [&](void*, TFilterCursor*, const uint8_t*, int32_t n) {
        asked.push_back(n);
        return n % 2 == 0;
    };
    // Added first on purpose: only the Late option can put it behind the expression filter that is
    // added next.
    TFilter* callback = list.AddFilter(nullptr, nullptr, nullptr, cb, {.Late = true});
    std::string text = "Qty >= 20";
    TFilter* expr = list.AddFilter(nullptr, &text, nullptr, {});
    ASSERT_EQ(list.Filters().size(), 2u);
    EXPECT_EQ(list.Filters()[0].get(), expr);
    EXPECT_EQ(list.Filters()[1].get(), callback);
    list.ActivateFilter(nullptr);
    EXPECT_EQ(list.VisibleCount, 5); // records 22, 24, ..., 30 (Qty 21..29 odd numbers)
    for (int32_t n : asked)
        EXPECT_GE(n, 21) << "the callback saw a record the expression filter refused";
    // The same after an append of the cursor's own.
    asked.clear();
    // Quantity 3 fails the expression, so the late callback must not be asked about record 31. The
    // note list was emptied above so that earlier questions do not count.
    t.Append(3, "n");
    auto rec = t.Record(31);
    list.AddToRecordSets(31, rec.data());
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(list.VisibleCount, 5);
}

TEST(CursorFiltersTest, Errors) {
    TListTable t;
    t.Append(1, "a");
    TCursorFilters list(&t);
    // A null Detail means that only the code is checked, as for the texts that fail in parsing or
    // in resolving a column.
    struct {
        const char* Text;
        uint16_t Code;
        const char* Detail;
    } cases[] = {
        {"Qty", CELLAR_INVALIDFILTER, "filter expression must be a boolean expression"},
        {"Qty + 1", CELLAR_INVALIDFILTER, "filter expression must be a boolean expression"},
        {"", CELLAR_INVALIDFILTER, "filter expression is empty"},
        {"   ", CELLAR_INVALIDFILTER, "filter expression is empty"},
        {"Qty = ", CELLAR_INVALIDFILTER, nullptr},
        {"Nope = 1", CELLAR_INVALIDFILTER, nullptr},
    };
    for (const auto& c : cases) {
        std::string text = c.Text, detail;
        EXPECT_EQ(ErrorOf([&] { list.AddFilter(nullptr, &text, nullptr, {}); }, &detail), c.Code) << c.Text;
        if (c.Detail) {
            EXPECT_EQ(detail, c.Detail) << c.Text;
        }
    }
    std::string detail;
    EXPECT_EQ(ErrorOf([&] { list.AddFilter(nullptr, nullptr, nullptr, {}); }, &detail), CELLAR_INVALIDFILTER);
    EXPECT_EQ(detail, "filter expression is invalid");
    // A refused filter must leave no trace in the list; the limit check below counts on starting
    // from zero.
    EXPECT_TRUE(list.Filters().empty());
    std::string text = "Qty = 1";
    // Late and ordinary filters are mixed, every third one late, to show that both kinds share one
    // limit of 64. The 65th is refused and the list keeps its size.
    for (int i = 0; i < 64; ++i)
        list.AddFilter(nullptr, &text, nullptr, {}, {.Late = i % 3 == 0});
    EXPECT_EQ(ErrorOf([&] { list.AddFilter(nullptr, &text, nullptr, {}); }), CELLAR_INTERNALLIMIT);
    EXPECT_EQ(list.Filters().size(), 64u);
    TCursorFilters other(&t);
    // This filter exists and belongs to the same table, but to another list. Membership is judged
    // by the list, so all three operations must refuse it.
    TFilter* stranger = other.AddFilter(nullptr, &text, nullptr, {});
    EXPECT_EQ(ErrorOf([&] { list.DropFilter(stranger); }), CELLAR_NOSUCHFILTER);
    EXPECT_EQ(ErrorOf([&] { list.ActivateFilter(stranger); }), CELLAR_NOSUCHFILTER);
    EXPECT_EQ(ErrorOf([&] { list.DeactivateFilter(stranger); }), CELLAR_NOSUCHFILTER);
    // The replacement is refused although the filter is one of the list's own. A refused tree
    // stays with the caller, which is why the test frees it.
    TExpToken* tree = PrepareText("Qty = 2");
    EXPECT_EQ(ErrorOf([&] { list.ReplaceFilterExpression(tree, list.Filters()[0].get()); }),
              CELLAR_NOSUCHFILTER);
    FreeExpressionTree(tree);
}

// Random own writes (append, modify, delete) and foreign ones (rows changed behind the cursor,
// then a rebuild), with and without a range: the visible set always equals the slow answer.
TEST(CursorFiltersTest, SetsStayRightAfterWrites) {
    for (bool range : {false, true}) {
        TListTable t;
        // Fixed seeds make each run repeat the same writes, so a failing step number can be
        // reproduced.
        std::mt19937 r(range ? 7 : 3);
        const char* names[] = {"a", "b", "Sm", "Smith", ""};
        for (int i = 0; i < 60; ++i)
            t.Append(static_cast<int>(r() % 40), names[r() % 5]);
        // The range is in place before the list is built, so its first sets already respect it.
        // The bounds are set in both rounds but are ignored while HasRange is false.
        t.HasRange = range;
        t.RangeLo = 5;
        t.RangeHi = 30;
        TCursorFilters list(&t);
        std::vector<std::string> texts = {"Qty <> 7", "Name = 'Sm*' OR Qty > 25"};
        for (auto& text : texts)
            list.AddFilter(nullptr, &text, nullptr, {});
        list.ActivateFilter(nullptr);
        ASSERT_EQ(Visible(list), Expected(t, texts));
        for (int step = 0; step < 200; ++step) {
            SCOPED_TRACE(step);
            const int what = static_cast<int>(r() % 4);
            // May pick a deleted record. A modify or delete on such a record falls through to the
            // last branch and becomes a foreign write instead.
            const int32_t n = static_cast<int32_t>(1 + r() % t.Rows.size());
            if (what == 0) {
                t.Append(static_cast<int>(r() % 40), names[r() % 5]);
                auto rec = t.Record(static_cast<int32_t>(t.Rows.size()));
                list.AddToRecordSets(static_cast<int32_t>(t.Rows.size()), rec.data());
            } else if (what == 1 && !t.Deleted[n - 1]) {
                // The record leaves the sets before its row changes and returns only after
                // Rebuild, so it is judged by its new values and not by a mixture of both.
                list.RemoveFromRecordSets(n);
                t.Rows[n - 1]["Qty"] = std::to_string(r() % 40);
                t.Rows[n - 1]["Name"] = names[r() % 5];
                t.Rebuild();
                auto rec = t.Record(n);
                list.AddToRecordSets(n, rec.data());
            } else if (what == 2 && !t.Deleted[n - 1]) {
                t.Deleted[n - 1] = true;
                t.Rebuild();
                list.RemoveFromRecordSets(n);
            } else {
                // Another process: several changes, then the read bracket's rebuild.
                for (int k = 0; k < 3; ++k) {
                    int32_t m = static_cast<int32_t>(1 + r() % t.Rows.size());
                    t.Rows[m - 1]["Qty"] = std::to_string(r() % 40);
                }
                t.Rows.push_back({{"Qty", "6"}, {"Name", "Sm"}});
                t.Rebuild();
                list.RebuildRecordSets();
                list.CombineVisibleSet();
            }
            // Comparing after every step points to the first write that spoils the sets; a later
            // rebuild would otherwise hide the damage.
            ASSERT_EQ(Visible(list), Expected(t, texts));
            // The count is checked apart from the set, since it could drift while the set itself
            // stays right.
            ASSERT_EQ(list.VisibleCount, static_cast<int32_t>(Expected(t, texts).size()));
        }
    }
}

} // namespace
} // namespace vorn
