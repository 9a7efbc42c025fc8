// The window manager on a fixture tree of plain windows: dispatch and queue order, walks, hit
// tests, focus, repaint bookkeeping, window ids, deferred messages, hints and auto-scroll.

#include "htmledit/nodes/psWindowManager.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "htmledit/nodes/psCanvas.h"
#include "platform/ui/Surface.h"
#include "tests/htmledit/nodes/FakeTimer.h"

namespace vorn {
namespace {

using Log = std::vector<std::string>;

// An empty log gives an empty string, so comparing the result with "" checks that no window
// received or painted anything.
std::string Join(const Log& log) {
    std::string out;
    for (const std::string& s : log)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

// Logs every message it gets as name:code (after the base hint logic) and handles the codes asked.
class TRecWindow : public TpsWindow {
public:
    TRecWindow(TpsWindow* parent, std::string name, Log* log)
        : TpsWindow(parent), Name(std::move(name)), Out(log) {}
    ~TRecWindow() override {
        if (Destroyed) Destroyed->push_back(Name);
    }
    // The base class runs first, so a message it handles is not logged. The arguments are recorded
    // before OnMessage runs, and the handled mark is set last, so a callback can fill in results
    // that the sender reads from a handled message.
    void HandleMessage(TpsMessage& m) override {
        TpsWindow::HandleMessage(m);
        if (m.WasHandled()) return;
        Out->push_back(Name + ":" + std::to_string(m.Code));
        LastPos = m.GetPosition();
        LastIndex = m.IntArg;
        if (OnMessage) OnMessage(m);
        if (Handles.count(m.Code)) m.MarkHandled(this);
    }
    void Paint(TpsAbstractCanvas& canvas, bool paintChildren) override {
        // Logged before the base paints the children, so a parent stands ahead of its children in
        // the log: "paint A paint A1 paint A2".
        Out->push_back("paint " + Name);
        TpsWindow::Paint(canvas, paintChildren);
    }
    // Keeping the text of each request lets a test count how often a hint was created. The window
    // is tied to its trigger area, so a test can also ask which area the shown hint belongs to.
    std::unique_ptr<TpsHintWindow> CreateHintWindow(const TpsPoint&, TpsHintTriggerArea& area,
                                                    const std::string& text) override {
        HintTexts.push_back(text);
        return std::make_unique<TpsHintWindow>(&area);
    }
    std::string Name;
    Log* Out;
    // The names go into a separate log, set by the test that needs them. That log must still exist
    // when the window is destroyed.
    Log* Destroyed = nullptr;
    std::set<int> Handles;
    std::function<void(TpsMessage&)> OnMessage;
    TpsPoint LastPos;
    // Starts at -2 because -1 is a real answer, meaning that no catch area was hit. A window that
    // got no message can thus be told from one that was hit directly.
    int LastIndex = -2;
    std::vector<std::string> HintTexts;
};

// R (0,0 200x300): A (10,10 100x50) with A1, A2; B (10,70 100x50) with B1, B2; C (10,130 100x50);
// F floating at the root (150,10 40x40), owned by A.
class WindowManagerTest : public ::testing::Test {
protected:
    WindowManagerTest() : manager(&canvas) {
        // The view is as large as the root, so the fixture windows all start out visible. Tests of
        // visibility shrink it first.
        canvas.SetViewSize(200, 300);
        manager.SetTimerFactory(timers.Factory());
        manager.SetGetSurfaceCallback([this](bool& save) {
            save = true;
            return &surface;
        });
        // Nothing to free here: the surface is a member of the fixture, which only lends its
        // address to the manager.
        manager.SetReleaseSurfaceCallback([](QImage*) {});
        auto root = std::make_unique<TRecWindow>(nullptr, "R", &log);
        // The raw pointer is taken before ownership moves to the manager. The other window
        // pointers of the fixture are likewise plain references into the tree and dangle once
        // their window is removed.
        R = root.get();
        R->SetBounds(0, 0, 200, 300);
        manager.SetRootWindow(std::move(root));
        A = Add(R, "A", 10, 10, 100, 50);
        A1 = Add(A, "A1", 0, 0, 50, 20);
        A2 = Add(A, "A2", 50, 0, 50, 20);
        B = Add(R, "B", 10, 70, 100, 50);
        B1 = Add(B, "B1", 0, 0, 30, 20);
        B2 = Add(B, "B2", 60, 0, 40, 20);
        C = Add(R, "C", 10, 130, 100, 50);
        F = Add(R, "F", 150, 10, 40, 40, true);
        F->Owner = A;
    }
    // Bounds are relative to the parent: A2 at 50,0 inside A at 10,10 begins at 60,10 in the
    // document. The floating flag is set before AddChild, so the parent already sees a floating
    // window when it takes the child.
    TRecWindow* Add(TpsWindow* parent, const char* name, int l, int t, int w, int h, bool floating = false) {
        auto win = std::make_unique<TRecWindow>(parent, name, &log);
        win->SetBounds(l, t, w, h);
        win->Flags.SetFlag(wfFloating, floating);
        return static_cast<TRecWindow*>(&parent->AddChild(std::move(win)));
    }
    // The message has no target, so the receiver is found from the position, which is given in
    // document coordinates.
    std::unique_ptr<TpsMessage> Mouse(int code, int x, int y) {
        auto m = TpsMessage::Create(mkMouse, code);
        m->SetPosition(x, y);
        return m;
    }
    // The order of these members matters. The manager comes after the timers, surface, canvas and
    // log, so it is built when they exist and destroyed while they are still there for the windows
    // it holds.
    test::TFakeTimers timers;
    QImage surface = NewSurfaceImage(200, 300);
    TpsScrollCanvas canvas;
    Log log;
    TpsWindowManager manager;
    TRecWindow *R, *A, *A1, *A2, *B, *B1, *B2, *C, *F;
};

TEST_F(WindowManagerTest, DispatchGoesByRootTargetKindAndPosition) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<TpsMessage>()> make;
        TpsWindow* focus;
        const char* expected;
    };
    // The rows go from the strongest rule to the weakest: a message for the root ignores all else,
    // a target beats the mouse position, keys follow the focus, and the position decides for the
    // remaining mouse messages. Internal messages without a target go to the root even when B1 has
    // the focus.
    const Case cases[] = {
        {"to root", [] { return TpsMessage::CreateForRoot(mkMouse, 7); }, nullptr, "R:7"},
        {"target, even a mouse message", [&] { return TpsMessage::Create(mkMouse, 7, C); }, nullptr, "C:7"},
        {"key, no focus", [] { return TpsMessage::Create(mkKey, 7); }, nullptr, "R:7"},
        {"key to the focused node", [] { return TpsMessage::Create(mkKey, 7); }, B1, "B1:7"},
        {"internal without target", [] { return TpsMessage::Create(mkInternal, 7); }, B1, "R:7"},
        {"mouse by position", [&] { return Mouse(7, 65, 15); }, nullptr, "A2:7"},
        {"mouse on a root float", [&] { return Mouse(7, 155, 15); }, nullptr, "F:7"},
        {"mouse on the root itself", [&] { return Mouse(7, 150, 200); }, nullptr, "R:7"},
        {"mouse outside everything", [&] { return Mouse(7, 250, 10); }, nullptr, ""},
    };
    for (const Case& c : cases) {
        log.clear();
        // With false no lost-focus message is sent, so changing the focus between rows adds
        // nothing to the log. Setting it for each row, null included, keeps the focus of one row
        // from reaching the next.
        manager.SetFocusedNode(c.focus, false);
        manager.PostAndProcess(c.make());
        EXPECT_EQ(Join(log), c.expected) << c.what;
    }
    // Mouse positions arrive window-relative, with no catch area.
    manager.PostAndProcess(Mouse(7, 65, 15));
    // A2 begins at 10+50, 10+0 in the document, so 65,15 arrives as 5,5.
    EXPECT_EQ(A2->LastPos, (TpsPoint{5, 5}));
    EXPECT_EQ(A2->LastIndex, -1);
}

TEST_F(WindowManagerTest, QueueIsFirstInFirstOutAndRepaintsWhenEmpty) {
    // Message 3 is posted while 1 is being handled and still waits behind 2. C is invalidated at
    // the same moment but is painted after all three messages. F is painted after C although it
    // was not invalidated and does not overlap C.
    R->OnMessage = [&](TpsMessage& m) {
        if (m.Code == 1) {
            manager.Post(TpsMessage::CreateForRoot(mkInternal, 3));
            // This works because posting queues the message without dispatching it: it can still
            // be changed through LastMessage until the handler returns.
            manager.LastMessage()->IntArg = 33; // the poster fills the arguments afterwards
            manager.InvalidateWindow(C, false);
        }
        if (m.Code == 3) EXPECT_EQ(m.IntArg, 33);
    };
    manager.Post(TpsMessage::CreateForRoot(mkInternal, 1));
    manager.Post(TpsMessage::CreateForRoot(mkInternal, 2));
    EXPECT_EQ(manager.LastMessage()->Code, 2);
    manager.ProcessMessages();
    EXPECT_EQ(Join(log), "R:1 R:2 R:3 paint C paint F");
    EXPECT_EQ(manager.LastMessage(), nullptr);
    EXPECT_TRUE(manager.InvalidWindows().empty());
    EXPECT_EQ(canvas.Handle(), nullptr) << "the saved surface (none) is attached again";
}

TEST_F(WindowManagerTest, QueriesPostedByReferenceAreReadBackBySender) {
    B2->OnMessage = [&](TpsMessage& m) {
        m.ResultNode = B2;
        m.BoolArg = true;
    };
    B2->Handles = {370};
    // The query lives on the stack and the results are read from it afterwards, so it must outlive
    // ProcessMessages and must not be freed by the manager. FreeAfterDispatch = false says so.
    TpsMessage query(mkInternal, 370, B2);
    query.FreeAfterDispatch = false;
    manager.PostQuery(query);
    manager.ProcessMessages();
    EXPECT_EQ(query.ResultNode, B2);
    EXPECT_TRUE(query.BoolArg);
    EXPECT_EQ(query.HandledBy, B2);
    // The opposite mix is refused: a message handed over by unique_ptr belongs to the manager and
    // may not ask to be kept.
    auto kept = TpsMessage::Create(mkInternal, 370);
    kept->FreeAfterDispatch = false;
    EXPECT_THROW(manager.Post(std::move(kept)), EpsAssertionFailure);
}

// In both directions a parent comes after its children. Forward from A1 gives A2, then A, then B1,
// B2, B; backward from B2 gives B1, B, then A2, A1, A. The root comes last either way.
TEST_F(WindowManagerTest, WalksVisitInDocumentOrder) {
    struct Case {
        const char* what;
        TpsWindow* start;
        bool forward, skip;
        int x, from, to;
        // An x of -1 and a range of 0 to -1 switch the filters off. At x 20, A2 (60..109), B2
        // (70..109) and F (150..189) drop out. The range 70..80 instead drops B1 (10..39) and F
        // but keeps A2 and B2, and x 105 lies in both of these, so adding it changes nothing.
        const char* expected;
    } cases[] = {
        {"forward from a leaf", A1, true, false, -1, 0, -1, "A2 A B1 B2 B C F R"},
        {"forward into own children", A, true, false, -1, 0, -1, "A1 A2 B1 B2 B C F R"},
        {"forward skipping own subtree", A, true, true, -1, 0, -1, "B1 B2 B C F R"},
        {"backward from a leaf", B2, false, false, -1, 0, -1, "B1 B A2 A1 A R"},
        {"backward into own children", B, false, false, -1, 0, -1, "B2 B1 A2 A1 A R"},
        {"forward at x", A1, true, false, 20, 0, -1, "A B1 B C R"},
        {"forward in a range", A1, true, false, -1, 70, 80, "A2 A B2 B C R"},
        {"range and x together", A1, true, false, 105, 70, 80, "A2 A B2 B C R"},
    };
    for (const Case& c : cases) {
        log.clear();
        TpsMessage m(mkInternal, 40);
        if (c.forward)
            c.start->WalkForward(m, c.skip, c.x, c.from, c.to);
        else
            c.start->WalkBackward(m, c.skip, c.x, c.from, c.to);
        // Cuts each entry at the colon, leaving the window names to compare, since the code is 40
        // throughout.
        std::string names;
        for (const std::string& e : log)
            names += (names.empty() ? "" : " ") + e.substr(0, e.find(':'));
        EXPECT_EQ(names, c.expected) << c.what;
    }
    // The walk stops at the first window that handles the message.
    log.clear();
    // B2, B, C, F and R would follow B1 in this walk, so their absence from the log shows that it
    // ended there.
    B1->Handles = {40};
    TpsMessage m(mkInternal, 40);
    A1->WalkForward(m, false);
    EXPECT_EQ(Join(log), "A2:40 A:40 B1:40");
    EXPECT_EQ(m.HandledBy, B1);
}

TEST_F(WindowManagerTest, SendForwardInRangeFallsBackUntilSomeoneTakesIt) {
    // Only B1 (absolute x 10..39) takes the cursor.
    B1->Handles = {40};
    struct Case {
        const char* what;
        int from, to, x;
        int tries; // how often B1 is asked
    } cases[] = {
        {"range and x both miss", 70, 80, 75, 1},
        {"x misses", 0, -1, 75, 1},
        {"range misses", 70, 80, -1, 1},
        {"both fit at once", 10, 30, 20, 1},
    };
    for (const Case& c : cases) {
        log.clear();
        TpsMessage m(mkInternal, 40);
        A2->SendForwardInRange(m, c.from, c.to, c.x, false);
        EXPECT_EQ(m.HandledBy, B1) << c.what;
        int asked = 0;
        for (const std::string& e : log)
            asked += e == "B1:40";
        // A try whose range or x misses B1 passes it by without asking, and the first try that
        // does ask ends the search. The count is therefore 1 however many tries came before.
        EXPECT_EQ(asked, c.tries) << c.what;
    }
    // Backward the same way: from C, only A1 takes it.
    A1->Handles = {50};
    TpsMessage m(mkInternal, 50);
    // A1 spans x 10..59, so both the range 90..100 and x 95 miss it, and it is reached once these
    // limits are dropped.
    C->SendBackwardInRange(m, 90, 100, 95, true);
    EXPECT_EQ(m.HandledBy, A1);
    // Nobody takes it: every try walks to the root, and the message stays unhandled.
    log.clear();
    TpsMessage none(mkInternal, 99);
    A2->SendForward(none, 20, false);
    EXPECT_FALSE(none.WasHandled());
    // One walk with x 20 and one without it: the root lies at the end of both, so it is asked
    // twice.
    EXPECT_EQ(std::count(log.begin(), log.end(), "R:99"), 2);
}

TEST_F(WindowManagerTest, HitTestsHonourCaptureCatchAreasAndRootFloats) {
    int index = 0;
    EXPECT_EQ(manager.HitTest({65, 15}, index), A2);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(manager.HitTest({155, 15}, index), F);
    EXPECT_EQ(R->HitTest(155, 15, false), R) << "root floats skipped when not asked";
    // A floating child below the root is hit like any other child.
    A2->Flags.SetFlag(wfFloating, true);
    EXPECT_EQ(R->HitTest(65, 15, false), A2);
    // Bounds: right and bottom edges belong to the window, one further does not.
    EXPECT_EQ(manager.HitTest({109, 29}, index), A2);
    EXPECT_EQ(manager.HitTest({110, 29}, index), R);

    // Catch areas: relative to the node, inclusive, first added wins, over the windows below.
    manager.AddCatchArea(B, 7, {0, 0, 9, 9});    // absolute 10..19, 70..79
    manager.AddCatchArea(C, 9, {-5, -60, 9, 0}); // absolute 5..19, 70..130
    // The point 19,79 lies in both areas, and B's was added first. At 12,100 B's area has ended,
    // and C's area wins even though the point is inside window B.
    EXPECT_EQ(manager.HitTest({19, 79}, index), B);
    EXPECT_EQ(index, 7);
    EXPECT_EQ(manager.HitTest({12, 100}, index), C);
    EXPECT_EQ(index, 9);
    // One pixel past the right edge of both areas the normal search applies again and finds B1,
    // with the index back at -1.
    EXPECT_EQ(manager.HitTest({20, 75}, index), B1);
    EXPECT_EQ(index, -1);
    manager.PostAndProcess(Mouse(1220, 12, 72));
    EXPECT_EQ(B->LastIndex, 7);
    // The position is relative to the node that owns the area: 12-10 and 72-70.
    EXPECT_EQ(B->LastPos, (TpsPoint{2, 2}));
    // An index of -1 removes the node's areas whatever their number, here number 7. C's area,
    // covered by it until now, then answers at the same point.
    manager.RemoveCatchAreas(B, -1);
    EXPECT_EQ(manager.HitTest({19, 79}, index), C);
    // Areas of nested nodes under different parents, the parents alternating: each is placed by
    // its own parent's place.
    manager.AddCatchArea(A2, 1, {0, 0, 4, 4}); // absolute 60..64, 10..14
    manager.AddCatchArea(B2, 2, {0, 0, 4, 4}); // absolute 70..74, 70..74
    manager.AddCatchArea(A1, 3, {0, 0, 4, 4}); // absolute 10..14, 10..14
    for (const auto& [x, y, node, area] : {std::tuple{62, 12, A2, 1}, std::tuple{72, 72, B2, 2},
                                           std::tuple{12, 12, A1, 3}, std::tuple{65, 12, A2, -1}}) {
        EXPECT_EQ(manager.HitTest({x, y}, index), node) << x << "," << y;
        EXPECT_EQ(index, area) << x << "," << y;
    }
    for (TpsWindow* node : {A1, A2, B2})
        manager.RemoveCatchAreas(node, -1);

    // Capture wins over everything, even outside the capturing window.
    manager.SetMouseCapture(C);
    EXPECT_EQ(manager.HitTest({65, 15}, index), C);
    EXPECT_EQ(index, -1);
    // A window that does not hold the capture cannot release it, so C keeps it. Null releases it
    // whoever the holder is.
    manager.ReleaseMouseCapture(A);
    EXPECT_TRUE(manager.IsMouseCapture(C));
    manager.ReleaseMouseCapture(nullptr);
    EXPECT_EQ(manager.HitTest({65, 15}, index), A2);

    // Delivery at a point: no root floats, then up the ancestors until handled.
    A->Handles = {8};
    TpsMessage m(mkInternal, 8);
    log.clear();
    // The point lies in A1, which logs the message without handling it, so it goes on to the
    // parent A. The return value is the window that handled it, or null, as in the second
    // delivery, where F is passed over and the root does not take the message.
    EXPECT_EQ(manager.DeliverAtPoint(m, {20, 15}), A);
    EXPECT_EQ(Join(log), "A1:8 A:8");
    TpsMessage f(mkInternal, 8);
    log.clear();
    EXPECT_EQ(manager.DeliverAtPoint(f, {155, 15}), nullptr);
    EXPECT_EQ(Join(log), "R:8");
}

TEST_F(WindowManagerTest, FocusChangesPostLostFocusToThePreviousNode) {
    // Nothing had the focus before, so there is no window to tell. From the next change on, true
    // sends code 110 to the previous node before the call returns.
    manager.SetFocusedNode(A1, true);
    EXPECT_EQ(Join(log), "");
    manager.SetFocusedNode(B1, true);
    EXPECT_EQ(Join(log), "A1:110");
    EXPECT_EQ(manager.PreviousFocusedNode(), A1);
    log.clear();
    // With false the change is silent, but the previous node is remembered, so NotifyPreviousFocus
    // can still tell B1 later.
    manager.SetFocusedNode(C, false);
    EXPECT_EQ(Join(log), "");
    manager.NotifyPreviousFocus();
    EXPECT_EQ(Join(log), "B1:110");
    EXPECT_TRUE(manager.IsFocused(C));
    // Clearing on behalf of a given window works only if that window has the focus; A does not, so
    // C stays focused. Null clears it in any case.
    manager.ClearFocusedNode(A);
    EXPECT_TRUE(manager.IsFocused(C));
    manager.ClearFocusedNode(nullptr);
    EXPECT_EQ(manager.FocusedNode(), nullptr);
}

TEST_F(WindowManagerTest, InvalidWindowsAreListedOnceAndForgotten) {
    manager.InvalidateWindow(B, false);
    manager.InvalidateWindow(A, false);
    // The second request for B neither adds an entry nor moves it: B keeps its place ahead of A.
    manager.InvalidateWindow(B, false);
    EXPECT_EQ(manager.InvalidWindows(), (std::vector<TpsWindow*>{B, A}));
    manager.RemoveInvalid(B);
    EXPECT_EQ(manager.InvalidWindows(), (std::vector<TpsWindow*>{A}));
    // Only when visible: the view shows y 0..99.
    canvas.SetViewSize(200, 100);
    // C covers y 130..179 and lies below the view, so it is not listed, while B2 at 70..89 is.
    manager.InvalidateWindow(C, true);
    manager.InvalidateWindow(B2, true);
    EXPECT_EQ(manager.InvalidWindows(), (std::vector<TpsWindow*>{A, B2}));
    // A freed window leaves the list wherever it is.
    B->RemoveChild(B2);
    EXPECT_EQ(manager.InvalidWindows(), (std::vector<TpsWindow*>{A}));
    manager.ProcessMessages();
    EXPECT_EQ(Join(log), "paint A paint A1 paint A2 paint F");
}

TEST_F(WindowManagerTest, BrokenPaintingIgnoresRepaintsWhileDispatchGoesOn) {
    manager.MarkBroken();
    manager.InvalidateWindow(B, false);
    EXPECT_TRUE(manager.InvalidWindows().empty());
    manager.PostAndProcess(TpsMessage::CreateForRoot(mkInternal, 5));
    // Even a full paint draws nothing now, so the dispatched message is the sole entry in the log.
    manager.PaintAll();
    EXPECT_EQ(Join(log), "R:5");
    // Disabled painting (an analysis pass) keeps the list for later.
    WindowManagerTest::log.clear();
}

TEST_F(WindowManagerTest, DisabledPaintingKeepsTheListForLater) {
    manager.SetPaintingEnabled(false);
    manager.InvalidateWindow(C, false);
    // The queue runs dry here, which would normally repaint C. The entry stays listed and is
    // painted by RepaintInvalid once painting is enabled again.
    manager.ProcessMessages();
    EXPECT_EQ(Join(log), "");
    manager.SetPaintingEnabled(true);
    manager.RepaintInvalid();
    EXPECT_EQ(Join(log), "paint C paint F");
}

TEST_F(WindowManagerTest, IdsKeepRisingAfterFreesAndDestroyedWindowsAreForgotten) {
    // F is the last window the fixture adds, so it has the highest id. The window added further
    // down gets the next one and not the freed id of B1, so an old id cannot come to mean a new
    // window.
    const int last = F->WindowId();
    EXPECT_EQ(R->WindowId(), 1);
    const int b1 = B1->WindowId();
    Log destroyed;
    B1->Destroyed = &destroyed;
    // B1 is entered in each place where the manager keeps a window pointer: focus, capture, mouse
    // window and catch areas. Removing it must clear them all.
    manager.SetFocusedNode(B1, false);
    manager.SetMouseCapture(B1);
    manager.SetMouseWindow(B1);
    manager.AddCatchArea(B1, 0, {0, 0, 5, 5});
    EXPECT_TRUE(manager.IsWindowAlive(b1));
    B->RemoveChild(B1);
    EXPECT_EQ(Join(destroyed), "B1");
    EXPECT_FALSE(manager.IsWindowAlive(b1));
    EXPECT_EQ(manager.FocusedNode(), nullptr);
    EXPECT_EQ(manager.MouseCaptureWindow(), nullptr);
    EXPECT_EQ(manager.MouseWindow(), nullptr);
    int index;
    // The point was inside both B1 and its catch area; with both gone, the parent B is found.
    EXPECT_EQ(manager.HitTest({12, 72}, index), B);
    TRecWindow* again = Add(B, "B1'", 0, 0, 30, 20);
    EXPECT_EQ(again->WindowId(), last + 1);
    // Freeing a node frees the root floats it owns.
    Log gone;
    F->Destroyed = &gone;
    R->RemoveChild(A);
    EXPECT_EQ(Join(gone), "F");
    EXPECT_TRUE(R->FloatingWindows().empty());
    // B and C remain: F went together with A, its owner, though its parent is the root.
    EXPECT_EQ(R->ChildCount(), 2);
}

TEST_F(WindowManagerTest, DeferredMessagesAreRepostedInOrderOrDropped) {
    for (int code : {600, 610}) {
        // The message is destroyed at the end of each round, so the text and parameter seen after
        // reposting show that the window keeps its own copy. With true it also marks the original
        // as handled.
        TpsMessage m(mkInternal, code);
        m.Text = "t" + std::to_string(code);
        m.SetParam(1, code);
        B->DeferMessage(m, true);
        EXPECT_EQ(m.HandledBy, B);
    }
    EXPECT_TRUE(B->HasDeferred());
    C->OnMessage = [&](TpsMessage& m) { log.push_back(m.Text + "/" + std::to_string(m.GetParam(1))); };
    // With true the messages are dispatched before the call returns, so the log can be read at
    // once. They reach C in the order they were deferred, and B's store is empty afterwards.
    B->RepostDeferred(C, true);
    EXPECT_EQ(Join(log), "C:600 t600/600 C:610 t610/610");
    EXPECT_FALSE(B->HasDeferred());
    TpsMessage m(mkInternal, 620);
    B->DeferMessage(m, false);
    EXPECT_FALSE(m.WasHandled());
    B->DiscardDeferred();
    log.clear();
    B->RepostDeferred(C, true);
    EXPECT_EQ(Join(log), "");
    EXPECT_THROW(B->RepostDeferred(nullptr, false), EpsAssertionFailure);
    // Parameters are numbered from 1 to 10, so 11 and 0 both fail. Number 10 is Params[9] in the
    // array.
    EXPECT_THROW(m.SetParam(11, 0), EpsAssertionFailure);
    EXPECT_THROW(m.GetParam(0), EpsAssertionFailure);
}

TEST_F(WindowManagerTest, ClonesCopyEveryArgumentAndShareTheChain) {
    TpsMessage m(mkMouse, 610, B);
    EXPECT_TRUE(m.IsDocumentChange());
    EXPECT_FALSE(TpsMessage(mkMouse, 1240).IsDocumentChange());
    m.Shift = ssLeft | ssCtrl;
    m.Buttons->SetFromPlatform(1);
    m.ClassBefore = "x";
    m.IntArg4 = 4;
    m.Params[9] = 10;
    m.MarkHandled(C);
    // A clone takes the given target, and without one it keeps the target of the original.
    const auto c = m.Clone(A);
    EXPECT_EQ(c->Target, A);
    EXPECT_EQ(m.Clone()->Target, B);
    EXPECT_TRUE(c->IsDocumentChange());
    EXPECT_TRUE(c->AnyMouseButton());
    EXPECT_EQ(c->Buttons->FirstPressed(), 1);
    // The button state is copied into an object of its own, so changing it in the clone leaves the
    // original alone.
    EXPECT_NE(c->Buttons.get(), m.Buttons.get());
    EXPECT_EQ(c->ClassBefore, "x");
    EXPECT_EQ(c->IntArg4, 4);
    EXPECT_EQ(c->GetParam(10), 10);
    EXPECT_EQ(c->HandledBy, C);
    EXPECT_EQ(c->HandledCount, 1);
    // The clone starts with the handled state of the original, but resetting it there does not
    // touch the original.
    c->ResetHandled();
    EXPECT_FALSE(c->WasHandled());
    EXPECT_TRUE(m.WasHandled());
}

TEST_F(WindowManagerTest, HintsShowOnceAndHideOnLeavingOrAnotherArea) {
    // The areas are relative to B, which begins at 10,70. "first" covers x 0..20 and "second" x
    // 40..59, leaving a gap between them that the last step uses.
    B->AddHintArea(std::make_unique<TpsRectangularHintTriggerArea>(
        B, "first", std::make_unique<TpsHintSettings>(), TpsRect{0, 25, 20, 40}));
    B->AddHintArea(std::make_unique<TpsRectangularHintTriggerArea>(
        B, "second", std::make_unique<TpsHintSettings>(), TpsRect{40, 25, 59, 40}));
    EXPECT_THROW(TpsHintTriggerArea(B, "x", nullptr), EpsAssertionFailure);
    manager.PostAndProcess(Mouse(1240, 15, 100)); // B at 5, 30: in "first"
    ASSERT_NE(timers.Current(), nullptr);
    EXPECT_EQ(timers.Current()->Interval(), 500);
    EXPECT_TRUE(timers.Current()->Enabled());
    EXPECT_EQ(manager.MouseWindow(), B);
    timers.Current()->Fire();
    // The second tick creates no further hint, as the one for this area is already shown.
    timers.Current()->Fire();
    EXPECT_EQ(B->HintTexts, (std::vector<std::string>{"first"}));
    ASSERT_NE(B->ShownHint(), nullptr);

    // Another area of the same window: the old hint goes at the next tick.
    manager.PostAndProcess(Mouse(1240, 55, 100));
    EXPECT_EQ(timers.Made, 1) << "the running timer is restarted";
    EXPECT_EQ(B->CurrentHintArea()->Text(), "second");
    timers.Current()->Fire();
    EXPECT_EQ(B->HintTexts, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(B->ShownHint()->Area->Text(), "second");

    // Leaving the window for another: mouse leave first, which hides the hint and its timer.
    log.clear();
    manager.PostAndProcess(Mouse(1240, 15, 140));
    EXPECT_EQ(Join(log), "B:1250 C:1240");
    EXPECT_EQ(B->ShownHint(), nullptr);
    EXPECT_EQ(manager.MouseWindow(), nullptr);
    EXPECT_TRUE(timers.Live.empty());

    // Moving inside the window but off every area hides the hint too.
    manager.PostAndProcess(Mouse(1240, 15, 100));
    timers.Current()->Fire();
    ASSERT_NE(B->ShownHint(), nullptr);
    // This is 25,30 inside B, in the gap between the two areas.
    manager.PostAndProcess(Mouse(1240, 35, 100));
    EXPECT_EQ(B->ShownHint(), nullptr);
    EXPECT_TRUE(timers.Live.empty());
}

TEST_F(WindowManagerTest, GeometryHelpers) {
    // A size of -1 leaves that dimension alone, so the width stays 40.
    B2->SetSize(-1, 33);
    EXPECT_EQ(B2->Width(), 40);
    EXPECT_EQ(B2->Height(), 33);
    // GrowHeight takes a minimum: 10 is below the present 33, so nothing changes.
    B2->GrowHeight(10);
    EXPECT_EQ(B2->Height(), 33);
    EXPECT_EQ(B2->GetAbsoluteRect(), (TpsRect{70, 70, 109, 102}));
    R->SetPos(5, 7); // the root's position is the document origin
    EXPECT_EQ(B2->GetDocumentRect(), (TpsRect{70, 70, 109, 102}));
    // Here the root's position does count: 80-5-70 = 5 and 80-7-70 = 3.
    EXPECT_EQ(B2->ToWindowPoint({80, 80}), (TpsPoint{5, 3}));
    canvas.SetViewOrigin(0, 50);
    // The root's position is added and the view origin taken off: 5+70-0 = 75 and 7+70-50 = 27.
    EXPECT_EQ(B2->ToCanvasPoint({0, 0}, canvas), (TpsPoint{75, 27}));
    EXPECT_EQ(B2->Depth(), 2);
    EXPECT_EQ(B2->PreviousSibling(), B1);
    EXPECT_EQ(TpsWindow::FirstInDocumentOrder(B2, A1), A1);
    // A window comes before its own descendants, except for the root, which gives way to the other
    // window.
    EXPECT_EQ(TpsWindow::FirstInDocumentOrder(B, B2), B);
    EXPECT_EQ(TpsWindow::FirstInDocumentOrder(R, B2), B2);
    TpsWindow *ca, *cb;
    EXPECT_EQ(TpsWindow::CommonAncestorChildren(A1, B2, ca, cb), R);
    EXPECT_EQ(ca, A);
    EXPECT_EQ(cb, B);
    EXPECT_THROW(R->IsSelfOrAncestorOf(nullptr), EpsAssertionFailure);
    EXPECT_THROW(B->RemoveFloatingWindowsOf(nullptr), EpsAssertionFailure);
    // The lowest flow child; a root float owned inside wins only when strictly lower.
    EXPECT_EQ(R->LastFlowChild(false), C);
    F->SetBounds(90, 10, 40, 200); // bottom 209 > C's 179
    EXPECT_EQ(R->LastFlowChild(false), F);
    // F belongs to A, yet A counts it only when the argument is true.
    EXPECT_EQ(A->LastFlowChild(false), A2);
    EXPECT_EQ(A->LastFlowChild(true), F);
    TpsOverlappingWindows overlaps;
    overlaps.Refresh(*B, false);
    ASSERT_EQ(overlaps.Items().size(), 1u);
    // The place is relative to B: F at 90,10 less B at 10,70 gives 80,-60. F overlaps A too, but
    // with true A's own float is left out, and the earlier entry is gone after the second refresh.
    EXPECT_EQ(overlaps.Items()[0].Left, 80);
    EXPECT_EQ(overlaps.Items()[0].Top, -60);
    overlaps.Refresh(*A, true);
    EXPECT_TRUE(overlaps.Items().empty());
}

TEST(MouseScrollManagerTest, ScrollsByTheDistanceOutsideTheEditor) {
    test::TFakeTimers timers;
    std::vector<int> scrolled;
    TpsMouseScrollManager scroller(
        timers.Factory(), [] { return 100; }, [&](int d) { scrolled.push_back(d); });
    EXPECT_EQ(scroller.TimerObject().Interval(), 50);
    EXPECT_FALSE(scroller.Scrolling());
    struct Case {
        uint8_t shift;
        int y;
        bool scrolling;
        int delta;
    } cases[] = {
        {ssLeft, -7, true, -7},  {ssLeft, 50, false, 0},           {ssLeft, 100, true, 1},
        {ssLeft, 120, true, 21}, {ssLeft | ssShift, -7, false, 0}, {ssRight, 150, false, 0},
    };
    for (const Case& c : cases) {
        scrolled.clear();
        scroller.MouseMove(c.shift, 10, c.y);
        EXPECT_EQ(scroller.Scrolling(), c.scrolling) << c.y;
        // Fired in the rows without scrolling as well, to show that a tick then scrolls nothing.
        timers.Current()->Fire();
        EXPECT_EQ(scrolled, c.scrolling ? std::vector<int>{c.delta} : std::vector<int>{}) << c.y;
    }
    scroller.MouseMove(ssLeft, 10, -3);
    // Scrolling was already under way when it was disabled, so the next tick itself has to respect
    // the flag.
    scroller.SetEnabled(false); // a column being resized
    scrolled.clear();
    timers.Current()->Fire();
    EXPECT_TRUE(scrolled.empty());
    scroller.MouseUp(0, 0, 10, 10);
    EXPECT_FALSE(scroller.Scrolling());
    // Starting with a distance of 0 would scroll nowhere, so it is refused by an assertion.
    EXPECT_THROW(scroller.Start(true, 0), EpsAssertionFailure);
}

} // namespace
} // namespace vorn
