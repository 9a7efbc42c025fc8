// The span lists, the block, the table and the enclosing blocks at the cursor.

#include "htmledit/control/psSpanLists.h"

#include "htmledit/chain/psCommonAttributeFinder.h"
#include "htmledit/chain/psDataChunk.h"
#include "htmledit/chain/psTableDataAccess.h"
#include "htmledit/control/psHTMLEditBase.h"
#include "htmledit/nodes/psBlockNode.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psTableNode.h"
#include "htmledit/nodes/psTextNode.h"

namespace vorn {

// ---- TpsSpanList

TpsMarkupTag& TpsSpanList::Spans(int index) const {
    PsAssert(index >= 0 && index < Count(), "TpsSpanList.Spans: index out of range");
    return *Spans_[static_cast<size_t>(index)].Tag;
}

int TpsSpanList::ElementId(int index) const {
    PsAssert(index >= 0 && index < Count(), "TpsSpanList.ElementId: index out of range");
    return Spans_[static_cast<size_t>(index)].ElementId;
}

std::string TpsSpanList::GetSpanText(int index) const {
    return Spans(index).GetText();
}

int TpsSpanList::IndexOfTagName(std::string_view name) const {
    for (int i = 0; i < Count(); ++i)
        if (Spans_[static_cast<size_t>(i)].Tag->Name() == name) return i;
    return -1;
}

int TpsSpanList::IndexOfTagText(std::string_view text) const {
    for (int i = 0; i < Count(); ++i)
        if (Spans_[static_cast<size_t>(i)].Tag->GetText() == text) return i;
    return -1;
}

// Compares addresses, not texts: two spans may carry the same tag text, and SpanChanged must find
// the one that raised the event.
int TpsSpanList::IndexOfTag(const TpsMarkupTag* tag) const {
    for (int i = 0; i < Count(); ++i)
        if (Spans_[static_cast<size_t>(i)].Tag.get() == tag) return i;
    return -1;
}

TpsMarkupTag* TpsSpanList::SpanOf(std::string_view name) const {
    const int index = IndexOfName(name);
    return index < 0 ? nullptr : Spans_[static_cast<size_t>(index)].Tag.get();
}

// A text that no span has does nothing. The virtual Changed gives the flags their meaning: the
// cursor list passes them on as span attributes, the selection list removes the tag.
void TpsSpanList::ChangeSpan(std::string_view tagText, uint8_t flagA, uint8_t flagB) {
    const int index = IndexOfTagText(tagText);
    if (index >= 0) Changed(index, flagA, flagB);
}

// The base just checks the index. Both overrides call it first, so a bad index fails before the
// editor is touched.
void TpsSpanList::Changed(int index, uint8_t, uint8_t) {
    PsAssert(index >= 0 && index < Count(), "TpsSpanList.Changed: index out of range");
}

// The handler keeps the addresses of the tag and of the list. The tag's address survives growth of
// the vector, which moves the unique_ptr and not the tag; the list's address holds because the
// class cannot be copied.
void TpsSpanList::AddSpan(std::unique_ptr<TpsMarkupTag> tag, int elementId) {
    TpsMarkupTag* raw = tag.get();
    raw->OnChange = [this, raw](TpsMarkupTagParser&) { SpanChanged(*raw); };
    Spans_.push_back({std::move(tag), elementId});
}

// Sends the new text to the document element that has the span's id. The edit travels as a posted
// message between the same unpack and relayout messages that SetAlignment uses, and the queue is
// worked off before the call returns.
void TpsSpanList::SpanChanged(TpsMarkupTag& tag) {
    TpsDocumentLock lock(Editor.Lock());
    const int index = IndexOfTag(&tag);
    PsAssert(index >= 0, "TpsSpanList.SpanChanged: the tag is not in the list");
    TpsWindow* root = Editor.Root();
    if (!root) return;
    const int elementId = ElementId(index);
    const std::string text = tag.GetText();
    TpsWindowManager& manager = Editor.Manager();
    // The order matters: the tag is replaced after pscUnpack and before pscRelayout. Of the six
    // messages only pscReplaceTag carries the element id and the text.
    for (int code :
         {pscNoOperation1, pscUnpack, pscReplaceTag, pscRelayout, pscRequestWork0, pscNoOperation2}) {
        auto m = TpsMessage::Create(mkInternal, code, root);
        if (code == pscReplaceTag) {
            m->ElementId = elementId;
            m->Text = text;
        }
        manager.Post(std::move(m));
    }
    manager.ProcessMessages();
    Editor.ProcessDeferredWork();
}

TpsSpansAroundCursorList::TpsSpansAroundCursorList(TpsHTMLEditBase& editor, const TpsDataChunk& chain)
    : TpsSpanList(editor) {
    // The tag is copied because the chain may be a temporary: TpsBlock::Refresh drops its chain
    // when it returns, while the list lives on. The element id is what still ties the copy to the
    // document.
    chain.WalkFromCursor([this](TpsElement* tag, int) {
        if (TpsDataChunk::IsTag(tag))
            AddSpan(std::make_unique<TpsHtmlTag>(*tag->Tag), static_cast<int>(tag->Id));
    });
}

void TpsSpansAroundCursorList::Changed(int index, uint8_t flagA, uint8_t flagB) {
    TpsSpanList::Changed(index, flagA, flagB);
    Editor.SetSpanAttributes(index, flagA != 0, flagB != 0);
}

TpsSpansAroundSelectionList::TpsSpansAroundSelectionList(TpsHTMLEditBase& editor) : TpsSpanList(editor) {
    // Without a selection or a root the list stays empty.
    if (!editor.HasSelection() || !editor.Root()) return;
    auto whole = editor.Root()->GetChunk(true);
    for (const std::string& text : whole->CommonInlineTags(&editor.StyleSheet()))
        AddSpan(std::make_unique<TpsMarkupTag>(text, false, false, false), 0);
}

void TpsSpansAroundSelectionList::Changed(int index, uint8_t flagA, uint8_t flagB) {
    TpsSpanList::Changed(index, flagA, flagB);
    // The flags play no part here: a change through this list means that the tag is taken off the
    // selected text.
    Editor.RemoveTagFromSelection(GetSpanText(index));
}

TpsCustomTagsAroundCursorList::TpsCustomTagsAroundCursorList(TpsHTMLEditBase&, const TpsDataChunk& chain) {
    TpsElement* custom = chain.CustomTagBeforeCursor();
    if (custom && TpsDataChunk::IsCustomStartTag(custom))
        CustomTag = std::make_unique<TpsMarkupTag>(custom->Tag->CustomTagText, false, false, false);
}

// ---- TpsBlock

TpsBlock::~TpsBlock() = default;

// Asks the focused line by message and reads the answer from IntArg after Send returns. The
// message lives on the stack, so FreeAfterDispatch must be false or the dispatcher would free it.
int TpsBlock::GetAlignment() {
    TpsDocumentLock lock(Editor.Lock());
    TpsWindow* focused = Editor.Manager().FocusedNode();
    if (!focused) return 0;
    TpsMessage m(mkInternal, pscLineTextAlign, focused);
    m.FreeAfterDispatch = false;
    Editor.Manager().Send(m);
    return m.IntArg;
}

void TpsBlock::SetAlignment(int value) {
    TpsDocumentLock lock(Editor.Lock());
    // Tested before the snapshot, so that setting the present alignment adds no undo step.
    if (Editor.ReadOnly() || !Editor.Root() || value == GetAlignment()) return;
    // The snapshot has to come before the messages below, which change the document.
    Editor.SaveUndoSnapshot();
    Editor.EndImageSelection();
    if (TpsTextSelection* selection = Editor.TextSelection()) selection->Clear(true);
    TpsWindowManager& manager = Editor.Manager();
    manager.RepaintInvalid();
    TpsWindow* root = Editor.Root();
    for (int code :
         {pscNoOperation1, pscUnpack, pscAlignCursorBlock, pscRelayout, pscRequestWork0, pscNoOperation2}) {
        auto m = TpsMessage::Create(mkInternal, code, root);
        m->Alignment = static_cast<uint8_t>(value);
        manager.Post(std::move(m));
    }
    manager.ProcessMessages();
    Editor.ProcessDeferredWork();
}

// Refresh sets Spans on each path, even without a cursor block, so the dereference holds.
TpsSpansAroundCursorList& TpsBlock::SpansAroundCursor() {
    TpsDocumentLock lock(Editor.Lock());
    if (!Spans) Refresh(false);
    return *Spans;
}

// Starts with an empty chain, so without a cursor block the span list is built but empty. In that
// case, and when full is false, the custom tags and the block fields stay as they were.
void TpsBlock::Refresh(bool full) {
    TpsDocumentLock lock(Editor.Lock());
    auto* block = dynamic_cast<TpsBlockNode*>(Editor.GetCursorNode());
    std::unique_ptr<TpsDataChunk> chain = std::make_unique<TpsDataChunk>();
    if (block) {
        // The span and custom-tag walks go back from the cursor: the chain up to the cursor's line
        // will do (a cell's line before a table of the whole page copies no table).
        if (TpsWindow* line = Editor.Manager().FocusedNode()) chain = block->ChainThrough(*line);
        // The shorter chain serves only if it holds the cursor; otherwise the whole block is
        // copied.
        if (!chain->SearchCursor(false)) chain = block->GetChunk(true);
    }
    Spans = std::make_unique<TpsSpansAroundCursorList>(Editor, *chain);
    if (!full || !block) return;
    CustomTags = std::make_unique<TpsCustomTagsAroundCursorList>(Editor, *chain);
    BlockClass = block->BlockClass();
    BlockTagCode = block->BlockTagCode();
    BlockId = block->BlockId();
    InlineStyle = block->InlineStyleText();
}

// ---- TpsTable

bool TpsTable::RefreshFromNodes(TpsTableNode& table) {
    auto* line = dynamic_cast<TpsTextNode*>(Editor.Manager().FocusedNode());
    // The short way needs a focused line that holds the cursor and a table that is laid out and
    // not unpacked. When it returns false, Refresh reads the same values from a copy of the chain.
    if (!line || !line->LineChain() || !line->LineChain()->HasCursor() || !table.StartTag() ||
        table.IsUnpacked())
        return false;
    int rows = 0, cursorRow = -1, cursorColumn = -1, firstRowCells = 0;
    for (int r = 0; r < table.ChildCount(); ++r) {
        auto* row = dynamic_cast<TpsTableRowNode*>(table.Child(r));
        if (!row || row->IsUnpacked()) return false;
        for (int c = 0; c < row->ChildCount(); ++c) {
            auto* cell = dynamic_cast<TpsTableCellNode*>(row->Child(c));
            if (!cell || cell->IsUnpacked()) return false;
            // The first cell that contains the line wins; the test on cursorRow skips the search
            // once it is found.
            if (cursorRow < 0 && cell->IsAncestorOf(line)) {
                cursorRow = rows;
                cursorColumn = c;
            }
        }
        // The column count is that of the first row, as in the chain path of Refresh, whatever the
        // later rows hold.
        if (rows == 0) firstRowCells = row->ChildCount();
        ++rows;
    }
    // The fields are written after the walk has accepted all rows and cells, so a return of false
    // leaves them untouched.
    CursorRow = cursorRow;
    CursorColumn = cursorColumn;
    RowCount = rows;
    ColumnCount = firstRowCells;
    // Read as the table's chain would give them, without writing them into the start tag: a
    // cursor move changes nothing in the document.
    ClassName = table.HeldClass();
    InlineStyle = table.HeldInlineStyle();
    Id = table.StartTag()->Tag->GetAttribute("id");
    return true;
}

void TpsTable::Refresh() {
    TpsDocumentLock lock(Editor.Lock());
    TpsTableNode* node = Editor.CursorTable();
    if (!node || RefreshFromNodes(*node)) return;
    // The chain must outlive start, end and access, which refer to its elements.
    auto chain = node->GetChunk(true);
    TpsElement* start = chain->FindTag(tcTable, tkStart, true, nullptr);
    TpsElement* end = start ? chain->FindMatchingTag(start, nullptr) : nullptr;
    if (!start || !end) return;
    TpsTableDataAccess access(chain.get(), start, end, &Editor.StyleSheet(), false);
    CursorRow = access.CursorRow();
    CursorColumn = access.CursorColumn();
    RowCount = access.RowCount();
    ColumnCount = RowCount > 0 ? access.GetRow(0).CellCount() : 0;
    ClassName = start->Tag->GetAttribute("class");
    InlineStyle = start->Tag->GetAttribute("style");
    Id = start->Tag->GetAttribute("id");
}

// ---- TpsBlocksAroundCursorList

void TpsBlocksAroundCursorList::Refresh() {
    TpsDocumentLock lock(Editor.Lock());
    List.Clear();
    TpsWindow* root = Editor.Root();
    // Climbs from the cursor node to the root, which is left out. Windows that are no blocks are
    // passed over, but their parents are still visited.
    for (TpsWindow* w = Editor.GetCursorNode(); w && w != root; w = w->Parent()) {
        auto* block = dynamic_cast<TpsBlockNode*>(w);
        if (!block) continue;
        // A laid-out block's start tag heads its chain: no copy of the chain (of a table around
        // the whole document) for its name.
        auto* div = dynamic_cast<TpsDivNode*>(block);
        if (div && !div->IsUnpacked() && div->StartTag()) {
            List.Add(std::make_unique<TpsMarkupTag>("<" + div->StartTag()->Tag->Name() + ">", false, false,
                                                    false));
            continue;
        }
        // Other blocks need a copy of their chain; its first tag names the block, and elements
        // before that tag are skipped.
        auto chain = block->GetChunk(true);
        TpsElement* head = chain->Head();
        while (head && !TpsDataChunk::IsTag(head))
            head = head->Next;
        if (head)
            List.Add(std::make_unique<TpsMarkupTag>("<" + head->Tag->Name() + ">", false, false, false));
    }
}

} // namespace vorn
