#pragma once
// Filter optimisation and index range scans: which nodes of a prepared filter tree an index of the
// table can answer (with estimated counts and costs), the order of AND chains, the choice of index
// for a column, and the key ranges of each comparison operator.
//
// The optimiser and the filters reach the cursor through TFilterCursor, which the cursor
// implements: the list of its indexes, the current index, key counting and key-range scans on the
// current index, and record fetches by physical number.
//
// A node is only marked answerable when the index gives exactly the rows that record-by-record
// evaluation gives (evaluation is the reference): the constant must have the column's type and
// fit the field; what evaluation does with a NULL column value (an empty text sorts first, so
// Name < 'M' holds for a blank Name) is added to or removed from the index's result by the filter.
// Under language id 0 keys order as bytes and ranges come from byte arithmetic; under a language
// texts order through the collator, so ranges are bounded by whole values (a bound that excludes
// its value removes the keys equal to it), prefix comparisons are left to evaluation, and where the
// index's order is coarser than evaluation's (a case-insensitive index under UPPER) the rows equal
// to a bound are evaluated. Descending indexes are served in both. Both descending indexes and
// those of a table with a language need the cursor's key layouts (FilterKeyLayout). TEXTSEARCH on
// a column the text index holds is answered from it, term by term.

#include "dbengine/base/RecordsBitmap.h"
#include "dbengine/expr/ExprEval.h"
#include "dbengine/expr/ExprTokens.h"
#include "dbengine/index/IndexKeys.h"
#include "dbengine/index/TextIndex.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn {

inline constexpr size_t RangeKeyBufferSize = 522;
using TRangeKey = std::array<uint8_t, RangeKeyBufferSize>;

// Inclusive key ranges (padded to the key size) on the current index.
struct TKeyRange {
    TRangeKey Start{};
    TRangeKey End{};
};

// An index as the optimiser sees it.
struct TFilterIndexDesc {
    uint8_t Number = 0;      // 0 primary, 1.. secondary
    int32_t KeySize = 0;     // bytes of a whole key, record id suffix included
    uint16_t FirstField = 0; // field number of the leading key field
    bool Descending = false; // the whole index or its leading field
    bool CaseInsensitive = false;
    bool NoCounts = false; // branch entries carry no key counts (no cheap counting)
};

