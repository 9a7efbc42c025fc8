// The text selection over a fixture tree of nodes that hold numbered elements: document order of
// points, applying and joining ranges, extending from an anchor, select all, clearing, rereading
// the marks after an edit, and the selection states.

#include "htmledit/nodes/psTextSelection.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/htmledit/nodes/TestEditorHost.h"
#include "tests/support/QtGui.h"

namespace vorn {
namespace {

// A node with elements before its children (a start tag) and after them (an end tag). Leaves
// stand for text nodes: they answer the queries for the first and last selected element.
class TNode : public TpsWindow, public TpsSelectableNode {
public:
    TNode(TpsWindow* parent, std::string name, std::vector<int> head, std::vector<int> tail = {})
        : TpsWindow(parent), Name(std::move(name)), Head(std::move(head)), Tail(std::move(tail)) {}

    void MarkSelection(TpsSelectionWalk& walk, TpsWindow* from, TpsWindow* to) override {
        VisitAll(walk, Head);
        const int first = from ? IndexOfChild(from) : 0;
        const int last = to ? IndexOfChild(to) : ChildCount() - 1;
        for (int i = first; i <= last && !walk.Done(); ++i)
            dynamic_cast<TNode*>(Child(i))->MarkSelection(walk, nullptr, nullptr);
        VisitAll(walk, Tail);
    }
    int CompareElements(int a, int b) const override { return Order(a) - Order(b); }
    bool ElementBeforeChild(int id, const TpsWindow*) const override { return Order(id) < 0; }

    void HandleMessage(TpsMessage& m) override {
        if (ChildCount() > 0 || m.WasHandled()) return;
        if (m.Code != pscFirstSelected && m.Code != pscLastSelected) return;
        int found = 0;
        for (int id : Head)
            if (Selected[id] && (found == 0 || m.Code == pscLastSelected)) found = id;
        if (found == 0) return;
        m.ResultNode = this;
        m.ElementId = found;
        m.MarkHandled(this);
    }

    std::string Name;
    std::vector<int> Head, Tail;
    std::map<int, bool> Selected;
    int Repaints = 0;

private:
    void VisitAll(TpsSelectionWalk& walk, const std::vector<int>& ids) {
        bool changed = false;
        for (int id : ids)
            changed |= walk.Visit(id, Selected[id]);
        if (changed && walk.Invalidate) ++Repaints;
    }
    // Head elements count from -1000, tail elements from +1000: the children stand at 0.
    int Order(int id) const {
        for (size_t i = 0; i < Head.size(); ++i)
            if (Head[i] == id) return -1000 + static_cast<int>(i);
        for (size_t i = 0; i < Tail.size(); ++i)
            if (Tail[i] == id) return 1000 + static_cast<int>(i);
        ADD_FAILURE() << "element " << id << " is not in " << Name;
        return 0;
    }
};

// The root answers the first and last position of the document.
class TRoot : public TNode {
public:
    using TNode::TNode;
    void HandleMessage(TpsMessage& m) override {
        if (m.Code != pscFirstPosition && m.Code != pscLastPosition) return;
        auto* data = static_cast<TpsSelectionPointData*>(m.Data);
        if (Empty) return;
        data->Point = m.Code == pscFirstPosition ? TpsSelectionPoint{First, 11} : TpsSelectionPoint{Last, 31};
    }
    TNode* First = nullptr;
    TNode* Last = nullptr;
    bool Empty = false;
};

// root: div A (10 | a1: 11 12 13, a2: 14 15 | 19), text b: 20 21 22, text c: 30 31
class TextSelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureQtGui();
        auto rootNode = std::make_unique<TRoot>(nullptr, "root", std::vector<int>{});
        root = rootNode.get();
        host.Mgr.SetRootWindow(std::move(rootNode));
        A = Add(root, "A", {10}, {19});
        a1 = Add(A, "a1", {11, 12, 13});
        a2 = Add(A, "a2", {14, 15});
        b = Add(root, "b", {20, 21, 22});
        c = Add(root, "c", {30, 31});
        root->First = a1;
        root->Last = c;
    }
    TNode* Add(TpsWindow* parent, std::string name, std::vector<int> head, std::vector<int> tail = {}) {
        auto node = std::make_unique<TNode>(parent, std::move(name), std::move(head), std::move(tail));
        TNode* raw = node.get();
        parent->AddChild(std::move(node));
        return raw;
    }
    std::vector<TNode*> Nodes() const { return {root, A, a1, a2, b, c}; }
    // The ids marked selected, in document order.
    std::string Marked() const {
        std::string out;
        for (int id : {10, 11, 12, 13, 14, 15, 19, 20, 21, 22, 30, 31})
            for (TNode* n : Nodes())
                if (n->Selected.count(id) && n->Selected.at(id))
                    out += (out.empty() ? "" : " ") + std::to_string(id);
        return out;
    }
    int Repaints() const {
        int sum = 0;
        for (TNode* n : Nodes())
            sum += n->Repaints;
        return sum;
    }
    static TpsSelectionRange R(TNode* n1, int e1, TNode* n2, int e2) { return {{n1, e1}, {n2, e2}}; }

