// The style sheet reader: splits CSS text into rules and declarations for a callback.

#include "htmledit/css/psCssParser.h"

#include "htmledit/base/psStrings.h"

namespace vorn {

// Reads style sheet text in one pass with a three-state machine and hands out declarations as they
// end. ParseCss tracks the position and cuts selector, property and value out of the text. Deliver
// then calls the callback for the selectors of the rule and decides by strictness which exceptions
// end the parse; those leave as one exception type that carries the position.
EpsHtmlEditCssParserException::EpsHtmlEditCssParserException(const std::string& message, int line, int column)
    : EpsHtmlEditException("Error parsing CSS file:\r" + message + "\rin Line " + std::to_string(line) +
                           " Column " + std::to_string(column)),
      Line(line), Column(column) {}

namespace {

void Deliver(const std::string& selectorText, const std::string& property, const std::string& value,
             const TpsCssCallback& callback, const TpsCssParseContext& context) {
    if (selectorText.empty()) return;
    for (const std::string& selector : SplitTrimmed(selectorText, ',')) {
        try {
            callback(selector, property, value, context);
        } catch (const EpsHtmlEditCssParserUnknownAttributeException& e) {
            if (context.Strictness == 0)
                throw EpsHtmlEditCssParserException(e.what(), context.Line, context.Column);
        } catch (const EpsHtmlEditCssParserInvalidAttributeValueException& e) {
            if (context.Strictness <= 1)
                throw EpsHtmlEditCssParserException(e.what(), context.Line, context.Column);
        } catch (const std::exception& e) {
            throw EpsHtmlEditCssParserException(e.what(), context.Line, context.Column);
        }
    }
}

} // namespace

void ParseCss(std::string_view text, const TpsCssCallback& callback, void* callerObject, int strictness) {
    TpsCssParseContext context{callerObject, 0, 0, strictness};
    int state = 0;
    size_t mark = 0;
    std::string selector, property;
    // The selector is set at the opening brace and tested on the next round, so nothing of a STOP
    // rule or after it is delivered.
    for (size_t pos = 0; pos < text.size() && selector != "STOP"; ++pos) {
        const char c = text[pos];
        // CR LF counts once, at the CR. UTF-8 continuation bytes add no column, so a two-byte
        // letter counts as one character.
        if (c == '\r' || (c == '\n' && (pos == 0 || text[pos - 1] != '\r'))) {
            ++context.Line;
            context.Column = 0;
        } else if (c != '\n' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++context.Column;
        }
        const auto piece = [&] { return CollapseWhiteSpace(text.substr(mark, pos - mark)); };
        switch (state) {
        case 0:
            if (c == '{') {
                selector = piece();
                state = 1;
                mark = pos + 1;
            }
            break;
        case 1:
            if (c == ':') {
                property = piece();
                state = 2;
                mark = pos + 1;
            } else if (c == '}') {
                state = 0;
                mark = pos + 1;
            }
            break;
        default:
            // A closing brace also ends a declaration, so "a{color:red}" needs no semicolon. If
            // the text ends before either sign, the open declaration is not delivered.
            if (c == ';' || c == '}') {
                Deliver(selector, property, piece(), callback, context);
                state = c == ';' ? 1 : 0;
                mark = pos + 1;
            }
            break;
        }
    }
}

} // namespace vorn
