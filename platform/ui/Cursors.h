#pragma once
// The classic numbered mouse cursors (0 default, negative numbers for the stock shapes) as Qt
// cursor shapes. -1 means "leave the pointer as it is" in the editor and has no shape.

#include <Qt>
#include <cstdint>
#include <optional>

namespace vorn {

// The shape of a cursor number; nullopt for -1 (unchanged). Numbers without a stock shape of
// their own give the arrow.
std::optional<Qt::CursorShape> CursorShapeOf(int16_t cursor);

} // namespace vorn
