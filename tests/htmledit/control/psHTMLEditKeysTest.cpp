// Enter, Backspace, Delete and Tab on loaded pages, as the widget gets them: they split, join and
// delete beside nested tables, comments and linked images as they do elsewhere, fail no
// consistency check, and undo brings every page back to its save after the load.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/htmledit/CheckFailures.h"
#include "tests/htmledit/HtmlCorpus.h"
#include "tests/htmledit/control/EditorSupport.h"

namespace vorn {
namespace {

using test::TemplatePages;

// An image too wide to share a line with text in the 600 pixels of the test editor.
const std::string WideImage = "<img src=\"a.png\" width=\"560\" height=\"20\">";
const std::string WideImageSaved = "<img src=\"a.png\" width=\"560\" height=\"20\" />";

void ToLineEnd(test::TEditor& e, int down) {
    e.Key(pkHome, false, true);
    e.Times(down, pkDown);
    e.Key(pkEnd);
}

// What keys left: failed checks by message, and exceptions that ran out of the control.
struct TKeyRun {
    std::map<std::string, int> Checks;
    int Escaped = 0;
};

// Presses a key (or types), counting what runs out of the control instead of ending the run.
void Press(TKeyRun& run, const std::function<void()>& key) {
    try {
        key();
    } catch (const std::exception&) {
        ++run.Escaped;
    }
}

TEST(HTMLEditKeysTest, EditingKeysBesideNestedTablesAndLinkedImages) {
    struct TCase {
        const char* Name;
        std::string Html;
        std::function<void(test::TEditor&)> Do;
        std::string Expected;
    };
    const std::string nested = "<table><tr><td>Hi</td></tr></table>";
    const TCase cases[] = {
        // Enter splits the div between the text and the nested table and gives the cursor an
        // empty line above the table: what is typed next stands there, not in the nested cell.
        {"Enter after text followed by a nested table in a div in a cell",
         "<table><tr><td>A</td><td><div>Pre" + nested + "</div></td></tr></table>",
         [](test::TEditor& e) {
             ToLineEnd(e, 1);
             e.Type("x");
             e.Key(pkReturn);
             e.Type("y");
         },
         "<table><tr><td>A</td><td><div>Prex</div><div>y" + nested + "</div></td></tr></table>"},
        // The empty line is never saved, as the one Up makes beside a nested table.
        {"Enter before blanks and a nested table with text after it", "<div>Pre " + nested + " post</div>",
         [](test::TEditor& e) {
             ToLineEnd(e, 0);
             e.Key(pkReturn);
         },
         "<div>Pre</div><div>" + nested + " post</div>"},
        {"Enter in a list item before a nested table", "<ul><li>A" + nested + "</li></ul>",
         [](test::TEditor& e) {
             ToLineEnd(e, 0);
             e.Key(pkReturn);
             e.Type("y");
         },
         "<ul><li>A</li><li>y" + nested + "</li></ul>"},
        // In a cell Enter breaks the line.
        {"Enter in a cell before a nested table", "<table><tr><td>Pre" + nested + "</td></tr></table>",
         [](test::TEditor& e) {
             ToLineEnd(e, 0);
             e.Key(pkReturn);
             e.Type("y");
         },
         "<table><tr><td>Pre<br />y" + nested + "</td></tr></table>"},
        // The image in a link (a span, after a comment) on the next line is what Delete deletes.
        {"Delete at a cell's line end before a linked image",
         "<table><tr><td>Text<a href=\"#\">" + WideImage + "</a></td></tr></table>",
         [](test::TEditor& e) {
             ToLineEnd(e, 0);
             e.Key(pkDelete);
         },
         "<table><tr><td>Text</td></tr></table>"},
        {"Delete before a comment and an image in a span",
         "<p>Text <!-- c --><span>" + WideImage + "</span></p>",
         [](test::TEditor& e) {
             ToLineEnd(e, 0);
             e.Key(pkDelete);
         },
         "<p>Text<!-- c --></p>"}, // the blank at the line's end goes, as a load of the page drops it
        {"Backspace after a linked image", "<p><a href=\"#\">" + WideImage + "</a>Text</p>",
         [](test::TEditor& e) {
             ToLineEnd(e, 0);
             e.Key(pkBackspace);
         },
         "<p>Text</p>"},
        // An image nearer than a line break goes first.
        {"Delete before an image that a line break follows", "<p>A<img src=\"a.png\" width=\"20\"><br>B</p>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkRight);
             e.Key(pkDelete);
         },
         "<p>A<br />B</p>"},
        {"Delete at the very end of the document", "<p>Text</p>" + nested,
         [](test::TEditor& e) {
             e.Key(pkEnd, false, true);
             e.Key(pkDelete);
         },
         "<p>Text</p>" + nested},
        // The row Tab adds after the last cell is an edit like any other.
        {"Tab in the last cell, then Ctrl+Z", "<table><tr><td>A</td><td>B</td></tr></table>",
         [](test::TEditor& e) {
             ToLineEnd(e, 0);
             e.Times(2, pkTab);
             e.Key('Z', false, true);
         },
         "<table><tr><td>A</td><td>B</td></tr></table>"},
        {"Backspace at the very start of the document", "<p>Text</p>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkBackspace);
         },
         "<p>Text</p>"},
        // The item's nested items move out with it, also those without a text line of their own:
        // a list is never left inside the paragraph.
        {"Backspace at the start of an item holding an empty nested item",
         "<ul><li>a<ol><li>&nbsp;</li></ol></li></ul>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkBackspace);
             e.Key(pkEnd);
             e.Key(pkReturn);
         },
         "<p>a</p><p>&nbsp;</p><ul><li>&nbsp;</li></ul>"},
        {"Backspace at the start of an item holding nested items that start with a block",
         "<ul><li>a<ol><li><p>q</p></li><li>" + nested + "</li><li>r</li></ol></li></ul>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkBackspace);
         },
         "<p>a</p><ul><li><p>q</p></li><li>" + nested + "</li><li>r</li></ul>"},
        {"Backspace at the start of an item holding two nested lists",
         "<ul><li>a<ol><li>b</li><li>c</li></ol><ul><li>d</li></ul></li><li>e</li></ul>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkBackspace);
         },
         "<p>a</p><ul><li>b</li><li>c</li><li>d</li><li>e</li></ul>"},
        // What the item holds beside its first line stays in order, the blocks out of the list as
        // blocks of their own: no paragraph holds a block, no line is joined to another.
        {"Backspace at the start of an item holding a nested list and a block",
         "<ul><li>a<ol><li>b</li></ol><p>tail</p></li><li>e</li></ul>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkBackspace);
             e.Type("x");
         },
         "<p>xa</p><ul><li>b</li></ul><p>tail</p><ul><li>e</li></ul>"},
        // A comment alone between the nested list and the block stays in the list, no paragraph.
        {"Backspace at the start of an item holding a nested list, a comment and a block",
         "<ul><li>a<ol><li>b</li></ol><!-- c --><p>tail</p></li></ul>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkBackspace);
         },
         "<p>a</p><ul><li>b</li><!-- c --></ul><p>tail</p>"},
        {"Backspace at the start of an item holding a block", "<ul><li>a<div>b</div>c</li></ul>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkBackspace);
         },
         "<p>a</p><div>b</div><p>c</p>"},
        {"Backspace at the start of an item with a line after its nested list",
         "<ul><li>a<ol><li>b</li></ol>tail</li></ul>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkBackspace);
         },
         "<p>a</p><ul><li>b</li></ul><p>tail</p>"},
        {"Backspace at the start of the line after a nested list",
         "<ul><li>a<ol><li>b</li></ol>tail</li></ul>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Times(2, pkDown);
             e.Key(pkHome);
             e.Key(pkBackspace);
             e.Type("x");
         },
         "<p>a</p><ul><li>b</li></ul><p>xtail</p>"},
        // A row without cells (a stray row start) takes no text: the paragraph after the table
        // joins the last cell, or stays where it is when the table has none.
        {"Backspace at the start of a paragraph after a row without cells",
         "<table><tr><td>a</td></tr><tr></tr><tr></tr></table><p>b</p>",
         [](test::TEditor& e) {
             e.Key(pkEnd, false, true);
             e.Key(pkHome);
             e.Key(pkBackspace);
         },
         "<table><tr><td>ab</td></tr><tr></tr><tr></tr></table>"},
        {"Backspace at the start of a paragraph after a table without cells",
         "<table><tr></tr></table><p>b</p>",
         [](test::TEditor& e) {
             e.Key(pkEnd, false, true);
             e.Key(pkHome);
             e.Key(pkBackspace);
         },
         "<table><tr></tr></table><p>b</p>"},
        {"Backspace at the start of a paragraph after a list without items", "<ul></ul><p>b</p>",
         [](test::TEditor& e) {
             e.Key(pkEnd, false, true);
             e.Key(pkHome);
             e.Key(pkBackspace);
         },
         "<ul></ul><p>b</p>"},
        // Backspace at a block's start joins it to the text right before it on the page: never to
        // a block that encloses it, and with nothing before it in its cell it changes nothing.
        {"Backspace at the start of the first block of a cell",
         "<table><tr><td><p>One</p><p>Two</p></td></tr></table>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkBackspace);
             e.Type("W");
         },
         "<table><tr><td><p>WOne</p><p>Two</p></td></tr></table>"},
        // A cell is an edge however much stands before (after) its table on the page.
        {"Backspace at the start of the first block of a cell after a paragraph",
         "<p>Before</p><table><tr><td><p>One</p></td></tr></table>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkDown);
             e.Key(pkHome);
             e.Key(pkBackspace);
             e.Type("W");
         },
         "<p>Before</p><table><tr><td><p>WOne</p></td></tr></table>"},
        {"Delete at the end of the last block of a cell before a paragraph",
         "<table><tr><td><p>One</p></td></tr></table><p>After</p>",
         [](test::TEditor& e) {
             e.Key(pkEnd);
             e.Key(pkDelete);
             e.Type("W");
         },
         "<table><tr><td><p>OneW</p></td></tr></table><p>After</p>"},
        {"Backspace at the start of a heading that begins a cell",
         "<table><tr><td><h1>Title</h1><p>Body</p></td></tr></table>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkBackspace);
             e.Type("W");
         },
         "<table><tr><td><h1>WTitle</h1><p>Body</p></td></tr></table>"},
        {"Backspace at the start of the first div of a div",
         "<div><div style=\"color:red\">One</div><div>Two</div></div>",
         [](test::TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkBackspace);
             e.Type("W");
         },
         "<div><div style=\"color:red;\">WOne</div><div>Two</div></div>"},
        {"Backspace after Enter and Up above a nested table in a div in a cell",
         "<table><tr><td><div>Text before" + nested + "</div></td></tr></table>",
         [](test::TEditor& e) {
             ToLineEnd(e, 0);
             e.Key(pkReturn);
             e.Key(pkUp);
             e.Key(pkHome);
             e.Key(pkBackspace);
             e.Type("W");
         },
         "<table><tr><td><div>WText before</div><div>" + nested + "</div></td></tr></table>"},
        {"Backspace at the start of the second block of a cell",
         "<table><tr><td><p>One</p><h1>Two</h1></td></tr></table>",
         [](test::TEditor& e) {
             ToLineEnd(e, 1);
             e.Key(pkHome);
             e.Key(pkBackspace);
         },
         "<table><tr><td><p>OneTwo</p></td></tr></table>"},
        {"Backspace at the start of a block after a line of the block around it",
         "<div>Text before<p>One</p><p>Two</p></div>",
         [](test::TEditor& e) {
             ToLineEnd(e, 1);
             e.Key(pkHome);
             e.Key(pkBackspace);
         },
         "<div>Text beforeOne<p>Two</p></div>"},
        {"Backspace at the start of a block after a div holding paragraphs and a line",
         "<div><p>A</p>line</div><p>B</p>",
         [](test::TEditor& e) {
             ToLineEnd(e, 2);
             e.Key(pkHome);
             e.Key(pkBackspace);
         },
         "<div><p>A</p>lineB</div>"},
        // A block that holds blocks is not a line of text: its content stays where it is.
        {"Backspace at the start of a div that holds a paragraph after its line",
         "<p>Z</p><div style=\"color:red\">line<p>A</p></div>",
         [](test::TEditor& e) {
             ToLineEnd(e, 1);
             e.Key(pkHome);
             e.Key(pkBackspace);
             e.Type("W");
         },
         "<p>Z</p><div style=\"color:red;\">Wline<p>A</p></div>"},
        {"Backspace at the start of a line after a paragraph in a div", "<p>Z</p><div><p>A</p>line</div>",
         [](test::TEditor& e) {
             ToLineEnd(e, 2);
             e.Key(pkHome);
             e.Key(pkBackspace);
             e.Type("W");
         },
         "<p>Z</p><div><p>A</p>Wline</div>"},
        {"Backspace at the start of a line after a table in a div",
         "<p>Z</p><div><table><tr><td>A</td></tr></table>line</div>",
         [](test::TEditor& e) {
             ToLineEnd(e, 2);
             e.Key(pkHome);
             e.Key(pkBackspace);
             e.Type("W");
         },
         "<p>Z</p><div><table><tr><td>A</td></tr></table>Wline</div>"},
        {"Backspace at the start of a loose line of a list", "<p>Z</p><ul><li>A</li>line</ul>",
         [](test::TEditor& e) {
             ToLineEnd(e, 2);
             e.Key(pkHome);
             e.Key(pkBackspace);
             e.Type("W");
         },
         "<p>Z</p><ul><li>A</li>Wline</ul>"},
        {"Backspace at the start of a paragraph after an empty one", "<p>A</p><p></p><p>B</p>",
         [](test::TEditor& e) {
             e.Key(pkEnd, false, true);
             e.Key(pkHome);
             e.Key(pkBackspace);
             e.Type("W");
         },
         "<p>A</p><p>WB</p>"},
        // Delete at a block's end takes the text right after it on the page.
        {"Delete at the end of a block before a line of the block around it",
         "<div><div>One</div>Two<p>Three</p></div>",
         [](test::TEditor& e) {
             ToLineEnd(e, 0);
             e.Key(pkDelete);
         },
         "<div><div>OneTwo</div><p>Three</p></div>"},
        // A block joined to the loose line before it leaves the loose line after it a line of its
        // own: a line break parts them (one is enough).
        {"Backspace at the start of a heading between loose lines", "<div>Intro<h1>Title</h1>More</div>",
         [](test::TEditor& e) {
             ToLineEnd(e, 1);
             e.Key(pkHome);
             e.Key(pkBackspace);
             e.Type("W");
         },
         "<div>IntroWTitle<br />More</div>"},
        {"Backspace at the start of a heading after a line break in a cell, a loose line after it",
         "<table><tr><td>Line one<br><h1>Title B</h1>Tail</td></tr></table>",
         [](test::TEditor& e) {
             ToLineEnd(e, 1);
             e.Key(pkHome);
             e.Key(pkBackspace);
             e.Type("W");
         },
         "<table><tr><td>Line one<br />WTitle B<br />Tail</td></tr></table>"},
        {"Backspace at the start of a heading that ends with a line break, a loose line after it",
         "<div>Intro<h1><b>Title</b><br></h1><i>More</i></div>",
         [](test::TEditor& e) {
             ToLineEnd(e, 1);
             e.Key(pkHome);
             e.Key(pkBackspace);
         },
         "<div>Intro<b>Title</b><br /><i>More</i></div>"},
        {"Delete at the end of a loose line before a heading and a loose line",
         "<div>Intro<h1><b>Title</b></h1><i>More</i></div>",
         [](test::TEditor& e) {
             ToLineEnd(e, 0);
             e.Key(pkDelete);
             e.Type("W");
         },
         "<div>IntroW<b>Title</b><br /><i>More</i></div>"},
        {"Delete at the end of a loose line before a div holding a heading, a loose line after it",
         "<div>Intro<div><h1>Title</h1></div>More</div>",
         [](test::TEditor& e) {
             ToLineEnd(e, 0);
             e.Key(pkDelete);
         },
         "<div>IntroTitle<br />More</div>"},
        // No line break goes where nothing is to be parted: before a loose line that shows nothing,
        // after the block's own line break (a comment beside it), in a line of another block, after
        // a block that holds blocks. Undo brings the joined block's last line back as it was.
        {"Backspace at the start of a heading before a line break alone",
         "<div>Intro<h1>Title</h1><br></div>",
         [](test::TEditor& e) {
             ToLineEnd(e, 1);
             e.Key(pkHome);
             e.Key(pkBackspace);
             e.Type("W");
         },
         "<div>IntroWTitle<br /></div>"},
        {"Backspace at the start of a heading before a blank span",
         "<div>Intro<h1>Title</h1><span> </span></div>",
         [](test::TEditor& e) {
             ToLineEnd(e, 1);
             e.Key(pkHome);
             e.Key(pkBackspace);
             e.Type("W");
         },
         "<div>IntroWTitle</div>"},
        {"Backspace at the start of a heading that ends with a line break and a comment",
         "<div>Intro<h1>Title<br><!-- c --></h1>More</div>",
         [](test::TEditor& e) {
             ToLineEnd(e, 1);
             e.Key(pkHome);
             e.Key(pkBackspace);
         },
         "<div>IntroTitle<br /><!-- c -->More</div>"},
        {"Backspace at the start of a heading after a paragraph, a loose line after it",
         "<div><p>A</p><h1>T</h1>More</div>",
         [](test::TEditor& e) {
             ToLineEnd(e, 1);
             e.Key(pkHome);
             e.Key(pkBackspace);
             e.Type("W");
         },
         "<div><p>AWT</p>More</div>"},
        {"Delete at the end of a loose line before a div holding a line and a paragraph",
         "<div>Intro<div>Title<p>x</p></div>More</div>",
         [](test::TEditor& e) {
             ToLineEnd(e, 0);
             e.Key(pkDelete);
         },
         "<div>IntroTitle<div><p>x</p></div>More</div>"},
        {"Delete at the end of a loose line before a heading of two lines, then Ctrl+Z",
         "<div>Intro<h1>A<br>B</h1>More</div>",
         [](test::TEditor& e) {
             ToLineEnd(e, 0);
             e.Key(pkDelete);
             e.Key('Z', false, true);
         },
         "<div>Intro<h1>A<br />B</h1>More</div>"},
        // An anchor that Shift left where the cursor could not move goes with the next edit, as
        // with typing: what Shift selects after it is what the next key deletes.
        {"Shift+Left, Ctrl+Z, Shift+Enter, Shift+Left, Backspace after comments in nested divs",
         "<div><!-- a --><div><!-- b --><p>in</p></div>tail</div>",
         [](test::TEditor& e) {
             e.Key(pkLeft, true);
             e.Key('Z', false, true);
             e.Key(pkReturn, true);
             e.Key(pkLeft, true);
             e.Key(pkBackspace);
         },
         "<div><!-- a --><div><!-- b --><p>in</p></div>tail</div>"},
        {"Shift+Left at the page's start, Delete, Shift+Right, Backspace", "<p>abc</p><p>def</p>",
         [](test::TEditor& e) {
             e.Key(pkLeft, true);
             e.Key(pkDelete);
             e.Key(pkRight, true);
             e.Key(pkBackspace);
         },
         "<p>c</p><p>def</p>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TCheckFailures checks;
        test::TEditor e;
        e.Load(c.Html);
        TKeyRun run;
        std::string saved;
        Press(run, [&] {
            c.Do(e);
            saved = e.Flat();
        });
        EXPECT_EQ(saved, c.Expected);
        test::TEditor reloaded;
        reloaded.Load(e.Html());
        EXPECT_EQ(reloaded.Flat(), saved) << "the save does not load back as itself";
        EXPECT_EQ(checks.Take(), std::vector<std::string>{});
        EXPECT_EQ(run.Escaped, 0);
    }
}

