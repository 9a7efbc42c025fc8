// Keys lay out only the block they change and move what follows it: after every key the node tree
// must stand exactly where a layout of the whole document from the same chain puts it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "htmledit/chain/psTableDataAccess.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psSmartTagBlock.h"
#include "htmledit/nodes/psTableNode.h"
#include "htmledit/nodes/psTextNode.h"
#include "tests/htmledit/CheckFailures.h"
#include "tests/htmledit/HtmlCorpus.h"
#include "tests/htmledit/NestedTablesPage.h"
#include "tests/htmledit/control/EditorSupport.h"
#include "tests/htmledit/nodes/FakeTimer.h"

namespace vorn {
namespace {

constexpr const char* Here = "<!-- EDITING POSITION -->";

// Every window of the tree in document order with its class and absolute box (a line with its
// characters), then the floats.
std::vector<std::string> Geometry(TpsWindow& root) {
    std::vector<std::string> out;
    auto add = [&](TpsWindow& w, int depth) {
        std::string text;
        if (auto* line = dynamic_cast<TpsTextNode*>(&w); line && line->LineChain())
            line->LineChain()->GetPlainText(text);
        out.push_back(std::string(static_cast<size_t>(depth), ' ') + typeid(w).name() + " " +
                      std::to_string(w.AbsoluteLeft()) + "," + std::to_string(w.AbsoluteTop()) + " " +
                      std::to_string(w.Width()) + "x" + std::to_string(w.Height()) + " " + text);
    };
    auto walk = [&](auto& self, TpsWindow& w, int depth) -> void {
        add(w, depth);
        for (int i = 0; i < w.ChildCount(); ++i)
            if (!w.Child(i)->Flags.GetFlag(wfFloating)) self(self, *w.Child(i), depth + 1);
    };
    walk(walk, root, 0);
    // A block laid out again lists its floats anew behind the others: their order is no position.
    const size_t flow = out.size();
    for (TpsWindow* f : root.FloatingWindows())
        add(*f, 0);
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(flow), out.end());
    return out;
}

// Each element with what a snapshot must keep of it.
std::vector<std::string> Elements(const TpsDataChunk& chain) {
    std::vector<std::string> out;
    for (TpsElement* e = chain.Head(); e; e = e->Next) {
        std::string text = std::to_string(e->Id) + " " + std::to_string(static_cast<int>(e->Kind)) + " " +
                           std::to_string(e->Selected) + " " + std::to_string(e->SmartTagFlag) + " ";
        if (e->Kind == ekChar) text += std::to_string(static_cast<uint32_t>(e->Char));
        if (e->Kind == ekTag) text += e->Tag->GetText();
        out.push_back(text);
    }
    return out;
}

// The first entry where the two dumps differ, both sides.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    return "first difference at entry " + std::to_string(at) + ": " + (at < a.size() ? a[at] : "none") +
           " against " + (at < b.size() ? b[at] : "none");
}

// A key of a script: Backspace, Delete and Enter as \b, \x7f and \r, any other character typed.
void SendKey(test::TEditor& e, char key) {
    if (key == '\b')
        e.Key(pkBackspace);
    else if (key == '\x7f')
        e.Key(pkDelete);
    else if (key == '\r')
        e.Key(pkReturn);
    else
        e.Type(std::string(1, key));
}

// Runs the keys one by one; after each the tree must equal a fresh layout of the same chain, and
// an undo snapshot (kept in pieces between keys) the whole chain.
void ExpectSameAsFullLayout(const std::string& html, const std::string& keys) {
    test::TEditor e;
    e->LoadFromString(html, true, false);
    ASSERT_FALSE(e->LoadFailed()) << e->LoadErrorMessage();
    for (size_t i = 0; i < keys.size(); ++i) {
        SendKey(e, keys[i]);
        const std::string saved = e.Flat();
        std::vector<std::string> incremental, full;
        {
            // The smart-tag walker reads the tree too.
            TpsDocumentLock lock(e->Lock());
            incremental = Geometry(*e->Root());
            TpsDataChunk snapshot;
            e->Root()->SnapshotPiece()->CopyTo(snapshot);
            ASSERT_EQ(Elements(snapshot), Elements(*e->Root()->GetChunk(true))) << "after key " << i;
            e->Relayout(true, false);
            full = Geometry(*e->Root());
        }
        ASSERT_EQ(incremental, full) << "after key " << i << " of " << keys.size() << " in: " << saved << "\n"
                                     << FirstDifference(incremental, full);
        ASSERT_EQ(saved, e.Flat());
    }
}

const std::string LongWord(70, 'w');

struct TCase {
    const char* Name;
    std::string Html;
    std::string Keys;
};

// Edits at the start, in the middle and at the end; words that wrap and unwrap (a line more or
// less), Enter, Backspace at a block's start (blocks merge) and Delete.
const std::string Script =
    "ab " + LongWord + " c\r\rd\b\b\b\b" + std::string(LongWord.size() + 6, '\b') + "\x7f";

// Paragraphs enough that the body keeps the snapshot pieces of its children in runs; the edit
// stands in the middle one, so that Enter and merges add and remove children between runs, and
// so do the floats among them laid out again.
std::string ManyParagraphs() {
    std::string html;
    for (int i = 0; i < 90; ++i)
        html +=
            "<p>" +
            (i % 20 == 5 ? std::string("<img src=\"a.png\" width=\"30\" height=\"30\" style=\"float:left\">")
                         : std::string()) +
            "Paragraph " + std::to_string(i) + (i == 45 ? std::string(" ") + Here : std::string()) +
            " with words</p>";
    return html;
}

const TCase Cases[] = {
    {"start",
     std::string("<p>") + Here + "First paragraph with some words in it.</p><p>Second one</p><p>Third</p>",
     Script},
    {"middle",
     std::string("<h1>Head</h1><p>First paragraph.</p><p>Second ") + Here +
         "paragraph that runs on for a while.</p><p>Third</p><ul><li>one</li><li>two</li></ul>",
     Script},
    {"end", std::string("<p>First</p><div>Second<p>inner</p></div><p>Last paragraph") + Here + "</p>",
     Script},
    {"table cell",
     std::string("<table border=\"1\"><tr><td>cell ") + Here +
         "one</td><td>cell two</td></tr><tr><td>row two</td><td>b</td></tr></table><p>after</p>",
     "ab " + LongWord + "\r\b\b" + std::string(LongWord.size(), '\b')},
    {"paragraph in nested cell",
     std::string(
         "<table width=\"600\"><tr><td><h2>Story</h2><table width=\"100%\"><tr><td width=\"50%\"><p>Lorem ") +
         Here +
         "ipsum "
         "dolor</p></td><td><ul><li>First</li><li>Second</li></ul></td></tr></table><p>Below</p></td></tr>"
         "<tr><td><p>Next story</p></td></tr></table><p>after</p>",
     Script},
    {"many blocks", ManyParagraphs(), Script},
    {"list item", std::string("<ul><li>one</li><li>two") + Here + "</li><li>three</li></ul><p>after</p>",
     Script},
    {"floats around",
     std::string("<p><img src=\"a.png\" width=\"60\" height=\"90\" style=\"float:left\">Text ") + Here +
         "beside a float</p><p>More text</p><p><img src=\"b.png\" width=\"40\" "
         "height=\"40\" style=\"float:right\">third</p>",
     Script},
};

