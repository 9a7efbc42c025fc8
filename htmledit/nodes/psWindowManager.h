#pragma once
// The editor's light-weight window tree and its manager: messages with a kind and a code, the
// first-in first-out queue, dispatch by target, kind and mouse position, walks in document order,
// focus, mouse capture, catch areas, hints on a timer, and the list of windows to repaint. The
// windows are rectangles in document coordinates (both bounds included), painted on the editor's
// scroll canvas; the mouse-scroll manager scrolls while the left button is held outside the editor.
//
// Ownership: a window owns its children (AddChild takes them), the manager owns the root, the
// queue owns what was posted as a unique_ptr. A message handed over by reference (Send, walks,
// Dispatch, queries posted with PostQuery) stays its sender's, who reads the results afterwards.

#include <QImage>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "htmledit/base/psCommonData.h"
#include "htmledit/base/psFlags.h"
#include "htmledit/base/psGeometry.h"
#include "htmledit/base/psNotificationEventHandlerList.h"
#include "htmledit/markup/psLookupLists.h"
#include "platform/ui/Timers.h"

namespace vorn {

class TpsAbstractCanvas;
class TpsScrollCanvas;
class TpsWindow;
class TpsWindowManager;
class TpsHtmlTag;
class TpsDataChunk;
class TpsSmartTag;

// Message kinds.
enum TpsMessageKind : uint8_t { mkKey = 0, mkMouse = 1, mkInternal = 2 };

// Window flags.
enum TpsWindowFlag : int {
    wfFloating = 0,
    wfUnpacked = 1,
    wfBeingLaidOut = 2,
    wfBlock = 3,
    wfFloatToPlace = 5,
};

// Codes the manager itself makes.
inline constexpr int pscLostFocus = 110;
inline constexpr int pscMouseDown = 1220;
inline constexpr int pscMouseUp = 1230;
inline constexpr int pscMouseMove = 1240;
inline constexpr int pscMouseLeave = 1250;
inline constexpr int pscHintTimer = 5000;

// Shift bits of TpsMessage::Shift.
inline constexpr uint8_t ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32,
                         ssDouble = 64;

// Base of the records a handler fills through TpsMessage::Data (the sender owns the record).
struct TpsMessageData {
    virtual ~TpsMessageData() = default;
};

class TpsMouseButtons {
public:
    virtual ~TpsMouseButtons() = default;
    // Platform button numbers: 0 left, 1 right, 2 middle.
    void SetFromPlatform(int button);
    // The buttons held, from the ss bits of a shift state (a move carries no button of its own).
    void SetFromShift(uint8_t shift);
    void Clear() { Left = Middle = Right = Extra1 = Extra2 = false; }
    virtual std::unique_ptr<TpsMouseButtons> Clone() const {
        return std::make_unique<TpsMouseButtons>(*this);
    }
    // 0 left, 1 right, 2 middle in that order of preference; -1 when none is pressed.
    int FirstPressed() const;
    bool Left = false, Middle = false, Right = false, Extra1 = false, Extra2 = false;
};

struct TpsMessage {
    TpsMessage(uint8_t kind, int code, TpsWindow* target = nullptr);
    static std::unique_ptr<TpsMessage> Create(uint8_t kind, int code, TpsWindow* target = nullptr) {
        return std::make_unique<TpsMessage>(kind, code, target);
    }
    static std::unique_ptr<TpsMessage> CreateForRoot(uint8_t kind, int code);
    // Every field copied: flags and buttons as new objects, the chain, tag, data and smart tag
    // shared; the target is the given window, else the copied one.
    std::unique_ptr<TpsMessage> Clone(TpsWindow* target = nullptr) const;

    void MarkHandled(TpsWindow* node);
    void ResetHandled();
    bool WasHandled() const { return HandledCount > 0; }
    TpsPoint GetPosition() const { return {X, Y}; }
    void SetPosition(int x, int y) {
        X = x;
        Y = y;
    }
    // index 1..10 (EpsAssertionFailure otherwise).
    void SetParam(int index, int value);
    int GetParam(int index) const;
    bool AnyMouseButton() const { return (Shift & 0x78) != 0; }
    bool OnCatchArea() const { return Kind == mkMouse && IntArg >= 0; }
    bool IsDocumentChange() const { return Flags.GetFlag(1); }

