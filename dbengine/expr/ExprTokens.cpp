// The expression node, its process-wide pool of parked nodes, and the tree operations shared by
// the parser, binder, evaluator, filter optimiser and serialiser.

#include "dbengine/expr/ExprTokens.h"

#include "platform/os/OsSync.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vorn {

namespace {

// This must be a multiple of 256, the step SetCapacity rounds to, so that Clear finds Capacity
// equal to it and reuses the buffer. With 100, say, Capacity would be 256 and every Clear would
// free and allocate again.
constexpr int32_t InitialCapacity = 256;
constexpr size_t PoolLimit = 256;

// Last-in, first-out store of released nodes. Park keeps a node as it is, with its text and any
// grown buffer, and Take resets it before handing it out. Nodes are created and deleted outside
// the lock, so other threads don't wait for that.
class TExpTokenStack {
public:
    // With this room reserved, parking allocates nothing until Clear swaps the vector for an empty
    // one.
    TExpTokenStack() { Parked.reserve(PoolLimit); }
    ~TExpTokenStack() { Clear(); }

    TExpToken* Take() {
        {
            TMutexGuard lock(Lock);
            if (!Parked.empty()) {
                TExpToken* node = Parked.back();
                Parked.pop_back();
                node->Clear();
                return node;
            }
        }
        return new TExpToken();
    }

    void Park(TExpToken* node) {
        {
            TMutexGuard lock(Lock);
            if (Parked.size() < PoolLimit) {
                Parked.push_back(node);
                return;
            }
        }
        delete node;
    }

    int Count() {
        TMutexGuard lock(Lock);
        return static_cast<int>(Parked.size());
    }

    // Takes the whole list under the lock and deletes the nodes after it is released. The pool
    // stays usable, and nodes in use are not touched.
    void Clear() {
        std::vector<TExpToken*> nodes;
        {
            TMutexGuard lock(Lock);
            nodes.swap(Parked);
        }
        for (TExpToken* n : nodes)
            delete n;
    }

private:
    TMutex Lock;
    std::vector<TExpToken*> Parked GUARDED_BY(Lock);
};

TExpTokenStack& Pool() {
    static TExpTokenStack pool;
    return pool;
}

} // namespace

TExpToken::TExpToken() {
    SetCapacity(InitialCapacity);
}

// Frees the value buffer only, not the children: a whole tree has to go through
// FreeExpressionTree.
TExpToken::~TExpToken() {
    std::free(Data);
}

void TExpToken::SetCapacity(int32_t bytes) {
    if (bytes < 1) {
        std::free(Data);
        Data = nullptr;
        Capacity = 0;
        return;
    }
    if (bytes <= Capacity) return;
    // A request for 300 bytes gives (300 + 255) / 256 = 2 blocks, so 512 bytes.
    int64_t rounded = ((static_cast<int64_t>(bytes) + 255) / 256) * 256;
    // The result goes into a local first: if realloc fails, the old block is still valid, and Data
    // and Capacity still describe it when bad_alloc is thrown.
    auto* grown = static_cast<uint8_t*>(std::realloc(Data, static_cast<size_t>(rounded)));
    if (!grown) throw std::bad_alloc();
    std::memset(grown + Capacity, 0, static_cast<size_t>(rounded - Capacity));
    Data = grown;
    Capacity = static_cast<int32_t>(rounded);
}

// Growing keeps the value bytes already there. Shrinking changes only DataSize, except that a size
// below 1 frees the buffer and leaves Data nullptr.
void TExpToken::SetDataSize(int32_t size) {
    if (size != DataSize) {
        SetCapacity(size);
        DataSize = size;
    }
}

