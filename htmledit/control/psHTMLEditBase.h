#pragma once
// TpsHTMLEditBase: the WYSIWYG editor control without widgets (QtGui only). It owns the document
// (skeleton, body node tree, text selection), the style sheet, the window manager over a scroll
// canvas, the image cache, the undo list, the key table and the document lock, and implements
// the layout's host interface. Every public operation takes the document lock, runs its
// messages through the window manager and then the deferred work. Texts are UTF-8.
//
// The widget (TpsHTMLEdit) places it on screen through TpsEditorView: events come in through the
// Key/Mouse/Wheel/Focus/Resize calls below, the picture goes out through the backing image.
// Without a view the control runs offscreen: client size as set by Resize, clipboard in memory.
//
// Implementation files: psHTMLEditBase.cpp (construction, host interface, properties, deferred
// work), psHTMLEditCommands.cpp (command frame, keys, clipboard), psHTMLEditLoad.cpp (loading,
// saving, undo), psHTMLEditStyles.cpp (style sheet), psHTMLEditPaint.cpp (painting, scrolling,
// mouse), psHTMLEditImages.cpp (image requests, image handles and notifications).

#include <QImage>
#include <QRegion>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "htmledit/base/psFlags.h"
#include "htmledit/base/psGeometry.h"
#include "htmledit/base/psGlobals.h"
#include "htmledit/base/psNotificationEventHandlerList.h"
#include "htmledit/chain/psDocument.h"
#include "htmledit/control/psDocumentAccess.h"
#include "htmledit/control/psEditorClipboard.h"
#include "htmledit/control/psKeyCmdTable.h"
#include "htmledit/control/psSpanLists.h"
#include "htmledit/control/psUndoList.h"
#include "htmledit/css/psCssParserHtmlEdit.h"
#include "htmledit/markup/psHtmlTag.h"
#include "htmledit/markup/psTagParser.h"
#include "htmledit/nodes/psCanvas.h"
#include "htmledit/nodes/psCaret.h"
#include "htmledit/nodes/psEditorHost.h"
#include "htmledit/nodes/psImageCache.h"
#include "htmledit/nodes/psPropertyGroups.h"
#include "htmledit/nodes/psTextSelection.h"
#include "htmledit/nodes/psWindowManager.h"
#include "htmledit/smarttags/psSmartTagThread.h"
#include "platform/ui/Timers.h"

class QKeyEvent;
class QInputMethodEvent;

