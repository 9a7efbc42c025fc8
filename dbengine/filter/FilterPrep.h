#pragma once
// Preparation of a bound filter tree for one cursor: every record-independent operand is computed
// once and, where that keeps the result, converted to the type of the column it is compared with;
// equality tests on texts carry the filter's case and partial-match options; LIKE patterns that
// only fix a prefix become prefix comparisons. The prepared tree is what the optimiser inspects and
// what the filter evaluates per record.

#include "dbengine/expr/ExprEval.h"
#include "dbengine/expr/ExprTokens.h"

#include <cstdint>
#include <string_view>

namespace vorn {

// A new tree of pool nodes (the caller frees it); the input tree is not changed. noPartialCompare
// and caseInsensitive are the filter's options, sortId and languageId the table's.
//
// A constant folded into a column's type must compare with every value of the column exactly as
// the unconverted constant would: where the conversion would change the value (2.5 into an
// INTEGER column, 100000 into a SMALLINT column, a timestamp with a time of day into a DATE
// column) the constant keeps the type it was computed in, and the comparison is made by the
// evaluator's mixed-type rules (the optimiser then leaves it to per-record evaluation).
TExpToken* PrepareFilterTree(const TExpToken* bound, TExprSource* cursor,
                             const TColumnCallback& columnCallback, bool noPartialCompare,
                             bool caseInsensitive, uint16_t sortId, uint16_t languageId);

// Evaluates expression without a record and returns the result as a new pool node: a NULL, a text
// (type 1) or a result already of target's type as it is; any other result converted with
// ConvertNumericValue and given target's DataType, SubType, DataSize and Scale. Used also for
// values that are to be stored in a field, where the conversion keeps the low bits of integers.
TExpToken* EvaluateForField(const TExpToken* target, TExpToken* expression, TExprSource* cursor,
                            uint16_t sortId, uint16_t languageId, const TColumnCallback& columnCallback);

// Converts value (of valueNode's type, scale and size) to target's type into out (at least
// ConvertBufferSize bytes). Pairs: integers among themselves keep the low 16 or 32 bits of the
// value; FLOAT and BCD into integer types truncate toward zero first; any number into FLOAT and
// BCD by value (BCD with the target's scale); timestamp into date keeps the day; date into
// timestamp gives its midnight. False (out unchanged) for any other pair.
bool ConvertNumericValue(const TExpToken* valueNode, const uint8_t* value, const TExpToken* target,
                         uint8_t* out);

// True when text is not empty, does not begin with the wildcard, contains it, and consists of
// wildcards only from its first wildcard on ("abc*", "ab**"; not "*abc", "a*b*", "abc").
bool IsPrefixPattern(std::string_view text, char wildcard);

// When the first binary node below the unary nodes of the root is a comparison whose only column
// reference is on the right, exchanges its operands and mirrors its operator (5 < Price becomes
// Price > 5). AND and OR are not entered.
void NormalizeTopComparison(TExpToken* tree);

} // namespace vorn