// Links are dropped, not followed, so the children must already have been released or have another
// owner.
void TExpToken::Clear() {
    Text.clear();
    Kind = Code = OptLevel = OptDeferred = 0;
    OptCount = OptCost = -1;
    AndDepth = 0;
    ColumnName.clear();
    FieldNo = 0;
    TableName.clear();
    Source = nullptr;
    Query = nullptr;
    Parent = Left = Right = Third = nullptr;
    // A buffer that grew is replaced by a small one, so one long value doesn't hold its memory
    // through the node's later uses.
    if (Capacity != InitialCapacity) {
        std::free(Data);
        Data = nullptr;
        Capacity = 0;
        SetCapacity(InitialCapacity);
    } else {
        std::memset(Data, 0, InitialCapacity);
    }
    IsNull = IsParam = false;
    PartialLength = 0;
    CaseInsensitive = false;
    DataType = SubType = 0;
    DataSize = 0;
    Scale = 0;
    FromConstant = false;
    SavedType = SavedSubType = 0;
    SavedSize = 0;
    SavedScale = 0;
    Arguments.clear();
    LeftOffset = RightOffset = ThirdOffset = ArgumentsOffset = 0;
    WritePos = ReadPos = 0;
}

// Afterwards both nodes point at the same children, so only one of them may free these.
void TExpToken::Assign(const TExpToken& s) {
    if (&s == this) return;
    SetCapacity(s.Capacity);
    if (s.Capacity > 0) std::memcpy(Data, s.Data, static_cast<size_t>(s.Capacity));
    // This buffer can be larger than the source's: with 512 bytes here and 256 there, the last 256
    // are zeroed so that nothing of the old value remains.
    if (Capacity > s.Capacity) std::memset(Data + s.Capacity, 0, static_cast<size_t>(Capacity - s.Capacity));
    Text = s.Text;
    Kind = s.Kind;
    Code = s.Code;
    OptLevel = s.OptLevel;
    OptDeferred = s.OptDeferred;
    OptCount = s.OptCount;
    OptCost = s.OptCost;
    AndDepth = s.AndDepth;
    ColumnName = s.ColumnName;
    FieldNo = s.FieldNo;
    TableName = s.TableName;
    Source = s.Source;
    Query = s.Query;
    IsNull = s.IsNull;
    IsParam = s.IsParam;
    PartialLength = s.PartialLength;
    CaseInsensitive = s.CaseInsensitive;
    DataType = s.DataType;
    SubType = s.SubType;
    DataSize = s.DataSize;
    Scale = s.Scale;
    FromConstant = s.FromConstant;
    SavedType = s.SavedType;
    SavedSubType = s.SavedSubType;
    SavedSize = s.SavedSize;
    SavedScale = s.SavedScale;
    Parent = s.Parent;
    Left = s.Left;
    Right = s.Right;
    Arguments = s.Arguments;
}

TExpToken* TExpToken::GetArgument(int index) const {
    if (index < 0 || index >= ArgumentCount()) return nullptr;
    return Arguments[static_cast<size_t>(index)];
}

// Stores the link only: the caller sets the node's Parent and deals with any node the slot held
// before. A negative index is ignored.
void TExpToken::SetArgument(int index, TExpToken* node) {
    if (index < 0) return;
    if (index >= ArgumentCount()) Arguments.resize(static_cast<size_t>(index) + 1, nullptr);
    Arguments[static_cast<size_t>(index)] = node;
}

std::string TExpToken::TextValue() const {
    if (!Data || DataSize <= 0) return {};
    // The smaller bound keeps the search inside the buffer. The text abc has DataSize 4 and its
    // zero at offset 3, so 3 characters come back; without a zero, all limit bytes do.
    size_t limit = std::min<size_t>(static_cast<size_t>(DataSize), static_cast<size_t>(Capacity));
    const void* zero = std::memchr(Data, 0, limit);
    size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - Data) : limit;
    return std::string(reinterpret_cast<const char*>(Data), length);
}

// An empty text is stored as one zero byte with DataSize 1. The text must not point into this
// node's own buffer, which SetCapacity may move.
void TExpToken::SetTextValue(std::string_view text) {
    int32_t size = static_cast<int32_t>(text.size()) + 1;
    SetCapacity(size);
    DataSize = size;
    std::memcpy(Data, text.data(), text.size());
    Data[text.size()] = 0;
}

// A missing or too small buffer reads as 0. IsNull and DataType are not looked at, so the caller
// has to check them.
int32_t TExpToken::Int32Value() const {
    int32_t v = 0;
    if (Data && Capacity >= static_cast<int32_t>(sizeof v)) std::memcpy(&v, Data, sizeof v);
    return v;
}