namespace vorn {

class TpsBodyNode;
class TpsDataChunk;
class TpsDocumentGraphics;
class TpsHtmlParser;
class TpsImage;
class TpsImageRecycler;
class TpsMarkupTag;
class TpsTableNode;

// The screen side of the control, given by the widget. Defaults stand for no screen.
class TpsEditorView {
public:
    virtual ~TpsEditorView() = default;
    // The client rectangle (client coordinates, inclusive) changed in the backing image.
    virtual void UpdateRect(const TpsRect&) {}
    // The rows of the client rectangle moved by dy in the backing image (those it no longer covers
    // are painted and reported through UpdateRect).
    virtual void ScrollRect(const TpsRect& r, int /*dy*/) { UpdateRect(r); }
    virtual bool IsVisibleAndFocused() const { return false; }
    virtual void SetFocus() {}
    virtual TpsPoint ClientToScreen(const TpsPoint& client) const { return client; }
    virtual void SetPointerShape(int16_t) {}
    virtual std::unique_ptr<TpsHintWindow> CreateHintWindow(const TpsPoint& screen, TpsHintTriggerArea& area,
                                                            const std::string&) {
        return std::make_unique<TpsHintWindow>(&area);
    }
    // Which menu at the screen point: 0 the popup menu, 1 table, 2 image, 3 link.
    virtual void ShowPopupMenu(int /*menu*/, const TpsPoint& /*screen*/) {}
    virtual bool HasPopupMenu(int /*menu*/) const { return false; }
    // A message box shown later (never inside painting).
    virtual void QueueMessageBox(const std::string&) {}
    virtual int DoubleClickTime() const { return 500; }
    // Timers for hints and auto-scroll (empty: the control's Qt timers).
    virtual TTimerFactory TimerFactory() { return {}; }
    // The system clipboard (nullptr: the control's own memory clipboard).
    virtual TpsEditorClipboard* Clipboard() { return nullptr; }
    // The scroll bar the control drives (nullptr: the control's own model).
    virtual TpsScrollBarControl* VerticalScrollBar() { return nullptr; }
};

// A scroll bar without a screen: position kept within 0 .. range.
class TpsScrollBarModel : public TpsScrollBarControl {
public:
    int Position() const override { return Pos; }
    void SetPosition(int value) override { Pos = value < 0 ? 0 : (value > Max ? Max : value); }
    int Range() const override { return Max; }
    void SetRange(int value) override {
        Max = value < 0 ? 0 : value;
        SetPosition(Pos);
    }
    bool Tracking() const override { return Track; }
    void SetTracking(bool value) override { Track = value; }
    bool Visible() const override { return Shown; }
    void SetVisible(bool value) override { Shown = value; }
    void SetEnabled(bool value) override { Enabled = value; }
    bool IsEnabled() const { return Enabled; }

private:
    int Pos = 0, Max = 0;
    bool Track = false, Shown = true, Enabled = true;
};

enum class TpsBorderKind { None, Single };

class TpsHTMLEditBase : public TpsEditorHost, public TpsCssStyleTarget {
public:
    // Event types; the first parameter is always the sender.
    using TNotifyEvent = std::function<void(TpsHTMLEditBase& sender)>;
    using TUnknownStyleEvent = std::function<void(TpsHTMLEditBase&, const std::string& styleName)>;
    using TUnknownStyleAttributeEvent = std::function<void(TpsHTMLEditBase&, const std::string& styleName,
                                                           const std::string& attributeName, bool& ioDelete)>;
    using TSupportedCustomTagEvent =
        std::function<void(TpsHTMLEditBase&, TpsMarkupTag& tag, bool& oSupported)>;
    using TParseCustomTagEvent =
        std::function<void(TpsHTMLEditBase&, TpsMarkupTag& customTag, std::string& oReplaceString)>;
    using TTagEvent = std::function<void(TpsHTMLEditBase&, TpsMarkupTag& ioTag)>;
    using TRecreateCustomTagEvent = std::function<void(TpsHTMLEditBase&, TpsMarkupTag& ioOriginalCustomTag,
                                                       const std::string& replacedBy)>;
    using TRuntimeVariableEvent =
        std::function<void(TpsHTMLEditBase&, const std::string& name, std::string& oReplaceString)>;
    using TInitiateImageRequestingEvent = std::function<void(TpsHTMLEditBase&, const std::vector<int>& ids)>;
    // The host sets the graphic (and may hand an owner of it to the cache).
    using TRequestImageEvent =
        std::function<void(TpsHTMLEditBase&, int imageId, int width, int height,
                           std::unique_ptr<QImage>& oGraphic, std::unique_ptr<TpsGraphicOwner>& oContainer)>;
    using TRequestResizedGraphicEvent =
        std::function<void(TpsHTMLEditBase&, const std::string& source, int width, int height,
                           std::unique_ptr<QImage>& oGraphic)>;
    using TDocumentLoadingErrorEvent =
        std::function<void(TpsHTMLEditBase&, const std::string& className, const std::string& message)>;
    using TBoolOutEvent = std::function<void(TpsHTMLEditBase&, bool& flag)>;
    using TPasteImageEvent =
        std::function<void(TpsHTMLEditBase&, TpsMarkupTag& ioImageTag, std::string& ioReplacementCode)>;
    using TImageMouseEnterEvent = std::function<void(TpsHTMLEditBase&, TpsImage& image, int16_t& ioCursor)>;
    using TImageClickedEvent = std::function<void(TpsHTMLEditBase&, TpsImage& image, int button,
                                                  const TpsPoint& point, bool& ioSelectImage)>;
    using TImageDoubleClickedEvent =
        std::function<void(TpsHTMLEditBase&, TpsImage& image, const TpsPoint& point)>;
    using TImageSelectedEvent =
        std::function<void(TpsHTMLEditBase&, TpsImage& image, bool& ioResizable, bool& ioMovable)>;
    using TImageConfirmResizeEvent =
        std::function<void(TpsHTMLEditBase&, TpsImage& image, int width, int height, bool& ioConfirm)>;
    using TImageSizeEvent = std::function<void(TpsHTMLEditBase&, TpsImage& image, int width, int height)>;
    using TImageStartDraggingEvent =
        std::function<void(TpsHTMLEditBase&, TpsImage& image, TpsAllowedDragAlignments& ioAllowed)>;
    using TSplitBlockEvent =
        std::function<void(TpsHTMLEditBase&, const std::string& currentClass, TpsCursorPosition position,
                           std::string& ioFirstClass, std::string& ioSecondClass, bool& ioAllowSplit)>;
    using TMergeBlocksEvent =
        std::function<void(TpsHTMLEditBase&, const std::string& firstClass, const std::string& secondClass,
                           bool firstEmpty, bool secondEmpty, std::string& ioMergedClass)>;
    using TSaveTagEvent = std::function<void(TpsHTMLEditBase&, TpsMarkupTag& ioTag, bool& ioDelete)>;
    using TQueryLinkHintEvent =
        std::function<void(TpsHTMLEditBase&, const TpsHtmlTag& linkTag, bool& ioCanShow,
                           std::string& ioHintText, TpsHintSettings& ioSettings)>;

    static constexpr const char* VersionText = "3.0.0.79";

    // Constructed 360 x 230; the document exists after Loaded.
    TpsHTMLEditBase();
    ~TpsHTMLEditBase() override;
    TpsHTMLEditBase(const TpsHTMLEditBase&) = delete;
    TpsHTMLEditBase& operator=(const TpsHTMLEditBase&) = delete;

    // The host calls it once after setting the properties: caret, DefaultStyleSheet, canvas size,
    // DefaultDocument, OnCreate.
    void Loaded();
    bool IsLoaded() const { return LoadedFlag; }
    // The widget attaches itself (nullptr: none); the view outlives the control or detaches.
    void SetView(TpsEditorView* view);
    TpsEditorView* View() const { return ViewPtr; }

