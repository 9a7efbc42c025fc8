// The document node base: style context and box metrics, the subtree's element chain, unpacking
// for editing, size changes running up the tree and the queries between nodes.

#include "htmledit/nodes/psDocumentNode.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "htmledit/base/psGlobals.h"
#include "htmledit/base/psStrings.h"
#include "htmledit/chain/psDataChunk.h"
#include "htmledit/chain/psDocument.h"
#include "htmledit/chain/psTableDataAccess.h"
#include "htmledit/css/psStyleSheets.h"
#include "htmledit/nodes/psCanvas.h"
#include "htmledit/nodes/psEditorHost.h"

namespace vorn {

namespace {

TpsEditorHost* HostOf(TpsWindow* parent, TpsEditorHost* given) {
    if (given) return given;
    auto* root = parent ? dynamic_cast<TpsDocumentNode*>(parent->Root()) : nullptr;
    PsAssert(root != nullptr, "TpsDocumentNode: a node needs the editor of its root");
    return &root->Editor();
}

// The pixels of a length attribute of the list, the value kept when the list has none.
void TakeLength(const TpsCSSAttributeList& list, int id, int& value) {
    if (list.HasAttribute(id)) value = GetLengthValue(list, id);
}

TpsDocumentNode* AsNode(TpsWindow* window) {
    return dynamic_cast<TpsDocumentNode*>(window);
}

bool HoldsY(const TpsWindow& w, int y) {
    return y >= w.AbsoluteTop() && y <= w.AbsoluteBottom();
}

// The child that a pointer can mean: shown in the flow, not a float.
TpsDocumentNode* FlowChild(TpsWindow& parent, int index) {
    TpsDocumentNode* node = AsNode(parent.Child(index));
    return node && !node->Flags.GetFlag(wfFloating) && node->Height() > 0 ? node : nullptr;
}

// Of the children side by side, the one nearest x (the first on a tie).
TpsDocumentNode* ChildNearestAcross(TpsDocumentNode& row, int x) {
    TpsDocumentNode* nearest = nullptr;
    int across = std::numeric_limits<int>::max();
    for (int i = 0; i < row.ChildCount(); ++i)
        if (TpsDocumentNode* child = FlowChild(row, i)) {
            const int distance = std::max({child->AbsoluteLeft() - x, x - child->AbsoluteRight(), 0});
            if (distance < across) {
                nearest = child;
                across = distance;
            }
        }
    return nearest;
}

constexpr char32_t Nbsp = 0xA0;

bool IsSpaceOrTabChar(char32_t c) {
    return c == ' ' || c == '\t';
}

// The nearest character beside the cursor within its line: inline tags, markers and the like are
// passed over; a block tag, a line break, an image or an embedded node ends the search, as it ends
// a run of blanks in the clean-up after typing.
TpsElement* CharBeside(TpsElement* cursor, bool forward) {
    for (TpsElement* e = forward ? cursor->Next : cursor->Prev; e; e = forward ? e->Next : e->Prev) {
        if (TpsDataChunk::IsChar(e)) return e;
        if (TpsDataChunk::EndsBlankRun(e)) return nullptr;
    }
    return nullptr;
}

// The cursor leaves the link it stands in: to just after the link when none of the link's text
// and images follows it, to just before the link when none precedes it, else the link (and every
// inline pair around the cursor) is split there, so that the cursor stands between its two parts.
void CursorOutOfLink(TpsDataChunk& c) {
    TpsElement* cursor = c.SearchCursor(true);
    TpsElement* link = c.EnclosingLink(cursor);
    if (!link) return;
    auto content = [](const TpsElement* e) { return TpsDataChunk::IsChar(e) || TpsDataChunk::IsImage(e); };
    bool after = false, before = false;
    for (TpsElement* e = cursor->Next; e && !TpsDataChunk::IsTagOf(e, tcA, tkEnd); e = e->Next)
        after = after || content(e);
    for (TpsElement* e = cursor->Prev; e && e != link; e = e->Prev)
        before = before || content(e);
    if (!after)
        c.CursorRightOutOfLink();
    else if (!before)
        c.CursorLeftOutOfLink();
    else
        c.SplitInlineTagsAt(cursor);
}

// Ctrl+Backspace and Ctrl+Delete: the non-blank characters next to the cursor, then the blanks
// that follow them.
void DeleteWordBesideCursor(TpsDataChunk& c, bool forward) {
    TpsElement* cursor = c.SearchCursor(true);
    auto beside = [&] { return forward ? cursor->Next : cursor->Prev; };
    while (TpsDataChunk::IsNonBlankChar(beside()))
        c.Unlink(beside(), true);
    while (TpsDataChunk::IsSpaceOrTab(beside()))
        c.Unlink(beside(), true);
}

// Backspace (forward false) and Delete: a line break with only blanks between it and the cursor,
// else the image or embedded node beside the cursor, else the nearest character; then of two
// blanks now meeting at the cursor the one before it. Inline tags and comments between the
// cursor and what it deletes are passed over (an image in a link); with nothing left in that
// direction the key deletes nothing.
void BackspaceOrDelete(TpsDataChunk& c, bool forward) {
    TpsElement* cursor = c.SearchCursor(true);
    auto step = [forward](TpsElement* e) { return forward ? e->Next : e->Prev; };
    // Where the line's run of text ends, the search for what to delete ends too.
    auto stops = [](const TpsElement* e) { return TpsDataChunk::EndsBlankRun(e); };
    TpsElement* br = step(cursor);
    while (br && !stops(br) && !TpsDataChunk::IsNonBlankChar(br))
        br = step(br);
    TpsElement* beside = step(cursor);
    while (beside && !stops(beside) && !TpsDataChunk::IsChar(beside))
        beside = step(beside);
    if (TpsDataChunk::CodeOf(br) == tcBr)
        c.Unlink(br, true);
    else if (TpsDataChunk::IsImage(beside))
        c.Unlink(beside, true);
    else if (!c.CharBesideCursor(!forward, false))
        return;
    else if (forward)
        c.DeleteCharAfterCursor();
    else
        c.DeleteCharBeforeCursor();
    if (TpsDataChunk::IsSpaceOrTab(cursor->Prev) && TpsDataChunk::IsSpaceOrTab(cursor->Next))
        c.Unlink(cursor->Prev, true);
}

// Deletes the block at the first marker when it holds no visible character and no image (a
// cursor inside goes behind the second marker first); the second marker goes in every case.
void DeleteEmptyBlock(TpsDataChunk& c, int blockMarker, int cursorMarker) {
    bool empty = true, cursorInside = false;
    {
        TpsFocusGuard guard(c);
        // Outside any block there is nothing to delete.
        empty = c.FocusMarkedBlock(blockMarker);
        for (TpsElement* e = empty ? c.Head() : nullptr; e; e = e->Next) {
            if (TpsDataChunk::IsNonBlankChar(e) || TpsDataChunk::IsImageTag(e)) empty = false;
            if (TpsDataChunk::IsCursor(e)) cursorInside = true;
        }
    }
    if (empty) {
        if (cursorInside) c.MoveCursorToMarker(cursorMarker, false, true);
        c.DeleteMarkedBlock(blockMarker);
    }
    c.RemoveMarker(cursorMarker, true);
}

// The nearest character element from e on in the direction, nullptr when none.
TpsElement* NearestChar(TpsElement* e, bool forward) {
    while (e && !TpsDataChunk::IsChar(e))
        e = forward ? e->Next : e->Prev;
    return e;
}

// Collapsing keeps the last blank of a run, which may be the one inside a blank inline pair:
// removing that pair would join the words on both sides, so it stays.
void KeepWordSpaces(void* node, TpsDataChunk& chain, TpsElement* start, bool& allow, TpsElement* end) {
    TpsDataChunk::KeepNamedAnchors(node, chain, start, allow, end);
    TpsElement* before = NearestChar(start->Prev, false);
    TpsElement* after = NearestChar(end->Next, true);
    if (before && after && !TpsDataChunk::IsSpaceOrTab(before) && !TpsDataChunk::IsSpaceOrTab(after))
        allow = false;
}

// The selected elements' innermost blocks, each once, in order (selected block tags themselves
// only bound the stretch).
std::vector<TpsElement*> SelectedBlocks(const TpsDataChunk& c, int code) {
    std::vector<TpsElement*> blocks;
    for (TpsElement* e = c.Head(); e; e = e->Next) {
        if (!e->Selected || TpsDataChunk::IsBlockTag(e)) continue;
        TpsElement* block =
            code < 0 ? c.FindBlockStart(e, false) : c.FindEnclosingBlockStartOfCode(e, code, false);
        if (block && std::find(blocks.begin(), blocks.end(), block) == blocks.end()) blocks.push_back(block);
    }
    return blocks;
}

// The innermost list (ul or ol) around the element.
TpsElement* EnclosingList(TpsElement* element) {
    int depth = 0;
    for (TpsElement* e = element->Prev; e; e = e->Prev) {
        if (TpsDataChunk::IsListEndTag(e))
            ++depth;
        else if (TpsDataChunk::IsListStartTag(e) && depth-- == 0)
            return e;
    }
    return nullptr;
}

// A list item right after another item moves into that item, in a list of the code (joined with
// a list of that code the previous item ends with). Any other block stays as it is.
void IndentListItem(TpsDataChunk& c, const TpsHtmlTagStyleCallbacks& callbacks, int markerId, int code) {
    TpsElement *start = nullptr, *end = nullptr;
    {
        TpsFocusGuard guard(c);
        if (!c.FocusMarkedBlock(markerId)) return;
        start = c.Head();
        end = c.Tail();
    }
    if (!TpsDataChunk::IsTagOf(start, tcLi, tkStart) || !TpsDataChunk::IsTagOf(end, tcLi, tkEnd)) return;
    TpsElement* previousEnd = start->Prev;
    if (!TpsDataChunk::IsTagOf(previousEnd, tcLi, tkEnd)) return;
    c.MoveAfter(previousEnd, end);
    if (TpsDataChunk::IsTagOf(start->Prev, code, tkEnd))
        c.Unlink(start->Prev, true);
    else
        c.InsertTagAt(std::make_unique<TpsHtmlTag>(callbacks, tkStart, code), start, false);
    c.InsertTagAt(std::make_unique<TpsHtmlTag>(callbacks, tkEnd, code), end, true);
}

// The innermost list item holding the element, stopping at the list given (nullptr when none).
TpsElement* EnclosingItem(TpsElement* element, const TpsElement* limit) {
    int depth = 0;
    for (TpsElement* e = element->Prev; e && e != limit; e = e->Prev) {
        if (TpsDataChunk::IsTagOf(e, tcLi, tkEnd))
            ++depth;
        else if (TpsDataChunk::IsTagOf(e, tcLi, tkStart) && depth-- == 0)
            return e;
    }
    return nullptr;
}

// A list item of a list inside another list leaves its list: it goes behind the item that holds
// the list (behind the list itself when no item holds it). The items after it come along as its
// own nested list, so that the order of the items stays; a list left empty loses its tags.
void OutdentListItem(TpsDataChunk& c, const TpsHtmlTagStyleCallbacks& callbacks, int markerId) {
    TpsElement *start = nullptr, *end = nullptr;
    {
        TpsFocusGuard guard(c);
        if (!c.FocusMarkedBlock(markerId)) return;
        start = c.Head();
        end = c.Tail();
    }
    if (!TpsDataChunk::IsTagOf(start, tcLi, tkStart) || !TpsDataChunk::IsTagOf(end, tcLi, tkEnd)) return;
    TpsElement* list = EnclosingList(start);
    if (!list || !EnclosingList(list)) return;
    TpsElement* listEnd = c.FindMatchingTag(list, nullptr);
    PsAssert(listEnd != nullptr, "TpsDocumentNode: a list without its end tag");
    if (end->Next != listEnd) {
        TpsElement* first = end->Next;
        TpsElement* last = listEnd->Prev;
        c.MoveRange(first, last, false, end);
        c.InsertTagAt(TpsDataChunk::CopyTagOf(list), first, false);
        c.InsertTagAt(std::make_unique<TpsHtmlTag>(callbacks, tkEnd, TpsDataChunk::CodeOf(list)), last, true);
    }
    TpsElement* holder = EnclosingItem(list, EnclosingList(list));
    TpsElement* holderEnd = holder ? c.FindMatchingTag(holder, nullptr) : nullptr;
    c.MoveRange(start, end, true, holderEnd ? holderEnd : listEnd);
    bool empty = true;
    for (TpsElement* e = list->Next; e != listEnd && empty; e = e->Next)
        empty = TpsDataChunk::IsCursor(e) || TpsDataChunk::IsMarker(e) || TpsDataChunk::IsBlankChar(e);
    if (empty) {
        c.Unlink(list, true);
        c.Unlink(listEnd, true);
    }
}

// The start and end tags of the block around the marker.
std::pair<TpsElement*, TpsElement*> MarkedBlockTags(TpsDataChunk& c, int markerId) {
    TpsFocusGuard guard(c);
    PsAssert(c.FocusMarkedBlock(markerId) && TpsDataChunk::IsBlockStartTag(c.Head()) &&
                 TpsDataChunk::IsBlockEndTag(c.Tail()),
             "TpsDocumentNode: no block at the marker");
    return {c.Head(), c.Tail()};
}

// The list item at the marker becomes paragraphs and leaves its list: its first line a p, the items
// of its nested lists join the list (one level out), its other blocks and loose lines leave the
// list as blocks of their own (a loose line in a p; blanks and comments alone stay), all in their
// order. A paragraph thus never holds a block.
void ListItemToParagraphs(TpsDataChunk& c, const TpsHtmlTagStyleCallbacks& callbacks, int markerId) {
    TpsElement *start = nullptr, *end = nullptr;
    std::tie(start, end) = MarkedBlockTags(c, markerId);
    // The stretches that leave the list, each as (first, last); items in between stay.
    std::vector<std::pair<TpsElement*, TpsElement*>> leaving;
    auto leave = [&](TpsElement* first, TpsElement* last, bool afterLeaving) {
        if (afterLeaving)
            leaving.back().second = last;
        else
            leaving.emplace_back(first, last);
    };
    TpsElement* e = start->Next;
    while (e != end && !TpsDataChunk::IsBlockStartTag(e))
        e = e->Next;
    bool afterLeaving = true;
    if (e == start->Next && e != end) {
        c.Unlink(start, true); // no first line: no empty paragraph
        afterLeaving = false;
    } else {
        start->Tag->SetTagCode(tcP);
        leaving.emplace_back(start,
                             c.InsertTagAt(std::make_unique<TpsHtmlTag>(callbacks, tkEnd, tcP), e, false));
    }
    while (e != end) {
        if (TpsDataChunk::IsBlockStartTag(e)) {
            TpsElement* blockEnd = c.FindMatchingTag(e, end);
            PsAssert(blockEnd != nullptr, "TpsDocumentNode: a block without its end tag");
            TpsElement* next = blockEnd->Next;
            if (TpsDataChunk::IsListStartTag(e)) {
                c.Unlink(e, true);
                c.Unlink(blockEnd, true);
                afterLeaving = false;
            } else {
                leave(e, blockEnd, afterLeaving);
                afterLeaving = true;
            }
            e = next;
            continue;
        }
        TpsElement* first = e;
        TpsElement* last = e;
        bool visible = false;
        for (; e != end && !TpsDataChunk::IsBlockStartTag(e); e = e->Next) {
            visible = visible || TpsDataChunk::IsNonBlankChar(e) || TpsDataChunk::IsImage(e) ||
                      TpsDataChunk::CodeOf(e) == tcBr;
            last = e;
        }
        if (!visible) continue;
        TpsElement* p = c.InsertTagAt(std::make_unique<TpsHtmlTag>(callbacks, tkStart, tcP), first, false);
        leave(p, c.InsertTagAt(std::make_unique<TpsHtmlTag>(callbacks, tkEnd, tcP), last, true),
              afterLeaving);
        afterLeaving = true;
    }
    c.Unlink(end, true);
    // Marked first, split after: each split leaves the next stretch in the list's second part.
    int id = 100;
    for (const auto& [first, last] : leaving) {
        c.InsertMarker(id++, first, false);
        c.InsertMarker(id++, last, true);
    }
    for (int i = 100; i < id; i += 2)
        c.SplitBlockAroundMarkers(i, i + 1, false);
}

// The block at the marker takes the tag code (losing class and inline style when the code
// changes); a table cell gets a new block of that code around its content instead. A block of the
// same code right before or right after is joined with it.
void SetBlockKind(TpsDataChunk& c, const TpsHtmlTagStyleCallbacks& callbacks, int markerId, int code) {
    TpsElement *start = nullptr, *end = nullptr;
    std::tie(start, end) = MarkedBlockTags(c, markerId);
    const int own = TpsDataChunk::CodeOf(start);
    if (own == tcTd || own == tcTh) {
        start = c.InsertTagAt(std::make_unique<TpsHtmlTag>(callbacks, tkStart, code), start, true);
        end = c.InsertTagAt(std::make_unique<TpsHtmlTag>(callbacks, tkEnd, code), end, false);
    } else if (own != code) {
        start->Tag->SetTagCode(code);
        end->Tag->SetTagCode(code);
        start->Tag->RemoveClass();
        start->Tag->SetInlineStyleId(-1);
    }
    if (TpsDataChunk::IsTagOf(start->Prev, code, tkEnd)) {
        c.Unlink(start->Prev, true);
        c.Unlink(start, true);
    }
    if (TpsDataChunk::IsTagOf(end->Next, code, tkStart)) {
        c.Unlink(end->Next, true);
        c.Unlink(end, true);
    }
}

} // namespace

TpsElementData::~TpsElementData() {
    FreeElement(Element);
}

TpsDocumentNode::TpsDocumentNode(TpsWindow* parent, TpsEditorHost* host)
    : TpsWindow(parent), Host(HostOf(parent, host)),
      Styles(std::make_unique<TpsStyleStack>(&Host->Document().StyleTree())) {
    MouseCursor = Host->DefaultCursor();
}

TpsDocumentNode::~TpsDocumentNode() = default;

TpsDocumentNode* TpsDocumentNode::ParentNode() const {
    return AsNode(Parent());
}

TpsDocumentNode* TpsDocumentNode::RootNode() {
    return AsNode(Root());
}

std::unique_ptr<TpsDataChunk> TpsDocumentNode::GetChunk(bool copy) {
    if (IsUnpacked()) {
        PsAssert(Own != nullptr, "TpsDocumentNode.GetChunk: an unpacked node without its chain");
        return std::move(Own);
    }
    auto chain = std::make_unique<TpsDataChunk>();
    for (int i = 0; i < ChildCount(); ++i) {
        TpsDocumentNode* child = AsNode(Child(i));
        if (!child || child->Flags.GetFlag(wfFloating)) continue;
        std::unique_ptr<TpsDataChunk> part = child->GetChunk(copy);
        if (part) chain->InsertChunk(*part, nullptr, true);
    }
    return chain;
}

void TpsDocumentNode::PushTagStyles(TpsElement& tagElement) {
    PsAssert(TpsDataChunk::IsTag(&tagElement), "TpsDocumentNode.PushTagStyles: not a tag");
    TpsHtmlTag& tag = *tagElement.Tag;
    TagStyleId = tag.TagStyleId();
    ClassStyleId = tag.ClassStyleId();
    InlineStyleId = tag.InlineStyleId();
    for (int id : {TagStyleId, ClassStyleId, InlineStyleId})
        if (id != -1) Styles->PushStyle(id);
}

void TpsDocumentNode::GetLineMetrics(int& top, int& left, int& right) {
    top = left = right = -1;
}

void TpsDocumentNode::ComputeBoxMetrics(bool margins, bool borders, bool paddings) {
    const TpsCSSAttributeList& list = ComputedAttributes();
    if (margins) {
        TakeLength(list, ciMarginLeft, MarginLeft);
        TakeLength(list, ciMarginTop, MarginTop);
        TakeLength(list, ciMarginRight, MarginRight);
        TakeLength(list, ciMarginBottom, MarginBottom);
    }
    if (paddings) {
        TakeLength(list, ciPaddingLeft, PaddingLeft);
        TakeLength(list, ciPaddingTop, PaddingTop);
        TakeLength(list, ciPaddingRight, PaddingRight);
        TakeLength(list, ciPaddingBottom, PaddingBottom);
    }
    if (list.HasAttribute(ciBorderColor))
        BorderColor = static_cast<TpsColor>(GetAttributeValue(list, ciBorderColor));
    if (list.HasAttribute(ciBorderStyle))
        BorderStyle = static_cast<int>(GetAttributeValue(list, ciBorderStyle));
    if (borders && BorderStyle != nbsNone) {
        TakeLength(list, ciBorderLeftWidth, BorderLeft);
        TakeLength(list, ciBorderTopWidth, BorderTop);
        TakeLength(list, ciBorderRightWidth, BorderRight);
        TakeLength(list, ciBorderBottomWidth, BorderBottom);
    }
    FrameLeft = MarginLeft + BorderLeft + PaddingLeft;
    FrameTop = MarginTop + BorderTop + PaddingTop;
    FrameRight = MarginRight + BorderRight + PaddingRight;
    FrameBottom = MarginBottom + BorderBottom + PaddingBottom;
}

void TpsDocumentNode::RequireWidth(int width) {
    if (TpsDocumentNode* parent = ParentNode()) parent->RequireWidth(width + FrameLeft + FrameRight);
}

void TpsDocumentNode::ChildHeightChanged(TpsDocumentNode* child, int dy) {
    Host->Manager().NoteBlocksMoved(dy);
    for (int i = IndexOfChild(child) + 1; i > 0 && i < ChildCount(); ++i) {
        TpsDocumentNode* sibling = AsNode(Child(i));
        if (sibling && !sibling->Flags.GetFlag(wfFloating)) sibling->MoveBy(dy);
    }
    SetSize(-1, Height() + dy);
    if (TpsDocumentNode* parent = ParentNode())
        parent->ChildHeightChanged(this, dy);
    else
        Host->UpdateScrollRange();
}

std::unique_ptr<TpsDataChunk> TpsDocumentNode::GetSelectedChunk() {
    auto chain = std::make_unique<TpsDataChunk>();
    for (int i = 0; i < ChildCount(); ++i) {
        TpsDocumentNode* child = AsNode(Child(i));
        if (!child) continue;
        std::unique_ptr<TpsDataChunk> part = child->GetSelectedChunk();
        if (part) chain->InsertChunk(*part, nullptr, true);
    }
    return chain;
}

void TpsDocumentNode::LayoutChunk(TpsDataChunk&) {
    Flags.SetFlag(wfBeingLaidOut, true);
}

int TpsDocumentNode::PositionOfOffset(int, int) {
    PsAssert(false, "TpsDocumentNode.PositionOfOffset: the node holds no text");
    return -1;
}

int TpsDocumentNode::LastChildValue() {
    int value = -1;
    for (int i = 0; i < ChildCount(); ++i)
        if (TpsDocumentNode* child = AsNode(Child(i))) value = child->LastChildValue();
    return value;
}

void TpsDocumentNode::HandleMessage(TpsMessage& m) {
    TpsWindow::HandleMessage(m);
    if (m.WasHandled() || m.Kind != mkInternal) return;
    auto chain = [&]() -> TpsDataChunk& {
        PsAssert(IsUnpacked() && Own != nullptr, "TpsDocumentNode.HandleMessage: the node is not unpacked");
        return *Own;
    };
    switch (m.Code) {
    case pscNoOperation1:
    case pscNoOperation2:
        break;
    case pscUnpack:
        // BoolArg6: only the children IntArg..IntArg2.
        if (m.BoolArg6)
            UnpackChildren(m.IntArg, m.IntArg2);
        else
            Unpack();
        break;
    case pscRelayout:
        m.MarkHandled(this);
        // BoolArg6: as the chain stands (no edit ran, the cursor may be elsewhere).
        Relayout(!m.BoolArg6);
        return;
    case pscRequestWork0:
        Host->RequestDeferredWork(0);
        break;
    case pscRequestWork1:
        Host->RequestDeferredWork(1);
        break;
    case pscSplitBlockAroundMarkers:
        chain().SplitBlockAroundMarkers(m.GetParam(1), m.GetParam(2), m.BoolArg);
        break;
    case pscIndentListItem:
        IndentListItem(chain(), Host->StyleCallbacks(), m.GetParam(1), m.TagCode);
        break;
    case pscListItemToParagraph:
        ListItemToParagraphs(chain(), Host->StyleCallbacks(), m.GetParam(1));
        break;
    case pscMarkerAtElement:
        chain().InsertMarker(m.GetParam(1), chain().FindById(static_cast<uint32_t>(m.ElementId), true),
                             m.BoolArg);
        break;
    case pscMarkerInCursorList: {
        TpsElement* list = EnclosingList(chain().SearchCursor(true));
        PsAssert(list != nullptr, "TpsDocumentNode: no list around the cursor");
        chain().InsertMarker(m.GetParam(1), list, true);
        break;
    }
    case pscOutdentListItem:
        OutdentListItem(chain(), Host->StyleCallbacks(), m.GetParam(1));
        break;
    case pscInsertElement: {
        auto* data = dynamic_cast<TpsElementData*>(m.Data);
        PsAssert(data != nullptr && data->Element != nullptr, "TpsDocumentNode: no element to insert");
        TpsDataChunk& c = chain();
        // No element id: at the chain's end (its start when before).
        if (m.ElementId == 0 && m.BoolArg && c.Head())
            c.InsertAt(data->Element, c.Head(), false);
        else if (m.ElementId == 0)
            c.Append(data->Element);
        else
            c.InsertAt(data->Element, c.FindById(static_cast<uint32_t>(m.ElementId), true), !m.BoolArg);
        data->Element = nullptr;
        break;
    }
    case pscMarkBlockContent: {
        TpsDataChunk& c = chain();
        TpsElement* inside = c.FindMarker(m.GetParam(3), true);
        c.InsertMarker(m.GetParam(1), c.FindBlockStart(inside, true), true);
        c.InsertMarker(m.GetParam(2), c.FindBlockEnd(inside, true), false);
        break;
    }
    case pscResetStyleIds:
        chain().ResetTagStyleCache();
        break;
    case pscInsertText:
        InsertTextAtCursor(m.Text, m.BoolArg);
        break;
    case pscInsertTagAtMarker:
        PsAssert(m.Tag != nullptr, "TpsDocumentNode: no tag to insert");
        chain().InsertTagAtMarker(std::make_unique<TpsHtmlTag>(*m.Tag), m.GetParam(1), !m.BoolArg,
                                  m.BoolArg5);
        break;
    case pscDeleteSelection:
        if (TpsTextSelection* selection = Host->TextSelection()) selection->Clear(false);
        chain().DeleteSelection(Host->StyleCallbacks());
        break;
    case pscSetBlockClass: {
        TpsDataChunk& c = chain();
        TpsFocusGuard guard(c);
        PsAssert(c.FocusMarkedBlock(m.GetParam(1)) && TpsDataChunk::IsBlockStartTag(c.Head()),
                 "TpsDocumentNode: no block at the marker");
        if (m.Text.empty())
            c.Head()->Tag->RemoveClass();
        else
            c.Head()->Tag->SetAttribute("class", m.Text);
        break;
    }
    case pscAlignSelectedBlocks:
        for (TpsElement* block : SelectedBlocks(chain(), -1))
            AlignBlockTag(*block->Tag, m.Alignment);
        break;
    case pscRenameSelectedLists:
        for (TpsElement* item : SelectedBlocks(chain(), tcLi)) {
            TpsElement* list = EnclosingList(item);
            if (!list || TpsDataChunk::CodeOf(list) == m.TagCode) continue;
            TpsElement* end = chain().FindMatchingTag(list, nullptr);
            PsAssert(end != nullptr, "TpsDocumentNode: a list without its end tag");
            list->Tag->SetTagCode(m.TagCode);
            end->Tag->SetTagCode(m.TagCode);
        }
        break;
    case pscReplaceTag: {
        TpsElement* e = chain().FindById(static_cast<uint32_t>(m.ElementId), true);
        PsAssert(TpsDataChunk::IsTag(e), "TpsDocumentNode: the element to replace is no tag");
        auto tag = std::make_unique<TpsHtmlTag>(Host->StyleCallbacks(), m.Text);
        delete e->Tag;
        e->Tag = tag.release();
        break;
    }
    case pscInsertChunkAtMarker: {
        PsAssert(m.Chunk != nullptr, "TpsDocumentNode: no chain to insert");
        TpsDataChunk& c = chain();
        c.InsertChunk(*m.Chunk, c.FindMarker(m.GetParam(1), true), false);
        if (!m.BoolArg) c.RemoveMarker(m.GetParam(1), true);
        m.Chunk.reset();
        break;
    }
    case pscInsertChunkAtCursor: {
        PsAssert(m.Chunk != nullptr, "TpsDocumentNode: no chain to insert");
        TpsDataChunk& c = chain();
        c.InsertChunk(*m.Chunk, c.SearchCursor(true), false);
        m.Chunk.reset();
        break;
    }
    case pscMoveBetweenMarkers:
        chain().MoveBetweenMarkers(m.GetParam(1), m.GetParam(2), !m.BoolArg, true, false, m.GetParam(3));
        break;
    case pscMergeBlock:
        chain().MergeBlockAtMarkers(m.GetParam(1), m.GetParam(2));
        break;
    case pscDeleteBetweenMarkers:
        chain().DeleteBetweenMarkers(m.GetParam(1), m.GetParam(2), true);
        break;
    case pscDeleteEmptyBlock:
        DeleteEmptyBlock(chain(), m.GetParam(1), m.GetParam(2));
        break;
    case pscBackspace:
    case pscDelete:
        BackspaceOrDelete(chain(), m.Code == pscDelete);
        break;
    case pscDeleteCursor:
        chain().Unlink(chain().SearchCursor(true), true);
        break;
    case pscRenameBlock: {
        TpsDataChunk& c = chain();
        TpsFocusGuard guard(c);
        c.FocusMarkedBlock(m.GetParam(1));
        PsAssert(TpsDataChunk::IsBlockStartTag(c.Head()) && TpsDataChunk::IsBlockEndTag(c.Tail()),
                 "TpsDocumentNode: the marked block has no tags");
        c.Head()->Tag->SetTagCode(m.TagCode);
        c.Tail()->Tag->SetTagCode(m.TagCode);
        break;
    }
    case pscInsertRowBelow:
    case pscInsertRowAbove:
    case pscInsertColumnRight:
    case pscInsertColumnLeft:
    case pscDeleteRow:
    case pscDeleteColumn:
    case pscCursorToCell: {
        std::unique_ptr<TpsTableDataAccess> table = TableAccess(chain().SearchCursor(true));
        switch (m.Code) {
        case pscInsertRowBelow:
            table->InsertRowBelow();
            break;
        case pscInsertRowAbove:
            table->InsertRowAbove();
            break;
        case pscInsertColumnRight:
            table->InsertColumnRight();
            break;
        case pscInsertColumnLeft:
            table->InsertColumnLeft();
            break;
        case pscDeleteRow:
            table->DeleteCurrentRow();
            break;
        case pscDeleteColumn:
            table->DeleteCurrentColumn();
            break;
        default:
            table->MoveCursorToCell(m.X, m.Y);
            break;
        }
        break;
    }
    case pscResizeColumn:
        TableAccess(chain().FindMarker(m.GetParam(1), true))->ResizeColumn(m.IntArg, m.IntArg2, m.IntArg3);
        break;
    case pscResizeTable:
        TableAccess(chain().FindMarker(m.GetParam(1), true))
            ->ResizeTable(m.IntArg, m.IntArg2, m.IntArg4, m.IntArg3);
        break;
    case pscDeleteBesideCursor:
        DeleteWordBesideCursor(chain(), !m.BoolArg);
        break;
    case pscMarkerBeforeCursor:
    case pscMarkerAfterCursor:
        chain().MarkCursor(m.GetParam(1), m.Code == pscMarkerAfterCursor);
        break;
    case pscCursorOutOfLink:
        CursorOutOfLink(chain());
        break;
    case pscSetBlockKind:
        SetBlockKind(chain(), Host->StyleCallbacks(), m.GetParam(1), m.TagCode);
        break;
    case pscRemoveMarker:
        // A marker may have gone with the block that held it (a drop deletes the dragged
        // image's emptied block before it removes the markers).
        chain().RemoveMarker(m.GetParam(1), false);
        break;
    default:
        return;
    }
    m.MarkHandled(this);
}

void TpsDocumentNode::InsertTextAtCursor(std::string_view input, bool selected) {
    PsAssert(IsUnpacked() && Own != nullptr, "TpsDocumentNode.InsertTextAtCursor: the node is not unpacked");
    TpsDataChunk& c = *Own;
    const TpsEditingOptions& options = Host->EditingOptions();
    std::u32string text = DecodeUtf8ToChars(CollapseBlanks(input));
    TpsElement* cursor = c.SearchCursor(true);
    TpsElement* before = CharBeside(cursor, false);
    if (!text.empty() && IsSpaceOrTabChar(text.front()) && TpsDataChunk::IsSpaceOrTab(before)) {
        if (options.AllowMultipleSpaces)
            text.front() = Nbsp;
        else
            text.erase(0, 1);
    }
    TpsElement* after = CharBeside(cursor, true);
    if (!text.empty() && TpsDataChunk::IsSpaceOrTab(after)) {
        if (text.size() > 1) {
            if (IsSpaceOrTabChar(text.back())) text.pop_back();
        } else if (IsSpaceOrTabChar(text.front())) {
            if (!options.AllowMultipleSpaces) {
                c.MoveCursor(after, true);
                return;
            }
            text.front() = Nbsp;
        }
    }
    if (options.AllowMultipleSpaces && !text.empty() && IsSpaceOrTabChar(text.front()) && !before)
        text.front() = Nbsp;
    if (text.empty()) return;
    std::u32string out;
    for (char32_t ch : text)
        if (ch == '\t')
            out.append(static_cast<size_t>(std::max(1, options.TabStops)), Nbsp);
        else
            out += ch;
    c.InsertTextAtCursor(Host->StyleCallbacks(), CharsToUtf8(out), selected);
}

void TpsDocumentNode::NormalizeChunk() {
    PsAssert(IsUnpacked() && Own != nullptr, "TpsDocumentNode.NormalizeChunk: the node is not unpacked");
    TpsDataChunk& c = *Own;
    TpsFocusGuard guard(c);
    c.FocusCursorBlock();
    for (bool changed = true; changed;) {
        changed = c.TrimLeadingSpaces();
        changed |= c.CollapseBlanks();
        changed |= c.RemoveEmptyInlinePairs(TpsDataChunk::KeepNamedAnchors, this);
        changed |= c.RemoveBlankInlinePairs(KeepWordSpaces, this);
        changed |= c.UnwrapImageOnlyInlinePairs();
    }
}

void TpsDocumentNode::SetBlockAlignment(int value) {
    PsAssert(IsUnpacked() && Own != nullptr, "TpsDocumentNode.SetBlockAlignment: the node is not unpacked");
    PsAssert(TpsDataChunk::IsBlockStartTag(Own->Head()), "TpsDocumentNode.SetBlockAlignment: no block tag");
    AlignBlockTag(*Own->Head()->Tag, value);
}

void TpsDocumentNode::AlignBlockTag(TpsHtmlTag& tag, int value) {
    TpsStyleSheet& sheet = Host->StyleSheet();
    int inherited = 0;
    if (const TpsStyle* own = sheet.FindStyle(tag.Name())) inherited = own->TextAlign();
    if (inherited == 0)
        if (const TpsStyle* body = sheet.FindStyle("body")) inherited = body->TextAlign();
    std::string inlineText;
    if (!tag.GetAttribute("style", inlineText) || inlineText.empty()) {
        if (value == 0 || value == inherited) return;
        TpsStyle style(-1, "");
        style.SetTextAlign(value);
        const std::string declarations = style.GetDeclarations();
        Host->InternalStyleId(declarations);
        tag.SetAttribute("style", declarations);
        // The tag keeps its resolved style ids until told: layout and output must see the new one.
        tag.ResetStyleIds();
        return;
    }
    TpsStyle copy(-1, inlineText);
    if (copy.TextAlign() == 0) {
        if (value != 0 && value != inherited) copy.SetTextAlign(value);
    } else if (value == inherited || value == 0) {
        copy.Attributes.DeleteAttribute(ciTextAlign);
    } else {
        copy.SetTextAlign(value);
    }
    const std::string declarations = copy.GetInlineDeclarations();
    if (declarations.empty())
        tag.DeleteAttribute("style");
    else
        tag.SetAttribute("style", declarations);
    tag.ResetStyleIds();
}

void TpsDocumentNode::FindTableTags(TpsElement* inside, TpsElement*& start, TpsElement*& end) const {
    PsAssert(Own != nullptr, "TpsDocumentNode.FindTableTags: the node is not unpacked");
    // The enclosing table, not merely the nearest start tag before: a nested table that ends
    // before the element is not the one around it.
    start = Own->FindEnclosingBlockStartOfCode(inside, tcTable, false);
    end = start ? Own->FindMatchingTag(start, nullptr) : nullptr;
    PsAssert(start != nullptr && end != nullptr,
             "TpsDocumentNode.FindTableTags: no table around the element");
}

std::unique_ptr<TpsTableDataAccess> TpsDocumentNode::TableAccess(TpsElement* inside) const {
    TpsElement *start = nullptr, *end = nullptr;
    FindTableTags(inside, start, end);
    return std::make_unique<TpsTableDataAccess>(Own.get(), start, end, &Host->StyleSheet(), false);
}

void TpsDocumentNode::MarkSelection(TpsSelectionWalk&, TpsWindow*, TpsWindow*) {}

int TpsDocumentNode::CompareElements(int, int) const {
    PsFail("TpsDocumentNode.CompareElements: the node holds no elements");
}

bool TpsDocumentNode::ElementBeforeChild(int, const TpsWindow*) const {
    PsFail("TpsDocumentNode.ElementBeforeChild: the node holds no elements");
}

void TpsDocumentNode::InitStyleStack() {
    if (IsRoot()) {
        Styles->Clear();
    } else {
        TpsDocumentNode* context = nullptr;
        int level = 1;
        if (Flags.GetFlag(wfFloating) && Owner) {
            context = AsNode(Owner);
            level = context && context == AsNode(Parent()) ? 1 : 2;
        } else if (Flags.GetFlag(wfBlock) || !PreviousSibling()) {
            context = ParentNode();
        } else {
            context = AsNode(PreviousSibling());
            level = 2;
        }
        PsAssert(context != nullptr, "TpsDocumentNode.InitStyleStack: no style context");
        context->Styles->RestoreState(level);
        Styles->Assign(*context->Styles);
        Styles->Invalidate();
    }
    Styles->SaveState(1);
}

bool TpsDocumentNode::Ask(TpsWindow* window, int code) {
    TpsMessage m(mkInternal, code, window);
    m.FreeAfterDispatch = false;
    window->HandleMessage(m);
    return m.BoolArg;
}

bool TpsDocumentNode::IsList(bool& ordered) {
    const bool list = Ask(this, pscIsList);
    ordered = list && Ask(this, pscIsOrderedList);
    return list;
}

bool TpsDocumentNode::IsInsideTable() {
    for (TpsWindow* w = Parent(); w; w = w->Parent())
        if (Ask(w, pscIsTable)) return true;
    return false;
}

void TpsDocumentNode::CollectNearest(int x, TNearX use, int y, TpsDocumentNode*& best, int& bestDistance) {
    auto visit = [&](TpsDocumentNode& child, TpsDocumentNode*& found, int& foundDistance) {
        if (!child.IsTextNode()) {
            child.CollectNearest(x, use, y, found, foundDistance);
            return;
        }
        if (use == TNearX::Held && (x < child.AbsoluteLeft() || x > child.AbsoluteRight())) return;
        // A line that takes no room is one of comments, never seen: it takes no click.
        if (child.Height() == 0) return;
        const int distance =
            std::min(std::abs(child.AbsoluteTop() - y), std::abs(child.AbsoluteBottom() - y));
        if (distance < foundDistance) {
            found = &child;
            foundDistance = distance;
        }
    };
    if (use == TNearX::Across) {
        // A pointer means, of children one below the other, the one at its height, and beside a
        // row of children side by side (a row's cells, all as near by height) the one nearest
        // across; the frame of a table (its border, the spacing between rows) counts as beside
        // the row nearest there. The others count only when that one holds no line.
        TpsDocumentNode* meant = nullptr;
        if (!StacksChildren()) {
            if (HoldsY(*this, y)) meant = ChildNearestAcross(*this, x);
        } else if (HoldsY(*this, y)) {
            TpsDocumentNode* nearest = nullptr;
            int height = std::numeric_limits<int>::max();
            for (int i = 0; i < ChildCount() && !meant; ++i)
                if (TpsDocumentNode* child = FlowChild(*this, i)) {
                    if (HoldsY(*child, y)) meant = child;
                    const int distance = std::max(child->AbsoluteTop() - y, y - child->AbsoluteBottom());
                    if (distance < height) {
                        nearest = child;
                        height = distance;
                    }
                }
            if (!meant && nearest && !nearest->StacksChildren()) meant = ChildNearestAcross(*nearest, x);
        }
        if (meant) {
            TpsDocumentNode* found = nullptr;
            int distance = std::numeric_limits<int>::max();
            visit(*meant, found, distance);
            if (found) {
                if (distance < bestDistance) {
                    best = found;
                    bestDistance = distance;
                }
                return;
            }
        }
    }
    for (int i = 0; i < ChildCount(); ++i)
        if (TpsDocumentNode* child = AsNode(Child(i))) visit(*child, best, bestDistance);
}

TpsDocumentNode* TpsDocumentNode::NearestTextNode(int y) {
    TpsDocumentNode* best = nullptr;
    int distance = std::numeric_limits<int>::max();
    CollectNearest(0, TNearX::Ignored, y, best, distance);
    return best;
}

TpsDocumentNode* TpsDocumentNode::NearestTextNodeAt(int x, int y) {
    TpsDocumentNode* best = nullptr;
    int distance = std::numeric_limits<int>::max();
    CollectNearest(x, TNearX::Held, y, best, distance);
    return best;
}

TpsDocumentNode* TpsDocumentNode::NearestTextNodeTo(int x, int y) {
    TpsDocumentNode* best = nullptr;
    int distance = std::numeric_limits<int>::max();
    CollectNearest(x, TNearX::Across, y, best, distance);
    return best;
}

TpsDocumentNode* TpsDocumentNode::BlockAt(int x, int y) {
    if (x < Left() || x > Left() + Width() - 1 || y < Top() || y > Top() + Height() - 1) return nullptr;
    for (int i = 0; i < ChildCount(); ++i)
        if (TpsDocumentNode* child = AsNode(Child(i)))
            if (TpsDocumentNode* found = child->BlockAt(x - Left(), y - Top())) return found;
    return IsBlock() ? this : nullptr;
}

void TpsDocumentNode::TakeFocus(bool notifyPrevious) {
    Host->Manager().SetFocusedNode(this, notifyPrevious);
}

void TpsDocumentNode::ClearFocus() {
    Host->Manager().ClearFocusedNode(this);
}

void TpsDocumentNode::CaptureMouse() {
    Host->Manager().SetMouseCapture(this);
}

void TpsDocumentNode::ReleaseMouse() {
    Host->Manager().ReleaseMouseCapture(this);
}

void TpsDocumentNode::PostCommand(std::unique_ptr<TpsMessage> message, bool process) {
    Host->Manager().Post(std::move(message));
    if (process) Host->Manager().ProcessMessages();
}

TpsPoint TpsDocumentNode::ToScreenPoint(const TpsPoint& absolute) const {
    const TpsRect view = Host->Canvas().ViewRect();
    return Host->ClientToScreen({absolute.X - view.Left, absolute.Y - view.Top});
}

std::unique_ptr<TpsHintWindow> TpsDocumentNode::CreateHintWindow(const TpsPoint& absolutePos,
                                                                 TpsHintTriggerArea& area,
                                                                 const std::string& text) {
    return Host->CreateHintWindow(ToScreenPoint(absolutePos), area, text);
}

TpsChainPiece::TpsChainPiece() = default;
TpsChainPiece::~TpsChainPiece() = default;

void TpsChainPiece::CopyTo(TpsDataChunk& chain) const {
    // A node that has not changed since the piece was taken gives copies of its elements.
    std::unique_ptr<TpsDataChunk> head, tail;
    if (Source) Source->SnapshotEnds(head, tail);
    auto copy = [&](const std::unique_ptr<TpsDataChunk>& own, const std::unique_ptr<TpsDataChunk>& fresh) {
        if (fresh)
            chain.InsertChunk(*fresh, nullptr, true);
        else if (own)
            for (TpsElement* e = own->Head(); e; e = e->Next)
                chain.Append(CopyElement(e, false));
    };
    copy(Elements, head);
    for (const auto& part : Parts)
        part->CopyTo(chain);
    copy(Tail, tail);
}

void TpsChainPiece::Keep() const {
    if (!Source) return;
    Source->SnapshotEnds(Elements, Tail);
    Source = nullptr;
}

void TpsDocumentNode::SnapshotEnds(std::unique_ptr<TpsDataChunk>& head, std::unique_ptr<TpsDataChunk>& tail) {
    head = GetChunk(true);
    tail.reset();
}

void TpsDocumentNode::ReleaseSnapshotPiece() {
    // Another holder than this node: a snapshot, or an ancestor's piece that one may hold.
    if (Piece && Piece->Source == this && Piece.use_count() > 1) Piece->Keep();
    Piece.reset();
}

std::shared_ptr<const TpsChainPiece> TpsDocumentNode::SnapshotPiece() {
    if (Piece) return Piece;
    auto piece = std::make_shared<TpsChainPiece>();
    if (IsUnpacked()) {
        piece->Elements = GetChunk(true);
        return piece;
    }
    BuildSnapshotPiece(*piece);
    Piece = std::move(piece);
    return Piece;
}

void TpsDocumentNode::BuildSnapshotPiece(TpsChainPiece& piece) {
    AddChildPieces(piece);
}

void TpsDocumentNode::AddChildPieces(TpsChainPiece& piece) {
    const int count = ChildCount();
    auto add = [&](TpsChainPiece& to, int from, int end) {
        for (int i = from; i < end; ++i) {
            TpsDocumentNode* child = AsNode(Child(i));
            if (child && !child->Flags.GetFlag(wfFloating)) to.Parts.push_back(child->SnapshotPiece());
        }
    };
    if (count <= SnapshotRun) {
        RunPieces.clear();
        add(piece, 0, count);
        return;
    }
    const size_t runs = static_cast<size_t>((count + SnapshotRun - 1) / SnapshotRun);
    if (RunsVersion != ChildListVersion() || RunPieces.size() != runs) {
        RunPieces.assign(runs, nullptr);
        RunsVersion = ChildListVersion();
    }
    for (size_t r = 0; r < runs; ++r) {
        if (!RunPieces[r]) {
            auto run = std::make_shared<TpsChainPiece>();
            const int from = static_cast<int>(r) * SnapshotRun;
            add(*run, from, std::min(count, from + SnapshotRun));
            RunPieces[r] = std::move(run);
        }
        piece.Parts.push_back(RunPieces[r]);
    }
}

void TpsDocumentNode::CopyChainInto(TpsChainPiece& piece) {
    piece.Elements = GetChunk(true);
}

void TpsDocumentNode::ForgetSnapshotPiece() {
    RunPieces.clear();
    for (TpsWindow *w = this, *below = nullptr; w; below = w, w = w->Parent()) {
        if (TpsDocumentNode* node = AsNode(w)) {
            node->ReleaseSnapshotPiece();
            if (below && !node->RunPieces.empty()) {
                const int index = node->IndexOfChild(below);
                if (index >= 0 && static_cast<size_t>(index / SnapshotRun) < node->RunPieces.size())
                    node->RunPieces[static_cast<size_t>(index / SnapshotRun)].reset();
                else
                    node->RunPieces.clear();
            }
        }
        // A floating image's chain is part of the line that placed it.
        if (w->Flags.GetFlag(wfFloating))
            if (TpsDocumentNode* owner = AsNode(w->Owner)) owner->ForgetSnapshotPiece();
    }
}

void TpsDocumentNode::Unpack() {
    PsAssert(!IsUnpacked(), "TpsDocumentNode.Unpack: the node is unpacked already");
    ForgetSnapshotPiece();
    UnpackHeight = Height();
    std::unique_ptr<TpsDataChunk> chain = GetChunk(false);
    while (ChildCount() > 0)
        RemoveChild(Child(ChildCount() - 1));
    Root()->RemoveFloatingWindowsOf(this);
    Own = std::move(chain);
    Flags.SetFlag(wfUnpacked, true);
}

void TpsDocumentNode::UnpackChildren(int first, int last) {
    PsAssert(!IsUnpacked(), "TpsDocumentNode.UnpackChildren: the node is unpacked already");
    PsAssert(first >= 0 && first <= last + 1 && last < ChildCount(),
             "TpsDocumentNode.UnpackChildren: no such children");
    ForgetSnapshotPiece();
    UnpackHeight = Height();
    auto chain = std::make_unique<TpsDataChunk>();
    // No children (new ones go in before the child first): the layout finds the place.
    RangeTop = RangeBottom = first <= last ? Child(first)->Top() : -1;
    for (int i = first; i <= last; ++i) {
        TpsDocumentNode* child = AsNode(Child(i));
        if (!child || child->Flags.GetFlag(wfFloating)) continue;
        RangeBottom = child->Top() + child->Height();
        std::unique_ptr<TpsDataChunk> part = child->GetChunk(false);
        if (part) chain->InsertChunk(*part, nullptr, true);
    }
    std::vector<std::unique_ptr<TpsWindow>> taken = TakeChildrenFrom(first), kept;
    for (int i = 0; i < static_cast<int>(taken.size()); ++i)
        if (first + i > last || taken[static_cast<size_t>(i)]->Flags.GetFlag(wfFloating))
            kept.push_back(std::move(taken[static_cast<size_t>(i)]));
    taken.clear();
    PutChildrenBack(std::move(kept));
    RangeFirst = first;
    Own = std::move(chain);
    Flags.SetFlag(wfUnpacked, true);
}

TpsWindow& TpsDocumentNode::PaintedWithItsBox() {
    // A block draws its borders over its children: one painted alone would cover those of a block
    // around it that it reaches into (a table wider than its cell), which is painted instead.
    TpsWindow* painted = this;
    TpsRect reach = GetAbsoluteRect();
    for (auto* around = dynamic_cast<TpsDocumentNode*>(Parent()); around && !around->IsRoot();
         around = dynamic_cast<TpsDocumentNode*>(around->Parent())) {
        if (around->BorderLeft == 0 && around->BorderTop == 0 && around->BorderRight == 0 &&
            around->BorderBottom == 0)
            continue;
        const TpsRect box = around->GetAbsoluteRect();
        const TpsRect inside{box.Left + around->MarginLeft + around->BorderLeft,
                             box.Top + around->MarginTop + around->BorderTop,
                             box.Right - around->MarginRight - around->BorderRight,
                             box.Bottom - around->MarginBottom - around->BorderBottom};
        if (reach.Left >= inside.Left && reach.Top >= inside.Top && reach.Right <= inside.Right &&
            reach.Bottom <= inside.Bottom)
            continue;
        painted = around;
        reach = UnionRect(reach, box);
    }
    return *painted;
}

void TpsDocumentNode::LayoutChildRange(int, int, int) {
    PsFail("TpsDocumentNode.LayoutChildRange: only a block lays out children");
}

void TpsDocumentNode::Relayout(bool clean) {
    PsAssert(IsUnpacked() && Own != nullptr, "TpsDocumentNode.Relayout: the node is not unpacked");
    Host->Canvas().Refresh();
    if (clean) NormalizeChunk();
    const bool partly = RangeFirst >= 0;
    // The children laid out again: all, or those that took the unpacked range's place.
    int first = 0, last = -1;
    if (partly) {
        first = RangeFirst;
        RangeFirst = -1;
        const int kept = ChildCount();
        LayoutChildRange(first, RangeTop, RangeBottom);
        last = first + ChildCount() - kept - 1;
    } else {
        LayoutChunk(*Own);
    }
    Own.reset();
    Flags.SetFlag(wfUnpacked, false);
    // A block laid out again in its old box repaints itself; children laid out again repaint the
    // view from where they stand down (LayoutChildRange), and so does a changed height, found when
    // the edit ends.
    if (IsRoot() && !partly)
        Host->RequestDeferredWork(5);
    else if (!partly)
        Host->Manager().InvalidateWindow(&PaintedWithItsBox(), true);
    if (!Host->IsLoading()) {
        // Only the line holding the cursor answers: one of the new lines, or else the focused
        // line elsewhere; no walk over the whole document for it.
        TpsMessage retake(mkInternal, pscRetakeCursor);
        retake.FreeAfterDispatch = false;
        // Not to the children that only moved: a line that hears it counts as changed.
        if (!partly) SendToTree(retake, false);
        for (int i = first; i <= last && i < ChildCount(); ++i)
            Child(i)->SendToTree(retake, false);
        TpsWindow* focused = Host->Manager().FocusedNode();
        bool inside = focused && !partly && IsSelfOrAncestorOf(focused);
        for (int i = first; i <= last && i < ChildCount() && focused && !inside; ++i)
            inside = Child(i)->IsSelfOrAncestorOf(focused);
        if (focused && !inside) {
            retake.Target = focused;
            Host->Manager().Send(retake);
        }
    }
}

} // namespace vorn
