#pragma once
// The in-memory form of every engine expression: a tree of TExpToken nodes taken from one
// process-wide pool, the node kinds and codes, and the small tree operations that the parser,
// binder, evaluator, filter optimiser and serialiser share.

#include "dbengine/base/FieldTypes.h"
#include "dbengine/expr/SqlServices.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

// Node kinds.
inline constexpr uint8_t ekUnary = 1;
inline constexpr uint8_t ekBinary = 2;
inline constexpr uint8_t ekTextCompare = 3; // made only by filter preparation
inline constexpr uint8_t ekColumn = 4;
inline constexpr uint8_t ekConstant = 5;
inline constexpr uint8_t ekSubSelect = 6;
inline constexpr uint8_t ekFunction = 10;
inline constexpr uint8_t ekPredicate = 12;

// Operator codes (kinds 1 to 3).
inline constexpr uint8_t ocIsNull = 1;
inline constexpr uint8_t ocIsNotNull = 2;
inline constexpr uint8_t ocEqual = 3;
inline constexpr uint8_t ocNotEqual = 4;
inline constexpr uint8_t ocGreater = 5;
inline constexpr uint8_t ocLess = 6;
inline constexpr uint8_t ocGreaterEqual = 7;
inline constexpr uint8_t ocLessEqual = 8;
inline constexpr uint8_t ocNot = 9;
inline constexpr uint8_t ocAnd = 10;
inline constexpr uint8_t ocOr = 11;
inline constexpr uint8_t ocNegate = 15;
inline constexpr uint8_t ocPlusSign = 16;
inline constexpr uint8_t ocAdd = 17; // also concatenation
inline constexpr uint8_t ocSubtract = 18;
inline constexpr uint8_t ocMultiply = 19;
inline constexpr uint8_t ocDivide = 20;

// Function codes (kind 10).
inline constexpr uint8_t fcSum = 23;
inline constexpr uint8_t fcRunSum = 24;
inline constexpr uint8_t fcCount = 25;
inline constexpr uint8_t fcMin = 26;
inline constexpr uint8_t fcMax = 27;
inline constexpr uint8_t fcAvg = 28;
inline constexpr uint8_t fcUpper = 36;
inline constexpr uint8_t fcLower = 37;
inline constexpr uint8_t fcSubstring = 46;
inline constexpr uint8_t fcReplace = 47;
inline constexpr uint8_t fcPos = 48;
inline constexpr uint8_t fcOccurs = 49;
inline constexpr uint8_t fcTrimLeading = 50;
inline constexpr uint8_t fcTrimTrailing = 51;
inline constexpr uint8_t fcTrimBoth = 52;
inline constexpr uint8_t fcLength = 53;
inline constexpr uint8_t fcCast = 54;
inline constexpr uint8_t fcExtractYear = 55;
inline constexpr uint8_t fcExtractMonth = 56;
inline constexpr uint8_t fcExtractWeek = 57;
inline constexpr uint8_t fcExtractDay = 58;
inline constexpr uint8_t fcExtractDayOfWeek = 59;
inline constexpr uint8_t fcExtractDayOfYear = 60;
inline constexpr uint8_t fcExtractHour = 61;
inline constexpr uint8_t fcExtractMinute = 62;
inline constexpr uint8_t fcExtractSecond = 63;
inline constexpr uint8_t fcIf = 64;
inline constexpr uint8_t fcCoalesce = 65;
inline constexpr uint8_t fcIfNull = 66;
inline constexpr uint8_t fcAbs = 67;
inline constexpr uint8_t fcRound = 68;
inline constexpr uint8_t fcTextSearch = 69;
inline constexpr uint8_t fcTextOccurs = 70;
inline constexpr uint8_t fcLastAutoInc = 71;
inline constexpr uint8_t fcIdentCurrent = 72;

// Predicate codes (kind 12; argument 0 is the tested expression).
inline constexpr uint8_t pcLike = 32;
inline constexpr uint8_t pcInList = 33;
inline constexpr uint8_t pcInSelect = 34;
inline constexpr uint8_t pcBetween = 41;
inline constexpr uint8_t pcNotBetween = 42;
inline constexpr uint8_t pcNotLike = 43;
inline constexpr uint8_t pcNotInList = 44;
inline constexpr uint8_t pcNotInSelect = 45;

// Trees deeper than this are refused by the parser and the deserialiser, so that the recursive
// tree walks (binding, evaluation, copying, serialising) stay far from the stack's end.
inline constexpr int MaxExpressionDepth = 400;

class TExpToken {
public:
    TExpToken();
    ~TExpToken();
    TExpToken(const TExpToken&) = delete;
    TExpToken& operator=(const TExpToken&) = delete;

