// A filter of a cursor: its prepared expression or callback, and the set of records that pass it,
// built from index scans where the optimiser chose them and by evaluation elsewhere.
#include "dbengine/filter/DataFilter.h"

#include "dbengine/base/FieldTypes.h"
#include "dbengine/index/IndexKeys.h"
#include "platform/text/Collation.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vorn {

namespace {

// A work set from the pool, returned on scope exit.
class TWorkSet {
public:
    TWorkSet() : m_set(GetRecordsBitmap()) {}
    // The steps below leave early whenever a scan asks for a retry; the destructor is what returns
    // their sets to the pool on those paths.
    ~TWorkSet() { ReleaseRecordsBitmap(m_set); }
    TRecordsBitmap& operator*() { return *m_set; }
    TRecordsBitmap* operator->() { return m_set.get(); }

private:
    std::unique_ptr<TRecordsBitmap> m_set;
};

// A blank result counts as false, so a record whose condition evaluates to null is left out. A
// missing node or missing data counts as false too.
bool Truth(const TExpToken* r) {
    return r && !r->IsNull && r->Data && r->Data[0] != 0;
}

} // namespace

TFilter::TFilter(TFilterCursor* cursor, TExpToken* expression, bool ownsExpression, bool late, bool estimate,
                 bool count, void* callbackOwner, TFilterCallback callback, bool sourceCursor, bool remote)
    : m_cursor(cursor), m_ownsExpression(ownsExpression), m_expression(callback ? nullptr : expression),
      m_callbackOwner(callbackOwner), m_callback(std::move(callback)),
      m_isCallback(static_cast<bool>(m_callback)), m_late(late), m_estimate(estimate), m_count(count) {
    // A callback takes precedence over an expression. m_expression is then null, so an owned tree
    // has to be freed here; the destructor could no longer reach it.
    if (m_isCallback && ownsExpression && expression) FreeExpressionTree(expression);
    // A remote filter gets neither optimisation nor a result set. The null m_result is what makes
    // BuildResultSet, AddRecord and RemoveRecord do nothing for it.
    if (remote) return;
    if (!m_isCallback && m_expression) {
        m_optLevel = OptimizeNode(*m_cursor, m_expression, estimate, count && sourceCursor);
        OrderAndChains(m_expression);
    }
    m_result = GetRecordsBitmap();
}

TFilter::~TFilter() {
    if (m_ownsExpression) FreeExpressionTree(m_expression);
    ReleaseRecordsBitmap(m_result);
    m_active = false;
    m_optLevel = 0;
}

void TFilter::ReplaceExpression(TExpToken* expression) {
    // Passing the tree the filter already holds is allowed: it is kept and optimised again instead
    // of being freed. The result set still reflects the old expression until the caller rebuilds
    // it, as ReplaceFilterExpression does right after.
    if (m_ownsExpression && m_expression != expression) FreeExpressionTree(m_expression);
    m_expression = expression;
    // A remote filter (it has no result set) keeps level 0: the server optimises its own copy.
    m_optLevel = m_expression && m_result ? OptimizeNode(*m_cursor, m_expression, false, false) : 0;
}

void TFilter::SizeToTable(TRecordsBitmap& set) const {
    uint32_t n = static_cast<uint32_t>(std::max(0, m_cursor->FilterPhysicalRecordCount()));
    // The set grows but is not shrunk, so a larger set keeps its bits past the table's present
    // count.
    if (set.Size() < n) set.Resize(n);
}

bool TFilter::TTextSource::TextSearch(uint16_t, std::string_view terms, std::string_view value) {
    const TTextIndexSettingsOfTable* settings = m_cursor->FilterTextSettings();
    return settings && vorn::TextSearch(*settings, terms, value);
}

int32_t TFilter::TTextSource::TextOccurs(uint16_t, std::string_view terms, std::string_view value) {
    const TTextIndexSettingsOfTable* settings = m_cursor->FilterTextSettings();
    // Without text-index settings there are no occurrences. The 64-bit count is capped at
    // INT32_MAX so that the narrowing cast cannot wrap to a negative number.
    return settings
               ? static_cast<int32_t>(std::min<int64_t>(vorn::TextOccurs(*settings, terms, value), INT32_MAX))
               : 0;
}

