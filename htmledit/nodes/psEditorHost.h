#pragma once
// The one interface through which the layout nodes, the selection and the caret reach the editor
// control: its settings, its document and style sheet, the work it defers to the end of a command,
// scrolling and the screen. The control implements it; the nodes never see a widget.

#include <QImage>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "htmledit/base/psGeometry.h"
#include "htmledit/markup/psHtmlTag.h"
#include "htmledit/nodes/psPropertyGroups.h"

namespace vorn {

class TpsDocument;
class TpsStyleSheet;
class TpsTextSelection;
class TpsWindowManager;
class TpsScrollCanvas;
class TpsHintWindow;
class TpsHintTriggerArea;
struct TpsHintSettings;
class TpsCaret;
class TpsImageCache;
class TpsImage;
class TpsDocumentNode;
class TpsWindow;
class TpsMouseButtons;
struct TpsMessage;
struct TpsSmartTagFragment;

// Mouse cursor shapes as the nodes name them; the control maps them to its pointer shapes.
// -1 leaves the pointer unchanged.
inline constexpr int16_t crUnchanged = -1;
inline constexpr int16_t crDefault = 0;
inline constexpr int16_t crIBeam = -4;    // over text
inline constexpr int16_t crSizeNESW = -6; // image corner handles
inline constexpr int16_t crSizeNWSE = -8;
inline constexpr int16_t crHSplit = -14; // table column borders

// Where Enter splits a block; OnSplitBlock receives its number.
enum class TpsCursorPosition : uint8_t { BlockBegin = 0, BlockMiddle = 1, BlockEnd = 2 };

// A side border of a block around a change that moved what follows it (RequestRepaintMoved): its
// column (absolute, from the change down to the block's end) and the last row where the column
// shows the same before and after the change; below that row it is painted anew.
struct TpsStillEdge {
    TpsRect Column;
    int SameTo = 0;
};

class TpsEditorHost {
public:
    virtual ~TpsEditorHost() = default;

    // Settings.
    virtual const TpsCodeGenerator& CodeGenerator() const = 0;
    virtual const TpsEditingOptions& EditingOptions() const = 0;
    virtual const TImageDragging& ImageDragging() const = 0;
    virtual const TImageResizing& ImageResizing() const = 0;
    virtual const TpsTables& Tables() const = 0;
    virtual const TpsSmartTags& SmartTags() const = 0;
    virtual bool ReadOnly() const = 0;
    // True while a document is being loaded (no caret, no focus changes then).
    virtual bool IsLoading() const = 0;
    // The cursor shape a new node starts with.
    virtual int16_t DefaultCursor() const = 0;

    // The document, its style sheet and the styles the editor registers for itself (the
    // declarations of an inline style made by an alignment command, for example): the id of the
    // registered style.
    virtual TpsDocument& Document() = 0;
    virtual TpsStyleSheet& StyleSheet() = 0;
    virtual int InternalStyleId(std::string_view declarations) = 0;
    // How new tags of the document look up their style ids.
    virtual const TpsHtmlTagStyleCallbacks& StyleCallbacks() const = 0;

    // The drawing side: the window manager over the control's scroll canvas.
    virtual TpsWindowManager& Manager() = 0;
    virtual TpsScrollCanvas& Canvas() = 0;
    // The control's text selection (nullptr before a document is built).
    virtual TpsTextSelection* TextSelection() = 0;

    // Work done once at the end of the running command (flags 0 to 15 of the deferred-work set).
    virtual void RequestDeferredWork(int flag) = 0;
    // What stands at and below the absolute y changed or moved (a height changed): the view is
    // painted again from there down once the running command ends, not above it.
    virtual void RequestRepaintBelow(int absoluteTop) = 0;
    // The rows from the absolute top down to oldBottom (exclusive) changed and now end dy rows
    // lower (higher), and all that stood below them, to the page's end, moved by dy as one piece,
    // but for the edges (the side borders of the blocks around the change, drawn from their tops,
    // which stay): the view may move that part of its picture, keep the edges as they stand and
    // paint only the changed rows, those the move uncovers and what is new of the edges.
    virtual void RequestRepaintMoved(int absoluteTop, int /*oldBottom*/, int /*dy*/,
                                     const std::vector<TpsStillEdge>& /*edges*/) {
        RequestRepaintBelow(absoluteTop);
    }
    // A change wholly above the view moves all below it by dy: the view moves dy rows with what
    // it shows (the scroll bar follows, nothing is painted).
    virtual void FollowWithView(int /*dy*/) {}
    // As RequestRepaintMoved, for a change from the absolute top that lay wholly above the view,
    // whose top stood at oldViewTop and followed it: the picture stands but for the edges, which
    // kept their place on the page.
    virtual void RequestRepaintFollowed(int absoluteTop, int /*oldViewTop*/, int /*dy*/,
                                        const std::vector<TpsStillEdge>& /*edges*/) {
        RequestRepaintBelow(absoluteTop);
    }
    virtual void SaveUndoSnapshot() = 0;
    // A snapshot by the rule of typed text: only when there is no step back yet, or a step to
    // redo (which the change would drop); otherwise the change is undone with the one before it.
    virtual void SaveTypingUndoSnapshot() = 0;

