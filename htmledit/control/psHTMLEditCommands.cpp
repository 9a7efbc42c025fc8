// The command pipeline: every editing operation as a short sequence of messages in one frame,
// keys through the key table, typed text, HTML insertion and the clipboard.

#include <QInputMethodEvent>
#include <QKeyEvent>

#include <set>

#include "htmledit/chain/psClipboard.h"
#include "htmledit/control/psHTMLEditBase.h"
#include "htmledit/markup/psHtmlImporter.h"
#include "htmledit/markup/psHtmlParser.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psTextNode.h"
#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"

namespace vorn {

namespace {

// The two UTF-8 bytes of U+00A0, for building text; IsBlank meets the same character in a chain as
// the single code 0xA0.
constexpr const char* Nbsp = "\xC2\xA0";

// True for one character element that is a space, a tab or a no-break space. Tags are never blank,
// so a run of blanks ends at the next tag.
bool IsBlank(const TpsElement* e) {
    return TpsDataChunk::IsChar(e) && (e->Char == ' ' || e->Char == '\t' || e->Char == 0xA0);
}

// A source naming a local file (a path or a "file:" address) rather than a web or mail part.
bool IsLocalSource(const std::string& source) {
    const std::string lower = AsciiLowerCase(source);
    for (const char* scheme : {"http://", "https://", "cid:", "data:", "ftp://"})
        if (lower.starts_with(scheme)) return false;
    // An image without a source names no file, so it does not count as local and CleanPastedHtml
    // leaves it alone.
    return !source.empty();
}

} // namespace

// ---- the frame

void TpsHTMLEditBase::GuardedEdit(const std::function<void()>& edit) {
    // Runs an edit so that a failure leaves the document as it was. Only the outermost call saves
    // and restores; a nested one just runs, and its exception travels up to the outermost, which
    // undoes the whole edit and not only the inner part.
    if (EditDepth > 0) {
        edit();
        return;
    }
    // The destructor counts down on every way out, also after an exception. It lives until the
    // function ends, so the recovery below still runs at depth 1 and a GuardedEdit reached from
    // there does not start a recovery of its own.
    struct TDepth {
        int& Depth;
        explicit TDepth(int& depth) : Depth(depth) { ++Depth; }
        ~TDepth() { --Depth; }
    } depth(EditDepth);
    // Pieces are shared with the tree and copied only where it changes: cheap before every edit.
    std::shared_ptr<const TpsChainPiece> before;
    // The undo list is saved together with the document: a snapshot the failed edit has already
    // added would otherwise remain as a step for a change that never took place.
    TpsUndoList::TState steps = Undos->State();
    const bool presentSaved = PresentStateSaved;
    try {
        if (Root()) before = Root()->SnapshotPiece();
        edit();
    } catch (const std::exception& e) {
        Undos->Restore(std::move(steps));
        PresentStateSaved = presentSaved;
        try {
            // Nothing of the failed edit is trusted: its queued messages, the selection's points,
            // the kept unselect message and the tree itself may name nodes that are gone.
            Mgr->DropQueuedMessages();
            // The queue is emptied and the kept message dropped before the tree is replaced, so
            // that nothing left over from the edit can reach the new nodes.
            KeptImageMessage.reset();
            if (SelectedImage) ImageUnselected(SelectedImage);
            Selection = std::make_unique<TpsTextSelection>(*this);
            // Without a root at the start there is no piece to return to, and the tree is left
            // alone. Otherwise the piece is copied into a new chain, the root is made anew, and
            // Relayout takes over the chain to build the nodes from it.
            if (before && Doc) {
                auto chain = std::make_unique<TpsDataChunk>();
                before->CopyTo(*chain);
                RecreateRoot();
                Relayout(true, false, std::move(chain));
            }
            RepaintAll();
            // Never a modal loop here: the edit may run inside an event.
            if (ViewPtr)
                ViewPtr->QueueMessageBox(std::string("The last edit could not be done and was undone: ") +
                                         e.what());
        } catch (const std::exception& again) {
            // The document cannot be rebuilt: it is shown no longer, and nothing escapes.
            EnterPaintingFailed(again);
            RepaintAll();
        }
    }
}

// The root window is the usual target; commands that concern only the cursor's block post to that
// block instead.
TpsWindow* TpsHTMLEditBase::PostTarget() {
    return Root();
}

// fill is called before Post returns, so the callers' lambdas may capture locals by reference.
// What they store in the message as a plain pointer, such as m.Tag, must live on until the queue
// has been processed.
void TpsHTMLEditBase::Post(TpsWindow* target, int code, const std::function<void(TpsMessage&)>& fill) {
    auto message = TpsMessage::Create(mkInternal, code, target);
    if (fill) fill(*message);
    Mgr->Post(std::move(message));
}

void TpsHTMLEditBase::ClearSelectionAndRepaint() {
    if (Selection) Selection->Clear(true);
    Mgr->RepaintInvalid();
}

// The common frame of the commands: snapshot, opening messages, the command's own messages from
// post, relayout, then processing. post only queues; the tree changes when ProcessMessages runs,
// so post cannot read the result of its own messages. clearSelection must be false for a command
// whose messages work on the selection.
void TpsHTMLEditBase::RunCommand(TpsWindow* target, bool clearSelection,
                                 const std::function<void(TpsWindow*)>& post, TAfter after) {
    TpsDocumentLock lock(*Access);
    GuardedEdit([&] {
        // Taken before anything is changed, the selection included, so that undo returns to the
        // state the user saw.
        SaveUndoSnapshot();
        if (clearSelection) ClearSelectionAndRepaint();
        Post(target, pscNoOperation1);
        Post(target, pscUnpack);
        post(target);
        Post(target, pscRelayout);
        Post(target, pscRequestWork0);
        Post(target, pscNoOperation2);
        // Everything queued above is handled here, in the order posted. Tags owned by the calling
        // method are still alive, as RunCommand does not return before this is done.
        Mgr->ProcessMessages();
        // The messages may have moved or removed the elements the selection points to. Reread
        // finds its points again in the changed tree, Clear drops a selection whose content is
        // gone, and None leaves it to the caller.
        if (after == TAfter::Reread && Selection) Selection->Reread(false);
        if (after == TAfter::Clear && Selection) Selection->ClearQuiet();
        ProcessDeferredWork();
    });
}

// Puts the given start tag around the selected content and keeps the selection, so that a second
// command can follow on the same text. The lock is taken again in RunCommand, so it has to allow
// nesting within one thread.
void TpsHTMLEditBase::WrapSelection(const std::string& startTagText) {
    TpsDocumentLock lock(*Access);
    if (ReadOnlyFlag || !Root() || !HasSelection()) return;
    RunCommand(
        Root(), false,
        [&](TpsWindow* t) {
            Post(t, pscWrapSelectionMerging, [&](TpsMessage& m) { m.Text = startTagText; });
        },
        TAfter::Reread);
}

// The counterpart of WrapSelection: the same frame and the same conditions, with the tag named by
// its start tag text, for example "<b>".
void TpsHTMLEditBase::RemoveTagFromSelection(const std::string& startTagText) {
    TpsDocumentLock lock(*Access);
    if (ReadOnlyFlag || !Root() || !HasSelection()) return;
    RunCommand(
        Root(), false,
        [&](TpsWindow* t) {
            Post(t, pscRemoveInlineTagFromSelection, [&](TpsMessage& m) { m.Text = startTagText; });
        },
        TAfter::Reread);
}

// Puts an empty pair around the cursor, as in "<b>|</b>", so that the text typed next falls inside
// it. The messages go to the cursor's block, and without such a block nothing happens.
void TpsHTMLEditBase::InsertTagPairAtCursor(const std::string& startTagText) {
    TpsDocumentLock lock(*Access);
    if (ReadOnlyFlag) return;
    TpsWindow* block = GetCursorNode();
    if (!block) return;
    std::unique_ptr<TpsHtmlTag> start, end;
    // Both tags stay owned here while the messages carry plain pointers to them. That holds
    // because RunCommand processes its queue before it returns.
    CreateTagPair(Callbacks, startTagText, start, end);
    RunCommand(
        block, true,
        [&](TpsWindow* t) {
            // The order makes the pair: marker 1 goes before the cursor and receives the start
            // tag, then marker 2 goes after the cursor and receives the end tag.
            Post(t, pscMarkerBeforeCursor, [](TpsMessage& m) { m.SetParam(1, 1); });
            Post(t, pscInsertTagAtMarker, [&](TpsMessage& m) {
                m.Tag = start.get();
                m.SetParam(1, 1);
                m.BoolArg5 = true;
            });
            Post(t, pscMarkerAfterCursor, [](TpsMessage& m) { m.SetParam(1, 2); });
            Post(t, pscInsertTagAtMarker, [&](TpsMessage& m) {
                m.Tag = end.get();
                m.SetParam(1, 2);
                m.BoolArg5 = true;
            });
        },
        TAfter::None);
}

void TpsHTMLEditBase::MoveCursorOutOfLink() {
    TpsDocumentLock lock(*Access);
    if (ReadOnlyFlag) return;
    // Written out rather than sent through RunCommand: this moves only the cursor, so no undo
    // snapshot is saved and the selection is not cleared.
    GuardedEdit([&] {
        TpsWindow* block = GetCursorNode();
        if (!block) return;
        Post(block, pscNoOperation1);
        Post(block, pscUnpack);
        Post(block, pscCursorOutOfLink);
        Post(block, pscRelayout);
        Post(block, pscNoOperation2);
        Mgr->ProcessMessages();
        ProcessDeferredWork();
    });
}

// Posts pscRemoveSpan for the span at spanIndex to the cursor's block. The two flags travel
// unchanged in BoolArg and BoolArg2, and the selection is cleared first.
void TpsHTMLEditBase::SetSpanAttributes(int spanIndex, bool keepCursorInside, bool alsoLink) {
    TpsDocumentLock lock(*Access);
    if (ReadOnlyFlag) return;
    TpsWindow* block = GetCursorNode();
    if (!block) return;
    RunCommand(
        block, true,
        [&](TpsWindow* t) {
            Post(t, pscRemoveSpan, [&](TpsMessage& m) {
                m.IntArg = spanIndex;
                m.BoolArg = keepCursorInside;
                m.BoolArg2 = alsoLink;
            });
        },
        TAfter::None);
}

// Switches an inline tag on or off. With a selection the tag is removed from it or wrapped around
// it; without one the spans around the cursor decide between changing the existing span and
// inserting an empty pair for the text to come.
void TpsHTMLEditBase::ToggleSpan(const std::string& tagName) {
    TpsDocumentLock lock(*Access);
    if (ReadOnlyFlag || !HasCursorBlock()) return;
    const std::string tagText = "<" + tagName + ">";
    if (HasSelection()) {
        if (SpansAroundSelection().HasSpan(tagName))
            RemoveTagFromSelection(tagText);
        else
            WrapSelection(tagText);
        return;
    }
    // CursorBlock() can be used without a test, as HasCursorBlock() was checked on entry and the
    // lock has been held since.
    TpsSpansAroundCursorList& spans = CursorBlock()->SpansAroundCursor();
    const int index = spans.IndexOfName(tagName);
    if (index >= 0)
        spans.ChangeSpan(spans.GetSpanText(index), 1, 0);
    else
        InsertTagPairAtCursor(tagText);
}

// Without a selection only the cursor's block is aligned, by a direct call and no messages; the
// guard still restores the document if that call throws. With a selection the root passes the
// alignment to the selected blocks.
void TpsHTMLEditBase::SetTextAlignment(int alignment) {
    TpsDocumentLock lock(*Access);
    if (ReadOnlyFlag || !Root()) return;
    if (!HasSelection()) {
        GuardedEdit([&] {
            if (TpsBlock* block = CursorBlock()) block->SetAlignment(alignment);
        });
        return;
    }
    RunCommand(
        Root(), false,
        [&](TpsWindow* t) {
            // The value is narrowed to one byte, so alignment must lie in 0 to 255 to arrive
            // unchanged.
            Post(t, pscAlignSelectedBlocks,
                 [&](TpsMessage& m) { m.Alignment = static_cast<uint8_t>(alignment); });
        },
        TAfter::Reread);
}

// Turns the cursor's block into a list with one item. It does nothing when the cursor is in a list
// already, or when the cursor's node is not a TpsBlockNode.
void TpsHTMLEditBase::CreateList(bool ordered) {
    TpsDocumentLock lock(*Access);
    if (ReadOnlyFlag || InList()) return;
    auto* block = dynamic_cast<TpsBlockNode*>(GetCursorNode());
    if (!block || !Root()) return;
    // Class and style are read before the block changes its kind and are put on the new item, so
    // that the text keeps its look.
    const std::string className = block->BlockClass();
    const std::string style = block->InlineStyleText();
    auto start = CreateTag(tcLi, tkStart, &style, className);
    auto end = CreateTag(tcLi, tkEnd, nullptr, "");
    RunCommand(
        Root(), true,
        [&](TpsWindow* t) {
            // Marker 3 remembers the cursor while the block is rebuilt; markers 1 and 2 bound the
            // content. The item's start tag goes in at 1 and its end tag at 2, and only then does
            // the block at marker 1 become the ol or ul. The markers must therefore stay until the
            // kind is set, and the cursor returns to marker 3 last.
            Post(t, pscMarkerForCursor, [](TpsMessage& m) { m.SetParam(1, 3); });
            Post(t, pscMarkBlockContent, [](TpsMessage& m) {
                m.SetParam(1, 1);
                m.SetParam(2, 2);
                m.SetParam(3, 3);
            });
            Post(t, pscInsertTagAtMarker, [&](TpsMessage& m) {
                m.Tag = start.get();
                m.SetParam(1, 1);
            });
            Post(t, pscInsertTagAtMarker, [&](TpsMessage& m) {
                m.Tag = end.get();
                m.SetParam(1, 2);
                m.BoolArg = true;
            });
            Post(t, pscSetBlockKind, [&](TpsMessage& m) {
                m.SetParam(1, 1);
                m.TagCode = ordered ? tcOl : tcUl;
            });
            Post(t, pscRemoveMarker, [](TpsMessage& m) { m.SetParam(1, 1); });
            Post(t, pscRemoveMarker, [](TpsMessage& m) { m.SetParam(1, 2); });
            Post(t, pscCursorAtMarker, [](TpsMessage& m) { m.SetParam(1, 3); });
        },
        TAfter::None);
}

void TpsHTMLEditBase::IncreaseListIndent(int kind) {
    TpsDocumentLock lock(*Access);
    bool ordered = false;
    if (ReadOnlyFlag || !Root() || !IsInList(ordered)) return;
    // kind 0 asks for an ordered list and kind 2 for the type of the current one; other values
    // give an unordered list. With kind 2 inside a ul, ordered is false and the new level is a ul
    // too.
    const bool toOrdered = kind == 0 || (kind == 2 && ordered);
    RunCommand(
        Root(), false,
        [&](TpsWindow* t) {
            // The marker serves twice: it tells pscIndentListItem which item is meant, and it
            // brings the cursor back once the item has moved.
            Post(t, pscMarkerForCursor, [](TpsMessage& m) { m.SetParam(1, 3); });
            Post(t, pscIndentListItem, [&](TpsMessage& m) {
                m.SetParam(1, 3);
                m.TagCode = toOrdered ? tcOl : tcUl;
            });
            Post(t, pscCursorAtMarker, [](TpsMessage& m) { m.SetParam(1, 3); });
        },
        TAfter::None);
}

void TpsHTMLEditBase::DecreaseListIndent() {
    TpsDocumentLock lock(*Access);
    if (ReadOnlyFlag || !Root() || !InList()) return;
    RunCommand(
        Root(), false,
        [&](TpsWindow* t) {
            // As in IncreaseListIndent, marker 3 names the item and then restores the cursor. No
            // list type is needed here.
            Post(t, pscMarkerForCursor, [](TpsMessage& m) { m.SetParam(1, 3); });
            Post(t, pscOutdentListItem, [](TpsMessage& m) { m.SetParam(1, 3); });
            Post(t, pscCursorAtMarker, [](TpsMessage& m) { m.SetParam(1, 3); });
        },
        TAfter::None);
}

void TpsHTMLEditBase::SwitchListType(bool ordered) {
    TpsDocumentLock lock(*Access);
    bool isOrdered = false;
    // A list that already has the wanted type is left before RunCommand, so that no undo step is
    // saved for a change that changes nothing.
    if (ReadOnlyFlag || !Root() || !IsInList(isOrdered) || isOrdered == ordered) return;
    const uint8_t code = ordered ? tcOl : tcUl;
    // Decided once, before the frame runs. With a selection the selected lists are renamed;
    // without one a marker set in the cursor's list names the single list to rename.
    const bool selected = HasSelection();
    RunCommand(
        Root(), false,
        [&](TpsWindow* t) {
            if (selected) {
                Post(t, pscRenameSelectedLists, [&](TpsMessage& m) { m.TagCode = code; });
            } else {
                Post(t, pscMarkerInCursorList, [](TpsMessage& m) { m.SetParam(1, 1); });
                Post(t, pscRenameBlock, [&](TpsMessage& m) {
                    m.SetParam(1, 1);
                    m.TagCode = code;
                });
                Post(t, pscRemoveMarker, [](TpsMessage& m) { m.SetParam(1, 1); });
            }
        },
        TAfter::None);
    if (HasSelection()) Selection->Reread(false);
}

// Turns the cursor's list item back into a paragraph, in the simple case only: no selection, an
// item of a top-level list, and a block that holds no list itself.
void TpsHTMLEditBase::RemoveList() {
    TpsDocumentLock lock(*Access);
    if (ReadOnlyFlag || !Root() || HasSelection() || !InList()) return;
    // The two questions expect opposite answers: the line must be in a top list, and the block
    // must not hold a list. A query that fails counts as a refusal in both.
    TpsMessage top(mkInternal, pscLineInTopList);
    if (!Query(top) || !top.BoolArg) return;
    TpsMessage holds(mkInternal, pscBlockHoldsList);
    if (!Query(holds) || holds.BoolArg) return;
    RunCommand(
        Root(), false,
        [&](TpsWindow* t) {
            Post(t, pscMarkerForCursor, [](TpsMessage& m) { m.SetParam(1, 1); });
            Post(t, pscListItemToParagraph, [](TpsMessage& m) { m.SetParam(1, 1); });
            Post(t, pscCursorAtMarker, [](TpsMessage& m) { m.SetParam(1, 1); });
        },
        TAfter::None);
}

// Each use defines one method that posts a single message without arguments, so the row or column
// meant is left to the message's handler. The selection is cleared first, and outside a table
// nothing is done and no undo step saved.
#define VORN_TABLE_COMMAND(Name, Code)                                                                       \
    void TpsHTMLEditBase::Name() {                                                                           \
        TpsDocumentLock lock(*Access);                                                                       \
        if (ReadOnlyFlag || !Root() || !InTable()) return;                                                   \
        RunCommand(                                                                                          \
            Root(), true, [&](TpsWindow* t) { Post(t, Code); }, TAfter::None);                               \
    }

VORN_TABLE_COMMAND(InsertRowBelow, pscInsertRowBelow)
VORN_TABLE_COMMAND(InsertRowAbove, pscInsertRowAbove)
VORN_TABLE_COMMAND(InsertColumnRight, pscInsertColumnRight)
VORN_TABLE_COMMAND(InsertColumnLeft, pscInsertColumnLeft)
VORN_TABLE_COMMAND(DeleteCurrentRow, pscDeleteRow)
VORN_TABLE_COMMAND(DeleteCurrentColumn, pscDeleteColumn)
#undef VORN_TABLE_COMMAND

void TpsHTMLEditBase::DeleteSelection() {
    TpsDocumentLock lock(*Access);
    if (ReadOnlyFlag || !Root()) return;
    if (!HasSelection()) {
        // A selecting action may have begun without covering anything yet; it is ended here, so
        // that it does not go on after the delete command.
        if (Selection && Selection->Selecting()) Selection->EndSelecting();
        return;
    }
    // The selection is kept for the message that needs it and cleared quietly afterwards, since
    // the content between its points is gone.
    RunCommand(
        Root(), false, [&](TpsWindow* t) { Post(t, pscDeleteSelection); }, TAfter::Clear);
    RequestRepaint();
    ProcessDeferredWork();
}

// Builds a small chain with the image, inside a tag pair if a link is given, and inserts it at the
// cursor. It has its own frame and not RunCommand's, because the cursor must leave a link before
// the insertion and the image may be selected after the layout.
void TpsHTMLEditBase::InsertImage(const std::string& source, int alignment, const std::string& className,
                                  const std::string& inlineStyle, const std::string& link, int width,
                                  int height, bool select, const std::string& alt) {
    TpsDocumentLock lock(*Access);
    if (ReadOnlyFlag || !Root()) return;
    GuardedEdit([&] {
        SaveUndoSnapshot();
        ClearSelectionAndRepaint();
        auto chain = std::make_shared<TpsDataChunk>();
        auto img = CreateTag(tcImg, tkEmpty, &inlineStyle, className);
        img->SetAttribute("src", source);
        // A value outside the range from 0 up to but not including alRemove sets no alignment; in
        // the same way a width or height of 0 or less sets no size.
        if (alignment >= 0 && alignment < alRemove) img->SetAlign(alignment);
        if (width > 0) img->SetWidth(width);
        if (height > 0) img->SetHeight(height);
        img->SetAttribute("alt", alt);
        // Taken before img is moved into the chain. The move passes on ownership and leaves the
        // tag at its address, so the image cache can still be given this pointer below.
        TpsHtmlTag* imgTag = img.get();
        std::unique_ptr<TpsHtmlTag> customStart, customEnd;
        if (!link.empty()) CreateCustomTagPair(Callbacks, link, customStart, customEnd);
        if (customStart) chain->AppendTag(std::move(customStart));
        TpsElement* imgElement = chain->AppendTag(std::move(img));
        if (customEnd) chain->AppendTag(std::move(customEnd));
        // Asked before AddImage, which makes the source known. Only an image that is new to the
        // cache is requested, so inserting the same picture twice does not request it again.
        const bool known = ImageCache() && ImageCache()->IdOfSource(source) >= 0;
        if (ImageCache()) {
            const int id = ImageCache()->AddImage(source, nullptr, imgTag);
            if (!known) RequestImage(id);
        }
        // The element is remembered by its id, since the chain is handed to the insertion and the
        // later message must find the image in the document.
        const int elementId = static_cast<int>(imgElement->Id);
        TpsWindow* root = Root();
        Post(root, pscNoOperation1);
        Post(root, pscUnpack);
        // An image joins a link only when the user makes it one (a selection wrapped in a link).
        Post(root, pscCursorOutOfLink);
        Post(root, pscInsertChunkAtCursor, [&](TpsMessage& m) { m.Chunk = chain; });
        Post(root, pscRelayout);
        Post(root, pscRequestWork0);
        Post(root, pscNoOperation2);
        // Posted last, so the image is already inserted and laid out when this message looks for
        // it.
        if (select) {
            auto m = TpsMessage::CreateForRoot(mkInternal, pscImageDropped);
            m->ToRoot = true;
            m->ElementId = elementId;
            Mgr->Post(std::move(m));
        }
        Mgr->ProcessMessages();
        ProcessDeferredWork();
    });
}

void TpsHTMLEditBase::DeleteSelectedImage() {
    TpsDocumentLock lock(*Access);
    if (ReadOnlyFlag || !IsImageSelected() || !Root()) return;
    GuardedEdit([&] {
        SaveUndoSnapshot();
        // Copied before the image selection ends, because the message still needs the id after
        // that.
        const int elementId = SelectedImageElementId;
        EndImageSelection();
        TpsWindow* root = Root();
        Post(root, pscNoOperation1);
        Post(root, pscUnpack);
        Post(root, pscDeleteImage, [&](TpsMessage& m) { m.ElementId = elementId; });
        Post(root, pscRelayout);
        Post(root, pscRequestWork0);
        Post(root, pscNoOperation2);
        Mgr->ProcessMessages();
        EndImageSelection();
        ProcessDeferredWork();
    });
}

void TpsHTMLEditBase::AddKeyCommand(int command, const std::vector<TpsKeyChord>& chords, bool removeFirst,
                                    bool anyShift) {
    Keys->AddKeyCommand(command, chords, removeFirst, anyShift);
}

// ---- text and HTML

void TpsHTMLEditBase::InsertText(const std::string& text, bool flag) {
    if (text.empty()) return;
    TpsDocumentLock lock(*Access);
    if (!Root()) return;
    GuardedEdit([&] {
        SaveTypingUndoSnapshot();
        auto m = TpsMessage::Create(mkKey, pscKeyChar);
        m->Text = text;
        m->BoolArg = flag;
        Mgr->PostToFocused(std::move(m));
        if (Selection) Selection->Reread(false);
        ProcessDeferredWork();
    });
}

void TpsHTMLEditBase::InsertHtml(const std::string& text, bool withSnapshot, bool asOnePiece) {
    TpsDocumentLock lock(*Access);
    if (ReadOnlyFlag || !Root()) return;
    GuardedEdit([&] { InsertHtmlUnlocked(text, withSnapshot, asOnePiece); });
}

// The caller must hold the lock and a guarded edit, as InsertHtml and PasteFromClipboard do.
// withSnapshot is false when the caller has saved one already, which keeps a paste to a single
// undo step.
void TpsHTMLEditBase::InsertHtmlUnlocked(const std::string& text, bool withSnapshot, bool asOnePiece) {
    if (text.empty() || !Root()) return;
    if (withSnapshot) SaveUndoSnapshot();
    // Text that is not valid UTF-8 is read as Windows-1252. A lone byte 0x93, for example, cannot
    // occur in UTF-8 and is an opening quotation mark there.
    std::unique_ptr<TpsDataChunk> chain = ParseFragment(IsValidUtf8(text) ? text : Windows1252ToUtf8(text));
    RequestAllImages();
    TpsWindow* root = Root();
    Post(root, pscNoOperation1);
    Post(root, pscUnpack);
    // Queued ahead of the insertions, so that the new content lands where the selection was.
    if (HasSelection()) Post(root, pscDeleteSelection);
    // Marker 1 is used again for every split and every piece. This works because the messages are
    // handled in the order posted, each marker being used by the message right after it.
    auto splitHere = [&] {
        Post(root, pscMarkerBeforeCursor, [](TpsMessage& m) { m.SetParam(1, 1); });
        Post(root, pscSplitBlockAtMarker1, [](TpsMessage& m) { m.SetParam(1, 1); });
    };
    auto insertPiece = [&](std::unique_ptr<TpsDataChunk> piece) {
        std::shared_ptr<TpsDataChunk> shared(std::move(piece));
        Post(root, pscMarkerBeforeCursor, [](TpsMessage& m) { m.SetParam(1, 1); });
        Post(root, pscInsertChunkAtMarker, [&](TpsMessage& m) {
            m.Chunk = shared;
            m.SetParam(1, 1);
        });
    };
    // The whole chain goes in at the cursor with its block tags. The other way turns block tags
    // into paragraph splits and inserts only what lies between them.
    if (asOnePiece) {
        std::shared_ptr<TpsDataChunk> shared(std::move(chain));
        Post(root, pscInsertChunkAtCursor, [&](TpsMessage& m) { m.Chunk = shared; });
    } else {
        // Blanks beside block tags are layout of the source (its indentation and line ends), not
        // text: they go with the tags.
        while (TpsDataChunk::IsBlockTag(chain->Head()) || IsBlank(chain->Head()))
            chain->Unlink(chain->Head(), true);
        // Take "<p>one</p> <p>two</p>". The leading tag is already gone, so "one" is inserted; the
        // run "</p> <p>" gives one split; "two" is inserted; the last "</p>" has nothing after it
        // and ends the loop. "one" thus joins the cursor's paragraph and "two" gets its own.
        while (!chain->IsEmpty()) {
            TpsElement* head = chain->Head();
            if (TpsDataChunk::IsBlockTag(head)) {
                // Block tags that close the fragment split nothing: a paste would end in an
                // empty paragraph of its own.
                bool more = false;
                for (TpsElement* e = head; e && !more; e = e->Next)
                    more = !TpsDataChunk::IsBlockTag(e) && !IsBlank(e);
                if (!more) break;
                splitHere();
                // The whole run of block tags and blanks goes at once, so that
                // "</p></div><div><p>" makes one new paragraph and not four.
                while (TpsDataChunk::IsBlockTag(chain->Head()) || IsBlank(chain->Head()))
                    chain->Unlink(chain->Head(), true);
                continue;
            }
            // The head is known not to be a block tag here, so the search starts behind it, and
            // block->Prev below is at least the head itself.
            TpsElement* block = head->Next;
            while (block && !TpsDataChunk::IsBlockTag(block))
                block = block->Next;
            if (block) {
                // Only blanks at the end need removing: those in front went with the block tags
                // before them.
                auto piece = chain->CutRange(head, block->Prev);
                while (IsBlank(piece->Tail()))
                    piece->Unlink(piece->Tail(), true);
                if (!piece->IsEmpty()) insertPiece(std::move(piece));
                continue;
            }
            // The last run has no block tag behind it. Its trailing blanks are kept as text, so
            // pasting "word " keeps the space.
            while (IsBlank(chain->Head()))
                chain->Unlink(chain->Head(), true);
            if (chain->IsEmpty()) break;
            insertPiece(chain->CutRange(chain->Head(), chain->Tail()));
        }
    }
    Post(root, pscRelayout);
    Post(root, pscRequestWork0);
    Post(root, pscNoOperation2);
    Mgr->ProcessMessages();
    if (Selection) Selection->ClearQuiet();
    ProcessDeferredWork();
}

// ---- clipboard

std::unique_ptr<TpsDataChunk> TpsHTMLEditBase::SelectedCopy() {
    // A copy of the document without what is not selected: characters and empty tags outside the
    // selection, inline pairs around none of it, and blocks that hold none of it.
    auto chain = Root()->GetChunk(true);
    // The cursor and markers belong to the editing state and not to the content. DeleteAndNext
    // returns the element to go on with, since the current one is gone.
    for (TpsElement* e = chain->Head(); e;)
        e = TpsDataChunk::IsCursor(e) || TpsDataChunk::IsMarker(e) ? chain->DeleteAndNext(e, true) : e->Next;
    chain->DeleteUnselectedChars();
    chain->DeleteUnselectedEmptyTags();
    chain->DeleteUnselectedInlinePairs();
    // The scan starts again from the head after each deletion, because the removed range holds the
    // element the loop stands on. Every pass but the last removes a block, so it ends. A start tag
    // without a matching end is kept.
    for (bool changed = true; changed;) {
        changed = false;
        for (TpsElement* e = chain->Head(); e; e = e->Next) {
            if (!TpsDataChunk::IsBlockStartTag(e)) continue;
            TpsElement* end = chain->FindMatchingTag(e, nullptr);
            if (!end || !chain->HoldsNoSelection(e, end)) continue;
            chain->DeleteRange(e, end);
            changed = true;
            break;
        }
    }
    return chain;
}

// Without a view, or with a view that has no clipboard, the editor's own one is used, so copy and
// paste still work within this editor.
TpsEditorClipboard& TpsHTMLEditBase::ClipboardAccess() {
    TpsEditorClipboard* clipboard = ViewPtr ? ViewPtr->Clipboard() : nullptr;
    return clipboard ? *clipboard : OwnClipboard;
}

void TpsHTMLEditBase::CopyToClipboard() {
    TpsDocumentLock lock(*Access);
    if (!Root() || !HasSelection()) return;
    auto selected = SelectedCopy();
    std::string text;
    selected->GetPlainText(text);
    std::string html;
    // GenerateHtmlText sets these to where the body lies in html, and BuildClipboardHtml needs
    // them to describe that same string; html must not be changed between the two calls.
    int bodyStart = -1, bodyEnd = -1;
    GenerateHtmlText(*selected, html, bodyStart, bodyEnd, true, true);
    ClipboardAccess().SetTextAndHtml(text, BuildClipboardHtml(html, bodyStart, bodyEnd));
}

void TpsHTMLEditBase::CutToClipboard() {
    TpsDocumentLock lock(*Access);
    if (!Root() || !HasSelection()) return;
    SaveUndoSnapshot();
    // The copy must come first, since it reads the selection that DeleteSelection removes. In a
    // read-only document the cut ends here and acts as a copy.
    CopyToClipboard();
    if (!ReadOnlyFlag) DeleteSelection();
}

bool TpsHTMLEditBase::CanPasteFromClipboard() {
    TpsEditorClipboard& clipboard = ClipboardAccess();
    bool can = clipboard.HasText() || clipboard.HasHtml();
    // The handler gets the answer by reference and may turn it either way, also to true when the
    // clipboard holds neither text nor HTML.
    if (OnCanPasteFromClipboard) OnCanPasteFromClipboard(*this, can);
    return can;
}

void TpsHTMLEditBase::PasteFromClipboard() {
    TpsDocumentLock lock(*Access);
    if (ReadOnlyFlag || !Root()) return;
    GuardedEdit([&] {
        TpsMessage inLink(mkInternal, pscCursorInLink);
        // Nothing is pasted while the cursor is in a link.
        if (Query(inLink) && inLink.BoolArg) return;
        if (!CanPasteFromClipboard()) return;
        // Saved before the handler is called, so that what the handler does to the document can be
        // undone as well. PasteHtml and PastePlainText rely on this and save nothing themselves.
        SaveUndoSnapshot();
        bool handled = false;
        if (OnPasteFromClipboard) OnPasteFromClipboard(*this, handled);
        if (handled) return;
        // HTML is preferred; plain text is used only when the clipboard has no HTML.
        if (!PasteHtml()) PastePlainText();
    });
}

std::string TpsHTMLEditBase::CleanPastedHtml(const std::string& html) {
    // Local image sources the document does not use already are dropped: a copied page could
    // otherwise name any file, which the mailing would attach for every recipient.
    std::set<std::string> ownSources;
    // Sources already in the document are collected first, so that a local picture copied and
    // pasted within it survives.
    if (Root()) {
        auto chain = Root()->GetChunk(true);
        for (TpsElement* e = chain->Head(); e; e = e->Next)
            if (TpsDataChunk::IsImageTag(e)) ownSources.insert(e->Tag->GetAttribute("src"));
    }
    TpsDocumentImageTagProcessor images;
    images.OnImage = [&](TpsMarkupTag& tag, std::string& text) {
        const std::string original = text;
        // The handler works on a copy of the tag's text. If it returns something different, that
        // is used as it stands and the local test below is skipped; if it changes nothing, the
        // test applies.
        if (OnPasteImageFromClipboard) {
            std::string replacement = text;
            OnPasteImageFromClipboard(*this, tag, replacement);
            if (replacement != original) {
                text = replacement;
                return;
            }
        }
        const std::string source = tag.GetAttribute("src");
        if (IsLocalSource(source) && !ownSources.count(source)) text.clear();
    };
    // Images are handled before the import, so the importer sees only those that remain.
    const std::string withImages = images.Process(html);
    TpsHtmlImporter importer;
    return importer.Import(withImages, false);
}

bool TpsHTMLEditBase::PasteHtml() {
    TpsEditorClipboard& clipboard = ClipboardAccess();
    // False means only that there is no HTML to paste. If cleaning leaves nothing, the result is
    // still true and the plain text is not tried.
    if (!clipboard.HasHtml()) return false;
    std::string html = GetPastedHtml(clipboard.Html());
    if (!IsValidUtf8(html)) html = Windows1252ToUtf8(html);
    // No snapshot, as PasteFromClipboard has saved one, and not as one piece, so block tags become
    // paragraph splits.
    InsertHtmlUnlocked(CleanPastedHtml(html), false, false);
    return true;
}

bool TpsHTMLEditBase::PastePlainText() {
    TpsEditorClipboard& clipboard = ClipboardAccess();
    if (!clipboard.HasText()) return false;
    std::string raw = clipboard.Text();
    if (!IsValidUtf8(raw)) raw = Windows1252ToUtf8(raw);
    std::string tab;
    // A tab becomes as many no-break spaces as TabStops says, and at least one: 4 gives four, 0
    // gives one.
    for (int i = 0; i < std::max(1, Editing.TabStops); ++i)
        tab += Nbsp;
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        // Only a space followed by another one is replaced. "a", three spaces, "b" becomes two
        // no-break spaces and a normal one, which keeps the width and still lets the line wrap
        // there.
        if (raw[i] == '\t')
            text += tab;
        else if (raw[i] == ' ' && Editing.AllowMultipleSpaces && i + 1 < raw.size() && raw[i + 1] == ' ')
            text += Nbsp;
        else
            text += raw[i];
    }
    const std::vector<std::string> lines = SplitPastedLines(text);
    if (lines.empty()) return true;
    TpsWindow* root = Root();
    Post(root, pscNoOperation1);
    Post(root, pscUnpack);
    if (HasSelection()) Post(root, pscDeleteSelection);
    for (const std::string& line : lines) {
        // A line that ends in a carriage return asks for a new paragraph after it. "one\r" and
        // "two" give: insert "one", split, insert "two". A line of "\r" alone inserts nothing but
        // still splits, which keeps empty lines.
        const bool lineEnd = !line.empty() && line.back() == '\r';
        const std::string content = lineEnd ? line.substr(0, line.size() - 1) : line;
        if (!content.empty()) Post(root, pscInsertText, [&](TpsMessage& m) { m.Text = content; });
        if (lineEnd) {
            Post(root, pscMarkerBeforeCursor, [](TpsMessage& m) { m.SetParam(1, 1); });
            Post(root, pscSplitBlockAtMarker1, [](TpsMessage& m) { m.SetParam(1, 1); });
        }
    }
    Post(root, pscRelayout);
    Post(root, pscRequestWork0);
    Post(root, pscNoOperation2);
    Mgr->ProcessMessages();
    if (Selection) Selection->ClearQuiet();
    ProcessDeferredWork();
    return true;
}