// Column values from the cursor; TEXTSEARCH on them asks the table's text-index settings.
TColumnCallback TFilter::ColumnCallback() {
    TFilterCursor* c = m_cursor;
    TExprSource* text = &m_textSource;
    // The pointers are captured by value, so the callback may outlive this call but not the
    // filter, which holds the text source. A source the cursor has put on the node itself is kept.
    return [c, text](TExprSource*, const uint8_t* rec, TExpToken* r) {
        c->FilterColumnValue(rec, r);
        if (!r->Source) r->Source = text;
    };
}

bool TFilter::Passes(TExpToken* node, const uint8_t* record) {
    TFilterCursor* c = m_cursor;
    TExpToken* r = EvaluateExpression(node, record, c->FilterSource(), c->FilterSortId(),
                                      c->FilterLanguageId(), ColumnCallback());
    // The verdict is read before the token is released, as its data goes with it.
    bool pass = Truth(r);
    ReleaseExpToken(r);
    return pass;
}

bool TFilter::EvaluateRecord(const uint8_t* record, int32_t recordNo) {
    if (m_isCallback) return m_callback(m_callbackOwner, m_cursor, record, recordNo);
    // A filter with neither a callback nor an expression passes every record, in line with
    // BuildResultSet, which then leaves the candidates as they are.
    return m_expression ? Passes(m_expression, record) : true;
}

// What evaluation makes of the node when its column is blank.
bool TFilter::NullPasses(TExpToken* node) {
    TFilterCursor* c = m_cursor;
    TExprSource* text = &m_textSource;
    // No record is read here: whichever column is asked for comes back as a zero or empty value
    // marked blank, which is why the record pointer can be null. IsNull is set after the value
    // calls, so it holds whatever they do to it.
    TColumnCallback column = [text](TExprSource*, const uint8_t*, TExpToken* r) {
        r->ZeroValue();
        if (r->DataType == ftString || r->DataType == ftBlob) r->SetTextValue("");
        r->IsNull = true;
        if (!r->Source) r->Source = text;
    };
    TExpToken* r = EvaluateExpression(node, nullptr, c->FilterSource(), c->FilterSortId(),
                                      c->FilterLanguageId(), column);
    bool pass = Truth(r);
    ReleaseExpToken(r);
    return pass;
}

namespace {

// A column compared with a constant, the commonest condition of a scan: the evaluator's own
// comparison, on the column's value read into one node kept for the whole scan instead of a tree
// of new nodes per record.
class TDirectComparison {
public:
    static bool Applies(const TExpToken* node) {
        // The column must be on the left and the constant on the right; other shapes take the
        // general evaluator. The binary case tests a span of operator codes, so it depends on the
        // comparison operators lying together between ocEqual and ocLessEqual.
        if (!node || !node->Left || !node->Right || node->Right->Kind != ekConstant) return false;
        const TExpToken* column = node->Left;
        if (column->Kind != ekColumn || column->DataType == ftBlob || column->DataType == ftBoolean)
            return false;
        if (node->Kind == ekBinary) return node->Code >= ocEqual && node->Code <= ocLessEqual;
        return node->Kind == ekTextCompare && (node->Code == ocEqual || node->Code == ocNotEqual);
    }
    TDirectComparison(TFilterCursor& cursor, const TExpToken* node)
        : m_cursor(cursor), m_node(node), m_column(NewExpToken()), m_result(NewExpToken()) {
        // As the evaluator makes them: copies of the nodes, taken as values.
        m_column->Assign(*node->Left);
        // Children and arguments are detached because the copies serve as plain values; the node's
        // own tree keeps them. Kind becomes ekConstant for the same reason: there is nothing left
        // to evaluate below them.
        m_column->Left = m_column->Right = nullptr;
        m_column->Arguments.clear();
        m_column->Kind = ekConstant;
        m_result->Assign(*node);
        m_result->Left = m_result->Right = nullptr;
        m_result->Arguments.clear();
        m_result->Kind = ekConstant;
    }
    ~TDirectComparison() {
        ReleaseExpToken(m_column);
        ReleaseExpToken(m_result);
    }
    TDirectComparison(const TDirectComparison&) = delete;
    TDirectComparison& operator=(const TDirectComparison&) = delete;

