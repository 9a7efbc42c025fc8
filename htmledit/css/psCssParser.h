#pragma once
// A small, forgiving reader of style sheet text: rules and declarations go, once per selector, to
// a callback that interprets them; failures of the callback become one error with line and column.

#include <functional>
#include <string>
#include <string_view>

#include "htmledit/base/psGlobals.h"

namespace vorn {

// Where the parser stands when it delivers a declaration.
struct TpsCssParseContext {
    void* CallerObject = nullptr;
    int Line = 0;   // from 0; CR LF, CR and LF each end a line
    int Column = 0; // characters since the line began; the first character is column 1
    int Strictness = 0;
};

// The parse error: "Error parsing CSS file:\r<message>\rin Line <l> Column <c>".
class EpsHtmlEditCssParserException : public EpsHtmlEditException {
public:
    EpsHtmlEditCssParserException(const std::string& message, int line, int column);
    int Line, Column;
};

// Raised by an interpreting callback for an unknown property name.
class EpsHtmlEditCssParserUnknownAttributeException : public EpsHtmlEditException {
public:
    using EpsHtmlEditException::EpsHtmlEditException;
};

// Raised by an interpreting callback for a value the property cannot take.
class EpsHtmlEditCssParserInvalidAttributeValueException : public EpsHtmlEditException {
public:
    using EpsHtmlEditException::EpsHtmlEditException;
};

using TpsCssCallback = std::function<void(const std::string& selector, const std::string& property,
                                          const std::string& value, const TpsCssParseContext& context)>;

// Delivers every declaration once per selector of its rule. A selector "STOP" ends the parse.
// Strictness 0: unknown properties and invalid values raise the parse error; 1: unknown
// properties are skipped; 2: both are skipped. Any other std::exception raises the parse error.
void ParseCss(std::string_view text, const TpsCssCallback& callback, void* callerObject, int strictness);

} // namespace vorn