// ---- keys

bool TpsHTMLEditBase::ExecuteEditorCommand(int command) {
    // True means the command is done. False makes KeyDown send it on to the focused window as a
    // key message.
    switch (command) {
    case pscKeyTab:
        // In a table, or with tab stops switched off, Tab is not text and goes on as a key.
        if (InTable() || Editing.TabStops <= 0) return false;
        InsertText("\t");
        return true;
    case ecCopy:
        CopyToClipboard();
        return true;
    case ecCut:
        CutToClipboard();
        return true;
    case ecPaste:
        PasteFromClipboard();
        return true;
    case ecBold:
    case ecUnderline:
    case ecItalic: {
        const TShortcuts& s = Editing.Shortcuts;
        const bool on = command == ecBold ? s.Bold : command == ecUnderline ? s.Underline : s.Italic;
        // A shortcut that is switched off is not swallowed: its command still goes on as a key
        // message.
        if (!on) return false;
        ToggleSpan(command == ecBold ? "b" : command == ecUnderline ? "u" : "i");
        return true;
    }
    case ecUndo:
        Undo();
        return true;
    case ecRedo:
        Redo();
        return true;
    default:
        return false;
    }
}

void TpsHTMLEditBase::KeyDown(const TpsKeyChord& chord) {
    TpsDocumentLock lock(*Access);
    if (PaintFailed) return;
    GuardedEdit([&] {
        const int command = Keys->Lookup(chord);
        // Lookup gives -1 for a chord without a command. The editor tries the command itself
        // first; only what it declines is posted, with the command as the message code and the
        // shift state beside it.
        if (command != -1 && !ExecuteEditorCommand(command) && Root()) {
            auto m = TpsMessage::Create(mkKey, command);
            m->Shift = chord.ShiftState();
            Mgr->PostToFocused(std::move(m));
        }
        ProcessDeferredWork();
    });
}