TEST(HTMLEditIncrementalLayoutTest, KeysGiveTheLayoutOfTheWholeDocument) {
    for (const TCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        ExpectSameAsFullLayout(c.Html, c.Keys);
    }
}

// Nested tables where Up and Down make their new line in a block that cannot lay out a part of
// itself: loose in a list (the line's going then lays out the whole document); beside them tables
// in list items and beside a float of the enclosing block, which lay out only around the line.
std::string TablesInListsPage() {
    const std::string image = "<img src=\"a.png\" width=\"60\" height=\"60\" style=\"float:left\">";
    return "<p>Tables in lists</p><ul><table><tr><td>A table loose in a list</td></tr></table></ul>"
           "<ol><li>One</li><table><tr><td><table><tr><td>Nested, between items</td></tr></table></td></tr>"
           "</table><li>Two</li></ol><ul><li><table><tr><td>In an item</td></tr></table></li></ul><div>" +
           image + "<table><tr><td>Beside a float</td></tr></table></div>";
}

bool HoldsNestedTable(TpsWindow& w, bool inTable = false) {
    const bool table = dynamic_cast<TpsTableNode*>(&w) != nullptr;
    if (table && inTable) return true;
    for (int i = 0; i < w.ChildCount(); ++i)
        if (HoldsNestedTable(*w.Child(i), inTable || table)) return true;
    return false;
}

// A page of the click grid, or a band of its rows (a page whose grid takes long is shared out
// over several entries, which run side by side).
struct TClickGrid {
    std::string Name;
    std::string Html;
    int Step;
    int Band = 0, Bands = 1;
};

std::vector<TClickGrid> ClickGrids() {
    std::vector<TClickGrid> grids;
    const std::vector<std::string>& corpus = test::Corpus();
    for (size_t n = 0; n < corpus.size(); ++n)
        grids.push_back({"Corpus" + std::to_string(n), corpus[n], 80});
    const int nestedBands = 12;
    for (int b = 0; b < nestedBands; ++b)
        grids.push_back({"NestedTables" + std::to_string(b + 1) + "of" + std::to_string(nestedBands),
                         test::NestedTablesPage(), 80, b, nestedBands});
    grids.push_back({"TablesInLists", TablesInListsPage(), 20});
    return grids;
}

void PrintTo(const TClickGrid& grid, std::ostream* out) {
    *out << grid.Name;
}

class HTMLEditClickLayoutTest : public ::testing::TestWithParam<TClickGrid> {};

// A click and the cursor keys change the layout only where a line loses its filler or Up (Down)
// leaves a nested table for a new line before (after) it: over a grid of clicks on the shared pages,
// a page of deeply nested tables and one of tables in lists, each followed by Home and Up (every
// other one by End and Down), the tree after each action that changed the chain must be the one a
// layout of the whole document gives, and no check may fail.
TEST_P(HTMLEditClickLayoutTest, ClicksAndUpOutOfNestedTablesGiveTheLayoutOfTheWholeDocument) {
    const TClickGrid& grid = GetParam();
    test::TEditor e;
    e->Resize(800, 600);
    e->LoadFromString(grid.Html, true, true);
    ASSERT_FALSE(e->LoadFailed()) << e->LoadErrorMessage();
    test::TCheckFailures failures;
    int compared = 0;
    std::vector<std::string> before;
    // The whole layout's geometry of each chain met: a chain met again (the page as loaded, once a
    // filler went) is held to it without laying the document out once more.
    std::map<std::vector<std::string>, std::vector<std::string>> wholeLayouts;
    auto check = [&](const std::string& action) {
        TpsDocumentLock lock(e->Lock());
        // The chain without its cursor: what the layout shows.
        auto chain = e->Root()->GetChunk(true);
        while (TpsElement* cursor = chain->SearchCursor(false))
            chain->Unlink(cursor, true);
        std::vector<std::string> now = Elements(*chain);
        if (now == before) return;
        before = now;
        const std::vector<std::string> incremental = Geometry(*e->Root());
        auto known = wholeLayouts.find(now);
        if (known == wholeLayouts.end()) {
            e->Relayout(true, false);
            known = wholeLayouts.emplace(std::move(now), Geometry(*e->Root())).first;
        }
        const std::vector<std::string>& full = known->second;
        ++compared;
        ASSERT_TRUE(incremental == full) << action << ", " << FirstDifference(incremental, full);
    };
    check("loaded");
    // The band's rows of the grid; each point keeps its keys wherever the grid is cut.
    const int rows = (e->DocumentHeight() - 5 + grid.Step - 1) / grid.Step;
    const int columns = (e->ClientWidth() - 5 + grid.Step - 1) / grid.Step;
    for (int row = rows * grid.Band / grid.Bands; row < rows * (grid.Band + 1) / grid.Bands; ++row)
        for (int column = 0; column < columns; ++column) {
            const int x = 5 + column * grid.Step, y = 5 + row * grid.Step;
            const bool down = (row * columns + column) % 2 == 1;
            const std::string at = " at " + std::to_string(x) + "," + std::to_string(y);
            e->ScrollTo(y - e->ClientHeight() / 2);
            test::Click(*e, x, y);
            ASSERT_NO_FATAL_FAILURE(check("click" + at));
            e.Key(down ? pkEnd : pkHome);
            ASSERT_NO_FATAL_FAILURE(check(std::string(down ? "End" : "Home") + " after the click" + at));
            e.Key(down ? pkDown : pkUp);
            ASSERT_NO_FATAL_FAILURE(check(std::string(down ? "Down" : "Up") + " after the click" + at));
            ASSERT_EQ(failures.Take(), std::vector<std::string>{}) << at;
        }
    // On a page with nested tables the grid must have met fillers made and removed, not only the
    // load.
    if (HoldsNestedTable(*e->Root())) EXPECT_GT(compared, 2);
}

INSTANTIATE_TEST_SUITE_P(Pages, HTMLEditClickLayoutTest, ::testing::ValuesIn(ClickGrids()),
                         [](const ::testing::TestParamInfo<TClickGrid>& info) { return info.param.Name; });

// Snapshots reuse the pieces of what did not change since the last one: cursor moves, selections,
// typing over a selection and undo must each show in the next snapshot.
TEST(HTMLEditIncrementalLayoutTest, SnapshotsFollowEveryChange) {
    test::TEditor e;
    e->LoadFromString(std::string("<p>One two three</p><table border=\"1\"><tr><td>cell ") + Here +
                          "text</td><td>b</td></tr></table><ul><li>item</li></ul><p>last words</p>",
                      true, false);
    auto expectWhole = [&](const char* step) {
        TpsDocumentLock lock(e->Lock());
        TpsDataChunk snapshot;
        e->Root()->SnapshotPiece()->CopyTo(snapshot);
        EXPECT_EQ(Elements(snapshot), Elements(*e->Root()->GetChunk(true))) << step;
    };
    struct TStep {
        const char* Name;
        std::function<void()> Do;
    };
    const TStep steps[] = {
        {"type", [&] { e.Type("xy"); }},
        {"left", [&] { e.Key(pkLeft); }},
        {"down", [&] { e.Key(pkDown); }},
        {"up", [&] { e.Times(2, pkUp); }},
        {"end", [&] { e.Key(pkEnd); }},
        {"select", [&] { e.Times(3, pkLeft, true); }},
        {"type over", [&] { e.Type("z"); }},
        {"select word", [&] { e.Times(2, pkLeft, true, true); }},
        {"backspace", [&] { e.Key(pkBackspace); }},
        {"enter", [&] { e.Key(pkReturn); }},
        {"undo", [&] { e->Undo(); }},
        {"redo", [&] { e->Redo(); }},
        {"ctrl end", [&] { e.Key(pkEnd, false, true); }},
        {"delete", [&] { e.Key(pkDelete); }},
    };
    for (const TStep& step : steps) {
        expectWhole(step.Name);
        step.Do();
        expectWhole(step.Name);
    }
}

