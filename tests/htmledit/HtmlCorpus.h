#pragma once
// The documents every load-and-save test runs through: newsletters as mail programs and template
// builders write them, and small documents with the edge cases of the chain's units.

#include <string>
#include <vector>

#include "tests/support/ScratchFolder.h"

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

// Template shapes: text above a nested table in a div in a cell, comments between cells and
// before a nested table, images alone and in links (beside text, on a line of their own), line
// breaks followed by a line end.
inline const std::vector<std::string>& TemplatePages() {
    static const std::vector<std::string> pages = {
        "<table><tr><td>A</td><td><div>Pre<table><tr><td>Hi</td></tr></table></div></td></tr></table>",
        "<table width=\"100%\"><tr><td align=\"center\">\n"
        "<div style=\"padding:20px\">Preheader text<table><tr><td><h1>Title</h1><p>Body "
        "one<br>\n  line two</p></td></tr></table>After</div>\n"
        "</td></tr><tr><!-- row --><td>Left</td><!-- between --><td><img src=\"a.png\" width=\"40\" "
        "alt=\"a\"></td></tr></table>\n<p>Footer<br>\n</p>",
        "<div><p>Intro</p><!-- hero --><table><tr><td><a href=\"#\"><img src=\"b.png\" width=\"30\" "
        "alt=\"b\"></a></td><td>Text<br></td></tr></table><!-- end --></div><p>Last</p>",
        "<table><tr><td><table><tr><td>Inner</td></tr></table>Below<br>\n</td></tr></table>",
        "<table><tr><td>Logo line<a href=\"#\"><img src=\"logo.png\" width=\"560\" height=\"40\" "
        "alt=\"logo\"></a></td></tr><tr><td><a href=\"#\"><img src=\"hero.png\" width=\"560\" height=\"40\" "
        "alt=\"hero\"></a>Caption</td></tr></table>",
    };
    return pages;
}

// Template-shaped pages of our own: nested tables, padded divs and cells, images, comments
// between cells, a br followed by a line end; links and spans holding only a blank (before a
// table, as dots, between words), logos and icons of 61 x 51 and 90 x 90 in cells, text and links.
inline const std::vector<std::string>& WorkingPages() {
    static const std::vector<std::string> pages = {
        "<table width=\"100%\"><tr><!-- row --><td style=\"padding:16px\">"
        "<table><tr><td>Nested <b>one</b></td><!-- gap --><td><img src=\"a.png\" width=\"60\" "
        "height=\"40\"></td></tr></table></td></tr>\n<tr><td><div style=\"padding:20px\"><p>Padded "
        "text<br>\n  more</p></div></td></tr></table>",
        "<div style=\"padding:24px;margin:10px\"><table cellspacing=\"10\"><tr><td>"
        "<table><tr><td><img src=\"logo.png\" width=\"120\" height=\"50\"></td></tr></table>"
        "</td><td>Side</td></tr></table><p>Below <a href=\"#\">link</a></p></div>",
        "<center><table width=\"600\"><tr><td align=\"center\"><!-- hero -->"
        "<table><tr><td><h1>Title</h1></td></tr><tr><td><table><tr><td>Deep</td></tr></table>"
        "</td></tr></table></td></tr></table></center><p>Footer<br />\n</p>",
        "<table width=\"100%\"><tr><td align=\"center\"><a href=\"https://example.org/\">\n</a>\n"
        "<table><tr><td style=\"padding:12px\"><a href=\"https://example.org/go\">Button</a></td></tr>"
        "</table>\n</td></tr>\n<tr><td><p>After the button</p></td></tr></table>",
        "<table><tr><td><img src=\"logo.png\" width=\"61\" height=\"51\"></td><td><a class=\"dot\" "
        "href=\"#one\" style=\"background-color:#e33\"> </a> <a class=\"dot\" href=\"#two\" "
        "style=\"background-color:#3e3\"> "
        "</a>\n<table><tr><td>Menu</td></tr></table></td></tr></table>\n<p>Call us<span "
        "style=\"color:#333\"> "
        "</span>today <span style=\"color:#333\"> </span></p>\n<p><a href=\"#\"><img src=\"icon.png\" "
        "width=\"61\" height=\"51\"></a> Icon text</p>",
        "<img height=\"90\" src=\"a.png\" width=\"90\"><p>Text <img src=\"b.png\" width=\"90\" "
        "height=\"90\"> beside</p><table><tr><td><a href=\"#\"><img src=\"c.png\" width=\"90\" "
        "height=\"90\"></a></td><td><span style=\"color:#333\"> </span></td><td><img src=\"d.png\" "
        "width=\"61\" height=\"51\" style=\"float:right\">Floated</td></tr></table>",
    };
    return pages;
}

// Pages written as web-mail templates and template collections write them: style elements in the
// body and in a cell, body text loose after a heading in a cell, after a paragraph and a heading
// in a div, and between blocks.
inline const std::vector<std::string>& WebMailPages() {
    static const std::vector<std::string> pages = {
        "<body><style>a { color: purple!important; }\n.btn { padding: 8px }</style>\n"
        "<table width=\"100%\"><tr><td style=\"padding:20px\"><h4>Heading 4</h4>Getting started: "
        "write to us.<br><br>More text below the heading.</td></tr>\n"
        "<tr><td><style>.foot { color: #999 }</style><p>Footer line</p>Loose footer text</td></tr>"
        "</table><p>Last</p></body>",
        "<div style=\"font-family:Arial\"><p style=\"color:#c00;font-size:20px\">Red title</p>Plain "
        "text after the title<br>and its second line<h2>Section</h2>Text after the section<div "
        "style=\"font-weight:bold\">Bold note</div>Closing words</div><p>Contact</p><style>p { margin: 0 "
        "}</style><p>Address line</p>",
    };
    return pages;
}

// Every page above and the three newsletters of the fixtures: what the corpus tests of the keys and
// the caret run over.
inline std::vector<std::string> EveryPage() {
    std::vector<std::string> pages = Corpus();
    for (const auto* more : {&Snippets(), &TemplatePages(), &WorkingPages(), &WebMailPages()})
        pages.insert(pages.end(), more->begin(), more->end());
    for (const char* name : {"responsive-div.html", "table-layout.html", "windows-1252.html"})
        pages.push_back(ReadFileBytes(std::string(VORN_SOURCE_DIR) + "/tests/fixtures/newsletters/" + name));
    return pages;
}

} // namespace vorn::test
