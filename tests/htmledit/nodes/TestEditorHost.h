/*
 * Gives nodes everything they ask of an editor without a widget, so layout and messages can be
 * driven from plain test code. What a node queries comes from public fields that a test sets
 * beforehand, and what a node requests is turned into a line of text in the log instead of being
 * carried out. The window manager works over the host's own canvas and image, and the document,
 * made late, shares the host's style sheet with the nodes. A test sets its fields, loads or posts
 * to nodes, then reads the log.
 */
#pragma once
// A small editor host for the node tests: option groups the test sets directly, a window manager
// over a scroll canvas on an offscreen surface, and a log of the requests the nodes make.

#include <QImage>
#include <memory>
#include <string>
#include <vector>

#include "htmledit/base/psGlobals.h"
#include "htmledit/chain/psDocument.h"
#include "htmledit/css/psStyleSheets.h"
#include "htmledit/nodes/psCanvas.h"
#include "htmledit/nodes/psEditorHost.h"
#include "htmledit/nodes/psLineObjects.h"
#include "htmledit/nodes/psWindowManager.h"
#include "platform/ui/Surface.h"
#include "tests/htmledit/HtmlDocumentSupport.h"

namespace vorn::test {

// The parts hold addresses of one another: the manager has the canvas, the surface callback
// captures this, and the document gets the sheet. A host therefore has to stay where it was built;
// a copied or moved one would still point into the old object.
class TTestEditorHost : public TpsEditorHost {
public:
    explicit TTestEditorHost(int width = 600, int height = 400)
        : Surface(NewSurfaceImage(width, height)), Mgr(&ScrollCanvas) {
        // The canvas view and the surface image get one size. TLaidOutDocument takes the body's
        // client size from the surface, so the two must agree.
        ScrollCanvas.SetViewSize(width, height);
        // Computed styles start from the body's.
        Sheet.AddStyle("body", false, true, "");
        // Lends the manager the host's own image, which is why the release callback below has
        // nothing to do.
        Mgr.SetGetSurfaceCallback([this](bool& save) {
            save = false;
            return &Surface;
        });
        Mgr.SetReleaseSurfaceCallback([](QImage*) {});
    }

    // The option getters return references to live fields, so a test may change an option between
    // two messages and the next query sees it.
    const TpsCodeGenerator& CodeGenerator() const override { return Code; }
    const TpsEditingOptions& EditingOptions() const override { return Editing; }
    const TImageDragging& ImageDragging() const override { return Dragging; }
    const TImageResizing& ImageResizing() const override { return Resizing; }
    const TpsTables& Tables() const override { return TableOptions; }
    const TpsSmartTags& SmartTags() const override { return SmartTagOptions; }
    bool ReadOnly() const override { return IsReadOnly; }
    bool IsLoading() const override { return Loading; }
    int16_t DefaultCursor() const override { return crDefault; }

    // An empty document over the host's style sheet, made on first use.
    TpsDocument& Document() override {
        // The document gets PlainCallbacks, not the Callbacks field. Replacing that field, as
        // TLaidOutDocument does, changes what nodes receive from StyleCallbacks but not how this
        // document was set up.
        if (!Doc)
            Doc = std::make_unique<TpsDocument>(std::make_unique<TpsDataChunk>(), PlainCallbacks(), &Sheet);
        return *Doc;
    }
    TpsStyleSheet& StyleSheet() override { return Sheet; }
    // The counter goes up before the name is built, giving internal1, internal2 and so on. Asking
    // twice with the same declarations still makes two names.
    int InternalStyleId(std::string_view declarations) override {
        return Sheet.AddStyle("internal" + std::to_string(++InternalStyles), true, false, declarations);
    }

    const TpsHtmlTagStyleCallbacks& StyleCallbacks() const override { return Callbacks; }

    TpsWindowManager& Manager() override { return Mgr; }
    TpsScrollCanvas& Canvas() override { return ScrollCanvas; }
    TpsTextSelection* TextSelection() override { return Selection; }

    // This request and those after it are recorded and not acted on: flag 3 gives the entry
    // "deferred 3", and nothing else happens until the test itself does the work.
    void RequestDeferredWork(int flag) override { Log.push_back("deferred " + std::to_string(flag)); }
    void RequestRepaintBelow(int top) override { Log.push_back("repaint below " + std::to_string(top)); }
    void SaveUndoSnapshot() override { Log.push_back("undo snapshot"); }
    void SaveTypingUndoSnapshot() override { Log.push_back("typing undo snapshot"); }
    void UpdateScrollRange() override { Log.push_back("scroll range"); }
    // Only the left and top edges reach the log, so a wrong width or height cannot be noticed
    // through this entry.
    void ScrollInView(const TpsRect& r) override {
        Log.push_back("scroll in view " + std::to_string(r.Left) + "," + std::to_string(r.Top));
    }
    bool IsVisibleAndFocused() const override { return Focused; }
    // A plain shift by ScreenOrigin: client 10,20 becomes 1010,520 with the default origin. The
    // origin is not zero, so a test can tell screen coordinates from client ones.
    TpsPoint ClientToScreen(const TpsPoint& p) const override {
        return {p.X + ScreenOrigin.X, p.Y + ScreenOrigin.Y};
    }
    void SetPointerShape(int16_t cursor) override { Pointer = cursor; }
    std::unique_ptr<TpsHintWindow> CreateHintWindow(const TpsPoint& screen, TpsHintTriggerArea& area,
                                                    const std::string& text) override {
        // The text and the position live on only in the log; the window returned is built from the
        // trigger area alone.
        Log.push_back("hint " + std::to_string(screen.X) + "," + std::to_string(screen.Y) + " " + text);
        return std::make_unique<TpsHintWindow>(&area);
    }