// A line's snapshot piece is its chain itself until the line changes or goes: every snapshot
// taken must still give the document as it was then, whatever the keys after it changed, moved or
// laid out again, and undo must give back each state.
TEST(HTMLEditIncrementalLayoutTest, SnapshotsKeepTheDocumentAsItWas) {
    test::TEditor e;
    e->LoadFromString(ManyParagraphs() +
                          "<table border=\"1\"><tr><td>cell</td></tr></table><ul><li>item</li></ul>",
                      true, false);
    struct TTaken {
        std::string Step;
        std::shared_ptr<const TpsChainPiece> Piece;
        std::vector<std::string> Elements;
    };
    std::vector<TTaken> taken;
    std::vector<std::string> states{e.Flat()};
    auto take = [&](const std::string& step) {
        TpsDocumentLock lock(e->Lock());
        TTaken t{step, e->Root()->SnapshotPiece(), {}};
        TpsDataChunk copy;
        t.Piece->CopyTo(copy);
        t.Elements = Elements(copy);
        taken.push_back(std::move(t));
    };
    auto expectAllAsTaken = [&](const std::string& after) {
        TpsDocumentLock lock(e->Lock());
        for (const TTaken& t : taken) {
            TpsDataChunk copy;
            t.Piece->CopyTo(copy);
            EXPECT_EQ(Elements(copy), t.Elements)
                << "the snapshot after " << t.Step << ", read after " << after;
        }
    };
    struct TStep {
        const char* Name;
        std::function<void()> Do;
        bool Change;
    };
    const TStep steps[] = {
        {"type", [&] { e.Type("ab"); }, true},
        {"left", [&] { e.Times(2, pkLeft); }, false},
        {"down", [&] { e.Times(3, pkDown); }, false},
        {"enter", [&] { e.Key(pkReturn); }, true},
        {"up", [&] { e.Times(5, pkUp); }, false},
        {"select", [&] { e.Times(4, pkRight, true); }, false},
        {"type over", [&] { e.Type("z"); }, true},
        {"home", [&] { e.Key(pkHome); }, false},
        {"merge", [&] { e.Key(pkBackspace); }, true},
        {"enter again", [&] { e.Key(pkReturn); }, true},
        {"delete", [&] { e.Key(pkDelete); }, true},
        {"ctrl end", [&] { e.Key(pkEnd, false, true); }, false},
        {"type at the end", [&] { e.Type("q"); }, true},
        {"enter at the end", [&] { e.Key(pkReturn); }, true},
    };
    for (const TStep& step : steps) {
        take(step.Name);
        step.Do();
        if (step.Change) states.push_back(e.Flat());
        expectAllAsTaken(step.Name);
    }
    // Back through every change (typing after a change is undone with it), then forward again.
    std::vector<std::string> undone{e.Flat()};
    while (e->CanUndo()) {
        e->Undo();
        undone.push_back(e.Flat());
        expectAllAsTaken("undo");
    }
    EXPECT_EQ(undone.back(), states.front());
    for (const std::string& state : undone)
        EXPECT_NE(std::find(states.begin(), states.end(), state), states.end()) << state;
    while (e->CanRedo())
        e->Redo();
    EXPECT_EQ(e.Flat(), states.back());
    expectAllAsTaken("redo");
}

// Enter and a merge lay out the blocks around the cursor and move the others: those keep their
// snapshot pieces, so that the next snapshot copies nothing of them.
TEST(HTMLEditIncrementalLayoutTest, EnterAndMergeKeepThePiecesOfTheBlocksThatOnlyMoved) {
    std::string html;
    for (int i = 0; i < 90; ++i)
        html += "<p>Paragraph " + (i == 45 ? std::string("4") + Here + "5" : std::to_string(i)) +
                " with words</p>";
    test::TEditor e;
    e->LoadFromString(html, true, false);
    auto pieces = [&] {
        TpsDocumentLock lock(e->Lock());
        e->Root()->SnapshotPiece();
        std::vector<std::shared_ptr<const TpsChainPiece>> out;
        for (int i : {0, 10, 40}) // before the cursor's block
            out.push_back(dynamic_cast<TpsDocumentNode&>(*e->Root()->Child(i)).SnapshotPiece());
        for (int i : {5, 20, 40}) // after it, counted from the end
            out.push_back(dynamic_cast<TpsDocumentNode&>(*e->Root()->Child(e->Root()->ChildCount() - 1 - i))
                              .SnapshotPiece());
        return out;
    };
    const auto before = pieces();
    const std::string loaded = e.Flat();
    e.Key(pkReturn);
    EXPECT_EQ(pieces(), before);
    EXPECT_NE(e.Flat(), loaded);
    e.Key(pkBackspace);
    EXPECT_EQ(pieces(), before);
    EXPECT_EQ(e.Flat(), loaded);
}