    bool Passes(const uint8_t* record) {
        m_cursor.FilterColumnValue(record, m_column);
        const uint16_t sort = m_cursor.FilterSortId(), language = m_cursor.FilterLanguageId();
        // A text comparison on a column that is not a string goes through EvaluateBinary. Note the
        // argument order: the text routine takes the constant before the column, the binary one
        // the column before the constant.
        if (m_node->Kind == ekTextCompare && m_column->DataType == ftString)
            EvaluateTextEquality(m_node->Code, m_node->PartialLength, m_node->CaseInsensitive, sort, language,
                                 m_result, m_node->Right, m_column);
        else
            EvaluateBinary(m_node->Code, m_column, m_node->Right, sort, language, m_result);
        return Truth(m_result);
    }

private:
    TFilterCursor& m_cursor;
    const TExpToken* m_node;
    TExpToken* m_column;
    TExpToken* m_result;
};

} // namespace

// Takes out of the set the records that fail and adds none. A null node stands for the filter's
// callback. When retry comes back set, the work is only partly done and the set must not be used
// as a result.
void TFilter::EvaluateInto(TRecordsBitmap& set, TExpToken* node, bool& retry) {
    uint32_t n = 0;
    int64_t pos = 0;
    if (m_buffer.size() < m_cursor->FilterRecordSize()) m_buffer.assign(m_cursor->FilterRecordSize(), 0);
    std::unique_ptr<TDirectComparison> direct;
    if (TDirectComparison::Applies(node)) direct = std::make_unique<TDirectComparison>(*m_cursor, node);
    // A callback filter, having no node, goes record by record even when the set is full. In the
    // long run a null record is one the scan could not supply as a candidate, and its bit is
    // cleared.
    if (node && set.IsFull()) {
        // Every record is a candidate: the file is read in long runs.
        const bool done = m_cursor->FilterScanRecords(
            1, static_cast<int32_t>(set.Size()), m_buffer, [&](int32_t r, const uint8_t* record) {
                if (!record || !(direct ? direct->Passes(record) : Passes(node, record)))
                    set.ExcludeRecord(static_cast<uint32_t>(r));
            });
        if (!done) retry = true;
        return;
    }
    while (set.StepForward(n, 1, pos)) {
        // False without retry drops the record from the set without evaluating it. Clearing the
        // bit of the record just visited does not disturb the walk, which goes on from n.
        bool keep = m_cursor->FilterFetchRecord(static_cast<int32_t>(n), m_buffer, retry);
        if (retry) return;
        if (keep && direct)
            keep = direct->Passes(m_buffer.data());
        else if (keep)
            keep = node ? Passes(node, m_buffer.data())
                        : m_callback(m_callbackOwner, m_cursor, m_buffer.data(), static_cast<int32_t>(n));
        if (!keep) set.ExcludeRecord(n);
    }
}

void TFilter::BuildResultSet(bool& retry) {
    retry = false;
    if (!m_result) return;
    if (m_isCallback || !m_expression) {
        m_optLevel = 0;
        if (m_isCallback) EvaluateInto(*m_result, nullptr, retry);
        return;
    }
    TWorkSet candidates;
    // On entry m_result holds the candidates BuildFilter put there. They are copied because Node
    // may set records outside them: from candidates {2, 5}, an index scan may leave {2, 7}, and
    // the final intersection gives {2}.
    candidates->Assign(*m_result);
    Node(*m_result, m_expression, retry);
    if (!retry) m_result->IntersectWith(*candidates);
}

