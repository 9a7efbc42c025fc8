#pragma once
// TpsDocumentNode: the base of every node of the editor's layout tree. It adds to the window the
// link to the editor host, the node's style state (the style ids of its tag, a style stack, the
// box metrics computed from CSS), the element chain of its subtree (gathered from the children,
// or held by the node itself while it is unpacked for editing), the queries between nodes and
// the size changes that run up the tree.
//
// Ownership: a node owns its own chain while unpacked and its style stack; GetChunk hands a chain
// to the caller. The host is borrowed and outlives the tree.

#include <cstdint>
#include <memory>
#include <vector>

#include "htmledit/base/psGeometry.h"
#include "htmledit/css/psStyleStack.h"
#include "htmledit/nodes/psTextSelection.h"
#include "htmledit/nodes/psWindowManager.h"

namespace vorn {

class TpsEditorHost;
class TpsCSSAttributeList;
class TpsTableDataAccess;
class TpsHtmlTag;
struct TpsElement;

// Queries between nodes (kind 2, answered in BoolArg).
inline constexpr int pscIsBlock = 980;
inline constexpr int pscIsTextNode = 990;
inline constexpr int pscIsListItem = 1000;
inline constexpr int pscIsList = 1010;
inline constexpr int pscIsTable = 1015;
inline constexpr int pscIsOrderedList = 1020;

// Sent to all windows after a relayout: the node holding the cursor takes the focus again.
inline constexpr int pscRetakeCursor = 30;

// Editing codes a node handles on its own chain (markers are numbered by the message's
// parameters: marker n is the one whose id is parameter n).
inline constexpr int pscSplitBlockAroundMarkers = 320;
inline constexpr int pscIndentListItem = 330;
inline constexpr int pscOutdentListItem = 340;
inline constexpr int pscListItemToParagraph = 360;
inline constexpr int pscMarkerAtElement = 415;
inline constexpr int pscMarkerInCursorList = 420;
inline constexpr int pscMarkBlockContent = 430;
inline constexpr int pscNoOperation1 = 530;
inline constexpr int pscNoOperation2 = 540;
inline constexpr int pscUnpack = 550;
// 560 with BoolArg6 set is a cursor move's relayout: the chain is laid out as it stands, without
// the clean-ups of an edit, which would drop what a load keeps (a link holding only a blank).
inline constexpr int pscRelayout = 560;
inline constexpr int pscResetStyleIds = 565;
inline constexpr int pscInsertText = 570;
inline constexpr int pscInsertTagAtMarker = 600;
inline constexpr int pscInsertChunkAtMarker = 605;
inline constexpr int pscInsertElement = 606;
inline constexpr int pscInsertChunkAtCursor = 607;
inline constexpr int pscDeleteSelection = 610;
inline constexpr int pscMoveBetweenMarkers = 620;
inline constexpr int pscMergeBlock = 630;
inline constexpr int pscDeleteBetweenMarkers = 640;
inline constexpr int pscDeleteEmptyBlock = 650;
inline constexpr int pscDeleteBesideCursor = 660;
inline constexpr int pscBackspace = 670;
inline constexpr int pscDelete = 680;
inline constexpr int pscMarkerBeforeCursor = 690;
inline constexpr int pscMarkerAfterCursor = 700;
// The cursor leaves the link it stands in (to its end, its start, or between its split parts).
inline constexpr int pscCursorOutOfLink = 705;
inline constexpr int pscSetBlockKind = 740;
inline constexpr int pscRemoveMarker = 780;
inline constexpr int pscDeleteCursor = 785;
inline constexpr int pscSetBlockClass = 851;
inline constexpr int pscAlignSelectedBlocks = 865;
inline constexpr int pscRenameBlock = 880;
inline constexpr int pscRenameSelectedLists = 885;
inline constexpr int pscReplaceTag = 955;
inline constexpr int pscInsertRowBelow = 4600;
inline constexpr int pscInsertRowAbove = 4610;
inline constexpr int pscInsertColumnRight = 4620;
inline constexpr int pscInsertColumnLeft = 4630;
inline constexpr int pscDeleteRow = 4640;
inline constexpr int pscDeleteColumn = 4650;
inline constexpr int pscCursorToCell = 4660;
inline constexpr int pscResizeColumn = 4680;
inline constexpr int pscResizeTable = 4690;
inline constexpr int pscRequestWork0 = 960;
inline constexpr int pscRequestWork1 = 970;

// The record of message 606: the element to insert. The chain that takes it clears the field;
// an element never inserted is freed with the record.
struct TpsElementData : TpsMessageData {
    ~TpsElementData() override;
    TpsElement* Element = nullptr;
};

// Border styles as the nodes keep them (the values of the "border-style" keyword).
inline constexpr int nbsNone = 1;

class TpsDocumentNode;

// An unchanging copy of a subtree's chain, shared by the undo snapshots taken while the subtree
// stays as it is: copied elements, or the pieces of the parts in order.
struct TpsChainPiece {
    TpsChainPiece();
    ~TpsChainPiece();
    // The elements before the parts and after them; set once the piece holds its own copies
    // (Keep), or from the start.
    mutable std::unique_ptr<TpsDataChunk> Elements, Tail;
    std::vector<std::shared_ptr<const TpsChainPiece>> Parts;
    // A piece taken without a copy of its node's own elements (a line's chain, a block's two
    // tags, TpsDocumentNode::SnapshotEnds): they stand in the node as they were until the node
    // changes, hands them on or goes, and then the piece copies them (Keep). Cleared then.
    mutable TpsDocumentNode* Source = nullptr;
    // Appends copies of the elements (their ids kept) to the chain, parts in between, the tail
    // last.
    void CopyTo(TpsDataChunk& chain) const;
    // A piece taken without a copy copies its node's chain now.
    void Keep() const;
};

class TpsDocumentNode : public TpsWindow, public TpsSelectableNode {
    friend struct TpsChainPiece;

public:
    // A root is given the host; every other node takes it from its root (EpsAssertionFailure when
    // neither has one).
    TpsDocumentNode(TpsWindow* parent, TpsEditorHost* host = nullptr);
    ~TpsDocumentNode() override;