// Twelve rounds of Ctrl+Home, Down k times, End, "x", Enter, "y", Backspace twice, Delete, Tab, in
// two halves of six: after each, Ctrl+Z five times and Ctrl+Y twice, then Ctrl+Z until nothing is
// left to undo. Answers whether that save equals the save at the half's start: right after the
// load, and for the second half the page the first left, loaded again, so that each half's steps
// stay within the undo list's fifty.
bool KeyRounds(const std::string& page, TKeyRun& run) {
    test::TCheckFailures checks;
    test::TEditor e;
    e.Load(page);
    bool back = true;
    for (int half = 0; half < 2; ++half) {
        const std::string start = e.Html();
        for (int k = 6 * half; k < 6 * half + 6; ++k) {
            Press(run, [&] { ToLineEnd(e, k); });
            Press(run, [&] { e.Type("x"); });
            Press(run, [&] { e.Key(pkReturn); });
            Press(run, [&] { e.Type("y"); });
            Press(run, [&] { e.Times(2, pkBackspace); });
            Press(run, [&] { e.Key(pkDelete); });
            Press(run, [&] { e.Key(pkTab); });
        }
        std::string edited;
        Press(run, [&] { edited = e.Html(); });
        Press(run, [&] {
            for (int i = 0; i < 5; ++i)
                e.Key('Z', false, true);
            for (int i = 0; i < 2; ++i)
                e.Key('Y', false, true);
        });
        for (int i = 0; i < 200 && e->CanUndo(); ++i)
            Press(run, [&] { e.Key('Z', false, true); });
        std::string saved;
        Press(run, [&] { saved = e.Html(); });
        back = back && saved == start;
        Press(run, [&] { e.Load(edited); });
    }
    for (const std::string& message : checks.Take())
        ++run.Checks[message];
    return back;
}