    // ---- Properties.
    std::string Version() const { return VersionText; }
    void SetVersion(const std::string&) {}
    bool ReadOnly() const override { return ReadOnlyFlag; }
    void SetReadOnly(bool value);
    bool WantReturns() const { return WantReturnsFlag; }
    void SetWantReturns(bool value) { WantReturnsFlag = value; }
    bool MemoStyle() const override { return Memo; }
    void SetMemoStyle(bool value);
    int DocumentWidth() const { return DocWidth; }
    // A value below 100 is ignored; a change lays the document out again.
    void SetDocumentWidth(int value);
    bool ShowDocumentFrame() const { return DocumentFrame; }
    void SetShowDocumentFrame(bool value);
    TpsColor AppWorkspaceColor() const { return WorkspaceColor; }
    void SetAppWorkspaceColor(TpsColor value);
    TpsColor HighlightColor() const override { return Highlight; }
    void SetHighlightColor(TpsColor value) { Highlight = value; }
    const std::vector<std::string>& DefaultStyleSheet() const { return DefaultStyleSheetLines; }
    // The lines are imported as CSS (after Loaded).
    void SetDefaultStyleSheet(const std::vector<std::string>& lines);
    const std::vector<std::string>& DefaultDocument() const { return DefaultDocumentLines; }
    // The lines become the document (after Loaded).
    void SetDefaultDocument(const std::vector<std::string>& lines);
    TpsBorderKind BorderStyle() const { return Border; }
    void SetBorderStyle(TpsBorderKind value) { Border = value; }
    const QImage& ImageDownsizeOverlayPicture() const { return DownsizeOverlay; }
    void SetImageDownsizeOverlay(const QImage& picture) { DownsizeOverlay = picture; }
    const QImage* ImageDownsizeOverlay() const override {
        return DownsizeOverlay.isNull() ? nullptr : &DownsizeOverlay;
    }
    bool DownsizingEnabled() const override { return Downsizing; }
    void SetDownsizingEnabled(bool value) { Downsizing = value; }
    int MaxWordWidth() const override { return MaxWord; }
    void SetMaxWordWidth(int value) { MaxWord = value; }
    int16_t LinkHoverCursor = crIBeam;
    int16_t Cursor = crIBeam;

    // Option groups (mutable; changes apply at the next layout).
    TpsCodeGenerator& CodeGeneratorOptions() { return Code; }
    TpsEditingOptions& EditingOptionsGroup() { return Editing; }
    TImageDragging& ImageDraggingOptions() { return Dragging; }
    TImageResizing& ImageResizingOptions() { return Resizing; }
    TpsTables& TablesOptions() { return TableOptions; }
    TpsScrollBars& ScrollBars() { return ScrollBarOptions; }
    TpsSmartTags& SmartTagsOptions() { return SmartTagOptions; }

    // ---- Events (assign before use; none is required).
    TNotifyEvent OnCreate;
    TUnknownStyleEvent OnUnknownStyle;
    TUnknownStyleAttributeEvent OnUnknownStyleAttribute;
    TSupportedCustomTagEvent OnSupportedCustomTag;
    TParseCustomTagEvent OnParseCustomTag;
    TTagEvent OnParseTag;
    TTagEvent OnParseImageTag;
    TRecreateCustomTagEvent OnRecreateCustomTag;
    TRuntimeVariableEvent OnParseDocumentRuntimeVariable;
    TInitiateImageRequestingEvent OnInitiateImageRequesting;
    TRequestImageEvent OnRequestImage;
    TRequestResizedGraphicEvent OnRequestResizedGraphic;
    TDocumentLoadingErrorEvent OnDocumentLoadingError;
    TNotifyEvent OnDocumentChanged;
    TNotifyEvent OnCursorMoved;
    TBoolOutEvent OnPasteFromClipboard;
    TPasteImageEvent OnPasteImageFromClipboard;
    TBoolOutEvent OnCanPasteFromClipboard;
    TImageMouseEnterEvent OnImageMouseEnter;
    TNotifyEvent OnImageMouseLeave;
    TImageClickedEvent OnImageClicked;
    TImageDoubleClickedEvent OnImageDoubleClicked;
    TImageSelectedEvent OnImageSelected;
    TNotifyEvent OnImageUnselected;
    TNotifyEvent OnDoneRequestingImages;
    TImageConfirmResizeEvent OnImageConfirmResize;
    TImageSizeEvent OnImageResizingSizeChanged;
    TImageStartDraggingEvent OnImageStartDragging;
    // These five carry "Event" at the end: the layout's host calls of the same name raise them.
    TSplitBlockEvent OnSplitBlockEvent;
    TMergeBlocksEvent OnMergeBlocksEvent;
    TNotifyEvent OnTextClickedEvent;
    TBoolOutEvent OnTextDoubleClickedEvent;
    TSaveTagEvent OnSaveTag;
    TQueryLinkHintEvent OnQueryLinkHintEvent;
    TTagEvent OnLoadExternalStylesheet;

    // ---- Loading and saving. A load replaces the document and clears the undo list. A load
    // that fails leaves "<p></p>", raises OnDocumentLoadingError and keeps the failure readable
    // until the next load. Text that is not valid UTF-8 is read as Windows-1252.
    void LoadFromString(const std::string& text, bool ignoreDocumentStyles, bool cleanUp);
    // Both flags true.
    void SetHtml(const std::string& text) { LoadFromString(text, true, true); }
    // full: a whole document; else the body's content. Empty without a document.
    void SaveToString(std::string& out, bool fullDocument, bool keepCustomTags);
    std::string SaveToString(bool fullDocument, bool keepCustomTags);
    // SaveToString(false, true).
    std::string GetHtml() { return SaveToString(false, true); }
    // linePerParagraph: every non-empty line a paragraph; else paragraphs between empty lines.
    void LoadPlainText(const std::string& text, bool linePerParagraph);
    void LoadDefaultDocument();
    void ResetToEmptyDocument();
    bool LoadFailed() const { return LoadFailedFlag; }
    const std::string& LoadErrorClass() const { return LoadErrorClassName; }
    const std::string& LoadErrorMessage() const { return LoadErrorText; }
    const std::string& DocumentTitle() const { return Title; }
    const TpsMarkupTagList& MetaTags() const { return MetaTagList; }
    const TpsMarkupTagList& LinkTags() const { return LinkTagList; }
    // The chain as HTML; body offsets one-based (-1 until set). The chain is changed on the way.
    void GenerateHtmlText(TpsDataChunk& chain, std::string& out, int& bodyStart, int& bodyEnd,
                          bool fullDocument, bool keepCustomTags);
    std::unique_ptr<TpsDataChunk> ParseFragment(const std::string& text);