    // The element chain of the subtree. An unpacked node hands over its own chain; otherwise a new
    // chain gathers the chains of the non-floating children in order: with copy the children keep
    // their elements, without they give them up.
    virtual std::unique_ptr<TpsDataChunk> GetChunk(bool copy);
    virtual TpsRect GetContentBox() { return ContentBox; }
    // Pushes the tag, class and inline style ids of the tag element (those that are not -1).
    virtual void PushTagStyles(TpsElement& tagElement);
    // The band of the next line inside the node (top, left, right); -1 each for a node that is no
    // block.
    virtual void GetLineMetrics(int& top, int& left, int& right);
    // Reads the computed CSS box: margins and paddings when asked, the border colour and style
    // always, the border widths when asked and the style is not none; then the frame totals.
    virtual void ComputeBoxMetrics(bool margins, bool borders, bool paddings);
    // The node needs the width (its content): the parent is asked for it plus the frame.
    virtual void RequireWidth(int width);
    // A child grew (or shrank) by dy: the flow below it moves, this node grows, its parent hears.
    virtual void ChildHeightChanged(TpsDocumentNode* child, int dy);
    virtual void MoveBy(int dy) { SetPos(Left(), Top() + dy); }
    // A chain of the selected elements of the subtree, in order.
    virtual std::unique_ptr<TpsDataChunk> GetSelectedChunk();
    virtual bool IsTableCell() const { return false; }
    // Whether the children stand one below the other (a row's cells stand side by side).
    virtual bool StacksChildren() const { return true; }
    // Builds the node from the front of the chain (nodes override; the base only marks the node
    // as being laid out).
    virtual void LayoutChunk(TpsDataChunk& chain);
    // The last child's value, -1 without children.
    virtual int LastChildValue();
    // Answered by the nodes that hold text from their chain; any other node asserts.
    virtual int PositionOfOffset(int a, int b);
    // Puts the marker at the start of the node's line chain, for an edit that moves elements
    // there; false for a node without one (only a text line holds one). An empty line takes it as
    // well: its chain stands where the line stands in its block.
    virtual bool MarkStart(int /*markerId*/) { return false; }

