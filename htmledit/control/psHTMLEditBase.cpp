// The editor control: construction, Loaded, properties, the layout's host calls, the deferred
// work of a command and the queries at the cursor.

#include "htmledit/control/psHTMLEditBase.h"

#include <algorithm>

#include "htmledit/chain/psCommonAttributeFinder.h"
#include "htmledit/chain/psDocument.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psCaret.h"
#include "htmledit/nodes/psTableNode.h"
#include "htmledit/nodes/psTextNode.h"
#include "htmledit/nodes/psTextSelection.h"

namespace vorn {

// Holds the editor's core, which runs with or without a view. The constructor builds the helpers,
// and Loaded then makes the caret, imports the default styles and loads the first document. Work
// raised during a command is only flagged by the Request calls; ProcessDeferredWork later does it
// in a fixed order, from cursor views through layout and painting to the change event. A rebuild
// replaces the body node and the text selection together. Queries at the cursor send a message to
// the focused node and read the answer from it, and host calls go to the view or an event handler,
// with a plain answer when there is none.
TpsHTMLEditBase::TpsHTMLEditBase()
    : Access(std::make_unique<TpsDocumentAccess>()), ScrollCanvas(std::make_unique<TpsScrollCanvas>()),
      Keys(std::make_unique<TpsKeyCmdTable>()), Undos(std::make_unique<TpsUndoList>(50)) {
    Access->OnAcquired = [this] { DocumentAcquired(); };
    CreateStyleSheet();
    Keys->FillDefaults();
    MakeStyleCallbacks();
    Mgr = std::make_unique<TpsWindowManager>(ScrollCanvas.get());
    Mgr->SetGetSurfaceCallback([this](bool& save) {
        save = PaintingInPaintMessage;
        // A window paints itself where it stands: unless its rows are known, what was known of
        // the picture's columns goes.
        if (!PaintingKnownRows) {
            ForgetAlikeColumns();
            // A waiting move copies rows of the picture, so it is made before new painting can
            // overwrite them.
            SettlePicture();
        }
        return &Backing;
    });
    // Nothing to release: the surface is the Backing member, which lives as long as the control.
    Mgr->SetReleaseSurfaceCallback([](QImage*) {});
    Mgr->SetTimerFactory(NewQtTimer);
    MakeMouseScroller(NewQtTimer);
    Graphics = std::make_unique<TpsDocumentGraphics>();
    Graphics->ImageCache().SetResizedGraphicCallback(
        [this](TpsImageCache&, const std::string& source, int width, int height) {
            std::unique_ptr<QImage> graphic;
            if (OnRequestResizedGraphic) OnRequestResizedGraphic(*this, source, width, height, graphic);
            // Null when there is no handler or the handler supplied nothing.
            return graphic;
        });
    BlockView = std::make_unique<TpsBlock>(*this);
    TableView = std::make_unique<TpsTable>(*this);
    Blocks = std::make_unique<TpsBlocksAroundCursorList>(*this);
    Resize(ClientW, ClientH);
    CreateSmartTagWorker();
}

TpsHTMLEditBase::~TpsHTMLEditBase() {
    // Expires the life tokens first, so that whoever holds one sees the editor gone before its
    // parts are taken down.
    Life.reset();
    Destroying = true;
    // The worker stops before the document and the nodes are freed.
    StopSmartTagWorker();
    MetaTagList.Clear();
    LinkTagList.Clear();
    BlockView.reset();
    TableView.reset();
    Blocks.reset();
    SelectionSpans.reset();
    // Snapshots first: they would copy what they share with the nodes going now.
    if (Undos) Undos->Clear();
    // Needs the window manager to drop the node tree, so it comes before Mgr is reset.
    ReleaseDocument();
    // Kept until the nodes are gone, as they can ask for it through Caret().
    CaretObject.reset();
    Mgr.reset();
}

void TpsHTMLEditBase::SetView(TpsEditorView* view) {
    ViewPtr = view;
    AlikeLook.reset(); // the old view's timer
    if (!Mgr) return;
    TTimerFactory factory = view ? view->TimerFactory() : TTimerFactory();
    // A view may return an empty factory, as the default one does; the Qt timers serve then.
    if (!factory) factory = NewQtTimer;
    Mgr->SetTimerFactory(factory);
    MakeMouseScroller(factory);
}

void TpsHTMLEditBase::MakeMouseScroller(const TTimerFactory& factory) {
    // The scroller is made anew with each view. Its enabled state is carried over, and the very
    // first one starts enabled.
    const bool enabled = !MouseScroller || MouseScroller->IsEnabled();
    MouseScroller = std::make_unique<TpsMouseScrollManager>(
        factory, [this] { return ClientH; },
        [this](int delta) {
            // A tick of the timer: the drag goes on in the part of the page scrolled in.
            TpsDocumentLock lock(*Access);
            // Once painting has failed there is no page to scroll, so ticks do nothing.
            if (PaintFailed) return;
            GuardedEdit([&] {
                MouseScrolled(delta);
                ProcessDeferredWork();
            });
        });
    MouseScroller->SetEnabled(enabled);
}

void TpsHTMLEditBase::Loaded() {
    TpsDocumentLock lock(*Access);
    // Made once: a second call of Loaded keeps the caret and only sets its read-only state again.
    if (!CaretObject) CaretObject = std::make_unique<TpsCaret>(*this);
    CaretObject->SetReadOnly(ReadOnlyFlag);
    std::string css;
    for (const std::string& line : DefaultStyleSheetLines)
        css += line + "\r\n";
    if (!css.empty()) ImportCss(css, false);
    ScrollCanvas->SetViewSize(ClientW, ClientH);
    // The default styles are imported above, so the first layout already uses them.
    LoadDefaultDocument();
    // Raised before LoadedFlag is set: IsLoaded is still false in the handler, and
    // SetDefaultDocument called there only stores its lines.
    if (OnCreate) OnCreate(*this);
    LoadedFlag = true;
    StartSmartTagWorker();
}

// ---- properties

void TpsHTMLEditBase::SetReadOnly(bool value) {
    ReadOnlyFlag = value;
    if (CaretObject) CaretObject->SetReadOnly(value);
}

void TpsHTMLEditBase::SetMemoStyle(bool value) {
    if (Memo == value) return;
    Memo = value;
    TpsDocumentLock lock(*Access);
    if (Root()) {
        Relayout(true, false);
        RepaintAll();
    }
}

void TpsHTMLEditBase::SetDocumentWidth(int value) {
    // 99 is ignored and 100 is taken; the present width returns early and costs no layout.
    if (value < 100 || value == DocWidth) return;
    DocWidth = value;
    TpsDocumentLock lock(*Access);
    if (Root()) {
        // The body node gets its width when it is constructed, so only a rebuild applies the new
        // one. The content stays the same, hence no change is reported.
        Relayout(true, false);
        RepaintAll();
    }
}

void TpsHTMLEditBase::SetShowDocumentFrame(bool value) {
    DocumentFrame = value;
    RepaintAll();
}

void TpsHTMLEditBase::SetAppWorkspaceColor(TpsColor value) {
    WorkspaceColor = value;
    RepaintAll();
}

void TpsHTMLEditBase::SetDefaultStyleSheet(const std::vector<std::string>& lines) {
    DefaultStyleSheetLines = lines;
    // Before Loaded the lines are only kept; Loaded imports them.
    if (!LoadedFlag) return;
    std::string css;
    for (const std::string& line : lines)
        css += line + "\r\n";
    ImportCss(css, false);
}

void TpsHTMLEditBase::SetDefaultDocument(const std::vector<std::string>& lines) {
    DefaultDocumentLines = lines;
    if (LoadedFlag) LoadDefaultDocument();
}

// ---- the document

TpsDocument& TpsHTMLEditBase::Document() {
    // Callers must know that a document exists; HasDocument tells.
    PsAssert(Doc != nullptr, "TpsHTMLEditBase.Document: no document");
    return *Doc;
}

TpsBodyNode* TpsHTMLEditBase::Root() const {
    // Null while there is no body: before the first load, after ReleaseDocument and once the
    // manager is gone.
    return Mgr ? dynamic_cast<TpsBodyNode*>(Mgr->Root()) : nullptr;
}

void TpsHTMLEditBase::ReleaseDocument() {
    // The node tree goes first, as its nodes reach the selection and the document through this
    // control.
    if (Mgr) Mgr->SetRootWindow(nullptr);
    Selection.reset();
    // A plain pointer that owns nothing; it must not outlive the document whose image it points
    // to.
    SelectedImage = nullptr;
    Doc.reset();
}

void TpsHTMLEditBase::RecreateRoot() {
    Mgr->SetRootWindow(nullptr);
    // In place before the new body is constructed, since the body can ask for TextSelection() at
    // once.
    Selection = std::make_unique<TpsTextSelection>(*this);
    if (Doc) Doc->ClearStyleCache();
    SelectedImage = nullptr;
    Mgr->SetRootWindow(std::make_unique<TpsBodyNode>(*this, DocWidth, ClientW, ClientH));
}

void TpsHTMLEditBase::FocusCursor() {
    if (!Root()) return;
    TpsMessage retake(mkInternal, pscRetakeCursor);
    // The message lives on this stack frame, so the dispatcher must not delete it.
    retake.FreeAfterDispatch = false;
    Mgr->SendToAll(retake);
}

// Lays out in one of two ways. Without rebuild the present nodes stay and are told by messages to
// unpack and lay out. With rebuild the content is taken as a chain, the whole tree is replaced and
// the chain is laid out in the new body, so pointers to old nodes are no longer valid afterwards.
// A chain passed in is used only with rebuild.
void TpsHTMLEditBase::Relayout(bool rebuild, bool markChanged, std::unique_ptr<TpsDataChunk> chain) {
    if (!Doc || !Root()) return;
    EndImageSelection();
    if (!rebuild) {
        ClearSelectionAndRepaint();
        TpsWindow* root = Root();
        Post(root, pscNoOperation1);
        Post(root, pscUnpack);
        Post(root, pscRelayout);
        if (markChanged) Post(root, pscRequestWork0);
        Post(root, pscNoOperation2);
        Mgr->ProcessMessages();
    } else {
        if (Selection) Selection->Clear(true);
        Mgr->RepaintInvalid();
        // Has to be read before RecreateRoot, which destroys the nodes that hold the content.
        if (!chain) chain = Root()->GetChunk(true);
        // A stored chain (an undo step, the page before a failed edit) marks the range that was
        // selected when it was stored: that range is the selection again, as after a command, so
        // that what is highlighted is what a click or a key ends and what a command acts on.
        const bool marked = chain->HasSelection();
        RecreateRoot();
        // Layout measures text on the canvas, so the canvas stays attached until this block ends.
        TCanvasAttachment canvas(*Mgr);
        Root()->LayoutChunk(*chain);
        FocusCursor();
        if (marked) Selection->Reread(true);
        if (markChanged) RequestDocumentChanged();
        RequestRepaint();
    }
    ProcessDeferredWork();
    ScrollPositionChanged();
}

// ---- deferred work

void TpsHTMLEditBase::RequestDeferredWork(int flag) {
    DeferredWork.SetFlag(flag, true);
}

void TpsHTMLEditBase::RequestRelayoutAround(TpsWindow& line) {
    // The id is stored beside the pointer because the line may be freed before the work runs; the
    // pointer is used only after the id proves alive.
    RelayoutLines.emplace_back(line.WindowId(), &line);
    RequestDeferredWork(8);
}

void TpsHTMLEditBase::RelayoutAroundLines() {
    std::vector<std::pair<int, TpsWindow*>> lines;
    // Works on a list of its own, so that requests raised during the layout gather in
    // RelayoutLines without disturbing the loop.
    lines.swap(RelayoutLines);
    // A whole layout follows anyway.
    if (DeferredWork.GetFlag(4)) return;
    bool first = true;
    for (auto [id, line] : lines) {
        // A line freed since was laid out again from its chain, which lost the filler already.
        if (!Mgr->IsWindowAlive(id)) continue;
        if (first) {
            // As before a whole layout: what the selections hold may be laid out anew.
            EndImageSelection();
            if (Selection) Selection->Clear(true);
            // The selections are ended once, and only when some line is still alive.
            first = false;
        }
        auto* block = dynamic_cast<TpsBlockNode*>(line->Parent());
        if (!block || !block->RelayoutAround(*line)) {
            // One block that cannot lay out a part makes the whole page do it, which covers the
            // remaining lines too. ProcessDeferredWork looks at flag 4 right after flag 8, so this
            // happens in the same pass.
            RequestRelayout();
            return;
        }
    }
}

void TpsHTMLEditBase::RequestRepaintBelow(int absoluteTop) {
    const int viewTop = ScrollCanvas ? ScrollCanvas->ViewRect().Top : 0;
    // Requests are merged only while one is pending and the view has not scrolled. With the view
    // still, 300 followed by 120 gives 120, and a later 500 leaves it at 120.
    if (!DeferredWork.GetFlag(7) || viewTop != RepaintViewTop)
        RepaintTop = absoluteTop;
    else
        RepaintTop = std::min(RepaintTop, absoluteTop);
    RepaintViewTop = viewTop;
    // Everything below is to be painted now; parts left in the list would be painted in its place.
    RepaintParts.clear();
    DeferredWork.SetFlag(7, true);
}

void TpsHTMLEditBase::SetLayoutInProgress(bool value) {
    // While this is set, ProcessDeferredWork holds the document-changed event back.
    HoldFlags.SetFlag(1, value);
}

// Each flag is cleared before its work starts. That matters for the layout: Relayout itself ends
// by calling this method, and with flag 4 still set it would call itself without end. The change
// event comes last, so its handlers find the layout and the picture finished.
void TpsHTMLEditBase::ProcessDeferredWork() {
    if (DeferredWork.GetFlag(1)) {
        DeferredWork.SetFlag(1, false);
        CursorMoved();
        if (OnCursorMoved) OnCursorMoved(*this);
        Watchers.Notify(this);
    }
    if (DeferredWork.GetFlag(8)) {
        DeferredWork.SetFlag(8, false);
        RelayoutAroundLines();
    }
    if (DeferredWork.GetFlag(4)) {
        DeferredWork.SetFlag(4, false);
        // The whole repaint below covers what a partial one would paint.
        DeferredWork.SetFlag(7, false);
        Relayout(true, false);
        RepaintAll();
    }
    if (DeferredWork.GetFlag(5)) {
        DeferredWork.SetFlag(5, false);
        DeferredWork.SetFlag(7, false);
        RepaintAll();
    }
    if (DeferredWork.GetFlag(7)) {
        DeferredWork.SetFlag(7, false);
        // A scroll since the request painted the whole view again.
        if (ScrollCanvas && ScrollCanvas->ViewRect().Top == RepaintViewTop) {
            if (RepaintParts.empty()) RepaintBelow(RepaintTop);
            for (const TpsRect& part : RepaintParts)
                RepaintPart(part);
        }
    }
    // Cleared even when flag 7 was dropped, or old rectangles would narrow the next request.
    RepaintParts.clear();
    if (DeferredWork.GetFlag(6)) {
        DeferredWork.SetFlag(6, false);
        if (SmartTagOptions.Enabled && SmartTagThread && SmartTagThread->Running())
            SmartTagThread->ReanalyseCursorBlock();
    }
    // During a layout the flag stays set, and the event is raised by a later call.
    if (DeferredWork.GetFlag(0) && !HoldFlags.GetFlag(1)) {
        DeferredWork.SetFlag(0, false);
        DocumentChanged();
    }
}

void TpsHTMLEditBase::CursorMoved() {
    // Only dropped here; SpansAroundSelection builds the list again when someone asks for it.
    SelectionSpans.reset();
    if (!Root()) return;
    // Without a cursor block the view keeps its old content, but CursorBlock then returns nullptr
    // in its place.
    if (HasCursorBlock()) BlockView->Refresh();
    if (InTable()) TableView->Refresh();
    Blocks->Refresh();
}

void TpsHTMLEditBase::DocumentChanged() {
    // The page may have changed under a resting mouse, so the pointer shape is worked out again
    // from its last position.
    UpdateMouseCursor(LastMousePos);
    // Refreshes the cursor views before the handlers below can read them.
    CursorMoved();
    PresentStateSaved = false;
    if (OnDocumentChanged) OnDocumentChanged(*this);
    Watchers.Notify(this);
}

// ---- queries at the cursor

bool TpsHTMLEditBase::Query(TpsMessage& message) {
    TpsWindow* focused = Mgr ? Mgr->FocusedNode() : nullptr;
    // False means that nothing was sent, so the caller must not read the answer fields.
    if (!focused || !Root()) return false;
    message.Target = focused;
    message.FreeAfterDispatch = false;
    // The answer is in the caller's message when this returns.
    Mgr->Send(message);
    return true;
}

TpsWindow* TpsHTMLEditBase::GetCursorNode() {
    TpsDocumentLock lock(*Access);
    TpsMessage m(mkInternal, pscParentBlock);
    if (!Query(m)) return nullptr;
    return m.ResultNode;
}

bool TpsHTMLEditBase::HasCursorBlock() {
    return GetCursorNode() != nullptr;
}

TpsBlock* TpsHTMLEditBase::CursorBlock() {
    return HasCursorBlock() ? BlockView.get() : nullptr;
}

bool TpsHTMLEditBase::IsInList(bool& ordered) {
    TpsDocumentLock lock(*Access);
    TpsMessage m(mkInternal, pscLineInList);
    // Set before the query, so the caller gets a defined value on every path.
    ordered = false;
    if (!Query(m) || !m.BoolArg) return false;
    ordered = m.TagCode == tcOl;
    return true;
}

bool TpsHTMLEditBase::InList() {
    bool ordered = false;
    return IsInList(ordered);
}

bool TpsHTMLEditBase::InTable() {
    return CursorTable() != nullptr;
}

TpsTableNode* TpsHTMLEditBase::CursorTable() {
    TpsDocumentLock lock(*Access);
    TpsMessage m(mkInternal, pscLineTable);
    if (!Query(m) || !m.BoolArg) return nullptr;
    return dynamic_cast<TpsTableNode*>(m.ResultNode);
}

TpsSpansAroundSelectionList& TpsHTMLEditBase::SpansAroundSelection() {
    TpsDocumentLock lock(*Access);
    if (!SelectionSpans) SelectionSpans = std::make_unique<TpsSpansAroundSelectionList>(*this);
    // The reference holds until the next cursor move or document change, when CursorMoved frees
    // the list.
    return *SelectionSpans;
}

bool TpsHTMLEditBase::HasSelection() {
    TpsDocumentLock lock(*Access);
    return Selection && Selection->Selected();
}

void TpsHTMLEditBase::SelectAllText() {
    TpsDocumentLock lock(*Access);
    if (!Selection || !Root()) return;
    Selection->SelectAll();
    ProcessDeferredWork();
}

void TpsHTMLEditBase::SelectBlockAtCursor() {
    TpsDocumentLock lock(*Access);
    if (Root()) Mgr->PostToFocused(TpsMessage::Create(mkKey, pscKeySelectBlock));
    ProcessDeferredWork();
}

void TpsHTMLEditBase::CollectSelectionAttributes(const TCollectAttributeCallback& callback,
                                                 std::vector<std::string>& list) {
    TpsDocumentLock lock(*Access);
    if (!Selection || !Selection->Selected() || !Root()) return;
    const auto [first, last] = Selection->OuterBlocks();
    TpsBodyNode* root = Root();
    TpsCommonAttributeFinder finder;
    bool inside = false;
    for (int i = 0; i < root->ChildCount(); ++i) {
        TpsWindow* child = root->Child(i);
        // Stays true from the first block on. With blocks A to E and a selection from B to D, A is
        // skipped, B, C and D are added, and the loop ends before E.
        inside = inside || child == first;
        if (!inside) continue;
        // Floating nodes among the body's children are passed over, so their tags do not affect
        // what the blocks have in common.
        if (auto* node = dynamic_cast<TpsDocumentNode*>(child); node && !node->Flags.GetFlag(wfFloating))
            finder.AddList(node->GetChunk(true)->CommonInlineTags(Sheet.get()));
        if (child == last) break;
    }
    for (size_t i = 0; i < finder.Common().size(); ++i)
        callback(list, static_cast<int>(i), finder.Common()[i]);
}

std::string TpsHTMLEditBase::GetPlainText() {
    TpsDocumentLock lock(*Access);
    if (!Root()) return {};
    auto chain = Root()->GetChunk(true);
    std::string out;
    chain->GetPlainText(out);
    return out;
}

std::string TpsHTMLEditBase::GetSelectedText() {
    TpsDocumentLock lock(*Access);
    if (!Root()) return {};
    TpsMessage m(mkInternal, pscSelectedText);
    m.FreeAfterDispatch = false;
    // One message goes to all nodes, and the selected text is gathered in its Text field.
    Mgr->SendToAll(m);
    return m.Text;
}

// ---- the layout's host calls

int TpsHTMLEditBase::MinimumDocumentHeight() const {
    // The qualified name picks the free function; unqualified, the name would find this member.
    return vorn::MinimumDocumentHeight(Memo, ClientH);
}

bool TpsHTMLEditBase::IsVisibleAndFocused() const {
    return ViewPtr && ViewPtr->IsVisibleAndFocused();
}

TpsPoint TpsHTMLEditBase::ClientToScreen(const TpsPoint& client) const {
    // Without a view, client coordinates serve as screen coordinates.
    return ViewPtr ? ViewPtr->ClientToScreen(client) : client;
}

void TpsHTMLEditBase::SetPointerShape(int16_t cursor) {
    // crUnchanged leaves the present shape alone.
    if (ViewPtr && cursor != crUnchanged) ViewPtr->SetPointerShape(cursor);
}

std::unique_ptr<TpsHintWindow>
TpsHTMLEditBase::CreateHintWindow(const TpsPoint& screen, TpsHintTriggerArea& area, const std::string& text) {
    if (ViewPtr) return ViewPtr->CreateHintWindow(screen, area, text);
    // Callers get a hint object even without a screen.
    return std::make_unique<TpsHintWindow>(&area);
}

void TpsHTMLEditBase::OnMergeBlocks(const std::string& firstClass, const std::string& secondClass,
                                    bool firstEmpty, bool secondEmpty, std::string& mergedClass) {
    // Without a handler mergedClass stays as the caller set it.
    if (OnMergeBlocksEvent)
        OnMergeBlocksEvent(*this, firstClass, secondClass, firstEmpty, secondEmpty, mergedClass);
}

void TpsHTMLEditBase::OnSplitBlock(const std::string& currentClass, int position, std::string& firstClass,
                                   std::string& secondClass, bool& allowSplit) {
    if (OnSplitBlockEvent)
        OnSplitBlockEvent(*this, currentClass, static_cast<TpsCursorPosition>(position), firstClass,
                          secondClass, allowSplit);
}

void TpsHTMLEditBase::OnTextDoubleClicked(bool& handled) {
    // Without a handler the text node selects the word.
    if (OnTextDoubleClickedEvent)
        OnTextDoubleClickedEvent(*this, handled);
    else
        handled = false;
}

void TpsHTMLEditBase::OnTextClicked() {
    if (OnTextClickedEvent) OnTextClickedEvent(*this);
}

void TpsHTMLEditBase::OnQueryLinkHint(const TpsHtmlTag& tag, bool& canShow, TpsHintSettings& settings,
                                      std::string& text) {
    // The event takes the text before the settings, the reverse of this method's order.
    if (OnQueryLinkHintEvent) OnQueryLinkHintEvent(*this, tag, canShow, text, settings);
}

void TpsHTMLEditBase::ShowLinkPopupMenu(const TpsPoint& screen) {
    // Menu numbers follow the view's order: 3 is the link menu, 2 the image menu.
    if (ViewPtr) ViewPtr->ShowPopupMenu(3, screen);
}

void TpsHTMLEditBase::ShowImagePopupMenu(const TpsPoint& screen) {
    if (ViewPtr) ViewPtr->ShowPopupMenu(2, screen);
}

int TpsHTMLEditBase::DoubleClickTime() const {
    return ViewPtr ? ViewPtr->DoubleClickTime() : 500;
}

int64_t TpsHTMLEditBase::NowMs() const {
    // The steady clock does not jump when the system time is set. Its start is arbitrary, so only
    // differences between two calls mean anything.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace vorn
