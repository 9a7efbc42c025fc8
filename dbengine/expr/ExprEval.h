#pragma once
// Evaluation of a bound expression tree for one record. The bound types guarantee that every
// operator meets operand types it accepts, so evaluation makes no type checks of its own. Every
// result is a pool node that its receiver releases with ReleaseExpToken.
//
// NULL rules: a NULL value is zeroed bytes (a NULL text is empty). "=" is false with one NULL
// operand and true with two; "<>" the opposite; ordering comparisons of texts compare the empty
// text, of other types are false with one NULL (two typed NULLs compare as equal zeros); arithmetic
// with a NULL gives NULL, concatenation takes NULL as empty; AND, OR and NOT take NULL as false;
// LIKE is false and NOT LIKE true when a side is NULL.
//
// Integer arithmetic wraps in 32 bits (64 with a LARGEINT) like two's complement machines do;
// division by zero gives NULL; BCD arithmetic is exact on values scaled by 10,000 with a 128-bit
// intermediate. Text functions count UTF-8 characters.

#include "dbengine/expr/ExprTokens.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace vorn {

// Fills the result node of a column reference from the record: the value (texts sized to their
// length + 1, BLOBs read whole), IsNull and, for a filter, Source = the cursor.
using TColumnCallback = std::function<void(TExprSource* cursor, const uint8_t* record, TExpToken* result)>;

// The value of node for one record, as a new pool node: a copy of node's own fields (Kind 5, or 4
// with its Query for a sub-select) holding the computed value and IsNull. Without a callback a
// column reference raises CELLAR_SQLPARSE "Internal error: Column '<name>' specified illegally",
// unless it was bound from a constant. sortId and languageId govern text comparison, case mapping
// and LIKE.
TExpToken* EvaluateExpression(TExpToken* node, const uint8_t* record, TExprSource* cursor, uint16_t sortId,
                              uint16_t languageId, const TColumnCallback& columnCallback);

void EvaluateUnary(uint8_t op, const TExpToken* operand, TExpToken* result);
// result carries the result attributes (SetBinaryResultType) on entry.
void EvaluateBinary(uint8_t op, const TExpToken* left, const TExpToken* right, uint16_t sortId,
                    uint16_t languageId, TExpToken* result);
// Whether two texts compare equal over their first partialLength characters (0: whole), ignoring
// case when caseInsensitive: the test of EvaluateTextEquality.
bool TextsEqualOver(uint16_t languageId, uint16_t sortId, bool caseInsensitive, std::string_view a,
                    std::string_view b, int32_t partialLength);
// Kind 3 nodes: = or <> of texts, over the first partialLength characters (0: whole), ignoring case
// when caseInsensitive.
void EvaluateTextEquality(uint8_t op, int32_t partialLength, bool caseInsensitive, uint16_t sortId,
                          uint16_t languageId, TExpToken* result, const TExpToken* right,
                          const TExpToken* left);

// Puts source's value into node, converted to node's DataType / DataSize / Scale; a conversion
// that fails makes the node NULL.
void ConvertResultValue(TExpToken* node, const TExpToken* source);

// Size of the buffers ConvertValue works on: the longest string a column holds (254) and its zero.
inline constexpr int32_t ConvertBufferSize = 255;

// Converts the value held in buffer (at least ConvertBufferSize bytes, zero beyond the value) in
// place; false when the pair is not convertible or the conversion fails (buffer then zeroed).
bool ConvertValue(uint8_t sourceType, int32_t sourceSize, uint8_t sourceScale, uint8_t* buffer,
                  uint8_t targetScale, int32_t targetSize, uint8_t targetType);

} // namespace vorn
