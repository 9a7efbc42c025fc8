#pragma once
// HTML page helpers shared by the mailer (styling, the test e-mail) and the screener's
// message summary. "\r\n" in the results is CR LF.

#include <string>
#include <string_view>

namespace vorn {

// "<HTML>\r\n<HEAD>\r\n<TITLE></TITLE>\r\n<!--#style-->\r\n</HEAD>\r\n\r\n<BODY>\r\n\r\n"
std::string HtmlPageHead();
// "\r\n\r\n</BODY>\r\n</HTML>"
std::string HtmlPageTail();
// "<p>" + text + "</p>\r\n"
std::string HtmlParagraph(std::string_view text);
// "<DIV id=\"id\">\r\n" (or "<DIV>\r\n" for an empty id) + text + "</DIV>\r\n"
std::string HtmlDiv(std::string_view text, std::string_view id);

// The text with &, <, >, " and ' written as character references, so that it shows as
// written inside HTML text and attribute values.
std::string EscapeHtml(std::string_view text);

} // namespace vorn
