// Filter optimisation: which nodes an index can answer and at what cost, the order of AND chains,
// and the key ranges of the comparisons.
#include "dbengine/filter/FilterOptimizer.h"

#include "dbengine/base/FieldTypes.h"
#include "dbengine/index/IndexKeys.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Collation.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vorn {

void TFilterCursor::FilterScanKeyRanges(const std::vector<TKeyRange>& ranges, bool& retry,
                                        TRecordsBitmap& set) {
    auto part = GetRecordsBitmap();
    part->Resize(set.Size());
    for (const TKeyRange& r : ranges) {
        FilterScanKeys(r.Start.data(), r.End.data(), retry, *part);
        if (retry) break;
        set.UnionWith(*part);
    }
    ReleaseRecordsBitmap(part);
}

int64_t TFilterCursor::FilterEstimateKeyRanges(const std::vector<TKeyRange>& ranges, bool& retry) {
    int64_t sum = 0;
    for (const TKeyRange& r : ranges) {
        sum += FilterCountKeys(r.Start.data(), r.End.data(), retry);
        if (retry) break;
    }
    return sum;
}

TCurrentIndexGuard::~TCurrentIndexGuard() {
    try {
        if (m_cursor.FilterCurrentIndex() != m_index) m_cursor.FilterSetCurrentIndex(m_index);
    } catch (...) {
        // Restoring runs while another error may be passing; that error is the one to report.
    }
}

namespace {

// Whether an index's key order is known well enough to scan ranges of it.
bool IndexUsable(TFilterCursor& cursor, const TFilterIndexDesc& d) {
    if (cursor.FilterLanguageId() == 0 && !d.Descending) return true;
    const TIndexKeyLayout* layout = cursor.FilterKeyLayout(d.Number);
    return layout && layout->FieldCount > 0;
}

} // namespace

bool SelectIndexForColumn(TFilterCursor& cursor, uint16_t fieldNo, bool caseInsensitive, bool anyCase,
                          TFilterIndexDesc* chosen) {
    uint8_t type = 0, size = 0;
    if (!cursor.FilterFieldType(fieldNo, type, size)) return false;
    for (const TFilterIndexDesc& d : cursor.FilterIndexes()) {
        if (d.FirstField != fieldNo) continue;
        if (!anyCase && type == ftString && d.CaseInsensitive != caseInsensitive) continue;
        if (!IndexUsable(cursor, d)) continue;
        if (cursor.FilterCurrentIndex() != d.Number) cursor.FilterSetCurrentIndex(d.Number);
        if (chosen) *chosen = d;
        return true;
    }
    return false;
}

namespace {

bool IsComparison(uint8_t code) {
    return code >= ocEqual && code <= ocLessEqual;
}

// The column a tested operand stands for: the column itself, or the argument of UPPER when the
// node is marked case-insensitive. ciIndex tells whether a case-insensitive index is needed.
const TExpToken* TestedColumn(const TExpToken* tested, bool nodeCaseInsensitive, bool plainNeedsNodeCase,
                              bool& ciIndex, bool& upper) {
    upper = false;
    if (!tested) return nullptr;
    if (tested->Kind == ekColumn) {
        ciIndex = plainNeedsNodeCase && nodeCaseInsensitive;
        return tested;
    }
    if (nodeCaseInsensitive && IsCaseFunctionOfColumn(tested) && tested->Code == fcUpper) {
        ciIndex = true;
        upper = true;
        return tested->GetArgument(0);
    }
    return nullptr;
}

// A constant the index can take: of the column's own type, not NULL, and (texts) within the field.
bool UsableConstant(const TExpToken* c, uint8_t type, uint8_t size, bool upperCasedBytes) {
    if (!c || c->Kind != ekConstant || c->IsNull || c->DataType != type || !c->Data) return false;
    if (type == ftString) {
        std::string text = c->TextValue();
        if (text.size() > size) return false;
        if (upperCasedBytes)
            for (unsigned char ch : text)
                if (ch >= 0x80) // upper-casing outside ASCII: evaluation decides
                    return false;
    }
    return type != ftBlob && type != ftBytes && type != ftVarBytes;
}

// TEXTSEARCH(terms IN column) = / <> a boolean constant.
bool ResolveTextSearch(TFilterCursor& cursor, const TExpToken* node, TIndexStep& step) {
    if (node->Kind != ekBinary || (node->Code != ocEqual && node->Code != ocNotEqual)) return false;
    const TExpToken* call = node->Left;
    const TExpToken* truth = node->Right;
    if (!cursor.FilterTextSettings() || call->ArgumentCount() != 2 || !truth || truth->Kind != ekConstant ||
        truth->IsNull || truth->DataType != ftBoolean || !truth->Data)
        return false;
    const TExpToken* terms = call->GetArgument(0);
    const TExpToken* column = call->GetArgument(1);
    if (!terms || terms->Kind != ekConstant || terms->IsNull || !column || column->Kind != ekColumn)
        return false;
    step.TextSearch = true;
    step.FieldNo = column->FieldNo;
    step.Terms = terms->TextValue();
    step.Positive = (node->Code == ocEqual) == (truth->Data[0] != 0);
    return true;
}

} // namespace

