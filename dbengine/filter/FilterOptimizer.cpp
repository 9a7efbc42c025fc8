// Filter optimisation: which nodes an index can answer and at what cost, the order of AND chains,
// and the key ranges of the comparisons.
#include "dbengine/filter/FilterOptimizer.h"

#include "dbengine/base/FieldTypes.h"
#include "dbengine/index/IndexKeys.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vorn {

TCurrentIndexGuard::~TCurrentIndexGuard() {
    try {
        if (m_cursor.FilterCurrentIndex() != m_index) m_cursor.FilterSetCurrentIndex(m_index);
    } catch (...) {
        // Restoring runs while another error may be passing; that error is the one to report.
    }
}

bool SelectIndexForColumn(TFilterCursor& cursor, uint16_t fieldNo, bool caseInsensitive, bool anyCase,
                          TFilterIndexDesc* chosen) {
    if (cursor.FilterLanguageId() != 0) return false;
    uint8_t type = 0, size = 0;
    if (!cursor.FilterFieldType(fieldNo, type, size)) return false;
    for (const TFilterIndexDesc& d : cursor.FilterIndexes()) {
        if (d.FirstField != fieldNo || d.Descending) continue;
        if (!anyCase && type == ftString && d.CaseInsensitive != caseInsensitive) continue;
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
                              bool& ciIndex) {
    if (!tested) return nullptr;
    if (tested->Kind == ekColumn) {
        ciIndex = plainNeedsNodeCase && nodeCaseInsensitive;
        return tested;
    }
    if (nodeCaseInsensitive && IsCaseFunctionOfColumn(tested) && tested->Code == fcUpper) {
        ciIndex = true;
        return tested->GetArgument(0);
    }
    return nullptr;
}

// A constant the index can take: of the column's own type, not NULL, and (texts) within the field.
bool UsableConstant(const TExpToken* c, uint8_t type, uint8_t size) {
    if (!c || c->Kind != ekConstant || c->IsNull || c->DataType != type || !c->Data) return false;
    if (type == ftString) {
        std::string text = c->TextValue();
        if (text.size() > size) return false;
        for (unsigned char ch : text)
            if (ch >= 0x80) // upper-casing outside ASCII may change lengths; evaluation decides
                return false;
    }
    return type != ftBlob && type != ftBytes && type != ftVarBytes;
}

} // namespace

bool ResolveIndexStep(TFilterCursor& cursor, const TExpToken* node, TIndexStep& step) {
    step = TIndexStep{};
    if (!node || cursor.FilterLanguageId() != 0) return false;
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
        if (!IsComparison(node->Code) || IsTextSearchFunction(node->Left)) return false;
        if (node->Kind == ekTextCompare && node->Code != ocEqual && node->Code != ocNotEqual) return false;
        column = TestedColumn(node->Left, node->CaseInsensitive, node->Kind == ekTextCompare, ci);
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
        if (node->Kind == ekTextCompare && node->PartialLength > 0)
            step.PartialBytes = static_cast<int32_t>(node->Right->TextValue().size());
        break;
    }
    case ekPredicate: {
        const uint8_t c = node->Code;
        if (c != pcInList && c != pcNotInList && c != pcBetween && c != pcNotBetween) return false;
        column = TestedColumn(node->GetArgument(0), node->CaseInsensitive, false, ci);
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
        if (!UsableConstant(c, type, size)) return false;
    if (step.CaseInsensitiveIndex && type != ftString) return false;
    return true;
}

bool NextKey(uint8_t* key, size_t length) {
    for (size_t i = length; i-- > 0;) {
        if (key[i] != 0xFF) {
            ++key[i];
            std::fill(key + i + 1, key + length, 0);
            return true;
        }
    }
    return false;
}

bool PriorKey(uint8_t* key, size_t length) {
    for (size_t i = length; i-- > 0;) {
        if (key[i] != 0) {
            --key[i];
            std::fill(key + i + 1, key + length, 0xFF);
            return true;
        }
    }
    return false;
}

bool BuildRangeKeys(TFilterCursor& cursor, const TIndexStep& step, const TExpToken* constant,
                    const TExpToken* upperConstant, const TFilterIndexDesc& index, TRangeKey& start,
                    TRangeKey& end) {
    uint8_t type = 0, size = 0;
    cursor.FilterFieldType(step.FieldNo, type, size);
    const size_t k = KeyLength(type, size);
    const size_t keySize = std::min<size_t>(static_cast<size_t>(index.KeySize), RangeKeyBufferSize);
    start.fill(0);
    end.fill(0);
    size_t prefix = 1;
    uint8_t op = step.Op;
    if (step.NullTest) {
        start[0] = end[0] = op == ocIsNull ? 0 : 1;
    } else {
        start[0] = 1;
        MakeKeyValue(type, size, constant->Data, start.data(), index.CaseInsensitive, false, 0, 0);
        if (op == pcBetween || op == pcNotBetween) {
            end[0] = 1;
            MakeKeyValue(type, size, upperConstant->Data, end.data(), index.CaseInsensitive, false, 0, 0);
        } else {
            const size_t p = type == ftString ? k : k + 1;
            // A step past the lowest or highest value of the field leaves no value in the range
            // (the flag byte would change).
            if (op == ocGreater && (!NextKey(start.data(), p) || start[0] != 1)) return false;
            if (op == ocLess && (!PriorKey(start.data(), p) || start[0] != 1)) return false;
            if (op == ocLess || op == ocLessEqual) {
                end = start;
                start.fill(0);
            } else {
                end.fill(0xFF);
            }
            start[0] = end[0] = 1;
        }
        prefix = step.PartialBytes >= 0 ? static_cast<size_t>(step.PartialBytes) + 1 : k + 1;
        if (op == ocEqual || op == ocNotEqual || op == pcInList || op == pcNotInList) end = start;
        if (step.PartialBytes >= 0 && step.CaseInsensitiveIndex) {
            // The upper-cased prefix: up to the first zero byte of the segment.
            size_t n = 0;
            while (n < k && start[1 + n] != 0)
                ++n;
            prefix = std::min(prefix, n + 1);
        }
    }
    if (step.NullTest) end = start;
    for (size_t i = prefix; i < keySize; ++i) {
        start[i] = 0;
        end[i] = 0xFF;
    }
    return std::memcmp(start.data(), end.data(), keySize) <= 0;
}

namespace {

struct TOptimizer {
    TFilterCursor& Cursor;
    bool Estimate;
    bool SourceSwitch;

    int64_t CountRange(const TIndexStep& step, const TExpToken* a, const TExpToken* b,
                       const TFilterIndexDesc& idx) {
        TRangeKey s, e;
        if (!BuildRangeKeys(Cursor, step, a, b, idx, s, e)) return 0;
        for (int attempt = 0; attempt < 8; ++attempt) {
            bool retry = false;
            int64_t n = Cursor.FilterCountKeys(s.data(), e.data(), retry);
            if (!retry) return n;
        }
        return -1;
    }

    int64_t EstimateStep(const TIndexStep& step, const TFilterIndexDesc& idx) {
        if (step.Op == pcInList || step.Op == pcNotInList) {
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
        TCurrentIndexGuard guard(Cursor);
        TFilterIndexDesc idx;
        if (!SelectIndexForColumn(Cursor, step.FieldNo, step.CaseInsensitiveIndex, step.AnyCase, &idx))
            return 0;
        Decide(n, Estimate ? EstimateStep(step, idx) : -1, idx.KeySize);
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