TEST(HTMLEditKeysTest, KeyRoundsOverTheCorpusFailNoCheckAndUndoBackToTheLoadedPage) {
    std::vector<std::string> pages = test::Corpus();
    pages.insert(pages.end(), TemplatePages().begin(), TemplatePages().end());
    TKeyRun run;
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        EXPECT_TRUE(KeyRounds(pages[i], run)) << "undo did not come back to the loaded page";
    }
    EXPECT_EQ(run.Checks, (std::map<std::string, int>{}));
    EXPECT_EQ(run.Escaped, 0);
}

// The page's visible text without its whitespace (NBSP included): the plain text of its lines.
std::string VisibleText(test::TEditor& e) {
    std::string text;
    const std::string plain = e->GetPlainText();
    for (size_t i = 0; i < plain.size(); ++i) {
        if (plain.compare(i, 2, "\xC2\xA0") == 0) {
            ++i;
            continue;
        }
        if (plain[i] != ' ' && plain[i] != '\t' && plain[i] != '\r' && plain[i] != '\n') text += plain[i];
    }
    return text;
}

// The page's lines as its plain text gives them (a block or a line break ends one), each without
// its whitespace; empty ones left out.
std::vector<std::string> TextLines(test::TEditor& e) {
    std::vector<std::string> lines(1);
    const std::string plain = e->GetPlainText();
    for (size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] == '\r' || plain[i] == '\n') {
            if (!lines.back().empty()) lines.emplace_back();
        } else if (plain.compare(i, 2, "\xC2\xA0") == 0) {
            ++i;
        } else if (plain[i] != ' ' && plain[i] != '\t') {
            lines.back() += plain[i];
        }
    }
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

