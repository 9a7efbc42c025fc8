// The document node base on a fixture tree of blocks and text runs: the subtree's chain and
// unpacking, size changes running up the tree, box metrics from CSS, the style context, and the
// queries for nearest text nodes and blocks.

#include "htmledit/nodes/psDocumentNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/htmledit/HtmlDocumentSupport.h"
#include "tests/htmledit/nodes/TestEditorHost.h"
#include "tests/support/QtGui.h"

namespace vorn {
namespace {

// Answers the kind queries it is made for; a text run holds a chain of its own text.
class TNode : public TpsDocumentNode {
public:
    TNode(TpsWindow* parent, int kindCode, std::string text = {}, TpsEditorHost* host = nullptr)
        : TpsDocumentNode(parent, host), Kind(kindCode), Text(std::move(text)) {}
    void HandleMessage(TpsMessage& m) override {
        if (m.Kind == mkInternal && m.Code == Kind) m.BoolArg = true;
    }
    std::unique_ptr<TpsDataChunk> GetChunk(bool copy) override {
        if (Kind != pscIsTextNode) return TpsDocumentNode::GetChunk(copy);
        auto chain = std::make_unique<TpsDataChunk>();
        chain->AppendText(Text);
        if (!copy) Text.clear();
        return chain;
    }
    void RequireWidth(int width) override {
        if (IsRoot())
            Required.push_back(width);
        else
            TpsDocumentNode::RequireWidth(width);
    }
    int Kind;
    std::string Text;
    std::vector<int> Required;
};

std::string Html(const TpsDataChunk& chain) {
    return test::Describe(chain);
}

// root (0,0 600x200): block A (0,0 600x100) with text a1 (0,0 300x40) and a2 (0,40 300x40) and a
// floating text F; text b (0,100 600x50); table T (0,150 600x50) with text t (0,0 100x20).
class DocumentNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureQtGui();
        auto rootNode = std::make_unique<TNode>(nullptr, pscIsBlock, "", &host);
        root = rootNode.get();
        host.Mgr.SetRootWindow(std::move(rootNode));
        root->SetBounds(0, 0, 600, 200);
        A = Add(root, pscIsBlock, "", 0, 0, 600, 100);
        a1 = Add(A, pscIsTextNode, "one ", 0, 0, 300, 40);
        a2 = Add(A, pscIsTextNode, "two ", 0, 40, 300, 40);
        F = Add(A, pscIsTextNode, "float ", 300, 0, 100, 30);
        F->Flags.SetFlag(wfFloating, true);
        b = Add(root, pscIsTextNode, "three", 0, 100, 600, 50);
        T = Add(root, pscIsTable, "", 0, 150, 600, 50);
        t = Add(T, pscIsTextNode, "cell", 0, 0, 100, 20);
    }
    TNode* Add(TpsWindow* parent, int kind, std::string text, int l, int tp, int w, int h) {
        auto node = std::make_unique<TNode>(parent, kind, std::move(text));
        TNode* raw = node.get();
        raw->SetBounds(l, tp, w, h);
        parent->AddChild(std::move(node));
        return raw;
    }

    test::TTestEditorHost host;
    TNode *root = nullptr, *A = nullptr, *a1 = nullptr, *a2 = nullptr, *F = nullptr, *b = nullptr,
          *T = nullptr, *t = nullptr;
};

TEST_F(DocumentNodeTest, NodesTakeTheEditorOfTheirRoot) {
    EXPECT_EQ(&t->Editor(), &host);
    EXPECT_EQ(t->RootNode(), root);
    EXPECT_EQ(t->NodeDepth(), 2);
    EXPECT_EQ(a1->MouseCursor, crDefault);
    EXPECT_EQ(a1->GetContentBox(), (TpsRect{-1, -1, -1, -1}));
    EXPECT_THROW(TNode(nullptr, pscIsBlock), EpsAssertionFailure) << "a root without an editor";
}

