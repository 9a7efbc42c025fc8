#pragma once
// The framework's database error: fixed message texts, "%s" and "%d" filled in order, and the
// dataset's or field's component name in front when it has one ("Table1: ...").

#include "platform/Exceptions.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace vorn {

// The silent exception: ends an operation without a message (an error event's daAbort).
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// A checked cast to a class the object is not of.
class EInvalidCast : public Exception {
public:
    EInvalidCast() : Exception("Invalid class typecast") {}
};

// Misuse texts of the framework.
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* SFieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* SFieldIndexError = "Field index out of range";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SDuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char* SIndexNotFound = "Index '%s' not found";
inline constexpr const char* SNoIndexForFields = "No index for fields '%s'";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SBookmarkNotFound = "Bookmark not found";
inline constexpr const char* SCircularDataLink = "Circular data links are not allowed.";
inline constexpr const char* SNotBlobField = "Field '%s' is not a BLOB field";
inline constexpr const char* SDataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* SInvalidFieldKind = "Invalid field kind for field '%s'";

// The pattern with each "%s" or "%d" replaced by the next argument ("%%" is a "%").
std::string FormatText(std::string_view pattern, std::initializer_list<std::string> args = {});

// Raise EDatabaseError with the message, prefixed "<component>: " when the name is not empty.
[[noreturn]] void DatabaseError(const std::string& message, std::string_view component = {});
[[noreturn]] void DatabaseErrorFmt(std::string_view pattern, std::initializer_list<std::string> args,
                                   std::string_view component = {});

} // namespace vorn