// Where two sequences (texts, lists of lines) differ: their common start, then the lengths of what
// stands between it and their common end in each.
struct TDifference {
    size_t Start, Before, After;
};
template <class T> TDifference DifferenceOf(const T& before, const T& after) {
    size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    size_t suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    return {prefix, before.size() - prefix - suffix, after.size() - prefix - suffix};
}

// Whether every line of `before` is a line of its own in `after`, but for at most `from` lines next
// to each other that became at most `to` lines.
bool OtherLinesKept(const std::vector<std::string>& before, const std::vector<std::string>& after,
                    size_t from, size_t to) {
    const TDifference d = DifferenceOf(before, after);
    return d.Before <= from && d.After <= to;
}

// Whether `after` is `before` with `letter` put in and at most one character beside it taken away.
bool LetterAddedInPlace(const std::string& before, const std::string& after, char letter) {
    const TDifference d = DifferenceOf(before, after);
    return d.After == 1 && after[d.Start] == letter && d.Before <= 1;
}

// The keys at a line's edge join, split or delete there only: on each of the first twelve lines of
// every page, loaded afresh, each key and a letter typed after it leave the page's text in its
// order, with the letter in and at most one character beside it gone, and every other line of the
// page a line of its own (a join makes one of two lines, Enter two of one). Delete at the end of a
// block in a table does nothing, by design, and so passes as well.
TEST(HTMLEditKeysTest, KeysAtALinesEdgeKeepThePageTextInItsOrder) {
    struct TAction {
        std::string Name;
        std::function<void(test::TEditor&)> Keys;
        size_t From, To; // at most so many lines next to each other become at most so many
    };
    const std::vector<TAction> actions = {
        {"Home, Backspace",
         [](test::TEditor& e) {
             e.Key(pkHome);
             e.Key(pkBackspace);
         },
         2, 1},
        {"End, Delete",
         [](test::TEditor& e) {
             e.Key(pkEnd);
             e.Key(pkDelete);
         },
         2, 1},
        {"End, Enter",
         [](test::TEditor& e) {
             e.Key(pkEnd);
             e.Key(pkReturn);
         },
         1, 2},
        {"Home, Enter",
         [](test::TEditor& e) {
             e.Key(pkHome);
             e.Key(pkReturn);
         },
         1, 2},
    };
    const std::vector<std::string> pages = test::EveryPage();
    std::map<std::string, int> failed, linesRunTogether;
    TKeyRun run;
    for (size_t i = 0; i < pages.size(); ++i) {
        for (int k = 0; k < 12; ++k) {
            for (const TAction& action : actions) {
                test::TCheckFailures checks;
                test::TEditor e;
                e.Load(pages[i]);
                const std::string loaded = VisibleText(e);
                const std::vector<std::string> loadedLines = TextLines(e);
                std::string text;
                std::vector<std::string> lines;
                Press(run, [&] {
                    e.Key(pkHome, false, true);
                    e.Times(k, pkDown);
                    action.Keys(e);
                    e.Type("Q");
                    text = VisibleText(e);
                    lines = TextLines(e);
                });
                for (const std::string& message : checks.Take())
                    ++run.Checks[message];
                if (!LetterAddedInPlace(loaded, text, 'Q')) {
                    ++failed[action.Name];
                    ADD_FAILURE() << action.Name << " on line " << k << " of page " << i << ":\n"
                                  << loaded << "\n"
                                  << text;
                }
                if (!OtherLinesKept(loadedLines, lines, action.From, action.To)) {
                    ++linesRunTogether[action.Name];
                    ADD_FAILURE() << action.Name << " on line " << k << " of page " << i
                                  << " ran other lines together:\n"
                                  << testing::PrintToString(loadedLines) << "\n"
                                  << testing::PrintToString(lines);
                }
            }
        }
    }
    EXPECT_EQ(failed, (std::map<std::string, int>{}));
    EXPECT_EQ(linesRunTogether, (std::map<std::string, int>{}));
    EXPECT_EQ(run.Checks, (std::map<std::string, int>{}));
    EXPECT_EQ(run.Escaped, 0);
}

} // namespace
} // namespace vorn