    // The editing codes above; codes on the chain assert that the node is unpacked.
    void HandleMessage(TpsMessage& message) override;
    // Inserts typed or pasted text before the cursor of the own chain: blank runs collapse; a
    // blank next to a blank is dropped, or made non-breaking with AllowMultipleSpaces; a lone
    // blank typed before a blank moves the cursor behind it instead; tabs become TabStops (at
    // least one) non-breaking spaces and a CR (LF) a line break.
    void InsertTextAtCursor(std::string_view text, bool selected);
    // Cleans the block at the cursor of the own chain until a pass changes nothing: leading
    // spaces, doubled blanks, empty and blank inline pairs (a named anchor stays), inline pairs
    // around an image only.
    void NormalizeChunk();
    // Aligns the block whose start tag heads the own chain (1 left, 2 center, 3 right, 4 justify,
    // 0 none) through its inline style: text-align is written only where it differs from what the
    // tag's style (or the body's) gives, and removed where it equals it.
    void SetBlockAlignment(int value);
    // The innermost table of the own chain around the element (EpsAssertionFailure without one).
    void FindTableTags(TpsElement* inside, TpsElement*& start, TpsElement*& end) const;
    // A table access over that table; it borrows the own chain.
    std::unique_ptr<TpsTableDataAccess> TableAccess(TpsElement* inside) const;

    // A node holds no elements of its own unless it overrides these (text, body, div).
    void MarkSelection(TpsSelectionWalk& walk, TpsWindow* fromChild, TpsWindow* toChild) override;
    int CompareElements(int a, int b) const override;
    bool ElementBeforeChild(int elementId, const TpsWindow* child) const override;

    TpsEditorHost& Editor() const { return *Host; }
    TpsDocumentNode* ParentNode() const;
    TpsDocumentNode* RootNode();
    int NodeDepth() const { return Depth(); }
    int FrameWidth() const { return FrameLeft + FrameRight; }
    int MarginWidth() const { return MarginLeft + MarginRight; }
    // The computed attributes for the style path now on the stack.
    const TpsCSSAttributeList& ComputedAttributes() { return Styles->ComputedAttributes(); }
    TpsStyleStack& StyleStack() { return *Styles; }
    // Starts the style stack from the node's style context: a floating node from its owner, a
    // block or a first child from its parent (saved level 1), any other node from its previous
    // sibling (saved level 2); the root starts empty. Level 1 is saved afterwards.
    void InitStyleStack();

    // Sends the query straight to the window's handler and answers its BoolArg.
    static bool Ask(TpsWindow* window, int code);
    bool IsBlock() { return Ask(this, pscIsBlock); }
    bool IsTextNode() { return Ask(this, pscIsTextNode); }
    bool IsListItem() { return Ask(this, pscIsListItem); }
    bool IsList(bool& ordered);
    bool IsTable() { return Ask(this, pscIsTable); }
    bool IsInsideTable();
    // The text node nearest to y (absolute) by its top or bottom edge; the first on a tie.
    TpsDocumentNode* NearestTextNode(int y);
    // The same among the text nodes whose absolute left..right holds x.
    TpsDocumentNode* NearestTextNodeAt(int x, int y);
    // The line a press at the absolute point goes to when it is on no line: the nearest by
    // height within the child at the point's height, and beside a row of children side by side
    // (a row's cells, or its table's frame there) within the one nearest across, as a press
    // beside a row means the cell on its side; the nearest in the node when those hold no line.
    TpsDocumentNode* NearestTextNodeTo(int x, int y);
    // x, y relative to the parent: the deepest block there, nullptr outside the node.
    TpsDocumentNode* BlockAt(int x, int y);

    void TakeFocus(bool notifyPrevious);
    void ClearFocus();
    void CaptureMouse();
    void ReleaseMouse();
    void PostCommand(std::unique_ptr<TpsMessage> message, bool process);
    // An absolute document point as a screen point.
    TpsPoint ToScreenPoint(const TpsPoint& absolute) const;
    // The editor's hint window at the screen point of the absolute position.
    std::unique_ptr<TpsHintWindow> CreateHintWindow(const TpsPoint& absolutePos, TpsHintTriggerArea& area,
                                                    const std::string& text) override;

