// The beautifier of generated HTML.

#include "htmledit/chain/psHtmlBeautifier.h"

#include <algorithm>

#include "htmledit/base/psStrings.h"
#include "htmledit/markup/psTagParser.h"

namespace vorn {

namespace {
// Copies the HTML to the output in one pass and decides at each tag or character whether a line
// break and indentation go before it. The names listed here get lines of their own and change the
// depth; other tags run along with the text. Beautify resets the state and lends its output string
// to Write, Indent and NewLine through Out, so these work only while it runs. LineStart and
// LineBlank describe the output's last line and must stay in step with what is appended.
bool IsBeautifierBlock(std::string_view name) {
    static constexpr std::string_view names[] = {"p",  "div", "blockquote", "ul", "ol",    "li", "h1", "h2",
                                                 "h3", "h4",  "h5",         "h6", "table", "td", "th", "tr"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}
} // namespace

void TpsHtmlBeautifier::Write(std::string_view text) {
    for (char c : text) {
        Out->push_back(c);
        // Only a carriage return and line feed together start a new line. The pair is looked for
        // in the output, so it is recognised even when two calls wrote its halves.
        if (c == '\n' && Out->size() >= 2 && (*Out)[Out->size() - 2] == '\r') {
            LineStart = Out->size();
            HasLineBreak = true;
            LineBlank = true;
        } else if (c != ' ' && c != '\r') {
            LineBlank = false;
        }
    }
}

void TpsHtmlBeautifier::NewLine() {
    while (Out->size() > LineStart && Out->back() == ' ')
        Out->pop_back();
    Write("\r\n");
}

void TpsHtmlBeautifier::Indent() {
    // End tags without a start tag can take the depth below zero, which then counts as no
    // indentation.
    const int width = std::max(Depth, 0) * IndentationSize;
    if (LineBlank) {
        // An empty or all-space line is brought to the indentation.
        const int missing = width - LastLineLength();
        if (missing > 0) Out->append(static_cast<size_t>(missing), ' ');
        return;
    }
    NewLine();
    Out->append(static_cast<size_t>(width), ' ');
}

void TpsHtmlBeautifier::Beautify(std::string_view html, std::string& out) {
    out.clear();
    out.reserve(html.size() + html.size() / 4);
    Out = &out;
    LineStart = 0;
    HasLineBreak = false;
    LineBlank = true;
    Depth = 0;
    TpsTagEndFinder tagEnds(html);
    size_t pos = 0;
    while (pos < html.size()) {
        const char c = html[pos];
        if (c == '<') {
            // The search starts behind the four opening characters, and the 2 added leads from the
            // first dash of the closing mark to its last character: for a comment holding just "a"
            // at position 0, it finds 5 and the end is 7.
            size_t end = html.substr(pos, 4) == "<!--" ? html.find("-->", pos + 4) : std::string_view::npos;
            end = end != std::string_view::npos ? end + 2 : tagEnds.Find(pos);
            if (end == std::string_view::npos) {
                Write(html.substr(pos));
                break;
            }
            const std::string_view tagText = html.substr(pos, end - pos + 1);
            TpsMarkupTagParser tag(false, false, false);
            if (!tagText.starts_with("<!")) tag.Parse(tagText);
            const bool block = IsBeautifierBlock(tag.Name());
            if (block && tag.Kind() == tkStart) {
                Indent();
                Write(tagText);
                Write("\r\n");
                ++Depth;
            } else if (block && tag.Kind() == tkEnd) {
                // Lowered before indenting, so that the end tag lines up with its start tag: with
                // an indentation of 2, text inside a div and a p stands at 4, /p at 2 and /div at
                // 0.
                --Depth;
                Indent();
                Write(tagText);
                if (Depth == 0) Write("\r\n\r\n");
            } else {
                if (LineBlank) Indent();
                Write(tagText);
            }
            pos = end + 1;
            if (tag.Kind() == tkStart && (tag.Name() == "style" || tag.Name() == "script")) {
                // Style and script content is raw text: copied as it is, up to its own end tag.
                const std::string lower = AsciiLower(html.substr(pos)), endTag = "</" + tag.Name();
                size_t close = lower.find(endTag);
                while (close != std::string::npos &&
                       !EndsTagName(close + endTag.size() < lower.size()
                                        ? static_cast<unsigned char>(lower[close + endTag.size()])
                                        : -1))
                    close = lower.find(endTag, close + 1);
                close = close == std::string::npos ? html.size() : pos + close;
                Write(html.substr(pos, close - pos));
                pos = close;
            }
            continue;
        }
        if (c == ' ' && LineBlank) {
        } else if (LineBlank) {
            Indent();
            Out->push_back(c);
            LineBlank = false;
        } else if (c == ' ' && LastLineLength() > LineLength) {
            // A line is broken at the first space after it has passed LineLength, so it can be
            // longer than the limit and no word is split: with 80, a space behind 80 bytes stays
            // and one behind 81 becomes the break.
            NewLine();
        } else {
            Write(std::string_view(&c, 1));
        }
        ++pos;
    }
    Out = nullptr;
}

void BeautifyHtml(std::string_view html, int indentationSize, int lineLength, std::string& out) {
    TpsHtmlBeautifier beautifier;
    beautifier.IndentationSize = indentationSize;
    beautifier.LineLength = lineLength;
    beautifier.Beautify(html, out);
}

} // namespace vorn
