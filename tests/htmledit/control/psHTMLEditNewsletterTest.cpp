// Newsletters through the editor control as the composer and a full-document save use it: every
// inline declaration of the input stands in the output as written (html5lib and tinycss2 read
// both), the visible text stays, and one load and save reach the fixed point. Also: editing in
// styled blocks keeps their declarations.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/htmledit/HtmlOracle.h"
#include "tests/htmledit/control/EditorSupport.h"
#include "tests/support/ScratchFolder.h"

namespace vorn {
namespace {

// The path starts at the source directory fixed at build time, so the working directory does not
// matter. The bytes come back undecoded, which lets windows-1252.html reach the editor in its own
// encoding. An empty fixture stops the round-trip test at its first assertion.
std::string Fixture(const std::string& name) {
    return test::ReadFileBytes(std::string(VORN_SOURCE_DIR) + "/tests/fixtures/newsletters/" + name);
}

// A newsletter of many articles as list tools write them: every article a table with its own
// background, cells with inline styles on every one, conditional comments for one mail program,
// vendor properties the style model does not know. Grows until it reaches the given size.
std::string GeneratedNewsletter(size_t bytes) {
    // The list lengths are repeated as the moduli 5 and 6 in the loop, so a colour added or
    // removed here needs its modulus changed too. Background and accent together repeat after 30
    // articles.
    static const char* const backgrounds[] = {"#ffffff", "#fdfaf3", "#f3f8fd", "#ffffff", "#f7f7f7"};
    static const char* const accents[] = {"#1a5fb4", "#c64600", "#26a269", "#613583", "#a51d2d", "#0f6b75"};
    // The outer table, its row and its cell stay open here. The articles go inside that cell, and
    // the text appended after the loop closes them.
    std::string html =
        "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\">\r\n<title>The Weekly "
        "Ledger</title>\r\n<style>\r\n  .article td { font-family: Arial, sans-serif; }\r\n"
        "  @media only screen and (max-width:480px) { .article { width:100% !important; } }\r\n"
        "</style>\r\n</head>\r\n<body style=\"margin:0; padding:0; background-color:#e9ecef;\">\r\n"
        "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" style=\"background-color:#e9ecef; "
        "width:100%; mso-table-lspace:0pt;\">\r\n<tr><td align=\"center\" style=\"padding:20px 8px; "
        "vertical-align:top;\">\r\n";
    // The size is tested before each article, so the last one is always written whole and the
    // result ends somewhat above the requested size. A size below that of the head gives no
    // articles. Nothing here is random: the same size gives the same text on every run.
    for (int i = 0; html.size() < bytes; ++i) {
        const std::string n = std::to_string(i + 1);
        const std::string background = backgrounds[i % 5];
        const std::string accent = accents[i % 6];
        // The padding cycles through 12, 14, 16 and 18, since % and * bind from left to right: for
        // i = 5, 5 % 4 is 1 and the padding is 14.
        const std::string pad = std::to_string(12 + i % 4 * 2);
        // Articles are bracketed in groups of 25: this comes before i = 0, 25, 50 and its
        // counterpart after i = 24, 49, 74. Each piece is a complete HTML comment, so a parser
        // that ignores the condition sees no extra table.
        if (i % 25 == 0)
            html += "<!--[if mso]><table width=\"600\" cellpadding=\"0\" "
                    "cellspacing=\"0\"><tr><td><![endif]-->\r\n";
        // As an example, i = 4 gives article 5 with background #f7f7f7, accent #a51d2d, padding
        // 12px, a radius of 2px (4 % 3 * 2) and "moved 4 points".
        html +=
            "<table class=\"article\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" style=\"width:600px; "
            "max-width:600px; background:" +
            background + "; border-bottom:1px solid #dee2e6; border-radius:" + std::to_string(i % 3 * 2) +
            "px;\">\r\n<tr>\r\n<td width=\"120\" style=\"width:120px; padding:" + pad +
            "px; vertical-align:top; line-height:0; font-size:0;\"><img src=\"https://ledger.example/i/" + n +
            ".jpg\" width=\"120\" height=\"90\" alt=\"Picture " + n +
            "\" style=\"display:block; width:120px; height:90px; border:0; object-fit:cover;\"></td>\r\n"
            "<td style=\"padding:" +
            pad + "px " + pad + "px " + pad +
            "px 0; vertical-align:top; font-family:Arial, Helvetica, sans-serif; color:#212529; "
            "mso-line-height-rule:exactly; line-height:20px;\">\r\n<h2 style=\"margin:0 0 6px 0; "
            "font-size:18px; line-height:24px; color:" +
            accent + ";\">Article " + n +
            ": notes from the market</h2>\r\n<p style=\"margin:0 0 8px 0; "
            "font-size:14px; line-height:20px; color:#495057; text-align:justify; hyphens:auto;\">Prices " +
            "moved " + std::to_string(i % 7) +
            " points on Tuesday; analysts &amp; traders disagree on why. "
            "Number " +
            n +
            " of our series looks at the ledger behind the headlines.</p>\r\n<p style=\"margin:0; "
            "font-size:13px;\"><a href=\"https://ledger.example/a/" +
            n + "\" style=\"color:" + accent +
            "; text-decoration:none; font-weight:bold; border-bottom:1px dotted " + accent +
            ";\">Read more &raquo;</a></p>\r\n</td>\r\n</tr>\r\n</table>\r\n";
        if (i % 25 == 24) html += "<!--[if mso]></td></tr></table><![endif]-->\r\n";
    }
    html += "<p style=\"margin:16px 0 0 0; font-size:11px; color:#868e96; text-align:center; "
            "-webkit-text-size-adjust:none;\">The Weekly Ledger &middot; unsubscribe at any time.</p>\r\n"
            "</td></tr></table>\r\n</body></html>\r\n";
    return html;
}

// Name only labels failures; Html is the input exactly as loaded, before any save.
struct TNewsletter {
    std::string Name;
    std::string Html;
};

// The list is built on the first call and kept until the program ends, so the files are read and
// the large pages generated once, and the returned reference stays valid.
const std::vector<TNewsletter>& Newsletters() {
    static const std::vector<TNewsletter> all = {
        {"table-layout.html", Fixture("table-layout.html")},
        {"responsive-div.html", Fixture("responsive-div.html")},
        {"windows-1252.html", Fixture("windows-1252.html")},
        {"generated 200 KB", GeneratedNewsletter(200 * 1024)},
        {"generated 2 MB", GeneratedNewsletter(2 * 1024 * 1024)},
    };
    return all;
}

// Load, save, load the saved text, save again: as the composer keeps a body, and as a whole
// document. The oracle compares each input with its first save.
TEST(HTMLEditNewsletterTest, EveryInlineDeclarationAndTheTextSurviveAndOneRoundIsTheFixedPoint) {
    // Both arrays are indexed by the bool full: 0 holds the body saves, 1 the whole documents.
    // pairs is flat, input then first save, while names has one entry per pair, so five letters
    // give ten texts and five names.
    std::vector<std::string> pairs[2];
    std::vector<std::string> names[2];
    for (const TNewsletter& letter : Newsletters()) {
        ASSERT_FALSE(letter.Html.empty()) << letter.Name;
        for (const bool full : {false, true}) {
            SCOPED_TRACE(letter.Name + (full ? " (whole document)" : " (body)"));
            test::TEditor e;
            e->LoadFromString(letter.Html, true, true);
            ASSERT_FALSE(e->LoadFailed()) << e->LoadErrorMessage();
            const std::string first = e->SaveToString(full, true);
            // The same editor takes its own output back with the same load flags, so a difference
            // in the second save can only come from the saved text or from state kept across
            // loads.
            e->LoadFromString(first, true, true);
            ASSERT_FALSE(e->LoadFailed()) << e->LoadErrorMessage();
            const std::string second = e->SaveToString(full, true);
            // Compared inside EXPECT_TRUE so that a failure prints the short message and not two
            // texts of up to megabytes.
            EXPECT_TRUE(second == first) << "the second save differs from the first";
            pairs[full].push_back(letter.Html);
            pairs[full].push_back(first);
            names[full].push_back(letter.Name + (full ? " (whole document)" : " (body)"));
        }
    }
    // The body's content has no body element: its style goes with the document.
    for (const bool full : {false, true}) {
        // The oracle runs once per mode over all the pairs gathered above, not once per letter,
        // and answers with one line for each pair.
        const std::vector<std::string> verdicts =
            test::OracleLines("inline_styles.py", full ? "compare" : "content", pairs[full]);
        // Must hold before the loop, which uses the index of a verdict to look up its name.
        ASSERT_EQ(verdicts.size(), names[full].size());
        for (size_t i = 0; i < verdicts.size(); ++i)
            EXPECT_EQ(verdicts[i], "ok") << names[full][i];
    }
}

TEST(HTMLEditNewsletterTest, EditingKeepsTheDeclarationsAsWritten) {
    // The form in which a block's style is saved: the declarations in their order with values
    // untouched, but no space after a colon or semicolon, and a semicolon after the last one too.
    // The input below is spaced differently on purpose.
    const std::string styled = "background:#ff0000;line-height:20px;color:#00ff00;display:block;"
                               "border-radius:4px;max-width:600px;";
    const std::string input =
        "<p style=\"background:#ff0000; line-height:20px; color:#00ff00; display:block; "
        "border-radius:4px; max-width:600px\">Hello world</p>"
        "<table style=\"background:#ffffff\"><tr><td style=\"vertical-align:top\">cell</td>"
        "</tr></table>";
    const std::string table =
        "<table style=\"background:#ffffff;\"><tr><td style=\"vertical-align:top;\">cell</td>"
        "</tr></table>";
    struct TCase {
        const char* Edit;
        std::function<void(test::TEditor&)> Run;
        std::string Expected;
    };
    const TCase cases[] = {
        {"nothing", [](test::TEditor&) {}, "<p style=\"" + styled + "\">Hello world</p>" + table},
        {"typing", [](test::TEditor& e) { e.Type("Oh "); },
         "<p style=\"" + styled + "\">Oh Hello world</p>" + table},
        {"Enter in the middle",
         [](test::TEditor& e) {
             // The caret starts before "Hello", so five steps put it before the space. Enter then
             // gives both halves the full style, and the second one starts at "world" without that
             // space.
             e.Times(5, pkRight);
             e.Key(pkReturn);
         },
         "<p style=\"" + styled + "\">Hello</p><p style=\"" + styled + "\">world</p>" + table},
        {"bold over a word",
         [](test::TEditor& e) {
             // The third argument extends the selection, here over "Hello".
             e.Times(5, pkRight, true);
             e->ToggleSpan("b");
         },
         "<p style=\"" + styled + "\"><b>Hello</b> world</p>" + table},
        {"centring", [](test::TEditor& e) { e->SetTextAlignment(2); },
         "<p style=\"" + styled + "text-align:center;\">Hello world</p>" + table},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Edit);
        test::TEditor e;
        // Set before the load, on an editor made afresh for each case, so no case sees the options
        // or edits of another.
        e->CodeGeneratorOptions().SetPutNBSPIntoEmptyBlocks(false);
        e.Load(input);
        c.Run(e);
        EXPECT_EQ(e.Flat(), c.Expected);
    }
}

TEST(HTMLEditNewsletterTest, InlineStylesAreOneOnlyWhenTheyAreWrittenAlike) {
    test::TEditor e;
    // lime and #00ff00 are the same colour, yet they get different ids: the value's spelling
    // counts. Spaces around the parts and a closing semicolon do not, as the third call shows.
    const int lime = e->InternalStyleId("color:lime");
    EXPECT_NE(e->InternalStyleId("color:#00ff00"), lime);
    EXPECT_EQ(e->InternalStyleId(" color : lime ; "), lime);
    const int plain = e->InternalStyleId("color:red");
    const int rounded = e->InternalStyleId("color:red; border-radius:4px");
    EXPECT_NE(rounded, plain);
    EXPECT_NE(e->InternalStyleId("color:red; border-radius:8px"), rounded);
    // Going back from the id gives the normalised text, without the space and with a final
    // semicolon.
    EXPECT_EQ(e->StyleCallbacks().StyleIdToDeclarations(rounded), "color:red;border-radius:4px;");
    // Tags with such styles keep them apart.
    e.Load("<p><span style=\"color:red\">a</span><span style=\"color:red; border-radius:4px\">b</span>"
           "<span style=\"color:#00ff00\">c</span><span style=\"color:lime\">d</span></p>");
    // Unlike the paragraph styles in the test above, the span styles come back with their original
    // spacing and no added semicolon. The neighbours c and d stay two spans although they show the
    // same colour.
    EXPECT_EQ(e.Flat(),
              "<p><span style=\"color:red\">a</span><span style=\"color:red; border-radius:4px\">b</span>"
              "<span style=\"color:#00ff00\">c</span><span style=\"color:lime\">d</span></p>");
}

} // namespace
} // namespace vorn