TEST_F(DocumentNodeTest, ChunkOfTheSubtreeCopiedOrTakenAndFloatsLeftOut) {
    EXPECT_EQ(Html(*root->GetChunk(true)), "one two threecell");
    EXPECT_EQ(a1->Text, "one ") << "a copy leaves the elements in place";
    EXPECT_EQ(Html(*A->GetChunk(false)), "one two ");
    EXPECT_EQ(a1->Text, "");
    EXPECT_EQ(F->Text, "float ") << "a floating child keeps its own";
}

TEST_F(DocumentNodeTest, UnpackTakesTheChainAndFreesTheChildren) {
    // A float of A's, kept by the root.
    auto owned = std::make_unique<TNode>(root, pscIsTextNode, "x");
    owned->Flags.SetFlag(wfFloating, true);
    owned->Owner = A;
    root->AddChild(std::move(owned));
    ASSERT_EQ(root->FloatingWindows().size(), 1u);

    A->Unpack();
    EXPECT_TRUE(A->IsUnpacked());
    EXPECT_EQ(A->ChildCount(), 0);
    EXPECT_EQ(A->HeightBeforeUnpack(), 100);
    ASSERT_NE(A->OwnChain(), nullptr);
    EXPECT_EQ(Html(*A->OwnChain()), "one two ");
    EXPECT_TRUE(root->FloatingWindows().empty()) << "the floats the node owns go with it";
    EXPECT_THROW(A->Unpack(), EpsAssertionFailure);

    // The whole document still reads in order; the unpacked node hands over its chain.
    EXPECT_EQ(Html(*root->GetChunk(false)), "one two threecell");
    EXPECT_EQ(A->OwnChain(), nullptr);
}

TEST_F(DocumentNodeTest, HeightChangesMoveTheFlowBelowAndReachTheScrollRange) {
    a1->SetSize(-1, 55);
    A->ChildHeightChanged(a1, 15);
    EXPECT_EQ(a2->Top(), 55);
    EXPECT_EQ(F->Top(), 0) << "floats stay";
    EXPECT_EQ(A->Height(), 115);
    EXPECT_EQ(b->Top(), 115);
    EXPECT_EQ(T->Top(), 165);
    EXPECT_EQ(root->Height(), 215);
    EXPECT_EQ(host.Log, (std::vector<std::string>{"scroll range"}));

    T->ChildHeightChanged(t, -5);
    EXPECT_EQ(T->Height(), 45);
    EXPECT_EQ(root->Height(), 210);
}

TEST_F(DocumentNodeTest, RequiredWidthCarriesEveryFrameUpwards) {
    A->FrameLeft = 3;
    A->FrameRight = 4;
    a1->FrameLeft = 1;
    a1->FrameRight = 2;
    a1->RequireWidth(100);
    EXPECT_EQ(root->Required, (std::vector<int>{110}));
}

TEST_F(DocumentNodeTest, BoxMetricsFromTheComputedStyle) {
    struct TCase {
        const char* Css;
        bool Margins, Borders, Paddings;
        int FrameLeft, FrameTop, FrameRight, FrameBottom;
    };
    const TCase cases[] = {
        {"margin-left: 4px; border-style: solid; border-left-width: 2px; padding-left: 3px", true, true, true,
         9, 0, 0, 0},
        {"margin-top: 4px; border-style: solid; border-top-width: 2px; padding-top: 3px", false, true, true,
         0, 5, 0, 0},
        {"margin-right: 4px; border-style: solid; border-right-width: 2px; padding-right: 3px", true, false,
         true, 0, 0, 7, 0},
        {"margin-bottom: 4px; border-style: solid; border-bottom-width: 2px; padding-bottom: 3px", true, true,
         false, 0, 0, 0, 6},
        // Widths are not read while the style is none.
        {"border-style: none; border-left-width: 9px", true, true, true, 0, 0, 0, 0},
    };
    int n = 0;
    for (const TCase& c : cases) {
        const int id = host.Sheet.AddStyle("case" + std::to_string(++n), true, true, c.Css);
        TNode node(root, pscIsBlock);
        node.InitStyleStack();
        node.StyleStack().PushStyle(id);
        node.ComputeBoxMetrics(c.Margins, c.Borders, c.Paddings);
        EXPECT_EQ((TpsRect{node.FrameLeft, node.FrameTop, node.FrameRight, node.FrameBottom}),
                  (TpsRect{c.FrameLeft, c.FrameTop, c.FrameRight, c.FrameBottom}))
            << c.Css;
        EXPECT_EQ(node.FrameWidth(), c.FrameLeft + c.FrameRight);
    }
}