// The catch areas of the tables' column edges are looked up through an index by vertical place:
// after every key that moves the tables below the edit (a line more or less above them, Enter, a
// merge) and every key inside a table, each point at and around an area, where it stands now and
// where it stood before the key, must find what a walk over all areas finds.
TEST(HTMLEditIncrementalLayoutTest, CatchAreasAreFoundWhereTheirTablesMoved) {
    std::string above, below; // 15 tables each
    for (int i = 0; i < 30; ++i)
        (i < 15 ? above : below) +=
            "<table border=\"1\"><tr><td>row " + std::to_string(i) +
            "</td><td>b</td><td>c</td></tr><tr><td>" +
            (i % 5 == 2 ? "<table><tr><td>n1</td><td>n2</td></tr></table>" : std::string("d")) +
            "</td><td>e</td><td>f</td></tr></table><p>between " + std::to_string(i) + "</p>";
    const std::string keys =
        "ab " + LongWord + " c\r\rd\b\b\b\b" + std::string(LongWord.size() + 6, '\b') + "\x7f";
    for (const std::string& html :
         {std::string("<p>Above ") + Here + "the tables, a paragraph.</p>" + above + below,
          "<p>Above</p>" + above + "<table border=\"1\"><tr><td>in a cell " + Here +
              "here</td><td>x</td></tr></table>" + below}) {
        test::TEditor e;
        e->LoadFromString(html, true, false);
        ASSERT_FALSE(e->LoadFailed()) << e->LoadErrorMessage();
        std::vector<TpsPoint> before;
        // Each probe where the areas stand now and stood before the last key.
        auto check = [&](size_t step) {
            TpsDocumentLock lock(e->Lock());
            TpsWindowManager& mgr = e->Manager();
            const std::vector<TpsMouseCatchArea> areas = mgr.CatchAreaList();
            ASSERT_GE(areas.size(), 14u);
            std::vector<TpsPoint> probes = before;
            before.clear();
            for (const TpsMouseCatchArea& a : areas) {
                const int x = a.Node->AbsoluteLeft(), y = a.Node->AbsoluteTop();
                for (int dx :
                     {a.Rect.Left - 1, a.Rect.Left, (a.Rect.Left + a.Rect.Right) / 2, a.Rect.Right + 1})
                    for (int dy : {a.Rect.Top - 1, a.Rect.Top, (a.Rect.Top + a.Rect.Bottom) / 2,
                                   a.Rect.Bottom, a.Rect.Bottom + 1})
                        before.push_back({x + dx, y + dy});
            }
            probes.insert(probes.end(), before.begin(), before.end());
            for (const TpsPoint& p : probes) {
                const TpsWindow* walked = nullptr;
                int walkedIndex = -1;
                for (const TpsMouseCatchArea& a : areas)
                    if (PointInRect({p.X - a.Node->AbsoluteLeft(), p.Y - a.Node->AbsoluteTop()}, a.Rect)) {
                        walked = a.Node;
                        walkedIndex = a.Index;
                        break;
                    }
                int index = -2;
                ASSERT_EQ(mgr.CatchAreaAt(p, index), walked)
                    << "after key " << step << " at " << p.X << "," << p.Y;
                ASSERT_EQ(index, walkedIndex);
            }
        };
        check(0);
        for (size_t i = 0; i < keys.size(); ++i) {
            SendKey(e, keys[i]);
            check(i + 1);
            if (HasFatalFailure()) return;
        }
    }
}

// The smart-tag walk asks every node whether it is a block, collects the text of every line and
// prepares lines without marks, in the background: that reading leaves the undo snapshot's pieces
// as they are, and the next snapshot is still the whole chain. Preparing a line with marks clears
// them: the snapshot after it has them cleared too.
TEST(HTMLEditIncrementalLayoutTest, TheSmartTagWalkKeepsTheSnapshotPieces) {
    test::TEditor e;
    e->LoadFromString(ManyParagraphs() + "<table><tr><td>cell</td></tr></table>", true, false);
    e.Type("x");
    TpsDocumentLock lock(e->Lock());
    const std::shared_ptr<const TpsChainPiece> before = e->Root()->SnapshotPiece();
    int lines = 0;
    auto collect = [&](auto& self, TpsWindow& w) -> void {
        for (int code : {pscIsBlock, pscSmartTagPrepare}) {
            TpsMessage m(mkInternal, code, &w);
            m.FreeAfterDispatch = false;
            w.HandleMessage(m);
        }
        if (auto* line = dynamic_cast<TpsTextNode*>(&w)) {
            TpsSmartTagAnalysisBlock block;
            TpsMessage m(mkInternal, pscSmartTagCollect, line);
            m.FreeAfterDispatch = false;
            m.Data = &block;
            line->HandleMessage(m);
            m.Data = nullptr;
            lines += block.Lines.empty() ? 0 : 1;
        }
        for (int i = 0; i < w.ChildCount(); ++i)
            self(self, *w.Child(i));
    };
    collect(collect, *e->Root());
    EXPECT_GT(lines, 90);
    EXPECT_EQ(e->Root()->SnapshotPiece(), before);
    auto expectWhole = [&] {
        TpsDataChunk snapshot;
        e->Root()->SnapshotPiece()->CopyTo(snapshot);
        EXPECT_EQ(Elements(snapshot), Elements(*e->Root()->GetChunk(true)));
    };
    expectWhole();

    TpsWindow& line = *e->Root()->Child(3)->Child(0);
    ASSERT_NE(dynamic_cast<TpsTextNode*>(&line), nullptr);
    for (int code : {pscSmartTagMark, pscSmartTagPrepare}) {
        TpsMessage m(mkInternal, code, &line);
        m.FreeAfterDispatch = false;
        m.SetParam(1, 1);
        m.SetParam(2, 4);
        m.IntArg = code == pscSmartTagMark ? 7 : 0;
        m.BoolArg4 = 3;
        e->Root()->SnapshotPiece();
        line.HandleMessage(m);
        expectWhole();
    }
}

// A press beside the text finds the line nearest it by asking every node whether it is a line:
// that asking changes nothing, so the lines keep their undo snapshot pieces: the next action's
// snapshot would copy the whole page.
TEST(HTMLEditIncrementalLayoutTest, APressBesideTheTextReadsTheLinesOnly) {
    test::TEditor e;
    e.Load(ManyParagraphs());
    const std::string loaded = e.Flat();
    e->Root()->SnapshotPiece();
    std::vector<std::shared_ptr<const TpsChainPiece>> before;
    for (int i = 0; i < e->Root()->ChildCount(); ++i)
        if (auto* child = dynamic_cast<TpsDocumentNode*>(e->Root()->Child(i)))
            before.push_back(child->SnapshotPiece());
    // Left of the first line, in the body's margin.
    TpsTextNode* first = test::LineWith(*e, "Paragraph 0 ");
    ASSERT_NE(first, nullptr);
    ASSERT_GT(first->AbsoluteLeft(), 2);
    test::Click(*e, 1, first->AbsoluteTop() + 2);
    ASSERT_EQ(test::FocusedLine(*e), first);
    int rebuilt = 0;
    for (int i = 0, k = 0; i < e->Root()->ChildCount(); ++i)
        if (auto* child = dynamic_cast<TpsDocumentNode*>(e->Root()->Child(i)))
            rebuilt += child->SnapshotPiece() != before[static_cast<size_t>(k++)] ? 1 : 0;
    // The line pressed and the one that held the cursor.
    EXPECT_LE(rebuilt, 2);
    EXPECT_EQ(e.Flat(), loaded);
}

// The table at the cursor is read from its rows and cells when it is regular: the same figures as
// from a copy of its chain, in each cell, in a nested table and in a table with stray text.
TEST(HTMLEditIncrementalLayoutTest, TableAtTheCursorReadsAsFromItsChain) {
    const std::string html =
        std::string("<table class=\"outer\" id=\"t1\" style=\"color:red\"><tr><td>a") + Here +
        "</td><td>b</td><td>c</td></tr><tr><td>d</td><td><table><tr><td>n1</td><td>n2</td></tr>"
        "<tr><td>n3</td></tr></table></td></tr></table><table>stray<tr><td>x</td></tr></table>";
    test::TEditor e;
    e->LoadFromString(html, true, false);
    for (int step = 0; step < 12; ++step) {
        SCOPED_TRACE(step);
        TpsDocumentLock lock(e->Lock());
        TpsTable& view = e->CursorTableView();
        view.Refresh();
        if (TpsTableNode* node = e->CursorTable()) {
            auto chain = node->GetChunk(true);
            TpsElement* start = chain->FindTag(tcTable, tkStart, true, nullptr);
            TpsTableDataAccess access(chain.get(), start, chain->FindMatchingTag(start, nullptr),
                                      &e->StyleSheet(), false);
            EXPECT_EQ(view.CursorRow, access.CursorRow());
            EXPECT_EQ(view.CursorColumn, access.CursorColumn());
            EXPECT_EQ(view.RowCount, access.RowCount());
            EXPECT_EQ(view.ColumnCount, access.RowCount() > 0 ? access.GetRow(0).CellCount() : 0);
            EXPECT_EQ(view.ClassName, start->Tag->GetAttribute("class"));
            EXPECT_EQ(view.InlineStyle, start->Tag->GetAttribute("style"));
            EXPECT_EQ(view.Id, start->Tag->GetAttribute("id"));
        }
        e.Key(step < 6 ? pkRight : pkDown);
    }
}

