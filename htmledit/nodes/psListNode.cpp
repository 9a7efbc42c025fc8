// List and list-item nodes: the list queries, item numbers and markers, Enter in an empty item
// and Backspace at an item's start.

#include "htmledit/nodes/psListNode.h"

#include "htmledit/base/psGlobals.h"
#include "htmledit/chain/psDataChunk.h"
#include "htmledit/css/psStyleSheets.h"
#include "htmledit/nodes/psEditorHost.h"

namespace vorn {

namespace {

// Gives nullptr for a null window as well as for one that is no document node.
TpsDocumentNode* AsNode(TpsWindow* window) {
    return dynamic_cast<TpsDocumentNode*>(window);
}

// Parameter 1 is set only when it is not 0, so a 0 passed here is the same as leaving it out.
std::unique_ptr<TpsMessage> RootMessage(int code, int param1 = 0) {
    auto m = TpsMessage::CreateForRoot(mkInternal, code);
    if (param1) m->SetParam(1, param1);
    return m;
}

} // namespace

// ---- helpers on children

int ListItemCount(TpsWindow& node) {
    int count = 0;
    for (int i = 0; i < node.ChildCount(); ++i)
        if (TpsDocumentNode::Ask(node.Child(i), pscIsListItem)) ++count;
    return count;
}

// The index counts list items only and starts at 0; other children are passed over without using
// it up. A negative or too large index gives nullptr.
TpsDocumentNode* ListItemAt(TpsWindow& node, int index) {
    for (int i = 0; i < node.ChildCount(); ++i)
        if (TpsDocumentNode::Ask(node.Child(i), pscIsListItem) && index-- == 0) return AsNode(node.Child(i));
    return nullptr;
}

// Numbers start at 1, because the item is counted before it is compared. Children that are no list
// items take no number: in item, other, item the last one is 2. Without a parent the result is 0.
int ListItemNumber(TpsDocumentNode& item) {
    TpsWindow* list = item.Parent();
    if (!list) return 0;
    int number = 0;
    for (int i = 0; i < list->ChildCount(); ++i) {
        TpsWindow* child = list->Child(i);
        if (TpsDocumentNode::Ask(child, pscIsListItem)) ++number;
        if (child == &item) return number;
    }
    return 0;
}

// Looks at direct children only; a list deeper down is not found.
TpsDocumentNode* ChildList(TpsWindow& node) {
    for (int i = 0; i < node.ChildCount(); ++i)
        if (TpsDocumentNode::Ask(node.Child(i), pscIsList)) return AsNode(node.Child(i));
    return nullptr;
}

TpsDocumentNode* FirstTextLine(TpsWindow& node) {
    for (int i = 0; i < node.ChildCount(); ++i)
        if (TpsDocumentNode::Ask(node.Child(i), pscIsTextNode)) return AsNode(node.Child(i));
    return nullptr;
}

// Numbered wins over Square, so a square list style has no effect on the text of an ordered list's
// marker.
std::string TpsListMarker::Text() const {
    if (Numbered) return std::to_string(Number) + ".";
    return Square ? "\u25A0" : "\u25CF";
}

TpsListMarker ListMarkerOf(TpsDocumentNode& item) {
    TpsListMarker marker;
    bool ordered = false;
    if (auto* list = AsNode(item.Parent()); list && list->IsList(ordered) && ordered) {
        marker.Numbered = true;
        marker.Number = ListItemNumber(item);
    }
    // The style is read from the item's own computed attributes, not from the list node.
    const TpsCSSAttributeList& list = item.ComputedAttributes();
    marker.Square = list.HasAttribute(ciListStyleType) &&
                    GetAttributeValue(list, ciListStyleType) == static_cast<int>(TpsListStyleType::Square);
    return marker;
}

// Places the marker to the left of the item's padding and border with a gap of 9, centred on the
// line, then moves a number 3 further left and a bullet 2 down. With firstCharX 60, padding 20, no
// border and a text 8 wide and 12 high on a 20 high line at 100, the base is 23, 104: a number
// goes to 20, 104 and a bullet to 23, 106.
TpsPoint ListMarkerPosition(const TpsDocumentNode& item, const TpsListMarker& marker, int firstCharX,
                            int lineTop, int lineHeight, int textWidth, int textHeight) {
    TpsPoint p{firstCharX - (item.PaddingLeft + item.BorderLeft) - textWidth - 9,
               lineTop + (lineHeight - textHeight) / 2};
    if (marker.Numbered)
        p.X -= 3;
    else
        p.Y += 2;
    return p;
}

// ---- list

TpsDocumentNode* TpsListNode::CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent) {
    const int code = FirstBlockTagCode(chunk);
    return code == tcUl || code == tcOl ? AddNodeTo<TpsListNode>(parent) : nullptr;
}