    // ---- Text queries and selection.
    std::string GetPlainText();
    std::string GetSelectedText();
    bool HasSelection();
    // True once Loaded made the caret.
    bool HasCaret() const { return CaretObject != nullptr; }
    // Selects the whole document.
    void SelectAllText();
    // The key command of a triple click: clears a selection, else selects the cursor's block.
    void SelectBlockAtCursor();
    // Called with the list, the index and the HTML text of each inline tag that encloses the
    // selected text of every top-level block of the selection; nothing without a selection.
    using TCollectAttributeCallback =
        std::function<void(std::vector<std::string>& list, int index, const std::string& text)>;
    void CollectSelectionAttributes(const TCollectAttributeCallback& callback,
                                    std::vector<std::string>& list);

    // ---- Commands (nothing while read-only or without what they need).
    void InsertText(const std::string& text, bool flag = false);
    // Re-entrant lock, read-only honoured; withSnapshot: an undo step first.
    void InsertHtml(const std::string& text, bool withSnapshot, bool asOnePiece);
    void WrapSelection(const std::string& startTagText);
    void InsertTagPairAtCursor(const std::string& startTagText);
    // The cursor leaves the link it stands in: to just after it when no text of the link follows
    // the cursor (the end of a link just inserted), to just before it when none precedes the
    // cursor, else between the two parts of the link split at the cursor. No undo step: the
    // document keeps its content. Nothing outside a link.
    void MoveCursorOutOfLink();
    void RemoveTagFromSelection(const std::string& startTagText);
    void SetSpanAttributes(int spanIndex, bool keepCursorInside, bool alsoLink);
    // tagName such as "b": removes the tag where it is, else adds it.
    void ToggleSpan(const std::string& tagName);
    // 1 left, 2 center, 3 right, 4 justify.
    void SetTextAlignment(int alignment);
    void CreateList(bool ordered);
    void SwitchListType(bool ordered);
    void RemoveList();
    // kind 0 ordered, 1 unordered, 2 as the present list.
    void IncreaseListIndent(int kind) override;
    void DecreaseListIndent() override;
    void InsertRowAbove();
    void InsertRowBelow();
    void InsertColumnLeft();
    void InsertColumnRight();
    void DeleteCurrentRow();
    void DeleteCurrentColumn();
    void DeleteSelection();
    // alignment 0 left, 1 right, 2 middle, 3 top, 4 bottom, 5 none; link: a custom tag text put
    // around the image ("" for none). The image goes in at the cursor, outside a link the cursor
    // stands in (as MoveCursorOutOfLink), and the cursor stands after it.
    void InsertImage(const std::string& source, int alignment, const std::string& className,
                     const std::string& inlineStyle, const std::string& link, int width, int height,
                     bool select, const std::string& alt);
    void DeleteSelectedImage();
    void AddKeyCommand(int command, const std::vector<TpsKeyChord>& chords, bool removeFirst, bool anyShift);
    TpsKeyCmdTable& KeyTable() { return *Keys; }

    // ---- Clipboard (UTF-8; text/html with fragment markers).
    void CopyToClipboard();
    void CutToClipboard();
    void PasteFromClipboard();
    bool CanPasteFromClipboard();
    // The clipboard the commands use: the view's, else the control's own memory clipboard.
    TpsEditorClipboard& ClipboardAccess();
    TpsMemoryClipboard& MemoryClipboard() { return OwnClipboard; }

    // ---- Keys. A key event is looked up first; its text is inserted only when no command
    // matched and neither Ctrl nor Meta is held; control characters never.
    void KeyDown(const TpsKeyChord& chord);
    // One typed character (or a composed text) as WM_CHAR: control characters are dropped.
    void KeyChar(const std::string& text);
    // Both of the above as one key event; true when the event was used.
    bool HandleKeyEvent(const TpsKeyChord& chord, const std::string& text, bool meta = false);
    bool KeyPressEvent(QKeyEvent& event);
    void InputMethodEvent(QInputMethodEvent& event);
    // The chord of a Qt key event (pkNone for keys the editor does not know).
    static TpsKeyChord ChordOfKeyEvent(const QKeyEvent& event);
    // Whether Tab goes to the editor (always) and Return (WantReturns).
    bool WantsKey(const TpsKeyChord& chord) const;

    // ---- Undo.
    void SaveUndoSnapshot() override;
    void SaveTypingUndoSnapshot() override;
    void Undo();
    void Redo();
    bool CanUndo();
    bool CanRedo();
    const TpsUndoList& UndoList() const { return *Undos; }

    // ---- Queries at the cursor.
    bool IsInList(bool& ordered);
    bool InList();
    bool InTable();
    bool IsCursorInTable() { return InTable(); }
    TpsTableNode* CursorTable();
    TpsWindow* GetCursorNode();
    bool HasCursorBlock();
    // nullptr without a cursor block.
    TpsBlock* CursorBlock();
    TpsTable& CursorTableView() { return *TableView; }
    TpsBlocksAroundCursorList& BlocksAroundCursor() { return *Blocks; }
    // Made on demand, anew after every cursor move or change; empty without a selection.
    TpsSpansAroundSelectionList& SpansAroundSelection();

    // ---- Styles.
    void ImportCss(const std::string& css, bool reset);
    void SetStyleAttribute(const std::string& selector, const std::string& property,
                           const std::string& value) override;
    int InternalStyleId(std::string_view declarations) override;
    void RelayoutAll();
    std::unique_ptr<TpsHtmlTag> CreateTag(int tagCode, uint8_t kind, const std::string* inlineStyle,
                                          const std::string& className);