    int32_t Capacity = 0; // bytes of the value buffer: 0 or a multiple of 256
    std::string Text;     // the token as written (operator, keyword, name, constant text)
    uint8_t Kind = 0;
    uint8_t Code = 0;
    uint8_t OptLevel = 0;    // optimiser: 0 not optimisable, 1 partly, 2 fully
    uint8_t OptDeferred = 0; // optimiser: left to per-record evaluation
    int32_t OptCount = -1;
    int32_t OptCost = -1;
    int32_t AndDepth = 0;
    std::string ColumnName;        // at most 255 bytes
    uint16_t FieldNo = 0;          // 1-based field number of a bound column
    std::string TableName;         // qualifier of a column, at most 255 bytes
    TExprSource* Source = nullptr; // borrowed
    TSubQuery* Query = nullptr;    // borrowed: owned by the SQL statement
    uint8_t* Data = nullptr;       // value buffer of Capacity bytes (layout by DataType)
    bool IsNull = false;
    bool IsParam = false;
    int32_t PartialLength = 0; // kind 3: leading characters compared, 0 = whole text
    bool CaseInsensitive = false;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    int32_t DataSize = 0; // strings count their terminating zero
    uint8_t Scale = 0;
    bool FromConstant = false;
    uint8_t SavedType = 0;
    uint8_t SavedSubType = 0;
    uint32_t SavedSize = 0;
    uint8_t SavedScale = 0;
    TExpToken* Parent = nullptr;
    TExpToken* Left = nullptr;
    TExpToken* Right = nullptr;
    TExpToken* Third = nullptr; // only in trees converted to the legacy serialised form
    std::vector<TExpToken*> Arguments;
    int32_t LeftOffset = 0;
    int32_t RightOffset = 0;
    int32_t ThirdOffset = 0;
    int32_t ArgumentsOffset = 0;
    int32_t WritePos = 0;
    int32_t ReadPos = 0;

    // Below 1 frees the buffer; otherwise grows it (never shrinks) to the request rounded up to a
    // multiple of 256, new bytes zeroed.
    void SetCapacity(int32_t bytes);
    // SetCapacity(size) and DataSize = size, when size differs from DataSize.
    void SetDataSize(int32_t size);
    // Resets every field for reuse; the value buffer becomes 256 zeroed bytes.
    void Clear();
    // Copies every field but Third, the serialisation offsets and cursors: the value bytes, the
    // links and the argument list (the same child nodes, not copies).
    void Assign(const TExpToken& source);
    // The argument node, nullptr when index is out of range.
    TExpToken* GetArgument(int index) const;
    // Extends the argument list with nullptr up to index + 1, then stores node at index.
    void SetArgument(int index, TExpToken* node);
    int ArgumentCount() const { return static_cast<int>(Arguments.size()); }

    // Value helpers (the buffer must hold the value's bytes).
    std::string TextValue() const;            // the characters up to the first zero or DataSize - 1
    void SetTextValue(std::string_view text); // value, DataSize = length + 1
    int32_t Int32Value() const;
    int64_t Int64Value() const;
    double FloatValue() const;
    void SetInt32(int32_t v);
    void SetInt64(int64_t v);
    void SetFloat(double v);
    void SetBoolean(bool v); // DataSize 2, 0 or 1
    void ZeroValue();        // zeroes the bytes of the value buffer
};

// Process-wide pool of parked nodes (at most 256).
TExpToken* NewExpToken();
void ReleaseExpToken(TExpToken*& node);
int ParkedExpTokenCount();
// Destroys every parked node (engine shutdown).
void ClearExpTokenPool();

TExpToken* CopyExpressionTree(const TExpToken* tree);
void FreeExpressionTree(TExpToken*& tree); // iterative: safe on any depth
bool SameExpressionTree(const TExpToken* a, const TExpToken* b);
bool ContainsColumnRef(const TExpToken* tree);
TExpToken* FirstColumnRef(TExpToken* tree);
bool ContainsAggregate(const TExpToken* tree);
bool IsOrNode(const TExpToken* node);
bool IsAndNode(const TExpToken* node);
bool IsUnderNot(const TExpToken* node);
bool IsUpperFunction(const TExpToken* node);
bool IsCaseFunctionOfColumn(const TExpToken* node);
bool IsTextSearchFunction(const TExpToken* node);
void SwapChildren(TExpToken* node);
void SwapComparison(TExpToken* node);
void ExchangeNodes(TExpToken* a, TExpToken* b);
void AddConjunct(TExpToken*& root, TExpToken* node);
// Height of a tree (a single node is 1), counted without recursion; stops counting at limit + 1.
int ExpressionTreeDepth(const TExpToken* tree, int limit = MaxExpressionDepth);

// Frees a raw memory block from malloc and sets the pointer to nullptr.
template <typename T> void FreeMemAndNil(T*& pointer) {
    if (pointer) {
        std::free(pointer);
        pointer = nullptr;
    }
}

// Frees an expression tree (iteratively: safe on any depth).
struct TExpTreeFree {
    void operator()(TExpToken* tree) const { FreeExpressionTree(tree); }
};
// An expression tree and its one owner: the tree is freed when the owner goes (a parse error
// mid-way, a refused filter) unless it was released.
using TOwnedExpTree = std::unique_ptr<TExpToken, TExpTreeFree>;
// The name the parser and its callers use for the same owner.
using TExpTreeHolder = TOwnedExpTree;

} // namespace vorn
