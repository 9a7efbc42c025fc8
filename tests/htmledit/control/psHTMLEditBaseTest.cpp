// The editor control without a widget, driven by key chords and its commands and checked through
// SaveToString: typing and the editing keys, the key table's matching, inline tags with and
// without a selection, lists, tables, a link changed through the span list, and the control's
// properties and read-only behaviour.

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "htmledit/nodes/psBodyNode.h"
#include "tests/htmledit/control/EditorSupport.h"

namespace vorn {
namespace {

// The cursor of a loaded text ("|" in the cases) is the saved editing position.
std::string WithCursor(const std::string& html) {
    // Only the first bar is replaced. Text without one is loaded as it is, which suits cases that
    // place the cursor with keys.
    std::string out = html;
    const size_t bar = out.find('|');
    if (bar != std::string::npos) out.replace(bar, 1, std::string(DefaultEditingPositionComment));
    return out;
}

// One row of a table-driven test: the page with its cursor mark, the steps to run on the editor,
// and the saved body they must leave. The strings are std::string because some rows are put
// together from a shared image tag.
struct TCase {
    const char* Name;
    std::string Html;
    std::function<void(test::TEditor&)> Do;
    std::string Expected;
};

// Loads each row into an editor of its own, runs its steps and compares the flattened save. A
// mismatch is not fatal, so the later rows still run; the trace gives the row's name. Do is called
// unchecked and must be set in each row.
void RunCases(const std::vector<TCase>& cases) {
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TEditor e;
        e->LoadFromString(WithCursor(c.Html), true, false);
        c.Do(e);
        EXPECT_EQ(e.Flat(), c.Expected);
    }
}

TEST(HTMLEditBaseTest, EditingKeys) {
    RunCases({
        {"typing at the cursor", "<p>ab|cd</p>", [](test::TEditor& e) { e.Type("xy z"); }, "<p>abxy zcd</p>"},
        {"Enter splits the block", "<p>ab|cd</p>", [](test::TEditor& e) { e.Key(pkReturn); },
         "<p>ab</p><p>cd</p>"},
        // The halves keep the block's own tag and attributes, never its container's, with or
        // without a comment before the block.
        {"Enter in a block after a comment in a div", "<div class=\"wrap\"><!-- c --><p>Fri|day</p></div>",
         [](test::TEditor& e) { e.Key(pkReturn); },
         "<div class=\"wrap\"><!-- c --><p>Fri</p><p>day</p></div>"},
        {"Enter in a heading with a class after a comment",
         "<div class=\"wrap\"><!-- c --><h2 class=\"t\">ab|cd</h2></div>",
         [](test::TEditor& e) { e.Key(pkReturn); },
         "<div class=\"wrap\"><!-- c --><h2 class=\"t\">ab</h2><h2 class=\"t\">cd</h2></div>"},
        {"Enter in a heading with a class", "<div class=\"wrap\"><h2 class=\"t\">ab|cd</h2></div>",
         [](test::TEditor& e) { e.Key(pkReturn); },
         "<div class=\"wrap\"><h2 class=\"t\">ab</h2><h2 class=\"t\">cd</h2></div>"},
        {"Backspace", "<p>ab|cd</p>", [](test::TEditor& e) { e.Key(pkBackspace); }, "<p>acd</p>"},
        {"Delete", "<p>ab|cd</p>", [](test::TEditor& e) { e.Key(pkDelete); }, "<p>abd</p>"},
        {"Shift+Left selects, Delete removes the selection", "<p>ab|cd</p>",
         [](test::TEditor& e) {
             // Shift+Left twice selects "ab" backward from the cursor; Delete then takes the
             // selection and not the "c" that follows it.
             e.Times(2, pkLeft, true);
             e.Key(pkDelete);
         },
         "<p>cd</p>"},
        {"Shift+Delete cuts a selection", "<p>ab|cd</p>",
         [](test::TEditor& e) {
             // One letter is selected, so the cut must both remove "b" and leave it in the
             // control's own memory clipboard.
             e.Key(pkLeft, true);
             e.Key(pkDelete, true);
             EXPECT_EQ(e->MemoryClipboard().Text(), "b");
         },
         "<p>acd</p>"},
        {"Shift+Delete without a selection is a cut of nothing, never Delete", "<p>ab|cd</p>",
         [](test::TEditor& e) { e.Key(pkDelete, true); }, "<p>abcd</p>"},
        {"Ctrl+Q is no command and inserts no letter", "<p>ab|cd</p>",
         [](test::TEditor& e) { EXPECT_FALSE(e->HandleKeyEvent(Chord('Q', false, true), "q")); },
         "<p>abcd</p>"},
        {"no Ctrl chord inserts its letter", "<p>ab|cd</p>",
         [](test::TEditor& e) {
             // Passes each chord with its lower-case letter as text, the way a key event may carry
             // it. Adding 32 turns an ASCII capital into its small letter: 'D' is 68 and 'd' is
             // 100. The text must not reach the document.
             for (char c : std::string("DEFGHJKMNOPRSW"))
                 e->HandleKeyEvent(Chord(c, false, true), std::string(1, static_cast<char>(c + 32)));
             // The text here is the control character of Q: 81 - 64 = 17, or 0x11. It must be
             // dropped just like a plain letter.
             e->HandleKeyEvent(Chord('Q', false, false, false), "\x11", true); // Meta+Q
         },
         "<p>abcd</p>"},
        {"control characters are never text", "<p>ab|cd</p>",
         [](test::TEditor& e) { e->KeyChar(std::string("\x01\x1b\x7f", 3)); }, "<p>abcd</p>"},
        {"Return is ignored without WantReturns", "<p>ab|cd</p>",
         [](test::TEditor& e) {
             // The false result matters as much as the unchanged text: it tells the caller that
             // the key was not used and may be handled elsewhere.
             e->SetWantReturns(false);
             EXPECT_FALSE(e->HandleKeyEvent(Chord(pkReturn), "\r"));
         },
         "<p>abcd</p>"},
        {"Ctrl+End then typing", "<p>|ab</p><p>cd</p>",
         [](test::TEditor& e) {
             // Ctrl+End goes to the end of the whole document, so "!" lands after "cd" in the
             // second paragraph and not after "ab".
             e.Key(pkEnd, false, true);
             e.Type("!");
         },
         "<p>ab</p><p>cd!</p>"},
        {"Tab with TabStops 4 outside a table inserts one tab", "<p>a|b</p>",
         [](test::TEditor& e) {
             // With 4 tab stops a tab becomes four no-break spaces. Ordinary blanks would collapse
             // into one.
             e->EditingOptionsGroup().TabStops = 4;
             e.Key(pkTab);
         },
         "<p>a&nbsp;&nbsp;&nbsp;&nbsp;b</p>"},
    });
}

// Enter inside a link does nothing; at a link's end Right, End and Ctrl+End leave it, so that what
// is typed next, and Enter, go on after the link. An image goes in outside a link.
TEST(HTMLEditBaseTest, KeysAtALinksEnd) {
    RunCases({
        {"End at a link that ends the paragraph, then typing and Enter", "<p>go <a href=\"x\">th|ere</a></p>",
         [](test::TEditor& e) {
             // End takes the cursor from inside "there" past the closing tag. "!" is therefore
             // plain text, Enter splits behind it, and "n" starts a paragraph that has no link.
             e.Key(pkEnd);
             e.Type("!");
             e.Key(pkReturn);
             e.Type("n");
         },
         "<p>go <a href=\"x\">there</a>!</p><p>n</p>"},
        {"Enter inside a link does nothing", "<p><a href=\"x\">ab|</a></p>",
         [](test::TEditor& e) { e.Key(pkReturn); }, "<p><a href=\"x\">ab</a></p>"},
        {"Right to the link's end stays in it, Right again leaves it", "<p><a href=\"x\">a|b</a></p>",
         [](test::TEditor& e) {
             // The same position on screen has two states. After the first Right the cursor is
             // behind "b" but still in the link, so "c" extends it; after the second it is
             // outside, so "d" is plain text and Enter works again. The new empty paragraph is
             // saved with a no-break space.
             e.Key(pkRight);
             e.Type("c");
             e.Key(pkRight);
             e.Type("d");
             e.Key(pkReturn);
         },
         "<p><a href=\"x\">abc</a>d</p><p>&nbsp;</p>"},
        {"Right leaves a link ending in bold", "<p><a href=\"x\"><b>a|b</b></a></p>",
         [](test::TEditor& e) {
             // The first Right passes "b", the second leaves the bold and the link together, so
             // "c" is neither bold nor linked.
             e.Times(2, pkRight);
             e.Type("c");
         },
         "<p><a href=\"x\"><b>ab</b></a>c</p>"},
        {"Right inside a link with text after it moves on", "<p><a href=\"x\">ab|</a>cd</p>",
         [](test::TEditor& e) {
             // With text behind the link, Right does not stop at its outer edge: it passes "c",
             // and "!" lands between "c" and "d".
             e.Key(pkRight);
             e.Type("!");
         },
         "<p><a href=\"x\">ab</a>c!d</p>"},
        {"Shift+End selects and stays in the link", "<p><a href=\"x\">a|bc</a></p>",
         [](test::TEditor& e) {
             // Extending a selection does not leave the link. "z" replaces "bc" and stays part of
             // the link text.
             e.Key(pkEnd, true);
             e.Type("z");
         },
         "<p><a href=\"x\">az</a></p>"},
        {"Ctrl+End to a link that ends the document", "<p>|ab</p><p><a href=\"x\">cd</a></p>",
         [](test::TEditor& e) {
             e.Key(pkEnd, false, true);
             e.Type("!");
         },
         "<p>ab</p><p><a href=\"x\">cd</a>!</p>"},
        {"an image at a link's end goes after it", "<p><a href=\"x\">ab|</a></p>",
         [](test::TEditor& e) {
             // The second argument sets the alignment: 0 writes align="left", while the rows that
             // pass 5 get no align attribute. The cursor stands behind the image afterwards, so
             // "c" follows it.
             e->InsertImage("p.png", 0, "", "", "", 0, 0, false, "");
             e.Type("c");
         },
         "<p><a href=\"x\">ab</a><img src=\"p.png\" align=\"left\" alt=\"\" />c</p>"},
        {"an image inside a link's text splits it", "<p><a href=\"x\">a|b</a></p>",
         [](test::TEditor& e) {
             // The link is closed before the image and opened again after "c", with the same href
             // on both parts, so no text loses its link.
             e->InsertImage("p.png", 0, "", "", "", 0, 0, false, "");
             e.Type("c");
         },
         "<p><a href=\"x\">a</a><img src=\"p.png\" align=\"left\" alt=\"\" />c<a href=\"x\">b</a></p>"},
        {"the cursor leaves a link at its end, start or middle", "<p><a href=\"x\">ab|</a></p>",
         [](test::TEditor& e) {
             // Three exits in one row. At the end nothing is split and "1" follows the link; after
             // "a" the link is split in two around "2"; at the start "3" goes in front of it. Home
             // and Right put the cursor back into the link between the exits.
             e->MoveCursorOutOfLink();
             e.Type("1");
             e.Key(pkHome);
             e.Key(pkRight);
             e->MoveCursorOutOfLink();
             e.Type("2");
             e.Key(pkHome);
             e->MoveCursorOutOfLink();
             e.Type("3");
         },
         "<p>3<a href=\"x\">a</a>2<a href=\"x\">b</a>1</p>"},
    });
}

// A link text far wider than the editor: its end tag stands on another line than its start tag.
TEST(HTMLEditBaseTest, KeysAtTheEndOfALinkOverSeveralLines) {
    // Builds "word0 word1 ... word39 end", long enough to wrap over several lines, with no blank
    // left at its end.
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "word" + std::to_string(i) + " ";
    text += "end";
    // The saved body breaks its long line at blanks, which the flat form drops.
    auto withoutBlanks = [](std::string html) {
        // Takes out each blank, even those inside tags ("<a href" becomes "<ahref"), so the
        // expected text must go through the same function before the two are compared.
        std::erase(html, ' ');
        return html;
    };
    {
        test::TEditor e;
        e->LoadFromString(WithCursor("<p>|<a href=\"x\">" + text + "</a></p>"), true, false);
        // Starts in front of the link, so the jump has to find the link's end on a later line than
        // its start before it can leave it.
        e.Key(pkEnd, false, true);
        e.Type("!");
        EXPECT_EQ(withoutBlanks(e.Flat()), withoutBlanks("<p><a href=\"x\">" + text + "</a>!</p>"));
    }
    {
        // As the composer inserts a link with its text.
        test::TEditor e;
        e->LoadFromString(WithCursor("<p>a|</p>"), true, false);
        // The order matters: the pair is inserted with the cursor between its tags, the text then
        // fills it, and only the step out of the link lets "!" and the Enter fall behind it.
        e->InsertTagPairAtCursor("<a href=\"x\">");
        e->InsertText(text);
        e->MoveCursorOutOfLink();
        e.Type("!");
        e.Key(pkReturn);
        EXPECT_EQ(withoutBlanks(e.Flat()),
                  withoutBlanks("<p>a<a href=\"x\">" + text + "</a>!</p><p>&nbsp;</p>"));
    }
}

// A blank typed on either side of an image stays, in the editor, in the saved body and through a
// load; Right and Left take an image and a blank one step each, so that text goes in between, and
// Home and End go past an image at the line's edge.
TEST(HTMLEditBaseTest, BlanksAndStepsBesideImages) {
    // As the composer inserts a picture: floating left, not selected.
    const auto picture = [](test::TEditor& e) { e->InsertImage("p.png", 0, "", "", "", 0, 0, false, ""); };
    // The saved form of what picture() inserts: alignment 0 gives align="left", the empty text
    // still writes an alt attribute, and zero sizes write none.
    const std::string img = "<img src=\"p.png\" align=\"left\" alt=\"\" />";
    // "AB " and a picture, then " CD": the caret stands at the end.
    const auto typed = [picture](test::TEditor& e) {
        // The blank ahead of "CD" is typed right after the image. It is the one most easily lost,
        // because it starts a piece of text.
        e.Type("AB ");
        picture(e);
        e.Type(" CD");
    };
    const std::vector<TCase> cases = {
        {"a blank before the picture", "<p>|</p>",
         [&](test::TEditor& e) {
             e.Type("AB ");
             picture(e);
         },
         "<p>AB " + img + "</p>"},
        {"a blank on each side", "<p>|</p>", typed, "<p>AB " + img + " CD</p>"},
        {"Right before the picture, then Right past it", "<p>|</p>",
         [&](test::TEditor& e) {
             // From the line start three steps pass "A", "B" and the blank, so "1" stands before
             // the picture. One more step passes the picture for "2", and one more the second
             // blank for "3".
             typed(e);
             e.Key(pkHome);
             e.Times(3, pkRight);
             e.Type("1");
             e.Key(pkRight);
             e.Type("2");
             e.Key(pkRight);
             e.Type("3");
         },
         "<p>AB 1" + img + "2 3CD</p>"},
        {"Left after the blank, then Left before the picture", "<p>|</p>",
         [&](test::TEditor& e) {
             // Three steps back pass "D", "C" and the blank, so "1" touches the picture. Two more
             // pass that "1" and the picture, so "2" lands between the first blank and the
             // picture.
             typed(e);
             e.Times(3, pkLeft);
             e.Type("1");
             e.Times(2, pkLeft);
             e.Type("2");
         },
         "<p>AB 2" + img + "1 CD</p>"},
        {"an image that does not float", "<p>AB |</p>",
         [](test::TEditor& e) {
             // Alignment 5 gives an image in the text flow, without an align attribute. The steps
             // beside it must be the same as beside a floating one.
             e->InsertImage("p.png", 5, "", "", "", 0, 0, false, "");
             e.Type(" CD");
             e.Times(3, pkLeft);
             e.Type("1");
         },
         "<p>AB <img src=\"p.png\" alt=\"\" />1 CD</p>"},
        {"a blank after a picture that starts the paragraph", "<p>|CD</p>",
         [&](test::TEditor& e) {
             // The picture is the first thing in the paragraph and "CD" follows at once, so the
             // typed blank is all that separates them.
             picture(e);
             e.Type(" ");
         },
         "<p>" + img + " CD</p>"},
        {"between two pictures side by side", "<p>AB|</p>",
         [&](test::TEditor& e) {
             // Both pictures go in one behind the other. A single Left passes only the second,
             // which makes the place between them reachable for typing.
             picture(e);
             picture(e);
             e.Key(pkLeft);
             e.Type("1");
         },
         "<p>AB" + img + "1" + img + "</p>"},
        {"a linked picture is one step with its link object", "<p>ab|cd</p>",
         [](test::TEditor& e) {
             // A custom tag is written with the content stored for it, so this handler stores what
             // the editor has just written; without it the image inside <mylink> would be missing
             // from the save.
             e->OnRecreateCustomTag = [](TpsHTMLEditBase&, TpsMarkupTag& tag, const std::string& written) {
                 tag.SetContent(written);
             };
             e->InsertImage("p.png", 5, "", "", "<mylink id=\"7\">", 0, 0, false, "");
             // One step must pass the link object and its image together: "1" goes before
             // <mylink>, and after one Right "2" goes behind its end tag, never inside.
             e.Key(pkLeft);
             e.Type("1");
             e.Key(pkRight);
             e.Type("2");
         },
         "<p>ab1<mylink id=\"7\"><img src=\"p.png\" alt=\"\" /></mylink>2cd</p>"},
        {"Home before an image that starts the line", "<p><img src=\"p.png\" /> cd|</p>",
         [](test::TEditor& e) {
             // Home must go in front of the image and not stop behind it, or "1" would follow the
             // picture.
             e.Key(pkHome);
             e.Type("1");
         },
         "<p>1<img src=\"p.png\" /> cd</p>"},
        {"End after an image that ends the line", "<p>|ab <img src=\"p.png\" /></p>",
         [](test::TEditor& e) {
             e.Key(pkEnd);
             e.Type("1");
         },
         "<p>ab <img src=\"p.png\" />1</p>"},
        {"a loaded blank on each side", "<p>AB <img src=\"p.png\" /> <img src=\"p.png\" /> CD|</p>",
         [](test::TEditor& e) { e.Type("!"); }, "<p>AB <img src=\"p.png\" /> <img src=\"p.png\" /> CD!</p>"},
    };
    RunCases(cases);
}

// " ab cd" typed at the end of a line that a line break, a block or a table ends, where a blank
// of the loaded source (a line end after the break, a blank at the next block's start) follows
// it: what was typed is kept. The cursor goes there with keys, as a user puts it: Ctrl+Home, Down,
// then End or Right.
TEST(HTMLEditBaseTest, BlanksTypedAtALineEndAreKept) {
    // Says where to type: Ctrl+Home, then Downs lines down, then either End (negative Rights) or
    // that many steps right. The rows ending in 8 use the length of "Line one", 8 characters, to
    // stop at the end of the text before the nested block or table.
    struct TTyped {
        const char* What;
        std::string Html;
        int Downs, Rights; // Rights < 0: End
        std::string Saved;
    };
    const TTyped cases[] = {
        {"a paragraph", "<p>Line one<br />\n  Line two</p>", 0, -1, "<p>Line one ab cd<br /> Line two</p>"},
        {"a span", "<p><span>Line one<br />\n  Line two</span></p>", 0, -1,
         "<p><span>Line one ab cd<br /> Line two</span></p>"},
        {"a bold word", "<p>Line <b>one</b><br />\n  Line two</p>", 0, -1,
         "<p>Line <b>one ab cd</b><br /> Line two</p>"},
        {"a cell", "<table><tr><td>Line one<br />\n  Line two</td></tr></table>", 0, -1,
         "<table><tr><td>Line one ab cd<br /> Line two</td></tr></table>"},
        {"a list item", "<ul><li>Line one<br />\n  Line two</li></ul>", 0, -1,
         "<ul><li>Line one ab cd<br /> Line two</li></ul>"},
        {"before a comment", "<p>Line one<!-- c --><br />\n  Line two</p>", 0, -1,
         "<p>Line one ab cd<!-- c --><br /> Line two</p>"},
        {"a comment after the line break", "<p>Line one<br /><!-- c -->\n  Line two</p>", 0, -1,
         "<p>Line one ab cd<br /><!-- c --> Line two</p>"},
        {"after a no-break space", "<p>Line one&nbsp;<br />\n  Line two</p>", 0, -1,
         "<p>Line one&nbsp; ab cd<br /> Line two</p>"},
        {"between two line breaks", "<p>a<br />\n  b<br />\n  c</p>", 1, -1,
         "<p>a<br /> b ab cd<br /> c</p>"},
        {"before a block", "<div>Line one<p> b</p></div>", 0, 8, "<div>Line one ab cd<p>b</p></div>"},
        {"before a block in a block", "<div>Line one<div> <span>b</span></div></div>", 0, 8,
         "<div>Line one ab cd<div><span>b</span></div></div>"},
        {"before a table", "<div>Line one<table><tr><td> x</td></tr></table></div>", 0, 8,
         "<div>Line one ab cd<table><tr><td>x</td></tr></table></div>"},
        {"no blank after the line break", "<p>Line one<br />Line two</p>", 0, -1,
         "<p>Line one ab cd<br />Line two</p>"},
        // The typed blank is folded into the loaded blank before or after the cursor, which the
        // clean-up then keeps rather than the last blank of the run, inside an inline pair.
        {"a blank and a blank span at a block's end", "<p>Line one <span> </span></p>", 0, -1,
         "<p>Line one ab cd</p>"},
        {"a blank and a blank span before a table",
         "<div><span>Line one</span> <span> </span><table><tr><td>x</td></tr></table></div>", 0, -1,
         "<div><span>Line one</span> ab cd<table><tr><td>x</td></tr></table></div>"},
    };
    for (const TTyped& c : cases) {
        SCOPED_TRACE(c.What);
        test::TEditor e;
        e.Load(c.Html);
        // The loaded text has no cursor mark, so Ctrl+Home gives each row the same starting point
        // before its Downs and Rights are counted.
        e.Key(pkHome, false, true);
        e.Times(c.Downs, pkDown);
        if (c.Rights < 0)
            e.Key(pkEnd);
        else
            e.Times(c.Rights, pkRight);
        // The leading blank is the point of the test: it meets the blank of the source that
        // follows the cursor, and a clean-up treating both as one run could drop the typed one.
        e.Type(" ab cd");
        EXPECT_EQ(e.Flat(), c.Saved);
    }
}

// Blanks of a loaded page collapse as before: at the load, and across inline tags and comments
// when the block is edited.
TEST(HTMLEditBaseTest, LoadedBlanksCollapseAsBefore) {
    struct TLoaded {
        const char* What;
        std::string Html, Saved;
    };
    // Each save ends in the "!" typed below. The second row shows the rule at a line break: the
    // blank before it goes, while the line end after it stays as one blank, giving "a<br /> b!".
    const TLoaded cases[] = {
        {"a run of blanks", "<p>a \t\r\n b</p>", "<p>a b!</p>"},
        {"a blank before a line break and a line end", "<p>a <br>\n b</p>", "<p>a<br /> b!</p>"},
        {"blanks around an inline tag and a comment", "<p>a <b> b</b> <!--c--> c</p>",
         "<p>a<b> b</b><!--c--> c!</p>"},
        {"blanks beside a table", "<div>a <table><tr><td>b</td></tr></table> c</div>",
         "<div>a<table><tr><td>b</td></tr></table> c!</div>"},
    };
    for (const TLoaded& c : cases) {
        SCOPED_TRACE(c.What);
        test::TEditor e;
        e.Load(c.Html);
        // Typing at the end edits the last block, so the rows also cover the clean-up that follows
        // an edit and not just the one at the load.
        e.Key(pkEnd, false, true);
        e.Type("!");
        EXPECT_EQ(e.Flat(), c.Saved);
    }
}

TEST(HTMLEditBaseTest, InlineTags) {
    RunCases({
        {"Ctrl+B without a selection, then typing", "<p>ab|cd</p>",
         [](test::TEditor& e) {
             // Nothing is selected, so the shortcut opens an empty pair at the cursor and the next
             // letter is typed into it.
             e.Key('B', false, true);
             e.Type("x");
         },
         "<p>ab<b>x</b>cd</p>"},
        {"Ctrl+B with a selection", "<p>ab|cd</p>",
         [](test::TEditor& e) {
             e.Times(2, pkLeft, true);
             e.Key('B', false, true);
         },
         "<p><b>ab</b>cd</p>"},
        {"Ctrl+B twice with a selection", "<p>ab|cd</p>",
         [](test::TEditor& e) {
             // The second press finds the whole selection bold and takes the tag off again, which
             // requires that the first press kept the selection.
             e.Times(2, pkLeft, true);
             e.Key('B', false, true);
             e.Key('B', false, true);
         },
         "<p>abcd</p>"}, // the pair the cursor stands in is no content of the save
        {"Ctrl+I with a selection", "<p>ab|cd</p>",
         [](test::TEditor& e) {
             e.Key(pkLeft, true);
             e.Key('I', false, true);
         },
         "<p>a<i>b</i>cd</p>"},
        {"Ctrl+U without a selection, then typing", "<p>ab|cd</p>",
         [](test::TEditor& e) {
             e.Key('U', false, true);
             e.Type("x");
         },
         "<p>ab<u>x</u>cd</p>"},
        {"Ctrl+B at the end of a bold run leaves it", "<p><b>ab|</b>cd</p>",
         [](test::TEditor& e) {
             // At the end of the run the shortcut steps out and leaves the existing bold alone, so
             // only the text typed afterwards is plain.
             e.Key('B', false, true);
             e.Type("x");
         },
         "<p><b>ab</b>xcd</p>"},
        {"Ctrl+B with the Bold shortcut off goes to the line, which ignores it", "<p>ab|cd</p>",
         [](test::TEditor& e) {
             // With its shortcut off the chord is neither a command nor text: the selected "ab" is
             // not replaced by a letter.
             e->EditingOptionsGroup().Shortcuts.Bold = false;
             e.Times(2, pkLeft, true);
             e.Key('B', false, true);
         },
         "<p>abcd</p>"},
    });
}

// Bold, Italic and Underline over a selection that the tag covers only in part, or whose only
// visible content is an image: the first press leaves one layer of the tag over the selection, the
// second none, however many like tags the page nested there; the selection stays on the same text,
// typing over it takes the state the presses left, undo steps back through every state, and the
// selection made again takes the first press's state again.
TEST(HTMLEditBaseTest, InlineTagsOverAPartlyFormattedSelectionToggle) {
    // Selects forward, so the moving end of the selection is at the line's end; allBackward below
    // leaves it at the start of the document. The difference shows when typing replaces the
    // selection.
    auto line = [](test::TEditor& e) {
        e.Key(pkHome, false, true);
        e.Key(pkEnd, true);
    };
    auto all = [](test::TEditor& e) {
        e.Key(pkHome, false, true);
        e.Key(pkEnd, true, true);
    };
    auto allBackward = [](test::TEditor& e) {
        e.Key(pkEnd, false, true);
        e.Key(pkHome, true, true);
    };
    // On "Hello world" two steps skip "He" and seven more select "llo wor", so the selection
    // starts inside a tagged "Hello" and ends inside "world".
    auto middle = [](test::TEditor& e) {
        e.Key(pkHome, false, true);
        e.Times(2, pkRight);
        e.Times(7, pkRight, true);
    };
    // Five steps back from the end select exactly "world".
    auto lastWord = [](test::TEditor& e) {
        e.Key(pkEnd, false, true);
        e.Times(5, pkLeft, true);
    };
    // Shift+Down goes from the blank first paragraph into the second and Shift+End passes its
    // image, so the selection holds no visible text at all.
    auto blankAndImage = [](test::TEditor& e) {
        e.Key(pkHome, false, true);
        e.Key(pkDown, true);
        e.Key(pkEnd, true);
    };
    auto twoCells = [](test::TEditor& e) {
        e.Key(pkHome, false, true);
        e.Times(2, pkRight, true);
    };
    // Pages with "<t>" for the tag pressed; Typed: X typed over the selection after two presses.
    struct TToggle {
        // Once and Twice are the saves after the first and second press. Typed is the save when X
        // replaces the selection after two presses, made in an editor of its own.
        const char* What;
        std::string Html;
        std::function<void(test::TEditor&)> Select;
        std::string Once, Twice, Typed;
    };
    // The first press depends on the selection. If the tag covers only part of it, the press adds
    // the tag over all of it; if all of it is covered, as with the nested tags, the press removes
    // every layer and the second puts back just one. When two blocks are selected, X lands in the
    // block where the selecting ended: the second for a forward selection, the first for a
    // backward one.
    const TToggle cases[] = {
        {"a like word in the line, selected backward", "<p><t>Second</t> line here</p>", allBackward,
         "<p><t>Second line here</t></p>", "<p>Second line here</p>", "<p>X</p>"},
        {"a like word in each of two blocks", "<p>First <t>para</t></p><p><t>Second</t> line here</p>", all,
         "<p><t>First para</t></p><p><t>Second line here</t></p>", "<p>First para</p><p>Second line here</p>",
         "<p>&nbsp;</p><p>X</p>"},
        {"two blocks selected backward, the first all like",
         "<p><t>First para</t></p><p>Second line here</p>", allBackward,
         "<p><t>First para</t></p><p><t>Second line here</t></p>", "<p>First para</p><p>Second line here</p>",
         "<p>X</p><p>&nbsp;</p>"},
        {"like tags nested by the page", "<p><t><t>Second</t> line here</t></p>", line,
         "<p>Second line here</p>", "<p><t>Second line here</t></p>", "<p><t>X</t></p>"},
        {"nested like tags selected backward", "<p><t>Hello <t>world</t></t></p>", allBackward,
         "<p>Hello world</p>", "<p><t>Hello world</t></p>", "<p><t>X</t></p>"},
        {"a like tag crossing the selection's start", "<p><t>Hello</t> world</p>", middle,
         "<p><t>He</t><t>llo wor</t>ld</p>", "<p><t>He</t>llo world</p>", "<p><t>He</t>Xld</p>"},
        {"a like tag around the rest of the run keeps its part", "<p><t>Hello world</t></p>", lastWord,
         "<p><t>Hello </t>world</p>", "<p><t>Hello </t><t>world</t></p>", "<p><t>Hello </t><t>X</t></p>"},
        // A like tag with a class of its own is no like tag: it keeps its class and takes its
        // layer back when the tag goes.
        {"a like word with a class", "<p><t class=\"x\">Second</t> line here</p>", line,
         "<p><t><t class=\"x\">Second</t> line here</t></p>", "<p><t class=\"x\">Second</t> line here</p>",
         "<p>X</p>"},
        // Nothing visible but an image: the image alone tells whether the tag is on.
        {"a blank paragraph and one holding an image",
         "<p>&nbsp;</p><p><img height=\"90\" width=\"90\" src=\"a.png\" /></p><p>Hello world</p>",
         blankAndImage,
         "<p>&nbsp;</p><p><t><img height=\"90\" width=\"90\" src=\"a.png\" /></t></p><p>Hello world</p>",
         "<p>&nbsp;</p><p><img height=\"90\" width=\"90\" src=\"a.png\" /></p><p>Hello world</p>",
         "<p>&nbsp;</p><p>X</p><p>Hello world</p>"},
        {"a blank cell and one holding an image",
         "<table><tr><td>&nbsp;</td><td><img height=\"90\" width=\"90\" src=\"a.png\" /></td></tr></table>",
         twoCells,
         "<table><tr><td>&nbsp;</td><td><t><img height=\"90\" width=\"90\" src=\"a.png\" "
         "/></t></td></tr></table>",
         "<table><tr><td>&nbsp;</td><td><img height=\"90\" width=\"90\" src=\"a.png\" /></td></tr></table>",
         "<table><tr><td>&nbsp;</td><td>X</td></tr></table>"},
    };
    const std::pair<int, std::string> tags[] = {{'B', "b"}, {'I', "i"}, {'U', "u"}};
    for (const auto& keyAndTag : tags) {
        const int key = keyAndTag.first;
        const std::string& tag = keyAndTag.second;
        // Turns the "<t>" placeholders into the real tag. The patterns end in ">" or a blank, so
        // "<table", "<tr", "<td" and "</td>" in the same page are left alone. The search goes on
        // behind each replacement.
        auto tagged = [&tag](std::string html) {
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"<t>", "<" + tag + ">"},
                                           {"</t>", "</" + tag + ">"},
                                           {"<t ", "<" + tag + " "}})
                for (size_t at = html.find(from); at != std::string::npos;
                     at = html.find(from, at + to.size()))
                    html.replace(at, from.size(), to);
            return html;
        };
        for (const TToggle& c : cases) {
            SCOPED_TRACE(tag + ": " + c.What);
            const std::string loaded = tagged(c.Html);
            test::TEditor e;
            e.Load(loaded);
            // The starting state is the page as the editor saves it and not the raw source, since
            // loading may already normalise the markup.
            const std::string page = e.Flat();
            c.Select(e);
            const std::string text = e->GetSelectedText();
            // Index 0 is the untouched page, 1 the state after an odd press, 2 the state after an
            // even one.
            const std::vector<std::string> states = {page, tagged(c.Once), tagged(c.Twice)};
            for (int press = 1; press <= 4; ++press) {
                e.Key(key, false, true);
                // 2 - press % 2 gives 1, 2, 1, 2 for presses 1 to 4, so the presses must alternate
                // between two stable states without piling up tags.
                EXPECT_EQ(e.Flat(), states[2 - press % 2]) << "press " << press;
                EXPECT_EQ(e->GetSelectedText(), text) << "press " << press;
            }
            // Four presses must be four undo steps. Undoing leads back to presses 3, 2 and 1
            // (states 1, 2, 1) and last to the untouched page, state 0.
            for (int back = 3; back >= 0; --back) {
                e->Undo();
                EXPECT_EQ(e.Flat(), states[back == 0 ? 0 : 2 - back % 2]) << "undo to press " << back;
            }
            // Undone, the same selection takes the same press as at first.
            c.Select(e);
            e.Key(key, false, true);
            EXPECT_EQ(e.Flat(), states[1]) << "press after undo";
            // Typing is tried in a new editor, because the first one has already gone through its
            // undo steps and another press.
            test::TEditor typed;
            typed.Load(loaded);
            c.Select(typed);
            typed.Key(key, false, true);
            typed.Key(key, false, true);
            typed.Type("X");
            EXPECT_EQ(typed.Flat(), tagged(c.Typed));
        }
    }
}