int64_t TExpToken::Int64Value() const {
    int64_t v = 0;
    if (Data && Capacity >= static_cast<int32_t>(sizeof v)) std::memcpy(&v, Data, sizeof v);
    return v;
}

double TExpToken::FloatValue() const {
    double v = 0;
    if (Data && Capacity >= static_cast<int32_t>(sizeof v)) std::memcpy(&v, Data, sizeof v);
    return v;
}

// Writes 4 of the 8 bytes it makes room for and leaves the others as they were, so the value must
// be read back as 32 bits. DataSize is left to the caller, as in SetInt64 and SetFloat.
void TExpToken::SetInt32(int32_t v) {
    SetCapacity(8);
    std::memcpy(Data, &v, sizeof v);
}

void TExpToken::SetInt64(int64_t v) {
    SetCapacity(8);
    std::memcpy(Data, &v, sizeof v);
}

void TExpToken::SetFloat(double v) {
    SetCapacity(8);
    std::memcpy(Data, &v, sizeof v);
}

void TExpToken::SetBoolean(bool v) {
    SetCapacity(2);
    DataSize = 2;
    uint16_t w = v ? 1 : 0;
    std::memcpy(Data, &w, sizeof w);
}

void TExpToken::ZeroValue() {
    if (Data) std::memset(Data, 0, static_cast<size_t>(Capacity));
}

TExpToken* NewExpToken() {
    return Pool().Take();
}

// Releases this one node, not its children, and clears the caller's pointer so that it can't be
// parked twice through it.
void ReleaseExpToken(TExpToken*& node) {
    if (!node) return;
    Pool().Park(node);
    node = nullptr;
}

int ParkedExpTokenCount() {
    return Pool().Count();
}

void ClearExpTokenPool() {
    Pool().Clear();
}

// Recurses once per level, so it relies on trees within MaxExpressionDepth. Source and Query stay
// shared with the original, and Third is nullptr in the copy.
TExpToken* CopyExpressionTree(const TExpToken* tree) {
    if (!tree) return nullptr;
    TExpToken* copy = NewExpToken();
    copy->Assign(*tree);
    copy->Parent = nullptr; // the caller links the copy; it never points into the source
    // Until the children are copied the links point into the source tree: cut them first so that
    // a failure part-way never leaves the copy sharing nodes with the source.
    copy->Left = copy->Right = nullptr;
    std::fill(copy->Arguments.begin(), copy->Arguments.end(), nullptr);
    // Owns the partial copy: if copying a child throws, the nodes linked so far are freed.
    TExpTreeHolder guard(copy);
    copy->Left = CopyExpressionTree(tree->Left);
    if (copy->Left) copy->Left->Parent = copy;
    copy->Right = CopyExpressionTree(tree->Right);
    if (copy->Right) copy->Right->Parent = copy;
    for (size_t i = 0; i < tree->Arguments.size(); ++i) {
        copy->Arguments[i] = CopyExpressionTree(tree->Arguments[i]);
        if (copy->Arguments[i]) copy->Arguments[i]->Parent = copy;
    }
    return guard.release();
}

// Keeps its own stack of nodes still to be freed. Each node must be reachable through one link
// only, as a shared one would be parked twice.
void FreeExpressionTree(TExpToken*& tree) {
    if (!tree) return;
    std::vector<TExpToken*> pending{tree};
    tree = nullptr;
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        // The children are noted before the node is released: once parked, another thread may take
        // and reset it.
        if (node->Third) pending.push_back(node->Third);
        for (auto it = node->Arguments.rbegin(); it != node->Arguments.rend(); ++it)
            if (*it) pending.push_back(*it);
        if (node->Right) pending.push_back(node->Right);
        if (node->Left) pending.push_back(node->Left);
        node->Left = node->Right = node->Third = nullptr;
        node->Arguments.clear();
        ReleaseExpToken(node);
    }
}

