#pragma once
// Block nodes: TpsBlockNode places its children one below the other inside its margins, borders
// and paddings, paints its background, borders and the drop bar of block drag and drop, and
// carries out the block-level editing messages on its chain. TpsDivNode adds the start and end
// tag of a block of the document (p, div, blockquote, h1..h6; lists and tables derive from it).
//
// Ownership: a div owns its two tag elements (detached from every chain) and hands them over
// with GetChunk(false).

#include <memory>
#include <string>
#include <vector>

#include "htmledit/base/psGeometry.h"
#include "htmledit/nodes/psDocumentNode.h"

namespace vorn {

// Block messages (kind 2).
inline constexpr int pscSelectAtLineStart = 20;
inline constexpr int pscImageDropped = 230;
inline constexpr int pscGetBlockRange = 240;
inline constexpr int pscMergeWithPrevious = 270;
inline constexpr int pscSplitBlockAtMarker1 = 300;
inline constexpr int pscSplitEnclosingBlocks = 310;
inline constexpr int pscFindBlock = 370;
inline constexpr int pscMarkerBeforeEndTag = 400;
inline constexpr int pscMarkerIntoBlock = 710;
inline constexpr int pscRemoveSpan = 790;
inline constexpr int pscWrapSelection = 810;
// As 810 without a custom tag, merging with the inline styles around and inside each run.
inline constexpr int pscWrapSelectionMerging = 820;
inline constexpr int pscRemoveInlineTagFromSelection = 830;
inline constexpr int pscDeleteImage = 840;
inline constexpr int pscAlignCursorBlock = 860;
inline constexpr int pscAlignMarkedBlock = 870;
inline constexpr int pscMarkersAroundElement = 900;
inline constexpr int pscInsertBr = 920;
inline constexpr int pscCursorAtMarker = 930;
inline constexpr int pscMarkerForCursor = 940;
inline constexpr int pscAcceptsBlockDrop = 4500;
inline constexpr int pscDropModeFromMouse = 4501;
inline constexpr int pscClearDropMode = 4502;
inline constexpr int pscDropAtBar = 4503;

// Where a dragged image's drop bar shows on a block: none, before it, after it.
enum class TpsDropMode : uint8_t { None = 0, Before = 1, After = 2 };

// The colour value of "transparent".
inline constexpr TpsColor pscTransparent = 0x20000000;

// The record of message 240: where a block begins and ends.
struct TpsBlockRangeData : TpsMessageData {
    TpsWindow* StartNode = nullptr;
    int StartId = 0;
    TpsWindow* EndNode = nullptr;
    int EndId = 0;
};

// The code of the first element of the chain when it is a block start tag, leading blanks (space,
// tab, an NBSP that is no filler), cursors and markers passed over; 38 otherwise (also for an empty or
// missing chain).
int FirstBlockTagCode(const TpsDataChunk* chain);
inline bool ChunkStartsWithBlock(const TpsDataChunk* chain, int code) {
    return FirstBlockTagCode(chain) == code;
}

class TpsBlockNode;
struct TpsStillEdge;

// Where an edit of blocks runs: at the root, which lays out the whole document again, or at a
// block whose children First..Last alone are taken and laid out again (TpsBlockNode::EditRange).
struct TpsEditTarget {
    TpsBlockNode* Holder = nullptr; // nullptr: the root
    int First = 0, Last = 0;
    std::unique_ptr<TpsMessage> Message(int code) const;
    // The start of the edit: 530 and 550 at the root, or 550 for the holder's children only.
    void PostStart(TpsDocumentNode& poster) const;
};

class TpsBlockNode : public TpsDocumentNode {
public:
    TpsBlockNode(TpsWindow* parent, TpsEditorHost* host = nullptr);
    ~TpsBlockNode() override;

    // The place of the next child: left and top inset (below the last placed flow child), the
    // content width.
    virtual void GetVerticalMetrics(int& left, int& top, int& width);
    // Height from the lowest child (floats owned by the subtree too for the root and for blocks
    // that include floats) plus the bottom inset.
    virtual void Realign();
    // Where the block begins and ends (a block without tags asserts).
    virtual void GetBlockRange(TpsBlockRangeData& range);
    // A child changed its height: the block takes the height a layout would give it now (a row
    // evens its cells again, the body keeps the least document height).
    virtual void RealignAfterChildChange() { Realign(); }
    // Whether content inside asked for more width than a layout of the block gave it since it was
    // laid out (a table then needs a layout of its own); the answer clears the request.
    virtual bool TakeWidthRequest() { return false; }

