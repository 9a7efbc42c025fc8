#pragma once
// Binding of a parsed expression tree: resolves column names through the caller's lookup, decides
// whether a quoted text names a column or is a constant, converts date and time texts that meet
// date and time operands, checks the operand types of every operator, function and predicate,
// gives every node its final DataType / SubType / DataSize / Scale, and turns bare boolean operands
// of NOT, AND and OR into comparisons with TRUE. A bound tree never presents the evaluator with a
// type combination these rules refuse.

#include "dbengine/expr/ExprTokens.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace vorn {

// Finds the column named by node->ColumnName (qualified by node->TableName when not empty) and
// fills FieldNo, DataType, SubType, DataSize, Scale (and Source); false for an unknown column,
// leaving the node unchanged.
using TColumnLookup = std::function<bool(TExprOwner* owner, TExpToken* node)>;

// Binds node and its subtree in place; parent is the node above (nullptr at the root). Raises on
// the first error an engine error with errorCode, the message as detail and the table and
// database names as context; every message ends in the context name.
void BindExpression(uint16_t errorCode, std::string_view databaseName, std::string_view tableName,
                    bool constantsAsColumns, bool wrapBooleans, const TColumnLookup& lookup,
                    TExprOwner* owner, TExpToken* parent, TExpToken* node, std::string_view contextName);

bool IsNumericType(uint8_t type);               // 5, 6, 7, 8, 12, 18
bool IsIntegerType(uint8_t type);               // 5, 6, 12, 18
bool IsTextType(uint8_t type, uint8_t subType); // 1, or 3 with subtype 22

bool CheckOperatorTypes(uint8_t op, uint8_t leftType, uint8_t leftSubType, uint8_t rightSubType,
                        uint8_t rightType);
uint8_t BinaryResultType(uint8_t op, uint8_t leftType, uint8_t rightType);
uint8_t BinaryResultSubtype(uint8_t op, uint8_t leftType, uint8_t leftSubType, uint8_t rightType,
                            uint8_t rightSubType);
void SetBinaryResultType(TExpToken* node, const TExpToken* left, const TExpToken* right);

bool CheckUnaryOperandType(uint8_t op, uint8_t operandType);
uint8_t UnaryResultType(uint8_t op, uint8_t operandType);
uint8_t UnaryResultSubtype(uint8_t op, uint8_t operandSubType);

bool CheckCastTypes(uint8_t targetType, uint8_t sourceType);

// Checks the numbers written in a data type (arguments 1 and 2 of node; argument 0 is a CAST
// source when there is one) and sets the node's DataSize, Scale and, for BLOBs, SubType. Raises
// errorCode with the message + " in " + contextName.
void CheckBlobTypeArgument(uint16_t errorCode, std::string_view databaseName, std::string_view tableName,
                           TExpToken* node, std::string_view contextName);

// The value when its low 16 bits are 0 or 1, else 1.
uint16_t NormalizeBoolean(uint32_t value);

// Parses the node's zero-terminated text value as a date (type 2: int32 day number), time (10:
// int32 milliseconds) or timestamp (11: float64 milliseconds) and stores the result in its value
// buffer; false when the text does not convert. Any other type is true and changes nothing.
bool TextToDateTimeValue(TExpToken* node, uint8_t type);

// The node becomes "copy = TRUE" where copy is a new node holding what the node was.
void WrapBooleanAsComparison(TExpToken* node);

} // namespace vorn