TEST(HTMLEditBaseTest, ListCommands) {
    RunCases({
        {"CreateList unordered", "<p>ab|cd</p>", [](test::TEditor& e) { e->CreateList(false); },
         "<ul><li>abcd</li></ul>"},
        {"CreateList ordered", "<p>ab|cd</p>", [](test::TEditor& e) { e->CreateList(true); },
         "<ol><li>abcd</li></ol>"},
        {"CreateList in a list does nothing", "<ul><li>a|b</li></ul>",
         [](test::TEditor& e) {
             // Creating a list never converts one: asking for an ordered list inside an unordered
             // one leaves it as it is and takes no snapshot. Changing the type is the work of
             // SwitchListType.
             e->CreateList(true);
             EXPECT_FALSE(e->CanUndo());
         },
         "<ul><li>ab</li></ul>"},
        {"SwitchListType", "<ul><li>a|b</li><li>c</li></ul>",
         [](test::TEditor& e) { e->SwitchListType(true); }, "<ol><li>ab</li><li>c</li></ol>"},
        {"SwitchListType to the same type takes no snapshot", "<ul><li>a|b</li></ul>",
         [](test::TEditor& e) {
             // The request matches the present type, so an undo step would undo nothing; none may
             // be stored.
             e->SwitchListType(false);
             EXPECT_FALSE(e->CanUndo());
         },
         "<ul><li>ab</li></ul>"},
        {"RemoveList", "<ul><li>a|b</li></ul>", [](test::TEditor& e) { e->RemoveList(); }, "<p>ab</p>"},
        {"RemoveList with a selection does nothing", "<ul><li>a|b</li></ul>",
         [](test::TEditor& e) {
             // The one selected letter is enough to block the command, while the row above removes
             // the same list with a bare cursor.
             e.Key(pkLeft, true);
             e->RemoveList();
         },
         "<ul><li>ab</li></ul>"},
        {"IncreaseListIndent nests the item", "<ul><li>a</li><li>|b</li></ul>",
         [](test::TEditor& e) { e->IncreaseListIndent(2); }, "<ul><li>a<ul><li>b</li></ul></li></ul>"},
        {"Tab at an item's start indents", "<ul><li>a</li><li>|b</li></ul>",
         [](test::TEditor& e) { e.Key(pkTab); }, "<ul><li>a<ul><li>b</li></ul></li></ul>"},
        {"DecreaseListIndent takes it back", "<ul><li>a<ul><li>|b</li></ul></li></ul>",
         [](test::TEditor& e) { e->DecreaseListIndent(); }, "<ul><li>a</li><li>b</li></ul>"},
    });
}