    // The band of the next line: top and left from GetVerticalMetrics, right = left + width - 1.
    void GetLineMetrics(int& top, int& left, int& right) override;
    std::unique_ptr<TpsDataChunk> GetSelectedChunk() override;
    void HandleMessage(TpsMessage& message) override;
    void Paint(TpsAbstractCanvas& canvas, bool paintChildren) override;
    void PaintBackground(TpsAbstractCanvas& canvas, int left, int top, int right, int bottom) override;
    // The CSS borders, which come over the children.
    void PaintBorders(TpsAbstractCanvas& canvas);

    int ContentWidth() const { return Width() - FrameLeft - FrameRight; }
    void ReadBackgroundColor();
    TpsColor BackgroundColor() const { return Color; }

    // Queries on a copy of the node's chain: the start tag's class, id, inline style declarations
    // and code (of a laid-out block read from a copy of its start tag alone); IsBlockOfCode tells
    // an empty block of the code (38: of any code).
    std::string BlockClass();
    std::string BlockId();
    std::string InlineStyleText();
    int BlockTagCode();
    bool IsBlockOfCode(int code);
    // The block's text-align: its inline style, else the style of its tag name, else the body's.
    int TextAlign();
    // The previous (forward false) or next block in document order, nullptr when none.
    TpsBlockNode* FindBlock(bool forward);
    // Whether a child is a block: the block is no block of lines alone.
    bool HoldsBlocks();
    // A copy of the chain from the block's start through the child: all that a walk back from
    // inside the child reads, without what follows (a cell's table of a whole page after a line).
    // The whole chain for a block that is unpacked or does not hold the child.
    std::unique_ptr<TpsDataChunk> ChainThrough(const TpsWindow& child);
    // The flow children first..last that an edit of the children from..to may read or change: out
    // to the nearest block child on each side (a split looks at the blocks beside). False when only a
    // layout of the whole block may follow it: a list (its items count), a row, or floats owned
    // there.
    bool EditRange(int from, int to, int& first, int& last);
    // The children from..to with the lines beside them, out to the nearest block child on each
    // side, which stays out (to = from - 1: the lines around the place before child from). False
    // as for EditRange.
    bool InlineRange(int from, int to, int& first, int& last);
    // Lays out again the child and the lines beside it (InlineRange) from their chains as they
    // stand and moves what follows; false, with nothing done, when only a whole layout may follow.
    bool RelayoutAround(TpsWindow& child);
    void SetDropMode(TpsDropMode mode);
    // The mode's number (0 none, 1 before, 2 after).
    int DropMode() const { return static_cast<int>(Drop); }

    bool IncludeFloats = false;
    int HeightBeforeEdit = 0;

protected:
    // A child in the flow that is a block; whether no child first..last owns a float.
    bool IsFlowBlock(int i);
    bool OwnsNoFloats(int first, int last);
    // Paints the children, the drop bar and the borders (the background is the caller's).
    void PaintBlock(TpsAbstractCanvas& canvas);
    void RecordFloatRects();
    bool FloatRectsUnchanged();
    void MergeWithPrevious();
    void SplitAtMarker(int markerId);
    // Enter at marker p1 of the own chain: the block around it becomes two (the first keeps
    // ClassBefore, the second takes ClassAfter when BoolArg is set); no second empty block.
    void SplitBlockAtMarker(TpsMessage& message);
    void InsertBr();
    void DropAtBar(int elementId);
    // A mouse-down beside the lines (padding, a gap between cells) goes on to the line: a copy
    // made relative to it, delivered at once as the query the original is. The original counts
    // handled when the line took the copy.
    void PassMouseDownTo(TpsDocumentNode& line, TpsMessage& m);
    // After an edit that changed the block's height from oldHeight: what follows the block moves
    // by the difference (floats owned by it too) and the ancestors take their new heights, as a
    // layout of the whole document would place them. False when that would not hold (a float
    // that stays reaches into what moves, content asked for more width): the caller then lays
    // out the document.
    bool FollowHeightChange(int oldHeight);
    // Whether an ancestor table was asked for more width (each one's request is cleared).
    bool AncestorWidthRequested();
    // After a change of the children from the absolute changedTop down that moved what follows by
    // dy, the children from firstMoved on (FollowHeightChange done; the root was rootBefore high):
    // whether all below the change, to the page's end, moved by dy as one piece, so that the view
    // may move its picture of it; the side borders of the blocks around the change, which stay,
    // go into edges.
    bool MovedAsOnePiece(int changedTop, int dy, int rootBefore, int firstMoved,
                         std::vector<TpsStillEdge>& edges);
    void LayoutChildRange(int first, int oldTop, int oldBottom) override;
    // A block of lines that shows none (nothing, or comments alone) gets one empty line, one blank
    // high in its style, which the caret reaches and typing fills: as the block with a line break
    // would be drawn. Lists, tables and rows hold blocks only.
    void AddLineIfEmpty();

private:
    template <class F> void ForOwnedFloats(F f);
    // A copy of the chain with the start tag first (nullptr for a block without tags).
    std::unique_ptr<TpsDataChunk> ChainCopy();
    // A chain headed as ChainCopy's is, holding no more than the start tag where the block is laid
    // out.
    std::unique_ptr<TpsDataChunk> HeadCopy();