TEST_F(DocumentNodeTest, StyleContextFromParentOrPreviousSibling) {
    root->InitStyleStack();
    EXPECT_EQ(root->StyleStack().Count(), 0);
    root->StyleStack().PushStyle(7);
    root->StyleStack().SaveState(1);

    // A first child starts from its parent's level 1, a later one from its sibling's level 2.
    A->InitStyleStack();
    EXPECT_EQ(A->StyleStack().GetIds(), (TpsStyleIDArray{7}));
    A->StyleStack().PushStyle(9);
    A->StyleStack().SaveState(2);
    A->StyleStack().PushStyle(11);
    b->InitStyleStack();
    EXPECT_EQ(b->StyleStack().GetIds(), (TpsStyleIDArray{7, 9}));

    // A block starts from its parent even when it has a previous sibling.
    T->Flags.SetFlag(wfBlock, true);
    T->InitStyleStack();
    EXPECT_EQ(T->StyleStack().GetIds(), (TpsStyleIDArray{7}));
}

TEST_F(DocumentNodeTest, NearestTextNodesAndBlocks) {
    EXPECT_EQ(root->NearestTextNode(-50), a1);
    EXPECT_EQ(root->NearestTextNode(60), a2) << "its bottom 79 is nearer than a1's 39";
    EXPECT_EQ(root->NearestTextNode(85), a2);
    EXPECT_EQ(root->NearestTextNode(90), b) << "its top 100 is nearer than a2's bottom 79";
    EXPECT_EQ(root->NearestTextNode(149), b);
    EXPECT_EQ(root->NearestTextNode(500), t);
    EXPECT_EQ(root->NearestTextNodeAt(350, 60), F);
    EXPECT_EQ(root->NearestTextNodeAt(150, 60), a2);
    EXPECT_EQ(root->NearestTextNodeAt(150, 500), b) << "the cell's run is left of x";
    EXPECT_EQ(root->NearestTextNodeAt(50, 500), t);
    EXPECT_EQ(root->NearestTextNodeAt(700, 60), nullptr);

    EXPECT_EQ(root->BlockAt(10, 10), A);
    EXPECT_EQ(root->BlockAt(10, 120), root) << "a text run is no block: its parent answers";
    EXPECT_EQ(root->BlockAt(10, 250), nullptr);

    EXPECT_TRUE(t->IsInsideTable());
    EXPECT_FALSE(a1->IsInsideTable());
    EXPECT_TRUE(a1->IsTextNode());
    bool ordered = true;
    EXPECT_FALSE(A->IsList(ordered));
    EXPECT_FALSE(ordered);
}

TEST_F(DocumentNodeTest, FocusCaptureAndScreenPoints) {
    a2->TakeFocus(false);
    EXPECT_TRUE(host.Mgr.IsFocused(a2));
    a2->ClearFocus();
    EXPECT_EQ(host.Mgr.FocusedNode(), nullptr);
    a1->CaptureMouse();
    EXPECT_TRUE(host.Mgr.IsMouseCapture(a1));
    a1->ReleaseMouse();
    EXPECT_FALSE(host.Mgr.IsMouseCapture(a1));

    host.ScrollCanvas.SetViewOrigin(0, 30);
    EXPECT_EQ(a1->ToScreenPoint({5, 40}), (TpsPoint{1005, 510}));
}

} // namespace
} // namespace vorn