class TFilterCursor {
public:
    virtual ~TFilterCursor() = default;
    virtual uint16_t FilterLanguageId() const = 0;
    virtual uint16_t FilterSortId() const = 0;
    virtual TExprSource* FilterSource() { return nullptr; }
    // Engine type and size byte of a field (1-based number); false for an unknown field.
    virtual bool FilterFieldType(uint16_t fieldNo, uint8_t& type, uint8_t& size) const = 0;
    // The primary index (when it has fields), then the secondary indexes in number order.
    virtual std::vector<TFilterIndexDesc> FilterIndexes() = 0;
    virtual uint8_t FilterCurrentIndex() const = 0;
    virtual void FilterSetCurrentIndex(uint8_t index) = 0;
    // Record count of the index header (records that are not deleted).
    virtual int32_t FilterIndexRecordCount() = 0;
    virtual int32_t FilterPhysicalRecordCount() = 0;
    virtual uint32_t FilterRecordSize() = 0;
    // On the current index, over its key size, both ends inclusive: the number of entries, and
    // the set (cleared first) of their physical record numbers. A page that cannot be fetched
    // (the table changed) sets retry and ends the walk.
    virtual int64_t FilterCountKeys(const uint8_t* start, const uint8_t* end, bool& retry) = 0;
    virtual void FilterScanKeys(const uint8_t* start, const uint8_t* end, bool& retry,
                                TRecordsBitmap& set) = 0;
    // Adds to the set (not cleared first) the physical record numbers of the entries of every
    // range, the ranges in ascending order of the current index; retry as above. Cursors walk the
    // ranges in one pass; this default scans them one by one.
    virtual void FilterScanKeyRanges(const std::vector<TKeyRange>& ranges, bool& retry, TRecordsBitmap& set);
    // Hands the key (the current index's key size) and physical record number of every entry from
    // the first not below start, in order, to `visit` until it answers false; retry as above.
    // False when the cursor cannot walk its keys (this default): the caller evaluates instead.
    virtual bool FilterVisitKeys(const uint8_t* /*start*/, bool& /*retry*/,
                                 const std::function<bool(const uint8_t* key, int32_t record)>& /*visit*/) {
        return false;
    }
    // At least the number of entries of the ranges together (ascending, as above), where the
    // cursor can tell that more cheaply than counting them; this default counts them.
    virtual int64_t FilterEstimateKeyRanges(const std::vector<TKeyRange>& ranges, bool& retry);
    // Reads physical record n into buffer; false for a deleted record; retry when the table
    // changed under the read.
    virtual bool FilterFetchRecord(int32_t n, std::vector<uint8_t>& buffer, bool& retry) = 0;
    // Physical records first..last in ascending order, each read into buffer and handed to `each`
    // (number, buffer; null for a deleted record); false when the table changed under the scan (it
    // stops there). Cursors read the file in long runs; this default fetches one by one.
    virtual bool FilterScanRecords(int32_t first, int32_t last, std::vector<uint8_t>& buffer,
                                   const std::function<void(int32_t, const uint8_t*)>& each) {
        for (int32_t n = first; n <= last; ++n) {
            bool retry = false;
            const bool active = FilterFetchRecord(n, buffer, retry);
            if (retry) return false;
            each(n, active ? buffer.data() : nullptr);
        }
        return true;
    }
    // The column value of node (its FieldNo) from a record fetched above: value, IsNull = blank.
    virtual void FilterColumnValue(const uint8_t* record, TExpToken* node) = 0;
    // The key layout of an index (fields, directions, locale); null when the cursor cannot tell,
    // and then only ascending indexes of a language-0 table serve filters.
    virtual const TIndexKeyLayout* FilterKeyLayout(uint8_t /*index*/) { return nullptr; }
    // The table's text-index settings (word characters, stop words) for TEXTSEARCH; null when the
    // cursor has none (TEXTSEARCH is then false for every record).
    virtual const TTextIndexSettingsOfTable* FilterTextSettings() { return nullptr; }
    // Whether the text index holds the words of the field (TEXTSEARCH on it may use the index).
    virtual bool FilterTextIndexed(uint16_t /*fieldNo*/) { return false; }
};

// Restores the cursor's current index when it goes out of scope.
class TCurrentIndexGuard {
public:
    explicit TCurrentIndexGuard(TFilterCursor& cursor)
        : m_cursor(cursor), m_index(cursor.FilterCurrentIndex()) {}
    ~TCurrentIndexGuard();
    TCurrentIndexGuard(const TCurrentIndexGuard&) = delete;
    TCurrentIndexGuard& operator=(const TCurrentIndexGuard&) = delete;

private:
    TFilterCursor& m_cursor;
    uint8_t m_index;
};

// The first index (primary, then secondaries) led by the field whose case-insensitive flag equals
// caseInsensitive (any case, or a non-string field, accepts either) becomes current; false when
// none qualifies. A descending index, or any index of a table with a language, qualifies only
// when the cursor gives its key layout.
bool SelectIndexForColumn(TFilterCursor& cursor, uint16_t fieldNo, bool caseInsensitive, bool anyCase,
                          TFilterIndexDesc* chosen = nullptr);

// A node an index can answer, resolved: the column, the index to use and the range(s).
struct TIndexStep {
    uint16_t FieldNo = 0;
    bool CaseInsensitiveIndex = false;
    bool AnyCase = false;
    uint8_t Op = 0;                          // 1..8, 33, 44, 41, 42 (LIKE is prepared into 3/4)
    bool Complement = false;                 // <>, NOT IN, NOT BETWEEN: the index gives the positive form
    bool NullTest = false;                   // IS NULL / IS NOT NULL (also = / <> NULL)
    bool UpperOfColumn = false;              // the tested operand is UPPER(column)
    std::vector<const TExpToken*> Constants; // one (comparison), the list (IN), two (BETWEEN)
    int32_t PartialBytes = -1;               // key bytes of a prefix comparison, -1 none
    int32_t PartialChars = 0;                // its characters (the node's partial length)
    // A prefix comparison under a collator whose texts form one run of the index (see
    // CollatedPrefixStart): the run is walked and each key's text compared.
    bool CollatedPrefix = false;
    // TEXTSEARCH(Terms IN column) compared with a boolean: Positive when the node holds where the
    // search matches.
    bool TextSearch = false;
    bool Positive = true;
    std::string Terms;
};

