// The document node base on a fixture tree of blocks and text runs: the subtree's chain and
// unpacking, size changes running up the tree, box metrics from CSS, the style context, and the
// queries for nearest text nodes and blocks.

#include "htmledit/nodes/psDocumentNode.h"

#include <algorithm>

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
    // A host is passed for the root alone; a node with a parent finds its editor through the tree.
    TNode(TpsWindow* parent, int kindCode, std::string text = {}, TpsEditorHost* host = nullptr)
        : TpsDocumentNode(parent, host), Kind(kindCode), Text(std::move(text)) {}
    // Answers by setting BoolArg and does not call the base, so editing codes sent to one of these
    // nodes have no effect. Tests of such codes need the node classes further down.
    void HandleMessage(TpsMessage& m) override {
        if (m.Kind == mkInternal && m.Code == Kind) m.BoolArg = true;
    }
    // With copy false the text is handed over and the node is left empty, as a real text run gives
    // up its elements. Other kinds use the base, which gathers the children.
    std::unique_ptr<TpsDataChunk> GetChunk(bool copy) override {
        if (Kind != pscIsTextNode) return TpsDocumentNode::GetChunk(copy);
        auto chain = std::make_unique<TpsDataChunk>();
        chain->AppendText(Text);
        if (!copy) Text.clear();
        return chain;
    }
    // The root records the width instead of passing it on, so a test can read the total that
    // arrived after each level added its frame.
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
        // F stays a child of A but is out of the flow: it is left out of the chain and does not
        // move when a sibling grows.
        F->Flags.SetFlag(wfFloating, true);
        b = Add(root, pscIsTextNode, "three", 0, 100, 600, 50);
        T = Add(root, pscIsTable, "", 0, 150, 600, 50);
        t = Add(T, pscIsTextNode, "cell", 0, 0, 100, 20);
    }
    // The parent takes ownership and the fixture keeps a bare pointer. Those pointers are good
    // while the node is in the tree; once A is unpacked, a1, a2 and F must not be used.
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
    // Texts come in tree order, with the nested cell last and F's text missing.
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
    // Being a child of the root but owned by A is what ties this float to A's fate; the tree
    // position alone would let it survive the unpacking.
    owned->Owner = A;
    root->AddChild(std::move(owned));
    ASSERT_EQ(root->FloatingWindows().size(), 1u);

    A->Unpack();
    EXPECT_TRUE(A->IsUnpacked());
    EXPECT_EQ(A->ChildCount(), 0);
    // The height from before is kept because the children that gave it are gone afterwards.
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
    // The node reports the difference, 55 - 40 = 15, and each level adds it to its height and to
    // the top of the siblings below: a2 goes from 40 to 55, b from 100 to 115, T from 150 to 165
    // and the root from 200 to 215. The scroll range is updated once, at the top, and not once per
    // level.
    A->ChildHeightChanged(a1, 15);
    EXPECT_EQ(a2->Top(), 55);
    EXPECT_EQ(F->Top(), 0) << "floats stay";
    EXPECT_EQ(A->Height(), 115);
    EXPECT_EQ(b->Top(), 115);
    EXPECT_EQ(T->Top(), 165);
    EXPECT_EQ(root->Height(), 215);
    EXPECT_EQ(host.Log, (std::vector<std::string>{"scroll range"}));

    // The size of t is not changed first: the levels above work from the reported difference
    // alone, 50 - 5 = 45.
    T->ChildHeightChanged(t, -5);
    EXPECT_EQ(T->Height(), 45);
    EXPECT_EQ(root->Height(), 210);
}

TEST_F(DocumentNodeTest, RequiredWidthCarriesEveryFrameUpwards) {
    A->FrameLeft = 3;
    A->FrameRight = 4;
    a1->FrameLeft = 1;
    a1->FrameRight = 2;
    // The text's own frame counts as well as its parent's: 100 + 1 + 2 + 3 + 4 = 110.
    a1->RequireWidth(100);
    EXPECT_EQ(root->Required, (std::vector<int>{110}));
}

// A frame side is margin plus border plus padding, each part counted when its flag is set. The
// first case has all three, 4 + 2 + 3 = 9; the next ones leave out one part each, giving 2 + 3 =
// 5, 4 + 3 = 7 and 4 + 2 = 6. A border side with no width given adds nothing, even with a solid
// style.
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
        // The node gets the root as its parent, so that it finds the editor, but is never added to
        // the tree and ends with the loop pass.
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
    // State 1 is what children inherit and state 2 what the next sibling goes on with, so the
    // order of pushing and saving matters. Style 11 is pushed after A saved state 2, and therefore
    // b starts with {7, 9} and never sees it.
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