void TFilter::AddRecord(int32_t recordNo, const uint8_t* record) {
    if (!m_result || recordNo < 1) return;
    // Grown first, so that a record appended past the end of the set has a bit to write. The
    // record is then evaluated from the image passed in, with no read of the table.
    if (m_result->Size() < static_cast<uint32_t>(recordNo)) m_result->Resize(static_cast<uint32_t>(recordNo));
    if (EvaluateRecord(record, recordNo))
        m_result->IncludeRecord(static_cast<uint32_t>(recordNo));
    else
        m_result->ExcludeRecord(static_cast<uint32_t>(recordNo));
}

void TFilter::RemoveRecord(int32_t recordNo) {
    if (!m_result || recordNo < 1) return;
    if (m_result->Size() < static_cast<uint32_t>(recordNo)) m_result->Resize(static_cast<uint32_t>(recordNo));
    m_result->ExcludeRecord(static_cast<uint32_t>(recordNo));
}

bool TFilter::CostAllows(const TRecordsBitmap& set, const TExpToken* node) const {
    // Level 0 rules an index out even when the path is forced to Index. A negative cost counts as
    // no objection to the index.
    if (m_path == TPath::Evaluate || node->OptLevel == 0) return false;
    if (m_path == TPath::Index || node->OptCost < 0) return true;
    // Compares the bytes evaluation would read with the cost of the index: 200 candidates of 100
    // bytes make 20000, so a cost of 15000 takes the index and 30000 evaluates. The cast comes
    // before the multiplication so that the product is formed in 64 bits.
    return static_cast<int64_t>(set.CountSet()) * m_cursor->FilterRecordSize() >= node->OptCost;
}

// Invariant of every step: on return the set holds, among the records it held on entry, exactly
// those for which the node is true (records it did not hold may be set or not).
void TFilter::Node(TRecordsBitmap& set, TExpToken* node, bool& retry) {
    if (set.Size() == 0 || !node) return;
    // Without a column the answer is the same for all records, so one evaluation settles the whole
    // set. Setting bits that were clear on entry is allowed by the invariant.
    if (!ContainsColumnRef(node)) {
        TExpToken* r = EvaluateExpression(node, nullptr, m_cursor->FilterSource(), m_cursor->FilterSortId(),
                                          m_cursor->FilterLanguageId(), {});
        bool pass = Truth(r);
        ReleaseExpToken(r);
        pass ? set.SetAll() : set.ClearAll();
        return;
    }
    if (!CostAllows(set, node)) {
        EvaluateInto(set, node, retry);
        return;
    }
    if (node->Kind == ekUnary && node->Code == ocNot) {
        // Worked in a copy, so a retry leaves the set as it was. With candidates {1, 2, 3} of four
        // records and the operand true for {1, 3}, inverting gives {2, 4}; record 4 was no
        // candidate, and the caller's intersection removes it.
        TWorkSet a;
        a->Assign(set);
        Node(*a, node->Left, retry);
        if (retry) return;
        set.Assign(*a);
        set.InvertAll();
        return;
    }
    if (node->Kind == ekBinary && node->Code == ocAnd) {
        TWorkSet a, b;
        a->Assign(set);
        Node(*a, node->Left, retry);
        if (retry) return;
        // The left side may have set records outside the candidates, so it is cut back before the
        // right side sees it. The right side then works on the survivors alone, and its cost is
        // judged by their number: if 10 of 1000 remain, evaluating those may beat its index.
        a->IntersectWith(set);
        b->Assign(*a);
        Node(*b, node->Right, retry);
        if (retry) return;
        b->IntersectWith(*a);
        set.Assign(*b);
        return;
    }
    if (node->Kind == ekBinary && node->Code == ocOr) {
        // Below level 2 the whole OR is evaluated in one reading of the candidates, instead of
        // reading them for one side after an index scan for the other.
        if (node->OptLevel != 2) {
            EvaluateInto(set, node, retry);
            return;
        }
        TWorkSet a, b;
        a->Assign(set);
        Node(*a, node->Left, retry);
        if (retry) return;
        // The right side starts from all the candidates again, not from the left side's result: a
        // record that fails on the left may still pass on the right.
        b->Assign(set);
        Node(*b, node->Right, retry);
        if (retry) return;
        set.Assign(*a);
        set.UnionWith(*b);
        return;
    }
    // False from IndexStep means that no index serves the node and that the set still holds the
    // candidates, so evaluation can start from it.
    if (!IndexStep(set, node, retry)) EvaluateInto(set, node, retry);
}

