// A cursor's list of filters and the record sets (range, active, visible) that combine them with
// the range of the current index.
#include "dbengine/filter/CursorFilters.h"

#include "dbengine/base/EngineErrors.h"
#include "dbengine/base/FieldTypes.h"
#include "dbengine/expr/ExprBinding.h"
#include "dbengine/expr/ExprParser.h"
#include "dbengine/filter/FilterPrep.h"
#include "platform/os/ScopeGuards.h"

#include <algorithm>

namespace vorn {

namespace {

// Rebuilds give up after this many restarts in a row (a table rewritten without pause).
constexpr int MaxRebuildAttempts = 1000;

// Marks a rebuild under way until the scope ends.
auto Building(bool& flag) {
    // RebuildRecordSets, RebuildFilterSet and CombineVisibleSet return at once while this flag is
    // set, so a call that comes in from the cursor during a scan cannot restart the work or
    // combine half-built sets. The scope exit clears it on an exception too. The flag is held by
    // reference and must outlive the returned object.
    flag = true;
    return TScopeExit([&flag] { flag = false; });
}

} // namespace

TCursorFilters::TCursorFilters(TFilterListCursor* cursor) : m_cursor(cursor) {}

TCursorFilters::~TCursorFilters() {
    m_filters.clear();
}

void TCursorFilters::Raise(uint16_t code, const std::string& detail) const {
    RaiseTableError(code, m_cursor->FilterDatabaseName(), m_cursor->FilterTableName(), {}, {}, detail);
}

size_t TCursorFilters::IndexOf(const TFilter* filter) const {
    for (size_t i = 0; i < m_filters.size(); ++i)
        if (m_filters[i].get() == filter) return i;
    return std::string::npos;
}

bool TCursorFilters::AnyActive() const {
    return std::any_of(m_filters.begin(), m_filters.end(), [](const auto& f) { return f->Active(); });
}

// Blank text is turned away before the parser sees it, and a parse that yields no tree raises the
// same error, so a caller gets a tree or an exception. The tree comes back as a raw pointer that
// the caller must take over at once.
TExpToken* TCursorFilters::ParseFilterText(const std::string& text) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        Raise(CELLAR_INVALIDFILTER, "filter expression is empty");
    TExpressionParser parser;
    parser.ErrorCode = CELLAR_INVALIDFILTER;
    parser.DatabaseName = m_cursor->FilterDatabaseName();
    parser.TableName = m_cursor->FilterTableName();
    parser.ContextName = "filter expression";
    TExpToken* tree = parser.ParseText(text, poAllowPredicates);
    if (!tree) Raise(CELLAR_INVALIDFILTER, "filter expression is empty");
    return tree;
}

void TCursorFilters::BindFilterTree(TExpToken* tree) {
    TFilterListCursor* c = m_cursor;
    TColumnLookup lookup = [c](TExprOwner*, TExpToken* node) { return c->FilterResolveColumn(node); };
    BindExpression(CELLAR_INVALIDFILTER, c->FilterDatabaseName(), c->FilterTableName(), true, true, lookup,
                   nullptr, nullptr, tree, "filter expression");
    // Checked after binding, since a column's type is filled in by the lookup: a lone boolean
    // column is a valid filter, a lone integer column is not.
    if (tree->DataType != ftBoolean)
        Raise(CELLAR_INVALIDFILTER, "filter expression must be a boolean expression");
}

TExpToken* TCursorFilters::PrepareFilterText(const std::string& text, bool caseInsensitive,
                                             bool noPartialCompare) {
    // The owner frees the parsed tree when binding raises, and also on a normal return. What
    // PrepareFilterTree gives back must therefore share no nodes with it.
    TOwnedExpTree parsed(ParseFilterText(text));
    BindFilterTree(parsed.get());
    NormalizeTopComparison(parsed.get());
    TFilterListCursor* c = m_cursor;
    TColumnCallback column = [c](TExprSource*, const uint8_t* record, TExpToken* node) {
        c->FilterColumnValue(record, node);
    };
    return PrepareFilterTree(parsed.get(), c->FilterSource(), column, noPartialCompare, caseInsensitive,
                             c->FilterSortId(), c->FilterLanguageId());
}

