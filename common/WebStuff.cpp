// HTML page helpers for styling, the test e-mail and message summaries.

#include "common/WebStuff.h"

namespace vorn {

// Builds HTML fragments that a caller joins in the order head, body, tail. HtmlParagraph and
// HtmlDiv insert their text as it stands, so plain text has to pass through EscapeHtml first,
// while ready markup must not.
std::string HtmlPageHead() {
    return "<HTML>\r\n<HEAD>\r\n"
           "<TITLE></TITLE>\r\n"
           "<!--#style-->\r\n"
           "</HEAD>\r\n\r\n<BODY>\r\n\r\n";
}

std::string HtmlPageTail() {
    return "\r\n\r\n</BODY>\r\n</HTML>";
}

std::string HtmlParagraph(std::string_view text) {
    return "<p>" + std::string(text) + "</p>\r\n";
}

std::string HtmlDiv(std::string_view text, std::string_view id) {
    std::string out = id.empty() ? std::string("<DIV>\r\n") : "<DIV id=\"" + std::string(id) + "\">\r\n";
    out += text;
    out += "</DIV>\r\n";
    return out;
}

std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    // One pass over the input, so the "&" of a reference just written is not escaped again: "a<b"
    // gives "a&lt;b". Bytes of multi-byte UTF-8 characters take the default branch unchanged.
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace vorn