// Moving the cursor through a table only reads it: its start tag is never rewritten (a rewrite
// fires the tag's change hook and drops its cached class style on every move).
TEST(HTMLEditIncrementalLayoutTest, CursorMovesInATableLeaveItsStartTagAlone) {
    test::TEditor e;
    e->LoadFromString(
        std::string("<table class=\"outer\" style=\"color:red; mso-table-lspace:0pt\"><tr><td>a") + Here +
            "bc</td><td>d</td></tr><tr><td>e</td><td>f</td></tr></table>",
        true, false);
    TpsTableNode* node = e->CursorTable();
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->StartTag(), nullptr);
    TpsHtmlTag& start = *node->StartTag()->Tag;
    int changes = 0;
    start.OnChange = [&](TpsMarkupTagParser&) { ++changes; };
    // Each key refreshes the editor's view of the table at the cursor.
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE(step);
        e.Key(step < 4 ? pkRight : pkDown);
        ASSERT_EQ(e->CursorTable(), node);
    }
    EXPECT_EQ(e->CursorTableView().ClassName, "outer");
    EXPECT_EQ(changes, 0);
    start.OnChange = nullptr;
}

// The commonest template: in an outer table's cell, the content cell between two empty side cells,
// long enough to scroll; beside: more of the outer row after that cell; outer: the outer table's
// attributes.
std::string SideCellsPage(const std::string& content = "", const std::string& beside = "",
                          const std::string& outer = "width=\"100%\"") {
    std::string text = "<h2>Heading</h2>" + content;
    for (int i = 0; i < 30; ++i)
        text += "<p>Paragraph " + std::to_string(i) + " with words enough to wrap in its cell</p>";
    return "<table " + outer +
           "><tr><td class=\"outer\" style=\"color:#333333\"><table width=\"100%\"><tr><td></td><td>" + text +
           "</td><td></td></tr></table></td>" + beside + "</tr></table>";
}

// The page with a word in the right side cell, far enough down to stand in the middle of the view.
std::string TextLowInTheRightCell() {
    std::string page = SideCellsPage();
    const std::string end = "</td><td></td></tr></table>";
    std::string breaks;
    for (int i = 0; i < 12; ++i)
        breaks += "<br>";
    page.replace(page.find(end), end.size(), "</td><td>" + breaks + "Right</td></tr></table>");
    return page;
}

// What the control tells its view: the pixels painted anew, and those moved. Once it
// watches the picture, a screen as the widget keeps one: rows moved as the control says, parts
// copied from the picture where the control says they changed.
class TRecordingView : public TpsEditorView {
public:
    void UpdateRect(const TpsRect& r) override {
        Painted += (r.Right - r.Left + 1) * (r.Bottom - r.Top + 1);
        if (!Picture) return;
        for (int y = r.Top; y <= r.Bottom; ++y)
            std::memcpy(Screen.scanLine(y) + r.Left * 4, Picture->constScanLine(y) + r.Left * 4,
                        static_cast<size_t>(r.Right - r.Left + 1) * 4);
    }
    void ScrollRect(const TpsRect& r, int dy) override {
        Moved += (r.Right - r.Left + 1) * (r.Bottom - r.Top + 1);
        if (!Picture) return;
        const QImage before = Screen.copy();
        for (int y = r.Top; y <= r.Bottom; ++y)
            if (y - dy >= r.Top && y - dy <= r.Bottom)
                std::memcpy(Screen.scanLine(y) + r.Left * 4, before.constScanLine(y - dy) + r.Left * 4,
                            static_cast<size_t>(r.Right - r.Left + 1) * 4);
    }
    void Watch(const QImage& picture) {
        Picture = &picture;
        Screen = picture.copy();
    }
    TTimerFactory TimerFactory() override { return Timers; }
    int Painted = 0, Moved = 0;
    QImage Screen;
    TTimerFactory Timers; // none: the editor makes no timers of the view's

private:
    const QImage* Picture = nullptr;
};

// The row where the control's picture first differs from a picture of the whole view painted anew
// (-1: none).
int FirstRowNotAsPaintedAnew(TpsHTMLEditBase& edit) {
    const QImage shown = edit.BackingImage().copy();
    edit.RepaintAll();
    const QImage& anew = edit.BackingImage();
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixel(x, y) != anew.pixel(x, y)) return y;
    return -1;
}

// The editor at 800 x 600 (in the window's page layout when asked) with a recording view that keeps
// a screen as the widget does: a repaint of invalid windows reaches it, whoever starts it.
class TScreenedEditor {
public:
    explicit TScreenedEditor(const std::string& html, bool window = false) {
        if (window) {
            E->SetMemoStyle(false);
            E->SetDocumentWidth(600);
        }
        E->Resize(800, 600);
        E->LoadFromString(html, true, true);
        E->SetView(&View);
        View.Watch(E->BackingImage());
        E->Manager().AddBeforePaintHandler(&View,
                                           [this](void*) { Repainting = E->InvalidWindowsClientRect(); });
        E->Manager().AddAfterPaintHandler(&View, [this](void*) {
            if (Repainting.Right >= Repainting.Left) View.UpdateRect(Repainting);
        });
    }
    ~TScreenedEditor() {
        E->Manager().RemoveBeforePaintHandler(&View);
        E->Manager().RemoveAfterPaintHandler(&View);
    }
    // What the screen and the picture show that a whole repaint does not (empty when nothing).
    std::string NotAsPaintedAnew() {
        const QImage screen = View.Screen.copy();
        const QImage picture = E->PictureFor(QRect(0, 0, 800, 600)).copy();
        E->RepaintAll();
        const std::string onScreen = test::PixelsNotAlike(screen, E->BackingImage());
        const std::string inPicture = test::PixelsNotAlike(picture, E->BackingImage());
        if (onScreen.empty() && inPicture.empty()) return {};
        return "on the screen: " + onScreen + "; in the picture: " + inPicture;
    }

    TRecordingView View; // outlives the editor
    test::TEditor E;

private:
    TpsRect Repainting{0, 0, -1, -1};
};