namespace {

// Folds ASCII letters only, a (97) to A (65). Other bytes must match exactly, whatever the locale.
bool SameTextNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Text is left out, so constants written differently still match when their type, size and value
// bytes agree.
bool SameFields(const TExpToken& a, const TExpToken& b) {
    if (a.Kind != b.Kind || a.Code != b.Code) return false;
    if (!SameTextNoCase(a.ColumnName, b.ColumnName) || !SameTextNoCase(a.TableName, b.TableName))
        return false;
    if (a.IsParam != b.IsParam || a.PartialLength != b.PartialLength ||
        a.CaseInsensitive != b.CaseInsensitive || a.DataType != b.DataType || a.SubType != b.SubType ||
        a.DataSize != b.DataSize || a.Scale != b.Scale)
        return false;
    if (a.Kind == ekConstant) {
        if (a.IsNull != b.IsNull) return false;
        int32_t n = a.DataSize;
        if (n > 0) {
            // A DataSize beyond either buffer counts as a difference, so the comparison never
            // reads past the end.
            if (n > a.Capacity || n > b.Capacity) return false;
            if (std::memcmp(a.Data, b.Data, static_cast<size_t>(n)) != 0) return false;
        }
    }
    return true;
}

} // namespace

// Operands are compared in order, so A = B and B = A are different trees. An empty argument slot
// matches only another empty one.
bool SameExpressionTree(const TExpToken* a, const TExpToken* b) {
    if (!a && !b) return true;
    if (!a || !b) return false;
    if (!SameFields(*a, *b)) return false;
    if (!SameExpressionTree(a->Left, b->Left) || !SameExpressionTree(a->Right, b->Right)) return false;
    if (a->Arguments.size() != b->Arguments.size()) return false;
    for (size_t i = 0; i < a->Arguments.size(); ++i)
        if (!SameExpressionTree(a->Arguments[i], b->Arguments[i])) return false;
    return true;
}

bool ContainsColumnRef(const TExpToken* tree) {
    if (!tree) return false;
    switch (tree->Kind) {
    case ekColumn:
        return true;
    case ekUnary:
    case ekBinary:
    case ekTextCompare:
        return ContainsColumnRef(tree->Left) || ContainsColumnRef(tree->Right);
    case ekFunction:
    case ekPredicate:
        for (const TExpToken* arg : tree->Arguments)
            if (ContainsColumnRef(arg)) return true;
        return false;
    default:
        return false;
    }
}

// Searches Left, then Right, then the arguments, each to its full depth: UPPER(A) = B gives A.
// Unlike ContainsColumnRef, it follows these links whatever the node's kind.
TExpToken* FirstColumnRef(TExpToken* tree) {
    if (!tree) return nullptr;
    if (tree->Kind == ekColumn) return tree;
    if (TExpToken* found = FirstColumnRef(tree->Left)) return found;
    if (TExpToken* found = FirstColumnRef(tree->Right)) return found;
    for (TExpToken* arg : tree->Arguments)
        if (TExpToken* found = FirstColumnRef(arg)) return found;
    return nullptr;
}

bool ContainsAggregate(const TExpToken* tree) {
    if (!tree) return false;
    switch (tree->Kind) {
    case ekColumn:
    case ekConstant:
        return false;
    case ekFunction:
        // The range 23 to 28 includes RUNSUM and needs the aggregate codes to stay contiguous.
        // Other functions fall through to their operands, so UPPER(MAX(X)) is found through its
        // argument.
        if (tree->Code >= fcSum && tree->Code <= fcAvg) return true;
        [[fallthrough]];
    default:
        if (ContainsAggregate(tree->Left) || ContainsAggregate(tree->Right)) return true;
        for (const TExpToken* arg : tree->Arguments)
            if (ContainsAggregate(arg)) return true;
        return false;
    }
}

// Looks through any number of NOTs, so NOT (A OR B) counts as an OR node. IsAndNode does the same
// for AND.
bool IsOrNode(const TExpToken* node) {
    if (!node) return false;
    if (node->Kind == ekUnary && node->Code == ocNot) return IsOrNode(node->Left);
    return node->Kind == ekBinary && node->Code == ocOr;
}

bool IsAndNode(const TExpToken* node) {
    if (!node) return false;
    if (node->Kind == ekUnary && node->Code == ocNot) return IsAndNode(node->Left);
    return node->Kind == ekBinary && node->Code == ocAnd;
}