    // ---- The document and layout.
    TpsDocument& Document() override;
    bool HasDocument() const { return Doc != nullptr; }
    TpsBodyNode* Root() const;
    TpsStyleSheet& StyleSheet() override { return *Sheet; }
    const TpsHtmlTagStyleCallbacks& StyleCallbacks() const override { return Callbacks; }
    TpsWindowManager& Manager() override { return *Mgr; }
    TpsScrollCanvas& Canvas() override { return *ScrollCanvas; }
    TpsTextSelection* TextSelection() override { return Selection.get(); }
    TpsDocumentAccess& Lock() { return *Access; }

    // ---- Smart tags (psHTMLEditSmartTags.cpp). Handlers are registered by the host; the walker
    // starts in Loaded when SmartTags.Enabled is on. nullptr: no walker.
    bool AddSmartTagHandler(std::shared_ptr<TpsSmartTagHandler> handler);
    TpsSmartTagThread* SmartTagWorker() { return SmartTagThread.get(); }
    // Forget what was analysed and walk again.
    void RestartSmartTags();
    // The 100 ms tick: repaints under the lock when the walker asked for it.
    void SmartTagTimer();

    // ---- Watchers of the editor's state (toolbar actions): notified with the control as sender
    // after OnCursorMoved and after OnDocumentChanged, which stay the host's own. A watcher
    // removes itself (by its key) before it goes.
    TpsNotificationEventHandlerList& StateWatchers() { return Watchers; }
    // Expires when the control is destroyed: a guard for those that keep a pointer to it.
    std::weak_ptr<TpsHTMLEditBase* const> LifeToken() const { return Life; }
    // Runs an edit (a key, typed text, a mouse message, a command) so that a check failing in it
    // (any exception) ends neither the program nor leaves the document half-changed: it is
    // caught here, the document is rebuilt as it was before the edit, and the view queues a
    // short message. An edit within an edit runs as it is; the outermost one answers for it.
    void GuardedEdit(const std::function<void()>& edit);
    // Lays the document out again (rebuild: a new node tree from chain, or the present chain).
    void Relayout(bool rebuild, bool markChanged, std::unique_ptr<TpsDataChunk> chain = nullptr);
    // The deferred-work flags, run once in their order.
    void ProcessDeferredWork() override;
    void RequestDeferredWork(int flag) override;
    void RequestCursorMoved() override { RequestDeferredWork(1); }
    void RequestRelayout() override { RequestDeferredWork(4); }
    void RequestRelayoutAround(TpsWindow& line) override;
    void RequestRepaint() { RequestDeferredWork(5); }
    void RequestRepaintBelow(int absoluteTop) override;
    void RequestRepaintMoved(int absoluteTop, int oldBottom, int dy,
                             const std::vector<TpsStillEdge>& edges) override;
    void FollowWithView(int dy) override;
    void RequestRepaintFollowed(int absoluteTop, int oldViewTop, int dy,
                                const std::vector<TpsStillEdge>& edges) override;
    void RequestSmartTagCheck() override { RequestDeferredWork(6); }
    void RequestDocumentChanged() { RequestDeferredWork(0); }
    // The cursor's text node takes the focus and the caret (message 30).
    void FocusCursor();

    // ---- Host interface (the layout's calls).
    const TpsCodeGenerator& CodeGenerator() const override { return Code; }
    const TpsEditingOptions& EditingOptions() const override { return Editing; }
    const TImageDragging& ImageDragging() const override { return Dragging; }
    const TImageResizing& ImageResizing() const override { return Resizing; }
    const TpsTables& Tables() const override { return TableOptions; }
    const TpsSmartTags& SmartTags() const override { return SmartTagOptions; }
    bool IsLoading() const override { return Loading; }
    int16_t DefaultCursor() const override { return Cursor; }
    int MinimumDocumentHeight() const override;
    void SetLayoutInProgress(bool value) override;
    void UpdateScrollRange() override;
    void ScrollInView(const TpsRect& absolute) override;
    bool IsVisibleAndFocused() const override;
    TpsPoint ClientToScreen(const TpsPoint& client) const override;
    void SetPointerShape(int16_t cursor) override;
    std::unique_ptr<TpsHintWindow> CreateHintWindow(const TpsPoint& screen, TpsHintTriggerArea& area,
                                                    const std::string& text) override;
    const QImage* AcquireBackgroundGraphic(const std::string& source) override;
    void ReleaseBackgroundGraphic(const std::string& source) override;
    void OnMergeBlocks(const std::string& firstClass, const std::string& secondClass, bool firstEmpty,
                       bool secondEmpty, std::string& mergedClass) override;
    void OnSplitBlock(const std::string& currentClass, int position, std::string& firstClass,
                      std::string& secondClass, bool& allowSplit) override;
    void OnTextDoubleClicked(bool& handled) override;
    void OnTextClicked() override;
    void EndImageSelection() override;
    void OnQueryLinkHint(const TpsHtmlTag& tag, bool& canShow, TpsHintSettings& settings,
                         std::string& text) override;
    void ShowLinkPopupMenu(const TpsPoint& screen) override;
    int DoubleClickTime() const override;
    int64_t NowMs() const override;
    bool SmartTagUnderlineColor(uint8_t flag, TpsColor& color) override;
    bool ShowSmartTagMenu(const TpsSmartTagFragment& fragment, const std::string& text, const TpsRect& rect,
                          const TpsPoint& click) override;
    TpsCaret* Caret() override { return CaretObject.get(); }
    TpsImageCache* ImageCache() override;
    void RequestImage(int cacheId) override;
    double ScaleFactor() const override { return 1.0; }
    TpsImage* AcquireImageObject(TpsDocumentNode& node, const TpsHtmlTag* link,
                                 const TpsHtmlTag* custom) override;
    void ReleaseImageObject(TpsImage* image) override;
    void ImageClicked(TpsImage* image, const TpsMouseButtons& buttons, const TpsPoint& canvas,
                      bool& allowSelection) override;
    void ImageSelected(TpsImage* image, bool& resizable, bool& draggable) override;
    void ImageUnselected(TpsImage* image) override;
    void ImageDoubleClicked(TpsImage* image, const TpsPoint& canvas) override;
    void ImageMouseEnter(TpsImage* image, int16_t& cursor) override;
    void ImageMouseLeave(TpsImage* image) override;
    void ImageStartDragging(TpsImage* image, TpsAllowedDragAlignments& allowed) override;
    void ImageResizingSizeChanged(TpsImage* image, int width, int height) override;
    void ImageConfirmResize(TpsImage* image, int width, int height, bool& accept) override;
    void ShowImagePopupMenu(const TpsPoint& screen) override;
    void StoreUnselectMessage(const TpsMessage& message) override;
    void DropUnselectMessage() override;
    void SetImageDragRunning(bool running) override { ImageDragRunning = running; }
    int ScrollPage(bool down) override;
    void ScrollToTop() override;
    void ScrollToBottom() override;
    void SetAutoScrollAllowed(bool allowed) override;
    void ShowClientRect(const TpsRect& r) override {
        if (ViewPtr) ViewPtr->UpdateRect(r);
    }
    bool AutoScrolling() const override;

