// Block, div and body nodes: layout of blocks from a chain (golden geometry), the body's page,
// the chain handed back, selection points, the block messages and the editing protocol that
// lays out only what an edit changed.

#include "htmledit/nodes/psBlockNode.h"

#include <gtest/gtest.h>

#include "htmledit/base/psGlobals.h"
#include "tests/htmledit/nodes/BlockLayoutSupport.h"

namespace vorn {
namespace {

// GoogleTest builds a new fixture for each test, so styles, options and log entries do not carry
// over from one test to the next.
class BlockNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Adds 4 + 6 = 10 pixels to the height of a paragraph, a sum the height checks below rely
        // on.
        doc.Host.Sheet.AddStyle("p", false, true, "margin-top:4px;margin-bottom:6px");
        // Padding and border take 12 pixels on each side, 24 in height.
        doc.Host.Sheet.AddStyle("div", false, true, "padding:10px;border:2px solid #000000");
        doc.Host.Sheet.AddStyle("blockquote", false, true,
                                "margin-left:40px;margin-top:3px;margin-bottom:3px");
        doc.Host.Sheet.AddStyle("h1", false, true, "margin:8px");
        // Adds 20 + 20 = 40 pixels of height on top of the margins that p has from its tag.
        doc.Host.Sheet.AddStyle("big", true, true, "padding:20px");
    }
    // The index counts all children of the body, not just div tags. The cast is to a reference, so
    // a child of another class throws std::bad_cast instead of giving a null pointer.
    TpsDivNode& Div(int index) { return dynamic_cast<TpsDivNode&>(*doc.Body->Child(index)); }
    // Queues the message; it takes effect when the test calls ProcessMessages. Tests that want the
    // effect at once call HandleMessage on the node.
    void Post(std::unique_ptr<TpsMessage> m) { doc.Host.Mgr.Post(std::move(m)); }
    test::TLaidOutDocument doc;
};

TEST_F(BlockNodeTest, BlocksStackInsideTheirInsets) {
    std::ostringstream dump;
    doc.Load("<p></p><div><p></p><blockquote></blockquote></div><h1></h1><p class=\"big\"></p>");
    dump << "empty blocks, nested insets\n" << doc.Dump();
    // Stays in force for the later loads too, which is why the body with a single p below is 300
    // high and not 29.
    doc.Host.MinimumHeight = 300;
    doc.Load("<div><div></div></div>");
    dump << "shorter than the least height\n" << doc.Dump();
    test::ExpectGolden("block_empty_blocks.txt", dump.str());

    // The empty p has its insets and one empty line (a blank high) as its height; the body grows
    // to the least height.
    doc.Load("<p></p>");
    EXPECT_EQ(Div(0).Height(), 10 + 19);
    EXPECT_EQ(doc.Body->Height(), 300);
}

TEST_F(BlockNodeTest, APageInTheClientArea) {
    // A wider document than the fixture's 600 x 400, so that the 500 pixel page has room on both
    // sides: (900 - 500) / 2 = 200. Memo is switched off before Load because loading places the
    // body.
    test::TLaidOutDocument page(900, 600);
    page.Host.Memo = false;
    page.Load("<p></p>");
    EXPECT_EQ(page.Body->Left(), 200);
    EXPECT_EQ(page.Body->Top(), 30);
    EXPECT_EQ(page.Body->Width(), 500);
    // Only the client width is given: (1000 - 500) / 2 = 250.
    page.Body->Recenter(1000);
    EXPECT_EQ(page.Body->Left(), 250);
    doc.Load("<p></p>");
    EXPECT_THROW(doc.Body->Recenter(1000), EpsAssertionFailure) << "memo style has no page";
}

