// Cursor numbers to Qt cursor shapes.

#include "platform/ui/Cursors.h"

namespace vorn {

// Maps a cursor number to a Qt shape through one switch and keeps no state. Only -1 gives nullopt,
// which a caller has to tell apart from the arrow: it means no change, while -2 asks for the arrow
// outright. Several numbers share a shape, such as -13 and -18, so the mapping cannot be reversed.
std::optional<Qt::CursorShape> CursorShapeOf(int16_t cursor) {
    switch (cursor) {
    case -1:
        return std::nullopt;
    case -2:
        return Qt::ArrowCursor;
    case -3:
        return Qt::CrossCursor;
    case -4:
        return Qt::IBeamCursor;
    case -6:
        return Qt::SizeBDiagCursor; // north-east to south-west
    case -7:
        return Qt::SizeVerCursor;
    case -8:
        return Qt::SizeFDiagCursor; // north-west to south-east
    case -9:
        return Qt::SizeHorCursor;
    case -10:
        return Qt::UpArrowCursor;
    case -11:
        return Qt::WaitCursor;
    case -12:
        return Qt::DragMoveCursor;
    case -13:
        return Qt::ForbiddenCursor;
    case -14:
        return Qt::SplitHCursor;
    case -15:
        return Qt::SplitVCursor;
    case -16:
        return Qt::DragCopyCursor;
    case -17:
        return Qt::BusyCursor;
    case -18:
        return Qt::ForbiddenCursor;
    case -19:
        return Qt::BusyCursor;
    case -20:
        return Qt::WhatsThisCursor;
    case -21:
        return Qt::PointingHandCursor;
    case -22:
        return Qt::SizeAllCursor;
    // Takes 0, positive numbers and the gap at -5, so an unknown number still yields a visible
    // pointer.
    default:
        return Qt::ArrowCursor;
    }
}

} // namespace vorn