// Runs are compared by their inclusive top and bottom in root coordinates: a1 covers 0 to 39, a2
// 40 to 79, b 100 to 149 and t 150 to 169. At 90, b is 10 away and a2 is 11, so b wins.
TEST_F(DocumentNodeTest, NearestTextNodesAndBlocks) {
    EXPECT_EQ(root->NearestTextNode(-50), a1);
    EXPECT_EQ(root->NearestTextNode(60), a2) << "its bottom 79 is nearer than a1's 39";
    EXPECT_EQ(root->NearestTextNode(85), a2);
    EXPECT_EQ(root->NearestTextNode(90), b) << "its top 100 is nearer than a2's bottom 79";
    EXPECT_EQ(root->NearestTextNode(149), b);
    EXPECT_EQ(root->NearestTextNode(500), t);
    // The query with an x looks at runs whose columns contain it, floats included. At (350, 60) F
    // ends 31 above and b starts 40 below, so F is nearer. At x 700 no run qualifies and the
    // answer is null.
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
    // Starts as true to prove that IsList writes the argument even when the answer is no.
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
    // The client y is 40 - 30 = 10; the test host then adds its screen offset, 1000 across and 500
    // down, as the expected point shows.
    EXPECT_EQ(a1->ToScreenPoint({5, 40}), (TpsPoint{1005, 510}));

    // A hint of a node opens at the screen point of its absolute position.
    TpsHintTriggerArea area(a1, "tip", std::make_unique<TpsHintSettings>());
    // Clearing the log leaves just the entry for the hint to compare.
    host.Log.clear();
    std::unique_ptr<TpsHintWindow> hint = a1->CreateHintWindow({5, 40}, area, "tip");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->Area, &area);
    EXPECT_EQ(host.Log, (std::vector<std::string>{"hint 1005,510 tip"}));
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// An unpacked block holding a chain written in the test notation ("<!--c-->" the cursor,
// "<!--mN-->" marker N).
class TUnpacked : public TpsDocumentNode {
public:
    // Sets the chain and the flag directly, so a test can start from any markup without building
    // children and unpacking them.
    TUnpacked(TpsWindow* parent, const std::string& html) : TpsDocumentNode(parent) {
        Own = test::Chain(html);
        Flags.SetFlag(wfUnpacked, true);
    }
    std::string Html() const { return test::Describe(*OwnChain()); }
    void TakeAll(TpsDataChunk& chain) { Own->InsertChunkAtHead(chain); }
};

// Lays out by handing its whole chain to one new child, which keeps it.
class TRebuilding : public TUnpacked {
public:
    using TUnpacked::TUnpacked;
    // Notes the chain before passing it on, because the hand-over is the last moment at which the
    // node can still see what it was given.
    void LayoutChunk(TpsDataChunk& chain) override {
        LaidOut = test::Describe(chain);
        auto child = std::make_unique<TUnpacked>(this, "");
        child->TakeAll(chain);
        AddChild(std::move(child));
    }
    std::string LaidOut;
};

// Notes the internal codes that reach it.
class TListening : public TpsDocumentNode {
public:
    using TpsDocumentNode::TpsDocumentNode;
    // Notes the code first and then lets the base act, so listening does not change how the node
    // behaves.
    void HandleMessage(TpsMessage& m) override {
        Codes.push_back(m.Code);
        TpsDocumentNode::HandleMessage(m);
    }
    std::vector<int> Codes;
};

class DocumentNodeEditingTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureQtGui();
        auto rootNode = std::make_unique<TpsDocumentNode>(nullptr, &host);
        root = rootNode.get();
        host.Mgr.SetRootWindow(std::move(rootNode));
    }
    // The root owns the node, so the reference stays good for the whole test. Blocks made earlier
    // in a test remain as siblings, each with a chain of its own.
    TUnpacked& Block(const std::string& html) {
        auto node = std::make_unique<TUnpacked>(root, html);
        TUnpacked& raw = *node;
        root->AddChild(std::move(node));
        return raw;
    }
    test::TTestEditorHost host;
    TpsDocumentNode* root = nullptr;
};

// Typing and pasting text: blanks next to blanks, tabs and line breaks.
TEST_F(DocumentNodeEditingTest, TextInsertionAtTheCursor) {
    struct TCase {
        const char* Html;
        const char* Text;
        bool MultipleSpaces;
        int TabStops;
        const char* Expected;
    };
    const TCase cases[] = {
        {"<p>a<!--c-->b</p>", "x  \t y", false, 0, "<p>ax y|b</p>"},
        {"<p>a <!--c-->b</p>", " x", false, 0, "<p>a x|b</p>"},
        {"<p>a <!--c-->b</p>", " x", true, 0, "<p>a ~x|b</p>"},
        // A lone blank typed before a blank moves the cursor instead.
        {"<p>a<!--c--> b</p>", " ", false, 0, "<p>a |b</p>"},
        {"<p>a<!--c--> b</p>", " ", true, 0, "<p>a~| b</p>"},
        {"<p>a<!--c--> b</p>", "x ", false, 0, "<p>ax| b</p>"},
        // An inline tag between does not hide the blank before.
        {"<p>a <b><!--c-->b</b></p>", " ", false, 0, "<p>a <b>|b</b></p>"},
        // At the start of a block.
        {"<p><!--c-->b</p>", " x", true, 0, "<p>~x|b</p>"},
        {"<p><!--c-->b</p>", " x", false, 0, "<p> x|b</p>"},
        {"<p><!--c--></p>", "a\tb", false, 3, "<p>a~~~b|</p>"},
        {"<p><!--c--></p>", "a\tb", false, 0, "<p>a~b|</p>"},
        {"<p><!--c--></p>", "a\r\nb\rc", false, 0, "<p>a<br />b<br />c|</p>"},
    };
    for (const TCase& c : cases) {
        host.Editing.AllowMultipleSpaces = c.MultipleSpaces;
        host.Editing.TabStops = c.TabStops;
        TUnpacked& node = Block(c.Html);
        auto m = TpsMessage::Create(mkInternal, pscInsertText, &node);
        m->Text = c.Text;
        node.HandleMessage(*m);
        EXPECT_TRUE(m->WasHandled());
        EXPECT_EQ(node.Html(), c.Expected) << c.Html << " + \"" << c.Text << "\"";
    }
}