TFilter* TCursorFilters::AddFilter(void* callbackOwner, const std::string* text, TOwnedExpTree tree,
                                   TFilterCallback callback, const TFilterAddOptions& options) {
    // The limit and the text are dealt with before the list is touched, so a failure leaves the
    // list as it was. A text replaces a tree passed along with it, and a tree in turn wins over a
    // callback, which is then passed on empty.
    if (m_filters.size() >= MaxFilters) Raise(CELLAR_INTERNALLIMIT, "a cursor keeps at most 64 filters");
    if (text) tree.reset(PrepareFilterText(*text, options.CaseInsensitive, options.NoPartialCompare));
    if (!tree && !callback) Raise(CELLAR_INVALIDFILTER, "filter expression is invalid");
    const bool isTree = tree != nullptr;
    auto filter = std::make_unique<TFilter>(
        m_cursor, tree.get(), isTree, options.Late, options.Estimate, options.Count, callbackOwner,
        isTree ? TFilterCallback{} : callback, m_cursor->FilterIsQuerySource());
    // Released after the constructor has returned: had it thrown, the filter's destructor would
    // not run, and `tree` would still free the nodes.
    tree.release(); // the filter owns it now
    TFilter* result = filter.get();
    auto at = m_filters.end();
    // A filter that is not late goes in front of the first late one: adding B to [A, L] gives [A,
    // B, L]. BuildFilter and AddToRecordSets rely on this order when they restrict a late filter
    // by those before it.
    if (!options.Late)
        at = std::find_if(m_filters.begin(), m_filters.end(), [](const auto& f) { return f->Late(); });
    m_filters.insert(at, std::move(filter));
    return result;
}

