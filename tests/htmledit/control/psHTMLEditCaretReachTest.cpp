// The caret reaches every line the page shows: an empty block is a line one blank high that the keys
// and a click reach, blanks after the body's last block make no line, and Up and Down go to the
// nearest line above or below, however far it is indented.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "htmledit/nodes/psBlockNode.h"
#include "htmledit/nodes/psTextNode.h"
#include "tests/htmledit/CheckFailures.h"
#include "tests/htmledit/HtmlCorpus.h"
#include "tests/htmledit/control/EditorSupport.h"
#include "tests/htmledit/control/PageDrawing.h"

namespace vorn {
namespace {

using test::BlockOf;
using test::FocusedLine;
using test::ForEachNode;
using test::LineText;
using test::TEditor;

// What the composer keeps of a body as a draft and loads again when the draft is opened.
std::string Reopened(TEditor& e) {
    // The added line end puts a blank after the body's last block, which is the case the load must
    // not turn into a line of its own.
    const std::string draft = e->SaveToString(false, true) + "\r\n";
    e->LoadFromString(draft, true, true);
    return draft;
}

// Each case starts a fresh editor, runs its keys or click, and types a short text as a marker.
// Where that text lands in the saved markup shows which line the caret stood on, so no case has to
// ask for the caret's position.
TEST(HTMLEditCaretReachTest, KeysAndClicksReachEveryLineAndTypeWhereTheCaretStands) {
    struct TCase {
        // The name goes into the failure trace and the markup is what the editor loads. Expected
        // is compared with the whole flattened save, so a case also fails when a key alters markup
        // away from the caret.
        const char* Name;
        std::string Html; // empty: a new document
        std::function<void(TEditor&)> Do;
        std::string Expected;
    };
    // Two lines in each of two cells, so that Down can be seen to stay in its column: from "left
    // one" it must reach "left two", not "right one".
    const std::string twoCells =
        "<table><tr><td>left one<br />left two</td><td>right one<br />right two</td></tr></table>";
    const std::string helloGapWorld = "<p>Hello</p><p>&nbsp;</p><p>World</p>";
    // The table is 100 wide at the left edge while both paragraphs start 300 in, so the line L1
    // lies between them in height but shares no width with either.
    const std::string indentedAroundNarrow =
        "<p style=\"margin-left:300px\">indented</p><table width=\"100\"><tr>"
        "<td>L1</td></tr></table><p style=\"margin-left:300px\">end</p>";
    // Two Returns after "Hello" leave one empty paragraph between the words, and the caret ends
    // after "World". Cases that call this capture by reference, which holds because they run
    // before the test function returns.
    auto typeHelloGapWorld = [](TEditor& e) {
        e.Type("Hello");
        e.Key(pkReturn);
        e.Key(pkReturn);
        e.Type("World");
    };
    const std::vector<TCase> cases = {
        // Empty blocks: made by Enter, loaded, in a list and in a table.
        {"Enter at a line's start, Up", "",
         [](TEditor& e) {
             // Home puts the caret before the H, so Return pushes "Hello" down and leaves an empty
             // paragraph above it. Up must then enter that paragraph, and "Above" becomes its
             // text.
             e.Type("Hello");
             e.Key(pkHome);
             e.Key(pkReturn);
             e.Key(pkUp);
             e.Type("Above");
         },
         "<p>Above</p><p>Hello</p>"},
        {"Enter twice, Up", "",
         [&](TEditor& e) {
             // The caret stands after "World", to the right of anything in the empty paragraph. Up
             // must still stop there instead of going on to "Hello", and "Mid" replaces the blank
             // that kept the block open.
             typeHelloGapWorld(e);
             e.Key(pkUp);
             e.Type("Mid");
         },
         "<p>Hello</p><p>Mid</p><p>World</p>"},
        {"Enter twice, Home, Left", "",
         [&](TEditor& e) {
             // Home stops before the W, so a single Left has to cross the block boundary. It lands
             // in the empty paragraph and not at the end of "Hello".
             typeHelloGapWorld(e);
             e.Key(pkHome);
             e.Key(pkLeft);
             e.Type("Mid");
         },
         "<p>Hello</p><p>Mid</p><p>World</p>"},
        {"Enter twice, Ctrl+Home, Down", "",
         [&](TEditor& e) {
             typeHelloGapWorld(e);
             // The third argument of Key holds Ctrl down, as the second holds Shift, so this is
             // Ctrl+Home and the Down after it starts from "Hello".
             e.Key(pkHome, false, true);
             e.Key(pkDown);
             e.Type("Mid");
         },
         "<p>Hello</p><p>Mid</p><p>World</p>"},
        {"Right from a line's end into an empty paragraph", helloGapWorld,
         [](TEditor& e) {
             // No Ctrl+Home is needed first: the case relies on a load leaving the caret in the
             // page's first line.
             e.Key(pkEnd);
             e.Key(pkRight);
             e.Type("Mid");
         },
         "<p>Hello</p><p>Mid</p><p>World</p>"},
        {"An empty paragraph left alone saves as it was", helloGapWorld,
         [](TEditor& e) {
             // The caret passes through the empty paragraph on the way down and again on the way
             // up. Nothing is typed, so the save must still hold its &nbsp; and gain nothing else.
             e.Times(2, pkDown);
             e.Times(2, pkUp);
         },
         helloGapWorld},
        {"Down into an empty list item", "<ul><li>one</li><li></li><li>three</li></ul>",
         [](TEditor& e) {
             // This item holds nothing at all, not even an &nbsp;, and must take the caret all the
             // same.
             e.Key(pkHome, false, true);
             e.Key(pkDown);
             e.Type("Q");
         },
         "<ul><li>one</li><li>Q</li><li>three</li></ul>"},
        {"Down into the empty cell of a middle row",
         "<table><tr><td>a</td></tr><tr><td></td></tr><tr><td>c</td></tr></table>",
         [](TEditor& e) {
             // The middle cell is the only one in its row, so if it gave no line Down would go
             // from "a" straight to "c".
             e.Key(pkHome, false, true);
             e.Key(pkDown);
             e.Type("Q");
         },
         "<table><tr><td>a</td></tr><tr><td>Q</td></tr><tr><td>c</td></tr></table>"},
        {"End, Right into an empty cell beside",
         "<table><tr><td>a</td><td>&nbsp;</td><td>c</td></tr></table>",
         [](TEditor& e) {
             // End stops after "a" in the first cell; one Right must enter the empty cell and not
             // skip to "c".
             e.Key(pkEnd);
             e.Key(pkRight);
             e.Type("Q");
         },
         "<table><tr><td>a</td><td>Q</td><td>c</td></tr></table>"},
        {"Left from a cell into an empty cell before it",
         "<table><tr><td>a</td><td>&nbsp;</td><td>c</td></tr></table>",
         [](TEditor& e) {
             // Ctrl+End reaches the end of "c" and Home its start, so the Left that follows steps
             // out of the last cell into the empty one.
             e.Key(pkEnd, false, true);
             e.Key(pkHome);
             e.Key(pkLeft);
             e.Type("Q");
         },
         "<table><tr><td>a</td><td>Q</td><td>c</td></tr></table>"},
        {"A click on an empty paragraph", helloGapWorld,
         [](TEditor& e) {
             // Blocks are counted from 0, so 1 is the second paragraph, the empty one. A failed
             // ASSERT returns from this lambda only: the comparison after it and the remaining
             // cases still run.
             TpsDivNode* gap = BlockOf(*e, tcP, 1);
             ASSERT_NE(gap, nullptr);
             // Half the block's height keeps the click inside the line whatever the font, and 30
             // to the right is a place where the empty paragraph has no character to hit.
             test::Click(*e, gap->AbsoluteLeft() + 30, gap->AbsoluteTop() + gap->Height() / 2);
             e.Type("Mid");
         },
         "<p>Hello</p><p>Mid</p><p>World</p>"},
        // Blanks after the body's last block.
        {"Ctrl+End before a line end after the last block", "<p>Hello</p>\r\n",
         [](TEditor& e) {
             // If the line end after the paragraph made a line, Ctrl+End would stop there and the
             // X would be saved after the closing tag instead of inside it.
             e.Key(pkEnd, false, true);
             e.Type("X");
         },
         "<p>HelloX</p>"},
        {"Down from the last line stays there", "<h1>News</h1>\n<p>Hello</p>\n\n  \n",
         [](TEditor& e) {
             // The first Down reaches "Hello" and End goes behind it. The second Down has only
             // blanks below it, so the caret must not move and the X follows the o.
             e.Key(pkHome, false, true);
             e.Key(pkDown);
             e.Key(pkEnd);
             e.Key(pkDown);
             e.Type("X");
         },
         "<h1>News</h1><p>HelloX</p>"},
        {"A draft reopened, Ctrl+End", "",
         [](TEditor& e) {
             // The same rule through a save and a load: Reopened appends the line end, and the X
             // must still join "World".
             e.Type("Hello");
             e.Key(pkReturn);
             e.Type("World");
             Reopened(e);
             e.Key(pkEnd, false, true);
             e.Type("X");
         },
         "<p>Hello</p><p>WorldX</p>"},
        {"Text after the last block stays a line", "<p>Hello</p>Tail\r\n",
         [](TEditor& e) {
             // Loose text after the last block is a real line, unlike loose blanks. Home goes to
             // its start and not into the paragraph, and the line end behind "Tail" is saved as
             // one blank.
             e.Key(pkEnd, false, true);
             e.Key(pkHome);
             e.Type("X");
         },
         "<p>Hello</p>XTail "},
        // Indented lines, padded cells, centred tables: the nearest line below (above).
        {"Down to an indented paragraph", "<p>top</p><p style=\"margin-left:20px\">two</p><p>end</p>",
         [](TEditor& e) {
             // The caret starts at the left edge, 20 to the left of where "two" begins. Down must
             // take that line and put the caret at its start, not go on to "end", which lies
             // straight below.
             e.Key(pkHome, false, true);
             e.Key(pkDown);
             e.Type("Q");
         },
         "<p>top</p><p style=\"margin-left:20px;\">Qtwo</p><p>end</p>"},
        {"Down to a paragraph in a padded div",
         "<p>top</p><div style=\"padding-left:40px\"><p>two</p></div><p>end</p>",
         [](TEditor& e) {
             // Here the indentation comes from the padding of an enclosing div and not from the
             // paragraph itself; the nearest line is found the same way.
             e.Key(pkHome, false, true);
             e.Key(pkDown);
             e.Type("Q");
         },
         "<p>top</p><div style=\"padding-left:40px;\"><p>Qtwo</p></div><p>end</p>"},
        {"Down, Down, Up to an indented paragraph",
         "<p>top</p><p style=\"margin-left:20px\">two</p><p>end</p>",
         [](TEditor& e) {
             // Two Downs reach "end", so Up is tried from an unindented line below the indented
             // one. Skipping it would put the Q in "top".
             e.Key(pkHome, false, true);
             e.Times(2, pkDown);
             e.Key(pkUp);
             e.Type("Q");
         },
         "<p>top</p><p style=\"margin-left:20px;\">Qtwo</p><p>end</p>"},
        {"Down into a table with cell padding",
         "<p>top</p><table cellpadding=\"6\"><tr><td>one</td></tr><tr><td>two</td></tr></table><p>end</p>",
         [](TEditor& e) {
             // The padding moves the first cell's text away from the caret both sideways and
             // downwards, yet the first row must still win over the second.
             e.Key(pkHome, false, true);
             e.Key(pkDown);
             e.Type("Q");
         },
         "<p>top</p><table cellpadding=\"6\"><tr><td>Qone</td></tr><tr><td>two</td></tr></table><p>end</p>"},
        {"Down into a centred table",
         "<p>top</p><table align=\"center\"><tr><td>one</td></tr></table><p>end</p>",
         [](TEditor& e) {
             // The centred table begins far to the right of the caret, but its only line is still
             // the nearest one below.
             e.Key(pkHome, false, true);
             e.Key(pkDown);
             e.Type("Q");
         },
         "<p>top</p><table align=\"center\"><tr><td>Qone</td></tr></table><p>end</p>"},
        // Side-by-side cells keep their column.
        {"Down in the left cell", twoCells + "<p>below</p>",
         [](TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkDown);
             e.Type("Q");
         },
         "<table><tr><td>left one<br />Qleft two</td><td>right one<br />right "
         "two</td></tr></table><p>below</p>"},
        {"Down out of the left cell", twoCells + "<p>below</p>",
         [](TEditor& e) {
             // The second Down leaves the table from its left cell. It must reach "below" and not
             // climb to the top of the right cell.
             e.Key(pkHome, false, true);
             e.Times(2, pkDown);
             e.Type("Q");
         },
         twoCells + "<p>Qbelow</p>"},
        {"Down from above into the right column",
         "<p>A line of words wide enough to end over the right column</p><table width=\"100%\"><tr>"
         "<td>L</td><td>R</td></tr></table>",
         [](TEditor& e) {
             // The long line ends over the right half of the full-width table, so Down picks the
             // cell under the caret. The caret is also to the right of the R, so the Q is typed
             // behind it.
             e.Key(pkEnd);
             e.Key(pkDown);
             e.Type("Q");
         },
         "<p>A line of words wide enough to end over the right column</p><table width=\"100%\"><tr>"
         "<td>L</td><td>RQ</td></tr></table>"},
        {"Up from below into the right column of a row whose left cell is taller",
         "<table width=\"100%\"><tr><td>a<br />b<br />c</td><td>R</td></tr></table>"
         "<p>A line of words wide enough to end over the right column</p>",
         [](TEditor& e) {
             // The left cell's three lines reach as far down as the row does, but the caret stands
             // over the right column, so Up must land behind the R and not behind the c.
             e.Key(pkEnd, false, true);
             e.Key(pkUp);
             e.Type("Q");
         },
         "<table width=\"100%\"><tr><td>a<br />b<br />c</td><td>RQ</td></tr></table>"
         "<p>A line of words wide enough to end over the right column</p>"},
        // A line that shares none of the caret line's width is not the nearest line.
        {"Down past a narrow table between two far indented paragraphs", indentedAroundNarrow,
         [](TEditor& e) {
             // End puts the caret behind "indented". L1 is nearer in height but shares no width
             // with that line, so Down goes on to "end", which is shorter, and the caret stops at
             // its end.
             e.Key(pkHome, false, true);
             e.Key(pkEnd);
             e.Key(pkDown);
             e.Type("Q");
         },
         "<p style=\"margin-left:300px;\">indented</p><table width=\"100\"><tr><td>L1</td></tr></table>"
         "<p style=\"margin-left:300px;\">endQ</p>"},
        {"Up past a narrow table between two far indented paragraphs", indentedAroundNarrow,
         [](TEditor& e) {
             // Up keeps the caret's horizontal place: the width of "end" falls after "inde" in the
             // line above, so the Q is typed in the middle of the word.
             e.Key(pkEnd, false, true);
             e.Key(pkUp);
             e.Type("Q");
         },
         "<p style=\"margin-left:300px;\">indeQnted</p><table width=\"100\"><tr><td>L1</td></tr></table>"
         "<p style=\"margin-left:300px;\">end</p>"},
        // The line Down found is the one the nested-table check answers with: no new line beside
        // the nested table.
        {"Down from a long nested line to a narrow nested table below it",
         "<table width=\"100%\"><tr><td><table width=\"100%\"><tr><td>first line long enough to reach the "
         "right</td></tr></table><table width=\"100\"><tr><td>n2</td></tr></table></td></tr></table>"
         "<p>below the outer table</p>",
         [](TEditor& e) {
             // The caret is far to the right of the narrow table when Down is pressed. The Q
             // behind "n2" shows that the existing line was taken and that no new line was added
             // to the outer cell.
             e.Key(pkHome, false, true);
             e.Key(pkEnd);
             e.Key(pkDown);
             e.Type("Q");
         },
         "<table width=\"100%\"><tr><td><table width=\"100%\"><tr><td>first line long enough to reach the "
         "right</td></tr></table><table width=\"100\"><tr><td>n2Q</td></tr></table></td></tr></table>"
         "<p>below the outer table</p>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Declared before the editor, so it is already in place while the editor is built, loaded
        // and driven.
        test::TCheckFailures failures;
        TEditor e;
        if (c.Html.empty())
            e->ResetToEmptyDocument();
        else
            e.Load(c.Html);
        c.Do(e);
        EXPECT_EQ(e.Flat(), c.Expected);
        // The streamed message is evaluated only when the check fails, so front() is not asked of
        // an empty list.
        EXPECT_TRUE(failures.None()) << failures.Take().front();
    }
}

// An empty block is drawn as a block holding a line break: one blank high in its own style.
TEST(HTMLEditCaretReachTest, AnEmptyBlockIsDrawnOneBlankHigh) {
    struct TCase {
        const char* Empty;
        const char* WithBreak;
    };
    // The pairs cover a block with an &nbsp;, one with nothing in it, a heading whose blank is
    // higher than a paragraph's, a list item, and cells whose borders would show a row of the
    // wrong height.
    const TCase cases[] = {
        {"<p>Hello</p><p>&nbsp;</p><p>World</p>", "<p>Hello</p><p><br></p><p>World</p>"},
        {"<p>Hello</p><p></p><p>World</p>", "<p>Hello</p><p><br></p><p>World</p>"},
        {"<h1>Hello</h1><h1>&nbsp;</h1><p>World</p>", "<h1>Hello</h1><h1><br></h1><p>World</p>"},
        {"<ul><li>a</li><li>&nbsp;</li><li>b</li></ul>", "<ul><li>a</li><li><br></li><li>b</li></ul>"},
        {"<table border=\"1\"><tr><td>a</td></tr><tr><td>&nbsp;</td></tr><tr><td>b</td></tr></table>",
         "<table border=\"1\"><tr><td>a</td></tr><tr><td><br></td></tr><tr><td>b</td></tr></table>"},
        {"<table border=\"1\"><tr><td>a</td><td></td></tr></table><p>b</p>",
         "<table border=\"1\"><tr><td>a</td><td><br></td></tr></table><p>b</p>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Empty);
        const test::TDrawn empty = test::Draw(c.Empty), withBreak = test::Draw(c.WithBreak);
        // Layout and picture are compared separately: the layout tells which box differs, while
        // the picture catches a difference in painting where the boxes agree.
        EXPECT_EQ(empty.Layout, withBreak.Layout);
        EXPECT_TRUE(empty.Picture == withBreak.Picture);
    }
}

// A line the caret can stand on that the page shows: text, an image, a line break, or the line of
// an empty block.
bool ShowsSomething(TpsTextNode& line) {
    // The chain is tested first because the checks further down dereference it.
    if (!line.LineChain() || line.Height() == 0) return false;
    if (line.Items().Count() > 0) return true;
    const TpsDataChunk& c = *line.LineChain();
    if (c.FindTagOfCode(tcBr, true, nullptr)) return true;
    // Reached only by a line without items and without a break; one character other than a space
    // or tab is enough to count it as shown.
    for (const TpsElement* e = c.Head(); e; e = e->Next)
        if (TpsDataChunk::IsChar(e) && !TpsDataChunk::IsSpaceOrTab(e)) return true;
    // Nothing but the cursor, markers or blanks: the line of an empty block, never a loose one.
    return !line.Parent()->IsRoot();
}

// Reloaded from its own save as a draft, every page takes a letter typed after Ctrl+End in its last
// line that shows something: inside the page's last block, unless the page ends in loose text.
TEST(HTMLEditCaretReachTest, CtrlEndTypesIntoThePagesLastLine) {
    int outside = 0;
    const std::vector<std::string> pages = test::EveryPage();
    for (size_t i = 0; i < pages.size(); ++i) {
        TEditor e;
        e.Load(pages[i]);
        Reopened(e);
        // Each line that shows something overwrites the one before, so the last one visited
        // remains.
        TpsTextNode* last = nullptr;
        ForEachNode(*e->Root(), [&](TpsWindow& w) {
            auto* line = dynamic_cast<TpsTextNode*>(&w);
            if (line && ShowsSomething(*line)) last = line;
        });
        ASSERT_NE(last, nullptr) << "page " << i;
        // Read before any key is sent, since the Q typed later becomes part of the line's text.
        const std::string lastText = LineText(*last);
        const bool loose = last->Parent()->IsRoot();
        e.Key(pkEnd, false, true);
        TpsTextNode* focused = FocusedLine(*e);
        if (focused != last) {
            ++outside;
            // Reported without ending the test, so one run names every page that fails.
            ADD_FAILURE() << "page " << i << ": Ctrl+End reached \"" << (focused ? LineText(*focused) : "")
                          << "\", not the last line \"" << lastText << "\"";
            continue;
        }
        e.Type("Q");
        // No text follows the letter, and it stands in a block unless the page ends in loose text.
        std::string rest = e.Flat().substr(e.Flat().rfind('Q') + 1);
        // Cuts each tag out of what follows the Q, so that only text remains: "</b></p>" becomes
        // nothing. A comment is cut through its "-->" because it may hold a ">" of its own; cut at
        // the first one, "<!-- a > b -->" would leave " b -->" behind as if it were text.
        for (size_t open; (open = rest.find('<')) != std::string::npos;) {
            const bool comment = rest.compare(open, 4, "<!--") == 0;
            const size_t close = comment ? rest.find("-->", open) + 3 : rest.find('>', open) + 1;
            rest.erase(open, close - open);
        }
        EXPECT_EQ(rest.find_first_not_of(" "), std::string::npos) << "page " << i << ": " << rest;
        TpsTextNode* typed = FocusedLine(*e);
        ASSERT_NE(typed, nullptr);
        // Checks both ways: a Q meant for a block must not end up loose, and one meant for loose
        // text must not be put in a block.
        EXPECT_EQ(typed->Parent()->IsRoot(), loose) << "page " << i;
    }
    EXPECT_EQ(outside, 0);
}

// Whether the line lies in a cell that shares its row with another cell.
bool InSideBySideCell(TpsWindow& line) {
    // Climbs through all enclosing cells, not just the nearest. A line alone in a nested table's
    // row still counts when the outer cell has a neighbour. The loop ends at the window without a
    // parent, so the parent's child count can be read inside it.
    for (TpsWindow* w = line.Parent(); w && w->Parent(); w = w->Parent()) {
        auto* cell = dynamic_cast<TpsDivNode*>(w);
        if (cell && cell->IsTableCell() && w->Parent()->ChildCount() > 1) return true;
    }
    return false;
}

// Down pressed from Ctrl+Home to the page's end passes over no line the caret can stand on that lies
// wholly below the caret's line and above the line Down reaches, but lines of side-by-side cells.
TEST(HTMLEditCaretReachTest, DownPassesOverNoLineBetween) {
    int passedOver = 0, pagesWithPasses = 0;
    const std::vector<std::string> pages = test::EveryPage();
    for (size_t i = 0; i < pages.size(); ++i) {
        test::TCheckFailures failures;
        TEditor e;
        e.Load(pages[i]);
        e.Key(pkHome, false, true);
        int passedOnPage = 0;
        // The limit ends the walk on a page where Down keeps moving without reaching an end.
        for (int step = 0; step < 400; ++step) {
            TpsTextNode* from = FocusedLine(*e);
            ASSERT_NE(from, nullptr);
            // A copy of each line's place and text from before the key. Down may lay the page out
            // again, so lines are matched by id afterwards and not through pointers.
            struct TBox {
                int Id;
                std::string Text;
                int Top, Bottom;
                bool Beside;
            };
            std::vector<TBox> lines;
            ForEachNode(*e->Root(), [&](TpsWindow& w) {
                auto* line = dynamic_cast<TpsTextNode*>(&w);
                if (line && ShowsSomething(*line))
                    lines.push_back({line->WindowId(), LineText(*line), line->AbsoluteTop(),
                                     line->AbsoluteBottom(), InSideBySideCell(*line)});
            });
            const int fromId = from->WindowId(), fromBottom = from->AbsoluteBottom();
            const std::string fromText = LineText(*from);
            e.Key(pkDown);
            TpsTextNode* to = FocusedLine(*e);
            // Down that leaves the caret in the same line means the end of the page.
            if (!to || to->WindowId() == fromId) break;
            // A line made beside a nested table lays the page out again: nothing to compare.
            const bool laidOut = std::any_of(
                lines.begin(), lines.end(), [&](const TBox& b) { return !e->Manager().IsWindowAlive(b.Id); });
            const auto reached = std::find_if(lines.begin(), lines.end(),
                                              [&](const TBox& b) { return b.Id == to->WindowId(); });
            // A line reached that was not in the list has no place measured in the same layout as
            // the others, so this step is not judged and the walk goes on from there.
            if (laidOut || reached == lines.end()) continue;
            // With the caret's line ending at 40 and the reached line starting at 80, a line from
            // 45 to 70 was passed over, while one from 35 to 70 overlaps the caret's line and does
            // not count.
            for (const TBox& b : lines)
                if (b.Id != fromId && b.Id != reached->Id && !b.Beside && b.Top > fromBottom &&
                    b.Bottom < reached->Top) {
                    ++passedOnPage;
                    ADD_FAILURE() << "page " << i << ": Down from \"" << fromText << "\" to \""
                                  << reached->Text << "\" passed over \"" << b.Text << "\"";
                }
        }
        passedOver += passedOnPage;
        // The comparison adds 1 for a page with at least one passed line, however many it has.
        pagesWithPasses += passedOnPage > 0;
        EXPECT_TRUE(failures.None()) << failures.Take().front();
    }
    EXPECT_EQ(passedOver, 0) << pagesWithPasses << " pages";
}

} // namespace
} // namespace vorn