bool ResolveIndexStep(TFilterCursor& cursor, const TExpToken* node, TIndexStep& step) {
    step = TIndexStep{};
    if (!node) return false;
    const uint16_t language = cursor.FilterLanguageId();
    const TExpToken* column = nullptr;
    bool ci = false;
    switch (node->Kind) {
    case ekUnary:
        if ((node->Code == ocIsNull || node->Code == ocIsNotNull) && node->Left &&
            node->Left->Kind == ekColumn) {
            step.FieldNo = node->Left->FieldNo;
            step.Op = node->Code;
            step.NullTest = true;
            step.AnyCase = true;
            break;
        }
        return false;
    case ekBinary:
    case ekTextCompare: {
        if (!IsComparison(node->Code)) return false;
        if (IsTextSearchFunction(node->Left)) return ResolveTextSearch(cursor, node, step);
        if (node->Kind == ekTextCompare && node->Code != ocEqual && node->Code != ocNotEqual) return false;
        column = TestedColumn(node->Left, node->CaseInsensitive, node->Kind == ekTextCompare, ci,
                              step.UpperOfColumn);
        if (!column || !node->Right || node->Right->Kind != ekConstant) return false;
        step.FieldNo = column->FieldNo;
        step.CaseInsensitiveIndex = ci;
        if (node->Right->IsNull) {
            if (node->Code != ocEqual && node->Code != ocNotEqual) return false;
            step.Op = node->Code == ocEqual ? ocIsNull : ocIsNotNull;
            step.NullTest = true;
            step.AnyCase = true;
            break;
        }
        step.Op = node->Code;
        step.Complement = node->Code == ocNotEqual;
        step.Constants.push_back(node->Right);
        if (node->Kind == ekTextCompare && node->PartialLength > 0) {
            const std::string prefix = node->Right->TextValue();
            if (language != 0) {
                // Under a collator the texts that begin with a prefix are one run of the index
                // only where no contraction can join its last characters with the next ones
                // (Czech "ch" sorts after "h"); a case-insensitive index holds upper-cased texts,
                // whose order may differ from that of the texts compared.
                if (node->CaseInsensitive || step.UpperOfColumn ||
                    !CollationPrefixKeepsOrder(language, cursor.FilterSortId(), prefix))
                    return false;
                step.CollatedPrefix = true;
            }
            step.PartialBytes = static_cast<int32_t>(prefix.size());
            step.PartialChars = node->PartialLength;
        }
        break;
    }
    case ekPredicate: {
        const uint8_t c = node->Code;
        if (c != pcInList && c != pcNotInList && c != pcBetween && c != pcNotBetween) return false;
        column = TestedColumn(node->GetArgument(0), node->CaseInsensitive, false, ci, step.UpperOfColumn);
        if (!column || node->ArgumentCount() < 2) return false;
        if ((c == pcBetween || c == pcNotBetween) && node->ArgumentCount() != 3) return false;
        step.FieldNo = column->FieldNo;
        step.CaseInsensitiveIndex = ci;
        step.Op = c;
        step.Complement = c == pcNotInList || c == pcNotBetween;
        for (int i = 1; i < node->ArgumentCount(); ++i)
            step.Constants.push_back(node->GetArgument(i));
        break;
    }
    default:
        return false;
    }
    uint8_t type = 0, size = 0;
    if (!cursor.FilterFieldType(step.FieldNo, type, size)) return false;
    for (const TExpToken* c : step.Constants)
        if (!UsableConstant(c, type, size, step.CaseInsensitiveIndex && language == 0)) return false;
    if (step.CaseInsensitiveIndex && type != ftString) return false;
    return true;
}