TEST_F(BlockNodeTest, TheChainComesBackWholeAndCursorsBeforeABlockGoWithIt) {
    doc.Load("<!--c--><!--m1--> <p class=\"big\"></p><div><h2></h2></div>");
    // The cursor, the marker and the blank in front of the first p make no child of their own. The
    // cursor and the marker move inside that paragraph, and the blank is dropped.
    ASSERT_EQ(doc.Body->ChildCount(), 2);
    EXPECT_NE(dynamic_cast<TpsParagraphNode*>(doc.Body->Child(0)), nullptr);
    EXPECT_NE(dynamic_cast<TpsHeadingNode*>(doc.Body->Child(1)->Child(0)), nullptr);
    EXPECT_EQ(doc.Html(), "<p class=\"big\">|{1}</p><div><h2></h2></div>");
    EXPECT_EQ(doc.Html(), "<p class=\"big\">|{1}</p><div><h2></h2></div>") << "a copy leaves the tree";
    // Passing false takes the elements out of the nodes instead of copying them, so this has to
    // come after the checks that still need the tree.
    auto taken = doc.Body->GetChunk(false);
    EXPECT_EQ(test::Describe(*taken), "<p class=\"big\">|{1}</p><div><h2></h2></div>");
    EXPECT_EQ(doc.Html(), "") << "taken: the nodes gave their elements away";
}

TEST_F(BlockNodeTest, AnEmptyChainMakesNoChild) {
    doc.Load("");
    EXPECT_EQ(doc.Body->ChildCount(), 0);
    // The least height is 0 by default, so nothing props the body up here.
    EXPECT_EQ(doc.Body->Height(), 0);
}

TEST_F(BlockNodeTest, BlockQueriesAndSelectionPoints) {
    doc.Host.Sheet.AddStyle("h3", false, true, "text-align:center");
    doc.Load("<p class=\"a\" id=\"x\" style=\"text-align:right\"></p><h3> <!--c--> </h3><div><p></p></div>");
    TpsDivNode& p = Div(0);
    EXPECT_EQ(p.BlockClass(), "a");
    EXPECT_EQ(p.BlockId(), "x");
    // Right is 3 and comes from the inline style; center is 2 and comes from the h3 rule added
    // above.
    EXPECT_EQ(p.TextAlign(), 3);
    EXPECT_EQ(Div(1).TextAlign(), 2);
    EXPECT_TRUE(Div(1).IsBlockOfCode(tcH3)) << "only a cursor and blanks inside";
    // tcUnknown accepts whatever tag the block has, but the condition on the content still holds:
    // the div below fails because it contains a p.
    EXPECT_TRUE(Div(1).IsBlockOfCode(tcUnknown));
    EXPECT_FALSE(Div(1).IsBlockOfCode(tcP));
    EXPECT_FALSE(Div(2).IsBlockOfCode(tcUnknown)) << "a block inside";
    EXPECT_EQ(Div(2).BlockTagCode(), tcDiv);

    // The argument is the direction: false looks back, true looks ahead. Looking ahead enters the
    // div and answers with its inner p, and with no block before the first one the result is null,
    // not the body.
    EXPECT_EQ(test::ClassName(*Div(1).FindBlock(false)), "TpsParagraphNode");
    EXPECT_EQ(Div(1).FindBlock(false), &p);
    EXPECT_EQ(Div(1).FindBlock(true), Div(2).Child(0)) << "the innermost block comes first";
    EXPECT_EQ(p.FindBlock(false), nullptr) << "the root is no answer";

    for (int code : {pscFirstPosition, pscLastPosition}) {
        TpsSelectionPointData data;
        TpsMessage m(mkInternal, code, doc.Body);
        m.FreeAfterDispatch = false;
        // The handler writes its answer through this pointer, so data has to outlive the
        // HandleMessage call.
        m.Data = &data;
        doc.Body->HandleMessage(m);
        EXPECT_TRUE(m.WasHandled());
        if (code == pscFirstPosition) {
            EXPECT_EQ(data.Point.Node, &p);
            EXPECT_EQ(data.Point.ElementId, static_cast<int>(p.StartTag()->Id));
        } else {
            // The last position is the end tag of the outer div, not of the p nested in it.
            EXPECT_EQ(data.Point.Node, &Div(2));
            EXPECT_EQ(data.Point.ElementId, static_cast<int>(Div(2).EndTag()->Id));
        }
    }
    // The range of a block runs from its own start tag to its own end tag, both included by id.
    TpsBlockRangeData range;
    TpsMessage m(mkInternal, pscGetBlockRange, &p);
    m.Data = &range;
    p.HandleMessage(m);
    EXPECT_EQ(range.StartId, static_cast<int>(p.StartTag()->Id));
    EXPECT_EQ(range.EndId, static_cast<int>(p.EndTag()->Id));
}

