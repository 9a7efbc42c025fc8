// Working on a loaded page as a user does: clicks beside the text (padding, gaps between cells),
// the cursor keys in and out of nested tables, and a check that fails inside an edit. No click or
// key may fail a check, end the program or change what is saved; a failed check puts the
// document back as it was before the edit.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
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

using test::TCheckFailures;
using test::TEditor;

// The view's message boxes, queued by the control.
class TRecordingView : public TpsEditorView {
public:
    void QueueMessageBox(const std::string& text) override { Boxes.push_back(text); }
    std::vector<std::string> Boxes;
};

void ForEachNode(TpsWindow& w, const std::function<void(TpsWindow&)>& f) {
    f(w);
    for (int i = 0; i < w.ChildCount(); ++i)
        ForEachNode(*w.Child(i), f);
}

std::string LineText(TpsTextNode& line) {
    std::string text;
    if (line.LineChain()) line.LineChain()->GetPlainText(text);
    return text;
}

// The first line whose text holds the words.
TpsTextNode* LineWith(TpsHTMLEditBase& edit, const std::string& words) {
    TpsTextNode* found = nullptr;
    ForEachNode(*edit.Root(), [&](TpsWindow& w) {
        auto* line = dynamic_cast<TpsTextNode*>(&w);
        if (!found && line && LineText(*line).find(words) != std::string::npos) found = line;
    });
    return found;
}

// The first block of the tag code, in document order.
TpsDivNode* BlockOf(TpsHTMLEditBase& edit, int tagCode, int nth = 0) {
    TpsDivNode* found = nullptr;
    ForEachNode(*edit.Root(), [&](TpsWindow& w) {
        auto* block = dynamic_cast<TpsDivNode*>(&w);
        if (!found && block && block->StartTag() && block->StartTag()->Tag->TagCode() == tagCode &&
            nth-- == 0)
            found = block;
    });
    return found;
}

// A left click at the absolute (document) point, as the widget hands it in.
void Click(TpsHTMLEditBase& edit, int x, int y) {
    const TpsPoint client{x, y - edit.ScrollPosition()};
    edit.MouseDown(0, ssLeft, client);
    edit.MouseUp(0, 0, client);
}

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

TpsTextNode* FocusedLine(TpsHTMLEditBase& edit) {
    return dynamic_cast<TpsTextNode*>(edit.Manager().FocusedNode());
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
// is held already is freed, never refused.
TEST(HTMLEditWorkingTest, AHandleGivenBackWithASpareHeldIsFreed) {
    TEditor edit;
    edit.Load("<p><img src=\"a.png\" width=\"40\" height=\"30\"></p>");
    TpsImageNode& node = *Images(*edit).at(0);
    int freed = 0; // outlives the recycler, whose spare counts here when it goes
    TpsImageRecycler recycler(*edit);
    recycler.Enable();
    for (int i = 0; i < 2; ++i) {
        auto handle = std::make_unique<TpsImage>(*edit, node, 0, nullptr, nullptr);
        handle->OnDestroy = [&](TpsImage&) { ++freed; };
        EXPECT_NO_THROW(recycler.Give(std::move(handle)));
    }
    EXPECT_TRUE(recycler.HasSpare());
    EXPECT_EQ(freed, 1);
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

// Template-shaped pages of our own: nested tables, padded divs and cells, images, comments
// between cells, a br followed by a line end.
const std::vector<std::string>& WorkingPages() {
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
    };
    return pages;
}

// Over every page of the corpus in a widget of a real size: a grid of clicks across the whole
// document, each followed by Home and Up. No check fails, nothing escapes, and the page saves as
// it did right after the load.
TEST(HTMLEditWorkingTest, GridOfClicksWithHomeAndUpChangesNoPage) {
    test::EnsureQtWidgets();
    std::vector<std::string> pages = test::Corpus();
    pages.insert(pages.end(), WorkingPages().begin(), WorkingPages().end());
    int clicks = 0;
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
        const int height = edit.DocumentHeight();
        // Every 40 pixels down; across, every 120 pixels, shifted by 40 from row to row.
        for (int y = 5, row = 0; y < height; y += 40, ++row) {
            for (int x = 5 + row % 3 * 40; x < edit.ClientWidth(); x += 120) {
                edit.ScrollTo(y - edit.ClientHeight() / 2);
                ++clicks;
                try {
                    Click(edit, x, y);
                    edit.HandleKeyEvent(Chord(pkHome), {});
                    edit.HandleKeyEvent(Chord(pkUp), {});
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "escaped at " << x << "," << y << ": " << e.what();
                }
            }
        }
        for (const std::string& message : failures.Take())
            ++failedChecks[message];
        if (edit.SaveToString(false, true) != loaded) changed.push_back(n);
    }
    std::string report;
    for (const auto& [message, count] : failedChecks)
        report += "  " + std::to_string(count) + " x " + message + "\n";
    EXPECT_TRUE(failedChecks.empty()) << clicks << " clicks, failed checks:\n" << report;
    std::string pagesChanged;
    for (size_t n : changed)
        pagesChanged += " " + std::to_string(n);
    EXPECT_TRUE(changed.empty()) << changed.size() << " pages saved differently:" << pagesChanged;
}

} // namespace
} // namespace vorn