namespace {

const TCharMap& IdentityMap() {
    static const TCharMap identity = [] {
        TCharMap m{};
        BuildCharMap(0, 0, m);
        return m;
    }();
    return identity;
}

} // namespace

bool NextKey(uint8_t* key, size_t length) {
    return NextKey(TIndexKeyLayout{}, IdentityMap(), key, length);
}

bool PriorKey(uint8_t* key, size_t length) {
    return PriorKey(TIndexKeyLayout{}, IdentityMap(), key, length);
}

namespace {

// Operators as seen from the other end of the value order (a descending index).
uint8_t MirroredOp(uint8_t op) {
    switch (op) {
    case ocGreater:
        return ocLess;
    case ocLess:
        return ocGreater;
    case ocGreaterEqual:
        return ocLessEqual;
    case ocLessEqual:
        return ocGreaterEqual;
    default:
        return op;
    }
}

// Language 0: every key compares as bytes, inverted when the whole index is descending. The range
// is built in comparison order (the bytes, inverted for such an index), where a descending leading
// field reverses the value order and its NULLs (flag 0xFF) follow its values (flag 0xFE).
bool ByteRange(TFilterCursor& cursor, const TIndexStep& step, const TExpToken* constant,
               const TExpToken* upperConstant, const TFilterIndexDesc& index, TRangePlan& plan) {
    uint8_t type = 0, size = 0;
    cursor.FilterFieldType(step.FieldNo, type, size);
    const TIndexKeyLayout* layout = index.Descending ? cursor.FilterKeyLayout(index.Number) : nullptr;
    const bool wholeDescending = layout && layout->Descending;
    const bool fieldDescending = layout && !layout->Descending && layout->Fields[0].Descending;
    const bool descending = wholeDescending || fieldDescending;
    const uint8_t valueFlag = descending ? 0xFE : 0x01, nullFlag = descending ? 0xFF : 0x00;
    const size_t k = KeyLength(type, size);
    const size_t keySize = std::min<size_t>(static_cast<size_t>(index.KeySize), RangeKeyBufferSize);
    // The key segment of a constant in comparison order (into a key still all zero); n: bytes of
    // its (upper-cased) text.
    auto segment = [&](const TExpToken* c, TRangeKey& key, size_t& n) {
        key[0] = 1;
        MakeKeyValue(type, size, c->Data, key.data(), index.CaseInsensitive, false, 0, 0);
        n = 0;
        while (type == ftString && n < k && key[1 + n] != 0)
            ++n;
        if (fieldDescending) MakeKeyValue(type, size, c->Data, key.data(), index.CaseInsensitive, true, 0, 0);
        if (fieldDescending) key[0] = static_cast<uint8_t>(~1u);
        if (wholeDescending)
            for (size_t i = 0; i <= k; ++i)
                key[i] = static_cast<uint8_t>(~key[i]);
    };
    // Built in its place in the plan (a range is over a kilobyte), taken out again when empty.
    TKeyRange& r = plan.Include.emplace_back();
    TScopeExit dropWhenEmpty([&plan] { plan.Include.pop_back(); });
    TRangeKey& start = r.Start;
    TRangeKey& end = r.End;
    size_t prefix = 1;
    uint8_t op = descending ? MirroredOp(step.Op) : step.Op;
    if (step.NullTest) {
        start.fill(0);
        start[0] = op == ocIsNull ? nullFlag : valueFlag;
        end = start;
    } else {
        size_t n = 0;
        const TExpToken* lower = constant;
        const TExpToken* upper = upperConstant;
        if ((op == pcBetween || op == pcNotBetween) && descending) std::swap(lower, upper);
        segment(lower, start, n);
        if (op == pcBetween || op == pcNotBetween) {
            size_t m = 0;
            segment(upper, end, m);
        } else {
            const size_t p = type == ftString ? k : k + 1;
            // A step past the lowest or highest value of the field leaves no value in the range
            // (the flag byte would change).
            if (op == ocGreater && (!NextKey(start.data(), p) || start[0] != valueFlag)) return false;
            if (op == ocLess && (!PriorKey(start.data(), p) || start[0] != valueFlag)) return false;
            if (op == ocLess || op == ocLessEqual) {
                end = start;
                start.fill(0);
            } else {
                end.fill(0xFF);
            }
            start[0] = end[0] = valueFlag;
        }
        prefix = step.PartialBytes >= 0 ? static_cast<size_t>(step.PartialBytes) + 1 : k + 1;
        if (op == ocEqual || op == ocNotEqual || op == pcInList || op == pcNotInList) end = start;
        // The upper-cased prefix: up to the end of its text.
        if (step.PartialBytes >= 0 && step.CaseInsensitiveIndex) prefix = std::min(prefix, n + 1);
    }
    for (size_t i = prefix; i < keySize; ++i) {
        start[i] = 0;
        end[i] = 0xFF;
    }
    if (std::memcmp(start.data(), end.data(), keySize) > 0) return false;
    if (wholeDescending) {
        // Back from comparison order to the stored bytes.
        for (size_t i = 0; i < keySize; ++i) {
            start[i] = static_cast<uint8_t>(~start[i]);
            end[i] = static_cast<uint8_t>(~end[i]);
        }
    }
    dropWhenEmpty.Dismiss();
    return true;
}

// Under a language: bounds made of whole values. Padding after a position fills every later byte
// so that the key sorts before (low) or after (high) every key that shares the bytes before it:
// per field by its direction (the flag byte decides against any stored flag, the text is then
// empty or the lowest bytes), the suffix by the index's.
void PadKey(const TIndexKeyLayout& layout, TRangeKey& key, size_t from, size_t keySize, bool high) {
    size_t start = 0;
    for (size_t i = 0; i < layout.FieldCount; ++i) {
        const size_t end = start + KeyLength(layout.Fields[i].FieldType, layout.Fields[i].Size) + 1;
        const bool descending = layout.Descending || layout.Fields[i].Descending;
        const uint8_t fill = descending != high ? 0xFF : 0x00;
        for (size_t p = std::max(start, from); p < std::min(end, keySize); ++p)
            key[p] = fill;
        start = end;
    }
    const uint8_t fill = layout.Descending != high ? 0xFF : 0x00;
    for (size_t p = std::max(start, from); p < keySize; ++p)
        key[p] = fill;
}

// Under a language: the keys of one value of the leading field (value null: every key with that
// flag), from the lowest (Start) to the highest (End) whatever follows the field.
TKeyRange CollatedGroup(const TIndexKeyLayout& layout, uint8_t type, uint8_t size, const uint8_t* value,
                        uint8_t flag, bool caseInsensitive, size_t keySize) {
    TKeyRange g;
    g.Start[0] = flag;
    if (value) {
        MakeKeyValue(type, size, value, g.Start.data(), caseInsensitive, false, layout.LanguageId,
                     layout.SortId);
    }
    g.End = g.Start;
    const size_t from = value ? KeyLength(type, size) + 1 : 1;
    PadKey(layout, g.Start, from, keySize, false);
    PadKey(layout, g.End, from, keySize, true);
    return g;
}

bool CollatedRange(TFilterCursor& cursor, const TIndexStep& step, const TExpToken* constant,
                   const TExpToken* upperConstant, const TFilterIndexDesc& index, TRangePlan& plan) {
    const TIndexKeyLayout& layout = *cursor.FilterKeyLayout(index.Number);
    uint8_t type = 0, size = 0;
    cursor.FilterFieldType(step.FieldNo, type, size);
    const size_t keySize = std::min<size_t>(static_cast<size_t>(index.KeySize), RangeKeyBufferSize);
    const bool descending = layout.Descending || layout.Fields[0].Descending;
    // The case-insensitive index compares upper-cased texts without regard to case, more coarsely
    // than evaluation compares UPPER(column): the rows equal to a bound are evaluated.
    const bool coarse = step.UpperOfColumn && index.CaseInsensitive;
    auto group = [&](const TExpToken* c, uint8_t flag) {
        return CollatedGroup(layout, type, size, c ? c->Data : nullptr, flag, index.CaseInsensitive, keySize);
    };
    // Every key with a value, between a flag that sorts past them (2) and the flag-1 key padded on
    // the other side (its empty text sorts first among texts).
    TKeyRange values = group(nullptr, 1);
    TRangeKey beyond{};
    beyond[0] = 2;
    (descending ? values.Start : values.End) = beyond;
    if (step.NullTest) {
        plan.Include.push_back(step.Op == ocIsNull ? group(nullptr, 0) : values);
        return true;
    }
    // The value interval [lower, upper] of the operator, either end open or excluding its value.
    struct TBound {
        const TExpToken* Value = nullptr;
        bool Inclusive = true;
    } lower, upper;
    switch (step.Op) {
    case ocEqual:
    case ocNotEqual:
    case pcInList:
    case pcNotInList:
        lower = upper = {constant, true};
        break;
    case ocGreater:
    case ocGreaterEqual:
        lower = {constant, step.Op == ocGreaterEqual};
        break;
    case ocLess:
    case ocLessEqual:
        upper = {constant, step.Op == ocLessEqual};
        break;
    case pcBetween:
    case pcNotBetween:
        lower = {constant, true};
        upper = {upperConstant, true};
        break;
    default:
        return false;
    }
    const TBound& first = descending ? upper : lower;
    const TBound& last = descending ? lower : upper;
    TKeyRange r;
    r.Start = first.Value ? group(first.Value, 1).Start : values.Start;
    r.End = last.Value ? group(last.Value, 1).End : values.End;
    plan.Include.push_back(r);
    for (const TBound* b : {&lower, &upper}) {
        if (!b->Value || (b->Inclusive && !coarse)) continue;
        if (b == &upper && upper.Value == lower.Value && !plan.Evaluate.empty()) continue;
        (coarse ? plan.Evaluate : plan.Exclude).push_back(group(b->Value, 1));
    }
    return true;
}

// BuildRangeKeys adding to what the plan holds.
bool AppendRangeKeys(TFilterCursor& cursor, const TIndexStep& step, const TExpToken* constant,
                     const TExpToken* upperConstant, const TFilterIndexDesc& index, TRangePlan& plan) {
    if (cursor.FilterLanguageId() == 0) return ByteRange(cursor, step, constant, upperConstant, index, plan);
    return CollatedRange(cursor, step, constant, upperConstant, index, plan);
}

} // namespace