    TpsFlags Flags{8};
    bool Handled = false;
    TpsWindow* HandledBy = nullptr;
    int HandledCount = 0;
    TpsWindow* Target = nullptr;
    TpsWindow* Sender = nullptr;
    uint8_t Kind = 0;
    int Code = 0;
    int X = 0, Y = 0;
    TpsWindow* ResultNode = nullptr;
    std::unique_ptr<TpsMouseButtons> Buttons;
    uint8_t Shift = 0;
    std::string Text, Text2;
    TpsMessageData* Data = nullptr;
    bool BoolArg = false, BoolArg2 = false;
    int IntArg = 0, IntArg2 = 0, IntArg3 = 0, IntArg4 = 0;
    int ElementId = 0;
    // Informational since ownership is by how a message is handed over; a message posted as a
    // unique_ptr must keep it true (a sender that reads results uses PostQuery).
    bool FreeAfterDispatch = true;
    TpsHtmlTag* Tag = nullptr;
    uint8_t TagCode = 0;
    int Params[10] = {};
    bool ToRoot = false;
    uint8_t Alignment = 0;
    uint8_t BoolArg4 = 0; // a byte: the smart-tag handler's key on 490
    std::shared_ptr<TpsSmartTag> SmartTag;
    bool BoolArg5 = false, BoolArg6 = false;
    std::string ClassBefore, ClassAfter;
    // The handler that inserts the chain takes it.
    std::shared_ptr<TpsDataChunk> Chunk;
};

// First in, first out; the entries posted by reference are borrowed.
class TpsMessageQueue {
public:
    void Push(std::unique_ptr<TpsMessage> message);
    void PushBorrowed(TpsMessage& message);
    bool Empty() const { return Entries.empty(); }
    int Count() const { return static_cast<int>(Entries.size()); }
    // The message pushed last while it is still queued; nullptr otherwise.
    TpsMessage* LastMessage() const { return Last; }
    // Takes the front entry; owned is empty for a borrowed one.
    TpsMessage* Pop(std::unique_ptr<TpsMessage>& owned);
    // Forgets every entry (the owned ones are freed).
    void Clear();

private:
    struct TEntry {
        TpsMessage* Message;
        std::unique_ptr<TpsMessage> Owned;
    };
    std::deque<TEntry> Entries;
    TpsMessage* Last = nullptr;
};

struct TpsMouseCatchArea {
    TpsWindow* Node = nullptr;
    int Index = 0;
    TpsRect Rect; // relative to the node's absolute position, inclusive
};

struct TpsHintSettings {
    int Pause = 500;
    int MaxWidth = 160;
    TpsColor Color = 0xFF000018; // the system's tooltip background
};

class TpsHintTriggerArea {
public:
    // Node and settings must be given (EpsAssertionFailure otherwise).
    TpsHintTriggerArea(TpsWindow* node, std::string text, std::unique_ptr<TpsHintSettings> settings);
    virtual ~TpsHintTriggerArea() = default;
    virtual bool Contains(const TpsPoint&) const { return false; }
    TpsWindow* Node() const { return NodeWindow; }
    const std::string& Text() const { return HintText; }
    const TpsHintSettings& Settings() const { return *OwnSettings; }

private:
    TpsWindow* NodeWindow;
    std::string HintText;
    std::unique_ptr<TpsHintSettings> OwnSettings;
};

class TpsRectangularHintTriggerArea : public TpsHintTriggerArea {
public:
    TpsRectangularHintTriggerArea(TpsWindow* node, std::string text,
                                  std::unique_ptr<TpsHintSettings> settings, const TpsRect& rect)
        : TpsHintTriggerArea(node, std::move(text), std::move(settings)), Rect(rect) {}
    bool Contains(const TpsPoint& p) const override { return PointInRect(p, Rect); }
    TpsRect Rect; // window coordinates, inclusive
};

class TpsHintWindow {
public:
    explicit TpsHintWindow(TpsHintTriggerArea* area) : Area(area) {}
    virtual ~TpsHintWindow() = default;
    TpsHintTriggerArea* Area;
};

class TpsWindow {
public:
    // See the manager's notes: a child takes its root's manager and a fresh id at once; the
    // creator still has to AddChild it.
    explicit TpsWindow(TpsWindow* parent);
    virtual ~TpsWindow();
    TpsWindow(const TpsWindow&) = delete;
    TpsWindow& operator=(const TpsWindow&) = delete;

