// The editor's exceptions and its consistency check.

#include "htmledit/base/psGlobals.h"

#include <atomic>

namespace vorn {

namespace {
// Builds and raises the consistency-check exception, whose message ends with the source file and
// line, and reports it to the one observer shared by the whole process.
std::string WithPlace(const std::string& message, const TpsSourceLocation& where) {
    return message + " (" + where.file_name() + ":" + std::to_string(where.line()) + ")";
}

std::atomic<TpsAssertionObserver> Observer{nullptr};
} // namespace

void SetAssertionObserver(TpsAssertionObserver observer) {
    Observer.store(observer);
}

EpsAssertionFailure::EpsAssertionFailure(const std::string& message, TpsSourceLocation where)
    : EpsHtmlEditException(WithPlace(message, where)), Where_(where) {
    // Loaded once into a local, so a concurrent SetAssertionObserver(nullptr) cannot slip in
    // between the test and the call.
    if (TpsAssertionObserver observer = Observer.load()) observer(what());
}

void PsFail(const std::string& message, TpsSourceLocation where) {
    throw EpsAssertionFailure(message, where);
}

int DragAlignmentsIndex(const TpsAllowedDragAlignments& alignments) {
    // Left and right together, for example, give 4 + 1 = 5.
    int index = 0;
    if (alignments.count(TpsAllowedDragAlignment::adaLeft)) index |= 4;
    if (alignments.count(TpsAllowedDragAlignment::adaCenter)) index |= 2;
    if (alignments.count(TpsAllowedDragAlignment::adaRight)) index |= 1;
    return index;
}

} // namespace vorn