bool CollatedPrefixStart(TFilterCursor& cursor, const TIndexStep& step, const TFilterIndexDesc& index,
                         TRangeKey& start, TKeyRange* bounds) {
    const TIndexKeyLayout* layout = cursor.FilterKeyLayout(index.Number);
    if (!layout || layout->FieldCount == 0 || layout->Descending || layout->Fields[0].Descending ||
        index.CaseInsensitive || step.Constants.size() != 1)
        return false;
    uint8_t type = 0, size = 0;
    cursor.FilterFieldType(step.FieldNo, type, size);
    const size_t k = KeyLength(type, size);
    const size_t keySize = std::min<size_t>(static_cast<size_t>(index.KeySize), RangeKeyBufferSize);
    if (type != ftString || k + 1 > keySize) return false;
    const std::string prefix = step.Constants[0]->TextValue();
    // The text cut to the field as a value of it.
    auto group = [&](const std::string& text) {
        std::vector<uint8_t> value(k + 1, 0);
        std::memcpy(value.data(), text.data(), std::min(text.size(), k));
        return CollatedGroup(*layout, type, size, value.data(), 1, false, keySize);
    };
    start = group(prefix).Start;
    if (bounds) {
        // The prefix followed by the highest character: most of the run, for counting.
        std::string high = prefix;
        while (high.size() + 3 <= k)
            high += "\xEF\xBF\xBF";
        bounds->Start = start;
        bounds->End = group(high).End;
    }
    return true;
}