TEST_F(DocumentNodeEditingTest, TypedTextTakesTheSelectedFlagGiven) {
    TUnpacked& node = Block("<p>a<!--c--></p>");
    TpsMessage m(mkInternal, pscInsertText, &node);
    m.Text = "xy";
    // The new elements are created as selected, which the second argument of Describe shows by
    // stars around each of them; the "a" that was there stays unmarked.
    m.BoolArg = true;
    node.HandleMessage(m);
    EXPECT_EQ(test::Describe(*node.OwnChain(), true), "<p>a*x**y*|</p>") << "each new element marked";
}

// Marker, cursor and stretch codes on the own chain; parameters 1 to 3 name the markers.
TEST_F(DocumentNodeEditingTest, ChainCodesOnTheOwnChain) {
    struct TCase {
        int Code;
        const char* Html;
        const char* Chunk; // for the codes that insert one
        bool BoolArg;
        const char* Expected;
    };
    const TCase cases[] = {
        {pscMarkBlockContent, "<p>ab<!--m3-->c</p>", nullptr, false, "<p>{1}ab{3}c{2}</p>"},
        {pscInsertChunkAtMarker, "<p>a<!--m1-->b</p>", "xy", false, "<p>axyb</p>"},
        {pscInsertChunkAtMarker, "<p>a<!--m1-->b</p>", "xy", true, "<p>axy{1}b</p>"},
        {pscInsertChunkAtCursor, "<p>a<!--c-->b</p>", "xy", false, "<p>axy|b</p>"},
        {pscMoveBetweenMarkers, "<p><!--m1-->ab<!--m2-->c<!--m3--></p>", nullptr, false, "<p>cab</p>"},
        {pscMoveBetweenMarkers, "<p><!--m1-->ab<!--m2-->c<!--m3--></p>", nullptr, true, "<p>{1}{2}cab</p>"},
        {pscDeleteBetweenMarkers, "<p>a<!--m1-->bc<!--m2-->d</p>", nullptr, false, "<p>ad</p>"},
        {pscDeleteBesideCursor, "<p>ab cd<!--c--> ef</p>", nullptr, true, "<p>ab| ef</p>"},
        {pscDeleteBesideCursor, "<p>ab<!--c-->cd  ef</p>", nullptr, false, "<p>ab|ef</p>"},
        {pscMarkerBeforeCursor, "<p>a<!--c-->b</p>", nullptr, false, "<p>a{1}|b</p>"},
        {pscMarkerAfterCursor, "<p>a<!--c-->b</p>", nullptr, false, "<p>a|{1}b</p>"},
        {pscRemoveMarker, "<p>a<!--m1-->b</p>", nullptr, false, "<p>ab</p>"},
        {pscDeleteCursor, "<p>a<!--c-->b</p>", nullptr, false, "<p>ab</p>"},
        // A stretch leaves its block; with BoolArg the elements just inside the markers go too.
        {pscSplitBlockAroundMarkers, "<p>a<!--m1-->b<!--m2-->c</p>", nullptr, false, "<p>a</p>b<p>c</p>"},
        {pscSplitBlockAroundMarkers, "<p>a<!--m1-->xby<!--m2-->c</p>", nullptr, true, "<p>a</p>b<p>c</p>"},
        {pscSplitBlockAroundMarkers, "<p><!--m1-->b<!--m2--></p>", nullptr, false, "b"},
        // A list item becomes a paragraph outside its list.
        {pscListItemToParagraph, "<ul><li>a</li><li>b<!--m1--></li><li>c</li></ul>", nullptr, false,
         "<ul><li>a</li></ul><p>b{1}</p><ul><li>c</li></ul>"},
        {pscListItemToParagraph, "<ul><li>b<!--m1--></li></ul>", nullptr, false, "<p>b{1}</p>"},
        // An empty block goes and the cursor in it moves behind marker 2; a block with content stays.
        {pscDeleteEmptyBlock, "<p><!--m1--> <!--c--></p><p>a<!--m2-->b</p>", nullptr, false, "<p>a|b</p>"},
        {pscDeleteEmptyBlock, "<p><!--m1-->x</p><p>a<!--m2-->b</p>", nullptr, false, "<p>{1}x</p><p>ab</p>"},
        // Backspace: a line break behind blanks, else the character before; two blanks meeting
        // at the cursor lose the one before it.
        {pscBackspace, "<p>a<br /> <!--c-->b</p>", nullptr, false, "<p>a |b</p>"},
        {pscBackspace, "<p>ab<!--c-->c</p>", nullptr, false, "<p>a|c</p>"},
        {pscBackspace, "<p>a x<!--c--> b</p>", nullptr, false, "<p>a| b</p>"},
        {pscBackspace, "<p>a<br />x<!--c-->b</p>", nullptr, false, "<p>a<br />|b</p>"},
        // Delete: the same forwards.
        {pscDelete, "<p>a<!--c--> <br />b</p>", nullptr, false, "<p>a| b</p>"},
        {pscDelete, "<p>a<!--c-->bc</p>", nullptr, false, "<p>a|c</p>"},
        {pscDelete, "<p>a <!--c-->x b</p>", nullptr, false, "<p>a| b</p>"},
    };
    for (const TCase& c : cases) {
        TUnpacked& node = Block(c.Html);
        TpsMessage m(mkInternal, c.Code, &node);
        // Parameter n always names marker n, so a table row states its markers in the markup
        // alone. Codes that need fewer leave the others unread.
        m.SetParam(1, 1);
        m.SetParam(2, 2);
        m.SetParam(3, 3);
        m.BoolArg = c.BoolArg;
        if (c.Chunk) m.Chunk = test::Chain(c.Chunk);
        node.HandleMessage(m);
        EXPECT_TRUE(m.WasHandled()) << c.Code;
        EXPECT_EQ(m.Chunk, nullptr) << c.Code << ": an inserted chain is used up";
        EXPECT_EQ(node.Html(), c.Expected) << c.Code << " on " << c.Html;
        // Comparing the text alone would miss a chain whose links or tag pairs are broken, so it
        // is checked after each step.
        test::ExpectSound(*node.OwnChain());
    }
}

