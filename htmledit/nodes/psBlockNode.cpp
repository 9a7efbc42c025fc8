// Block and div nodes: placing children one below the other, background, borders and the drop
// bar, the block-level editing messages, and the layout of a block from its start tag to its end
// tag.

#include "htmledit/nodes/psBlockNode.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <vector>

#include "htmledit/base/psGlobals.h"
#include "htmledit/base/psStrings.h"
#include "htmledit/chain/psDataChunk.h"
#include "htmledit/css/psStyleSheets.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psCanvas.h"
#include "htmledit/nodes/psEditorHost.h"
#include "htmledit/nodes/psImageNode.h"
#include "htmledit/nodes/psNodeFactory.h"
#include "htmledit/nodes/psSkinNode.h"
#include "htmledit/nodes/psTextNode.h"

namespace vorn {

namespace {

// The declarations of the style without those of the names, joined by ';'.
std::string WithoutDeclarations(const std::string& style, const std::vector<std::string>& names) {
    std::string kept;
    size_t from = 0;
    while (from < style.size()) {
        size_t end = style.find(';', from);
        if (end == std::string::npos) end = style.size();
        const std::string declaration = style.substr(from, end - from);
        const std::vector<std::string> own = DeclarationNames(declaration);
        if (!own.empty() && std::find(names.begin(), names.end(), own.front()) == names.end()) {
            std::string trimmed = declaration;
            trimmed.erase(0, trimmed.find_first_not_of(" \t"));
            kept += (kept.empty() ? "" : ";") + trimmed;
        }
        from = end + 1;
    }
    return kept;
}

constexpr char32_t Nbsp = 0xA0;

// A filler NBSP is not a blank: the editor put it there to hold a line of its own.
bool IsLeadingBlank(const TpsElement* e) {
    return TpsDataChunk::IsChar(e) && (e->Char == ' ' || e->Char == '\t' || (e->Char == Nbsp && !e->Filler));
}

bool IsSkippable(const TpsElement* e) {
    return TpsDataChunk::IsCursor(e) || TpsDataChunk::IsMarker(e) || IsLeadingBlank(e);
}

// Only cursors, markers and blanks strictly between a and b (a before b).
bool OnlySkippableStrictly(const TpsElement* a, const TpsElement* b) {
    for (const TpsElement* e = a->Next; e && e != b; e = e->Next)
        if (!IsSkippable(e)) return false;
    return true;
}

// A cursor right beside a marker of a run goes inside the run: what is done to the run's text
// (a tag put around it or taken off) is then what typing there gets.
void CursorIntoRun(TpsDataChunk& c, int firstId, int lastId) {
    TpsElement* cursor = c.SearchCursor(false);
    if (!cursor) return;
    TpsElement* first = c.FindMarker(firstId, true);
    TpsElement* last = c.FindMarker(lastId, true);
    if (cursor->Next == first) c.MoveAfter(cursor, first);
    if (cursor->Prev == last) c.MoveBefore(cursor, last);
}

// The side a floating window's image floats on (1 left, 2 right, 0 none), as clear names them.
int FloatSideOf(TpsWindow* window) {
    const uint8_t side = SkinFloatSide(window);
    return side == ifsLeft ? 1 : side == ifsRight ? 2 : 0;
}

TpsBlockNode* AsBlock(TpsWindow* w) {
    return dynamic_cast<TpsBlockNode*>(w);
}

std::unique_ptr<TpsMessage> RootMessage(int code) {
    return TpsMessage::CreateForRoot(mkInternal, code);
}

std::unique_ptr<TpsMessage> MessageTo(TpsWindow* target, int code, int p1 = 0, int p2 = 0, int p3 = 0) {
    auto m = TpsMessage::Create(mkInternal, code, target);
    if (p1) m->SetParam(1, p1);
    if (p2) m->SetParam(2, p2);
    if (p3) m->SetParam(3, p3);
    return m;
}

// Removes the unselected elements from both ends of the chain.
void TrimUnselected(TpsDataChunk& c) {
    while (c.Head() && !c.Head()->Selected)
        c.Unlink(c.Head(), true);
    while (c.Tail() && !c.Tail()->Selected)
        c.Unlink(c.Tail(), true);
}

bool HasCharOrImage(const TpsElement* first, const TpsElement* last) {
    for (const TpsElement* e = first; e && e != last; e = e->Next)
        if (TpsDataChunk::IsNonBlankChar(e) || TpsDataChunk::IsImageTag(e)) return true;
    return false;
}

bool IsSkippableElement(const TpsElement* e) {
    return TpsDataChunk::IsCursor(e) || TpsDataChunk::IsMarker(e) || TpsDataChunk::IsBlankChar(e);
}

// A cursor that a new line break or split leaves at a line's start right before a nested block
// (a table after the text) has no line to stand on: the layout would carry it into that block. A
// filler NBSP after it gives it one, as Up out of a nested table does; the filler goes when the
// cursor leaves the line or text is typed there, and is never saved.
void HoldLineForCursor(TpsDataChunk& c) {
    TpsElement* cursor = c.SearchCursor(false);
    if (!cursor) return;
    TpsElement* next = cursor->Next;
    while (next && TpsDataChunk::IsMarker(next))
        next = next->Next;
    if (!TpsDataChunk::IsBlockStartTag(next)) return;
    TpsElement* previous = cursor->Prev;
    while (previous && (TpsDataChunk::IsMarker(previous) || TpsDataChunk::IsBlankChar(previous)))
        previous = previous->Prev;
    if (previous && !TpsDataChunk::IsBlockTag(previous) && TpsDataChunk::CodeOf(previous) != tcBr) return;
    c.InsertCharAt(Nbsp, cursor, true)->Filler = 1;
}

void SetClass(TpsElement* tag, const std::string& klass) {
    if (klass.empty())
        tag->Tag->RemoveClass();
    else
        tag->Tag->SetAttribute("class", klass);
}

} // namespace

int FirstBlockTagCode(const TpsDataChunk* chain) {
    if (!chain) return tcUnknown;
    for (TpsElement* e = chain->Head(); e; e = e->Next) {
        if (IsSkippable(e)) continue;
        return TpsDataChunk::IsBlockStartTag(e) ? TpsDataChunk::CodeOf(e) : tcUnknown;
    }
    return tcUnknown;
}

// ---- TpsBlockNode

TpsBlockNode::TpsBlockNode(TpsWindow* parent, TpsEditorHost* host) : TpsDocumentNode(parent, host) {
    Flags.SetFlag(wfBlock, true);
}

TpsBlockNode::~TpsBlockNode() = default;

void TpsBlockNode::GetVerticalMetrics(int& left, int& top, int& width) {
    left = FrameLeft;
    width = ContentWidth();
    top = FrameTop;
    for (int i = ChildCount() - 1; i >= 0; --i) {
        TpsWindow* child = Child(i);
        if (child->Flags.GetFlag(wfBeingLaidOut) || child->Flags.GetFlag(wfFloating)) continue;
        top = child->Top() + child->Height();
        break;
    }
}

void TpsBlockNode::Realign() {
    TpsWindow* lowest = LastFlowChild(IsRoot() || IncludeFloats);
    if (!lowest) {
        SetSize(-1, FrameTop + FrameBottom);
        return;
    }
    const int bottom = lowest->Flags.GetFlag(wfFloating)
                           ? lowest->AbsoluteTop() - AbsoluteTop() + lowest->Height()
                           : lowest->Top() + lowest->Height();
    SetSize(-1, bottom + FrameBottom);
}

void TpsBlockNode::GetBlockRange(TpsBlockRangeData&) {
    PsFail("TpsBlockNode.GetBlockRange: the block has no tags");
}

void TpsBlockNode::GetLineMetrics(int& top, int& left, int& right) {
    int width = 0;
    GetVerticalMetrics(left, top, width);
    right = left + width - 1;
}

std::unique_ptr<TpsDataChunk> TpsBlockNode::GetSelectedChunk() {
    if (IsRoot()) return TpsDocumentNode::GetSelectedChunk();
    std::unique_ptr<TpsDataChunk> chain = GetChunk(true);
    TrimUnselected(*chain);
    return chain;
}

void TpsBlockNode::ReadBackgroundColor() {
    const TpsCSSAttributeList& list = ComputedAttributes();
    Color = list.HasAttribute(ciBackgroundColor)
                ? static_cast<TpsColor>(GetAttributeValue(list, ciBackgroundColor))
                : pscTransparent;
}

std::unique_ptr<TpsDataChunk> TpsBlockNode::ChainCopy() {
    std::unique_ptr<TpsDataChunk> chain = IsUnpacked() && Own ? Own->Clone(false) : GetChunk(true);
    return chain;
}

std::unique_ptr<TpsDataChunk> TpsBlockNode::HeadCopy() {
    auto* div = dynamic_cast<TpsDivNode*>(this);
    return div && !IsUnpacked() && div->StartTag() ? div->StartTagCopy() : ChainCopy();
}

std::unique_ptr<TpsDataChunk> TpsBlockNode::ChainThrough(const TpsWindow& child) {
    const int last = IndexOfChild(&child);
    if (IsUnpacked() || last < 0) return ChainCopy();
    auto* div = dynamic_cast<TpsDivNode*>(this);
    auto chain = div && div->StartTag() ? div->StartTagCopy() : std::make_unique<TpsDataChunk>();
    for (int i = 0; i <= last; ++i) {
        auto* node = dynamic_cast<TpsDocumentNode*>(Child(i));
        if (!node || node->Flags.GetFlag(wfFloating)) continue;
        if (std::unique_ptr<TpsDataChunk> part = node->GetChunk(true))
            chain->InsertChunk(*part, nullptr, true);
    }
    return chain;
}

std::string TpsBlockNode::BlockClass() {
    std::unique_ptr<TpsDataChunk> c = HeadCopy();
    std::string value;
    if (TpsDataChunk::IsTag(c->Head())) c->Head()->Tag->GetAttribute("class", value);
    return value;
}

std::string TpsBlockNode::BlockId() {
    std::unique_ptr<TpsDataChunk> c = HeadCopy();
    std::string value;
    if (TpsDataChunk::IsTag(c->Head())) c->Head()->Tag->GetAttribute("id", value);
    return value;
}

std::string TpsBlockNode::InlineStyleText() {
    std::unique_ptr<TpsDataChunk> c = HeadCopy();
    std::string value;
    if (TpsDataChunk::IsTag(c->Head()) && c->Head()->Tag->GetAttribute("style", value) && !value.empty())
        return TpsStyle(-1, value).GetInlineDeclarations();
    return {};
}

int TpsBlockNode::BlockTagCode() {
    std::unique_ptr<TpsDataChunk> c = HeadCopy();
    return TpsDataChunk::IsTag(c->Head()) ? TpsDataChunk::CodeOf(c->Head()) : tcUnknown;
}

bool TpsBlockNode::IsBlockOfCode(int code) {
    std::unique_ptr<TpsDataChunk> c = ChainCopy();
    TpsElement* start = c->Head();
    if (!TpsDataChunk::IsBlockStartTag(start)) return false;
    if (code != tcUnknown && TpsDataChunk::CodeOf(start) != code) return false;
    TpsElement* end = c->FindMatchingTag(start, nullptr);
    if (!end) return false;
    return OnlySkippableStrictly(start, end);
}

int TpsBlockNode::TextAlign() {
    std::string declarations = InlineStyleText();
    if (!declarations.empty()) {
        const int value = TpsStyle(-1, declarations).TextAlign();
        if (value != 0) return value;
    }
    TpsStyleSheet& sheet = Editor().StyleSheet();
    std::unique_ptr<TpsDataChunk> c = HeadCopy();
    if (TpsDataChunk::IsTag(c->Head()))
        if (const TpsStyle* own = sheet.FindStyle(c->Head()->Tag->Name()))
            if (own->TextAlign() != 0) return own->TextAlign();
    if (const TpsStyle* body = sheet.FindStyle("body")) return body->TextAlign();
    return 0;
}

TpsBlockNode* TpsBlockNode::FindBlock(bool forward) {
    TpsMessage m(mkInternal, pscFindBlock, this);
    m.FreeAfterDispatch = false;
    if (forward)
        SendForward(m, -1, true);
    else
        SendBackward(m, -1, true);
    TpsBlockNode* found = AsBlock(m.ResultNode);
    return found && !found->IsRoot() ? found : nullptr;
}

void TpsBlockNode::SetDropMode(TpsDropMode mode) {
    if (mode == Drop) return;
    Drop = mode;
    Editor().Manager().InvalidateWindow(this, false);
    Editor().Manager().RepaintInvalid();
}

template <class F> void TpsBlockNode::ForOwnedFloats(F f) {
    for (TpsWindow* w : Root()->FloatingWindows())
        if (w->Owner && IsSelfOrAncestorOf(w->Owner)) f(*w);
}

void TpsBlockNode::RecordFloatRects() {
    FloatComparison = std::make_unique<TpsRectangleSetComparison>();
    ForOwnedFloats([&](TpsWindow& w) { FloatComparison->AddRect(w.GetAbsoluteRect()); });
}

bool TpsBlockNode::FloatRectsUnchanged() {
    if (!FloatComparison) return true;
    ForOwnedFloats([&](TpsWindow& w) { FloatComparison->CheckRect(w.GetAbsoluteRect()); });
    const bool same = FloatComparison->Same();
    FloatComparison.reset();
    return same;
}

void TpsBlockNode::HandleMessage(TpsMessage& m) {
    if (!IsRoot() && HasDeferred() && !m.IsDocumentChange() && m.Code != pscRetakeCursor)
        DeferMessage(m, false);
    if (m.Kind != mkInternal) {
        TpsDocumentNode::HandleMessage(m);
        return;
    }
    auto chain = [&]() -> TpsDataChunk& {
        PsAssert(IsUnpacked() && Own != nullptr, "TpsBlockNode.HandleMessage: the node is not unpacked");
        return *Own;
    };
    switch (m.Code) {
    case pscNoOperation1:
        if (IsRoot()) break;
        DiscardDeferred();
        DeferMessage(m, true);
        return;
    case pscUnpack:
        if (!IsRoot() && !m.BoolArg6) RecordFloatRects();
        break;
    case pscRelayout:
        HeightBeforeEdit = Height();
        break;
    case pscNoOperation2: {
        if (IsRoot()) break;
        m.MarkHandled(this);
        const bool floatsSame = FloatRectsUnchanged();
        const bool widthAsked = AncestorWidthRequested();
        const bool same = Height() == HeightBeforeEdit;
        if (floatsSame && !widthAsked && (same || FollowHeightChange(HeightBeforeEdit))) {
            if (!same) Editor().RequestRepaintBelow(AbsoluteTop());
            DiscardDeferred();
        } else {
            // The queue being worked carries the copies to the root, which lays out the whole
            // document (this node goes with it).
            RepostDeferred(Root(), false);
        }
        return;
    }
    case pscGetBlockRange: {
        auto* data = dynamic_cast<TpsBlockRangeData*>(m.Data);
        PsAssert(data != nullptr, "TpsBlockNode: message 240 without its record");
        GetBlockRange(*data);
        m.MarkHandled(this);
        return;
    }
    case pscMergeWithPrevious:
        m.MarkHandled(this);
        MergeWithPrevious();
        return;
    case pscSplitBlockAtMarker1:
        chain();
        SplitBlockAtMarker(m);
        m.MarkHandled(this);
        return;
    case pscSplitEnclosingBlocks:
        chain();
        SplitAtMarker(m.GetParam(1));
        m.MarkHandled(this);
        return;
    case pscFindBlock:
        if (IsRoot()) break;
        m.ResultNode = this;
        m.MarkHandled(this);
        return;
    case pscMarkerBeforeEndTag: {
        TpsDataChunk& c = chain();
        c.InsertMarker(m.GetParam(1), c.Tail(), false);
        m.MarkHandled(this);
        return;
    }
    case pscMarkerIntoBlock: {
        TpsDataChunk& c = chain();
        TpsElement* marker = c.FindMarker(m.GetParam(1), true);
        // Lists and tables hold no text of their own: beside them the marker gets a new p.
        auto holdsText = [](const TpsElement* e) { return TpsDataChunk::CodeOf(e) < tcUl; };
        if (TpsDataChunk::IsBlockEndTag(marker->Prev) && holdsText(marker->Prev)) {
            c.MoveBefore(marker, marker->Prev);
        } else if (TpsDataChunk::IsBlockStartTag(marker->Next) && holdsText(marker->Next)) {
            c.MoveAfter(marker, marker->Next);
        } else {
            c.InsertTagAt(std::make_unique<TpsHtmlTag>(Editor().StyleCallbacks(), tkStart, tcP), marker,
                          false);
            c.InsertTagAt(std::make_unique<TpsHtmlTag>(Editor().StyleCallbacks(), tkEnd, tcP), marker, true);
        }
        m.MarkHandled(this);
        return;
    }
    case pscRemoveSpan: {
        TpsDataChunk& c = chain();
        TpsElement* start = c.EnclosingInlineTagAtCursor(m.IntArg);
        TpsElement* end = start ? c.FindMatchingTag(start, nullptr) : nullptr;
        if (start && end) {
            TpsElement* cursor = c.SearchCursor(true);
            bool onlyBlanks = true;
            for (TpsElement* e = cursor->Next; e && e != end; e = e->Next)
                if (TpsDataChunk::IsChar(e) && !TpsDataChunk::IsSpaceOrTab(e)) onlyBlanks = false;
            if (m.BoolArg && onlyBlanks) {
                for (TpsElement* e = end->Prev; e && e != cursor;) {
                    TpsElement* prev = e->Prev;
                    if (IsLeadingBlank(e)) c.MoveAfter(e, end);
                    e = prev;
                }
                c.MoveAfter(cursor, end);
            } else {
                TpsElement* before = start->Prev;
                TpsElement* after = end->Next;
                c.Unlink(start, true);
                c.Unlink(end, true);
                if (m.BoolArg2 && TpsDataChunk::IsCustomStartTag(before) &&
                    TpsDataChunk::IsCustomEndTag(after)) {
                    c.Unlink(before, true);
                    c.Unlink(after, true);
                }
            }
        }
        m.MarkHandled(this);
        return;
    }
    case pscWrapSelection: {
        TpsDataChunk& c = chain();
        int counter = 100;
        for (TpsElement* e = c.Head(); e;)
            e = c.MarkSelectionInBlocks(e, counter);
        for (int id = 100; id < counter; id += 2) {
            CursorIntoRun(c, id, id + 1);
            if (!m.Text2.empty())
                c.WrapMarkedRangeInCustomTag(id, id + 1, Editor().StyleCallbacks(), m.Text2);
            c.WrapMarkedRange(Editor().StyleCallbacks(), id, m.Text, id + 1);
        }
        c.RemoveMarkerRange(100, counter);
        m.MarkHandled(this);
        return;
    }
    case pscWrapSelectionMerging: {
        TpsDataChunk& c = chain();
        int counter = 100;
        for (TpsElement* e = c.Head(); e;)
            e = c.MarkSelectionInBlocks(e, counter);
        TpsHtmlTag wrapper(Editor().StyleCallbacks(), m.Text);
        const std::vector<std::string> wrapperNames = DeclarationNames(wrapper.GetAttribute("style"));
        // A like tag is one that taking the tag off the selection removes: the same start tag text.
        const std::string wrapperText = wrapper.GetText();
        auto quiet = [](const TpsElement* e) {
            return TpsDataChunk::IsBlankChar(e) || TpsDataChunk::IsCursor(e);
        };
        for (int id = 100; id < counter; id += 2) {
            CursorIntoRun(c, id, id + 1);
            // A pair crossing an end of the run is cut there first, so that its part inside is
            // the run's own and goes like any pair inside it.
            c.SplitInlineTagsAtMarkers(id, id + 1);
            TpsElement* first = c.FindMarker(id, true);
            TpsElement* last = c.FindMarker(id + 1, true);
            // An inline pair right around the run goes into it.
            TpsElement* before = first->Prev;
            while (quiet(before))
                before = before->Prev;
            TpsElement* after = last->Next;
            while (quiet(after))
                after = after->Next;
            if (TpsDataChunk::IsInlineStartTag(before) && after &&
                c.FindMatchingTag(before, nullptr) == after) {
                c.MoveBefore(first, before);
                c.MoveAfter(last, after);
            }
            // Inline styles inside the run lose what the new tag's style sets, and the like tags
            // inside give way to the new one: the run holds a single layer of it.
            for (TpsElement* e = first->Next; e && e != last;) {
                TpsElement* next = e->Next;
                if (!TpsDataChunk::IsInlineStartTag(e)) {
                    e = next;
                    continue;
                }
                bool unwrap = false;
                if (e->Tag->HasAttribute("style")) {
                    const std::string kept = WithoutDeclarations(e->Tag->GetAttribute("style"), wrapperNames);
                    if (!kept.empty())
                        e->Tag->SetAttribute("style", kept);
                    else if (e->Tag->Name() == wrapper.Name())
                        unwrap = true;
                    else
                        e->Tag->DeleteAttribute("style");
                }
                // A like tag with attributes of its own (a class, other declarations) stays.
                if (unwrap || e->Tag->GetText() == wrapperText) {
                    if (TpsElement* end = c.FindMatchingTag(e, last)) {
                        if (next == end) next = end->Next;
                        c.Unlink(end, true);
                    }
                    c.Unlink(e, true);
                }
                e = next;
            }
            c.WrapMarkedRange(Editor().StyleCallbacks(), id, m.Text, id + 1);
        }
        c.RemoveMarkerRange(100, counter);
        m.MarkHandled(this);
        return;
    }
    case pscRemoveInlineTagFromSelection: {
        TpsDataChunk& c = chain();
        int counter = 1;
        for (TpsElement* e = c.FirstSelected(false); e;)
            e = c.MarkSelectionInBlocks(e, counter);
        for (int id = 1; id < counter; id += 2) {
            CursorIntoRun(c, id, id + 1);
            c.RemoveInlineTag(id, id + 1, &Editor().StyleSheet(), m.Text);
            c.RemoveMarker(id, true);
            c.RemoveMarker(id + 1, true);
        }
        m.MarkHandled(this);
        return;
    }
    case pscMarkersAroundElement: {
        TpsDataChunk& c = chain();
        TpsElement* first = c.FindById(static_cast<uint32_t>(m.ElementId), true);
        TpsElement* last = first;
        if (TpsElement* link = c.EnclosingLink(first)) {
            first = link;
            last = c.FindMatchingTag(link, nullptr);
            PsAssert(last != nullptr, "TpsBlockNode: a link without its end tag");
        }
        c.InsertMarker(m.GetParam(1), first, false);
        c.InsertMarker(m.GetParam(2), last, true);
        m.MarkHandled(this);
        return;
    }
    case pscInsertBr:
        chain();
        InsertBr();
        m.MarkHandled(this);
        return;
    case pscCursorAtMarker: {
        TpsDataChunk& c = chain();
        c.InsertCursorAt(c.FindMarker(m.GetParam(1), true), true);
        c.RemoveMarker(m.GetParam(1), true);
        m.MarkHandled(this);
        return;
    }
    case pscMarkerForCursor: {
        TpsDataChunk& c = chain();
        TpsElement* cursor = c.SearchCursor(true);
        c.InsertMarker(m.GetParam(1), cursor, true);
        c.Unlink(cursor, true);
        m.MarkHandled(this);
        return;
    }
    case pscIsBlock:
        m.BoolArg = true;
        m.MarkHandled(this);
        return;
    case pscAcceptsBlockDrop:
        if (IsRoot()) break;
        m.MarkHandled(this);
        return;
    case pscDropModeFromMouse:
        SetDropMode(m.Y < Height() / 2 ? TpsDropMode::Before : TpsDropMode::After);
        m.MarkHandled(this);
        return;
    case pscClearDropMode:
        SetDropMode(TpsDropMode::None);
        m.MarkHandled(this);
        return;
    case pscDropAtBar:
        m.MarkHandled(this);
        DropAtBar(m.ElementId);
        return;
    default:
        break;
    }
    TpsDocumentNode::HandleMessage(m);
}

bool TpsBlockNode::AncestorWidthRequested() {
    bool asked = false;
    for (TpsWindow* w = Parent(); w; w = w->Parent())
        if (TpsBlockNode* block = AsBlock(w)) asked = block->TakeWidthRequest() || asked;
    return asked;
}

std::unique_ptr<TpsMessage> TpsEditTarget::Message(int code) const {
    return Holder ? TpsMessage::Create(mkInternal, code, Holder) : RootMessage(code);
}

void TpsEditTarget::PostStart(TpsDocumentNode& poster) const {
    if (!Holder) poster.PostCommand(Message(pscNoOperation1), false);
    auto unpack = Message(pscUnpack);
    if (Holder) {
        unpack->BoolArg6 = true;
        unpack->IntArg = First;
        unpack->IntArg2 = Last;
    }
    poster.PostCommand(std::move(unpack), false);
}

bool TpsBlockNode::EditRange(int from, int to, int& first, int& last) {
    bool ordered = false;
    if (!StacksChildren() || IsList(ordered) || from < 0 || to < from || to >= ChildCount()) return false;
    first = from;
    while (first > 0 && !(first < from && IsFlowBlock(first)))
        --first;
    last = to;
    while (last + 1 < ChildCount() && !(last > to && IsFlowBlock(last)))
        ++last;
    return OwnsNoFloats(first, last);
}

bool TpsBlockNode::InlineRange(int from, int to, int& first, int& last) {
    bool ordered = false;
    if (!StacksChildren() || IsList(ordered) || from < 0 || to < from - 1 || to >= ChildCount()) return false;
    first = from;
    while (first > 0 && !IsFlowBlock(first - 1))
        --first;
    last = to;
    while (last + 1 < ChildCount() && !IsFlowBlock(last + 1))
        ++last;
    return OwnsNoFloats(first, last);
}

bool TpsBlockNode::HoldsBlocks() {
    for (int i = 0; i < ChildCount(); ++i)
        if (AsBlock(Child(i))) return true;
    return false;
}

void TpsBlockNode::AddLineIfEmpty() {
    auto* div = dynamic_cast<TpsDivNode*>(this);
    if (!div || !div->StartTag() || !BlockHoldsText(div->StartTag()->Tag->TagCode())) return;
    for (int i = 0; i < ChildCount(); ++i) {
        auto* line = dynamic_cast<TpsTextNode*>(Child(i));
        if (!line || !line->IsHiddenLine()) return;
    }
    TpsDataChunk none;
    TpsTextNode::CreateFor(&none, this)->LayoutChunk(none);
}

bool TpsBlockNode::IsFlowBlock(int i) {
    return !Child(i)->Flags.GetFlag(wfFloating) && AsBlock(Child(i));
}

bool TpsBlockNode::OwnsNoFloats(int first, int last) {
    for (TpsWindow* f : Root()->FloatingWindows())
        for (int i = first; i <= last; ++i)
            if (f->Owner && Child(i)->IsSelfOrAncestorOf(f->Owner)) return false;
    return true;
}

bool TpsBlockNode::RelayoutAround(TpsWindow& child) {
    TpsEditTarget target;
    if (!InlineRange(IndexOfChild(&child), IndexOfChild(&child), target.First, target.Last)) return false;
    target.Holder = this;
    target.PostStart(*this);
    // Nothing was edited: the cursor may stand elsewhere, and a whole layout cleans up nothing.
    auto relayout = target.Message(pscRelayout);
    relayout->BoolArg6 = true;
    PostCommand(std::move(relayout), false);
    PostCommand(target.Message(pscNoOperation2), true);
    return true;
}

void TpsBlockNode::LayoutChildRange(int first, int oldTop, int oldBottom) {
    const int heightBefore = HeightBeforeEdit;
    const int rootBefore = Root()->Height(), viewTop = Editor().Canvas().ViewRect().Top;
    std::vector<std::unique_ptr<TpsWindow>> followers = TakeChildrenFrom(first);
    if (oldBottom < 0) {
        // No children were taken (UnpackChildren): the new ones start where the next would.
        int left = 0, width = 0;
        GetVerticalMetrics(left, oldBottom, width);
        oldTop = oldBottom;
    }
    CreateChildNodes(*Own, *this);
    if (!Own->IsEmpty())
        throw EpsHtmlEditException("TpsBlockNode.LayoutChildRange: blocks could not be layouted!");
    if (followers.empty()) AddLineIfEmpty();
    int left = 0, bottom = 0, width = 0;
    GetVerticalMetrics(left, bottom, width);
    const int dy = bottom - oldBottom;
    const int index = ChildCount();
    PutChildrenBack(std::move(followers));
    if (dy != 0) Editor().Manager().NoteBlocksMoved(dy);
    for (int i = index; i < ChildCount(); ++i)
        if (TpsWindow* w = Child(i); !w->Flags.GetFlag(wfFloating)) w->SetPos(w->Left(), w->Top() + dy);
    const std::vector<TpsWindow*>& floats = Root()->FloatingWindows();
    std::vector<char> moved(floats.size(), 0);
    for (size_t k = 0; k < floats.size(); ++k) {
        TpsWindow* child = floats[k]->Owner;
        while (child && child->Parent() != this)
            child = child->Parent();
        if (!child || IndexOfChild(child) < index) continue;
        floats[k]->SetPos(floats[k]->Left(), floats[k]->Top() + dy);
        moved[k] = 1;
    }
    const int top = AbsoluteTop();
    // All that changed lies above the view: the view moves with what it shows; before a shorter
    // page is set, which would pull the view up and paint it anew, after a longer one.
    const bool above = dy != 0 && viewTop > 0 && top + oldBottom <= viewTop;
    if (above && dy < 0) Editor().FollowWithView(dy);
    RealignAfterChildChange();
    // What moved inside: a float that stays must not reach into it.
    const TpsRect band{AbsoluteLeft(), top + oldBottom + std::min(0, dy), AbsoluteRight(),
                       top + std::max(heightBefore, Height()) - 1};
    bool safe = !AncestorWidthRequested();
    for (size_t k = 0; k < floats.size() && safe; ++k) {
        const TpsRect r = floats[k]->GetAbsoluteRect();
        if (!moved[k] && r.Right >= band.Left && r.Left <= band.Right && r.Bottom >= band.Top &&
            r.Top <= band.Bottom)
            safe = false;
    }
    safe = safe && FollowHeightChange(heightBefore);
    // The 540 of the edit finds nothing more to do.
    HeightBeforeEdit = Height();
    // What changed and what moved: from the range down (the other cells of a row keep their tops).
    // The view's picture shows the page as it stood unless a shorter page scrolled the view.
    if (above && dy > 0) Editor().FollowWithView(dy);
    // A dotted side line stops a row short of its block's bottom border, which may stand right
    // below the range: the row above the range, where the lines of the blocks around ended or now
    // end, changes with it.
    const int changedTop = top + oldTop - (dy != 0 ? 1 : 0);
    std::vector<TpsStillEdge> edges;
    if (!safe || !MovedAsOnePiece(changedTop, dy, rootBefore, index, edges))
        Editor().RequestRepaintBelow(changedTop);
    else if (above)
        Editor().RequestRepaintFollowed(changedTop, viewTop, dy, edges);
    else if (Editor().Canvas().ViewRect().Top == viewTop)
        Editor().RequestRepaintMoved(changedTop, top + oldBottom, dy, edges);
    else
        Editor().RequestRepaintBelow(changedTop);
    if (!safe)
        for (int code : {pscUnpack, pscRelayout, pscNoOperation2})
            PostCommand(RootMessage(code), false);
}

namespace {

// Widens [left, right] to the columns the subtree of w paints, w's parent standing at originX: a
// list marker stands out of its line's box.
void WidenToSubtree(TpsWindow& w, int originX, int& left, int& right) {
    if (w.Flags.GetFlag(wfFloating)) return;
    const int x = originX + w.Left();
    const TpsRect painted = w.PaintedRect();
    left = std::min(left, x + painted.Left);
    right = std::max(right, x + painted.Right);
    for (int i = 0; i < w.ChildCount(); ++i)
        WidenToSubtree(*w.Child(i), x, left, right);
}

} // namespace

bool TpsBlockNode::MovedAsOnePiece(int changedTop, int dy, int rootBefore, int firstMoved,
                                   std::vector<TpsStillEdge>& edges) {
    TpsWindow* root = Root();
    // Every block up to the root took the change whole: the page's end moved by dy too.
    if (root->Height() - rootBefore != dy) return false;
    // Nothing stands beside the path that kept its place: a row holds no other cell.
    std::vector<TpsDocumentNode*> path;
    size_t bordered = 0; // the path up to the last block with side borders
    for (TpsWindow* w = this; w; w = w->Parent()) {
        auto* node = dynamic_cast<TpsDocumentNode*>(w);
        if (!node) return false;
        path.push_back(node);
        if (node->BorderLeft > 0 || node->BorderRight > 0) bordered = path.size();
        if (TpsBlockNode* parent = AsBlock(w->Parent()); parent && !parent->StacksChildren())
            for (int i = 0; i < parent->ChildCount(); ++i)
                if (TpsWindow* other = parent->Child(i);
                    other != w && !other->Flags.GetFlag(wfFloating) && other->Height() > 0)
                    return false;
    }
    // A float at or below the change, or the body's picture tiled from the page's top, would not
    // move with it.
    for (TpsWindow* f : root->FloatingWindows())
        if (f->AbsoluteBottom() >= changedTop) return false;
    if (auto* body = dynamic_cast<TpsBodyNode*>(root); body && body->BackgroundGraphic) return false;
    // The side borders of a block around the change run on from its top, which stays: a dotted one
    // moved would not be the same. They stand as they are down to the rows that change with the
    // block's end. Where something that moved inside the block paints into them (a line set out
    // over them, a list marker past its line), the view is painted from the change down instead:
    // what it draws there would stand still with them.
    int movedLeft = INT_MAX, movedRight = INT_MIN, first = firstMoved;
    for (size_t k = 0; k < bordered; ++k) {
        TpsDocumentNode& node = *path[k];
        const int left = node.AbsoluteLeft(), right = left + node.Width() - 1;
        for (int i = first; i < node.ChildCount(); ++i)
            WidenToSubtree(*node.Child(i), left, movedLeft, movedRight);
        if (node.Parent()) first = node.Parent()->IndexOfChild(&node) + 1;
        const int bottom = node.AbsoluteTop() + node.Height() - 1 - node.MarginBottom;
        // Above the bottom border and the row where the side's line stops short of it.
        const int sameTo = std::min(bottom, bottom - dy) - node.BorderBottom - 2;
        const int x0 = left + node.MarginLeft, x1 = right - node.MarginRight;
        if (movedLeft < x0 + node.BorderLeft || movedRight > x1 - node.BorderRight) return false;
        if (node.BorderLeft > 0)
            edges.push_back({{x0, changedTop, x0 + node.BorderLeft - 1, bottom}, sameTo});
        if (node.BorderRight > 0)
            edges.push_back({{x1 - node.BorderRight + 1, changedTop, x1, bottom}, sameTo});
        // The block's own end moved with the change (its background, its side lines' ends, its
        // bottom border): for the blocks around, it moved inside them, and it may reach into their
        // borders (a table wider than its cell).
        const TpsRect painted = node.PaintedRect();
        movedLeft = std::min(movedLeft, left + painted.Left);
        movedRight = std::max(movedRight, left + painted.Right);
    }
    return true;
}

bool TpsBlockNode::FollowHeightChange(int oldHeight) {
    TpsWindow* root = Root();
    const std::vector<TpsWindow*>& floats = root->FloatingWindows();
    std::vector<char> moved(floats.size(), 0);
    // Where content moved (absolute, inclusive): a float that stays must not reach into it, or
    // the lines there would have flowed around it differently.
    std::vector<TpsRect> bands;
    TpsBlockNode* node = this;
    int before = oldHeight;
    while (TpsBlockNode* parent = AsBlock(node->Parent())) {
        const int dy = node->Height() - before;
        if (dy == 0) break;
        const int parentBefore = parent->Height();
        const bool stacks = parent->StacksChildren();
        if (stacks) {
            Editor().Manager().NoteBlocksMoved(dy);
            const int below = node->AbsoluteTop() + before;
            const int index = parent->IndexOfChild(node);
            for (int i = index + 1; i < parent->ChildCount(); ++i) {
                TpsWindow* sibling = parent->Child(i);
                if (!sibling->Flags.GetFlag(wfFloating))
                    sibling->SetPos(sibling->Left(), sibling->Top() + dy);
            }
            for (size_t k = 0; k < floats.size(); ++k) {
                TpsWindow* child = floats[k]->Owner;
                while (child && child->Parent() != parent)
                    child = child->Parent();
                if (moved[k] || !child || parent->IndexOfChild(child) <= index) continue;
                floats[k]->SetPos(floats[k]->Left(), floats[k]->Top() + dy);
                moved[k] = 1;
            }
            bands.push_back({parent->AbsoluteLeft(), below + std::min(0, dy), parent->AbsoluteRight(), 0});
        }
        const int parentTop = parent->AbsoluteTop();
        parent->RealignAfterChildChange();
        if (stacks) bands.back().Bottom = parentTop + std::max(parentBefore, parent->Height()) - 1;
        node = parent;
        before = parentBefore;
    }
    for (size_t k = 0; k < floats.size(); ++k) {
        if (moved[k]) continue;
        const TpsRect r = floats[k]->GetAbsoluteRect();
        for (const TpsRect& band : bands)
            if (r.Right >= band.Left && r.Left <= band.Right && r.Bottom >= band.Top && r.Top <= band.Bottom)
                return false;
    }
    // The caret of a line that moved goes with it.
    TpsWindowManager& manager = Editor().Manager();
    if (TpsWindow* focused = manager.FocusedNode(); focused && !IsSelfOrAncestorOf(focused)) {
        TpsMessage retake(mkInternal, pscRetakeCursor, focused);
        retake.FreeAfterDispatch = false;
        manager.Send(retake);
    }
    return true;
}

void TpsBlockNode::MergeWithPrevious() {
    // Only a block of text joins: the content of a block that holds blocks (a list, a div of
    // paragraphs, a table in a div) would put those blocks into a line of text. The text line right
    // before the block on the page takes its content, never a block around it; an empty block
    // right before, which has no line, takes it at its end tag. A row, a table or a list holds no
    // text of its own to take it (text there does not read back as it was), and loose text of the
    // page has no block to join.
    if (HoldsBlocks()) return;
    TpsTextNode* line = TpsTextNode::LineBeside(*this, false);
    TpsBlockNode* previous = line ? AsBlock(line->Parent()) : FindBlock(false);
    if (!previous || previous->IsRoot() || (!line && previous->IsAncestorOf(this))) return;
    if (const int code = previous->BlockTagCode();
        code == tcTr || code == tcTable || code == tcUl || code == tcOl)
        return;
    if (line && !line->MarkEnd(7)) return;
    std::string merged = previous->BlockClass();
    Editor().OnMergeBlocks(previous->BlockClass(), BlockClass(), previous->IsBlockOfCode(tcUnknown),
                           IsBlockOfCode(tcUnknown), merged);
    // Joined to the loose line before it, the block's text keeps a loose line after it apart.
    const bool keepApart =
        line && line->Parent() == Parent() && TpsTextNode::LooseLineAfter(*this, *Parent());
    if (!IsUnpacked()) Unpack();
    TpsDataChunk& c = *Own;
    TpsElement* start = c.Head();
    TpsElement* end = c.Tail();
    c.InsertMarker(1, start, false);
    c.InsertMarker(3, start, false);
    c.InsertMarker(4, start, true);
    c.InsertMarker(5, end, false);
    if (keepApart) c.EndLineBefore(end->Prev, Editor().StyleCallbacks());
    c.InsertMarker(2, end, true);
    c.InsertMarker(6, end, true);
    if (!line) {
        PostCommand(MessageTo(previous, pscUnpack), false);
        PostCommand(MessageTo(previous, pscMarkerBeforeEndTag, 7), false);
    }
    // The merge changes the two blocks only: the nearest block holding both lays out just the
    // children they stand in (the whole document when it cannot).
    TpsWindow *towardPrevious = nullptr, *towardThis = nullptr;
    auto* holder =
        previous->IsAncestorOf(this)
            ? nullptr
            : AsBlock(TpsWindow::CommonAncestorChildren(previous, this, towardPrevious, towardThis));
    TpsEditTarget target;
    if (holder && towardPrevious && towardThis &&
        holder->EditRange(holder->IndexOfChild(towardPrevious), holder->IndexOfChild(towardThis),
                          target.First, target.Last))
        target.Holder = holder;
    target.PostStart(*this);
    auto to = [&](int code) { return target.Message(code); };
    auto klass = to(pscSetBlockClass);
    klass->SetParam(1, 7);
    klass->Text = merged;
    PostCommand(std::move(klass), false);
    auto move = to(pscMoveBetweenMarkers);
    move->SetParam(1, 1);
    move->SetParam(2, 2);
    move->SetParam(3, 7);
    PostCommand(std::move(move), false);
    for (int marker : {3, 5}) {
        auto drop = to(pscDeleteBetweenMarkers);
        drop->SetParam(1, marker);
        drop->SetParam(2, marker + 1);
        PostCommand(std::move(drop), false);
    }
    PostCommand(to(pscRelayout), false);
    // This node is freed while the queue is worked: nothing of it is touched afterwards.
    PostCommand(to(pscNoOperation2), true);
}

void TpsBlockNode::SplitBlockAtMarker(TpsMessage& m) {
    TpsDataChunk& c = *Own;
    const bool multipleEmpty = Editor().EditingOptions().AllowMultipleEmptyBlocks;
    TpsElement* marker = c.FindMarker(m.GetParam(1), true);
    TpsElement* start = c.FindBlockStart(marker, false);
    TpsElement* end = start ? c.FindMatchingTag(start, nullptr) : nullptr;
    const bool before = start && HasCharOrImage(start->Next, marker);
    bool after = false;
    for (TpsElement* e = marker->Next; e && e != end; e = e->Next)
        if (TpsDataChunk::IsNonBlankChar(e)) after = true;
    bool split = start && end;
    if (split && !before) {
        // No second empty block above an empty one.
        TpsElement* previousEnd = start->Prev;
        while (previousEnd && !TpsDataChunk::IsBlockTag(previousEnd))
            previousEnd = previousEnd->Prev;
        if (!multipleEmpty && TpsDataChunk::IsBlockEndTag(previousEnd)) {
            TpsElement* previousStart = c.FindMatchingTag(previousEnd, nullptr);
            if (previousStart && !HasCharOrImage(previousStart->Next, previousEnd)) split = false;
        }
    } else if (split && after) {
        // The blanks after the marker stay at the end of the first block; a nested block (a
        // table after the text) begins the second one, so the marker never enters it.
        TpsElement* first = marker->Next;
        while (first && !TpsDataChunk::IsNonBlankChar(first) && !TpsDataChunk::IsBlockTag(first))
            first = first->Next;
        c.MoveBefore(marker, first);
    } else if (split && !multipleEmpty) {
        // The next block, when it is empty, takes the cursor instead of a new one.
        TpsElement* next = end->Next;
        while (next && IsSkippableElement(next))
            next = next->Next;
        if (TpsDataChunk::IsBlockStartTag(next)) {
            TpsElement* nextEnd = c.FindMatchingTag(next, nullptr);
            if (nextEnd && !HasCharOrImage(next->Next, nextEnd)) {
                c.MoveCursor(next, true);
                split = false;
            }
        }
    }
    if (split) {
        c.MoveCursor(marker, true);
        if (m.BoolArg) SetClass(start, m.ClassBefore);
        c.SplitInlineTagsAt(marker);
        c.InsertAt(CopyElement(end, true), marker, false);
        TpsElement* second = CopyElement(start, true);
        c.InsertAt(second, marker, true);
        if (m.BoolArg) SetClass(second, m.ClassAfter);
    }
    if (!m.BoolArg2) c.RemoveMarker(m.GetParam(1), true);
    // Enter (the split that sets classes) gives the cursor a line before a nested block.
    if (split && m.BoolArg) HoldLineForCursor(c);
}

void TpsBlockNode::SplitAtMarker(int markerId) {
    TpsDataChunk& c = *Own;
    for (;;) {
        TpsFocusGuard guard(c);
        if (!c.FocusMarkedBlock(markerId)) return;
        TpsElement* start = c.Head();
        TpsElement* end = c.Tail();
        if (!TpsDataChunk::IsBlockStartTag(start) || !TpsDataChunk::IsBlockEndTag(end)) return;
        const int code = TpsDataChunk::CodeOf(start);
        if (code == tcTd || code == tcTh) return;
        TpsElement* marker = c.FindMarker(markerId, true);
        const bool emptyBefore = OnlySkippableStrictly(start, marker);
        const bool emptyAfter = OnlySkippableStrictly(marker, end);
        c.Unfocus();
        if (emptyBefore) {
            c.MoveBefore(marker, start);
            if (emptyAfter) c.DeleteRange(start, end);
        } else if (emptyAfter) {
            c.MoveAfter(marker, end);
        } else {
            c.SplitInlineTagsAt(marker);
            c.InsertAt(CopyElement(end, true), marker, false);
            c.InsertAt(CopyElement(start, true), marker, true);
        }
    }
}

void TpsBlockNode::PassMouseDownTo(TpsDocumentNode& line, TpsMessage& m) {
    const TpsPoint local = line.ToWindowPoint({AbsoluteLeft() + m.X, AbsoluteTop() + m.Y});
    std::unique_ptr<TpsMessage> copy = m.Clone(&line);
    copy->SetPosition(local.X, local.Y);
    // The mouse-down came as a query (the caller reads whether it was taken): so goes the copy.
    copy->FreeAfterDispatch = false;
    Editor().Manager().PostQuery(*copy);
    Editor().Manager().ProcessMessages();
    if (copy->WasHandled()) m.MarkHandled(this);
}

void TpsBlockNode::InsertBr() {
    TpsDataChunk& c = *Own;
    TpsElement* cursor = c.SearchCursor(true);
    auto passable = [](const TpsElement* e) {
        return TpsDataChunk::IsBlankChar(e) || TpsDataChunk::IsMarker(e) ||
               (TpsDataChunk::IsTag(e) && !TpsDataChunk::IsBlockTag(e) && TpsDataChunk::CodeOf(e) != tcBr &&
                !TpsDataChunk::IsImageTag(e));
    };
    if (!Editor().EditingOptions().AllowMultipleLineBreaks) {
        TpsElement* e = cursor->Prev;
        while (e && passable(e))
            e = e->Prev;
        if (TpsDataChunk::CodeOf(e) == tcBr) return;
        e = cursor->Next;
        while (e && passable(e))
            e = e->Next;
        if (TpsDataChunk::CodeOf(e) == tcBr) {
            TpsElement* br = e;
            TpsElement* next = br->Next;
            while (next && !TpsDataChunk::IsBlockTag(next) && !TpsDataChunk::IsNonBlankChar(next))
                next = next->Next;
            if (TpsDataChunk::IsNonBlankChar(next))
                c.MoveCursor(next, false);
            else
                c.MoveCursor(br, true);
            return;
        }
    }
    c.InsertTagAt(std::make_unique<TpsHtmlTag>(Editor().StyleCallbacks(), tkEmpty, tcBr), cursor, false);
    HoldLineForCursor(c);
}

void TpsBlockNode::DropAtBar(int elementId) {
    const TpsDropMode mode = Drop;
    Drop = TpsDropMode::None;
    if (mode == TpsDropMode::None) return;
    if (!IsUnpacked()) Unpack();
    TpsDataChunk& c = *Own;
    TpsElement* start = c.Head();
    TpsElement* end = c.Tail();
    const int code = TpsDataChunk::CodeOf(start);
    const bool cell = code == tcTd || code == tcTh;
    bool wrap = false;
    if (cell)
        wrap = mode == TpsDropMode::Before ? !TpsDataChunk::IsTagOf(start->Next, tcDiv, tkStart)
                                           : !TpsDataChunk::IsTagOf(end->Prev, tcDiv, tkEnd);
    // A centred block of images only takes the image as it is.
    bool imageBlock = TextAlign() == static_cast<int>(TpsTextAlign::Center);
    for (TpsElement* e = start->Next; imageBlock && e && e != end; e = e->Next)
        imageBlock = TpsDataChunk::IsImageTag(e) || TpsDataChunk::IsCustomTag(e) ||
                     TpsDataChunk::IsCursor(e) || TpsDataChunk::IsMarker(e);

    auto post = [&](std::unique_ptr<TpsMessage> msg) { PostCommand(std::move(msg), false); };
    post(RootMessage(pscNoOperation1));
    post(RootMessage(pscUnpack));
    auto mark = RootMessage(pscMarkersAroundElement);
    mark->ElementId = elementId;
    mark->SetParam(1, 1);
    mark->SetParam(2, 2);
    post(std::move(mark));
    TpsElement* anchorStart = cell && !wrap ? start->Next : start;
    TpsElement* anchorEnd = cell && !wrap ? end->Prev : end;
    for (int id : {3, 4, 5}) {
        if (id == 3 && imageBlock) continue;
        if (mode == TpsDropMode::Before)
            c.InsertMarker(id, anchorStart, true);
        else
            c.InsertMarker(id, anchorEnd, false);
    }
    if (!imageBlock) {
        auto split = RootMessage(pscSplitBlockAtMarker1);
        split->SetParam(1, 3);
        post(std::move(split));
        auto align = RootMessage(pscAlignMarkedBlock);
        align->SetParam(1, 4);
        align->Alignment = static_cast<uint8_t>(TpsTextAlign::Center);
        post(std::move(align));
    }
    auto move = RootMessage(pscMoveBetweenMarkers);
    move->SetParam(1, 1);
    move->SetParam(2, 2);
    move->SetParam(3, 4);
    move->BoolArg = true;
    post(std::move(move));
    auto empty = RootMessage(pscDeleteEmptyBlock);
    empty->SetParam(1, 1);
    empty->SetParam(2, 5);
    post(std::move(empty));
    for (int id : {1, 2}) {
        auto remove = RootMessage(pscRemoveMarker);
        remove->SetParam(1, id);
        post(std::move(remove));
    }
    if (wrap) {
        auto div = std::make_unique<TpsHtmlTag>(Editor().StyleCallbacks(),
                                                "<div style=\"margin:0px;padding:0px;border:0px\">");
        c.InsertTagAt(std::move(div), start, true);
        c.InsertTagAt(std::make_unique<TpsHtmlTag>(Editor().StyleCallbacks(), tkEnd, tcDiv), end, false);
    }
    post(RootMessage(pscRelayout));
    post(RootMessage(pscRequestWork0));
    auto dropped = RootMessage(pscImageDropped);
    dropped->ElementId = elementId;
    post(std::move(dropped));
    PostCommand(RootMessage(pscNoOperation2), true);
}

void TpsBlockNode::PaintBlock(TpsAbstractCanvas& canvas) {
    const int left = AbsoluteLeft(), top = AbsoluteTop();
    const int w = Width(), h = Height();
    if (Drop == TpsDropMode::None) {
        if (BarPainted) {
            PaintBackground(canvas, 0, 0, w - 1, std::min(1, h - 1));
            PaintBackground(canvas, 0, std::max(0, h - 2), w - 1, h - 1);
            BarPainted = false;
        }
        TpsWindow::Paint(canvas, true);
    } else {
        TpsWindow::Paint(canvas, true);
        const TImageDragging& dragging = Editor().ImageDragging();
        const int length = RoundHalfEven(w / 100.0 * dragging.ImageDragTargetBarWidth());
        const int inset = (w - length) / 2;
        canvas.Brush().Color = ResolveSystemColor(dragging.ImageDragTargetBarColor());
        const int barTop = Drop == TpsDropMode::Before ? top : top + h - 2;
        if (length > 0) canvas.FillRect(left + inset, barTop, left + inset + length - 1, barTop + 1);
        if (Drop == TpsDropMode::Before)
            PaintBackground(canvas, 0, std::max(0, h - 2), w - 1, h - 1);
        else
            PaintBackground(canvas, 0, 0, w - 1, std::min(1, h - 1));
        BarPainted = true;
    }
    PaintBorders(canvas);
}

void TpsBlockNode::PaintBorders(TpsAbstractCanvas& canvas) {
    canvas.DrawBorders(GetAbsoluteRect(), {MarginLeft, MarginTop, MarginRight, MarginBottom}, BorderStyle,
                       Color, BorderColor, {BorderLeft, BorderTop, BorderRight, BorderBottom});
}

void TpsBlockNode::Paint(TpsAbstractCanvas& canvas, bool paintChildren) {
    if (!paintChildren) return;
    PaintBlock(canvas);
}

void TpsBlockNode::PaintBackground(TpsAbstractCanvas& canvas, int left, int top, int right, int bottom) {
    TpsBlockNode* parent = AsBlock(Parent());
    // A transparent block shows its parent; so does one of its parent's colour, whose parent
    // paints the same pixels (a partial repaint would otherwise leave stale pixels).
    if (parent && (Color == pscTransparent || Color == parent->Color)) {
        parent->PaintBackground(canvas, left + Left(), top + Top(), right + Left(), bottom + Top());
        return;
    }
    if (Color == pscTransparent) return;
    const int absLeft = AbsoluteLeft(), absTop = AbsoluteTop();
    const bool whole = left == 0 && top == 0 && right == Width() - 1 && bottom == Height() - 1;
    if (!whole) canvas.PushClipRect(absLeft + left, absTop + top, absLeft + right, absTop + bottom);
    canvas.Brush().Color = ResolveSystemColor(Color);
    canvas.FillRect(absLeft + MarginLeft + BorderLeft, absTop + MarginTop + BorderTop,
                    absLeft + Width() - 1 - MarginRight - BorderRight,
                    absTop + Height() - 1 - MarginBottom - BorderBottom);
    if (!whole) canvas.PopClipRect();
}

// ---- TpsDivNode

TpsDivNode::~TpsDivNode() {
    ReleaseSnapshotPiece();
    FreeElement(Start);
    FreeElement(End);
}

void TpsDivNode::GetBlockRange(TpsBlockRangeData& range) {
    range.StartNode = this;
    range.StartId = Start ? static_cast<int>(Start->Id) : 0;
    range.EndNode = this;
    range.EndId = End ? static_cast<int>(End->Id) : 0;
}

void TpsDivNode::HandleMessage(TpsMessage& m) {
    TpsBlockNode::HandleMessage(m);
    if (m.WasHandled()) return;
    if (m.Kind == mkMouse && m.Code == pscMouseDown && m.Buttons && m.Buttons->Left) {
        // The descendant at the click's height takes the click (the root's when none is there).
        const int absX = AbsoluteLeft() + m.X, absY = AbsoluteTop() + m.Y;
        TpsDocumentNode* target = NearestTextNodeTo(absX, absY);
        if (!target) target = RootNode()->NearestTextNodeTo(absX, absY);
        if (target && target != this) PassMouseDownTo(*target, m);
        return;
    }
    if (m.Kind == mkInternal && (m.Code == pscFirstPosition || m.Code == pscLastPosition)) {
        auto* data = dynamic_cast<TpsSelectionPointData*>(m.Data);
        TpsElement* tag = m.Code == pscFirstPosition ? Start : End;
        if (data && tag) {
            data->Point = {this, static_cast<int>(tag->Id)};
            m.MarkHandled(this);
        }
    }
}

void TpsDivNode::Paint(TpsAbstractCanvas& canvas, bool paintChildren) {
    if (!paintChildren || !IsOnCanvas(canvas)) return;
    PaintBackground(canvas, 0, 0, Width() - 1, Height() - 1);
    PaintBlock(canvas);
}

// A class or inline style the sheet does not hold (id -1) stays as the tag has it: dropping it
// would lose what the document says.
const TpsStyle* TpsDivNode::SheetClassStyle() {
    return Start && ClassStyleId != -1 ? Editor().StyleSheet().GetStyle(ClassStyleId) : nullptr;
}

TpsStyle* TpsDivNode::SheetInlineStyle() {
    return Start && InlineStyleId != -1 ? Editor().StyleSheet().GetStyle(InlineStyleId) : nullptr;
}

void TpsDivNode::WriteBackStyles() {
    if (!Start) return;
    TpsHtmlTag& tag = *Start->Tag;
    if (const TpsStyle* style = SheetClassStyle()) tag.SetAttribute("class", style->Name);
    if (TpsStyle* style = SheetInlineStyle()) tag.SetAttribute("style", style->GetInlineDeclarations());
}

std::string TpsDivNode::HeldClass() {
    if (const TpsStyle* style = SheetClassStyle()) return style->Name;
    return Start ? Start->Tag->GetAttribute("class") : std::string();
}

std::string TpsDivNode::HeldInlineStyle() {
    if (TpsStyle* style = SheetInlineStyle()) return style->GetInlineDeclarations();
    return Start ? Start->Tag->GetAttribute("style") : std::string();
}

std::unique_ptr<TpsDataChunk> TpsDivNode::GetChunk(bool copy) {
    if (IsUnpacked()) return TpsDocumentNode::GetChunk(copy);
    if (!copy) ReleaseSnapshotPiece();
    WriteBackStyles();
    auto chain = std::make_unique<TpsDataChunk>();
    std::unique_ptr<TpsDataChunk> inner = TpsDocumentNode::GetChunk(copy);
    if (Start) chain->Append(copy ? CopyElement(Start, false) : Start);
    chain->InsertChunk(*inner, nullptr, true);
    if (End) chain->Append(copy ? CopyElement(End, false) : End);
    if (!copy) Start = End = nullptr;
    return chain;
}

void TpsDivNode::BuildSnapshotPiece(TpsChainPiece& piece) {
    piece.Source = this;
    AddChildPieces(piece);
}

void TpsDivNode::SnapshotEnds(std::unique_ptr<TpsDataChunk>& head, std::unique_ptr<TpsDataChunk>& tail) {
    head = StartTagCopy();
    tail = std::make_unique<TpsDataChunk>();
    if (End) tail->Append(CopyElement(End, false));
}

std::unique_ptr<TpsDataChunk> TpsDivNode::StartTagCopy() {
    auto chain = std::make_unique<TpsDataChunk>();
    if (!Start) return chain;
    chain->Append(CopyElement(Start, false));
    // The copy takes the class and inline style the node holds, as GetChunk writes them back; the
    // node's own tag stays as it is, so a snapshot (one is taken before every edit, cursor moves
    // included) or a query at the cursor changes no tag of the document.
    TpsHtmlTag& tag = *chain->Head()->Tag;
    tag.OnChange = nullptr;
    if (SheetClassStyle()) tag.SetAttribute("class", HeldClass());
    if (SheetInlineStyle()) tag.SetAttribute("style", HeldInlineStyle());
    return chain;
}

void TpsDivNode::MarkSelection(TpsSelectionWalk& walk, TpsWindow* fromChild, TpsWindow* toChild) {
    ForgetSnapshotPiece();
    auto visit = [&](TpsElement* e) {
        if (!e || walk.Done()) return;
        bool selected = e->Selected != 0;
        if (walk.Visit(static_cast<int>(e->Id), selected)) {
            e->Selected = selected ? 1 : 0;
            if (walk.Invalidate) Editor().Manager().InvalidateWindow(this, true);
        }
    };
    visit(Start);
    const int from = fromChild ? IndexOfChild(fromChild) : 0;
    const int to = toChild ? IndexOfChild(toChild) : ChildCount() - 1;
    for (int i = std::max(0, from); i <= to && i < ChildCount() && !walk.Done(); ++i)
        if (auto* node = dynamic_cast<TpsDocumentNode*>(Child(i)); node && !node->Flags.GetFlag(wfFloating))
            node->MarkSelection(walk, nullptr, nullptr);
    visit(End);
}

int TpsDivNode::CompareElements(int a, int b) const {
    if (a == b) return 0;
    return Start && a == static_cast<int>(Start->Id) ? -1 : 1;
}

bool TpsDivNode::ElementBeforeChild(int elementId, const TpsWindow*) const {
    return Start && elementId == static_cast<int>(Start->Id);
}

std::unique_ptr<TpsDataChunk> TpsDivNode::GetSelectedChunk() {
    std::unique_ptr<TpsDataChunk> chain = TpsBlockNode::GetSelectedChunk();
    if (IsRoot()) return chain;
    const bool tagsSelected = (Start && Start->Selected) || (End && End->Selected);
    if (chain->Count() > 2 || tagsSelected) return chain;
    return std::make_unique<TpsDataChunk>();
}

void TpsDivNode::LayoutChunk(TpsDataChunk& chain) {
    TpsDocumentNode::LayoutChunk(chain);
    // Cursors and markers in front of the start tag go into the block; blanks are dropped.
    auto leading = std::make_unique<TpsDataChunk>();
    while (chain.Head() && IsSkippable(chain.Head())) {
        TpsElement* e = chain.Head();
        chain.Unlink(e, false);
        if (IsLeadingBlank(e))
            FreeElement(e);
        else
            leading->Append(e);
    }
    PsAssert(TpsDataChunk::IsBlockStartTag(chain.Head()),
             "TpsDivNode.LayoutChunk: the chain starts no block");
    std::unique_ptr<TpsDataChunk> block, inner;
    chain.CutBlockContent(chain.Head(), block, inner);
    inner->InsertChunkAtHead(*leading);
    CellContainer(*inner);
    inner->TrimBlanks(false);

    InitStyleStack();
    // What follows the block starts from the context the block started from: loose text after a
    // heading or a paragraph is drawn in its parent's style, never in the block's own.
    StyleStack().SaveState(2);
    TpsElement* start = block->Head();
    TpsElement* end = block->Tail();
    PushTagStyles(*start);
    StyleStack().SaveState(1);
    block->Unlink(start, false);
    block->Unlink(end, false);
    FreeElement(Start);
    FreeElement(End);
    Start = start;
    End = end;

    ComputeBoxMetrics(true, true, true);
    ReadBackgroundColor();
    if (!IsUnpacked()) {
        int left = 0, top = 0, width = 0;
        if (auto* parent = dynamic_cast<TpsBlockNode*>(Parent()))
            parent->GetVerticalMetrics(left, top, width);
        SetBounds(left, top, width, FrameTop + FrameBottom);
        AfterLayout();
        const TpsCSSAttributeList& list = ComputedAttributes();
        if (list.HasAttribute(ciClear)) ClearFloats(static_cast<int>(GetAttributeValue(list, ciClear)));
    }
    BeforeLayout(*inner);
    CreateChildNodes(*inner, *this);
    AddLineIfEmpty();
    Realign();
    Flags.SetFlag(wfBeingLaidOut, false);
    if (!inner->IsEmpty()) throw EpsHtmlEditException("TpsDivNode.LayoutChunk: div could not be layouted!");
}

void TpsDivNode::ClearFloats(int clear) {
    if (clear < 1 || clear > 3) return;
    for (TpsWindow* w : Root()->FloatingWindows()) {
        const int side = FloatSideOf(w);
        if (!((side == 1 && (clear & 1)) || (side == 2 && (clear & 2)))) continue;
        const int top = AbsoluteTop();
        if (RectsOverlap(AbsoluteLeft(), top, AbsoluteRight(), top, w->AbsoluteLeft(), w->AbsoluteTop(),
                         w->AbsoluteRight(), w->AbsoluteBottom()))
            SetPos(Left(), Top() + w->AbsoluteBottom() + 1 - top);
    }
}

// ---- the block kinds

TpsDocumentNode* TpsParagraphNode::CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent) {
    return ChunkStartsWithBlock(chunk, tcP) ? AddNodeTo<TpsParagraphNode>(parent) : nullptr;
}

TpsDocumentNode* TpsExplicitDivNode::CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent) {
    return ChunkStartsWithBlock(chunk, tcDiv) ? AddNodeTo<TpsExplicitDivNode>(parent) : nullptr;
}

TpsDocumentNode* TpsBlockQuoteNode::CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent) {
    return ChunkStartsWithBlock(chunk, tcBlockquote) ? AddNodeTo<TpsBlockQuoteNode>(parent) : nullptr;
}

TpsDocumentNode* TpsHeadingNode::CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent) {
    const int code = FirstBlockTagCode(chunk);
    return code >= tcH1 && code <= tcH6 ? AddNodeTo<TpsHeadingNode>(parent) : nullptr;
}

} // namespace vorn