    test::TTestEditorHost host;
    TpsTextSelection sel{host};
    TRoot* root = nullptr;
    TNode *A = nullptr, *a1 = nullptr, *a2 = nullptr, *b = nullptr, *c = nullptr;
};

TEST_F(TextSelectionTest, DocumentOrderOfPoints) {
    struct TCase {
        TpsSelectionPoint P, Q;
        bool NotAfter;
    };
    const TCase cases[] = {
        {{a1, 11}, {a1, 13}, true}, {{a1, 13}, {a1, 11}, false}, // within one node
        {{a1, 12}, {a1, 12}, true},                              // the same point
        {{a1, 13}, {a2, 14}, true}, {{a2, 14}, {a1, 13}, false}, // siblings
        {{A, 10}, {a1, 11}, true},  {{a1, 11}, {A, 10}, false},  // start tag of the outer node
        {{a2, 15}, {A, 19}, true},  {{A, 19}, {a2, 15}, false},  // end tag of the outer node
        {{A, 19}, {b, 20}, true},   {{b, 20}, {a1, 11}, false},  // across the common ancestor
        {{a2, 14}, {c, 30}, true},
    };
    for (const TCase& t : cases)
        EXPECT_EQ(PointNotAfter(t.P, t.Q), t.NotAfter) << t.P.ElementId << " not after " << t.Q.ElementId;
}

TEST_F(TextSelectionTest, ApplyMarksTheRangeAndUnmarksWhatTheOldRangeHeldBeyondIt) {
    sel.Apply(R(a1, 12, b, 21));
    EXPECT_TRUE(sel.Selected());
    EXPECT_EQ(Marked(), "12 13 14 15 19 20 21");
    EXPECT_EQ(sel.StartPoint(), (TpsSelectionPoint{a1, 12}));
    EXPECT_EQ(sel.EndPoint(), (TpsSelectionPoint{b, 21}));

    // A narrower range: the walk covers both, so nothing of the old range stays marked.
    sel.Apply(R(a1, 13, a2, 14));
    EXPECT_EQ(Marked(), "13 14");
    // A range beyond the old one on both sides.
    sel.Apply(R(a1, 11, c, 30));
    EXPECT_EQ(Marked(), "11 12 13 14 15 19 20 21 22 30");

    // Only nodes whose marks changed repaint.
    for (TNode* n : Nodes())
        n->Repaints = 0;
    sel.Apply(R(a1, 11, c, 31));
    EXPECT_EQ(c->Repaints, 1);
    EXPECT_EQ(Repaints(), 1);
}

TEST_F(TextSelectionTest, ExtendFromTheAnchor) {
    sel.BeginSelecting(R(a2, 14, a2, 15));
    EXPECT_TRUE(sel.Selecting());
    EXPECT_FALSE(sel.Selected());

    // The same place as the anchor applies nothing.
    sel.MarkMoved();
    sel.Extend(R(a2, 14, a2, 15));
    EXPECT_FALSE(sel.Moved());
    EXPECT_FALSE(sel.Selected());
    EXPECT_FALSE(sel.LastExtendRange().IsValid());

    // Forwards: from the anchor's end to the new start.
    sel.Extend(R(b, 21, b, 22));
    EXPECT_EQ(Marked(), "15 19 20 21");
    EXPECT_EQ(sel.LastExtendRange(), R(b, 21, b, 22));
    // Backwards across the anchor: from the new end to the anchor's start.
    sel.Extend(R(a1, 11, a1, 12));
    EXPECT_EQ(Marked(), "12 13 14");
    // Back next to the anchor: the anchor's start alone.
    sel.Extend(R(a1, 13, a2, 14));
    EXPECT_EQ(Marked(), "14");
    // Selecting goes on while a range is selected.
    sel.EndSelecting();
    EXPECT_TRUE(sel.Selecting());
}

TEST_F(TextSelectionTest, ExtendWithAPointMissingTakesTheOtherPointOfItsRange) {
    sel.BeginSelecting({{a1, 13}, {}});
    sel.Extend({{b, 21}, {}});
    EXPECT_EQ(Marked(), "13 14 15 19 20 21");
}

