#pragma once
// The editor's own exceptions, its consistency check and a few small shared enumerations.

#include <set>
#include <source_location>
#include <string>

#include "platform/Exceptions.h"

namespace vorn {

// An error that a document or a user can cause.
class EpsHtmlEditException : public Exception {
public:
    using Exception::Exception;
};

// A failed consistency check of the editor (a missing object, an index out of range, a required
// element missing). Never aborts: loading and painting catch it and take their failure paths.
class EpsAssertionFailure : public EpsHtmlEditException {
public:
    EpsAssertionFailure(const std::string& message, std::source_location where);
    const std::source_location& Where() const { return Where_; }

private:
    std::source_location Where_;
};

// Raises EpsAssertionFailure with the message when the condition does not hold.
inline void PsAssert(bool condition, const char* message,
                     std::source_location where = std::source_location::current()) {
    if (!condition) throw EpsAssertionFailure(message, where);
}
[[noreturn]] void PsFail(const std::string& message,
                         std::source_location where = std::source_location::current());

enum class TpsBorderStyle {
    bstNone,
    bstDotted,
    bstDashed,
    bstSolid,
    bstDouble,
    bstGroove,
    bstRidge,
    bstInset,
    bstOutset
};

enum class TpsAllowedDragAlignment { adaLeft, adaCenter, adaRight };
using TpsAllowedDragAlignments = std::set<TpsAllowedDragAlignment>;

// The set read as a three-bit number: adaLeft the highest bit, adaRight the lowest (0 to 7).
int DragAlignmentsIndex(const TpsAllowedDragAlignments& alignments);

// Every supported system draws alpha-blended drag images.
constexpr bool IsWin98OrLater() {
    return true;
}

} // namespace vorn