// Up from an empty side cell makes a line above the nested table, at the top of the page, and the
// next click elsewhere takes it away: what follows the line moves, and so does the view's picture
// of it, which is not painted again; the dotted or solid side borders of the tables around stay.
// With the line above the view the view moves with what it shows instead, the scroll bar along, so
// nothing moves under the pointer, at the page's end too, where the shorter page would pull the view
// up. Where moving the picture would not give the page as painted anew (a cell of text beside the
// outer cell stays where it is, a float, a line set out over the borders), the view is painted from
// the line down. Neither line is saved. The empty side cells' columns, alike from top to bottom
// below the tables' top borders, are not moved. The picture is looked at after the line is made,
// or only after it is taken away again: the picture's move waits until something reads it, and
// taking the line away first leaves the picture as it was.
TEST(HTMLEditIncrementalLayoutTest, ALineMadeAboveANestedTableMovesThePictureOfWhatFollows) {
    const std::string image = "<img src=\"a.png\" width=\"40\" height=\"40\" style=\"float:left\">";
    struct TPage {
        const char* Name;
        std::string Html;
        bool Moves;
    } pages[] = {
        {"side cells", SideCellsPage(), true},
        {"solid borders", SideCellsPage("", "", "width=\"100%\" border=\"2\" cellpadding=\"6\""), true},
        {"text low in the other side cell", TextLowInTheRightCell(), true},
        {"a cell of text beside", SideCellsPage("", "<td>Beside the content</td>"), false},
        {"a float below", SideCellsPage("<p>" + image + "Floated</p>"), false},
        {"a table wider than the page",
         SideCellsPage("<table width=\"1200\" border=\"1\"><tr><td>Wide</td></tr></table>"), false},
        {"a paragraph over the borders",
         SideCellsPage("<p style=\"margin-left:-300px; background-color:#ffcc00\">Over the borders</p>"),
         false},
        {"a paragraph over the right border",
         SideCellsPage("<p style=\"margin-right:-300px; background-color:#ffcc00\">Over the right border "
                       "and the view's, with words enough to reach past both on every line it takes</p>"),
         false},
    };
    for (const TPage& page : pages)
        for (const int scroll : {0, 700, 1 << 20})
            for (const int mode : {0, 1, 2}) {
                const bool idle = mode == 1, lookAtTheLine = mode != 2;
                SCOPED_TRACE(std::string(page.Name) + ", the view at " + std::to_string(scroll) +
                             (idle ? ", the columns looked at while idle" : "") +
                             (lookAtTheLine ? "" : ", the line not looked at"));
                TRecordingView view; // outlives the editor
                test::TEditor e;
                e->Resize(800, 400);
                e->LoadFromString(page.Html, true, true);
                ASSERT_FALSE(e->LoadFailed()) << e->LoadErrorMessage();
                const std::string loaded = e.Flat();
                e->SetView(&view);
                e->ScrollTo(scroll);
                view.Watch(e->BackingImage());
                const int at = e->ScrollPosition();
                TpsDivNode* outer = test::BlockOf(*e, tcTd, 0);
                TpsDivNode* side = test::BlockOf(*e, tcTd, 1);
                TpsDivNode* content = test::BlockOf(*e, tcTd, 2);
                ASSERT_TRUE(outer && side && content);
                test::Click(*e, side->AbsoluteLeft() + 20, at + 200);
                EXPECT_EQ(FirstRowNotAsPaintedAnew(*e), -1);
                e.Key(pkHome);
                if (idle) e->LookAtAlikeColumns(); // after the whole paint of the check above
                // The content as the view shows it (the picture of the content cell's columns).
                const QRect shown(content->AbsoluteLeft(), 0, content->Width(), 400);
                const QImage contentBefore = e->BackingImage().copy(shown);
                const int sideTop = side->AbsoluteTop();
                view.Painted = view.Moved = 0;
                e.Key(pkUp);
                auto* line = dynamic_cast<TpsTextNode*>(e->Manager().FocusedNode());
                ASSERT_TRUE(line && line->Parent() == outer && line->AbsoluteTop() < side->AbsoluteTop());
                const int dy = side->AbsoluteTop() - sideTop;
                const bool above = at > 0 && line->AbsoluteTop() + line->Height() <= at + dy;
                EXPECT_EQ(above, scroll > 0);
                // The line's rows, and the rows of the borders around that end with their tables.
                const int little = (line->Height() + 10) * 800;
                if (page.Moves) {
                    EXPECT_LE(view.Painted, little);
                    EXPECT_EQ(view.Moved == 0, above);
                    EXPECT_LT(view.Moved, 800 * 400 * 2 / 3);
                    EXPECT_EQ(e->ScrollPosition(), above ? at + dy : at);
                    if (above && lookAtTheLine) EXPECT_EQ(e->BackingImage().copy(shown), contentBefore);
                }
                if (lookAtTheLine) {
                    EXPECT_TRUE(view.Screen == e->BackingImage()) << "the screen shows the picture";
                    EXPECT_EQ(FirstRowNotAsPaintedAnew(*e), -1);
                }
                EXPECT_EQ(e.Flat(), loaded);

                view.Painted = view.Moved = 0;
                // Into the content, or where the page is wider than the view, the side cell again.
                test::Click(*e, std::min(content->AbsoluteLeft() + 20, 780), e->ScrollPosition() + 250);
                ASSERT_NE(e->Manager().FocusedNode(), line);
                if (page.Moves) {
                    EXPECT_LE(view.Painted, little);
                    EXPECT_EQ(view.Moved == 0, above);
                    EXPECT_LT(view.Moved, 800 * 400 * 2 / 3);
                    EXPECT_EQ(e->ScrollPosition(), at);
                }
                EXPECT_TRUE(view.Screen == e->BackingImage()) << "the screen shows the picture";
                EXPECT_EQ(FirstRowNotAsPaintedAnew(*e), -1);
                EXPECT_EQ(e.Flat(), loaded);
            }
}