    // Scrolling: the document height changed; make the absolute rectangle visible.
    virtual void UpdateScrollRange() = 0;
    virtual void ScrollInView(const TpsRect& absolute) = 0;

    // The screen: whether the control is visible and has the keyboard focus (the caret is shown
    // only then), a client point as a screen point, and the pointer shape over the control.
    virtual bool IsVisibleAndFocused() const = 0;
    virtual TpsPoint ClientToScreen(const TpsPoint& client) const = 0;
    virtual void SetPointerShape(int16_t cursor) = 0;
    // A hint window showing the text of the area at the screen point (the control's platform hint).
    virtual std::unique_ptr<TpsHintWindow> CreateHintWindow(const TpsPoint& screen, TpsHintTriggerArea& area,
                                                            const std::string& text) = 0;

    // ---- Layout of blocks and lines (defaults: an editor without these settings and events).
    // Memo style fills the client area; otherwise a page of DocumentWidth is centred.
    virtual bool MemoStyle() const { return true; }
    // The least height of the document: the client height in memo style, else nine tenths of it.
    virtual int MinimumDocumentHeight() const { return 0; }
    // Set for the whole layout of the document.
    virtual void SetLayoutInProgress(bool) {}
    // A word wider than this is broken inside even when it would fit an empty line.
    virtual int MaxWordWidth() const { return 300; }
    // The background of selected text.
    virtual TpsColor HighlightColor() const { return 0xD77800; }
    // Images wider than their block are shown at the block's width.
    virtual bool DownsizingEnabled() const { return true; }
    // The body's background image: registered, requested and referenced in the image cache
    // (nullptr while it is not there); released when the body goes.
    virtual const QImage* AcquireBackgroundGraphic(const std::string&) { return nullptr; }
    virtual void ReleaseBackgroundGraphic(const std::string&) {}
    // Two blocks are merged: the class the merged block takes (starts as the first block's).
    virtual void OnMergeBlocks(const std::string& /*iFirstBlockClass*/,
                               const std::string& /*iSecondBlockClass*/, bool /*iFirstBlockEmpty*/,
                               bool /*iSecondBlockEmpty*/, std::string& /*ioMergedBlockClass*/) {}
    // A block is split by Enter at the position (0 begin, 1 middle, 2 end).
    virtual void OnSplitBlock(const std::string& /*iCurrentBlockClass*/, int /*iPosition*/,
                              std::string& /*ioFirstBlockClass*/, std::string& /*ioSecondBlockClass*/,
                              bool& /*oAllowSplit*/) {}
    // A double-click on text: oHandled false selects the word.
    virtual void OnTextDoubleClicked(bool& /*oHandled*/) {}
    virtual void OnTextClicked() {}
    // The control's object selection: a selected image is unselected and the cursor's line takes
    // focus and caret back (message 30); nothing when no image is selected.
    virtual void EndImageSelection() {}
    // A line shows a hint over a link: the text starts as its href; canShow false shows none.
    virtual void OnQueryLinkHint(const TpsHtmlTag& /*tag*/, bool& /*canShow*/, TpsHintSettings& /*settings*/,
                                 std::string& /*text*/) {}
    // The link menu at the screen point (a right click on a link's character).
    virtual void ShowLinkPopupMenu(const TpsPoint& /*screen*/) {}
    // The system's double-click time and a steady clock, in milliseconds.
    virtual int DoubleClickTime() const { return 500; }
    virtual int64_t NowMs() const { return 0; }
    // Deferred steps of the running command.
    virtual void RequestSmartTagCheck() {}
    virtual void RequestCursorMoved() {}
    virtual void RequestRelayout() {}
    // The line's chain changed outside an edit (its filler went): the block around it lays out
    // again the children the line stands among, not the whole document.
    virtual void RequestRelayoutAround(TpsWindow& /*line*/) { RequestRelayout(); }
    // The underline colour of a smart-tag mark's flag; false while no smart-tag thread runs.
    virtual bool SmartTagUnderlineColor(uint8_t /*flag*/, TpsColor& /*color*/) { return false; }
    // A right click on a marked fragment: the smart-tag thread opens the menu of the handler whose
    // key is the fragment's flag (rectangle and click in the editor's coordinates); false while no
    // smart-tag thread runs.
    virtual bool ShowSmartTagMenu(const TpsSmartTagFragment& /*fragment*/, const std::string& /*text*/,
                                  const TpsRect& /*fragmentRect*/, const TpsPoint& /*click*/) {
        return false;
    }
    // The caret the text lines place (nullptr: none).
    virtual TpsCaret* Caret() { return nullptr; }
    // ---- Images. The defaults stand for a host without image support: no cache (every image
    // shows its placeholder), no image objects, every event answered with what it was given.
    virtual TpsImageCache* ImageCache() { return nullptr; }
    // Asks the host for the graphic of a cache entry (it stores it with the cache's SetGraphic).
    virtual void RequestImage(int /*cacheId*/) {}
    virtual double ScaleFactor() const { return 1.0; }
    // The picture over a downsized image; nullptr draws the editor's own.
    virtual const QImage* ImageDownsizeOverlay() const { return nullptr; }
    // The object standing for a selected image (with the link and custom tag around it, either
    // may be nullptr); given back with ReleaseImageObject.
    virtual TpsImage* AcquireImageObject(TpsDocumentNode& /*node*/, const TpsHtmlTag* /*link*/,
                                         const TpsHtmlTag* /*custom*/) {
        return nullptr;
    }
    virtual void ReleaseImageObject(TpsImage*) {}
    virtual void ImageClicked(TpsImage*, const TpsMouseButtons&, const TpsPoint& /*canvas*/,
                              bool& /*allowSelection*/) {}
    virtual void ImageSelected(TpsImage*, bool& /*resizable*/, bool& /*draggable*/) {}
    virtual void ImageUnselected(TpsImage*) {}
    virtual void ImageDoubleClicked(TpsImage*, const TpsPoint& /*canvas*/) {}
    virtual void ImageMouseEnter(TpsImage*, int16_t& /*cursor*/) {}
    virtual void ImageMouseLeave(TpsImage*) {}
    virtual void ImageStartDragging(TpsImage*, TpsAllowedDragAlignments& /*allowed*/) {}
    virtual void ImageResizingSizeChanged(TpsImage*, int /*width*/, int /*height*/) {}
    virtual void ImageConfirmResize(TpsImage*, int /*width*/, int /*height*/, bool& /*accept*/) {}
    virtual void ShowImagePopupMenu(const TpsPoint& /*screen*/) {}
    // The message that unselects the selected image when the selection moves elsewhere (the host
    // keeps a clone).
    virtual void StoreUnselectMessage(const TpsMessage&) {}
    virtual void DropUnselectMessage() {}
    // An image drag runs (the control keeps other mouse handling out meanwhile).
    virtual void SetImageDragRunning(bool) {}
    // The list commands that move the item at the cursor one level out or in (kind 2: a list
    // of the kind around it).
    virtual void DecreaseListIndent() {}
    virtual void IncreaseListIndent(int /*kind*/) {}
    // ---- Scrolling by keys. A page up or down: the pixels the view moved (0 when it could not).
    virtual int ScrollPage(bool /*down*/) { return 0; }
    virtual void ScrollToTop() {}
    virtual void ScrollToBottom() {}
    // The control's auto-scroll timer: stopped and kept off while a column boundary is dragged.
    virtual void SetAutoScrollAllowed(bool) {}
    // Pixels of the view (client coordinates, inclusive) that an overlay (a dragged image, a resize
    // preview, a column bar) drew or put back outside a repaint of windows: the screen shows them.
    virtual void ShowClientRect(const TpsRect&) {}
    // Whether that timer is scrolling now (a selection drag past the top or bottom edge).
    virtual bool AutoScrolling() const { return false; }
    // Works the deferred-work flags at once (a key that ran a whole command, Tab in a table).
    virtual void ProcessDeferredWork() {}
};

} // namespace vorn