    // ---- Images (psHTMLEditImages.cpp).
    bool IsImageSelected() const { return SelectedImage != nullptr; }
    TpsImage* GetSelectedImage() const { return SelectedImage; }
    // Requests every image the cache still lacks; true.
    bool RequestAllImages();
    std::string GetImageSource(int cacheId);
    // The parser's img tag: its source registered with the cache.
    void ParserImageTag(TpsHtmlTag& tag);
    // The selected image's handle is going away.
    void ForgetImage(TpsImage* image);

    // ---- Painting, scrolling and window events (psHTMLEditPaint.cpp). Client coordinates.
    // The picture of the client area, with every move made.
    const QImage& BackingImage() const {
        SettlePicture();
        return Backing;
    }
    // The picture for a paint of the client region: a move waiting is made first in the rows the
    // region reaches.
    const QImage& PictureFor(const QRegion& client) const {
        SettleRowsShown(client);
        return Backing;
    }
    // Paints the invalid windows into the backing image, then tells the view the changed part.
    void RepaintInvalid();
    // Paints everything (workspace, frame, document, or the failure text) into the backing image.
    void RepaintAll();
    // Looks at which columns of the picture are alike down to its last row, for the next move;
    // the editor does it when idle after a whole paint.
    void LookAtAlikeColumns();
    virtual void PaintDocument();
    void PaintWorkspace();
    void PaintException();
    bool PaintingFailed() const { return PaintFailed; }
    const std::string& FailureText() const { return PaintFailureText; }
    // Client area size; the layout follows.
    void Resize(int width, int height);
    int ClientWidth() const { return ClientW; }
    int ClientHeight() const { return ClientH; }
    virtual int DocumentHeight();
    int ScrollPosition() const;
    void ScrollTo(int position);
    bool PageUp();
    bool PageDown();
    void ScrollNodeIntoView(TpsWindow& node);
    void MouseScrolled(int delta);
    void ScrollPositionChanged();
    void UpdateMouseCursor(const TpsPoint& client);
    // Sets the range from the document height h.
    void SetScrollRange(int height);
    TpsScrollBarControl& ScrollBar();
    // delta in 1/120 notches as the wheel gives it (positive: up); true when used.
    bool WheelEvent(int delta);
    // button 0 left, 1 right, 2 middle; shift: ssShift/ssAlt/ssCtrl bits.
    void MouseDown(int button, uint8_t shift, const TpsPoint& client, bool doubleClick = false);
    void MouseUp(int button, uint8_t shift, const TpsPoint& client);
    void MouseMove(uint8_t shift, const TpsPoint& client);
    void FocusIn();
    void FocusOut();
    // The lock's notification: repaints the invalid windows.
    void DocumentAcquired();
    // The invalid part of the backing image (client coordinates; empty when Right < Left).
    TpsRect InvalidRect{0, 0, -1, -1};

    // ---- Painting members added with the view (psHTMLEditPaint.cpp).
    // The window's paint step: under the lock, the document (or the failure text) into the
    // backing image; an exception switches painting off for good (PaintingFailed) and queues the
    // message box "Exception: " + the failure text. Does not tell the view.
    // Paints the document into the backing image: the whole view, or only the part given (absolute).
    void PaintWindow(const std::optional<TpsRect>& part = std::nullopt);
    void RepaintBelow(int absoluteTop);
    // Paints what the view shows of the absolute rectangle and tells the view.
    void RepaintPart(const TpsRect& part);
    // Whether the picture still shows the page as the last paint left it, so that a change may
    // move it or keep it instead of painting the view again.
    bool PictureShowsLastPaint() const;
    // RepaintParts alone are painted once the command ends (none: nothing is).
    void RequestRepaintParts();
    // Enters the painting-failed state for the exception (once).
    void EnterPaintingFailed(const std::exception& e);
    // The last position of the scroll range (the range less the client height, at least 0).
    int LastScrollPosition();
    // What repainting the invalid windows (and the floating ones over them) changes, in client
    // coordinates within the client area; empty (Right < Left) when nothing.
    TpsRect InvalidWindowsClientRect() const;

