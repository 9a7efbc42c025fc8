#pragma once
// Expression trees as byte buffers for the remote protocol: a flat sequence of node records, each
// node followed by its subtrees. Every field of a record is an item: a little-endian signed 32-bit
// length and that many bytes. Servers older than version 30400 understand only the legacy layout,
// in which arguments are expressed through a third operand link and Right chains.
//
// Current record (18 items): Text, Kind, Code, OptLevel, ColumnName, FieldNo, DataSize, value,
// IsNull, PartialLength, CaseInsensitive, DataType, SubType, Scale, LeftOffset, RightOffset,
// argument count, ArgumentsOffset. Legacy record: the first 16, then ThirdOffset.

#include "dbengine/expr/ExprTokens.h"

#include <cstddef>
#include <cstdint>

namespace vorn {

// Versions from this one on read the current layout.
inline constexpr int32_t CurrentExpressionLayoutVersion = 30400;

// Writes the tree in the current layout into a buffer allocated here (free it with FreeMemAndNil)
// and returns its size; a nil tree writes nothing, leaves buffer nullptr and returns 0.
int32_t WriteExpressionTree(TExpToken* tree, uint8_t*& buffer);
// The same in the legacy layout (after ConvertToLegacyTree).
int32_t WriteLegacyExpressionTree(TExpToken* tree, uint8_t*& buffer);

// Rewrites the tree in place for the legacy layout. Raises CELLAR_REMOTEVERSION when a value that
// would be chained through a Right link already uses its Right link (the legacy layout cannot
// express it, and chaining would destroy the operand).
void ConvertToLegacyTree(TExpToken* tree);

// Builds a tree of pool nodes from a current-layout buffer of size bytes and returns the position
// after its last record; a nil buffer returns 0 and leaves tree nullptr. Every length and count is
// checked against its field and the buffer: a malformed buffer raises CELLAR_REMOTEUNKNOWN with
// the detail "Invalid expression buffer: ..." and builds nothing.
int32_t ReadExpressionTree(const uint8_t* buffer, size_t size, TExpToken*& tree);

// Size of one node's record in bytes.
int32_t NodeSize(const TExpToken& node, bool legacy = false);

} // namespace vorn