TEST(HTMLEditBaseTest, TableCommands) {
    // Shared by most rows, with the cursor behind "a" in the first of two cells. "Above", "left"
    // and "current" below therefore refer to that cell, and new cells are saved with a no-break
    // space.
    const char* table = "<table><tr><td>a|</td><td>b</td></tr></table>";
    RunCases({
        {"InsertRowBelow", table, [](test::TEditor& e) { e->InsertRowBelow(); },
         "<table><tr><td>a</td><td>b</td></tr><tr><td>&nbsp;</td><td>&nbsp;</td></tr></table>"},
        {"InsertRowAbove", table, [](test::TEditor& e) { e->InsertRowAbove(); },
         "<table><tr><td>&nbsp;</td><td>&nbsp;</td></tr><tr><td>a</td><td>b</td></tr></table>"},
        {"InsertColumnRight", table, [](test::TEditor& e) { e->InsertColumnRight(); },
         "<table><tr><td>a</td><td>&nbsp;</td><td>b</td></tr></table>"},
        {"InsertColumnLeft", table, [](test::TEditor& e) { e->InsertColumnLeft(); },
         "<table><tr><td>&nbsp;</td><td>a</td><td>b</td></tr></table>"},
        {"DeleteCurrentColumn", table, [](test::TEditor& e) { e->DeleteCurrentColumn(); },
         "<table><tr><td>b</td></tr></table>"},
        {"DeleteCurrentRow of two", "<table><tr><td>a|</td></tr><tr><td>b</td></tr></table>",
         [](test::TEditor& e) { e->DeleteCurrentRow(); }, "<table><tr><td>b</td></tr></table>"},
        {"Tab goes through the cells", table,
         [](test::TEditor& e) {
             // Tab puts the cursor at the start of the next cell, hence "xb". Shift+Tab goes to
             // the start of the first cell too, so "y" lands before "a" although the cursor was
             // behind it at first.
             e.Key(pkTab);
             e.Type("x");
             e.Key(pkTab, true);
             e.Type("y");
         },
         "<table><tr><td>ya</td><td>xb</td></tr></table>"},
        {"table commands outside a table do nothing", "<p>a|</p>",
         [](test::TEditor& e) {
             // Outside a table the commands must return before they take a snapshot, or the user
             // would get an undo step with no effect.
             e->InsertRowBelow();
             e->DeleteCurrentColumn();
             EXPECT_FALSE(e->CanUndo());
         },
         "<p>a</p>"},
    });
}