    // ---- Image member added with the image requests (psHTMLEditImages.cpp): the sources whose
    // cache entries the running parse gave a live tag; entries of other sources lose their tag
    // before the next requests, as the document that owned it may be gone.
    std::set<std::string> FreshImageSources;
    // After a load failed: releases the failed document and forgets what it registered in the
    // image cache (every tag; the entries not among the ids before the load), so that the empty
    // document that replaces it requests none of its images.
    void ForgetImagesOfFailedLoad(const std::vector<int>& idsBefore);

protected:
    // ---- Commands (psHTMLEditCommands.cpp).
    struct TCommandStep;
    // The common frame: lock, guard, snapshot, optional selection clear, 530 550 own 560 960 540,
    // process, optional reread / clear, deferred work.
    enum class TAfter { None, Reread, Clear };
    void RunCommand(TpsWindow* target, bool clearSelection, const std::function<void(TpsWindow*)>& post,
                    TAfter after);
    TpsWindow* PostTarget();
    void Post(TpsWindow* target, int code, const std::function<void(TpsMessage&)>& fill = {});
    // A query to the focused node; false without one.
    bool Query(TpsMessage& message);
    bool ExecuteEditorCommand(int command);
    void ClearSelectionAndRepaint();
    // A copy of the selected part of the document, its blocks kept.
    std::unique_ptr<TpsDataChunk> SelectedCopy();
    bool PasteHtml();
    bool PastePlainText();
    void InsertHtmlUnlocked(const std::string& text, bool withSnapshot, bool asOnePiece);
    std::string CleanPastedHtml(const std::string& html);

    // The backing image attached to the canvas for a scope (layout measures and paints on it).
    class TCanvasAttachment {
    public:
        explicit TCanvasAttachment(TpsWindowManager& manager) : Manager(manager) {
            Manager.BeginPaintCanvas();
        }
        ~TCanvasAttachment() { Manager.EndPaintCanvas(); }
        TCanvasAttachment(const TCanvasAttachment&) = delete;
        TCanvasAttachment& operator=(const TCanvasAttachment&) = delete;

    private:
        TpsWindowManager& Manager;
    };

    // ---- Loading (psHTMLEditLoad.cpp).
    void LoadFromText(std::string text, bool ignoreDocumentStyles, bool cleanUp);
    void ExecuteLoader(const std::string& text, bool ignoreDocumentStyles);
    std::unique_ptr<TpsDataChunk> BuildDocument(std::unique_ptr<TpsDataChunk> chain);
    void ReleaseDocument();
    void RecreateRoot();
    std::unique_ptr<TpsHtmlParser> MakeParser(bool document);
    void CursorMoved();
    void DocumentChanged();
    // The deferred layout around the lines that lost their fillers (a whole one when a block
    // cannot lay out a part).
    void RelayoutAroundLines();

    // ---- Styles (psHTMLEditStyles.cpp).
    void CreateStyleSheet();
    void MakeStyleCallbacks();

    // ---- Smart tags.
    class TSmartTagSide;
    void CreateSmartTagWorker();
    void StartSmartTagWorker();
    void StopSmartTagWorker();

    // ---- State.
    std::shared_ptr<TpsHTMLEditBase* const> Life = std::make_shared<TpsHTMLEditBase* const>(this);
    TpsNotificationEventHandlerList Watchers;
    TpsEditorView* ViewPtr = nullptr;
    std::unique_ptr<TpsDocumentAccess> Access;
    struct TSmartTagSideDeleter {
        void operator()(TSmartTagSide* side) const;
    };
    std::unique_ptr<TSmartTagSide, TSmartTagSideDeleter> SmartTagSide;
    std::unique_ptr<TpsSmartTagThread> SmartTagThread;
    std::unique_ptr<TTimer> SmartTagTick;
    std::atomic<bool> SmartTagRepaint{false};
    std::unique_ptr<TpsScrollCanvas> ScrollCanvas;
    std::unique_ptr<TpsWindowManager> Mgr;
    std::unique_ptr<TpsDocumentGraphics> Graphics;
    std::unique_ptr<TpsStyleSheet> Sheet;
    std::unique_ptr<TpsKeyCmdTable> Keys;
    TpsFlags DeferredWork{16};
    // The lines whose blocks lay out again around them (deferred-work flag 8), by window id.
    std::vector<std::pair<int, TpsWindow*>> RelayoutLines;
    // The highest place a repaint below was asked for since the last, and the view's top then;
    // where the picture was moved instead (RequestRepaintMoved), the parts (absolute) that alone
    // need painting, in place of all below RepaintTop.
    int RepaintTop = 0, RepaintViewTop = 0;
    std::vector<TpsRect> RepaintParts;
    TpsFlags HoldFlags{16};
    std::unique_ptr<TpsUndoList> Undos;
    std::unique_ptr<TpsDocument> Doc;
    std::unique_ptr<TpsTextSelection> Selection;
    std::unique_ptr<TpsCaret> CaretObject;
    std::unique_ptr<TpsBlock> BlockView;
    std::unique_ptr<TpsTable> TableView;
    std::unique_ptr<TpsBlocksAroundCursorList> Blocks;
    std::unique_ptr<TpsSpansAroundSelectionList> SelectionSpans;
    TpsMarkupTagList MetaTagList;
    TpsMarkupTagList LinkTagList;
    struct TImageRecyclerDeleter {
        void operator()(TpsImageRecycler* recycler) const;
    };
    std::unique_ptr<TpsImageRecycler, TImageRecyclerDeleter> Recycler;
    TpsHtmlTagStyleCallbacks Callbacks;
    TpsMemoryClipboard OwnClipboard;
    TpsScrollBarModel OwnScrollBar;
    // Scrolls while the left button is held above or below the view; its timer comes from the
    // view's factory, so it is made anew with the view.
    std::unique_ptr<TpsMouseScrollManager> MouseScroller;
    void MakeMouseScroller(const TTimerFactory& factory);