// Only the innermost block around the marker changes; its end tag follows the start tag, and the
// marker keeps its place.
TEST_F(DocumentNodeEditingTest, RenamingTheMarkedBlock) {
    TUnpacked& node = Block("<div><p>a<!--m1-->b</p></div>");
    TpsMessage m(mkInternal, pscRenameBlock, &node);
    m.SetParam(1, 1);
    m.TagCode = tcH2;
    node.HandleMessage(m);
    EXPECT_EQ(node.Html(), "<div><h2>a{1}b</h2></div>");
    EXPECT_FALSE(node.OwnChain()->IsFocused());
}

// Only the cursor's block is cleaned; a named anchor stays, and the blank of a blank inline pair
// that is the only one between two words is kept (the pair is unwrapped, not deleted).
TEST_F(DocumentNodeEditingTest, NormalizingTheBlockAtTheCursor) {
    struct TCase {
        const char* Html;
        const char* Expected;
    };
    const TCase cases[] = {
        {"<p>  a  <b></b> b<!--c--></p><p>  z  <b></b></p>", "<p>a b|</p><p> z <b></b></p>"},
        {"<p>a <a name=\"x\"></a> b<!--c--></p>", "<p>a<a name=\"x\"></a> b|</p>"},
        {"<p>a <i> </i>b<!--c--></p>", "<p>a b|</p>"},
        {"<p>a <i> </i> b<!--c--></p>", "<p>a b|</p>"},
    };
    for (const TCase& c : cases) {
        TUnpacked& node = Block(c.Html);
        node.NormalizeChunk();
        EXPECT_EQ(node.Html(), c.Expected) << c.Html;
        EXPECT_FALSE(node.OwnChain()->IsFocused());
    }
}

// Alignment through the inline style, measured against the tag's style or else the body's.
TEST_F(DocumentNodeEditingTest, BlockAlignmentWritesOnlyWhatDiffersFromTheStyles) {
    // Value 1 is left, 2 centre, 3 right, and 0 takes the inline alignment away. The body is
    // left-aligned here, so a plain paragraph set to 1 needs no inline style, while the centred h1
    // needs one for 1 and none for 2.
    host.Sheet.FindStyle("body")->SetTextAlign(1);
    host.Sheet.AddStyle("h1", false, true, "text-align: center");
    struct TCase {
        const char* Html;
        int Value;
        const char* Expected;
    };
    const TCase cases[] = {
        {"<p>a</p>", 1, "<p>a</p>"},
        {"<p>a</p>", 0, "<p>a</p>"},
        {"<p>a</p>", 2, "<p style=\"text-align:center;\">a</p>"},
        {"<h1>a</h1>", 2, "<h1>a</h1>"},
        {"<h1>a</h1>", 1, "<h1 style=\"text-align:left;\">a</h1>"},
        {"<p style=\"color: red\">a</p>", 3, "<p style=\"color:red;text-align:right;\">a</p>"},
        {"<p style=\"color: red\">a</p>", 1, "<p style=\"color:red;\">a</p>"},
        {"<p style=\"text-align: right\">a</p>", 1, "<p>a</p>"},
        {"<p style=\"text-align: right\">a</p>", 0, "<p>a</p>"},
        // Declarations keep their order; the changed one is written where it stood.
        {"<p style=\"color: red; text-align: right\">a</p>", 2,
         "<p style=\"color:red;text-align:center;\">a</p>"},
        {"<p style=\"text-align: right; mso-line-height-rule: exactly; color: #FF0000\">a</p>", 2,
         "<p style=\"text-align:center;mso-line-height-rule:exactly;color:#FF0000;\">a</p>"},
    };
    for (const TCase& c : cases) {
        TUnpacked& node = Block(c.Html);
        // A style attribute left with no declaration is removed altogether, while other
        // declarations stay, even one with an unusual name such as mso-line-height-rule.
        node.SetBlockAlignment(c.Value);
        EXPECT_EQ(node.Html(), c.Expected) << c.Html << " aligned " << c.Value;
    }
    EXPECT_EQ(host.InternalStyles, 2) << "a new inline style is registered with the editor";
}