void TpsHTMLEditBase::KeyChar(const std::string& text) {
    TpsDocumentLock lock(*Access);
    if (PaintFailed || text.empty()) return;
    std::string kept;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Testing single bytes cannot damage UTF-8, since every byte of a multi-byte character is
        // 128 or more.
        if (byte < 28 || byte == 127) continue; // control characters are never text
        kept += c;
    }
    if (!kept.empty()) InsertText(kept); // a guarded edit
    ProcessDeferredWork();
}

// Return is refused unless the editor was told to want it, so the caller can use the key for
// something else.
bool TpsHTMLEditBase::WantsKey(const TpsKeyChord& chord) const {
    return chord.Key != pkReturn || WantReturnsFlag;
}

// Returns whether the editor used the key. A chord in the key table goes to KeyDown and its text
// is ignored, so a key never acts both as command and as character.
bool TpsHTMLEditBase::HandleKeyEvent(const TpsKeyChord& chord, const std::string& text, bool meta) {
    if (!WantsKey(chord)) return false;
    const int command = chord.Key == pkNone ? -1 : Keys->Lookup(chord);
    if (command != -1) {
        KeyDown(chord);
        return true;
    }
    // Ctrl or Meta with a key that has no command is not typing, even if the event carries text.
    // Alt is not tested, so characters typed with it are inserted. Deferred work is still done,
    // although the key is given back.
    if (chord.Ctrl || meta || text.empty()) {
        TpsDocumentLock lock(*Access);
        ProcessDeferredWork();
        return false;
    }
    KeyChar(text);
    return true;
}