TEST(HTMLEditBaseTest, LinkChangedThroughTheSpanList) {
    test::TEditor e;
    e->LoadFromString(WithCursor("<p><a href=\"http://one.example/\"><b>li|nk</b></a> after</p>"), true,
                      false);
    // Checked first because the next line uses the block pointer without a test of its own.
    ASSERT_TRUE(e->HasCursorBlock());
    TpsSpansAroundCursorList& spans = e->CursorBlock()->SpansAroundCursor();
    // The spans run from the inside out: <b> is at 0 and the <a> around it follows. Names are
    // compared with their case, so "A" finds nothing.
    ASSERT_EQ(spans.Count(), 2);
    EXPECT_EQ(spans.Spans(0).Name(), "b");
    EXPECT_TRUE(spans.HasSpan("a"));
    EXPECT_FALSE(spans.HasSpan("A"));
    TpsMarkupTag* link = spans.SpanOf("a");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetAttribute("href"), "http://one.example/");
    // The tag belongs to the document, so setting the attribute edits the page directly. The
    // ampersand is saved as given, not as an entity.
    link->SetAttribute("href", "http://two.example/?a=1&b=2");
    EXPECT_EQ(e.Flat(), "<p><a href=\"http://two.example/?a=1&b=2\"><b>link</b></a> after</p>");
    // The list is rebuilt after the change.
    EXPECT_EQ(e->CursorBlock()->SpansAroundCursor().SpanOf("a")->GetAttribute("href"),
              "http://two.example/?a=1&b=2");
    // Without a selection the selection's span list is empty.
    EXPECT_EQ(e->SpansAroundSelection().Count(), 0);
}