bool BuildRangeKeys(TFilterCursor& cursor, const TIndexStep& step, const TExpToken* constant,
                    const TExpToken* upperConstant, const TFilterIndexDesc& index, TRangePlan& plan) {
    plan = TRangePlan{};
    return AppendRangeKeys(cursor, step, constant, upperConstant, index, plan);
}

bool InListRanges(TFilterCursor& cursor, const TIndexStep& step, const TFilterIndexDesc& index,
                  std::vector<TKeyRange>& ranges) {
    ranges.clear();
    TIndexStep eq = step;
    eq.Op = ocEqual;
    eq.Complement = false;
    // Ranges are over a kilobyte each: built one after another in one plan, then sorted as
    // positions and copied once into their place.
    TRangePlan plan;
    std::vector<TKeyRange>& built = plan.Include;
    built.reserve(step.Constants.size());
    for (const TExpToken* c : step.Constants) {
        const size_t before = built.size();
        if (!AppendRangeKeys(cursor, eq, c, nullptr, index, plan)) { // a value no key can hold
            built.resize(before);
            continue;
        }
        if (built.size() != before + 1 || !plan.Exclude.empty() || !plan.Evaluate.empty()) return false;
    }
    const size_t keySize = std::min<size_t>(static_cast<size_t>(index.KeySize), RangeKeyBufferSize);
    const TIndexKeyLayout* layout = cursor.FilterKeyLayout(index.Number);
    auto compare = [&](size_t a, size_t b) {
        const uint8_t* x = built[a].Start.data();
        const uint8_t* y = built[b].Start.data();
        if (layout) return CompareIndexKeys(*layout, x, y, keySize);
        return std::memcmp(x, y, keySize); // an ascending index of language 0
    };
    std::vector<size_t> order(built.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return compare(a, b) < 0; });
    ranges.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        if (i == 0 || compare(order[i - 1], order[i]) != 0) ranges.push_back(built[order[i]]);
    return true;
}