void TFilter::ScanKeys(const TKeyRange& range, TRecordsBitmap& into, bool& retry) {
    SizeToTable(into);
    m_cursor->FilterScanKeys(range.Start.data(), range.End.data(), retry, into);
}

bool TFilter::ComplementMayServe(const TFilterIndexDesc& idx, int64_t estimate) const {
    // An estimate of at most half the index speaks against scanning the outside: with 1000
    // records, 400 counts as small and 600 does not. A negative estimate means unknown and rules
    // nothing out.
    const bool smallSide = estimate >= 0 && 2 * estimate <= m_cursor->FilterIndexRecordCount();
    return m_count && m_cursor->FilterLanguageId() == 0 && !idx.NoCounts && !smallSide;
}

void TFilter::ScanRange(const TIndexStep& step, const TExpToken* a, const TExpToken* b,
                        const TFilterIndexDesc& idx, TRecordsBitmap& into, TRecordsBitmap& evaluate,
                        bool& retry, int64_t estimate) {
    SizeToTable(into);
    // The target is cleared before the keys are built, so a condition for which no range can be
    // built returns an empty set. `evaluate` is not cleared: it gathers rows over several calls,
    // as the walk through a value list needs.
    into.ClearAll();
    TRangePlan plan;
    if (!BuildRangeKeys(*m_cursor, step, a, b, idx, plan)) return;
    if (plan.Include.size() == 1 && plan.Exclude.empty() && plan.Evaluate.empty() &&
        ComplementMayServe(idx, estimate)) {
        // The shortcut is tried for one plain range, as its result has nothing further to be
        // merged with. False without retry falls through to the ordinary scan.
        if (ScanOutsideIfSmaller(*m_cursor, idx, plan.Include[0], into, retry) || retry) return;
    }
    TWorkSet part;
    // The order matters: exclusions are taken from the finished union of inclusions, so an include
    // range added later could bring an excluded row back. Rows for evaluation are kept apart, for
    // the caller to decide.
    for (const auto* ranges : {&plan.Include, &plan.Exclude, &plan.Evaluate})
        for (const TKeyRange& r : *ranges) {
            ScanKeys(r, *part, retry);
            if (retry) return;
            if (ranges == &plan.Include) {
                into.UnionWith(*part);
            } else if (ranges == &plan.Exclude) {
                part->InvertAll();
                into.IntersectWith(*part);
            } else {
                SizeToTable(evaluate);
                evaluate.UnionWith(*part);
            }
        }
}

