#pragma once
// The system clipboard as the editor uses it: plain text and HTML (MIME type text/html), both
// UTF-8. GUI thread only; needs a QGuiApplication.

#include <string>

namespace vorn {

// Replaces the clipboard's contents with the text and, when html is not empty, the HTML.
void PutClipboardText(const std::string& text, const std::string& html = {});
bool ClipboardHasText();
bool ClipboardHasHtml();
// Empty when the clipboard holds none.
std::string ClipboardText();
// The text/html data as UTF-8: data in UTF-16 (with a byte-order mark, as some programs offer
// it) is converted; other bytes are handed over as they are.
std::string ClipboardHtml();

} // namespace vorn