bool ScanOutsideIfSmaller(TFilterCursor& cursor, const TFilterIndexDesc& index, const TKeyRange& range,
                          TRecordsBitmap& into, bool& retry) {
    const TIndexKeyLayout* layout = index.Descending ? cursor.FilterKeyLayout(index.Number) : nullptr;
    if (index.Descending && !layout) return false; // its order is not known
    const int64_t inside = cursor.FilterCountKeys(range.Start.data(), range.End.data(), retry);
    if (retry || cursor.FilterIndexRecordCount() - inside >= inside) return false;
    // The two sides are found in comparison order: the bytes, inverted for a whole descending index.
    const size_t keySize = std::min<size_t>(static_cast<size_t>(index.KeySize), RangeKeyBufferSize);
    const uint8_t flip = layout && layout->Descending ? 0xFF : 0x00;
    auto flipped = [&](TRangeKey k) {
        for (size_t i = 0; i < keySize; ++i)
            k[i] ^= flip;
        return k;
    };
    TKeyRange below, above;
    below.Start = flipped(TRangeKey{});
    below.End = flipped(range.Start);
    above.Start = flipped(range.End);
    above.End.fill(0xFF);
    above.End = flipped(above.End);
    const bool anyBelow = PriorKey(below.End.data(), keySize);
    const bool anyAbove = NextKey(above.Start.data(), keySize);
    below.End = flipped(below.End);
    above.Start = flipped(above.Start);
    into.ClearAll();
    if (anyBelow) cursor.FilterScanKeys(below.Start.data(), below.End.data(), retry, into);
    if (retry) return true;
    if (anyAbove) {
        auto upper = GetRecordsBitmap();
        upper->Resize(into.Size());
        cursor.FilterScanKeys(above.Start.data(), above.End.data(), retry, *upper);
        into.UnionWith(*upper);
        ReleaseRecordsBitmap(upper);
        if (retry) return true;
    }
    into.InvertAll();
    return true;
}

bool TextTermRange(const TTextIndexSettingsOfTable& settings, uint16_t fieldNo, const std::string& term,
                   TKeyRange& range, bool& exact) {
    const uint16_t language = settings.LanguageId, sort = settings.SortId;
    exact = true;
    range = TKeyRange{};
    const bool prefixTerm = !term.empty() && term.back() == '*';
    const std::string word = prefixTerm ? term.substr(0, term.size() - 1) : term;
    BuildTextKey(fieldNo, word, language, sort, 0, range.Start.data());
    std::fill(range.Start.begin() + SysTextRecordIdOffset, range.Start.end(), 0x00);
    range.End = range.Start;
    std::fill(range.End.begin() + SysTextRecordIdOffset, range.End.begin() + SysTextKeySize, 0xFF);
    if (!prefixTerm) return true;
    // Stop words have no keys: a prefix one of them begins with cannot be answered here.
    for (size_t i = 0; i < settings.StopWords.Count(); ++i) {
        const std::string& stop = settings.StopWords.Strings(i);
        if (stop.size() >= word.size() &&
            CompareLocaleText(language, sort, std::string_view(stop).substr(0, word.size()), word, true) == 0)
            return false;
    }
    const size_t n = std::min(word.size(), SysTextWordLength);
    if (language == 0) {
        // Upper-cased bytes: the words beginning with the prefix's bytes.
        std::fill(range.Start.begin() + SysTextWordOffset + n, range.Start.begin() + SysTextKeySize, 0x00);
        std::fill(range.End.begin() + SysTextWordOffset + n, range.End.begin() + SysTextKeySize, 0xFF);
        return true;
    }
    // Under a collator: every word of the field, then evaluation.
    exact = false;
    std::fill(range.Start.begin() + SysTextWordOffset, range.Start.begin() + SysTextKeySize, 0x00);
    range.End.fill(0);
    range.End[0] = 1;
    EncodeUInt16Key(static_cast<uint16_t>(fieldNo + 1), range.End.data() + 1);
    return true;
}

