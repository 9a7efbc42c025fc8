#pragma once
// The exception classes that the rest of the system expects from its platform.

#include <stdexcept>
#include <string>

namespace vorn {

// Base of every exception the system raises on purpose; carries a message text.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// Misuse of a dataset or component (a wrong state, a missing name); fixed message texts.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A text that does not convert to the value asked for (a date, a number).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

} // namespace vorn
