#pragma once
// The editor's own exceptions, its consistency check and a few small shared enumerations.

#include <set>
#include <string>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

#include "platform/Exceptions.h"

namespace vorn {

#if defined(__cpp_lib_source_location)
using TpsSourceLocation = std::source_location;
#else
// Clang 14 with this standard library has no std::source_location; its builtins give the same.
class TpsSourceLocation {
public:
    static constexpr TpsSourceLocation current(const char* file = __builtin_FILE(),
                                               unsigned line = __builtin_LINE(),
                                               const char* function = __builtin_FUNCTION()) noexcept {
        TpsSourceLocation where;
        where.File = file;
        where.Line = line;
        where.Function = function;
        return where;
    }
    constexpr const char* file_name() const noexcept { return File; }
    constexpr unsigned line() const noexcept { return Line; }
    constexpr const char* function_name() const noexcept { return Function; }

private:
    const char* File = "";
    unsigned Line = 0;
    const char* Function = "";
};
#endif

// An error that a document or a user can cause.
class EpsHtmlEditException : public Exception {
public:
    using Exception::Exception;
};

// A failed consistency check of the editor (a missing object, an index out of range, a required
// element missing). Never aborts: loading and painting catch it and take their failure paths.
class EpsAssertionFailure : public EpsHtmlEditException {
public:
    EpsAssertionFailure(const std::string& message, TpsSourceLocation where);
    const TpsSourceLocation& Where() const { return Where_; }

private:
    TpsSourceLocation Where_;
};

// Told of every failed consistency check as it is raised, caught or not (tests count them: a
// check that an edit catches and undoes is still a fault). Null: nobody is told.
using TpsAssertionObserver = void (*)(const std::string& message);
void SetAssertionObserver(TpsAssertionObserver observer);

// Raises EpsAssertionFailure with the message when the condition does not hold.
inline void PsAssert(bool condition, const char* message,
                     TpsSourceLocation where = TpsSourceLocation::current()) {
    if (!condition) throw EpsAssertionFailure(message, where);
}
[[noreturn]] void PsFail(const std::string& message, TpsSourceLocation where = TpsSourceLocation::current());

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