TEST(HTMLEditBaseTest, ControlEdgeCases) {
    RunCases({
        {"DocumentWidth below 100 is ignored", "<p>a|b</p>",
         [](test::TEditor& e) {
             // 50 is under the limit of 100, so the width stays at 500 and is not clamped to 100.
             // With the memo style off, 800 is accepted and also reaches the root node.
             e->SetDocumentWidth(50);
             EXPECT_EQ(e->DocumentWidth(), 500);
             e->SetMemoStyle(false);
             e->SetDocumentWidth(800);
             EXPECT_EQ(e->DocumentWidth(), 800);
             EXPECT_EQ(e->Root()->Width(), 800);
         },
         "<p>ab</p>"},
        {"Version stays", "<p>a|b</p>",
         [](test::TEditor& e) {
             // The setter accepts the value and ignores it, so the property keeps reporting the
             // control's own version.
             e->SetVersion("9");
             EXPECT_EQ(e->Version(), "3.0.0.79");
         },
         "<p>ab</p>"},
        {"read-only: commands change nothing and store no step", "<p>ab|cd</p>",
         [](test::TEditor& e) {
             // The selection is made before the control becomes read-only, so that WrapSelection
             // has text it could change. None of the commands and keys that follow may store an
             // undo step.
             e.Key(pkLeft, true);
             e->SetReadOnly(true);
             e->WrapSelection("<b>");
             e->InsertImage("x.png", 0, "", "", "", 0, 0, false, "");
             e->DeleteSelectedImage();
             e->CreateList(false);
             e.Key(pkReturn);
             e.Key(pkBackspace);
             e->PasteFromClipboard();
             EXPECT_FALSE(e->CanUndo());
         },
         "<p>abcd</p>"},
        {"read-only InsertText keeps the document and stores its first snapshot", "<p>ab|cd</p>",
         [](test::TEditor& e) {
             // InsertText is the exception among the read-only calls: it stores one snapshot
             // although the text is not inserted. The typed "y" adds no second one, so the count
             // stays at 1.
             e->SetReadOnly(true);
             e->InsertText("x");
             e.Type("y");
             EXPECT_TRUE(e->CanUndo());
             EXPECT_EQ(e->UndoList().Count(), 1);
         },
         "<p>abcd</p>"},
        {"InsertImage without width and height writes neither", "<p>ab|cd</p>",
         [](test::TEditor& e) { e->InsertImage("pic.png", 5, "", "", "", 0, 0, false, ""); },
         "<p>ab<img src=\"pic.png\" alt=\"\" />cd</p>"},
        {"InsertImage with a size and a link object", "<p>ab|cd</p>",
         [](test::TEditor& e) {
             // Without a handler a custom pair is written with its stored content (none here).
             e->OnRecreateCustomTag = [](TpsHTMLEditBase&, TpsMarkupTag& tag, const std::string& written) {
                 tag.SetContent(written);
             };
             e->InsertImage("pic.png", 5, "", "", "<mylink id=\"7\">", 20, 10, false, "A");
         },
         "<p>ab<mylink id=\"7\"><img src=\"pic.png\" width=\"20\" height=\"10\" alt=\"A\" /></mylink>cd</p>"},
        {"LoadPlainText with no text", "<p>ab|cd</p>",
         [](test::TEditor& e) {
             // Empty text still replaces the document. What remains is a single blank paragraph,
             // saved with a no-break space, and there is no undo step.
             e->LoadPlainText("", true);
             EXPECT_FALSE(e->CanUndo());
         },
         "<p>&nbsp;</p>"},
        {"LoadPlainText lines", "<p>ab|cd</p>",
         [](test::TEditor& e) { e->LoadPlainText("one\r\n\r\ntwo <3", true); }, "<p>one</p><p>two &lt;3</p>"},
        {"GetPlainText and GetSelectedText", "<p>ab|cd</p><p>ef</p>",
         [](test::TEditor& e) {
             // Two steps right select "cd", which must come back without markup. The full plain
             // text is only searched for "ef", so its line breaks are left open.
             e.Times(2, pkRight, true);
             EXPECT_EQ(e->GetSelectedText(), "cd");
             EXPECT_NE(e->GetPlainText().find("ef"), std::string::npos);
         },
         "<p>abcd</p><p>ef</p>"},
    });
    // Before Loaded there is no document.
    test::EnsureQtGui();
    // Created without a call of Loaded. The text functions must answer with empty strings instead
    // of reaching into a document that does not exist yet.
    TpsHTMLEditBase bare;
    EXPECT_EQ(bare.GetPlainText(), "");
    EXPECT_EQ(bare.GetSelectedText(), "");
    EXPECT_EQ(bare.SaveToString(false, true), "");
}