    // Takes the subtree's chain as the node's own and frees the children (the node must not be
    // unpacked yet: EpsAssertionFailure).
    void Unpack();
    // Unpacks only the flow children first..last (indexes among all children): their chains
    // become the node's own and they go; the other children stay, and the relayout puts the new
    // children in their place and moves the ones after by the difference in height. For edits
    // that change a block and its neighbours in a long document (Enter, blocks merging). With
    // last = first - 1 none go: the own chain starts empty and its nodes go in before child first
    // (a new line beside a table).
    void UnpackChildren(int first, int last);
    // What GetChunk(true) gives, built from the pieces kept since the subtree last changed: a
    // snapshot of a long document costs the parts that changed, not the whole chain.
    std::shared_ptr<const TpsChainPiece> SnapshotPiece();
    // The node's chain is about to change or may have: its piece goes, and those of its ancestors
    // (and of the line a floating image belongs to). A piece that a snapshot holds without a copy
    // of the node's chain (TpsChainPiece::Source) copies it first.
    void ForgetSnapshotPiece();
    // Rebuilds the children from the own chain (cleaned around the cursor first, unless the chain
    // changed outside an edit and is laid out as it stands) and packs the node again; the caret
    // comes back unless a document is loading.
    void Relayout(bool clean = true);
    bool IsUnpacked() const { return Flags.GetFlag(wfUnpacked); }
    TpsDataChunk* OwnChain() const { return Own.get(); }
    int HeightBeforeUnpack() const { return UnpackHeight; }

    int TagStyleId = -1, ClassStyleId = -1, InlineStyleId = -1;
    int16_t MouseCursor;
    int MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
    int BorderLeft = 0, BorderTop = 0, BorderRight = 0, BorderBottom = 0;
    int PaddingLeft = 0, PaddingTop = 0, PaddingRight = 0, PaddingBottom = 0;
    TpsColor BorderColor = 0;
    int BorderStyle = nbsNone;
    int FrameLeft = 0, FrameTop = 0, FrameRight = 0, FrameBottom = 0;
    TpsRect ContentBox{-1, -1, -1, -1};
    TpsOverlappingWindows OverlappingFloats;

protected:
    // The window to paint again for this node's box: the node, or a block around it whose borders
    // it reaches into.
    TpsWindow& PaintedWithItsBox();
    // Lays out the own chain in place of the children that UnpackChildren took (blocks do); they
    // stood from oldTop to oldBottom (relative).
    virtual void LayoutChildRange(int first, int oldTop, int oldBottom);
    // Fills the node's piece: by default the pieces of the children that GetChunk gathers; a node
    // whose chain is its own (a line, an image) copies GetChunk(true).
    virtual void BuildSnapshotPiece(TpsChainPiece& piece);
    void AddChildPieces(TpsChainPiece& piece);
    // The piece holds a copy of GetChunk(true).
    void CopyChainInto(TpsChainPiece& piece);
    // Copies of what a piece taken without a copy stands for (TpsChainPiece::Source): the elements
    // before its parts and those after them. By default GetChunk(true) before, nothing after.
    virtual void SnapshotEnds(std::unique_ptr<TpsDataChunk>& head, std::unique_ptr<TpsDataChunk>& tail);
    // The node's own piece goes; a snapshot holding it without a copy gets its copy first. For a
    // node about to hand its chain on or to go.
    void ReleaseSnapshotPiece();

    std::unique_ptr<TpsDataChunk> Own;

private:
    void AlignBlockTag(TpsHtmlTag& tag, int value);
    // How the nearest line's search reads x: not at all, as a bound the line must hold, or with
    // y as the pointer that picks the child it means.
    enum class TNearX : uint8_t { Ignored, Held, Across };
    void CollectNearest(int x, TNearX use, int y, TpsDocumentNode*& best, int& bestDistance);

    TpsEditorHost* Host;
    std::unique_ptr<TpsStyleStack> Styles;
    int UnpackHeight = 0;
    std::shared_ptr<const TpsChainPiece> Piece;
    // A node of many children (a newsletter's table of thousands of stories) keeps the pieces of
    // runs of SnapshotRun children: a change below one child builds its run's piece again, not a
    // list of all. They belong to the child list of the version given.
    static constexpr int SnapshotRun = 32;
    std::vector<std::shared_ptr<const TpsChainPiece>> RunPieces;
    uint64_t RunsVersion = 0;
    // While partly unpacked: where the taken children stood, and their bottom (relative).
    int RangeFirst = -1, RangeTop = 0, RangeBottom = 0;
};

} // namespace vorn