bool TpsListNode::IsOrdered() const {
    return TpsDataChunk::CodeOf(StartTag()) == tcOl;
}

// The base class goes first and the list's answer is set after it, so it has the last word. An
// unordered list leaves the ordered query as the base left it.
void TpsListNode::HandleMessage(TpsMessage& m) {
    TpsDivNode::HandleMessage(m);
    if (m.Kind != mkInternal) return;
    if (m.Code == pscIsList || (m.Code == pscIsOrderedList && IsOrdered())) {
        m.BoolArg = true;
        m.MarkHandled(this);
    }
}

// ---- list item

TpsDocumentNode* TpsListItemNode::CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent) {
    return ChunkStartsWithBlock(chunk, tcLi) ? AddNodeTo<TpsListItemNode>(parent) : nullptr;
}

void TpsListItemNode::HandleMessage(TpsMessage& m) {
    // Enter is taken before the base class sees it. One that is already handled goes on to the
    // base as usual.
    if (m.Kind == mkKey && m.Code == pscKeyEnter && !m.WasHandled()) {
        // Marked first, because EndListHere runs the message queue before it returns.
        m.MarkHandled(this);
        EndListHere();
        return;
    }
    TpsDivNode::HandleMessage(m);
    if (m.Kind == mkInternal && m.Code == pscIsListItem) {
        m.BoolArg = true;
        m.MarkHandled(this);
    }
}

// Posts the whole sequence and then processes it. The order matters: the marker is requested
// before the blocks are split and the cursor is put back at it afterwards, ahead of the relayout.
void TpsListItemNode::EndListHere() {
    TpsWindowManager& mgr = Editor().Manager();
    mgr.Post(RootMessage(pscNoOperation1));
    mgr.Post(RootMessage(pscUnpack));
    mgr.Post(RootMessage(pscMarkerForCursor, 1));
    mgr.Post(RootMessage(pscSplitEnclosingBlocks, 1));
    TpsWindow* list = Parent();
    const int index = list ? list->IndexOfChild(this) : 0;
    // True only with a child on both sides: index 1 of 3 qualifies, while the first or last child,
    // or either of two, does not.
    const bool middle = list && list->ChildCount() > 2 && index > 0 && index < list->ChildCount() - 1;
    // Left out only inside a table when the item is not in the middle.
    if (!IsInsideTable() || middle) mgr.Post(RootMessage(pscMarkerIntoBlock, 1));
    mgr.Post(RootMessage(pscCursorAtMarker, 1));
    mgr.Post(RootMessage(pscRelayout));
    mgr.Post(RootMessage(pscRequestWork0));
    mgr.Post(RootMessage(pscNoOperation2));
    mgr.ProcessMessages();
}

// The search starts above the item's own list, so a top-level item finds no list. Any list further
// up counts, however many nodes lie between.
void TpsListItemNode::BackspaceAtStart() {
    // An item of a list inside another list moves one level out.
    for (TpsWindow* w = Parent() ? Parent()->Parent() : nullptr; w; w = w->Parent())
        if (Ask(w, pscIsList)) {
            // Returns without posting anything itself; the sequence below is only for items whose
            // list is not nested.
            Editor().DecreaseListIndent();
            return;
        }
    // The item turns into paragraphs where it stands; its nested items join its list, in order.
    TpsWindowManager& mgr = Editor().Manager();
    mgr.Post(RootMessage(pscNoOperation1));
    mgr.Post(RootMessage(pscUnpack));
    mgr.Post(RootMessage(pscMarkerForCursor, 1));
    // Has to stand between the two marker messages, so that the cursor can return to its place
    // after the item has been converted.
    mgr.Post(RootMessage(pscListItemToParagraph, 1));
    mgr.Post(RootMessage(pscCursorAtMarker, 1));
    mgr.Post(RootMessage(pscRelayout));
    mgr.Post(RootMessage(pscRequestWork0));
    mgr.Post(RootMessage(pscNoOperation2));
    mgr.ProcessMessages();
}

} // namespace vorn
