#pragma once
// Generated documents of about the given size for the editor's benchmarks. The newsletter: nested
// layout tables, headings, paragraphs with bold, italic and links, lists, and 30 images (inline and
// floating left and right, sources img0.png ... that need not exist). The block documents: many
// top-level blocks, as newsletters written in the editor are (paragraphs with a heading and a div
// now and then, or one-row tables).

#include <cstddef>
#include <string>

namespace vorn::bench {

inline std::string Newsletter(size_t size) {
    std::string html =
        "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" style=\"background-color:#f4f4f4\">";
    int n = 0, images = 0;
    while (html.size() < size) {
        const std::string k = std::to_string(n);
        html += "<tr><td style=\"padding:10px\"><h2>Story " + k +
                "</h2><table width=\"100%\" cellspacing=\"4\"><tr><td width=\"50%\"><p>";
        // 30 images spread over the document: floats left and right, and inline ones.
        if (images < 30 && n % 8 == 0) {
            const char* style = images % 3 == 0   ? " style=\"float:left\""
                                : images % 3 == 1 ? " style=\"float:right\""
                                                  : "";
            html += "<img src=\"img" + std::to_string(images) + ".png\" width=\"" +
                    std::to_string(80 + images) + "\" height=\"60\"" + style + "> ";
            ++images;
        }
        html +=
            "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
            "labore et dolore magna aliqua. Issue " +
            k + " brings <b>bold news</b>, <i>quiet notes</i> and <a href=\"http://example.org/?id=" + k +
            "\">a link to more</a>.</p></td><td width=\"50%\"><ul><li>First point of " + k +
            "</li><li>Second point with a few more words to wrap</li><li>Third</li></ul>"
            "<ol><li>One</li><li>Two</li></ol></td></tr></table>"
            "<p>Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea "
            "commodo consequat. Duis aute irure dolor in reprehenderit in voluptate velit "
            "esse.</p></td></tr>";
        ++n;
    }
    return html + "</table>";
}

// Top-level paragraphs, every tenth block a heading and every tenth after it a div.
inline std::string ManyParagraphs(size_t size) {
    std::string html;
    for (int n = 0; html.size() < size; ++n) {
        const std::string k = std::to_string(n);
        if (n % 10 == 0)
            html += "<h2>Section " + k + "</h2>";
        else if (n % 10 == 5)
            html += "<div>Note " + k + ": quis nostrud exercitation ullamco laboris.</div>";
        else
            html += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor " + k +
                    " with <b>bold news</b> and <i>quiet notes</i> ut labore et dolore.</p>";
    }
    return html;
}

// Top-level tables of one row and two cells.
inline std::string ManyOneRowTables(size_t size) {
    std::string html;
    for (int n = 0; html.size() < size; ++n)
        html += "<table width=\"600\" cellspacing=\"0\"><tr><td width=\"50%\"><p>Lorem ipsum dolor sit "
                "amet " +
                std::to_string(n) + ", consectetur <b>adipiscing</b> elit.</p></td><td><p>Item " +
                std::to_string(n) + "</p></td></tr></table>";
    return html;
}

} // namespace vorn::bench