    virtual bool IsHitTarget() const { return true; }
    virtual std::unique_ptr<TpsHintWindow>
    CreateHintWindow(const TpsPoint& absolutePos, TpsHintTriggerArea& area, const std::string& text);
    // The hint logic; document nodes call it first.
    virtual void HandleMessage(TpsMessage& message);
    virtual void Paint(TpsAbstractCanvas& canvas, bool paintChildren);
    virtual void PaintBackground(TpsAbstractCanvas&, int /*left*/, int /*top*/, int /*right*/,
                                 int /*bottom*/) {}
    // Where the window's own painting may touch the page (relative to the window, inclusive): its
    // box, wider for a line whose list marker stands out of it.
    virtual TpsRect PaintedRect() const { return {0, 0, Width() - 1, Height() - 1}; }

    void AttachToManager(TpsWindowManager* manager);
    TpsWindowManager* Manager() const { return Mgr; }
    int WindowId() const { return Id; }

    // Takes the child; a root also lists a floating child in FloatingWindows.
    TpsWindow& AddChild(std::unique_ptr<TpsWindow> child);
    // Hands the child back (nullptr when it is no child).
    std::unique_ptr<TpsWindow> RemoveChild(TpsWindow* child);
    void RemoveFloatingWindowsOf(TpsWindow* owner);
    // The children from index on, in order, and back again at the end (a root's floats among them
    // stay in its FloatingWindows).
    std::vector<std::unique_ptr<TpsWindow>> TakeChildrenFrom(int index);
    void PutChildrenBack(std::vector<std::unique_ptr<TpsWindow>> children);
    int ChildCount() const { return static_cast<int>(Kids.size()); }
    TpsWindow* Child(int index) const { return Kids.at(static_cast<size_t>(index)).get(); }
    int IndexOfChild(const TpsWindow* child) const;
    // Changes whenever a child is added, removed or moved in the list.
    uint64_t ChildListVersion() const { return KidsVersion; }
    const std::vector<TpsWindow*>& FloatingWindows() const { return Floating; }

    void SetBounds(int left, int top, int width, int height);
    void SetBoundsRect(const TpsRect& r);
    void SetPos(int left, int top);
    void SetSize(int width, int height); // -1 keeps a value
    void GrowHeight(int height);
    int Left() const { return L; }
    int Top() const { return T; }
    int Width() const { return W; }
    int Height() const { return H; }

    int AbsoluteLeft() const;
    int AbsoluteTop() const;
    int AbsoluteRight() const { return AbsoluteLeft() + W - 1; }
    int AbsoluteBottom() const { return AbsoluteTop() + H - 1; }
    TpsRect GetAbsoluteRect() const {
        return {AbsoluteLeft(), AbsoluteTop(), AbsoluteRight(), AbsoluteBottom()};
    }
    TpsPoint GetDocumentPos() const;
    TpsRect GetDocumentRect() const;
    TpsPoint ToAbsolutePoint(const TpsPoint& p) const;
    TpsPoint ToWindowPoint(const TpsPoint& absolute) const;
    TpsPoint ToCanvasPoint(const TpsPoint& p, const TpsAbstractCanvas& canvas) const;
    int DocumentXToLocal(int x) const;
    bool IsOnCanvas(const TpsAbstractCanvas& canvas) const;
    bool IntersectsRect(const TpsRect& absolute) const;
    bool OverlapsWindow(const TpsWindow& sibling) const;

    TpsWindow* Parent() const { return ParentWindow; }
    TpsWindow* Root();
    bool IsRoot() const { return ParentWindow == nullptr; }
    int Depth() const;
    TpsWindow* PreviousSibling() const;
    TpsWindow* NextSibling() const;
    bool IsAncestorOf(const TpsWindow* other) const;
    bool IsSelfOrAncestorOf(const TpsWindow* other) const;
    static TpsWindow* FirstInDocumentOrder(TpsWindow* a, TpsWindow* b);
    // The nearest common ancestor; childA and childB its children on the way to a and b (or a and
    // b themselves when the ancestor is their parent; nullptr for the ancestor itself).
    static TpsWindow* CommonAncestorChildren(TpsWindow* a, TpsWindow* b, TpsWindow*& childA,
                                             TpsWindow*& childB);
    TpsWindow* LastChild(bool skipFloating) const;
    TpsWindow* LastFlowChild(bool includeFloating);