void TCursorFilters::DropFilter(TFilter* filter) {
    if (filter) {
        size_t i = IndexOf(filter);
        if (i == std::string::npos) {
            // The set use is brought up to date even when the call is about to fail, so that the
            // flag matches the list after the exception as well.
            UpdateVisibleSetUse();
            Raise(CELLAR_NOSUCHFILTER);
        }
        m_filters.erase(m_filters.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
        m_filters.clear();
    }
    UpdateVisibleSetUse();
    CombineVisibleSet();
}

void TCursorFilters::ActivateFilter(TFilter* filter) {
    if (!filter) {
        for (auto& f : m_filters)
            f->Activate();
        // This has to come before the rebuild: RebuildRecordSets returns without doing anything
        // while UseVisibleSet is false, as it is when the first filter of an indexed cursor is
        // activated. All filters are active by now, so one pass builds them all.
        UpdateVisibleSetUse();
        RebuildRecordSets();
    } else {
        if (IndexOf(filter) == std::string::npos) {
            UpdateVisibleSetUse();
            Raise(CELLAR_NOSUCHFILTER);
        }
        filter->Activate();
        UpdateVisibleSetUse();
        RebuildFilterSet(filter);
    }
    CombineVisibleSet();
}

void TCursorFilters::DeactivateFilter(TFilter* filter) {
    if (!filter) {
        for (auto& f : m_filters)
            f->Deactivate();
    } else {
        if (IndexOf(filter) == std::string::npos) {
            UpdateVisibleSetUse();
            Raise(CELLAR_NOSUCHFILTER);
        }
        filter->Deactivate();
    }
    // When the last active filter went and the cursor is not in record order, this empties the
    // sets and clears UseVisibleSet; CombineVisibleSet then returns at once.
    UpdateVisibleSetUse();
    CombineVisibleSet();
}

void TCursorFilters::ReplaceFilterExpression(TExpToken* tree, TFilter* filter) {
    if (!tree) return;
    // IndexOf compares pointers alone, and the test stops there for an unlisted filter, so a
    // pointer to a filter already dropped is never followed.
    if (IndexOf(filter) == std::string::npos || !filter->Active()) Raise(CELLAR_NOSUCHFILTER);
    filter->ReplaceExpression(tree);
    RebuildFilterSet(filter);
    CombineVisibleSet();
}

void TCursorFilters::UpdateVisibleSetUse() {
    // A cursor in record order needs the visible set even with no filter active. Otherwise the
    // sets are emptied, and clearing m_builtOnce makes the next RebuildFilterSet go through the
    // full rebuild instead of relying on sets that are gone.
    UseVisibleSet = AnyActive() || m_cursor->FilterIsRecordOrder();
    if (!UseVisibleSet) {
        InRangeRecords.Resize(0);
        ActiveRecords.Resize(0);
        VisibleRecords.Resize(0);
        m_builtOnce = false;
    }
}

void TCursorFilters::SizeSets() {
    // The count is clamped before the cast, because -1 would become 4294967295. The range and
    // active sets are sized where they are built.
    const uint32_t n = static_cast<uint32_t>(std::max(0, m_cursor->FilterPhysicalRecordCount()));
    VisibleRecords.Resize(n);
}

bool TCursorFilters::BuildInRangeSet(bool& retry) {
    TRangeKey start, end;
    m_hasRange = m_cursor->FilterRangeKeys(start, end);
    if (!m_hasRange) {
        // A set of size 0 here means "no range", not "no record in range". Whoever intersects with
        // it has to ask m_hasRange first, or nothing would remain visible.
        InRangeRecords.Resize(0);
        return true;
    }
    const uint32_t n = static_cast<uint32_t>(std::max(0, m_cursor->FilterPhysicalRecordCount()));
    InRangeRecords.Resize(n);
    const uint8_t current = m_cursor->FilterCurrentIndex();
    TFilterIndexDesc desc;
    bool known = false;
    for (const auto& d : m_cursor->FilterIndexes())
        if (d.Number == current) {
            desc = d;
            known = true;
        }
    if (known && !desc.NoCounts && m_cursor->FilterLanguageId() == 0) {
        // More than half of the records lie in the range: the two outer parts are scanned.
        TKeyRange range{start, end};
        // True means the set was filled from the two outer parts. False without retry means the
        // shortcut did not serve, and the range itself is scanned below. With retry set, the table
        // changed and the caller starts over.
        if (ScanOutsideIfSmaller(*m_cursor, desc, range, InRangeRecords, retry)) return !retry;
        if (retry) return false;
    }
    m_cursor->FilterScanKeys(start.data(), end.data(), retry, InRangeRecords);
    return !retry;
}

void TCursorFilters::BuildActiveSet(bool& retry) {
    const int32_t n = std::max(0, m_cursor->FilterPhysicalRecordCount());
    ActiveRecords.Resize(static_cast<uint32_t>(n));
    // With as many index entries as physical records, none is deleted and no scan is needed: 1000
    // of 1000 sets every bit, while 990 of 1000 asks the cursor which records are active.
    if (m_cursor->FilterIndexRecordCount() == n)
        ActiveRecords.SetAll();
    else
        m_cursor->FilterActiveRecords(ActiveRecords, retry);
}

bool TCursorFilters::BuildFilter(size_t position, bool& retry) {
    TFilter* f = m_filters[position].get();
    TRecordsBitmap* set = f->ResultSet();
    if (!set) return true;
    // The result set goes into BuildResultSet holding the candidates and comes out holding those
    // that pass. With active records 1 to 6, a range over 2 to 5 and an earlier filter's set {3,
    // 5}, a late filter below level 2 starts from {3, 5}, any other from {2, 3, 4, 5}. The earlier
    // sets must already be built, which the list order ensures in RebuildRecordSets.
    set->Assign(ActiveRecords);
    if (m_hasRange) set->IntersectWith(InRangeRecords);
    if (f->Late() && f->OptLevel() != 2)
        for (size_t i = 0; i < position; ++i)
            if (m_filters[i]->Active() && m_filters[i]->ResultSet())
                set->IntersectWith(*m_filters[i]->ResultSet());
    f->BuildResultSet(retry);
    return !retry;
}

void TCursorFilters::RebuildRecordSets() {
    if (m_building) return;
    const auto building = Building(m_building);
    // A retry from any step starts the whole pass again, sizes included, so that sets read from
    // different states of the table are not mixed. If the attempts run out, m_builtOnce is not set
    // by this call.
    for (int attempt = 0; attempt < MaxRebuildAttempts; ++attempt) {
        if (!UseVisibleSet) return;
        SizeSets();
        if (m_cursor->FilterPhysicalRecordCount() <= 0) {
            InRangeRecords.Resize(0);
            ActiveRecords.Resize(0);
            m_hasRange = false;
            m_builtOnce = true;
            return;
        }
        bool retry = false;
        if (!BuildInRangeSet(retry)) continue;
        BuildActiveSet(retry);
        if (retry) continue;
        for (size_t i = 0; i < m_filters.size() && !retry; ++i)
            if (m_filters[i]->Active()) BuildFilter(i, retry);
        if (retry) continue;
        m_builtOnce = true;
        return;
    }
}

void TCursorFilters::RebuildFilterSet(TFilter* filter) {
    if (m_building || !filter || !filter->Active()) return;
    // This test stands before the building flag is taken, since RebuildRecordSets would return at
    // once under it. The full rebuild covers the given filter too, as it is active.
    if (!m_builtOnce) {
        RebuildRecordSets();
        return;
    }
    size_t position = IndexOf(filter);
    if (position == std::string::npos) return;
    const auto building = Building(m_building);
    for (int attempt = 0; attempt < MaxRebuildAttempts; ++attempt) {
        SizeSets();
        bool retry = false;
        // The range and active sets are read anew although one filter is being built: they are its
        // candidates, and the table may have grown since. The other filters' sets stay as they
        // are.
        if (!BuildInRangeSet(retry)) continue;
        BuildActiveSet(retry);
        if (retry || !BuildFilter(position, retry)) continue;
        return;
    }
}

void TCursorFilters::CombineVisibleSet() {
    if (m_building || !UseVisibleSet) return;
    if (m_cursor->FilterPhysicalRecordCount() <= 0) {
        VisibleRecords.Resize(0);
        VisibleCount = 0;
        return;
    }
    // The intersection starts from a set that is not full (a selective filter's few records), so
    // that combining the others costs only its words.
    std::vector<const TRecordsBitmap*> sets{&ActiveRecords};
    if (m_hasRange) sets.push_back(&InRangeRecords);
    bool anyActive = false;
    for (const auto& f : m_filters)
        if (f->Active() && f->ResultSet()) {
            sets.push_back(f->ResultSet());
            anyActive = true;
        }
    // Searching from the back prefers a filter's set to the range, and the range to the active
    // records. With a full active set, a full range and a filter holding {4, 9}, the filter's set
    // comes first. If all are full the order stays; the result is the same in any order.
    const auto first = std::find_if(sets.rbegin(), sets.rend(), [](const auto* s) { return !s->IsFull(); });
    if (first != sets.rend()) std::iter_swap(sets.begin(), first);
    VisibleRecords.Assign(*sets[0]);
    for (size_t i = 1; i < sets.size(); ++i)
        VisibleRecords.IntersectWith(*sets[i]);
    VisibleCount = static_cast<int32_t>(VisibleRecords.CountSet());
    // With neither a range nor an active filter, the count is taken from the current index instead
    // of the bitmap.
    if (!m_hasRange && !anyActive) VisibleCount = m_cursor->FilterIndexRecordCount();
}

bool TCursorFilters::IsVisible(int32_t recordNo) const {
    // The sign is tested before the cast, which would turn a negative number into a huge record
    // number.
    return recordNo > 0 && VisibleRecords.IsRecordSet(static_cast<uint32_t>(recordNo));
}

void TCursorFilters::AddToRecordSets(int32_t recordNo, const uint8_t* record) {
    if (!UseVisibleSet || recordNo < 1) return;
    // The larger of the two is used so that the new record's bit exists whichever is ahead: record
    // 101 with a physical count of 100 gives a size of 101.
    const uint32_t n = static_cast<uint32_t>(std::max(recordNo, m_cursor->FilterPhysicalRecordCount()));
    const uint32_t r = static_cast<uint32_t>(recordNo);
    for (TRecordsBitmap* s : {&ActiveRecords, &VisibleRecords})
        if (s->Size() < n) s->Resize(n);
    if (m_hasRange) {
        if (InRangeRecords.Size() < n) InRangeRecords.Resize(n);
        m_cursor->FilterRecordInRange(record) ? InRangeRecords.IncludeRecord(r)
                                              : InRangeRecords.ExcludeRecord(r);
    }
    ActiveRecords.IncludeRecord(r);
    bool passedEarlier = true;
    for (auto& f : m_filters) {
        if (!f->Active()) continue;
        if (f->Late() && !passedEarlier) {
            // A late filter is asked only about records that passed the filters before it.
            f->RemoveRecord(recordNo);
            continue;
        }
        f->AddRecord(recordNo, record);
        // A late filter that rejects the record also stops the late ones after it. Leaving the
        // record out of their sets cannot change the outcome, since CombineVisibleSet intersects
        // all active filters.
        if (f->ResultSet() && !f->ResultSet()->IsRecordSet(r)) passedEarlier = false;
    }
    CombineVisibleSet();
}

void TCursorFilters::RemoveFromRecordSets(int32_t recordNo) {
    if (!UseVisibleSet || recordNo < 1) return;
    const uint32_t r = static_cast<uint32_t>(recordNo);
    // The size test skips the range set when no range is set, its size then being 0, and any set
    // that has not grown as far as this record.
    for (TRecordsBitmap* s : {&InRangeRecords, &ActiveRecords})
        if (r <= s->Size()) s->ExcludeRecord(r);
    for (auto& f : m_filters)
        if (f->Active()) f->RemoveRecord(recordNo);
    if (VisibleCount > 0) --VisibleCount;
    CombineVisibleSet();
}

} // namespace vorn