TEST_F(BlockNodeTest, SelectionMarksTagsOfTheWalkedBlocks) {
    doc.Load("<p></p><div><p></p></div><h1></h1>");
    TpsDivNode& inner = dynamic_cast<TpsDivNode&>(*Div(1).Child(0));
    // The walk begins at the inner p and ends at the start tag of the h1, with both ends included.
    // The start tag of the div lies before it and its end tag within it, so the selected chunk is
    // not balanced: "</div>" appears without its "<div>".
    TpsSelectionWalk walk(static_cast<int>(inner.StartTag()->Id), static_cast<int>(Div(2).StartTag()->Id),
                          static_cast<int>(Div(2).StartTag()->Id), false);
    doc.Body->MarkSelection(walk, nullptr, nullptr);
    EXPECT_TRUE(walk.Done());
    auto selected = doc.Body->GetSelectedChunk();
    EXPECT_EQ(test::Describe(*selected), "<p></p></div><h1>");
    EXPECT_EQ(test::Describe(*Div(0).GetSelectedChunk()), "") << "nothing of it selected";
}

// The body's Enter: no second empty block, and the cursor into an empty block that follows.
TEST_F(BlockNodeTest, SplittingTheBlockAtMarkerOne) {
    struct TCase {
        bool MultipleEmpty;
        const char* Before;
        const char* After;
    };
    // A blank right after the marker stays with the first half, and an open b is closed and opened
    // again in the second. In the fourth case a split would put another empty block after an empty
    // one, so with that option off the text stays as it was, and the marker goes without leaving a
    // cursor. A following block that holds only a blank counts as empty and takes the cursor; one
    // with text does not, so a new block is made.
    const TCase cases[] = {
        {true, "<p>ab<!--m1-->cd</p>", "<p>ab</p><p>|cd</p>"},
        {true, "<p>ab<!--m1--> cd</p>", "<p>ab </p><p>|cd</p>"},
        {true, "<p><b>ab<!--m1-->cd</b></p>", "<p><b>ab</b></p><p><b>|cd</b></p>"},
        {false, "<p></p><p><!--m1-->ab</p>", "<p></p><p>ab</p>"},
        {true, "<p></p><p><!--m1-->ab</p>", "<p></p><p></p><p>|ab</p>"},
        {false, "<p>ab<!--m1--></p><p> </p>", "<p>ab</p><p>| </p>"},
        {false, "<p>ab<!--m1--></p><p>c</p>", "<p>ab</p><p>|</p><p>c</p>"},
    };
    for (const TCase& c : cases) {
        doc.Host.Editing.AllowMultipleEmptyBlocks = c.MultipleEmpty;
        // Each case gets a new body. Load replaces doc.Body, so the pointer is read afresh
        // afterwards and must not be kept across cases.
        doc.Load("");
        // Unpacking gives the body a chain of its own to work on, so the case can be put in and
        // read back as elements, without child nodes.
        doc.Body->Unpack();
        doc.Body->OwnChain()->InsertChunkAtHead(*test::StyledChain(doc.Host.Sheet, c.Before));
        TpsMessage m(mkInternal, pscSplitBlockAtMarker1, doc.Body);
        m.SetParam(1, 1);
        doc.Body->HandleMessage(m);
        EXPECT_EQ(test::Describe(*doc.Body->OwnChain()), c.After) << c.Before;
    }
}