// Table steps on the table around the cursor; a nested table that ends before the cursor is not it.
TEST_F(DocumentNodeEditingTest, TableStepsOnTheEnclosingTable) {
    const char* nested =
        "<table><tr><td><table><tr><td>x</td></tr></table>a<!--c--></td><td>b</td></tr></table>";
    struct TCase {
        int Code;
        const char* Html;
        const char* Expected;
    };
    const TCase cases[] = {
        {pscInsertRowBelow, nested,
         "<table><tr><td><table><tr><td>x</td></tr></table>a|</td><td>b</td></tr><tr><td></td><td></td></"
         "tr></table>"},
        {pscInsertRowAbove, "<table><tr><td>a<!--c--></td></tr></table>",
         "<table><tr><td></td></tr><tr><td>a|</td></tr></table>"},
        {pscInsertColumnRight, nested,
         "<table><tr><td><table><tr><td>x</td></tr></table>a|</td><td></td><td>b</td></tr></table>"},
        {pscInsertColumnLeft, "<table><tr><td>a<!--c--></td></tr></table>",
         "<table><tr><td></td><td>a|</td></tr></table>"},
        {pscDeleteRow, "<table><tr><td>a</td></tr><tr><td>b<!--c--></td></tr></table>",
         "<table><tr><td>|a</td></tr></table>"},
        {pscDeleteColumn, nested, "<table><tr><td>|b</td></tr></table>"},
        {pscCursorToCell, "<table><tr><td>a<!--c--></td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>",
         "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>|d</td></tr></table>"},
    };
    for (const TCase& c : cases) {
        TUnpacked& node = Block(c.Html);
        TpsMessage m(mkInternal, c.Code, &node);
        // Used by pscCursorToCell: row and column count from 0, so (1, 1) is the cell "d". The
        // other codes work from the cursor.
        m.SetPosition(1, 1);
        node.HandleMessage(m);
        EXPECT_TRUE(m.WasHandled());
        EXPECT_EQ(node.Html(), c.Expected) << c.Code << " on " << c.Html;
        test::ExpectSound(*node.OwnChain());
    }
    // With no table around the cursor the step is an assertion, not a silent no-op; a caller has
    // to check first.
    TUnpacked& outside = Block("<p>a<!--c--></p>");
    TpsMessage m(mkInternal, pscInsertRowBelow, &outside);
    EXPECT_THROW(outside.HandleMessage(m), EpsAssertionFailure);
}

TEST_F(DocumentNodeEditingTest, ResizingTheTableAtTheMarker) {
    TUnpacked& node = Block(
        "<table width=\"400\"><tr><td width=\"100\">a</td><td width=\"300\">b<!--m1--></td></tr></table>");
    // The column is named by its index and not by the marker, which just finds the table. Column 0
    // grows by 50 to 150 and its right neighbour gives up the same 50, 300 to 250, so the table
    // stays at 400.
    TpsMessage column(mkInternal, pscResizeColumn, &node);
    column.SetParam(1, 1);
    column.IntArg = 0;
    column.IntArg2 = 50;
    column.IntArg3 = 400;
    node.HandleMessage(column);
    EXPECT_EQ(node.Html(),
              "<table width=\"400\"><tr><td width=\"150\">a</td><td width=\"250\">b{1}</td></tr></table>");
    // Here the table width alone changes, 400 + 100 = 500, and the cells keep the widths they had.
    TpsMessage table(mkInternal, pscResizeTable, &node);
    table.SetParam(1, 1);
    table.IntArg = 100;
    table.IntArg2 = 400;
    table.IntArg3 = 600;
    table.IntArg4 = 0;
    node.HandleMessage(table);
    EXPECT_EQ(node.Html(),
              "<table width=\"500\"><tr><td width=\"150\">a</td><td width=\"250\">b{1}</td></tr></table>");
}

TEST_F(DocumentNodeEditingTest, TagsClassesAndTheSelection) {
    TUnpacked& node = Block("<p>a<!--m1-->b</p><p class=\"x\">c<!--m2--></p>");
    // The message carries a pointer to this local tag, so the tag has to live until the message is
    // handled.
    TpsHtmlTag br(host.Callbacks, tkEmpty, tcBr);
    TpsMessage insert(mkInternal, pscInsertTagAtMarker, &node);
    insert.SetParam(1, 1);
    insert.Tag = &br;
    insert.BoolArg = true; // before the marker, which stays
    node.HandleMessage(insert);
    EXPECT_EQ(node.Html(), "<p>a<br />{1}b</p><p class=\"x\">c{2}</p>");

    TpsMessage named(mkInternal, pscSetBlockClass, &node);
    named.SetParam(1, 1);
    named.Text = "note";
    node.HandleMessage(named);
    // A message without a text takes the class attribute away instead of writing an empty one.
    TpsMessage unnamed(mkInternal, pscSetBlockClass, &node);
    unnamed.SetParam(1, 2);
    node.HandleMessage(unnamed);
    EXPECT_EQ(node.Html(), "<p class=\"note\">a<br />{1}b</p><p>c{2}</p>");
    EXPECT_FALSE(node.OwnChain()->IsFocused());

    TpsMessage replace(mkInternal, pscReplaceTag, &node);
    // The id is read after the earlier steps, from the chain as it is now. The given tag replaces
    // the old one whole, so the class set before is gone, and the end tag changes to match.
    replace.ElementId = static_cast<int>(node.OwnChain()->Head()->Id);
    replace.Text = "<h3 id=\"t\">";
    node.HandleMessage(replace);
    EXPECT_EQ(node.Html(), "<h3 id=\"t\">a<br />{1}b</p><p>c{2}</p>");

    TpsTextSelection selection(host);
    host.Selection = &selection;
    selection.BeginSelecting({});
    // Sets the flag on every element, true or false, so nothing is left selected from before; just
    // the "b" is deleted and the markers survive.
    for (TpsElement* e = node.OwnChain()->Head(); e; e = e->Next)
        e->Selected = TpsDataChunk::IsChar(e) && e->Char == 'b';
    TpsMessage del(mkInternal, pscDeleteSelection, &node);
    node.HandleMessage(del);
    EXPECT_EQ(node.Html(), "<h3 id=\"t\">a<br />{1}</p><p>c{2}</p>");
    EXPECT_FALSE(selection.Selecting()) << "the selection state is cleared";
}