TEST_F(TextSelectionTest, SelectAllMarksTheDocumentAndEndsSelecting) {
    sel.BeginSelecting(R(a1, 11, a1, 12));
    sel.SelectAll();
    EXPECT_EQ(Marked(), "11 12 13 14 15 19 20 21 22 30 31");
    EXPECT_EQ(sel.StartPoint(), (TpsSelectionPoint{a1, 11}));
    EXPECT_EQ(sel.EndPoint(), (TpsSelectionPoint{c, 31}));
    EXPECT_TRUE(sel.Selected());
    EXPECT_FALSE(sel.Selecting());
    EXPECT_FALSE(sel.AnchorRange().IsValid());

    sel.Clear(false);
    root->Empty = true;
    sel.SelectAll();
    EXPECT_FALSE(sel.Selected()) << "an empty document has nothing to select";
}

TEST_F(TextSelectionTest, ClearingWithAndWithoutRepaint) {
    // Without a range only selecting is reset.
    sel.BeginSelecting(R(a1, 11, a1, 12));
    sel.Clear(true);
    EXPECT_FALSE(sel.Selecting());
    EXPECT_TRUE(sel.AnchorRange().IsValid());
    EXPECT_EQ(Repaints(), 0);

    sel.Apply(R(a1, 12, b, 20));
    sel.Clear(true);
    EXPECT_FALSE(sel.Selected());
    EXPECT_EQ(Marked(), "");
    EXPECT_FALSE(sel.StartPoint().IsSet());

    sel.Apply(R(a1, 12, a1, 13));
    sel.Clear(false);
    EXPECT_FALSE(sel.Selected());
    EXPECT_EQ(Marked(), "12 13") << "forgotten, not unmarked";

    sel.Apply(R(b, 20, c, 30));
    const int before = Repaints();
    sel.ClearQuiet();
    EXPECT_EQ(Marked(), "") << "the whole document is unmarked";
    EXPECT_EQ(Repaints(), before) << "quietly";
    EXPECT_FALSE(sel.Selected());
}

TEST_F(TextSelectionTest, BeginSelectingOverARangeClearsIt) {
    sel.Apply(R(a1, 12, b, 20));
    sel.BeginSelecting(R(c, 30, c, 31));
    EXPECT_FALSE(sel.Selected());
    EXPECT_EQ(Marked(), "");
    EXPECT_EQ(sel.AnchorRange(), R(c, 30, c, 31));
    sel.EndSelecting();
    EXPECT_FALSE(sel.Selecting());
    EXPECT_FALSE(sel.AnchorRange().IsValid());
}

TEST_F(TextSelectionTest, RereadTakesTheRangeFromTheMarks) {
    // Without a range and not forced: only the ranges and flags change.
    a2->Selected[14] = true;
    sel.BeginSelecting(R(a1, 11, a1, 12));
    sel.Reread(false);
    EXPECT_FALSE(sel.Selected());
    EXPECT_FALSE(sel.Selecting());
    EXPECT_FALSE(sel.AnchorRange().IsValid());

    // Forced: the first and last marked elements of the text nodes.
    b->Selected[21] = true;
    sel.Reread(true);
    ASSERT_TRUE(sel.Selected());
    EXPECT_EQ(sel.StartPoint(), (TpsSelectionPoint{a2, 14}));
    EXPECT_EQ(sel.EndPoint(), (TpsSelectionPoint{b, 21}));

    // An edit removed every mark: the selection is gone.
    a2->Selected[14] = b->Selected[21] = false;
    sel.Reread(false);
    EXPECT_FALSE(sel.Selected());
}

TEST_F(TextSelectionTest, WindowsAndOuterBlocksOfTheRange) {
    sel.Apply(R(a1, 12, a2, 14));
    EXPECT_TRUE(sel.ContainsWindow(A));
    EXPECT_TRUE(sel.ContainsWindow(root));
    EXPECT_FALSE(sel.ContainsWindow(a1));
    EXPECT_EQ(sel.OuterBlocks(), std::make_pair(static_cast<TpsWindow*>(A), static_cast<TpsWindow*>(A)));
    sel.Apply(R(a2, 15, c, 30));
    EXPECT_EQ(sel.OuterBlocks(), std::make_pair(static_cast<TpsWindow*>(A), static_cast<TpsWindow*>(c)));
    sel.Clear(false);
    EXPECT_THROW(sel.OuterBlocks(), EpsAssertionFailure);
}

} // namespace
} // namespace vorn