    // x, y in the parent's coordinates.
    TpsWindow* HitTest(int x, int y, bool includeFloating);

    // Walks in document order; a range whose end lies below its start accepts every window.
    void WalkForward(TpsMessage& message, bool skipOwnSubtree, int x = -1, int rangeFrom = 0,
                     int rangeTo = -1);
    void WalkBackward(TpsMessage& message, bool skipOwnSubtree, int x = -1, int rangeFrom = 0,
                      int rangeTo = -1);
    void SendForward(TpsMessage& message, int x, bool skipOwnSubtree);
    void SendBackward(TpsMessage& message, int x, bool skipOwnSubtree);
    void SendForwardInRange(TpsMessage& message, int rangeFrom, int rangeTo, int x, bool skipOwnSubtree);
    void SendBackwardInRange(TpsMessage& message, int rangeFrom, int rangeTo, int x, bool skipOwnSubtree);
    void SendToTree(TpsMessage& message, bool skipSelf);
    static void SendUpward(TpsMessage* message, TpsWindow* start);
    void BroadcastToChildren(TpsMessage& message);

    void DeferMessage(TpsMessage& message, bool markHandled);
    void RepostDeferred(TpsWindow* newTarget, bool process);
    void DiscardDeferred() { Deferred.clear(); }
    bool HasDeferred() const { return !Deferred.empty(); }

    void AddHintArea(std::unique_ptr<TpsHintTriggerArea> area);
    TpsHintTriggerArea* HintAreaAt(const TpsPoint& p) const;
    void HideHint();
    TpsHintWindow* ShownHint() const { return Hint.get(); }
    TpsHintTriggerArea* CurrentHintArea() const { return CurrentArea; }

    TpsPoint LastMousePos;
    TpsColor Color = 0xFFFFFF;
    TpsFlags Flags{32};
    TpsWindow* Owner = nullptr; // for a floating window: the node it belongs to

private:
    friend class TpsWindowManager;
    bool InRange(int x, int rangeFrom, int rangeTo) const;
    bool Deliver(TpsMessage& m, int x, int rangeFrom, int rangeTo);
    bool VisitForward(TpsMessage& m, int x, int rangeFrom, int rangeTo);
    bool VisitBackward(TpsMessage& m, int x, int rangeFrom, int rangeTo);

    TpsWindowManager* Mgr = nullptr;
    TpsWindow* ParentWindow;
    int Id = 0;
    std::vector<std::unique_ptr<TpsWindow>> Kids;
    int L = 0, T = 0, W = 0, H = 0;
    std::vector<TpsWindow*> Floating; // root only
    uint64_t KidsVersion = 0;
    std::vector<std::unique_ptr<TpsMessage>> Deferred;
    std::vector<std::unique_ptr<TpsHintTriggerArea>> HintAreas;
    std::unique_ptr<TpsHintWindow> Hint;
    TpsHintTriggerArea* CurrentArea = nullptr;
};

// The editor's drawing surface for a repaint: returns the surface and sets save when the canvas's
// current surface must be restored afterwards (inside the editor's own paint handling).
using TpsGetSurfaceCallback = std::function<QImage*(bool& save)>;
using TpsReleaseSurfaceCallback = std::function<void(QImage*)>;

class TpsWindowManager {
public:
    explicit TpsWindowManager(TpsScrollCanvas* canvas);
    ~TpsWindowManager();
    TpsWindowManager(const TpsWindowManager&) = delete;
    TpsWindowManager& operator=(const TpsWindowManager&) = delete;

    void SetGetSurfaceCallback(TpsGetSurfaceCallback cb) { GetSurface = std::move(cb); }
    void SetReleaseSurfaceCallback(TpsReleaseSurfaceCallback cb) { ReleaseSurface = std::move(cb); }
    void SetTimerFactory(TTimerFactory factory) { CreateTimer = std::move(factory); }

    // Frees the previous tree and attaches the new root (nullptr: none).
    void SetRootWindow(std::unique_ptr<TpsWindow> root);
    TpsWindow* Root() const { return RootWindow.get(); }
    TpsScrollCanvas* Canvas() const { return ScrollCanvas; }