// Translates a Qt key event into the form the key table uses. Meta has no place in the chord and
// is passed separately by KeyPressEvent.
TpsKeyChord TpsHTMLEditBase::ChordOfKeyEvent(const QKeyEvent& event) {
    TpsKeyChord chord;
    const Qt::KeyboardModifiers mods = event.modifiers();
    chord.Shift = mods.testFlag(Qt::ShiftModifier);
    chord.Ctrl = mods.testFlag(Qt::ControlModifier);
    chord.Alt = mods.testFlag(Qt::AltModifier);
    const int key = event.key();
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
        // Qt reports letters by their upper-case code whether or not Shift is down, so Ctrl+B
        // arrives as 66 with Ctrl set, and Shift shows only in its flag.
        chord.Key = key; // the same codes as ASCII
        return chord;
    }
    switch (key) {
    case Qt::Key_Backspace:
        chord.Key = pkBackspace;
        break;
    case Qt::Key_Backtab:
        // Qt reports Shift+Tab as a key of its own. It is turned back into Tab with Shift, so that
        // the key table needs only that form.
        chord.Key = pkTab;
        chord.Shift = true;
        break;
    case Qt::Key_Tab:
        chord.Key = pkTab;
        break;
    case Qt::Key_Return:
    // Enter is the key on the number pad; both act as Return.
    case Qt::Key_Enter:
        chord.Key = pkReturn;
        break;
    case Qt::Key_Escape:
        chord.Key = pkEscape;
        break;
    case Qt::Key_Space:
        chord.Key = pkSpace;
        break;
    case Qt::Key_PageUp:
        chord.Key = pkPageUp;
        break;
    case Qt::Key_PageDown:
        chord.Key = pkPageDown;
        break;
    case Qt::Key_End:
        chord.Key = pkEnd;
        break;
    case Qt::Key_Home:
        chord.Key = pkHome;
        break;
    case Qt::Key_Left:
        chord.Key = pkLeft;
        break;
    case Qt::Key_Up:
        chord.Key = pkUp;
        break;
    case Qt::Key_Right:
        chord.Key = pkRight;
        break;
    case Qt::Key_Down:
        chord.Key = pkDown;
        break;
    case Qt::Key_Insert:
        chord.Key = pkInsert;
        break;
    case Qt::Key_Delete:
        chord.Key = pkDelete;
        break;
    default:
        // Other keys, such as a comma, have no chord. HandleKeyEvent then skips the key table and
        // inserts the event's text.
        chord.Key = pkNone;
        break;
    }
    return chord;
}

bool TpsHTMLEditBase::KeyPressEvent(QKeyEvent& event) {
    const bool meta = event.modifiers().testFlag(Qt::MetaModifier);
    return HandleKeyEvent(ChordOfKeyEvent(event), event.text().toStdString(), meta);
}

void TpsHTMLEditBase::InputMethodEvent(QInputMethodEvent& event) {
    // Only committed text is inserted; an event that merely updates the composition has an empty
    // commit string and changes nothing here. The text skips the key table and goes straight to
    // InsertText.
    const std::string text = event.commitString().toStdString();
    if (text.empty()) return;
    TpsDocumentLock lock(*Access);
    if (PaintFailed) return;
    InsertText(text);
    ProcessDeferredWork();
}

} // namespace vorn