TEST_F(BlockNodeTest, BlockMessagesOnTheOwnChain) {
    struct TCase {
        int Code;
        const char* Before;
        const char* After;
        bool BoolArg = false;
        int IntArg = 0;
    };
    // A marker outside a block goes to the nearer end of the block beside it, and between loose
    // texts it gets a new p. Removing a span takes the innermost one; IntArg 1 takes the one
    // around it, so i goes and b stays. With BoolArg the span ends at the cursor, leaving "a"
    // bold. Splitting closes and reopens each enclosing block around the marker, drops a half that
    // has no content, and stops at a table cell, so the table stays whole.
    const TCase cases[] = {
        {pscMarkerBeforeEndTag, "<p>a</p>", "<p>a{1}</p>"},
        {pscMarkerIntoBlock, "<p>a</p><!--m1-->", "<p>a{1}</p>"},
        {pscMarkerIntoBlock, "<!--m1--><p>a</p>", "<p>{1}a</p>"},
        {pscMarkerIntoBlock, "a<!--m1-->b", "a<p>{1}</p>b"},
        {pscInsertBr, "<p>a<!--c-->b</p>", "<p>a<br />|b</p>"},
        {pscCursorAtMarker, "<p>a<!--m1-->b</p>", "<p>a|b</p>"},
        {pscMarkerForCursor, "<p>a<!--c-->b</p>", "<p>a{1}b</p>"},
        {pscRemoveSpan, "<p><b>a<!--c-->b</b></p>", "<p>a|b</p>"},
        {pscRemoveSpan, "<p><b>a<!--c--> </b></p>", "<p><b>a</b>| </p>", true},
        {pscRemoveSpan, "<p><i><b>a<!--c-->b</b></i></p>", "<p><b>a|b</b></p>", false, 1},
        {pscSplitEnclosingBlocks, "<div><p>a<!--m1-->b</p></div>",
         "<div><p>a</p></div>{1}<div><p>b</p></div>"},
        {pscSplitEnclosingBlocks, "<div><p><!--m1-->b</p></div>", "{1}<div><p>b</p></div>"},
        {pscSplitEnclosingBlocks, "<div><p> <!--m1--> </p></div>", "{1}"},
        {pscSplitEnclosingBlocks, "<table><tr><td><p>a<!--m1-->b</p></td></tr></table>",
         "<table><tr><td><p>a</p>{1}<p>b</p></td></tr></table>"},
    };
    for (const TCase& c : cases) {
        doc.Load("");
        doc.Body->Unpack();
        doc.Body->OwnChain()->InsertChunkAtHead(*test::StyledChain(doc.Host.Sheet, c.Before));
        TpsMessage m(mkInternal, c.Code, doc.Body);
        // Set for all cases alike, to match the m1 in them; pscInsertBr needs none, as the next
        // test shows.
        m.SetParam(1, 1);
        m.BoolArg = c.BoolArg;
        m.IntArg = c.IntArg;
        doc.Body->HandleMessage(m);
        EXPECT_TRUE(m.WasHandled());
        EXPECT_EQ(test::Describe(*doc.Body->OwnChain()), c.After) << c.Code << " " << c.Before;
    }
}

TEST_F(BlockNodeTest, OnlyOneLineBreakWithoutMultipleBreaks) {
    doc.Host.Editing.AllowMultipleLineBreaks = false;
    // Each case ends with the single break it began with. A break just before the cursor, even
    // with a blank between, leaves things as they are; one just after it is stepped over together
    // with the blank that follows, so the cursor lands before "b".
    const char* cases[][2] = {
        {"<p>a<br /> <!--c-->b</p>", "<p>a<br /> |b</p>"},
        {"<p>a<!--c--> <br /> b</p>", "<p>a <br /> |b</p>"},
        {"<p>a<!--c--><br /></p>", "<p>a<br />|</p>"},
    };
    for (const auto& c : cases) {
        doc.Load("");
        doc.Body->Unpack();
        doc.Body->OwnChain()->InsertChunkAtHead(*test::StyledChain(doc.Host.Sheet, c[0]));
        TpsMessage m(mkInternal, pscInsertBr, doc.Body);
        doc.Body->HandleMessage(m);
        EXPECT_EQ(test::Describe(*doc.Body->OwnChain()), c[1]) << c[0];
    }
}