// After a line made above the nested table, the picture's move waits: whatever paints or reads
// the rows that move makes it first, and a whole paint does without it. Each of these follows the
// line, nothing looking at the picture in between, and the screen and the picture are then those
// of a whole repaint.
TEST(HTMLEditIncrementalLayoutTest, APictureMoveThatWaitsIsMadeBeforeItsRowsArePainted) {
    struct TStep {
        const char* Name;
        std::function<void(test::TEditor&)> Then;
    } steps[] = {
        {"a letter typed, then down twice",
         [](test::TEditor& e) {
             e.Type("x");
             e.Key(pkDown);
             e.Key(pkDown);
         }},
        {"a selection down into what moved",
         [](test::TEditor& e) {
             e.Key(pkDown, true);
             e.Key(pkDown, true);
         }},
        {"down, taking the line away", [](test::TEditor& e) { e.Key(pkDown); }},
        {"a few rows that moved shown",
         [](test::TEditor& e) {
             // As the widget's paint of a few rows after the move: the heading's first rows.
             TpsWindow* heading = test::BlockOf(*e, tcTd, 2)->Child(0);
             const QRect shown(heading->AbsoluteLeft(), heading->AbsoluteTop(), 120, 12);
             const QImage part = e->PictureFor(shown).copy(shown);
             e->RepaintAll();
             EXPECT_TRUE(part == e->BackingImage().copy(shown)) << "the rows shown as painted anew";
         }},
        {"a few rows that moved shown, then the line taken away",
         [](test::TEditor& e) {
             TpsWindow* heading = test::BlockOf(*e, tcTd, 2)->Child(0);
             e->PictureFor(QRect(heading->AbsoluteLeft(), heading->AbsoluteTop(), 120, 12));
             e.Key(pkDown);
         }},
        {"the view painted from its middle down",
         [](test::TEditor& e) { e->RepaintBelow(e->ScrollPosition() + 200); }},
        {"a line of the content painted again",
         [](test::TEditor& e) {
             TpsDivNode* content = test::BlockOf(*e, tcTd, 2);
             e->Manager().InvalidateWindow(content->Child(2), true);
             e->RepaintInvalid();
         }},
        {"a letter typed, a click in the content, typed",
         [](test::TEditor& e) {
             e.Type("x");
             TpsDivNode* content = test::BlockOf(*e, tcTd, 2);
             test::Click(*e, content->AbsoluteLeft() + 30, 120);
             e.Type("y");
         }},
        {"a letter typed, End, Enter",
         [](test::TEditor& e) {
             e.Type("x");
             e.Key(pkEnd);
             e.Key(pkReturn);
         }},
        {"a letter typed, down, Delete",
         [](test::TEditor& e) {
             e.Type("x");
             e.Key(pkDown);
             e.Key(pkDelete);
         }},
        {"the wheel", [](test::TEditor& e) { e->WheelEvent(-120); }},
        {"a resize", [](test::TEditor& e) { e->Resize(780, 400); }},
        {"a click in the other side cell",
         [](test::TEditor& e) {
             TpsDivNode* other = test::BlockOf(*e, tcTd, 3);
             test::Click(*e, other->AbsoluteLeft() + 20, 300);
         }},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        TRecordingView view; // outlives the editor
        test::TEditor e;
        e->Resize(800, 400);
        e->LoadFromString(SideCellsPage("", "", "width=\"100%\" border=\"2\" cellpadding=\"6\""), true, true);
        e->SetView(&view);
        view.Watch(e->BackingImage());
        // As the widget does: a repaint of invalid windows reaches the screen, whoever started it.
        TpsRect repainting{0, 0, -1, -1};
        e->Manager().AddBeforePaintHandler(&view, [&](void*) { repainting = e->InvalidWindowsClientRect(); });
        e->Manager().AddAfterPaintHandler(&view, [&](void*) {
            if (repainting.Right >= repainting.Left) view.UpdateRect(repainting);
        });
        TpsDivNode* side = test::BlockOf(*e, tcTd, 1);
        ASSERT_TRUE(side);
        test::Click(*e, side->AbsoluteLeft() + 20, 200);
        e.Key(pkUp);
        step.Then(e);
        if (view.Screen.size() == e->BackingImage().size())
            EXPECT_TRUE(view.Screen == e->BackingImage()) << "the screen shows the picture";
        EXPECT_EQ(FirstRowNotAsPaintedAnew(*e), -1);
    }
}

// What the picture's columns were found alike is kept between moves and looked at again where the
// view was painted since. The view ends just below the top of the word in the right side cell: a
// line made above the nested table moves the word out of it, taking the line away brings its top
// back, and the next line made moves it out again. Only the end is compared with a whole repaint,
// which would start the knowledge afresh. The columns are looked at by the first move, or, with the
// view's timers, when the editor is idle after a whole paint, and the first move starts from that.
TEST(HTMLEditIncrementalLayoutTest, ColumnsFoundAlikeAreLookedAtAgainWherePainted) {
    for (const bool idle : {false, true}) {
        SCOPED_TRACE(idle ? "looked at while idle" : "looked at by the first move");
        test::TFakeTimers timers;
        TRecordingView view; // outlives the editor
        if (idle) view.Timers = timers.Factory();
        test::TEditor e;
        e->Resize(800, 400);
        e->LoadFromString(TextLowInTheRightCell(), true, true);
        TpsDivNode* right = test::BlockOf(*e, tcTd, 3);
        ASSERT_TRUE(right && right->ChildCount() > 0);
        e->Resize(800, right->Child(right->ChildCount() - 1)->AbsoluteTop() + 5);
        TpsDivNode* side = test::BlockOf(*e, tcTd, 1);
        TpsDivNode* content = test::BlockOf(*e, tcTd, 2);
        ASSERT_TRUE(side && content);
        e->SetView(&view);
        const int made = timers.Made; // the auto-scroll timer, made with the view
        view.Watch(e->BackingImage());
        test::Click(*e, side->AbsoluteLeft() + 20, 100);
        e.Key(pkUp);
        e->RepaintAll();
        if (idle) {
            // One timer, due at once, and done with once it has fired.
            test::TFakeTimer* look = timers.Current();
            ASSERT_TRUE(look && look->Enabled());
            EXPECT_EQ(look->Interval(), 0);
            look->Fire();
            EXPECT_FALSE(look->Enabled());
            EXPECT_EQ(timers.Made, made + 1);
        } else {
            EXPECT_EQ(timers.Made, made);
        }
        view.Watch(e->BackingImage());
        const std::function<void()> takeAway = [&] { test::Click(*e, content->AbsoluteLeft() + 20, 150); };
        const std::function<void()> make = [&] {
            test::Click(*e, side->AbsoluteLeft() + 20, 100);
            e.Key(pkUp);
        };
        for (const auto& step : {takeAway, make}) {
            view.Moved = 0;
            step();
            EXPECT_GT(view.Moved, 0);
            EXPECT_TRUE(view.Screen == e->BackingImage()) << "the screen shows the picture";
        }
        EXPECT_EQ(FirstRowNotAsPaintedAnew(*e), -1);
    }
}

// The block at the cursor is read after every move. On the line made above a nested table it is
// the outer cell, around the whole page: only what stands before the line is read, so the cell's
// chain (the page) is not taken, and its start tag is not written back.
TEST(HTMLEditIncrementalLayoutTest, TheBlockAtTheCursorIsReadWithoutTakingTheCellAroundThePage) {
    test::TEditor e;
    e->Resize(800, 400);
    e->LoadFromString(SideCellsPage(), true, true);
    TpsDivNode* outer = test::BlockOf(*e, tcTd, 0);
    TpsDivNode* side = test::BlockOf(*e, tcTd, 1);
    ASSERT_TRUE(outer && side && outer->StartTag());
    TpsHtmlTag& start = *outer->StartTag()->Tag;
    int rewrites = 0;
    start.OnChange = [&](TpsMarkupTagParser&) { ++rewrites; };
    test::Click(*e, side->AbsoluteLeft() + 20, 200);
    e.Key(pkUp);
    ASSERT_EQ(e->GetCursorNode(), outer);
    e.Key(pkEnd);
    e.Key(pkHome);
    EXPECT_EQ(e->CursorBlock()->BlockClass, "outer");
    EXPECT_EQ(e->CursorBlock()->BlockTagCode, tcTd);
    EXPECT_EQ(e->CursorBlock()->InlineStyle, "color:#333333;");
    EXPECT_EQ(rewrites, 0);
    start.OnChange = nullptr;
}