// Starts at the node itself and climbs through binary nodes until a unary one decides. In NOT (A =
// 1 AND B = 2) the first = node reaches NOT through AND and gives true; a negation or a function
// met first gives false.
bool IsUnderNot(const TExpToken* node) {
    // Walks up instead of recursing: a long AND chain would otherwise recurse once per link.
    while (node) {
        if (node->Kind == ekUnary) return node->Code == ocNot;
        if (node->Kind != ekBinary) return false;
        node = node->Parent;
    }
    return false;
}

bool IsUpperFunction(const TExpToken* node) {
    return node && node->Kind == ekFunction && node->Code == fcUpper;
}

bool IsCaseFunctionOfColumn(const TExpToken* node) {
    return node && node->Kind == ekFunction && (node->Code == fcUpper || node->Code == fcLower) &&
           node->Arguments.size() == 1 && node->Arguments[0] && node->Arguments[0]->Kind == ekColumn;
}

bool IsTextSearchFunction(const TExpToken* node) {
    return node && node->Kind == ekFunction && node->Code == fcTextSearch;
}

void SwapChildren(TExpToken* node) {
    if (node) std::swap(node->Left, node->Right);
}

// Keeps a comparison's meaning while its operands trade places: 5 < X becomes X > 5. Equality
// needs no new code. Order-dependent operators such as ocSubtract must not come here, as only
// their operands would be swapped.
void SwapComparison(TExpToken* node) {
    if (!node) return;
    switch (node->Code) {
    case ocGreater:
        node->Code = ocLess;
        break;
    case ocLess:
        node->Code = ocGreater;
        break;
    case ocGreaterEqual:
        node->Code = ocLessEqual;
        break;
    case ocLessEqual:
        node->Code = ocGreaterEqual;
        break;
    default:
        break;
    }
    SwapChildren(node);
}

// Both nodes must hang from a Left or Right link, since one that isn't at Left is taken to be at
// Right. Neither may contain the other, which would turn the links into a loop.
void ExchangeNodes(TExpToken* a, TExpToken* b) {
    if (!a || !b || !a->Parent || !b->Parent) return;
    TExpToken* pa = a->Parent;
    TExpToken* pb = b->Parent;
    // Both slots are found before either is written. With two children of one parent, writing b to
    // Left first would make the second look-up find Left again.
    TExpToken** slotA = pa->Left == a ? &pa->Left : &pa->Right;
    TExpToken** slotB = pb->Left == b ? &pb->Left : &pb->Right;
    *slotA = b;
    *slotB = a;
    a->Parent = pb;
    b->Parent = pa;
}

// Chains to the left: adding A, B and C gives (A AND B) AND C. The Parent links of both operands
// stay as they were.
void AddConjunct(TExpToken*& root, TExpToken* node) {
    if (!root) {
        root = node;
        return;
    }
    TExpToken* conj = NewExpToken();
    conj->Kind = ekBinary;
    conj->Left = root;
    conj->Right = node;
    conj->DataType = ftBoolean;
    // A node that still points to its old parent brings that parent's operator along, so an
    // operand taken from an OR is joined with OR.
    if (node && node->Parent) {
        conj->Text = node->Parent->Text;
        conj->Code = node->Parent->Code;
    } else {
        conj->Text = "AND";
        conj->Code = ocAnd;
    }
    root = conj;
}

// Each pending entry carries its own depth, so the order of visits doesn't matter. With a limit of
// 400, a chain of 1000 nodes stops at depth 401 and returns 401.
int ExpressionTreeDepth(const TExpToken* tree, int limit) {
    if (!tree) return 0;
    std::vector<std::pair<const TExpToken*, int>> pending{{tree, 1}};
    int deepest = 0;
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        if (deepest > limit) return limit + 1;
        if (node->Left) pending.emplace_back(node->Left, depth + 1);
        if (node->Right) pending.emplace_back(node->Right, depth + 1);
        if (node->Third) pending.emplace_back(node->Third, depth + 1);
        for (const TExpToken* arg : node->Arguments)
            if (arg) pending.emplace_back(arg, depth + 1);
    }
    return deepest;
}

} // namespace vorn