// An edit of one block: when its height stays, no other block is laid out again; when it
// changes, the whole document is.
// A block that grows moves the blocks after it (they are not laid out again).
TEST_F(BlockNodeTest, AnEditMovesTheRestWhenTheHeightChanged) {
    for (bool grow : {false, true}) {
        // Loaded again for each pass, since the first pass has already changed the tree; the
        // references and ids below belong to this load only.
        doc.Load("<p></p><p><!--c--></p><p></p>");
        TpsDivNode& edited = Div(1);
        // Kept as an id, not a pointer, so that the test can ask afterwards whether this very
        // window survived.
        const int otherId = Div(2).WindowId();
        const int editedTop = edited.Top();
        // A parameter of 0 means none is set.
        auto to = [&](int code, int p1 = 0) {
            auto m = test::Internal(code, &edited);
            if (p1) m->SetParam(1, p1);
            return m;
        };
        // The order matters: the block is unpacked first so that the later messages find its
        // chain, the marker is in place before the class changes and removed after it, and the
        // relayout comes when the chain is final. All of it waits in the queue until
        // ProcessMessages.
        Post(to(pscNoOperation1));
        Post(to(pscUnpack));
        auto marker = to(pscMarkerBeforeEndTag, 1);
        marker->Flags.SetFlag(1, true);
        Post(std::move(marker));
        auto klass = to(pscSetBlockClass, 1);
        // The empty class is the pass where the height stays, and the p comes back without a class
        // attribute.
        klass->Text = grow ? "big" : "";
        klass->Flags.SetFlag(1, true);
        Post(std::move(klass));
        auto unmark = to(pscRemoveMarker, 1);
        unmark->Flags.SetFlag(1, true);
        Post(std::move(unmark));
        Post(to(pscRelayout));
        Post(to(pscNoOperation2));
        doc.Host.Mgr.ProcessMessages();
        EXPECT_TRUE(doc.Host.Mgr.IsWindowAlive(otherId)) << "grow " << grow;
        // With big, the edited block is 4 + 20 + 19 + 20 + 6 = 69 pixels high instead of 29, so
        // the third block has to move down by 40. Div(1) is looked up again because only the third
        // block's survival has been checked.
        EXPECT_EQ(Div(1).Top(), editedTop);
        // The cursor's line is as high as a blank (19 pixels).
        EXPECT_EQ(Div(2).Top(), Div(1).Top() + (grow ? 4 + 40 + 6 : 10) + 19) << "placed below it";
        EXPECT_EQ(doc.Html(), grow ? "<p></p><p class=\"big\">|</p><p></p>" : "<p></p><p>|</p><p></p>");
    }
}

TEST_F(BlockNodeTest, MergingAsksTheHostForTheClass) {
    doc.Load("<p class=\"one\"></p><p class=\"two\"><!--c--></p>");
    // Has to be set before ProcessMessages, since the host is asked while the merge message is
    // handled.
    doc.Host.MergedClass = "both";
    Post(test::Internal(pscMergeWithPrevious, &Div(1)));
    doc.Host.Mgr.ProcessMessages();
    ASSERT_FALSE(doc.Host.Log.empty());
    // The ending 11 says that both blocks counted as empty, although the second one holds the
    // cursor.
    EXPECT_NE(std::find(doc.Host.Log.begin(), doc.Host.Log.end(), "merge one,two,11"), doc.Host.Log.end());
    EXPECT_EQ(doc.Html(), "<p class=\"both\">|</p>");
}

} // namespace
} // namespace vorn
