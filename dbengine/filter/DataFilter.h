#pragma once
// One filter condition of a cursor: a prepared expression tree or a callback of the dataset, and
// the set of physical records that satisfy it. The set is built from index range scans for the
// nodes the optimiser marked and by record-by-record evaluation for the rest; both give the same
// records (evaluation decides what a NULL or blank column value does). TEXTSEARCH evaluates with
// the cursor's text-index settings (FilterTextSettings).

#include "dbengine/expr/SqlServices.h"
#include "dbengine/filter/FilterOptimizer.h"

#include <functional>
#include <memory>

namespace vorn {

// Answers true when the record passes: (owner, cursor, record buffer, physical record number).
using TFilterCallback =
    std::function<bool(void* owner, TFilterCursor* cursor, const uint8_t* record, int32_t recordNo)>;

class TFilter {
public:
    // A callback filter when callback is given (level 0, no expression), else an expression filter
    // whose level comes from OptimizeNode (estimate; source switch = count and sourceCursor), after
    // which its AND chains are ordered. A remote filter has level 0 and no result set. When
    // ownsExpression the filter frees the expression on destruction; a construction that fails
    // leaves it to the caller.
    TFilter(TFilterCursor* cursor, TExpToken* expression, bool ownsExpression, bool late, bool estimate,
            bool count, void* callbackOwner, TFilterCallback callback, bool sourceCursor = false,
            bool remote = false);
    ~TFilter();
    TFilter(const TFilter&) = delete;
    TFilter& operator=(const TFilter&) = delete;

    void Activate() { m_active = true; }
    void Deactivate() { m_active = false; }
    bool Active() const { return m_active; }
    bool Late() const { return m_late; }
    bool Estimate() const { return m_estimate; }
    bool Count() const { return m_count; }
    bool IsCallback() const { return m_isCallback; }
    void* CallbackOwner() const { return m_callbackOwner; }
    const TFilterCallback& Callback() const { return m_callback; }
    uint8_t OptLevel() const { return m_optLevel; }
    TExpToken* Expression() const { return m_expression; }
    uint32_t RemoteHandle = 0;

    // The result set; null for a remote filter.
    TRecordsBitmap* ResultSet() const { return m_result.get(); }

    // On entry the result set holds the candidate records; on return exactly those of them that
    // pass. retry: the table changed under the build (the set is then incomplete; build again).
    void BuildResultSet(bool& retry);
    // Grows the set to n when needed and sets n's bit when the record passes, clears it otherwise.
    void AddRecord(int32_t recordNo, const uint8_t* record);
    // Clears n's bit (growing the set to n when needed).
    void RemoveRecord(int32_t recordNo);
    // Frees the old tree (when owned), installs the new one and re-optimises it (no estimates, no
    // source switch, no reordering).
    void ReplaceExpression(TExpToken* expression);
    // Whether one record passes.
    bool EvaluateRecord(const uint8_t* record, int32_t recordNo);

    // How BuildResultSet may work (for tests and diagnostics): Normal follows the optimiser and the
    // cost test; Evaluate reads every candidate; Index takes every answerable node from its index
    // whatever the cost.
    enum class TPath { Normal, Evaluate, Index };
    void SetPath(TPath path) { m_path = path; }

private:
    void Node(TRecordsBitmap& set, TExpToken* node, bool& retry);
    void EvaluateInto(TRecordsBitmap& set, TExpToken* node, bool& retry);
    bool CostAllows(const TRecordsBitmap& set, const TExpToken* node) const;
    bool IndexStep(TRecordsBitmap& set, TExpToken* node, bool& retry);
    // Scans the range of one operator into `into`; the keys the plan leaves to evaluation are
    // added to `evaluate`. estimate: the optimiser's count of the node's keys (-1 unknown); when
    // it is at most half the records the range is the smaller side and is scanned without
    // counting it first.
    void ScanRange(const TIndexStep& step, const TExpToken* a, const TExpToken* b,
                   const TFilterIndexDesc& idx, TRecordsBitmap& into, TRecordsBitmap& evaluate, bool& retry,
                   int64_t estimate = -1);
    void ScanKeys(const TKeyRange& range, TRecordsBitmap& into, bool& retry);
    // Whether a range of the index may be taken from the keys outside it (ScanOutsideIfSmaller):
    // counted filters under language 0 on an index with key counts, unless the estimate (-1
    // unknown) already shows the range as the smaller side.
    bool ComplementMayServe(const TFilterIndexDesc& idx, int64_t estimate) const;
    // The records whose text begins with the collated prefix of step, from its run of the index
    // into `into`; false (nothing done) when the index or the cursor cannot serve it.
    bool CollatedPrefixScan(const TIndexStep& step, const TFilterIndexDesc& idx, TRecordsBitmap& into,
                            bool& retry);
    void TextSearchStep(TRecordsBitmap& set, TExpToken* node, const TIndexStep& step, bool& retry);
    bool NullPasses(TExpToken* node);
    bool Passes(TExpToken* node, const uint8_t* record);
    void SizeToTable(TRecordsBitmap& set) const;

    TFilterCursor* m_cursor;
    bool m_ownsExpression;
    TExpToken* m_expression;
    void* m_callbackOwner;
    TFilterCallback m_callback;
    std::unique_ptr<TRecordsBitmap> m_result;
    bool m_active = false;
    bool m_isCallback;
    uint8_t m_optLevel = 0;
    bool m_late;
    bool m_estimate;
    bool m_count;
    TPath m_path = TPath::Normal;
    std::vector<uint8_t> m_buffer;
    // What evaluation of TEXTSEARCH asks of the table (columns that carry no source of their own).
    class TTextSource : public TExprSource {
    public:
        explicit TTextSource(TFilterCursor* cursor) : m_cursor(cursor) {}
        bool TextSearch(uint16_t fieldNo, std::string_view terms, std::string_view value) override;
        int32_t TextOccurs(uint16_t fieldNo, std::string_view terms, std::string_view value) override;

    private:
        TFilterCursor* m_cursor;
    };
    TTextSource m_textSource{m_cursor};
    TColumnCallback ColumnCallback();
};

} // namespace vorn
