// The editor's exceptions and its consistency check.

#include "htmledit/base/psGlobals.h"

namespace vorn {

namespace {
std::string WithPlace(const std::string& message, const TpsSourceLocation& where) {
    return message + " (" + where.file_name() + ":" + std::to_string(where.line()) + ")";
}
} // namespace

EpsAssertionFailure::EpsAssertionFailure(const std::string& message, TpsSourceLocation where)
    : EpsHtmlEditException(WithPlace(message, where)), Where_(where) {}

void PsFail(const std::string& message, TpsSourceLocation where) {
    throw EpsAssertionFailure(message, where);
}

int DragAlignmentsIndex(const TpsAllowedDragAlignments& alignments) {
    int index = 0;
    if (alignments.count(TpsAllowedDragAlignment::adaLeft)) index |= 4;
    if (alignments.count(TpsAllowedDragAlignment::adaCenter)) index |= 2;
    if (alignments.count(TpsAllowedDragAlignment::adaRight)) index |= 1;
    return index;
}

} // namespace vorn