    // Queued; the queue frees it after dispatch.
    TpsMessage& Post(std::unique_ptr<TpsMessage> message);
    // Queued by reference: the sender keeps it and reads it after processing.
    void PostQuery(TpsMessage& message);
    TpsMessage* LastMessage() const { return Queue.LastMessage(); }
    // Dispatches until the queue is empty (messages posted meanwhile included), then repaints.
    void ProcessMessages();
    void PostAndProcess(std::unique_ptr<TpsMessage> message);
    // After an edit failed: what it left queued goes undelivered (its targets and its borrowed
    // queries may be gone).
    void DropQueuedMessages() { Queue.Clear(); }
    void Send(TpsMessage& message) { Dispatch(message); }
    // False without a focused node; else targets it, posts, processes.
    bool PostToFocused(std::unique_ptr<TpsMessage> message);
    void SendToAll(TpsMessage& message);
    TpsWindow* DeliverAtPoint(TpsMessage& message, const TpsPoint& absolute);
    void Dispatch(TpsMessage& message);
    void DispatchMouse(TpsMessage& message);
    TpsWindow* HitTest(const TpsPoint& absolute, int& catchIndex);
    TpsWindow* WindowAt(const TpsPoint& absolute);

    void SetFocusedNode(TpsWindow* node, bool notifyPrevious);
    void NotifyPreviousFocus();
    TpsWindow* FocusedNode() const { return Focused; }
    TpsWindow* PreviousFocusedNode() const { return PreviousFocused; }
    bool IsFocused(const TpsWindow* node) const { return node && node == Focused; }
    void ClearFocusedNode(const TpsWindow* node);
    void SetMouseCapture(TpsWindow* node) { Capture = node; }
    void ReleaseMouseCapture(const TpsWindow* node);
    bool IsMouseCapture(const TpsWindow* node) const { return node && node == Capture; }
    TpsWindow* MouseCaptureWindow() const { return Capture; }
    void SetMouseWindow(TpsWindow* window);
    void ClearMouseWindow(const TpsWindow* window);
    TpsWindow* MouseWindow() const { return MouseWin; }

    void AddCatchArea(TpsWindow* node, int index, const TpsRect& rect);
    void RemoveCatchAreas(const TpsWindow* node, int index);
    // The node of the first registered area holding the absolute point and its index; nullptr and
    // -1 when none.
    TpsWindow* CatchAreaAt(const TpsPoint& absolute, int& index);
    // The areas in the order they were registered.
    std::vector<TpsMouseCatchArea> CatchAreaList() const;
    // Blocks were moved up or down by dy without being laid out again (a height changed above
    // them): the areas inside them are then looked up that much farther.
    void NoteBlocksMoved(int dy);

    void InvalidateWindow(TpsWindow* window, bool onlyWhenVisible);
    void RemoveInvalid(const TpsWindow* window);
    const std::vector<TpsWindow*>& InvalidWindows() const { return Invalid; }
    void RepaintInvalid();
    void PaintAll();
    void PaintWindow(TpsWindow* window);
    void BeginPaintCanvas();
    void EndPaintCanvas();
    void MarkBroken() { PaintingBroken = true; }
    bool IsPaintingBroken() const { return PaintingBroken; }
    // The smart-tag worker switches painting off for its walk, so the switch is atomic.
    void SetPaintingEnabled(bool enabled) { PaintingEnabled = enabled; }
    bool IsPaintingEnabled() const { return PaintingEnabled; }
    TpsRect GetRootRect() const;
    void AddBeforePaintHandler(const void* owner, TpsNotifyEvent handler) {
        BeforePaint.Add(owner, std::move(handler));
    }
    void AddAfterPaintHandler(const void* owner, TpsNotifyEvent handler) {
        AfterPaint.Add(owner, std::move(handler));
    }
    void RemoveBeforePaintHandler(const void* owner) { BeforePaint.Remove(owner); }
    void RemoveAfterPaintHandler(const void* owner) { AfterPaint.Remove(owner); }

    void StartHintTimer(TpsWindow* window, int interval);
    void RestartHintTimer(int interval);
    void StopHintTimer();
    bool IsHintTimerWindow(const TpsWindow* window) const { return HintTimer && window == HintTimerWindow; }
    TTimer* HintTimerObject() const { return HintTimer.get(); }