// Elements selected in the test notation: the characters between "[" and "]".
TUnpacked& SelectBetweenBrackets(TUnpacked& node) {
    bool inside = false;
    TpsDataChunk& c = *node.OwnChain();
    for (TpsElement* e = c.Head(); e;) {
        // Read before the element may leave the chain, as its links are of no use after that.
        TpsElement* next = e->Next;
        if (TpsDataChunk::IsChar(e) && (e->Char == '[' || e->Char == ']')) {
            inside = e->Char == '[';
            c.Unlink(e, true);
        } else {
            e->Selected = inside;
        }
        e = next;
    }
    return node;
}

TEST_F(DocumentNodeEditingTest, AligningSelectedBlocksAndRenamingTheirLists) {
    // The selection starts in the middle of the first paragraph and ends in the third; a block
    // counts when any part of it is selected, and "e" stays as it was.
    TUnpacked& blocks = SelectBetweenBrackets(Block("<div><p>a[b</p><h2>c</h2><p>d]</p><p>e</p></div>"));
    TpsMessage align(mkInternal, pscAlignSelectedBlocks, &blocks);
    align.Alignment = 3;
    blocks.HandleMessage(align);
    EXPECT_EQ(blocks.Html(),
              "<div><p style=\"text-align:right;\">ab</p><h2 style=\"text-align:right;\">c</h2>"
              "<p style=\"text-align:right;\">d</p><p>e</p></div>");

    // The outer list becomes ordered because its items are touched; the inner one has the wanted
    // code already, and the second list lies outside the selection.
    TUnpacked& lists = SelectBetweenBrackets(
        Block("<ul><li>a[b</li><li>c<ol><li>d]</li></ol></li></ul><ul><li>e</li></ul>"));
    TpsMessage rename(mkInternal, pscRenameSelectedLists, &lists);
    rename.TagCode = tcOl;
    lists.HandleMessage(rename);
    EXPECT_EQ(lists.Html(), "<ol><li>ab</li><li>c<ol><li>d</li></ol></li></ol><ul><li>e</li></ul>");
}

// Changing the kind drops the old class and style, but setting the kind a block already has leaves
// it untouched. Joining looks at both sides separately: between an h2 and an h3, a paragraph
// turned into h2 merges with the first and not with the second.
TEST_F(DocumentNodeEditingTest, BlockKindOfTheMarkedBlock) {
    struct TCase {
        const char* Html;
        int Code;
        const char* Expected;
    };
    const TCase cases[] = {
        {"<p>a<!--m1-->b</p>", tcH2, "<h2>a{1}b</h2>"},
        {"<p class=\"x\" style=\"color:red\">a<!--m1--></p>", tcH1, "<h1>a{1}</h1>"},
        {"<p class=\"x\">a<!--m1--></p>", tcP, "<p class=\"x\">a{1}</p>"},
        // A cell keeps its tag: a new block wraps its content.
        {"<table><tr><td>a<!--m1--></td></tr></table>", tcDiv,
         "<table><tr><td><div>a{1}</div></td></tr></table>"},
        // Neighbours of the same kind are joined.
        {"<h2>x</h2><p>a<!--m1--></p><h2>y</h2>", tcH2, "<h2>xa{1}y</h2>"},
        {"<h2>x</h2><p>a<!--m1--></p><h3>y</h3>", tcH2, "<h2>xa{1}</h2><h3>y</h3>"},
    };
    for (const TCase& c : cases) {
        TUnpacked& node = Block(c.Html);
        TpsMessage m(mkInternal, pscSetBlockKind, &node);
        m.SetParam(1, 1);
        m.TagCode = static_cast<uint8_t>(c.Code);
        node.HandleMessage(m);
        EXPECT_EQ(node.Html(), c.Expected) << c.Html;
        test::ExpectSound(*node.OwnChain());
    }
}

// The item moves to the end of the item before it, inside a nested list made with the tag code of
// the message, so an ordered list can appear within a bulleted one. When there is nothing to
// indent into, the message still counts as handled and the chain is unchanged.
TEST_F(DocumentNodeEditingTest, IndentingAListItemIntoThePreviousOne) {
    struct TCase {
        const char* Html;
        const char* Expected;
    };
    const TCase cases[] = {
        {"<ul><li>a</li><li>b<!--m1--></li></ul>", "<ul><li>a<ol><li>b{1}</li></ol></li></ul>"},
        // The previous item ends with a list of the code: the item joins it.
        {"<ul><li>a<ol><li>x</li></ol></li><li>b<!--m1--></li></ul>",
         "<ul><li>a<ol><li>x</li><li>b{1}</li></ol></li></ul>"},
        // A first item, or a block that is no item, stays.
        {"<ul><li>b<!--m1--></li></ul>", "<ul><li>b{1}</li></ul>"},
        {"<p>b<!--m1--></p>", "<p>b{1}</p>"},
    };
    for (const TCase& c : cases) {
        TUnpacked& node = Block(c.Html);
        TpsMessage m(mkInternal, pscIndentListItem, &node);
        m.SetParam(1, 1);
        m.TagCode = tcOl;
        node.HandleMessage(m);
        EXPECT_TRUE(m.WasHandled());
        EXPECT_EQ(node.Html(), c.Expected) << c.Html;
        test::ExpectSound(*node.OwnChain());
    }
}

