#pragma once
// The documents every load-and-save test runs through: newsletters as mail programs and template
// builders write them, and small documents with the edge cases of the chain's units.

#include <string>
#include <vector>

namespace vorn::test {

// A responsive newsletter template indented with tabs, CR LF line ends: a hidden preheader, nested
// 600px tables, a button, minimised attributes, a quoted font family written with entities, ">" in
// a title, and a sending service's merge tags in the footer's links.
inline const std::string& NewsletterTemplate() {
    static const std::string text =
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
        "<head>\r\n"
        "\t<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n"
        "\t<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\r\n"
        "\t<title>Harbour Books &mdash; October</title>\r\n"
        "\t<style type=\"text/css\">\r\n"
        "\t\tbody { margin: 0; padding: 0; }\r\n"
        "\t\t@media only screen and (max-width: 600px) {\r\n"
        "\t\t\t.wrapper { width: 100% !important; }\r\n"
        "\t\t}\r\n"
        "\t</style>\r\n"
        "</head>\r\n"
        "<body style=\"margin:0; padding:0; background-color:#eef1f4;\">\r\n"
        "\t<div style=\"display:none; max-height:0; overflow:hidden;\">New arrivals, a reading night and 20% "
        "off maps.</div>\r\n"
        "\t<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" bgcolor=\"#eef1f4\">\r\n"
        "\t\t<tr>\r\n"
        "\t\t\t<td align=\"center\" style=\"padding:20px 10px;\">\r\n"
        "\t\t\t\t<table class=\"wrapper\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
        "style=\"width:600px; background-color:#ffffff;\">\r\n"
        "\t\t\t\t\t<tr>\r\n"
        "\t\t\t\t\t\t<td align=\"right\" nowrap style=\"padding:8px 24px; font-size:11px; "
        "color:#8a8f96;\">\r\n"
        "\t\t\t\t\t\t\t<a href=\"https://example.net/view/{{id}}\" title=\"Open &gt; in browser\" "
        "style=\"color:#8a8f96;\">View it in your browser</a>\r\n"
        "\t\t\t\t\t\t</td>\r\n"
        "\t\t\t\t\t</tr>\r\n"
        "\t\t\t\t\t<tr>\r\n"
        "\t\t\t\t\t\t<td style=\"padding:24px; font-family: &quot;Source Sans Pro&quot;, Arial, sans-serif; "
        "font-size:16px; line-height:24px; color:#2b2f33;\">\r\n"
        "\t\t\t\t\t\t\t<h1 style=\"margin:0 0 12px 0; font-size:26px;\">Autumn at the harbour</h1>\r\n"
        "\t\t\t\t\t\t\t<p style=\"margin:0 0 16px 0;\">Dear reader,\t the nights are longer and the\r\n"
        "\t\t\t\t\t\t\tshelves are full &ndash; come in and browse.</p>\r\n"
        "\t\t\t\t\t\t\t<table cellpadding=\"0\" cellspacing=\"0\" border=\"0\">\r\n"
        "\t\t\t\t\t\t\t\t<tr>\r\n"
        "\t\t\t\t\t\t\t\t\t<td bgcolor=\"#1f6f8b\" style=\"border-radius:4px; padding:12px 22px;\">\r\n"
        "\t\t\t\t\t\t\t\t\t\t<a href=\"https://example.net/shop?utm_source=news&amp;utm_medium=email\" "
        "style=\"color:#ffffff; text-decoration:none; font-weight:bold;\">Shop the new arrivals</a>\r\n"
        "\t\t\t\t\t\t\t\t\t</td>\r\n"
        "\t\t\t\t\t\t\t\t</tr>\r\n"
        "\t\t\t\t\t\t\t</table>\r\n"
        "\t\t\t\t\t\t</td>\r\n"
        "\t\t\t\t\t</tr>\r\n"
        "\t\t\t\t\t<tr>\r\n"
        "\t\t\t\t\t\t<td style=\"padding:0 24px 24px 24px;\">\r\n"
        "\t\t\t\t\t\t\t<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">\r\n"
        "\t\t\t\t\t\t\t\t<tr>\r\n"
        "\t\t\t\t\t\t\t\t\t<td width=\"50%\" valign=\"top\" style=\"padding-right:8px;\"><img "
        "src=\"https://example.net/img/maps.jpg\" width=\"268\" alt=\"Old maps\" style=\"display:block; "
        "border:0;\"></td>\r\n"
        "\t\t\t\t\t\t\t\t\t<td width=\"50%\" valign=\"top\" style=\"padding-left:8px;\"><p "
        "style=\"margin:0;\">Reading night: Thursday,\t7&nbsp;pm.</p></td>\r\n"
        "\t\t\t\t\t\t\t\t</tr>\r\n"
        "\t\t\t\t\t\t\t</table>\r\n"
        "\t\t\t\t\t\t</td>\r\n"
        "\t\t\t\t\t</tr>\r\n"
        "\t\t\t\t\t<tr>\r\n"
        "\t\t\t\t\t\t<td align=\"center\" style=\"padding:16px 24px; font-size:12px; color:#8a8f96; "
        "background-color:#f6f7f9;\">\r\n"
        "\t\t\t\t\t\t\t<p style=\"margin:0;\">Harbour Books, 4 Quay Street</p>\r\n"
        "\t\t\t\t\t\t\t<p style=\"margin:0;\"><a href=\"<%asm_global_unsubscribe_raw_url%>\" "
        "style=\"color:#2277ee;\">Unsubscribe</a> | <a href=\"<%asm_preferences_raw_url%>\" "
        "style=\"color:#2277ee;\">Preferences</a></p>\r\n"
        "\t\t\t\t\t\t</td>\r\n"
        "\t\t\t\t\t</tr>\r\n"
        "\t\t\t\t</table>\r\n"
        "\t\t\t</td>\r\n"
        "\t\t</tr>\r\n"
        "\t</table>\r\n"
        "</body>\r\n"
        "</html>\r\n";
    return text;
}

// A transactional template of some tens of KB, as builders write them: sections of nested tables
// with spacer cells, a hidden preheader, conditional comments, empty inline elements (a mobile line
// break, a link and a styled span without text, an empty link in a span), a named anchor, no-break
// spaces beside comments and line breaks, and a stray row start.
inline const std::string& SpacerTemplate() {
    static const std::string text = [] {
        std::string h =
            "<!DOCTYPE html>\r\n<html lang=\"en\">\r\n<head>\r\n\t<meta charset=\"utf-8\">\r\n"
            "\t<style>\r\n\t\t@media screen and (max-width:480px) { .em_br { display:block !important; } }"
            "\r\n\t</style>\r\n</head>\r\n<body style=\"margin:0;\">\r\n"
            "<a name=\"top\"></a>\r\n"
            "<span style=\"display:none;font-size:0;line-height:0;\">Your receipt "
            "&#8203;&zwnj;&nbsp;</span>\r\n"
            "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
            "border=\"0\">\r\n";
        for (int s = 1; s <= 24; ++s) {
            const std::string n = std::to_string(s);
            h += "\t<tr>\r\n\t\t<td align=\"center\" bgcolor=\"#f2f4f6\">\r\n"
                 "\t\t\t<!--[if mso]><table width=\"600\"><tr><td><![endif]-->\r\n"
                 "\t\t\t<table width=\"600\" style=\"width:600px;max-width:600px;\" cellpadding=\"0\" "
                 "cellspacing=\"0\">\r\n"
                 "\t\t\t\t<tr><td height=\"24\" style=\"font-size:0;line-height:0;\">&nbsp;</td></tr>\r\n"
                 "\t\t\t\t<tr>\r\n\t\t\t\t\t<td style=\"padding:0 30px;font-family:Arial,sans-serif;\">\r\n"
                 "\t\t\t\t\t\t<table width=\"100%\"><tr>\r\n"
                 "\t\t\t\t\t\t\t<td width=\"60%\" style=\"font-size:15px;color:#333;\">Order line " +
                 n +
                 ":<span class=\"em_br\"></span> paper, ink and a map\r\n"
                 "\t\t\t\t\t\t\t\t<a href=\"#\"></a><span style=\"color:#999;\"></span> &ndash; "
                 "<a href=\"https://example.org/order/" +
                 n +
                 "\" style=\"color:#1a73e8;\">details</a><br>&nbsp;<br>\r\n"
                 "\t\t\t\t\t\t\t</td>\r\n"
                 "\t\t\t\t\t\t\t<td width=\"40%\" align=\"right\">&#xA0; <!-- price -->" +
                 n +
                 ".00&nbsp;EUR<span><a href=\"#\"></a></span></td>\r\n"
                 "\t\t\t\t\t\t</tr></table>\r\n"
                 "\t\t\t\t\t</td>\r\n\t\t\t\t</tr>\r\n"
                 "\t\t\t\t<tr><td style=\"font-size:1px;\">&nbsp;<!--spacer--></td></tr>\r\n"
                 "\t\t\t</table>\r\n\t\t\t<!--[if mso]></td></tr></table><![endif]-->\r\n"
                 "\t\t</td>\r\n\t</tr>\r\n";
            if (s % 8 == 0) h += "\t<tr>\r\n"; // a stray row start
        }
        h += "</table>\r\n<p style=\"font-size:11px;\">Sent to %%EMAIL%%. <a href=\"#top\">Top</a></p>\r\n"
             "</body>\r\n</html>\r\n";
        return h;
    }();
    return text;
}

// Newsletters as mail programs and template builders write them.
inline const std::vector<std::string>& Corpus() {
    static const std::vector<std::string> corpus = {
        // A mail template: conditional comments, nested layout tables, inline styles with "#fff"
        // and "50%", a font tag between table and tr, a comment without a space.
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\">\r\n"
        "<html><head><meta charset=utf-8><meta name=\"viewport\" content=\"width=device-width\">\r\n"
        "<title>News &amp; Views</title>\r\n"
        "<style type=\"text/css\">\r\n\tbody { background: #fff; }\r\n\t.col { width: 50%; }\r\n</style>\r\n"
        "<!--[if mso]><style>table {border-collapse:collapse;}</style><![endif]-->\r\n"
        "</head>\r\n<body style=\"margin:0; background-color:#fff\">\r\n"
        "<!--[if mso]><table width=\"600\"><tr><td><![endif]-->\r\n"
        "<table width=\"100%\" cellpadding=\"0\" style=\"width:50%; color:#333\">\r\n"
        "<font face=\"Arial\">\r\n<tr><td class=\"col\" style=\"padding:10px\">\r\n"
        "<h1>Spring issue</h1><!--hero-->\r\n<p>It&rsquo;s here &#x2019; &mdash; at last.</p>\r\n"
        "<table><tr><td>Inner <b>bold</b></td><td><img src=\"a.png\" width=120 "
        "alt=\"A\"></td></tr></table>\r\n"
        "</td></tr></font>\r\n</table>\r\n<!--[if mso]></td></tr></table><![endif]-->\r\n</body></html>\r\n",
        // Omitted end tags, br, center, a stray "<", LF line ends, Polish and Greek.
        "<html>\n<body>\n<center><p>Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 "
        "ja\xC5\xBA\xC5\x84"
        "<p>\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xE1\xBD\xB3\xCF\x81\xCE\xB1<br>a < b and c > d\n"
        "<p>Emoji \xF0\x9F\x8E\x89 and &nbsp;spaces&nbsp;&nbsp;here.</p></center>\n"
        "<ul><li>one<li>two <i>italic</ul>\n"
        "<table><tr><td>1<td>2<tr><td>3</table>\n</body>\n</html>\n",
        // A fragment with list items outside a list, script and title in the body, a link and a
        // comment without a space, CR LF and a trailing unclosed inline tag.
        "<div>Intro<li>loose item</li><script>var a = '<p>x</p>';</script>"
        "<title>hidden</title><a href=\"http://example.org/?a=1&amp;b=2\">link</a>"
        "<!--x--><p>Last <span style=\"color:#f00\">words\r\n",
        // Text directly in a table, tags in the wrong order, an unknown tag, entities of every kind.
        "<body><table>Stray<tr><td>cell</td></tr></table><p><b><i>crossed</b> tags</i></p>"
        "<blink>old</blink> &copy; &euro; &#8482; &lt;tag&gt; &quot;q&quot; 100%</body>",
        NewsletterTemplate(),
        SpacerTemplate(),
    };
    return corpus;
}

// Small documents for the round trip: the edge cases of the units.
inline const std::vector<std::string>& Snippets() {
    static const std::vector<std::string> snippets = {
        "<p></p>",
        "<p> </p><p>&nbsp;</p>",
        "<table><tr><td></td><td>x</td></tr></table>",
        "<p>a&amp;b&nbsp;c &lt;&gt; &trade;</p>",
        "<p>" + std::string(30, 'w') + " " + std::string(30, 'v') + " " + std::string(30, 'u') + "</p>",
        "<ul><li>a<ol><li>b</li></ol></li></ul>",
        "<blockquote><p>q <br /> r</p></blockquote>",
        "<p><a name=\"top\"></a>x<!-- comment > with gt --></p>",
        "<html><head><title>T &lt;1&gt;</title><style>\tp { x: url(\"&amp;\") "
        "}</style></head><body><p>x</p></body></html>",
        "<p>\t tab</p>",
    };
    return snippets;
}

} // namespace vorn::test