TEST(HTMLEditBaseTest, EventsAndDeferredWork) {
    test::TEditor e;
    int changed = 0, moved = 0;
    e->OnDocumentChanged = [&](TpsHTMLEditBase&) { ++changed; };
    e->OnCursorMoved = [&](TpsHTMLEditBase&) { ++moved; };
    e->LoadFromString(WithCursor("<p>ab|cd</p>"), true, false);
    e.Key(pkRight);
    EXPECT_GT(moved, 0);
    // Taken after the load and the cursor key, so that only the typing can raise the count.
    const int before = changed;
    e.Type("x");
    EXPECT_GT(changed, before);
    // A chord not in the table still runs the deferred work.
    e->RequestCursorMoved();
    const int movedBefore = moved;
    // The key itself does nothing, so the single extra event is the one requested above; the exact
    // +1 also rules out a second delivery.
    e.Key('Q', false, true);
    EXPECT_EQ(moved, movedBefore + 1);
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

TEST(HTMLEditBaseTest, ViewsAtTheCursor) {
    test::TEditor e;
    e->LoadFromString(WithCursor("<table id=\"t\" class=\"grid\"><tr><td>a</td><td>b|</td></tr><tr><td>c</td>"
                                 "<td>d</td></tr></table>"),
                      true, false);
    // One step left passes "b" and stays in the same cell. Row and column count from zero, so the
    // second cell of the first row is row 0, column 1.
    e.Key(pkLeft);
    TpsTable& table = e->CursorTableView();
    EXPECT_EQ(table.RowCount, 2);
    EXPECT_EQ(table.ColumnCount, 2);
    EXPECT_EQ(table.CursorRow, 0);
    EXPECT_EQ(table.CursorColumn, 1);
    EXPECT_EQ(table.Id, "t");
    EXPECT_EQ(table.ClassName, "grid");
    // Checked before the access, since the next line reads entry 0, the innermost block around the
    // cursor.
    ASSERT_GT(e->BlocksAroundCursor().Tags().Count(), 0);
    EXPECT_EQ(e->BlocksAroundCursor().Tags().GetTag(0).Name(), "td");

    e->LoadFromString(WithCursor("<p class=\"lead\" id=\"p1\">ab|</p>"), true, false);
    e.Key(pkLeft);
    TpsBlock* block = e->CursorBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->BlockClass, "lead");
    EXPECT_EQ(block->BlockId, "p1");
    // Setting the present alignment takes no snapshot; another one aligns the block.
    block->SetAlignment(block->GetAlignment());
    EXPECT_FALSE(e->CanUndo());
    block->SetAlignment(2);
    EXPECT_TRUE(e->CanUndo());
    EXPECT_NE(e.Flat().find("center"), std::string::npos) << e.Flat();
}

