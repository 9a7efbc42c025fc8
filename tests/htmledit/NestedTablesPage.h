#pragma once
// A newsletter of the shape template builders write, about 30 KB: a 600px wrapper table whose rows
// hold tables nested three to five deep beside text cells, with headings, paragraphs, images,
// buttons (a link in a one-cell table) and spacer cells. Clicks beside the nested tables and the
// cursor keys out of them are what the editor must answer quickly on it.

#include <string>

namespace vorn::test {

inline std::string NestedTablesPage() {
    std::string html =
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\">\r\n"
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n"
        "<title>The Orchard Post</title>\r\n"
        "<style type=\"text/css\">body { margin:0; padding:0; } .inner td { font-size:14px; }</style>\r\n"
        "</head>\r\n<body style=\"margin:0; padding:0; background-color:#f2f2ef;\">\r\n"
        "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" bgcolor=\"#f2f2ef\"><tr>"
        "<td align=\"center\" style=\"padding:16px 8px;\">\r\n"
        "<table class=\"wrapper\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
        "style=\"width:600px; background-color:#ffffff;\">\r\n"
        "<tr><td style=\"padding:12px 20px;\"><table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
        "border=\"0\"><tr><td width=\"50%\"><img src=\"https://example.org/logo.png\" width=\"140\" "
        "height=\"40\" alt=\"The Orchard Post\" style=\"display:block;\"></td><td width=\"50%\" "
        "align=\"right\" style=\"font-size:12px;\"><a href=\"https://example.org/view\">View online</a> | "
        "<a href=\"https://example.org/shop\">Shop</a></td></tr></table></td></tr>\r\n";
    const char* titles[] = {"Apples of the season",    "The cider press opens",  "Pruning in the frost",
                            "A walk through the rows", "Jam from the windfalls", "Bees in the blossom",
                            "Grafting old varieties",  "The harvest market",     "Cellar and storage",
                            "Hedges and wildlife",     "Planting the new rows"};
    const std::string words = "Crisp mornings bring the pickers out early; the ladders go up "
                              "against the oldest trees and the baskets fill by noon. ";
    for (int s = 0; s < 11; ++s) {
        const std::string n = std::to_string(s + 1);
        const std::string title = titles[s];
        // A spacer row between the sections.
        html += "<tr><td height=\"20\" style=\"font-size:0; line-height:0;\">&nbsp;</td></tr>\r\n";
        // The section: a nested table (three deep, and in every other section five) in the left
        // cell, text beside it in the right one.
        const int depth = s % 2 == 0 ? 3 : 5;
        html += "<tr><td style=\"padding:0 20px;\"><table class=\"inner\" width=\"100%\" cellpadding=\"0\" "
                "cellspacing=\"0\" border=\"0\"><tr><td width=\"300\" valign=\"top\">";
        // Each level as wide as the one around it, in a padded cell: as in many templates, it does
        // not fit and widens its column.
        for (int d = 1; d < depth; ++d)
            html += "<table width=\"300\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr>"
                    "<td style=\"padding:4px;\">";
        html += "<h2 style=\"margin:0 0 8px 0; font-size:18px;\">" + title + "</h2>";
        html += "<img src=\"https://example.org/img/" + n + ".jpg\" width=\"260\" height=\"120\" alt=\"" +
                title + "\" style=\"display:block;\">";
        html += "<p style=\"margin:8px 0;\">" + words + "</p>";
        // The button: a link in a one-cell table.
        html += "<table cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr><td bgcolor=\"#5a7d2a\" "
                "style=\"padding:10px 18px; border-radius:3px;\"><a href=\"https://example.org/read/" +
                n + "\" style=\"color:#ffffff; text-decoration:none;\">Read more</a></td></tr></table>";
        for (int d = 1; d < depth; ++d)
            html += "</td></tr></table>";
        html += "</td><td width=\"20\" style=\"font-size:0;\">&nbsp;</td><td valign=\"top\">";
        html += "<h3 style=\"margin:0 0 6px 0;\">In the orchard, part " + n + "</h3>";
        for (int p = 0; p < 3; ++p)
            html += "<p style=\"margin:0 0 10px 0;\">" + words + words + "</p>";
        html += "<p style=\"margin:0;\"><strong>Open daily</strong> from nine to five, <em>Sundays</em> "
                "till one.</p>";
        html += "</td></tr></table></td></tr>\r\n";
        // A row of two nested cards side by side under every other section.
        if (s % 2 == 1) {
            html += "<tr><td style=\"padding:10px 20px;\"><table width=\"100%\" cellpadding=\"0\" "
                    "cellspacing=\"0\" border=\"0\"><tr>";
            for (int c = 0; c < 2; ++c)
                html += "<td width=\"50%\" valign=\"top\" style=\"padding:6px;\"><table width=\"100%\" "
                        "cellpadding=\"8\" cellspacing=\"0\" border=\"0\" bgcolor=\"#eef3e6\"><tr><td>"
                        "<p style=\"margin:0;\">Card " +
                        std::to_string(c + 1) + ": " + words + "</p></td></tr></table></td>";
            html += "</tr></table></td></tr>\r\n";
        }
    }
    html += "<tr><td height=\"24\" style=\"font-size:0; line-height:0;\">&nbsp;</td></tr>\r\n"
            "<tr><td align=\"center\" style=\"padding:16px 20px; font-size:11px; color:#888888; "
            "background-color:#f7f7f4;\"><p style=\"margin:0;\">The Orchard Post, Mill Lane 3</p>"
            "<p style=\"margin:0;\"><a href=\"https://example.org/unsubscribe\">Unsubscribe</a> | "
            "<a href=\"https://example.org/preferences\">Preferences</a></p></td></tr>\r\n"
            "</table>\r\n</td></tr></table>\r\n</body></html>\r\n";
    return html;
}

} // namespace vorn::test
