// The text selection: the range between two points of the layout tree, its walks over the nodes
// that mark elements selected, and the document order of two points.

#include "htmledit/nodes/psTextSelection.h"

#include "htmledit/base/psGlobals.h"
#include "htmledit/nodes/psEditorHost.h"

namespace vorn {

namespace {

// A null node and a window that does not implement the selectable interface both give a null cast,
// so both end in the assertion.
TpsSelectableNode& Selectable(TpsWindow* node) {
    auto* s = dynamic_cast<TpsSelectableNode*>(node);
    PsAssert(s != nullptr, "a selection point lies in a node that holds no elements");
    return *s;
}

// The point itself when set, else the other point of its range.
TpsSelectionPoint Either(const TpsSelectionPoint& preferred, const TpsSelectionPoint& other) {
    return preferred.IsSet() ? preferred : other;
}

} // namespace

// The start is tested before the mark is set and the end after it, so both ends count as selected.
// With start 4, end 5 and last 6, elements 3, 4, 5, 6 are cleared, marked, marked, cleared, and
// the walk is done.
bool TpsSelectionWalk::Visit(int elementId, bool& selected) {
    if (IsDone) return false;
    if (StartId != 0 && elementId == StartId) IsInside = true;
    const bool changed = selected != IsInside;
    selected = IsInside;
    if (elementId == EndId) IsInside = false;
    if (elementId == LastId) IsDone = true;
    return changed;
}

bool PointNotAfter(const TpsSelectionPoint& a, const TpsSelectionPoint& b) {
    if (a == b) return true;
    if (a.Node == b.Node) return Selectable(a.Node).CompareElements(a.ElementId, b.ElementId) <= 0;
    TpsWindow *childA = nullptr, *childB = nullptr;
    TpsWindow* common = TpsWindow::CommonAncestorChildren(a.Node, b.Node, childA, childB);
    PsAssert(common != nullptr, "two selection points of different trees");
    // When a's node holds b's node, childA is null and only childB is known, so the node itself
    // must say whether its element precedes that child.
    if (common == a.Node) return Selectable(a.Node).ElementBeforeChild(a.ElementId, childB);
    if (common == b.Node) return !Selectable(b.Node).ElementBeforeChild(b.ElementId, childA);
    return common->IndexOfChild(childA) < common->IndexOfChild(childB);
}

TpsWindow* TpsTextSelection::Root() const {
    TpsWindow* root = Host.Manager().Root();
    PsAssert(root != nullptr, "the selection needs a document tree");
    return root;
}

// The ids say what to mark, while the walked range says which nodes to pass. An endpoint lying in
// the common ancestor itself leaves from or to null.
void TpsTextSelection::Walk(const TpsSelectionRange& walked, int startId, int endId, bool invalidate) {
    TpsWindow *from = nullptr, *to = nullptr;
    TpsWindow* common = TpsWindow::CommonAncestorChildren(walked.Start.Node, walked.End.Node, from, to);
    PsAssert(common != nullptr, "a selection range across different trees");
    TpsSelectionWalk walk(startId, endId, walked.End.ElementId, invalidate);
    Selectable(common).MarkSelection(walk, from, to);
}

TpsSelectionPoint TpsTextSelection::QueryPosition(int code) const {
    TpsWindow* root = Root();
    TpsSelectionPointData answer;
    TpsMessage m(mkInternal, code, root);
    // The message and its answer live in this stack frame, so the root is called directly. Without
    // an answer the point stays unset.
    m.FreeAfterDispatch = false;
    m.Data = &answer;
    root->HandleMessage(m);
    return answer.Point;
}

void TpsTextSelection::BeginSelecting(const TpsSelectionRange& anchor) {
    // This must come before the assignments below, since Clear resets both IsSelecting and the
    // anchor.
    if (IsSelected) Clear(true);
    IsSelecting = true;
    HasMoved = false;
    Anchor = anchor;
}

void TpsTextSelection::EndSelecting() {
    if (IsSelected) return;
    IsSelecting = false;
    HasMoved = false;
    Anchor.Clear();
}

void TpsTextSelection::Extend(const TpsSelectionRange& n) {
    HasMoved = false;
    const TpsSelectionRange& a = Anchor;
    if (n.Start.ElementId == a.Start.ElementId && n.End.ElementId == a.End.ElementId) {
        // Back at the anchor: nothing lies between, the anchor stays for the next move.
        if (IsSelected) {
            Walk(Range, 0, 0, true);
            Range.Clear();
            IsSelected = false;
        }
        return;
    }
    LastExtend = n;
    TpsSelectionRange r;
    // With anchor 4-5, a new range 3-4 selects just 4, and 5-6 selects just 5. Further off, 7-8
    // gives 5 to 7 and 1-2 gives 2 to 4.
    if (a.Start.ElementId != 0 && a.Start.ElementId == n.End.ElementId)
        r = {a.Start, a.Start};
    else if (a.End.ElementId != 0 && a.End.ElementId == n.Start.ElementId)
        r = {a.End, a.End};
    else {
        // A range built at the very start or end of a line may lack one point: the other stands in.
        const TpsSelectionPoint p = Either(a.End, a.Start);
        const TpsSelectionPoint q = Either(n.End, n.Start);
        if (PointNotAfter(p, q))
            r = {p, Either(n.Start, n.End)};
        else
            r = {q, Either(a.Start, a.End)};
    }
    Apply(r);
}

void TpsTextSelection::Apply(const TpsSelectionRange& range) {
    PsAssert(range.IsValid(), "a selection range needs both points");
    TpsSelectionRange walked = range;
    // Going from 3..8 to 5..6, the walk passes 3..8 but marks only 5..6, which clears the rest.
    // Range must still hold the old points here.
    if (IsSelected) {
        if (!PointNotAfter(walked.Start, Range.Start)) walked.Start = Range.Start;
        if (PointNotAfter(walked.End, Range.End)) walked.End = Range.End;
    }
    Walk(walked, range.Start.ElementId, range.End.ElementId, true);
    Range = range;
    IsSelected = true;
}

void TpsTextSelection::SelectAll() {
    const TpsSelectionPoint first = QueryPosition(pscFirstPosition);
    const TpsSelectionPoint last = QueryPosition(pscLastPosition);
    IsSelecting = false;
    Anchor.Clear();
    LastExtend.Clear();
    // An empty document has no position to select.
    if (!first.IsSet() || !last.IsSet()) return;
    // No earlier range is cleared first, because this walk rewrites the marks from the first
    // position to the last.
    Walk({first, last}, first.ElementId, last.ElementId, true);
    Range = {first, last};
    IsSelected = true;
}

void TpsTextSelection::Clear(bool repaint) {
    if (IsSelected) {
        // A start id of 0 makes the walk clear. Range bounds that walk, so it may be reset only
        // afterwards.
        if (repaint) Walk(Range, 0, 0, true);
        Range.Clear();
        Anchor.Clear();
        LastExtend.Clear();
        IsSelected = false;
    }
    IsSelecting = false;
}

void TpsTextSelection::ClearQuiet() {
    if (IsSelected) {
        // A last id of 0 matches no element, so the walk does not stop early and covers the whole
        // tree. The anchor and LastExtend are kept.
        TpsSelectionWalk walk(0, 0, 0, false);
        Selectable(Root()).MarkSelection(walk, nullptr, nullptr);
        Range.Clear();
        IsSelected = false;
    }
    IsSelecting = false;
}

void TpsTextSelection::Reread(bool force) {
    if (force || IsSelected) {
        TpsWindow* root = Root();
        TpsMessage first(mkInternal, pscFirstSelected, root);
        first.FreeAfterDispatch = false;
        // The two searches start from opposite ends of the document, so each stops at its
        // outermost selected element. If either finds none, there is no range.
        root->SendForward(first, -1, false);
        TpsMessage last(mkInternal, pscLastSelected, root);
        last.FreeAfterDispatch = false;
        root->SendBackward(last, -1, false);
        Range = {{first.ResultNode, first.ElementId}, {last.ResultNode, last.ElementId}};
        IsSelected = first.ResultNode != nullptr && last.ResultNode != nullptr;
        if (!IsSelected) Range.Clear();
    }
    Anchor.Clear();
    LastExtend.Clear();
    IsSelecting = false;
    HasMoved = false;
}

bool TpsTextSelection::ContainsWindow(const TpsWindow* window) const {
    PsAssert(IsSelected, "no selected range");
    return window->IsSelfOrAncestorOf(Range.Start.Node) && window->IsSelfOrAncestorOf(Range.End.Node);
}

std::pair<TpsWindow*, TpsWindow*> TpsTextSelection::OuterBlocks() const {
    PsAssert(IsSelected, "no selected range");
    auto outer = [](TpsWindow* node) {
        // The climb stops one level below the root. A point in the root itself yields the root.
        while (node->Parent() && node->Parent()->Parent())
            node = node->Parent();
        return node;
    };
    return {outer(Range.Start.Node), outer(Range.End.Node)};
}

} // namespace vorn