TEST(HTMLEditBaseTest, InsertHtml) {
    test::TEditor e;
    e->LoadFromString(WithCursor("<p>ab|cd</p>"), true, false);
    e->InsertHtml("<b>x</b>", true, true);
    EXPECT_EQ(e.Flat(), "<p>ab<b>x</b>cd</p>");
    // The first and last paragraphs are joined to the halves of the split block: "one" continues
    // the text before the cursor and "two" runs into "cd". A single Undo takes all of it back.
    e->InsertHtml("<p>one</p><p>two</p>", true, false);
    EXPECT_EQ(e.Flat(), "<p>ab<b>x</b>one</p><p>twocd</p>");
    e->Undo();
    EXPECT_EQ(e.Flat(), "<p>ab<b>x</b>cd</p>");
    e->SetReadOnly(true);
    e->InsertHtml("<i>y</i>", true, true);
    EXPECT_EQ(e.Flat(), "<p>ab<b>x</b>cd</p>");
    // A host call takes the lock itself: it waits while the worker walks.
    e->SetReadOnly(false);
    std::atomic<bool> held{false}, release{false};
    std::thread worker([&] {
        // The worker names itself as the owner before it takes the lock, because the lock treats
        // calls from its owner thread differently from those of the GUI thread.
        e->Lock().OwnerThread = std::this_thread::get_id();
        ASSERT_TRUE(e->Lock().WorkerAcquire());
        held = true;
        // Plays a walk that gives way when InsertHtml asks for the document. The release flag ends
        // the loop as well, so the join below cannot hang if no request ever comes.
        while (!e->Lock().ShouldYield() && !release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        e->Lock().WorkerRelease();
    });
    // Without this wait InsertHtml could run before the worker holds the lock, and the test would
    // pass without any contention.
    while (!held)
        std::this_thread::yield();
    e->InsertHtml("<i>y</i>", true, true);
    release = true;
    worker.join();
    EXPECT_EQ(e.Flat(), "<p>ab<b>x</b><i>y</i>cd</p>");
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

TEST(HTMLEditBaseTest, QtKeyEventsAreKeyDownAndCharacterAtOnce) {
    test::TEditor e;
    e->LoadFromString(WithCursor("<p>ab|cd</p>"), true, false);
    // Sends one Qt key press through the whole path and returns whether the editor used it. The
    // text is passed separately because Qt may attach a letter even to a Ctrl chord.
    auto press = [&](int key, Qt::KeyboardModifiers mods, const QString& text) {
        QKeyEvent event(QEvent::KeyPress, key, mods, text);
        return e->KeyPressEvent(event);
    };
    EXPECT_TRUE(press(Qt::Key_X, Qt::NoModifier, "x"));
    // Two bytes of UTF-8 make one typed character. It is saved as &eacute;, while the composed
    // letter further down stays in the save as its own bytes.
    EXPECT_TRUE(press(Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("\xC3\xA9")));
    // Ctrl+B carries the text "b" offscreen: the command runs, the letter is not typed.
    EXPECT_TRUE(press(Qt::Key_B, Qt::ControlModifier, "b"));
    EXPECT_TRUE(press(Qt::Key_Y, Qt::NoModifier, "y"));
    EXPECT_FALSE(press(Qt::Key_Q, Qt::ControlModifier, "q"));
    EXPECT_FALSE(press(Qt::Key_Q, Qt::MetaModifier, "q"));
    // Selects the bold "y". The Backspace after it carries "\b" as text, which must delete the
    // selection and not be inserted.
    EXPECT_TRUE(press(Qt::Key_Left, Qt::ShiftModifier, ""));
    EXPECT_TRUE(press(Qt::Key_Backspace, Qt::NoModifier, "\b"));
    // Composed text arrives by this event and not as a key press; its commit string is typed at
    // the cursor, which still stands in the bold pair.
    QInputMethodEvent compose;
    compose.setCommitString(QString::fromUtf8("\xC5\x82"));
    e->InputMethodEvent(compose);
    // Bold stays on at the cursor after "y" went again.
    EXPECT_EQ(e.Flat(), "<p>abx&eacute;<b>\xC5\x82</b>cd</p>");
    // Return is not the editor's without WantReturns.
    e->SetWantReturns(false);
    EXPECT_FALSE(press(Qt::Key_Return, Qt::NoModifier, "\r"));
    // Qt reports Shift+Tab as a key of its own, Backtab. It has to become Tab with Shift, so that
    // the key table finds it under one form.
    EXPECT_EQ(
        TpsHTMLEditBase::ChordOfKeyEvent(QKeyEvent(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier)),
        Chord(pkTab, true));
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

TEST(HTMLEditBaseTest, SelectionOperationsOfTheControl) {
    {
        // Set up first because this control is created directly, without the test editor. It has
        // no caret until Loaded has run.
        test::EnsureQtGui();
        TpsHTMLEditBase bare;
        EXPECT_FALSE(bare.HasCaret());
        bare.Loaded();
        EXPECT_TRUE(bare.HasCaret());
    }
    test::TEditor e;
    e->LoadFromString(WithCursor("<p>one <b>two|</b></p><p><b><i>three</i></b> four</p>"), true, false);
    std::vector<std::string> collected;
    auto collect = [&] {
        collected.clear();
        // The callback gets the list, the next index and the tag text, and does the adding itself.
        // The index has to equal the list's size, so entries arrive in order and without gaps.
        e->CollectSelectionAttributes(
            [](std::vector<std::string>& list, int index, const std::string& text) {
                EXPECT_EQ(index, static_cast<int>(list.size()));
                list.push_back(text);
            },
            collected);
    };
    collect();
    EXPECT_TRUE(collected.empty()); // no selection

    e->SelectBlockAtCursor();
    EXPECT_TRUE(e->HasSelection());
    EXPECT_EQ(e->GetSelectedText(), "one two");
    e->SelectBlockAtCursor(); // a second triple click clears it
    EXPECT_FALSE(e->HasSelection());

    // Selected text of neighbouring blocks is joined without a separator, hence "twothree" in the
    // result.
    e->SelectAllText();
    EXPECT_TRUE(e->HasSelection());
    EXPECT_EQ(e->GetSelectedText(), "one twothree four");
    collect();
    EXPECT_TRUE(collected.empty()); // "one" and "four" are not bold

    // From "two" to "three": bold in both blocks, italic only in the second.
    e->LoadFromString(WithCursor("<p>one <b>|two</b></p><p><b><i>three</i></b> four</p>"), true, false);
    e.Times(9, pkRight, true); // three letters, the step into the next block, five letters
    ASSERT_EQ(e->GetSelectedText(), "twothree");
    collect();
    // Only tags that cover all the selected text are reported: <b> holds for "two" and "three",
    // while <i> covers "three" alone and is left out.
    EXPECT_EQ(collected, std::vector<std::string>{"<b>"});
}

TEST(HTMLEditBaseTest, UnknownClassesAreReportedOncePerLoad) {
    test::TEditor e;
    std::vector<std::string> names;
    e->OnUnknownStyle = [&](TpsHTMLEditBase&, const std::string& name) { names.push_back(name); };
    // "promo" stands on two blocks but is reported once, "h1" is not unknown, and "Foot" comes
    // back with its case kept. The names arrive in document order.
    e.Load(
        "<p class=\"promo\">a</p><p class=\"h1\">b</p><p class=\"promo\">c</p><div class=\"Foot\">d</div>");
    EXPECT_EQ(names, (std::vector<std::string>{"promo", "Foot"}));
    // Importing a rule for the class makes it known for the next load. The names are cleared
    // first, or the entries of the first load would still be there.
    e->ImportCss(".promo { color: red }", false);
    names.clear();
    e.Load("<p class=\"promo\">a</p>");
    EXPECT_TRUE(names.empty());
}

} // namespace
} // namespace vorn