namespace {

struct TOptimizer {
    TFilterCursor& Cursor;
    bool Estimate;
    bool SourceSwitch;

    int64_t CountKeys(const TKeyRange& r) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            bool retry = false;
            int64_t n = Cursor.FilterCountKeys(r.Start.data(), r.End.data(), retry);
            if (!retry) return n;
        }
        return -1;
    }

    int64_t CountRange(const TIndexStep& step, const TExpToken* a, const TExpToken* b,
                       const TFilterIndexDesc& idx) {
        TRangePlan plan;
        if (!BuildRangeKeys(Cursor, step, a, b, idx, plan)) return 0;
        int64_t count = 0;
        for (const auto* part : {&plan.Include, &plan.Exclude})
            for (const TKeyRange& r : *part) {
                const int64_t n = CountKeys(r);
                if (n < 0) return -1;
                count += part == &plan.Include ? n : -n;
            }
        return std::max<int64_t>(count, 0);
    }

    // prefixRun: around a collated prefix's run (CollatedPrefixStart's bounds).
    int64_t EstimateStep(const TIndexStep& step, const TFilterIndexDesc& idx, const TKeyRange& prefixRun) {
        if (step.Op == pcInList || step.Op == pcNotInList) {
            // The values in key order, estimated from the branch pages: while that bound keeps the
            // list within half the table it settles what the estimate decides (not too broad, the
            // smaller side), without reading each value's leaves twice more.
            std::vector<TKeyRange> ranges;
            if (InListRanges(Cursor, step, idx, ranges)) {
                bool retry = false;
                const int64_t bound = Cursor.FilterEstimateKeyRanges(ranges, retry);
                if (!retry && 2 * bound <= Cursor.FilterIndexRecordCount()) return bound;
            }
            TIndexStep eq = step;
            eq.Op = ocEqual;
            int64_t sum = 0;
            for (const TExpToken* c : step.Constants) {
                int64_t n = CountRange(eq, c, nullptr, idx);
                if (n < 0) return -1;
                sum += n;
            }
            return sum;
        }
        if (step.CollatedPrefix) return CountKeys(prefixRun);
        if (step.NullTest) return CountRange(step, nullptr, nullptr, idx);
        return CountRange(step, step.Constants[0], step.Constants.size() > 1 ? step.Constants[1] : nullptr,
                          idx);
    }

    void Decide(TExpToken* n, int64_t count, int32_t keySize) {
        n->OptLevel = 2;
        if (!Estimate || count < 0) return;
        n->OptCount = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
        n->OptCost = static_cast<int32_t>(std::min<int64_t>(count * keySize, INT32_MAX));
        if (SourceSwitch) {
            int64_t limit = static_cast<int64_t>(0.9 * Cursor.FilterIndexRecordCount());
            if (count > limit) {
                n->OptLevel = 0;
                n->OptDeferred = 1; // too broad
            }
        }
    }

    uint8_t Optimize(TExpToken* n) {
        if (!n) return 0;
        n->OptLevel = 0;
        n->OptCount = -1;
        n->OptCost = -1;
        n->OptDeferred = 0;
        if (n->Kind == ekUnary && (n->Code == ocNot || n->Code == ocNegate || n->Code == ocPlusSign)) {
            Optimize(n->Left);
            if (n->Left) {
                n->OptLevel = n->Left->OptLevel;
                n->OptCount = n->Left->OptCount;
                n->OptCost = n->Left->OptCost;
            }
            return n->OptLevel;
        }
        if (n->Kind == ekBinary && (n->Code == ocAnd || n->Code == ocOr)) {
            Optimize(n->Left);
            Optimize(n->Right);
            Combine(n, SourceSwitch, true);
            return n->OptLevel;
        }
        TIndexStep step;
        if (!ResolveIndexStep(Cursor, n, step)) return 0;
        if (step.TextSearch) {
            if (Cursor.FilterTextIndexed(step.FieldNo)) n->OptLevel = 2;
            return n->OptLevel;
        }
        TCurrentIndexGuard guard(Cursor);
        TFilterIndexDesc idx;
        if (!SelectIndexForColumn(Cursor, step.FieldNo, step.CaseInsensitiveIndex, step.AnyCase, &idx))
            return 0;
        TKeyRange prefixRun;
        if (step.CollatedPrefix &&
            !CollatedPrefixStart(Cursor, step, idx, prefixRun.Start, Estimate ? &prefixRun : nullptr))
            return 0;
        Decide(n, Estimate ? EstimateStep(step, idx, prefixRun) : -1, idx.KeySize);
        return n->OptLevel;
    }

    static void Combine(TExpToken* n, bool sourceSwitch, bool mayExchange) {
        TExpToken* l = n->Left;
        TExpToken* r = n->Right;
        if (!l || !r) return;
        const bool isAnd = n->Code == ocAnd;
        if (l->OptCount >= 0 && r->OptCount >= 0)
            n->OptCount = isAnd ? std::min(l->OptCount, r->OptCount) : std::max(l->OptCount, r->OptCount);
        else
            n->OptCount = -1;
        n->OptCost =
            l->OptCost >= 0 && r->OptCost >= 0
                ? static_cast<int32_t>(std::min<int64_t>(int64_t(l->OptCost) + r->OptCost, INT32_MAX))
                : -1;
        if (sourceSwitch) {
            for (auto [a, b] : {std::pair{l, r}, std::pair{r, l}})
                if (a->OptLevel == 2 && b->OptLevel == 0 && b->OptDeferred) {
                    b->OptLevel = 2;
                    b->OptDeferred = 0;
                }
        }
        if (isAnd) {
            if (l->OptLevel == 2 && r->OptLevel == 2) {
                n->OptLevel = 2;
            } else if (l->OptLevel > 0 || r->OptLevel > 0) {
                n->OptLevel = 1;
                if (mayExchange && l->OptLevel == 0) SwapChildren(n);
            } else {
                n->OptLevel = 0;
            }
        } else {
            n->OptLevel = l->OptLevel == 2 && r->OptLevel == 2 ? 2 : 0;
        }
    }
};

