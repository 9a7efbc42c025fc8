#pragma once
// The clipboard's HTML data as pure byte functions: the "HTML Format" block (CF_HTML: header lines
// with byte offsets of the fragment, then the document), the text/html data offered on Linux (the
// document with <!--StartFragment--> and <!--EndFragment--> around the body), the reading of
// either for a paste, and the lines of a plain-text paste. The clipboard itself is the control's.

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The CF_HTML block of a generated document whose body (the fragment) lies at the one-based
// positions fragmentStart through fragmentEnd of html.
std::string BuildCfHtml(std::string_view html, int fragmentStart, int fragmentEnd);
// Reads the header lines: start is StartFragment + 1 (one-based), end is EndFragment; false unless
// both were found.
bool FindCfHtmlFragmentOffsets(std::string_view data, int& start, int& end);
// The fragment's bytes; empty (false) when an offset is missing. Offsets are clamped to the data.
bool GetCfHtmlFragment(std::string_view data, std::string& out);
// Splits at the first ":" and trims spaces from both parts; false (both empty) without ":".
bool ParseCfHtmlHeaderLine(std::string_view line, std::string& name, std::string& value);

inline constexpr std::string_view StartFragmentComment = "<!--StartFragment-->";
inline constexpr std::string_view EndFragmentComment = "<!--EndFragment-->";
// text/html for the clipboard: the document with the two fragment comments around the body at
// the one-based positions fragmentStart through fragmentEnd.
std::string BuildClipboardHtml(std::string_view html, int fragmentStart, int fragmentEnd);
// The HTML to paste from clipboard text/html: CF_HTML framing when the text starts with
// "Version:", else the text between the fragment comments, else the body's content, else all.
std::string GetPastedHtml(std::string_view text);

// CR LF and a lone LF become CR, the line end of the editor's text operations.
std::string NormalizeLineEnds(std::string_view text);
// The lines of a plain-text paste: blanks collapsed, leading and trailing blanks removed, each
// non-empty line ending in CR, an entry of a lone CR for each empty line between.
std::vector<std::string> SplitPastedLines(std::string_view text);

} // namespace vorn