bool TFilter::IndexStep(TRecordsBitmap& set, TExpToken* node, bool& retry) {
    TIndexStep step;
    if (!ResolveIndexStep(*m_cursor, node, step)) return false;
    if (step.TextSearch) {
        TextSearchStep(set, node, step, retry);
        return true;
    }
    TCurrentIndexGuard guard(*m_cursor);
    TFilterIndexDesc idx;
    if (!SelectIndexForColumn(*m_cursor, step.FieldNo, step.CaseInsensitiveIndex, step.AnyCase, &idx))
        return false;
    TWorkSet result, evaluate;
    SizeToTable(*result);
    result->ClearAll();
    SizeToTable(*evaluate);
    evaluate->ClearAll();
    std::vector<TKeyRange> ranges;
    // Unless a value may be served from the complement (ScanRange), the values are walked in key
    // order in one pass: a leaf two values share is read once.
    if ((step.Op == pcInList || step.Op == pcNotInList) && !ComplementMayServe(idx, node->OptCount) &&
        InListRanges(*m_cursor, step, idx, ranges)) {
        m_cursor->FilterScanKeyRanges(ranges, retry, *result);
        if (retry) return true;
    } else if (step.CollatedPrefix) {
        if (!CollatedPrefixScan(step, idx, *result, retry)) return false;
        if (retry) return true;
    } else if (step.Op == pcInList || step.Op == pcNotInList) {
        TIndexStep eq = step;
        // Each listed value is looked up as an equality and the hits are united. ScanRange clears
        // `one` on each turn, while `evaluate` keeps the doubtful rows of all the values.
        eq.Op = ocEqual;
        TWorkSet one;
        for (const TExpToken* c : step.Constants) {
            ScanRange(eq, c, nullptr, idx, *one, *evaluate, retry, node->OptCount);
            if (retry) return true;
            result->UnionWith(*one);
        }
    } else {
        const TExpToken* a = step.Constants.empty() ? nullptr : step.Constants[0];
        const TExpToken* b = step.Constants.size() > 1 ? step.Constants[1] : nullptr;
        ScanRange(step, a, b, idx, *result, *evaluate, retry, node->OptCount);
        if (retry) return true;
    }
    // Inverting also brings in blanks and records that are no candidates. Blanks are settled just
    // below; the rest is left to the caller's intersection.
    if (step.Complement) result->InvertAll();
    if (!step.NullTest) {
        // The range holds no blank value; evaluation decides whether blanks belong.
        const bool blanksPass = NullPasses(node);
        // If blanks fail and nothing was inverted, the result holds none and the extra scan is
        // saved. Otherwise, say record 1 is blank, 2 equals the constant and 3 does not: the scan
        // finds {2}, the inversion gives {1, 3}, and removing the blanks leaves {3}.
        if (blanksPass || step.Complement) {
            TWorkSet blanks, none;
            TIndexStep nullStep;
            nullStep.FieldNo = step.FieldNo;
            nullStep.Op = ocIsNull;
            nullStep.NullTest = true;
            ScanRange(nullStep, nullptr, nullptr, idx, *blanks, *none, retry);
            if (retry) return true;
            if (blanksPass) {
                result->UnionWith(*blanks);
            } else {
                blanks->InvertAll();
                result->IntersectWith(*blanks);
            }
        }
    }
    if (evaluate->CountSet() > 0) {
        // Rows the index cannot tell apart from a bound: evaluated, whatever the scans made of them.
        TWorkSet decided;
        // Only doubtful rows that are candidates are read. With result {1, 2, 3}, doubtful {3, 4}
        // and evaluation passing 4, the outcome is {1, 2, 4}. This must follow the inversion
        // above, which would otherwise turn the evaluated verdicts round.
        decided->Assign(*evaluate);
        decided->IntersectWith(set);
        EvaluateInto(*decided, node, retry);
        if (retry) return true;
        evaluate->InvertAll();
        result->IntersectWith(*evaluate);
        result->UnionWith(*decided);
    }
    // Written at the very end, so a retry on the way leaves the caller's set unchanged. It may
    // hold records that were not in the set on entry, which Node's invariant permits.
    set.Assign(*result);
    return true;
}