// The item is placed behind the item that held its list. In the second row "x" stays nested under
// "a", "b" moves up, and "y" becomes a nested list of "b", so the reading order a, x, b, y, z is
// kept.
TEST_F(DocumentNodeEditingTest, OutdentingAListItemOutOfItsNestedList) {
    struct TCase {
        const char* Html;
        const char* Expected;
    };
    const TCase cases[] = {
        // The only item: its list goes, it follows the item that held the list.
        {"<ul><li>a<ol><li>b<!--m1--></li></ol></li></ul>", "<ul><li>a</li><li>b{1}</li></ul>"},
        // Items after it stay after it, as its own nested list; items before stay where they are.
        {"<ul><li>a<ol><li>x</li><li>b<!--m1--></li><li>y</li></ol></li><li>z</li></ul>",
         "<ul><li>a<ol><li>x</li></ol></li><li>b{1}<ol><li>y</li></ol></li><li>z</li></ul>"},
        // A list straight inside a list: the item goes behind the inner list.
        {"<ul><ol><li>b<!--m1--></li></ol><li>z</li></ul>", "<ul><li>b{1}</li><li>z</li></ul>"},
        // An item of an outermost list, or a block that is no item, stays.
        {"<ul><li>b<!--m1--></li></ul>", "<ul><li>b{1}</li></ul>"},
        {"<ul><li>a<p>b<!--m1--></p></li></ul>", "<ul><li>a<p>b{1}</p></li></ul>"},
    };
    for (const TCase& c : cases) {
        TUnpacked& node = Block(c.Html);
        TpsMessage m(mkInternal, pscOutdentListItem, &node);
        m.SetParam(1, 1);
        node.HandleMessage(m);
        EXPECT_TRUE(m.WasHandled());
        EXPECT_EQ(node.Html(), c.Expected) << c.Html;
        test::ExpectSound(*node.OwnChain());
    }
    // Outdenting every item of a nested list in order keeps their order.
    TUnpacked& node = Block("<ul><li>a<ul><li>x<!--m2--></li><li>y<!--m3--></li></ul></li></ul>");
    // The order matters: lifting "x" first makes "y" a nested item of "x", and lifting "y" then
    // places it right behind "x".
    for (int marker : {2, 3}) {
        TpsMessage m(mkInternal, pscOutdentListItem, &node);
        m.SetParam(1, marker);
        node.HandleMessage(m);
    }
    EXPECT_EQ(node.Html(), "<ul><li>a</li><li>x{2}</li><li>y{3}</li></ul>");
    test::ExpectSound(*node.OwnChain());
}

TEST_F(DocumentNodeEditingTest, MarkerAfterTheStartOfTheListAroundTheCursor) {
    TUnpacked& node = Block("<ul><li>a<ol><li>b<!--c--></li></ol></li></ul>");
    TpsMessage m(mkInternal, pscMarkerInCursorList, &node);
    // Parameter 1 is the number the new marker gets, not one already in the chain.
    m.SetParam(1, 4);
    node.HandleMessage(m);
    EXPECT_TRUE(m.WasHandled());
    EXPECT_EQ(node.Html(), "<ul><li>a<ol>{4}<li>b|</li></ol></li></ul>") << "the innermost list";

    TUnpacked& outside = Block("<p>b<!--c--></p>");
    TpsMessage none(mkInternal, pscMarkerInCursorList, &outside);
    none.SetParam(1, 4);
    EXPECT_THROW(outside.HandleMessage(none), EpsAssertionFailure);
}

TEST_F(DocumentNodeEditingTest, InsertingTheGivenElementBesideAnElementById) {
    // A cursor and a filler before the table's start tag, as leaving a table upwards does.
    TUnpacked& node = Block("<table><tr><td>a</td></tr></table>");
    const int table = static_cast<int>(node.OwnChain()->Head()->Id);
    TpsElementData cursor, filler;
    cursor.Element = NewCursorElement();
    filler.Element = NewCharElement(0xA0);
    // Each element goes directly before the table, so the one inserted last stands closest to it:
    // first the cursor, then the filler, which gives "|~" and not "~|".
    for (TpsElementData* data : {&cursor, &filler}) {
        TpsMessage m(mkInternal, pscInsertElement, &node);
        m.ElementId = table;
        m.BoolArg = true;
        m.Data = data;
        node.HandleMessage(m);
        EXPECT_TRUE(m.WasHandled());
        // The record owns its element until the chain takes it. Clearing the pointer keeps the
        // record's destructor from freeing an element that is now part of the chain.
        EXPECT_EQ(data->Element, nullptr) << "the chain took the element";
    }
    EXPECT_EQ(node.Html(), "|~<table><tr><td>a</td></tr></table>");

    // After the element with BoolArg clear; a record whose element was never taken frees it.
    TUnpacked& block = Block("<p>ab</p>");
    // The head is the start tag of the paragraph, so the next element is the "a".
    const int a = static_cast<int>(block.OwnChain()->Head()->Next->Id);
    {
        TpsElementData x;
        x.Element = NewCharElement('x');
        TpsMessage m(mkInternal, pscInsertElement, &block);
        m.ElementId = a;
        m.Data = &x;
        block.HandleMessage(m);
    }
    EXPECT_EQ(block.Html(), "<p>axb</p>");
    // Counting live elements around the scope shows that a record never handed to a message frees
    // its element itself.
    const int64_t live = LiveElementCount();
    {
        TpsElementData unused;
        unused.Element = NewCharElement('y');
    }
    EXPECT_EQ(LiveElementCount(), live);
    TpsMessage empty(mkInternal, pscInsertElement, &block);
    EXPECT_THROW(block.HandleMessage(empty), EpsAssertionFailure) << "no record";
}