    std::unique_ptr<TpsRectangleSetComparison> FloatComparison;
    TpsDropMode Drop = TpsDropMode::None;
    bool BarPainted = false;
};

class TpsDivNode : public TpsBlockNode {
public:
    using TpsBlockNode::TpsBlockNode;
    ~TpsDivNode() override;

    void GetBlockRange(TpsBlockRangeData& range) override;
    // Called after the node got its place (the table overrides it).
    virtual void AfterLayout() {}
    // Called with the inner chain before the children are made (the row overrides it).
    virtual void BeforeLayout(TpsDataChunk&) {}
    // The node the inner chain's children belong to (row and cell override it).
    virtual TpsDivNode* CellContainer(TpsDataChunk&) { return this; }

    void HandleMessage(TpsMessage& message) override;
    void Paint(TpsAbstractCanvas& canvas, bool paintChildren) override;
    std::unique_ptr<TpsDataChunk> GetChunk(bool copy) override;
    // The start tag, the children's pieces, the end tag; the tags stand in the node until it
    // changes or goes (TpsChainPiece::Source).
    void BuildSnapshotPiece(TpsChainPiece& piece) override;
    void SnapshotEnds(std::unique_ptr<TpsDataChunk>& head, std::unique_ptr<TpsDataChunk>& tail) override;
    void MarkSelection(TpsSelectionWalk& walk, TpsWindow* fromChild, TpsWindow* toChild) override;
    int CompareElements(int a, int b) const override;
    bool ElementBeforeChild(int elementId, const TpsWindow* child) const override;
    std::unique_ptr<TpsDataChunk> GetSelectedChunk() override;
    // Lays the block out from the chain that starts with its start tag (EpsHtmlEditException when
    // its content is not used up).
    void LayoutChunk(TpsDataChunk& chain) override;

    TpsElement* StartTag() const { return Start; }
    TpsElement* EndTag() const { return End; }
    // The class and inline style the node holds go back into its start tag.
    void WriteBackStyles();
    // A chain of a copy of the start tag as GetChunk gives it (empty without one); the node's tag
    // is left alone.
    std::unique_ptr<TpsDataChunk> StartTagCopy();
    // What WriteBackStyles writes: the class and inline style the node holds (the start tag's
    // own where the sheet does not hold them); the tag is left alone.
    std::string HeldClass();
    std::string HeldInlineStyle();

protected:
    // Moves the node below the floats of the cleared sides that overlap its top row.
    void ClearFloats(int clear);

private:
    // The sheet's styles for the class and inline style the node holds; nullptr when it holds none.
    const TpsStyle* SheetClassStyle();
    TpsStyle* SheetInlineStyle();

    TpsElement* Start = nullptr;
    TpsElement* End = nullptr;
};

class TpsParagraphNode : public TpsDivNode {
public:
    using TpsDivNode::TpsDivNode;
    static TpsDocumentNode* CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent);
};

class TpsExplicitDivNode : public TpsDivNode {
public:
    using TpsDivNode::TpsDivNode;
    static TpsDocumentNode* CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent);
};

class TpsBlockQuoteNode : public TpsDivNode {
public:
    using TpsDivNode::TpsDivNode;
    static TpsDocumentNode* CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent);
};

class TpsHeadingNode : public TpsDivNode {
public:
    using TpsDivNode::TpsDivNode;
    static TpsDocumentNode* CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent);
};

// Adds a new node of the class as the parent's child and answers it.
template <class T> TpsDocumentNode* AddNodeTo(TpsBlockNode* parent) {
    auto node = std::make_unique<T>(parent);
    T* raw = node.get();
    parent->AddChild(std::move(node));
    return raw;
}

} // namespace vorn
