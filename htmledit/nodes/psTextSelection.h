#pragma once
// The text selection: a range of elements between two points of the layout tree, made by mouse or
// keys. A point is a node and the id of an element of that node's chain. The nodes keep the
// selected flag of every element; a range is applied by walking the nodes from the nearest common
// ancestor of its two points and marking the elements between them.

#include <memory>

#include "htmledit/nodes/psWindowManager.h"

namespace vorn {

class TpsEditorHost;

// Codes of the selection queries the nodes answer.
inline constexpr int pscFirstSelected = 140; // answer: ResultNode, ElementId
inline constexpr int pscLastSelected = 150;
inline constexpr int pscFirstPosition = 160; // answer into a TpsSelectionPointData at Data
inline constexpr int pscLastPosition = 170;

struct TpsSelectionPoint {
    TpsWindow* Node = nullptr;
    int ElementId = 0; // 0: none
    bool IsSet() const { return Node != nullptr && ElementId != 0; }
    bool operator==(const TpsSelectionPoint&) const = default;
};

struct TpsSelectionRange {
    TpsSelectionPoint Start, End;
    void Clear() { Start = End = {}; }
    bool IsValid() const { return Start.IsSet() && End.IsSet(); }
    bool operator==(const TpsSelectionRange&) const = default;
};

// The record of messages 160 and 170.
struct TpsSelectionPointData : TpsMessageData {
    TpsSelectionPoint Point;
};

// The state of one selection walk, shared by the nodes it passes: elements from the start id to
// the end id (both included) are marked selected, all others cleared, and the walk is done after
// the last id. A start id of 0 clears everything the walk passes.
class TpsSelectionWalk {
public:
    TpsSelectionWalk(int startId, int endId, int lastId, bool invalidate)
        : Invalidate(invalidate), StartId(startId), EndId(endId), LastId(lastId) {}
    // Sets the element's selected byte as the walk stands; true when the byte changed.
    bool Visit(int elementId, bool& selected);
    bool Done() const { return IsDone; }
    bool Inside() const { return IsInside; }
    // Whether a node whose marks changed is to be repainted (false for a quiet clear).
    const bool Invalidate;

private:
    int StartId, EndId, LastId;
    bool IsInside = false;
    bool IsDone = false;
};

// What the selection needs of a node that holds elements; the document nodes implement it.
class TpsSelectableNode {
public:
    virtual ~TpsSelectableNode() = default;
    // Walks the node's elements and its children's in document order: the children from
    // fromChild to toChild (all when nullptr), stopping once the walk is done.
    virtual void MarkSelection(TpsSelectionWalk& walk, TpsWindow* fromChild, TpsWindow* toChild) = 0;
    // Order of two of the node's own elements: negative when a comes first, 0 when the same.
    virtual int CompareElements(int a, int b) const = 0;
    // Whether the node's own element stands before the child (one of its children).
    virtual bool ElementBeforeChild(int elementId, const TpsWindow* child) const = 0;
};

// True when point a comes before point b in document order (or is the same point). Both nodes
// must be selectable nodes of one tree (EpsAssertionFailure otherwise).
bool PointNotAfter(const TpsSelectionPoint& a, const TpsSelectionPoint& b);

class TpsTextSelection {
public:
    // The host must outlive the selection; its manager's root is the tree walked.
    explicit TpsTextSelection(TpsEditorHost& host) : Host(host) {}

    bool Selected() const { return IsSelected; }
    bool Selecting() const { return IsSelecting; }
    bool Moved() const { return HasMoved; }
    const TpsSelectionPoint& StartPoint() const { return Range.Start; }
    const TpsSelectionPoint& EndPoint() const { return Range.End; }
    const TpsSelectionRange& AnchorRange() const { return Anchor; }
    const TpsSelectionRange& LastExtendRange() const { return LastExtend; }

    // A selected range is cleared (repainting) first; the anchor is kept while selecting.
    void BeginSelecting(const TpsSelectionRange& anchor);
    void MarkMoved() { HasMoved = true; }
    // Only when no range is selected.
    void EndSelecting();
    // Applies the range from the anchor to the new range built at the cursor; a range equal to
    // the anchor unmarks what was selected (the anchor stays).
    void Extend(const TpsSelectionRange& range);
    // Marks the range (start before end) selected; while a range is selected, the walk covers
    // both, so that elements of the old range outside the new one are unmarked.
    void Apply(const TpsSelectionRange& range);
    void SelectAll();
    // With repaint the range is unmarked so that its nodes repaint; without, only forgotten.
    void Clear(bool repaint);
    // Unmarks the whole document without repainting.
    void ClearQuiet();
    // Reads the range back from the marks of the tree (after an edit moved the elements).
    void Reread(bool force);
    // A range must exist (EpsAssertionFailure otherwise).
    bool ContainsWindow(const TpsWindow* window) const;
    // The children of the root that hold the start and the end (a range must exist).
    std::pair<TpsWindow*, TpsWindow*> OuterBlocks() const;

private:
    TpsWindow* Root() const;
    void Walk(const TpsSelectionRange& walked, int startId, int endId, bool invalidate);
    TpsSelectionPoint QueryPosition(int code) const;

    TpsEditorHost& Host;
    bool IsSelected = false;
    bool IsSelecting = false;
    bool HasMoved = false;
    TpsSelectionRange Range;
    TpsSelectionRange Anchor;
    TpsSelectionRange LastExtend;
};

} // namespace vorn