    bool MemoStyle() const override { return Memo; }
    int MinimumDocumentHeight() const override { return MinimumHeight; }
    int MaxWordWidth() const override { return MaxWord; }
    bool DownsizingEnabled() const override { return Downsizing; }
    void OnMergeBlocks(const std::string& first, const std::string& second, bool firstEmpty, bool secondEmpty,
                       std::string& merged) override {
        // The two empty flags are written as adjacent digits, so merging one and two when both are
        // empty logs "merge one,two,11".
        Log.push_back("merge " + first + "," + second + "," + std::to_string(firstEmpty) +
                      std::to_string(secondEmpty));
        // With MergedClass empty, the merged argument keeps the value the caller passed in.
        if (!MergedClass.empty()) merged = MergedClass;
    }
    void OnSplitBlock(const std::string& current, int position, std::string&, std::string&,
                      bool& allow) override {
        // The two string references are left as the caller set them; only the permission is
        // answered.
        Log.push_back("split " + current + "," + std::to_string(position));
        allow = AllowSplit;
    }
    // Time stands still unless a test changes Clock, so results that depend on it repeat exactly.
    int64_t NowMs() const override { return Clock; }
    void RequestSmartTagCheck() override { Log.push_back("smart-tag check"); }
    void RequestRelayout() override { Log.push_back("relayout"); }
    TpsCaret* Caret() override { return CaretModel; }
    // Colour 0 switches smart tags off: the result is false here, and ShowSmartTagMenu refuses
    // before it logs. The kind is ignored, so each kind gets the same colour.
    bool SmartTagUnderlineColor(uint8_t, TpsColor& color) override {
        color = SmartTagColor;
        return SmartTagColor != 0;
    }
    TpsColor HighlightColor() const override { return 0x800000; }
    // The request is logged even when there is no picture to give. The pointer returned is to the
    // host's own field, whatever the source asked for.
    const QImage* AcquireBackgroundGraphic(const std::string& source) override {
        Log.push_back("background " + source);
        return Background.isNull() ? nullptr : &Background;
    }

    void DecreaseListIndent() override { Log.push_back("decrease list indent"); }
    void IncreaseListIndent(int kind) override {
        Log.push_back("increase list indent " + std::to_string(kind));
    }
    // The same PageScroll comes back for both directions; only the log tells them apart.
    int ScrollPage(bool down) override {
        Log.push_back(down ? "page down" : "page up");
        return PageScroll;
    }
    void ScrollToTop() override { Log.push_back("scroll to top"); }
    void ScrollToBottom() override { Log.push_back("scroll to bottom"); }
    void SetAutoScrollAllowed(bool allowed) override {
        Log.push_back(allowed ? "auto-scroll on" : "auto-scroll off");
    }
    // Neither the text nor the settings are changed, so the entry holds the text that the node
    // proposed.
    void OnQueryLinkHint(const TpsHtmlTag&, bool& canShow, TpsHintSettings&, std::string& text) override {
        Log.push_back("link hint " + text);
        canShow = ShowLinkHints;
    }
    void ShowLinkPopupMenu(const TpsPoint& screen) override {
        Log.push_back("link menu " + std::to_string(screen.X) + "," + std::to_string(screen.Y));
    }
    bool ShowSmartTagMenu(const TpsSmartTagFragment& fragment, const std::string& text, const TpsRect& rect,
                          const TpsPoint& click) override {
        if (SmartTagColor == 0) return false;
        Log.push_back("smart-tag menu " + std::to_string(fragment.Id) + " " + text + " " +
                      std::to_string(rect.Left) + "," + std::to_string(rect.Top) + " " +
                      std::to_string(click.X) + "," + std::to_string(click.Y));
        return true;
    }
    void OnTextClicked() override { Log.push_back("text clicked"); }
    void EndImageSelection() override { Log.push_back("end image selection"); }
    void ProcessDeferredWork() override { Log.push_back("deferred work"); }
    // Whether the log holds the entry.
    bool Logged(const std::string& entry) const {
        // Matches whole entries only and says nothing of order or repetition; a test that cares
        // about those reads Log itself.
        for (const std::string& e : Log)
            if (e == entry) return true;
        return false;
    }

    int PageScroll = 0;
    bool ShowLinkHints = true;
    bool Memo = true;
    int MinimumHeight = 0;
    int MaxWord = 300;
    bool Downsizing = true;
    std::string MergedClass;
    bool AllowSplit = true;
    int64_t Clock = 0;
    // Borrowed, as is Selection below: the test keeps the object alive for as long as nodes may
    // ask for it.
    TpsCaret* CaretModel = nullptr;
    TpsColor SmartTagColor = 0;
    QImage Background;
    TpsCodeGenerator Code;
    TpsEditingOptions Editing;
    TImageDragging Dragging;
    TImageResizing Resizing;
    TpsTables TableOptions;
    TpsSmartTags SmartTagOptions;
    bool IsReadOnly = false;
    bool Loading = false;
    bool Focused = true;
    TpsPoint ScreenOrigin{1000, 500};
    int16_t Pointer = crUnchanged;
    TpsTextSelection* Selection = nullptr;
    // In order of the calls. The host never clears it, so entries from several loads pile up.
    std::vector<std::string> Log;

    QImage Surface;
    TpsScrollCanvas ScrollCanvas;
    TpsStyleSheet Sheet;
    TpsHtmlTagStyleCallbacks Callbacks = PlainCallbacks();
    std::unique_ptr<TpsDocument> Doc;
    // Declared after the surface, canvas, sheet and document so that it is destroyed before them,
    // together with the root window it was given.
    TpsWindowManager Mgr;
    int InternalStyles = 0;
};

} // namespace vorn::test