bool TFilter::CollatedPrefixScan(const TIndexStep& step, const TFilterIndexDesc& idx, TRecordsBitmap& into,
                                 bool& retry) {
    TRangeKey start;
    // Without a start key the step is declined, and IndexStep passes that on so that the node is
    // evaluated instead.
    if (!CollatedPrefixStart(*m_cursor, step, idx, start)) return false;
    uint8_t type = 0, size = 0;
    m_cursor->FilterFieldType(step.FieldNo, type, size);
    const size_t k = KeyLength(type, size);
    const uint16_t language = m_cursor->FilterLanguageId(), sort = m_cursor->FilterSortId();
    const TExpToken* constant = step.Constants[0];
    const std::string prefix = constant->TextValue();
    const std::string run = CollationPrimaryKey(language, sort, prefix);
    const uint32_t records = into.Size();
    // The texts that begin with the prefix lie in the run of keys whose primary sort keys begin
    // with the prefix's; each key's text is compared as evaluation compares it, and the walk ends
    // at the first key past the run.
    return m_cursor->FilterVisitKeys(start.data(), retry, [&](const uint8_t* key, int32_t record) {
        if (key[0] != 1) return false;
        // The text follows the key's first byte. The length is bounded by the field's key length,
        // so a text that fills the field without a terminator is not read past its end.
        const std::string_view text(reinterpret_cast<const char*>(key + 1),
                                    strnlen(reinterpret_cast<const char*>(key + 1), k));
        if (TextsEqualOver(language, sort, false, text, prefix, step.PartialChars)) {
            // A record number beyond the size the set had at the start is skipped, but the walk
            // goes on, since later keys may still match.
            if (record >= 1 && static_cast<uint32_t>(record) <= records)
                into.IncludeRecord(static_cast<uint32_t>(record));
            return true;
        }
        // A text that failed the comparison does not end the walk while its primary key still
        // begins with the prefix's: texts that differ only in accents can share a primary key, and
        // matches may follow.
        return CollationPrimaryKey(language, sort, text).starts_with(run);
    });
}

// TEXTSEARCH on a column with words in the text index: the records holding a key of every search
// term (stop words are no terms), as evaluation finds them.
void TFilter::TextSearchStep(TRecordsBitmap& set, TExpToken* node, const TIndexStep& step, bool& retry) {
    const TTextIndexSettingsOfTable* settings = m_cursor->FilterTextSettings();
    if (!settings || !m_cursor->FilterTextIndexed(step.FieldNo)) {
        EvaluateInto(set, node, retry);
        return;
    }
    // The guard is made before the switch to the text index, since ScanKeys names no index and
    // works on whichever is current.
    TCurrentIndexGuard guard(*m_cursor);
    m_cursor->FilterSetCurrentIndex(SysTextIndex);
    // The records of set that the search matches; with evaluate, only a superset.
    TWorkSet matches, term;
    matches->Assign(set);
    bool evaluate = false;
    bool anyTerm = false;
    const TLanguageStringList terms = settings->SplitWords(step.Terms, true);
    for (size_t i = 0; i < terms.Count(); ++i) {
        const std::string& word = terms.Strings(i);
        if (word.empty() || (word.back() != '*' && settings->IsStopWord(word))) continue;
        // Set before the key range is tried, so a term that has no usable range still counts as a
        // term and sends the search to evaluation instead of emptying the result.
        anyTerm = true;
        TKeyRange range;
        bool exact = true;
        if (!TextTermRange(*settings, step.FieldNo, word, range, exact)) {
            evaluate = true;
            continue;
        }
        evaluate = evaluate || !exact;
        ScanKeys(range, *term, retry);
        if (retry) return;
        // Every term must be found, so the hits are intersected: from candidates {1, 2, 3}, a
        // first term in {1, 3, 8} and a second in {3, 8} leave {3}. A term without a range or with
        // an inexact one leaves too many records here, never too few.
        matches->IntersectWith(*term);
    }
    // Only stop words, or no word at all: the search matches no record, as evaluation finds.
    if (!anyTerm) matches->ClearAll();
    if (evaluate) {
        // A superset: the node decides among the candidates; outside them the search is false.
        TWorkSet kept;
        kept->Assign(*matches);
        EvaluateInto(*kept, node, retry);
        if (retry) return;
        // For a negated search, candidates outside the superset pass without being read. With
        // candidates {1, 2, 3, 4}, superset {2, 3} and the negated node true for 3, removing the
        // superset leaves {1, 4}, and adding the evaluated record gives {1, 3, 4}.
        if (!step.Positive) {
            matches->InvertAll();
            set.IntersectWith(*matches);
            set.UnionWith(*kept);
        } else {
            set.Assign(*kept);
        }
        return;
    }
    if (step.Positive) {
        set.Assign(*matches);
    } else {
        // The matches are exact here, so the negated search needs no evaluation: the candidates
        // lose the records found and keep the rest.
        matches->InvertAll();
        set.IntersectWith(*matches);
    }
}

} // namespace vorn