// A relayout cleans the chain, gives it to LayoutChunk and leaves the node packed with its new
// children. In between, the cursor's line is rebuilt, so the focused node is asked to take the
// cursor again; while the document is loading that step is left out.
TEST_F(DocumentNodeEditingTest, RelayoutRebuildsTheChildrenFromTheCleanedChain) {
    // The focused line elsewhere hears the retake (the line holding the cursor answers it, and a
    // walk over every line of a long document would cost each key).
    auto listening = std::make_unique<TListening>(root);
    TListening& other = *listening;
    root->AddChild(std::move(listening));
    auto unfocused = std::make_unique<TListening>(root);
    TListening& away = *unfocused;
    root->AddChild(std::move(unfocused));
    host.Mgr.SetFocusedNode(&other, false);
    for (bool loading : {false, true}) {
        host.Loading = loading;
        host.Log.clear();
        // Both listeners live through the two passes, so codes from the first would otherwise
        // count in the second.
        other.Codes.clear();
        away.Codes.clear();
        auto owned = std::make_unique<TRebuilding>(root, "<p>  a<b></b><!--c-->b</p>");
        TRebuilding& node = *owned;
        root->AddChild(std::move(owned));
        TpsMessage m(mkInternal, pscRelayout, &node);
        node.HandleMessage(m);
        EXPECT_TRUE(m.WasHandled());
        EXPECT_EQ(node.LaidOut, "<p>a|b</p>") << "leading blanks and the empty pair cleaned first";
        EXPECT_FALSE(node.IsUnpacked());
        EXPECT_EQ(node.OwnChain(), nullptr);
        ASSERT_EQ(node.ChildCount(), 1);
        // Read from the new child, as the node has no chain of its own any more; cleaned text and
        // cursor arrived there whole.
        EXPECT_EQ(test::Describe(*node.GetChunk(true)), "<p>a|b</p>");
        EXPECT_TRUE(host.Log.empty()) << "the node repaints itself, not the whole view";
        const bool retaken =
            std::find(other.Codes.begin(), other.Codes.end(), pscRetakeCursor) != other.Codes.end();
        EXPECT_EQ(retaken, !loading) << "the caret comes back unless loading";
        EXPECT_EQ(std::count(away.Codes.begin(), away.Codes.end(), pscRetakeCursor), 0);
        TpsMessage again(mkInternal, pscRelayout, &node);
        EXPECT_THROW(node.HandleMessage(again), EpsAssertionFailure) << "a packed node";
    }
}

TEST_F(DocumentNodeEditingTest, OnlyTextNodesAnswerPositionOfOffset) {
    // The base has no text lines to look in, so the call is an assertion for any node that does
    // not override it.
    EXPECT_THROW(root->PositionOfOffset(0, 0), EpsAssertionFailure);
}

TEST_F(DocumentNodeEditingTest, MarkerBesideAnElementById) {
    TUnpacked& node = Block("<p>ab</p>");
    // Start tag, "a", "b": the second step from the head is the "b". Its id is used for both
    // messages, since adding a marker beside it does not replace the element.
    TpsElement* b = node.OwnChain()->Head()->Next->Next;
    ASSERT_TRUE(TpsDataChunk::IsChar(b));
    for (bool after : {false, true}) {
        TpsMessage m(mkInternal, pscMarkerAtElement, &node);
        m.SetParam(1, after ? 2 : 1);
        m.ElementId = static_cast<int>(b->Id);
        m.BoolArg = after;
        node.HandleMessage(m);
    }
    EXPECT_EQ(node.Html(), "<p>a{1}b{2}</p>");
}

TEST_F(DocumentNodeEditingTest, CodesOutsideTheChainAndTheUnpackedCheck) {
    TpsDocumentNode& packed = *root;
    // A request for deferred work goes to the host and needs no chain, so a packed node can answer
    // it too.
    TpsMessage work(mkInternal, pscRequestWork1, &packed);
    packed.HandleMessage(work);
    EXPECT_TRUE(work.WasHandled());
    EXPECT_EQ(host.Log, (std::vector<std::string>{"deferred 1"}));

    // Codes that edit the chain need an unpacked node; on a packed one they assert instead of
    // unpacking it on their own, so a caller sends pscUnpack first.
    TpsMessage del(mkInternal, pscDeleteBetweenMarkers, &packed);
    EXPECT_THROW(packed.HandleMessage(del), EpsAssertionFailure);

    TpsMessage other(mkInternal, 12345, &packed);
    packed.HandleMessage(other);
    EXPECT_FALSE(other.WasHandled()) << "a code the node does not know stays unhandled";

    TpsMessage unpack(mkInternal, pscUnpack, &packed);
    packed.HandleMessage(unpack);
    EXPECT_TRUE(packed.IsUnpacked());
}

} // namespace
} // namespace vorn