    TpsCodeGenerator Code;
    TpsEditingOptions Editing;
    TImageDragging Dragging;
    TImageResizing Resizing;
    TpsTables TableOptions;
    TpsScrollBars ScrollBarOptions;
    TpsSmartTags SmartTagOptions;

    bool ReadOnlyFlag = false;
    bool WantReturnsFlag = true;
    bool Memo = true;
    int DocWidth = 500;
    bool DocumentFrame = true;
    TpsColor WorkspaceColor = 0x808080;
    TpsColor Highlight = 0xD77800;
    std::vector<std::string> DefaultStyleSheetLines;
    std::vector<std::string> DefaultDocumentLines;
    TpsBorderKind Border = TpsBorderKind::Single;
    QImage DownsizeOverlay;
    bool Downsizing = true;
    int MaxWord = 300;

    // Image state.
    TpsImage* SelectedImage = nullptr;
    // The id of the selected image's img element (set with SelectedImage).
    int SelectedImageElementId = 0;
    std::unique_ptr<TpsMessage> KeptImageMessage;
    bool ImageDragRunning = false;

    bool PresentStateSaved = false;
    bool ImportingStyles = false;
    bool Loading = false;
    bool UpdatingScrollRange = false;
    bool PaintFailed = false;
    std::string PaintFailureText;
    // Edits running (GuardedEdit).
    int EditDepth = 0;
    bool PaintingInPaintMessage = false;
    bool CaretShownBeforePaint = false;
    TpsPoint LastMousePos;
    uint8_t LastMouseShift = 0;
    std::string Title;
    bool LoadedFlag = false;
    bool Destroying = false;
    bool LoadFailedFlag = false;
    std::string LoadErrorClassName, LoadErrorText;
    int ClientW = 360, ClientH = 230;
    // (A move waiting is made when the picture is read.)
    mutable QImage Backing;
    // A move of the picture's rows that waits: a line made above what follows moves the screen at
    // once, and the picture when something reads or paints the rows that move (Reaches, client),
    // or never, when the line is taken away first. Rows (from From) move Dy rows to KeptTop; the
    // rows above WholeEnd whole, those below the Moving columns, never the Still ones. Pending:
    // per row from KeptTop, whether it waits (a paint of a few rows makes those alone). Kept: per
    // row from From, what it showed before the move where something was painted over it (the
    // first rows, by the new ones).
    struct TpsPictureMove {
        int Dy = 0, From = 0, Rows = 0, KeptTop = 0, KeptBottom = 0, WholeEnd = 0;
        int AbsoluteTop = 0, ViewTop = 0;
        std::vector<TpsRect> Still;
        std::vector<std::pair<int, int>> Moving;
        std::vector<std::vector<uint32_t>> Kept;
        std::vector<char> Pending;
        QRegion Reaches;
    };
    mutable std::optional<TpsPictureMove> WaitingMove;
    // Moves the rows of the move that wait from top to bottom (client), keeping what they covered
    // when keep is set.
    void MovePictureRows(TpsPictureMove& move, int top, int bottom, bool keep) const;
    // The waiting move made whole; where a client rectangle to be painted reaches it.
    void SettlePicture() const;
    void SettlePictureWithin(const QRect& client) const;
    // The waiting move made in the rows of a region about to be shown, the rest still waiting.
    void SettleRowsShown(const QRegion& client) const;
    // The line taken away again: the rows kept back, but for the still columns.
    void PutBackCoveredRows(const std::vector<TpsRect>& still);
    // The runs of columns (first, last) where the picture's rows from the client row down to its
    // last are not all alike (AlikeColumns), and what keeps that knowledge true between moves.
    std::vector<std::pair<int, int>> ColumnsNotAlike(int from);
    void NotePictureRows(int top, int bottom);
    void ForgetAlikeColumns();
    // After a whole paint, the editor idle looks at every column (the first move's look would take
    // a key's time); through the view's timers, so none without them.
    void LookAtAlikeColumnsWhenIdle();
    std::unique_ptr<TTimer> AlikeLook;
    // Looks at the rows from the client row down to the last: AlikeColumns' LastRow and Tops.
    void FindAlikeTops(int from);
    // The invalid windows are being painted, whose rows were noted.
    bool PaintingKnownRows = false;
    // Columns of the picture known to be alike from row From to the last (each pixel as in
    // LastRow, a copy of the last row when they were looked at), and the client rows painted since,
    // which are looked at again before the knowledge is used. Every other change forgets it.
    // Tops: what a look found, until a move uses it: per column, the row from which it is alike
    // down to the last (as far up as the look went).
    struct TpsAlikeColumns {
        bool Known = false;
        int From = 0;
        std::vector<uint32_t> LastRow;
        std::vector<std::pair<int, int>> Runs, PaintedRows;
        std::vector<int> Tops;
    } AlikeColumns;
};

// Its own constructor and destructor only.
class TpsCustomHtmlEdit : public TpsHTMLEditBase {
public:
    TpsCustomHtmlEdit() = default;
    ~TpsCustomHtmlEdit() override = default;
};

} // namespace vorn