// Whether node can be answered from an index and how; on true the step describes it. No index is
// made current.
bool ResolveIndexStep(TFilterCursor& cursor, const TExpToken* node, TIndexStep& step);

// The keys of one operator: the union of Include, less Exclude (the keys equal to a bound the
// operator excludes); the rows of Evaluate are decided by evaluating the node.
struct TRangePlan {
    std::vector<TKeyRange> Include;
    std::vector<TKeyRange> Exclude;
    std::vector<TKeyRange> Evaluate;
};

// The plan of one operator over the current index (index describes it); constant null for the
// NULL tests, upperConstant the upper bound of BETWEEN. False when the range is empty.
bool BuildRangeKeys(TFilterCursor& cursor, const TIndexStep& step, const TExpToken* constant,
                    const TExpToken* upperConstant, const TFilterIndexDesc& index, TRangePlan& plan);

// The ranges of the values of IN (step) on the current index: each value's equality, ascending in
// the index's order, values whose keys are equal once. False when a value's keys are more than
// one plain range (a bound to exclude, rows to evaluate): the values then go one by one.
bool InListRanges(TFilterCursor& cursor, const TIndexStep& step, const TFilterIndexDesc& index,
                  std::vector<TKeyRange>& ranges);

// Where the walk of a collated prefix (step) starts on the index: the key of the prefix's text
// itself, as no text that begins with it sorts below it. Bounds is a range around the run, for
// estimates only. False when the index cannot serve it (descending, case-insensitive, no layout).
bool CollatedPrefixStart(TFilterCursor& cursor, const TIndexStep& step, const TFilterIndexDesc& index,
                         TRangeKey& start, TKeyRange* bounds = nullptr);

// Byte arithmetic on a key prefix of length bytes (language 0; NextKey / PriorKey of IndexKeys.h
// under a byte-ordered layout): the next / previous value. False when the prefix has no next /
// previous value (all 255 / all 0).
bool NextKey(uint8_t* key, size_t length);
bool PriorKey(uint8_t* key, size_t length);

// The complement shortcut (language 0, an index with key counts): when fewer keys of the current
// index lie outside the range than inside, the keys outside are scanned and the set inverted, so
// that `into` (sized by the caller) holds the range's records and those without a key; true then.
// False (nothing scanned) when the range is the smaller side.
bool ScanOutsideIfSmaller(TFilterCursor& cursor, const TFilterIndexDesc& index, const TKeyRange& range,
                          TRecordsBitmap& into, bool& retry);

// Key ranges of the text index for one search term of TEXTSEARCH (not a stop word): a whole word,
// or every word beginning with what stands before a final "*". False when the index cannot give a
// superset of the records whose words match the term (a prefix that a stop word also begins with:
// stop words have no keys); exact is false when the range is a superset only (prefixes under a
// language) and the candidates must be evaluated.
bool TextTermRange(const TTextIndexSettingsOfTable& settings, uint16_t fieldNo, const std::string& term,
                   TKeyRange& range, bool& exact);

// Marks node and its subtree (OptLevel, OptCount, OptCost) and returns the root's level. With
// estimate, counts are taken from the index; with the source switch, a node whose count exceeds
// 90 % of the records is refused (too broad) unless ANDed or ORed with an answerable one. The
// cursor's current index is restored.
uint8_t OptimizeNode(TFilterCursor& cursor, TExpToken* node, bool estimate, bool sourceSwitch);

// Reorders every AND chain so that the cheapest condition comes first (answerable before
// unanswerable, then by estimated cost), as a chain nested to the right. Values are unchanged
// (AND takes NULL as false, so its operands commute). Run after OptimizeNode.
void OrderAndChains(TExpToken*& root);
// The cheaper of two optimised nodes (a on a tie).
const TExpToken* CheaperNode(const TExpToken* a, const TExpToken* b);

} // namespace vorn