    bool IsWindowAlive(int id) const { return WindowIds.Contains(id); }
    int NextWindowId();
    void RegisterWindow(int id) { WindowIds.Add(id); }
    // Called by a window's destructor.
    void ForgetWindow(TpsWindow* window);

private:
    void Deliver(TpsMessage& m, TpsWindow* to) { to->HandleMessage(m); }
    void HintTick();

    TpsScrollCanvas* ScrollCanvas;
    QImage* SavedHandle = nullptr;
    std::vector<TpsWindow*> Invalid;
    std::atomic<bool> PaintingEnabled{true};
    int PaintDepth = 0;
    int CanvasDepth = 0;
    bool PaintingBroken = false;
    TpsGetSurfaceCallback GetSurface;
    TpsReleaseSurfaceCallback ReleaseSurface;
    TTimerFactory CreateTimer;
    TpsNotificationEventHandlerList BeforePaint, AfterPaint;
    TpsSortedIntList WindowIds{true, true, 64, 64};
    int LastId = 0;
    TpsMessageQueue Queue;
    TpsWindow* Focused = nullptr;
    TpsWindow* PreviousFocused = nullptr;
    TpsWindow* Capture = nullptr;
    TpsWindow* MouseWin = nullptr;
    // The catch areas, keyed by the order of registration, and an index of them by bands of the
    // document's height, so that a look-up checks the areas near the point only. An area's bands
    // come from its node's place when it was placed (at the first look-up after it was added); the
    // blocks moved since are covered by widening the search by all their moves, and each
    // candidate is checked at its node's place now. The index is built again once the moves add up
    // to CatchSlackLimit pixels.
    struct TCatchEntry {
        TpsMouseCatchArea Area;
        bool Placed = false;
        int Top = 0, Bottom = 0; // below the root's top, as placed
    };
    void PlaceCatchAreas();
    void UnbandCatchArea(uint64_t serial, const TCatchEntry& entry);
    static constexpr int CatchBandHeight = 256, CatchSlackLimit = 2048;
    std::map<uint64_t, TCatchEntry> CatchAreas;
    uint64_t NextCatchSerial = 0;
    std::unordered_map<const TpsWindow*, std::vector<uint64_t>> AreasOfNode;
    std::unordered_map<int, std::vector<uint64_t>> CatchBands;
    std::vector<uint64_t> UnplacedAreas; // may name areas removed since
    int CatchSlackUp = 0, CatchSlackDown = 0;
    std::unique_ptr<TTimer> HintTimer;
    std::unique_ptr<TTimer> RetiredTimer; // stopped from inside its own tick
    TpsWindow* HintTimerWindow = nullptr;
    bool InHintTick = false;
    // Declared last: the tree goes first, while the lists its windows clear themselves from live.
    std::unique_ptr<TpsWindow> RootWindow;
};

// Floating windows that overlap a document node, as rectangles relative to the node.
class TpsOverlappingWindows {
public:
    struct TEntry {
        int Left, Top, Width, Height;
    };
    void Refresh(TpsWindow& node, bool excludeOwn);
    const std::vector<TEntry>& Items() const { return Entries; }

private:
    std::vector<TEntry> Entries;
};

// Scrolls the editor every 50 ms while the left button is held above or below it.
class TpsMouseScrollManager {
public:
    // The editor's height and its scroll-by-delta operation.
    TpsMouseScrollManager(const TTimerFactory& factory, std::function<int()> editorHeight,
                          std::function<void(int)> scroll);
    void MouseDown(int button, uint8_t shift, int x, int y);
    void MouseUp(int button, uint8_t shift, int x, int y);
    void MouseMove(uint8_t shift, int x, int y);
    // A non-zero delta is required when enabling (EpsAssertionFailure otherwise).
    void Start(bool enabled, int delta);
    void SetEnabled(bool enabled) { Enabled = enabled; }
    bool IsEnabled() const { return Enabled; }
    bool Scrolling() const { return Timer->Enabled(); }
    int Delta() const { return ScrollDelta; }
    TTimer& TimerObject() { return *Timer; }

private:
    void Tick();
    std::unique_ptr<TTimer> Timer;
    std::function<int()> EditorHeight;
    std::function<void(int)> Scroll;
    int ScrollDelta = 0;
    int LastX = 0, LastY = 0;
    bool Enabled = true;
};

} // namespace vorn