int SortRank(const TExpToken* n) {
    return n->OptLevel == 2 ? 0 : (n->OptLevel == 1 ? 1 : 2);
}

// A strict order: answerable nodes first (fully before partly), then by known estimated cost.
bool CheaperFirst(const TExpToken* a, const TExpToken* b) {
    auto key = [](const TExpToken* n) {
        return std::pair{SortRank(n), n->OptCost >= 0 ? int64_t(n->OptCost) : int64_t(INT32_MAX) + 1};
    };
    return key(a) < key(b);
}

bool IsAnd(const TExpToken* n) {
    return n && n->Kind == ekBinary && n->Code == ocAnd && n->Left && n->Right;
}

void CollectChain(TExpToken* n, std::vector<TExpToken*>& ands, std::vector<TExpToken*>& leaves) {
    if (IsAnd(n)) {
        ands.push_back(n);
        CollectChain(n->Left, ands, leaves);
        CollectChain(n->Right, ands, leaves);
    } else {
        leaves.push_back(n);
    }
}

void OrderNode(TExpToken* n, int depth) {
    if (!n || depth > MaxExpressionDepth) return;
    if (!IsAnd(n)) {
        OrderNode(n->Left, depth + 1);
        OrderNode(n->Right, depth + 1);
        return;
    }
    std::vector<TExpToken*> ands, leaves;
    CollectChain(n, ands, leaves);
    std::stable_sort(leaves.begin(), leaves.end(), CheaperFirst);
    // Root first: and i holds leaf i on the left and and i+1 (or the last leaf) on the right.
    for (size_t i = 0; i < ands.size(); ++i) {
        TExpToken* a = ands[i];
        a->Left = leaves[i];
        a->Right = i + 1 < ands.size() ? ands[i + 1] : leaves[i + 1];
        a->Left->Parent = a;
        a->Right->Parent = a;
        a->AndDepth = static_cast<int32_t>(i + 1);
    }
    for (size_t i = ands.size(); i-- > 0;)
        TOptimizer::Combine(ands[i], false, false);
    for (TExpToken* leaf : leaves)
        OrderNode(leaf, depth + 1);
}

} // namespace

uint8_t OptimizeNode(TFilterCursor& cursor, TExpToken* node, bool estimate, bool sourceSwitch) {
    TCurrentIndexGuard guard(cursor);
    TOptimizer o{cursor, estimate, sourceSwitch};
    return o.Optimize(node);
}

void OrderAndChains(TExpToken*& root) {
    OrderNode(root, 0);
}

const TExpToken* CheaperNode(const TExpToken* a, const TExpToken* b) {
    return CheaperFirst(b, a) ? b : a;
}

} // namespace vorn