// A line painted again alone draws what a whole paint draws where it reaches past its box: its
// list marker (painted again over itself, its soft edges darkened) and a glyph that leans out of
// its cell (the tail of a "y" left of the line, kept when the "y" is deleted).
TEST(HTMLEditIncrementalLayoutTest, ALinePaintedAloneDrawsWhatAWholePaintDrawsBesideIt) {
    struct TCase {
        const char* Name;
        const char* Html;
        std::function<void(test::TEditor&)> Edit;
    } cases[] = {
        {"a list item typed in", "<ul><li>First point</li><li>Second</li></ul>",
         [](test::TEditor& e) { e.Type("x"); }},
        {"a list item painted again", "<ol><li>First point</li><li>Second</li></ol>",
         [](test::TEditor& e) {
             e->Manager().InvalidateWindow(e->Manager().FocusedNode(), true);
             e->RepaintInvalid();
         }},
        {"a list item hanging over its cell's borders typed in",
         "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr><td "
         "style=\"border-left: 6px "
         "solid #1f6f8b; padding: 4px 2px\"><ul style=\"margin-left: 0px\"><li>First "
         "point</li></ul></td></tr>"
         "</table>",
         [](test::TEditor& e) { e.Type("x"); }},
        {"a y deleted at the line's start", "<p>yes, a y</p>", [](test::TEditor& e) { e.Key(pkDelete); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TEditor e;
        e->LoadFromString(c.Html, true, true);
        TpsTextNode* line = test::LineWith(*e, "s");
        ASSERT_NE(line, nullptr);
        test::Click(*e, line->AbsoluteLeft() + 2, line->AbsoluteTop() + 5);
        e.Key(pkHome);
        e->RepaintAll();
        c.Edit(e);
        EXPECT_EQ(FirstRowNotAsPaintedAnew(*e), -1);
    }
}

// A line made or taken away, a key in a block, shown by moving the picture or painting a part of
// it: the screen and the picture must be those of a whole repaint wherever what is drawn reaches
// past a box or a border ends. The dotted side line of a cell ends a row above its bottom border
// (the lines under the nested table, Down and Up in the window); a still side line above the
// view's end is the source of the rows that move on below it (the next outer row); glyphs and list
// markers reach past their lines into the borders that stay (lists beside the outer cell's border,
// a letter beside a bordered content cell); a float reaching down across the change stays where
// it is; the glyphs of a 1 px preheader reach above its row.
TEST(HTMLEditIncrementalLayoutTest, WhatMovesOrIsPaintedAgainShowsAsAWholeRepaint) {
    using TStep = std::function<void(test::TEditor&)>;
    // A click into the nth cell, 20 pixels in, 100 pixels down the view or at its middle.
    auto intoCell = [](int nth) {
        return [nth](test::TEditor& e) {
            TpsDivNode* cell = test::BlockOf(*e, tcTd, nth);
            ASSERT_NE(cell, nullptr);
            const int y = std::max(e->ScrollPosition() + 100, cell->AbsoluteTop());
            test::Click(*e, cell->AbsoluteLeft() + 20, std::min(y, cell->AbsoluteTop() + cell->Height() / 2));
        };
    };
    auto key = [](int code) { return [code](test::TEditor& e) { e.Key(code); }; };
    // The end of the first line holding the words.
    auto toLineEnd = [](const std::string& words) {
        return [words](test::TEditor& e) {
            TpsTextNode* line = test::LineWith(*e, words);
            ASSERT_NE(line, nullptr);
            test::Click(*e, line->AbsoluteLeft() + 5, line->AbsoluteTop() + line->Height() / 2);
            e.Key(pkEnd);
        };
    };
    std::string paragraphs, jumpy;
    for (int i = 0; i < 30; ++i)
        paragraphs += "<p>Paragraph " + std::to_string(i) + " with words enough to wrap in its cell</p>";
    for (int i = 0; i < 14; ++i)
        jumpy +=
            "<p>Paragraph " + std::to_string(i) + " with jumpy words to wrap in its cell, and more words</p>";
    const std::string lists =
        "<ul style=\"margin:0; padding-left:20px\"><li>First item</li><li>Second item</li>"
        "</ul><ol style=\"margin:0; padding-left:20px\"><li>One</li><li>Two</li></ol>";
    std::string listsInTheCell = SideCellsPage("", "", "width=\"100%\" cellpadding=\"0\" cellspacing=\"0\"");
    listsInTheCell.replace(listsInTheCell.rfind("</td></tr></table>"), 0, lists);
    const struct {
        const char* Name;
        std::string Html;
        bool Window;
        int Scroll;
        std::vector<std::pair<const char*, TStep>> Steps;
    } cases[] = {
        {"a line below the nested table",
         SideCellsPage("<p style=\"margin:0\">A line of its own</p>"),
         true,
         1 << 20,
         {{"into the right side cell", intoCell(3)}, {"down", key(pkDown)}, {"up", key(pkUp)}}},
        {"a line above a nested table, an outer row below",
         "<table width=\"100%\"><tr><td><table width=\"600\"><tr><td>Top cell</td></tr></table></td></tr>"
         "<tr><td>" +
             paragraphs + "</td></tr></table>",
         false,
         0,
         {{"into the top cell", intoCell(1)}, {"up", key(pkUp)}, {"down", key(pkDown)}}},
        {"lists in the outer cell",
         listsInTheCell,
         false,
         1 << 20,
         {{"into the left side cell", intoCell(1)}, {"up", key(pkUp)}, {"down", key(pkDown)}}},
        {"a bordered row of three cells",
         "<table border=\"1\" width=\"100%\"><tr><td></td><td>" + jumpy + "</td><td></td></tr></table>",
         true,
         0,
         {{"to the first line's end", toLineEnd("Paragraph 0 ")}, {"delete", key(pkDelete)}}},
        {"a right float reaching across the change",
         "<p><img src=\"a.png\" width=\"60\" height=\"300\" style=\"float:right\">Intro</p><table "
         "width=\"300\"><tr><td>" +
             paragraphs + "</td></tr></table>",
         false,
         0,
         {{"to the third paragraph's end", toLineEnd("Paragraph 2 ")}, {"enter", key(pkReturn)}}},
        {"a preheader in a 1 px font",
         "<div><span style=\"font-size:1px; color:#333333\">Three projects, one soldering tip and a meetup "
         "in April.</span><br>The first line of the text<br>and its second</div>" +
             paragraphs,
         true,
         0,
         {{"to the first line's end", toLineEnd("The first line")},
          {"a letter", [](test::TEditor& e) { e.Type("x"); }}}},
        {"rows of a 1 px font",
         "<div style=\"font-size:1px; color:#333333\">The first row of a preheader</div><div "
         "style=\"font-size:1px; color:#333333\">and the second one below it</div>" +
             paragraphs,
         true,
         0,
         {{"to the first row's end", toLineEnd("The first row")},
          {"a letter", [](test::TEditor& e) { e.Type("x"); }}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TScreenedEditor s(c.Html, c.Window);
        ASSERT_FALSE(s.E->LoadFailed()) << s.E->LoadErrorMessage();
        s.E->ScrollTo(c.Scroll);
        for (const auto& [name, step] : c.Steps) {
            step(s.E);
            if (HasFatalFailure()) return;
            EXPECT_EQ(s.NotAsPaintedAnew(), "") << name;
        }
    }
}

} // namespace
} // namespace vorn
