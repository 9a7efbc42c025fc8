// Working on a loaded page as a user does: clicks beside the text (padding, gaps between cells),
// the cursor keys in and out of nested tables, and a check that fails inside an edit. No click or
// key may fail a check, end the program or change what is saved; a failed check puts the
// document back as it was before the edit.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "htmledit/control/psHTMLEdit.h"
#include "htmledit/control/psImage.h"
#include "htmledit/nodes/psBlockNode.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psImageNode.h"
#include "htmledit/nodes/psTextNode.h"
#include "tests/htmledit/CheckFailures.h"
#include "tests/htmledit/HtmlCorpus.h"
#include "tests/htmledit/control/EditorSupport.h"
#include "tests/support/QtWidgets.h"

namespace vorn {
namespace {

using test::WorkingPages;

using test::BlockOf;
using test::Click;
using test::FocusedLine;
using test::ForEachNode;
using test::LineText;
using test::LineWith;
using test::TCheckFailures;
using test::TEditor;

// The view's message boxes, queued by the control.
class TRecordingView : public TpsEditorView {
public:
    void QueueMessageBox(const std::string& text) override { Boxes.push_back(text); }
    std::vector<std::string> Boxes;
};

void ClickOn(TpsHTMLEditBase& edit, TpsWindow& node, int dx = 2, int dy = 2) {
    Click(edit, node.AbsoluteLeft() + dx, node.AbsoluteTop() + dy);
}

int CursorCount(TpsHTMLEditBase& edit) {
    int count = 0;
    ForEachNode(*edit.Root(), [&](TpsWindow& w) {
        auto* line = dynamic_cast<TpsTextNode*>(&w);
        count += line && line->LineChain() && line->LineChain()->HasCursor();
    });
    return count;
}

// A click beside the text (a block's padding, the gap between two cells) puts the cursor on the
// line at the click's height, failing no check: the block hands the click on to the line.
TEST(HTMLEditWorkingTest, ClickBesideTheTextPlacesTheCursorOnTheLineThere) {
    struct TCase {
        const char* Name;
        std::string Html;
        std::function<TpsPoint(TpsHTMLEditBase&)> Where;
        const char* Line;
    };
    const std::vector<TCase> cases = {
        {"padding of a div", "<p>First</p><div style=\"padding:20px\"><p>A</p></div>",
         [](TpsHTMLEditBase& e) {
             TpsDivNode* div = BlockOf(e, tcDiv);
             return TpsPoint{div->AbsoluteLeft() + 5, div->AbsoluteTop() + 5};
         },
         "A"},
        {"padding of a cell",
         "<p>First</p><table><tr><td style=\"padding:20px\">Left</td><td>Right</td></tr></table>",
         [](TpsHTMLEditBase& e) {
             TpsDivNode* cell = BlockOf(e, tcTd);
             return TpsPoint{cell->AbsoluteLeft() + 5, cell->AbsoluteTop() + 5};
         },
         "Left"},
        {"gap between cells",
         "<p>First</p><table cellspacing=\"12\"><tr><td>Left</td><td>Right</td></tr></table>",
         [](TpsHTMLEditBase& e) {
             // Beside the left cell: the middle of the gap is the column boundary's drag area.
             TpsDivNode* left = BlockOf(e, tcTd, 0);
             return TpsPoint{left->AbsoluteRight() + 2, left->AbsoluteTop() + 3};
         },
         "Left"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEditor edit;
        edit.Load(c.Html);
        TCheckFailures failures;
        const TpsPoint p = c.Where(*edit);
        Click(*edit, p.X, p.Y);
        EXPECT_TRUE(failures.None()) << failures.Take().front();
        TpsTextNode* line = FocusedLine(*edit);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(LineText(*line), c.Line);
    }
}

std::vector<TpsImageNode*> Images(TpsHTMLEditBase& edit) {
    std::vector<TpsImageNode*> images;
    ForEachNode(*edit.Root(), [&](TpsWindow& w) {
        if (auto* image = dynamic_cast<TpsImageNode*>(&w)) images.push_back(image);
    });
    return images;
}

// A click on one image, then on another, lets the first go: one image is selected, and one handle
// is out. The first kept its handle, and Up out of a nested table, which rebuilds the whole tree,
// gave both back at once: the second was refused inside a destructor and the program ended.
TEST(HTMLEditWorkingTest, AClickOnASecondImageLetsTheFirstGoAndUpOutOfANestedTableEndsNothing) {
    TEditor edit;
    edit.Load("<p><img src=\"a.png\" width=\"40\" height=\"30\"> <img src=\"b.png\" width=\"40\" "
              "height=\"30\"></p><table><tr><td><table><tr><td>Inner</td></tr></table></td></tr></table>");
    const std::string loaded = edit.Html();
    TCheckFailures failures;
    std::vector<TpsImageNode*> images = Images(*edit);
    ASSERT_EQ(images.size(), 2u);
    ClickOn(*edit, *images[0], 10, 10);
    ClickOn(*edit, *images[1], 10, 10);
    EXPECT_FALSE(images[0]->IsSelected());
    EXPECT_EQ(images[0]->ImageObject(), nullptr);
    EXPECT_TRUE(images[1]->IsSelected());
    EXPECT_EQ(edit->GetSelectedImage(), images[1]->ImageObject());

    // The line that kept the cursor while the images were selected gives it up to the click.
    ClickOn(*edit, *LineWith(*edit, "Inner"));
    EXPECT_EQ(CursorCount(*edit), 1);
    edit.Key(pkHome);
    edit.Key(pkUp);
    EXPECT_TRUE(failures.None()) << failures.Take().front();
    // The cursor stands on a new line above the nested table, inside the outer cell.
    EXPECT_EQ(CursorCount(*edit), 1);
    TpsTextNode* line = FocusedLine(*edit);
    ASSERT_NE(line, nullptr);
    EXPECT_LT(line->AbsoluteTop(), LineWith(*edit, "Inner")->AbsoluteTop());
    EXPECT_EQ(edit.Html(), loaded);
}

// Handles go back to the recycler while image nodes are destroyed: one given back while a spare
// is held already is freed, never refused, and the spare held stays the one handed out next.
TEST(HTMLEditWorkingTest, AHandleGivenBackWithASpareHeldIsFreed) {
    TEditor edit;
    edit.Load("<p><img src=\"a.png\" width=\"40\" height=\"30\"></p>");
    TpsImageNode& node = *Images(*edit).at(0);
    std::vector<TpsImage*> freed; // outlives the recycler, whose spare is noted here when it goes
    TpsImageRecycler recycler(*edit);
    recycler.Enable();
    std::vector<TpsImage*> given;
    for (int i = 0; i < 2; ++i) {
        auto handle = std::make_unique<TpsImage>(*edit, node, 0, nullptr, nullptr);
        handle->OnDestroy = [&](TpsImage& image) { freed.push_back(&image); };
        given.push_back(handle.get());
        EXPECT_NO_THROW(recycler.Give(std::move(handle)));
    }
    EXPECT_TRUE(recycler.HasSpare());
    EXPECT_EQ(freed, std::vector<TpsImage*>{given[1]});
    std::unique_ptr<TpsImage> taken = recycler.Take(node, 0, nullptr, nullptr);
    EXPECT_EQ(taken.get(), given[0]);
    EXPECT_FALSE(recycler.HasSpare());
}

// The empty line that Up out of a nested table makes for the cursor is no content: once the
// cursor leaves it, by any key or click, it is gone from the layout, and the page saves as it did
// before; while the cursor stands on it, it is not saved either.
TEST(HTMLEditWorkingTest, TheLineMadeBesideANestedTableGoesWithTheCursor) {
    const std::string page = "<p>Top</p><table><tr><td>Cell<table><tr><td>Inner</td></tr></table></td>"
                             "<td><table><tr><td>Lone</td></tr></table></td></tr></table>";
    struct TCase {
        const char* Name;
        std::function<void(TEditor&)> Leave;
    };
    const std::vector<TCase> cases = {
        {"stays", [](TEditor&) {}},
        {"click elsewhere", [](TEditor& e) { ClickOn(*e, *LineWith(*e, "Top")); }},
        {"Ctrl+Home", [](TEditor& e) { e.Key(pkHome, false, true); }},
        {"Down", [](TEditor& e) { e.Key(pkDown); }},
        {"Left", [](TEditor& e) { e.Key(pkLeft); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEditor edit;
        edit.Load(page);
        const std::string loaded = edit.Html();
        int lines = 0;
        ForEachNode(*edit->Root(), [&](TpsWindow& w) { lines += dynamic_cast<TpsTextNode*>(&w) != nullptr; });
        TCheckFailures failures;
        ClickOn(*edit, *LineWith(*edit, "Lone"));
        edit.Key(pkHome);
        edit.Key(pkUp);
        ASSERT_NE(FocusedLine(*edit), nullptr);
        ASSERT_TRUE(LineText(*FocusedLine(*edit)).find("Lone") == std::string::npos) << "no line was made";
        c.Leave(edit);
        EXPECT_TRUE(failures.None()) << failures.Take().front();
        EXPECT_EQ(edit.Html(), loaded);
        int now = 0;
        ForEachNode(*edit->Root(), [&](TpsWindow& w) { now += dynamic_cast<TpsTextNode*>(&w) != nullptr; });
        EXPECT_EQ(now, lines + (std::string(c.Name) == "stays" ? 1 : 0));
    }
}

// What the cursor stands beside is no content either: an inline pair that Enter carried into a
// new line, a link whose image Delete took, a blank typed right before a line break that ends a
// line, an edit's marker. The save is the same before the cursor moves on and after, and loads
// back as itself.
TEST(HTMLEditWorkingTest, MovingTheCursorOnChangesNoSave) {
    struct TCase {
        const char* Name;
        std::string Html;
        std::function<void(TEditor&)> Edit, Move;
        std::string Saved;
    };
    const std::string image = "<img src=\"a.png\" width=\"20\" height=\"20\">";
    const std::vector<TCase> cases = {
        {"Enter after a coloured word", "<p>A <span style=\"color:red\">words</span></p>",
         [](TEditor& e) {
             e.Key(pkEnd, false, true);
             e.Key(pkReturn);
         },
         [](TEditor& e) { e.Key(pkUp); }, "<p>A <span style=\"color:red\">words</span></p><p>&nbsp;</p>"},
        {"Delete of a linked image", "<p><a href=\"#\">" + image + "</a>k</p>",
         [](TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkDelete);
         },
         [](TEditor& e) { e.Key(pkRight); }, "<p>k</p>"},
        {"a blank before the line break that ends a cell",
         "<table><tr><td>Head<br></td><td>B</td></tr></table>",
         [](TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkEnd);
             e.Type(" ");
         },
         [](TEditor& e) { ClickOn(*e, *LineWith(*e, "B")); },
         "<table><tr><td>Head<br /></td><td>B</td></tr></table>"},
        {"a blank between a link and a line break", "<p><a href=\"#\">details</a><br>&nbsp;<br></p>",
         [](TEditor& e) {
             e.Key(pkHome, false, true);
             e.Key(pkEnd);
             e.Type(" ");
         },
         [](TEditor& e) { e.Key(pkDown); }, "<p><a href=\"#\">details</a><br />&nbsp;<br /></p>"},
        // The paragraph Enter makes after the undo is empty: no marker of the join is in it.
        {"Delete joining two paragraphs, Ctrl+Z, Enter", "<p>ab</p><p>cd</p>",
         [](TEditor& e) {
             e.Key(pkEnd);
             e.Key(pkDelete);
             e.Key('Z', false, true);
             e.Key(pkReturn);
         },
         [](TEditor& e) { e.Key(pkDown); }, "<p>ab</p><p>&nbsp;</p><p>cd</p>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEditor edit;
        edit.Load(c.Html);
        TCheckFailures failures;
        c.Edit(edit);
        const std::string saved = edit.Html();
        EXPECT_EQ(TEditor::FlatOf(saved), c.Saved);
        c.Move(edit);
        EXPECT_EQ(edit.Html(), saved);
        TEditor again;
        again.Load(saved);
        EXPECT_EQ(again.Html(), saved);
        EXPECT_TRUE(failures.None()) << failures.Take().front();
    }
}

// A check that fails inside an edit leaves the document as it was before the edit and escapes
// nothing; the user is told once, and the editor goes on working. The hostile state: a paragraph
// that claims to be unpacked without a chain of its own, met by Enter's unpacking of the whole
// document after the paragraph before it had given its elements up.
TEST(HTMLEditWorkingTest, AFailedCheckInsideAnEditPutsTheDocumentBack) {
    TEditor edit;
    TRecordingView view;
    edit->SetView(&view);
    edit.Load("<div><p>Alpha</p><p>Beta</p></div><p>Gamma</p>");
    const std::string loaded = edit.Html();
    edit->SaveUndoSnapshot(); // the pieces of the tree, taken while it is sound
    TpsWindow* beta = LineWith(*edit, "Beta")->Parent();
    beta->Flags.SetFlag(wfUnpacked, true);
    const int steps = edit->UndoList().Count();
    TCheckFailures failures;
    EXPECT_NO_THROW(edit.Key(pkReturn));
    EXPECT_FALSE(failures.None());
    EXPECT_EQ(edit.Html(), loaded);
    // Enter's own snapshot went with the failed edit: an undo step leads to a page once shown.
    EXPECT_EQ(edit->UndoList().Count(), steps);
    ASSERT_EQ(view.Boxes.size(), 1u);
    EXPECT_NE(view.Boxes[0].find("unpacked node without its chain"), std::string::npos) << view.Boxes[0];
    EXPECT_NE(FocusedLine(*edit), nullptr);
    edit.Type("x");
    EXPECT_EQ(edit.Flat(), "<div><p>xAlpha</p><p>Beta</p></div><p>Gamma</p>");
    edit->SetView(nullptr);
}

// A view that has the popup menus and notes which it was asked to show.
class TMenuView : public TpsEditorView {
public:
    bool HasPopupMenu(int menu) const override { return menu >= 0 && menu < 4; }
    void ShowPopupMenu(int menu, const TpsPoint&) override { Shown.push_back(menu); }
    std::vector<int> Shown;
};

// A right click that no line takes (the lines beside which the body or a block hands on a click
// take none with the right button) raises the control's popup menu; a left click there puts the
// cursor on the line and raises none.
TEST(HTMLEditWorkingTest, ARightClickBesideAParagraphShowsThePopupMenu) {
    struct TCase {
        const char* Name;
        std::string Html;
        int Button;
        std::vector<int> Menus;
    };
    const std::vector<TCase> cases = {
        {"body's margin, right", "<p>First</p><p>Words</p>", 1, {0}},
        {"body's padding, right", "<body style=\"padding:40px\"><p>First</p><p>Words</p></body>", 1, {0}},
        {"div's padding, right", "<p>First</p><div style=\"padding:40px\"><p>Words</p></div>", 1, {0}},
        {"body's margin, left", "<p>First</p><p>Words</p>", 0, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEditor edit;
        TMenuView view;
        edit->SetView(&view);
        edit.Load(c.Html);
        TCheckFailures failures;
        TpsTextNode* line = LineWith(*edit, "Words");
        ASSERT_NE(line, nullptr);
        ASSERT_GE(line->AbsoluteLeft(), 4) << "no margin beside the line";
        const TpsPoint client{line->AbsoluteLeft() / 2, line->AbsoluteTop() + 3 - edit->ScrollPosition()};
        edit->MouseDown(c.Button, c.Button == 1 ? ssRight : ssLeft, client);
        edit->MouseUp(c.Button, 0, client);
        EXPECT_EQ(view.Shown, c.Menus);
        if (c.Button == 0) {
            ASSERT_NE(FocusedLine(*edit), nullptr);
            EXPECT_EQ(LineText(*FocusedLine(*edit)), "Words");
        }
        EXPECT_TRUE(failures.None()) << failures.Take().front();
        edit->SetView(nullptr);
    }
}

// Moving the cursor and clicking change nothing that is saved: a link or span holding only a
// blank stays as the load kept it (before a table, as a dot, between words), however the cursor
// comes and goes.
TEST(HTMLEditWorkingTest, ALinkOrSpanHoldingOnlyABlankStaysThroughMovesAndClicks) {
    struct TCase {
        const char* Name;
        std::string Html;
        std::function<void(TEditor&)> Move;
    };
    const std::vector<TCase> cases = {
        {"a link before a table, Ctrl+End, Up, Up, Down, Down",
         "<table><tr><td><a href=\"https://example.org/\">\n</a>\n<table><tr><td>Button</td></tr></table>"
         "</td></tr></table><p>Below</p>",
         [](TEditor& e) {
             e.Key(pkEnd, false, true);
             e.Times(2, pkUp);
             e.Times(2, pkDown);
         }},
        {"dot links before a table in a cell, clicks",
         "<table><tr><td><a class=\"dot\" href=\"#one\" style=\"background-color:#e33\"> </a> <a "
         "class=\"dot\" href=\"#two\" style=\"background-color:#3e3\"> </a><table><tr><td>Inner</td></tr>"
         "</table></td></tr></table><p>Below</p>",
         [](TEditor& e) {
             ClickOn(*e, *LineWith(*e, "Inner"));
             e.Key(pkDown);
             ClickOn(*e, *LineWith(*e, "Below"));
             e.Key(pkUp);
             e.Key(pkUp);
             ClickOn(*e, *LineWith(*e, "Below"));
         }},
        {"a blank span, clicks",
         "<p>Call us<span style=\"color:#333\"> </span>today</p><table><tr><td><span style=\"color:#333\"> "
         "</span><table><tr><td>Inner</td></tr></table></td></tr></table><p>Below</p>",
         [](TEditor& e) {
             ClickOn(*e, *LineWith(*e, "Inner"));
             e.Key(pkUp);
             e.Key(pkDown);
             e.Key(pkDown);
             ClickOn(*e, *LineWith(*e, "Call"), 50);
             ClickOn(*e, *LineWith(*e, "Below"));
         }},
        {"a blank span in a row, Tab and Shift+Tab from cell to cell",
         "<table><tr><td>One</td><td>Two<span style=\"color:#333\"> </span>more</td></tr>"
         "<tr><td>Three</td><td>Four</td></tr></table><p>Thanks,<span style=\"color:#333\"> </span>all</p>",
         [](TEditor& e) {
             e.Key(pkHome, false, true);
             e.Times(3, pkTab);
             e.Times(2, pkTab, true);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEditor edit;
        edit.Load(c.Html);
        const std::string loaded = edit.Html();
        TCheckFailures failures;
        c.Move(edit);
        EXPECT_EQ(edit.Html(), loaded);
        TEditor again;
        again.Load(loaded);
        EXPECT_EQ(again.Html(), loaded);
        EXPECT_TRUE(failures.None()) << failures.Take().front();
    }
}

// The resize handle changes an image's size only when it is dragged: a press and release at any
// point of the handle, the pointer still or trembling by a pixel, saves the page as loaded. A drag
// from anywhere in the handle makes the pointer the image's new corner.
TEST(HTMLEditWorkingTest, AClickOnAnImagesHandleKeepsItsSizeAndADragResizesIt) {
    const std::string page = "<body><img height=\"90\" src=\"a.png\" width=\"90\"><p>Text</p></body>";
    auto press = [](TEditor& e, const TpsPoint& p) {
        e->MouseDown(0, ssLeft, {p.X, p.Y - e->ScrollPosition()});
    };
    auto move = [](TEditor& e, const TpsPoint& p) { e->MouseMove(ssLeft, {p.X, p.Y - e->ScrollPosition()}); };
    auto release = [](TEditor& e, const TpsPoint& p) { e->MouseUp(0, 0, {p.X, p.Y - e->ScrollPosition()}); };
    auto image = [](TEditor& e) { return Images(*e).at(0); };
    auto corners = [&](TEditor& e) {
        const TpsRect h = image(e)->HandleRect();
        return std::vector<TpsPoint>{
            {h.Left, h.Top}, {h.Right, h.Top}, {h.Left, h.Bottom}, {h.Right, h.Bottom}};
    };
    {
        TEditor edit;
        edit->Resize(1000, 400);
        edit.Load(page);
        const std::string loaded = edit.Html();
        TCheckFailures failures;
        // Unselected first: the press selects the image and takes the handle at once.
        const TpsRect c = image(edit)->AbsoluteContentBox();
        Click(*edit, c.Right, c.Bottom);
        EXPECT_EQ(edit.Html(), loaded);
        for (const TpsPoint& p : corners(edit)) {
            SCOPED_TRACE(std::to_string(p.X) + "," + std::to_string(p.Y));
            press(edit, p);
            ASSERT_TRUE(image(edit)->IsResizing());
            move(edit, p);
            move(edit, {p.X + 1, p.Y + 1});
            release(edit, {p.X + 1, p.Y + 1});
            EXPECT_FALSE(image(edit)->IsResizing());
            EXPECT_EQ(edit.Html(), loaded);
        }
        EXPECT_TRUE(failures.None()) << failures.Take().front();
    }
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE("drag from handle corner " + std::to_string(n));
        TEditor edit;
        edit->Resize(1000, 400);
        edit.Load(page);
        ClickOn(*edit, *image(edit), 10, 10);
        const TpsRect c = image(edit)->AbsoluteContentBox();
        const TpsPoint to{c.Right + 20, c.Bottom + 20};
        press(edit, corners(edit)[static_cast<size_t>(n)]);
        move(edit, {c.Right + 10, c.Bottom + 5});
        move(edit, to);
        release(edit, to);
        EXPECT_EQ(edit.Flat(), "<p><img height=\"110\" src=\"a.png\" width=\"110\" /></p><p>Text</p>");
    }
    // A movement of more than a pixel along either axis alone is a drag (the click above moved one
    // on both); the proportion keeps the image square.
    const std::pair<TpsPoint, int> drags[] = {{{20, 0}, 109}, {{0, 20}, 109}, {{2, 0}, 91}, {{2, 2}, 91}};
    for (const auto& [by, size] : drags) {
        SCOPED_TRACE("drag by " + std::to_string(by.X) + "," + std::to_string(by.Y));
        TEditor edit;
        edit->Resize(1000, 400);
        edit.Load(page);
        ClickOn(*edit, *image(edit), 10, 10);
        const TpsRect h = image(edit)->HandleRect();
        const TpsPoint from{h.Right, h.Bottom}, to{h.Right + by.X, h.Bottom + by.Y};
        press(edit, from);
        move(edit, to);
        release(edit, to);
        const std::string side = std::to_string(size);
        EXPECT_EQ(edit.Flat(),
                  "<p><img height=\"" + side + "\" src=\"a.png\" width=\"" + side + "\" /></p><p>Text</p>");
    }
}

// Each page of the corpus and of ours, loaded into a widget of a real size and worked by the
// action; the numbers of the pages whose save then differs from the save right after the load.
// No check fails and nothing escapes.
std::vector<size_t> PagesChangedBy(const std::function<void(TpsHTMLEditBase&)>& work) {
    test::EnsureQtWidgets();
    std::vector<std::string> pages = test::Corpus();
    pages.insert(pages.end(), WorkingPages().begin(), WorkingPages().end());
    std::map<std::string, int> failedChecks;
    std::vector<size_t> changed;
    for (size_t n = 0; n < pages.size(); ++n) {
        SCOPED_TRACE("page " + std::to_string(n));
        TpsHTMLEdit widget;
        widget.SetBorder(false);
        widget.resize(640, 480);
        widget.show();
        QCoreApplication::processEvents();
        if (!widget.IsLoaded()) widget.Loaded();
        TpsHTMLEditBase& edit = widget;
        edit.LoadFromString(pages[n], true, true);
        const std::string loaded = edit.SaveToString(false, true);
        TCheckFailures failures;
        try {
            work(edit);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "escaped: " << e.what();
        }
        for (const std::string& message : failures.Take())
            ++failedChecks[message];
        const std::string saved = edit.SaveToString(false, true);
        if (saved != loaded) {
            changed.push_back(n);
            // Where the save first differs, for the message.
            const size_t at =
                std::mismatch(saved.begin(), saved.end(), loaded.begin(), loaded.end()).first - saved.begin();
            const size_t from = at < 60 ? 0 : at - 60;
            ADD_FAILURE() << "saved differently at\n  " << saved.substr(from, 120) << "\ninstead of\n  "
                          << loaded.substr(from, 120);
        }
    }
    std::string report;
    for (const auto& [message, count] : failedChecks)
        report += "  " + std::to_string(count) + " x " + message + "\n";
    EXPECT_TRUE(failedChecks.empty()) << "failed checks:\n" << report;
    return changed;
}

std::string Numbers(const std::vector<size_t>& pages) {
    std::string text;
    for (size_t n : pages)
        text += " " + std::to_string(n);
    return text;
}

// A grid of clicks across the whole document, then a click on each line's start and end and on
// each image's bottom-right corner (where its handle is once selected), each followed by Home and
// Up.
TEST(HTMLEditWorkingTest, GridOfClicksWithHomeAndUpChangesNoPage) {
    const std::vector<size_t> changed = PagesChangedBy([](TpsHTMLEditBase& edit) {
        auto clickAt = [&](int x, int y) {
            edit.ScrollTo(y - edit.ClientHeight() / 2);
            Click(edit, x, y);
            edit.HandleKeyEvent(Chord(pkHome), {});
            edit.HandleKeyEvent(Chord(pkUp), {});
        };
        const int height = edit.DocumentHeight();
        // Every 40 pixels down; across, every 120 pixels, shifted by 40 from row to row.
        for (int y = 5, row = 0; y < height; y += 40, ++row)
            for (int x = 5 + row % 3 * 40; x < edit.ClientWidth(); x += 120)
                clickAt(x, y);
        // The points first: the clicks rebuild the nodes.
        std::vector<TpsPoint> points;
        ForEachNode(*edit.Root(), [&](TpsWindow& w) {
            if (dynamic_cast<TpsTextNode*>(&w)) {
                points.push_back({w.AbsoluteLeft() + 1, w.AbsoluteTop() + w.Height() / 2});
                points.push_back({w.AbsoluteRight() - 1, w.AbsoluteTop() + w.Height() / 2});
            } else if (auto* image = dynamic_cast<TpsImageNode*>(&w)) {
                const TpsRect c = image->AbsoluteContentBox();
                points.push_back({c.Right - 1, c.Bottom - 1});
            }
        });
        for (const TpsPoint& p : points)
            clickAt(p.X, p.Y);
    });
    EXPECT_TRUE(changed.empty()) << changed.size() << " pages saved differently:" << Numbers(changed);
}

// The cursor keys alone, no click: Down through the whole page with End, Left, Home and Right on
// each line, Up back with the same, the page keys, and the document's ends.
TEST(HTMLEditWorkingTest, CursorMovesAloneChangeNoPage) {
    const std::vector<size_t> changed = PagesChangedBy([](TpsHTMLEditBase& edit) {
        auto key = [&](int k, bool ctrl = false) { edit.HandleKeyEvent(Chord(k, false, ctrl), {}); };
        const int steps = 4 + edit.DocumentHeight() / 10;
        for (int way : {pkDown, pkUp}) {
            key(way == pkDown ? pkHome : pkEnd, true);
            const int keys[] = {pkEnd, pkLeft, pkHome, pkRight, way};
            for (int i = 0; i < steps; ++i)
                for (int k : keys)
                    key(k);
        }
        for (int k : {pkPageDown, pkPageDown, pkPageUp})
            key(k);
        key(pkEnd, true);
        key(pkPageUp);
        key(pkPageDown);
        key(pkHome, true);
        key(pkEnd, true);
    });
    EXPECT_TRUE(changed.empty()) << changed.size() << " pages saved differently:" << Numbers(changed);
}

} // namespace
} // namespace vorn
