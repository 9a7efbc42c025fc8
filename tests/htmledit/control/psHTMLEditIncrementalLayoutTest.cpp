// Keys lay out only the block they change and move what follows it: after every key the node tree
// must stand exactly where a layout of the whole document from the same chain puts it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "htmledit/chain/psTableDataAccess.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psTableNode.h"
#include "tests/htmledit/control/EditorSupport.h"

namespace vorn {
namespace {

constexpr const char* Here = "<!-- EDITING POSITION -->";

// Every window of the tree in document order with its class and absolute box, then the floats.
std::vector<std::string> Geometry(TpsWindow& root) {
    std::vector<std::string> out;
    auto add = [&](TpsWindow& w, int depth) {
        out.push_back(std::string(static_cast<size_t>(depth), ' ') + typeid(w).name() + " " +
                      std::to_string(w.AbsoluteLeft()) + "," + std::to_string(w.AbsoluteTop()) + " " +
                      std::to_string(w.Width()) + "x" + std::to_string(w.Height()));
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

// Runs the keys one by one; after each the tree must equal a fresh layout of the same chain, and
// an undo snapshot (kept in pieces between keys) the whole chain.
void ExpectSameAsFullLayout(const std::string& html, const std::string& keys) {
    test::TEditor e;
    e->LoadFromString(html, true, false);
    ASSERT_FALSE(e->LoadFailed()) << e->LoadErrorMessage();
    for (size_t i = 0; i < keys.size(); ++i) {
        const char key = keys[i];
        if (key == '\b')
            e.Key(pkBackspace);
        else if (key == '\x7f')
            e.Key(pkDelete);
        else if (key == '\r')
            e.Key(pkReturn);
        else
            e.Type(std::string(1, key));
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
        size_t at = 0;
        while (at < incremental.size() && at < full.size() && incremental[at] == full[at])
            ++at;
        ASSERT_EQ(incremental, full) << "after key " << i << " of " << keys.size() << " in: " << saved
                                     << "\nfirst difference at entry " << at << ": "
                                     << (at < incremental.size() ? incremental[at] : "none") << " against "
                                     << (at < full.size() ? full[at] : "none");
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

} // namespace
} // namespace vorn
